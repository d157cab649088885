// The diagram as the Pipework page shows it after each refresh: the diagram and limits rebuilt
// (layout), then the whole picture painted into an image the size of the paint box (paint), as
// the paint box does on every paint event. On the pipework fixture's 64-unit stress system (B64)
// and on a 40-unit DT-48RV3 system of the sample catalogue. Offscreen, with its own main (the
// application object first). Reports the median and slowest refresh and the mean milliseconds of
// each share.
#include <QImage>
#include <chrono>

#include "bench/selector_harness_qt.h"
#include "bench/selector_units.h"
#include "selector/output/diagram.h"
#include "selector/ui/diagram_view.h"

namespace {

using namespace selector;
using Clock = std::chrono::steady_clock;

double Milliseconds(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// One refresh per iteration: layout, then paint; the shares as counters.
void Refresh(benchmark::State& state, TfrmMain& main) {
    main.FLoading = false;
    main.FDefaultLength = "5";
    main.GeneratePipeRows();
    main.RecalculateSystemPipework();
    main.RefreshDiagramAndLimits(false);
    const TDiagramTexts texts = DiagramTextsOf(main);
    double layout = 0, paint = 0;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        main.RefreshDiagramAndLimits(true);
        const Clock::time_point laidOut = Clock::now();
        QImage image(main.FPaintBoxWidth, main.FPaintBoxHeight, QImage::Format_RGB32);
        PaintDiagram(image, main.memDrawObjects(), main.memSelections(), texts);
        benchmark::DoNotOptimize(image.constBits());
        layout += Milliseconds(laidOut - start);
        paint += Milliseconds(Clock::now() - laidOut);
    }
    state.counters["layout_ms"] = benchmark::Counter(layout, benchmark::Counter::kAvgIterations);
    state.counters["paint_ms"] = benchmark::Counter(paint, benchmark::Counter::kAvgIterations);
    state.counters["objects"] = static_cast<double>(main.memDrawObjects().size());
    if (main.FPaintBoxWidth <= 0 || main.FPaintBoxHeight <= 0) state.SkipWithError("no paint box size");
}

void BM_DiagramPaintB64(benchmark::State& state) {
    selector::bench::TB64Window window(state);
    // The paint box's scroll area as the designed window has it.
    window.Main->ScrollBox1ClientSize = [] { return std::pair{900, 600}; };
    Refresh(state, *window.Main);
}

void BM_DiagramPaint40(benchmark::State& state) {
    selector::bench::TUnitsBench bench;
    bench.Fill();
    bench.Main->ScrollBox1ClientSize = [] { return std::pair{900, 600}; };
    if (bench.Units() != selector::bench::kUnits)
        state.SkipWithError("the system was not filled");
    else
        Refresh(state, *bench.Main);
}

SELECTOR_BENCHMARK(BM_DiagramPaintB64, 10);
SELECTOR_BENCHMARK(BM_DiagramPaint40, 10);

}  // namespace

SELECTOR_BENCHMARK_QT_MAIN()
