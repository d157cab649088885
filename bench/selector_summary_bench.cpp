// The project summary rebuilt for a project of 50 systems of 40 indoor units each (2,000 units in
// 10 models and 4 locations per system, with panels and remote controls), each system with its
// two-module outdoor unit and joint kit, 20 branch kits, two header kits and an HR box, on the
// sample catalogue, plus ten accessory rows. Median per rebuild.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/selector_harness.h"
#include "bench/selector_units.h"
#include "engine/components/query.h"
#include "platform/db/mem_data.h"
#include "selector/shell/main_window.h"

namespace {

using namespace selector;

constexpr int kSystems = 50;
constexpr int kUnitsPerSystem = 40;
constexpr const char* kModels[] = {"QH-25GR1ND",  "QH-63GR1ND", "QH-32WR1ND", "QH-125WR1ND", "QH-40KR1ND",
                                   "QH-40QR1ND",  "QH-40JR1ND", "QH-25KR1ND", "QH-50WR1ND",  "QH-32GR1ND"};

// The sample window with the project's rows.
class TSummaryBench : public selector::bench::TSampleWindow {
public:
    TSummaryBench() {
        Main->FormShow();
        Main->FAddPanelJR = true;
        for (const char* table : {"system", "unit", "branchPipe", "header", "HR"})
            Exec(std::string("DELETE FROM ") + table);
        for (int s = 1; s <= kSystems; ++s) {
            const std::string name = "System " + std::to_string(s);
            Exec("INSERT INTO system (systemName,systemType,CUModelNo,CUPrice) VALUES ('" + name +
                 "','RE3','DT-20RE3',9000)");
            auto query = Main->NewQuery({"SELECT ID FROM system WHERE systemName='" + name + "'"});
            query->Open();
            const std::string id = query->FieldByName("ID")->AsString();
            for (int u = 0; u < kUnitsPerSystem; ++u)
                Exec(std::string("INSERT INTO unit (unit,system,location,price) VALUES ('") + kModels[u % 10] + "'," +
                     id + ",'Floor " + std::to_string(u / 10) + "'," + std::to_string(500 + u % 10) + ")");
            for (int k = 0; k < 20; ++k)
                Exec("INSERT INTO branchPipe (branchKit,System,price) VALUES ('QI-D11FL11D'," + id + ",62)");
            for (int h = 0; h < 2; ++h)
                Exec("INSERT INTO header (kit,System,price) VALUES ('QI-H4'," + id + "," + std::to_string(300 + h) + ")");
            Exec("INSERT INTO HR (model,system,price) VALUES ('QI-HR1'," + id + ",400)");
        }
        for (int a = 0; a < 10; ++a) Main->AddAccessoryToSummary("Accessory " + std::to_string(a), 1000000);
    }
    void Exec(const std::string& sql) { Main->NewQuery({sql})->ExecSQL(); }
};

void BM_BuildProjectSummary(benchmark::State& state) {
    selector::bench::TComponentsRun components;
    TSummaryBench bench;
    for (auto _ : state) bench.Main->BuildProjectSummary();
    state.counters["rows"] = bench.Main->tbProjectSummary->GetRecordCount();
}

SELECTOR_BENCHMARK(BM_BuildProjectSummary, 5);

}  // namespace
