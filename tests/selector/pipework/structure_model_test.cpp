// The structure model: lookups of placement rows, renumbering and shifting the positions of a
// container's items, and the refresh every structure command ends with.
#include <algorithm>
#include <stdexcept>
#include <string_view>

#include "engine/components/query.h"
#include "engine/components/table.h"
#include "selector/pipework/pipework.h"
#include "selector/pipework/support/pipework_fixture.h"
#include "selector/support/program_steps.h"

namespace selector::testing {
namespace {

// Widens to int64_t first, so a number written as I(...) takes the variant's 64-bit form and not
// whatever a plain int would select.
db::Variant I(int value) {
    return db::Variant(int64_t{value});
}

// Compares whole texts: a statement that differs by one space or in letter case does not count.
// Where it stands in the list and how often it ran are not checked.
bool Made(const std::vector<std::string>& sql, const std::string& text) {
    return std::find(sql.begin(), sql.end(), text) != sql.end();
}

using StructureModelTest = PipeworkTest;

TEST_F(StructureModelTest, RootBranchIsTheSystemsBranchWithoutParent) {
    // System 99 shows the answer for a system without a root: -1, not the 0 that the item lookups
    // give for a missing row.
    struct Case {
        int System;
        int Root;
    } cases[] = {{fx::S1, fx::S1Root}, {fx::S2, fx::S2Root}, {fx::Cyclic, fx::CyclicRoot}, {99, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.System);
        EXPECT_EQ(Main->GetRootBranchID(c.System), c.Root);
    }
    // The text fixes that a null parentBranch and a 0 both mean "no parent"; dropping either half
    // would lose roots stored the other way.
    EXPECT_TRUE(Made(SQL, "SELECT * FROM branch WHERE system=2 AND ((parentBranch IS NULL) OR (parentBranch=0))"));
    // A system whose branches all have a parent has no root.
    SetRow("branch", fx::S1Root, {{"parentBranch", I(7)}});
    EXPECT_EQ(Main->GetRootBranchID(fx::S1), -1);
}

TEST_F(StructureModelTest, UnitSizeIsTheModelsCapacityInTheCountry) {
    // One size takes two lookups: placement row 2 leads to its unit, and that unit's model is then
    // matched with kesmain in the current country. Both statements are checked below.
    EXPECT_FLOAT_EQ(Main->GetItemUnitSize(fx::S1ItemB), 31.5f);
    EXPECT_TRUE(Made(SQL, "SELECT * FROM branchItems WHERE ID=2"));
    EXPECT_TRUE(Made(SQL, "SELECT * FROM unit INNER JOIN kesmain ON (unit.unit=kesmain.KesFCModelNo) WHERE country ='UK' "
                          "AND unit.ID=2"));
    // Gives the unit a model whose size depends on the country, so the same item must answer 25
    // for the UK and 0 for GERMANY.
    SetRow("unit", fx::S1A, {{"unit", std::string("QH-25JR")}});
    struct Case {
        const char* Country;
        int Item;
        float Size;
    } cases[] = {
        {"UK", fx::S1ItemA, 25.0f},       // QH-25JR is sold in the UK
        {"GERMANY", fx::S1ItemA, 0.0f},   // and not in GERMANY
        {"GERMANY", fx::S1ItemC, 40.0f},
        {"UK", 999, 0.0f},                // no placement row
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Country) + " " + std::to_string(c.Item));
        // The country changes between calls on one window. A size remembered from the UK would
        // return 25 in the second case, where 0 is expected.
        Main->FCountry = c.Country;
        EXPECT_FLOAT_EQ(Main->GetItemUnitSize(c.Item), c.Size);
    }
    // Keeps the checks below independent of the country the last case happens to use; the kesmain
    // row edited below is the UK one.
    Main->FCountry = "UK";
    // A placement row of a unit that is gone, and a model whose size is null.
    SetRow("branchItems", fx::S1ItemC, {{"ItemID", I(999)}});
    EXPECT_FLOAT_EQ(Main->GetItemUnitSize(fx::S1ItemC), 0.0f);
    // The row is found by two columns, named with a semicolon between them and given in the same
    // order, because a model can have a row per country. S1ItemB gave 31.5 at the start of the
    // test, so the 0 now comes from the null size.
    SetRow("kesmain", "KesFCModelNo;country", {std::string("QH-32KR"), std::string("UK")}, {{"UnitSize", db::Variant()}});
    EXPECT_FLOAT_EQ(Main->GetItemUnitSize(fx::S1ItemB), 0.0f);
}

