// Query preparation: select lists, result types, clause checks, the live-or-materialised decision
// and the HAVING binding.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/cursor_descs.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/data_file.h"
#include "engine/storage/field_keys.h"
#include "engine/storage/field_types.h"

#include "tests/sql/sql_fixture.h"
#include "tests/sql/sql_test_support.h"

namespace kavori::testing {
namespace {

// Runs SQL text through preparation against three small tables and compares what is left in the
// statement with expected values. Most tests go through Prepared, which raises on a bad text, or
// PrepareError, which turns that error into a string. Columns and Links flatten parts of a query
// block into one line, so that a whole result is compared at once. Two tests stop after parsing
// and call single preparation steps themselves, because they change the parsed query in between.
// Queries, cursors and tokens are read through pointers into the statement, so each test keeps its
// statement in a local variable while it looks at them.
class SqlPrepareTest : public SqlTest {
protected:
    void SetUp() override {
        // The base set-up runs first, since the lines below use the session and the database of
        // the base class.
        SqlTest::SetUp();
        session.SetPrivateDir(privateDir.Path);
        // The tests lean on this column order (k is field 1, s is field 4), on the one index, ByK
        // on k, and on the single row with k = 1. A new column or index here changes expected
        // strings and live decisions further down.
        CreateSqlTable(*db, {"a", "k AUTOINC, x SMALLINT, y INTEGER, s CHAR(10), m MEMO, bb BYTES(200)",
                             {"ByK(k)"}, {"1|1|10|one|null|null"}});
        // b shares the column name k with a, so that joins of the two must rename one of them.
        CreateSqlTable(*db, {"b", "k INTEGER, z INTEGER", {}, {"1|2"}});
        // Two integer columns, to match the two-column selects that are inserted into it.
        CreateSqlTable(*db, {"target", "k INTEGER, n INTEGER"});
    }

    // Hands the caller a statement that is prepared but not run. A maxRows of -1 sets no limit,
    // and an engine error in Prepare passes through to the caller.
    std::unique_ptr<sql::TQueryStatement> Prepared(const std::string& text, bool live = false,
                                                   int32_t maxRows = -1) {
        auto statement = NewStatement();
        // The request for a live result and the row limit are set before Prepare, because the
        // live-or-materialised decision is made there.
        statement->RequestLive = live;
        statement->SetMaxRowCount(maxRows);
        statement->Prepare(text);
        return statement;
    }

    // The message of the 11949 that preparing raised, "no error", or "code <n>".
    std::string PrepareError(const std::string& text) {
        // The statement is gone when the lambda ends; only the caught error is used afterwards.
        const auto error = EngineErrorOf([&] { Prepared(text); });
        if (!error) return "no error";
        // Another code is returned as text, so a case that fails for the wrong reason shows that
        // code in the mismatch.
        if (error->ErrorCode != KAVORI_SQLPARSE) return "code " + std::to_string(error->ErrorCode);
        return error->ErrorMessage;
    }

    // The master's result columns: "name type/size" each, subtypes other than 0 as "/s<n>".
    static std::string Columns(const sql::TDataQuery& query) {
        std::string text;
        for (const auto& item : query.SelectList) {
            // The separator goes before every item but the first, so an empty select list gives an
            // empty string.
            if (!text.empty()) text += "|";
            text += item->ResultName + " " + std::to_string(item->ResultType) + "/" + std::to_string(item->ResultSize);
            if (item->ResultSubType != 0) text += "/s" + std::to_string(item->ResultSubType);
        }
        return text;
    }

