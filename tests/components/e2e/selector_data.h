// The selector's Data folder, made fresh for every test by the table component's own CreateTable:
// every project and product table with the columns and indexes of the Data folder's schema, and a
// small set of rows (two systems, four units, the catalogue rows they refer to, a structure tree,
// parts, kit prices and user-interface texts) that the selector's statements are run against.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "components/table_test_support.h"
#include "data_schema.h"

namespace kavori::testing {

// One value of a fixture row: text, whole number, number, Boolean or (nullptr) NULL.
struct TCell {
    TCell(std::nullptr_t) {}
    TCell(const char* text) : Value(std::string(text)) {}
    TCell(int number) : Value(int64_t{number}) {}
    TCell(double number) : Value(number) {}
    TCell(bool flag) : Value(flag) {}
    db::Variant Value;
};

// The fixture rows of one table of the Data folder; every table's columns and indexes are those of
// the Data folder's schema (data_schema.h, generated from data/schema).
struct TSelectorTable {
    std::string Name;
    // The columns the rows give, and the rows. Auto-increment columns are not written: the
    // engine numbers the rows 1, 2, ... in this order, which is what the rows say.
    std::vector<std::string> RowColumns;
    std::vector<std::vector<TCell>> Rows;
};

// The fixture rows, by table; tables not listed start empty.
inline const std::vector<TSelectorTable>& SelectorTables() {
    static const std::vector<TSelectorTable> tables = {
        {"system", {"ID", "systemName"}, {{1, "System 1"}, {2, "System 2"}}},
        {"unit",
         {"unit", "ID", "system", "location", "price"},
         {{"QH-25KR", 1, 1, "Hall", 100.0},
          {"QH-25KR", 2, 1, "Hall", 100.0},
          {"QH-32KR", 3, 1, "Room", 150.0},
          {"QH-40WR", 4, 2, "Room", 200.0}}},
        {"branch", {"ID", "System", "Name", "parentBranch"}, {{1, 1, "Root", nullptr}, {2, 1, "B2", 1}}},
        {"branchItems",
         {"ID", "Branch", "ItemType", "ItemID", "Ord"},
         {{1, 1, 1, 1, 1}, {2, 1, 1, 2, 2}, {3, 1, 2, 2, 3}, {4, 2, 1, 3, 1}}},
        {"HR", {"ID", "system"}, {{1, 2}}},
        {"kesmain",
         {"KesFCModelNo", "KesCUModelNo", "Category", "UnitSize", "country"},
         {{"QH-25KR", nullptr, "KR", 2.5, "UK"},
          {"QH-32KR", nullptr, "KR", 3.2, "UK"},
          {"QH-40WR", nullptr, "WR", 4.0, "UK"},
          {"QH-25KR", nullptr, "KR", 2.5, "GERMANY"},
          {nullptr, "O-10RV3", nullptr, 28.0, "UK"},
          {nullptr, "O-8RE3", nullptr, 22.4, "UK"}}},
        {"parts", {"ID", "Desc", "Country", "userPart"}, {{1, "Panel", "UK", false}, {2, "Panel", "GERMANY", false}}},
        {"userParts", {"ID", "Desc", "Country", "userPart"}, {{1, "Own", "UK", true}}},
        {"kitPrices",
         {"ID", "Model", "Price", "Country"},
         {{1, "QI-32DX1DZ", 20.0, "UK"}, {2, "QI-32DX1DZ", 22.0, "GERMANY"}}},
        {"translate",
         {"FormName", "ItemType", "ItemName", "Country", "ReplaceText"},
         {{nullptr, "other", "26", "UK", "Selector"},
          {nullptr, "other", "26", "GERMANY", "Auswahl"},
          {"frmSettings", "TdxDBPickedit", "cmbProjectType", "UK", "Proposal"},
          {"frmSettings", "TdxDBPickedit", "cmbProjectType", "UK", "Enquiry"}}},
    };
    return tables;
}

// The fixture rows of `name`; nullptr for a table that has none.
inline const TSelectorTable* FixtureOf(std::string_view name) {
    for (const TSelectorTable& table : SelectorTables())
        if (table.Name == name) return &table;
    return nullptr;
}

// The scratch folder is the Data folder: every table created and filled before each test, and
// the main window's session "kesSession" beside "Default".
class SelectorDataTest : public TableTest {
protected:
    void SetUp() override {
        TableTest::SetUp();
        // The session list frees it at shutdown.
        Kes = new TKAVORISession(nullptr);
        Kes->SetSessionName("kesSession");
        for (const kodata::TSchemaTable* schema : kodata::kSchemaTables) {
            SCOPED_TRACE(schema->Name);
            std::vector<TColumnDef> columns;
            for (const kodata::TSchemaColumn& column : schema->Columns)
                columns.push_back({column.Name, column.Type, column.Size});
            std::vector<TIndexDefSpec> indexes;
            for (const kodata::TSchemaIndex& index : schema->Indexes)
                indexes.push_back({index.Name, index.Fields, index.Options});
            Define(schema->Name, columns, indexes);
            if (const TSelectorTable* fixture = FixtureOf(schema->Name)) {
                ASSERT_NO_FATAL_FAILURE(FillFixture(*fixture));
            }
        }
    }

    TKAVORISession* Kes = nullptr;

    // A program folder whose Data folder is the scratch folder (a link to it), for a program that
    // finds its Data folder below its own.
    std::string ProgramFolder() {
        if (!Program) {
            Program = std::make_unique<ScratchDir>();
            std::filesystem::create_directory_symlink(Dir.Path, Program->Path + "Data");
        }
        return Program->Path;
    }

private:
    std::unique_ptr<ScratchDir> Program;

    void FillFixture(const TSelectorTable& table) {
        auto component = TableOn(table.Name);
        component->Open();
        for (const std::vector<TCell>& row : table.Rows) {
            ASSERT_EQ(row.size(), table.RowColumns.size());
            component->Append();
            std::vector<std::pair<db::TField*, const db::Variant*>> numbered;
            for (size_t i = 0; i < row.size(); ++i) {
                db::TField* field = component->FieldByName(table.RowColumns[i]);
                if (field->DataType == db::ftAutoInc)
                    numbered.emplace_back(field, &row[i].Value);
                else if (!db::VarIsNull(row[i].Value))
                    field->SetAsVariant(row[i].Value);
            }
            component->Post();
            for (const auto& [field, value] : numbered) ASSERT_EQ(field->AsVariant(), *value) << field->FieldName;
        }
    }
};

}  // namespace kavori::testing
