/*
 * Renders a parsed SQL statement, or a single expression tree, as stable plain text that tests can
 * compare with expected strings. DumpStatement writes one block per query, headed by its index in
 * Queries; inside a block, links to other queries appear as the same index, so the text shows the
 * graph without pointers. Expressions go through one recursive tree printer, which the select
 * list, WHERE, HAVING and value lines share. DumpTree uses that printer alone, with no statement
 * behind it. Optional parts are mostly written only when set, which keeps the expected texts
 * short.
 */
#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/char_sets.h"
#include "engine/expressions/value_convert.h"
#include "engine/storage/field_types.h"
#include "tests/sql/sql_test_support.h"

namespace kavori::testing {

namespace {

using sql::TDataQuery;
using sql::TQueryStatement;

// The value of an evaluated constant, which has no source text.
std::string ValueText(const TExpToken& node) {
    if (node.Data == nullptr) return {};
    // The buffer starts zeroed and the copy below stops one byte short of its end, so a terminator
    // remains even when the data fills it. The return reads the buffer as a C string and therefore
    // ends at the first zero byte.
    uint8_t value[kConvertBufferSize] = {};
    std::memcpy(value, node.Data, std::min<size_t>(kConvertBufferSize - 1, static_cast<size_t>(node.BufferSize)));
    // A string is already text and is returned as copied; other types are converted to ftString in
    // the same buffer, which holds the input before the call and the text after it.
    if (node.DataType != ftString) {
        // DataSize is capped before it is narrowed to a byte: without the cap a size of 300 would
        // wrap to 44.
        ConvertFieldValue(node.DataType, static_cast<uint8_t>(std::min<int32_t>(node.DataSize, kMaxConvertText)),
                          node.Scale, ftString, static_cast<uint8_t>(kMaxConvertText), 0, value);
    }
    return reinterpret_cast<const char*>(value);
}

// A parameter is tested first, so it prints as ? even when it is also marked null. Quotes inside a
// string constant are not doubled, so the result is for comparing, not for parsing again.
std::string ConstantText(const TExpToken& node, bool byValue) {
    if (node.IsParameter) return "?";
    if (node.IsNull) return "NULL";
    const std::string text = byValue ? ValueText(node) : node.Text;
    if (node.DataType == ftString) return "'" + text + "'";
    return text;
}

// The suffix for a node's join fields: JoinChecked alone gives {on}, JoinKind 2 alone gives {2},
// both give {on 2}, and neither gives nothing, so trees without join marks stay uncluttered.
std::string Marks(const TExpToken& node) {
    if (node.JoinChecked == 0 && node.JoinKind == 0) return {};
    std::string marks = "{";
    if (node.JoinChecked != 0) marks += "on";
    if (node.JoinKind != 0) marks += (node.JoinChecked != 0 ? " " : "") + std::to_string(node.JoinKind);
    return marks + "}";
}

// Holds the settings that the recursive printing needs at each level. Tree works without a
// statement, but Query needs one because it compares table databases with the statement's
// directory.
class TDumper {
public:
    explicit TDumper(const TQueryStatement* statement, bool constantValues = false)
        : Statement(statement), ConstantValues(constantValues) {}

    // Builds the text bottom-up by recursing into the operands, so the call depth equals the depth
    // of the tree. Binary nodes get parentheses, which makes the grouping visible without
    // precedence rules: an AND over two comparisons prints as ((a.ID > 1) AND (a.X < 30)).
    std::string Tree(const TExpToken* node) const {
        if (node == nullptr) return "nil";
        std::string text;
        switch (node->TokenClass) {
            case tcColumn:
                text = node->TableName.empty() ? node->ColumnName : node->TableName + "." + node->ColumnName;
                break;
            case tcConstant:
                text = ConstantText(*node, ConstantValues);
                break;
            // A unary node adds no parentheses of its own; the operand brings them if it is
            // binary, as in NOT (a.X = b.X).
            case tcUnary:
                text = node->Text + " " + Tree(node->Left);
                break;
            case tcBinary:
            case tcPartialCompare:
                text = "(" + Tree(node->Left) + " " + node->Text + " " + Tree(node->Right) + ")";
                break;
            case tcSubSelect:
                text = "(SELECT #" + QueryNumber(node->SubQuery) + ")";
                break;
            // Remaining token classes print as a call, the node's text followed by its arguments.
            // With no arguments the empty parentheses still appear.
            default: {
                text = node->Text + "(";
                for (size_t i = 0; i < node->Arguments.size(); ++i)
                    text += (i > 0 ? ", " : "") + Tree(node->Arguments[i]);
                text += ")";
            }
        }
        // The marks follow the complete text of the node, so in ((a.X = b.X){on 2} AND ...){on}
        // the last mark belongs to the AND and the inner one to the comparison.
        return text + Marks(*node);
    }

