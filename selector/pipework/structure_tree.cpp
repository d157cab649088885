/*
 * Nodes are owned from Top downwards, while the selection is a list of plain pointers into them,
 * mirrored by a flag on each node. The methods here don't call Changed or Reset, so telling the
 * view is left to the caller.
 */
#include "selector/pipework/structure_tree.h"

#include <algorithm>

namespace selector {

TStructureNode& TStructureTree::Add(TStructureNode* parent) {
    auto node = std::make_unique<TStructureNode>();
    node->Parent = parent;
    auto& siblings = parent ? parent->Children : Top;
    siblings.push_back(std::move(node));
    return *siblings.back();
}

void TStructureTree::Clear() {
    if (OnBeforeReset) OnBeforeReset();
    // The pointers go before the nodes they point at.
    Selected.clear();
    Top.clear();
}

void TStructureTree::Select(TStructureNode& node) {
    if (node.Selected) return;
    node.Selected = true;
    Selected.push_back(&node);
}

void TStructureTree::SetSelection(const std::vector<TStructureNode*>& nodes) {
    // Old flags are cleared first; otherwise Select would skip a node that stays selected.
    for (TStructureNode* node : Selected) node->Selected = false;
    Selected.clear();
    for (TStructureNode* node : nodes) Select(*node);
}

void TStructureTree::SetEnabled(bool value) {
    EnabledValue = value;
}

namespace {

void Visit(TStructureNode& node, const std::function<void(TStructureNode&)>& visit) {
    visit(node);
    for (const auto& child : node.Children) Visit(*child, visit);
}

}  // namespace

void TStructureTree::ForEach(const std::function<void(TStructureNode&)>& visit) const {
    for (const auto& node : Top) Visit(*node, visit);
}

}  // namespace selector