TEST_F(StructureModelTest, TheCountryIsQuotedIntoTheStatement) {
    // The apostrophe has to be doubled, O'NEIL becoming 'O''NEIL', or it would end the literal
    // early and break the statement. The size is 0 because no row has this country.
    Main->FCountry = "O'NEIL";
    EXPECT_FLOAT_EQ(Main->GetItemUnitSize(fx::S1ItemB), 0.0f);
    EXPECT_TRUE(Made(SQL, "SELECT * FROM unit INNER JOIN kesmain ON (unit.unit=kesmain.KesFCModelNo) WHERE country "
                          "='O''NEIL' AND unit.ID=2"));
}

TEST_F(StructureModelTest, ItemRefAndOrdAreZeroForAMissingRowOrNullOrd) {
    // The reference is the ID of the thing placed, here a header, not the ID of the placement row.
    EXPECT_EQ(Main->GetItemRef(fx::S2ItemHeader), fx::S2Header);
    EXPECT_EQ(Main->GetItemRef(999), 0);
    EXPECT_EQ(Main->GetItemOrd(fx::S1ItemC), 3);
    // The space before the equals sign belongs to the expected text; the unit size lookup reads
    // the same table with "ID=2", without it.
    EXPECT_TRUE(Made(SQL, "SELECT * FROM branchItems WHERE ID =3"));
    EXPECT_EQ(Main->GetItemOrd(999), 0);
    SetRow("branchItems", fx::S1ItemC, {{"Ord", db::Variant()}});
    // The result does not tell a missing row from a null Ord. Renumbered positions start at 1, so
    // 0 does not clash with them.
    EXPECT_EQ(Main->GetItemOrd(fx::S1ItemC), 0);
}

TEST_F(StructureModelTest, AParentColumnIsInUseWhenAboveZero) {
    SetRow("branchItems", fx::S1ItemB, {{"HR", I(0)}, {"Header", I(5)}});
    // Opened after the edit above, so the row read for S1ItemB already holds 0 and 5.
    auto items = std::make_unique<kavori::TKAVORITable>(nullptr);
    items->SetDatabaseName(DataFolder());
    items->SetTableName("branchItems");
    items->Open();
    struct Case {
        int Item;
        const char* Column;
        bool InUse;
    } cases[] = {
        {fx::S1ItemA, "HR", false},        // null
        {fx::S2ItemPort2, "HR", false},    // -1
        {fx::S1ItemB, "HR", false},        // 0
        {fx::S1ItemB, "Header", true},     // 5
        {fx::S2ItemPort2, "Header", true}, // 1
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.Item) + " " + c.Column);
        // ASSERT and not EXPECT: without the row, the column check below would judge some other
        // row.
        ASSERT_TRUE(items->Locate("ID", {I(c.Item)}, 0));
        EXPECT_EQ(ParentInUse(*items->FieldByName(c.Column)), c.InUse);
    }
}

// The three items of one container and how an operation on it is called.
struct Container {
    const char* Name;
    // Places S1's three placement rows into the container (the branch is where they are).
    std::vector<std::pair<std::string, db::Variant>> Parent;
    // The column that decides membership. Each case writes it again for all three items, and the
    // setup also uses it to recognise the HR box.
    const char* Column;
    // The value of Column that puts an item inside; items left out get 88 instead.
    int ID;
};

