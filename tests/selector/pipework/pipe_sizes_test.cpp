// The sizing pass on the fixture: S3's sizes, kits, HR models and header kits in the UK and in
// GERMANY, the columns of an RV1B structure, list prices and what has none, the main-sub pipe, the
// flags, damaged rows, and random structures against a model of the structure itself.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <cstdio>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/components/table.h"
#include "selector/pipework/pipe_rules.h"
#include "selector/pipework/support/pipework_fixture.h"
#include "selector/shell/globals.h"
#include "selector/support/program_steps.h"

namespace selector::testing {
namespace {

class PipeSizesTest : public PipeworkTest {
protected:
    void SetUp() override {
        PipeworkTest::SetUp();
        Main->LoadSettings();
        Main->OnPendingStep = [this](const std::string& step) {
            Steps.push_back(step + (Main->FPipeworkCalculating ? " P" : "") + (Main->FRecalculating ? " R" : ""));
        };
        // The charge query's reopening, by the first statement of its text's builder.
        Main->OnSQL = [this](const std::string& sql) {
            SQL.push_back(sql);
            if (StepOfStatement(sql) == "ReopenRefrigerantQuery")
                Steps.push_back(std::string("ReopenRefrigerantQuery") + (Main->FPipeworkCalculating ? " P" : "") +
                                (Main->FRecalculating ? " R" : ""));
        };
    }

    // The pipe rows of the current system written again and sized in `country`.
    void Recalculate(const std::string& country = "UK") {
        Main->FCountry = country;
        Main->GeneratePipeRows();
        Main->RecalculateSystemPipework();
    }

    // A money column as text: "null" or two decimals.
    static std::string Money(const std::string& value) {
        if (value.empty()) return "null";
        char text[32];
        std::snprintf(text, sizeof text, "%.2f", std::stod(value));
        return text;
    }

    // The kits of a system, one line a row: joints ("kit", label, kit, price), HR boxes ("HR",
    // label, model, price) and headers ("header", label, kit, price), each in ID order.
    std::string KitDump(int system) {
        const std::string sys = std::to_string(system);
        std::string dump;
        for (const TRecord& row : TableRecords("branchPipe"))
            if (row.at("System") == sys)
                dump += "kit " + row.at("Label") + " " + row.at("branchKit") + " " + Money(row.at("price")) + "\n";
        for (const TRecord& row : TableRecords("HR"))
            if (row.at("system") == sys)
                dump += "HR " + row.at("Label") + " " + row.at("model") + " " + Money(row.at("price")) + "\n";
        for (const TRecord& row : TableRecords("header"))
            if (row.at("System") == sys)
                dump += "header " + row.at("Label") + " " + row.at("kit") + " " + Money(row.at("price")) + "\n";
        return dump;
    }

    // The lines of PipeDump that describe pipes.
    std::vector<std::string> PipeLines(int system) {
        std::vector<std::string> lines;
        const std::string dump = PipeDump(system);
        size_t start = 0;
        for (size_t end; (end = dump.find('\n', start)) != std::string::npos; start = end + 1)
            if (dump.compare(start, 5, "pipe ") == 0) lines.push_back(dump.substr(start, end - start));
        return lines;
    }

    // Adds a unit of `model` as the last item of the HR box.
    void AddUnitToHR(int system, int hrID, const std::string& model, int ord) {
        const int unit = AddRow("unit", {{"unit", model}, {"system", int64_t{system}}});
        AddRow("branchItems", {{"ItemType", int64_t{1}}, {"ItemID", int64_t{unit}}, {"Ord", int64_t{ord}}, {"HR", int64_t{hrID}}});
    }

    // The ID of the row of `table` of the system whose `column` holds `value`.
    int RowID(const std::string& table, const std::string& systemColumn, int system, const std::string& column,
              const std::string& value) {
        for (const TRecord& row : TableRecords(table))
            if (row.at(systemColumn) == std::to_string(system) && row.at(column) == value) return std::stoi(row.at("ID"));
        ADD_FAILURE() << table << " " << column << "=" << value;
        return 0;
    }

