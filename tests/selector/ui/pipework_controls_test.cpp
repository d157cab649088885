// The pipework's charge and candidates in the Qt main window, offscreen, on the sample Data
// folder: the charge grid's groups, columns and footer; the pane's tabs and the grid's columns
// whole; the running-at figure's colour; the Ctrl key's state on key release.
#include <QApplication>
#include <QFocusEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTabBar>
#include <QTabWidget>
#include <QTreeView>
#include <string>
#include <vector>

#include "engine/components/query.h"
#include "engine/components/table.h"
#include "selector/pipework/candidate_rules.h"
#include "selector/ui/data_model.h"
#include "selector/ui/support/main_window_qt_fixture.h"

namespace selector::testing {
namespace {

// Drives the main window's pipework side through its form and datasets and reads the results back
// from the Qt widgets. The tests start the window first, then change records or send events, and
// let the event loop run where the grid or the layouts have to catch up. They cover how pipes and
// outdoor models become charge rows and sums, whether the pane shows them uncut, and how the
// figures' colours, the ratio edit's background and the Ctrl flag follow the form and the
// keyboard.
class PipeworkControlsTest : public MainWindowQtFixture {
protected:
    // Posting the pipe is all this does: the caller then reopens the refrigerant query or shows
    // the refrigerant page to bring the charge grid up to date.
    void AddPipe(int64_t system, double length, int64_t liquid) {
        TfrmMain& form = Window->Form();
        form.dbiPipe->Append();
        form.dbiPipe->FieldByName("system")->SetAsInteger(system);
        form.dbiPipe->FieldByName("label")->SetAsString("5");
        form.dbiPipe->FieldByName("length")->SetAsFloat(length);
        form.dbiPipe->FieldByName("liquid")->SetAsInteger(liquid);
        form.dbiPipe->Post();
    }
};

TEST_F(PipeworkControlsTest, ChargeGridGroupsSystemsWithTheirTotals) {
    TfrmMain& form = StartWindow().Form();
    // Read before Append, which moves the dataset from the first system to the new record.
    const int64_t first = form.dbiSystem->FieldByName("ID")->AsInteger();
    form.dbiSystem->Append();
    form.dbiSystem->FieldByName("systemName")->SetAsString("System 2");
    form.dbiSystem->FieldByName("CUModelNo")->SetAsString("DT-34RE3");
    form.dbiSystem->FieldByName("systemType")->SetAsString("RE3");
    form.dbiSystem->Post();
    // After Post the dataset still stands on the new system, so this is the second one's ID.
    const int64_t second = form.dbiSystem->FieldByName("ID")->AsInteger();
    AddPipe(first, 10, 2);   // no outdoor model: 10 x 0.06
    AddPipe(second, 60, 3);  // 60 x 0.11, and the model's -6
    form.ReopenRefrigerantQuery();
    QApplication::processEvents();

    auto* grid = Child<TDBGroupedGrid>("dxDBGridRefrig");
    TGroupedDataSetModel* model = grid->Model();
    ASSERT_EQ(model->columnCount(), 3);
    EXPECT_EQ(model->headerData(0, Qt::Horizontal).toString(), "Pipe Size");
    EXPECT_EQ(model->headerData(1, Qt::Horizontal).toString(), "Total Length (m)");
    EXPECT_EQ(model->headerData(2, Qt::Horizontal).toString(), "Refrigerant (kg)");
    ASSERT_EQ(model->GroupCount(), 2);
    // Rows at the top level are the groups, one for each system; a group's own rows are reached
    // with its column 0 index as parent.
    const QModelIndex one = model->index(0, 0);
    const QModelIndex two = model->index(1, 0);
    EXPECT_EQ(model->data(one).toString(), "System 1");
    EXPECT_EQ(model->data(model->index(0, 2)).toString(), "(Additional refrigerant 0.6 kg)");
    EXPECT_EQ(model->data(two).toString(), "System 2");
    // 60 m x 0.11 = 6.60 kg, less the model's 6 = 0.6 kg, the same sum as the first system's 10 x
    // 0.06.
    EXPECT_EQ(model->data(model->index(1, 2)).toString(), "(Additional refrigerant 0.6 kg)");
    ASSERT_EQ(model->rowCount(two), 2);
    // The outdoor model comes as a row of its own ahead of the pipe sizes, with a charge but no
    // length.
    EXPECT_EQ(model->data(model->index(0, 0, two)).toString(), "DT-34RE3");
    EXPECT_EQ(model->data(model->index(0, 1, two)).toString(), "");
    EXPECT_EQ(model->data(model->index(0, 2, two)).toString(), "-6.00");
    EXPECT_EQ(model->data(model->index(1, 1, two)).toString(), "60");
    EXPECT_EQ(model->data(model->index(1, 2, two)).toString(), "6.60");
    EXPECT_TRUE(grid->Tree()->isExpanded(two));
    // The footer adds up the groups: 0.6 + 0.6.
    EXPECT_EQ(grid->Footer()->text(), "Additional refrigerant 1.2 kg");
}

TEST_F(PipeworkControlsTest, ShowingTheRefrigerantPageFillsTheGrid) {
    TfrmMain& form = StartWindow().Form();
    AddPipe(form.dbiSystem->FieldByName("ID")->AsInteger(), 20, 2);
    auto* pages = Child<QTabWidget>("pcProp");
    // The test does not reopen the query itself, so the footer below, 20 x 0.06 = 1.2 kg, depends
    // on the page change doing it.
    pages->setCurrentWidget(Child<QWidget>("tabRefrigerant"));
    QApplication::processEvents();
    EXPECT_EQ(Child<TDBGroupedGrid>("dxDBGridRefrig")->Footer()->text(), "Additional refrigerant 1.2 kg");
}

// At the window's designed size and on a 1024 x 768 screen, the pane's tabs stand in one row, none
// cut, and the charge grid's columns show their texts whole, sums included, without scrolling.
TEST_F(PipeworkControlsTest, PaneTabsAndChargeColumnsShowWhole) {
    TMainWindow& window = StartWindow();
    AddPipe(window.Form().dbiSystem->FieldByName("ID")->AsInteger(), 20, 2);
    // Both the outer sheet and the inner page have to be current, because Qt does not lay out a
    // hidden page and its widths would say nothing.
    Child<QTabWidget>("dxPCMain")->setCurrentWidget(Child<QWidget>("tabSheetDiagram"));
    auto* pages = Child<QTabWidget>("pcProp");
    pages->setCurrentWidget(Child<QWidget>("tabRefrigerant"));
    QTreeView* grid = Child<TDBGroupedGrid>("dxDBGridRefrig")->Tree();
    // The list is built before the loop starts, so its first entry stays the designed size
    // whatever the resizing does later.
    for (const QSize size : {window.size(), QSize(1024, 768)}) {
        SCOPED_TRACE(std::to_string(size.width()) + " x " + std::to_string(size.height()));
        window.resize(size);
        // The columns' new widths, then the layouts that follow them, one level at a time.
        for (int pass = 0; pass < 8; ++pass) QApplication::processEvents();
        const QTabBar* tabs = pages->tabBar();
        // The tab bar's geometry is in the coordinates of the tab widget, its parent, while the
        // tab rectangles below are in the bar's own.
        EXPECT_LE(tabs->geometry().right(), pages->width());
        for (int tab = 0; tab < tabs->count(); ++tab) {
            const QRect place = tabs->tabRect(tab);
            EXPECT_GE(place.left(), 0) << tab;
            EXPECT_LE(place.right(), tabs->width()) << tab;
            // Wider than the caption in the bar's font, so that the text fits without being
            // shortened.
            EXPECT_GT(place.width(), tabs->fontMetrics().horizontalAdvance(tabs->tabText(tab))) << "cut: " << tab;
        }
        // Each cell of the groups and their rows as wide as it asks, and in view.
        const QAbstractItemModel& model = *grid->model();
        // With no groups the loops below would check nothing and pass.
        ASSERT_GT(model.rowCount(), 0);
        std::vector<QModelIndex> cells;
        for (int group = 0; group < model.rowCount(); ++group)
            for (int column = 0; column < model.columnCount(); ++column) {
                // Child rows hang on column 0 of their group, whichever column is being collected.
                const QModelIndex parent = model.index(group, 0);
                cells.push_back(model.index(group, column));
                for (int row = 0; row < model.rowCount(parent); ++row) cells.push_back(model.index(row, column, parent));
            }
        for (const QModelIndex& cell : cells) {
            const std::string text = cell.data().toString().toStdString();
            // Some cells have no text to cut, such as the length beside an outdoor model.
            if (text.empty()) continue;
            // Given in viewport coordinates, and empty for a row inside a collapsed group, so the
            // width check also fails if a group is not expanded.
            const QRect place = grid->visualRect(cell);
            EXPECT_GE(place.width(), grid->sizeHintForIndex(cell).width()) << text;
            EXPECT_LE(place.right(), grid->viewport()->width()) << text;
        }
        for (int column = 0; column < model.columnCount(); ++column)
            EXPECT_GE(grid->columnWidth(column), grid->header()->sectionSizeHint(column)) << "its caption: " << column;
    }
}

TEST_F(PipeworkControlsTest, RunningAtShowsInTheFormsColour) {
    TfrmMain& form = StartWindow().Form();
    auto* runningAt = Child<QLineEdit>("edOutdoorRunningAt");
    // The edit's own colour, kept to compare with once the form's colour is reset at the end.
    const QColor text = runningAt->palette().color(QPalette::Text);
    form.dbiSystem->Edit();
    form.dbiSystem->FieldByName("CUModelNo")->SetAsString("O-10RE3");
    form.dbiSystem->FieldByName("ratio")->SetAsInteger(130);
    form.dbiSystem->Post();
    // No unit under a 250 outdoor unit: 0 %, red.
    form.FilterOutdoorCandidates();
    EXPECT_EQ(runningAt->text(), "0%");
    EXPECT_EQ(runningAt->palette().color(QPalette::Text), QColor(255, 0, 0));
    EXPECT_EQ(Child<QLineEdit>("edTotalIndoorCap")->text(), "0");
    EXPECT_EQ(Child<QLineEdit>("edMinOutdoor")->text(), "0");
    // The system summary on the systems' side shows the same figures.
    auto* running = Child<QLabel>("lbRunning");
    EXPECT_EQ(Child<QLabel>("lbCapacity")->text(), "0");
    EXPECT_EQ(running->text(), "0%");
    // A label draws its text with the WindowText role and a line edit with Text, so the same
    // colour is looked up under different roles.
    EXPECT_EQ(running->palette().color(QPalette::WindowText), QColor(255, 0, 0));
    // Within 50 to 130 %: navy.
    form.edOutdoorRunningAtColour = kRunningAtNavy;
    // The colour is set on the form by hand and then announced, which needs no indoor units to
    // reach such a ratio. Both widgets have to follow.
    form.OnRunningAtColour();
    EXPECT_EQ(runningAt->palette().color(QPalette::Text), QColor(0, 0, 128));
    EXPECT_EQ(running->palette().color(QPalette::WindowText), QColor(0, 0, 128));
    // With no colour set, the edit must go back to the one it started with.
    form.edOutdoorRunningAtColour.reset();
    form.OnRunningAtColour();
    EXPECT_EQ(runningAt->palette().color(QPalette::Text), text);
    EXPECT_EQ(Child<QLineEdit>("edRatio")->text(), "130");
}

TEST_F(PipeworkControlsTest, RatioEditIsWhiteWhileFocused) {
    StartWindow();
    auto* ratio = Child<QLineEdit>("edRatio");
    // Without the focus the edit's background is the button colour; the last check expects it
    // back.
    const QColor face = ratio->palette().color(QPalette::Button);
    // The focus events go straight to the edit, so the result does not depend on the window being
    // active.
    QFocusEvent in(QEvent::FocusIn);
    QApplication::sendEvent(ratio, &in);
    EXPECT_EQ(ratio->palette().color(QPalette::Base), QColor(Qt::white));
    QFocusEvent out(QEvent::FocusOut);
    QApplication::sendEvent(ratio, &out);
    EXPECT_EQ(ratio->palette().color(QPalette::Base), face);
}

TEST_F(PipeworkControlsTest, CtrlStaysDownUntilItIsReleased) {
    TfrmMain& form = StartWindow().Form();
    QWidget* target = Child<QLineEdit>("edRatio");
    // Another key is released while Ctrl is still held: the modifier in the event sets the flag.
    QKeyEvent otherKey(QEvent::KeyRelease, Qt::Key_A, Qt::ControlModifier);
    QApplication::sendEvent(target, &otherKey);
    EXPECT_TRUE(form.FCtrlDown);
    // This release still carries the Ctrl modifier, so the modifiers alone would leave the flag
    // set; the key itself has to clear it.
    QKeyEvent ctrl(QEvent::KeyRelease, Qt::Key_Control, Qt::ControlModifier);
    QApplication::sendEvent(target, &ctrl);
    EXPECT_FALSE(form.FCtrlDown);
    QKeyEvent plain(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier);
    // Set by hand, so that a release without modifiers is what clears it.
    form.FCtrlDown = true;
    QApplication::sendEvent(target, &plain);
    EXPECT_FALSE(form.FCtrlDown);
}

}  // namespace
}  // namespace selector::testing
