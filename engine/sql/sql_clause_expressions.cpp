// The expressions inside SQL clauses: each names the parser's context, parses at the level and
// with the permissions its clause allows, stores the tree and its source text in the clause item
// and sets the context back to the one it began in ("SQL statement" between clauses). An error
// inside the expression leaves the context as it was when the parser raised.
#include <cassert>
#include <cstring>

#include "engine/expressions/exp_checker.h"
#include "engine/expressions/exp_evaluator.h"
#include "engine/expressions/exp_parser.h"
#include "engine/sql/sql_data_query.h"
#include "engine/sql/sql_statement.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/field_types.h"

namespace kavori::sql {

namespace {

constexpr std::string_view kSourceColumnContext = "source column expression";
constexpr std::string_view kTableColumnContext = "table column";
constexpr std::string_view kValueContext = "value expression";
constexpr std::string_view kIndexColumnContext = "index column";
constexpr std::string_view kAutoIncContext = "next auto-increment number";
constexpr std::string_view kStopWordsContext = "stop words";
constexpr std::string_view kCharSetContext = "character set";
constexpr std::string_view kIndexNameContext = "index name expression";
constexpr std::string_view kConditionContext = "WHERE or JOIN clause";
constexpr std::string_view kHavingContext = "HAVING clause";

// Only the root node is looked at, so SUM(a) + 1 gives false; ExpTokenHasAggregate finds the
// nested ones. The class is tested first because Code is read as an operator on other nodes, such
// as opNegate on a tcUnary one.
bool IsAggregate(const TExpToken& node) {
    return node.TokenClass == tcFunction && node.Code >= kFirstAggregateCode && node.Code <= kLastAggregateCode;
}

// A function code without a case here gives akNone. An aggregate added to the range that
// IsAggregate accepts therefore needs its own case, or ParseColumnExpression would store the item
// as having no aggregate.
uint8_t AggregateKindOf(uint8_t code) {
    switch (code) {
        case fnSum:
            return akSum;
        case fnRunSum:
            return akRunSum;
        case fnCount:
            return akCount;
        case fnMin:
            return akMin;
        case fnMax:
            return akMax;
        case fnAvg:
            return akAvg;
        default:
            return akNone;
    }
}

// Where a clause expects a column name, a non-empty string constant that is no parameter names
// the column; it keeps the string's type, subtype, size and scale.
void TakeQuotedName(TExpToken& node) {
    if (node.TokenClass != tcConstant || node.DataType != ftString || node.IsParameter || node.Text.empty()) return;
    node.TokenClass = tcColumn;
    node.ColumnName = node.Text;
    node.TableName.clear();
    node.FromString = 1;
    // The constant's typing is copied aside because ParseColumnDefinition next passes the same
    // node to ParseDataType, which can give it the type of the defined column.
    node.SavedType = node.DataType;
    node.SavedSubType = node.SubType;
    node.SavedSize = node.DataSize;
    node.SavedScale = node.Scale;
}

// Names the parser's context for one clause expression. Done puts back the context the clause
// began in: "SQL statement" between the clauses of a statement, the enclosing clause's inside a
// sub-select, whose clauses end while the enclosing expression goes on. An error leaves the
// clause's own context.
class TClauseContext {
public:
    // Outer takes its copy in the initialiser list, before the body overwrites ContextName.
    TClauseContext(TExpressionParser& parser, std::string_view context) : Parser(parser), Outer(parser.ContextName) {
        Parser.ContextName = context;
    }
    // No destructor does this, so each parse method must call Done on its successful way out; a
    // raise skips the call, and that keeps the failing clause's name in place.
    void Done() { Parser.ContextName = Outer; }

private:
    TExpressionParser& Parser;
    std::string Outer;
};

}  // namespace

// Sorts the parsed tree into three shapes. A plain column gives its names to the item; an
// aggregate sets Aggregate and then looks at its argument; anything else is an expression. So "a"
// and SUM(a) leave IsExpression 0, while SUM(a + 1) and a + 1 set it and the query's
// HasExpressionColumns.
void TDataQuery::ParseColumnExpression(TResultField& item) {
    TExpressionParser& parser = Parser();
    TClauseContext clause(parser, kSourceColumnContext);
    parser.MarkStart();
    TExpTokenPtr tree = parser.ParseExpression(pfAggregates | pfAllColumns | pfExtendedPredicates);
    if (tree == nullptr) RaiseSqlError("Source column expression is empty");
    parser.CheckDepth(tree.get());
    // The text is taken before the caller consumes more tokens, so it covers just this item.
    item.ExpressionText = LimitSqlText(parser.TextSinceMark());
    if (tree->TokenClass == tcColumn) {
        item.TableName = tree->TableName;
        item.SetColumnName(tree->ColumnName);
    } else if (IsAggregate(*tree)) {
        item.Aggregate = AggregateKindOf(tree->Code);
        if (item.Aggregate == akAvg) HasAvg = 1;
        if (const TExpToken* argument = tree->GetArgument(0); argument != nullptr) {
            // The root is already an aggregate, so one found inside its argument means nesting, as
            // in SUM(MAX(a)).
            if (ExpTokenHasAggregate(argument)) RaiseSqlError("Aggregate functions cannot be nested");
            if (argument->TokenClass == tcColumn) {
                item.TableName = argument->TableName;
                item.SetColumnName(argument->ColumnName);
                // SetColumnName may just have made the bare column name the result name. Clearing
                // it keeps SUM(a) from being called "a" and leaves the result name open.
                item.ResultName.clear();
                item.IsCountStar = tree->Code == fnCount && argument->ColumnName == "*";
            } else {
                item.IsExpression = 1;
                HasExpressionColumns = 1;
            }
        }
    } else {
        // The root is no aggregate here, so any that is found is part of a larger expression, such
        // as SUM(a) + 1.
        if (ExpTokenHasAggregate(tree.get())) RaiseSqlError("Aggregate functions cannot be used within expressions");
        item.IsExpression = 1;
        HasExpressionColumns = 1;
    }
    item.Expression = std::move(tree);
    clause.Done();
}

// WHERE and ON conditions share one tree, so the result is a non-owning pointer to the part just
// parsed; the tree in Where keeps the ownership. Sub-selects are permitted for WHERE alone.
TExpToken* TDataQuery::ParseCondition(bool where) {
    TExpressionParser& parser = Parser();
    TClauseContext clause(parser, kConditionContext);
    const uint8_t flags = pfExtendedPredicates | pfParameters | (where ? pfSubSelects : 0);
    TExpTokenPtr condition = parser.ParseExpression(flags);
    if (condition == nullptr) RaiseSqlError("WHERE or JOIN clause is empty");
    parser.CheckDepth(condition.get());
    // Read before either branch moves from condition, which leaves it null.
    TExpToken* parsed = condition.get();
    if (Where == nullptr) {
        Where = std::move(condition);
    } else {
        // The earlier tree goes in first, so two ON conditions and a WHERE become (on1 AND on2)
        // AND where.
        Where = NewBooleanNode(opAnd, "AND", std::move(Where), std::move(condition));
    }
    clause.Done();
    return parsed;
}

// Only aggregates are permitted by the flags, not parameters or sub-selects. Unlike ParseCondition
// this replaces the tree instead of extending it.
void TDataQuery::ParseHavingCondition() {
    TExpressionParser& parser = Parser();
    TClauseContext clause(parser, kHavingContext);
    TExpTokenPtr condition = parser.ParseExpression(pfAggregates);
    if (condition == nullptr) RaiseSqlError("HAVING clause is empty");
    parser.CheckDepth(condition.get());
    Having = std::move(condition);
    clause.Done();
}

// The caller must have called MarkStart before parsing the column and must pass a token that is
// not null: the source text is read back from that mark and the token is dereferenced at once.
void TDataQuery::TakeTargetColumn(TUpdateField& item, TExpTokenPtr column) {
    // Must come before the copies below, since it is what fills ColumnName for a quoted name.
    TakeQuotedName(*column);
    item.ColumnName = column->ColumnName;
    item.TableName = column->TableName;
    item.ColumnText = LimitSqlText(Parser().TextSinceMark());
    item.ColumnToken = std::move(column);
}

void TDataQuery::ParseInsertColumn(TUpdateField& item) {
    TExpressionParser& parser = Parser();
    TClauseContext clause(parser, kTableColumnContext);
    parser.MarkStart();
    TExpTokenPtr column = parser.ParseExpression(0);
    if (column == nullptr) RaiseSqlError("Table column name is empty");
    TakeTargetColumn(item, std::move(column));
    clause.Done();
}

void TDataQuery::ParseSetColumn(TUpdateField& item) {
    TExpressionParser& parser = Parser();
    TClauseContext clause(parser, kTableColumnContext);
    // ParsePrimary's result is used without a null check, so the end of the text is refused here
    // first.
    if (parser.TokenKind == tkEndOfText) RaiseSqlError("Table column name is empty");
    parser.MarkStart();
    // A primary stops before the "=" of SET a = 1; a full expression would read the assignment as
    // a comparison.
    TExpTokenPtr column = parser.ParsePrimary(0);
    TakeTargetColumn(item, std::move(column));
    clause.Done();
}

// Parameters are the only extra the flags permit. SET values come through here too, so both kinds
// of value share these rules and the same message for an empty one.
void TDataQuery::ParseInsertValue(TUpdateValue& item) {
    TExpressionParser& parser = Parser();
    TClauseContext clause(parser, kValueContext);
    parser.MarkStart();
    TExpTokenPtr value = parser.ParseExpression(pfParameters);
    if (value == nullptr) RaiseSqlError("Value expression is empty");
    parser.CheckDepth(value.get());
    item.ExpressionText = LimitSqlText(parser.TextSinceMark());
    item.Expression = std::move(value);
    clause.Done();
}

void TDataQuery::ParseSetValue(TUpdateValue& item) { ParseInsertValue(item); }

// For REDEFINE a b this runs twice on one field. The first call stores the token of a; the second
// stores that of b with a hanging on its Left link, which is where AssignFromFieldDesc looks for
// the existing name.
void TDataQuery::ParseColumnDefinition(TCreateField& field, bool typeRequired) {
    TExpressionParser& parser = Parser();
    TClauseContext clause(parser, kTableColumnContext);
    if (parser.TokenKind == tkEndOfText) RaiseSqlError("Table column name is empty");
    parser.MarkStart();
    TExpTokenPtr column = parser.ParsePrimary(0);
    TakeQuotedName(*column);
    // The last argument makes the type optional. The size and scale checks run only when
    // ParseDataType reports true, so a bare name skips them.
    if (parser.ParseDataType(*column, 0, !typeRequired))
        CheckCastArguments(KAVORI_SQLPARSE, parser.ErrorDatabaseName, TargetName, kTableColumnContext, column.get());
    field.ColumnText = LimitSqlText(parser.TextSinceMark());
    if (field.ColumnToken != nullptr) {
        // The link must still be free, because the assignment below would overwrite whatever hung
        // there.
        assert(column->Left == nullptr);
        column->Left = field.ColumnToken.release();
    }
    field.ColumnToken = std::move(column);
    clause.Done();
}

void TDataQuery::ParseIndexColumn(TCreateIndex& index) {
    TExpressionParser& parser = Parser();
    TClauseContext clause(parser, kIndexColumnContext);
    if (parser.TokenKind == tkEndOfText) RaiseSqlError("Index column name is empty");
    parser.MarkStart();
    TExpTokenPtr column = parser.ParsePrimary(0);
    TakeQuotedName(*column);
    const std::string text = parser.TextSinceMark();
    // Columns a and b give "a,b". The limit is applied at each step, so a long list loses its end
    // here, while the token chain keeps every column.
    index.ColumnText = LimitSqlText(index.ColumnText.empty() ? text : index.ColumnText + "," + text);
    TExpToken* last = index.FirstColumn.get();
    if (last == nullptr) {
        index.FirstColumn = std::move(column);
    } else {
        while (last->Left != nullptr) last = last->Left;
        // Appending at the end of the chain keeps the columns in written order, the order in which
        // BuildColumnList reads them.
        last->Left = column.release();
    }
    clause.Done();
}

// Accepts a plain integer constant with at most one sign. For -5 the root is the negate node:
// negative becomes true, constant moves to the operand 5, and the result is -5.
int32_t TDataQuery::ParseAutoIncValue() {
    TExpressionParser& parser = Parser();
    TClauseContext clause(parser, kAutoIncContext);
    if (parser.TokenKind == tkEndOfText) RaiseSqlError("Next auto-increment number is empty");
    parser.MarkStart();
    TExpTokenPtr tree = parser.ParseUnary(0);
    const TExpToken* constant = tree.get();
    bool negative = false;
    if (constant->TokenClass == tcUnary && (constant->Code == opNegate || constant->Code == opPlusSign)) {
        negative = constant->Code == opNegate;
        constant = constant->Left;
    }
    // After a sign the operand may be missing or be another node, so null is tested before the
    // class. Parameters and NULL are refused because they carry no number at parse time.
    if (constant == nullptr || constant->TokenClass != tcConstant || constant->DataType != ftInt32 ||
        constant->IsParameter || constant->IsNull) {
        RaiseSqlError("Integer constant expected after AUTOINC keyword, instead found '" + parser.TextSinceMark() + "'");
    }
    int32_t value = 0;
    // Data is raw bytes, so the integer is copied out instead of being read through a cast
    // pointer.
    std::memcpy(&value, constant->Data, sizeof value);
    clause.Done();
    return negative ? -value : value;
}

namespace {

// The string value of a constant expression, evaluated without a record.
std::string EvaluateText(TExpressionParser& parser, std::string_view context, std::string_view tableName,
                         TExpToken* tree) {
    // The tree is checked before it is evaluated; an error names the clause context and the table
    // passed in.
    CheckExpTokenTree(KAVORI_SQLPARSE, parser.ErrorDatabaseName, tableName, context, tree, nullptr, {}, false, false);
    TExpTokenPtr value = EvaluateExpToken(tree, nullptr, {}, 0, 0);
    // NULL and values of another type become the empty text and raise nothing, so callers cannot
    // tell them from an empty string.
    if (value->IsNull || value->DataType != ftString || value->Data == nullptr) return {};
    // The characters belong to value, which is freed on return, so they are copied into the
    // result. They are read up to the terminating NUL.
    return LimitSqlText(reinterpret_cast<const char*>(value->Data));
}

}  // namespace

// ParseConcat lets the words be joined from several pieces with the concatenation operator.
// TargetName should be set by then, as it is passed to the check of the tree.
std::string TDataQuery::ParseStopWords() {
    TExpressionParser& parser = Parser();
    TClauseContext clause(parser, kStopWordsContext);
    if (parser.TokenKind == tkEndOfText) RaiseSqlError("Stop words are empty");
    TExpTokenPtr tree = parser.ParseConcat(0);
    std::string text = EvaluateText(parser, kStopWordsContext, TargetName, tree.get());
    clause.Done();
    return text;
}

std::string TDataQuery::ParseCharSet() {
    TExpressionParser& parser = Parser();
    TClauseContext clause(parser, kCharSetContext);
    if (parser.TokenKind == tkEndOfText) RaiseSqlError("Character set is empty");
    TExpTokenPtr tree = parser.ParseConcat(0);
    std::string text = EvaluateText(parser, kCharSetContext, TargetName, tree.get());
    clause.Done();
    return text;
}

void TDataQuery::ParseIndexName(std::string& tableName, std::string& indexName) {
    TExpressionParser& parser = Parser();
    TClauseContext clause(parser, kIndexNameContext);
    if (parser.TokenKind == tkEndOfText) RaiseSqlError("Index name expression is empty");
    // The parser reads table.index like a qualified column, so the index name arrives in
    // ColumnName and its qualifier in TableName.
    TExpTokenPtr reference = parser.ParsePrimary(0);
    tableName = LimitSqlText(reference->TableName);
    indexName = LimitSqlText(reference->ColumnName);
    clause.Done();
}

}  // namespace kavori::sql
