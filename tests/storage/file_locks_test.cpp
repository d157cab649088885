#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "engine/storage/engine_error.h"
#include "engine/storage/file_layer.h"

#include "tests/common/engine_errors.h"
#include "tests/common/scratch_dir.h"

namespace kavori {
namespace {

namespace fs = std::filesystem;

constexpr int64_t kTableByte = 0xFFFFFFFFLL;
constexpr int64_t kWriterRegion = 0xFFFEFFFFLL;
constexpr int64_t kWriterRegionLength = 65536;
int64_t ReaderSlot(int s) { return kTableByte - s; }

using testing::ErrorCodeOf;

class FileLocksTest : public ::testing::Test {
protected:
    void SetUp() override { MakeFolder(GetTempDir()); }
    // The test's folder in `parent` with the 100-byte file in it.
    void MakeFolder(const std::string& parent) {
        dir_.emplace(parent);
        file_ = dir_->Path + "orders.DAT";
        std::ofstream(file_, std::ios::binary) << std::string(100, 'd');
    }
    void TearDown() override { DoneFileList(); }

    static void OpenHandler(TFileHandler& h, const std::string& name, bool inMemory = false, bool exclusive = false) {
        h.InMemory = inMemory;
        h.FileName = name;
        h.Exclusive = exclusive;
        h.Open();
    }

    std::optional<testing::ScratchDir> dir_;
    std::string file_;
};

// An unprivileged user and group that own nothing in the test's folders.
constexpr uid_t kOtherUser = 65534;

// A child process that takes something (a lock, an open) through its own descriptor, tells the
// parent so over a pipe and keeps it until the parent lets it go. With a user id the child first
// becomes that user (and its group, without supplementary groups).
class Holder {
public:
    explicit Holder(const std::function<void()>& take, uid_t user = 0) {
        int up[2];
        int down[2];
        if (pipe(up) != 0 || pipe(down) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(up[0]);
            close(down[1]);
            char state = 'r';
            try {
                if (user != 0 && (setgroups(0, nullptr) != 0 || setresgid(user, user, user) != 0 ||
                                  setresuid(user, user, user) != 0)) {
                    state = 'e';
                } else {
                    take();
                }
            } catch (...) {
                state = 'e';
            }
            (void)!write(up[1], &state, 1);
            char c = 0;
            (void)!read(down[0], &c, 1);
            _exit(0);
        }
        close(up[1]);
        close(down[0]);
        fromChild_ = up[0];
        toChild_ = down[1];
    }
    ~Holder() { Release(); }

    // True once the child holds what it took.
    bool Ready() {
        char c = 0;
        return pid_ > 0 && read(fromChild_, &c, 1) == 1 && c == 'r';
    }

