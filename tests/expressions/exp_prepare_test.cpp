/*
 * Checks how a checked filter tree is rewritten for evaluation, and that the rewriting keeps its
 * answers. A filter text is parsed, bound to the columns of a small table through BindColumn,
 * prepared, and then evaluated against rows whose values ReadColumn supplies. Tests look either at
 * the shape of the prepared tree (token class, code, constant type) or at the answers, comparing
 * the checked tree with the prepared one row by row. Field numbers tie the parts together: a
 * column's place in the table plus one is its FieldNumber and also the number used to fill a row.
 * The token pool must exist before any tree is built, so the fixture creates it for each test.
 */
#include "engine/expressions/exp_prepare.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/expressions/exp_checker.h"
#include "engine/expressions/exp_evaluator.h"
#include "engine/expressions/exp_parser.h"
#include "engine/expressions/exp_token.h"
#include "engine/expressions/exp_wire.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/field_types.h"
#include "engine/storage/collation.h"
#include "engine/storage/sql_format.h"
#include "exp_wire_support.h"
#include "tests/common/engine_errors.h"

namespace kavori {
namespace {

// ---- A small table behind the bind and field-value callbacks ----

struct TColumnDef {
    const char* Name;
    uint8_t Type;
    // Bytes a stored value takes. For texts this includes the terminating zero, so First with size
    // 151 holds up to 150 characters.
    int32_t Size;
    uint8_t Scale;
};

// The order matters: the tests fill rows by number, with 2 for IntCol, 5 for Price and 13 for
// Active. A column put in the middle would shift those numbers, so new ones belong at the end.
const TColumnDef kColumns[] = {
    {"Name", ftString, 31, 0},  {"IntCol", ftInt32, 4, 0},     {"SmallCol", ftInt16, 2, 0},
    {"FloatCol", ftFloat, 8, 0}, {"Price", ftBCD, 34, 2},       {"Stamp", ftTimeStamp, 8, 0},
    {"Born", ftDate, 4, 0},      {"WordCol", ftUInt16, 2, 0},
    // Texts whose joins and function results outgrow a token's first value buffer.
    {"First", ftString, 151, 0}, {"Last", ftString, 151, 0},   {"Remark", ftString, 300, 0},
    {"City", ftString, 21, 0},   {"Active", ftBoolean, 2, 0},
};

// Gives the column token its field number, type, size and scale, which the checker and the
// constant conversion then work from. The first name that matches wins, and a name not in the
// table returns false.
bool BindColumn(void*, TExpToken* node) {
    for (size_t i = 0; i < std::size(kColumns); ++i) {
        if (AnsiSameText(kColumns[i].Name, node->ColumnName)) {
            // Numbers start at 1, because 0 is what a cleared token holds. IntCol, at index 1,
            // gets field number 2.
            node->FieldNumber = static_cast<uint16_t>(i + 1);
            node->DataType = kColumns[i].Type;
            node->SetDataSize(kColumns[i].Size);
            node->Scale = kColumns[i].Scale;
            return true;
        }
    }
    return false;
}

// One record: a stored value (or NULL) per column.
struct TRow {
    // One slot per column, all without a value at first, so a plain TRow() is a record where every
    // column is NULL.
    std::vector<std::optional<std::vector<uint8_t>>> Values = std::vector<std::optional<std::vector<uint8_t>>>(std::size(kColumns));

    // Shorthand for field 1, Name.
    TRow& Text(const std::string& text) { return Text(1, text); }
    // Stores the characters and a terminating zero. An empty text is therefore a one-byte value
    // and stays distinct from NULL, which is a slot without a value.
    TRow& Text(size_t field, const std::string& text) {
        std::vector<uint8_t> bytes(text.begin(), text.end());
        bytes.push_back(0);
        Values[field - 1] = bytes;
        return *this;
    }
    // Stores the raw bytes of T, so T must have the width of the column. Name it explicitly:
    // Set(3, 7) would deduce int and store four bytes for the two-byte SmallCol, where
    // Set<int16_t>(3, 7) stores two.
    template <class T>
    TRow& Set(size_t field, T value) {
        std::vector<uint8_t> bytes(sizeof(T));
        std::memcpy(bytes.data(), &value, sizeof(T));
        Values[field - 1] = bytes;
        return *this;
    }
    // The value is a Currency counted in ten-thousandths, so 12300 stands for 1.23. A value that
    // cannot be written with the given scale fails the test here instead of giving a wrong answer
    // later.
    TRow& Money(size_t field, Currency value, uint8_t scale) {
        std::vector<uint8_t> bytes(kBCDSize);
        EXPECT_TRUE(CurrToBCDValue(scale, bytes.data(), value));
        Values[field - 1] = bytes;
        return *this;
    }
};

// The record pointer is really a TRow, cast by Holds and NodeValues. Any evaluation using this
// callback must be handed the address of a TRow and nothing else.
bool ReadColumn(void*, const uint8_t* record, TExpToken& column) {
    const auto* row = reinterpret_cast<const TRow*>(record);
    // For a column that was never bound, FieldNumber 0 gives index -1, which becomes a huge
    // unsigned index, and at() throws instead of reading outside the row.
    const auto& value = row->Values.at(column.FieldNumber - 1);
    // The size comes before any use of Data, since growing the buffer can move it: Remark with 300
    // bytes does not fit the first 256.
    column.SetDataSize(kColumns[column.FieldNumber - 1].Size);
    // Clearing the whole buffer removes what a longer value from an earlier record left behind,
    // and leaves zeros for a NULL.
    std::memset(column.Data, 0, static_cast<size_t>(column.BufferSize));
    column.IsNull = value ? 0 : 1;
    if (value) std::memcpy(column.Data, value->data(), value->size());
    return true;
}

// Only Func is set, since ReadColumn ignores its context argument and finds everything it needs
// through the record pointer.
TFieldValueCallback Values() {
    TFieldValueCallback callback;
    callback.Func = &ReadColumn;
    return callback;
}

// The switches of PrepareExpTokenTree. The constants below are filled by position, so the order of
// the members must stay as it is.
struct TFlags {
    bool CaseInsensitive = false;
    bool NoPartialCompare = false;
    uint16_t LanguageId = 0;
};

const TFlags kIgnoreCase{true, false, 0};
const TFlags kNoPartial{false, true, 0};
const TFlags kBoth{true, true, 0};

class ExpPrepareTest : public ::testing::Test {
protected:
    void SetUp() override { InitExpTokenPool(); }
    void TearDown() override { DoneExpTokenPool(); }

