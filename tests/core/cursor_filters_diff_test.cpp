// Filters through indexes against filters read record by record: random tables built twice by
// the same appends and deletes, once without secondary indexes and once with them, must select
// the same records for every filter, and the same as evaluating the filter on every record.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/core/cursor_filter.h"
#include "engine/core/data_cursor.h"
#include "engine/expressions/exp_evaluator.h"
#include "engine/expressions/value_convert.h"
#include "filter_test_support.h"
#include "table_test_support.h"

namespace kavori {
namespace {

using testing::CreateCheckedTable;
using testing::IndexDesc;
using testing::MakeField;

constexpr uint16_t kEnglish = 0x0409;

// [ID auto-increment, Name string(6), Qty int32, Small int16, Big int64, Flag boolean].
std::vector<TFieldDescImage> MixedFields() {
    // The numbers 2 to 6 return as literals in Indexes and in the PutField calls of Build, so a
    // field moved here has to move there too.
    return {MakeField(1, "ID", ftInt32, fstAutoInc), MakeField(2, "Name", ftString, 0, 6),
            MakeField(3, "Qty", ftInt32),           MakeField(4, "Small", ftInt16),
            MakeField(5, "Big", ftInt64),           MakeField(6, "Flag", ftBoolean)};
}

// The secondary indexes: every kind of index leads some column.
std::vector<TIndexDescImage> Indexes(bool descending) {
    // The same index the plain table is created with, so the two tables differ by the indexes
    // pushed below and nothing else.
    std::vector<TIndexDescImage> indexes = {IndexDesc("", {}, true)};
    if (!descending) {
        indexes.push_back(IndexDesc("ByName", {2}, false));
        indexes.push_back(IndexDesc("ByNameNoCase", {2, 3}, false, false, true));
        indexes.push_back(IndexDesc("ByQtyName", {3, 2}, false));
        indexes.push_back(IndexDesc("BySmall", {4}, false));
        // Unique, which is why Build never repeats a Big value.
        indexes.push_back(IndexDesc("ByBig", {5}, true));
        indexes.push_back(IndexDesc("ByFlag", {6}, false));
    } else {
        indexes.push_back(IndexDesc("ByNameDown", {2}, false, true));
        indexes.push_back(IndexDesc("ByNameNoCaseDown", {2}, false, true, true));
        indexes.push_back(IndexDesc("ByQtyDown", {3}, false, true));
        indexes.push_back(IndexDesc("BySmallQty", {4, 3}, false));
        indexes.push_back(IndexDesc("ByBigDown", {5}, true, true));
        indexes.push_back(IndexDesc("ByFlagDown", {6}, false, true));
    }
    return indexes;
}

struct Layout {
    uint16_t languageId;
    bool descending;
};

// Build fills the two tables; Select runs one filter on one cursor and reports what it found and
// what it cost. The tables must stay equal record for record, since ids are compared across them.
class FilterDifferentialTest : public testing::DirectoryTest, public ::testing::WithParamInterface<Layout> {
protected:
    // Both tables get the same random records, with deleted slots reused by later appends.
    void Build() {
        const Layout layout = GetParam();
        CreateCheckedTable(*db, "Plain", layout.languageId, MixedFields(), {IndexDesc("", {}, true)});
        CreateCheckedTable(*db, "Keyed", layout.languageId, MixedFields(), Indexes(layout.descending));
        TDataCursor& plain = Open("Plain");
        TDataCursor& keyed = Open("Keyed");
        // The seed depends on the layout alone and the sequence of mt19937 is fixed by the
        // standard, so a failure repeats with the same data. Plain modulo avoids the library
        // distributions, whose results differ between implementations.
        std::mt19937 random(20261212u + layout.languageId + (layout.descending ? 7u : 0u));
        // The null entry leaves the field of the zeroed record unwritten, which makes it null.
        // Among the rest are names differing only by case, common prefixes and a star, to sit at
        // the edges of the filters below; "abcdef" fills all six characters.
        const std::vector<const char*> names = {nullptr, "a",  "b",  "bc", "B",     "Bc",
                                                "c",     "ab", "zz", "b*", "\xE9t", "abcdef"};
        const std::vector<int64_t> numbers = {-5, -1, 0, 1, 2, 3, 5, 7, 100};
        int64_t big = -1000;
        auto pick = [&](size_t n) { return static_cast<size_t>(random() % n); };
        auto append = [&] {
            std::vector<uint8_t> record(plain.GetRecordSize(), 0);
            const char* name = names[pick(names.size())];
            if (name != nullptr) plain.PutField(2, record.data(), false, false, name);
            if (pick(8) != 0) {
                int32_t qty = static_cast<int32_t>(numbers[pick(numbers.size())]);
                // The border values give filters such as Qty > 2147483647 and Qty < -2147483648
                // records to go wrong on. About one value in twenty becomes one.
                if (pick(20) == 0) qty = pick(2) ? INT32_MAX : INT32_MIN;
                plain.PutField(3, record.data(), false, false, &qty);
            }
            if (pick(8) != 0) {
                int16_t small = static_cast<int16_t>(numbers[pick(numbers.size())]);
                if (pick(20) == 0) small = pick(2) ? INT16_MAX : INT16_MIN;
                plain.PutField(4, record.data(), false, false, &small);
            }
            // Unique: every value once (and NULL once at most).
            big += 1 + static_cast<int64_t>(pick(3));
            int64_t value = big;
            // big starts at -1000 and grows by 1 to 3 per record, reaching at most 80 over 360
            // appends. Adding it to the limits therefore keeps the values distinct and inside the
            // type: the lowest possible is INT64_MIN + 1, when big is -999.
            if (pick(50) == 0) value = pick(2) ? INT64_MAX - 1000 + big : INT64_MIN + 1000 + big;
            plain.PutField(5, record.data(), false, false, &value);
            if (pick(4) != 0) {
                const uint16_t flag = pick(2);
                plain.PutField(6, record.data(), false, false, &flag);
            }
            // AppendRecord is given a writable buffer, so the copy is taken first and both tables
            // are handed the same bytes.
            std::vector<uint8_t> copy = record;
            plain.AppendRecord(record.data(), true);
            keyed.AppendRecord(copy.data(), true);
        };
        auto removeSome = [&](int every) {
            for (TDataCursor* c : {&plain, &keyed}) c->SetIndexNumber(kPhysicalOrder);
            std::vector<uint8_t> record(plain.GetRecordSize());
            const int32_t total = plain.GetRecordCount();
            // Numbers count the records still there, so a deletion shifts those behind it. Going
            // down leaves the numbers to come as they were: with 300 records and every 7, it takes
            // 294, 287 and so on down to 7, 42 in all.
            for (int32_t n = total; n >= 1; --n) {
                if (n % every != 0) continue;
                for (TDataCursor* c : {&plain, &keyed}) {
                    ASSERT_TRUE(c->SetToRecordNumber(n));
                    ASSERT_EQ(c->GetCurrentRecord(record.data(), false), 0);
                    c->DeleteRecord(record.data(), true);
                }
            }
            for (TDataCursor* c : {&plain, &keyed}) c->SetIndexNumber(0);
        };
        for (int i = 0; i < 300; ++i) append();
        // The 60 appends after this fill the 42 freed slots and add 18 more; the second round then
        // takes 28 of 318 records and leaves 290.
        removeSome(7);
        for (int i = 0; i < 60; ++i) append();
        removeSome(11);
        ASSERT_EQ(plain.GetTableRecordCount(), keyed.GetTableRecordCount());
        // Makes sure that deleted slots remain, which the scans have to pass over.
        ASSERT_LT(plain.GetTableRecordCount(), plain.GetPhysicalRecordTotal());
    }

