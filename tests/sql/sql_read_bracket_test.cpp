// A SELECT reads its source tables under one shared lock for its run: the lock is gone once the
// run ends, fails or reports progress, so that another process can write at once.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "engine/core/data_table.h"
#include "engine/storage/engine_error.h"
#include "tests/common/child_process.h"
#include "tests/common/engine_errors.h"
#include "tests/sql/sql_fixture.h"
#include "tests/sql/sql_test_support.h"

namespace kavori::testing {
namespace {

class SqlReadBracketTest : public SqlTest {
protected:
    void SetUp() override {
        SqlTest::SetUp();
        session.SetPrivateDir(privateDir.Path);
        CreateSqlTable(*db, {"items", "ID INTEGER, Name CHAR(10), Code INTEGER", {"PRIMARY(ID)"},
                             {"1|bolt|3", "2|nut|4", "3|washer|3", "4|pin|5"}});
    }

public:
    // Runs the statement in a second process: "ok", "error <code>", or "kept waiting" when it
    // has not ended after a while (a lock left behind), and is then stopped.
    std::string Elsewhere(const std::string& text) {
        ChildProcess worker(KO_SQL_WORKER, {dir.Path, text}, std::chrono::seconds(20));
        std::string last;
        for (std::string line = worker.Line(); !line.empty(); line = worker.Line()) last = line;
        if (last.empty()) return "kept waiting";
        EXPECT_EQ(worker.Wait(), 0) << "the helper program failed";
        return last;
    }

    // Whether this process holds any shared lock of the table.
    bool ItemsLocked() const {
        const TDataTable* table = db->FindTable("items", false);
        return table != nullptr && (table->HoldsReadLock() || table->HoldsAltReadLock());
    }

protected:

    ScratchDir privateDir{dir.Path};
};

// After each kind of run the statement still holds its table open but no lock of it: another
// process inserts at once, and the next run of the prepared statement sees the row.
TEST_F(SqlReadBracketTest, ARunLeavesNoLockBehind) {
    struct Case {
        const char* text;
        const char* before;
        const char* after;  // once another process added 5|nail|3
    };
    const Case cases[] = {
        {"SELECT ID, Name FROM items WHERE Code = 3", "1|bolt\n3|washer\n", "1|bolt\n3|washer\n5|nail\n"},
        {"SELECT ID FROM items WHERE Name > 'o'", "3\n4\n", "3\n4\n"},
        {"SELECT a.ID FROM items a INNER JOIN items b ON a.Code = b.ID WHERE b.Name = 'washer'", "1\n3\n",
         "1\n3\n5\n"},
        {"SELECT ID FROM items WHERE Code IN (SELECT Code FROM items WHERE ID = 2)", "2\n", "2\n"},
        {"SELECT COUNT(*) AS N FROM items", "4\n", "5\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto statement = NewStatement();
        statement->Prepare(c.text);
        TDataCursor* result = nullptr;
        statement->Execute(result, 0, nullptr, nullptr, false);
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(RenderRows(*result), c.before);
        EXPECT_FALSE(ItemsLocked());
        ASSERT_EQ(Elsewhere("INSERT INTO items (ID, Name, Code) VALUES (5, 'nail', 3)"), "ok");
        statement->Execute(result, 0, nullptr, nullptr, false);
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(RenderRows(*result), c.after);
        EXPECT_FALSE(ItemsLocked());
        ASSERT_EQ(Elsewhere("DELETE FROM items WHERE ID = 5"), "ok");
    }
}

// The progress callback runs without the lock, so it may wait for another process's write; a run
// the callback lets go on, stops or fails leaves no lock behind either.
TEST_F(SqlReadBracketTest, ProgressStopsAndFailuresGiveTheLockBack) {
    enum class Then { GoOn, Stop, Fail };
    struct Seen {
        SqlReadBracketTest* Test = nullptr;
        Then After = Then::GoOn;
        bool LockedInCallback = false;
        std::string Write;
    };
    session.SetProgressSteps(10);
    for (const Then then : {Then::GoOn, Then::Stop, Then::Fail}) {
        SCOPED_TRACE(static_cast<int>(then));
        Seen seen;
        seen.Test = this;
        seen.After = then;
        auto statement = NewStatement();
        statement->SetProgressCallback(&seen, [](void* data, sql::TQueryStatement*, uint16_t percent, bool& abort) {
            auto& s = *static_cast<Seen*>(data);
            if (percent == 100 || !s.Write.empty()) return;
            s.LockedInCallback = s.Test->ItemsLocked();
            s.Write = s.Test->Elsewhere("UPDATE items SET Name = 'screw' WHERE ID = 4");
            abort = s.After == Then::Stop;
            if (s.After == Then::Fail) RaiseEngineError(KAVORI_SQLPARSE, {}, {}, {}, {}, {}, {}, "stopped");
        });
        statement->Prepare("SELECT ID FROM items WHERE Code > 0");
        TDataCursor* result = nullptr;
        const uint16_t code = ErrorCodeOf([&] { statement->Execute(result, 0, nullptr, nullptr, true); });
        if (then != Then::Stop) {
            EXPECT_EQ(code, then == Then::Fail ? KAVORI_SQLPARSE : KAVORI_NONE);
        }
        EXPECT_FALSE(seen.LockedInCallback);
        EXPECT_EQ(seen.Write, "ok");
        EXPECT_FALSE(ItemsLocked());
        EXPECT_EQ(Elsewhere("UPDATE items SET Name = 'pin' WHERE ID = 4"), "ok");
    }
}

}  // namespace
}  // namespace kavori::testing
