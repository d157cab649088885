// Random statements over the same three small tables, run by this engine and by SQLite, give the
// same rows and leave the same table contents. The texts keep to what both dialects mean alike:
// the engine's comparisons are two-valued (= holds for two NULLs, a NULL against a value is
// unequal), so SQLite is given IS and IS NOT wherever a column may be NULL; ordered comparisons
// only meet columns that hold no NULL; rows are compared as sorted lists, and in order where the
// ORDER BY decides every place.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "tests/sql/sql_fixture.h"
#include "tests/sql/sql_test_support.h"

namespace kavori::testing {
namespace sqlite_peer {

// One statement in the two dialects.
struct Text {
    std::string Ours;
    std::string Peer;

    // Both forms with every `from` written as `to`.
    Text Replaced(const std::string& from, const std::string& to) const {
        const auto replace = [&](std::string text) {
            for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
                text.replace(at, from.size(), to);
            }
            return text;
        };
        return {replace(Ours), replace(Peer)};
    }
};

Text operator+(const Text& a, const Text& b) {
    return {a.Ours + b.Ours, a.Peer + b.Peer};
}
Text Same(const std::string& text) {
    return {text, text};
}

// A value as both sides show it: numbers in one form ("3", "2.5"), texts as they are, NULL as "null".
std::string Normal(const std::string& value) {
    if (value == "null" || value.empty()) return value;
    char* end = nullptr;
    const double number = std::strtod(value.c_str(), &end);
    if (end == nullptr || *end != '\0') return value;
    char text[64];
    std::snprintf(text, sizeof text, "%.9g", std::abs(number) < 1e-12 ? 0.0 : number);
    return text;
}

std::vector<std::string> Lines(const std::string& rows) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = rows.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string line;
        const std::string raw = rows.substr(start, end - start);
        size_t from = 0;
        for (size_t bar;; from = bar + 1) {
            bar = raw.find('|', from);
            line += (from ? "|" : "") + Normal(raw.substr(from, bar == std::string::npos ? bar : bar - from));
            if (bar == std::string::npos) break;
        }
        lines.push_back(line);
    }
    return lines;
}

std::string Join(std::vector<std::string> lines, bool sorted) {
    if (sorted) std::sort(lines.begin(), lines.end());
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
}

class SqlSqlitePeerTest : public SqlTest {
protected:
    void SetUp() override {
        SqlTest::SetUp();
        ASSERT_EQ(sqlite3_open(":memory:", &Peer), SQLITE_OK);
    }
    void TearDown() override { sqlite3_close(Peer); }

    int Pick(int count) { return std::uniform_int_distribution<int>(0, count - 1)(Random); }

    // ta (ID, K, V, S) with K nullable, indexed on K, V and S; tb (ID, K, W) and tc (ID, K, Z)
    // indexed on K; named with the round's number, the statements giving them their letters as
    // correlation names.
    void MakeTables(int round) {
        A = "ta" + std::to_string(round);
        B = "tb" + std::to_string(round);
        C = "tc" + std::to_string(round);
        static const char* const kTexts[] = {"a", "ab", "b", "ba", "c"};
        std::vector<std::string> a;
        std::vector<std::string> b;
        Exec("CREATE TABLE " + A + " (ID INTEGER, K INTEGER, V INTEGER, S TEXT)");
        Exec("CREATE TABLE " + B + " (ID INTEGER, K INTEGER, W INTEGER)");
        const int rowsA = 1 + Pick(40);
        for (int id = 1; id <= rowsA; ++id) {
            const std::string k = Pick(5) == 0 ? "null" : std::to_string(Pick(6));
            const std::string v = std::to_string(Pick(24) - 4);
            const std::string s = kTexts[Pick(5)];
            a.push_back(std::to_string(id) + "|" + k + "|" + v + "|" + s);
            Exec("INSERT INTO " + A + " VALUES (" + std::to_string(id) + ", " + k + ", " + v + ", '" + s + "')");
        }
        const int rowsB = Pick(12);
        for (int id = 1; id <= rowsB; ++id) {
            const std::string k = Pick(6) == 0 ? "null" : std::to_string(Pick(7));
            const std::string w = std::to_string(Pick(10));
            b.push_back(std::to_string(id) + "|" + k + "|" + w);
            Exec("INSERT INTO " + B + " VALUES (" + std::to_string(id) + ", " + k + ", " + w + ")");
        }
        CreateSqlTable(
            *db, {A, "ID INTEGER, K INTEGER, V INTEGER, S CHAR(4)", {"PRIMARY(ID)", "ByK(K)", "ByV(V)", "ByS(S)"}, a});
        CreateSqlTable(*db, {B, "ID INTEGER, K INTEGER, W INTEGER", {"PRIMARY(ID)", "ByK(K)"}, b});
        std::vector<std::string> c;
        Exec("CREATE TABLE " + C + " (ID INTEGER, K INTEGER, Z INTEGER)");
        const int rowsC = Pick(10);
        for (int id = 1; id <= rowsC; ++id) {
            const std::string k = Pick(5) == 0 ? "null" : std::to_string(1 + Pick(12));
            const std::string z = std::to_string(Pick(5));
            c.push_back(std::to_string(id) + "|" + k + "|" + z);
            Exec("INSERT INTO " + C + " VALUES (" + std::to_string(id) + ", " + k + ", " + z + ")");
        }
        CreateSqlTable(*db, {C, "ID INTEGER, K INTEGER, Z INTEGER", {"PRIMARY(ID)", "ByK(K)"}, c});
    }

