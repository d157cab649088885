// The dataset's record selection: filters, Locate and Lookup (index path and filter path against a
// brute-force search), key buffers and ranges, block reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "dataset_test_support.h"
#include "engine/core/cursor_filter.h"
#include "engine/storage/sql_format.h"
#include "tests/common/decimal_comma_locale.h"

namespace kavori {
namespace {

using testing::DatabaseErrorOf;
using testing::DataSetTest;
using testing::ErrorCodeOf;
using testing::IndexDesc;
using testing::MakeField;
using testing::TTableDataSet;

// ---- Filters -------------------------------------------------------------------------------------

// F: [ID auto-increment, Code string(10), Price float, Qty 32-bit], primary index on ID.
class FilterTest : public DataSetTest {
protected:
    // The eight rows get the ids 1 to 8 and are chosen to sit around the conditions the tests use.
    // "Price > 5" keeps ids 2, 4, 5, 7 and 8, where 5 and 5.01 fall on either side of the bound.
    // Qty is i % 3, so ids 2, 5 and 8 hold 1.
    void SetUp() override {
        DataSetTest::SetUp();
        CreateTable("F",
                    {MakeField(1, "ID", ftInt32, fstAutoInc), MakeField(2, "Code", ftString, 0, 10),
                     MakeField(3, "Price", ftFloat), MakeField(4, "Qty", ftInt32)},
                    {IndexDesc("Primary", {1}, true)});
        Items = DataSetOn("F");
        Items->Open();
        const char* codes[] = {"abc", "ABC", "Abd", "x", "abc", "y", "AbC", "z"};
        const double prices[] = {1, 7.5, 5, 12, 6, 2, 9, 5.01};
        for (int i = 0; i < 8; ++i)
            AppendRow(*Items, {{"Code", codes[i]}, {"Price", prices[i]}, {"Qty", int64_t{i % 3}}});
    }
    // The dataset goes before the base fixture is torn down. The exception hook is shared by the
    // process and may hold a lambda that refers to a finished test's locals, so it is cleared here
    // even when the test left early.
    void TearDown() override {
        Items.reset();
        db::ApplicationHooks().HandleException = nullptr;
        DataSetTest::TearDown();
    }
    std::vector<std::string> Ids() { return Column(*Items, "ID"); }
    // The ids of the unfiltered records that `keep` keeps.
    std::vector<std::string> Scan(const std::function<bool()>& keep) {
        std::vector<std::string> ids;
        // `keep` takes no argument: it reads the current record through Items. The scan leaves the
        // dataset at Eof, so a caller that depends on a position has to set it again.
        for (Items->First(); !Items->Eof(); Items->Next())
            if (keep()) ids.push_back(Items->FieldByName("ID")->AsString());
        return ids;
    }
    std::unique_ptr<TTableDataSet> Items;
};

TEST_F(FilterTest, FilterTextKeepsWhatAScanKeeps) {
    // The expected ids come from the unfiltered dataset, so this has to run before the filter is
    // switched on. It gives 2, 4, 5, 7 and 8.
    const auto expected = Scan([&] { return Items->FieldByName("Price")->AsFloat() > 5; });
    Items->SetFilterText("Price > 5");
    EXPECT_EQ(Ids(), Column(*Items, "ID"));  // not filtered yet
    Items->SetFiltered(true);
    EXPECT_EQ(Ids(), expected);
    // The record count follows the filter too: 5, not the 8 records of the table.
    EXPECT_EQ(Items->GetRecordCount(), static_cast<int>(expected.size()));
    Items->SetFiltered(false);
    EXPECT_EQ(Ids().size(), 8u);
}

TEST_F(FilterTest, CaseInsensitiveOption) {
    // Without options the comparison minds the case, so "ABC" and "AbC" are left out.
    Items->SetFilterText("Code = 'abc'");
    Items->SetFiltered(true);
    EXPECT_EQ(Ids(), (std::vector<std::string>{"1", "5"}));
    // The option changes while the filter is on, and the result has to follow without setting the
    // text or Filtered again. Ids 2 and 7 join, while "Abd" still differs in its last letter.
    Items->SetFilterOptions(db::foCaseInsensitive);
    EXPECT_EQ(Ids(), (std::vector<std::string>{"1", "2", "5", "7"}));
}

TEST_F(FilterTest, RecordHandlerHidesWhatItRefusesAndCombinesWithTheText) {
    int calls = 0;
    // The handler answers through `accept`. It reads the record under test from the dataset it is
    // handed, not from the record the user last saw.
    Items->SetOnFilterRecord([&](db::TDataSet* dataSet, bool& accept) {
        ++calls;
        accept = dataSet->FieldByName("Qty")->AsInteger() != 1;
    });
    Items->SetFiltered(true);
    // Switching the filter on already asks the handler, before the test reads a record itself.
    EXPECT_GT(calls, 0);
    const auto byHandler = Ids();
    EXPECT_EQ(byHandler, (std::vector<std::string>{"1", "3", "4", "6", "7"}));
    Items->SetFilterText("Price > 5");
    // The handler leaves 1, 3, 4, 6 and 7 and the text leaves 2, 4, 5, 7 and 8, so 4 and 7 are
    // what both accept.
    EXPECT_EQ(Ids(), (std::vector<std::string>{"4", "7"}));  // both: the intersection
}

TEST_F(FilterTest, AThrowingRecordHandlerReachesTheExceptionHookAndItsRecordShows) {
    std::vector<std::string> handled;
    // The hook gets the exception in place of the caller, so SetFiltered and the scan below run on
    // to their end.
    db::ApplicationHooks().HandleException = [&](const std::exception& e) { handled.push_back(e.what()); };
    Items->SetOnFilterRecord([&](db::TDataSet* dataSet, bool& accept) {
        // The throw comes before `accept` is assigned, so the record with Code "x", id 4, is shown
        // while the others are refused.
        if (dataSet->FieldByName("Code")->AsString() == "x") throw std::runtime_error("handler failed");
        accept = false;
    });
    Items->SetFiltered(true);
    EXPECT_EQ(Ids(), (std::vector<std::string>{"4"}));
    // An empty vector has no front(), so the test has to stop here if the hook was not called. How
    // often the handler ran for the record is left open.
    ASSERT_FALSE(handled.empty());
    EXPECT_EQ(handled.front(), "handler failed");
}

TEST_F(FilterTest, SettingFilteredToItsValueStillGoesFirst) {
    // Neither a text nor a handler is set, so the same 8 records show in both rounds and the move
    // to id 1 can't come from a changed record set.
    for (bool filtered : {false, true}) {
        Items->SetFiltered(filtered);
        // Leaving the first record makes the second SetFiltered visible: the value is the same,
        // yet the dataset has to be back at id 1 with Bof set.
        Items->Last();
        Items->SetFiltered(filtered);
        EXPECT_EQ(Items->FieldByName("ID")->AsInteger(), 1);
        EXPECT_TRUE(Items->Bof());
    }
}

TEST_F(FilterTest, FindNextOnAnUnfilteredDataSetUsesTheFilterOnce) {
    Items->SetFilterText("Price > 5");
    Items->First();
    EXPECT_TRUE(Items->FindNext());
    // The search starts after the current record, id 1. The next one passes over id 3, whose price
    // of 5 is not above 5, and reaches id 4.
    EXPECT_EQ(Items->FieldByName("ID")->AsInteger(), 2);
    EXPECT_TRUE(Items->FindNext());
    EXPECT_EQ(Items->FieldByName("ID")->AsInteger(), 4);
    Items->Next();  // no filter any more
    EXPECT_EQ(Items->FieldByName("ID")->AsInteger(), 5);
    EXPECT_TRUE(Items->FindLast());
    // The last record, with 5.01, meets the filter itself. The one before it, with 9, does as
    // well.
    EXPECT_EQ(Items->FieldByName("ID")->AsInteger(), 8);
    EXPECT_TRUE(Items->FindPrior());
    EXPECT_EQ(Items->FieldByName("ID")->AsInteger(), 7);
    // The count covers the whole table again, as the filter was on for the searches alone.
    EXPECT_EQ(Items->GetRecordCount(), 8);
    // The four searches share one filter object on the cursor. It stays in the list for the next
    // search but is switched off between them.
    EXPECT_TRUE(Items->Handle()->Filters().size() == 1 && !Items->Handle()->Filters()[0]->Active);
}

TEST_F(FilterTest, FailingSearchesLeaveNoFilterBehind) {
    Items->SetFilterText("Price > 5");
    Items->SetRecNo(2);  // a record the filter keeps
    // The test dataset's counter makes the next search read fail once, in the middle of FindNext,
    // when the filter has already been switched on.
    Items->FailingSearchReads = 1;
    EXPECT_EQ(ErrorCodeOf([&] { Items->FindNext(); }), KAVORI_READERR);
    // The size is asserted first because the next line indexes the list. The filter of the text
    // may stay, but it has to be inactive after the error as it is after a search that succeeds.
    ASSERT_EQ(Items->Handle()->Filters().size(), 1u);
    EXPECT_FALSE(Items->Handle()->Filters()[0]->Active);
    EXPECT_EQ(Items->GetRecordCount(), 8);
    // Clearing the text takes its filter off the cursor, so the list can be expected to be empty
    // after the loop below.
    Items->SetFilterText("");

    // Code has no index, so Locate adds a filter of its own. One left behind by a failed search
    // would pile up over the hundred rounds and show in the list.
    for (int i = 0; i < 100; ++i) {
        Items->FailingSearchReads = 1;
        ASSERT_EQ(ErrorCodeOf([&] { Items->Locate("Code", {std::string("x")}, 0); }), KAVORI_READERR) << i;
    }
    EXPECT_TRUE(Items->Handle()->Filters().empty());
    // The same search without an injected failure still works after the hundred errors.
    EXPECT_TRUE(Items->Locate("Code", {std::string("x")}, 0));
    EXPECT_EQ(Items->FieldByName("ID")->AsInteger(), 4);
}

// ---- Locate and Lookup -------------------------------------------------------------------------------

// L: a column of each kind, NULLs and case variants, with indexes on some of them (one without case).
class LocateTest : public DataSetTest {
protected:
    // Ids run from 1, so this is also the id of the last row, which the lookup tests rely on.
    static constexpr int kRows = 120;
    // Fields the locates use, by name, with the number of the column.
    static constexpr const char* kNames[] = {"Name", "Price", "Amount", "Day", "Clock", "Stamp", "Flag", "Big", "Qty"};

