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

// The first row of an aggregate-only block is taken as it is; folding a further one into an
// aggregate column is not built (a block of constants, LASTAUTOINC among them, needs none).
bool TDataQuery::AccumulateAggregates(bool start, uint8_t* /*recordA*/, uint8_t* /*recordB*/) {
    if (start) return true;
    for (const auto& column : SelectList) {
        if (column->Aggregate != akNone) RaiseNotRunnable("Aggregates over more than one row");
    }
    return true;
}

void TDataQuery::GroupResult() { RaiseNotRunnable("GROUP BY"); }

}  // namespace kavori::sql
