/*
 * Exercises the expression parser from single tokens up to finished trees, with a fake statement
 * standing in as the parser's owner. The fixture builds the token pool, links one parser and one
 * statement, and offers two entry paths: a filter, which must use up its whole text, and SQL text,
 * where the caller loads the text, fetches the first token and then parses with flags. Trees are
 * flattened into prefix text by a recursive dumper, so that two tables of cases can compare shapes
 * and error messages as strings. The remaining tests look into nodes directly for types, sizes and
 * stored bytes, and check what reaches the statement: parameter markers in text order and the
 * sub-queries it owns.
 */
#include "engine/expressions/exp_parser.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/expressions/sql_query.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/field_types.h"
#include "engine/storage/utilities.h"
#include "platform/rtl/dates.h"

#include "tests/common/engine_errors.h"
#include "tests/common/fake_query.h"
#include "tests/common/fixed_clock.h"

using namespace kavori;

namespace {

using kavori::testing::EngineErrorOf;
using kavori::testing::FakeStatement;
using kavori::testing::FakeSubSelect;

// ---- Tree dumper -----------------------------------------------------------------------------

std::string Dump(const TExpToken* node) {
    if (node == nullptr) return "nil";
    switch (node->TokenClass) {
        case tcUnary:
            return "(" + node->Text + " " + Dump(node->Left) + ")";
        case tcBinary:
            return "(" + node->Text + " " + Dump(node->Left) + " " + Dump(node->Right) + ")";
        case tcColumn:
            return node->TableName.empty() ? node->ColumnName : node->TableName + "." + node->ColumnName;
        case tcConstant: {
            // The order of these two tests matters. A parameter marker has no value and an unknown
            // type, so it must be caught before the type switch. A null comes next because it may
            // still carry a type: the empty literal '' is a string constant with its null flag set
            // and therefore dumps as NULL, not as a pair of quotes.
            if (node->IsParameter) return "?";
            if (node->IsNull) return "NULL";
            switch (node->DataType) {
                case ftString:
                    // Reads up to the first zero byte, so a text with a zero byte inside would be
                    // dumped shortened. Tests of such texts look at DataSize instead.
                    return "'" + std::string(reinterpret_cast<const char*>(node->Data)) + "'";
                case ftBoolean:
                    return *reinterpret_cast<const uint16_t*>(node->Data) ? "TRUE" : "FALSE";
                case ftInt32:
                    return std::to_string(*reinterpret_cast<const int32_t*>(node->Data));
                case ftInt64:
                    // The suffix L here and the f below keep equal numbers of different types
                    // apart: a 32-bit 7 dumps as 7, a 64-bit one as 7L and a floating one as 7f.
                    // Without them a wrongly typed literal could pass a tree comparison.
                    return std::to_string(*reinterpret_cast<const int64_t*>(node->Data)) + "L";
                case ftFloat: {
                    char buffer[64];
                    double value;
                    // The value is copied out byte by byte because the node keeps it in a raw byte
                    // buffer; to_chars then writes the shortest digits that read back as the same
                    // double, so 1.5 gives 1.5f with no trailing zeros.
                    std::memcpy(&value, node->Data, sizeof value);
                    auto r = std::to_chars(buffer, buffer + sizeof buffer, value);
                    return std::string(buffer, r.ptr) + "f";
                }
                default:
                    return "<const type " + std::to_string(node->DataType) + ">";
            }
        }
        case tcSubSelect:
            // The cast holds only for queries handed out by the fake statement, since nothing
            // checks the real type here. A tree whose sub-query came from another owner must not
            // be dumped.
            return "(SELECT " + Dump(static_cast<FakeSubSelect*>(node->SubQuery)->Where) + ")";
        case tcFunction:
        case tcExtPredicate: {
            std::string out = "(" + node->Text;
            // Arguments are written in slot order, with nil for an empty slot. For CAST the value
            // comes first and the size arguments after it, as in (CAST a 10 2). A keyword that
            // merely selects a variant, such as LEADING in TRIM, is no argument and does not show
            // up.
            for (const TExpToken* argument : node->Arguments) out += " " + Dump(argument);
            return out + ")";
        }
        default:
            return "<class " + std::to_string(node->TokenClass) + ">";
    }
}

// Selects the entry path of an error case, and with it the expected error code, table name and
// closing words of the message.
enum Mode { Sql, Filter };

// Each test gets a new fixture, so parser state, collected parameters and created queries do not
// carry over from one test to the next. Trees held in local variables of a test are released when
// its body ends, which is before TearDown closes the pool they came from.
class ExpParserTest : public ::testing::Test {
protected:
    void SetUp() override {
        InitExpTokenPool();
        // The link runs both ways. The parser received the statement's address in its initializer,
        // but the statement is constructed first and so can learn the parser's address only
        // afterwards, here.
        Statement.Parser = &Parser;
    }
    void TearDown() override {
        // The queries hold parsed conditions made of pool tokens, so they have to go while the
        // pool still exists. Swapping these two lines would release tokens into a pool that is
        // already closed.
        Statement.Queries.clear();
        DoneExpTokenPool();
    }

    // SQL mode: error code 11949, context "SQL statement", the statement as owner; the tree of
    // one ParseExpression call with the flags.
    TExpTokenPtr ParseSql(std::string_view text, uint8_t flags) {
        // Code, table name and context are set again on each call because a test may have run a
        // filter on the same parser before, and a filter reports its own code and table.
        Parser.ErrorCode = KAVORI_SQLPARSE;
        Parser.ErrorTableName.clear();
        Parser.ContextName = "SQL statement";
        Parser.SetText(text);
        // ParseExpression starts from the current token, not from the start of the text, so the
        // first token has to be fetched beforehand. Nothing here checks that the text was used up;
        // the token that stopped the parse stays current for the caller to inspect.
        Parser.NextToken();
        return Parser.ParseExpression(flags);
    }

    TExpTokenPtr Parse(Mode mode, std::string_view text, uint8_t flags) {
        // The flags are dropped on this path. The table name is the one the error tests later
        // expect in ErrorTable.
        if (mode == Filter) return Parser.ParseFilter(text, "Customer");
        return ParseSql(text, flags);
    }

