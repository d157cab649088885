// What the expression and cursor layers need from the SQL engine, as abstract classes. The SQL
// engine derives its statement, query-block and source-table objects from them; the lower layers
// only hold and call these, so their libraries never link against the SQL engine. The GROUP BY
// callbacks of the record sort are in engine/storage/sql_services.h.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/storage/sql_services.h"

namespace kavori {

class TExpToken;    // engine/expressions/exp_token.h
class TDataCursor;  // engine cursor (core layer)
class TDataQuery;
class TSourceTable;

// Common root of the SQL engine's objects that lower layers meet as callback owners or parser
// owners, so they can ask which kind of object they hold (dynamic_cast).
class TSqlObject {
public:
    virtual ~TSqlObject() = default;
};

// The SQL statement. It owns the expression parser of its text, the list of its query blocks
// and the list of its parameter-marker nodes. It registers with its directory when created
// and unregisters when destroyed; a directory may delete statements still listed with it.
class TQueryStatement : public TSqlObject {
public:
    // A new, empty query block of this statement (no clauses, statement kind 0, row limit
    // -1). It is not yet in the statement's list: hand it to AddQuery.
    virtual std::unique_ptr<TDataQuery> NewQuery() = 0;

    // Appends the query to the statement's list, which owns it from now on; returns it.
    virtual TDataQuery* AddQuery(std::unique_ptr<TDataQuery> query) = 0;

    // Appends a parameter-marker node ('?') in the order the markers appear in the text. The
    // node stays owned by its expression tree; the statement binds values into it (DataType,
    // DataSize, the value and IsNull) before execution.
    virtual void AddParameter(TExpToken* node) = 0;
};

// One query block of the SQL engine. A sub-select node refers to one through SubQuery. It owns
// the GROUP BY callbacks it hands to the record sort of its result table.
class TDataQuery : public TSqlObject, public TSortCallbackOwner {
public:
    // Asks for a live result where the SQL engine can give one (1) or not (0).
    virtual void SetLiveResultRequest(uint8_t request) = 0;

    // Parses one statement from the statement parser's current token. `nested` marks a
    // sub-select or an INSERT source, `unionMember` a UNION member, which follows the query
    // `prior`. For a sub-select (nested 1, unionMember 0, no prior query) the current token is
    // SELECT; the parse consumes the whole sub-select and leaves the parser on the first token
    // after it. A syntax error raises engine error 11949 with the SQL engine's message.
    virtual void Parse(uint8_t nested, int32_t unionMember, TDataQuery* prior) = 0;

    // Number of fields of the query's result cursor.
    virtual int32_t GetResultFieldCount() = 0;

    // Number of records the query's result cursor shows now (with its filters applied).
    virtual int64_t GetResultRecordCount() = 0;

    // Finds the query's single result column for a sub-select node; on success sets the
    // node's FieldNumber, TableName, DataType, SubType, DataSize and Scale (and SourceTable
    // for a live result) and returns true.
    virtual bool ResolveSubSelectColumn(TExpToken* node) = 0;

    // For an IN (SELECT ...) test: equalNode is a binary "=" node whose Left is the evaluated
    // outer value and whose Right the evaluated sub-select node. Filters the query's result
    // cursor to the rows whose result column equals the value (GetResultRecordCount then
    // tells whether the predicate holds). Errors of the filter operations pass through.
    virtual void ApplySubSelectFilter(TExpToken* equalNode) = 0;

    // A new source-table object of this query with an empty join list, not yet listed.
    virtual std::unique_ptr<TSourceTable> NewSourceTable() = 0;

    // Appends a table made for a LASTAUTOINC or IDENT_CURRENT argument to the query's list of
    // function tables, which owns it, opens it before execution and frees it; returns it.
    virtual TSourceTable* AddFunctionTable(std::unique_ptr<TSourceTable> table) = 0;
};

// One table of a query.
class TSourceTable : public TSqlObject {
public:
    // The table's open cursor, or nil while it is not open.
    virtual TDataCursor* GetCursor() = 0;

    // Sets the table from a reference of the form used in SQL (a ".DAT" extension is
    // stripped; the in-memory database, a path or the statement's database is resolved) and
    // makes the table name the default correlation name. Does nothing while the cursor is
    // open.
    virtual void SetTableName(const std::string& tableReference) = 0;
};

}  // namespace kavori