    std::vector<std::string> Steps;
};

// ---- S3 and an RV1B structure ----------------------------------------------------------------

TEST_F(PipeSizesTest, GoldenS3InTheUKAndGermany) {
    SelectSystem(fx::S3);
    for (const auto& [country, golden] : {std::pair{"UK", "s3_sizes_uk.txt"}, std::pair{"GERMANY", "s3_sizes_germany.txt"}}) {
        Recalculate(country);
        EXPECT_EQ(PipeDump(fx::S3) + KitDump(fx::S3), ReadGolden(golden)) << country;
        // A second pass changes nothing.
        Main->RecalculateSystemPipework();
        EXPECT_EQ(PipeDump(fx::S3) + KitDump(fx::S3), ReadGolden(golden)) << country << ", again";
    }
    // The other systems were not touched.
    EXPECT_EQ(PipeDump(fx::S1).find("pipe"), std::string::npos);
}

TEST_F(PipeSizesTest, RV1BColumnsKitsAndHeaderVariant) {
    BuildSystem("RV1B", "QO-8RV1EDL",
                {U("a", "QH-50WR"), H("h", {U("b", "QH-40WR"), U("c", "QH-25KR")}),
                 P("p", {U("d", "QH-63WR").At(1), U("e", "QH-100QR").At(2)}, "QI-D11NL11D", 6)});
    Recalculate();
    const int system = Main->CurrentSystemID();
    // Suction and Discharge where an HR box lies below; Suction alone outside the HR box; Gas
    // inside it.
    EXPECT_EQ(PipeLines(system), (std::vector<std::string>{
                                     "pipe 1 joint 2 5 3//7/5",
                                     "pipe 3 unit 4 5 2//4/",
                                     "pipe 5 joint 6 5 3//7/5",
                                     "pipe 7 HR 9 5 2//4/3",
                                     "pipe 8 joint 10 5 2/4//",
                                     "pipe 11 unit 12 5 1/3//",
                                     "pipe 13 unit 14 5 1/3//",
                                     "pipe 15 header 16 5 3//7/",
                                     "pipe 17 unit 18 5 2//4/",
                                     "pipe 19 unit 20 5 2//5/",
                                 }));
    EXPECT_EQ(KitDump(system), "kit 2 QI-D37FL11D 105.00\n"
                               "kit 6 QI-D37FL11D 105.00\n"
                               "kit 10 QI-D18FL11D 70.00\n"
                               "HR 9 QI-100NB1ND 700.00\n"
                               "header 16 QI-D18NL11D 210.00\n");

    // Eight ports and an HR box on one of them: the three-pipe variant.
    const int header = RowID("header", "System", system, "Name", "p");
    SetRow("header", header, {{"headerSize", int64_t{8}}});
    Placements.clear();
    AddItems(system, 'P', header, {H("h2", {U("f", "QH-20KR")}).At(3)});
    Recalculate();
    EXPECT_EQ(RowValue("header", header, "kit"), "QI-D37NL31D");
}

TEST_F(PipeSizesTest, RV3HeaderVariantsAndTheLargeHeaderMakesThePipesAboveThreePipe) {
    const int system = BuildSystem("RV3", "O-10RV3", {U("a", "QH-50WR"), P("p", {U("b", "QH-40WR").At(1)}, "QI-D75NL12Z")});
    Recalculate();
    const int header = RowID("header", "System", system, "Name", "p");
    EXPECT_EQ(RowValue("header", header, "kit"), "QI-D75NL32Z");
    // No HR box anywhere, yet the pipes above the header carry Suction and Discharge, and the main
    // pipe's joint counts one side towards an HR box.
    EXPECT_EQ(PipeLines(system)[0], "pipe 1 joint 2 5 2//6/5");
    EXPECT_EQ(PipeLines(system)[2], "pipe 5 header 6 5 1//3/2");
    EXPECT_EQ(PipeLines(system)[3], "pipe 7 unit 8 5 1//3/");

    SetRow("header", header, {{"kit", std::string("QI-D29NL32Z")}});
    Recalculate();
    EXPECT_EQ(RowValue("header", header, "kit"), "QI-D29NL12Z") << "no HR box below";
    EXPECT_EQ(PipeLines(system)[2], "pipe 5 header 6 5 1//3/");
    Placements.clear();
    AddItems(system, 'P', header, {H("h", {U("c", "QH-20KR")}).At(2)});
    Recalculate();
    EXPECT_EQ(RowValue("header", header, "kit"), "QI-D29NL32Z") << "an HR box below";
}

TEST_F(PipeSizesTest, AHeaderPortIsThreePipeOnlyForWhatLiesBelowIt) {
    // Port 1 leads to an HR box, port 2 to two units through a joint: that joint's pipe stays
    // two-pipe, while the header's own pipe is three-pipe.
    const int system = BuildSystem(
        "RV3", "O-10RV3",
        {P("p", {H("h", {U("a", "QH-20KR")}).At(1), U("b", "QH-25KR").At(2), U("c", "QH-32KR").At(2)}, "QI-D29NL12Z")});
    Recalculate();
    EXPECT_EQ(PipeLines(system), (std::vector<std::string>{
                                     "pipe 1 header 2 5 2//6/5",
                                     "pipe 3 HR 5 5 1//3/2",
                                     "pipe 4 unit 6 5 1/3//",
                                     "pipe 7 joint 8 5 1//3/",
                                     "pipe 9 unit 10 5 1//3/",
                                     "pipe 11 unit 12 5 1//3/",
                                 }));
    EXPECT_EQ(KitDump(system), "kit 8 QI-D20FL12Z 100.00\nHR 5 QI-100NB1NH 720.00\nheader 2 QI-D29NL32Z 340.00\n");
}

TEST_F(PipeSizesTest, AnRE3HeaderKeepsItsKitAndGetsItsListPrice) {
    SelectSystem(fx::S2);
    Recalculate();
    EXPECT_EQ(RowValue("header", fx::S2Header, "kit"), "QI-D29NL12Z");
    EXPECT_EQ(Money(RowValue("header", fx::S2Header, "price")), "260.00");
    // The first joint by the outdoor capacity (400), the other below 200 at its list price.
    EXPECT_EQ(KitDump(fx::S2), "kit 2 QI-D64FL12Z 135.00\nkit 6 QI-D20FL12Z 100.00\nheader 9 QI-D29NL12Z 260.00\n");
}

// ---- Prices ----------------------------------------------------------------------------------

TEST_F(PipeSizesTest, NoPriceRowGivesNullNeverAStalePrice) {
    // An RE3 joint between 200 and 290: QI-D29FL12Z, which GERMANY does not sell.
    int system = BuildSystem("RE3", "O-16RE3", {U("a", "QH-50WR"), U("b", "QH-125QR"), U("c", "QH-100QR")});
    Recalculate("GERMANY");
    EXPECT_EQ(KitDump(system), "kit 2 QI-D64FL12Z 162.00\nkit 6 QI-D29FL12Z null\n");
    Recalculate("UK");
    EXPECT_EQ(KitDump(system), "kit 2 QI-D64FL12Z 135.00\nkit 6 QI-D29FL12Z 90.00\n");

    // An HR box of 150 in GERMANY (whose row of QI-160NB1NH comes first), grown to 212.5: the new
    // model has no German price, and the old one's is not kept.
    system = BuildSystem("RV3", "O-10RV3", {H("h", {U("a", "QH-125QR"), U("b", "QH-25KR")})});
    const int hr = RowID("HR", "system", system, "name", "h");
    Recalculate("GERMANY");
    EXPECT_EQ(RowValue("HR", hr, "model"), "QI-160NB1NH");
    EXPECT_EQ(Money(RowValue("HR", hr, "price")), "1030.00");
    Recalculate("UK");
    EXPECT_EQ(Money(RowValue("HR", hr, "price")), "880.00") << "the UK row, though the German one is first";
    AddUnitToHR(system, hr, "QH-63WR", 3);
    Recalculate("GERMANY");
    EXPECT_EQ(RowValue("HR", hr, "model"), "QI-250NB1NH");
    EXPECT_EQ(RowValue("HR", hr, "price"), "");

    // A joint without a kit (an RE1B outdoor model of no rule) has no price.
    system = BuildSystem("RE1B", "QO-12RE1HDD", {U("a", "QH-50WR"), U("b", "QH-25KR")});
    Recalculate();
    EXPECT_EQ(KitDump(system), "kit 2  null\n");
}

TEST_F(PipeSizesTest, PricesAreListPricesRoundedToCents) {
    // 100.005 in the table: stored as 100.01, with no discount (the summary gives those).
    SetRow("kitPrices", "Model;Country", {db::Variant(std::string("QI-D20FL12Z")), db::Variant(std::string("UK"))},
           {{"Price", 100.005}});
    SelectSystem(fx::S2);
    Recalculate();
    EXPECT_EQ(Money(RowValue("branchPipe", RowID("branchPipe", "System", fx::S2, "Label", "6"), "price")), "100.01");
}

// ---- Units the country does not sell, the main-sub pipe, the first pipe ----------------------

TEST_F(PipeSizesTest, AUnitTheCountryDoesNotSellHasNoSizesAndAddsNoCapacity) {
    const int system = BuildSystem("RE3", "O-10RE3",
                                   {U("x", "QH-20KR"), B("br", {U("b", "QH-100QR"), U("c", "QH-80GR"), U("a", "QH-25JR")})});
    Recalculate("GERMANY");
    const std::vector<std::string> lines = PipeLines(system);
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[2], "pipe 5 joint 6 5 53/55//") << "180 below: the 25 of QH-25JR would make it 57";
    EXPECT_EQ(lines[6], "pipe 13 unit 14 5 ///");
    EXPECT_EQ(RowValue("branchPipe", RowID("branchPipe", "System", system, "Label", "6"), "branchKit"), "QI-D20FL12Z");
    Recalculate("UK");
    EXPECT_EQ(PipeLines(system)[2], "pipe 5 joint 6 5 2/6//");
    EXPECT_EQ(PipeLines(system)[6], "pipe 13 unit 14 5 1/3//");
}

TEST_F(PipeSizesTest, MainSubPipeOfRT1BAndTheSystemRowPostedOnlyForAChange) {
    int posts = 0;
    const int system = BuildSystem("RT1B", "DT-16RT1EDL", {U("a", "QH-50WR")});
    Main->dbiSystem->AfterPost = [&](db::TDataSet*) { ++posts; };
    Recalculate("UK");
    EXPECT_EQ(RowValue("system", system, "mainSubGas") + "/" + RowValue("system", system, "mainSubLiquid"), "8/3");
    EXPECT_EQ(posts, 1);
    posts = 0;
    Main->RecalculateSystemPipework();
    EXPECT_EQ(posts, 0) << "nothing changed";
    Recalculate("GERMANY");
    EXPECT_EQ(RowValue("system", system, "mainSubGas") + "/" + RowValue("system", system, "mainSubLiquid"), "58/54");

    // Any other model clears both.
    SelectSystem(fx::S2);
    Main->dbiSystem->Edit();
    Main->dbiSystem->FieldByName("mainSubGas")->SetAsInteger(8);
    Main->dbiSystem->FieldByName("mainSubLiquid")->SetAsInteger(3);
    Main->dbiSystem->Post();
    posts = 0;
    Recalculate("UK");
    EXPECT_EQ(RowValue("system", fx::S2, "mainSubGas") + "/" + RowValue("system", fx::S2, "mainSubLiquid"), "/");
    EXPECT_EQ(posts, 1);
    posts = 0;
    Main->RecalculateSystemPipework();
    EXPECT_EQ(posts, 0);
}

TEST_F(PipeSizesTest, FirstPipeLengthDecidesTheGermanMainPipeOfDT20) {
    const int system = BuildSystem("RT1B", "DT-20RT1EDL", {U("a", "QH-50WR"), U("b", "QH-25KR")});
    EXPECT_EQ(Main->GetFirstPipeLength(), 0.0f) << "no pipe row";
    Main->SetFirstPipeLiquidSize(9);  // nothing to write
    Recalculate("GERMANY");
    EXPECT_EQ(Main->GetFirstPipeLength(), 5.0f);
    EXPECT_EQ(PipeLines(system)[0], "pipe 1 joint 2 5 56/59//");
    const int first = RowID("pipe", "system", system, "label", "1");
    for (const auto& [length, liquid] : {std::pair{40.5, "57"}, std::pair{40.0, "56"}}) {
        SetRow("pipe", first, {{"length", length}});
        Main->RecalculateSystemPipework();
        EXPECT_EQ(RowValue("pipe", first, "liquid"), liquid) << length;
    }
    SetRow("pipe", first, {{"length", db::Variant()}});
    EXPECT_EQ(Main->GetFirstPipeLength(), 0.0f) << "no length";
    Main->SetFirstPipeLiquidSize(9);
    EXPECT_EQ(RowValue("pipe", first, "liquid"), "9");
}

// ---- Flags and damaged rows ------------------------------------------------------------------

TEST_F(PipeSizesTest, NothingWhileLoading) {
    SelectSystem(fx::S3);
    Main->GeneratePipeRows();
    Main->FLoading = true;
    SQL.clear();
    Main->RecalculateSystemPipework();
    EXPECT_TRUE(SQL.empty());
    EXPECT_TRUE(Steps.empty());
    EXPECT_FALSE(Main->FRecalculating || Main->FPipeworkCalculating);
    EXPECT_EQ(PipeLines(fx::S3)[0], "pipe 5 joint 6 5 ///");
}

TEST_F(PipeSizesTest, WithoutPipeRowsTheChargeQueryIsStillReopenedUnderBothFlags) {
    SelectSystem(fx::S3);
    Main->RecalculateSystemPipework();
    // Its first opening, which adds its computed columns, makes its text once.
    EXPECT_EQ(Steps, std::vector<std::string>{"ReopenRefrigerantQuery P R"});
    EXPECT_FALSE(Main->FRecalculating || Main->FPipeworkCalculating);
    EXPECT_EQ(Screen.Cursor(), TCursor::crDefault);
    EXPECT_EQ(PipeDump(fx::S3).find("pipe"), std::string::npos);
}

TEST_F(PipeSizesTest, BothFlagsAreRaisedDuringThePassAndLoweredAfterAnError) {
    SelectSystem(fx::S3);
    Main->GeneratePipeRows();
    std::vector<std::string> seen;
    Main->OnSQL = [&](const std::string& sql) {
        if (StepOfStatement(sql) == "RecalculateSystemPipework") {
            seen.push_back(std::string(Main->FPipeworkCalculating ? "P" : "") + (Main->FRecalculating ? "R" : "") +
                           (Screen.Cursor() == TCursor::crHourGlass ? " busy" : ""));
            throw std::runtime_error("the unit table cannot be read");
        }
    };
    EXPECT_THROW(Main->RecalculateSystemPipework(), std::runtime_error);
    EXPECT_EQ(seen, (std::vector<std::string>{"PR busy"}));
    EXPECT_FALSE(Main->FRecalculating || Main->FPipeworkCalculating);
    EXPECT_EQ(Screen.Cursor(), TCursor::crDefault);
    EXPECT_TRUE(Steps.empty()) << "the charge query is not reopened after an error";

    // An hourglass already shown stays.
    Main->OnSQL = nullptr;
    Screen.SetCursor(TCursor::crHourGlass);
    Main->RecalculateSystemPipework();
    EXPECT_EQ(Screen.Cursor(), TCursor::crHourGlass);
}

TEST_F(PipeSizesTest, LoopedRowsEndAndOversizedHeadersReadEightPorts) {
    const int system = BuildSystem("RE3", "O-16RE3", {U("a", "QH-200DR"), U("b", "QH-100QR"), U("c", "QH-125QR")});
    Recalculate();
    const int joint = RowID("branchPipe", "System", system, "Label", "6");
    EXPECT_EQ(RowValue("branchPipe", joint, "branchKit"), "QI-D29FL12Z");
    // The second joint's pipe towards its unit leads back to the main pipe, already reached.
    SetRow("branchPipe", joint, {{"Child2", int64_t{RowID("pipe", "system", system, "label", "1")}}});
    Main->RecalculateSystemPipework();
    EXPECT_EQ(RowValue("branchPipe", joint, "branchKit"), "QI-D20FL12Z") << "the loop counts nothing";

    SelectSystem(fx::S3);
    Recalculate();
    const std::string s3 = PipeDump(fx::S3) + KitDump(fx::S3);
    SetRow("header", fx::S3Header64, {{"headerSize", int64_t{12}}});
    Main->RecalculateSystemPipework();
    EXPECT_EQ(PipeDump(fx::S3) + KitDump(fx::S3), s3);
}

// ---- Random structures against a model of the structure ----------------------------------------

// The sizes of the fixture's indoor classes; QH-25JR is sold in the UK only.
const std::map<std::string, float> kClasses = {
    {"QH-20KR", 20},   {"QH-25KR", 25},   {"QH-32KR", 31.5f}, {"QH-40WR", 40},   {"QH-50WR", 50},
    {"QH-63WR", 62.5f}, {"QH-71GR", 71},   {"QH-80GR", 80},    {"QH-100QR", 100}, {"QH-125QR", 125},
    {"QH-160DR", 160}, {"QH-200DR", 200}, {"QH-250DR", 250},  {"QH-25JR", 25},
};

// What a pipe is, from the structure alone.
struct TPipeModel {
    TPipeEndKind Kind;
    float Capacity;
    bool IsMain;
    bool BelowHR;
    bool HRBelow;
    // For a pipe ending at a joint: how many of the joint's sides lead to an HR box.
    int HRSides;
};

class TStructureModel {
public:
    TStructureModel(const std::string& series, bool germany, const std::map<std::string, int>& ids)
        : Series(series), Germany(germany), IDs(ids) {}

