// Stand-ins for the SQL engine's statement and query blocks, for the expression parser and the
// layers that meet query blocks through sub-selects.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "engine/expressions/exp_parser.h"
#include "engine/expressions/exp_token.h"
#include "engine/expressions/sql_query.h"

namespace kavori::testing {

// A query block that parses nothing and answers like one with a one-column, empty result. Tests
// derive from it and override what they look at.
class FakeQuery : public TDataQuery {
public:
    void SetLiveResultRequest(uint8_t request) override { LiveRequest = request; }
    void Parse(uint8_t, int32_t, TDataQuery*) override {}
    int32_t GetResultFieldCount() override { return 1; }
    int64_t GetResultRecordCount() override { return 0; }
    bool ResolveSubSelectColumn(TExpToken*) override { return false; }
    void ApplySubSelectFilter(TExpToken*) override {}
    std::unique_ptr<TSourceTable> NewSourceTable() override { return nullptr; }
    TSourceTable* AddFunctionTable(std::unique_ptr<TSourceTable>) override { return nullptr; }
    bool AccumulateAggregates(bool, uint8_t*, uint8_t*) override { return true; }
    bool FinishAverages(bool, uint8_t*, uint8_t*) override { return true; }
    bool HavingFilter(bool, uint8_t*, uint8_t*) override { return true; }

    uint8_t LiveRequest = 0;
};

// A sub-select read as "SELECT <expression>" with the statement's parser, so markers and nesting
// inside it go through the same code as in the outer text. It keeps the expression and what the
// parser called it with.
class FakeSubSelect : public FakeQuery {
public:
    explicit FakeSubSelect(TExpressionParser*& parser) : Parser(parser) {}
    ~FakeSubSelect() override { FreeExpTokenTree(Where); }

    void Parse(uint8_t nested, int32_t second, TDataQuery* parent) override {
        NestedFlag = nested;
        Second = second;
        Parent = parent;
        if (!Parser->TokenIs("SELECT")) Parser->RaiseError("SELECT expected");
        Parser->NextToken();
        Where = Parser->ParseExpression(pfExtendedPredicates | pfParameters | pfSubSelects).release();
    }

    TExpressionParser*& Parser;
    TExpToken* Where = nullptr;
    uint8_t NestedFlag = 0;
    int32_t Second = -1;
    TDataQuery* Parent = reinterpret_cast<TDataQuery*>(1);
};

// A statement whose query blocks are `Query`s made with the statement's parser (set Parser before
// parsing). It owns the blocks it was given and lists the parameter markers in their order.
template <class Query = FakeSubSelect>
class FakeStatement : public TQueryStatement {
public:
    std::unique_ptr<TDataQuery> NewQuery() override { return std::make_unique<Query>(Parser); }
    TDataQuery* AddQuery(std::unique_ptr<TDataQuery> query) override {
        Queries.push_back(std::move(query));
        return Queries.back().get();
    }
    void AddParameter(TExpToken* node) override { Parameters.push_back(node); }

    TExpressionParser* Parser = nullptr;
    std::vector<std::unique_ptr<TDataQuery>> Queries;
    std::vector<TExpToken*> Parameters;
};

}  // namespace kavori::testing
