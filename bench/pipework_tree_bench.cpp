// The structure tree of the 64-unit stress system built from its tables: one step of the refresh
// after a structure change. Reports the median and the slowest run.
#include "bench/selector_harness.h"
#include "selector/pipework/structure_tree.h"

namespace {

using namespace selector;

void BM_RebuildStructureTreeB64(benchmark::State& state) {
    selector::bench::TComponentsRun components;
    selector::bench::TB64Window window(state);
    TfrmMain& main = *window.Main;
    for (auto _ : state) {
        main.FTreeChanged = true;
        main.RebuildStructureTree(-1, -1);
        benchmark::DoNotOptimize(main.tvb().FirstTopNode());
    }
    if (!main.tvb().FirstTopNode()) state.SkipWithError("no tree");
}

SELECTOR_BENCHMARK(BM_RebuildStructureTreeB64, 10);

}  // namespace
