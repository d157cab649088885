// Data file: blocks of records read in physical order past the cache, and the records a scan
// keeps in the cache.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "data_file_support.h"
#include "engine/storage/data_file.h"
#include "engine/storage/engine_error.h"

using namespace kavori;
using namespace kavori::testing;

namespace {

constexpr int32_t kUnitSize = 26;  // the record size of the unit fields

class DataScanTest : public ::testing::Test {
protected:
    std::string Name() { return Dir.Path + "units.DAT"; }

    // A table of `count` records written to disk and reopened, so the cache starts empty.
    std::unique_ptr<TDataFile> TableWith(int count, bool encrypted = false) {
        return WrittenUnitTable(Table, Name(), count, encrypted);
    }

    // The image of record n as a read through the cache gives it.
    static std::vector<uint8_t> CachedImage(TDataFile& file, int32_t n) {
        TRecord* r = nullptr;
        EXPECT_TRUE(file.GetRecord(nullptr, n, false, false, true, r));
        std::vector<uint8_t> image(r->GetBuffer(), r->GetBuffer() + file.GetRecordSize());
        file.ReleaseRecord(r);
        return image;
    }

    static void SetQty(TDataFile& file, int32_t n, int32_t qty) {
        TRecord* r = nullptr;
        ASSERT_TRUE(file.GetRecord(nullptr, n, false, false, true, r));
        std::memcpy(r->GetBuffer() + 22, &qty, 4);
        r->MarkModified();
        file.ReleaseRecord(r);
    }

