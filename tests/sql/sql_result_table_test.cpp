// Result tables: the names of result columns, the choice of the result table, the table created
// from a select list as it lands in the .DAT file, and the index search for a live ORDER BY.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "engine/core/data_cursor.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/data_file.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/field_keys.h"
#include "engine/storage/field_types.h"
#include "engine/storage/file_layer.h"
#include "engine/storage/index_file.h"

#include "tests/common/file_bytes.h"
#include "tests/sql/sql_fixture.h"
#include "tests/sql/sql_test_support.h"

namespace kavori::testing {
namespace {

using SqlResultTableTest = SqlTest;

// One select item as MakeResultName is given it; sql::akNone stands for an item without an
// aggregate.
struct NamedItem {
    uint8_t aggregate;
    std::string column;  // empty for an expression
    std::string alias;
};

// The result names the items get when named in order, joined by "|".
std::string ResultNames(sql::TDataQuery& query, const std::vector<NamedItem>& items) {
    // The query is shared by the cases of a test, so the items of the case before must go first,
    // or their names would count as taken.
    query.SelectList.clear();
    // The whole list stands before the first name is asked for, so MakeResultName runs while the
    // later items are still unnamed.
    for (size_t i = 0; i < items.size(); ++i) query.SelectList.push_back(std::make_unique<sql::TResultField>(&query));
    std::string names;
    for (size_t i = 0; i < items.size(); ++i) {
        sql::TResultField& item = *query.SelectList[i];
        // The name goes back into its item before the next call. The call itself is handed no list
        // of taken names, so an earlier name can be noticed only through the query: for x, x, X
        // the third call has to find x and x_1 to arrive at X_2.
        item.ResultName = query.MakeResultName(items[i].aggregate, items[i].column, items[i].alias, &item);
        names += (i ? "|" : "") + item.ResultName;
    }
    return names;
}

TEST_F(SqlResultTableTest, ResultNames) {
    const std::string thirty = "abcdefghijklmnopqrstuvwxyz0123";  // 30 characters
    // 34 characters, four over the limit, so as an alias it keeps substr(4):
    // "efghijklmnopqrstuvwxyz0123tail".
    const std::string longer = thirty + "tail";
    struct Case {
        std::vector<NamedItem> items;
        std::string names;
    };
    // Names clash without regard to case, but the item keeps its own spelling, as in X_2. A
    // suffixed name stays within 30 characters: thirty.substr(2) leaves 28, and "_1" fills it up
    // to 30 again.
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
    // Built on the statement and declared after it, so the query is destroyed while its statement
    // still exists.
    sql::TDataQuery owned(statement.get());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.names);
        EXPECT_EQ(ResultNames(owned, c.items), c.names);
    }
}

// Fixture with a source table t whose columns differ in type, so that the type codes in a stored
// result tell where a field came from. The tests mostly stop at Prepare, which already chooses and
// creates the result table.
class SqlResultTableFileTest : public SqlTest {
protected:
    void SetUp() override {
        SqlTest::SetUp();
        // A SELECT without INTO puts its temporary result table in this directory;
        // ResultTableChoice compares against its path.
        session.SetPrivateDir(privateDir.Path);
        CreateSqlTable(*db, {"t", "k AUTOINC, a CHAR(10), x SMALLINT, qty INTEGER, " + kLongName + " INTEGER"});
    }

    // Prepares without executing. The caller has to keep the returned statement for as long as it
    // looks at the query or at a temporary result.
    std::unique_ptr<sql::TQueryStatement> Prepared(const std::string& text, bool live = false) {
        auto statement = NewStatement();
        // Must be set before Prepare, since preparing already settles whether the result is live.
        statement->RequestLive = live;
        statement->Prepare(text);
        return statement;
    }

    // Exactly at the length limit for names, so selecting it twice forces the second name to give
    // up its first two characters for "_1".
    static inline const std::string kLongName = "abcdefghijklmnopqrstuvwxyz0123";  // 30 characters
    ScratchDir privateDir;
};

// Reads a string stored as a length byte followed by its characters, without a terminator. A
// length of 0 gives an empty string, which is how a field without an origin shows up.
std::string ShortString(const uint8_t* at) { return std::string(reinterpret_cast<const char*>(at + 1), at[0]); }

