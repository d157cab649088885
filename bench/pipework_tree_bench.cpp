// The structure tree of the 64-unit stress system built from its tables: one step of the refresh
// after a structure change. Reports the median and the slowest run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "tests/common/scratch_dir.h"
#include "engine/components/startup.h"
#include "engine/components/table.h"
#include "selector/pipework/structure_tree.h"
#include "tests/selector/pipework/support/pipework_rows.h"
#include "selector/shell/main_window.h"
#include "tests/selector/support/scripted_view.h"

namespace {

using namespace selector;

void BM_RebuildStructureTreeB64(benchmark::State& state) {
    kavori::StartupComponents();
    {
        kavori::testing::ScratchDir folder;
        std::filesystem::create_directory(folder.Path + "Data");
        kodata::WriteTables(folder.Path + "Data/", selector::testing::PipeworkRows());
        selector::testing::TScriptedView view;
        TfrmMain main(folder.Path, view);
        main.dbiSystem->Open();
        if (!main.dbiSystem->Locate("ID", {db::Variant(int64_t{selector::testing::fx::B64})}, 0))
            state.SkipWithError("no system B64");
        for (auto _ : state) {
            main.FTreeChanged = true;
            main.RebuildStructureTree(-1, -1);
            benchmark::DoNotOptimize(main.tvb().FirstTopNode());
        }
        if (!main.tvb().FirstTopNode()) state.SkipWithError("no tree");
    }
    kavori::ShutdownComponents();
}

double Max(const std::vector<double>& values) {
    return *std::max_element(values.begin(), values.end());
}

BENCHMARK(BM_RebuildStructureTreeB64)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(10)
    ->ComputeStatistics("max", Max)
    ->ReportAggregatesOnly(true);

}  // namespace
