// Random joins of two to four tables (comma, JOIN, LEFT JOIN with ON parts on either table and
// over both; AND, OR, NOT, IN lists; NULLs) give
// the same rows with and without the join-order choice, and the same rows as a plain nested loop
// over every combination under the engine's NULL rules: = holds for two NULLs, a NULL against a
// value is unequal, AND, OR and NOT are two-valued.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tests/sql/sql_fixture.h"
#include "tests/sql/sql_test_support.h"

namespace kavori::testing {
namespace {

using Value = std::optional<int>;
// One joined row: ID and V of every table; a table without a row has both NULL.
using Row = std::vector<Value>;

struct Condition {
    std::string Text;
    std::function<bool(const Row&)> Holds;
};

class Generator {
public:
    explicit Generator(uint32_t seed) : Random(seed) {}

    int Pick(int count) { return std::uniform_int_distribution<int>(0, count - 1)(Random); }

    Value RandomValue() {
        const int v = Pick(4);
        return v == 3 ? Value() : Value(v);
    }

    // A column of table t: ID (slot 2t) or V (slot 2t + 1).
    std::pair<std::string, int> Column(int table, bool id) {
        return {"t" + std::to_string(table) + (id ? ".ID" : ".V"), 2 * table + (id ? 0 : 1)};
    }

    static bool Equal(const Value& a, const Value& b) {
        if (!a || !b) return !a && !b;
        return *a == *b;
    }

    Condition Compare(int left, int right) {
        const auto [leftText, leftSlot] = Column(left, Pick(3) == 0);
        const auto [rightText, rightSlot] = Column(right, Pick(3) == 0);
        const bool equal = Pick(4) != 0;
        return {leftText + (equal ? " = " : " <> ") + rightText,
                [=, leftSlot = leftSlot, rightSlot = rightSlot](const Row& row) {
                    return Equal(row[leftSlot], row[rightSlot]) == equal;
                }};
    }

    Condition Constant(int table) {
        const auto [text, slot] = Column(table, false);
        const int k = Pick(3);
        switch (Pick(3)) {
            case 0:
                return {text + " = " + std::to_string(k), [=, slot = slot](const Row& row) { return Equal(row[slot], k); }};
            case 1:
                return {text + " <> " + std::to_string(k), [=, slot = slot](const Row& row) { return !Equal(row[slot], k); }};
            default: {
                const int m = Pick(3);
                const bool in = Pick(2) == 0;
                return {text + (in ? " IN (" : " NOT IN (") + std::to_string(k) + ", " + std::to_string(m) + ")",
                        [=, slot = slot](const Row& row) { return (Equal(row[slot], k) || Equal(row[slot], m)) == in; }};
            }
        }
    }

    static Condition Not(Condition c) {
        return {"NOT (" + c.Text + ")", [h = c.Holds](const Row& row) { return !h(row); }};
    }

    static Condition Both(Condition a, Condition b, bool conjunction) {
        return {"(" + a.Text + (conjunction ? " AND " : " OR ") + b.Text + ")",
                [x = a.Holds, y = b.Holds, conjunction](const Row& row) {
                    return conjunction ? x(row) && y(row) : x(row) || y(row);
                }};
    }

    // A WHERE condition: comparisons between the tables of `pairs`, constants on any table.
    Condition Where(const std::vector<int>& pairs, int tables, int depth) {
        if (depth == 0 || Pick(3) == 0) {
            if (pairs.size() >= 2 && Pick(2) == 0) {
                const int a = pairs[Pick(static_cast<int>(pairs.size()))];
                int b = pairs[Pick(static_cast<int>(pairs.size()))];
                if (a == b) b = pairs[(std::find(pairs.begin(), pairs.end(), a) - pairs.begin() + 1) % pairs.size()];
                return Compare(a, b);
            }
            return Constant(Pick(tables));
        }
        switch (Pick(3)) {
            case 0:
                return Not(Where(pairs, tables, depth - 1));
            case 1:
                return Both(Where(pairs, tables, depth - 1), Where(pairs, tables, depth - 1), true);
            default:
                return Both(Where(pairs, tables, depth - 1), Where(pairs, tables, depth - 1), false);
        }
    }

