// Writes the header of plain table definitions from the schema files of data/schema.
//
// Usage: ko_data_header OUTPUT.h SCHEMA...
//
// A schema file describes one table, named by the file (unit.schema: the table unit). Each line
// is blank, a comment ('#' first), or one of:
//     kind project|product              the table is emptied with each project / holds the catalogue
//     <column> <type> [size]            type: string (size 1-255, 20 when not given), integer,
//                                       autoinc, float, money, boolean, date, memo
//     index <name|-> <f1;f2...> [primary] [unique] [nocase]
//                                       '-' is the unnamed index; primary implies unique
// Columns keep their order. Any other line stops the build with "file:line: reason".
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Size stays 0 for every type but string.
struct Column {
    std::string Name, Type;
    int Size = 0;
};
// An empty Name is the unnamed index. Fields is the ';' separated list in the columns' own
// spelling, and Options holds the checked words in file order.
struct Index {
    std::string Name, Fields;
    std::vector<std::string> Options;
};
// Kind is empty until its line is read; ReadSchema relies on that to notice a second or an absent
// one.
struct Table {
    std::string Name, Kind;
    std::vector<Column> Columns;
    std::vector<Index> Indexes;
};

[[noreturn]] void Fail(const std::string& file, int line, const std::string& reason) {
    throw std::runtime_error(file + ":" + std::to_string(line) + ": " + reason);
}

