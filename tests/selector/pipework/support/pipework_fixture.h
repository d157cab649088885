// The pipework fixture: a Data folder made by the Data folder's generator from the rows of
// pipework_rows.h, and the main window on it with a scripted view.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "components/components_test_support.h"
#include "selector/pipework/support/pipework_rows.h"
#include "selector/pipework/support/pipework_structures.h"
#include "selector/shell/main_window.h"
#include "selector/support/scripted_view.h"

namespace selector::testing {

// Makes the Data folder in a scratch program folder (with its settings.ini) and the main window on
// it, for the UK with S1 the current system.
class PipeworkTest : public kavori::testing::ComponentsTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // The program folder (the scratch folder) and its Data folder.
    std::string ProgramFolder() const { return Dir.Path; }
    std::string DataFolder() const { return Dir.Path + "Data/"; }

    // Makes the system row with this ID the current row of dbiSystem (none when there is no such
    // row).
    void SelectSystem(int id);

    // Writes values into the row of `table` with this ID: pairs of column and value (Null clears).
    using TValues = std::vector<std::pair<std::string, db::Variant>>;
    void SetRow(const std::string& table, int id, const TValues& values);
    // The same on the row located by `keyFields` (';'-separated) and their values.
    void SetRow(const std::string& table, const std::string& keyFields, const std::vector<db::Variant>& keys,
                const TValues& values);
    // Appends a row to `table` with these values; its ID.
    int AddRow(const std::string& table, const TValues& values);
    // Deletes the row of `table` with this ID.
    void DeleteRow(const std::string& table, int id);
    // The value of `column` in the row of `table` with this ID, as text ("" for null).
    std::string RowValue(const std::string& table, int id, const std::string& column);
    // Every row of `table` in its order, each its values joined by '|'.
    std::vector<std::string> TableRows(const std::string& table);
    // Every row of `table` in its order, each its values by column name ("" for null; a float
    // column as the shortest decimal text).
    using TRecord = std::map<std::string, std::string>;
    std::vector<TRecord> TableRecords(const std::string& table);

    // The pipe network of a system as text, one line a row: its pipes in ID order ("pipe", label,
    // end as kind and label, length, sizes Liquid/Gas/Suction/Discharge), its joints ("joint",
    // label, Child1 and Child2 by label), then its units ("unit", model, desc), HR boxes ("HR",
    // name, label, outgoing pipe by label) and headers ("header", name, label, Child1..8 by label).
    std::string PipeDump(int system);

    // A new system of the series and outdoor model, with a root branch holding `items`, made the
    // current one; the placement ID of every named item goes to Placements.
    int BuildSystem(const std::string& series, const std::string& model, const std::vector<TItemShape>& items);
    void AddItems(int system, char parentKind, int parentID, const std::vector<TItemShape>& items);
    std::map<std::string, int> Placements;

    TScriptedView View;
    std::unique_ptr<TfrmMain> Main;
    std::vector<std::string> SQL;
};

}  // namespace selector::testing
