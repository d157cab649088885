// The control wiring page: wiring systems built from the project's systems, wires chaining their
// units and the systems of one wiring system, the drawing laid out from the chains, the tree and
// its drag and drop.
#include "selector/output/wiring.h"

#include <cassert>
#include <cmath>
#include <string>

#include "engine/components/query.h"
#include "engine/components/table.h"
#include "selector/pipework/pipework.h"
#include "selector/shell/globals.h"
#include "selector/shell/main_window.h"

namespace selector {

namespace {

// Turns the project's systems and units into linked wire rows, draws those links as a list of
// lines and pictures, and lets systems be moved between wiring systems. The links live in the
// tables: a wiring system names its first system, a system's indoorWire starts its unit chain,
// each chained unit's childWire leads to the next wire, and a system's outWire leads to a further
// system. Building writes these links and the layout follows them recursively, so a build or a
// move shows in the drawing after the next draw. The drawing objects, tree and drag share one
// TWiring state, and OnWiringChanged announces changes to the objects or tree.
std::string Str(int value) {
    return std::to_string(value);
}

db::Variant IDValue(int id) {
    return db::Variant(int64_t{id});
}

// An integer column's value; nullopt when null.
std::optional<int> OptionalInt(const db::TDataSet& data, const char* field) {
    const db::TField* value = data.FieldByName(field);
    if (value->IsNull()) return std::nullopt;
    return static_cast<int>(value->AsInteger());
}

// Null becomes 0, which this page also treats as "no row" for IDs. Use OptionalInt where null must
// stay distinct, as for outWire and childWire.
int IntOf(const db::TDataSet& data, const char* field) {
    return OptionalInt(data, field).value_or(0);
}

// Handed to TFamilyState together with the new TWiring, as the function that frees it.
void DeleteWiring(TWiring* wiring) {
    delete wiring;
}

// The default cursor when the step ends, also on error.
class TWiringCursor {
public:
    TWiringCursor() { Screen.SetCursor(TCursor::crHourGlass); }
    ~TWiringCursor() { Screen.SetCursor(TCursor::crDefault); }
    // A copy would have its own destructor and put the default cursor back while the step still
    // runs.
    TWiringCursor(const TWiringCursor&) = delete;
    TWiringCursor& operator=(const TWiringCursor&) = delete;
};

}  // namespace

TWiringPictureSize WiringPictureSize(int objectType) {
    switch (objectType) {
        case woIndoorUnit: return {40, 37};
        case woUnit: return {40, 26};
        case woOutdoorUnit: return {40, 45};
        // Wires have no picture size. With asserts compiled out, the caller gets an empty size.
        default: assert(false && "not a picture"); return {0, 0};
    }
}

std::vector<TWireMark> WireCoreMarks(int x1, int y1, int x2, int y2, int cores) {
    std::vector<TWireMark> marks;
    // Marks are centred by stepping back 2 pixels per core from the middle. A wire from x 55 to 95
    // with 3 cores has its middle at 75, so f is 69, 73 and 77 and the first mark runs from (73, y
    // - 5) to (69, y + 6). With 0 cores the result is empty.
    for (int i = 0; i < cores; ++i) {
        if (y1 == y2) {
            const int f = x1 + static_cast<int>(std::nearbyint((x2 - x1) / 2.0)) - 2 * cores + 4 * i;
            marks.push_back({f + 4, y1 - 5, f, y1 + 6});
        } else {
            const int f = y1 + static_cast<int>(std::nearbyint((y2 - y1) / 2.0)) - 2 * cores + 4 * i;
            marks.push_back({x1 - 5, f + 4, x1 + 6, f});
        }
    }
    return marks;
}

// ---- Family state -------------------------------------------------------------------------------

TWiring& TfrmMain::WiringState() {
    // The accessors and handlers reach the state through here, so the page can be asked for its
    // objects or tree before anything was built or drawn.
    if (!FWiring) FWiring = TFamilyState<TWiring>(new TWiring, &DeleteWiring);
    return *FWiring;
}

const std::vector<TWiringObject>& TfrmMain::memWiringObjects() {
    return WiringState().Objects;
}

const std::vector<TWiringTreeNode>& TfrmMain::WiringTree() {
    return WiringState().Tree;
}

// ---- Buttons ------------------------------------------------------------------------------------

void TfrmMain::BitBtn1Click() {
    // Only the list is emptied; NextObjectID is not reset, so the next drawing continues the
    // numbering.
    WiringState().Objects.clear();
    BuildWiringSystems();
    if (OnWiringChanged) OnWiringChanged();
}

void TfrmMain::BitBtn2Click() {
    // Starts at (10, 10) and appends to the objects already listed, since the layout does not
    // clear them.
    LayoutWiringDiagram(10, 10);
    if (OnWiringChanged) OnWiringChanged();
}

void TfrmMain::BitBtn3Click() {
    RebuildWiringTree();
}

void TfrmMain::BitBtn4Click() {
    std::string name = "wiring system 1";
    // Takes the lowest free number: with 1 and 2 in use, the loop stops at "wiring system 3".
    for (int n = 2; !IsWiringSystemNameFree(name); ++n) name = "wiring system " + Str(n);
    {
        TPipework::TComponentsScope set(PipeworkState());
        kavori::TKAVORITable& wiringSystem = set->Table("wiringSystem");
        wiringSystem.Append();
        // The new row gets a name but no first system; RelinkWiringSystem sets FirstChild when a
        // system is dropped on it.
        wiringSystem.FieldByName("wiringSystemName")->SetAsString(name);
        wiringSystem.Post();
    }
    RebuildWiringTree();
}

void TfrmMain::SpeedButton1Click() {}
void TfrmMain::SpeedButton2Click() {}
void TfrmMain::pbWiringMouseDown() {}

void TfrmMain::tabSheetWiringShow() {
    TWiringCursor cursor;
    // The query is created on the first show only. Its inner join leaves out systems without a
    // wiring system, and wiring systems without systems.
    if (!qryWiringSystems)
        qryWiringSystems = NewQuery({"SELECT system.id,wiringSystem.wiringSystemName, system.systemName, wiringSystem.ID AS "
                                     "wiringSystemID FROM wiringSystem INNER JOIN system on "
                                     "system.wiringsystem=wiringsystem.id"});
    // Closing first makes Open run the query again, so changes since the last show appear.
    qryWiringSystems->Close();
    qryWiringSystems->Open();
}

// ---- Chains -------------------------------------------------------------------------------------

void TfrmMain::BuildWiringSystems() {
    TPipework::TComponentsScope set(PipeworkState());
    // Drops every wiring system, including those added by hand with BitBtn4Click.
    set->Exec("DELETE FROM wiringSystem");
    kavori::TKAVORITable& wiringSystem = set->Table("wiringSystem");
    kavori::TKAVORITable& wire = set->Table("wire");
    kavori::TKAVORITable& system = set->Table("system");

    // The IDs are collected before the main loop because Locate and Post inside it move the cursor
    // of this same table.
    std::vector<int> systems;
    for (system.First(); !system.Eof(); system.Next()) systems.push_back(IntOf(system, "ID"));
    const int count = static_cast<int>(systems.size());
    // The wire appended for the previous system, waiting for its child; 0 for none.
    int pendingWire = 0;
    for (int n = 1; n <= count; ++n) {
        const int systemID = systems[n - 1];
        wiringSystem.Append();
        wiringSystem.FieldByName("FirstChild")->SetAsInteger(systemID);
        // Type 1 marks the child as a system and 2 as a unit; LayoutWireChain branches on the same
        // values in the wire table.
        wiringSystem.FieldByName("firstChildType")->SetAsInteger(1);
        wiringSystem.FieldByName("wiringSystemName")->SetAsString("wiring system " + Str(n));
        wiringSystem.Post();
        // Read after Post, while the table still stands on the new row; the system below stores it
        // as its link back.
        const int wiringSystemID = IntOf(wiringSystem, "ID");

        const int indoorWire = BuildSystemWires(systemID);
        if (!system.Locate("ID", {IDValue(systemID)}, 0)) continue;
        system.Edit();
        system.FieldByName("indoorWire")->SetAsInteger(indoorWire);
        system.FieldByName("wiringSystem")->SetAsInteger(wiringSystemID);
        system.FieldByName("wiringSystemOrd")->SetAsInteger(1);
        // Every system its own wiring system: no link to another system survives a build.
        system.FieldByName("outWire")->Clear();
        system.Post();

        // The wire appended for the previous system leads here; another waits for the next one.
        if (pendingWire != 0 && wire.Locate("ID", {IDValue(pendingWire)}, 0)) {
            wire.Edit();
            wire.FieldByName("Child")->SetAsInteger(systemID);
            wire.Post();
        }
        pendingWire = 0;
        if (n < count) {
            wire.Append();
            wire.FieldByName("ChildType")->SetAsInteger(1);
            wire.Post();
            pendingWire = IntOf(wire, "ID");
        }
    }
}

// Chains the units of one system and returns the ID of the first wire, or -1 when there are no
// units. For units A, B and C it appends wires 1, 2 and 3 leading to them, sets A's childWire to 2
// and B's to 3, and returns 1 for the system's indoorWire.
int TfrmMain::BuildSystemWires(int systemID) {
    TPipework::TComponentsScope set(PipeworkState());
    kavori::TKAVORITable& wire = set->Table("wire");
    kavori::TKAVORITable& unitTable = set->Table("unit");
    std::vector<int> units;
    {
        // The query has no ORDER BY, so the chain follows whatever order the rows arrive in. The
        // IDs are copied out before the unit table is edited.
        auto query = set->Query("SELECT * FROM unit WHERE system=" + Str(systemID));
        for (query->First(); !query->Eof(); query->Next()) units.push_back(IntOf(*query, "ID"));
    }
    int first = -1;
    int previousUnit = 0;
    for (const int unitID : units) {
        wire.Append();
        wire.FieldByName("Child")->SetAsInteger(unitID);
        wire.FieldByName("ChildType")->SetAsInteger(2);
        wire.Post();
        const int wireID = IntOf(wire, "ID");
        if (first == -1) {
            // From the second wire on, the link is stored on the unit before it, which is why
            // previousUnit trails one step behind.
            first = wireID;
        } else if (unitTable.Locate("ID", {IDValue(previousUnit)}, 0)) {
            unitTable.Edit();
            unitTable.FieldByName("childWire")->SetAsInteger(wireID);
            unitTable.Post();
        }
        previousUnit = unitID;
    }
    return first;
}

// ---- Layout -------------------------------------------------------------------------------------

void TfrmMain::LayoutWiringDiagram(int x0, int y) {
    TWiring& wiring = WiringState();
    // These sets cover one draw. Left filled, they would make the next draw skip every system and
    // unit already placed.
    wiring.DrawnSystems.clear();
    wiring.DrawnUnits.clear();
    TPipework::TComponentsScope set(PipeworkState());
    struct TWiringSystemRow {
        std::optional<int> FirstChild, FirstChildType;
    };
    // The rows are read completely first, so this query is finished before the recursive layout
    // opens its own.
    std::vector<TWiringSystemRow> rows;
    {
        auto query = set->Query("SELECT * FROM wiringSystem");
        for (query->First(); !query->Eof(); query->Next())
            rows.push_back({OptionalInt(*query, "FirstChild"), OptionalInt(*query, "firstChildType")});
    }
    for (const TWiringSystemRow& row : rows) {
        int x = x0;
        if (row.FirstChildType == 1 && row.FirstChild && !wiring.DrawnSystems.contains(*row.FirstChild)) {
            std::optional<int> indoorWire, outWire;
            bool found = false;
            {
                auto system = set->Query("SELECT * FROM system WHERE ID=" + Str(*row.FirstChild));
                if (!system->IsEmpty()) {
                    found = true;
                    indoorWire = OptionalInt(*system, "indoorWire");
                    outWire = OptionalInt(*system, "outWire");
                }
            }
            if (found) {
                // Marked before its chains are followed, so a chain leading back to this system
                // stops there instead of recursing without end.
                wiring.DrawnSystems.insert(*row.FirstChild);
                AddWiringUnitObject(x, y);
                // With the outdoor picture at (10, 10), the indoor chain starts at (50, 40): right
                // of the 40 pixel wide picture and 30 below its top.
                y += 30;
                x += 40;
                LayoutWireChain(indoorWire.value_or(0), x, 1, y);
                if (outWire) LayoutWireChain(*outWire, x0, 2, y);
            }
        }
        // Since y is passed by reference through the chain, this spacing starts below any further
        // systems the chain drew. A row that drew nothing still takes its 100 pixels.
        y += 100;
    }
}

// Draws one wire and then whatever it leads to, moving x and y on for the caller. Kind 1 is a
// horizontal wire along the units, any other kind a vertical one down to the next system. An ID
// without a wire row, such as the -1 of a system without units, draws nothing and ends the chain.
void TfrmMain::LayoutWireChain(int wireID, int& x, int kind, int& y) {
    TWiring& wiring = WiringState();
    TPipework::TComponentsScope set(PipeworkState());
    std::optional<int> child, childType;
    {
        auto wire = set->Query("SELECT * FROM wire WHERE id=" + Str(wireID));
        if (wire->IsEmpty()) return;
        child = OptionalInt(*wire, "Child");
        childType = OptionalInt(*wire, "ChildType");
    }
    // From (50, 40) the bracket goes (50, 45), (55, 40), (95, 40), (100, 45). Only the long middle
    // part carries the 3 core marks, and x ends at 100, where the next wire begins.
    if (kind == 1) {
        AddWireObject(x, y + 5, x + 5, y, 0);
        AddWireObject(x + 5, y, x + 45, y, 3);
        AddWireObject(x + 45, y, x + 50, y + 5, 0);
    } else {
        AddWireObject(x, y, x, y + 50, 3);
    }
    x += 50;

    if (childType == 2) {
        LayoutUnitWiring(child.value_or(0), x, y);
    } else if (childType == 1) {
        const int systemID = child.value_or(0);
        if (wiring.DrawnSystems.contains(systemID)) return;
        wiring.DrawnSystems.insert(systemID);
        // The vertical wire is 50 long, so the next outdoor picture starts 10 pixels below its
        // end.
        y += 60;
        x = 10;
        AddWiringUnitObject(10, y);
        y += 30;
        std::optional<int> indoorWire, outWire;
        {
            auto system = set->Query("SELECT * FROM system WHERE ID=" + Str(systemID));
            if (!system->IsEmpty()) {
                indoorWire = OptionalInt(*system, "indoorWire");
                outWire = OptionalInt(*system, "outWire");
            }
        }
        x += 40;
        LayoutWireChain(indoorWire.value_or(0), x, 1, y);
        if (outWire) {
            // The indoor chain has moved x to the right; the wire to the next system must leave
            // from the left edge again.
            x = 10;
            LayoutWireChain(*outWire, x, 2, y);
        }
        y += 100;
    }
}

void TfrmMain::LayoutUnitWiring(int unitID, int& x, int& y) {
    TWiring& wiring = WiringState();
    // A unit already placed is not drawn again, and its childWire is not followed, so a loop among
    // the units ends here.
    if (wiring.DrawnUnits.contains(unitID)) return;
    TPipework::TComponentsScope set(PipeworkState());
    std::optional<int> childWire;
    {
        auto unit = set->Query("SELECT * FROM unit WHERE id=" + Str(unitID));
        if (unit->IsEmpty()) return;
        childWire = OptionalInt(*unit, "childWire");
    }
    wiring.DrawnUnits.insert(unitID);
    TWiringObject picture;
    picture.ID = wiring.NextObjectID++;
    picture.objectType = woIndoorUnit;
    // Centres the 40 pixel wide picture on the wire's end, one pixel below its tip at y + 5. With
    // x 100 and y 40 it stands at (80, 46).
    picture.x1 = x - 20;
    picture.y1 = y + 6;
    wiring.Objects.push_back(picture);
    if (childWire) LayoutWireChain(*childWire, x, 1, y);
}

void TfrmMain::AddWiringUnitObject(int x, int y) {
    TWiring& wiring = WiringState();
    TWiringObject picture;
    picture.ID = wiring.NextObjectID++;
    picture.objectType = woOutdoorUnit;
    picture.x1 = x;
    picture.y1 = y;
    wiring.Objects.push_back(picture);
}

// Appends the wire and then its core marks, each as a woWire object with its own ID. A wire with 3
// cores therefore adds 4 objects.
void TfrmMain::AddWireObject(int x1, int y1, int x2, int y2, int cores) {
    TWiring& wiring = WiringState();
    const auto add = [&wiring](int ax1, int ay1, int ax2, int ay2) {
        TWiringObject line;
        line.ID = wiring.NextObjectID++;
        line.objectType = woWire;
        line.x1 = ax1;
        line.y1 = ay1;
        line.x2 = ax2;
        line.y2 = ay2;
        wiring.Objects.push_back(line);
    };
    add(x1, y1, x2, y2);
    for (const TWireMark& mark : WireCoreMarks(x1, y1, x2, y2, cores)) add(mark.x1, mark.y1, mark.x2, mark.y2);
}

// ---- Tree and moves -----------------------------------------------------------------------------

void TfrmMain::RebuildWiringTree() {
    TWiring& wiring = WiringState();
    wiring.Tree.clear();
    TPipework::TComponentsScope set(PipeworkState());
    {
        auto wiringSystems = set->Query("SELECT * FROM wiringSystem ORDER BY wiringSystemName");
        for (wiringSystems->First(); !wiringSystems->Eof(); wiringSystems->Next()) {
            TWiringTreeNode node;
            node.Caption = wiringSystems->FieldByName("wiringSystemName")->AsString();
            node.NodeType = 1;
            node.ID = IntOf(*wiringSystems, "ID");
            wiring.Tree.push_back(std::move(node));
        }
    }
    // The references into Tree stay valid because this pass adds only to each node's Children,
    // never to Tree itself.
    for (TWiringTreeNode& node : wiring.Tree) {
        auto systems =
            set->Query("SELECT * FROM system WHERE wiringSystem=" + Str(node.ID) + " ORDER BY wiringSystemOrd");
        for (systems->First(); !systems->Eof(); systems->Next()) {
            TWiringTreeNode child;
            child.Caption = systems->FieldByName("systemName")->AsString();
            child.NodeType = 2;
            child.ID = IntOf(*systems, "ID");
            child.WiringSystem = OptionalInt(*systems, "WiringSystem");
            child.WiringSystemOrd = OptionalInt(*systems, "WiringSystemOrd");
            node.Children.push_back(std::move(child));
        }
    }
    if (OnWiringChanged) OnWiringChanged();
}

// Links a system to the end of a wiring system: through a new wire from its last system, or as
// FirstChild when it has none. Call it before the system's own WiringSystem is changed, or the
// query could find the moved system itself as the last one.
void TfrmMain::RelinkWiringSystem(int systemID, int wiringSystemID) {
    TPipework::TComponentsScope set(PipeworkState());
    std::optional<int> lastSystem;
    {
        auto systems = set->Query("SELECT * FROM system WHERE wiringSystem=" + Str(wiringSystemID) +
                                  " ORDER BY wiringSystemOrd DESC");
        // Descending order puts the last system in the first row.
        if (!systems->IsEmpty()) lastSystem = IntOf(*systems, "ID");
    }
    if (lastSystem) {
        kavori::TKAVORITable& wire = set->Table("wire");
        wire.Append();
        wire.FieldByName("Child")->SetAsInteger(systemID);
        wire.FieldByName("ChildType")->SetAsInteger(1);
        wire.Post();
        const int wireID = IntOf(wire, "ID");
        kavori::TKAVORITable& system = set->Table("system");
        if (system.Locate("ID", {IDValue(*lastSystem)}, 0)) {
            system.Edit();
            system.FieldByName("outWire")->SetAsInteger(wireID);
            system.Post();
        }
    } else {
        kavori::TKAVORITable& wiringSystem = set->Table("wiringSystem");
        if (wiringSystem.Locate("ID", {IDValue(wiringSystemID)}, 0)) {
            wiringSystem.Edit();
            wiringSystem.FieldByName("FirstChild")->SetAsInteger(systemID);
            wiringSystem.FieldByName("firstChildType")->SetAsInteger(1);
            wiringSystem.Post();
        }
    }
}

void TfrmMain::RemoveEmptyWiringSystems() {
    TPipework::TComponentsScope set(PipeworkState());
    struct TEmpty {
        int ID;
        std::string Name;
    };
    // Empty systems are gathered first, so the query is finished before the dialogs open and rows
    // are deleted.
    std::vector<TEmpty> empty;
    {
        // COUNT(system.ID) skips the nulls the left join gives a wiring system without systems, so
        // it yields 0 there; COUNT(*) would yield 1.
        auto counts = set->Query(
            "SELECT wiringSystem.wiringSystemName, wiringSystem.ID AS WSID, COUNT(system.ID) AS systemCount FROM "
            "wiringSystem LEFT JOIN system ON system.wiringSystem=wiringSystem.id GROUP BY wiringSystem.ID");
        for (counts->First(); !counts->Eof(); counts->Next())
            if (IntOf(*counts, "systemCount") == 0)
                empty.push_back({IntOf(*counts, "WSID"), counts->FieldByName("wiringSystemName")->AsString()});
    }
    for (const TEmpty& row : empty) {
        const std::string text = "Wiring system \"" + row.Name + "\" is empty, would you like to remove it ?";
        if (View().MessageDlg(text, mtConfirmation, mbYes | mbNo) != mrYes) continue;
        set->Exec("DELETE FROM wiringSystem WHERE ID=" + Str(row.ID));
        // Rebuilt after each removal, so the tree is up to date when the next question appears.
        RebuildWiringTree();
    }
}

void TfrmMain::tvWiringMouseDown(int nodeType, int nodeID, std::optional<int> wiringSystem) {
    TWiringDrag& drag = WiringState().Drag;
    // Clears what an earlier drag left, so pressing on a wiring system node cannot move the system
    // dragged before.
    drag = TWiringDrag{};
    drag.NodeID = nodeID;
    drag.NodeType = nodeType;
    if (nodeType == 2) {
        drag.Dragging = true;
        drag.SystemID = nodeID;
        drag.WiringSystem = wiringSystem;
    }
}

bool TfrmMain::tvWiringDragOver(int targetNodeType) const {
    // Systems can be dropped on wiring system nodes only, not on other systems.
    return targetNodeType == 1;
}

void TfrmMain::tvWiringDragDrop(int targetID) {
    // Works on a copy, with the flag cleared at once, so a second drop without a new mouse press
    // moves nothing.
    const TWiringDrag drag = WiringState().Drag;
    WiringState().Drag.Dragging = false;
    // Dropping on the system's present wiring system changes nothing. A system that has none
    // compares as different from any target and is moved.
    if (drag.Dragging && drag.WiringSystem != targetID) {
        RelinkWiringSystem(drag.SystemID, targetID);
        {
            TPipework::TComponentsScope set(PipeworkState());
            kavori::TKAVORITable& system = set->Table("system");
            if (system.Locate("ID", {IDValue(drag.SystemID)}, 0)) {
                system.Edit();
                system.FieldByName("WiringSystem")->SetAsInteger(targetID);
                // A high position sorts the system behind those with lower ones until
                // RenumberWiringSystemOrd runs for the target.
                system.FieldByName("WiringSystemOrd")->SetAsInteger(100000);
                system.Post();
            }
        }
        RenumberWiringSystemOrd(targetID);
        RebuildWiringTree();
    }
    // Runs after every drop, even one that moved nothing, so the question can also concern wiring
    // systems that were empty before.
    RemoveEmptyWiringSystems();
}

}  // namespace selector
