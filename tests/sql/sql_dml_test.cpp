// INSERT, UPDATE and DELETE: binding messages, stored values, rows affected, the transaction a
// statement opens for itself and the one it runs inside.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/storage/engine_error.h"

#include "tests/sql/sql_fixture.h"
#include "tests/sql/sql_test_support.h"

namespace kavori::testing {
namespace {

// Each test runs SQL text through Run or Outcome, then checks the error text, the affected-row
// count and the rows, which a separate cursor reads back. The statement stays in a member after
// the run so that its counters can be read, and it is dropped before the files of a table are
// removed. One derived fixture compares updates with the same change made to rows in memory.
// Another makes statements fail at a known row by locking it, to show what was committed and what
// was undone.
class SqlDmlTest : public SqlTest {
protected:
    // The base set-up comes first because MakeItems works with the inherited db and dir.
    void SetUp() override {
        SqlTest::SetUp();
        MakeItems();
    }

    // Deletes the files of the table.
    void RemoveTable(const std::string& name) {
        // The paths are collected before anything is removed, because it is unspecified whether a
        // running directory_iterator notices files deleted after it was created.
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(dir.Path)) {
            // Comparing the stem takes every extension of the table but no longer name: "t"
            // matches t.DAT and t.IDX, not t2.DAT. A table that does not exist yet matches
            // nothing, so the first call in a test is harmless.
            if (entry.path().stem() == name) files.push_back(entry.path());
        }
        for (const auto& file : files) std::filesystem::remove(file);
    }

    // The items table with its two rows, made anew.
    void MakeItems() {
        // The last statement is destroyed before the files go, so that it cannot still be using
        // the table that is about to be replaced.
        statement.reset();
        RemoveTable("items");
        // The two rows bring their own IDs, 1 and 2, so the next automatic ID is 3, which the
        // insert cases rely on.
        CreateSqlTable(*db, {"items", "ID AUTOINC, Name CHAR(10), Qty INTEGER, Made DATE",
                             {"PRIMARY(ID)"}, {"1|bolt|5|2004-01-02", "2|nut|7|null"}});
    }

    // Prepares and runs the text with the parameters; the engine error it raised, if any.
    std::optional<EKAVORIEngineError> Run(std::string_view text, const std::vector<Param>& params = {}) {
        // A new statement for each run keeps prepared state and counters from carrying over. It
        // replaces the previous one, so a test must read RowsAffected before its next Run.
        statement = NewStatement();
        // Prepare is inside the lambda as well, so an error in binding the text and an error in
        // running it come back the same way.
        return EngineErrorOf([&] {
            statement->Prepare(text);
            // Execute gets raw pointers into this block, so the block has to live until the call
            // returns.
            ParamBlock block(params);
            TDataCursor* result = nullptr;
            statement->Execute(result, static_cast<uint16_t>(params.size()), block.Pointers.data(),
                               block.Values.data(), false);
        });
    }

    // Runs the text; "ok" or the code and message of its error.
    std::string Outcome(std::string_view text, const std::vector<Param>& params = {}) {
        // The result has the form "11949 Type mismatch ...": code, one space, message. Tests
        // compare it whole, or only its first characters when the message does not matter.
        const auto error = Run(text, params);
        if (!error) return "ok";
        return std::to_string(error->ErrorCode) + " " + error->ErrorMessage;
    }

    // Every row of the table in its primary order.
    std::string Rows(const std::string& name) {
        // Each rendered row ends in a newline and an empty table gives an empty string, so
        // expected texts can be built by joining rows.
        TDataCursor cursor(db);
        cursor.SetTableName(name);
        cursor.Open();
        return RenderRows(cursor);
    }

    // The bytes of every file of the table.
    std::string FileBytes(const std::string& name) {
        std::string bytes;
        for (const char* extension : {".DAT", ".IDX", ".BLB"}) {
            const std::filesystem::path path = std::filesystem::path(dir.Path) / (name + extension);
            // Binary mode keeps the bytes free of newline translation. A file that cannot be
            // opened yields no bytes, so a table without a .BLB file still gives a stable text of
            // labels and contents.
            std::ifstream file(path, std::ios::binary);
            bytes += std::string(extension) + ":" +
                     std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()) + "\n";
        }
        return bytes;
    }

    // The statement of the last Run, kept for its counters. It is null after MakeItems until
    // something is run again.
    std::unique_ptr<sql::TQueryStatement> statement;
};

