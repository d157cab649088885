// The table component: opening, table names with folders, creating and deleting tables, field
// and index definitions, index selection and master links.
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "engine/core/cursor_descs.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/data_file.h"
#include "engine/storage/field_keys.h"
#include "table_test_support.h"

namespace kavori::testing {
namespace {

// The index definitions as "name(fields)options" lines, options as letters p u d c.
std::vector<std::string> Describe(const db::TIndexDefs& defs) {
    std::vector<std::string> lines;
    for (int i = 0; i < defs.Count(); ++i) {
        // An unnamed index starts directly with the bracket, as in "(ID)pu" for a unique primary
        // on ID.
        std::string line = defs[i].Name + "(" + defs[i].Fields + ")";
        // The letters are added in one fixed order however the flags were combined, so whole lines
        // can be compared. Unique and case-insensitive together give "uc".
        if (defs[i].Options & db::ixPrimary) line += 'p';
        if (defs[i].Options & db::ixUnique) line += 'u';
        if (defs[i].Options & db::ixDescending) line += 'd';
        if (defs[i].Options & db::ixCaseInsensitive) line += 'c';
        lines.push_back(line);
    }
    return lines;
}

using TableComponentTest = TableTest;

TEST_F(TableComponentTest, OpenRefusesAMissingNameOrMissingFiles) {
    auto unnamed = TableOn("");
    EXPECT_EQ(DatabaseErrorOf([&] { unnamed->Open(); }), "Missing table name.");
    // Reading the definitions needs a table name just as opening does, and fails with the same
    // text.
    EXPECT_EQ(DatabaseErrorOf([&] { unnamed->InitFieldDefs(); }), "Missing table name.");
    EXPECT_FALSE(unnamed->Active());
    EXPECT_EQ(unnamed->DBFlags(), 0);

    auto missing = TableOn("nosuch");
    EXPECT_EQ(ErrorCodeOf([&] { missing->Open(); }), KAVORI_OSENOENT);
    EXPECT_FALSE(missing->Active());
    // The name is set here, so the failure comes later, from the engine, as an error code; the
    // table must still end up closed with no flags.
    EXPECT_EQ(missing->DBFlags(), 0);
}

TEST_F(TableComponentTest, ReadOnlyFileOpensReadOnly) {
    MakeSystemAndUnits();
    std::vector<std::string> files;
    // A table can consist of several files that share its name and differ in extension, so files
    // are picked by stem.
    for (const auto& entry : std::filesystem::directory_iterator(Dir.Path))
        if (entry.path().stem() == "unit") files.push_back(entry.path().string());
    // With nothing collected, the chmod loop would pass without protecting a file.
    ASSERT_FALSE(files.empty());
    for (const std::string& file : files) ASSERT_EQ(chmod(file.c_str(), 0444), 0);
    auto unit = TableOn("unit");
    // The property is false before the open, so the true below can only come from the files'
    // permissions.
    ASSERT_FALSE(unit->ReadOnly());
    unit->Open();
    EXPECT_TRUE(unit->ReadOnly());
    EXPECT_FALSE(unit->CanModify());
    EXPECT_EQ(Column(*unit, "ID"), (std::vector<std::string>{"1", "2", "3", "4"}));
    // The open table cannot be switched back to writable; the property is locked until Close.
    EXPECT_EQ(DatabaseErrorOf([&] { unit->SetReadOnly(false); }), "Cannot perform this operation on an open dataset");
    unit->Close();
    for (const std::string& file : files) ASSERT_EQ(chmod(file.c_str(), 0644), 0);
}

TEST_F(TableComponentTest, TableNameWithAFolderMovesTheFolderIntoTheDatabaseName) {
    MakeSystemAndUnits();
    // Dir.Path ends with a separator. It is cut off so that joining with "/unit" gives only one,
    // and because the database name is expected without it.
    const std::string folder = Dir.Path.substr(0, Dir.Path.size() - 1);
    std::string backslashed = folder;
    std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
    struct Case {
        std::string database;
        std::string tableName;
        std::string wantDatabase;
    };
    // The folder moves over only where the database name is empty. "Memory" keeps its name and the
    // folder is dropped, and a plain table name leaves the database name as it was, trailing
    // separator included.
    const Case cases[] = {
        {"", folder + "/unit", folder},
        {"", backslashed + "\\unit", folder},
        {"Memory", folder + "/unit", "Memory"},
        {Dir.Path, "unit", Dir.Path},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tableName + " in '" + c.database + "'");
        TKAVORITable table(nullptr);
        table.SetDatabaseName(c.database);
        table.SetTableName(c.tableName);
        EXPECT_EQ(table.TableName(), "unit");
        EXPECT_EQ(table.DatabaseName(), c.wantDatabase);
        EXPECT_EQ(table.InMemory(), c.database == "Memory");
        // The in-memory database holds no unit table in this test, so only the names that lead to
        // the folder are opened.
        if (c.database != "Memory") {
            table.Open();
            EXPECT_EQ(table.FieldByName("location")->AsString(), "Hall");
        }
    }
}

TEST_F(TableComponentTest, CreateTableStoresThePrimaryIndexFirstOrNone) {
    const std::vector<TColumnDef> columns = {{"ID", db::ftInteger}, {"Name", db::ftString, 20}};
    struct Case {
        std::string name;
        std::vector<TIndexDefSpec> indexes;
        std::vector<std::string> readBack;
        bool noPrimary;
    };
    // In the first case the primary is defined last and must come back first. The other indexes
    // keep their order, and a unique index on ID is not taken for a primary.
    const Case cases[] = {
        {"primary last",
         {{"iName", "Name"}, {"", "ID", db::ixPrimary | db::ixUnique}},
         {"(ID)pu", "iName(Name)"},
         false},
        {"without a primary", {{"iName", "Name"}, {"iID", "ID", db::ixUnique}}, {"iName(Name)", "iID(ID)u"}, true},
        {"no indexes", {}, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Define(c.name, columns, c.indexes);
        auto table = TableOn(c.name);
        // The definitions are read from the stored table through a new component, so they show
        // what was written and not what was asked for.
        table->UpdateIndexDefs();
        EXPECT_EQ(Describe(table->IndexDefs), c.readBack);
        table->Open();
        EXPECT_EQ(table->Handle()->HasNoPrimaryIndex(), c.noPrimary);
        // The higher ID goes in first, so that stored order and key order differ.
        AppendRow(*table, {{"ID", int64_t{2}}, {"Name", std::string("b")}});
        AppendRow(*table, {{"ID", int64_t{1}}, {"Name", std::string("a")}});
        // Without a primary index the rows come in the order they were added, 2 then 1; with one
        // they are sorted by ID.
        const std::vector<std::string> order =
            c.noPrimary ? std::vector<std::string>{"2", "1"} : std::vector<std::string>{"1", "2"};
        EXPECT_EQ(Column(*table, "ID"), order);
    }
}

TEST_F(TableComponentTest, IndexDefsReadBackAsDefinedWithoutSystemIndexes) {
    // One index for each option and a two-field one with two options, so that no option can be
    // lost or carried over to its neighbour unseen.
    const std::vector<TIndexDefSpec> indexes = {
        {"", "ID", db::ixPrimary | db::ixUnique},
        {"iName", "Name", db::ixCaseInsensitive},
        {"iPriceDown", "Price", db::ixDescending},
        {"iNameCode", "Name;Code", db::ixUnique | db::ixCaseInsensitive},
    };
    Define("T", {{"ID", db::ftAutoInc}, {"Name", db::ftString, 20}, {"Code", db::ftInteger}, {"Price", db::ftCurrency}},
           indexes);
    const std::vector<std::string> want = {"(ID)pu", "iName(Name)c", "iPriceDown(Price)d", "iNameCode(Name;Code)uc"};
    auto closed = TableOn("T");
    // A closed table can be asked too: it reads the definitions and must be closed again
    // afterwards, with no flags left.
    closed->UpdateIndexDefs();
    EXPECT_EQ(Describe(closed->IndexDefs), want);
    EXPECT_FALSE(closed->Active());
    EXPECT_EQ(closed->DBFlags(), 0);
    auto open = TableOn("T");
    open->Open();
    // On an open table the same call must give the same list.
    open->UpdateIndexDefs();
    EXPECT_EQ(Describe(open->IndexDefs), want);
}

TEST_F(TableComponentTest, AnIndexKeepsItsFirstSixteenFields) {
    std::vector<TColumnDef> columns;
    std::string all;
    std::string first16;
    for (int i = 1; i <= 17; ++i) {
        const std::string name = "F" + std::to_string(i);
        columns.push_back({name, db::ftInteger});
        // The list of all fields runs to F17 and the expected one stops at F16.
        all += (i > 1 ? ";" : "") + name;
        if (i <= 16) first16 += (i > 1 ? ";" : "") + name;
    }
    // Defining the index with one field too many raises nothing; the seventeenth is dropped
    // silently, which shows only when the definition is read back.
    Define("Wide", columns, {{"iAll", all}});
    auto table = TableOn("Wide");
    table->UpdateIndexDefs();
    ASSERT_EQ(table->IndexDefs.Count(), 1);
    EXPECT_EQ(table->IndexDefs[0].Fields, first16);
}

TEST_F(TableComponentTest, CreateTableRefusesAnExistingTableAndDeleteTableRemovesIt) {
    MakeSystemAndUnits();
    auto again = TableOn("unit");
    // The new definition differs from the stored table, so the refusal depends on the name alone
    // and not on the columns.
    again->FieldDefs.Add("other", db::ftInteger);
    EXPECT_EQ(ErrorCodeOf([&] { again->CreateTable(); }), KAVORI_TABLEEXISTS);
    EXPECT_EQ(again->DBFlags(), 0);
    auto open = TableOn("unit");
    open->Open();
    // DeleteTable first checks its own component, which must be closed.
    EXPECT_EQ(DatabaseErrorOf([&] { open->DeleteTable(); }), "Cannot perform this operation on an open dataset");
    open->Close();
    // This component was never open; it deletes by name, after the other one has let go of the
    // files.
    again->DeleteTable();
    EXPECT_FALSE(again->TableExists());
    // The closed component still has its names, but the files behind them are gone, so it fails
    // like a table that never existed.
    EXPECT_EQ(ErrorCodeOf([&] { open->Open(); }), KAVORI_OSENOENT);
}

TEST_F(TableComponentTest, CreateTableTakesTheDataFieldsWithoutFieldDefs) {
    // Only the names are set here. The table itself is created on the next line and must exist
    // before Open.
    auto source = TableOn("system");
    Define("system", {{"systemName", db::ftString, 30}, {"ID", db::ftAutoInc}}, {});
    source->Open();
    // A table of the same columns, from the fields of an open one.
    TKAVORITable copy(nullptr);
    copy.SetDatabaseName(Dir.Path);
    copy.SetTableName("copy");
    // Each field is made anew with the same type, size and name, because a field object belongs to
    // one table.
    for (int i = 0; i < source->FieldCount(); ++i) {
        const db::TField* field = source->Fields(i);
        auto made = db::CreateField(field->DataType, field->Size);
        made->FieldName = field->FieldName;
        copy.AddField(std::move(made));
    }
    // FieldDefs is still empty, so the columns can only come from the added fields.
    copy.CreateTable();
    // Reading the definitions back replaces them with what was stored, which makes the checks
    // below a test of the created table.
    copy.InitFieldDefs();
    ASSERT_EQ(copy.FieldDefs.Count(), 2);
    EXPECT_EQ(copy.FieldDefs[0].Name, "systemName");
    EXPECT_EQ(copy.FieldDefs[0].Size, 30);
    EXPECT_EQ(copy.FieldDefs[1].DataType, db::ftAutoInc);
}

TEST_F(TableComponentTest, TableExists) {
    MakeSystemAndUnits();
    auto open = TableOn("unit");
    open->Open();
    // A table that is open itself must answer as well as a closed one.
    EXPECT_TRUE(open->TableExists());
    EXPECT_TRUE(TableOn("system")->TableExists());
    EXPECT_FALSE(TableOn("nosuch")->TableExists());
    // An empty name simply gives false, where Open and InitFieldDefs raise an error.
    EXPECT_FALSE(TableOn("")->TableExists());
}

TEST_F(TableComponentTest, EncodedIndexDescriptors) {
    TKAVORITable table(nullptr);
    table.FieldDefs.Add("A", db::ftString, 10);
    table.FieldDefs.Add("B", db::ftInteger);
    TIndexDescImage desc{};
    // Fields are numbered by their place in FieldDefs, from 1: "B;A" therefore gives 2 and then 1,
    // in key order and not in column order.
    table.EncodeIndexDesc(desc, "iBA", db::ixDescending | db::ixUnique | db::ixCaseInsensitive, "B;A");
    EXPECT_EQ(cursordesc::SlotText(desc.data(), 30), "iBA");
    EXPECT_EQ(desc[kIdxDescDescendingOfs], 1);
    EXPECT_EQ(desc[kIdxDescCaseInsensitiveOfs], 1);
    EXPECT_EQ(desc[kIdxDescUniqueOfs], 1);
    EXPECT_EQ(desc[kIdxDescFieldCountOfs], 2);
    // The field numbers are 16-bit little-endian values packed one after another, so the second
    // one starts two bytes on.
    EXPECT_EQ(LoadLE<uint16_t>(desc.data() + kIdxDescFieldNumbersOfs), 2);
    EXPECT_EQ(LoadLE<uint16_t>(desc.data() + kIdxDescFieldNumbersOfs + 2), 1);
    // Descending is marked in all 16 field slots, although this index uses only two of them.
    for (size_t i = 0; i < 16; ++i) EXPECT_EQ(desc[kIdxDescFieldDescendingOfs + i], 1);
    EXPECT_EQ(desc[kIdxDescCompressionOfs], 0);

    EXPECT_EQ(DatabaseErrorOf([&] { table.EncodeIndexDesc(desc, "iX", 0, "A;nosuch"); }), "Field 'nosuch' not found");
    // This variant looks names up in RestructureFieldDefs, which is still empty, so "A" is unknown
    // here in spite of being in FieldDefs.
    EXPECT_EQ(DatabaseErrorOf([&] { table.EncodeIndexDescFromDefs(desc, "iX", 0, "A", 0); }), "Field 'A' not found");
    // The number given here, 7, differs from A's place in FieldDefs, so the result shows which
    // list was used.
    table.RestructureFieldDefs().Add("A", 7);
    // The lower-case "a" must find "A". The last argument goes to the compression byte.
    table.EncodeIndexDescFromDefs(desc, "iX", 0, "a", 2);
    EXPECT_EQ(LoadLE<uint16_t>(desc.data() + kIdxDescFieldNumbersOfs), 7);
    EXPECT_EQ(desc[kIdxDescCompressionOfs], 2);
    // The first encode put 1 in this byte of the same image; an ascending index must leave 0 there
    // and not the old value.
    EXPECT_EQ(desc[kIdxDescFieldDescendingOfs], 0);
}

TEST_F(TableComponentTest, DecodedKeyFieldsAreFoundByFieldNumber) {
    // Field 1 is hidden (it has no definition), so the definitions' positions and field numbers
    // differ.
    TKAVORITable table(nullptr);
    // B stands first but has number 2, and C stands second with number 3. A lookup by position
    // would turn number 2 into C.
    table.FieldDefs.Add("B", db::ftInteger).FieldNo = 2;
    table.FieldDefs.Add("C", db::ftString, 10).FieldNo = 3;
    struct Case {
        std::vector<uint16_t> numbers;
        std::string fields;
    };
    // The names follow the order of the numbers, so 3, 2 gives "C;B". Number 1 has no definition
    // and is left out, which turns 1, 2 into plain "B" with no stray separator.
    const Case cases[] = {
        {{3}, "C"},
        {{2, 3}, "B;C"},
        {{3, 2}, "C;B"},
        {{1, 2}, "B"},
    };
    for (const Case& c : cases) {
        // Everything but the field count and numbers is zero, so the options must come out as 0.
        TIndexDescImage desc{};
        desc[kIdxDescFieldCountOfs] = static_cast<uint8_t>(c.numbers.size());
        for (size_t i = 0; i < c.numbers.size(); ++i)
            StoreLE<uint16_t>(desc.data() + kIdxDescFieldNumbersOfs + 2 * i, c.numbers[i]);
        std::string name;
        std::string fields;
        uint8_t options = 0;
        table.DecodeIndexDesc(desc.data(), 1, name, fields, options);
        EXPECT_EQ(fields, c.fields);
        EXPECT_EQ(options, 0);
    }
}

TEST_F(TableComponentTest, EncodedFieldDescriptors) {
    struct Case {
        db::TFieldType type;
        int32_t size;
        uint8_t sizeByte;
        uint8_t decimalsByte;
    };
    // For texts and bytes the size goes to the size byte. For ftBCD it is the number of decimals
    // and goes to the other byte, and for integers and memos the 9 is ignored.
    const Case cases[] = {
        {db::ftString, 30, 30, 0},  {db::ftFixedChar, 5, 5, 0}, {db::ftBytes, 8, 8, 0},
        {db::ftBCD, 4, 0, 4},       {db::ftInteger, 9, 0, 0},   {db::ftMemo, 9, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.type));
        TFieldDescImage desc;
        // The filling makes any byte that the encode fails to write stand out, since unused bytes
        // are expected to be 0.
        desc.fill(0xEE);
        // The name of 40 characters is longer than its slot and must be cut to 30 without running
        // into the bytes after it.
        TKAVORITable::EncodeFieldDesc(desc, std::string(40, 'n'), c.size, c.type);
        EXPECT_EQ(cursordesc::FieldName(desc.data()), std::string(30, 'n'));
        EXPECT_EQ(desc[kFieldDescTypeOfs], FieldTypeToEngine(c.type).Type);
        EXPECT_EQ(desc[kFieldDescSubTypeOfs], FieldTypeToEngine(c.type).SubType);
        EXPECT_EQ(desc[kFieldDescSizeOfs], c.sizeByte);
        EXPECT_EQ(desc[kFieldDescDecimalsOfs], c.decimalsByte);
        EXPECT_EQ(desc[fdNumber], 0);
        EXPECT_EQ(desc[fdRequired], 0);
        // The last byte of the descriptor shows that the clearing reaches its end.
        EXPECT_EQ(desc[kFieldDescSize - 1], 0);
    }
}

TEST_F(TableComponentTest, InitFieldDefsOfAClosedTable) {
    MakeSystemAndUnits();
    auto unit = TableOn("unit");
    // The definitions can be read without opening the table for the caller; it stays closed and
    // keeps no flags.
    unit->InitFieldDefs();
    EXPECT_FALSE(unit->Active());
    EXPECT_EQ(unit->DBFlags(), 0);
    ASSERT_EQ(unit->FieldDefs.Count(), 5);
    EXPECT_EQ(unit->FieldDefs[3].Name, "location");
    // Positions count from 0 and field numbers from 1, so the definition at 3 has number 4.
    EXPECT_EQ(unit->FieldDefs[3].FieldNo, 4);
    EXPECT_EQ(unit->FieldDefs[4].DataType, db::ftCurrency);
}

TEST_F(TableComponentTest, ChangedNamesMarkTheDefinitionsOutOfDate) {
    MakeSystemAndUnits();
    struct Case {
        const char* what;
        std::function<void(TKAVORITable&)> change;
    };
    // Dir.Path ends with a separator, so adding "." names the same folder in other words. The
    // changed text alone is enough to mark the definitions.
    const Case cases[] = {
        {"table name", [](TKAVORITable& t) { t.SetTableName("system"); }},
        {"database name", [&](TKAVORITable& t) { t.SetDatabaseName(Dir.Path + "."); }},
        {"session name", [](TKAVORITable& t) { t.SetSessionName("Other"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto unit = TableOn("unit");
        // Opening brings the field definitions up to date and the next call the index definitions.
        // Both stay marked as current after Close, so the false below comes from the change.
        unit->Open();
        unit->UpdateIndexDefs();
        // The table must be closed before the change, because its names cannot be set while it is
        // open.
        unit->Close();
        ASSERT_TRUE(unit->FieldDefs.Updated);
        ASSERT_TRUE(unit->IndexDefs.Updated);
        c.change(*unit);
        EXPECT_FALSE(unit->FieldDefs.Updated);
        EXPECT_FALSE(unit->IndexDefs.Updated);
    }
}

TEST_F(TableComponentTest, IndexSelectionByNameOrFields) {
    MakeSystemAndUnits();
    auto unit = TableOn("unit");
    unit->SetIndexFieldNames("system");
    EXPECT_EQ(unit->IndexFieldNames(), "system");
    // An index is chosen either by name or by fields. Setting one clears the other, as the checks
    // after the later switch to iSystem show in the opposite direction.
    EXPECT_EQ(unit->IndexName(), "");
    unit->Open();
    // The field list was set while the table was closed and is turned into an index only by Open;
    // iSystem has number 1.
    EXPECT_EQ(unit->Handle()->IndexNo(), 1);
    EXPECT_EQ(Column(*unit, "system"), (std::vector<std::string>{"1", "1", "1", "2"}));
    // Back to the primary index, and to the secondary by name while open.
    unit->SetIndexFieldNames("");
    EXPECT_EQ(unit->Handle()->IndexNo(), 0);
    unit->Last();
    unit->SetIndexName("iSystem");
    EXPECT_EQ(unit->IndexName(), "iSystem");
    EXPECT_EQ(unit->IndexFieldNames(), "");
    EXPECT_EQ(unit->Handle()->IndexNo(), 1);
    // Last stood on ID 4 in primary order, and the switch to iSystem must stay on that record.
    EXPECT_EQ(unit->FieldByName("ID")->AsInteger(), 4);

    // On an open table a field list without an index is refused at once, and the former choice
    // stays in force.
    EXPECT_EQ(DatabaseErrorOf([&] { unit->SetIndexFieldNames("nosuch"); }), "No index for fields 'nosuch'");
    EXPECT_EQ(unit->IndexName(), "iSystem");
    unit->Close();
    // On a closed table the same list is accepted, since there is no cursor to check it against;
    // the error waits for Open.
    unit->SetIndexFieldNames("nosuch");
    EXPECT_EQ(DatabaseErrorOf([&] { unit->Open(); }), "No index for fields 'nosuch'");
    EXPECT_FALSE(unit->Active());
    EXPECT_EQ(unit->DBFlags(), 0);
}

// Setting the index keeps the active record, also with a data link that keeps more buffers than
// there are rows; setting the index in use again changes nothing, even after a Lookup moved the
// cursor.
TEST_F(TableComponentTest, SettingTheIndexKeepsTheActiveRecord) {
    // The V values put the rows in a different order on each index: by ID they run 1, 2, 3, 4, and
    // on iV they run 1, 3, 4, 2 (8, 12, 23, 202).
    Define("t", {{"ID", db::ftAutoInc}, {"V", db::ftInteger}}, {{"", "ID", db::ixPrimary | db::ixUnique}, {"iV", "V"}});
    Fill("t", {{{"V", int64_t{8}}}, {{"V", int64_t{202}}}, {{"V", int64_t{12}}}, {{"V", int64_t{23}}}});
    auto t = TableOn("t");
    db::TDataSource source(nullptr);
    struct TGrid : db::TDataLink {
    } grid;
    source.SetDataSet(t.get());
    grid.SetDataSource(&source);
    // Five buffers for four rows, so the link can never be filled completely.
    grid.SetBufferCount(5);
    t->Open();
    // The second switch picks by fields the index the first one picked by name, and the third
    // returns to the primary, ready for the next round.
    const std::function<void()> switches[] = {
        [&] { t->SetIndexName("iV"); },
        [&] { t->SetIndexFieldNames("V"); },
        [&] { t->SetIndexName(""); },
    };
    for (int64_t id = 1; id <= 4; ++id) {
        for (size_t s = 0; s < std::size(switches); ++s) {
            SCOPED_TRACE("ID " + std::to_string(id) + ", switch " + std::to_string(s));
            // The record is placed again before each switch, so one failing switch does not upset
            // the ones after it.
            ASSERT_TRUE(t->Locate("ID", {id}, 0));
            switches[s]();
            EXPECT_EQ(t->FieldByName("ID")->AsInteger(), id);
        }
    }
    t->SetIndexName("iV");
    t->First();
    // The search goes to the end of iV, where 202 stands, while the current record is still ID 1.
    EXPECT_EQ(t->Lookup("V", {int64_t{202}}, "ID"), db::Variant(int64_t{2}));
    t->SetIndexName("iV");
    EXPECT_EQ(t->FieldByName("ID")->AsInteger(), 1);
    // After V 8 comes V 12, which is ID 3. A step taken from where the Lookup had ended would not
    // give this row.
    t->Next();
    EXPECT_EQ(t->FieldByName("ID")->AsInteger(), 3);
    t->Close();
    grid.SetDataSource(nullptr);
}

// A refused index name or field list leaves the index, the master range and the record as they
// were.
TEST_F(TableComponentTest, ARefusedIndexKeepsTheMasterRange) {
    MakeSystemAndUnits();
    auto system = TableOn("system");
    auto unit = TableOn("unit");
    db::TDataSource source(nullptr);
    source.SetDataSet(system.get());
    unit->SetIndexName("iSystem");
    unit->SetMasterSource(&source);
    unit->SetMasterFields("ID");
    system->Open();
    unit->Open();
    ASSERT_EQ(Column(*unit, "ID"), (std::vector<std::string>{"1", "2", "3"}));
    unit->First();
    unit->Next();
    // An unknown name is refused by the engine with an error code, an unknown field list by the
    // component with a message. Both ways must leave the table as it was.
    EXPECT_EQ(ErrorCodeOf([&] { unit->SetIndexName("bogus"); }), KAVORI_INVALIDINDEXNAME);
    EXPECT_EQ(unit->IndexName(), "iSystem");
    EXPECT_EQ(unit->Handle()->IndexNo(), 1);
    EXPECT_EQ(unit->FieldByName("ID")->AsInteger(), 2);
    // The whole table has four rows, so a count of 3 shows that the master's range is still set.
    EXPECT_EQ(unit->GetRecordCount(), 3);
    EXPECT_EQ(DatabaseErrorOf([&] { unit->SetIndexFieldNames("nosuch"); }), "No index for fields 'nosuch'");
    EXPECT_EQ(Column(*unit, "ID"), (std::vector<std::string>{"1", "2", "3"}));
    // The link has to be working as well: the next master record must still move the range to row
    // 4.
    system->Next();
    EXPECT_EQ(Column(*unit, "ID"), (std::vector<std::string>{"4"}));
    unit->Close();
    system->Close();
}

TEST_F(TableComponentTest, CircularDataLinksAreRefused) {
    MakeSystemAndUnits();
    auto a = TableOn("system");
    auto b = TableOn("unit");
    // A second component on the same table. Circles are judged by components, so two tables of one
    // name in a chain are allowed.
    auto c = TableOn("unit");
    db::TDataSource sourceA(nullptr);
    db::TDataSource sourceB(nullptr);
    db::TDataSource sourceC(nullptr);
    sourceA.SetDataSet(a.get());
    sourceB.SetDataSet(b.get());
    sourceC.SetDataSet(c.get());
    b->SetMasterSource(&sourceA);
    c->SetMasterSource(&sourceB);
    EXPECT_EQ(c->GetDataSource(), &sourceB);
    // The chain is c to b to a, so this link would close a circle of three. The check has to
    // follow the sources all the way, as a and c are not linked directly.
    EXPECT_EQ(DatabaseErrorOf([&] { a->SetMasterSource(&sourceC); }), "Circular data links are not allowed.");
    // The shortest circle, a table that is its own master, is refused too.
    EXPECT_EQ(DatabaseErrorOf([&] { a->SetMasterSource(&sourceA); }), "Circular data links are not allowed.");
    // A refused source is not kept, not even for a moment after the error.
    EXPECT_EQ(a->MasterSource(), nullptr);
}

TEST_F(TableComponentTest, OpenOptionsNeedAClosedTable) {
    MakeSystemAndUnits();
    auto unit = TableOn("unit");
    unit->SetExclusive(true);
    // The index for the fields is found from the exclusive table's own cursor.
    unit->SetIndexFieldNames("system");
    unit->Open();
    EXPECT_TRUE(unit->Handle()->Exclusive());
    EXPECT_EQ(unit->Handle()->IndexNo(), 1);
    const std::string closedOnly = "Cannot perform this operation on an open dataset";
    // The closed-only rule covers the exclusive setting and the table name alike, both being used
    // when the table is opened.
    EXPECT_EQ(DatabaseErrorOf([&] { unit->SetExclusive(false); }), closedOnly);
    EXPECT_EQ(DatabaseErrorOf([&] { unit->SetTableName("system"); }), closedOnly);
    // The exclusive table's definitions come from its own cursor.
    unit->UpdateIndexDefs();
    // The two are the primary index and iSystem.
    EXPECT_EQ(unit->IndexDefs.Count(), 2);
    EXPECT_EQ(unit->EngineVersion(), "3.24");
}

}  // namespace
}  // namespace kavori::testing
