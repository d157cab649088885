// Materialised results in memory: a temporary result table stays in this process until it
// outgrows the memory limit, then moves to a disk file in the private folder and still completes;
// whatever way a run ends, freeing the statement leaves nothing behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "engine/storage/engine_error.h"
#include "engine/storage/file_layer.h"
#include "tests/common/fake_table.h"
#include "tests/sql/sql_fixture.h"
#include "tests/sql/sql_test_support.h"

namespace kavori::testing {
namespace {

namespace fs = std::filesystem;

// Lowers the memory limit of temporary files for one test.
class MemoryLimit {
public:
    explicit MemoryLimit(int64_t bytes) : Saved(TemporaryFileMemoryLimit) { TemporaryFileMemoryLimit = bytes; }
    ~MemoryLimit() { TemporaryFileMemoryLimit = Saved; }
    MemoryLimit(const MemoryLimit&) = delete;
    MemoryLimit& operator=(const MemoryLimit&) = delete;

private:
    int64_t Saved;
};

class SqlMemoryResultTest : public SqlTest {
protected:
    void SetUp() override {
        SqlTest::SetUp();
        session.SetPrivateDir(privateDir.Path);
        std::vector<std::string> rows;
        for (int i = 1; i <= kRows; ++i) rows.push_back(std::to_string(i) + "|name-" + std::to_string(i) + "|" + std::to_string(i % 7));
        CreateSqlTable(*db, {"t", "ID INTEGER, Name CHAR(40), Qty INTEGER", {"PRIMARY(ID)"}, rows});
    }