    void Exec(const std::string& text) {
        char* message = nullptr;
        ASSERT_EQ(sqlite3_exec(Peer, text.c_str(), nullptr, nullptr, &message), SQLITE_OK) << message << ": " << text;
    }

    std::string PeerRows(const std::string& text) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(Peer, text.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << sqlite3_errmsg(Peer) << ": " << text;
            return {};
        }
        std::string rows = StepRows(statement);
        sqlite3_finalize(statement);
        return rows;
    }

    // The rows a prepared SQLite statement gives, in the form RenderRows writes.
    static std::string StepRows(sqlite3_stmt* statement) {
        std::string rows;
        while (sqlite3_step(statement) == SQLITE_ROW) {
            for (int i = 0; i < sqlite3_column_count(statement); ++i) {
                if (i) rows += '|';
                const auto* value = sqlite3_column_text(statement, i);
                rows += value == nullptr ? "null" : reinterpret_cast<const char*>(value);
            }
            rows += '\n';
        }
        return rows;
    }

    // ---- Conditions ------------------------------------------------------------------------

    // A column that may hold NULL compared with =, <> or IN; SQLite's form never gives NULL.
    Text NullableCondition(const std::string& column) {
        const std::string k = std::to_string(Pick(7));
        switch (Pick(5)) {
            case 0:
                return {column + " = " + k, column + " IS " + k};
            case 1:
                return {column + " <> " + k, column + " IS NOT " + k};
            case 2:
                return Same(column + " IS NULL");
            case 3:
                return Same(column + " IS NOT NULL");
            default: {
                const std::string m = std::to_string(Pick(7));
                return {column + " IN (" + k + ", " + m + ")",
                        "(" + column + " IS " + k + " OR " + column + " IS " + m + ")"};
            }
        }
    }

    // A column without NULLs compared in any way.
    Text OrderedCondition(const std::string& column, int low, int high) {
        const auto value = [&] { return std::to_string(low + Pick(high - low + 1)); };
        static const char* const kOperators[] = {" = ", " <> ", " < ", " > ", " <= ", " >= "};
        switch (Pick(4)) {
            case 0: {
                const std::string a = value();
                const std::string b = value();
                return Same(column + " BETWEEN " + a + " AND " + b);
            }
            case 1:
                return Same(column + " IN (" + value() + ", " + value() + ", " + value() + ")");
            default:
                return Same(column + kOperators[Pick(6)] + value());
        }
    }

    Text TextCondition(const std::string& column) {
        static const char* const kTexts[] = {"a", "ab", "b", "bb", "c"};
        static const char* const kOperators[] = {" = ", " <> ", " < ", " > ", " <= ", " >= "};
        if (Pick(4) == 0) return Same(column + " LIKE '" + std::string(kTexts[Pick(5)]).substr(0, 1) + "%'");
        return Same(column + kOperators[Pick(6)] + "'" + kTexts[Pick(5)] + "'");
    }

    // The tables of a FROM clause (kTa, kTb, kTc) and those of them that may be the missing side of
    // an outer join, whose columns are then NULL.
    static constexpr unsigned kTa = 1;
    static constexpr unsigned kTb = 2;
    static constexpr unsigned kTc = 4;
    struct TFrom {
        Text Clause;
        unsigned Tables;
        unsigned Outer;
    };

    // ta alone or joined to tb (inner, left, right) and on to tc. A join on a column that may be
    // NULL is two-valued here; tc joins on a column that holds no NULL where its row exists, as a
    // missing row's NULL finds nothing on either side.
    TFrom From() {
        // Besides the comparison the ON clause may test tb alone, ta alone, or both.
        static const char* const kParts[] = {"",
                                             "",
                                             "",
                                             " AND tb.W > 2",
                                             " AND ta.V > 5",
                                             " AND (tb.W > 2 OR ta.V < 5)",
                                             " AND NOT (tb.W = 1 AND ta.V = 3)"};
        const Text onAB = Text{"ta.K = tb.K", "ta.K IS tb.K"} + Same(kParts[Pick(7)]);
        const std::string a = " FROM " + A + " ta";
        const std::string b = B + " tb";
        const std::string c = C + " tc";
        switch (Pick(8)) {
            case 0:
            case 1:
                return {Same(a), kTa, 0};
            case 2:
                return {Same(a + " JOIN " + b + " ON ") + onAB, kTa | kTb, 0};
            case 3:
                return {Same(a + " LEFT JOIN " + b + " ON ") + onAB, kTa | kTb, kTb};
            case 4:
                return {Same(" FROM " + b + " RIGHT JOIN " + A + " ta ON ") + onAB, kTa | kTb, kTb};
            case 5:
                return {Same(a + " JOIN " + b + " ON ") + onAB + Same(" JOIN " + c + " ON tb.ID = tc.K"),
                        kTa | kTb | kTc, 0};
            case 6:
                return {Same(a + " LEFT JOIN " + b + " ON ") + onAB + Same(" LEFT JOIN " + c + " ON tb.ID = tc.K"),
                        kTa | kTb | kTc, kTb | kTc};
            default:
                return {Same(a + " JOIN " + b + " ON ") + onAB + Same(" LEFT JOIN " + c + " ON ta.ID = tc.K"),
                        kTa | kTb | kTc, kTc};
        }
    }

    // A condition on the columns of `tables`, those of `outer` read as possibly NULL.
    Text Condition(unsigned tables, unsigned outer, int depth) {
        if (depth == 0 || Pick(3) == 0) {
            for (;;) {
                switch (Pick(8)) {
                    case 0:
                        return NullableCondition("ta.K");
                    case 1:
                        return OrderedCondition("ta.V", -5, 20);
                    case 2:
                        return TextCondition("ta.S");
                    case 3:
                        return OrderedCondition("ta.ID", 0, 42);
                    case 4:
                        if (!(tables & kTb)) continue;
                        return outer & kTb ? NullableCondition("tb.W") : OrderedCondition("tb.W", 0, 9);
                    case 5:
                        if (!(tables & kTb)) continue;
                        return NullableCondition("tb.K");
                    case 6:
                        if (!(tables & kTc)) continue;
                        return outer & kTc ? NullableCondition("tc.Z") : OrderedCondition("tc.Z", 0, 4);
                    default:
                        if (!(tables & kTc)) continue;
                        return NullableCondition("tc.K");
                }
            }
        }
        const Text left = Condition(tables, outer, depth - 1);
        switch (Pick(3)) {
            case 0:
                return Same("NOT (") + left + Same(")");
            case 1:
                return Same("(") + left + Same(" AND ") + Condition(tables, outer, depth - 1) + Same(")");
            default:
                return Same("(") + left + Same(" OR ") + Condition(tables, outer, depth - 1) + Same(")");
        }
    }

    // ---- Comparison ------------------------------------------------------------------------

    // Runs both forms; `ordered` compares the rows in their order.
    void Compare(const Text& text, bool ordered) {
        SCOPED_TRACE(text.Ours);
        std::string ours;
        try {
            ours = RunRows(text.Ours);
        } catch (const std::exception& error) {
            ADD_FAILURE() << "this engine refused it: " << error.what();
            return;
        }
        const std::string peer = PeerRows(text.Peer);
        // The hidden columns of a result (an AVG's count) follow the visible ones.
        const size_t columns = peer.empty() ? 0 : std::count(peer.begin(), peer.begin() + peer.find('\n'), '|') + 1;
        std::vector<std::string> lines = Lines(ours);
        for (std::string& line : lines) {
            size_t at = 0;
            for (size_t n = 0; n < columns && at != std::string::npos; ++n) at = line.find('|', at + (n ? 1 : 0));
            if (columns > 0 && at != std::string::npos) line.resize(at);
        }
        EXPECT_EQ(Join(lines, !ordered), Join(Lines(peer), !ordered)) << text.Peer;
    }

    // Runs the change on both sides and compares the whole table afterwards.
    void Change(const Text& text, const std::string& table) {
        SCOPED_TRACE(text.Ours);
        try {
            RunRows(text.Ours);
        } catch (const std::exception& error) {
            ADD_FAILURE() << "this engine refused it: " << error.what();
            return;
        }
        Exec(text.Peer);
        const std::string all = "SELECT * FROM " + table + " ORDER BY ID";
        EXPECT_EQ(Join(Lines(RunRows(all)), false), Join(Lines(PeerRows(all)), false)) << text.Peer;
    }

    std::mt19937 Random{20261214};
    int Inserts = 0;
    std::string A;
    std::string B;
    std::string C;
    sqlite3* Peer = nullptr;
};