    std::map<std::string, TPipeModel> Pipes(const std::vector<TItemShape>& root) {
        List(Walked(root, false), false, true);
        return Found;
    }

private:
    // The items a walk of a branch or HR box takes (those below a unit), or of a port (all).
    static std::vector<const TItemShape*> Walked(const std::vector<TItemShape>& items, bool port) {
        std::vector<const TItemShape*> walked;
        for (const TItemShape& item : items)
            if (port || !ShapeIsEmpty(item)) walked.push_back(&item);
        return walked;
    }
    static std::vector<const TItemShape*> PortItems(const TItemShape& header, int port) {
        std::vector<const TItemShape*> walked;
        for (const TItemShape& item : header.Items)
            if (item.Port == port) walked.push_back(&item);
        return walked;
    }

    float Size(const TItemShape& unit) const {
        if (Germany && unit.Model == "QH-25JR") return 0;
        return kClasses.at(unit.Model);
    }
    float Capacity(const TItemShape& item) const {
        if (item.Kind == 'U') return Size(item);
        float sum = 0;
        for (const TItemShape& child : item.Items) sum += Capacity(child);
        return sum;
    }
    // An HR box, or an RV3 header of the large kit, on the walked part below the item.
    bool HRish(const TItemShape& item) const {
        switch (item.Kind) {
            case 'U':
                return false;
            case 'H':
                return true;
            case 'P':
                if (Series == "RV3" && item.Model.find("QI-D75") != std::string::npos) return true;
                for (const TItemShape& child : item.Items)
                    if (child.Port >= 1 && child.Port <= item.Size && HRish(child)) return true;
                return false;
            default:
                for (const TItemShape* child : Walked(item.Items, false))
                    if (HRish(*child)) return true;
                return false;
        }
    }
    std::string Key(const TItemShape& item, char kind) const { return std::string(1, kind) + ":" + std::to_string(IDs.at(item.Name)); }

