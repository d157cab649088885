// The pipework printout of the 64-unit stress system, offscreen on the Qt print job (A4 landscape
// to PDF without a printer): its diagram laid out, then the printout laid out and written as a PDF
// as Print Diagram and the preview's PDF button do it (the diagram laid out once before). Goal: under one second (median).
#include <string>

#include "bench/selector_harness_qt.h"
#include "selector/output/print_layout.h"
#include "selector/shell/globals.h"
#include "selector/ui/print_job.h"
#include "selector/ui/print_pdf.h"

namespace {

void BM_PipeworkPrintB64(benchmark::State& state) {
    selector::bench::TB64Window window(state);
    selector::TQtPrintJob job;
    selector::PrintDocument document;
    selector::PrintDocumentScope scope(document);
    selector::TfrmMain& main = *window.Main;
    main.PrintJob1 = &job;
    main.GeneratePipeRows();
    main.RecalculateSystemPipework();
    main.RefreshDiagramAndLimits(false);
    std::string file = window.Folder.Path;
    file += "pipework.pdf";
    for (auto _ : state) {
        main.BuildPipeworkPrint();
        if (!selector::PrnExportPDF(file, 1440, 1440, 11.7f, 8.5f)) state.SkipWithError("no PDF written");
    }
    // The drawing's strips: every page but the key's.
    state.counters["strips"] = selector::PrnPageCount() - 1;
    if (selector::PrnPageCount() < 3) state.SkipWithError("the diagram fits one strip: no pipe rows laid out");
    state.counters["items"] = static_cast<double>(document.Items.size());
    selector::Screen.SetCursor(selector::TCursor::crDefault);
}

SELECTOR_BENCHMARK(BM_PipeworkPrintB64, 5);

}  // namespace

SELECTOR_BENCHMARK_QT_MAIN()
