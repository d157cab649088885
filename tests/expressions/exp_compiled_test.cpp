// Compiled conditions against the tree evaluator: random filter texts over a record of every
// plain field type must pass and fail the same random records (NULLs keeping the bytes they had,
// edge values, floats that are not numbers), parsed and checked as a filter is, before and after
// preparation; and the few rules that are easy to get wrong, one by one.
#include "engine/expressions/exp_compiled.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "engine/expressions/exp_checker.h"
#include "engine/expressions/exp_evaluator.h"
#include "engine/expressions/exp_parser.h"
#include "engine/expressions/exp_prepare.h"
#include "engine/expressions/value_convert.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/field_types.h"
#include "engine/storage/sql_format.h"

using namespace kavori;

namespace {

// The random run evaluates under this language as well as under 0, so that text conditions are
// tried with a locale's order and with plain byte order.
constexpr uint16_t kLanguage = 0x0409;

// Size counts the value bytes only; the null byte in front of them is added by the layout. Type
// and Size must agree, because the readers copy Size bytes and the fillers copy as many as the C++
// type of the value has.
struct TestField {
    const char* Name;
    uint8_t Type;
    uint8_t SubType;
    uint16_t Size;
    // Filled in by the layout's constructor. It points at the null byte, except for the
    // auto-increment field, where it points at the value itself.
    uint16_t Offset = 0;
};

// A record: the auto-increment value first (no null byte), then each field's null byte and value.
class RecordLayout {
public:
    // Fields has its initial value before this body runs, so the offsets can be worked out from
    // it. Auto takes bytes 0 to 3, I16 has its null byte at 4 and its value at 5, U16 starts at 7
    // and I32 at 10.
    RecordLayout() {
        uint16_t offset = 0;
        for (TestField& field : Fields) {
            field.Offset = offset;
            // No padding is added between fields, so values lie at odd addresses and have to be
            // read and written with memcpy.
            offset += field.SubType == fstAutoInc ? field.Size : field.Size + 1;
        }
        RecordSize = offset;
    }

    // Binds a column as a filter's table does.
    static bool Bind(void* owner, TExpToken* column) {
        // The owner pointer is the layout handed over in the callback, and it has to outlive each
        // tree that is being bound with it.
        const auto& layout = *static_cast<const RecordLayout*>(owner);
        for (size_t i = 0; i < layout.Fields.size(); ++i) {
            const TestField& field = layout.Fields[i];
            if (column->ColumnName != field.Name) continue;
            // Field numbers count from 1. Resolve takes 0 for a column that was not bound, and
            // Read subtracts 1 before it looks the field up.
            column->FieldNumber = static_cast<uint16_t>(i + 1);
            column->TableName.clear();
            column->DataType = field.Type;
            column->SubType = field.SubType;
            column->DataSize = field.Size;
            // Two decimal places for a BCD column, the same scale that FillRecord writes into the
            // records.
            column->Scale = field.Type == ftBCD ? 2 : 0;
            return true;
        }
        // A name that fits no field, compared with its case, leaves the column untouched and
        // reports that it is not bound.
        return false;
    }

    // Reads a column's value into the token as a cursor's field-value callback does.
    static bool Read(void* owner, const uint8_t* record, TExpToken& column) {
        const auto& layout = *static_cast<const RecordLayout*>(owner);
        // A field number of 0 or one past the end makes at() throw instead of reading a wrong
        // field.
        const TestField& field = layout.Fields.at(column.FieldNumber - 1);
        column.SetDataSize(field.Size);
        std::memset(column.Data, 0, field.Size);
        // This field has no null byte: its value starts at the offset itself and it can't be NULL.
        if (field.SubType == fstAutoInc) {
            std::memcpy(column.Data, record + field.Offset, 4);
            column.IsNull = 0;
            return true;
        }
        // The bytes are copied whatever the null byte says, because two NULL numbers are ordered
        // by the bytes they kept.
        std::memcpy(column.Data, record + field.Offset + 1, field.Size);
        // A text is cut to its own length plus the terminating zero: "bc" in the 8 byte column S
        // gives a size of 3. strnlen keeps the search inside the field.
        if (field.Type == ftString)
            column.SetDataSize(static_cast<int32_t>(strnlen(reinterpret_cast<const char*>(column.Data), field.Size)) + 1);
        column.IsNull = record[field.Offset] == 0 ? 1 : 0;
        return true;
    }

