// Query preparation: what a block needs between its parse and its first run.
#include "engine/sql/sql_data_query.h"
#include "engine/sql/sql_statement.h"

namespace kavori::sql {

// Transaction statements need nothing.
void TDataQuery::PrepareQuery() {}

}  // namespace kavori::sql
