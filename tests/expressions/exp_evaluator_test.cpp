/*
 * Evaluates small expression trees, mostly built by hand, and compares each result as a short text
 * such as "i32:5" or "NULL". Constants are described by V values, turned into tokens by Const and
 * joined by the tree builders, which set the types the checker would otherwise give. The fixture's
 * Eval runs a tree against a fake row whose callback counts its reads, so tests can also tell
 * which operands were left unread. Fake cursors and queries stand in for the services behind text
 * search, auto-increment values and sub-selects. The token pool must be set up before the first
 * token is made.
 */
#include "engine/expressions/exp_evaluator.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/expressions/exp_parser.h"
#include "engine/expressions/exp_token.h"
#include "engine/expressions/sql_query.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/field_types.h"
#include "engine/storage/sql_format.h"
#include "platform/rtl/dates.h"

#include "tests/common/engine_errors.h"
#include "tests/common/fake_query.h"

using namespace kavori;

namespace {

// Passed where a test needs the locale's rules; language 0 stands for plain byte order in
// comparisons.
constexpr uint16_t kEnglish = 0x0409;

// ---- Values ---------------------------------------------------------------------------------------

// A constant described for table tests.
struct V {
    // A default V is untyped and not NULL. The helpers below set Type together with bytes of the
    // matching width.
    uint8_t Type = ftUnknown;
    std::vector<uint8_t> Bytes;
    // The declared size, which may be larger than the bytes given: S("abc", 21) has four bytes in
    // a size of 21.
    int32_t Size = 0;
    bool Null = false;
    uint8_t Scale = 0;
    uint8_t SubType = 0;
};

// Takes the bytes of the value as they lie in memory, so T must have the width of the data type:
// two bytes for a boolean, eight for a timestamp.
template <class T>
V Raw(uint8_t type, T value) {
    V v;
    v.Type = type;
    v.Bytes.resize(sizeof(T));
    std::memcpy(v.Bytes.data(), &value, sizeof(T));
    v.Size = sizeof(T);
    return v;
}

V I16(int16_t x) { return Raw(ftInt16, x); }
V I32(int32_t x) { return Raw(ftInt32, x); }
V U16(uint16_t x) { return Raw(ftUInt16, x); }
V I64(int64_t x) { return Raw(ftInt64, x); }
V F(double x) { return Raw(ftFloat, x); }
// A date is a day number, a time is milliseconds since midnight, and a timestamp is milliseconds
// counted from day 0 as a double.
V Day(int32_t x) { return Raw(ftDate, x); }
V Ms(int32_t x) { return Raw(ftTime, x); }
V Ts(double x) { return Raw(ftTimeStamp, x); }
// Gives only the words 0 and 1. Tests that need another non-zero word use Raw<uint16_t> instead.
V Bool(bool x) { return Raw<uint16_t>(ftBoolean, x ? 1 : 0); }
// The amount is in ten-thousandths, so Bcd(25000) is 2.5. The scale limits the places that are
// stored: Bcd(12345, 2) holds 1.23 and reads back as 12300.
V Bcd(Currency c, uint8_t scale = 2) {
    V v;
    v.Type = ftBCD;
    v.Bytes.resize(kBCDSize);
    EXPECT_TRUE(CurrToBCDValue(scale, v.Bytes.data(), c));
    v.Size = kBCDSize;
    v.Scale = scale;
    return v;
}
// Adds the terminating zero and counts it in the size, so S("abc") has size 4. A size given by the
// caller imitates a wider column.
V S(const std::string& text, int32_t size = 0) {
    V v;
    v.Type = ftString;
    v.Bytes.assign(text.begin(), text.end());
    v.Bytes.push_back(0);
    v.Size = size > 0 ? size : static_cast<int32_t>(text.size()) + 1;
    return v;
}
// Keeps the terminating zero and the size of S; only the type and subtype differ.
V Memo(const std::string& text) {
    V v = S(text);
    v.Type = ftBlob;
    v.SubType = fstMemo;
    return v;
}
V Bytes(std::vector<uint8_t> bytes) {
    V v;
    v.Type = ftBytes;
    // The size is taken before the vector is moved away, since its length can't be relied on
    // afterwards.
    v.Size = static_cast<int32_t>(bytes.size());
    v.Bytes = std::move(bytes);
    return v;
}
// A NULL of a type, its value bytes zeroed as a record keeps them.
V Null(uint8_t type, int32_t size = 0) {
    V v;
    v.Type = type;
    v.Null = true;
    // A size given by the caller wins. Otherwise a text gets 11, a BCD its fixed size, and the
    // rest 8, 2 or 4 bytes by the width of the type.
    v.Size = size > 0 ? size
                      : (type == ftString ? 11
                         : type == ftBCD ? kBCDSize
                         : (type == ftFloat || type == ftTimeStamp || type == ftInt64) ? 8
                         : (type == ftInt16 || type == ftUInt16 || type == ftBoolean) ? 2
                                                                                          : 4);
    return v;
}
// The NULL literal: untyped.
V Nil() {
    // The type stays ftUnknown and the size 0, which is what sets this literal apart from a NULL
    // column made by Null().
    V v;
    v.Null = true;
    return v;
}

// A date that is not in the calendar fails the test and goes on with 0.
int32_t DayNumber(int y, int m, int d) {
    int32_t n = 0;
    EXPECT_TRUE(rtl::TryDateToDayNumber(y, m, d, n));
    return n;
}
// The day number is made a double before the multiplication: about 738000 days times 86400000 is
// far beyond 32 bits.
double Stamp(int y, int m, int d, int32_t ms) { return static_cast<double>(DayNumber(y, m, d)) * kMSecsPerDay + ms; }

// ---- Trees ------------------------------------------------------------------------------------------

TExpTokenPtr Const(const V& v) {
    TExpTokenPtr t = NewExpTokenPtr();
    t->TokenClass = tcConstant;
    t->DataType = v.Type;
    t->SubType = v.SubType;
    t->Scale = v.Scale;
    // The buffer is first sized for the larger of the declared size and the bytes, so that the
    // copy fits; the declared size is put back after it.
    t->SetDataSize(std::max<int32_t>(v.Size, static_cast<int32_t>(v.Bytes.size())));
    t->DataSize = v.Size;
    // The bytes are copied for a NULL too. Some tests depend on a NULL that carries leftover
    // bytes.
    if (!v.Bytes.empty()) std::memcpy(t->Data, v.Bytes.data(), v.Bytes.size());
    t->IsNull = v.Null ? 1 : 0;
    return t;
}

// A bound column as the checker leaves it, without a value. The name is what FakeRow looks the
// value up by; the field number matters only to the cursor tests.
TExpTokenPtr Column(const std::string& name, uint8_t type, int32_t size, uint16_t field = 1) {
    TExpTokenPtr t = NewExpTokenPtr();
    t->TokenClass = tcColumn;
    t->ColumnName = name;
    t->Text = name;
    t->FieldNumber = field;
    t->DataType = type;
    t->DataSize = size;
    return t;
}

TExpTokenPtr Unary(uint8_t code, TExpTokenPtr operand) {
    TExpTokenPtr t = NewExpTokenPtr();
    t->TokenClass = tcUnary;
    t->Code = code;
    // NOT gives a boolean whatever its operand is, while the signs keep the operand's type, size
    // and scale.
    if (code == opNot) {
        t->DataType = ftBoolean;
        t->DataSize = 2;
    } else {
        t->DataType = operand->DataType;
        t->DataSize = operand->DataSize;
        t->Scale = operand->Scale;
    }
    // The node takes over the operand. Its fields have to be read before this line, as the pointer
    // is empty afterwards.
    t->Left = operand.release();
    return t;
}

// The class can be changed to build a partial compare, which shares the two operands and the
// operator codes with an ordinary comparison.
TExpTokenPtr Binary(uint8_t code, TExpTokenPtr left, TExpTokenPtr right, uint8_t tokenClass = tcBinary) {
    TExpTokenPtr t = NewExpTokenPtr();
    t->TokenClass = tokenClass;
    t->Code = code;
    // The codes up to opOr are the comparisons and connectives and give a boolean. Arithmetic
    // nodes stay untyped, so the result types the tests expect are worked out by the evaluator
    // from the operands.
    if (code <= opOr) {
        t->DataType = ftBoolean;
        t->DataSize = 2;
    }
    t->Left = left.release();
    t->Right = right.release();
    return t;
}

TExpTokenPtr WithArgs(uint8_t tokenClass, uint8_t code, std::vector<TExpTokenPtr> args) {
    TExpTokenPtr t = NewExpTokenPtr();
    t->TokenClass = tokenClass;
    t->Code = code;
    // The position in the list becomes the argument number, and the node takes over each argument.
    for (size_t i = 0; i < args.size(); ++i) t->SetArgument(static_cast<int32_t>(i), args[i].release());
    return t;
}

// Token pointers can be moved but not copied, so a braced initializer can't fill the vector. The
// fold runs from left to right and keeps the order of the arguments.
template <class... A>
std::vector<TExpTokenPtr> List(A&&... a) {
    std::vector<TExpTokenPtr> list;
    (list.push_back(std::forward<A>(a)), ...);
    return list;
}

// A function node with the result type the checker gives it.
TExpTokenPtr Fn(uint8_t code, uint8_t type, int32_t size, std::vector<TExpTokenPtr> args, uint8_t scale = 0) {
    // The type, size and scale given here are the target for functions that convert, such as CAST,
    // IF and COALESCE.
    TExpTokenPtr t = WithArgs(tcFunction, code, std::move(args));
    t->DataType = type;
    t->DataSize = size;
    t->Scale = scale;
    return t;
}

// Each extended predicate gives a boolean of two bytes; for IN and BETWEEN the tested value is
// argument 0 and the list or bounds follow.
TExpTokenPtr Pred(uint8_t code, std::vector<TExpTokenPtr> args) {
    TExpTokenPtr t = WithArgs(tcExtPredicate, code, std::move(args));
    t->DataType = ftBoolean;
    t->DataSize = 2;
    return t;
}

// ---- Showing results ----------------------------------------------------------------------------------

template <class T>
T Read(const TExpToken& t) {
    // Copies the bytes because Data is a byte buffer. T must have the width of the token's type,
    // or foreign bytes are read along.
    T value{};
    std::memcpy(&value, t.Data, sizeof(T));
    return value;
}

// to_chars writes the shortest text that reads back as the same double, so two equal texts mean
// the same value, and a result that is off in the last bit shows up.
std::string Real(double x) {
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof(buffer), x);
    return std::string(buffer, end);
}

// "NULL", or a type tag and the value: "i32:5", "f:3.5", "s:abc", "bcd:12500/2" (currency and
// scale), "date:730120", "time:1000", "ts:...", "bool:1", "bytes:0102".
std::string Show(const TExpToken& t) {
    // Tested before the type, so a NULL looks the same whatever type it has; tests that care about
    // the type of a NULL must look at the token.
    if (t.IsNull) return "NULL";
    switch (t.DataType) {
        case ftString:
        case ftBlob: return "s:" + std::string(reinterpret_cast<const char*>(t.Data));
        case ftDate: return "date:" + std::to_string(Read<int32_t>(t));
        case ftBoolean: return "bool:" + std::to_string(Read<uint16_t>(t));
        case ftInt16: return "i16:" + std::to_string(Read<int16_t>(t));
        case ftInt32: return "i32:" + std::to_string(Read<int32_t>(t));
        case ftUInt16: return "u16:" + std::to_string(Read<uint16_t>(t));
        case ftInt64: return "i64:" + std::to_string(Read<int64_t>(t));
        case ftFloat: return "f:" + Real(Read<double>(t));
        // The scale comes from the low six bits of the value's second byte and not from the
        // token's Scale field, so the test sees what was really stored.
        case ftBCD: return "bcd:" + std::to_string(BCDToCurrValue(t.Data)) + "/" + std::to_string(t.Data[1] & 0x3F);
        case ftTime: return "time:" + std::to_string(Read<int32_t>(t));
        case ftTimeStamp: return "ts:" + Real(Read<double>(t));
        case ftBytes: {
            std::string hex;
            // Goes by the size and not by a zero byte, as binary values may contain zeroes.
            for (int32_t i = 0; i < t.DataSize; ++i) {
                char b[3];
                std::snprintf(b, sizeof b, "%02x", t.Data[i]);
                hex += b;
            }
            return "bytes:" + hex;
        }
        default: return "untyped";
    }
}

