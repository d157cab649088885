// The generator of the Data folder: every table opens through the table component with the
// schema's columns and indexes, the blank-data archive holds the project tables empty and is the
// same in every run, and bad rows stop it naming file and line.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "components/table_test_support.h"
#include "data/generator/data_folder.h"
#include "tests/common/command_output.h"
#include "tests/common/file_bytes.h"
#include "tests/common/fixed_clock.h"

namespace kavori::testing {
namespace {

namespace fs = std::filesystem;

// The sample rows of data/rows.
std::vector<kodata::TDataRows> SampleRows() {
    // The rows come from the source tree, found through an environment variable. EXPECT_NE does
    // not stop the function, so the loop below falls back to "." instead of building a path from a
    // null pointer.
    const char* source = std::getenv("KO_SOURCE_DIR");
    EXPECT_NE(source, nullptr) << "KO_SOURCE_DIR is not set";
    std::vector<fs::path> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(fs::path(source ? source : ".") / "data" / "rows"))
        files.push_back(entry.path());
    // directory_iterator promises no order, so the paths are sorted to hand the generator its
    // tables in the same sequence on every machine.
    std::sort(files.begin(), files.end());
    std::vector<kodata::TDataRows> rows;
    for (const fs::path& file : files) rows.push_back(kodata::ReadRowsFile(file.string()));
    return rows;
}

using DataFolderTest = TableTest;

// Works in two halves. The loop compares each written table with kSchemaTables, which shows that
// the generator follows the schema. The literal lists after it check the schema itself, since a
// wrong entry there would pass the loop unnoticed.
TEST_F(DataFolderTest, EveryTableOpensWithTheSchemasColumnsAndIndexes) {
    kodata::WriteDataFolder(Dir.Path, SampleRows());
    ASSERT_EQ(std::size(kodata::kSchemaTables), 17u);
    for (const kodata::TSchemaTable* schema : kodata::kSchemaTables) {
        SCOPED_TRACE(schema->Name);
        EXPECT_TRUE(Dir.Has(std::string(schema->Name) + ".DAT"));
        auto table = TableOn(schema->Name);
        table->Open();
        // Has to be an ASSERT: the loop below uses the table's field positions to index
        // schema->Columns, and with unequal counts it could read past the end.
        ASSERT_EQ(table->FieldDefs.Count(), static_cast<int>(schema->Columns.size()));
        for (int i = 0; i < table->FieldDefs.Count(); ++i) {
            const kodata::TSchemaColumn& column = schema->Columns[static_cast<size_t>(i)];
            EXPECT_EQ(table->FieldDefs[i].Name, column.Name);
            EXPECT_EQ(table->FieldDefs[i].DataType, column.Type) << column.Name;
            // The size is compared for string columns only; for other types the name and the type
            // are what count.
            if (column.Type == db::ftString) {
                EXPECT_EQ(table->FieldDefs[i].Size, column.Size) << column.Name;
            }
        }
        // Called before IndexDefs is read, so that the definitions come from the table on disk.
        // They are compared by position, so the order of the indexes in the schema matters too.
        table->UpdateIndexDefs();
        ASSERT_EQ(table->IndexDefs.Count(), static_cast<int>(schema->Indexes.size()));
        for (int i = 0; i < table->IndexDefs.Count(); ++i) {
            const kodata::TSchemaIndex& index = schema->Indexes[static_cast<size_t>(i)];
            EXPECT_EQ(table->IndexDefs[i].Name, index.Name);
            EXPECT_EQ(table->IndexDefs[i].Fields, index.Fields);
            EXPECT_EQ(table->IndexDefs[i].Options, index.Options) << index.Name;
        }
        // Project tables start empty; user parts are the user's.
        const std::string name = schema->Name;
        // Every table that is not a project table, userParts or control must get at least one
        // record from the sample rows. A new schema table outside these groups therefore needs
        // rows in data/rows, or the else branch fails.
        if (schema->Project || name == "userParts" || name == "control") {
            EXPECT_EQ(table->GetRecordCount(), 0);
        } else {
            EXPECT_GT(table->GetRecordCount(), 0);
        }
    }

    // The columns the rest of the program names, read from the tables as made.
    struct Column {
        std::string table;
        int position;
        std::string name;
        db::TFieldType type;
        int32_t size;
    };
    // Positions count from 0, and a size of 0 stands beside types whose size is not compared. A
    // column inserted ahead of a listed one fails here: with one more column before "label" in
    // pipe, position 7 would hold another name.
    const Column columns[] = {
        {"unit", 0, "unit", db::ftString, 30},        {"unit", 1, "ID", db::ftAutoInc, 0},
        {"unit", 2, "system", db::ftInteger, 0},      {"unit", 3, "branch", db::ftInteger, 0},
        {"unit", 4, "height", db::ftFloat, 0},        {"unit", 5, "desc", db::ftString, 30},
        {"unit", 6, "location", db::ftString, 30},    {"unit", 7, "price", db::ftCurrency, 0},
        {"unit", 8, "childWire", db::ftInteger, 0},   {"pipe", 0, "ID", db::ftAutoInc, 0},
        {"pipe", 7, "label", db::ftString, 10},       {"pipe", 9, "length", db::ftFloat, 0},
        {"system", 0, "systemName", db::ftString, 30}, {"system", 9, "buildPipework", db::ftBoolean, 0},
        {"system", 21, "Sub2Height", db::ftFloat, 0}, {"branchPipe", 1, "branchKit", db::ftString, 20},
        {"header", 4, "kit", db::ftString, 20},       {"kitPrices", 2, "Model", db::ftString, 20},
        {"kesmain", 18, "UnitSize", db::ftFloat, 0},  {"kesmain", 9, "TradeSystemPrice", db::ftCurrency, 0},
        {"parts", 7, "QR_Acc", db::ftBoolean, 0},     {"pipeSizes", 0, "ID", db::ftInteger, 0},
        {"translate", 4, "ReplaceText", db::ftMemo, 0}, {"control", 1, "Name", db::ftString, 30},
    };
    for (const Column& want : columns) {
        SCOPED_TRACE(want.table + "." + want.name);
        auto table = TableOn(want.table);
        table->Open();
        // Guards the index into FieldDefs on the next line. As a fatal check it ends the whole
        // test, so the columns after a failing one are not looked at.
        ASSERT_LT(want.position, table->FieldDefs.Count());
        const db::TFieldDef& def = table->FieldDefs[want.position];
        EXPECT_EQ(def.Name, want.name);
        EXPECT_EQ(def.DataType, want.type);
        if (want.type == db::ftString) {
            EXPECT_EQ(def.Size, want.size);
        }
    }
    auto unit = TableOn("unit");
    unit->Open();
    // The list above names positions 0 to 8 of unit, so a count of 9 shows that there is no
    // further column behind them.
    EXPECT_EQ(unit->FieldDefs.Count(), 9);
    unit->UpdateIndexDefs();
    ASSERT_EQ(unit->IndexDefs.Count(), 3);
    EXPECT_EQ(unit->IndexDefs[0].Fields, "ID");
    EXPECT_EQ(unit->IndexDefs[0].Options, db::ixPrimary | db::ixUnique);
    EXPECT_EQ(unit->IndexDefs[1].Name, "ibranch");
    EXPECT_EQ(unit->IndexDefs[1].Fields, "branch");
    EXPECT_EQ(unit->IndexDefs[2].Name, "iSystem");
    EXPECT_EQ(unit->IndexDefs[2].Fields, "system");
}

TEST_F(DataFolderTest, TheBlankDataArchiveHoldsTheTenProjectTablesEmptyAndIsTheSameEveryRun) {
    // Whatever the time, the same bytes.
    {
        // The fraction is the part of the day, so 0.25 is 06:00 and 0.75 in the next block is
        // 18:00. Each clock lives only in its own block, so the first is gone before the second is
        // set.
        FixedClock clock(rtl::EncodeDate(2026, 12, 13) + 0.25);
        kodata::WriteBlankDataArchive(Dir.File("one.zip"));
    }
    {
        FixedClock clock(rtl::EncodeDate(2031, 6, 1) + 0.75);
        kodata::WriteBlankDataArchive(Dir.File("two.zip"));
    }
    EXPECT_EQ(ReadFileBytes(Dir.File("one.zip")), ReadFileBytes(Dir.File("two.zip")));
    // Two empty results would also compare equal, so this makes sure that the comparison above was
    // between real contents.
    EXPECT_FALSE(ReadFileBytes(Dir.File("one.zip")).empty());

    // python3 -m zipfile -l: a heading, then name, date, time and size per entry.
    std::istringstream listing(CommandOutput("python3 -m zipfile -l '" + Dir.File("one.zip") + "'"));
    std::string line;
    // Drops the heading, so that the loop below starts at the first entry.
    std::getline(listing, line);
    std::vector<std::string> names;
    // Reads four words separated by white space per entry, which works because no entry name holds
    // a space. If the command printed nothing, names stays empty and the comparison with want
    // fails.
    for (std::string name, date, time, size; listing >> name >> date >> time >> size;) {
        names.push_back(name);
        // The entries carry one fixed time stamp, neither of the two clock times set above; a
        // stamp taken from the clock would make the archives differ.
        EXPECT_EQ(date + " " + time, "2000-01-01 00:00:00") << name;
    }
    // Listed in byte order, where capitals come before small letters, hence HR first. The order
    // counts, because the names are compared as a sequence.
    const std::vector<std::string> tables = {"HR",   "branch", "branchItems", "branchPipe",   "header",
                                             "pipe", "system", "unit",        "wire",         "wiringSystem"};
    std::vector<std::string> want;
    // Each table gives two neighbouring entries, HR.DAT, HR.IDX, branch.DAT and so on, 20 in all.
    for (const std::string& table : tables) want.insert(want.end(), {table + ".DAT", table + ".IDX"});
    EXPECT_EQ(names, want);

    // Unpacked by the same reader, each table opens empty with its columns.
    CommandOutput("python3 -m zipfile -e '" + Dir.File("one.zip") + "' '" + Dir.File("blank") + "'");
    for (const std::string& name : tables) {
        SCOPED_TRACE(name);
        auto table = std::make_unique<TKAVORITable>(nullptr);
        // Points the table at the folder the archive was unpacked into, so that what is opened is
        // the archive's content.
        table->SetDatabaseName(Dir.File("blank"));
        table->SetTableName(name);
        table->Open();
        EXPECT_EQ(table->GetRecordCount(), 0);
        EXPECT_EQ(table->FieldDefs.Count(), static_cast<int>(kodata::SchemaTable(name).Columns.size()));
    }
}

// Two runs on the same rows at different times write the same bytes into every file.
TEST_F(DataFolderTest, TheSampleDataFolderIsTheSameEveryRun) {
    // Read once and used for both runs, so that only the folder and the clock differ between them.
    const std::vector<kodata::TDataRows> rows = SampleRows();
    // The closing slash is needed because file names are appended directly to these strings below.
    const std::string folders[] = {Dir.File("one/"), Dir.File("two/")};
    const rtl::TDateTime times[] = {rtl::EncodeDate(2026, 12, 13) + 0.25, rtl::EncodeDate(2031, 6, 1) + 0.75};
    for (int i = 0; i < 2; ++i) {
        fs::create_directory(folders[i]);
        FixedClock clock(times[i]);
        kodata::WriteDataFolder(folders[i], rows);
    }
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folders[0]))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    // 17 tables of two files each, translate's BLOB file and the archive.
    EXPECT_EQ(names.size(), 17u * 2u + 2u);
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        EXPECT_EQ(ReadFileBytes(folders[0] + name), ReadFileBytes(folders[1] + name));
    }
}

