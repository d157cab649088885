// Data file: record cache (look-ups, read-ahead, eviction, write-back, pins, trimming), record
// limits, record buffers and their pool, and the lock bytes within one process.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "data_file_support.h"
#include "engine/storage/data_file.h"
#include "engine/storage/engine_error.h"

using namespace kavori;
using namespace kavori::testing;

namespace {

class DataCacheTest : public ::testing::Test {
protected:
    std::string Name(const std::string& base = "units") { return Dir.Path + base + ".DAT"; }

    // A table of `count` records written to disk and reopened, so the cache starts empty.
    std::unique_ptr<TDataFile> TableWith(int count) { return WrittenUnitTable(Table, Name(), count); }

    static int32_t Qty(const TRecord* r) { return I32(r->GetBuffer() + 22); }

    int32_t QtyOf(TDataFile& file, int32_t n) {
        TRecord* r = nullptr;
        EXPECT_TRUE(file.GetRecord(nullptr, n, false, false, true, r));
        const int32_t q = Qty(r);
        file.ReleaseRecord(r);
        return q;
    }

    // The cache list is sorted and holds exactly the records of the recency list.
    static void ExpectConsistent(const TDataFile& file) {
        const auto& list = file.CachedRecords();
        for (size_t i = 1; i < list.size(); ++i) EXPECT_LT(list[i - 1]->RecordNo, list[i]->RecordNo);
        size_t linked = 0;
        for (TRecord* r = file.NewestRecord(); r; r = r->Older) {
            ++linked;
            ASSERT_LE(linked, list.size());
        }
        EXPECT_EQ(linked, list.size());
    }