    FakeStatement<> Statement;
    // Must stay below Statement: members are constructed in order of declaration and destroyed in
    // reverse, so the parser never outlives the statement it points to.
    TExpressionParser Parser{&Statement};
};

// ---- Lexer -----------------------------------------------------------------------------------

TEST_F(ExpParserTest, LexerKindsAndTexts) {
    Parser.ContextName = "SQL statement";
    // The text is built around token borders. 12abc splits into a number and a name, and 1E-7x
    // ends its number before the x. 1.2.3 and 1e stay whole decimal tokens, because the lexer only
    // gathers characters and leaves the verdict on the number to the parser. Comments vanish even
    // when two stand in a row or one touches the parenthesis.
    Parser.SetText(
        "  abc_1$@! [Pos] 'It''s' \"a\"\"b\" #65 # 12abc 1.2.3 1e .5e+3 1E-7x /* c1 */ /*c2*/( ) * + , - . / < = > ? |"
        " \xE9t\xE9 \xFF");
    struct Expected {
        uint8_t kind;
        const char* text;
    };
    // Symbols of one character use that character as their kind, and so does a byte that fits no
    // other class, as 0xFF shows, whereas 0xE9 counts as a letter of a name. Quoted and bracketed
    // texts lose their delimiters and doubled quotes, but the character constant keeps its # sign.
    // The end marker is listed twice because fetching past the end must keep returning it.
    const Expected expected[] = {
        {tkIdentifier, "abc_1$@!"}, {tkBracketedName, "Pos"}, {tkSingleQuoted, "It's"},
        {tkDoubleQuoted, "a\"b"},   {tkCharNumber, "#65"},    {tkCharNumber, "#"},
        {tkInteger, "12"},          {tkIdentifier, "abc"},    {tkDecimal, "1.2.3"},
        {tkDecimal, "1e"},          {tkDecimal, ".5e+3"},     {tkDecimal, "1E-7"},
        {tkIdentifier, "x"},        {'(', "("},               {')', ")"},
        {'*', "*"},                 {'+', "+"},               {',', ","},
        {'-', "-"},                 {'.', "."},               {'/', "/"},
        {'<', "<"},                 {'=', "="},               {'>', ">"},
        {'?', "?"},                 {'|', "|"},               {tkIdentifier, "\xE9t\xE9"},
        {0xFF, "\xFF"},             {tkEndOfText, ""},        {tkEndOfText, ""},
    };
    for (const Expected& e : expected) {
        uint8_t kind = Parser.NextToken();
        EXPECT_EQ(kind, e.kind) << e.text;
        EXPECT_EQ(Parser.TokenKind, e.kind);
        EXPECT_EQ(Parser.TokenText(), e.text);
    }
}

// TokenIs ignores letter case but demands a plain, unquoted word of equal length: SELECT matches
// select, yet not [select], 'select' or SELECTED. This is what allows a column named like a
// keyword to be written in brackets.
TEST_F(ExpParserTest, TokenIsMatchesIdentifiersOnly) {
    Parser.SetText("select [select] 'select' SELECTED");
    Parser.NextToken();
    EXPECT_TRUE(Parser.TokenIs("SELECT"));
    Parser.NextToken();
    EXPECT_FALSE(Parser.TokenIs("SELECT"));
    // A bracketed word is refused as a keyword but accepted as a name, so the two checks on the
    // same token give opposite answers.
    EXPECT_TRUE(Parser.IsNameOrString());
    Parser.NextToken();
    EXPECT_FALSE(Parser.TokenIs("SELECT"));
    Parser.NextToken();
    EXPECT_FALSE(Parser.TokenIs("SELECT"));
    EXPECT_TRUE(Parser.TokenKindIs(tkIdentifier));
}

TEST_F(ExpParserTest, TextSinceMarkStopsAtTheEndOfThePreviousToken) {
    Parser.SetText("SELECT a +\r\n b /* note */ , c");
    Parser.NextToken();
    // Before any MarkStart call there is nothing to return, although a token has already been
    // read.
    EXPECT_EQ(Parser.TextSinceMark(), "");
    Parser.NextToken();  // a
    // Marks the token that is current now, so the name a itself belongs to the result. The loop
    // that follows walks on until the comma is current.
    Parser.MarkStart();
    while (Parser.TokenKind != ',') Parser.NextToken();
    // The result ends where b ended, not where the comma begins, so the comment and blanks between
    // them are left out. The line break and the blank after the plus sign come back as one blank.
    EXPECT_EQ(Parser.TextSinceMark(), "a + b");
}

// Text without a single token is no error on either path; it yields a null tree, which callers
// have to expect. This differs from "a =", where an operand is missing and the parse raises an
// error.
TEST_F(ExpParserTest, EmptyOrBlankTextParsesToNothing) {
    for (const char* text : {"", "   ", " \t\r\n ", "/* only a comment */", " /* a */ /* b */ "}) {
        EXPECT_EQ(Parser.ParseFilter(text, "t"), nullptr) << text;
        EXPECT_EQ(ParseSql(text, 0xFF), nullptr) << text;
    }
}

// ---- Errors ----------------------------------------------------------------------------------

struct ErrorCase {
    Mode mode;
    const char* text;
    uint8_t flags;  // SQL mode only; filters always parse with extended predicates
    const char* message;
};

class ExpParserErrors : public ExpParserTest, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(ExpParserErrors, RaiseTheContextCodeWithTheExactMessage) {
    const ErrorCase& c = GetParam();
    // Declared outside the lambda so that a parse which wrongly succeeds leaves its tree behind
    // for the failure message.
    TExpTokenPtr tree;
    const std::optional<EKAVORIEngineError> error = EngineErrorOf([&] { tree = Parse(c.mode, c.text, c.flags); });
    EXPECT_TRUE(error) << "no error for " << c.text << ", tree " << Dump(tree.get());
    // The expectation above does not stop the test, so the error must not be read unless there is
    // one.
    if (error) {
        EXPECT_EQ(error->ErrorCode, c.mode == Filter ? KAVORI_INVALIDFILTER : KAVORI_SQLPARSE);
        EXPECT_EQ(error->ErrorMessage, c.message);
        EXPECT_EQ(error->ErrorTable, c.mode == Filter ? "Customer" : "");
        EXPECT_EQ(error->ErrorDatabase, "");
    }
    // Nothing of a failed parse reaches the statement.
    EXPECT_TRUE(Statement.Parameters.empty());
}

// The flags are independent bits, so a case can remove a single permission from the full set, as
// the row with kAll & ~pfSubSelects does.
constexpr uint8_t kAll = pfAggregates | pfAllColumns | pfExtendedPredicates | pfParameters | pfSubSelects;
constexpr uint8_t kNone = 0;

// Messages are compared character for character, double blanks included. An empty pair of quotes
// after "instead found" means the text ended there. Most function names are reported in capitals
// however they were written, while aggregates are quoted as typed, as in count. BETWEEN limits are
// parsed below the level of AND and OR, so in "a NOT BETWEEN 1 OR 2" the first limit ends at 1 and
// OR is reported where AND was due. Last come texts with parameters before the error, for the
// check that none were handed over.
const ErrorCase kErrorCases[] = {
    // Lexer.
    {Filter, "'abc", 0, "Missing single quote after 'abc' in filter expression"},
    {Filter, "a = 'It''s", 0, "Missing single quote after 'It''s' in filter expression"},
    {Sql, "a = \"ab", kAll, "Missing double quote after 'ab' in SQL statement"},
    {Sql, "[ab = 1", kAll, "Missing right bracket after 'ab = 1' in SQL statement"},
    {Sql, "a = 1 /* open", kAll, "Missing ending comment slash and asterisk in SQL statement"},

    // Numbers and character constants.
    {Sql, "1.2.3", kAll, "Constant '1.2.3' is not a valid number  in SQL statement"},
    {Sql, "1e", kAll, "Constant '1e' is not a valid number  in SQL statement"},
    {Sql, "2e+", kAll, "Constant '2e+' is not a valid number  in SQL statement"},
    {Sql, "1e400", kAll, "Constant '1e400' is not a valid number  in SQL statement"},
    {Sql, "1e99999", kAll, "Constant '1e99999' is not a valid number  in SQL statement"},
    {Sql, "#256", kAll, "Character constants (#) must be within the range of 0 to 255 in SQL statement"},
    {Sql, "#", kAll, "Character constants (#) must be within the range of 0 to 255 in SQL statement"},
    {Sql, "#99999999999999999999999999", kAll,
     "Character constants (#) must be within the range of 0 to 255 in SQL statement"},
    {Filter, "#1000", 0, "Character constants (#) must be within the range of 0 to 255 in filter expression"},

    // Operators.
    {Sql, "a | b", kAll,
     "Second concatenation symbol '|' expected after first concatentation symbol, instead found 'b' in SQL "
     "statement"},
    {Sql, "a LIKE 'x'", kNone, "Extended predicate operators (LIKE, BETWEEN, IN, IS NULL) are not allowed in SQL statement"},
    {Sql, "a IS NULL", pfAggregates, "Extended predicate operators (LIKE, BETWEEN, IN, IS NULL) are not allowed in SQL statement"},
    {Sql, "a NOT BETWEEN 1 OR 2", kAll, "Expected AND operator in NOT BETWEEN operator, instead found 'OR' in SQL statement"},
    {Filter, "a NOT 5", 0, "Unknown or unexpected symbol '5' in filter expression"},
    {Filter, "a BETWEEN 1", 0, "Expected AND operator in BETWEEN operator, instead found '' in filter expression"},
    {Filter, "a IN 1", 0, "Expected left parentheses for IN operator, instead found '1' in filter expression"},
    {Filter, "a IN (1, 2 3)", 0, "Expected right parentheses after IN operator, instead found '3' in filter expression"},
    {Filter, "a NOT IN 1", 0, "Expected left parentheses for NOT IN operator, instead found '1' in filter expression"},
    {Filter, "a NOT IN (1 2)", 0, "Expected right parentheses after NOT IN operator, instead found '2' in filter expression"},
    {Sql, "a IN (SELECT b c)", kAll, "Expected right parentheses for IN operator, instead found 'c' in SQL statement"},
    {Sql, "a NOT IN (SELECT b c)", kAll, "Expected right parentheses for NOT IN operator, instead found 'c' in SQL statement"},
    {Filter, "a IN (SELECT b FROM t)", 0, "Sub-select queries are not allowed in filter expression"},
    {Sql, "a IN (SELECT b)", kAll & ~pfSubSelects, "Sub-select queries are not allowed in SQL statement"},
    {Filter, "x IN ()", 0, "Unknown or unexpected symbol ')' found in filter expression"},
    {Filter, "a IS 5", 0, "Unknown or unexpected symbol '5' found in filter expression"},
    {Filter, "a IS NOT TRUE", 0, "Unknown or unexpected symbol 'TRUE' found in filter expression"},

    // Primaries.
    {Filter, "a =", 0, "Unknown or unexpected symbol '' found in filter expression"},
    {Filter, ")", 0, "Unknown or unexpected symbol ')' found in filter expression"},
    {Sql, "(1 + 2", kAll, "Right parentheses expected, instead found '' in SQL statement"},
    {Sql, "foo(1)", kAll, "Unknown or unexpected function 'foo' found in SQL statement"},
    {Sql, "*", kNone, "* (all columns) symbol is not allowed in SQL statement"},
    {Sql, "t.*", pfAggregates, "* (all columns) symbol is not allowed in SQL statement"},
    {Sql, "COUNT(*)", pfAggregates, "* (all columns) symbol is not allowed in SQL statement"},
    {Sql, "t.(", kAll,
     "Symbol or string expression expected after table correlation name separator '.', instead found '(' in SQL "
     "statement"},
    {Filter, "a = ?", 0, "Parameters are not allowed in filter expression"},
    {Sql, "CURRENT_DATE(1)", kAll,
     "Right parentheses expected after first CURRENT_DATE function parentheses, instead found '1' in SQL statement"},
    {Sql, "current_time(x", kAll,
     "Right parentheses expected after first CURRENT_TIME function parentheses, instead found 'x' in SQL statement"},
    {Sql, "CURRENT_TIMESTAMP(", kAll,
     "Right parentheses expected after first CURRENT_TIMESTAMP function parentheses, instead found '' in SQL "
     "statement"},

    // Aggregates.
    {Filter, "SUM(a) > 1", 0, "Aggregate functions are not allowed in filter expression"},
    {Filter, "min > 1", 0, "Aggregate functions are not allowed in filter expression"},
    {Sql, "SUM a", kAll, "Left parentheses expected after aggregate function 'SUM', instead found 'a' in SQL statement"},
    {Sql, "count(a", kAll,
     "Right parentheses expected after aggregate count function argument, instead found '' in SQL statement"},

    // Functions: the opening parenthesis.
    {Filter, "pos = 1", 0, "Left parentheses expected after POS keyword, instead found '=' in filter expression"},
    {Sql, "lower x", kAll, "Left parentheses expected after LOWER keyword, instead found 'x' in SQL statement"},
    {Sql, "UPPER", kAll, "Left parentheses expected after UPPER keyword, instead found '' in SQL statement"},
    {Sql, "Length x", kAll, "Left parentheses expected after LENGTH keyword, instead found 'x' in SQL statement"},
    {Sql, "SUBSTRING x", kAll, "Left parentheses expected after SUBSTRING keyword, instead found 'x' in SQL statement"},
    {Sql, "REPLACE x", kAll, "Left parentheses expected after REPLACE keyword, instead found 'x' in SQL statement"},
    {Sql, "OCCURS x", kAll, "Left parentheses expected after OCCURS keyword, instead found 'x' in SQL statement"},
    {Sql, "CAST x", kAll, "Left parentheses expected after CAST keyword, instead found 'x' in SQL statement"},
    {Sql, "TRIM x", kAll, "Left parentheses expected after TRIM keyword, instead found 'x' in SQL statement"},
    {Sql, "EXTRACT x", kAll, "Left parentheses expected after EXTRACT keyword, instead found 'x' in SQL statement"},
    {Sql, "ABS x", kAll, "Left parentheses expected after ABS keyword, instead found 'x' in SQL statement"},
    {Sql, "ROUND x", kAll, "Left parentheses expected after ROUND keyword, instead found 'x' in SQL statement"},
    {Sql, "IF x", kAll, "Left parentheses expected after IF keyword, instead found 'x' in SQL statement"},
    {Sql, "IFNULL x", kAll, "Left parentheses expected after IFNULL keyword, instead found 'x' in SQL statement"},
    {Sql, "COALESCE x", kAll, "Left parentheses expected after COALESCE keyword, instead found 'x' in SQL statement"},
    {Sql, "TEXTSEARCH x", kAll, "Left parentheses expected after TEXTSEARCH keyword, instead found 'x' in SQL statement"},
    {Sql, "TEXTOCCURS x", kAll, "Left parentheses expected after TEXTOCCURS keyword, instead found 'x' in SQL statement"},
    {Sql, "LASTAUTOINC x", kAll, "Left parentheses expected after LASTAUTOINC keyword, instead found 'x' in SQL statement"},
    {Sql, "ident_current x", kAll,
     "Left parentheses expected after IDENT_CURRENT keyword, instead found 'x' in SQL statement"},

    // Functions: after the opening parenthesis.
    {Sql, "LOWER(a b)", kAll, "Right parentheses expected after LOWER function argument, instead found 'b' in SQL statement"},
    {Sql, "UPPER(a", kAll, "Right parentheses expected after UPPER function argument, instead found '' in SQL statement"},
    {Sql, "LENGTH(a b)", kAll, "Right parentheses expected after LENGTH function argument, instead found 'b' in SQL statement"},
    {Sql, "SUBSTRING(a 1)", kAll,
     "FROM keyword expected after first SUBSTRING function argument, instead found '1' in SQL statement"},
    {Sql, "SUBSTRING(a FROM 1 2)", kAll,
     "Right parentheses expected after SUBSTRING function arguments, instead found '2' in SQL statement"},
    {Sql, "REPLACE(a b)", kAll,
     "WITH keyword expected after first REPLACE function argument, instead found 'b' in SQL statement"},
    {Sql, "REPLACE(a WITH b c)", kAll,
     "IN keyword expected after second REPLACE function argument, instead found 'c' in SQL statement"},
    {Sql, "REPLACE(a WITH b IN c d)", kAll,
     "Right parentheses expected after REPLACE function arguments, instead found 'd' in SQL statement"},
    {Sql, "POS(a b)", kAll, "IN keyword expected after first POS function argument, instead found 'b' in SQL statement"},
    {Sql, "POS(a IN b c)", kAll,
     "Right parentheses expected after POS function arguments, instead found 'c' in SQL statement"},
    {Sql, "OCCURS(a b)", kAll, "IN keyword expected after first OCCURS function argument, instead found 'b' in SQL statement"},
    {Sql, "OCCURS(a IN b c)", kAll,
     "Right parentheses expected after OCCURS function arguments, instead found 'c' in SQL statement"},
    {Sql, "CAST(a b)", kAll, "AS keyword expected after first CAST function argument, instead found 'b' in SQL statement"},
    {Sql, "CAST(a AS INTEGER b)", kAll,
     "Right parentheses expected after CAST function arguments, instead found 'b' in SQL statement"},
    {Sql, "TRIM(a)", kAll,
     "LEADING, TRAILING, or BOTH keyword expected after TRIM keyword, instead found 'a' in SQL statement"},
    {Sql, "TRIM(LEADING 'x' a)", kAll,
     "FROM keyword expected after second TRIM function argument, instead found 'a' in SQL statement"},
    {Sql, "TRIM(BOTH 'x' FROM a b)", kAll,
     "Right parentheses expected after TRIM function arguments, instead found 'b' in SQL statement"},
    {Sql, "EXTRACT(CENTURY FROM a)", kAll,
     "YEAR, MONTH, WEEK, DAY, DAYOFWEEK, DAYOFYEAR, HOUR, MINUTE, or SECOND keyword expected after EXTRACT "
     "keyword, instead found 'CENTURY' in SQL statement"},
    {Sql, "EXTRACT(YEAR a)", kAll,
     "FROM keyword expected after second EXTRACT function argument, instead found 'a' in SQL statement"},
    {Sql, "EXTRACT(YEAR FROM a b)", kAll,
     "Right parentheses expected after EXTRACT function arguments, instead found 'b' in SQL statement"},
    {Sql, "ABS(a b)", kAll, "Right parentheses expected after ABS function argument, instead found 'b' in SQL statement"},
    {Sql, "ROUND(a b)", kAll, "Right parentheses expected after ROUND function arguments, instead found 'b' in SQL statement"},
    {Sql, "IF(a b)", kAll,
     "THEN keyword or comma expected after first IF function argument, instead found 'b' in SQL statement"},
    {Sql, "IF(a THEN b c)", kAll,
     "ELSE keyword or comma expected after second IF function argument, instead found 'c' in SQL statement"},
    {Sql, "IF(a, b, c d)", kAll, "Right parentheses expected after IF function arguments, instead found 'd' in SQL statement"},
    {Sql, "IFNULL(a b)", kAll,
     "THEN keyword or comma expected after first IFNULL function argument, instead found 'b' in SQL statement"},
    {Sql, "IFNULL(a, b c)", kAll,
     "ELSE keyword or comma expected after second IFNULL function argument, instead found 'c' in SQL statement"},
    {Sql, "IFNULL(a THEN b ELSE c d)", kAll,
     "Right parentheses expected after IFNULL function arguments, instead found 'd' in SQL statement"},
    {Sql, "COALESCE(a b)", kAll,
     "Expected right parentheses after COALESCE expression arguments, instead found 'b' in SQL statement"},
    {Sql, "TEXTSEARCH(a b)", kAll,
     "IN keyword expected after first TEXTSEARCH function argument, instead found 'b' in SQL statement"},
    {Sql, "TEXTSEARCH('a' IN b c)", kAll,
     "Right parentheses expected after TEXTSEARCH function argument, instead found 'c' in SQL statement"},
    {Sql, "TEXTOCCURS(a b)", kAll,
     "IN keyword expected after first TEXTOCCURS function argument, instead found 'b' in SQL statement"},
    {Sql, "TEXTOCCURS('a' IN b c)", kAll,
     "Right parentheses expected after TEXTOCCURS function argument, instead found 'c' in SQL statement"},
    {Sql, "LASTAUTOINC('t' x)", kAll,
     "Right parentheses expected after LASTAUTOINC function argument, instead found 'x' in SQL statement"},
    {Sql, "IDENT_CURRENT('t' x)", kAll,
     "Right parentheses expected after IDENT_CURRENT function argument, instead found 'x' in SQL statement"},
    // Unlike the IF condition, the IFNULL one keeps the caller's flags.
    {Sql, "IFNULL(a IS NULL, 1, 2)", kNone,
     "Extended predicate operators (LIKE, BETWEEN, IN, IS NULL) are not allowed in SQL statement"},

    // Data types.
    {Sql, "CAST(x AS CHAR)", kAll, "Left parentheses expected after CHAR data type, instead found ')' in SQL statement"},
    {Sql, "CAST(x AS varbinary 5)", kAll,
     "Left parentheses expected after VARBINARY data type, instead found '5' in SQL statement"},
    {Sql, "CAST(x AS VARCHAR(10", kAll,
     "Right parentheses expected after VARCHAR data type arguments, instead found '' in SQL statement"},
    {Sql, "CAST(x AS DECIMAL(10 x))", kAll, "Comma expected after first DECIMAL argument, instead found 'x' in SQL statement"},
    {Sql, "CAST(x AS numeric(10,2 x))", kAll,
     "Right parentheses expected after NUMERIC data type arguments, instead found 'x' in SQL statement"},
    {Sql, "CAST(x AS FLOAT(10 x))", kAll, "Comma expected after first FLOAT argument, instead found 'x' in SQL statement"},
    {Sql, "CAST(x AS FLOAT(10, 2 x))", kAll,
     "Right parentheses expected after FLOAT data type arguments, instead found 'x' in SQL statement"},
    {Sql, "CAST(x AS BLOB(10))", kAll, "Comma expected after first BLOB argument, instead found ')' in SQL statement"},
    {Sql, "CAST(x AS BLOB(10, 2 x))", kAll,
     "Right parentheses expected after BLOB data type arguments, instead found 'x' in SQL statement"},
    {Sql, "CAST(x AS STRING)", kAll, "SQL data type keyword expected, instead found 'STRING' in SQL statement"},

    // Filters: nothing may follow a complete expression.
    {Filter, "Name = 'x' Age > 5", 0, "Unknown or unexpected symbol 'Age' found in filter expression"},
    {Filter, "a = 1)", 0, "Unknown or unexpected symbol ')' found in filter expression"},

    // Parameters made before an error never reach the statement.
    {Sql, "a = ? AND b = ? AND", kAll, "Unknown or unexpected symbol '' found in SQL statement"},
    {Sql, "a IN (SELECT ? + ?) AND (", kAll, "Unknown or unexpected symbol '' found in SQL statement"},
};

// Turns each row into a test of its own, so one wrong message does not hide the others and no row
// sees the state left by another.
INSTANTIATE_TEST_SUITE_P(Messages, ExpParserErrors, ::testing::ValuesIn(kErrorCases));

TEST_F(ExpParserTest, ErrorsUseTheContextNameTheOwnerSet) {
    Parser.ErrorCode = KAVORI_SQLPARSE;
    // The parser has no fixed wording for the place of an error; it appends whatever name the
    // owner has set, so a clause can be named more closely than the whole statement.
    Parser.ContextName = "WHERE or JOIN clause";
    Parser.SetText("SUM(a)");
    Parser.NextToken();
    try {
        Parser.ParseExpression(pfExtendedPredicates);
        // FAIL leaves the test function at once, so the handler below runs for a real engine error
        // only.
        FAIL() << "no error";
    } catch (const EKAVORIEngineError& e) {
        EXPECT_EQ(e.ErrorMessage, "Aggregate functions are not allowed in WHERE or JOIN clause");
        // ErrorMessage holds the bare text, whereas what() puts the error number and the general
        // text for that code in front of it. Code that shows or compares messages has to know
        // which of the two it is using.
        EXPECT_EQ(std::string(e.what()), "KAVORI Engine Error # 11949 SQL error - Aggregate functions are not allowed in WHERE or JOIN clause");
    }
}

TEST_F(ExpParserTest, NulByteInsideTheTextIsRefused) {
    try {
        // The length is given by hand because a view made from a plain literal would end at the
        // zero byte. It counts 5 characters before that byte, the byte itself and 9 after it, 15
        // in all. The parser must not take the zero for the end of the text, or the second
        // condition would be dropped silently.
        Parser.ParseFilter(std::string_view("a = 1\0 OR b = 2", 15), "t");
        FAIL() << "no error";
    } catch (const EKAVORIEngineError& e) {
        EXPECT_EQ(e.ErrorMessage, "Unknown or unexpected symbol '#0' found in filter expression");
    }
    // Inside a quoted text it is just a byte of the text.
    TExpTokenPtr tree = Parser.ParseFilter(std::string_view("a = 'x\0y'", 9), "t");
    ASSERT_NE(tree, nullptr);
    // Three bytes of text, x, zero and y, plus the terminator make 4. A size measured up to the
    // first zero would have been 2.
    EXPECT_EQ(tree->Right->DataSize, 4);
}

TEST_F(ExpParserTest, MessagesAreCutTo255Characters) {
    std::string name(400, 'q');
    try {
        // The long word follows a complete comparison, so it is reported as a leftover symbol; the
        // limit on the length of names does not come into play.
        Parser.ParseFilter("a = 1 " + name, "t");
        FAIL() << "no error";
    } catch (const EKAVORIEngineError& e) {
        // The opening words up to and including the quote take 30 characters, which leaves room
        // for 225 of the 400 letters. The closing quote and the context name are cut away.
        EXPECT_EQ(e.ErrorMessage.size(), 255u);
        // Searching backwards from position 0 can match only at the very start, so this is a test
        // for a prefix.
        EXPECT_EQ(e.ErrorMessage.rfind("Unknown or unexpected symbol 'qqq", 0), 0u);
    }
}

TEST_F(ExpParserTest, NamesLongerThan255CharactersAreRefused) {
    // 255 is the longest length accepted, so this name must pass and one more letter must fail.
    std::string ok(255, 'n');
    TExpTokenPtr tree = Parser.ParseFilter("[" + ok + "] = 1", "t");
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(tree->Left->ColumnName, ok);
    // The same limit applies to each way a name can enter the tree: a bracketed column, a plain
    // one, a table name before the dot and a quoted column after it.
    for (std::string text : {"[" + ok + "n] = 1", ok + "n = 1", "[" + ok + "n].a = 1", "t.\"" + ok + "n\" = 1"}) {
        try {
            Parser.ParseFilter(text, "t");
            // Unlike FAIL, ADD_FAILURE lets the loop go on, so the remaining texts are still
            // tried.
            ADD_FAILURE() << "no error";
        } catch (const EKAVORIEngineError& e) {
            EXPECT_EQ(e.ErrorMessage, "Names longer than 255 characters are not allowed in filter expression");
        }
    }
}

TEST_F(ExpParserTest, NestingIsLimitedTo256Levels) {
    // Appends one right parenthesis for each repetition, so the opening piece must contain exactly
    // one left parenthesis. "ABS(" and "a IN (SELECT " both meet that.
    auto nested = [](int depth, const char* open, const char* inner) {
        std::string text;
        for (int i = 0; i < depth; ++i) text += open;
        text += inner;
        for (int i = 0; i < depth; ++i) text += ")";
        return text;
    };
    // 256 levels are still allowed. Parentheses add to the depth while parsing but create no node,
    // which is why the dump is the bare number.
    EXPECT_EQ(Dump(ParseSql(nested(256, "(", "1"), kAll).get()), "1");
    EXPECT_NE(ParseSql(nested(256, "ABS(", "a"), kAll), nullptr);
    const std::string limit = "Expressions nested deeper than 256 levels are not allowed in SQL statement";
    // The blanks are replaced completely; what remains is 200 times "(-", then 57 nested UPPER
    // calls, then the missing right parentheses. Parentheses and calls share one count, so 200 +
    // 57 = 257 is one too many even before the minus signs are considered, although neither kind
    // reaches the limit alone.
    const std::string mixed = std::string(200 * 2, ' ').replace(0, std::string::npos, [] {
        std::string open;
        for (int i = 0; i < 200; ++i) open += "(-";
        return open;
    }()) + nested(57, "UPPER(", "a") + std::string(200, ')');
    // The first two texts lie one level above the limit. The last, with 100000 levels, shows that
    // the parser stops descending at the limit instead of using up the call stack.
    for (const std::string& text : {nested(257, "(", "1"), nested(257, "ABS(", "a"), mixed, nested(100000, "(", "1")}) {
        try {
            ParseSql(text, kAll);
            ADD_FAILURE() << "no error";
        } catch (const EKAVORIEngineError& e) {
            EXPECT_EQ(e.ErrorCode, KAVORI_SQLPARSE);
            EXPECT_EQ(e.ErrorMessage, limit);
        }
    }
    // Sub-selects count as levels too.
    try {
        // Each round here opens a sub-query, which the statement's side takes part in parsing. The
        // depth must carry over into it, or every sub-query would begin again at zero and the
        // limit would never be reached.
        ParseSql(nested(300, "a IN (SELECT ", "1"), kAll);
        ADD_FAILURE() << "no error";
    } catch (const EKAVORIEngineError& e) {
        EXPECT_EQ(e.ErrorMessage, limit);
    }
    // The filter context keeps its own code.
    try {
        Parser.ParseFilter(nested(1000, "(", "a = 1"), "t");
        ADD_FAILURE() << "no error";
    } catch (const EKAVORIEngineError& e) {
        EXPECT_EQ(e.ErrorCode, KAVORI_INVALIDFILTER);
        EXPECT_EQ(e.ErrorMessage, "Expressions nested deeper than 256 levels are not allowed in filter expression");
    }
    // The parser is usable again afterwards.
    EXPECT_EQ(Dump(ParseSql("(1)", 0).get()), "1");
}

// Operators of one rank are gathered in a loop, so 2000 of them do not add to the nesting count.
// The tree still leans to the left by one node for each OR, so code that walks it recursively
// along Left goes about 2000 calls deep, and a limit on nesting does not protect it from that.
TEST_F(ExpParserTest, LongOperatorChainsAreNotNesting) {
    std::string text = "a = 1";
    for (int i = 0; i < 2000; ++i) text += " OR a = 1";
    TExpTokenPtr tree = Parser.ParseFilter(text, "t");
    ASSERT_NE(tree, nullptr);
    // The root is the last OR in the text, because each new operator takes the tree built so far
    // as its left operand.
    EXPECT_EQ(tree->Code, opOr);
}

// ---- Trees -----------------------------------------------------------------------------------

struct TreeCase {
    const char* text;
    uint8_t flags;
    const char* dump;
};

class ExpParserTrees : public ExpParserTest, public ::testing::WithParamInterface<TreeCase> {};

TEST_P(ExpParserTrees, BuildTheExpectedTree) {
    const TreeCase& c = GetParam();
    TExpTokenPtr tree = ParseSql(c.text, c.flags);
    EXPECT_EQ(Dump(tree.get()), c.dump) << c.text;
    // ParseExpression stops quietly at a token it cannot use, so a correct tree alone would not
    // show that part of the text was ignored.
    EXPECT_EQ(Parser.TokenKind, tkEndOfText) << c.text;
}

// The rows pin down the ranking. Concatenation has the rank of addition, so a || b + c groups from
// the left. A sign binds tighter than multiplication and stays a node of its own, so -2 is (- 2).
// NOT sits between AND and the comparisons. Operators of two symbols get one blank in their text
// however they were typed. A table name loses its folder and its .dat ending. The IF condition
// accepts IS NULL even with no flags, because IF adds that permission for its first argument.
const TreeCase kTreeCases[] = {
    // Precedence and associativity.
    {"1 + 2 * 3", 0, "(+ 1 (* 2 3))"},
    {"1 * 2 + 3", 0, "(+ (* 1 2) 3)"},
    {"a - b - c", 0, "(- (- a b) c)"},
    {"a / b * c", 0, "(* (/ a b) c)"},
    {"(a - b) * c", 0, "(* (- a b) c)"},
    {"a = 1 OR b = 2 AND c = 3", 0, "(OR (= a 1) (AND (= b 2) (= c 3)))"},
    {"a = 1 AND b = 2 OR c = 3", 0, "(OR (AND (= a 1) (= b 2)) (= c 3))"},
    {"a OR b OR c", 0, "(OR (OR a b) c)"},
    {"a || b + c", 0, "(+ (|| a b) c)"},
    {"a | | b", 0, "(|| a b)"},
    {"a < > b", 0, "(< > a b)"},
    {"a<>b", 0, "(< > a b)"},
    {"a < = b", 0, "(< = a b)"},
    {"a >= b", 0, "(> = a b)"},
    {"a < b", 0, "(< a b)"},
    {"a > b", 0, "(> a b)"},
    {"a + 1 = b * 2", 0, "(= (+ a 1) (* b 2))"},
    {"-a * -2", 0, "(* (- a) (- 2))"},
    {"+a - -b", 0, "(- (+ a) (- b))"},
    {"-(a + b)", 0, "(- (+ a b))"},
    // NOT and the predicates.
    {"NOT a = 1", 0, "(NOT (= a 1))"},
    {"NOT a = 1 AND b", 0, "(AND (NOT (= a 1)) b)"},
    {"NOT a LIKE 'x%'", pfExtendedPredicates, "(NOT (LIKE a 'x%'))"},
    {"a not like 'x%'", pfExtendedPredicates, "(not like a 'x%')"},
    {"a BETWEEN 1 AND 5 AND b = 2", pfExtendedPredicates, "(AND (BETWEEN a 1 5) (= b 2))"},
    {"a NOT BETWEEN 1 + 1 AND 5", pfExtendedPredicates, "(NOT BETWEEN a (+ 1 1) 5)"},
    {"a IN (1, 2, 'x')", pfExtendedPredicates, "(IN a 1 2 'x')"},
    {"a NOT IN (1)", pfExtendedPredicates, "(NOT IN a 1)"},
    {"a IS NULL", pfExtendedPredicates, "(IS NULL a NULL)"},
    {"a is not null OR b", pfExtendedPredicates, "(OR (is not null a NULL) b)"},
    {"NOT a IS NULL", pfExtendedPredicates, "(NOT (IS NULL a NULL))"},
    {"a IN (SELECT b)", kAll, "(IN a (SELECT b))"},
    {"a NOT IN (SELECT b IN (SELECT c))", kAll, "(NOT IN a (SELECT (IN b (SELECT c))))"},
    // Columns.
    {"[Pos] = 1", 0, "(= Pos 1)"},
    {"t.Name", 0, "t.Name"},
    {"'t'.'Name'", 0, "t.Name"},
    {"\"t\".Name", 0, "t.Name"},
    {"[t].[Name]", 0, "t.Name"},
    {"t.Pos", 0, "t.Pos"},
    {"[orders.dat].Total", 0, "orders.Total"},
    {"[c:/data/orders.DAT].Total", 0, "orders.Total"},
    {"t.*", pfAllColumns, "t.*"},
    {"*", pfAllColumns, "*"},
    {"a@b$c!", 0, "a@b$c!"},
    // Constants.
    {"TRUE OR false", 0, "(OR TRUE FALSE)"},
    {"NULL", 0, "NULL"},
    {"?", pfParameters, "?"},
    {"a = ? AND b = ?", kAll, "(AND (= a ?) (= b ?))"},
    // Aggregates and functions.
    {"COUNT(*)", pfAggregates | pfAllColumns, "(COUNT *)"},
    {"sum(a + 1) / Avg(b)", pfAggregates, "(/ (sum (+ a 1)) (Avg b))"},
    {"RUNSUM(a) + MIN(b) + MAX(c)", pfAggregates, "(+ (+ (RUNSUM a) (MIN b)) (MAX c))"},
    {"UPPER(a) = LOWER(b)", 0, "(= (UPPER a) (LOWER b))"},
    {"LENGTH(a || 'x')", 0, "(LENGTH (|| a 'x'))"},
    {"SUBSTRING(a FROM 2)", 0, "(SUBSTRING a 2)"},
    {"SUBSTRING(a FROM 2 FOR n + 1)", 0, "(SUBSTRING a 2 (+ n 1))"},
    {"REPLACE('a' WITH 'b' IN c)", 0, "(REPLACE 'a' 'b' c)"},
    {"POS('a' IN c)", 0, "(POS 'a' c)"},
    {"OCCURS('a' IN c)", 0, "(OCCURS 'a' c)"},
    {"TRIM(LEADING ' ' FROM a)", 0, "(TRIM ' ' a)"},
    {"EXTRACT(DAYOFWEEK FROM d)", 0, "(EXTRACT d)"},
    {"ABS(-a)", 0, "(ABS (- a))"},
    {"ROUND(a TO 2)", 0, "(ROUND a 2)"},
    {"ROUND(a)", 0, "(ROUND a)"},
    {"IF(a > 1 THEN 'x' ELSE 'y')", 0, "(IF (> a 1) 'x' 'y')"},
    {"IF(a IS NULL, 1, 2)", 0, "(IF (IS NULL a NULL) 1 2)"},
    {"IFNULL(a THEN b ELSE c)", 0, "(IFNULL a b c)"},
    {"COALESCE(a, b, 0)", 0, "(COALESCE a b 0)"},
    {"TEXTSEARCH('x' IN Notes)", 0, "(TEXTSEARCH 'x' Notes)"},
    {"TEXTOCCURS('x' IN t.Notes)", 0, "(TEXTOCCURS 'x' t.Notes)"},
    {"LASTAUTOINC('orders')", 0, "(LASTAUTOINC 'orders')"},
    {"IDENT_CURRENT('orders')", 0, "(IDENT_CURRENT 'orders')"},
    {"CAST(a AS INTEGER)", 0, "(CAST a)"},
    {"CAST(a AS DECIMAL(10))", 0, "(CAST a 10)"},
    {"CAST(a AS DECIMAL(10,2))", 0, "(CAST a 10 2)"},
    {"CAST(a AS BLOB(10, 2))", 0, "(CAST a 10 2)"},
    // Comments and blanks anywhere between tokens.
    {"/*x*/a/**/=/* y */1/*z*/", 0, "(= a 1)"},
    {"a\r\n=\t1", 0, "(= a 1)"},
};

// As with the error table, each row runs as a separate test with a parser in its initial state.
INSTANTIATE_TEST_SUITE_P(Shapes, ExpParserTrees, ::testing::ValuesIn(kTreeCases));

// Checks what the dump cannot show: the numeric class and code of the root, and the type known
// right after parsing. Comparisons and predicates are boolean at once, whereas a column has no
// type yet, so anything that takes its type from a column stays unknown.
TEST_F(ExpParserTest, NodeClassesCodesAndParseTimeTypes) {
    struct Case {
        const char* text;
        uint8_t flags;
        uint8_t tokenClass;
        uint8_t code;
        uint8_t dataType;
    };
    // In these rows arithmetic takes the type of its left operand: 1 + a is a 32-bit integer, but
    // a - 1 is unknown. Concatenation shares the code of addition. IS NULL becomes an ordinary
    // equality with a null constant, while IN has separate codes for a list and for a sub-query.
    // The bare 1 in the flags column lets aggregates through, the bare 4 the extended predicates.
    const Case cases[] = {
        {"a = 1", 0, tcBinary, opEqual, ftBoolean},
        {"a < > 1", 0, tcBinary, opNotEqual, ftBoolean},
        {"a > 1", 0, tcBinary, opGreater, ftBoolean},
        {"a < 1", 0, tcBinary, opLess, ftBoolean},
        {"a > = 1", 0, tcBinary, opGreaterEqual, ftBoolean},
        {"a < = 1", 0, tcBinary, opLessEqual, ftBoolean},
        {"NOT a", 0, tcUnary, opNot, ftBoolean},
        {"a AND b", 0, tcBinary, opAnd, ftBoolean},
        {"a OR b", 0, tcBinary, opOr, ftBoolean},
        {"-1", 0, tcUnary, opNegate, ftInt32},
        {"+1.5", 0, tcUnary, opPlusSign, ftFloat},
        {"1 + a", 0, tcBinary, opAdd, ftInt32},
        {"'a' || b", 0, tcBinary, opAdd, ftString},
        {"a - 1", 0, tcBinary, opSubtract, ftUnknown},
        {"2147483648 * a", 0, tcBinary, opMultiply, ftInt64},
        {"1.0 / a", 0, tcBinary, opDivide, ftFloat},
        {"a LIKE 'x'", 4, tcExtPredicate, prLike, ftBoolean},
        {"a NOT LIKE 'x'", 4, tcExtPredicate, prNotLike, ftBoolean},
        {"a IN (1)", 4, tcExtPredicate, prIn, ftBoolean},
        {"a NOT IN (1)", 4, tcExtPredicate, prNotIn, ftBoolean},
        {"a IN (SELECT 1)", kAll, tcExtPredicate, prInSelect, ftBoolean},
        {"a NOT IN (SELECT 1)", kAll, tcExtPredicate, prNotInSelect, ftBoolean},
        {"a BETWEEN 1 AND 2", 4, tcExtPredicate, prBetween, ftBoolean},
        {"a NOT BETWEEN 1 AND 2", 4, tcExtPredicate, prNotBetween, ftBoolean},
        {"a IS NULL", 4, tcBinary, opEqual, ftBoolean},
        {"a IS NOT NULL", 4, tcBinary, opNotEqual, ftBoolean},
        {"SUM(a)", 1, tcFunction, fnSum, ftUnknown},
        {"RUNSUM(a)", 1, tcFunction, fnRunSum, ftUnknown},
        {"COUNT(a)", 1, tcFunction, fnCount, ftUnknown},
        {"MIN(a)", 1, tcFunction, fnMin, ftUnknown},
        {"MAX(a)", 1, tcFunction, fnMax, ftUnknown},
        {"AVG(a)", 1, tcFunction, fnAvg, ftUnknown},
        {"UPPER(a)", 0, tcFunction, fnUpper, ftString},
        {"LOWER(a)", 0, tcFunction, fnLower, ftString},
        {"SUBSTRING(a FROM 1)", 0, tcFunction, fnSubstring, ftString},
        {"REPLACE(a WITH b IN c)", 0, tcFunction, fnReplace, ftString},
        {"POS(a IN b)", 0, tcFunction, fnPos, ftInt32},
        {"OCCURS(a IN b)", 0, tcFunction, fnOccurs, ftInt32},
        {"TRIM(LEADING a FROM b)", 0, tcFunction, fnTrimLeading, ftString},
        {"TRIM(trailing a FROM b)", 0, tcFunction, fnTrimTrailing, ftString},
        {"TRIM(Both a FROM b)", 0, tcFunction, fnTrimBoth, ftString},
        {"LENGTH(a)", 0, tcFunction, fnLength, ftInt32},
        {"CAST(a AS DATE)", 0, tcFunction, fnCast, ftDate},
        {"EXTRACT(YEAR FROM a)", 0, tcFunction, fnExtractYear, ftInt32},
        {"EXTRACT(month FROM a)", 0, tcFunction, fnExtractMonth, ftInt32},
        {"EXTRACT(WEEK FROM a)", 0, tcFunction, fnExtractWeek, ftInt32},
        {"EXTRACT(DAY FROM a)", 0, tcFunction, fnExtractDay, ftInt32},
        {"EXTRACT(DAYOFWEEK FROM a)", 0, tcFunction, fnExtractDayOfWeek, ftInt32},
        {"EXTRACT(DAYOFYEAR FROM a)", 0, tcFunction, fnExtractDayOfYear, ftInt32},
        {"EXTRACT(HOUR FROM a)", 0, tcFunction, fnExtractHour, ftInt32},
        {"EXTRACT(MINUTE FROM a)", 0, tcFunction, fnExtractMinute, ftInt32},
        {"EXTRACT(SECOND FROM a)", 0, tcFunction, fnExtractSecond, ftInt32},
        {"IF(a THEN b ELSE c)", 0, tcFunction, fnIf, ftUnknown},
        {"COALESCE(a)", 0, tcFunction, fnCoalesce, ftUnknown},
        {"IFNULL(a, b, c)", 0, tcFunction, fnIfNull, ftUnknown},
        {"ABS(1)", 0, tcFunction, fnAbs, ftUnknown},
        {"ROUND(1.5 TO 1)", 0, tcFunction, fnRound, ftFloat},
        {"TEXTSEARCH(a IN b)", 0, tcFunction, fnTextSearch, ftBoolean},
        {"TEXTOCCURS(a IN b)", 0, tcFunction, fnTextOccurs, ftUInt16},
        {"LASTAUTOINC(a)", 0, tcFunction, fnLastAutoInc, ftInt32},
        {"IDENT_CURRENT(a)", 0, tcFunction, fnIdentCurrent, ftInt32},
    };
    for (const Case& c : cases) {
        TExpTokenPtr tree = ParseSql(c.text, c.flags);
        // Stops here on a null tree, since the checks below read through the pointer.
        ASSERT_NE(tree, nullptr) << c.text;
        EXPECT_EQ(tree->TokenClass, c.tokenClass) << c.text;
        EXPECT_EQ(tree->Code, c.code) << c.text;
        EXPECT_EQ(tree->DataType, c.dataType) << c.text;
    }
}

TEST_F(ExpParserTest, RoundTakesTheSizeOfItsNumberWithRoomForIt) {
    // The node's value size always fits its own buffer, however large the argument's value is.
    TExpTokenPtr tree = ParseSql("ROUND('" + std::string(1000, 'x') + "' TO 2)", 0);
    EXPECT_EQ(tree->DataType, ftString);
    // 1000 letters and the terminator. ROUND copies type and size from its argument even when that
    // is a string, so its own buffer has to grow along with the size.
    EXPECT_EQ(tree->DataSize, 1001);
    EXPECT_GE(tree->BufferSize, tree->DataSize);
    tree = ParseSql("ROUND(1.5)", 0);
    // A decimal literal is stored as a double, so the size drops to 8. As the variable is
    // reassigned, this is a new node and owes nothing to the large one before.
    EXPECT_EQ(tree->DataSize, 8);
    EXPECT_GE(tree->BufferSize, tree->DataSize);
}

TEST_F(ExpParserTest, NodeTextsAreAsWritten) {
    TExpTokenPtr tree = ParseSql("a not Between 1 and 2", pfExtendedPredicates);
    // Operators of several words keep the letter case of the source but are joined with single
    // blanks. Code must therefore be used to tell operators apart, not Text.
    EXPECT_EQ(tree->Text, "not Between");
    tree = ParseSql("Upper(a) || b", 0);
    EXPECT_EQ(tree->Text, "||");
    EXPECT_EQ(tree->Left->Text, "Upper");
    tree = ParseSql("x.y IS Not Null", pfExtendedPredicates);
    EXPECT_EQ(tree->Text, "IS Not Null");
    EXPECT_EQ(tree->Left->Text, "x.y");
    // Written as Null in the source but NULL here: this operand is created by the parser for the
    // predicate and does not take its text from the token.
    EXPECT_EQ(tree->Right->Text, "NULL");
    EXPECT_EQ(tree->Right->TokenClass, tcConstant);
    tree = ParseSql("[t].[My Col]", 0);
    // The combined text drops the brackets, so a name containing a blank can no longer be split
    // safely from it. TableName and ColumnName hold the separate parts.
    EXPECT_EQ(tree->Text, "t.My Col");
    EXPECT_EQ(tree->ColumnName, "My Col");
    EXPECT_EQ(tree->TableName, "t");
    EXPECT_EQ(tree->TokenClass, tcColumn);
    tree = ParseSql("a IN (SELECT b)", kAll);
    // Slot 0 holds the value being looked for and slot 1 the sub-query, in place of the list
    // values a plain IN would have from slot 1 on.
    EXPECT_EQ(tree->Arguments.at(1)->Text, "SELECT");
    EXPECT_EQ(tree->Arguments.at(1)->TokenClass, tcSubSelect);
}

// Shows the contract for clause parsers: an expression ends before the first token it cannot take
// in, and that token remains current. The caller decides whether it is a valid continuation or an
// error.
TEST_F(ExpParserTest, ParseLeavesTheFollowingTokenCurrent) {
    TExpTokenPtr tree = ParseSql("a = 1 xyz", 0);
    EXPECT_EQ(Dump(tree.get()), "(= a 1)");
    EXPECT_TRUE(Parser.TokenIs("xyz"));
    tree = ParseSql("a = 1 = 2", 0);  // comparisons don't chain
    EXPECT_EQ(Dump(tree.get()), "(= a 1)");
    EXPECT_EQ(Parser.TokenKind, '=');
    // The second equals sign is still current and no operand can begin with it, so asking for an
    // operand at this point has to raise an error and not return an empty tree.
    EXPECT_THROW(Parser.ParseConcat(0), EKAVORIEngineError);
}

// ---- Literals --------------------------------------------------------------------------------

TEST_F(ExpParserTest, IntegerLiteralsTakeTheSmallestFittingType) {
    TExpTokenPtr t = ParseSql("2147483647", 0);
    EXPECT_EQ(t->DataType, ftInt32);
    EXPECT_EQ(t->DataSize, 4);
    // The highest 32-bit value still fits in 4 bytes. One more, tested next, moves to 8 bytes,
    // which means the same column compared with neighbouring literals may meet different operand
    // types.
    EXPECT_EQ(*reinterpret_cast<int32_t*>(t->Data), 2147483647);

    t = ParseSql("2147483648", 0);
    EXPECT_EQ(t->DataType, ftInt64);
    EXPECT_EQ(t->DataSize, 8);
    EXPECT_EQ(*reinterpret_cast<int64_t*>(t->Data), 2147483648LL);

    t = ParseSql("9223372036854775807", 0);
    EXPECT_EQ(t->DataType, ftInt64);

    t = ParseSql("12345678901234567890", 0);  // 20 digits
    // Beyond the 64-bit maximum of 9223372036854775807 the literal becomes a double. The stored
    // value then has about 16 exact digits, while Text still has the full 20.
    EXPECT_EQ(t->DataType, ftFloat);
    EXPECT_EQ(t->DataSize, 8);
    double f;
    std::memcpy(&f, t->Data, sizeof f);
    EXPECT_DOUBLE_EQ(f, 12345678901234567890.0);
    EXPECT_EQ(t->Text, "12345678901234567890");

    // Too large even for the extended range: an error, never a wrong value.
    const std::string huge(5000, '9');
    try {
        ParseSql(huge, 0);
        ADD_FAILURE() << "no error";
    } catch (const EKAVORIEngineError& e) {
        // The expected message is built in full and then cut in the same way as the real one,
        // since 5000 digits do not fit into 255 characters.
        EXPECT_EQ(e.ErrorMessage, ("Constant '" + huge + "' is not a valid number  in SQL statement").substr(0, 255));
    }

    // A leading zero has no special meaning; the digits are read as a decimal number and do not
    // enlarge the type.
    t = ParseSql("007", 0);
    EXPECT_EQ(t->DataType, ftInt32);
    EXPECT_EQ(*reinterpret_cast<int32_t*>(t->Data), 7);
}

TEST_F(ExpParserTest, DecimalLiteralsAreFloats) {
    // A dot or an exponent makes the literal floating even if the value is whole, as with 1e3 and
    // 3. with nothing after the dot. The two ends of the range differ: 1e-400 is too small for a
    // double and becomes 0, whereas 1e400 is in the error table as an invalid number.
    const std::pair<const char*, double> cases[] = {
        {"1.5", 1.5}, {".25", 0.25}, {"1e3", 1000.0}, {"2.5E-1", 0.25}, {"3.", 3.0}, {"1e-400", 0.0}, {"1e-99999", 0.0},
    };
    for (const auto& [text, value] : cases) {
        TExpTokenPtr t = ParseSql(text, 0);
        ASSERT_EQ(t->DataType, ftFloat) << text;
        EXPECT_EQ(t->DataSize, 8);
        double f;
        std::memcpy(&f, t->Data, sizeof f);
        EXPECT_DOUBLE_EQ(f, value) << text;
    }
}

TEST_F(ExpParserTest, StringLiterals) {
    TExpTokenPtr t = ParseSql("'It''s'", 0);
    EXPECT_EQ(t->TokenClass, tcConstant);
    EXPECT_EQ(t->DataType, ftString);
    // Four characters remain after the doubled quote is collapsed, and the terminator makes 5.
    // DataSize of a string constant includes that terminator, which must be subtracted to get the
    // length.
    EXPECT_EQ(t->DataSize, 5);
    EXPECT_STREQ(reinterpret_cast<char*>(t->Data), "It's");
    EXPECT_EQ(t->Text, "It's");
    EXPECT_EQ(t->IsNull, 0);

    t = ParseSql("\"a\"\"b\"", 0);
    EXPECT_EQ(t->DataType, ftString);
    EXPECT_STREQ(reinterpret_cast<char*>(t->Data), "a\"b");
    EXPECT_EQ(t->DataSize, 4);

    t = ParseSql("''", 0);
    EXPECT_EQ(t->DataType, ftString);
    // An empty literal is a null, yet it keeps the string type and a size of 1 for the terminator.
    // The keyword NULL, by contrast, has an unknown type and size 0.
    EXPECT_EQ(t->IsNull, 1);
    EXPECT_EQ(t->DataSize, 1);

    std::string longText(1000, 'x');
    t = ParseSql("'" + longText + "'", 0);
    EXPECT_EQ(t->DataSize, 1001);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(t->Data)), longText);

    t = ParseSql("#65", 0);
    EXPECT_EQ(t->DataType, ftString);
    EXPECT_EQ(t->DataSize, 2);
    EXPECT_EQ(t->IsNull, 0);
    EXPECT_STREQ(reinterpret_cast<char*>(t->Data), "A");
    // The token still had its # sign, but the node's text keeps just the digits, while the data
    // holds the character with that number, here A.
    EXPECT_EQ(t->Text, "65");

    t = ParseSql("#0255", 0);
    // Leading zeros do not count against the range, so 0255 is the highest allowed value. The
    // check reads raw bytes because 255 does not fit into a signed char.
    EXPECT_EQ(t->Data[0], 255);
    EXPECT_EQ(t->Data[1], 0);
    t = ParseSql("#0", 0);
    EXPECT_EQ(t->Data[0], 0);
    // The data of #0 starts with a zero byte just as an empty string does, but it is a real
    // one-character value and must not be marked null. Testing the first byte is therefore no way
    // to detect a null string.
    EXPECT_EQ(t->IsNull, 0);
}

