// The structure tree in Qt, offscreen: the nodes with their pictures, expansion made in the view
// kept by a rebuild, a selection in the view reaching the toolbar's Insert and Delete.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QItemSelectionModel>
#include <QMenu>
#include <QToolBar>

#include "selector/pipework/structure_tree.h"
#include "selector/pipework/support/pipework_fixture.h"
#include "selector/ui/structure_tree_view.h"

namespace selector::testing {
namespace {

// Checks that the Qt tree and Main's own node tree stay in step in both directions. A rebuild in
// Main fills the model and may set the selection, while expanding or selecting in the view is
// carried back to Main, which enables the toolbar's commands. SetUp only shows an empty panel, so
// each test on nodes calls Rebuild first. Indexes are looked up again after a rebuild, since the
// old ones no longer count.
class StructureTreeViewTest : public PipeworkTest {
protected:
    void SetUp() override {
        PipeworkTest::SetUp();
        Panel = std::make_unique<TStructurePanel>(*Main);
        Panel->resize(300, 500);
        Panel->show();
        TreeView = Panel->TreeView();
        Model = TreeView->Model();
    }
    void TearDown() override {
        // The panel was built on *Main, so it is destroyed before the base class takes its part
        // down.
        Panel.reset();
        PipeworkTest::TearDown();
    }
    void Rebuild(int system) {
        SelectSystem(system);
        Main->FTreeChanged = true;
        // The two arguments are the kind and ID of the nodes to select; -1, -1 leaves nothing
        // selected.
        Main->RebuildStructureTree(-1, -1);
    }
    // The index of the node of that kind and object ID.
    QModelIndex IndexOf(int type, int id) {
        TStructureNode* found = nullptr;
        Main->tvb().ForEach([&](TStructureNode& node) {
            // The search is by ObjectID, which for a unit differs from its NodeID: the unit
            // S3Port2 has the node S3ItemPort2. Nodes with a port number are passed over, so a
            // header is found and not one of its ports.
            if (!found && node.NodeType == type && node.ObjectID == id && !node.Port) found = &node;
        });
        return Model->IndexOf(found);
    }