    // The record fields the steps may read in place; "Hidden" is left to the callback.
    static bool Resolve(void* owner, const TExpToken& column, TRecordField& out) {
        const auto& layout = *static_cast<const RecordLayout*>(owner);
        // Refusing a column is no error: the condition then has to get the value through the
        // callback.
        if (column.FieldNumber == 0 || column.FieldNumber > layout.Fields.size()) return false;
        const TestField& field = layout.Fields[column.FieldNumber - 1];
        // Keeps one ordinary integer column out of reach, so that the way through the callback is
        // tried too, although its bytes lie in the record like the others.
        if (std::string(field.Name) == "Hidden") return false;
        out.Offset = field.Offset;
        out.Size = field.Size;
        out.Type = field.Type;
        // Tells the steps that no null byte stands at Offset, since the offset alone doesn't show
        // it.
        out.AutoInc = field.SubType == fstAutoInc;
        return true;
    }

    // The place in this list is the field number less one. S2 holds three characters and a zero,
    // so texts that fit S are cut there, and the two text columns can differ on the same source
    // text.
    std::vector<TestField> Fields = {
        {"Auto", ftInt32, fstAutoInc, 4}, {"I16", ftInt16, 0, 2},   {"U16", ftUInt16, 0, 2},
        {"I32", ftInt32, 0, 4},           {"I64", ftInt64, 0, 8},   {"F", ftFloat, 0, 8},
        {"D", ftDate, 0, 4},              {"T", ftTime, 0, 4},      {"TS", ftTimeStamp, 0, 8},
        {"B", ftBoolean, 0, 2},           {"S", ftString, 0, 8},    {"M", ftBCD, 0, kBCDSize},
        {"Hidden", ftInt32, 0, 4},        {"S2", ftString, 0, 4},
    };
    uint16_t RecordSize = 0;
};

// A checked filter tree, or nil when the text is no valid boolean filter.
TExpTokenPtr CheckedFilter(RecordLayout& layout, const std::string& text) {
    // Random texts are often refused, so an engine error counts as an invalid filter and the
    // caller moves on to the next text. Exceptions of other kinds are not caught and fail the
    // test.
    try {
        TExpressionParser parser(nullptr);
        TExpTokenPtr tree = parser.ParseFilter(text, "T");
        if (tree == nullptr) return nullptr;
        CheckExpTokenTree(KAVORI_INVALIDFILTER, "db", "T", "filter expression", tree.get(), nullptr,
                          TColumnBindCallback{&layout, &RecordLayout::Bind}, true, true);
        // A text such as a bare number may parse and check, but it is no condition; only a boolean
        // root can be compared with a pass or fail answer.
        if (tree->DataType != ftBoolean) return nullptr;
        return tree;
    } catch (const EKAVORIEngineError&) {
        return nullptr;
    }
}

// The reference answer: a record passes only when the evaluator gives a boolean that is not NULL
// and not false. NULL and false are the same to a filter.
bool Interpreted(const TExpToken* tree, const uint8_t* record, RecordLayout& layout, uint16_t languageId) {
    const TExpTokenPtr result =
        EvaluateExpToken(tree, record, TFieldValueCallback{&layout, &RecordLayout::Read}, languageId, 0);
    if (result->IsNull != 0 || result->DataType != ftBoolean) return false;
    uint16_t flag = 0;
    std::memcpy(&flag, result->Data, sizeof flag);
    // The word is normalised first, so a stored 2 counts as true just as 1 does.
    return NormalizeBool(flag) != 0;
}

// Builds filter texts by recursive choice from one seeded random source. Not each text is valid;
// the checker sorts out those whose types don't fit.
class Generator {
public:
    explicit Generator(uint32_t seed) : Random(seed) {}