// The ID supplied in the first case is 9, yet 3 is stored: an AUTOINC column takes the next number
// whatever the INSERT says, unless NOAUTOINC is given. Columns that are left out become null.
TEST_F(SqlDmlTest, InsertValuesStoresEachColumn) {
    struct Case {
        const char* text;
        const char* added;  // the row after the two there are
    };
    const Case cases[] = {
        {"INSERT INTO items VALUES (9, 'washer', 3, '2005-06-07')", "3|washer|3|2005-06-07"},
        {"INSERT INTO items (Qty, Name) VALUES (4, 'pin')", "3|pin|4|null"},
        {"INSERT INTO items (Name, Qty) VALUES ('a' + 'b', 2 * 3)", "3|ab|6|null"},
        {"INSERT INTO items (Name, Qty) VALUES (NULL, 12)", "3|null|12|null"},
        // A date column takes a string constant in SQL form.
        {"INSERT INTO items (Made) VALUES ('2010-11-12')", "3|null|null|2010-11-12"},
        // A string longer than the column keeps what fits.
        {"INSERT INTO items (Name) VALUES ('abcdefghijklmnop')", "3|abcdefghij|null|null"},
        {"INSERT INTO items VALUES (9, 'washer', 3, '2005-06-07') NOAUTOINC", "9|washer|3|2005-06-07"},
        {"INSERT INTO items (ID, Name) VALUES (40, 'x') NOAUTOINC", "40|x|null|null"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Every case needs a new table, since an earlier insert would move the next automatic ID
        // past 3.
        MakeItems();
        EXPECT_EQ(Outcome(c.text), "ok");
        EXPECT_EQ(statement->RowsAffected, 1);
        // All the expected IDs (3, 9 and 40) sort after 1 and 2, so the added row is the last one
        // in primary order.
        EXPECT_EQ(Rows("items"), std::string("1|bolt|5|2004-01-02\n2|nut|7|null\n") + c.added + "\n");
    }
}

// A parameter goes into its column as the constant written in its place would: cut to the column,
// converted to the column's type, or null.
TEST_F(SqlDmlTest, InsertedParametersStoreWhatTheirConstantsWould) {
    // The false flag and the missing bytes make this parameter null. Its type is ftString, yet the
    // cases also bind it to the INTEGER and DATE columns, where it must be accepted too.
    const Param null{ftString, 0, 0, false, {}};
    struct Case {
        const char* constants;
        std::vector<Param> params;
    };
    const Case cases[] = {
        {"'abcdefghijklmnop', 4, '2010-11-12'", {TextParam("abcdefghijklmnop"), Int32Param(4), TextParam("2010-11-12")}},
        {"'', -2147483647, NULL", {TextParam(""), Int32Param(-2147483647), null}},
        {"NULL, 0, NULL", {null, Int32Param(0), null}},
        {"'x', NULL, '2004-02-29'", {TextParam("x"), null, TextParam("2004-02-29")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.constants);
        MakeItems();
        ASSERT_EQ(Outcome(std::string("INSERT INTO items (Name, Qty, Made) VALUES (") + c.constants + ")"), "ok");
        // The rows stored from the constants serve as the expected value, so the two forms are
        // compared with each other and not with a fixed text. The table is remade in between so
        // that both inserts get ID 3.
        const std::string written = Rows("items");
        MakeItems();
        ASSERT_EQ(Outcome("INSERT INTO items (Name, Qty, Made) VALUES (?, ?, ?)", c.params), "ok");
        EXPECT_EQ(Rows("items"), written);
    }
}

TEST_F(SqlDmlTest, BindingAndConversionMessages) {
    // Text bytes with their terminating zero, bound to the INTEGER column Qty to provoke the
    // parameter form of the type mismatch.
    const std::vector<Param> abc{{ftString, 0, 0, true, std::vector<uint8_t>{'a', 'b', 'c', 0}}};
    struct Case {
        const char* text;
        std::vector<Param> params;
        const char* outcome;
    };
    // The wording depends on where the value comes from: a constant is quoted and reported "in
    // update values" even for an INSERT, while a parameter appears as ? with the kind of statement
    // named.
    const Case cases[] = {
        {"INSERT INTO items VALUES (1, 'x', 2)", {}, "11949 The number of values must match the number of table columns"},
        {"INSERT INTO items (Name, Qty) VALUES ('x')", {}, "11949 The number of values must match the number of table columns"},
        {"INSERT INTO items (Made) VALUES ('2004-13-45')", {},
         "11949 Date, time, or timestamp expression expected, instead found '2004-13-45' in update values"},
        {"UPDATE items SET Made = '2004-02-30'", {},
         "11949 Date, time, or timestamp expression expected, instead found '2004-02-30' in update values"},
        {"INSERT INTO items (Qty) VALUES ('abc')", {},
         "11949 Type mismatch between column 'Qty' and constant 'abc' in update values"},
        {"UPDATE items SET Qty = 'abc'", {}, "11949 Type mismatch between column 'Qty' and constant 'abc' in update values"},
        {"INSERT INTO items (Qty) VALUES (?)", abc,
         "11949 Type mismatch between column Qty and constant value ? in INSERT statement"},
        {"UPDATE items SET Qty = ?", abc, "11949 Type mismatch between column Qty and constant value ? in UPDATE statement"},
        {"INSERT INTO items (Weight) VALUES (1)", {},
         "11949 Invalid column name 'Weight' or table correlation name '' specified in table columns"},
        {"INSERT INTO items (x.Qty) VALUES (1)", {},
         "11949 Invalid column name 'Qty' or table correlation name 'x' specified in table columns"},
        {"UPDATE items SET Weight = 1", {},
         "11949 Invalid column name 'Weight' or table correlation name '' specified in table columns"},
    };
    // Read once for all cases. No case may change a row, so the table is not remade, and a case
    // that did change one would make the later ones fail as well.
    const std::string before = Rows("items");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Outcome(c.text, c.params), c.outcome);
        EXPECT_EQ(Rows("items"), before);
        // The transaction a statement opens for itself must not stay open after an error.
        EXPECT_FALSE(db->InTransaction());
    }
}