    // Parses and checks a filter.
    TExpTokenPtr Checked(const std::string& text) {
        TExpressionParser parser(nullptr);
        TExpTokenPtr tree = parser.ParseFilter(text, "t");
        TColumnBindCallback bind;
        bind.Func = &BindColumn;
        // Binding happens in this call: only afterwards do the column tokens carry the type and
        // scale that preparation converts constants to.
        CheckExpTokenTree(KAVORI_INVALIDFILTER, "", "t", "filter expression", tree.get(), nullptr, bind, true, false);
        return tree;
    }

    // Leaves the checked tree with the caller, for tests that compare it with the result. The
    // result owns its nodes, so either tree may be freed first.
    TExpTokenPtr Prepared(const TExpToken* checked, TFlags flags = {}) {
        return PrepareExpTokenTree(checked, Values(), flags.LanguageId, 0, flags.CaseInsensitive, flags.NoPartialCompare);
    }

    // Keeps the checked tree in Source, so a test can still look at the types before preparation.
    // A second call replaces Source and frees the earlier tree.
    TExpTokenPtr Prepared(const std::string& text, TFlags flags = {}) {
        Source = Checked(text);
        return Prepared(Source.get(), flags);
    }

    // Answers as a filter would: a row counts only if the condition is true, so both false and
    // NULL give false. The language must be the one the tree was prepared with, or the case rules
    // may differ.
    static bool Holds(const TExpToken* tree, const TRow& row, uint16_t languageId = 0) {
        TExpTokenPtr value = EvaluateExpToken(tree, reinterpret_cast<const uint8_t*>(&row), Values(), languageId, 0);
        EXPECT_EQ(value->DataType, ftBoolean);
        // A boolean takes two bytes here, and a non-zero value in either of them means true.
        return value->IsNull == 0 && (value->Data[0] | value->Data[1]) != 0;
    }

