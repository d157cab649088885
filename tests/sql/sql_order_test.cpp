// The sorts that end a SELECT: DISTINCT, ORDER BY (a memo by its text) and TOP through them, and
// the UNION merge; the rows they leave and how many sorts of the result table they take.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/storage/engine_error.h"

#include "tests/sql/sql_fixture.h"
#include "tests/sql/sql_test_support.h"

namespace kavori::testing {
namespace {

class SqlOrderTest : public SqlTest {
protected:
    void SetUp() override {
        SqlTest::SetUp();
        CreateSqlTable(*db, {"t", "A INTEGER, B INTEGER, Name CHAR(10)", {},
                             {"2|1|b", "1|2|A", "2|1|a", "1|1|B", "3|0|a", "1|2|b", "2|2|A"}});
    }

    // Sorts of the master's result table in the last run.
    uint32_t Sorts() const { return ran->MasterQuery->ResultSorts; }

    // A table of an integer K and a memo M (and a column between them with `padded`), one row per
    // text; an empty text stores a NULL memo.
    void MakeNotes(const std::string& name, const std::vector<std::string>& texts, bool padded = false) {
        CreateSqlTable(*db, {name, padded ? "K INTEGER, Pad INTEGER, M MEMO" : "K INTEGER, M MEMO"});
        for (size_t i = 0; i < texts.size(); ++i) {
            const std::string k = std::to_string(i + 1);
            const std::string text = "INSERT INTO " + name + (padded ? " (K, Pad, M)" : " (K, M)") + " VALUES (" + k +
                                     (padded ? ", 0" : "") + ", ?)";
            RunRows(text, {{ftBlob, fstMemo, 0, !texts[i].empty(), {texts[i].begin(), texts[i].end()}}});
        }
    }