TEST_F(StructureModelTest, RenumberingAndShiftingWriteConsecutivePositionsInOrder) {
    // The same three items move on from container to container, so parent columns add up: the
    // port's entry leaves HR as it was, which does no harm because the port's statements select by
    // header and sub-pipe alone.
    const Container containers[] = {
        {"branch", {}, "Branch", fx::S1Root},
        {"HR box", {{"Branch", db::Variant()}, {"HR", I(fx::S3HR)}}, "HR", fx::S3HR},
        {"port", {{"Branch", I(-1)}, {"Header", I(fx::S3Header75)}, {"HeaderSubPipeID", I(4)}}, "Header", fx::S3Header75},
    };
    // Ord of S1's items A, B, C before and after; null: the item is out of the container.
    struct Case {
        const char* Name;
        // A shift rewrites the rows at N or later as N+1, N+2 and so on, leaving N free: 3 and 7
        // shifted at 3 become 4 and 5, not 4 and 8. Without a shift all rows count from 1 in their
        // old order, so {2, 0, 1} becomes {3, 1, 2}.
        bool Shift;
        // Read only for a shift; the renumbering cases carry a 0 that is not passed on.
        int N;
        std::vector<int> Before;
        std::vector<int> After;
    } cases[] = {
        {"renumber a gap", false, 0, {1, 3, 4}, {1, 2, 3}},
        {"shift at 3", true, 3, {1, 3, 4}, {1, 4, 5}},
        {"shift at 3 from 3 and 7", true, 3, {3, 7}, {4, 5}},
        {"renumber puts 0 first", false, 0, {2, 0, 1}, {3, 1, 2}},
        {"shift past the end", true, 9, {1, 2, 3}, {1, 2, 3}},
    };
    for (const Container& container : containers) {
        // The HR box's and the port's own items leave for elsewhere first.
        if (container.Column == std::string("HR"))
            for (int item : {fx::S3ItemHR1, fx::S3ItemHR2, fx::S3ItemHR3}) SetRow("branchItems", item, {{"HR", I(77)}});
        for (int item : {fx::S1ItemA, fx::S1ItemB, fx::S1ItemC}) SetRow("branchItems", item, container.Parent);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(container.Name) + ": " + c.Name);
            const int items[] = {fx::S1ItemA, fx::S1ItemB, fx::S1ItemC};
            for (size_t i = 0; i < 3; ++i) {
                // With two values, as in {3, 7}, the third item gets Ord 50 in container 88, where
                // the statement does not select it.
                const bool inside = i < c.Before.size();
                SetRow("branchItems", items[i],
                       {{"Ord", I(inside ? c.Before[i] : 50)}, {container.Column, I(inside ? container.ID : 88)}});
            }
            // Cleared after the rows are set up, so the count at the end covers the operation
            // alone.
            SQL.clear();
            const std::string name = container.Name;
            // Both port calls pass 4, the HeaderSubPipeID given to the rows above; the header's ID
            // alone would not pick out one port.
            if (name == "branch")
                c.Shift ? Main->ShiftBranchOrd(container.ID, c.N) : Main->RenumberBranchOrd(container.ID);
            else if (name == "HR box")
                c.Shift ? Main->ShiftHROrd(container.ID, c.N) : Main->RenumberHROrd(container.ID);
            else
                c.Shift ? Main->ShiftHeaderPortOrd(container.ID, 4, c.N) : Main->RenumberHeaderPortOrd(container.ID, 4);
            std::vector<int> after;
            for (size_t i = 0; i < c.After.size(); ++i) after.push_back(std::stoi(RowValue("branchItems", items[i], "Ord")));
            EXPECT_EQ(after, c.After);
            // The one statement is the ordered SELECT. Writing the new positions must not add a
            // statement per row, or this count fails.
            ASSERT_EQ(SQL.size(), 1u);
        }
    }
}

TEST_F(StructureModelTest, OrderingStatementsAreTheCommandsTexts) {
    // The arguments of the port calls differ from each other, so a swapped header, sub-pipe or
    // position would show in the text.
    Main->RenumberBranchOrd(3);
    Main->RenumberHROrd(4);
    Main->RenumberHeaderPortOrd(5, 6);
    Main->ShiftBranchOrd(3, 2);
    Main->ShiftHROrd(4, 2);
    Main->ShiftHeaderPortOrd(5, 6, 2);
    Main->RenumberWiringSystemOrd(7);
    // Comparing the whole list also fixes the order and rules out extra statements. Letter case
    // counts too: renumbering an HR box writes HR, shifting it writes hr.
    EXPECT_EQ(SQL, (std::vector<std::string>{
                       "SELECT * FROM branchitems WHERE branch=3 ORDER BY Ord",
                       "SELECT * FROM branchitems WHERE HR=4 ORDER BY Ord",
                       "SELECT * FROM branchitems WHERE header=5 AND headerSubPipeID=6 ORDER BY Ord",
                       "SELECT * FROM branchitems WHERE branch=3 AND Ord>=2 ORDER BY Ord",
                       "SELECT * FROM branchitems WHERE hr=4 AND Ord>=2 ORDER BY Ord",
                       "SELECT * FROM branchitems WHERE header=5 AND headerSubPipeID=6 AND Ord>=2 ORDER BY Ord",
                       "SELECT * FROM System WHERE wiringSystem=7 ORDER BY wiringSystemOrd",
                   }));
}

