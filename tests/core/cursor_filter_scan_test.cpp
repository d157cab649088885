// Filters no index answers, read in physical order block by block: the view they make against the
// filter evaluated on every record, with this process's changes of an open transaction still only
// in the cache, and the records they keep for the reads of the view.
#include <gtest/gtest.h>

#include <set>
#include <string>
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

}  // namespace
}  // namespace kavori
