/*
 * Sets up a Data folder and a main window for each test and gives the tests ways to change and
 * read the tables. The helpers work on the tables directly, each call through a table component of
 * its own, and not through the window's datasets. BuildSystem writes a whole structure by way of
 * AddRow and AddItems and then makes it current, while PipeDump reads a stored pipe network back
 * as text. TearDown must destroy the window before the components it uses.
 */
#include "selector/pipework/support/pipework_fixture.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "engine/components/table.h"
#include "selector/shell/globals.h"

namespace selector::testing {

// The base goes first, and the tables and settings.ini must exist before the window is made on the
// program folder. The hook is set before the first system is selected, so statements are recorded
// in SQL from then on.
void PipeworkTest::SetUp() {
    ComponentsTest::SetUp();
    std::filesystem::create_directory(DataFolder());
    kodata::WriteTables(DataFolder(), PipeworkRows());
    // The stream is a temporary, so the file is written and closed at the end of this statement,
    // before the window is made.
    std::ofstream(ProgramFolder() + "settings.ini")
        << "[PRICES]\r\nDEFDISCOUNT=25\r\nDEFDISCOUNT2=10\r\n[PIPEWORK]\r\nDEFAULTLENGTH=5\r\n";
    Main = std::make_unique<TfrmMain>(ProgramFolder(), View);
    Main->OnSQL = [this](const std::string& sql) { SQL.push_back(sql); };
    Main->FCountry = "UK";
    SelectSystem(fx::S1);
}

void PipeworkTest::SelectSystem(int id) {
    Main->dbiSystem->Open();
    // Closing the dataset is how "no current system" is expressed; tests use it by passing an ID
    // that does not exist.
    if (!Main->dbiSystem->Locate("ID", {db::Variant(int64_t{id})}, 0)) Main->dbiSystem->Close();
}

// The window and its session go before the components shut down.
void PipeworkTest::TearDown() {
    Main.reset();
    // Screen is shared by all tests in the process, so a cursor left over from a failed test must
    // not reach the next one.
    Screen.SetCursor(TCursor::crDefault);
    ComponentsTest::TearDown();
}

namespace {

// The caller owns the table, which has no other owner. It is destroyed when the calling helper
// returns, so no helper leaves a table open behind it.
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
    // A failed ASSERT returns from this helper only. The failure is recorded and no row is edited,
    // but the calling test runs on.
    ASSERT_TRUE(component->Locate(keyFields, keys, 0)) << table << " " << keyFields;
    component->Edit();
    for (const auto& [column, value] : values) {
        // Null needs Clear; other values are written as they are. Nothing is stored until Post, so
        // all columns of one call are written together.
        if (db::VarIsNull(value))
            component->FieldByName(column)->Clear();
        else
            component->FieldByName(column)->SetAsVariant(value);
    }
    component->Post();
}

// Null values are skipped, which leaves the column as Append made it.
int PipeworkTest::AddRow(const std::string& table, const TValues& values) {
    auto component = OpenTable(DataFolder(), table);
    component->Append();
    for (const auto& [column, value] : values)
        if (!db::VarIsNull(value)) component->FieldByName(column)->SetAsVariant(value);
    component->Post();
    // The ID is read after Post, while the new row is still the current one. Callers use it to
    // link further rows to this one.
    return static_cast<int>(component->FieldByName("ID")->AsInteger());
}

void PipeworkTest::DeleteRow(const std::string& table, int id) {
    auto component = OpenTable(DataFolder(), table);
    // Without this check a wrong ID would delete whatever row happened to be current.
    ASSERT_TRUE(component->Locate("ID", {db::Variant(int64_t{id})}, 0)) << table << " " << id;
    component->Delete();
}

std::string PipeworkTest::RowValue(const std::string& table, int id, const std::string& column) {
    auto component = OpenTable(DataFolder(), table);
    // The marker keeps a missing row apart from a null column, which gives empty text.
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

std::vector<PipeworkTest::TRecord> PipeworkTest::TableRecords(const std::string& table) {
    auto component = OpenTable(DataFolder(), table);
    std::vector<TRecord> rows;
    for (component->First(); !component->Eof(); component->Next()) {
        TRecord row;
        for (int i = 0; i < component->FieldCount(); ++i) {
            const db::TField* field = component->Fields(i);
            std::ostringstream text;
            // A float goes through a stream with its default format, so 2.50 becomes "2.5" and at
            // most six significant digits are kept. A null float takes the other path and gives
            // empty text.
            if (field->DataType == db::ftFloat && !field->IsNull())
                text << field->AsFloat();
            else
                text << field->AsString();
            row[field->FieldName] = text.str();
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

// The root branch is added without a parentBranch, which is what marks it as the root when the
// tree is read.
int PipeworkTest::BuildSystem(const std::string& series, const std::string& model, const std::vector<TItemShape>& items) {
    const int system = AddRow("system", {{"systemName", std::string("T")}, {"systemType", series}, {"CUModelNo", model}});
    const int root = AddRow("branch", {{"System", int64_t{system}}, {"Name", std::string("Main")}});
    AddItems(system, 'B', root, items);
    // The dataset is closed so that SelectSystem opens it anew, with the row just added.
    Main->dbiSystem->Close();
    SelectSystem(system);
    return system;
}

// Each item gets its object row first, because the placement row and the items inside it need the
// object's ID. The function then calls itself with the item's kind as the parent kind: 'B' and 'H'
// fill the Branch and HR columns, and 'P' fills Header and the port.
void PipeworkTest::AddItems(int system, char parentKind, int parentID, const std::vector<TItemShape>& items) {
    int ord = 0;
    for (const TItemShape& item : items) {
        const db::Variant sys(int64_t{system});
        const auto modelOr = [&](const char* fallback) { return item.Model.empty() ? std::string(fallback) : item.Model; };
        int object = 0;
        int type = 0;
        switch (item.Kind) {
            case 'U':
                type = 1;
                object = AddRow("unit", {{"unit", item.Model.empty() ? item.Name : item.Model},
                                         {"system", sys},
                                         {"location", item.Name}});
                break;
            case 'B':
                type = 2;
                object = AddRow("branch", {{"System", sys}, {"Name", item.Name}, {"parentBranch", int64_t{parentID}}});
                break;
            case 'H':
                type = 3;
                object = AddRow("HR", {{"system", sys}, {"name", item.Name}, {"model", modelOr("QI-100NB1NH")}});
                break;
            default:
                type = 4;
                object = AddRow("header", {{"System", sys}, {"Name", item.Name}, {"kit", modelOr("QI-D64NL12Z")},
                                           {"headerSize", int64_t{item.Size}}});
                break;
        }
        // Ord starts at 1 in each container. Items of a header are counted across its ports, so
        // two items in ports 2 and 5 get Ord 1 and 2.
        TValues placement = {{"ItemType", int64_t{type}}, {"ItemID", int64_t{object}}, {"Ord", int64_t{++ord}}};
        if (parentKind == 'B') placement.push_back({"Branch", int64_t{parentID}});
        if (parentKind == 'H') placement.push_back({"HR", int64_t{parentID}});
        if (parentKind == 'P') {
            placement.push_back({"Header", int64_t{parentID}});
            placement.push_back({"HeaderSubPipeID", int64_t{item.Port}});
        }
        // Names should be unique within a test, as a later item with the same name replaces the
        // earlier ID.
        Placements[item.Name] = AddRow("branchItems", placement);
        if (item.Kind != 'U') AddItems(system, item.Kind, object, item.Items);
    }
}

// Links between rows are printed as labels and not as IDs, so expected texts do not depend on the
// IDs the tables gave out.
std::string PipeworkTest::PipeDump(int system) {
    // The rows of `table` that belong to the system, in ID order.
    const auto rowsOf = [&](const std::string& table, const std::string& systemColumn) {
        // The column name is passed because its case differs between tables ("system", "System").
        // Record keys are case-sensitive, and at() throws for a name that does not match.
        std::vector<TRecord> rows;
        for (TRecord& row : TableRecords(table))
            if (row.at(systemColumn) == std::to_string(system)) rows.push_back(std::move(row));
        return rows;
    };
    const auto pipes = rowsOf("pipe", "system");
    const auto joints = rowsOf("branchPipe", "System");
    const auto units = rowsOf("unit", "system");
    const auto hrs = rowsOf("HR", "system");
    const auto headers = rowsOf("header", "System");
    // A label by the row's ID; "?" for an ID the system has no row of, "" for none.
    const auto labelOf = [](const std::vector<TRecord>& rows, const std::string& id,
                            const std::string& column) -> std::string {
        if (id.empty()) return "";
        for (const auto& row : rows)
            if (row.at("ID") == id) return row.at(column);
        // A dangling link stays visible: an ID 12 without a row in this system prints as "?12".
        return "?" + id;
    };
    std::string dump;
    for (const auto& pipe : pipes) {
        const std::string& child = pipe.at("Child");
        const std::string& type = pipe.at("ChildType");
        // The dash remains when ChildType is none of 1 to 4, that is, when the pipe leads to no
        // known kind of end.
        std::string end = "-";
        if (type == "1") end = "unit " + labelOf(units, child, "desc");
        if (type == "2") end = "joint " + labelOf(joints, child, "Label");
        if (type == "3") end = "HR " + labelOf(hrs, child, "Label");
        if (type == "4") end = "header " + labelOf(headers, child, "Label");
        dump += "pipe " + pipe.at("label") + " " + end + " " + (pipe.at("length").empty() ? "null" : pipe.at("length")) + " " +
                pipe.at("liquid") + "/" + pipe.at("gas") + "/" + pipe.at("suction") + "/" + pipe.at("discharge") + "\n";
    }
    for (const auto& joint : joints)
        dump += "joint " + joint.at("Label") + " " + labelOf(pipes, joint.at("Child1"), "label") + " " +
                labelOf(pipes, joint.at("Child2"), "label") + "\n";
    for (const auto& unit : units) dump += "unit " + unit.at("unit") + " " + unit.at("desc") + "\n";
    for (const auto& hr : hrs)
        dump += "HR " + hr.at("name") + " " + hr.at("Label") + " " + labelOf(pipes, hr.at("child"), "label") + "\n";
    for (const auto& header : headers) {
        dump += "header " + header.at("Name") + " " + header.at("Label") + " ";
        // All eight places are printed, used or not. A header with pipes in the first two gives
        // both labels followed by six commas, so a pipe in a wrong port shows.
        for (int port = 1; port <= 8; ++port)
            dump += (port > 1 ? "," : "") + labelOf(pipes, header.at("child" + std::to_string(port)), "label");
        dump += "\n";
    }
    return dump;
}

}  // namespace selector::testing
