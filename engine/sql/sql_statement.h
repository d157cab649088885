// The SQL statement: the engine's handle on one SQL text.
//
// A statement runs in one database directory. It owns the expression parser that reads its text,
// the list of its query blocks (the master query first, then every UNION member, INSERT source
// and IN sub-select in the order the parser adds them) and the list of the parameter markers of
// its current statement, and it relays progress reports and password requests to the callbacks
// its user set. At most kMaxQueryBlocks blocks make up one statement.
#pragma once

#include <cstdint>
#include <functional>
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

// Milliseconds of a monotonic clock; every query block times its run with it.
using TTickSource = std::function<uint64_t()>;
// The engine's clock: std::chrono::steady_clock in whole milliseconds.
uint64_t SteadyTickCount();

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

    // Loads the text and parses its first statement into the master query (and the blocks it
    // brings), without preparing them.
    void ParseScript(std::string_view text);
    // ParseScript, then AfterParse. RequestLive must be set before.
    void Prepare(std::string_view text);
    // Takes the kind from the master query, hands a SELECT master the statement's RequestLive and
    // MaxRowCount (other kinds: live requested, no limit), prepares every query last first and
    // copies live, borrowed and select-star back.
    void AfterParse();

    // Binds the parameters, runs the script and hands back the result cursor of its last
    // statement (nullptr unless it is a SELECT). A later statement of the script is parsed only
    // after the ones before it ran. Time and rows are summed over the script; a ROLLBACK takes
    // back the rows counted since its START TRANSACTION. `descriptors` are the 768-byte parameter
    // descriptors, `values` the buffer they point into; `progressWanted` matters to a server only.
    void Execute(TDataCursor*& result, uint16_t paramCount, const uint8_t* const* descriptors,
                 const uint8_t* values, bool progressWanted);
    // Binds descriptor i to the i-th parameter marker, for i below both counts.
    void BindParams(uint16_t paramCount, const uint8_t* const* descriptors, const uint8_t* values);
    // Runs the queries of the current statement, last first, the master into `result`; stores the
    // time and the rows.
    void RunQueries(TDataCursor*& result);
    // Some query heads a UNION or is a UNION member.
    bool HasUnion() const;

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

    // ---- Script state --------------------------------------------------------------------------

    TTickSource TickCount = SteadyTickCount;  // read around every query block's run
    std::string Text;                  // the script, kept to run it again from its start
    uint8_t ScriptMoved = 0;           // a statement after the first was parsed: rewind first

private:
    // Loads Text into the parser and parses its first statement.
    void ParseFirstStatement();
    // Clears the parameter markers, parses one statement from the parser's current token into the
    // master query and marks every marker an untyped NULL until BindParams gives it a value.
    void ParseNextStatement();
};

}  // namespace kavori::sql
