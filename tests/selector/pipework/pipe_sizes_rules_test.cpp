// The size, kit, HR box and header rules asked directly: every boundary of the tables, in both
// ranges of IDs.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "selector/pipework/pipe_rules.h"

namespace selector::testing {
namespace {

// One question to a selector with its answer in both ranges of IDs. An answer of 0 means that no
// size applies, and it is 0 in both ranges.
struct TSizeCase {
    const char* Case;
    // Selectors differ in their parameters, so each row wraps its own call in a lambda and leaves
    // only the country open. That lets one loop ask every row twice.
    std::function<int(bool germany)> Select;
    int ID;
    int German;
};

// The dispatchers as the pass asks them for a pipe that does not end at a unit.
int LiquidAt(const char* series, float capacity, bool germany) {
    // With isMain false and no model, the size can depend only on the series and the capacity. The
    // first pipe's length is 0 because it plays a part only in main pipe rows.
    return SelectLiquidPipeSize(series, false, "", false, capacity, germany, 0);
}
int GasAt(const char* series, float capacity, bool germany) {
    // For RV3 and RV1B this answers with the suction size, which is why their rows below are
    // labelled suction: SelectGasSizeRV3 itself gives 0 for a pipe that does not end at a unit.
    return SelectGasPipeSize(series, false, "", false, capacity, germany);
}
int MainLiquidOf(const char* series, const char* model, bool germany, float firstPipe = 0) {
    // The capacity is held at 0, so rows of one series differ only in the model and, for RT1B, in
    // the length of the first pipe: O-5RE3 gives 2 and DT-26RE3 gives 5.
    return SelectLiquidPipeSize(series, true, model, false, 0, germany, firstPipe);
}

// Pipes between joints and pipes to units treat a limit differently. Between joints the limit
// belongs to the larger size, so RE3 liquid is 2 at 289.5 and 3 at 290. At a unit it belongs to
// the smaller one, so RV3 gas is 3 at 50 and 4 at 50.5. Changing a < to a <= in either group
// breaks a row here.
TEST(PipeSizeRulesTest, SelectorsAtTheirBoundaries) {
    // The German ID cannot be derived from the other one: RE3 gas stays 4 from 62.9 to 63 while
    // the German ID goes from 54 to 55, and a first pipe over 40 m raises only the German liquid
    // size of DT-20RT1EDL, from 56 to 57. The 1B unit functions know exact capacity classes, so
    // 31.5 has a size and 32 has none. UnitGasSize1B gives 0 for 160 where SelectGasPipeSize gives
    // 8 for an RV1B unit, so the dispatcher does more than pass the capacity on.
    const TSizeCase cases[] = {
        {"RV3 liquid 62.9", [](bool g) { return LiquidAt("RV3", 62.9f, g); }, 1, 51},
        {"RV3 liquid 63", [](bool g) { return LiquidAt("RV3", 63, g); }, 2, 53},
        {"RE3 liquid 10", [](bool g) { return LiquidAt("RE3", 10, g); }, 2, 53},
        {"RE3 liquid 62.9", [](bool g) { return LiquidAt("RE3", 62.9f, g); }, 2, 53},
        {"RE3 liquid 289.5", [](bool g) { return LiquidAt("RE3", 289.5f, g); }, 2, 53},
        {"RE3 liquid 290", [](bool g) { return LiquidAt("RE3", 290, g); }, 3, 54},
        {"RE3 liquid 420", [](bool g) { return LiquidAt("RE3", 420, g); }, 4, 55},
        {"RE3 liquid 640", [](bool g) { return LiquidAt("RE3", 640, g); }, 5, 56},
        {"RE3 gas 50", [](bool g) { return GasAt("RE3", 50, g); }, 4, 54},
        {"RE3 gas 62.9", [](bool g) { return GasAt("RE3", 62.9f, g); }, 4, 54},
        {"RE3 gas 63", [](bool g) { return GasAt("RE3", 63, g); }, 4, 55},
        {"RE3 gas 100", [](bool g) { return GasAt("RE3", 100, g); }, 4, 55},
        {"RE3 gas 199.5", [](bool g) { return GasAt("RE3", 199.5f, g); }, 4, 55},
        {"RE3 gas 200", [](bool g) { return GasAt("RE3", 200, g); }, 6, 57},
        {"RE3 gas 920", [](bool g) { return GasAt("RE3", 920, g); }, 10, 60},
        {"RV3 unit gas 50", [](bool g) { return SelectGasPipeSize("RV3", false, "", true, 50, g); }, 3, 54},
        {"RV3 unit gas 50.5", [](bool g) { return SelectGasPipeSize("RV3", false, "", true, 50.5f, g); }, 4, 55},
        {"RV3 unit gas 125", [](bool g) { return SelectGasPipeSize("RV3", false, "", true, 125, g); }, 4, 55},
        {"RV3 unit gas 250", [](bool g) { return SelectGasPipeSize("RV3", false, "", true, 250, g); }, 6, 57},
        {"RV3 gas of no unit", [](bool g) { return SelectGasSizeRV3(false, 100, g); }, 0, 0},
        {"RV3 suction 62.5", [](bool g) { return GasAt("RV3", 62.5f, g); }, 3, 54},
        {"RV3 suction 63", [](bool g) { return GasAt("RV3", 63, g); }, 4, 55},
        {"RV3 suction of a unit", [](bool g) { return SelectSuctionSizeRV3(false, "", true, 63, g); }, 0, 0},
        {"RV3 discharge 419.5", [](bool g) { return SelectDischargeSizeRV3("", false, 419.5f, g); }, 5, 56},
        {"RV3 discharge 420", [](bool g) { return SelectDischargeSizeRV3("", false, 420, g); }, 8, 58},
        {"RV1B liquid 39.5", [](bool g) { return LiquidAt("RV1B", 39.5f, g); }, 1, 51},
        {"RV1B liquid 40", [](bool g) { return LiquidAt("RV1B", 40, g); }, 1, 52},
        {"RV1B liquid 50", [](bool g) { return LiquidAt("RV1B", 50, g); }, 2, 53},
        {"RV1B liquid 160", [](bool g) { return LiquidAt("RV1B", 160, g); }, 3, 54},
        {"RV1B main liquid by capacity", [](bool g) { return SelectLiquidPipeSize("RV1B", true, "QO-8RV1EDL", false, 45, g, 0); }, 1, 52},
        {"RV1B suction 99.5", [](bool g) { return GasAt("RV1B", 99.5f, g); }, 4, 55},
        {"RV1B unit gas 160", [](bool g) { return SelectGasPipeSize("RV1B", false, "", true, 160, g); }, 8, 58},
        {"RV1B discharge 160", [](bool g) { return SelectDischargeSizeRV1B("", false, 160, g); }, 5, 57},
        {"RT1B liquid 479.5", [](bool g) { return LiquidAt("RT1B", 479.5f, g); }, 4, 56},
        {"RT1B liquid 480", [](bool g) { return LiquidAt("RT1B", 480, g); }, 5, 57},
        {"RT1B gas 329.5", [](bool g) { return GasAt("RT1B", 329.5f, g); }, 7, 58},
        {"RE1B liquid 160", [](bool g) { return LiquidAt("RE1B", 160, g); }, 3, 54},
        {"RE1B gas 99.5", [](bool g) { return GasAt("RE1B", 99.5f, g); }, 4, 55},
        {"main O-5RE3 liquid", [](bool g) { return MainLiquidOf("RE3", "O-5RE3", g); }, 2, 53},
        {"main DT-26RE3 liquid", [](bool g) { return MainLiquidOf("RE3", "DT-26RE3", g); }, 5, 56},
        {"main O-8RV3 in the RE3 list", [](bool g) { return MainLiquidOf("RE3", "O-8RV3", g); }, 0, 0},
        {"main O-5RV3 is no RV3 model", [](bool g) { return MainLiquidOf("RV3", "O-5RV3", g); }, 0, 0},
        {"main O-10RV3 liquid", [](bool g) { return MainLiquidOf("RV3", "O-10RV3", g); }, 2, 53},
        {"main DT-24RV3 liquid", [](bool g) { return MainLiquidOf("RV3", "DT-24RV3", g); }, 4, 55},
        {"main DT-24RE3 gas", [](bool g) { return SelectGasPipeSize("RE3", true, "DT-24RE3", false, 0, g); }, 9, 59},
        {"main DT-36RV3 suction", [](bool g) { return SelectGasPipeSize("RV3", true, "DT-36RV3", false, 0, g); }, 10, 60},
        {"main DT-22RV3 discharge", [](bool g) { return SelectDischargeSizeRV3("DT-22RV3", true, 0, g); }, 8, 58},
        {"main QO-8RE1HDD gas", [](bool g) { return SelectGasPipeSize("RE1B", true, "QO-8RE1HDD", false, 0, g); }, 7, 58},
        {"main QO-12RE1HDD liquid", [](bool g) { return MainLiquidOf("RE1B", "QO-12RE1HDD", g); }, 0, 0},
        {"main QO-10RV1EDL suction", [](bool g) { return SelectGasPipeSize("RV1B", true, "QO-10RV1EDL", false, 0, g); }, 8, 58},
        {"main DT-24RT1EDL liquid", [](bool g) { return MainLiquidOf("RT1B", "DT-24RT1EDL", g); }, 5, 57},
        {"main DT-20RT1EDL, first pipe 40.5 m", [](bool g) { return MainLiquidOf("RT1B", "DT-20RT1EDL", g, 40.5f); }, 5, 57},
        {"main DT-20RT1EDL, first pipe 40 m", [](bool g) { return MainLiquidOf("RT1B", "DT-20RT1EDL", g, 40); }, 5, 56},
        {"main DT-20RT1EDL, no first pipe", [](bool g) { return MainLiquidOf("RT1B", "DT-20RT1EDL", g, 0); }, 5, 56},
        {"main DT-18RT1EDL, first pipe 41 m", [](bool g) { return MainLiquidOf("RT1B", "DT-18RT1EDL", g, 41); }, 5, 57},
        {"unit pipes ignore isMain", [](bool g) { return SelectLiquidPipeSize("RE3", true, "O-5RE3", true, 160, g, 0); }, 2, 53},
        {"1B class 31.5 liquid", [](bool g) { return UnitLiquidSize1B(31.5f, g); }, 1, 51},
        {"1B class 31.5 gas", [](bool g) { return UnitGasSize1B(31.5f, g); }, 3, 54},
        {"1B class 32 liquid", [](bool g) { return UnitLiquidSize1B(32, g); }, 0, 0},
        {"1B class 32 gas", [](bool g) { return UnitGasSize1B(32, g); }, 0, 0},
        {"1B class 40 liquid", [](bool g) { return UnitLiquidSize1B(40, g); }, 1, 52},
        {"1B class 40 gas", [](bool g) { return UnitGasSize1B(40, g); }, 3, 54},
        {"1B class 62.5 liquid", [](bool g) { return UnitLiquidSize1B(62.5f, g); }, 2, 53},
        {"1B class 62.5 gas", [](bool g) { return UnitGasSize1B(62.5f, g); }, 4, 55},
        {"1B class 160 liquid", [](bool g) { return UnitLiquidSize1B(160, g); }, 0, 0},
        {"1B class 160 gas", [](bool g) { return UnitGasSize1B(160, g); }, 0, 0},
        {"1B class 250 gas", [](bool g) { return UnitGasSize1B(250, g); }, 8, 58},
        {"RE3/RV3 unit liquid 50", [](bool g) { return UnitLiquidSizeRE3RV3(50, g); }, 1, 51},
        {"RE3/RV3 unit liquid 62.5", [](bool g) { return UnitLiquidSizeRE3RV3(62.5f, g); }, 2, 53},
        {"RE3/RV3 unit liquid 160", [](bool g) { return UnitLiquidSizeRE3RV3(160, g); }, 2, 53},
        {"RE3 unit gas 62.5", [](bool g) { return UnitGasSizeRE3(62.5f, g); }, 4, 55},
        {"RE3 unit gas 160", [](bool g) { return UnitGasSizeRE3(160, g); }, 0, 0},
        {"RE3 unit gas 250", [](bool g) { return UnitGasSizeRE3(250, g); }, 6, 57},
        {"other series liquid", [](bool g) { return SelectLiquidPipeSize("RX9", false, "", false, 100, g, 0); }, 0, 0},
        {"other series gas", [](bool g) { return SelectGasPipeSize("RX9", false, "", true, 100, g); }, 0, 0},
    };
    // Both countries are asked from the same row, so a limit moved in one table but not in the
    // other shows up by name.
    for (const TSizeCase& c : cases) {
        EXPECT_EQ(c.Select(false), c.ID) << c.Case;
        EXPECT_EQ(c.Select(true), c.German) << c.Case << ", GERMANY";
    }
}

// The same capacity lands in different columns depending on where the pipe ends and on which side
// of an HR box it lies. Below a box only two pipes go on, so the size moves to the gas column; a
// pipe that feeds a box needs suction and discharge as well as liquid.
TEST(PipeSizeRulesTest, ColumnsOfAPipeByWhereItEnds) {
    using K = TPipeEndKind;
    struct TCase {
        const char* Case;
        TPipeEndKind Kind;
        const char* Series;
        // True for a pipe on the indoor side of an HR box. It moves an RV size from suction to
        // gas: the RV1B joint has 5 in the gas column here, which is its suction size at 100.
        bool BelowHR;
        // Set for a joint that still has an HR box further down, which adds the discharge pipe. A
        // pipe that ends at the box itself gets discharge from its kind alone, so its rows leave
        // this false.
        bool HRBelow;
        // The sizes stand in the order liquid, gas, suction, discharge, followed by flags for the
        // last three. In these rows a flag is true exactly where its size is not 0.
        TPipeColumns Columns;
    };
    // Capacity 100: RV3 suction 4, discharge 3, liquid 2; unit (class 100) gas 4, liquid 2.
    const TCase cases[] = {
        {"RV3 unit pipe, not below an HR box", K::Unit, "RV3", false, false, {2, 0, 4, 0, false, true, false}},
        {"RV3 unit pipe below an HR box", K::Unit, "RV3", true, false, {2, 4, 0, 0, true, false, false}},
        {"RV3 joint with an HR box below", K::Joint, "RV3", false, true, {2, 0, 4, 3, false, true, true}},
        {"RV3 joint, two-pipe", K::Joint, "RV3", false, false, {2, 0, 4, 0, false, true, false}},
        {"RV3 joint below an HR box", K::Joint, "RV3", true, false, {2, 4, 0, 0, true, false, false}},
        {"RV3 pipe into an HR box", K::HRBox, "RV3", false, false, {2, 0, 4, 3, false, true, true}},
        // RV1B at 100: suction 5, discharge 4, liquid 2; unit gas 5.
        {"RV1B unit pipe", K::Unit, "RV1B", false, false, {2, 0, 5, 0, false, true, false}},
        {"RV1B pipe into an HR box", K::HRBox, "RV1B", false, false, {2, 0, 5, 4, false, true, true}},
        {"RV1B joint below an HR box", K::Joint, "RV1B", true, false, {2, 5, 0, 0, true, false, false}},
        // RE3: Liquid and Gas only.
        {"RE3 joint", K::Joint, "RE3", false, false, {2, 4, 0, 0, true, false, false}},
        {"RE3 unit pipe", K::Unit, "RE3", false, false, {2, 4, 0, 0, true, false, false}},
    };
    // Model, capacity, country and first pipe are the same for all rows, so a difference can come
    // only from the series and the place of the pipe.
    for (const TCase& c : cases)
        EXPECT_EQ(PipeColumns(c.Kind, c.Series, "", false, c.BelowHR, c.HRBelow, 100, false, 0), c.Columns) << c.Case;
}

// The first branch and the later ones are chosen by different inputs. RE3 and RV3 take the first
// kit from CUSize and later kits from the capacity; the first row passes a capacity of 999 to show
// that it is ignored there.
TEST(PipeSizeRulesTest, BranchKitsAtTheirBoundaries) {
    struct TCase {
        bool First;
        const char* Series;
        const char* Model;
        // The limits of this size belong to the smaller kit: 125 still gives D20 and 125.5 gives
        // D29. Capacity limits work the other way round, with 199.5 giving D20 and 200 giving D29.
        float CUSize;
        // For later RV3 branches two sides select the FL32 kit at each tested capacity. One side
        // does so at 700, where the kit is D75, but stays with FL12 at 639.5. In RV1B only two
        // sides lead to the 31D kits.
        int HRSides;
        float Capacity;
        // Empty when no kit applies, as for an unknown series or for a RE1B model outside the
        // list, whatever the capacity.
        const char* Kit;
    };
    const TCase cases[] = {
        {true, "RE3", "O-5RE3", 125, 0, 999, "QI-D20FL12Z"},
        {true, "RE3", "O-5RE3", 125.5f, 0, 0, "QI-D29FL12Z"},
        {true, "RE3", "O-5RE3", 550, 0, 0, "QI-D64FL12Z"},
        {true, "RE3", "O-5RE3", 550.5f, 0, 0, "QI-D75FL12Z"},
        {false, "RE3", "", 0, 0, 199.5f, "QI-D20FL12Z"},
        {false, "RE3", "", 0, 0, 200, "QI-D29FL12Z"},
        {false, "RE3", "", 0, 0, 640, "QI-D75FL12Z"},
        {true, "RV3", "", 250, 0, 0, "QI-D29FL32Z"},
        {true, "RV3", "", 250.5f, 0, 0, "QI-D64FL32Z"},
        {false, "RV3", "", 0, 1, 700, "QI-D75FL32Z"},
        {false, "RV3", "", 0, 2, 700, "QI-D75FL32Z"},
        {false, "RV3", "", 0, 2, 199.5f, "QI-D20FL32Z"},
        {false, "RV3", "", 0, 0, 199.5f, "QI-D20FL12Z"},
        {false, "RV3", "", 0, 1, 639.5f, "QI-D64FL12Z"},
        {true, "RT1B", "", 0, 0, 499.5f, "QI-D40FL11D"},
        {true, "RT1B", "", 0, 0, 500, "QI-D75FL11D"},
        {false, "RT1B", "", 0, 0, 330, "QI-D40FL11D"},
        {false, "RT1B", "", 0, 0, 99.5f, "QI-D11FL11D"},
        {true, "RV1B", "", 0, 2, 0, "QI-D20FL31D"},
        {true, "RV1B", "", 0, 1, 0, "QI-D37FL11D"},
        {false, "RV1B", "", 0, 2, 160, "QI-D20FL31D"},
        {false, "RV1B", "", 0, 1, 159.5f, "QI-D18FL11D"},
        {true, "RE1B", "QO-5RE1HDD", 0, 0, 0, "QI-D18FL11D"},
        {true, "RE1B", "QO-10RE1HDD", 0, 0, 0, "QI-D37FL11D"},
        {false, "RE1B", "QO-5RE1HDD", 0, 0, 99.5f, "QI-D11FL11D"},
        {false, "RE1B", "QO-5RE1HDD", 0, 0, 100, "QI-D18FL11D"},
        {false, "RE1B", "QO-8RE1HDD", 0, 0, 160, "QI-D37FL11D"},
        {false, "RE1B", "QO-12RE1HDD", 0, 0, 50, ""},
        {true, "RE1B", "QO-12RE1HDD", 0, 0, 50, ""},
        {false, "RX9", "", 0, 0, 50, ""},
    };
    // Every row runs twice with the two flags before the capacity set to opposite values. The
    // expected kit is the same both times, so neither flag may influence these choices.
    for (const TCase& c : cases)
        for (bool pureTwoPipe : {false, true})
            EXPECT_EQ(SelectBranchKit(c.First, c.Series, c.Model, c.CUSize, c.HRSides, pureTwoPipe, !pureTwoPipe, c.Capacity),
                      c.Kit)
                << c.Series << (c.First ? " first " : " other ") << c.Model << " " << c.CUSize << " " << c.HRSides << " "
                << c.Capacity;
}

// HR models follow the capacity, while the header variant follows the pipe size and whether an HR
// box lies below. The limits of the two HR series differ: exactly 100 already needs the 160 box in
// RV1B but still fits the 100 box in RV3.
TEST(PipeSizeRulesTest, HRModelsAndHeaderVariants) {
    // The last argument is the model held so far. Passing "x" makes it plain when a result was
    // chosen and not just handed back.
    EXPECT_EQ(SelectHRModel("RV1B", 99.5f, "x"), "QI-100NB1ND");
    EXPECT_EQ(SelectHRModel("RV1B", 100, "x"), "QI-160NB1ND");
    EXPECT_EQ(SelectHRModel("RV3", 100, "x"), "QI-100NB1NH");
    EXPECT_EQ(SelectHRModel("RV3", 100.5f, "x"), "QI-160NB1NH");
    EXPECT_EQ(SelectHRModel("RV3", 160.5f, "x"), "QI-250NB1NH");
    EXPECT_EQ(SelectHRModel("RV3", 250, "x"), "QI-250NB1NH");
    // Above 250 no RV3 box fits, and the model passed in comes back as it was instead of an empty
    // text.
    EXPECT_EQ(SelectHRModel("RV3", 250.5f, "QI-160NB1NH"), "QI-160NB1NH") << "unchanged";

    struct TCase {
        const char* Series;
        const char* Kit;
        // Pipe size ID, which matters for RV1B only: with D11 as the starting kit, 4 keeps D11, 6
        // gives D18 and 8 gives D37.
        int Size;
        bool HRBelow;
        THeaderKit Variant;
    };
    // The RV3 variant is worked out in both directions: 12Z becomes 32Z with an HR box below, and
    // 32Z goes back to 12Z without one, so a kit chosen earlier does not stick when the system
    // changes. D75 is the exception and becomes 32Z even without a box. In RV1B a box turns 11D
    // into 31D for D18 and D37, but D11 keeps its code. RE3 and RT1B kits pass through unchanged
    // with both flags false.
    const TCase cases[] = {
        {"RV3", "QI-D29NL12Z", 8, true, {"QI-D29NL32Z", true, false}},
        {"RV3", "QI-D29NL32Z", 8, false, {"QI-D29NL12Z", true, false}},
        {"RV3", "QI-D64NL12Z", 4, true, {"QI-D64NL32Z", true, false}},
        {"RV3", "QI-D75NL12Z", 8, false, {"QI-D75NL32Z", true, true}},
        {"RV3", "QI-D40NL11D", 8, true, {"QI-D40NL11D", true, false}},
        {"RV1B", "QI-D11NL11D", 6, true, {"QI-D18NL31D", true, false}},
        {"RV1B", "QI-D11NL11D", 6, false, {"QI-D18NL11D", true, false}},
        {"RV1B", "QI-D11NL11D", 8, true, {"QI-D37NL31D", true, false}},
        {"RV1B", "QI-D11NL11D", 8, false, {"QI-D37NL11D", true, false}},
        {"RV1B", "QI-D11NL11D", 4, true, {"QI-D11NL11D", true, false}},
        {"RE3", "QI-D75NL12Z", 8, true, {"QI-D75NL12Z", false, false}},
        {"RT1B", "QI-D40NL11D", 8, true, {"QI-D40NL11D", false, false}},
    };
    // Kit and flags are compared together, so a right kit with a wrong flag fails as well.
    for (const TCase& c : cases)
        EXPECT_EQ(HeaderKitVariant(c.Series, c.Kit, c.Size, c.HRBelow), c.Variant) << c.Series << " " << c.Kit << " " << c.Size;
}

// The result is optional so that a model without such a pipe can be told apart from one whose
// sizes are 0.
TEST(PipeSizeRulesTest, MainSubPipeOfRT1BOnly) {
    EXPECT_EQ(MainSubPipeSizes("DT-16RT1EDL", false), (TMainSubSizes{8, 3}));
    EXPECT_EQ(MainSubPipeSizes("DT-30RT1EDL", true), (TMainSubSizes{58, 54}));
    // A large DT model alone is not enough; outside RT1EDL there is no value, and the same holds
    // for an empty model in the German range.
    EXPECT_EQ(MainSubPipeSizes("DT-34RV3", false), std::nullopt);
    EXPECT_EQ(MainSubPipeSizes("", true), std::nullopt);
}

}  // namespace
}  // namespace selector::testing
