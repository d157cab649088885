// The pipe rows of the 64-unit stress system written again from its structure: one step of the
// refresh after a structure change. Argument 0: each run makes its own components, as a
// generation outside a refresh does; 1: the runs share one set, as the steps of a refresh do.
// Reports the median and the slowest run.
#include <memory>

#include "bench/pipework_b64.h"
#include "selector/pipework/pipework.h"
#include "engine/components/startup.h"

namespace {

using namespace selector;

void BM_GeneratePipeRowsB64(benchmark::State& state) {
    kavori::StartupComponents();
    {
        selector::bench::TB64Window window(state);
        TfrmMain& main = *window.Main;
        main.FDefaultLength = "5";
        std::unique_ptr<TPipework::TComponentsScope> held;
        if (state.range(0)) held = std::make_unique<TPipework::TComponentsScope>(main.PipeworkState());
        for (auto _ : state) {
            main.GeneratePipeRows();
            benchmark::DoNotOptimize(main.FPipeLabelCounter);
        }
        // 64 units, 8 HR boxes and 4 headers numbered after the 4 module pipes and the pipes and joints.
        held.reset();
        if (main.FPipeLabelCounter < 5 + 64 + 8 + 4) state.SkipWithError("no rows written");
    }
    kavori::ShutdownComponents();
}

BENCHMARK(BM_GeneratePipeRowsB64)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(10)
    ->ComputeStatistics("max", selector::bench::Max)
    ->ReportAggregatesOnly(true);

}  // namespace
