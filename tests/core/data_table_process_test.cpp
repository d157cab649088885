// The table locks and change detection between two processes: the test forks a second process
// that works on the same table on command, over pipes, before either opens the table.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "engine/core/data_directory.h"
#include "engine/core/data_table.h"
#include "table_test_support.h"

namespace kavori {
namespace {

using testing::AppendRecord;
using testing::MakeTable;
using testing::ScratchDir;
using testing::TryLocksWithoutWaiting;

// One process's user of the table "unit". Each command returns 0 or 1 (a lock's changed flag, a
// count) or the negated engine error code it raised.
class TableUser {
public:
    explicit TableUser(const std::string& path) : directory(session.OpenDirectory("db", path)) {
        session.LockRetryCount = 0;
    }
    ~TableUser() {
        if (table) directory->CloseTable(table, false, false, false);
    }

    int32_t Do(char command) {
        try {
            switch (command) {
                case 'o':
                    directory->OpenTable("unit", table, false, false, false, false, false, false);
                    TryLocksWithoutWaiting(*table);
                    table->RecordLockSleep = [](uint32_t) {};
                    return 0;
                case 'c':
                    directory->CloseTable(table, false, false, false);
                    table = nullptr;
                    return 0;
                case 'r': return table->ReadLock();
                case 'R': table->ReadUnlock(); return 0;
                case 'a': return table->AltReadLock();
                case 'A': table->AltReadUnlock(); return 0;
                case 'w': return table->WriteLock();
                case 'W': table->WriteUnlock(); return 0;
                case 't': table->TransactionLock(); return 0;
                case 'T': table->TransactionUnlock(); return 0;
                case '1':
                case '2': {
                    const bool changed = table->LockRecord(command - '0');
                    table->ReadUnlock();
                    return changed;
                }
                case 'u': table->UnlockRecord(1); return 0;
                case 'U': table->UnlockRecord(2); return 0;
                case 'p':  // append a record and write it
                    table->WriteLock();
                    AppendRecord(*table, 1);
                    table->WriteBuffers(false, false, false, false, false);
                    table->WriteUnlock();
                    return table->GetPhysicalRecordCount();
                case 'n': return table->GetPhysicalRecordCount();
                case 's': directory->StartTransaction(); return 0;
                case 'k': directory->Commit(true, false); return 0;
                case 'x': AppendRecord(*table, 1); return table->GetPhysicalRecordCount();
            }
        } catch (const EKAVORIEngineError& e) {
            return -static_cast<int32_t>(e.ErrorCode);
        }
        return INT_MIN;
    }