// The bytes of a file as the file layer holds them: those of a temporary table live in memory.
std::vector<uint8_t> HeldFileBytes(const std::string& fileName) {
    TFileList& list = FileList();
    // Held over the search and the whole open, read and close, so the list and the file found in
    // it stay put meanwhile.
    std::lock_guard guard(list.Mutex);
    for (const auto& file : list.Files) {
        if (file->FileName != fileName) continue;
        const int32_t id = file->OpenFile();
        std::vector<uint8_t> bytes(static_cast<size_t>(file->GetSize()));
        file->Seek(id, soFromBeginning, 0);
        // Cuts the buffer to what was really read. A negative return becomes 0 first, because cast
        // to size_t it would ask resize for an enormous length; the caller then sees an empty
        // file.
        bytes.resize(static_cast<size_t>(std::max(file->Read(id, bytes.data(), static_cast<int32_t>(bytes.size())), 0)));
        file->CloseHandle(id);
        return bytes;
    }
    // A file the layer does not list is read from disk.
    return ReadFileBytes(fileName);
}

// The field descriptors stored in a .DAT file, one line each: number, name, type/subtype, declared
// size, hidden flag and origin.
std::string StoredFields(const std::string& fileName) {
    const std::vector<uint8_t> bytes = HeldFileBytes(fileName);
    // The field count lies inside the header, so a shorter file is answered with a text that shows
    // up in the failed comparison instead of a read past the end.
    if (bytes.size() < size_t{kDataHeaderSize}) return "no file " + fileName;
    const auto count = LoadLE<uint16_t>(&bytes[dhFieldCount]);
    std::string lines;
    for (uint16_t i = 0; i < count; ++i) {
        // The descriptors follow the header back to back: the third one (i = 2) starts two
        // descriptor sizes after the header's end.
        const uint8_t* d = &bytes[kDataHeaderSize + size_t{kDataFieldDescSize} * i];
        // Byte 252 of a descriptor is the hidden flag, and the origin starts at byte 254 as a
        // length-prefixed string. A full line reads "3 Sys__Avg__Count3 6/0 size 0 hidden origin
        // ''".
        lines += std::to_string(LoadLE<uint16_t>(d + fdNumber)) + " " + ShortString(d + fdName) + " " +
                 std::to_string(d[kFieldDescTypeOfs]) + "/" + std::to_string(d[kFieldDescSubTypeOfs]) + " size " +
                 std::to_string(d[kFieldDescSizeOfs]) + (d[252] ? " hidden" : "") + " origin '" +
                 ShortString(d + 254) + "'\n";
    }
    return lines;
}

TEST_F(SqlResultTableFileTest, ResultTablesAsStored) {
    // Each case makes r anew with other fields. A plain column or an aggregate of one carries its
    // origin, an expression has none. a + 'x' gets size 11, the 10 of CHAR(10) plus 1 for the
    // literal. AVG brings along a hidden count field, whose name ends in its field number, 3.
    const std::pair<std::string, std::string> cases[] = {
        {"SELECT a, a INTO r FROM t", "1 a 1/0 size 10 origin 't.a'\n2 a_1 1/0 size 10 origin 't.a'\n"},
        {"SELECT a AS x, k AS x, qty AS X INTO r FROM t",
         "1 x 1/0 size 10 origin 't.a'\n2 x_1 6/0 size 0 origin 't.k'\n3 X_2 6/0 size 0 origin 't.qty'\n"},
        {"SELECT SUM(qty), SUM(qty) INTO r FROM t",
         "1 Sum Of qty 18/0 size 0 origin 't.qty'\n2 Sum Of qty_1 18/0 size 0 origin 't.qty'\n"},
        {"SELECT COUNT(*) INTO r FROM t", "1 Count Of * 6/0 size 0 origin 't.k'\n"},
        {"SELECT qty * 2, a + 'x' INTO r FROM t",
         "1 Expression 6/0 size 0 origin ''\n2 Expression_1 1/0 size 11 origin ''\n"},
        {"SELECT " + kLongName + ", " + kLongName + " INTO r FROM t",
         "1 " + kLongName + " 6/0 size 0 origin 't." + kLongName + "'\n2 " + kLongName.substr(2) +
             "_1 6/0 size 0 origin 't." + kLongName + "'\n"},
        {"SELECT k, AVG(x) INTO r FROM t GROUP BY k",
         "1 k 6/0 size 0 origin 't.k'\n2 Average Of x 7/0 size 0 origin 't.x'\n"
         "3 Sys__Avg__Count3 6/0 size 0 hidden origin ''\n"},
    };
    for (const auto& [text, fields] : cases) {
        SCOPED_TRACE(text);
        // Kept in a variable so that the statement is still there while the file is read.
        auto statement = Prepared(text);
        EXPECT_EQ(StoredFields(dir.Path + "r.DAT"), fields);
    }
}

