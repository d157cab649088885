/*
 * Shows Qt's open and save dialogs for the main window and converts between the byte strings of
 * TFileDialog and Qt's strings. Both TMainWindow methods share one function and differ only in the
 * save flag.
 */
#include "selector/ui/project_file_dialogs.h"

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QStringList>

#include "selector/ui/main_window_qt.h"
#include "selector/ui/text_codec.h"

namespace selector {

namespace {

// "Selector project (*.vrf *.VRF)|*.vrf;*.VRF|All (*)|*" -> "Selector project (*.vrf *.VRF);;All (*)".
QString ProjectNameFilters(const std::string& filter) {
    const QStringList parts = FromWin1252(filter).split('|');
    QStringList names;
    // Names sit at even positions and patterns at odd ones, so steps of two keep the names alone.
    for (qsizetype i = 0; i < parts.size(); i += 2) names << parts[i];
    return names.join(";;");
}

}  // namespace

bool RunProjectFileDialog(QWidget* parent, TFileDialog& dialog, bool save) {
    // Paths are the file system's bytes, never record text.
    const QString start = QFile::decodeName(QByteArray::fromStdString(
        dialog.InitialDir.empty() ? dialog.FileName : dialog.InitialDir + "/" + dialog.FileName));
    const QString title = FromWin1252(dialog.Title);
    const QString filters = ProjectNameFilters(dialog.Filter);
    const QString chosen =
        save ? QFileDialog::getSaveFileName(parent, title, start, filters, nullptr, QFileDialog::DontConfirmOverwrite)
             : QFileDialog::getOpenFileName(parent, title, start, filters);
    // An empty result means the user cancelled; dialog.FileName keeps its old value.
    if (chosen.isEmpty()) return false;
    dialog.FileName = QFile::encodeName(chosen).toStdString();
    // With DefaultExt "vrf", "plan" becomes "plan.vrf", while "plan.v2" already has the suffix
    // "v2" and stays as it is.
    if (save && !dialog.DefaultExt.empty() && QFileInfo(chosen).suffix().isEmpty())
        dialog.FileName += "." + dialog.DefaultExt;
    return true;
}

bool TMainWindow::OpenFileDialog(TFileDialog& dialog) {
    return RunProjectFileDialog(this, dialog, false);
}

bool TMainWindow::SaveFileDialog(TFileDialog& dialog) {
    return RunProjectFileDialog(this, dialog, true);
}

}  // namespace selector
