// The expression lexer and recursive-descent parser shared by cursor filters and SQL.
//
// One parser reads one text at a time. The lexer hands out one token of lookahead (the current
// token); the parse levels build TExpToken trees from it. Every error is raised as an engine
// error with the owner's ErrorCode (10051 for filters, 11949 for SQL), the owner's database and
// table context, and a message that ends with " in " (or " found in ") + ContextName.
//
// Filter use:
//     TExpressionParser parser(nullptr);
//     TExpTokenPtr tree = parser.ParseFilter(text, tableName);   // nullptr for a blank text
//
// SQL use: the statement sets ErrorCode 11949 and ContextName, calls SetText and NextToken, then
// drives the lexer keyword by keyword and calls the parse levels for expressions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/expressions/exp_token.h"

namespace kavori {

class TQueryStatement;  // SQL engine: the statement that owns an SQL parser (sql_query.h)

// Token kinds (TExpressionParser::TokenKind). Any other value is a single byte token whose kind
// is the byte itself: '(' 40, ')' 41, '*' 42, '+' 43, ',' 44, '-' 45, '.' 46, '/' 47, '<' 60,
// '=' 61, '>' 62, '?' 63, '|' 124 ...
enum TExpTokenKind : uint8_t {
    tkEndOfText = 0,
    tkIdentifier = 1,
    tkBracketedName = 2,
    tkSingleQuoted = 3,
    tkDoubleQuoted = 4,
    tkCharNumber = 5,
    tkInteger = 6,
    tkDecimal = 7,
};

// Parse flags: what an expression may contain.
enum TExpParseFlags : uint8_t {
    pfAggregates = 1,         // SUM, RUNSUM, AVG, MIN, MAX, COUNT
    pfAllColumns = 2,         // '*', bare or after a correlation name (also COUNT(*))
    pfExtendedPredicates = 4, // LIKE, BETWEEN, IN, IS [NOT] NULL and their NOT forms
    pfParameters = 8,         // '?' parameter markers
    pfSubSelects = 16,        // IN (SELECT ...) and NOT IN (SELECT ...)
};

// Deepest nesting of parentheses, function argument lists and sub-selects a text may have.
constexpr int kMaxExpressionNesting = 256;
// Most levels a tree may have where a cursor's filters and the SQL engine take it in (see
// TExpressionParser::CheckDepth). A chain of operators adds a level for each one.
constexpr int kMaxExpressionDepth = 1000;

class TExpressionParser {
public:
    // A parser for the owner (the SQL statement, or nullptr for a cursor's filters). Parameter
    // markers are added to the statement's parameter list and sub-selects are created for it.
    explicit TExpressionParser(TQueryStatement* owner);
    ~TExpressionParser();

    TExpressionParser(const TExpressionParser&) = delete;
    TExpressionParser& operator=(const TExpressionParser&) = delete;

    static constexpr size_t kNoMark = static_cast<size_t>(-1);

    TQueryStatement* Owner = nullptr;
    uint16_t ErrorCode = 0;          // engine error code of every error raised
    std::string ErrorDatabaseName;   // database context of every error
    std::string ErrorTableName;      // table context of every error (the filter's table)
    std::string ContextName;         // words ending every message after " in "

    // Scanner state; offsets into TextCopy. Read them, don't write them.
    int32_t TextSize = 0;            // length of the text copy including its terminator; 0 when none
    std::string TextCopy;            // the private copy of the text
    size_t Position = 0;             // just after the current token
    size_t TokenStart = 0;           // first byte of the current token
    uint8_t TokenKind = tkEndOfText; // kind of the current token
    size_t TokenEnd = 0;             // kinds 2 to 4: just after the closing bracket or quote
    size_t Mark = kNoMark;           // TokenStart when MarkStart was last called
    size_t PreviousEnd = kNoMark;    // end of the previous token, before blanks and comments

    // ---- Lexer ----

    // Drops the loaded text.
    void ClearText();
    // Loads a copy of the text and resets the scanner; the caller calls NextToken next. A NUL
    // byte outside quotes and comments is refused when it is scanned, never taken as the end.
    void SetText(std::string_view text);
    // Scans the next token and returns its kind. At the end of the text it keeps returning 0.
    uint8_t NextToken();
    void SkipBlanks();
    void SkipComments();
    // The current token's text: kinds 2 to 4 without their delimiters; doubled quotes collapse.
    std::string TokenText() const;
    bool IsNameOrString() const { return TokenKind >= tkIdentifier && TokenKind <= tkDoubleQuoted; }
    // The current token is an identifier equal to the keyword, ignoring case.
    bool TokenIs(std::string_view keyword) const {
        return TokenKind == tkIdentifier && Position - TokenStart == keyword.size() && SpellsKeyword(keyword);
    }
    // The current token's text as it stands in the statement, delimiters included.
    std::string_view TokenSource() const {
        return std::string_view(TextCopy).substr(TokenStart, Position - TokenStart);
    }
    bool TokenKindIs(uint8_t kind) const { return TokenKind == kind; }
    void MarkStart() { Mark = TokenStart; }
    // Source text from the marked token through the token before the current one, without
    // line breaks.
    std::string TextSinceMark() const;

