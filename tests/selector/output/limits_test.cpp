// The installation limits: the lengths the diagram's walk sums and the heights, written to the
// Info page's rows and coloured against their limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "selector/output/limits.h"
#include "selector/output/support/diagram_fixture.h"
#include "selector/shell/globals.h"
#include "selector/shell/main_window.h"

namespace selector::testing {
namespace {

db::Variant Real(double value) {
    return db::Variant(value);
}

// What a row shows: its value, "red", "black" or nothing for the window's colour, and "hidden".
std::string Shown(const TLimitRow& row) {
    std::string text = row.Value;
    if (row.Colour) text += *row.Colour == clLimitRed ? " red" : *row.Colour == clLimitBlack ? " black" : " ?";
    if (!row.Visible) text += " hidden";
    return text;
}

TEST(LimitRulesTest, ValuesAboveTheirLimitAreRed) {
    struct TCase {
        TLimitIndex Row;
        double Value;
        const char* Shown;
    };
    const TCase cases[] = {
        {liIndoorRun, 40, "40.00"},         {liIndoorRun, 40.01, "40.01 red"},
        {liEquivalent, 175, "175.00"},      {liEquivalent, 175.01, "175.01 red"},
        {liTotalExtension, 300, "300.00"},  {liTotalExtension, 300.01, "300.01 red"},
        {liAbove, 40, "40.00"},             {liBelow, 50.01, "50.01 red"},
        {liHeightDifference, 15, "15.00"},  {liHeightDifference, 16, "16.00 red"},
        {liOutdoorRun, 100.004, "100.00 red"}, {liOutdoorRun, 0, "0.00"},
    };
    for (const TCase& c : cases) {
        std::vector<TLimitRow> rows = DesignedLimitRows();
        SetLimitValue(rows[c.Row], c.Value);
        EXPECT_EQ(Shown(rows[c.Row]), c.Shown) << rows[c.Row].Edit << " " << c.Value;
    }
}

TEST(LimitRulesTest, RunCaptionFollowsTheLimitInForce) {
    struct TCase {
        const char* Caption;
        bool Long;
        const char* Result;
    };
    const TCase cases[] = {
        {"Maximum run (limit=100m)", true, "Maximum run (limit=150m)"},
        {"Maximum run (limit=150m)", false, "Maximum run (limit=100m)"},
        {"Maximum run (limit=100m)", false, "Maximum run (limit=100m)"},
        {"Lauf 100 m", true, "Lauf 150 m"},
        {"Lauf 150 m", false, "Lauf 100 m"},
        // Only the first of each is replaced.
        {"100m 100m 100 m 100 m", true, "150m 100m 150 m 100 m"},
    };
    for (const TCase& c : cases) EXPECT_EQ(RunLimitCaption(c.Caption, c.Long), c.Result) << c.Caption;
    EXPECT_TRUE(HasLongPipeLimits("DT-34RE3"));
    EXPECT_TRUE(HasLongPipeLimits("O-8RV3"));
    EXPECT_FALSE(HasLongPipeLimits("QO-8RE1HDD"));
}

class LimitsTest : public DiagramTest {
protected:
    const TLimitRow& Row(TLimitIndex index) { return Main->LimitRows()[index]; }
    // A system of this model with one unit on a main pipe of this length.
    int SingleRun(const std::string& type, const std::string& model, double length) {
        const int s = AddSystem(type, model);
        AddPipe(s, "1", length, 1, AddUnit(s, "QH-25KR", "2", ""));
        return s;
    }
};

TEST_F(LimitsTest, RunLimitByTheOutdoorModel) {
    struct TCase {
        const char* Type;
        const char* Model;
        double Length;
        const char* Run;
        const char* Caption;
    };
    const TCase cases[] = {
        {"RE3", "O-10RE3", 150, "150.00", "Maximum run from outdoor unit to any indoor unit (limit=150m)"},
        {"RV3", "DT-34RV3", 150.01, "150.01 red", "Maximum run from outdoor unit to any indoor unit (limit=150m)"},
        {"RE1B", "QO-8RE1HDD", 100.01, "100.01 red", "Maximum run from outdoor unit to any indoor unit (limit=100m)"},
        {"RE3", "O-10RE3", 150, "150.00", "Maximum run from outdoor unit to any indoor unit (limit=150m)"},
        {"RT1B", "DT-20RT1EDL", 100, "100.00", "Maximum run from outdoor unit to any indoor unit (limit=100m)"},
    };
    for (const TCase& c : cases) {
        Refresh(SingleRun(c.Type, c.Model, c.Length));
        EXPECT_EQ(Shown(Row(liOutdoorRun)), c.Run) << c.Model;
        EXPECT_EQ(Row(liOutdoorRun).CaptionText, c.Caption) << c.Model;
        // The only unit hangs on the main pipe: nothing after the first branch.
        EXPECT_EQ(Shown(Row(liIndoorRun)), "0.00") << c.Model;
        // The equivalent length and the extension only for the long limits.
        const bool longLimits = std::string(c.Type) == "RE3" || std::string(c.Type) == "RV3";
        EXPECT_EQ(Row(liEquivalent).Visible, longLimits) << c.Model;
        EXPECT_EQ(Row(liTotalExtension).Visible, longLimits) << c.Model;
    }
}

// The translated caption is the one adjusted.
TEST_F(LimitsTest, TranslatedRunCaptionIsAdjusted) {
    for (int i = 0; i < Main->Controls().Count(); ++i)
        if (Main->Controls()[i].Name == "labelOutdoorRun") Main->Controls()[i].SetText("Lauf (max. 100 m)");
    EXPECT_EQ(Row(liOutdoorRun).CaptionText, "Lauf (max. 100 m)");
    Refresh(SingleRun("RE3", "O-10RE3", 10));
    EXPECT_EQ(Row(liOutdoorRun).CaptionText, "Lauf (max. 150 m)");
}

// The values of a root holding only a header with units on ports 2 (5 m) and 5 (7 m), main 10 m.
TEST_F(LimitsTest, LengthsThroughAHeader) {
    const int s = AddSystem("RE3", "O-10RE3");
    const int main = AddPipe(s, "1", 10);
    const int port2 = AddPipe(s, "2", 5, 1, AddUnit(s, "QH-25KR", "3", ""));
    const int port5 = AddPipe(s, "4", 7, 1, AddUnit(s, "QH-25KR", "5", ""));
    SetPipeEnd(main, 4, AddHeader(s, "6", 6, {0, port2, 0, 0, port5, 0}));
    Refresh(s);
    EXPECT_EQ(Shown(Row(liOutdoorRun)), "17.00");
    EXPECT_EQ(Shown(Row(liIndoorRun)), "7.00");
    EXPECT_EQ(Shown(Row(liEquivalent)), "18.00");
    EXPECT_EQ(Shown(Row(liTotalExtension)), "22.00");
}

// The pipe rows generated for S1 (units A, B and C on the root) with the lengths typed.
TEST_F(LimitsTest, LengthsOfGeneratedPipeRows) {
    SelectSystem(fx::S1);
    Main->GeneratePipeRows();
    const std::map<std::string, double> lengths = {{"1", 10}, {"3", 5}, {"5", 8}, {"7", 4}, {"9", 30}};
    for (const TRecord& pipe : TableRecords("pipe"))
        if (pipe.at("system") == std::to_string(fx::S1))
            SetRow("pipe", std::stoi(pipe.at("ID")), {{"Length", Real(lengths.at(pipe.at("label")))}});
    Refresh(fx::S1);
    EXPECT_EQ(Shown(Row(liOutdoorRun)), "48.00");
    EXPECT_EQ(Shown(Row(liIndoorRun)), "38.00");
    EXPECT_FLOAT_EQ(Main->FFarthestEquivalentLength, 49);
    EXPECT_FLOAT_EQ(Main->FTotalExtension, 57);
}

// Random networks of joints, HR boxes, headers and units: the walk's sums equal the ones of every
// path from the outdoor unit enumerated on the way the rows were written.
TEST_F(LimitsTest, SumsEqualThePathsOfRandomNetworks) {
    std::mt19937 random(4711);
    struct TSums {
        float Run = 0;
        float Equivalent = 0;
        float Total = 0;
    };
    for (int round = 0; round < 8; ++round) {
        const int s = AddSystem("RE3", "O-10RE3");
        TSums expected;
        // One pipe and what hangs on it; lengths in halves of a metre add up exactly.
        std::function<int(int, float, float)> build = [&](int depth, float run, float equivalent) {
            const float length = static_cast<float>(random() % 61) * 0.5f;
            const int pipe = AddPipe(s, "p", length);
            run += length;
            equivalent += length;
            expected.Total += length;
            const unsigned kind = depth >= 4 ? 0 : random() % 4;
            if (kind == 0) {
                expected.Run = std::max(expected.Run, run);
                expected.Equivalent = std::max(expected.Equivalent, equivalent);
                SetPipeEnd(pipe, 1, AddUnit(s, "QH-25KR", "", ""));
            } else if (kind == 1) {
                equivalent += 0.5f;
                expected.Equivalent = std::max(expected.Equivalent, equivalent);
                const int branch = build(depth + 1, run, equivalent);
                const int continuing = build(depth + 1, run, equivalent);
                SetPipeEnd(pipe, 2, AddJoint(s, "j", continuing, branch));
            } else if (kind == 2) {
                SetPipeEnd(pipe, 3, AddHR(s, "h", build(depth + 1, run, equivalent)));
            } else {
                equivalent += 1.0f;
                expected.Equivalent = std::max(expected.Equivalent, equivalent);
                const int size = 4 + 2 * static_cast<int>(random() % 3);
                std::vector<int> ports(static_cast<size_t>(size), 0);
                for (int& port : ports)
                    if (random() % 2) port = build(depth + 1, run, equivalent);
                SetPipeEnd(pipe, 4, AddHeader(s, "h", size, ports));
            }
            return pipe;
        };
        build(0, 0, 0);
        Refresh(s);
        EXPECT_EQ(Main->FFarthestRun, expected.Run) << round;
        EXPECT_EQ(Main->FFarthestEquivalentLength, expected.Equivalent) << round;
        EXPECT_EQ(Main->FTotalExtension, expected.Total) << round;
    }
}

// An equivalent length above 90 m shows the note and widens the diagram to the note's text.
TEST_F(LimitsTest, LimitNote) {
    Main->MeasureDiagramText = [](const std::string& text) { return text == "Limits exceeded" ? 900 : 1; };
    struct TCase {
        double Length;
        bool Note;
    };
    for (const TCase& c : {TCase{95, true}, TCase{90, false}}) {
        const int s = SingleRun("RV3", "O-10RV3", c.Length);
        AddHR(s, "H");
        const std::vector<TDrawObject>& objects = Refresh(s);
        EXPECT_EQ(objects.back().objectType == otLimitNote, c.Note) << c.Length;
        EXPECT_EQ(Main->FDiagramExtent.X, c.Note ? 1000 : 50) << c.Length;
        EXPECT_EQ(Main->FPaintBoxWidth, c.Note ? 1050 : kPaintBoxDesignWidth) << c.Length;
    }
}

TEST_F(LimitsTest, HeightsOfTheUnitsAgainstTheOutdoorUnit) {
    struct TCase {
        std::vector<std::optional<double>> Units;
        std::optional<double> Outdoor;
        const char* Above;
        const char* Below;
        const char* Between;
    };
    const TCase cases[] = {
        {{12, -4}, 0, "12.00", "4.00", "16.00 red"},
        {{-1, 5}, 0, "5.00", "1.00", "6.00"},
        {{}, 0, "0.00", "0.00", "0.00"},
        // No unit: no height above or below the outdoor unit, wherever it stands.
        {{}, -5, "0.00", "0.00", "0.00"},
        {{}, 5, "0.00", "0.00", "0.00"},
        {{41, 3}, 2, "39.00", "0.00", "38.00 red"},
        {{41, 3}, 0, "41.00 red", "0.00", "38.00 red"},
        {{-60, std::nullopt}, std::nullopt, "0.00", "60.00 red", "60.00 red"},
    };
    for (const TCase& c : cases) {
        const int s = AddSystem("RE1B", "QO-8RE1HDD");
        if (c.Outdoor) SetRow("system", s, {{"MainHeight", Real(*c.Outdoor)}});
        for (const std::optional<double>& height : c.Units) {
            const int unit = AddUnit(s, "QH-25KR", "", "");
            SetRow("unit", unit, {{"height", height ? Real(*height) : db::Variant()}});
        }
        SelectSystem(s);
        Main->CheckHeightLimits();
        EXPECT_EQ(Shown(Row(liAbove)), c.Above) << c.Units.size() << " " << c.Outdoor.value_or(-99);
        EXPECT_EQ(Shown(Row(liBelow)), c.Below) << c.Units.size() << " " << c.Outdoor.value_or(-99);
        EXPECT_EQ(Shown(Row(liHeightDifference)), c.Between) << c.Units.size() << " " << c.Outdoor.value_or(-99);
    }
    EXPECT_EQ(Screen.Cursor(), TCursor::crDefault);
}

// Without its system row only the difference between the units is written.
TEST_F(LimitsTest, HeightsWithoutTheSystemRow) {
    const int s = AddSystem("RE1B", "QO-8RE1HDD");
    AddUnit(s, "QH-25KR", "", "", 3);
    AddUnit(s, "QH-25KR", "", "", 1);
    SelectSystem(s);
    DeleteRow("system", s);
    Main->dbiIndoorPropAfterPost();
    EXPECT_EQ(Shown(Row(liAbove)), "");
    EXPECT_EQ(Shown(Row(liBelow)), "");
    EXPECT_EQ(Shown(Row(liHeightDifference)), "2.00");
    EXPECT_TRUE(Main->FModified);
}

TEST_F(LimitsTest, MainSubHeightDifference) {
    struct TCase {
        const char* Type;
        std::optional<double> Main;
        std::optional<double> Sub;
        const char* Shown;
    };
    const TCase cases[] = {
        {"RT1B", 5.004, 0, "5.00 red"},
        {"RT1B", 5, 0, "5.00 black"},
        {"RT1B", 0, 5.005, "5.01 red"},
        {"RT1B", std::nullopt, -2, "2.00 black"},
        {"RE3", 9, 0, "2.00 black hidden"},
    };
    for (const TCase& c : cases) {
        const int s = AddSystem(c.Type, "DT-20RT1EDL",
                                {{"MainHeight", c.Main ? Real(*c.Main) : db::Variant()},
                                 {"SubHeight", c.Sub ? Real(*c.Sub) : db::Variant()}});
        Main->ShowMainSubHeightDifference(s);
        EXPECT_EQ(Shown(Row(liMainSub)), c.Shown) << c.Type << " " << c.Main.value_or(-1);
    }
    Main->ShowMainSubHeightDifference(999);
    EXPECT_FALSE(Row(liMainSub).Visible);
}

// The refresh tells the window once the rows are written, and does nothing while a project loads
// or a recalculation runs.
TEST_F(LimitsTest, RefreshIsIdleWhileLoadingOrRecalculating) {
    const int s = SingleRun("RE1B", "QO-8RE1HDD", 10);
    int told = 0;
    int repainted = 0;
    Main->OnLimitsChanged = [&] { ++told; };
    Main->OnDiagramRepaint = [&] { ++repainted; };
    Main->FDiagramChanged = true;
    for (bool TfrmMain::*flag : {&TfrmMain::FLoading, &TfrmMain::FRecalculating}) {
        Main.get()->*flag = true;
        Refresh(s);
        Main.get()->*flag = false;
    }
    EXPECT_TRUE(Main->memDrawObjects().empty());
    EXPECT_EQ(told, 0);
    EXPECT_TRUE(Main->FDiagramChanged);
    Refresh(s);
    EXPECT_FALSE(Main->memDrawObjects().empty());
    EXPECT_GE(told, 1);
    EXPECT_EQ(repainted, 1);
    EXPECT_FALSE(Main->FDiagramChanged);
    EXPECT_EQ(Screen.Cursor(), TCursor::crDefault);
    // The paint box keeps the scroll area's client size less 2 for a small diagram.
    Main->ScrollBox1ClientSize = [] { return std::pair{800, 600}; };
    Refresh(s);
    EXPECT_EQ(Main->FPaintBoxWidth, 798);
    EXPECT_EQ(Main->FPaintBoxHeight, 598);
}

}  // namespace
}  // namespace selector::testing
