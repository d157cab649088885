// What the SQL tests share: a statement fixture over a scratch database and a text dump of parsed
// statements and expression trees, so that a test compares one string with what it expects.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/engine_session.h"
#include "engine/expressions/exp_token.h"
#include "engine/sql/sql_data_query.h"
#include "engine/sql/sql_statement.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/field_keys.h"
#include "engine/storage/field_types.h"

#include "tests/common/engine_errors.h"
#include "tests/common/scratch_dir.h"
#include "tests/sql/sql_fixture.h"

namespace kavori::testing {

// An expression tree in one line: binary nodes as "(left op right)", unary ones as "op operand",
// functions and predicates as "NAME(arguments)", a sub-select as "(SELECT #n)" with n its place in
// the statement's query list. Strings are quoted, a parameter is "?". The marks of an ON condition
// follow a node as "{on}" or "{on k}" with k the join type of a comparison. With
// `constantValues` constants show their values instead of their source text (an evaluated
// constant keeps the text of the expression it came from).
std::string DumpTree(const TExpToken* tree, bool constantValues = false);

// Every query block of the statement, in list order, one clause a line; defaults are left out and
// the statement's own folder shows as "@db".
std::string DumpStatement(const sql::TQueryStatement& statement);

// One parameter as the query component hands it over: its descriptor and its value slot.
struct Param {
    uint8_t type;
    uint8_t subType;
    uint8_t scale;
    bool present;
    std::vector<uint8_t> value;  // the bytes after the null indicator; for a BLOB the bytes pointed at
};

// A 32-bit integer parameter with a value.
inline Param Int32Param(int32_t value) {
    Param param{ftInt32, fstNone, 0, true, std::vector<uint8_t>(sizeof(int32_t))};
    StoreLE<int32_t>(param.value.data(), value);
    return param;
}

// A text parameter with a value: its bytes and the closing zero.
inline Param TextParam(std::string_view value) {
    Param param{ftString, fstNone, 0, true, {value.begin(), value.end()}};
    param.value.push_back(0);
    return param;
}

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

// A database "db" over a scratch folder and the statements a test makes on it.
class SqlTest : public ::testing::Test {
protected:
    void SetUp() override { db = session.OpenDirectory("db", dir.Path); }

    std::unique_ptr<sql::TQueryStatement> NewStatement() { return std::make_unique<sql::TQueryStatement>(db); }

    // A statement with the text parsed, its queries not prepared.
    std::unique_ptr<sql::TQueryStatement> Parsed(std::string_view text) {
        auto statement = NewStatement();
        statement->ParseScript(text);
        return statement;
    }

    // The dump of the parsed text.
    std::string Dump(std::string_view text) { return DumpStatement(*Parsed(text)); }

    // Prepares and executes the text with the parameters; the rows of its result cursor, "(no
    // result)" without one. The statement is kept in `ran` until the next call.
    std::string RunRows(std::string_view text, const std::vector<Param>& params = {}) {
        ran = NewStatement();
        ran->Prepare(text);
        return ExecuteRows(*ran, params);
    }

    // Executes the prepared statement with the parameters; the rows of its result cursor, "(no
    // result)" without one.
    static std::string ExecuteRows(sql::TQueryStatement& statement, const std::vector<Param>& params = {}) {
        const ParamBlock block(params);
        TDataCursor* result = nullptr;
        statement.Execute(result, static_cast<uint16_t>(params.size()), block.Pointers.data(), block.Values.data(),
                          false);
        return result != nullptr ? RenderRows(*result) : "(no result)";
    }

    // The extra text (context item 6) of the 11949 that parsing the text raised; "no error" when
    // none was raised, "code <n>" for another code.
    std::string ParseError(std::string_view text) {
        auto statement = NewStatement();
        const auto error = EngineErrorOf([&] { statement->ParseScript(text); });
        if (!error) return "no error";
        if (error->ErrorCode != KAVORI_SQLPARSE) return "code " + std::to_string(error->ErrorCode);
        return error->ErrorMessage;
    }

    ScratchDir dir;
    TDataSession session;
    TDataDirectory* db = nullptr;
    std::unique_ptr<sql::TQueryStatement> ran;
};

}  // namespace kavori::testing