    std::string Condition(int depth) {
        // Below depth 3 all twelve forms are possible. From depth 4 on only the first eight are,
        // which leaves out NOT, AND and OR and so ends the recursion.
        switch (Pick(depth > 3 ? 8 : 12)) {
            case 0: return Number(depth) + " " + Ordering() + " " + Number(depth);
            case 1: return Text() + " " + Ordering() + " " + Text();
            case 2: return Moment() + " " + Ordering() + " " + Moment();
            case 3: return Column() + (Pick(2) ? " IS NULL" : " IS NOT NULL");
            // The list has two items, or three in about half of the cases.
            case 4:
                return Number(depth) + (Pick(2) ? " IN (" : " NOT IN (") + Number(depth) + ", " + Number(depth) +
                       (Pick(2) ? ", " + Number(depth) : "") + ")";
            case 5:
                return Number(depth) + (Pick(2) ? " BETWEEN " : " NOT BETWEEN ") + Number(depth) + " AND " +
                       Number(depth);
            // The patterns include the empty text and a column, so the pattern is not a constant
            // in each case.
            case 6: return Text() + (Pick(2) ? " LIKE " : " NOT LIKE ") + OneOf({"'b%'", "'%c'", "'_'", "''", "S2"});
            // A boolean column may stand alone as a condition or be compared with a constant; both
            // forms have to treat an unnormalised word alike.
            case 7: return Pick(2) ? "B" : "B = " + std::string(Pick(2) ? "True" : "False");
            case 8: return "NOT (" + Condition(depth + 1) + ")";
            case 9: return "(" + Condition(depth + 1) + ") AND (" + Condition(depth + 1) + ")";
            case 10: return "(" + Condition(depth + 1) + ") OR (" + Condition(depth + 1) + ")";
            default: return Text() + " IN (" + Text() + ", " + Text() + ")";
        }
    }

private:
    // n must not be 0, as it is the divisor.
    size_t Pick(size_t n) { return static_cast<size_t>(Random() % n); }
    std::string OneOf(std::initializer_list<const char*> items) {
        return *(items.begin() + static_cast<std::ptrdiff_t>(Pick(items.size())));
    }
    std::string Ordering() { return OneOf({"=", "<>", "<", "<=", ">", ">="}); }
    // Any field but S2, so IS NULL is tried on the auto-increment column, which is never NULL, and
    // on the hidden one.
    std::string Column() { return OneOf({"Auto", "I16", "U16", "I32", "I64", "F", "D", "T", "TS", "B", "S", "M", "Hidden"}); }
    std::string Number(int depth) {
        // Arithmetic and functions are dropped from depth 4 on. Condition passes its own depth, so
        // a deeply nested condition has simple operands.
        switch (Pick(depth > 3 ? 3 : 5)) {
            case 0: return OneOf({"Auto", "I16", "U16", "I32", "I64", "F", "M", "Hidden"});
            // The constants sit at the edges of the integer widths: 70000 is beyond 16 bits,
            // 2147483647 is the largest 32-bit value and 9223372036854775807 the largest 64-bit
            // one.
            case 1: return OneOf({"0", "1", "-1", "3", "2.5", "-0.5", "100", "2147483647", "-2147483648",
                                  "9223372036854775807", "70000", "NULL"});
            case 2: return OneOf({"I32", "I16", "F", "I64"});
            case 3: return "(" + Number(depth + 1) + " " + OneOf({"+", "-", "*", "/"}) + " " + Number(depth + 1) + ")";
            default: return OneOf({"ABS(I32)", "ROUND(F, 1)", "LENGTH(S)", "-I16"});
        }
    }
    std::string Text() {
        // S is listed twice to be drawn more often. The escape \xE9 ends before the t, since t is
        // no hexadecimal digit.
        return OneOf({"S", "S", "S2", "'b'", "'B'", "'bc'", "'b*'", "''", "'\xE9t'", "UPPER(S)", "S || 'x'", "NULL"});
    }
    std::string Moment() { return OneOf({"D", "TS", "D", "T", "D + 1", "TS - 1"}); }