    void SetUp() override {
        DataSetTest::SetUp();
        CreateTable("L",
                    {MakeField(1, "ID", ftInt32, fstAutoInc), MakeField(2, "Name", ftString, 0, 12),
                     MakeField(3, "Price", ftFloat, fstMoney), MakeField(4, "Amount", ftBCD, 0, 10, 2),
                     MakeField(5, "Day", ftDate), MakeField(6, "Clock", ftTime), MakeField(7, "Stamp", ftTimeStamp),
                     MakeField(8, "Flag", ftBoolean), MakeField(9, "Big", ftInt64), MakeField(10, "Qty", ftInt32)},
                    {IndexDesc("Primary", {1}, true), IndexDesc("ByName", {2}, false),
                     IndexDesc("ByNameNoCase", {2}, false, false, true), IndexDesc("ByQtyName", {10, 2}, false),
                     IndexDesc("ByDay", {5}, false)});
        Rows = DataSetOn("L");
        Rows->Open();
        // The fixed seed gives a build the same rows in each run, so a failure can be repeated.
        std::mt19937 random(20261212);
        const char* names[] = {"ab", "Ab", "AB", "abc", "Abd", "b", "Ba", "xyz", "aB*"};
        auto pick = [&](int n) { return static_cast<int>(random() % n); };
        for (int i = 0; i < kRows; ++i) {
            Rows->Append();
            // About one value in seven is left NULL. The value is drawn before this test, as an
            // argument of the call, so the draws go on in the same way whether or not it is
            // stored.
            auto set = [&](const char* name, db::Variant value) {
                if (pick(7) != 0) Rows->FieldByName(name)->SetAsVariant(value);
            };
            set("Name", std::string(names[pick(9)]) + (pick(2) ? "" : std::string(1, 'a' + pick(3))));
            set("Price", pick(8) * 1.25);
            // The BCD value travels as raw bytes in a string. Its length is passed explicitly,
            // since a zero byte would otherwise end the string early.
            uint8_t bcd[kBCDSize];
            CurrToBCDValue(2, bcd, Currency{pick(6)} * 2500);
            set("Amount", std::string(reinterpret_cast<char*>(bcd), kBCDSize));
            set("Day", int64_t{739000 + pick(5)});
            set("Clock", int64_t{pick(4)} * 3600000);
            set("Stamp", 739000.0 * kMSecsPerDay + pick(4) * 60000.0);
            set("Flag", pick(2) == 1);
            set("Big", int64_t{5000000000LL} + pick(5));
            set("Qty", int64_t{pick(4)});
            Rows->Post();
        }
        // The rows are read back through the dataset, not noted while they are written, so Stored
        // holds the values in the form AsVariant gives and can be compared with == later.
        for (Rows->First(); !Rows->Eof(); Rows->Next()) {
            std::vector<db::Variant> row;
            for (const char* name : kNames) row.push_back(Rows->FieldByName(name)->AsVariant());
            Stored.push_back(row);
        }
    }
    void TearDown() override {
        Rows.reset();
        DataSetTest::TearDown();
    }
    static int Column(const std::string& name) {
        for (size_t i = 0; i < std::size(kNames); ++i)
            if (name == kNames[i]) return static_cast<int>(i);
        // A misspelled name ends the test with an exception instead of comparing the wrong column.
        throw std::logic_error(name);
    }
    static std::string Upper(std::string text) {
        // The cast to unsigned char is needed because toupper is undefined for negative values,
        // which a plain char may hold.
        for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return text;
    }
    // Whether a stored value meets a locate value under the options.
    static bool Meets(const db::Variant& stored, const db::Variant& wanted, bool isText, uint8_t options) {
        // Empty text asks for NULL, but for text fields alone. Leaving here also means that `want`
        // below has at least one character, which back() needs.
        if (db::VarIsNull(wanted) || (isText && db::VarToStr(wanted).empty())) return db::VarIsNull(stored);
        if (db::VarIsNull(stored)) return false;
        // The options concern text; other kinds have to be equal.
        if (!isText) return stored == wanted;
        std::string have = db::VarToStr(stored);
        std::string want = db::VarToStr(wanted);
        if (options & db::loCaseInsensitive) {
            have = Upper(have);
            want = Upper(want);
        }
        if (options & db::loPartialKey) {
            // One trailing star is dropped, no more: "Ab*" becomes the prefix "Ab", and "aB**"
            // becomes "aB*". Without loPartialKey a star is an ordinary character.
            if (want.back() == '*') want.pop_back();
            // A stored text shorter than the prefix doesn't match: "ab" against "abc" compares
            // unequal.
            return have.compare(0, want.size(), want) == 0;
        }
        return have == want;
    }
    // The fields are combined with "and", and `values` must hold one value for each field. Name is
    // the one text column, so it alone gets the text rules.
    bool RowMeets(const std::vector<db::Variant>& row, const std::vector<std::string>& fields,
                  const std::vector<db::Variant>& values, uint8_t options) {
        for (size_t i = 0; i < fields.size(); ++i)
            if (!Meets(row[Column(fields[i])], values[i], fields[i] == "Name", options)) return false;
        return true;
    }
    // The values come in the order of kNames, so the result can be passed to RowMeets like a row
    // of Stored.
    std::vector<db::Variant> CurrentRow() {
        std::vector<db::Variant> row;
        for (const char* name : kNames) row.push_back(Rows->FieldByName(name)->AsVariant());
        return row;
    }
    std::string Joined(const std::vector<std::string>& fields) {
        std::string text;
        for (const std::string& f : fields) text += (text.empty() ? "" : ";") + f;
        return text;
    }