// Rows for two tables are enough: the others are still created, as the empty parts table shows,
// and the archive is written as well.
TEST_F(DataFolderTest, ADataFolderFromATestsOwnRows) {
    const auto text = [](const char* value) { return db::Variant(std::string(value)); };
    kodata::WriteDataFolder(Dir.Path, {{"system", {"systemName", "CUModelNo"}, {{text("System 1"), text("O-8RE3")}}},
                                       {"kitPrices", {"ID", "Model", "Price"}, {{1, text("QI-32DX1DZ"), 20.5}}}});
    EXPECT_TRUE(Dir.Has("blankdata.zip"));
    auto system = TableOn("system");
    system->Open();
    EXPECT_EQ(Column(*system, "CUModelNo"), (std::vector<std::string>{"O-8RE3"}));
    // The row above gives no ID for system, so the 1 read here was filled in when the record was
    // written.
    EXPECT_EQ(system->FieldByName("ID")->AsInteger(), 1);
    auto prices = TableOn("kitPrices");
    prices->Open();
    EXPECT_EQ(Column(*prices, "Price"), (std::vector<std::string>{"20.5"}));
    auto parts = TableOn("parts");
    parts->Open();
    EXPECT_EQ(parts->GetRecordCount(), 0);
}

// Rows as text: UTF-8 made Windows-1252, quoting, empty values as Null.
TEST_F(DataFolderTest, RowsAreReadAsWindows1252Text) {
    // The first literal is split after \x9F because a hex escape takes in every hex digit that
    // follows, and the "e" of "en" is one. The expected value further down is split for the same
    // reason.
    const std::string csv =
        "FormName,ItemType,ItemName,Country,ReplaceText\n"
        ",other,1,GERMANY,Au\xC3\x9F" "en \xE2\x82\xAC \xC2\xA3 \xC3\xBC\n"
        "frmMain,MessageDlg,2,UK,\"Two lines,\nwith \"\"quotes\"\"\"\r\n"
        "\n"
        ",other,3,UK,\n";
    const kodata::TDataRows rows = kodata::ParseRows(kodata::SchemaTable("translate"), csv, "translate.csv");
    EXPECT_EQ(rows.Columns, (std::vector<std::string>{"FormName", "ItemType", "ItemName", "Country", "ReplaceText"}));
    // The blank line makes no record, and the line break inside quotes does not end one, so three
    // records remain.
    ASSERT_EQ(rows.Rows.size(), 3u);
    EXPECT_EQ(rows.Rows[0][0], db::Variant());
    // Each character becomes a single byte: C3 9F is U+00DF and turns into DF, while E2 82 AC is
    // the euro sign, which Windows-1252 keeps at 80.
    EXPECT_EQ(rows.Rows[0][4], db::Variant(std::string("Au\xDF" "en \x80 \xA3 \xFC")));
    // The break inside the quotes stays, each doubled quote becomes one, and the carriage return
    // that ends the record is not part of the value.
    EXPECT_EQ(rows.Rows[1][4], db::Variant(std::string("Two lines,\nwith \"quotes\"")));
    EXPECT_EQ(rows.Rows[2][4], db::Variant());

    const kodata::TDataRows numbers =
        kodata::ParseRows(kodata::SchemaTable("kesmain"), "maxUnits,UnitSize,TradeFCPrice\n-3,2.5e2,1234.5678\n", "k.csv");
    // The whole number arrives as int64_t, and 2.5e2 shows that a float column takes an exponent.
    EXPECT_EQ(numbers.Rows[0], (std::vector<db::Variant>{int64_t{-3}, 250.0, 1234.5678}));
}

