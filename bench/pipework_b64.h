// The pipework benches' window: the main window on a Data folder of the pipework fixture's rows,
// its 64-unit stress system current, and the slowest-run statistic they report.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <vector>

#include "engine/components/table.h"
#include "selector/shell/main_window.h"
#include "tests/common/scratch_dir.h"
#include "tests/selector/pipework/support/pipework_rows.h"
#include "tests/selector/support/scripted_view.h"

namespace selector::bench {

struct TB64Window {
    explicit TB64Window(benchmark::State& state) {
        std::filesystem::create_directory(Folder.Path + "Data");
        kodata::WriteTables(Folder.Path + "Data/", selector::testing::PipeworkRows());
        Main = std::make_unique<TfrmMain>(Folder.Path, View);
        Main->dbiSystem->Open();
        if (!Main->dbiSystem->Locate("ID", {db::Variant(int64_t{selector::testing::fx::B64})}, 0))
            state.SkipWithError("no system B64");
    }
    kavori::testing::ScratchDir Folder;
    selector::testing::TScriptedView View;
    std::unique_ptr<TfrmMain> Main;
};

inline double Max(const std::vector<double>& values) { return *std::max_element(values.begin(), values.end()); }

}  // namespace selector::bench
