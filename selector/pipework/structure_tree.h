// The structure tree of the Pipework page as plain nodes: what the tree view shows and what the
// structure commands read their selection from. The Qt layer shows it through a tree model and
// forwards the user's expanding and selecting back here; nothing of it is bound to the tables.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace selector {

// A node's kind (its value 1).
enum TTreeNodeType : int { ntUnit = 1, ntBranch = 2, ntHR = 3, ntHeader = 4, ntHeaderPort = 5 };

// One node. The six values: 0 the caption, 1 the kind, 2 the ID that identifies the node, 3 the
// placement row (branchItems.ID; -1 for the root branch; for a port its header's placement row),
// 4 the port number (ports only), 5 the object's ID in its own table. A unit has no value 3 and
// no value 4; a branch, HR box or header no value 4.
struct TStructureNode {
    std::string Caption;
    int NodeType = 0;
    int NodeID = 0;
    std::optional<int> PlacementID;
    std::optional<int> Port;
    int ObjectID = 0;
    int ImageIndex = 0;
    int SelectedIndex = 0;
    bool Expanded = false;
    bool Selected = false;
    TStructureNode* Parent = nullptr;
    std::vector<std::unique_ptr<TStructureNode>> Children;

    bool HasChildren() const { return !Children.empty(); }
    // Expanding or collapsing a node without children changes nothing.
    void SetExpanded(bool value) { Expanded = value && HasChildren(); }
    // The sub ID the expanded-node list keys it by: the port number of a port, -999 otherwise.
    int SubID() const { return Port.value_or(-999); }
};

class TStructureTree {
public:
    TStructureTree() = default;
    TStructureTree(const TStructureTree&) = delete;
    TStructureTree& operator=(const TStructureTree&) = delete;

    const std::vector<std::unique_ptr<TStructureNode>>& TopNodes() const { return Top; }
    TStructureNode* FirstTopNode() const { return Top.empty() ? nullptr : Top.front().get(); }
    // A new last child of `parent`, or a new last top node without one.
    TStructureNode& Add(TStructureNode* parent);
    // Removes every node and the selection; tells OnBeforeReset first. Reset() follows.
    void Clear();

    // The selection in the order the nodes were added to it.
    const std::vector<TStructureNode*>& Selection() const { return Selected; }
    int SelectedCount() const { return static_cast<int>(Selected.size()); }
    void Select(TStructureNode& node);
    // The view's selection: exactly these nodes.
    void SetSelection(const std::vector<TStructureNode*>& nodes);

    bool Enabled() const { return EnabledValue; }
    void SetEnabled(bool value);

    // Every node, depth first, parents before their children.
    void ForEach(const std::function<void(TStructureNode&)>& visit) const;

    // Told before the nodes go and when the new ones are in place (a rebuild), and when
    // expansion, selection or the enabled state changed; the tree view refreshes from the nodes.
    std::function<void()> OnBeforeReset;
    std::function<void()> OnReset;
    std::function<void()> OnStateChange;
    void Changed() const {
        if (OnStateChange) OnStateChange();
    }
    void Reset() const {
        if (OnReset) OnReset();
    }

private:
    std::vector<std::unique_ptr<TStructureNode>> Top;
    std::vector<TStructureNode*> Selected;
    bool EnabledValue = true;
};

}  // namespace selector
