// The table locks and change detection between two processes: the test forks a second process
// that works on the same table on command, over pipes, before either opens the table.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "engine/core/data_directory.h"
#include "engine/core/data_table.h"
#include "storage/index_test_support.h"
#include "process_test_support.h"
#include "table_test_support.h"

namespace kavori {
namespace {

using testing::AppendRecord;
using testing::MakeTable;
using testing::QtyIndexDesc;
using testing::RecordQty;
using testing::ScratchDir;
using testing::TryLocksWithoutWaiting;
using testing::UnitDefinition;

// An unprivileged user that owns nothing in the tests' folders: it may read the tables, not write.
constexpr uid_t kOtherUser = 65534;

// The slot of the ByQty index and the key this test stores in it for a record: a flag byte, the
// quantity and the record number, big-endian, so that byte order is key order.
constexpr uint8_t kQtySlot = 1;

std::array<uint8_t, 9> QtyKey(int32_t qty, int32_t recordNo) {
    std::array<uint8_t, 9> key{};
    key[0] = 1;
    for (int i = 0; i < 4; ++i) {
        key[1 + i] = static_cast<uint8_t>(static_cast<uint32_t>(qty) >> (24 - 8 * i));
        key[5 + i] = static_cast<uint8_t>(static_cast<uint32_t>(recordNo) >> (24 - 8 * i));
    }
    return key;
}

// The unit table with BLOB fields and the ByQty index.
TTableDefinition KeyedDefinition() {
    TTableDefinition def = UnitDefinition(true);
    def.Indexes = {TIndexDescImage{}, QtyIndexDesc()};
    def.SecondaryIndexCount = 1;
    return def;
}

// Appends `count` records whose quantity is their record number, with their ByQty keys, and writes
// them; the caller holds the write lock.
void AppendKeyedRecords(TDataTable& table, int count) {
    indextest::ByteCursor cursor(kQtySlot);
    for (int i = 0; i < count; ++i) {
        const int32_t recordNo = table.GetPhysicalRecordCount() + 1;
        ASSERT_EQ(AppendRecord(table, recordNo), recordNo);
        const std::array<uint8_t, 9> key = QtyKey(recordNo, recordNo);
        table.IndexFile().AddKey(cursor, key.data(), recordNo);
    }
    table.WriteBuffers();
}

// Creates the table "unit" in the folder through a session of its own, gone again before the
// processes start.
void MakeUnitTable(const ScratchDir& dir, const TTableDefinition& definition = UnitDefinition(true)) {
    TDataSession session;
    MakeTable(*session.OpenDirectory("db", dir.Path), "unit", definition);
}

// Opens the folder to every user and gives the table files `mode` (they belong to this process's
// user).
void SetModes(const ScratchDir& dir, mode_t mode) {
    ASSERT_EQ(chmod(dir.Path.c_str(), 0755), 0);
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path)) {
        ASSERT_EQ(chmod(entry.path().c_str(), mode), 0);
    }
}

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
                    table->WriteBuffers();
                    table->WriteUnlock();
                    return table->GetPhysicalRecordCount();
                case 'n': return table->GetPhysicalRecordCount();
                case 's': directory->StartTransaction(); return 0;
                case 'k': directory->Commit(true, false); return 0;
                case 'x': AppendRecord(*table, 1); return table->GetPhysicalRecordCount();
                case 'N': return table->GetRecordCount();
                case 'f': return (table->IsReadOnly() ? 1 : 0) | (table->HasReadOnlyAttribute() ? 2 : 0);
                case 'z':  // every reader slot drawn from now on is slot 7
                    table->IndexFile().RandomSource = [] { return 7u; };
                    table->BlobFile().RandomSource = [] { return 7u; };
                    return 0;
                case 'S': return table->GetReadSlotIndex();
                case 'v': {  // the records whose quantity is their record number
                    int32_t good = 0;
                    for (int32_t n = 1; n <= table->GetPhysicalRecordCount(); ++n) {
                        TRecord* r = nullptr;
                        if (!table->GetRecord(nullptr, n, false, false, true, r)) continue;
                        good += RecordQty(*r) == n ? 1 : 0;
                        table->ReleaseRecord(r);
                    }
                    return good;
                }
                case 'i': {  // the ByQty entries, in order, when each is the key of its record
                    indextest::ByteCursor cursor(kQtySlot);
                    indextest::TreeWalk walk;
                    indextest::WalkTree(table->IndexFile(), cursor, walk);
                    int32_t expected = 0;
                    for (const auto& [key, link] : walk.Entries) {
                        const std::array<uint8_t, 9> wanted = QtyKey(link, link);
                        if (link != ++expected || !std::equal(key.begin(), key.end(), wanted.begin(), wanted.end()))
                            return -1;
                    }
                    return expected;
                }
            }
        } catch (const EKAVORIEngineError& e) {
            return -static_cast<int32_t>(e.ErrorCode);
        } catch (const std::exception&) {
            return INT_MIN;
        }
        return INT_MIN;
    }

    TDataSession session;
    TDataDirectory* directory;
    TDataTable* table = nullptr;
};

