// The dataset over an engine cursor: field definitions, reading, editing, bookmarks, BLOB data
// and the binding to a database through the database flags.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "dataset_test_support.h"
#include "engine/storage/byte_order.h"

namespace kavori {
namespace {

using testing::DatabaseErrorOf;
using testing::DataSetTest;
using testing::EngineErrorOf;
using testing::ErrorCodeOf;
using testing::IndexDesc;
using testing::MakeField;
using testing::TTableDataSet;

// ---- Field definitions ----------------------------------------------------------------------

class FieldDefsTest : public DataSetTest {
protected:
    // One column for each engine type under test, numbered 1 to 12, so that a definition can be
    // traced back to its column by the number.
    void SetUp() override {
        DataSetTest::SetUp();
        CreateTable("Kinds",
                    {MakeField(1, "ID", ftInt32, fstAutoInc), MakeField(2, "Name", ftString, 0, 20),
                     MakeField(3, "Price", ftFloat, fstMoney), MakeField(4, "Amount", ftBCD, 0, 10, 2),
                     MakeField(5, "Ratio", ftExtended), MakeField(6, "Day", ftDate), MakeField(7, "Clock", ftTime),
                     MakeField(8, "Stamp", ftTimeStamp), MakeField(9, "Flag", ftBoolean),
                     MakeField(10, "Notes", ftBlob, fstMemo), MakeField(11, "Raw", ftBytes, 0, 8),
                     MakeField(12, "Big", ftInt64)},
                    {IndexDesc("", {}, true)});
    }
};

TEST_F(FieldDefsTest, EachEngineTypeGivesItsClassSizeAndNumber) {
    auto dataSet = DataSetOn("Kinds");
    dataSet->Open();
    struct Expected {
        const char* Name;
        db::TFieldType Type;
        int32_t Size;
        int32_t FieldNo;
    };
    // Ratio, column 5, is left out because its engine type gets no definition. The later entries
    // keep the numbers of their columns, so position 4 of the list holds field number 6.
    const Expected expected[] = {
        {"ID", db::ftAutoInc, 0, 1},    {"Name", db::ftString, 20, 2},  {"Price", db::ftCurrency, 0, 3},
        {"Amount", db::ftBCD, 2, 4},    {"Day", db::ftDate, 0, 6},      {"Clock", db::ftTime, 0, 7},
        {"Stamp", db::ftDateTime, 0, 8}, {"Flag", db::ftBoolean, 0, 9}, {"Notes", db::ftMemo, 0, 10},
        {"Raw", db::ftBytes, 8, 11},    {"Big", db::ftLargeint, 0, 12},
    };
    // The count is asserted first because the loop indexes the definitions by position.
    ASSERT_EQ(dataSet->FieldDefs.Count(), static_cast<int>(std::size(expected)));
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(expected[i].Name);
        const db::TFieldDef& def = dataSet->FieldDefs[static_cast<int>(i)];
        EXPECT_EQ(def.Name, expected[i].Name);
        EXPECT_EQ(def.DataType, expected[i].Type);
        EXPECT_EQ(def.Size, expected[i].Size);
        EXPECT_EQ(def.FieldNo, expected[i].FieldNo);
        EXPECT_EQ(dataSet->FieldByName(expected[i].Name)->FieldNo, expected[i].FieldNo);
    }
    // Amount was created with 10 and 2. The 2 comes back as its Size, while Precision is 32 and
    // not 10.
    EXPECT_EQ(dataSet->FieldDefs[3].Precision, 32);
    EXPECT_EQ(dataSet->FindField("Ratio"), nullptr);
}

TEST_F(FieldDefsTest, HiddenFieldsAreLeftOut) {
    auto dataSet = DataSetOn("Kinds");
    // The hook gets the cursor before the field definitions are made from it. The descriptors are
    // copied, changed and set again as a whole.
    dataSet->PrepareCursor = [](TDataCursor& cursor) {
        std::vector<TCursorFieldDesc> fields = cursor.FieldDescs();
        // Positions count from 0, so fields[1] is column 2. Setting this byte of its descriptor is
        // what hides it.
        fields[1].Desc[252] = 1;  // Name
        cursor.SetFieldDefs(fields);
    };
    dataSet->Open();
    EXPECT_EQ(dataSet->FindField("Name"), nullptr);
    EXPECT_EQ(dataSet->FieldByName("Price")->FieldNo, 3);
    // Twelve columns without the hidden Name and without Ratio, which gets no definition either
    // way.
    EXPECT_EQ(dataSet->FieldDefs.Count(), 10);
}

TEST_F(FieldDefsTest, LabelsFromDescriptionsAndOriginsFromTheDescriptors) {
    auto dataSet = DataSetOn("Kinds");
    dataSet->PrepareCursor = [](TDataCursor& cursor) {
        std::vector<TCursorFieldDesc> fields = cursor.FieldDescs();
        // The texts are stored with a length byte in front: 10 for "Unit price", so 11 bytes are
        // copied and no final zero. A text that starts with a hex digit would be read as part of
        // the \x escape and needs a split literal.
        std::memcpy(&fields[2].Desc[fdDescription], "\x0aUnit price", 11);
        std::memcpy(&fields[2].Desc[254], "\x07K.Price", 8);
        cursor.SetFieldDefs(fields);
    };
    dataSet->Open();
    db::TField* price = dataSet->FieldByName("Price");
    EXPECT_EQ(price->Origin, "K.Price");
    // The origin is filled in at opening, but the label waits for the option. Setting the option
    // on the open dataset then reaches the fields that already exist.
    EXPECT_EQ(price->DisplayLabel, "");
    dataSet->SetAutoDisplayLabels(true);
    EXPECT_EQ(price->DisplayLabel, "Unit price");
    // A column without a description keeps an empty label instead of getting its field name.
    EXPECT_EQ(dataSet->FieldByName("Name")->DisplayLabel, "");
}

TEST_F(FieldDefsTest, ARepeatedNameIsNumbered) {
    auto dataSet = DataSetOn("Kinds");
    // The definitions are added by hand and the dataset stays closed, so the list holds these
    // three alone.
    dataSet->AddDefinition(MakeField(3, "Price", ftFloat, fstMoney));
    dataSet->AddDefinition(MakeField(9, "Price", ftBoolean));
    dataSet->AddDefinition(MakeField(10, "price", ftInt32));
    ASSERT_EQ(dataSet->FieldDefs.Count(), 3);
    EXPECT_EQ(dataSet->FieldDefs[0].Name, "Price");
    EXPECT_EQ(dataSet->FieldDefs[1].Name, "Price_1");
    EXPECT_EQ(dataSet->FieldDefs[1].DataType, db::ftBoolean);
    EXPECT_EQ(dataSet->FieldDefs[1].FieldNo, 9);
    // Names are compared without case, so "price" clashes with "Price" and "price_1" would clash
    // with "Price_1". The next number is taken, and the spelling given is kept.
    EXPECT_EQ(dataSet->FieldDefs[2].Name, "price_2");
}

// ---- Reading, editing and bookmarks -----------------------------------------------------------

// T: [ID auto-increment, Code string(10), Qty 32-bit, Notes memo], primary index on ID.
class ItemsTest : public DataSetTest {
protected:
    // Ids 1 to 5 get the codes C5 down to C1 and the quantities 10 to 50. The order by code is
    // therefore the reverse of the order by id, which shows at once which index a test is moving
    // in.
    void SetUp() override {
        DataSetTest::SetUp();
        CreateTable("T",
                    {MakeField(1, "ID", ftInt32, fstAutoInc), MakeField(2, "Code", ftString, 0, 10),
                     MakeField(3, "Qty", ftInt32), MakeField(4, "Notes", ftBlob, fstMemo)},
                    {IndexDesc("Primary", {1}, true), IndexDesc("ByCode", {2}, false)});
        Items = DataSetOn("T");
        Items->Open();
        for (int i = 1; i <= 5; ++i)
            AppendRow(*Items, {{"Code", "C" + std::to_string(6 - i)}, {"Qty", int64_t{i * 10}}});
    }
    void TearDown() override {
        Items.reset();
        DataSetTest::TearDown();
    }
    std::unique_ptr<TTableDataSet> Items;
};

TEST_F(ItemsTest, ReadingPastTheEndsAndRecordNumbers) {
    Items->Last();
    EXPECT_EQ(Items->GetRecNo(), 5);
    // Stepping past the end sets Eof but leaves the last record current, so its fields can still
    // be read.
    Items->Next();
    EXPECT_TRUE(Items->Eof());
    EXPECT_EQ(Items->FieldByName("ID")->AsInteger(), 5);
    Items->First();
    Items->Prior();
    EXPECT_TRUE(Items->Bof());
    // Two steps from record 1 reach record 3, even though Prior had just run into the beginning.
    Items->MoveBy(2);
    EXPECT_EQ(Items->GetRecNo(), 3);
    EXPECT_EQ(Items->FieldByName("Qty")->AsInteger(), 30);
    Items->SetRecNo(4);
    EXPECT_EQ(Items->FieldByName("ID")->AsInteger(), 4);
    EXPECT_EQ(Items->GetRecordCount(), 5);

    EXPECT_TRUE(Items->IsSequenced());
    Items->SetFilterText("Qty > 20");
    Items->SetFiltered(true);
    // While a filter is on, a record's number is no longer its place among the records shown, so
    // the dataset stops reporting itself as sequenced. Another index alone doesn't change that.
    EXPECT_FALSE(Items->IsSequenced());
    Items->SetFiltered(false);
    Items->SwitchToIndex("ByCode");
    EXPECT_TRUE(Items->IsSequenced());
    // The order is set directly on the cursor below the dataset; without an index the answer is
    // false again.
    Items->Handle()->SetIndexNumber(kPhysicalOrder);
    EXPECT_FALSE(Items->IsSequenced());
}

TEST_F(ItemsTest, EditOfARecordAnotherSessionHolds) {
    auto* other = new TKAVORISession(nullptr);
    other->SetSessionName("Other");
    auto holder = DataSetOn("T");
    // The second dataset runs in another session, which the engine treats as another user for
    // record locks.
    holder->SetSessionName("Other");
    holder->Open();
    // The record is locked at Edit and not at Post. A freshly opened dataset stands on the first
    // record, the one that Items tries to edit next.
    holder->Edit();
    Items->First();
    auto error = EngineErrorOf([&] { Items->Edit(); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->ErrorCode, KAVORI_RECLOCKFAILED);
    EXPECT_NE(error->Message.find("Record in the table 'T' is in use by another user"), std::string::npos);
    // The refused Edit must not leave the dataset in edit state without a lock. Once the holder
    // cancels, the same call succeeds.
    EXPECT_EQ(Items->State(), db::dsBrowse);
    holder->Cancel();
    Items->Edit();
    EXPECT_EQ(Items->State(), db::dsEdit);
    Items->Cancel();
}

TEST_F(ItemsTest, DuplicateKeyAtPostKeepsInserting) {
    Items->Append();
    Items->FieldByName("Code")->SetAsString("dup");
    Items->Post();
    const int64_t id = Items->FieldByName("ID")->AsInteger();
    // Without this the engine would replace the ID set below by the next number and there would be
    // no duplicate.
    Items->SetSuppressAutoInc(true);
    Items->Append();
    Items->FieldByName("ID")->SetAsInteger(id);
    auto error = EngineErrorOf([&] { Items->Post(); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->ErrorCode, KAVORI_KEYVIOL);
    EXPECT_NE(error->Message.find("of the table 'T'"), std::string::npos);
    EXPECT_EQ(error->ErrorTable, "T");
    // The failed Post leaves the dataset inserting, so the values can be corrected and posted
    // again or, as here, cancelled.
    EXPECT_EQ(Items->State(), db::dsInsert);
    Items->Cancel();
    // The five records of SetUp and "dup"; the refused one was not added.
    EXPECT_EQ(Items->GetRecordCount(), 6);
}

// A posted new record is the current one, wherever its key sorts in the active index: an append
// starts after the last record, and that crack must not stay.
TEST_F(ItemsTest, APostedNewRecordIsTheCurrentOneWhereverItsKeySorts) {
    Items->SwitchToIndex("ByCode");
    struct Case {
        const char* Code;
        bool Append;
    };
    // ByCode runs C1 (ID 5) to C5 (ID 1).
    const Case cases[] = {{"C0", true}, {"C3x", true}, {"C9", true}, {"C2x", false}, {"C00", false}};
    // SetUp used ids 1 to 5, and each case adds one record, so the new id tells whether the posted
    // record or a neighbour is current.
    int64_t id = 6;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Append ? "append " : "insert ") + c.Code);
        // The dataset starts on the second record, away from both ends, so a position left over
        // from before the Append or Insert differs from the new record.
        Items->First();
        Items->Next();
        c.Append ? Items->Append() : Items->Insert();
        Items->FieldByName("Code")->SetAsString(c.Code);
        Items->Post();
        // C0 sorts first, C3x between C3 and C4, C9 last, C2x between C2 and C3, and C00 between
        // C0 and C1.
        EXPECT_EQ(Items->FieldByName("Code")->AsString(), c.Code);
        EXPECT_EQ(Items->FieldByName("ID")->AsInteger(), id);
        // A step away and back comes back to it.
        const db::TBookmark posted = Items->GetBookmark();
        // MoveBy gives the number of steps made. Behind C9 there is no record, so it gives 0 and
        // no step back is taken, which would otherwise end one record too early.
        if (Items->MoveBy(1) == 1) Items->MoveBy(-1);
        EXPECT_EQ(Items->CompareBookmarks(Items->GetBookmark(), posted), 0);
        ++id;
    }
}

