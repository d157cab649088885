// The accessories database and its dialogs offscreen, and the accessory dialog of the summary: the
// grids' columns and rows, the modes' pages and buttons, a double click in the picker, a price that
// is no number, and Cancel undoing a dialog's edits.
#include <QAction>
#include <QApplication>
#include <QFocusEvent>
#include <QHeaderView>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeView>

#include "engine/components/query.h"
#include "engine/components/table.h"
#include "platform/db/mem_data.h"
#include "selector/shell/globals.h"
#include "selector/ui/about_box_window.h"
#include "selector/ui/data_model.h"
#include "selector/ui/parts_db_window.h"
#include "selector/ui/support/main_window_qt_fixture.h"
#include "selector/ui/support/modal.h"

namespace selector::testing {
namespace {

// Sets up the main window, the accessories window and its four price dialogs, linked by the same
// form pointers the handlers use. A test registers what to do with a modal window and then calls
// the click handler that opens it.
class PartsDBWindowTest : public MainWindowQtFixture {
protected:
    void SetUp() override {
        MainWindowQtFixture::SetUp();
        // Set before the window is started, so that it comes up with all prices whatever mode an
        // earlier test left.
        PriceMode = pmAllPrices;
        StartWindow();
        TfrmMain& form = Window->Form();
        // One user part with known values, alone in its category "Brackets". The tests below look
        // for its list price of 100 and its discounted price of 67.50.
        form.NewQuery({"INSERT INTO userParts (Desc,Model,Category,Price,Country,userPart) VALUES "
                       "('Bracket','M1','Brackets',100,'UK',TRUE)"})
            ->ExecSQL();
        Parts = std::make_unique<TPartsDBWindow>(form, Window.get());
        // The main form gets a plain pointer into an object owned by Parts, so TearDown has to
        // clear it before Parts goes.
        form.frmPartsDB = &Parts->Form();
        TfrmPartsDB& parts = Parts->Form();
        // The order of the kinds fixes the indexes used below: Dialogs[0] must be NewEditPart and
        // Dialogs[3] EditKitItem. The casts are unchecked, so a kind that is moved or inserted
        // needs the assignments changed with it.
        for (auto kind : {TPartPriceDialogWindow::NewEditPart, TPartPriceDialogWindow::EditKesPart,
                          TPartPriceDialogWindow::NewEditKesmain, TPartPriceDialogWindow::EditKitItem})
            Dialogs.push_back(std::make_unique<TPartPriceDialogWindow>(kind, form, parts, Window.get()));
        parts.frmNewEditPart = &static_cast<TfrmNewEditPart&>(Dialogs[0]->Form());
        parts.frmEditKesPart = &static_cast<TfrmEditKesPart&>(Dialogs[1]->Form());
        parts.frmNewEditKesmain = &static_cast<TfrmNewEditKesmain&>(Dialogs[2]->Form());
        parts.frmEditKitItem = &static_cast<TfrmEditKitItem&>(Dialogs[3]->Form());
        PartsUnlocked = true;
    }
    void TearDown() override {
        // Window may be null if the set-up stopped early or a test has released it.
        if (Window) Window->Form().frmPartsDB = nullptr;
        // The dialogs were built on the parts form, so they go before Parts, and both go before
        // the base fixture cleans up.
        Dialogs.clear();
        Parts.reset();
        // One of the tests switches this global to list prices.
        PriceMode = pmAllPrices;
        MainWindowQtFixture::TearDown();
    }

    // The texts of a grid's shown columns and of its leaf rows, "group: a | b | c".
    static QStringList Shown(TDBGroupedGrid* grid) {
        QStringList rows;
        const TGroupedDataSetModel& model = *grid->Model();
        // The shown columns in the order the user sees them.
        std::vector<int> columns;
        // The header may order columns differently from the model. If it shows model column 2
        // first, `columns` starts with 2, and both the captions and the cells follow that order.
        for (int visual = 0; visual < model.columnCount(); ++visual) {
            const int column = grid->Tree()->header()->logicalIndex(visual);
            if (!grid->Tree()->isColumnHidden(column)) columns.push_back(column);
        }
        QStringList header;
        for (int column : columns) header << model.headerData(column, Qt::Horizontal).toString();
        // The captions are always the first entry, even for a grid without rows, so an empty list
        // in a test means that the handler never ran.
        rows << header.join(" | ");
        for (int group = 0; group < model.rowCount(); ++group) {
            // The model has two levels: top rows are groups, and the data rows are the children of
            // a group's index in column 0.
            const QModelIndex parent = model.index(group, 0);
            for (int row = 0; row < model.rowCount(parent); ++row) {
                QStringList cells;
                for (int column : columns) cells << model.data(model.index(row, column, parent)).toString();
                // The group's caption as the user sees it: in the first column shown.
                const QString caption = columns.empty() ? QString() : model.data(model.index(group, columns[0])).toString();
                rows << caption + ": " + cells.join(" | ");
            }
        }
        return rows;
    }