    ScratchDir Dir;
    FakeTable Table;
};

TEST_F(DataCacheTest, RecordZeroAndRecordsBeyondTheEndAreCorrupt) {
    auto file = TableWith(3);
    TRecord* r = nullptr;
    EXPECT_EQ(ErrorCodeOf([&] { file->GetRecord(nullptr, 0, false, false, true, r); }), KAVORI_FILECORRUPT);
    EXPECT_EQ(ErrorCodeOf([&] { file->GetRecord(nullptr, 5, false, false, true, r); }), KAVORI_FILECORRUPT);
    EXPECT_EQ(ErrorCodeOf([&] { file->GetRecord(nullptr, -1, false, false, true, r); }), KAVORI_FILECORRUPT);
    EXPECT_EQ(r, nullptr);
}

// Record numbers reach the data file from index leaves and links on disk: the number just past
// the last record is damage like any other, and reading it must not add a record.
TEST_F(DataCacheTest, ReadingJustPastTheLastRecordNeverAppends) {
    struct Case {
        const char* name;
        bool readAhead;
        bool byIndex;
        bool forward;
    };
    for (const Case c : {Case{"single record", false, false, true}, Case{"read-ahead in file order", true, false, true},
                         Case{"leaf link forward", true, true, true}, Case{"leaf link backward", true, true, false}}) {
        SCOPED_TRACE(c.name);
        auto file = TableWith(3);
        const auto length = std::filesystem::file_size(Name());
        FakeCursor cursor;
        cursor.Consecutive = 4;
        TRecord* r = nullptr;
        EXPECT_EQ(ErrorCodeOf([&] { file->GetRecord(&cursor, 4, c.readAhead, c.byIndex, c.forward, r); }),
                  KAVORI_FILECORRUPT);
        EXPECT_EQ(r, nullptr);
        EXPECT_EQ(file->GetPhysicalRecordCount(), 3);
        EXPECT_FALSE(file->HeaderModified());
        EXPECT_EQ(file->CachedRecordCount(), 0u);
        file->WriteRecords();
        file->WriteHeader(false);
        EXPECT_EQ(std::filesystem::file_size(Name()), length);
        // The slot is still there for a real append.
        EXPECT_EQ(AppendUnit(*file, "next", 4), 4);
    }
}

TEST_F(DataCacheTest, ReadAheadFillsTheCacheInOneRead) {
    auto file = TableWith(400);
    FakeCursor cursor;
    TRecord* r = nullptr;
    ASSERT_TRUE(file->GetRecord(&cursor, 10, true, false, true, r));
    EXPECT_EQ(Qty(r), 10);
    EXPECT_EQ(file->NewestRecord(), r);  // the record asked for is the most recent
    file->ReleaseRecord(r);
    EXPECT_EQ(cursor.ReadChecks, 1);
    EXPECT_EQ(file->CachedRecordCount(), static_cast<size_t>(8192 / 26));
    // Every record of the window is cached now: no further read check.
    for (int n = 10; n < 10 + 8192 / 26; ++n) EXPECT_EQ(QtyOf(*file, n), n);
    EXPECT_EQ(cursor.ReadChecks, 1);
    ExpectConsistent(*file);
}

TEST_F(DataCacheTest, ReadAheadStopsAtTheLastRecord) {
    auto file = TableWith(20);
    TRecord* r = nullptr;
    ASSERT_TRUE(file->GetRecord(nullptr, 15, true, false, true, r));
    file->ReleaseRecord(r);
    EXPECT_EQ(file->CachedRecordCount(), 6u);
}

TEST_F(DataCacheTest, IndexReadAheadFollowsTheCursorBothWays) {
    auto file = TableWith(50);
    FakeCursor cursor;
    cursor.Consecutive = 5;
    TRecord* r = nullptr;
    ASSERT_TRUE(file->GetRecord(&cursor, 30, true, true, false, r));  // backwards: 26..30
    EXPECT_EQ(Qty(r), 30);
    file->ReleaseRecord(r);
    std::vector<int32_t> numbers;
    for (TRecord* c : file->CachedRecords()) numbers.push_back(c->RecordNo);
    EXPECT_EQ(numbers, (std::vector<int32_t>{26, 27, 28, 29, 30}));
    cursor.Consecutive = 1000;  // more than the read-ahead and the file allow
    ASSERT_TRUE(file->GetRecord(&cursor, 3, true, true, false, r));
    file->ReleaseRecord(r);
    EXPECT_EQ(file->CachedRecordCount(), 8u);  // 1..3 added
    ExpectConsistent(*file);
}

// Records lying backwards along the index (rows added in the reverse of the index's order) are
// read ahead downwards whichever way the cursor walks.
TEST_F(DataCacheTest, IndexReadAheadTakesRecordsLyingBackwards) {
    struct Case {
        const char* name;
        int32_t recordNo;
        bool forward;
        int32_t consecutive;
        std::vector<int32_t> cached;
    };
    for (const Case& c : {Case{"walking forward", 30, true, -5, {26, 27, 28, 29, 30}},
                          Case{"walking backward", 30, false, -4, {27, 28, 29, 30}},
                          Case{"down to the first record", 3, true, -1000, {1, 2, 3}},
                          Case{"no run either way", 30, true, 1, {30}},
                          Case{"a run up the file", 30, true, 3, {30, 31, 32}}}) {
        SCOPED_TRACE(c.name);
        auto file = TableWith(50);
        FakeCursor cursor;
        cursor.Consecutive = c.consecutive;
        TRecord* r = nullptr;
        ASSERT_TRUE(file->GetRecord(&cursor, c.recordNo, true, true, c.forward, r));
        EXPECT_EQ(Qty(r), c.recordNo);
        EXPECT_EQ(file->NewestRecord(), r);
        file->ReleaseRecord(r);
        std::vector<int32_t> numbers;
        for (TRecord* cached : file->CachedRecords()) numbers.push_back(cached->RecordNo);
        EXPECT_EQ(numbers, c.cached);
        for (int32_t n : c.cached) EXPECT_EQ(QtyOf(*file, n), n);
        EXPECT_EQ(cursor.ReadChecks, 1);
        ExpectConsistent(*file);
    }
}

TEST_F(DataCacheTest, ReadCheckReportsAChangeOnlyOnAMiss) {
    auto file = TableWith(5);
    FakeCursor cursor;
    TRecord* r = nullptr;
    ASSERT_TRUE(file->GetRecord(&cursor, 2, false, false, true, r));
    file->ReleaseRecord(r);
    cursor.Changed = true;
    EXPECT_TRUE(file->GetRecord(&cursor, 2, false, false, true, r));  // cached: no check
    file->ReleaseRecord(r);
    EXPECT_FALSE(file->GetRecord(&cursor, 3, false, false, true, r));
    EXPECT_EQ(r, nullptr);
    Table.Session.StrictChangeDetection = true;
    EXPECT_TRUE(file->GetRecord(&cursor, 3, false, false, true, r));
    file->ReleaseRecord(r);
    EXPECT_EQ(cursor.ReadChecks, 2);
}

TEST_F(DataCacheTest, CacheStaysWithinItsLimitAndWritesBackWhatItEvicts) {
    Table.Session.RecordCacheCount = 8;
    auto file = TableWith(100);
    EXPECT_EQ(file->CacheCapacity(), 8u);
    for (int n = 1; n <= 100; ++n) {
        TRecord* r = nullptr;
        ASSERT_TRUE(file->GetRecord(nullptr, n, false, false, true, r));
        const int32_t doubled = Qty(r) * 2;
        std::memcpy(r->GetBuffer() + 22, &doubled, 4);
        r->MarkModified();
        file->ReleaseRecord(r);
        EXPECT_LE(file->CachedRecordCount(), 8u);
    }
    ExpectConsistent(*file);
    file->WriteRecords();
    file->ClearCache();
    for (int n = 1; n <= 100; ++n) EXPECT_EQ(QtyOf(*file, n), 2 * n);
}

// A full cache taking appended records gives up its lowest record for each; records read
// below, between and above the cached ones afterwards land in order.
TEST_F(DataCacheTest, AppendsThroughAFullCacheKeepTheListInOrder) {
    Table.Session.RecordCacheCount = 100;
    auto file = TableWith(0);
    for (int i = 1; i <= 1000; ++i) {
        ASSERT_EQ(AppendUnit(*file, "u", i), i);
        ASSERT_LE(file->CachedRecordCount(), 100u);
    }
    EXPECT_EQ(file->OldestRecord()->RecordNo, 901);
    // Reads before the list is looked at: below every cached record, then between them.
    for (int32_t n : {1, 2, 500, 950, 3}) EXPECT_EQ(QtyOf(*file, n), n) << n;
    EXPECT_EQ(file->CachedRecordCount(), 100u);
    ExpectConsistent(*file);
    std::vector<int32_t> numbers;
    for (TRecord* c : file->CachedRecords()) numbers.push_back(c->RecordNo);
    ASSERT_EQ(numbers.size(), 100u);
    EXPECT_EQ(std::vector<int32_t>(numbers.begin(), numbers.begin() + 4), (std::vector<int32_t>{1, 2, 3, 500}));
    EXPECT_EQ(numbers.back(), 1000);
    file->WriteRecords();
    file->ClearCache();
    EXPECT_EQ(file->CachedRecordCount(), 0u);
    for (int n = 1; n <= 1000; ++n) ASSERT_EQ(QtyOf(*file, n), n) << n;
    ExpectConsistent(*file);
}

TEST_F(DataCacheTest, PinnedRecordsStayAndTheCacheGrows) {
    Table.Session.RecordCacheCount = 4;
    auto file = TableWith(100);
    std::vector<TRecord*> held;
    for (int n = 1; n <= 6; ++n) {
        TRecord* r = nullptr;
        ASSERT_TRUE(file->GetRecord(nullptr, n, false, false, true, r));
        held.push_back(r);
    }
    EXPECT_EQ(file->CachedRecordCount(), 6u);
    EXPECT_EQ(file->CacheCapacity(), 4u + 64u);
    for (int n = 1; n <= 6; ++n) EXPECT_EQ(Qty(held[n - 1]), n);
    for (TRecord* r : held) file->ReleaseRecord(r);
    file->TrimCache();
    EXPECT_EQ(file->CachedRecordCount(), 4u);
    EXPECT_EQ(file->CacheCapacity(), 4u);
    // The most recent records stayed.
    for (TRecord* r : file->CachedRecords()) EXPECT_GE(r->RecordNo, 3);
    ExpectConsistent(*file);
}

TEST_F(DataCacheTest, ModifiedRecordsAreNotEvictedUnderTheTransactionLock) {
    Table.Session.RecordCacheCount = 2;
    auto file = TableWith(10);
    Table.TransactionLock = true;
    for (int n = 1; n <= 3; ++n) {
        TRecord* r = nullptr;
        ASSERT_TRUE(file->GetRecord(nullptr, n, false, false, true, r));
        r->MarkModified();
        file->ReleaseRecord(r);
    }
    EXPECT_EQ(file->CachedRecordCount(), 3u);
    for (TRecord* r : file->CachedRecords()) EXPECT_EQ(r->Modified, 1);
    // Trimming does not ask about the lock: it writes and evicts.
    file->TrimCache();
    EXPECT_EQ(file->CachedRecordCount(), 2u);
}

TEST_F(DataCacheTest, WriteBackWritesRunsAndSkipsPinnedRecords) {
    auto file = TableWith(10);
    Table.Written = false;
    TRecord* pinned = nullptr;
    for (int n : {2, 3, 4, 7, 9}) {
        TRecord* r = nullptr;
        ASSERT_TRUE(file->GetRecord(nullptr, n, false, false, true, r));
        const int32_t q = 100 + n;
        std::memcpy(r->GetBuffer() + 22, &q, 4);
        r->MarkModified();
        if (n == 9)
            pinned = r;
        else
            file->ReleaseRecord(r);
    }
    EXPECT_TRUE(file->WriteRecords());
    EXPECT_FALSE(file->WriteRecords());
    EXPECT_EQ(pinned->Modified, 1);
    const std::vector<uint8_t> bytes = ReadWholeFile(Name());
    auto stored = [&](int n) { return I32(bytes.data() + file->GetDataStart() + (n - 1) * 26 + 22); };
    EXPECT_EQ(stored(2), 102);
    EXPECT_EQ(stored(4), 104);
    EXPECT_EQ(stored(7), 107);
    EXPECT_EQ(stored(9), 9);
    EXPECT_EQ(stored(5), 5);
    EXPECT_TRUE(Table.Written);
    file->ReleaseRecord(pinned);
    EXPECT_TRUE(file->WriteRecords());
}

TEST_F(DataCacheTest, AppendedSlotsReachTheFile) {
    auto file = TableWith(0);
    TRecord* r = nullptr;
    ASSERT_TRUE(file->AllocRecord(nullptr, r));
    EXPECT_EQ(r->GetRecordNo(), 1);
    EXPECT_EQ(file->GetNextRecordNo(), 2);
    EXPECT_TRUE(file->HeaderModified());
    file->ReleaseRecord(r);  // left as it is
    file->WriteRecords();
    file->WriteHeader(false);
    EXPECT_NO_THROW(file->CheckHeader());
}

TEST_F(DataCacheTest, AppendReplacesAStaleRecordOfTheSameNumber) {
    auto file = TableWith(4);
    EXPECT_EQ(QtyOf(*file, 3), 3);
    TRecord* held = nullptr;
    ASSERT_TRUE(file->GetRecord(nullptr, 4, false, false, true, held));
    // Another writer cuts the table to two records.
    std::filesystem::resize_file(Name(), file->GetDataStart() + 2 * 26);
    PatchFile(Name(), dhNextRecordNo, Bytes<int32_t>(3));
    PatchFile(Name(), dhChangeCounter, Bytes<int32_t>(file->GetChangeCounter() + 5));
    ASSERT_TRUE(file->HeaderChanged());
    EXPECT_EQ(AppendUnit(*file, "fresh", 30), 3);
    EXPECT_EQ(QtyOf(*file, 3), 30);
    ExpectConsistent(*file);
    size_t threes = 0;
    for (TRecord* r : file->CachedRecords()) threes += r->RecordNo == 3;
    EXPECT_EQ(threes, 1u);
    // A stale record still held by a caller cannot be replaced.
    EXPECT_EQ(ErrorCodeOf([&] { file->AppendRecord(); }), KAVORI_FILECORRUPT);
    file->ReleaseRecord(held);
}

TEST_F(DataCacheTest, ShortReadIsAnErrorUnlessTheTableWritesAlone) {
    auto file = TableWith(5);
    std::filesystem::resize_file(Name(), file->GetDataStart() + 2 * 26);
    TRecord* r = nullptr;
    EXPECT_EQ(ErrorCodeOf([&] { file->GetRecord(nullptr, 4, false, false, true, r); }), KAVORI_READERR);
    Table.TransactionLock = true;
    Table.Written = true;
    // Allowed now, but record 4 is still not there to be had.
    EXPECT_EQ(ErrorCodeOf([&] { file->GetRecord(nullptr, 4, false, false, true, r); }), KAVORI_FILECORRUPT);
    EXPECT_TRUE(file->GetRecord(nullptr, 2, true, false, true, r));
    file->ReleaseRecord(r);
}

TEST_F(DataCacheTest, TableLimits) {
    auto file = TableWith(1);
    file->Close();
    // A table without fields has 9-byte records; 200,000,000 of them fit in the file size.
    {
        TDataFile empty(&Table);
        empty.FileName = Name("bare");
        empty.InitHeader(0, 0, 0, 0, false, {}, {}, 0, {});
        empty.WriteFieldDescs();
        empty.WriteHeader(false);
    }
    PatchFile(Name("bare"), dhNextRecordNo, Bytes<int32_t>(200000000));
    TDataFile bare(&Table);
    bare.FileName = Name("bare");
    bare.Open();
    TRecord* r = bare.AppendRecord();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->GetRecordNo(), 200000000);
    bare.ReleaseRecord(r);
    EXPECT_EQ(ErrorCodeOf([&] { bare.AppendRecord(); }), KAVORI_TABLEFULL);
    bare.ClearCache();

