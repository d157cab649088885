// The structure tree: nodes and their values from the tables, selection by a pair, expansion kept
// across rebuilds, the toolbar's Expand and Collapse, and what a bad structure gives.
#include <filesystem>
#include <stdexcept>

#include "engine/storage/engine_error.h"

#include "selector/pipework/pipework.h"
#include "selector/pipework/structure_tree.h"
#include "selector/pipework/support/pipework_fixture.h"
#include "selector/shell/globals.h"

namespace selector::testing {
namespace {

// An absent value prints as nothing, so it cannot be mistaken for a stored 0 or -1. The root's
// third value, for example, is a real -1, while its port is empty.
std::string Opt(const std::optional<int>& value) {
    return value ? std::to_string(*value) : "";
}

// Every node, depth first: depth, caption, values 1 to 5, image.
std::vector<std::string> Nodes(const TStructureTree& tree) {
    // A row such as "    2|5|1|5|2|1|5" reads: two levels deep, caption 2, type 5, NodeID 1,
    // PlacementID 5, port 2, ObjectID 1, image 5. Tests compare whole lists of such rows, so a
    // change of order, nesting or one value shows up.
    std::vector<std::string> rows;
    tree.ForEach([&](TStructureNode& node) {
        int depth = 0;
        // The depth is counted by climbing the Parent links and not taken from the traversal, so a
        // node with a wrong parent is printed at a wrong indent.
        for (const TStructureNode* up = node.Parent; up; up = up->Parent) ++depth;
        rows.push_back(std::string(depth * 2, ' ') + node.Caption + "|" + std::to_string(node.NodeType) + "|" +
                       std::to_string(node.NodeID) + "|" + Opt(node.PlacementID) + "|" + Opt(node.Port) + "|" +
                       std::to_string(node.ObjectID) + "|" + std::to_string(node.ImageIndex) +
                       (node.SelectedIndex == node.ImageIndex ? "" : " selected image differs"));
    });
    return rows;
}

// The nodes of a kind and ID (value 5), and of a port number.
TStructureNode* Find(const TStructureTree& tree, int type, int id, std::optional<int> port = std::nullopt) {
    // The first match in ForEach order wins, and null means that no node fits. The port is
    // compared even when the caller leaves it out: an empty port equals only an empty port, so a
    // header port is found only when its number is given.
    TStructureNode* found = nullptr;
    tree.ForEach([&](TStructureNode& node) {
        if (!found && node.NodeType == type && node.ObjectID == id && node.Port == port) found = &node;
    });
    return found;
}

// Adds to the fixture a full rebuild of the tree for a chosen system, with optional selection, and
// a short way to the window's tree.
class StructureTreeTest : public PipeworkTest {
protected:
    // The order matters: the system must be current and FTreeChanged set before the call, because
    // RebuildStructureTree leaves the tree as it is when the flag is false. The default pair -1,
    // -1 selects nothing.
    void Rebuild(int system, int selectType = -1, int selectID = -1) {
        SelectSystem(system);
        Main->FTreeChanged = true;
        Main->RebuildStructureTree(selectType, selectID);
    }
    TStructureTree& Tree() { return Main->tvb(); }
};

// In S2 the root holds a unit, an 8-port header and another unit, with units in ports 2 and 5. A
// unit's second value is its branchItems row and its fifth the unit's own ID, so the unit in port
// 2 shows 7 and 5. For branches, HR boxes and headers both values are the object's ID, and the
// placement row is the third value.
TEST_F(StructureTreeTest, NodesCarryTheirSixValues) {
    Rebuild(fx::S2);
    EXPECT_EQ(Nodes(Tree()), (std::vector<std::string>{
                                 "Main|2|2|-1||2|3",
                                 "  QH-50WR|1|4|||4|1",
                                 "  Header|4|1|5||1|6",
                                 "    1|5|1|5|1|1|5",
                                 "    2|5|1|5|2|1|5",
                                 "      QH-25KR|1|7|||5|1",
                                 "    3|5|1|5|3|1|5",
                                 "    4|5|1|5|4|1|5",
                                 "    5|5|1|5|5|1|5",
                                 "      QH-32KR|1|8|||6|1",
                                 "    6|5|1|5|6|1|5",
                                 "    7|5|1|5|7|1|5",
                                 "    8|5|1|5|8|1|5",
                                 "  QH-63WR|1|6|||7|1",
                             }));
    EXPECT_TRUE(Tree().Enabled());
    EXPECT_FALSE(Main->FTreeChanged);
    // The root query is the first statement recorded, so nothing in SetUp adds to SQL before it.
    // Its second condition is needed here, as the root of S2 has 0 in parentBranch where the other
    // systems have null.
    EXPECT_EQ(SQL.front(), "SELECT ID FROM branch WHERE system=2 AND ((parentBranch IS NULL) OR (parentBranch=0))");
}

// S3 nests an HR box in a sub-branch and another in a header port, so the path root, header, port,
// HR box, unit gives the deepest rows. Ports without items still get nodes, as the second header
// shows with eight empty ones.
TEST_F(StructureTreeTest, BranchesHRBoxesAndHeadersNestInS3) {
    Rebuild(fx::S3);
    EXPECT_EQ(Nodes(Tree()), (std::vector<std::string>{
                                 "Main|2|3|-1||3|3",
                                 "  Sub|2|4|9||4|2",
                                 "    HR 1|3|1|12||1|4",
                                 "      QH-20KR|1|13|||8|1",
                                 "      QH-25KR|1|14|||9|1",
                                 "      QH-32KR|1|15|||10|1",
                                 "  Header|4|2|10||2|6",
                                 "    1|5|2|10|1|2|5",
                                 "      HR 2|3|2|16||2|4",
                                 "        QH-40WR|1|17|||11|1",
                                 "    2|5|2|10|2|2|5",
                                 "      QH-50WR|1|18|||12|1",
                                 "    3|5|2|10|3|2|5",
                                 "      QH-71GR|1|19|||13|1",
                                 "    4|5|2|10|4|2|5",
                                 "    5|5|2|10|5|2|5",
                                 "    6|5|2|10|6|2|5",
                                 "    7|5|2|10|7|2|5",
                                 "    8|5|2|10|8|2|5",
                                 "  Header|4|3|11||3|6",
                                 "    1|5|3|11|1|3|5",
                                 "    2|5|3|11|2|3|5",
                                 "    3|5|3|11|3|3|5",
                                 "    4|5|3|11|4|3|5",
                                 "    5|5|3|11|5|3|5",
                                 "    6|5|3|11|6|3|5",
                                 "    7|5|3|11|7|3|5",
                                 "    8|5|3|11|8|3|5",
                             }));
    // After the root, the structure is read whole, once: the same statements for a larger system,
    // none for each container.
    ASSERT_GT(SQL.size(), 1u);
    // The first statement is left out because it names the system's ID and so differs between
    // systems. The rest must be equal, text and order, for S3 and for the much larger B64, which
    // fails as soon as a read depends on the number of containers.
    const std::vector<std::string> reads(SQL.begin() + 1, SQL.end());
    SQL.clear();
    Rebuild(fx::B64);
    ASSERT_FALSE(SQL.empty());
    EXPECT_EQ(std::vector<std::string>(SQL.begin() + 1, SQL.end()), reads);
}

// The size is mapped to 4, 6 or 8 ports: 8 gives 8, the sizes 5 to 7 give 6, and 4, 3 and null
// give 4. A header of size 7, for example, must have the children 1 to 6 and no seventh.
TEST_F(StructureTreeTest, AHeaderShowsPortsByItsSize) {
    struct Case {
        db::Variant Size;
        int Ports;
    } cases[] = {{int64_t{4}, 4}, {int64_t{5}, 6}, {int64_t{6}, 6}, {int64_t{7}, 6},
                 {int64_t{8}, 8}, {db::Variant(), 4}, {int64_t{3}, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(db::VarToStr(c.Size));
        SetRow("header", fx::S2Header, {{"headerSize", c.Size}});
        Rebuild(fx::S2);
        const TStructureNode* header = Find(Tree(), ntHeader, fx::S2Header);
        ASSERT_NE(header, nullptr);
        // The count is asserted before the loop because the loop indexes Children up to c.Ports;
        // with fewer children it would read past the end.
        ASSERT_EQ(header->Children.size(), static_cast<size_t>(c.Ports));
        for (int port = 1; port <= c.Ports; ++port) EXPECT_EQ(header->Children[port - 1]->Caption, std::to_string(port));
    }
}

// The pair is matched by type and ID, so one pair can select several nodes: all eight ports of a
// header carry the header's ID. For a unit the ID is that of the branchItems row, 8 for QH-32KR,
// and not the unit's own 6. A header pair selects nothing even though the header exists.
TEST_F(StructureTreeTest, TheSelectPairSelectsMatchingNodes) {
    struct Case {
        const char* Name;
        int Type;
        int ID;
        std::vector<std::string> Selected;
    } cases[] = {
        {"root branch", ntBranch, fx::S2Root, {"Main"}},
        {"all ports of a header", ntHeaderPort, fx::S2Header, {"1", "2", "3", "4", "5", "6", "7", "8"}},
        {"a unit by its placement row", ntUnit, fx::S2ItemPort5, {"QH-32KR"}},
        {"a header never", ntHeader, fx::S2Header, {}},
        {"nothing", -1, -1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Rebuild(fx::S2, c.Type, c.ID);
        std::vector<std::string> selected;
        for (const TStructureNode* node : Tree().Selection()) selected.push_back(node->Caption);
        EXPECT_EQ(selected, c.Selected);
        // Both toolbar items follow the selection: enabled when at least one node was selected by
        // the rebuild, disabled when none was.
        EXPECT_EQ(View.Enabled.at("TBSubmenuItem6"), !c.Selected.empty());
        EXPECT_EQ(View.Enabled.at("TBItem14"), !c.Selected.empty());
    }
    // An HR box inside a header port is found by its own ID, two levels below the header.
    Rebuild(fx::S3, ntHR, fx::S3PortHR);
    ASSERT_EQ(Tree().SelectedCount(), 1);
    EXPECT_EQ(Tree().Selection().front()->Caption, "HR 2");
}

// A rebuild without a pair leaves both items disabled. After that the test sets the selection and
// calls the handler itself, so it checks the handler's reading of the tree in both directions,
// from none to one and back.
TEST_F(StructureTreeTest, SelectionChangesEnableInsertAndDelete) {
    Rebuild(fx::S1);
    EXPECT_FALSE(View.Enabled.at("TBItem14"));
    Tree().SetSelection({Find(Tree(), ntUnit, fx::S1B)});
    Main->tvbSelectedCountChange();
    EXPECT_TRUE(View.Enabled.at("TBSubmenuItem6"));
    EXPECT_TRUE(View.Enabled.at("TBItem14"));
    Tree().SetSelection({});
    Main->tvbSelectedCountChange();
    EXPECT_FALSE(View.Enabled.at("TBSubmenuItem6"));
    EXPECT_FALSE(View.Enabled.at("TBItem14"));
}

// Expansion is remembered by type, ID and port and not by node, since a rebuild makes new nodes.
// The nodes are therefore looked up again with Find after the rebuild, and the old root pointer is
// not used any more.
TEST_F(StructureTreeTest, ExpandedNodesStayExpandedAcrossARebuild) {
    Rebuild(fx::S3);
    TStructureNode* root = Tree().FirstTopNode();
    ASSERT_NE(root, nullptr);
    EXPECT_TRUE(root->Expanded);
    Find(Tree(), ntBranch, fx::S3Sub)->SetExpanded(true);
    // The header above this port stays closed, so the test also shows that an open node is
    // remembered below a closed parent.
    Find(Tree(), ntHeaderPort, fx::S3Header64, 3)->SetExpanded(true);
    Find(Tree(), ntHeaderPort, fx::S3Header64, 2)->SetExpanded(false);
    // The root is closed on purpose: it is missing from the remembered set below and must still be
    // open after the rebuild.
    root->SetExpanded(false);
    Rebuild(fx::S3);
    // In the remembered triples -999 takes the port's place for a node that has none. Port 2 was
    // closed explicitly and leaves no entry.
    EXPECT_EQ(Main->memExpandedNodes(),
              (std::set<std::tuple<int, int, int>>{{ntBranch, fx::S3Sub, -999}, {ntHeaderPort, fx::S3Header64, 3}}));
    EXPECT_TRUE(Tree().FirstTopNode()->Expanded);
    EXPECT_TRUE(Find(Tree(), ntBranch, fx::S3Sub)->Expanded);
    EXPECT_TRUE(Find(Tree(), ntHeaderPort, fx::S3Header64, 3)->Expanded);
    EXPECT_FALSE(Find(Tree(), ntHeaderPort, fx::S3Header64, 2)->Expanded);
    EXPECT_FALSE(Find(Tree(), ntHeader, fx::S3Header64)->Expanded);
    // The same port number of the other header keeps its own state.
    EXPECT_FALSE(Find(Tree(), ntHeaderPort, fx::S3Header75, 3)->Expanded);
}

// The three FExpandNode fields name one node to open at the next rebuild. That rebuild uses them
// up and sets them to 0, so the third rebuild keeps the HR box open only through the remembered
// expansion.
TEST_F(StructureTreeTest, ThePendingNodeOpensOnce) {
    Rebuild(fx::S3);
    Main->FExpandNodeType = ntHR;
    Main->FExpandNodeID = fx::S3HR;
    Main->FExpandNodeSubID = -999;
    Rebuild(fx::S3);
    EXPECT_TRUE(Find(Tree(), ntHR, fx::S3HR)->Expanded);
    EXPECT_EQ(Main->FExpandNodeType, 0);
    EXPECT_EQ(Main->FExpandNodeID, 0);
    EXPECT_EQ(Main->FExpandNodeSubID, 0);
    // Its parent was closed and stays so; the node stays open as long as it is.
    EXPECT_FALSE(Find(Tree(), ntBranch, fx::S3Sub)->Expanded);
    Rebuild(fx::S3);
    EXPECT_TRUE(Find(Tree(), ntHR, fx::S3HR)->Expanded);
}

// Expand must open each node that has children, and Collapse must close all but the root.
// Comparing the open nodes with those having children proves the first without a list of captions;
// the fixed 9 guards against both counts being wrong together.
TEST_F(StructureTreeTest, CollapseLeavesOnlyTheRootOpenAndExpandOpensAll) {
    Rebuild(fx::S3);
    Main->TBItem19Click();
    int open = 0, withChildren = 0;
    Tree().ForEach([&](TStructureNode& node) {
        open += node.Expanded;
        withChildren += node.HasChildren();
    });
    EXPECT_EQ(open, withChildren);
    EXPECT_EQ(open, 9);  // root, Sub, HR 1, two headers, ports 1-3 of the first, HR 2
    Main->TBItem18Click();
    // The comparison is by address, so exactly the first top node may be open, whatever its
    // caption.
    Tree().ForEach([&](TStructureNode& node) { EXPECT_EQ(node.Expanded, &node == Tree().FirstTopNode()) << node.Caption; });
    // A node without children cannot be opened.
    TStructureNode* unit = Find(Tree(), ntUnit, fx::S3Port2);
    unit->SetExpanded(true);
    EXPECT_FALSE(unit->Expanded);
}

// While FLoading is set, a rebuild reads nothing and keeps the nodes of S1 although S2 is now
// current. FTreeChanged stays true, so the request is not lost and can be met once loading has
// ended.
TEST_F(StructureTreeTest, NothingHappensWhileLoading) {
    Rebuild(fx::S1);
    const std::vector<std::string> before = Nodes(Tree());
    SQL.clear();
    Main->FLoading = true;
    Rebuild(fx::S2);
    EXPECT_TRUE(Main->FTreeChanged);
    EXPECT_TRUE(SQL.empty());
    EXPECT_EQ(Nodes(Tree()), before);
    // And nothing without FTreeChanged.
    Main->FLoading = false;
    // The window is called directly here because the Rebuild helper would set FTreeChanged again.
    Main->FTreeChanged = false;
    Main->RebuildStructureTree(-1, -1);
    EXPECT_EQ(Nodes(Tree()), before);
}

// The first rebuild selects the root of S1, so that there are nodes, a selection and enabled
// toolbar items for the second one to remove. No system has the ID 99, so SelectSystem leaves
// dbiSystem closed.
TEST_F(StructureTreeTest, ASystemWithoutRootHasAnEmptyTree) {
    Rebuild(fx::S1, ntBranch, fx::S1Root);
    Rebuild(99);
    EXPECT_TRUE(Tree().TopNodes().empty());
    EXPECT_EQ(Tree().SelectedCount(), 0);
    EXPECT_FALSE(View.Enabled.at("TBSubmenuItem6"));
    EXPECT_FALSE(View.Enabled.at("TBItem14"));
    EXPECT_TRUE(Tree().Enabled());
    // With no top node, both commands must return without throwing.
    Main->TBItem18Click();
    Main->TBItem19Click();
}

// In Cyclic, L2 holds placements of its parent L1 and of itself. Neither is followed nor shown, so
// the tree ends at the unit in L2.
TEST_F(StructureTreeTest, CyclicAndDuplicatePlacementsEnd) {
    Rebuild(fx::Cyclic);
    EXPECT_EQ(Nodes(Tree()), (std::vector<std::string>{
                                 "Main|2|5|-1||5|3",
                                 "  QH-25KR|1|20|||14|1",
                                 "  L1|2|6|21||6|2",
                                 "    L2|2|7|22||7|2",
                                 "      QH-32KR|1|23|||15|1",
                             }));
    // A header placed in a port of its own and an HR box in itself end as well.
    SetRow("branchItems", fx::S3ItemPort2, {{"ItemType", int64_t{4}}, {"ItemID", int64_t{fx::S3Header64}}});
    SetRow("branchItems", fx::S3ItemHR3, {{"ItemType", int64_t{3}}, {"ItemID", int64_t{fx::S3HR}}});
    Rebuild(fx::S3);
    // The placement that led back to its own header is dropped, which leaves port 2 empty. The HR
    // box likewise keeps two of its three items.
    EXPECT_EQ(Find(Tree(), ntHeaderPort, fx::S3Header64, 2)->Children.size(), 0u);
    EXPECT_EQ(Find(Tree(), ntHR, fx::S3HR)->Children.size(), 2u);
}

// A unit whose row is missing keeps its node with an empty caption and the ID 999, so it can still
// be seen. An item of the unknown type 9, and a branch or header without a row, give no node at
// all.
TEST_F(StructureTreeTest, MissingRowsGiveNoContainerAndAnEmptyCaption) {
    SetRow("branchItems", fx::S1ItemB, {{"ItemID", int64_t{999}}});
    SetRow("branchItems", fx::S1ItemC, {{"ItemType", int64_t{9}}});
    Rebuild(fx::S1);
    EXPECT_EQ(Nodes(Tree()), (std::vector<std::string>{"Main|2|1|-1||1|3", "  QH-25KR|1|1|||1|1", "  |1|2|||999|1"}));
    SetRow("branchItems", fx::S3ItemSub, {{"ItemID", int64_t{999}}});
    SetRow("branchItems", fx::S3ItemHeader75, {{"ItemID", int64_t{998}}});
    SetRow("branch", fx::S3Root, {{"Name", db::Variant()}});
    Rebuild(fx::S3);
    ASSERT_EQ(Tree().FirstTopNode()->Children.size(), 1u);
    EXPECT_EQ(Tree().FirstTopNode()->Caption, "");
    EXPECT_EQ(Tree().FirstTopNode()->Children[0]->NodeType, ntHeader);
}

// The hook replaces the one that fills SQL. It notes the cursor at each statement and throws at
// the read of HR, which is in the middle of the rebuild.
TEST_F(StructureTreeTest, AnErrorMidRebuildLeavesTheTreeDisabledUntilAGoodRebuild) {
    std::vector<TCursor> cursors;
    Main->OnSQL = [&](const std::string& sql) {
        cursors.push_back(Screen.Cursor());
        if (sql.find("FROM HR") != std::string::npos) throw std::runtime_error("read failed");
    };
    EXPECT_THROW(Rebuild(fx::S3), std::runtime_error);
    EXPECT_FALSE(Tree().Enabled());
    // The flag is already reset when the read fails, so a later rebuild needs it set again; the
    // Rebuild helper does that.
    EXPECT_FALSE(Main->FTreeChanged);
    EXPECT_EQ(Screen.Cursor(), TCursor::crDefault);
    EXPECT_EQ(Main->PipeworkComponents(), nullptr);
    ASSERT_FALSE(cursors.empty());
    for (TCursor cursor : cursors) EXPECT_EQ(cursor, TCursor::crHourGlass);
    // The hook must go before the second rebuild, or it would throw again. It also refers to the
    // local cursors, while the window lives on until TearDown.
    Main->OnSQL = nullptr;
    Rebuild(fx::S3);
    EXPECT_TRUE(Tree().Enabled());
    EXPECT_EQ(Nodes(Tree()).size(), 28u);
}

// Here the failure comes from the table engine and not from the hook. The cursor must be restored
// as before, and the tree must be disabled and empty.
TEST_F(StructureTreeTest, AnEngineErrorMidRebuildIsRaised) {
    // The units' models are read with the structure, and the unit table is gone: the engine's error
    // comes before any node is made.
    for (const char* file : {"unit.DAT", "unit.IDX", "unit.BLB"}) std::filesystem::remove(DataFolder() + file);
    EXPECT_THROW(Rebuild(fx::S1), kavori::EKAVORIEngineError);
    EXPECT_FALSE(Tree().Enabled());
    EXPECT_TRUE(Tree().TopNodes().empty());
    EXPECT_EQ(Screen.Cursor(), TCursor::crDefault);
}

// The tables are compared as text before and after. Both loops must name them in the same order,
// as the lists are matched by position.
TEST_F(StructureTreeTest, ARebuildChangesNoData) {
    std::vector<std::vector<std::string>> before;
    for (const char* table : {"branchItems", "branch", "HR", "header", "unit", "system"}) before.push_back(TableRows(table));
    Rebuild(fx::S3, ntBranch, fx::S3Sub);
    Rebuild(fx::Cyclic);
    std::vector<std::vector<std::string>> after;
    for (const char* table : {"branchItems", "branch", "HR", "header", "unit", "system"}) after.push_back(TableRows(table));
    EXPECT_EQ(after, before);
}

// Each of the four sub-branches has 2 HR boxes of 4 units and 8 ports of 1 unit, which is 16
// units; four times that gives 64 units, 32 ports and 8 HR boxes.
TEST_F(StructureTreeTest, TheStressSystemHasAllItsUnits) {
    Rebuild(fx::B64);
    int units = 0, ports = 0, hrs = 0;
    Tree().ForEach([&](TStructureNode& node) {
        units += node.NodeType == ntUnit;
        ports += node.NodeType == ntHeaderPort;
        hrs += node.NodeType == ntHR;
    });
    EXPECT_EQ(units, 64);
    EXPECT_EQ(ports, 32);
    EXPECT_EQ(hrs, 8);
}

}  // namespace
}  // namespace selector::testing
