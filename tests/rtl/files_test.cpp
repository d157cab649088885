#include "platform/rtl/files.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

namespace fs = std::filesystem;

// A copy of this program started by AFolderNamedInNoUtf8IsFound writes its folder to the file
// named and ends before any test runs.
[[maybe_unused]] const bool kAnsweredProgramFolder = [] {
    if (const char* answer = std::getenv("KO_PROGRAM_FOLDER_ANSWER")) {
        std::ofstream(answer, std::ios::binary) << rtl::ProgramFolder();
        _exit(0);
    }
    return false;
}();

class WriteFileAtomicallyTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = ::testing::TempDir() + "rtlfilesXXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        Folder = pattern + "/";
    }
    void TearDown() override { fs::remove_all(Folder); }
    static std::string Text(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    size_t Entries() const { return static_cast<size_t>(std::distance(fs::directory_iterator(Folder), {})); }

    std::string Folder;
};

TEST_F(WriteFileAtomicallyTest, ReplacesWholeOrLeavesTheOldFile) {
    const std::string path = Folder + "a.txt";
    ASSERT_EQ(rtl::WriteFileAtomically(path, "old contents"), 0);
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
    for (int64_t failAfter : {0, 1, 5}) {
        EXPECT_EQ(rtl::WriteFileAtomically(path, "new contents", failAfter), ENOSPC) << failAfter;
        EXPECT_EQ(Text(path), "old contents") << failAfter;
        EXPECT_EQ(Entries(), 1u) << "no temporary file left after " << failAfter;
    }
    ASSERT_EQ(rtl::WriteFileAtomically(path, "new"), 0);
    EXPECT_EQ(Text(path), "new");
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(Entries(), 1u);
}

// A file with no write bit is not replaced, though its folder would let the rename through (and
// root may write anything); one with any write bit is, by root.
TEST_F(WriteFileAtomicallyTest, AReadOnlyFileIsNotReplaced) {
    const std::string path = Folder + "a.vrf";
    ASSERT_EQ(rtl::WriteFileAtomically(path, "old contents"), 0);
    fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    EXPECT_EQ(rtl::WriteFileAtomically(path, "new contents"), EACCES);
    EXPECT_EQ(Text(path), "old contents");
    EXPECT_EQ(Entries(), 1u) << "no temporary file left";
    if (::geteuid() == 0) {
        fs::permissions(path, fs::perms::group_write, fs::perm_options::add);
        EXPECT_EQ(rtl::WriteFileAtomically(path, "new contents"), 0);
        EXPECT_EQ(Text(path), "new contents");
    }
}

// The longest name a folder takes is written, though its temporary's name could not be longer.
TEST_F(WriteFileAtomicallyTest, ANameOfTheLongestLengthIsWritten) {
    const std::string path = Folder + std::string(251, 'n') + ".vrf";
    for (const char* contents : {"first", "second"}) {
        ASSERT_EQ(rtl::WriteFileAtomically(path, contents), 0) << contents;
        EXPECT_EQ(Text(path), contents);
        EXPECT_EQ(Entries(), 1u);
    }
}

// A link is followed: the file it names is replaced and the link stays a link.
TEST_F(WriteFileAtomicallyTest, ALinkUpdatesTheFileItNames) {
    fs::create_directory(Folder + "shared");
    fs::create_directory(Folder + "projects");
    ASSERT_EQ(rtl::WriteFileAtomically(Folder + "shared/p.vrf", "old"), 0);
    fs::create_symlink("../shared/p.vrf", Folder + "projects/p.vrf");
    ASSERT_EQ(rtl::WriteFileAtomically(Folder + "projects/p.vrf", "new"), 0);
    EXPECT_TRUE(fs::is_symlink(Folder + "projects/p.vrf"));
    EXPECT_EQ(Text(Folder + "shared/p.vrf"), "new");
    EXPECT_EQ(std::distance(fs::directory_iterator(Folder + "shared"), {}), 1);
    EXPECT_EQ(std::distance(fs::directory_iterator(Folder + "projects"), {}), 1);
}

// A writer killed while it writes leaves the old file and nothing else: the new contents have no
// name until they are whole.
TEST_F(WriteFileAtomicallyTest, AWriterKilledMidWayLeavesNothingBehind) {
    const std::string path = Folder + "p.vrf";
    ASSERT_EQ(rtl::WriteFileAtomically(path, "old"), 0);
    const std::string big(64 << 20, 'x');
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(rtl::WriteFileAtomically(path, big));
    // Killed as soon as it holds a file in the folder other than the old one, named or not.
    const std::string fds = "/proc/" + std::to_string(child) + "/fd";
    const auto writing = [&] {
        if (Entries() > 1) return true;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(fds, error)) {
            const std::string target = fs::read_symlink(entry.path(), error).string();
            if (!error && target.rfind(Folder, 0) == 0) return true;
        }
        return false;
    };
    bool seen = false;
    for (int i = 0; i < 200000 && !seen; ++i) seen = writing();
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(seen);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer finished before it was killed";
    EXPECT_EQ(Text(path), "old");
    EXPECT_EQ(Entries(), 1u) << "a temporary file was left";
}

TEST_F(WriteFileAtomicallyTest, AMissingFolderGivesItsError) {
    EXPECT_EQ(rtl::WriteFileAtomically(Folder + "none/a.txt", "x"), ENOENT);
}

TEST(ProgramFolderTest, FolderOfAPathEndsInOneSlash) {
    EXPECT_EQ(rtl::ProgramFolderOf("/kesvrf"), "/");
    EXPECT_EQ(rtl::ProgramFolderOf("/opt/kes/kesvrf"), "/opt/kes/");
    const std::string here = rtl::ProgramFolder();
    ASSERT_FALSE(here.empty());
    EXPECT_EQ(here.back(), '/');
    EXPECT_NE(here.substr(0, here.size() - 1).back(), '/');
}

// A program in a folder whose name is no UTF-8 (Latin-1 bytes) finds that folder, byte for byte.
TEST_F(WriteFileAtomicallyTest, AFolderNamedInNoUtf8IsFound) {
    const std::string folder = Folder + "caf\xe9 \xff/";
    ASSERT_TRUE(fs::create_directory(folder));
    const std::string program = folder + "copy";
    const fs::path self = fs::read_symlink("/proc/self/exe");
    std::error_code error;
    fs::create_hard_link(self, program, error);
    if (error) fs::copy_file(self, program, error);
    ASSERT_FALSE(error) << error.message();
    fs::permissions(program, fs::perms::owner_all);
    const std::string answer = Folder + "answer";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::setenv("KO_PROGRAM_FOLDER_ANSWER", answer.c_str(), 1);
        ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(Text(answer), fs::canonical(folder).string() + "/");
}

}  // namespace
