/*
 * Builds tables for SQL tests from short texts and turns cursor contents back into text that a
 * test can compare. CreateSqlTable has the engine's parser read the column and index texts,
 * creates the table and passes any rows to AppendSqlRows, which opens a cursor and stores each
 * '|'-separated row through the engine's value conversion. RenderRecord and RenderRows go the
 * opposite way and share one field renderer. A malformed description or row raises
 * std::runtime_error quoting the offending text.
 */
#include "tests/sql/sql_fixture.h"

#include <cstring>
#include <stdexcept>

#include "engine/core/cursor_descs.h"
#include "engine/core/engine_session.h"
#include "engine/expressions/exp_parser.h"
#include "engine/expressions/value_convert.h"
#include "engine/storage/blob_file.h"
#include "engine/storage/collation.h"
#include "engine/storage/field_keys.h"
#include "engine/storage/index_file.h"

#include "tests/common/fake_table.h"
#include "tests/core/table_builders.h"

namespace kavori::testing {

namespace {

// Being [[noreturn]], it may end a function that has a result, as in FieldNumberOf, without a
// return after it.
[[noreturn]] void Fail(const std::string& what, const std::string& text) {
    throw std::runtime_error("SQL test table: " + what + " in '" + text + "'");
}

// An argument the type was written without counts as 0, so ReadColumns can ask for both arguments
// whatever the type.
int32_t IntegerArgument(const TExpToken& type, int32_t index) {
    const TExpToken* argument = type.GetArgument(index);
    if (argument == nullptr || argument->Data == nullptr) return 0;
    int32_t value = 0;
    std::memcpy(&value, argument->Data, sizeof value);
    return value;
}

// "Name TYPE, ..." read by the engine's own data-type parser.
std::vector<TFieldDescImage> ReadColumns(const std::string& text) {
    std::vector<TFieldDescImage> fields;
    TExpressionParser parser(nullptr);
    parser.ContextName = "test table";
    parser.SetText(text);
    parser.NextToken();
    while (parser.TokenKind != tkEndOfText) {
        if (!parser.IsNameOrString()) Fail("column name expected", text);
        const std::string name = parser.TokenText();
        parser.NextToken();
        TExpTokenPtr type = NewExpTokenPtr();
        parser.ParseDataType(*type, 0, false);
        // Fields are numbered from 1 in the order of the text; StoreRow matches the values of a
        // row to columns by the same numbers.
        const auto number = static_cast<uint16_t>(fields.size() + 1);
        fields.push_back(MakeField(number, name, type->DataType, type->SubType,
                                   static_cast<uint8_t>(IntegerArgument(*type, 1)),
                                   static_cast<uint8_t>(IntegerArgument(*type, 2))));
        if (parser.TokenKind == ',') {
            // A comma at the very end of the text is accepted, because the loop condition then
            // meets tkEndOfText.
            parser.NextToken();
        } else if (parser.TokenKind != tkEndOfText) {
            Fail("',' expected after column " + name, text);
        }
    }
    return fields;
}

uint16_t FieldNumberOf(const std::vector<TFieldDescImage>& fields, const std::string& name, const std::string& text) {
    for (const TFieldDescImage& field : fields) {
        if (AnsiSameText(cursordesc::FieldName(field.data()), name)) return cursordesc::FieldNumber(field.data());
    }
    Fail("unknown column " + name, text);
}

// The primary index first (empty: insertion order), then the secondary ones.
std::vector<TIndexDescImage> ReadIndexes(const std::vector<TFieldDescImage>& fields,
                                         const std::vector<std::string>& texts) {
    // Slot 0 is reserved for the primary index and keeps its value-initialised descriptor when no
    // text names PRIMARY.
    std::vector<TIndexDescImage> indexes(1);
    for (const std::string& text : texts) {
        TExpressionParser parser(nullptr);
        parser.SetText(text);
        parser.NextToken();
        bool unique = false;
        bool noCase = false;
        bool descending = false;
        std::string name;
        while (parser.TokenKind != '(') {
            if (!parser.IsNameOrString()) Fail("index name expected", text);
            // The name has to be the last word before the parenthesis: "UNIQUE NOCASE ByCity
            // (City)" sets two flags and then the name, while "ByCity DESC (City)" fails at DESC.
            if (!name.empty()) Fail("'(' expected after the index name", text);
            if (parser.TokenIs("UNIQUE")) {
                unique = true;
            } else if (parser.TokenIs("NOCASE")) {
                noCase = true;
            } else if (parser.TokenIs("DESC")) {
                descending = true;
            } else {
                name = parser.TokenText();
            }
            parser.NextToken();
        }
        std::vector<uint16_t> columns;
        // Each pass begins on '(' or ',' and steps over it first, so at least one column is
        // required and a comma must be followed by another.
        do {
            parser.NextToken();
            if (!parser.IsNameOrString()) Fail("index column expected", text);
            columns.push_back(FieldNumberOf(fields, parser.TokenText(), text));
            parser.NextToken();
        } while (parser.TokenKind == ',');
        if (parser.TokenKind != ')') Fail("')' expected", text);
        const bool primary = AnsiSameText(name, "PRIMARY");
        // The primary index is stored without a name and is unique even when the text does not say
        // UNIQUE.
        TIndexDescImage index = IndexDesc(primary ? "" : name, columns, unique || primary, descending, noCase);
        if (primary) {
            // A second PRIMARY text replaces the first; secondary indexes follow from slot 1 in
            // the order given.
            indexes[0] = index;
        } else {
            indexes.push_back(index);
        }
    }
    return indexes;
}

// Gives one value more than there are bars: "7||x" becomes "7", "" and "x", and an empty row
// becomes one empty value. There is no escape, so a value cannot contain a bar itself.
std::vector<std::string> SplitRow(const std::string& row) {
    std::vector<std::string> values;
    size_t start = 0;
    for (;;) {
        const size_t bar = row.find('|', start);
        values.push_back(row.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
        if (bar == std::string::npos) return values;
        start = bar + 1;
    }
}

void StoreRow(TDataCursor& cursor, const std::string& row) {
    const std::vector<std::string> values = SplitRow(row);
    if (values.size() != cursor.GetFieldCount()) Fail("wrong number of values", row);
    std::vector<uint8_t> record(cursor.GetRecordSize(), 0);
    for (uint16_t n = 1; n <= values.size(); ++n) {
        const std::string& text = values[n - 1];
        // Only this exact lower-case spelling stands for NULL, passed on as a null value pointer.
        // An empty text in a string column is stored as an empty string instead.
        if (text == "null") {
            cursor.PutField(n, record.data(), false, false, nullptr);
            continue;
        }
        TFieldDescImage desc{};
        cursor.GetFieldDesc(n, desc.data());
        const uint8_t type = desc[kFieldDescTypeOfs];
        // Handled before the length check below, so BLOB text may be longer than kMaxConvertText.
        if (type == ftBlob) {
            // The whole value through the BLOB opened on the record; the append posts it.
            int64_t size = 0;
            cursor.CheckError(cursor.OpenBlob(n, record.data(), TBlobBuffer::omWrite, false, false, size), {});
            cursor.CheckError(
                cursor.PutBlob(n, record.data(), 0, text.data(), static_cast<int64_t>(text.size()), false), {});
            continue;
        }
        uint8_t value[kConvertBufferSize] = {};
        // Must come before the copy, which would otherwise run past the buffer; the limit also has
        // to keep the length within the uint8_t passed to the conversion.
        if (text.size() > kMaxConvertText) Fail("value too long", row);
        std::memcpy(value, text.data(), text.size());
        // Conversion works in place: the text goes in and the column's own format comes out in the
        // same buffer. String columns take the text as it is.
        if (type != ftString &&
            !ConvertFieldValue(ftString, static_cast<uint8_t>(text.size()), 0, type, desc[kFieldDescPhysSizeOfs],
                               desc[kFieldDescPhysDecimalsOfs], value)) {
            Fail("value '" + text + "' does not convert", row);
        }
        cursor.PutField(n, record.data(), false, false, value);
    }
    LoadRecord(cursor, record);
    // Only after the append, which still needs the BLOBs opened on this record buffer.
    cursor.FreeAllBlobs(true);
}

}  // namespace

void CreateSqlTable(TDataDirectory& directory, const SqlTableDef& table) {
    // Columns are read first because the index texts name them and ReadIndexes turns those names
    // into field numbers.
    const std::vector<TFieldDescImage> fields = ReadColumns(table.Columns);
    CreateCheckedTable(directory, table.Name, 0, fields, ReadIndexes(fields, table.Indexes), table.InMemory,
                       table.Password);
    if (table.Rows.empty()) return;
    TDataSession& session = *directory.Session();
    // AppendSqlRows opens the table through this session, so the password has to be there before
    // the call.
    if (!table.Password.empty()) session.AddPassword(table.Password);
    AppendSqlRows(directory, table.Name, table.Rows, table.InMemory);
    if (!table.Password.empty()) session.RemovePassword(table.Password);
}

void AppendSqlRows(TDataDirectory& directory, const std::string& table, const std::vector<std::string>& rows,
                   bool inMemory) {
    TDataCursor cursor(&directory);
    cursor.SetTableName(table);
    cursor.SetInMemory(inMemory);
    cursor.Open();
    // StoreRow demands a value for every column, so auto-increment columns get theirs from the row
    // text as well.
    cursor.SuppressAutoInc(true);
    for (const std::string& row : rows) StoreRow(cursor, row);
    cursor.Close(false);
}

namespace {

// The fields of the record as RenderRecord shows them; a BLOB field that is not NULL shows
// `blobText(n)`, n its number in the cursor.
template <class BlobText>
std::string RenderFields(const TDataCursor& cursor, const uint8_t* record, BlobText blobText) {
    std::string text;
    const uint16_t count = cursor.FieldCount();
    for (uint16_t n = 1; n <= count; ++n) {
        if (n > 1) text += '|';
        TFieldDescImage desc{};
        cursor.GetFieldDesc(n, desc.data());
        uint8_t value[kConvertBufferSize] = {};
        // Stays true when there is no record, so a missing record of three fields renders as
        // "null|null|null".
        bool isNull = true;
        if (record != nullptr) cursor.GetField(n, record, isNull, value);
        const uint8_t type = desc[kFieldDescTypeOfs];
        if (isNull) {
            text += "null";
        } else if (type == ftBlob) {
            text += blobText(n);
        } else {
            if (type != ftString) {
                ConvertFieldValue(type, desc[kFieldDescPhysSizeOfs], desc[kFieldDescPhysDecimalsOfs], ftString,
                                  static_cast<uint8_t>(kMaxConvertText), 0, value);
            }
            // Reads up to the first zero byte. An empty string adds nothing, which keeps it apart
            // from NULL: "1||null" is an empty second field and a NULL third one.
            text += reinterpret_cast<const char*>(value);
        }
    }
    return text;
}

}  // namespace

// Shows a fixed marker for a BLOB that is not NULL, so the result does not depend on its contents.
std::string RenderRecord(const TDataCursor& cursor, const uint8_t* record) {
    return RenderFields(cursor, record, [](uint16_t) { return std::string("(blob)"); });
}

// Moves the cursor: it starts from the beginning wherever the cursor stood and does not restore
// the position. Each row ends in a line feed, and a cursor without rows gives an empty string.
std::string RenderRows(TDataCursor& cursor, bool blobValues) {
    std::string text;
    std::vector<uint8_t> record(cursor.GetRecordSize());
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record.data()) == 0) {
        if (!blobValues) {
            text += RenderRecord(cursor, record.data()) + "\n";
            continue;
        }
        // The BLOB is read through the record buffer just filled, so this has to happen before the
        // next fetch overwrites it.
        text +=
            RenderFields(cursor, record.data(), [&](uint16_t n) { return cursor.ReadBlobValue(n, record.data()); }) +
            "\n";
    }
    return text;
}

}  // namespace kavori::testing