// ---- Fakes --------------------------------------------------------------------------------------------

// A record of named values and a callback that reads them, counting the reads.
struct FakeRow {
    // The values by column name. Tests may change them between two evaluations of the same tree.
    std::map<std::string, V> Values;
    // Reading a name that was never counted gives 0, which is what the tests for unread operands
    // compare with.
    std::map<std::string, int> Reads;
    std::string Failing;  // reading this column throws

    static bool Read(void* owner, const uint8_t* record, TExpToken& column) {
        auto* row = static_cast<FakeRow*>(owner);
        // The record pointer is the row's own address, so this checks that the evaluator hands the
        // record on to the callback unchanged.
        EXPECT_EQ(record, reinterpret_cast<const uint8_t*>(row));
        // Counted before the failure below, so a read that throws is counted too.
        ++row->Reads[column.ColumnName];
        if (column.ColumnName == row->Failing) throw std::runtime_error("read failed");
        // A column that the row doesn't have throws std::out_of_range here, which one of the error
        // tests makes use of.
        const V& v = row->Values.at(column.ColumnName);
        // The buffer must be large enough for the bytes before they are written, and the declared
        // size is set again after the copy, as in Const.
        column.SetDataSize(std::max<int32_t>(v.Size, static_cast<int32_t>(v.Bytes.size())));
        std::memset(column.Data, 0, static_cast<size_t>(column.DataSize));
        // The bytes of a NULL are not copied, so a NULL column reads as zeroes. A NULL with
        // leftover bytes has to be given as a constant.
        if (!v.Bytes.empty() && !v.Null) std::memcpy(column.Data, v.Bytes.data(), v.Bytes.size());
        column.DataSize = v.Size;
        column.IsNull = v.Null ? 1 : 0;
        return true;
    }
    TFieldValueCallback Callback() { return {this, &FakeRow::Read}; }
    const uint8_t* Record() const { return reinterpret_cast<const uint8_t*>(this); }
};

// Source table and cursor services in one object, the case in which a column's source table can be
// used directly. It records its last call for the tests to check.
class FakeCursor : public TSourceTable, public TExpCursorServices {
public:
    TDataCursor* GetCursor() override { return nullptr; }
    void SetTableName(const std::string&) override {}
    bool TextSearch(uint16_t field, std::string_view search, std::string_view text) override {
        // Thrown before anything is recorded, so the last call stays that of the previous success.
        if (Throw) throw std::runtime_error("search failed");
        LastField = field;
        LastSearch = search;
        LastText = text;
        return text.find(search) != std::string_view::npos;
    }
    int32_t TextOccurs(uint16_t field, std::string_view search, std::string_view text) override {
        LastField = field;
        int32_t n = 0;
        // Moves on by one character and so counts overlapping matches: "aa" is found twice in
        // "aaa". The OCCURS function, tested further down, counts it once.
        for (size_t at = text.find(search); at != std::string_view::npos; at = text.find(search, at + 1)) ++n;
        return n;
    }
    int32_t GetLastAutoIncValue() override { return AutoInc; }

    bool Throw = false;
    uint16_t LastField = 0;
    std::string LastSearch, LastText;
    int32_t AutoInc = 0;
};

// A source table that is no cursor itself; reached only through a resolver.
class PlainSourceTable : public TSourceTable {
public:
    TDataCursor* GetCursor() override { return nullptr; }
    void SetTableName(const std::string&) override {}
    FakeCursor Cursor;
};

// Knows just the one table class. For any other table it returns null, meaning that there is no
// cursor.
TExpCursorServices* ResolvePlain(TSourceTable* table) {
    if (auto* plain = dynamic_cast<PlainSourceTable*>(table)) return &plain->Cursor;
    return nullptr;
}

// A sub-select whose result column holds Rows; a filter on it counts the rows equal to the value.
class FilterQuery : public kavori::testing::FakeQuery {
public:
    // The count belongs to the last filter applied, so the filter has to run before the count is
    // asked for.
    int64_t GetResultRecordCount() override { return Count; }
    bool ResolveSubSelectColumn(TExpToken*) override { return true; }
    void ApplySubSelectFilter(TExpToken* equal) override {
        ++Calls;
        // A fatal check leaves this function only. The count then keeps its former value and the
        // test goes on with the failure noted.
        ASSERT_NE(equal, nullptr);
        EXPECT_EQ(equal->TokenClass, tcBinary);
        EXPECT_EQ(equal->Code, opEqual);
        ASSERT_NE(equal->Left, nullptr);
        ASSERT_NE(equal->Right, nullptr);
        // Kept for the test that looks at the class an evaluated sub-select has. It is recorded
        // before the possible throw.
        RightClass = equal->Right->TokenClass;
        if (Throw) throw std::runtime_error("filter failed");
        // The value is read as 32 bits, so tests should pass an ftInt32 value. A NULL matches no
        // row, even where its bytes are equal to one.
        const int32_t value = Read<int32_t>(*equal->Left);
        Count = 0;
        for (int32_t v : Rows)
            if (v == value && !equal->Left->IsNull) ++Count;
    }

    std::vector<int32_t> Rows;
    int64_t Count = 0;
    int Calls = 0;
    bool Throw = false;
    uint8_t RightClass = 0;
};

TExpTokenPtr SubSelect(FilterQuery& query) {
    TExpTokenPtr t = NewExpTokenPtr();
    t->TokenClass = tcSubSelect;
    // The query is only pointed to. The tests declare it before the tree, so it is destroyed after
    // it.
    t->SubQuery = &query;
    t->DataType = ftInt32;
    t->DataSize = 4;
    return t;
}

class EvaluatorTest : public ::testing::Test {
protected:
    // Tokens come from the pool, so it has to exist before a test body builds its first tree.
    void SetUp() override { InitExpTokenPool(); }
    // The resolver is global. Clearing it here keeps a test that stopped half way from changing
    // the next one.
    void TearDown() override { SetExpCursorResolver(nullptr); }

    std::string Eval(const TExpTokenPtr& tree, uint16_t language = 0) {
        TExpTokenPtr result = EvaluateExpToken(tree.get(), Row.Record(), Row.Callback(), language, 0);
        // A result must stand alone: operands or arguments still hanging on it would mean that the
        // tree was copied along or shared.
        EXPECT_EQ(result->Left, nullptr);
        EXPECT_EQ(result->Right, nullptr);
        EXPECT_TRUE(result->Arguments.empty());
        return Show(*result);
    }
    // Without a row and a callback a column can't be read, so this suits trees of constants and
    // columns that carry their own value.
    std::string EvalNoCallback(const TExpTokenPtr& tree) {
        TExpTokenPtr result = EvaluateExpToken(tree.get(), nullptr, TFieldValueCallback{}, 0, 0);
        return Show(*result);
    }

    FakeRow Row;
};

// ---- Comparisons ---------------------------------------------------------------------------------------

struct CompareCase {
    uint8_t Code;
    V Left, Right;
    int Expected;  // 1 true, 0 false
    // Most rows leave this out and so compare under language 0.
    uint16_t Language = 0;
};

// Covers the pairs of operand types one by one, as each pair has its own way to a common type.
TEST_F(EvaluatorTest, ComparisonsByOperandTypes) {
    const int32_t day = DayNumber(2024, 3, 7);
    // The bit patterns of I16(-1) and U16(65535) are the same, so the pair shows that values and
    // not bytes are compared. INT64_MIN / 10 can't be turned into ten-thousandths within 64 bits,
    // so it must be compared with a BCD in another way.
    const CompareCase cases[] = {
        // texts under language 0: byte order, case kept, a prefix is lower
        {opEqual, S("abc"), S("abc"), 1},
        {opEqual, S("abc"), S("ABC"), 0},
        {opGreater, S("abc"), S("ABC"), 1},
        {opLess, S("ab"), S("abc"), 1},
        {opGreater, S("b"), S("C"), 1},
        {opEqual, S("abc"), Memo("abc"), 1},
        // a non-zero language: the locale's order, accents not counted, case counted
        {opLess, S("b"), S("C"), 1, kEnglish},
        {opEqual, S("cote"), S("c\xF4t\xE9"), 1, kEnglish},
        {opEqual, S("cote"), S("c\xF4t\xE9"), 0, 0},
        {opNotEqual, S("abc"), S("ABC"), 1, kEnglish},
        // numbers by value across types
        {opEqual, I16(-1), U16(65535), 0},
        {opLess, I16(-1), U16(65535), 1},
        {opEqual, I32(5), I64(5), 1},
        {opGreater, I64(INT64_MAX), I64(INT64_MAX - 1), 1},
        {opEqual, I32(2), F(2.0), 1},
        {opLess, F(2.5), I32(3), 1},
        {opEqual, Bcd(25000), I32(2), 0},
        {opGreater, Bcd(25000), I32(2), 1},
        {opEqual, Bcd(20000), I64(2), 1},
        {opLess, Bcd(-20000), I64(INT64_MIN / 10), 0},
        {opEqual, Bcd(25000), F(2.5), 1},
        // a float meets a BCD as the float that BCD value converts to: decimal values the
        // float cannot hold exactly still compare equal to their nearest float
        {opEqual, Bcd(12300, 2), F(1.23), 1},
        {opEqual, F(0.1), Bcd(1000, 4), 1},
        {opNotEqual, F(-7.0001), Bcd(-70001, 4), 0},
        {opGreaterEqual, F(1.23), Bcd(12300, 2), 1},
        {opLessEqual, F(1.23), Bcd(12300, 2), 1},
        {opLess, Bcd(12300, 2), F(1.2300000000000002), 1},
        {opGreater, F(1.2300000000000002), Bcd(12300, 2), 1},
        {opEqual, Bcd(12300, 4), Bcd(12300, 2), 1},
        {opEqual, Bcd(12345, 4), Bcd(12345, 2), 0},  // two places keep 1.23
        // dates, times and timestamps
        {opLess, Day(day), Day(day + 1), 1},
        {opEqual, Day(day), Ts(static_cast<double>(day) * kMSecsPerDay), 1},
        {opEqual, Day(day), Ts(static_cast<double>(day) * kMSecsPerDay + 1), 0},
        {opLess, Day(day), Ts(static_cast<double>(day) * kMSecsPerDay + 1), 1},
        {opGreater, Ts(static_cast<double>(day) * kMSecsPerDay + 1), Day(day), 1},
        {opGreaterEqual, Ts(1000), Ts(1000), 1},
        {opLessEqual, Ms(999), Ms(1000), 1},
        // booleans and bytes: equality only
        {opEqual, Raw<uint16_t>(ftBoolean, 7), Bool(true), 1},
        {opNotEqual, Bool(false), Bool(true), 1},
        {opGreater, Bool(true), Bool(false), 0},
        {opEqual, Bytes({1, 2}), Bytes({1, 2}), 1},
        {opNotEqual, Bytes({1, 2}), Bytes({1, 3}), 1},
        {opLess, Bytes({1, 2}), Bytes({1, 3}), 0},
        // pairs that are not compared leave false, whatever the operator
        {opEqual, S("1"), I32(1), 0},
        {opNotEqual, S("1"), I32(1), 0},
        {opLess, Day(1), Ms(2), 0},
    };
    for (const auto& c : cases) {
        // The expected value is the whole result text, so a comparison that gave NULL would fail
        // as well.
        auto tree = Binary(c.Code, Const(c.Left), Const(c.Right));
        EXPECT_EQ(Eval(tree, c.Language), "bool:" + std::to_string(c.Expected))
            << "code " << int(c.Code) << " types " << int(c.Left.Type) << "/" << int(c.Right.Type);
    }
}