TEST_F(SqlResultTableFileTest, ResultTableChoice) {
    ScratchDir other;
    struct Case {
        std::string text;
        std::string folder;  // of the result directory; empty for the in-memory database
        std::string table;   // empty: a temporary name
    };
    // A trailing .dat is dropped in either case, while any other extension belongs to the name:
    // out.txt stays out.txt and is stored as out.txt.DAT. A name without a folder lands in the
    // directory of the database.
    const Case cases[] = {
        {"SELECT a INTO '" + other.Path + "out.dat' FROM t", other.Path, "out"},
        {"SELECT a INTO '" + other.Path + "out.txt' FROM t", other.Path, "out.txt"},
        {"SELECT a INTO MEMORY out FROM t", "", "out"},
        {"SELECT a INTO MEMORY FROM t", "", ""},
        {"SELECT a INTO 'out.DAT' FROM t", dir.Path, "out"},
        {"SELECT a FROM t", privateDir.Path, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto statement = Prepared(c.text);
        const sql::TDataQuery& query = *statement->MasterQuery;
        ASSERT_NE(query.ResultDirectory, nullptr);
        EXPECT_EQ(query.ResultDirectory->Path, c.folder);
        const std::string table = query.ResultCursor->TableName();
        if (c.table.empty()) {
            EXPECT_FALSE(table.empty());
        } else {
            EXPECT_EQ(table, c.table);
        }
        // The table is temporary exactly when the statement gave it no name, in memory as well as
        // on disk.
        EXPECT_EQ(query.ResultCursor->TemporaryTable(), c.table.empty());
        // An in-memory result has an empty path, so there is no .DAT file name to build for it.
        if (!c.folder.empty()) {
            EXPECT_EQ(StoredFields(c.folder + table + ".DAT"), "1 a 1/0 size 10 origin 't.a'\n");
        }
    }
}

// INTO MEMORY without a name: a temporary in-memory table that holds the rows while the statement
// keeps it and is gone with the statement.
TEST_F(SqlResultTableFileTest, UnnamedInMemoryResultLivesWithItsStatement) {
    // Values in the column order of t: k, a, x, qty and the long name. With qty 10 and 20, the
    // filter qty > 10 leaves the second row.
    AppendSqlRows(*db, "t", {"1|one|1|10|0", "2|two|2|20|0"});
    EXPECT_EQ(RunRows("SELECT a, qty INTO MEMORY FROM t WHERE qty > 10"), "two|20\n");
    EXPECT_EQ(RunRows("SELECT a INTO MEMORY FROM t"), "one\ntwo\n");
    ASSERT_NE(ran->MasterQuery->ResultCursor, nullptr);
    // A copy, because the cursor it comes from does not outlive the statement.
    const std::string table = ran->MasterQuery->ResultCursor->TableName();
    // Opened separately from the statement, so the in-memory database can still be asked after the
    // statement is gone; the CloseDirectory at the end pairs with it.
    TDataDirectory* memory = session.OpenDirectory(kMemoryDatabaseName, {});
    EXPECT_TRUE(memory->TableExists(table, true));
    ran.reset();
    EXPECT_FALSE(memory->TableExists(table, true));
    session.CloseDirectory(memory);
}

// The check ignores case and the .dat extension, so 'T.dat' counts as t, and the message quotes
// the name as it was written. MEMORY t is accepted because it names a table in another database.
TEST_F(SqlResultTableFileTest, IntoTableMustNotBeASource) {
    const std::pair<const char*, const char*> cases[] = {
        {"SELECT a INTO t FROM t", "The INTO table 't' cannot be a source table of the query"},
        {"SELECT a INTO 'T.dat' FROM t", "The INTO table 'T.dat' cannot be a source table of the query"},
        {"SELECT a INTO u FROM t", "no error"},
        {"SELECT a INTO MEMORY t FROM t", "no error"},
    };
    for (const auto& [text, message] : cases) {
        SCOPED_TRACE(text);
        // The init-capture is needed because C++17 does not let a lambda capture a structured
        // binding directly.
        const auto error = EngineErrorOf([&, &text = text] { Prepared(text); });
        EXPECT_EQ(error ? error->ErrorMessage : "no error", message);
    }
    // The source table is still there with its row.
    EXPECT_EQ(StoredFields(dir.Path + "t.DAT").substr(0, 2), "1 ");
}

TEST_F(SqlResultTableFileTest, OrderByIndexSearch) {
    struct Case {
        const char* order;
        const char* index;      // the table's one secondary index
        std::string found;      // the index number, "none", or the error
    };
    // The ORDER BY columns must be the leading columns of the index, with the same direction and
    // the same case rule: a is served by ab(a, b), but a, b is not served by ai(a). DESC applies
    // to the index as a whole, so a mixed order finds none. Number 4 fails because the select list
    // has three columns.
    const Case cases[] = {
        {"ORDER BY a DESC", "DESC ad(a)", "1"},
        {"ORDER BY a DESC", "ai(a)", "none"},
        {"ORDER BY a", "DESC ad(a)", "none"},
        {"ORDER BY a", "ab(a, b)", "1"},
        {"ORDER BY a, b", "ai(a)", "none"},
        {"ORDER BY a DESC, b DESC", "DESC ab(a, b)", "1"},
        {"ORDER BY a, b DESC", "DESC ab(a, b)", "none"},
        {"ORDER BY 2", "bi(b)", "1"},
        {"ORDER BY o.b", "bi(b)", "1"},
        {"ORDER BY s", "NOCASE si(s)", "none"},
        {"ORDER BY s NOCASE", "NOCASE si(s)", "1"},
        {"ORDER BY s NOCASE", "si(s)", "none"},
        {"ORDER BY 4", "ai(a)", "Invalid column number '4' specified in ORDER BY clause"},
        {"ORDER BY z", "ai(a)", "Invalid column name 'z' or table correlation name '' specified in ORDER BY clause"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.order) + " / " + c.index);
        const std::string table = "o" + std::to_string(++n);
        CreateSqlTable(*db, {table, "a INTEGER, b INTEGER, s CHAR(10)", {c.index}});
        // Declared outside the lambda so that it can be examined afterwards. It stays null when
        // Prepare throws, which is why the error is looked at first below.
        std::unique_ptr<sql::TQueryStatement> statement;
        const auto error =
            EngineErrorOf([&] { statement = Prepared("SELECT a, b, s FROM " + table + " o " + c.order, true); });
        const std::string found = error                                      ? error->ErrorMessage
                                  : statement->MasterQuery->OrderByIndexFound ? std::to_string(statement->MasterQuery->OrderByIndex)
                                                                              : "none";
        EXPECT_EQ(found, c.found);
        if (!error) {
            // A live result was asked for in each case, and it is granted exactly when an index
            // delivers the order.
            EXPECT_EQ(statement->Live != 0, found != "none");
        }
    }
}

// The 30-character limit at its edge: 27 characters plus "_10" make exactly 30 and nothing is cut,
// while 30 characters plus "_1" would make 32, so the first two are dropped and the tail "end"
// survives.
TEST_F(SqlResultTableTest, SuffixedNames) {
    EXPECT_EQ(sql::MakeSuffixedName("x", "12"), "x_12");
    EXPECT_EQ(sql::MakeSuffixedName(std::string(27, 'n') + "end", "1"), std::string(25, 'n') + "end_1");
    EXPECT_EQ(sql::MakeSuffixedName(std::string(27, 'n'), "10"), std::string(27, 'n') + "_10");
}

}  // namespace
}  // namespace kavori::testing
