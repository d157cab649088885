// Temporary files of the file layer (the files of a temporary table): in memory first, moved to a
// disk file of their own past the memory limit, with the same bytes, size and position either way,
// and gone from memory and disk with their last temporary close.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <numeric>
#include <string>
#include <vector>

#include "engine/storage/file_layer.h"
#include "tests/common/scratch_dir.h"

namespace kavori::testing {
namespace {

namespace fs = std::filesystem;

class TemporaryFileTest : public ::testing::Test {
protected:
    void SetUp() override { TemporaryFileMemoryLimit = 4096; }
    void TearDown() override { TemporaryFileMemoryLimit = SavedLimit; }

    std::vector<std::string> FolderNames() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir.Path)) names.push_back(entry.path().filename().string());
        return names;
    }

    static std::vector<uint8_t> Bytes(size_t count, uint8_t first) {
        std::vector<uint8_t> bytes(count);
        std::iota(bytes.begin(), bytes.end(), first);
        return bytes;
    }

    std::vector<uint8_t> ReadAll(TAbstractFile& file, int32_t id) {
        std::vector<uint8_t> bytes(static_cast<size_t>(file.GetSize()) + 16);
        EXPECT_EQ(file.Seek(id, soFromBeginning, 0), 0);
        bytes.resize(static_cast<size_t>(std::max(file.Read(id, bytes.data(), static_cast<int32_t>(bytes.size())), 0)));
        return bytes;
    }

    // Made as a temporary table's files are: temporary, kept by their creator for itself.
    void Create(TFileHandler& handler) const {
        handler.FileName = name;
        handler.Temporary = true;
        handler.Exclusive = true;
        handler.CreateFile();
        ASSERT_TRUE(handler.IsOpen);
    }

    const int64_t SavedLimit = TemporaryFileMemoryLimit;
    ScratchDir dir;
    std::string name = dir.Path + "123450.DAT";
};

TEST_F(TemporaryFileTest, MovesToDiskPastTheLimitWithItsBytes) {
    TFileList& list = FileList();
    TFileHandler creator;
    Create(creator);
    TAbstractFile* file = creator.File;
    const int32_t id = creator.HandleId;
    auto* spill = dynamic_cast<TSpillFile*>(file);
    ASSERT_NE(spill, nullptr);

    const std::vector<uint8_t> first = Bytes(3000, 1);
    ASSERT_EQ(file->Write(id, first.data(), 3000), 3000);
    EXPECT_TRUE(list.FileExists(name, false));
    EXPECT_TRUE(FolderNames().empty());
    EXPECT_EQ(spill->DiskFileName(), "");

    // A write past the limit, beyond the end: the gap reads as zeros.
    const std::vector<uint8_t> second = Bytes(2000, 7);
    ASSERT_EQ(file->Seek(id, soFromBeginning, 3500), 3500);
    ASSERT_EQ(file->Write(id, second.data(), 2000), 2000);
    const std::string disk = spill->DiskFileName();
    ASSERT_NE(disk, "");
    EXPECT_EQ(disk.rfind(name + ".", 0), 0u);
    EXPECT_EQ(FolderNames(), std::vector<std::string>{fs::path(disk).filename().string()});
    EXPECT_EQ(file->GetSize(), 5500);
    EXPECT_EQ(file->Seek(id, soFromEnd, 0), 5500);
    std::vector<uint8_t> expected = first;
    expected.resize(3500, 0);
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(ReadAll(*file, id), expected);

    // A write of nothing cuts the file at the position.
    ASSERT_EQ(file->Seek(id, soFromBeginning, 1000), 1000);
    ASSERT_EQ(file->Write(id, nullptr, 0), 0);
    EXPECT_EQ(file->GetSize(), 1000);
    expected.resize(1000);
    EXPECT_EQ(ReadAll(*file, id), expected);

    // The close after the creation keeps it, as a disk file stays; the temporary open's close ends it.
    creator.Close();
    EXPECT_TRUE(list.FileExists(name, false));
    bool readOnlyAttribute = false;
    bool readOnly = false;
    TAbstractFile* opened = nullptr;
    const int32_t again = list.OpenFile(name, false, opened, readOnlyAttribute, readOnly, true, true);
    ASSERT_GT(again, 0);
    EXPECT_EQ(opened, file);
    EXPECT_EQ(ReadAll(*opened, again), expected);
    ASSERT_EQ(list.CloseFile(opened, false, again), 0);
    EXPECT_FALSE(list.FileExists(name, false));
    EXPECT_TRUE(FolderNames().empty());
}

