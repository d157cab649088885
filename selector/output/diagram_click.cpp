// Clicks on the diagram: the selection, the property panel of the object clicked, the repaint.
#include <string>

#include "engine/components/query.h"
#include "selector/output/diagram_selection.h"
#include "selector/output/diagram_state.h"
#include "selector/pipework/pipework.h"
#include "selector/shell/main_window.h"

namespace selector {

// The selection is updated before the panel is chosen, because ChoosePanel looks at the selection
// as it stands after the click. A click on empty space leaves object null, so no panel is chosen
// and every property panel is hidden. object points into the display list, so nothing up to
// ChoosePanel may append to or clear that list.
void TfrmMain::pbCADMouseDown(int x, int y) {
    TDiagram& diagram = DiagramState().Diagram;
    const std::vector<TDrawObject>& objects = diagram.DrawObjects();
    const std::optional<size_t> hit = HitTest(objects, x, y);
    const TDrawObject* object = hit ? &objects[*hit] : nullptr;
    ClickSelection(diagram.Selections(), object, FCtrlDown);

    TPanelChoice choice;
    if (object) choice = ChoosePanel(*object, diagram.Selections(), CurrentSystemID(), SystemText("CUModelNo"));
    // The panel's table is refreshed and positioned on the row; without it no panel is shown.
    if (!choice.Table.empty() && !ShowPropertyRow(choice.Table, choice.RowID)) choice = {};
    if (choice.Panel == "panelOutdoorProp") FCUHeightField = choice.BoundField;
    if (choice.Panel == "panelMainSubProp") FMainSubLengthField = choice.BoundField;
    // Panels not chosen are hidden first, then the handler receives the table, row and bound
    // field, and only then is the chosen panel shown and the focus set in it.
    for (const std::string& panel : PropertyPanelNames())
        if (panel != choice.Panel) View().SetVisible(panel, false);
    if (!choice.Panel.empty()) {
        if (OnPropertyPanel) OnPropertyPanel(choice.Panel, choice.Table, choice.RowID, choice.BoundField);
        View().SetVisible(choice.Panel, true);
        if (choice.Panel == "panelMultiPipeProp") View().SetText("edMultiPipeLength", "");
        if (!choice.FocusEdit.empty()) View().SetFocus(choice.FocusEdit);
    }
    // The repaint comes on every click, even one that hits nothing, since the selection may have
    // changed.
    if (OnDiagramRepaint) OnDiagramRepaint();
}

void TfrmMain::pbCADDblClick() {
    View().ShowPage("tabProperties");
}

bool TfrmMain::IsObjectSelected(int itemID, int objectType, int unitNumber) {
    return selector::IsObjectSelected(DiagramState().Diagram.Selections(), itemID, objectType, unitNumber);
}

bool TfrmMain::SelectionIsPipesOnly() {
    return selector::SelectionIsPipesOnly(DiagramState().Diagram.Selections());
}

// The main pipe is the one with the lowest ID, the same rule by which LayoutDiagram picks where
// its walk starts. A system without pipes gives false.
bool TfrmMain::IsFirstPipe(int systemID, int pipeID) {
    TPipework::TComponentsScope set(PipeworkState());
    auto pipes = set->Query("SELECT * FROM pipe WHERE system=" + std::to_string(systemID) + " ORDER BY ID");
    return !pipes->IsEmpty() && pipes->FieldByName("Id")->AsInteger() == pipeID;
}

}  // namespace selector
