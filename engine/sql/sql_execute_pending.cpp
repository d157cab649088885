// The runs that the engine does not have yet. Each refuses with 11949 naming what was asked.
#include <string>

#include "engine/sql/sql_data_query.h"
#include "engine/storage/engine_error.h"

namespace kavori::sql {

namespace {

[[noreturn]] void RaiseNotRunnable(std::string_view what) {
    RaiseEngineError(KAVORI_SQLPARSE, {}, {}, {}, {}, {}, {},
                     LimitSqlText(std::string(what) + " cannot be run by this version of the engine"));
}

}  // namespace

void TDataQuery::CheckScanSortsRunnable() const {
    if (HasOrderBy || Distinct) RaiseNotRunnable("ORDER BY, GROUP BY and DISTINCT");
}

void TDataQuery::MergeUnion() { RaiseNotRunnable("UNION queries"); }

void TDataQuery::SortResult() {
    if (HasOrderBy) RaiseNotRunnable("ORDER BY");
}

void TDataQuery::RemoveDistinctDuplicates() { RaiseNotRunnable("DISTINCT"); }

}  // namespace kavori::sql
