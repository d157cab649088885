// Result tables: the names of result columns, the choice of the result table, the table created
// from a select list as it lands in the .DAT file, and the index search for a live ORDER BY.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/data_cursor.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/data_file.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/field_keys.h"
#include "engine/storage/field_types.h"
#include "engine/storage/index_file.h"

#include "tests/common/fake_table.h"
#include "tests/common/file_bytes.h"
#include "tests/core/table_builders.h"
#include "tests/sql/sql_test_support.h"

namespace kavori::testing {
namespace {

using SqlResultTableTest = SqlTest;

struct NamedItem {
    uint8_t aggregate;
    std::string column;  // empty for an expression
    std::string alias;
};

// The result names the items get when named in order, joined by "|".
std::string ResultNames(sql::TDataQuery& query, const std::vector<NamedItem>& items) {
    query.SelectList.clear();
    for (size_t i = 0; i < items.size(); ++i) query.SelectList.push_back(std::make_unique<sql::TResultField>(&query));
    std::string names;
    for (size_t i = 0; i < items.size(); ++i) {
        sql::TResultField& item = *query.SelectList[i];
        item.ResultName = query.MakeResultName(items[i].aggregate, items[i].column, items[i].alias, &item);
        names += (i ? "|" : "") + item.ResultName;
    }
    return names;
}

TEST_F(SqlResultTableTest, ResultNames) {
    const std::string thirty = "abcdefghijklmnopqrstuvwxyz0123";  // 30 characters
    const std::string longer = thirty + "tail";
    struct Case {
        std::vector<NamedItem> items;
        std::string names;
    };
    const Case cases[] = {
        {{{sql::akNone, "a", ""}, {sql::akNone, "a", ""}}, "a|a_1"},
        {{{sql::akNone, "a", "x"}, {sql::akNone, "b", "x"}, {sql::akNone, "c", "X"}}, "x|x_1|X_2"},
        {{{sql::akSum, "qty", ""}, {sql::akSum, "qty", ""}}, "Sum Of qty|Sum Of qty_1"},
        {{{sql::akCount, "*", ""}}, "Count Of *"},
        {{{sql::akNone, "", ""}, {sql::akNone, "", ""}}, "Expression|Expression_1"},
        {{{sql::akRunSum, "", ""}, {sql::akMin, "", ""}, {sql::akMax, "", ""}, {sql::akAvg, "", ""},
          {sql::akCount, "", ""}},
         "Running Sum Of Expr|Min Of Expr|Max Of Expr|Average Of Expr|Count Of Expr"},
        {{{sql::akAvg, "price", ""}, {sql::akMax, "price", ""}}, "Average Of price|Max Of price"},
        // A suffix takes the place of the name's first characters.
        {{{sql::akNone, thirty, ""}, {sql::akNone, thirty, ""}}, thirty + "|" + thirty.substr(2) + "_1"},
        // An alias keeps its last 30 characters.
        {{{sql::akNone, "a", longer}}, longer.substr(4)},
        // Names longer than 30 characters are cut before they are compared.
        {{{sql::akNone, longer, ""}, {sql::akNone, thirty + "other", ""}}, thirty + "|" + thirty.substr(2) + "_1"},
        // "a_1" written by the user makes the second "a" go on to "a_2".
        {{{sql::akNone, "a", ""}, {sql::akNone, "b", "a_1"}, {sql::akNone, "a", ""}}, "a|a_1|a_2"},
    };
    auto statement = NewStatement();
    sql::TDataQuery owned(statement.get());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.names);
        EXPECT_EQ(ResultNames(owned, c.items), c.names);
    }
}

// A table t (k auto-increment, a CHAR(10), x SMALLINT), made through a cursor.
void MakeTableT(TDataDirectory& db) {
    CreateCheckedTable(db, "t", 0,
                       {MakeField(1, "k", ftInt32, fstAutoInc), MakeField(2, "a", ftString, 0, 10),
                        MakeField(3, "x", ftInt16)},
                       {TIndexDescImage{}});
}

// Opens the cursors of the parsed query's source tables.
void OpenSources(sql::TDataQuery& query) {
    for (auto& source : query.SourceTables) {
        source->Cursor = std::make_unique<TDataCursor>(query.Statement->Directory);
        source->Cursor->SetTableName(source->TableName);
        source->Cursor->Open();
    }
}