    // With 26-byte records the file size runs out first.
    const int32_t fits = static_cast<int32_t>((4000000000LL - (127 + 3 * 768)) / 26);
    PatchFile(Name(), dhNextRecordNo, Bytes<int32_t>(fits));
    file->Open();
    r = file->AppendRecord();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->GetRecordNo(), fits);
    file->ReleaseRecord(r);
    EXPECT_EQ(ErrorCodeOf([&] { file->AppendRecord(); }), KAVORI_TABLEFULL);
    file->ClearCache();
}

// ---- Record buffers and the pool -------------------------------------------------------------------

TEST_F(DataCacheTest, RecordBufferOperations) {
    auto file = TableWith(0);
    TRecord* r = file->TakeRecord();
    EXPECT_EQ(r->RecordSize, 26);
    EXPECT_EQ(r->BufferCapacity, 64);
    r->SetRecordNo(7);
    EXPECT_EQ(I32(r->GetBuffer() + 1), 7);
    r->Initialize(true);
    EXPECT_EQ(r->GetRecordId(), 1);
    EXPECT_EQ(I32(r->GetBuffer() + 1), 7);
    EXPECT_EQ(r->Modified, 0);
    r->SetDeletedFlag(true);
    r->SetNextFree(3);
    EXPECT_EQ(r->GetNextFree(), 3);
    r->SetRecordNo(8);  // a deleted record keeps its link
    EXPECT_EQ(r->GetNextFree(), 3);
    r->SetDeletedFlag(false);
    EXPECT_EQ(r->GetNextFree(), 0);

    std::vector<uint8_t> data(26, 0x5A);
    r->SetFieldData(data.data());
    EXPECT_EQ(r->GetBuffer()[8], 0);
    EXPECT_EQ(r->GetBuffer()[9], 0x5A);
    EXPECT_EQ(r->GetBuffer()[25], 0x5A);
    EXPECT_EQ(r->Modified, 1);

    r->SetRecordSize(200);
    EXPECT_EQ(r->BufferCapacity, 256);
    EXPECT_EQ(r->GetBuffer()[25], 0x5A);
    EXPECT_EQ(r->GetBuffer()[199], 0);
    r->SetRecordSize(10);
    EXPECT_EQ(r->BufferCapacity, 64);
    EXPECT_EQ(r->GetBuffer()[9], 0x5A);
    r->SetRecordSize(26);
    EXPECT_EQ(r->GetBuffer()[10], 0);  // bytes regained by growing are zero

    TRecord* other = file->TakeRecord();
    other->Assign(*r);
    EXPECT_EQ(other->RecordNo, 8);
    EXPECT_TRUE(other->SameData(r->GetBuffer()));
    r->Pin();
    r->Unpin();
    r->Unpin();
    EXPECT_EQ(r->PinCount, 0);
    r->SetKeySize(70);
    EXPECT_EQ(r->KeyCapacity, 128);
    file->ReturnRecord(r);
    EXPECT_EQ(r, nullptr);
    file->ReturnRecord(other);
    EXPECT_EQ(file->Pool().Count(), 2u);
}

