// The structure commands' rules that need no tables: what a unit dropped on a node of the tree
// means, which header kits the "Header" submenu offers for a system, and the capacity of each
// header kit. The commands themselves are TfrmMain's (structure_commands.cpp).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace selector {

// ---- Dropping a node on a node -----------------------------------------------------------------

// The container a drop moves the dragged unit into.
enum class TDropInto { Nothing, Branch, HR, Port };

struct TDropRule {
    // The drag may end here (the tree shows the drop as possible).
    bool Accept = false;
    // Where the unit goes: into the target itself (a branch, HR box or port) at the first place,
    // or, when AfterTarget, into the container of the target unit right after it.
    TDropInto Into = TDropInto::Nothing;
    bool AfterTarget = false;
};

// The rule for the dragged node (its kind and value 2) dropped on the target (its kind, value 2
// and its parent node's kind, 0 without a parent). Only units are dragged; a header node takes
// nothing; a unit dropped on itself is accepted and moves nothing.
TDropRule DropRule(int draggedType, int draggedID, int targetType, int targetID, int targetParentType);

// ---- The "Insert" and "Header" submenus ---------------------------------------------------------

// A header kit item of the "Header" submenu: its name, the kit it inserts and the header's ports.
struct THeaderKitItem {
    const char* Name;
    const char* Kit;
    int HeaderSize;
};
// The eight items of the submenu in their order, then qi_18_3 and qi_37_3 (no menu item has them).
const std::vector<THeaderKitItem>& HeaderKitItems();
// The eight items of the submenu.
constexpr int kHeaderSubmenuItems = 8;
// The item of that name; asserts that it is one.
const THeaderKitItem& HeaderKitItem(std::string_view name);

// The items the "Header" submenu shows for a system of this type and outdoor model, each with its
// caption (`ports` is text 41 of the country).
std::vector<std::pair<std::string, std::string>> HeaderSubmenuItems(std::string_view systemType, std::string_view cuModelNo,
                                                                    const std::string& ports);
// "HR Box" is offered for the heat-recovery series only.
bool HRBoxOffered(std::string_view systemType);

// ---- Capacities ----------------------------------------------------------------------------------

// The capacity a header kit holds below its total (a sum that reaches it is refused); none for a
// kit that is never refused. A 32Z kit holds what its 12Z twin holds.
std::optional<float> HeaderKitCapacity(std::string_view kit);

// One move's capacity walk: the placement rows, the units' capacities and the headers' kits read
// once at its start,
// the moved unit, the target and the small-unit mark. The walk's members are TfrmMain's.
struct TCapacityWalk {
    struct TItem {
        int ID;
        int ItemType;
        int ItemID;
    };
    // The items of each container in the order of the placement rows: by branch, HR box, and
    // (header, port).
    std::map<int, std::vector<TItem>> ByBranch;
    std::map<int, std::vector<TItem>> ByHR;
    std::map<std::pair<int, int>, std::vector<TItem>> ByPort;
    // ItemID of every placement row by its ID.
    std::map<int, int> ItemIDs;
    // UnitSize of each unit for the country (null sizes as nullopt); a unit without a row has none.
    std::map<int, std::optional<float>> UnitSizes;
    // Kit and port count of each header; a header without a row has neither.
    struct THeader {
        std::string Kit;
        int Ports = 0;
    };
    std::map<int, THeader> Headers;
    int MovedUnitID = 0;
    float MovedSize = 0;
    int TargetID = 0;
    // 2 branch, 3 HR box, 4 header port.
    int Kind = 0;
    bool SmallUnit = false;
    // The system's type (RV1B and RV3 limit an HR box).
    std::string SystemType;
    // The containers from the root to the one being summed, (kind, ID).
    std::vector<std::pair<int, int>> Path;
};

}  // namespace selector