    // The key of the pipe into the item from a joint, and what it ends at; "" when it ends nowhere.
    std::pair<std::string, TPipeEndKind> Into(const TItemShape& item) const {
        switch (item.Kind) {
            case 'U':
                return {Key(item, '1'), TPipeEndKind::Unit};
            case 'H':
                return {Key(item, '3'), TPipeEndKind::HRBox};
            case 'P':
                return {Key(item, '4'), TPipeEndKind::Joint};
            default: {
                const std::vector<const TItemShape*> walked = Walked(item.Items, false);
                return walked.empty() ? std::pair{std::string(), TPipeEndKind::Joint} : At(walked, 0);
            }
        }
    }
    // The pipe reaching position i of a walked list.
    std::pair<std::string, TPipeEndKind> At(const std::vector<const TItemShape*>& items, size_t i) const {
        if (i + 1 == items.size()) return Into(*items[i]);
        const std::string item = Into(*items[i]).first;
        return {item.empty() ? "" : "joint:" + item, TPipeEndKind::Joint};
    }

    // For a pipe reaching position i that ends at a joint: how many of the joint's sides lead to an
    // HR box; -1 for any other pipe.
    int Sides(const std::vector<const TItemShape*>& items, size_t i) const {
        if (i + 1 < items.size()) {
            bool rest = false;
            for (size_t j = i + 1; j < items.size(); ++j) rest = rest || HRish(*items[j]);
            return (HRish(*items[i]) ? 1 : 0) + (rest ? 1 : 0);
        }
        if (items[i]->Kind != 'B') return -1;
        const std::vector<const TItemShape*> walked = Walked(items[i]->Items, false);
        return walked.empty() ? -1 : Sides(walked, 0);
    }

