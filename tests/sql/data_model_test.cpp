// The statement object, query blocks, clause items and source-table names of the SQL engine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/data_cursor.h"
#include "engine/expressions/exp_checker.h"
#include "engine/expressions/exp_parser.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/field_types.h"

#include "tests/core/table_test_support.h"
#include "tests/sql/sql_test_support.h"

namespace kavori::testing {
namespace {

using sql::TCreateField;
using sql::TCreateIndex;
using sql::TDataQuery;
using sql::TQueryStatement;
using sql::TResultField;
using sql::TSourceTable;

// Adds only a parsing helper to SqlTest, which supplies NewStatement, the open directory db, its
// folder dir and the session that the tests below work with.
class SqlDataModelTest : public SqlTest {
protected:
    // An expression of the text, parsed with the statement's parser.
    TExpTokenPtr Expression(TQueryStatement& statement, std::string_view text) {
        // The statement has a single parser, so SetText replaces the text of the previous call.
        // NextToken must follow, because ParseExpression starts from the current token. The
        // returned tree stands on its own: parsing another text later leaves it intact.
        statement.Parser->SetText(text);
        statement.Parser->NextToken();
        return statement.Parser->ParseExpression(pfExtendedPredicates);
    }
};

// Runs the same checks on the block that the statement creates for itself and on one added later,
// so both must start out alike.
TEST_F(SqlDataModelTest, NewQueryHasTheDefaults) {
    auto statement = NewStatement();
    ASSERT_NE(statement->MasterQuery, nullptr);
    EXPECT_EQ(statement->Queries.size(), 1u);
    // The size is checked before this line because building the list calls AddNewQuery, after
    // which the statement holds two blocks.
    for (const TDataQuery* q : {statement->MasterQuery, statement->AddNewQuery()}) {
        EXPECT_EQ(q->Statement, statement.get());
        EXPECT_EQ(q->Kind, sql::skUnknown);
        EXPECT_EQ(q->MaxRowCount, -1);
        EXPECT_EQ(q->Top, -1);
        EXPECT_EQ(q->OrderByIndex, 255);
        EXPECT_EQ(q->BlobBlockSize, 512);
        EXPECT_EQ(q->UserMajorVersion, 1);
        EXPECT_EQ(q->UserMinorVersion, 0);
        EXPECT_EQ(q->LastAutoInc, -1);
        EXPECT_EQ(q->UnionAll, 1);
        EXPECT_EQ(q->RequestLive, 0);
        EXPECT_TRUE(q->SourceTables.empty());
        EXPECT_EQ(q->Where, nullptr);
    }
}

// Reset does not turn a used block into a new one. Whoever reuses a block after it still has the
// old select list and the old Where tree, along with the row limit and the live request.
TEST_F(SqlDataModelTest, ResetKeepsRequestLiveMaxRowCountNoCaseListsAndTrees) {
    auto statement = NewStatement();
    TDataQuery& q = *statement->MasterQuery;
    // The fields get values that differ from their defaults, such as Top 3 against -1, so that the
    // checks after Reset can tell a kept value from a restored one.
    q.RequestLive = 1;
    q.MaxRowCount = 7;
    q.OrderByNoCase = 1;
    q.Kind = sql::skSelect;
    q.Top = 3;
    q.OrderByIndex = 2;
    q.BlobBlockSize = 1024;
    q.UserMajorVersion = 4;
    q.LastAutoInc = 9;
    q.UnionAll = 0;
    q.TargetName = "x";
    q.StopWords = {"a", "b"};
    q.SpaceChars[1] = 1;
    q.Distinct = 1;
    // The list owns the field, while the field gets a plain pointer back to its block.
    q.SelectList.push_back(std::make_unique<TResultField>(&q));
    q.Where = Expression(*statement, "a = 1");

    q.Reset();

    // From here to Where the values must have survived; from Kind on they must equal those of a
    // new block.
    EXPECT_EQ(q.RequestLive, 1);
    EXPECT_EQ(q.MaxRowCount, 7);
    EXPECT_EQ(q.OrderByNoCase, 1);
    EXPECT_EQ(q.SelectList.size(), 1u);
    EXPECT_NE(q.Where, nullptr);
    EXPECT_EQ(q.Kind, sql::skUnknown);
    EXPECT_EQ(q.Top, -1);
    EXPECT_EQ(q.OrderByIndex, 255);
    EXPECT_EQ(q.BlobBlockSize, 512);
    EXPECT_EQ(q.UserMajorVersion, 1);
    EXPECT_EQ(q.LastAutoInc, -1);
    EXPECT_EQ(q.UnionAll, 1);
    EXPECT_EQ(q.TargetName, "");
    EXPECT_TRUE(q.StopWords.empty());
    EXPECT_TRUE(CharSetEmpty(q.SpaceChars));
    EXPECT_EQ(q.Distinct, 0);
}

// The position in the list is the numeric kind, from 0 for UNKNOWN to 12 for COMMIT. Inserting a
// kind in the middle shifts the names after it, so the enumeration and the names have to change
// together.
TEST_F(SqlDataModelTest, KindNames) {
    const std::vector<std::string> names = {"UNKNOWN",      "SELECT",     "INSERT",       "UPDATE",
                                            "DELETE",       "CREATE TABLE", "ALTER TABLE", "DROP TABLE",
                                            "CREATE INDEX", "DROP INDEX", "START TRANSACTION", "ROLLBACK",
                                            "COMMIT"};
    for (size_t kind = 0; kind < names.size(); ++kind)
        EXPECT_EQ(TDataQuery::GetKindName(static_cast<uint8_t>(kind)), names[kind]) << kind;
    // 13 is the first number past COMMIT; a kind out of range yields the name of kind 0 instead of
    // an error.
    EXPECT_EQ(TDataQuery::GetKindName(13), "UNKNOWN");
}

TEST_F(SqlDataModelTest, ColumnNameBecomesTheResultNameOnlyWhileNoneIsSetAndNeverAsStar) {
    // The fields here have no query block, so SetColumnName has to work without one.
    TResultField star(nullptr);
    star.SetColumnName("*");
    EXPECT_EQ(star.ColumnName, "*");
    EXPECT_EQ(star.ResultName, "");

    TResultField plain(nullptr);
    plain.SetColumnName("qty");
    EXPECT_EQ(plain.ResultName, "qty");
    // The first call found the result name empty and filled it with "qty". This one finds it
    // taken, so only ColumnName moves on to "price".
    plain.SetColumnName("price");
    EXPECT_EQ(plain.ColumnName, "price");
    EXPECT_EQ(plain.ResultName, "qty");

    TResultField aliased(nullptr);
    // An alias set before the column name counts as a result name already given.
    aliased.ResultName = "total";
    aliased.SetColumnName("qty");
    EXPECT_EQ(aliased.ResultName, "total");
}

TEST_F(SqlDataModelTest, CreateFieldTakesSizeAndDecimalsFromTheTypedColumnToken) {
    struct Case {
        const char* Type;
        uint8_t DataType;
        uint16_t Size;
        uint8_t Decimals;
    };
    // Only the length of the character and byte types reaches Size. DECIMAL(10,2) passes its 2 to
    // Decimals and leaves Size at 0, so the 10 shows up in neither field, and VARBYTES ends up
    // with the same data type as BYTES.
    const Case cases[] = {
        {"CHAR(10)", ftString, 10, 0},
        {"BYTES(8)", ftBytes, 8, 0},
        {"VARBYTES(6)", ftBytes, 6, 0},
        {"DECIMAL(10,2)", ftBCD, 0, 2},
        {"INTEGER", ftInt32, 0, 0},
    };
    auto statement = NewStatement();
    TExpressionParser& parser = *statement->Parser;
    for (const Case& c : cases) {
        TCreateField field(statement->MasterQuery);
        // The token is built by hand as a named column without a type; ParseDataType then adds the
        // type to this same token, so name and type travel together.
        field.ColumnToken = NewExpTokenPtr();
        field.ColumnToken->TokenClass = tcColumn;
        field.ColumnToken->ColumnName = "a";
        parser.SetText(c.Type);
        parser.NextToken();
        ASSERT_TRUE(parser.ParseDataType(*field.ColumnToken, 0, false)) << c.Type;
        // The arguments are checked between parsing and assigning, so AssignFromFieldDesc works on
        // a token that has passed this step.
        CheckCastArguments(KAVORI_SQLPARSE, "", "", "table column", field.ColumnToken.get());

        // The argument is the field's number; name, type, size and decimals come from ColumnToken.
        field.AssignFromFieldDesc(3);

        EXPECT_EQ(field.FieldNumber, 3) << c.Type;
        EXPECT_EQ(field.Name, "a") << c.Type;
        EXPECT_EQ(field.DataType, c.DataType) << c.Type;
        EXPECT_EQ(field.Size, c.Size) << c.Type;
        EXPECT_EQ(field.Decimals, c.Decimals) << c.Type;
    }
}

TEST_F(SqlDataModelTest, RedefineWithTwoNamesTakesTheFirstAsNameAndTheSecondAsNewName) {
    TCreateField field(nullptr);
    field.Redefine = 1;
    // The names are linked backwards: the second one, "b", is the head token in ColumnToken, and
    // the first one hangs from its Left. AssignFromFieldDesc therefore reads Name from Left and
    // NewName from the head when Redefine is set.
    TExpTokenPtr first = NewExpTokenPtr();
    first->TokenClass = tcColumn;
    first->ColumnName = "a";
    field.ColumnToken = NewExpTokenPtr();
    field.ColumnToken->TokenClass = tcColumn;
    field.ColumnToken->ColumnName = "b";
    // Left is a raw pointer owned by the tree, so release hands the token over; keeping it in the
    // smart pointer as well would free it twice.
    field.ColumnToken->Left = first.release();

    field.AssignFromFieldDesc(1);

    EXPECT_EQ(field.Name, "a");
    EXPECT_EQ(field.NewName, "b");
}

TEST_F(SqlDataModelTest, IndexColumnListTakesColumnNamesAndQuotedColumnsValues) {
    auto statement = NewStatement();
    TCreateIndex index(statement->MasterQuery);
    // The columns form a chain through Left that starts at FirstColumn, and the list follows the
    // chain from its head: first a, then b c.
    index.FirstColumn = Expression(*statement, "a");
    // In single quotes the text parses as a constant, not as a column, so its name has to come
    // from the constant's value. This is how a name with a blank gets into the list.
    TExpTokenPtr quoted = Expression(*statement, "'b c'");
    ASSERT_EQ(quoted->TokenClass, tcConstant);
    index.FirstColumn->Left = quoted.release();
    // An entry left from before must vanish: BuildColumnList replaces the list and does not append
    // to it.
    index.ColumnNames = {"stale"};

    index.BuildColumnList();

    EXPECT_EQ(index.ColumnNames, (StringList{"a", "b c"}));
}

TEST_F(SqlDataModelTest, TableReferencesSplitIntoDatabaseAndTable) {
    struct Case {
        const char* Reference;
        bool InMemory;
        std::string Database;  // "@db": the statement's folder
        std::string Table;
    };
    // The last slash of either kind separates folder from table, and backslashes in the folder
    // become slashes: c:\data\customers.dat gives c:/data and customers. The extension goes in
    // both letter cases shown, but .txt stays in the name. A lone leading slash remains as the
    // folder "/", and a table in memory gets the database "Memory".
    const Case cases[] = {
        {"customers", false, "@db", "customers"},
        {"customers.DAT", false, "@db", "customers"},
        {"customers.dat", false, "@db", "customers"},
        {"data\\customers", false, "data", "customers"},
        {"data/customers", false, "data", "customers"},
        {"c:/data/customers.dat", false, "c:/data", "customers"},
        {"c:\\data\\customers.dat", false, "c:/data", "customers"},
        {"/srv/d/customers", false, "/srv/d", "customers"},
        {"/customers", false, "/", "customers"},
        {"customers", true, "Memory", "customers"},
        {"customers.DAT", true, "Memory", "customers"},
        {"x.txt", false, "@db", "x.txt"},
    };
    auto statement = NewStatement();
    for (const Case& c : cases) {
        // Each case needs a new table object, since a correlation name taken from the first
        // reference would stay for all later ones.
        TSourceTable table(statement->MasterQuery);
        table.InMemory = c.InMemory;
        table.SetTableName(c.Reference);
        // The scratch folder's path is known only at run time, so "@db" in the list is replaced
        // here.
        EXPECT_EQ(table.Database, c.Database == "@db" ? dir.Path : c.Database) << c.Reference;
        EXPECT_EQ(table.TableName, c.Table) << c.Reference;
        EXPECT_EQ(table.CorrelationName, c.Table) << c.Reference;
    }
}

TEST_F(SqlDataModelTest, TableNameKeepsAGivenCorrelationNameAndChangesNothingWhileOpen) {
    MakeTable(*db, "units");
    auto statement = NewStatement();
    // Declared after the statement, the table is destroyed first, while the query block it points
    // to still exists.
    TSourceTable table(statement->MasterQuery);
    // The correlation name is set before the table name; in the opposite order SetTableName would
    // find none and fill in "units" itself.
    table.SetCorrelationName("u");
    table.SetTableName("units");
    EXPECT_EQ(table.CorrelationName, "u");

    // From the moment the cursor is open, both setters leave the names as they are without raising
    // an error, so the names keep describing the table that is really open.
    table.Cursor = std::make_unique<TDataCursor>(db);
    table.Cursor->SetTableName("units");
    table.Cursor->Open();
    table.SetTableName("other/customers");
    table.SetCorrelationName("c");
    EXPECT_EQ(table.TableName, "units");
    EXPECT_EQ(table.Database, dir.Path);
    EXPECT_EQ(table.CorrelationName, "u");
}

TEST_F(SqlDataModelTest, JoinsMergeIntoALinkOfTheSameTargetWhenChainOrSameType) {
    auto statement = NewStatement();
    TDataQuery& q = *statement->MasterQuery;
    // The returned pointers stay in use after further tables are added, so adding one must not
    // move the earlier ones.
    TSourceTable* a = q.AddSourceTable();
    TSourceTable* b = q.AddSourceTable();
    TSourceTable* c = q.AddSourceTable();

    // A chain link carries no condition and does not count for IsJoinedTo. The inner join that
    // follows turns this same link into an inner one and gives it its condition.
    a->AddJoin(sql::jtChain, nullptr, b);
    EXPECT_FALSE(a->IsJoinedTo(b));
    a->AddJoin(sql::jtInner, Expression(*statement, "a.x = b.x"), b);
    a->AddJoin(sql::jtInner, Expression(*statement, "a.y < b.y"), b);
    // The target is the same but the type differs, so this starts a second link to b instead of
    // extending the inner one.
    a->AddJoin(sql::jtLeftOuter, Expression(*statement, "a.z = b.z"), b);
    a->AddJoin(sql::jtInner, Expression(*statement, "a.x = c.x"), c);
    // Merging a missing condition leaves the existing one unchanged, without an AND around it.
    a->AddJoin(sql::jtInner, nullptr, c);

    // Six calls leave three links: inner to b, left outer to b and inner to c, in the order in
    // which they were first needed.
    ASSERT_EQ(a->Links.size(), 3u);
    EXPECT_EQ(a->Links[0]->Target, b);
    EXPECT_EQ(a->Links[0]->JoinType, sql::jtInner);
    EXPECT_EQ(DumpTree(a->Links[0]->Condition.get()), "((a.x = b.x) AND (a.y < b.y))");
    EXPECT_EQ(a->Links[1]->Target, b);
    EXPECT_EQ(a->Links[1]->JoinType, sql::jtLeftOuter);
    EXPECT_EQ(DumpTree(a->Links[1]->Condition.get()), "(a.z = b.z)");
    EXPECT_EQ(a->Links[2]->Target, c);
    EXPECT_EQ(DumpTree(a->Links[2]->Condition.get()), "(a.x = c.x)");
    EXPECT_TRUE(a->IsJoinedTo(b));
    EXPECT_TRUE(a->IsJoinedTo(c));
    // A link belongs to the table it starts from, so being joined holds in one direction only.
    EXPECT_FALSE(b->IsJoinedTo(a));
}

TEST_F(SqlDataModelTest, AMergedConditionTakesTheOperatorOfItsParentInTheWhereTree) {
    auto statement = NewStatement();
    TDataQuery& q = *statement->MasterQuery;
    TSourceTable* a = q.AddSourceTable();
    TSourceTable* b = q.AddSourceTable();
    TExpTokenPtr where = Expression(*statement, "(a.x = b.x) OR (a.y = b.y)");
    // Both halves are taken out of the tree as its new owners. Left and Right are cleared right
    // afterwards, or the OR token would free them a second time.
    TExpTokenPtr first(where->Left);
    TExpTokenPtr second(where->Right);
    where->Left = where->Right = nullptr;
    // The detached halves still point up to the OR token, and AddJoin reads the joining operator
    // there. The token must therefore live until both calls are done; conditions without a parent,
    // as in the test above, are joined with AND.
    first->Parent = second->Parent = where.get();

    a->AddJoin(sql::jtInner, std::move(first), b);
    a->AddJoin(sql::jtInner, std::move(second), b);

    EXPECT_EQ(DumpTree(a->Links[0]->Condition.get()), "((a.x = b.x) OR (a.y = b.y))");
    EXPECT_EQ(a->Links[0]->Condition->Code, opOr);
}

TEST_F(SqlDataModelTest, MirroredConditions) {
    // The sides change places and the comparison turns with them, so the meaning stays: a.y < b.x
    // becomes b.x > a.y, while = and <> keep their operator. AND, OR and NOT stay where they are,
    // and a side such as a.y + 1 moves as a whole. The blank in "< >" is how DumpTree writes that
    // operator.
    const std::pair<const char*, const char*> cases[] = {
        {"a.y < b.x", "(b.x > a.y)"},
        {"a.y > b.x", "(b.x < a.y)"},
        {"a.y <= b.x", "(b.x >= a.y)"},
        {"a.y >= b.x", "(b.x <= a.y)"},
        {"a.y = b.x", "(b.x = a.y)"},
        {"a.y <> b.x", "(b.x < > a.y)"},
        {"a.y + 1 < b.x", "(b.x > (a.y + 1))"},
        {"a.y < b.x AND a.z >= b.z", "((b.x > a.y) AND (b.z <= a.z))"},
        {"a.y < b.x OR NOT a.z = b.z", "((b.x > a.y) OR NOT (b.z = a.z))"},
    };
    auto statement = NewStatement();
    for (const auto& [text, mirrored] : cases) {
        TExpTokenPtr tree = Expression(*statement, text);
        // The tree is changed in place, so the dump below reads the same tokens.
        sql::MirrorJoinCondition(tree.get());
        EXPECT_EQ(DumpTree(tree.get()), mirrored) << text;
    }
}

TEST_F(SqlDataModelTest, ABorrowedResultCursorOutlivesItsQuery) {
    MakeTable(*db, "units");
    // The cursor lives on the stack outside the inner block, so it is still there to be checked
    // after the statement has gone.
    TDataCursor cursor(db);
    cursor.SetTableName("units");
    cursor.Open();
    {
        auto statement = NewStatement();
        statement->MasterQuery->ResultCursor = &cursor;
        // With this mark the query leaves the cursor alone when it is destroyed; without it the
        // query would delete an object on the stack.
        statement->MasterQuery->Borrowed = 1;
    }
    EXPECT_TRUE(cursor.IsOpen());
    EXPECT_EQ(cursor.GetFieldCount(), 3);
}

TEST_F(SqlDataModelTest, AnOwnedResultCursorAndItsDirectoryGoWithTheQuery) {
    MakeTable(*db, "units");
    // Taken before the block, so that the count afterwards shows whether the use added by
    // OpenDirectory was given back.
    const uint32_t uses = db->UseCount;
    {
        auto statement = NewStatement();
        TDataQuery& q = *statement->MasterQuery;
        q.ResultDirectory = session.OpenDirectory("db", dir.Path);
        // Borrowed is not set, so the query owns this cursor and deletes it, which also closes its
        // table.
        q.ResultCursor = new TDataCursor(db);
        q.ResultCursor->SetTableName("units");
        q.ResultCursor->Open();
        EXPECT_EQ(q.GetResultFieldCount(), 3);
    }
    EXPECT_EQ(db->UseCount, uses);
    EXPECT_TRUE(db->Tables().empty());
}

TEST_F(SqlDataModelTest, AStatementHoldsAtMost256QueryBlocks) {
    auto statement = NewStatement();
    // Counting starts at 1 because the statement already has its master block: 255 calls fill it
    // to 256.
    for (size_t i = 1; i < sql::kMaxQueryBlocks; ++i) statement->AddNewQuery();
    ASSERT_EQ(statement->Queries.size(), 256u);

    // The 257th block is refused before it enters the list, so the size stays at 256 after the
    // error.
    const auto error = EngineErrorOf([&] { statement->AddNewQuery(); });

    ASSERT_TRUE(error);
    EXPECT_EQ(error->ErrorCode, KAVORI_SQLPARSE);
    EXPECT_EQ(error->ErrorMessage,
              "Query blocks nested or chained deeper than 256 levels are not allowed in SQL statement");
    EXPECT_EQ(statement->Queries.size(), 256u);
}

TEST_F(SqlDataModelTest, ParametersKeepTheirOrderAndMaxRowCountReachesTheMaster) {
    auto statement = NewStatement();
    // The statement stores the addresses and not copies, and it does not free the tokens, which
    // lie on the stack here.
    TExpToken first, second;
    statement->AddParameter(&first);
    statement->AddParameter(&second);
    EXPECT_EQ(statement->Parameters, (std::vector<TExpToken*>{&first, &second}));

    statement->SetMaxRowCount(5);
    EXPECT_EQ(statement->MaxRowCount, 5);
    EXPECT_EQ(statement->MasterQuery->MaxRowCount, 5);
}

TEST_F(SqlDataModelTest, ProgressAndPasswordGoToTheCallbacks) {
    auto statement = NewStatement();
    // The interval is set once on the session; statement and query block both report it from
    // there.
    session.SetProgressSteps(10);
    EXPECT_EQ(statement->GetSession(), &session);
    EXPECT_EQ(statement->GetProgressInterval(), 10);
    EXPECT_EQ(statement->MasterQuery->GetProgressInterval(), 10);

    bool abort = false;
    statement->DoProgress(50, abort);  // no callback: nothing happens
    EXPECT_FALSE(abort);
    EXPECT_FALSE(statement->RequestPassword());

    // The callbacks are plain functions without captures, so what they record goes through the
    // data pointer to this struct.
    struct Seen {
        std::vector<uint16_t> Percents;
        int Asked = 0;
        TQueryStatement* Statement = nullptr;
    } seen;
    statement->SetProgressCallback(&seen, [](void* data, TQueryStatement* s, uint16_t percent, bool& stop) {
        auto* record = static_cast<Seen*>(data);
        record->Percents.push_back(percent);
        record->Statement = s;
        // The callback decides about stopping: at 40 it leaves abort false, at 100 it sets it, and
        // DoProgress hands the flag back to its caller.
        stop = percent >= 100;
    });
    statement->SetPasswordCallback(&seen, [](void* data, TQueryStatement*) {
        // The counter makes the first request succeed and the second fail, which shows that
        // RequestPassword asks again each time and returns the callback's answer.
        return ++static_cast<Seen*>(data)->Asked == 1;
    });

    statement->DoProgress(40, abort);
    EXPECT_FALSE(abort);
    statement->DoProgress(100, abort);
    EXPECT_TRUE(abort);
    EXPECT_EQ(seen.Percents, (std::vector<uint16_t>{40, 100}));
    EXPECT_EQ(seen.Statement, statement.get());
    EXPECT_TRUE(statement->RequestPassword());
    EXPECT_FALSE(statement->RequestPassword());
}

TEST_F(SqlDataModelTest, DirectoryAccessIsReportedByKind) {
    std::vector<int> reported;
    session.DirectoryEventCallback.Owner = &reported;
    session.DirectoryEventCallback.Func = [](void* owner, TDataDirectory*, int kind) {
        static_cast<std::vector<int>*>(owner)->push_back(kind);
    };
    auto statement = NewStatement();
    // All kinds from 0 to skCommit are tried in order, thirteen by the names tested above, but
    // only nine reports arrive: four kinds report nothing. The numbers are classes of access, and
    // several kinds share one, such as 4 and 6.
    for (uint8_t kind = 0; kind <= sql::skCommit; ++kind) {
        statement->MasterQuery->Kind = kind;
        statement->MasterQuery->ReportDirectoryAccess(db);
    }
    EXPECT_EQ(reported, (std::vector<int>{4, 1, 2, 3, 4, 5, 6, 4, 6}));
}

TEST(SqlHostedStatementTest, AStatementIsListedWithItsDirectoryWhileItLives) {
    // The folder is declared first and so removed last, after the session that has the directory
    // open.
    ScratchDir dir;
    TDataSession session(true);
    TDataDirectory* db = session.OpenDirectory("db", dir.Path);
    {
        TQueryStatement statement(db);
        // The directory lists statements as kavori::TQueryStatement pointers, to which the address
        // of the sql statement converts. The constructor enters the statement and the destructor
        // takes it out, so no dangling pointer stays behind.
        EXPECT_EQ(db->Statements(), (std::vector<kavori::TQueryStatement*>{&statement}));
    }
    EXPECT_TRUE(db->Statements().empty());
}

}  // namespace
}  // namespace kavori::testing
