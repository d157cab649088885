// The print preview offscreen: the quotation shown in it, printer setup laying the pages out again,
// and its PDF button.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QPageSetupDialog>
#include <QPrintPreviewWidget>
#include <fstream>

#include "selector/output/print_layout.h"
#include "selector/output/support/quotation_fixture.h"
#include "selector/ui/print_preview.h"
#include "selector/ui/support/main_window_qt_fixture.h"
#include "selector/ui/support/modal.h"

namespace selector {
namespace {

using testing::WhenModal;

// Runs the print preview dialog and checks what it shows, what its printer setup does to the
// laid-out quotation, and that its PDF button writes a file. SetUp connects printing to the
// fixture's form and fills the summary. A test then registers a handler with WhenModal and calls
// TBItem12Click, which returns only once the preview has closed, so the handler must be registered
// first and has to close the dialog itself. Layout is judged from the text items of PrnDocument,
// which can still be read after the preview is gone.
class PrintPreviewTest : public testing::QuotationTest {
protected:
    void SetUp() override {
        QuotationTest::SetUp();
        Window = std::make_unique<QWidget>();
        InstallPrinting(*Main, Window.get());
        Main->BindPrintEvents();
        Dialog = dynamic_cast<TPrintPreviewDialog*>(Main->PreviewWindow1);
        // The tests below wrap this dialog's OnShow; a fatal failure in SetUp keeps their bodies
        // from running with a null pointer.
        ASSERT_NE(Dialog, nullptr);
        FillSummary(TwelveRows());
    }
    void TearDown() override {
        Window.reset();
        QuotationTest::TearDown();
    }
    static void Trigger(QWidget* window, const char* action) {
        auto* item = window->findChild<QAction*>(action);
        // A failed ASSERT leaves only this helper, so the handler that called it carries on with
        // its next line.
        ASSERT_NE(item, nullptr) << action;
        item->trigger();
    }
    bool LaidOutWith(const std::string& text) const {
        // The whole text of an item has to match; a name that is only part of a longer line is not
        // found.
        for (const TPrintItem& item : PrnDocument().Items)
            if (item.Kind == pkText && item.Text == text) return true;
        return false;
    }

    std::unique_ptr<QWidget> Window;
    TPrintPreviewDialog* Dialog = nullptr;
};

TEST_F(PrintPreviewTest, ShowsTheQuotationPages) {
    std::vector<std::string> seen;
    int pages = 0;
    WhenModal<TPrintPreviewDialog>([&](TPrintPreviewDialog* dialog) {
        // Lets the events pending from the show run before the size and the page label are read.
        QApplication::processEvents();
        seen.push_back(std::to_string(dialog->width()) + "x" + std::to_string(dialog->height()));
        seen.push_back(dialog->windowTitle().toStdString());
        pages = dialog->PreviewWidget()->pageCount();
        seen.push_back(dialog->findChild<QLabel*>("pnlPage")->text().toStdString());
        Trigger(dialog, "actClose");
    });
    Main->TBItem12Click();
    // If the handler never ran, seen stays empty and this comparison fails, so it also proves that
    // the preview opened.
    EXPECT_EQ(seen, (std::vector<std::string>{"600x600", "Print Preview", "Page 1 of " + std::to_string(PrnPageCount())}));
    EXPECT_EQ(pages, PrnPageCount());
    EXPECT_EQ(Screen.Cursor(), TCursor::crDefault);
}

TEST_F(PrintPreviewTest, AcceptedPrinterSetupLaysTheQuotationOutAgain) {
    int shows = 0;
    const auto onShow = Dialog->OnShow;
    // The wrapper still calls the original handler, which it copied beforehand. It refers to
    // locals of this test, so the preview must not be shown again after the body ends.
    Dialog->OnShow = [&] {
        ++shows;
        onShow();
    };
    WhenModal<TPrintPreviewDialog>([&](TPrintPreviewDialog* dialog) {
        // Changed after the preview has opened, so the new name can reach the document only
        // through another layout.
        Main->FCompany.Name = "Renamed Ltd";
        WhenModal<QPageSetupDialog>([](QPageSetupDialog* setup) { setup->accept(); });
        Trigger(dialog, "actPrinterSetup");
        // Registered once the setup trigger has returned: the second preview opens later, still
        // within the same TBItem12Click call.
        WhenModal<TPrintPreviewDialog>([&](TPrintPreviewDialog* again) {
            EXPECT_TRUE(LaidOutWith("Renamed Ltd"));
            Trigger(again, "actClose");
        });
    });
    Main->TBItem12Click();
    EXPECT_EQ(shows, 2);
    EXPECT_TRUE(LaidOutWith("Renamed Ltd"));
}

TEST_F(PrintPreviewTest, CancelledPrinterSetupChangesNothing) {
    int shows = 0;
    const auto onShow = Dialog->OnShow;
    Dialog->OnShow = [&] {
        ++shows;
        onShow();
    };
    WhenModal<TPrintPreviewDialog>([&](TPrintPreviewDialog* dialog) {
        Main->FCompany.Name = "Renamed Ltd";
        WhenModal<QPageSetupDialog>([](QPageSetupDialog* setup) { setup->reject(); });
        Trigger(dialog, "actPrinterSetup");
        // After a cancel the same dialog stays open, so it is this one that has to be closed.
        EXPECT_TRUE(dialog->isVisible());
        Trigger(dialog, "actClose");
    });
    Main->TBItem12Click();
    EXPECT_EQ(shows, 1);
    // FCompany already holds the new name here; the document keeps the old one because nothing was
    // laid out again.
    EXPECT_FALSE(LaidOutWith("Renamed Ltd"));
    EXPECT_TRUE(LaidOutWith("Orlumen Climate Ltd"));
}

TEST_F(PrintPreviewTest, UserButtonWritesThePDF) {
    const std::string path = ProgramFolder() + "preview.pdf";
    View.FileAnswers = {path};
    WhenModal<TPrintPreviewDialog>([&](TPrintPreviewDialog* dialog) {
        Trigger(dialog, "actUser");
        Trigger(dialog, "actClose");
    });
    Main->TBItem12Click();
    std::ifstream file(path, std::ios::binary);
    // Five zero bytes to start with, so a missing or empty file cannot match the PDF signature.
    std::string head(5, '\0');
    file.read(head.data(), 5);
    EXPECT_EQ(head, "%PDF-");
    EXPECT_TRUE(View.Messages.empty());
}

// The main window's File, Print Quotation: the summary rebuilt, the quotation in the preview.
using MainWindowPrintTest = testing::MainWindowQtFixture;

TEST_F(MainWindowPrintTest, PrintQuotationShowsThePreview) {
    TMainWindow& window = StartWindow();
    // The summary is built again first: a row the rebuild does not keep goes.
    db::TdxMemData& summary = *window.Form().tbProjectSummary;
    summary.Append();
    summary.FieldByName("Description")->SetAsString("not from the tables");
    summary.FieldByName("Accessory")->SetAsBoolean(false);
    summary.Post();
    std::string caption;
    WhenModal<TPrintPreviewDialog>([&](TPrintPreviewDialog* dialog) {
        caption = dialog->windowTitle().toStdString();
        dialog->findChild<QAction*>("actClose")->trigger();
    });
    Child<QAction>("TBItem12")->trigger();
    EXPECT_EQ(caption, "Print preview");
    EXPECT_FALSE(summary.Locate("Description", {std::string("not from the tables")}, 0));
    EXPECT_EQ(PrnPageCount(), 1);
}

}  // namespace
}  // namespace selector
