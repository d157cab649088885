// The fixture of the table component tests: tables made by the component's own CreateTable in
// the scratch folder, table components on them, and the selector's tables with a few rows.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dataset_test_support.h"
#include "engine/components/table.h"

namespace kavori::testing {

// Makes tables for component tests in two steps: Define hands column and index descriptions to a
// table component that creates the table, then Fill opens a second component on the same name and
// appends rows. The Make methods chain the two steps for fixed tables. Both helpers drop their
// component on return, so a test takes its own from TableOn, which comes back closed, and opens
// it.
struct TColumnDef {
    std::string Name;
    db::TFieldType Type;
    // Stays 0 for the types listed here without a length, such as ftAutoInc or ftMemo; string
    // columns give their length.
    int32_t Size = 0;
};

struct TIndexDefSpec {
    std::string Name;
    // Column names in key order, separated by semicolons.
    std::string Fields;
    // Bit flags joined with |; 0 leaves a plain index, as iSystem has.
    uint8_t Options = 0;
};

using TRow = std::vector<std::pair<std::string, db::Variant>>;

class TableTest : public DataSetTest {
protected:
    // A closed table component on `name` of the scratch folder.
    std::unique_ptr<TKAVORITable> TableOn(const std::string& name, const std::string& session = {}) {
        auto table = std::make_unique<TKAVORITable>(nullptr);
        if (!session.empty()) table->SetSessionName(session);
        table->SetDatabaseName(Dir.Path);
        table->SetTableName(name);
        return table;
    }
    // Creates the table through the component from the definitions.
    void Define(const std::string& name, const std::vector<TColumnDef>& columns,
                const std::vector<TIndexDefSpec>& indexes) {
        auto table = TableOn(name);
        for (const TColumnDef& column : columns) table->FieldDefs.Add(column.Name, column.Type, column.Size);
        for (const TIndexDefSpec& index : indexes) table->IndexDefs.Add(index.Name, index.Fields, index.Options);
        // The lines above only collect definitions, so columns and indexes must be added before
        // this call.
        table->CreateTable();
    }
    void Fill(const std::string& name, const std::vector<TRow>& rows) {
        auto table = TableOn(name);
        // The table must exist by now, so Define has to run first for the same name.
        table->Open();
        for (const TRow& row : rows) AppendRow(*table, row);
    }

    // system and unit as the main window has them: unit rows 1 to 3 belong to system 1, row 4 to
    // system 2.
    void MakeSystemAndUnits() {
        // The units' system values 1 and 2 stand for the IDs that the auto-increment gives the two
        // system rows.
        MakeSystem();
        Define("unit",
               {{"unit", db::ftString, 30},
                {"ID", db::ftAutoInc},
                {"system", db::ftInteger},
                {"location", db::ftString, 30},
                {"price", db::ftCurrency}},
               {{"", "ID", db::ixPrimary | db::ixUnique}, {"iSystem", "system"}});
        // The first two units are equal on purpose of the index setup: the unique index covers ID
        // alone, which the rows leave to the table, so equal models don't clash.
        Fill("unit", {Unit("QH-25KR", 1, "Hall", 100), Unit("QH-25KR", 1, "Hall", 100), Unit("QH-32KR", 1, "Room", 150),
                      Unit("QH-40WR", 2, "Room", 200)});
    }
    void MakeSystem() {
        Define("system", {{"systemName", db::ftString, 30}, {"ID", db::ftAutoInc}},
               {{"", "ID", db::ixPrimary | db::ixUnique}});
        Fill("system", {{{"systemName", std::string("System 1")}}, {{"systemName", std::string("System 2")}}});
    }
    static TRow Unit(const std::string& model, int64_t system, const std::string& location, double price) {
        return {{"unit", model}, {"system", system}, {"location", location}, {"price", price}};
    }

    // The user-interface texts, with the no-case index on the first four columns.
    void MakeTranslate() {
        Define("translate",
               {{"FormName", db::ftString, 30},
                {"ItemType", db::ftString, 10},
                {"ItemName", db::ftString, 30},
                {"Country", db::ftString, 10},
                {"ReplaceText", db::ftMemo}},
               {{"iText", "FormName;ItemType;ItemName;Country", db::ixCaseInsensitive}});
        // The last two rows share all four key columns and differ in ReplaceText alone, which
        // iText permits because it isn't unique.
        Fill("translate", {Text("", "other", "26", "UK", "Selector"), Text("", "other", "26", "GERMANY", "Auswahl"),
                           Text("frmSettings", "TdxDBPickedit", "cmbProjectType", "UK", "Proposal"),
                           Text("frmSettings", "TdxDBPickedit", "cmbProjectType", "UK", "Enquiry")});
    }
    static TRow Text(const std::string& form, const std::string& type, const std::string& item,
                     const std::string& country, const std::string& text) {
        TRow row;
        // An empty form is left out of the row, so FormName isn't assigned at all instead of being
        // set to an empty string.
        if (!form.empty()) row.emplace_back("FormName", form);
        row.emplace_back("ItemType", type);
        row.emplace_back("ItemName", item);
        row.emplace_back("Country", country);
        row.emplace_back("ReplaceText", text);
        return row;
    }

    // The caller picks the indexes. Both rows have the same Model, so a unique index has to
    // include another column.
    void MakeKitPrices(const std::vector<TIndexDefSpec>& indexes) {
        Define("kitPrices",
               {{"ID", db::ftAutoInc}, {"Model", db::ftString, 20}, {"Price", db::ftCurrency}, {"Country", db::ftString, 10}},
               indexes);
        Fill("kitPrices", {{{"Model", std::string("QI-32DX1DZ")}, {"Price", 20.0}, {"Country", std::string("UK")}},
                           {{"Model", std::string("QI-32DX1DZ")}, {"Price", 22.0}, {"Country", std::string("GERMANY")}}});
    }
};

}  // namespace kavori::testing