    std::unique_ptr<TTableDataSet> Rows;
    // Stored[i] is the row with ID i + 1. It is a copy taken once in SetUp, so a test that edits a
    // record has to cancel the edit or the two drift apart.
    std::vector<std::vector<db::Variant>> Stored;
};

TEST_F(LocateTest, IndexAndFilterPathsAnswerAsABruteForceSearch) {
    // Name only last, so a partial key means the same on both paths.
    const std::vector<std::vector<std::string>> fieldLists = {
        {"Name"}, {"Qty"}, {"Qty", "Name"}, {"Day"}, {"Price"}, {"Amount"}, {"Clock"},
        {"Stamp"}, {"Flag"}, {"Big"}, {"Day", "Flag"}, {"Big", "Qty", "Name"}};
    // The empty name selects the primary index. None of the lists contains ID, so under it the
    // searches have to go through a filter.
    const char* indexes[] = {"", "ByName", "ByNameNoCase", "ByQtyName", "ByDay"};
    std::mt19937 random(7);
    auto pick = [&](int n) { return static_cast<int>(random() % n); };
    int indexPaths = 0;
    int filterPaths = 0;
    int found = 0;
    for (const char* index : indexes) {
        Rows->SwitchToIndex(index);
        // Five indexes with 60 rounds make 300 searches; the totals at the end are set against
        // that number.
        for (int round = 0; round < 60; ++round) {
            // Half of the searches on the fields that lead the index, when there are such.
            std::vector<std::vector<std::string>> leading;
            for (const auto& list : fieldLists) {
                std::vector<db::TField*> resolved;
                for (const std::string& field : list) resolved.push_back(Rows->FieldByName(field));
                // A match with or without case counts as leading, so the list can still end up on
                // the filter path once the options are drawn.
                if (Rows->IndexMatchesFields(resolved, false) || Rows->IndexMatchesFields(resolved, true))
                    leading.push_back(list);
            }
            // The test for an empty list comes first because pick(0) would divide by zero.
            const std::vector<std::string>& fields = !leading.empty() && pick(2) == 0
                                                         ? leading[pick(static_cast<int>(leading.size()))]
                                                         : fieldLists[pick(static_cast<int>(fieldLists.size()))];
            const uint8_t options = static_cast<uint8_t>(pick(4));
            // The values start from a stored row, so an unchanged search has a match. The changes
            // below turn some searches into misses or into searches for NULL.
            const std::vector<db::Variant>& source = Stored[pick(kRows)];
            std::vector<db::Variant> values;
            for (const std::string& field : fields) {
                db::Variant value = source[Column(field)];
                if (pick(10) == 0) value = db::Variant{};
                if (field == "Name" && !db::VarIsNull(value)) {
                    std::string text = db::VarToStr(value);
                    switch (pick(5)) {
                        case 0:
                            text = Upper(text);
                            break;
                        case 1:
                            // Keeps 1 to all characters and adds a star: "abc" gives "a*", "ab*"
                            // or "abc*". Without loPartialKey the star is taken literally.
                            text = text.substr(0, 1 + pick(static_cast<int>(text.size()))) + "*";
                            break;
                        case 2:
                            // Half of these ask for NULL by an empty text, the other half for a
                            // name that no row has.
                            text = pick(2) ? "" : "nomatch";
                            break;
                        default:
                            break;
                    }
                    value = text;
                }
                // Stored quantities run from 0 to 3, so 99 is a sure miss, also in a search by
                // several fields.
                if (field == "Qty" && pick(6) == 0) value = int64_t{99};
                values.push_back(value);
            }
            std::vector<db::TField*> resolved;
            for (const std::string& field : fields) resolved.push_back(Rows->FieldByName(field));
            // The counters rest on what IndexMatchesFields answers for these fields and this case
            // option, with the same index active as in the Locate below.
            const bool byIndex = Rows->IndexMatchesFields(resolved, (options & db::loCaseInsensitive) != 0);
            (byIndex ? indexPaths : filterPaths)++;
            bool expected = false;
            for (const auto& row : Stored) expected = expected || RowMeets(row, fields, values, options);
            SCOPED_TRACE("index '" + std::string(index) + "' fields " + Joined(fields) + " options " +
                         std::to_string(options) + " first value '" + db::VarToStr(values[0]) + "'");
            // A wrong answer ends the test, as the checks on the current record would mean nothing
            // after it. The trace above gives the drawn values of the round.
            ASSERT_EQ(Rows->Locate(Joined(fields), values, options), expected);
            if (expected) {
                ++found;
                // Several rows can meet the values, and which one comes first depends on the
                // active index. The test therefore checks that the record reached qualifies, not
                // which one it is.
                EXPECT_TRUE(RowMeets(CurrentRow(), fields, values, options));
            }
        }
    }
    // These bounds keep the comparison meaningful: a change to the data or seed that leaves a path
    // nearly unused, or makes nearly all searches miss, fails here.
    EXPECT_GT(indexPaths, 20);
    EXPECT_GT(filterPaths, 20);
    EXPECT_GT(found, 50);
}

TEST_F(LocateTest, EdgeCasesOnBothPaths) {
    struct Case {
        const char* Index;
        db::Variant Value;
        uint8_t Options;
    };
    // "aB*" is a stored name; "Ab*" as a partial key is the prefix Ab.
    const Case cases[] = {
        {"ByName", std::string("Ab*"), db::loPartialKey},
        {"", std::string("Ab*"), db::loPartialKey},
        {"ByName", db::Variant{}, 0},
        {"", db::Variant{}, 0},
        {"ByName", std::string(""), 0},
        {"", std::string(""), 0},
        {"ByName", std::string("ab"), db::loCaseInsensitive},  // only a case-sensitive index: filter path
        {"ByNameNoCase", std::string("ab"), db::loCaseInsensitive},
        {"ByName", std::string("aB*"), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Index) + " '" + db::VarToStr(c.Value) + "'");
        Rows->SwitchToIndex(c.Index);
        bool expected = false;
        for (const auto& row : Stored) expected = expected || RowMeets(row, {"Name"}, {c.Value}, c.Options);
        // Each case must have a match in the generated rows; otherwise a Locate that finds nothing
        // would look right. Changing the seed or the names in SetUp can break this.
        ASSERT_TRUE(expected);
        ASSERT_TRUE(Rows->Locate("Name", {c.Value}, c.Options));
        // "Ab*" may stop at "Ab" or "Abd" but not at "ab", and a NULL or an empty value has to
        // stop at a record whose Name is NULL.
        EXPECT_TRUE(Meets(Rows->FieldByName("Name")->AsVariant(), c.Value, true, c.Options));
    }
}

TEST_F(LocateTest, FloatTextReadsTheSameWhateverTheProcessLocale) {
    kavori::testing::DecimalCommaLocale locale;
    // The test means something just where a comma locale could be set, so it is skipped on other
    // systems instead of passing without a check.
    if (!locale.Active()) GTEST_SKIP() << "no locale with a decimal comma available";
    // Under this locale the C library reads "2.5" as 2, a price no row has.
    ASSERT_TRUE(std::any_of(Stored.begin(), Stored.end(),
                            [](const auto& row) { return row[Column("Price")] == db::Variant{2.5}; }));
    // No index on Price: the locate filter.
    ASSERT_TRUE(Rows->Locate("Price", {std::string("2.5")}, 0));
    // Prices are multiples of 1.25 from 0 to 8.75, so 2.5 is exact in binary and can be compared
    // with ==.
    EXPECT_EQ(Rows->FieldByName("Price")->AsFloat(), 2.5);
    EXPECT_EQ(Rows->Lookup("Price", {std::string("2.5")}, "Price"), db::Variant{2.5});
    // The field itself, as key buffers take the values of an index search.
    Rows->Edit();
    // This goes through the conversion of the field instead of that of the locate filter. 3.75
    // read up to the point would become 3.
    Rows->FieldByName("Price")->SetAsVariant(std::string("3.75"));
    EXPECT_EQ(Rows->FieldByName("Price")->AsFloat(), 3.75);
    // The price was changed in the edit buffer alone; cancelling keeps the table equal to Stored.
    Rows->Cancel();
}

TEST_F(LocateTest, TextThatIsNoNumberRaisesOnTheFilterPath) {
    // Prices of 0 and 5 and quantities of 0 and 2 are stored, which reading only a leading number finds.
    const std::pair<const char*, const char*> cases[] = {
        {"Price", "abc"}, {"Price", "5,5"}, {"Qty", "0abc"}, {"Qty", "2.5"}, {"Big", ""}};
    for (const auto& [field, text] : cases) {
        SCOPED_TRACE(std::string(field) + " '" + text + "'");
        // A lenient reading of "5,5" would give 5, which is 4 * 1.25 and stored, and "2.5" as a
        // quantity would give 2. Empty text for the integer field Big raises as well; it doesn't
        // ask for NULL as it does for Name.
        EXPECT_THROW(Rows->Locate(field, {std::string(text)}, 0), db::EDatabaseError);
    }
}

TEST_F(LocateTest, LookupAnswersWithoutMovingTheDataSet) {
    // The dataset stands on the second record, so a lookup that leaves it on the first or the last
    // one is noticed.
    Rows->First();
    Rows->Next();
    const int64_t shown = Rows->FieldByName("ID")->AsInteger();
    const std::vector<db::Variant>& last = Stored.back();
    // By the primary index, then through a filter.
    db::Variant byIndex = Rows->Lookup("ID", {int64_t{kRows}}, "Qty");
    EXPECT_EQ(byIndex, last[Column("Qty")]);
    EXPECT_EQ(Rows->FieldByName("ID")->AsInteger(), shown);
    // The displayed record could be right while the cursor below it stays at id 120. Stepping on
    // shows that the next read continues from id 2 and reaches id 3.
    Rows->Next();
    EXPECT_EQ(Rows->FieldByName("ID")->AsInteger(), shown + 1);

    // Big and Day have no common index, so this search takes the filter path. If the last row
    // holds NULL in one of them, the search is for NULL, and the result still equals the key.
    db::Variant byFilter = Rows->Lookup("Big;Day", {last[Column("Big")], last[Column("Day")]}, "Big");
    EXPECT_EQ(byFilter, last[Column("Big")]);
    EXPECT_EQ(Rows->FieldByName("ID")->AsInteger(), shown + 1);
    Rows->Next();
    EXPECT_EQ(Rows->FieldByName("ID")->AsInteger(), shown + 2);
    // A lookup that finds nothing answers NULL and raises no error.
    EXPECT_TRUE(db::VarIsNull(Rows->Lookup("Qty", {int64_t{99}}, "Name")));
}

TEST_F(LocateTest, LookupGivesEveryResultFieldAndLocateTakesAnArrayOfKeys) {
    // Rows are stored in ID order from 1.
    const std::vector<db::Variant>& row = Stored[kRows / 2];
    // Stored[60] is the row with ID 61.
    const db::Variant id = int64_t{kRows / 2 + 1};
    const std::vector<db::Variant> keys{id, row[Column("Name")]};
    struct Case {
        const char* keyFields;
        std::vector<db::Variant> keyValues;
        const char* resultFields;
        db::Variant want;
    };
    // One result field gives its plain value, several give an array in the order they are named.
    // In the last case a single array stands for the values of both key fields.
    const Case cases[] = {
        {"ID", {id}, "Qty", row[Column("Qty")]},
        {"ID", {id}, "Qty;Name", db::VarArrayOf({row[Column("Qty")], row[Column("Name")]})},
        {"ID;Name", keys, "Name;ID;Flag",
         db::VarArrayOf({row[Column("Name")], id, row[Column("Flag")]})},
        {"ID;Name", {db::VarArrayOf(keys)}, "Day;Big", db::VarArrayOf({row[Column("Day")], row[Column("Big")]})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.keyFields) + " -> " + c.resultFields);
        EXPECT_EQ(Rows->Lookup(c.keyFields, c.keyValues, c.resultFields), c.want);
    }

