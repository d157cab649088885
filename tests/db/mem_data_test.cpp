// The in-memory table: its structure in code or from another dataset, rows kept in append order,
// editing, Locate, calculated fields, filters, bookmarks and record numbers.
#include "platform/db/mem_data.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace db {
namespace {

using ::testing::StrEq;
using ::testing::ThrowsMessage;

TField* Define(TDataSet& dataSet, const std::string& name, TFieldType type, int32_t size = 0,
               TFieldKind kind = fkData) {
    std::unique_ptr<TField> field = CreateField(type, size);
    field->FieldName = name;
    field->FieldKind = kind;
    return dataSet.AddField(std::move(field));
}

// The field's values as texts (Null as "null") from the first row to the last.
std::vector<std::string> Column(TDataSet& dataSet, const std::string& name) {
    std::vector<std::string> values;
    for (dataSet.First(); !dataSet.Eof(); dataSet.Next()) {
        TField* field = dataSet.FieldByName(name);
        values.push_back(field->IsNull() ? "null" : field->AsString());
    }
    return values;
}

// A table of units: ID (auto-increment), Name (string 20), Qty (integer), Note (memo) and the
// calculated Twice (Qty * 2), with a count of the calculations.
class MemDataTest : public ::testing::Test {
protected:
    void SetUp() override {
        Define(Units, "ID", ftAutoInc);
        Define(Units, "Name", ftString, 20);
        Define(Units, "Qty", ftInteger);
        Define(Units, "Note", ftMemo);
        Define(Units, "Twice", ftInteger, 0, fkCalculated);
        Units.OnCalcFields = [this](TDataSet* dataSet) {
            ++Calculations;
            TField* qty = dataSet->FieldByName("Qty");
            if (!qty->IsNull()) dataSet->FieldByName("Twice")->SetAsInteger(qty->AsInteger() * 2);
        };
    }
    // Appends a row: the name, the quantity and, when not 0, the ID given.
    void Add(const std::string& name, int64_t qty, int64_t id = 0) {
        Units.Append();
        if (id != 0) Units.FieldByName("ID")->SetAsInteger(id);
        Units.FieldByName("Name")->SetAsString(name);
        Units.FieldByName("Qty")->SetAsInteger(qty);
        Units.Post();
    }
    std::string Name() { return Units.FieldByName("Name")->AsString(); }

