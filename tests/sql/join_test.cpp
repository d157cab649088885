// The links between the source tables of a query: their filters on the target's cursor and the
// nested loop that walks them.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/core/cursor_filter.h"
#include "engine/core/data_cursor.h"
#include "engine/expressions/exp_parser.h"
#include "engine/storage/collation.h"
#include "engine/storage/engine_error.h"

#include "tests/sql/sql_fixture.h"
#include "tests/sql/sql_test_support.h"

namespace kavori::testing {
namespace {

using sql::TDataQuery;
using sql::TSourceTable;
using sql::TTableJoin;

// Binds a column written as correlation.column to that table of the query.
bool BindQueryColumn(void* owner, TExpToken* column) {
    // The owner is the query passed in the callback, so a name is looked up among that query's
    // source tables only.
    auto& query = *static_cast<TDataQuery*>(owner);
    for (const auto& table : query.SourceTables) {
        if (!AnsiSameText(table->CorrelationName, column->TableName)) continue;
        // The qualifier is saved and put back because binding to the cursor may replace it; the
        // dumps in the tests show the correlation name.
        const std::string qualifier = column->TableName;
        // The first table with the correlation name decides. If it lacks the column, binding fails
        // without trying the others.
        if (!TDataCursor::BindFilterColumn(table->Cursor.get(), column)) return false;
        column->TableName = qualifier;
        // Marks which source table the column belongs to, which tells the target's columns from
        // outer ones when the condition is copied.
        column->SourceTable = table.get();
        return true;
    }
    return false;
}

// Tables are opened into one query, linked in pairs, and then walked from the first. The order of
// opening fixes both the start of the loop and the order of the names in a rendered row.
class SqlJoinTest : public SqlTest {
protected:
    void SetUp() override {
        SqlTest::SetUp();
        statement = NewStatement();
        // A plain pointer into the statement; a test that replaces the statement has to set it
        // again.
        query = statement->MasterQuery;
    }

    // A table "ID INTEGER, Y INTEGER" (rows "id|y") opened for the query.
    TSourceTable& Table(const std::string& name, const std::vector<std::string>& rows) {
        CreateSqlTable(*db, {name, "ID INTEGER, Y INTEGER", {}, rows});
        return Source(name, name);
    }
    // The existing table opened for the query under the correlation name.
    TSourceTable& Source(const std::string& name, const std::string& correlation) {
        query->SourceTables.push_back(std::make_unique<TSourceTable>(query));
        TSourceTable& table = *query->SourceTables.back();
        // Comes before SetTableName, which would otherwise take the file's name as the correlation
        // name. The conditions rely on this when table "b3" is opened as "b".
        table.SetCorrelationName(correlation);
        table.SetTableName(name);
        table.Open(true);
        return table;
    }
    // Tables of three rows, ids 1 to 3.
    TSourceTable& Table3(const std::string& name) { return Table(name, {"1|10", "2|20", "3|30"}); }

    // The link with its condition parsed from the text and checked; an empty text is a chain.
    TTableJoin& Link(TSourceTable& owner, uint8_t type, const std::string& condition, TSourceTable& target) {
        TExpTokenPtr tree;
        if (!condition.empty()) {
            statement->Parser->SetText(condition);
            statement->Parser->NextToken();
            tree = statement->Parser->ParseExpression(pfExtendedPredicates);
        }
        // The link goes in first, because CheckJoinConditions works on the links already stored. A
        // chain passes a null tree.
        owner.AddJoin(type, std::move(tree), &target);
        owner.CheckJoinConditions(TColumnBindCallback{query, &BindQueryColumn, query});
        // This is the new link only if AddJoin did not merge into an earlier one, so a test has to
        // clear the joins before linking the same pair again.
        return *owner.Links.back();
    }

