// Prepared statements and another process that changes their table: its structure, or its rows
// in and out of transactions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "engine/storage/engine_error.h"
#include "tests/common/child_process.h"
#include "tests/common/engine_errors.h"
#include "tests/sql/sql_fixture.h"
#include "tests/sql/sql_test_support.h"

namespace kavori::testing {
namespace {

class SqlStatementProcessTest : public SqlTest {
protected:
    void SetUp() override {
        SqlTest::SetUp();
        session.SetPrivateDir(privateDir.Path);
        MakeItems();
    }

    void MakeItems() {
        CreateSqlTable(*db, {"items", "ID INTEGER, Name CHAR(10), Code INTEGER", {"PRIMARY(ID)"},
                             {"1|bolt|3", "2|nut|4", "3|washer|3", "4|pin|5"}});
    }

    // Runs the statement in a second process: "ok" or "error <code>".
    std::string Elsewhere(const std::string& text) {
        ChildProcess worker(KO_SQL_WORKER, {dir.Path, text});
        return worker.Result();
    }

    // Runs the prepared statement again: its rows, or "error <code>".
    static std::string Execute(sql::TQueryStatement& statement) {
        std::string rows;
        const auto error = EngineErrorOf([&] {
            TDataCursor* result = nullptr;
            statement.Execute(result, 0, nullptr, nullptr, false);
            rows = result != nullptr ? RenderRows(*result) : "(no result)";
        });
        return error ? "error " + std::to_string(error->ErrorCode) : rows;
    }

    ScratchDir privateDir{dir.Path};
};

// While a prepared statement lives it holds its table open: another process cannot add an index,
// rename a field or delete the table under it, and the statement runs on with the rows the other
// process may still write. Once the statement is freed the change goes through, and the text
// prepared again reads the table as it is now.
TEST_F(SqlStatementProcessTest, ARestructureWaitsForThePreparedStatement) {
    struct Case {
        std::string change;
        std::string after;  // the rows of the text prepared again, or "error <code>"
    };
    const Case cases[] = {
        {"CREATE INDEX ByCode ON items (Code)", "1|bolt\n3|washer\n5|nail\n"},
        {"ALTER TABLE items REDEFINE Name Title CHAR(10)", "error " + std::to_string(KAVORI_SQLPARSE)},
        {"DROP TABLE items", "error " + std::to_string(KAVORI_OSENOENT)},
    };
    constexpr const char* kText = "SELECT ID, Name FROM items WHERE Code = 3";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change);
        auto statement = NewStatement();
        statement->Prepare(kText);
        EXPECT_EQ(Execute(*statement), "1|bolt\n3|washer\n");
        EXPECT_EQ(Elsewhere(c.change), "error " + std::to_string(KAVORI_OSEACCES));
        ASSERT_EQ(Elsewhere("INSERT INTO items (ID, Name, Code) VALUES (5, 'nail', 3)"), "ok");
        EXPECT_EQ(Execute(*statement), "1|bolt\n3|washer\n5|nail\n");
        statement.reset();

        ASSERT_EQ(Elsewhere(c.change), "ok");
        auto again = NewStatement();
        const uint16_t code = ErrorCodeOf([&] { again->Prepare(kText); });
        EXPECT_EQ(code == KAVORI_NONE ? Execute(*again) : "error " + std::to_string(code), c.after);
        again.reset();
        // The next case starts from the table of the fixture.
        if (c.change.rfind("DROP", 0) != 0) {
            ASSERT_EQ(Elsewhere("DROP TABLE items"), "ok");
        }
        MakeItems();
    }
}

