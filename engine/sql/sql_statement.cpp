/*
 * Runs a script of SQL statements one at a time on one shared list of query blocks, whose head is
 * the master query. Preparing parses and readies the first statement only; Execute runs it, then
 * frees the blocks, parses, prepares and runs the next statement until the parser reaches the end
 * of the text. Within a statement the blocks are prepared and run from the back of the list, so a
 * block's sources are ready before the block that reads them. A statement on a remote directory
 * has no parser or master query here and passes its work to the Remote counterparts.
 */
#include "engine/sql/sql_statement.h"

#include <cassert>
#include <chrono>
#include <cstring>
#include <string>

#include "engine/storage/byte_order.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/field_keys.h"
#include "engine/storage/field_types.h"

namespace kavori::sql {

// The clock's starting point is arbitrary, so only the difference of two readings means anything.
// Fractions are cut off: 1999 microseconds read as 1.
uint64_t SteadyTickCount() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

TQueryStatement::TQueryStatement(TDataDirectory* directory) : Directory(directory) {
    assert(directory != nullptr);
    Directory->AddStatement(this);
    if (IsRemote()) {
        try {
            CreateRemote();
        } catch (...) {
            // The destructor does not run for an object whose constructor threw, so the directory
            // would keep a pointer to freed memory without this call.
            Directory->RemoveStatement(this);
            throw;
        }
        return;
    }
    CreateMasterQuery();
    Parser = std::make_unique<TExpressionParser>(this);
    Parser->ErrorCode = KAVORI_SQLPARSE;
    Parser->ContextName = kStatementContext;
}

TQueryStatement::~TQueryStatement() {
    // Unlisted first: closing a result may give back the last use of this very directory (a
    // result in its folder, after the caller closed its own handle), which frees it.
    Directory->RemoveStatement(this);
    if (IsRemote()) FreeRemote();
    FreeQueries();
    Parameters.clear();
    Parser.reset();
}

std::unique_ptr<kavori::TDataQuery> TQueryStatement::NewQuery() { return std::make_unique<TDataQuery>(this); }

TDataQuery* TQueryStatement::AddQuery(std::unique_ptr<kavori::TDataQuery> query) {
    assert(dynamic_cast<TDataQuery*>(query.get()) != nullptr);
    // Ownership moves to a local pointer before the limit is tested, so the block is freed when
    // RaiseError throws. The static cast relies on the block coming from NewQuery. With 255 blocks
    // in the list one more is accepted; with 256 it is refused.
    std::unique_ptr<TDataQuery> block(static_cast<TDataQuery*>(query.release()));
    if (Queries.size() >= kMaxQueryBlocks) {
        Parser->RaiseError("Query blocks nested or chained deeper than " + std::to_string(kMaxQueryBlocks) +
                           " levels are not allowed in SQL statement");
    }
    Queries.push_back(std::move(block));
    return Queries.back().get();
}

void TQueryStatement::AddParameter(TExpToken* node) { Parameters.push_back(node); }

TDataQuery* TQueryStatement::AddNewQuery() { return AddQuery(NewQuery()); }

// Blocks are popped one by one because a vector's clear() promises no order of destruction.
// Parameters still points into the freed trees afterwards, until ParseNextStatement empties it;
// nothing may bind values in between.
void TQueryStatement::FreeQueries() {
    MasterQuery = nullptr;
    while (!Queries.empty()) Queries.pop_back();
}

void TQueryStatement::CreateMasterQuery() {
    assert(Queries.empty());
    Queries.push_back(std::make_unique<TDataQuery>(this));
    MasterQuery = Queries.front().get();
}

void TQueryStatement::ParseScript(std::string_view text) {
    Text.assign(text);
    ParseFirstStatement();
}

void TQueryStatement::ParseFirstStatement() {
    ScriptMoved = 0;
    Parser->ErrorCode = KAVORI_SQLPARSE;
    Parser->ErrorTableName.clear();
    Parser->ContextName = kStatementContext;
    Parser->SetText(Text);
    // Reads the first token, since ParseNextStatement starts from the parser's current token.
    // Later statements need no such step: the parser already stands on the token where the one
    // before stopped.
    Parser->NextToken();
    ParseNextStatement();
}

void TQueryStatement::Prepare(std::string_view text) {
    if (IsRemote()) return PrepareRemote(text);
    ParseScript(text);
    AfterParse();
}

void TQueryStatement::ParseNextStatement() {
    // Must come before Parse, which refills the list through AddParameter; the old markers belong
    // to an earlier parse.
    Parameters.clear();
    MasterQuery->Parse(0, 0, nullptr);
    for (TExpToken* marker : Parameters) {
        marker->DataType = ftUnknown;
        marker->IsNull = 1;
    }
}

void TQueryStatement::AfterParse() {
    Kind = MasterQuery->Kind;
    if (Kind == skSelect) {
        MasterQuery->RequestLive = RequestLive;
        MasterQuery->MaxRowCount = MaxRowCount;
    } else {
        MasterQuery->RequestLive = 1;
        MasterQuery->MaxRowCount = -1;
    }
    // Sub-selects, UNION members and INSERT sources come after the query that uses them.
    for (size_t i = Queries.size(); i-- > 0;) Queries[i]->PrepareQuery();
    Live = MasterQuery->Live;
    Borrowed = MasterQuery->Borrowed;
    SelectStar = MasterQuery->SelectStar;
    // Fires for every statement of a script as it is prepared, and again for the first one when a
    // later run rewinds.
    if (PreparedCallback.Assigned()) {
        PreparedCallback.Func(PreparedCallback.Owner, this, Kind, Live != 0, Borrowed != 0, SelectStar != 0);
    }
}

void TQueryStatement::Execute(TDataCursor*& result, uint16_t paramCount, const uint8_t* const* descriptors,
                              const uint8_t* values, bool progressWanted) {
    if (IsRemote()) return ExecuteRemote(result, paramCount, descriptors, values, progressWanted);
    result = nullptr;
    if (ScriptMoved) {
        // The queries at hand are those of the script's last statement: run it from its start.
        FreeQueries();
        CreateMasterQuery();
        ParseFirstStatement();
        AfterParse();
    }
    if (paramCount > 0) BindParams(paramCount, descriptors, values);
    RunQueries(result);
    // RunQueries overwrites ExecutionTime and RowsAffected with the figures of one statement, so
    // the script's totals are kept in locals and written back after each pass.
    double time = ExecutionTime;
    int32_t rows = RowsAffected;
    int32_t rowsAtStart = rows;
    while (Parser->TokenKind != tkEndOfText) {
        // Set before the blocks are freed, so that a later statement that fails to parse or run
        // still makes the next Execute rewind.
        ScriptMoved = 1;
        result = nullptr;  // owned by the queries about to be freed
        FreeQueries();
        CreateMasterQuery();
        ParseNextStatement();
        AfterParse();
        RunQueries(result);
        time += ExecutionTime;
        // Example: an INSERT of 3 rows, START TRANSACTION (3 is remembered), an INSERT of 5 (total
        // 8), then ROLLBACK brings the total back to 3. The time of the undone statements still
        // counts.
        switch (Kind) {
            case skStartTransaction:
                rowsAtStart = rows;
                break;
            case skRollback:
                rows = rowsAtStart;
                break;
            default:
                rows += RowsAffected;
        }
        ExecutionTime = time;
        RowsAffected = rows;
    }
}

// A slot starts with one byte that is zero for NULL; the value follows it. Values are copied into
// the markers, so the caller's buffers are not needed after the call. Surplus descriptors are
// ignored, and markers without a descriptor keep what they held.
void TQueryStatement::BindParams(uint16_t paramCount, const uint8_t* const* descriptors, const uint8_t* values) {
    if (IsRemote()) return BindParamsRemote(paramCount, descriptors, values);
    for (size_t i = 0; i < paramCount && i < Parameters.size(); ++i) {
        const uint8_t* descriptor = descriptors[i];
        TExpToken& marker = *Parameters[i];
        const uint8_t type = descriptor[kFieldDescTypeOfs];
        const uint8_t subType = descriptor[kFieldDescSubTypeOfs];
        const uint8_t* slot = values + LoadLE<uint16_t>(descriptor + kFieldDescOffsetOfs);
        marker.DataType = type;
        marker.SubType = subType;
        marker.IsNull = slot[0] == 0;
        // The bytes past the bound value are zero, as a NULL's are: nothing of the value bound
        // before (a longer one, or a value where a NULL comes now) is left to be compared.
        const auto bind = [&marker](int32_t size, const uint8_t* bytes, int32_t length) {
            marker.SetDataSize(size);
            if (marker.BufferSize > 0) std::memset(marker.Data, 0, static_cast<size_t>(marker.BufferSize));
            if (length > 0) std::memcpy(marker.Data, bytes, static_cast<size_t>(length));
        };
        if (type != ftBlob) {
            const uint8_t size = descriptor[kFieldDescPhysSizeOfs];
            marker.Scale = descriptor[kFieldDescPhysDecimalsOfs];
            bind(size, slot + 1, size);
            continue;
        }
        // A BLOB slot: the int32 length, then the 64-bit address of the bytes.
        const int32_t length = LoadLE<int32_t>(slot + 1);
        const auto* bytes = reinterpret_cast<const uint8_t*>(LoadLE<uintptr_t>(slot + 1 + sizeof(int32_t)));
        marker.Scale = 0;
        // A memo gets one byte more than its text, left zero by the fill in bind: "abc" has length
        // 3 and takes 4 bytes, the last a terminator. Other BLOBs take their exact length.
        bind(subType == fstMemo ? length + 1 : length, bytes, length);
    }
}

bool TQueryStatement::HasUnion() const {
    for (const auto& query : Queries) {
        if (query->HeadsUnion || query->UnionMember) return true;
    }
    return false;
}

void TQueryStatement::RunQueries(TDataCursor*& result) {
    double time = 0;
    int32_t rows = 0;
    const bool unions = HasUnion();
    // Stops before index 0, since the master runs last and hands its cursor to the caller. The
    // cursor of any other block is not passed on from here.
    for (size_t i = Queries.size(); i-- > 1;) {
        TDataQuery& query = *Queries[i];
        TDataCursor* own = nullptr;
        query.ExecuteQuery(own);
        // The members of a union stand behind its head in the list, so they have already run when
        // the head merges them. Sorting follows the merge because the order applies to the
        // combined rows. A head that is itself a member is not merged here.
        if (query.HeadsUnion && !query.UnionMember) {
            query.MergeUnion();
            query.SortResult();
        }
        time += query.ExecutionTime;
        if (unions) rows += query.RowsAffected;
    }
    MasterQuery->ExecuteQuery(result);
    time += MasterQuery->ExecutionTime;
    if (MasterQuery->HeadsUnion) {
        MasterQuery->MergeUnion();
        MasterQuery->SortResult();
        rows += MasterQuery->RowsAffected;
    } else {
        // Replaces the sum from the loop: an INSERT fed by a UNION reports the rows of the INSERT
        // alone, not those its source blocks counted.
        rows = MasterQuery->RowsAffected;
    }
    ExecutionTime = time;
    RowsAffected = rows;
}

void TQueryStatement::SetMaxRowCount(int32_t value) {
    if (value == MaxRowCount) return;
    MaxRowCount = value;
    // AfterParse hands over the limit only when a statement is prepared, so a change made later
    // has to reach the existing master query directly. There is none on a remote statement.
    if (MasterQuery != nullptr) MasterQuery->MaxRowCount = value;
}

void TQueryStatement::SetPasswordCallback(void* userData, TStatementPasswordFunction routine) {
    PasswordCallback.Owner = userData;
    PasswordCallback.Func = routine;
}

void TQueryStatement::SetProgressCallback(void* userData, TStatementProgressFunction routine) {
    ProgressCallback.Owner = userData;
    ProgressCallback.Func = routine;
}

// Without a callback the read brackets still end, and abort keeps the value the caller gave it.
void TQueryStatement::DoProgress(uint16_t percent, bool& abort) {
    // A run that reports progress is long enough to let writers in between its reads, and the
    // callback may itself write.
    for (const auto& query : Queries) query->EndReadBracket();
    if (ProgressCallback.Assigned()) ProgressCallback.Func(ProgressCallback.Owner, this, percent, abort);
}

bool TQueryStatement::RequestPassword() {
    return PasswordCallback.Assigned() && PasswordCallback.Func(PasswordCallback.Owner, this);
}

}  // namespace kavori::sql
