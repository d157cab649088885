/*
 * Builds in memory the rows of all tables the pipework tests start from. The first tables are the
 * same for every test: models, pipe sizes, kit prices and texts, mostly repeated for each country.
 * The others describe five systems, from a flat one to a cyclic one and a large one made by loops.
 * Rows turns lists of TValue into table data, and PipeworkRows returns the tables together for the
 * fixture to write. The structure tables have no ID column here, so the order of their rows must
 * agree with the ID constants used to link them.
 */
#include "selector/pipework/support/pipework_rows.h"

#include <string>
#include <utility>

namespace selector::testing {

namespace {

// One value of a row: text, whole number, number, Boolean or (nullptr) null.
struct TValue {
    // Leaves Value as a default Variant, which is null.
    TValue(std::nullptr_t) {}
    // This overload is needed: without it a string literal would convert to bool before
    // std::string, and each text would be stored as true.
    TValue(const char* text) : Value(std::string(text)) {}
    TValue(const std::string& text) : Value(text) {}
    // Whole numbers are widened to one type, so a row may use plain int literals and the ID
    // constants alike.
    TValue(int number) : Value(int64_t{number}) {}
    TValue(double number) : Value(number) {}
    TValue(bool flag) : Value(flag) {}
    db::Variant Value;
};

// Cells are matched to columns by position alone and nothing is checked here, so each row must
// give its values in the order of `columns`, with nullptr for a gap.
kodata::TDataRows Rows(std::string table, std::vector<std::string> columns,
                       const std::vector<std::vector<TValue>>& rows) {
    kodata::TDataRows result{std::move(table), std::move(columns), {}};
    for (const auto& row : rows) {
        std::vector<db::Variant> values;
        for (const TValue& value : row) values.push_back(value.Value);
        result.Rows.push_back(std::move(values));
    }
    return result;
}

const char* const kCountries[] = {"UK", "GERMANY"};

// Indoor models: UnitSize is the capacity index; QH-25JR is sold in the UK only.
kodata::TDataRows Catalogue() {
    // Lists the models once and then writes them out for each country. Size is given separately
    // because the number in the name is rounded in places: QH-32KR has 31.5 and QH-63WR has 62.5.
    struct TIndoor {
        const char* Model;
        const char* Category;
        const char* Refrigerant;
        double Size;
    };
    const TIndoor indoor[] = {
        {"QH-20KR", "KR", "410", 20},   {"QH-25KR", "KR", "410", 25},   {"QH-32KR", "KR", "410", 31.5},
        {"QH-40WR", "WR", "410", 40},   {"QH-50WR", "WR", "410", 50},   {"QH-63WR", "WR", "410", 62.5},
        {"QH-71GR", "GR", "410", 71},   {"QH-80GR", "GR", "410", 80},   {"QH-100QR", "QR", "410", 100},
        {"QH-125QR", "QR", "410", 125}, {"QH-160DR", "DR", "410", 160}, {"QH-200DR", "DR", "410", 200},
        {"QH-250DR", "DR", "410", 250}, {"TST-39", "TST", "407", 39},   {"TST-60", "TST", "407", 60},
        {"TST-90", "TST", "407", 90},
    };
    // Outdoor models: the series, the number in the code (UnitSize 25 times it) and the most
    // indoor units (null: no maximum).
    struct TOutdoor {
        // The name is a std::string and not a pointer like its neighbours because many of the
        // names are put together in the loops below; a pointer into such a temporary would dangle.
        std::string Model;
        const char* Series;
        int Number;
        TValue MaxUnits;
    };
    // The first limit that fits decides, so the order of the lines matters. 12 passes the limits
    // 5, 8 and 10 and gives 20; 34 passes 32 and gives its own number, 34; 40 is above 38 and
    // gives 40.
    const auto maxUnits = [](int number) -> TValue {
        if (number <= 5) return 8;
        if (number <= 8) return 13;
        if (number <= 10) return 16;
        if (number <= 20) return 20;
        if (number <= 22) return 22;
        if (number <= 32) return 32;
        if (number <= 38) return number;
        return 40;
    };
    std::vector<TOutdoor> outdoor;
    for (const char* series : {"RE3", "RV3"})
        for (int n = 5; n <= 48; n += n < 16 ? (n == 5 ? 3 : 2) : 2) {
            // The RV3 series starts at 8, so its list is one model shorter than that of RE3.
            if (n == 5 && std::string(series) == "RV3") continue;
            // The prefix changes after 16: the loop makes O-16RE3 but DT-18RE3. The systems below
            // refer to models by these names, for example DT-34RV3, so a change here must be made
            // there too.
            outdoor.push_back({(n <= 16 ? "O-" : "DT-") + std::to_string(n) + series, series, n, maxUnits(n)});
        }
    outdoor.push_back({"QO-5RE1HDD", "RE1B", 5, 8});
    outdoor.push_back({"QO-8RE1HDD", "RE1B", 8, 13});
    outdoor.push_back({"QO-10RE1HDD", "RE1B", 10, 16});
    // A null maximum is kept on purpose, so the data holds both models with a limit and models
    // without one.
    outdoor.push_back({"QO-12RE1HDD", "RE1B", 12, nullptr});
    outdoor.push_back({"QO-8RV1EDL", "RV1B", 8, 13});
    outdoor.push_back({"QO-10RV1EDL", "RV1B", 10, 16});
    // Gives the models 16 to 30 in steps of 2. 22 and 28 have no maximum; the others take it from
    // maxUnits, which gives 20 for 16 and 32 for 24.
    for (int n = 16; n <= 30; n += 2)
        outdoor.push_back({"DT-" + std::to_string(n) + "RT1EDL", "RT1B", n, n == 22 || n == 28 ? TValue(nullptr) : maxUnits(n)});

    std::vector<std::vector<TValue>> rows;
    // An indoor row fills the first model column and an outdoor row the second, with null in the
    // other, which is what tells the two kinds apart. The systemType column holds the refrigerant
    // for an indoor model and the series for an outdoor one.
    for (const char* country : kCountries) {
        for (const TIndoor& model : indoor)
            rows.push_back({model.Model, nullptr, model.Category, nullptr, model.Refrigerant, model.Size, country});
        // The size is written as 25.0 because the overload of TValue decides the stored type; a
        // plain 25 would be stored as a whole number, unlike the sizes of the other rows.
        if (std::string(country) == "UK") rows.push_back({"QH-25JR", nullptr, "JR", nullptr, "410", 25.0, country});
        for (const TOutdoor& model : outdoor)
            rows.push_back({nullptr, model.Model, model.Series, model.MaxUnits, model.Series, 25.0 * model.Number, country});
    }
    return Rows("kesmain", {"KesFCModelNo", "KesCUModelNo", "Category", "maxUnits", "systemType", "UnitSize", "country"},
                rows);
}

// The two arrays run in parallel: entry i is the same pipe in both units. The sizes are text, as
// "1 1/8" could not be a number.
kodata::TDataRows PipeSizes() {
    const char* const si[] = {"6.35", "9.52", "12.7", "15.88", "19.05", "22.22", "28.58", "34.92", "41.28", "53.98"};
    const char* const imperial[] = {"1/4", "3/8", "1/2", "5/8", "3/4", "7/8", "1 1/8", "1 3/8", "1 5/8", "2 1/8"};
    std::vector<std::vector<TValue>> rows;
    // The same ten sizes are written twice, under the IDs 1 to 10 and 51 to 60, so an ID and the
    // ID 50 above it name the same size: 3 and 53 are both 12.7.
    for (int first : {1, 51})
        for (int i = 0; i < 10; ++i) rows.push_back({first + i, si[i], imperial[i]});
    return Rows("pipeSizes", {"ID", "SI", "Imperial"}, rows);
}

// Every branch kit, HR box and header kit in both countries, but QI-D29FL12Z and QI-250NB1NH
// without GERMANY; QI-160NB1NH has its GERMANY row first.
kodata::TDataRows KitPrices() {
    struct TKit {
        const char* Type;
        const char* Model;
        double Price;
    };
    // The prices are those for the UK; the ones for GERMANY are worked out below.
    const TKit kits[] = {
        {"2", "QI-D11FL11D", 60},   {"2", "QI-D18FL11D", 70},   {"2", "QI-D18FL31D", 110},  {"2", "QI-D20FL12Z", 100},
        {"2", "QI-D20FL31D", 120},  {"2", "QI-D20FL32Z", 130},  {"2", "QI-D29FL12Z", 90},   {"2", "QI-D29FL32Z", 140},
        {"2", "QI-D37FL11D", 105},  {"2", "QI-D40FL11D", 115},  {"2", "QI-D64FL12Z", 135},  {"2", "QI-D64FL32Z", 190},
        {"2", "QI-D75FL11D", 150},  {"2", "QI-D75FL12Z", 170},  {"2", "QI-D75FL32Z", 240},  {"3", "QI-100NB1ND", 700},
        {"3", "QI-100NB1NH", 720},  {"3", "QI-160NB1ND", 850},  {"3", "QI-160NB1NH", 880},  {"3", "QI-250NB1NH", 1000},
        {"4", "QI-D11NL11D", 180},  {"4", "QI-D17NL11D", 230},  {"4", "QI-D18NL11D", 210},  {"4", "QI-D18NL31D", 290},
        {"4", "QI-D29NL12Z", 260},  {"4", "QI-D29NL32Z", 340},  {"4", "QI-D37NL11D", 270},  {"4", "QI-D37NL31D", 350},
        {"4", "QI-D40NL11D", 300},  {"4", "QI-D64NL12Z", 310},  {"4", "QI-D64NL32Z", 400},  {"4", "QI-D75NL12Z", 360},
        {"4", "QI-D75NL32Z", 450},
    };
    std::vector<std::vector<TValue>> rows;
    // Placed before the loop so that this GERMANY row comes ahead of the UK row for the same
    // model. A lookup that ignored the country would meet 1030 first and not 880, which makes such
    // a mistake visible.
    rows.push_back({"3", "QI-160NB1NH", 1030.0, "GERMANY"});
    for (const char* country : kCountries)
        for (const TKit& kit : kits) {
            const std::string model = kit.Model;
            const bool german = std::string(country) == "GERMANY";
            // The first two models get no GERMANY row at all. The third already has the one added
            // above, and a second row from here, at 880 * 1.2 = 1056, would make its price
            // ambiguous.
            if (german && (model == "QI-D29FL12Z" || model == "QI-250NB1NH" || model == "QI-160NB1NH")) continue;
            // A price for GERMANY is the UK price times 1.2, so 100 becomes 120. The two countries
            // thus never share a price for the same kit.
            rows.push_back({kit.Type, kit.Model, german ? kit.Price * 1.2 : kit.Price, country});
        }
    return Rows("kitPrices", {"ItemType", "Model", "Price", "Country"}, rows);
}

// The main window's messages and texts the structure commands use, in both countries.
kodata::TDataRows Texts() {
    // Names between percent signs, such as %HEADER MODEL%, are part of the stored text and must
    // keep their spelling.
    const std::pair<int, const char*> messages[] = {
        {11, "Header %HEADER MODEL% is rated for %HEADER CAPACITY% at most."},
        {12, "An HR box is rated for %HRSIZE% at most."},
        {13, "No branch may go here."},
        {19, "No header may go here."},
        {20, "No HR box may go here."},
        {21, "The main branch cannot be moved."},
        {29, "Empty this item before deleting it."},
        {30, "This item cannot be deleted."},
        {31, "Take this unit out of the structure?"},
        {32, "The item was not taken out."},
        {33, "Delete this branch? Its items move up."},
        {34, "Delete this HR box? Its items move up."},
        {35, "Delete this header? Its items move up."},
        {40, "That place is taken."},
        {41, "No HR box may be placed there."},
        {42, "A branch cannot go into itself."},
        {44, "This unit is too small for the HR box."},
    };
    const std::pair<int, const char*> texts[] = {
        {4, "Main"}, {5, "Branch"}, {33, "HR"}, {40, "Refrigerant"}, {41, "ports"}, {85, "Limits exceeded"},
    };
    std::vector<std::vector<TValue>> rows;
    for (const char* country : kCountries) {
        // Messages and other texts are kept apart by ItemType, because some numbers occur in both
        // lists: 33, 40 and 41 each name a message and a text. The number is stored as text in
        // ItemName.
        for (const auto& [number, text] : messages)
            rows.push_back({"frmMain", "MessageDlg", std::to_string(number), country, text});
        for (const auto& [number, text] : texts) rows.push_back({nullptr, "other", std::to_string(number), country, text});
    }
    return Rows("translate", {"FormName", "ItemType", "ItemName", "Country", "ReplaceText"}, rows);
}

}  // namespace

// Links run through branchItems: each row places one object, by ItemType and ItemID, in a branch,
// an HR box or a header port, and Ord gives its place there. The systems cover different forms on
// purpose, such as a root with 0 in parentBranch and roots with null, or -1 and null in unused
// parent columns. In Cyclic, L2 contains L1 and itself.
std::vector<kodata::TDataRows> PipeworkRows() {
    using namespace fx;
    // New rows in this and the following lists belong at the end or need the ID constants changed,
    // since a row inserted in the middle shifts the IDs of those after it.
    std::vector<std::vector<TValue>> systems = {
        {"S1", "RE1B", "QO-8RE1HDD"}, {"S2", "RE3", "O-16RE3"},  {"S3", "RV3", "DT-34RV3"},
        {"Cyclic", "RE3", "O-10RE3"}, {"B64", "RV3", "DT-48RV3"},
    };
    // unit: model, system, location.
    std::vector<std::vector<TValue>> units = {
        {"QH-25KR", S1, "A"},     {"QH-32KR", S1, "B"},    {"QH-40WR", S1, "C"},
        {"QH-50WR", S2, "First"}, {"QH-25KR", S2, "Port 2"}, {"QH-32KR", S2, "Port 5"}, {"QH-63WR", S2, "Last"},
        {"QH-20KR", S3, "HR 1"},  {"QH-25KR", S3, "HR 2"}, {"QH-32KR", S3, "HR 3"},
        {"QH-40WR", S3, "Port HR"}, {"QH-50WR", S3, "Port 2"}, {"QH-71GR", S3, "Port 3"},
        {"QH-25KR", Cyclic, "Root"}, {"QH-32KR", Cyclic, "L2"},
    };
    // branch: System, Name, parentBranch.
    std::vector<std::vector<TValue>> branches = {
        {S1, "Main", nullptr}, {S2, "Main", 0}, {S3, "Main", nullptr}, {S3, "Sub", S3Root},
        {Cyclic, "Main", nullptr}, {Cyclic, "L1", CyclicRoot}, {Cyclic, "L2", CyclicL1},
        {B64, "Main", nullptr},
    };
    // HR: system, name, parentBranch, parentHeader, headerSubPipeID, model.
    std::vector<std::vector<TValue>> hrs = {
        {S3, "HR 1", S3Sub, nullptr, nullptr, "QI-100NB1NH"},
        {S3, "HR 2", nullptr, S3Header64, 1, "QI-100NB1NH"},
    };
    // header: System, Name, parentBranch, kit, headerSize.
    std::vector<std::vector<TValue>> headers = {
        {S2, "H1", S2Root, "QI-D29NL12Z", 8},
        {S3, "H64", S3Root, "QI-D64NL12Z", 8},
        {S3, "H75", S3Root, "QI-D75NL12Z", 8},
    };
    // branchItems: Branch, ItemType, ItemID, Ord, HR, Header, HeaderSubPipeID. Rows a move wrote
    // hold -1 in the parent columns not in use, the others null.
    std::vector<std::vector<TValue>> items = {
        {S1Root, 1, S1A, 1, nullptr, nullptr, nullptr},
        {S1Root, 1, S1B, 2, nullptr, nullptr, nullptr},
        {S1Root, 1, S1C, 3, nullptr, nullptr, nullptr},
        {S2Root, 1, S2First, 1, nullptr, nullptr, nullptr},
        {S2Root, 4, S2Header, 2, nullptr, nullptr, nullptr},
        {S2Root, 1, S2Last, 3, nullptr, nullptr, nullptr},
        {-1, 1, S2Port2, 1, -1, S2Header, 2},
        {-1, 1, S2Port5, 1, -1, S2Header, 5},
        {S3Root, 2, S3Sub, 1, nullptr, nullptr, nullptr},
        {S3Root, 4, S3Header64, 2, nullptr, nullptr, nullptr},
        {S3Root, 4, S3Header75, 3, nullptr, nullptr, nullptr},
        {S3Sub, 3, S3HR, 1, nullptr, nullptr, nullptr},
        {nullptr, 1, S3HR1, 1, S3HR, nullptr, nullptr},
        {nullptr, 1, S3HR2, 2, S3HR, nullptr, nullptr},
        {nullptr, 1, S3HR3, 3, S3HR, nullptr, nullptr},
        {nullptr, 3, S3PortHR, 1, nullptr, S3Header64, 1},
        {-1, 1, S3PortHRUnit, 1, S3PortHR, -1, 1},
        {nullptr, 1, S3Port2, 1, nullptr, S3Header64, 2},
        {nullptr, 1, S3Port3, 1, nullptr, S3Header64, 3},
        {CyclicRoot, 1, CyclicRootUnit, 1, -1, -1, nullptr},
        {CyclicRoot, 2, CyclicL1, 2, nullptr, nullptr, nullptr},
        {CyclicL1, 2, CyclicL2, 1, nullptr, nullptr, nullptr},
        {CyclicL2, 1, CyclicL2Unit, 1, -1, -1, nullptr},
        {CyclicL2, 2, CyclicL1, 2, nullptr, nullptr, nullptr},
        {CyclicL2, 2, CyclicL2, 3, nullptr, nullptr, nullptr},
    };
    // B64: 4 sub-branches, each with 2 HR boxes of 4 units and a full 8-port header.
    const char* const models[] = {"QH-20KR", "QH-25KR", "QH-32KR", "QH-40WR"};
    // The counter is the ID of the next unit and runs on through HR boxes and ports alike. It must
    // grow by one with each row added to `units`, or the placements would point to the wrong
    // units.
    int unit = B64First;
    for (int s = 0; s < 4; ++s) {
        // The IDs of sub-branches, HR boxes and headers are worked out from the first one of each
        // kind, which holds only while the rows are added in the same order as the loop counts.
        const int sub = B64Sub1 + s;
        branches.push_back({B64, "Sub " + std::to_string(s + 1), B64Root});
        items.push_back({B64Root, 2, sub, s + 1, nullptr, nullptr, nullptr});
        for (int h = 0; h < 2; ++h) {
            // Two HR boxes a sub-branch: for s = 2 and h = 1 this gives B64HR1 + 5, the sixth box,
            // and the name below is "HR 6".
            const int hr = B64HR1 + 2 * s + h;
            hrs.push_back({B64, "HR " + std::to_string(2 * s + h + 1), sub, nullptr, nullptr, "QI-160NB1NH"});
            items.push_back({sub, 3, hr, h + 1, nullptr, nullptr, nullptr});
            for (int u = 0; u < 4; ++u, ++unit) {
                units.push_back({models[u], B64, "HR unit"});
                // Branch is null and the HR column holds the parent, since the unit lies in the
                // box and not directly in the sub-branch.
                items.push_back({nullptr, 1, unit, u + 1, hr, nullptr, nullptr});
            }
        }
        const int header = B64Header1 + s;
        headers.push_back({B64, "H " + std::to_string(s + 1), sub, "QI-D64NL32Z", 8});
        // The header takes Ord 3, after the two HR boxes with 1 and 2.
        items.push_back({sub, 4, header, 3, nullptr, nullptr, nullptr});
        for (int port = 1; port <= 8; ++port, ++unit) {
            // The models go round by port: port 1 gets QH-25KR, and ports 4 and 8 get index 0,
            // QH-20KR.
            units.push_back({models[port % 4], B64, "Port unit"});
            // Ord is 1 in each port, because every port holds a single unit; the port number goes
            // into the last column.
            items.push_back({nullptr, 1, unit, 1, nullptr, header, port});
        }
    }
    // The column lists here give the cells above their meaning. A column added or moved needs the
    // same change in each row of that table, including the rows made in the loops.
    return {
        Catalogue(),
        PipeSizes(),
        KitPrices(),
        Texts(),
        Rows("system", {"systemName", "systemType", "CUModelNo"}, systems),
        Rows("unit", {"unit", "system", "location"}, units),
        Rows("branch", {"System", "Name", "parentBranch"}, branches),
        Rows("HR", {"system", "name", "parentBranch", "parentHeader", "headerSubPipeID", "model"}, hrs),
        Rows("header", {"System", "Name", "parentBranch", "kit", "headerSize"}, headers),
        Rows("branchItems", {"Branch", "ItemType", "ItemID", "Ord", "HR", "Header", "HeaderSubPipeID"}, items),
    };
}

}  // namespace selector::testing