// Another process alters the table after this ALTER has read the definition and before it holds
// the table: this ALTER is planned again on the table the other one left, so both changes stay,
// the other's column with its values as well as this one's. Another process's rows only are no
// reason to plan again.
TEST_F(SqlStatementProcessTest, AnAlterPlansAgainOnAnotherProcesssAlter) {
    struct Case {
        std::string meanwhile;  // the other process's statements, in order
        int plans;
        std::string rows;  // SELECT * afterwards
    };
    const Case cases[] = {
        {"ALTER TABLE items ADD Colour CHAR(8);UPDATE items SET Colour = 'red' WHERE Code = 3", 2,
         "1|bolt|3|red|null\n2|nut|4|null|null\n3|washer|3|red|null\n4|pin|5|null|null\n"},
        {"ALTER TABLE items DROP Code", 2, "1|bolt|null\n2|nut|null\n3|washer|null\n4|pin|null\n"},
        {"INSERT INTO items (ID, Name, Code) VALUES (5, 'nail', 3)", 1,
         "1|bolt|3|null\n2|nut|4|null\n3|washer|3|null\n4|pin|5|null\n5|nail|3|null\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.meanwhile);
        int plans = 0;
        sql::AlterTablePlanned = [&] {
            if (++plans > 1) return;
            std::stringstream statements(c.meanwhile);
            for (std::string text; std::getline(statements, text, ';');) ASSERT_EQ(Elsewhere(text), "ok") << text;
        };
        const uint16_t code = ErrorCodeOf([&] { RunRows("ALTER TABLE items ADD Weight INTEGER"); });
        sql::AlterTablePlanned = nullptr;
        EXPECT_EQ(code, KAVORI_NONE);
        EXPECT_EQ(plans, c.plans);
        EXPECT_EQ(RunRows("SELECT * FROM items"), c.rows);
        ran.reset();
        ASSERT_EQ(Elsewhere("DROP TABLE items"), "ok");
        MakeItems();
    }
}

// Statements prepared once and run again and again, by primary key, by a range of a secondary
// index, by a filter no index serves and over the whole table, while another process inserts,
// changes and deletes rows, alone or in transactions it commits or rolls back. After every step
// each statement answers what a model of the committed rows holds: never a row of a transaction
// still open, every committed change at once, none that was rolled back.
TEST_F(SqlStatementProcessTest, PreparedStatementsFollowAnotherProcesssCommittedRows) {
    struct TRow {
        std::string Name;
        int32_t Code = 0;
    };
    using TModel = std::map<int32_t, TRow>;
    CreateSqlTable(*db, {"stock", "ID INTEGER, Name CHAR(10), Code INTEGER", {"PRIMARY(ID)", "ByCode(Code)"}, {}});
    TModel committed;
    ChildProcess worker(KO_SQL_WORKER, {dir.Path});
    const auto run = [&](const std::string& line) {
        worker.Send(line);
        return worker.Line();
    };
    for (int32_t id = 1; id <= 30; ++id) {
        committed[id] = {"n" + std::to_string(id % 9), id % 10};
        ASSERT_EQ(run("INSERT INTO stock (ID, Name, Code) VALUES (" + std::to_string(id) + ", 'n" +
                      std::to_string(id % 9) + "', " + std::to_string(id % 10) + ")"),
                  "ok");
    }

    const auto sortedLines = [](std::vector<std::string> rows) {
        std::sort(rows.begin(), rows.end());
        std::string sorted;
        for (const std::string& row : rows) sorted += row + "\n";
        return sorted;
    };
    // The rows of one run, sorted: the order of a result without ORDER BY is not what is tested.
    const auto rowsOf = [&](sql::TQueryStatement& statement, const std::vector<Param>& params) {
        const std::string rendered = ExecuteRows(statement, params);
        if (rendered == "(no result)") return rendered;
        std::istringstream lines(rendered);
        std::vector<std::string> rows;
        for (std::string line; std::getline(lines, line);) rows.push_back(line);
        return sortedLines(std::move(rows));
    };
    const auto expected = [&](const auto& keep) {
        std::vector<std::string> rows;
        for (const auto& [id, row] : committed) {
            if (keep(id, row)) rows.push_back(std::to_string(id) + "|" + row.Name + "|" + std::to_string(row.Code));
        }
        return sortedLines(std::move(rows));
    };

    auto byId = NewStatement();
    byId->Prepare("SELECT ID, Name, Code FROM stock WHERE ID = ?");
    auto byCodes = NewStatement();
    byCodes->Prepare("SELECT ID, Name, Code FROM stock WHERE Code BETWEEN ? AND ?");
    auto byName = NewStatement();
    byName->Prepare("SELECT ID, Name, Code FROM stock WHERE Name = ?");
    auto all = NewStatement();
    all->Prepare("SELECT ID, Name, Code FROM stock");

    std::mt19937 random(20261214);
    const auto pick = [&](int32_t low, int32_t high) {
        return std::uniform_int_distribution<int32_t>(low, high)(random);
    };
    TModel pending;  // the rows as the other process's open transaction holds them
    bool inTransaction = false;
    int32_t nextId = 31;
    for (int step = 0; step < 160; ++step) {
        TModel& rows = inTransaction ? pending : committed;
        std::vector<int32_t> ids;
        for (const auto& entry : rows) ids.push_back(entry.first);
        const int32_t some = ids.empty() ? nextId : ids[static_cast<size_t>(pick(0, static_cast<int>(ids.size()) - 1))];
        const int32_t code = pick(0, 9);
        const std::string name = "n" + std::to_string(pick(0, 8));
        std::string line;
        switch (pick(0, 9)) {
            case 0:
            case 1:
                line = "INSERT INTO stock (ID, Name, Code) VALUES (" + std::to_string(nextId) + ", '" + name + "', " +
                       std::to_string(code) + ")";
                rows[nextId++] = {name, code};
                break;
            case 2:
            case 3:
                line = "UPDATE stock SET Code = " + std::to_string(code) + " WHERE ID = " + std::to_string(some);
                if (rows.count(some) != 0) rows[some].Code = code;
                break;
            case 4:
                line = "UPDATE stock SET Name = '" + name + "' WHERE ID = " + std::to_string(some);
                if (rows.count(some) != 0) rows[some].Name = name;
                break;
            case 5:
            case 6:
                line = "DELETE FROM stock WHERE ID = " + std::to_string(some);
                rows.erase(some);
                break;
            case 7:
                line = "DELETE FROM stock WHERE Code = " + std::to_string(code);
                std::erase_if(rows, [code](const auto& entry) { return entry.second.Code == code; });
                break;
            default:
                if (!inTransaction) {
                    line = "BEGIN";
                    pending = committed;
                    inTransaction = true;
                } else if (pick(0, 2) == 0) {
                    line = "ROLLBACK";
                    inTransaction = false;
                } else {
                    line = "COMMIT";
                    committed = pending;
                    inTransaction = false;
                }
        }
        SCOPED_TRACE("step " + std::to_string(step) + ": " + line + (inTransaction ? " (in a transaction)" : ""));
        ASSERT_EQ(run(line), "ok");

        for (const int32_t id : {some, pick(0, nextId)}) {
            EXPECT_EQ(rowsOf(*byId, {Int32Param(id)}), expected([id](int32_t at, const TRow&) { return at == id; }));
        }
        const int32_t low = pick(0, 9);
        const int32_t high = pick(low, 9);
        EXPECT_EQ(rowsOf(*byCodes, {Int32Param(low), Int32Param(high)}),
                  expected([&](int32_t, const TRow& row) { return row.Code >= low && row.Code <= high; }));
        EXPECT_EQ(rowsOf(*byName, {TextParam(name)}),
                  expected([&](int32_t, const TRow& row) { return row.Name == name; }));
        EXPECT_EQ(rowsOf(*all, {}), expected([](int32_t, const TRow&) { return true; }));
        if (HasFailure()) break;
    }
    if (inTransaction) EXPECT_EQ(run("ROLLBACK"), "ok");
    worker.CloseInput();
    EXPECT_EQ(worker.Wait(), 0);
}

}  // namespace
}  // namespace kavori::testing
