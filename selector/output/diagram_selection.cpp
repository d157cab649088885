/*
 * Turns a click on the drawn diagram into a new selection and the property panel to show for it.
 * The steps feed each other: HitTest gives an index into the display list, ClickSelection updates
 * the selection with that object, and ChoosePanel needs the selection as the click left it. Two
 * helpers pick, by outdoor model and unit number, the system field that the outdoor panels edit.
 * The selection itself belongs to the caller.
 */
#include "selector/output/diagram_selection.h"

#include <algorithm>

namespace selector {

std::optional<size_t> HitTest(const std::vector<TDrawObject>& objects, int x, int y) {
    for (size_t i = 0; i < objects.size(); ++i) {
        const TDrawObject& o = objects[i];
        // Without this skip, an object with no hit rectangle would be hit by a click at exactly
        // (0, 0), since the bounds are inclusive.
        if (o.hotx1 == 0 && o.hotx2 == 0 && o.hoty1 == 0 && o.hoty2 == 0) continue;
        if (x >= o.hotx1 && x <= o.hotx2 && y >= o.hoty1 && y <= o.hoty2) return i;
    }
    return std::nullopt;
}

bool IsObjectSelected(const std::vector<TSelection>& selection, int itemID, int objectType, int unitNumber) {
    const bool byUnit = objectType == otOutdoorUnit || objectType == otMainSubPipe;
    return std::any_of(selection.begin(), selection.end(), [&](const TSelection& row) {
        return row.selID == itemID && row.selType == objectType && (!byUnit || row.CUnumber == unitNumber);
    });
}

bool SelectionIsPipesOnly(const std::vector<TSelection>& selection) {
    return std::all_of(selection.begin(), selection.end(),
                       [](const TSelection& row) { return row.selType == otPipe || row.selType == otPipeLine; });
}

void ClickSelection(std::vector<TSelection>& selection, const TDrawObject* hit, bool ctrl) {
    if (!ctrl) selection.clear();
    if (hit == nullptr) return;
    // Several objects can be selected together only when all are pipes. Any other hit empties the
    // list even with Ctrl held, so the search below finds nothing and the object is added.
    if (hit->objectType != otPipe || !SelectionIsPipesOnly(selection)) selection.clear();
    // Located as the toggle locates it: by item and type.
    const auto found = std::find_if(selection.begin(), selection.end(), [&](const TSelection& row) {
        return row.selID == hit->itemID && row.selType == hit->objectType;
    });
    // Unit number 0 is harmless here: only a pipe can meet a non-empty selection, and pipes are
    // matched without the unit number. With pipes 3 and 5 selected, Ctrl-clicking 5 leaves 3.
    if (IsObjectSelected(selection, hit->itemID, hit->objectType, 0) && found != selection.end())
        selection.erase(found);
    else
        selection.push_back({hit->objectType, hit->itemID, hit->y2});
}

namespace {

bool Holds(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

}  // namespace

std::string OutdoorHeightField(std::string_view model, int unitNumber) {
    if (Holds(model, "RE3") || Holds(model, "RV3"))
        return unitNumber == 0 ? "MainHeight" : unitNumber == 1 ? "SubHeight" : "Sub2Height";
    // Tested after RE3 and RV3, so those win for a model that holds both texts.
    if (Holds(model, "RT")) return unitNumber == 0 ? "MainHeight" : "SubHeight";
    return "MainHeight";
}

std::string MainSubLengthField(std::string_view model, int unitNumber) {
    return (Holds(model, "RE3") || Holds(model, "RV3")) && unitNumber == 1 ? "SubSub2Length" : "mainSubLength";
}

const std::vector<std::string>& PropertyPanelNames() {
    static const std::vector<std::string> names = {"panelPipeProp",   "panelMultiPipeProp", "panelIndoorProp",
                                                   "panelBranchProp", "panelHRProp",        "panelHeaderProp",
                                                   "panelOutdoorProp", "panelMainSubProp"};
    return names;
}

TPanelChoice ChoosePanel(const TDrawObject& hit, const std::vector<TSelection>& selection, int systemID,
                         std::string_view model) {
    switch (hit.objectType) {
        case otPipe: {
            // Ctrl-clicks that leave one pipe open the clicked pipe's row, whichever pipe is left;
            // leaving none, nothing is shown.
            if (selection.empty()) return {};
            if (selection.size() == 1) return {"panelPipeProp", "pipe", hit.itemID, "edPipePropLength", ""};
            return {"panelMultiPipeProp", "", 0, "edMultiPipeLength", ""};
        }
        case otIndoorUnit: return {"panelIndoorProp", "unit", hit.itemID, "edIndoorHeightDiff", ""};
        case otBranchJoint: return {"panelBranchProp", "branchPipe", hit.itemID, "", ""};
        case otHRBox: return {"panelHRProp", "HR", hit.itemID, "", ""};
        case otHeader: return {"panelHeaderProp", "header", hit.itemID, "", ""};
        case otOutdoorUnit:
            // The row is the system's, not the unit's: the heights of all outdoor units are fields
            // of one system record, and y2 carries the unit number that picks the field.
            return {"panelOutdoorProp", "system", systemID, "edCUPropHeight", OutdoorHeightField(model, hit.y2)};
        case otMainSubPipe:
            return {"panelMainSubProp", "system", systemID, "dxDBMainSubLength", MainSubLengthField(model, hit.y2)};
        default: return {};
    }
}

}  // namespace selector