    // Finds a query by pointer identity, not by content. The result is ? when there is no
    // statement, as in DumpTree, or when the statement's list does not hold the query.
    std::string QueryNumber(const kavori::TDataQuery* query) const {
        if (Statement != nullptr) {
            for (size_t i = 0; i < Statement->Queries.size(); ++i)
                if (Statement->Queries[i].get() == query) return std::to_string(i);
        }
        return "?";
    }

    // The first line carries the kind and the flags that are set; each later line is indented and
    // starts with its label. The order of the lines is fixed here and does not follow the SQL
    // text, so moving one changes the dump of every statement that has it.
    std::string Query(const TDataQuery& q) const {
        std::ostringstream out;
        out << TDataQuery::GetKindName(q.Kind);
        const auto flag = [&](bool set, const char* name) {
            if (set) out << " " << name;
        };
        flag(q.Parenthesised, "parenthesised");
        flag(q.SubSelect, "sub-select");
        flag(q.UnionMember, "member");
        // One flag covers two cases: UnionAll only chooses the wording and is not shown for a
        // query that does not head a union.
        flag(q.HeadsUnion, q.UnionAll ? "union-all" : "union");
        flag(q.RequestLive, "live-wanted");
        flag(q.Distinct, "distinct");
        flag(q.SelectStar, "select-star");
        flag(q.HasAvg, "has-avg");
        flag(q.HasExpressionColumns, "has-expressions");
        flag(q.MultiTable, "multi-table");
        flag(q.HasWhere, "has-where");
        flag(q.HasGroupBy, "has-group-by");
        flag(q.HavingWritten, "having");
        flag(q.HasOrderBy, "has-order-by");
        flag(q.WithLocks, "with-locks");
        flag(q.NoJoinOptimize, "nojoinoptimize");
        flag(q.InMemoryTarget, "memory-target");
        flag(q.InsertFromSelect, "insert-select");
        flag(q.NoAutoInc, "noautoinc");
        flag(q.Flush, "flush");
        flag(q.IfExists, "if-exists");
        flag(q.IfNotExists, "if-not-exists");
        flag(q.NoBackup, "nobackup");
        out << "\n";
        if (q.PriorQuery != nullptr) out << "  prior: #" << QueryNumber(q.PriorQuery) << "\n";
        if (q.NextUnionMember != nullptr) out << "  next: #" << QueryNumber(q.NextUnionMember) << "\n";
        if (q.InsertSource != nullptr) out << "  source: #" << QueryNumber(q.InsertSource) << "\n";
        if (!q.TargetName.empty()) out << "  target: " << q.TargetName << "\n";
        for (const auto& item : q.SelectList) {
            // An item without an expression prints as nil, since Tree accepts null.
            out << "  item: " << Tree(item->Expression.get());
            if (!item->TableName.empty()) out << " table=" << item->TableName;
            if (!item->ColumnName.empty()) out << " column=" << item->ColumnName;
            if (!item->ResultName.empty()) out << " name=" << item->ResultName;
            if (!item->AutomaticName) out << " named";
            if (item->Aggregate != 0) out << " aggregate=" << int(item->Aggregate);
            if (item->IsCountStar) out << " count-star";
            if (item->IsExpression) out << " expression";
            out << " text=\"" << item->ExpressionText << "\"\n";
        }
        for (const auto& table : q.SourceTables) {
            out << "  table " << table->TextualPosition << ": ";
            if (table->InMemory) out << "memory ";
            // The statement's own directory is replaced by @db, so the expected text does not
            // depend on where the test database lies; any other database prints as stored.
            out << (table->Database == Statement->Directory->Path ? std::string("@db") : table->Database) << " / "
                << table->TableName << " as " << table->CorrelationName << "\n";
        }
        if (q.Where != nullptr) out << "  where: " << Tree(q.Where.get()) << "\n";
        for (const auto& item : q.GroupByList) {
            out << "  group by: ";
            // Column number 0 means that none was given, so a position such as 2 prints as "group
            // by: 2", while a named column prints its table and name.
            if (item->ColumnNumber != 0) out << item->ColumnNumber;
            if (!item->TableName.empty()) out << item->TableName << ".";
            out << item->ColumnName << "\n";
        }
        if (q.Having != nullptr) out << "  having: " << Tree(q.Having.get()) << "\n";
        for (const auto& item : q.OrderByList) {
            out << "  order by: ";
            if (item->ColumnNumber != 0) out << item->ColumnNumber;
            if (!item->TableName.empty()) out << item->TableName << ".";
            out << item->ColumnName << (item->Descending ? " desc" : "") << "\n";
        }
        if (q.OrderByNoCase) out << "  order by nocase\n";
        // Top uses -1 for absent, so a limit of 0 is still printed. The lines below rely on
        // separate Given flags instead, which let a zero or empty value show that it was written.
        if (q.Top != -1) out << "  top: " << q.Top << "\n";
        if (q.LanguageGiven) out << "  language: " << q.LanguageId << "\n";
        if (q.SortGiven) out << "  sort: " << q.SortId << "\n";
        if (q.EncryptedGiven) out << "  encrypted: " << int(q.Encrypted) << " '" << q.Password << "'\n";
        Definitions(q, out);
        return out.str();
    }