// A float that is not a number (infinity minus infinity) equals nothing, itself included, and
// has no order; only <> holds.
TEST_F(EvaluatorTest, NotANumberIsUnordered) {
    const double inf = std::numeric_limits<double>::infinity();
    // Floats and timestamps are both stored as doubles, so both can hold such a value.
    const V nans[] = {F(std::nan("")), Ts(std::nan(""))};
    const V others[] = {F(0), F(std::nan("")), I32(0), Bcd(0), Ts(0), Day(0)};
    for (const V& nan : nans) {
        for (const V& other : others) {
            // Leaves out pairs that are not compared at all, such as a timestamp with a float.
            // They give false even for <> and would not fit the expectation below.
            if ((nan.Type == ftTimeStamp) != (other.Type == ftTimeStamp || other.Type == ftDate)) continue;
            for (uint8_t code : {opEqual, opNotEqual, opGreater, opLess, opGreaterEqual, opLessEqual}) {
                const std::string expected = code == opNotEqual ? "bool:1" : "bool:0";
                // Both orders are tried, because a rule that simply negates the opposite
                // comparison (NOT < for >=) would give true here.
                EXPECT_EQ(Eval(Binary(code, Const(nan), Const(other))), expected)
                    << int(code) << " types " << int(nan.Type) << "/" << int(other.Type);
                EXPECT_EQ(Eval(Binary(code, Const(other), Const(nan))), expected)
                    << int(code) << " types " << int(other.Type) << "/" << int(nan.Type);
            }
        }
    }
    // Such a value also has to behave this way when it comes from arithmetic and not from a
    // constant.
    auto difference = Binary(opSubtract, Const(F(inf)), Const(F(inf)));
    EXPECT_EQ(Eval(Binary(opEqual, std::move(difference), Const(F(0)))), "bool:0");
}

TEST_F(EvaluatorTest, NullRulesOfComparisons) {
    // Equality looks at the NULL flags, so a NULL is not equal to 0 although its bytes are zero.
    // Ordering looks at the bytes only when both sides are NULL: zero >= zero holds and zero >
    // zero does not.
    const CompareCase cases[] = {
        {opEqual, Nil(), Nil(), 1},
        {opNotEqual, Nil(), Nil(), 0},
        {opEqual, I32(5), Nil(), 0},
        {opNotEqual, I32(5), Nil(), 1},
        {opEqual, Null(ftInt32), Null(ftInt32), 1},
        {opEqual, Null(ftInt32), I32(0), 0},
        // ordering of non-texts: both NULL compare their zero bytes, one NULL is false
        {opGreaterEqual, Null(ftInt32), Null(ftInt32), 1},
        {opGreater, Null(ftInt32), Null(ftInt32), 0},
        {opGreaterEqual, Null(ftInt32), I32(1), 0},
        {opLess, Null(ftInt32), I32(1), 0},
        {opLessEqual, I32(-1), Null(ftInt32), 0},
        // ordering of texts: a NULL is its empty text
        {opGreater, S("abc"), Null(ftString), 1},
        {opLess, Null(ftString), S("a"), 1},
        {opGreaterEqual, Null(ftString), Null(ftString), 1},
        // an untyped value is unequal to any non-NULL value
        {opEqual, Raw<int32_t>(ftUnknown, 0), I32(0), 0},
        {opNotEqual, Raw<int32_t>(ftUnknown, 0), I32(0), 1},
    };
    for (const auto& c : cases) {
        auto tree = Binary(c.Code, Const(c.Left), Const(c.Right));
        EXPECT_EQ(Eval(tree), "bool:" + std::to_string(c.Expected))
            << "code " << int(c.Code) << " types " << int(c.Left.Type) << "/" << int(c.Right.Type);
    }
}

// IS NULL and IS NOT NULL are comparisons with the untyped NULL literal, so they give a plain true
// or false. Column b holds 0 to show that a zero value is not taken for NULL.
TEST_F(EvaluatorTest, IsNullAndIsNotNull) {
    Row.Values["a"] = Null(ftInt32);
    Row.Values["b"] = I32(0);
    EXPECT_EQ(Eval(Binary(opEqual, Column("a", ftInt32, 4), Const(Nil()))), "bool:1");
    EXPECT_EQ(Eval(Binary(opEqual, Column("b", ftInt32, 4), Const(Nil()))), "bool:0");
    EXPECT_EQ(Eval(Binary(opNotEqual, Column("a", ftInt32, 4), Const(Nil()))), "bool:0");
    EXPECT_EQ(Eval(Binary(opNotEqual, Column("b", ftInt32, 4), Const(Nil()))), "bool:1");
}

// ---- AND, OR, NOT ----------------------------------------------------------------------------------------

TEST_F(EvaluatorTest, AndOrThreeValuedAndRightFirst) {
    // B is the right operand and is read first. With A true and B NULL the AND stops at B and
    // hands the NULL on; with A NULL and B true both are read and the result is false.
    struct Case {
        uint8_t Code;
        V A, B;
        std::string Expected;
        // The number of reads shows whether the left operand was skipped, which the value alone
        // can't tell.
        int ReadsOfA;
    } cases[] = {
        {opAnd, Bool(true), Bool(true), "bool:1", 1},
        {opAnd, Bool(true), Bool(false), "bool:0", 0},   // B decides, A is not read
        {opAnd, Bool(true), Null(ftBoolean), "NULL", 0},  // a NULL B reads as false and is kept
        {opAnd, Bool(false), Bool(true), "bool:0", 1},
        {opAnd, Null(ftBoolean), Bool(true), "bool:0", 1},  // never NULL once both were read
        {opAnd, Raw<uint16_t>(ftBoolean, 2), Raw<uint16_t>(ftBoolean, 5), "bool:1", 1},
        {opOr, Bool(false), Bool(true), "bool:1", 0},     // B decides
        {opOr, Bool(false), Bool(false), "bool:0", 1},
        {opOr, Bool(true), Bool(false), "bool:1", 1},
        {opOr, Null(ftBoolean), Null(ftBoolean), "bool:0", 1},
        {opOr, Bool(false), Raw<uint16_t>(ftBoolean, 4), "bool:1", 0},
    };
    for (const auto& c : cases) {
        Row.Values["A"] = c.A;
        Row.Values["B"] = c.B;
        // The counts add up over evaluations, so they are cleared before each case.
        Row.Reads.clear();
        auto tree = Binary(c.Code, Column("A", ftBoolean, 2), Column("B", ftBoolean, 2));
        EXPECT_EQ(Eval(tree), c.Expected) << int(c.Code);
        // Looking up A when it was not read adds an entry of 0, so the comparison works without a
        // search.
        EXPECT_EQ(Row.Reads["A"], c.ReadsOfA) << int(c.Code);
        EXPECT_EQ(Row.Reads["B"], 1);
    }
}

TEST_F(EvaluatorTest, UnaryOperators) {
    // The smallest integer of each width has no positive counterpart and stays as it is when
    // negated. An unsigned 1 becomes 65535. NOT of a NULL is true, since its zero word reads as
    // false.
    struct Case {
        uint8_t Code;
        V Operand;
        std::string Expected;
    } cases[] = {
        {opNot, Bool(true), "bool:0"},
        {opNot, Bool(false), "bool:1"},
        {opNot, Null(ftBoolean), "bool:1"},
        {opNot, Raw<uint16_t>(ftBoolean, 9), "bool:0"},
        {opNegate, I16(5), "i16:-5"},
        {opNegate, I16(INT16_MIN), "i16:-32768"},
        {opNegate, U16(1), "u16:65535"},
        {opNegate, I32(INT32_MIN), "i32:-2147483648"},
        {opNegate, I64(INT64_MIN), "i64:-9223372036854775808"},
        {opNegate, I64(7), "i64:-7"},
        {opNegate, F(2.5), "f:-2.5"},
        {opNegate, Day(730120), "date:-730120"},
        {opNegate, Ms(1000), "time:-1000"},
        {opNegate, Ts(86400000), "ts:-86400000"},
        {opNegate, Bcd(12345, 2), "bcd:-12300/2"},
        {opNegate, Bcd(-12300, 3), "bcd:12300/3"},
        {opNegate, Null(ftInt32), "NULL"},
        {opPlusSign, I32(-4), "i32:-4"},
        {opPlusSign, Bcd(15000, 1), "bcd:15000/1"},
        {opPlusSign, Null(ftFloat), "NULL"},
    };
    for (const auto& c : cases) {
        auto tree = Unary(c.Code, Const(c.Operand));
        EXPECT_EQ(Eval(tree), c.Expected) << int(c.Code) << " type " << int(c.Operand.Type);
    }
}

TEST_F(EvaluatorTest, NullResultOfUnaryMinusHasZeroedBytes) {
    V v = Null(ftInt32);
    // These bytes get into the operand because Const copies them for a NULL too. They must not
    // show in the result, since two NULLs are ordered by their bytes.
    v.Bytes = {1, 2, 3, 4};  // bytes a producer left behind
    auto tree = Unary(opNegate, Const(v));
    TExpTokenPtr result = EvaluateExpToken(tree.get(), nullptr, {}, 0, 0);
    EXPECT_TRUE(result->IsNull);
    EXPECT_EQ(Read<int32_t>(*result), 0);
}

// ---- Arithmetic ------------------------------------------------------------------------------------------

struct ArithCase {
    uint8_t Code;
    V Left, Right;
    // The text Show gives, type tag included, so a right value in a wrong type fails.
    std::string Expected;
};

