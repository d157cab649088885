// The sizes, kits, HR box models and header kits of the 64-unit stress system worked out again
// from its pipe rows: one step of the refresh after a change. Argument 0: each run makes its own
// components, as a recalculation outside a refresh does; 1: the runs share one set, as the steps
// of a refresh do. Reports the median and the slowest run.
#include <memory>

#include "bench/pipework_b64.h"
#include "engine/components/startup.h"
#include "selector/pipework/pipework.h"

namespace {

using namespace selector;

void BM_RecalculateSystemPipeworkB64(benchmark::State& state) {
    kavori::StartupComponents();
    {
        selector::bench::TB64Window window(state);
        TfrmMain& main = *window.Main;
        main.FDefaultLength = "5";
        main.GeneratePipeRows();
        std::unique_ptr<TPipework::TComponentsScope> held;
        if (state.range(0)) held = std::make_unique<TPipework::TComponentsScope>(main.PipeworkState());
        for (auto _ : state) {
            main.RecalculateSystemPipework();
            benchmark::DoNotOptimize(main.FPipeworkCalculating);
        }
        held.reset();
        // The main pipe of DT-48RV3 with HR boxes below: Suction 10, Discharge 9, Liquid 5.
        kavori::TKAVORITable pipe(nullptr);
        pipe.SetDatabaseName(main.DataFolder());
        pipe.SetTableName("pipe");
        pipe.Open();
        if (!pipe.Locate("system", {db::Variant(int64_t{selector::testing::fx::B64})}, 0) ||
            pipe.FieldByName("Discharge")->AsInteger() != 9)
            state.SkipWithError("the main pipe was not sized");
    }
    kavori::ShutdownComponents();
}

BENCHMARK(BM_RecalculateSystemPipeworkB64)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(10)
    ->ComputeStatistics("max", selector::bench::Max)
    ->ReportAggregatesOnly(true);

}  // namespace
