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
    return EngineErrorOf([&] {
        TDataCursor* result = nullptr;
        statement.Execute(result, 0, nullptr, nullptr, false);
    });
}

std::string ErrorText(const std::optional<EKAVORIEngineError>& error) {
    if (!error) return "no error";
    return std::to_string(error->ErrorCode) + " " + error->ErrorMessage;
}

TEST_F(SqlExecuteTest, TransactionScripts) {
    const std::string notInProgress = "11949 Transaction not in progress for database '" + db->GetName() + "'";
    const std::string inProgress = "11949 Transaction already in progress for database '" + db->GetName() + "'";
    struct Case {
        const char* text;
        std::string error;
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
        statement->Prepare(c.text);
        const auto error = Executed(*statement);
        EXPECT_EQ(ErrorText(error), c.error);
        EXPECT_EQ(db->InTransaction(), c.inTransaction);
        if (error && c.error.find("Transaction") != std::string::npos) {
            // The folder is the table context of a transaction message.
            EXPECT_EQ(error->ErrorTable, db->GetName());
        }
        if (db->InTransaction()) db->Rollback();
    }
    EXPECT_NE(db->GetName().find(dir.Path), std::string::npos);
}

TEST_F(SqlExecuteTest, ScriptRunsWholeAgainOnEveryExecution) {
    auto statement = NewStatement();
    statement->Prepare("START TRANSACTION; ROLLBACK");
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        EXPECT_EQ(ErrorText(Executed(*statement)), "no error");
        EXPECT_FALSE(db->InTransaction());
        EXPECT_EQ(statement->Kind, sql::skRollback);
    }
}

TEST_F(SqlExecuteTest, OneStatementKeepsItsPreparedQueries) {
    auto statement = NewStatement();
    statement->Prepare("START TRANSACTION;");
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
    statement->TickCount = [&reads] { return 1000 + 5 * ((reads++ + 1) / 2); };
    statement->Prepare("START TRANSACTION; ROLLBACK; START TRANSACTION");
    EXPECT_EQ(ErrorText(Executed(*statement)), "no error");
    EXPECT_DOUBLE_EQ(statement->ExecutionTime, 0.015);
    EXPECT_DOUBLE_EQ(statement->MasterQuery->ExecutionTime, 0.005);
    EXPECT_EQ(statement->RowsAffected, 0);
    db->Rollback();
}

TEST_F(SqlExecuteTest, ClockGoingBackCountsNoTime) {
    auto statement = NewStatement();
    uint64_t ticks = 100;
    statement->TickCount = [&ticks] { return ticks--; };
    statement->Prepare("START TRANSACTION");
    EXPECT_EQ(ErrorText(Executed(*statement)), "no error");
    EXPECT_EQ(statement->ExecutionTime, 0);
    db->Rollback();
}

// One parameter as the query component hands it over: its descriptor and its value slot.
struct Param {
    uint8_t type;
    uint8_t subType;
    uint8_t scale;
    bool present;
    std::vector<uint8_t> value;  // the bytes after the null indicator; for a BLOB the bytes pointed at
};

// The descriptors and the value buffer of a list of parameters.
class ParamBlock {
public:
    explicit ParamBlock(const std::vector<Param>& params) : Descriptors(params.size(), std::vector<uint8_t>(kFieldDescSize)) {
        for (size_t i = 0; i < params.size(); ++i) {
            const Param& p = params[i];
            uint8_t* d = Descriptors[i].data();
            StoreLE<uint16_t>(d, static_cast<uint16_t>(i + 1));
            d[kFieldDescTypeOfs] = p.type;
            d[kFieldDescSubTypeOfs] = p.subType;
            d[kFieldDescPhysDecimalsOfs] = p.scale;
            StoreLE<uint16_t>(d + kFieldDescOffsetOfs, static_cast<uint16_t>(Values.size()));
            Values.push_back(p.present ? 1 : 0);
            if (p.type == ftBlob) {
                d[kFieldDescPhysSizeOfs] = 12;
                uint8_t slot[12];
                StoreLE<int32_t>(slot, static_cast<int32_t>(p.value.size()));
                StoreLE<uint64_t>(slot + 4, reinterpret_cast<uintptr_t>(p.value.data()));
                Values.insert(Values.end(), slot, slot + sizeof slot);
            } else {
                d[kFieldDescPhysSizeOfs] = static_cast<uint8_t>(p.value.size());
                Values.insert(Values.end(), p.value.begin(), p.value.end());
            }
        }
        for (const auto& d : Descriptors) Pointers.push_back(d.data());
    }

    std::vector<std::vector<uint8_t>> Descriptors;
    std::vector<const uint8_t*> Pointers;
    std::vector<uint8_t> Values;
};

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
    ASSERT_EQ(memo.DataSize, 10);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(memo.Data)), "memo text");

    const TExpToken& graphic = *statement->Parameters[4];
    ASSERT_EQ(graphic.DataSize, 4);
    EXPECT_EQ(std::memcmp(graphic.Data, "\x89PNG", 4), 0);
    EXPECT_EQ(graphic.IsNull, 0);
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
    statement->SetMaxRowCount(-1);
    EXPECT_EQ(statement->MasterQuery->MaxRowCount, -1);
}

}  // namespace
}  // namespace kavori::testing
