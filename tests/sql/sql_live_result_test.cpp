// A live result: the source table's own cursor handed back as the result, and the counted open it
// holds on the shared table for as long as it lives.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/core/data_table.h"

#include "tests/sql/sql_fixture.h"
#include "tests/sql/sql_test_support.h"

namespace kavori::testing {
namespace {

class SqlLiveResultTest : public SqlTest {
protected:
    void SetUp() override {
        SqlTest::SetUp();
        CreateSqlTable(*db, {"t", "ID INTEGER, X INTEGER", {"PRIMARY(ID)"}, {"1|0", "2|1", "3|1", "4|0"}});
        CreateSqlTable(*db, {"u", "Y INTEGER", {}, {"1", "3"}});
    }

    // A plain cursor of the caller on the table, open (it holds one counted open itself).
    std::unique_ptr<TDataCursor> OpenCursor(const std::string& name) {
        auto cursor = std::make_unique<TDataCursor>(db);
        cursor->SetTableName(name);
        cursor->Open();
        return cursor;
    }

    std::unique_ptr<sql::TQueryStatement> Executed(const std::string& text, bool live, TDataCursor*& result) {
        auto statement = NewStatement();
        statement->RequestLive = live ? 1 : 0;
        statement->Prepare(text);
        result = nullptr;
        statement->Execute(result, 0, nullptr, nullptr, false);
        return statement;
    }
};

// The result cursor of a live master query counts as one open of the shared table, taken once at
// preparation and given back once when the statement closes it; cursors of nested blocks and of
// materialised results count nothing. Another cursor's counted open is never given back for it.
TEST_F(SqlLiveResultTest, ALiveResultHoldsOneCountedOpenUntilItsStatementGoes) {
    struct Case {
        const char* text;
        bool requestLive;
        bool live;  // the master's result
        const char* rows;
        uint16_t tOpens;  // counted opens of t and u while the statement lives (the caller's cursors: 1 each)
        uint16_t uOpens;
    };
    const Case cases[] = {
        {"SELECT * FROM t WHERE X = 1", true, true, "2|1\n3|1\n", 2, 1},
        {"SELECT ID FROM t", true, true, "1\n2\n3\n4\n", 2, 1},
        {"SELECT * FROM t WHERE X = 1", false, false, "2|1\n3|1\n", 1, 1},
        // The master is materialised; the sub-select's live cursor is no result handed back.
        {"SELECT ID FROM t WHERE ID IN (SELECT Y FROM u)", true, false, "1\n3\n", 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + (c.requestLive ? " (live requested)" : ""));
        auto t = OpenCursor("t");
        auto u = OpenCursor("u");
        TDataTable* tTable = t->Table();
        TDataTable* uTable = u->Table();
        ASSERT_EQ(tTable->GetCountedOpens(), 1);
        {
            TDataCursor* result = nullptr;
            auto statement = Executed(c.text, c.requestLive, result);
            ASSERT_NE(result, nullptr);
            EXPECT_EQ(statement->Live != 0, c.live);
            EXPECT_EQ(RenderRows(*result), c.rows);
            EXPECT_EQ(tTable->GetCountedOpens(), c.tOpens);
            EXPECT_EQ(uTable->GetCountedOpens(), c.uOpens);
            // A second run hands back the same cursor and takes nothing more.
            statement->Execute(result, 0, nullptr, nullptr, false);
            EXPECT_EQ(RenderRows(*result), c.rows);
            EXPECT_EQ(tTable->GetCountedOpens(), c.tOpens);
        }
        EXPECT_EQ(tTable->GetCountedOpens(), 1);
        EXPECT_EQ(uTable->GetCountedOpens(), 1);
        // The caller's cursors still read their tables, and their closes free them.
        EXPECT_EQ(RenderRows(*t), "1|0\n2|1\n3|1\n4|0\n");
        t.reset();
        u.reset();
        EXPECT_TRUE(db->Tables().empty());
    }
}

// A script frees the queries of a statement before it parses the next: the live cursor of the first
// SELECT gives its counted open back before the second SELECT's takes one.
TEST_F(SqlLiveResultTest, EachLiveSelectOfAScriptGivesItsOpenBackOnce) {
    auto t = OpenCursor("t");
    TDataTable* table = t->Table();
    {
        TDataCursor* result = nullptr;
        auto statement = Executed("SELECT ID FROM t WHERE X = 0; SELECT ID FROM t WHERE X = 1", true, result);
        ASSERT_NE(result, nullptr);
        EXPECT_TRUE(statement->Live);
        EXPECT_EQ(RenderRows(*result), "2\n3\n");
        EXPECT_EQ(table->GetCountedOpens(), 2);
        statement->Execute(result, 0, nullptr, nullptr, false);
        EXPECT_EQ(RenderRows(*result), "2\n3\n");
        EXPECT_EQ(table->GetCountedOpens(), 2);
    }
    EXPECT_EQ(table->GetCountedOpens(), 1);
    t.reset();
    EXPECT_TRUE(db->Tables().empty());
}

// Without another opener the live result's close is the table's last: the table goes with the
// statement and can be opened exclusively at once.
TEST_F(SqlLiveResultTest, TheTableOfALiveResultClosesWithItsStatement) {
    {
        TDataCursor* result = nullptr;
        auto statement = Executed("SELECT ID FROM t WHERE X = 0", true, result);
        ASSERT_TRUE(statement->Live);
        EXPECT_EQ(result->Table()->GetCountedOpens(), 1);
        EXPECT_EQ(RenderRows(*result), "1\n4\n");
    }
    EXPECT_TRUE(db->Tables().empty());
    TDataCursor exclusive(db);
    exclusive.SetTableName("t");
    exclusive.SetExclusive(true);
    exclusive.Open();
    EXPECT_EQ(exclusive.Table()->GetCountedOpens(), 1);
}

}  // namespace
}  // namespace kavori::testing
