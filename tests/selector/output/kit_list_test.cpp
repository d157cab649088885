// The kit list query of the current system: its SQL text line by line, its rows on the fixture,
// and the description of each row.
#include <algorithm>

#include "engine/components/query.h"
#include "engine/components/table.h"
#include "selector/output/support/kit_list_fixture.h"
#include "selector/shell/globals.h"

namespace selector::testing {
namespace {

// Exercises BuildKitListQuery, which turns the current system into one UNION statement, sets a
// filter on the system and opens qryKitlist. The tests add table rows, select a system, build,
// then compare the captured SQL text and the rows that come back. A row reads as item type,
// details, label and description, with null for an empty field. The SQL capture also sees
// statements from the set-up, so it is cleared just before each build that is checked. This helper
// sorts rows where their order in the union is not under test.
std::vector<std::string> KitListSorted(std::vector<std::string> rows) {
    std::sort(rows.begin(), rows.end());
    return rows;
}

// Every SELECT of the union has to give the same nine columns in this order, since a UNION matches
// them by position. Kits and boxes have no pipe sizes and fill those columns with 0; pipes have no
// details and give an empty text.
const std::string kKitListPipeLine =
    "SELECT CAST(\"Pipes\" AS CHAR(25)) AS ItemType,ID,system, CAST(\"\" AS CHAR(20)) AS details, liquid, gas, "
    "suction, discharge, Label FROM pipe";
const std::string kKitListKitLines =
    "UNION\r\n"
    "SELECT CAST(\"Branch Pipe Kits\" AS CHAR(25)) AS ItemType,ID,system,CAST(branchKit AS CHAR(20)) AS details,0 AS "
    "liquid, 0 AS gas, 0 AS suction, 0 AS discharge, Label FROM branchPipe\r\n"
    "UNION\r\n"
    "SELECT CAST(\"Header Kits\" AS CHAR(25)) AS ItemType,ID,system,CAST(kit AS CHAR(20)) AS details,0 AS liquid, 0 "
    "AS gas, 0 AS suction, 0 AS discharge, Label FROM header\r\n"
    "UNION\r\n"
    "SELECT CAST(\"HR Boxes\" AS CHAR(25)) AS ItemType,ID,system,CAST(model AS CHAR(20)) AS details,0 AS liquid, 0 AS "
    "gas, 0 AS suction, 0 AS discharge, Label FROM HR";

class KitListQueryTest : public KitListTest {
protected:
    // The text of a string list ends with a line break after its last line, which is why it
    // compares equal to the captured statement plus "\r\n".
    std::string KitListSQL() const { return Main->qryKitlist->SQL().Text(); }
};

TEST_F(KitListQueryTest, ASystemWithoutHeadersAndHRBoxesGivesPipesAndBranchKits) {
    // The sizes are stored as codes and shown as diameters: liquid 2 becomes 9.52 and gas 4
    // becomes 15.88 in the description.
    AddRow("pipe", {{"label", std::string("1")}, {"liquid", 2}, {"gas", 4}, {"length", 5.0}, {"system", fx::S1}});
    AddRow("branchPipe", {{"Label", std::string("2")}, {"branchKit", std::string("QI-D20FL12Z")}, {"System", fx::S1}});
    // Another system's rows stay out.
    AddRow("pipe", {{"label", std::string("9")}, {"liquid", 1}, {"system", fx::S2}});
    SQL.clear();
    Main->BuildKitListQuery();
    ASSERT_EQ(SQL.size(), 1u);
    // The header and HR box parts are in the statement even though this system has no such rows;
    // they just yield nothing.
    EXPECT_EQ(SQL[0], kKitListPipeLine + "\r\n" + kKitListKitLines);
    EXPECT_EQ(KitListSQL(), SQL[0] + "\r\n");
    // The statement itself reads the pipes of all systems. It is this filter that keeps the S2
    // pipe out, so it has to be set and switched on.
    EXPECT_EQ(Main->qryKitlist->Filter, "system=1");
    EXPECT_TRUE(Main->qryKitlist->Filtered);
    EXPECT_EQ(KitListSorted(KitListRows()), (std::vector<std::string>{
                                         "Branch Pipe Kits|QI-D20FL12Z|2|2  QI-D20FL12Z",
                                         "Pipes|null|1|1 Liquid 9.52 Gas 15.88",
                                     }));
    EXPECT_EQ(Screen.Cursor(), TCursor::crDefault);
}

TEST_F(KitListQueryTest, AnRTSystemAddsOneMainSubRowWithoutLabel) {
    const int system = AddRow("system", {{"systemName", std::string("RT")},
                                         {"systemType", std::string("RT1B")},
                                         {"CUModelNo", std::string("DT-20RT1EDL")},
                                         {"mainSubLiquid", 2},
                                         {"mainSubGas", 4}});
    SelectSystem(system);
    SQL.clear();
    Main->BuildKitListQuery();
    ASSERT_EQ(SQL.size(), 1u);
    // The added part reads the system table, where the system's number is the ID. Selecting ID a
    // second time as system lets the same filter pick out this one row.
    EXPECT_EQ(SQL[0], kKitListPipeLine + "\r\n" + kKitListKitLines +
                          "\r\nUNION\r\n"
                          "SELECT CAST(\"Main->Sub Pipe\" AS CHAR(25)) AS ItemType,ID,ID AS system, CAST(\"\" AS "
                          "CHAR(20)) AS details, mainSubLiquid AS liquid, mainSubGas AS gas, 0 AS suction, 0 AS "
                          "discharge, \"\" AS Label FROM system");
    // A single row, so no sorting is needed. With no label the description starts directly with
    // the sizes.
    EXPECT_EQ(KitListRows(), (std::vector<std::string>{"Main->Sub Pipe|null|null|Liquid 9.52 Gas 15.88"}));
}

TEST_F(KitListQueryTest, AThreeModuleRV3SystemAddsItsJointKit) {
    SelectSystem(fx::B64);
    SQL.clear();
    Main->BuildKitListQuery();
    ASSERT_EQ(SQL.size(), 1u);
    EXPECT_EQ(SQL[0], kKitListPipeLine + "\r\n" + kKitListKitLines +
                          "\r\nUNION\r\n"
                          "SELECT CAST(\"Branch Pipe Kits\" AS CHAR(25)) AS ItemType,ID,ID AS system, "
                          "CAST(\"QI-48DX3DZ\" AS CHAR(20)) AS details, 0 AS liquid, 0 AS gas, 0 AS suction, 0 AS "
                          "discharge, \"\" AS Label FROM system");
    const std::vector<std::string> rows = KitListRows();
    // This kit comes from a literal in the statement and not from the branchPipe table, so it must
    // turn up exactly once and without a label.
    EXPECT_EQ(std::count(rows.begin(), rows.end(), "Branch Pipe Kits|QI-48DX3DZ|null|QI-48DX3DZ"), 1);
    // B64's four headers and eight HR boxes are there too.
    EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [](const std::string& row) { return row.rfind("Header Kits|", 0) == 0; }), 4);
    EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [](const std::string& row) { return row.rfind("HR Boxes|", 0) == 0; }), 8);
}