// Table names become the start of C++ identifiers in the header, such as unitColumns, and column
// and index names go into string literals without escaping. Letters, digits and '_' suit both.
bool IsName(const std::string& text) {
    if (text.empty() || !(std::isalpha(static_cast<unsigned char>(text[0])) || text[0] == '_')) return false;
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

bool SameText(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Reads the file line by line into one Table and throws at the first line that does not fit, so a
// returned Table has a kind and at least one column.
Table ReadSchema(const std::filesystem::path& path) {
    const std::string file = path.string();
    std::ifstream in(path);
    if (!in) Fail(file, 0, "cannot be read");
    Table table;
    table.Name = path.stem().string();
    if (!IsName(table.Name)) Fail(file, 0, "the file name is no table name");
    static const std::set<std::string> kTypes = {"string", "integer", "autoinc", "float",
                                                 "money",  "boolean", "date",    "memo"};
    std::string text;
    for (int line = 1; std::getline(in, text); ++line) {
        // getline leaves the CR of a CR LF ending in the text.
        if (!text.empty() && text.back() == '\r') text.pop_back();
        std::istringstream words(text);
        std::vector<std::string> w;
        // Splitting at white space makes indentation and repeated blanks harmless. A '#' opens a
        // comment only at the start of the first word.
        for (std::string word; words >> word;) w.push_back(word);
        if (w.empty() || w[0][0] == '#') continue;
        // The words "kind" and "index" are matched before columns, in this exact case, so neither
        // can name a column in that spelling.
        if (w[0] == "kind") {
            if (w.size() != 2 || (w[1] != "project" && w[1] != "product"))
                Fail(file, line, "expected 'kind project' or 'kind product'");
            if (!table.Kind.empty()) Fail(file, line, "a second kind");
            table.Kind = w[1];
        } else if (w[0] == "index") {
            if (w.size() < 3) Fail(file, line, "expected 'index <name|-> <fields> [options]'");
            // Options start empty and are filled below, once each word has been checked.
            Index index{w[1] == "-" ? "" : w[1], w[2], {}};
            if (!index.Name.empty() && !IsName(index.Name)) Fail(file, line, "bad index name '" + w[1] + "'");
            // The fields as the columns spell them: the engine gives an index's fields back so.
            std::istringstream fields(index.Fields);
            // The stream above holds its own copy, so Fields can be cleared and rebuilt. With
            // columns Name and ID, "name;id" becomes "Name;ID". Since the search covers the
            // columns read so far, an index line must follow the columns it uses.
            index.Fields.clear();
            for (std::string field; std::getline(fields, field, ';');) {
                auto column = std::find_if(table.Columns.begin(), table.Columns.end(),
                                           [&](const Column& c) { return SameText(c.Name, field); });
                if (column == table.Columns.end()) Fail(file, line, "index field '" + field + "' is no column above");
                index.Fields += (index.Fields.empty() ? "" : ";") + column->Name;
            }
            for (size_t i = 3; i < w.size(); ++i) {
                if (w[i] != "primary" && w[i] != "unique" && w[i] != "nocase")
                    Fail(file, line, "unknown index option '" + w[i] + "'");
                index.Options.push_back(w[i]);
            }
            table.Indexes.push_back(index);
        } else {
            if (w.size() < 2 || w.size() > 3) Fail(file, line, "expected '<column> <type> [size]'");
            if (!IsName(w[0])) Fail(file, line, "bad column name '" + w[0] + "'");
            if (!kTypes.count(w[1])) Fail(file, line, "unknown type '" + w[1] + "'");
            // Case is ignored here as in the index lookup; two columns differing only in case
            // would leave an index field ambiguous.
            for (const Column& c : table.Columns)
                if (SameText(c.Name, w[0])) Fail(file, line, "column '" + w[0] + "' given twice");
            Column column{w[0], w[1], 0};
            if (w[1] == "string") {
                column.Size = 20;
                if (w.size() == 3) {
                    // `used` receives how many characters stoi read. "20x" reads 2 of 3 and is
                    // refused; text that is no number, or too large for an int, sets it back to 0
                    // and fails the same test.
                    size_t used = 0;
                    try {
                        column.Size = std::stoi(w[2], &used);
                    } catch (const std::exception&) {
                        used = 0;
                    }
                    if (used != w[2].size() || column.Size < 1 || column.Size > 255)
                        Fail(file, line, "bad string size '" + w[2] + "'");
                }
            } else if (w.size() == 3) {
                Fail(file, line, "only string columns take a size");
            }
            table.Columns.push_back(column);
        }
    }
    // Tested after the last line because the kind line may stand anywhere in the file.
    if (table.Kind.empty()) Fail(file, 0, "no 'kind' line");
    if (table.Columns.empty()) Fail(file, 0, "no columns");
    return table;
}

// Must have an entry for each type in ReadSchema's kTypes: Write looks types up with at(), which
// throws on a missing one.
const std::map<std::string, std::string> kFieldTypes = {
    {"string", "db::ftString"}, {"integer", "db::ftInteger"}, {"autoinc", "db::ftAutoInc"},
    {"float", "db::ftFloat"},   {"money", "db::ftCurrency"},  {"boolean", "db::ftBoolean"},
    {"date", "db::ftDate"},     {"memo", "db::ftMemo"},
};

// Turns the option words into a C++ expression. Sorting brings repeats together for std::unique,
// so "primary unique" gives "db::ixPrimary | db::ixUnique", and the order of the words in the
// schema makes no difference.
std::string Options(const Index& index) {
    std::vector<std::string> flags;
    for (const std::string& option : index.Options) {
        if (option == "primary") flags.insert(flags.end(), {"db::ixPrimary", "db::ixUnique"});
        if (option == "unique") flags.push_back("db::ixUnique");
        if (option == "nocase") flags.push_back("db::ixCaseInsensitive");
    }
    std::sort(flags.begin(), flags.end());
    flags.erase(std::unique(flags.begin(), flags.end()), flags.end());
    // The generated initialiser needs a value even when the index has no options.
    if (flags.empty()) return "0";
    std::string out;
    for (const std::string& flag : flags) out += (out.empty() ? "" : " | ") + flag;
    return out;
}

// Builds the whole header in memory, which lets main compare it with the existing file. For each
// table the arrays come before the TSchemaTable that refers to them, and the list of pointers
// comes last.
std::string Write(const std::vector<Table>& tables) {
    std::ostringstream out;
    out << "// Generated by ko_data_header from data/schema; edit the schema files, not this header.\n"
           "// The tables of the Data folder: each table's columns in their order and its indexes.\n"
           "#pragma once\n\n"
           "#include <cstdint>\n#include <span>\n#include <string_view>\n\n"
           "#include \"platform/db/fields.h\"\n\n"
           "namespace kodata {\n\n"
           "struct TSchemaColumn {\n    const char* Name;\n    db::TFieldType Type;\n    int32_t Size;\n};\n"
           "struct TSchemaIndex {\n    const char* Name;\n    const char* Fields;  // ';' separated\n"
           "    uint8_t Options;\n};\n"
           "struct TSchemaTable {\n    const char* Name;\n"
           "    // A project table: part of the blank-data archive, emptied with every project.\n"
           "    bool Project;\n"
           "    std::span<const TSchemaColumn> Columns;\n    std::span<const TSchemaIndex> Indexes;\n};\n\n";
    for (const Table& t : tables) {
        out << "inline constexpr TSchemaColumn " << t.Name << "Columns[] = {\n";
        for (const Column& c : t.Columns)
            out << "    {\"" << c.Name << "\", " << kFieldTypes.at(c.Type) << ", " << c.Size << "},\n";
        out << "};\n";
        // C++ has no arrays of length zero, so a table without indexes gets no array, and its
        // TSchemaTable takes an empty span below.
        if (!t.Indexes.empty()) {
            out << "inline constexpr TSchemaIndex " << t.Name << "Indexes[] = {\n";
            for (const Index& i : t.Indexes)
                out << "    {\"" << i.Name << "\", \"" << i.Fields << "\", " << Options(i) << "},\n";
            out << "};\n";
        }
        out << "inline constexpr TSchemaTable " << t.Name << "Table{\"" << t.Name << "\", "
            << (t.Kind == "project" ? "true" : "false") << ", " << t.Name << "Columns, ";
        if (t.Indexes.empty())
            out << "{}";
        else
            out << t.Name << "Indexes";
        out << "};\n\n";
    }
    out << "// Every table, by name without regard to case.\n"
           "inline constexpr const TSchemaTable* kSchemaTables[] = {\n";
    // Follows the order of `tables`, which main has sorted; the order promised in the generated
    // comment depends on that.
    for (const Table& t : tables) out << "    &" << t.Name << "Table,\n";
    out << "};\n\n}  // namespace kodata\n";
    return out.str();
}

}  // namespace

// Every schema is read and checked before the output is opened for writing, so a bad schema leaves
// an existing header as it was.
int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: ko_data_header OUTPUT.h SCHEMA...\n";
        return 2;
    }
    try {
        std::vector<Table> tables;
        for (int i = 2; i < argc; ++i) tables.push_back(ReadSchema(argv[i]));
        // Sorting makes the header independent of the argument order. It also puts names that
        // differ only in case next to each other, so the check below can compare neighbours alone.
        std::sort(tables.begin(), tables.end(), [](const Table& a, const Table& b) {
            return std::lexicographical_compare(a.Name.begin(), a.Name.end(), b.Name.begin(), b.Name.end(),
                                                [](char x, char y) { return std::tolower(x) < std::tolower(y); });
        });
        for (size_t i = 1; i < tables.size(); ++i)
            if (SameText(tables[i - 1].Name, tables[i].Name)) Fail(tables[i].Name + ".schema", 0, "a second schema");
        const std::string text = Write(tables);
        // Rewritten only when it changes, so that a schema edit that changes nothing rebuilds nothing.
        std::ifstream old(argv[1], std::ios::binary);
        // A header that does not exist yet reads as empty text, which differs from the generated
        // text, so it is written.
        std::string oldText((std::istreambuf_iterator<char>(old)), std::istreambuf_iterator<char>());
        if (oldText != text) {
            std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
            out << text;
            if (!out) throw std::runtime_error(std::string(argv[1]) + ": cannot be written");
        }
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
    return 0;
}