// A select-list item of the query with its result members.
sql::TResultField& AddItem(sql::TDataQuery& query, uint8_t aggregate, bool expression, std::string column,
                           std::string name, uint8_t type, uint8_t subType, int32_t size, uint16_t fieldNumber) {
    auto item = std::make_unique<sql::TResultField>(&query);
    item->SourceTable = query.SourceTables.front().get();
    item->TableName = "t";
    item->ColumnName = std::move(column);
    item->FieldNumber = fieldNumber;
    item->Aggregate = aggregate;
    item->IsExpression = expression;
    item->ResultName = std::move(name);
    item->ResultType = type;
    item->ResultSubType = subType;
    item->ResultSize = size;
    item->ResultPosition = static_cast<uint16_t>(query.SelectList.size() + 1);
    query.SelectList.push_back(std::move(item));
    return *query.SelectList.back();
}

std::string ShortString(const uint8_t* at) { return std::string(reinterpret_cast<const char*>(at + 1), at[0]); }

// The field descriptors stored in a .DAT file, one line each: number, name, type/subtype, declared
// size, hidden flag and origin.
std::string StoredFields(const std::string& fileName) {
    const std::vector<uint8_t> bytes = ReadFileBytes(fileName);
    if (bytes.size() < size_t{kDataHeaderSize}) return "no file " + fileName;
    const auto count = LoadLE<uint16_t>(&bytes[dhFieldCount]);
    std::string lines;
    for (uint16_t i = 0; i < count; ++i) {
        const uint8_t* d = &bytes[kDataHeaderSize + size_t{kDataFieldDescSize} * i];
        lines += std::to_string(LoadLE<uint16_t>(d + fdNumber)) + " " + ShortString(d + fdName) + " " +
                 std::to_string(d[kFieldDescTypeOfs]) + "/" + std::to_string(d[kFieldDescSubTypeOfs]) + " size " +
                 std::to_string(d[kFieldDescSizeOfs]) + (d[252] ? " hidden" : "") + " origin '" +
                 ShortString(d + 254) + "'\n";
    }
    return lines;
}

TEST_F(SqlResultTableTest, CreatedTableAsStored) {
    MakeTableT(*db);
    auto statement = Parsed("SELECT k, AVG(x) INTO out FROM t");
    sql::TDataQuery& query = *statement->MasterQuery;
    OpenSources(query);
    query.SelectList.clear();
    AddItem(query, sql::akNone, false, "k", "k", ftInt32, fstAutoInc, 4, 1);
    AddItem(query, sql::akAvg, false, "x", "Average Of x", ftFloat, 0, 8, 3);
    AddItem(query, sql::akNone, false, "a", "a", ftString, 0, 11, 2);
    AddItem(query, sql::akNone, true, "", "Expression", ftString, 0, 21, 0);
    AddItem(query, sql::akSum, false, "x", "Sum Of x", ftInt32, 0, 4, 3);
    query.OpenResultTable(false);
    query.CreateResultTable();
    EXPECT_EQ(StoredFields(dir.Path + "out.DAT"),
              "1 k 6/0 size 0 origin 't.k'\n"
              "2 Average Of x 7/0 size 0 origin 't.x'\n"
              "3 a 1/0 size 10 origin 't.a'\n"
              "4 Expression 1/0 size 20 origin ''\n"
              "5 Sum Of x 6/0 size 0 origin 't.x'\n"
              "6 Sys__Avg__Count6 6/0 size 0 hidden origin ''\n");
    EXPECT_EQ(query.HiddenCountColumns, 1);
    EXPECT_EQ(query.SelectList[1]->HiddenCountField, 6);
    EXPECT_TRUE(query.ResultCursor->IsOpen());
}