    std::unique_ptr<TStructurePanel> Panel;
    TStructureTreeView* TreeView = nullptr;
    TStructureTreeModel* Model = nullptr;
};

TEST_F(StructureTreeViewTest, TheViewShowsS3WithPictures) {
    Rebuild(fx::S3);
    EXPECT_TRUE(TreeView->isHeaderHidden());
    EXPECT_EQ(TreeView->columnWidth(0), 210);
    EXPECT_EQ(TreeView->selectionMode(), QAbstractItemView::ExtendedSelection);
    ASSERT_EQ(Model->rowCount(), 1);
    const QModelIndex root = Model->index(0, 0);
    EXPECT_EQ(Model->data(root).toString(), "Main");
    EXPECT_EQ(Model->rowCount(root), 3);
    EXPECT_TRUE(TreeView->isExpanded(root));
    struct Case {
        int Type;
        int ID;
        const char* Caption;
        int Image;
    } cases[] = {{ntBranch, fx::S3Root, "Main", 3}, {ntBranch, fx::S3Sub, "Sub", 2}, {ntHR, fx::S3HR, "HR 1", 4},
                 {ntHeader, fx::S3Header64, "Header", 6}, {ntUnit, fx::S3Port2, "QH-50WR", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Caption);
        const QModelIndex index = IndexOf(c.Type, c.ID);
        ASSERT_TRUE(index.isValid());
        EXPECT_EQ(Model->data(index).toString(), c.Caption);
        const auto icon = Model->data(index, Qt::DecorationRole).value<QIcon>();
        // Copies of a QIcon share their cache key, so equal keys show that the node has the very
        // picture StructureImage gives for that number.
        EXPECT_EQ(icon.cacheKey(), StructureImage(c.Image).cacheKey());
        // Equal keys would also fit an empty icon, so a pixmap is made to show that there is a
        // picture behind it.
        EXPECT_FALSE(icon.pixmap(16, 16).toImage().isNull());
    }
    // Rows count from 0 and ports from 1, so row 1 is the port captioned "2".
    const QModelIndex port = Model->index(1, 0, IndexOf(ntHeader, fx::S3Header64));
    EXPECT_EQ(Model->data(port).toString(), "2");
    EXPECT_EQ(Model->data(port, Qt::DecorationRole).value<QIcon>().cacheKey(), StructureImage(5).cacheKey());
    // Something is painted: the picture of the root's row is not all one colour.
    const QImage image = TreeView->viewport()->grab().toImage();
    // visualRect and the grabbed image both start at the viewport's corner, so the row's
    // coordinates can be used as pixel positions.
    const QRect rootRow = TreeView->visualRect(root);
    bool differs = false;
    // Walks along the middle line of the row and stops at the first pixel that differs from the
    // leftmost.
    for (int x = rootRow.left(); x < rootRow.right() && !differs; ++x)
        differs = image.pixel(x, rootRow.center().y()) != image.pixel(rootRow.left(), rootRow.center().y());
    EXPECT_TRUE(differs);
}

TEST_F(StructureTreeViewTest, ANodeExpandedInTheViewStaysExpandedAfterARebuild) {
    Rebuild(fx::S3);
    TreeView->expand(IndexOf(ntBranch, fx::S3Sub));
    TreeView->expand(IndexOf(ntHeader, fx::S3Header64));
    // The root is closed on purpose: unlike the other nodes it does not keep this state, and the
    // rebuild opens it again.
    TreeView->collapse(IndexOf(ntBranch, fx::S3Root));
    Rebuild(fx::S3);
    EXPECT_TRUE(TreeView->isExpanded(IndexOf(ntBranch, fx::S3Sub)));
    EXPECT_TRUE(TreeView->isExpanded(IndexOf(ntHeader, fx::S3Header64)));
    // This node was never expanded, so it must stay closed; a rebuild that simply opened
    // everything would fail here.
    EXPECT_FALSE(TreeView->isExpanded(IndexOf(ntHR, fx::S3HR)));
    EXPECT_TRUE(TreeView->isExpanded(IndexOf(ntBranch, fx::S3Root)));
    // Collapse from the toolbar leaves the root open only.
    Panel->findChild<QAction*>("TBItem18")->trigger();
    EXPECT_FALSE(TreeView->isExpanded(IndexOf(ntBranch, fx::S3Sub)));
    EXPECT_TRUE(TreeView->isExpanded(IndexOf(ntBranch, fx::S3Root)));
    Panel->findChild<QAction*>("TBItem19")->trigger();
    // Expand All also reaches the HR, which nothing before had opened.
    EXPECT_TRUE(TreeView->isExpanded(IndexOf(ntHR, fx::S3HR)));
}

TEST_F(StructureTreeViewTest, ASelectionInTheViewEnablesInsertAndDelete) {
    Rebuild(fx::S3);
    EXPECT_FALSE(View.Enabled.at("TBSubmenuItem6"));
    const QModelIndex unit = IndexOf(ntUnit, fx::S3Port2);
    const QModelIndex hr = IndexOf(ntHR, fx::S3HR);
    // Select without Clear adds to the selection, so the next call extends it to two rows, as a
    // click with Ctrl would.
    TreeView->selectionModel()->select(unit, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    TreeView->selectionModel()->select(hr, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    ASSERT_EQ(Main->tvb().SelectedCount(), 2);
    // The unit was looked up by its own ID, but the selection in Main gives the node's ID, that of
    // its place in the structure.
    EXPECT_EQ(Main->tvb().Selection()[0]->NodeID, fx::S3ItemPort2);
    EXPECT_TRUE(View.Enabled.at("TBSubmenuItem6"));
    EXPECT_TRUE(View.Enabled.at("TBItem14"));
    TreeView->clearSelection();
    EXPECT_EQ(Main->tvb().SelectedCount(), 0);
    EXPECT_FALSE(View.Enabled.at("TBItem14"));
    // A rebuild's selection shows in the view.
    SelectSystem(fx::S3);
    Main->FTreeChanged = true;
    Main->RebuildStructureTree(ntHeaderPort, fx::S3Header64);
    // The ports of a header share its ID as their NodeID, so one pair of kind and ID selects all
    // eight rows.
    EXPECT_EQ(TreeView->selectionModel()->selectedRows().size(), 8);
}

TEST_F(StructureTreeViewTest, TheToolbarHasItsItemsWithPictures) {
    auto* bar = Panel->findChild<QToolBar*>("tbstructure");
    ASSERT_NE(bar, nullptr);
    ASSERT_EQ(bar->actions().size(), 3);
    // The button for Insert is the submenu's own action, so menu() leads back to it.
    EXPECT_EQ(bar->actions()[0]->menu(), Panel->findChild<QMenu*>("TBSubmenuItem6"));
    EXPECT_EQ(bar->actions()[1]->objectName(), "TBItem14");
    for (QAction* action : bar->actions()) EXPECT_FALSE(action->icon().isNull()) << action->text().toStdString();
    EXPECT_EQ(Panel->findChild<QWidget*>("btnUp")->toolTip(), "Move object up");
    EXPECT_EQ(Panel->findChild<QWidget*>("btnDown")->toolTip(), "Move object down");
}

TEST_F(StructureTreeViewTest, AFailedRebuildLeavesTheViewDisabled) {
    Rebuild(fx::S3);
    Main->OnSQL = [](const std::string& sql) {
        // The hook throws when the rebuild reads the HR records, so the rebuild breaks off
        // partway.
        if (sql.find("FROM HR") != std::string::npos) throw std::runtime_error("read failed");
    };
    EXPECT_THROW(Rebuild(fx::S3), std::runtime_error);
    // The exception reaches the caller and the view stays disabled, so a tree that is not fully
    // built cannot be worked on.
    EXPECT_FALSE(TreeView->isEnabled());
    // Without the hook removed, the next rebuild would throw again; once it succeeds, it enables
    // the view.
    Main->OnSQL = nullptr;
    Rebuild(fx::S3);
    EXPECT_TRUE(TreeView->isEnabled());
}

}  // namespace
}  // namespace selector::testing
