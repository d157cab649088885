// The selector's use of its tables: names in any case, units as details of the current system,
// project rows copied back with their stored ids, and the two sessions on one Data folder.
#include "table_test_support.h"

namespace kavori::testing {
namespace {

class TableSelectorTest : public TableTest {
protected:
    // The base set-up runs first because the tables are written into the folder it provides.
    void SetUp() override {
        TableTest::SetUp();
        MakeSystemAndUnits();
    }
};

TEST_F(TableSelectorTest, NamesInAnotherCaseOpenTheSameFiles) {
    auto upper = TableOn("UNIT");
    upper->Open();
    // The fifth row is added under the upper-case name while that table stays open. Each other
    // spelling must show Office; a spelling that led to files of its own would not.
    AppendRow(*upper, Unit("QH-25KR", 2, "Office", 100));
    for (const char* name : {"unit", "Unit", "uNIT"}) {
        SCOPED_TRACE(name);
        auto table = TableOn(name);
        table->Open();
        EXPECT_EQ(Column(*table, "location"), (std::vector<std::string>{"Hall", "Hall", "Room", "Room", "Office"}));
    }
}

TEST_F(TableSelectorTest, UnitsFollowTheCurrentSystem) {
    auto system = TableOn("system");
    system->Open();
    // Declared between the two tables, so the detail is destroyed first and its master source
    // outlives it.
    db::TDataSource source(nullptr);
    source.SetDataSet(system.get());
    auto unit = TableOn("unit");
    unit->SetIndexName("iSystem");
    unit->SetMasterSource(&source);
    unit->SetMasterFields("ID");
    unit->Open();
    EXPECT_EQ(Column(*unit, "ID"), (std::vector<std::string>{"1", "2", "3"}));
    system->Next();
    // No call on the detail is needed: moving the master changes the detail's range by itself.
    EXPECT_EQ(Column(*unit, "ID"), (std::vector<std::string>{"4"}));
    // A new unit belongs to the current system.
    unit->Append();
    EXPECT_EQ(unit->FieldByName("system")->AsInteger(), 2);
    unit->FieldByName("unit")->SetAsString("QH-32KR");
    unit->Post();
    // The auto-increment gives the new row ID 5, and the filled-in system 2 places it inside the
    // current range.
    EXPECT_EQ(Column(*unit, "ID"), (std::vector<std::string>{"4", "5"}));
    system->First();
    EXPECT_EQ(Column(*unit, "ID"), (std::vector<std::string>{"1", "2", "3"}));

    // The two lists run in parallel: the master field at a position is linked with the detail
    // field at the same position, here ID with the active index's field system.
    std::vector<db::TField*> masterFields;
    std::vector<db::TField*> detailFields;
    unit->GetDetailLinkFields(masterFields, detailFields);
    ASSERT_EQ(masterFields.size(), 1u);
    ASSERT_EQ(detailFields.size(), 1u);
    EXPECT_EQ(masterFields[0], system->FieldByName("ID"));
    EXPECT_EQ(detailFields[0], unit->FieldByName("system"));

    // A closed master lets go of the range.
    system->Close();
    EXPECT_EQ(Column(*unit, "ID"), (std::vector<std::string>{"1", "2", "3", "4", "5"}));
}

TEST_F(TableSelectorTest, ReplacedRowsKeepTheirStoredIds) {
    // The project file's block, in the in-memory database.
    auto block = std::make_unique<TKAVORITable>(nullptr);
    block->SetDatabaseName("Memory");
    block->SetTableName("tbUnits");
    ASSERT_TRUE(block->InMemory());
    block->FieldDefs.Add("unit", db::ftString, 30);
    block->FieldDefs.Add("ID", db::ftInteger);
    block->FieldDefs.Add("system", db::ftInteger);
    block->FieldDefs.Add("location", db::ftString, 30);
    block->CreateTable();
    block->Open();
    // The IDs are out of order and have gaps, so rows renumbered from 1 would show at once.
    for (int64_t id : {7, 3, 12}) AppendRow(*block, {{"unit", std::string("QH-25KR")}, {"ID", id}, {"system", int64_t{1}}});

    auto unit = TableOn("unit");
    unit->Open();
    ReplaceRows(*unit, *block);
    // The primary index sorts the copied rows, hence 3, 7, 12 and not the block's order.
    EXPECT_EQ(Column(*unit, "ID"), (std::vector<std::string>{"3", "7", "12"}));
    AppendRow(*unit, Unit("QH-40WR", 2, "Room", 200));
    // The counter goes on from the highest stored ID, 12. Had it stayed behind, new rows could
    // collide with copied ones.
    EXPECT_EQ(unit->FieldByName("ID")->AsInteger(), 13);
    // The block's rows never set a location, so the first three read back blank.
    EXPECT_EQ(Column(*unit, "location"), (std::vector<std::string>{"", "", "", "Room"}));
}

TEST_F(TableSelectorTest, TwoSessionsShareTheDataFolder) {
    auto* kes = new TKAVORISession(nullptr);
    kes->SetSessionName("kesSession");
    auto unit = TableOn("unit");
    unit->Open();
    AppendRow(*unit, Unit("QH-32KR", 2, "Office", 150));
    auto seen = TableOn("unit", "kesSession");
    seen->Open();
    EXPECT_EQ(seen->Database()->Session(), kes);
    EXPECT_EQ(Column(*seen, "location"), (std::vector<std::string>{"Hall", "Hall", "Room", "Room", "Office"}));

    // One record edited through both sessions.
    seen->First();
    seen->Edit();
    unit->First();
    // The edit open in the other session holds the record's lock, so this one is refused and the
    // table stays in browse state.
    EXPECT_EQ(ErrorCodeOf([&] { unit->Edit(); }), KAVORI_RECLOCKFAILED);
    EXPECT_EQ(unit->State(), db::dsBrowse);
    seen->Cancel();
    // Cancel gave the lock back, so the same edit now succeeds.
    unit->Edit();
    unit->Cancel();
}

}  // namespace
}  // namespace kavori::testing
