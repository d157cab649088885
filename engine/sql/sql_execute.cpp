// Running one query block: the dispatch by statement kind, its timing, and the transaction
// statements.
#include <string>

#include "engine/sql/sql_data_query.h"
#include "engine/sql/sql_statement.h"
#include "engine/storage/engine_error.h"

namespace kavori::sql {

void TDataQuery::ExecuteQuery(TDataCursor*& result) {
    const uint64_t start = Statement->TickCount();
    result = nullptr;
    switch (Kind) {
        case skSelect:
            RunSelectStatement(result);
            break;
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
