// The pipework structure: lookups of placement rows, the ordering of a container's items, the
// refresh every structure command ends with, and the structure tree of the Pipework page.
#include <cassert>
#include <string>

#include "engine/components/query.h"
#include "engine/components/table.h"
#include "selector/pipework/pipework.h"
#include "selector/pipework/placement_index.h"
#include "selector/shell/globals.h"
#include "selector/shell/main_window.h"

namespace selector {

namespace {

std::string Str(int value) {
    return std::to_string(value);
}

// The value of an integer column; 0 for null.
int IntOf(const kavori::TKAVORIQuery& query, const char* field) {
    return static_cast<int>(query.FieldByName(field)->AsInteger());
}

// Both recalculation flags are lowered when the step ends, also on error.
class TRecalculationFlags {
public:
    // The flags are not counted: an inner instance that ends would lower them for an outer one
    // too, so instances must not be nested.
    explicit TRecalculationFlags(TfrmMain& main) : Main(main) { Main.FRecalculating = Main.FSystemUpdating = true; }
    ~TRecalculationFlags() { Main.FRecalculating = Main.FSystemUpdating = false; }
    TRecalculationFlags(const TRecalculationFlags&) = delete;
    TRecalculationFlags& operator=(const TRecalculationFlags&) = delete;

private:
    TfrmMain& Main;
};

}  // namespace

// A parent column can say "no parent" in several ways: null, 0, or the -1 that MoveStructureItem
// writes into the columns it does not use. All of them must count as unused.
bool ParentInUse(const db::TField& field) {
    return !field.IsNull() && field.AsInteger() > 0;
}

// ---- Family state -------------------------------------------------------------------------------

TPipework& TfrmMain::PipeworkState() {
    // The state is made at its first use and handed over with its own deleter, so callers need no
    // set-up step.
    if (!FPipework) FPipework = TFamilyState<TPipework>(new TPipework(*this), &DeletePipework);
    return *FPipework;
}

// Tests FPipework itself instead of calling PipeworkState, which would create the whole state just
// to release nothing.
void TfrmMain::ReleasePipeworkStatements() {
    if (FPipework) FPipework->ReleaseStatements();
}

TStructureTree& TfrmMain::tvb() {
    return PipeworkState().Tree;
}

const std::set<std::tuple<int, int, int>>& TfrmMain::memExpandedNodes() {
    return PipeworkState().ExpandedNodes;
}

TPipeworkComponents* TfrmMain::PipeworkComponents() {
    return PipeworkState().Components();
}

// 0 stands for no system: the table is missing, closed or empty. Callers put the result straight
// into their SQL, where a negative or missing value would need a case of its own.
int TfrmMain::CurrentSystemID() {
    if (!dbiSystem || !dbiSystem->Active() || dbiSystem->IsEmpty()) return 0;
    return static_cast<int>(dbiSystem->FieldByName("ID")->AsInteger());
}

// ---- Lookups ------------------------------------------------------------------------------------

float TfrmMain::GetItemUnitSize(int itemID) {
    // Goes from the placement row to the unit and from the unit's model to its product row. A
    // missing row at either step, or a null size, gives 0. itemID is the ID in branchItems, not
    // the unit's own ID.
    TPipework::TComponentsScope set(PipeworkState());
    int unitID;
    {
        auto item = set->Query("SELECT * FROM branchItems WHERE ID=" + Str(itemID));
        if (item->Eof()) return 0;
        unitID = IntOf(*item, "ItemID");
    }
    // The product row is chosen by model and country, as the sizes are in ReadWalk, so both give
    // the size for the same country.
    auto unit = set->Query("SELECT * FROM unit INNER JOIN kesmain ON (unit.unit=kesmain.KesFCModelNo) WHERE country =" +
                           QuotedValue(FCountry) + " AND unit.ID=" + Str(unitID));
    if (unit->Eof()) return 0;
    const db::TField* size = unit->FieldByName("unitSize");
    return size->IsNull() ? 0.0f : static_cast<float>(size->AsFloat());
}

// Turns a placement row's ID into the ID of the object it places, 0 without the row.
int TfrmMain::GetItemRef(int itemID) {
    TPipework::TComponentsScope set(PipeworkState());
    auto item = set->Query("SELECT * FROM branchItems WHERE ID=" + Str(itemID));
    return item->Eof() ? 0 : IntOf(*item, "ItemID");
}

// The position of a placement row, 0 when the row is gone. tvbDragDrop adds 1 to it to get the
// place after the target, so a vanished target leads to position 1.
int TfrmMain::GetItemOrd(int itemID) {
    TPipework::TComponentsScope set(PipeworkState());
    auto item = set->Query("SELECT * FROM branchItems WHERE ID =" + Str(itemID));
    return item->Eof() ? 0 : IntOf(*item, "Ord");
}

// The root is the branch of the system with no parent branch, null or 0. Without one the result is
// -1, which is why MoveStructureItem tests for a root above 0 before it walks.
int TfrmMain::GetRootBranchID(int systemID) {
    TPipework::TComponentsScope set(PipeworkState());
    auto branch =
        set->Query("SELECT * FROM branch WHERE system=" + Str(systemID) + " AND ((parentBranch IS NULL) OR (parentBranch=0))");
    return branch->Eof() ? -1 : IntOf(*branch, "ID");
}

// ---- Ordering -----------------------------------------------------------------------------------

namespace {

// The walk of renumbering and shifting: the query's rows, in its order, get `first`, first + 1,
// ... in `column` of the table's row of the same ID; the position advances for every query row.
void WriteOrdRows(int first, kavori::TKAVORIQuery& query, kavori::TKAVORITable& table, const char* column) {
    // With `first` 1, rows of Ord 2, 5 and 5 become 1, 2 and 3, so gaps and duplicates both
    // disappear.
    int position = first;
    for (query.First(); !query.Eof(); query.Next(), ++position) {
        // A row missing from the table still uses up its number: if the second of three is not
        // found, the others get 1 and 3.
        if (!table.Locate("ID", {query.FieldByName("ID")->AsVariant()}, 0)) continue;
        table.Edit();
        table.FieldByName(column)->SetAsInteger(position);
        table.Post();
    }
}

}  // namespace

// Serves renumbering, where `first` is 1, and shifting, where it is the position after the one
// being freed.
void TfrmMain::ShiftOrdRows(int first, kavori::TKAVORIQuery& query, kavori::TKAVORITable& table) {
    WriteOrdRows(first, query, table, "Ord");
}

// Gives the branch's items 1, 2, 3 and so on in their present order. Moves rely on this: a row
// written with Ord 0 sorts before the others and ends up first.
void TfrmMain::RenumberBranchOrd(int branchID) {
    TPipework::TComponentsScope set(PipeworkState());
    auto items = set->Query("SELECT * FROM branchitems WHERE branch=" + Str(branchID) + " ORDER BY Ord");
    ShiftOrdRows(1, *items, set->Table("branchitems"));
}

void TfrmMain::RenumberHROrd(int hrID) {
    TPipework::TComponentsScope set(PipeworkState());
    auto items = set->Query("SELECT * FROM branchitems WHERE HR=" + Str(hrID) + " ORDER BY Ord");
    ShiftOrdRows(1, *items, set->Table("branchitems"));
}

// A port is named by header and port number together; the number alone would mix the items of
// different headers.
void TfrmMain::RenumberHeaderPortOrd(int headerID, int port) {
    TPipework::TComponentsScope set(PipeworkState());
    auto items = set->Query("SELECT * FROM branchitems WHERE header=" + Str(headerID) + " AND headerSubPipeID=" + Str(port) +
                            " ORDER BY Ord");
    ShiftOrdRows(1, *items, set->Table("branchitems"));
}

// The same walk over the systems of one wiring system. These have an order column of their own,
// hence WriteOrdRows instead of ShiftOrdRows.
void TfrmMain::RenumberWiringSystemOrd(int wiringSystemID) {
    TPipework::TComponentsScope set(PipeworkState());
    auto systems = set->Query("SELECT * FROM System WHERE wiringSystem=" + Str(wiringSystemID) + " ORDER BY wiringSystemOrd");
    WriteOrdRows(1, *systems, set->Table("system"), "wiringSystemOrd");
}

// Frees position n. With n = 3, items at 1, 2, 3 and 4 become 1, 2, 4 and 5. Items before n are
// not touched, and gaps from n on close: 3 and 7 become 4 and 5.
void TfrmMain::ShiftBranchOrd(int branchID, int n) {
    TPipework::TComponentsScope set(PipeworkState());
    auto items =
        set->Query("SELECT * FROM branchitems WHERE branch=" + Str(branchID) + " AND Ord>=" + Str(n) + " ORDER BY Ord");
    ShiftOrdRows(n + 1, *items, set->Table("branchitems"));
}

// As ShiftBranchOrd, for the items of an HR box. It must run before the new row is written at n,
// or that row would be moved as well.
void TfrmMain::ShiftHROrd(int hrID, int n) {
    TPipework::TComponentsScope set(PipeworkState());
    auto items = set->Query("SELECT * FROM branchitems WHERE hr=" + Str(hrID) + " AND Ord>=" + Str(n) + " ORDER BY Ord");
    ShiftOrdRows(n + 1, *items, set->Table("branchitems"));
}

// As ShiftBranchOrd, within one port of one header.
void TfrmMain::ShiftHeaderPortOrd(int headerID, int port, int n) {
    TPipework::TComponentsScope set(PipeworkState());
    auto items = set->Query("SELECT * FROM branchitems WHERE header=" + Str(headerID) + " AND headerSubPipeID=" + Str(port) +
                            " AND Ord>=" + Str(n) + " ORDER BY Ord");
    ShiftOrdRows(n + 1, *items, set->Table("branchitems"));
}

// ---- The refresh after a structure change -------------------------------------------------------

void TfrmMain::RefreshStructure(const std::vector<std::string>& panels, int selectType, int selectID) {
    // One set of components is held for the whole refresh. The order matters: the tree first, then
    // the pipe rows and their sizes, then what is built on them, the kit list, the diagram and the
    // limits.
    TPipework::TComponentsScope set(PipeworkState());
    for (const std::string& panel : panels) View().SetVisible(panel, false);
    // The structure read once for the tree and the pipe rows: nothing between them moves an item.
    TIndexScope index(*this, *set);
    // RebuildStructureTree returns at once unless this flag is up.
    FTreeChanged = true;
    RebuildStructureTree(selectType, selectID);
    {
        // The rows and their sizes together: a step failing leaves the tables as they were.
        TWriteTransaction transaction(*set);
        // The rows are generated before the recalculation, which needs them to exist to give them
        // sizes.
        GeneratePipeRows();
        {
            // The block ends before the commit, so the flags are down again when the transaction
            // closes and while the diagram is refreshed.
            TRecalculationFlags flags(*this);
            RecalculateSystemPipework();
        }
        transaction.Commit();
    }
    // From here on the new pipe rows are committed; an error in these last steps does not take
    // them back.
    BuildKitListQuery();
    FDiagramChanged = true;
    RefreshDiagramAndLimits(false);
    FModified = true;
}

// ---- The structure tree -------------------------------------------------------------------------

namespace {

// The toolbar items that act on the selection.
constexpr const char* kInsertSubmenu = "TBSubmenuItem6";
constexpr const char* kDeleteItem = "TBItem14";

// The default cursor when the rebuild ends, also on error.
class TCursorRestore {
public:
    TCursorRestore() = default;
    // The cursor goes back to the default, not to the one found before: a caller that set an
    // hourglass has lost it after a rebuild.
    ~TCursorRestore() { Screen.SetCursor(TCursor::crDefault); }
    TCursorRestore(const TCursorRestore&) = delete;
    TCursorRestore& operator=(const TCursorRestore&) = delete;
};

// For a unit, `id` is its placement row and objectID the unit itself, with no separate placement.
// For a branch, HR box or header, `id` and objectID are both the container's ID and `placement`
// its row in branchitems. The commands depend on this difference.
void SetValues(TStructureNode& node, std::string caption, int type, int id, std::optional<int> placement, int objectID,
               int image) {
    node.Caption = std::move(caption);
    node.NodeType = type;
    node.NodeID = id;
    node.PlacementID = placement;
    node.ObjectID = objectID;
    node.ImageIndex = node.SelectedIndex = image;
}

// Compares NodeID, so a unit to be selected is named by its placement row. A caller that wants no
// selection passes -1, -1.
bool Matches(const TStructureNode& node, int selectType, int selectID) {
    return node.NodeType == selectType && node.NodeID == selectID;
}

}  // namespace

// Saves which nodes are open, clears the tree, builds it again from the root branch down and opens
// the saved nodes. It does nothing while loading or when no change was announced through
// FTreeChanged.
void TfrmMain::RebuildStructureTree(int selectType, int selectID) {
    if (!FTreeChanged || FLoading) return;
    TPipework& pipework = PipeworkState();
    TStructureTree& tree = pipework.Tree;
    if (Screen.Cursor() != TCursor::crHourGlass) Screen.SetCursor(TCursor::crHourGlass);
    // Lowered before the work starts, so a rebuild that fails is not tried again until another
    // change raises the flag.
    FTreeChanged = false;
    pipework.ExpandedNodes.clear();
    // One more node can be asked for through the FExpandNode members, as tvbDragDrop does for the
    // container it dropped into. The request holds for one rebuild and is cleared on the next
    // line.
    if (FExpandNodeType > 0) pipework.ExpandedNodes.emplace(FExpandNodeType, FExpandNodeID, FExpandNodeSubID);
    FExpandNodeType = FExpandNodeID = FExpandNodeSubID = 0;
    tree.SetEnabled(false);
    // The open nodes must be collected before Clear, which removes the nodes holding that state.
    if (TStructureNode* top = tree.FirstTopNode()) SaveExpandedNodes(top);
    {
        // Locals end in reverse order: the tree is reset first, and the cursor changes back after
        // that.
        TCursorRestore cursor;
        // The view shows the nodes as they are, also a part built before an error.
        struct TResetOnExit {
            TStructureTree& Tree;
            ~TResetOnExit() { Tree.Reset(); }
        } reset{tree};
        tree.Clear();
        TPipework::TComponentsScope set(pipework);
        // AddBranchNode leaves out any container found on the path, so the path has to be empty
        // before the root is added.
        pipework.Path.clear();
        int rootID = 0;
        bool hasRoot;
        {
            auto root = set->Query("SELECT ID FROM branch WHERE system=" + Str(CurrentSystemID()) +
                                   " AND ((parentBranch IS NULL) OR (parentBranch=0))");
            hasRoot = !root->Eof();
            if (hasRoot) rootID = IntOf(*root, "ID");
        }
        if (hasRoot) {
            // The whole structure read once, the nodes made from it.
            TIndexScope index(*this, *set);
            // The root hangs in no container and has no placement row; -1 says so and also picks
            // its own image. The calls below open index scopes of their own and use the index held
            // here instead of reading another.
            AddBranchNode(-1, rootID, nullptr, selectType, selectID);
        }
    }
    // The root is opened whatever was saved; the nodes below it follow the saved set.
    if (TStructureNode* top = tree.FirstTopNode()) RestoreExpandedNodes(top, true);
    // The selection was made anew during the rebuild, so the commands that depend on it are
    // enabled or disabled again.
    tvbSelectedCountChange();
    tree.SetEnabled(true);
    tree.Changed();
}

namespace {

// The model of a unit for its caption; empty without the unit's row.
std::string UnitModel(const TPlacementIndex& index, int unitID) {
    const auto unit = index.Units.find(unitID);
    return unit == index.Units.end() ? std::string() : unit->second;
}

// The items of a container or port under `node`, by kind; other kinds add nothing.
void AddItems(TfrmMain& main, TStructureTree& tree, TStructureNode* node, const std::vector<TPlacement>& items,
              const TPlacementIndex& index, int selectType, int selectID) {
    for (const TPlacement& item : items) {
        switch (item.ItemType) {
            case ntUnit: {
                TStructureNode& unit = tree.Add(node);
                SetValues(unit, UnitModel(index, item.ItemID), ntUnit, item.ID, std::nullopt, item.ItemID, 1);
                if (Matches(unit, selectType, selectID)) tree.Select(unit);
                break;
            }
            case ntBranch:
                // The add methods call AddItems in turn, so the tree grows depth first and
                // siblings stay in Ord order.
                main.AddBranchNode(item.ID, item.ItemID, node, selectType, selectID);
                break;
            case ntHR:
                main.AddHRNode(item.ID, item.ItemID, node, selectType, selectID);
                break;
            case ntHeader:
                main.AddHeaderNode(item.ID, item.ItemID, node, selectType, selectID);
                break;
            default:
                break;
        }
    }
}

}  // namespace

void TfrmMain::AddBranchNode(int placementID, int branchID, TStructureNode* parent, int selectType, int selectID) {
    TPipework& pipework = PipeworkState();
    // A container that is already on the way from the root to here is skipped. Without this, rows
    // that place a branch inside itself would recurse without end.
    if (OnPath(pipework.Path, ntBranch, branchID)) return;
    TPipework::TComponentsScope set(pipework);
    TIndexScope index(*this, *set);
    const auto branch = index->Branches.find(branchID);
    // A placement row whose branch no longer exists adds no node, and nothing below it is shown.
    if (branch == index->Branches.end()) return;
    TStructureNode& node = pipework.Tree.Add(parent);
    SetValues(node, branch->second, ntBranch, branchID, placementID, branchID, placementID == -1 ? 3 : 2);
    if (Matches(node, selectType, selectID)) pipework.Tree.Select(node);
    // The step keeps this branch on the path while its items are added. The same branch in two
    // places side by side is therefore not taken for a loop.
    TPathStep step(pipework.Path, ntBranch, branchID);
    // `true` asks for every item: the tree also shows those marked empty.
    AddItems(*this, pipework.Tree, &node, index->Of({ntBranch, branchID}, true), *index, selectType, selectID);
}

// Built like a branch node, with the box's name and the items placed in it.
void TfrmMain::AddHRNode(int placementID, int hrID, TStructureNode* parent, int selectType, int selectID) {
    TPipework& pipework = PipeworkState();
    if (OnPath(pipework.Path, ntHR, hrID)) return;
    TPipework::TComponentsScope set(pipework);
    TIndexScope index(*this, *set);
    const auto hr = index->HRs.find(hrID);
    if (hr == index->HRs.end()) return;
    TStructureNode& node = pipework.Tree.Add(parent);
    SetValues(node, hr->second, ntHR, hrID, placementID, hrID, 4);
    if (Matches(node, selectType, selectID)) pipework.Tree.Select(node);
    TPathStep step(pipework.Path, ntHR, hrID);
    AddItems(*this, pipework.Tree, &node, index->Of({ntHR, hrID}, true), *index, selectType, selectID);
}

void TfrmMain::AddHeaderNode(int placementID, int headerID, TStructureNode* parent, int selectType, int selectID) {
    TPipework& pipework = PipeworkState();
    if (OnPath(pipework.Path, ntHeader, headerID)) return;
    TPipework::TComponentsScope set(pipework);
    TIndexScope index(*this, *set);
    const auto size = index->HeaderSizes.find(headerID);
    if (size == index->HeaderSizes.end()) return;
    TStructureNode& node = pipework.Tree.Add(parent);
    SetValues(node, "Header", ntHeader, headerID, placementID, headerID, 6);
    TPathStep step(pipework.Path, ntHeader, headerID);
    // A node is made for each port the header's size allows, also for an empty one, so that a unit
    // can be dropped there.
    const int ports = HeaderPortCount(size->second);
    for (int port = 1; port <= ports; ++port) {
        TStructureNode& portNode = pipework.Tree.Add(&node);
        SetValues(portNode, Str(port), ntHeaderPort, headerID, placementID, headerID, 5);
        // The port nodes carry the ID and placement of their header; only Port tells them apart.
        // It must be set before the items are added.
        portNode.Port = port;
        AddHeaderPortItems(&portNode, headerID, port, selectType, selectID);
    }
}

void TfrmMain::AddHeaderPortItems(TStructureNode* portNode, int headerID, int port, int selectType, int selectID) {
    assert(portNode);
    TPipework& pipework = PipeworkState();
    if (Matches(*portNode, selectType, selectID)) pipework.Tree.Select(*portNode);
    TPipework::TComponentsScope set(pipework);
    TIndexScope index(*this, *set);
    AddItems(*this, pipework.Tree, portNode, index->Of(TPlacementIndex::PortKey(headerID, port), true), *index,
             selectType, selectID);
}

// The nodes are about to be deleted, so what is kept is type, object and sub ID, not pointers.
// Units hold nothing and are left out.
void TfrmMain::SaveExpandedNodes(TStructureNode* node) {
    for (const auto& child : node->Children) SaveExpandedNodes(child.get());
    if (node->NodeType != ntUnit && node->Expanded)
        PipeworkState().ExpandedNodes.emplace(node->NodeType, node->ObjectID, node->SubID());
}

// `force` holds for the node it is called with and is not passed on, so the root can be opened
// without opening everything.
void TfrmMain::RestoreExpandedNodes(TStructureNode* node, bool force) {
    for (const auto& child : node->Children) RestoreExpandedNodes(child.get(), false);
    const auto& expanded = PipeworkState().ExpandedNodes;
    node->SetExpanded(force || expanded.count({node->NodeType, node->ObjectID, node->SubID()}) > 0);
}

// `expand` concerns the node itself; all nodes below it are closed in either case. With true the
// direct children become visible, each of them closed.
void TfrmMain::SetNodeExpandedRecursive(TStructureNode* node, bool expand) {
    const std::function<void(TStructureNode&)> collapse = [&](TStructureNode& below) {
        for (const auto& child : below.Children) {
            collapse(*child);
            child->SetExpanded(false);
        }
    };
    collapse(*node);
    node->SetExpanded(expand);
}

// Without a selection neither inserting nor deleting has a node to work on.
void TfrmMain::tvbSelectedCountChange() {
    const bool any = tvb().SelectedCount() > 0;
    View().SetEnabled(kInsertSubmenu, any);
    View().SetEnabled(kDeleteItem, any);
}

// Opens the whole tree; Changed is called once at the end and not per node.
void TfrmMain::TBItem19Click() {
    TStructureNode* top = tvb().FirstTopNode();
    if (!top) return;
    const std::function<void(TStructureNode&)> expand = [&](TStructureNode& node) {
        for (const auto& child : node.Children) expand(*child);
        node.SetExpanded(true);
    };
    expand(*top);
    tvb().Changed();
}

// The counterpart of TBItem19Click: the top node stays open and everything below it closes.
void TfrmMain::TBItem18Click() {
    TStructureNode* top = tvb().FirstTopNode();
    if (!top) return;
    SetNodeExpandedRecursive(top, true);
    tvb().Changed();
}

}  // namespace selector