// Selections, joins, groups and orders.
TEST_F(SqlSqlitePeerTest, QueriesGiveThePeersRows) {
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        MakeTables(round);
        if (HasFatalFailure()) return;
        for (int query = 0; query < 25; ++query) {
            const TFrom shape = From();
            const Text& from = shape.Clause;
            const bool join = (shape.Tables & kTb) != 0;
            const Text where = Pick(5) == 0 ? Same("") : Same(" WHERE ") + Condition(shape.Tables, shape.Outer, 2);
            switch (Pick(5)) {
                case 0:
                case 1:
                    Compare(Same(std::string("SELECT ta.ID, ta.K, ta.V, ta.S") + (join ? ", tb.ID, tb.W" : "") +
                                 (shape.Tables & kTc ? ", tc.ID, tc.Z" : "")) +
                                from + where,
                            false);
                    break;
                case 2: {
                    // Groups: NULL keys make one group on both sides; HAVING names an aggregate of the select list.
                    const std::string key = Pick(2) == 0 ? "ta.K" : "ta.S";
                    const std::string having = Pick(3) == 0 ? " HAVING MAX(ta.V) > 3" : "";
                    Compare(Same("SELECT " + key + ", COUNT(*), SUM(ta.V), MIN(ta.V), MAX(ta.V)") + from + where +
                                Same(" GROUP BY " + key + having),
                            false);
                    break;
                }
                case 3:
                    // A whole order: by V, then by the unique ID (of ta alone, or of the joined rows).
                    Compare(Same(std::string("SELECT ta.ID, ta.V") + (join ? ", tb.ID" : "")) + from + where +
                                Same(std::string(" ORDER BY ta.V DESC, ta.ID") + (join ? ", tb.ID" : "")),
                            !join);
                    break;
                default:
                    Compare(Same(std::string("SELECT DISTINCT ta.K, ") + (join ? "tb.W" : "ta.S")) + from + where,
                            false);
                    break;
            }
            switch (Pick(10)) {
                case 0:
                    // Aggregates over every row, also over none.
                    // An average of no values is 0 here.
                    Compare(
                        Text{"SELECT COUNT(*), COUNT(ta.K), SUM(ta.V), MIN(ta.V), MAX(ta.V), AVG(ta.V)",
                             "SELECT COUNT(*), COUNT(ta.K), SUM(ta.V), MIN(ta.V), MAX(ta.V), IFNULL(AVG(ta.V), 0)"} +
                            from + where,
                        false);
                    break;
                case 1:
                    // A sub-select's values (tb.W holds no NULL).
                    Compare(Same("SELECT ta.ID, ta.V FROM " + A + " ta WHERE ta.V " + (Pick(2) ? "IN" : "NOT IN") +
                                 " (SELECT tb.W FROM " + B + " tb WHERE ") +
                                (Pick(2) ? NullableCondition("tb.K") : OrderedCondition("tb.W", 0, 9)) + Same(")"),
                            false);
                    break;
                case 2:
                    // Expressions of the select list, NULL where a side is missing.
                    Compare(Same(std::string("SELECT ta.ID, ta.V * 2 + ta.ID, ta.V - ") + (join ? "tb.W" : "ta.ID")) +
                                from + where,
                            false);
                    break;
                case 3: {
                    const Text set = Pick(2) ? Same(" SET V = V + 3") : Same(" SET K = " + std::to_string(Pick(7)));
                    // The changed table is named by its own name: SQLite takes no correlation name here.
                    Change(
                        (Same("UPDATE " + A) + set + (Pick(4) == 0 ? Same("") : Same(" WHERE ") + Condition(kTa, 0, 2)))
                            .Replaced("ta.", A + "."),
                        A);
                    break;
                }
                case 4:
                    if (Pick(3) == 0) {
                        Change((Same("DELETE FROM " + A + " WHERE ") + Condition(kTa, 0, 1)).Replaced("ta.", A + "."),
                               A);
                    }
                    break;
                case 5:
                    // New identifiers past every earlier one.
                    Change(Same("INSERT INTO " + B + " SELECT ta.ID + " + std::to_string(100 * ++Inserts) +
                                ", ta.K, ta.V FROM " + A + " ta WHERE ") +
                               OrderedCondition("ta.V", 0, 9),
                           B);
                    break;
                case 6:
                    // TOP over a whole order.
                    Compare(Same("SELECT ta.ID, ta.S") + from + where +
                                Text{" ORDER BY ta.S, ta.ID DESC TOP 5", " ORDER BY ta.S, ta.ID DESC LIMIT 5"},
                            true);
                    break;
                case 7:
                    Compare(Same("SELECT ta.K, ta.V FROM " + A + " ta WHERE ") + Condition(kTa, 0, 1) +
                                Same(Pick(2) ? " UNION " : " UNION ALL ") + Same("SELECT tb.K, tb.W FROM " + B + " tb"),
                            false);
                    break;
                case 8:
                    Compare(
                        Same("SELECT ta.K, ta.S, COUNT(*), SUM(ta.V)") + from + where + Same(" GROUP BY ta.K, ta.S"),
                        false);
                    break;
                default:
                    break;
            }
        }
    }
}

