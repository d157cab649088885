/*
 * Runs the expression checker over small texts and hand-built trees and compares what it leaves in
 * the tree, or the exact error it raises, with expected values. In the fixture a text goes through
 * Parse, which yields a token tree, and then through CheckTree, which annotates and sometimes
 * rewrites that tree in place; Check returns the tree, while Error returns the message. Column
 * names are resolved by a bind callback over the fixed table kColumns, and sub-selects by a fake
 * query block that reads its part of the text with the same parser. That parser is reachable
 * through Statement.Parser only while Parse runs. The type-table tests need none of this and call
 * the rule functions directly.
 */
#include "engine/expressions/exp_checker.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/expressions/exp_parser.h"
#include "engine/expressions/sql_query.h"
#include "engine/expressions/value_convert.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/field_types.h"
#include "platform/rtl/dates.h"

#include "tests/common/engine_errors.h"
#include "tests/common/fake_query.h"

using namespace kavori;

namespace {

using kavori::testing::EngineErrorOf;

// ---- A table of columns standing behind the bind callback ---------------------------------------

struct TColumnDef {
    // Matched without regard to case by Bind. The position of the entry in kColumns matters too,
    // because it becomes the field number that some tests spell out.
    std::string Name;
    uint8_t Type;
    // Tells variants of one type apart. M and B are both ftBlob, but only M carries fstMemo, so M
    // can be joined to a string while even "B = B" is refused. MO is an ordinary ftFloat marked as
    // money.
    uint8_t SubType;
    // Bytes of the stored value. For strings this is one more than the number of characters: a
    // four-character constant has size 5, and S with 41 holds 40 characters. The expected sizes of
    // concatenations depend on this extra byte.
    int32_t Size;
    // Decimal places, nonzero only for the two BCD columns. BC and BC4 differ in nothing else, so
    // an operator over both shows which scale the result takes.
    uint8_t Scale;
};

// One column of every type the checker tells apart.
const std::vector<TColumnDef> kColumns = {
    {"S", ftString, 0, 41, 0},       {"S2", ftString, 0, 11, 0},     {"S3", ftString, 0, 21, 0},
    {"City", ftString, 0, 31, 0},    {"Town", ftString, 0, 31, 0},   {"M", ftBlob, fstMemo, 8, 0},
    {"B", ftBlob, 23, 8, 0},         {"D", ftDate, 0, 4, 0},         {"T", ftTime, 0, 4, 0},
    {"TS", ftTimeStamp, 0, 8, 0},    {"BO", ftBoolean, 0, 2, 0},     {"Active", ftBoolean, 0, 2, 0},
    {"SI", ftInt16, 0, 2, 0},        {"I", ftInt32, 0, 4, 0},        {"F", ftFloat, 0, 8, 0},
    {"BC", ftBCD, 0, 34, 2},         {"BC4", ftBCD, 0, 34, 4},       {"BY", ftBytes, 0, 10, 0},
    {"W", ftUInt16, 0, 2, 0},        {"L", ftInt64, 0, 8, 0},        {"MO", ftFloat, fstMoney, 8, 0},
    {"U", ftUInt32, 0, 4, 0},        {"X", ftExtended, 0, 10, 0},    {"VB", ftVarBytes, 0, 10, 0},
    {"Price", ftFloat, 0, 8, 0},
};

// The object behind the bind callback. It holds nothing but a counter; the columns themselves come
// from kColumns. Binds counts calls, not successes, and is never reset, so a test that compares it
// has to take earlier checks in the same test into account.
struct TFakeColumns {
    int Binds = 0;

    // Has the plain function signature the callback needs, so the instance arrives as an untyped
    // pointer. The cast is right only because the pointer handed over is that of a TFakeColumns;
    // nothing verifies it. The node is written only after a match, so a failed lookup leaves it as
    // it was.
    static bool Bind(void* owner, TExpToken* node) {
        auto* self = static_cast<TFakeColumns*>(owner);
        ++self->Binds;
        // The one known correlation name is "t", compared with its case, unlike column names. This
        // is what makes "u.S" fail although S exists, while "t.Price" and a bare "s" both succeed.
        if (!node->TableName.empty() && node->TableName != "t") return false;
        for (size_t i = 0; i < kColumns.size(); ++i) {
            const TColumnDef& c = kColumns[i];
            // Equal lengths are settled first because the loop below indexes both names with the
            // same k.
            if (c.Name.size() != node->ColumnName.size()) continue;
            bool same = true;
            for (size_t k = 0; k < c.Name.size(); ++k) {
                // tolower is defined only for values of unsigned char and EOF, so a plain char
                // that happens to be negative must be converted first.
                if (std::tolower(static_cast<unsigned char>(c.Name[k])) !=
                    std::tolower(static_cast<unsigned char>(node->ColumnName[k]))) {
                    same = false;
                }
            }
            if (!same) continue;
            // Field numbers start at 1. S, the first entry, gets 1, Active gets 12 and Price, the
            // last of 25, gets 25. Inserting a column anywhere but at the end shifts the numbers
            // expected further down.
            node->FieldNumber = static_cast<uint16_t>(i + 1);
            node->DataType = c.Type;
            node->SubType = c.SubType;
            node->DataSize = c.Size;
            node->Scale = c.Scale;
            return true;
        }
        return false;
    }
};

// ---- Fakes of the SQL engine: a statement, its query blocks and their function tables ---------

class FakeSourceTable : public TSourceTable {
public:
    // There is no data behind this table; the tests look only at whether it was created and which
    // name it received.
    TDataCursor* GetCursor() override { return nullptr; }
    // Keeps the reference exactly as passed, so a test can see that an extension or a path was not
    // stripped on the way.
    void SetTableName(const std::string& reference) override { Name = reference; }
    std::string Name;
};

// A sub-select "SELECT a, b FROM ..." read with the real lexer: its result columns are the names
// before FROM, typed from the column table; the rest up to the closing parenthesis is skipped.
class ColumnsQuery : public kavori::testing::FakeQuery {
public:
    // Takes a reference to the pointer, not the pointer itself. The query therefore sees whichever
    // parser is current at the moment Parse is called, even if it was constructed when the pointer
    // was still null.
    explicit ColumnsQuery(TExpressionParser*& parser) : Parser(parser) {}

    // Ignores its arguments and stops on the closing parenthesis without consuming it, leaving
    // that token to the caller. The first ')' ends the skipping, so the text after FROM must not
    // contain parentheses of its own.
    void Parse(uint8_t, int32_t, TDataQuery*) override {
        Parser->NextToken();  // SELECT
        // The tests for ')' and end of text keep the loop finite when the sub-select has no FROM.
        while (!Parser->TokenIs("FROM") && Parser->TokenKind != ')' && Parser->TokenKind != tkEndOfText) {
            // Each token that is not a comma counts as one result column, so "SELECT I, S" yields
            // two names. Expressions or aliases in the select list would be counted token by
            // token.
            if (Parser->TokenKind != ',') Names.push_back(Parser->TokenText());
            Parser->NextToken();
        }
        while (Parser->TokenKind != ')' && Parser->TokenKind != tkEndOfText) Parser->NextToken();
    }
    // The checker uses this count to refuse a sub-select with more than one column before it asks
    // for a type.
    int32_t GetResultFieldCount() override { return static_cast<int32_t>(Names.size()); }
    // Gives the sub-select node the type of its first result column. The lookup uses a throwaway
    // TFakeColumns, so it does not raise the fixture's Binds counter. The node's own ColumnName is
    // left alone, which is why the message for "SELECT Nowhere" quotes an empty name. With an
    // empty Names, at(0) throws instead of reading past the end.
    bool ResolveSubSelectColumn(TExpToken* node) override {
        // Counted before the lookup, so an attempt that fails is visible as well.
        ++Resolves;
        TExpToken probe;
        probe.ColumnName = Names.at(0);
        TFakeColumns columns;
        if (!TFakeColumns::Bind(&columns, &probe)) return false;
        node->FieldNumber = probe.FieldNumber;
        node->TableName = "t";
        node->DataType = probe.DataType;
        node->SubType = probe.SubType;
        node->DataSize = probe.DataSize;
        node->Scale = probe.Scale;
        return true;
    }
    std::unique_ptr<TSourceTable> NewSourceTable() override { return std::make_unique<FakeSourceTable>(); }
    // Takes ownership and hands back a plain pointer for the token to keep. That pointer stays
    // good when the vector grows, since growth moves the unique_ptr and not the table it owns.
    TSourceTable* AddFunctionTable(std::unique_ptr<TSourceTable> table) override {
        FunctionTables.push_back(std::move(table));
        return FunctionTables.back().get();
    }

    TExpressionParser*& Parser;
    std::vector<std::string> Names;
    int Resolves = 0;
    std::vector<std::unique_ptr<TSourceTable>> FunctionTables;
};

using FakeStatement = kavori::testing::FakeStatement<ColumnsQuery>;

// ---- Fixture ----------------------------------------------------------------------------------

enum TMode { kSql, kFilter };

// Settings of one check. The defaults describe an SQL statement with binding on and both rewriting
// features off, so a test names only what it changes.
struct TOptions {
    TMode Mode = kSql;
    // Turns a boolean operand that stands alone into a comparison, as in "Active" becoming "Active
    // = True".
    bool BooleanCompare = false;
    // Lets a string constant whose text is a column name be treated as that column, as in "City"
    // written in double quotes.
    bool StringColumns = false;
    // When false the callback passed to the checker is left in its default state, so column nodes
    // keep no type.
    bool Bind = true;
};

// Holds what has to outlive the trees. A sub-select node points at a query owned by Statement, and
// the callback points at Columns, so both are members and not locals of Parse or CheckTree.
// GoogleTest builds a new fixture for each test, so counters and pointers do not carry over from
// one test to the next.
class CheckerTest : public ::testing::Test {
protected:
    // Runs before each test body, so the pool is set up before the first token is allocated.
    void SetUp() override { InitExpTokenPool(); }

