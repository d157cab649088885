// The main window on the selector's Data folder (tests/components/e2e's tables and rows) with a
// scripted view, and the SQL texts of the queries it made.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "components/e2e/selector_data.h"
#include "selector/shell/globals.h"
#include "selector/shell/main_window.h"
#include "selector/support/scripted_view.h"

namespace selector::testing {

class MainWindowTest : public kavori::testing::SelectorDataTest {
protected:
    void SetUp() override {
        SelectorDataTest::SetUp();
        // The main window makes its own session of that name.
        delete Kes;
        Kes = nullptr;
        PartsUnlocked = false;
        Main = std::make_unique<TfrmMain>(ProgramFolder(), View);
        Main->OnSQL = [this](const std::string& sql) { SQL.push_back(sql); };
    }
    // The window and its session go before the components shut down.
    void TearDown() override {
        Main.reset();
        SelectorDataTest::TearDown();
    }

    // Adds translate rows: form name, item type, item name, country, text.
    void AddTexts(const std::vector<std::vector<std::string>>& rows) {
        std::vector<kavori::testing::TRow> filled;
        for (const auto& row : rows) filled.push_back(Text(row.at(0), row.at(1), row.at(2), row.at(3), row.at(4)));
        Fill("translate", filled);
    }

    TScriptedView View;
    std::unique_ptr<TfrmMain> Main;
    std::vector<std::string> SQL;
};

}  // namespace selector::testing