TEST_F(EvaluatorTest, ArithmeticOnNumbers) {
    // Narrow integers are added in 32 bits, so 30000 + 30000 gives 60000. 65536 * 65536 is 2 to
    // the power 32 and wraps to 0. Integer division gives a float, and a divisor of negative zero
    // counts as zero.
    const ArithCase cases[] = {
        {opAdd, I32(2), I32(3), "i32:5"},
        {opAdd, I16(30000), I16(30000), "i32:60000"},
        {opAdd, U16(65535), I16(1), "i32:65536"},
        {opAdd, I32(INT32_MAX), I32(1), "i32:-2147483648"},
        {opMultiply, I32(65536), I32(65536), "i32:0"},
        {opSubtract, I32(INT32_MIN), I32(1), "i32:2147483647"},
        {opAdd, I64(INT64_MAX), I32(1), "i64:-9223372036854775808"},
        {opMultiply, I64(3), U16(65535), "i64:196605"},
        {opSubtract, I32(1), I64(3), "i64:-2"},
        {opAdd, F(0.5), I32(2), "f:2.5"},
        {opMultiply, F(1.5), F(2), "f:3"},
        {opDivide, I32(7), I32(2), "f:3.5"},
        {opDivide, I64(1), I16(4), "f:0.25"},
        {opDivide, I32(7), I32(0), "NULL"},
        {opDivide, F(7), F(0.0), "NULL"},
        {opDivide, F(7), F(-0.0), "NULL"},
        {opDivide, F(1), F(8), "f:0.125"},
        {opMultiply, F(1e308), F(10), "f:inf"},  // beyond the double range
        {opSubtract, F(-1e308), F(1e308), "f:-inf"},
        // BCD with integers: currency arithmetic, rounded to the nearest currency unit
        {opAdd, Bcd(12500, 2), I32(2), "bcd:32500/2"},
        {opAdd, I32(2), Bcd(12500, 3), "bcd:32500/3"},
        {opSubtract, Bcd(12500, 2), I32(2), "bcd:-7500/2"},
        {opSubtract, I32(2), Bcd(12500, 2), "bcd:7500/2"},
        {opMultiply, Bcd(12500, 2), I32(3), "bcd:37500/2"},
        {opDivide, Bcd(10000, 4), I32(3), "bcd:3333/4"},
        {opDivide, I32(1), Bcd(20000, 2), "bcd:5000/2"},
        {opDivide, Bcd(10000, 2), I32(0), "NULL"},
        {opDivide, I32(1), Bcd(0, 2), "NULL"},
        // two BCDs: the larger scale wins, whichever side has it, so no digit is dropped
        {opAdd, Bcd(12000, 1), Bcd(10500, 4), "bcd:22500/4"},
        {opAdd, Bcd(12500, 2), Bcd(1, 4), "bcd:12501/4"},
        {opAdd, Bcd(1, 4), Bcd(12500, 2), "bcd:12501/4"},
        {opSubtract, Bcd(12500, 2), Bcd(1, 4), "bcd:12499/4"},
        {opSubtract, Bcd(1, 4), Bcd(12500, 2), "bcd:-12499/4"},
        {opAdd, Bcd(12500, 2), Bcd(10000, 2), "bcd:22500/2"},
        {opMultiply, Bcd(15000, 2), Bcd(15000, 4), "bcd:22500/4"},
        {opMultiply, Bcd(15000, 4), Bcd(12500, 2), "bcd:18750/4"},
        {opDivide, Bcd(10000, 2), Bcd(30000, 4), "bcd:3333/4"},
        {opDivide, Bcd(30000, 4), Bcd(10000, 2), "bcd:30000/4"},
        {opMultiply, Bcd(1, 4), Bcd(5000, 4), "bcd:0/4"},
        {opDivide, Bcd(10000, 4), Bcd(30000, 4), "bcd:3333/4"},
        {opDivide, Bcd(10000, 4), Bcd(0, 4), "NULL"},
        // large values keep their last currency digit (an extended-precision product or
        // quotient is one unit off here)
        {opMultiply, Bcd(8632307988313, 4), Bcd(777994757, 4), "bcd:671589035571673127/4"},
        {opDivide, Bcd(4569094105435775103, 4), Bcd(31476, 4), "bcd:1451612055355119807/4"},
        {opMultiply, Bcd(INT64_MAX / 2, 4), I32(3), "bcd:9223372036854775807/4"},  // saturated
        // BCD with a float: real arithmetic, a float result
        {opMultiply, Bcd(25000, 2), F(2), "f:5"},
        {opDivide, F(1), Bcd(40000, 2), "f:0.25"},
        {opDivide, Bcd(10000, 2), F(0), "NULL"},
        {opSubtract, Bcd(12300, 2), F(1.23), "f:0"},  // equal values differ by nothing
        {opSubtract, F(0.1), Bcd(1000, 4), "f:0"},
        // NULL on either side
        {opAdd, I32(1), Null(ftInt32), "NULL"},
        {opAdd, I32(1), Nil(), "NULL"},
        {opMultiply, Null(ftFloat), F(2), "NULL"},
        {opSubtract, Bcd(10000), Null(ftBCD), "NULL"},
    };
    for (const auto& c : cases) {
        // The tree has no result type of its own here; the types in the message are those of the
        // operands, which choose the arithmetic.
        auto tree = Binary(c.Code, Const(c.Left), Const(c.Right));
        EXPECT_EQ(Eval(tree), c.Expected)
            << "code " << int(c.Code) << " types " << int(c.Left.Type) << "/" << int(c.Right.Type);
    }
}

TEST_F(EvaluatorTest, ArithmeticOnDatesAndTimes) {
    const int32_t day = DayNumber(2024, 2, 28);
    // A timestamp with a time part that is neither zero nor close to midnight, so a result that
    // dropped or rounded the time would be noticed.
    const double noon = Stamp(2024, 2, 28, 12 * 3600000);
    // A 64-bit number of days counts by its low 32 bits: 4294967296 + 3 adds 3 days. A timestamp
    // less a date gives whole days, noon on the 28th less the 1st being 27. Less a time it gives
    // milliseconds within the day: 43200000 - 3600000 = 39600000.
    const ArithCase cases[] = {
        {opAdd, Day(day), I32(1), "date:" + std::to_string(day + 1)},
        {opAdd, Day(day), I16(2), "date:" + std::to_string(day + 2)},
        {opAdd, U16(1), Day(day), "date:" + std::to_string(day + 1)},
        {opAdd, Day(day), I64((int64_t{1} << 32) + 3), "date:" + std::to_string(day + 3)},
        {opSubtract, Day(day), I32(28), "date:" + std::to_string(day - 28)},
        {opSubtract, Day(day), I64(1), "date:" + std::to_string(day - 1)},
        {opSubtract, Day(day), Day(DayNumber(2024, 1, 1)), "i32:58"},
        {opAdd, Ms(1000), I32(1), "time:1001"},
        {opAdd, Ms(86399999), I32(1), "time:86400000"},  // no wrap at midnight
        {opAdd, I64(5), Ms(1000), "time:1005"},
        {opSubtract, Ms(1000), I16(1), "time:999"},
        {opSubtract, Ms(1000), Ms(3000), "i32:-2000"},
        {opAdd, Ts(noon), I32(1), "ts:" + Real(noon + kMSecsPerDay)},
        {opAdd, I16(-1), Ts(noon), "ts:" + Real(noon - kMSecsPerDay)},
        {opAdd, Ts(noon + 0.4), I32(0), "ts:" + Real(noon)},  // rounded to whole milliseconds
        {opSubtract, Ts(noon), I32(2), "ts:" + Real(noon - 2.0 * kMSecsPerDay)},
        {opSubtract, Ts(noon), Day(DayNumber(2024, 2, 1)), "i32:27"},
        {opSubtract, Ts(noon), Ms(3600000), "i32:39600000"},
        {opSubtract, Ts(noon), Ts(noon - 1500), "f:1500"},
        {opAdd, Day(day), Null(ftInt32), "NULL"},
        {opSubtract, Null(ftTimeStamp), Day(day), "NULL"},
    };
    for (const auto& c : cases) {
        auto tree = Binary(c.Code, Const(c.Left), Const(c.Right));
        EXPECT_EQ(Eval(tree), c.Expected)
            << "code " << int(c.Code) << " types " << int(c.Left.Type) << "/" << int(c.Right.Type);
    }
}

TEST_F(EvaluatorTest, TimestampOutsideTheIntegerRangeGivesNull) {
    // 1e300 milliseconds fit no 64-bit integer, so rounding to whole milliseconds can't succeed
    // and the result is NULL.
    auto tree = Binary(opAdd, Const(Ts(1e300)), Const(I32(1)));
    EXPECT_EQ(Eval(tree), "NULL");
    // A timestamp that is no number fails the same conversion, this time on the way to a whole
    // number of days.
    auto nan = Binary(opSubtract, Const(Ts(std::nan(""))), Const(Day(1)));
    EXPECT_EQ(Eval(nan), "NULL");
}

TEST_F(EvaluatorTest, ConcatenationOfTexts) {
    // A NULL text joins as the empty text, unlike a NULL in arithmetic on numbers, which makes the
    // whole result NULL.
    const ArithCase cases[] = {
        {opAdd, S("ab"), S("cd"), "s:abcd"},
        {opAdd, S("ab"), Null(ftString), "s:ab"},
        {opAdd, Null(ftString), S("cd"), "s:cd"},
        {opAdd, S("ab"), Memo("xyz"), "s:abxyz"},
        {opAdd, S(""), S(""), "s:"},
    };
    for (const auto& c : cases) {
        auto tree = Binary(c.Code, Const(c.Left), Const(c.Right));
        EXPECT_EQ(Eval(tree), c.Expected);
    }
    // The size is the sum of both sizes minus one terminator; a memo operand makes a memo.
    auto tree = Binary(opAdd, Const(S("ab", 11)), Const(S("cd", 21)));
    TExpTokenPtr result = EvaluateExpToken(tree.get(), nullptr, {}, 0, 0);
    // 11 + 21 - 1 = 31, from the declared sizes and not from the two characters each text really
    // has.
    EXPECT_EQ(result->DataSize, 31);
    EXPECT_EQ(result->DataType, ftString);
    auto memo = Binary(opAdd, Const(S("ab")), Const(Memo("cd")));
    result = EvaluateExpToken(memo.get(), nullptr, {}, 0, 0);
    EXPECT_EQ(result->DataType, ftBlob);
    EXPECT_EQ(result->SubType, fstMemo);
}

TEST_F(EvaluatorTest, LongConcatenationGrowsTheValueBuffer) {
    // The 500 characters are more than either operand holds, so the result can't be built in a
    // buffer sized for one of them.
    const std::string a(200, 'a'), b(300, 'b');
    auto tree = Binary(opAdd, Const(S(a)), Const(Memo(b)));
    EXPECT_EQ(Eval(tree), "s:" + a + b);
}

TEST_F(EvaluatorTest, ResultSubtypeKeepsMoney) {
    // The result takes its subtype from the left operand: money * 3 is money, while 3 - money is
    // not.
    V money = Bcd(10000, 2);
    money.SubType = fstMoney;
    auto tree = Binary(opMultiply, Const(money), Const(I32(3)));
    TExpTokenPtr result = EvaluateExpToken(tree.get(), nullptr, {}, 0, 0);
    EXPECT_EQ(result->SubType, fstMoney);
    auto right = Binary(opSubtract, Const(I32(3)), Const(money));
    result = EvaluateExpToken(right.get(), nullptr, {}, 0, 0);
    EXPECT_EQ(result->SubType, fstNone);
}

// ---- Partial compare -------------------------------------------------------------------------------------

TEST_F(EvaluatorTest, PartialCompare) {
    struct Case {
        uint8_t Code;
        V Left, Right;
        // The number of leading characters to compare. 0 stands for the whole texts, so "abcX" and
        // "abcY" then differ.
        int32_t Length;
        bool NoCase;
        std::string Expected;
    } cases[] = {
        {opEqual, S("abcX"), S("abcY"), 3, false, "bool:1"},
        {opEqual, S("abcX"), S("abcY"), 0, false, "bool:0"},
        {opEqual, S("ABCx"), S("abcy"), 3, true, "bool:1"},
        {opEqual, S("ABCx"), S("abcy"), 3, false, "bool:0"},
        {opNotEqual, S("abcX"), S("abcY"), 3, false, "bool:0"},
        {opEqual, Null(ftString), Null(ftString), 3, false, "bool:1"},
        {opEqual, Null(ftString), S(""), 3, false, "bool:0"},
        {opNotEqual, S("a"), Null(ftString), 3, false, "bool:1"},
        {opNotEqual, Null(ftString), Null(ftString), 3, false, "bool:0"},
        // a non-text left operand is an ordinary comparison
        {opEqual, I32(4), I32(4), 3, false, "bool:1"},
    };
    for (const auto& c : cases) {
        auto tree = Binary(c.Code, Const(c.Left), Const(c.Right), tcPartialCompare);
        // Binary doesn't know these two fields, so they are set on the finished node. NoCase makes
        // "ABC" equal to "abc" within the given length.
        tree->PartialLength = c.Length;
        tree->NoCase = c.NoCase;
        EXPECT_EQ(Eval(tree), c.Expected) << int(c.Code) << " " << c.Length;
    }
}

