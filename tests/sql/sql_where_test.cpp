// WHERE and join analysis: what the WHERE tree becomes (links, cursor filters, the row WHERE and
// row JOIN trees) as the plan view shows it after a run, the messages of the checks, outer joins,
// the join order, and string comparisons.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/engine_error.h"
#include "tests/sql/sql_fixture.h"
#include "tests/sql/sql_plan_view.h"
#include "tests/sql/sql_test_support.h"

namespace kavori::testing {
namespace {

class SqlWhereTest : public SqlTest {
protected:
    void SetUp() override {
        SqlTest::SetUp();
        CreateSqlTable(*db, {"a", "ID INTEGER, X INTEGER, Y INTEGER", {"PRIMARY(ID)"},
                             {"1|10|100", "2|20|200", "3|30|300"}});
        CreateSqlTable(*db, {"b", "ID INTEGER, X INTEGER, Z INTEGER", {"PRIMARY(ID)"}, {"1|10|1", "2|99|1"}});
        CreateSqlTable(*db, {"c", "ID INTEGER, X INTEGER, Y INTEGER", {}, {"1|10|100", "3|30|7"}});
        CreateSqlTable(*db, {"d", "ID INTEGER, Y INTEGER, Z INTEGER", {}, {"1|100|1"}});
    }

    // Prepares and runs the text; the rows of its result.
    std::string Run(std::string_view text) {
        statement = NewStatement();
        statement->Prepare(text);
        TDataCursor* result = nullptr;
        statement->Execute(result, 0, nullptr, nullptr, false);
        return result != nullptr ? RenderRows(*result) : "(no result)";
    }

    // The plan of the master query after a run, or the 11949 message preparing or running it gave.
    std::string Plan(std::string_view text) {
        std::string plan;
        const auto error = EngineErrorOf([&] {
            Run(text);
            plan = DumpPlan(*statement->MasterQuery);
        });
        if (!error) return plan;
        if (error->ErrorCode != KAVORI_SQLPARSE) return "code " + std::to_string(error->ErrorCode);
        return error->ErrorMessage;
    }

