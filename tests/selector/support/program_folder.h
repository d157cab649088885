// A scratch program folder holding the Data folder the build makes (the sample catalogue of
// data/rows with every table and blankdata.zip), and the main window made on it with a scripted
// view; the later parts' steps it runs are recorded.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/scratch_dir.h"
#include "engine/components/startup.h"
#include "selector/shell/globals.h"
#include "selector/shell/main_window.h"
#include "selector/support/program_steps.h"
#include "selector/support/scripted_view.h"

namespace selector::testing {

class ProgramFolderTest : public ::testing::Test {
protected:
    // The Data folder the build made for the program (KO_DEFAULT_DATA_DIR: the generator's tables
    // and blankdata.zip of the sample catalogue), copied once per suite and for each test from there.
    static void SetUpTestSuite() {
        Template = new kavori::testing::ScratchDir();
        std::filesystem::copy(KO_DEFAULT_DATA_DIR, Template->Path + "Data", std::filesystem::copy_options::recursive);
    }
    static void TearDownTestSuite() {
        delete Template;
        Template = nullptr;
    }

    void SetUp() override {
        // The main window's creation makes the program folder the current one; it goes after
        // the test.
        StartFolder = std::filesystem::current_path();
        kavori::StartupComponents();
        std::filesystem::copy(Template->Path + "Data", Program.Path + "Data", std::filesystem::copy_options::recursive);
        PartsUnlocked = false;
        Screen.SetCursor(TCursor::crDefault);
    }
    void TearDown() override {
        Main.reset();
        kavori::ShutdownComponents();
        std::filesystem::current_path(StartFolder);
    }

    // A new main window on the folder (the previous one goes first), not yet created.
    TfrmMain& MakeMain() {
        Main.reset();
        View = TScriptedView();
        Steps.clear();
        Main = std::make_unique<TfrmMain>(Program.Path, View);
        Main->ScreenInfo = {1024, 768, 96};
        RecordSteps(*Main);
        return *Main;
    }
    // The form's later steps (OnPendingStep) and the operations told by their first statements
    // (OnSQL) go to Steps.
    void RecordSteps(TfrmMain& form) {
        form.OnPendingStep = [this](const std::string& step) { Steps.push_back(step); };
        // The structure tree's rebuild, the pipe rows' generation, the recalculation, the outdoor
        // candidates' filter, the summary's rebuild, the kit list's query, the diagram's refresh
        // and the charge query's reopening, told by their first statements.
        form.OnSQL = [this, &form](const std::string& sql) {
            RecordStep(Steps, sql, form,
                       {"RebuildStructureTree", "BuildProjectSummary", "BuildKitListQuery", "GeneratePipeRows",
                        "RecalculateSystemPipework", "RefreshDiagramAndLimits", "FilterOutdoorCandidates",
                        "ReopenRefrigerantQuery"});
        };
    }
    // MakeMain, FormCreate and FormShow: the window as the user first sees it.
    TfrmMain& StartMain() {
        MakeMain();
        Main->FormCreate();
        Main->FormShow();
        return *Main;
    }

    // The error boxes shown so far.
    std::vector<std::string> Messages() const {
        std::vector<std::string> texts;
        for (const auto& message : View.Messages) texts.push_back(message.Text);
        return texts;
    }

    kavori::testing::ScratchDir Program;
    TScriptedView View;
    std::unique_ptr<TfrmMain> Main;
    std::vector<std::string> Steps;

private:
    std::filesystem::path StartFolder;
    static inline kavori::testing::ScratchDir* Template = nullptr;
};

}  // namespace selector::testing