    // Declared before Dialogs: members are destroyed in reverse order, so the dialogs would go
    // first here too.
    std::unique_ptr<TPartsDBWindow> Parts;
    std::vector<std::unique_ptr<TPartPriceDialogWindow>> Dialogs;
};

TEST_F(PartsDBWindowTest, TheEditorShowsBothPagesAndListPrices) {
    QStringList parts, units;
    // Each flag starts as the opposite of what is expected, so the test fails if the window never
    // appears.
    bool unitsTab = false, done = false, ok = true, cancel = true;
    // Everything is read inside the handler because the last click closes the window; the
    // expectations run after TBItem13Click has returned.
    WhenModal<TPartsDBWindow>([&](TPartsDBWindow* window) {
        auto* tabs = window->findChild<QTabWidget*>("dxPageControl1");
        unitsTab = tabs->isTabVisible(0);
        done = window->findChild<QPushButton*>("btnDone")->isVisible();
        ok = window->findChild<QPushButton*>("btnOK")->isVisible();
        cancel = window->findChild<QPushButton*>("btnCancel")->isVisible();
        parts = Shown(window->Grid("partsGrid"));
        units = Shown(window->Grid("QRGrid"));
        window->findChild<QPushButton*>("btnDone")->click();
    });
    Window->Form().TBItem13Click();
    EXPECT_TRUE(unitsTab);
    EXPECT_TRUE(done);
    EXPECT_FALSE(ok);
    EXPECT_FALSE(cancel);
    ASSERT_FALSE(parts.isEmpty());
    EXPECT_EQ(parts[0], "Model | Description | Price");
    // Looked up rather than compared as a whole, since the sample data brings further rows of its
    // own.
    EXPECT_TRUE(parts.contains(QString::fromUtf8("Brackets: M1 | Bracket | £ 100.00"))) << parts.join("\n").toStdString();
    ASSERT_FALSE(units.isEmpty());
    EXPECT_EQ(units[0], "Model | Price");
    EXPECT_TRUE(units.contains(QString::fromUtf8("Cassette (GR): QH-25GR1ND | £ 757.50"))) << units.join("\n").toStdString();
}

TEST_F(PartsDBWindowTest, ThePickersDoubleClickAddsTheDiscountedPart) {
    QStringList parts;
    bool unitsTab = true;
    WhenModal<TPartsDBWindow>([&](TPartsDBWindow* window) {
        // Tab 0 is the units page, which the picker hides and the editor shows.
        unitsTab = window->findChild<QTabWidget*>("dxPageControl1")->isTabVisible(0);
        TDBGroupedGrid* grid = window->Grid("partsGrid");
        parts = Shown(grid);
        const TGroupedDataSetModel& model = *grid->Model();
        for (int group = 0; group < model.rowCount(); ++group) {
            const QModelIndex parent = model.index(group, 0);
            // The group is found by its caption because its position depends on the categories in
            // the data.
            if (model.data(parent).toString() != "Brackets") continue;
            QTreeView* tree = grid->Tree();
            // visualRect gives an empty rectangle for a row in a collapsed group, so the double
            // click relies on the group being open.
            const QRect cell = tree->visualRect(model.index(0, model.ColumnOf("Model"), parent));
            // Item views receive mouse events on their viewport, so the position is given in its
            // coordinates and the event is sent there.
            QMouseEvent press(QEvent::MouseButtonDblClick, cell.center(), tree->viewport()->mapToGlobal(cell.center()),
                              Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(tree->viewport(), &press);
        }
        window->findChild<QPushButton*>("btnDone")->click();
    });
    TfrmMain& form = Window->Form();
    // Cleared so that a set flag can only come from the picker's work.
    form.FModified = false;
    form.TBItem15Click();
    EXPECT_FALSE(unitsTab);
    EXPECT_TRUE(parts.contains(QString::fromUtf8("Brackets: M1 | Bracket | £ 67.50"))) << parts.join("\n").toStdString();
    EXPECT_TRUE(form.FModified);
    db::TdxMemData& summary = *form.tbProjectSummary;
    // Locate also moves to the row it finds, and the next line reads from that row. The
    // description is the model and the part's name joined by " - ".
    ASSERT_TRUE(summary.Locate("Description", {db::Variant(std::string("M1 - Bracket"))}, 0));
    // The picker showed 67.50, but the summary keeps the list price of 100.
    EXPECT_EQ(summary.FieldByName("costEach")->AsFloat(), 100);
}

TEST_F(PartsDBWindowTest, APriceThatIsNoNumberIsRefusedAndNothingPosted) {
    TfrmPartsDB& parts = Parts->Form();
    // The form's show step is called directly, so its data is ready without the accessories window
    // being up.
    parts.FormShow();
    ASSERT_TRUE(parts.qryParts->Locate("Model", {db::Variant(std::string("QI-02LDG11D"))}, 0));
    QString error;
    WhenModal<TPartPriceDialogWindow>([&](TPartPriceDialogWindow* dialog) {
        auto* price = dialog->findChild<QLineEdit*>("edPrice");
        price->setFocus();
        price->setText("abc");
        // The error box opens on top of the dialog while OK is being handled. Its handler must
        // therefore be registered before the click, which does not return until the box is closed.
        WhenModal<QMessageBox>([&error](QMessageBox* box) {
            error = box->text();
            box->button(QMessageBox::Ok)->click();
        });
        dialog->findChild<QPushButton*>("btnOK")->click();
    });
    parts.btnEditClick();
    EXPECT_EQ(error, "'abc' is not a valid floating point value");
    EXPECT_EQ(parts.tbEditKesPart->State(), db::dsBrowse);
    // A new query reads the stored price, which must still be 95, and not what a table of the form
    // may hold in its buffer.
    auto query = Window->Form().NewQuery({"SELECT Price FROM parts WHERE Model='QI-02LDG11D'"});
    query->Open();
    EXPECT_EQ(query->FieldByName("Price")->AsFloat(), 95);
}

TEST_F(PartsDBWindowTest, ListPricesHideTheDiscountedPriceAndTheUnitDialogEditsTheChosenPrice) {
    // Changed before FormShow, so the form is shown in this mode; SetUp had chosen all prices.
    PriceMode = pmListPrices;
    TfrmPartsDB& parts = Parts->Form();
    parts.FormShow();
    ASSERT_TRUE(parts.tbQR->Locate("KesFCModelNo", {db::Variant(std::string("QH-25GR1ND"))}, 0));
    bool discountedShown = true;
    QString price;
    WhenModal<TPartPriceDialogWindow>([&](TPartPriceDialogWindow* dialog) {
        discountedShown = dialog->findChild<QLineEdit*>("edDiscountedPrice")->isVisible();
        auto* edit = dialog->findChild<QLineEdit*>("edPrice");
        price = edit->text();
        edit->setFocus();
        // A plain number is accepted although the edit showed "£ 757.50". click does not move the
        // focus, so the new text is still in the focused edit when OK is handled.
        edit->setText("800");
        dialog->findChild<QPushButton*>("btnOK")->click();
    });
    parts.TBItem1Click();
    EXPECT_FALSE(discountedShown);
    EXPECT_EQ(price, QString::fromUtf8("£ 757.50"));
    EXPECT_EQ(parts.tbQR->FieldByName("TradeFCPrice")->AsFloat(), 800);
    EXPECT_EQ(parts.tbQR->State(), db::dsBrowse);
}

TEST_F(PartsDBWindowTest, AfterAnEditTheRowOfItsKindIsFocused) {
    // The user's Bracket and the standard panel share ID 1.
    TfrmPartsDB& parts = Parts->Form();
    parts.FormShow();
    // Both parts have ID 1, so only the pair of ID and userPart tells them apart. Going back to a
    // row by ID alone could land on the other kind.
    for (bool userPart : {true, false}) {
        SCOPED_TRACE(userPart);
        const std::string desc = userPart ? "Bracket" : "Panel for GR cassette 25-40";
        ASSERT_TRUE(parts.qryParts->Locate("ID;userPart", {db::Variant(int64_t{1}), db::Variant(userPart)}, 0));
        ASSERT_EQ(parts.qryParts->FieldByName("Desc")->AsString(), desc);
        // Moves off the row, so that the Locate before the edit has to find it again.
        parts.qryParts->First();
        // OK with nothing changed is enough: the test is about which row is current afterwards,
        // not about the values.
        WhenModal<TPartPriceDialogWindow>([](TPartPriceDialogWindow* dialog) { dialog->findChild<QPushButton*>("btnOK")->click(); });
        ASSERT_TRUE(parts.qryParts->Locate("ID;userPart", {db::Variant(int64_t{1}), db::Variant(userPart)}, 0));
        parts.btnEditClick();
        TDBGroupedGrid* grid = Parts->Grid("partsGrid");
        const QModelIndex current = grid->Tree()->currentIndex();
        ASSERT_TRUE(current.isValid());
        // A current row in a collapsed group would not be seen, so its group must be open as well.
        EXPECT_TRUE(grid->Tree()->isExpanded(current.parent()));
        const int column = grid->Model()->ColumnOf("Desc");
        // The current cell may be in any column, so the description is read from the same row in
        // its own column.
        EXPECT_EQ(grid->Model()->data(current.siblingAtColumn(column)).toString().toStdString(), desc);
    }
}

TEST_F(PartsDBWindowTest, TheAccessoryDialogsCancelUndoesItsEdits) {
    TfrmMain& form = Window->Form();
    TEditProjectAccessoryWindow dialog(form, Window.get());
    form.frmEditProjectAccessory = &dialog.Form();
    form.AddAccessoryToSummary("Pump", 1180000);
    db::TdxMemData& summary = *form.tbProjectSummary;
    // Only prepares the next dialog; the dialog opens when the caller runs btnEditPartClick. Text
    // and button are captured by value because the handler runs after editTo has returned.
    const auto editTo = [&dialog](const QString& text, const char* button) {
        WhenModal<TEditProjectAccessoryWindow>([text, button](TEditProjectAccessoryWindow* window) {
            auto* description = window->findChild<QLineEdit*>("edDescription");
            description->setFocus();
            description->setText(text);
            // The user leaves the edit for another, then takes the button.
            QFocusEvent leave(QEvent::FocusOut, Qt::TabFocusReason);
            // Leaving the edit lets its text go to the record before the button is pressed, so
            // Cancel has to take back a change already made there.
            QApplication::sendEvent(description, &leave);
            window->findChild<QPushButton*>(button)->click();
        });
        (void)dialog;
    };
    // The dialog edits the summary's current row, so the row has to be found before each opening.
    ASSERT_TRUE(summary.Locate("Description", {db::Variant(std::string("Pump"))}, 0));
    editTo("Changed", "btnCancel");
    form.btnEditPartClick();
    EXPECT_EQ(summary.State(), db::dsBrowse);
    // The old text must be found and the new one not: together they show that the row was restored
    // and no second row added under the new name.
    EXPECT_TRUE(summary.Locate("Description", {db::Variant(std::string("Pump"))}, 0));
    EXPECT_FALSE(summary.Locate("Description", {db::Variant(std::string("Changed"))}, 0));

    // OK keeps them, also a change still in the focused edit.
    ASSERT_TRUE(summary.Locate("Description", {db::Variant(std::string("Pump"))}, 0));
    WhenModal<TEditProjectAccessoryWindow>([](TEditProjectAccessoryWindow* window) {
        auto* description = window->findChild<QLineEdit*>("edDescription");
        description->setFocus();
        // No loss of focus is sent this time, so OK itself has to fetch the text from the edit
        // before posting.
        description->setText("Pump kit");
        window->findChild<QPushButton*>("btnOK")->click();
    });
    form.btnEditPartClick();
    EXPECT_EQ(summary.State(), db::dsBrowse);
    EXPECT_TRUE(summary.Locate("Description", {db::Variant(std::string("Pump kit"))}, 0));
}

}  // namespace
}  // namespace selector::testing
