// The main window in Qt, offscreen, on a program folder with the sample Data folder: its controls
// under their names and captions, the first showing, the project header's edits posting to
// tbProjectHeader, closing; the built-in Data folder; the components' password dialog.
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QTableView>
#include <fstream>

#include "engine/components/password_dialog.h"
#include "engine/components/query.h"
#include "engine/components/session.h"
#include "engine/components/table.h"
#include "platform/db/mem_data.h"
#include "platform/rtl/numbers.h"
#include "selector/support/program_folder.h"
#include "selector/ui/data_model.h"
#include "selector/ui/default_data.h"
#include "selector/ui/main_window_qt.h"
#include "selector/ui/password_dialog_window.h"
#include "selector/ui/support/main_window_qt_fixture.h"
#include "support/modal.h"

namespace selector::testing {
namespace {

namespace fs = std::filesystem;

class MainWindowQtTest : public MainWindowQtFixture {
protected:
    // The caption of a page of a page control.
    QString TabText(const char* page) {
        // QTabWidget keeps its pages in an inner stacked widget, so the tab control is two parents
        // up from the page. The page must sit directly in a tab control: for any other widget the
        // cast gives null, and the next line uses the result unchecked.
        QWidget* widget = Child<QWidget>(page);
        auto* tabs = qobject_cast<QTabWidget*>(widget->parentWidget()->parentWidget());
        return tabs->tabText(tabs->indexOf(widget));
    }
    // The user leaves an editor after typing into it.
    static void Leave(QWidget* editor) {
        // sendEvent delivers the event before it returns and does not take ownership, so the event
        // can live on the stack and a test can look at the record right after Leave.
        QFocusEvent out(QEvent::FocusOut);
        QApplication::sendEvent(editor, &out);
    }

};

TEST_F(MainWindowQtTest, ControlsUnderTheirNamesWithTheirCaptions) {
    StartWindow();
    // The name is the key, as captions repeat: "Exit" belongs to Exit1 and btnExit, "New" to
    // btnNew and TBItem4, "Delete" to TBItem10 and TBItem14.
    const std::vector<std::pair<const char*, const char*>> actions = {{"NewProject1", "New Project"},
                                                                      {"OpenProject1", "Open Project"},
                                                                      {"SaveProject1", "Save Project"},
                                                                      {"SaveProjectAs1", "Save Project As"},
                                                                      {"TBItem21", "Print Diagram"},
                                                                      {"TBItem12", "Print Quotation"},
                                                                      {"Exit1", "Exit"},
                                                                      {"TBItem9", "Settings"},
                                                                      {"TBItem13", "Parts Database"},
                                                                      {"TBItem17", "About"},
                                                                      {"btnNew", "New"},
                                                                      {"btnExit", "Exit"},
                                                                      {"TBItem8", "Kit List"},
                                                                      {"TBItem20", "Advanced Kit List"},
                                                                      {"TBItem6", "Project Summary"},
                                                                      {"TBItem4", "New"},
                                                                      {"TBItem5", "Rename"},
                                                                      {"TBItem10", "Delete"},
                                                                      {"TBItem2", "Add Unit to System"},
                                                                      {"TBItem7", "Branch"},
                                                                      {"tbInsertHR", "HR Box"},
                                                                      {"TBItem14", "Delete"},
                                                                      {"TBItem19", "Expand"},
                                                                      {"TBItem18", "Collapse"}};
    for (const auto& [name, caption] : actions) {
        // A null result skips only this caption, so the remaining pairs are still compared.
        if (auto* action = Child<QAction>(name)) {
            EXPECT_EQ(action->text(), caption) << name;
        }
    }
    // The pages belong to several tab controls, some nested in others. They can share one list
    // because TabText starts from the page and finds its own control.
    const std::vector<std::pair<const char*, const char*>> pages = {{"tabSummary", "Project Summary"},
                                                                    {"tabSheetIndoor", "Unit Selection"},
                                                                    {"tabSheetDiagram", "Pipework"},
                                                                    {"tabSheetWiring", "Control Wiring"},
                                                                    {"tabGeneral", "General"},
                                                                    {"tabCustomer", "Customer Details"},
                                                                    {"tabNotes", "Notes"},
                                                                    {"tabSite", "Site Details"},
                                                                    {"tabIndoor", "Indoor"},
                                                                    {"tabOutdoor", "Outdoor"},
                                                                    {"tabSystem", "System"},
                                                                    {"tabStructure", "Structure"},
                                                                    {"tabProperties", "Properties"},
                                                                    {"tabRefrigerant", "Refrigerant"},
                                                                    {"tabInfo", "Info"}};
    for (const auto& [name, caption] : pages) EXPECT_EQ(TabText(name), caption) << name;
    for (const char* name : {"TBSubmenuItem1", "TBSubmenuItem2", "TBSubmenuItem3", "TBSubmenuItem4"})
        EXPECT_NE(Child<QMenu>(name), nullptr);
    // Captions are compared exactly, so the two spaces in "Outdoor Unit  Properties" count.
    for (const auto& [name, caption] : std::vector<std::pair<const char*, const char*>>{
             {"panelIndoorProp", "Indoor Unit Properties"},
             {"panelOutdoorProp", "Outdoor Unit  Properties"},
             {"panelMultiPipeProp", "Pipe Properties (multiple pipes selected)"},
             {"panelHRProp", "HR Box Properties"}}) {
        auto* panel = Child<QGroupBox>(name);
        EXPECT_EQ(panel->title(), caption);
        // isHidden tells the panel's own state. A check on isVisible would also pass for a panel
        // that is merely on a page not in front.
        EXPECT_TRUE(panel->isHidden()) << name;
    }
    // These controls have different classes, dxDBGridSystems a QTableView and dxDBGrid12 a
    // TDBGroupedGrid for instance, so they are looked up by their common base.
    for (const char* grid : {"dxDBGrid12", "dxDBGridSystems", "dxDBGridUnits", "dxDBGrid3",
                             "dxDBGrid5", "dxDBGridRefrig", "pbCAD"})
        EXPECT_NE(Child<QWidget>(grid), nullptr);
}

TEST_F(MainWindowQtTest, FirstShowingShowsTheBlankProject) {
    TMainWindow& window = StartWindow();
    EXPECT_EQ(window.windowTitle(), "Kestrane Orlumen Selector");
    EXPECT_EQ(window.size(), QSize(795, 583)) << "the designed client size";
    auto* main = Child<QTabWidget>("dxPCMain");
    // Hiding a tab leaves its page in the control, so indexOf still finds it, and the caption test
    // above can still read "Control Wiring".
    EXPECT_FALSE(main->isTabVisible(main->indexOf(Child<QWidget>("tabSheetWiring"))));
    EXPECT_EQ(main->currentWidget()->objectName(), "tabSheetIndoor");
    EXPECT_EQ(Child<QTabWidget>("pcProjectSummary")->currentWidget()->objectName(), "tabGeneral");
    EXPECT_EQ(Child<QTabWidget>("pcUnitSelection")->currentWidget()->objectName(), "tabIndoor");
    EXPECT_EQ(Child<QTabWidget>("pcProp")->currentWidget()->objectName(), "tabSystem");
    EXPECT_EQ(TabText("tabSheetSystemType"), "Refrigerant");
    auto* systems = Child<QTableView>("dxDBGridSystems");
    // The cast is unchecked: the grid must be running on a TDataSetModel, which is needed here for
    // finding a column by its field name.
    auto* model = static_cast<TDataSetModel*>(systems->model());
    // An assertion rather than an expectation, because the next line reads row 0.
    ASSERT_EQ(model->rowCount(), 1);
    EXPECT_EQ(model->data(model->index(0, model->ColumnOf("systemName"))).toString(), "System 1");
    // One row or more passes, so parts added to the sample data do not break the test.
    EXPECT_GT(Child<QTableView>("dxDBGrid3")->model()->rowCount(), 0);
    EXPECT_EQ(Child<QLineEdit>("edTitle")->text(), "Untitled project");
    EXPECT_EQ(Child<QLineEdit>("edDiscount1")->text(), "25");
    EXPECT_EQ(Child<QComboBox>("cmbProjectType")->count(), 3);
    // Both cursors are checked: the one the form sets through Screen, and Qt's override cursor. Qt
    // keeps override cursors on a stack, so null means that each one set during start-up was also
    // restored.
    EXPECT_EQ(Screen.Cursor(), TCursor::crDefault);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// A diagram smaller than the scroll area fills its client area, whatever size the area had at the
// last refresh: laid out while its page was hidden, then shown; then the window made larger.
TEST_F(MainWindowQtTest, ASmallDiagramFillsTheScrollAreaWhenItsPageShowsAndGrows) {
    TMainWindow& window = StartWindow();
    // At this point tabSheetIndoor is in front, so the diagram is laid out against the size of a
    // scroll area on a hidden page. No later step calls for a refresh, so the paint box has to
    // follow the area's size by itself.
    window.Form().RefreshDiagramAndLimits(false);
    auto* area = Child<QScrollArea>("sbCAD");
    auto* paintBox = area->widget();
    ASSERT_NE(paintBox, nullptr);
    Child<QTabWidget>("dxPCMain")->setCurrentWidget(Child<QWidget>("tabSheetDiagram"));
    // Layout and resize events are posted when the page comes up. They must be handled before the
    // sizes are compared.
    QApplication::processEvents();
    // The paint box stays two pixels short of the viewport each way: a viewport of 600 by 400
    // would give 598 by 398.
    EXPECT_EQ(paintBox->size(), area->viewport()->size() - QSize(2, 2));
    window.resize(window.size() + QSize(200, 150));
    QApplication::processEvents();
    EXPECT_EQ(paintBox->size(), area->viewport()->size() - QSize(2, 2));
}

TEST_F(MainWindowQtTest, HeaderEditsPostOnLeavingAndMarkTheProjectChanged) {
    TMainWindow& window = StartWindow();
    db::TdxMemData& header = *window.Form().tbProjectHeader;
    // Text is both what is typed into Editor and what Field must then return as a string, so a
    // value has to survive the round trip unchanged: "12" must not come back with decimals.
    struct Case {
        const char* Editor;
        const char* Field;
        const char* Text;
    };
    for (const Case& c : {Case{"edTitle", "Title", "Office block"}, Case{"edCustName", "CustName", "Ms Example"},
                          Case{"edSiteAdd1", "SiteAdd1", "1 High Street"}, Case{"edDiscount2", "discount2", "12"}}) {
        // Cleared on each round, so that the flag found set below comes from this editor and not
        // from the one before.
        window.Form().FModified = false;
        auto* edit = Child<QLineEdit>(c.Editor);
        // setText changes the content without ending the edit: Qt sends editingFinished on Return
        // or loss of focus, not here. So the next check sees the state in the middle of typing.
        edit->setText(c.Text);
        EXPECT_FALSE(window.Form().FModified) << "nothing posted while typing";
        Leave(edit);
        EXPECT_EQ(header.FieldByName(c.Field)->AsString(), c.Text) << c.Editor;
        // Browse state shows that the record was posted and not left open in an edit.
        EXPECT_EQ(header.State(), db::dsBrowse);
        EXPECT_TRUE(window.Form().FModified) << c.Editor;
    }
    window.Form().FModified = false;
    auto* notes = Child<QPlainTextEdit>("memNotes");
    // The editor's lines are parted by a bare LF. On leaving, each becomes CR LF in the record, so
    // these 22 characters are stored as 23.
    notes->setPlainText("first line\nsecond line");
    Leave(notes);
    EXPECT_EQ(header.FieldByName("Notes")->AsString(), "first line\r\nsecond line") << "records keep CR LF";
    EXPECT_TRUE(window.Form().FModified);

    // Leaving without a change posts nothing.
    window.Form().FModified = false;
    // The editor still holds "Office block" from the first case, the same text as the record, so
    // there is no difference to post.
    Leave(Child<QLineEdit>("edTitle"));
    EXPECT_FALSE(window.Form().FModified);
    // A new project shows its own header.
    window.Form().NewProject();
    // The title goes from "Office block" back to the text of the first showing with no editor
    // touched, so the editors must reload when the header's record is replaced.
    EXPECT_EQ(Child<QLineEdit>("edTitle")->text(), "Untitled project");
}

// A recent path too long for the screen shows shortened in its middle, whole as its tip.
TEST_F(MainWindowQtTest, ALongRecentPathIsShortenedInTheMenu) {
    TMainWindow& window = StartWindow();
    // 10 + 3000 + 4 characters, far wider than the limit checked below in any readable font. The
    // short paths on either side must come through unaltered.
    const std::string longPath = "/projects/" + std::string(3000, 'p') + ".vrf";
    // The names are given as UTF-8 bytes. The escape \xBC ends at the "r", which is no hexadecimal
    // digit, so the literal needs no split.
    window.SetItems("mrulist", {"/projects/a.vrf", longPath, "/projects/B\xC3\xBCro.vrf"});
    auto* menu = Child<QMenu>("mrulist");
    const QList<QAction*> actions = menu->actions();
    ASSERT_EQ(actions.size(), 3);
    EXPECT_EQ(actions[0]->text(), "/projects/a.vrf");
    EXPECT_EQ(actions[2]->text(), QString::fromUtf8("/projects/B\xC3\xBCro.vrf"));  // the file system's name
    // The width is measured in pixels with the menu's own font, so the limit of 480 holds for what
    // is drawn and not for a number of characters.
    EXPECT_LE(QFontMetrics(menu->font()).horizontalAdvance(actions[1]->text()), 480);
    // With the cut in the middle the file's extension stays readable. The whole path must still be
    // in the tool tip.
    EXPECT_TRUE(actions[1]->text().endsWith(".vrf"));
    EXPECT_EQ(actions[1]->toolTip().toStdString(), longPath);
}

TEST_F(MainWindowQtTest, ExitClosesTheWindowAndWritesTheRecentFiles) {
    TMainWindow& window = StartWindow();
    bool finished = false;
    QObject::connect(&window, &QDialog::finished, [&finished] { finished = true; });
    // trigger runs the connected handlers before it returns, so the results can be checked at once
    // without an event loop.
    window.findChild<QAction*>("Exit1")->trigger();
    EXPECT_TRUE(finished);
    EXPECT_FALSE(window.isVisible());
    // Destroying the window first lets the check hold whether the list is written on closing or on
    // destruction. The reference `window` must not be used after this.
    Window.reset();
    EXPECT_TRUE(fs::exists(Program.Path + "mru.ini"));
}

// ---- The built-in Data folder ------------------------------------------------------------------

TEST(DefaultDataFolder, WrittenWhereThereIsNoneAndNeverOverAnExistingOne) {
    kavori::testing::ScratchDir fresh;
    // An empty string means success; any other result is the reason for the failure.
    EXPECT_EQ(WriteDefaultDataFolder(fresh.Path), "");
    for (const char* file :
         {"kesmain.DAT", "kesmain.IDX", "translate.DAT", "userParts.DAT", "system.DAT", "blankdata.zip"})
        EXPECT_TRUE(fs::is_regular_file(fresh.Path + "Data/" + file)) << file;
    // Each entry not named "Data" adds one, so a temporary folder left behind would make this 1.
    int files = 0;
    for (const auto& entry : fs::directory_iterator(fresh.Path)) files += entry.path().filename() != "Data";
    EXPECT_EQ(files, 0) << "no half-written folder is left beside it";

    kavori::testing::ScratchDir kept;
    // The folder's existence decides, not its content: this one lacks kesmain.DAT, yet the call
    // reports success and adds nothing.
    fs::create_directory(kept.Path + "Data");
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the call below.
    std::ofstream(kept.Path + "Data/mine.txt") << "the user's";
    EXPECT_EQ(WriteDefaultDataFolder(kept.Path), "");
    EXPECT_TRUE(fs::exists(kept.Path + "Data/mine.txt"));
    EXPECT_FALSE(fs::exists(kept.Path + "Data/kesmain.DAT"));

    kavori::testing::ScratchDir readOnly;
    // Read and execute rights allow listing and entering the folder but not creating an entry in
    // it.
    fs::permissions(readOnly.Path, fs::perms::owner_read | fs::perms::owner_exec);
    // The superuser may write despite the permission bits. access tells whether the restriction
    // really holds for this process, and the check is left out where it does not.
    if (access(readOnly.Path.c_str(), W_OK) != 0) {
        EXPECT_NE(WriteDefaultDataFolder(readOnly.Path), "") << "an unwritable program folder gives the reason";
    }
}

TEST_F(MainWindowQtTest, TheBuiltInDataFolderStartsTheProgram) {
    // The fixture's own Data folder must go first, since WriteDefaultDataFolder leaves an existing
    // one alone and the test would then run on the sample data.
    fs::remove_all(Program.Path + "Data");
    ASSERT_EQ(WriteDefaultDataFolder(Program.Path), "");
    StartWindow();
    EXPECT_TRUE(Window->Form().qryIndoorProducts->Active());
    EXPECT_EQ(Window->Form().dbiSystem->GetRecordCount(), 1);
}

// ---- The components' password dialog -------------------------------------------------------------

TEST(ComponentsPasswordDialog, AsksThroughItsWindow) {
    kavori::StartupComponents();
    InstallComponentsPasswordDialog();
    {
        // The session lives in an inner block so that it is destroyed before ShutdownComponents
        // runs.
        kavori::TKAVORISession session(nullptr);
        session.SetSessionName("PasswordTest");
        QSize size;
        // The handler has to be registered before the call that opens the dialog, as that call
        // returns only once the dialog is closed. The size is copied out for the same reason: it
        // is compared when the dialog has gone.
        WhenModal<TPasswordDialogWindow>([&size](TPasswordDialogWindow* dialog) {
            size = dialog->size();
            auto* ok = dialog->findChild<QPushButton*>("OKButton");
            EXPECT_FALSE(ok->isEnabled());
            dialog->findChild<QLineEdit*>("Edit")->setText("secret");
            EXPECT_TRUE(dialog->findChild<QPushButton*>("AddButton")->isEnabled());
            // click does nothing on a disabled button. The dialog can therefore only close here if
            // typing has enabled OK, which is why its state is checked only before the text is
            // set.
            ok->click();
        });
        EXPECT_TRUE(kavori::KAVORIPasswordDialog(session));
        EXPECT_EQ(size, QSize(273, 132));
        // The second dialog is cancelled with nothing typed, and the call must then return false.
        WhenModal<TPasswordDialogWindow>(
            [](TPasswordDialogWindow* dialog) { dialog->findChild<QPushButton*>("CancelButton")->click(); });
        EXPECT_FALSE(kavori::KAVORIPasswordDialog(session));
    }
    // The view is taken out before the components shut down, so the installed dialog does not
    // outlast this test.
    kavori::InstallPasswordDialogView(nullptr);
    kavori::ShutdownComponents();
}

}  // namespace
}  // namespace selector::testing

namespace selector::testing {
namespace {

// Price mode 1 hides the price columns (their fields) and the discounts; names the window does not
// have hide nothing.
TEST_F(MainWindowQtTest, PriceModesHideThePriceColumnsWithoutControlsOfThatName) {
    StartWindow();
    // PriceMode is global, so it is put back for the tests that follow. Mode takes the current
    // value when `restore` is created, which must come before the assignment below; the destructor
    // also runs if the test ends early.
    struct TRestore {
        TPriceMode Mode = PriceMode;
        ~TRestore() { PriceMode = Mode; }
    } restore;
    PriceMode = pmNoPrices;
    // The mode changes after the window is up, and this call carries it to the fields and controls
    // already there.
    Window->Form().ApplyPriceMode();
    EXPECT_FALSE(Window->Form().tbProjectSummary->FieldByName("totalCostDiscounted")->Visible);
    EXPECT_FALSE(Window->Form().qryIndoorProducts->FieldByName("priceDiscounted")->Visible);
    // isVisibleTo asks whether the control would show along with the window, so the answer does
    // not depend on the window itself being on screen.
    EXPECT_FALSE(Child<QWidget>("btnEditItem")->isVisibleTo(Window.get()));
    EXPECT_FALSE(Child<QWidget>("edDiscount1")->isVisibleTo(Window.get()));
    // The discounts' labels, the Tools menu (its prices in the accessories database) and the
    // summary's total under the hidden column go too.
    for (const char* label : {"lblDiscount1", "lblDiscount2"})
        EXPECT_FALSE(Child<QWidget>(label)->isVisibleTo(Window.get())) << label;
    // A closed QMenu is invisible anyway. Its entry in the bar is its menuAction, so that is what
    // must be hidden.
    EXPECT_FALSE(Child<QMenu>("TBSubmenuItem3")->menuAction()->isVisible());
    // A priced item goes in first, so that the empty footer below comes from the hidden column and
    // not from an empty summary.
    Window->Form().AddAccessoryToSummary("Condensate pump kit", rtl::StrToCurr("10"));
    QApplication::processEvents();
    EXPECT_EQ(Child<TDBGroupedGrid>("dxDBGrid12")->Footer()->text(), "");
}

}  // namespace
}  // namespace selector::testing
