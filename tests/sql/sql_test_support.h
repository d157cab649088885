// What the SQL tests share: a statement fixture over a scratch database and a text dump of parsed
// statements and expression trees, so that a test compares one string with what it expects.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "engine/core/data_directory.h"
#include "engine/core/engine_session.h"
#include "engine/expressions/exp_token.h"
#include "engine/sql/sql_data_query.h"
#include "engine/sql/sql_statement.h"

#include "tests/common/engine_errors.h"
#include "tests/common/scratch_dir.h"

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
};

}  // namespace kavori::testing
