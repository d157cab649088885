// Tables for the SQL tests, made through the cursor API from a short description, and the rows of a
// cursor as text.
//
//     CreateSqlTable(*db, {"items", "ID INTEGER, Name CHAR(10), Price DECIMAL(10,2)",
//                          {"PRIMARY(ID)", "UNIQUE NOCASE ByName(Name)"},
//                          {"1|bolt|0.25", "2|nut|null"}});
//     CreateSqlTable(*memory, SqlTableDef("scratch", "ID INTEGER").InMemoryTable());
//     RenderRows(cursor) == "1|bolt|0.25\n2|nut|null\n"
//     RenderRows(cursor, true): BLOB fields show their values
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/data_cursor.h"
#include "engine/core/data_directory.h"

namespace kavori::testing {

struct SqlTableDef {
    SqlTableDef(std::string name, std::string columns, std::vector<std::string> indexes = {},
                 std::vector<std::string> rows = {})
        : Name(std::move(name)), Columns(std::move(columns)), Indexes(std::move(indexes)), Rows(std::move(rows)) {}
    SqlTableDef& InMemoryTable() {
        InMemory = true;
        return *this;
    }
    SqlTableDef& EncryptedWith(std::string password) {
        Password = std::move(password);
        return *this;
    }

    std::string Name;
    // "Name TYPE, ...": the engine's SQL type keywords with their arguments (CHAR(10),
    // DECIMAL(10,2), AUTOINC, ...). Field numbers follow the order.
    std::string Columns;
    // "[UNIQUE] [NOCASE] [DESC] Name(column, ...)"; "PRIMARY(column, ...)" is the primary index,
    // without one the records keep their insertion order.
    std::vector<std::string> Indexes;
    // One text a row: the values in column order separated by '|', "null" for NULL, each in the
    // SQL form of its column's type; a BLOB column (MEMO, BLOB, ...) stores the text's bytes whole,
    // of any length. An AUTOINC column keeps the value given.
    std::vector<std::string> Rows;
    // A table of the in-memory database (make it in the session's "Memory" directory).
    bool InMemory = false;
    // Encrypts the table; the session knows the password only while the rows are stored.
    std::string Password;
};

// Creates the table in the directory and stores its rows through a cursor's appends. A
// description that cannot be read throws std::runtime_error.
void CreateSqlTable(TDataDirectory& directory, const SqlTableDef& table);

// Appends rows, written as in SqlTableDef::Rows, to an existing table the session can open.
void AppendSqlRows(TDataDirectory& directory, const std::string& table, const std::vector<std::string>& rows,
                   bool inMemory = false);

// The fields of the record (nullptr: every field NULL), each converted to its SQL text,
// separated by '|'; NULL as "null", a BLOB field as "(blob)".
std::string RenderRecord(const TDataCursor& cursor, const uint8_t* record);

// Every row of the cursor's view from its start, one line each, ended by '\n'. With `blobValues`
// a BLOB field that is not NULL shows its whole value instead of "(blob)" (for a cursor whose
// fields are its table's, as a plain cursor's and a materialised result's are).
std::string RenderRows(TDataCursor& cursor, bool blobValues = false);

}  // namespace kavori::testing
