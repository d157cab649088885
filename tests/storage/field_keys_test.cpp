/*
 * Checks how field values become key segments whose plain byte order is the order of the values. A
 * segment is one null byte, set by the caller, and the key form that EncodeKeyField writes behind
 * it from a scratch buffer. Desc builds the field descriptor, and the KeyOf helpers run a single
 * value through the encoder. The SortKeys tests go one level up: SortFixture lays out a whole
 * record, BuildSortKey joins the segments of its fields and the record id, and CompareSortKeys
 * orders two such keys. With a language set, the comparison orders the texts by that language and
 * reverses descending fields, so the bytes are not inverted.
 */
#include "engine/storage/field_keys.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "engine/storage/sql_format.h"
#include "tests/common/null_key_segments.h"

namespace kavori {
namespace {

using Bytes = std::vector<uint8_t>;

// A descriptor image with the fields the keys read.
struct Desc {
    std::array<uint8_t, kFieldDescSize> image{};

    // The default offset 9 is the first byte behind the record id, which takes bytes 5 to 8 of a
    // record.
    Desc(uint8_t type, uint8_t declaredSize = 0, uint16_t offset = 9, bool descending = false,
         uint8_t subType = 0) {
        image[kFieldDescTypeOfs] = type;
        image[kFieldDescSubTypeOfs] = subType;
        image[kFieldDescSizeOfs] = declaredSize;
        // The offset is stored low byte first: 16 becomes 0x10, 0x00.
        image[kFieldDescOffsetOfs] = static_cast<uint8_t>(offset);
        image[kFieldDescOffsetOfs + 1] = static_cast<uint8_t>(offset >> 8);
        image[kFieldDescDescendingOfs] = descending ? 1 : 0;
        // The physical size is worked out from the type and the declared size, so this call has to
        // follow the lines that store them. A string declared as 20 gets 21.
        SetFieldDataSize(image.data());
    }
    const uint8_t* data() const { return image.data(); }
    uint8_t physSize() const { return image[kFieldDescPhysSizeOfs]; }
};

// Encodes one value (given as its stored bytes) and returns the segment without its null byte.
Bytes KeyOf(const Desc& d, const void* stored, size_t storedSize, bool caseInsensitive = false,
            bool descending = false, uint16_t languageId = 0) {
    // The encoder may upper-case a text in its source buffer, so the value is copied to a scratch
    // buffer and the caller's bytes stay as they were.
    std::array<uint8_t, kKeyScratchSize> scratch{};
    std::memcpy(scratch.data(), stored, storedSize);
    // One byte more than the key size, for the null byte in front; the 1 below marks the value as
    // present.
    Bytes segment(GetFieldKeySize(d.data()) + 1, 0);
    segment[0] = 1;
    EncodeKeyField(d.data(), scratch.data(), segment.data(), caseInsensitive, descending, languageId, 0);
    // The null byte is dropped here, so the expected lists in the tests hold the value's bytes
    // alone.
    return Bytes(segment.begin() + 1, segment.end());
}

// T decides how many bytes are stored, so it has to match the field type: uint16_t for ftBoolean,
// double for ftTimeStamp.
template <typename T>
Bytes KeyOfValue(uint8_t type, T value) {
    return KeyOf(Desc(type), &value, sizeof value);
}

Bytes KeyOfText(const std::string& text, uint8_t declaredSize, bool caseInsensitive = false,
                bool descending = false, uint16_t languageId = 0) {
    // The text is copied without its NUL; the zeroed scratch supplies it.
    std::array<uint8_t, kKeyScratchSize> scratch{};
    std::memcpy(scratch.data(), text.data(), text.size());
    const Desc d(ftString, declaredSize);
    Bytes segment(GetFieldKeySize(d.data()) + 1, 0);
    segment[0] = 1;
    EncodeKeyField(d.data(), scratch.data(), segment.data(), caseInsensitive, descending, languageId, 0);
    return segment;  // with the null byte
}

// Currency counts in ten-thousandths: 15000 stands for 1.5 and -10000 for -1.
Bytes BCD(Currency c, uint8_t decimals = 4) {
    Bytes b(kBCDSize);
    EXPECT_TRUE(CurrToBCDValue(decimals, b.data(), c));
    return b;
}

TEST(FieldKeys, PhysicalAndKeySizes) {
    struct Case {
        uint8_t type, declared, physical, key;
    };
    // A key is as long as the stored value except for ftBCD, whose 34 bytes shrink to an 8-byte
    // integer. A string adds one byte for its NUL, 250 to 251, but a declared 255 stays 255, as
    // 256 would not fit the one-byte size.
    const Case cases[] = {
        {ftString, 20, 21, 21}, {ftString, 250, 251, 251}, {ftDate, 0, 4, 4},     {ftBlob, 0, 8, 8},
        {ftBoolean, 0, 2, 2},   {ftInt16, 0, 2, 2},         {ftInt32, 0, 4, 4},    {ftFloat, 0, 8, 8},
        {ftBCD, 0, 34, 8},      {ftBytes, 16, 16, 16},      {ftTime, 0, 4, 4},     {ftTimeStamp, 0, 8, 8},
        {ftUInt16, 0, 2, 2},    {ftUInt32, 0, 4, 4},        {ftExtended, 0, 10, 10}, {ftVarBytes, 100, 100, 100},
        {ftInt64, 0, 8, 8},     {17, 12, 12, 12},           {ftString, 255, 255, 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "type " << int(c.type) << " declared " << int(c.declared));
        Desc d(c.type, c.declared);
        EXPECT_EQ(d.physSize(), c.physical);
        EXPECT_EQ(GetFieldKeySize(d.data()), c.key);
    }
    Desc bcd(ftBCD);
    bcd.image[kFieldDescDecimalsOfs] = 2;
    // The scale is read from the image, so the declared decimals are written first.
    SetFieldDataScale(bcd.image.data());
    EXPECT_EQ(bcd.image[kFieldDescPhysDecimalsOfs], 2);
}

TEST(FieldKeys, KeyBytesPerType) {
    struct Case {
        const char* name;
        Bytes key, expected;
    };
    // Doubles key high byte first. A positive one gets its sign bit set, 1.0 going from 3F F0 to
    // BF F0. A negative one has every bit inverted, -1.0 going from BF F0 to 40 0F FF, so that a
    // larger magnitude sorts lower. Minus zero is the exception: it takes the key of plus zero,
    // because the two values are equal. A NaN follows its sign bit, which is why nan and -nan have
    // separate rows.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {"int32 0", KeyOfValue<int32_t>(ftInt32, 0), {0x80, 0, 0, 0}},
        {"int32 -1", KeyOfValue<int32_t>(ftInt32, -1), {0x7F, 0xFF, 0xFF, 0xFF}},
        {"int32 1", KeyOfValue<int32_t>(ftInt32, 1), {0x80, 0, 0, 1}},
        {"int32 min", KeyOfValue<int32_t>(ftInt32, INT32_MIN), {0, 0, 0, 0}},
        {"date 693594", KeyOfValue<int32_t>(ftDate, 693594), {0x80, 0x0A, 0x95, 0x5A}},
        {"time 1000", KeyOfValue<int32_t>(ftTime, 1000), {0x80, 0, 0x03, 0xE8}},
        {"int16 -2", KeyOfValue<int16_t>(ftInt16, -2), {0x7F, 0xFE}},
        {"uint16 1", KeyOfValue<uint16_t>(ftUInt16, 1), {0x00, 0x01}},
        {"uint16 0x8001", KeyOfValue<uint16_t>(ftUInt16, 0x8001), {0x80, 0x01}},
        {"boolean true", KeyOfValue<uint16_t>(ftBoolean, 1), {0x00, 0x01}},
        {"int64 -1", KeyOfValue<int64_t>(ftInt64, -1), {0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"int64 256", KeyOfValue<int64_t>(ftInt64, 256), {0x80, 0, 0, 0, 0, 0, 0x01, 0}},
        {"double 1.0", KeyOfValue<double>(ftFloat, 1.0), {0xBF, 0xF0, 0, 0, 0, 0, 0, 0}},
        {"double -1.0", KeyOfValue<double>(ftFloat, -1.0), {0x40, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"double +0.0", KeyOfValue<double>(ftFloat, 0.0), {0x80, 0, 0, 0, 0, 0, 0, 0}},
        {"double -0.0", KeyOfValue<double>(ftFloat, -0.0), {0x80, 0, 0, 0, 0, 0, 0, 0}},
        {"timestamp 1.0", KeyOfValue<double>(ftTimeStamp, 1.0), {0xBF, 0xF0, 0, 0, 0, 0, 0, 0}},
        {"+NaN", KeyOfValue<double>(ftFloat, nan), {0xFF, 0xF8, 0, 0, 0, 0, 0, 0}},
        {"-NaN", KeyOfValue<double>(ftFloat, -nan), {0x00, 0x07, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"uint32 stored bytes", KeyOfValue<uint32_t>(ftUInt32, 0x01020304), {0x04, 0x03, 0x02, 0x01}},
        {"blob stored bytes", KeyOfValue<uint64_t>(ftBlob, 0x0807060504030201ull), {1, 2, 3, 4, 5, 6, 7, 8}},
        {"bcd 1.5", KeyOf(Desc(ftBCD), BCD(15000).data(), kBCDSize), {0x80, 0, 0, 0, 0, 0, 0x3A, 0x98}},
        {"bcd -1", KeyOf(Desc(ftBCD), BCD(-10000).data(), kBCDSize),
         {0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xD8, 0xF0}},
        {"bcd precision 0", KeyOf(Desc(ftBCD), Bytes(kBCDSize, 0).data(), kBCDSize), {0x80, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.key, c.expected);
    }
    // Extended floats key as their 10 stored bytes.
    uint8_t ext[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    EXPECT_EQ(KeyOf(Desc(ftExtended), ext, 10), Bytes(ext, ext + 10));
}

TEST(FieldKeys, BcdKeysAtFourDecimalsAndSaturates) {
    // 1.00001 and 1.00002: precision 6, 5 places, digits packed two per byte.
    Bytes a(kBCDSize, 0), b(kBCDSize, 0);
    // Byte 0 holds the precision, byte 1 the number of places, and the digits start at byte 2. The
    // bytes 10 00 01 are the digits 1 0 0 0 0 1, read as 1.00001.
    a[0] = b[0] = 6;
    a[1] = b[1] = 5;
    a[2] = b[2] = 0x10;
    a[4] = 0x01;
    b[4] = 0x02;
    // Four decimals survive, so both values become 1.0000 and share the key of the integer 10000.
    // An index cannot tell them apart.
    EXPECT_EQ(KeyOf(Desc(ftBCD), a.data(), kBCDSize), KeyOf(Desc(ftBCD), b.data(), kBCDSize));
    EXPECT_EQ(KeyOfValue<int64_t>(ftInt64, 10000), KeyOf(Desc(ftBCD), a.data(), kBCDSize));

    // 32 nines: far beyond the currency range keys as its largest value, negated as the smallest.
    Bytes huge(kBCDSize, 0);
    huge[0] = 32;
    std::memset(huge.data() + 2, 0x99, 16);
    EXPECT_EQ(KeyOf(Desc(ftBCD), huge.data(), kBCDSize), Bytes(8, 0xFF));
    // The high bit of the places byte is the sign.
    huge[1] = 0x80;
    EXPECT_EQ(KeyOf(Desc(ftBCD), huge.data(), kBCDSize), Bytes(8, 0x00));
}

// Byte order of keys must follow the order of the values.
TEST(FieldKeys, KeyOrderFollowsValueOrder) {
    // The seed is fixed, so a failing pair turns up again on the next run.
    std::mt19937_64 rng(7);
    // Vectors of uint8_t compare byte by byte as unsigned values, the same order that memcmp
    // gives. The result is brought to -1, 0 or 1. A failed assert leaves just this lambda, so the
    // loops go on with the next pair.
    auto check = [](const Bytes& ka, const Bytes& kb, int expected, const std::string& what) {
        const int got = (ka > kb) - (ka < kb);
        ASSERT_EQ(got, expected) << what;
    };
    for (int i = 0; i < 2000; ++i) {
        // About one y in seven repeats x. Two random 32-bit values are hardly ever equal, so the
        // result 0 would otherwise go untested.
        const auto x = static_cast<int32_t>(rng()), y = static_cast<int32_t>(rng() % 7 == 0 ? x : rng());
        check(KeyOfValue(ftInt32, x), KeyOfValue(ftInt32, y), (x > y) - (x < y), "int32");
        const auto s = static_cast<int16_t>(x), t = static_cast<int16_t>(y);
        check(KeyOfValue(ftInt16, s), KeyOfValue(ftInt16, t), (s > t) - (s < t), "int16");
        const auto u = static_cast<uint16_t>(x), v = static_cast<uint16_t>(y);
        check(KeyOfValue(ftUInt16, u), KeyOfValue(ftUInt16, v), (u > v) - (u < v), "uint16");
        const auto p = static_cast<int64_t>(rng()), q = static_cast<int64_t>(rng());
        check(KeyOfValue(ftInt64, p), KeyOfValue(ftInt64, q), (p > q) - (p < q), "int64");
        // Every fifth round compares with the next currency step, 0.0001 higher, which is the
        // smallest difference the key has to keep.
        const Currency cp = p / 1000, cq = (i % 5 == 0) ? cp + 1 : q / 1000;
        check(KeyOf(Desc(ftBCD), BCD(cp).data(), kBCDSize), KeyOf(Desc(ftBCD), BCD(cq).data(), kBCDSize),
              (cp > cq) - (cp < cq), "bcd");
    }
    const double doubles[] = {-std::numeric_limits<double>::infinity(),
                              -1e300,
                              -1.0,
                              -std::numeric_limits<double>::denorm_min(),
                              0.0,
                              std::numeric_limits<double>::denorm_min(),
                              0.5,
                              1.0,
                              1.0000000000000002,
                              1e300,
                              std::numeric_limits<double>::infinity()};
    // Takes all 121 ordered pairs, each value with itself included. The hardest neighbours are the
    // smallest denormals around zero and 1.0 beside the next double above it.
    for (double a : doubles)
        for (double b : doubles) check(KeyOfValue(ftFloat, a), KeyOfValue(ftFloat, b), (a > b) - (a < b), "double");
    // A NaN sorts by its sign bit: beyond the infinities.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    check(KeyOfValue(ftFloat, nan), KeyOfValue(ftFloat, std::numeric_limits<double>::infinity()), 1, "+nan");
    check(KeyOfValue(ftFloat, -nan), KeyOfValue(ftFloat, -std::numeric_limits<double>::infinity()), -1, "-nan");
}

TEST(FieldKeys, StringKeys) {
    // The text with its NUL, the rest zero.
    EXPECT_EQ(KeyOfText("AB", 4), (Bytes{1, 'A', 'B', 0, 0, 0}));
    // A text of the full declared length still keeps its NUL, because the physical size is one
    // more than the declared size.
    EXPECT_EQ(KeyOfText("ABCD", 4), (Bytes{1, 'A', 'B', 'C', 'D', 0}));
    // Case-insensitive keys under language 0 are identical for abc and ABC.
    EXPECT_EQ(KeyOfText("abc", 10, true), KeyOfText("ABC", 10, true));
    // A case-insensitive key is the upper-cased text and nothing more, so it also equals the
    // case-sensitive key of ABC.
    EXPECT_EQ(KeyOfText("abc", 10, true), KeyOfText("ABC", 10, false));
    EXPECT_NE(KeyOfText("abc", 10, false), KeyOfText("ABC", 10, false));
    // Windows-1252 letters beyond ASCII upper-case too.
    EXPECT_EQ(KeyOfText("\xE9t\xE9", 10, true), KeyOfText("\xC9T\xC9", 10, false));
}

TEST(FieldKeys, CaseInsensitiveUpperCasesScratchInPlace) {
    std::array<uint8_t, kKeyScratchSize> scratch{};
    std::memcpy(scratch.data(), "mixed Case", 10);
    const Desc d(ftString, 20);
    // One null byte and the 21 bytes of a string declared as 20.
    Bytes segment(22, 0);
    segment[0] = 1;
    // Upper-casing happens in the scratch, not just in the segment, so a caller that still needs
    // the original text has to keep its own copy.
    EncodeKeyField(d.data(), scratch.data(), segment.data(), true, false, 0, 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(scratch.data())), "MIXED CASE");
}

TEST(FieldKeys, DescendingUnderLanguageZero) {
    const Bytes ab = KeyOfText("AB", 4, false, true);
    const Bytes abc = KeyOfText("ABC", 4, false, true);
    const Bytes b = KeyOfText("B", 4, false, true);
    // Null byte and text bytes inverted, the last byte left as it was.
    EXPECT_EQ(ab, (Bytes{0xFE, 0xBE, 0xBD, 0xFF, 0xFF, 0x00}));
    // The two keys part at the fourth byte: the inverted filler of AB is 0xFF, the inverted C of
    // ABC is 0xBC. Ascending order would put AB first.
    EXPECT_GT(ab, abc);  // AB after ABC
    // The first letter decides: B inverts to 0xBD, A to 0xBE.
    EXPECT_LT(b, abc);   // B before ABC

    // A null value (null byte 0) sorts after every value.
    std::array<uint8_t, kKeyScratchSize> scratch{};
    const Desc d(ftString, 4);
    // The null byte stays 0 here and inverts to 0xFF, against 0xFE for a value that is present, so
    // this one byte settles the order.
    Bytes null(6, 0);
    EncodeKeyField(d.data(), scratch.data(), null.data(), false, true, 0, 0);
    EXPECT_GT(null, ab);
    EXPECT_GT(null, KeyOfText("", 4, false, true));

    // Other types invert the whole segment.
    Bytes seg(5, 0);
    seg[0] = 1;
    int32_t one = 1;
    std::memcpy(scratch.data(), &one, 4);
    // The value 1 keys as 80 00 00 01 first; then all five bytes are inverted, the null byte and
    // the last byte included.
    EncodeKeyField(Desc(ftInt32).data(), scratch.data(), seg.data(), false, true, 0, 0);
    EXPECT_EQ(seg, (Bytes{0xFE, 0x7F, 0xFF, 0xFF, 0xFE}));

    // With a language set nothing is inverted.
    EXPECT_EQ(KeyOfText("AB", 4, false, true, 0x0409), KeyOfText("AB", 4, false, false, 0x0409));
}

TEST(FieldKeys, DamagedStringWithoutTerminatorStaysInItsSegment) {
    // The scratch holds no NUL within the field: only the physical size is copied, and nothing
    // beyond the segment is touched.
    std::array<uint8_t, kKeyScratchSize> scratch;
    scratch.fill('x');
    const Desc d(ftString, 5);  // physical size 6
    // Seven bytes of segment and eight guard bytes, whose filler 0xAA would show a write past the
    // end.
    Bytes buffer(7 + 8, 0xAA);
    buffer[0] = 1;
    EncodeKeyField(d.data(), scratch.data(), buffer.data(), true, false, 0, 0);
    EXPECT_EQ(Bytes(buffer.begin() + 1, buffer.begin() + 7), Bytes(6, 'X'));
    EXPECT_EQ(Bytes(buffer.begin() + 7, buffer.end()), Bytes(8, 0xAA));
    EXPECT_EQ(scratch[6], 'x');  // upper-casing stays within the field too

    // A descriptor whose physical size is smaller than its type's form writes only its key size.
    Desc shortInt(ftInt32);
    shortInt.image[kFieldDescPhysSizeOfs] = 2;
    Bytes seg(3 + 4, 0xAA);
    seg[0] = 1;
    int32_t v = 5;
    std::memcpy(scratch.data(), &v, 4);
    EncodeKeyField(shortInt.data(), scratch.data(), seg.data(), false, false, 0, 0);
    // Of the four key bytes of 5, 80 00 00 05, just the first two fit, and the four guard bytes
    // stay untouched.
    EXPECT_EQ(seg, (Bytes{1, 0x80, 0x00, 0xAA, 0xAA, 0xAA, 0xAA}));
}

TEST(FieldKeys, WritersAndHelpers) {
    uint8_t b[8];
    // Mind the argument order: the 32-bit and 16-bit writers take the value first, while
    // Int64ToSortKey and CurrToSortKey take the buffer first.
    IntToSortKey(-2, b);
    EXPECT_EQ(Bytes(b, b + 4), (Bytes{0x7F, 0xFF, 0xFF, 0xFE}));
    SmallIntToSortKey(1, b);
    EXPECT_EQ(Bytes(b, b + 2), (Bytes{0x80, 0x01}));
    WordToSortKey(0xABCD, b);
    EXPECT_EQ(Bytes(b, b + 2), (Bytes{0xAB, 0xCD}));
    Int64ToSortKey(b, INT64_MAX);
    EXPECT_EQ(Bytes(b, b + 8), Bytes(8, 0xFF));
    CurrToSortKey(b, 0);
    EXPECT_EQ(Bytes(b, b + 8), (Bytes{0x80, 0, 0, 0, 0, 0, 0, 0}));

    std::vector<uint8_t> buf(300, 0x0F);
    InvertBytes(buf.data(), 3);
    EXPECT_EQ(buf[2], 0xF0);
    EXPECT_EQ(buf[3], 0x0F);
    std::fill(buf.begin(), buf.end(), 0x0F);
    // A length of 0 is not a request to do nothing, so a caller without bytes to invert has to
    // skip the call.
    InvertBytes(buf.data(), 0);  // 256 bytes
    EXPECT_EQ(buf[255], 0xF0);
    EXPECT_EQ(buf[256], 0x0F);

    EXPECT_EQ(NegateInt(5), -5);
    EXPECT_EQ(NegateInt(-7), 7);
    EXPECT_EQ(NegateInt(0), 0);
    // INT32_MIN has no positive counterpart in 32 bits, and negating it as a plain int would
    // overflow; it has to come back unchanged.
    EXPECT_EQ(NegateInt(INT32_MIN), INT32_MIN);

    EXPECT_EQ(CompareRecordNo(3, 5), -1);
    EXPECT_EQ(CompareRecordNo(5, 5), 0);
    EXPECT_EQ(ComparePageNo(9, 5), 1);
    // Cut to a signed 32-bit number, 4294967295 would be -1 and compare below 1, so the full width
    // has to be used.
    EXPECT_EQ(CompareBlockNo(4294967295ll, 1), 1);
    EXPECT_EQ(ComparePageNumbers(2, 10), -1);
}

// Record images: deleted flag, own number, record id, then the fields.
struct SortFixture {
    // Fields: an auto-increment id (offset 5), a string of 6 (offset 9), an int32 (offset 16).
    Desc id{ftInt32, 0, 5, false, fstAutoInc};
    Desc name{ftString, 6, 9};
    Desc amount{ftInt32, 0, 16};
    // The last field starts at 16 and takes one null byte and four value bytes.
    static constexpr size_t kRecordSize = 21;

    // A null pointer leaves that field's null byte at 0, which makes the field null. The record id
    // goes straight to bytes 5 to 8 without a null byte before it, and the auto-increment field
    // reads the same four bytes. The text must not be longer than its declared six characters.
    static Bytes Record(int32_t recordId, const char* text, const int32_t* value) {
        Bytes r(kRecordSize, 0);
        std::memcpy(&r[5], &recordId, 4);
        if (text) {
            r[9] = 1;
            std::memcpy(&r[10], text, std::strlen(text));
        }
        if (value) {
            r[16] = 1;
            std::memcpy(&r[17], value, 4);
        }
        return r;
    }

    // The buffer is sized by SortKeyLength and filled by BuildSortKey, so both have to be given
    // the same format.
    static Bytes Key(const TSortKeyFormat& f, const Bytes& record) {
        Bytes key(SortKeyLength(f));
        BuildSortKey(f, record.data(), record.size(), key.data());
        return key;
    }
};

TEST(SortKeys, BuildsSegmentsAndRecordId) {
    SortFixture fx;
    const uint8_t* fields[] = {fx.name.data(), fx.amount.data(), fx.id.data()};
    TSortKeyFormat f{fields, true, 0, 0};
    // The string takes 1 + 7 bytes, the two integers 1 + 4 each, and the record id 4 without a
    // null byte.
    ASSERT_EQ(SortKeyLength(f), 8u + 5u + 5u + 4u);
    const int32_t seven = 7;
    const Bytes key = SortFixture::Key(f, SortFixture::Record(3, "ab", &seven));
    const Bytes expected = {1, 'A', 'B', 0, 0, 0, 0, 0,  // case-insensitive text
                            1, 0x80, 0, 0, 7,            // int32
                            1, 0x80, 0, 0, 3,            // auto-increment: never null, the record id
                            0x80, 0, 0, 3};              // record id
    EXPECT_EQ(key, expected);
    // A null field keys with null byte 0 and the form of a zero value.
    const Bytes nullKey = SortFixture::Key(f, SortFixture::Record(4, nullptr, nullptr));
    EXPECT_EQ(Bytes(nullKey.begin(), nullKey.begin() + 13), (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0, 0, 0}));
    // A record too short for its fields keys them as null instead of reading past its end.
    const Bytes shortRecord(12, 1);
    Bytes k(SortKeyLength(f));
    BuildSortKey(f, shortRecord.data(), shortRecord.size(), k.data());
    // Byte 8 is the null byte of the second segment. Its field starts at record offset 16, past
    // the 12 bytes given, so it must come out as 0 although the record is filled with ones.
    EXPECT_EQ(k[8], 0);
}

// A null sort field of every type: null byte 0 and the key form of the zero value, the whole
// segment inverted for a descending field (a string keeps its last byte).
TEST(SortKeys, NullSegmentsPerFieldType) {
    for (const testing::TNullSegmentCase& row : testing::NullSegmentCases()) {
        for (const bool descending : {false, true}) {
            SCOPED_TRACE(::testing::Message() << row.What << (descending ? ", descending" : ""));
            const Desc d(row.Type, row.DeclaredSize, 9, descending);
            const uint8_t* fields[] = {d.data()};
            const TSortKeyFormat f{fields, false, 0, 0};
            // The record ends right behind the field and is all zero, so the field's null byte at
            // offset 9 reads as null.
            Bytes record(9 + 1 + d.physSize(), 0);
            record[5] = 3;  // record id 3
            Bytes expected = descending ? row.Descending : row.Ascending;
            // The record id keeps its ascending form even behind a descending field, so ties are
            // settled by rising id either way.
            expected.insert(expected.end(), {0x80, 0, 0, 3});
            Bytes key(SortKeyLength(f));
            BuildSortKey(f, record.data(), record.size(), key.data());
            EXPECT_EQ(key, expected);
        }
    }
}

TEST(SortKeys, CompareWithAndWithoutRecordId) {
    SortFixture fx;
    const uint8_t* fields[] = {fx.name.data()};
    TSortKeyFormat f{fields, false, 0, 0};
    const size_t len = SortKeyLength(f);
    // Same text under the ids 9 and 2: the segments tie, and the last argument of CompareSortKeys
    // decides whether the id may break the tie.
    const Bytes a = SortFixture::Key(f, SortFixture::Record(9, "same", nullptr));
    const Bytes b = SortFixture::Key(f, SortFixture::Record(2, "same", nullptr));
    EXPECT_EQ(CompareSortKeys(f, len, a.data(), b.data(), false), 0);
    EXPECT_EQ(CompareSortKeys(f, len, a.data(), b.data(), true), 1);
    EXPECT_EQ(CompareSortKeys(f, len, b.data(), a.data(), true), -1);

    // Language 0, descending: AB after ABC, null last.
    Desc desc(ftString, 6, 9, true);
    const uint8_t* descFields[] = {desc.data()};
    TSortKeyFormat fd{descFields, false, 0, 0};
    const Bytes ab = SortFixture::Key(fd, SortFixture::Record(1, "AB", nullptr));
    const Bytes abc = SortFixture::Key(fd, SortFixture::Record(2, "ABC", nullptr));
    const Bytes none = SortFixture::Key(fd, SortFixture::Record(3, nullptr, nullptr));
    EXPECT_EQ(CompareSortKeys(fd, len, ab.data(), abc.data(), true), 1);
    EXPECT_EQ(CompareSortKeys(fd, len, none.data(), ab.data(), true), 1);
}

TEST(SortKeys, LanguageComparesTextsAndNegatesForDescending) {
    SortFixture fx;
    Desc asc(ftString, 6, 9, false), desc(ftString, 6, 9, true);
    const uint8_t* ascFields[] = {asc.data()};
    const uint8_t* descFields[] = {desc.data()};
    const uint16_t english = 0x0409;
    TSortKeyFormat fa{ascFields, false, english, 0};
    TSortKeyFormat fd{descFields, false, english, 0};
    const size_t len = SortKeyLength(fa);
    // Byte order puts "Banana" before "apple"; the language puts "apple" first.
    const Bytes apple = SortFixture::Key(fa, SortFixture::Record(1, "apple", nullptr));
    const Bytes banana = SortFixture::Key(fa, SortFixture::Record(2, "Banana", nullptr));
    // The same keys compared under language 0 go by bytes, where 'a' is 0x61 and 'B' is 0x42, so
    // apple comes out greater.
    EXPECT_EQ(CompareSortKeys(TSortKeyFormat{ascFields, false, 0, 0}, len, apple.data(), banana.data(), false), 1);
    EXPECT_EQ(CompareSortKeys(fa, len, apple.data(), banana.data(), false), -1);
    const Bytes appleD = SortFixture::Key(fd, SortFixture::Record(1, "apple", nullptr));
    const Bytes bananaD = SortFixture::Key(fd, SortFixture::Record(2, "Banana", nullptr));
    // The descending keys hold the texts uninverted, as a language comparison needs to read them,
    // and it is the comparison that turns the result round.
    EXPECT_EQ(CompareSortKeys(fd, len, appleD.data(), bananaD.data(), false), 1);
    // Null first ascending, last descending.
    const Bytes nullA = SortFixture::Key(fa, SortFixture::Record(3, nullptr, nullptr));
    // The null byte is 0 in both directions here. That nullD still sorts last comes from the
    // reversed comparison, not from its bytes.
    const Bytes nullD = SortFixture::Key(fd, SortFixture::Record(3, nullptr, nullptr));
    EXPECT_EQ(CompareSortKeys(fa, len, nullA.data(), apple.data(), false), -1);
    EXPECT_EQ(CompareSortKeys(fd, len, nullD.data(), appleD.data(), false), 1);
    // A descending integer under a language compares reversed.
    Desc amountDesc(ftInt32, 0, 16, true);
    const uint8_t* intFields[] = {amountDesc.data()};
    TSortKeyFormat fi{intFields, false, english, 0};
    const int32_t one = 1, two = 2;
    const Bytes k1 = SortFixture::Key(fi, SortFixture::Record(1, nullptr, &one));
    const Bytes k2 = SortFixture::Key(fi, SortFixture::Record(2, nullptr, &two));
    // Integers go the same way: the keys end in 01 and 02 uninverted, and the reversal places 1
    // after 2.
    EXPECT_EQ(CompareSortKeys(fi, SortKeyLength(fi), k1.data(), k2.data(), false), 1);
}

}  // namespace
}  // namespace kavori
