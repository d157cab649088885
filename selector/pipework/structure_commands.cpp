// The structure commands of the Pipework page: moving a unit by dragging it in the tree (checked
// against every header kit's and HR box's capacity first), inserting branches, header kits and HR
// boxes, moving an item up or down among its siblings, and deleting a node's object. Every change
// ends with the structure refresh.
#include "selector/pipework/structure_commands.h"

#include <cassert>
#include <exception>
#include <string>
#include <vector>

#include "engine/components/query.h"
#include "engine/components/table.h"
#include "selector/pipework/pipework.h"
#include "selector/shell/globals.h"
#include "selector/shell/main_window.h"

namespace selector {

// ---- Rules without tables -----------------------------------------------------------------------

namespace {

// A header is no container in itself, only its ports are, so it falls under Nothing.
TDropInto ContainerOf(int nodeType) {
    switch (nodeType) {
        case ntBranch:
            return TDropInto::Branch;
        case ntHR:
            return TDropInto::HR;
        case ntHeaderPort:
            return TDropInto::Port;
        default:
            return TDropInto::Nothing;
    }
}

}  // namespace

// Only units can be dragged. A drop on a container puts the unit into it; a drop on another unit
// puts it behind that unit in the same container. A unit dropped on one inside an HR box gives
// Into = HR and AfterTarget = true, while a drop on the box itself gives HR and false.
TDropRule DropRule(int draggedType, int draggedID, int targetType, int targetID, int targetParentType) {
    TDropRule rule;
    if (draggedType != ntUnit) return rule;
    // For units the IDs compared are those of the placement rows, so this catches a unit dropped
    // on itself.
    if (targetType == ntUnit && targetID == draggedID) return rule;
    rule.Accept = targetType != ntHeader;
    if (targetType == ntUnit) {
        rule.Into = ContainerOf(targetParentType);
        rule.AfterTarget = rule.Into != TDropInto::Nothing;
    } else {
        rule.Into = ContainerOf(targetType);
    }
    return rule;
}

// The fields are the menu item's name, the kit written to the header row and the header size.
// TBSubmenuItem2Popup walks the first kHeaderSubmenuItems entries, so the list must not be shorter
// than that constant.
const std::vector<THeaderKitItem>& HeaderKitItems() {
    static const std::vector<THeaderKitItem> items = {
        {"qi11", "QI-D11NL11D", 4},   {"qi17", "QI-D17NL11D", 8},   {"qi18", "QI-D18NL11D", 6},
        {"qi37", "QI-D37NL11D", 8},   {"qi40", "QI-D40NL11D", 8},   {"RE3_29", "QI-D29NL12Z", 8},
        {"RE3_64", "QI-D64NL12Z", 8}, {"RE3_75", "QI-D75NL12Z", 8}, {"qi_18_3", "QI-D18NL31D", 6},
        {"qi_37_3", "QI-D37NL31D", 8},
    };
    return items;
}

const THeaderKitItem& HeaderKitItem(std::string_view name) {
    for (const THeaderKitItem& item : HeaderKitItems())
        if (name == item.Name) return item;
    // The assertion stops a wrong name in debug builds. Where assertions are compiled out, the
    // first kit is returned so that the reference stays valid.
    assert(false && "not a header kit item");
    return HeaderKitItems().front();
}

std::vector<std::pair<std::string, std::string>> HeaderSubmenuItems(std::string_view systemType, std::string_view cuModelNo,
                                                                    const std::string& ports) {
    struct TShown {
        const char* Name;
        const char* Caption;
    };
    // The list stays empty for a system type not handled below, and the submenu then shows no kit.
    std::vector<TShown> shown;
    if (systemType == "RE3") {
        // Here a part of the model name decides, whereas the RE1B models further down are compared
        // in full.
        if (cuModelNo.find("5RE3") != std::string_view::npos)
            shown = {{"RE3_29", "QI-D29NL12Z <200 (8 "}};
        else
            shown = {{"RE3_29", "QI-D29NL12Z <290 (8 "}, {"RE3_64", "QI-D64NL12Z <640 (8 "}, {"RE3_75", "QI-D75NL12Z <920 (8 "}};
    } else if (systemType == "RV3") {
        shown = {{"RE3_29", "QI-D29NL12Z/32Z <290 (8 "},
                 {"RE3_64", "QI-D64NL12Z/32Z <640 (8 "},
                 {"RE3_75", "QI-D75NL32Z <920 (8 "}};
    } else if (systemType == "RT1B") {
        shown = {{"qi11", "QI-D11NL11D <100 (4 "},
                 {"qi18", "QI-D18NL11D <160 (6 "},
                 {"qi37", "QI-D37NL11D <330 (8 "},
                 {"qi40", "QI-D40NL11D <640 (8 "}};
    } else if (systemType == "RV1B") {
        // The two captions split at 160: the first kit below it, the second from 160 on.
        shown = {{"qi18", "QI-D18NL11D/31D <160 (6 "}, {"qi37", "QI-D37NL11D/31D >=160 (8 "}};
    } else if (systemType == "RE1B") {
        // A model of this type that is not named here is offered no kit.
        if (cuModelNo == "QO-10RV1EDL" || cuModelNo == "QO-8RV1EDL" || cuModelNo == "QO-10RE1HDD" ||
            cuModelNo == "QO-8RE1HDD")
            shown = {{"qi18", "QI-D18NL11D <160 (6 "}, {"qi37", "QI-D37NL11D >=160 (8 "}};
        else if (cuModelNo == "QO-5RE1HDD")
            shown = {{"qi11", "QI-D11NL11D <100 (4 "}, {"qi17", "QI-D17NL11D >=100 (8 "}};
    }
    std::vector<std::pair<std::string, std::string>> items;
    // The captions end in an open bracket and a number. With `ports` being "ports", "QI-D11NL11D
    // <100 (4 " becomes "QI-D11NL11D <100 (4 ports)".
    for (const TShown& item : shown) items.emplace_back(item.Name, item.Caption + ports + ")");
    return items;
}

// The same two system types have a limit of their own in CheckHRCapacity; a type added here needs
// a decision there too.
bool HRBoxOffered(std::string_view systemType) {
    return systemType == "RV1B" || systemType == "RV3";
}

// The limit is exclusive: CheckHeaderCapacity refuses a sum that reaches it. For a kit not listed
// the result is nullopt, and no limit is tested.
std::optional<float> HeaderKitCapacity(std::string_view kit) {
    struct TCapacity {
        const char* Kit;
        float Capacity;
    };
    static const TCapacity capacities[] = {
        {"QI-D11NL11D", 100}, {"QI-D18NL11D", 160}, {"QI-D18NL31D", 160}, {"QI-D29NL12Z", 290},
        {"QI-D29NL32Z", 290}, {"QI-D37NL11D", 330}, {"QI-D37NL31D", 330}, {"QI-D40NL11D", 640},
        {"QI-D64NL12Z", 640}, {"QI-D64NL32Z", 640}, {"QI-D75NL12Z", 920}, {"QI-D75NL32Z", 920},
    };
    for (const TCapacity& entry : capacities)
        if (kit == entry.Kit) return entry.Capacity;
    return std::nullopt;
}

// ---- The commands -------------------------------------------------------------------------------

namespace {

std::string Text(int value) {
    return std::to_string(value);
}

db::Variant Value(int value) {
    return db::Variant(int64_t{value});
}

// The value of an integer column; 0 for null.
int IntField(const db::TDataSet& dataSet, const char* field) {
    return static_cast<int>(dataSet.FieldByName(field)->AsInteger());
}

// A parent column's value when it is in use (above 0), else nullopt.
std::optional<int> ParentID(const db::TDataSet& dataSet, const char* field) {
    const db::TField& column = *dataSet.FieldByName(field);
    if (!ParentInUse(column)) return std::nullopt;
    return static_cast<int>(column.AsInteger());
}

// The property panels the commands hide.
const std::vector<std::string> kEveryPanel = {"panelOutdoorProp", "panelMainSubProp", "panelPipeProp",
                                              "panelMultiPipeProp", "panelBranchProp", "panelHeaderProp",
                                              "panelHRProp", "panelIndoorProp"};
// The indoor panel is missing on purpose of the list: it shows the unit, which still exists after
// a move, so a drop leaves it as it is.
const std::vector<std::string> kDropPanels = {"panelOutdoorProp", "panelMainSubProp", "panelPipeProp",
                                              "panelMultiPipeProp", "panelBranchProp", "panelHeaderProp",
                                              "panelHRProp"};
// Leaves out the outdoor and main pipe panels, whose system row outlives the deleted unit.
const std::vector<std::string> kUnitDeletePanels = {"panelPipeProp",   "panelMultiPipeProp", "panelBranchProp",
                                                    "panelHeaderProp", "panelHRProp",        "panelIndoorProp"};

// Table names as the structure's other operations open them, so that one set has one component
// per table.
constexpr const char* kItems = "branchitems";

// A placement row's ID and Ord, read before the rows are written.
struct TPlaced {
    int ID;
    int Ord;
    int ItemType;
    int ItemID;
};

// Rows come in the order of the SQL. InsertPlacement needs them by Ord, so its callers put ORDER
// BY Ord into the query.
std::vector<TPlaced> ReadPlaced(TPipeworkComponents& set, const std::string& sql) {
    std::vector<TPlaced> rows;
    auto query = set.Query(sql);
    for (query->First(); !query->Eof(); query->Next())
        rows.push_back({IntField(*query, "ID"), IntField(*query, "Ord"), IntField(*query, "ItemType"),
                        IntField(*query, "ItemID")});
    return rows;
}

// Where a new placement row hangs: the parent columns it sets (the others stay null).
struct TPlacementParent {
    // Must be "Branch", "HR" or "Header" in exactly this spelling, since InsertPlacement compares
    // it with "Header" to decide on the port column.
    const char* Column;
    int ID;
    // The header port, when Column is "Header".
    int Port = 0;
};

// The new item's placement row at `position` among `items` (the container's rows in Ord order):
// the first item at or after the position and every one after it move down by one. When no item
// is at or after the position, the row goes at the position after them.
void InsertPlacement(TPipeworkComponents& set, const std::vector<TPlaced>& items, int itemType, int itemID,
                     const TPlacementParent& parent, int position) {
    kavori::TKAVORITable& table = set.Table(kItems);
    const auto append = [&](int ord) {
        // Writes the new row with a single parent column; that column alone decides which
        // container shows the item.
        table.Append();
        table.FieldByName("ItemType")->SetAsInteger(itemType);
        table.FieldByName("ItemID")->SetAsInteger(itemID);
        table.FieldByName(parent.Column)->SetAsInteger(parent.ID);
        if (std::string_view(parent.Column) == "Header") table.FieldByName("HeaderSubPipeID")->SetAsInteger(parent.Port);
        table.FieldByName("Ord")->SetAsInteger(ord);
        table.Post();
    };
    // In an empty container the position asked for does not matter, the item becomes number 1.
    if (items.empty()) {
        append(1);
        return;
    }
    // With items at 1, 2 and 3 and position 2, the search stops at the second item. The new row
    // gets 2, and the old second and third get 3 and 4.
    size_t first = 0;
    while (first < items.size() && items[first].Ord < position) ++first;
    append(position);
    int ord = position + 1;
    for (size_t i = first; i < items.size(); ++i, ++ord) {
        // A row that is no longer in the table is passed over, and its number stays free.
        if (!table.Locate("ID", {Value(items[i].ID)}, 0)) continue;
        table.Edit();
        table.FieldByName("Ord")->SetAsInteger(ord);
        table.Post();
    }
}

// The place of a selected unit: its Ord (1 without a placement row) and its parent columns.
struct TUnitPlace {
    int Ord = 1;
    std::optional<int> Branch;
    std::optional<int> HR;
    std::optional<int> Header;
    int Port = 0;
};

// Unused parent columns, null, 0 or -1, come back as nullopt, so callers can test a parent by its
// presence alone.
TUnitPlace UnitPlace(TPipeworkComponents& set, int placementID) {
    TUnitPlace place;
    auto row = set.Query("SELECT * FROM branchitems WHERE ID=" + Text(placementID));
    if (row->Eof()) return place;
    place.Ord = IntField(*row, "Ord");
    place.Branch = ParentID(*row, "Branch");
    place.HR = ParentID(*row, "HR");
    place.Header = ParentID(*row, "Header");
    place.Port = IntField(*row, "HeaderSubPipeID");
    return place;
}

}  // namespace

// ---- Selection ----------------------------------------------------------------------------------

TStructureNode* TfrmMain::FirstSelectedNode() {
    // The current node has priority if it is selected. Otherwise the first selected node in the
    // tree's own order counts, so with several selected a command works on one of them.
    if (OntvbCurrentNode)
        if (TStructureNode* current = OntvbCurrentNode(); current && current->Selected) return current;
    TStructureNode* first = nullptr;
    tvb().ForEach([&first](TStructureNode& node) {
        // The walk visits the remaining nodes too; testing `first` keeps the earliest hit.
        if (!first && node.Selected) first = &node;
    });
    return first;
}

// The search starts at the node itself, so an HR box counts as being in one, and it goes up
// through any branches in between.
bool TfrmMain::NodeIsInHR(const TStructureNode* node) {
    for (; node; node = node->Parent)
        if (node->NodeType == ntHR) return true;
    return false;
}

bool TfrmMain::SelectionIsInHR() {
    return NodeIsInHR(FirstSelectedNode());
}

// Header and port nodes both count, as does everything below them at any depth.
bool TfrmMain::NodeIsInHeader(const TStructureNode* node) {
    for (; node; node = node->Parent)
        if (node->NodeType == ntHeader || node->NodeType == ntHeaderPort) return true;
    return false;
}

bool TfrmMain::SelectionIsInHeader() {
    return NodeIsInHeader(FirstSelectedNode());
}

// ---- Moving a unit ------------------------------------------------------------------------------

void TfrmMain::tvbDragOver(TStructureNode* target, bool& accept) {
    // Outside any node `accept` keeps the value the caller gave it.
    if (!target) return;
    const TStructureNode* dragged = FirstSelectedNode();
    if (!dragged) {
        accept = false;
        return;
    }
    // The same rule as in tvbDragDrop, so the cursor and the drop agree. A top node has no parent,
    // which is passed as type 0.
    accept = DropRule(dragged->NodeType, dragged->NodeID, target->NodeType, target->NodeID,
                      target->Parent ? target->Parent->NodeType : 0)
                 .Accept;
}

void TfrmMain::tvbDragDrop(TStructureNode* target) {
    // FStructureOK is the verdict shared by all the checks of a move: raised here, lowered by
    // whichever check refuses, read before anything is written. A move started elsewhere has to
    // raise it first.
    FStructureOK = true;
    if (!target) return;
    const TStructureNode* dragged = FirstSelectedNode();
    if (!dragged || dragged->NodeType != ntUnit) return;
    // One set of components for the move and its refresh.
    TPipework::TComponentsScope set(PipeworkState());
    const TStructureNode* parent = target->Parent;
    const TDropRule rule = DropRule(dragged->NodeType, dragged->NodeID, target->NodeType, target->NodeID,
                                    parent ? parent->NodeType : 0);
    // For a unit, NodeID is the ID of its placement row, which is the row to be moved.
    const int itemID = dragged->NodeID;
    // What the move needs of the nodes, read before a message box lets the view repaint.
    const TStructureNode& container = rule.AfterTarget ? *parent : *target;
    const int containerID = container.NodeID;
    const int port = container.Port.value_or(0);
    // These describe the node dropped on, not the container: only when the two are the same are
    // they used to open it after the rebuild.
    const int expandType = target->NodeType;
    const int expandID = target->ObjectID;
    const int expandSubID = target->SubID();
    const int targetItem = target->NodeID;
    if (rule.Into != TDropInto::Nothing) {
        // Behind a target at Ord 4 the unit goes to position 5. Dropped on the container itself it
        // gets 0, which sorts before every item there, and the renumbering makes it number 1.
        const int position = rule.AfterTarget ? GetItemOrd(targetItem) + 1 : 0;
        MoveStructureItem(rule.Into == TDropInto::Branch, rule.Into == TDropInto::Port, rule.Into == TDropInto::HR,
                          itemID, containerID, port, position);
        // After a drop on a unit its container was open already, so no node has to be opened.
        if (FStructureOK && !rule.AfterTarget) {
            FExpandNodeType = expandType;
            FExpandNodeID = expandID;
            FExpandNodeSubID = expandSubID;
        }
    }
    // A refused move has written nothing, so tree and pipes still fit the tables and need no
    // refresh.
    if (FStructureOK) RefreshStructure(kDropPanels);
}

namespace {

// The working data of one move: every placement row by container and every unit's capacity for
// the country, read once.
void ReadWalk(TfrmMain& main, TPipeworkComponents& set, TCapacityWalk& walk) {
    {
        // As in GetItemUnitSize, the size depends on the country. A null size is kept as nullopt,
        // which later counts as 0.
        auto sizes = set.Query("SELECT unitSize, unit.ID AS unitID FROM unit INNER JOIN kesmain ON "
                               "(unit.unit=kesmain.KesFCModelNo) WHERE Country=" +
                               QuotedValue(main.FCountry));
        for (sizes->First(); !sizes->Eof(); sizes->Next()) {
            const db::TField& size = *sizes->FieldByName("unitSize");
            // The first row of a unit counts.
            walk.UnitSizes.emplace(IntField(*sizes, "unitID"),
                                   size.IsNull() ? std::nullopt : std::optional<float>(static_cast<float>(size.AsFloat())));
        }
    }
    {
        auto headers = set.Query("SELECT ID, Kit, headerSize FROM header");
        for (headers->First(); !headers->Eof(); headers->Next()) {
            TCapacityWalk::THeader header{headers->FieldByName("Kit")->AsString(), 0};
            const db::TField& size = *headers->FieldByName("headerSize");
            // The size is rounded up to 4, 6 or 8 ports: 4 gives 4, 5 and 6 give 6, 7 and more
            // give 8. A null size leaves 0, and no port of that header is then walked.
            if (!size.IsNull()) header.Ports = size.AsInteger() > 6 ? 8 : size.AsInteger() > 4 ? 6 : 4;
            walk.Headers.emplace(IntField(*headers, "ID"), std::move(header));
        }
    }
    auto items = set.Query("SELECT * FROM branchItems");
    for (items->First(); !items->Eof(); items->Next()) {
        const TCapacityWalk::TItem item{IntField(*items, "ID"), IntField(*items, "ItemType"), IntField(*items, "ItemID")};
        walk.ItemIDs.emplace(item.ID, item.ItemID);
        const db::TField& branch = *items->FieldByName("Branch");
        const db::TField& hr = *items->FieldByName("HR");
        const db::TField& header = *items->FieldByName("Header");
        const db::TField& port = *items->FieldByName("HeaderSubPipeID");
        // The tests are for null only. The -1 written for an unused parent files the item under
        // key -1, apart from the containers with positive IDs, so it is not counted twice.
        if (!branch.IsNull()) walk.ByBranch[static_cast<int>(branch.AsInteger())].push_back(item);
        if (!hr.IsNull()) walk.ByHR[static_cast<int>(hr.AsInteger())].push_back(item);
        if (!header.IsNull() && !port.IsNull())
            walk.ByPort[{static_cast<int>(header.AsInteger()), static_cast<int>(port.AsInteger())}].push_back(item);
    }
}

// Looks up without adding a key. For a container without items it returns a static empty list,
// since a reference to a local one would not outlive the call.
const std::vector<TCapacityWalk::TItem>& ItemsOf(const auto& byContainer, const auto& key) {
    static const std::vector<TCapacityWalk::TItem> none;
    const auto found = byContainer.find(key);
    return found == byContainer.end() ? none : found->second;
}

}  // namespace

void TfrmMain::MoveStructureItem(bool intoBranch, bool intoPort, bool intoHR, int itemID, int parentID, int port,
                                 int position) {
    // Checks first, writes last: the port rule, then a walk over the whole system that adds up
    // capacities as if the unit had moved already, then the row itself. When a check refuses, it
    // shows its message, FStructureOK goes down and the tables stay unchanged. Position 0 means
    // first.
    TPipework::TComponentsScope set(PipeworkState());
    if (intoPort) {
        if (!CanDropIntoHeaderPort(parentID, port)) {
            TranslatedMessageDlg(*this, 40, mtError, mbOK, 0, "", "");
            FStructureOK = false;
            return;
        }
        // The port holds one HR box and the box is empty, so the unit goes into the box.
        // CanDropIntoHeaderPort has just set both members; the second call runs the checks for an
        // HR box instead.
        if (FPortHRTakesItem) {
            MoveStructureItem(false, false, true, itemID, FPortHRID, port, position);
            return;
        }
    }
    TCapacityWalk walk;
    ReadWalk(*this, *set, walk);
    // The moved row's unit and its size, as GetItemRef and GetItemUnitSize give them.
    const auto moved = walk.ItemIDs.find(itemID);
    // The moved unit counts 0 where it still stands, see GetUnitSizeFromList, and MovedSize is
    // added at the target. A move within one container thus counts the unit once.
    walk.MovedUnitID = moved == walk.ItemIDs.end() ? 0 : moved->second;
    if (moved != walk.ItemIDs.end()) {
        const auto size = walk.UnitSizes.find(walk.MovedUnitID);
        if (size != walk.UnitSizes.end() && size->second) walk.MovedSize = *size->second;
    }
    walk.SystemType = SystemText("systemType");
    const int root = GetRootBranchID(CurrentSystemID());
    // Kind 2 is a branch, 3 an HR box and 4 a header, with `target` its ID. The walk covers the
    // whole system from the root, because a branch taking the unit may itself hang under a header
    // or box whose limit is then exceeded. Its sum is not needed here, only FStructureOK.
    const auto walkFrom = [&](int kind, int target) {
        walk.Kind = kind;
        walk.TargetID = target;
        if (root > 0) SumBranchCapacity(walk, root);
    };
    kavori::TKAVORITable& items = set->Table(kItems);
    // The moved row into its new container; the parent columns not in use get -1.
    const auto place = [&](int branch, int hr, int header) {
        if (!items.Locate("ID", {Value(itemID)}, 0)) return;
        items.Edit();
        items.FieldByName("Branch")->SetAsInteger(branch);
        items.FieldByName("HR")->SetAsInteger(hr);
        items.FieldByName("Header")->SetAsInteger(header);
        // The port is written only for a header. Elsewhere the old number stays in the row, which
        // does no harm as port queries ask for the header as well.
        if (header > 0) items.FieldByName("HeaderSubPipeID")->SetAsInteger(port);
        items.FieldByName("Ord")->SetAsInteger(position);
        items.Post();
    };
    if (intoBranch) {
        walkFrom(2, parentID);
        if (!FStructureOK) return;
        // Dropping A behind B among A, B, C at 1, 2, 3 gives position 3: C shifts to 4, A is
        // written at 3, and the renumbering turns B, A, C into 1, 2, 3. Without the shift A and C
        // would share Ord 3.
        if (position > 0) ShiftBranchOrd(parentID, position);
        place(parentID, -1, -1);
        RenumberBranchOrd(parentID);
    } else if (intoHR) {
        walk.SmallUnit = false;
        walkFrom(3, parentID);
        // Tested after the walk, so a box over its limit has already given its own message by now.
        if (!CanDropIntoHR(parentID)) {
            TranslatedMessageDlg(*this, 40, mtError, mbOK, 0, "", "");
            FStructureOK = false;
            return;
        }
        if (!FStructureOK) return;
        if (position > 0) ShiftHROrd(parentID, position);
        place(-1, parentID, -1);
        RenumberHROrd(parentID);
    } else if (intoPort) {
        if (walk.SystemType == "RV3" || walk.SystemType == "RE3") {
            // No country: the first product row of the model counts.
            auto unit = NewQuery({"SELECT Unit.*, KesMain.UnitSize FROM Unit INNER JOIN Kesmain",
                                  "ON KesMain.KesFCModelNo=Unit.Unit", "WHERE ID=" + Text(walk.MovedUnitID)});
            unit->Open();
            if (!unit->Eof()) {
                const db::TField& size = *unit->FieldByName("UnitSize");
                // A unit of 250 or more is refused in a port for these two system types; 249
                // passes. There is no return here: the walk below still runs and may report more,
                // and the test after it ends the move.
                if (!size.IsNull() && size.AsFloat() >= 250) {
                    TranslatedMessageDlg(*this, 42, mtError, mbOK, 0, "", "");
                    FStructureOK = false;
                }
            }
        }
        // The target is the header, not the port, since a kit's capacity holds for all its ports
        // together.
        walkFrom(4, parentID);
        if (!FStructureOK) return;
        if (position > 0) ShiftHeaderPortOrd(parentID, port, position);
        place(-1, -1, parentID);
        RenumberHeaderPortOrd(parentID, port);
    }
}

bool TfrmMain::CanDropIntoHR(int hrID) {
    TPipework::TComponentsScope set(PipeworkState());
    {
        // An empty box takes a unit wherever it hangs.
        auto items = set->Query("SELECT * FROM branchItems WHERE HR=" + Text(hrID));
        if (items->Eof()) return true;
    }
    auto own = set->Query("SELECT * FROM branchItems WHERE ItemType=3 AND ItemID=" + Text(hrID));
    // A box that holds something already takes more only outside a header port, which shows in a
    // null header or port column of its own placement row. Without that row the answer is no.
    if (own->Eof()) return false;
    return own->FieldByName("Header")->IsNull() || own->FieldByName("HeaderSubPipeID")->IsNull();
}

bool TfrmMain::CanDropIntoHeaderPort(int headerID, int port) {
    // Answers through two members besides the result. They are reset first so that a box found by
    // an earlier call cannot redirect this move.
    FPortHRTakesItem = false;
    FPortHRID = -1;
    TPipework::TComponentsScope set(PipeworkState());
    const std::vector<TPlaced> items =
        ReadPlaced(*set, "SELECT * FROM branchItems WHERE Header=" + Text(headerID) + " AND HeaderSubPipeID=" + Text(port));
    if (items.empty()) return true;
    // A port carries one item. If it is occupied, the one case left is a single HR box, and the
    // query below makes sure that the box is empty.
    if (items.size() != 1 || items.front().ItemType != ntHR) return false;
    const int box = items.front().ItemID;
    auto inside = set->Query("SELECT * FROM BranchItems WHERE HR=" + Text(box));
    if (!inside->Eof()) return false;
    FPortHRTakesItem = true;
    FPortHRID = box;
    return true;
}

namespace {

// The sum of a container's items by their kind; other kinds add nothing.
float SumItems(TfrmMain& main, TCapacityWalk& walk, const std::vector<TCapacityWalk::TItem>& items) {
    // The recursion of the capacity walk runs through here: containers call it for their items,
    // and it calls their methods for nested containers. Each container method guards itself
    // against loops.
    float sum = 0;
    for (const TCapacityWalk::TItem& item : items) {
        switch (item.ItemType) {
            case ntUnit:
                sum += main.GetUnitSizeFromList(walk, item.ItemID);
                break;
            case ntBranch:
                sum += main.SumBranchCapacity(walk, item.ItemID);
                break;
            case ntHR:
                sum += main.CheckHRCapacity(walk, item.ItemID);
                break;
            case ntHeader:
                sum += main.CheckHeaderCapacity(walk, item.ItemID);
                break;
            default:
                break;
        }
    }
    return sum;
}

}  // namespace

float TfrmMain::GetUnitSizeFromList(TCapacityWalk& walk, int unitID) {
    const auto found = walk.UnitSizes.find(unitID);
    // A unit without a product row or size adds nothing and is not taken for a small one either.
    if (found == walk.UnitSizes.end() || !found->second) return 0;
    const float size = *found->second;
    // The mark is set before the moved unit is taken out of the sum, so a small unit is noticed
    // even where it counts 0.
    if (size < 50) walk.SmallUnit = true;
    return unitID == walk.MovedUnitID ? 0.0f : size;
}

float TfrmMain::SumBranchCapacity(TCapacityWalk& walk, int branchID) {
    // A branch met again on its own path counts 0, which ends the recursion on rows that contain
    // themselves.
    if (OnPath(walk.Path, ntBranch, branchID)) return 0;
    TPathStep step(walk.Path, ntBranch, branchID);
    float sum = SumItems(*this, walk, ItemsOf(walk.ByBranch, branchID));
    // A branch has no limit of its own. The moved size goes into its sum so that the headers and
    // boxes above it see the load after the move.
    if (walk.Kind == 2 && walk.TargetID == branchID) sum += walk.MovedSize;
    return sum;
}

float TfrmMain::CheckHRCapacity(TCapacityWalk& walk, int hrID) {
    if (OnPath(walk.Path, ntHR, hrID)) return 0;
    TPathStep step(walk.Path, ntHR, hrID);
    // The mark is meant for the contents of this box, so what units elsewhere have left in it is
    // cleared before summing.
    walk.SmallUnit = false;
    float sum = SumItems(*this, walk, ItemsOf(walk.ByHR, hrID));
    const bool target = walk.Kind == 3 && walk.TargetID == hrID;
    if (target) sum += walk.MovedSize;
    // The two limits differ at the edge: for RV1B a sum of exactly 160 is refused, for RV3 a sum
    // of exactly 250 is allowed. This is tested for every box the walk reaches, not only for the
    // target.
    if (walk.SystemType == "RV1B" && sum >= 160.0f) {
        TranslatedMessageDlg(*this, 12, mtError, mbOK, 0, "HRSIZE=160", "");
        FStructureOK = false;
    } else if (walk.SystemType == "RV3" && sum > 250.0f) {
        TranslatedMessageDlg(*this, 12, mtError, mbOK, 0, "HRSIZE=250", "");
        FStructureOK = false;
    }
    // Above 160 and up to 250 the target box may hold no unit under 50. A box with 130 that gets a
    // unit of 45 comes to 175 and is refused; 100 plus 100 is allowed. After an earlier refusal
    // this message is left out.
    if (FStructureOK && target && sum > 160.0f && sum <= 250.0f && (walk.SmallUnit || walk.MovedSize < 50.0f)) {
        TranslatedMessageDlg(*this, 44, mtError, mbOK, 0, "", "");
        FStructureOK = false;
    }
    return sum;
}

float TfrmMain::CheckHeaderCapacity(TCapacityWalk& walk, int headerID) {
    if (OnPath(walk.Path, ntHeader, headerID)) return 0;
    TPathStep step(walk.Path, ntHeader, headerID);
    const auto header = walk.Headers.find(headerID);
    const std::string kit = header == walk.Headers.end() ? std::string() : header->second.Kit;
    // A header without a row has no ports and no kit, so it sums to 0 and no limit is tested.
    const int ports = header == walk.Headers.end() ? 0 : header->second.Ports;
    float sum = 0;
    for (int port = 1; port <= ports; ++port) sum += SumHeaderPortCapacity(walk, headerID, port);
    // Added once for the whole header, since the walk knows the target header but not the port.
    if (walk.Kind == 4 && walk.TargetID == headerID) sum += walk.MovedSize;
    // A sum that reaches the capacity is refused too: with a kit of 160, 159 passes and 160 does
    // not.
    if (const std::optional<float> capacity = HeaderKitCapacity(kit); capacity && sum >= *capacity) {
        TranslatedMessageDlg(*this, 11, mtError, mbOK, 0,
                             "HEADER MODEL=" + kit + "\xAC" + "HEADER CAPACITY=" + Text(static_cast<int>(*capacity)), "");
        FStructureOK = false;
    }
    // The full sum is returned even after a refusal, so the containers above are tested with the
    // real load.
    return sum;
}

float TfrmMain::SumHeaderPortCapacity(TCapacityWalk& walk, int headerID, int port) {
    return SumItems(*this, walk, ItemsOf(walk.ByPort, std::pair<int, int>(headerID, port)));
}

// ---- Inserting ----------------------------------------------------------------------------------

void TfrmMain::InsertBranch() {
    TStructureNode* node = FirstSelectedNode();
    if (!node) return;
    // The test covers the whole chain of parents, so a branch inside a header's port is refused as
    // well.
    if (SelectionIsInHeader()) {
        TranslatedMessageDlg(*this, 13, mtError, mbOK, 0, "", "");
        return;
    }
    int container = 0;
    int position = 1;
    bool inHR = false;
    if (node->NodeType == ntUnit) {
        assert(node->Parent);
        TPipework::TComponentsScope set(PipeworkState());
        // The new branch takes the place of the selected unit, which moves down by one. With a
        // container selected it becomes the first item instead.
        const TUnitPlace place = UnitPlace(*set, node->NodeID);
        container = node->Parent->NodeID;
        position = place.Ord;
        inHR = place.HR.has_value();
    } else if (node->NodeType == ntBranch || node->NodeType == ntHR) {
        container = node->NodeID;
        inHR = node->NodeType == ntHR;
    } else {
        return;
    }
    // Only the tree is rebuilt after this; the pipe rows are not generated again. The -1, -1
    // matches no node, so the rebuild selects nothing.
    InsertBranchRow(container, GetTranslatedText(5), inHR, position);
    FTreeChanged = true;
    RebuildStructureTree(-1, -1);
    FModified = true;
}

void TfrmMain::InsertHeader(int headerSize, const std::string& kit) {
    TStructureNode* node = FirstSelectedNode();
    if (!node) return;
    if (SelectionIsInHeader()) {
        TranslatedMessageDlg(*this, 19, mtError, mbOK, 0, "", "");
        return;
    }
    int container = 0;
    int position = 1;
    bool inHR = false;
    if (node->NodeType == ntBranch || node->NodeType == ntHR) {
        container = node->NodeID;
        inHR = node->NodeType == ntHR;
    } else if (node->NodeType == ntUnit) {
        assert(node->Parent);
        TPipework::TComponentsScope set(PipeworkState());
        // As for a branch, the header goes in front of the selected unit, or first into a selected
        // container.
        position = UnitPlace(*set, node->NodeID).Ord;
        container = node->Parent->NodeID;
        inHR = node->Parent->NodeType == ntHR;
    } else {
        return;
    }
    // One set of components for the insertion and its refresh.
    TPipework::TComponentsScope set(PipeworkState());
    // The container's ID was copied from the node before this point; the refresh replaces the
    // nodes, so `node` must not be used after it.
    InsertHeaderRow(container, headerSize, position, inHR, kit, "New Header");
    RefreshStructure(kEveryPanel);
}

void TfrmMain::InsertHRBox() {
    TStructureNode* node = FirstSelectedNode();
    if (!node) return;
    // A box may not hang inside another, at any depth.
    if (SelectionIsInHR()) {
        TranslatedMessageDlg(*this, 20, mtError, mbOK, 0, "", "");
        return;
    }
    // The container (a branch, or a header and its port) and the position; kind 0: nothing.
    int kind = 0;
    // Right for a selected branch or port, whose NodeID is the branch or the header. For a unit it
    // is replaced by its parent's ID below.
    int container = node->NodeID;
    int port = 0;
    int position = 1;
    if (node->NodeType == ntUnit) {
        assert(node->Parent);
        TPipework::TComponentsScope set(PipeworkState());
        const TUnitPlace place = UnitPlace(*set, node->NodeID);
        container = node->Parent->NodeID;
        position = place.Ord;
        if (place.Header) {
            kind = 4;
            port = place.Port;
        }
        // Tested after the header, so the branch decides if both columns are in use.
        if (place.Branch) kind = 2;
    } else if (node->NodeType == ntBranch) {
        kind = 2;
    } else if (node->NodeType == ntHeaderPort) {
        kind = 4;
        port = node->Port.value_or(0);
    }
    // With another kind of node selected, such as a header itself, nothing is inserted, but the
    // refresh still runs.
    if (kind != 0) InsertHRRow(container, port, kind, position);
    RefreshStructure({});
}

void TfrmMain::InsertBranchRow(int containerID, const std::string& name, bool inHR, int position) {
    TPipework::TComponentsScope set(PipeworkState());
    // The container's items are read before the new row exists, so InsertPlacement shifts the old
    // items only.
    const std::vector<TPlaced> items = ReadPlaced(
        *set, std::string("SELECT * FROM branchitems WHERE ") + (inHR ? "HR=" : "branch=") + Text(containerID) + " ORDER BY Ord");
    kavori::TKAVORITable& branch = set->Table("branch");
    branch.Append();
    branch.FieldByName("System")->SetAsInteger(CurrentSystemID());
    branch.FieldByName("Name")->SetAsString(name);
    // Set for a branch in an HR box too, because a branch without a parent would count as a root
    // of the system in GetRootBranchID. Where the branch is shown is decided by its placement row.
    branch.FieldByName("parentBranch")->SetAsInteger(containerID);
    branch.Post();
    // Read after the post, when the stored row has its ID.
    const int id = IntField(branch, "ID");
    InsertPlacement(*set, items, ntBranch, id, {inHR ? "HR" : "Branch", containerID}, position);
}

void TfrmMain::InsertHeaderRow(int containerID, int headerSize, int position, bool inHR, const std::string& kit,
                               const std::string& name) {
    TPipework::TComponentsScope set(PipeworkState());
    const std::vector<TPlaced> items = ReadPlaced(
        *set, std::string("SELECT * FROM branchitems WHERE ") + (inHR ? "HR=" : "branch=") + Text(containerID) + " ORDER BY Ord");
    kavori::TKAVORITable& header = set->Table("header");
    header.Append();
    header.FieldByName("System")->SetAsInteger(CurrentSystemID());
    header.FieldByName("Name")->SetAsString(name);
    header.FieldByName("kit")->SetAsString(kit);
    header.FieldByName("headerSize")->SetAsInteger(headerSize);
    // The header's own parent column and the column of its placement row must name the same
    // container; both follow inHR.
    header.FieldByName(inHR ? "parentHR" : "parentBranch")->SetAsInteger(containerID);
    header.Post();
    const int id = IntField(header, "ID");
    InsertPlacement(*set, items, ntHeader, id, {inHR ? "HR" : "Branch", containerID}, position);
}

void TfrmMain::InsertHRRow(int containerID, int port, int kind, int position) {
    assert(kind == 2 || kind == 4);
    TPipework::TComponentsScope set(PipeworkState());
    const bool intoPort = kind == 4;
    const std::vector<TPlaced> items =
        ReadPlaced(*set, intoPort ? "SELECT * FROM branchitems WHERE header=" + Text(containerID) +
                                        " AND headerSubPipeID=" + Text(port) + " ORDER BY Ord"
                                  : "SELECT * FROM branchitems WHERE branch=" + Text(containerID) + " ORDER BY Ord");
    // A port takes an HR box only where it holds nothing or one unit, which the box then holds.
    if (intoPort && !items.empty() && (items.size() != 1 || items.front().ItemType != ntUnit)) {
        // Refused before anything is written, so no HR row is left without a place.
        TranslatedMessageDlg(*this, 41, mtError, mbOK, 0, "", "");
        return;
    }
    kavori::TKAVORITable& hr = set->Table("HR");
    hr.Append();
    hr.FieldByName("system")->SetAsInteger(CurrentSystemID());
    hr.FieldByName("name")->SetAsString(GetTranslatedText(33));
    // The box records its parent in its own row as well as in the placement row, with the port
    // number when it hangs in a header.
    if (intoPort) {
        hr.FieldByName("parentHeader")->SetAsInteger(containerID);
        hr.FieldByName("headerSubPipeID")->SetAsInteger(port);
    } else {
        hr.FieldByName("parentBranch")->SetAsInteger(containerID);
    }
    hr.Post();
    const int id = IntField(hr, "ID");
    InsertPlacement(*set, items, ntHR, id,
                    intoPort ? TPlacementParent{"Header", containerID, port} : TPlacementParent{"Branch", containerID},
                    position);
    // `items` was read before the box was placed, so its one entry is the unit that held the port.
    // It moves into the box as number 1. Its Ord has been shifted by InsertPlacement already, but
    // that value is overwritten here.
    if (intoPort && items.size() == 1) {
        kavori::TKAVORITable& table = set->Table(kItems);
        if (table.Locate("ID", {Value(items.front().ID)}, 0)) {
            table.Edit();
            table.FieldByName("Header")->SetAsInteger(-1);
            table.FieldByName("HR")->SetAsInteger(id);
            table.FieldByName("Ord")->SetAsInteger(1);
            table.Post();
        }
    }
}

// ---- Up and down --------------------------------------------------------------------------------

void TfrmMain::MoveStructureItemUpDown(bool up) {
    TStructureNode* node = FirstSelectedNode();
    if (!node) return;
    // Copied because the refresh at the end replaces the nodes, and the new node is found again by
    // this type and ID.
    const int selectType = node->NodeType;
    const int selectID = node->NodeID;
    // A unit node is named by its placement row, a container by its PlacementID. A port node
    // carries the placement of its header, so the header moves. The root has -1, finds no row and
    // gets the message.
    const int rowID = node->NodeType == ntUnit ? node->NodeID : node->PlacementID.value_or(-1);
    {
        TPipework::TComponentsScope set(PipeworkState());
        kavori::TKAVORITable& items = set->Table(kItems);
        if (!items.Locate("ID", {Value(rowID)}, 0)) {
            TranslatedMessageDlg(*this, 21, mtError, mbOK, 0, "", "");
        } else {
            const int ord = IntField(items, "Ord");
            const std::optional<int> hr = ParentID(items, "HR");
            const std::optional<int> header = ParentID(items, "Header");
            const int port = IntField(items, "HeaderSubPipeID");
            const int branch = IntField(items, "Branch");
            std::string condition;
            // The neighbour must come from the same container, so the row's parent decides the
            // filter: HR box first, then header with port, then branch.
            if (hr)
                condition = " AND hr=" + Text(*hr);
            else if (header)
                condition = " AND header=" + Text(*header) + " AND HeaderSubPipeID=" + Text(port);
            else
                condition = " AND branch=" + Text(branch);
            std::optional<TPlaced> neighbour;
            {
                // The ordering puts the nearest row first: from Ord 3 upwards, DESC gives 2 before
                // 1.
                auto next = set->Query(up ? "SELECT * FROM branchItems WHERE Ord<" + Text(ord) + condition + " ORDER BY Ord DESC"
                                          : "SELECT * FROM branchItems WHERE Ord>" + Text(ord) + condition + " ORDER BY Ord");
                if (!next->Eof()) neighbour = TPlaced{IntField(*next, "ID"), IntField(*next, "Ord"), 0, 0};
            }
            const auto setOrd = [&items](int id, int value) {
                if (!items.Locate("ID", {Value(id)}, 0)) return;
                items.Edit();
                items.FieldByName("Ord")->SetAsInteger(value);
                items.Post();
            };
            // The two rows swap their numbers: with 3 moving up past 2, the moved row gets 2 and
            // its neighbour 3.
            if (neighbour) {
                setOrd(rowID, neighbour->Ord);
                setOrd(neighbour->ID, ord);
            } else if (up) {
                // No smaller Ord does not yet mean first, as several rows may share the lowest
                // one. With 0 the row sorts before them all.
                setOrd(rowID, 0);
            }
            // Closes gaps and removes the 0, so that the next move again finds numbers from 1 on.
            if (hr)
                RenumberHROrd(*hr);
            else if (header)
                RenumberHeaderPortOrd(*header, port);
            else
                RenumberBranchOrd(branch);
        }
    }
    // Runs after the message as well, with the moved node's type and ID for the new selection.
    RefreshStructure(kEveryPanel, selectType, selectID);
}

// ---- Deleting -----------------------------------------------------------------------------------

void TfrmMain::TBItem14Click() {
    TStructureNode* node = FirstSelectedNode();
    if (!node) return;
    const auto confirmed = [this](int message) {
        return TranslatedMessageDlg(*this, message, mtConfirmation, mbYes | mbNo, 0, "", "") == mrYes;
    };
    switch (node->NodeType) {
        case ntBranch:
            // The numbers handed on are 1 for a branch, 2 for an HR box and 3 for a header.
            // Deleting a container keeps its contents, which move to the parent; a unit is deleted
            // for good below.
            if (confirmed(33)) DeleteStructureNode(1);
            return;
        case ntHR:
            if (confirmed(34)) DeleteStructureNode(2);
            return;
        case ntHeader:
            if (confirmed(35)) DeleteStructureNode(3);
            return;
        case ntUnit:
            break;
        default:
            return;
    }
    // Taken before the question is shown, so the deletion does not depend on the node still
    // existing afterwards.
    const int itemID = node->NodeID;
    if (confirmed(31)) {
        FTreeChanged = true;
        FModified = true;
        Screen.SetCursor(TCursor::crHourGlass);
        try {
            TPipework::TComponentsScope set(PipeworkState());
            std::optional<int> unitID;
            {
                auto row = set->Query("SELECT * FROM branchItems WHERE ID=" + Text(itemID));
                // The node gives the placement row, and that row gives the unit. Both have to be
                // deleted, so the unit's ID must be read before the row goes.
                if (!row->Eof()) unitID = IntField(*row, "ItemID");
            }
            if (unitID) {
                for (const std::string& panel : kUnitDeletePanels) View().SetVisible(panel, false);
                set->Exec("DELETE FROM unit WHERE ID=" + Text(*unitID));
                set->Exec("DELETE FROM branchItems WHERE ID=" + Text(itemID));
                // Inside the try, so an error in the refresh is reported with the same message as
                // a failed deletion.
                RefreshStructure({});
                FilterOutdoorCandidates();
            }
        } catch (const std::exception&) {
            TranslatedMessageDlg(*this, 32, mtError, mbOK, 0, "", "");
        }
        // Placed after the catch so that the hourglass also ends when the deletion failed.
        Screen.SetCursor(TCursor::crDefault);
    }
    // Reached for units only, since the other cases return above, and also when the question was
    // answered with no.
    if (dbiUnits->Active()) dbiUnits->Refresh();
}

// Removes a container but not what it holds: the items are hung into its parent, then the
// container and its placement row are deleted. `kind` picks the table: 1 branch, 2 HR, 3 header.
void TfrmMain::DeleteStructureNode(int kind) {
    assert(kind >= 1 && kind <= 3);
    TStructureNode* node = FirstSelectedNode();
    if (!node) return;
    const int id = node->NodeID;
    const char* const tables[] = {"branch", "HR", "header"};
    const std::string table = tables[kind - 1];
    // The item types are one higher than `kind`: 2 for a branch, 3 for an HR box and 4 for a
    // header.
    const std::string itemType = Text(kind + 1);
    FModified = true;
    TPipework::TComponentsScope set(PipeworkState());
    {
        auto container = set->Query("SELECT * FROM " + table + " WHERE ID=" + Text(id));
        if (container->Eof()) return;
        // The root branch has no parent to take its items and carries the whole system, so it
        // cannot be deleted.
        if (kind == 1 && !ParentInUse(*container->FieldByName("parentBranch"))) {
            TranslatedMessageDlg(*this, 29, mtError, mbOK, 0, "", "");
            return;
        }
    }
    bool placed = false;
    std::optional<int> branch, header, hr;
    int port = 0;
    {
        auto row = set->Query("SELECT * FROM branchItems WHERE ItemType=" + itemType + " AND ItemID=" + Text(id));
        if (!row->Eof()) {
            placed = true;
            // One parent is kept, in the order branch, header, HR box, so the items below get
            // exactly one parent column.
            branch = ParentID(*row, "Branch");
            if (!branch) header = ParentID(*row, "Header");
            if (header) port = IntField(*row, "HeaderSubPipeID");
            if (!branch && !header) hr = ParentID(*row, "HR");
        }
    }
    // A container placed in itself has no parent to take its items either.
    const bool ownParent = (kind == 1 && branch == id) || (kind == 2 && hr == id) || (kind == 3 && header == id);
    if (placed && ((!branch && !header && !hr) || ownParent)) {
        TranslatedMessageDlg(*this, 30, mtError, mbOK, 0, "", "");
    } else if (placed) {
        // The items into the parent, keeping their Ord, before the container goes: a failure on the
        // way leaves no item under a deleted container.
        const char* const columns[] = {"branch", "hr", "header"};
        const std::vector<TPlaced> items =
            ReadPlaced(*set, std::string("SELECT * FROM branchItems WHERE ") + columns[kind - 1] + "=" + Text(id));
        kavori::TKAVORITable& rows = set->Table(kItems);
        // An absent parent is written as null. This matters for CanDropIntoHR, which tests the
        // header and port columns of a box for null.
        const auto setParent = [&rows](const char* column, const std::optional<int>& value) {
            if (value)
                rows.FieldByName(column)->SetAsInteger(*value);
            else
                rows.FieldByName(column)->Clear();
        };
        // Goes through the list read before, because changing the parent takes the rows out of the
        // set that the query selected.
        for (const TPlaced& item : items) {
            if (!rows.Locate("ID", {Value(item.ID)}, 0)) continue;
            rows.Edit();
            setParent("Header", header);
            setParent("HeaderSubPipeID", header ? std::optional<int>(port) : std::nullopt);
            setParent("HR", hr);
            setParent("Branch", branch);
            rows.Post();
        }
        // The items taken over and the parent's own may now share numbers; renumbering gives each
        // its own. In the last case `header` is set, since a row without any parent was refused
        // above.
        if (branch)
            RenumberBranchOrd(*branch);
        else if (hr)
            RenumberHROrd(*hr);
        else
            RenumberHeaderPortOrd(*header, port);
        // The container goes before its placement row. Should the second statement fail, the tree
        // passes over the row that is left, as its container is not found.
        set->Exec("DELETE FROM " + table + " WHERE ID =" + Text(id));
        set->Exec("DELETE FROM branchItems WHERE ItemType=" + itemType + " AND ItemID=" + Text(id));
    }
    // Also runs after the message and when no placement row was found, though nothing was moved or
    // deleted then.
    RefreshStructure({});
}

// ---- Menu items and buttons ---------------------------------------------------------------------

void TfrmMain::TBItem7Click() {
    // InsertBranch hides no panel itself, so this is done here. InsertBranch1Click calls the same
    // command and leaves the panels as they are.
    InsertBranch();
    for (const std::string& panel : kEveryPanel) View().SetVisible(panel, false);
}

void TfrmMain::tbInsertHRClick() {
    // InsertHRBox refreshes with an empty panel list, so the panels are hidden here, also when the
    // insertion was refused.
    InsertHRBox();
    for (const std::string& panel : kEveryPanel) View().SetVisible(panel, false);
}

void TfrmMain::InsertBranch1Click() {
    InsertBranch();
}

namespace {

void InsertKit(TfrmMain& main, const char* item) {
    // Turns the menu item's name into size and kit: "qi11" inserts a header of size 4 with the kit
    // "QI-D11NL11D".
    const THeaderKitItem& kit = HeaderKitItem(item);
    main.InsertHeader(kit.HeaderSize, kit.Kit);
}

}  // namespace

// The string in each of these handlers must be a Name in HeaderKitItems, since an unknown one
// fails the assertion there.
void TfrmMain::qi11Click() { InsertKit(*this, "qi11"); }
void TfrmMain::qi17Click() { InsertKit(*this, "qi17"); }
void TfrmMain::qi18Click() { InsertKit(*this, "qi18"); }
void TfrmMain::qi37Click() { InsertKit(*this, "qi37"); }
void TfrmMain::qi40Click() { InsertKit(*this, "qi40"); }
void TfrmMain::RE3_29Click() { InsertKit(*this, "RE3_29"); }
void TfrmMain::RE3_64Click() { InsertKit(*this, "RE3_64"); }
void TfrmMain::RE3_75Click() { InsertKit(*this, "RE3_75"); }
void TfrmMain::qi_18_3Click() { InsertKit(*this, "qi_18_3"); }
void TfrmMain::qi_37_3Click() { InsertKit(*this, "qi_37_3"); }

void TfrmMain::TBSubmenuItem1Popup() {
    // Decided whenever the menu opens, so a system selected or changed since the last time is
    // taken into account.
    View().SetVisible("tbInsertHR", HRBoxOffered(SystemText("systemType")));
}

void TfrmMain::TBSubmenuItem2Popup() {
    // All items are hidden first; otherwise those offered for the previous system would stay next
    // to the new ones.
    for (int i = 0; i < kHeaderSubmenuItems; ++i) View().SetVisible(HeaderKitItems()[static_cast<size_t>(i)].Name, false);
    for (const auto& [name, caption] :
         HeaderSubmenuItems(SystemText("systemType"), SystemText("CUModelNo"), GetTranslatedText(41))) {
        // The caption is set anew on each opening, because one item serves several system types
        // with different texts: "RE3_29" reads <200, <290 or names two kits.
        View().SetText(name, caption);
        View().SetVisible(name, true);
    }
}

void TfrmMain::btnUpClick() {
    MoveStructureItemUpDown(true);
}

void TfrmMain::btnDownClick() {
    MoveStructureItemUpDown(false);
}

}  // namespace selector