// The primary index's violations name it "Primary", a secondary's its own name.
TEST_F(DataSetTest, DuplicateKeysNameTheirIndexAndTable) {
    CreateTable("U", {MakeField(1, "ID", ftInt32, fstAutoInc), MakeField(2, "Code", ftString, 0, 10)},
                {IndexDesc("Primary", {1}, true), IndexDesc("ByCode", {2}, true)});
    auto units = DataSetOn("U");
    units->Open();
    AppendRow(*units, {{"Code", "a"}});
    AppendRow(*units, {{"Code", "b"}});
    // The test gives the ids itself; with auto-increment on, the duplicate ID of the first case
    // would be replaced.
    units->SetSuppressAutoInc(true);
    struct Case {
        const char* what;
        bool append;
        int64_t id;
        const char* code;
        const char* index;
    };
    // Each case breaks one index alone: ID 1 with the unused code "c", then the unused ID 3 with
    // the code "a", then an edit of the record "b" to "a".
    const Case cases[] = {
        {"appended id", true, 1, "c", "Primary"},
        {"appended code", true, 3, "a", "ByCode"},
        {"edited code", false, 0, "a", "ByCode"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The last record is "b" with ID 2, the one the edit case changes.
        units->Last();
        if (c.append) {
            units->Append();
            units->FieldByName("ID")->SetAsInteger(c.id);
        } else {
            units->Edit();
        }
        units->FieldByName("Code")->SetAsString(c.code);
        auto error = EngineErrorOf([&] { units->Post(); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->ErrorCode, KAVORI_KEYVIOL);
        EXPECT_NE(error->Message.find(std::string("Duplicate key found in the index '") + c.index +
                                      "' of the table 'U'"),
                  std::string::npos)
            << error->Message;
        // The refused record stays in edit or insert state, so it has to be dropped before the
        // next case moves on.
        units->Cancel();
    }
    // None of the three refused posts left a trace in the table.
    EXPECT_EQ(Column(*units, "Code"), (std::vector<std::string>{"a", "b"}));
}

// Closing or destroying a dataset that edits lets go of the record it locked, while the table
// stays open in another dataset of the process.
TEST_F(ItemsTest, ClosingAnEditingDataSetLetsGoOfItsRecord) {
    for (bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "destroyed" : "closed");
        auto editor = DataSetOn("T");
        editor->Open();
        editor->First();
        editor->Edit();
        // This value is not posted, so reading 10 after the reopening shows that closing dropped
        // the edit instead of saving it.
        editor->FieldByName("Qty")->SetAsInteger(99);
        // One round destroys the dataset while it edits, without a Close, and makes a new one; the
        // other closes it and opens the same object again.
        if (destroy) {
            editor.reset();
            editor = DataSetOn("T");
        } else {
            editor->Close();
        }
        editor->Open();
        editor->First();
        EXPECT_EQ(editor->FieldByName("Qty")->AsInteger(), 10);
        // The lock has to be free for the reopened dataset and, further down, for Items. Items has
        // the table open throughout, so the lock can't disappear just because the last user closed
        // the table.
        ASSERT_EQ(ErrorCodeOf([&] { editor->Edit(); }), KAVORI_NONE);
        editor->Cancel();
        Items->First();
        ASSERT_EQ(ErrorCodeOf([&] { Items->Edit(); }), KAVORI_NONE);
        Items->Cancel();
    }
}

// Moving on from a record that another dataset of the process deleted goes to the record next to
// its key, as from any other record: from where the dataset's cursor stands, and after a Lookup
// took the cursor elsewhere.
TEST_F(ItemsTest, MovingOnFromARecordAnotherDataSetDeleted) {
    auto deleter = DataSetOn("T");
    deleter->Open();
    struct Case {
        const char* Index;
        // The id of the record that the reader stands on when the other dataset deletes it.
        int64_t Deleted;
        int By;
        int64_t Reached;  // 0: past the end
        int64_t Then;     // one step further
    };
    // ByCode runs from ID 5 to ID 1.
    const Case cases[] = {{"", 2, 1, 3, 4},       {"", 4, 1, 5, 0},       {"", 5, 1, 0, 0},
                          {"", 2, -1, 1, 0},      {"", 1, -1, 0, 0},      {"ByCode", 4, 1, 3, 2},
                          {"ByCode", 2, 1, 1, 0}, {"ByCode", 1, 1, 0, 0}, {"ByCode", 4, -1, 5, 0},
                          {"ByCode", 5, -1, 0, 0}};
    // The cases run twice. In the second round the cursor is no longer near the deleted record, so
    // its place has to be found again from the key the dataset remembers.
    for (bool lookUp : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(lookUp ? "looked up, " : "") + "index '" + c.Index + "', deleted " +
                         std::to_string(c.Deleted) + ", by " + std::to_string(c.By));
            auto reader = DataSetOn("T");
            reader->Open();
            reader->SwitchToIndex(c.Index);
            ASSERT_TRUE(reader->Locate("ID", {c.Deleted}, 0));
            // The values are kept so that the record can be put back and the next case finds the
            // same five records.
            const std::string code = reader->FieldByName("Code")->AsString();
            const int64_t qty = reader->FieldByName("Qty")->AsInteger();
            ASSERT_TRUE(deleter->Locate("ID", {c.Deleted}, 0));
            deleter->Delete();
            // None of the cases deletes ID 3, so this lookup succeeds and leaves the reader's
            // cursor away from the deleted record.
            if (lookUp) EXPECT_EQ(reader->Lookup("ID", {int64_t{3}}, "Code"), db::Variant(std::string("C3")));
            // The second step shows that the dataset stands properly on the record it reached. By
            // code with ID 4 deleted, one step goes to 3 and the next to 2.
            for (int64_t expected : {c.Reached, c.Then}) {
                reader->MoveBy(c.By);
                if (expected == 0) {
                    EXPECT_TRUE(c.By > 0 ? reader->Eof() : reader->Bof());
                    // At an end there is no record to compare and no further step to take; Then is
                    // 0 in these cases.
                    break;
                }
                EXPECT_EQ(reader->FieldByName("ID")->AsInteger(), expected);
            }
            reader->Close();
            // The record gets its old ID back. With auto-increment on it would come back under a
            // new one, and the next cases would not find it.
            deleter->SetSuppressAutoInc(true);
            AppendRow(*deleter, {{"ID", c.Deleted}, {"Code", code}, {"Qty", qty}});
            deleter->SetSuppressAutoInc(false);
        }
    }
}