    // Turns text into an unchecked tree, in one of two ways. The parser lives only for this call,
    // so Statement.Parser is set just after it is built and cleared before returning; otherwise a
    // query block would be left holding a pointer to a destroyed parser.
    TExpTokenPtr Parse(const std::string& text, TMode mode) {
        TExpressionParser parser(&Statement);
        Statement.Parser = &parser;
        if (mode == kFilter) {
            // A filter has no SQL statement behind it, so the owner given to the constructor is
            // taken away again before parsing.
            parser.Owner = nullptr;
            TExpTokenPtr tree = parser.ParseFilter(text, "orders");
            Statement.Parser = nullptr;
            return tree;
        }
        // The parser is given the same code and context that CheckTree passes for SQL, so an error
        // reads alike whichever stage raises it.
        parser.ErrorCode = KAVORI_SQLPARSE;
        parser.ContextName = "SQL statement";
        parser.SetText(text);
        parser.NextToken();
        // A bare expression is parsed here, so the flags have to admit what the test texts use:
        // SUM and COUNT, the star of COUNT(*), LIKE, IN and BETWEEN, the "?" parameter and
        // sub-selects.
        TExpTokenPtr tree = parser.ParseExpression(pfAggregates | pfAllColumns | pfExtendedPredicates |
                                                   pfParameters | pfSubSelects);
        parser.CheckEndOfText();
        Statement.Parser = nullptr;
        return tree;
    }

    // Builds the callback anew for each check, so a change of SqlOwner in the middle of a test
    // takes effect with the next one. Without bind neither the function nor SqlOwner is passed.
    TColumnBindCallback Callback(bool bind) {
        TColumnBindCallback callback;
        if (bind) {
            callback.Owner = &Columns;
            callback.Func = &TFakeColumns::Bind;
            callback.SqlOwner = SqlOwner;
        }
        return callback;
    }

    // Works on the tree in place and lets errors through as exceptions. The two branches differ in
    // error code, table name and the context words that end most messages; only a filter names a
    // table, the same "orders" that Parse used.
    void CheckTree(TExpToken* tree, const TOptions& o) {
        if (o.Mode == kFilter) {
            CheckExpTokenTree(KAVORI_INVALIDFILTER, "", "orders", "filter expression", tree, nullptr,
                              Callback(o.Bind), o.BooleanCompare, o.StringColumns);
        } else {
            CheckExpTokenTree(KAVORI_SQLPARSE, "", "", "SQL statement", tree, nullptr, Callback(o.Bind),
                              o.BooleanCompare, o.StringColumns);
        }
    }

    // Parses and checks; the checked tree.
    TExpTokenPtr Check(const std::string& text, TOptions o = {}) {
        // The mode must be the same for parsing and checking, so both take it from the same
        // options. An engine error is not caught here and fails the test that expected a valid
        // expression.
        TExpTokenPtr tree = Parse(text, o.Mode);
        CheckTree(tree.get(), o);
        return tree;
    }

    // Parses and checks; the extra text of the error raised ("" when none), the code in Code.
    std::string Error(const std::string& text, TOptions o = {}) {
        // Parsing stays outside the lambda on purpose of the result: only an error raised by the
        // check itself is returned, and a text that does not even parse fails the test instead of
        // passing for a checker error.
        TExpTokenPtr tree = Parse(text, o.Mode);
        const std::optional<EKAVORIEngineError> error = EngineErrorOf([&] { CheckTree(tree.get(), o); });
        if (!error) return "";
        // Code and Table are written only when an error occurs. After a successful check they
        // still hold the values of the previous failure, so a loop that compares Code should clear
        // it first.
        Code = error->ErrorCode;
        Table = error->ErrorTable;
        return error->ErrorMessage;
    }