// A bad row names file and line (the line a record begins on, counting line breaks in quotes).
TEST_F(DataFolderTest, BadRowsNameFileAndLine) {
    struct Case {
        std::string table;
        // A std::string, not a char pointer, because one case holds a zero byte and is built with
        // its length: 15 bytes of header line and 9 of record make 24.
        std::string csv;
        std::string error;
    };
    const Case cases[] = {
        {"pipeSizes", "ID,SI,Imperial\n1,6 mm,x\n2,\xE2\x80\x8B,y\n",
         "p.csv:3: column SI: '\xE2\x80\x8B' has a character outside Windows-1252"},
        {"pipeSizes", "ID,SI,Imperial\n1,\xC3\x28,y\n", "p.csv:2: column SI: '\xC3\x28' has a character outside Windows-1252"},
        {"pipeSizes", "ID,SI,Imperial\n1,\xC1\x81,y\n", "p.csv:2: column SI: '\xC1\x81' has a character outside Windows-1252"},
        {"pipeSizes", std::string("ID,SI,Imperial\n1,6\0mm,x\n", 24),
         "p.csv:2: column SI: '6\\x00mm' has a character outside Windows-1252"},
        {"pipeSizes", "ID,SI,Imperial\n1,6 mm\n", "p.csv:2: 2 values for 3 columns"},
        {"pipeSizes", "ID,SI,Imperial\n1,6 mm,x,y\n", "p.csv:2: 4 values for 3 columns"},
        {"pipeSizes", "ID,SI,Imperial\n1.5,6 mm,x\n", "p.csv:2: column ID: '1.5' is no whole number"},
        {"pipeSizes", "ID,SI,Imperial\n3000000000,6 mm,x\n", "p.csv:2: column ID: '3000000000' is no whole number"},
        {"pipeSizes", "ID,SI,Imperial\n 1,6 mm,x\n", "p.csv:2: column ID: ' 1' is no whole number"},
        {"pipeSizes", "ID,SI,Imperial\n1,12345678901,x\n",
         "p.csv:2: column SI: '12345678901' is longer than 10 characters"},
        {"pipeSizes", "ID,Metric\n", "p.csv:1: 'Metric' is no column of pipeSizes"},
        {"pipeSizes", "ID,SI,id\n", "p.csv:1: column 'id' given twice"},
        {"pipeSizes", "ID,SI\n1,\"6 mm\n", "p.csv:2: a quoted value is not closed"},
        {"pipeSizes", "ID,SI\n1,\"6\" mm\n", "p.csv:2: text after a closing quote"},
        {"pipeSizes", "ID,SI\n1,6\"mm\n", "p.csv:2: a quote inside an unquoted value"},
        {"kesmain", "UnitSize\n1,5\n", "p.csv:2: 2 values for 1 columns"},
        {"kesmain", "UnitSize\n25 kW\n", "p.csv:2: column UnitSize: '25 kW' is no number"},
        {"kesmain", "TradeFCPrice\n1,234.50\n", "p.csv:2: 2 values for 1 columns"},
        {"parts", "userPart\nyes\n", "p.csv:2: column userPart: 'yes' is neither true nor false"},
        {"translate", "ItemName,ReplaceText\n1,\"one\ntwo\"\n2,\"x\"\n3,\xFF\n",
         "p.csv:5: column ReplaceText: '\xFF' has a character outside Windows-1252"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.csv);
        try {
            kodata::ParseRows(kodata::SchemaTable(c.table), c.csv, "p.csv");
            // Reached only when nothing was thrown. It does not end the test, so the remaining
            // cases still run.
            ADD_FAILURE() << "no error";
        } catch (const kodata::EDataError& e) {
            EXPECT_EQ(std::string(e.what()), c.error);
        }
    }
}

