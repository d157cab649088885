// A SELECT reads its source tables under one shared lock for its run: the lock is gone once the
// run ends, fails or reports progress, so that another process can write at once. A run that finds
// what it reads in the caches, as the lock would find them, takes no lock until it first reads the
// files, and starts over under the lock when another process changed the table by then.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/data_table.h"
#include "engine/sql/sql_data_query.h"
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

    // Runs the statement with `starting` called as its run starts (each run, if it starts over).
    std::string RunWhile(const std::string& text, const std::function<void()>& starting) {
        auto statement = NewStatement();
        statement->Prepare(text);
        TDataCursor* result = nullptr;
        sql::TDataQuery::SelectRunStarting = starting;
        const uint16_t code = ErrorCodeOf([&] { statement->Execute(result, 0, nullptr, nullptr, false); });
        sql::TDataQuery::SelectRunStarting = nullptr;
        if (code != KAVORI_NONE) return "error " + std::to_string(code);
        return result != nullptr ? RenderRows(*result) : "(no result)";
    }

    void TearDown() override {
        sql::TDataQuery::SelectRunStarting = nullptr;
        SqlTest::TearDown();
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

// A run whose table is cached as another process left it reads the caches without a lock: the other
// process writes while the run goes on, and the run answers what was committed when it started.
TEST_F(SqlReadBracketTest, ARunOnCachedPagesLeavesWritersFree) {
    // The statement kept in `ran` keeps the table open, and its caches with it.
    const std::string text = "SELECT ID, Name FROM items WHERE Code = 3";
    ASSERT_EQ(RunRows(text), "1|bolt\n3|washer\n");
    bool locked = true;
    std::string write;
    const std::string rows = RunWhile(text, [&] {
        if (!write.empty()) return;
        locked = ItemsLocked();
        write = Elsewhere("UPDATE items SET Name = 'screw' WHERE ID = 3");
    });
    EXPECT_FALSE(locked);
    EXPECT_EQ(write, "ok");
    EXPECT_EQ(rows, "1|bolt\n3|washer\n");
    EXPECT_FALSE(ItemsLocked());
    EXPECT_EQ(RunWhile(text, {}), "1|bolt\n3|screw\n");
}

// A run on trust that must read the files after another process changed the table starts over
// under the lock: it never pairs a row it had from the cache with the other process's change. The
// change drops the first and the last row; the run has the first in its cache, not the last. (A
// run gives its lock up at its first progress report: this one reports only its end.)
TEST_F(SqlReadBracketTest, AChangeFoundAtTheFirstFileReadStartsTheRunOver) {
    session.SetProgressSteps(0);
    std::vector<std::string> rows;
    for (int id = 1; id <= 2000; ++id) rows.push_back(std::to_string(id) + "|part|" + std::to_string(id % 7));
    CreateSqlTable(*db, {"parts", "ID INTEGER, Name CHAR(10), Code INTEGER", {"PRIMARY(ID)"}, rows});
    ASSERT_EQ(RunRows("SELECT ID FROM parts WHERE ID <= 2"), "1\n2\n");
    int runs = 0;
    std::string write;
    const std::string found = RunWhile("SELECT ID FROM parts WHERE Code >= 0", [&] {
        if (runs++ > 0) return;
        write = Elsewhere("UPDATE parts SET Code = -1 WHERE ID = 1 OR ID = 2000");
    });
    EXPECT_EQ(write, "ok");
    EXPECT_EQ(runs, 2);
    std::string expected;
    for (int id = 2; id < 2000; ++id) expected += std::to_string(id) + "\n";
    // Compared whole, reported short.
    EXPECT_TRUE(found == expected) << "first rows " << found.substr(0, 12) << "... "
                                   << std::count(found.begin(), found.end(), '\n') << " rows";
    const TDataTable* table = db->FindTable("parts", false);
    ASSERT_NE(table, nullptr);
    EXPECT_FALSE(table->HoldsAltReadLock() || table->HoldsReadLock() || table->ReadsOnTrust());
}

// A run whose second table fails as it is taken (its index header damaged by another program)
// gives back what it took of the first: the next run locks or trusts it again as usual.
TEST_F(SqlReadBracketTest, AFailedTableLeavesTheOthersFree) {
    CreateSqlTable(*db, {"kinds", "Code INTEGER, Label CHAR(10)", {"PRIMARY(Code)"}, {"3|steel", "4|brass"}});
    const std::string text = "SELECT items.ID, kinds.Label FROM items INNER JOIN kinds ON items.Code = kinds.Code";
    ASSERT_EQ(RunRows(text), "1|steel\n3|steel\n2|brass\n");
    // A new change counter over a header whose counts make no sense.
    const std::string index = dir.Path + "/kinds.IDX";
    std::string header(64, '\0');
    {
        std::ifstream in(index, std::ios::binary);
        in.read(header.data(), static_cast<std::streamsize>(header.size()));
    }
    std::string damaged(header.size(), '\xFF');
    damaged[0] = static_cast<char>(header[0] + 1);
    const auto put = [&](const std::string& bytes) {
        std::fstream out(index, std::ios::binary | std::ios::in | std::ios::out);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    };
    put(damaged);
    EXPECT_NE(RunWhile(text, {}).rfind("error ", 0), std::string::npos);
    const TDataTable* items = db->FindTable("items", false);
    ASSERT_NE(items, nullptr);
    EXPECT_FALSE(items->HoldsAltReadLock() || items->HoldsReadLock() || items->ReadsOnTrust());
    put(header);
    EXPECT_EQ(RunWhile(text, {}), "1|steel\n3|steel\n2|brass\n");
    EXPECT_FALSE(items->HoldsAltReadLock() || items->HoldsReadLock() || items->ReadsOnTrust());
}

// Another process moves units from the first row to the last, one transaction at a time, while
// this one scans the table again and again, its first rows in the caches and the rest only in the
// file: each run answers one committed state, so the units always add up.
TEST_F(SqlReadBracketTest, RunsNeverSplitAnotherProcesssTransaction) {
    session.SetProgressSteps(0);
    session.RecordCacheSize = 4096;  // a few dozen records
    constexpr int kRows = 400;
    constexpr int kUnits = 100;
    std::vector<std::string> rows;
    for (int id = 1; id <= kRows; ++id) rows.push_back(std::to_string(id) + "|" + std::to_string(kUnits));
    CreateSqlTable(*db, {"units", "ID INTEGER, Units INTEGER", {"PRIMARY(ID)"}, rows});
    auto warm = NewStatement();
    warm->Prepare("SELECT ID FROM units WHERE ID <= 5");
    auto scan = NewStatement();
    scan->Prepare("SELECT ID, Units FROM units");
    int starts = 0;
    sql::TDataQuery::SelectRunStarting = [&] { ++starts; };
    ChildProcess mover(KO_SQL_WORKER, {dir.Path});
    constexpr int kRuns = 300;
    int split = 0;
    for (int run = 0; run < kRuns; ++run) {
        mover.Send("BEGIN");
        mover.Send("UPDATE units SET Units = Units - 1 WHERE ID = 1");
        mover.Send("UPDATE units SET Units = Units + 1 WHERE ID = " + std::to_string(kRows));
        mover.Send("COMMIT");
        TDataCursor* result = nullptr;
        warm->Execute(result, 0, nullptr, nullptr, false);
        scan->Execute(result, 0, nullptr, nullptr, false);
        ASSERT_NE(result, nullptr);
        std::istringstream lines(RenderRows(*result));
        int64_t total = 0;
        int count = 0;
        for (std::string line; std::getline(lines, line); ++count) total += std::stoll(line.substr(line.find('|') + 1));
        if (count != kRows || total != int64_t{kRows} * kUnits) ++split;
    }
    sql::TDataQuery::SelectRunStarting = nullptr;
    mover.CloseInput();
    int answered = 0;
    for (std::string line = mover.Line(); !line.empty(); line = mover.Line()) answered += line == "ok" ? 1 : 0;
    EXPECT_EQ(mover.Wait(), 0);
    EXPECT_EQ(answered, 4 * kRuns);
    EXPECT_EQ(split, 0) << "of " << kRuns << " runs; " << starts - 2 * kRuns << " started over";
}

// The same with memos: another process rewrites the memo of the first and the last row together,
// one transaction at a time, while this one reads every memo again and again, most of them from the
// BLOB file: the two memos of each run are always the same text.
TEST_F(SqlReadBracketTest, MemoRunsNeverSplitAnotherProcesssTransaction) {
    session.SetProgressSteps(0);
    session.RecordCacheSize = 4096;
    session.BlobCacheSize = 4096;
    constexpr int kRows = 200;
    const auto note = [](int version) { return "v" + std::to_string(version) + std::string(300, 'n'); };
    std::vector<std::string> rows;
    for (int id = 1; id <= kRows; ++id) rows.push_back(std::to_string(id) + "|" + note(0));
    CreateSqlTable(*db, {"notes", "ID INTEGER, Note MEMO", {"PRIMARY(ID)"}, rows});
    auto warm = NewStatement();
    warm->Prepare("SELECT ID, Note FROM notes WHERE ID <= 3");
    auto scan = NewStatement();
    scan->Prepare("SELECT ID, Note FROM notes");
    ChildProcess writer(KO_SQL_WORKER, {dir.Path});
    constexpr int kRuns = 150;
    int split = 0;
    for (int run = 1; run <= kRuns; ++run) {
        for (const int id : {1, kRows}) {
            if (id == 1) writer.Send("BEGIN");
            writer.Send("UPDATE notes SET Note = '" + note(run) + "' WHERE ID = " + std::to_string(id));
        }
        writer.Send("COMMIT");
        TDataCursor* result = nullptr;
        warm->Execute(result, 0, nullptr, nullptr, false);
        scan->Execute(result, 0, nullptr, nullptr, false);
        ASSERT_NE(result, nullptr);
        std::istringstream lines(RenderRows(*result, true));
        std::vector<std::string> notes;
        for (std::string line; std::getline(lines, line);) notes.push_back(line.substr(line.find('|') + 1));
        if (notes.size() != static_cast<size_t>(kRows) || notes.front() != notes.back()) ++split;
    }
    writer.CloseInput();
    int answered = 0;
    for (std::string line = writer.Line(); !line.empty(); line = writer.Line()) answered += line == "ok" ? 1 : 0;
    EXPECT_EQ(writer.Wait(), 0);
    EXPECT_EQ(answered, 4 * kRuns);
    EXPECT_EQ(split, 0) << "of " << kRuns << " runs";
}

}  // namespace
}  // namespace kavori::testing