    TFakeColumns Columns;
    FakeStatement Statement;
    // Not owned. Null stands for an expression without an SQL object behind it; a test may point
    // it at a local query or statement for the checks that follow.
    TSqlObject* SqlOwner = nullptr;
    uint16_t Code = 0;
    std::string Table;
};

// Compact text of a checked tree: operators and functions with their result type, columns,
// constants.
std::string Shape(const TExpToken* n) {
    // Written out so that a missing operand shows up in the compared text instead of crashing the
    // test.
    if (n == nullptr) return "nil";
    switch (n->TokenClass) {
        case tcUnary:
            return "(" + n->Text + " " + Shape(n->Left) + ")";
        case tcBinary:
            return "(" + Shape(n->Left) + " " + n->Text + " " + Shape(n->Right) + ")";
        case tcColumn:
            return n->ColumnName;
        case tcConstant:
            // A string is printed from its data and in quotes, so the constant 'City' and the
            // column City cannot be confused in a comparison. The data is read up to its
            // terminating zero. Constants of other types print their source text, which keeps the
            // difference between a written FALSE and an added True.
            if (n->DataType == ftString) return "'" + std::string(reinterpret_cast<const char*>(n->Data)) + "'";
            return n->Text;
        // Functions and predicates that keep their operands in Arguments come here, so "S LIKE
        // 'a'" prints as LIKE(S, 'a') and a CAST prints its value as its first argument.
        default: {
            std::string s = n->Text + "(";
            for (size_t i = 0; i < n->Arguments.size(); ++i) s += (i ? ", " : "") + Shape(n->Arguments[i]);
            return s + ")";
        }
    }
}

// Token data is a byte buffer, so the integer is copied out; reading it through a cast pointer
// would depend on alignment and break aliasing rules. Dates and times are both stored as 32-bit
// integers and read this way.
int32_t I32(const TExpToken* n) {
    int32_t v;
    std::memcpy(&v, n->Data, sizeof v);
    return v;
}

// ---- Type tables --------------------------------------------------------------------------------

TEST(CheckerTypes, OperatorTypeTable) {
    // Codes and types in the rows are plain numbers, so the table also pins their numeric values:
    // renumbering an enumerator fails here, while a table written with names would go on passing.
    constexpr uint8_t memo = fstMemo;
    struct Case {
        // Operator code, then type and subtype of the left and right operand. The sides are not
        // interchangeable: int32 = NULL (6 against 0) is accepted and NULL = int32 refused, and a
        // timestamp minus a date (11, 2) is accepted while a date minus a timestamp is not. The
        // subtype decides for blobs: a string compares with a memo but not with subtype 23.
        uint8_t code, lt, ls, rt, rs;
        bool ok;
    } cases[] = {
        // = and <>
        {3, 1, 0, 1, 0, true},   {3, 1, 0, 3, memo, true}, {3, 3, memo, 1, 0, true}, {3, 1, 0, 3, 23, false},
        {3, 3, 23, 3, 23, false}, {3, 3, 23, 0, 0, true},   {3, 2, 0, 11, 0, true},   {3, 11, 0, 2, 0, true},
        {3, 2, 0, 10, 0, false}, {3, 10, 0, 10, 0, true},  {3, 10, 0, 11, 0, false}, {4, 4, 0, 4, 0, true},
        {4, 4, 0, 6, 0, false},  {3, 9, 0, 9, 0, true},    {3, 9, 0, 1, 0, false},   {3, 6, 0, 8, 0, true},
        {3, 12, 0, 18, 0, true}, {3, 6, 0, 1, 0, false},   {3, 6, 0, 0, 0, true},    {3, 0, 0, 6, 0, false},
        {3, 13, 0, 13, 0, false}, {3, 14, 0, 14, 0, false}, {3, 15, 0, 15, 0, false}, {3, 6, 0, 13, 0, false},
        // ordering: booleans and bytes refused
        {5, 4, 0, 4, 0, false},  {6, 9, 0, 9, 0, false},   {7, 1, 0, 1, 0, true},    {8, 2, 0, 11, 0, true},
        {8, 7, 0, 5, 0, true},
        // AND, OR
        {10, 4, 0, 4, 0, true},  {11, 4, 0, 0, 0, true},   {10, 6, 0, 4, 0, false},  {11, 4, 0, 6, 0, false},
        // + and ||
        {17, 1, 0, 1, 0, true},  {17, 1, 0, 3, memo, true}, {17, 3, memo, 1, 0, true}, {17, 3, 23, 1, 0, false},
        {17, 3, 23, 0, 0, true}, {17, 6, 0, 2, 0, true},   {17, 5, 0, 11, 0, true},  {17, 18, 0, 10, 0, true},
        {17, 6, 0, 7, 0, true},  {17, 7, 0, 2, 0, false},  {17, 8, 0, 6, 0, true},   {17, 2, 0, 6, 0, true},
        {17, 2, 0, 7, 0, false}, {17, 10, 0, 12, 0, true}, {17, 2, 0, 2, 0, false},  {17, 1, 0, 6, 0, false},
        // -
        {18, 6, 0, 7, 0, true},  {18, 7, 0, 2, 0, false},  {18, 2, 0, 2, 0, true},   {18, 2, 0, 5, 0, true},
        {18, 2, 0, 11, 0, false}, {18, 10, 0, 10, 0, true}, {18, 10, 0, 2, 0, false}, {18, 11, 0, 2, 0, true},
        {18, 11, 0, 10, 0, true}, {18, 11, 0, 11, 0, true}, {18, 11, 0, 18, 0, true}, {18, 1, 0, 1, 0, false},
        // * and /
        {19, 6, 0, 8, 0, true},  {20, 7, 0, 0, 0, true},   {19, 2, 0, 6, 0, false},  {20, 6, 0, 1, 0, false},
        // others
        {9, 4, 0, 4, 0, false},  {15, 6, 0, 6, 0, false},
    };
    for (const Case& c : cases) {
        // The casts to int are needed because a uint8_t is streamed as a character, which would
        // make the trace of a failing row unreadable.
        SCOPED_TRACE(::testing::Message() << int(c.code) << ": " << int(c.lt) << "/" << int(c.ls) << " vs "
                                          << int(c.rt) << "/" << int(c.rs));
        EXPECT_EQ(CheckOperatorTypes(c.code, c.lt, c.ls, c.rt, c.rs), c.ok);
    }
}

// Pins the type an operator yields, given operand types. Numeric operands widen: int64 with float
// gives float, int64 with BCD gives BCD, and float wins over BCD. Dividing two integers gives
// float. A difference of two dates or two times is an int32, of two timestamps a float. A NULL on
// the right makes an arithmetic result untyped, shown as 0.
TEST(CheckerTypes, BinaryResultTable) {
    constexpr uint8_t memo = fstMemo;
    struct Case {
        // The last two numbers are the expected type and subtype. In the money rows the mark
        // passes through multiplication from either side, but through subtraction and division
        // only from the left: money minus float keeps subtype 21, while int32 minus money gives a
        // plain float with subtype 0.
        uint8_t code, lt, ls, rt, rs, type, sub;
    } cases[] = {
        {3, 6, 0, 6, 0, 4, 0},        {8, 1, 0, 1, 0, 4, 0},        {11, 4, 0, 4, 0, 4, 0},
        {17, 6, 0, 0, 0, 0, 0},       {20, 7, 0, 0, 0, 0, 0},       {17, 1, 0, 1, 0, 1, 0},
        {17, 1, 0, 3, memo, 3, memo}, {17, 3, memo, 1, 0, 3, memo}, {17, 3, memo, 3, memo, 3, memo},
        {17, 2, 0, 6, 0, 2, 0},       {17, 5, 0, 2, 0, 2, 0},       {18, 2, 0, 18, 0, 2, 0},
        {17, 10, 0, 6, 0, 10, 0},     {17, 12, 0, 10, 0, 10, 0},    {18, 10, 0, 5, 0, 10, 0},
        {17, 11, 0, 6, 0, 11, 0},     {17, 6, 0, 11, 0, 11, 0},     {18, 11, 0, 6, 0, 11, 0},
        {18, 2, 0, 2, 0, 6, 0},       {18, 10, 0, 10, 0, 6, 0},     {18, 11, 0, 2, 0, 6, 0},
        {18, 11, 0, 10, 0, 6, 0},     {18, 11, 0, 11, 0, 7, 0},     {17, 5, 0, 12, 0, 6, 0},
        {19, 6, 0, 6, 0, 6, 0},       {18, 18, 0, 5, 0, 18, 0},     {19, 12, 0, 18, 0, 18, 0},
        {17, 7, 0, 18, 0, 7, 0},      {19, 8, 0, 7, 0, 7, 0},       {17, 8, 0, 18, 0, 8, 0},
        {18, 6, 0, 8, 0, 8, 0},       {20, 6, 0, 6, 0, 7, 0},       {20, 18, 0, 7, 0, 7, 0},
        {20, 7, 0, 8, 0, 7, 0},       {20, 8, 0, 7, 0, 7, 0},       {20, 6, 0, 8, 0, 8, 0},
        {20, 8, 0, 12, 0, 8, 0},      {20, 8, 0, 8, 0, 8, 0},
        // money through arithmetic
        {17, 7, 21, 6, 0, 7, 21},     {19, 6, 0, 7, 21, 7, 21},     {18, 7, 21, 7, 0, 7, 21},
        {18, 6, 0, 7, 21, 7, 0},      {20, 7, 21, 6, 0, 7, 21},     {20, 6, 0, 7, 21, 7, 0},
        {3, 7, 21, 7, 21, 4, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << int(c.code) << ": " << int(c.lt) << "/" << int(c.ls) << " vs "
                                          << int(c.rt) << "/" << int(c.rs));
        EXPECT_EQ(BinaryResultType(c.code, c.lt, c.ls, c.rt, c.rs), c.type);
        EXPECT_EQ(BinaryResultSubType(c.code, c.lt, c.ls, c.rt, c.rs), c.sub);
    }
}

// Tries the unary operators against the type codes 0 to 18. Minus is accepted for NULL, dates,
// times, timestamps and the signed numeric types.
TEST(CheckerTypes, UnaryTables) {
    for (uint8_t type = 0; type <= 18; ++type) {
        SCOPED_TRACE(int(type));
        const bool minus = type == 0 || type == 2 || (type >= 5 && type <= 8) || type == 10 || type == 11 || type == 18;
        EXPECT_EQ(CheckUnaryOperandType(opNegate, type), minus);
        // Type 12, the unsigned 16-bit integer, is the one difference between the signs: "+W" is
        // valid and "-W" is not.
        EXPECT_EQ(CheckUnaryOperandType(opPlusSign, type), minus || type == 12);
        EXPECT_EQ(CheckUnaryOperandType(opNot, type), type == 4);
        // opAdd is a binary operator. It must be refused for each type here, and further down its
        // unary result type is 0.
        EXPECT_FALSE(CheckUnaryOperandType(opAdd, type));
    }
    // NOT yields a boolean whatever operand type is passed; refusing a wrong operand is the job of
    // CheckUnaryOperandType, not of this function. Minus, by contrast, hands on the type and
    // subtype of its operand.
    EXPECT_EQ(UnaryResultType(opNot, 6), 4);
    EXPECT_EQ(UnaryResultType(opNegate, 7), 7);
    EXPECT_EQ(UnaryResultSubType(opNegate, 7, fstMoney), fstMoney);
    EXPECT_EQ(UnaryResultSubType(opNot, 4, 5), 0);
    EXPECT_EQ(UnaryResultType(opAdd, 6), 0);
}

// Lists, for each target type, the source types a CAST accepts.
TEST(CheckerTypes, CastTable) {
    // Collects the accepted sources into one string, so a single comparison covers the whole row
    // and a failure prints exactly which type is extra or missing. Each number is followed by a
    // space, the last one included, which is why the expected strings end in a space.
    auto allowed = [](uint8_t target) {
        std::string s;
        for (uint8_t source = 0; source <= 18; ++source) {
            if (CheckCastTypes(target, source)) s += std::to_string(source) + " ";
        }
        return s;
    };
    const std::string any = "0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 ";
    EXPECT_EQ(allowed(1), any);
    EXPECT_EQ(allowed(3), any);
    EXPECT_EQ(allowed(9), any);
    EXPECT_EQ(allowed(15), any);
    // A date can be made from a timestamp (11) but not from a time (10), and a time not from a
    // date. A timestamp accepts both.
    EXPECT_EQ(allowed(2), "0 1 2 9 11 15 ");
    // Booleans convert from integers and BCD but not from float (7). In the other direction only
    // the 16-bit types 5 and 12 accept a boolean; the wider numeric types below leave out 4.
    EXPECT_EQ(allowed(4), "0 1 4 5 6 8 9 12 15 18 ");
    EXPECT_EQ(allowed(5), "0 1 4 5 6 7 8 9 12 15 18 ");
    EXPECT_EQ(allowed(12), "0 1 4 5 6 7 8 9 12 15 18 ");
    for (uint8_t t : {6, 7, 8, 18}) EXPECT_EQ(allowed(t), "0 1 5 6 7 8 9 12 15 18 ");
    EXPECT_EQ(allowed(10), "0 1 9 10 11 15 ");
    EXPECT_EQ(allowed(11), "0 1 2 9 10 11 15 ");
    // Types 13 and 0 are not possible as targets, so even a source of the same type is refused.
    EXPECT_EQ(allowed(13), "");
    EXPECT_EQ(allowed(0), "");
}

// Operators over columns of each type, checked from text: result type, subtype, size and scale,
// or the exact message.
TEST_F(CheckerTest, OperatorsOverColumnTypes) {
    // Goes through parsing and binding, so it covers sizes and scales that the plain type tables
    // cannot. Joined strings share one terminating byte: S + S2 has 41 + 11 - 1 = 51. The same sum
    // gives 41 + 8 - 1 = 48 for a string and a memo. With two BCD operands the larger scale wins,
    // so BC * BC4 has scale 4.
    struct Case {
        const char* text;
        int type, sub, size, scale;
        // Null marks a row that must check cleanly. For the other rows the four numbers before it
        // are not compared and are just zeros.
        const char* error;
    } cases[] = {
        {"I + F", 7, 0, 8, 0, nullptr},
        {"SI * W", 6, 0, 4, 0, nullptr},
        {"I - L", 18, 0, 8, 0, nullptr},
        {"I + BC", 8, 0, 34, 2, nullptr},
        {"BC * BC4", 8, 0, 34, 4, nullptr},
        {"I / I", 7, 0, 8, 0, nullptr},
        {"I / BC", 8, 0, 34, 2, nullptr},
        {"BC / F", 7, 0, 8, 0, nullptr},
        {"MO * 2", 7, fstMoney, 8, 0, nullptr},
        {"2 * MO", 7, fstMoney, 8, 0, nullptr},
        {"2 - MO", 7, 0, 8, 0, nullptr},
        {"S + S2", 1, 0, 51, 0, nullptr},
        {"S || S3", 1, 0, 61, 0, nullptr},
        {"S + M", 3, fstMemo, 48, 0, nullptr},
        {"M + S", 3, fstMemo, 48, 0, nullptr},
        {"D - D", 6, 0, 4, 0, nullptr},
        {"D + 1", 2, 0, 4, 0, nullptr},
        {"2 + D", 2, 0, 4, 0, nullptr},
        {"T - 1000", 10, 0, 4, 0, nullptr},
        {"TS - TS", 7, 0, 8, 0, nullptr},
        {"TS - D", 6, 0, 4, 0, nullptr},
        {"TS + L", 11, 0, 8, 0, nullptr},
        {"-BC", 8, 0, 34, 2, nullptr},
        {"-MO", 7, fstMoney, 8, 0, nullptr},
        {"+W", 12, 0, 2, 0, nullptr},
        {"NOT BO", 4, 0, 2, 0, nullptr},
        {"I = NULL", 4, 0, 2, 0, nullptr},
        {"I IS NULL", 4, 0, 2, 0, nullptr},
        {"D >= TS", 4, 0, 2, 0, nullptr},
        {"BO AND BO", 4, 0, 2, 0, nullptr},
        {"I + NULL", 0, 0, 0, 0, nullptr},
        {"'a' + 1", 0, 0, 0, 0, "Type mismatch between constant 'a' and constant '1' in SQL statement"},
        {"NULL = I", 0, 0, 0, 0, "Type mismatch between constant 'NULL' and column 'I' in SQL statement"},
        {"S = I", 0, 0, 0, 0, "Type mismatch between column 'S' and column 'I' in SQL statement"},
        {"(I + 1) = S", 0, 0, 0, 0, "Type mismatch between expression '+' and column 'S' in SQL statement"},
        {"UPPER(S) * 2", 0, 0, 0, 0, "Type mismatch between function 'UPPER' and constant '2' in SQL statement"},
        {"BO > BO", 0, 0, 0, 0, "Type mismatch between column 'BO' and column 'BO' in SQL statement"},
        {"BY < BY", 0, 0, 0, 0, "Type mismatch between column 'BY' and column 'BY' in SQL statement"},
        {"B = B", 0, 0, 0, 0, "Type mismatch between column 'B' and column 'B' in SQL statement"},
        {"U = 1", 0, 0, 0, 0, "Type mismatch between column 'U' and constant '1' in SQL statement"},
        {"X = 1", 0, 0, 0, 0, "Type mismatch between column 'X' and constant '1' in SQL statement"},
        {"VB = VB", 0, 0, 0, 0, "Type mismatch between column 'VB' and column 'VB' in SQL statement"},
        {"D - TS", 0, 0, 0, 0, "Type mismatch between column 'D' and column 'TS' in SQL statement"},
        {"F + D", 0, 0, 0, 0, "Type mismatch between column 'F' and column 'D' in SQL statement"},
        {"I AND BO", 0, 0, 0, 0, "Type mismatch between column 'I' and column 'BO' in SQL statement"},
        {"-S", 0, 0, 0, 0, "Type mismatch between '-' operator and 'S' in SQL statement"},
        {"-W", 0, 0, 0, 0, "Type mismatch between '-' operator and 'W' in SQL statement"},
        {"NOT I", 0, 0, 0, 0, "Type mismatch between 'NOT' operator and 'I' in SQL statement"},
    };
    // One fixture serves all rows, but each row parses its own tree, so an annotation left by one
    // expression cannot affect the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        if (c.error != nullptr) {
            EXPECT_EQ(Error(c.text), c.error);
            EXPECT_EQ(Code, KAVORI_SQLPARSE);
            continue;
        }
        TExpTokenPtr tree = Check(c.text);
        EXPECT_EQ(tree->DataType, c.type);
        EXPECT_EQ(tree->SubType, c.sub);
        EXPECT_EQ(tree->DataSize, c.size);
        EXPECT_EQ(tree->Scale, c.scale);
    }
}

