// The generator of the Data folder: every table of the schema made through the table component
// from its definitions and filled with rows, and the blank-data archive of the project tables.
// The build runs it on the rows of data/rows (ko_make_data); tests run it on rows of their own.
//
// Rows come as text (a CSV file, UTF-8) or as values. Text becomes Windows-1252, the records'
// code page; a character outside it, a wrong column count or a value the column's type cannot
// hold is an EDataError naming file and line.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "data_schema.h"
#include "platform/db/fields.h"

namespace kodata {

class EDataError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The rows of one table: the columns they give (by name, any subset in any order) and the values
// (Null leaves the column empty). An auto-increment column is not written: the engine numbers
// the rows, and a value given for it must be the number the row receives.
struct TDataRows {
    std::string Table;
    std::vector<std::string> Columns;
    std::vector<std::vector<db::Variant>> Rows;
};

// The table of the schema named `name` (case ignored); EDataError when none.
const TSchemaTable& SchemaTable(std::string_view name);

// UTF-8 text as Windows-1252 bytes; false when a character has no byte there, is NUL, or the
// text is no UTF-8.
bool Utf8ToWindows1252(std::string_view text, std::string& out);

// Reads rows in CSV (RFC 4180: ',' between values, '"' around values that hold ',', '"' or line
// breaks, '""' for a '"' inside). The first record names the columns; an empty value is Null.
// Values by column type: string and memo the text (made Windows-1252; a string no longer than its
// size), integer and autoinc a 32-bit whole number, float and money a number with '.', boolean
// "true" or "false". `fileName` names the source in errors ("kesmain.csv:12: ...").
TDataRows ParseRows(const TSchemaTable& table, std::string_view text, const std::string& fileName);
// The same on a file; the table is the file's name without ".csv".
TDataRows ReadRowsFile(const std::string& path);

// Makes every table of the schema in `folder` (which must hold none of them) and appends the rows
// given for each (rows of a table not in the schema: EDataError). Components are started and shut
// down around the work (calls nest with a caller's own start-up).
void WriteTables(const std::string& folder, const std::vector<TDataRows>& rows);
// Makes the project tables, empty, in a private folder and stores their files in a zip archive at
// `zipPath`: entries sorted by name, each with a fixed time and mode, so that two runs give the
// same bytes.
void WriteBlankDataArchive(const std::string& zipPath);
// WriteTables, then the archive as "blankdata.zip" in the folder.
void WriteDataFolder(const std::string& folder, const std::vector<TDataRows>& rows);

}  // namespace kodata
