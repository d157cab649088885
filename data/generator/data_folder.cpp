/*
 * Turns CSV text into typed rows, and turns the constant schema into table files and a zip archive
 * of them. Text passes through SplitCsv, which cuts it into records, and ParseValue, which
 * converts one value by its column's type, into a TDataRows that AppendRows later posts through a
 * table component. Both writers hold a TComponentsUp while they create tables, since it starts the
 * engine's components and fixes the clock; parsing runs without it. Bad input and failed archive
 * calls surface as EDataError.
 */
#include "data/generator/data_folder.h"

#include <stdlib.h>
#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>

#include "engine/components/startup.h"
#include "engine/components/table.h"
#include "engine/storage/codepages.h"
#include "platform/rtl/dates.h"
#include "platform/rtl/numbers.h"

namespace kodata {
namespace {

namespace fs = std::filesystem;

// The sizes are compared first because std::equal takes no end for `b` and would run past it. The
// casts matter because std::tolower is undefined for negative char values.
bool SameText(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

[[noreturn]] void Fail(const std::string& where, const std::string& reason) {
    throw EDataError(where + ": " + reason);
}

// Components started for the length of one call, on a clock that stands at 2000-01-01 00:00 so
// that the time stamps the engine writes into new tables are the same in every run.
struct TComponentsUp {
    // The clock is replaced in the initialiser, before the body runs, so the start-up already sees
    // the fixed date. The function it replaces is kept in Previous.
    TComponentsUp() : Previous(rtl::SetClock([] { return rtl::EncodeDate(2000, 1, 1); })) {
        kavori::StartupComponents();
    }
    // Undoes the constructor in reverse: the shutdown still runs on the fixed clock, and the
    // caller's clock returns last.
    ~TComponentsUp() {
        kavori::ShutdownComponents();
        rtl::SetClock(Previous);
    }
    rtl::TClockFunction Previous;
    // A copy would shut the components down and restore the clock a second time.
    TComponentsUp(const TComponentsUp&) = delete;
    TComponentsUp& operator=(const TComponentsUp&) = delete;
};

// The table comes back bound to its folder and name but neither created nor opened, so CreateTable
// and AppendRows can both start from it.
std::unique_ptr<kavori::TKAVORITable> TableIn(const std::string& folder, const TSchemaTable& schema) {
    auto table = std::make_unique<kavori::TKAVORITable>(nullptr);
    table->SetDatabaseName(folder);
    table->SetTableName(schema.Name);
    return table;
}

// The definitions have to be complete before the component's CreateTable is called, as it builds
// the table from them. Columns are added in schema order.
void CreateTable(const std::string& folder, const TSchemaTable& schema) {
    auto table = TableIn(folder, schema);
    for (const TSchemaColumn& column : schema.Columns) table->FieldDefs.Add(column.Name, column.Type, column.Size);
    for (const TSchemaIndex& index : schema.Indexes) table->IndexDefs.Add(index.Name, index.Fields, index.Options);
    table->CreateTable();
}

// `fields` runs parallel to rows.Columns, so value i of every row belongs to fields[i]. The names
// are looked up once, before the first row.
void AppendRows(const std::string& folder, const TSchemaTable& schema, const TDataRows& rows) {
    auto table = TableIn(folder, schema);
    table->Open();
    std::vector<db::TField*> fields;
    for (const std::string& name : rows.Columns) fields.push_back(table->FieldByName(name));
    for (size_t r = 0; r < rows.Rows.size(); ++r) {
        const std::vector<db::Variant>& row = rows.Rows[r];
        // Counts data rows from 1. It is not a CSV line: the rows may have been built by a caller
        // as values.
        const std::string where = rows.Table + " row " + std::to_string(r + 1);
        // Checked before Append, so that a short or long row starts no record and the loops below
        // stay within `fields`.
        if (row.size() != fields.size())
            Fail(where, std::to_string(row.size()) + " values for " + std::to_string(fields.size()) + " columns");
        table->Append();
        for (size_t i = 0; i < row.size(); ++i)
            if (fields[i]->DataType != db::ftAutoInc && !db::VarIsNull(row[i])) fields[i]->SetAsVariant(row[i]);
        table->Post();
        // The comparison has to follow Post, when the engine has given the record its number. A
        // row that gives 5 but receives 3 stops here, with that record already posted.
        for (size_t i = 0; i < row.size(); ++i)
            if (fields[i]->DataType == db::ftAutoInc && !db::VarIsNull(row[i]) &&
                fields[i]->AsInteger() != db::VarToInt64(row[i]))
                Fail(where, fields[i]->FieldName + " is " + fields[i]->AsString() + ", not " + db::VarToStr(row[i]));
    }
    table->Close();
}

// The records of a CSV text with the line each begins on.
struct TCsvRecord {
    int Line = 0;
    std::vector<std::string> Values;
};

// Walks the text once with index `i`. `line` follows the current line, while record.Line keeps the
// one where the record began.
std::vector<TCsvRecord> SplitCsv(std::string_view text, const std::string& fileName) {
    std::vector<TCsvRecord> records;
    int line = 1;
    size_t i = 0;
    // A byte order mark left in place would become part of the first column's name.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") i = 3;
    while (i < text.size()) {
        TCsvRecord record;
        record.Line = line;
        // An empty line is no record.
        if (text[i] == '\n' || text[i] == '\r') {
            // CR LF is one line break, so both bytes are passed but `line` grows by one.
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            ++i;
            ++line;
            continue;
        }
        // Each pass reads one value. A comma starts another pass even at the end of the text, so
        // "a,b," gives three values, the last one empty.
        for (;;) {
            std::string value;
            if (i < text.size() && text[i] == '"') {
                ++i;
                for (;;) {
                    // Reports the line where the record began: by now `line` has moved on to the
                    // end of the text.
                    if (i >= text.size()) Fail(fileName + ":" + std::to_string(record.Line), "a quoted value is not closed");
                    if (text[i] == '"') {
                        // A doubled quote stands for one quote and does not close the value:
                        // "a""b" in quotes reads as a"b.
                        if (i + 1 < text.size() && text[i + 1] == '"') {
                            value += '"';
                            i += 2;
                            continue;
                        }
                        ++i;
                        break;
                    }
                    if (text[i] == '\n') ++line;
                    value += text[i++];
                }
                if (i < text.size() && text[i] != ',' && text[i] != '\n' && text[i] != '\r')
                    Fail(fileName + ":" + std::to_string(line), "text after a closing quote");
            } else {
                while (i < text.size() && text[i] != ',' && text[i] != '\n' && text[i] != '\r') {
                    if (text[i] == '"') Fail(fileName + ":" + std::to_string(line), "a quote inside an unquoted value");
                    value += text[i++];
                }
            }
            record.Values.push_back(std::move(value));
            if (i < text.size() && text[i] == ',') {
                ++i;
                continue;
            }
            break;
        }
        // Takes CR, LF or CR LF as the end of the record. A last record without a line break
        // passes through here unchanged.
        if (i < text.size() && text[i] == '\r') ++i;
        if (i < text.size() && text[i] == '\n') ++i;
        ++line;
        records.push_back(std::move(record));
    }
    return records;
}

// The text for a message: control characters as \xNN.
std::string Shown(const std::string& text) {
    std::string shown;
    for (char c : text) {
        // Without the cast, UTF-8 bytes from 0x80 up could be negative and be escaped as control
        // characters.
        if (static_cast<unsigned char>(c) >= 0x20) {
            shown += c;
            continue;
        }
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned>(static_cast<unsigned char>(c)));
        shown += escaped;
    }
    return shown;
}

db::Variant ParseValue(const TSchemaColumn& column, const std::string& text, const std::string& where) {
    // Empty text is Null for every type, and returning here keeps front() and back() below valid.
    // SplitCsv does not keep the quotes, so a quoted empty value is Null as well.
    if (text.empty()) return {};
    const std::string what = "column " + std::string(column.Name) + ": '" + Shown(text) + "' ";
    switch (column.Type) {
        case db::ftString:
        case db::ftMemo: {
            std::string bytes;
            // The conversion comes before the length check because Size is compared with
            // Windows-1252 bytes: "é" is two bytes in UTF-8 but counts as one here. Memos have no
            // limit.
            if (!Utf8ToWindows1252(text, bytes)) Fail(where, what + "has a character outside Windows-1252");
            if (column.Type == db::ftString && static_cast<int32_t>(bytes.size()) > column.Size)
                Fail(where, what + "is longer than " + std::to_string(column.Size) + " characters");
            return bytes;
        }
        case db::ftInteger:
        case db::ftAutoInc: {
            int32_t value = 0;
            if (text.front() == ' ' || !rtl::TryStrToInt(text, value)) Fail(where, what + "is no whole number");
            return int64_t{value};
        }
        case db::ftFloat:
        case db::ftCurrency: {
            long double value = 0;
            if (text.front() == ' ' || text.back() == ' ' || !rtl::TryStrToFloat(text, value))
                Fail(where, what + "is no number");
            return static_cast<double>(value);
        }
        case db::ftBoolean:
            // The match is exact, so "True" or "1" is refused. Fail does not return, so control
            // cannot run on into the default case.
            if (text == "true") return true;
            if (text == "false") return false;
            Fail(where, what + "is neither true nor false");
        // Date columns end here too: CSV can leave them empty, which returned Null above, but
        // cannot give them a value.
        default:
            Fail(where, what + "has a type rows cannot give");
    }
}

}  // namespace

// The reference points into the constant schema tables, so it stays valid for the whole run.
const TSchemaTable& SchemaTable(std::string_view name) {
    for (const TSchemaTable* table : kSchemaTables)
        if (SameText(table->Name, name)) return *table;
    throw EDataError("no table '" + std::string(name) + "' in the schema");
}

bool Utf8ToWindows1252(std::string_view text, std::string& out) {
    // Inverts the code page table once, on the first call: the table gives a character for each
    // byte, the map a byte for each character. Bytes marked undefined are left out, so no
    // character is turned into one of them.
    static const std::map<char32_t, char> bytes = [] {
        std::map<char32_t, char> map;
        const char16_t* table = kavori::CodePageToUnicodeTable(1252);
        for (int b = 0; b < 256; ++b)
            if ((table[b] & 0xFF00) != kavori::kUndefinedByteBase) map.emplace(table[b], static_cast<char>(b));
        return map;
    }();
    // `out` is filled as the text is read, so after a false return it holds the part converted so
    // far.
    out.clear();
    for (size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The lead byte's top bits give the sequence length: 0xE2 >> 4 is 14, so three bytes. A
        // continuation byte such as 0x80 matches no pattern and gives 0.
        int length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
        if (length == 0 || i + length > text.size()) return false;
        // The mask drops the length bits. For 0xC3 0xA9 the lead leaves 3, and (3 << 6) | 0x29 is
        // 0xE9, "é".
        char32_t code = length == 1 ? lead : lead & (0x7F >> length);
        for (int k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = (code << 6) | (next & 0x3F);
        }
        // Overlong forms are no UTF-8.
        if ((length == 2 && code < 0x80) || (length == 3 && code < 0x800) || (length == 4 && code < 0x10000))
            return false;
        // A NUL would end the text in the record.
        if (code == 0) return false;
        // The keys come from 16-bit units, so a character above 0xFFFF decodes correctly but is
        // not found.
        auto found = bytes.find(code);
        if (found == bytes.end()) return false;
        out += found->second;
        i += length;
    }
    return true;
}

// The header record is resolved to schema columns once, and later values are matched to them by
// position. Empty text gives a result with the table's name and no rows.
TDataRows ParseRows(const TSchemaTable& table, std::string_view text, const std::string& fileName) {
    std::vector<TCsvRecord> records = SplitCsv(text, fileName);
    TDataRows rows;
    rows.Table = table.Name;
    if (records.empty()) return rows;
    std::vector<const TSchemaColumn*> columns;
    for (const std::string& name : records[0].Values) {
        const std::string where = fileName + ":" + std::to_string(records[0].Line);
        auto found = std::find_if(table.Columns.begin(), table.Columns.end(),
                                  [&](const TSchemaColumn& c) { return SameText(c.Name, name); });
        if (found == table.Columns.end()) Fail(where, "'" + name + "' is no column of " + table.Name);
        // Comparing schema pointers catches a repeat that differs in case.
        for (const TSchemaColumn* seen : columns)
            if (seen == &*found) Fail(where, "column '" + name + "' given twice");
        columns.push_back(&*found);
        // Keeps the schema's spelling, whatever case the file used.
        rows.Columns.push_back(found->Name);
    }
    for (size_t r = 1; r < records.size(); ++r) {
        const TCsvRecord& record = records[r];
        const std::string where = fileName + ":" + std::to_string(record.Line);
        if (record.Values.size() != columns.size())
            Fail(where, std::to_string(record.Values.size()) + " values for " + std::to_string(columns.size()) +
                            " columns");
        std::vector<db::Variant> row;
        for (size_t i = 0; i < columns.size(); ++i) row.push_back(ParseValue(*columns[i], record.Values[i], where));
        rows.Rows.push_back(std::move(row));
    }
    return rows;
}

TDataRows ReadRowsFile(const std::string& path) {
    const fs::path file(path);
    // Binary mode hands the line breaks to SplitCsv as they stand in the file.
    std::ifstream in(file, std::ios::binary);
    if (!in) throw EDataError(path + ": cannot be read");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return ParseRows(SchemaTable(file.stem().string()), text, path);
}

void WriteTables(const std::string& folder, const std::vector<TDataRows>& rows) {
    // Called for its exception alone: an unknown table name stops the work before anything is
    // created in the folder.
    for (const TDataRows& given : rows) SchemaTable(given.Table);
    TComponentsUp components;
    for (const TSchemaTable* table : kSchemaTables) {
        CreateTable(folder, *table);
        // Several entries for one table are appended in the order given; a table with none stays
        // empty.
        for (const TDataRows& given : rows)
            if (SameText(given.Table, table->Name)) AppendRows(folder, *table, given);
    }
}

void WriteBlankDataArchive(const std::string& zipPath) {
    std::string pattern = zipPath + ".XXXXXX";
    // mkdtemp replaces the X's in place, so `pattern` holds the real folder name afterwards.
    if (mkdtemp(pattern.data()) == nullptr) throw EDataError(zipPath + ": no private folder beside it");
    const fs::path scratch(pattern);
    // Removes the folder on every way out, exceptions included. The error_code overload reports a
    // failed removal without throwing from the destructor.
    struct TRemove {
        fs::path Path;
        ~TRemove() {
            std::error_code ec;
            fs::remove_all(Path, ec);
        }
    } remove{scratch};
    {
        // This block ends, and the components shut down, before the table files are read back
        // below.
        TComponentsUp components;
        for (const TSchemaTable* table : kSchemaTables)
            if (table->Project) CreateTable(scratch.string(), *table);
    }
    std::vector<std::pair<std::string, std::string>> entries;
    for (const fs::directory_entry& entry : fs::directory_iterator(scratch)) {
        std::ifstream in(entry.path(), std::ios::binary);
        entries.emplace_back(entry.path().filename().string(),
                             std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
    }
    // Directory iteration has no fixed order, so sorting is what makes the entry order repeatable.
    std::sort(entries.begin(), entries.end());

    int error = 0;
    zip_t* archive = zip_open(zipPath.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (archive == nullptr) {
        // A failed zip_open gives no archive to ask, so the message is built from the error code.
        zip_error_t reason;
        zip_error_init_with_code(&reason, error);
        const std::string message = zipPath + ": " + zip_error_strerror(&reason);
        zip_error_fini(&reason);
        throw EDataError(message);
    }
    // The message is copied before zip_discard because zip_strerror's text belongs to the archive.
    // The lambda throws, so no call below returns from it.
    const auto failed = [&](const std::string& what) {
        const std::string message = zipPath + ": " + what + ": " + zip_strerror(archive);
        zip_discard(archive);
        throw EDataError(message);
    };
    // 2000-01-01 00:00:00 as a zip entry's date and time.
    constexpr zip_uint16_t kDosDate = ((2000 - 1980) << 9) | (1 << 5) | 1;
    constexpr zip_uint16_t kDosTime = 0;
    for (const auto& [name, bytes] : entries) {
        // The final 0 leaves the buffer with `entries`. libzip reads it as late as zip_close, so
        // `entries` must stay alive and unchanged until then.
        zip_source_t* source = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
        if (source == nullptr) failed(name);
        const zip_int64_t index = zip_file_add(archive, name.c_str(), source, 0);
        if (index < 0) {
            // The archive takes over the source only when the add succeeds; until then it must be
            // freed here.
            zip_source_free(source);
            failed(name);
        }
        const auto at = static_cast<zip_uint64_t>(index);
        // The upper 16 bits of the attributes hold the Unix mode, here a regular file with
        // rw-r--r--. Fixing it and the time keeps the scratch files' own values out of the
        // archive.
        if (zip_file_set_dostime(archive, at, kDosTime, kDosDate, 0) != 0 ||
            zip_file_set_external_attributes(archive, at, 0, ZIP_OPSYS_UNIX, 0100644u << 16) != 0 ||
            zip_set_file_compression(archive, at, ZIP_CM_DEFLATE, 9) != 0)
            failed(name);
    }
    // The compression and writing happen here. After a failure the archive is still open, so
    // `failed` can read its error and discard it.
    if (zip_close(archive) != 0) failed("cannot be written");
}

// The archive is built from its own freshly created tables, so rows written by the first call do
// not reach it.
void WriteDataFolder(const std::string& folder, const std::vector<TDataRows>& rows) {
    WriteTables(folder, rows);
    WriteBlankDataArchive((fs::path(folder) / "blankdata.zip").string());
}

}  // namespace kodata
