// Running statements: the script loop, its time and the transaction statements, and the binding
// of parameters.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/storage/byte_order.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/field_keys.h"
#include "engine/storage/field_types.h"

#include "tests/sql/sql_test_support.h"

namespace kavori::testing {
namespace {

using SqlExecuteTest = SqlTest;

// Runs the prepared statement without parameters; the engine error it raised, if any.
std::optional<EKAVORIEngineError> Executed(sql::TQueryStatement& statement) {
    // The cursor pointer is local to the lambda and dropped, which suits the transaction scripts
    // this helper is used for.
    return EngineErrorOf([&] {
        TDataCursor* result = nullptr;
        statement.Execute(result, 0, nullptr, nullptr, false);
    });
}

// Puts code and message into one string, so a single comparison covers both and a failed check
// prints what was raised.
std::string ErrorText(const std::optional<EKAVORIEngineError>& error) {
    if (!error) return "no error";
    return std::to_string(error->ErrorCode) + " " + error->ErrorMessage;
}

// A statement whose result lives in the folder of its own directory holds that directory open:
// the caller may close its handle first, and the statement freed later gives the last use back.
TEST_F(SqlExecuteTest, AStatementMayOutliveItsCallersDirectoryHandle) {
    session.SetPrivateDir(dir.Path);
    RunRows("CREATE TABLE T (ID INTEGER, PRIMARY KEY (ID))");
    RunRows("INSERT INTO T (ID) VALUES (1)");
    EXPECT_EQ(RunRows("SELECT ID FROM T"), "1\n");
    // The order is the point here: the handle is closed while `ran` still holds the SELECT that
    // RunRows left in it, and only then is that statement freed. No expectation follows, so a
    // failure would show as an exception or a crash.
    session.CloseDirectory(db);
    db = nullptr;
    ran.reset();
}

TEST_F(SqlExecuteTest, TransactionScripts) {
    // The expected texts begin with the error code because ErrorText puts it in front of the
    // message.
    const std::string notInProgress = "11949 Transaction not in progress for database '" + db->GetName() + "'";
    const std::string inProgress = "11949 Transaction already in progress for database '" + db->GetName() + "'";
    struct Case {
        const char* text;
        std::string error;
        // State after the run, also after a failed one: statements before the failing one keep
        // their effect. In "START TRANSACTION; START TRANSACTION" the second fails and the first
        // one's transaction stays open.
        bool inTransaction;
    };
    const Case cases[] = {
        {"START TRANSACTION;", "no error", true},
        {"START TRANSACTION", "no error", true},
        // The empty statement is parsed only after the transaction started.
        {"START TRANSACTION;;",
         "11949 SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, or DROP keyword expected, instead found ';'", true},
        {"START TRANSACTION; COMMIT; COMMIT", notInProgress, false},
        {"START TRANSACTION; COMMIT WORK FLUSH", "no error", false},
        {"START TRANSACTION; START TRANSACTION", inProgress, true},
        {"START TRANSACTION; ROLLBACK WORK;", "no error", false},
        {"ROLLBACK", notInProgress, false},
        {"COMMIT", notInProgress, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto statement = NewStatement();
        // Prepare stands outside Executed, so an error raised here would not be taken for the
        // expected one. The ";;" case therefore also shows that its second statement is parsed
        // during Execute.
        statement->Prepare(c.text);
        const auto error = Executed(*statement);
        EXPECT_EQ(ErrorText(error), c.error);
        EXPECT_EQ(db->InTransaction(), c.inTransaction);
        // The search is case-sensitive: it picks the two transaction messages and passes over the
        // parse error, which names no transaction.
        if (error && c.error.find("Transaction") != std::string::npos) {
            // The folder is the table context of a transaction message.
            EXPECT_EQ(error->ErrorTable, db->GetName());
        }
        // All cases share one directory. A transaction left open would make the next case's START
        // TRANSACTION fail as already in progress.
        if (db->InTransaction()) db->Rollback();
    }
    // The messages above are compared with GetName() itself; this makes sure that the name really
    // holds the folder's path.
    EXPECT_NE(db->GetName().find(dir.Path), std::string::npos);
}

TEST_F(SqlExecuteTest, ScriptRunsWholeAgainOnEveryExecution) {
    auto statement = NewStatement();
    statement->Prepare("START TRANSACTION; ROLLBACK");
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        EXPECT_EQ(ErrorText(Executed(*statement)), "no error");
        EXPECT_FALSE(db->InTransaction());
        // Kind is that of the script's last statement after a run. The next run must still begin
        // at the first one: starting at ROLLBACK would raise "not in progress".
        EXPECT_EQ(statement->Kind, sql::skRollback);
    }
}

TEST_F(SqlExecuteTest, OneStatementKeepsItsPreparedQueries) {
    auto statement = NewStatement();
    statement->Prepare("START TRANSACTION;");
    // Kept as an address to compare after the second run: executing again must reuse the query
    // object made by Prepare, not build a new one.
    const sql::TDataQuery* master = statement->MasterQuery;
    EXPECT_EQ(ErrorText(Executed(*statement)), "no error");
    db->Rollback();
    EXPECT_EQ(ErrorText(Executed(*statement)), "no error");
    EXPECT_EQ(statement->MasterQuery, master);
    db->Rollback();
}

TEST_F(SqlExecuteTest, ScriptTimeIsTheSumOfItsStatements) {
    auto statement = NewStatement();
    // Every run of a statement takes 5 ms, nothing passes between the runs: reading r of the
    // clock gives 1000 + 5 * ((r + 1) / 2).
    uint64_t reads = 0;
    // Readings 0 to 5 give 1000, 1005, 1005, 1010, 1010, 1015. Taken in pairs, a start and an end
    // for each statement, they make three spans of 5 ms; a further reading anywhere would shift
    // the pairs and change the sum.
    statement->TickCount = [&reads] { return 1000 + 5 * ((reads++ + 1) / 2); };
    statement->Prepare("START TRANSACTION; ROLLBACK; START TRANSACTION");
    EXPECT_EQ(ErrorText(Executed(*statement)), "no error");
    // Times are in seconds: 3 * 5 ms = 0.015 for the script, while the master query holds the 5 ms
    // of a single statement.
    EXPECT_DOUBLE_EQ(statement->ExecutionTime, 0.015);
    EXPECT_DOUBLE_EQ(statement->MasterQuery->ExecutionTime, 0.005);
    EXPECT_EQ(statement->RowsAffected, 0);
    db->Rollback();
}

TEST_F(SqlExecuteTest, ClockGoingBackCountsNoTime) {
    auto statement = NewStatement();
    uint64_t ticks = 100;
    // The first reading is 100 and the second 99. Subtracted as unsigned numbers they would wrap
    // to an enormous time, so the expected result is exactly 0.
    statement->TickCount = [&ticks] { return ticks--; };
    statement->Prepare("START TRANSACTION");
    EXPECT_EQ(ErrorText(Executed(*statement)), "no error");
    EXPECT_EQ(statement->ExecutionTime, 0);
    db->Rollback();
}

std::vector<uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

std::vector<uint8_t> Int32Bytes(int32_t value) {
    std::vector<uint8_t> bytes(4);
    StoreLE<int32_t>(bytes.data(), value);
    return bytes;
}

TEST_F(SqlExecuteTest, BindParamsByPosition) {
    auto statement = Parsed("SELECT * FROM t WHERE a = ? AND b = ? AND c = ? AND d = ? AND e = ?");
    ASSERT_EQ(statement->Parameters.size(), 5u);
    const std::vector<uint8_t> bcd = {0x80, 0x12, 0x34, 0x56, 0, 0, 0, 0, 0, 0};
    // The fourth member tells whether a value is present: the third entry carries the bytes of 7
    // and must still bind as NULL, keeping its type.
    const std::vector<Param> params = {
        {ftInt32, fstNone, 0, true, Int32Bytes(42)},
        {ftBCD, fstNone, 4, true, bcd},
        {ftInt32, fstNone, 0, false, Int32Bytes(7)},
        {ftBlob, fstMemo, 0, true, Bytes("memo text")},
        {ftBlob, fstGraphic, 0, true, Bytes("\x89PNG")},
    };
    ParamBlock block(params);
    statement->BindParams(static_cast<uint16_t>(params.size()), block.Pointers.data(), block.Values.data());

    const TExpToken& int32 = *statement->Parameters[0];
    EXPECT_EQ(int32.DataType, ftInt32);
    EXPECT_EQ(int32.DataSize, 4);
    EXPECT_EQ(int32.IsNull, 0);
    EXPECT_EQ(LoadLE<int32_t>(int32.Data), 42);

    const TExpToken& decimal = *statement->Parameters[1];
    EXPECT_EQ(decimal.DataType, ftBCD);
    EXPECT_EQ(decimal.Scale, 4);
    ASSERT_EQ(decimal.DataSize, 10);
    EXPECT_EQ(std::memcmp(decimal.Data, bcd.data(), bcd.size()), 0);

    EXPECT_EQ(statement->Parameters[2]->IsNull, 1);
    EXPECT_EQ(statement->Parameters[2]->DataType, ftInt32);

    const TExpToken& memo = *statement->Parameters[3];
    EXPECT_EQ(memo.DataType, ftBlob);
    EXPECT_EQ(memo.SubType, fstMemo);
    // Nine characters and a closing zero, which the string comparison below relies on. The graphic
    // gets no such zero and stays at its 4 bytes.
    ASSERT_EQ(memo.DataSize, 10);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(memo.Data)), "memo text");