    // The names of the files in the private folder.
    std::vector<std::string> PrivateFiles() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(privateDir.Path)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // The files this process has registered in the private folder.
    static std::vector<std::string> RegisteredIn(const std::string& folder) {
        TFileList& list = FileList();
        std::lock_guard guard(list.Mutex);
        std::vector<std::string> names;
        for (const auto& file : list.Files) {
            if (file->FileName.rfind(folder, 0) == 0) names.push_back(file->FileName.substr(folder.size()));
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    // The rows "ID|Name|Qty" of the given identifiers.
    static std::string Rows(const std::vector<int>& ids) {
        std::string text;
        for (const int id : ids) text += std::to_string(id) + "|name-" + std::to_string(id) + "|" + std::to_string(id % 7) + "\n";
        return text;
    }

    static constexpr int kRows = 600;
    ScratchDir privateDir{dir.Path};
};

TEST_F(SqlMemoryResultTest, ASmallResultNeverReachesTheDisk) {
    EXPECT_EQ(RunRows("SELECT ID, Name, Qty FROM t WHERE ID = 5 OR ID = 9"), Rows({5, 9}));
    EXPECT_EQ(PrivateFiles(), std::vector<std::string>{});
    const std::vector<std::string> registered = RegisteredIn(privateDir.Path);
    ASSERT_FALSE(registered.empty());
    const std::string table = ran->MasterQuery->ResultCursor->TableName();
    EXPECT_NE(std::find(registered.begin(), registered.end(), table + ".DAT"), registered.end());
    ran.reset();
    EXPECT_EQ(RegisteredIn(privateDir.Path), std::vector<std::string>{});
}

// A file on disk under the name the result table takes (left by another process, say) is neither
// read nor touched: the result's files are this process's own until they outgrow memory.
TEST_F(SqlMemoryResultTest, AFileOnDiskUnderTheResultsNameIsLeftAlone) {
    const std::string name = ThreadNamePrefix() + "0";
    const std::string stranger = "not a table";
    for (const char* ext : {".DAT", ".IDX"}) {
        std::FILE* f = std::fopen((privateDir.Path + name + ext).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(stranger.data(), 1, stranger.size(), f);
        std::fclose(f);
    }
    EXPECT_EQ(RunRows("SELECT ID, Name, Qty FROM t WHERE ID = 5 OR ID = 9"), Rows({5, 9}));
    EXPECT_EQ(ran->MasterQuery->ResultCursor->TableName(), name);
    ran.reset();
    EXPECT_EQ(PrivateFiles(), (std::vector<std::string>{name + ".DAT", name + ".IDX"}));
    for (const char* ext : {".DAT", ".IDX"}) EXPECT_EQ(fs::file_size(privateDir.Path + name + ext), stranger.size());
    EXPECT_EQ(RegisteredIn(privateDir.Path), std::vector<std::string>{});
}

// Past the limit the result moves to disk in the middle of the run; sorting and removing duplicates
// then work on the disk file, and the rows come out as they would from memory.
TEST_F(SqlMemoryResultTest, AResultPastTheLimitMovesToDiskMidWayAndCompletes) {
    std::vector<int> all;
    for (int i = 1; i <= kRows; ++i) all.push_back(i);
    std::vector<int> descending(all.rbegin(), all.rend());
    // DISTINCT sorts the moved file by the select list.
    std::string distinct;
    for (int qty = 0; qty < 7; ++qty) {
        std::vector<std::string> names;
        for (int id = 1; id <= kRows; ++id) {
            if (id % 7 == qty) names.push_back("name-" + std::to_string(id));
        }
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) distinct += std::to_string(qty) + "|" + name + "\n";
    }
    struct Case {
        std::string text;
        std::string rows;
        // Run and freed first: its table, emptied, serves the large result, or "" for none.
        std::string before;
    };
    const Case cases[] = {
        {"SELECT ID, Name, Qty FROM t WHERE Qty >= 0", Rows(all), ""},
        {"SELECT ID, Name, Qty FROM t ORDER BY ID DESC", Rows(descending), ""},
        {"SELECT DISTINCT Qty, Name FROM t", distinct, ""},
        {"SELECT ID, Name, Qty FROM t WHERE Qty >= 0", Rows(all), "SELECT ID, Name, Qty FROM t WHERE ID = 3"},
        {"SELECT DISTINCT Qty, Name FROM t", distinct, "SELECT DISTINCT Qty, Name FROM t WHERE ID = 3"},
    };
    // Room for the headers and a few rows only.
    const MemoryLimit limit(8192);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text + " after " + c.before);
        std::string served;
        if (!c.before.empty()) {
            EXPECT_EQ(RunRows(c.before), c.before.find("DISTINCT") != std::string::npos ? "3|name-3\n" : Rows({3}));
            served = ran->MasterQuery->ResultCursor->TableName();
            ran.reset();
        }
        EXPECT_EQ(RunRows(c.text), c.rows);
        if (!served.empty()) EXPECT_EQ(ran->MasterQuery->ResultCursor->TableName(), served);
        EXPECT_EQ(ran->RowsAffected, static_cast<int32_t>(std::count(c.rows.begin(), c.rows.end(), '\n')));
        // The moved file is in the private folder under a name of its own, not the table's.
        const std::string table = ran->MasterQuery->ResultCursor->TableName();
        const std::vector<std::string> files = PrivateFiles();
        ASSERT_FALSE(files.empty());
        for (const std::string& name : files) EXPECT_EQ(name.rfind(table + ".", 0), 0u) << name;
        EXPECT_EQ(std::find(files.begin(), files.end(), table + ".DAT"), files.end());
        // Run again: the result is emptied and filled again through the disk file.
        TDataCursor* result = nullptr;
        ran->Execute(result, 0, nullptr, nullptr, false);
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(RenderRows(*result), c.rows);
        ran.reset();
        EXPECT_EQ(PrivateFiles(), std::vector<std::string>{});
        EXPECT_EQ(RegisteredIn(privateDir.Path), std::vector<std::string>{});
    }
}

// A run the progress callback stops keeps the rows so far; freeing the statement frees them, in
// memory or moved to disk (the leak check of the sanitizer build sees the rest).
TEST_F(SqlMemoryResultTest, AStoppedRunFreesItsResultWithTheStatement) {
    struct StopAtFirst {
        int Reports = 0;
        static void Report(void* data, sql::TQueryStatement*, uint16_t, bool& abort) {
            abort = ++static_cast<StopAtFirst*>(data)->Reports == 1;
        }
    };
    for (const int64_t limit : {TemporaryFileMemoryLimit, int64_t{8192}}) {
        SCOPED_TRACE(limit);
        const MemoryLimit lowered(limit);
        StopAtFirst stop;
        auto statement = NewStatement();
        statement->SetProgressCallback(&stop, &StopAtFirst::Report);
        statement->Prepare("SELECT ID, Name, Qty FROM t");
        TDataCursor* result = nullptr;
        statement->Execute(result, 0, nullptr, nullptr, false);
        ASSERT_NE(result, nullptr);
        EXPECT_GE(stop.Reports, 1);
        EXPECT_LT(result->GetRecordCount(), kRows);
        statement.reset();
        EXPECT_EQ(PrivateFiles(), std::vector<std::string>{});
        EXPECT_EQ(RegisteredIn(privateDir.Path), std::vector<std::string>{});
    }
}

// A freed result's table waits, emptied and known to no name, for the next result of the same
// columns: that result comes in it with only its own rows. A result of other columns, one run in a
// transaction, and one whose table the caller gave an index get tables of their own.
TEST_F(SqlMemoryResultTest, AFreedResultsTableServesTheNextOfItsColumnsEmptied) {
    const std::string columns = "SELECT ID, Name, Qty FROM t WHERE ";
    EXPECT_EQ(RunRows(columns + "ID = 5 OR ID = 9"), Rows({5, 9}));
    const std::string first = ran->MasterQuery->ResultCursor->TableName();
    ran.reset();
    EXPECT_EQ(RegisteredIn(privateDir.Path), std::vector<std::string>{});
    EXPECT_EQ(PrivateFiles(), std::vector<std::string>{});

    EXPECT_EQ(RunRows(columns + "ID = 7"), Rows({7}));
    EXPECT_EQ(ran->MasterQuery->ResultCursor->TableName(), first);
    // Other columns, while the table is in use: a table of their own.
    auto other = NewStatement();
    other->Prepare("SELECT ID FROM t WHERE ID = 3");
    TDataCursor* otherResult = nullptr;
    other->Execute(otherResult, 0, nullptr, nullptr, false);
    ASSERT_NE(otherResult, nullptr);
    EXPECT_EQ(RenderRows(*otherResult), "3\n");
    EXPECT_NE(otherResult->TableName(), first);
    other.reset();

    // An index the caller added stays with its table, which is not kept.
    TDataCursor& result = *ran->MasterQuery->ResultCursor;
    const uint8_t indexes = result.GetIndexCount();
    result.AddIndex(IndexDesc("ByQty", {3}, false).data(), false);
    ASSERT_EQ(result.GetIndexCount(), indexes + 1);
    ran.reset();
    EXPECT_EQ(RunRows(columns + "ID = 8"), Rows({8}));
    EXPECT_EQ(ran->MasterQuery->ResultCursor->GetIndexCount(), indexes);
    ran.reset();

    // A transaction of the results' folder does without spare tables.
    TDataDirectory* results = session.OpenDirectory(privateDir.Path, privateDir.Path);
    results->StartTransaction();
    EXPECT_EQ(RunRows(columns + "ID = 2"), Rows({2}));
    ran.reset();
    results->Commit(true, false);
    session.CloseDirectory(results);
    EXPECT_EQ(RunRows(columns + "ID = 4 OR ID = 6"), Rows({4, 6}));
    ran.reset();
    EXPECT_EQ(RegisteredIn(privateDir.Path), std::vector<std::string>{});
    EXPECT_EQ(PrivateFiles(), std::vector<std::string>{});
}

// Nothing finds a spare table by its name: an open of that name finds no table, as before the
// table was kept. Another session of this thread may take the name meanwhile; the spare then goes
// and the next result gets a table of its own.
TEST_F(SqlMemoryResultTest, ASpareTableIsNobodysByName) {
    const std::string text = "SELECT ID, Name, Qty FROM t WHERE ID = 5";
    EXPECT_EQ(RunRows(text), Rows({5}));
    const std::string name = ran->MasterQuery->ResultCursor->TableName();
    ran.reset();
    {
        TDataDirectory* results = session.OpenDirectory(privateDir.Path, privateDir.Path);
        auto cursor = std::make_unique<TDataCursor>(results);
        cursor->SetTableName(name);
        const auto error = EngineErrorOf([&] { cursor->Open(); });
        cursor.reset();
        session.CloseDirectory(results);
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->ErrorCode, KAVORI_OSENOENT);
    }
    EXPECT_EQ(RunRows(text), Rows({5}));
    ran.reset();

    TDataSession second;
    second.SetPrivateDir(privateDir.Path);
    TDataDirectory* secondDb = second.OpenDirectory("db", dir.Path);
    auto theirs = std::make_unique<sql::TQueryStatement>(secondDb);
    theirs->Prepare(text);
    TDataCursor* theirResult = nullptr;
    theirs->Execute(theirResult, 0, nullptr, nullptr, false);
    ASSERT_NE(theirResult, nullptr);
    EXPECT_EQ(theirResult->TableName(), name);
    EXPECT_EQ(RunRows("SELECT ID, Name, Qty FROM t WHERE ID = 6"), Rows({6}));
    EXPECT_NE(ran->MasterQuery->ResultCursor->TableName(), name);
    EXPECT_EQ(RenderRows(*theirResult), Rows({5}));
    theirs.reset();
    ran.reset();
    second.CloseDirectory(secondDb);
    EXPECT_EQ(RegisteredIn(privateDir.Path), std::vector<std::string>{});
}

}  // namespace
}  // namespace kavori::testing
