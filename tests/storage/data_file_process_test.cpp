// Data file shared by two processes: the header change counter and the lock bytes. The processes
// take turns through pipes; nothing waits on time.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "data_file_support.h"
#include "engine/storage/data_file.h"

using namespace kavori;
using namespace kavori::testing;

namespace {

// One direction of the turn-taking: a byte written by one side releases the other.
class Signal {
public:
    Signal() { EXPECT_EQ(pipe(fds_), 0); }
    ~Signal() {
        CloseReading();
        CloseWriting();
    }
    // Each side keeps only its own end, so a side that dies ends the other's wait.
    void CloseReading() { CloseEnd(0); }
    void CloseWriting() { CloseEnd(1); }
    void Give() const {
        const char c = 1;
        (void)!write(fds_[1], &c, 1);
    }
    bool Take() const {
        char c;
        return read(fds_[0], &c, 1) == 1;
    }

private:
    void CloseEnd(int end) {
        if (fds_[end] >= 0) close(fds_[end]);
        fds_[end] = -1;
    }
    int fds_[2] = {-1, -1};
};

TEST(DataFileProcessTest, HeaderChangesAndLocksAreSeenAcrossProcesses) {
    ScratchDir dir;
    const std::string name = dir.Path + "shared.DAT";
    {
        TDataFile file(nullptr);
        CreateUnitTable(file, name);
        for (int i = 1; i <= 10; ++i) AppendUnit(file, "u", i);
        file.WriteRecords();
        file.WriteHeader(false);
    }  // closed: the child starts with no file of ours open

    Signal toChild;
    Signal toParent;
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The child: no gtest assertions here, the exit code tells the parent what failed.
        toChild.CloseWriting();
        toParent.CloseReading();
        int code = 0;
        try {
            TDataFile file(nullptr);
            file.FileName = name;
            file.Open();
            if (!toChild.Take()) _exit(10);
            file.SetLastAutoIncValue(77);
            if (!file.WriteHeader(false)) code = 11;
            toParent.Give();
            if (!toChild.Take()) _exit(12);
            if (!file.LockRecordByte(7)) code = 13;
            if (!file.LockTableByte()) code = 14;
            toParent.Give();
            if (!toChild.Take()) _exit(15);  // hold the locks until the parent has tried
            file.Close();
        } catch (...) {
            code = 20;
        }
        _exit(code);
    }

    toChild.CloseReading();
    toParent.CloseWriting();
    TDataFile file(nullptr);
    file.FileName = name;
    file.Open();
    const int32_t counter = file.GetChangeCounter();
    toChild.Give();
    ASSERT_TRUE(toParent.Take());
    EXPECT_TRUE(file.HeaderChanged());
    EXPECT_EQ(file.GetChangeCounter(), counter + 1);
    EXPECT_EQ(file.GetLastAutoIncValue(), 77);
    EXPECT_FALSE(file.HeaderChanged());

    toChild.Give();
    ASSERT_TRUE(toParent.Take());
    EXPECT_FALSE(file.LockRecordByte(7));
    EXPECT_TRUE(file.LockRecordByte(8));
    int waits = 0;
    static int* waitCounter;
    waitCounter = &waits;
    file.SleepMs = [](uint32_t) { ++*waitCounter; };
    file.TableLockAttempts = 4;
    EXPECT_FALSE(file.LockTableByte());
    EXPECT_EQ(waits, 3);

    toChild.Give();
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The child's locks went with it.
    EXPECT_TRUE(file.LockRecordByte(7));
    EXPECT_TRUE(file.LockTableByte());
    EXPECT_TRUE(file.UnlockTableByte());
    EXPECT_TRUE(file.UnlockRecordByte(7));
    EXPECT_TRUE(file.UnlockRecordByte(8));
}

}  // namespace