    // Target columns, values, column and index definitions and the options of the data-changing
    // and definition statements.
    void Definitions(const TDataQuery& q, std::ostringstream& out) const {
        if (!q.IndexName.empty()) out << "  index name: " << q.IndexName << "\n";
        for (const auto& item : q.TargetColumns) {
            out << "  column: " << item->ColumnName;
            if (!item->TableName.empty()) out << " table=" << item->TableName;
            if (item->ColumnToken != nullptr && item->ColumnToken->FromString) out << " quoted";
            if (!item->ColumnText.empty()) out << " text=\"" << item->ColumnText << "\"";
            out << "\n";
        }
        for (const auto& item : q.Values)
            out << "  value: " << Tree(item->Expression.get()) << " text=\"" << item->ExpressionText << "\"\n";
        for (const auto& field : q.ColumnDefinitions) {
            out << "  define:";
            if (field->Add) out << " add";
            if (field->Redefine) out << " redefine";
            if (field->Drop) out << " drop";
            // A definition can chain several column tokens; ColumnChain puts them in written
            // order. A token with DataType 0 prints its name alone, otherwise type/subtype
            // follows, then size and scale where they are not zero.
            for (const TExpToken* token : ColumnChain(field->ColumnToken.get())) {
                out << " " << token->ColumnName;
                if (token->DataType != 0) {
                    out << " " << int(token->DataType) << "/" << int(token->SubType);
                    if (token->DataSize != 0) out << " size " << token->DataSize;
                    if (token->Scale != 0) out << " scale " << int(token->Scale);
                }
            }
            if (field->Position != 0) out << " at " << field->Position;
            // Prints an attribute if it has a value or was given explicitly, and marks the second
            // case with an exclamation mark. A default of 5 shows as default='5', with the flag
            // set as default!='5', and a given but empty one as default!.
            const auto attribute = [&](bool written, uint8_t given, const char* name, const std::string& value) {
                if (!written && !given) return;
                out << " " << name << (given ? "!" : "");
                if (!value.empty()) out << "='" << value << "'";
            };
            attribute(!field->Description.empty(), field->DescriptionGiven, "description", field->Description);
            attribute(field->Required, field->RequiredGiven, "not-null", "");
            attribute(!field->Default.empty(), field->DefaultGiven, "default", field->Default);
            attribute(!field->Minimum.empty(), field->MinimumGiven, "min", field->Minimum);
            attribute(!field->Maximum.empty(), field->MaximumGiven, "max", field->Maximum);
            // The value text is never empty here, so a given case of 0 prints as charcase!='0'
            // rather than as a bare name.
            attribute(field->CharCase != 0, field->CaseGiven, "charcase", std::to_string(field->CharCase));
            out << " text=\"" << field->ColumnText << "\"\n";
        }
        for (const auto& index : q.IndexDefinitions) Index(out, "index", *index);
        if (q.TextIndex != nullptr) Index(out, "text index", *q.TextIndex);
        if (q.StopWordsGiven) {
            out << "  stop words:";
            for (const std::string& word : q.StopWords) out << " [" << word << "]";
            out << "\n";
        }
        CharSet(out, "space chars", q.SpaceChars);
        CharSet(out, "include chars", q.IncludeChars);
        if (q.DescriptionGiven) out << "  description: '" << q.Description << "'\n";
        if (q.BlobBlockSizeGiven) out << "  blob block size: " << q.BlobBlockSize << "\n";
        if (q.UserMajorVersionGiven) out << "  user major version: " << q.UserMajorVersion << "\n";
        if (q.UserMinorVersionGiven) out << "  user minor version: " << q.UserMinorVersion << "\n";
        // As with Top, -1 stands for absent and 0 is printed.
        if (q.LastAutoInc != -1) out << "  last autoinc: " << q.LastAutoInc << "\n";
        if (q.CommitIntervalGiven) out << "  commit interval: " << q.CommitInterval << "\n";
    }