// ---- Every message --------------------------------------------------------------------------------

TEST_F(CheckerTest, EveryMessage) {
    // Messages are compared whole, so a change of wording, quoting or spacing fails here. Operands
    // are described by what they are: a column or a constant by its name or text, an operator
    // expression by its symbol such as '+', a function by its name. The pairs of rows at the
    // limits matter as much as the wording: CHAR(0) and CHAR(251) are refused just outside the
    // range 1 to 250, and ROUND to 33 just above 32.
    struct Case {
        const char* text;
        const char* message;
        // Rows that leave this out are checked as SQL; those with kFilter must also come back with
        // the filter's error code and context words.
        TMode mode = kSql;
    } cases[] = {
        {"-S", "Type mismatch between '-' operator and 'S' in SQL statement"},
        {"NOT I", "Type mismatch between 'NOT' operator and 'I' in filter expression", kFilter},
        {"S = I", "Type mismatch between column 'S' and column 'I' in SQL statement"},
        {"UPPER(S) > 1 + 2", "Type mismatch between function 'UPPER' and expression '+' in filter expression", kFilter},
        {"(D IN (SELECT D FROM t)) = 1", "Type mismatch between  'IN' and constant '1' in SQL statement"},
        {"Nowhere = 1", "Invalid column name 'Nowhere' or table correlation name '' specified in filter expression", kFilter},
        {"Nowhere = 1", "Invalid column name 'Nowhere' or table correlation name '' specified in SQL statement"},
        {"u.S = 1", "Invalid column name 'S' or table correlation name 'u' specified in SQL statement"},
        {"D = 'garbage'", "Date, time, or timestamp expression expected, instead found 'garbage' in SQL statement"},
        {"I IN (SELECT I, S FROM t)", "More than 1 column for sub-select  specified in SQL statement"},
        {"I IN (SELECT Nowhere FROM t)", "Invalid column name '' or table correlation name '' specified in SQL statement"},
        {"S IN (SELECT I FROM t)", "Type mismatch between IN operator and expression 'SELECT' in SQL statement"},
        {"S NOT IN (SELECT I FROM t)", "Type mismatch between NOT IN operator and expression 'SELECT' in SQL statement"},
        {"SUM(S)", "SUM aggregate function must contain a numeric, date, time, or timestamp expression in SQL statement"},
        {"RUNSUM(BO)", "RUNSUM aggregate function must contain a numeric, date, time, or timestamp expression in SQL statement"},
        {"MIN(S)", "MIN aggregate function must contain a numeric, date, time, or timestamp expression in SQL statement"},
        {"MAX(M)", "MAX aggregate function must contain a numeric, date, time, or timestamp expression in SQL statement"},
        {"AVG(NULL)", "AVG aggregate function must contain a numeric, date, time, or timestamp expression in SQL statement"},
        {"UPPER(I)", "Type mismatch between UPPER function and function argument in SQL statement"},
        {"LOWER(B)", "Type mismatch between LOWER function and function argument in SQL statement"},
        {"SUBSTRING(I FROM 1)", "Expression argument of SUBSTRING function must be a string or memo in SQL statement"},
        {"SUBSTRING(S FROM 'x')", "FROM argument of SUBSTRING function must be an integer value in SQL statement"},
        {"SUBSTRING(S FROM 1 FOR F)", "FOR argument of SUBSTRING function must be an integer value in SQL statement"},
        {"REPLACE('a' WITH 'b' IN I)", "IN argument of REPLACE function must be a string or memo in SQL statement"},
        {"REPLACE(1 WITH 'b' IN S)", "Type mismatch between REPLACE function and search string argument in SQL statement"},
        {"REPLACE('a' WITH 2 IN S)", "Type mismatch between REPLACE function and replacement string argument in SQL statement"},
        {"POS('a' IN I)", "Type mismatch between POS function and IN argument in SQL statement"},
        {"POS(1 IN S)", "Type mismatch between POS function and search string argument in SQL statement"},
        {"OCCURS('a' IN D)", "Type mismatch between OCCURS function and IN argument in SQL statement"},
        {"OCCURS(M IN S)", "Type mismatch between OCCURS function and search string argument in SQL statement"},
        {"TRIM(LEADING 'a' FROM I)", "FROM argument of TRIM function must be a string or memo in SQL statement"},
        {"TRIM(BOTH 'ab' FROM S)", "Trim character argument of TRIM function must be a single character constant in SQL statement"},
        {"TRIM(TRAILING S FROM S)", "Trim character argument of TRIM function must be a single character constant in SQL statement"},
        {"LENGTH(I)", "Type mismatch between LENGTH function and function argument in SQL statement"},
        {"CAST(D AS INTEGER)", "Type mismatch between column 'D' and AS argument in SQL statement"},
        {"CAST(I + 1 AS TIME)", "Type mismatch between expression '+' and AS argument in SQL statement"},
        {"CAST(S AS CHAR(0))", "Length argument must be an integer greater than 0 and less than or equal to 250 in SQL statement"},
        {"CAST(S AS CHAR(251))", "Length argument must be an integer greater than 0 and less than or equal to 250 in SQL statement"},
        {"CAST(S AS VARCHAR('x'))", "Length argument must be an integer in SQL statement"},
        {"CAST(S AS VARCHAR((I)))", "Length argument must be an integer in SQL statement"},
        {"CAST(S AS VARCHAR(?))", "Length argument must be an integer in SQL statement"},
        {"CAST(S AS VARCHAR((2.5 + 1)))", "Length argument must be an integer in SQL statement"},
        {"CAST(S AS VARCHAR((-1)))", "Length argument must be an integer greater than 0 and less than or equal to 250 in SQL statement"},
        {"CAST(S AS VARCHAR((1 + 'a')))", "Type mismatch between constant '1' and constant 'a' in SQL statement"},
        {"CAST(S AS BYTES(0))", "Length argument must be an integer greater than 0 and less than or equal to 250 in SQL statement"},
        {"CAST(I AS DECIMAL(10,5))", "Scale argument must be an integer less than or equal to 4 but greater than or equal to 0 for the BCD data type SQL statement"},
        {"CAST(I AS DECIMAL(10,'x'))", "Scale argument must be an integer in SQL statement"},
        {"CAST(S AS BLOB(1, 4))", "BLOB type argument must be an integer with a value of 1,2,3,5, or 7 in SQL statement"},
        {"CAST(S AS BLOB('x', 1))", "First BLOB type argument must be an integer in SQL statement"},
        {"CAST(S AS BLOB(1, 'x'))", "BLOB type argument must be an integer in SQL statement"},
        {"EXTRACT(YEAR FROM I)", "FROM argument of EXTRACT function must be a date, time, or timestamp in SQL statement"},
        {"EXTRACT(DAY FROM 'garbage')", "FROM argument of EXTRACT function must be a date, time, or timestamp in SQL statement"},
        {"EXTRACT(HOUR FROM S)", "FROM argument of EXTRACT function must be a date, time, or timestamp in SQL statement"},
        {"IF(I THEN 1 ELSE 2)", "First expression argument of IF function must be a boolean type in SQL statement"},
        {"IF(BO THEN 1 ELSE 'x')", "Type mismatch between IF expression arguments in SQL statement"},
        {"IF(BO THEN NULL ELSE NULL)", "At least one of the IF expression arguments in SQL statement must be a non-NULL value"},
        {"COALESCE(NULL, NULL)", "At least one of the COALESCE expression arguments in SQL statement must be a non-NULL value"},
        {"COALESCE(NULL, I)", "Type mismatch between COALESCE expression arguments in SQL statement"},
        {"COALESCE(I, S)", "Type mismatch between COALESCE expression arguments in SQL statement"},
        {"IFNULL(I THEN NULL ELSE '')", "At least one of the IFNULL expression arguments in SQL statement must be a non-NULL value"},
        {"IFNULL(I THEN 1 ELSE D)", "Type mismatch between IFNULL expression arguments in SQL statement"},
        {"ABS(S)", "Expression argument of ABS function must be an integer, floating-point, or BCD type in SQL statement"},
        {"ABS(U)", "Expression argument of ABS function must be an integer, floating-point, or BCD type in SQL statement"},
        {"ROUND(I)", "Expression argument of ROUND function must be a floating-point or BCD type in SQL statement"},
        {"ROUND(F TO 1.5)", "Decimal places argument of ROUND function must be an integer constant in SQL statement"},
        {"ROUND(F TO I)", "Decimal places argument of ROUND function must be an integer constant in SQL statement"},
        {"ROUND(F TO 33)", "Decimal places argument of ROUND function must be an integer constant between 0 and 32 in SQL statement"},
        {"TEXTSEARCH(1 IN S)", "Type mismatch between TEXTSEARCH function and search text function argument in SQL statement"},
        {"TEXTSEARCH(S IN S)", "TEXTSEARCH search text function argument must be a string constant in SQL statement"},
        {"TEXTSEARCH('a' IN UPPER(S))", "TEXTSEARCH function column argument must be a valid column name in SQL statement"},
        {"TEXTSEARCH('a' IN I)", "Type mismatch between TEXTSEARCH function and column function argument in SQL statement"},
        {"TEXTOCCURS(1 IN S)", "Type mismatch between TEXTOCCURS function and search text function argument in SQL statement"},
        {"TEXTOCCURS(S IN S)", "TEXTOCCURS search text function argument must be a string constant in SQL statement"},
        {"TEXTOCCURS('a' IN 'b')", "TEXTOCCURS function column argument must be a valid column name in SQL statement"},
        {"TEXTOCCURS('a' IN BY)", "Type mismatch between TEXTOCCURS function and column function argument in SQL statement"},
        {"LASTAUTOINC(1)", "Type mismatch between LASTAUTOINC function and table name function argument in SQL statement"},
        {"LASTAUTOINC(S)", "LASTAUTOINC table name function argument must be a string constant in SQL statement"},
        {"IDENT_CURRENT(D)", "Type mismatch between IDENT_CURRENT function and table name function argument in SQL statement"},
        {"IDENT_CURRENT(UPPER('t'))", "IDENT_CURRENT table name function argument must be a string constant in SQL statement"},
        {"I LIKE 'a'", "Type mismatch between LIKE operator and expression 'I' in SQL statement"},
        {"S LIKE 1", "Type mismatch between LIKE operator and expression '1' in SQL statement"},
        {"S NOT LIKE M", "Type mismatch between NOT LIKE operator and expression 'M' in SQL statement"},
        {"I IN (1, 'x')", "Type mismatch between IN operator and expression 'x' in SQL statement"},
        {"I NOT IN (D)", "Type mismatch between NOT IN operator and expression 'D' in SQL statement"},
        {"I BETWEEN 1 AND 'x'", "Type mismatch between BETWEEN operator and expression 'x' in SQL statement"},
        {"S NOT BETWEEN 'a' AND 2", "Type mismatch between NOT BETWEEN operator and expression '2' in SQL statement"},
        {"D IN ('2024-01-31', 'bad')", "Date, time, or timestamp expression expected, instead found 'bad' in SQL statement"},
        {"D BETWEEN '2024-01-01' AND '2024-02-30'", "Date, time, or timestamp expression expected, instead found '2024-02-30' in SQL statement"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Cleared for each row, because Error leaves Code untouched when nothing is raised and the
        // value of the previous row would then satisfy the comparison.
        Code = 0;
        TOptions o;
        o.Mode = c.mode;
        EXPECT_EQ(Error(c.text, o), c.message);
        EXPECT_EQ(Code, c.mode == kSql ? KAVORI_SQLPARSE : KAVORI_INVALIDFILTER);
    }
}

// Uses two failures from different places, a name that cannot be bound and a string that is no
// date, to show that both carry the filter's code and wording.
TEST_F(CheckerTest, FilterErrorsCarryTheFilterCodeTableAndContext) {
    TOptions filter;
    filter.Mode = kFilter;
    EXPECT_EQ(Error("Nowhere = 1", filter),
              "Invalid column name 'Nowhere' or table correlation name '' specified in filter expression");
    EXPECT_EQ(Code, KAVORI_INVALIDFILTER);
    // The table name travels apart from the message text, in the error's own field.
    EXPECT_EQ(Table, "orders");
    EXPECT_EQ(Error("D = 'garbage'", filter),
              "Date, time, or timestamp expression expected, instead found 'garbage' in filter expression");
    EXPECT_EQ(Code, KAVORI_INVALIDFILTER);
}

// The limit applies to the finished message, not to the quoted value.
TEST_F(CheckerTest, LongMessagesAreCutTo255Characters) {
    const std::string text(300, 'q');
    const std::string message = Error("D = '" + text + "'");
    EXPECT_EQ(message.size(), 255u);
    // The words before the value, with the opening quote, take 61 characters, so 194 of the 300
    // letters remain. The closing quote and the context "in SQL statement" fall away.
    EXPECT_EQ(message, ("Date, time, or timestamp expression expected, instead found '" + text).substr(0, 255));
}

// ---- Binding ------------------------------------------------------------------------------------

TEST_F(CheckerTest, ColumnsAreBoundThroughTheCallback) {
    // AND binds more loosely than the comparisons, so the root is AND with a comparison on each
    // side, and the first column is two steps down on the left. One name is qualified and the
    // other is written in lower case, so both ways of matching are used.
    TExpTokenPtr tree = Check("t.Price > 5 AND s = 'x'");
    const TExpToken* price = tree->Left->Left;
    EXPECT_EQ(price->FieldNumber, 25);
    EXPECT_EQ(price->DataType, ftFloat);
    EXPECT_EQ(price->DataSize, 8);
    // Links point from each operand to the operator that holds it and end in null at the root.
    // Functions that look upward, such as IsUnderNotOperator, rely on them.
    EXPECT_EQ(price->Parent, tree->Left);
    EXPECT_EQ(tree->Left->Parent, tree.get());
    EXPECT_EQ(tree->Right->Left->FieldNumber, 1);
    EXPECT_EQ(tree->Right->Left->DataSize, 41);
    // One call for each column node; the constants 5 and 'x' are not looked up because string
    // columns are off.
    EXPECT_EQ(Columns.Binds, 2);
    EXPECT_EQ(tree->Parent, nullptr);
}

// With no callback an unknown name is not an error by itself. COUNT accepts its untyped argument
// and yields an integer, so adding 1 works. A comparison needs the type of the column and fails
// with a type mismatch, not with the message for an invalid name.
TEST_F(CheckerTest, WithoutCallbackAnUnboundColumnFailsItsTypeCheckOnly) {
    TOptions unbound;
    unbound.Bind = false;
    EXPECT_EQ(Error("COUNT(Nowhere) + 1", unbound), "");
    EXPECT_EQ(Error("Nowhere = 1", unbound),
              "Type mismatch between column 'Nowhere' and constant '1' in SQL statement");
    EXPECT_EQ(Columns.Binds, 0);
}

// The star in COUNT(*) stands for no single column, so asking the callback for it would fail. The
// result is an int32 regardless.
TEST_F(CheckerTest, AllColumnsNodeIsNotBound) {
    TExpTokenPtr tree = Check("COUNT(*)");
    EXPECT_EQ(Columns.Binds, 0);
    EXPECT_EQ(tree->DataType, ftInt32);
    EXPECT_EQ(tree->DataSize, 4);
}

// ---- String constants naming columns ------------------------------------------------------------

TEST_F(CheckerTest, StringConstantsNamingColumns) {
    // With string columns on, a quoted text is looked up as a name and replaced only when the
    // lookup succeeds, so "Nowhere" stays a string. When both sides of a comparison name columns,
    // the left one is kept and the right one goes back to being text: "City" = "Town" compares the
    // column City with the string 'Town'.
    TOptions o;
    o.StringColumns = true;
    struct Case {
        const char* text;
        const char* shape;
    } cases[] = {
        {"\"City\" = 'z'", "(City = 'z')"},
        {"\"City\" = \"Town\"", "(City = 'Town')"},
        {"\"Nowhere\" = 'z'", "('Nowhere' = 'z')"},
        {"UPPER(\"City\") = \"Town\"", "(UPPER(City) = 'Town')"},
        {"\"City\" || 'a' = 'q'", "((City || 'a') = 'q')"},
        {"'*' = 'z'", "('*' = 'z')"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TExpTokenPtr tree = Check(c.text, o);
        EXPECT_EQ(Shape(tree.get()), c.shape);
    }
    // A name turned back is a plain string constant again.
    TExpTokenPtr tree = Check("\"City\" = \"Town\"", o);
    const TExpToken* town = tree->Right;
    EXPECT_EQ(town->TokenClass, tcConstant);
    EXPECT_EQ(town->DataType, ftString);
    // Four characters and the terminating byte. The size of the column, 31, must not survive when
    // the name is turned back into a string.
    EXPECT_EQ(town->DataSize, 5);
    EXPECT_TRUE(town->ColumnName.empty());
    EXPECT_EQ(town->FromString, 0);
    // Marks a column that was written as a string. Such a column has the size of the bound field,
    // 31, not that of its text.
    EXPECT_EQ(tree->Left->FromString, 1);
    EXPECT_EQ(tree->Left->DataSize, 31);

    // Without the flag quoted texts are strings; a name the join analysis has seen is left alone.
    EXPECT_EQ(Shape(Check("\"City\" = 'z'").get()), "('City' = 'z')");
    TExpTokenPtr joined = Parse("\"City\" = \"Town\"", kSql);
    // Has to be set between parsing and checking, which is why this case calls the two steps
    // itself and does not use Check. With the mark set, both sides remain columns.
    joined->JoinChecked = 1;
    CheckTree(joined.get(), o);
    EXPECT_EQ(Shape(joined.get()), "(City = Town)");
}

// Whether a quoted name may become a column depends on the place it stands in, not only on the
// option.
TEST_F(CheckerTest, StringColumnsAreNotLookedUpWhereAValueIsRequired) {
    TOptions o;
    o.StringColumns = true;
    // COALESCE checks its arguments without string columns; IF and IFNULL their values with them.
    EXPECT_EQ(Shape(Check("COALESCE(\"City\", 'z')", o).get()), "COALESCE('City', 'z')");
    // Called without the option, yet City is found: IF switches the lookup on for its own values.
    EXPECT_EQ(Shape(Check("IF(BO THEN \"City\" ELSE 'z')").get()), "IF(BO, City, 'z')");
    // A pattern or a search text is meant as a value, so it stays a string even though it equals a
    // column name. In POS only the text searched in, after IN, is looked up.
    EXPECT_EQ(Shape(Check("S LIKE \"City\"", o).get()), "LIKE(S, 'City')");
    EXPECT_EQ(Shape(Check("POS(\"City\" IN \"Town\")", o).get()), "POS('City', Town)");
}

// ---- Dates in strings ---------------------------------------------------------------------------

TEST_F(CheckerTest, DateTimeStringsAreConvertedOnce) {
    // A string constant next to a date is replaced by its stored form: the node changes its type
    // and size, and its data becomes the binary value. Later uses of the tree therefore need no
    // parsing of the text.
    TExpTokenPtr tree = Check("D = '2024-01-31'");
    const TExpToken* value = tree->Right;
    EXPECT_EQ(value->DataType, ftDate);
    EXPECT_EQ(value->DataSize, 4);
    EXPECT_EQ(I32(value), DateTimeToStoredDate(rtl::EncodeDate(2024, 1, 31)));
    EXPECT_EQ(tree->DataType, ftBoolean);

    tree = Check("'10:30 PM' < T");
    EXPECT_EQ(tree->Left->DataType, ftTime);
    // The constant is converted on the left side as well. Times are milliseconds since midnight:
    // 22.5 hours times 3,600,000 is 81,000,000.
    EXPECT_EQ(I32(tree->Left), 81000000);

    tree = Check("TS > '2000-01-01 00:00:01'");
    double stamp;
    std::memcpy(&stamp, tree->Right->Data, sizeof stamp);
    EXPECT_EQ(tree->Right->DataType, ftTimeStamp);
    EXPECT_EQ(tree->Right->DataSize, 8);
    // A timestamp is a double counting milliseconds: 730120 days of 86,400,000 each, plus 1000 for
    // the one second. Exact comparison is fine because the result, about 6.3e13, is far below
    // 2^53, up to which a double holds whole numbers exactly.
    EXPECT_EQ(stamp, 730120.0 * 86400000.0 + 1000.0);

    tree = Check("D BETWEEN '2024-01-01' AND '2024-12-31'");
    // Argument 0 is the tested column, 1 and 2 are the bounds, and each bound is converted on its
    // own.
    EXPECT_EQ(tree->Arguments[1]->DataType, ftDate);
    EXPECT_EQ(tree->Arguments[2]->DataType, ftDate);
    EXPECT_EQ(I32(tree->Arguments[2]), DateTimeToStoredDate(rtl::EncodeDate(2024, 12, 31)));

    tree = Check("D IN ('2024-01-31', CURRENT_DATE)");
    EXPECT_EQ(tree->Arguments[1]->DataType, ftDate);

    // Not a column: a constant is converted only when it stands beside a date, time or timestamp.
    EXPECT_EQ(Error("CURRENT_DATE = S"),
              "Type mismatch between constant 'CURRENT_DATE' and column 'S' in SQL statement");
    // The type of the other operand decides which form is expected, so a well-formed date is still
    // an error beside a time.
    EXPECT_EQ(Error("T = '2024-01-31'"),
              "Date, time, or timestamp expression expected, instead found '2024-01-31' in SQL statement");
}

// EXTRACT has no second operand to take a type from, so the text itself decides: a date text
// becomes a date, a time text a time, and a text with both parts a timestamp. The extracted part
// comes back as an int32 in each case shown.
TEST_F(CheckerTest, ExtractConvertsStringsToTheFirstTypeThatFits) {
    TExpTokenPtr tree = Check("EXTRACT(YEAR FROM '2024-01-31')");
    EXPECT_EQ(tree->Arguments[0]->DataType, ftDate);
    EXPECT_EQ(tree->Arguments[0]->DataSize, 4);
    EXPECT_EQ(tree->DataType, ftInt32);
    EXPECT_EQ(tree->DataSize, 4);
    tree = Check("EXTRACT(HOUR FROM '10:30 PM')");
    EXPECT_EQ(tree->Arguments[0]->DataType, ftTime);
    EXPECT_EQ(I32(tree->Arguments[0]), 81000000);
    tree = Check("EXTRACT(SECOND FROM '2000-01-01 00:00:01')");
    EXPECT_EQ(tree->Arguments[0]->DataType, ftTimeStamp);
    EXPECT_EQ(tree->Arguments[0]->DataSize, 8);
    tree = Check("EXTRACT(MONTH FROM TS)");
    EXPECT_EQ(tree->DataType, ftInt32);
}

// ---- Boolean expansion --------------------------------------------------------------------------

TEST_F(CheckerTest, BooleanOperandsStandingAloneBecomeComparisons) {
    // Expansion applies to a boolean column or function that stands as a condition of its own: the
    // root, an operand of AND or OR, or the operand of NOT. A boolean that is already compared is
    // left alone, as in "Active = FALSE", and so are the condition and arguments inside IF,
    // COALESCE and IFNULL, where only the function as a whole is compared.
    TOptions o;
    o.BooleanCompare = true;
    o.Mode = kFilter;
    struct Case {
        const char* text;
        const char* shape;
    } cases[] = {
        {"Active", "(Active = True)"},
        {"Active AND Price > 5", "((Active = True) AND (Price > 5))"},
        {"NOT Active", "(NOT (Active = True))"},
        {"Active OR BO", "((Active = True) OR (BO = True))"},
        {"Active = FALSE", "(Active = FALSE)"},
        {"IF(Active THEN 1 ELSE 2) = 1", "(IF(Active, 1, 2) = 1)"},
        {"CAST(I AS BOOLEAN)", "(CAST(I) = True)"},
        {"TEXTSEARCH('x' IN S) AND Active", "((TEXTSEARCH('x', S) = True) AND (Active = True))"},
        {"COALESCE(Active, BO)", "(COALESCE(Active, BO) = True)"},
        {"NOT IFNULL(I THEN BO ELSE Active)", "(NOT (IFNULL(I, BO, Active) = True))"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TExpTokenPtr tree = Check(c.text, o);
        EXPECT_EQ(Shape(tree.get()), c.shape);
    }
    // CheckTree gets a plain pointer and cannot replace the root, so the node itself is turned
    // into the "=" operator and its former content moves to a new node on the left. A pointer to
    // the original node held from before the check therefore refers to the comparison afterwards.
    TExpTokenPtr tree = Check("Active", o);
    EXPECT_EQ(tree->TokenClass, tcBinary);
    EXPECT_EQ(tree->Code, opEqual);
    EXPECT_EQ(tree->DataType, ftBoolean);
    EXPECT_EQ(tree->DataSize, 2);
    // The name has moved to the left operand; left behind, it would make the operator look like a
    // column.
    EXPECT_TRUE(tree->ColumnName.empty());
    EXPECT_EQ(tree->Left->ColumnName, "Active");
    // The copy is made with the binding in place, so the column keeps its field number.
    EXPECT_EQ(tree->Left->FieldNumber, 12);
    EXPECT_EQ(tree->Left->Parent, tree.get());
    EXPECT_EQ(tree->Right->Parent, tree.get());
    EXPECT_EQ(tree->Right->DataType, ftBoolean);
    EXPECT_EQ(tree->Right->DataSize, 2);
    // This constant is added by the checker, and its text shows up wherever the tree is printed.
    EXPECT_EQ(tree->Right->Text, "True");
    EXPECT_EQ(tree->Right->Data[0], 1);
    // The function's arguments moved to the copy, which owns them now.
    tree = Check("CAST(I AS BOOLEAN)", o);
    EXPECT_TRUE(tree->Arguments.empty());
    ASSERT_EQ(tree->Left->Arguments.size(), 1u);
    EXPECT_EQ(tree->Left->Arguments[0]->Parent, tree->Left);
    EXPECT_FALSE(tree->Left->BorrowsLinks());
    // Without the flag nothing is expanded.
    EXPECT_EQ(Shape(Check("Active AND BO").get()), "(Active AND BO)");
}

// ---- CAST, COALESCE, IF, IFNULL -----------------------------------------------------------------

TEST_F(CheckerTest, CastSizesAndScales) {
    // Result sizes follow the target type. CHAR(250) needs 251 bytes for the terminator, while
    // BYTES(250) has none and stays at 250. Memo and BLOB targets take the size of the value, here
    // the 41 of S. A length may be a constant expression: (5 * 2) is folded to 10 and gives size
    // 11. A DECIMAL without a second argument has scale 0.
    struct Case {
        const char* text;
        int type, sub, size, scale;
    } cases[] = {
        {"CAST(I AS CHAR(250))", 1, 0, 251, 0},
        {"CAST(I AS VARCHAR(1))", 1, 0, 2, 0},
        {"CAST(S AS BYTES(250))", 9, 0, 250, 0},
        {"CAST(S AS DECIMAL(10,4))", 8, 0, 34, 4},
        {"CAST(S AS DECIMAL(10))", 8, 0, 34, 0},
        {"CAST(S AS NUMERIC)", 8, 0, 34, 0},
        {"CAST(S AS DATE)", 2, 0, 4, 0},
        {"CAST(S AS TIMESTAMP)", 11, 0, 8, 0},
        {"CAST(S AS SMALLINT)", 5, 0, 2, 0},
        {"CAST(S AS WORD)", 12, 0, 2, 0},
        {"CAST(S AS INTEGER)", 6, 0, 4, 0},
        {"CAST(S AS AUTOINC)", 6, fstAutoInc, 4, 0},
        {"CAST(S AS FLOAT(10, 2))", 7, 0, 8, 0},
        {"CAST(S AS TIME)", 10, 0, 4, 0},
        {"CAST(S AS BOOLEAN)", 4, 0, 2, 0},
        {"CAST(S AS VARBYTES(5))", 9, 0, 5, 0},
        {"CAST(S AS LARGEINT)", 18, 0, 8, 0},
        {"CAST(S AS MONEY)", 7, fstMoney, 8, 0},
        {"CAST(S AS MEMO)", 3, fstMemo, 41, 0},
        {"CAST(S AS BLOB(1, 1))", 3, fstMemo, 41, 0},
        {"CAST(S AS BLOB(1, 7))", 3, fstTypedBinary, 41, 0},
        {"CAST(S AS BLOB)", 3, 23, 41, 0},
        {"CAST(NULL AS DATE)", 2, 0, 4, 0},
        {"CAST(BO AS SMALLINT)", 5, 0, 2, 0},
        // data-type arguments written as constant expressions are folded
        {"CAST(I AS CHAR((5 * 2)))", 1, 0, 11, 0},
        {"CAST(S AS DECIMAL(10, (1 + 1)))", 8, 0, 34, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TExpTokenPtr tree = Check(c.text);
        EXPECT_EQ(tree->DataType, c.type);
        EXPECT_EQ(tree->SubType, c.sub);
        EXPECT_EQ(tree->DataSize, c.size);
        EXPECT_EQ(tree->Scale, c.scale);
    }
}

// Calls CheckCastArguments directly on a node that holds only a data type, with no value to
// convert and no surrounding expression.
TEST_F(CheckerTest, CastArgumentsOfAColumnDefinition) {
    // The SQL engine checks column definitions of CREATE TABLE with the same routine.
    TExpTokenPtr column = NewExpTokenPtr();
    TExpressionParser parser(nullptr);
    parser.ErrorCode = KAVORI_SQLPARSE;
    parser.ContextName = "table column";
    parser.SetText("CHAR(20)");
    parser.NextToken();
    // An assertion and not an expectation, since the checks that follow mean nothing when the type
    // was not read.
    ASSERT_TRUE(parser.ParseDataType(*column, 0, false));
    CheckCastArguments(KAVORI_SQLPARSE, "", "", "table column", column.get());
    // The 20 characters of the definition plus the terminating byte.
    EXPECT_EQ(column->DataSize, 21);

    // Without a length a text or bytes type takes the size of the value, or 10 without one.
    for (uint8_t type : {uint8_t(ftString), uint8_t(ftBytes), uint8_t(ftVarBytes)}) {
        SCOPED_TRACE(int(type));
        TExpTokenPtr bare = NewExpTokenPtr();
        bare->DataType = type;
        CheckCastArguments(KAVORI_SQLPARSE, "", "", "table column", bare.get());
        EXPECT_EQ(bare->DataSize, 10);
        TExpTokenPtr value = NewExpTokenPtr();
        value->TokenClass = tcConstant;
        value->DataType = ftString;
        // The size alone matters here; the content of the value is never filled in.
        value->SetDataSize(7);
        // Argument 0 is the value to convert; length, precision and scale follow from slot 1.
        // Releasing the pointer hands the token over to the tree.
        bare->SetArgument(0, value.release());
        CheckCastArguments(KAVORI_SQLPARSE, "", "", "table column", bare.get());
        EXPECT_EQ(bare->DataSize, 7);
    }

    // A value beyond 32 bits or a huge scale is never wrapped into range.
    TExpTokenPtr bcd = NewExpTokenPtr();
    bcd->DataType = ftBCD;
    // Both values are chosen for what truncation would do. Cut to eight bits, 260 becomes 4, the
    // largest scale allowed, and would pass unnoticed; -1 would become 255. The range has to be
    // tested on the full integer.
    for (int32_t scale : {260, -1}) {
        TExpTokenPtr precision = NewExpTokenPtr();
        precision->TokenClass = tcConstant;
        precision->DataType = ftInt32;
        precision->SetDataSize(4);
        TExpTokenPtr places = NewExpTokenPtr();
        places->TokenClass = tcConstant;
        places->DataType = ftInt32;
        places->SetDataSize(4);
        std::memcpy(places->Data, &scale, 4);
        bcd->SetArgument(1, precision.release());
        bcd->SetArgument(2, places.release());
        try {
            CheckCastArguments(KAVORI_SQLPARSE, "", "", "table column", bcd.get());
            // Reached only when no error was raised, and then names the scale that slipped
            // through.
            ADD_FAILURE() << scale;
        } catch (const EKAVORIEngineError& e) {
            EXPECT_EQ(e.ErrorMessage,
                      "Scale argument must be an integer less than or equal to 4 but greater than or equal to 0 for "
                      "the BCD data type table column");
        }
        FreeExpTokenTree(bcd->Arguments[1]);
        FreeExpTokenTree(bcd->Arguments[2]);
    }
}

// The first values set the type, and string results are as wide as the widest string among them,
// in whatever order they come: 41, 11 and 21 give 41 both times. A NULL after a typed value
// changes nothing.
TEST_F(CheckerTest, CoalesceTyping) {
    TExpTokenPtr tree = Check("COALESCE(S, S2, S3)");
    EXPECT_EQ(tree->DataType, ftString);
    EXPECT_EQ(tree->DataSize, 41);
    tree = Check("COALESCE(S2, S, S3)");
    EXPECT_EQ(tree->DataSize, 41);
    tree = Check("COALESCE(S2, M)");
    EXPECT_EQ(tree->DataType, ftString);
    EXPECT_EQ(tree->DataSize, 11);
    tree = Check("COALESCE(I, NULL)");
    EXPECT_EQ(tree->DataType, ftInt32);
    EXPECT_EQ(tree->DataSize, 4);
    tree = Check("COALESCE(BC, I)");
    EXPECT_EQ(tree->DataType, ftBCD);
    EXPECT_EQ(tree->Scale, 2);
    tree = Check("IF(BO THEN S2 ELSE S)");
    EXPECT_EQ(tree->DataType, ftString);
    EXPECT_EQ(tree->DataSize, 41);
    // The first operand of IFNULL is only tested for NULL. S is a string, yet the result is an
    // int32, because just the two values after it are matched with each other.
    tree = Check("IFNULL(S THEN I ELSE 5)");
    EXPECT_EQ(tree->DataType, ftInt32);
    // Values are not converted to each other's types: a date and a date text do not mix.
    EXPECT_EQ(Error("IFNULL(S THEN D ELSE '2024-01-31')"),
              "Type mismatch between IFNULL expression arguments in SQL statement");
}

// ---- Other functions ------------------------------------------------------------------------------

TEST_F(CheckerTest, FunctionResultTypes) {
    // Functions that return text keep the size of their source as an upper bound, so SUBSTRING
    // with FOR 3 still reports 41. SUM, MAX, AVG, ABS and ROUND keep the type of their argument,
    // down to AVG of an int16 staying int16, whereas COUNT, LENGTH, POS and OCCURS give an int32
    // whatever they are applied to.
    struct Case {
        const char* text;
        int type, sub, size, scale;
    } cases[] = {
        {"UPPER(S)", 1, 0, 41, 0},
        {"LOWER(M)", 3, fstMemo, 8, 0},
        {"SUBSTRING(S FROM 2 FOR 3)", 1, 0, 41, 0},
        {"SUBSTRING(M FROM 2)", 3, fstMemo, 8, 0},
        {"REPLACE('a' WITH 'b' IN S3)", 1, 0, 21, 0},
        {"POS('a' IN M)", 6, 0, 4, 0},
        {"OCCURS('a' IN S)", 6, 0, 4, 0},
        {"TRIM(LEADING 'a' FROM S2)", 1, 0, 11, 0},
        {"TRIM(BOTH #0 FROM M)", 3, fstMemo, 8, 0},
        {"LENGTH(M)", 6, 0, 4, 0},
        {"ABS(MO)", 7, fstMoney, 8, 0},
        {"ABS(BC)", 8, 0, 34, 2},
        {"ROUND(BC TO 2)", 8, 0, 34, 2},
        {"ROUND(F TO 32)", 7, 0, 8, 0},
        {"ROUND(F)", 7, 0, 8, 0},
        {"SUM(BC)", 8, 0, 34, 2},
        {"MAX(D)", 2, 0, 4, 0},
        {"AVG(SI)", 5, 0, 2, 0},
        {"COUNT(S)", 6, 0, 4, 0},
        {"TEXTSEARCH('a' IN M)", 4, 0, 2, 0},
        {"TEXTOCCURS('a' IN S)", 6, 0, 4, 0},
        {"LASTAUTOINC('orders')", 6, 0, 4, 0},
        {"S LIKE 'a%'", 4, 0, 2, 0},
        {"I IN (1, 2, SI)", 4, 0, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TExpTokenPtr tree = Check(c.text);
        EXPECT_EQ(tree->DataType, c.type);
        EXPECT_EQ(tree->SubType, c.sub);
        EXPECT_EQ(tree->DataSize, c.size);
        EXPECT_EQ(tree->Scale, c.scale);
    }
}

// ---- SQL-engine objects -------------------------------------------------------------------------

TEST_F(CheckerTest, SubSelectsAreTypedThroughTheirQuery) {
    // Argument 0 is the tested column and argument 1 the sub-select, which takes its type and size
    // from City, the single result column.
    TExpTokenPtr tree = Check("S IN (SELECT City FROM t)");
    const TExpToken* select = tree->Arguments[1];
    EXPECT_EQ(select->TokenClass, tcSubSelect);
    EXPECT_EQ(select->DataType, ftString);
    EXPECT_EQ(select->DataSize, 31);
    EXPECT_EQ(select->Parent, tree.get());
    // The cast is valid because FakeStatement is instantiated with ColumnsQuery. A count of 1
    // shows that the checker asks the query once and keeps the answer in the node.
    EXPECT_EQ(static_cast<ColumnsQuery*>(select->SubQuery)->Resolves, 1);
    EXPECT_EQ(tree->DataType, ftBoolean);

    // More than one column is refused before the query is asked for its column.
    EXPECT_EQ(Error("I NOT IN (SELECT I, S FROM t)"),
              "More than 1 column for sub-select  specified in SQL statement");
    // The tree of the failed check is already gone here, but its query is still owned by
    // Statement, and the latest one is at the back.
    EXPECT_EQ(static_cast<ColumnsQuery*>(Statement.Queries.back().get())->Resolves, 0);
}

// LASTAUTOINC and IDENT_CURRENT need a table to read from, which is created only when the
// callback's SqlOwner is a query block.
TEST_F(CheckerTest, TablesForLastAutoIncAreMadeOnlyForAQueryBlock) {
    // Declared before the tree, so it is destroyed after it; tokens of the tree point at tables
    // this query owns.
    ColumnsQuery query(Statement.Parser);
    // A plain owner (a cursor's filter) makes no table.
    TExpTokenPtr tree = Check("LASTAUTOINC('orders') + 1");
    EXPECT_EQ(tree->Left->SourceTable, nullptr);

    // An SQL object that is not a query block. A test for a non-null owner alone would not be
    // enough to let the table be created.
    FakeStatement notAQuery;
    SqlOwner = &notAQuery;
    tree = Check("IDENT_CURRENT('orders')");
    EXPECT_EQ(tree->SourceTable, nullptr);

    SqlOwner = &query;
    // Two functions give two separate tables, added in the order of the operands, and the names
    // arrive unchanged with extension or path.
    tree = Check("LASTAUTOINC('orders.dat') + IDENT_CURRENT('c:/data/items')");
    ASSERT_EQ(query.FunctionTables.size(), 2u);
    EXPECT_EQ(tree->Left->SourceTable, query.FunctionTables[0].get());
    EXPECT_EQ(tree->Right->SourceTable, query.FunctionTables[1].get());
    EXPECT_EQ(static_cast<FakeSourceTable*>(query.FunctionTables[0].get())->Name, "orders.dat");
    EXPECT_EQ(static_cast<FakeSourceTable*>(query.FunctionTables[1].get())->Name, "c:/data/items");
    EXPECT_EQ(tree->DataType, ftInt32);
}

// ---- Long chains and deep trees ----------------------------------------------------------------

TEST_F(CheckerTest, LongChainsAreCheckedWithoutDeepRecursion) {
    // Operators of equal rank associate to the left, so a chain becomes a tree that is 100,000
    // levels deep along Left. A walk that used one stack frame for each level would risk
    // exhausting the stack, so the functions called below have to follow the left side in a loop.
    constexpr int kTerms = 100000;
    std::string sum = "I";
    std::string ors = "I = 1";
    for (int i = 1; i < kTerms; ++i) {
        sum += "+I";
        ors += " OR I = 1";
    }
    TExpTokenPtr tree = Check(sum + " > 0");
    EXPECT_EQ(tree->DataType, ftBoolean);
    EXPECT_EQ(tree->Left->DataType, ftInt32);
    EXPECT_TRUE(ExpTokenHasColumn(tree.get()));
    EXPECT_FALSE(ExpTokenHasAggregate(tree.get()));
    EXPECT_EQ(Columns.Binds, kTerms);

    tree = Check(ors + " OR Active");
    EXPECT_EQ(tree->DataType, ftBoolean);
    EXPECT_TRUE(IsOrExpression(tree.get()));
    // The innermost term still knows its parent.
    TExpToken* node = tree.get();
    while (node->Left != nullptr) node = node->Left;
    EXPECT_NE(node->Parent, nullptr);

    // The failure is at the root, where the whole chain before S is described by its top operator.
    EXPECT_EQ(Error(sum + " + S"), "Type mismatch between expression '+' and column 'S' in SQL statement");
}

// Unary nesting cannot be flattened like a chain of binary operators, so the checker bounds it and
// reports an error.
TEST_F(CheckerTest, NestingBeyondTheLimitIsRefused) {
    // Trees that do not come from the parser may nest unary nodes without end.
    TExpTokenPtr tree = NewExpTokenPtr();
    tree->TokenClass = tcColumn;
    tree->ColumnName = "BO";
    tree->Text = "BO";
    for (int i = 0; i < 5000; ++i) {
        TExpToken* node = NewExpToken();
        node->TokenClass = tcUnary;
        node->Code = opNot;
        node->Text = "NOT";
        // The old root must be released before reset is called on the same pointer; otherwise the
        // reset would free the subtree that was just linked below the new node.
        node->Left = tree.release();
        tree.reset(node);
    }
    try {
        CheckTree(tree.get(), TOptions{});
        // Runs only if the check accepted the tree, which counts as a failure.
        ADD_FAILURE();
    } catch (const EKAVORIEngineError& e) {
        EXPECT_EQ(e.ErrorMessage, "Expression nested too deeply in SQL statement");
    }
    EXPECT_FALSE(IsOrExpression(tree.get()));  // an even number of NOTs over a column
}

// Here the depth runs through Arguments and not through Left. If the check of each length began
// its depth count anew, no single count would ever reach the limit, and 20,000 levels would be
// followed by recursion.
TEST_F(CheckerTest, NestingThroughDataTypeArgumentsCountsToo) {
    // A length written as CAST(... AS CHAR(length)) whose own length is such a CAST, and so on: the
    // data-type arguments are checked on their own, but still within the same limit.
    TExpTokenPtr tree = NewExpTokenPtr();
    tree->TokenClass = tcConstant;
    tree->DataType = ftInt32;
    tree->Text = "5";
    tree->SetDataSize(4);
    tree->Data[0] = 5;
    for (int i = 0; i < 20000; ++i) {
        TExpToken* cast = NewExpToken();
        cast->TokenClass = tcFunction;
        cast->Code = fnCast;
        cast->Text = "CAST";
        cast->DataType = ftString;
        // Slot 1 is the length of the target type. Slot 0, the value to convert, is left empty, so
        // the length is the only way down.
        cast->SetArgument(1, tree.release());
        tree.reset(cast);
    }
    try {
        CheckTree(tree.get(), TOptions{});
        ADD_FAILURE();
    } catch (const EKAVORIEngineError& e) {
        EXPECT_EQ(e.ErrorMessage, "Expression nested too deeply in SQL statement");
    }
}

// ---- Small tree walks ----------------------------------------------------------------------------

TEST_F(CheckerTest, TreeWalks) {
    // Small questions asked about a checked tree. IsOrExpression looks through NOT by De Morgan's
    // rule: NOT over an AND counts as an OR, while NOT over an OR does not. The star of COUNT(*)
    // counts as a column, but a column inside a sub-select does not belong to the outer
    // expression. Aggregates are found below other functions and operators too.
    struct Case {
        const char* text;
        bool isOr, hasColumn, hasAggregate;
    } cases[] = {
        {"I = 1 OR I = 2", true, true, false},
        {"NOT (I = 1 OR I = 2)", false, true, false},
        {"NOT (I = 1 AND I = 2)", true, true, false},
        {"I = 1 AND (I = 2 OR I = 3)", false, true, false},
        {"1 + 2", false, false, false},
        {"-I", false, true, false},
        {"UPPER(S)", false, true, false},
        {"S LIKE 'a'", false, true, false},
        {"COUNT(*)", false, true, true},
        {"1 + MAX(I)", false, true, true},
        {"ABS(SUM(I))", false, true, true},
        {"I IN (1, 2)", false, true, false},
        {"1 IN (SELECT I FROM t)", false, false, false},
        {"CURRENT_DATE", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TExpTokenPtr tree = Check(c.text);
        EXPECT_EQ(IsOrExpression(tree.get()), c.isOr);
        EXPECT_EQ(ExpTokenHasColumn(tree.get()), c.hasColumn);
        EXPECT_EQ(ExpTokenHasAggregate(tree.get()), c.hasAggregate);
    }
    // An absent tree is a valid argument and answers false.
    EXPECT_FALSE(IsOrExpression(nullptr));
    EXPECT_FALSE(ExpTokenHasColumn(nullptr));

    // The root is the second AND. NOT is its left side and the comparison with the unary minus its
    // right side.
    TExpTokenPtr tree = Check("NOT (I = 1 AND (I + 2) > 3) AND -I = 0");
    const TExpToken* inner = tree->Left->Left->Right->Left;  // I + 2
    EXPECT_EQ(inner->Text, "+");
    // The search goes up through the parents, so "+" is found to be under NOT although a
    // comparison and an AND lie in between.
    EXPECT_TRUE(IsUnderNotOperator(inner));
    // The NOT node itself counts as being under NOT, whereas the root does not, although it
    // contains one: only the node and its ancestors are considered.
    EXPECT_TRUE(IsUnderNotOperator(tree->Left));
    EXPECT_FALSE(IsUnderNotOperator(tree.get()));
    EXPECT_FALSE(IsUnderNotOperator(tree->Right->Left));  // unary minus
    EXPECT_FALSE(IsUnderNotOperator(tree->Right->Left->Left));  // column
    EXPECT_FALSE(IsUnderNotOperator(nullptr));
}

}  // namespace
