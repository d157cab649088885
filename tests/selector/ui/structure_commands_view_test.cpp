// The structure commands from the Qt tree and its toolbar, offscreen: a unit dragged onto a port,
// a refused drop, a header kit inserted from the submenu, a unit deleted; and the main window's
// Insert submenus showing the current system's items.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QItemSelectionModel>
#include <QMenu>
#include <QMimeData>
#include <QToolButton>
#include <memory>

#include "engine/components/table.h"
#include "selector/pipework/structure_tree.h"
#include "selector/pipework/support/pipework_fixture.h"
#include "selector/ui/structure_tree_view.h"
#include "selector/ui/support/main_window_qt_fixture.h"

namespace selector::testing {
namespace {

// Drives the structure commands as a user would and checks the result in the tables as well as in
// the view. The fixture lays a panel over Main, loads system S3 and opens its nodes; Click then
// sets the selection that a drag, a menu action or a button works on, and RowValue or TableRecords
// reads back what was stored. Nodes are looked up by kind and ID, afresh after each command. The
// last test uses the whole main window instead and opens no menu, only raising the signal that
// precedes one.
class StructureCommandsViewTest : public PipeworkTest {
protected:
    void SetUp() override {
        PipeworkTest::SetUp();
        Panel = std::make_unique<TStructurePanel>(*Main);
        Panel->resize(300, 700);
        Panel->show();
        TreeView = Panel->TreeView();
        Model = TreeView->Model();
        SelectSystem(fx::S3);
        Main->FTreeChanged = true;
        Main->RebuildStructureTree(-1, -1);
        // TBItem19 expands the tree. A row inside a closed node has an empty visualRect, so DragTo
        // would have no point to aim at.
        Panel->findChild<QAction*>("TBItem19")->trigger();
    }
    void TearDown() override {
        // The panel was built on *Main, so it is destroyed before the base class takes its part
        // down.
        Panel.reset();
        PipeworkTest::TearDown();
    }
    QModelIndex IndexOf(int type, int id, int port = 0) {
        TStructureNode* found = nullptr;
        Main->tvb().ForEach([&](TStructureNode& node) {
            // Port nodes carry the ID of their header, so the port number is needed to tell them
            // apart; 0 stands for a node without one. ForEach runs on after a match, and `!found`
            // keeps the first.
            if (!found && node.NodeType == type && node.NodeID == id && node.Port.value_or(0) == port) found = &node;
        });
        EXPECT_NE(found, nullptr);
        return Model->IndexOf(found);
    }
    // The user clicks a node.
    void Click(const QModelIndex& index) {
        // ClearAndSelect drops the former selection, as a plain click does, so the next command
        // acts on this node alone.
        TreeView->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    // The selected node dragged over `target` and, when the view takes it there, dropped: whether
    // it was taken.
    bool DragTo(const QModelIndex& target) {
        // mimeData() hands the object over to the caller, and the events hold only a plain pointer
        // to it, so it must outlive all three.
        std::unique_ptr<QMimeData> data(Model->mimeData(TreeView->selectionModel()->selectedRows()));
        const QPoint at = TreeView->visualRect(target).center();
        QDragEnterEvent enter(at, Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        // An item view takes drag events at its viewport, and visualRect gives its position in the
        // same coordinates.
        QApplication::sendEvent(TreeView->viewport(), &enter);
        // As in a real drag, a refused enter or move ends the matter and no drop is sent.
        if (!enter.isAccepted()) return false;
        QDragMoveEvent move(at, Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(TreeView->viewport(), &move);
        if (!move.isAccepted()) return false;
        QDropEvent drop(QPointF(at), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(TreeView->viewport(), &drop);
        // This says only that the drop was delivered. The command behind it may still refuse, as
        // it does for a port that is taken.
        return true;
    }

    std::unique_ptr<TStructurePanel> Panel;
    TStructureTreeView* TreeView = nullptr;
    TStructureTreeModel* Model = nullptr;
};

TEST_F(StructureCommandsViewTest, AUnitDraggedOntoAPortMoves) {
    Click(IndexOf(ntUnit, fx::S3ItemHR1));
    ASSERT_TRUE(DragTo(IndexOf(ntHeaderPort, fx::S3Header75, 3)));
    // The place under a header is stored in two columns, the header's ID and the port's number,
    // and both must change.
    EXPECT_EQ(RowValue("branchItems", fx::S3ItemHR1, "Header"), std::to_string(fx::S3Header75));
    EXPECT_EQ(RowValue("branchItems", fx::S3ItemHR1, "HeaderSubPipeID"), "3");
    // The view shows the unit under the port, which is open.
    const QModelIndex unit = IndexOf(ntUnit, fx::S3ItemHR1);
    // Both indexes are looked up after the drop, since a QModelIndex must not be kept across a
    // change of the model.
    EXPECT_EQ(Model->parent(unit), IndexOf(ntHeaderPort, fx::S3Header75, 3));
    EXPECT_TRUE(TreeView->isExpanded(Model->parent(unit)));
    EXPECT_TRUE(View.Messages.empty());
}

TEST_F(StructureCommandsViewTest, ARefusedDropShowsItsMessageAndAHeaderTakesNoDrop) {
    Click(IndexOf(ntUnit, fx::S3ItemHR1));
    EXPECT_FALSE(DragTo(IndexOf(ntHeader, fx::S3Header64)));
    ASSERT_TRUE(DragTo(IndexOf(ntHeaderPort, fx::S3Header64, 2)));
    // Exactly one message: the header turned the drag away silently, while the taken port accepted
    // the drop and the command then refused it.
    ASSERT_EQ(View.Messages.size(), 1u);
    EXPECT_EQ(View.Messages[0].Text, "That place is taken.");
    // The unit's row still names its old HR, so the refused drop changed nothing.
    EXPECT_EQ(RowValue("branchItems", fx::S3ItemHR1, "HR"), std::to_string(fx::S3HR));
    // A branch is not dragged anywhere.
    Click(IndexOf(ntBranch, fx::S3Sub));
    EXPECT_FALSE(DragTo(IndexOf(ntBranch, fx::S3Root)));
}

TEST_F(StructureCommandsViewTest, AKitOfTheHeaderSubmenuInsertsItsHeader) {
    auto* headers = Panel->findChild<QMenu*>("TBSubmenuItem7");
    ASSERT_NE(headers, nullptr);
    // actions() counts hidden entries too, so this is the whole menu and not just what suits the
    // current system.
    EXPECT_EQ(headers->actions().size(), 8);
    Click(IndexOf(ntBranch, fx::S3Sub));
    Panel->findChild<QAction*>("RE3_75")->trigger();
    // The new header is taken to be the last record of the table; its parentBranch must be the
    // branch selected before the insert.
    const auto header = TableRecords("header").back();
    EXPECT_EQ(header.at("kit"), "QI-D75NL12Z");
    EXPECT_EQ(header.at("parentBranch"), std::to_string(fx::S3Sub));
    EXPECT_TRUE(IndexOf(ntHeader, std::stoi(header.at("ID"))).isValid());
}

TEST_F(StructureCommandsViewTest, DeleteAsksAndDeletesAndUpMoves) {
    Click(IndexOf(ntUnit, fx::S3ItemHR3));
    Panel->findChild<QToolButton*>("btnUp")->click();
    EXPECT_EQ(RowValue("branchItems", fx::S3ItemHR3, "Ord"), "2");
    // The selection stays with the unit and not with the row number, so a further press would move
    // the same unit.
    EXPECT_EQ(TreeView->selectionModel()->selectedRows().value(0), IndexOf(ntUnit, fx::S3ItemHR3));

    Click(IndexOf(ntUnit, fx::S3ItemHR1));
    // The answer is queued first, because the question is asked while trigger() runs.
    View.MessageAnswers = {mrYes};
    Panel->findChild<QAction*>("TBItem14")->trigger();
    ASSERT_EQ(View.Messages.size(), 1u);
    EXPECT_EQ(View.Messages[0].Text, "Take this unit out of the structure?");
    // Deleting removes two records, the unit itself and its place in branchItems; "<no row>" is
    // what RowValue gives for an ID not found.
    EXPECT_EQ(RowValue("unit", fx::S3HR1, "ID"), "<no row>");
    EXPECT_EQ(RowValue("branchItems", fx::S3ItemHR1, "ID"), "<no row>");
    EXPECT_EQ(Model->rowCount(IndexOf(ntHR, fx::S3HR)), 2);
}

// ---- The main window --------------------------------------------------------------------------

using StructureMenusQtTest = MainWindowQtFixture;

TEST_F(StructureMenusQtTest, InsertListsTheSeriesKits) {
    TMainWindow& window = StartWindow();
    TfrmMain& form = window.Form();
    // Writes type and model into the current system's record; the menus are not touched until
    // aboutToShow is raised.
    const auto setSystem = [&form](const char* type, const char* model) {
        form.dbiSystem->Edit();
        form.dbiSystem->FieldByName("systemType")->SetAsString(type);
        form.dbiSystem->FieldByName("CUModelNo")->SetAsString(model);
        form.dbiSystem->Post();
    };
    auto* insert = Child<QMenu>("TBSubmenuItem6");
    auto* headers = Child<QMenu>("TBSubmenuItem7");
    const auto shown = [headers] {
        QStringList names;
        // Only visible actions are listed, each as its object name and its caption cut before the
        // first " (".
        for (QAction* action : headers->actions())
            if (action->isVisible()) names << action->objectName() + " " + action->text().section(" (", 0, 0);
        return names;
    };
    setSystem("RV3", "DT-34RV3");
    // Qt emits this signal just before a menu opens. Raising it by hand updates the entries
    // without a popup that would have to be closed again.
    emit insert->aboutToShow();
    emit headers->aboutToShow();
    EXPECT_TRUE(Child<QAction>("tbInsertHR")->isVisible());
    EXPECT_EQ(shown(), (QStringList{"RE3_29 QI-D29NL12Z/32Z <290", "RE3_64 QI-D64NL12Z/32Z <640", "RE3_75 QI-D75NL32Z <920"}));
    // A second type in the same window shows that entries visible before are hidden again, and not
    // merely that new ones are added.
    setSystem("RE1B", "QO-5RE1HDD");
    emit insert->aboutToShow();
    emit headers->aboutToShow();
    EXPECT_FALSE(Child<QAction>("tbInsertHR")->isVisible());
    EXPECT_EQ(shown(), (QStringList{"qi11 QI-D11NL11D <100", "qi17 QI-D17NL11D >=100"}));
}

}  // namespace
}  // namespace selector::testing
