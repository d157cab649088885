// Positioning, searching, ranges, bookmarks and reading through a cursor.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/core/data_cursor.h"
#include "table_test_support.h"

namespace kavori {
namespace {

using testing::CreateCheckedTable;
using testing::EngineErrorOf;
using testing::IndexDesc;
using testing::LoadRecord;
using testing::MakeField;

// [ID auto-increment, Name string(`size`), Qty int32].
std::vector<TFieldDescImage> NameQtyFields(uint8_t size = 10) {
    // Field numbers start at 1, and these are the numbers that PutField, GetField and the
    // IndexDesc field lists use. The size applies to Name alone, so tests that need long index
    // keys pass 200 here.
    return {MakeField(1, "ID", ftInt32, fstAutoInc), MakeField(2, "Name", ftString, 0, size),
            MakeField(3, "Qty", ftInt32)};
}

// The helpers take the cursor as a parameter because record size and field access come from it,
// and some tests hold two cursors on one table. The ones that read move the cursor or depend on
// where it stands, so their order within a test matters.
class NavigationTest : public testing::DirectoryTest {
protected:
    // The record starts zeroed and ID is left unset. A null qty pointer is handed on to PutField
    // and stores a null Qty, which is how the range test gets its null key.
    static std::vector<uint8_t> Row(TDataCursor& c, const char* name, const int32_t* qty) {
        std::vector<uint8_t> record(c.GetRecordSize(), 0);
        c.PutField(2, record.data(), false, false, name);
        c.PutField(3, record.data(), false, false, qty);
        return record;
    }
    // A literal 0 is an exact match for this overload, so Row(c, "x", 0) stores the number zero. A
    // null Qty has to be written as nullptr to reach the other one.
    static std::vector<uint8_t> Row(TDataCursor& c, const char* name, int32_t qty) { return Row(c, name, &qty); }

    // Stores the rows and lets the cursor see them.
    static void Fill(TDataCursor& c, const std::vector<std::pair<const char*, int32_t>>& rows) {
        // Rows are loaded one by one in list order, so record numbers follow the list: the first
        // pair becomes record 1. The tests rely on this for physical order and for the ID index.
        for (const auto& [name, qty] : rows) LoadRecord(c, Row(c, name, qty));
        c.Table()->WriteBuffers();
        c.Refresh();
    }

