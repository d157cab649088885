// The outdoor candidates: the figures and the filter worked out from a system's load (pure), then
// on the pipework fixture's systems through the unit table's and the ratio's events.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "common/decimal_comma_locale.h"
#include "engine/components/query.h"
#include "engine/components/table.h"
#include "selector/pipework/candidate_rules.h"
#include "selector/pipework/support/pipework_fixture.h"

namespace selector::testing {
namespace {

// Both groups start with AND because they are appended to the conditions on maxUnits and unitSize.
// The R410 flag picks this one; without the flag the filter ends in the three types below.
const char* const kGroup410 = " AND (systemtype=\"RE3\" OR systemtype=\"RV3\")";
const char* const kGroup407 = " AND (systemtype=\"RE1B\" OR systemtype=\"RV1B\" OR systemtype=\"RT1B\")";

TEST(OutdoorCandidateRules, FiguresColoursAndFilter) {
    // The first five fields are the arguments in the order of the call, the others the expected
    // result. An Outdoor of 0 stands for no known capacity, a Ratio of 0 for no ratio.
    struct TCase {
        double Total;
        int64_t Units;
        int64_t Ratio;
        double Outdoor;
        bool R410;
        const char* TotalText;
        const char* RunningAt;
        // No value means that no colour is given at all, which differs from giving the red one:
        // the form then leaves its colour alone.
        std::optional<uint32_t> Colour;
        const char* Minimum;
        std::string Filter;
    };
    // The smallest outdoor capacity is the load divided by the ratio: 262 at 130 % needs 201.54,
    // shown as 202 but kept to two decimals in the filter. The edges of the colours are here too:
    // 130 % is navy and 131 % red, and the load of 99 is navy because its 49.5 % rounds to 50.
    const TCase cases[] = {
        {260, 3, 130, 200, true, "260", "130%", kRunningAtNavy, "200", "maxUnits>=3 AND unitSize>=200.00" + std::string(kGroup410)},
        {262, 3, 130, 200, true, "262", "131%", kRunningAtRed, "202", "maxUnits>=3 AND unitSize>=201.54" + std::string(kGroup410)},
        {100, 2, 130, 200, false, "100", "50%", kRunningAtNavy, "77", "maxUnits>=2 AND unitSize>=76.92" + std::string(kGroup407)},
        // 49.5 % and 48.5 %: a half to the even neighbour.
        {99, 2, 100, 200, true, "99", "50%", kRunningAtNavy, "99", "maxUnits>=2 AND unitSize>=99.00" + std::string(kGroup410)},
        {97, 2, 100, 200, true, "97", "48%", kRunningAtRed, "97", "maxUnits>=2 AND unitSize>=97.00" + std::string(kGroup410)},
        {260.5, 4, 0, 0, true, "260", "", std::nullopt, "0", "maxUnits>=4 AND unitSize>=0.00" + std::string(kGroup410)},
        {261.5, 4, 0, 0, true, "262", "", std::nullopt, "0", "maxUnits>=4 AND unitSize>=0.00" + std::string(kGroup410)},
        // An empty system under a chosen outdoor unit.
        {0, 0, 130, 200, true, "0", "0%", kRunningAtRed, "0", "maxUnits>=0 AND unitSize>=0.00" + std::string(kGroup410)},
        // Capacities past the 64-bit integers (a damaged product row) are written out whole.
        {1e30, 1, 1, 1e-3, true, "1000000000000000000000000000000", "100000000000000000000000000000000000%",
         kRunningAtRed, "100000000000000000000000000000000",
         "maxUnits>=1 AND unitSize>=100000000000000000000000000000000.00" + std::string(kGroup410)},
    };
    for (const TCase& c : cases) {
        const TOutdoorCandidates result = OutdoorCandidates(c.Total, c.Units, c.Ratio, c.Outdoor, c.R410);
        // The load is printed on failure because the rows have no names.
        EXPECT_EQ(result.TotalIndoorCapacity, c.TotalText) << c.Total;
        EXPECT_EQ(result.RunningAt, c.RunningAt) << c.Total;
        EXPECT_EQ(result.RunningAtColour, c.Colour) << c.Total;
        EXPECT_EQ(result.MinOutdoor, c.Minimum) << c.Total;
        EXPECT_EQ(result.Filter, c.Filter) << c.Total;
    }
}

// The filter is an expression to be parsed, so its numbers need a point whatever the user's locale
// writes.
TEST(OutdoorCandidateRules, FilterWritesAPointInADecimalCommaLocale) {
    kavori::testing::DecimalCommaLocale locale;
    // Without such a locale on the machine the check would pass without having tried a comma, so
    // it is skipped instead.
    if (!locale.Active()) GTEST_SKIP() << "no decimal-comma locale";
    EXPECT_EQ(OutdoorCandidates(260, 3, 130, 200, true).Filter, "maxUnits>=3 AND unitSize>=200.00" + std::string(kGroup410));
}

// The ratio is a percentage of the product's capacity, 260 / 200 giving 130. A capacity of zero or
// null gives no value, so a caller has to test the result before reading it.
TEST(OutdoorCandidateRules, ProductRatioNeedsACapacity) {
    EXPECT_DOUBLE_EQ(*ProductCapacityRatio(260, 200.0), 130.0);
    EXPECT_FALSE(ProductCapacityRatio(260, 0.0));
    EXPECT_FALSE(ProductCapacityRatio(260, std::nullopt));
}

// ---- On the fixture ---------------------------------------------------------------------------------

class CandidatesTest : public PipeworkTest {
protected:
    // The current folder belongs to the whole process, so it is noted before a test creates the
    // window and put back afterwards. Otherwise a change would carry over into later tests.
    void SetUp() override {
        PipeworkTest::SetUp();
        WorkingFolder = std::filesystem::current_path();
    }
    void TearDown() override {
        std::filesystem::current_path(WorkingFolder);
        PipeworkTest::TearDown();
    }
    // The window created for the country, with `system` current.
    void Create(const std::string& country, int system) {
        // The stream is a temporary, closed at the end of this statement, so the country is on
        // disk before FormCreate runs.
        std::ofstream(ProgramFolder() + "country.ini") << "[COUNTRY]\r\nCOUNTRY=" << country << "\r\n";
        Main->FormCreate();
        Main->FLoading = false;
        SelectSystem(system);
    }
    // The outdoor products the filter lets through.
    std::set<std::string> Offered() {
        // The walk moves the query's cursor and leaves it at the end. A set makes the comparison
        // independent of the query's order.
        std::set<std::string> models;
        kavori::TKAVORIQuery& products = *Main->qryOutdoorProducts;
        for (products.First(); !products.Eof(); products.Next())
            models.insert(products.FieldByName("KesCUModelNo")->AsString());
        return models;
    }

