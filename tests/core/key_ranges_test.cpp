/*
 * The tests build key shapes and collations by hand, run the functions that pad, step and set keys
 * on a copy of a key, and compare the bytes with a written-out result. Each row of the case table
 * goes through Apply, which puts the key in a larger marked buffer so that writes past its end
 * show. Plain gives byte order and Synthetic a reversed order with equal pairs, so code that mixes
 * up byte order and map order yields different bytes. The last test takes a real language's map
 * and checks relations between characters, not fixed bytes.
 */
#include "engine/core/key_ranges.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

namespace kavori {
namespace {

using Key = std::vector<uint8_t>;

// Not zero, so the language rules apply; Plain passes 0 to get byte order.
constexpr uint16_t kLanguage = 0x0409;

// A collation unlike byte order: the map runs from 0xFF down to 0x00, and each two neighbours of
// the map (0xFF and 0xFE, 0xFD and 0xFC, ...) compare equal.
TCharMap ReversedMap() {
    TCharMap map{};
    // The map goes from position to character: position 10 holds 0xF5 and position 12 holds 0xF3.
    for (int i = 0; i < 256; ++i) map[i] = static_cast<uint8_t>(255 - i);
    return map;
}
const TCharMap kReversed = ReversedMap();

// Halving the map position makes the pairs: 0xFF and 0xFE both get rank 0, 0xFD and 0xFC rank 1.
// It must agree with ReversedMap, whose order may never go down in rank. The language and sort ids
// are ignored.
int ComparePairs(uint16_t, uint16_t, char c1, char c2) {
    const int rank1 = (255 - static_cast<uint8_t>(c1)) / 2;
    const int rank2 = (255 - static_cast<uint8_t>(c2)) / 2;
    return (rank1 > rank2) - (rank1 < rank2);
}

TCharMap IdentityMap() {
    TCharMap map{};
    std::iota(map.begin(), map.end(), 0);
    return map;
}
const TCharMap kIdentity = IdentityMap();

// Both collations point at the namespace-level maps instead of holding them, so a map must outlive
// the collation made from it.
TKeyCollation Plain() { return TKeyCollation{0, 0, &kIdentity, CompareCharsLocale}; }
TKeyCollation Synthetic() { return TKeyCollation{kLanguage, 0, &kReversed, ComparePairs}; }

// Builds a shape whose key length counts one null byte before each field, plus 4 bytes when the
// key is not unique. For {ftString, 5} and {ftInt32, 4} that is 6 + 5 = 11.
TKeyShape Shape(uint8_t index, std::vector<TKeyShape::TField> fields, bool unique = true) {
    TKeyShape shape;
    shape.IndexNo = index;
    shape.FieldCount = static_cast<uint8_t>(fields.size());
    int length = unique ? 0 : 4;
    for (size_t i = 0; i < fields.size(); ++i) {
        shape.Fields[i] = fields[i];
        length += fields[i].KeySize + 1;
    }
    shape.KeyLength = static_cast<uint16_t>(length);
    return shape;
}

// No fields are listed here: the index number alone selects the layout, which ByteTypes below
// checks position by position.
TKeyShape TextIndexShape() {
    TKeyShape shape;
    shape.IndexNo = kFullTextIndex;
    shape.KeyLength = 68;
    return shape;
}

// {string of 5 key bytes, int32}: offsets 0 (null), 1-5 (text), 6 (null), 7-10 (int).
const TKeyShape kStringInt = Shape(1, {{ftString, 5}, {ftInt32, 4}});
const TKeyShape kInt = Shape(1, {{ftInt32, 4}});

Key Filled(size_t length, uint8_t value) { return Key(length, value); }

// Takes the key by value, so the caller's key stays as it was and one base key can serve many
// cases. The bytes must fit between from and the key's end, as nothing is grown.
Key WithBytes(Key key, size_t from, std::vector<uint8_t> bytes) {
    std::copy(bytes.begin(), bytes.end(), key.begin() + static_cast<long>(from));
    return key;
}

Key Range(Key key, size_t from, size_t to, uint8_t value) {  // bytes from..to inclusive
    for (size_t i = from; i <= to; ++i) key[i] = value;
    return key;
}

enum class Op { PadLow, PadHigh, Increment, Decrement, Lowest, Highest };

// Both keys have the shape's key length. Lowest and Highest take no prefix, so their rows give 0.
struct Case {
    const char* what;
    TKeyShape shape;
    TKeyCollation collation;
    Op op;
    int prefix;
    Key before;
    Key after;
};

Key Apply(const Case& c) {
    Key key = c.before;
    // The tail filled with 0xCC is a guard zone: the functions get a bare pointer, and a write
    // past the key would change one of these bytes. The resize after the check drops the tail so
    // that the result compares with the expected key.
    key.resize(kKeyBufferSize, 0xCC);
    switch (c.op) {
    case Op::PadLow: PadKeyLow(c.shape, c.collation, key.data(), c.prefix); break;
    case Op::PadHigh: PadKeyHigh(c.shape, c.collation, key.data(), c.prefix); break;
    case Op::Increment: IncrementKey(c.shape, c.collation, key.data(), c.prefix); break;
    case Op::Decrement: DecrementKey(c.shape, c.collation, key.data(), c.prefix); break;
    case Op::Lowest: SetLowestKey(c.shape, c.collation, key.data()); break;
    case Op::Highest: SetHighestKey(c.shape, c.collation, key.data()); break;
    }
    // Nothing is written past the key length.
    for (size_t i = c.before.size(); i < key.size(); ++i) EXPECT_EQ(key[i], 0xCC) << "offset " << i;
    key.resize(c.before.size());
    return key;
}

TEST(KeyRanges, ArithmeticByCase) {
    // Offsets 0-2 come before the text, 3-63 hold the text and 64-67 the closing integer. The
    // value 2 at offset 2 goes with the cases where a prefix of 3 bytes also keeps 'Q' and 'U', so
    // padding starts at offset 5 and overwrites 'X'.
    const Key word = WithBytes(Filled(68, 0x20), 0, {1, 0, 2, 'Q', 'U', 'X'});
    // Low and high are meant in map order, so the lowest character has the largest byte value. A
    // text field padded with plain 0 or 255 would be caught.
    const uint8_t low = kReversed[0];    // 0xFF
    const uint8_t high = kReversed[255];  // 0x00
    const Key stringInt = WithBytes(Filled(11, 0x55), 0, {1, 'a', 'b', 'c', 0, 0, 1, 0x80, 0, 0, 7});
    // Steps go between groups of equal characters. From position 10 the successor is 12, since 11
    // shares its rank 5; from position 11 the predecessor is 9, since 10 is equal. With a prefix
    // of 3, position 254 is already among the highest, so it wraps to position 0 and the character
    // before it moves from 10 to 12. A prefix with no room left, such as FF FF FF, stays as it is
    // and does not wrap to zeros.
    const Case cases[] = {
        // Byte order.
        {"step up with carry", kInt, Plain(), Op::Increment, 3, {1, 0x41, 0xFF, 9, 9}, {1, 0x42, 0x00, 9, 9}},
        {"step down with borrow", kInt, Plain(), Op::Decrement, 3, {1, 0x42, 0x00, 9, 9}, {1, 0x41, 0xFF, 9, 9}},
        {"all FF prefix stays", kInt, Plain(), Op::Increment, 3, {0xFF, 0xFF, 0xFF, 9, 9}, {0xFF, 0xFF, 0xFF, 9, 9}},
        {"all 00 prefix stays", kInt, Plain(), Op::Decrement, 3, {0, 0, 0, 9, 9}, {0, 0, 0, 9, 9}},
        {"pad low after prefix", kInt, Plain(), Op::PadLow, 2, {1, 2, 3, 4, 5}, {1, 2, 0, 0, 0}},
        {"pad at key length", kInt, Plain(), Op::PadHigh, 5, {1, 2, 3, 4, 5}, {1, 2, 3, 4, 5}},
        {"pad at key length, language", kStringInt, Synthetic(), Op::PadLow, 11, stringInt, stringInt},
        {"record status index ignores the language", Shape(kRecordStatusIndex, {{ftInt32, 4}}), Synthetic(),
         Op::PadHigh, 1, {0, 1, 2, 3, 4}, {0, 255, 255, 255, 255}},
        {"lowest key", kInt, Plain(), Op::Lowest, 0, {1, 2, 3, 4, 5}, Filled(5, 0)},
        {"highest key", kInt, Plain(), Op::Highest, 0, {1, 2, 3, 4, 5}, Filled(5, 255)},

        // Full-text index: its own rule whatever the language.
        {"text key at key length, low", TextIndexShape(), Plain(), Op::PadLow, 68, word, Range(word, 64, 67, 0)},
        {"text key at key length, high", TextIndexShape(), Synthetic(), Op::PadHigh, 68, word,
         Range(word, 64, 67, 255)},
        {"text key high after one", TextIndexShape(), Synthetic(), Op::PadHigh, 1, word,
         Range(Range(word, 3, 63, high), 64, 67, 255)},
        {"word prefix kept, language 0", TextIndexShape(), Plain(), Op::PadHigh, 3, word,
         Range(Range(word, 5, 63, 255), 64, 67, 255)},
        {"word prefix kept, language", TextIndexShape(), Synthetic(), Op::PadLow, 3, word,
         Range(Range(word, 5, 63, low), 64, 67, 0)},
        {"lowest text key", TextIndexShape(), Synthetic(), Op::Lowest, 0, word,
         Range(Range(Filled(68, 0), 3, 63, low), 64, 67, 0)},

        // Under a language: text bytes by the map, null bytes and other fields as bytes.
        {"pad low after the null byte", kStringInt, Synthetic(), Op::PadLow, 1, stringInt,
         WithBytes(Filled(11, 0), 0, {1, low, low, low, low, low})},
        {"pad high from the start", kStringInt, Synthetic(), Op::PadHigh, 0, stringInt,
         WithBytes(Filled(11, 255), 0, {255, high, high, high, high, high})},
        {"pad inside the text", kStringInt, Synthetic(), Op::PadHigh, 3, stringInt,
         WithBytes(Filled(11, 255), 0, {1, 'a', 'b', high, high, high})},
        {"null byte steps as a byte", kStringInt, Synthetic(), Op::Increment, 1, stringInt,
         WithBytes(stringInt, 0, {2})},
        {"successor skips an equal character", kStringInt, Synthetic(), Op::Increment, 2,
         WithBytes(stringInt, 1, {kReversed[10]}), WithBytes(stringInt, 1, {kReversed[12]})},
        {"predecessor skips an equal character", kStringInt, Synthetic(), Op::Decrement, 2,
         WithBytes(stringInt, 1, {kReversed[11]}), WithBytes(stringInt, 1, {kReversed[9]})},
        {"highest wraps to lowest and carries", kStringInt, Synthetic(), Op::Increment, 3,
         WithBytes(stringInt, 1, {kReversed[10], kReversed[254]}), WithBytes(stringInt, 1, {kReversed[12], low})},
        {"lowest wraps to highest and borrows", kStringInt, Synthetic(), Op::Decrement, 3,
         WithBytes(stringInt, 1, {kReversed[10], kReversed[1]}), WithBytes(stringInt, 1, {kReversed[9], high})},
        {"lowest key", kStringInt, Synthetic(), Op::Lowest, 0, stringInt,
         WithBytes(Filled(11, 0), 0, {0, low, low, low, low, low})},
        {"highest key", kStringInt, Synthetic(), Op::Highest, 0, stringInt,
         WithBytes(Filled(11, 255), 0, {1, high, high, high, high, high, 1})},
    };
    for (const Case& c : cases) {
        // Names the failing row, since the comparison below is the same line for the whole table.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Apply(c), c.after);
    }
}

TEST(KeyRanges, ByteTypes) {
    // Positions count from 1, unlike the offsets above, and a null byte has the type of the field
    // it precedes: in the 11-byte key, position 7 is the integer's null byte. One past the key's
    // end gives 0.
    const TKeyShape text = TextIndexShape();
    const std::pair<int, uint8_t> textCases[] = {{1, ftUInt16}, {3, ftUInt16}, {4, ftString}, {64, ftString},
                                                 {65, ftInt32}, {68, ftInt32}, {69, 0}};
    for (auto [position, type] : textCases) EXPECT_EQ(GetKeyByteType(text, position), type) << position;
    const std::pair<int, uint8_t> fieldCases[] = {{1, ftString}, {6, ftString}, {7, ftInt32}, {11, ftInt32}, {12, 0}};
    for (auto [position, type] : fieldCases) EXPECT_EQ(GetKeyByteType(kStringInt, position), type) << position;
}

TEST(KeyRanges, CollationCharacters) {
    const TKeyCollation c = Synthetic();
    // The index is the inverse of the map: 0xFF is its first entry and 0x00 its last.
    EXPECT_EQ(CollationCharIndex(c, 0xFF), 0);
    EXPECT_EQ(CollationCharIndex(c, 0x00), 255);
    // Being lowest or highest goes by comparison, not by position: 0xFE is second in the map but
    // equals 0xFF. 0x02 has rank 126, one below the top rank 127, so it is not highest.
    EXPECT_TRUE(IsLowestChar(c, 0xFE));
    EXPECT_TRUE(IsHighestChar(c, 0x01));
    EXPECT_FALSE(IsHighestChar(c, 0x02));
    EXPECT_EQ(NextCollationChar(c, 0x01), 0x00);  // nothing after: the map's last
    EXPECT_EQ(PriorCollationChar(c, 0xFE), 0xFF);  // nothing before: the map's first
}

// With a real language the successor of every character that is not the highest compares above
// it, and every character the map places between them compares equal to it.
TEST(KeyRanges, RealCollationSteps) {
    TCharMap map{};
    BuildCharMap(kLanguage, 0, map);
    const TKeyCollation c{kLanguage, 0, &map, CompareCharsLocale};
    for (int i = 0; i < 256; ++i) {
        const auto ch = static_cast<uint8_t>(i);
        // The highest characters have no successor that compares above them, so the checks below
        // cannot hold for them.
        if (IsHighestChar(c, ch)) continue;
        const uint8_t next = NextCollationChar(c, ch);
        SCOPED_TRACE(i);
        EXPECT_GT(CompareCharsLocale(kLanguage, 0, static_cast<char>(next), static_cast<char>(ch)), 0);
        // Walks the map from just after the character up to its successor. Anything passed that
        // compared above the character would have been a nearer successor.
        for (int k = CollationCharIndex(c, ch) + 1; map[k] != next; ++k) {
            EXPECT_EQ(CompareCharsLocale(kLanguage, 0, static_cast<char>(map[k]), static_cast<char>(ch)), 0);
        }
        // Stepping back need not return the same byte, only an equal one: in the synthetic map,
        // position 10 goes up to 12 and back down to 11.
        EXPECT_EQ(CompareCharsLocale(kLanguage, 0, static_cast<char>(PriorCollationChar(c, next)),
                                     static_cast<char>(ch)),
                  0);
    }
}

}  // namespace
}  // namespace kavori
