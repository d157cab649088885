// BLOB and memo columns of a SELECT: each value copied whole into the result, over more rows than
// a cursor may hold BLOBs open at once.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/sql/sql_fixture.h"
#include "tests/sql/sql_test_support.h"

namespace kavori::testing {
namespace {

// More rows than the 128 BLOBs a cursor may hold open.
constexpr int kRows = 300;

// The memo of row i: past 250 characters from the 11th row on, different in every row.
std::string Note(int i) {
    std::string text = "note " + std::to_string(i) + ":";
    while (text.size() < static_cast<size_t>(240 + i)) text += static_cast<char>('a' + (text.size() + i) % 26);
    return text;
}

// The BLOB of row i: empty in every 7th row, NULL in the row after, else bytes past 250.
std::string Data(int i) {
    if (i % 7 == 0) return "";
    if (i % 7 == 1) return "null";
    std::string bytes;
    while (bytes.size() < static_cast<size_t>(300 + 3 * i))
        bytes += static_cast<char>('A' + (bytes.size() * 7 + i) % 26);
    return bytes;
}

// An empty BLOB reads as NULL, as the engine stores it.
std::string Shown(const std::string& value) {
    return value.empty() ? "null" : value;
}

class SqlSelectBlobsTest : public SqlTest {
protected:
    void SetUp() override {
        SqlTest::SetUp();
        std::vector<std::string> docs;
        for (int i = 1; i <= kRows; ++i)
            docs.push_back(std::to_string(i) + "|" + Note(i) + "|" + Data(i) + "|t" + std::to_string(i % 3));
        CreateSqlTable(*db, {"docs", "ID INTEGER, Note MEMO, Data BLOB, Tag CHAR(5)", {"PRIMARY(ID)"}, docs});
        // Every other document has an extra memo.
        std::vector<std::string> extra;
        for (int i = 2; i <= kRows; i += 2) extra.push_back(std::to_string(i) + "|" + Note(1000 + i));
        CreateSqlTable(*db, {"extra", "ID INTEGER, More MEMO", {"PRIMARY(ID)"}, extra});
    }

    // Prepares and runs the text; the rows of its result with BLOB values shown.
    std::string Run(const std::string& text) {
        statement = NewStatement();
        statement->Prepare(text);
        TDataCursor* result = nullptr;
        statement->Execute(result, 0, nullptr, nullptr, false);
        return result != nullptr ? RenderRows(*result, true) : "(no result)";
    }

    std::unique_ptr<sql::TQueryStatement> statement;
};

TEST_F(SqlSelectBlobsTest, TheFixtureStoresAndReadsBlobValuesWhole) {
    TDataCursor cursor(db);
    cursor.SetTableName("docs");
    cursor.Open();
    std::string expected;
    for (int i = 1; i <= kRows; ++i) {
        expected += std::to_string(i) + "|" + Note(i) + "|" + Shown(Data(i)) + "|t" + std::to_string(i % 3) + "\n";
    }
    EXPECT_EQ(RenderRows(cursor, true), expected);
    EXPECT_EQ(cursor.OpenBlobCount(), 0u);
}

TEST_F(SqlSelectBlobsTest, MemoAndBlobColumnsCopyWhole) {
    struct Case {
        const char* text;
        std::string (*row)(int i);  // the result row of document i, empty when it has none
    };
    const Case cases[] = {
        {"SELECT * FROM docs",
         [](int i) { return std::to_string(i) + "|" + Note(i) + "|" + Shown(Data(i)) + "|t" + std::to_string(i % 3); }},
        {"SELECT Data, ID, Note FROM docs WHERE Tag = 't1'",
         [](int i) { return i % 3 == 1 ? Shown(Data(i)) + "|" + std::to_string(i) + "|" + Note(i) : std::string(); }},
        // Two tables' BLOBs in one row; a document without an extra row reads its memo as NULL.
        {"SELECT d.ID, e.More, d.Note FROM docs d LEFT JOIN extra e ON d.ID = e.ID",
         [](int i) { return std::to_string(i) + "|" + (i % 2 == 0 ? Note(1000 + i) : "null") + "|" + Note(i); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        statement = NewStatement();
        statement->Prepare(c.text);
        TDataCursor* result = nullptr;
        statement->Execute(result, 0, nullptr, nullptr, false);
        ASSERT_NE(result, nullptr);
        ASSERT_FALSE(statement->Live);
        std::string expected;
        int rows = 0;
        for (int i = 1; i <= kRows; ++i) {
            const std::string row = c.row(i);
            if (row.empty()) continue;
            expected += row + "\n";
            ++rows;
        }
        EXPECT_EQ(statement->RowsAffected, rows);
        EXPECT_EQ(RenderRows(*result, true), expected);
        // Nothing stays open after the run, on the result or on a source.
        EXPECT_EQ(result->OpenBlobCount(), 0u);
        for (const auto& table : statement->MasterQuery->SourceTables) {
            EXPECT_EQ(table->Cursor->OpenBlobCount(), 0u) << table->CorrelationName;
        }
    }
}

// A shorter value replaces a longer one whole: nothing of the old value stays behind it.
TEST_F(SqlSelectBlobsTest, AnUpdateReplacesAMemoWhole) {
    EXPECT_EQ(Run("UPDATE docs SET Note = 'x', Data = NULL WHERE ID = 250"), "(no result)");
    EXPECT_EQ(statement->RowsAffected, 1);
    EXPECT_EQ(Run("SELECT * FROM docs WHERE ID >= 249 AND ID <= 251"),
              "249|" + Note(249) + "|" + Shown(Data(249)) + "|t0\n" + "250|x|null|t1\n" + "251|" + Note(251) + "|" +
                  Shown(Data(251)) + "|t2\n");
}

// The next result of the same columns comes in the freed result's table, emptied: its BLOB file
// holds only the new rows' values.
TEST_F(SqlSelectBlobsTest, TheNextResultOfTheSameColumnsReadsOnlyItsOwnBlobs) {
    const auto rows = [](int tag, int onlyId) {
        std::string expected;
        for (int i = 1; i <= kRows; ++i) {
            if (onlyId != 0 ? i != onlyId : i % 3 != tag) continue;
            expected += std::to_string(i) + "|" + Note(i) + "|" + Shown(Data(i)) + "|t" + std::to_string(i % 3) + "\n";
        }
        return expected;
    };
    EXPECT_EQ(Run("SELECT * FROM docs WHERE Tag = 't1'"), rows(1, 0));
    const std::string table = statement->MasterQuery->ResultCursor->TableName();
    statement.reset();
    EXPECT_EQ(Run("SELECT * FROM docs WHERE ID = 250"), rows(0, 250));
    EXPECT_EQ(statement->MasterQuery->ResultCursor->TableName(), table);
    statement.reset();
    EXPECT_EQ(Run("SELECT * FROM docs WHERE Tag = 't2'"), rows(2, 0));
    EXPECT_EQ(statement->MasterQuery->ResultCursor->TableName(), table);
}

}  // namespace
}  // namespace kavori::testing
