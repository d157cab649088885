// BLOB fields opened on record buffers through a cursor: reading, writing and resizing the value in
// memory, the handles in the slots, and what a post, a delete and a clone do with the BLOBs.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/data_cursor.h"
#include "engine/storage/blob_file.h"
#include "engine/storage/byte_order.h"
#include "table_test_support.h"

namespace kavori {
namespace {

using testing::CreateCheckedTable;
using testing::ErrorCodeOf;
using testing::IndexDesc;
using testing::LoadRecord;
using testing::MakeField;

// Checks the life of a BLOB value from an open record buffer to the table file. The field's slot
// in the buffer tells the state: a positive reference for a stored value, a negated handle for an
// open one, 0 for none. Changes stay in the memory of the cursor that opened the BLOB until a post
// writes them or a release drops them. Tests therefore fill a buffer, post it, and read the record
// back, often through a second cursor that shares none of the first one's open BLOBs.
constexpr uint16_t kName = 2;
constexpr uint16_t kNotes = 3;
constexpr uint16_t kData = 4;
constexpr uint8_t kRead = TBlobBuffer::omRead;
constexpr uint8_t kWrite = TBlobBuffer::omWrite;

// [ID auto-increment, Name string(10), Notes memo, Data binary BLOB], in insertion order.
class BlobTest : public testing::DirectoryTest {
protected:
    void SetUp() override {
        DirectoryTest::SetUp();
        CreateCheckedTable(*db, "T", 0,
                           {MakeField(1, "ID", ftInt32, fstAutoInc), MakeField(kName, "Name", ftString, 0, 10),
                            MakeField(kNotes, "Notes", ftBlob, fstMemo), MakeField(kData, "Data", ftBlob)},
                           {IndexDesc("", {}, true)});
    }
    // Zero bytes matter here: the BLOB slots then hold reference 0, not leftover bytes that could
    // pass for a handle or a stored reference.
    static std::vector<uint8_t> Row(TDataCursor& c) { return std::vector<uint8_t>(c.GetRecordSize(), 0); }
    // Opens the field on the record for writing and fills it with `bytes`.
    static void Fill(TDataCursor& c, std::vector<uint8_t>& record, uint16_t field, const std::string& bytes) {
        int64_t size = 0;
        ASSERT_EQ(c.OpenBlob(field, record.data(), kWrite, false, true, size), 0);
        // Writes from offset 0 without cutting the old value, so a longer one keeps its tail: "A"
        // over "first" gives "Airst". A failed ASSERT leaves this helper only; the calling test
        // goes on.
        ASSERT_EQ(c.PutBlob(field, record.data(), 0, bytes.data(), static_cast<int64_t>(bytes.size()), false), 0);
    }
    // The whole value of the field, read through a BLOB opened and freed again.
    static std::string Read(TDataCursor& c, std::vector<uint8_t>& record, uint16_t field) {
        int64_t size = 0;
        EXPECT_EQ(c.OpenBlob(field, record.data(), kRead, false, false, size), 0);
        // The size reported by the open sets the buffer length, so the single read below covers
        // the whole value.
        std::string bytes(static_cast<size_t>(size), '\0');
        int64_t count = 0;
        EXPECT_EQ(c.GetBlob(field, record.data(), 0, bytes.data(), size, count, false), 0);
        // Takes back the open made above, so the cursor's count of open BLOBs ends as it began.
        EXPECT_EQ(c.FreeBlob(field, record.data(), false), 0);
        return bytes;
    }
    // Appends a record whose Notes hold `notes`; the stored image goes to `stored`.
    static int32_t AppendWithNotes(TDataCursor& c, const std::string& notes, std::vector<uint8_t>* stored = nullptr) {
        std::vector<uint8_t> record = Row(c);
        Fill(c, record, kNotes, notes);
        return LoadRecord(c, record, stored);
    }
    // The null flag is dropped on purpose: the slot of an emptied BLOB is null and yet holds a
    // handle, which callers need to see.
    static int32_t SlotReference(TDataCursor& c, const uint8_t* record, uint16_t field) {
        bool isNull = true;
        int32_t reference = 0;
        c.GetField(field, record, isNull, &reference);
        return reference;
    }
    static bool SlotIsNull(TDataCursor& c, const uint8_t* record, uint16_t field) {
        bool isNull = true;
        // With no target buffer the call reports just the null flag.
        c.GetField(field, record, isNull, nullptr);
        return isNull;
    }
    // The current record of the cursor after standing on record `recordNo` in physical order.
    static std::vector<uint8_t> Stored(TDataCursor& c, int32_t recordNo) {
        // The cursor stays in physical order afterwards, so a test that needs an index order must
        // set it again.
        c.SetIndexNumber(kPhysicalOrder);
        uint8_t bookmark[4];
        // In physical order a bookmark is the record number as four little-endian bytes.
        StoreLE<int32_t>(bookmark, recordNo);
        EXPECT_TRUE(c.SetToBookmark(bookmark, false, false));
        std::vector<uint8_t> record = Row(c);
        // The false reads without locking the record.
        EXPECT_EQ(c.GetCurrentRecord(record.data(), false), 0);
        return record;
    }
    // An empty free chain has its head past the file's blocks.
    static bool FreeChainEmpty(TDataCursor& c) {
        return c.Table()->BlobFile().GetFirstFreeBlock() > c.GetBlobBlockTotal();
    }
};

TEST_F(BlobTest, ReadsPastTheEndGiveWhatIsThere) {
    TDataCursor& c = Open("T");
    std::vector<uint8_t> record = Row(c);
    std::string hundred(100, '\0');
    // Each byte holds its own offset, so the first byte read shows whether the read began at the
    // right place.
    for (size_t i = 0; i < hundred.size(); ++i) hundred[i] = static_cast<char>(i);
    Fill(c, record, kData, hundred);
    struct Case {
        int64_t offset;
        int64_t expected;
    };
    // The BLOB ends at offset 99. A read of 10 from 95 gets the 5 bytes 95 to 99; from 100 or 150
    // it gets none, with the same end code.
    for (const Case& k : {Case{95, 5}, Case{99, 1}, Case{100, 0}, Case{150, 0}}) {
        SCOPED_TRACE(k.offset);
        char bytes[10] = {};
        // Starts at -1 so that a count of 0 can only come from the call.
        int64_t count = -1;
        EXPECT_EQ(c.GetBlob(kData, record.data(), k.offset, bytes, 10, count, false), KAVORI_ENDOFBLOB);
        EXPECT_EQ(count, k.expected);
        if (k.expected > 0) {
            EXPECT_EQ(bytes[0], static_cast<char>(k.offset));
        }
    }
    char bytes[10] = {};
    int64_t count = 0;
    // 90 + 10 is exactly the size of 100, so this read is complete and doesn't report the end of
    // the BLOB.
    EXPECT_EQ(c.GetBlob(kData, record.data(), 90, bytes, 10, count, false), 0);
    EXPECT_EQ(count, 10);
    EXPECT_EQ(bytes[9], 99);
    // Offsets and lengths below 0 are refused, never wrapped.
    EXPECT_EQ(c.GetBlob(kData, record.data(), -1, bytes, 10, count, false), KAVORI_INVALIDBLOBLEN);
    EXPECT_EQ(c.GetBlob(kData, record.data(), 0, bytes, -1, count, false), KAVORI_INVALIDBLOBLEN);
    // The earlier read left 10 here, so 0 shows that a refused read resets the count.
    EXPECT_EQ(count, 0);
}

TEST_F(BlobTest, WritesGrowTheBlobWithZeros) {
    TDataCursor& c = Open("T");
    std::vector<uint8_t> record = Row(c);
    Fill(c, record, kData, std::string(100, 'x'));
    // Starts 100 bytes past the end. The new size is 200 + 5 = 205, and the gap from 100 to 199
    // must read as zeros.
    ASSERT_EQ(c.PutBlob(kData, record.data(), 200, "abcde", 5, false), 0);
    int64_t size = 0;
    ASSERT_EQ(c.GetBlobSize(kData, record.data(), size, false), 0);
    EXPECT_EQ(size, 205);
    // Filled with question marks so that the zeros of the gap must come from the BLOB and not from
    // a fresh buffer.
    std::string bytes(205, '?');
    int64_t count = 0;
    ASSERT_EQ(c.GetBlob(kData, record.data(), 0, bytes.data(), 205, count, false), 0);
    EXPECT_EQ(bytes, std::string(100, 'x') + std::string(100, '\0') + "abcde");

    // Sizes past 2^31 - 1 and negative ones are refused and change nothing.
    struct Case {
        int64_t offset;
        int64_t length;
    };
    // INT32_MAX + 1 is the first size over the limit. The INT64_MAX cases would overflow a plain
    // 64-bit sum of offset and length, so the check can't rest on that sum. The source is one
    // short literal, so a huge length must be refused before copying.
    for (const Case& k : {Case{-1, 1}, Case{0, -1}, Case{INT32_MAX, 1}, Case{INT64_MAX, 1}, Case{1, INT64_MAX}}) {
        EXPECT_EQ(c.PutBlob(kData, record.data(), k.offset, "a", k.length, false), KAVORI_INVALIDBLOBLEN);
    }
    EXPECT_EQ(c.TruncateBlob(kData, record.data(), -1, false), KAVORI_INVALIDBLOBLEN);
    // The cast comes before the addition because INT32_MAX + 1 would overflow as an int.
    EXPECT_EQ(c.TruncateBlob(kData, record.data(), int64_t{INT32_MAX} + 1, false), KAVORI_INVALIDBLOBLEN);
    ASSERT_EQ(c.GetBlobSize(kData, record.data(), size, false), 0);
    EXPECT_EQ(size, 205);
    ASSERT_EQ(c.TruncateBlob(kData, record.data(), 3, false), 0);
    ASSERT_EQ(c.GetBlobSize(kData, record.data(), size, false), 0);
    EXPECT_EQ(size, 3);
}

TEST_F(BlobTest, PostedBlobsReadBackAndRewritesGetNewIds) {
    TDataCursor& c = Open("T");
    const std::string text(3000, 'n');
    const int32_t recordNo = AppendWithNotes(c, text);
    EXPECT_EQ(c.OpenBlobCount(), 0u);  // transient opens end with the post
    // Keeps a buffer with the stored reference and old id; it goes stale when the other cursor
    // rewrites the BLOB below.
    std::vector<uint8_t> before = Stored(c, recordNo);
    TDataCursor& other = Open("T");
    std::vector<uint8_t> record = Stored(other, recordNo);
    EXPECT_GT(SlotReference(other, record.data(), kNotes), 0);
    EXPECT_TRUE(SlotIsNull(other, record.data(), kData));
    EXPECT_EQ(Read(other, record, kNotes), text);
    const int32_t firstId = other.GetBlobFieldId(kNotes, record.data(), false);

    // A write inside the size is a change: the post gives the BLOB the header's next id.
    int64_t size = 0;
    ASSERT_EQ(other.OpenBlob(kNotes, record.data(), kWrite, false, true, size), 0);
    ASSERT_EQ(other.PutBlob(kNotes, record.data(), 10, "Z", 1, false), 0);
    TDataHeaderInfo header;
    other.GetDataHeader(header);
    // Read before the post, since the post raises this value: with a last id of 1 the rewritten
    // BLOB gets 2.
    const int32_t lastId = LoadLE<int32_t>(&header.Bytes[dhLastBlobId]);
    other.ModifyRecord(record.data(), true, false);
    record = Stored(other, recordNo);
    EXPECT_EQ(other.GetBlobFieldId(kNotes, record.data(), false), lastId + 1);
    EXPECT_NE(lastId + 1, firstId);
    std::string expected = text;
    expected[10] = 'Z';
    EXPECT_EQ(Read(other, record, kNotes), expected);
    // The BLOB of a record read before the rewrite carries the old id: 8708.
    EXPECT_EQ(ErrorCodeOf([&] { c.OpenBlob(kNotes, before.data(), kRead, false, true, size); }),
              KAVORI_KEYORRECDELETED);
    // The refused open leaves the stored reference in the slot and no BLOB open.
    EXPECT_GT(SlotReference(c, before.data(), kNotes), 0);
    EXPECT_EQ(c.OpenBlobCount(), 0u);
}

TEST_F(BlobTest, HandlesCountOpensAndBelongToTheirCursor) {
    TDataCursor& c = Open("T");
    std::vector<uint8_t> record = Row(c);
    Fill(c, record, kNotes, "abc");
    int64_t size = 0;
    // Fill made the first open. This second one shares its handle, so the cursor still counts one
    // open BLOB while two frees are due.
    ASSERT_EQ(c.OpenBlob(kNotes, record.data(), kRead, false, false, size), 0);
    EXPECT_EQ(size, 3);
    EXPECT_EQ(c.OpenBlobCount(), 1u);
    // An open slot holds the handle negated, which tells it from a stored reference.
    const int32_t handle = -SlotReference(c, record.data(), kNotes);
    EXPECT_TRUE(c.IsOpenBlob(handle));
    EXPECT_FALSE(c.IsOpenBlob(0));

    // A record buffer copied into another cursor holds a handle that cursor does not know.
    TDataCursor& other = Open("T");
    std::vector<uint8_t> copy = record;
    // The foreign handle gives different codes: opening the field reports a bad offset, while
    // reading and freeing report an unknown handle.
    EXPECT_EQ(other.OpenBlob(kNotes, copy.data(), kRead, false, false, size), KAVORI_INVALIDBLOBOFFSET);
    char byte = 0;
    int64_t count = 0;
    EXPECT_EQ(other.GetBlob(kNotes, copy.data(), 0, &byte, 1, count, false), KAVORI_INVALIDBLOBHANDLE);
    EXPECT_EQ(other.FreeBlob(kNotes, copy.data(), false), KAVORI_INVALIDBLOBHANDLE);
    // A field that is no BLOB.
    EXPECT_EQ(c.OpenBlob(kName, record.data(), kRead, false, false, size), KAVORI_NOTABLOB);
    EXPECT_EQ(c.GetBlobSize(kName, record.data(), size, false), KAVORI_NOTABLOB);
    const auto error = testing::EngineErrorOf([&] { c.CheckErrorWithText(KAVORI_NOTABLOB, "Name"); });
    ASSERT_TRUE(error);
    EXPECT_NE(std::string(error->what()).find("Invalid blob field 'Name' specified for the table 'T'"), std::string::npos)
        << std::string(error->what());
    // A BLOB field whose slot holds no handle.
    EXPECT_EQ(c.GetBlobSize(kData, record.data(), size, false), KAVORI_INVALIDBLOBHANDLE);

    // Two opens, two frees.
    ASSERT_EQ(c.FreeBlob(kNotes, record.data(), false), 0);
    // The first free takes one open off and the handle stays. The second closes the BLOB and sets
    // the slot to null, so a third is refused.
    EXPECT_EQ(SlotReference(c, record.data(), kNotes), -handle);
    EXPECT_EQ(c.OpenBlobCount(), 1u);
    ASSERT_EQ(c.FreeBlob(kNotes, record.data(), false), 0);
    EXPECT_EQ(c.OpenBlobCount(), 0u);
    EXPECT_EQ(SlotReference(c, record.data(), kNotes), 0);
    EXPECT_TRUE(SlotIsNull(c, record.data(), kNotes));
    EXPECT_EQ(c.FreeBlob(kNotes, record.data(), false), KAVORI_INVALIDBLOBHANDLE);

    // Cancelling an edit frees the record's open BLOBs, however often they were opened.
    Fill(c, record, kNotes, "abc");
    Fill(c, record, kData, "xyz");
    // Data now has two opens and Notes one.
    ASSERT_EQ(c.OpenBlob(kData, record.data(), kRead, false, false, size), 0);
    std::vector<uint8_t> unrelated = Row(c);
    Fill(c, unrelated, kNotes, "other");
    c.ReleaseBlobs(record.data());
    // A release takes one open off each BLOB of the record. Of three open BLOBs, Notes closes,
    // Data keeps one open and the unrelated record's stays, which makes 2; the second release
    // closes Data and leaves 1.
    EXPECT_EQ(c.OpenBlobCount(), 2u);
    c.ReleaseBlobs(record.data());
    EXPECT_EQ(c.OpenBlobCount(), 1u);
    EXPECT_TRUE(SlotIsNull(c, record.data(), kNotes));
    EXPECT_TRUE(SlotIsNull(c, record.data(), kData));
}

TEST_F(BlobTest, AtMost128OpenBlobs) {
    TDataCursor& c = Open("T");
    // The handle lives in the buffer's slot, so it takes separate buffers to get separate BLOBs;
    // index 128 is the 129th.
    std::vector<std::vector<uint8_t>> records(129, Row(c));
    int64_t size = 0;
    for (size_t i = 0; i < 128; ++i) ASSERT_EQ(c.OpenBlob(kNotes, records[i].data(), kWrite, false, true, size), 0);
    EXPECT_EQ(c.OpenBlob(kNotes, records[128].data(), kWrite, false, true, size), KAVORI_OPENBLOBLIMIT);
    // A refused open leaves the slot untouched.
    EXPECT_EQ(SlotReference(c, records[128].data(), kNotes), 0);
    // An open BLOB opened again is no new one.
    EXPECT_EQ(c.OpenBlob(kNotes, records[5].data(), kRead, false, true, size), 0);
    // Closes BLOBs whatever their number of opens: record 5 was opened twice, and the count still
    // drops to 0.
    c.FreeAllBlobs(false);
    EXPECT_EQ(c.OpenBlobCount(), 0u);
}

TEST_F(BlobTest, TruncatedToZeroFreesTheBlocks) {
    TDataCursor& c = Open("T");
    const int32_t recordNo = AppendWithNotes(c, std::string(2000, 'q'));
    const int32_t blocks = c.GetBlobBlockTotal();
    // The file holds this one BLOB, so its block total equals the blocks needed for 2000 bytes.
    EXPECT_EQ(blocks, c.GetBlobBlockCount(2000));
    EXPECT_TRUE(FreeChainEmpty(c));
    std::vector<uint8_t> record = Stored(c, recordNo);
    int64_t size = 0;
    ASSERT_EQ(c.OpenBlob(kNotes, record.data(), kWrite, false, true, size), 0);
    ASSERT_EQ(c.TruncateBlob(kNotes, record.data(), 0, false), 0);
    // The slot turns null in memory at once, but the stored blocks go to the free chain with the
    // post below.
    EXPECT_TRUE(SlotIsNull(c, record.data(), kNotes));
    c.ModifyRecord(record.data(), true, false);
    record = Stored(c, recordNo);
    EXPECT_TRUE(SlotIsNull(c, record.data(), kNotes));
    EXPECT_EQ(SlotReference(c, record.data(), kNotes), 0);
    EXPECT_FALSE(FreeChainEmpty(c));
    // The freed blocks take the next BLOB: the file does not grow.
    AppendWithNotes(c, std::string(2000, 'r'));
    // A value of the same length needs the same number of blocks, so the freed ones are enough.
    EXPECT_EQ(c.GetBlobBlockTotal(), blocks);
}

// An edit that empties a record's memo and is given up leaves the memo as stored: the emptied
// BLOB (its handle in a null slot) is released with the others, so the cursor's next post, of
// another record, writes nothing of it.
TEST_F(BlobTest, AnEmptiedBlobIsReleasedWithTheEditItBelongsTo) {
    TDataCursor& c = Open("T");
    const std::string notes(2000, 'n');
    const int32_t recordNo = AppendWithNotes(c, notes);
    std::vector<uint8_t> record = Stored(c, recordNo);
    int64_t size = 0;
    ASSERT_EQ(c.OpenBlob(kNotes, record.data(), kWrite, false, true, size), 0);
    ASSERT_EQ(c.TruncateBlob(kNotes, record.data(), 0, false), 0);
    EXPECT_TRUE(SlotIsNull(c, record.data(), kNotes));
    // The null slot still carries the handle. A release that went by the null flag would miss this
    // BLOB and leave it open.
    EXPECT_LT(SlotReference(c, record.data(), kNotes), 0);
    c.ReleaseBlobs(record.data());
    EXPECT_EQ(c.OpenBlobCount(), 0u);
    // The release puts the stored reference back into the slot, so the buffer matches the record
    // in the table again.
    EXPECT_EQ(SlotReference(c, record.data(), kNotes), SlotReference(c, Stored(c, recordNo).data(), kNotes));
    // A post writes the cursor's modified BLOBs, so an emptied one left open would show up here as
    // a lost memo or a refused append.
    AppendWithNotes(c, "the next record");
    record = Stored(c, recordNo);
    EXPECT_EQ(Read(c, record, kNotes), notes);
    EXPECT_TRUE(FreeChainEmpty(c));
}

TEST_F(BlobTest, DeleteFreesTheBlobs) {
    TDataCursor& c = Open("T");
    const int32_t recordNo = AppendWithNotes(c, std::string(1500, 'd'));
    const int32_t blocks = c.GetBlobBlockTotal();
    EXPECT_TRUE(FreeChainEmpty(c));
    std::vector<uint8_t> record = Stored(c, recordNo);
    // The buffer's BLOBs were not opened beforehand; the delete frees the stored blocks and leaves
    // nothing open.
    c.DeleteRecord(record.data(), false);
    EXPECT_FALSE(FreeChainEmpty(c));
    EXPECT_EQ(c.OpenBlobCount(), 0u);
    AppendWithNotes(c, std::string(1500, 'e'));
    EXPECT_EQ(c.GetBlobBlockTotal(), blocks);
}

TEST_F(BlobTest, KeyViolationRecordLosesItsBlobs) {
    TDataCursor& c = Open("T");
    const int32_t kept = AppendWithNotes(c, std::string(1200, 'k'));
    const int32_t removed = AppendWithNotes(c, std::string(1200, 'v'));
    const int32_t blocks = c.GetBlobBlockTotal();
    std::vector<uint8_t> record = Stored(c, removed);
    // Works on the record read just above, and must free its blocks as an ordinary delete does.
    c.RemoveKeyViolationRecord(record.data(), 0);
    EXPECT_EQ(c.GetTableRecordCount(), 1);
    EXPECT_EQ(c.OpenBlobCount(), 0u);
    EXPECT_FALSE(FreeChainEmpty(c));
    AppendWithNotes(c, std::string(1200, 'n'));
    EXPECT_EQ(c.GetBlobBlockTotal(), blocks);
    std::vector<uint8_t> other = Stored(c, kept);
    // Read after the freed blocks were used again, to show that the kept record shares none of
    // them.
    EXPECT_EQ(Read(c, other, kNotes), std::string(1200, 'k'));
}

TEST_F(BlobTest, BlobsOfTwoRecordsAreNotWrittenTogether) {
    TDataCursor& c = Open("T");
    const int32_t first = AppendWithNotes(c, "first");
    const int32_t second = AppendWithNotes(c, "second");
    std::vector<uint8_t> a = Stored(c, first);
    std::vector<uint8_t> b = Stored(c, second);
    Fill(c, a, kNotes, "A");
    Fill(c, b, kNotes, "B");
    // One write may cover the BLOBs of a single record. With changed BLOBs of two records open, it
    // is refused as a whole.
    EXPECT_EQ(ErrorCodeOf([&] { c.WriteModifiedBlobs(); }), KAVORI_MEMOCORRUPT);
    // Nothing was written: both BLOBs still read as posted.
    c.FreeAllBlobs(true);
    // A second cursor has no open BLOBs of its own, so these reads show what the table holds and
    // not the changed values of the first cursor.
    TDataCursor& other = Open("T");
    a = Stored(other, first);
    b = Stored(other, second);
    EXPECT_EQ(Read(other, a, kNotes), "first");
    EXPECT_EQ(Read(other, b, kNotes), "second");
}

TEST_F(BlobTest, FailingBlobWriteUndoesTheAppend) {
    TDataCursor& c = Open("T");
    const int32_t first = AppendWithNotes(c, "first");
    c.FlushBuffers(true, false, true, true, true);
    // These three values are what an append moves on, so they are noted here and must be the same
    // after the refused one.
    const int32_t count = c.GetTableRecordCount();
    const int32_t total = c.GetPhysicalRecordTotal();
    const int32_t lastId = c.GetLastAutoIncValue();
    // A BLOB of the stored record changed, and one of the new record: the post refuses them.
    std::vector<uint8_t> a = Stored(c, first);
    // This BLOB stays open in the cursor although its record isn't being posted, and that makes
    // the append below fail.
    Fill(c, a, kNotes, "changed");
    std::vector<uint8_t> record = Row(c);
    c.PutField(kName, record.data(), false, false, "new");
    Fill(c, record, kNotes, "new notes");
    EXPECT_EQ(ErrorCodeOf([&] { c.AppendRecord(record.data(), false); }), KAVORI_MEMOCORRUPT);
    EXPECT_EQ(c.GetTableRecordCount(), count);
    EXPECT_EQ(c.GetPhysicalRecordTotal(), total);
    EXPECT_EQ(c.GetLastAutoIncValue(), lastId);
    // The failed append must also give back its locks, or other writers would stay shut out.
    EXPECT_FALSE(c.Table()->HoldsWriteLock());
    EXPECT_EQ(c.LockedRecord(), 0);
    // Without the stray BLOB the same append goes through.
    ASSERT_EQ(c.FreeBlob(kNotes, a.data(), false), 0);
    // The same buffer is posted again without refilling, so the failed append must have left its
    // own BLOB open and unchanged.
    c.AppendRecord(record.data(), false);
    EXPECT_EQ(c.GetTableRecordCount(), count + 1);
    // No slot was free, so the new record is the last one and the physical total is its number.
    std::vector<uint8_t> again = Stored(c, c.GetPhysicalRecordTotal());
    EXPECT_EQ(Read(c, again, kNotes), "new notes");
}

TEST_F(BlobTest, CloneCopiesTheBlobs) {
    TDataCursor& c = Open("T");
    const int32_t recordNo = AppendWithNotes(c, "cloned notes");
    // Called for its side effect: it stands the cursor on the record that CloneCurrentRecord
    // copies.
    Stored(c, recordNo);
    std::vector<uint8_t> clone = Row(c);
    ASSERT_EQ(c.CloneCurrentRecord(clone.data()), 0);
    // The clone gets an open BLOB of its own with the copied value. Data is null and opens none,
    // hence the count of 1 below, and the current record's buffer keeps its stored reference.
    EXPECT_LT(SlotReference(c, clone.data(), kNotes), 0);
    EXPECT_TRUE(SlotIsNull(c, clone.data(), kData));
    EXPECT_GT(SlotReference(c, c.GetCurrentRecordBuffer(), kNotes), 0);
    EXPECT_EQ(c.OpenBlobCount(), 1u);
    std::vector<uint8_t> stored;
    const int32_t copyNo = LoadRecord(c, clone, &stored);
    std::vector<uint8_t> original = Stored(c, recordNo);
    std::vector<uint8_t> copy = Stored(c, copyNo);
    // Different references mean the copy has its own blocks, so changing or deleting one record
    // leaves the other's notes alone.
    EXPECT_NE(SlotReference(c, copy.data(), kNotes), SlotReference(c, original.data(), kNotes));
    EXPECT_EQ(Read(c, copy, kNotes), "cloned notes");
    EXPECT_EQ(Read(c, original, kNotes), "cloned notes");
}

}  // namespace
}  // namespace kavori