    TDataSession session;
    TDataDirectory* directory;
    TDataTable* table = nullptr;
};

// The other process: a TableUser run on commands sent through a pipe.
class OtherProcess {
public:
    explicit OtherProcess(const std::string& path) {
        int down[2];
        int up[2];
        if (pipe(down) != 0 || pipe(up) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(down[1]);
            close(up[0]);
            int status = 0;
            {
                TableUser user(path);
                char command = 0;
                while (read(down[0], &command, 1) == 1 && command != 'q') {
                    const int32_t result = user.Do(command);
                    if (write(up[1], &result, sizeof result) != sizeof result) {
                        status = 1;
                        break;
                    }
                }
            }
            _exit(status);
        }
        close(down[0]);
        close(up[1]);
        toChild_ = down[1];
        fromChild_ = up[0];
    }
    ~OtherProcess() {
        const char quit = 'q';
        if (toChild_ >= 0 && write(toChild_, &quit, 1) != 1) kill(pid_, SIGKILL);
        if (pid_ > 0) {
            int status = 0;
            waitpid(pid_, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        if (toChild_ >= 0) close(toChild_);
        if (fromChild_ >= 0) close(fromChild_);
    }

    int32_t Do(char command) {
        int32_t result = INT_MIN;
        if (write(toChild_, &command, 1) != 1) return INT_MIN;
        if (read(fromChild_, &result, sizeof result) != sizeof result) return INT_MIN;
        return result;
    }

private:
    pid_t pid_ = -1;
    int toChild_ = -1;
    int fromChild_ = -1;
};

TEST(TableProcesses, LockProtocol) {
    ScratchDir dir;
    {
        TDataSession session;
        MakeTable(*session.OpenDirectory("db", dir.Path), "unit", true);
    }
    OtherProcess b(dir.Path);
    TableUser a(dir.Path);
    ASSERT_EQ(b.Do('o'), 0);
    ASSERT_EQ(a.Do('o'), 0);

    // (held in this process, its release, wanted in the other, its release, granted)
    struct Case {
        char held;
        char release;
        char wanted;
        char undo;
        bool granted;
    };
    const Case cases[] = {
        {0, 0, 'r', 'R', true},     {0, 0, 'w', 'W', true},     {0, 0, 't', 'T', true},
        {'r', 'R', 'r', 'R', true}, {'r', 'R', 'a', 'A', true}, {'r', 'R', 'w', 'W', false},
        {'r', 'R', 't', 'T', true}, {'a', 'A', 'w', 'W', false}, {'a', 'A', 'r', 'R', true},
        {'w', 'W', 'r', 'R', false}, {'w', 'W', 'a', 'A', false}, {'w', 'W', 'w', 'W', false},
        {'w', 'W', 't', 'T', false}, {'t', 'T', 'r', 'R', true}, {'t', 'T', 'w', 'W', false},
        {'t', 'T', 't', 'T', false}, {'1', 'u', '1', 'u', false}, {'1', 'u', '2', 'U', true},
        {'1', 'u', 'r', 'R', true}, {'1', 'u', 'w', 'W', true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "held '" << (c.held ? c.held : '-') << "' wanted '" << c.wanted << "'");
        if (c.held) {
            ASSERT_GE(a.Do(c.held), 0);
        }
        const int32_t result = b.Do(c.wanted);
        const int32_t refusal = c.wanted == '1' || c.wanted == '2' ? -KAVORI_RECLOCKFAILED : -KAVORI_LOCKTIMEOUT;
        if (c.granted) {
            EXPECT_GE(result, 0);
            EXPECT_EQ(b.Do(c.undo), 0);
        } else {
            EXPECT_EQ(result, refusal);
        }
        if (c.held) {
            EXPECT_EQ(a.Do(c.release), 0);
        }
    }
    // After all of it nothing is left held on either side.
    EXPECT_GE(b.Do('w'), 0);
    EXPECT_EQ(b.Do('W'), 0);
    EXPECT_GE(a.Do('w'), 0);
    EXPECT_EQ(a.Do('W'), 0);
    EXPECT_EQ(b.Do('c'), 0);
}

TEST(TableProcesses, ChangesAreDetectedOnceByTheOtherProcess) {
    ScratchDir dir;
    {
        TDataSession session;
        MakeTable(*session.OpenDirectory("db", dir.Path), "unit", true);
    }
    OtherProcess b(dir.Path);
    TableUser a(dir.Path);
    ASSERT_EQ(b.Do('o'), 0);
    ASSERT_EQ(a.Do('o'), 0);

    EXPECT_EQ(b.Do('r'), 0);  // nothing changed yet
    EXPECT_EQ(b.Do('R'), 0);
    EXPECT_EQ(a.Do('p'), 1);
    EXPECT_EQ(a.Do('p'), 2);
    EXPECT_EQ(b.Do('n'), 0);  // not looked yet
    EXPECT_EQ(b.Do('r'), 1);  // changed, caches dropped, headers re-read
    EXPECT_EQ(b.Do('n'), 2);
    EXPECT_EQ(b.Do('R'), 0);
    EXPECT_EQ(b.Do('r'), 0);  // exactly once
    EXPECT_EQ(b.Do('R'), 0);

    // A transaction's changes reach the other process only with its commit.
    EXPECT_EQ(a.Do('s'), 0);
    EXPECT_EQ(a.Do('x'), 3);
    EXPECT_EQ(b.Do('w'), -KAVORI_LOCKTIMEOUT);  // the transaction keeps writers out
    EXPECT_EQ(b.Do('r'), 0);
    EXPECT_EQ(b.Do('n'), 2);
    EXPECT_EQ(b.Do('R'), 0);
    EXPECT_EQ(a.Do('k'), 0);
    EXPECT_EQ(b.Do('r'), 1);
    EXPECT_EQ(b.Do('n'), 3);
    EXPECT_EQ(b.Do('R'), 0);
    // The writer's own lock after the other process wrote sees the change too.
    EXPECT_EQ(b.Do('p'), 4);
    EXPECT_EQ(a.Do('w'), 1);
    EXPECT_EQ(a.Do('n'), 4);
    EXPECT_EQ(a.Do('W'), 0);
    EXPECT_EQ(b.Do('c'), 0);
}

}  // namespace
}  // namespace kavori
