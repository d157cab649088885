// Builders and helpers shared by the table, directory and cursor tests: a small table definition,
// record appends through the data file, a directory fixture and a second process run on
// commands, with the scratch folder and error capture of all tests.
#pragma once

#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/data_cursor.h"
#include "engine/core/data_directory.h"
#include "engine/core/data_table.h"
#include "engine/core/engine_session.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/field_keys.h"
#include "engine/storage/file_layer.h"

#include "tests/common/engine_errors.h"
#include "tests/common/fake_table.h"
#include "tests/common/scratch_dir.h"
#include "tests/core/table_builders.h"

namespace kavori::testing {

// Record offsets in field order: the auto-increment field on the record id, every other field
// after the one before.
inline void AssignOffsets(std::vector<TFieldDescImage>& fields) {
    uint16_t running = kRecordDataOffset;
    for (TFieldDescImage& d : fields) {
        uint16_t offset = kRecordIdOffset;
        if (!(d[kFieldDescTypeOfs] == ftInt32 && d[kFieldDescSubTypeOfs] == fstAutoInc)) {
            offset = running;
            running = static_cast<uint16_t>(running + d[kFieldDescPhysSizeOfs] + 1);
        }
        std::memcpy(&d[kFieldDescOffsetOfs], &offset, 2);
    }
}

// [auto-increment ID, Name string(10), Qty int32] and, with `blob`, a memo Notes; records in
// insertion order (a primary index without key fields).
inline TTableDefinition UnitDefinition(bool blob = false) {
    TTableDefinition def;
    def.Fields = {MakeField(1, "ID", ftInt32, fstAutoInc), MakeField(2, "Name", ftString, 0, 10),
                  MakeField(3, "Qty", ftInt32)};
    if (blob) def.Fields.push_back(MakeField(4, "Notes", ftBlob, fstMemo));
    AssignOffsets(def.Fields);
    def.Indexes.resize(1);
    return def;
}

// Puts a text into a descriptor slot (length byte, then the characters).
inline void SetSlotText(TFieldDescImage& d, size_t slot, const std::string& text) {
    d[slot] = static_cast<uint8_t>(text.size());
    std::memcpy(&d[slot + 1], text.data(), text.size());
}

// A secondary index "ByQty" over the Qty field.
inline TIndexDescImage QtyIndexDesc() {
    TIndexDescImage index{};
    SetIndexDescName(index.data(), "ByQty");
    SetIndexDescWord(index.data(), kIdxDescKeyLengthOfs, 5 + 4);
    index[kIdxDescFieldCountOfs] = 1;
    SetIndexDescWord(index.data(), kIdxDescFieldNumbersOfs, 3);
    return index;
}

// Creates the table in the directory and closes it again.
inline void MakeTable(TDataDirectory& directory, const std::string& name, const TTableDefinition& definition,
                      bool inMemory = false) {
    TDataTable* table = nullptr;
    ASSERT_EQ(directory.CreateTable(name, definition, table, false, inMemory), 0);
    ASSERT_EQ(directory.CloseTable(table, false, false, false), 0);
}

inline void MakeTable(TDataDirectory& directory, const std::string& name, bool blob = false, bool inMemory = false) {
    MakeTable(directory, name, UnitDefinition(blob), inMemory);
}

// Appends a record through the data file (the record stays in the cache until written).
inline int32_t AppendRecord(TDataTable& table, int32_t qty) {
    TRecord* r = nullptr;
    EXPECT_TRUE(table.AllocRecord(nullptr, r));
    r->Initialize(true);
    uint8_t* b = r->GetBuffer();
    b[21] = 1;
    std::memcpy(b + 22, &qty, 4);
    r->MarkModified();
    const int32_t n = r->GetRecordNo();
    table.ReleaseRecord(r);
    table.IncRecordCount();
    return n;
}

// The Qty of a record as AppendRecord stores it.
inline int32_t RecordQty(const TRecord& record) {
    int32_t qty = 0;
    std::memcpy(&qty, record.GetBuffer() + 22, 4);
    return qty;
}

inline void NoSleep(uint32_t) {}

// Table and region locks tried a few times without waiting: a lock held by someone else is
// refused at once, while two readers that drew the same random slot still both get one.
inline void TryLocksWithoutWaiting(TDataTable& table) { table.SetFileLockRetries({8, 0, NoSleep}); }

inline int64_t FileSize(const std::string& name) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(name, ec);
    return ec ? -1 : static_cast<int64_t>(size);
}

// A directory "db" over a scratch folder and the cursors a test opens on its tables, which live as
// long as the test.
class DirectoryTest : public ::testing::Test {
protected:
    void SetUp() override { db = session.OpenDirectory("db", dir.Path); }

    // A new cursor, opened on the named table.
    TDataCursor& Open(const std::string& name) {
        cursors.push_back(std::make_unique<TDataCursor>(db));
        TDataCursor& c = *cursors.back();
        c.SetTableName(name);
        c.Open();
        return c;
    }

    ScratchDir dir;
    TDataSession session;
    TDataDirectory* db = nullptr;
    std::vector<std::unique_ptr<TDataCursor>> cursors;
};

// A second process that works on the tables of a folder on command: forked before this process
// opens any table, it builds a `TUser` from the folder's path and answers each command byte sent
// down a pipe with the 32-bit result of `TUser::Do(command)`, until 'q'. With a user id it runs as
// that user (and group, without supplementary groups).
template <class TUser>
class OtherProcess {
public:
    explicit OtherProcess(const std::string& path, uid_t user = 0) {
        int down[2];
        int up[2];
        if (pipe(down) != 0 || pipe(up) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(down[1]);
            close(up[0]);
            if (user != 0 && (setgroups(0, nullptr) != 0 || setresgid(user, user, user) != 0 ||
                              setresuid(user, user, user) != 0)) {
                _exit(2);
            }
            int status = 0;
            {
                TUser worker(path);
                char command = 0;
                while (read(down[0], &command, 1) == 1 && command != 'q') {
                    const int32_t result = worker.Do(command);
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
    OtherProcess(const OtherProcess&) = delete;
    OtherProcess& operator=(const OtherProcess&) = delete;

    // Runs the command and waits for its result.
    int32_t Do(char command) {
        Send(command);
        return Result();
    }
    // Starts the command; the other process works on it while this one goes on.
    void Send(char command) {
        if (write(toChild_, &command, 1) != 1) toChild_ = -1;
    }
    // Whether the command sent last has finished (its result is waiting).
    bool Ready() {
        pollfd fd{fromChild_, POLLIN, 0};
        return poll(&fd, 1, 0) == 1;
    }
    // The result of the command sent last, waiting for it; INT_MIN when the process is gone.
    int32_t Result() {
        int32_t result = INT_MIN;
        if (toChild_ < 0 || read(fromChild_, &result, sizeof result) != sizeof result) return INT_MIN;
        return result;
    }

private:
    pid_t pid_ = -1;
    int toChild_ = -1;
    int fromChild_ = -1;
};

}  // namespace kavori::testing
