// The diagram of the 64-unit stress system: one step of the refresh after a structure change.
// BM_DiagramLayoutB64 lays the display list out (look-ups and the walk); BM_DiagramAndLimitsB64
// runs the whole diagram and limits refresh. Argument 0: each run makes its own components, as a
// refresh of the diagram alone does; 1: the runs share one set, as the steps of a structure
// refresh do. The pipe rows are generated once before. Reports the median and the slowest run.
#include "bench/selector_harness.h"
#include "selector/output/diagram.h"

namespace {

using namespace selector;

template <typename Step>
void RunOnB64(benchmark::State& state, Step step) {
    selector::bench::TComponentsRun components;
    selector::bench::TB64Window window(state);
    TfrmMain& main = *window.Main;
    main.GeneratePipeRows();
    selector::bench::RunStep(state, main, [&] {
        step(main);
        benchmark::DoNotOptimize(main.memDrawObjects().data());
    });
    // 64 units, each drawn.
    int units = 0;
    for (const TDrawObject& object : main.memDrawObjects()) units += object.objectType == otIndoorUnit;
    if (units != 64) state.SkipWithError("not every unit drawn");
}

void BM_DiagramLayoutB64(benchmark::State& state) {
    RunOnB64(state, [](TfrmMain& main) { main.LayoutDiagram(false); });
}

void BM_DiagramAndLimitsB64(benchmark::State& state) {
    RunOnB64(state, [](TfrmMain& main) { main.RefreshDiagramAndLimits(false); });
}

SELECTOR_BENCHMARK(BM_DiagramLayoutB64, 10)->Arg(0)->Arg(1);
SELECTOR_BENCHMARK(BM_DiagramAndLimitsB64, 10)->Arg(0)->Arg(1);

}  // namespace