TEST_F(StructureModelTest, AnEmptyContainerChangesNothing) {
    // The whole table is kept, so a write to a wrong container shows as well. The calls cover two
    // kinds of emptiness: IDs 40 past known containers, and unused ports of a header that exists.
    const std::vector<std::string> before = TableRows("branchItems");
    Main->RenumberBranchOrd(fx::B64Root + 40);
    Main->ShiftHROrd(fx::S3PortHR + 40, 1);
    Main->RenumberHeaderPortOrd(fx::S3Header75, 1);
    Main->ShiftHeaderPortOrd(fx::S3Header75, 8, 1);
    EXPECT_EQ(TableRows("branchItems"), before);
}

TEST_F(StructureModelTest, APositionIsUsedUpByARowTheTableDoesNotHave) {
    // The query gives units 1, 2, 3; placement row 2 is gone, so 1 and 3 get 5 and 7.
    DeleteRow("branchItems", fx::S1ItemB);
    auto query = Main->NewQuery({"SELECT * FROM unit WHERE system=1 ORDER BY ID"});
    query->Open();
    auto table = std::make_unique<kavori::TKAVORITable>(nullptr);
    table->SetSessionName("kesSession");
    table->SetDatabaseName(DataFolder());
    table->SetTableName("branchitems");
    table->Open();
    // Both datasets are passed in already open. The 5 goes to the first query row, and the count
    // advances per query row rather than per row found, so 6 is spent on the missing one.
    Main->ShiftOrdRows(5, *query, *table);
    EXPECT_EQ(RowValue("branchItems", fx::S1ItemA, "Ord"), "5");
    EXPECT_EQ(RowValue("branchItems", fx::S1ItemC, "Ord"), "7");
}

TEST_F(StructureModelTest, WiringSystemOrdIsRenumberedFromOne) {
    // Within wiring system 7 the old values 5, 2 and 9 sort as S2, S1, S3, which gives S1 a 2, S2
    // a 1 and S3 a 3. The Cyclic system is in wiring system 8 and must keep its 4.
    SetRow("system", fx::S1, {{"wiringSystem", I(7)}, {"wiringSystemOrd", I(5)}});
    SetRow("system", fx::S2, {{"wiringSystem", I(7)}, {"wiringSystemOrd", I(2)}});
    SetRow("system", fx::S3, {{"wiringSystem", I(7)}, {"wiringSystemOrd", I(9)}});
    SetRow("system", fx::Cyclic, {{"wiringSystem", I(8)}, {"wiringSystemOrd", I(4)}});
    Main->RenumberWiringSystemOrd(7);
    std::vector<std::string> ords;
    for (int system : {fx::S1, fx::S2, fx::S3, fx::Cyclic}) ords.push_back(RowValue("system", system, "wiringSystemOrd"));
    EXPECT_EQ(ords, (std::vector<std::string>{"2", "1", "3", "4"}));
}

// ---- The refresh ----------------------------------------------------------------------------