// ---- Extended predicates ---------------------------------------------------------------------------------

TEST_F(EvaluatorTest, LikeAndNotLike) {
    // A NULL text or pattern matches nothing, not even '%', and NOT LIKE is the plain opposite, so
    // a NULL text is NOT LIKE 'a%'. Case is ignored under language 0 and counts under kEnglish,
    // the other way round from what the = tests might suggest.
    struct Case {
        uint8_t Code;
        V Value, Pattern;
        uint16_t Language;
        std::string Expected;
    } cases[] = {
        {prLike, S("abc"), S("a%"), 0, "bool:1"},
        {prLike, S("ABC"), S("a_c"), 0, "bool:1"},  // language 0 ignores case
        {prLike, S("ABC"), S("a_c"), kEnglish, "bool:0"},
        {prLike, S("xbc"), S("a%"), 0, "bool:0"},
        {prLike, Null(ftString), S("a%"), 0, "bool:0"},
        {prLike, Null(ftString), S("%"), 0, "bool:0"},
        {prLike, S("a"), Null(ftString), 0, "bool:0"},
        {prNotLike, Null(ftString), S("a%"), 0, "bool:1"},
        {prNotLike, S("abc"), S("a%"), 0, "bool:0"},
        {prNotLike, S("b"), S("a%"), 0, "bool:1"},
    };
    for (const auto& c : cases) {
        auto tree = Pred(c.Code, List(Const(c.Value), Const(c.Pattern)));
        EXPECT_EQ(Eval(tree, c.Language), c.Expected) << int(c.Code);
    }
}

TEST_F(EvaluatorTest, InListStopsAtTheFirstMatch) {
    // The list is a, b, c, that is 1, 2, 3. For the value b the second item matches, so c must
    // stay unread; the NULL in n matches none and has the whole list read.
    Row.Values = {{"a", I32(1)}, {"b", I32(2)}, {"c", I32(3)}, {"n", Null(ftInt32)}};
    struct Case {
        uint8_t Code;
        std::string Value;
        std::string Expected;
        int ReadsOfC;
    } cases[] = {
        {prIn, "b", "bool:1", 0},
        {prIn, "c", "bool:1", 1},
        {prNotIn, "b", "bool:0", 0},
        {prNotIn, "n", "bool:1", 1},
    };
    for (const auto& c : cases) {
        Row.Reads.clear();
        auto tree = Pred(c.Code, List(Column(c.Value, ftInt32, 4), Column("a", ftInt32, 4), Column("b", ftInt32, 4),
                                       Column("c", ftInt32, 4)));
        EXPECT_EQ(Eval(tree), c.Expected) << c.Value;
        // When the tested value is column c itself, c is read for the value as well, so its count
        // doesn't show how far the list was gone through.
        if (c.Value != "c") {
            EXPECT_EQ(Row.Reads["c"], c.ReadsOfC) << c.Value;
        }
    }
    // NULL IN (NULL) holds under the = rules.
    EXPECT_EQ(Eval(Pred(prIn, List(Const(Nil()), Const(I32(1)), Const(Nil())))), "bool:1");
    // The literal NULL equals the NULL in the list, so NOT IN is false here.
    EXPECT_EQ(Eval(Pred(prNotIn, List(Const(Nil()), Const(Nil())))), "bool:0");
}

TEST_F(EvaluatorTest, BetweenEvaluatesTheHighBoundOnlyWhenNeeded) {
    // The bounds are 5 and 10, both included. For 4 the lower bound already decides and the upper
    // one is not read. A NULL number orders with neither bound, so it stops there too.
    Row.Values = {{"low", I32(5)}, {"high", I32(10)}};
    struct Case {
        uint8_t Code;
        V Value;
        std::string Expected;
        int ReadsOfHigh;
    } cases[] = {
        {prBetween, I32(5), "bool:1", 1},   {prBetween, I32(10), "bool:1", 1}, {prBetween, I32(11), "bool:0", 1},
        {prBetween, I32(4), "bool:0", 0},   {prNotBetween, I32(4), "bool:1", 0}, {prNotBetween, I32(7), "bool:0", 1},
        {prBetween, Null(ftInt32), "bool:0", 0}, {prNotBetween, Null(ftInt32), "bool:1", 0},
    };
    for (const auto& c : cases) {
        Row.Reads.clear();
        // Only the bounds are columns, since only their reads are counted.
        auto tree = Pred(c.Code, List(Const(c.Value), Column("low", ftInt32, 4), Column("high", ftInt32, 4)));
        EXPECT_EQ(Eval(tree), c.Expected);
        EXPECT_EQ(Row.Reads["high"], c.ReadsOfHigh);
    }
    // Texts order a NULL as the empty text.
    EXPECT_EQ(Eval(Pred(prBetween, List(Const(Null(ftString)), Const(S("")), Const(S("a"))))), "bool:1");
}

TEST_F(EvaluatorTest, InSubSelectFiltersTheQuery) {
    // IN with a sub-select hands the query a comparison of the value with the result column, and
    // the answer is whether any row is left. For 3 one of the rows 1, 3, 5 stays, for 4 none.
    FilterQuery query;
    query.Rows = {1, 3, 5};
    struct Case {
        uint8_t Code;
        V Value;
        std::string Expected;
    } cases[] = {
        {prInSelect, I32(3), "bool:1"},
        {prInSelect, I32(4), "bool:0"},
        {prNotInSelect, I32(3), "bool:0"},
        {prNotInSelect, I32(4), "bool:1"},
    };
    for (const auto& c : cases) {
        auto tree = Pred(c.Code, List(Const(c.Value), SubSelect(query)));
        EXPECT_EQ(Eval(tree), c.Expected);
        EXPECT_EQ(query.RightClass, tcColumn);  // an evaluated sub-select stands as class 4
    }
    // Each of the four cases applies its filter once; a result kept from an earlier case would
    // lower the number.
    EXPECT_EQ(query.Calls, 4);
}

TEST_F(EvaluatorTest, EvaluatedSubSelectIsClassFour) {
    FilterQuery query;
    TExpTokenPtr node = SubSelect(query);
    // The value 7 as a little-endian 32-bit integer, as if the sub-select had already delivered
    // its result into the node.
    std::memcpy(node->Data, "\x07\0\0\0", 4);
    TExpTokenPtr result = EvaluateExpToken(node.get(), nullptr, {}, 0, 0);
    EXPECT_EQ(result->TokenClass, tcColumn);
    // The query stays attached, because the filter of an IN needs both the column class and the
    // query behind it.
    EXPECT_EQ(result->SubQuery, &query);
    EXPECT_EQ(Show(*result), "i32:7");
}

// ---- Functions ---------------------------------------------------------------------------------------------

struct FnCase {
    // A function that builds the tree and not the tree itself, since a list in braces copies its
    // elements and a token pointer can't be copied.
    std::function<TExpTokenPtr()> Tree;
    std::string Expected;
    uint16_t Language = 0;
};

void RunCases(EvaluatorTest* self, const std::vector<FnCase>& cases,
              const std::function<std::string(const TExpTokenPtr&, uint16_t)>& eval) {
    (void)self;
    // Each tree is built just before it is evaluated and given back right after it. The index in
    // the message is the only hint to the failing row.
    for (size_t i = 0; i < cases.size(); ++i) {
        auto tree = cases[i].Tree();
        EXPECT_EQ(eval(tree, cases[i].Language), cases[i].Expected) << "case " << i;
    }
}

// Eval is a protected member, so the free function can't call it. The lambda is written inside the
// test body, where the access is allowed.
#define RUN_CASES(cases) \
    RunCases(this, cases, [this](const TExpTokenPtr& t, uint16_t language) { return Eval(t, language); })

// The result is typed as a BLOB with the size of its argument; Show prints BLOBs and strings
// alike, so the expectations start with "s:".
TExpTokenPtr Memo1(uint8_t code, V a0) { return Fn(code, ftBlob, a0.Size, List(Const(a0))); }

TEST_F(EvaluatorTest, AggregatesPassTheirArgumentThrough) {
    std::vector<FnCase> cases;
    // The code is captured by value because the tree is built only after the loop has ended.
    for (uint8_t code : {fnSum, fnRunSum, fnMin, fnMax, fnAvg})
        cases.push_back({[code] { return Fn(code, ftInt32, 4, List(Const(I32(42)))); }, "i32:42"});
    cases.push_back({[] { return Fn(fnSum, ftBCD, kBCDSize, List(Const(Bcd(12500, 2))), 2); }, "bcd:12500/2"});
    // COUNT hands its argument through as well, text and all, although its node is typed as an
    // integer. The value is not counted or converted here.
    cases.push_back({[] { return Fn(fnCount, ftInt32, 4, List(Const(S("x")))); }, "s:x"});
    cases.push_back({[] { return Fn(fnMax, ftFloat, 8, List(Const(Null(ftFloat)))); }, "NULL"});
    RUN_CASES(cases);
}

TEST_F(EvaluatorTest, UpperAndLower) {
    // Letters above 127 change case too: E9 becomes C9. DF has no upper form of one character and
    // stays. Its literal is split because the following e or E would be read as part of the
    // hexadecimal escape.
    std::vector<FnCase> cases = {
        {[] { return Memo1(fnUpper, S("abc\xE9")); }, "s:ABC\xC9"},
        {[] { return Memo1(fnLower, S("ABC\xC9")); }, "s:abc\xE9"},
        {[] { return Memo1(fnUpper, Null(ftString)); }, "NULL"},
        {[] { return Memo1(fnUpper, S("stra\xDF" "e")); }, "s:STRA\xDF" "E", kEnglish},
        {[] { return Memo1(fnUpper, Memo("memo text")); }, "s:MEMO TEXT"},
    };
    RUN_CASES(cases);
}

TEST_F(EvaluatorTest, Substring) {
    // Leaves out the third argument when no length is given, which means up to the end of the
    // text.
    auto sub = [](V text, V start, std::optional<V> length) {
        std::vector<TExpTokenPtr> args = List(Const(text), Const(start));
        if (length) args.push_back(Const(*length));
        return Fn(fnSubstring, ftBlob, text.Size, std::move(args));
    };
    // Positions count from 1, and a start below 1 is moved to 1 without shortening the length:
    // start 0 with length 2 gives "ab". An empty result is NULL. The two largest integers together
    // would overflow if start and length were simply added.
    std::vector<FnCase> cases = {
        {[&] { return sub(S("abcdef"), I32(3), I32(2)); }, "s:cd"},
        {[&] { return sub(S("abcdef"), I32(0), I32(2)); }, "s:ab"},
        {[&] { return sub(S("abcdef"), I32(-5), std::nullopt); }, "s:abcdef"},
        {[&] { return sub(S("abcdef"), I32(4), std::nullopt); }, "s:def"},
        {[&] { return sub(S("abcdef"), I32(5), I32(100)); }, "s:ef"},
        {[&] { return sub(S("abcdef"), I32(10), I32(2)); }, "NULL"},
        {[&] { return sub(S("abcdef"), I32(7), std::nullopt); }, "NULL"},
        {[&] { return sub(S("abcdef"), I32(2), I32(-1)); }, "NULL"},
        {[&] { return sub(S("abcdef"), I32(INT32_MAX), I32(INT32_MAX)); }, "NULL"},
        {[&] { return sub(S("abcdef"), I32(2), I32(INT32_MAX)); }, "s:bcdef"},
        {[&] { return sub(Null(ftString), I32(1), I32(2)); }, "NULL"},
    };
    RUN_CASES(cases);
}