    // Members are destroyed after TearDown, so this tree is freed when the pool is already gone.
    // That works because a token released without a pool is destroyed directly.
    TExpTokenPtr Source;
};

// Reads up to the first zero byte, so it suits text constants only and does not show anything
// stored after that byte.
std::string TextOf(const TExpToken* t) { return std::string(reinterpret_cast<const char*>(t->Data)); }

// Copies the bytes out instead of casting the pointer, which avoids alignment trouble. It does not
// look at the token's type, so a test should check DataType first.
template <class T>
T ValueOf(const TExpToken* t) {
    T value;
    std::memcpy(&value, t->Data, sizeof(T));
    return value;
}

// ---- Wildcards ----

TEST_F(ExpPrepareTest, EndsWithWildcardOnly) {
    // The text counts up to its first zero byte, and its wildcards must form one run at the very
    // end. \"a*b*\" fails because of the inner asterisk, \"ab\\0c\" has no wildcard before the
    // zero, and \"a*\\0b\" counts as \"a*\". The two texts with a zero inside need an explicit
    // length, or the string constructor would stop at the zero.
    const struct {
        std::string Text;
        bool Expected;
    } cases[] = {
        {"ab*", true}, {"ab***", true}, {"*", true},  {"a*b", false},
        {"ab", false}, {"a*b*", false}, {"", false}, {std::string("ab\0c", 4), false},
        {std::string("a*\0b", 4), true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EndsWithWildcardOnly(0, 0, c.Text, '*'), c.Expected) << c.Text;
    }
    // The wildcard is a parameter because '=' uses '*' and LIKE uses '%'; a '*' means nothing
    // special when '%' is asked for.
    EXPECT_TRUE(EndsWithWildcardOnly(0, 0, "Sm%", '%'));
    EXPECT_FALSE(EndsWithWildcardOnly(0, 0, "Sm*", '%'));
}

TEST_F(ExpPrepareTest, EqualityWithTrailingAsteriskBecomesPartialCompare) {
    // PartialLength is the number of characters compared, and 0 means the whole value. 'Sm***'
    // loses its three asterisks and compares 2 characters. With kNoPartial the class still
    // changes, but the length stays 0 and the asterisk stays in the text, so it is matched
    // literally. Only = and <> are rewritten; the > row keeps its class and its asterisk.
    const struct {
        const char* Text;
        TFlags Flags;
        uint8_t Class;
        uint8_t Code;
        int32_t PartialLength;
        uint8_t NoCase;
        const char* Value;
    } cases[] = {
        {"Name = 'Sm*'", {}, tcPartialCompare, opEqual, 2, 0, "Sm"},
        {"Name = 'Sm***'", {}, tcPartialCompare, opEqual, 2, 0, "Sm"},
        {"Name <> 'Sm*'", {}, tcPartialCompare, opNotEqual, 2, 0, "Sm"},
        {"Name = 'S*m'", {}, tcBinary, opEqual, 0, 0, "S*m"},
        {"Name = 'Smith'", {}, tcBinary, opEqual, 0, 0, "Smith"},
        {"Name > 'Sm*'", {}, tcBinary, opGreater, 0, 0, "Sm*"},
        {"Name = '*'", {}, tcPartialCompare, opEqual, 0, 0, ""},
        {"Name = 'smith'", kIgnoreCase, tcPartialCompare, opEqual, 0, 1, "smith"},
        {"Name = 'sm*'", kIgnoreCase, tcPartialCompare, opEqual, 2, 1, "sm"},
        {"Name = 'Sm*'", kNoPartial, tcPartialCompare, opEqual, 0, 0, "Sm*"},
        {"Name = 'sm*'", kBoth, tcPartialCompare, opEqual, 0, 1, "sm*"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        TExpTokenPtr tree = Prepared(c.Text, c.Flags);
        EXPECT_EQ(tree->TokenClass, c.Class);
        EXPECT_EQ(tree->Code, c.Code);
        EXPECT_EQ(tree->PartialLength, c.PartialLength);
        EXPECT_EQ(tree->NoCase, c.NoCase);
        // A missing right side ends the test here, since the next lines read through the pointer.
        ASSERT_NE(tree->Right, nullptr);
        EXPECT_EQ(TextOf(tree->Right), c.Value);
        EXPECT_EQ(tree->Left->TokenClass, tcColumn);
    }
    // The removed asterisks shrink the value's size.
    TExpTokenPtr checked = Checked("Name = 'Sm**'");
    TExpTokenPtr tree = Prepared(checked.get());
    // Two asterisks are cut off, so the size falls by exactly 2 against the checked constant,
    // which must itself keep its old size.
    EXPECT_EQ(tree->Right->DataSize, checked->Right->DataSize - 2);
}

TEST_F(ExpPrepareTest, PartialComparesMatchPrefixesAndCase) {
    // The row \"Sm\" shows that a text no longer than the prefix matches too, and \"smith\" that
    // the prefix keeps its case without the flag.
    TExpTokenPtr prefix = Prepared("Name = 'Sm*'");
    EXPECT_TRUE(Holds(prefix.get(), TRow().Text("Smith")));
    EXPECT_TRUE(Holds(prefix.get(), TRow().Text("Sm")));
    EXPECT_FALSE(Holds(prefix.get(), TRow().Text("smith")));
    EXPECT_FALSE(Holds(prefix.get(), TRow().Text("Jones")));

    // Without a wildcard the length is 0, so the whole value is compared: \"SMITH\" matches, while
    // \"Smithers\" is longer and must not.
    TExpTokenPtr noCase = Prepared("Name = 'smith'", kIgnoreCase);
    EXPECT_TRUE(Holds(noCase.get(), TRow().Text("SMITH")));
    EXPECT_FALSE(Holds(noCase.get(), TRow().Text("Smithers")));

    TExpTokenPtr literal = Prepared("Name = 'Sm*'", kNoPartial);
    EXPECT_TRUE(Holds(literal.get(), TRow().Text("Sm*")));
    EXPECT_FALSE(Holds(literal.get(), TRow().Text("Smith")));
}

TEST_F(ExpPrepareTest, IsNullStaysAWholeValueTestWhenIgnoringCase) {
    // Ignoring case turns = on a text column into a partial compare. IS NULL must be left out of
    // that, since it has to answer true for a row without a name, not NULL.
    TExpTokenPtr tree = Prepared("Name IS NULL", kIgnoreCase);
    EXPECT_EQ(tree->TokenClass, tcBinary);
    EXPECT_TRUE(Holds(tree.get(), TRow()));
    EXPECT_FALSE(Holds(tree.get(), TRow().Text("x")));
}

TEST_F(ExpPrepareTest, LikeWithTrailingPercentBecomesPartialCompare) {
    // A LIKE holds its operands in Arguments and has its own code, while a partial compare uses
    // Left, Right and an operator code. Preparation therefore turns LIKE into opEqual and NOT LIKE
    // into opNotEqual and moves the operands. The kBoth row shows that NoPartialCompare concerns
    // the '*' of = and not the '%' of LIKE.
    const struct {
        const char* Text;
        TFlags Flags;
        bool Partial;
        uint8_t Code;
        int32_t PartialLength;
    } cases[] = {
        {"Name LIKE 'Sm%'", {}, true, opEqual, 2},
        {"Name LIKE 'Sm%%'", {}, true, opEqual, 2},
        {"Name NOT LIKE 'Sm%'", {}, true, opNotEqual, 2},
        {"Name LIKE 'Sm%'", kBoth, true, opEqual, 2},
        {"Name LIKE '%m'", {}, false, prLike, 0},
        {"Name LIKE 'S%m'", {}, false, prLike, 0},
        {"Name LIKE 'Sm'", {}, false, prLike, 0},
        {"Name LIKE 'S_%'", {}, false, prLike, 0},  // '_' is any character in LIKE, not in a prefix
        {"Name LIKE '%'", {}, false, prLike, 0},    // matches every text, not only the empty one
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        TExpTokenPtr tree = Prepared(c.Text, c.Flags);
        if (c.Partial) {
            EXPECT_EQ(tree->TokenClass, tcPartialCompare);
            EXPECT_EQ(tree->Code, c.Code);
            EXPECT_EQ(tree->PartialLength, c.PartialLength);
            // The operands must leave Arguments when they move to Left and Right. Freeing a tree
            // visits both places, so a token linked twice would be released twice.
            EXPECT_TRUE(tree->Arguments.empty());
            ASSERT_NE(tree->Left, nullptr);
            EXPECT_EQ(tree->Left->TokenClass, tcColumn);
            EXPECT_EQ(TextOf(tree->Right), "Sm");
            // A moved operand needs its Parent set again to the node that now holds it.
            EXPECT_EQ(tree->Left->Parent, tree.get());
        } else {
            EXPECT_EQ(tree->TokenClass, tcExtPredicate);
            // An untouched LIKE still has its text and its pattern as the two arguments, and
            // nothing in Left.
            EXPECT_EQ(tree->Left, nullptr);
            ASSERT_EQ(tree->Arguments.size(), 2u);
        }
    }
}

// Preparation changes how a condition is evaluated, never its answer (the '*' of '=' and the
// case flag aside, which are its purpose).
TEST_F(ExpPrepareTest, PreparedTreesAnswerAsTheCheckedOnes) {
    // Several constants are chosen so that a careless conversion would change an answer. 70000 cut
    // to 16 bits is 70000 - 65536 = 4464, which the second row stores in SmallCol. 4294967298 cut
    // to 32 bits is 2, that row's IntCol. -1 read as an unsigned 16-bit number is 65535, that
    // row's WordCol. 2.9 cut to an integer is 2 as well.
    const char* texts[] = {
        "Name LIKE 'sm%'",
        "Name NOT LIKE 'Sm%'",
        "Name LIKE 'S_%'",
        "Name LIKE '%'",
        "IntCol = 2.9",
        "IntCol < 2.9",
        "IntCol >= 2.9",
        "IntCol = 3.0",
        "IntCol IN (1, 2.5, 3)",
        "IntCol BETWEEN 1.5 AND 2 * 2",
        "SmallCol = 70000",
        "SmallCol < 70000",
        "SmallCol = 4464",
        "WordCol = -1",
        "WordCol > -1",
        "IntCol = 4294967298",
        "FloatCol = 3",
        "FloatCol > 10 * 2",
        "FloatCol * 2 > 10",
        "Price = 1.234",
        "Price > 1",
        "Stamp = CAST('2001-02-03' AS DATE)",
        "Born = CAST('2001-02-03 12:00:00' AS TIMESTAMP)",
        "Born = CAST('2001-02-03 00:00:00' AS TIMESTAMP)",
        "SUBSTRING(Name FROM 1 + 1 FOR 2) = 'mi'",
        "UPPER(Name) = 'SMITH' OR NOT (IntCol <> 2)",
    };
    const int32_t day = 730519;  // 2001-02-03
    std::vector<TRow> rows;
    // The first row has only NULLs, so each condition is also tried without any value.
    rows.push_back(TRow());
    // This Stamp is exactly midnight of the day and the next row's is one millisecond later, so
    // comparing Stamp with a date must tell the two apart. Born takes the day itself, the day
    // after and the day before in turn.
    rows.push_back(TRow().Text("Smith").Set<int32_t>(2, 2).Set<int16_t>(3, 4464).Set<double>(4, 3.0)
                       .Money(5, 12300, 2).Set<double>(6, static_cast<double>(day) * kMSecsPerDay)
                       .Set<int32_t>(7, day).Set<uint16_t>(8, 65535));
    rows.push_back(TRow().Text("smith").Set<int32_t>(2, 3).Set<int16_t>(3, -3).Set<double>(4, 21.0)
                       .Money(5, 10000, 2).Set<double>(6, static_cast<double>(day) * kMSecsPerDay + 1)
                       .Set<int32_t>(7, day + 1).Set<uint16_t>(8, 0));
    rows.push_back(TRow().Text("Sx").Set<int32_t>(2, 1).Set<int16_t>(3, 0).Set<double>(4, 5.5)
                       .Money(5, 20000, 2).Set<int32_t>(7, day - 1).Set<int32_t>(2, 4));
    rows.push_back(TRow().Text("S").Set<int32_t>(2, -2).Set<double>(4, 2.9));
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        // Both trees are evaluated with the same rows, and the checked one sets the expected
        // answer. A new text therefore needs no table of results.
        TExpTokenPtr checked = Checked(text);
        TExpTokenPtr prepared = Prepared(checked.get());
        for (size_t r = 0; r < rows.size(); ++r) {
            EXPECT_EQ(Holds(prepared.get(), rows[r]), Holds(checked.get(), rows[r])) << "row " << r;
        }
    }
}

// A LIKE turned into a partial compare keeps the case rule LIKE has under the collation: byte
// order languages and languages without a collation of their own ignore case, the others keep it.
TEST_F(ExpPrepareTest, LikePrefixKeepsTheCaseRuleOfLike) {
    const uint16_t languages[] = {0, 0x0409, 0x7FFF /* not a known language */};
    // The names differ in case as well as in prefix: \"Smith\" and \"SMX\" start with 'sm' only
    // when case is ignored, so a wrong case rule shows up as a different answer.
    const TRow rows[] = {TRow().Text("Smith"), TRow().Text("smith"), TRow().Text("SMX"), TRow().Text("Jones")};
    for (uint16_t language : languages) {
        for (const char* text : {"Name LIKE 'sm%'", "Name NOT LIKE 'Sm%'"}) {
            SCOPED_TRACE(::testing::Message() << text << " language " << language);
            TExpTokenPtr checked = Checked(text);
            // Preparation needs the language because it settles the case rule of the prefix there;
            // the evaluation below is given the same one for both trees.
            TExpTokenPtr prepared = Prepared(checked.get(), TFlags{false, false, language});
            EXPECT_EQ(prepared->TokenClass, tcPartialCompare);
            for (size_t r = 0; r < std::size(rows); ++r)
                EXPECT_EQ(Holds(prepared.get(), rows[r], language), Holds(checked.get(), rows[r], language)) << "row " << r;
        }
    }
}

// ---- Constants in the type they meet ----

TEST_F(ExpPrepareTest, ConstantsTakeTheTypeTheyMeetWhenTheyFitIt) {
    {
        // The integer 3 becomes the double 3.0, so no conversion is left to do for each record.
        TExpTokenPtr tree = Prepared("FloatCol = 3");
        EXPECT_EQ(tree->Right->DataType, ftFloat);
        EXPECT_EQ(ValueOf<double>(tree->Right), 3.0);
    }
    {
        TExpTokenPtr tree = Prepared("SmallCol = 7");
        EXPECT_EQ(tree->Right->DataType, ftInt16);
        // The size follows the new type: the constant takes two bytes, as SmallCol does.
        EXPECT_EQ(tree->Right->DataSize, 2);
        EXPECT_EQ(ValueOf<int16_t>(tree->Right), 7);
    }
    {
        // 3.0 has a fraction part of zero, so it fits an integer column without changing its
        // value.
        TExpTokenPtr tree = Prepared("IntCol = 3.0");
        EXPECT_EQ(tree->Right->DataType, ftInt32);
        EXPECT_EQ(ValueOf<int32_t>(tree->Right), 3);
    }
    {
        TExpTokenPtr tree = Prepared("Price > 3");
        EXPECT_EQ(tree->Right->DataType, ftBCD);
        // The scale comes from the column as well as the type. As a Currency the value 3 is 3 *
        // 10000 = 30000.
        EXPECT_EQ(tree->Right->Scale, 2);
        EXPECT_EQ(BCDToCurrValue(tree->Right->Data), 30000);
    }
    {
        // A decimal meeting a BCD column compares as that BCD value.
        TExpTokenPtr tree = Prepared("Price = 1.23");
        EXPECT_EQ(tree->Right->DataType, ftBCD);
        EXPECT_EQ(BCDToCurrValue(tree->Right->Data), 12300);
        EXPECT_TRUE(Holds(tree.get(), TRow().Money(5, 12300, 2)));
    }
    {
        // A date turns into milliseconds: its day number 730519 times the milliseconds in a day,
        // which is midnight of that day.
        TExpTokenPtr tree = Prepared("Stamp = CAST('2001-02-03' AS DATE)");
        EXPECT_EQ(tree->Right->DataType, ftTimeStamp);
        EXPECT_EQ(ValueOf<double>(tree->Right), 730519.0 * kMSecsPerDay);
    }
    {
        // The other direction works only for midnight, where no time of day is lost.
        TExpTokenPtr tree = Prepared("Born = CAST('2001-02-03 00:00:00' AS TIMESTAMP)");
        EXPECT_EQ(tree->Right->DataType, ftDate);
        EXPECT_EQ(ValueOf<int32_t>(tree->Right), 730519);
    }
    // Values the column's type cannot hold keep their own type.
    for (const char* text : {"IntCol = 2.9", "SmallCol = 70000", "WordCol = -1", "Price = 1.234",
                             "Born = CAST('2001-02-03 12:00:00' AS TIMESTAMP)"}) {
        SCOPED_TRACE(text);
        // Each text breaks one limit: 2.9 has a fraction, 70000 is above 32767, -1 is below zero,
        // 1.234 needs three decimals where Price has two, and noon has no place in a date. The
        // checked tree is kept for the column's type.
        TExpTokenPtr checked = Checked(text);
        TExpTokenPtr tree = Prepared(checked.get());
        EXPECT_EQ(tree->Right->TokenClass, tcConstant);
        EXPECT_NE(tree->Right->DataType, checked->Left->DataType);
    }
}

TEST_F(ExpPrepareTest, ConvertConstantToTypeTable) {
    // Makes a token that has only a type and a scale, which is enough to describe the source or
    // the target of a conversion.
    auto token = [](uint8_t type, uint8_t scale = 0) {
        TExpTokenPtr t = NewExpTokenPtr();
        t->DataType = type;
        t->Scale = scale;
        return t;
    };
    uint8_t out[kBCDSize];
    auto convert = [&](uint8_t from, const void* value, uint8_t to, uint8_t scale = 0) {
        // The fill byte marks the output as untouched, so a test can tell whether a refused
        // conversion wrote anything.
        std::memset(out, 0xEE, sizeof out);
        // The two tokens are temporaries that live until the end of this statement, so the
        // references passed on stay valid during the call.
        return ConvertConstantToType(*token(from), static_cast<const uint8_t*>(value), *token(to, scale), out);
    };
    const int16_t small = -5;
    // 100000 does not fit 16 bits, and the 5000000000 below does not fit 32 bits, whose largest
    // signed value is 2147483647.
    const int32_t big = 100000, negative = -7;
    const int64_t huge = 5000000000LL;
    const uint16_t word = 65535;
    const double real = -2.0, fraction = 2.5, stamp = 730519.0 * kMSecsPerDay;
    const int32_t date = 730519;

    ASSERT_TRUE(convert(ftInt16, &small, ftInt32));
    int32_t i32;
    std::memcpy(&i32, out, 4);
    EXPECT_EQ(i32, -5);
    // The unsigned source must widen to 65535; read as a signed number the same bits would give
    // -1.
    ASSERT_TRUE(convert(ftUInt16, &word, ftInt32));
    std::memcpy(&i32, out, 4);
    EXPECT_EQ(i32, 65535);
    ASSERT_TRUE(convert(ftInt32, &negative, ftInt64));
    int64_t i64;
    std::memcpy(&i64, out, 8);
    EXPECT_EQ(i64, -7);
    // A double converts to an integer type when it is whole, with its sign kept.
    ASSERT_TRUE(convert(ftFloat, &real, ftInt16));
    int16_t i16;
    std::memcpy(&i16, out, 2);
    EXPECT_EQ(i16, -2);
    ASSERT_TRUE(convert(ftInt64, &huge, ftFloat));
    double f;
    std::memcpy(&f, out, 8);
    EXPECT_EQ(f, 5e9);
    ASSERT_TRUE(convert(ftDate, &date, ftTimeStamp));
    std::memcpy(&f, out, 8);
    EXPECT_EQ(f, stamp);
    ASSERT_TRUE(convert(ftTimeStamp, &stamp, ftDate));
    std::memcpy(&i32, out, 4);
    EXPECT_EQ(i32, date);
    ASSERT_TRUE(convert(ftFloat, &fraction, ftBCD, 2));
    EXPECT_EQ(BCDToCurrValue(out), 25000);

    // Values that would change, and pairs that never meet.
    EXPECT_FALSE(convert(ftInt32, &big, ftInt16));
    EXPECT_FALSE(convert(ftInt32, &negative, ftUInt16));
    EXPECT_FALSE(convert(ftInt64, &huge, ftInt32));
    EXPECT_FALSE(convert(ftFloat, &fraction, ftInt32));
    EXPECT_FALSE(convert(ftInt32, &big, ftString));
    EXPECT_FALSE(convert(ftString, "1", ftInt32));
    // This looks at the last call only, since each call fills the output again.
    EXPECT_EQ(out[0], 0xEE);
    // NaN has no integer counterpart, so it must be refused and not cast.
    const double nan = std::nan("");
    EXPECT_FALSE(convert(ftFloat, &nan, ftInt64));
    // One third has no finite decimal form, so no scale can hold it exactly, and the four decimals
    // asked for here are refused.
    const double third = 1.0 / 3.0;
    EXPECT_FALSE(convert(ftFloat, &third, ftBCD, 4));
}

TEST_F(ExpPrepareTest, FoldsOnlyColumnFreeOperandsOfComparisonsFunctionsAndPredicates) {
    {
        // Two steps meet here: 10 * 2 is first worked out as one constant, and that constant then
        // takes the column's type, giving the double 20.0.
        TExpTokenPtr tree = Prepared("FloatCol > 10 * 2");
        EXPECT_EQ(tree->Right->TokenClass, tcConstant);
        EXPECT_EQ(tree->Right->DataType, ftFloat);
        EXPECT_EQ(ValueOf<double>(tree->Right), 20.0);
    }
    {
        // The arithmetic operand holding the column stays as it is; only 10 is folded.
        TExpTokenPtr tree = Prepared("FloatCol * 2 > 10");
        ASSERT_EQ(tree->Left->TokenClass, tcBinary);
        EXPECT_EQ(tree->Left->Right->TokenClass, tcConstant);
        // The 2 belongs to arithmetic, not to a comparison, so it keeps the type the checker gave
        // it, while the 10 takes the type of the whole left side.
        EXPECT_EQ(tree->Left->Right->DataType, Source->Left->Right->DataType);
        EXPECT_EQ(tree->Right->DataType, Source->Left->DataType);
    }
    {
        TExpTokenPtr tree = Prepared("SUBSTRING(Name FROM 1 + 1 FOR 2) = 'mi'");
        const TExpToken* call = tree->Left;
        ASSERT_EQ(call->Arguments.size(), 3u);
        EXPECT_EQ(call->Arguments[0]->TokenClass, tcColumn);
        EXPECT_EQ(call->Arguments[1]->TokenClass, tcConstant);
        // The folded argument is a plain constant with no operands left, and the call is still its
        // parent.
        EXPECT_EQ(call->Arguments[1]->Left, nullptr);
        EXPECT_EQ(call->Arguments[1]->Parent, call);
    }
    {
        TExpTokenPtr tree = Prepared("IntCol IN (1, 1 + 2) AND IntCol BETWEEN 1 AND 2 * 5");
        const TExpToken* in = tree->Left;
        // Argument 0 is the tested column and the list follows it, so Arguments[2] is the second
        // list entry, 1 + 2 = 3. BETWEEN has the value, the lower and the upper bound in that
        // order, which makes its Arguments[2] the 2 * 5 = 10.
        ASSERT_EQ(in->Arguments.size(), 3u);
        EXPECT_EQ(in->Arguments[2]->TokenClass, tcConstant);
        EXPECT_EQ(in->Arguments[2]->DataType, ftInt32);
        EXPECT_EQ(ValueOf<int32_t>(in->Arguments[2]), 3);
        const TExpToken* between = tree->Right;
        EXPECT_EQ(ValueOf<int32_t>(between->Arguments[2]), 10);
    }
}

TEST_F(ExpPrepareTest, CheckedTreeIsLeftUnchanged) {
    TExpTokenPtr checked = Checked("Name = 'Sm*' AND Name LIKE 'Jo%' AND FloatCol > 10 * 2 OR IntCol IN (1, 2.0)");
    // A deep copy taken before preparation serves as the reference, since the checked tree cannot
    // be compared with its own earlier state.
    TExpTokenPtr before(CopyExpTokenTree(checked.get()));
    TExpTokenPtr prepared = Prepared(checked.get(), kIgnoreCase);
    EXPECT_TRUE(ExpTokenTreesEqual(checked.get(), before.get()));
    // Comparing contents is not enough, as the two trees could still share nodes. The first walk
    // collects every address of the checked tree, and the second makes sure the prepared tree has
    // none of them, neither as a node nor as a parent.
    std::set<const TExpToken*> source;
    std::vector<const TExpToken*> pending{checked.get()};
    while (!pending.empty()) {
        const TExpToken* n = pending.back();
        pending.pop_back();
        if (n == nullptr) continue;
        source.insert(n);
        pending.push_back(n->Left);
        pending.push_back(n->Right);
        for (const TExpToken* a : n->Arguments) pending.push_back(a);
    }
    pending.push_back(prepared.get());
    while (!pending.empty()) {
        const TExpToken* n = pending.back();
        pending.pop_back();
        if (n == nullptr) continue;
        EXPECT_EQ(source.count(n), 0u);
        // A node that borrows links would point into the other tree and would not free its
        // operands.
        EXPECT_FALSE(n->BorrowsLinks());
        // The root is left out, because it has no parent within the tree.
        if (n != prepared.get()) {
            EXPECT_EQ(source.count(n->Parent), 0u);
            EXPECT_NE(n->Parent, nullptr);
        }
        pending.push_back(n->Left);
        pending.push_back(n->Right);
        for (const TExpToken* a : n->Arguments) pending.push_back(a);
    }
    // The checked tree can go first.
    checked.reset();
    // IntCol 2 matches the 2.0 of the list, so the right side of OR is true even though the name
    // is NULL. In the next row neither side holds: \"smith\" has neither prefix, and 3 is not in
    // the list.
    EXPECT_TRUE(Holds(prepared.get(), TRow().Set<int32_t>(2, 2)));
    EXPECT_FALSE(Holds(prepared.get(), TRow().Text("smith").Set<int32_t>(2, 3)));
}

// ---- Long values in the wire form ----

// The value of every node under the row, in walk order (node, Left, Right, arguments).
std::vector<std::string> NodeValues(const TExpToken* tree, const TRow& row) {
    // The explicit stack makes the order of the result predictable, so two lists can be compared
    // entry by entry after a tree has been written and read back.
    std::vector<std::string> values;
    std::vector<const TExpToken*> pending{tree};
    while (!pending.empty()) {
        const TExpToken* node = pending.back();
        pending.pop_back();
        if (node == nullptr) continue;
        TExpTokenPtr value = EvaluateExpToken(node, reinterpret_cast<const uint8_t*>(&row), Values(), 0, 0);
        // Type and size go in front of the bytes, so a value that reads the same but changed its
        // type or length still counts as different.
        std::string shown = std::to_string(value->DataType) + "/" + std::to_string(value->DataSize) + ":";
        if (value->IsNull != 0) {
            shown += "NULL";
        } else {
            // A size larger than the buffer is reported as a failure, and the min below keeps the
            // copy inside the buffer even then.
            EXPECT_LE(value->DataSize, value->BufferSize);
            shown.append(reinterpret_cast<const char*>(value->Data),
                         static_cast<size_t>(std::min(value->DataSize, value->BufferSize)));
        }
        values.push_back(shown);
        // The stack returns the last entry first, so children are pushed backwards: the arguments
        // from the last to the first, then Right, then Left.
        for (auto it = node->Arguments.rbegin(); it != node->Arguments.rend(); ++it) pending.push_back(*it);
        pending.push_back(node->Right);
        pending.push_back(node->Left);
    }
    return values;
}

// What the linked form carries: every node's own record, through Left, Right and Third.
bool SameLinkedRecords(const TExpToken* a, const TExpToken* b) {
    // Two missing children are equal, while one missing against one present is not.
    if (a == nullptr || b == nullptr) return a == b;
    // ExpTokenTreesEqual leaves Third out, and in this form Third carries part of the tree, so a
    // comparison of its own is needed. It recurses, which suits the short trees of these tests
    // only.
    return a->SameNode(*b) && SameLinkedRecords(a->Left, b->Left) && SameLinkedRecords(a->Right, b->Right) &&
           SameLinkedRecords(a->Third, b->Third);
}

// Takes the largest DataSize over the node itself, Left, Right and the arguments; an empty tree
// gives 0.
int32_t LongestValue(const TExpToken* tree) {
    int32_t longest = 0;
    std::vector<const TExpToken*> pending{tree};
    while (!pending.empty()) {
        const TExpToken* node = pending.back();
        pending.pop_back();
        if (node == nullptr) continue;
        longest = std::max(longest, node->DataSize);
        pending.push_back(node->Left);
        pending.push_back(node->Right);
        for (const TExpToken* a : node->Arguments) pending.push_back(a);
    }
    return longest;
}

// Joins, text functions, choices and CASTs whose values outgrow the first value buffer are
// written in both forms, read back equal and answer as before, checked and prepared alike. The
// linked form has no place for the arguments of COALESCE and IFNULL and refuses those trees.
TEST_F(ExpPrepareTest, LongValuesWriteAndReadBackInBothForms) {
    const struct {
        const char* Text;
        // Joins add the lengths without their terminators, then one byte for a single terminator.
        // First || ' ' || Last is 150 + 1 + 150 + 1 = 302, Remark || First is 299 + 150 + 1 = 450,
        // and the two CASTs give 250 + 250 + 1 = 501.
        int32_t Longest;  // size of the longest value in the checked tree
        bool LinkedRefused = false;
    } cases[] = {
        {"First || ' ' || Last = 'ab cd'", 302},
        {"UPPER(First || Last) = 'ABCD'", 301},
        {"LOWER(Remark || First) <> ''", 450},
        {"SUBSTRING(First || Last FROM 2 FOR 300) = 'bcd'", 301},
        {"TRIM(BOTH ' ' FROM First || Last) = 'abcd'", 301},
        {"TRIM(LEADING 'f' FROM Last || First) <> ''", 301},
        {"IF(Active, First || Last, City) = 'abcd'", 301},
        {"COALESCE(First || Last, '') = 'abcd'", 301, true},
        {"IFNULL(City THEN First || Last ELSE City) = 'abcd'", 301, true},
        {"CAST(IntCol AS CHAR(250)) || CAST(Name AS CHAR(250)) = '2Smith'", 501},
        {"First || Last LIKE 'ab%'", 301},
        {"Remark || First NOT LIKE '%f'", 450},
        {"First || Last IN ('x', 'abcd')", 301},
        {"Remark || First || Last = 'ab'", 600},
    };
    // The rows are all NULL, then short texts, then texts that fill First, Last and Remark to the
    // last byte, so the joined values really use the enlarged buffers.
    const std::vector<TRow> rows = {
        TRow(),
        TRow().Text("Smith").Set<int32_t>(2, 2).Text(9, "ab").Text(10, "cd").Text(11, "").Text(12, "Oslo")
            .Set<uint16_t>(13, 1),
        TRow().Text("x").Set<int32_t>(2, -7).Text(9, std::string(150, 'f')).Text(10, std::string(150, 'l'))
            .Text(11, std::string(299, 'r')).Set<uint16_t>(13, 0),
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        TExpTokenPtr checked = Checked(c.Text);
        EXPECT_EQ(LongestValue(checked.get()), c.Longest);
        TExpTokenPtr prepared = Prepared(checked.get());
        for (const TExpToken* tree : {checked.get(), prepared.get()}) {
            SCOPED_TRACE(tree == checked.get() ? "checked" : "prepared");
            // The answers are taken before anything is written, as the reference for the tree that
            // is read back.
            std::vector<std::vector<std::string>> before;
            for (const TRow& row : rows) before.push_back(NodeValues(tree, row));

            exp_testing::Bytes bytes;
            EXPECT_NO_THROW(bytes = exp_testing::Written(const_cast<TExpToken*>(tree)));
            TExpToken* read = nullptr;
            // If writing threw, the bytes are still empty. The failure is already recorded, so
            // reading is skipped and the remaining cases can run.
            if (!bytes.empty()) {
                // The reader returns how many bytes it used, which must be all of them; less would
                // mean that the written form holds something the reader does not expect.
                EXPECT_EQ(ReadExpTokenTree(bytes.data(), static_cast<int32_t>(bytes.size()), read),
                          static_cast<int32_t>(bytes.size()));
            }
            TExpTokenPtr back(read);
            EXPECT_NE(back, nullptr);
            EXPECT_TRUE(ExpTokenTreesEqual(tree, back.get()));
            for (size_t r = 0; r < rows.size() && back != nullptr; ++r)
                EXPECT_EQ(NodeValues(back.get(), rows[r]), before[r]) << "row " << r;

            // The linked form, from a copy rewritten for it.
            TExpTokenPtr moved(CopyExpTokenTree(tree));
            if (c.LinkedRefused) {
                EXPECT_EQ(testing::ErrorCodeOf([&] { MoveArgumentsToLinks(moved.get()); }), KAVORI_REMOTEVERSION);
                continue;
            }
            MoveArgumentsToLinks(moved.get());
            exp_testing::Bytes linked;
            EXPECT_NO_THROW(linked = exp_testing::Written(moved.get(), true));
            if (linked.empty()) continue;
            // The reader moves this position forward, and it must end exactly at the end of the
            // bytes.
            int32_t position = 0;
            TExpTokenPtr linkedBack(exp_testing::ReadLinked(linked, position));
            EXPECT_EQ(position, static_cast<int32_t>(linked.size()));
            EXPECT_TRUE(SameLinkedRecords(moved.get(), linkedBack.get()));
        }
    }
}

TEST_F(ExpPrepareTest, LongChainsArePreparedWithoutRecursion) {
    // The 20000 terms joined by OR form one long chain, as deep as it has operators. A recursive
    // walk would need a stack frame for each level.
    std::string text = "IntCol = 0";
    for (int i = 1; i < 20000; ++i) text += " OR IntCol = " + std::to_string(i);
    TExpTokenPtr tree = Prepared(text);
    // The last term must have survived preparation; 20000 is one past it and matches none.
    EXPECT_TRUE(Holds(tree.get(), TRow().Set<int32_t>(2, 19999)));
    EXPECT_FALSE(Holds(tree.get(), TRow().Set<int32_t>(2, 20000)));
}

// An absent filter stays absent, so callers need not test for it first.
TEST_F(ExpPrepareTest, NilPreparesToNil) { EXPECT_EQ(PrepareExpTokenTree(nullptr, Values(), 0, 0, false, false), nullptr); }

}  // namespace
}  // namespace kavori
