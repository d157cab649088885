#include "selector/pipework/support/pipework_fixture.h"

#include <filesystem>
#include <fstream>

#include "engine/components/table.h"
#include "selector/shell/globals.h"

namespace selector::testing {

void PipeworkTest::SetUp() {
    ComponentsTest::SetUp();
    std::filesystem::create_directory(DataFolder());
    kodata::WriteTables(DataFolder(), PipeworkRows());
    std::ofstream(ProgramFolder() + "settings.ini")
        << "[PRICES]\r\nDEFDISCOUNT=25\r\nDEFDISCOUNT2=10\r\n[PIPEWORK]\r\nDEFAULTLENGTH=5\r\n";
    Main = std::make_unique<TfrmMain>(ProgramFolder(), View);
    Main->OnSQL = [this](const std::string& sql) { SQL.push_back(sql); };
    Main->FCountry = "UK";
    SelectSystem(fx::S1);
}

void PipeworkTest::SelectSystem(int id) {
    Main->dbiSystem->Open();
    if (!Main->dbiSystem->Locate("ID", {db::Variant(int64_t{id})}, 0)) Main->dbiSystem->Close();
}

// The window and its session go before the components shut down.
void PipeworkTest::TearDown() {
    Main.reset();
    Screen.SetCursor(TCursor::crDefault);
    ComponentsTest::TearDown();
}

namespace {

std::unique_ptr<kavori::TKAVORITable> OpenTable(const std::string& folder, const std::string& name) {
    auto table = std::make_unique<kavori::TKAVORITable>(nullptr);
    table->SetDatabaseName(folder);
    table->SetTableName(name);
    table->Open();
    return table;
}

}  // namespace

void PipeworkTest::SetRow(const std::string& table, int id, const TValues& values) {
    SetRow(table, "ID", {db::Variant(int64_t{id})}, values);
}

void PipeworkTest::SetRow(const std::string& table, const std::string& keyFields, const std::vector<db::Variant>& keys,
                          const TValues& values) {
    auto component = OpenTable(DataFolder(), table);
    ASSERT_TRUE(component->Locate(keyFields, keys, 0)) << table << " " << keyFields;
    component->Edit();
    for (const auto& [column, value] : values) {
        if (db::VarIsNull(value))
            component->FieldByName(column)->Clear();
        else
            component->FieldByName(column)->SetAsVariant(value);
    }
    component->Post();
}

void PipeworkTest::DeleteRow(const std::string& table, int id) {
    auto component = OpenTable(DataFolder(), table);
    ASSERT_TRUE(component->Locate("ID", {db::Variant(int64_t{id})}, 0)) << table << " " << id;
    component->Delete();
}

std::string PipeworkTest::RowValue(const std::string& table, int id, const std::string& column) {
    auto component = OpenTable(DataFolder(), table);
    if (!component->Locate("ID", {db::Variant(int64_t{id})}, 0)) return "<no row>";
    return component->FieldByName(column)->AsString();
}

std::vector<std::string> PipeworkTest::TableRows(const std::string& table) {
    auto component = OpenTable(DataFolder(), table);
    std::vector<std::string> rows;
    for (component->First(); !component->Eof(); component->Next()) {
        std::string row;
        for (int i = 0; i < component->FieldCount(); ++i) row += (i ? "|" : "") + component->Fields(i)->AsString();
        rows.push_back(row);
    }
    return rows;
}

}  // namespace selector::testing
