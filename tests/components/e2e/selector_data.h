// The selector's Data folder, made fresh for every test by the table component's own CreateTable:
// every project and product table with all of its columns and indexes, and a small set of rows
// (two systems, four units, the catalogue rows they refer to, a structure tree, parts, kit prices
// and user-interface texts) that the selector's statements are run against.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "components/table_test_support.h"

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

struct TSelectorTable {
    std::string Name;
    std::vector<TColumnDef> Columns;
    std::vector<TIndexDefSpec> Indexes;
    // The columns the rows give, and the rows. Auto-increment columns are not written: the
    // engine numbers the rows 1, 2, ... in this order, which is what the rows say.
    std::vector<std::string> RowColumns;
    std::vector<std::vector<TCell>> Rows;
};

// Every table of the Data folder, its columns in the selector's order.
inline const std::vector<TSelectorTable>& SelectorTables() {
    using db::ftAutoInc, db::ftBoolean, db::ftCurrency, db::ftFloat, db::ftInteger, db::ftMemo, db::ftString;
    constexpr uint8_t kPrimary = db::ixPrimary | db::ixUnique;
    static const std::vector<TSelectorTable> tables = {
        {"system",
         {{"systemName", ftString, 30},   {"ID", ftAutoInc},           {"systemType", ftString, 5},
          {"CUModelNo", ftString, 25},    {"mainSubGas", ftInteger},   {"mainSubLiquid", ftInteger},
          {"CUPrice", ftCurrency},        {"mainSubLength", ftFloat},  {"ratio", ftInteger},
          {"buildPipework", ftBoolean},   {"indoorWire", ftInteger},   {"outWire", ftInteger},
          {"wiringSystem", ftInteger},    {"SubHeight", ftFloat},      {"MainHeight", ftFloat},
          {"wiringSystemOrd", ftInteger}, {"mainSubDischarge", ftInteger}, {"SubSub2Gas", ftInteger},
          {"SubSub2Liquid", ftInteger},   {"SubSub2Discharge", ftInteger}, {"SubSub2Length", ftFloat},
          {"Sub2Height", ftFloat}},
         {},
         {"ID", "systemName"},
         {{1, "System 1"}, {2, "System 2"}}},
        {"unit",
         {{"unit", ftString, 30},
          {"ID", ftAutoInc},
          {"system", ftInteger},
          {"branch", ftInteger},
          {"height", ftFloat},
          {"desc", ftString, 30},
          {"location", ftString, 30},
          {"price", ftCurrency},
          {"childWire", ftInteger}},
         {{"", "ID", kPrimary}, {"ibranch", "branch"}, {"iSystem", "system"}},
         {"unit", "ID", "system", "location", "price"},
         {{"QH-25KR", 1, 1, "Hall", 100.0},
          {"QH-25KR", 2, 1, "Hall", 100.0},
          {"QH-32KR", 3, 1, "Room", 150.0},
          {"QH-40WR", 4, 2, "Room", 200.0}}},
        {"pipe",
         {{"ID", ftAutoInc},
          {"Child", ftInteger},
          {"ChildType", ftInteger},
          {"liquid", ftInteger},
          {"gas", ftInteger},
          {"suction", ftInteger},
          {"discharge", ftInteger},
          {"label", ftString, 10},
          {"system", ftInteger},
          {"length", ftFloat}},
         {{"", "ID", kPrimary}, {"iSystem", "system"}},
         {},
         {}},
        {"branchPipe",
         {{"Label", ftString, 10},
          {"branchKit", ftString, 20},
          {"ID", ftAutoInc},
          {"Child1", ftInteger},
          {"Child2", ftInteger},
          {"System", ftInteger},
          {"price", ftCurrency}},
         {{"iSystem", "System"}},
         {},
         {}},
        {"branch",
         {{"ID", ftAutoInc},
          {"System", ftInteger},
          {"Child1", ftInteger},
          {"Child2", ftInteger},
          {"Name", ftString, 50},
          {"parentBranch", ftInteger}},
         {},
         {"ID", "System", "Name", "parentBranch"},
         {{1, 1, "Root", nullptr}, {2, 1, "B2", 1}}},
        {"branchItems",
         {{"ID", ftAutoInc},
          {"Branch", ftInteger},
          {"ItemType", ftInteger},
          {"ItemID", ftInteger},
          {"Ord", ftInteger},
          {"HR", ftInteger},
          {"Header", ftInteger},
          {"HeaderSubPipeID", ftInteger},
          {"isEmpty", ftBoolean}},
         {},
         {"ID", "Branch", "ItemType", "ItemID", "Ord"},
         {{1, 1, 1, 1, 1}, {2, 1, 1, 2, 2}, {3, 1, 2, 2, 3}, {4, 2, 1, 3, 1}}},
        {"HR",
         {{"ID", ftAutoInc},
          {"system", ftInteger},
          {"name", ftString, 50},
          {"parentBranch", ftInteger},
          {"child", ftInteger},
          {"Label", ftString, 10},
          {"parentHeader", ftInteger},
          {"headerSubPipeID", ftInteger},
          {"model", ftString, 15},
          {"price", ftCurrency}},
         {},
         {"ID", "system"},
         {{1, 2}}},
        {"header",
         {{"ID", ftAutoInc},      {"System", ftInteger}, {"Name", ftString, 50}, {"parentBranch", ftInteger},
          {"kit", ftString, 20},  {"headerSize", ftInteger}, {"Label", ftString, 10}, {"child1", ftInteger},
          {"child2", ftInteger},  {"child3", ftInteger},  {"child4", ftInteger},  {"child5", ftInteger},
          {"child6", ftInteger},  {"child7", ftInteger},  {"child8", ftInteger},  {"parentHR", ftInteger},
          {"price", ftCurrency}},
         {},
         {},
         {}},
        {"wiringSystem",
         {{"ID", ftAutoInc}, {"wiringSystemName", ftString, 30}, {"FirstChild", ftInteger}, {"firstChildType", ftInteger}},
         {},
         {},
         {}},
        {"wire", {{"ID", ftAutoInc}, {"Child", ftInteger}, {"ChildType", ftInteger}}, {}, {}, {}},
        {"kesmain",
         {{"KesFCModelNo", ftString, 25},   {"KesCUModelNo", ftString, 25},   {"Category", ftString, 25},
          {"NomCooling", ftFloat},          {"NomHeating", ftFloat},          {"UKTotalCooing", ftFloat},
          {"UKSensCooling", ftFloat},       {"TradeFCPrice", ftCurrency},     {"TradeCUPrice", ftCurrency},
          {"TradeSystemPrice", ftCurrency}, {"RunningAmps", ftString, 25},    {"StartingAmps", ftString, 25},
          {"FuseSize", ftString, 25},       {"InterConnectingWires", ftString, 10}, {"PipeSizeGas", ftString, 25},
          {"PipeSizeLiquid", ftString, 25}, {"maxUnits", ftInteger},          {"systemType", ftString, 4},
          {"UnitSize", ftFloat},            {"country", ftString, 10}},
         {},
         {"KesFCModelNo", "KesCUModelNo", "Category", "UnitSize", "country"},
         {{"QH-25KR", nullptr, "KR", 2.5, "UK"},
          {"QH-32KR", nullptr, "KR", 3.2, "UK"},
          {"QH-40WR", nullptr, "WR", 4.0, "UK"},
          {"QH-25KR", nullptr, "KR", 2.5, "GERMANY"},
          {nullptr, "O-10RV3", nullptr, 28.0, "UK"},
          {nullptr, "O-8RE3", nullptr, 22.4, "UK"}}},
        {"parts",
         {{"ID", ftAutoInc},
          {"Desc", ftString, 50},
          {"Model", ftString, 30},
          {"Category", ftString, 30},
          {"Price", ftCurrency},
          {"Country", ftString, 10},
          {"userPart", ftBoolean},
          {"QR_Acc", ftString, 20}},
         {},
         {"ID", "Desc", "Country", "userPart"},
         {{1, "Panel", "UK", false}, {2, "Panel", "GERMANY", false}}},
        {"userParts",
         {{"ID", ftAutoInc},
          {"Desc", ftString, 50},
          {"Model", ftString, 30},
          {"Category", ftString, 30},
          {"Price", ftCurrency},
          {"Country", ftString, 10},
          {"userPart", ftBoolean}},
         {},
         {"ID", "Desc", "Country", "userPart"},
         {{1, "Own", "UK", true}}},
        {"kitPrices",
         {{"ID", ftAutoInc}, {"ItemType", ftString, 2}, {"Model", ftString, 20}, {"Price", ftCurrency}, {"Country", ftString, 10}},
         {},
         {"ID", "Model", "Price", "Country"},
         {{1, "QI-32DX1DZ", 20.0, "UK"}, {2, "QI-32DX1DZ", 22.0, "GERMANY"}}},
        {"pipeSizes", {{"ID", ftInteger}, {"SI", ftString, 10}, {"Imperial", ftString, 10}}, {}, {}, {}},
        {"translate",
         // The pick-list rows name the edit's class, 13 characters: the column is wider than
         // the 10 the splash's field shows.
         {{"ItemType", ftString, 20},
          {"ItemName", ftString, 30},
          {"Country", ftString, 10},
          {"FormName", ftString, 30},
          {"ReplaceText", ftMemo}},
         {{"iText", "FormName;ItemType;ItemName;Country", db::ixCaseInsensitive}},
         {"FormName", "ItemType", "ItemName", "Country", "ReplaceText"},
         {{nullptr, "other", "26", "UK", "Selector"},
          {nullptr, "other", "26", "GERMANY", "Auswahl"},
          {"frmSettings", "TdxDBPickedit", "cmbProjectType", "UK", "Proposal"},
          {"frmSettings", "TdxDBPickedit", "cmbProjectType", "UK", "Enquiry"}}},
    };
    return tables;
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
        for (const TSelectorTable& table : SelectorTables()) {
            SCOPED_TRACE(table.Name);
            Define(table.Name, table.Columns, table.Indexes);
            ASSERT_NO_FATAL_FAILURE(FillFixture(table));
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
