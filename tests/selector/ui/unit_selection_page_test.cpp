// The Unit Selection page in Qt, offscreen, on the sample Data folder: a double click on an indoor
// product adds a unit under its location group, "Select" gives the system its outdoor unit, the
// outdoor products are coloured by series, the popups carry their commands, and the name dialog
// opens with the focus in its edit.
#include "selector/ui/unit_selection_page.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableView>
#include <QTreeView>

#include "engine/components/query.h"
#include "engine/components/table.h"
#include "selector/support/program_folder.h"
#include "selector/ui/data_model.h"
#include "selector/ui/main_window_qt.h"
#include "selector/ui/new_system_window.h"
#include "selector/ui/support/main_window_qt_fixture.h"
#include "support/modal.h"

namespace selector::testing {
namespace {

// Drives the page through its named Qt controls and then reads the form's datasets, so the tests
// cross from widget to data and back. StartWindow has to run first, because Child searches the
// window it builds. Where a product is picked, Choose moves the grid's current row, the expected
// model number is read from the form's query at that row, and then the command is triggered. The
// expectation thus follows the sample data instead of fixed model names.
class UnitSelectionPageTest : public MainWindowQtFixture {
protected:
    // Makes `row` of a grid current, as a click does.
    static void Choose(QTableView* grid, int row) {
        // Column 0 merely names a cell of the row. What the tests rely on is that the form's query
        // moves along, since they read the model number from it next.
        grid->setCurrentIndex(grid->model()->index(row, 0));
        QApplication::processEvents();
    }

};

TEST_F(UnitSelectionPageTest, DoubleClickOnAProductAddsAUnitUnderItsLocation) {
    TfrmMain& form = StartWindow().Form();
    auto* products = Child<QTableView>("dxDBGrid3");
    // Row 1 is used below, so two rows are needed; ASSERT leaves the test before an invalid index
    // is made.
    ASSERT_GT(products->model()->rowCount(), 1);
    Choose(products, 1);
    const std::string model = form.qryIndoorProducts->FieldByName("KesFCModelNo")->AsString();
    // The signal is emitted directly, without a mouse event, so it does not move the current row
    // by itself. That is why Choose comes before it.
    emit products->doubleClicked(products->model()->index(1, 0));
    QApplication::processEvents();

    auto* units = Child<TDBGroupedGrid>("dxDBGridUnits");
    TGroupedDataSetModel* grouped = units->Model();
    ASSERT_EQ(grouped->GroupCount(), 1);
    // The top-level index is the location group and the units are its children, hence the row
    // count taken with the group as parent.
    const QModelIndex group = grouped->index(0, 0);
    EXPECT_EQ(grouped->data(group).toString(), "Not yet placed");
    ASSERT_EQ(grouped->rowCount(group), 1);
    EXPECT_TRUE(units->Tree()->isExpanded(group));
    EXPECT_EQ(form.dbiUnits->FieldByName("unit")->AsString(), model);
    EXPECT_EQ(Child<QLineEdit>("edIndoorUnitCount")->text(), "1");
    EXPECT_TRUE(Child<QLineEdit>("dxDBEdLocation")->isEnabled());
    EXPECT_TRUE(form.FModified);
}

TEST_F(UnitSelectionPageTest, SelectGivesTheSystemItsOutdoorUnit) {
    TfrmMain& form = StartWindow().Form();
    auto* products = Child<QTableView>("dxDBGrid5");
    ASSERT_GT(products->model()->rowCount(), 2);
    Choose(products, 2);
    const std::string model = form.qryOutdoorProducts->FieldByName("KesCUModelNo")->AsString();
    Child<QPushButton>("btnSelectOutdoor")->click();
    QApplication::processEvents();
    EXPECT_EQ(form.dbiSystem->FieldByName("CUModelNo")->AsString(), model);
    // The expected type comes from the form's own function, so this proves that the command stores
    // the type that belongs to the model, not which type that is.
    EXPECT_EQ(form.dbiSystem->FieldByName("systemType")->AsString(), TfrmMain::SystemTypeOfModel(model, ""));
    EXPECT_EQ(Child<QLineEdit>("dbeOutdoorUnit")->text().toStdString(), model);
}

TEST_F(UnitSelectionPageTest, OutdoorProductsAreColouredBySeries) {
    TfrmMain& form = StartWindow().Form();
    struct TCase {
        const char* Text;
        bool Selected;
        std::optional<QColor> Colour;
    };
    // An empty colour means the function sets none: O-8RV3 is red when unselected but has no
    // colour when selected, and neither has a text of no series. The QO prefix turns the RE
    // example from blue to black but leaves the RV one red.
    const TCase cases[] = {
        {"O-8RE3", false, QColor(0, 0, 255)},      {"QO-8RE1HDD", false, QColor(0, 0, 0)},
        {"DT-20RT1EDL", false, QColor(0, 0, 255)}, {"O-8RV3", false, QColor(255, 0, 0)},
        {"QO-8RV1EDL", false, QColor(255, 0, 0)},  {"O-8RV3", true, std::nullopt},
        {"Cassette", false, std::nullopt},
    };
    for (const TCase& c : cases) EXPECT_EQ(OutdoorCellTextColour(form, c.Text, c.Selected), c.Colour) << c.Text;
    // The loop calls the colour function directly, so this makes sure the grid has the delegate
    // installed as well.
    EXPECT_NE(dynamic_cast<TOutdoorCellDelegate*>(Child<QTableView>("dxDBGrid5")->itemDelegate()), nullptr);
}

TEST_F(UnitSelectionPageTest, PopupsCarryTheirCommands) {
    StartWindow();
    const std::pair<const char*, std::vector<QString>> menus[] = {{"pmSystem", {"New1", "Rename1", "Delete2"}},
                                                                 {"pmUnit", {"EditLocation1", "Delete1"}}};
    for (const auto& [menu, items] : menus) {
        std::vector<QString> names;
        // Whole lists are compared, so the order counts and an additional action, even a
        // separator, fails the test.
        for (QAction* action : Child<QMenu>(menu)->actions()) names.push_back(action->objectName());
        EXPECT_EQ(names, items) << menu;
    }
    for (const char* name : {"TBItem4", "TBItem5", "TBItem10", "TBItem2"}) EXPECT_NE(Child<QAction>(name), nullptr);
}

// The products' nominal capacities show two decimals; the location edit takes no more characters
// than its column holds.
TEST_F(UnitSelectionPageTest, CapacitiesShowTwoDecimalsAndTheLocationItsColumnsLength) {
    StartWindow();
    for (const char* name : {"dxDBGrid3", "dxDBGrid5"}) {
        SCOPED_TRACE(name);
        QAbstractItemModel* products = Child<QTableView>(name)->model();
        ASSERT_GT(products->rowCount(), 0);
        // Counts the columns found by caption. Without it a renamed caption would skip the cell
        // checks and the test would still pass.
        int shown = 0;
        for (int column = 0; column < products->columnCount(); ++column) {
            const QString caption = products->headerData(column, Qt::Horizontal).toString();
            if (caption != "Cooling" && caption != "Heating") continue;
            ++shown;
            for (int row = 0; row < products->rowCount(); ++row) {
                const QString text = products->index(row, column).data().toString();
                // 7.10 matches, while 7.1, 7.125 and an empty text do not.
                EXPECT_TRUE(QRegularExpression("^\\d+\\.\\d\\d$").match(text).hasMatch()) << text.toStdString();
            }
        }
        EXPECT_EQ(shown, 2);
    }
    EXPECT_EQ(Child<QLineEdit>("dxDBEdLocation")->maxLength(), 30);
}

TEST_F(UnitSelectionPageTest, NameDialogOpensWithItsEditFocused) {
    TfrmMain& form = StartWindow().Form();
    TNewSystemWindow names(form, Window.get());
    form.frmNewSystem = &names.Form();
    QString focused;
    QString selected;
    // Has to be armed before NewSystem, which does not return until the dialog closes. The timer
    // then fires inside the dialog's own event loop.
    WhenModal<TNewSystemWindow>([&](TNewSystemWindow* window) {
        QApplication::processEvents();
        auto* edit = window->findChild<QLineEdit*>("dbedSystemName");
        // With no focus at all the name stays empty, so the test fails on the comparison instead
        // of on a null pointer.
        focused = QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString();
        selected = edit->selectedText();
        // Closing the dialog lets NewSystem return; without the click the test would hang.
        window->findChild<QPushButton*>("btnOK")->click();
    });
    form.NewSystem();
    EXPECT_EQ(focused, "dbedSystemName");
    EXPECT_EQ(selected, "System 2");
    EXPECT_EQ(names.windowTitle(), "Name the new system");
    EXPECT_EQ(form.dbiSystem->FieldByName("systemName")->AsString(), "System 2");
}

}  // namespace
}  // namespace selector::testing
