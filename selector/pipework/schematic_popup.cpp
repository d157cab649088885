// The structure tree's popup menu.
#include "selector/pipework/structure_tree.h"
#include "selector/shell/main_window.h"

namespace selector {

// Both insert commands need a unit as the current node. Without a current node, or without the
// callback giving it, they are disabled.
void TfrmMain::pmSchematicPopup() {
    const TStructureNode* focused = OntvbCurrentNode ? OntvbCurrentNode() : nullptr;
    const bool onUnit = focused != nullptr && focused->NodeType == ntUnit;
    View().SetEnabled("InsertBranch1", onUnit);
    View().SetEnabled("InsertHeader1", onUnit);
}

}  // namespace selector
