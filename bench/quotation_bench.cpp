// The quotation printout of a 20-page summary, offscreen on the Qt print job (A4 to PDF without a
// printer): the layout, the PDF of every page, and both one after the other as Print Quotation and
// the preview's PDF button do them. Goal: both together under one second (median).
#include <filesystem>
#include <memory>
#include <string>

#include "bench/selector_harness_qt.h"
#include "engine/components/table.h"
#include "platform/db/fields.h"
#include "platform/db/mem_data.h"
#include "selector/output/print_layout.h"
#include "selector/shell/globals.h"
#include "selector/shell/main_window.h"
#include "selector/ui/print_job.h"
#include "selector/ui/print_pdf.h"
#include "tests/common/scratch_dir.h"
#include "tests/selector/pipework/support/pipework_rows.h"
#include "tests/selector/support/scripted_view.h"

namespace {

// Measures the layout of a quotation, its export as a PDF, and the two together, on a summary that
// fills exactly kPages pages. QuotationWindow does the untimed setup: it writes the tables, opens
// the main window on them and grows the summary until the page count is reached.
// BuildQuotationPrint lays the pages out into the document held by the window, and PrnExportPDF
// then writes them, so a layout has to come before an export.
constexpr int kPages = 20;

// The main window on the pipework rows' Data folder with a summary long enough for kPages pages.
struct QuotationWindow {
    explicit QuotationWindow(benchmark::State& state) {
        std::filesystem::create_directory(Folder.Path + "Data");
        kodata::WriteTables(Folder.Path + "Data/", selector::testing::PipeworkRows());
        // Made here and not in the initializer list, because the Data folder and its tables have
        // to be written first.
        Main = std::make_unique<selector::TfrmMain>(Folder.Path, View);
        Main->PrintJob1 = &Job;
        Main->FCompany = {"Orlumen Climate Ltd", "12 Mill Lane", "Eastfield", "Northshire", "NR1 2AB",
                          "United Kingdom", "01234 567890", "01234 567891", "sales@example.com", "www.example.com"};
        // The pound sign is given as the single byte A3, as in Latin-1 and Windows-1252, not as
        // UTF-8.
        Main->FMoneyFormat = selector::TfrmMain::MoneyDisplayFormat("UK", "\xA3");
        Main->tbProjectHeader->Open();
        db::TdxMemData& summary = *Main->tbProjectSummary;
        for (const char* name : {"costEachDiscounted", "totalCostDiscounted"}) {
            // Adds only the discount columns the summary lacks, and does so before it is opened.
            if (summary.FindField(name) != nullptr) continue;
            std::unique_ptr<db::TField> field = db::CreateField(db::ftCurrency, 0);
            field->FieldName = name;
            summary.AddField(std::move(field));
        }
        // Rows are added in batches of 20 and the printout is laid out after each batch, until it
        // runs past kPages pages. Rows then come off the end one by one until it fits again, which
        // leaves the last page as full as it can be. The batch before still fitted, so taking off
        // 20 rows at most is enough.
        summary.Open();
        // Rows until the quotation fills kPages pages.
        for (int row = 0;; ++row) {
            summary.Append();
            summary.FieldByName("Qty")->SetAsFloat(1 + row % 4);
            summary.FieldByName("Location")->SetAsString("Room " + std::to_string(row + 1));
            summary.FieldByName("Description")->SetAsString("Indoor unit QH-" + std::to_string(20 + row % 200) + "KR");
            for (const char* name : {"costEach", "costEachDiscounted", "totalCostDiscounted"}) {
                db::TField* field = summary.FieldByName(name);
                // Only stored fields are given a price; a field of another kind, such as a
                // calculated one, is passed over.
                if (field->FieldKind == db::fkData) field->SetAsFloat(100 + row % 50);
            }
            summary.Post();
            if (row % 20 == 19) {
                Main->BuildQuotationPrint();
                if (selector::PrnPageCount() > kPages) {
                    summary.Last();
                    for (int i = 0; i < 20 && selector::PrnPageCount() > kPages; ++i) {
                        summary.Delete();
                        summary.Last();
                        Main->BuildQuotationPrint();
                    }
                    break;
                }
            }
        }
        // Catches a count that went from below kPages to above it without a stop in between.
        if (selector::PrnPageCount() != kPages) state.SkipWithError("the summary does not fill the pages");
        selector::Screen.SetCursor(selector::TCursor::crDefault);
    }

    kavori::testing::ScratchDir Folder;
    selector::testing::TScriptedView View;
    selector::TQtPrintJob Job;
    selector::PrintDocument Document;
    // Built from Document, so it has to be declared after it.
    selector::PrintDocumentScope Scope{Document};
    // Declared last and so destroyed first, while the view, the print job and the folder it was
    // given still exist.
    std::unique_ptr<selector::TfrmMain> Main;
};

void BM_QuotationLayout(benchmark::State& state) {
    QuotationWindow window(state);
    for (auto _ : state) {
        window.Main->BuildQuotationPrint();
        benchmark::DoNotOptimize(window.Document.Items.size());
    }
    state.counters["pages"] = selector::PrnPageCount();
    state.counters["items"] = static_cast<double>(window.Document.Items.size());
}

// The layout is done once before the timed loop, so each iteration exports the same pages to the
// same file.
void BM_QuotationPDF(benchmark::State& state) {
    QuotationWindow window(state);
    window.Main->BuildQuotationPrint();
    const std::string file = window.Folder.Path + "quotation.pdf";
    for (auto _ : state)
        if (!selector::PrnExportPDF(file, 1440, 1440, 8.5f, 11.7f)) state.SkipWithError("no PDF written");
    state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(file));
}

// Each iteration exports the pages it has just laid out, so the time covers the whole path from
// summary rows to finished file.
void BM_QuotationLayoutThenPDF(benchmark::State& state) {
    QuotationWindow window(state);
    const std::string file = window.Folder.Path + "quotation.pdf";
    for (auto _ : state) {
        window.Main->BuildQuotationPrint();
        if (!selector::PrnExportPDF(file, 1440, 1440, 8.5f, 11.7f)) state.SkipWithError("no PDF written");
    }
}

// Each benchmark makes its own window, so a repetition starts from a freshly filled summary, and
// that setup stays out of the reported time.
SELECTOR_BENCHMARK(BM_QuotationLayout, 5);
SELECTOR_BENCHMARK(BM_QuotationPDF, 5);
SELECTOR_BENCHMARK(BM_QuotationLayoutThenPDF, 5);

}  // namespace

SELECTOR_BENCHMARK_QT_MAIN()
