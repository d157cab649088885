// Systems and units on the sample catalogue: a DT-48RV3 system filled to its 40 indoor units, one
// unit at a time, its outdoor unit changed to another series and back (the structure rebuilt each
// time), a new system made, and a full system deleted with everything it owns. Median per edit;
// the refresh steps of later parts are not part of it yet.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "data/generator/data_folder.h"
#include "engine/components/query.h"
#include "engine/components/startup.h"
#include "engine/components/table.h"
#include "selector/shell/main_window.h"
#include "selector/shell/new_system_form.h"
#include "tests/common/scratch_dir.h"
#include "tests/selector/support/scripted_view.h"

namespace {

using namespace selector;

constexpr int kUnits = 40;

// The program folder with the sample catalogue's Data folder, the main window made and created
// on it, and a system "System n" of DT-48RV3 as the current one.
class TUnitsBench {
public:
    TUnitsBench() : Folder(), Previous(std::filesystem::current_path()) {
        std::filesystem::create_directory(Folder.Path + "Data");
        std::vector<kodata::TDataRows> rows;
        for (const auto& entry : std::filesystem::directory_iterator(KO_DATA_ROWS))
            if (entry.path().extension() == ".csv") rows.push_back(kodata::ReadRowsFile(entry.path().string()));
        kodata::WriteDataFolder(Folder.Path + "Data/", rows);
        Main = std::make_unique<TfrmMain>(Folder.Path, View);
        Main->FormCreate();
        Main->FLoading = false;
        NameForm = std::make_unique<TfrmNewSystem>(*Main, NameView);
        Main->frmNewSystem = NameForm.get();
        NameView.OnShowModal = [this] { NameForm->btnOKClick(); };
        NewSystem();
    }
    ~TUnitsBench() {
        NameForm.reset();
        Main.reset();
        std::filesystem::current_path(Previous);
    }

    void NewSystem() {
        Main->NewSystem();
        SelectOutdoor("DT-48RV3");
    }
    bool SelectOutdoor(const std::string& model) {
        if (!Main->qryOutdoorProducts->Locate("KesCUModelNo", {db::Variant(model)}, 0)) return false;
        View.MessageAnswers.push_back(mrYes);
        Main->SelectOutdoorUnit();
        View.MessageAnswers.clear();
        return true;
    }
    bool AddUnit() {
        Main->qryIndoorProducts->First();
        if (Main->qryIndoorProducts->Eof()) return false;
        Main->AddUnitToSystem();
        return true;
    }
    int Units() { return Main->SystemUnitCount(Main->CurrentSystemID()); }
    void Fill() {
        while (Units() < kUnits && AddUnit()) {
        }
    }
    void DeleteSystem() {
        View.MessageAnswers.push_back(mrYes);
        Main->DeleteSystem();
        View.MessageAnswers.clear();
    }

    kavori::testing::ScratchDir Folder;
    std::filesystem::path Previous;
    selector::testing::TScriptedView View;
    selector::testing::TScriptedView NameView;
    std::unique_ptr<TfrmMain> Main;
    std::unique_ptr<TfrmNewSystem> NameForm;
};

// One unit added; a full system is emptied (untimed) and filled again.
void BM_AddUnitToSystem(benchmark::State& state) {
    kavori::StartupComponents();
    {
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
    kavori::ShutdownComponents();
}

// The outdoor unit of the full system to the other series: message, structure reset and rebuild.
void BM_SelectOutdoorUnitReset(benchmark::State& state) {
    kavori::StartupComponents();
    {
        TUnitsBench bench;
        bench.Fill();
        if (bench.Units() != kUnits) state.SkipWithError("the system was not filled");
        bool rv3 = true;
        for (auto _ : state) {
            rv3 = !rv3;
            if (!bench.SelectOutdoor(rv3 ? "DT-48RV3" : "DT-48RE3")) state.SkipWithError("no outdoor product");
        }
    }
    kavori::ShutdownComponents();
}

// A new system named and posted.
void BM_NewSystem(benchmark::State& state) {
    kavori::StartupComponents();
    {
        TUnitsBench bench;
        for (auto _ : state) bench.Main->NewSystem();
    }
    kavori::ShutdownComponents();
}

// A system of 40 units deleted with its units and structure; the next one is made and filled
// untimed.
void BM_DeleteFullSystem(benchmark::State& state) {
    kavori::StartupComponents();
    {
        TUnitsBench bench;
        for (auto _ : state) {
            state.PauseTiming();
            bench.NewSystem();
            bench.Fill();
            state.ResumeTiming();
            bench.DeleteSystem();
        }
    }
    kavori::ShutdownComponents();
}

BENCHMARK(BM_AddUnitToSystem)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_SelectOutdoorUnitReset)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_NewSystem)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_DeleteFullSystem)->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(3)->ReportAggregatesOnly(true);

}  // namespace
