// Running a SELECT: scripts, row limits, aggregate-only blocks, re-runs, progress and cancelling,
// IN (SELECT ...), WITH LOCKS.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/cursor_filter.h"
#include "engine/core/data_table.h"
#include "engine/storage/engine_error.h"

#include "tests/sql/sql_fixture.h"
#include "tests/sql/sql_test_support.h"

namespace kavori::testing {
namespace {

// Runs SELECT statements against small tables and compares the rows, rendered as text, with
// literal or computed expectations. SetUp fills the tables, Run prepares a text in a new statement
// and hands over to Execute, and tests that need a clock or a progress callback set up the
// statement themselves and call Execute directly. The statement stays in the fixture after a run,
// so a test can go on to check its row count, its queries and its cursors.
class SqlSelectTest : public SqlTest {
protected:
    void SetUp() override {
        SqlTest::SetUp();
        std::vector<std::string> rows;
        // X runs 1, 2, 3, 4, 0 over and over, so each of its five values has exactly 10 rows and X
        // = 0 falls on the IDs divisible by 5.
        for (int i = 1; i <= 50; ++i) rows.push_back(std::to_string(i) + "|" + std::to_string(i % 5));
        CreateSqlTable(*db, {"t", "ID INTEGER, X INTEGER", {"PRIMARY(ID)"}, rows});
        CreateSqlTable(*db, {"empty", "ID INTEGER, X INTEGER"});
    }

    // Prepares the text (after `configure`) and runs it; the rows of its result.
    std::string Run(std::string_view text, int32_t maxRowCount = -1) {
        statement = NewStatement();
        // A negative count leaves the statement's own limit alone, while 0 is a real limit that
        // gives no rows.
        if (maxRowCount >= 0) statement->SetMaxRowCount(maxRowCount);
        statement->Prepare(text);
        return Execute();
    }

    // Runs whatever is prepared in the statement, so calling it twice runs the same prepared text
    // again. A run without a result set gives "(no result)", which keeps it apart from an empty
    // result, rendered as "".
    std::string Execute() {
        TDataCursor* result = nullptr;
        statement->Execute(result, 0, nullptr, nullptr, false);
        return result != nullptr ? RenderRows(*result) : "(no result)";
    }

    static std::string Lines(int from, int to) {
        std::string text;
        for (int i = from; i <= to; ++i) text += std::to_string(i) + "\n";
        return text;
    }