TEST_F(KitListQueryTest, WhileRecalculatingNothingChanges) {
    // Built once for S1 so that there is an open query whose text, filter and state can be seen to
    // survive the ignored call.
    Main->BuildKitListQuery();
    const std::string before = KitListSQL();
    ASSERT_TRUE(Main->qryKitlist->Active());
    // Moving to another system makes the check meaningful: a rebuild would have changed the filter
    // from system=1 and added B64's joint kit to the text.
    SelectSystem(fx::B64);
    Main->FRecalculating = true;
    SQL.clear();
    Main->BuildKitListQuery();
    EXPECT_TRUE(SQL.empty());
    EXPECT_EQ(KitListSQL(), before);
    EXPECT_TRUE(Main->qryKitlist->Active());
    EXPECT_EQ(Main->qryKitlist->Filter, "system=1");

    // Without a current system neither.
    Main->FRecalculating = false;
    // Closed first, so that an inactive query afterwards proves the build did not open it again.
    Main->qryKitlist->Close();
    Main->dbiSystem->Close();
    Main->BuildKitListQuery();
    EXPECT_FALSE(Main->qryKitlist->Active());
}

TEST_F(KitListQueryTest, QuotesInTheTextsStayInsideTheirLiterals) {
    // Entry 6 is the item type text of the pipe rows, and it goes straight into a quoted SQL
    // literal.
    Main->FKitListTexts[6] = "Pipe \"runs\"";
    AddRow("pipe", {{"label", std::string("1")}, {"liquid", 2}, {"system", fx::S1}});
    SQL.clear();
    Main->BuildKitListQuery();
    ASSERT_EQ(SQL.size(), 1u);
    // Each quote within the text is doubled and the literal's own closing quote follows, which
    // gives three in a row after runs. The 40 characters compared end just after the CAST.
    EXPECT_EQ(SQL[0].substr(0, 40), "SELECT CAST(\"Pipe \"\"runs\"\"\" AS CHAR(25))");
    EXPECT_EQ(KitListRows(), (std::vector<std::string>{"Pipe \"runs\"|null|1|1 Liquid 9.52"}));
}