TEST_F(EvaluatorTest, ReplaceEvaluatesFromTheTextSearchedIn) {
    Row.Values = {{"sought", S("b")}, {"with", S("XYZ")}, {"in", S("abcb")}};
    std::vector<std::string> order;
    // The arguments are the text sought, its replacement and the text to search in. The declared
    // size of 5 fits the text before the replacement only.
    auto tree = Fn(fnReplace, ftBlob, 5,
                   List(Column("sought", ftString, 2), Column("with", ftString, 4), Column("in", ftString, 5)));
    TExpTokenPtr result = EvaluateExpToken(tree.get(), Row.Record(), Row.Callback(), 0, 0);
    EXPECT_EQ(Show(*result), "s:aXYZcXYZ");
    // Both b are replaced by three characters, which makes 8 and the terminating zero. The result
    // outgrows the size the node declared.
    EXPECT_EQ(result->DataSize, 9);

    // Replacing everything by nothing leaves an empty text, which is NULL. An empty text sought is
    // found nowhere and returns the input unchanged.
    std::vector<FnCase> cases = {
        {[] { return Fn(fnReplace, ftBlob, 4, List(Const(S("a")), Const(S("")), Const(S("aaa")))); }, "NULL"},
        {[] { return Fn(fnReplace, ftBlob, 4, List(Const(S("z")), Const(S("y")), Const(S("abc")))); }, "s:abc"},
        {[] { return Fn(fnReplace, ftBlob, 4, List(Const(S("")), Const(S("y")), Const(S("abc")))); }, "s:abc"},
        {[] { return Fn(fnReplace, ftBlob, 4, List(Const(S("a")), Const(S("b")), Const(Null(ftString)))); }, "NULL"},
    };
    RUN_CASES(cases);
}

TEST_F(EvaluatorTest, PosAndOccurs) {
    // The text sought comes first. A NULL there is not found and gives 0, while a NULL text to
    // search in makes the result NULL.
    auto fn = [](uint8_t code, V sought, V in) { return Fn(code, ftInt32, 4, List(Const(sought), Const(in))); };
    // A position counts from 1, so 0 means not found. Matches don't overlap: "aaaa" holds "aa"
    // twice and "aaa" holds it once.
    std::vector<FnCase> cases = {
        {[&] { return fn(fnPos, S("c"), S("abc")); }, "i32:3"},
        {[&] { return fn(fnPos, S("z"), S("abc")); }, "i32:0"},
        {[&] { return fn(fnPos, S("a"), Null(ftString)); }, "NULL"},
        {[&] { return fn(fnPos, Null(ftString), S("abc")); }, "i32:0"},
        {[&] { return fn(fnPos, S("bc"), Memo("abcbc")); }, "i32:2"},
        {[&] { return fn(fnOccurs, S("aa"), S("aaaa")); }, "i32:2"},
        {[&] { return fn(fnOccurs, S("aa"), S("aaa")); }, "i32:1"},
        {[&] { return fn(fnOccurs, S("x"), S("abc")); }, "i32:0"},
        {[&] { return fn(fnOccurs, S("x"), Null(ftString)); }, "NULL"},
    };
    RUN_CASES(cases);
}

TEST_F(EvaluatorTest, TrimVariants) {
    // The character to remove is the first argument and the text the second. A text made up of
    // that character alone is trimmed to nothing and gives NULL.
    auto trim = [](uint8_t code, V ch, V text) { return Fn(code, ftBlob, text.Size, List(Const(ch), Const(text))); };
    std::vector<FnCase> cases = {
        {[&] { return trim(fnTrimBoth, S("x"), S("xxaxx")); }, "s:a"},
        {[&] { return trim(fnTrimBoth, S("x"), S("xx")); }, "NULL"},
        {[&] { return trim(fnTrimLeading, S("x"), S("xxaxx")); }, "s:axx"},
        {[&] { return trim(fnTrimTrailing, S("x"), S("xxaxx")); }, "s:xxa"},
        {[&] { return trim(fnTrimBoth, S(" "), S("  a b  ")); }, "s:a b"},
        {[&] { return trim(fnTrimLeading, S("x"), Null(ftString)); }, "NULL"},
        {[&] { return trim(fnTrimBoth, S("x"), Memo("xmemox")); }, "s:memo"},
    };
    RUN_CASES(cases);
}

TEST_F(EvaluatorTest, Length) {
    // The characters before the terminating zero are counted: "abc" in a size of 21 has length 3.
    // The empty text has length 0 and is not NULL here.
    std::vector<FnCase> cases = {
        {[] { return Fn(fnLength, ftInt32, 4, List(Const(S("abc", 21)))); }, "i32:3"},
        {[] { return Fn(fnLength, ftInt32, 4, List(Const(S("")))); }, "i32:0"},
        {[] { return Fn(fnLength, ftInt32, 4, List(Const(Null(ftString)))); }, "NULL"},
        {[] { return Fn(fnLength, ftInt32, 4, List(Const(Memo(std::string(300, 'm'))))); }, "i32:300"},
    };
    RUN_CASES(cases);
}

TEST_F(EvaluatorTest, CastConvertsWithoutErrors) {
    const int32_t day = DayNumber(2000, 1, 1);
    // A value that can't be converted gives the zero of the target type, or a fixed date, and no
    // error: "12a" and 1e30 become 0. Only a NULL stays NULL. A string target of size 4 has room
    // for three characters.
    std::vector<FnCase> cases = {
        {[] { return Fn(fnCast, ftInt32, 4, List(Const(S("12")))); }, "i32:12"},
        {[] { return Fn(fnCast, ftInt32, 4, List(Const(S("12a")))); }, "i32:0"},
        {[] { return Fn(fnCast, ftInt16, 2, List(Const(S("-7")))); }, "i16:-7"},
        {[] { return Fn(fnCast, ftInt16, 2, List(Const(S("70000")))); }, "i16:0"},  // out of range
        {[] { return Fn(fnCast, ftString, 11, List(Const(I32(-42)))); }, "s:-42"},
        {[] { return Fn(fnCast, ftString, 4, List(Const(S("abcdefgh")))); }, "s:abc"},
        {[] { return Fn(fnCast, ftFloat, 8, List(Const(S("1.5")))); }, "f:1.5"},
        {[] { return Fn(fnCast, ftInt32, 4, List(Const(F(-2.7)))); }, "i32:-2"},
        {[] { return Fn(fnCast, ftInt32, 4, List(Const(F(1e30)))); }, "i32:0"},
        {[] { return Fn(fnCast, ftBCD, kBCDSize, List(Const(I32(3))), 2); }, "bcd:30000/2"},
        {[=] { return Fn(fnCast, ftString, 11, List(Const(Day(day)))); }, "s:2000-01-01"},
        {[=] { return Fn(fnCast, ftDate, 4, List(Const(S("2000-01-01")))); }, "date:" + std::to_string(day)},
        {[] { return Fn(fnCast, ftDate, 4, List(Const(S("2000-13-01")))); }, "date:693594"},
        {[] { return Fn(fnCast, ftInt32, 4, List(Const(Null(ftString)))); }, "NULL"},
        // BLOBs move raw bytes
        {[] { return Fn(fnCast, ftString, 4, List(Const(Memo("memo text")))); }, "s:mem"},
        {[] { return Fn(fnCast, ftBlob, 0, List(Const(S("abc")))); }, "s:abc"},
    };
    RUN_CASES(cases);
    // A binary BLOB has no terminating zero: a string target large enough keeps every byte.
    V bytes = Memo("abcd");
    // Turns the memo into a binary BLOB: the subtype goes, the terminating zero is dropped and the
    // size counts the four bytes alone.
    bytes.SubType = fstNone;
    bytes.Bytes.pop_back();
    bytes.Size = 4;
    EXPECT_EQ(Eval(Fn(fnCast, ftString, 20, List(Const(bytes)))), "s:abcd");
    // Four bytes don't fit a size of 4, as one byte is kept for the zero, so the last letter is
    // lost.
    EXPECT_EQ(Eval(Fn(fnCast, ftString, 4, List(Const(bytes)))), "s:abc");
    // A BLOB target takes the source's size.
    auto tree = Fn(fnCast, ftBlob, 0, List(Const(S("abc", 30))));
    TExpTokenPtr result = EvaluateExpToken(tree.get(), nullptr, {}, 0, 0);
    // The declared size of 30 is taken over and not the length of the text.
    EXPECT_EQ(result->DataSize, 30);
}

// A number, boolean, date, time or timestamp cast to a text of n characters keeps its first n,
// the same way at every length: far too short, one or two short, exact, or longer.
TEST_F(EvaluatorTest, CastToTextCutsAtTheTargetLength) {
    const int32_t day = DayNumber(2001, 2, 3);
    // The longest text of each type, or a short one with a sign, so that the cut falls on a sign,
    // a point and a separator in turn.
    const struct {
        V Value;
        std::string Text;  // the whole text
    } sources[] = {
        {I32(12345), "12345"},
        {I32(2001), "2001"},
        {I16(-7), "-7"},
        {U16(65535), "65535"},
        {I64(INT64_MIN), "-9223372036854775808"},
        {Bcd(123456, 4), "12.3456"},
        {Bcd(-50000, 2), "-5"},
        {F(-0.125), "-0.125"},
        {F(1e20), "1E20"},
        {Bool(true), "True"},
        {Day(day), "2001-02-03"},
        {Ms(37805250), "10:30:05.250"},
        {Ms(kMSecsPerDay + 37805250), "10:30:05.250"},
        {Ts(Stamp(2001, 2, 3, 37805250)), "2001-02-03 10:30:05.250"},
    };
    for (const auto& source : sources) {
        // Goes from one character up to two more than the text has. For "12345" the results are 1,
        // 12, 123, 1234 and then 12345 three times.
        for (size_t length = 1; length <= source.Text.size() + 2; ++length) {
            SCOPED_TRACE(::testing::Message() << source.Text << " as CHAR(" << length << ")");
            // One byte more than the length, for the terminating zero.
            auto tree = Fn(fnCast, ftString, static_cast<int32_t>(length) + 1, List(Const(source.Value)));
            // substr returns the whole text when the length is larger, so one expression covers
            // the short and the long targets.
            EXPECT_EQ(Eval(tree), "s:" + source.Text.substr(0, length));
        }
    }
}

// Time arithmetic does not wrap at midnight; such a time cast to a text shows its time of day.
TEST_F(EvaluatorTest, CastOfATimeToTextShowsItsTimeOfDay) {
    const int32_t t = 37805250;  // 10:30:05.250
    const struct {
        int32_t Ms;
        std::string Text;
    } cases[] = {
        {t + kMSecsPerDay, "10:30:05.250"},
        {t - kMSecsPerDay, "10:30:05.250"},
        {t + 20 * kMSecsPerDay, "10:30:05.250"},
        {t - 20 * kMSecsPerDay, "10:30:05.250"},
        {kMSecsPerDay, "00:00"},
        {-kMSecsPerDay, "00:00"},
        {kMSecsPerDay - 1, "23:59:59.999"},
        {-1, "23:59:59.999"},
        {kMSecsPerDay + 1000, "00:00:01"},
        {INT32_MAX, "20:31:23.647"},
        {INT32_MIN, "03:28:36.352"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Ms);
        // The longest form, 10:30:05.250, has 12 characters, so a size of 13 cuts nothing.
        EXPECT_EQ(Eval(Fn(fnCast, ftString, 13, List(Const(Ms(c.Ms))))), "s:" + c.Text);
    }
    // The times the arithmetic gives: a day later and a day earlier.
    for (const uint8_t code : {opAdd, opSubtract}) {
        auto sum = Binary(code, Const(Ms(t)), Const(I32(kMSecsPerDay)));
        // Binary leaves arithmetic nodes untyped, so the type and size a checked tree would have
        // are set by hand.
        sum->DataType = ftTime;
        sum->SetDataSize(4);
        EXPECT_EQ(Eval(Fn(fnCast, ftString, 13, List(std::move(sum)))), "s:10:30:05.250") << int(code);
    }
}

