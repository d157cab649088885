// The table's lookup cursor: Locate and Lookup on fields that another index leads with search a
// clone of the table's cursor on that index, made once per field list; descending indexes, a
// text index of the other case and a current range leave the search to a filter.
#include <tuple>

#include "table_test_support.h"

namespace kavori::testing {
namespace {

// Records every lookup cursor the table answers with.
class TLookupTable : public TKAVORITable {
public:
    using TKAVORITable::TKAVORITable;
    // Holds one entry per call, null included, so the size counts the calls and back() belongs to
    // the newest search.
    std::vector<TDataCursor*> Answers;

protected:
    // Searches inside the base class land here because the method is virtual. The base still makes
    // the choice and its answer is passed on unchanged, so recording does not alter how a search
    // runs.
    TDataCursor* GetLookupCursor(const std::string& keyFields, bool caseInsensitive) override {
        TDataCursor* cursor = TKAVORITable::GetLookupCursor(keyFields, caseInsensitive);
        Answers.push_back(cursor);
        return cursor;
    }
};

class TableLookupTest : public TableTest {
protected:
    // The table comes back closed, which lets a test set the index, master or fields before it
    // opens.
    std::unique_ptr<TLookupTable> LookupTableOn(const std::string& name) {
        auto table = std::make_unique<TLookupTable>(nullptr);
        table->SetDatabaseName(Dir.Path);
        table->SetTableName(name);
        return table;
    }
    // unit with the selector's indexes and three more.
    void MakeUnits() {
        // The position in this list is the number IndexNo() reports: the primary is 0, iSystem 1,
        // iSysLoc 2. Both iSystem and iSysLoc lead with system, so a search on that field alone
        // has two candidates.
        Define("unit",
               {{"unit", db::ftString, 30},
                {"ID", db::ftAutoInc},
                {"system", db::ftInteger},
                {"location", db::ftString, 30},
                {"price", db::ftCurrency}},
               {{"", "ID", db::ixPrimary | db::ixUnique},
                {"iSystem", "system"},
                {"iSysLoc", "system;location"},
                {"iLoc", "location"},
                {"iPriceDown", "price", db::ixDescending}});
        // No ID is given, so the auto-increment column numbers the rows 1 to 4 in this order. IDs
        // 1 and 2 are alike in every other column, which makes "the first match" something a test
        // can check.
        Fill("unit", {Unit("QH-25KR", 1, "Hall", 100), Unit("QH-25KR", 1, "Hall", 100), Unit("QH-32KR", 1, "Room", 150),
                      Unit("QH-40WR", 2, "Room", 200)});
    }
    static int64_t Id(db::TDataSet& table) { return table.FieldByName("ID")->AsInteger(); }
};

TEST_F(TableLookupTest, LeadingFieldsOfASecondaryAreSearchedOnOneClone) {
    MakeUnits();
    auto unit = LookupTableOn("unit");
    unit->Open();
    // Only the row with ID 4 has system 2, and it is not the row the table opens on, so the search
    // has to move the record.
    ASSERT_TRUE(unit->Locate("system", {int64_t{2}}, 0));
    EXPECT_EQ(Id(*unit), 4);
    ASSERT_EQ(unit->Answers.size(), 1u);
    TDataCursor* clone = unit->Answers[0];
    ASSERT_NE(clone, nullptr);
    EXPECT_NE(clone, unit->Handle());
    // The number 1 is iSystem. iSysLoc also begins with system but comes later in the list.
    EXPECT_EQ(clone->IndexNo(), 1);
    // The clone is kept: a mark on it is still there at the next search of the same fields.
    clone->ReadAheadCount = 77;
    // Three rows have system 1; the search must stop on the first of them, ID 1, although the
    // record stood on ID 4 before.
    ASSERT_TRUE(unit->Locate("system", {int64_t{1}}, 0));
    EXPECT_EQ(Id(*unit), 1);
    ASSERT_EQ(unit->Answers.size(), 2u);
    ASSERT_EQ(unit->Answers[1], clone);
    EXPECT_EQ(clone->ReadAheadCount, 77);
    // Lookup reads its result from row 4 through the same clone, while the table's own record
    // stays on ID 1, as the check two lines below shows.
    EXPECT_EQ(unit->Lookup("system", {int64_t{2}}, "unit"), db::Variant(std::string("QH-40WR")));
    EXPECT_EQ(unit->Answers.back(), clone);
    EXPECT_EQ(Id(*unit), 1);
    // Other fields: a clone on the index they lead.
    ASSERT_TRUE(unit->Locate("system;location", {int64_t{1}, std::string("Room")}, 0));
    // Rows 1 to 3 have system 1 and only row 3 of those is a Room, so both fields of the key must
    // have taken part.
    EXPECT_EQ(Id(*unit), 3);
    ASSERT_NE(unit->Answers.back(), nullptr);
    EXPECT_EQ(unit->Answers.back()->IndexNo(), 2);
    // The active index serves its own fields without a clone.
    unit->SetIndexName("iSystem");
    // The count is taken after the index switch, so it would grow if the next Locate called
    // GetLookupCursor at all.
    const size_t asked = unit->Answers.size();
    ASSERT_TRUE(unit->Locate("system", {int64_t{2}}, 0));
    EXPECT_EQ(unit->Answers.size(), asked);
}

TEST_F(TableLookupTest, SearchesNoIndexServesGoThroughAFilter) {
    MakeUnits();
    struct Case {
        std::string name;
        std::string fields;
        std::vector<db::Variant> values;
        uint8_t options;
        int64_t id;
        // True when a clone must answer, false when the answer must be null and a filter does the
        // search.
        bool clone;
    };
    // The expected IDs are first matches: "Room" stands in rows 3 and 4, so 3 is wanted. iLoc is
    // case-sensitive, so "room" cannot use it when case is ignored, whereas case means nothing to
    // the numeric iSystem, which still serves.
    const Case cases[] = {
        {"descending index", "price", {150.0}, 0, 3, false},
        {"text index of the other case", "location", {std::string("room")}, db::loCaseInsensitive, 3, false},
        {"text index of the same case", "location", {std::string("Room")}, 0, 3, true},
        {"no index", "unit", {std::string("QH-40WR")}, 0, 4, false},
        {"numeric index, either case", "system", {int64_t{2}}, db::loCaseInsensitive, 4, true},
        {"partial key on an index", "location", {std::string("Ro")}, db::loPartialKey, 3, true},
        {"partial key through a filter", "unit", {std::string("qh-32")}, db::loPartialKey | db::loCaseInsensitive, 3,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new table, so Answers starts empty and a cursor kept from an earlier
        // case cannot hide a wrong choice.
        auto unit = LookupTableOn("unit");
        unit->Open();
        ASSERT_TRUE(unit->Locate(c.fields, c.values, c.options));
        EXPECT_EQ(Id(*unit), c.id);
        // One Locate asks for a cursor exactly once; entry 0 is therefore this search's answer and
        // entry 1 will be the repeat's.
        ASSERT_EQ(unit->Answers.size(), 1u);
        EXPECT_EQ(unit->Answers[0] != nullptr, c.clone);
        // The answer is remembered, clone or none.
        unit->First();
        // The repeat starts from the first row and must find the record again with the same
        // answer. For the filter cases both entries are null.
        ASSERT_TRUE(unit->Locate(c.fields, c.values, c.options));
        EXPECT_EQ(unit->Answers[1], unit->Answers[0]);
    }
}

TEST_F(TableLookupTest, ACurrentRangeSearchesThroughAFilter) {
    MakeSystem();
    MakeUnits();
    auto system = TableOn("system");
    system->Open();
    db::TDataSource source(nullptr);
    source.SetDataSet(system.get());
    auto unit = LookupTableOn("unit");
    // The range lies on the active index iSystem: the master's ID selects the units whose system
    // equals it.
    unit->SetIndexName("iSystem");
    unit->SetMasterSource(&source);
    unit->SetMasterFields("ID");
    unit->Open();
    // iLoc leads with location and would serve this search without the range. A clone on it would
    // not be limited to the master's rows, so the answer must be null.
    ASSERT_TRUE(unit->Locate("location", {std::string("Room")}, 0));
    EXPECT_EQ(Id(*unit), 3);
    EXPECT_EQ(unit->Answers.back(), nullptr);
    // Moving the master moves the range from rows 1 to 3 to row 4 alone, so the same search now
    // gives ID 4.
    system->Next();
    ASSERT_TRUE(unit->Locate("location", {std::string("Room")}, 0));
    EXPECT_EQ(Id(*unit), 4);
    // The file does hold two Hall rows, but both belong to system 1. Finding one here would mean
    // that the search had left the range.
    EXPECT_FALSE(unit->Locate("location", {std::string("Hall")}, 0));
    // Without the master the range goes, and the search takes the primary index's clone.
    unit->SetMasterSource(nullptr);
    EXPECT_EQ(Column(*unit, "ID").size(), 4u);
    // The active index is still iSystem, which does not lead with ID, so the search needs a clone
    // on the primary index, number 0.
    ASSERT_TRUE(unit->Locate("ID", {int64_t{2}}, 0));
    EXPECT_EQ(Id(*unit), 2);
    ASSERT_NE(unit->Answers.back(), nullptr);
    EXPECT_EQ(unit->Answers.back()->IndexNo(), 0);
}

TEST_F(TableLookupTest, TextsAreFoundIgnoringCaseWithAndWithoutTheirIndex) {
    MakeTranslate();
    const std::vector<db::Variant> key = {std::string(""), std::string("OTHER"), std::string("26"), std::string("uk")};
    const std::string fields = "FormName;ItemType;ItemName;Country";
    // The pass with the index must come first, because the second pass deletes iText from the one
    // table both passes share.
    for (bool withIndex : {true, false}) {
        SCOPED_TRACE(withIndex ? "index" : "filter");
        // The owner lives only inside this block, so its exclusive hold is gone before the next
        // table opens the same files. The lock is declared last and so is released before the
        // owner is destroyed.
        if (!withIndex) {
            auto owner = TableOn("translate");
            owner->SetExclusive(true);
            owner->Open();
            TSessionLock lock(*Default);
            owner->Handle()->DeleteIndex("iText", true);
        }
        auto translate = LookupTableOn("translate");
        translate->Open();
        ASSERT_TRUE(translate->Locate(fields, key, db::loCaseInsensitive));
        EXPECT_EQ(translate->FieldByName("ReplaceText")->AsString(), "Selector");
        EXPECT_EQ(translate->Answers.back() != nullptr, withIndex);
        // The same key finds nothing once case counts, with or without the index, so the hit above
        // came from ignoring case.
        EXPECT_FALSE(translate->Locate(fields, key, 0));
    }
}

TEST_F(TableLookupTest, LocateCasesOnAnIndexAndThroughAFilter) {
    struct Case {
        std::string fields;
        std::vector<db::Variant> values;
        uint8_t options;
        double price;  // 0: not found
    };
    // The price tells which row was hit. "GER" is not the whole of "GERMANY", so it finds nothing
    // until loPartialKey is added and then gives 22; "u*" with that option reaches the uk row at
    // 20. A null Model matches no row.
    const Case cases[] = {
        {"Model;Country", {std::string("qi-32dx1dz"), std::string("uk")}, db::loCaseInsensitive, 20},
        {"Model;Country", {std::string("QI-32DX1DZ"), std::string("GERMANY")}, db::loCaseInsensitive, 22},
        {"Model;Country", {std::string("qi-32dx1dz"), std::string("uk")}, 0, 0},
        {"Model;Country", {std::string("QI-32DX1DZ"), std::string("GER")}, db::loCaseInsensitive, 0},
        {"Model;Country", {std::string("qi-32dx1dz"), std::string("GER")}, db::loCaseInsensitive | db::loPartialKey,
         22},
        {"Model;Country", {std::string("qi-32dx1dz"), std::string("u*")}, db::loCaseInsensitive | db::loPartialKey,
         20},
        {"Model", {db::Variant{}}, db::loCaseInsensitive, 0},
    };
    // The same cases run over both layouts, so the index search and the filter must agree on each
    // of them.
    const std::vector<std::vector<TIndexDefSpec>> layouts = {
        {{"iModelCountry", "Model;Country", db::ixCaseInsensitive}}, {}};
    for (const auto& indexes : layouts) {
        MakeKitPrices(indexes);
        for (const Case& c : cases) {
            SCOPED_TRACE((indexes.empty() ? "filter: " : "index: ") + c.fields + " " + db::VarToStr(c.values[0]));
            auto prices = LookupTableOn("kitPrices");
            prices->Open();
            // Starting on the last row, whose price is 22, gives a failed search a known record to
            // stay on.
            prices->Last();
            EXPECT_EQ(prices->Locate(c.fields, c.values, c.options), c.price != 0);
            if (c.price != 0) {
                EXPECT_EQ(prices->FieldByName("Price")->AsFloat(), c.price);
                // All the cases that are found ignore case, which is what iModelCountry can serve,
                // so here the layout alone decides between clone and filter.
                EXPECT_EQ(prices->Answers.back() != nullptr, !indexes.empty());
            } else {
                EXPECT_EQ(prices->FieldByName("Price")->AsFloat(), 22);
            }
        }
        // The table goes so that the next layout can create it again under the same name.
        TableOn("kitPrices")->DeleteTable();
    }
}

// A short text written to a calculated or lookup text column is copied up to its end, not the
// column's whole width (reading past a short text's buffer), and reads back as written.
TEST_F(TableLookupTest, ShortTextsInCalculatedColumns) {
    MakeUnits();
    // Declared before unit, so it is destroyed after it and the lookup field's data set outlives
    // the field.
    auto models = LookupTableOn("unit");
    models->Open();
    auto unit = LookupTableOn("unit");
    auto calculated = db::CreateField(db::ftString, 30);
    calculated->FieldName = "tag";
    calculated->FieldKind = db::fkCalculated;
    auto lookup = db::CreateField(db::ftString, 30);
    lookup->FieldName = "firstModel";
    lookup->FieldKind = db::fkLookup;
    // For each unit row the field takes system, searches models for the same system and shows the
    // location found there.
    lookup->SetLookupDataSet(models.get());
    lookup->SetKeyFields("system");
    lookup->SetLookupKeyFields("system");
    lookup->SetLookupResultField("location");
    // The location column is left out of the hand-made fields, so firstModel can only get its text
    // from models.
    for (const auto& [name, type, size] : {std::tuple{"unit", db::ftString, 30}, std::tuple{"ID", db::ftAutoInc, 0},
                                           std::tuple{"system", db::ftInteger, 0}}) {
        auto field = db::CreateField(type, size);
        field->FieldName = name;
        unit->AddField(std::move(field));
    }
    // Both fields are fully set up before this point, since they are moved into the table and
    // these variables cannot be used afterwards.
    unit->AddField(std::move(calculated));
    unit->AddField(std::move(lookup));
    unit->OnCalcFields = [](db::TDataSet* dataSet) {
        // Two characters go into a column 30 wide. The string ends with the handler, so the field
        // has to keep a copy.
        const std::string text = "ab";
        dataSet->FieldByName("tag")->SetAsString(text);
    };
    unit->Open();
    EXPECT_EQ(unit->FieldByName("tag")->AsString(), "ab");
    // The first row has system 1, whose first match in models is ID 1 in the Hall. The last row
    // has system 2, which leads to ID 4 in the Room.
    EXPECT_EQ(unit->FieldByName("firstModel")->AsString(), "Hall");
    unit->Last();
    EXPECT_EQ(unit->FieldByName("firstModel")->AsString(), "Room");
}

}  // namespace
}  // namespace kavori::testing
