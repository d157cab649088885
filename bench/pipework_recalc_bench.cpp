// The sizes, kits, HR box models and header kits of the 64-unit stress system worked out again
// from its pipe rows: one step of the refresh after a change. Argument 0: each run makes its own
// components, as a recalculation outside a refresh does; 1: the runs share one set, as the steps
// of a refresh do. Reports the median and the slowest run.
#include "bench/selector_harness.h"

namespace {

using namespace selector;

void BM_RecalculateSystemPipeworkB64(benchmark::State& state) {
    selector::bench::TComponentsRun components;
    selector::bench::TB64Window window(state);
    TfrmMain& main = *window.Main;
    main.GeneratePipeRows();
    selector::bench::RunStep(state, main, [&main] {
        main.RecalculateSystemPipework();
        benchmark::DoNotOptimize(main.FPipeworkCalculating);
    });
    // The main pipe of DT-48RV3 with HR boxes below: Suction 10, Discharge 9, Liquid 5.
    kavori::TKAVORITable pipe(nullptr);
    pipe.SetDatabaseName(main.DataFolder());
    pipe.SetTableName("pipe");
    pipe.Open();
    if (!pipe.Locate("system", {db::Variant(int64_t{selector::testing::fx::B64})}, 0) ||
        pipe.FieldByName("Discharge")->AsInteger() != 9)
        state.SkipWithError("the main pipe was not sized");
}

SELECTOR_BENCHMARK(BM_RecalculateSystemPipeworkB64, 10)->Arg(0)->Arg(1);

}  // namespace
