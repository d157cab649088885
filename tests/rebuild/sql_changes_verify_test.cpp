// The verification as the judge of the SQL engine's data changes: random inserts, updates and
// deletes on the repair tests' table (a unique index, a secondary one and a full-text index over a
// memo), memos written, grown, emptied and set to NULL among them, alone and in transactions that
// commit or roll back. However they end, the verification must then find the table intact: every
// record's keys and words in their indexes and every BLOB block held by one record or free.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "engine/sql/sql_statement.h"
#include "repair_test_support.h"

namespace kavori {
namespace {

using testing::RepairRun;

class SqlChangesVerifyTest : public testing::RepairTest {
protected:
    // "ok", or the engine error's code.
    std::string Sql(const std::string& text) {
        try {
            sql::TQueryStatement statement(db);
            statement.Prepare(text);
            TDataCursor* result = nullptr;
            statement.Execute(result, 0, nullptr, nullptr, false);
            return "ok";
        } catch (const EKAVORIEngineError& error) {
            return std::to_string(error.ErrorCode);
        }
    }
};

TEST_F(SqlChangesVerifyTest, RandomDataChangesLeaveATableThatVerifiesIntact) {
    Fill(30);
    for (const unsigned seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        const auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
        // NULL, an empty text (NULL as well), a few words, or up to 12 blocks of them.
        const auto memo = [&]() -> std::string {
            switch (pick(0, 4)) {
                case 0:
                    return "NULL";
                case 1:
                    return "''";
                case 2:
                    return "'few words " + std::to_string(pick(0, 9)) + "'";
                default: {
                    std::string text;
                    const size_t length = static_cast<size_t>(pick(300, 6000));
                    while (text.size() < length) text += "word" + std::to_string(pick(0, 40)) + " ";
                    return "'" + text + "'";
                }
            }
        };
        bool inTransaction = false;
        for (int step = 0; step < 150; ++step) {
            const std::string id = std::to_string(pick(1, 60));
            const std::string qty = std::to_string(pick(0, 12));
            std::string text;
            switch (pick(0, 9)) {
                case 0:
                case 1:
                    text = "INSERT INTO T (Name, Code, Qty, Notes) VALUES ('N" + std::to_string(pick(1, 40)) + "', " +
                           std::to_string(pick(1, 40)) + ", " + qty + ", " + memo() + ")";
                    break;
                case 2:
                case 3:
                    text = "UPDATE T SET Notes = " + memo() + " WHERE ID = " + id;
                    break;
                case 4:
                    text = "UPDATE T SET Notes = " + memo() + ", Qty = Qty + 1 WHERE Qty = " + qty;
                    break;
                case 5:
                    text = "UPDATE T SET Notes = Notes || ' more words', Code = Code + 1 WHERE ID < " + id;
                    break;
                case 6:
                    text = "DELETE FROM T WHERE ID = " + id;
                    break;
                case 7:
                    text = "DELETE FROM T WHERE Qty = " + qty;
                    break;
                default:
                    text = !inTransaction ? "START TRANSACTION" : pick(0, 1) == 0 ? "COMMIT" : "ROLLBACK";
                    inTransaction = !inTransaction;
            }
            const std::string outcome = Sql(text);
            // A (Name, Code) pair taken already is the one refusal these statements meet.
            if (outcome != "ok") EXPECT_EQ(outcome, "9729") << text.substr(0, 120);
        }
        if (inTransaction) EXPECT_EQ(Sql("COMMIT"), "ok");
        const RepairRun run = Run(true);
        EXPECT_TRUE(run.Intact);
        // Only the run's start and end lines.
        EXPECT_EQ(run.Lines.size(), 2u) << ::testing::PrintToString(run.Lines);
        if (HasFailure()) break;
    }
}

}  // namespace
}  // namespace kavori