// One prepared statement run again and again with new parameter values while the table changes
// between the runs: each run gives the rows SQLite gives.
TEST_F(SqlSqlitePeerTest, APreparedStatementFollowsItsParametersAndTheTable) {
    MakeTables(0);
    if (HasFatalFailure()) return;
    const struct {
        const char* Ours;
        const char* Peer;
        int Parameters;
    } statements[] = {
        {"SELECT ta.ID, ta.V FROM ta0 ta WHERE ta.V = ?", "SELECT ta.ID, ta.V FROM ta0 ta WHERE ta.V = ?1", 1},
        {"SELECT ta.ID FROM ta0 ta WHERE ta.V BETWEEN ? AND ?", "SELECT ta.ID FROM ta0 ta WHERE ta.V BETWEEN ?1 AND ?2",
         2},
        {"SELECT ta.ID, ta.K FROM ta0 ta WHERE ta.K = ? OR ta.ID = ?",
         "SELECT ta.ID, ta.K FROM ta0 ta WHERE ta.K IS ?1 OR ta.ID = ?2", 2},
        {"SELECT ta.ID, tb.ID FROM ta0 ta JOIN tb0 tb ON ta.K = tb.K WHERE tb.W > ?",
         "SELECT ta.ID, tb.ID FROM ta0 ta JOIN tb0 tb ON ta.K IS tb.K WHERE tb.W > ?1", 1},
        {"SELECT COUNT(*), SUM(ta.V) FROM ta0 ta WHERE ta.ID < ?",
         "SELECT COUNT(*), SUM(ta.V) FROM ta0 ta WHERE ta.ID < ?1", 1},
    };
    for (const auto& statement : statements) {
        SCOPED_TRACE(statement.Ours);
        auto ours = NewStatement();
        ours->Prepare(statement.Ours);
        sqlite3_stmt* peer = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(Peer, statement.Peer, -1, &peer, nullptr), SQLITE_OK);
        for (int run = 0; run < 30; ++run) {
            std::vector<Param> params;
            sqlite3_reset(peer);
            for (int i = 0; i < statement.Parameters; ++i) {
                const int value = Pick(12) - 2;
                params.push_back(Int32Param(value));
                sqlite3_bind_int(peer, i + 1, value);
            }
            SCOPED_TRACE(run);
            const ParamBlock block(params);
            TDataCursor* result = nullptr;
            ours->Execute(result, static_cast<uint16_t>(params.size()), block.Pointers.data(), block.Values.data(),
                          false);
            const std::string peerRows = StepRows(peer);
            ASSERT_NE(result, nullptr);
            EXPECT_EQ(Join(Lines(RenderRows(*result)), true), Join(Lines(peerRows), true));
            // A change between two runs, made by another statement.
            const std::string v = std::to_string(Pick(12) - 2);
            const std::string id = std::to_string(1 + Pick(45));
            switch (Pick(4)) {
                case 0:
                    Change(Same("UPDATE ta0 SET V = " + v + " WHERE ta0.ID = " + id), "ta0");
                    break;
                case 1:
                    Change(Same("DELETE FROM ta0 WHERE ta0.ID = " + id), "ta0");
                    break;
                case 2:
                    Change(Same("INSERT INTO ta0 (ID, K, V, S) VALUES (" + std::to_string(100 + ++Inserts) +
                                ", null, " + v + ", 'b')"),
                           "ta0");
                    break;
                default:
                    break;
            }
        }
        sqlite3_finalize(peer);
    }
}

}  // namespace sqlite_peer
}  // namespace kavori::testing
