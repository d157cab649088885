// The selector's start, offscreen: from the program block's start to the main window shown
// (blank-data extraction, every dataset opened, the window translated, the blank project made).
// Goal: a median under 250 ms.
#include <stdlib.h>

#include <QApplication>
#include <filesystem>
#include <string>

#include "bench/selector_harness_qt.h"
#include "selector/ui/default_data.h"
#include "selector/ui/main_window_qt.h"
#include "selector/ui/program.h"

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
SELECTOR_BENCHMARK(BM_SelectorStartToMainWindowShown, 5)->Iterations(5);

}  // namespace

SELECTOR_BENCHMARK_QT_MAIN()