    // Lets the child exit and waits for it.
    void Release() {
        if (pid_ <= 0) return;
        const char q = 'q';
        (void)!write(toChild_, &q, 1);
        close(toChild_);
        close(fromChild_);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int fromChild_ = -1;
    int toChild_ = -1;
};

// Opens the file in the child and keeps the handler for the child's life.
TFileHandler* ChildOpen(const std::string& name, bool exclusive) {
    auto* h = new TFileHandler;
    h->FileName = name;
    h->Exclusive = exclusive;
    h->Open();
    return h;
}

// Fails the child's take when a step does not hold.
void Require(bool ok) {
    if (!ok) throw std::runtime_error("step failed in the child");
}

int RawLock(int fd, short type, int64_t start, int64_t length) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = start;
    fl.l_len = length;
    return fcntl(fd, F_OFD_SETLK, &fl);
}

// ---- The same answers from in-memory and disk files --------------------------------------------

struct LockStep {
    const char* what;
    bool lock;
    int64_t offset;
    int64_t length;
    bool expected;
};

class LockCasesTest : public FileLocksTest, public ::testing::WithParamInterface<bool> {};

TEST_P(LockCasesTest, LockAndUnlockAnswers) {
    const bool inMemory = GetParam();
    if (inMemory) {
        TFileHandler maker;
        maker.InMemory = true;
        maker.FileName = file_;
        maker.CreateFile();
        maker.Close();
    }
    TFileHandler h;
    OpenHandler(h, file_, inMemory);
    TFileHandler other;
    OpenHandler(other, file_, inMemory);

    const LockStep steps[] = {
        {"lock 10..19", true, 10, 10, true},
        {"overlapping 15..24", true, 15, 10, false},
        {"adjacent 20..29", true, 20, 10, true},
        {"unlock part of a range", false, 10, 5, false},
        {"unlock the exact range", false, 10, 10, true},
        {"unlock it twice", false, 10, 10, false},
        {"15..24 still meets 20..29", true, 15, 10, false},
        {"10..19 free again", true, 10, 10, true},
        {"table byte", true, kTableByte, 1, true},
        {"reader slot 5", true, ReaderSlot(5), 1, true},
        {"reader slot 6", true, ReaderSlot(6), 1, true},
        {"writer region with readers", true, kWriterRegion, kWriterRegionLength, false},
        {"release slot 5", false, ReaderSlot(5), 1, true},
        {"release slot 6", false, ReaderSlot(6), 1, true},
        {"writer region stops below the table byte", true, kWriterRegion, kWriterRegionLength, true},
        {"reader slot inside the writer region", true, ReaderSlot(65535), 1, false},
        {"empty range", true, 40, 0, false},
        {"negative offset", true, -1, 2, false},
        {"range reaching the sharing byte", true, kTableByte, 2, false},
        {"lock 100..109", true, 100, 10, true},
        {"lock 120..129", true, 120, 10, true},
        {"95..100 ends inside 100..109", true, 95, 6, false},
        {"115..134 covers 120..129", true, 115, 20, false},
        {"110..119 fills the gap", true, 110, 10, true},
        {"unlock a start with a longer length", false, 100, 11, false},
        {"unlock a length with another start", false, 101, 10, false},
        {"unlock the filled gap", false, 110, 10, true},
        {"105..114 meets only 100..109", true, 105, 10, false},
    };
    for (const LockStep& s : steps)
        EXPECT_EQ(h.LockRegion(s.lock, s.offset, s.length), s.expected) << s.what;

    // Another handle of the same file in this process meets the same locks.
    EXPECT_FALSE(other.LockRegion(true, 12, 1));
    EXPECT_FALSE(other.LockRegion(true, kTableByte, 1));
    EXPECT_TRUE(other.LockRegion(true, 30, 1));
    EXPECT_TRUE(h.LockRegion(false, 30, 1));
}

INSTANTIATE_TEST_SUITE_P(Kinds, LockCasesTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "InMemory" : "OnDisk"; });

// ---- Other processes ---------------------------------------------------------------------------

TEST_F(FileLocksTest, TableByteHeldByAnotherProcess) {
    Holder child([&] { Require(ChildOpen(file_, false)->LockRegion(true, kTableByte, 1)); });
    ASSERT_TRUE(child.Ready());
    TFileHandler h;
    OpenHandler(h, file_);
    EXPECT_FALSE(h.LockRegion(true, kTableByte, 1));
    EXPECT_FALSE(h.LockRegion(true, kTableByte - 1, 2));
    EXPECT_TRUE(h.LockRegion(true, kTableByte - 1, 1));
    child.Release();
    EXPECT_TRUE(h.LockRegion(true, kTableByte, 1));
}

TEST_F(FileLocksTest, ReadersOfTwoProcessesCoexistAndKeepTheWriterOut) {
    Holder child([&] { Require(ChildOpen(file_, false)->LockRegion(true, ReaderSlot(1), 1)); });
    ASSERT_TRUE(child.Ready());
    TFileHandler h;
    OpenHandler(h, file_);
    EXPECT_TRUE(h.LockRegion(true, ReaderSlot(2), 1));
    EXPECT_FALSE(h.LockRegion(true, ReaderSlot(1), 1));
    EXPECT_TRUE(h.LockRegion(false, ReaderSlot(2), 1));
    EXPECT_FALSE(h.LockRegion(true, kWriterRegion, kWriterRegionLength));
    child.Release();
    EXPECT_TRUE(h.LockRegion(true, kWriterRegion, kWriterRegionLength));
}

TEST_F(FileLocksTest, SharedOpenOfAnotherProcessBlocksExclusiveUse) {
    Holder child([&] { ChildOpen(file_, false); });
    ASSERT_TRUE(child.Ready());

    TFileHandler h;
    h.FileName = file_;
    h.Exclusive = true;
    EXPECT_EQ(ErrorCodeOf([&] { h.Open(); }), KAVORI_OSEACCES);
    EXPECT_EQ(ErrorCodeOf([&] { h.DeleteFile(); }), KAVORI_OSEACCES);
    EXPECT_EQ(ErrorCodeOf([&] { h.RenameFile(dir_->Path + "moved.DAT"); }), KAVORI_OSEACCES);
    EXPECT_EQ(ErrorCodeOf([&] { h.CreateFile(); }), KAVORI_OSEACCES);
    EXPECT_EQ(fs::file_size(file_), 100u);  // not emptied
    EXPECT_TRUE(FileList().Files.empty());

    // A shared open is welcome.
    TFileHandler shared;
    OpenHandler(shared, file_);
    shared.Close();

    child.Release();
    h.Open();
    EXPECT_TRUE(h.IsOpen);
    h.Close();
    h.DeleteFile();
    EXPECT_FALSE(fs::exists(file_));
}

TEST_F(FileLocksTest, ExclusiveOpenOfAnotherProcessBlocksEveryOpen) {
    Holder child([&] { ChildOpen(file_, true); });
    ASSERT_TRUE(child.Ready());
    TFileHandler h;
    h.FileName = file_;
    EXPECT_EQ(ErrorCodeOf([&] { h.Open(); }), KAVORI_OSEACCES);
    child.Release();
    h.Open();
    EXPECT_TRUE(h.IsOpen);
}

TEST_F(FileLocksTest, CreatedFileIsHeldExclusively) {
    const std::string made = dir_->Path + "made.DAT";
    Holder child([&] {
        auto* h = new TFileHandler;
        h->FileName = made;
        h->CreateFile();
    });
    ASSERT_TRUE(child.Ready());
    TFileHandler h;
    h.FileName = made;
    EXPECT_EQ(ErrorCodeOf([&] { h.Open(); }), KAVORI_OSEACCES);
    child.Release();
    h.Open();
    EXPECT_TRUE(h.IsOpen);
}

TEST_F(FileLocksTest, LocksSurviveOtherDescriptorsOfTheFileBeingClosed) {
    TFileHandler h;
    OpenHandler(h, file_);
    ASSERT_TRUE(h.LockRegion(true, kTableByte, 1));
    // Any other descriptor of the file opened and closed in this process...
    close(open(file_.c_str(), O_RDWR));
    std::ifstream(file_).close();
    // ...leaves the lock in force for other processes.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const int fd = open(file_.c_str(), O_RDWR);
        _exit(fd >= 0 && RawLock(fd, F_WRLCK, kTableByte, 1) != 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// True when `h` holds the file that carries its name (not one unlinked or replaced meanwhile).
bool HoldsTheNamedFile(TFileHandler& h) {
    struct stat held {};
    struct stat named {};
    const int fd = dynamic_cast<TPhysicalFile&>(*h.File).OSHandle;
    return fstat(fd, &held) == 0 && held.st_nlink > 0 && stat(h.FileName.c_str(), &named) == 0 &&
           held.st_ino == named.st_ino;
}

TEST_F(FileLocksTest, OpensCreatesAndDeletesRacingEachOtherNeverLoseAFile) {
    // Each process holds a file it opened or created only when that file still carries the name:
    // what it wrote to an unlinked file would be lost. The other process deletes and re-creates
    // the table as fast as it can and counts its own losses in shared memory.
    auto* childOrphans = static_cast<int*>(
        mmap(nullptr, sizeof(int), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(childOrphans, MAP_FAILED);
    *childOrphans = 0;
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        for (;;) {
            try {
                TFileHandler h;
                h.FileName = file_;
                h.DeleteFile();
                h.CreateFile();
                h.Write("d", 1);
                if (!HoldsTheNamedFile(h)) ++*childOrphans;
            } catch (const EKAVORIEngineError&) {
            }
        }
    }
    struct StopChild {
        pid_t pid;
        ~StopChild() {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    };
    int orphans = 0;
    int held = 0;
    {
        const StopChild stop{pid};
        for (int i = 0; i < 6000; ++i) {
            try {
                TFileHandler h;
                h.FileName = file_;
                switch (i % 3) {
                    case 0: h.Open(); break;
                    case 1: h.CreateFile(); break;
                    default: h.DeleteFile(); continue;
                }
                ++held;
                if (!HoldsTheNamedFile(h)) ++orphans;
            } catch (const EKAVORIEngineError&) {
            }
        }
    }
    EXPECT_GT(held, 0);
    EXPECT_EQ(orphans, 0);
    EXPECT_EQ(*childOrphans, 0);
    munmap(childOrphans, sizeof(int));
}

// ---- Two descriptors in one process ------------------------------------------------------------

TEST_F(FileLocksTest, SecondDescriptorInTheProcessConflictsLikeAnotherProcess) {
    const int fd = open(file_.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    TFileHandler h;
    OpenHandler(h, file_);

    ASSERT_EQ(RawLock(fd, F_WRLCK, kTableByte, 1), 0);
    EXPECT_FALSE(h.LockRegion(true, kTableByte, 1));
    ASSERT_EQ(RawLock(fd, F_UNLCK, kTableByte, 1), 0);
    EXPECT_TRUE(h.LockRegion(true, kTableByte, 1));
    EXPECT_NE(RawLock(fd, F_WRLCK, kTableByte, 1), 0);
    h.Close();
    // The last close released the lock.
    EXPECT_EQ(RawLock(fd, F_WRLCK, kTableByte, 1), 0);
    ASSERT_EQ(RawLock(fd, F_UNLCK, kTableByte, 1), 0);

    // The descriptor's shared hold on the sharing byte blocks exclusive use.
    ASSERT_EQ(RawLock(fd, F_RDLCK, kSharingByteOffset, 1), 0);
    TFileHandler x;
    x.FileName = file_;
    x.Exclusive = true;
    EXPECT_EQ(ErrorCodeOf([&] { x.Open(); }), KAVORI_OSEACCES);
    EXPECT_EQ(ErrorCodeOf([&] { x.DeleteFile(); }), KAVORI_OSEACCES);
    OpenHandler(h, file_);
    h.Close();
    // An exclusive hold blocks a shared open too.
    ASSERT_EQ(RawLock(fd, F_WRLCK, kSharingByteOffset, 1), 0);
    EXPECT_EQ(ErrorCodeOf([&] { h.Open(); }), KAVORI_OSEACCES);
    close(fd);
    h.Open();
    EXPECT_TRUE(h.IsOpen);
}

TEST_F(FileLocksTest, ExclusiveOpenOfAReadOnlyFileStillExcludesOthers) {
    // A read-only descriptor cannot hold a write lock; the exclusive open of a read-only file
    // must keep others out all the same. A hard link gives a second registration, hence a second
    // descriptor, in this process.
    const std::string alias = dir_->Path + "alias.DAT";
    ASSERT_EQ(link(file_.c_str(), alias.c_str()), 0);
    ASSERT_EQ(chmod(file_.c_str(), 0444), 0);

    TFileHandler owner;
    OpenHandler(owner, file_, false, true);
    ASSERT_TRUE(owner.ReadOnly);
    TFileHandler shared;
    shared.FileName = alias;
    EXPECT_EQ(ErrorCodeOf([&] { shared.Open(); }), KAVORI_OSEACCES);
    shared.Exclusive = true;
    EXPECT_EQ(ErrorCodeOf([&] { shared.Open(); }), KAVORI_OSEACCES);
    owner.Close();

    shared.Exclusive = false;
    shared.Open();
    owner.FileName = file_;
    EXPECT_EQ(ErrorCodeOf([&] { owner.Open(); }), KAVORI_OSEACCES);
    shared.Close();
    owner.Open();
    EXPECT_TRUE(owner.IsOpen);
}

// ---- A user who may read the file but not write it ---------------------------------------------

// The folder lies in /tmp and is open to every user; the file belongs to root, mode 0644, so the
// other user reads it but cannot write it.
class OtherUserLocksTest : public FileLocksTest {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
        MakeFolder("/tmp/");
        ASSERT_EQ(chmod(dir_->Path.c_str(), 0755), 0);
        ASSERT_EQ(chmod(file_.c_str(), 0644), 0);
    }
};

TEST_F(OtherUserLocksTest, ReadOnlyAttributeIsAModeWithoutAnyWriteBit) {
    struct Case {
        uid_t owner;
        mode_t mode;
        bool attribute;
        bool readOnlyForOther;  // root writes every file that has a write bit at all
    };
    const Case cases[] = {
        {0, 0644, false, true},           {0, 0664, false, true},           {0, 0666, false, false},
        {0, 0444, true, true},            {kOtherUser, 0644, false, false}, {kOtherUser, 0464, false, true},
        {kOtherUser, 0446, false, true},  {kOtherUser, 0444, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "owner " << c.owner << " mode " << std::oct << c.mode);
        ASSERT_EQ(chown(file_.c_str(), c.owner, c.owner), 0);
        ASSERT_EQ(chmod(file_.c_str(), c.mode), 0);
        EXPECT_EQ(FileHasReadOnlyAttribute(file_), c.attribute);
        {
            TFileHandler root;
            OpenHandler(root, file_);
            EXPECT_EQ(root.ReadOnlyAttribute, c.attribute);
            EXPECT_EQ(root.ReadOnly, c.attribute);
        }
        Holder other(
            [&] {
                TFileHandler* h = ChildOpen(file_, false);
                Require(FileHasReadOnlyAttribute(file_) == c.attribute && h->ReadOnlyAttribute == c.attribute &&
                        h->ReadOnly == c.readOnlyForOther);
            },
            kOtherUser);
        EXPECT_TRUE(other.Ready());
    }
}

TEST_F(OtherUserLocksTest, ReaderWhoCannotWriteInterlocksWithTheWriter) {
    {
        Holder reader(
            [&] {
                TFileHandler* h = ChildOpen(file_, false);
                Require(h->ReadOnly && !h->ReadOnlyAttribute && h->LockRegion(true, ReaderSlot(3), 1));
            },
            kOtherUser);
        ASSERT_TRUE(reader.Ready());
        TFileHandler writer;
        OpenHandler(writer, file_);
        ASSERT_FALSE(writer.ReadOnly);
        EXPECT_FALSE(writer.LockRegion(true, kWriterRegion, kWriterRegionLength));
        EXPECT_FALSE(writer.LockRegion(true, ReaderSlot(3), 1));
        EXPECT_TRUE(writer.LockRegion(true, ReaderSlot(4), 1));
        EXPECT_TRUE(writer.LockRegion(false, ReaderSlot(4), 1));
        reader.Release();
        EXPECT_TRUE(writer.LockRegion(true, kWriterRegion, kWriterRegionLength));
    }
    // The other way round: what the writer holds refuses the reader, and only that.
    Holder writer([&] {
        TFileHandler* h = ChildOpen(file_, false);
        Require(!h->ReadOnly && h->LockRegion(true, kWriterRegion, kWriterRegionLength) &&
                h->LockRegion(true, kTableByte, 1));
    });
    ASSERT_TRUE(writer.Ready());
    Holder reader(
        [&] {
            TFileHandler* h = ChildOpen(file_, false);
            Require(h->ReadOnly && !h->LockRegion(true, ReaderSlot(3), 1) && !h->LockRegion(true, kTableByte, 1) &&
                    h->LockRegion(true, 10, 1));
        },
        kOtherUser);
    EXPECT_TRUE(reader.Ready());
}

// The folder lets everybody unlink, but a user who may not write the file may not delete it either.
TEST_F(OtherUserLocksTest, UserWhoCannotWriteTheFileCannotDeleteIt) {
    ASSERT_EQ(chmod(dir_->Path.c_str(), 0777), 0);
    Holder other(
        [&] {
            TFileHandler h;
            h.FileName = file_;
            Require(ErrorCodeOf([&] { h.DeleteFile(); }) == KAVORI_OSEACCES);
        },
        kOtherUser);
    EXPECT_TRUE(other.Ready());
    EXPECT_TRUE(FileExistsOnDisk(file_));
}

TEST_F(OtherUserLocksTest, TwoReadersOnOneSlotEachReleaseOnlyTheirOwn) {
    auto takeSlot = [&] {
        TFileHandler* h = ChildOpen(file_, false);
        Require(h->ReadOnly && h->LockRegion(true, ReaderSlot(5), 1));
    };
    Holder first(takeSlot, kOtherUser);
    ASSERT_TRUE(first.Ready());
    // Read locks of two processes do not conflict: both hold the slot.
    Holder second(takeSlot, kOtherUser);
    ASSERT_TRUE(second.Ready());
    TFileHandler writer;
    OpenHandler(writer, file_);
    EXPECT_FALSE(writer.LockRegion(true, kWriterRegion, kWriterRegionLength));
    first.Release();
    EXPECT_FALSE(writer.LockRegion(true, kWriterRegion, kWriterRegionLength));
    EXPECT_FALSE(writer.LockRegion(true, ReaderSlot(5), 1));
    second.Release();
    EXPECT_TRUE(writer.LockRegion(true, kWriterRegion, kWriterRegionLength));
}

}  // namespace
}  // namespace kavori