    // ---- Parse levels ----
    // Each starts at the current token and leaves the first token after its construct current.
    // The caller owns the returned tree. Parameter markers ('?') reach the owner's parameter
    // list when the outermost parse call returns normally, in text order; a failed parse hands
    // none over. Nesting deeper than kMaxExpressionNesting raises a parse error.

    // A full expression (OR level); nullptr when the current token is the end of the text and
    // no parenthesis, argument list or sub-select is open (the caller reports the missing
    // expression).
    TExpTokenPtr ParseExpression(uint8_t flags);
    TExpTokenPtr ParseAnd(uint8_t flags);
    TExpTokenPtr ParseNot(uint8_t flags);
    TExpTokenPtr ParsePredicate(uint8_t flags);
    TExpTokenPtr ParseConcat(uint8_t flags);
    TExpTokenPtr ParseTerm(uint8_t flags);
    TExpTokenPtr ParseUnary(uint8_t flags);
    TExpTokenPtr ParsePrimary(uint8_t flags);

    // Reads a data-type clause into token: DataType and SubType, and its parenthesised arguments
    // (parsed as primaries) into argument slots 1 and 2. With optional set a current token that
    // is no type keyword is left alone and false returned; otherwise it raises. True when a type
    // was read.
    bool ParseDataType(TExpToken& token, uint8_t flags, bool optional);

    // Raises the unknown-symbol message for the current token unless the text has ended.
    void CheckEndOfText();

    // The whole filter protocol of a cursor: error code 10051, the table's name, the context
    // "filter expression", extended predicates allowed, and nothing may follow the expression.
    // nullptr for an empty or blank text.
    TExpTokenPtr ParseFilter(std::string_view text, std::string_view tableName);

    // Raises ErrorCode with the message (cut to 255 characters) and the parser's contexts.
    [[noreturn]] void RaiseError(std::string_view message) const;

    // Raises a parse error for a tree of more than kMaxExpressionDepth levels. The parser and the
    // expression walks take chains of any length, but a cursor's filters and the SQL engine walk
    // a tree by recursion (and some of their walks take time growing with the square of its
    // depth): they check what they are given first.
    void CheckDepth(const TExpToken* tree) const;

private:
    struct NestingGuard;
    struct ParseScope;

    // Message helpers: "<what>'<token>' in <context>" and "...' found in <context>".
    [[noreturn]] void RaiseFound(std::string_view what) const;
    [[noreturn]] void RaiseUnknownSymbol() const;
    [[noreturn]] void RaiseNotAllowed(std::string_view what) const;
    void Expect(uint8_t kind, std::string_view message);
    void ExpectKeyword(std::string_view keyword, std::string_view message);
    void EnterNesting();
    // The current token's text, of the keyword's length, equals it but for the case of ASCII letters.
    bool SpellsKeyword(std::string_view keyword) const;

    TExpTokenPtr ParseNumber();
    TExpTokenPtr ParseStringConstant();
    TExpTokenPtr ParseCharNumber();
    TExpTokenPtr ParseCorrelatedColumn(std::string qualifier, uint8_t flags);
    TExpTokenPtr ParseIdentifier(uint8_t flags);
    TExpTokenPtr ParseAggregate(uint8_t code, uint8_t flags);
    TExpTokenPtr ParseFunction(std::string_view keyword, uint8_t flags);
    TExpTokenPtr ParseTimeConstant(std::string_view keyword);
    TExpTokenPtr ParseInPredicate(TExpTokenPtr left, bool negated, std::string text, uint8_t flags);
    TExpTokenPtr ParseSubSelect(uint8_t flags);
    TExpTokenPtr NewColumn(std::string text, std::string columnName, std::string tableName) const;
    void CheckName(std::string_view name) const;

    int Nesting_ = 0;                           // open parentheses, argument lists, sub-selects
    int ParseDepth_ = 0;                        // parse levels in progress
    std::vector<TExpToken*> PendingParameters_; // markers of the parse in progress, in text order
};

}  // namespace kavori