    // Starting from the first record, Locate has to move to ID 61 for the next check to hold.
    Rows->First();
    ASSERT_TRUE(Rows->Locate("ID;Name", {db::VarArrayOf(keys)}, 0));
    EXPECT_EQ(Rows->FieldByName("ID")->AsVariant(), id);
    // An array where one field's value belongs converts to nothing, by index and by filter.
    for (const char* fields : {"ID;Name", "Name;ID"})
        EXPECT_THROW(Rows->Locate(fields, {db::VarArrayOf(keys), keys[1]}, 0), db::EDatabaseError) << fields;
}

// ---- Key buffers and ranges -----------------------------------------------------------------------

TEST_F(DataSetTest, MasterValuesSelectARange) {
    CreateTable("M", {MakeField(1, "MasterID", ftInt32)}, {IndexDesc("", {}, true)});
    CreateTable("D",
                {MakeField(1, "ID", ftInt32, fstAutoInc), MakeField(2, "Master", ftInt32),
                 MakeField(3, "Name", ftString, 0, 10)},
                {IndexDesc("Primary", {1}, true), IndexDesc("ByMaster", {2, 3}, false)});
    auto master = DataSetOn("M");
    master->Open();
    // The key value 2 occurs three times in the detail table, with 1 and 3 on either side of it.
    AppendRow(*master, {{"MasterID", int64_t{2}}});
    auto detail = DataSetOn("D");
    detail->Open();
    const std::pair<int64_t, const char*> rows[] = {{1, "a"}, {2, "b"}, {3, "c"}, {2, "d"}, {1, "e"}, {2, "f"}};
    for (const auto& [key, name] : rows) AppendRow(*detail, {{"Master", key}, {"Name", std::string(name)}});
    // Key values are assigned by position in the active index, so ByMaster has to be chosen before
    // the master's value is set: its first field is Master.
    detail->SwitchToIndex("ByMaster");
    // ByMaster has two fields, at positions 0 and 1, so 2 is the first position past the end.
    EXPECT_EQ(DatabaseErrorOf([&] { detail->GetIndexField(2); }), "Field index out of range.");
    EXPECT_EQ(detail->GetIndexField(1)->FieldName, "Name");

    // One value for an index of two fields leaves Name open, so the range covers each record with
    // Master 2, in the order of their names.
    detail->SetKeyFields({master->FieldByName("MasterID")});
    EXPECT_TRUE(detail->ApplyRange());
    detail->First();
    EXPECT_EQ(Column(*detail, "Name"), (std::vector<std::string>{"b", "d", "f"}));
    EXPECT_EQ(detail->RangeCalls, 1);
    // The same value again makes the same range. ApplyRange answers false and the engine isn't
    // called a second time, as the counter shows.
    detail->SetKeyFields({master->FieldByName("MasterID")});
    EXPECT_FALSE(detail->ApplyRange());
    EXPECT_EQ(detail->RangeCalls, 1);
    // The result tells whether there was a range to end, so the second call answers false.
    EXPECT_TRUE(detail->ResetRange());
    EXPECT_FALSE(detail->ResetRange());
    EXPECT_EQ(Column(*detail, "Name").size(), 6u);
}

