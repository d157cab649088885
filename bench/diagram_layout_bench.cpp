// The diagram of the 64-unit stress system: one step of the refresh after a structure change.
// BM_DiagramLayoutB64 lays the display list out (look-ups and the walk); BM_DiagramAndLimitsB64
// runs the whole diagram and limits refresh. Argument 0: each run makes its own components, as a
// refresh of the diagram alone does; 1: the runs share one set, as the steps of a structure
// refresh do. The pipe rows are generated once before. Reports the median and the slowest run.
#include <memory>

#include "bench/pipework_b64.h"
#include "engine/components/startup.h"
#include "selector/output/diagram.h"
#include "selector/pipework/pipework.h"

namespace {

using namespace selector;

template <typename Step>
void RunOnB64(benchmark::State& state, Step step) {
    kavori::StartupComponents();
    {
        selector::bench::TB64Window window(state);
        TfrmMain& main = *window.Main;
        main.FDefaultLength = "5";
        main.GeneratePipeRows();
        std::unique_ptr<TPipework::TComponentsScope> held;
        if (state.range(0)) held = std::make_unique<TPipework::TComponentsScope>(main.PipeworkState());
        for (auto _ : state) {
            step(main);
            benchmark::DoNotOptimize(main.memDrawObjects().data());
        }
        held.reset();
        // 64 units, each drawn.
        int units = 0;
        for (const TDrawObject& object : main.memDrawObjects()) units += object.objectType == otIndoorUnit;
        if (units != 64) state.SkipWithError("not every unit drawn");
    }
    kavori::ShutdownComponents();
}

void BM_DiagramLayoutB64(benchmark::State& state) {
    RunOnB64(state, [](TfrmMain& main) { main.LayoutDiagram(false); });
}

void BM_DiagramAndLimitsB64(benchmark::State& state) {
    RunOnB64(state, [](TfrmMain& main) { main.RefreshDiagramAndLimits(false); });
}

BENCHMARK(BM_DiagramLayoutB64)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(10)
    ->ComputeStatistics("max", selector::bench::Max)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_DiagramAndLimitsB64)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(10)
    ->ComputeStatistics("max", selector::bench::Max)
    ->ReportAggregatesOnly(true);

}  // namespace
