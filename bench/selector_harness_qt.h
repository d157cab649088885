// The selector harness's entry for the benches that need Qt: offscreen, the components started,
// the application object and the Qt services made before the benches run.
#pragma once

#include <benchmark/benchmark.h>

#include <QApplication>

#include "bench/selector_harness.h"
#include "selector/ui/qt_base.h"

// The bench program's main.
#define SELECTOR_BENCHMARK_QT_MAIN()                         \
    int main(int argc, char** argv) {                        \
        qputenv("QT_QPA_PLATFORM", "offscreen");             \
        ::selector::bench::TComponentsRun components;        \
        int qtArgc = 1;                                      \
        QApplication application(qtArgc, argv);              \
        ::selector::InstallQtBase();                         \
        ::benchmark::Initialize(&argc, argv);                \
        ::benchmark::RunSpecifiedBenchmarks();               \
        ::benchmark::Shutdown();                             \
        return 0;                                            \
    }