// A switch to an unknown index is refused before it ends the range: index, range and record stay.
TEST_F(DataSetTest, ARefusedIndexSwitchKeepsTheRange) {
    CreateTable("D",
                {MakeField(1, "ID", ftInt32, fstAutoInc), MakeField(2, "Master", ftInt32),
                 MakeField(3, "Name", ftString, 0, 10)},
                {IndexDesc("Primary", {1}, true), IndexDesc("ByMaster", {2, 3}, false)});
    CreateTable("M", {MakeField(1, "MasterID", ftInt32)}, {IndexDesc("", {}, true)});
    auto master = DataSetOn("M");
    master->Open();
    AppendRow(*master, {{"MasterID", int64_t{2}}});
    auto detail = DataSetOn("D");
    detail->Open();
    const std::pair<int64_t, const char*> rows[] = {{1, "a"}, {2, "b"}, {3, "c"}, {2, "d"}};
    for (const auto& [key, name] : rows) AppendRow(*detail, {{"Master", key}, {"Name", std::string(name)}});
    detail->SwitchToIndex("ByMaster");
    detail->SetKeyFields({master->FieldByName("MasterID")});
    ASSERT_TRUE(detail->ApplyRange());
    detail->First();
    // Moves to "d", the second record of the range, so that a jump back to its start would show
    // after the refused switch.
    detail->Next();
    EXPECT_EQ(ErrorCodeOf([&] { detail->SwitchToIndex("bogus"); }), KAVORI_INVALIDINDEXNAME);
    // Index numbers start at 0 with the primary index, so 1 is ByMaster.
    EXPECT_EQ(detail->Handle()->IndexNo(), 1);
    EXPECT_EQ(detail->FieldByName("Name")->AsString(), "d");
    // The range still holds "b" and "d" of the four records.
    EXPECT_EQ(detail->GetRecordCount(), 2);
    EXPECT_EQ(Column(*detail, "Name"), (std::vector<std::string>{"b", "d"}));
    // A switch that goes through ends the range.
    detail->SwitchToIndex("");
    EXPECT_EQ(Column(*detail, "Name"), (std::vector<std::string>{"a", "b", "c", "d"}));
}