TEST_F(ItemsTest, SuppressedAutoIncrementKeepsTheIdsGiven) {
    Items->SetRecNo(3);
    // Deletes ID 3 and leaves a gap, which the second append below fills.
    Items->Delete();
    Items->SetSuppressAutoInc(true);
    AppendRow(*Items, {{"ID", int64_t{7}}, {"Code", "x"}});
    AppendRow(*Items, {{"ID", int64_t{3}}, {"Code", "y"}});
    Items->SetSuppressAutoInc(false);
    // The next automatic ID is 8: it follows the highest ID stored, 7, and not the 3 that was
    // given last.
    AppendRow(*Items, {{"Code", "z"}});
    EXPECT_EQ(Items->FieldByName("ID")->AsInteger(), 8);
    // Column reads in primary index order, so the refilled 3 is back between 2 and 4.
    EXPECT_EQ(Column(*Items, "ID"), (std::vector<std::string>{"1", "2", "3", "4", "5", "7", "8"}));
}

TEST_F(ItemsTest, CopyOnAppendStartsFromTheCurrentRecord) {
    Items->First();
    Items->Edit();
    Items->FieldByName("Notes")->SetAsString("original notes");
    Items->Post();
    Items->CopyOnAppend = true;
    Items->Append();
    // The current record at the Append was the first one, with C5 and 10. The new record starts
    // with its values, the memo among them, before anything is posted.
    EXPECT_EQ(Items->FieldByName("Code")->AsString(), "C5");
    EXPECT_EQ(Items->FieldByName("Qty")->AsInteger(), 10);
    EXPECT_EQ(Items->FieldByName("Notes")->AsString(), "original notes");
    // Changing the copy's memo must not reach the record it was copied from, so the copy needs
    // BLOB data of its own and not a reference to the same blocks.
    Items->FieldByName("Notes")->SetAsString("copy's notes");
    Items->Post();
    EXPECT_EQ(Items->FieldByName("Notes")->AsString(), "copy's notes");
    Items->First();
    EXPECT_EQ(Items->FieldByName("Notes")->AsString(), "original notes");
    EXPECT_EQ(Items->GetRecordCount(), 6);
}