TEST_F(DataCacheTest, PoolKeepsAtMost64Records) {
    auto file = TableWith(0);
    std::vector<TRecord*> taken;
    for (int i = 0; i < 70; ++i) taken.push_back(file->TakeRecord());
    for (TRecord*& r : taken) file->ReturnRecord(r);
    EXPECT_EQ(file->Pool().Count(), 64u);
    TRecord* again = file->TakeRecord();
    EXPECT_EQ(file->Pool().Count(), 63u);
    EXPECT_EQ(again->PinCount, 0);
    file->ReturnRecord(again);
}

// The record blocks of a file whose records are all gone wait in the process's reserve for the
// next file, up to four of each size: a record made in one holds nothing of the records before.
TEST_F(DataCacheTest, BlocksOfAFileServeTheNextFromTheReserve) {
    DoneRecordBlockReserve();
    InitRecordBlockReserve();
    struct TReserveGuard {
        ~TReserveGuard() { DoneRecordBlockReserve(); }
    } guard;
    {
        auto file = TableWith(0);
        std::vector<TRecord*> taken;
        // Enough records for blocks of 64 and 128 KiB at least.
        for (int i = 0; i < 1000; ++i) {
            taken.push_back(file->TakeRecord());
            std::memset(taken.back()->GetBuffer(), 0x5A, taken.back()->RecordSize);
        }
        for (TRecord*& r : taken) file->ReturnRecord(r);
        EXPECT_EQ(ReservedRecordBlockCount(), 0u);  // the file's pool still holds records of them
    }
    const size_t kept = ReservedRecordBlockCount();
    EXPECT_GE(kept, 2u);

    auto next = TableWith(0);
    TRecord* r = next->TakeRecord();
    EXPECT_EQ(ReservedRecordBlockCount(), kept - 1);
    EXPECT_EQ(r->RecordSize, 26);
    EXPECT_EQ(std::count(r->GetBuffer(), r->GetBuffer() + r->BufferCapacity, 0), r->BufferCapacity);
    next->ReturnRecord(r);
    next.reset();

    // Five files, each with a block of the first size (one of them from the reserve): four are kept.
    std::vector<std::unique_ptr<TDataFile>> files;
    std::vector<TRecord*> records;
    for (int i = 0; i < 5; ++i) {
        files.push_back(WrittenUnitTable(Table, Name("units" + std::to_string(i)), 0));
        records.push_back(files.back()->TakeRecord());
    }
    for (int i = 0; i < 5; ++i) files[static_cast<size_t>(i)]->ReturnRecord(records[static_cast<size_t>(i)]);
    files.clear();
    EXPECT_EQ(ReservedRecordBlockCount(), kept - 1 + 4);
}