TEST_F(ExpParserTest, DoubledQuotesCollapseInLongTexts) {
    // Runs of doubled quotes keep half of their characters (an odd run rounds up), however long
    // the text is.
    const std::string run(2000000, '\'');
    // Two million quotes inside a pair of delimiters collapse to one million, and the terminator
    // gives 1000001. At this length a method that moved the rest of the text for each removed
    // quote would become far too slow to finish in reasonable time.
    TExpTokenPtr t = ParseSql("'" + run + "'", 0);
    EXPECT_EQ(t->DataSize, 1000001);
    EXPECT_EQ(t->Text, std::string(1000000, '\''));

    // Outside quotes both kinds collapse, each only with its own kind.
    const std::string mixed = R"(a'b''c'''d''''e"f""g"""h'"'""''")";
    // Brackets as delimiters let the lexer meet both kinds of quote as ordinary characters of the
    // text.
    Parser.SetText("[" + mixed + "]");
    Parser.NextToken();
    EXPECT_EQ(Parser.TokenText(), DedupeQuotes('\0', mixed));
    // Runs of one, two, three and four single quotes shrink to one, one, two and two. Where single
    // and double quotes alternate, each change of kind ends a run, so neighbours of different
    // kinds are never merged.
    EXPECT_EQ(Parser.TokenText(), R"(a'b'c''d''e"f"g""h'"'"'")");
}

TEST_F(ExpParserTest, KeywordConstants) {
    TExpTokenPtr t = ParseSql("True", 0);
    EXPECT_EQ(t->DataType, ftBoolean);
    EXPECT_EQ(t->DataSize, 2);
    // A boolean takes 2 bytes and is read as a 16-bit number, so it must not be read through a
    // one-byte bool.
    EXPECT_EQ(*reinterpret_cast<uint16_t*>(t->Data), 1);
    EXPECT_EQ(t->Text, "True");
    t = ParseSql("FALSE", 0);
    EXPECT_EQ(*reinterpret_cast<uint16_t*>(t->Data), 0);
    t = ParseSql("null", 0);
    EXPECT_EQ(t->IsNull, 1);
    EXPECT_EQ(t->DataType, ftUnknown);
    EXPECT_EQ(t->DataSize, 0);
    EXPECT_EQ(t->Text, "null");

    // The clock is read before and after the parses because midnight may pass between them. The
    // checks below allow the whole span and so do not fail on such a run.
    const rtl::TDateTime before = rtl::Now();
    TExpTokenPtr date = ParseSql("CURRENT_DATE", 0);
    TExpTokenPtr date2 = ParseSql("current_date()", 0);
    TExpTokenPtr time = ParseSql("CURRENT_TIME", 0);
    TExpTokenPtr stamp = ParseSql("CURRENT_TIMESTAMP ( )", 0);
    const rtl::TDateTime after = rtl::Now();
    // The whole part of the time value is its day and the fraction its time of day. Adding
    // kDateDelta moves the day count to the starting point the engine uses for stored dates.
    const int32_t dayBefore = static_cast<int32_t>(std::trunc(before)) + rtl::kDateDelta;
    const int32_t dayAfter = static_cast<int32_t>(std::trunc(after)) + rtl::kDateDelta;

    EXPECT_EQ(date->DataType, ftDate);
    EXPECT_EQ(date->DataSize, 4);
    const int32_t day = *reinterpret_cast<int32_t*>(date->Data);
    EXPECT_GE(day, dayBefore);
    EXPECT_LE(day, dayAfter);
    EXPECT_GT(day, 738000);  // after 2021
    EXPECT_EQ(date2->DataType, ftDate);
    // The spellings with and without parentheses must give equal nodes. Unequal ones are accepted
    // solely if the day changed during the test.
    EXPECT_TRUE(date->SameNode(*date2) || dayBefore != dayAfter);

    EXPECT_EQ(time->DataType, ftTime);
    EXPECT_EQ(time->DataSize, 4);
    const int32_t ms = *reinterpret_cast<int32_t*>(time->Data);
    EXPECT_GE(ms, 0);
    // A time is stored as milliseconds since midnight, so it must stay below 24 * 60 * 60 * 1000 =
    // 86400000.
    EXPECT_LT(ms, 86400000);

    EXPECT_EQ(stamp->DataType, ftTimeStamp);
    EXPECT_EQ(stamp->DataSize, 8);
    double value;
    std::memcpy(&value, stamp->Data, sizeof value);
    EXPECT_GE(value, static_cast<double>(dayBefore) * 86400000.0);
    // A timestamp counts milliseconds too, with the day number times 86400000 as its base. The
    // upper bound is the start of the day after the last possible one and is itself excluded.
    EXPECT_LT(value, static_cast<double>(dayAfter + 1) * 86400000.0);

    // With the clock fixed at 2024-02-29 10:30:05.250 each constant is exact.
    kavori::testing::FixedClock clock(
        rtl::ComposeDateTime(rtl::EncodeDate(2024, 2, 29), rtl::EncodeTime(10, 30, 5, 250)));
    const int32_t leapDay = static_cast<int32_t>(rtl::EncodeDate(2024, 2, 29)) + rtl::kDateDelta;
    // 10:30 is 630 minutes or 37800 seconds; with the 5 seconds and 250 milliseconds this gives
    // 37805250.
    const int32_t timeOfDay = ((10 * 60 + 30) * 60 + 5) * 1000 + 250;
    TExpTokenPtr fixedDate = ParseSql("CURRENT_DATE", 0);
    TExpTokenPtr fixedTime = ParseSql("CURRENT_TIME", 0);
    TExpTokenPtr fixedStamp = ParseSql("CURRENT_TIMESTAMP", 0);
    EXPECT_EQ(*reinterpret_cast<int32_t*>(fixedDate->Data), leapDay);
    EXPECT_EQ(*reinterpret_cast<int32_t*>(fixedTime->Data), timeOfDay);
    std::memcpy(&value, fixedStamp->Data, sizeof value);
    // Exact equality of doubles is justified here: both sides are whole numbers of about 6.4e13,
    // far below 2 to the power 53, up to which a double represents each integer exactly.
    EXPECT_EQ(value, static_cast<double>(leapDay) * 86400000.0 + timeOfDay);
}

// ---- Data types ------------------------------------------------------------------------------

TEST_F(ExpParserTest, DataTypeKeywords) {
    struct Case {
        const char* text;
        uint8_t dataType;
        uint8_t subType;
        const char* arguments;  // dump of slots 1 and 2
    };
    // Several keywords share one data type, and SubType tells some of them apart: FLOAT and MONEY
    // are both ftFloat, with 0 and 21. For BLOB the arguments matter as well: the bare keyword
    // sets 23, but with two arguments the node keeps 0, since the subtype is then left to the
    // arguments.
    const Case cases[] = {
        {"SMALLINT", ftInt16, 0, ""},
        {"word", ftUInt16, 0, ""},
        {"INTEGER", ftInt32, 0, ""},
        {"Int", ftInt32, 0, ""},
        {"LARGEINT", ftInt64, 0, ""},
        {"AUTOINC", ftInt32, 29, ""},
        {"DECIMAL", ftBCD, 0, ""},
        {"DECIMAL(10)", ftBCD, 0, " 10"},
        {"NUMERIC(10, 2)", ftBCD, 0, " 10 2"},
        {"FLOAT", ftFloat, 0, ""},
        {"FLOAT(8,3)", ftFloat, 0, " 8 3"},
        {"MONEY", ftFloat, 21, ""},
        {"CHARACTER(5)", ftString, 0, " 5"},
        {"CHAR(5)", ftString, 0, " 5"},
        {"VARCHAR(?)", ftString, 0, " ?"},
        {"BYTES(4)", ftBytes, 0, " 4"},
        {"VARBYTES(4)", ftBytes, 0, " 4"},
        {"BINARY(4)", ftBytes, 0, " 4"},
        {"VARBINARY(4)", ftBytes, 0, " 4"},
        {"DATE", ftDate, 0, ""},
        {"TIME", ftTime, 0, ""},
        {"TIMESTAMP", ftTimeStamp, 0, ""},
        {"BOOLEAN", ftBoolean, 0, ""},
        {"BOOL", ftBoolean, 0, ""},
        {"BIT", ftBoolean, 0, ""},
        {"BLOB", ftBlob, 23, ""},
        {"BLOB(1, 2)", ftBlob, 0, " 1 2"},
        {"LONGVARBINARY", ftBlob, 23, ""},
        {"LONGVARCHAR", ftBlob, 22, ""},
        {"MEMO", ftBlob, 22, ""},
        {"GRAPHIC", ftBlob, 26, ""},
    };
    for (const Case& c : cases) {
        Parser.ContextName = "table column";
        // The added words show where the type ends. Optional arguments must not lead the parser to
        // swallow or reject the clause that follows a type in a column definition.
        Parser.SetText(std::string(c.text) + " NOT NULL");
        Parser.NextToken();
        // A new node for each row, because ParseDataType writes into the node it is given and
        // appends to its arguments; a reused one would bring along the values of the row before.
        TExpTokenPtr column = NewExpTokenPtr();
        EXPECT_TRUE(Parser.ParseDataType(*column, pfParameters, false)) << c.text;
        EXPECT_EQ(column->DataType, c.dataType) << c.text;
        EXPECT_EQ(column->SubType, c.subType) << c.text;
        std::string arguments;
        // Starts at 1 because slot 0 is reserved for the value being converted when the type
        // belongs to a CAST. With fewer than two slots the loop does not run and the text stays
        // empty.
        for (size_t i = 1; i < column->Arguments.size(); ++i) arguments += " " + Dump(column->Arguments[i]);
        EXPECT_EQ(arguments, c.arguments) << c.text;
        EXPECT_TRUE(Parser.TokenIs("NOT")) << c.text;
    }
    // The marker inside a column definition reaches the statement once the clause is done.
    EXPECT_EQ(Statement.Parameters.size(), 1u);
}

TEST_F(ExpParserTest, OptionalDataTypeLeavesOtherTokensAlone) {
    Parser.SetText("DEFAULT 1");
    Parser.NextToken();
    TExpTokenPtr column = NewExpTokenPtr();
    // Set to a known value first, so that a change made before the parser gives up would be
    // noticed.
    column->DataType = ftString;
    // With the last argument true, a word that is no type returns false, and the token stays
    // current for the caller. With false the same situation raises the error about an expected
    // data type keyword, as CAST(x AS STRING) does.
    EXPECT_FALSE(Parser.ParseDataType(*column, 0, true));
    EXPECT_EQ(column->DataType, ftString);
    EXPECT_TRUE(Parser.TokenIs("DEFAULT"));
}

// ---- Owner services --------------------------------------------------------------------------

TEST_F(ExpParserTest, ParametersReachTheStatementInTextOrder) {
    TExpTokenPtr tree = ParseSql("a = ? AND b IN (SELECT c = ?) AND d = ?", kAll);
    ASSERT_NE(tree, nullptr);
    ASSERT_EQ(Statement.Parameters.size(), 3u);
    // AND groups from the left, so the first comparison lies two steps down on the left, the IN
    // predicate one step down on the right of the left branch, and the last comparison directly on
    // the right. The list follows the text across the sub-query's border, which is what lets
    // values be assigned by position.
    EXPECT_EQ(Statement.Parameters[0], tree->Left->Left->Right);
    EXPECT_EQ(Statement.Parameters[2], tree->Right->Right);
    auto* sub = static_cast<FakeSubSelect*>(tree->Left->Right->Arguments.at(1)->SubQuery);
    EXPECT_EQ(Statement.Parameters[1], sub->Where->Right);
    for (TExpToken* p : Statement.Parameters) {
        EXPECT_EQ(p->TokenClass, tcConstant);
        EXPECT_EQ(p->IsParameter, 1);
        // A marker is a constant without a value. It is not null and has no type yet, so code that
        // handles constants has to test IsParameter before it reads the data. The list stores
        // plain pointers into the tree and is valid only as long as the tree lives.
        EXPECT_EQ(p->IsNull, 0);
        EXPECT_EQ(p->DataType, ftUnknown);
        EXPECT_EQ(p->Text, "?");
    }
}

TEST_F(ExpParserTest, SubSelectsAreCreatedForTheStatement) {
    TExpTokenPtr tree = ParseSql("x NOT IN (SELECT y)", kAll);
    ASSERT_EQ(Statement.Queries.size(), 1u);
    auto* query = static_cast<FakeSubSelect*>(Statement.Queries[0].get());
    // The statement owns the query and the node merely points to it, so both must name the same
    // object, and the tree must not be used after the statement has dropped its queries.
    EXPECT_EQ(tree->Arguments.at(1)->SubQuery, query);
    EXPECT_EQ(query->LiveRequest, 1);
    EXPECT_EQ(query->NestedFlag, 1);
    EXPECT_EQ(query->Second, 0);
    EXPECT_EQ(query->Parent, nullptr);
}

TEST_F(ExpParserTest, ParserWithoutStatementRefusesSubSelects) {
    // Without a statement there is nobody to create or own a sub-query, so it is refused even
    // though kAll permits it, with the same message as when the flag is absent.
    TExpressionParser cursorParser(nullptr);
    cursorParser.ErrorCode = KAVORI_SQLPARSE;
    cursorParser.ContextName = "SQL statement";
    cursorParser.SetText("a IN (SELECT b) AND c = ?");
    cursorParser.NextToken();
    try {
        cursorParser.ParseExpression(kAll);
        FAIL() << "no error";
    } catch (const EKAVORIEngineError& e) {
        EXPECT_EQ(e.ErrorMessage, "Sub-select queries are not allowed in SQL statement");
    }
    // The same parser goes on after the error. A parameter marker still parses without a
    // statement: it becomes a node in the tree, and there is simply no list to add it to.
    cursorParser.SetText("c = ?");
    cursorParser.NextToken();
    EXPECT_EQ(Dump(cursorParser.ParseExpression(kAll).get()), "(= c ?)");
}

TEST_F(ExpParserTest, AFailedParseGivesEveryTokenBack) {
    // Warm the pool, then fail many parses: the pool never runs dry of returned tokens and the
    // leak checker sees nothing outstanding at exit.
    for (int i = 0; i < 50; ++i) {
        // The three texts break off at different depths: inside nested function arguments, after a
        // complete filter with list and range, and within a second sub-query after a parameter was
        // made. In each, finished nodes are waiting for a parent at the moment of the exception
        // and have to be released on the way out.
        EXPECT_THROW(ParseSql("IF(a = 1 THEN SUBSTRING(b FROM 1 FOR 2) ELSE COALESCE(c, d e", kAll), EKAVORIEngineError);
        EXPECT_THROW(Parser.ParseFilter("a IN (1, 2, 3) AND b BETWEEN 1 AND 2 OR c LIKE 'x' d", "t"),
                     EKAVORIEngineError);
        EXPECT_THROW(ParseSql("a IN (SELECT b + ? AND (SELECT", kAll), EKAVORIEngineError);
    }
    // The third text creates a marker before it fails. If it had been handed over immediately, the
    // list would now hold pointers to released nodes.
    EXPECT_TRUE(Statement.Parameters.empty());
    // The pool keeps returned tokens up to a fixed capacity. The upper check shows that 50 rounds
    // of failures do not push it past that, the lower one that tokens do come back at all.
    EXPECT_LE(ExpTokenPool()->Count(), TExpTokenStack::Capacity);
    EXPECT_GT(ExpTokenPool()->Count(), 0u);
}

TEST_F(ExpParserTest, ParserCanBeReused) {
    // The failure happens inside an open quote, so leftover lexer state would be likely to spoil
    // the next parse of the same parser.
    EXPECT_THROW(Parser.ParseFilter("a = 'open", "t"), EKAVORIEngineError);
    TExpTokenPtr tree = Parser.ParseFilter("a = 'closed'", "t");
    EXPECT_EQ(Dump(tree.get()), "(= a 'closed')");
    Parser.ClearText();
    EXPECT_EQ(Parser.TextSize, 0);
    EXPECT_EQ(Parser.TokenKind, tkEndOfText);
    Parser.SetText("abc");
    // TextSize counts the terminator, so three letters give 4, whereas a cleared parser reports 0.
    EXPECT_EQ(Parser.TextSize, 4);
}

TEST_F(ExpParserTest, NewTextMayBePartOfTheLoadedOne) {
    // The rest of a script handed back to the same parser.
    Parser.SetText("SELECT 1 FROM first_table; a = 'second statement'");
    const size_t rest = Parser.TextCopy.find(';') + 1;
    // The argument points into the parser's own buffer. SetText must take its copy before it
    // clears or reallocates that buffer, or the view would refer to overwritten or freed memory.
    Parser.SetText(std::string_view(Parser.TextCopy).substr(rest));
    // The blank after the semicolon is still there, which shows that the rest was taken over
    // unchanged, from the position found in the old text.
    EXPECT_EQ(Parser.TextCopy, " a = 'second statement'");
    Parser.NextToken();
    EXPECT_EQ(Dump(Parser.ParseExpression(0).get()), "(= a 'second statement')");
}

}  // namespace