TEST_F(ItemsTest, WritesRefusedByStateAndField) {
    Items->First();
    db::TField* qty = Items->FieldByName("Qty");
    // In browse state a write is refused for ordinary and memo fields alike, before the value
    // reaches the record buffer.
    EXPECT_EQ(DatabaseErrorOf([&] { qty->SetAsInteger(1); }), "Table is not in edit or insert mode.");
    EXPECT_EQ(DatabaseErrorOf([&] { Items->FieldByName("Notes")->SetAsString("x"); }),
              "Table is not in edit or insert mode.");
    qty->ReadOnly = true;
    // With the dataset editing, the state no longer stands in the way, and the read-only field is
    // what gets refused.
    Items->Edit();
    EXPECT_EQ(DatabaseErrorOf([&] { qty->SetAsInteger(1); }), "Field Qty cannot be modified.");
    Items->Cancel();
    // The primary index on ID is active, so Qty has no place in the key buffer.
    EXPECT_EQ(DatabaseErrorOf([&] { Items->SetInKeyState(qty, int64_t{1}); }),
              "Field Qty is not in the current index.");
}

TEST_F(ItemsTest, BookmarksCompareAndFollowTheIndex) {
    Items->First();
    const db::TBookmark first = Items->GetBookmark();
    Items->Next();
    const db::TBookmark second = Items->GetBookmark();
    // A bookmark is the key of the record in the active index, so its length is that of the key.
    EXPECT_EQ(first.size(), Items->Handle()->GetKeyLength());
    struct Case {
        db::TBookmark A, B;
        int Expected;
    };
    // An empty bookmark sorts behind a filled one, and two empty ones are equal. Between filled
    // ones the order of the keys decides.
    const Case cases[] = {{first, {}, -1}, {{}, first, 1}, {{}, {}, 0}, {first, second, -1}, {first, first, 0}};
    for (const Case& c : cases) EXPECT_EQ(Items->CompareBookmarks(c.A, c.B), c.Expected);

    Items->SwitchToIndex("ByCode");
    // After the switch a bookmark holds a key of ByCode. The ones taken before belong to the
    // primary index and can't be used in this order.
    EXPECT_EQ(Items->GetBookmark().size(), Items->Handle()->GetKeyLength());
    EXPECT_EQ(Items->FieldByName("ID")->AsInteger(), 2);  // the record kept
    Items->First();
    EXPECT_EQ(Items->FieldByName("Code")->AsString(), "C1");
    const db::TBookmark byCode = Items->GetBookmark();
    Items->Delete();
    // The key of C1 is gone with its record. The dataset has moved to a record that exists, so a
    // bookmark taken now is valid.
    EXPECT_FALSE(Items->BookmarkValid(byCode));
    EXPECT_TRUE(Items->BookmarkValid(Items->GetBookmark()));
}