    // The current row: each table's name and ID, "-" for a table at end.
    std::string Row() const {
        std::string text;
        for (const auto& table : query->SourceTables) {
            if (!text.empty()) text += ' ';
            text += table->CorrelationName;
            // A table at end has no current record, so its buffer must not be rendered as a row.
            if (table->AtEnd) {
                text += '-';
            } else {
                const std::string values = RenderRecord(*table->Cursor, table->RecordBuffer.data());
                // ID is the first column, so everything before the first bar is its value.
                text += values.substr(0, values.find('|'));
            }
        }
        return text;
    }

    // Every row of the nested loop from the first table, separated by ", ".
    std::string Rows() {
        std::string text;
        TSourceTable& first = *query->SourceTables.front();
        // FirstJoined positions the whole set of linked tables and NextJoined moves it on by one
        // combination. Starting over with FirstJoined makes the walk repeatable.
        for (bool found = first.FirstJoined(0); found; found = first.NextJoined())
            text += (text.empty() ? "" : ", ") + Row();
        return text;
    }

    // As a member of the derived fixture, the statement goes before the session and directory held
    // by the base.
    std::unique_ptr<sql::TQueryStatement> statement;
    TDataQuery* query = nullptr;
};

TEST_F(SqlJoinTest, TheLastLinkTurnsFastest) {
    TSourceTable& a = Table3("a");
    TSourceTable& b = Table3("b");
    TSourceTable& c = Table3("c");
    // Builds the 27 combinations with c as the innermost loop, the order the links must produce.
    std::string expected;
    for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= 3; ++j)
            for (int k = 1; k <= 3; ++k)
                expected += (expected.empty() ? "" : ", ") + ("a" + std::to_string(i)) + " b" + std::to_string(j) +
                            " c" + std::to_string(k);
    Link(a, sql::jtChain, "", b);
    Link(a, sql::jtChain, "", c);
    // One row with its separator is 10 characters, so 30 cover three rows: a readable check that
    // does not depend on the loops above.
    EXPECT_EQ(Rows().substr(0, 30), "a1 b1 c1, a1 b1 c2, a1 b1 c3, ");
    EXPECT_EQ(Rows(), expected);
    // The second shape hangs c from b and not from a; both must visit the rows in the same order.
    a.ClearJoins();
    Link(a, sql::jtChain, "", b);
    Link(b, sql::jtChain, "", c);
    EXPECT_EQ(Rows(), expected);
}

TEST_F(SqlJoinTest, ConditionsFilterTheTargetAndOnlyLeftOuterLinksGiveNullRows) {
    struct Case {
        uint8_t Type;
        std::string Condition;
        std::vector<std::string> Rows;  // of b
        std::string Expected;
    };
    // With a holding Y 10, 20 and 30, equality matches b1 and b3 for a1, nothing for a2 and b2 for
    // a3. An inner link skips a2, a left outer one shows it with b at end.
    const std::vector<std::string> matches = {"1|10", "2|30", "3|10"};
    const Case cases[] = {
        {sql::jtInner, "a.Y = b.Y", matches, "a1 b1, a1 b3, a3 b2"},
        {sql::jtLeftOuter, "a.Y = b.Y", matches, "a1 b1, a1 b3, a2 b-, a3 b2"},
        {sql::jtInner, "a.Y < b.Y", matches, "a1 b2, a2 b2"},
        {sql::jtLeftOuter, "a.Y < b.Y", matches, "a1 b2, a2 b2, a3 b-"},
        {sql::jtLeftOuter, "a.Y >= b.Y AND a.ID <> b.ID", matches, "a1 b3, a2 b1, a2 b3, a3 b1, a3 b2"},
        {sql::jtInner, "a.Y = b.Y", {}, ""},
        {sql::jtLeftOuter, "a.Y = b.Y", {}, "a1 b-, a2 b-, a3 b-"},
        {sql::jtLeftOuter, "a.Y = b.Y + 1", matches, "a1 b-, a2 b-, a3 b-"},
    };
    CreateSqlTable(*db, {"a", "ID INTEGER, Y INTEGER", {}, {"1|10", "2|20", "3|30"}});
    int number = 0;
    for (const Case& c : cases) {
        // Replacing the statement destroys the previous one with its tables and links, so the
        // query pointer has to be renewed in the next line.
        statement = NewStatement();
        query = statement->MasterQuery;
        // Each case creates a table under a new file name but opens it as "b", so all conditions
        // can use the same text.
        const std::string name = "b" + std::to_string(++number);
        CreateSqlTable(*db, {name, "ID INTEGER, Y INTEGER", {}, c.Rows});
        TSourceTable& a = Source("a", "a");
        TSourceTable& b = Source(name, "b");
        Link(a, c.Type, c.Condition, b);
        EXPECT_EQ(Rows(), c.Expected) << c.Condition << " type " << int(c.Type);
    }
}

TEST_F(SqlJoinTest, TheFilterComparesTheTargetsColumnWithTheOuterRowsValues) {
    TSourceTable& a = Table3("a");
    TSourceTable& b = Table3("b");
    struct Case {
        std::string Condition;
        std::string Copy;
    };
    // The outer row is a2 with ID 2 and Y 20. Its columns become these values, so a.Y + a.ID turns
    // into 22, and 1 + 1 is folded to 2. Comparisons with the outer side on the left are mirrored,
    // which puts b's column first.
    const Case cases[] = {
        {"a.Y < b.Y", "(b.Y > 20)"},
        {"a.Y > b.Y", "(b.Y < 20)"},
        {"a.Y <= b.Y", "(b.Y >= 20)"},
        {"a.Y >= b.Y", "(b.Y <= 20)"},
        {"a.Y = b.Y", "(b.Y = 20)"},
        {"a.Y <> b.Y", "(b.Y < > 20)"},
        {"a.Y + a.ID = b.Y AND NOT (a.ID > b.ID)", "((b.Y = 22) AND NOT (b.ID < 2))"},
        {"a.Y = b.Y OR a.ID = b.ID", "((b.Y = 20) OR (b.ID = 2))"},
        {"a.Y = COALESCE(b.Y, 1 + 1, a.ID)", "(COALESCE(b.Y, 2, 2) = 20)"},
        // Outer columns elsewhere take their values too; b's own comparisons stay as they are.
        {"a.Y = b.Y AND (a.ID IN (1, 2) OR b.ID = b.Y)", "((b.Y = 20) AND (IN(2, 1, 2) OR (b.ID = b.Y)))"},
        {"a.Y = b.Y * 2", "((b.Y * 2) = 20)"},
    };
    a.First();
    // Moves a to its second row, where ID and Y differ and can be told apart in the copies.
    a.Next();
    for (const Case& c : cases) {
        a.ClearJoins();
        TTableJoin& link = Link(a, sql::jtInner, c.Condition, b);
        // The result is a separate tree. The link's own condition keeps its columns, so it can be
        // filled again for the next outer row; the last argument names the table whose columns
        // stay.
        const TExpTokenPtr copy = sql::CopyConditionWithOuterValues(
            link.Condition.get(), TFieldValueCallback{nullptr, &TSourceTable::ReadRowValue}, 0, 0, &b);
        EXPECT_EQ(DumpTree(copy.get(), true), c.Copy) << c.Condition;
    }
    // A table at end gives NULL.
    a.ClearJoins();
    // ClearJoins destroyed the links used in the loop, so the condition needs a new one.
    TTableJoin& link = Link(a, sql::jtInner, "a.Y < b.Y", b);
    a.SetNullRow();
    const TExpTokenPtr copy = sql::CopyConditionWithOuterValues(
        link.Condition.get(), TFieldValueCallback{nullptr, &TSourceTable::ReadRowValue}, 0, 0, &b);
    EXPECT_EQ(DumpTree(copy.get(), true), "(b.Y > NULL)");
}

TEST_F(SqlJoinTest, ResumingAfterTheCurrentRowWasDeletedGoesOnWithTheNext) {
    TSourceTable& a = Table3("a");
    TSourceTable& b = Table("b", {"1|10", "2|20"});
    Link(a, sql::jtChain, "", b);
    ASSERT_TRUE(a.FirstJoined(0));
    ASSERT_TRUE(a.NextJoined());
    EXPECT_EQ(Row(), "a1 b2");
    // Deletes the outer record while the inner table is on its last row, so the loop loses the row
    // it was standing on.
    a.Cursor->DeleteRecord(a.RecordBuffer.data(), false);
    std::string rows;
    // ResumeJoined takes the first step because the row after the deleted one has not been visited
    // yet. It lands on a2 and starts b again at b1; NextJoined does the rest.
    for (bool found = a.ResumeJoined(); found; found = a.NextJoined()) rows += Row() + ", ";
    EXPECT_EQ(rows, "a2 b1, a2 b2, a3 b1, a3 b2, ");
}

TEST_F(SqlJoinTest, ANullRowIsNullAllTheWayDown) {
    // b matches a; c matches b, d does not: the inner link to d rejects b's only row, so a
    // gets b's NULL row, and c, reached through b, must not keep the row it matched.
    TSourceTable& a = Table("a", {"1|10", "2|20"});
    TSourceTable& b = Table("b", {"1|10", "2|20"});
    TSourceTable& c = Table("c", {"1|10", "2|20"});
    TSourceTable& d = Table("d", {"1|20", "2|30"});
    Link(a, sql::jtLeftOuter, "a.Y = b.Y", b);
    Link(b, sql::jtInner, "b.Y = c.Y", c);
    // The IDs pair b1 with d1 and b2 with d2, but Y is 10 against 20 and 20 against 30, so no row
    // of b passes this link.
    Link(b, sql::jtInner, "b.ID = d.ID AND b.Y = d.Y", d);
    EXPECT_EQ(Rows(), "a1 b- c- d-, a2 b- c- d-");
}

TEST_F(SqlJoinTest, ALeftOuterLinkWithoutMatchOnAnInnerTableLeavesTheTablesBelowAtEnd) {
    TSourceTable& a = Table3("a");
    TSourceTable& b = Table("b", {"1|10", "2|30"});
    TSourceTable& c = Table3("c");
    Link(a, sql::jtLeftOuter, "a.Y = b.Y", b);
    // For a2 there is no b, so c must be at end too and not show c1 from the row before. With a3
    // the walk continues normally through b2 to c2.
    Link(b, sql::jtLeftOuter, "b.ID = c.ID", c);
    EXPECT_EQ(Rows(), "a1 b1 c1, a2 b- c-, a3 b2 c2");
}

TEST_F(SqlJoinTest, EachLinkKeepsOneFilterOverManyOuterRows) {
    std::vector<std::string> outer;
    std::string expected;
    for (int i = 1; i <= 100; ++i) {
        // Y is the remainder by 3 and b's ID is one more than its Y, so a1 with Y 1 meets b2 and
        // a3 with Y 0 meets b1.
        outer.push_back(std::to_string(i) + "|" + std::to_string(i % 3));
        expected += (expected.empty() ? "" : ", ") + ("a" + std::to_string(i)) + " b" + std::to_string(i % 3 + 1);
    }
    TSourceTable& a = Table("a", outer);
    TSourceTable& b = Table("b", {"1|0", "2|1", "3|2"});
    TTableJoin& link = Link(a, sql::jtInner, "a.Y = b.Y", b);
    ASSERT_TRUE(a.FirstJoined(0));
    // The pointer is remembered to show that later outer rows reuse this filter object. A new one
    // for each row would pile up on b's cursor.
    const TFilter* filter = link.Filter;
    ASSERT_NE(filter, nullptr);
    std::string rows = Row();
    int checked = 0;
    while (a.NextJoined()) {
        rows += ", " + Row();
        EXPECT_EQ(link.Filter, filter);
        EXPECT_EQ(b.Cursor->Filters().size(), 1u);
        EXPECT_TRUE(b.Cursor->Filters().front()->Active);
        EXPECT_TRUE(b.Cursor->Filters().front()->WithinEarlierFilters);
        ++checked;
    }
    // Makes sure the checks in the loop ran: 100 outer rows with one match each, less the one
    // FirstJoined found.
    EXPECT_EQ(checked, 99);
    EXPECT_EQ(rows, expected);
}

TEST_F(SqlJoinTest, AQueryJoinedBothWaysFreesEveryLinkBeforeAnyTable) {
    // Taken before the tables are opened but with the statement already there, so it serves as the
    // mark to return to once both are gone.
    const uint32_t uses = db->UseCount;
    TSourceTable& a = Table3("a");
    TSourceTable& b = Table3("b");
    TTableJoin& ab = Link(a, sql::jtInner, "a.Y = b.Y", b);
    TTableJoin& ba = Link(b, sql::jtInner, "b.ID = a.ID", a);
    // Each filter reads its values from the other table's current row, so both tables need one
    // before the filters are applied.
    a.First();
    b.First();
    ab.ApplyFilter();
    ba.ApplyFilter();
    EXPECT_EQ(a.Cursor->Filters().size(), 1u);
    EXPECT_EQ(b.Cursor->Filters().size(), 1u);
    // Each link owned by one table has its filter on the other's cursor. If a table went first,
    // the link still alive would have to remove its filter from a cursor that no longer exists.
    statement.reset();
    EXPECT_EQ(db->UseCount, uses);
    EXPECT_TRUE(db->Tables().empty());
}

TEST_F(SqlJoinTest, DroppingALinksFilterShowsTheTargetWhole) {
    TSourceTable& a = Table3("a");
    TSourceTable& b = Table3("b");
    TTableJoin& link = Link(a, sql::jtInner, "a.ID = b.ID", b);
    a.First();
    link.ApplyFilter();
    EXPECT_EQ(RenderRows(*b.Cursor), "1|10\n");
    // Dropping takes the filter off b's cursor and clears the link's pointer to it, so the pointer
    // does not outlive the filter.
    link.DropFilter();
    EXPECT_EQ(link.Filter, nullptr);
    EXPECT_TRUE(b.Cursor->Filters().empty());
    EXPECT_EQ(RenderRows(*b.Cursor), "1|10\n2|20\n3|30\n");
}

TEST_F(SqlJoinTest, AConditionThatIsNotBooleanIsRefused) {
    TSourceTable& a = Table3("a");
    TSourceTable& b = Table3("b");
    // The sum parses as an expression, but its value is a number, so the condition is refused
    // while the link is being set up, before any row is read.
    const auto error = EngineErrorOf([&] { Link(a, sql::jtInner, "a.Y + b.Y", b); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->ErrorCode, KAVORI_SQLPARSE);
    EXPECT_EQ(error->ErrorMessage, "WHERE or JOIN clause must be a boolean expression");
    // The error names the table that owns the link, not its target.
    EXPECT_EQ(error->ErrorTable, "a");
    EXPECT_EQ(error->ErrorDatabase, db->GetName());
}

TEST_F(SqlJoinTest, JoinLevelsFollowTheTypedLinks) {
    TSourceTable& a = Table3("a");
    TSourceTable& b = Table3("b");
    TSourceTable& c = Table3("c");
    TSourceTable& d = Table3("d");
    // The starting table keeps its 1 and the levels count up from there. The 7 is a marker that
    // shows which tables were never given a level.
    a.EvaluationOrder = 1;
    b.EvaluationOrder = 7;
    c.EvaluationOrder = 7;
    d.EvaluationOrder = 7;
    Link(a, sql::jtInner, "a.ID = b.ID", b);
    Link(b, sql::jtLeftOuter, "b.ID = c.ID", c);
    Link(a, sql::jtChain, "", d);
    // Closes a circle back to a. The walk must neither run on forever nor raise a's level to 4.
    Link(c, sql::jtInner, "c.ID = a.ID", a);
    a.SetJoinLevels();
    EXPECT_EQ(a.EvaluationOrder, 1);
    EXPECT_EQ(b.EvaluationOrder, 2);
    EXPECT_EQ(c.EvaluationOrder, 3);
    // The chain link to d is not followed, so its marker remains.
    EXPECT_EQ(d.EvaluationOrder, 7);
}

}  // namespace
}  // namespace kavori::testing