TEST_F(SqlDmlTest, UpdateAndDeleteChangeTheRowsThatPass) {
    struct Case {
        const char* text;
        int32_t rows;
        const char* after;
    };
    // A WHERE that matches nothing is not an error: the outcome is "ok" with 0 rows. In the CAST
    // case row 1 gets Name '5' from the old Qty and Qty 1 from ID, so the order of the assignments
    // has no effect.
    const Case cases[] = {
        {"UPDATE items SET Qty = Qty + 1", 2, "1|bolt|6|2004-01-02\n2|nut|8|null\n"},
        {"UPDATE items SET Qty = Qty * 10, Name = Name + '!' WHERE ID = 2", 1, "1|bolt|5|2004-01-02\n2|nut!|70|null\n"},
        // Every value reads the row as it was.
        {"UPDATE items SET Name = CAST(Qty AS CHAR(10)), Qty = ID", 2, "1|5|1|2004-01-02\n2|7|2|null\n"},
        {"UPDATE items SET Made = NULL WHERE Qty > 100", 0, "1|bolt|5|2004-01-02\n2|nut|7|null\n"},
        {"DELETE FROM items WHERE Name = 'nut'", 1, "1|bolt|5|2004-01-02\n"},
        {"DELETE FROM items", 2, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        MakeItems();
        EXPECT_EQ(Outcome(c.text), "ok");
        EXPECT_EQ(statement->RowsAffected, c.rows);
        EXPECT_EQ(Rows("items"), c.after);
        EXPECT_FALSE(db->InTransaction());
    }
}

// Keys 1 and 2 each meet two rows of b, which makes four joined rows but only two target rows, and
// 2 is the count expected. The duplicates in b carry equal values, so the result does not depend
// on which of them is used. Key 3 has no partner and keeps its 0.
TEST_F(SqlDmlTest, UpdateFromAJoinCountsEachTargetRowOnce) {
    CreateSqlTable(*db, {"a", "K INTEGER, V INTEGER", {}, {"1|0", "2|0", "3|0"}});
    CreateSqlTable(*db, {"b", "K INTEGER, V INTEGER", {}, {"1|10", "1|10", "2|20", "2|20"}});
    EXPECT_EQ(Outcome("UPDATE a SET V = b.V FROM a, b WHERE a.K = b.K"), "ok");
    EXPECT_EQ(statement->RowsAffected, 2);
    EXPECT_EQ(Rows("a"), "1|10\n2|20\n3|0\n");
}

TEST_F(SqlDmlTest, RolledBackRowsAreNotCountedInAScript) {
    // The INSERT stands before START TRANSACTION and commits by itself. The UPDATE then changes
    // three rows, but the ROLLBACK takes them out of the count, so 1 is left and not 4.
    EXPECT_EQ(Outcome("INSERT INTO items (Name) VALUES ('x'); START TRANSACTION; UPDATE items SET Qty = 1; ROLLBACK"),
              "ok");
    EXPECT_EQ(statement->RowsAffected, 1);
    EXPECT_EQ(Rows("items"), "1|bolt|5|2004-01-02\n2|nut|7|null\n3|x|null|null\n");
}

TEST_F(SqlDmlTest, InsertSelectAppendsEveryRow) {
    CreateSqlTable(*db, {"copy", "N INTEGER, Name CHAR(4)"});
    EXPECT_EQ(Outcome("INSERT INTO copy SELECT Qty, Name FROM items"), "ok");
    EXPECT_EQ(statement->RowsAffected, 2);
    // The column list is in a different order from the table, so values must go by name: 'nut' +
    // '?' just fills CHAR(4) and 7 * 2 = 14 goes to N.
    EXPECT_EQ(Outcome("INSERT INTO copy (Name, N) SELECT Name + '?', Qty * 2 FROM items WHERE ID = 2"), "ok");
    EXPECT_EQ(statement->RowsAffected, 1);
    EXPECT_EQ(Rows("copy"), "5|bolt\n7|nut\n14|nut?\n");
    EXPECT_FALSE(db->InTransaction());
}

// If the SELECT could see rows appended by the same statement, it would keep finding its own
// output. Three rows copied and six in the table show that it stops at the rows present at the
// start.
TEST_F(SqlDmlTest, InsertSelectFromItsOwnTargetReadsTheRowsThereWere) {
    CreateSqlTable(*db, {"t", "N INTEGER", {}, {"1", "2", "3"}});
    EXPECT_EQ(Outcome("INSERT INTO t SELECT N FROM t"), "ok");
    EXPECT_EQ(statement->RowsAffected, 3);
    EXPECT_EQ(Rows("t"), "1\n2\n3\n1\n2\n3\n");
}

TEST_F(SqlDmlTest, UpdateOfThePrimaryKeyChangesEachRowOnce) {
    // Enough keys for several index pages.
    constexpr int kRows = 3000;
    struct Case {
        const char* text;
        int32_t rows;
        int shift;  // every key k becomes k + shift
    };
    // Adding 10000 puts a key ahead of an ascending scan, where it could be met again: 1 would
    // become 10001 and then 20001. The shift is larger than the row count, so new keys (10001 to
    // 13000, or -9999 to -7000) never collide with old ones. COMMIT INTERVAL 10 adds many commits
    // in the middle of the scan, which must not lose its place.
    const Case cases[] = {
        {"UPDATE t SET K = K + 10000", kRows, 10000},
        {"UPDATE t SET K = K + 10000 WHERE K < 5000", kRows, 10000},
        {"UPDATE t SET K = K + 10000 COMMIT INTERVAL 10", kRows, 10000},
        {"UPDATE t SET K = K - 10000 COMMIT INTERVAL 10", kRows, -10000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // As in MakeItems, the statement goes before the table files.
        statement.reset();
        RemoveTable("t");
        std::vector<std::string> rows;
        for (int i = 1; i <= kRows; ++i) rows.push_back(std::to_string(i));
        CreateSqlTable(*db, {"t", "K INTEGER", {"PRIMARY(K)"}, rows});
        EXPECT_EQ(Outcome(c.text), "ok");
        EXPECT_EQ(statement->RowsAffected, c.rows);
        std::string expected;
        // Every key moves by the same amount, so the order is unchanged and the expected text can
        // be built in ascending i.
        for (int i = 1; i <= kRows; ++i) expected += std::to_string(c.shift + i) + "\n";
        EXPECT_EQ(Rows("t"), expected);
    }
}

// Updates of t (K INTEGER primary, G INTEGER with a secondary index, C CHAR(5) without one)
// checked against the same change made to a copy of its rows.
class SqlUpdateModelTest : public SqlDmlTest {
protected:
    // One row of t as the model holds it. There is no way to express null here, so the tables and
    // updates used with it must not produce any.
    struct Row {
        int K;
        int G;
        std::string C;
    };

    // t made anew with the rows.
    void MakeTable(const std::vector<Row>& table) {
        statement.reset();
        RemoveTable("t");
        std::vector<std::string> rows;
        for (const Row& r : table) rows.push_back(std::to_string(r.K) + "|" + std::to_string(r.G) + "|" + r.C);
        // K is the primary key, so the rows passed in need distinct K values. Their order does not
        // matter.
        CreateSqlTable(*db, {"t", "K INTEGER, G INTEGER, C CHAR(5)", {"PRIMARY(K)", "ByG(G)"}, rows});
    }

    // Runs the update on a new t with the rows: every row that `matches` as it was changed once
    // by `change`, the others kept, and that number of rows reported.
    void ExpectUpdate(const std::string& text, const std::vector<Row>& table,
                      const std::function<bool(const Row&)>& matches, const std::function<void(Row&)>& change) {
        SCOPED_TRACE(text);
        MakeTable(table);
        std::vector<Row> expected = table;
        int32_t matched = 0;
        // The condition is tested on the old row and each row is visited exactly once, which is
        // the behaviour the engine is held to.
        for (Row& r : expected) {
            if (!matches(r)) continue;
            change(r);
            ++matched;
        }
        // Rows reads in primary order, and an update of K can reorder rows: K = -K turns 1, 2 into
        // -2, -1. Distinct keys make the sorted order unambiguous.
        std::sort(expected.begin(), expected.end(), [](const Row& a, const Row& b) { return a.K < b.K; });
        std::string after;
        for (const Row& r : expected) after += std::to_string(r.K) + "|" + std::to_string(r.G) + "|" + r.C + "\n";
        // A failed ASSERT leaves only this helper, so the calling loop goes on unless it checks
        // for the failure itself.
        ASSERT_EQ(Outcome(text), "ok");
        EXPECT_EQ(statement->RowsAffected, matched);
        EXPECT_EQ(Rows("t"), after);
    }
};

// A row that the update takes out of the WHERE's index range, or out of the WHERE through a field
// no index serves while an index serves another conjunct, is still changed, and only once.
TEST_F(SqlUpdateModelTest, EveryRowThatMatchedIsChangedOnceWhateverTheChangeDoesToTheIndex) {
    struct Case {
        const char* text;
        std::function<bool(const Row&)> matches;  // the WHERE, on the row as it was
        std::function<void(Row&)> change;
    };
    // The bounds are captured by value because the predicate is called after kIn has returned.
    const auto kIn = [](int low, int high) { return [=](const Row& r) { return r.K >= low && r.K <= high; }; };
    const auto setC = [](Row& r) { r.C = "q"; };
    // Every row starts with C = 'a', so the predicates can leave out the conjuncts on C. For K =
    // -K, a row changed twice would return to its old key, for example 3, -3, 3, although the
    // WHERE holds both times. In the join with u, the rows with G = 1 and K up to 10 are 1, 4, 7
    // and 10, which get 10, 40, 70 and 100. The left join case takes the others: 13, 16 and 19.
    const Case cases[] = {
        {"UPDATE t SET K = K + 100 WHERE K <= 10", kIn(1, 10), [](Row& r) { r.K += 100; }},
        {"UPDATE t SET G = 99 WHERE G = 1", [](const Row& r) { return r.G == 1; }, [](Row& r) { r.G = 99; }},
        {"UPDATE t SET K = 200 WHERE K = 60", kIn(60, 60), [](Row& r) { r.K = 200; }},
        {"UPDATE t SET C = 'q' WHERE C <> 'q' AND K <> 4", [](const Row& r) { return r.K != 4; }, setC},
        {"UPDATE t SET C = 'q' WHERE C <> 'q' AND K BETWEEN 1 AND 8", kIn(1, 8), setC},
        {"UPDATE t SET C = 'q' WHERE C <> 'q' AND K IN (1, 2, 3, 4, 5, 6, 7, 8)", kIn(1, 8), setC},
        {"UPDATE t SET C = 'q' WHERE G = 2 AND C = 'a'", [](const Row& r) { return r.G == 2; }, setC},
        {"UPDATE t SET K = K + 100, G = 7 WHERE G = 0 AND K < 12",
         [](const Row& r) { return r.G == 0 && r.K < 12; }, [](Row& r) { r.K += 100, r.G = 7; }},
        // The row stays in the WHERE but moves in the index, backward and forward.
        {"UPDATE t SET K = -K WHERE K < 10", kIn(1, 9), [](Row& r) { r.K = -r.K; }},
        {"UPDATE t SET K = K + 1000 WHERE K > 15", kIn(16, 60), [](Row& r) { r.K += 1000; }},
        // The value comes from the joined row.
        {"UPDATE t SET G = u.V FROM t, u WHERE t.K = u.K AND t.G = 1",
         [](const Row& r) { return r.G == 1 && r.K <= 10; }, [](Row& r) { r.G = r.K * 10; }},
        // Rows joined to no row of u.
        {"UPDATE t SET G = 5 FROM t LEFT JOIN u ON t.K = u.K WHERE t.G = 1 AND u.V IS NULL",
         [](const Row& r) { return r.G == 1 && r.K > 10; }, [](Row& r) { r.G = 5; }},
    };
    std::vector<std::string> uRows;
    for (int k = 1; k <= 10; ++k) uRows.push_back(std::to_string(k) + "|" + std::to_string(k * 10));
    // ExpectUpdate remakes only t, so u is created once and serves all the cases.
    CreateSqlTable(*db, {"u", "K INTEGER, V INTEGER", {}, uRows});
    std::vector<Row> table;
    // G runs through 1, 2, 0, so each of its values is shared by several rows of the secondary
    // index. Key 60, added below, stands apart from the rest.
    for (int k = 1; k <= 19; ++k) table.push_back({k, k % 3, "a"});
    table.push_back({60, 0, "a"});
    for (const Case& c : cases) ExpectUpdate(c.text, table, c.matches, c.change);
}

// Random updates whose WHERE goes through the indexes on fields that the SET changes.
TEST_F(SqlUpdateModelTest, RandomUpdatesOfIndexedFieldsMatchTheModel) {
    // The fixed seed makes every run draw the same updates with a given standard library, so a
    // failing round can be repeated.
    std::mt19937 random(59);
    // Gives a number from 0 to count - 1, so count must be at least 1.
    const auto pick = [&](int count) { return std::uniform_int_distribution<int>(0, count - 1)(random); };
    struct Condition {
        std::string Text;
        std::function<bool(const Row&)> Holds;
    };
    // A condition on K, G or C; the numbers are read from the row by `field`.
    const auto condition = [&]() -> Condition {
        // 0 and 1 choose K, 2 and 3 choose G, and 4 chooses C, so four conditions in five are on
        // an indexed field.
        const int which = pick(5);
        if (which == 4) {
            const std::string c = pick(2) == 0 ? "a" : "q";
            if (pick(2) == 0) return {"C = '" + c + "'", [=](const Row& r) { return r.C == c; }};
            return {"C <> '" + c + "'", [=](const Row& r) { return r.C != c; }};
        }
        const bool onK = which < 2;
        const std::string name = onK ? "K" : "G";
        // Captures by value, as do the predicates built from it, because they are used after this
        // lambda has returned.
        const auto field = [onK](const Row& r) { return onK ? r.K : r.G; };
        // K constants run from 0 to 39 against keys 1 to 40, so some conditions match no row or
        // every row. G constants cover exactly the stored values 0 to 4.
        const int range = onK ? 40 : 5;
        const int n = pick(range);
        switch (pick(8)) {
            case 0: return {name + " = " + std::to_string(n), [=](const Row& r) { return field(r) == n; }};
            case 1: return {name + " <> " + std::to_string(n), [=](const Row& r) { return field(r) != n; }};
            case 2: return {name + " < " + std::to_string(n), [=](const Row& r) { return field(r) < n; }};
            case 3: return {name + " <= " + std::to_string(n), [=](const Row& r) { return field(r) <= n; }};
            case 4: return {name + " > " + std::to_string(n), [=](const Row& r) { return field(r) > n; }};
            case 5: return {name + " >= " + std::to_string(n), [=](const Row& r) { return field(r) >= n; }};
            case 6: {
                // The upper bound is never below the lower one: it adds 0 to 20 for K and 0 to 2
                // for G. It may lie beyond the largest stored value.
                const int high = n + pick(range / 2 + 1);
                return {name + " BETWEEN " + std::to_string(n) + " AND " + std::to_string(high),
                        [=](const Row& r) { return field(r) >= n && field(r) <= high; }};
            }
            default: {
                std::vector<int> items{n};
                std::string text = name + " IN (" + std::to_string(n);
                // Adds up to five more items, drawn independently, so the list can hold
                // duplicates. A row that equals two of them must still be changed only once.
                for (int i = pick(6); i > 0; --i) {
                    items.push_back(pick(range));
                    text += ", " + std::to_string(items.back());
                }
                return {text + ")", [=](const Row& r) {
                            return std::find(items.begin(), items.end(), field(r)) != items.end();
                        }};
            }
        }
    };
    // The SQL text of one SET item and the same change on the model. Apply takes the old row apart
    // from the changed one, so two assignments can be applied in turn without the second reading
    // the result of the first. 4 - G stays within 0 to 4 and undoes itself when applied twice,
    // which exposes a row that is changed again.
    struct Assignment {
        std::string Text;
        std::function<void(const Row& old, Row& changed)> Apply;
    };
    // Every value reads the row as it was; new keys stay unique.
    const Assignment assignments[] = {
        {"K = K + 100", [](const Row& old, Row& r) { r.K = old.K + 100; }},
        {"K = -K", [](const Row& old, Row& r) { r.K = -old.K; }},
        {"G = G + 1", [](const Row& old, Row& r) { r.G = old.G + 1; }},
        {"G = 4 - G", [](const Row& old, Row& r) { r.G = 4 - old.G; }},
        {"G = 3", [](const Row&, Row& r) { r.G = 3; }},
        {"C = 'q'", [](const Row&, Row& r) { r.C = "q"; }},
        {"C = 'a'", [](const Row&, Row& r) { r.C = "a"; }},
    };
    constexpr int kAssignments = sizeof assignments / sizeof assignments[0];
    for (int round = 0; round < 120; ++round) {
        std::vector<Row> table;
        for (int k = 1; k <= 40; ++k) {
            // About three keys in four are present, which leaves gaps. The braces matter: their
            // items are evaluated left to right, so the random draws keep a fixed order.
            if (pick(4) != 0) table.push_back({k, pick(5), pick(3) == 0 ? "q" : "a"});
        }
        Condition where = condition();
        if (pick(3) != 0) {
            const Condition other = condition();
            // Three in four of the combined conditions use AND. The new predicate holds copies of
            // both parts, since one that called where.Holds itself would end up calling itself
            // after the assignment.
            const bool both = pick(4) != 0;
            where = {where.Text + (both ? " AND " : " OR ") + other.Text,
                     [=, a = where.Holds, b = other.Holds](const Row& r) { return both ? a(r) && b(r) : a(r) || b(r); }};
        }
        const int first = pick(kAssignments);
        // The first letter of an assignment's text is its column. When both picks name the same
        // one, including the very same assignment, second becomes -1 and only the first is used.
        int second = pick(kAssignments);
        // One assignment a column.
        if (assignments[second].Text[0] == assignments[first].Text[0]) second = -1;
        std::string text = "UPDATE t SET " + assignments[first].Text;
        if (second >= 0) text += ", " + assignments[second].Text;
        text += " WHERE " + where.Text;
        ExpectUpdate(text, table, where.Holds, [&](Row& r) {
            const Row old = r;
            assignments[first].Apply(old, r);
            if (second >= 0) assignments[second].Apply(old, r);
        });
        // Stops at the first failing round, so the trace with its update text is not buried under
        // later failures.
        if (HasFailure()) break;
    }
}

TEST_F(SqlDmlTest, MemoValues) {
    CreateSqlTable(*db, {"notes", "ID INTEGER, Memo MEMO, Short CHAR(50)", {}, {"1|null|null"}});
    EXPECT_EQ(Outcome("UPDATE notes SET Memo = 'a much longer text than the next one'"), "ok");
    // A shorter memo over a longer one: the size read below must be 1, with nothing left of the
    // old length.
    EXPECT_EQ(Outcome("UPDATE notes SET Memo = 'x'"), "ok");
    TDataCursor cursor(db);
    cursor.SetTableName("notes");
    cursor.Open();
    // Without a buffer this only moves to the first row. The record itself is fetched by
    // GetCurrentRecord.
    ASSERT_EQ(cursor.GetNextRecord(nullptr), 0);
    std::vector<uint8_t> record(cursor.GetRecordSize());
    ASSERT_EQ(cursor.GetCurrentRecord(record.data(), false), 0);
    // Starts at -1 so that a call that leaves the size unset cannot pass for a valid length.
    int64_t size = -1;
    // Memo is the second column, hence the 2.
    ASSERT_EQ(cursor.OpenBlob(2, record.data(), 1, true, false, size), 0);
    EXPECT_EQ(size, 1);
    cursor.FreeAllBlobs(true);

    // 300 characters against CHAR(50): a memo parameter is accepted for a character column and cut
    // to 50, by INSERT and by UPDATE alike. The Memo column is not named in either statement, so
    // row 1 keeps its blob and row 2 has null.
    const std::string text(300, 'm');
    std::vector<uint8_t> bytes(text.begin(), text.end());
    EXPECT_EQ(Outcome("INSERT INTO notes (ID, Short) VALUES (2, ?)", {{ftBlob, fstMemo, 0, true, bytes}}), "ok");
    EXPECT_EQ(Outcome("UPDATE notes SET Short = ? WHERE ID = 1", {{ftBlob, fstMemo, 0, true, bytes}}), "ok");
    EXPECT_EQ(Rows("notes"), "1|(blob)|" + std::string(50, 'm') + "\n2|null|" + std::string(50, 'm') + "\n");
}

// A memo replaced by NULL (an empty text is one) gives its blocks back: the next memo of its
// length takes them and the BLOB file does not grow.
TEST_F(SqlDmlTest, AMemoSetToNullGivesItsBlocksBack) {
    const std::string text(5000, 'm');
    const std::vector<uint8_t> bytes(text.begin(), text.end());
    const Param memo{ftBlob, fstMemo, 0, true, bytes};
    const auto blobFileSize = [&] { return std::filesystem::file_size(std::filesystem::path(dir.Path) / "notes.BLB"); };
    for (const char* value : {"NULL", "''"}) {
        SCOPED_TRACE(value);
        statement.reset();
        // A new table for each value, so that blocks freed in the first pass cannot serve the
        // second.
        RemoveTable("notes");
        CreateSqlTable(*db, {"notes", "ID INTEGER, Memo MEMO", {}, {"1|null"}});
        ASSERT_EQ(Outcome("UPDATE notes SET Memo = ? WHERE ID = 1", {memo}), "ok");
        // Taken with one memo stored. After the memo is cleared and one of equal length inserted,
        // the size must be the same again, and any growth would mean that the old blocks were not
        // reused.
        const auto size = blobFileSize();
        EXPECT_EQ(Outcome(std::string("UPDATE notes SET Memo = ") + value + " WHERE ID = 1"), "ok");
        EXPECT_EQ(Rows("notes"), "1|null\n");
        EXPECT_EQ(Outcome("INSERT INTO notes (ID, Memo) VALUES (2, ?)", {memo}), "ok");
        EXPECT_EQ(blobFileSize(), size);
        EXPECT_EQ(Rows("notes"), "1|null\n2|(blob)\n");
    }
}

// Works on table n, whose keys run from 1 without gaps. A locked row makes a statement that goes
// through the keys in order fail at a known point, and Keys and Values condense thousands of rows
// into a short text that shows where the changes stop.
class SqlDmlTransactionTest : public SqlDmlTest {
protected:
    // `count` rows 1..count of 100-byte records, keyed by K.
    void MakeNumbers(int count) {
        std::vector<std::string> rows;
        for (int i = 1; i <= count; ++i) rows.push_back(std::to_string(i) + "|0|x");
        CreateSqlTable(*db, {"n", "K INTEGER, V INTEGER, Pad CHAR(79)", {"PRIMARY(K)"}, rows});
    }

    // Another cursor of the session holding the lock of the record with key `key`.
    std::unique_ptr<TDataCursor> LockRow(int key) {
        // The lock belongs to the returned cursor, so a test keeps it in a variable for as long as
        // the row has to stay locked.
        auto cursor = std::make_unique<TDataCursor>(db);
        cursor->SetTableName("n");
        cursor->Open();
        std::vector<uint8_t> record(cursor->GetRecordSize());
        // Moves forward `key` times from the start, which lands on that key only because the keys
        // are 1, 2, 3 and so on. EXPECT is used because the ASSERT macros need a function that
        // returns void.
        for (int i = 0; i < key; ++i) EXPECT_EQ(cursor->GetNextRecord(record.data()), 0);
        EXPECT_EQ(cursor->GetCurrentRecord(record.data(), true), 0);
        return cursor;
    }

    // The keys of table n, as "first-last" runs.
    std::string Keys() {
        TDataCursor cursor(db);
        cursor.SetTableName("n");
        cursor.Open();
        std::string text;
        std::vector<uint8_t> record(cursor.GetRecordSize());
        // -1 in first means that no run has begun. Keys must be 1 or more, since 0 would look like
        // the successor of last. Keys 1, 2, 3, 7 give "1-3,7-7", and an empty table gives an empty
        // string.
        int first = -1;
        int last = -1;
        const auto flush = [&] {
            if (first < 0) return;
            text += (text.empty() ? "" : ",") + std::to_string(first) + "-" + std::to_string(last);
        };
        while (cursor.GetNextRecord(record.data()) == 0) {
            // K is the first column, and stoi stops at the first '|', so "12|0|x" gives 12.
            const int key = std::stoi(RenderRecord(cursor, record.data()));
            if (key != last + 1) {
                flush();
                first = key;
            }
            last = key;
        }
        // The last run is still pending when the rows end, because a run is otherwise written only
        // when the next one starts.
        flush();
        return text;
    }

    // The values of column V, as "value xcount" runs.
    std::string Values() {
        TDataCursor cursor(db);
        cursor.SetTableName("n");
        cursor.Open();
        std::string text;
        std::vector<uint8_t> record(cursor.GetRecordSize());
        std::string value;
        int count = 0;
        // Counts neighbouring equal values in key order, not totals, so a value that returns later
        // gets a run of its own. Twenty rows of 1 followed by five of 0 give "1x20,0x5".
        const auto flush = [&] {
            if (count > 0) text += (text.empty() ? "" : ",") + value + "x" + std::to_string(count);
        };
        while (cursor.GetNextRecord(record.data()) == 0) {
            const std::string row = RenderRecord(cursor, record.data());
            // Cuts out the field between the first and the last '|': in "12|0|x" these are at 2
            // and 4, so one character is taken, "0". This needs a Pad without '|'.
            const std::string v = row.substr(row.find('|') + 1, row.rfind('|') - row.find('|') - 1);
            if (v != value) {
                flush();
                value = v;
                count = 0;
            }
            ++count;
        }
        flush();
        return text;
    }
};

TEST_F(SqlDmlTransactionTest, AFailureOutsideATransactionKeepsTheRowsOfEarlierCommits) {
    MakeNumbers(10000);
    {
        // The expected figures of this test depend on the record size, so a change of layout fails
        // here first and not in the counts below.
        TDataCursor cursor(db);
        cursor.SetTableName("n");
        cursor.Open();
        // 2 x 16384 / 100: a commit every 327 rows.
        ASSERT_EQ(cursor.GetRecordSize(), 100);
    }
    const auto holder = LockRow(700);
    const auto error = Run("DELETE FROM n");
    ASSERT_TRUE(error.has_value());
    EXPECT_FALSE(db->InTransaction());
    // Two commits of 327 rows came before the locked row 700. The 45 rows deleted after them, 655
    // to 699, are undone and do not count.
    EXPECT_EQ(statement->MasterQuery->RowsAffected, 654);
    EXPECT_EQ(Keys(), "655-10000");
}

TEST_F(SqlDmlTransactionTest, AFailureBeforeTheFirstCommitChangesNoFile) {
    MakeNumbers(20);
    // Rows 1 and 2 are processed before the lock stops the statement, and 20 rows are far fewer
    // than the 327 needed for a commit.
    const auto holder = LockRow(3);
    const std::string before = FileBytes("n");
    // Both statements run on the same table and are compared with the same bytes, since the first
    // must leave nothing behind.
    for (const char* text : {"UPDATE n SET V = 1, Pad = 'changed'", "DELETE FROM n"}) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(Run(text).has_value());
        EXPECT_FALSE(db->InTransaction());
        EXPECT_EQ(FileBytes("n"), before);
    }
}

TEST_F(SqlDmlTransactionTest, AKeyViolationOfInsertValuesChangesNoFile) {
    MakeNumbers(5);
    const std::string before = FileBytes("n");
    // Only the code is compared. The space after it keeps a longer number that begins with 9729
    // from matching.
    EXPECT_EQ(Outcome("INSERT INTO n (K, V) VALUES (3, 1)").substr(0, 5), "9729 ");
    EXPECT_EQ(FileBytes("n"), before);
    EXPECT_EQ(Keys(), "1-5");
}

TEST_F(SqlDmlTransactionTest, InsideAUserTransaction) {
    struct Case {
        const char* script;
        const char* values;   // V of the 25 rows afterwards
        int32_t rows;
    };
    // In the second script rows 21 to 25 are undone, and the count is 0 although 20 rows keep
    // their change. In the last one the DELETE matches nothing, as the keys end at 25, so the 25
    // comes from the UPDATE alone.
    const Case cases[] = {
        // Nothing is committed: the ROLLBACK undoes every row.
        {"START TRANSACTION; UPDATE n SET V = 1; ROLLBACK", "0x25", 0},
        // Committed after the 10th and the 20th row, and the transaction goes on.
        {"START TRANSACTION; UPDATE n SET V = 1 COMMIT INTERVAL 10; ROLLBACK", "1x20,0x5", 0},
        {"START TRANSACTION; UPDATE n SET V = 1 COMMIT INTERVAL 10; COMMIT", "1x25", 25},
        {"START TRANSACTION; DELETE FROM n WHERE K > 100; UPDATE n SET V = 2 COMMIT INTERVAL 10 FLUSH; COMMIT",
         "2x25", 25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        statement.reset();
        RemoveTable("n");
        MakeNumbers(25);
        EXPECT_EQ(Outcome(c.script), "ok");
        EXPECT_FALSE(db->InTransaction());
        EXPECT_EQ(statement->RowsAffected, c.rows);
        EXPECT_EQ(Values(), c.values);
    }
}

TEST_F(SqlDmlTransactionTest, AFailureInsideAUserTransactionLeavesItOpen) {
    MakeNumbers(30);
    const auto holder = LockRow(25);
    // Runs as a statement of its own. The next Run replaces that statement, but the transaction
    // stays open on db.
    EXPECT_EQ(Outcome("START TRANSACTION"), "ok");
    const auto error = Run("UPDATE n SET V = 1 COMMIT INTERVAL 10");
    ASSERT_TRUE(error.has_value());
    EXPECT_TRUE(db->InTransaction());
    // Rows 1 to 24 were changed before the locked row 25. Rows 21 to 24 are not committed but do
    // count, because the user's transaction is still open and has not undone them.
    EXPECT_EQ(statement->MasterQuery->RowsAffected, 24);
    db->Rollback();
    // The rollback takes back rows 21 to 24 only, since the first 20 were committed at the two
    // intervals.
    EXPECT_EQ(Values(), "1x20,0x10");
}

}  // namespace
}  // namespace kavori::testing
