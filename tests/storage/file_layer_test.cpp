/*
 * Checks the layer through which TFileHandler objects share disk files and in-memory files. A test
 * sets the name and flags of a handler, and Open or CreateFile then binds it to an entry in the
 * process-wide FileList; reads, writes, locks and copies go through that entry until Close. The
 * list outlives a single test, so the fixture empties it afterwards. FileKindTest runs the same
 * expectations on both kinds of file. Some tests fork, so that a kill or a file size limit strikes
 * a child, which reports through its exit status.
 */
#include "engine/storage/file_layer.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/storage/engine_error.h"

#include "tests/common/engine_errors.h"
#include "tests/common/scratch_dir.h"

namespace kavori {
namespace {

namespace fs = std::filesystem;

// Base of the disk and in-memory tests: a scratch folder, helpers that build files, and the
// clearing of the shared list.
class FileLayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Path and several tests add their own '/' behind the folder, so it is kept without one.
        dir_ = scratch_.Path;
        dir_.pop_back();  // the folder without its trailing '/'
    }
    // In-memory files stay registered after their last Close and would be met by the next test.
    // Handlers local to a test body are already destroyed when this runs.
    void TearDown() override { DoneFileList(); }

    std::string Path(const std::string& name) const { return dir_ + "/" + name; }

    // Writes past the layer with a descriptor of its own, as another program would. An existing
    // file is emptied and refilled in place, not replaced by a new one.
    void WriteDiskFile(const std::string& name, const std::string& bytes) const {
        std::ofstream out(Path(name), std::ios::binary | std::ios::trunc);
        out << bytes;
    }

