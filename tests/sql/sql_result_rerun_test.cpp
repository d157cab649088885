// A materialised result run again: every run empties the result table before filling it, so the
// rows of each run are numbered from 1, whatever the run before left in it (rows, rows deleted
// through the result cursor, or none at all).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/sql/sql_fixture.h"
#include "tests/sql/sql_test_support.h"

namespace kavori::testing {
namespace {

class SqlResultRerunTest : public SqlTest {
protected:
    void SetUp() override {
        SqlTest::SetUp();
        CreateSqlTable(*db, {"t", "ID INTEGER, Name CHAR(10)", {"PRIMARY(ID)"}, {"1|a", "2|b", "3|c"}});
    }

    // The record numbers of the result's rows, in order.
    static std::vector<int32_t> RecordNumbers(TDataCursor& result) {
        std::vector<int32_t> numbers;
        std::vector<uint8_t> record(result.GetRecordSize());
        result.SetToBegin();
        while (result.GetNextRecord(record.data()) == 0) numbers.push_back(result.GetRecordNumber());
        return numbers;
    }

    // Deletes every row of the result through its own cursor.
    static void DeleteAll(TDataCursor& result) {
        std::vector<uint8_t> record(result.GetRecordSize());
        result.SetToBegin();
        while (result.GetNextRecord(record.data()) == 0) result.DeleteRecord(record.data(), false);
        ASSERT_EQ(result.GetRecordCount(), 0);
    }

    TDataCursor* Execute(sql::TQueryStatement& statement) {
        TDataCursor* result = nullptr;
        statement.Execute(result, 0, nullptr, nullptr, false);
        return result;
    }
};

TEST_F(SqlResultRerunTest, EveryRunNumbersItsRowsFromOne) {
    struct Case {
        const char* before;  // what the first run's result goes through before the second run
        bool deleteRows;
        const char* change;  // SQL run on the source table between the runs ("T" its name), or nullptr
        std::string rows;
        std::vector<int32_t> numbers;
    };
    const Case cases[] = {
        {"left as it is", false, nullptr, "2|b\n3|c\n", {1, 2}},
        {"its rows deleted through the result cursor", true, nullptr, "2|b\n3|c\n", {1, 2}},
        {"its rows deleted, the source grown", true, "INSERT INTO T (ID, Name) VALUES (4, 'd')", "2|b\n3|c\n4|d\n",
         {1, 2, 3}},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before);
        const std::string table = "r" + std::to_string(++number);
        CreateSqlTable(*db, {table, "ID INTEGER, Name CHAR(10)", {"PRIMARY(ID)"}, {"1|a", "2|b", "3|c"}});
        auto statement = NewStatement();
        statement->Prepare("SELECT ID, Name FROM " + table + " WHERE ID > 1");
        TDataCursor* first = Execute(*statement);
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(RecordNumbers(*first), (std::vector<int32_t>{1, 2}));
        if (c.deleteRows) DeleteAll(*first);
        if (c.change != nullptr) {
            std::string change = c.change;
            change.replace(change.find(" T "), 3, " " + table + " ");
            RunRows(change);
        }
        TDataCursor* second = Execute(*statement);
        ASSERT_NE(second, nullptr);
        EXPECT_EQ(RenderRows(*second), c.rows);
        EXPECT_EQ(RecordNumbers(*second), c.numbers);
    }
}

// A run without rows, then one with rows: the empty result is emptied again at no harm, and the
// rows after it are numbered from 1.
TEST_F(SqlResultRerunTest, ARunWithoutRowsThenOneWithRows) {
    auto statement = NewStatement();
    statement->Prepare("SELECT ID, Name FROM t WHERE Name = 'z' OR ID > 2");
    TDataCursor* result = Execute(*statement);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(RenderRows(*result), "3|c\n");
    RunRows("DELETE FROM t WHERE ID = 3");
    result = Execute(*statement);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(RenderRows(*result), "");
    EXPECT_EQ(statement->RowsAffected, 0);
    RunRows("INSERT INTO t (ID, Name) VALUES (5, 'z')");
    RunRows("INSERT INTO t (ID, Name) VALUES (6, 'f')");
    result = Execute(*statement);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(RenderRows(*result), "5|z\n6|f\n");
    EXPECT_EQ(RecordNumbers(*result), (std::vector<int32_t>{1, 2}));
}

// A prepared statement run again after this session changed its table through another statement,
// inside a transaction or not, reads the table as it is now: by the index seek and by the filter,
// and again after the transaction is rolled back.
TEST_F(SqlResultRerunTest, ARunAgainSeesTheChangesMadeSinceTheRunBefore) {
    struct Case {
        const char* change;  // on table "T"
        std::string byId;    // the rows of ID = 2
        std::string byName;  // the rows of Name = 'b'
    };
    const Case cases[] = {
        {"UPDATE T SET Name = 'x' WHERE ID = 2", "2|x\n", ""},
        {"DELETE FROM T WHERE ID = 2", "", ""},
        {"INSERT INTO T (ID, Name) VALUES (4, 'b')", "2|b\n", "2|b\n4|b\n"},
        {"UPDATE T SET ID = 5 WHERE ID = 2", "", "5|b\n"},
    };
    int number = 0;
    for (const Case& c : cases) {
        for (const bool inTransaction : {false, true}) {
            SCOPED_TRACE(std::string(c.change) + (inTransaction ? ", in a transaction" : ""));
            const std::string table = "s" + std::to_string(++number);
            CreateSqlTable(*db, {table, "ID INTEGER, Name CHAR(10)", {"PRIMARY(ID)"}, {"1|a", "2|b", "3|c"}});
            auto byId = NewStatement();
            byId->Prepare("SELECT ID, Name FROM " + table + " WHERE ID = ?");
            auto byName = NewStatement();
            byName->Prepare("SELECT ID, Name FROM " + table + " WHERE Name = ?");
            ASSERT_EQ(ExecuteRows(*byId, {Int32Param(2)}), "2|b\n");
            ASSERT_EQ(ExecuteRows(*byName, {TextParam("b")}), "2|b\n");
            if (inTransaction) db->StartTransaction();
            std::string change = c.change;
            change.replace(change.find(" T "), 3, " " + table + " ");
            RunRows(change);
            EXPECT_EQ(ExecuteRows(*byId, {Int32Param(2)}), c.byId);
            EXPECT_EQ(ExecuteRows(*byName, {TextParam("b")}), c.byName);
            if (!inTransaction) continue;
            db->Rollback();
            EXPECT_EQ(ExecuteRows(*byId, {Int32Param(2)}), "2|b\n");
            EXPECT_EQ(ExecuteRows(*byName, {TextParam("b")}), "2|b\n");
        }
    }
}

}  // namespace
}  // namespace kavori::testing