    std::filesystem::path WorkingFolder;
};

TEST_F(CandidatesTest, SystemLoadFollowsTheUnitTableAndTheRatio) {
    Create("UK", fx::S1);
    // QH-25KR, QH-32KR and QH-40WR: 96.5 under QO-8RE1HDD (200), no ratio yet.
    Main->FilterOutdoorCandidates();
    // The exact load is kept beside the rounded text. 96.5 shows as 96, a half going to the even
    // neighbour, and 96.5 / 200 is 48.25 %, shown as 48.
    EXPECT_DOUBLE_EQ(Main->FTotalIndoorCapacity, 96.5);
    EXPECT_EQ(View.Texts["edTotalIndoorCap"], "96");
    EXPECT_EQ(View.Texts["edOutdoorRunningAt"], "48%");
    EXPECT_EQ(Main->edOutdoorRunningAtColour, kRunningAtRed);
    // With no ratio there is nothing to divide by, so the minimum is 0 and only the unit count and
    // the system types restrict the list.
    EXPECT_EQ(View.Texts["edMinOutdoor"], "0");
    EXPECT_EQ(Main->qryOutdoorProducts->Filter, "maxUnits>=3 AND unitSize>=0.00" + std::string(kGroup407));
    EXPECT_TRUE(Main->qryOutdoorProducts->Filtered);
    EXPECT_EQ(Offered(), (std::set<std::string>{"QO-5RE1HDD", "QO-8RE1HDD", "QO-10RE1HDD", "QO-8RV1EDL", "QO-10RV1EDL",
                                                "DT-16RT1EDL", "DT-18RT1EDL", "DT-20RT1EDL", "DT-24RT1EDL", "DT-26RT1EDL",
                                                "DT-30RT1EDL"}));

    // The ratio is posted first and the change handler called by hand after it. From here on
    // FilterOutdoorCandidates is not called directly: 96.5 / 1.3 = 74.23 has to come from the
    // event.
    Main->dbiSystem->Edit();
    Main->dbiSystem->FieldByName("ratio")->SetAsInteger(130);
    Main->dbiSystem->Post();
    Main->dbiSystemratioChange();
    EXPECT_EQ(View.Texts["edMinOutdoor"], "74");
    EXPECT_EQ(Main->qryOutdoorProducts->Filter, "maxUnits>=3 AND unitSize>=74.23" + std::string(kGroup407));
    EXPECT_EQ(Offered().count("QO-5RE1HDD"), 1u);

    // A unit added (posted) and deleted: the load follows.
    Main->dbiUnits->Append();
    Main->dbiUnits->FieldByName("unit")->SetAsString("QH-160DR");
    Main->dbiUnits->FieldByName("system")->SetAsInteger(fx::S1);
    Main->dbiUnits->Post();
    // The new unit brings 160, so the load is 256.5: 128.25 % of 200, and 256.5 / 1.3 = 197.31 as
    // the minimum. Posting the row is enough to refresh the figures.
    EXPECT_EQ(View.Texts["edTotalIndoorCap"], "256");
    EXPECT_EQ(View.Texts["edOutdoorRunningAt"], "128%");
    EXPECT_EQ(Main->edOutdoorRunningAtColour, kRunningAtNavy);
    EXPECT_EQ(Main->qryOutdoorProducts->Filter, "maxUnits>=4 AND unitSize>=197.31" + std::string(kGroup407));
    EXPECT_EQ(Offered().count("QO-5RE1HDD"), 0u);
    // The appended row is still the current one, so this removes that unit and no unit of the
    // fixture.
    Main->dbiUnits->Delete();
    EXPECT_EQ(View.Texts["edTotalIndoorCap"], "96");
}

TEST_F(CandidatesTest, WithoutOutdoorModelTheRunningAtIsEmptyAndKeepsItsColour) {
    Create("UK", fx::S1);
    Main->FilterOutdoorCandidates();
    // The colour has to be red beforehand, or the later check could not tell a kept colour from
    // one newly set.
    ASSERT_EQ(Main->edOutdoorRunningAtColour, kRunningAtRed);
    int told = 0;
    // Hooked up after the first filtering, so only notices from the second one are counted.
    Main->OnRunningAtColour = [&] { ++told; };
    SetRow("system", fx::S1, {{"CUModelNo", db::Variant()}});
    // The row was changed in the table behind the open dataset, which shows the missing model only
    // after a refresh.
    Main->dbiSystem->Refresh();
    Main->FilterOutdoorCandidates();
    EXPECT_EQ(View.Texts["edOutdoorRunningAt"], "");
    EXPECT_EQ(Main->edOutdoorRunningAtColour, kRunningAtRed);
    EXPECT_EQ(told, 0);
}

// A unit whose model the country's catalogue lacks still takes a place on the outdoor unit: twelve
// QH-20KR and two QH-25JR (not sold in GERMANY) are fourteen units, more than O-8RE3 takes.
TEST_F(CandidatesTest, EveryUnitOfTheSystemCounts) {
    const int system = AddRow("system", {{"systemName", std::string("G")}, {"systemType", std::string("RE3")},
                                         {"CUModelNo", std::string("O-8RE3")}, {"ratio", int64_t{130}}});
    // The rows go in before Create, so the window opens on the finished system.
    for (int i = 0; i < 14; ++i)
        AddRow("unit", {{"unit", std::string(i < 12 ? "QH-20KR" : "QH-25JR")}, {"system", int64_t{system}}});
    Create("GERMANY", system);
    // The choice of refrigerant decides the group of system types in the filter; here it has to be
    // the one with RE3 and RV3.
    View.SetChecked("rbR410A", true);
    Main->FilterOutdoorCandidates();
    // Only the twelve known units add capacity, 12 x 20 = 240, while the filter below counts
    // fourteen. By size alone O-8RE3 would pass, as its 200 is above 184.62.
    EXPECT_EQ(View.Texts["edTotalIndoorCap"], "240");
    EXPECT_EQ(View.Texts["edOutdoorRunningAt"], "120%");
    EXPECT_EQ(Main->qryOutdoorProducts->Filter, "maxUnits>=14 AND unitSize>=184.62" + std::string(kGroup410));
    const std::set<std::string> offered = Offered();
    EXPECT_EQ(offered.count("O-8RE3"), 0u);
    EXPECT_EQ(offered.count("O-10RE3"), 1u);
    EXPECT_EQ(offered.count("O-8RV3"), 0u);
}

TEST_F(CandidatesTest, NothingWithoutASystemOrTheProductQuery) {
    Create("UK", fx::S1);
    Main->qryOutdoorProducts->Close();
    // Cleared after the query is closed, so that a statement found below could only come from the
    // filtering itself.
    SQL.clear();
    Main->FilterOutdoorCandidates();
    // S1 still has its units, yet the load is reset to 0 and not left at an earlier figure.
    EXPECT_EQ(View.Texts["edTotalIndoorCap"], "0");
    EXPECT_DOUBLE_EQ(Main->FTotalIndoorCapacity, 0);
    EXPECT_TRUE(SQL.empty());
}

}  // namespace
}  // namespace selector::testing
