// The print preview: a modal window around a QPrintPreviewWidget on the print job's printer, with
// print, printer setup, page navigation, refresh, close, zoom and the user button (PDF), and its
// page and zoom panels. InstallPrinting gives the main window's form its print job, its preview
// and its PDF writer.
#pragma once

#include <QDialog>
#include <memory>

#include "selector/output/print_layout.h"
#include "selector/ui/print_job.h"

class QComboBox;
class QLabel;
class QPrintPreviewWidget;

namespace selector {

class TfrmMain;

class TPrintPreviewDialog : public QDialog, public PrintPreviewWindow {
public:
    explicit TPrintPreviewDialog(QWidget* parent = nullptr);
    ~TPrintPreviewDialog() override;

    TQtPrintJob& Job() { return *PrintJob; }
    QPrintPreviewWidget* PreviewWidget() const { return Preview; }

    // ---- PrintPreviewWindow
    void ShowModal() override;
    void Close() override;
    void SetSize(int width, int height) override;
    void SetCaption(const std::string& text) override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void PrintAll();
    void PrinterSetup();
    void ShowPagePanel();
    void ZoomChosen(int index);

    std::unique_ptr<TQtPrintJob> PrintJob;
    QPrintPreviewWidget* Preview = nullptr;
    QLabel* PagePanel = nullptr;
    QLabel* ZoomPanel = nullptr;
    QComboBox* Zoom = nullptr;
};

// The form's PrintJob1, PreviewWindow1 (a child window of `window`) and OnExportPDF.
void InstallPrinting(TfrmMain& form, QWidget* window);

}  // namespace selector
