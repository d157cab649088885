/*
 * Builds a preview dialog around one print job whose QPrinter is shared by the preview widget, the
 * print dialog and the page setup dialog, so a setting made in one is there for the others.
 * Whenever the widget needs pages it emits paintRequested and the job paints them onto the printer
 * it is handed; previewChanged then refreshes the two labels. The rest of the program reaches the
 * dialog through the pointers that InstallPrinting stores in the form.
 */
#include "selector/ui/print_preview.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPageSetupDialog>
#include <QPrintDialog>
#include <QPrintPreviewWidget>
#include <QShowEvent>
#include <QStatusBar>
#include <QToolBar>
#include <QVBoxLayout>

#include "selector/shell/main_window.h"
#include "selector/ui/print_pdf.h"
#include "selector/ui/qt_base.h"
#include "selector/ui/text_codec.h"

namespace selector {

namespace {

// The zoom box's choices: percentages, then the widget's two fitting modes.
constexpr int kZoomPercents[] = {25, 50, 75, 100, 150, 200};

}  // namespace

TPrintPreviewDialog::TPrintPreviewDialog(QWidget* parent)
    : QDialog(parent), PrintJob(std::make_unique<TQtPrintJob>()) {
    setObjectName("PreviewWindow1");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* tools = new QToolBar(this);
    tools->setObjectName("tbPreview");
    layout->addWidget(tools);
    Preview = new QPrintPreviewWidget(&PrintJob->Printer(), this);
    Preview->setObjectName("pvPages");
    layout->addWidget(Preview, 1);
    auto* panels = new QHBoxLayout;
    PagePanel = new QLabel(this);
    PagePanel->setObjectName("pnlPage");
    ZoomPanel = new QLabel(this);
    ZoomPanel->setObjectName("pnlZoom");
    panels->addWidget(PagePanel);
    panels->addStretch();
    panels->addWidget(ZoomPanel);
    layout->addLayout(panels);

    const auto action = [this, tools](const char* name, const char* text, std::function<void()> handler) {
        QAction* item = tools->addAction(text);
        item->setObjectName(name);
        // The handler is captured by copy because the connection outlives this call. RunHandler
        // turns an exception into an error box, so none escapes into Qt's signal code.
        connect(item, &QAction::triggered, this, [this, handler] { RunHandler(this, handler); });
    };
    action("actPrint", "Print", [this] { PrintAll(); });
    action("actPrinterSetup", "Printer Setup", [this] { PrinterSetup(); });
    tools->addSeparator();
    action("actFirstPage", "First", [this] { Preview->setCurrentPage(1); });
    // Qt counts pages from 1 and ignores a number outside the document, so on page 1 this asks for
    // page 0 and nothing moves. Next relies on the same rule at the last page.
    action("actPriorPage", "Previous", [this] { Preview->setCurrentPage(Preview->currentPage() - 1); });
    action("actNextPage", "Next", [this] { Preview->setCurrentPage(Preview->currentPage() + 1); });
    action("actLastPage", "Last", [this] { Preview->setCurrentPage(Preview->pageCount()); });
    tools->addSeparator();
    action("actRefresh", "Refresh", [this] { Preview->updatePreview(); });
    action("actClose", "Close", [this] { Close(); });
    action("actUser", "PDF", [this] {
        if (OnUserButton) OnUserButton();
    });
    Zoom = new QComboBox(this);
    Zoom->setObjectName("cbZoom");
    // The order of the entries is what ZoomChosen decodes: indexes 0 to 5 are the percentages, 6
    // is Page Width and 7 is Whole Page.
    for (int percent : kZoomPercents) Zoom->addItem(QString::number(percent) + " %");
    Zoom->addItem("Page Width");
    Zoom->addItem("Whole Page");
    Zoom->setCurrentIndex(Zoom->count() - 1);
    // The row holds page label, stretch and zoom label by now, so position 2 puts the box right of
    // the stretch, beside the zoom label.
    panels->insertWidget(2, Zoom);
    connect(Zoom, &QComboBox::activated, this, [this](int index) { ZoomChosen(index); });

    connect(Preview, &QPrintPreviewWidget::paintRequested, this,
            [this](QPrinter* printer) { PrintJob->PrintPages(*printer); });
    connect(Preview, &QPrintPreviewWidget::previewChanged, this, [this] { ShowPagePanel(); });
}

TPrintPreviewDialog::~TPrintPreviewDialog() = default;

void TPrintPreviewDialog::ShowModal() {
    exec();
}

void TPrintPreviewDialog::Close() {
    // Ends the exec loop that ShowModal is waiting in. ShowModal drops the result code, so
    // Rejected carries no meaning to its caller.
    done(QDialog::Rejected);
}

void TPrintPreviewDialog::SetSize(int width, int height) {
    resize(width, height);
}

void TPrintPreviewDialog::SetCaption(const std::string& text) {
    setWindowTitle(FromWin1252(text));
}

void TPrintPreviewDialog::showEvent(QShowEvent* event) {
    // Spontaneous show events come from the window system, for instance when a minimised window is
    // restored, and must not run OnShow again. OnShow goes first so that the refresh picks up what
    // it changed.
    if (!event->spontaneous()) {
        RunHandler(this, [this] {
            if (OnShow) OnShow();
        });
        // The document may have been laid out again since the last showing.
        Preview->updatePreview();
    }
    QDialog::showEvent(event);
}

void TPrintPreviewDialog::PrintAll() {
    QPrintDialog dialog(&PrintJob->Printer(), this);
    // Printing emits paintRequested again, so paper and preview are both painted by PrintPages.
    if (dialog.exec() == QDialog::Accepted) Preview->print();
}

void TPrintPreviewDialog::PrinterSetup() {
    QPageSetupDialog dialog(&PrintJob->Printer(), this);
    if (dialog.exec() == QDialog::Accepted && PrintJob->OnPrinterSetupChange) PrintJob->OnPrinterSetupChange();
}

void TPrintPreviewDialog::ShowPagePanel() {
    PagePanel->setText(QString("Page %1 of %2").arg(Preview->currentPage()).arg(Preview->pageCount()));
    ZoomPanel->setText(QString::number(std::lround(Preview->zoomFactor() * 100)) + " %");
}

void TPrintPreviewDialog::ZoomChosen(int index) {
    const int percents = static_cast<int>(std::size(kZoomPercents));
    if (index < percents) {
        // Leaving the fitting mode first keeps the widget from scaling the page back to the
        // window. Index 2 gives 75 / 100.0 = 0.75; an integer division would give 0 there.
        Preview->setZoomMode(QPrintPreviewWidget::CustomZoom);
        Preview->setZoomFactor(kZoomPercents[index] / 100.0);
    } else {
        Preview->setZoomMode(index == percents ? QPrintPreviewWidget::FitToWidth : QPrintPreviewWidget::FitInView);
    }
    ShowPagePanel();
}

void InstallPrinting(TfrmMain& form, QWidget* window) {
    // The window owns the preview as its Qt child and the preview owns the job, so the pointers
    // put in the form are valid just as long as the window lives.
    auto* preview = new TPrintPreviewDialog(window);
    form.PrintJob1 = &preview->Job();
    form.PreviewWindow1 = preview;
    form.OnExportPDF = PrnExportPDF;
}

}  // namespace selector
