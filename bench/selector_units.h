// The benches' sample-catalogue window: the main window made and created on a program folder
// with the sample catalogue's Data folder (KO_DATA_ROWS), and a DT-48RV3 system filled with up to
// 40 indoor units one at a time, as the program's commands make them.
#pragma once

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "data/generator/data_folder.h"
#include "engine/components/query.h"
#include "engine/components/table.h"
#include "selector/shell/main_window.h"
#include "selector/shell/new_system_form.h"
#include "tests/common/scratch_dir.h"
#include "tests/selector/support/scripted_view.h"

namespace selector::bench {

constexpr int kUnits = 40;

// The program folder with the sample catalogue's Data folder (KO_DATA_ROWS) and the main window
// made and created on it, its loading over; the working folder as it was when it goes.
class TSampleWindow {
public:
    TSampleWindow() : Folder(), Previous(std::filesystem::current_path()) {
        std::filesystem::create_directory(Folder.Path + "Data");
        std::vector<kodata::TDataRows> rows;
        for (const auto& entry : std::filesystem::directory_iterator(KO_DATA_ROWS))
            if (entry.path().extension() == ".csv") rows.push_back(kodata::ReadRowsFile(entry.path().string()));
        kodata::WriteDataFolder(Folder.Path + "Data/", rows);
        Main = std::make_unique<TfrmMain>(Folder.Path, View);
        Main->FormCreate();
        Main->FLoading = false;
    }
    ~TSampleWindow() {
        Main.reset();
        std::filesystem::current_path(Previous);
    }
    TSampleWindow(const TSampleWindow&) = delete;
    TSampleWindow& operator=(const TSampleWindow&) = delete;

    kavori::testing::ScratchDir Folder;
    std::filesystem::path Previous;
    selector::testing::TScriptedView View;
    std::unique_ptr<TfrmMain> Main;
};

// The sample window with a system "System n" of DT-48RV3 as the current one.
class TUnitsBench : public TSampleWindow {
public:
    TUnitsBench() {
        NameForm = std::make_unique<TfrmNewSystem>(*Main, NameView);
        Main->frmNewSystem = NameForm.get();
        NameView.OnShowModal = [this] { NameForm->btnOKClick(); };
        NewSystem();
    }
    ~TUnitsBench() { NameForm.reset(); }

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

    selector::testing::TScriptedView NameView;
    std::unique_ptr<TfrmNewSystem> NameForm;
};

}  // namespace selector::bench