using OtherProcess = testing::OtherProcess<TableUser>;

// Every pair of locks, one held by `holder`, the other wanted by `wanter`: granted or refused.
template <typename THolder, typename TWanter>
void CheckLockPairs(THolder& holder, TWanter& wanter) {
    // (held by the holder, its release, wanted by the wanter, its release, granted)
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
            ASSERT_GE(holder.Do(c.held), 0);
        }
        const int32_t result = wanter.Do(c.wanted);
        const int32_t refusal = c.wanted == '1' || c.wanted == '2' ? -KAVORI_RECLOCKFAILED : -KAVORI_LOCKTIMEOUT;
        if (c.granted) {
            EXPECT_GE(result, 0);
            EXPECT_EQ(wanter.Do(c.undo), 0);
        } else {
            EXPECT_EQ(result, refusal);
        }
        if (c.held) {
            EXPECT_EQ(holder.Do(c.release), 0);
        }
    }
}

// No lock of the table is held by anyone: `user` is granted the write lock and gives it back.
template <typename TUser>
void ExpectWriteLockFree(TUser& user) {
    EXPECT_GE(user.Do('w'), 0);
    EXPECT_EQ(user.Do('W'), 0);
}

TEST(TableProcesses, LockProtocol) {
    ScratchDir dir;
    MakeUnitTable(dir);
    OtherProcess b(dir.Path);
    TableUser a(dir.Path);
    ASSERT_EQ(b.Do('o'), 0);
    ASSERT_EQ(a.Do('o'), 0);
    CheckLockPairs(a, b);
    // After all of it nothing is left held on either side.
    ExpectWriteLockFree(b);
    ExpectWriteLockFree(a);
    EXPECT_EQ(b.Do('c'), 0);
}

TEST(TableProcesses, ChangesAreDetectedOnceByTheOtherProcess) {
    ScratchDir dir;
    MakeUnitTable(dir);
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

// ---- A user who may read the table but not write it -------------------------------------------

// The table's files belong to root, mode 0644; the other process runs as another user. It opens
// the table read-only, and since others write the files, it keeps to the whole protocol.
class ReadOnlyUserTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
    }
};

TEST_F(ReadOnlyUserTest, LocksInterlockWithTheOwnersBothWays) {
    ScratchDir dir("/tmp/");
    MakeUnitTable(dir);
    SetModes(dir, 0644);
    OtherProcess b(dir.Path, kOtherUser);
    TableUser a(dir.Path);
    ASSERT_EQ(b.Do('o'), 0);
    ASSERT_EQ(a.Do('o'), 0);
    EXPECT_EQ(b.Do('f'), 1);  // read-only, no read-only attribute
    EXPECT_EQ(a.Do('f'), 0);
    {
        SCOPED_TRACE("the owner holds");
        CheckLockPairs(a, b);
    }
    {
        SCOPED_TRACE("the reader holds");
        CheckLockPairs(b, a);
    }
    ExpectWriteLockFree(a);
    EXPECT_GE(b.Do('r'), 0);
    EXPECT_EQ(b.Do('R'), 0);
    EXPECT_EQ(b.Do('c'), 0);
}