    // Size is a uint8_t, so a name has at most 255 characters and fits the 256-byte buffer with
    // its terminator. A null field comes back as the text "null".
    static std::string NameOf(TDataCursor& c, const std::vector<uint8_t>& record) {
        bool isNull = true;
        char name[256] = {};
        c.GetField(2, record.data(), isNull, name);
        return isNull ? "null" : name;
    }
    // "-" stands for any nonzero result, so it does not tell the beginning from the end or from an
    // empty table. Tests that care also check BeforeFirst and AfterLast.
    static std::string CurrentName(TDataCursor& c) {
        std::vector<uint8_t> record(c.GetRecordSize());
        if (c.GetCurrentRecord(record.data(), false) != 0) return "-";
        return NameOf(c, record);
    }
    // Names of the records from the cursor's position on, as GetNextRecord reads them.
    static std::vector<std::string> ReadForward(TDataCursor& c) {
        // Any nonzero code ends the loop, not just KAVORI_EOF. After a full read the cursor is
        // past the last record, which later checks build on.
        std::vector<std::string> names;
        std::vector<uint8_t> record(c.GetRecordSize());
        while (c.GetNextRecord(record.data()) == 0) names.push_back(NameOf(c, record));
        return names;
    }
    // Moves the cursor: whatever position it had before is lost, and it ends past the last record
    // of the current view, which is the range if one is active.
    static std::vector<std::string> ReadAll(TDataCursor& c) {
        c.SetToBegin();
        return ReadForward(c);
    }
};

TEST_F(NavigationTest, EmptyTableHasNoRecords) {
    // The unnamed descriptor comes first and is index number 0; ByName is number 1. The loop below
    // runs through both and then the order without an index.
    CreateCheckedTable(*db, "T", 0, NameQtyFields(), {IndexDesc("", {}, true), IndexDesc("ByName", {2}, true)});
    TDataCursor& c = Open("T");
    for (uint8_t index : {uint8_t{0}, uint8_t{1}, kPhysicalOrder}) {
        // The index is widened to int so that a failure prints it as a number and not as a
        // character.
        SCOPED_TRACE(int{index});
        c.SetIndexNumber(index);
        // The 0xAB filler makes the later comparison meaningful: the buffer can equal all zeros
        // only if GetNextRecord clears it even when it returns KAVORI_EOF.
        std::vector<uint8_t> record(c.GetRecordSize(), 0xAB);
        c.SetToBegin();
        EXPECT_EQ(c.GetNextRecord(record.data()), KAVORI_EOF);
        EXPECT_EQ(record, std::vector<uint8_t>(c.GetRecordSize(), 0));
        // With no records at all the answer is KAVORI_NOCURRREC, although the cursor has just run
        // into the end. On a filled table the same step gives KAVORI_EOF, as the next test shows.
        EXPECT_EQ(c.GetCurrentRecord(record.data(), false), KAVORI_NOCURRREC);
        EXPECT_EQ(c.GetPriorRecord(record.data()), KAVORI_BOF);
        EXPECT_FALSE(c.SetToRecordNumber(1));
        EXPECT_EQ(c.GetRecordCount(), 0);
        EXPECT_EQ(c.GetRecordNumber(), 0);
        EXPECT_EQ(c.CloneCurrentRecord(record.data()), KAVORI_NOCURRREC);
    }
}

TEST_F(NavigationTest, OpenStandsBeforeTheFirstRecordAndEndsAreCracks) {
    CreateCheckedTable(*db, "T", 0, NameQtyFields(), {IndexDesc("", {}, true), IndexDesc("ByName", {2}, true)});
    // The rows go in through a separate cursor, so the one opened below is examined in the state
    // Open leaves it in, with no load or refresh behind it.
    Fill(Open("T"), {{"c", 3}, {"a", 1}, {"b", 2}});
    TDataCursor& c = Open("T");
    EXPECT_TRUE(c.BeforeFirst());
    EXPECT_EQ(c.IndexNo(), 0);
    std::vector<uint8_t> record(c.GetRecordSize());
    for (uint8_t index : {uint8_t{0}, uint8_t{1}, kPhysicalOrder}) {
        SCOPED_TRACE(int{index});
        c.SetIndexNumber(index);
        // Index 1 sorts by name. Index 0 follows the auto-increment ID and physical order follows
        // the record number, so both give the order of storing: c, a, b.
        const std::vector<std::string> order =
            index == 1 ? std::vector<std::string>{"a", "b", "c"} : std::vector<std::string>{"c", "a", "b"};
        EXPECT_EQ(ReadAll(c), order);
        // Past the last record: the end, then the last record again.
        EXPECT_TRUE(c.AfterLast());
        // Reading on from the end repeats KAVORI_EOF and does not move further, so a single step
        // back is enough to land on the last record.
        EXPECT_EQ(c.GetNextRecord(record.data()), KAVORI_EOF);
        EXPECT_EQ(c.GetCurrentRecord(record.data(), false), KAVORI_EOF);
        ASSERT_EQ(c.GetPriorRecord(record.data()), 0);
        EXPECT_EQ(NameOf(c, record), order.back());
        // The mirror image at the beginning.
        c.SetToEnd();
        // The index is unsigned, so it is tested before it is decremented: with three names the
        // body sees 2, 1, 0. Key numbers count from 1, hence i = 2 expects key number 3.
        for (size_t i = order.size(); i-- > 0;) {
            ASSERT_EQ(c.GetPriorRecord(record.data()), 0);
            EXPECT_EQ(NameOf(c, record), order[i]);
            EXPECT_EQ(c.GetCurrentKeyNumber(), static_cast<int32_t>(i + 1));
        }
        EXPECT_EQ(c.GetPriorRecord(record.data()), KAVORI_BOF);
        EXPECT_EQ(c.GetCurrentRecord(record.data(), false), KAVORI_BOF);
        ASSERT_EQ(c.GetNextRecord(record.data()), 0);
        EXPECT_EQ(NameOf(c, record), order.front());
        EXPECT_EQ(c.GetRecordCount(), 3);
    }
}

TEST_F(NavigationTest, RecordNumbersMovesAndBlocks) {
    CreateCheckedTable(*db, "T", 0, NameQtyFields(), {IndexDesc("", {}, true), IndexDesc("ByName", {2}, true)});
    TDataCursor& c = Open("T");
    // Stored in reverse, so that a number in index 1 differs from the record number: number 1 is
    // "a", which is record 5. Mixing up the two would show.
    Fill(c, {{"e", 5}, {"d", 4}, {"c", 3}, {"b", 2}, {"a", 1}});
    c.SetIndexNumber(1);
    // One target number with the expected return value, the current name and the two end flags.
    // "-" is what CurrentName gives when there is no current record.
    struct Case {
        int32_t number;
        bool reached;
        const char* name;
        bool beforeFirst;
        bool afterLast;
    };
    // Five records make 1 to 5 reachable. Zero and negative numbers land before the first record,
    // and 6 lands after the last; both return false but still move the cursor.
    for (const Case& k : {Case{1, true, "a", false, false}, Case{4, true, "d", false, false},
                          Case{5, true, "e", false, false}, Case{0, false, "-", true, false},
                          Case{-3, false, "-", true, false}, Case{6, false, "-", false, true}}) {
        SCOPED_TRACE(k.number);
        EXPECT_EQ(c.SetToRecordNumber(k.number), k.reached);
        EXPECT_EQ(CurrentName(c), k.name);
        EXPECT_EQ(c.BeforeFirst(), k.beforeFirst);
        EXPECT_EQ(c.AfterLast(), k.afterLast);
    }
    // Moves are relative to the current number: 2 + 2 is "d", 4 - 3 is "a", and 1 + 10 runs beyond
    // 5 and stops at the end.
    ASSERT_TRUE(c.SetToRecordNumber(2));
    c.MoveBy(2);
    EXPECT_EQ(CurrentName(c), "d");
    c.MoveBy(-3);
    EXPECT_EQ(CurrentName(c), "a");
    c.MoveBy(10);
    EXPECT_TRUE(c.AfterLast());
    // Past the end the key number stays that of the last key, 5, and does not become 6.
    EXPECT_EQ(c.GetCurrentKeyNumber(), 5);

    c.SetToBegin();
    // The count goes in as the number of records wanted and comes out as the number read. Of five
    // records the first call delivers 3, the second the remaining 2 together with KAVORI_EOF.
    int32_t count = 3;
    std::vector<uint8_t> block(static_cast<size_t>(c.GetRecordSize()) * 3);
    EXPECT_EQ(c.ReadRecordBlock(count, block.data()), 0);
    EXPECT_EQ(count, 3);
    count = 3;
    EXPECT_EQ(c.ReadRecordBlock(count, block.data()), KAVORI_EOF);
    EXPECT_EQ(count, 2);
    // The second call puts "d" in the first slot and "e" in the second, so the bytes from one
    // record size up to two are the last record read.
    EXPECT_EQ(NameOf(c, std::vector<uint8_t>(block.begin() + c.GetRecordSize(), block.begin() + 2 * c.GetRecordSize())),
              "e");
}

// Numbers and counts at the ends of their range land on the view's ends.
TEST_F(NavigationTest, ExtremeNumbersAndMoves) {
    CreateCheckedTable(*db, "T", 0, NameQtyFields(), {IndexDesc("", {}, true), IndexDesc("ByName", {2}, true)});
    TDataCursor& c = Open("T");
    Fill(c, {{"b", 2}, {"a", 1}, {"c", 3}});
    for (uint8_t index : {uint8_t{1}, kPhysicalOrder}) {
        SCOPED_TRACE(int{index});
        c.SetIndexNumber(index);
        const std::string first = index == 1 ? "a" : "b";
        EXPECT_FALSE(c.SetToRecordNumber(INT32_MAX));
        EXPECT_TRUE(c.AfterLast());
        EXPECT_FALSE(c.SetToRecordNumber(INT32_MIN));
        EXPECT_TRUE(c.BeforeFirst());
        ASSERT_TRUE(c.SetToRecordNumber(2));
        // From number 2 the sum 2 + INT32_MAX does not fit into 32 bits. A wrapped sum would be
        // negative and send the cursor to the beginning, not to the end.
        c.MoveBy(INT32_MAX);
        EXPECT_TRUE(c.AfterLast());
        c.MoveBy(INT32_MIN);
        EXPECT_TRUE(c.BeforeFirst());
        std::vector<uint8_t> record(c.GetRecordSize());
        ASSERT_EQ(c.GetNextRecord(record.data()), 0);
        EXPECT_EQ(NameOf(c, record), first);
        // A bookmark naming no record of the table: the nearest one.
        std::vector<uint8_t> bookmark(c.GetKeyLength(), 0xFF);
        EXPECT_FALSE(c.SetToBookmark(bookmark.data(), false, false));
        EXPECT_EQ(CurrentName(c), index == 1 ? "-" : first);  // record -1 counts as 1
    }
}

TEST_F(NavigationTest, FindKeyCases) {
    // Unique over (Name, Qty), non-unique over Qty, and a descending non-unique one over Qty.
    CreateCheckedTable(*db, "T", 0, NameQtyFields(),
                       {IndexDesc("", {}, true), IndexDesc("ByNameQty", {2, 3}, true), IndexDesc("ByQty", {3}, false),
                        IndexDesc("ByQtyDown", {3}, false, true)});
    TDataCursor& c = Open("T");
    // In ByNameQty the keys run abby 5, abe 7, bob 1, bob 2, cid 7, dan 7. Record numbers are
    // given by the list, so the three rows with Qty 7 are records 2, 4 and 6.
    Fill(c, {{"bob", 2}, {"abe", 7}, {"bob", 1}, {"cid", 7}, {"abby", 5}, {"dan", 7}});
    std::vector<uint8_t> out(c.GetRecordSize());

    c.SetIndexName("ByNameQty");
    // One leading field of two: the first key with that name.
    EXPECT_TRUE(c.FindKey(false, Row(c, "bob", 99).data(), 1, false, 0, out.data()));
    EXPECT_EQ(NameOf(c, out), "bob");
    int32_t qty = 0;
    bool isNull = true;
    c.GetField(3, out.data(), isNull, &qty);
    // The 99 in the search record does not count, since just one field takes part. "bob" with 1 is
    // found although "bob" with 2 was stored earlier, because the key order decides.
    EXPECT_EQ(qty, 1);
    // Two characters of the first field: the first name starting with them.
    EXPECT_TRUE(c.FindKey(false, Row(c, "ab", 0).data(), 0, false, 2, nullptr));
    EXPECT_EQ(CurrentName(c), "abby");
    // Above every key: the last record, not found.
    EXPECT_FALSE(c.FindKey(false, Row(c, "zed", 1).data(), 0, true, 0, nullptr));
    // The cursor stands on the record itself and not on the crack behind it, which is why
    // AfterLast must be false below.
    EXPECT_EQ(CurrentName(c), "dan");
    EXPECT_FALSE(c.AfterLast());
    // Not there and not nearest: the cursor stays where it was.
    ASSERT_TRUE(c.FindKey(false, Row(c, "bob", 2).data(), 0, false, 0, nullptr));
    EXPECT_FALSE(c.FindKey(false, Row(c, "bob", 3).data(), 0, false, 0, nullptr));
    EXPECT_EQ(CurrentName(c), "bob");
    // The name alone cannot tell the two "bob" rows apart. Key number 4 proves that the cursor is
    // still on Qty 2 and did not slip back to Qty 1.
    EXPECT_EQ(c.GetCurrentKeyNumber(), 4);
    // Nearest: the next key.
    EXPECT_FALSE(c.FindKey(false, Row(c, "bob", 3).data(), 0, true, 0, nullptr));
    EXPECT_EQ(CurrentName(c), "cid");
    // No values: nothing.
    EXPECT_FALSE(c.FindKey(false, nullptr, 0, true, 0, nullptr));

    // Equal values in a non-unique index: the lowest record id, the highest when descending.
    c.SetIndexName("ByQty");
    EXPECT_TRUE(c.FindKey(false, Row(c, "", 7).data(), 0, false, 0, nullptr));
    EXPECT_EQ(CurrentName(c), "abe");
    c.SetIndexName("ByQtyDown");
    EXPECT_TRUE(c.FindKey(false, Row(c, "", 7).data(), 0, false, 0, nullptr));
    // Qty 7 belongs to abe (2), cid (4) and dan (6). The descending index reverses the record id
    // along with the value, so its first match is record 6.
    EXPECT_EQ(CurrentName(c), "dan");

    // Physical order: no keys.
    c.SetIndexNumber(kPhysicalOrder);
    // Without an index the record number takes the place of the key, and it occupies four bytes.
    EXPECT_EQ(c.GetKeyLength(), 4);
    c.SetToRecordNumber(2);
    EXPECT_FALSE(c.FindKey(false, Row(c, "cid", 7).data(), 0, true, 0, nullptr));
    // A range needs keys, so in physical order the call has no effect: none becomes active, the
    // cursor keeps record 2 and all six records stay visible.
    c.SetRange(false, Row(c, "a", 0).data(), 0, Row(c, "b", 0).data(), 0);
    EXPECT_FALSE(c.RangeIsActive());
    EXPECT_EQ(CurrentName(c), "abe");
    EXPECT_EQ(c.GetRecordCount(), 6);
}

// On a table with a language the bytes of a descending key field are not inverted: the field
// compares in reverse, and a search on the fields before it pads it in reverse too.
TEST_F(NavigationTest, SearchPadsADescendingFieldUnderALanguage) {
    CreateCheckedTable(*db, "T", 0x0409, NameQtyFields(),
                       {IndexDesc("", {}, true), IndexDesc("ByNameQty", {2, 3}, true, false, false, {0, 1})});
    TDataCursor& c = Open("T");
    Fill(c, {{"bob", 1}, {"bob", 2}, {"amy", 5}, {"cid", 0}});
    c.SetIndexName("ByNameQty");
    std::vector<uint8_t> out(c.GetRecordSize());
    ASSERT_TRUE(c.FindKey(false, Row(c, "bob", 0).data(), 1, false, 0, out.data()));
    int32_t qty = 0;
    bool isNull = true;
    c.GetField(3, out.data(), isNull, &qty);
    // Qty descends within a name, so the keys run amy 5, bob 2, bob 1, cid 0 and the first "bob"
    // has Qty 2. Padding the unused field as if it ascended could miss that key.
    EXPECT_EQ(qty, 2);
    // Both ends name the same single field. The start has to be padded to lie before "bob" 2 and
    // the end to lie after "bob" 1, otherwise the range would lose rows.
    c.SetRange(false, Row(c, "bob", 0).data(), 1, Row(c, "bob", 0).data(), 1);
    EXPECT_EQ(c.GetRecordCount(), 2);
    EXPECT_EQ(ReadAll(c), (std::vector<std::string>{"bob", "bob"}));
}

TEST_F(NavigationTest, RangesLimitTheView) {
    CreateCheckedTable(*db, "T", 0, NameQtyFields(), {IndexDesc("", {}, true), IndexDesc("ByQty", {3}, true)});
    TDataCursor& c = Open("T");
    Fill(c, {{"a", 10}, {"b", 20}, {"c", 30}, {"d", 40}, {"e", 50}});
    c.SetIndexName("ByQty");
    auto qty = [&](int32_t value) { return Row(c, "", value); };

    // The end values need not be keys: 15 starts the range at 20, while 40 exists and is included,
    // giving b, c and d.
    c.SetRange(false, qty(15).data(), 0, qty(40).data(), 0);
    EXPECT_EQ(c.GetRecordCount(), 3);
    EXPECT_EQ(ReadAll(c), (std::vector<std::string>{"b", "c", "d"}));
    EXPECT_TRUE(c.SetToRecordNumber(1));
    EXPECT_EQ(CurrentName(c), "b");
    EXPECT_EQ(c.GetCurrentKeyNumber(), 1);
    // The key number counts inside the range, the position number from the start of the whole
    // index. The key for 20 is first in the range but second after 10.
    EXPECT_EQ(c.GetPositionNumber(), 2);
    EXPECT_FALSE(c.SetToRecordNumber(4));
    EXPECT_TRUE(c.AfterLast());
    EXPECT_FALSE(c.SetToRecordNumber(0));
    EXPECT_TRUE(c.BeforeFirst());
    // A search outside the range: its first or last record.
    EXPECT_FALSE(c.FindKey(false, qty(50).data(), 0, true, 0, nullptr));
    EXPECT_EQ(CurrentName(c), "d");
    EXPECT_FALSE(c.FindKey(false, qty(10).data(), 0, true, 0, nullptr));
    EXPECT_EQ(CurrentName(c), "b");

    // Start above end: nothing.
    c.SetRange(false, qty(40).data(), 0, qty(15).data(), 0);
    EXPECT_EQ(c.GetRecordCount(), 0);
    EXPECT_EQ(ReadAll(c), std::vector<std::string>{});

    // No end values: the all-zero end key, below every key of an integer field, a null one
    // (00 80 00 00 00) included.
    LoadRecord(c, Row(c, "n", nullptr));
    c.Table()->WriteBuffers();
    c.SetRange(false, nullptr, 0, nullptr, 0);
    EXPECT_EQ(ReadAll(c), std::vector<std::string>{});

    // Switching the index clears the range and keeps the record.
    c.ResetRange();
    EXPECT_FALSE(c.RangeIsActive());
    EXPECT_EQ(c.GetRecordCount(), 6);
    // The cursor is put on "c" before the range is set, so the checks below show that neither
    // setting a range around it nor switching the index moves it to another record.
    ASSERT_TRUE(c.FindKey(false, qty(30).data(), 0, false, 0, nullptr));
    c.SetRange(false, qty(20).data(), 0, qty(40).data(), 0);
    EXPECT_EQ(CurrentName(c), "c");
    c.SetIndexNumber(0);
    EXPECT_FALSE(c.RangeIsActive());
    EXPECT_EQ(CurrentName(c), "c");
    EXPECT_EQ(c.GetCurrentKeyNumber(), 3);
    c.SetIndexNumber(kPhysicalOrder);
    EXPECT_EQ(CurrentName(c), "c");
    // The index was created as "ByQty", so finding it under this spelling shows that index names
    // are compared without regard to case.
    c.SetIndexName("byqty");
    EXPECT_EQ(CurrentName(c), "c");
    // With the null key in front the order is null, 10, 20, 30, so "c" is fourth here, though it
    // is third by ID.
    EXPECT_EQ(c.GetCurrentKeyNumber(), 4);  // null sorts first
}

TEST_F(NavigationTest, UnknownIndexNameIsRefused) {
    CreateCheckedTable(*db, "T", 0, NameQtyFields(), {IndexDesc("", {}, true), IndexDesc("ByQty", {3}, true)});
    TDataCursor& c = Open("T");
    Fill(c, {{"a", 10}, {"b", 20}});
    c.SetIndexName("ByQty");
    // The range holds just "b", which is not the first record of the table. A failed switch that
    // reset the cursor would therefore show in the position checked afterwards.
    c.SetRange(false, Row(c, "", 20).data(), 0, Row(c, "", 20).data(), 0);
    ASSERT_TRUE(c.SetToRecordNumber(1));
    const auto error = EngineErrorOf([&] { c.SetIndexName("X"); });
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->ErrorCode, KAVORI_INVALIDINDEXNAME);
    EXPECT_NE(std::string(error->what()).find("Invalid secondary index name 'X' specified for the table 'T'"),
              std::string::npos);
    EXPECT_EQ(c.IndexNo(), 1);
    EXPECT_EQ(CurrentName(c), "b");
    // The read lock of the switch is given back.
    EXPECT_FALSE(c.Table()->HoldsReadLock());
}

TEST_F(NavigationTest, Bookmarks) {
    CreateCheckedTable(*db, "T", 0, NameQtyFields(), {IndexDesc("", {}, true), IndexDesc("ByQty", {3}, true)});
    TDataCursor& c = Open("T");
    Fill(c, {{"a", 10}, {"b", 20}, {"c", 30}, {"d", 40}, {"e", 50}, {"f", 60}, {"g", 70}});

    c.SetIndexNumber(kPhysicalOrder);
    // Four bytes are enough because the cursor is in physical order; in an index a bookmark needs
    // the length of that index's key.
    uint8_t five[4];
    uint8_t seven[4];
    ASSERT_TRUE(c.SetToRecordNumber(5));
    c.GetBookmark(five);
    ASSERT_TRUE(c.SetToRecordNumber(7));
    c.GetBookmark(seven);
    EXPECT_EQ(c.CompareBookmarks(five, seven), -1);
    EXPECT_EQ(c.CompareBookmarks(seven, five), 1);
    EXPECT_EQ(c.CompareBookmarks(five, five), 0);
    EXPECT_TRUE(c.SetToBookmark(five, false, false));
    EXPECT_EQ(CurrentName(c), "e");

    // The bookmark of a record whose key is gone: the next key, not found; found with keep crack.
    c.SetIndexName("ByQty");
    ASSERT_TRUE(c.FindKey(false, Row(c, "", 30).data(), 0, false, 0, nullptr));
    // This copy outlives the key it was taken from. In an index the bookmark is the key, so the
    // same bytes serve for DeleteKey and for the later positioning.
    const std::vector<uint8_t> gone = c.GetBookmark();
    // Removing the key and lowering the record count happen under one write lock, so the two
    // change together. The buffers are written after the lock is released.
    c.Table()->WriteLock();
    c.DeleteKey(gone.data());
    c.DecRecordCount();
    c.Table()->WriteUnlock();
    c.Table()->WriteBuffers();
    EXPECT_FALSE(c.SetToBookmark(gone.data(), false, false));
    EXPECT_EQ(CurrentName(c), "d");
    // The position is the same as before, on the key for 40. The second argument changes what is
    // returned for a missing key, not where the cursor goes.
    EXPECT_TRUE(c.SetToBookmark(gone.data(), true, false));
    EXPECT_EQ(CurrentName(c), "d");

    // Another cursor's record outside this cursor's range.
    TDataCursor& other = Open("T");
    other.SetIndexName("ByQty");
    ASSERT_TRUE(other.FindKey(false, Row(other, "", 70).data(), 0, false, 0, nullptr));
    c.SetRange(false, Row(c, "", 20).data(), 0, Row(c, "", 50).data(), 0);
    EXPECT_EQ(c.SetToCursor(other), KAVORI_RECNOTFOUND);
    ASSERT_TRUE(other.FindKey(false, Row(other, "", 40).data(), 0, false, 0, nullptr));
    EXPECT_EQ(c.SetToCursor(other), 0);
    EXPECT_EQ(CurrentName(c), "d");
    // The other cursor stays on ByQty while this one has no index, so the keys cannot be matched
    // directly. The record number is what both have in common.
    c.SetIndexNumber(kPhysicalOrder);
    EXPECT_EQ(c.SetToCursor(other), 0);
    EXPECT_EQ(c.GetRecordNumber(), other.GetRecordNumber());
}

// A search inside a range whose nearest key lies on the next leaf, past the range's end: the cursor
// stays on the range's last record after it, never outside the range.
TEST_F(NavigationTest, NearestSearchNeverLeavesTheRange) {
    // 200-byte keys: a leaf holds a handful of them, so the keys spread over several leaves.
    CreateCheckedTable(*db, "T", 0, NameQtyFields(200), {IndexDesc("", {}, true), IndexDesc("ByName", {2}, true)});
    TDataCursor& c = Open("T");
    std::vector<std::string> names;
    // The numbers all have three digits, so the names sort as text in the same order as they are
    // counted, from k100 to k159.
    for (int i = 0; i < 60; ++i) names.push_back("k" + std::to_string(100 + i));
    for (const std::string& name : names) LoadRecord(c, Row(c, name.c_str(), 0));
    c.Table()->WriteBuffers();
    c.SetIndexName("ByName");
    // The last key of the first leaf.
    c.SetToBegin();
    std::vector<uint8_t> record(c.GetRecordSize());
    ASSERT_EQ(c.GetNextRecord(record.data()), 0);
    const int32_t firstLeaf = c.CurrentPage()->PageNo;
    std::string last;
    while (c.GetNextRecord(record.data()) == 0 && c.CurrentPage()->PageNo == firstLeaf) last = NameOf(c, record);
    ASSERT_FALSE(last.empty());
    // Guards the setup: if all keys fitted on one leaf, the loop would end with the last name and
    // the test would not cross a page boundary.
    ASSERT_NE(last, names.back());

    // If the first leaf ended with k105, the range would end at k1055 and the search below would
    // be for k1051. No key lies between them; the next one, k106, is on the second leaf and beyond
    // the range.
    c.SetRange(false, Row(c, "k100", 0).data(), 0, Row(c, (last + "5").c_str(), 0).data(), 0);
    const int32_t inRange = c.GetRecordCount();
    std::vector<uint8_t> key(kKeyBufferSize, 0);
    const std::vector<uint8_t> wanted = Row(c, (last + "1").c_str(), 0);
    c.BuildKey(wanted.data(), key.data(), wanted.data());
    // SeekKey takes a finished key, so BuildKey has to fill the buffer first. The result is false
    // because the key is missing, even though the nearest one is asked for.
    EXPECT_FALSE(c.SeekKey(key.data(), true, false));
    EXPECT_TRUE(c.AfterLast());
    // The cursor is marked as past the end but still holds the last key in the range, so its
    // number equals the range's record count. Loading the current record below gives that same
    // record.
    EXPECT_EQ(c.GetCurrentKeyNumber(), inRange);
    c.LoadCurrentRecord(1);
    EXPECT_EQ(NameOf(c, std::vector<uint8_t>(c.GetCurrentRecordBuffer(),
                                             c.GetCurrentRecordBuffer() + c.GetRecordSize())),
              last);
    std::vector<uint8_t> out(c.GetRecordSize());
    ASSERT_EQ(c.GetPriorRecord(out.data()), 0);
    EXPECT_EQ(NameOf(c, out), last);
}

// Positioning by number inside a range that starts after the first key reaches the first record of
// the second leaf through the key counts of the branch pages.
TEST_F(NavigationTest, RecordNumberInsideARangeCrossesLeaves) {
    CreateCheckedTable(*db, "T", 0, NameQtyFields(200), {IndexDesc("", {}, true), IndexDesc("ByName", {2}, true)});
    TDataCursor& c = Open("T");
    for (int i = 0; i < 60; ++i) LoadRecord(c, Row(c, ("k" + std::to_string(100 + i)).c_str(), 0));
    c.Table()->WriteBuffers();
    c.SetIndexName("ByName");
    c.SetToBegin();
    std::vector<uint8_t> record(c.GetRecordSize());
    ASSERT_EQ(c.GetNextRecord(record.data()), 0);
    const int32_t firstLeaf = c.CurrentPage()->PageNo;
    // The empty body is intended: the loop stops when the page changes, and by then the record
    // buffer already holds the first record of the second leaf.
    while (c.GetNextRecord(record.data()) == 0 && c.CurrentPage()->PageNo == firstLeaf) {
    }
    const std::string secondLeafFirst = NameOf(c, record);
    // No range is set yet, so this number counts from the start of the index and can be compared
    // with the position number later.
    const int32_t absolute = c.GetCurrentKeyNumber();
    ASSERT_GT(absolute, 2);

    // "k2" sorts after k159, so the range leaves out k100 alone and holds 59 of the 60 records.
    c.SetRange(false, Row(c, "k101", 0).data(), 0, Row(c, "k2", 0).data(), 0);
    EXPECT_EQ(c.GetRecordCount(), 59);
    // The range begins at the second key, so numbers inside it are one lower than in the index: a
    // key with absolute number 7 would be number 6 here.
    EXPECT_TRUE(c.SetToRecordNumber(absolute - 1));
    EXPECT_EQ(CurrentName(c), secondLeafFirst);
    EXPECT_EQ(c.GetPositionNumber(), absolute);
    EXPECT_TRUE(c.SetToRecordNumber(59));
    EXPECT_EQ(CurrentName(c), "k159");
    EXPECT_FALSE(c.SetToRecordNumber(60));
    EXPECT_TRUE(c.AfterLast());
}

TEST_F(NavigationTest, LiveResultCursorOpensInPhysicalOrder) {
    CreateCheckedTable(*db, "T", 0, NameQtyFields(), {IndexDesc("", {}, true), IndexDesc("ByQty", {3}, true)});
    Fill(Open("T"), {{"b", 2}, {"a", 1}});
    // This cursor is built by hand because the live-result flag is set before opening, while the
    // fixture's Open returns a cursor that is already open.
    TDataCursor c(db);
    c.SetTableName("T");
    c.SetLiveResult(true);
    c.Open();
    EXPECT_EQ(c.IndexNo(), kPhysicalOrder);
    EXPECT_TRUE(c.NavigatesByBitmap());
    EXPECT_TRUE(c.BeforeFirst());
    EXPECT_EQ(c.GetRecordCount(), 2);
    // The order of storing is b, a; the Qty index would give a, b. The result therefore confirms
    // that no index is used.
    EXPECT_EQ(ReadAll(c), (std::vector<std::string>{"b", "a"}));
}

TEST_F(NavigationTest, CloneCopiesTheFieldsForANewRecord) {
    CreateCheckedTable(*db, "T", 0, NameQtyFields(), {IndexDesc("", {}, true)});
    TDataCursor& c = Open("T");
    Fill(c, {{"a", 10}});
    ASSERT_TRUE(c.SetToRecordNumber(1));
    // The filler and the preset null flag below make sure that the values checked were really
    // written by the clone and by GetField.
    std::vector<uint8_t> copy(c.GetRecordSize(), 0xEE);
    ASSERT_EQ(c.CloneCurrentRecord(copy.data()), 0);
    EXPECT_EQ(NameOf(c, copy), "a");
    int32_t qty = 0;
    bool isNull = true;
    c.GetField(3, copy.data(), isNull, &qty);
    EXPECT_EQ(qty, 10);
    // A new record: no slot of its own yet.
    EXPECT_EQ(TDataCursor::GetBufferRecordNumber(copy.data()), 0);
}

}  // namespace
}  // namespace kavori
