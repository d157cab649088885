// Scripts that mix SELECT with data changes: the result handed back is the last statement's, its
// rows show what the statements before it changed, and times and rows add up over the script.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/sql/sql_fixture.h"
#include "tests/sql/sql_test_support.h"

namespace kavori::testing {
namespace {

class SqlScriptTest : public SqlTest {
protected:
    // Table t made anew with three rows.
    void MakeTable() {
        statement.reset();
        if (db->TableExists("t", false)) {
            Prepare("DROP TABLE t", false);
            Execute();
            statement.reset();
        }
        CreateSqlTable(*db, {"t", "ID INTEGER, X INTEGER", {"PRIMARY(ID)"}, {"1|10", "2|20", "3|30"}});
        ticks = 0;
    }

    // Prepares the script with a clock whose every block run takes 5 ms.
    void Prepare(const std::string& text, bool live) {
        statement = NewStatement();
        statement->TickCount = [this] { return ticks += 5; };
        statement->RequestLive = live ? 1 : 0;
        statement->Prepare(text);
    }

    // Runs the prepared script; the rows of the result it handed back.
    std::string Execute() {
        TDataCursor* result = nullptr;
        statement->Execute(result, 0, nullptr, nullptr, false);
        return result != nullptr ? RenderRows(*result) : "(no result)";
    }

    uint64_t ticks = 0;
    std::unique_ptr<sql::TQueryStatement> statement;
};

TEST_F(SqlScriptTest, TheLastStatementsResultAndTheSums) {
    struct Case {
        const char* text;
        bool live;  // RequestLive
        const char* rows;
        int32_t rowsAffected;  // each statement's rows (a SELECT's result rows), less those rolled back
        double seconds;        // 5 ms a statement
    };
    const Case cases[] = {
        {"SELECT * FROM t;", false, "1|10\n2|20\n3|30\n", 3, 0.005},
        {"SELECT * FROM t;", true, "1|10\n2|20\n3|30\n", 3, 0.005},
        {"INSERT INTO t VALUES (4, 40); SELECT * FROM t WHERE ID > 2", false, "3|30\n4|40\n", 3, 0.010},
        {"INSERT INTO t VALUES (4, 40); SELECT * FROM t WHERE ID > 2", true, "3|30\n4|40\n", 3, 0.010},
        {"SELECT * FROM t; INSERT INTO t VALUES (4, 40)", false, "(no result)", 4, 0.010},
        {"SELECT ID FROM t; UPDATE t SET X = X + 1 WHERE ID < 3; SELECT X FROM t", false, "11\n21\n30\n", 8, 0.015},
        {"SELECT X FROM t WHERE ID = 1; DELETE FROM t WHERE ID = 1; SELECT ID FROM t WHERE ID = 1", false, "", 2,
         0.015},
        {"START TRANSACTION; DELETE FROM t; ROLLBACK; SELECT ID FROM t", false, "1\n2\n3\n", 3, 0.020},
        {"START TRANSACTION; DELETE FROM t WHERE ID = 2; SELECT ID FROM t; COMMIT", false, "(no result)", 3, 0.020},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + (c.live ? " (live)" : ""));
        MakeTable();
        Prepare(c.text, c.live);
        EXPECT_EQ(Execute(), c.rows);
        EXPECT_EQ(statement->RowsAffected, c.rowsAffected);
        EXPECT_DOUBLE_EQ(statement->ExecutionTime, c.seconds);
        EXPECT_FALSE(db->InTransaction());
    }
}

// Every execution runs the whole script again from its first statement, and hands back the result
// of this run.
TEST_F(SqlScriptTest, ExecutingAMixedScriptAgainRunsItWhole) {
    CreateSqlTable(*db, {"log", "N INTEGER"});
    Prepare("INSERT INTO log VALUES (7); SELECT N FROM log", false);
    EXPECT_EQ(Execute(), "7\n");
    EXPECT_EQ(statement->RowsAffected, 2);
    EXPECT_EQ(Execute(), "7\n7\n");
    EXPECT_EQ(statement->RowsAffected, 3);
    EXPECT_DOUBLE_EQ(statement->ExecutionTime, 0.010);
}

}  // namespace
}  // namespace kavori::testing