TEST_F(StructureModelTest, RefreshRunsItsStepsInOrderOnOneSetOfComponents) {
    std::vector<std::string> log;
    std::vector<TPipeworkComponents*> sets;
    // Selected before the hooks are set, so the statements of the selection stay out of the log.
    SelectSystem(fx::S2);
    // The steps told by their first statements, with the flags up as each starts.
    Main->OnSQL = [&](const std::string& sql) {
        const std::string_view step = StepOfStatement(sql);
        // Logs the panel instead of the flags, to prove that the panels are hidden before the tree
        // is rebuilt. It returns before a set is recorded, which is why six log lines go with five
        // sets.
        if (step == "RebuildStructureTree") {
            log.push_back(std::string("tree, panel hidden ") + (View.Visible.at("pnlUnit") ? "no" : "yes"));
            return;
        }
        const bool watched = step == "GeneratePipeRows" || step == "RecalculateSystemPipework" ||
                             step == "ReopenRefrigerantQuery" || step == "BuildKitListQuery" ||
                             step == "RefreshDiagramAndLimits";
        if (!watched) return;
        // For the recalculation and the refrigerant query the D and M flags are left out of the
        // log, so their lines say nothing about either.
        const bool layout = step != "RecalculateSystemPipework" && step != "ReopenRefrigerantQuery";
        log.push_back(std::string(step) + " |" + (Main->FRecalculating ? " R" : "") + (Main->FSystemUpdating ? " U" : "") +
                      (layout && Main->FDiagramChanged ? " D" : "") + (layout && Main->FModified ? " M" : ""));
        sets.push_back(Main->PipeworkComponents());
    };
    // Steps announced by name go into the same log as those told by a statement, so one comparison
    // covers the order across both hooks.
    Main->OnPendingStep = [&](const std::string& step) {
        log.push_back(step + " |" + (Main->FRecalculating ? " R" : "") + (Main->FSystemUpdating ? " U" : "") +
                      (Main->FDiagramChanged ? " D" : "") + (Main->FModified ? " M" : ""));
        sets.push_back(Main->PipeworkComponents());
    };
    // Read beforehand because earlier work may already have made sets; only the difference counts.
    const int setsBefore = Main->PipeworkState().ComponentSetsMade();
    Main->RefreshStructure({"pnlUnit", "pnlHR"}, ntHeaderPort, fx::S2Header);
    // R and U are up for the recalculation and the refrigerant query and down again before the kit
    // list. The last step starts with D up but without M, although FModified is true afterwards:
    // it is raised only once that step has begun.
    EXPECT_EQ(log, (std::vector<std::string>{
                       "tree, panel hidden yes",
                       "GeneratePipeRows |",
                       "RecalculateSystemPipework | R U",
                       "ReopenRefrigerantQuery | R U",
                       "BuildKitListQuery |",
                       "RefreshDiagramAndLimits | D",
                   }));
    EXPECT_FALSE(View.Visible.at("pnlHR"));
    EXPECT_TRUE(Main->FModified);
    EXPECT_FALSE(Main->FRecalculating || Main->FSystemUpdating);
    EXPECT_FALSE(Main->FTreeChanged);
    EXPECT_EQ(Main->tvb().SelectedCount(), 8);
    // One set for all steps, gone afterwards.
    EXPECT_EQ(Main->PipeworkState().ComponentSetsMade(), setsBefore + 1);
    ASSERT_EQ(sets.size(), 5u);
    EXPECT_NE(sets[0], nullptr);
    EXPECT_TRUE(std::all_of(sets.begin(), sets.end(), [&](TPipeworkComponents* set) { return set == sets[0]; }));
    EXPECT_EQ(Main->PipeworkComponents(), nullptr);
}

TEST_F(StructureModelTest, AFailingRecalculationLowersBothFlagsAndStopsTheRefresh) {
    std::vector<std::string> steps;
    Main->OnSQL = [&](const std::string& sql) {
        RecordStep(steps, sql, *Main, {"GeneratePipeRows", "RecalculateSystemPipework"});
        // Thrown after the step is recorded, so the failing step is still the last entry expected
        // below.
        if (StepOfStatement(sql) == "RecalculateSystemPipework") throw std::runtime_error("recalculation failed");
    };
    Main->OnPendingStep = [&](const std::string& step) { steps.push_back(step); };
    EXPECT_THROW(Main->RefreshStructure({}), std::runtime_error);
    EXPECT_EQ(steps, (std::vector<std::string>{"GeneratePipeRows", "RecalculateSystemPipework recalculating"}));
    // Both flags are up when this statement starts, as the previous test shows, so finding them
    // down means they are lowered on the way out of an exception too.
    EXPECT_FALSE(Main->FRecalculating);
    EXPECT_FALSE(Main->FSystemUpdating);
    // A refresh that did not finish must not mark the project as modified.
    EXPECT_FALSE(Main->FModified);
    EXPECT_EQ(Main->PipeworkComponents(), nullptr);
}

