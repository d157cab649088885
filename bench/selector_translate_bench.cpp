// A form of 60 controls translated one lookup per control, against a translate table of 20,000
// rows (83 forms of 60 controls in four countries, and the texts by number): what every secondary
// form of the selector does when it is created.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/startup.h"
#include "data_schema.h"
#include "engine/components/table.h"
#include "selector/shell/main_window.h"
#include "tests/common/scratch_dir.h"
#include "tests/selector/support/scripted_view.h"

using namespace kavori;

namespace {

constexpr int kControls = 60;
// Each country gets 83 * 60 = 4,980 control rows plus 20 numbered ones, 5,000 in all, so the four
// countries make 20,000.
constexpr int kForms = 83;
const char* const kCountries[] = {"UK", "GERMANY", "FRANCE", "SPAIN"};

// Five controls of each translated class.
class TBenchForm : public selector::TForm {
public:
    TBenchForm(const std::string& name, selector::TFormView& view) : TForm(name, view) {
        // The class cycles with i % 12, so 60 controls give five of each; MakeTranslate must use
        // the same cycle and the same "ctl" names for its rows to match.
        for (int i = 0; i < kControls; ++i)
            AddControl("ctl" + std::to_string(i), static_cast<selector::TControlClass>(i % 12));
    }
};

// The translate table of the Data folder, as its schema defines it, and its rows.
void MakeTranslate(const std::string& dataFolder) {
    // Columns and indexes come from the shared schema and must be defined before CreateTable
    // builds the table from them.
    const kodata::TSchemaTable& translate = kodata::translateTable;
    auto table = std::make_unique<TKAVORITable>(nullptr);
    table->SetDatabaseName(dataFolder);
    table->SetTableName("translate");
    for (const auto& column : translate.Columns) table->FieldDefs.Add(column.Name, column.Type, column.Size);
    for (const auto& index : translate.Indexes) table->IndexDefs.Add(index.Name, index.Fields, index.Options);
    table->CreateTable();
    table->Open();
    const auto append = [&table](const std::string& form, const std::string& type, const std::string& item,
                                 const std::string& country, const std::string& text) {
        table->Append();
        // An empty form name leaves FormName unassigned, as for the numbered texts, which belong
        // to no form.
        if (!form.empty()) table->FieldByName("FormName")->SetAsString(form);
        table->FieldByName("ItemType")->SetAsString(type);
        table->FieldByName("ItemName")->SetAsString(item);
        table->FieldByName("Country")->SetAsString(country);
        table->FieldByName("ReplaceText")->SetAsString(text);
        table->Post();
    };
    for (const char* country : kCountries) {
        for (int number = 1; number <= 20; ++number) append("", "other", std::to_string(number), country, "Text");
        for (int form = 0; form < kForms; ++form) {
            for (int i = 0; i < kControls; ++i) {
                // The item type is derived from the same i % 12 as in TBenchForm: ctl14 has class
                // 2 in both places.
                const auto cls = static_cast<selector::TControlClass>(i % 12);
                append("frmForm" + std::to_string(form), std::string(selector::TranslateItemType(cls)),
                       "ctl" + std::to_string(i), country, "Caption " + std::to_string(i));
            }
        }
    }
}

void BM_TranslateForm(benchmark::State& state) {
    // The inner block destroys the window, the form and the scratch folder before
    // ShutdownComponents runs.
    StartupComponents();
    {
        kavori::testing::ScratchDir program;
        std::filesystem::create_directory(program.Path + "Data");
        MakeTranslate(program.Path + "Data/");
        selector::testing::TScriptedView mainView;
        selector::testing::TScriptedView formView;
        selector::TfrmMain main(program.Path, mainView);
        main.FCountry = "GERMANY";
        // The name must be one that MakeTranslate wrote, frmForm0 to frmForm82; 41 is the middle
        // one.
        TBenchForm form("frmForm41", formView);
        // One untimed pass checks that all 60 controls received a text; if not, SkipWithError
        // keeps the timed loop from running.
        main.TranslateForm(form);
        if (formView.Texts.size() != kControls) state.SkipWithError("the form was not translated");
        for (auto _ : state) {
            main.TranslateForm(form);
            // Emptied in each iteration so that the view's record of calls does not pile up over
            // the run; this small cost is timed too.
            formView.Calls.clear();
        }
        // Counts controls, not forms, so the reported rate is controls translated per second.
        state.SetItemsProcessed(state.iterations() * kControls);
    }
    ShutdownComponents();
}
BENCHMARK(BM_TranslateForm)->Unit(benchmark::kMillisecond);

}  // namespace
