// The main window in Qt: the menu bar, the toolbar and the pages of dxPCMain with their grids and
// data-aware edits, every control under its component name. It makes the form TfrmMain and calls
// its handlers; the form reaches the window through the view.
#pragma once

#include <QPointer>
#include <memory>
#include <string>

#include "selector/shell/main_window.h"
#include "selector/ui/form_window.h"

class QMenu;
class QTabWidget;

namespace selector {

class TDBGroupedGrid;

class TMainWindow : public TFormWindow {
public:
    // The controls and the form; `programFolder` as for TfrmMain.
    explicit TMainWindow(const std::string& programFolder, QWidget* parent = nullptr);
    ~TMainWindow() override;

    TfrmMain& Form() { return *MainForm; }
    // The form's creation (FormCreate), then the grids and edits bound to its datasets.
    void Create();
    // Shows the window as the form decided (maximised or at its designed size); the first
    // showing runs FormShow.
    void ShowMain();

    // ---- TFormView: a tab sheet's visibility is its tab's; "mrulist" is the File menu's list.
    void SetVisible(const std::string& control, bool value) override;
    void SetItems(const std::string& control, const std::vector<std::string>& items) override;
    void SetText(const std::string& control, const std::string& text) override;
    // The project file dialogs (project_file_dialogs.cpp).
    bool OpenFileDialog(TFileDialog& dialog) override;
    bool SaveFileDialog(TFileDialog& dialog) override;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    // Escape does not close the main window.
    void reject() override;

private:
    void BuildMenus();
    void BuildPages();
    QWidget* BuildSummaryPage();
    QWidget* BuildUnitSelectionPage();
    QWidget* BuildPipeworkPage();
    void BindData();
    void PageShown(QTabWidget* pages, int index);

    std::unique_ptr<TfrmMain> MainForm;
    QMenu* RecentFiles = nullptr;
    TDBGroupedGrid* RefrigerantGrid = nullptr;
    TDBGroupedGrid* SummaryGrid = nullptr;
    bool Shown = false;
};

}  // namespace selector
