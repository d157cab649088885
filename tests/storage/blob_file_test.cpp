#include "engine/storage/blob_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/engine_error.h"

#include "tests/common/fake_table.h"
#include "tests/common/file_bytes.h"
#include "tests/common/scratch_dir.h"

namespace kavori {
namespace {

using Bytes = std::vector<uint8_t>;

using testing::FakeTable;

class FakeCursor : public TBlobCursorContext {
public:
    explicit FakeCursor(TBlobFile& file) : File(file) {}
    bool BeginRead() override {
        ++ReadChecks;
        if (ChangesToReport == 0) return false;
        // Another user changed the table: drop what we cached and report it.
        --ChangesToReport;
        File.ClearCache();
        return true;
    }
    TBlobFile& GetBlobFile() override { return File; }

    TBlobFile& File;
    int ChangesToReport = 0;
    int ReadChecks = 0;
};

template <typename F>
uint16_t ErrorOf(F&& action) {
    try {
        action();
    } catch (const EKAVORIEngineError& e) {
        return e.ErrorCode;
    }
    return 0;
}

Bytes Pattern(size_t size, uint8_t seed) {
    Bytes data(size);
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(seed + i * 7 + i / 251);
    return data;
}

Bytes Int32Bytes(int32_t value) {
    Bytes b(4);
    std::memcpy(b.data(), &value, 4);
    return b;
}

int32_t Int32At(const Bytes& image, size_t offset) {
    int32_t v;
    std::memcpy(&v, image.data() + offset, 4);
    return v;
}

class BlobFileTest : public ::testing::Test {
protected:
    void SetUp() override { Path = Dir.Path + "blobs.BLB"; }
    void TearDown() override { Files.clear(); }

    TBlobFile& NewFile(int32_t blockSize = 0, bool create = true) {
        auto file = std::make_unique<TBlobFile>(&Table);
        file->FileName = Path;
        file->SetBlockSize(blockSize);
        file->LockWait = [] {};
        if (create)
            file->CreateFile();
        else {
            file->Open();
            file->CheckHeader();
        }
        Files.push_back(std::move(file));
        return *Files.back();
    }

    // Writes the BLOB as a new chain and returns its first block.
    int32_t SaveNew(TBlobFile& file, FakeCursor& cursor, const Bytes& data, int32_t id) {
        TBlobBuffer blob(&cursor);
        blob.BlobId = id;
        blob.SetSize(static_cast<int32_t>(data.size()));
        if (!data.empty()) std::memcpy(blob.GetData(), data.data(), data.size());
        blob.Save();
        EXPECT_FALSE(blob.Modified);
        (void)file;
        return blob.FirstBlock;
    }

    Bytes LoadBlob(FakeCursor& cursor, int32_t first, int32_t id) {
        TBlobBuffer blob(&cursor);
        blob.BlobId = id;
        blob.FirstBlock = first;
        blob.Load();
        return Bytes(blob.GetData(), blob.GetData() + blob.GetSize());
    }

    void Flush(TBlobFile& file) {
        file.WriteBlocks();
        file.WriteHeader(false);
    }

    Bytes FileBytes() { return testing::ReadFileBytes(Path); }

    void PatchFile(size_t offset, const Bytes& bytes) {
        testing::PatchFileBytes(Path, static_cast<int64_t>(offset), bytes);
    }

    // Changes a link of a cached block as damage on disk would.
    void SetNext(TBlobFile& file, int32_t blockNo, int32_t next) {
        TBlock* block = nullptr;
        ASSERT_TRUE(file.GetBlock(nullptr, blockNo, 0, false, block));
        block->SetNextBlock(next);
        file.ReleaseBlock(block);
    }