TEST_F(SqlResultTableTest, ResultTableChoice) {
    MakeTableT(*db);
    ScratchDir privateDir;
    ScratchDir other;
    session.SetPrivateDir(privateDir.Path);
    struct Case {
        std::string text;
        std::string folder;  // of the result directory; "Memory" for the in-memory database
        std::string table;   // empty: a temporary name
        bool temporary;
    };
    const Case cases[] = {
        {"SELECT a INTO '" + other.Path + "out.dat' FROM t", other.Path, "out", false},
        {"SELECT a INTO '" + other.Path + "out.txt' FROM t", other.Path, "out.txt", false},
        {"SELECT a INTO MEMORY out FROM t", "Memory", "out", false},
        {"SELECT a INTO 'out.DAT' FROM t", dir.Path, "out", false},
        {"SELECT a FROM t", privateDir.Path, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto statement = NewStatement();
        statement->ParseScript(c.text);
        sql::TDataQuery& query = *statement->MasterQuery;
        OpenSources(query);
        query.SelectList.clear();
        AddItem(query, sql::akNone, false, "a", "a", ftString, 0, 11, 2);
        query.OpenResultTable(false);
        query.CreateResultTable();
        ASSERT_NE(query.ResultDirectory, nullptr);
        if (c.folder == "Memory") {
            EXPECT_TRUE(query.ResultDirectory->Path.empty());
        } else {
            EXPECT_EQ(query.ResultDirectory->Path, c.folder);
        }
        const std::string table = query.ResultCursor->TableName();
        if (c.table.empty()) {
            EXPECT_FALSE(table.empty());
        } else {
            EXPECT_EQ(table, c.table);
        }
        EXPECT_EQ(query.ResultCursor->TemporaryTable(), c.temporary);
        if (c.folder != "Memory") {
            EXPECT_EQ(StoredFields(c.folder + table + ".DAT"), "1 a 1/0 size 10 origin 't.a'\n");
        }
    }
}

TEST_F(SqlResultTableTest, IntoTableMustNotBeASource) {
    MakeTableT(*db);
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"SELECT a INTO t FROM t", "The INTO table 't' cannot be a source table of the query"},
        {"SELECT a INTO 'T.dat' FROM t", "The INTO table 'T.dat' cannot be a source table of the query"},
        {"SELECT a INTO u FROM t", "no error"},
        {"SELECT a INTO MEMORY t FROM t", "no error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto statement = Parsed(c.text);
        sql::TDataQuery& query = *statement->MasterQuery;
        OpenSources(query);
        const auto error = EngineErrorOf([&] { query.OpenResultTable(false); });
        EXPECT_EQ(error ? std::to_string(error->ErrorCode) + " " + error->ErrorMessage : "no error",
                  std::string(c.error) == "no error" ? "no error" : "11949 " + std::string(c.error));
    }
    // The source table is still there.
    EXPECT_FALSE(ReadFileBytes(dir.Path + "t.DAT").empty());
}

TEST_F(SqlResultTableTest, OrderByIndexSearch) {
    struct Case {
        const char* order;
        TIndexDescImage index;  // the table's one secondary index
        std::string found;      // the index number, "none", or the error
    };
    // Fields: 1 a, 2 b (integers), 3 s CHAR(10).
    const Case cases[] = {
        {"ORDER BY a DESC", IndexDesc("ad", {1}, false, true, false, {1}), "1"},
        {"ORDER BY a DESC", IndexDesc("a", {1}, false), "none"},
        {"ORDER BY a", IndexDesc("ad", {1}, false, true, false, {1}), "none"},
        {"ORDER BY a", IndexDesc("ab", {1, 2}, false), "1"},
        {"ORDER BY a, b", IndexDesc("a", {1}, false), "none"},
        {"ORDER BY a, b DESC", IndexDesc("ab", {1, 2}, false, false, false, {0, 1}), "1"},
        {"ORDER BY 2", IndexDesc("b", {2}, false), "1"},
        {"ORDER BY t.b", IndexDesc("b", {2}, false), "1"},
        {"ORDER BY s", IndexDesc("s", {3}, false, false, true), "none"},
        {"ORDER BY s NOCASE", IndexDesc("s", {3}, false, false, true), "1"},
        {"ORDER BY s NOCASE", IndexDesc("s", {3}, false), "none"},
        {"ORDER BY 4", IndexDesc("a", {1}, false), "Invalid column number '4' specified in ORDER BY clause"},
        {"ORDER BY z", IndexDesc("a", {1}, false),
         "Invalid column name 'z' or table correlation name '' specified in ORDER BY clause"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.order);
        const std::string table = "o" + std::to_string(++n);
        CreateCheckedTable(*db, table, 0,
                           {MakeField(1, "a", ftInt32), MakeField(2, "b", ftInt32), MakeField(3, "s", ftString, 0, 10)},
                           {TIndexDescImage{}, c.index});
        auto statement = Parsed("SELECT a, b, s FROM " + table + " t " + c.order);
        sql::TDataQuery& query = *statement->MasterQuery;
        OpenSources(query);
        query.SelectList.clear();
        AddItem(query, sql::akNone, false, "a", "a", ftInt32, 0, 4, 1);
        AddItem(query, sql::akNone, false, "b", "b", ftInt32, 0, 4, 2);
        AddItem(query, sql::akNone, false, "s", "s", ftString, 0, 11, 3);
        const auto error = EngineErrorOf([&] { query.FindOrderByIndex(); });
        const std::string found = error ? error->ErrorMessage
                                  : query.OrderByIndexFound ? std::to_string(query.OrderByIndex)
                                                            : "none";
        EXPECT_EQ(found, c.found);
    }
}

TEST_F(SqlResultTableTest, SuffixedNames) {
    EXPECT_EQ(sql::MakeSuffixedName("x", "12"), "x_12");
    EXPECT_EQ(sql::MakeSuffixedName(std::string(27, 'n') + "end", "1"), std::string(25, 'n') + "end_1");
    EXPECT_EQ(sql::MakeSuffixedName(std::string(27, 'n'), "10"), std::string(27, 'n') + "_10");
}

}  // namespace
}  // namespace kavori::testing
