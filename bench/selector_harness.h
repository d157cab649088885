// The selector benches' harness: how a bench is registered and what it reports (milliseconds, the
// median and the slowest run of its repetitions), the components started around a run, the main
// window on the pipework fixture's rows with the 64-unit stress system current, the runs of one
// refresh step with or without a shared set of components, and each step's share of a refresh.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/components/startup.h"
#include "engine/components/table.h"
#include "selector/pipework/pipework.h"
#include "selector/shell/main_window.h"
#include "tests/common/scratch_dir.h"
#include "tests/selector/pipework/support/pipework_rows.h"
#include "tests/selector/support/program_steps.h"
#include "tests/selector/support/scripted_view.h"

namespace selector::bench {

inline double Max(const std::vector<double>& values) {
    return *std::max_element(values.begin(), values.end());
}

// In milliseconds over `repetitions` runs: mean, median, deviation and the slowest run ("max").
inline benchmark::internal::Benchmark* Timed(benchmark::internal::Benchmark* bench, int repetitions) {
    return bench->Unit(benchmark::kMillisecond)
        ->Repetitions(repetitions)
        ->ComputeStatistics("max", Max)
        ->ReportAggregatesOnly(true);
}

// BENCHMARK(function) registered by Timed; more settings may follow (->Arg(1)).
#define SELECTOR_BENCHMARK(function, repetitions) \
    BENCHMARK(function)->Apply([](::benchmark::internal::Benchmark* bench) { ::selector::bench::Timed(bench, repetitions); })

// The components started for a run and shut down after it.
struct TComponentsRun {
    TComponentsRun() { kavori::StartupComponents(); }
    ~TComponentsRun() { kavori::ShutdownComponents(); }
    TComponentsRun(const TComponentsRun&) = delete;
    TComponentsRun& operator=(const TComponentsRun&) = delete;
};

// The main window on a Data folder of the pipework fixture's rows, the 64-unit system current.
struct TB64Window {
    explicit TB64Window(benchmark::State& state) {
        std::filesystem::create_directory(Folder.Path + "Data");
        kodata::WriteTables(Folder.Path + "Data/", selector::testing::PipeworkRows());
        Main = std::make_unique<TfrmMain>(Folder.Path, View);
        Main->dbiSystem->Open();
        if (!Main->dbiSystem->Locate("ID", {db::Variant(int64_t{selector::testing::fx::B64})}, 0))
            state.SkipWithError("no system B64");
        Main->FDefaultLength = "5";
    }
    kavori::testing::ScratchDir Folder;
    selector::testing::TScriptedView View;
    std::unique_ptr<TfrmMain> Main;
};

// Runs `step` once per iteration. Argument 0: each run makes its own components, as the step run
// alone does; 1: the runs share one set, as the steps of a refresh do.
template <typename Step>
void RunStep(benchmark::State& state, TfrmMain& main, Step step) {
    std::unique_ptr<TPipework::TComponentsScope> held;
    if (state.range(0)) held = std::make_unique<TPipework::TComponentsScope>(main.PipeworkState());
    for (auto _ : state) step();
}

// Each step's share of the timed runs, told by the step's first statement (the window's statement
// hook, set while the shares are taken): a step lasts until the next one starts, the last one
// until Stop. Reported as counters "<step> %" of the time between Start and Stop, and the
// statements made (each prepared once where it is made) per run as "statements".
class TStepShares {
public:
    explicit TStepShares(TfrmMain& main) : Main(main) {
        Main.OnSQL = [this](const std::string& sql) {
            if (!Current.empty()) ++Statements;
            const std::string_view step = selector::testing::StepOfStatement(sql);
            if (!step.empty() && step != Current) Switch(std::string(step));
        };
    }
    ~TStepShares() { Main.OnSQL = nullptr; }
    TStepShares(const TStepShares&) = delete;
    TStepShares& operator=(const TStepShares&) = delete;

    void Start() {
        Switch("other");
        ++Runs;
    }
    void Stop() { Switch(""); }
    void Report(benchmark::State& state) const {
        double total = 0;
        for (const auto& [step, seconds] : Seconds) total += seconds;
        if (total <= 0) return;
        for (const auto& [step, seconds] : Seconds) state.counters[step + " %"] = 100 * seconds / total;
        state.counters["statements"] = static_cast<double>(Statements) / Runs;
    }

private:
    using TClock = std::chrono::steady_clock;
    void Switch(std::string step) {
        const TClock::time_point now = TClock::now();
        if (!Current.empty()) Seconds[Current] += std::chrono::duration<double>(now - Since).count();
        Current = std::move(step);
        Since = now;
    }
    TfrmMain& Main;
    std::string Current;
    TClock::time_point Since;
    std::map<std::string, double> Seconds;
    int64_t Statements = 0;
    int64_t Runs = 0;
};

}  // namespace selector::bench
