// The main window's project dialogs in Qt: the filter of both cases, no question of Qt's own before
// replacing a file (the window's message 7 asks), and the File commands reaching them.
#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <filesystem>
#include <functional>
#include <string>

#include "common/file_bytes.h"
#include "support/main_window_qt_fixture.h"
#include "support/modal.h"

namespace selector::testing {
namespace {

class ProjectFileDialogsTest : public MainWindowQtFixture {
protected:
    void Trigger(const char* action) {
        auto* command = Window->findChild<QAction*>(action);
        ASSERT_NE(command, nullptr) << action;
        command->trigger();
    }
    // The window's project written as `path`, a new one started, and `path` chosen in the dialog of
    // the toolbar's Open, which `look` sees first.
    void ReopenThroughTheDialog(TMainWindow& window, const std::string& path,
                                const std::function<void(QFileDialog*)>& look = {}) {
        window.Form().WriteProjectFile(path);
        window.Form().NewProject();
        WhenModal<QFileDialog>([&](QFileDialog* dialog) {
            if (look) look(dialog);
            dialog->selectFile(QString::fromUtf8(path));
            static_cast<QDialog*>(dialog)->accept();
        });
        Trigger("btnOpen");
    }
};

TEST_F(ProjectFileDialogsTest, SaveAsShowsTheFilterAndLeavesReplacingToTheWindowsOwnQuestion) {
    TMainWindow& window = StartWindow();
    const std::string path = Program.Path + "p.vrf";
    window.Form().WriteProjectFile(path);
    const auto before = kavori::testing::ReadFileBytes(path);
    window.Form().FModified = true;

    QStringList filters;
    bool confirmsOverwrite = true;
    QString question;
    WhenModal<QFileDialog>([&](QFileDialog* dialog) {
        filters = dialog->nameFilters();
        confirmsOverwrite = !dialog->testOption(QFileDialog::DontConfirmOverwrite);
        EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
        WhenModal<QMessageBox>([&](QMessageBox* box) {
            question = box->text();
            box->button(QMessageBox::No)->click();
        });
        dialog->selectFile(QString::fromStdString(path));
        static_cast<QDialog*>(dialog)->accept();
    });
    Trigger("SaveProjectAs1");
    EXPECT_EQ(filters, QStringList{"Selector project (*.vrf *.VRF)"});
    EXPECT_FALSE(confirmsOverwrite);
    EXPECT_EQ(question.toStdString(), path + " already exists.\nReplace it?");
    EXPECT_EQ(kavori::testing::ReadFileBytes(path), before);
    EXPECT_TRUE(window.Form().FModified);
}

TEST_F(ProjectFileDialogsTest, TheToolbarsOpenReadsTheChosenFileIntoTheWindow) {
    TMainWindow& window = StartWindow();
    ReopenThroughTheDialog(window, Program.Path + "opened.vrf", [](QFileDialog* dialog) {
        EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptOpen);
        EXPECT_EQ(dialog->nameFilters(), QStringList{"Selector project (*.vrf *.VRF)"});
    });
    EXPECT_EQ(window.windowTitle(), "Kestrane Orlumen Selector - Untitled project (opened.vrf)");
    EXPECT_FALSE(window.Form().FUntitled);
}

// A name outside ASCII: the dialog's choice is the file system's name, the title shows it.
TEST_F(ProjectFileDialogsTest, ANameOutsideAsciiIsOpenedAndShown) {
    TMainWindow& window = StartWindow();
    ReopenThroughTheDialog(window, Program.Path + "caf\xC3\xA9 B\xC3\xBCro.vrf");
    EXPECT_EQ(window.windowTitle(),
              QString::fromUtf8("Kestrane Orlumen Selector - Untitled project (caf\xC3\xA9 B\xC3\xBCro.vrf)"));
    EXPECT_FALSE(window.Form().FUntitled);
}

}  // namespace
}  // namespace selector::testing