    // A member rather than a local of SetUp, so the folder lasts as long as the fixture object,
    // whose session was given its path.
    ScratchDir privateDir;
};

TEST_F(SqlPrepareTest, SelectLists) {
    // A result name already taken gets a suffix: in "a, b" the k of b becomes k_1, and with b
    // first it is the k of a. An alias counts too: "a.k AS x, x" leaves x to the alias and names
    // the real column x_1. SUM widens its argument, SMALLINT x from 5/2 to 6/4 and INTEGER y from
    // 6/4 to 18/8, while MIN keeps 5/2. CHAR(10) shows as size 11.
    const std::pair<std::string, std::string> cases[] = {
        {"SELECT * FROM a, b", "k 6/4|x 5/2|y 6/4|s 1/11|m 3/8/s22|bb 9/200|k_1 6/4|z 6/4"},
        {"SELECT * FROM b, a WHERE a.k = b.k", "k 6/4|z 6/4|k_1 6/4|x 5/2|y 6/4|s 1/11|m 3/8/s22|bb 9/200"},
        {"SELECT b.*, a.k AS x, x FROM a, b", "k 6/4|z 6/4|x 6/4|x_1 5/2"},
        {"SELECT SUM(x), SUM(y), AVG(y), AVG(x), COUNT(*), COUNT(s), MIN(x), k FROM a GROUP BY k",
         "Sum Of x 6/4|Sum Of y 18/8|Average Of y 7/8|Average Of x 7/8|Count Of * 6/4|Count Of s 6/4|Min Of x 5/2|k 6/4"},
        {"SELECT COUNT(*) AS n, x * 2, y + 1 AS q FROM a GROUP BY 2", "n 6/4|Expression 6/4|q 6/4"},
        // A quoted name in the select list is the column.
        {"SELECT 's', 'x' AS w FROM a", "s 1/11|w 5/2"},
        {"SELECT 1 + 1 FROM a", "Expression 6/4"},
    };
    for (const auto& [text, columns] : cases) {
        SCOPED_TRACE(text);
        auto statement = Prepared(text);
        EXPECT_EQ(Columns(*statement->MasterQuery), columns);
    }
}

TEST_F(SqlPrepareTest, Messages) {
    // Both lists start with one entry and the loop adds 1024 more, which makes 1025, one above the
    // limit of 1024 in the messages.
    std::string many = "SELECT k";
    std::string numbers = "1";
    for (int i = 0; i < 1024; ++i) {
        many += ", k";
        numbers += ", 1";
    }
    // Messages are compared in full, down to the double spaces in the UNION texts. The "no error"
    // cases are close neighbours of refused ones: a constant beside SUM(y) needs no GROUP BY,
    // though a column does, and INTO MEMORY may reuse the name of a source table, though a plain
    // INTO may not.
    const std::pair<std::string, std::string> cases[] = {
        {"SELECT a.* AS x FROM a", "Invalid use of column correlation name 'x' for '*' specified in source columns"},
        {"SELECT z.* FROM a", "Invalid column name '*' or table correlation name 'z' specified in source columns"},
        {"SELECT COUNT(*) AS n FROM a", "no error"},
        {many + " FROM a", "Maximum number of columns (1024) in result set exceeded"},
        {"SELECT k FROM a ORDER BY " + numbers, "Maximum number of columns (1024) in ORDER BY clause exceeded"},
        {"SELECT k FROM a GROUP BY " + numbers, "Maximum number of columns (1024) in GROUP BY clause exceeded"},
        {"SELECT x, SUM(y) FROM a", "Invalid use of aggregate function(s), the necessary GROUP BY clause is missing"},
        {"SELECT x + 1, SUM(y) FROM a",
         "Invalid use of aggregate function(s), the necessary GROUP BY clause is missing"},
        {"SELECT 2, SUM(y) FROM a", "no error"},
        {"SELECT SUM(y) FROM a HAVING SUM(y) > 1", "A GROUP BY clause must exist in order to use the HAVING clause"},
        {"SELECT x, SUM(y) FROM a GROUP BY x HAVING SUM(y)", "HAVING clause must be a boolean expression"},
        {"SELECT x, SUM(y) FROM a GROUP BY x HAVING MAX(y) > 1",
         "Expression in HAVING clause not found in source columns"},
        {"SELECT k FROM a ORDER BY 2", "Invalid column number '2' specified in ORDER BY clause"},
        {"SELECT k, m FROM a ORDER BY 2", "Invalid column number '2' specified in ORDER BY clause"},
        {"SELECT k FROM a ORDER BY q", "Invalid column name 'q' or table correlation name '' specified in ORDER BY clause"},
        {"SELECT SUM(y) AS t FROM a ORDER BY y", "Invalid column name 'y' or table correlation name '' specified in ORDER BY clause"},
        {"SELECT k FROM a GROUP BY 2", "Invalid column number '2' specified in GROUP BY clause"},
        {"SELECT k FROM a GROUP BY a.q", "Invalid column name 'q' or table correlation name 'a' specified in GROUP BY clause"},
        {"SELECT m FROM a GROUP BY m", "Invalid BLOB column 'm' specified in GROUP BY clause"},
        {"SELECT m FROM a GROUP BY 1", "Invalid BLOB column 'm' specified in GROUP BY clause"},
        {"SELECT DISTINCT k, m FROM a", "Invalid BLOB column 'm' specified in DISTINCT clause"},
        {"SELECT k FROM a UNION SELECT k, z FROM b",
         "The number of columns  in the UNION query must match the  number of columns in the master query"},
        {"SELECT k FROM a UNION ALL SELECT k, z FROM b",
         "The number of columns  in the UNION ALL query must match the  number of columns in the master query"},
        {"SELECT k FROM a UNION SELECT s FROM a",
         "Type mismatch between column expression 's' in the UNION query and column expression 'k' in the master query"},
        // The last member is prepared first, so the middle one is compared with a prepared one.
        {"SELECT k FROM a UNION SELECT z FROM b UNION ALL SELECT s FROM a",
         "Type mismatch between column expression 's' in the UNION ALL query and column expression 'z' in the master query"},
        {"SELECT k INTO a FROM a", "The INTO table 'a' cannot be a source table of the query"},
        {"SELECT a.k INTO MEMORY a FROM a JOIN b ON a.k = b.k", "no error"},
    };
    for (const auto& [text, message] : cases) {
        // Cut to 80 characters, as the texts with 1025 columns would flood the trace.
        SCOPED_TRACE(text.substr(0, 80));
        EXPECT_EQ(PrepareError(text), message);
    }
}

// No SQL expression makes bytes longer than 250 yet; a constant of 251 bytes stands for one.
TEST_F(SqlPrepareTest, LongBytesExpressionRefused) {
    // The two sizes sit on either side of the limit: 250 must pass and 251 must be refused.
    for (const int32_t size : {250, 251}) {
        SCOPED_TRACE(size);
        // Parsed only, so that the select item can be swapped before its types and sizes are
        // worked out.
        auto statement = Parsed("SELECT x FROM a");
        sql::TDataQuery& query = *statement->MasterQuery;
        sql::TResultField& item = *query.SelectList.front();
        // The token for column x is replaced by a constant with just a type and a size; no value
        // is set.
        item.Expression = NewExpTokenPtr();
        item.Expression->TokenClass = tcConstant;
        item.Expression->DataType = ftBytes;
        item.Expression->SetDataSize(size);
        // With the flag set and the column name cleared, the item no longer stands for column x.
        // ExpressionText below is the name that the error message quotes.
        item.IsExpression = 1;
        item.ColumnName.clear();
        item.ExpressionText = "long";
        // Called by hand here, ahead of ResolveSelectList, because the statement never goes
        // through Prepare.
        query.OpenSourceTables();
        const auto error = EngineErrorOf([&] { query.ResolveSelectList(); });
        EXPECT_EQ(error ? error->ErrorMessage : "no error",
                  size > 250 ? "Column expression 'long' exceeds the maximum allowable field size" : "no error");
    }
}

// A block without a GROUP BY of its own may not mix aggregates with column values, nested or not.
TEST_F(SqlPrepareTest, AggregateMixInEveryBlock) {
    // The faulty block is in turn the source of an INSERT, a sub-select and the second member of a
    // UNION. In the UNION case the first member has its own GROUP BY, which must not excuse the
    // second.
    const std::pair<std::string, std::string> cases[] = {
        {"INSERT INTO target SELECT k, COUNT(*) FROM a",
         "Invalid use of aggregate function(s), the necessary GROUP BY clause is missing"},
        {"INSERT INTO target SELECT k, COUNT(*) FROM a GROUP BY k", "no error"},
        {"SELECT k FROM b WHERE k IN (SELECT k, COUNT(*) FROM a)",
         "Invalid use of aggregate function(s), the necessary GROUP BY clause is missing"},
        {"SELECT k, COUNT(*) FROM b GROUP BY k UNION SELECT k, COUNT(*) FROM a",
         "Invalid use of aggregate function(s), the necessary GROUP BY clause is missing"},
        {"SELECT k, COUNT(*) FROM b GROUP BY k UNION SELECT k, COUNT(*) FROM a GROUP BY k", "no error"},
    };
    for (const auto& [text, message] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(PrepareError(text), message);
    }
}

// ORDER BY a memo column by name is allowed; its rows are ordered by the memo's text.
TEST_F(SqlPrepareTest, OrderByMemoByName) {
    auto statement = Prepared("SELECT k, m FROM a ORDER BY m");
    // The name m is resolved to its place in the select list, 2. Writing that number in the ORDER
    // BY instead is refused, as the Messages test shows.
    EXPECT_EQ(statement->MasterQuery->OrderByList.front()->ColumnNumber, 2);
    EXPECT_FALSE(statement->Live);
}

TEST_F(SqlPrepareTest, LiveOrMaterialised) {
    struct Case {
        std::string text;
        int32_t maxRows;
        bool live;
    };
    // ORDER BY k can stay live because index ByK gives that order; y has no index, so its rows
    // must be sorted into a result of their own. The row limit of 10 rules out a live result
    // although the table holds one row: the limit itself decides, not the row count.
    const Case cases[] = {
        {"SELECT * FROM a", -1, true},
        {"SELECT k, s FROM a WHERE k > 0", -1, true},
        {"SELECT k FROM a ORDER BY k", -1, true},
        {"SELECT k, y FROM a ORDER BY y", -1, false},
        {"SELECT k FROM a TOP 2", -1, false},
        {"SELECT DISTINCT k FROM a", -1, false},
        {"SELECT k INTO out FROM a", -1, false},
        {"SELECT m + m FROM a", -1, false},
        {"SELECT k FROM a GROUP BY k", -1, false},
        {"SELECT k FROM a GROUP BY k HAVING k > 0", -1, false},
        {"SELECT COUNT(*) FROM a", -1, false},
        {"SELECT a.k FROM a, b", -1, false},
        {"SELECT a.k FROM a JOIN b ON a.k = b.k", -1, false},
        {"SELECT k FROM a UNION SELECT k FROM b", -1, false},
        {"SELECT k FROM a WHERE k IN (SELECT k FROM b)", -1, false},
        {"SELECT k FROM a", 10, false},
        {"SELECT k FROM a", -1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text + " / " + std::to_string(c.maxRows));
        auto statement = Prepared(c.text, true, c.maxRows);
        EXPECT_EQ(statement->Live != 0, c.live);
        // Borrowed goes with Live, since a live result is the cursor of the source table and not
        // one made for the query.
        EXPECT_EQ(statement->Borrowed != 0, c.live);
        ASSERT_NE(statement->MasterQuery->ResultCursor, nullptr);
        if (c.live) {
            EXPECT_EQ(statement->MasterQuery->ResultCursor, statement->MasterQuery->SourceTables.front()->Cursor.get());
        }
    }
    // Without RequestLive every result is materialised.
    EXPECT_FALSE(Prepared("SELECT * FROM a")->Live);
}

TEST_F(SqlPrepareTest, LiveCursorFieldDefinitions) {
    auto statement = Prepared("SELECT s AS name, k, y * 2 AS twice FROM a", true);
    ASSERT_TRUE(statement->Live);
    const auto& fields = statement->MasterQuery->ResultCursor->FieldDescs();
    // The checks below index fields 0 and 2, so a wrong count must end the test here.
    ASSERT_EQ(fields.size(), 3u);
    std::string text;
    for (const TCursorFieldDesc& field : fields) {
        // One line per field: number, name, type, a mark when computed, the quoted qualified name
        // and the field number in the source table.
        text += std::to_string(cursordesc::FieldNumber(field.Desc.data())) + " " +
                cursordesc::FieldName(field.Desc.data()) + " " + std::to_string(field.Desc[kFieldDescTypeOfs]) +
                (field.Desc[fdComputed] ? " computed" : "") + " '" + field.QualifiedName + "' " +
                std::to_string(field.SourceFieldNo) + "\n";
    }
    // The first number is the place in the result, the last the place in table a: s is result
    // field 1 but source field 4. The computed column has no source, hence the empty name and 0.
    EXPECT_EQ(text, "1 name 1 'a.s' 4\n2 k 6 'a.k' 1\n3 twice 6 computed '' 0\n");
    EXPECT_EQ(fields[0].SourceDatabase, dir.Path);
    // The same pointer, not an equal copy: the field description refers to the expression held by
    // the select list, so it is good only while the statement lives.
    EXPECT_EQ(fields[2].Expression, statement->MasterQuery->SelectList[2]->Expression.get());
}

// A live result may show the auto-increment column twice (a UNION member is live too): both
// copies read the record id.
TEST_F(SqlPrepareTest, LiveResultShowsTheAutoIncrementColumnTwice) {
    auto statement = Prepared("SELECT k, k AS copy, s FROM a", true);
    ASSERT_TRUE(statement->Live);
    ASSERT_EQ(statement->MasterQuery->ResultCursor->FieldDescs().size(), 3u);
    TDataCursor* result = nullptr;
    statement->Execute(result, 0, nullptr, nullptr, false);
    ASSERT_NE(result, nullptr);
    // GetNextRecord fills a buffer supplied by the caller, which must hold a whole record.
    std::vector<uint8_t> record(result->GetRecordSize());
    result->SetToBegin();
    ASSERT_EQ(result->GetNextRecord(record.data()), 0);
    for (uint16_t fieldNo : {1, 2}) {
        SCOPED_TRACE(fieldNo);
        // Both variables start with the opposite of what is expected, so a GetField that wrote
        // nothing would fail the checks.
        int32_t value = 0;
        bool isNull = true;
        result->GetField(fieldNo, record.data(), isNull, reinterpret_cast<uint8_t*>(&value));
        EXPECT_FALSE(isNull);
        EXPECT_EQ(value, 1);
    }

    auto unioned = Prepared("SELECT y, y AS w FROM a UNION SELECT k, k AS copy FROM a", true);
    // Queries holds a block for each UNION member; entry 1 is the second, which shows k twice.
    ASSERT_EQ(unioned->Queries.size(), 2u);
    EXPECT_TRUE(unioned->Queries[1]->Live);
}

TEST_F(SqlPrepareTest, NestedBlocks) {
    struct Case {
        const char* text;
        bool live;  // of the sub-select
    };
    // A sub-select with a computed column is materialised, whereas a computed column in a
    // top-level select may stay live, as in LiveCursorFieldDefinitions.
    const Case cases[] = {
        {"SELECT k FROM a WHERE k IN (SELECT k FROM b)", true},
        {"SELECT k FROM a WHERE k IN (SELECT k + 1 FROM b)", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto statement = Prepared(c.text, true);
        ASSERT_EQ(statement->Queries.size(), 2u);
        EXPECT_EQ(statement->Queries[1]->Live != 0, c.live);
        // The outer select is never live here, even when its sub-select is.
        EXPECT_FALSE(statement->Live);
    }
}

TEST_F(SqlPrepareTest, HavingBindsTheMatchingAggregate) {
    auto statement = Prepared("SELECT x, MIN(y), SUM(y) FROM a GROUP BY x HAVING SUM(y) > 5");
    const TExpToken* having = statement->MasterQuery->Having.get();
    ASSERT_NE(having, nullptr);
    // The left side of the comparison, where the text had SUM(y).
    const TExpToken* column = having->Left;
    ASSERT_NE(column, nullptr);
    EXPECT_EQ(column->TokenClass, tcColumn);
    // The number is the place in the select list: x is 1, MIN(y) is 2 and SUM(y) is 3. Binding to
    // the first aggregate over y would give 2.
    EXPECT_EQ(column->FieldNumber, 3);
    EXPECT_EQ(column->ColumnName, "Sum Of y");
    EXPECT_EQ(column->DataType, ftInt64);
    // No arguments are left, so the token reads the finished sum from the result column instead of
    // being an aggregate call.
    EXPECT_TRUE(column->Arguments.empty());
}

// The links of each source table as "owner>target type", in table order.
std::string Links(const sql::TDataQuery& query) {
    std::string text;
    for (const auto& table : query.SourceTables) {
        for (const auto& link : table->Links) {
            // A space follows each link, the last one included, so expected strings end in a
            // space.
            text += table->CorrelationName + ">" + link->Target->CorrelationName + " " +
                    std::to_string(link->JoinType) + " ";
        }
    }
    return text;
}

TEST_F(SqlPrepareTest, ChainSortAndPrune) {
    // Only parsed, so that chaining, sorting and pruning can be run one at a time with changes in
    // between.
    auto statement = Parsed("SELECT * FROM a, b, target c");
    sql::TDataQuery& query = *statement->MasterQuery;
    query.OpenSourceTables();
    query.ChainSourceTables();
    EXPECT_EQ(Links(query), "a>b 0 b>c 0 ");

    // c first, then a, then b; a typed link a -> c makes the plain link b -> c needless, and the
    // plain link to the new first table goes as well.
    auto& tables = query.SourceTables;
    // The order is still a, b, c here, so this adds the typed link from a to c.
    tables[0]->AddJoin(sql::jtInner, nullptr, tables[2].get());
    tables[0]->EvaluationOrder = 2;
    tables[1]->EvaluationOrder = 3;
    tables[2]->EvaluationOrder = 1;
    query.SortSourceTables();
    // The sort moved the entries: index 0 is now c, 1 is a and 2 is b. The evaluation orders moved
    // with their tables, so b still has 3.
    EXPECT_EQ(tables[0]->CorrelationName, "c");
    EXPECT_EQ(tables[2]->EvaluationOrder, 3);
    query.PruneJoinLinks();
    EXPECT_EQ(Links(query), "a>b 0 a>c 1 ");

    // Two typed links to one table cannot both be walked.
    tables[2]->AddJoin(sql::jtLeftOuter, nullptr, tables[0].get());
    // c is now the target of an inner link from a and a left outer link from b. A typed link
    // cannot be dropped like a plain one, so pruning raises an error.
    const auto error = EngineErrorOf([&] { query.PruneJoinLinks(); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->ErrorMessage,
              "Internal join error - table correlation name \"c\" is target of multiple join conditions in WHERE or "
              "JOIN clause");
}

TEST_F(SqlPrepareTest, DefinitionTargets) {
    ScratchDir other;
    struct Case {
        std::string text;
        std::string folder;
        std::string table;
    };
    // A quoted path is split into folder and table name, without the extension; a bare name gets
    // the folder of the database, and a memory table has an empty one.
    const Case cases[] = {
        {"CREATE TABLE '" + other.Path + "n.dat' (k INTEGER)", other.Path, "n"},
        {"DROP TABLE b", dir.Path, "b"},
        {"CREATE TABLE MEMORY m (k INTEGER)", "", "m"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto statement = Prepared(c.text);
        const sql::TDataQuery& query = *statement->MasterQuery;
        ASSERT_NE(query.ResultCursor, nullptr);
        EXPECT_EQ(query.ResultDirectory->Path, c.folder);
        EXPECT_EQ(query.ResultCursor->TableName(), c.table);
        // Preparing a definition only sets up a cursor for its target and does not open it.
        EXPECT_FALSE(query.ResultCursor->IsOpen());
    }
}

TEST_F(SqlPrepareTest, EncryptedResultTableKeepsNoPassword) {
    auto statement = Prepared("SELECT k INTO secret FROM a ENCRYPTED WITH 'pw'");
    // Unlike the definitions above, SELECT INTO has its result table open as soon as it is
    // prepared.
    EXPECT_TRUE(statement->MasterQuery->ResultCursor->IsOpen());
    EXPECT_TRUE(statement->MasterQuery->ResultCursor->IsEncrypted());
    EXPECT_FALSE(session.HasPassword("pw"));
}

TEST_F(SqlPrepareTest, DataChangesOpenTheirTables) {
    const std::pair<const char*, const char*> cases[] = {
        {"INSERT INTO target VALUES (1, 2)", "target"},
        {"UPDATE b SET z = 1 WHERE k = 1", "b"},
        {"DELETE FROM b WHERE k = 1", "b"},
    };
    for (const auto& [text, table] : cases) {
        SCOPED_TRACE(text);
        auto statement = Prepared(text);
        const sql::TDataQuery& query = *statement->MasterQuery;
        ASSERT_NE(query.FirstSourceTable, nullptr);
        EXPECT_EQ(query.FirstSourceTable->TableName, table);
        EXPECT_TRUE(query.FirstSourceTable->Cursor->IsOpen());
        // The record buffer is already sized to the record of the opened table when Prepare
        // returns.
        EXPECT_EQ(query.FirstSourceTable->RecordBuffer.size(), query.FirstSourceTable->Cursor->GetRecordSize());
    }
}

TEST_F(SqlPrepareTest, StatementSettingsReachTheMaster) {
    auto select = Prepared("SELECT k FROM a", true, 7);
    EXPECT_EQ(select->MasterQuery->RequestLive, 1);
    EXPECT_EQ(select->MasterQuery->MaxRowCount, 7);
    // A limit changed after Prepare must reach the master query that already exists.
    select->SetMaxRowCount(3);
    EXPECT_EQ(select->MasterQuery->MaxRowCount, 3);
    auto other = Prepared("START TRANSACTION", false, 7);
    // For a statement that is not a select, the settings passed in do not arrive: the master has 1
    // although false was asked for, and no limit although 7 was given.
    EXPECT_EQ(other->MasterQuery->RequestLive, 1);
    EXPECT_EQ(other->MasterQuery->MaxRowCount, -1);
    EXPECT_EQ(other->Kind, sql::skStartTransaction);
}

}  // namespace
}  // namespace kavori::testing
