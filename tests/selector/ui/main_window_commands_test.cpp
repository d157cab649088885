// The main window's commands walked as a user finds them, offscreen: every item of the menus, the
// toolbars, the pages' buttons and popup menus found by its name, triggered, and its operation
// seen (the operations' first statements and later steps, the windows they open, the rows they
// write); the hidden items that do nothing; the structure popup; the keys.
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDateEdit>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QTreeView>
#include <QItemSelectionModel>
#include <algorithm>
#include <memory>

#include "engine/components/query.h"
#include "engine/components/table.h"
#include "platform/db/mem_data.h"
#include "platform/rtl/dates.h"
#include "selector/pipework/structure_tree.h"
#include "selector/ui/about_box_window.h"
#include "selector/ui/grid_export.h"
#include "selector/ui/new_system_window.h"
#include "selector/ui/parts_db_window.h"
#include "selector/ui/password_window.h"
#include "selector/ui/settings_window.h"
#include "selector/ui/structure_tree_view.h"
#include "selector/ui/support/main_window_qt_fixture.h"

namespace selector::testing {
namespace {

class MainWindowCommandsTest : public MainWindowQtFixture {
protected:
    void TearDown() override {
        Closer.reset();
        Windows.clear();
        MainWindowQtFixture::TearDown();
    }

    // The window with the small windows the program makes beside it, its operations told to
    // Steps, its workbooks opened by a recorder; every modal window that comes up is noted by
    // its class and closed as by Escape.
    TMainWindow& StartWithSmallWindows() {
        TMainWindow& window = StartWindow();
        TfrmMain& form = window.Form();
        auto settings = std::make_shared<TSettingsWindow>(form, &window);
        form.frmSettings = &settings->Form();
        auto about = std::make_shared<TAboutBoxWindow>(form, &window);
        form.frmAbout = &about->Form();
        auto names = std::make_shared<TNewSystemWindow>(form, &window);
        form.frmNewSystem = &names->Form();
        auto accessory = std::make_shared<TEditProjectAccessoryWindow>(form, &window);
        form.frmEditProjectAccessory = &accessory->Form();
        auto password = std::make_shared<TPasswordWindow>(form, &window);
        form.frmPassword = &password->Form();
        auto parts = std::make_shared<TPartsDBWindow>(form, &window);
        form.frmPartsDB = &parts->Form();
        Windows = {settings, about, names, accessory, password, parts};
        window.ShowMain();
        RecordSteps(form);
        InstallOfficeHost(form, &window, [this](const std::string& path) {
            Opened.push_back(path);
            return true;
        });
        Closer = std::make_unique<QTimer>();
        Closer->setInterval(5);
        QObject::connect(Closer.get(), &QTimer::timeout, [this] {
            if (auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
                const QString name = modal->objectName();
                Modals.push_back(name.isEmpty() ? modal->metaObject()->className() : name.toStdString());
                modal->reject();
            }
        });
        Closer->start();
        return window;
    }

    // The item named `name` triggered or clicked as the user does; false when there is none or
    // it is disabled.
    bool Trigger(const std::string& name) {
        const QString objectName = QString::fromStdString(name);
        if (auto* action = Window->findChild<QAction*>(objectName)) {
            if (!action->isEnabled() || !action->isVisible()) return false;
            action->trigger();
            return true;
        }
        if (auto* button = Window->findChild<QAbstractButton*>(objectName)) {
            if (!button->isEnabled()) return false;
            button->click();
            return true;
        }
        return false;
    }

    // What the last trigger did: the windows shown and the operations run.
    std::string Seen() {
        std::string seen;
        for (const std::string& modal : Modals) seen += "[" + modal + "]";
        for (const std::string& step : Steps) seen += " " + step;
        for (const std::string& path : Opened) seen += " open " + path.substr(path.rfind('/') + 1);
        Modals.clear();
        Steps.clear();
        Opened.clear();
        return seen;
    }

    std::unique_ptr<QTimer> Closer;
    std::vector<std::shared_ptr<QWidget>> Windows;
    std::vector<std::string> Modals;
    std::vector<std::string> Opened;

