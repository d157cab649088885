// A prepared statement and another process that changes the structure of its table.
#include <gtest/gtest.h>

#include <string>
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

}  // namespace
}  // namespace kavori::testing