TEST_F(ReadOnlyUserTest, SeesTheOwnersAppendsAtItsNextReadLock) {
    ScratchDir dir("/tmp/");
    MakeUnitTable(dir, KeyedDefinition());
    SetModes(dir, 0644);
    OtherProcess b(dir.Path, kOtherUser);
    TableUser a(dir.Path);
    ASSERT_EQ(a.Do('o'), 0);
    ASSERT_GE(a.Do('w'), 0);
    AppendKeyedRecords(*a.table, 10);
    ASSERT_EQ(a.Do('W'), 0);

    ASSERT_EQ(b.Do('o'), 0);
    ASSERT_EQ(b.Do('f'), 1);
    EXPECT_EQ(b.Do('r'), 0);
    for (const char look : {'n', 'N', 'v', 'i'}) {
        EXPECT_EQ(b.Do(look), 10) << look;
    }
    // The reader's read lock keeps the owner from writing...
    EXPECT_EQ(a.Do('w'), -KAVORI_LOCKTIMEOUT);
    EXPECT_EQ(b.Do('R'), 0);
    ASSERT_GE(a.Do('w'), 0);
    AppendKeyedRecords(*a.table, 25);
    // ...and the owner's write lock keeps the reader from reading half-written data.
    EXPECT_EQ(b.Do('r'), -KAVORI_LOCKTIMEOUT);
    ASSERT_EQ(a.Do('W'), 0);

    EXPECT_EQ(b.Do('r'), 1);
    for (const char look : {'n', 'N', 'v', 'i'}) {
        EXPECT_EQ(b.Do(look), 35) << look;
    }
    EXPECT_EQ(b.Do('R'), 0);
    EXPECT_EQ(b.Do('r'), 0);  // exactly once
    EXPECT_EQ(b.Do('R'), 0);
    EXPECT_EQ(b.Do('c'), 0);
}

TEST_F(ReadOnlyUserTest, TwoReadersOnOneSlotEachReleaseOnlyTheirOwn) {
    ScratchDir dir("/tmp/");
    MakeUnitTable(dir);
    SetModes(dir, 0644);
    OtherProcess b(dir.Path, kOtherUser);
    OtherProcess c(dir.Path, kOtherUser);
    TableUser a(dir.Path);
    for (OtherProcess* reader : {&b, &c}) {
        ASSERT_EQ(reader->Do('o'), 0);
        ASSERT_EQ(reader->Do('z'), 0);
    }
    ASSERT_EQ(a.Do('o'), 0);
    // Read locks of two processes do not conflict: both readers hold slot 7.
    EXPECT_EQ(b.Do('r'), 0);
    EXPECT_EQ(c.Do('r'), 0);
    EXPECT_EQ(b.Do('S'), 7);
    EXPECT_EQ(c.Do('S'), 7);
    EXPECT_EQ(a.Do('w'), -KAVORI_LOCKTIMEOUT);
    EXPECT_EQ(b.Do('R'), 0);
    // One reader's release leaves the other's hold in force, and the slot can be taken again.
    EXPECT_EQ(a.Do('w'), -KAVORI_LOCKTIMEOUT);
    EXPECT_EQ(b.Do('r'), 0);
    EXPECT_EQ(b.Do('R'), 0);
    EXPECT_EQ(c.Do('R'), 0);
    ExpectWriteLockFree(a);
    EXPECT_EQ(b.Do('c'), 0);
    EXPECT_EQ(c.Do('c'), 0);
}

// Files without any write bit are written by nobody: such a table takes no locks and never looks
// for changes, even when the mode changes under it and another process writes after all.
TEST(TableProcesses, ReadOnlyAttributeTableNeitherLocksNorLooksForChanges) {
    ScratchDir dir;
    MakeUnitTable(dir);
    SetModes(dir, 0444);
    OtherProcess b(dir.Path);
    ASSERT_EQ(b.Do('o'), 0);
    EXPECT_EQ(b.Do('f'), 3);
    SetModes(dir, 0644);
    TableUser a(dir.Path);
    ASSERT_EQ(a.Do('o'), 0);
    EXPECT_EQ(b.Do('r'), 0);
    EXPECT_EQ(b.Do('S'), 0);
    EXPECT_EQ(a.Do('p'), 1);
    EXPECT_EQ(a.Do('p'), 2);
    EXPECT_EQ(b.Do('r'), 0);
    EXPECT_EQ(b.Do('n'), 0);
    EXPECT_EQ(b.Do('c'), 0);
}

}  // namespace
}  // namespace kavori
