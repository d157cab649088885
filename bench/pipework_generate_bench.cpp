// The pipe rows of the 64-unit stress system written again from its structure: one step of the
// refresh after a structure change. Argument 0: each run makes its own components, as a
// generation outside a refresh does; 1: the runs share one set, as the steps of a refresh do.
// Reports the median and the slowest run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "tests/common/scratch_dir.h"
#include "engine/components/startup.h"
#include "engine/components/table.h"
#include "tests/selector/pipework/support/pipework_rows.h"
#include "selector/pipework/pipework.h"
#include "selector/shell/main_window.h"
#include "tests/selector/support/scripted_view.h"

namespace {

using namespace selector;

void BM_GeneratePipeRowsB64(benchmark::State& state) {
    kavori::StartupComponents();
    {
        kavori::testing::ScratchDir folder;
        std::filesystem::create_directory(folder.Path + "Data");
        kodata::WriteTables(folder.Path + "Data/", selector::testing::PipeworkRows());
        selector::testing::TScriptedView view;
        TfrmMain main(folder.Path, view);
        main.FDefaultLength = "5";
        main.dbiSystem->Open();
        if (!main.dbiSystem->Locate("ID", {db::Variant(int64_t{selector::testing::fx::B64})}, 0))
            state.SkipWithError("no system B64");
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

double Max(const std::vector<double>& values) {
    return *std::max_element(values.begin(), values.end());
}

BENCHMARK(BM_GeneratePipeRowsB64)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(10)
    ->ComputeStatistics("max", Max)
    ->ReportAggregatesOnly(true);

}  // namespace
