// The selector's tables through the table component: the Data folder reads back as it was made,
// texts and kit prices are looked up ignoring case with and without an index, table names in
// another case reach the same files, units follow the current system, a project's rows replace
// the working rows with their stored ids, and two sessions share one record's lock.
#include "components/e2e/selector_data.h"

namespace kavori::testing {
namespace {

using SelectorTablesTest = SelectorDataTest;

TEST_F(SelectorTablesTest, TheDataFolderReadsBackAsItWasMade) {
    for (const kodata::TSchemaTable* want : kodata::kSchemaTables) {
        SCOPED_TRACE(want->Name);
        auto table = TableOn(want->Name);
        table->Open();
        ASSERT_EQ(table->FieldDefs.Count(), static_cast<int>(want->Columns.size()));
        for (int i = 0; i < table->FieldDefs.Count(); ++i) {
            const db::TFieldDef& def = table->FieldDefs[i];
            const kodata::TSchemaColumn& column = want->Columns[static_cast<size_t>(i)];
            EXPECT_EQ(def.Name, column.Name);
            EXPECT_EQ(def.DataType, column.Type) << column.Name;
            if (column.Type == db::ftString) {
                EXPECT_EQ(def.Size, column.Size) << column.Name;
            }
        }
        table->UpdateIndexDefs();
        ASSERT_EQ(table->IndexDefs.Count(), static_cast<int>(want->Indexes.size()));
        for (int i = 0; i < table->IndexDefs.Count(); ++i) {
            const kodata::TSchemaIndex& index = want->Indexes[static_cast<size_t>(i)];
            EXPECT_EQ(table->IndexDefs[i].Name, index.Name);
            EXPECT_EQ(table->IndexDefs[i].Fields, index.Fields);
            EXPECT_EQ(table->IndexDefs[i].Options, index.Options) << index.Name;
        }
        // The rows in the order they were written (the primary index orders by ID, which is the
        // same order here).
        const TSelectorTable* fixture = FixtureOf(want->Name);
        const std::vector<std::vector<TCell>> none;
        const auto& rows = fixture != nullptr ? fixture->Rows : none;
        EXPECT_EQ(table->GetRecordCount(), static_cast<int>(rows.size()));
        table->First();
        for (const std::vector<TCell>& row : rows) {
            ASSERT_FALSE(table->Eof());
            for (size_t i = 0; i < row.size(); ++i)
                EXPECT_EQ(table->FieldByName(fixture->RowColumns[i])->AsVariant(), row[i].Value)
                    << fixture->RowColumns[i];
            table->Next();
        }
        EXPECT_TRUE(table->Eof());
    }
}

// The text by number and the kit price by model and country: Locate on the key fields ignoring
// case, served by the no-case index and, once that is gone, by a filter.
TEST_F(SelectorTablesTest, TextsAndKitPricesAreFoundIgnoringCaseWithAndWithoutTheIndex) {
    struct Case {
        std::string table;
        std::string fields;
        std::vector<db::Variant> values;
        std::string result;  // empty: no row
        std::string want;
    };
    const auto text = [](const char* value) { return db::Variant(std::string(value)); };
    const Case cases[] = {
        {"translate", "FormName;ItemType;ItemName;Country", {text(""), text("OTHER"), text("26"), text("uk")},
         "ReplaceText", "Selector"},
        {"translate", "FormName;ItemType;ItemName;Country", {text(""), text("other"), text("26"), text("Germany")},
         "ReplaceText", "Auswahl"},
        {"translate", "FormName;ItemType;ItemName;Country", {text(""), text("other"), text("27"), text("UK")},
         "ReplaceText", ""},
        {"translate", "FormName;ItemType;ItemName;Country",
         {text("FRMSETTINGS"), text("tdxdbpickedit"), text("cmbprojecttype"), text("uk")}, "ReplaceText", "Proposal"},
        {"kitPrices", "Model;Country", {text("qi-32dx1dz"), text("uk")}, "Price", "20"},
        {"kitPrices", "Model;Country", {text("qi-32dx1dz"), text("germany")}, "Price", "22"},
    };
    for (bool indexed : {true, false}) {
        if (!indexed) {
            auto owner = TableOn("translate");
            owner->SetExclusive(true);
            owner->Open();
            TSessionLock lock(*Default);
            owner->Handle()->DeleteIndex("iText", true);
        }
        for (const Case& c : cases) {
            std::string trace = indexed ? "indexed:" : "no index:";
            for (const db::Variant& value : c.values) trace += " '" + db::VarToStr(value) + "'";
            SCOPED_TRACE(trace);
            auto table = TableOn(c.table);
            table->Open();
            table->Last();
            EXPECT_EQ(table->Locate(c.fields, c.values, db::loCaseInsensitive), !c.want.empty());
            if (!c.want.empty()) {
                EXPECT_EQ(table->FieldByName(c.result)->AsString(), c.want);
            }
            // Every value list differs in case from its row (or has none): the exact search misses.
            EXPECT_FALSE(table->Locate(c.fields, c.values, 0));
        }
    }
}

TEST_F(SelectorTablesTest, FilteredKitPricesLocateOnlyAmongTheirRows) {
    auto prices = TableOn("kitPrices");
    prices->SetFilterText("country=\"UK\"");
    prices->SetFiltered(true);
    prices->Open();
    EXPECT_EQ(Column(*prices, "Price"), (std::vector<std::string>{"20"}));
    const std::string fields = "Model;Country";
    ASSERT_TRUE(prices->Locate(fields, {std::string("qi-32dx1dz"), std::string("uk")}, db::loCaseInsensitive));
    EXPECT_EQ(prices->FieldByName("Price")->AsFloat(), 20);
    EXPECT_FALSE(prices->Locate(fields, {std::string("QI-32DX1DZ"), std::string("GERMANY")}, db::loCaseInsensitive));
    EXPECT_EQ(prices->FieldByName("Price")->AsFloat(), 20);
}

// The statements name the tables in whatever case they were typed in; every spelling is the one
// set of files, so a row written through one is read through the others.
TEST_F(SelectorTablesTest, NamesInAnotherCaseOpenTheSameFiles) {
    struct Case {
        std::string name;
        std::string spelling;
        std::string field;
        std::string first;
    };
    const Case cases[] = {
        {"unit", "UNIT", "unit", "QH-25KR"},
        {"kesmain", "KesMain", "KesFCModelNo", "QH-25KR"},
        {"branchItems", "branchitems", "Ord", "1"},
        {"branchItems", "BranchItems", "ItemType", "1"},
        {"branchPipe", "branchpipe", "Label", ""},
        {"pipeSizes", "PipeSizes", "SI", ""},
        {"system", "System", "systemName", "System 1"},
        {"header", "Header", "Name", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.spelling);
        auto exact = TableOn(c.name);
        exact->Open();
        auto other = TableOn(c.spelling);
        other->Open();
        EXPECT_EQ(other->GetRecordCount(), exact->GetRecordCount());
        if (!other->IsEmpty()) {
            EXPECT_EQ(other->FieldByName(c.field)->AsString(), c.first);
        }
        // A row appended through the other spelling is the exact name's row too.
        other->Append();
        other->Post();
        exact->Refresh();
        EXPECT_EQ(exact->GetRecordCount(), other->GetRecordCount());
    }
}

TEST_F(SelectorTablesTest, UnitsFollowTheCurrentSystemOnISystem) {
    auto system = TableOn("system");
    system->Open();
    db::TDataSource source(nullptr);
    source.SetDataSet(system.get());
    auto unit = TableOn("unit");
    unit->SetIndexName("iSystem");
    unit->SetMasterSource(&source);
    unit->SetMasterFields("ID");
    unit->Open();
    struct Step {
        bool next;  // scroll the systems forward, else back to the first
        int64_t system;
        std::vector<std::string> units;
    };
    const Step steps[] = {
        {false, 1, {"1", "2", "3"}},
        {true, 2, {"4"}},
        {false, 1, {"1", "2", "3"}},
        {true, 2, {"4"}},
    };
    for (const Step& step : steps) {
        step.next ? system->Next() : system->First();
        SCOPED_TRACE(step.system);
        ASSERT_EQ(system->FieldByName("ID")->AsInteger(), step.system);
        EXPECT_EQ(unit->GetRecordCount(), static_cast<int>(step.units.size()));
        EXPECT_EQ(Column(*unit, "ID"), step.units);
    }
    // On system 2 a new unit takes the system's ID and joins its rows.
    unit->Append();
    EXPECT_EQ(unit->FieldByName("system")->AsInteger(), 2);
    unit->FieldByName("unit")->SetAsString("QH-32KR");
    unit->FieldByName("location")->SetAsString("Office");
    unit->Post();
    EXPECT_EQ(Column(*unit, "ID"), (std::vector<std::string>{"4", "5"}));
    system->First();
    EXPECT_EQ(Column(*unit, "ID"), (std::vector<std::string>{"1", "2", "3"}));
    // Another component on unit shows every system's rows, the new one with system 2.
    auto all = TableOn("unit");
    all->Open();
    EXPECT_EQ(Column(*all, "system"), (std::vector<std::string>{"1", "1", "1", "2", "2"}));
}

// Opening a project: each working table's rows are replaced by the project's rows, which keep
// the ids they were saved with; numbering goes on after the highest.
TEST_F(SelectorTablesTest, ProjectRowsReplaceTheWorkingRowsWithTheirStoredIds) {
    auto unit = TableOn("unit");
    unit->Open();
    // The project's block has the working table's structure, in the in-memory database.
    auto block = std::make_unique<TKAVORITable>(nullptr);
    block->SetDatabaseName("Memory");
    block->SetTableName("tbUnits");
    for (int i = 0; i < unit->FieldDefs.Count(); ++i) {
        const db::TFieldDef& def = unit->FieldDefs[i];
        block->FieldDefs.Add(def.Name, def.DataType, def.Size);
    }
    block->CreateTable();
    block->Open();
    block->SetSuppressAutoInc(true);
    struct Saved {
        int id;
        const char* model;
        int system;
        const char* location;
    };
    const Saved saved[] = {{7, "QH-25KR", 1, "Hall"}, {3, "QH-40WR", 2, nullptr}, {12, "QH-32KR", 1, "Room"}};
    for (const Saved& row : saved) {
        TRow values = {{"ID", int64_t{row.id}}, {"unit", std::string(row.model)}, {"system", int64_t{row.system}}};
        if (row.location != nullptr) values.emplace_back("location", std::string(row.location));
        AppendRow(*block, values);
    }
    block->SetSuppressAutoInc(false);

    ReplaceRows(*unit, *block);
    EXPECT_EQ(Column(*unit, "ID"), (std::vector<std::string>{"3", "7", "12"}));
    EXPECT_EQ(Column(*unit, "unit"), (std::vector<std::string>{"QH-40WR", "QH-25KR", "QH-32KR"}));
    EXPECT_EQ(Column(*unit, "location"), (std::vector<std::string>{"", "Hall", "Room"}));
    ASSERT_TRUE(unit->Locate("ID", {int64_t{3}}, 0));
    EXPECT_TRUE(unit->FieldByName("location")->IsNull());
    AppendRow(*unit, {{"unit", std::string("QH-25KR")}, {"system", int64_t{2}}});
    EXPECT_EQ(unit->FieldByName("ID")->AsInteger(), 13);
    // A fresh component on the table sees the same rows.
    auto reread = TableOn("unit");
    reread->Open();
    EXPECT_EQ(Column(*reread, "ID"), (std::vector<std::string>{"3", "7", "12", "13"}));
}

TEST_F(SelectorTablesTest, ARecordEditedOnOneSessionIsLockedForTheOther) {
    // The main window's session holds the Data folder first; a component of the default session
    // opened afterwards gets a database (and engine session) of its own on the same folder.
    auto theirs = TableOn("system", "kesSession");
    theirs->Open();
    auto mine = TableOn("system");
    mine->Open();
    ASSERT_EQ(theirs->Database()->Session(), Kes);
    ASSERT_NE(mine->Database()->Session(), Kes);
    theirs->Edit();
    theirs->FieldByName("systemName")->SetAsString("Renamed");
    mine->First();
    EXPECT_EQ(ErrorCodeOf([&] { mine->Edit(); }), KAVORI_RECLOCKFAILED);
    EXPECT_EQ(mine->State(), db::dsBrowse);
    // Another record of the same table is free.
    mine->Next();
    mine->Edit();
    mine->Cancel();
    theirs->Post();
    mine->First();
    mine->Refresh();
    EXPECT_EQ(mine->FieldByName("systemName")->AsString(), "Renamed");
    mine->Edit();
    EXPECT_EQ(ErrorCodeOf([&] { theirs->Edit(); }), KAVORI_RECLOCKFAILED);
    mine->Cancel();
}

}  // namespace
}  // namespace kavori::testing
