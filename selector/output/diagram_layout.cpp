// The layout of the current system's diagram: the outdoor unit and its modules, the pipe network
// walked depth first from the main pipe on a fixed grid, the location brackets and the notes. Rows
// are looked up through the refresh's components; a missing row leaves out what hangs on it, and
// a pipe reached twice (rows that loop) is walked once.
#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "engine/components/query.h"
#include "engine/components/table.h"
#include "selector/output/diagram_state.h"
#include "selector/pipework/pipe_rules.h"
#include "selector/pipework/pipework.h"
#include "selector/shell/main_window.h"

namespace selector {

void DeleteDiagramState(TDiagramState* state) {
    delete state;
}

namespace {

std::string LayoutStr(int value) {
    return std::to_string(value);
}

db::Variant LayoutID(int value) {
    return db::Variant(int64_t{value});
}

// An integer column, 0 for null.
int IntField(const db::TDataSet& data, const std::string& field) {
    return static_cast<int>(data.FieldByName(field)->AsInteger());
}

// A float column, 0 for null.
float FloatField(const db::TDataSet& data, const std::string& field) {
    const db::TField* value = data.FieldByName(field);
    return value->IsNull() ? 0.0f : static_cast<float>(value->AsFloat());
}

std::string TextField(const db::TDataSet& data, const std::string& field) {
    return data.FieldByName(field)->AsString();
}

bool IsModuleSeries(const std::string& type) {
    return type == "RE3" || type == "RV3";
}

// A row of `table` by ID, current on the table when found.
bool FindRow(kavori::TKAVORITable& table, int id) {
    // A successful search moves the table's current row, so callers copy the fields they need
    // before anything else searches the same table.
    return table.Locate("ID", {LayoutID(id)}, 0);
}

}  // namespace

// The state is created on first use and then kept, so the selection survives from one layout to
// the next unless LayoutDiagram is told to drop it.
TDiagramState& TfrmMain::DiagramState() {
    if (!FDiagramState) FDiagramState = TFamilyState<TDiagramState>(new TDiagramState, &DeleteDiagramState);
    return *FDiagramState;
}

const std::vector<TDrawObject>& TfrmMain::memDrawObjects() {
    return DiagramState().Diagram.DrawObjects();
}

std::vector<TSelection>& TfrmMain::memSelections() {
    return DiagramState().Diagram.Selections();
}

const std::vector<TLocationRow>& TfrmMain::memLoc() {
    return DiagramState().Diagram.LocationRows();
}

// x and y are set to 0 when the unit has no object in the list, so the return value must be
// checked to tell that from a real position. It finds units only after the walk has drawn them.
bool TfrmMain::FindUnitObject(int unitID, int& x, int& y) {
    const TDiagram& diagram = DiagramState().Diagram;
    const std::optional<size_t> found = diagram.FindUnitObject(unitID);
    x = found ? diagram.DrawObjects()[*found].x1 : 0;
    y = found ? diagram.DrawObjects()[*found].y1 : 0;
    return found.has_value();
}

namespace {

// Raises the extent to a point.
void RaiseExtent(TfrmMain::TDiagramExtent& extent, int x, int y) {
    extent.X = std::max(extent.X, x);
    extent.Y = std::max(extent.Y, y);
}

}  // namespace

// ---- The refresh's drawing steps ----------------------------------------------------------------

float TfrmMain::LayoutDiagram(bool keepSelection) {
    // The order of the steps matters. AddOutdoorUnitObjects stores the system type and model that
    // the main pipe's drawing and the heat-recovery note read, and the brackets look up indoor
    // units that only the walk creates. FTotalExtension, FFarthestRun and
    // FFarthestEquivalentLength are raised by the walk but not reset here, so they must be reset
    // before the call.
    TDiagramState& state = DiagramState();
    TPipework::TComponentsScope set(PipeworkState());
    if (!keepSelection) state.Diagram.Selections().clear();
    FDiagramExtent = {};
    state.Diagram.Clear();
    // Without this, pipes walked by the previous layout would count as done and would not be drawn
    // again.
    state.WalkedPipes.clear();
    state.SystemID = CurrentSystemID();
    // Type and model are emptied because AddOutdoorUnitObjects returns early when the system row
    // is missing, and values of the system drawn before would otherwise remain.
    state.SystemType.clear();
    state.Model.clear();

    int firstPipe = 0;
    bool hasFirstPipe = false;
    float firstLength = 0;
    {
        // The pipe with the lowest ID is the main pipe. Its length is also the return value, 0
        // when the system has no pipe or the length is null.
        auto first = NewQuery({"SELECT ID, label, pipe.Length AS pipeLength FROM pipe WHERE system=" +
                               LayoutStr(state.SystemID) + " ORDER BY ID"});
        first->Open();
        if (!first->Eof()) {
            hasFirstPipe = !first->FieldByName("ID")->IsNull();
            firstPipe = IntField(*first, "ID");
            firstLength = FloatField(*first, "pipeLength");
        }
    }
    AddOutdoorUnitObjects();
    if (hasFirstPipe) {
        int cursor = 50;
        // The walk takes y before x, so it starts at x 50, y 140 with both lengths 0. The cursor
        // is the next free x, and each call moves it right past what it has drawn.
        LayoutPipeworkDiagram(firstPipe, 140, 50, 0, 0, cursor, lcOutdoor, -1);
    }
    AddLocationBrackets(state.SystemID);
    // The search matches both RV1B and RV3. The note carries no coordinates or hit rectangle, so
    // it cannot be clicked.
    if (state.SystemType.find("RV") != std::string::npos && GetHRCount(state.SystemID) == 0) {
        TDrawObject note;
        note.objectType = otNoHRBoxNote;
        state.Diagram.Append(std::move(note));
    }
    return firstLength;
}

// Uses the extent gathered by LayoutDiagram, so it has to run after it. Without a scroll box
// callback the client size is taken as the designed size plus 2, which PaintBoxSize takes off
// again, giving 491 by 462 for a small diagram.
void TfrmMain::SizePaintBox() {
    const std::pair<int, int> client =
        ScrollBox1ClientSize ? ScrollBox1ClientSize() : std::pair{kPaintBoxDesignWidth + 2, kPaintBoxDesignHeight + 2};
    const TPaintBoxSize size = PaintBoxSize(FDiagramExtent.X, FDiagramExtent.Y, client.first, client.second);
    FPaintBoxWidth = size.Width;
    FPaintBoxHeight = size.Height;
    if (OnDiagramRepaint) OnDiagramRepaint();
    if (OnWiringChanged) OnWiringChanged();
}

// ---- The outdoor unit ---------------------------------------------------------------------------

void TfrmMain::AddOutdoorUnitObjects() {
    // A missing system row or a type not handled below adds no object. In the first case the
    // stored type stays empty too, and the main pipe is then drawn as for a single unit.
    TDiagramState& state = DiagramState();
    TPipework::TComponentsScope set(PipeworkState());
    std::string type;
    std::string model;
    float mainSubLength = 0;
    {
        auto system = set->Query("SELECT * FROM system WHERE ID=" + LayoutStr(state.SystemID));
        if (system->Eof()) return;
        type = TextField(*system, "systemType");
        model = TextField(*system, "CUModelNo");
        mainSubLength = FloatField(*system, "mainsublength");
    }
    state.SystemType = type;
    state.Model = model;
    // y2 holds the unit number, not a coordinate: 0 for the main or only unit, 1 for the sub unit.
    // A selection compares it to tell the two apart, since both carry the system's ID as itemID.
    const auto unit = [&](const std::string& modelNo, int x1, int y2, int hotx1, int hotx2, int hoty1, int hoty2) {
        TDrawObject object;
        object.objectType = otOutdoorUnit;
        object.modelno = modelNo;
        object.itemID = state.SystemID;
        object.x1 = x1;
        object.y1 = 49;
        object.y2 = y2;
        object.hotx1 = hotx1;
        object.hotx2 = hotx2;
        object.hoty1 = hoty1;
        object.hoty2 = hoty2;
        state.Diagram.Append(std::move(object));
    };
    if (IsModuleSeries(type)) {
        AddOutdoorModuleObjects(state.SystemID, model);
    } else if (type == "RV1B" || type == "RE1B") {
        AddRefrigerantTagR407C(140);
        unit(model, 20, 0, 17, 37, 40, 79);
    } else if (type == "RT1B") {
        AddRefrigerantTagR407C(260);
        const TMainSubModels units = SplitMainSubModel(model);
        unit(units.Main, 20, 0, 17, 37, 40, 79);
        unit(units.Sub, 140, 1, 138, 159, 40, 85);
        // The hit rectangle fills the gap between the units exactly: the main unit ends at x 37,
        // the pipe takes 38 to 137 and the sub unit starts at 138, so no click matches two of
        // them. As for other pipes, blue means that no length above 0 has been entered; a null
        // length reads as 0.
        TDrawObject pipe;
        pipe.objectType = otMainSubPipe;
        pipe.x1 = 37;
        pipe.y1 = 66;
        pipe.x2 = 140;
        pipe.y2 = 0;
        pipe.hotx1 = 38;
        pipe.hotx2 = 137;
        pipe.hoty1 = 61;
        pipe.hoty2 = 71;
        pipe.itemID = state.SystemID;
        pipe.colour = mainSubLength > 0 ? clDiagramBlack : clDiagramBlue;
        state.Diagram.Append(std::move(pipe));
    }
}

void TfrmMain::AddOutdoorModuleObjects(int systemID, const std::string& model) {
    TDiagram& diagram = DiagramState().Diagram;
    const int modules = GetOutdoorModuleCount(model);
    const std::array<std::string, 3> split = SplitOutdoorModel(model);
    // Only the first module gets a hit rectangle, and it spans the whole row: 17 to 157 for two
    // modules, 17 to 277 for three. The others pass 0 and keep an empty rectangle, so a click on
    // any module selects the one outdoor unit.
    const auto module = [&](int index, int x1, int hotx2) {
        TDrawObject object;
        object.objectType = otOutdoorUnit;
        object.modelno = split[static_cast<size_t>(index)];
        object.itemID = systemID;
        object.x1 = x1;
        object.y1 = 49;
        object.y2 = 0;
        if (hotx2 > 0) {
            object.hotx1 = 17;
            object.hotx2 = hotx2;
            object.hoty1 = 40;
            object.hoty2 = 79;
        }
        diagram.Append(std::move(object));
    };
    module(0, 20, modules == 3 ? 277 : modules == 2 ? 157 : 37);
    if (modules > 1) module(1, 140, 0);
    if (modules > 2) module(2, 260, 0);
    const auto object = [&](TDrawObjectType type, int x1, int y1, int x2, int y2) {
        TDrawObject made;
        made.objectType = type;
        made.x1 = x1;
        made.y1 = y1;
        made.x2 = x2;
        made.y2 = y2;
        if (type == otDimension) made.modelno = model;
        diagram.Append(std::move(made));
    };
    if (modules == 2) {
        object(otDimension, 27, 32, 147, 36);
        object(otShortPipeLabel, 33, 76, 142, 85);
    } else if (modules == 3) {
        object(otDimension, 27, 32, 267, 36);
        object(otShortPipeLabel, 33, 76, 142, 90);
        object(otShortPipeLabel, 142, 76, 262, 90);
        object(otJunction, 142, 90, 0, 0);
    }
    // The tag moves right with the row: x 120 for one module, 240 for two and 360 for three,
    // beyond the last module at 260.
    AddRefrigerantTagR410A(modules * 120);
}

namespace {

void AddTag(TDiagram& diagram, int x, const char* label, int colour) {
    TDrawObject tag;
    tag.objectType = otRefrigerantTag;
    tag.x1 = x;
    tag.y1 = 56;
    tag.Label = label;
    tag.colour = colour;
    diagram.Append(std::move(tag));
}

}  // namespace

void TfrmMain::AddRefrigerantTagR410A(int x) {
    AddTag(DiagramState().Diagram, x, "R410A", clDiagramBlue);
}

void TfrmMain::AddRefrigerantTagR407C(int x) {
    AddTag(DiagramState().Diagram, x, "R407C", clDiagramGreen);
}

// ---- Pipes ----------------------------------------------------------------------------------------

void TfrmMain::AddOutdoorModulePipeObjects(int pipeID, int mode, int ex, int ey, const std::string& label,
                                           int colour) {
    // Draws the main pipe from the outdoor unit to (ex, ey). Mode 0 goes down to ey and then
    // across; mode 1 goes halfway down, across, and down the rest. For a single unit with ex 50
    // and ey 180, k is 79 + h(101) = 129, so the pipe runs from (28, 79) to (28, 129), (50, 129)
    // and (50, 180). Modules whose model starts with DT start it at x 8, lower down, and also get
    // their connection pipes.
    TDiagramState& state = DiagramState();
    const bool combined = IsModuleSeries(state.SystemType) && state.Model.rfind("DT", 0) == 0;
    const int modules = combined ? GetOutdoorModuleCount(state.Model) : 1;
    int sx = 28;
    int sy = 79;
    int g = 0;
    if (combined && modules == 2) {
        sx = 8, sy = 105, g = 148;
    } else if (combined && modules == 3) {
        sx = 8, sy = 115, g = 152;
    }
    TDrawObject last;
    const auto segment = [&](int x1, int y1, int x2, int y2, const std::string& text, int item, int segmentColour,
                             const char* alignment, int hotx1, int hotx2, int hoty1, int hoty2) {
        TDrawObject object;
        object.objectType = otPipe;
        object.x1 = x1;
        object.y1 = y1;
        object.x2 = x2;
        object.y2 = y2;
        object.Label = text;
        object.itemID = item;
        object.colour = segmentColour;
        object.alignment = alignment;
        object.hotx1 = hotx1;
        object.hotx2 = hotx2;
        object.hoty1 = hoty1;
        object.hoty2 = hoty2;
        // These segments get no page fields, which places them on the first page.
        object.outdoorPipework = true;
        last = state.Diagram.Append(std::move(object));
    };
    const int k = mode == 0 ? ey : sy + h(ey - sy);
    segment(sx, sy, sx, k, "", pipeID, colour, "", sx - 5, sx + 5, sy, k);
    // Only the horizontal segment carries the label, so the caption is stored once however many
    // segments the pipe has.
    segment(sx, k, ex, k, label, pipeID, colour, "", sx, ex, k - 5, k + 5);
    if (mode == 1) segment(ex, k, ex, ey, "", pipeID, colour, "", ex - 5, ex + 5, k - 2, ey);
    if (g > 0) {
        const auto junction = [&](int x, int y) {
            TDrawObject object;
            object.objectType = otJunction;
            object.x1 = x;
            object.y1 = y;
            state.Diagram.Append(std::move(object));
        };
        // This short piece links the start of the main pipe at x 8 with the junction under the
        // first module. It still belongs to the pipe and can be clicked. The segments after it
        // join the modules to each other: they have item -1 and no hit rectangle, and their labels
        // are fixed numbers.
        segment(8, sy, 28, sy, "", pipeID, colour, "", 8, 28, sy - 2, sy + 2);
        junction(28, sy);
        segment(28, 79, 28, sy, "1", -1, clDiagramBlack, "L", 0, 0, 0, 0);
        segment(28, sy, g + 1, sy, "2", -1, clDiagramBlack, "", 0, 0, 0, 0);
        segment(g, 79, g, sy, modules == 3 ? "3" : "", -1, clDiagramBlack, "", 0, 0, 0, 0);
        if (modules == 3) {
            junction(g, sy);
            segment(g, sy, 269, sy, "4", -1, clDiagramBlack, "", 0, 0, 0, 0);
            segment(268, 79, 268, sy, "", -1, clDiagramBlack, "", 0, 0, 0, 0);
        }
    }
    RaiseExtent(FDiagramExtent, last.x2, last.y2);
}

void TfrmMain::AddPipeRunObjects(int x1, int y1, int x2, int y2, int mode, bool horizontalFirst,
                                 const std::string& label, int pipeID, int colour, const std::string& alignment) {
    // Each axis is ordered by itself, so every segment below runs rightwards or downwards, as the
    // hit rectangles of AddPipeSegmentObject need. A run therefore keeps its shape only if it
    // falls to the right; the ends of one rising to the right would be changed.
    if (x1 > x2) std::swap(x1, x2);
    if (y1 > y2) std::swap(y1, y2);
    const auto segment = [&](int ax, int ay, int bx, int by, bool labelled) {
        AddPipeSegmentObject(ax, ay, bx, by, labelled ? label : std::string(), pipeID, colour, alignment);
    };
    // Mode 0 is one straight segment, mode 1 has one corner and any other mode has two, with the
    // middle segment halfway. From (108, 145) to (120, 180) in mode 2, horizontal first, m is 108
    // + h(12) = 114, so the vertical stands at x 114. One segment per run carries the label, and
    // all of them carry the pipe's ID, so a click on any part finds the pipe.
    if (mode == 0) {
        segment(x1, y1, x2, y2, true);
    } else if (mode == 1 && horizontalFirst) {
        segment(x1, y1, x2, y1, false);
        segment(x2, y1, x2, y2, true);
    } else if (mode == 1) {
        segment(x1, y1, x1, y2, true);
        segment(x1, y2, x2, y2, false);
    } else if (horizontalFirst) {
        const int m = x1 + h(x2 - x1);
        segment(x1, y1, m, y1, false);
        segment(m, y1, m, y2, true);
        segment(m, y2, x2, y2, false);
    } else {
        const int m = y1 + h(y2 - y1);
        segment(x1, y1, x1, m, false);
        segment(x1, m, x2, m, true);
        segment(x2, m, x2, y2, false);
    }
}

namespace {

// The page fields of an object whose reference x is `x`; `withX2` fills pageX2 too.
void SetPage(TDrawObject& object, int x, bool withX2) {
    // The whole object goes to the page of its reference x, even if it crosses a strip's edge. A
    // segment from 900 to 1000 with reference 1000 falls on page 2, with pageX1 -60 and pageX2 40,
    // so a negative pageX1 is valid.
    const int page = PageOf(x);
    object.pageNo = page;
    object.pageX1 = object.x1 - (page - 1) * kPageStripWidth;
    if (withX2) object.pageX2 = object.x2 - (page - 1) * kPageStripWidth;
}

}  // namespace

void TfrmMain::AddPipeSegmentObject(int x1, int y1, int x2, int y2, const std::string& label, int pipeID, int colour,
                                    const std::string& alignment) {
    TDrawObject object;
    object.objectType = otPipe;
    object.x1 = x1;
    object.y1 = y1;
    object.x2 = x2;
    object.y2 = y2;
    // The hit rectangle is widened by 5 on each side across the pipe but not along it, so a thin
    // line can be hit without reaching past its ends.
    if (x1 == x2) {
        object.hotx1 = x1 - 5, object.hotx2 = x2 + 5, object.hoty1 = y1, object.hoty2 = y2;
    } else {
        object.hotx1 = x1, object.hotx2 = x2, object.hoty1 = y1 - 5, object.hoty2 = y2 + 5;
    }
    object.itemID = pipeID;
    object.Label = label;
    object.colour = colour;
    object.alignment = alignment;
    SetPage(object, x2, true);
    DiagramState().Diagram.Append(std::move(object));
    RaiseExtent(FDiagramExtent, x2, y2);
}

// y comes before x here. The pipe ends at endX + 6: the walk passes c - 12 for a joint at c, so
// the stub stops 6 short of the joint's reference point.
void TfrmMain::AddStubPipeObject(int y, int x, int endX, const std::string& label, int pipeID, int colour) {
    TDrawObject object;
    object.objectType = otPipe;
    object.x1 = x;
    object.y1 = y;
    object.x2 = endX + 6;
    object.y2 = y;
    object.hotx1 = x, object.hotx2 = endX + 6, object.hoty1 = y - 5, object.hoty2 = y + 5;
    object.itemID = pipeID;
    object.Label = label;
    object.colour = colour;
    SetPage(object, object.x2, true);
    DiagramState().Diagram.Append(object);
    RaiseExtent(FDiagramExtent, object.x2, object.y2);
}

// ---- Items ----------------------------------------------------------------------------------------

void TfrmMain::AddIndoorUnitObject(int unitID, int x, int y, const std::string& model, const std::string& description,
                                   const std::string& location) {
    // The graphic comes from the full model, while modelno keeps only the family key. Only the top
    // centre raises the extent; the 23 pixels of the hit area below it fit in the 50 that
    // PaintBoxSize adds.
    TDrawObject object;
    object.objectType = otIndoorUnit;
    object.x1 = x;
    object.y1 = y;
    object.hotx1 = x - 21, object.hotx2 = x + 21, object.hoty1 = y, object.hoty2 = y + 23;
    object.itemID = unitID;
    object.Label = description;
    object.modelno = GetModelFamilyKey(model);
    object.location = location;
    object.indoorGraphic = IndoorGraphic(model);
    SetPage(object, x, false);
    DiagramState().Diagram.Append(std::move(object));
    RaiseExtent(FDiagramExtent, x, y);
}

// The branch pipe leaves to the right of the joint at y + 5 and then drops at dropX, with its
// label on the vertical part. The pipe segments carry the pipe's ID and the joint symbol its own,
// so each can be selected separately.
void TfrmMain::AddBranchJointObject(int jointX, int dropX, int y, int dropEndY, const std::string& pipeLabel,
                                    const std::string& jointLabel, int jointItemID, int pipeID, int colour) {
    AddPipeRunObjects(jointX + 8, y + 5, dropX, y + 5, 0, true, "", pipeID, colour, "");
    AddPipeRunObjects(dropX, y + 5, dropX, dropEndY, 0, true, pipeLabel, pipeID, colour, "");
    TDrawObject joint;
    joint.objectType = otBranchJoint;
    joint.x1 = jointX;
    joint.y1 = y;
    joint.hotx1 = jointX - 7, joint.hotx2 = jointX + 7, joint.hoty1 = y - 10, joint.hoty2 = y + 10;
    joint.Label = jointLabel;
    joint.itemID = jointItemID;
    SetPage(joint, jointX, false);
    DiagramState().Diagram.Append(std::move(joint));
    RaiseExtent(FDiagramExtent, dropX, dropEndY);
}

void TfrmMain::AddHRBoxObject(int hrID, int x, int topY, int bottomY, const std::string& label) {
    TDrawObject box;
    box.objectType = otHRBox;
    box.x1 = x - 10;
    box.x2 = x + 10;
    box.y1 = topY;
    box.y2 = bottomY;
    // The hit area is 5 wider on each side than the box, which is only 20 wide.
    box.hotx1 = x - 15, box.hotx2 = x + 15, box.hoty1 = topY, box.hoty2 = bottomY;
    box.itemID = hrID;
    box.Label = label;
    SetPage(box, box.x1, true);
    DiagramState().Diagram.Append(box);
    RaiseExtent(FDiagramExtent, box.x2, box.y2);
}

void TfrmMain::AddLinkMarkObject(int x, int y) {
    // The mark stands for no project row and has no hit rectangle, so a free port cannot be
    // clicked.
    TDrawObject mark;
    mark.objectType = otLinkMark;
    mark.x1 = mark.x2 = x;
    mark.y1 = y;
    mark.y2 = y + 35;
    SetPage(mark, x, false);
    DiagramState().Diagram.Append(mark);
    RaiseExtent(FDiagramExtent, mark.x2, mark.y2);
}

// The bracket reaches 20 past the outermost unit centres. It does not raise the extent: its lower
// edge at y + 50 is within the 50 that PaintBoxSize adds below the lowest unit.
void TfrmMain::AddLocationBracketObject(int leftX, int rightX, const std::string& location, int y) {
    TDrawObject bracket;
    bracket.objectType = otLocationBracket;
    bracket.x1 = leftX - 20;
    bracket.x2 = rightX + 20;
    bracket.y1 = y + 40;
    bracket.y2 = y + 50;
    bracket.Label = location;
    DiagramState().Diagram.Append(std::move(bracket));
}

void TfrmMain::AddLocationBrackets(int systemID) {
    TDiagram& diagram = DiagramState().Diagram;
    TPipework::TComponentsScope set(PipeworkState());
    // The sort by location only settles units with equal x, because AppendLocation keeps the
    // working list in order of x. Grouping then joins neighbours only: units at x 70, 130 and 190
    // in locations A, B and A give three brackets, not two.
    auto units = set->Query("SELECT * FROM Unit WHERE System=" + LayoutStr(systemID) + "\r\nORDER BY Location");
    if (units->Eof()) return;
    diagram.ClearLocations();
    for (; !units->Eof(); units->Next()) {
        int x = 0;
        int y = 0;
        // A unit that the walk did not reach has no object and is left out, so it cannot stretch a
        // bracket to x 0.
        if (FindUnitObject(IntField(*units, "ID"), x, y)) diagram.AppendLocation(x, y, TextField(*units, "Location"));
    }
    for (const TLocationGroup& group : GroupLocations(diagram.LocationRows()))
        AddLocationBracketObject(group.minX, group.maxX, group.loc, group.maxY);
    diagram.ClearLocations();
}

// ---- The walk -------------------------------------------------------------------------------------

void TfrmMain::LayoutPipeworkDiagram(int pipeID, int y, int x, float run, float equivalent, int& cursor,
                                     TPipeLayoutContext context, int parent) {
    // Draws one pipe and what hangs on its end, then calls itself for the pipes beyond. The pipe
    // starts at (x, y), and the context decides its shape. run and equivalent are passed by value,
    // so each path adds up its own lengths, while cursor is shared by reference, so later branches
    // start right of earlier ones. parent is the joint's ID in the lcBranch context and -1
    // otherwise.
    TDiagramState& state = DiagramState();
    TPipework::TComponentsScope set(PipeworkState());
    if (state.WalkedPipes.count(pipeID) > 0) return;
    kavori::TKAVORITable& pipes = set->Table("pipe");
    if (!FindRow(pipes, pipeID)) return;
    // The pipe is marked before any nested call, otherwise rows that loop would recurse without
    // end. The mark also keeps FTotalExtension from counting a pipe twice.
    state.WalkedPipes.insert(pipeID);
    // The fields are copied out at once because the current row of this table moves later, for
    // example when the header case looks up its port pipes.
    const float length = FloatField(pipes, "Length");
    const int childType = IntField(pipes, "ChildType");
    const int child = IntField(pipes, "Child");
    const std::string label = TextField(pipes, "Label");
    const int colour = length > 0 ? clDiagramBlack : clDiagramBlue;
    run += length;
    equivalent += length;
    FTotalExtension += length;
    const int c = cursor;

    // The parent joint's label and ID for a joint drawn where a branch leaves.
    const auto parentJoint = [&](std::string& jointLabel, int& jointItem) {
        // The symbol of a joint is drawn by the walk of its branch pipe, so the label has to be
        // looked up again from the parent's ID. If the row is not found, the joint gets no label
        // and item -1.
        kavori::TKAVORITable& joints = set->Table("branchPipe");
        if (FindRow(joints, parent)) {
            jointLabel = TextField(joints, "Label");
            jointItem = parent;
        } else {
            jointLabel.clear();
            jointItem = -1;
        }
    };
    const auto branchJoint = [&](int jointX, int dropX, int dropEndY) {
        std::string jointLabel;
        int jointItem = -1;
        parentJoint(jointLabel, jointItem);
        AddBranchJointObject(jointX, dropX, y, dropEndY, label, jointLabel, jointItem, pipeID, colour);
    };

    switch (childType) {
        case 1: {
            // The farthest run is updated only where a path ends in an indoor unit, while the
            // farthest equivalent length is also updated at joints and headers.
            FFarthestRun = std::max(FFarthestRun, run);
            FFarthestEquivalentLength = std::max(FFarthestEquivalentLength, equivalent);
            int ux = c + 20;
            int uy = y + 40;
            // Below an HR box or a header port the unit hangs straight under x and the cursor
            // stays put, as the caller has already reserved the width.
            if (context == lcBelowHR || context == lcHeaderPort) {
                AddPipeRunObjects(x, y, x, y + 25, 0, true, label, pipeID, colour, "");
                ux = x, uy = y + 25;
            } else if (context == lcOutdoor) {
                AddOutdoorModulePipeObjects(pipeID, 1, c, y + 40, label, colour);
                ux = c;
            } else if (context == lcBranch) {
                // A unit on a branch stands at c + 20 and leaves the cursor at c + 60. With c 50
                // the unit is at x 70 and the cursor at 110; a unit on the continuing side then
                // stands at 130, so neighbours are 60 apart.
                branchJoint(c, c + 20, y + 40);
                cursor = c + 20;
            } else {
                AddPipeRunObjects(x, y, c + 20, y + 40, 1, true, label, pipeID, colour, "");
                cursor = c + 20;
            }
            kavori::TKAVORITable& units = set->Table("unit");
            // A unit whose row is missing is still drawn, with empty texts.
            if (FindRow(units, child))
                AddIndoorUnitObject(child, ux, uy, TextField(units, "unit"), TextField(units, "desc"),
                                    TextField(units, "Location"));
            else
                AddIndoorUnitObject(child, ux, uy, "", "", "");
            if (context != lcBelowHR && context != lcHeaderPort) cursor += 40;
            break;
        }
        case 2: {
            // A joint adds 0.5 to the equivalent length but nothing to the run: pipes of 5 and 3
            // with a joint between give a run of 8 and an equivalent length of 8.5.
            equivalent += 0.5f;
            FFarthestEquivalentLength = std::max(FFarthestEquivalentLength, equivalent);
            int child1 = 0;
            int child2 = 0;
            {
                // Both child IDs are copied now because parentJoint and the nested calls search
                // this same table and move its row.
                kavori::TKAVORITable& joints = set->Table("branchPipe");
                if (FindRow(joints, child)) {
                    child1 = IntField(joints, "Child1");
                    child2 = IntField(joints, "Child2");
                }
            }
            // In each context the pipe stops just left of the joint to come, whose position is the
            // cursor after this step. Below an HR box that is 7 short, from the outdoor unit 5 and
            // otherwise 6.
            if (context == lcBelowHR) {
                AddPipeRunObjects(x, y, c - 22, y + 20, 1, false, label, pipeID, colour, "");
                y += 20;
                cursor = c - 15;
            } else if (context == lcOutdoor) {
                AddOutdoorModulePipeObjects(pipeID, 0, c - 5, y, label, colour);
            } else if (context == lcBranch) {
                // A branch that leads to another joint draws the parent's symbol at c and steps
                // down 40, so the next joint sits at (c + 26, y + 40) on a lower row. The pipe has
                // two corners, a shape AddBranchJointObject does not make, and the symbol is
                // therefore built here.
                std::string jointLabel;
                int jointItem = -1;
                parentJoint(jointLabel, jointItem);
                TDrawObject joint;
                joint.objectType = otBranchJoint;
                joint.x1 = c;
                joint.y1 = y;
                joint.hotx1 = c - 7, joint.hotx2 = c + 7, joint.hoty1 = y - 10, joint.hoty2 = y + 10;
                joint.Label = jointLabel;
                joint.itemID = jointItem;
                SetPage(joint, c, false);
                state.Diagram.Append(std::move(joint));
                AddPipeRunObjects(c + 8, y + 5, c + 20, y + 40, 2, true, label, pipeID, colour, "L");
                y += 40;
                cursor = c + 26;
            } else {
                AddStubPipeObject(y, x, c - 12, label, pipeID, colour);
            }
            // The joint's x is saved because the first nested call moves the cursor, yet both
            // pipes must leave from j + 8. child2 goes first as the branch, draws the joint's
            // symbol and takes the room next to it; child1 then continues to the right of all
            // that. Swapping the calls would change the whole layout.
            const int j = cursor;
            LayoutPipeworkDiagram(child2, y, j + 8, run, equivalent, cursor, lcBranch, child);
            LayoutPipeworkDiagram(child1, y, j + 8, run, equivalent, cursor, lcContinue, -1);
            break;
        }
        case 3: {
            if (context == lcHeaderPort) {
                AddPipeRunObjects(x, y, x, y + 25, 0, true, label, pipeID, colour, "");
            } else if (context == lcOutdoor) {
                AddOutdoorModulePipeObjects(pipeID, 1, c, y + 40, label, colour);
            } else if (context == lcBranch) {
                branchJoint(c, c + 20, y + 25);
            } else {
                AddPipeRunObjects(x, y, c + 20, y + 25, 1, true, label, pipeID, colour, "");
            }
            // b is the centre of the box. Where the pipe ended at c + 20 the cursor follows it;
            // from the outdoor unit or a header port the box stays at c.
            if (context != lcOutdoor && context != lcHeaderPort) cursor += 20;
            const int b = cursor;
            kavori::TKAVORITable& hrs = set->Table("HR");
            const bool found = FindRow(hrs, child);
            // The outgoing pipe's ID is read before the nested call can move the HR table. Without
            // a row the box is still drawn, unlabelled, and nothing hangs below it.
            const int outgoing = found ? IntField(hrs, "Child") : 0;
            AddHRBoxObject(child, b, y + 25, y + 35, found ? TextField(hrs, "Label") : std::string());
            y += 35;
            // Reserves 40 right of the box's centre before the pipe below is walked. A unit there
            // leaves the cursor alone, while a joint or header takes its own position from it.
            cursor = b + 40;
            if (found) LayoutPipeworkDiagram(outgoing, y, b, run, equivalent, cursor, lcBelowHR, -1);
            break;
        }
        case 4: {
            kavori::TKAVORITable& headers = set->Table("header");
            // Without the header's row its size is unknown, so neither the header nor the pipe
            // leading to it is drawn.
            if (!FindRow(headers, child)) break;
            // A header has at most 8 ports (Child1 to Child8); a size past them is a damaged row.
            const int size = std::clamp(IntField(headers, "HeaderSize"), 0, 8);
            // All port IDs are read before any port is walked, since a header further down would
            // move this table's row.
            std::vector<int> ports;
            for (int port = 1; port <= size; ++port) ports.push_back(IntField(headers, "Child" + LayoutStr(port)));
            equivalent += 1.0f;
            FFarthestEquivalentLength = std::max(FFarthestEquivalentLength, equivalent);
            TDrawObject body;
            body.objectType = otHeader;
            body.x1 = c;
            body.y1 = y + 30;
            // Ports are 45 apart, with 10 of body beyond the first and the last. Four ports at c
            // 100 give a body from 100 to 255, ports at 110, 155, 200 and 245, and mid at 100 +
            // h(155) = 178, where the pipe arrives.
            body.x2 = c + (size - 1) * 45 + 20;
            body.y2 = y + 42;
            body.hotx1 = body.x1, body.hotx2 = body.x2, body.hoty1 = body.y1, body.hoty2 = body.y2;
            body.itemID = child;
            body.Label = TextField(headers, "Label");
            SetPage(body, body.x1, true);
            state.Diagram.Append(body);
            RaiseExtent(FDiagramExtent, body.x2, body.y2);
            const int mid = body.x1 + h(body.x2 - body.x1);
            if (context == lcBelowHR) {
                AddPipeRunObjects(x, y, mid, y + 30, 2, false, label, pipeID, colour, "");
            } else if (context == lcOutdoor) {
                AddOutdoorModulePipeObjects(pipeID, 1, mid, y + 30, label, colour);
            } else if (context == lcBranch) {
                // The branch was started at j + 8, so x - 8 is the parent joint's own x.
                branchJoint(x - 8, mid, y + 30);
            } else {
                AddPipeRunObjects(x, y, mid, y + 30, 1, true, label, pipeID, colour, "");
            }
            int p = c + 10;
            for (const int portPipe : ports) {
                // A port holding 0 or the ID of a pipe without a row counts as free and gets a
                // link mark.
                if (portPipe != 0 && FindRow(pipes, portPipe)) {
                    // Each port walks with its own cursor, so what hangs on one port does not
                    // shift the next. The header's width alone sets the shared cursor afterwards.
                    int portCursor = p;
                    LayoutPipeworkDiagram(portPipe, y + 42, p, run, equivalent, portCursor, lcHeaderPort, -1);
                } else {
                    AddLinkMarkObject(p, y + 42);
                }
                p += 45;
            }
            cursor = c + size * 45;
            break;
        }
        // A pipe with any other child type is not drawn, though its length has already been added
        // to FTotalExtension.
        default:
            break;
    }
}

}  // namespace selector
