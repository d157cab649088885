/*
 * Holds the data side of the system diagram: the drawn objects, the location labels and the small
 * rules for sizes, pages and model names. TDiagram numbers and shortens what is appended.
 * AppendLocation keeps its rows sorted by x, an order GroupLocations depends on when it joins
 * neighbouring rows into spans.
 */
#include "selector/output/diagram.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace selector {

// Under the default rounding mode halves go to the even number: h(5) is 2, h(7) is 4.
int h(int d) {
    return static_cast<int>(std::nearbyint(d / 2.0));
}

int IndoorGraphic(std::string_view model) {
    struct TCode {
        const char* Code;
        int Graphic;
    };
    static constexpr TCode codes[] = {{"QR", 1},       {"WR", 2},        {"VR", 3},        {"JR", 4},
                                      {"YR", 5},       {"GR", 6},        {"LR", 7},        {"CR", 8},
                                      {"DR", 9},       {"BR", 10},       {"71R1NDL", 11},  {"100R1NDL", 11},
                                      {"125R1NDL", 11}};
    // The code may stand anywhere in the model, and the first match in table order wins. An
    // unknown model gets graphic 1.
    for (const TCode& code : codes)
        if (model.find(code.Code) != std::string_view::npos) return code.Graphic;
    return 1;
}

// Pages count from 1; x equal to kPageStripWidth already belongs to page 2.
int PageOf(int x) {
    return x / kPageStripWidth + 1;
}

// Cuts by bytes; shorter text comes back whole.
std::string CutField(std::string_view text, size_t size) {
    return std::string(text.substr(0, size));
}

// Width and height are decided separately.
TPaintBoxSize PaintBoxSize(int extentX, int extentY, int clientWidth, int clientHeight) {
    TPaintBoxSize size;
    size.Width = extentX + 50 > kPaintBoxDesignWidth ? extentX + 50 : clientWidth - 2;
    size.Height = extentY + 50 > kPaintBoxDesignHeight ? extentY + 50 : clientHeight - 2;
    return size;
}

// Numbers follow on from the last object. Don't keep the returned reference across another Append.
const TDrawObject& TDiagram::Append(TDrawObject object) {
    object.ID = Objects.empty() ? 1 : Objects.back().ID + 1;
    object.Label = CutField(object.Label, 30);
    object.alignment = CutField(object.alignment, 20);
    object.modelno = CutField(object.modelno, 30);
    object.location = CutField(object.location, 30);
    Objects.push_back(std::move(object));
    return Objects.back();
}

std::optional<size_t> TDiagram::FindUnitObject(int unitID) const {
    for (size_t i = 0; i < Objects.size(); ++i)
        if (Objects[i].objectType == otIndoorUnit && Objects[i].itemID == unitID) return i;
    return std::nullopt;
}

void TDiagram::AppendLocation(int x, int y, std::string_view loc) {
    TLocationRow row{NextLocID++, x, y, CutField(loc, 30)};
    // upper_bound puts a row after those with equal x, so ties keep the order in which they were
    // added.
    const auto at = std::upper_bound(LocRows.begin(), LocRows.end(), x,
                                     [](int value, const TLocationRow& other) { return value < other.x; });
    LocRows.insert(at, std::move(row));
}

// Only neighbours are joined: locations A, A, B, A give three groups.
std::vector<TLocationGroup> GroupLocations(const std::vector<TLocationRow>& rows) {
    std::vector<TLocationGroup> groups;
    for (const TLocationRow& row : rows) {
        if (groups.empty() || groups.back().loc != row.loc) {
            groups.push_back({row.loc, row.x, row.x, row.y});
            continue;
        }
        TLocationGroup& group = groups.back();
        group.minX = std::min(group.minX, row.x);
        group.maxX = std::max(group.maxX, row.x);
        group.maxY = std::max(group.maxY, row.y);
    }
    return groups;
}

// Needs the exact model name. The numbers in each row add up: DT-26 is QO-16 and QO-10.
TMainSubModels SplitMainSubModel(std::string_view model) {
    struct TRow {
        const char* Model;
        const char* Main;
        const char* Sub;
    };
    static constexpr TRow rows[] = {
        {"DT-16RT1EDL", "QO-8RT1EDL", "QO-8RF1EDL"},   {"DT-18RT1EDL", "QO-10RT1EDL", "QO-8RF1EDL"},
        {"DT-20RT1EDL", "QO-10RT1EDL", "QO-10RF1EDL"}, {"DT-24RT1EDL", "QO-16RT1EDL", "QO-8RF1EDL"},
        {"DT-26RT1EDL", "QO-16RT1EDL", "QO-10RF1EDL"}, {"DT-28RT1EDL", "QO-20RT1EDL", "QO-8RF1EDL"},
        {"DT-30RT1EDL", "QO-20RT1EDL", "QO-10RF1EDL"},
    };
    for (const TRow& row : rows)
        if (model == row.Model) return {row.Main, row.Sub};
    return {"?", "?"};
}

}  // namespace selector