    // The current row of `dataSet` is the first whose `field` is `value`.
    static void Pick(db::TDataSet& dataSet, const char* field, const std::string& value) {
        for (dataSet.First(); !dataSet.Eof(); dataSet.Next())
            if (dataSet.FieldByName(field)->AsString() == value) return;
        ADD_FAILURE() << "no row " << value;
    }
    // The structure's nodes by kind, e.g. "2 1 1 1 1": a branch and four units.
    std::string TreeKinds() {
        std::string kinds;
        Window->Form().tvb().ForEach([&](TStructureNode& node) { kinds += std::to_string(node.NodeType) + " "; });
        return kinds;
    }
    std::string TreeExpansion() {
        std::string expanded;
        Window->Form().tvb().ForEach([&](TStructureNode& node) { expanded += node.Expanded ? '+' : '-'; });
        return expanded;
    }
    std::string HeaderRows() {
        auto query = Window->Form().NewQuery({"SELECT kit, headerSize FROM header"});
        query->Open();
        std::string rows;
        for (query->First(); !query->Eof(); query->Next())
            rows += query->FieldByName("kit")->AsString() + "/" + query->FieldByName("headerSize")->AsString() + " ";
        return rows;
    }
    // The first unit node of the tree is the user's selection.
    void SelectUnitNode() {
        auto* view = Child<TStructureTreeView>("tvb");
        TStructureNode* unit = nullptr;
        Window->Form().tvb().ForEach([&](TStructureNode& node) {
            if (unit == nullptr && node.NodeType == ntUnit) unit = &node;
        });
        ASSERT_NE(unit, nullptr);
        view->selectionModel()->setCurrentIndex(view->Model()->IndexOf(unit),
                                                QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }

    // One item of the walk: what its operation shows. `Seen` holds every window shown and some
    // operations run (each a word of Seen()); `State`, when given, changes.
    struct TCommand {
        const char* Name = "";
        std::vector<std::string> Seen = {};
        std::function<std::string()> State = nullptr;
        std::function<void()> Before = nullptr;
    };
    void Walk(const std::vector<TCommand>& commands) {
        for (const TCommand& command : commands) {
            if (command.Before) command.Before();
            Seen();
            const std::string before = command.State ? command.State() : "";
            ASSERT_TRUE(Trigger(command.Name)) << command.Name << " is not found, shown and enabled";
            const std::string seen = Seen();
            for (const std::string& word : command.Seen)
                EXPECT_NE((" " + seen + " ").find(word), std::string::npos) << command.Name << " shows " << seen;
            if (command.State) {
                EXPECT_NE(command.State(), before) << command.Name << " changed nothing";
            }
        }
    }
};

TEST_F(MainWindowCommandsTest, MenusToolbarsAndPagesReachTheirOperations) {
    TMainWindow& window = StartWithSmallWindows();
    TfrmMain& form = window.Form();
    const auto units = [&form] { return std::to_string(form.dbiUnits->GetRecordCount()); };
    const auto outdoor = [&form] { return form.dbiSystem->FieldByName("CUModelNo")->AsString(); };
    const auto title = [&form] { return form.tbProjectHeader->FieldByName("Title")->AsString(); };
    const auto retitle = [&form] {
        form.tbProjectHeader->Edit();
        form.tbProjectHeader->FieldByName("Title")->SetAsString("Changed");
        form.tbProjectHeader->Post();
        form.FModified = false;
    };
    const auto accessory = [&form] {
        form.AddAccessoryToSummary("Bracket", 100000);
        form.tbProjectSummaryAfterScroll();
    };
    Walk({
        {"NewProject1", {"BuildProjectSummary"}, title, retitle},
        {"btnNew", {"BuildProjectSummary"}, title, retitle},
        {"OpenProject1", {"[QFileDialog]"}},
        {"btnOpen", {"[QFileDialog]"}},
        {"SaveProject1", {"[QFileDialog]"}},
        {"btnSave", {"[QFileDialog]"}},
        {"SaveProjectAs1", {"[QFileDialog]"}},
        {"btnSaveAs", {"[QFileDialog]"}},
        {"TBItem21", {"[PreviewWindow1]", "BuildKitListQuery"}},
        {"TBItem12", {"[PreviewWindow1]", "BuildProjectSummary"}},
        {"TBItem9", {"[frmSettings]"}},
        {"TBItem13", {"[frmPassword]"}},
        {"TBItem17", {"[AboutBox]"}},
        {"TBItem8", {"open Kit List.xlsx"}},
        {"TBItem20", {"open Advanced Kit List.xlsx"}},
        {"TBItem6", {"BuildProjectSummary", "open Project Summary.xlsx"}},
        {"TBItem4", {"[frmNewSystem]"}},
        {"New1", {"[frmNewSystem]"}},
        {"TBItem5", {"[frmNewSystem]"}},
        {"Rename1", {"[frmNewSystem]"}},
        {"TBItem10", {"[QMessageBox]"}},
        {"Delete2", {"[QMessageBox]"}},
        {"btnSelectOutdoor", {"RebuildStructureTree", "RecalculateSystemPipework recalculating"}, outdoor,
         [&form] { Pick(*form.qryOutdoorProducts, "KesCUModelNo", "O-8RE3"); }},
        {"TBItem2", {"FilterOutdoorCandidates"}, units, [&form] { Pick(*form.qryIndoorProducts, "KesFCModelNo", "QH-25GR1ND"); }},
        {"TBItem2", {"FilterOutdoorCandidates"}, units, [&form] { Pick(*form.qryIndoorProducts, "KesFCModelNo", "QH-20GR1ND"); }},
        {"EditLocation1", {}, [&window] { return window.focusWidget() ? window.focusWidget()->objectName().toStdString() : ""; }},
        {"Delete1", {"[QMessageBox]"}},
        {"rbR407C", {"FilterOutdoorCandidates"}},
        {"rbR410A", {"FilterOutdoorCandidates"}},
        {"btnAddAccessory", {"[frmPartsDB]"}},
        {"btnEditItem", {"[frmPassword]"}, nullptr, accessory},
        {"btnDeleteItem", {"[QMessageBox]"}},
    });

    // The structure of the system of two units on the Pipework page.
    Child<QTabWidget>("dxPCMain")->setCurrentWidget(Child<QWidget>("tabSheetDiagram"));
    Child<QTabWidget>("pcProp")->setCurrentWidget(Child<QWidget>("tabStructure"));
    ASSERT_EQ(TreeKinds(), "2 1 1 ");
    // The header kits show when their submenu opens.
    const auto headerKit = [this] {
        SelectUnitNode();
        emit Child<QMenu>("TBSubmenuItem7")->aboutToShow();
    };
    const auto unit = [this] { SelectUnitNode(); };
    Walk({
        {"TBItem7", {"RebuildStructureTree"}, [this] { return TreeKinds(); }, unit},
        {"InsertBranch1", {"RebuildStructureTree"}, [this] { return TreeKinds(); }, unit},
        {"RE3_29", {"GeneratePipeRows"}, [this] { return HeaderRows(); }, headerKit},
        {"RE3_64", {"GeneratePipeRows"}, [this] { return HeaderRows(); }, headerKit},
        {"RE3_75", {"GeneratePipeRows"}, [this] { return HeaderRows(); }, headerKit},
        {"tbInsertHR", {"RebuildStructureTree", "GeneratePipeRows"}, nullptr, unit},
        {"btnUp", {"RebuildStructureTree", "GeneratePipeRows"}, nullptr, unit},
        {"btnDown", {"RebuildStructureTree", "GeneratePipeRows"}, nullptr, unit},
        {"TBItem19", {}, [this] { return TreeExpansion(); }},
        {"TBItem18", {}, [this] { return TreeExpansion(); }},
        {"TBItem14", {"[QMessageBox]"}, nullptr, unit},
    });
    // Each kit item inserted its kit as a header of eight ports, the last first in the list.
    EXPECT_EQ(HeaderRows(), "QI-D29NL12Z/8 QI-D64NL12Z/8 QI-D75NL12Z/8 ");
}

TEST_F(MainWindowCommandsTest, HiddenItemsAndTheEditMenuDoNothing) {
    TMainWindow& window = StartWithSmallWindows();
    const std::string before = window.Form().tbProjectHeader->FieldByName("Title")->AsString();
    for (const char* name : {"NewProjectWizard1", "TBItem1", "Trans1"}) {
        auto* action = Child<QAction>(name);
        ASSERT_NE(action, nullptr);
        EXPECT_FALSE(action->isVisible()) << name;
        action->trigger();
        EXPECT_EQ(Seen(), "") << name;
    }
    EXPECT_EQ(Child<QAction>("NewProjectWizard1")->text(), "New Project Wizard");
    EXPECT_EQ(Child<QAction>("Trans1")->text(), "Trans");
    EXPECT_EQ(Child<QMenu>("TBSubmenuItem1")->actions().value(0)->objectName(), "NewProjectWizard1");
    EXPECT_EQ(Child<QToolBar>("TBToolbar2")->actions().value(0)->objectName(), "TBItem1");
    emit Child<QMenu>("TBSubmenuItem2")->aboutToShow();
    EXPECT_EQ(Seen(), "");
    EXPECT_FALSE(window.Form().FModified);
    EXPECT_EQ(window.Form().tbProjectHeader->FieldByName("Title")->AsString(), before);
    EXPECT_TRUE(window.isVisible());
}


}  // namespace
}  // namespace selector::testing