    // Field 1 of every row, then the text of its memo field `memo` ("null" for none), one row a line.
    static std::string KeysAndMemos(TDataCursor& cursor, uint16_t memo) {
        std::string text;
        std::vector<uint8_t> record(cursor.RecordSize());
        cursor.SetToBegin();
        while (cursor.GetNextRecord(record.data()) == 0) {
            bool isNull = true;
            int32_t k = 0;
            cursor.GetField(1, record.data(), isNull, &k);
            text += std::to_string(k) + "|";
            cursor.GetField(memo, record.data(), isNull, nullptr);
            std::vector<uint8_t> copy(record);
            text += isNull ? "null" : cursor.ReadBlobValue(memo, copy.data());
            text += "\n";
        }
        return text;
    }
};

// DISTINCT leaves the select-list order; an ORDER BY that asks for it takes no second sort, and
// TOP goes to the last sort that runs.
TEST_F(SqlOrderTest, DistinctOrderByAndTop) {
    struct Case {
        const char* text;
        const char* rows;
        uint32_t sorts;
    };
    const Case cases[] = {
        {"SELECT DISTINCT A, B FROM t ORDER BY A, B", "1|1\n1|2\n2|1\n2|2\n3|0\n", 1},
        {"SELECT DISTINCT A, B FROM t ORDER BY 1, t.B", "1|1\n1|2\n2|1\n2|2\n3|0\n", 1},
        {"SELECT DISTINCT A, B FROM t ORDER BY B, A", "3|0\n1|1\n2|1\n1|2\n2|2\n", 2},
        {"SELECT DISTINCT A, B FROM t ORDER BY A DESC, B", "3|0\n2|1\n2|2\n1|1\n1|2\n", 2},
        {"SELECT DISTINCT A, B FROM t ORDER BY A", "1|1\n1|2\n2|1\n2|2\n3|0\n", 2},
        {"SELECT DISTINCT A FROM t", "1\n2\n3\n", 1},
        {"SELECT DISTINCT A FROM t TOP 2", "1\n2\n", 1},
        {"SELECT DISTINCT A, B FROM t ORDER BY A, B TOP 3", "1|1\n1|2\n2|1\n", 1},
        // The DISTINCT sort keeps every row for the ORDER BY that follows it.
        {"SELECT DISTINCT A, B FROM t ORDER BY B TOP 2", "3|0\n1|1\n", 2},
        {"SELECT B FROM t ORDER BY B TOP 5", "0\n1\n1\n1\n2\n", 1},
        {"SELECT A, B FROM t TOP 2", "2|1\n1|2\n", 0},
        {"SELECT A, Name FROM t ORDER BY A DESC, Name", "3|a\n2|A\n2|a\n2|b\n1|A\n1|B\n1|b\n", 1},
        {"SELECT Name FROM t ORDER BY Name DESC", "b\nb\na\na\nB\nA\nA\n", 1},
        {"SELECT Name, A FROM t ORDER BY Name NOCASE", "A|1\na|2\na|3\nA|2\nb|2\nB|1\nb|1\n", 1},
        {"SELECT DISTINCT Name FROM t ORDER BY Name NOCASE", "A\na\nB\nb\n", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(RunRows(c.text), c.rows);
        EXPECT_EQ(Sorts(), c.sorts);
        EXPECT_EQ(ran->RowsAffected, static_cast<int32_t>(std::count(c.rows, c.rows + strlen(c.rows), '\n')));
    }
}

// DISTINCT after GROUP BY sorts again when a grouping column is not shown as it is (here the SUM
// that the groups are keyed by): equal rows of different groups become one.
TEST_F(SqlOrderTest, DistinctAfterGrouping) {
    CreateSqlTable(*db, {"g", "K INTEGER, V INTEGER", {}, {"1|1", "2|2", "3|4", "4|2", "5|5"}});
    struct Case {
        const char* text;
        const char* rows;
        uint32_t sorts;
    };
    const Case cases[] = {
        {"SELECT SUM(V) AS S FROM g GROUP BY S", "1\n4\n4\n5\n", 1},
        {"SELECT DISTINCT SUM(V) AS S FROM g GROUP BY S", "1\n4\n5\n", 2},
        // TOP waits for the DISTINCT sort.
        {"SELECT DISTINCT SUM(V) AS S FROM g GROUP BY S TOP 3", "1\n4\n5\n", 2},
        {"SELECT DISTINCT SUM(V) AS S FROM g GROUP BY S ORDER BY S DESC", "5\n4\n1\n", 3},
        {"SELECT DISTINCT V, COUNT(*) FROM g GROUP BY V", "1|1\n2|2\n4|1\n5|1\n", 1},
        {"SELECT DISTINCT V, COUNT(*) FROM g GROUP BY V TOP 2", "1|1\n2|2\n", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(RunRows(c.text), c.rows);
        EXPECT_EQ(Sorts(), c.sorts);
    }
}

// A result table larger than the record cache is sorted through run files; the rows are those of
// the sort in memory.
TEST_F(SqlOrderTest, OrderByBeyondTheRecordCache) {
    constexpr int kRows = 3000;
    std::vector<std::string> rows;
    std::vector<std::pair<int, int>> expected;  // (V, K)
    for (int k = 1; k <= kRows; ++k) {
        const int v = (k * 7919) % 97;
        rows.push_back(std::to_string(k) + "|" + std::to_string(v));
        expected.emplace_back(-v, k);
    }
    CreateSqlTable(*db, {"big", "K INTEGER, V INTEGER", {}, rows});
    std::sort(expected.begin(), expected.end());
    std::string sorted;
    std::string distinct;
    for (const auto& [v, k] : expected) sorted += std::to_string(k) + "|" + std::to_string(-v) + "\n";
    for (int v = 0; v < 97; ++v) distinct += std::to_string(v) + "\n";

    for (const int32_t cacheCount : {kDefaultRecordCacheCount, 64}) {
        SCOPED_TRACE(cacheCount);
        session.RecordCacheCount = cacheCount;
        session.RecordCacheSize = cacheCount == 64 ? kDefaultRecordCacheSize : 1 << 24;
        EXPECT_EQ(RunRows("SELECT K, V FROM big ORDER BY V DESC, K"), sorted);
        EXPECT_EQ(RunRows("SELECT DISTINCT V FROM big"), distinct);
    }
}

TEST_F(SqlOrderTest, UnionMerge) {
    CreateSqlTable(*db, {"u1", "K INTEGER", {}, {"1", "1", "2"}});
    CreateSqlTable(*db, {"u2", "K INTEGER", {}, {"2", "3", "3"}});
    CreateSqlTable(*db, {"u3", "N INTEGER, K INTEGER", {}, {"0|3", "0|4", "0|4"}});
    const std::pair<const char*, const char*> cases[] = {
        // Only the last two are merged without duplicates; the master's rows keep theirs.
        {"SELECT K FROM u1 UNION ALL SELECT K FROM u2 UNION SELECT K FROM u3", "1\n1\n2\n2\n3\n4\n"},
        {"SELECT K FROM u1 UNION SELECT K FROM u2 UNION SELECT K FROM u3", "1\n2\n3\n4\n"},
        {"SELECT K FROM u1 UNION SELECT K FROM u2 UNION ALL SELECT K FROM u3", "1\n2\n3\n4\n"},
        {"SELECT K FROM u1 UNION ALL SELECT K FROM u2 UNION ALL SELECT K AS X FROM u3",
         "1\n1\n2\n2\n3\n3\n3\n4\n4\n"},
        // The last member is live; its expression is a computed field of its cursor.
        {"SELECT K FROM u1 UNION ALL SELECT K + N + 10 FROM u3", "1\n1\n2\n13\n14\n14\n"},
        // ORDER BY and TOP apply to the merged rows.
        {"SELECT K FROM u3 UNION ALL SELECT K FROM u1 ORDER BY K", "1\n1\n2\n3\n4\n4\n"},
        {"SELECT K FROM u1 UNION ALL SELECT K FROM u3 ORDER BY K DESC TOP 3", "4\n4\n3\n"},
    };
    for (const auto& [text, rows] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(RunRows(text), rows);
    }
}

// A member's memo is copied whole into the merged row, also from a live member whose memo is
// another field of its table.
TEST_F(SqlOrderTest, UnionCopiesMemos) {
    const std::string long_text = std::string(400, 'q') + "end";
    MakeNotes("n1", {"first", ""});
    MakeNotes("n2", {long_text, "second"}, true);
    RunRows("SELECT K, M FROM n1 UNION ALL SELECT K, M FROM n2");
    EXPECT_TRUE(ran->Queries.back()->Live);
    EXPECT_EQ(KeysAndMemos(*ran->MasterQuery->ResultCursor, 2),
              "1|first\n2|null\n1|" + long_text + "\n2|second\n");
}

// ORDER BY a memo orders the rows by its first 250 characters as a string under the result
// table's collation; beyond them rows keep their order.
TEST_F(SqlOrderTest, OrderByAMemoOrdersByItsText) {
    const std::string x(250, 'x');
    MakeNotes("notes", {"pear", "", "Banana", "apple", x + "b", x + "a", "Apple"});
    const std::pair<const char*, const char*> cases[] = {
        {"SELECT K, M FROM notes ORDER BY M", "2\n7\n3\n4\n1\n5\n6\n"},
        {"SELECT K, M FROM notes ORDER BY M DESC", "5\n6\n1\n4\n3\n7\n2\n"},
        {"SELECT K, M FROM notes ORDER BY M NOCASE", "2\n4\n7\n3\n1\n5\n6\n"},
        {"SELECT K, M FROM notes ORDER BY M LANGUAGE 'English (USA)'", "2\n4\n7\n3\n1\n5\n6\n"},
    };
    for (const auto& [text, keys] : cases) {
        SCOPED_TRACE(text);
        std::string rows;
        for (const char* k = keys; *k != 0; k += 2) rows += std::string(1, *k) + (*k == '2' ? "|null\n" : "|(blob)\n");
        EXPECT_EQ(RunRows(text), rows);
    }
    // The rows of a UNION by the texts of their memos.
    MakeNotes("more", {"cherry", "Apricot"}, true);
    RunRows("SELECT K, M FROM notes WHERE K = 1 OR K = 4 UNION ALL SELECT K, M FROM more ORDER BY M");
    EXPECT_EQ(KeysAndMemos(*ran->MasterQuery->ResultCursor, 2), "2|Apricot\n4|apple\n1|cherry\n1|pear\n");
}

// Beyond the record cache the sort reads the memos of the records it took from its run files.
TEST_F(SqlOrderTest, OrderByAMemoBeyondTheRecordCache) {
    constexpr int kRows = 200;
    std::vector<std::string> texts;
    std::vector<std::pair<std::string, int>> expected;  // (text, K)
    for (int k = 1; k <= kRows; ++k) {
        texts.push_back("text " + std::to_string((k * 37) % kRows + 1000));
        expected.emplace_back(texts.back(), k);
    }
    MakeNotes("many", texts);
    std::sort(expected.rbegin(), expected.rend());
    std::string rows;
    for (const auto& [text, k] : expected) rows += std::to_string(k) + "|" + text + "\n";
    session.RecordCacheCount = 16;
    RunRows("SELECT K, M FROM many ORDER BY M DESC");
    EXPECT_EQ(KeysAndMemos(*ran->MasterQuery->ResultCursor, 2), rows);
}

}  // namespace
}  // namespace kavori::testing