TEST_F(StructureModelTest, AStatementKeptForTheNextSetReadsTheRowsWrittenMeanwhile) {
    // Has to equal the text GetItemOrd makes, down to the space before the equals sign, since it
    // is both counted and compared in the hook.
    const std::string text = "SELECT * FROM branchItems WHERE ID =" + std::to_string(fx::S1ItemC);
    SQL.clear();
    EXPECT_EQ(Main->GetItemOrd(fx::S1ItemC), 3);
    SetRow("branchItems", fx::S1ItemC, {{"Ord", I(7)}});
    {
        // The call before this scope has a set of its own and the two calls inside share one, so
        // three calls give the two notices counted below. The position still has to follow each
        // write: 3, then 7, then 8.
        TPipework::TComponentsScope set(Main->PipeworkState());
        EXPECT_EQ(Main->GetItemOrd(fx::S1ItemC), 7);
        SetRow("branchItems", fx::S1ItemC, {{"Ord", I(8)}});
        EXPECT_EQ(Main->GetItemOrd(fx::S1ItemC), 8);
    }
    // The window's statement hook sees the text once per set, as when each set made it.
    EXPECT_EQ(std::count(SQL.begin(), SQL.end(), text), 2);
    // A hook failing on the kept text fails the use; the next set runs it again.
    Main->OnSQL = [&](const std::string& sql) {
        if (sql == text) throw std::runtime_error("hook");
    };
    EXPECT_THROW(Main->GetItemOrd(fx::S1ItemC), std::runtime_error);
    // The hook must be gone before the last call, whose 8 shows that the failed use left the kept
    // statement usable.
    Main->OnSQL = nullptr;
    EXPECT_EQ(Main->GetItemOrd(fx::S1ItemC), 8);
}

TEST_F(StructureModelTest, TheKeptStatementsLetTheirTablesGoWhenReleased) {
    SelectSystem(fx::S1);
    // The refresh is what prepares the kept statements; the check that follows needs them to be
    // holding their tables.
    Main->RefreshStructure({});
    // An exclusive open fails while anything else has the table open. The table is local, so a
    // successful try does not itself keep the table from the next user.
    const auto openExclusive = [&](const char* name) {
        kavori::TKAVORITable table(nullptr);
        table.SetSessionName("kesSession");
        table.SetDatabaseName(DataFolder());
        table.SetTableName(name);
        table.SetExclusive(true);
        table.Open();
    };
    // Tables the window's own components do not hold open.
    const char* tables[] = {"branchItems", "branch", "unit"};
    // Proves that the tables really are held. Without this, the check after the release would pass
    // even if no statement had been kept.
    for (const char* name : tables) EXPECT_ANY_THROW(openExclusive(name)) << name;
    Main->ReleasePipeworkStatements();
    for (const char* name : tables) EXPECT_NO_THROW(openExclusive(name)) << name;
    // Prepared again at the next use.
    Main->RefreshStructure({});
    EXPECT_EQ(Main->GetItemOrd(fx::S1ItemC), 3);
}

TEST_F(StructureModelTest, AFailedRefreshLeavesTheTablesAsTheyWere) {
    // Where the refresh fails: in the generation after its first writes, at the recalculation's
    // start, and at its end, the sizes written.
    const char* failures[] = {"DELETE FROM branchPipe WHERE system=",
                              "SELECT unit.id,unit.unit,kesmain.unitsize FROM unit",
                              "SELECT ID, systemType, CUModelNo FROM system"};
    // The order matters: before[i] belongs to tables[i], and the last check of the test uses
    // before[0] as the rows of "pipe".
    const char* tables[] = {"pipe", "branchPipe", "branchItems", "unit", "system"};
    // A complete refresh comes first so that the rows are settled. Otherwise the difference
    // expected at the end could come from a first generation and not from the exchanged units.
    SelectSystem(fx::S1);
    Main->RefreshStructure({});
    // The first and the last unit change places: the next refresh would write other rows.
    SetRow("branchItems", fx::S1ItemA, {{"Ord", I(3)}});
    SetRow("branchItems", fx::S1ItemC, {{"Ord", I(1)}});
    std::vector<std::vector<std::string>> before;
    // Taken after the exchange, so a failed refresh has to keep the two edited positions and undo
    // only its own writes.
    for (const char* table : tables) before.push_back(TableRows(table));
    for (const char* failure : failures) {
        SCOPED_TRACE(failure);
        Main->OnSQL = [&](const std::string& sql) {
            // Matches the beginning only, because the statements go on with values such as the
            // system's ID.
            if (sql.starts_with(failure)) throw std::runtime_error("disk full");
        };
        EXPECT_THROW(Main->RefreshStructure({}), std::runtime_error);
        Main->OnSQL = nullptr;
        // The snapshot is not renewed between failures, so anything left behind by one failure
        // would show here at once.
        for (size_t i = 0; i < std::size(tables); ++i) EXPECT_EQ(TableRows(tables[i]), before[i]) << tables[i];
    }
    // Without a failure the rows change, and a refresh after a failure writes them.
    Main->RefreshStructure({});
    EXPECT_NE(TableRows("pipe"), before[0]);
}

}  // namespace
}  // namespace selector::testing
