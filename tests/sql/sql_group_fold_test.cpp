// GROUP BY folded in memory during the scan, and joined rows answered by an index alone, against
// peers computed here: random grouped queries over one or two tables (inner and left joins, the
// inner table sought by an index on the join column) give the rows of a plain nested loop with a
// std::map aggregate; the same queries with the groups spilled to the result table every few
// groups, and through the grouping sort of every row (which a TOP over all groups keeps), give
// the same rows in the same order.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/storage/file_layer.h"
#include "tests/sql/sql_fixture.h"
#include "tests/sql/sql_test_support.h"

namespace kavori::testing {
// Named, so that the folder's tests built as one unit keep their own Value and Row.
namespace group_fold {

using Value = std::optional<int64_t>;

// Lowers the bytes held in memory (temporary files and groups) for one scope.
class GroupMemoryLimit {
public:
    explicit GroupMemoryLimit(int64_t bytes) : Saved(TemporaryFileMemoryLimit) { TemporaryFileMemoryLimit = bytes; }
    ~GroupMemoryLimit() { TemporaryFileMemoryLimit = Saved; }
    GroupMemoryLimit(const GroupMemoryLimit&) = delete;
    GroupMemoryLimit& operator=(const GroupMemoryLimit&) = delete;

private:
    int64_t Saved;
};

// Columns of a joined row: ga.G, ga.V, ga.K, ga.S, gb.ID, gb.W, gb.T (S and T are texts, their
// values here the index of the text in kTexts).
enum Column { kG, kV, kK, kS, kBId, kW, kT, kColumns };
constexpr const char* kColumnNames[kColumns] = {"ga.G", "ga.V", "ga.K", "ga.S", "gb.ID", "gb.W", "gb.T"};
constexpr const char* kTexts[] = {"a", "ab", "b", "B"};
using Row = std::vector<Value>;

struct Aggregate {
    enum Kind { kCountStar, kCount, kSum, kMin, kMax } What;
    Column Of;
};

class SqlGroupFoldTest : public SqlTest {
protected:
    std::mt19937 Random{7};
    int Pick(int count) { return std::uniform_int_distribution<int>(0, count - 1)(Random); }
    Value Maybe(int count) { return Pick(5) == 0 ? Value() : Value(Pick(count)); }
    static std::string Text(const Value& v, bool text) {
        return !v ? "null" : text ? "'" + std::string(kTexts[*v]) + "'" : std::to_string(*v);
    }

    // ga (ID, G, V, K, S) indexed on K; gb (ID, W, T) keyed by ID.
    void MakeTables(int rows) {
        std::vector<std::string> a;
        for (int id = 1; id <= rows; ++id) {
            Row row{Maybe(4), Pick(5) == 0 ? Value() : Value(Pick(30) - 8), Maybe(12), Maybe(4)};
            GaRows.push_back(row);
            a.push_back(std::to_string(id) + "|" + Text(row[0], false) + "|" + Text(row[1], false) + "|" +
                        Text(row[2], false) + "|" + (row[3] ? kTexts[*row[3]] : "null"));
        }
        CreateSqlTable(*db, {"ga", "ID INTEGER, G INTEGER, V INTEGER, K INTEGER, S CHAR(4)", {"PRIMARY(ID)", "ByK(K)"}, a});
        std::vector<std::string> b;
        for (int id = 1; id <= 8; ++id) {
            Row row{Value(id), Maybe(3), Maybe(4)};
            GbRows.push_back(row);
            b.push_back(std::to_string(id) + "|" + Text(row[1], false) + "|" + (row[2] ? kTexts[*row[2]] : "null"));
        }
        CreateSqlTable(*db, {"gb", "ID INTEGER, W INTEGER, T CHAR(4)", {"PRIMARY(ID)", "ByW(W)"}, b});
    }

    // The joined rows of a FROM shape: 0 ga alone, 1 ga JOIN gb, 2 gb JOIN ga, 3 ga LEFT JOIN gb.
    std::vector<Row> Joined(int shape) const {
        std::vector<Row> rows;
        for (const Row& a : GaRows) {
            bool matched = false;
            for (const Row& b : GbRows) {
                if (shape == 0 || !a[2] || *a[2] != *b[0]) continue;
                matched = true;
                rows.push_back({a[0], a[1], a[2], a[3], b[0], b[1], b[2]});
            }
            if (shape == 0 || (shape == 3 && !matched)) rows.push_back({a[0], a[1], a[2], a[3], {}, {}, {}});
        }
        return rows;
    }

