// The refrigerant charge on the pipework fixture: the charge per metre by size and series, the
// corrections of combined outdoor models, the query over every system (each system's module pipes
// left out of its own sums only), and the grid's rows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/components/query.h"
#include "engine/components/table.h"
#include "platform/db/mem_data.h"
#include "selector/pipework/charge_rules.h"
#include "selector/pipework/support/pipework_fixture.h"
#include "selector/support/program_steps.h"

namespace selector::testing {
namespace {

// ---- Rules --------------------------------------------------------------------------------------

TEST(ChargeRules, ChargePerMetreBySizeAndSeries) {
    // Series3 is the rate expected for RE3 models, and for RV3 models before their factor; Other
    // is the rate for the remaining models.
    struct TCase {
        int Size;
        double Series3;
        double Other;
    };
    // Two ranges of sizes carry a charge, 1 to 6 and 51 to 57. The sizes just outside them, 0, 7
    // and 58, give 0 and no error. Size 52 has a rate only outside the RE3 and RV3 models.
    const TCase cases[] = {
        {1, 0.022, 0.023}, {2, 0.054, 0.06},  {3, 0.11, 0.12},  {4, 0.17, 0.19},  {5, 0.25, 0.28},
        {6, 0.35, 0.39},   {51, 0.022, 0.016}, {52, 0, 0.036},  {53, 0.054, 0.06}, {54, 0.11, 0.1},
        {55, 0.17, 0.19},  {56, 0.25, 0.245}, {57, 0.35, 0.38}, {7, 0, 0},         {0, 0, 0},
        {58, 0, 0},
    };
    for (const TCase& c : cases) {
        EXPECT_FLOAT_EQ(ChargePerMetre(c.Size, "O-10RE3"), static_cast<float>(c.Series3)) << c.Size;
        // RV3 models take the RE3 rate times 1.15, so size 2 gives 0.054 x 1.15 = 0.0621. The rate
        // is narrowed to float before the multiplication and the product again after it, to stay
        // close to arithmetic done in floats.
        EXPECT_FLOAT_EQ(ChargePerMetre(c.Size, "DT-34RV3"), static_cast<float>(static_cast<float>(c.Series3) * 1.15))
            << c.Size;
        // The model name alone selects the column; no system type is passed.
        EXPECT_FLOAT_EQ(ChargePerMetre(c.Size, "QO-8RE1HDD"), static_cast<float>(c.Other)) << c.Size;
        EXPECT_FLOAT_EQ(ChargePerMetre(c.Size, "DT-20RT1EDL"), static_cast<float>(c.Other)) << c.Size;
    }
}

TEST(ChargeRules, CorrectionsOfCombinedModels) {
    // For RE3 the correction goes in steps, -3 at 18 and 32 and -6 at 34 and 48, while 19 and 50
    // have none. The RT1EDL models add charge instead, and less of it as the number grows: 0.8,
    // 0.6, 0.4. An empty model is accepted and gives 0.
    const std::pair<const char*, double> cases[] = {
        {"DT-18RE3", -3},    {"DT-32RE3", -3},    {"DT-34RE3", -6},    {"DT-48RE3", -6},   {"DT-19RE3", 0},
        {"DT-50RE3", 0},     {"DT-34RV3", 0},     {"O-16RE3", 0},      {"DT-30RT1EDL", 0.4}, {"DT-26RT1EDL", 0.6},
        {"DT-20RT1EDL", 0.8}, {"DT-18RT1EDL", 0}, {"", 0},
    };
    for (const auto& [model, correction] : cases) EXPECT_DOUBLE_EQ(ChargeCorrection(model), correction) << model;
}

TEST(ChargeRules, QueryLeavesOutEachSystemsOwnModulePipes) {
    // The text is compared line by line, so the builder's line breaks and spacing count as well as
    // its meaning.
    const std::vector<std::string> head = {
        "SELECT system.CUModelNo, systemName, system.ID AS systemID, liquid AS liquidPipeSize, SUM(pipe.Length) AS "
        "totalLength",
        "FROM pipe LEFT JOIN system ON (pipe.System=system.ID)", "WHERE liquid>0"};
    const std::vector<std::string> tail = {"GROUP BY systemID, liquidPipeSize", "ORDER BY systemID"};
    // The exclusions belong between WHERE and GROUP BY, as further conditions on single pipes
    // before they are summed.
    const auto lines = [&](std::vector<std::string> middle) {
        std::vector<std::string> all = head;
        all.insert(all.end(), middle.begin(), middle.end());
        all.insert(all.end(), tail.begin(), tail.end());
        return all;
    };
    // With no systems the query is still complete and sums over every pipe that has a liquid size.
    EXPECT_EQ(RefrigerantQueryLines({}), lines({}));
    // Single-module and other series: nothing left out.
    EXPECT_EQ(RefrigerantQueryLines({{1, "RE3", "O-16RE3"}, {2, "RE1B", "DT-34RE3"}, {3, "RT1B", "DT-20RT1EDL"}}),
              lines({}));
    // Each exclusion ties the labels to one system's ID. DT-18RE3 loses labels 1 and 2, DT-34RV3
    // loses 1 to 4, and system 1 between them adds no line because O-10RE3 has a single module.
    EXPECT_EQ(RefrigerantQueryLines({{4, "RE3", "DT-18RE3"}, {1, "RE3", "O-10RE3"}, {7, "RV3", "DT-34RV3"}}),
              lines({"AND NOT (pipe.System=4 AND (Label=\"1\" OR Label=\"2\"))",
                     "AND NOT (pipe.System=7 AND (Label=\"1\" OR Label=\"2\" OR Label=\"3\" OR Label=\"4\"))"}));
}

// ---- The grid ------------------------------------------------------------------------------------

class ChargeTest : public PipeworkTest {
protected:
    void SetUp() override {
        PipeworkTest::SetUp();
        Main->tbPipeSizes->Open();
        // The fixture's own pipes go, so that the sums come only from the pipes a test adds.
        for (const auto& record : TableRecords("pipe")) DeleteRow("pipe", std::stoi(record.at("ID")));
    }

