// The spreadsheet exports: the advanced kit list of the 64-unit stress system built and written to
// .xlsx (sizes on every pipe run), and the project summary of a 50-system project read from its
// grouped grid and written. Goal: a median under one second each.
#include <memory>
#include <string>

#include "bench/selector_harness.h"
#include "platform/db/mem_data.h"
#include "selector/output/advanced_kit_list.h"
#include "selector/output/office_tools.h"
#include "selector/ui/data_model.h"
#include "selector/ui/grid_export.h"

namespace {

using namespace selector;

void BM_AdvancedKitListB64(benchmark::State& state) {
    selector::bench::TComponentsRun components;
    selector::bench::TB64Window window(state);
    TfrmMain& main = *window.Main;
    main.FDefaultLength = "5";
    main.GeneratePipeRows();
    // Sizes as the sizing gives them: two-pipe runs of a few sizes, every fifth a three-pipe run.
    kavori::TKAVORITable pipe(nullptr);
    pipe.SetDatabaseName(main.DataFolder());
    pipe.SetTableName("pipe");
    pipe.Open();
    int n = 0;
    for (pipe.First(); !pipe.Eof(); pipe.Next(), ++n) {
        if (pipe.FieldByName("system")->AsInteger() != main.CurrentSystemID()) continue;
        pipe.Edit();
        pipe.FieldByName("liquid")->SetAsInteger(1 + n % 3);
        pipe.FieldByName("length")->SetAsFloat(2.5 + n % 7);
        if (n % 5 == 0) {
            pipe.FieldByName("suction")->SetAsInteger(5 + n % 2);
            pipe.FieldByName("discharge")->SetAsInteger(3 + n % 2);
        } else {
            pipe.FieldByName("gas")->SetAsInteger(4 + n % 4);
        }
        pipe.Post();
    }
    pipe.Close();
    InstallOfficeHost(main, nullptr, [](const std::string&) { return true; });
    kitlist::TForm1& form = main.Form1();
    for (auto _ : state) {
        main.TBItem20Click();
        benchmark::DoNotOptimize(form.FDiameterTotal);
    }
    if (!window.View.Messages.empty()) state.SkipWithError(window.View.Messages[0].Text.c_str());
    if (form.FPipeRunTotal <= 0) state.SkipWithError("no pipe runs");
}

SELECTOR_BENCHMARK(BM_AdvancedKitListB64, 5);

// The summary's table: per system its outdoor unit, 8 indoor units, kits and accessories.
void BM_ProjectSummary50Systems(benchmark::State& state) {
    kavori::testing::ScratchDir folder;
    db::TdxMemData summary(nullptr);
    const auto field = [&](const char* name, db::TFieldType type, int size, const char* caption) {
        std::unique_ptr<db::TField> made = db::CreateField(type, size);
        made->FieldName = name;
        made->DisplayLabel = caption;
        summary.AddField(std::move(made));
    };
    field("Qty", db::ftFloat, 0, "Qty");
    field("Location", db::ftString, 50, "Location");
    field("Description", db::ftString, 100, "Description");
    field("costEach", db::ftCurrency, 0, "Cost Each");
    field("totalCost", db::ftCurrency, 0, "Total Cost");
    field("SystemName", db::ftString, 50, "System");
    summary.Open();
    for (int s = 1; s <= 50; ++s)
        for (int item = 0; item < 16; ++item) {
            summary.Append();
            summary.FieldByName("SystemName")->SetAsString("System " + std::to_string(s));
            summary.FieldByName("Qty")->SetAsFloat(1 + item % 3);
            summary.FieldByName("Location")->SetAsString("Room " + std::to_string(item));
            summary.FieldByName("Description")->SetAsString("QH-" + std::to_string(20 + item * 5) + "KR wall unit");
            summary.FieldByName("costEach")->SetAsFloat(400.25 + item);
            summary.FieldByName("totalCost")->SetAsFloat((400.25 + item) * (1 + item % 3));
            summary.Post();
        }
    TGroupedDataSetModel model(&summary, "SystemName");
    model.SetSummaries({{"totalCost", "0.00", "0.00"}});
    const std::string path = folder.Path + "Project Summary.xlsx";
    for (auto _ : state) {
        const TExportGrid grid = ReadGroupedGrid(model, {});
        std::unique_ptr<TWorkbookWriter> writer = NewXlsxWriter(path);
        WriteGridWorkbook(*writer, "Project Summary", grid, CurrencyNumberFormat("UK", "\xC2\xA3"));
        benchmark::DoNotOptimize(grid.Nodes.size());
    }
}

SELECTOR_BENCHMARK(BM_ProjectSummary50Systems, 5);

}  // namespace
