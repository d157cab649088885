// The SQL statement: the engine's handle on one SQL text.
//
// A statement runs in one database directory. It owns the expression parser that reads its text,
// the list of its query blocks (the master query first, then every UNION member, INSERT source
// and IN sub-select in the order the parser adds them) and the list of the parameter markers of
// its current statement, and it relays progress reports and password requests to the callbacks
// its user set. At most kMaxQueryBlocks blocks make up one statement.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/engine_session.h"
#include "engine/expressions/exp_parser.h"
#include "engine/expressions/sql_query.h"
#include "engine/sql/sql_data_query.h"

namespace kavori::sql {

class TQueryStatement;

// Asked when an encrypted source table needs a password: true to go on with the password now
// known to the session.
using TStatementPasswordFunction = bool (*)(void* userData, TQueryStatement* statement);
// Progress in percent; setting abort stops the run.
using TStatementProgressFunction = void (*)(void* userData, TQueryStatement* statement, uint16_t percent,
                                            bool& abort);
// The statement was prepared.
using TStatementPreparedFunction = void (*)(void* userData, TQueryStatement* statement, uint8_t kind, bool live,
                                            bool borrowed, bool selectStar);
// One step of a run.
using TStatementStepFunction = void (*)(void* userData, TQueryStatement* statement, uint16_t step);

// Query blocks one statement may hold: UNION members, INSERT sources and sub-selects together,
// the master query included.
constexpr size_t kMaxQueryBlocks = 256;

class TQueryStatement : public kavori::TQueryStatement {
public:
    // Registers with the directory and creates the parser (error code 11949) and an empty master
    // query.
    explicit TQueryStatement(TDataDirectory* directory);
    // Frees the queries (last first), the parameter list and the parser, then unregisters.
    ~TQueryStatement() override;

    TQueryStatement(const TQueryStatement&) = delete;
    TQueryStatement& operator=(const TQueryStatement&) = delete;

    std::unique_ptr<kavori::TDataQuery> NewQuery() override;
    // Refuses a block beyond kMaxQueryBlocks with 11949 (the query is freed).
    TDataQuery* AddQuery(std::unique_ptr<kavori::TDataQuery> query) override;
    void AddParameter(TExpToken* node) override;

    // A new query appended to the list.
    TDataQuery* AddNewQuery();
    // Frees every query, last first.
    void FreeQueries();
    // An empty master query at the head of the (empty) list.
    void CreateMasterQuery();

    // Parses the first statement of the text into the master query (and the blocks it brings).
    void Prepare(std::string_view text);

    // Stores the limit and copies it into the master query; nothing when unchanged.
    void SetMaxRowCount(int32_t value);
    void SetPasswordCallback(void* userData, TStatementPasswordFunction routine);
    void SetProgressCallback(void* userData, TStatementProgressFunction routine);

    TDataSession* GetSession() const { return Directory->Session(); }
    uint16_t GetProgressInterval() const { return GetSession()->GetProgressInterval(); }
    // Calls the progress callback when one is set.
    void DoProgress(uint16_t percent, bool& abort);
    // Calls the password callback; false when none is set.
    bool RequestPassword();

    TDataDirectory* Directory;
    int32_t RemoteHandle = 0;
    std::unique_ptr<TExpressionParser> Parser;
    TDataQuery* MasterQuery = nullptr;  // the first query of the list
    std::vector<std::unique_ptr<TDataQuery>> Queries;
    std::vector<TExpToken*> Parameters;  // markers of the current statement; owned by their trees
    TCallbackPair<TStatementPasswordFunction> PasswordCallback;
    TCallbackPair<TStatementProgressFunction> ProgressCallback;
    TCallbackPair<TStatementPreparedFunction> PreparedCallback;
    TCallbackPair<TStatementStepFunction> StepCallback;
    uint8_t Kind = skUnknown;          // of the master query
    double ExecutionTime = 0;          // seconds, summed over the script
    uint8_t RequestLive = 0;           // copied into the master query of a SELECT
    int32_t MaxRowCount = -1;
    uint8_t Live = 0;
    uint8_t Borrowed = 0;
    uint8_t SelectStar = 0;
    int32_t RowsAffected = 0;          // summed over the script
};

}  // namespace kavori::sql