    TdxMemData Units{nullptr};
    int Calculations = 0;
};

TEST_F(MemDataTest, RowsKeepAppendOrderAndAutoIncrementValuesGivenOrNext) {
    Units.Open();
    struct Step {
        bool insert;  // Insert before the current row, else Append
        int64_t givenId;
        const char* name;
        int64_t storedId;
    } steps[] = {
        {false, 0, "a", 1},    // the first number
        {false, 10, "b", 10},  // a given value is kept...
        {false, 0, "c", 11},   // ...and numbering goes on after it
        {false, 4, "d", 4},    // a smaller given value is kept, numbering is not set back
        {true, 0, "e", 12},    // inserted before "d", the current row
        {false, 0, "f", 13},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        if (step.insert)
            Units.Insert();
        else
            Units.Append();
        if (step.givenId != 0) Units.FieldByName("ID")->SetAsInteger(step.givenId);
        Units.FieldByName("Name")->SetAsString(step.name);
        Units.Post();
        EXPECT_EQ(Units.FieldByName("ID")->AsInteger(), step.storedId);
        EXPECT_EQ(Name(), step.name);
    }
    EXPECT_EQ(Column(Units, "Name"), (std::vector<std::string>{"a", "b", "c", "e", "d", "f"}));
    EXPECT_EQ(Column(Units, "ID"), (std::vector<std::string>{"1", "10", "11", "12", "4", "13"}));
    EXPECT_EQ(Units.GetRecordCount(), 6);

    // Closing empties the table; numbering starts again.
    Units.Close();
    Units.Open();
    EXPECT_TRUE(Units.IsEmpty());
    Add("g", 1);
    EXPECT_EQ(Units.FieldByName("ID")->AsInteger(), 1);
}

TEST_F(MemDataTest, EditPostCancelAndFieldValues) {
    Units.Open();
    Add("Hall", 2);
    Add("Room", 3);
    Units.First();
    Units.Edit();
    Units.FieldByName("Name")->SetAsString("a name longer than twenty");
    Units.FieldByName("Note")->SetAsString(std::string("line 1\r\nline 2\0end", 19));
    Units.Post();
    EXPECT_EQ(Name(), "a name longer than t");
    EXPECT_EQ(Units.FieldByName("Note")->AsString(), std::string("line 1\r\nline 2\0end", 19));

    Units.Next();
    Units.Edit();
    Units.FieldByName("Name")->SetAsString("changed");
    Units.FieldByName("Qty")->Clear();
    Units.Cancel();
    EXPECT_EQ(Name(), "Room");
    EXPECT_EQ(Units.FieldByName("Qty")->AsInteger(), 3);

    // Null and the empty text are told apart; a cleared memo is Null.
    Units.Edit();
    Units.FieldByName("Name")->SetAsString("");
    Units.FieldByName("Note")->SetAsString("x");
    Units.Post();
    EXPECT_FALSE(Units.FieldByName("Name")->IsNull());
    Units.Edit();
    Units.FieldByName("Name")->Clear();
    Units.FieldByName("Note")->Clear();
    Units.Post();
    EXPECT_TRUE(Units.FieldByName("Name")->IsNull());
    EXPECT_TRUE(Units.FieldByName("Note")->IsNull());
    EXPECT_EQ(Column(Units, "Name"), (std::vector<std::string>{"a name longer than t", "null"}));
}

TEST_F(MemDataTest, CalculatedFieldFollowsEditsScrollsAndCancel) {
    Units.Open();
    Add("a", 1);
    Add("b", 5);
    EXPECT_EQ(Column(Units, "Twice"), (std::vector<std::string>{"2", "10"}));

    Units.First();
    Units.Edit();
    Units.FieldByName("Qty")->SetAsInteger(7);
    EXPECT_EQ(Units.FieldByName("Twice")->AsInteger(), 14);  // while editing
    Units.Post();
    EXPECT_EQ(Units.FieldByName("Twice")->AsInteger(), 14);
    Units.Next();
    Units.Prior();
    EXPECT_EQ(Units.FieldByName("Twice")->AsInteger(), 14);  // stored, read again

    Units.Edit();
    Units.FieldByName("Qty")->SetAsInteger(100);
    Units.Cancel();
    EXPECT_EQ(Units.FieldByName("Twice")->AsInteger(), 14);
    Units.Edit();
    Units.FieldByName("Qty")->Clear();
    Units.Post();
    EXPECT_TRUE(Units.FieldByName("Twice")->IsNull());

    // Outside an edit a calculated field is as read-only as the others; scrolling recalculates.
    Calculations = 0;
    Units.Last();
    EXPECT_GT(Calculations, 0);
    EXPECT_THAT([&] { Units.FieldByName("Twice")->SetAsInteger(1); },
                ThrowsMessage<EDatabaseError>(StrEq("Dataset not in edit or insert mode")));
}

TEST_F(MemDataTest, LocateByOneOrSeveralFields) {
    Units.Open();
    Add("Hall", 1);
    Add("hall room", 2);
    Add("Room", 3);
    Add("Room", 4);
    Units.Append();
    Units.FieldByName("Qty")->SetAsInteger(5);  // no name
    Units.Post();

    struct Case {
        const char* fields;
        std::vector<Variant> values;
        uint8_t options;
        int64_t foundQty;  // 0: not found
    } cases[] = {
        {"Name", {std::string("hall")}, 0, 0},
        {"Name", {std::string("hall")}, loCaseInsensitive, 1},
        {"name", {std::string("HALL ROOM")}, loCaseInsensitive, 2},
        {"Name", {std::string("hall r")}, loPartialKey, 2},
        {"Name", {std::string("HALL R*")}, loPartialKey | loCaseInsensitive, 2},
        {"Name", {std::string("Hall")}, loPartialKey, 1},
        {"Name", {std::string("Hallway")}, loPartialKey, 0},
        {"Name", {Variant{}}, 0, 5},
        {"Name;Qty", {std::string("Room"), int64_t{4}}, 0, 4},
        {"Name;Qty", {VarArrayOf({std::string("room"), std::string("4")})}, loCaseInsensitive, 4},
        {"Name;Qty", {std::string("Room"), int64_t{1}}, 0, 0},
        {"Qty", {3.0}, 0, 3},
        {"Qty", {2.5}, 0, 0},
        {"ID", {int64_t{2}}, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fields) + " " + std::to_string(c.options) + " " + std::to_string(c.foundQty));
        Units.Last();
        EXPECT_EQ(Units.Locate(c.fields, c.values, c.options), c.foundQty != 0);
        // Not found: the current row stays.
        EXPECT_EQ(Units.FieldByName("Qty")->AsInteger(), c.foundQty != 0 ? c.foundQty : 5);
    }
    EXPECT_THAT([&] { Units.Locate("Name;Qty", {std::string("Room")}, 0); },
                ThrowsMessage<EDatabaseError>(StrEq("Invalid variant type conversion")));
    EXPECT_THAT([&] { Units.Locate("Size", {int64_t{1}}, 0); },
                ThrowsMessage<EDatabaseError>(StrEq("Field 'Size' not found")));