    std::mt19937 Random;
};

class SqlWherePropertyTest : public SqlTest {
protected:
    // The rows of each table: ID, V.
    std::vector<std::vector<Row>> Tables;

    void MakeTables(Generator& generator, int count) {
        Tables.clear();
        for (int t = 0; t < count; ++t) {
            const std::string name = "p" + std::to_string(Serial) + "t" + std::to_string(t);
            std::vector<std::string> texts;
            std::vector<Row> rows;
            const int size = generator.Pick(5);
            for (int i = 1; i <= size; ++i) {
                const Value v = generator.RandomValue();
                rows.push_back({i, v});
                texts.push_back(std::to_string(i) + "|" + (v ? std::to_string(*v) : "null"));
            }
            CreateSqlTable(*db, {name, "ID INTEGER, V INTEGER", {}, texts});
            Tables.push_back(rows);
        }
    }

    std::string Run(const std::string& text) {
        auto statement = NewStatement();
        statement->Prepare(text);
        TDataCursor* result = nullptr;
        statement->Execute(result, 0, nullptr, nullptr, false);
        return Sorted(RenderRows(*result));
    }

    static std::string Sorted(const std::string& rows) {
        std::vector<std::string> lines;
        size_t start = 0;
        for (size_t end; (end = rows.find('\n', start)) != std::string::npos; start = end + 1)
            lines.push_back(rows.substr(start, end - start));
        std::sort(lines.begin(), lines.end());
        std::string text;
        for (const auto& line : lines) text += line + "\n";
        return text;
    }