    // One source serves all choices, so adding a draw anywhere changes each text that follows it.
    std::mt19937 Random;
};

void FillRecord(std::mt19937& random, const RecordLayout& layout, std::vector<uint8_t>& record) {
    auto pick = [&](size_t n) { return static_cast<size_t>(random() % n); };
    // The buffer may be reused from an earlier record; clearing it also gives each text its
    // terminating zero.
    record.assign(layout.RecordSize, 0);
    for (const TestField& field : layout.Fields) {
        uint8_t* at = record.data() + field.Offset;
        uint8_t* value = field.SubType == fstAutoInc ? at : at + 1;
        // Copies as many bytes as the argument's type has, which is why the 16-bit values below
        // are cast before they are put.
        auto put = [&](auto x) { std::memcpy(value, &x, sizeof x); };
        switch (field.Type) {
            case ftInt16: put(static_cast<int16_t>(std::vector<int>{-5, -1, 0, 1, 3, 100, -32768, 32767}[pick(8)])); break;
            case ftUInt16: put(static_cast<uint16_t>(std::vector<int>{0, 1, 3, 100, 65535}[pick(5)])); break;
            case ftInt32:
                put(std::vector<int32_t>{-5, -1, 0, 1, 3, 100, 70000, INT32_MIN, INT32_MAX}[pick(9)]);
                break;
            case ftInt64: put(std::vector<int64_t>{-1, 0, 3, 100, INT64_MAX, INT64_MIN, 1LL << 40}[pick(7)]); break;
            // Negative zero, a value far beyond any integer and a float that is no number are the
            // cases where a short cut through integers or bit patterns would go wrong.
            case ftFloat:
                put(std::vector<double>{0.0, -0.0, 2.5, -0.5, 3.0, 1e300, std::numeric_limits<double>::quiet_NaN(),
                                        100.0}[pick(8)]);
                break;
            case ftDate: put(std::vector<int32_t>{0, 1, 738000, 738001, -3}[pick(5)]); break;
            case ftTime: put(std::vector<int32_t>{0, 1000, 86399999, 3600000}[pick(4)]); break;
            case ftTimeStamp:
                put(std::vector<double>{0.0, 86400000.0 * 738000, 86400000.0 * 738000 + 5, -1.0,
                                        std::numeric_limits<double>::quiet_NaN()}[pick(5)]);
                break;
            case ftBoolean: put(static_cast<uint16_t>(pick(3))); break;  // 2: a word not normalised
            case ftString: {
                const char* texts[] = {"", "a", "b", "B", "bc", "ab", "zz", "\xE9t", "b%", "bcdefgh"};
                const char* text = texts[pick(10)];
                // At most Size - 1 characters are copied, so a zero remains at the end: "bcdefgh"
                // fits S whole and becomes "bcd" in S2.
                std::memcpy(value, text, std::min<size_t>(std::strlen(text), field.Size - 1));
                break;
            }
            case ftBCD:
                // The amounts are in ten-thousandths: 25000 is 2.5 and -5000 is -0.5.
                CurrToBCDValue(2, value, std::vector<Currency>{0, 25000, -5000, 30000, 1000000}[pick(5)]);
                break;
            default: break;
        }
        // Without a null byte, the write below would overwrite the first byte of the value.
        if (field.SubType == fstAutoInc) continue;
        // A NULL keeps the value bytes it has, or none.
        const size_t state = pick(6);
        // One record field in six becomes NULL, and about half of those also lose their value
        // bytes.
        at[0] = state == 0 ? 0 : 1;
        if (state == 0 && pick(2) == 0) std::memset(value, 0, field.Size);
    }
}

// For each valid text the condition is compiled four times, from the parsed and the prepared tree
// under two languages, and tried on all records. Fixed seeds keep the records the same from run to
// run.
TEST(CompiledConditionTest, RandomConditionsAgreeWithTheEvaluator) {
    RecordLayout layout;
    Generator generator(20261213u);
    std::mt19937 random(7u);
    std::vector<std::vector<uint8_t>> records(40);
    for (auto& record : records) FillRecord(random, layout, record);
    const TFieldValueCallback values{&layout, &RecordLayout::Read};
    const TRecordFieldResolver fields{&layout, &RecordLayout::Resolve};
    int checked = 0;
    int wholly = 0;
    for (int i = 0; i < 2500; ++i) {
        const std::string text = generator.Condition(0);
        TExpTokenPtr tree = CheckedFilter(layout, text);
        if (tree == nullptr) continue;
        for (uint16_t languageId : {uint16_t{0}, kLanguage}) {
            // The two flags follow i with periods 3 and 2, so i = 0 to 3 already covers their four
            // combinations. The tree is prepared anew for each language because the language is
            // one of its inputs.
            TExpTokenPtr prepared = PrepareExpTokenTree(tree.get(), values, languageId, 0, i % 3 == 0, i % 2 == 0);
            for (const TExpToken* root : {tree.get(), prepared.get()}) {
                TCompiledCondition compiled(root, fields, languageId, 0);
                if (compiled.InterpretedNodes() == 0) ++wholly;
                for (size_t r = 0; r < records.size(); ++r) {
                    // The evaluator runs the very root the condition was compiled from. A
                    // difference therefore points at the compiled steps and not at the
                    // preparation.
                    const bool expected = Interpreted(root, records[r].data(), layout, languageId);
                    ASSERT_EQ(compiled.Test(records[r].data(), values), expected)
                        << text << " (language " << languageId << (root == tree.get() ? ", as parsed" : ", prepared")
                        << ", record " << r << ")";
                }
                // A valid text adds 4 here, two languages times two trees, so the bound of 2000
                // below asks for more than 500 valid texts out of 2500.
                ++checked;
            }
        }
    }
    // The texts are valid often enough, and most compile without the evaluator.
    EXPECT_GT(checked, 2000);
    // More than a quarter of the compiled conditions must need no evaluator at all; otherwise the
    // test would mostly compare the evaluator with itself.
    EXPECT_GT(wholly, checked / 4);
}

// Single rules, each with the records it turns on.
TEST(CompiledConditionTest, RulesTheStepsKeep) {
    RecordLayout layout;
    const TFieldValueCallback values{&layout, &RecordLayout::Read};
    const TRecordFieldResolver fields{&layout, &RecordLayout::Resolve};
    // Starts from zeroes, so each field with a null byte is NULL until the setup puts a value
    // there. The last case relies on that for Hidden.
    auto record = [&](auto setup) {
        std::vector<uint8_t> bytes(layout.RecordSize, 0);
        setup(bytes.data());
        return bytes;
    };
    auto field = [&](const char* name) -> const TestField& {
        for (const TestField& f : layout.Fields)
            if (std::string(f.Name) == name) return f;
        // A mistyped name in the table stops the test instead of writing to a wrong offset.
        throw std::logic_error(name);
    };
    // The value is written even when null is set, which makes a NULL with leftover bytes. The type
    // of the argument decides how many bytes are written, hence uint16_t{0} for B and int16_t{1}
    // for I16.
    auto put = [&](uint8_t* r, const char* name, auto value, bool null = false) {
        const TestField& f = field(name);
        r[f.Offset] = null ? 0 : 1;
        // The value follows the null byte. That is wrong for Auto, so its cases copy their bytes
        // by hand.
        std::memcpy(r + f.Offset + 1, &value, sizeof value);
    };
    struct Case {
        const char* Text;
        std::vector<uint8_t> Record;
        bool Passes;
        // The number of subtrees expected to be left to the evaluator. A change that compiles more
        // or fewer forms has to adjust it.
        size_t Interpreted;
    };
    // In the last two cases the BCD comparison counts as one interpreted node, and the hidden
    // column and UPPER(S) make two.
    const std::vector<Case> cases = {
        // A NULL boolean holding a zero word: AND takes it as it is (NULL, not true), NOT reads
        // only the word.
        {"B AND I32 = 0", record([&](uint8_t* r) { put(r, "B", uint16_t{0}, true); put(r, "I32", 0); }), false, 0},
        {"NOT (B AND I32 = 0)", record([&](uint8_t* r) { put(r, "B", uint16_t{0}, true); put(r, "I32", 0); }), true, 0},
        // A NULL number keeps its bytes: two NULLs order by them, one NULL orders with nothing.
        {"I32 > I16", record([&](uint8_t* r) { put(r, "I32", 5, true); put(r, "I16", int16_t{1}, true); }), true, 0},
        {"I32 > I16", record([&](uint8_t* r) { put(r, "I32", 5); put(r, "I16", int16_t{1}, true); }), false, 0},
        // A NULL text orders as the empty text.
        {"S < 'a'", record([&](uint8_t* r) { put(r, "S", 'z', true); }), true, 0},
        {"S = 'z'", record([&](uint8_t* r) { put(r, "S", 'z', true); }), false, 0},
        // Integers wrap in 32 bits, with a 64-bit operand in 64.
        {"I32 + 1 < 0", record([&](uint8_t* r) { put(r, "I32", INT32_MAX); }), true, 0},
        {"I32 + I64 > 0", record([&](uint8_t* r) { put(r, "I32", INT32_MAX); put(r, "I64", int64_t{1}); }), true, 0},
        // A division by zero is NULL; a float that is no number equals nothing.
        {"I32 / 0 IS NULL", record([&](uint8_t* r) { put(r, "I32", 1); }), true, 0},
        {"F <> F", record([&](uint8_t* r) { put(r, "F", std::numeric_limits<double>::quiet_NaN()); }), true, 0},
        {"F = F", record([&](uint8_t* r) { put(r, "F", std::numeric_limits<double>::quiet_NaN()); }), false, 0},
        // The auto-increment value is read without a null byte.
        {"Auto = 7", record([&](uint8_t* r) { const int32_t id = 7; std::memcpy(r + field("Auto").Offset, &id, 4); }),
         true, 0},
        // A column compared with a constant in one step: a NULL column passes only <>, floats
        // and integers meet as reals, a 64-bit column keeps its 64 bits.
        {"I32 <> 3", record([&](uint8_t* r) { put(r, "I32", 3, true); }), true, 0},
        {"I32 = 3", record([&](uint8_t* r) { put(r, "I32", 3, true); }), false, 0},
        {"F >= 0.5", record([&](uint8_t* r) { put(r, "F", 1.0, true); }), false, 0},
        {"F > 2", record([&](uint8_t* r) { put(r, "F", 2.25); }), true, 0},
        {"I16 < 2.5", record([&](uint8_t* r) { put(r, "I16", int16_t{2}); }), true, 0},
        {"I64 > 2147483647", record([&](uint8_t* r) { put(r, "I64", int64_t{1} << 40); }), true, 0},
        {"F < 3", record([&](uint8_t* r) { put(r, "F", std::numeric_limits<double>::quiet_NaN()); }), false, 0},
        {"Auto <= 6", record([&](uint8_t* r) { const int32_t id = 7; std::memcpy(r + field("Auto").Offset, &id, 4); }),
         false, 0},
        // What the steps leave out is evaluated as a tree, inside compiled steps.
        {"M > 2 AND I32 = 1", record([&](uint8_t* r) {
             uint8_t bcd[kBCDSize] = {};
             CurrToBCDValue(2, bcd, 30000);
             r[field("M").Offset] = 1;
             std::memcpy(r + field("M").Offset + 1, bcd, kBCDSize);
             put(r, "I32", 1);
         }),
         true, 1},
        {"Hidden = 4 OR UPPER(S) = 'B'", record([&](uint8_t* r) { put(r, "S", 'b'); }), true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Text);
        TExpTokenPtr tree = CheckedFilter(layout, c.Text);
        ASSERT_NE(tree, nullptr);
        // The evaluator is asked first: if it disagrees with the table, the expectation is wrong
        // and the compiled result would say nothing.
        ASSERT_EQ(Interpreted(tree.get(), c.Record.data(), layout, 0), c.Passes);
        TCompiledCondition compiled(tree.get(), fields, 0, 0);
        EXPECT_EQ(compiled.Test(c.Record.data(), values), c.Passes);
        EXPECT_EQ(compiled.InterpretedNodes(), c.Interpreted);
    }
}

// Conditions that are only comparisons of a number column with a constant, joined by AND, are
// tested comparison by comparison straight from the record: the same records pass as through the
// evaluator, NULL columns, floats that are no number and bounds no double holds included.
TEST(CompiledConditionTest, ConjunctionsOfColumnComparisonsAgreeWithTheEvaluator) {
    RecordLayout layout;
    std::mt19937 random(11u);
    std::vector<std::vector<uint8_t>> records(60);
    for (auto& record : records) FillRecord(random, layout, record);
    const TFieldValueCallback values{&layout, &RecordLayout::Read};
    const TRecordFieldResolver fields{&layout, &RecordLayout::Resolve};
    // Only number-like columns are listed; dates and times are among them, and a text the checker
    // refuses for them is skipped below.
    const std::vector<const char*> columns = {"Auto", "I16", "U16", "I32", "I64", "F", "D", "T"};
    const std::vector<const char*> operators = {"=", "<>", "<", "<=", ">", ">="};
    // 9223372036854775807 has no exact double and rounds up to 9223372036854775808, and 0.1 has
    // none either, so a bound turned into a double too early would let the wrong records pass.
    const std::vector<const char*> constants = {"0",   "1",    "-1",         "2.5",                 "-0.5",
                                                "100", "3.0",  "2147483647", "9223372036854775807", "1e300",
                                                "0.1", "70000"};
    auto pick = [&](const auto& items) { return std::string(items[random() % items.size()]); };
    int checked = 0;
    for (int i = 0; i < 600; ++i) {
        std::string text;
        // One to four comparisons, so a lone one is covered as well as a chain.
        const int count = 1 + static_cast<int>(random() % 4);
        for (int k = 0; k < count; ++k) {
            if (k > 0) text += " AND ";
            text += pick(columns) + " " + pick(operators) + " " + pick(constants);
        }
        TExpTokenPtr tree = CheckedFilter(layout, text);
        if (tree == nullptr) continue;
        TExpTokenPtr prepared = PrepareExpTokenTree(tree.get(), values, 0, 0, false, false);
        for (const TExpToken* root : {tree.get(), prepared.get()}) {
            TCompiledCondition compiled(root, fields, 0, 0);
            for (size_t r = 0; r < records.size(); ++r) {
                ASSERT_EQ(compiled.Test(records[r].data(), values), Interpreted(root, records[r].data(), layout, 0))
                    << text << (root == tree.get() ? " (as parsed" : " (prepared") << ", record " << r << ")";
            }
            // A valid text adds 2, so more than 300 of the 600 texts must have been accepted for
            // the check below to hold.
            ++checked;
        }
    }
    EXPECT_GT(checked, 600);
}

// Trees deeper than the steps nest are evaluated below that depth as trees, with the same result.
TEST(CompiledConditionTest, DeepTreesKeepTheirValue) {
    RecordLayout layout;
    std::string text = "I32 = 1";
    // The first two rounds give NOT (I16 = 0 OR (I32 = 1)). After 110 rounds there are 55 of each
    // kind, and the NOTs make a lost or doubled level change the result.
    for (int i = 0; i < 110; ++i) text = (i % 2 ? "NOT (" : "I16 = 0 OR (") + text + ")";
    TExpTokenPtr tree = CheckedFilter(layout, text);
    ASSERT_NE(tree, nullptr);
    TCompiledCondition compiled(tree.get(), TRecordFieldResolver{&layout, &RecordLayout::Resolve}, 0, 0);
    // Shows that the depth limit was really reached; without it the test would pass on a tree that
    // compiled whole.
    EXPECT_GT(compiled.InterpretedNodes(), 0u);
    std::mt19937 random(3u);
    std::vector<uint8_t> record;
    for (int i = 0; i < 20; ++i) {
        FillRecord(random, layout, record);
        EXPECT_EQ(compiled.Test(record.data(), TFieldValueCallback{&layout, &RecordLayout::Read}),
                  Interpreted(tree.get(), record.data(), layout, 0));
    }
}

}  // namespace