TEST_F(EvaluatorTest, Extract) {
    const int32_t day = DayNumber(2024, 12, 30);  // a Monday in ISO week 1 of 2025
    // 13:14:15.999, with the milliseconds just below the next second: a value that was rounded
    // would show 16.
    const double stamp = Stamp(2024, 12, 30, ((13 * 60 + 14) * 60 + 15) * 1000 + 999);
    // 10:20:30.500.
    const int32_t time = ((10 * 60 + 20) * 60 + 30) * 1000 + 500;
    auto ex = [](uint8_t code, V v) { return Fn(code, ftInt32, 4, List(Const(v))); };
    // Inside this test the name hides the fixture's Row. Eval is a member of the fixture and still
    // uses the fake row.
    struct Row {
        uint8_t Code;
        // A time has no year, month or day and gives 0 for them, yet its week, weekday and day of
        // the year are expected as fixed non-zero values. A date gives 0 for hour, minute and
        // second. Weeks follow ISO, so December 30, 2024 is in week 1, and Monday is weekday 1.
        std::string OfDate, OfTime, OfStamp;
    } rows[] = {
        {fnExtractYear, "i32:2024", "i32:0", "i32:2024"},
        {fnExtractMonth, "i32:12", "i32:0", "i32:12"},
        {fnExtractDay, "i32:30", "i32:0", "i32:30"},
        {fnExtractWeek, "i32:1", "i32:52", "i32:1"},
        {fnExtractDayOfWeek, "i32:1", "i32:6", "i32:1"},
        {fnExtractDayOfYear, "i32:365", "i32:364", "i32:365"},
        {fnExtractHour, "i32:0", "i32:10", "i32:13"},
        {fnExtractMinute, "i32:0", "i32:20", "i32:14"},
        {fnExtractSecond, "i32:0", "i32:30", "i32:15"},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(Eval(ex(r.Code, Day(day))), r.OfDate) << int(r.Code);
        EXPECT_EQ(Eval(ex(r.Code, Ms(time))), r.OfTime) << int(r.Code);
        EXPECT_EQ(Eval(ex(r.Code, Ts(stamp))), r.OfStamp) << int(r.Code);
        EXPECT_EQ(Eval(ex(r.Code, Null(ftDate))), "NULL") << int(r.Code);
        // An integer holds no date or time, so each part is 0 and not NULL.
        EXPECT_EQ(Eval(ex(r.Code, I32(5))), "i32:0") << int(r.Code);
    }
    // A day number outside the calendar gives 0, not a crash.
    EXPECT_EQ(Eval(ex(fnExtractYear, Day(-5))), "i32:0");
    EXPECT_EQ(Eval(ex(fnExtractWeek, Day(INT32_MAX))), "i32:0");
    // 1e300 is too large for any whole number of milliseconds and ends in 0 like the day numbers
    // above.
    EXPECT_EQ(Eval(ex(fnExtractHour, Ts(1e300))), "i32:0");
}

TEST_F(EvaluatorTest, IfCoalesceIfNull) {
    Row.Values = {{"one", I32(1)}, {"two", I32(2)}, {"nul", Null(ftInt32)}};
    auto col = [](const char* name) { return Column(name, ftInt32, 4); };
    struct Case {
        std::function<TExpTokenPtr()> Tree;
        std::string Expected;
        // The columns of the branches that were not chosen. Their values could raise errors or
        // cost a lookup, so they must stay unread.
        std::vector<std::string> NotRead;
    };
    // IF takes its second argument when the condition is true. IFNULL takes its second when the
    // first is NULL and its third otherwise. The chosen value is converted to the node's type: 1
    // becomes the float 1 and 7 the text "7".
    std::vector<Case> cases = {
        {[&] { return Fn(fnIf, ftInt32, 4, List(Const(Bool(true)), col("one"), col("two"))); }, "i32:1", {"two"}},
        {[&] { return Fn(fnIf, ftInt32, 4, List(Const(Bool(false)), col("one"), col("two"))); }, "i32:2", {"one"}},
        {[&] { return Fn(fnIf, ftInt32, 4, List(Const(Null(ftBoolean)), col("one"), col("two"))); }, "i32:2", {"one"}},
        {[&] { return Fn(fnIf, ftFloat, 8, List(Const(Bool(true)), col("one"), col("two"))); }, "f:1", {}},
        {[&] { return Fn(fnCoalesce, ftInt32, 4, List(col("nul"), col("two"), col("one"))); }, "i32:2", {"one"}},
        {[&] { return Fn(fnCoalesce, ftInt32, 4, List(col("nul"), Const(Nil()))); }, "NULL", {}},
        {[&] { return Fn(fnCoalesce, ftString, 11, List(col("nul"), Const(I32(7)))); }, "s:7", {}},
        {[&] { return Fn(fnIfNull, ftInt32, 4, List(Const(Nil()), col("one"), col("two"))); }, "i32:1", {"two"}},
        {[&] { return Fn(fnIfNull, ftInt32, 4, List(col("two"), col("one"), col("two"))); }, "i32:2", {"one"}},
        {[&] { return Fn(fnIfNull, ftInt32, 4, List(col("nul"), col("nul"), col("two"))); }, "NULL", {"two"}},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        // Only the reads of the present case may count for NotRead.
        Row.Reads.clear();
        EXPECT_EQ(Eval(cases[i].Tree()), cases[i].Expected) << "case " << i;
        for (const auto& name : cases[i].NotRead) EXPECT_EQ(Row.Reads[name], 0) << "case " << i << " " << name;
    }
}

// A NULL condition chooses the third argument even when its producer left a non-zero word.
TEST_F(EvaluatorTest, IfWithNullConditionChoosesTheThirdArgument) {
    V condition = Null(ftBoolean);
    // The low byte comes first, so this word is 1 and would read as true if the NULL flag were not
    // looked at first.
    condition.Bytes = {1, 0};
    auto tree = Fn(fnIf, ftInt32, 4, List(Const(condition), Const(I32(1)), Const(I32(2))));
    EXPECT_EQ(Eval(tree), "i32:2");
}

// IF, COALESCE and IFNULL hand a text on whole when their type holds it, however long.
TEST_F(EvaluatorTest, ChosenTextsAreNotCut) {
    const std::string a(200, 'a'), b(300, 'b');
    Row.Values = {{"a", S(a)}, {"b", S(b)}};
    // The declared sizes include the terminating zero: 201 + 301 - 1 is the 501 used as the target
    // below, just enough for 500 characters.
    auto joined = [] { return Binary(opAdd, Column("a", ftString, 201), Column("b", ftString, 301)); };
    auto coalesce = Fn(fnCoalesce, ftString, 501, List(Const(Nil()), joined()));
    EXPECT_EQ(Eval(coalesce), "s:" + a + b);
    auto ifTrue = Fn(fnIf, ftString, 501, List(Const(Bool(true)), joined(), Const(S("x"))));
    EXPECT_EQ(Eval(ifTrue), "s:" + a + b);
    // A smaller type still cuts the text to its size.
    auto small = Fn(fnIfNull, ftString, 11, List(Const(Nil()), joined(), Const(S("x"))));
    // The size of 11 leaves ten characters and the zero, and all ten come from the first operand.
    EXPECT_EQ(Eval(small), "s:" + std::string(10, 'a'));
}

TEST_F(EvaluatorTest, Abs) {
    // The result has the type, size and scale of the argument. The smallest integer of each width
    // has no positive counterpart and comes back negative.
    auto abs = [](V v) { return Fn(fnAbs, v.Type, v.Size, List(Const(v)), v.Scale); };
    std::vector<FnCase> cases = {
        {[&] { return abs(I16(-5)); }, "i16:5"},
        {[&] { return abs(I16(INT16_MIN)); }, "i16:-32768"},
        {[&] { return abs(I32(-7)); }, "i32:7"},
        {[&] { return abs(I32(INT32_MIN)); }, "i32:-2147483648"},
        {[&] { return abs(I64(-9)); }, "i64:9"},
        {[&] { return abs(I64(INT64_MIN)); }, "i64:-9223372036854775808"},
        {[&] { return abs(U16(65535)); }, "u16:65535"},
        {[&] { return abs(F(-2.5)); }, "f:2.5"},
        {[&] { return abs(Bcd(-12345, 3)); }, "bcd:12350/3"},
        {[&] { return abs(Null(ftInt32)); }, "NULL"},
    };
    RUN_CASES(cases);
}

TEST_F(EvaluatorTest, Round) {
    // Without a second argument the value is rounded to a whole number. The scale belongs to the
    // node and sets the places a BCD result is stored with, apart from the places it is rounded
    // to.
    auto round = [](V v, std::optional<int32_t> places, uint8_t scale) {
        std::vector<TExpTokenPtr> args = List(Const(v));
        if (places) args.push_back(Const(I32(*places)));
        return Fn(fnRound, v.Type, v.Size, std::move(args), scale);
    };
    // 0.125 to two places gives 0.12 as a float but 0.13 as a BCD. To whole numbers, 2.5 gives 3
    // and -2.5 gives -3. With more places than the value has, as 32 here, nothing changes.
    std::vector<FnCase> cases = {
        {[&] { return round(F(0.125), 2, 0); }, "f:0.12"},
        {[&] { return round(Bcd(1250, 4), 2, 4); }, "bcd:1300/4"},
        {[&] { return round(F(2.5), std::nullopt, 0); }, "f:3"},
        {[&] { return round(F(-2.5), 0, 0); }, "f:-3"},
        {[&] { return round(Bcd(-2500, 4), 1, 2); }, "bcd:-3000/2"},
        {[&] { return round(Bcd(123456, 4), 32, 4); }, "bcd:123456/4"},
        {[&] { return round(F(1.23456), 3, 0); }, "f:1.235"},
        {[&] { return round(Null(ftFloat), 2, 0); }, "NULL"},
    };
    RUN_CASES(cases);
}

TEST_F(EvaluatorTest, TextSearchAndTextOccursUseTheColumnsCursor) {
    FakeCursor cursor;
    Row.Values = {{"Body", S("the quick fox, the end")}};
    auto column = [&] {
        TExpTokenPtr c = Column("Body", ftString, 31, 7);
        // The functions find their cursor through the source table of the column argument, so the
        // text and the field number alone are not enough.
        c->SourceTable = &cursor;
        return c;
    };
    auto search = Fn(fnTextSearch, ftBoolean, 2, List(Const(S("quick")), column()));
    EXPECT_EQ(Eval(search), "bool:1");
    // Field 7 was given to the column above and differs from the default of 1, so a number made up
    // on the way would be seen.
    EXPECT_EQ(cursor.LastField, 7);
    EXPECT_EQ(cursor.LastSearch, "quick");
    EXPECT_EQ(cursor.LastText, "the quick fox, the end");
    EXPECT_EQ(Eval(Fn(fnTextSearch, ftBoolean, 2, List(Const(S("slow")), column()))), "bool:0");
    EXPECT_EQ(Eval(Fn(fnTextOccurs, ftInt32, 4, List(Const(S("the")), column()))), "i32:2");

    // A column without a cursor: false and 0.
    EXPECT_EQ(Eval(Fn(fnTextSearch, ftBoolean, 2, List(Const(S("quick")), Column("Body", ftString, 31)))), "bool:0");
    EXPECT_EQ(Eval(Fn(fnTextOccurs, ftInt32, 4, List(Const(S("the")), Column("Body", ftString, 31)))), "i32:0");
}

