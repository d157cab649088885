// Filters of a cursor: adding and dropping them, their errors, how their trees are rated, and the
// view they make while records come and go.
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/core/cursor_filter.h"
#include "engine/core/data_cursor.h"
#include "engine/expressions/exp_checker.h"
#include "engine/expressions/exp_parser.h"
#include "engine/expressions/exp_evaluator.h"
#include "engine/expressions/exp_wire.h"
#include "engine/storage/blob_file.h"
#include "table_test_support.h"

namespace kavori {
namespace {

using testing::CreateCheckedTable;
using testing::EngineErrorOf;
using testing::ErrorCodeOf;
using testing::IndexDesc;
using testing::MakeField;

// [ID auto-increment, Name string(10), Price int32, City string(10), Active boolean, Notes memo].
std::vector<TFieldDescImage> ShopFields() {
    return {MakeField(1, "ID", ftInt32, fstAutoInc), MakeField(2, "Name", ftString, 0, 10),
            MakeField(3, "Price", ftInt32),           MakeField(4, "City", ftString, 0, 10),
            MakeField(5, "Active", ftBoolean),        MakeField(6, "Notes", ftBlob, fstMemo)};
}

class FilterTest : public testing::DirectoryTest {
protected:
    // Table T in insertion order with the secondary indexes given.
    TDataCursor& MakeShop(std::vector<TIndexDescImage> indexes = {}, const std::string& name = "T") {
        indexes.insert(indexes.begin(), IndexDesc("", {}, true));
        CreateCheckedTable(*db, name, 0, ShopFields(), indexes);
        return Open(name);
    }
    static std::vector<uint8_t> Row(TDataCursor& c, const char* name, int32_t price, const char* city = "x",
                                    bool active = true) {
        std::vector<uint8_t> record(c.RecordSize(), 0);
        const uint16_t flag = active ? 1 : 0;
        c.PutField(2, record.data(), false, false, name);
        c.PutField(3, record.data(), false, false, &price);
        c.PutField(4, record.data(), false, false, city);
        c.PutField(5, record.data(), false, false, &flag);
        return record;
    }
    static void Append(TDataCursor& c, const char* name, int32_t price, const char* city = "x", bool active = true) {
        std::vector<uint8_t> record = Row(c, name, price, city, active);
        c.AppendRecord(record.data(), true);
    }
    static std::string NameOf(TDataCursor& c, const uint8_t* record) {
        bool isNull = true;
        char name[32] = {};
        c.GetField(2, record, isNull, name);
        return isNull ? "null" : name;
    }
    static std::string CurrentName(TDataCursor& c) {
        std::vector<uint8_t> record(c.RecordSize());
        if (c.GetCurrentRecord(record.data(), false) != 0) return "-";
        return NameOf(c, record.data());
    }
    static std::vector<std::string> Names(TDataCursor& c) {
        std::vector<std::string> names;
        std::vector<uint8_t> record(c.RecordSize());
        c.SetToBegin();
        while (c.GetNextRecord(record.data()) == 0) names.push_back(NameOf(c, record.data()));
        return names;
    }
    static TFilter* AddText(TDataCursor& c, const char* text, bool estimate = false, bool costRule = false) {
        TFilterOptions options;
        options.Text = text;
        options.Estimate = estimate;
        options.CostRule = costRule;
        return c.AddFilter(options);
    }
    // The records the filter text selects on its own.
    static std::vector<std::string> Selected(TDataCursor& c, const char* text) {
        TFilter* filter = AddText(c, text);
        c.ActivateFilter(filter);
        std::vector<std::string> names = Names(c);
        c.DropFilter(filter);
        return names;
    }
    // The message after the "KAVORI Engine Error # <code> " prefix.
    static std::string MessageOf(const std::optional<EKAVORIEngineError>& error) {
        if (!error) return "no error";
        const std::string prefix = "KAVORI Engine Error # " + std::to_string(error->ErrorCode) + " ";
        const std::string text = error->what();
        return text.rfind(prefix, 0) == 0 ? text.substr(prefix.size()) : text;
    }
};

TEST_F(FilterTest, SixtyFourFiltersAtMost) {
    TDataCursor& c = MakeShop();
    for (int i = 0; i < 64; ++i) AddText(c, "Price > 1");
    EXPECT_EQ(c.Filters().size(), 64u);
    const auto error = EngineErrorOf([&] { AddText(c, "Price > 1"); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->ErrorCode, KAVORI_INTERNALLIMIT);
    EXPECT_EQ(MessageOf(error), "Too many filters defined for the table 'T'");
    EXPECT_EQ(c.Filters().size(), 64u);
    c.DropFilter(nullptr);
    EXPECT_TRUE(c.Filters().empty());
}

TEST_F(FilterTest, UnknownFilterHandle) {
    TDataCursor& c = MakeShop();
    TDataCursor& other = Open("T");
    TFilter* foreign = AddText(other, "Price > 1");
    const auto error = EngineErrorOf([&] { c.DropFilter(foreign); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->ErrorCode, KAVORI_NOSUCHFILTER);
    EXPECT_EQ(MessageOf(error), "Invalid filter handle specified for the table 'T'");
    EXPECT_EQ(ErrorCodeOf([&] { c.ActivateFilter(foreign); }), KAVORI_NOSUCHFILTER);
    EXPECT_EQ(ErrorCodeOf([&] { c.DeactivateFilter(foreign); }), KAVORI_NOSUCHFILTER);
    // A tree for a filter that is not active.
    TFilter* own = AddText(c, "Price > 1");
    TExpTokenPtr tree(NewExpToken());
    EXPECT_EQ(ErrorCodeOf([&] { c.ApplyFilterExpression(tree.get(), own); }), KAVORI_NOSUCHFILTER);
    EXPECT_EQ(ErrorCodeOf([&] { c.ApplyFilterExpression(tree.get(), foreign); }), KAVORI_NOSUCHFILTER);
}

TEST_F(FilterTest, BadFilterText) {
    TDataCursor& c = MakeShop();
    struct Case {
        const char* text;
        const char* message;
    };
    for (const Case& k : {Case{"", "Filter error for the table 'T' - filter expression is empty"},
                          Case{"   ", "Filter error for the table 'T' - filter expression is empty"},
                          Case{"Price + 1", "Filter error for the table 'T' - filter expression must be a boolean expression"},
                          Case{"Name = 'x' Price > 5", nullptr}, Case{"Nothing = 1", nullptr},
                          Case{"Price = 'abc' +", nullptr}}) {
        SCOPED_TRACE(k.text);
        const auto error = EngineErrorOf([&] { AddText(c, k.text); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->ErrorCode, KAVORI_INVALIDFILTER);
        EXPECT_EQ(error->ErrorTable, "T");
        if (k.message != nullptr) {
            EXPECT_EQ(MessageOf(error), k.message);
        }
    }
    const auto error = EngineErrorOf([&] { c.AddFilter(TFilterOptions{}); });
    EXPECT_EQ(MessageOf(error), "Filter error for the table 'T' - filter expression is invalid");
    EXPECT_TRUE(c.Filters().empty());
}

// A filter of 1,000 levels is read through the index and the records it keeps are those it
// selects; one level more is refused, as is a chain of 20,000 terms (no stack is exhausted).
TEST_F(FilterTest, FilterTreesOfUpTo1000Levels) {
    TDataCursor& c = MakeShop({IndexDesc("ByPrice", {3}, false)});
    Append(c, "a", 1);
    Append(c, "b", 2);
    Append(c, "c", 3);
    // n terms joined by op: n - 1 operators over a comparison of two levels.
    const auto chain = [](const char* op, int terms) {
        std::string text = "Price = 3";
        for (int i = 1; i < terms; ++i) text += std::string(op) + "Price = " + std::to_string(i % 2 + 1);
        return text;
    };
    EXPECT_EQ(Selected(c, chain(" OR ", 999).c_str()), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(Selected(c, chain(" AND ", 999).c_str()), (std::vector<std::string>{}));
    EXPECT_EQ(Selected(c, ("NOT (" + chain(" OR ", 998) + ")").c_str()), (std::vector<std::string>{}));
    for (const std::string& text :
         {chain(" OR ", 1000), chain(" AND ", 1000), "NOT (" + chain(" OR ", 999) + ")", chain(" OR ", 20000)}) {
        SCOPED_TRACE(text.substr(0, 40));
        const auto error = EngineErrorOf([&] { AddText(c, text.c_str()); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->ErrorCode, KAVORI_INVALIDFILTER);
        EXPECT_EQ(error->ErrorTable, "T");
        EXPECT_NE(MessageOf(error).find("Expressions of more than 1000 levels are not allowed in filter expression"),
                  std::string::npos)
            << MessageOf(error);
    }
    EXPECT_TRUE(c.Filters().empty());
}

// A quoted name compared with a column stays a string; a bare name is the column.
TEST_F(FilterTest, NamesAndStrings) {
    TDataCursor& c = MakeShop();
    Append(c, "Name", 1, "Name");
    Append(c, "b", 2, "City");
    EXPECT_EQ(Selected(c, "City = 'Name'"), (std::vector<std::string>{"Name"}));
    EXPECT_EQ(Selected(c, "City = Name"), (std::vector<std::string>{"Name"}));
    EXPECT_EQ(Selected(c, "Active"), (std::vector<std::string>{"Name", "b"}));
}

TEST_F(FilterTest, PlacementKeepsWithinEarlierFiltersLast) {
    TDataCursor& c = MakeShop();
    TFilterOptions later;
    later.Text = "Price > 1";
    later.WithinEarlierFilters = true;
    TFilter* a = c.AddFilter(later);
    TFilter* b = AddText(c, "Price > 2");
    TFilter* d = c.AddFilter(later);
    TFilter* e = AddText(c, "Price > 3");
    ASSERT_EQ(c.Filters().size(), 4u);
    EXPECT_EQ(c.Filters()[0].get(), b);
    EXPECT_EQ(c.Filters()[1].get(), e);
    EXPECT_EQ(c.Filters()[2].get(), a);
    EXPECT_EQ(c.Filters()[3].get(), d);
    EXPECT_FALSE(b->Active);
}

// A memo column reads as its text: the whole BLOB, however long, and NULL only without one.
TEST_F(FilterTest, MemoColumnsReadTheirText) {
    TDataCursor& c = MakeShop();
    auto append = [&](const char* name, const std::string& notes) {
        std::vector<uint8_t> record = Row(c, name, 1);
        if (!notes.empty()) {
            int64_t size = 0;
            ASSERT_EQ(c.OpenBlob(6, record.data(), TBlobBuffer::omWrite, false, true, size), 0);
            ASSERT_EQ(c.PutBlob(6, record.data(), 0, notes.data(), static_cast<int64_t>(notes.size()), false), 0);
        }
        c.AppendRecord(record.data(), true);
    };
    append("box", "a box");
    append("none", "");
    append("long", std::string(5000, 'a') + "x");
    append("abc", "abc");
    struct Case {
        const char* text;
        std::vector<std::string> names;
    };
    for (const Case& k : {Case{"Notes LIKE '%x%'", {"box", "long"}}, Case{"Notes IS NULL", {"none"}},
                          Case{"Notes IS NOT NULL", {"box", "long", "abc"}}, Case{"Notes = 'abc'", {"abc"}},
                          Case{"Notes LIKE 'a%x'", {"box", "long"}},
                          Case{"Notes LIKE '%aax'", {"long"}}}) {
        SCOPED_TRACE(k.text);
        EXPECT_EQ(Selected(c, k.text), k.names);
    }
}

// A BLOB that cannot be opened for reading is an engine error, not a NULL value.
TEST_F(FilterTest, UnreadableMemoIsAnError) {
    TDataCursor& c = MakeShop();
    TDataCursor& other = Open("T");
    // The slot holds the handle of a BLOB open in another cursor.
    std::vector<uint8_t> record = Row(other, "n", 1);
    int64_t size = 0;
    ASSERT_EQ(other.OpenBlob(6, record.data(), TBlobBuffer::omWrite, false, true, size), 0);
    ASSERT_EQ(other.PutBlob(6, record.data(), 0, "x", 1, false), 0);
    TFilter* filter = AddText(c, "Notes LIKE '%x%'");
    const TFieldValueCallback values{&c, &TDataCursor::ReadFilterColumnValue};
    EXPECT_EQ(ErrorCodeOf([&] { EvaluateExpToken(filter->Expression, record.data(), values, 0, 0); }),
              KAVORI_INVALIDBLOBOFFSET);
    EXPECT_EQ(c.OpenBlobCount(), 0u);
    EXPECT_EQ(other.FreeBlob(6, record.data(), false), 0);
}

// Rated without key counts: an index led by the compared column answers the node.
TEST_F(FilterTest, RatingWithoutEstimates) {
    TDataCursor& c = MakeShop({IndexDesc("ByPrice", {3}, false), IndexDesc("ByActive", {5}, false)});
    for (int i = 1; i <= 8; ++i) Append(c, ("n" + std::to_string(i)).c_str(), i, i % 2 ? "x" : "y", i % 3 != 0);
    struct Case {
        const char* text;
        uint8_t level;
    };
    for (const Case& k : {Case{"Price > 5", 2}, Case{"5 < Price", 2}, Case{"Notes LIKE '%x%' AND Price > 5", 1},
                          Case{"City LIKE '%x%' OR Price > 5", 0}, Case{"Price > 5 OR Price < 2", 2},
                          Case{"NOT (Price > 5)", 2}, Case{"Name IN ('a', City)", 0}, Case{"Price IN (1, 2)", 2},
                          Case{"Price BETWEEN 2 AND 4", 2}, Case{"Price IS NULL", 2}, Case{"Active", 2},
                          Case{"Price > 2.5", 0}, Case{"Price + 0 > 5", 0}, Case{"Price > 5 AND Notes LIKE '%x%'", 1},
                          Case{"Price > 5 AND City LIKE '%x%'", 1}}) {
        SCOPED_TRACE(k.text);
        EXPECT_EQ(AddText(c, k.text)->OptimizeLevel, k.level);
    }
    // The indexed side goes first.
    for (TFilter* both : {c.Filters()[2].get(), c.Filters()[c.Filters().size() - 2].get()}) {
        ASSERT_EQ(both->Expression->Code, opAnd);
        EXPECT_EQ(both->Expression->Left->OptimizeLevel, 2);
        EXPECT_EQ(both->Expression->Left->Left->ColumnName, "Price");
        EXPECT_EQ(both->Expression->Right->OptimizeLevel, 0);
    }
    // The mirrored comparison selects what the plain one does.
    EXPECT_EQ(Selected(c, "5 < Price"), Selected(c, "Price > 5"));
    EXPECT_EQ(Selected(c, "5 < Price"), (std::vector<std::string>{"n6", "n7", "n8"}));
    EXPECT_EQ(Selected(c, "Active"), Selected(c, "Active = True"));
    EXPECT_EQ(Selected(c, "Active"), (std::vector<std::string>{"n1", "n2", "n4", "n5", "n7", "n8"}));
    EXPECT_EQ(Selected(c, "Price > 5 AND City LIKE '%x%'"), (std::vector<std::string>{"n7"}));
}

TEST_F(FilterTest, CaseOfTheIndexDecides) {
    struct Case {
        bool noCase;
        const char* text;
        uint8_t level;
    };
    for (const Case& k : {Case{true, "UPPER(Name) = 'ABC'", 2}, Case{false, "UPPER(Name) = 'ABC'", 0},
                          Case{true, "Name = 'abc'", 0}, Case{false, "Name = 'abc'", 2}}) {
        SCOPED_TRACE(::testing::Message() << k.text << (k.noCase ? " no-case" : " case-sensitive"));
        TDataCursor& t = MakeShop({IndexDesc("ByName", {2}, false, false, k.noCase)}, "T" + std::to_string(cursors.size()));
        Append(t, "abc", 1);
        Append(t, "ABC", 2);
        Append(t, "Abd", 3);
        EXPECT_EQ(AddText(t, k.text)->OptimizeLevel, k.level);
        t.DropFilter(nullptr);
        const std::vector<std::string> expected = std::string(k.text).find("UPPER") != std::string::npos
                                                      ? std::vector<std::string>{"abc", "ABC"}
                                                      : std::vector<std::string>{"abc"};
        EXPECT_EQ(Selected(t, k.text), expected);
    }
}

// The cost rule of live results: a comparison expected to match more than 90% of the records is
// read record by record, unless a fully answered comparison stands beside it.
TEST_F(FilterTest, CostRule) {
    CreateCheckedTable(*db, "T", 0, ShopFields(),
                       {IndexDesc("", {}, true), IndexDesc("ByPrice", {3}, false), IndexDesc("ByName", {2}, true)});
    {
        TDataCursor& w = Open("T");
        for (int i = 0; i < 100; ++i) Append(w, ("n" + std::to_string(i)).c_str(), i);
    }
    TDataCursor live(db);
    live.SetTableName("T");
    live.SetLiveResult(true);
    live.Open();
    TFilter* wide = AddText(live, "Price >= 0", true, true);
    EXPECT_EQ(wide->OptimizeLevel, 0);
    EXPECT_EQ(wide->Expression->CouldOptimize, 1);
    EXPECT_EQ(wide->Expression->CouldOptimizeLevel, 2);
    EXPECT_EQ(wide->Expression->EstimatedKeys, 100);
    TFilter* narrow = AddText(live, "Price >= 95", true, true);
    EXPECT_EQ(narrow->OptimizeLevel, 2);
    EXPECT_EQ(narrow->Expression->EstimatedKeys, 5);
    TFilter* beside = AddText(live, "Price >= 0 AND Name = 'n7'", true, true);
    EXPECT_EQ(beside->OptimizeLevel, 2);
    EXPECT_EQ(beside->Expression->Left->CouldOptimize, 0);
    EXPECT_EQ(beside->Expression->EstimatedKeys, 1);
    // Without the cost rule (not a live result) the wide comparison keeps its index.
    TDataCursor& plain = Open("T");
    EXPECT_EQ(AddText(plain, "Price >= 0", true, true)->OptimizeLevel, 2);
    // Both select the same records, and only the rejected one reads them.
    live.ActivateFilter(wide);
    const int64_t reads = live.FilterRecordReads();
    EXPECT_EQ(reads, 100);
    EXPECT_EQ(live.GetRecordCount(), 100);
    live.ActivateFilter(beside);
    EXPECT_EQ(live.FilterRecordReads(), reads);
    EXPECT_EQ(Names(live), (std::vector<std::string>{"n7"}));
}

// An index whose branch pages keep no key counts gives no estimate, and the cost rule rejects
// nothing on it.
TEST_F(FilterTest, NoKeyCountsNoEstimate) {
    TIndexDescImage byPrice = IndexDesc("ByPrice", {3}, false);
    byPrice[kIdxDescNoCountOfs] = 1;
    CreateCheckedTable(*db, "T", 0, ShopFields(), {IndexDesc("", {}, true), byPrice});
    {
        TDataCursor& w = Open("T");
        for (int i = 0; i < 20; ++i) Append(w, ("n" + std::to_string(i)).c_str(), i);
    }
    TDataCursor live(db);
    live.SetTableName("T");
    live.SetLiveResult(true);
    live.Open();
    TFilter* wide = AddText(live, "Price >= 0", true, true);
    EXPECT_EQ(wide->OptimizeLevel, 2);
    EXPECT_EQ(wide->Expression->EstimatedKeys, -1);
    EXPECT_EQ(wide->Expression->CouldOptimize, 0);
    live.ActivateFilter(wide);
    EXPECT_EQ(live.GetRecordCount(), 20);
    EXPECT_EQ(live.FilterRecordReads(), 0);
}

TEST_F(FilterTest, EmptyTable) {
    TDataCursor& c = MakeShop({IndexDesc("ByPrice", {3}, false)});
    for (uint8_t index : {uint8_t{0}, uint8_t{1}}) {
        SCOPED_TRACE(int{index});
        c.SetIndexNumber(index);
        TFilter* filter = AddText(c, "Price > 1");
        c.ActivateFilter(filter);
        EXPECT_EQ(c.ViewBitmap().RecordCount(), 0);
        EXPECT_EQ(filter->Bitmap->RecordCount(), 0);
        EXPECT_EQ(c.GetRecordCount(), 0);
        EXPECT_EQ(Names(c), std::vector<std::string>{});
        c.DropFilter(nullptr);
    }
}

TEST_F(FilterTest, AppendedAndDeletedRecordsWithoutARebuild) {
    TDataCursor& c = MakeShop({IndexDesc("ByPrice", {3}, false)});
    c.SetIndexNumber(1);
    TFilter* filter = AddText(c, "City = 'x'");
    c.ActivateFilter(filter);
    const int64_t reads = c.FilterRecordReads();
    Append(c, "a", 3, "x");
    Append(c, "b", 2, "y");
    Append(c, "c", 1, "x");
    EXPECT_EQ(c.FilterRecordReads(), reads);
    EXPECT_EQ(c.GetRecordCount(), 2);
    EXPECT_EQ(Names(c), (std::vector<std::string>{"c", "a"}));
    std::vector<uint8_t> record(c.RecordSize());
    c.SetToBegin();
    ASSERT_EQ(c.GetNextRecord(record.data()), 0);
    c.DeleteRecord(record.data(), true);
    EXPECT_EQ(c.GetRecordCount(), 1);
    EXPECT_EQ(Names(c), (std::vector<std::string>{"a"}));
    EXPECT_EQ(c.FilterRecordReads(), reads);
    // Deactivated, the filter's bitmap stays; the view shows every record again.
    c.DeactivateFilter(filter);
    EXPECT_EQ(Names(c), (std::vector<std::string>{"b", "a"}));
    EXPECT_FALSE(c.NavigatesByBitmap());
    c.ActivateFilter(filter);
    EXPECT_EQ(Names(c), (std::vector<std::string>{"a"}));
    // A changed record leaves the view without reading records.
    const int64_t built = c.FilterRecordReads();
    c.SetToBegin();
    ASSERT_EQ(c.GetNextRecord(record.data()), 0);
    c.PutField(4, record.data(), false, false, "y");
    c.ModifyRecord(record.data(), false, true);
    EXPECT_EQ(c.GetRecordCount(), 0);
    EXPECT_EQ(Names(c), std::vector<std::string>{});
    EXPECT_EQ(c.FilterRecordReads(), built);
}

// Appends and changes through the cursor update its view record by record; deletions among them.
// After every step the view must hold what a cursor opened afresh with the same index, range and
// filters builds from the table.
TEST_F(FilterTest, ViewAfterEachEditMatchesAViewBuiltAfresh) {
    struct Shape {
        const char* what;
        uint8_t index;
        bool range;
        std::vector<const char*> active;
        const char* inactive;
    };
    const Shape shapes[] = {
        {"filter, physical order", kPhysicalOrder, false, {"City = 'x'"}, nullptr},
        {"two filters and an inactive one", kPhysicalOrder, false, {"City = 'x'", "Price > 6"}, "Price < 3"},
        {"range and filter", 1, true, {"City = 'x'"}, nullptr},
        {"range only", 1, true, {}, nullptr},
        {"neither, physical order", kPhysicalOrder, false, {}, nullptr},
    };
    std::mt19937 random(7);
    int table = 0;
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.what);
        const std::string name = "T" + std::to_string(++table);
        TDataCursor& c = MakeShop({IndexDesc("ByPrice", {3}, false)}, name);
        const auto setUp = [&](TDataCursor& cursor) {
            cursor.SetIndexNumber(shape.index);
            if (shape.range) cursor.SetRange(false, Row(cursor, "", 4).data(), 1, Row(cursor, "", 12).data(), 1);
            for (const char* text : shape.active) cursor.ActivateFilter(AddText(cursor, text));
            if (shape.inactive != nullptr) AddText(cursor, shape.inactive);
        };
        setUp(c);
        std::vector<uint8_t> record(c.RecordSize());
        for (int step = 0; step < 160; ++step) {
            const auto price = static_cast<int32_t>(random() % 16);
            const char* city = random() % 2 ? "x" : "y";
            const uint32_t op = random() % 8;
            const int32_t shown = c.GetRecordCount();
            if (op < 5 || shown == 0) {
                Append(c, ("n" + std::to_string(step)).c_str(), price, city);
            } else {
                c.SetToBegin();
                for (int32_t k = 0; k <= static_cast<int32_t>(random() % static_cast<uint32_t>(shown)); ++k)
                    ASSERT_EQ(c.GetNextRecord(record.data()), 0);
                if (op < 7) {
                    c.PutField(3, record.data(), false, false, &price);
                    c.PutField(4, record.data(), false, false, city);
                    c.ModifyRecord(record.data(), false, true);
                } else {
                    c.DeleteRecord(record.data(), true);
                }
            }
            TDataCursor fresh(db);
            fresh.SetTableName(name);
            fresh.Open();
            setUp(fresh);
            ASSERT_EQ(c.GetRecordCount(), fresh.GetRecordCount()) << "step " << step;
            ASSERT_EQ(Names(c), Names(fresh)) << "step " << step;
        }
    }
}

TEST_F(FilterTest, MovesSkipHiddenRecords) {
    TDataCursor& c = MakeShop({IndexDesc("ByPrice", {3}, false)});
    for (int i = 1; i <= 6; ++i) Append(c, ("n" + std::to_string(i)).c_str(), 7 - i, i == 3 || i == 4 ? "y" : "x");
    c.ActivateFilter(AddText(c, "City = 'x'"));
    // Index order: the key numbers count every key of the index.
    c.SetIndexNumber(1);
    ASSERT_TRUE(c.SetToRecordNumber(2));
    EXPECT_EQ(CurrentName(c), "n5");
    c.MoveBy(1);
    EXPECT_EQ(CurrentName(c), "n2");
    EXPECT_EQ(c.GetCurrentKeyNumber(), 5);
    EXPECT_EQ(c.GetRecordCount(), 4);
    // Physical order: from the end the key number starts at the table's count, while record numbers
    // count the view.
    c.SetIndexNumber(kPhysicalOrder);
    EXPECT_EQ(Names(c), (std::vector<std::string>{"n1", "n2", "n5", "n6"}));
    std::vector<uint8_t> record(c.RecordSize());
    c.SetToEnd();
    ASSERT_EQ(c.GetPriorRecord(record.data()), 0);
    EXPECT_EQ(NameOf(c, record.data()), "n6");
    EXPECT_EQ(c.GetCurrentKeyNumber(), c.GetTableRecordCount());
    ASSERT_TRUE(c.SetToRecordNumber(c.GetRecordCount()));
    EXPECT_EQ(CurrentName(c), "n6");
}

TEST_F(FilterTest, CallbackFilter) {
    TDataCursor& c = MakeShop();
    for (int i = 1; i <= 5; ++i) Append(c, ("n" + std::to_string(i)).c_str(), i);
    struct TSeen {
        std::vector<int32_t> Records;
    } seen;
    TFilterOptions options;
    options.UserData = &seen;
    options.Callback = [](void* userData, TDataCursor* cursor, const uint8_t* record, int32_t recordNo) {
        static_cast<TSeen*>(userData)->Records.push_back(recordNo);
        int32_t price = 0;
        bool isNull = true;
        cursor->GetTableField(3, record, isNull, &price);
        return price % 2 == 1;
    };
    TFilter* filter = c.AddFilter(options);
    EXPECT_TRUE(filter->IsCallbackFilter);
    c.ActivateFilter(filter);
    EXPECT_EQ(seen.Records, (std::vector<int32_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(Names(c), (std::vector<std::string>{"n1", "n3", "n5"}));
}

// Two filters: the second, placed within the earlier ones, reads only the records the first keeps.
TEST_F(FilterTest, WithinEarlierFiltersReadsOnlyTheirRecords) {
    TDataCursor& c = MakeShop({IndexDesc("ByPrice", {3}, false)});
    for (int i = 1; i <= 10; ++i) Append(c, ("n" + std::to_string(i)).c_str(), i, i % 2 ? "x" : "y");
    c.ActivateFilter(AddText(c, "Price >= 7"));
    const int64_t reads = c.FilterRecordReads();
    TFilterOptions options;
    options.Text = "City = 'x'";
    options.WithinEarlierFilters = true;
    c.ActivateFilter(c.AddFilter(options));
    EXPECT_EQ(c.FilterRecordReads() - reads, 4);
    EXPECT_EQ(Names(c), (std::vector<std::string>{"n7", "n9"}));
}


TEST_F(FilterTest, CloneKeepsIndexRangeFiltersAndRecord) {
    TDataCursor& c = MakeShop({IndexDesc("ByPrice", {3}, false)});
    for (int i = 1; i <= 8; ++i) Append(c, ("n" + std::to_string(i)).c_str(), i, i % 2 ? "x" : "y");
    c.SetIndexNumber(1);
    const int32_t low = 2;
    const int32_t high = 7;
    c.SetRange(false, Row(c, "", low).data(), 1, Row(c, "", high).data(), 1);
    TFilter* odd = AddText(c, "City = 'x'");
    AddText(c, "Price > 4");
    c.ActivateFilter(odd);
    std::vector<uint8_t> record(c.RecordSize());
    c.SetToBegin();
    ASSERT_EQ(c.GetNextRecord(record.data()), 0);
    ASSERT_EQ(c.GetNextRecord(record.data()), 0);
    ASSERT_EQ(CurrentName(c), "n5");
    std::unique_ptr<TDataCursor> clone = c.Clone();
    EXPECT_EQ(clone->IndexNo(), 1);
    EXPECT_TRUE(clone->RangeIsActive());
    ASSERT_EQ(clone->Filters().size(), 2u);
    EXPECT_TRUE(clone->Filters()[0]->Active);
    EXPECT_FALSE(clone->Filters()[1]->Active);
    EXPECT_TRUE(clone->Filters()[1]->OwnsExpression);
    EXPECT_EQ(CurrentName(*clone), "n5");
    EXPECT_EQ(Names(*clone), (std::vector<std::string>{"n3", "n5", "n7"}));
    // The clone's filters are its own.
    clone->ActivateFilter(nullptr);
    EXPECT_EQ(Names(*clone), (std::vector<std::string>{"n5", "n7"}));
    EXPECT_EQ(Names(c), (std::vector<std::string>{"n3", "n5", "n7"}));
    clone.reset();
    EXPECT_EQ(Names(c), (std::vector<std::string>{"n3", "n5", "n7"}));
}

// The orders that have no name to select by.
TEST_F(FilterTest, CloneKeepsUnnamedOrders) {
    TDataCursor& c = MakeShop();
    for (int i = 1; i <= 3; ++i) Append(c, ("n" + std::to_string(i)).c_str(), i);
    for (uint8_t index : {kPhysicalOrder, kRecordStatusIndex}) {
        SCOPED_TRACE(int{index});
        c.SetIndexNumber(index);
        ASSERT_TRUE(c.SetToRecordNumber(2));
        std::unique_ptr<TDataCursor> clone = c.Clone();
        EXPECT_EQ(clone->IndexNo(), index);
        EXPECT_EQ(CurrentName(*clone), "n2");
    }
}

TEST_F(FilterTest, CloneOfAnExclusiveCursorSeesChanges) {
    CreateCheckedTable(*db, "T", 0, ShopFields(), {IndexDesc("", {}, true)});
    TDataCursor& c = *cursors.emplace_back(std::make_unique<TDataCursor>(db));
    c.SetTableName("T");
    c.SetExclusive(true);
    c.Open();
    std::unique_ptr<TDataCursor> clone = c.Clone();
    EXPECT_TRUE(clone->Exclusive());
    EXPECT_TRUE(clone->ExclusiveClone());
    Append(c, "a", 1);
    EXPECT_FALSE(c.HasTableChanged());
    EXPECT_TRUE(clone->HasTableChanged());
    EXPECT_EQ(Names(*clone), (std::vector<std::string>{"a"}));
}

// The SQL engine's replacement of an active filter's tree: the filter owns the new tree, rated and
// built at once.
TEST_F(FilterTest, ApplyFilterExpressionReplacesTheTree) {
    TDataCursor& c = MakeShop({IndexDesc("ByPrice", {3}, false)});
    for (int i = 1; i <= 6; ++i) Append(c, ("n" + std::to_string(i)).c_str(), i);
    TFilter* filter = AddText(c, "Price + 0 > 4");
    EXPECT_EQ(filter->OptimizeLevel, 0);
    c.ActivateFilter(filter);
    EXPECT_EQ(Names(c), (std::vector<std::string>{"n5", "n6"}));
    TFilter* source = AddText(c, "Price < 3");
    c.ApplyFilterExpression(CopyExpTokenTree(source->Expression), filter);
    EXPECT_EQ(filter->OptimizeLevel, 2);
    EXPECT_TRUE(filter->OwnsExpression);
    EXPECT_EQ(Names(c), (std::vector<std::string>{"n1", "n2"}));
    // Nothing without a tree.
    c.ApplyFilterExpression(nullptr, filter);
    EXPECT_EQ(Names(c), (std::vector<std::string>{"n1", "n2"}));
}

// A computed field Total = Price * 2 (or another int32 expression) after the table's fields.
class ComputedFieldTest : public FilterTest {
protected:
    void AddTotal(TDataCursor& c, const char* text = "Price * 2") {
        TExpressionParser parser(nullptr);
        parser.ErrorCode = KAVORI_INVALIDFILTER;
        parser.SetText(text);
        parser.NextToken();
        total = parser.ParseExpression(0);
        CheckExpTokenTree(KAVORI_INVALIDFILTER, "", "T", "field", total.get(), nullptr,
                          TColumnBindCallback{&c, &TDataCursor::BindFilterColumn}, false, false);
        std::vector<TCursorFieldDesc> fields = c.FieldDescs();
        TCursorFieldDesc computed;
        computed.Desc = MakeField(7, "Total", ftInt32);
        computed.Desc[fdComputed] = 1;
        computed.Expression = total.get();
        fields.push_back(computed);
        c.SetFieldDefs(fields);
    }
    static int32_t TotalOf(TDataCursor& c, const uint8_t* record) {
        int32_t value = -1;
        bool isNull = true;
        c.GetField(7, record, isNull, &value);
        return isNull ? -1 : value;
    }
    TExpTokenPtr total;
};

TEST_F(ComputedFieldTest, EvaluatedIntoEveryRecordRead) {
    TDataCursor& c = MakeShop();
    AddTotal(c);
    EXPECT_TRUE(c.HasComputedFields());
    std::vector<uint8_t> record(c.RecordSize(), 0);
    const int32_t price = 21;
    c.PutField(3, record.data(), false, false, &price);
    // Written with the field it reads.
    EXPECT_EQ(TotalOf(c, record.data()), 42);
    c.AppendRecord(record.data(), true);
    Append(c, "b", 5);
    std::vector<int32_t> totals;
    c.SetToBegin();
    while (c.GetNextRecord(record.data()) == 0) totals.push_back(TotalOf(c, record.data()));
    EXPECT_EQ(totals, (std::vector<int32_t>{42, 10}));
}

// A computed field reads a memo column's text.
TEST_F(ComputedFieldTest, ReadsMemoText) {
    TDataCursor& c = MakeShop();
    AddTotal(c, "LENGTH(Notes)");
    for (const std::string& notes : {std::string("a box"), std::string(), std::string(3000, 'n')}) {
        std::vector<uint8_t> record = Row(c, "m", 1);
        if (!notes.empty()) {
            int64_t size = 0;
            ASSERT_EQ(c.OpenBlob(6, record.data(), TBlobBuffer::omWrite, false, true, size), 0);
            ASSERT_EQ(c.PutBlob(6, record.data(), 0, notes.data(), static_cast<int64_t>(notes.size()), false), 0);
        }
        c.AppendRecord(record.data(), true);
    }
    std::vector<int32_t> totals;
    std::vector<uint8_t> record(c.RecordSize(), 0);
    c.SetToBegin();
    while (c.GetNextRecord(record.data()) == 0) totals.push_back(TotalOf(c, record.data()));
    EXPECT_EQ(totals, (std::vector<int32_t>{5, -1, 3000}));
}

// Another process's user of table T: 'a' appends the record ("new", 9, "x") through a cursor.
class ShopUser {
public:
    explicit ShopUser(const std::string& path) : directory(session.OpenDirectory("db", path)) {
        session.LockRetryCount = 0;
    }
    int32_t Do(char command) {
        try {
            if (command != 'a') return INT_MIN;
            TDataCursor c(directory);
            c.SetTableName("T");
            c.Open();
            testing::TryLocksWithoutWaiting(*c.Table());
            std::vector<uint8_t> record(c.RecordSize(), 0);
            const int32_t price = 9;
            c.PutField(2, record.data(), false, false, "new");
            c.PutField(3, record.data(), false, false, &price);
            c.PutField(4, record.data(), false, false, "x");
            c.AppendRecord(record.data(), true);
            return c.GetTableRecordCount();
        } catch (const EKAVORIEngineError& e) {
            return -static_cast<int32_t>(e.ErrorCode);
        }
    }

private:
    TDataSession session;
    TDataDirectory* directory;
};

TEST_F(ComputedFieldTest, RefreshShowsAnotherProcesssRecord) {
    CreateCheckedTable(*db, "T", 0, ShopFields(), {IndexDesc("", {}, true), IndexDesc("ByPrice", {3}, false)});
    testing::OtherProcess<ShopUser> other(dir.Path);
    TDataCursor& c = Open("T");
    Append(c, "a", 1, "x");
    Append(c, "b", 2, "y");
    AddTotal(c);
    c.SetIndexNumber(1);
    c.ActivateFilter(AddText(c, "City = 'x'"));
    EXPECT_EQ(Names(c), (std::vector<std::string>{"a"}));
    ASSERT_EQ(other.Do('a'), 3);
    c.Refresh();
    EXPECT_EQ(c.GetRecordCount(), 2);
    std::vector<int32_t> totals;
    std::vector<uint8_t> record(c.RecordSize());
    c.SetToBegin();
    while (c.GetNextRecord(record.data()) == 0) totals.push_back(TotalOf(c, record.data()));
    EXPECT_EQ(totals, (std::vector<int32_t>{2, 18}));
    EXPECT_EQ(Names(c), (std::vector<std::string>{"a", "new"}));
}


// A filter read record by record finds the table changed by another process part of the way: the
// build starts again and takes the new record in, and no read lock is left behind.
TEST_F(FilterTest, BuildStartsAgainAfterAnotherProcesssChange) {
    CreateCheckedTable(*db, "T", 0, ShopFields(), {IndexDesc("", {}, true)});
    testing::OtherProcess<ShopUser> other(dir.Path);
    TDataCursor& c = Open("T");
    // More records than the record cache holds, so the build reads from the file.
    for (int i = 0; i < 2000; ++i) testing::LoadRecord(c, Row(c, "n", i, i % 2 ? "x" : "y"));
    c.Table()->WriteBuffers();
    c.Refresh();
    TFilter* filter = AddText(c, "City = 'x'");
    ASSERT_EQ(other.Do('a'), 2001);
    const int64_t reads = c.FilterRecordReads();
    c.ActivateFilter(filter);
    // Some records of the first pass, then all of them again.
    EXPECT_GT(c.FilterRecordReads() - reads, 2001);
    EXPECT_EQ(c.GetRecordCount(), 1001);
    EXPECT_FALSE(c.Table()->HoldsReadLock());
    c.SetToEnd();
    std::vector<uint8_t> record(c.RecordSize());
    ASSERT_EQ(c.GetPriorRecord(record.data()), 0);
    EXPECT_EQ(NameOf(c, record.data()), "new");
}

// The build finds the table changed while it walks another index than the cursor's: the cursor
// still goes back to its own record, not to the first one with the same price.
TEST_F(FilterTest, RestartOnAnotherIndexKeepsTheRecord) {
    CreateCheckedTable(*db, "T", 0, ShopFields(),
                       {IndexDesc("", {}, true), IndexDesc("ByPrice", {3}, false), IndexDesc("ByActive", {5}, false)});
    testing::OtherProcess<ShopUser> other(dir.Path);
    TDataCursor& c = Open("T");
    // More keys than the index page cache holds, so the walk reads from the file.
    for (int i = 0; i < 3000; ++i) testing::LoadRecord(c, Row(c, "n", i % 3, "x", true));
    c.Table()->WriteBuffers();
    c.Refresh();
    c.SetIndexNumber(1);
    ASSERT_TRUE(c.SetToRecordNumber(500));
    const int32_t id = TDataCursor::GetRecordId(c.GetCurrentRecordBuffer());
    // Counting the keys of the other index.
    ASSERT_EQ(other.Do('a'), 3001);
    TFilter* counted = AddText(c, "Active = True", true);
    EXPECT_EQ(counted->Expression->EstimatedKeys, 3000);
    EXPECT_FALSE(c.Table()->HoldsReadLock());
    EXPECT_EQ(TDataCursor::GetRecordId(c.GetCurrentRecordBuffer()), id);
    EXPECT_EQ(c.GetCurrentKeyNumber(), 500);
    // Building the filter's bitmap from it.
    TFilter* filter = AddText(c, "Active = True");
    ASSERT_EQ(filter->OptimizeLevel, 2);
    ASSERT_EQ(other.Do('a'), 3002);
    c.ActivateFilter(filter);
    EXPECT_EQ(c.GetRecordCount(), 3000);
    EXPECT_EQ(c.FilterRecordReads(), 0);
    EXPECT_EQ(TDataCursor::GetRecordId(c.GetCurrentRecordBuffer()), id);
    EXPECT_EQ(c.GetCurrentKeyNumber(), 500);
}


// Once a build has found the table changed it holds the read lock until it is done: a writer that
// comes during the second pass is kept out, so the build starts again only once.
TEST_F(FilterTest, BuildStartsAgainOnlyOnce) {
    CreateCheckedTable(*db, "T", 0, ShopFields(), {IndexDesc("", {}, true)});
    testing::OtherProcess<ShopUser> other(dir.Path);
    TDataCursor& c = Open("T");
    for (int i = 0; i < 2000; ++i) testing::LoadRecord(c, Row(c, "n", i, "x"));
    c.Table()->WriteBuffers();
    c.Refresh();
    // At the first record of every pass the other process tries to append a record.
    struct TWriter {
        testing::OtherProcess<ShopUser>* Other;
        std::vector<int32_t> Answers;
    } writer{&other, {}};
    TFilterOptions options;
    options.UserData = &writer;
    options.Callback = [](void* userData, TDataCursor*, const uint8_t*, int32_t recordNo) {
        auto& w = *static_cast<TWriter*>(userData);
        if (recordNo == 1) w.Answers.push_back(w.Other->Do('a'));
        return true;
    };
    // Record 1 in the cache: the first pass reaches it without reading the file, so without the
    // read lock; a later record comes from the file and finds the other process's append.
    ASSERT_TRUE(c.SetToRecordNumber(1));
    c.ActivateFilter(c.AddFilter(options));
    EXPECT_EQ(writer.Answers, (std::vector<int32_t>{2001, -static_cast<int32_t>(KAVORI_LOCKTIMEOUT)}));
    EXPECT_EQ(c.GetRecordCount(), 2001);
    EXPECT_FALSE(c.Table()->HoldsReadLock());
}

// A loop that deletes each record it reads, without repositioning, under a filter: the deletions
// keep the view up to date, so the filter tests each record about once, not the whole table again
// after every deletion; the loop reads every record that passes.
TEST_F(FilterTest, DeletingWhileReadingTestsEachRecordOnce) {
    TDataCursor& c = MakeShop({IndexDesc("ByPrice", {3}, false)});
    constexpr int kRecords = 400;
    for (int i = 0; i < kRecords; ++i) Append(c, "n", i);
    c.SetIndexName("ByPrice");
    int64_t tests = 0;
    TFilterOptions options;
    options.UserData = &tests;
    options.Callback = [](void* userData, TDataCursor* cursor, const uint8_t* record, int32_t) {
        ++*static_cast<int64_t*>(userData);
        int32_t price = 0;
        bool isNull = true;
        cursor->GetField(3, record, isNull, &price);
        return price % 4 != 0;
    };
    c.ActivateFilter(c.AddFilter(options));
    tests = 0;
    std::vector<uint8_t> record(c.RecordSize());
    int deleted = 0;
    c.SetToBegin();
    while (c.GetNextRecord(record.data()) == 0) {
        c.DeleteRecord(record.data(), false);
        ++deleted;
    }
    EXPECT_EQ(deleted, kRecords * 3 / 4);
    EXPECT_LE(tests, 2 * kRecords);
    EXPECT_EQ(c.GetTableRecordCount(), kRecords / 4);
}

}  // namespace
}  // namespace kavori