    std::unique_ptr<sql::TQueryStatement> statement;
};

TEST_F(SqlWhereTest, WhatTheWhereTreeBecomes) {
    struct Case {
        const char* text;
        std::string plan;
    };
    const Case cases[] = {
        // The comparison becomes the inner link; the chain link to b is gone.
        {"SELECT * FROM a, b WHERE a.X = b.X NOJOINOPTIMIZE", "tables: a b\nlink a inner b: (a.X = b.X)\n"},
        // b has fewer rows and drives the loop: the link is walked the other way.
        {"SELECT * FROM a, b WHERE a.X = b.X", "tables: b a\nlink b inner a: (b.X = a.X)\n"},
        // Written the other way round, the link still runs from a to b, a's column first.
        {"SELECT * FROM a, b WHERE b.X = a.X NOJOINOPTIMIZE", "tables: a b\nlink a inner b: (a.X = b.X)\n"},
        {"SELECT * FROM a, b WHERE a.X = 1 OR b.Z = 2",
         "tables: a b\nlink a chain b\nrow where: ((a.X = 1) OR (b.Z = 2))\n"},
        // A NOT over a comparison of two tables keeps its NOT.
        {"SELECT * FROM a, b WHERE NOT (a.X = b.X)", "tables: a b\nlink a chain b\nrow where: NOT (a.X = b.X)\n"},
        // A function or predicate over two tables is evaluated on the joined rows.
        {"SELECT * FROM a, b WHERE a.X IN (b.X, 5)", "tables: a b\nlink a chain b\nrow where: IN(a.X, b.X, 5)\n"},
        // One table's conditions go on its cursor.
        {"SELECT * FROM a, b WHERE a.X = b.X AND a.ID = 2 AND b.Z = 1",
         "tables: a b\nlink a inner b: (a.X = b.X)\nfilter a: (a.ID = 2)\nrow join: (b.Z = 1)\n"},
        // One table: what an index serves (in part) goes on the cursor, the rest is evaluated row by row.
        {"SELECT * FROM a WHERE a.ID > 1 AND a.X < 30", "tables: a\nfilter a: ((a.ID > 1) AND (a.X < 30))\n"},
        {"SELECT * FROM a WHERE (a.ID > 1 AND a.X < 30) OR a.Y = 100",
         "tables: a\nrow join: (((a.ID > 1) AND (a.X < 30)) OR (a.Y = 100))\n"},
        // A bare function call goes on its table.
        {"SELECT * FROM a WHERE IF(a.X > 10, TRUE, FALSE)", "tables: a\nrow join: (IF((a.X > 10), TRUE, FALSE) = True)\n"},
        // In an outer join's ON the OR goes whole into the link, owner first, ANDed with the rest.
        {"SELECT * FROM a LEFT JOIN b ON a.X = b.X AND (b.ID = a.ID OR a.Y = b.Z)",
         "tables: a b\nlink a left b: ((a.X = b.X){on 2} AND ((a.ID = b.ID){on 2} OR (a.Y = b.Z){on 2}){on})\n"},
        {"SELECT * FROM a LEFT JOIN b ON a.X = b.X AND NOT (b.ID = a.ID)",
         "tables: a b\nlink a left b: ((a.X = b.X){on 2} AND NOT (a.ID = b.ID){on 2}{on})\n"},
        {"SELECT * FROM a LEFT JOIN b ON a.X = b.X AND (a.ID = b.ID OR b.Z = 1)",
         "tables: a b\nlink a left b: ((a.X = b.X){on 2} AND ((a.ID = b.ID){on 2} OR (1 = b.Z){on}){on})\n"},
        {"SELECT * FROM a LEFT JOIN b ON a.X = b.X LEFT JOIN c ON (c.ID = a.ID OR c.Y = b.Z)",
         "The join condition cannot contain multiple table correlation names in either the left or right operand "
         "in WHERE or JOIN clause"},
        {"SELECT * FROM a LEFT JOIN c ON a.X = c.X LEFT JOIN d ON d.Y = c.Y AND d.Z = a.ID",
         "Internal join error - table correlation name \"d\" is target of multiple join conditions in WHERE or "
         "JOIN clause"},
        {"SELECT * FROM a WHERE a.X + 1", "WHERE or JOIN clause must be a boolean expression"},
        {"SELECT * FROM a, b WHERE a.X + b.X = 3", "Internal table filter error"},
        {"SELECT * FROM a, b, c WHERE a.X + b.X = c.X",
         "The join condition cannot contain multiple table correlation names in either the left or right operand "
         "in WHERE or JOIN clause"},
        {"SELECT * FROM a, b WHERE a.X = q.X",
         "Invalid column name 'X' or table correlation name 'q' specified in WHERE or JOIN clause"},
        {"SELECT * FROM a WHERE ID = LASTAUTOINC('b')", "Illegal use of LASTAUTOINC() or IDENT_CURRENT() functions"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Plan(c.text), c.plan);
    }
}

// A comparison of two tables the links already join, the target before the owner (or the
// target's chain before the owner), would close a loop of links the nested loop never leaves or
// never enters, and one whose target another table's link reaches would make it the target of
// two: an inner one tests the joined rows instead.
TEST_F(SqlWhereTest, AComparisonThatWouldCloseALoopOfLinksTestsTheJoinedRows) {
    struct Case {
        const char* text;
        const char* plan;
        const char* rows;
    };
    const Case cases[] = {
        {"SELECT a.ID, b.ID, c.ID FROM a, b, c WHERE a.X = b.X AND c.X = b.X AND c.ID = a.ID",
         "tables: a b c\nlink a inner b: (a.X = b.X)\nlink b inner c: (b.X = c.X)\nrow where: (c.ID = a.ID)\n",
         "1|1|1\n"},
        {"SELECT a.ID, b.ID, c.ID FROM a LEFT JOIN c ON a.X = c.X JOIN b ON b.X = c.X AND b.Z = a.ID",
         "tables: a c b\nlink a left c: (a.X = c.X){on 2}\nlink c inner b: (c.X = b.X){on 1}\n"
         "row where: (b.Z = a.ID){on 1}\n",
         "1|1|1\n"},
        // Without a row of c (or b) the NULL row is unequal to a's ID.
        {"SELECT a.ID, b.ID, c.ID FROM a LEFT JOIN c ON a.X = c.X JOIN b ON b.X = c.X AND b.Z <> a.ID",
         "tables: a c b\nlink a left c: (a.X = c.X){on 2}\nlink c inner b: (c.X = b.X){on 1}\n"
         "row where: (b.Z < > a.ID){on 1}\n",
         "2|null|null\n3|null|null\n"},
        // The target's chain leads on to the owner: b's chain to c stays (no link targets c), and
        // a link from d to b would leave b, c and d out of a's loop.
        {"SELECT a.ID, b.ID, c.ID, d.ID FROM a, b, c, d WHERE c.Y = d.Y AND d.Z = b.ID",
         "tables: a b c d\nlink a chain b\nlink b chain c\nlink c inner d: (c.Y = d.Y)\nrow where: (d.Z = b.ID)\n",
         "1|1|1|1\n2|1|1|1\n3|1|1|1\n"},
        // c is a's target already: b's comparison with it would make c the target of two links.
        {"SELECT a.ID, b.ID, c.ID FROM a JOIN b ON a.X = b.X, c WHERE c.ID >= a.ID AND b.X = c.X",
         "tables: a b c\nlink a inner b: (a.X = b.X){on 1}\nlink a inner c: (a.ID <= c.ID)\nrow where: (b.X = c.X)\n",
         "1|1|1\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Plan(std::string(c.text) + " NOJOINOPTIMIZE"), c.plan);
        EXPECT_EQ(Run(c.text), c.rows);
        EXPECT_EQ(Run(std::string(c.text) + " NOJOINOPTIMIZE"), c.rows);
    }
}

TEST_F(SqlWhereTest, LastAutoIncInTheSelectListRuns) {
    EXPECT_EQ(Run("SELECT LASTAUTOINC('b') FROM a"), "0\n");
}

TEST_F(SqlWhereTest, AnOnConditionFiltersTheJoinedTableAWhereConditionTheJoinedRows) {
    CreateSqlTable(*db, {"e", "ID AUTOINC, X INTEGER, Z INTEGER", {}, {"1|10|1", "2|20|2"}});
    EXPECT_EQ(Run("SELECT a.ID, e.ID FROM a LEFT JOIN e ON a.X = e.X AND e.Z = 1"), "1|1\n2|null\n3|null\n");
    EXPECT_EQ(Run("SELECT a.ID, e.ID FROM a LEFT JOIN e ON a.X = e.X WHERE e.Z = 1"), "1|1\n");
    EXPECT_EQ(Run("SELECT a.ID, e.ID FROM a LEFT JOIN e ON a.X = e.X WHERE e.Z IS NULL"), "3|null\n");
    // Both on the joined table: the ON part still filters it, the WHERE part the joined rows with
    // their NULLs, never the two together.
    EXPECT_EQ(Run("SELECT a.ID, e.ID FROM a LEFT JOIN e ON a.X = e.X AND e.Z = 1 WHERE e.Z IS NULL"),
              "2|null\n3|null\n");
    EXPECT_EQ(Run("SELECT a.ID, e.ID FROM a LEFT JOIN e ON a.X = e.X AND e.Z = 2 WHERE e.ID <> 1 AND e.Z <> 1"),
              "1|null\n2|2\n3|null\n");
    // An ON part on a alone, or over both tables, decides which rows of e match and drops no row
    // of a: the whole ON goes into the link, a's values taken row by row.
    EXPECT_EQ(Run("SELECT a.ID, e.ID FROM a LEFT JOIN e ON a.X = e.X AND a.Y = 200"), "1|null\n2|2\n3|null\n");
    EXPECT_EQ(Run("SELECT a.ID, e.ID FROM a LEFT JOIN e ON a.X = e.X AND (e.Z = 1 OR a.Y = 200)"),
              "1|1\n2|2\n3|null\n");
    EXPECT_EQ(Run("SELECT a.ID, e.ID FROM a LEFT JOIN e ON a.X = e.X AND NOT (e.Z = 2 AND a.Y IN (200, 300))"),
              "1|1\n2|null\n3|null\n");
}

TEST_F(SqlWhereTest, RowJoinConditionsOfSeveralTablesReadEachTablesOwnRow) {
    // The row JOIN tree holds conditions of b and c: each column reads its own table's row, and a
    // table without a row (outer join) reads NULL.
    const std::string from = "SELECT a.ID, b.ID, c.ID FROM a LEFT JOIN b ON a.X = b.X LEFT JOIN c ON a.ID = c.ID WHERE ";
    EXPECT_EQ(Plan(from + "b.Z = 1 AND c.Y > 50"),
              "tables: a b c\nlink a left b: (a.X = b.X){on 2}\nlink a left c: (a.ID = c.ID){on 2}\n"
              "row join: ((b.Z = 1) AND (c.Y > 50))\n");
    struct Case {
        const char* where;
        const char* rows;
    };
    const Case cases[] = {
        {"b.Z = 1 AND c.Y > 50", "1|1|1\n"},
        {"b.Z = 1 AND c.Y < 50", ""},
        {"b.Z IS NULL AND c.Y > 5", "3|null|3\n"},
        {"b.Z IS NULL AND c.Y IS NULL", "2|null|null\n"},
        {"b.Z = 1 AND c.Y = 100 AND b.X = 10", "1|1|1\n"},
        {"c.Y > 5 AND b.Z IS NULL", "3|null|3\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        EXPECT_EQ(Run(from + c.where), c.rows);
    }
}

TEST_F(SqlWhereTest, TheJoinOrderOnlyTakesChainsFromTheDrivingTable) {
    // c is the smallest, but reached only through b: a stays first and every row is found.
    CreateSqlTable(*db, {"one", "ID INTEGER", {}, {"1"}});
    EXPECT_EQ(Run("SELECT a.ID, b.ID, one.ID FROM a, b, one WHERE b.ID = one.ID"), "1|1|1\n2|1|1\n3|1|1\n");
    EXPECT_EQ(DumpPlan(*statement->MasterQuery), "tables: a b one\nlink a chain b\nlink b inner one: (b.ID = one.ID)\n");
}

class SqlJoinOrderTest : public SqlWhereTest {
protected:
    void SetUp() override {
        SqlWhereTest::SetUp();
        std::vector<std::string> big;
        std::vector<std::string> small;
        for (int i = 1; i <= 1000; ++i) big.push_back(std::to_string(i) + "|" + std::to_string(i % 50));
        for (int i = 1; i <= 100; ++i) small.push_back(std::to_string(i) + "|" + std::to_string(i) + "|" + std::to_string(i));
        CreateSqlTable(*db, {"big", "ID INTEGER, K INTEGER", {"PRIMARY(ID)"}, big});
        CreateSqlTable(*db, {"small", "ID INTEGER, K INTEGER, N INTEGER", {"ByK(K)"}, small});
    }

    std::string FirstTable(std::string_view text) {
        Run(text);
        return statement->MasterQuery->SourceTables.front()->CorrelationName;
    }
};

TEST_F(SqlJoinOrderTest, TheSmallerTableDrives) {
    struct Case {
        const char* text;
        const char* first;
    };
    const Case cases[] = {
        // An index cuts small to 10 rows before the choice.
        {"SELECT * FROM big, small WHERE big.ID = small.ID AND small.K <= 10", "small"},
        {"SELECT * FROM big, small WHERE big.ID = small.ID AND small.K <= 10 NOJOINOPTIMIZE", "big"},
        // Both full: big has more rows, small still drives.
        {"SELECT * FROM big, small WHERE big.ID = small.ID", "small"},
        // A condition no index serves is placed after the choice.
        {"SELECT * FROM big, small WHERE big.ID = small.ID AND small.N + 0 <= 10 AND big.ID <= 5", "big"},
        // An ON condition is set before it and counts.
        {"SELECT * FROM big JOIN small ON big.ID = small.ID AND small.N + 0 <= 10 WHERE big.ID <= 50", "small"},
        // A left outer join's target never drives.
        {"SELECT * FROM big LEFT JOIN small ON big.ID = small.ID", "big"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(FirstTable(c.text), c.first);
    }
}

TEST_F(SqlJoinOrderTest, EveryOrderGivesTheSameRows) {
    const std::string optimized =
        Run("SELECT big.ID, small.N FROM big, small WHERE big.ID = small.ID AND small.K <= 10");
    EXPECT_EQ(statement->MasterQuery->SourceTables.front()->CorrelationName, "small");
    EXPECT_EQ(Run("SELECT big.ID, small.N FROM big, small WHERE big.ID = small.ID AND small.K <= 10 NOJOINOPTIMIZE"),
              optimized);
    EXPECT_EQ(optimized, "1|1\n2|2\n3|3\n4|4\n5|5\n6|6\n7|7\n8|8\n9|9\n10|10\n");
}

// An expression of 1,000 levels runs in every clause that takes one; one level more is refused
// with 11949 naming the clause, and so is a chain of 20,000 terms, long before any walk of the
// tree could exhaust the stack.
TEST_F(SqlWhereTest, ExpressionsOfUpTo1000LevelsRunAndDeeperOnesAreRefused) {
    // first, then terms - 1 more joined by op: a chain of terms - 1 operators.
    const auto chain = [](const std::string& first, const std::string& op, const std::string& next, int terms) {
        std::string text = first;
        for (int i = 1; i < terms; ++i) text += op + next;
        return text;
    };
    struct Case {
        std::function<std::string(int)> text;  // the statement with the chain at its deepest
        int terms;                             // the most terms that keep it within 1,000 levels
        std::string rows;
        std::string context;
    };
    const Case cases[] = {
        {[&](int n) { return "SELECT ID FROM a WHERE " + chain("X = 10", " OR ", "X = 20", n); }, 999, "1\n2\n",
         "WHERE or JOIN clause"},
        {[&](int n) { return "SELECT ID FROM a WHERE " + chain("X > 10", " AND ", "Y < 300", n); }, 999, "2\n",
         "WHERE or JOIN clause"},
        {[&](int n) {
             return "SELECT a.ID, b.Z FROM a INNER JOIN b ON a.ID = b.ID AND (" +
                    chain("a.X = 10", " OR ", "a.X = 30", n) + ")";
         },
         998, "1|1\n", "WHERE or JOIN clause"},
        {[&](int n) {
             return "SELECT ID FROM a WHERE ID IN (SELECT ID FROM b WHERE " + chain("Z = 1", " AND ", "X < 50", n) +
                    ")";
         },
         999, "1\n", "WHERE or JOIN clause"},
        {[&](int n) { return "SELECT " + chain("X", " + ", "X", n) + " FROM a WHERE ID = 2"; }, 1000, "20000\n",
         "source column expression"},
        {[&](int n) { return "SELECT X, COUNT(*) FROM a GROUP BY X HAVING " + chain("X = 10", " OR ", "X = 30", n); },
         999, "10|1\n30|1\n", "HAVING clause"},
        {[&](int n) { return "UPDATE c SET Y = " + chain("1", " + ", "1", n) + " WHERE ID = 3"; }, 1000, "(no result)",
         "value expression"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text(2));
        EXPECT_EQ(Run(c.text(c.terms)), c.rows);
        for (int terms : {c.terms + 1, 20000}) {
            const auto error = EngineErrorOf([&] { Run(c.text(terms)); });
            ASSERT_TRUE(error) << terms;
            EXPECT_EQ(error->ErrorCode, KAVORI_SQLPARSE);
            EXPECT_EQ(error->ErrorMessage, "Expressions of more than 1000 levels are not allowed in " + c.context);
        }
    }
    EXPECT_EQ(Run("SELECT Y FROM c WHERE ID = 3"), "1000\n");
}

TEST_F(SqlWhereTest, StringComparisonsAreExactAndStarIsNoWildcard) {
    CreateSqlTable(*db, {"names", "Name CHAR(10)", {}, {"Smith", "smith", "Sm*", "Smart"}});
    struct Case {
        const char* where;
        const char* rows;
    };
    const Case cases[] = {
        {"Name = 'Sm*'", "Sm*\n"},
        {"Name = 'smith'", "smith\n"},
        {"Name <> 'Smith'", "smith\nSm*\nSmart\n"},
        {"UPPER(Name) = 'SMITH'", "Smith\nsmith\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        EXPECT_EQ(Run(std::string("SELECT Name FROM names WHERE ") + c.where), c.rows);
    }
}

}  // namespace
}  // namespace kavori::testing
