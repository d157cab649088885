// GROUP BY and the aggregates: the folds of every aggregate kind per group and over a whole
// aggregate-only block, HAVING, TOP over groups, the widened and overflowing sums, and grouping by
// the external sort.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "engine/storage/byte_order.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/field_types.h"
#include "tests/sql/sql_fixture.h"
#include "tests/sql/sql_test_support.h"

namespace kavori::testing {
namespace {

struct QueryCase {
    const char* text;
    std::string rows;
};

class SqlGroupingTest : public SqlTest {
protected:
    void SetUp() override {
        SqlTest::SetUp();
        // Rows out of key order. Group 1: a NULL first, then negatives; group 2: only NULLs;
        // group 3: one row.
        CreateSqlTable(*db, {"t",
                             "K INTEGER, V INTEGER, Name CHAR(10), D DATE, Amount DECIMAL(10,2)",
                             {},
                             {"3|10|z|2024-03-01|1.00", "1|null|b|2024-01-01|0.10", "2|null|c|null|null",
                              "1|-5|A|2024-01-02|0.20", "2|null|d|null|null", "1|-3|a|null|null"}});
    }

    void ExpectRows(const QueryCase& c) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(RunRows(c.text), c.rows);
    }

    // The 11949 message that running the text raised; "no error" when it ran.
    std::string RunError(const char* text) {
        const auto error = EngineErrorOf([&] { RunRows(text); });
        if (!error) return "no error";
        if (error->ErrorCode != KAVORI_SQLPARSE) return "code " + std::to_string(error->ErrorCode);
        return error->ErrorMessage;
    }
};

// A group comes out once, in ascending key order; an AVG shows its hidden count after the
// visible columns.
TEST_F(SqlGroupingTest, EachGroupFoldsItsRows) {
    const QueryCase cases[] = {
        // MAX takes the first value after a NULL, not 0; an all-NULL group stays NULL.
        {"SELECT K, MAX(V) FROM t GROUP BY K", "1|-3\n2|null\n3|10\n"},
        {"SELECT K, MIN(V), SUM(V) FROM t GROUP BY K", "1|-5|-8\n2|null|null\n3|10|10\n"},
        // An aggregate over an expression folds the expression's value of each row.
        {"SELECT K, SUM(V * 2), MAX(V + K) FROM t GROUP BY K", "1|-16|-2\n2|null|null\n3|20|13\n"},
        // COUNT of only NULLs is 0, AVG of only NULLs 0; COUNT(*) counts every row.
        {"SELECT K, COUNT(V), COUNT(*) FROM t GROUP BY K", "1|2|3\n2|0|2\n3|1|1\n"},
        {"SELECT K, AVG(V) FROM t GROUP BY K", "1|-4|2\n2|0|null\n3|10|1\n"},
        // BCD in exact decimals.
        {"SELECT K, MIN(Amount), MAX(Amount), MAX(D) FROM t GROUP BY K",
         "1|0.1|0.2|2024-01-02\n2|null|null|null\n3|1|1|2024-03-01\n"},
        {"SELECT K, SUM(Amount), AVG(Amount) FROM t GROUP BY K", "1|0.3|0.15|2\n2|null|0|null\n3|1|1|1\n"},
        // The average of two consecutive days is the first of them: the day number is truncated.
        // A group without a date averages to day 0, which has no text.
        {"SELECT K, AVG(D) FROM t GROUP BY K", "1|2024-01-01|2\n2||null\n3|2024-03-01|1\n"},
        // Keys in clause order; the second key splits the first's groups.
        {"SELECT Name, K, COUNT(*) FROM t GROUP BY K, Name", "A|1|1\na|1|1\nb|1|1\nc|2|1\nd|2|1\nz|3|1\n"},
    };
    for (const QueryCase& c : cases) ExpectRows(c);
}

TEST_F(SqlGroupingTest, RunningSumsCarryFromGroupToGroup) {
    const QueryCase cases[] = {
        // Group 2 has no value of its own and shows the total so far.
        {"SELECT K, RUNSUM(V) FROM t GROUP BY K", "1|-8\n2|-8\n3|2\n"},
        // A group that HAVING drops still counts for the groups after it.
        {"SELECT K, RUNSUM(V), COUNT(Name) FROM t GROUP BY K HAVING COUNT(Name) < 3", "2|-8|2\n3|2|1\n"},
    };
    for (const QueryCase& c : cases) ExpectRows(c);
    // A second run of the prepared statement starts again from nothing.
    RunRows("SELECT K, RUNSUM(V) FROM t GROUP BY K");
    TDataCursor* result = nullptr;
    ran->Execute(result, 0, nullptr, nullptr, false);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(RenderRows(*result), "1|-8\n2|-8\n3|2\n");
}

TEST_F(SqlGroupingTest, HavingAndTopChooseGroups) {
    const QueryCase cases[] = {
        {"SELECT K, COUNT(Name) FROM t GROUP BY K HAVING COUNT(Name) > 1", "1|3\n2|2\n"},
        // A NULL condition drops the group.
        {"SELECT K, MAX(V) FROM t GROUP BY K HAVING MAX(V) < 0 OR MAX(V) > 5", "1|-3\n3|10\n"},
        {"SELECT K, SUM(V) FROM t GROUP BY K HAVING SUM(V) > 100", ""},
        // TOP counts the groups that are kept.
        {"SELECT K, COUNT(*) FROM t GROUP BY K TOP 2", "1|3\n2|2\n"},
        {"SELECT K, COUNT(Name) FROM t GROUP BY K HAVING COUNT(Name) < 3 TOP 1", "2|2\n"},
        {"SELECT K, COUNT(*) FROM t WHERE K > 5 GROUP BY K", ""},
    };
    for (const QueryCase& c : cases) ExpectRows(c);
}

// Without GROUP BY the aggregates fold every passing row into one.
TEST_F(SqlGroupingTest, AnAggregateOnlyBlockFoldsEveryRow) {
    const QueryCase cases[] = {
        {"SELECT COUNT(V), COUNT(*), SUM(V), MIN(V), MAX(V), RUNSUM(V) FROM t", "3|6|2|-5|10|2\n"},
        {"SELECT AVG(V) FROM t", "0.666666666666667|3\n"},
        {"SELECT MAX(V) FROM t WHERE K = 1", "-3\n"},
        {"SELECT COUNT(V), AVG(V), SUM(V) FROM t WHERE K = 2", "0|0|null|null\n"},
        // No row passes: the counts are 0, the other aggregates NULL.
        {"SELECT COUNT(V), MAX(D) FROM t WHERE K > 5", "0|null\n"},
        {"SELECT COUNT(*), SUM(V), COUNT(Name), 7 FROM t WHERE K > 5", "0|null|0|7\n"},
        {"SELECT SUM(Amount), MIN(Amount), MAX(D) FROM t", "1.3|0.1|2024-03-01\n"},
        {"SELECT COUNT(*), 7 FROM t", "6|7\n"},
    };
    for (const QueryCase& c : cases) ExpectRows(c);
}

// Sums of narrow integers are kept in a wider column; MIN and MAX compare in the column's type.
TEST_F(SqlGroupingTest, SumsWidenAndExtremesCompareByType) {
    CreateSqlTable(*db,
                   {"w",
                    "S SMALLINT, W WORD, I INTEGER, F FLOAT, TM TIME",
                    {},
                    {"30000|60000|2000000000|1.5|10:00:00", "-2|1|2000000000|-0.25|09:30:00", "30000|65535|1|2|null"}});
    const QueryCase cases[] = {
        {"SELECT SUM(S), SUM(W), SUM(I) FROM w", "59998|125536|4000000001\n"},
        {"SELECT MIN(S), MAX(S), MIN(W), MAX(W) FROM w", "-2|30000|1|65535\n"},
        {"SELECT MIN(F), MAX(F), SUM(F) FROM w", "-0.25|2|3.25\n"},
        {"SELECT AVG(I), AVG(S), MIN(TM), SUM(TM) FROM w", "1333333333.66667|19999.3333333333|09:30|19:30|3|3\n"},
    };
    for (const QueryCase& c : cases) ExpectRows(c);
}

// MIN and MAX over strings and booleans, which the SQL checker keeps away from the select list:
// strings by the block's collation with case counting, false before true.
TEST_F(SqlGroupingTest, ExtremesOfStringsAndBooleans) {
    RunRows("SELECT K, MAX(V) FROM t GROUP BY K");
    const sql::TDataQuery& query = *ran->MasterQuery;
    using Buffer = std::array<uint8_t, 256>;
    const auto text = [](const char* value) {
        Buffer buffer{};
        std::memcpy(buffer.data(), value, std::strlen(value));
        return buffer;
    };
    const auto flag = [](uint16_t value) {
        Buffer buffer{};
        StoreLE<uint16_t>(buffer.data(), value);
        return buffer;
    };
    struct Case {
        uint8_t aggregate;
        uint8_t type;
        std::vector<Buffer> values;
        Buffer expected;
    };
    const Case cases[] = {
        {sql::akMin, ftString, {text("b"), text("A"), text("a")}, text("A")},
        {sql::akMax, ftString, {text("b"), text("A"), text("a")}, text("b")},
        {sql::akMin, ftString, {text("ab"), text("a")}, text("a")},
        {sql::akMin, ftBoolean, {flag(1), flag(0), flag(1)}, flag(0)},
        {sql::akMax, ftBoolean, {flag(0), flag(1), flag(0)}, flag(1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "aggregate " << int(c.aggregate) << ", type " << int(c.type));
        Buffer running{};
        bool runningNull = true;
        for (const Buffer& value : c.values) {
            EXPECT_TRUE(query.AccumulateValue(c.aggregate, c.type, running.data(), runningNull, value.data(), 0));
        }
        EXPECT_FALSE(runningNull);
        EXPECT_EQ(running, c.expected);
    }
}

// A sum that leaves its column's stored width is refused, never wrapped.
TEST_F(SqlGroupingTest, ASumBeyondItsColumnIsAnOverflow) {
    std::vector<std::string> dates;
    for (int i = 0; i < 3000; ++i) dates.push_back("1|2024-06-15");
    CreateSqlTable(*db, {"dates", "K INTEGER, D DATE", {}, dates});
    std::vector<std::string> times(25, "1|23:59:59");
    CreateSqlTable(*db, {"times", "K INTEGER, TM TIME", {}, times});
    CreateSqlTable(*db, {"big",
                         "K INTEGER, L LARGEINT, M DECIMAL(18,2)",
                         {},
                         {"1|4611686018427387904|600000000000000.00", "1|4611686018427387903|300000000000000.00",
                          "2|-9223372036854775807|22337203685478", "2|-1|-1", "2|-1|-1"}});
    const std::pair<const char*, std::string> cases[] = {
        {"SELECT AVG(D) FROM dates", "Aggregate value overflow in column 'Average Of D'"},
        {"SELECT K, AVG(D) FROM dates GROUP BY K", "Aggregate value overflow in column 'Average Of D'"},
        {"SELECT SUM(TM) AS Total FROM times", "Aggregate value overflow in column 'Total'"},
        {"SELECT K, RUNSUM(TM) FROM times GROUP BY K", "Aggregate value overflow in column 'Running Sum Of TM'"},
        {"SELECT SUM(L) FROM big WHERE K = 1", "no error"},
        {"SELECT K, SUM(L) FROM big GROUP BY K", "Aggregate value overflow in column 'Sum Of L'"},
        {"SELECT SUM(M) FROM big WHERE K = 1", "no error"},
        {"SELECT SUM(M) FROM big", "Aggregate value overflow in column 'Sum Of M'"},
    };
    for (const auto& [text, message] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(RunError(text), message);
    }
    EXPECT_EQ(RunRows("SELECT SUM(L), SUM(M) FROM big WHERE K = 1"), "9223372036854775807|900000000000000\n");
}

// A result larger than the record cache is grouped through the sort's run files, with the same
// groups and folds as in memory.
TEST_F(SqlGroupingTest, GroupingBeyondTheRecordCacheMatchesTheInMemoryResult) {
    constexpr int kRows = 3000;
    constexpr int kGroups = 37;
    std::vector<std::string> rows;
    std::map<int, std::vector<int>> values;
    for (int i = 0; i < kRows; ++i) {
        const int k = (i * 7) % kGroups;
        const int v = (i * 7919) % 1000 - 500;
        rows.push_back(std::to_string(k) + "|" + std::to_string(v));
        values[k].push_back(v);
    }
    CreateSqlTable(*db, {"many", "K INTEGER, V INTEGER", {}, rows});
    std::string expected;
    int64_t running = 0;
    for (const auto& [k, vs] : values) {
        int64_t sum = 0;
        int lowest = vs.front(), highest = vs.front();
        for (int v : vs) {
            sum += v;
            lowest = std::min(lowest, v);
            highest = std::max(highest, v);
        }
        running += sum;
        expected += std::to_string(k) + "|" + std::to_string(vs.size()) + "|" + std::to_string(sum) + "|" +
                    std::to_string(running) + "|" + std::to_string(lowest) + "|" + std::to_string(highest) + "\n";
    }
    const char* text = "SELECT K, COUNT(*), SUM(V), RUNSUM(V), MIN(V), MAX(V) FROM many GROUP BY K";
    const char* withAverage = "SELECT K, AVG(V) FROM many GROUP BY K HAVING AVG(V) > 0";

    session.RecordCacheSize = 1 << 24;
    session.RecordCacheCount = 2 * kRows;
    EXPECT_EQ(RunRows(text), expected);
    const std::string averages = RunRows(withAverage);

    session.RecordCacheCount = 50;
    EXPECT_EQ(RunRows(text), expected);
    EXPECT_EQ(RunRows(withAverage), averages);
    EXPECT_NE(averages, "");
}

}  // namespace
}  // namespace kavori::testing
