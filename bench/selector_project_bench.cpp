// The project file of a large project on the sample catalogue: 50 systems of 40 units each
// (2,000 units), each unit on its system's root branch with its pipe and its return pipe (4,000
// pipes) and a joint between neighbours. Saving writes the ten blocks to a .vrf file; opening
// reads them and copies the eight project tables back into the Data folder: once over the
// project the tables hold, and once over another project of the same size whose rows all have
// other IDs (every row of the tables goes and every row of the file comes). Medians; the goal
// is under 100 ms for each.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/selector_units.h"
#include "engine/components/startup.h"
#include "engine/components/table.h"
#include "selector/shell/main_window.h"

namespace {

using namespace selector;

constexpr int kSystems = 50;
constexpr int kUnitsPerSystem = 40;

// The sample window with the large project in its tables, saved once as project.vrf.
class TProjectBench : public selector::bench::TSampleWindow {
public:
    TProjectBench() {
        Main->NewProject();
        Fill();
        Main->WriteProjectFile(Path());
    }

    // A second project of the same size after the first one, its rows numbered on from it,
    // saved as other.vrf; the tables hold it afterwards.
    void SaveOtherProject() {
        Main->FModified = false;
        Main->NewProject();
        Fill();
        Main->WriteProjectFile(OtherPath());
    }

    std::string Path() const { return Folder.Path + "project.vrf"; }
    std::string OtherPath() const { return Folder.Path + "other.vrf"; }

private:
    std::unique_ptr<kavori::TKAVORITable> Table(const char* name) {
        auto table = std::make_unique<kavori::TKAVORITable>(nullptr);
        table->SetDatabaseName(Folder.Path + "Data");
        table->SetTableName(name);
        table->Open();
        return table;
    }
    static int64_t Append(kavori::TKAVORITable& table, const std::vector<std::pair<const char*, db::Variant>>& values) {
        table.Append();
        for (const auto& [name, value] : values) table.FieldByName(name)->SetAsVariant(value);
        table.Post();
        return table.FieldByName("ID")->AsInteger();
    }

    void Fill() {
        auto systems = Table("system");
        auto units = Table("unit");
        auto pipes = Table("pipe");
        auto branches = Table("branch");
        auto items = Table("branchItems");
        auto joints = Table("branchPipe");
        for (systems->First(); !systems->IsEmpty();) systems->Delete();
        int label = 0;
        for (int s = 1; s <= kSystems; ++s) {
            const int64_t system = Append(*systems, {{"systemName", "System " + std::to_string(s)},
                                                     {"CUModelNo", std::string("DT-48RV3")},
                                                     {"systemType", std::string("RV3")},
                                                     {"CUPrice", 15250.0}});
            const int64_t root = Append(*branches, {{"System", system}});
            for (int u = 1; u <= kUnitsPerSystem; ++u) {
                const int64_t unit = Append(*units, {{"unit", std::string("QH-25GR1ND")},
                                                     {"system", system},
                                                     {"location", "Room " + std::to_string(u)},
                                                     {"price", 612.5}});
                Append(*items, {{"Branch", root}, {"ItemType", int64_t{1}}, {"ItemID", unit}, {"Ord", int64_t{u}}});
                for (int leg = 0; leg < 2; ++leg)
                    Append(*pipes, {{"Child", unit},
                                    {"ChildType", int64_t{1}},
                                    {"liquid", int64_t{3}},
                                    {"gas", int64_t{5}},
                                    {"label", std::to_string(++label)},
                                    {"system", system},
                                    {"length", 5.0}});
                if (u > 1)
                    Append(*joints, {{"Label", std::to_string(++label)},
                                     {"branchKit", std::string("QI-D20FL12Z")},
                                     {"System", system},
                                     {"price", 100.0}});
            }
        }
        for (kavori::TKAVORITable* table : {Main->dbiSystem, Main->dbiUnits, Main->dbiBranch, Main->dbiBranchItems,
                                            Main->dbiPipe, Main->dbiBranchPipe})
            table->Refresh();
    }
};

// The project written to its file (blocks made from the tables, the file replaced).
void BM_SaveProject(benchmark::State& state) {
    kavori::StartupComponents();
    {
        TProjectBench bench;
        for (auto _ : state) bench.Main->WriteProjectFile(bench.Path());
        state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(bench.Path()));
    }
    kavori::ShutdownComponents();
}

// The file read into the blocks and the eight project tables replaced by their rows.
void BM_OpenProject(benchmark::State& state) {
    kavori::StartupComponents();
    {
        TProjectBench bench;
        for (auto _ : state) {
            if (!bench.Main->ReadProjectFile(bench.Path())) state.SkipWithError("the file was refused");
            bench.Main->CopyMemTablesToDatabase();
        }
    }
    kavori::ShutdownComponents();
}

// Two projects of other IDs opened in turn: every row of the tables is replaced.
void BM_OpenOtherProject(benchmark::State& state) {
    kavori::StartupComponents();
    {
        TProjectBench bench;
        bench.SaveOtherProject();
        bool other = false;
        for (auto _ : state) {
            if (!bench.Main->ReadProjectFile(other ? bench.OtherPath() : bench.Path()))
                state.SkipWithError("the file was refused");
            bench.Main->CopyMemTablesToDatabase();
            other = !other;
        }
    }
    kavori::ShutdownComponents();
}

BENCHMARK(BM_SaveProject)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_OpenProject)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_OpenOtherProject)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