    std::string ReadDiskFile(const std::string& name) const {
        std::ifstream in(Path(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // A file of `size` bytes, made through the layer, of either kind.
    void MakeFile(bool inMemory, const std::string& name, const std::string& bytes) {
        // No handle is left open at the end. An in-memory file stays registered, though, and has
        // already given out handle id 1.
        TFileHandler h;
        h.InMemory = inMemory;
        h.FileName = Path(name);
        h.CreateFile();
        h.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
        h.Close();
    }

    testing::ScratchDir scratch_;
    std::string dir_;
};

using testing::ErrorCodeOf;

std::string Pattern(size_t size) {
    std::string s(size, '\0');
    // The product repeats every 256 bytes, and the quotient moves it slowly on. From one 64 KByte
    // block to the next the quotient grows by 261 or 262, which is 5 or 6 modulo 256, so blocks
    // that were swapped or copied twice would show.
    for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return s;
}

TEST_F(FileLayerTest, TwoHandlersUnderCaseAndBlankVariantsShareOneFile) {
    WriteDiskFile("Unit.DAT", "0123456789abcdef");
    TFileHandler a;
    a.FileName = Path("Unit.DAT");
    a.Open();
    TFileHandler b;
    // Both the blanks around the name and the letter case have to be ignored for this to find the
    // entry that a already holds.
    b.FileName = "  " + dir_ + "/UNIT.dat  ";
    b.Open();
    EXPECT_EQ(a.File, b.File);
    EXPECT_EQ(a.HandleId, 1);
    EXPECT_EQ(b.HandleId, 2);
    ASSERT_NE(dynamic_cast<TPhysicalFile*>(a.File), nullptr);
    EXPECT_EQ(FileList().Files.size(), 1u);

    // All handles of a disk file share one position.
    EXPECT_EQ(a.Seek(soFromBeginning, 10), 10);
    // The read through b starts where a went and moves a on to 13. Code that needs a certain place
    // in a disk file has to seek again whenever another handle may have been used.
    char buf[3] = {};
    EXPECT_EQ(b.Read(buf, 3), 3);
    EXPECT_EQ(std::string(buf, 3), "abc");
    EXPECT_EQ(a.Seek(soFromCurrent, 0), 13);

    // The last close frees the registration.
    a.Close();
    EXPECT_EQ(FileList().Files.size(), 1u);
    b.Close();
    EXPECT_TRUE(FileList().Files.empty());
}

TEST_F(FileLayerTest, FolderPartsAreMatchedWithoutCaseToo) {
    fs::create_directory(Path("Data"));
    WriteDiskFile("Data/kesmain.DAT", "x");
    EXPECT_TRUE(FileExistsShared(dir_ + "/DATA/KESMAIN.dat", false));
    EXPECT_EQ(ResolveDiskFileName(dir_ + "/data/KesMain.dat"), Path("Data/kesmain.DAT"));
    // A name that exists exactly wins over a case variant.
    WriteDiskFile("Data/KESMAIN.DAT", "y");
    EXPECT_EQ(ResolveDiskFileName(dir_ + "/Data/KESMAIN.DAT"), Path("Data/KESMAIN.DAT"));
    // A new file keeps its spelling; only the existing folder is matched.
    EXPECT_EQ(ResolveDiskFileName(dir_ + "/DATA/New.Dat"), Path("Data/New.Dat"));
    // The folder as written, the file only without case: the lowest of its variants.
    EXPECT_EQ(ResolveDiskFileName(dir_ + "/Data/KesMain.dat"), Path("Data/KESMAIN.DAT"));
    // A link to nothing is a name as written too, ahead of a variant that sorts lower.
    WriteDiskFile("Data/LINK.DAT", "z");
    // The target does not exist, so a check that follows the link would take the name for a free
    // one and pass on to LINK.DAT.
    fs::create_symlink(Path("Data/nowhere"), Path("Data/Link.dat"));
    EXPECT_EQ(ResolveDiskFileName(dir_ + "/Data/Link.dat"), Path("Data/Link.dat"));
    // The folder is matched without case first; within it, the link is then found as written.
    EXPECT_EQ(ResolveDiskFileName(dir_ + "/DATA/Link.dat"), Path("Data/Link.dat"));

    // Whether a file is there, by each way a name resolves.
    const struct {
        const char* name;
        bool exists;
    } cases[] = {
        {"/Data/kesmain.DAT", true},   // as written
        {"/Data/Kesmain.dat", true},   // the folder as written, the file without case
        {"/data/kesmain.dat", true},   // both without case
        {"/Data/Missing.DAT", false},  // in a folder that is there
        {"/Nofolder/kesmain.DAT", false},
        {"/Data/Link.dat", false},  // a link to nothing
        {"/data", false},           // a folder is no file
    };
    // No handle is open, so both functions have to find their answer on the disk, and they must
    // agree.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FileExistsShared(dir_ + c.name, false), c.exists);
        EXPECT_EQ(FileExistsOnDisk(dir_ + c.name), c.exists);
    }
}

// The fixture already derives from Test, so the parameter comes in through WithParamInterface;
// TestWithParam would bring a second Test base. True stands for in-memory files.
class FileKindTest : public FileLayerTest, public ::testing::WithParamInterface<bool> {
protected:
    bool InMemory() const { return GetParam(); }
};

TEST_P(FileKindTest, ExclusiveOpenRefusesEverySecondOpen) {
    MakeFile(InMemory(), "t.DAT", "abc");
    TFileHandler first;
    first.InMemory = InMemory();
    first.FileName = Path("t.DAT");
    first.Exclusive = true;
    first.Open();

    TFileHandler second;
    second.InMemory = InMemory();
    // Another spelling of the same file: the refusal must not depend on how the name is written.
    second.FileName = Path("T.dat");
    const std::optional<EKAVORIEngineError> error = testing::EngineErrorOf([&] { second.Open(); });
    ASSERT_TRUE(error) << "second open succeeded";
    EXPECT_EQ(error->ErrorCode, KAVORI_OSEACCES);
    // The error names the file as the refused handler spelled it, not as the first one registered
    // it.
    EXPECT_EQ(error->ErrorTable, Path("T.dat"));
    // A refused open leaves the handler unbound, without a handle id, so it can be tried again as
    // it is below.
    EXPECT_FALSE(second.IsOpen);
    EXPECT_EQ(second.HandleId, 0);
    first.Close();

    // Shared opens coexist; an exclusive request is refused while a shared one is open.
    first.Exclusive = false;
    first.Open();
    second.Open();
    EXPECT_EQ(first.File, second.File);
    TFileHandler third;
    third.InMemory = InMemory();
    third.FileName = Path("t.DAT");
    third.Exclusive = true;
    EXPECT_EQ(ErrorCodeOf([&] { third.Open(); }), KAVORI_OSEACCES);
}

TEST_P(FileKindTest, RenameAndDeleteOfAnOpenFileAreRefused) {
    MakeFile(InMemory(), "t.DAT", "abc");
    TFileHandler h;
    h.InMemory = InMemory();
    h.FileName = Path("t.DAT");
    h.Open();
    // This handler is never opened. Delete, rename and create work by name and have to look for
    // handles that others hold.
    TFileHandler other;
    other.InMemory = InMemory();
    other.FileName = Path("t.DAT");
    EXPECT_EQ(ErrorCodeOf([&] { other.DeleteFile(); }), KAVORI_OSEACCES);
    EXPECT_EQ(ErrorCodeOf([&] { other.RenameFile(Path("u.DAT")); }), KAVORI_OSEACCES);
    EXPECT_EQ(ErrorCodeOf([&] { other.CreateFile(); }), KAVORI_OSEACCES);
    h.Close();

    // A successful rename also updates the handler's own FileName, so the DeleteFile below strikes
    // u.DAT.
    other.RenameFile(Path("u.DAT"));
    EXPECT_EQ(other.FileName, Path("u.DAT"));
    EXPECT_FALSE(FileExistsShared(Path("t.DAT"), InMemory()));
    EXPECT_TRUE(FileExistsShared(Path("U.dat"), InMemory()));
    other.DeleteFile();
    EXPECT_FALSE(FileExistsShared(Path("u.DAT"), InMemory()));
    // The name is still set, but its file is gone, which gives the missing-file code instead of
    // the refusal above.
    EXPECT_EQ(ErrorCodeOf([&] { other.DeleteFile(); }), KAVORI_OSENOENT);
}

TEST_P(FileKindTest, RenameNeverReplacesAnExistingFile) {
    MakeFile(InMemory(), "a.DAT", "first");
    MakeFile(InMemory(), "B.DAT", "second");
    TFileHandler h;
    h.InMemory = InMemory();
    h.FileName = Path("a.DAT");
    // b.dat meets the existing B.DAT without regard to case. The code is the general one, the same
    // that the errno table at the end of the file gives for EEXIST.
    EXPECT_EQ(ErrorCodeOf([&] { h.RenameFile(Path("b.dat")); }), KAVORI_OSUNKNOWN);
    EXPECT_EQ(h.FileName, Path("a.DAT"));
    // Both files are read back to show that the refused rename changed neither of them.
    h.Open();
    char buf[5] = {};
    EXPECT_EQ(h.Read(buf, 5), 5);
    EXPECT_EQ(std::string(buf, 5), "first");
    h.Close();
    h.FileName = Path("b.dat");
    h.Open();
    char buf2[6] = {};
    EXPECT_EQ(h.Read(buf2, 6), 6);
    EXPECT_EQ(std::string(buf2, 6), "second");
}

TEST_P(FileKindTest, ShortReadAtTheEndOfTheFile) {
    MakeFile(InMemory(), "r.DAT", Pattern(100));
    TFileHandler h;
    h.InMemory = InMemory();
    h.FileName = Path("r.DAT");
    h.Open();
    char buf[20] = {};
    h.Seek(soFromBeginning, 90);
    // The last argument allows a short read, so the count has to be checked: 10 of the 20 bytes
    // are left before the end at 100.
    EXPECT_EQ(h.Read(buf, 20, true), 10);
    EXPECT_EQ(std::string(buf, 10), Pattern(100).substr(90));
    EXPECT_EQ(h.Seek(soFromCurrent, 0), 100);
    // Seeking past the end is allowed and does not grow the file; a read from there returns 0.
    h.Seek(soFromBeginning, 120);
    EXPECT_EQ(h.Read(buf, 20, true), 0);
    h.Seek(soFromBeginning, 90);
    // The same short read without the permission raises, so a caller that does not pass it never
    // has to look at the count.
    EXPECT_EQ(ErrorCodeOf([&] { h.Read(buf, 20); }), KAVORI_READERR);
    EXPECT_EQ(h.GetFileSize(), 100);
}

TEST_P(FileKindTest, ZeroByteWriteCutsTheFileAndNewBytesReadAsZero) {
    MakeFile(InMemory(), "w.DAT", std::string(100, 'x'));
    TFileHandler h;
    h.InMemory = InMemory();
    h.FileName = Path("w.DAT");
    h.Open();
    h.Seek(soFromBeginning, 50);
    // A write of no bytes cuts the file at the current position. A caller must therefore not pass
    // a length of 0 when it means to write nothing.
    h.Write(nullptr, 0);
    EXPECT_EQ(h.GetFileSize(), 50);
    // Growing again past the cut must not bring back the old bytes.
    h.Seek(soFromBeginning, 70);
    // The write starts 20 bytes behind the cut, so the gap from 50 to 70 has to be filled with
    // zeros and the size becomes 72.
    h.Write("yz", 2);
    EXPECT_EQ(h.GetFileSize(), 72);
    std::string back(72, '?');
    h.Seek(soFromBeginning, 0);
    EXPECT_EQ(h.Read(back.data(), 72), 72);
    EXPECT_EQ(back, std::string(50, 'x') + std::string(20, '\0') + "yz");
    EXPECT_EQ(h.Seek(soFromEnd, 0), 72);
    // A position before the start is answered with -1 instead of an exception.
    EXPECT_EQ(h.Seek(soFromBeginning, -1), -1);
}

TEST_P(FileKindTest, CopyOfExactly64KBytes) {
    // A copy moves 64 KByte at a time, so this file fills exactly one block, and it takes a
    // further read to find the end.
    const std::string data = Pattern(65536);
    MakeFile(InMemory(), "src.IDX", data);
    TFileHandler h;
    h.InMemory = InMemory();
    h.FileName = Path("src.IDX");
    h.Open();
    std::vector<uint16_t> seen;
    // An arbitrary pointer, handed through to the callback unchanged; its address is what the test
    // compares.
    int token = 0;
    h.CopyToFile(
        Path("dst.IBK"), &token,
        [&](void* data, uint16_t percent) {
            EXPECT_EQ(data, &token);
            seen.push_back(percent);
        },
        0);
    // The second read returns nothing and reports nothing.
    EXPECT_EQ(seen, std::vector<uint16_t>{100});

    TFileHandler copy;
    copy.InMemory = InMemory();
    copy.FileName = Path("dst.IBK");
    copy.Open();  // the copy's handle was released
    EXPECT_EQ(copy.GetFileSize(), 65536);
    std::string back(65536, '\0');
    EXPECT_EQ(copy.Read(back.data(), 65536), 65536);
    EXPECT_EQ(back, data);
}

TEST_P(FileKindTest, CopyProgressGrowsByAtLeastTheStep) {
    MakeFile(InMemory(), "big.DAT", Pattern(10 * 65536));
    TFileHandler h;
    h.InMemory = InMemory();
    h.FileName = Path("big.DAT");
    h.Open();
    struct Case {
        uint16_t step;
        std::vector<uint16_t> expected;
    };
    // Ten blocks move the percentage by 10 each. With step 25 the values 10 and 20 are passed over
    // and 30 is reported, then 60 and 90; the final 100 is just 10 further and is not reported. So
    // a caller must not wait for 100 to learn that a copy has ended. Step 200 is out of reach and
    // silences the reports.
    const Case cases[] = {
        {10, {10, 20, 30, 40, 50, 60, 70, 80, 90, 100}},
        {25, {30, 60, 90}},
        {200, {}},
    };
    for (const Case& c : cases) {
        std::vector<uint16_t> seen;
        // The second and third rounds copy over the result of the one before: an existing target
        // is replaced as long as nobody has it open.
        h.CopyToFile(Path("big.DBK"), nullptr, [&](void*, uint16_t p) { seen.push_back(p); }, c.step);
        EXPECT_EQ(seen, c.expected) << "step " << c.step;
    }
}

TEST_P(FileKindTest, CopyFromFileLeavesTheTargetAsLongAsTheSource) {
    MakeFile(InMemory(), "backup.IBK", "short");
    MakeFile(InMemory(), "live.IDX", std::string(70000, 'L'));
    TFileHandler h;
    h.InMemory = InMemory();
    h.FileName = Path("live.IDX");
    h.Open();
    // The five bytes go over the start of a 70000-byte file, so the rest has to be cut off, or old
    // L bytes would follow them.
    h.CopyFromFile(Path("backup.IBK"));
    EXPECT_EQ(h.GetFileSize(), 5);
    char buf[5] = {};
    // The copy works through the handle of the open file and moves its position, so the test seeks
    // before it reads.
    h.Seek(soFromBeginning, 0);
    EXPECT_EQ(h.Read(buf, 5), 5);
    EXPECT_EQ(std::string(buf, 5), "short");
    // The source was opened exclusively for the copy and released afterwards.
    TFileHandler source;
    source.InMemory = InMemory();
    source.FileName = Path("backup.IBK");
    source.Exclusive = true;
    source.Open();
    // Another handler holds the source exclusively now, so the copy cannot open it. This refusal
    // and the missing source below come before the target is touched, as its size shows.
    EXPECT_EQ(ErrorCodeOf([&] { h.CopyFromFile(Path("backup.IBK")); }), KAVORI_OSEACCES);
    EXPECT_EQ(ErrorCodeOf([&] { h.CopyFromFile(Path("missing.IBK")); }), KAVORI_OSENOENT);
    EXPECT_EQ(h.GetFileSize(), 5);
}

TEST_P(FileKindTest, BackslashesInANameAreFolderDelimiters) {
    fs::create_directory(Path("sub"));
    MakeFile(InMemory(), "sub/bs.DAT", "abc");
    // Linux takes a backslash for an ordinary character. Untranslated, this would name one odd
    // entry beside the folder instead of a file inside it.
    const std::string windowsStyle = dir_ + "\\sub\\bs.DAT";
    EXPECT_TRUE(FileExistsShared(windowsStyle, InMemory()));
    TFileHandler h;
    h.InMemory = InMemory();
    h.FileName = windowsStyle;
    h.Open();
    EXPECT_EQ(h.GetFileSize(), 3);
    h.Close();
    h.RenameFile(dir_ + "\\sub\\BS2.DAT");
    EXPECT_TRUE(FileExistsShared(Path("sub/BS2.DAT"), InMemory()));
    // Reads the disk past the layer to show that the file really lies in the subfolder, which is
    // possible for the disk kind alone.
    if (!InMemory()) {
        EXPECT_EQ(ReadDiskFile("sub/BS2.DAT"), "abc");
    }
}

TEST_P(FileKindTest, ACopyStoppedByItsCallbackReleasesTheOtherFile) {
    MakeFile(InMemory(), "cut.IDX", Pattern(3 * 65536));
    MakeFile(InMemory(), "cut.IBK", "old");
    TFileHandler h;
    h.InMemory = InMemory();
    h.FileName = Path("cut.IDX");
    h.Open();
    // With step 0 the first report comes after the first of three blocks, so the exception strikes
    // in the middle of the copy.
    const auto stop = [](void*, uint16_t) { throw std::runtime_error("cancelled"); };

    EXPECT_THROW(h.CopyToFile(Path("cut.DBK"), nullptr, stop, 0), std::runtime_error);
    // The partial copy is gone and its name is free again.
    EXPECT_FALSE(FileExistsShared(Path("cut.DBK"), InMemory()));
    // The same target again, without a callback: this would be refused if the stopped copy still
    // held a handle on it.
    h.CopyToFile(Path("cut.DBK"));

    EXPECT_THROW(h.CopyFromFile(Path("cut.IBK"), nullptr, stop, 0), std::runtime_error);
    // The source was released: it opens exclusively again.
    TFileHandler source;
    source.InMemory = InMemory();
    source.FileName = Path("cut.IBK");
    source.Exclusive = true;
    source.Open();
    // In memory all three files stay registered, open or not. On disk just the two with an open
    // handle are listed, cut.IDX and cut.IBK.
    EXPECT_EQ(FileList().Files.size(), InMemory() ? 3u : 2u);
}

TEST_P(FileKindTest, CopyNeedsAnOpenFileAndAFreeDestination) {
    MakeFile(InMemory(), "s.DAT", "abc");
    TFileHandler h;
    h.InMemory = InMemory();
    h.FileName = Path("s.DAT");
    // The copy reads through the handler's own open file, so an unopened source is reported as a
    // read error, even though the file exists.
    EXPECT_EQ(ErrorCodeOf([&] { h.CopyToFile(Path("d.DAT")); }), KAVORI_READERR);
    h.Open();
    TFileHandler busy;
    busy.InMemory = InMemory();
    busy.FileName = Path("d.DAT");
    // CreateFile leaves the new file open, and this handle is what blocks the copy below.
    busy.CreateFile();
    EXPECT_EQ(ErrorCodeOf([&] { h.CopyToFile(Path("d.DAT")); }), KAVORI_OSEACCES);
    // The target is the source itself in another spelling. Creating it would empty the file before
    // it was read.
    EXPECT_EQ(ErrorCodeOf([&] { h.CopyToFile(Path("S.dat")); }), KAVORI_OSEACCES);
}

TEST_P(FileKindTest, MakeUniqueFileNameSkipsTakenCandidates) {
    // A name is made of the first five digits of the thread id, a counter and the extension.
    // Threads with longer ids can share a prefix, 1234567 and 1234598 for example, and then the
    // counter keeps their names apart.
    const std::string prefix = std::to_string(gettid()).substr(0, 5);
    MakeFile(InMemory(), prefix + "0.TMP", "");
    MakeFile(InMemory(), prefix + "1.TMP", "");
    const std::string name = MakeUniqueFileName(dir_, ".TMP", InMemory());
    // The counters 0 and 1 are taken by the files made above.
    EXPECT_EQ(name, dir_ + "/" + prefix + "2.TMP");
    // The name is taken at once, so the next call moves on.
    EXPECT_TRUE(FileExistsShared(name, InMemory()));
    // The folder is accepted with or without its trailing '/', and the result has a single one
    // either way.
    EXPECT_EQ(MakeUniqueFileName(dir_ + "/", ".TMP", InMemory()), dir_ + "/" + prefix + "3.TMP");
    // The caller then creates the file under that name.
    TFileHandler h;
    h.InMemory = InMemory();
    h.FileName = name;
    h.Temporary = true;
    // The name is taken by a file that nobody has open, so creating it again empties that file
    // instead of being refused.
    h.CreateFile();
    h.Write("run", 3);
    EXPECT_EQ(h.GetFileSize(), 3);
}

TEST_P(FileKindTest, WithoutABoundFileReadAndWriteRaise) {
    TFileHandler h;
    h.InMemory = InMemory();
    h.FileName = Path("none.DAT");
    char buf[4] = {};
    // Permission for a short read does not help here: without a bound file the read raises instead
    // of returning 0.
    EXPECT_EQ(ErrorCodeOf([&] { h.Read(buf, 4, true); }), KAVORI_READERR);
    EXPECT_EQ(ErrorCodeOf([&] { h.Write(buf, 4); }), KAVORI_WRITEERR);
    // The remaining calls stay quiet without a file. Seek and GetFileSize answer 0, LockRegion
    // answers false and Flush does nothing, so a 0 from them does not prove that an empty file is
    // open.
    EXPECT_EQ(h.Seek(soFromBeginning, 5), 0);
    EXPECT_EQ(h.GetFileSize(), 0);
    EXPECT_FALSE(h.LockRegion(true, 0, 1));
    h.Flush();
    EXPECT_EQ(ErrorCodeOf([&] { h.Open(); }), KAVORI_OSENOENT);
    EXPECT_FALSE(h.IsOpen);
}

// The generator puts the kind into the test name, so a failure shows at once which of the two
// broke.
INSTANTIATE_TEST_SUITE_P(Kinds, FileKindTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "InMemory" : "OnDisk"; });

// The start of a disk file is read from its mapped first page: it shows what any descriptor wrote
// since, and a file cut to nothing answers false (the caller reads it and meets the short file)
// instead of a fault; an in-memory file always leaves the read to the caller.
TEST_F(FileLayerTest, PeekedStartFollowsOtherWritersAndSurvivesAFileCutToNothing) {
    MakeFile(false, "p.DAT", Pattern(100));
    TFileHandler h;
    h.FileName = Path("p.DAT");
    h.Open();
    char start[8] = {};
    ASSERT_TRUE(h.PeekStart(start, 8));
    EXPECT_EQ(std::string(start, 8), Pattern(100).substr(0, 8));
    // Peeking does not move the position, which all handles of the file share.
    EXPECT_EQ(h.Seek(soFromCurrent, 0), 0);

    // The file is emptied and refilled in place, so a mapping made earlier still refers to it.
    WriteDiskFile("p.DAT", "ABCDEFGHIJ");  // another descriptor, as another process writes
    ASSERT_TRUE(h.PeekStart(start, 4));
    EXPECT_EQ(std::string(start, 4), "ABCD");

    ASSERT_EQ(::truncate(Path("p.DAT").c_str(), 2), 0);
    ASSERT_TRUE(h.PeekStart(start, 4));
    EXPECT_EQ(std::string(start, 4), std::string("AB\0\0", 4));  // past the end: zeros

    ASSERT_EQ(::truncate(Path("p.DAT").c_str(), 0), 0);
    EXPECT_FALSE(h.PeekStart(start, 4));
    // Asked twice, because the first refusal must not change the answer of the next call.
    EXPECT_FALSE(h.PeekStart(start, 4));
    h.Seek(soFromBeginning, 0);
    // This is the read a caller falls back on after a refused peek, and it is where the short file
    // gets reported.
    EXPECT_EQ(ErrorCodeOf([&] { h.Read(start, 4); }), KAVORI_READERR);

    WriteDiskFile("p.DAT", "WXYZ");
    // The earlier refusals are not final: once the file has bytes again, it can be peeked again.
    ASSERT_TRUE(h.PeekStart(start, 4));
    EXPECT_EQ(std::string(start, 4), "WXYZ");
    WriteDiskFile("p.DAT", std::string(16, '\0'));
    // The file has 16 bytes, but a start of nothing but zeros is refused as well, and the caller
    // has to read it in the ordinary way.
    EXPECT_FALSE(h.PeekStart(start, 4));
    h.Close();

    MakeFile(true, "m.DAT", "memory");
    TFileHandler m;
    m.InMemory = true;
    m.FileName = Path("m.DAT");
    m.Open();
    EXPECT_FALSE(m.PeekStart(start, 4));
}

TEST_F(FileLayerTest, InMemoryAndDiskFilesOfOneNameCoexist) {
    MakeFile(true, "x.DAT", "memory");
    EXPECT_FALSE(FileExistsOnDisk(Path("x.DAT")));
    EXPECT_FALSE(FileExistsShared(Path("x.DAT"), false));
    // The contents differ in length, 7 bytes against 6, so the size at the end shows that creating
    // the disk file left the one in memory alone.
    MakeFile(false, "x.DAT", "disk!!!");
    EXPECT_TRUE(FileExistsShared(Path("x.DAT"), true));
    EXPECT_EQ(ReadDiskFile("x.DAT"), "disk!!!");
    TFileHandler m;
    m.InMemory = true;
    m.FileName = Path("X.DAT");
    m.Open();
    EXPECT_EQ(m.GetFileSize(), 6);
}

TEST_F(FileLayerTest, InMemoryFileOutlivesItsLastHandleUnlessTemporary) {
    MakeFile(true, "keep.DAT", "kept bytes");
    TFileHandler h;
    h.InMemory = true;
    h.FileName = Path("keep.DAT");
    h.Open();
    // MakeFile used id 1 and closed it again.
    EXPECT_EQ(h.HandleId, 2);  // ids are never reused in the life of the file
    char buf[10] = {};
    EXPECT_EQ(h.Read(buf, 10), 10);
    EXPECT_EQ(std::string(buf, 10), "kept bytes");
    h.Close();

    TFileHandler t;
    t.InMemory = true;
    // Temporary has to be set before the file is created; its bytes then go with the last handle,
    // and a later open finds nothing.
    t.Temporary = true;
    t.FileName = Path("temp.DAT");
    t.CreateFile();
    t.Write("abc", 3);
    t.Close();
    EXPECT_FALSE(FileExistsShared(Path("temp.DAT"), true));
    EXPECT_EQ(ErrorCodeOf([&] { t.Open(); }), KAVORI_OSENOENT);
}

TEST_F(FileLayerTest, InMemoryHandlesKeepTheirOwnPositions) {
    MakeFile(true, "p.DAT", "0123456789");
    TFileHandler a;
    TFileHandler b;
    for (TFileHandler* h : {&a, &b}) {
        h->InMemory = true;
        h->FileName = Path("p.DAT");
        h->Open();
    }
    // Here a moves to 4 while b stays at 0. On a disk file the two would share one position and
    // the read through b would give '4'.
    a.Seek(soFromBeginning, 4);
    char c = 0;
    b.Read(&c, 1);
    EXPECT_EQ(c, '0');
    a.Read(&c, 1);
    EXPECT_EQ(c, '4');
}

// A damaged count in a header can place a write far past the end of a file; in memory the gap
// would be held byte for byte, so such a write is refused and the file stays as it was.
TEST_F(FileLayerTest, AnInMemoryFileRefusesAWriteFarPastItsEnd) {
    TFileHandler h;
    h.InMemory = true;
    h.FileName = Path("g.DAT");
    h.CreateFile();
    h.Write("abc", 3);
    // The seek to 1 GiB is accepted; it is the write that has to refuse, since it would have to
    // fill the gap.
    h.Seek(soFromBeginning, int64_t{1} << 30);
    EXPECT_THROW(h.Write("z", 1), EKAVORIEngineError);
    EXPECT_EQ(h.GetFileSize(), 3);
    // A gap of a few pages is written as before.
    h.Seek(soFromBeginning, 1 << 20);
    h.Write("z", 1);
    EXPECT_EQ(h.GetFileSize(), (1 << 20) + 1);
}

TEST_F(FileLayerTest, ReadOnlyAttributeOpensForReadingOnly) {
    WriteDiskFile("ro.DAT", "locked");
    chmod(Path("ro.DAT").c_str(), 0444);
    EXPECT_TRUE(FileHasReadOnlyAttribute(Path("ro.DAT")));
    TFileHandler h;
    h.FileName = Path("ro.DAT");
    h.Open();
    // Nobody asked for read-only. Open falls back to it by itself and tells the caller through
    // these two flags.
    EXPECT_TRUE(h.ReadOnly);
    EXPECT_TRUE(h.ReadOnlyAttribute);
    char buf[6] = {};
    EXPECT_EQ(h.Read(buf, 6), 6);
    EXPECT_EQ(ErrorCodeOf([&] { h.Write("x", 1); }), KAVORI_WRITEERR);
    // Reader locks still work on a read-only descriptor.
    EXPECT_TRUE(h.LockRegion(true, 0xFFFFFFFFLL - 7, 1));
    EXPECT_TRUE(h.LockRegion(false, 0xFFFFFFFFLL - 7, 1));
    h.Close();
    // Neither created over nor deleted.
    TFileHandler c;
    c.FileName = Path("ro.DAT");
    // Permissions alone would not stop this: Linux lets whoever may write the folder delete a file
    // in it, and root may write any file. The layer has to go by the attribute itself.
    EXPECT_EQ(ErrorCodeOf([&] { c.CreateFile(); }), KAVORI_OSEACCES);
    EXPECT_EQ(ErrorCodeOf([&] { c.DeleteFile(); }), KAVORI_OSEACCES);
    EXPECT_EQ(ReadDiskFile("ro.DAT"), "locked");
}

TEST_F(FileLayerTest, ReadOnlyAttributeMeansNoWriteBitForAnyone) {
    // Files of this process's user. The attribute is the mode's alone; whether this process may
    // write the rest decides only how it is opened (root writes them all, the owner needs its bit).
    const bool root = geteuid() == 0;
    const struct {
        mode_t mode;
        bool attribute;
        bool ownerWrites;
    } cases[] = {
        {0444, true, false}, {0400, true, false}, {0644, false, true},
        {0600, false, true}, {0464, false, false}, {0446, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "mode " << std::oct << c.mode);
        WriteDiskFile("mode.DAT", "m");
        ASSERT_EQ(chmod(Path("mode.DAT").c_str(), c.mode), 0);
        EXPECT_EQ(FileHasReadOnlyAttribute(Path("mode.DAT")), c.attribute);
        TFileHandler h;
        h.FileName = Path("mode.DAT");
        h.Open();
        EXPECT_EQ(h.ReadOnlyAttribute, c.attribute);
        // Mode 0464 shows the difference: the attribute is false, yet an ordinary owner gets a
        // read-only handle, while root gets one that writes.
        EXPECT_EQ(h.ReadOnly, c.attribute || (!root && !c.ownerWrites));
        h.Close();
        // Gives the owner the write bit back, without which the next round could not refill the
        // file.
        ASSERT_EQ(chmod(Path("mode.DAT").c_str(), 0644), 0);
    }
}

TEST_F(FileLayerTest, CreateEmptiesAnExistingFileAndKeepsTheGivenName) {
    WriteDiskFile("old.DAT", "previous contents");
    TFileHandler h;
    h.FileName = Path("OLD.dat");
    // The existing old.DAT is found without regard to case and emptied in place, and it keeps its
    // own spelling on the disk. No second file may appear beside it.
    h.CreateFile();
    EXPECT_EQ(h.GetFileSize(), 0);
    h.Write("new", 3);
    h.Close();
    EXPECT_EQ(ReadDiskFile("old.DAT"), "new");
    EXPECT_FALSE(fs::exists(Path("OLD.dat")));

    h.FileName = Path("Fresh.Dat");
    h.CreateFile();
    h.Close();
    EXPECT_TRUE(fs::exists(Path("Fresh.Dat")));
}

TEST_F(FileLayerTest, FailedOpenLeavesNothingRegistered) {
    TAbstractFile* file = nullptr;
    bool roAttr = false;
    bool ro = false;
    // The list reports a failure as a negated engine code instead of raising; it is the handler's
    // methods that raise.
    EXPECT_EQ(FileList().OpenFile(Path("gone.DAT"), false, file, roAttr, ro, false, false), -KAVORI_OSENOENT);
    EXPECT_EQ(file, nullptr);
    // The entry has to be gone again, or the next open of this name would find a file that was
    // never opened.
    EXPECT_TRUE(FileList().Files.empty());
    EXPECT_FALSE(FileExistsShared(Path("gone.DAT"), false));
    EXPECT_EQ(FileList().OpenFile(Path("gone.DAT"), true, file, roAttr, ro, false, false), -KAVORI_OSENOENT);
    EXPECT_EQ(FileList().CreateFile(Path("no/such/folder.DAT"), false, file, false), -KAVORI_OSENOENT);
    EXPECT_TRUE(FileList().Files.empty());
}

TEST_F(FileLayerTest, AFolderIsNoFile) {
    fs::create_directory(Path("sub.DAT"));
    EXPECT_FALSE(FileExistsShared(Path("sub.DAT"), false));
    TFileHandler h;
    h.FileName = Path("sub.DAT");
    EXPECT_EQ(ErrorCodeOf([&] { h.Open(); }), KAVORI_OSENOENT);
    // Opening finds no file of that name, but creating and deleting run into the entry that is
    // there, so they report a refusal and leave the folder standing.
    EXPECT_EQ(ErrorCodeOf([&] { h.CreateFile(); }), KAVORI_OSEACCES);
    EXPECT_EQ(ErrorCodeOf([&] { h.DeleteFile(); }), KAVORI_OSEACCES);
    EXPECT_TRUE(fs::is_directory(Path("sub.DAT")));
}

TEST_F(FileLayerTest, OpenedTemporaryDiskFileGoesWithItsLastHandle) {
    WriteDiskFile("sort.TMP", "run data");
    TFileHandler a;
    a.FileName = Path("sort.TMP");
    // Just one of the two handlers asks for a temporary file, but the mark sticks to the file: the
    // later Close of b, which never set it, removes the file.
    a.Temporary = true;
    a.Open();
    TFileHandler b;
    b.FileName = Path("sort.TMP");
    b.Open();
    a.Close();
    EXPECT_TRUE(fs::exists(Path("sort.TMP")));
    b.Close();
    EXPECT_FALSE(fs::exists(Path("sort.TMP")));

    // A created temporary file stays.
    a.FileName = Path("made.TMP");
    // The flag is still set from above, but on disk it takes effect for opened files. An in-memory
    // file created with it does go with its last handle.
    a.CreateFile();
    a.Close();
    EXPECT_TRUE(fs::exists(Path("made.TMP")));
}

TEST_F(FileLayerTest, UnregisteredDiskFileIsRenamedAndDeletedOnDisk) {
    WriteDiskFile("plain.DAT", "p");
    TFileHandler h;
    h.FileName = Path("PLAIN.DAT");
    // No handle was ever opened, so there is no entry to rename. The name is matched on the disk
    // without regard to case, and plain.DAT is moved.
    h.RenameFile(Path("Other.DAT"));
    EXPECT_FALSE(fs::exists(Path("plain.DAT")));
    EXPECT_EQ(ReadDiskFile("Other.DAT"), "p");
    h.DeleteFile();
    EXPECT_FALSE(fs::exists(Path("Other.DAT")));
    EXPECT_EQ(ErrorCodeOf([&] { h.RenameFile(Path("x.DAT")); }), KAVORI_OSENOENT);
}

TEST_F(FileLayerTest, RenameMayChangeOnlyTheLetterCase) {
    WriteDiskFile("case.dat", "c");
    TFileHandler h;
    h.FileName = Path("case.dat");
    // The target matches the source itself when case is ignored, so the rule against replacing an
    // existing file must not stop this rename.
    h.RenameFile(Path("CASE.DAT"));
    EXPECT_EQ(ReadDiskFile("CASE.DAT"), "c");
    EXPECT_FALSE(fs::exists(Path("case.dat")));
}

// A held note is taken over only once its holder is gone, a killed process included, and then
// with the text its holder wrote.
TEST_F(FileLayerTest, AHeldNoteIsTakenOverOnlyWhenItsHolderIsGone) {
    const std::string note = Path("t.TRD");
    std::string text;
    {
        // The inner block ends the life of the writer, and its destructor gives up the hold but
        // leaves the note on the disk.
        THeldNote writer;
        ASSERT_EQ(writer.Write(note, "a\nb\n"), 0);
        EXPECT_TRUE(writer.Held());
        THeldNote other;
        EXPECT_FALSE(other.TakeOver(note, text));
        // Write returns an errno value, 0 on success. EAGAIN tells that somebody else holds the
        // note, and the text of the holder stays as it was.
        EXPECT_EQ(other.Write(note, "c\n"), EAGAIN);
        EXPECT_FALSE(other.Held());
    }
    // The writer let go without removing it: the note stays for whoever comes next.
    THeldNote next;
    ASSERT_TRUE(next.TakeOver(note, text));
    EXPECT_EQ(text, "a\nb\n");
    next.Remove();
    EXPECT_FALSE(fs::exists(note));
    // Nothing to take over: a missing note gives the same answer as one that is held.
    EXPECT_FALSE(next.TakeOver(note, text));

    // A process killed while it holds its note.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        THeldNote held;
        // The child leaves through _exit, which skips the destructors and exit handlers inherited
        // from the test process.
        if (held.Write(note, "killed\n") != 0) _exit(2);
        // SIGKILL cannot be caught, so no destructor runs here. The hold has to be of a kind that
        // ends with the process.
        raise(SIGKILL);
        _exit(3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // Ended by the signal, not by one of the exit codes 2 and 3, so the note had been written and
    // was held at the time.
    ASSERT_TRUE(WIFSIGNALED(status));
    THeldNote after;
    ASSERT_TRUE(after.TakeOver(note, text));
    EXPECT_EQ(text, "killed\n");
    after.Remove();

    // A note longer than a note may be is not taken; one in a missing folder is not made.
    WriteDiskFile("long.TRD", std::string(THeldNote::kMaxBytes + 1, 'x'));
    EXPECT_FALSE(after.TakeOver(Path("long.TRD"), text));
    EXPECT_EQ(after.Write(Path("missing/t.TRD"), "x\n"), ENOENT);
    EXPECT_FALSE(after.Held());
}

TEST_F(FileLayerTest, AFailedCopyRaisesAndLeavesNoBackup) {
    MakeFile(false, "grow.DAT", Pattern(3 * 65536));
    // The limit set below cannot be raised again by an ordinary process, so it is put on a child.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The child may write no file beyond 100,000 bytes.
        signal(SIGXFSZ, SIG_IGN);
        // The limit lies inside the second 64 KByte block, so the copy fails after part of it has
        // reached the disk.
        rlimit limit{100000, 100000};
        setrlimit(RLIMIT_FSIZE, &limit);
        int status = 1;
        try {
            TFileHandler h;
            h.FileName = Path("grow.DAT");
            h.Open();
            h.CopyToFile(Path("grow.DBK"));
        } catch (const EKAVORIEngineError& e) {
            // The exit status carries the verdict, because a gtest failure recorded in the child
            // would never reach the parent. 0 means a write error and no backup left behind, 1
            // that nothing was thrown, 2 another engine code or a leftover file, and 3 a foreign
            // exception.
            status = e.ErrorCode == KAVORI_WRITEERR && !fs::exists(Path("grow.DBK")) ? 0 : 2;
        } catch (...) {
            status = 3;
        }
        _exit(status);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A rename that meets another file system: the file arrives whole with its mode, the original is
// gone, and an existing target is never replaced. Once on a real second file system (the shared
// memory folder, when it is one), once on this one with the rename answering EXDEV.
TEST_F(FileLayerTest, RenameAcrossFileSystemsCopiesFlushesAndUnlinks) {
    struct stat scratch {};
    struct stat shm {};
    // A different device number proves that the folder is a file system of its own; it must also
    // be writable. Otherwise just the simulated round runs.
    const bool secondSystem = stat(dir_.c_str(), &scratch) == 0 && stat("/dev/shm", &shm) == 0 &&
                              scratch.st_dev != shm.st_dev && access("/dev/shm", W_OK) == 0;
    for (const bool real : {false, true}) {
        SCOPED_TRACE(real ? "second file system" : "EXDEV answered");
        if (real && !secondSystem) continue;
        std::optional<testing::ScratchDir> other;
        if (real) other.emplace("/dev/shm/");
        const std::string targetFolder = real ? other->Path : scratch_.Path;
        std::vector<std::string> asked;
        if (!real) {
            // The hook is asked with both names, and the errno value it returns stands in for the
            // result of the rename.
            FileRenameFault = [&](const std::string& from, const std::string& to) {
                asked.push_back(from + ">" + to);
                return EXDEV;
            };
        }
        const std::string bytes = Pattern(200000);
        MakeFile(false, "move.DAT", bytes);
        // A mode that a newly created file would hardly have by itself, so finding it again later
        // shows that it was carried over.
        ASSERT_EQ(chmod(Path("move.DAT").c_str(), 0640), 0);
        // Refused while another file holds the target name; the original stays as it was.
        std::ofstream(targetFolder + "taken.DAT") << "keep";
        TFileHandler h;
        h.FileName = Path("move.DAT");
        // The name is taken by taken.DAT in another spelling, so the rule against replacing a file
        // has to hold in the foreign folder too.
        EXPECT_EQ(ErrorCodeOf([&] { h.RenameFile(targetFolder + "TAKEN.DAT"); }), KAVORI_OSUNKNOWN);
        EXPECT_EQ(ReadDiskFile("move.DAT"), bytes);

        h.RenameFile(targetFolder + "moved.DAT");
        EXPECT_FALSE(fs::exists(Path("move.DAT")));
        std::ifstream in(targetFolder + "moved.DAT", std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), bytes);
        struct stat st {};
        ASSERT_EQ(stat((targetFolder + "moved.DAT").c_str(), &st), 0);
        // The mask drops the file type and leaves the permission bits.
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        std::ifstream kept(targetFolder + "taken.DAT");
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "keep");
        if (!real) {
            // There were two renames but one question: the refused one stopped at the taken name
            // before a rename was tried.
            EXPECT_EQ(asked.size(), 1u);
        }
        // The hook is global and holds a reference to asked, which ends with this round, so it has
        // to be taken out first.
        FileRenameFault = nullptr;
        std::filesystem::remove(targetFolder + "moved.DAT");
        std::filesystem::remove(targetFolder + "taken.DAT");
        // The next round uses the same names again and has to start with an empty list.
        DoneFileList();
    }
}

// A copy across file systems that fails part-way leaves the original and no part of the copy.
TEST_F(FileLayerTest, AFailedMoveAcrossFileSystemsLeavesTheOriginalAlone) {
    MakeFile(false, "big.DAT", Pattern(3 * 65536));
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The child may write no file beyond 100,000 bytes.
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{100000, 100000};
        setrlimit(RLIMIT_FSIZE, &limit);
        // Set in the child after the fork, so the hook of the parent stays empty and needs no
        // reset.
        FileRenameFault = [](const std::string&, const std::string&) { return EXDEV; };
        int status = 1;
        try {
            TFileHandler h;
            h.FileName = Path("big.DAT");
            h.RenameFile(Path("elsewhere.DAT"));
        } catch (const EKAVORIEngineError&) {
            // 0 needs both: no partial target, and the original still at its full length. The
            // parent compares its bytes afterwards.
            status = !fs::exists(Path("elsewhere.DAT")) && fs::file_size(Path("big.DAT")) == 3 * 65536 ? 0 : 2;
        } catch (...) {
            status = 3;
        }
        _exit(status);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(ReadDiskFile("big.DAT"), Pattern(3 * 65536));
}

TEST(FileErrorMapping, ErrnoValuesBecomeEngineCodes) {
    // Several errno values share one engine code, ENOENT and ENOTDIR for example. Those without a
    // code of their own, and 0 as well, end up as KAVORI_OSUNKNOWN.
    const struct {
        int err;
        uint16_t code;
    } cases[] = {
        {ENOENT, KAVORI_OSENOENT}, {ENOTDIR, KAVORI_OSENOENT}, {EMFILE, KAVORI_OSEMFILE},
        {ENFILE, KAVORI_OSEMFILE}, {EACCES, KAVORI_OSEACCES},  {EPERM, KAVORI_OSEACCES},
        {EAGAIN, KAVORI_OSEACCES}, {EROFS, KAVORI_OSEACCES},   {EBADF, KAVORI_OSEBADF},
        {ENOMEM, KAVORI_OSENOMEM}, {ENODEV, KAVORI_OSENODEV},  {EXDEV, KAVORI_OSENOTSAM},
        {EEXIST, KAVORI_OSUNKNOWN}, {ENOSPC, KAVORI_OSUNKNOWN}, {0, KAVORI_OSUNKNOWN},
    };
    for (const auto& c : cases) EXPECT_EQ(OSErrorToEngineError(c.err), c.code) << "errno " << c.err;
}

TEST(FileErrorMapping, TheOSErrorTravelsWithTheRaise) {
    TFileHandler h;
    h.FileName = "/nonexistent-folder-kavori/t.DAT";
    h.Exclusive = true;
    try {
        h.CreateFile();
        FAIL() << "created in a missing folder";
    } catch (const EKAVORIEngineError& e) {
        EXPECT_EQ(e.ErrorCode, KAVORI_OSENOENT);
        // The errno value is kept beside the engine code, which alone could not tell ENOENT from
        // ENOTDIR.
        EXPECT_EQ(e.OSErrorCode, ENOENT);
        EXPECT_EQ(e.ErrorTable, h.FileName);
    }
    // This test has no fixture, so it has to empty the shared list itself.
    DoneFileList();
}

TEST(FileHelpers, FoldersAndNames) {
    // The trailing '/' lets callers append a file name directly.
    EXPECT_EQ(GetTempDir().back(), '/');
    EXPECT_FALSE(GetCurrentDir().empty());
    EXPECT_LE(GetComputerNameStr().size(), 15u);
    // An unusable name is refused, never cut.
    const std::string withNul = std::string("/tmp/a") + '\0' + "b.DAT";
    EXPECT_EQ(ResolveDiskFileName(withNul), "");
    EXPECT_FALSE(FileExistsShared(withNul, false));
    // Linux file systems commonly allow 255 bytes for one name, so creating this must fail with an
    // error and must not make a file under a shortened name.
    const std::string longName = "/tmp/" + std::string(300, 'n') + ".DAT";
    TFileHandler h;
    h.FileName = longName;
    EXPECT_NE(ErrorCodeOf([&] { h.CreateFile(); }), 0);
    EXPECT_FALSE(h.IsOpen);
    DoneFileList();
}

}  // namespace
}  // namespace kavori