// ---- Lock bytes within one process -------------------------------------------------------------------

TEST_F(DataCacheTest, LockBytesInterlockTwoHandles) {
    auto first = TableWith(3);
    TDataFile second(&Table);
    second.FileName = Name();
    second.Open();
    EXPECT_TRUE(first->LockRecordByte(2));
    EXPECT_FALSE(second.LockRecordByte(2));
    EXPECT_TRUE(second.LockRecordByte(3));
    EXPECT_TRUE(first->UnlockRecordByte(2));
    EXPECT_TRUE(second.LockRecordByte(2));
    EXPECT_FALSE(first->UnlockRecordByte(1));
    EXPECT_FALSE(first->LockRecordByte(0));
    EXPECT_FALSE(first->LockRecordByte(-1));  // would be the table byte

    static int waits;
    static uint32_t waited;
    waits = 0;
    waited = 0;
    second.SleepMs = [](uint32_t ms) {
        ++waits;
        waited += ms;
    };
    second.TableLockAttempts = 6;
    ASSERT_TRUE(first->LockTableByte());
    EXPECT_FALSE(second.LockTableByte());
    EXPECT_EQ(waits, 5);
    EXPECT_EQ(waited, 15u);
    EXPECT_TRUE(first->UnlockTableByte());
    EXPECT_TRUE(second.LockTableByte());
    EXPECT_EQ(waits, 5);
    EXPECT_TRUE(second.UnlockTableByte());
}

TEST(DataFileLayoutTest, LockByteOffsets) {
    EXPECT_EQ(RecordLockByte(1), 4294967293LL);
    EXPECT_EQ(RecordLockByte(200000000), 4294967294LL - 200000000);
    EXPECT_EQ(kTableLockByte, 4294967295LL);
    EXPECT_LT(kTableLockByte, kSharingByteOffset);
}

}  // namespace