    std::unique_ptr<sql::TQueryStatement> statement;
};

TEST_F(SqlSelectTest, Runs) {
    struct Case {
        const char* text;
        int32_t maxRowCount;
        std::string rows;
    };
    // The limit counts rows that pass the condition, not rows read: X = 0 with a limit of 3 gives
    // 5, 10 and 15. Blocks of only aggregates or constants give one row even when no source row
    // passes or the table is empty.
    const Case cases[] = {
        {"SELECT ID FROM t WHERE ID <= 3;", -1, "1\n2\n3\n"},
        {"SELECT ID FROM t", 0, ""},
        {"SELECT ID FROM t", 10, Lines(1, 10)},
        {"SELECT ID FROM t WHERE X = 0", 3, "5\n10\n15\n"},
        {"SELECT ID FROM t WHERE ID > 20 TOP 5", -1, Lines(21, 25)},
        {"SELECT COUNT(X) FROM t WHERE ID > 100", -1, "0\n"},
        {"SELECT COUNT(*) FROM t WHERE X = 1", -1, "10\n"},
        {"SELECT COUNT(*) FROM t WHERE X = 9", -1, "0\n"},
        {"SELECT COUNT(*) FROM empty", -1, "0\n"},
        {"SELECT 1 + 1 FROM empty", -1, "2\n"},
        {"SELECT MAX(ID) FROM t WHERE ID = 7", -1, "7\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Run(c.text, c.maxRowCount), c.rows);
        // Each result row is one line, so the newlines of the expected text give the expected
        // count; a COUNT that finds nothing still counts as 1 row.
        EXPECT_EQ(statement->RowsAffected, static_cast<int32_t>(std::count(c.rows.begin(), c.rows.end(), '\n')));
    }
}

TEST_F(SqlSelectTest, AScriptHandsBackItsLastSelectAndSumsTheTimes) {
    statement = NewStatement();
    uint64_t clock = 0;
    // Each reading moves the clock on by 5 ms. Readings of 5 and 10 around the first SELECT and 15
    // and 20 around the second add up to 10 ms, the 0.010 s expected below; one span from first to
    // last would be 15 ms.
    statement->TickCount = [&clock] { return clock += 5; };
    statement->Prepare("SELECT ID FROM t WHERE ID = 1; SELECT ID FROM t WHERE ID > 48");
    EXPECT_EQ(Execute(), "49\n50\n");
    EXPECT_DOUBLE_EQ(statement->ExecutionTime, 0.010);
}

TEST_F(SqlSelectTest, ARunAgainShowsTheSourcesNewRows) {
    statement = NewStatement();
    statement->Prepare("SELECT ID FROM t WHERE ID > 48 OR ID < 2");
    EXPECT_EQ(Execute(), "1\n49\n50\n");
    AppendSqlRows(*db, "t", {"51|1", "0|0"});
    // Rows come in the order they were appended, so 51 stands before 0, and the rows of the first
    // run are not repeated.
    EXPECT_EQ(Execute(), "1\n49\n50\n51\n0\n");
    EXPECT_EQ(statement->MasterQuery->ResultCursor->Filters().size(), 0u);
}

// Progress reports of a run; optionally aborting at the n-th report or appending rows to the
// source at the first.
struct ProgressLog {
    std::vector<uint16_t> Percents;
    size_t AbortAt = 0;  // 0: never
    TDataDirectory* AppendTo = nullptr;

    // The data pointer is the log itself, so the log must live as long as the run that reports to
    // it.
    static void Report(void* data, sql::TQueryStatement* /*statement*/, uint16_t percent, bool& abort) {
        auto& log = *static_cast<ProgressLog*>(data);
        log.Percents.push_back(percent);
        if (log.AbortAt != 0 && log.Percents.size() == log.AbortAt) abort = true;
        // Appending only at the first report makes the source grow once, from 50 to 150 rows, and
        // not again with each report.
        if (log.AppendTo != nullptr && log.Percents.size() == 1) {
            std::vector<std::string> rows;
            for (int i = 100; i < 200; ++i) rows.push_back(std::to_string(i) + "|1");
            AppendSqlRows(*log.AppendTo, "t", rows);
        }
    }
};

TEST_F(SqlSelectTest, ProgressComesInStepsAndEndsAtAHundredOnce) {
    ProgressLog log;
    statement = NewStatement();
    statement->SetProgressCallback(&log, &ProgressLog::Report);
    statement->Prepare("SELECT ID FROM t");
    EXPECT_EQ(Execute(), Lines(1, 50));
    ASSERT_GE(log.Percents.size(), 2u);
    EXPECT_EQ(log.Percents.back(), 100);
    EXPECT_EQ(std::count(log.Percents.begin(), log.Percents.end(), 100), 1);
    // The last pair is left out, because the closing 100 may follow the report before it by less
    // than 5.
    for (size_t i = 1; i + 1 < log.Percents.size(); ++i) EXPECT_GE(log.Percents[i], log.Percents[i - 1] + 5);
    EXPECT_GE(log.Percents.front(), 5);
}

TEST_F(SqlSelectTest, AnAbortKeepsTheRowsSoFar) {
    ProgressLog log;
    log.AbortAt = 1;
    statement = NewStatement();
    statement->SetProgressCallback(&log, &ProgressLog::Report);
    statement->Prepare("SELECT ID FROM t");
    const std::string rows = Execute();
    ASSERT_FALSE(rows.empty());
    EXPECT_LT(rows.size(), Lines(1, 50).size());
    // The rows kept must be an unbroken start of the full result: with n lines they are exactly 1
    // to n.
    EXPECT_EQ(rows, Lines(1, static_cast<int>(std::count(rows.begin(), rows.end(), '\n'))));
    // An aborted run still closes with a report of 100.
    EXPECT_EQ(log.Percents.back(), 100);
}

// A scan whose condition few rows pass reports progress at the rows a scan of every row
// reports at, and an abort stops it at the same row: row k is counted k - 1 of 5000, so the
// 3rd report (15) comes with row 751, the last row the aborted run takes.
TEST_F(SqlSelectTest, ASparseConditionReportsProgressAtTheSameRows) {
    std::vector<std::string> big;
    for (int i = 1; i <= 5000; ++i) big.push_back(std::to_string(i) + "|" + std::to_string(i % 100));
    CreateSqlTable(*db, {"big", "ID INTEGER, X INTEGER", {}, big});
    std::vector<uint16_t> everyStep;
    // A full run reports 5, 10 and so on to 95, then 100, which makes 20 reports.
    for (uint16_t percent = 5; percent <= 95; percent += 5) everyStep.push_back(percent);
    everyStep.push_back(100);
    struct Case {
        const char* text;
        size_t abortAt;
        std::string rows;
        std::vector<uint16_t> percents;
    };
    std::string matching;
    for (int id = 7; id <= 5000; id += 100) matching += std::to_string(id) + "\n";
    // An abort at row 751 leaves the matches 7 to 707, since the next one would be 807. Their sum
    // is 8 * 7 + 100 * (0 + 1 + ... + 7) = 2856, so the aggregate also covers just the rows taken
    // before the abort.
    const Case cases[] = {
        {"SELECT ID FROM big WHERE X = 7", 0, matching, everyStep},
        {"SELECT ID FROM big WHERE X = 7", 3, "7\n107\n207\n307\n407\n507\n607\n707\n", {5, 10, 15, 100}},
        {"SELECT ID FROM big WHERE X = 7 AND ID > 4900", 0, "4907\n", everyStep},
        {"SELECT SUM(ID) FROM big WHERE X = 7", 3, "2856\n", {5, 10, 15, 100}},
        {"SELECT MAX(ID) FROM big WHERE X = 99", 0, "4999\n", everyStep},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ProgressLog log;
        log.AbortAt = c.abortAt;
        statement = NewStatement();
        statement->SetProgressCallback(&log, &ProgressLog::Report);
        statement->Prepare(c.text);
        EXPECT_EQ(Execute(), c.rows);
        EXPECT_EQ(log.Percents, c.percents);
    }
}

TEST_F(SqlSelectTest, RowsAppendedDuringARunNeverTakeProgressPastAHundred) {
    ProgressLog log;
    log.AppendTo = db;
    statement = NewStatement();
    statement->SetProgressCallback(&log, &ProgressLog::Report);
    statement->Prepare("SELECT ID FROM t");
    Execute();
    ASSERT_FALSE(log.Percents.empty());
    // Measured against the 50 rows present at the start, row 60 would stand at 120 percent;
    // reports before the last must stay at 99 or below however far the source grows.
    for (size_t i = 0; i + 1 < log.Percents.size(); ++i) EXPECT_LE(log.Percents[i], 99);
    EXPECT_EQ(log.Percents.back(), 100);
    EXPECT_EQ(std::count(log.Percents.begin(), log.Percents.end(), 100), 1);
}

TEST_F(SqlSelectTest, InSubSelectKeepsOneFilterOnTheSubSelectsResult) {
    std::vector<std::string> big;
    // Each X from 0 to 99 has 10 rows.
    for (int i = 1; i <= 1000; ++i) big.push_back(std::to_string(i) + "|" + std::to_string(i % 100));
    CreateSqlTable(*db, {"big", "ID INTEGER, X INTEGER", {}, big});
    CreateSqlTable(*db, {"u", "Y INTEGER", {}, {"3", "5", "5", "null"}});
    struct Case {
        const char* text;
        int rows;
        size_t filters;  // on the sub-select's result: the IN filter, and its own WHERE on a live result
    };
    // The values 3 and 5 match 10 rows each, and the second 5 adds none, which gives 20. NOT IN
    // gives the other 980: the NULL in the list does not reject every row, as it would in standard
    // SQL.
    const Case cases[] = {
        {"SELECT ID FROM big WHERE X IN (SELECT Y FROM u)", 20, 1},
        {"SELECT ID FROM big WHERE X NOT IN (SELECT Y FROM u)", 980, 1},
        {"SELECT ID FROM big WHERE X IN (SELECT Y FROM u WHERE Y > 4)", 10, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string rows = Run(c.text);
        EXPECT_EQ(std::count(rows.begin(), rows.end(), '\n'), c.rows);
        ASSERT_EQ(statement->Queries.size(), 2u);
        // The outer scan tests 1000 rows against the sub-select, yet the filters on its result
        // must not pile up with them.
        EXPECT_EQ(statement->Queries[1]->ResultCursor->Filters().size(), c.filters);
    }
    EXPECT_EQ(Run("SELECT ID FROM big WHERE X IN (SELECT Y FROM u) AND ID < 110"), "3\n5\n103\n105\n");
}

TEST_F(SqlSelectTest, WithLocksHoldsTheSecondReadLockForTheRun) {
    struct Seen {
        TDataTable* Table = nullptr;
        bool Held = false;
        bool Fail = false;
        static void Report(void* data, sql::TQueryStatement* /*statement*/, uint16_t /*percent*/, bool& /*abort*/) {
            auto& seen = *static_cast<Seen*>(data);
            // Held stays true once any report has seen the lock, so it needs at least one report
            // during the run.
            seen.Held = seen.Held || seen.Table->HoldsAltReadLock();
            // Raising from inside the callback ends the run with an error while the lock is held.
            if (seen.Fail) RaiseEngineError(KAVORI_SQLPARSE, {}, {}, {}, {}, {}, {}, "stopped");
        }
    } seen;
    for (const bool fail : {false, true}) {
        SCOPED_TRACE(fail);
        seen = Seen{};
        seen.Fail = fail;
        statement = NewStatement();
        statement->SetProgressCallback(&seen, &Seen::Report);
        statement->Prepare("SELECT ID FROM t WITH LOCKS");
        // The source tables are there once the text is prepared, and the callback uses Table
        // without a check, so it must be set between Prepare and Execute.
        seen.Table = statement->MasterQuery->SourceTables.front()->Cursor->Table();
        const auto error = EngineErrorOf([&] { Execute(); });
        EXPECT_EQ(error.has_value(), fail);
        EXPECT_TRUE(seen.Held);
        // The lock must be gone after a normal end and after an error alike.
        EXPECT_FALSE(seen.Table->HoldsAltReadLock());
    }
    // Without WITH LOCKS no lock is taken.
    seen = Seen{};
    statement = NewStatement();
    statement->SetProgressCallback(&seen, &Seen::Report);
    statement->Prepare("SELECT ID FROM t");
    seen.Table = statement->MasterQuery->SourceTables.front()->Cursor->Table();
    Execute();
    EXPECT_FALSE(seen.Held);
}

}  // namespace
}  // namespace kavori::testing