TEST_F(EvaluatorTest, LastAutoIncThroughTheResolver) {
    // Not a cursor itself: the one it holds can be reached only when a resolver has been
    // registered.
    PlainSourceTable table;
    table.Cursor.AutoInc = 41;
    FakeCursor direct;
    direct.AutoInc = 17;
    // Both functions read the last value from the cursor of their source table, so they share the
    // expectations.
    for (uint8_t code : {fnLastAutoInc, fnIdentCurrent}) {
        auto fn = [&](TSourceTable* source) {
            TExpTokenPtr t = Fn(code, ftInt32, 4, List(Const(S("customer"))));
            // The source table hangs on the function node here, not on its argument as with the
            // text functions.
            t->SourceTable = source;
            return t;
        };
        EXPECT_EQ(Eval(fn(nullptr)), "i32:0");
        EXPECT_EQ(Eval(fn(&direct)), "i32:17");  // a cursor standing for itself
        EXPECT_EQ(Eval(fn(&table)), "i32:0");    // no resolver yet
        SetExpCursorResolver(&ResolvePlain);
        EXPECT_EQ(Eval(fn(&table)), "i32:41");
        EXPECT_EQ(Eval(fn(&direct)), "i32:17");  // a cursor needs no resolver
        // Taken out again so that the second function also starts without a resolver.
        SetExpCursorResolver(nullptr);
    }
}

// ---- Columns and errors -------------------------------------------------------------------------------------

TEST_F(EvaluatorTest, ColumnWithoutCallbackRaises11949) {
    // The column is an operand of a sum, so the error has to come up through the node above it.
    auto tree = Binary(opAdd, Const(I32(1)), Column("Name", ftInt32, 4));
    const std::optional<EKAVORIEngineError> error =
        kavori::testing::EngineErrorOf([&] { EvaluateExpToken(tree.get(), nullptr, {}, 0, 0); });
    // A fatal check, because the lines below look into the error and must not run without one.
    ASSERT_TRUE(error) << "no error";
    EXPECT_EQ(error->ErrorCode, KAVORI_SQLPARSE);
    EXPECT_EQ(error->ErrorMessage, "Internal error: Column 'Name' specified illegally");
    EXPECT_EQ(error->ErrorDatabase, "");
    EXPECT_EQ(error->ErrorTable, "");
    EXPECT_EQ(error->ErrorField, "");
}

TEST_F(EvaluatorTest, StringMadeColumnWithoutCallbackKeepsItsText) {
    // A string constant that was taken for a column: it still holds its text, while its present
    // type and size are those of the column.
    TExpTokenPtr column = Const(S("Name"));
    column->TokenClass = tcColumn;
    column->ColumnName = "Name";
    column->FromString = 1;
    // The original type and size are what allows the text to be put back when no callback can read
    // the column.
    column->SavedType = ftString;
    column->SavedSize = 5;
    // If this type were used, the comparison would be one of an integer with a text, which gives
    // false.
    column->DataType = ftInt32;
    column->DataSize = 4;
    auto tree = Binary(opEqual, std::move(column), Const(S("Name")));
    EXPECT_EQ(EvalNoCallback(tree), "bool:1");
}

TEST_F(EvaluatorTest, ResultIsAFreeConstantCopyOfTheNode) {
    Row.Values = {{"a", I32(3)}};
    auto tree = Binary(opAdd, Column("a", ftInt32, 4), Const(I32(4)));
    tree->Text = "+";
    TExpTokenPtr result = EvaluateExpToken(tree.get(), Row.Record(), Row.Callback(), 0, 0);
    // The class changes from binary to constant, while the node's own text is kept.
    EXPECT_EQ(result->TokenClass, tcConstant);
    EXPECT_EQ(result->Text, "+");
    EXPECT_EQ(Show(*result), "i32:7");
    // A parent would tie the result to the tree, which may be freed before it.
    EXPECT_EQ(result->Parent, nullptr);
    // The tree is untouched and can be evaluated again.
    EXPECT_EQ(tree->Left->DataType, ftInt32);
    EXPECT_EQ(tree->Left->TokenClass, tcColumn);
    // The second run has to read the row again. 10 + 4 shows that no value of the first run was
    // kept in the tree.
    Row.Values["a"] = I32(10);
    EXPECT_EQ(Eval(tree), "i32:14");
}

// A callback may evaluate another expression while the outer evaluation waits for it.
TEST_F(EvaluatorTest, CallbackMayEvaluateAnotherExpression) {
    // The owner pointer carries the inner tree, and each column read evaluates it from the start,
    // in the middle of the outer evaluation.
    struct Nested {
        static bool Read(void* owner, const uint8_t*, TExpToken& column) {
            const TExpToken* inner = static_cast<const TExpToken*>(owner);
            TExpTokenPtr value = EvaluateExpToken(inner, nullptr, {}, 0, 0);
            column.SetDataSize(4);
            std::memcpy(column.Data, value->Data, 4);
            column.IsNull = value->IsNull;
            return true;
        }
    };
    auto inner = Binary(opMultiply, Const(I32(6)), Unary(opNegate, Const(I32(7))));
    auto outer = Binary(opAdd, Binary(opAdd, Column("x", ftInt32, 4), Column("y", ftInt32, 4)), Const(I32(100)));
    // Both columns read as 6 * -7 = -42, and -42 - 42 + 100 is 16. Working storage shared by the
    // two evaluations would spoil the first sum.
    TExpTokenPtr result = EvaluateExpToken(outer.get(), nullptr, {inner.get(), &Nested::Read}, 0, 0);
    EXPECT_EQ(Show(*result), "i32:16");
}

// Errors raised behind the evaluator pass through, and every token goes back to the pool: a
// second run takes exactly the tokens the first one returned.
TEST_F(EvaluatorTest, ErrorsPassThroughWithoutLeaks) {
    FilterQuery query;
    query.Throw = true;
    FakeCursor cursor;
    cursor.Throw = true;
    Row.Values = {{"a", I32(1)}, {"t", S("text")}};
    // Set once for the whole test; only trees that reach a column of this name fail by it.
    Row.Failing = "bad";
    auto text = [&] {
        TExpTokenPtr c = Column("t", ftString, 5);
        c->SourceTable = &cursor;
        return c;
    };
    // Each tree fails at another point: in a callback, in a query or in a cursor, each time while
    // other operands are already evaluated and held.
    std::vector<std::function<TExpTokenPtr()>> trees = {
        // a failing column deep inside arithmetic and functions
        [&] {
            return Binary(opAdd, Binary(opMultiply, Column("a", ftInt32, 4), Const(I32(2))),
                          Fn(fnAbs, ftInt32, 4, List(Column("bad", ftInt32, 4))));
        },
        [&] {
            return Fn(fnCoalesce, ftString, 5,
                      List(Const(Nil()), Fn(fnUpper, ftBlob, 5, List(Column("bad", ftString, 5)))));
        },
        [&] { return Pred(prIn, List(Column("a", ftInt32, 4), Const(I32(5)), Column("bad", ftInt32, 4))); },
        [&] { return Pred(prInSelect, List(Column("a", ftInt32, 4), SubSelect(query))); },
        [&] { return Fn(fnTextSearch, ftBoolean, 2, List(Const(S("x")), text())); },
        [&] { return Binary(opOr, Column("bad", ftBoolean, 2), Const(Bool(false))); },
        [&] { return Binary(opEqual, Column("a", ftInt32, 4), Column("b-not-bound", ftInt32, 4)); },
    };
    for (size_t i = 0; i < trees.size(); ++i) {
        auto tree = trees[i]();
        size_t pooled = 0;
        for (int run = 0; run < 2; ++run) {
            EXPECT_ANY_THROW(EvaluateExpToken(tree.get(), Row.Record(), Row.Callback(), 0, 0)) << "tree " << i;
            // The first run may add tokens to the pool, so its count is taken as the base. If the
            // second run lost a token while unwinding, the count would be lower.
            if (run == 0)
                pooled = ExpTokenPool()->Count();
            else
                EXPECT_EQ(ExpTokenPool()->Count(), pooled) << "tree " << i;
        }
    }
    // The column missing from the row raised from the callback (std::out_of_range); a column
    // without a callback raises the engine error.
    auto unbound = Binary(opEqual, Column("a", ftInt32, 4), Const(I32(1)));
    EXPECT_THROW(EvaluateExpToken(unbound.get(), nullptr, {}, 0, 0), EKAVORIEngineError);
}

// ---- Long chains -------------------------------------------------------------------------------------------------

// Gives every node of a parsed tree the types the checker would: integer columns and
// constants, integer sums, boolean comparisons and connectives. Walks without recursion.
void TypeTree(TExpToken* root) {
    // The explicit stack keeps the depth of the tree off the call stack, which these chains would
    // exhaust.
    std::vector<TExpToken*> pending{root};
    while (!pending.empty()) {
        TExpToken* node = pending.back();
        pending.pop_back();
        if (node == nullptr) continue;
        switch (node->TokenClass) {
            case tcColumn:
            case tcConstant:
                node->DataType = ftInt32;
                node->DataSize = 4;
                break;
            case tcBinary:
                // The codes from opAdd on are arithmetic, those before it comparisons and
                // connectives.
                node->DataType = node->Code >= opAdd ? ftInt32 : ftBoolean;
                node->DataSize = node->Code >= opAdd ? 4 : 2;
                break;
            default: break;
        }
        // Missing operands are pushed as null and skipped above. Arguments are not visited, since
        // the trees typed here consist of operators, columns and constants.
        pending.push_back(node->Left);
        pending.push_back(node->Right);
    }
}

TEST_F(EvaluatorTest, LongChainsDoNotExhaustTheStack) {
    // Even on purpose: the chain of NOTs at the end gives back TRUE only for an even number.
    constexpr int kTerms = 100000;
    Row.Values = {{"a", I32(1)}};
    {
        std::string text = "a";
        for (int i = 1; i < kTerms; ++i) text += "+a";
        TExpressionParser parser(nullptr);
        // Only the parser is used, so the types are missing and TypeTree sets them.
        TExpTokenPtr tree = parser.ParseFilter(text, "T");
        ASSERT_NE(tree, nullptr);
        TypeTree(tree.get());
        EXPECT_EQ(Eval(tree), "i32:" + std::to_string(kTerms));
        // Each term is read once; a partial result evaluated twice would raise the number.
        EXPECT_EQ(Row.Reads["a"], kTerms);
    }
    {
        std::string text = "a = 2";
        for (int i = 1; i < kTerms; ++i) text += " OR a = 2";
        // The false terms on the right can't decide the OR, so the evaluation has to go down the
        // whole chain to reach the true one.
        text = "a = 1 OR " + text;  // only the leftmost term holds: every right operand is read first
        TExpressionParser parser(nullptr);
        TExpTokenPtr tree = parser.ParseFilter(text, "T");
        ASSERT_NE(tree, nullptr);
        TypeTree(tree.get());
        EXPECT_EQ(Eval(tree), "bool:1");
    }
    {
        // A deep right-leaning tree built by hand: NOT NOT ... NOT TRUE.
        TExpTokenPtr tree = Const(Bool(true));
        // Each round makes the former tree the operand of a new node, so the depth is the full
        // number of terms.
        for (int i = 0; i < kTerms; ++i) tree = Unary(opNot, std::move(tree));
        EXPECT_EQ(Eval(tree), "bool:1");
    }
}

}  // namespace