    const TExpToken& graphic = *statement->Parameters[4];
    ASSERT_EQ(graphic.DataSize, 4);
    EXPECT_EQ(std::memcmp(graphic.Data, "\x89PNG", 4), 0);
    EXPECT_EQ(graphic.IsNull, 0);
}

// A binding leaves nothing of the one before: the bytes past a shorter value, and a NULL's, are
// zero; a memo slot whose length is negative (as a damaged request could carry it) writes nothing.
TEST_F(SqlExecuteTest, BindParamsAgainLeavesNothingOfTheValuesBefore) {
    auto statement = Parsed("SELECT * FROM t WHERE a = ? AND b = ? AND c = ?");
    const std::vector<Param> first = {{ftInt32, fstNone, 0, true, Int32Bytes(42)},
                                      TextParam("abcdef"),
                                      {ftBlob, fstMemo, 0, true, Bytes("memo text")}};
    ParamBlock block(first);
    statement->BindParams(3, block.Pointers.data(), block.Values.data());
    const std::vector<Param> second = {
        {ftInt32, fstNone, 0, false, {}}, TextParam("xy"), {ftBlob, fstMemo, 0, true, {}}};
    ParamBlock again(second);
    // Finds the memo's slot through the offset in its descriptor and overwrites the length, which
    // starts one byte into the slot, with -1.
    StoreLE<int32_t>(again.Values.data() + LoadLE<uint16_t>(again.Descriptors[2].data() + kFieldDescOffsetOfs) + 1, -1);
    statement->BindParams(3, again.Pointers.data(), again.Values.data());

    const TExpToken& number = *statement->Parameters[0];
    EXPECT_EQ(number.IsNull, 1);
    // The NULL keeps the buffer of the earlier 42; its size is checked before four bytes are read
    // from it.
    ASSERT_GE(number.BufferSize, 4);
    EXPECT_EQ(LoadLE<int32_t>(number.Data), 0);
    const TExpToken& text = *statement->Parameters[1];
    ASSERT_EQ(text.DataSize, 3);
    // Looks past DataSize on purpose: "abcdef" with its zero filled seven bytes, so a binding that
    // wrote only "xy" and a zero would leave "def" visible here.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(text.Data), 7), std::string("xy\0\0\0\0\0", 7));
    EXPECT_EQ(statement->Parameters[2]->DataSize, 0);
}

