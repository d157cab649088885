// The pipework diagram as a display list: one record per drawable object with its diagram
// coordinates, the rectangle a click hits it in, the project row it stands for, its label, colour
// and the printout page it falls on; the selection of objects; the working list of the location
// brackets. The layout fills the list; the painter, the hit test and the printout only read it.
// Nothing here knows Qt: colours are 0x00BBGGRR integers.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace selector {

// The kinds of diagram object, the values of TDrawObject::objectType.
enum TDrawObjectType : int {
    otPipe = 1,             // one horizontal or vertical segment of a pipe
    otPipeLine = 2,         // not produced
    otIndoorUnit = 3,       // (x1, y1) the top centre of the symbol
    otBranchJoint = 4,      // (x1, y1) the joint's reference point
    otHRBox = 5,            // x1 .. x2 by y1 .. y2
    otHeader = 6,           // the body x1 .. x2 by y1 .. y2
    otLinkMark = 7,         // a free header port: vertical line x1, y1 .. y2
    otOutdoorUnit = 8,      // the outdoor unit or one module; y2 the unit number
    otMainSubPipe = 9,      // the pipe between the main and the sub unit
    otNoHRBoxNote = 10,     // the note of a heat-recovery system without HR box
    otDimension = 11,       // the combined model over a row of modules
    otShortPipeLabel = 12,  // the connection pipe between modules with its size caption
    otRefrigerantTag = 13,  // the refrigerant's name at (x1, 56)
    otJunction = 14,        // a junction of the module connection pipes
    otLocationBracket = 15, // a bracket under the units of one location
    otLimitNote = 16,       // the note of an equivalent length above 90 m
};

// Colours of the diagram (0x00BBGGRR).
constexpr int clDiagramBlack = 0x000000;
constexpr int clDiagramBlue = 0xFF0000;
constexpr int clDiagramGreen = 0x008000;

// One object of the diagram; fields in the order of the display list's definition.
struct TDrawObject {
    // Order of creation, from 1; the list is kept in this order.
    int ID = 0;
    int objectType = 0;
    // Hit rectangle, bounds included; all 0 for objects that cannot be clicked.
    int hotx1 = 0;
    int hotx2 = 0;
    int hoty1 = 0;
    int hoty2 = 0;
    int x1 = 0;
    int x2 = 0;
    int y1 = 0;
    int y2 = 0;
    // The project row the object stands for; -1 where there is none.
    int itemID = -1;
    std::string Label;  // at most 30 characters
    int indoorGraphic = 0;
    int colour = 0;
    std::string alignment;  // at most 20 characters; "L": a vertical segment's label stands left
    std::string modelno;    // at most 30 characters
    std::string location;   // at most 30 characters
    // The printout's page strip and x1, x2 within it; empty: the first page.
    std::optional<int> pageNo;
    std::optional<int> pageX1;
    std::optional<int> pageX2;
    bool outdoorPipework = false;

    bool operator==(const TDrawObject&) const = default;
};

// One selected object: its objectType, its itemID and, for outdoor units and the main-sub pipe,
// its y2.
struct TSelection {
    int selType = 0;
    int selID = 0;
    int CUnumber = 0;

    bool operator==(const TSelection&) const = default;
};

// A row of the location brackets' working list.
struct TLocationRow {
    int ID = 0;
    int x = 0;
    int y = 0;
    std::string loc;  // at most 30 characters
};

// The width of a printout page strip in diagram pixels.
constexpr int kPageStripWidth = 960;

// The designed size of the diagram's paint box.
constexpr int kPaintBoxDesignWidth = 491;
constexpr int kPaintBoxDesignHeight = 462;

// Half a distance, to the nearest integer, a tie going to the even neighbour: h(5) = 2, h(7) = 4.
int h(int d);

// The picture code of an indoor unit by its model: the first family code the model holds, 1 when
// none.
int IndoorGraphic(std::string_view model);

// The printout page strip of a reference x: x div 960 + 1.
int PageOf(int x);

// A text cut to a field's size.
std::string CutField(std::string_view text, size_t size);

// The size of the paint box: the extent + 50 where that is larger than the designed size (491 by
// 462), else the scroll area's client size less 2.
struct TPaintBoxSize {
    int Width = 0;
    int Height = 0;
    bool operator==(const TPaintBoxSize&) const = default;
};
TPaintBoxSize PaintBoxSize(int extentX, int extentY, int clientWidth, int clientHeight);

// The display list of one system's diagram with the selection, the brackets' working list and the
// diagram's extent (the largest x and y its objects reached).
class TDiagram {
public:
    const std::vector<TDrawObject>& DrawObjects() const { return Objects; }
    std::vector<TSelection>& Selections() { return SelectionRows; }
    const std::vector<TSelection>& Selections() const { return SelectionRows; }
    const std::vector<TLocationRow>& LocationRows() const { return LocRows; }

    // Empties the list (the extent is the caller's).
    void Clear() { Objects.clear(); }
    // Appends an object: its ID is the next one, its texts are cut to their fields' sizes. The
    // object as stored.
    const TDrawObject& Append(TDrawObject object);

    // The index of the first indoor-unit object of the unit, or nothing.
    std::optional<size_t> FindUnitObject(int unitID) const;

    // The brackets' working list: emptied, appended to (kept in order of x, equal x in the order
    // appended).
    void ClearLocations() { LocRows.clear(); }
    void AppendLocation(int x, int y, std::string_view loc);

private:
    std::vector<TDrawObject> Objects;
    std::vector<TSelection> SelectionRows;
    std::vector<TLocationRow> LocRows;
    int NextLocID = 1;
};

// A group of consecutive rows of one location in the working list: its smallest and largest x, its
// largest y.
struct TLocationGroup {
    std::string loc;
    int minX = 0;
    int maxX = 0;
    int maxY = 0;
    bool operator==(const TLocationGroup&) const = default;
};
std::vector<TLocationGroup> GroupLocations(const std::vector<TLocationRow>& rows);

// The context a pipe is walked in: the outdoor unit's main pipe, the continuing side of a joint
// (or any pipe not otherwise placed), the branch side of a joint, the pipe leaving an HR box, the
// pipe on a header port.
enum TPipeLayoutContext : int { lcOutdoor, lcContinue, lcBranch, lcBelowHR, lcHeaderPort };

// The main and sub unit of a two-unit RT1B outdoor model; "?" for both when the model is none of
// the table's.
struct TMainSubModels {
    std::string Main;
    std::string Sub;
};
TMainSubModels SplitMainSubModel(std::string_view model);

}  // namespace selector