    ScratchDir Dir;
    FakeTable Table;
};

// Plain and encrypted tables, with a deleted slot on disk, a change only in the cache and a
// record appended only in the cache (the table writes alone): every image of the blocks is the
// one the cache gives, and the scan leaves the cache as it was.
TEST_F(DataScanTest, BlocksHoldTheImagesReadsThroughTheCacheGive) {
    for (const bool encrypted : {false, true}) {
        SCOPED_TRACE(encrypted ? "encrypted" : "plain");
        auto file = TableWith(700, encrypted);
        TRecord* gone = nullptr;
        ASSERT_TRUE(file->GetRecord(nullptr, 350, false, false, true, gone));
        file->FreeRecord(gone);
        file->ReleaseRecord(gone);
        file->WriteRecords();
        file->WriteHeader(false);
        file->ClearCache();
        Table.TransactionLock = true;
        Table.Written = true;
        Table.InsertionOrder = true;
        SetQty(*file, 2, -2);
        const int32_t appended = AppendUnit(*file, "new", 701);
        ASSERT_EQ(appended, 701);
        const size_t cached = file->CachedRecordCount();

        FakeCursor cursor;
        std::vector<std::vector<uint8_t>> scanned;
        std::vector<uint8_t> block;
        // Blocks of uneven lengths, the last one reaching the appended record.
        // (A block from a cached record holds only the run of cached records.)
        for (int32_t first = 1, length = 1; first <= appended; length = length * 3 + 1) {
            const int32_t count = std::min(length, appended - first + 1);
            ASSERT_TRUE(file->ReadScanBlock(&cursor, first, count, block));
            const auto produced = static_cast<int32_t>(block.size() / kUnitSize);
            ASSERT_EQ(block.size() % kUnitSize, 0u);
            ASSERT_GE(produced, 1);
            ASSERT_LE(produced, count);
            if (first != 2 && first != appended) {
                EXPECT_EQ(produced, count);
            }
            for (int32_t i = 0; i < produced; ++i)
                scanned.emplace_back(block.begin() + i * kUnitSize, block.begin() + (i + 1) * kUnitSize);
            first += produced;
        }
        EXPECT_EQ(file->CachedRecordCount(), cached);
        EXPECT_GE(cursor.ReadChecks, 1);
        ASSERT_EQ(scanned.size(), static_cast<size_t>(appended));
        for (int32_t n = 1; n <= appended; ++n) {
            SCOPED_TRACE(n);
            EXPECT_EQ(scanned[static_cast<size_t>(n - 1)], CachedImage(*file, n));
        }
        EXPECT_EQ(I32(scanned[1].data() + 22), -2);
        EXPECT_NE(scanned[349][0], 0);  // the deleted slot, as it is
        EXPECT_EQ(I32(scanned[99].data() + 1), 100);  // an active record carries its number
        Table.TransactionLock = false;
        Table.Written = false;
        Table.InsertionOrder = false;
    }
}

TEST_F(DataScanTest, BadRangesShortFilesAndChangesByOthers) {
    auto file = TableWith(5);
    std::vector<uint8_t> block;
    for (const auto& range : {std::pair{0, 1}, std::pair{-1, 2}, std::pair{5, 2}, std::pair{6, 1}, std::pair{1, 0}}) {
        const int first = range.first, count = range.second;
        SCOPED_TRACE(::testing::Message() << first << " + " << count);
        EXPECT_EQ(ErrorCodeOf([&] { file->ReadScanBlock(nullptr, first, count, block); }), KAVORI_FILECORRUPT);
    }
    // Another user changed the table: nothing is read, the caller starts again.
    FakeCursor cursor;
    cursor.Changed = true;
    block.assign(3, 7);
    EXPECT_FALSE(file->ReadScanBlock(&cursor, 1, 5, block));
    EXPECT_EQ(block, std::vector<uint8_t>(3, 7));
    // Records in the cache are read from it without the check, up to the first one it lacks.
    EXPECT_EQ(I32(CachedImage(*file, 2).data() + 22), 2);
    const int checks = cursor.ReadChecks;
    ASSERT_TRUE(file->ReadScanBlock(&cursor, 2, 4, block));
    EXPECT_EQ(block, CachedImage(*file, 2));
    EXPECT_EQ(cursor.ReadChecks, checks);
    EXPECT_FALSE(file->ReadScanBlock(&cursor, 1, 5, block));
    file->ClearCache();

    std::filesystem::resize_file(Name(), file->GetDataStart() + 2 * kUnitSize);
    EXPECT_EQ(ErrorCodeOf([&] { file->ReadScanBlock(nullptr, 1, 5, block); }), KAVORI_READERR);
    Table.TransactionLock = true;
    Table.Written = true;
    // Allowed now, but records 3 to 5 are not there to be had.
    EXPECT_EQ(ErrorCodeOf([&] { file->ReadScanBlock(nullptr, 1, 5, block); }), KAVORI_FILECORRUPT);
    ASSERT_TRUE(file->ReadScanBlock(nullptr, 1, 2, block));
    EXPECT_EQ(I32(block.data() + kUnitSize + 22), 2);
}

TEST_F(DataScanTest, KeptRecordsTakeOnlyRoomThatCostsNoWrite) {
    Table.Session.RecordCacheCount = 3;
    auto file = TableWith(10);
    std::vector<uint8_t> block;
    ASSERT_TRUE(file->ReadScanBlock(nullptr, 1, 10, block));
    const auto image = [&](int32_t n) { return block.data() + (n - 1) * kUnitSize; };
    for (int32_t n : {1, 2, 3, 4}) file->KeepScannedRecord(n, image(n));
    // The cache stays within its limit: the oldest kept record made room for the fourth.
    ASSERT_EQ(file->CachedRecordCount(), 3u);
    EXPECT_EQ(file->CachedRecords().front()->RecordNo, 2);
    for (int32_t n : {2, 3, 4}) EXPECT_EQ(CachedImage(*file, n), std::vector<uint8_t>(image(n), image(n) + kUnitSize));

    // Records changed under the transaction lock stay, and nothing is written to make room.
    Table.TransactionLock = true;
    for (int32_t n : {2, 3, 4}) SetQty(*file, n, -n);
    const auto length = std::filesystem::file_size(Name());
    const std::vector<uint8_t> before = ReadWholeFile(Name());
    file->KeepScannedRecord(5, image(5));
    EXPECT_EQ(file->CachedRecordCount(), 3u);
    EXPECT_EQ(file->CachedRecords().back()->RecordNo, 4);
    EXPECT_EQ(std::filesystem::file_size(Name()), length);
    EXPECT_EQ(ReadWholeFile(Name()), before);
    // A record the cache holds keeps its own image.
    file->KeepScannedRecord(3, image(3));
    EXPECT_EQ(I32(CachedImage(*file, 3).data() + 22), -3);
}

// Blocks read after a scan found no change in the cache still see each change made since: a
// record changed in place (before and after it is written), a slot freed, and a record changed
// after its pin was given back.
TEST_F(DataScanTest, ChangesMadeAfterAScanReachTheNextOne) {
    auto file = TableWith(40);
    Table.TransactionLock = true;
    Table.Written = true;
    FakeCursor cursor;
    std::vector<uint8_t> block;
    const auto scanned = [&](int32_t n) {
        EXPECT_TRUE(file->ReadScanBlock(&cursor, 1, 40, block));
        EXPECT_EQ(block.size(), 40u * kUnitSize);
        return std::vector<uint8_t>(block.begin() + (n - 1) * kUnitSize, block.begin() + n * kUnitSize);
    };
    for (int32_t n = 2; n <= 40; ++n) CachedImage(*file, n);  // record 1 only on disk
    ASSERT_TRUE(file->ReadScanBlock(&cursor, 1, 40, block));

    SetQty(*file, 7, -7);
    EXPECT_EQ(I32(scanned(7).data() + 22), -7);
    file->WriteRecords();
    EXPECT_EQ(I32(scanned(7).data() + 22), -7);

    TRecord* gone = nullptr;
    ASSERT_TRUE(file->GetRecord(nullptr, 12, false, false, true, gone));
    file->FreeRecord(gone);
    file->ReleaseRecord(gone);
    EXPECT_NE(scanned(12)[0], 0);
    EXPECT_EQ(scanned(12), CachedImage(*file, 12));
    file->WriteRecords();

    // A cached record changed after its pin was given back.
    ASSERT_EQ(I32(scanned(30).data() + 22), 30);
    TRecord* loose = nullptr;
    ASSERT_TRUE(file->GetRecord(nullptr, 30, false, false, true, loose));
    file->ReleaseRecord(loose);
    const int32_t qty = -30;
    std::memcpy(loose->GetBuffer() + 22, &qty, 4);
    loose->MarkModified();
    EXPECT_EQ(I32(scanned(30).data() + 22), -30);
}

}  // namespace
