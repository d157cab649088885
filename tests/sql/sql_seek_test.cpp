// A lone table's WHERE that an index answers whole (=, <, <=, >, >=, BETWEEN, IN, LIKE with a
// prefix) is read through the index: the same rows, in the same order, as the filter that marks the
// whole table, with deleted and reused record slots, NULLs, duplicates of a non-unique index and a
// string index; and the same rows as a model of the table.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "tests/sql/sql_fixture.h"
#include "tests/sql/sql_test_support.h"

namespace kavori::testing {
namespace {

using Value = std::optional<int>;

// A row of the table Seeks: ID (primary), V (non-unique index), W (no index), N (index, the text
// "n" followed by a number, or NULL).
struct SeekRow {
    int Id = 0;
    Value V;
    Value W;
    Value N;
};

std::string Text(const Value& v) { return v ? std::to_string(*v) : "null"; }
std::string NameText(const Value& n) { return n ? "n" + std::to_string(*n) : "null"; }

class SqlSeekTest : public SqlTest {
protected:
    // Rows made in a shuffled key order, a third of them deleted and new rows added in their
    // slots, so physical order, key order and the order of every index differ. The identifiers run
    // below IdRange().
    void MakeTable(std::mt19937& random, int count = 60) {
        TableSize = count;
        const auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
        const auto value = [&](int range) { return pick(6) == 0 ? Value() : Value(pick(range)); };
        std::vector<int> ids(static_cast<size_t>(count));
        for (size_t i = 0; i < ids.size(); ++i) ids[i] = static_cast<int>(i) * 2 + 1;
        std::shuffle(ids.begin(), ids.end(), random);
        std::vector<std::string> texts;
        for (const int id : ids) {
            Rows.push_back({id, value(8), value(8), value(12)});
            const SeekRow& row = Rows.back();
            texts.push_back(std::to_string(id) + "|" + Text(row.V) + "|" + Text(row.W) + "|" + NameText(row.N));
        }
        CreateSqlTable(*db, {"Seeks", "ID INTEGER, V INTEGER, W INTEGER, N CHAR(6)",
                             {"PRIMARY(ID)", "ByV(V)", "ByN(N)"}, texts});
        RunRows("DELETE FROM Seeks WHERE W < 3");
        Rows.erase(std::remove_if(Rows.begin(), Rows.end(), [](const SeekRow& r) { return r.W && *r.W < 3; }),
                   Rows.end());
        for (int i = 0; i < 15; ++i) {
            Rows.push_back({count * 2 + 80 + i * 2, value(8), value(8), value(12)});
            const SeekRow& row = Rows.back();
            RunRows("INSERT INTO Seeks (ID, V, W, N) VALUES (" + std::to_string(row.Id) + ", " + Text(row.V) + ", " +
                    Text(row.W) + ", " + (row.N ? "'" + NameText(row.N) + "'" : "NULL") + ")");
        }
    }

    // Rows of the model the condition holds for, rendered and sorted.
    std::string Expected(const std::function<bool(const SeekRow&)>& holds) const {
        std::vector<std::string> lines;
        for (const SeekRow& row : Rows) {
            if (holds(row)) lines.push_back(std::to_string(row.Id) + "|" + Text(row.V) + "|" + NameText(row.N));
        }
        std::sort(lines.begin(), lines.end());
        std::string text;
        for (const std::string& line : lines) text += line + "\n";
        return text;
    }

    static std::string Sorted(const std::string& rows) {
        std::vector<std::string> lines;
        size_t start = 0;
        for (size_t end; (end = rows.find('\n', start)) != std::string::npos; start = end + 1)
            lines.push_back(rows.substr(start, end - start));
        std::sort(lines.begin(), lines.end());
        std::string text;
        for (const std::string& line : lines) text += line + "\n";
        return text;
    }

    int IdRange() const { return TableSize * 2 + 120; }

    // Random parameters of the kinds given: 'k' an identifier, 'v' a value of V, 't' a text of N (a
    // tail of the wildcard now and then); a sixth of them NULL, whose slot holds no bytes, so that
    // nothing of an earlier value may stand for them.
    std::vector<Param> RandomParams(std::mt19937& random, std::string_view kinds) const {
        const auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
        std::vector<Param> params;
        for (const char kind : kinds) {
            if (pick(6) == 0) {
                params.push_back({kind == 't' ? ftString : ftInt32, fstNone, 0, false, {}});
            } else if (kind == 't') {
                params.push_back(TextParam("n" + std::to_string(pick(12)) + (pick(4) == 0 ? "*" : "")));
            } else {
                params.push_back(Int32Param(pick(kind == 'k' ? IdRange() : 10)));
            }
        }
        return params;
    }