TEST_F(DataSetTest, BookmarksInPhysicalOrderAreRecordNumbers) {
    // A table without index fields is read in physical order, where there is no key to remember.
    CreateTable("P", {MakeField(1, "Code", ftString, 0, 10)}, {IndexDesc("", {}, true)});
    auto dataSet = DataSetOn("P");
    dataSet->Open();
    AppendRow(*dataSet, {{"Code", "a"}});
    AppendRow(*dataSet, {{"Code", "b"}});
    dataSet->Last();
    const db::TBookmark bookmark = dataSet->GetBookmark();
    // The size is asserted before the bytes are read as a 32-bit number. The number is the record
    // number in little-endian order, starting at 1, so the second record gives 2.
    ASSERT_EQ(bookmark.size(), 4u);
    EXPECT_EQ(LoadLE<int32_t>(bookmark.data()), 2);
    dataSet->First();
    dataSet->GotoBookmark(bookmark);
    EXPECT_EQ(dataSet->FieldByName("Code")->AsString(), "b");
}

// ---- BLOB data ------------------------------------------------------------------------------------

// A memo emptied in an edit that is cancelled keeps its text, also when another record is posted
// next.
TEST_F(ItemsTest, AMemoEmptiedInACancelledEditKeepsItsText) {
    const std::string text(3000, 'k');
    db::TField* notes = Items->FieldByName("Notes");
    // Two ways to empty a memo: clearing the field and assigning an empty text. Each gets its own
    // round of the loop.
    const std::function<void()> empties[] = {[&] { notes->Clear(); }, [&] { notes->SetAsString(""); }};
    Items->First();
    Items->Edit();
    notes->SetAsString(text);
    Items->Post();
    for (size_t i = 0; i < std::size(empties); ++i) {
        SCOPED_TRACE(i);
        Items->First();
        Items->Edit();
        empties[i]();
        Items->Cancel();
        // The edit was cancelled, so the field has to show the stored text again at once, without
        // moving to another record.
        EXPECT_EQ(notes->AsString(), text);
        // Posting a second record writes to the table again and would carry out whatever the
        // cancelled edit had left pending for the memo.
        Items->Append();
        Items->FieldByName("Code")->SetAsString("new");
        Items->Post();
        Items->First();
        EXPECT_EQ(notes->AsString(), text);
    }
}

