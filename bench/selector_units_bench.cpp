// Systems and units on the sample catalogue: a DT-48RV3 system filled to its 40 indoor units, one
// unit at a time, its outdoor unit changed to another series and back (the structure rebuilt each
// time), a new system made, and a full system deleted with everything it owns. Median per edit;
// the refresh steps of later parts are not part of it yet.
#include "bench/selector_harness.h"
#include "bench/selector_units.h"

namespace {

using namespace selector;
using selector::bench::kUnits;
using selector::bench::TUnitsBench;

// One unit added; a full system is emptied (untimed) and filled again.
void BM_AddUnitToSystem(benchmark::State& state) {
    selector::bench::TComponentsRun components;
    TUnitsBench bench;
    for (auto _ : state) {
        if (bench.Units() >= kUnits) {
            state.PauseTiming();
            bench.DeleteSystem();
            bench.NewSystem();
            state.ResumeTiming();
        }
        if (!bench.AddUnit()) state.SkipWithError("no indoor product");
    }
}

// The outdoor unit of the full system to the other series: message, structure reset and rebuild.
void BM_SelectOutdoorUnitReset(benchmark::State& state) {
    selector::bench::TComponentsRun components;
    TUnitsBench bench;
    bench.Fill();
    if (bench.Units() != kUnits) state.SkipWithError("the system was not filled");
    bool rv3 = true;
    for (auto _ : state) {
        rv3 = !rv3;
        if (!bench.SelectOutdoor(rv3 ? "DT-48RV3" : "DT-48RE3")) state.SkipWithError("no outdoor product");
    }
}

// A new system named and posted.
void BM_NewSystem(benchmark::State& state) {
    selector::bench::TComponentsRun components;
    TUnitsBench bench;
    for (auto _ : state) bench.Main->NewSystem();
}

// A system of 40 units deleted with its units and structure; the next one is made and filled
// untimed.
void BM_DeleteFullSystem(benchmark::State& state) {
    selector::bench::TComponentsRun components;
    TUnitsBench bench;
    for (auto _ : state) {
        state.PauseTiming();
        bench.NewSystem();
        bench.Fill();
        state.ResumeTiming();
        bench.DeleteSystem();
    }
}

SELECTOR_BENCHMARK(BM_AddUnitToSystem, 5);
SELECTOR_BENCHMARK(BM_SelectOutdoorUnitReset, 5);
SELECTOR_BENCHMARK(BM_NewSystem, 5);
SELECTOR_BENCHMARK(BM_DeleteFullSystem, 3)->Iterations(5);

}  // namespace