    // One prepared statement per text.
    std::vector<std::unique_ptr<sql::TQueryStatement>> PrepareEach(const std::vector<std::string>& texts) {
        std::vector<std::unique_ptr<sql::TQueryStatement>> statements;
        for (const std::string& text : texts) {
            statements.push_back(NewStatement());
            statements.back()->Prepare(text);
        }
        return statements;
    }

    int TableSize = 0;
    std::vector<SeekRow> Rows;
};

struct SeekCase {
    std::string Where;
    std::function<bool(const SeekRow&)> Holds;
};

// The conditions on column `column` (ID, V or N) against the constants a and b (a <= b).
std::vector<SeekCase> Cases(const std::string& column, int a, int b) {
    const auto get = [column](const SeekRow& r) -> Value {
        if (column == "ID") return r.Id;
        return column == "V" ? r.V : r.N;
    };
    const bool text = column == "N";
    const auto literal = [text](int k) { return text ? "'n" + std::to_string(k) + "'" : std::to_string(k); };
    // Texts compare as texts: "n10" sorts before "n2".
    const auto less = [text](int x, int y) {
        return text ? "n" + std::to_string(x) < "n" + std::to_string(y) : x < y;
    };
    // A NULL is unequal to every value; a NULL text reads as the empty text, before every other.
    const auto cmp = [get, less](auto test, bool nullPasses = false) {
        return [get, less, test, nullPasses](const SeekRow& r) {
            const Value v = get(r);
            return v.has_value() ? test(*v, less) : nullPasses;
        };
    };
    int low = a;
    int high = b;
    if (less(high, low)) std::swap(low, high);
    return {
        {column + " = " + literal(a), cmp([a](int v, auto) { return v == a; })},
        {column + " < " + literal(a), cmp([a](int v, auto lt) { return lt(v, a); }, text)},
        {column + " <= " + literal(a), cmp([a](int v, auto lt) { return !lt(a, v); }, text)},
        {column + " > " + literal(a), cmp([a](int v, auto lt) { return lt(a, v); })},
        {column + " >= " + literal(a), cmp([a](int v, auto lt) { return !lt(v, a); })},
        {column + " BETWEEN " + literal(low) + " AND " + literal(high),
         cmp([low, high](int v, auto lt) { return !lt(v, low) && !lt(high, v); })},
        {column + " IN (" + literal(a) + ", " + literal(b) + ", " + literal(a) + ")",
         cmp([a, b](int v, auto) { return v == a || v == b; })},
        {column + " <> " + literal(a), cmp([a](int v, auto) { return v != a; }, true)},
        {column + " NOT IN (" + literal(a) + ", " + literal(b) + ")",
         cmp([a, b](int v, auto) { return v != a && v != b; }, true)},
    };
}

// The small table's seeks sort what the index gives; the large one's find hundreds of records
// spread over the table and put them in order through a bitmap.
class SqlSeekSizeTest : public SqlSeekTest, public ::testing::WithParamInterface<int> {};

TEST_P(SqlSeekSizeTest, IndexedConditionsGiveTheFilteredRowsInTheirOrder) {
    std::mt19937 random(11);
    MakeTable(random, GetParam());
    const std::string select = "SELECT ID, V, N FROM Seeks WHERE ";
    for (int round = 0; round < 12; ++round) {
        for (const std::string column : {"ID", "V", "N"}) {
            const int range = column == "ID" ? IdRange() : 12;
            const int a = std::uniform_int_distribution<int>(0, range)(random);
            const int b = std::uniform_int_distribution<int>(0, range)(random);
            for (const SeekCase& c : Cases(column, a, b)) {
                SCOPED_TRACE(c.Where);
                const std::string seek = RunRows(select + c.Where);
                // The same condition beside another one is no longer answered by the index alone.
                const std::string filtered = RunRows(select + "(" + c.Where + ") AND 1 = 1");
                EXPECT_EQ(seek, filtered);
                EXPECT_EQ(Sorted(seek), Expected(c.Holds));
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, SqlSeekSizeTest, ::testing::Values(60, 1200));

TEST_F(SqlSeekTest, PreparedSeekFollowsItsParameterAndTheTableBetweenRuns) {
    std::mt19937 random(5);
    MakeTable(random);
    auto statement = NewStatement();
    statement->Prepare("SELECT ID, V, N FROM Seeks WHERE V = ?");
    for (int v = 0; v < 8; ++v) {
        SCOPED_TRACE(v);
        EXPECT_EQ(ExecuteRows(*statement, {Int32Param(v)}),
                  RunRows("SELECT ID, V, N FROM Seeks WHERE V = " + std::to_string(v) + " AND 1 = 1"));
    }
    // Rows deleted and added after the first runs are seen by the next one.
    RunRows("DELETE FROM Seeks WHERE V = 3 AND ID < 60");
    RunRows("INSERT INTO Seeks (ID, V, W, N) VALUES (999, 3, 1, 'n1')");
    EXPECT_EQ(ExecuteRows(*statement, {Int32Param(3)}), RunRows("SELECT ID, V, N FROM Seeks WHERE V = 3 AND 1 = 1"));
    EXPECT_NE(ExecuteRows(*statement, {Int32Param(3)}).find("999|3|n1\n"), std::string::npos);
}

// One prepared statement whose condition the index answers on some runs and a filter on others
// (a NULL, which a NULL text equals, or a text ending in the wildcard): every run gives what the
// condition with its value written in gives through the filter, whatever the run before left.
TEST_F(SqlSeekTest, PreparedSeekAnsweredOrNotFromRunToRun) {
    std::mt19937 random(7);
    MakeTable(random);
    auto statement = NewStatement();
    statement->Prepare("SELECT ID, V, N FROM Seeks WHERE N = ?");
    const Param null{ftString, fstNone, 0, false, {}};
    const std::pair<const char*, Param> runs[] = {
        {"'n1'", TextParam("n1")}, {"NULL", null}, {"'n2'", TextParam("n2")}, {"'n1*'", TextParam("n1*")},
        {"'n4'", TextParam("n4")}, {"NULL", null}, {"'n4'", TextParam("n4")}, {"'n2*'", TextParam("n2*")},
        {"'n4'", TextParam("n4")},
    };
    for (const auto& [written, param] : runs) {
        SCOPED_TRACE(written);
        EXPECT_EQ(ExecuteRows(*statement, {param}),
                  RunRows("SELECT ID, V, N FROM Seeks WHERE N = " + std::string(written) + " AND 1 = 1"));
    }
    // A prepared UPDATE finds its rows the same way: each run marks exactly the rows of its value.
    auto update = NewStatement();
    update->Prepare("UPDATE Seeks SET W = ? WHERE N = ?");
    int32_t mark = 1000;
    for (const auto& [written, param] : runs) {
        SCOPED_TRACE(written);
        ++mark;
        const std::string rows = RunRows("SELECT ID FROM Seeks WHERE N = " + std::string(written) + " AND 1 = 1");
        ExecuteRows(*update, {Int32Param(mark), param});
        EXPECT_EQ(RunRows("SELECT ID FROM Seeks WHERE W = " + std::to_string(mark) + " AND 1 = 1"), rows);
        EXPECT_EQ(update->RowsAffected, static_cast<int32_t>(std::count(rows.begin(), rows.end(), '\n')));
    }
}

// Prepared statements of several shapes, each run again and again with random values (NULLs and
// texts ending in the wildcard among them) while other statements change the table, inside and
// outside transactions: every run gives what a new statement gives for the same values through the
// filter.
TEST_F(SqlSeekTest, PreparedStatementsRunAgainGiveWhatNewOnesGive) {
    std::mt19937 random(13);
    MakeTable(random);
    const auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
    // Parameter kinds as RandomParams takes them.
    const std::pair<std::string, std::string> shapes[] = {
        {"V = ?", "v"},        {"V < ?", "v"},           {"ID BETWEEN ? AND ?", "kk"}, {"N = ?", "t"},
        {"V IN (?, ?)", "vv"}, {"N = ? OR V = ?", "tv"}, {"V >= ? AND N <> ?", "vt"},  {"ID = ?", "k"},
    };
    std::vector<std::string> texts;
    for (const auto& [where, kinds] : shapes) texts.push_back("SELECT ID, V, N FROM Seeks WHERE " + where);
    const auto statements = PrepareEach(texts);
    int nextId = IdRange();
    bool inTransaction = false;
    for (int round = 0; round < 200; ++round) {
        const size_t shape = static_cast<size_t>(pick(static_cast<int>(std::size(shapes))));
        const std::vector<Param> params = RandomParams(random, shapes[shape].second);
        SCOPED_TRACE(shapes[shape].first + " in round " + std::to_string(round));
        EXPECT_EQ(ExecuteRows(*statements[shape], params),
                  RunRows("SELECT ID, V, N FROM Seeks WHERE (" + shapes[shape].first + ") AND 1 = 1", params));
        // Now and then another statement changes the table.
        const std::string id = std::to_string(pick(IdRange()));
        switch (pick(8)) {
            case 0:
                RunRows("INSERT INTO Seeks (ID, V, W, N) VALUES (" + std::to_string(nextId++) + ", " +
                        std::to_string(pick(10)) + ", 1, 'n" + std::to_string(pick(12)) + "')");
                break;
            case 1:
                RunRows("DELETE FROM Seeks WHERE ID = " + id);
                break;
            case 2:
                RunRows("UPDATE Seeks SET V = " + std::to_string(pick(10)) + ", N = 'n" + std::to_string(pick(12)) +
                        "' WHERE ID = " + id);
                break;
            case 3:
                // The runs and changes that follow, up to a commit or a rollback, are one transaction.
                RunRows(inTransaction ? (pick(2) == 0 ? "COMMIT" : "ROLLBACK") : "START TRANSACTION");
                inTransaction = !inTransaction;
                break;
            default:
                break;
        }
    }
    if (inTransaction) RunRows("ROLLBACK");
}

// The same for statements with a join, grouping, DISTINCT, ORDER BY, TOP and a sub-select: a
// prepared statement run again gives what the same text prepared anew gives. Without ORDER BY only
// the rows are compared: each run chooses again which table drives a join, starting from the join
// chain the run before left, so a join's rows can come in another order.
TEST_F(SqlSeekTest, PreparedJoinsAndGroupsRunAgainGiveWhatNewOnesGive) {
    std::mt19937 random(17);
    MakeTable(random);
    CreateSqlTable(*db, {"Owners",
                         "V INTEGER, Name CHAR(8)",
                         {"PRIMARY(V)"},
                         {"0|o0", "1|o1", "2|o2", "4|o4", "5|o5", "7|o7", "8|o8"}});
    const auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
    // Parameter kinds as RandomParams takes them.
    const std::pair<std::string, std::string> shapes[] = {
        {"SELECT s.ID, o.Name FROM Seeks s JOIN Owners o ON o.V = s.V WHERE s.N = ?", "t"},
        {"SELECT s.ID, o.Name FROM Seeks s LEFT OUTER JOIN Owners o ON o.V = s.V WHERE s.ID < ?", "k"},
        {"SELECT o.Name, COUNT(*) FROM Seeks s JOIN Owners o ON o.V = s.V WHERE s.V >= ? GROUP BY o.Name", "v"},
        {"SELECT V, COUNT(*), MIN(ID) FROM Seeks WHERE ID BETWEEN ? AND ? GROUP BY V", "kk"},
        {"SELECT DISTINCT V FROM Seeks WHERE N >= ? ORDER BY V", "t"},
        {"SELECT ID, N FROM Seeks WHERE V = ? ORDER BY N DESC, ID TOP 3", "v"},
        {"SELECT ID FROM Seeks WHERE V IN (SELECT V FROM Seeks WHERE ID = ?)", "k"},
        {"SELECT COUNT(*), SUM(V) FROM Seeks WHERE N = ? OR V = ?", "tv"},
    };
    std::vector<std::string> texts;
    for (const auto& [text, kinds] : shapes) texts.push_back(text);
    const auto statements = PrepareEach(texts);
    for (int round = 0; round < 160; ++round) {
        const size_t shape = static_cast<size_t>(pick(static_cast<int>(std::size(shapes))));
        const std::vector<Param> params = RandomParams(random, shapes[shape].second);
        SCOPED_TRACE(shapes[shape].first + " in round " + std::to_string(round));
        std::string again = ExecuteRows(*statements[shape], params);
        std::string anew = RunRows(shapes[shape].first, params);
        if (shapes[shape].first.find("ORDER BY") == std::string::npos) {
            again = Sorted(again);
            anew = Sorted(anew);
        }
        EXPECT_EQ(again, anew);
        if (pick(6) == 0) {
            RunRows("UPDATE Seeks SET V = " + std::to_string(pick(10)) +
                    " WHERE ID = " + std::to_string(pick(IdRange())));
        }
    }
}

TEST_F(SqlSeekTest, AnEmptyTextKeepsTheRowsWhoseTextIsNull) {
    // The evaluator reads a NULL text as the empty text, which the index does not hold: such a
    // condition stays with the filter.
    CreateSqlTable(*db, {"Texts", "ID INTEGER, N CHAR(6)", {"PRIMARY(ID)", "ByN(N)"}, {"1|null", "2|a", "3|null"}});
    EXPECT_EQ(RunRows("SELECT ID FROM Texts WHERE N = ''"), RunRows("SELECT ID FROM Texts WHERE N = '' AND 1 = 1"));
    EXPECT_EQ(RunRows("SELECT ID FROM Texts WHERE N < 'a'"), RunRows("SELECT ID FROM Texts WHERE N < 'a' AND 1 = 1"));
    EXPECT_EQ(RunRows("SELECT ID FROM Texts WHERE N = 'a'"), "2\n");
}

// A text constant longer than the column is compared whole, as reading the records does, not cut
// to the column's key: in a WHERE, in a join's filter on the inner table and against a sub-select.
TEST_F(SqlSeekTest, ATextLongerThanItsColumnIsComparedWhole) {
    const std::vector<std::string> rows = {"1|abcdef", "2|abcdee", "3|b"};
    CreateSqlTable(*db, {"Keyed", "ID INTEGER, N CHAR(6)", {"PRIMARY(ID)", "ByN(N)"}, rows});
    CreateSqlTable(*db, {"Plain", "ID INTEGER, N CHAR(6)", {}, rows});
    const std::pair<std::string, std::string> cases[] = {
        {"SELECT ID FROM @ WHERE N = 'abcdefg'", ""},
        {"SELECT ID FROM @ WHERE N < 'abcdefg' ORDER BY ID", "1\n2\n"},
        {"SELECT ID FROM @ WHERE N >= 'abcdefg'", "3\n"},
        {"SELECT ID FROM @ WHERE N IN ('abcdefg', 'b')", "3\n"},
        {"SELECT ID FROM @ WHERE N LIKE 'abcdefg%'", ""},
        {"SELECT a.ID FROM Plain a JOIN @ b ON b.N = a.N || 'g'", ""},
        {"SELECT ID FROM Plain WHERE N || 'g' IN (SELECT N FROM @)", ""},
    };
    for (const auto& [text, expected] : cases) {
        for (const std::string table : {"Keyed", "Plain"}) {
            std::string statement = text;
            statement.replace(statement.find('@'), 1, table);
            EXPECT_EQ(RunRows(statement), expected) << statement;
        }
    }
}

TEST_F(SqlSeekTest, AggregatesAndGroupsOverASeek) {
    std::mt19937 random(3);
    MakeTable(random);
    for (const std::string where : {"V BETWEEN 2 AND 5", "ID IN (1, 3, 5, 7, 200)", "N >= 'n5'", "V = 99"}) {
        SCOPED_TRACE(where);
        EXPECT_EQ(RunRows("SELECT COUNT(*), SUM(V), MIN(ID) FROM Seeks WHERE " + where),
                  RunRows("SELECT COUNT(*), SUM(V), MIN(ID) FROM Seeks WHERE " + where + " AND 1 = 1"));
        EXPECT_EQ(RunRows("SELECT V, COUNT(*) FROM Seeks WHERE " + where + " GROUP BY V"),
                  RunRows("SELECT V, COUNT(*) FROM Seeks WHERE " + where + " AND 1 = 1 GROUP BY V"));
        EXPECT_EQ(RunRows("SELECT ID, N FROM Seeks WHERE " + where + " ORDER BY N DESC, ID"),
                  RunRows("SELECT ID, N FROM Seeks WHERE " + where + " AND 1 = 1 ORDER BY N DESC, ID"));
    }
}

}  // namespace
}  // namespace kavori::testing