// The description of each kind of row.
TEST_F(KitListQueryTest, TheDescriptionOfEachRow) {
    // Three systems in one database, as the wording of a pipe row depends on the outdoor model of
    // its system. The filter keeps their rows apart when each is selected in turn.
    const int re = AddRow("system", {{"systemName", std::string("RE")}, {"systemType", std::string("RE1B")},
                                     {"CUModelNo", std::string("QO-8RE1HDD")}});
    const int rv = AddRow("system", {{"systemName", std::string("RV")}, {"systemType", std::string("RV1B")},
                                     {"CUModelNo", std::string("DT-12RV1")}});
    const int rt = AddRow("system", {{"systemName", std::string("RT")}, {"systemType", std::string("RT1B")},
                                     {"CUModelNo", std::string("DT-20RT1EDL")}, {"mainSubLiquid", 1},
                                     {"mainSubGas", 3}});
    AddRow("branchPipe", {{"Label", std::string("3")}, {"branchKit", std::string("QI-D20FL12Z")}, {"System", re}});
    AddRow("header", {{"System", re}, {"kit", std::string("QI-D29NL12Z")}});
    // The codes 1, 3 and 5 appear below as 6.35, 12.7 and 19.05. The next pipe has neither label
    // nor gas size, so both parts are left out of its description.
    AddRow("pipe", {{"label", std::string("3")}, {"liquid", 1}, {"gas", 3}, {"system", re}});
    AddRow("pipe", {{"liquid", 2}, {"system", re}});
    AddRow("pipe", {{"label", std::string("4")}, {"liquid", 1}, {"gas", 3}, {"system", rv}});
    AddRow("pipe", {{"label", std::string("5")}, {"liquid", 2}, {"suction", 4}, {"discharge", 3}, {"system", rv}});
    AddRow("pipe", {{"label", std::string("6")}, {"liquid", 1}, {"suction", 5}, {"discharge", 4}, {"system", rt}});
    const struct {
        int System;
        std::vector<std::string> Rows;
    } cases[] = {
        {re,
         {"Branch Pipe Kits|QI-D20FL12Z|3|3  QI-D20FL12Z",  // a label and the details: two blanks
          "Header Kits|QI-D29NL12Z|null|QI-D29NL12Z",        // no label: no leading blank
          "Pipes|null|3|3 Liquid 6.35 Gas 12.7", "Pipes|null|null|Liquid 9.52"}},
        // The outdoor model names RV: the gas line is the suction line.
        {rv, {"Pipes|null|4|4 Liquid 6.35 Suction 12.7", "Pipes|null|5|5 Liquid 9.52 Suction 15.88 Discharge 12.7"}},
        // The main-sub row shows no suction or discharge.
        {rt, {"Main->Sub Pipe|null|null|Liquid 6.35 Gas 12.7", "Pipes|null|6|6 Liquid 6.35 Suction 19.05 Discharge 15.88"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.System);
        SelectSystem(c.System);
        Main->BuildKitListQuery();
        // Both sides are sorted, so the cases can list their rows in any readable order.
        EXPECT_EQ(KitListSorted(KitListRows()), KitListSorted(c.Rows));
    }
}

TEST(CleanSheetNameTest, DropsTheCharactersASheetNameMayNotHold) {
    const struct {
        // The characters are removed and not replaced, so the text closes up: "1/2" becomes "12".
        // A name made up of nothing else ends up empty, and no substitute name is supplied.
        const char* Name;
        const char* Clean;
    } cases[] = {
        {"a:b/c[d]*?\\e", "abcde"}, {"", ""}, {"Kit List", "Kit List"}, {"::", ""}, {"[Summary] 1/2", "Summary 12"},
    };
    for (const auto& c : cases) EXPECT_EQ(CleanSheetName(c.Name), c.Clean) << c.Name;
}

}  // namespace
}  // namespace selector::testing