    void List(const std::vector<const TItemShape*>& items, bool inHR, bool root) {
        for (size_t i = 0; i < items.size(); ++i) {
            auto [key, kind] = At(items, i);
            const bool isMain = root && i == 0;
            if (isMain) key = "main";
            float capacity = 0;
            bool rest = false;
            for (size_t j = i; j < items.size(); ++j) {
                capacity += Capacity(*items[j]);
                if (j > i && HRish(*items[j])) rest = true;
            }
            const bool here = HRish(*items[i]);
            const int sides = Sides(items, i);
            if (!key.empty()) Found.emplace(key, TPipeModel{kind, capacity, isMain, inHR, here || rest, sides});
            const TItemShape& item = *items[i];
            // The pipe from a joint to its item (a branch's is the first of the branch's list).
            if (item.Kind != 'B') {
                const auto [into, intoKind] = Into(item);
                Found.emplace(into, TPipeModel{intoKind, Capacity(item), false, inHR, here, -1});
            }
            if (item.Kind == 'B') List(Walked(item.Items, false), inHR, false);
            if (item.Kind == 'H') List(Walked(item.Items, false), true, false);
            if (item.Kind == 'P')
                for (int port = 1; port <= item.Size; ++port) List(PortItems(item, port), inHR, false);
        }
    }