TEST_F(SqlExecuteTest, BindParamsCountsMayDiffer) {
    const Param one = {ftInt32, fstNone, 0, true, Int32Bytes(1)};
    struct Case {
        size_t descriptors;
        std::vector<uint8_t> nulls;  // of the three markers after binding
    };
    const Case cases[] = {
        {4, {0, 0, 0}},  // the surplus descriptor is ignored
        {3, {0, 0, 0}},
        {1, {0, 1, 1}},  // markers without a descriptor stay untyped NULLs
        {0, {1, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.descriptors);
        // Parsed anew for each case, so a marker without a descriptor cannot show the value bound
        // by the case before.
        auto statement = Parsed("SELECT * FROM t WHERE a = ? AND b = ? AND c = ?");
        ParamBlock block(std::vector<Param>(c.descriptors, one));
        statement->BindParams(static_cast<uint16_t>(c.descriptors), block.Pointers.data(), block.Values.data());
        for (size_t i = 0; i < 3; ++i) {
            const TExpToken& marker = *statement->Parameters[i];
            EXPECT_EQ(marker.IsNull, c.nulls[i]) << i;
            EXPECT_EQ(marker.DataType, c.nulls[i] ? ftUnknown : ftInt32) << i;
        }
    }
}

TEST_F(SqlExecuteTest, MaxRowCountReachesTheMasterAfterParsing) {
    auto statement = Parsed("SELECT * FROM t");
    statement->SetMaxRowCount(10);
    EXPECT_EQ(statement->MasterQuery->MaxRowCount, 10);
    // The second call must replace the 10 already handed to the master query; a negative count is
    // passed on like any other.
    statement->SetMaxRowCount(-1);
    EXPECT_EQ(statement->MasterQuery->MaxRowCount, -1);
}

}  // namespace
}  // namespace kavori::testing
