// The pipe rows of the 64-unit stress system written again from its structure: one step of the
// refresh after a structure change. Argument 0: each run makes its own components, as a
// generation outside a refresh does; 1: the runs share one set, as the steps of a refresh do.
// Reports the median and the slowest run.
#include "bench/selector_harness.h"

namespace {

using namespace selector;

void BM_GeneratePipeRowsB64(benchmark::State& state) {
    selector::bench::TComponentsRun components;
    selector::bench::TB64Window window(state);
    TfrmMain& main = *window.Main;
    selector::bench::RunStep(state, main, [&main] {
        main.GeneratePipeRows();
        benchmark::DoNotOptimize(main.FPipeLabelCounter);
    });
    // 64 units, 8 HR boxes and 4 headers numbered after the 4 module pipes and the pipes and joints.
    if (main.FPipeLabelCounter < 5 + 64 + 8 + 4) state.SkipWithError("no rows written");
}

SELECTOR_BENCHMARK(BM_GeneratePipeRowsB64, 10)->Arg(0)->Arg(1);

}  // namespace