    std::string Series;
    bool Germany;
    const std::map<std::string, int>& IDs;
    std::map<std::string, TPipeModel> Found;
};

// The value a size column holds: "" for a column the pipe does not get.
std::string SizeColumn(bool has, int value) {
    return has ? std::to_string(value) : "";
}

TEST_F(PipeSizesTest, RandomStructuresMatchTheRulesOnAModelOfTheStructure) {
    struct TOutdoor {
        const char* Series;
        const char* Model;
        float CUSize;
    };
    const TOutdoor outdoor[] = {{"RE3", "O-8RE3", 200},         {"RE3", "DT-34RE3", 850},       {"RV3", "O-10RV3", 250},
                                {"RV3", "DT-40RV3", 1000},      {"RE1B", "QO-5RE1HDD", 125},    {"RE1B", "QO-8RE1HDD", 200},
                                {"RV1B", "QO-8RV1EDL", 200},    {"RV1B", "QO-10RV1EDL", 250},   {"RT1B", "DT-16RT1EDL", 400},
                                {"RT1B", "DT-20RT1EDL", 500}};
    std::vector<std::string> models;
    for (const auto& [model, size] : kClasses) models.push_back(model);
    size_t checkedPipes = 0, checkedJoints = 0, threePipe = 0;
    for (unsigned seed = 1; seed <= 40; ++seed) {
        const TOutdoor& unit = outdoor[seed % std::size(outdoor)];
        const std::string series = unit.Series;
        const bool germany = seed % 4 < 2;
        SCOPED_TRACE("seed " + std::to_string(seed) + " " + unit.Model + (germany ? " GERMANY" : " UK"));
        TRandomOptions options;
        options.MaxUnits = 24;
        options.Models = models;
        options.HRs = series == "RV3" || series == "RV1B";
        if (series == "RV3") options.HeaderKits = {"QI-D29NL12Z", "QI-D64NL12Z", "QI-D75NL12Z"};
        if (series == "RV1B") options.HeaderSizes = {6, 8};
        const std::vector<TItemShape> items = TRandomStructure(seed, options).Make();
        Placements.clear();
        const int system = BuildSystem(series, unit.Model, items);
        Recalculate(germany ? "GERMANY" : "UK");

        // The rows' IDs by the items' names.
        std::map<std::string, int> ids;
        for (const auto& [name, placement] : Placements) ids[name] = std::stoi(RowValue("branchItems", placement, "ItemID"));
        const std::map<std::string, TPipeModel> model = TStructureModel(series, germany, ids).Pipes(items);
        // The structure as text, for a failure: kind, name, port, row ID, model or kit.
        std::string shape;
        const std::function<void(const std::vector<TItemShape>&, int)> show = [&](const std::vector<TItemShape>& list, int depth) {
            for (const TItemShape& item : list) {
                shape += "\n" + std::string(depth * 2, ' ') + item.Kind + " " + item.Name + " port " +
                         std::to_string(item.Port) + " id " + std::to_string(ids[item.Name]) + " " + item.Model;
                show(item.Items, depth + 1);
            }
        };
        show(items, 0);

        const std::string sys = std::to_string(system);
        std::vector<TRecord> pipes, joints;
        for (TRecord& row : TableRecords("pipe"))
            if (row.at("system") == sys) pipes.push_back(std::move(row));
        std::map<std::string, TRecord> jointByID, hrByID;
        for (TRecord& row : TableRecords("branchPipe"))
            if (row.at("System") == sys) jointByID[row.at("ID")] = std::move(row);
        for (TRecord& row : TableRecords("HR"))
            if (row.at("system") == sys) hrByID[row.at("ID")] = std::move(row);
        std::vector<TPipeEnd> ends;
        std::vector<TJointEnd> jointEnds;
        const auto number = [](const std::string& text) { return text.empty() ? 0 : std::stoi(text); };
        for (const TRecord& row : pipes) ends.push_back({number(row.at("ID")), number(row.at("ChildType")), number(row.at("Child"))});
        for (const auto& [id, row] : jointByID) jointEnds.push_back({number(id), number(row.at("Child2"))});
        const std::map<int, std::string> keys = PipeEndKeys(ends, jointEnds);

        for (const TRecord& row : pipes) {
            const auto key = keys.find(std::stoi(row.at("ID")));
            if (key == keys.end()) continue;  // a module pipe, or one that ends nowhere
            SCOPED_TRACE("pipe " + row.at("label") + " " + key->second);
            const auto expected = model.find(key->second);
            ASSERT_NE(expected, model.end()) << shape;
            const TPipeModel& m = expected->second;
            const std::string sizes = row.at("liquid") + "/" + row.at("gas") + "/" + row.at("suction") + "/" + row.at("discharge");
            if (m.Kind == TPipeEndKind::Unit && m.Capacity == 0) {
                EXPECT_EQ(sizes, "///") << "a unit the country does not sell";
                continue;
            }
            const TPipeColumns columns = PipeColumns(m.Kind, series, unit.Model, m.IsMain, m.BelowHR, m.HRBelow, m.Capacity,
                                                     germany, 5);
            EXPECT_EQ(sizes, std::to_string(columns.Liquid) + "/" + SizeColumn(columns.HasGas, columns.Gas) + "/" +
                                 SizeColumn(columns.HasSuction, columns.Suction) + "/" +
                                 SizeColumn(columns.HasDischarge, columns.Discharge))
                << shape;
            threePipe += columns.HasDischarge;
            ++checkedPipes;
            if (row.at("ChildType") == "2") {
                const TRecord& joint = jointByID.at(row.at("Child"));
                EXPECT_EQ(joint.at("branchKit"),
                          SelectBranchKit(m.IsMain, series, unit.Model, unit.CUSize, m.HRSides, false, false, m.Capacity))
                    << shape;
                ++checkedJoints;
            }
            if (row.at("ChildType") == "3") {
                EXPECT_EQ(hrByID.at(row.at("Child")).at("model"), SelectHRModel(series, m.Capacity, "QI-100NB1NH"));
            }
        }
    }
    // The structures had joints and three-pipe sections to check.
    EXPECT_GT(checkedPipes, 200u);
    EXPECT_GT(checkedJoints, 50u);
    EXPECT_GT(threePipe, 10u);
}

}  // namespace
}  // namespace selector::testing