// These rows skip the CSV reader, so the errors name the table and the row, counted from 1,
// instead of a file and line.
TEST_F(DataFolderTest, RowsTheTablesCannotTakeStopTheGenerator) {
    const auto text = [](const char* value) { return db::Variant(std::string(value)); };
    struct Case {
        std::vector<kodata::TDataRows> rows;
        std::string error;
    };
    // In the first case row 1 asks for the ID it gets, but the second record is numbered 2 while
    // its row says 5. The last case shows that an unknown table is refused even without rows.
    const Case cases[] = {
        {{{"parts", {"ID", "Desc"}, {{1, text("a")}, {5, text("b")}}}}, "parts row 2: ID is 2, not 5"},
        {{{"parts", {"ID", "Desc"}, {{1}}}}, "parts row 1: 1 values for 2 columns"},
        {{{"memParts", {"ID"}, {}}}, "no table 'memParts' in the schema"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        // A new folder for each case, so that tables written before one error cannot affect the
        // next case.
        ScratchDir folder;
        try {
            kodata::WriteTables(folder.Path, c.rows);
            ADD_FAILURE() << "no error";
        } catch (const kodata::EDataError& e) {
            EXPECT_EQ(std::string(e.what()), c.error);
        }
    }
}

}  // namespace
}  // namespace kavori::testing