    static std::set<int32_t> Ids(TDataCursor& c) { return testing::ViewIds(c); }
    static std::set<int32_t> Evaluated(TDataCursor& c, const TFilter& filter) {
        return testing::EvaluatedIds(c, filter);
    }

    struct Selection {
        std::set<int32_t> ids;
        uint8_t level = 0;
        int64_t reads = 0;
    };
    static Selection Select(TDataCursor& c, const char* text, bool caseInsensitive, bool estimate, bool costRule) {
        TFilterOptions options;
        options.Text = text;
        options.CaseInsensitive = caseInsensitive;
        options.Estimate = estimate;
        options.CostRule = costRule;
        TFilter* filter = c.AddFilter(options);
        Selection selection;
        selection.level = filter->OptimizeLevel;
        // FilterRecordReads is a running count, so the difference spans the activation alone; the
        // ids are read afterwards and do not add to it.
        const int64_t before = c.FilterRecordReads();
        c.ActivateFilter(filter);
        selection.reads = c.FilterRecordReads() - before;
        selection.ids = Ids(c);
        c.DropFilter(filter);
        return selection;
    }
};

TEST_P(FilterDifferentialTest, IndexPathScanAndEvaluationAgree) {
    Build();
    TDataCursor& plain = Open("Plain");
    TDataCursor& keyed = Open("Keyed");
    // Opened by hand instead of through Open, because the live flag is set while the cursor is
    // still closed.
    TDataCursor live(db);
    live.SetTableName("Keyed");
    live.SetLiveResult(true);
    live.Open();
    // The limits match the border values that Build plants, BETWEEN 5 AND 0 is an empty range, and
    // 2.5 and 3.0 set a decimal constant against an integer column.
    const std::vector<const char*> texts = {
        "Qty = 3", "Qty <> 3", "Qty < 2", "Qty <= 2", "Qty > 2", "Qty >= 2", "Qty IS NULL", "Qty IS NOT NULL",
        "Qty = NULL", "Qty <> NULL", "Qty > -2147483648", "Qty >= -2147483648", "Qty < -2147483648",
        "Qty < 2147483647", "Qty > 2147483647", "Qty <= 2147483647", "Qty = 2147483647", "Qty <> -2147483648",
        "Qty IN (1, 5, 100)", "Qty NOT IN (1, 5)", "Qty BETWEEN 0 AND 5", "Qty NOT BETWEEN 0 AND 5",
        "Qty BETWEEN 5 AND 0", "5 > Qty", "NOT (Qty > 2)", "Qty > 2.5", "Qty = 3.0",
        "Small = -1", "Small < 0", "Small >= 32767", "Small > -32768", "Small <= -32768", "Small BETWEEN -1 AND 1",
        "Big > 0", "Big <= -900", "Big = -997", "Big < 9223372036854775807", "Big >= -9223372036854775807",
        "Big IN (-1000, -999, -998, -997)",
        "Name = 'b'", "Name <> 'b'", "Name < 'B'", "Name <= 'b'", "Name > 'b'", "Name >= 'bc'", "Name < 'c'",
        "Name IS NULL", "Name IS NOT NULL", "Name = 'b*'", "Name <> 'b*'", "Name LIKE 'b%'", "Name NOT LIKE 'b%'",
        "Name LIKE '%c'", "UPPER(Name) = 'BC'", "UPPER(Name) = 'bc'", "UPPER(Name) < 'C'", "UPPER(Name) >= 'B'",
        "UPPER(Name) IN ('A', 'BC')", "UPPER(Name) = 'B*'", "Name IN ('a', 'bc', 'zz')", "Name NOT IN ('a', 'b')",
        "Name BETWEEN 'a' AND 'bc'", "Name NOT BETWEEN 'a' AND 'bc'", "Name = 'zzzzzzzzz'", "Name < 'zzzzzzzzz'",
        "Name > '\xE9'", "Name >= 'b' AND Name <= 'c'",
        // Constants longer than the field: the key would hold them cut to its size.
        "Name = 'abcdefg'", "Name <> 'abcdefg'", "Name < 'abcdefg'", "Name <= 'abcdefg'", "Name >= 'abcdefg'",
        "Name > 'abcdef'", "Name IN ('abcdefg', 'b')", "Name BETWEEN 'abcdefa' AND 'abcdefz'",
        "Name LIKE 'abcdefg%'", "UPPER(Name) = 'ABCDEFG'", "UPPER(Name) < 'ABCDEFG'",
        "Flag", "NOT Flag", "Flag = False", "Flag IS NULL",
        "Qty > 0 AND Small < 3", "Qty < 0 OR Qty > 5", "Qty < 0 OR Name = 'b'", "(Qty > 0 OR Small = 2) AND NOT Flag",
        "NOT (Name = 'b' OR Qty IN (1, 2)) AND Big > -900", "Qty + 1 > 3 AND Name LIKE 'b%'",
        "Name IN ('a', Name)", "NOT (NOT (Small > 0 AND Qty > 0))",
    };
    // Texts answered wholly through indexes (without the cost rule), so the comparison is not an
    // empty one.
    int answered = 0;
    for (const char* text : texts) {
        for (bool caseInsensitive : {false, true}) {
            SCOPED_TRACE(::testing::Message() << text << (caseInsensitive ? " (case ignored)" : ""));
            TFilterOptions options;
            options.Text = text;
            options.CaseInsensitive = caseInsensitive;
            // This filter is never activated: it is only evaluated record by record, and its
            // result is the yardstick for the three cursors below.
            TFilter* reference = plain.AddFilter(options);
            const std::set<int32_t> expected = Evaluated(plain, *reference);
            plain.DropFilter(reference);

            const Selection scan = Select(plain, text, caseInsensitive, false, false);
            // Without a secondary index the level must be 0; otherwise the plain table would not
            // be testing the scan.
            EXPECT_EQ(scan.level, 0);
            EXPECT_EQ(scan.ids, expected);
            for (bool costRule : {false, true}) {
                SCOPED_TRACE(costRule ? "complements" : "ranges");
                // One switch sets both the estimate and the cost rule, so they are tested off
                // together and on together.
                const Selection indexed = Select(keyed, text, caseInsensitive, costRule, costRule);
                EXPECT_EQ(indexed.ids, expected);
                // Level 2 stands for an answer from indexes alone, so not one record may be read
                // while activating. Other levels are held only to the right ids.
                if (indexed.level == 2) {
                    EXPECT_EQ(indexed.reads, 0);
                    if (!costRule) ++answered;
                }
            }
            const Selection rated = Select(live, text, caseInsensitive, true, true);
            EXPECT_EQ(rated.ids, expected);
        }
    }
    // Equal ids alone would pass even if each filter fell back to a scan. The floor counts pairs
    // of text and case setting, and is lower for the layouts with a language.
    EXPECT_GE(answered, GetParam().languageId == 0 ? 140 : 100);
}

INSTANTIATE_TEST_SUITE_P(Layouts, FilterDifferentialTest,
                         ::testing::Values(Layout{0, false}, Layout{0, true}, Layout{kEnglish, false},
                                           Layout{kEnglish, true}),
                         [](const ::testing::TestParamInfo<Layout>& info) {
                             // Gives names such as EnglishDescending; googletest needs them unique
                             // within the suite and free of blanks and punctuation.
                             return std::string(info.param.languageId == 0 ? "NoLanguage" : "English") +
                                    (info.param.descending ? "Descending" : "Ascending");
                         });

}  // namespace
}  // namespace kavori