    // A pending edit is posted first.
    Units.First();
    Units.Edit();
    Units.FieldByName("Name")->SetAsString("Porch");
    EXPECT_TRUE(Units.Locate("Name", {std::string("porch")}, loCaseInsensitive));
    EXPECT_EQ(Units.State(), dsBrowse);
    EXPECT_EQ(Units.FieldByName("Qty")->AsInteger(), 1);
}

TEST_F(MemDataTest, DeletesDuringAScanSkipNoRow) {
    struct Case {
        const char* name;
        std::vector<int64_t> deleted;  // quantities of the rows deleted when reached
        std::vector<std::string> visits;
    } cases[] = {
        {"none", {}, {"1", "2", "3", "4", "5", "6"}},
        {"every other", {2, 4}, {"1", "2", "3", "4", "5", "6"}},
        {"a run", {2, 3, 4}, {"1", "2", "3", "4", "5", "6"}},
        {"the first", {1}, {"1", "2", "3", "4", "5", "6"}},
        {"all", {1, 2, 3, 4, 5, 6}, {"1", "2", "3", "4", "5", "6"}},
        // Deleting the last row makes the row before it current again, as any dataset does; the
        // scan's next step ends it.
        {"the last", {6}, {"1", "2", "3", "4", "5", "6", "5"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Units.Close();
        Units.Open();
        for (int64_t qty = 1; qty <= 6; ++qty) Add("u" + std::to_string(qty), qty);
        std::vector<std::string> visits;
        for (Units.First(); !Units.Eof();) {
            const int64_t qty = Units.FieldByName("Qty")->AsInteger();
            visits.push_back(std::to_string(qty));
            if (std::find(c.deleted.begin(), c.deleted.end(), qty) != c.deleted.end())
                Units.Delete();
            else
                Units.Next();
        }
        EXPECT_EQ(visits, c.visits);
        std::vector<std::string> kept;
        for (int64_t qty = 1; qty <= 6; ++qty)
            if (std::find(c.deleted.begin(), c.deleted.end(), qty) == c.deleted.end())
                kept.push_back(std::to_string(qty));
        EXPECT_EQ(Column(Units, "Qty"), kept);
        EXPECT_EQ(Units.GetRecordCount(), static_cast<int>(kept.size()));
    }
}

TEST_F(MemDataTest, BookmarksAndRecordNumbers) {
    Units.Open();
    for (int64_t qty = 1; qty <= 5; ++qty) Add("u" + std::to_string(qty), qty);
    Units.First();
    Units.Next();
    const TBookmark second = Units.GetBookmark();
    EXPECT_EQ(Units.GetRecNo(), 2);
    Units.Last();
    const TBookmark last = Units.GetBookmark();
    EXPECT_EQ(Units.GetRecNo(), 5);
    EXPECT_EQ(Units.CompareBookmarks(second, last), -1);
    EXPECT_EQ(Units.CompareBookmarks(last, second), 1);
    EXPECT_EQ(Units.CompareBookmarks(second, second), 0);
    Units.GotoBookmark(second);
    EXPECT_EQ(Name(), "u2");

    // A row inserted before the second moves it on; its bookmark still finds it.
    Units.Insert();
    Units.FieldByName("Name")->SetAsString("new");
    Units.Post();
    EXPECT_EQ(Units.GetRecNo(), 2);
    EXPECT_EQ(Units.CompareBookmarks(Units.GetBookmark(), second), -1);
    Units.GotoBookmark(second);
    EXPECT_EQ(Name(), "u2");
    EXPECT_EQ(Units.GetRecNo(), 3);

    struct Case {
        int recNo;
        const char* name;
    } cases[] = {{1, "u1"}, {4, "u3"}, {6, "u5"}, {0, "u1"}, {-3, "u1"}, {99, "u5"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.recNo);
        Units.SetRecNo(c.recNo);
        EXPECT_EQ(Name(), c.name);
    }

    // The bookmark of a deleted row is no longer valid.
    Units.GotoBookmark(second);
    Units.Delete();
    EXPECT_FALSE(Units.BookmarkValid(second));
    EXPECT_TRUE(Units.BookmarkValid(last));
    EXPECT_THAT([&] { Units.GotoBookmark(second); }, ThrowsMessage<EDatabaseError>(StrEq("Record not found")));

    // A new row has no record number until it is posted.
    Units.Append();
    EXPECT_EQ(Units.GetRecNo(), -1);
    Units.Cancel();
    EXPECT_EQ(Units.GetRecordCount(), 5);
}

TEST_F(MemDataTest, EmptyAndClosedTables) {
    EXPECT_THAT([&] { Units.Delete(); },
                ThrowsMessage<EDatabaseError>(StrEq("Cannot perform this operation on a closed dataset")));
    EXPECT_THAT([&] { Units.GetRecordCount(); },
                ThrowsMessage<EDatabaseError>(StrEq("Cannot perform this operation on a closed dataset")));
    Units.Open();
    EXPECT_TRUE(Units.IsEmpty());
    EXPECT_TRUE(Units.Bof() && Units.Eof());
    Units.First();
    Units.Last();
    Units.Next();
    EXPECT_TRUE(Units.Bof() && Units.Eof());
    EXPECT_EQ(Units.GetRecordCount(), 0);
    EXPECT_EQ(Units.GetRecNo(), -1);
    EXPECT_TRUE(Units.GetBookmark().empty());
    EXPECT_TRUE(Units.FieldByName("Name")->IsNull());
    EXPECT_TRUE(Units.FieldByName("Twice")->IsNull());
    EXPECT_FALSE(Units.Locate("Name", {std::string("a")}, loCaseInsensitive));
    Units.SetRecNo(1);
    EXPECT_THAT([&] { Units.Delete(); },
                ThrowsMessage<EDatabaseError>(StrEq("Cannot perform this operation on an empty dataset")));
    EXPECT_THAT([&] { Units.Post(); }, ThrowsMessage<EDatabaseError>(StrEq("Dataset not in edit or insert mode")));
    EXPECT_THAT([&] { Units.FieldByName("Name")->SetAsString("a"); },
                ThrowsMessage<EDatabaseError>(StrEq("Dataset not in edit or insert mode")));

    // Edit of an empty table appends, as on any dataset; cancelling leaves it empty.
    Units.Edit();
    EXPECT_EQ(Units.State(), dsInsert);
    Units.FieldByName("Name")->SetAsString("a");
    Units.Cancel();
    EXPECT_TRUE(Units.IsEmpty());
    // Deleting a row being inserted cancels it.
    Units.Insert();
    Units.Delete();
    EXPECT_EQ(Units.State(), dsBrowse);
    EXPECT_TRUE(Units.IsEmpty());
}

TEST_F(MemDataTest, FilterRecordHidesRowsFromScansCountsAndLocate) {
    Units.Open();
    for (int64_t qty = 1; qty <= 6; ++qty) Add("u" + std::to_string(qty), qty);
    Units.Last();
    Units.OnFilterRecord = [](TDataSet* dataSet, bool& accept) {
        accept = dataSet->FieldByName("Qty")->AsInteger() % 2 == 0;
    };
    Units.SetFiltered(true);
    EXPECT_EQ(Name(), "u2");  // the filter moves to the first row it keeps
    EXPECT_EQ(Column(Units, "Qty"), (std::vector<std::string>{"2", "4", "6"}));
    EXPECT_EQ(Units.GetRecordCount(), 3);
    Units.Last();
    EXPECT_EQ(Units.GetRecNo(), 3);
    Units.SetRecNo(2);
    EXPECT_EQ(Name(), "u4");
    EXPECT_FALSE(Units.Locate("Name", {std::string("u3")}, 0));
    EXPECT_TRUE(Units.Locate("Name", {std::string("u6")}, 0));

    // A posted row the filter refuses leaves the view.
    Units.First();
    Units.Edit();
    Units.FieldByName("Qty")->SetAsInteger(7);
    Units.Post();
    EXPECT_EQ(Name(), "u4");
    EXPECT_EQ(Column(Units, "Qty"), (std::vector<std::string>{"4", "6"}));
    Units.SetFiltered(false);
    EXPECT_EQ(Column(Units, "Qty"), (std::vector<std::string>{"1", "7", "3", "4", "5", "6"}));
}

TEST_F(MemDataTest, StructureAndRowsFromAnotherDataSet) {
    Units.Open();
    Add("Hall", 1, 5);
    Add("Room", 2, 9);
    Units.Append();
    Units.FieldByName("ID")->SetAsInteger(7);  // nothing else
    Units.Post();
    Units.First();
    Units.Edit();
    Units.FieldByName("Note")->SetAsString("memo");
    Units.Post();
    Units.Next();  // the source's place, which the copy keeps

    // A table with rows and other fields gets the source's data fields and rows.
    TdxMemData copy(nullptr);
    Define(copy, "Other", ftFloat);
    copy.Open();
    copy.Append();
    copy.FieldByName("Other")->SetAsFloat(1.5);
    copy.Post();
    copy.CopyFromDataSet(&Units);
    ASSERT_EQ(copy.FieldCount(), 4);
    struct Expected {
        const char* name;
        TFieldType type;
        int32_t size;
    } fields[] = {{"ID", ftAutoInc, 0}, {"Name", ftString, 20}, {"Qty", ftInteger, 0}, {"Note", ftMemo, 0}};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(fields[i].name);
        EXPECT_EQ(copy.Fields(i)->FieldName, fields[i].name);
        EXPECT_EQ(copy.Fields(i)->DataType, fields[i].type);
        EXPECT_EQ(copy.Fields(i)->Size, fields[i].size);
        EXPECT_EQ(copy.Fields(i)->FieldKind, fkData);
    }
    EXPECT_EQ(copy.FindField("Twice"), nullptr);  // calculated fields stay with their dataset
    EXPECT_EQ(copy.FindField("Other"), nullptr);
    EXPECT_EQ(copy.State(), dsBrowse);
    EXPECT_EQ(copy.GetRecNo(), 1);
    EXPECT_EQ(Column(copy, "ID"), (std::vector<std::string>{"5", "9", "7"}));
    EXPECT_EQ(Column(copy, "Name"), (std::vector<std::string>{"Hall", "Room", "null"}));
    EXPECT_EQ(Column(copy, "Note"), (std::vector<std::string>{"memo", "null", "null"}));
    EXPECT_EQ(Name(), "Room");
    copy.Append();
    copy.Post();
    EXPECT_EQ(copy.FieldByName("ID")->AsInteger(), 10);

    // Loading again replaces the rows.
    copy.LoadFromDataSet(&Units);
    EXPECT_EQ(copy.GetRecordCount(), 3);
    // Rows go only into fields of the same name.
    TdxMemData names(nullptr);
    Define(names, "NAME", ftString, 2);
    Define(names, "Missing", ftInteger);
    names.LoadFromDataSet(&Units);
    EXPECT_EQ(Column(names, "Name"), (std::vector<std::string>{"Ha", "Ro", "null"}));
    EXPECT_EQ(Column(names, "Missing"), (std::vector<std::string>{"null", "null", "null"}));

    // A closed source without fields gives its field definitions.
    TdxMemData fromDefs(nullptr);
    Units.Close();
    EXPECT_THAT([&] { fromDefs.LoadFromDataSet(&Units); },
                ThrowsMessage<EDatabaseError>(StrEq("Cannot perform this operation on a closed dataset")));
    TdxMemData empty(nullptr);
    empty.FieldDefs.Add("Code", ftString, 5);
    empty.FieldDefs.Add("Count", ftLargeint);
    fromDefs.CreateFieldsFromDataSet(&empty);
    ASSERT_EQ(fromDefs.FieldCount(), 2);
    EXPECT_EQ(fromDefs.Fields(0)->Size, 5);
    EXPECT_EQ(fromDefs.Fields(1)->DataType, ftLargeint);
}

}  // namespace
}  // namespace db