    // The liquid size is the ID that ChargePerMetre takes, not a diameter. The label matters
    // because the query leaves out module pipes by it.
    void AddPipe(int system, const char* label, double length, int liquid) {
        AddRow("pipe", {{"system", int64_t{system}}, {"label", std::string(label)}, {"length", length},
                        {"liquid", int64_t{liquid}}});
    }

    // The grid's rows: system, pipe size (or model), length shown, charge shown.
    std::vector<std::string> Grid() {
        // The query is reopened on each call, so the rows reflect whatever the test has changed
        // since. The charge is read as display text, with the two decimals the user sees, and
        // default separators keep it independent of the locale.
        Main->ReopenRefrigerantQuery();
        std::vector<std::string> rows;
        db::TdxMemData& grid = *Main->memRefrig;
        const db::TFormatSeparators separators;
        for (grid.First(); !grid.Eof(); grid.Next())
            rows.push_back(grid.FieldByName("systemName")->AsString() + "|" + grid.FieldByName("desc")->AsString() +
                           "|" + grid.FieldByName("totalLengthDisplay")->AsString() + "|" +
                           grid.FieldByName("refrigerant")->DisplayText(separators));
        return rows;
    }
};

TEST_F(ChargeTest, SizesOfEachSeries) {
    AddPipe(fx::S3, "5", 10, 2);   // RV3: 10 x 0.054 x 1.15 = 0.621
    // 20 x 0.016 = 0.32. The row for size 7 comes before this one in the grid although its pipe is
    // added later. A size without a rate keeps its row with 0.00, but liquid size 0 gets none.
    AddPipe(fx::S1, "1", 20, 51);  // RE1B: 20 x 0.016
    AddPipe(fx::S1, "2", 5, 7);    // a size outside the table
    AddPipe(fx::S1, "3", 4, 0);    // no liquid size: not charged
    // A system's sizes in the order of their IDs.
    EXPECT_EQ(Grid(), (std::vector<std::string>{"S1|1 1/8|5|0.00", "S1|1/4|20|0.32", "S3|3/8|10|0.62"}));
    // The second row is S1's size 51. Its key joins the system's ID and the size, so the same size
    // in two systems gives two different keys.
    Main->qryRefrig->First();
    Main->qryRefrig->Next();
    EXPECT_EQ(Main->qryRefrig->FieldByName("unique")->AsString(), "1*51");
    // The tolerance allows for the rate being a float.
    EXPECT_NEAR(Main->qryRefrig->FieldByName("refrigerantVolume")->AsFloat(), 0.32, 1e-6);
    EXPECT_DOUBLE_EQ(Main->qryRefrig->FieldByName("displayTotalLength")->AsFloat(), 20);
}

TEST_F(ChargeTest, CorrectionRowComesFirstInItsSystem) {
    SetRow("system", fx::S2, {{"CUModelNo", std::string("DT-34RE3")}});
    SetRow("system", fx::S1, {{"CUModelNo", std::string("DT-20RT1EDL")}, {"systemType", std::string("RT1B")}});
    // The labels start above 4 because DT-34RE3 has four module pipes, and pipes labelled 1 to 4
    // would be left out of the sum.
    AddPipe(fx::S2, "7", 10, 3);
    // 2.5 x 0.054 = 0.135 shows as 0.14. The correction stands in a row of its own with an empty
    // length, and is not added to the charge of a size.
    AddPipe(fx::S2, "8", 2.5, 2);
    AddPipe(fx::S1, "1", 10, 1);
    EXPECT_EQ(Grid(), (std::vector<std::string>{"S1|DT-20RT1EDL||0.80", "S1|1/4|10|0.23", "S2|DT-34RE3||-6.00",
                                                "S2|3/8|2.5|0.14", "S2|1/2|10|1.10"}));
}

// Each system's module pipes stay out of its own charge only: another system's pipe labelled "1"
// (its main pipe) is charged.
TEST_F(ChargeTest, ModulePipesOfTheCurrentSystemDoNotHideOtherSystemsPipes) {
    // Two modules, so the labels 1 and 2 of S2 are left out. If they were charged, S2 would show a
    // 3/8 row of 10 metres like the one of Cyclic.
    SetRow("system", fx::S2, {{"CUModelNo", std::string("DT-18RE3")}});
    SelectSystem(fx::S2);
    AddPipe(fx::S2, "1", 5, 2);
    AddPipe(fx::S2, "2", 5, 2);
    AddPipe(fx::S2, "3", 10, 3);
    AddPipe(fx::Cyclic, "1", 10, 2);  // O-10RE3: one module, "1" is its main pipe
    EXPECT_EQ(Grid(), (std::vector<std::string>{"S2|DT-18RE3||-3.00", "S2|1/2|10|1.10", "Cyclic|3/8|10|0.54"}));
}

TEST_F(ChargeTest, QueryTextIsTheBuildersOnEveryOpening) {
    SQL.clear();
    Main->ReopenRefrigerantQuery();
    const std::vector<std::string> expected = RefrigerantQueryLines(
        {{fx::S1, "RE1B", "QO-8RE1HDD"}, {fx::S2, "RE3", "O-16RE3"}, {fx::S3, "RV3", "DT-34RV3"},
         {fx::Cyclic, "RE3", "O-10RE3"}, {fx::B64, "RV3", "DT-48RV3"}});
    std::string text;
    // The list keeps a line break after each line, the last one included, while the statement that
    // is run has none at its end.
    for (const std::string& line : expected) text += line + "\r\n";
    EXPECT_EQ(Main->qryRefrig->SQL().Text(), text);
    ASSERT_FALSE(SQL.empty());
    EXPECT_EQ(SQL.back() + "\r\n", text);
    // A new outdoor model is seen at the next opening.
    SetRow("system", fx::S3, {{"CUModelNo", std::string("O-16RV3")}});
    Main->ReopenRefrigerantQuery();
    // The single-module model needs no exclusion, so its condition has to be gone. The space after
    // the 3 keeps the search from matching an ID that merely begins with 3.
    EXPECT_EQ(Main->qryRefrig->SQL().Text().find("pipe.System=3 "), std::string::npos);
}

TEST_F(ChargeTest, PageShownBuildsPendingPipeworkFirst) {
    // Opened once before the hooks are set, so this opening is not among the recorded steps.
    Main->ReopenRefrigerantQuery();
    std::vector<std::string> steps;
    Main->OnPendingStep = [&](const std::string& step) { steps.push_back(step); };
    // Statements are turned into the names of the methods that run them, which lets the test
    // compare the order of calls without depending on the SQL.
    Main->OnSQL = [&](const std::string& sql) {
        RecordStep(steps, sql, *Main,
                   {"GeneratePipeRows", "ReopenRefrigerantQuery", "RecalculateSystemPipework", "BuildKitListQuery"});
    };
    Main->tabSheetRefrigShow();
    EXPECT_EQ(steps, std::vector<std::string>{"ReopenRefrigerantQuery"});
    EXPECT_FALSE(Main->FDiagramChanged);

    steps.clear();
    // The flag in the system's row is what makes the pipework pending. It is set before the system
    // is selected, so that the current row carries it.
    SetRow("system", fx::S1, {{"buildPipework", true}});
    SelectSystem(fx::S1);
    Main->tabSheetRefrigShow();
    // The recalculation reopens the charge query at its end, and the page opens it again.
    EXPECT_EQ(steps, (std::vector<std::string>{"GeneratePipeRows", "RecalculateSystemPipework recalculating",
                                               "ReopenRefrigerantQuery", "BuildKitListQuery", "ReopenRefrigerantQuery"}));
    // The rebuilt pipework leaves the tree and the diagram marked as changed. The recalculating
    // flag has to be down again by the time the handler returns.
    EXPECT_TRUE(Main->FTreeChanged);
    EXPECT_TRUE(Main->FDiagramChanged);
    EXPECT_FALSE(Main->FRecalculating);
}

}  // namespace
}  // namespace selector::testing