// A cut where the file ends already leaves it as it is, in memory and on disk: the bytes of a
// later gap still read as zeros.
TEST_F(TemporaryFileTest, ACutAtTheEndLeavesTheFileAsItIs) {
    for (const size_t size : {size_t{100}, size_t{5000}}) {
        SCOPED_TRACE(size);
        TFileHandler creator;
        Create(creator);
        TAbstractFile* file = creator.File;
        const int32_t id = creator.HandleId;
        const std::vector<uint8_t> bytes = Bytes(size, 3);
        ASSERT_EQ(file->Write(id, bytes.data(), static_cast<int32_t>(size)), static_cast<int32_t>(size));
        const int64_t cut = static_cast<int64_t>(size) / 2;
        ASSERT_EQ(file->Seek(id, soFromBeginning, cut), cut);
        ASSERT_EQ(file->Write(id, nullptr, 0), 0);
        ASSERT_EQ(file->Write(id, nullptr, 0), 0);
        EXPECT_EQ(file->GetSize(), cut);
        const std::vector<uint8_t> tail = Bytes(10, 200);
        ASSERT_EQ(file->Seek(id, soFromBeginning, cut + 20), cut + 20);
        ASSERT_EQ(file->Write(id, tail.data(), 10), 10);
        std::vector<uint8_t> expected(bytes.begin(), bytes.begin() + cut);
        expected.resize(static_cast<size_t>(cut) + 20, 0);
        expected.insert(expected.end(), tail.begin(), tail.end());
        EXPECT_EQ(ReadAll(*file, id), expected);
        creator.Close();
        ASSERT_EQ(FileList().DeleteFile(name, false), 0);
        EXPECT_TRUE(FolderNames().empty());
    }
}

TEST_F(TemporaryFileTest, LocksHeldInMemoryFollowItToDisk) {
    TFileList& list = FileList();
    TFileHandler creator;
    Create(creator);
    TAbstractFile* file = creator.File;
    const int32_t id = creator.HandleId;
    ASSERT_TRUE(file->LockRange(100, 10));
    EXPECT_FALSE(file->LockRange(105, 1));
    const std::vector<uint8_t> bytes = Bytes(5000, 3);
    ASSERT_EQ(file->Write(id, bytes.data(), 5000), 5000);
    const std::string disk = dynamic_cast<TSpillFile&>(*file).DiskFileName();
    ASSERT_NE(disk, "");
    EXPECT_FALSE(file->LockRange(105, 1));
    // Another open file description sees the range taken in the system.
    const auto lockedElsewhere = [&](int64_t start) {
        const int fd = open(disk.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) return false;
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        fl.l_start = start;
        fl.l_len = 1;
        const bool held = fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
        close(fd);
        return held;
    };
    EXPECT_TRUE(lockedElsewhere(109));
    EXPECT_FALSE(lockedElsewhere(110));
    EXPECT_TRUE(file->UnlockRange(100, 10));
    EXPECT_FALSE(lockedElsewhere(109));
    EXPECT_TRUE(file->LockRange(105, 1));
    EXPECT_TRUE(file->UnlockRange(105, 1));
    // Deleted while closed: memory and disk file go.
    creator.Close();
    ASSERT_EQ(list.DeleteFile(name, false), 0);
    EXPECT_FALSE(list.FileExists(name, false));
    EXPECT_TRUE(FolderNames().empty());
}

// A table made under the name of a closed temporary file is an ordinary disk file.
TEST_F(TemporaryFileTest, AnOrdinaryFileReplacesAClosedTemporaryOne) {
    TFileList& list = FileList();
    TFileHandler creator;
    Create(creator);
    creator.Close();
    TAbstractFile* ordinary = nullptr;
    const int32_t made = list.CreateFile(name, false, ordinary, false);
    ASSERT_GT(made, 0);
    EXPECT_NE(dynamic_cast<TPhysicalFile*>(ordinary), nullptr);
    EXPECT_EQ(FolderNames(), std::vector<std::string>{"123450.DAT"});
    ASSERT_EQ(list.CloseFile(ordinary, false, made), 0);
}

}  // namespace
}  // namespace kavori::testing
