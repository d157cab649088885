// The control wiring page's own state: the drawing list its "Draw" fills, the tree of wiring
// systems and the drag under way. TfrmMain holds one TWiring (made on first use); the Qt page
// paints the objects and shows the tree, nothing here knows Qt.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace selector {

// The kinds of drawing objects.
enum TWiringObjectType { woIndoorUnit = 1, woUnit = 2, woOutdoorUnit = 3, woWire = 4 };

// One object of the wiring drawing. Pictures stand at (x1, y1); a wire runs from (x1, y1) to
// (x2, y2). The hit fields, itemID and Label are kept but never filled.
struct TWiringObject {
    int ID = 0;
    int objectType = 0;
    int hotx1 = 0, hotx2 = 0, hoty1 = 0, hoty2 = 0;
    int x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    int itemID = 0;
    std::string Label;
};

// The pictures' sizes in the drawing, by object type (1 to 3).
struct TWiringPictureSize {
    int Width, Height;
};
TWiringPictureSize WiringPictureSize(int objectType);

// A node of the wiring tree: a wiring system (NodeType 1) with its systems (NodeType 2) below.
// The columns after the caption: the node type, the ID, and for a system its wiring system and
// position in it.
struct TWiringTreeNode {
    std::string Caption;
    int NodeType = 0;
    int ID = 0;
    std::optional<int> WiringSystem;
    std::optional<int> WiringSystemOrd;
    std::vector<TWiringTreeNode> Children;
};

// The node a drag started on: only a system node starts one, and keeps its system and wiring
// system.
struct TWiringDrag {
    int NodeID = 0;
    int NodeType = 0;
    bool Dragging = false;
    int SystemID = 0;
    std::optional<int> WiringSystem;
};

struct TWiring {
    // memWiringObjects, in append order; ID counts up from 1 across "Draw"s until "Build" empties it.
    std::vector<TWiringObject> Objects;
    int NextObjectID = 1;
    std::vector<TWiringTreeNode> Tree;
    TWiringDrag Drag;
    // The systems and units the "Draw" under way placed: each once, whatever the chains say.
    std::set<int> DrawnSystems;
    std::set<int> DrawnUnits;
};

// The core marks across the middle of a wire: for each of `cores`, the mark's two ends
// (x1, y1, x2, y2). Horizontal wires (y1 = y2) get slanted marks 4 pixels apart along x, others
// along y; the middle is rounded to the nearest pixel, ties to even.
struct TWireMark {
    int x1, y1, x2, y2;
};
std::vector<TWireMark> WireCoreMarks(int x1, int y1, int x2, int y2, int cores);

}  // namespace selector