// A memo cleared in an edit gives its blocks back when the record is posted: the next memo of
// its length takes them and the BLOB file does not grow.
TEST_F(ItemsTest, AClearedMemoGivesItsBlocksBack) {
    const std::string text(5000, 'q');
    db::TField* notes = Items->FieldByName("Notes");
    // Three ways to set the memo to NULL; each has to release the blocks.
    const std::function<void()> clears[] = {[&] { notes->Clear(); }, [&] { notes->SetData(nullptr); },
                                            [&] { notes->SetAsVariant(db::Variant()); }};
    Items->First();
    for (size_t i = 0; i < std::size(clears); ++i) {
        SCOPED_TRACE(i);
        Items->Edit();
        notes->SetAsString(text);
        Items->Post();
        // The total is taken while the memo is stored, before it is cleared, so it already
        // includes the blocks that the next memo should reuse.
        const int32_t blocks = Items->Handle()->GetBlobBlockTotal();
        Items->Edit();
        clears[i]();
        Items->Post();
        EXPECT_TRUE(notes->IsNull());
        // The next record receives a memo of the same length. The following round starts on that
        // record: it writes the text again, clears it and moves on, so the three rounds use
        // records 1 to 4.
        Items->Next();
        Items->Edit();
        notes->SetAsString(text);
        Items->Post();
        // An unchanged total means that the freed blocks were used again; a leak would add the
        // blocks of 5000 bytes in each round.
        EXPECT_EQ(Items->Handle()->GetBlobBlockTotal(), blocks);
        EXPECT_EQ(notes->AsString(), text);
    }
}