TEST_F(DataSetTest, AKeyFieldWithoutAFieldCannotBeReached) {
    CreateTable("D",
                {MakeField(1, "ID", ftInt32, fstAutoInc), MakeField(2, "Master", ftInt32),
                 MakeField(3, "Name", ftString, 0, 10)},
                {IndexDesc("Primary", {1}, true), IndexDesc("ByMaster", {2, 3}, false)});
    auto detail = DataSetOn("D");
    // The dataset gets a field of its own before it opens, so Open adds none for the other
    // columns. Master is then a column of the index that the dataset has no field for.
    auto name = std::make_unique<db::TStringField>(10);
    name->FieldName = "Name";
    detail->AddField(std::move(name));
    detail->Open();
    detail->SwitchToIndex("ByMaster");
    // The message names the column from the index description, as there is no field to take the
    // name from. Position 1 can still be reached.
    EXPECT_EQ(DatabaseErrorOf([&] { detail->GetIndexField(0); }), "Cannot access index field Master.");
    EXPECT_EQ(detail->GetIndexField(1)->FieldName, "Name");
}

// ---- Block reads ----------------------------------------------------------------------------------

TEST_F(DataSetTest, BlockReadsReadWhatAScanReads) {
    CreateTable("B", {MakeField(1, "ID", ftInt32, fstAutoInc), MakeField(2, "Qty", ftInt32)},
                {IndexDesc("Primary", {1}, true)});
    auto dataSet = DataSetOn("B");
    dataSet->Open();
    // 7 and 1000 have no common factor, so the 1000 values are all different and a record skipped
    // or read twice changes the list.
    for (int i = 0; i < 1000; ++i) AppendRow(*dataSet, {{"Qty", int64_t{i * 7 % 1000}}});
    const std::vector<std::string> scan = Column(*dataSet, "Qty");

    // With 7 the last block is a partial one: 142 full blocks and 6 records. INT_MAX asks for more
    // than a block may hold.
    for (int size : {7, INT_MAX}) {
        SCOPED_TRACE(size);
        dataSet->First();
        dataSet->SetBlockReadSize(size);
        EXPECT_EQ(dataSet->State(), db::dsBlockRead);
        if (size == INT_MAX) {
            // The block is limited to 65536 bytes and holds whole records, so the integer division
            // gives the number of records read at once.
            EXPECT_EQ(dataSet->BlockCapacity(), 65536 / dataSet->Handle()->GetRecordSize());
        }
        std::vector<std::string> read;
        while (!dataSet->Eof()) {
            read.push_back(dataSet->FieldByName("Qty")->AsString());
            dataSet->Next();
        }
        EXPECT_EQ(read, scan);
        // Size 0 ends block reading and returns the dataset to browsing; the next round starts
        // from that state.
        dataSet->SetBlockReadSize(0);
        EXPECT_EQ(dataSet->State(), db::dsBrowse);
    }

    db::TDataSource source(nullptr);
    source.SetDataSet(dataSet.get());
    struct TWindow : db::TDataLink {} window;
    window.SetDataSource(&source);
    // A link that wants 2 records at once needs the dataset's own record buffers, and block
    // reading doesn't start while it is attached. The request is turned down without an error: the
    // size stays 0 and the state stays browse.
    window.SetBufferCount(2);
    dataSet->First();
    dataSet->SetBlockReadSize(7);
    EXPECT_EQ(dataSet->BlockReadSize(), 0);
    EXPECT_EQ(dataSet->State(), db::dsBrowse);
    window.SetDataSource(nullptr);
}

}  // namespace
}  // namespace kavori