    int Serial = 0;
};

TEST_F(SqlWherePropertyTest, EveryPlanGivesTheRowsOfThePlainNestedLoop) {
    for (uint32_t seed = 1; seed <= 120; ++seed) {
        Generator generator(seed);
        ++Serial;
        const int tables = 2 + generator.Pick(3);
        MakeTables(generator, tables);
        const auto name = [&](int t) { return "p" + std::to_string(Serial) + "t" + std::to_string(t); };
        // Joins: comma and JOIN first (a JOIN's ON may relate its target to two earlier tables),
        // then LEFT JOINs, whose ON relates the target to one table that is no LEFT JOIN's target.
        std::string from = name(0) + " t0";
        std::vector<int> plain{0};
        std::vector<std::function<std::vector<Row>(const std::vector<Row>&)>> steps;
        bool left = false;
        for (int t = 1; t < tables; ++t) {
            const int kind = left ? 2 : generator.Pick(3);
            const std::string alias = " t" + std::to_string(t);
            const std::vector<Row>& rows = Tables[t];
            if (kind == 0) {
                from += ", " + name(t) + alias;
                steps.push_back([&rows](const std::vector<Row>& joined) {
                    std::vector<Row> out;
                    for (const Row& a : joined) {
                        for (const Row& b : rows) {
                            Row row = a;
                            row.insert(row.end(), b.begin(), b.end());
                            out.push_back(row);
                        }
                    }
                    return out;
                });
                plain.push_back(t);
                continue;
            }
            const int other = plain[generator.Pick(static_cast<int>(plain.size()))];
            Condition on = generator.Compare(other, t);
            if (kind == 2) {
                // Parts on the joined table, on the other one alone, and over both decide which
                // rows match; none of them drops a row of the other table.
                switch (generator.Pick(7)) {
                    case 0:
                        on = Generator::Both(on, generator.Constant(t), true);
                        break;
                    case 3:
                        on = Generator::Both(on, generator.Constant(other), true);
                        break;
                    case 4:
                        on = Generator::Both(Generator::Both(generator.Constant(t), generator.Constant(other), false),
                                             on, true);
                        break;
                    case 5:
                        on = Generator::Both(
                            on, Generator::Not(Generator::Both(generator.Constant(other), generator.Constant(t), true)),
                            true);
                        break;
                    case 1:
                        on = Generator::Both(
                            on, Generator::Both(generator.Compare(t, other), generator.Compare(other, t), false), true);
                        break;
                    case 2:
                        on = Generator::Both(on, Generator::Not(generator.Compare(t, other)), true);
                        break;
                    default:
                        break;
                }
                left = true;
            } else {
                // An inner join may relate the target to a second earlier table as well.
                if (plain.size() > 1 && generator.Pick(2) == 0) {
                    on = Generator::Both(on, generator.Compare(t, plain[generator.Pick(static_cast<int>(plain.size()))]),
                                         true);
                }
                plain.push_back(t);
            }
            from += std::string(kind == 2 ? " LEFT JOIN " : " JOIN ") + name(t) + alias + " ON " + on.Text;
            const bool outer = kind == 2;
            steps.push_back([&rows, holds = on.Holds, outer](const std::vector<Row>& joined) {
                std::vector<Row> out;
                for (const Row& a : joined) {
                    bool matched = false;
                    for (const Row& b : rows) {
                        Row row = a;
                        row.insert(row.end(), b.begin(), b.end());
                        if (!holds(row)) continue;
                        matched = true;
                        out.push_back(row);
                    }
                    if (outer && !matched) {
                        Row row = a;
                        row.insert(row.end(), {Value(), Value()});
                        out.push_back(row);
                    }
                }
                return out;
            });
        }
        std::optional<Condition> where;
        if (generator.Pick(4) != 0) where = generator.Where(plain, tables, 2);

        std::string select;
        for (int t = 0; t < tables; ++t) select += std::string(t ? ", " : "") + "t" + std::to_string(t) + ".ID, t" +
                                                   std::to_string(t) + ".V";
        const std::string text = "SELECT " + select + " FROM " + from + (where ? " WHERE " + where->Text : "");
        SCOPED_TRACE(text);

        std::vector<Row> joined;
        for (const Row& row : Tables[0]) joined.push_back(row);
        for (const auto& step : steps) joined = step(joined);
        std::string expected;
        for (const Row& row : joined) {
            if (where && !where->Holds(row)) continue;
            std::string line;
            for (size_t i = 0; i < row.size(); ++i) line += (i ? "|" : "") + (row[i] ? std::to_string(*row[i]) : "null");
            expected += line + "\n";
        }
        expected = Sorted(expected);
        // Every statement runs: a comparison no link can take tests the joined rows.
        EXPECT_EQ(Run(text), expected);
        EXPECT_EQ(Run(text + " NOJOINOPTIMIZE"), expected);
    }
}


// One table scanned in physical order, its conditions on its own columns compiled whole (the scan
// passes over the rows that fail them inside its read-ahead block): the rows are those the
// condition holds for, on a table of one block and on one of several.
TEST_F(SqlWherePropertyTest, AOneTableScanGivesTheRowsItsConditionHoldsFor) {
    for (const int size : {300, 20000}) {
        SCOPED_TRACE(size);
        Generator generator(static_cast<uint32_t>(size));
        ++Serial;
        const std::string name = "p" + std::to_string(Serial) + "one";
        std::vector<Row> rows;
        std::vector<std::string> texts;
        for (int i = 1; i <= size; ++i) {
            const Value v = generator.RandomValue();
            rows.push_back({i, v});
            texts.push_back(std::to_string(i) + "|" + (v ? std::to_string(*v) : "null") + "|a record some bytes long");
        }
        CreateSqlTable(*db, {name, "ID INTEGER, V INTEGER, S CHAR(30)", {}, texts});
        for (int round = 0; round < (size > 1000 ? 12 : 40); ++round) {
            const Condition where = generator.Where({0}, 1, 3);
            SCOPED_TRACE(where.Text);
            std::string expected;
            for (const Row& row : rows) {
                if (where.Holds(row)) expected += std::to_string(*row[0]) + "\n";
            }
            EXPECT_EQ(Run("SELECT t0.ID FROM " + name + " t0 WHERE " + where.Text), Sorted(expected));
        }
    }
}

}  // namespace
}  // namespace kavori::testing
