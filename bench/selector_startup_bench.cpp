// The selector's start, offscreen: from the program block's start to the main window shown
// (blank-data extraction, every dataset opened, the window translated, the blank project made).
// Goal: a median under 250 ms.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QApplication>
#include <filesystem>
#include <string>

#include "engine/components/startup.h"
#include "selector/ui/default_data.h"
#include "selector/ui/main_window_qt.h"
#include "selector/ui/program.h"
#include "selector/ui/qt_base.h"

namespace {

void BM_SelectorStartToMainWindowShown(benchmark::State& state) {
    std::string folder = (std::filesystem::temp_directory_path() / "kobenchXXXXXX").string();
    if (mkdtemp(folder.data()) == nullptr) {
        state.SkipWithError("no scratch folder");
        return;
    }
    folder += "/";
    if (!selector::WriteDefaultDataFolder(folder).empty()) {
        state.SkipWithError("the Data folder could not be written");
        return;
    }
    for (auto _ : state) {
        selector::TSelectorProgram program(folder, {}, {1024, 768, 96});
        if (!program.Start()) {
            state.SkipWithError("the program did not start");
            break;
        }
        program.MainWindow()->ShowMain();
        QApplication::processEvents();
        benchmark::DoNotOptimize(program.MainWindow()->isVisible());
        state.PauseTiming();
        program.MainWindow()->Form().Exit1Click();
        state.ResumeTiming();
    }
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_SelectorStartToMainWindowShown)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    kavori::StartupComponents();
    {
        int qtArgc = 1;
        QApplication application(qtArgc, argv);
        selector::InstallQtBase();
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    }
    kavori::ShutdownComponents();
    return 0;
}