    // A column token and the ones chained on its Left links, first written first.
    static std::vector<const TExpToken*> ColumnChain(const TExpToken* token) {
        std::vector<const TExpToken*> chain;
        // Left leads from the last written token back to the first, so each one is inserted at the
        // front: links C to B to A come out as A, B, C.
        for (; token != nullptr; token = token->Left) chain.insert(chain.begin(), token);
        return chain;
    }

    // Serves both the ordinary index definitions and the text index, which differ only in the
    // label.
    static void Index(std::ostringstream& out, const char* label, const sql::TCreateIndex& index) {
        out << "  " << label << ":";
        if (index.Add) out << " add";
        if (index.Redefine) out << " redefine";
        if (index.Drop) out << " drop";
        if (!index.Name.empty()) out << " " << index.Name;
        if (index.Unique) out << " unique";
        if (index.Descending) out << " desc";
        if (index.NoCase) out << " nocase";
        if (index.FirstColumn != nullptr) {
            out << " (";
            const char* separator = "";
            // Unlike ColumnChain, this walk prints in link order without reversing, because the
            // chain already starts at the index's first column.
            for (const TExpToken* column = index.FirstColumn.get(); column != nullptr; column = column->Left) {
                out << separator << column->ColumnName;
                separator = ", ";
            }
            out << ")";
        }
        if (index.Compression != 0) out << " compress " << int(index.Compression);
        out << "\n";
    }

    // An empty set writes no line at all, so a set that was given but is empty looks the same as
    // one never given.
    static void CharSet(std::ostringstream& out, const char* label, const TCharSet& set) {
        const std::string members = CharSetToStr(set);
        if (!members.empty()) out << "  " << label << ": [" << members << "]\n";
    }

    // Not owned: the statement must outlive the dumper. Null when only a tree is printed.
    const TQueryStatement* Statement;
    // When set, constants print their evaluated data instead of their source text, which suits
    // trees whose constants were computed and have no text.
    bool ConstantValues = false;
};

}  // namespace

// Without a statement, sub-selects in the tree print as (SELECT #?).
std::string DumpTree(const TExpToken* tree, bool constantValues) { return TDumper(nullptr, constantValues).Tree(tree); }

// Constants print as written in the source here. The number before each block is the one
// QueryNumber returns, so "next: #1" refers to the block headed #1.
std::string DumpStatement(const TQueryStatement& statement) {
    TDumper dumper(&statement);
    std::string text;
    for (size_t i = 0; i < statement.Queries.size(); ++i)
        text += "#" + std::to_string(i) + " " + dumper.Query(*statement.Queries[i]);
    return text;
}

}  // namespace kavori::testing
