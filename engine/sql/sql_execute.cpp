// Running one query block: the dispatch by statement kind, its timing, and the transaction
// statements.
#include <cassert>
#include <exception>
#include <string>
#include <vector>

#include "engine/core/data_table.h"
#include "engine/sql/sql_data_query.h"
#include "engine/sql/sql_statement.h"
#include "engine/storage/engine_error.h"

namespace kavori::sql {

void TDataQuery::ExecuteQuery(TDataCursor*& result) {
    const uint64_t start = Statement->TickCount();
    result = nullptr;
    switch (Kind) {
        case skSelect: {
            // The source cursors read in a run's blocks for as long as it lasts.
            struct TStatementReads {
                TDataQuery& Query;
                void Set(bool on) {
                    for (const auto& source : Query.SourceTables) {
                        if (source->Cursor != nullptr && source->Cursor->IsOpen()) source->Cursor->SetStatementReads(on);
                    }
                }
                ~TStatementReads() { Set(false); }
            } statementReads{*this};
            statementReads.Set(true);
            // A run on trust that finds a table changed under it is dropped and made again, locked.
            for (bool trust = true;; trust = false) {
                try {
                    // A table refused on the way gives back what the tables before it took.
                    BeginReadBracket(trust);
                    if (SelectRunStarting) SelectRunStarting();
                    RunSelectStatement(result);
                } catch (const TTrustedRunOutdated&) {
                    assert(trust);
                    EndReadBracket();
                    continue;
                } catch (...) {
                    try {
                        EndReadBracket();
                    } catch (...) {
                        // The run's own error is the one reported.
                    }
                    throw;
                }
                EndReadBracket();
                break;
            }
            break;
        }
        case skInsert:
        case skUpdate:
        case skDelete:
            RunDataChange();
            break;
        case skCreateTable:
        case skAlterTable:
        case skDropTable:
        case skCreateIndex:
        case skDropIndex:
            RunDefinition();
            break;
        case skStartTransaction:
        case skRollback:
        case skCommit:
            RunTransaction();
            break;
        default:
            break;
    }
    const uint64_t end = Statement->TickCount();
    ExecutionTime = end > start ? static_cast<double>(end - start) / 1000.0 : 0;
}

void TDataQuery::BeginReadBracket(bool trust) {
    assert(ReadBracket.empty());
    // WITH LOCKS holds the same lock itself, for as long as it says.
    if (WithLocks) return;
    for (const auto& source : SourceTables) {
        TDataCursor* cursor = source->Cursor.get();
        if (cursor == nullptr || !cursor->IsOpen() || cursor->IsRemote()) continue;
        const TDataTable* table = cursor->Table();
        if (table == nullptr || table->HoldsAltReadLock() || table->HoldsReadLock() || table->ReadsOnTrust()) continue;
        if (trust && cursor->BeginTrustedRead()) {
            ReadBracket.push_back(cursor);
            continue;
        }
        cursor->BeginReadAlt();
        if (table->HoldsAltReadLock()) ReadBracket.push_back(cursor);
    }
}

void TDataQuery::EndReadBracket() {
    // Every lock is given back even when one refuses; the first refusal goes on. The list keeps
    // its room for the next run.
    std::exception_ptr failure;
    for (TDataCursor* cursor : ReadBracket) {
        try {
            cursor->EndReadAlt();
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
    }
    ReadBracket.clear();
    if (failure) std::rethrow_exception(failure);
}

void TDataQuery::RunTransaction() {
    TDataDirectory& directory = *Statement->Directory;
    const bool active = directory.InTransaction();
    const auto refuse = [&](std::string_view what) {
        const std::string name = directory.GetName();
        RaiseEngineError(KAVORI_SQLPARSE, {}, {}, {}, name, {}, {},
                         LimitSqlText(std::string(what) + " for database '" + name + "'"));
    };
    if (Kind == skStartTransaction) {
        if (active) refuse("Transaction already in progress");
        directory.StartTransaction();
        return;
    }
    if (!active) refuse("Transaction not in progress");
    if (Kind == skRollback) {
        directory.Rollback();
    } else {
        directory.Commit(true, Flush != 0);
    }
}

}  // namespace kavori::sql
