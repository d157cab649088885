// A click on the diagram: the object hit, the selection toggled, and the property panel that
// edits the selected object's row. Plain rules over the display list; the main window applies
// them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "selector/output/diagram.h"

namespace selector {

// The index of the first object whose hit rectangle holds (x, y), bounds included; objects
// without a hit rectangle (all four bounds 0) are never hit. nullopt when none is.
std::optional<size_t> HitTest(const std::vector<TDrawObject>& objects, int x, int y);

// A row of the selection with this item and type; for outdoor units and the main-sub pipe also
// this unit number.
bool IsObjectSelected(const std::vector<TSelection>& selection, int itemID, int objectType, int unitNumber);
// Every selected object is a pipe (true for none).
bool SelectionIsPipesOnly(const std::vector<TSelection>& selection);

// The selection after a click on `hit` (nullptr: nothing hit), with Ctrl held or not. Without
// Ctrl the selection is emptied first; a click on anything but a pipe, or on a pipe while other
// objects are selected, selects it alone; a selected object is deselected, another added.
void ClickSelection(std::vector<TSelection>& selection, const TDrawObject* hit, bool ctrl);

// The field the outdoor panel's height edit shows for a unit of the model: RE3/RV3 units 0, 1, 2
// "MainHeight", "SubHeight", "Sub2Height"; RT units 0, 1 "MainHeight", "SubHeight"; others
// "MainHeight". The main-sub length edit: "SubSub2Length" for RE3/RV3 unit 1, else "mainSubLength".
std::string OutdoorHeightField(std::string_view model, int unitNumber);
std::string MainSubLengthField(std::string_view model, int unitNumber);

// The property panel a click opens: the panel, the table its row is in (located by ID), the row,
// the edit that takes the focus and, for the outdoor panels, the field bound to that edit. Empty
// Panel: every panel hidden.
struct TPanelChoice {
    std::string Panel;
    std::string Table;
    int RowID = 0;
    std::string FocusEdit;
    std::string BoundField;
    bool operator==(const TPanelChoice&) const = default;
};
// The property panels of the Pipework page, every one of which a click hides but the one it opens.
const std::vector<std::string>& PropertyPanelNames();

// After the click on `hit` that left `selection`; `systemID` and `model` are the current system's.
TPanelChoice ChoosePanel(const TDrawObject& hit, const std::vector<TSelection>& selection, int systemID,
                         std::string_view model);

}  // namespace selector
