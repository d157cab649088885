// INSERT, UPDATE and DELETE, the table and index definitions and the transaction statements.
#include "engine/sql/sql_data_query.h"

namespace kavori::sql {

void TDataQuery::ParseInsert() { RaiseSqlError("INSERT statements are not supported"); }

void TDataQuery::ParseUpdate() { RaiseSqlError("UPDATE statements are not supported"); }

void TDataQuery::ParseDelete() { RaiseSqlError("DELETE statements are not supported"); }

void TDataQuery::ParseCreateTable() { RaiseSqlError("CREATE TABLE statements are not supported"); }

void TDataQuery::ParseAlterTable() { RaiseSqlError("ALTER TABLE statements are not supported"); }

void TDataQuery::ParseDropTable() { RaiseSqlError("DROP TABLE statements are not supported"); }

void TDataQuery::ParseCreateIndex() { RaiseSqlError("CREATE INDEX statements are not supported"); }

void TDataQuery::ParseDropIndex() { RaiseSqlError("DROP INDEX statements are not supported"); }

void TDataQuery::ParseStartTransaction() { RaiseSqlError("START TRANSACTION statements are not supported"); }

void TDataQuery::ParseRollback() { RaiseSqlError("ROLLBACK statements are not supported"); }

void TDataQuery::ParseCommit() { RaiseSqlError("COMMIT statements are not supported"); }

}  // namespace kavori::sql
