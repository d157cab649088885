// The pipe rows of the 64-unit stress system written again from its structure: one step of the
// refresh after a structure change. Each run makes its own components, as a refresh does.
// Reports the median and the slowest run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "tests/common/scratch_dir.h"
#include "engine/components/startup.h"
#include "engine/components/table.h"
#include "tests/selector/pipework/support/pipework_rows.h"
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
        for (auto _ : state) {
            main.GeneratePipeRows();
            benchmark::DoNotOptimize(main.FPipeLabelCounter);
        }
        // 64 units, 8 HR boxes and 4 headers numbered after the 4 module pipes and the pipes and joints.
        if (main.FPipeLabelCounter < 5 + 64 + 8 + 4) state.SkipWithError("no rows written");
    }
    kavori::ShutdownComponents();
}

double Max(const std::vector<double>& values) {
    return *std::max_element(values.begin(), values.end());
}

BENCHMARK(BM_GeneratePipeRowsB64)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(10)
    ->ComputeStatistics("max", Max)
    ->ReportAggregatesOnly(true);

}  // namespace