    std::vector<Row> GaRows;
    std::vector<Row> GbRows;
};

// The peer orders integers only: texts group and order as the engine's collation has them, so a
// grouping by a text is compared between the engine's paths alone.
TEST_F(SqlGroupFoldTest, GroupedQueriesGiveThePeersRowsInTheirOrder) {
    MakeTables(160);
    const char* froms[] = {"ga", "ga JOIN gb ON ga.K = gb.ID", "gb JOIN ga ON gb.ID = ga.K",
                           "ga LEFT JOIN gb ON ga.K = gb.ID"};
    for (int round = 0; round < 150; ++round) {
        const int shape = Pick(4);
        std::vector<Column> columns{kG, kV, kK, kS};
        if (shape != 0) columns.insert(columns.end(), {kBId, kW, kT});
        // Grouping columns, one or two.
        std::vector<Column> groups{columns[Pick(static_cast<int>(columns.size()))]};
        if (Pick(2) == 0) {
            const Column second = columns[Pick(static_cast<int>(columns.size()))];
            if (second != groups[0]) groups.push_back(second);
        }
        // Aggregates take integers only.
        std::vector<Column> numbers;
        std::copy_if(columns.begin(), columns.end(), std::back_inserter(numbers), [](Column c) { return c != kS && c != kT; });
        std::vector<Aggregate> aggregates;
        const int count = 1 + Pick(3);
        for (int i = 0; i < count; ++i) {
            aggregates.push_back({static_cast<Aggregate::Kind>(Pick(5)), numbers[Pick(static_cast<int>(numbers.size()))]});
        }
        const bool withAvg = Pick(6) == 0;
        const bool filtered = Pick(4) == 0;
        const bool having = aggregates[0].What == Aggregate::kCountStar && Pick(2) == 0;

        std::string select;
        std::string groupBy;
        for (const Column c : groups) {
            select += std::string(select.empty() ? "" : ", ") + kColumnNames[c];
            groupBy += std::string(groupBy.empty() ? "" : ", ") + kColumnNames[c];
        }
        for (const Aggregate& a : aggregates) {
            static constexpr const char* kNames[] = {"COUNT", "COUNT", "SUM", "MIN", "MAX"};
            const Column of = a.Of;
            select += std::string(", ") + kNames[a.What] + "(" + (a.What == Aggregate::kCountStar ? "*" : kColumnNames[of]) +
                      ") AS A" + std::to_string(&a - aggregates.data());
        }
        if (withAvg) select += ", AVG(ga.V)";
        const std::string text = "SELECT " + select + " FROM " + froms[shape] + (filtered ? " WHERE ga.V > 2" : "") +
                                 " GROUP BY " + groupBy + (having ? " HAVING A0 > 2" : "");
        SCOPED_TRACE(text);

        const std::string rows = RunRows(text);
        EXPECT_EQ(RunRows(text + " NOJOINOPTIMIZE"), rows);
        // Through the grouping sort of every row.
        EXPECT_EQ(RunRows(text + " TOP 100000"), rows);
        {
            // Every group or two to the result table, merged by the grouping sort.
            const GroupMemoryLimit limit(512);
            EXPECT_EQ(RunRows(text), rows);
        }

        // The peer, where every grouping column is an integer.
        const auto isText = [](Column c) { return c == kS || c == kT; };
        if (withAvg || std::any_of(groups.begin(), groups.end(), isText)) continue;
        struct Totals {
            std::vector<Value> Values;
            int64_t Rows = 0;
        };
        std::map<std::vector<Value>, Totals> peer;
        for (const Row& row : Joined(shape)) {
            if (filtered && !(row[kV] && *row[kV] > 2)) continue;
            std::vector<Value> key;
            for (const Column c : groups) key.push_back(row[c]);
            Totals& totals = peer[key];
            totals.Values.resize(aggregates.size());
            ++totals.Rows;
            for (size_t i = 0; i < aggregates.size(); ++i) {
                const Aggregate& a = aggregates[i];
                Value& total = totals.Values[i];
                const Value value = row[a.Of];
                if (a.What == Aggregate::kCountStar) {
                    total = total.value_or(0) + 1;
                } else if (a.What == Aggregate::kCount) {
                    total = total.value_or(0) + (value ? 1 : 0);
                } else if (value) {
                    if (!total) {
                        total = value;
                    } else if (a.What == Aggregate::kSum) {
                        *total += *value;
                    } else {
                        total = a.What == Aggregate::kMin ? std::min(*total, *value) : std::max(*total, *value);
                    }
                }
            }
        }
        std::string expected;
        for (const auto& [key, totals] : peer) {
            if (having && totals.Rows <= 2) continue;
            std::string line;
            for (const Value& v : key) line += (line.empty() ? "" : "|") + Text(v, false);
            for (const Value& v : totals.Values) line += "|" + Text(v, false);
            expected += line + "\n";
        }
        EXPECT_EQ(rows, expected);
    }
}

// A join whose inner table is sought by an index and read for the sought column only is answered
// by the index: the rows hold the sought value, and a row deleted since comes out no more.
TEST_F(SqlGroupFoldTest, AnIndexAloneAnswersTheSoughtColumn) {
    MakeTables(40);
    const std::string text = "SELECT gb.W, COUNT(*), SUM(ga.K), MIN(ga.K) FROM gb JOIN ga ON gb.ID = ga.K GROUP BY "
                             "gb.W NOJOINOPTIMIZE";
    const auto expected = [&] {
        std::map<Value, std::vector<int64_t>> peer;
        for (const Row& row : Joined(2)) {
            auto& totals = peer[row[kW]];
            if (totals.empty()) totals = {0, 0, *row[kK]};
            ++totals[0];
            totals[1] += *row[kK];
            totals[2] = std::min(totals[2], *row[kK]);
        }
        std::string rows;
        for (const auto& [w, t] : peer) {
            rows += Text(w, false) + "|" + std::to_string(t[0]) + "|" + std::to_string(t[1]) + "|" +
                    std::to_string(t[2]) + "\n";
        }
        return rows;
    };
    EXPECT_EQ(RunRows(text), expected());
    RunRows("DELETE FROM ga WHERE K = 3 OR K = 5");
    std::erase_if(GaRows, [](const Row& row) { return row[2] == Value(3) || row[2] == Value(5); });
    EXPECT_EQ(RunRows(text), expected());
}

// The index alone never answers a sought table one of whose other columns is read after the seek:
// by a link onward to a third table, inner or outer, or by a condition over two tables that every
// joined row is tested against. Each inner table of items is sought by its key.
TEST_F(SqlGroupFoldTest, AnIndexAloneLeavesATableWhoseOtherColumnsAreRead) {
    CreateSqlTable(*db, {"items", "ID INTEGER, Name CHAR(10)", {"PRIMARY(ID)"}, {"1|bolt", "2|nut", "3|pin"}});
    CreateSqlTable(*db, {"lines", "K INTEGER, X INTEGER", {}, {"1|10", "2|20", "3|30", "9|90"}});
    CreateSqlTable(*db, {"prices", "Name CHAR(10), W INTEGER", {}, {"bolt|100", "pin|300"}});
    struct Case {
        std::string text;
        std::string rows;
    };
    const Case cases[] = {
        {"SELECT lines.X, prices.W FROM lines JOIN items ON lines.K = items.ID JOIN prices ON items.Name = prices.Name",
         "10|100\n30|300\n"},
        {"SELECT lines.X, prices.W FROM lines LEFT JOIN items ON lines.K = items.ID LEFT JOIN prices ON items.Name = "
         "prices.Name",
         "10|100\n20|null\n30|300\n90|null\n"},
        {"SELECT lines.X, items.ID FROM lines JOIN items ON lines.K = items.ID WHERE lines.X = 10 OR items.Name = "
         "'pin'",
         "10|1\n30|3\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(RunRows(c.text + " NOJOINOPTIMIZE"), c.rows);
    }
}

}  // namespace group_fold
}  // namespace kavori::testing