    testing::ScratchDir Dir;
    std::string Path;
    FakeTable Table;
    std::vector<std::unique_ptr<TBlobFile>> Files;
};

TEST_F(BlobFileTest, NewFileHeaderGoldenBytes) {
    TBlobFile& file = NewFile();
    EXPECT_TRUE(file.WriteHeader(false));
    const Bytes image = FileBytes();
    Bytes expected(512, 0);
    expected[0] = 1;   // change counter
    expected[8] = 5;   // version
    expected[13] = 1;  // next block
    expected[17] = 1;  // modified, stored as it stood
    EXPECT_EQ(image, expected);
    EXPECT_FALSE(file.WriteHeader(false));
    EXPECT_EQ(file.GetBlockCount(), 0);
    EXPECT_EQ(file.GetFirstFreeBlock(), 1);
}

TEST_F(BlobFileTest, BlockSizeZeroMeans512) {
    TBlobFile& file = NewFile(0);
    EXPECT_EQ(file.GetBlockSize(), 512);
    EXPECT_EQ(file.GetBlockDataSize(), 494);
    EXPECT_EQ(file.GetReadAheadCount(), 32);
    EXPECT_EQ(ErrorOf([&] { file.SetBlockSize(18); }), KAVORI_HEADERCORRUPT);
}

TEST_F(BlobFileTest, FirstBlockLayoutOnDisk) {
    TBlobFile& file = NewFile();
    FakeCursor cursor(file);
    const Bytes data = Pattern(494 + 10, 3);
    EXPECT_EQ(SaveNew(file, cursor, data, 77), 1);
    Flush(file);
    const Bytes image = FileBytes();
    ASSERT_EQ(image.size(), 512u + 2 * 512);
    // Block 1 at offset 512: prior 0, next 2, used 494, id 77, total length 504.
    EXPECT_EQ(Int32At(image, 512 + 0), 0);
    EXPECT_EQ(Int32At(image, 512 + 4), 2);
    EXPECT_EQ(image[512 + 8] | image[512 + 9] << 8, 494);
    EXPECT_EQ(Int32At(image, 512 + 10), 77);
    EXPECT_EQ(Int32At(image, 512 + 14), 504);
    EXPECT_EQ(0, std::memcmp(image.data() + 512 + 18, data.data(), 494));
    // Block 2: prior 1, next 0, used 10, id 77, length 0 in a following block.
    EXPECT_EQ(Int32At(image, 1024 + 0), 1);
    EXPECT_EQ(Int32At(image, 1024 + 4), 0);
    EXPECT_EQ(image[1024 + 8], 10);
    EXPECT_EQ(Int32At(image, 1024 + 10), 77);
    EXPECT_EQ(Int32At(image, 1024 + 14), 0);
    EXPECT_EQ(Int32At(image, 13), 3);  // next block number in the header
}

TEST_F(BlobFileTest, BlocksUsedFollowTheDataSize) {
    struct Case {
        size_t size;
        int32_t blocks;
    };
    for (const Case c : {Case{1, 1}, Case{494, 1}, Case{495, 2}, Case{3 * 494, 3}, Case{3 * 494 + 1, 4}}) {
        TearDown();
        SetUp();
        TBlobFile& file = NewFile();
        FakeCursor cursor(file);
        SaveNew(file, cursor, Pattern(c.size, 1), 5);
        EXPECT_EQ(file.GetBlockCount(), c.blocks) << c.size;
    }
}

TEST_F(BlobFileTest, SaveAndLoadRoundTripThroughTheDisk) {
    for (bool encrypted : {false, true}) {
        TearDown();
        SetUp();
        Table.Encrypted = encrypted;
        std::vector<std::pair<int32_t, Bytes>> saved;
        {
            TBlobFile& file = NewFile(1024);
            FakeCursor cursor(file);
            for (size_t size : {size_t{1}, size_t{1006}, size_t{1007}, size_t{70000}}) {
                Bytes data = Pattern(size, static_cast<uint8_t>(size));
                saved.emplace_back(SaveNew(file, cursor, data, static_cast<int32_t>(size)), data);
            }
            Flush(file);
            file.Close();
        }
        if (encrypted) {
            // Neither the block headers nor the data stand in the file as they are.
            const Bytes image = FileBytes();
            EXPECT_NE(Int32At(image, 512 + 10), 1);
            EXPECT_NE(image[8], 5);
        }
        TBlobFile& file = NewFile(1024, false);
        FakeCursor cursor(file);
        for (const auto& [first, data] : saved)
            EXPECT_EQ(LoadBlob(cursor, first, static_cast<int32_t>(data.size())), data) << data.size();
    }
}

TEST_F(BlobFileTest, ShrinkingFreesTheSurplusAndReusesItFirst) {
    TBlobFile& file = NewFile();
    FakeCursor cursor(file);
    TBlobBuffer blob(&cursor);
    blob.BlobId = 9;
    blob.SetSize(4 * 494);
    std::memcpy(blob.GetData(), Pattern(4 * 494, 2).data(), 4 * 494);
    blob.Save();
    ASSERT_EQ(file.GetBlockCount(), 4);

    blob.SetSize(494 + 1);
    blob.Save();
    EXPECT_EQ(file.GetBlockCount(), 4);
    // Blocks 3 and 4 were freed in chain order: 4 is the head and leads to 3.
    EXPECT_EQ(file.GetFirstFreeBlock(), 4);
    const Bytes full = Pattern(4 * 494, 2);
    EXPECT_EQ(LoadBlob(cursor, blob.FirstBlock, 9), Bytes(full.begin(), full.begin() + 495));

    TBlock* block = nullptr;
    ASSERT_TRUE(file.AllocBlock(&cursor, block));
    EXPECT_EQ(block->BlockNo, 4);
    EXPECT_EQ(block->NextBlock, 0);  // cleared
    file.ReleaseBlock(block);
    EXPECT_EQ(file.GetFirstFreeBlock(), 3);
    ASSERT_TRUE(file.AllocBlock(&cursor, block));
    EXPECT_EQ(block->BlockNo, 3);
    file.ReleaseBlock(block);
    ASSERT_TRUE(file.AllocBlock(&cursor, block));
    EXPECT_EQ(block->BlockNo, 5);  // chain empty: appended
    file.ReleaseBlock(block);
}

TEST_F(BlobFileTest, DeleteFreesTheWholeChain) {
    TBlobFile& file = NewFile();
    FakeCursor cursor(file);
    TBlobBuffer blob(&cursor);
    blob.BlobId = 3;
    blob.SetSize(3 * 494);
    blob.Save();
    blob.Delete();
    EXPECT_EQ(blob.FirstBlock, 0);
    EXPECT_EQ(file.GetFirstFreeBlock(), 3);
    // A new BLOB of the same size takes the three blocks back instead of growing the file.
    SaveNew(file, cursor, Pattern(3 * 494, 0), 4);
    EXPECT_EQ(file.GetBlockCount(), 3);
    EXPECT_EQ(file.GetFirstFreeBlock(), 4);
}

TEST_F(BlobFileTest, CyclesInAChainAreCorrupt) {
    struct Case {
        const char* name;
        int32_t from;
        int32_t to;
    };
    for (const Case c : {Case{"self-link", 2, 2}, Case{"two-block cycle", 2, 1}, Case{"outside the file", 2, 99}}) {
        TearDown();
        SetUp();
        TBlobFile& file = NewFile();
        FakeCursor cursor(file);
        const int32_t first = SaveNew(file, cursor, Pattern(4 * 494, 1), 6);
        SetNext(file, c.from, c.to);
        EXPECT_EQ(ErrorOf([&] { LoadBlob(cursor, first, 6); }), KAVORI_MEMOCORRUPT) << c.name;

        TBlobBuffer rewrite(&cursor);
        rewrite.BlobId = 6;
        rewrite.FirstBlock = first;
        rewrite.SetSize(5 * 494);
        EXPECT_EQ(ErrorOf([&] { rewrite.Save(); }), KAVORI_MEMOCORRUPT) << c.name;
        EXPECT_EQ(file.GetBlockCount(), 4) << c.name;

        int32_t ref = first;
        EXPECT_EQ(ErrorOf([&] { file.FreeBlobBlocks(&cursor, ref, true, 1, 6); }), KAVORI_MEMOCORRUPT) << c.name;
        // Nothing went onto the free chain.
        EXPECT_EQ(file.GetFirstFreeBlock(), file.GetBlockCount() + 1) << c.name;
        EXPECT_EQ(ref, first);
    }
}

TEST_F(BlobFileTest, FirstBlockOutsideTheFileIsCorrupt) {
    TBlobFile& file = NewFile();
    FakeCursor cursor(file);
    SaveNew(file, cursor, Pattern(600, 1), 1);
    for (int32_t first : {3, 1000, -1}) {
        EXPECT_EQ(ErrorOf([&] { LoadBlob(cursor, first, 1); }), KAVORI_MEMOCORRUPT) << first;
        TBlobBuffer blob(&cursor);
        blob.BlobId = 1;
        blob.FirstBlock = first;
        blob.SetSize(10);
        EXPECT_EQ(ErrorOf([&] { blob.Save(); }), KAVORI_MEMOCORRUPT) << first;
        EXPECT_EQ(ErrorOf([&] { blob.Delete(); }), KAVORI_MEMOCORRUPT) << first;
        // Reading did not append a block.
        EXPECT_EQ(file.GetBlockCount(), 2) << first;
    }
}

TEST_F(BlobFileTest, ChainLongerThanItsLengthIsCorrupt) {
    TBlobFile& file = NewFile();
    FakeCursor cursor(file);
    const int32_t a = SaveNew(file, cursor, Pattern(2 * 494, 1), 1);
    const int32_t b = SaveNew(file, cursor, Pattern(2 * 494, 2), 1);
    // The last block of the first chain leads into the second chain.
    SetNext(file, a + 1, b);
    int32_t ref = a;
    EXPECT_EQ(ErrorOf([&] { file.FreeBlobBlocks(&cursor, ref, true, 1, 1); }), KAVORI_MEMOCORRUPT);
    EXPECT_EQ(LoadBlob(cursor, b, 1), Pattern(2 * 494, 2));
}

TEST_F(BlobFileTest, AnotherIdInTheChainMeansTheBlobWasRewritten) {
    TBlobFile& file = NewFile();
    FakeCursor cursor(file);
    const int32_t first = SaveNew(file, cursor, Pattern(1000, 1), 10);
    EXPECT_EQ(ErrorOf([&] { LoadBlob(cursor, first, 11); }), KAVORI_KEYORRECDELETED);

    // Another session rewrote the BLOB with a new id.
    TBlobBuffer other(&cursor);
    other.BlobId = 12;
    other.FirstBlock = first;
    other.SetSize(600);
    other.Save();
    EXPECT_EQ(ErrorOf([&] { LoadBlob(cursor, first, 10); }), KAVORI_KEYORRECDELETED);
    // A foreign id in a later block of the chain tells the same.
    TBlock* block = nullptr;
    ASSERT_TRUE(file.GetBlock(nullptr, 2, 0, false, block));
    block->SetOwnerId(13);
    file.ReleaseBlock(block);
    EXPECT_EQ(ErrorOf([&] { LoadBlob(cursor, first, 12); }), KAVORI_KEYORRECDELETED);
    // Freeing without accepting foreign ids refuses such a chain.
    int32_t ref = first;
    EXPECT_EQ(ErrorOf([&] { file.FreeBlobBlocks(&cursor, ref, false, 1, 12); }), KAVORI_MEMOCORRUPT);
}

TEST_F(BlobFileTest, BlobRewrittenThroughAnotherHandle) {
    TBlobFile& mine = NewFile();
    FakeCursor myCursor(mine);
    const int32_t first = SaveNew(mine, myCursor, Pattern(2000, 1), 20);
    Flush(mine);
    mine.Close();
    mine.Open();
    EXPECT_EQ(LoadBlob(myCursor, first, 20), Pattern(2000, 1));

    TBlobFile& other = NewFile(0, false);
    FakeCursor otherCursor(other);
    TBlobBuffer rewrite(&otherCursor);
    rewrite.BlobId = 21;
    rewrite.FirstBlock = first;
    rewrite.SetSize(100);
    std::memcpy(rewrite.GetData(), Pattern(100, 5).data(), 100);
    rewrite.Save();
    Flush(other);

    // Our record still says id 20: once the change is seen, the chain tells it was rewritten.
    ASSERT_TRUE(mine.HeaderChanged());
    mine.ClearCache();
    EXPECT_EQ(ErrorOf([&] { LoadBlob(myCursor, first, 20); }), KAVORI_KEYORRECDELETED);
    EXPECT_EQ(LoadBlob(myCursor, first, 21), Pattern(100, 5));
}

TEST_F(BlobFileTest, ChainShorterThanTheLengthEndsPrematurely) {
    TBlobFile& file = NewFile();
    FakeCursor cursor(file);
    const int32_t first = SaveNew(file, cursor, Pattern(2 * 494, 1), 1);
    for (int32_t length : {3 * 494, 2000000000}) {
        TBlock* block = nullptr;
        ASSERT_TRUE(file.GetBlock(nullptr, first, 0, false, block));
        block->SetBlobLength(length);
        file.ReleaseBlock(block);
        TBlobBuffer blob(&cursor);
        blob.BlobId = 1;
        blob.FirstBlock = first;
        EXPECT_EQ(ErrorOf([&] { blob.Load(); }), KAVORI_ENDOFBLOB) << length;
        EXPECT_EQ(blob.GetSize(), 2 * 494);
    }
}

TEST_F(BlobFileTest, LoadStartsOverWhenTheTableWasReRead) {
    TBlobFile& file = NewFile();
    FakeCursor cursor(file);
    const Bytes data = Pattern(20 * 494, 4);
    const int32_t first = SaveNew(file, cursor, data, 2);
    Flush(file);
    file.ClearCache();
    cursor.ChangesToReport = 1;
    EXPECT_EQ(LoadBlob(cursor, first, 2), data);
    EXPECT_GE(cursor.ReadChecks, 2);
}

TEST_F(BlobFileTest, SmallCacheWritesBackAndStillRoundTrips) {
    Table.Session.BlobCacheCount = 3;
    TBlobFile& file = NewFile();
    FakeCursor cursor(file);
    EXPECT_EQ(file.CacheCapacity(), 3u);
    const Bytes data = Pattern(40 * 494 + 17, 9);
    const int32_t first = SaveNew(file, cursor, data, 1);
    EXPECT_LE(file.CachedBlockCount(), 4u);
    EXPECT_EQ(LoadBlob(cursor, first, 1), data);
    Flush(file);
    EXPECT_EQ(FileBytes().size(), 512u + 41 * 512);
}

TEST_F(BlobFileTest, InsideATransactionTheCacheGrowsInsteadOfWriting) {
    Table.Session.BlobCacheCount = 2;
    Table.TransactionLock = true;
    TBlobFile& file = NewFile();
    FakeCursor cursor(file);
    SaveNew(file, cursor, Pattern(10 * 494, 1), 1);
    EXPECT_EQ(FileBytes().size(), 0u);
    EXPECT_GE(file.CacheCapacity(), 10u);
    Table.TransactionLock = false;
    file.TrimCache();
    EXPECT_LE(file.CachedBlockCount(), 2u);
    EXPECT_EQ(FileBytes().size(), 512u + 10 * 512);
}

TEST_F(BlobFileTest, AppendLimits) {
    struct Case {
        int32_t blockSize;
        int32_t next;
        uint16_t error;
    };
    // Block n ends at 512 + n x block size, at most 4,000,000,000; never beyond block 2,000,000,000.
    for (const Case c : {Case{512, 7812499, 0}, Case{512, 7812500, KAVORI_TABLEFULL},
                         Case{512, 2000000001, KAVORI_TABLEFULL}, Case{65535, 61036, 0},
                         Case{65535, 61037, KAVORI_TABLEFULL}}) {
        TearDown();
        SetUp();
        {
            TBlobFile& file = NewFile(c.blockSize);
            file.WriteHeader(true);
            file.Close();
        }
        Bytes next(4);
        std::memcpy(next.data(), &c.next, 4);
        PatchFile(13, next);
        TBlobFile& file = NewFile(c.blockSize, false);
        TBlock* block = nullptr;
        EXPECT_EQ(ErrorOf([&] { file.GetBlock(nullptr, c.next, 0, false, block); }), c.error) << c.next;
        file.ReleaseBlock(block);
        EXPECT_EQ(ErrorOf([&] { file.GetBlock(nullptr, 0, 0, false, block); }), KAVORI_MEMOCORRUPT);
        file.ClearCache();
    }
}

TEST_F(BlobFileTest, HeaderChecks) {
    struct Case {
        const char* name;
        size_t offset;
        Bytes bytes;
        uint16_t error;
    };
    const std::vector<Case> cases = {
        {"version", 8, {4}, KAVORI_OLDVERSION},
        {"free block beyond the file", 9, {5, 0, 0, 0}, KAVORI_HEADERCORRUPT},
        {"negative free block", 9, {0xFF, 0xFF, 0xFF, 0xFF}, KAVORI_HEADERCORRUPT},
        {"next block 0", 13, {0, 0, 0, 0}, KAVORI_HEADERCORRUPT},
    };
    for (const Case& c : cases) {
        TearDown();
        SetUp();
        {
            TBlobFile& file = NewFile();
            file.WriteHeader(true);
            file.Close();
        }
        PatchFile(c.offset, c.bytes);
        EXPECT_EQ(ErrorOf([&] { NewFile(0, false); }), c.error) << c.name;
    }
    // A file cut inside its header.
    std::filesystem::resize_file(Path, 100);
    EXPECT_EQ(ErrorOf([&] { NewFile(0, false); }), KAVORI_HEADERCORRUPT);
}

TEST_F(BlobFileTest, DamagedFreeChainIsRefused) {
    TBlobFile& file = NewFile();
    FakeCursor cursor(file);
    TBlobBuffer blob(&cursor);
    blob.BlobId = 1;
    blob.SetSize(2 * 494);
    blob.Save();
    blob.Delete();  // free chain 2 -> 1
    SetNext(file, 2, 2);
    TBlock* block = nullptr;
    EXPECT_EQ(ErrorOf([&] { file.AllocBlock(&cursor, block); }), KAVORI_MEMOCORRUPT);
    SetNext(file, 2, 50);
    EXPECT_EQ(ErrorOf([&] { file.AllocBlock(&cursor, block); }), KAVORI_MEMOCORRUPT);
    // Mended, the chain gives its blocks to a live BLOB; a head pointing into that BLOB's chain
    // then leads to blocks that are not free.
    SetNext(file, 2, 1);
    const Bytes data = Pattern(2 * 494, 4);
    const int32_t live = SaveNew(file, cursor, data, 4);
    for (const int32_t head : {2, 1}) {
        file.SetFirstFreeBlock(head);
        EXPECT_EQ(ErrorOf([&] { file.AllocBlock(&cursor, block); }), KAVORI_MEMOCORRUPT) << head;
        EXPECT_EQ(file.GetFirstFreeBlock(), head);
    }
    EXPECT_EQ(LoadBlob(cursor, live, 4), data);
}

// A free chain damaged on disk, so that it loops or leads into a live BLOB, is refused when new
// BLOBs take blocks from it; no block of a live BLOB is handed out again, and a refused save
// leaves the free chain and the file as they were.
TEST_F(BlobFileTest, DamagedFreeChainNeverHandsOutALiveBlock) {
    // Live BLOB 1 in blocks 1-3; BLOB 2 in blocks 4-5 deleted: free chain 5 -> 4.
    const Bytes live = Pattern(3 * 494 - 10, 1);
    const size_t nextOfBlock4 = 512 + 3 * 512 + kBlockNextOfs;
    struct Case {
        const char* name;
        size_t offset;
        int32_t value;
    };
    const Case cases[] = {
        {"loop after two blocks", nextOfBlock4, 5},
        {"head in the middle of a live chain", kBlobHdrFirstFreeOfs, 2},
        {"head at the first block of a live chain", kBlobHdrFirstFreeOfs, 1},
        {"free chain running into a live chain", nextOfBlock4, 2},
    };
    for (const Case& c : cases) {
        for (const int32_t blocksPerBlob : {1, 3}) {
            SCOPED_TRACE(std::string(c.name) + ", new BLOBs of " + std::to_string(blocksPerBlob) + " blocks");
            TearDown();
            SetUp();
            {
                TBlobFile& file = NewFile();
                FakeCursor cursor(file);
                ASSERT_EQ(SaveNew(file, cursor, live, 1), 1);
                int32_t dropped = SaveNew(file, cursor, Pattern(2 * 494, 2), 2);
                ASSERT_EQ(dropped, 4);
                file.FreeBlobBlocks(&cursor, dropped, false, 2, 2);
                ASSERT_EQ(file.GetFirstFreeBlock(), 5);
                Flush(file);
                Files.clear();
            }
            PatchFile(c.offset, Int32Bytes(c.value));
            TBlobFile& file = NewFile(0, false);
            FakeCursor cursor(file);

            struct Saved {
                int32_t first;
                int32_t id;
                Bytes data;
            };
            std::vector<Saved> saved{{1, 1, live}};
            uint16_t refused = 0;
            for (int32_t id = 10; id < 16 && refused == 0; ++id) {
                const Bytes data = Pattern(static_cast<size_t>(blocksPerBlob) * 494, static_cast<uint8_t>(id));
                Flush(file);
                const Bytes before = FileBytes();
                int32_t first = 0;
                refused = ErrorOf([&] { first = SaveNew(file, cursor, data, id); });
                if (refused == 0) {
                    saved.push_back({first, id, data});
                } else {
                    Flush(file);
                    EXPECT_EQ(FileBytes(), before) << "a refused save changed the file";
                }
            }
            EXPECT_EQ(refused, KAVORI_MEMOCORRUPT);
            for (int pass = 0; pass < 2; ++pass) {
                const char* where = pass == 0 ? " in the cache" : " on disk";
                for (const Saved& s : saved) {
                    Bytes loaded;
                    EXPECT_EQ(ErrorOf([&] { loaded = LoadBlob(cursor, s.first, s.id); }), 0) << s.id << where;
                    EXPECT_EQ(loaded, s.data) << s.id << where;
                }
                Flush(file);
                file.ClearCache();
            }
        }
    }
}

TEST_F(BlobFileTest, HeaderChangedByAnotherWriterIsSeenOnce) {
    for (bool encrypted : {false, true}) {
        SCOPED_TRACE(encrypted);
        TearDown();
        SetUp();
        Table.Encrypted = encrypted;
        TBlobFile& mine = NewFile();
        mine.WriteHeader(true);
        mine.Close();
        mine.Open();
        TBlobFile& other = NewFile(0, false);
        EXPECT_FALSE(mine.HeaderChanged());
        FakeCursor cursor(other);
        SaveNew(other, cursor, Pattern(100, 1), 1);
        Flush(other);
        EXPECT_TRUE(mine.HeaderChanged());
        EXPECT_EQ(mine.GetBlockCount(), 1);
        EXPECT_FALSE(mine.HeaderChanged());
        // Taking over the other writer's header is no change of ours to write back.
        EXPECT_FALSE(mine.WriteHeader(false));
    }
}

// The change counter only has to differ after a write: past its largest value it wraps.
TEST_F(BlobFileTest, ChangeCounterWrapsAtItsLimit) {
    {
        TBlobFile& file = NewFile();
        file.WriteHeader(true);
        file.Close();
    }
    PatchFile(kBlobHdrChangeCounterOfs, {0xFF, 0xFF, 0xFF, 0x7F});
    TBlobFile& file = NewFile(0, false);
    file.MarkHeaderChanged();
    EXPECT_EQ(file.GetChangeCounter(), INT32_MIN);
    EXPECT_TRUE(file.WriteHeader(false));
    EXPECT_EQ(file.GetChangeCounter(), INT32_MIN + 1);
}

// Another writer's header that does not fit the file (damage, or another table made under the
// same name) is refused whole, by the change check as by a plain re-read: the header in memory
// stays as it was and the BLOBs are still read through it.
TEST_F(BlobFileTest, DamagedHeaderOfAnotherWriterIsRefusedWhole) {
    int32_t first = 0;
    {
        TBlobFile& file = NewFile();
        FakeCursor cursor(file);
        first = SaveNew(file, cursor, Pattern(3 * 494, 1), 1);
        Flush(file);
        Files.clear();
    }
    const Bytes whole = FileBytes();
    ASSERT_EQ(whole.size(), 512u + 3 * 512);
    const Bytes good(whole.begin(), whole.begin() + 512);
    const auto int32 = Int32Bytes;
    struct Case {
        const char* what;
        size_t offset;
        Bytes bytes;
    };
    const Case cases[] = {
        {"version 4", kBlobHdrVersionOfs, {4}},
        {"version 6", kBlobHdrVersionOfs, {6}},
        {"next block 0", kBlobHdrNextBlockOfs, int32(0)},
        {"next block negative", kBlobHdrNextBlockOfs, int32(-1)},
        {"next block lowest", kBlobHdrNextBlockOfs, int32(INT32_MIN)},
        {"next block past the limit", kBlobHdrNextBlockOfs, int32(2000000002)},
        {"next block highest", kBlobHdrNextBlockOfs, int32(INT32_MAX)},
        {"first free negative", kBlobHdrFirstFreeOfs, int32(-1)},
        {"first free past the blocks", kBlobHdrFirstFreeOfs, int32(4)},
        {"first free highest", kBlobHdrFirstFreeOfs, int32(INT32_MAX)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PatchFile(0, good);
        TBlobFile& reader = NewFile(0, false);
        FakeCursor cursor(reader);
        reader.SetFirstFreeBlock(2);  // a change of our own, still to be written
        const auto before = reader.GetHeaderImage();

        PatchFile(c.offset, c.bytes);
        PatchFile(kBlobHdrChangeCounterOfs, int32(reader.GetChangeCounter() + 7));
        EXPECT_EQ(ErrorOf([&] { reader.HeaderChanged(); }), KAVORI_HEADERCORRUPT);
        EXPECT_EQ(reader.GetHeaderImage(), before);
        EXPECT_EQ(ErrorOf([&] { reader.ReadHeader(); }), KAVORI_HEADERCORRUPT);
        EXPECT_EQ(reader.GetHeaderImage(), before);
        // Still refused when asked again: nothing of it was taken the first time.
        EXPECT_EQ(ErrorOf([&] { reader.HeaderChanged(); }), KAVORI_HEADERCORRUPT);
        EXPECT_EQ(LoadBlob(cursor, first, 1), Pattern(3 * 494, 1));
        Files.clear();
    }
}

// The blocks of another writer reach the file before its header does, so a file longer than the
// header says is sound. A header may also count a block that has not reached the file yet (pinned
// when its writer flushed): that is taken too. A file cut inside its header is damage.
TEST_F(BlobFileTest, HeaderOfAnotherWriterIsMeasuredAgainstTheFile) {
    TBlobFile& writer = NewFile();
    FakeCursor writerCursor(writer);
    SaveNew(writer, writerCursor, Pattern(2 * 494, 1), 1);
    Flush(writer);
    writer.Close();  // a file being created is this handle's alone
    writer.Open();
    TBlobFile& reader = NewFile(0, false);

    SaveNew(writer, writerCursor, Pattern(494, 2), 2);
    writer.WriteBlocks();  // the header still counts two blocks
    const int32_t counter = writer.GetChangeCounter() + 100;
    PatchFile(kBlobHdrChangeCounterOfs, Int32Bytes(counter));
    ASSERT_TRUE(reader.HeaderChanged());
    EXPECT_EQ(reader.GetBlockCount(), 2);
    EXPECT_FALSE(reader.HeaderChanged());

    writer.WriteHeader(false);  // now three
    ASSERT_TRUE(reader.HeaderChanged());
    EXPECT_EQ(reader.GetBlockCount(), 3);

    std::filesystem::resize_file(Path, 512 + 2 * 512);
    PatchFile(kBlobHdrChangeCounterOfs, Int32Bytes(counter + 1));
    ASSERT_TRUE(reader.HeaderChanged());
    EXPECT_EQ(reader.GetBlockCount(), 3);

    std::filesystem::resize_file(Path, 100);
    EXPECT_EQ(ErrorOf([&] { reader.HeaderChanged(); }), KAVORI_HEADERCORRUPT);
    EXPECT_EQ(reader.GetBlockCount(), 3);
}

// A block appended to the file reaches it even when nothing was put in it, so the header that
// counts it never claims more blocks than the file holds.
TEST_F(BlobFileTest, AppendedBlockReachesTheFileUnused) {
    TBlobFile& writer = NewFile();
    writer.WriteHeader(true);
    writer.Close();
    writer.Open();
    TBlobFile& reader = NewFile(0, false);
    FakeCursor cursor(writer);
    TBlock* block = nullptr;
    ASSERT_TRUE(writer.AllocBlock(&cursor, block));
    EXPECT_EQ(block->BlockNo, 1);
    writer.ReleaseBlock(block);
    Flush(writer);
    EXPECT_EQ(FileBytes().size(), 512u + 512);
    ASSERT_TRUE(reader.HeaderChanged());
    EXPECT_EQ(reader.GetBlockCount(), 1);
    // A block taken again from the free chain is cleared and not written for that alone.
    writer.ClearCache();
    ASSERT_TRUE(writer.GetBlock(nullptr, 1, 0, false, block));
    writer.FreeBlock(block);
    writer.ReleaseBlock(block);
    Flush(writer);
    ASSERT_TRUE(writer.AllocBlock(&cursor, block));
    EXPECT_EQ(block->BlockNo, 1);
    EXPECT_FALSE(block->Modified);
    writer.ReleaseBlock(block);
}

// A plain re-read (to drop our own changes) takes a sound stored header as it stands, with
// nothing left to write.
TEST_F(BlobFileTest, ReadHeaderTakesTheStoredHeaderAgain) {
    TBlobFile& file = NewFile();
    FakeCursor cursor(file);
    SaveNew(file, cursor, Pattern(494, 1), 1);
    Flush(file);
    SaveNew(file, cursor, Pattern(494, 2), 2);  // not written
    EXPECT_EQ(file.GetBlockCount(), 2);
    file.ClearCache();
    file.ReadHeader();
    EXPECT_EQ(file.GetBlockCount(), 1);
    EXPECT_FALSE(file.WriteHeader(false));
    EXPECT_NO_THROW(file.CheckHeader());
}

TEST_F(BlobFileTest, EmptyCutsTheFileToItsHeader) {
    TBlobFile& file = NewFile();
    FakeCursor cursor(file);
    SaveNew(file, cursor, Pattern(3000, 1), 1);
    Flush(file);
    file.Empty();
    EXPECT_EQ(FileBytes().size(), 512u);
    EXPECT_EQ(file.GetBlockCount(), 0);
    EXPECT_EQ(file.CachedBlockCount(), 0u);
    EXPECT_EQ(SaveNew(file, cursor, Pattern(10, 1), 2), 1);
}

TEST_F(BlobFileTest, ReaderSlotsCoexistAndKeepTheWriterOut) {
    TBlobFile& writer = NewFile();
    writer.WriteHeader(true);
    writer.Close();
    writer.Open();
    TBlobFile& reader1 = NewFile(0, false);
    TBlobFile& reader2 = NewFile(0, false);
    std::vector<uint32_t> randoms = {65536 + 7, 0, 7, 9};  // slot 7; then 1 (0 becomes 1)
    size_t next = 0;
    auto source = [&] { return randoms[next++ % randoms.size()]; };
    reader1.RandomSource = source;
    reader2.RandomSource = source;
    int waits = 0;
    writer.LockWait = [&] { ++waits; };
    writer.LockAttempts = 5;

    int32_t slot1 = 0;
    int32_t slot2 = 0;
    ASSERT_TRUE(reader1.ReadLock(slot1));
    ASSERT_TRUE(reader2.ReadLock(slot2));
    EXPECT_EQ(slot1, 7);
    EXPECT_EQ(slot2, 1);
    EXPECT_FALSE(writer.WriteLock());
    EXPECT_EQ(waits, 4);
    EXPECT_TRUE(reader1.ReadUnlock(slot1));
    EXPECT_FALSE(writer.WriteLock());
    EXPECT_TRUE(reader2.ReadUnlock(slot2));
    EXPECT_TRUE(writer.WriteLock());
    // A writer keeps every reader out.
    reader1.LockAttempts = 3;
    int32_t slot = 0;
    EXPECT_FALSE(reader1.ReadLock(slot));
    EXPECT_TRUE(writer.WriteUnlock());
    EXPECT_FALSE(writer.WriteUnlock());
}

TEST_F(BlobFileTest, BlockDataRequestsBeyondTheDataSize) {
    TBlobFile& file = NewFile();
    TBlock block(&file);
    Bytes buffer(600);
    EXPECT_EQ(ErrorOf([&] { block.WriteData(0, 495, buffer.data()); }), KAVORI_INVALIDBLOBLEN);
    EXPECT_EQ(ErrorOf([&] { block.ReadData(10, 490, buffer.data()); }), KAVORI_INVALIDBLOBLEN);
    EXPECT_EQ(block.WriteData(0, 100, buffer.data()), 100);
    EXPECT_TRUE(block.Modified);
    EXPECT_EQ(block.ReadData(0, 494, buffer.data()), 100);  // cut to the used bytes
}

TEST_F(BlobFileTest, RemoteBlobTravelsAsSizeAndBytes) {
    TBlobFile& file = NewFile();
    FakeCursor cursor(file);
    TBlobBuffer blob(&cursor);
    blob.RemoteHandle = 0x01020304;
    blob.LoadFromReply(Bytes{3, 0, 0, 0, 'a', 'b', 'c'});
    EXPECT_EQ(Bytes(blob.GetData(), blob.GetData() + blob.GetSize()), (Bytes{'a', 'b', 'c'}));
    EXPECT_FALSE(blob.Modified);
    Bytes request{9};
    blob.AppendSaveRequest(request);
    EXPECT_EQ(request, (Bytes{9, 4, 3, 2, 1, 3, 0, 0, 0, 'a', 'b', 'c'}));
    request.clear();
    blob.AppendDeleteRequest(request);
    EXPECT_EQ(request, (Bytes{4, 3, 2, 1, 3, 0, 0, 0}));
    // A reply shorter than the size it announces.
    EXPECT_EQ(ErrorOf([&] { blob.LoadFromReply(Bytes{5, 0, 0, 0, 'a'}); }), KAVORI_ENDOFBLOB);
    EXPECT_EQ(ErrorOf([&] { blob.LoadFromReply(Bytes{0xFF, 0xFF, 0xFF, 0xFF}); }), KAVORI_ENDOFBLOB);

    Bytes header(512, 0);
    header[8] = 5;
    header[13] = 7;
    file.ReadRemoteHeader(header);
    EXPECT_EQ(file.GetBlockCount(), 6);
    EXPECT_EQ(ErrorOf([&] { file.ReadRemoteHeader(Bytes(100)); }), KAVORI_HEADERCORRUPT);
}

TEST_F(BlobFileTest, BlockPoolKeepsAtMost32) {
    TBlobFile& file = NewFile();
    TBlockStack stack(&file);
    std::vector<TBlock*> blocks;
    for (int i = 0; i < 40; ++i) blocks.push_back(stack.Pop());
    TBlock* used = blocks[0];
    used->Pin();
    used->WriteData(0, 1, "x");
    for (size_t i = 1; i < blocks.size(); ++i) stack.Push(blocks[i]);
    EXPECT_EQ(stack.Count(), 32u);
    EXPECT_EQ(blocks[1], nullptr);
    delete stack.Pop();
    stack.Push(blocks[0]);
    EXPECT_EQ(blocks[0], nullptr);
    TBlock* again = stack.Pop();
    EXPECT_EQ(again, used);
    EXPECT_EQ(again->PinCount, 0);
    EXPECT_FALSE(again->Modified);
    EXPECT_EQ(again->UsedBytes, 0);
    delete again;
}

// Every byte of a small file with three chains and a free chain, flipped in several ways: opening
// it, loading, rewriting and deleting its BLOBs and adding a new one either work or raise an
// engine error, and nothing reads, writes or allocates out of bounds.
TEST_F(BlobFileTest, DamagedBytesGiveEngineErrorsNeverACrash) {
    constexpr int32_t kBlockSize = 64;  // 46 data bytes: short chains, a small file
    struct Stored {
        int32_t first;
        int32_t id;
        size_t size;
    };
    std::vector<Stored> stored;
    {
        TBlobFile& file = NewFile(kBlockSize);
        FakeCursor cursor(file);
        stored.push_back({SaveNew(file, cursor, Pattern(100, 1), 1), 1, 100});
        const int32_t dropped = SaveNew(file, cursor, Pattern(90, 2), 2);
        stored.push_back({SaveNew(file, cursor, Pattern(46, 3), 3), 3, 46});
        int32_t ref = dropped;
        file.FreeBlobBlocks(&cursor, ref, false, 1, 2);  // a free chain of two blocks
        stored.push_back({SaveNew(file, cursor, Pattern(140, 4), 4), 4, 140});
        Flush(file);
        Files.clear();
    }
    const Bytes original = FileBytes();
    ASSERT_GT(original.size(), 512u);

    int failures = 0;
    int engineErrors = 0;
    for (size_t offset = 0; offset < original.size(); ++offset) {
        // The reserved bytes of the header are never read.
        if (offset >= 18 && offset < 512) continue;
        for (const uint8_t mask : {uint8_t{0x01}, uint8_t{0x80}, uint8_t{0xFF}}) {
            Bytes damaged = original;
            damaged[offset] ^= mask;
            // Blocks a previous round appended go as well.
            std::filesystem::resize_file(Path, damaged.size());
            PatchFile(0, damaged);
            auto step = [&](const std::function<void()>& action) {
                try {
                    action();
                } catch (const EKAVORIEngineError&) {
                    ++engineErrors;
                } catch (const std::exception& e) {
                    ADD_FAILURE() << "offset " << offset << " mask " << int{mask} << ": " << e.what();
                    ++failures;
                }
            };
            auto file = std::make_unique<TBlobFile>(&Table);
            file->FileName = Path;
            file->SetBlockSize(kBlockSize);
            file->LockWait = [] {};
            bool opened = false;
            step([&] {
                file->Open();
                file->CheckHeader();
                opened = true;
            });
            if (opened) {
                FakeCursor cursor(*file);
                for (const Stored& s : stored) {
                    step([&] {
                        TBlobBuffer blob(&cursor);
                        blob.BlobId = s.id;
                        blob.FirstBlock = s.first;
                        blob.Load();
                        EXPECT_LE(static_cast<size_t>(blob.GetSize()), s.size + 2 * 46);
                    });
                }
                step([&] {
                    TBlobBuffer blob(&cursor);
                    blob.BlobId = stored[0].id;
                    blob.FirstBlock = stored[0].first;
                    blob.SetSize(200);
                    blob.Save();
                });
                step([&] {
                    TBlobBuffer blob(&cursor);
                    blob.BlobId = stored[1].id;
                    blob.FirstBlock = stored[1].first;
                    blob.Delete();
                });
                step([&] { SaveNew(*file, cursor, Pattern(150, 9), 9); });
                step([&] { Flush(*file); });
            }
            file.reset();
            if (failures > 10) FAIL() << "too many failures";
        }
    }
    EXPECT_EQ(failures, 0);
    EXPECT_GT(engineErrors, 0);
}

// A long run of consecutive modified blocks is written in pieces of at most 4 MB: one write of
// the whole run would need a byte count beyond 32 bits for runs above 2 GB.
TEST_F(BlobFileTest, LongRunsAreWrittenInBoundedPieces) {
    struct CountingFile : TBlobFile {
        using TBlobFile::TBlobFile;
        void Write(const void* buffer, int32_t count) override {
            Writes.push_back(count);
            TBlobFile::Write(buffer, count);
        }
        std::vector<int32_t> Writes;
    };
    Table.TransactionLock = true;  // the cache grows instead of writing
    CountingFile file(&Table);
    file.FileName = Path;
    file.SetBlockSize(32768);
    file.CreateFile();
    FakeCursor cursor(file);
    const Bytes data = Pattern(5 << 20, 3);
    const int32_t first = SaveNew(file, cursor, data, 1);
    file.Writes.clear();
    EXPECT_TRUE(file.WriteBlocks());
    ASSERT_GT(file.Writes.size(), 1u);
    for (const int32_t count : file.Writes) EXPECT_LE(count, 4 << 20);
    EXPECT_TRUE(Table.Written);
    file.WriteHeader(false);
    file.ClearCache();
    EXPECT_EQ(LoadBlob(cursor, first, 1), data);
}

// After another writer emptied the file, appending reuses block numbers this handle may still
// have cached when its table has not dropped them yet: the stale block gives way to the new one instead of standing beside it.
TEST_F(BlobFileTest, AppendReplacesAStaleBlockOfTheSameNumber) {
    TBlobFile& mine = NewFile();
    FakeCursor cursor(mine);
    const int32_t first = SaveNew(mine, cursor, Pattern(3 * 494, 1), 1);
    Flush(mine);
    std::filesystem::resize_file(Path, 512);
    PatchFile(kBlobHdrNextBlockOfs, {1, 0, 0, 0});
    PatchFile(kBlobHdrChangeCounterOfs, {0x40, 0, 0, 0});
    ASSERT_TRUE(mine.HeaderChanged());
    EXPECT_EQ(mine.GetBlockCount(), 0);
    const int32_t again = SaveNew(mine, cursor, Pattern(2 * 494, 2), 2);
    EXPECT_EQ(again, first);
    // Evicting finds every cached block in its place, with no stale twin beside it.
    Table.Session.BlobCacheCount = 1;
    Flush(mine);
    mine.TrimCache();
    EXPECT_EQ(mine.CachedBlockCount(), 1u);
    Flush(mine);
    mine.ClearCache();
    EXPECT_EQ(LoadBlob(cursor, again, 2), Pattern(2 * 494, 2));
    EXPECT_EQ(FileBytes().size(), 512u + 2 * 512);
}

}  // namespace
}  // namespace kavori