TEST_F(ItemsTest, MemoReadWholeAndChangedRecordRetriedABoundedNumberOfTimes) {
    std::string text(100 * 1024, '\0');
    // The pattern repeats after 26 characters, which doesn't divide a block size that is a power
    // of two, so blocks read twice or in the wrong order change the text.
    for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
    Items->First();
    Items->Edit();
    Items->FieldByName("Notes")->SetAsString(text);
    Items->Post();
    std::string read;
    // 4 is the field number of Notes; the result is the number of bytes read.
    EXPECT_EQ(Items->GetBlobFieldData(4, read), static_cast<int32_t>(text.size()));
    EXPECT_EQ(read, text);

    // The next two opens of the BLOB report a changed record. The dataset refreshes and tries
    // again, and the third open succeeds.
    Items->ChangedBlobOpens = 2;
    Items->BlobOpens = 0;
    EXPECT_EQ(Items->FieldByName("Notes")->AsString(), text);
    EXPECT_EQ(Items->BlobOpens, 3);

    // With three failures the read gives up after the third open and passes the error on, with the
    // field named, instead of trying for ever.
    Items->ChangedBlobOpens = 3;
    Items->BlobOpens = 0;
    auto error = EngineErrorOf([&] { Items->FieldByName("Notes")->AsString(); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->ErrorCode, KAVORI_KEYORRECDELETED);
    EXPECT_EQ(error->ErrorField, "Notes");
    EXPECT_EQ(Items->BlobOpens, 3);
}

TEST_F(ItemsTest, BlobStreamsThroughTheDataSet) {
    db::TField* notes = Items->FieldByName("Notes");
    // CreateBlobStream hands over a raw pointer that the caller owns, so it goes straight into a
    // unique_ptr.
    auto stream = [&](db::TBlobStreamMode mode) { return std::unique_ptr<db::TStream>(Items->CreateBlobStream(notes, mode)); };
    // Opens a new read stream on each call, so the result reflects the field at that moment,
    // including an edit in progress. EXPECT is used because ASSERT can't be used in a function
    // that returns a value.
    auto readAll = [&] {
        auto reader = stream(db::bmRead);
        std::string bytes(static_cast<size_t>(reader->Size()), '\0');
        EXPECT_EQ(reader->Read(bytes.data(), static_cast<int32_t>(bytes.size())), static_cast<int32_t>(bytes.size()));
        return bytes;
    };
    Items->First();
    EXPECT_EQ(DatabaseErrorOf([&] { stream(db::bmWrite); }), "Table is not in edit or insert mode.");
    Items->Edit();
    notes->ReadOnly = true;
    EXPECT_EQ(DatabaseErrorOf([&] { stream(db::bmReadWrite); }), "Field Notes cannot be modified.");
    notes->ReadOnly = false;
    // The stream is a temporary and ends with this statement, so it is closed before the Post.
    stream(db::bmWrite)->Write("0123456789", 10);
    Items->Post();
    EXPECT_EQ(readAll(), "0123456789");

    struct Case {
        int64_t Offset;
        db::TSeekOrigin Origin;
        int64_t Position;
        std::string Bytes;  // what a read of up to 4 bytes gives
    };
    // The memo has 10 bytes. From 8 a read of 4 gives the 2 that are left; at the end or beyond it
    // gives 0 bytes and no error. A position of 25 is accepted as it stands.
    const Case cases[] = {{8, db::soBeginning, 8, "89"}, {0, db::soEnd, 10, ""}, {25, db::soBeginning, 25, ""}};
    auto reader = stream(db::bmRead);
    for (const Case& c : cases) {
        EXPECT_EQ(reader->Seek(c.Offset, c.Origin), c.Position);
        char bytes[4] = {};
        EXPECT_EQ(std::string(bytes, static_cast<size_t>(reader->Read(bytes, 4))), c.Bytes);
    }
    // A negative position isn't refused by Seek but by the read that follows.
    reader->Seek(-5, db::soBeginning);
    char bytes[4] = {};
    EXPECT_EQ(ErrorCodeOf([&] { reader->Read(bytes, 4); }), KAVORI_INVALIDBLOBLEN);
    reader.reset();

    // Write empties, read-write keeps; what a cancelled edit wrote is gone.
    Items->Edit();
    stream(db::bmWrite)->Write("ab", 2);
    // The write stream started from an empty memo, so nothing of the ten digits follows "ab". The
    // read during the edit already sees the new text.
    EXPECT_EQ(readAll(), "ab");
    Items->Cancel();
    EXPECT_EQ(readAll(), "0123456789");
    // One field-change event for each write, by stream or by value.
    int changes = 0;
    notes->OnChange = [&](db::TField*) { ++changes; };
    Items->Edit();
    // A read-write stream keeps the data and starts at the beginning, so two bytes are replaced
    // and "23456789" remains.
    stream(db::bmReadWrite)->Write("ab", 2);
    EXPECT_EQ(changes, 1);
    Items->Post();
    EXPECT_EQ(notes->AsString(), "ab23456789");
    Items->Edit();
    // The text is the one already stored, yet the assignment counts as a change and the event
    // comes again.
    notes->SetAsString("ab23456789");
    EXPECT_EQ(changes, 2);
    Items->Post();
    // The handler refers to a local counter, so it is removed once the counts are checked.
    notes->OnChange = nullptr;
    // No BLOB stays open in the cursor after the streams are destroyed and the edits posted or
    // cancelled.
    EXPECT_EQ(Items->Handle()->OpenBlobCount(), 0u);

    // Another dataset rewrites the memo: a read of the stale record refreshes and reads it again.
    auto other = DataSetOn("T");
    other->Open();
    // A newly opened dataset is on the first record, the same one that Items still shows with its
    // old BLOB reference.
    other->Edit();
    other->FieldByName("Notes")->SetAsString("XY");
    other->Post();
    EXPECT_EQ(readAll(), "XY");
    auto third = DataSetOn("T");
    third->Open();
    third->Edit();
    third->FieldByName("Notes")->SetAsString("later");
    third->Post();
    // The same refresh has to work when the field is read by value and not through a stream.
    EXPECT_EQ(notes->AsString(), "later");
}

// ---- Binding to a database ---------------------------------------------------------------------

TEST_F(DataSetTest, DatabaseFlagsHoldTheDatabase) {
    // The session doesn't keep unused databases, so a temporary one goes as soon as its last user
    // lets go.
    Default->KeepConnections = false;
    CreateTable("T", {MakeField(1, "Code", ftString, 0, 10)}, {IndexDesc("", {}, true)});
    auto dataSet = DataSetOn("T");
    // Setting a flag connects the dataset to its database without opening the dataset. The
    // directory has no database component, so a temporary one is made.
    dataSet->SetDBFlag(dbfFieldList, true);
    TKAVORIDatabase* database = dataSet->Database();
    ASSERT_NE(database, nullptr);
    EXPECT_TRUE(database->Connected());
    EXPECT_TRUE(database->IsTemporary());
    dataSet->Open();
    // Opening adds a second reason to hold the database, but the dataset counts as one reference
    // however many flags it has set.
    EXPECT_EQ(database->References(), 1);
    // The dataset is closed by then, but the flag still holds the database, so the name can't be
    // changed yet.
    EXPECT_EQ(DatabaseErrorOf([&] { dataSet->Close(), dataSet->SetDatabaseName("/elsewhere"); }),
              "Cannot perform this operation on an open database.");
    EXPECT_EQ(dataSet->DatabaseName(), Dir.Path);
    // Clearing the last flag ends the reference and frees the database; the `database` pointer
    // must not be used from here on.
    dataSet->SetDBFlag(dbfFieldList, false);
    EXPECT_EQ(dataSet->Database(), nullptr);
    EXPECT_EQ(Default->FindDatabase(Dir.Path), nullptr);  // the temporary database is freed
    dataSet->SetDatabaseName("/elsewhere");
    EXPECT_EQ(dataSet->DatabaseName(), "/elsewhere");
}

TEST_F(DataSetTest, AClosingDatabaseDisconnectsItsDataSetsLastFirst) {
    CreateTable("T", {MakeField(1, "Code", ftString, 0, 10)}, {IndexDesc("", {}, true)});
    std::vector<std::string> closed;
    auto first = DataSetOn("T");
    auto second = DataSetOn("T");
    // AfterClose of both datasets adds to the same list, which records the order in which the
    // database closes them.
    first->AfterClose = [&](db::TDataSet*) { closed.push_back("first"); };
    second->AfterClose = [&](db::TDataSet*) { closed.push_back("second"); };
    first->Open();
    second->Open();
    TKAVORIDatabase* database = first->Database();
    // Two datasets with the same session and directory share one database object.
    ASSERT_EQ(database, second->Database());
    EXPECT_EQ(database->DataSets().size(), 2u);
    database->Close();
    // The dataset that was opened last is closed first.
    EXPECT_EQ(closed, (std::vector<std::string>{"second", "first"}));
    EXPECT_FALSE(first->Active());
    EXPECT_FALSE(second->Active());
    EXPECT_TRUE(database->DataSets().empty());
}

TEST_F(DataSetTest, ADatabaseThatGoesAwayDisconnectsItsDataSetsFirst) {
    Default->KeepConnections = false;
    CreateTable("T", {MakeField(1, "Code", ftString, 0, 10)}, {IndexDesc("", {}, true)});
    // Closed by hand: the datasets let go of it without freeing it under its own close.
    auto dataSet = DataSetOn("T");
    dataSet->Open();
    TKAVORIDatabase* database = dataSet->Database();
    ASSERT_TRUE(database->IsTemporary());
    // The database is temporary and unused connections aren't kept, so the last dataset letting go
    // would normally free it. While its own Close runs that has to wait, and the object can still
    // be read below.
    database->Close();
    EXPECT_FALSE(dataSet->Active());
    EXPECT_EQ(dataSet->Database(), nullptr);
    EXPECT_EQ(database->References(), 0);
    // Its session freed: the database goes with it and the dataset is left closed.
    auto* other = new TKAVORISession(nullptr);
    other->SetSessionName("Other");
    // The new session has its own setting; the one made on the default session doesn't reach it.
    other->KeepConnections = false;
    dataSet->SetSessionName("Other");
    dataSet->Open();
    ASSERT_EQ(dataSet->Database()->Session(), other);
    // Deleting the session takes its database away while the dataset is open. The dataset has to
    // be closed first, or it would keep a pointer to a freed object.
    delete other;
    EXPECT_FALSE(dataSet->Active());
    EXPECT_EQ(dataSet->Database(), nullptr);
}

TEST_F(DataSetTest, ADatabaseOfTheDefaultSessionMovesToTheNamedSession) {
    CreateTable("T", {MakeField(1, "Code", ftString, 0, 10)}, {IndexDesc("", {}, true)});
    // Declared before the dataset, so it is destroyed after it. Without a session name it starts
    // in the default session.
    TKAVORIDatabase database(nullptr);
    database.SetDatabaseName("D");
    database.SetDirectory(Dir.Path);
    ASSERT_EQ(database.Session(), Default);
    auto* other = new TKAVORISession(nullptr);
    other->SetSessionName("Other");
    TTableDataSet dataSet(nullptr);
    dataSet.TableName = "T";
    // The dataset asks for a database named D in the session "Other", where none exists.
    dataSet.SetSessionName("Other");
    dataSet.SetDatabaseName("D");
    dataSet.Open();
    // The database of that name in the default session is used, not a temporary one for "D", and
    // it changes over to the session of the dataset.
    EXPECT_EQ(dataSet.Database(), &database);
    EXPECT_EQ(database.Session(), other);
    EXPECT_EQ(database.SessionName(), "Other");
    dataSet.Close();
}

TEST_F(DataSetTest, AnAutoNamedSessionNamesItsOwnersDataSets) {
    db::TComponent form(nullptr);
    // The form owns the session and the datasets and deletes them when it goes out of scope.
    auto* session = new TKAVORISession(&form);
    session->SetName("Session1");
    auto* before = new TTableDataSet(&form);
    // Turning the option on names the datasets the owner already has; one added later gets the
    // name when it is created.
    session->SetAutoSessionName(true);
    EXPECT_EQ(before->SessionName(), "Session1_1");
    auto* after = new TTableDataSet(&form);
    EXPECT_EQ(after->SessionName(), "Session1_1");
    // The session name is made from the component's name and a number, so renaming the component
    // changes it, and both datasets have to follow or they would point to a session that no longer
    // exists under that name.
    session->SetName("Other");
    EXPECT_EQ(before->SessionName(), "Other_1");
    EXPECT_EQ(after->SessionName(), "Other_1");
}

}  // namespace
}  // namespace kavori
