// Filters no index answers, read in physical order block by block: the view they make against the
// filter evaluated on every record, with this process's changes of an open transaction still only
// in the cache, and the records they keep for the reads of the view. A view in physical order read
// forward, block by block: the changes another cursor makes ahead of the reader, and the moves
// between its reads.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/cursor_filter.h"
#include "engine/core/data_cursor.h"
#include "engine/core/data_table.h"
#include "filter_test_support.h"
#include "table_builders.h"
#include "table_test_support.h"

namespace kavori {
namespace {

using testing::CreateCheckedTable;
using testing::IndexDesc;
using testing::MakeField;

class FilterScanTest : public testing::DirectoryTest {
protected:
    // [ID auto-increment, Name string(10), Qty int32, Price float] in insertion order, `count`
    // rows: Qty i % 97, Price i / 2, Name "n" + i. Rows of about 40 bytes: several blocks.
    TDataCursor& MakeTable(int count) {
        CreateCheckedTable(*db, "T", 0,
                           {MakeField(1, "ID", ftInt32, fstAutoInc), MakeField(2, "Name", ftString, 0, 10),
                            MakeField(3, "Qty", ftInt32), MakeField(4, "Price", ftFloat)},
                           {IndexDesc("", {}, true)});
        TDataCursor& c = Open("T");
        for (int i = 1; i <= count; ++i) Append(c, i);
        return c;
    }
    static void Append(TDataCursor& c, int i) {
        std::vector<uint8_t> record(c.GetRecordSize(), 0);
        const std::string name = "n" + std::to_string(i);
        const int32_t qty = i % 97;
        const double price = i / 2.0;
        c.PutField(2, record.data(), false, false, name.c_str());
        c.PutField(3, record.data(), false, false, &qty);
        c.PutField(4, record.data(), false, false, &price);
        c.AppendRecord(record.data(), true);
    }
    // The ids the filter selects, and those it keeps evaluated on every record of the view.
    static void ExpectViewAsEvaluated(TDataCursor& c, const char* text, size_t atLeast) {
        SCOPED_TRACE(text);
        TFilterOptions options;
        options.Text = text;
        TFilter* filter = c.AddFilter(options);
        ASSERT_EQ(filter->OptimizeLevel, 0);
        const std::set<int32_t> expected = testing::EvaluatedIds(c, *filter);
        c.ActivateFilter(filter);
        EXPECT_EQ(testing::ViewIds(c), expected);
        EXPECT_GE(expected.size(), atLeast);
        c.DropFilter(filter);
    }
};

TEST_F(FilterScanTest, ChangesOfAnOpenTransactionAreSeen) {
    TDataCursor& c = MakeTable(5000);
    // A scan first, over a cache with no change in it: the changes made after it are seen all the same.
    ExpectViewAsEvaluated(c, "Qty > 90", 200);
    db->StartTransaction();
    c.SetIndexNumber(kPhysicalOrder);
    std::vector<uint8_t> record(c.GetRecordSize());
    // From the end, so that the deletions leave the numbers still to come as they are.
    for (int32_t n = 5000; n >= 10; n -= 10) {
        ASSERT_TRUE(c.SetToRecordNumber(n));
        ASSERT_EQ(c.GetCurrentRecord(record.data(), false), 0);
        if (n % 70 == 0) {
            c.DeleteRecord(record.data(), true);
            continue;
        }
        const int32_t qty = 1000 + n;
        c.PutField(3, record.data(), false, false, &qty);
        c.ModifyRecord(record.data(), true, true);
    }
    for (int i = 5001; i <= 5300; ++i) Append(c, i);
    c.SetIndexNumber(0);
    // Changed, deleted and appended records all through the table, in every block.
    ExpectViewAsEvaluated(c, "Qty > 96", 400);
    ExpectViewAsEvaluated(c, "Qty > 96 OR Name = 'n5'", 400);
    ExpectViewAsEvaluated(c, "Qty < 5 AND Price >= 2000", 40);
    ExpectViewAsEvaluated(c, "NOT (Qty BETWEEN 3 AND 90)", 500);
    db->Rollback();
    ExpectViewAsEvaluated(c, "Qty > 90", 200);
}

// The records a scan selects stay in the cache, so reading the view after it finds them there:
// the reads of the view take no record that the scan did not keep.
TEST_F(FilterScanTest, SelectedRecordsAreKeptForTheView) {
    TDataCursor& c = MakeTable(6000);
    TDataFile& file = c.Table()->DataFile();
    file.ClearCache();
    TFilterOptions options;
    options.Text = "Qty = 5";
    TFilter* filter = c.AddFilter(options);
    c.ActivateFilter(filter);
    std::set<int32_t> cached;
    for (const TRecord* r : file.CachedRecords()) cached.insert(r->RecordNo);
    const std::set<int32_t> view = testing::ViewIds(c);
    ASSERT_EQ(view.size(), 62u);
    // In insertion order without deletions the ids are the record numbers.
    EXPECT_EQ(cached, view);
    std::set<int32_t> after;
    for (const TRecord* r : file.CachedRecords()) after.insert(r->RecordNo);
    EXPECT_EQ(after, view);
    c.DropFilter(filter);
}

// A reader half-way through a view in physical order meets what another cursor of this process
// changed ahead of it (changed, deleted and added records, in its block and in later ones), in a
// transaction or not; after a rollback it reads the table as it was.
TEST_F(FilterScanTest, PhysicalReadsMeetChangesMadeAheadOfThem) {
    for (const bool inTransaction : {false, true}) {
        SCOPED_TRACE(inTransaction ? "in a transaction" : "without a transaction");
        if (!cursors.empty()) {
            cursors.clear();
            db->DeleteTable("T", false);
        }
        TDataCursor& reader = MakeTable(5000);
        TDataCursor& writer = Open("T");
        reader.SetIndexNumber(kPhysicalOrder);
        writer.SetIndexNumber(kPhysicalOrder);
        std::map<int32_t, int32_t> table;  // id -> Qty
        for (int i = 1; i <= 5000; ++i) table[i] = i % 97;
        const std::map<int32_t, int32_t> before = table;
        std::vector<uint8_t> record(reader.GetRecordSize());
        const auto read = [&](TDataCursor& c) {
            bool isNull = true;
            int32_t qty = 0;
            c.GetField(3, record.data(), isNull, &qty);
            return std::pair{TDataCursor::GetRecordId(record.data()), qty};
        };
        reader.SetToBegin();
        for (int32_t id = 1; id <= 10; ++id) {
            ASSERT_EQ(reader.GetNextRecord(record.data()), 0);
            ASSERT_EQ(read(reader), std::pair(id, table[id]));
        }
        if (inTransaction) db->StartTransaction();
        std::vector<uint8_t> changed(writer.GetRecordSize());
        for (const int32_t n : {11, 20, 3000, 4999}) {
            ASSERT_TRUE(writer.SetToRecordNumber(n));
            ASSERT_EQ(writer.GetCurrentRecord(changed.data(), false), 0);
            const int32_t qty = 7000 + n;
            writer.PutField(3, changed.data(), false, false, &qty);
            writer.ModifyRecord(changed.data(), true, true);
            table[n] = qty;
        }
        // Numbers count the records of the view: from the end, so that those still to come hold.
        for (const int32_t n : {2500, 30, 12}) {
            ASSERT_TRUE(writer.SetToRecordNumber(n));
            ASSERT_EQ(writer.GetCurrentRecord(changed.data(), false), 0);
            writer.DeleteRecord(changed.data(), true);
            table.erase(n);
        }
        Append(writer, 5001);
        table[5001] = 5001 % 97;
        std::map<int32_t, int32_t> rest;
        while (reader.GetNextRecord(record.data()) == 0) rest.insert(read(reader));
        std::map<int32_t, int32_t> expected(table.upper_bound(10), table.end());
        EXPECT_EQ(rest, expected);
        if (inTransaction) {
            db->Rollback();
            std::map<int32_t, int32_t> all;
            reader.SetToBegin();
            while (reader.GetNextRecord(record.data()) == 0) all.insert(read(reader));
            EXPECT_EQ(all, before);
        }
    }
}

// Moves between forward reads: back a record, to a record number, to the end and to the start.
TEST_F(FilterScanTest, PhysicalReadsFollowTheMovesBetweenThem) {
    TDataCursor& c = MakeTable(5000);
    c.SetIndexNumber(kPhysicalOrder);
    std::vector<uint8_t> record(c.GetRecordSize());
    const auto id = [&] { return TDataCursor::GetRecordId(record.data()); };
    c.SetToBegin();
    for (int i = 0; i < 100; ++i) ASSERT_EQ(c.GetNextRecord(record.data()), 0);
    EXPECT_EQ(id(), 100);
    ASSERT_EQ(c.GetPriorRecord(record.data()), 0);
    EXPECT_EQ(id(), 99);
    ASSERT_EQ(c.GetNextRecord(record.data()), 0);
    EXPECT_EQ(id(), 100);
    EXPECT_EQ(c.GetPositionNumber(), 100);
    ASSERT_TRUE(c.SetToRecordNumber(4000));
    ASSERT_EQ(c.GetNextRecord(record.data()), 0);
    EXPECT_EQ(id(), 4001);
    EXPECT_EQ(c.GetPositionNumber(), 4001);
    ASSERT_TRUE(c.SetToRecordNumber(50));
    ASSERT_EQ(c.GetNextRecord(record.data()), 0);
    EXPECT_EQ(id(), 51);
    c.SetToEnd();
    EXPECT_EQ(c.GetNextRecord(record.data()), KAVORI_EOF);
    c.SetToBegin();
    ASSERT_EQ(c.GetNextRecord(record.data()), 0);
    EXPECT_EQ(id(), 1);
    std::vector<uint8_t> current(c.GetRecordSize());
    ASSERT_EQ(c.GetCurrentRecord(current.data(), false), 0);
    EXPECT_EQ(current, record);
}

}  // namespace
}  // namespace kavori
