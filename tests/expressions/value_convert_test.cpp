/*
 * Checks conversion of field values between storage types, the stored forms of dates and times,
 * and the rules for which text is accepted as a constant of a type. Small helpers turn numbers,
 * text and currency values into the exact bytes a field holds, so that tables of inputs can be
 * compared byte by byte with what a conversion leaves in its buffer. Conversions work in place:
 * the source value goes into the buffer and the target value replaces it. Throughout, a date is a
 * day number with 0001-01-01 as 1, a time is milliseconds since midnight, and a timestamp is day
 * number times 86400000 plus that time. The tests share no mutable state and can run in any order.
 */
#include "engine/expressions/value_convert.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/storage/sql_format.h"

namespace kavori {
namespace {

using Bytes = std::vector<uint8_t>;

// Copies the object representation, so the bytes come out in the host's byte order and the width
// follows T. Use it only with trivially copyable types.
template <typename T>
Bytes Of(T v) {
    // The parentheses matter: they ask for a vector of that many zero bytes, whereas braces would
    // make a single byte holding the size.
    Bytes b(sizeof v);
    std::memcpy(b.data(), &v, sizeof v);
    return b;
}
// No terminating zero is added; a caller that needs one must supply it, as the zero-filled buffer
// in the Matrix test does.
Bytes S(const std::string& text) { return Bytes(text.begin(), text.end()); }
// The parameter type of each of these wrappers fixes the width. Of(5) would yield the four bytes
// of an int, while I16(5) yields two and F(-5) converts to double first and yields eight.
Bytes I16(int16_t v) { return Of(v); }
Bytes U16(uint16_t v) { return Of(v); }
Bytes I32(int32_t v) { return Of(v); }
Bytes I64(int64_t v) { return Of(v); }
Bytes F(double v) { return Of(v); }
Bytes BCD(Currency c, uint8_t decimals) {
    Bytes b(kBCDSize);
    // EXPECT is needed here because the ASSERT macros return without a value, which does not
    // compile in a function returning Bytes. A failed encoding is therefore reported and the test
    // goes on.
    EXPECT_TRUE(CurrToBCDValue(decimals, b.data(), c));
    return b;
}
// Used as an expected value it means that the whole buffer must be zero. As expectations are
// padded with zeros, it demands the same bytes as I32(0) and differs only in showing that no
// target value is produced.
Bytes None() { return {}; }
// Works on its own copy of the bytes. An n beyond the current size would pad with zeros rather
// than fail.
Bytes Prefix(Bytes b, size_t n) {
    b.resize(n);
    return b;
}

// A double on purpose: day number times milliseconds, such as 730120 * 86400000, far exceeds 32
// bits but is an exact integer in a double, so timestamps can be compared with ==.
constexpr double kMsPerDay = 86400000.0;
// Stored day number of a calendar date.
int32_t Day(int y, int m, int d) {
    // Gives a defined result of 0 to return if the date is rejected and the output is left unset;
    // 0 lies one below the first stored day, 0001-01-01.
    int32_t n = 0;
    EXPECT_TRUE(rtl::TryDateToDayNumber(y, m, d, n));
    return n;
}

// One row of the conversion table. The sizes are declared field sizes, not byte counts of the
// vectors: a string source of size 20 may hold only ten characters.
struct Case {
    const char* name;
    uint8_t sourceType, sourceSize;
    Bytes source;
    // For text made from another type, targetSize is a hard limit: a date needs 10 characters and
    // fails with 9. String to string is cut to fit instead and still succeeds. The decimals are
    // nonzero only in rows with a BCD target.
    uint8_t targetType, targetSize, targetDecimals;
    // False does not mean the buffer is left alone; the expected bytes are checked in that case
    // too.
    bool ok;
    Bytes expected;  // the target value; every other byte of the buffer must be 0
};

// Runs each row through ConvertFieldValue and compares the full conversion buffer, so leftovers of
// the source behind a shorter result count as errors just like a wrong value.
TEST(ValueConvert, Matrix) {
    // Computed through Day, while the text rows spell out 730120, so the two ways of reaching the
    // day number check each other.
    const int32_t day2000 = Day(2000, 1, 1);
    // 37800000 is 10:30 in milliseconds: 10.5 hours times 3600000.
    const double ts2000_1030 = day2000 * kMsPerDay + 37800000;
    // Failed rows mostly expect zeros, but unreadable date text leaves 693594, the day number of
    // 1899-12-30, and unreadable timestamp text leaves that day times 86400000, 59926521600000.
    // Fractions are dropped toward zero, so -2.7 becomes -2 and BCD 12.9999 becomes 12, while
    // 12.345 stored with two decimals becomes 12.35. Out-of-range integers fail rather than wrap.
    // 1000000000000000 fits int64 but not Currency, since scaling by 10000 gives 1e19. Boolean
    // targets accept 16-bit integers but not 32-bit, 64-bit or BCD sources.
    const Case cases[] = {
        // string source
        {"text to date", ftString, 20, S("2000-01-01"), ftDate, 4, 0, true, I32(730120)},
        {"bad text to date", ftString, 20, S("2023-02-29"), ftDate, 4, 0, false, I32(693594)},
        {"text to boolean", ftString, 20, S("true"), ftBoolean, 2, 0, true, U16(1)},
        {"text to boolean false", ftString, 20, S("FALSE"), ftBoolean, 2, 0, true, U16(0)},
        {"bad text to boolean", ftString, 20, S("yes"), ftBoolean, 2, 0, false, U16(0)},
        {"text to int16", ftString, 20, S("-123"), ftInt16, 2, 0, true, I16(-123)},
        {"text 70000 to int16", ftString, 20, S("70000"), ftInt16, 2, 0, false, I16(0)},
        {"text 12a to int16", ftString, 20, S("12a"), ftInt16, 2, 0, false, I16(0)},
        {"text to int32", ftString, 20, S("70000"), ftInt32, 4, 0, true, I32(70000)},
        {"text too big for int32", ftString, 20, S("2147483648"), ftInt32, 4, 0, false, I32(0)},
        {"text to uint16", ftString, 20, S("65535"), ftUInt16, 2, 0, true, U16(65535)},
        {"negative text to uint16", ftString, 20, S("-1"), ftUInt16, 2, 0, false, U16(0)},
        {"text to int64", ftString, 20, S("9223372036854775807"), ftInt64, 8, 0, true,
         I64(INT64_MAX)},
        {"text to float", ftString, 20, S("1.5"), ftFloat, 8, 0, true, F(1.5)},
        {"text beyond double", ftString, 20, S("1e400"), ftFloat, 8, 0, false, F(0)},
        {"bad text to float", ftString, 20, S("1,5"), ftFloat, 8, 0, false, F(0)},
        {"text to BCD", ftString, 20, S("12.345"), ftBCD, 34, 2, true, BCD(123500, 2)},
        {"bad text to BCD", ftString, 20, S("abc"), ftBCD, 34, 2, false, Bytes(34, 0)},
        {"text to bytes", ftString, 20, S("abcdef"), ftBytes, 4, 0, true, S("abcd")},
        {"text to time", ftString, 20, S("10:30"), ftTime, 4, 0, true, I32(37800000)},
        {"bad text to time", ftString, 20, S("25:00"), ftTime, 4, 0, false, I32(0)},
        {"text to timestamp", ftString, 30, S("2000-01-01 10:30"), ftTimeStamp, 8, 0, true,
         F(ts2000_1030)},
        {"bad text to timestamp", ftString, 30, S("2000-01-01 x"), ftTimeStamp, 8, 0, false,
         F(59926521600000.0)},
        {"text to BLOB", ftString, 20, S("abc"), ftBlob, 8, 0, false, None()},
        // date source
        {"date to text", ftDate, 4, I32(day2000), ftString, 10, 0, true, S("2000-01-01")},
        {"date 0 to text", ftDate, 4, I32(0), ftString, 10, 0, false, None()},
        {"date to short text", ftDate, 4, I32(day2000), ftString, 9, 0, false, None()},
        {"date to timestamp", ftDate, 4, I32(day2000), ftTimeStamp, 8, 0, true,
         F(day2000 * kMsPerDay)},
        {"date to bytes", ftDate, 4, I32(day2000), ftBytes, 2, 0, true,
         Prefix(I32(day2000), 2)},
        {"date to int32", ftDate, 4, I32(day2000), ftInt32, 4, 0, false, None()},
        // boolean source
        {"boolean to text", ftBoolean, 2, U16(1), ftString, 10, 0, true, S("True")},
        {"false to text", ftBoolean, 2, U16(0), ftString, 10, 0, true, S("False")},
        {"boolean 2 to text", ftBoolean, 2, U16(2), ftString, 10, 0, true, S("True")},
        {"boolean to int16", ftBoolean, 2, U16(5), ftInt16, 2, 0, true, I16(1)},
        {"boolean to int32", ftBoolean, 2, U16(1), ftInt32, 4, 0, true, I32(1)},
        {"boolean to uint16", ftBoolean, 2, U16(0), ftUInt16, 2, 0, true, U16(0)},
        {"boolean to int64", ftBoolean, 2, U16(1), ftInt64, 8, 0, true, I64(1)},
        {"boolean to BCD", ftBoolean, 2, U16(1), ftBCD, 34, 2, true, BCD(10000, 2)},
        {"boolean to float", ftBoolean, 2, U16(1), ftFloat, 8, 0, false, None()},
        {"boolean to bytes", ftBoolean, 2, U16(1), ftVarBytes, 2, 0, true, U16(1)},
        // 16-bit integer source
        {"int16 to text", ftInt16, 2, I16(-5), ftString, 10, 0, true, S("-5")},
        {"int16 to boolean", ftInt16, 2, I16(2), ftBoolean, 2, 0, true, U16(1)},
        {"int16 0 to boolean", ftInt16, 2, I16(0), ftBoolean, 2, 0, true, U16(0)},
        {"int16 to int32", ftInt16, 2, I16(-5), ftInt32, 4, 0, true, I32(-5)},
        {"int16 to int64", ftInt16, 2, I16(-5), ftInt64, 8, 0, true, I64(-5)},
        {"int16 to float", ftInt16, 2, I16(-5), ftFloat, 8, 0, true, F(-5)},
        {"int16 to BCD", ftInt16, 2, I16(-5), ftBCD, 34, 0, true, BCD(-50000, 0)},
        {"int16 to uint16", ftInt16, 2, I16(5), ftUInt16, 2, 0, true, U16(5)},
        {"int16 -1 to uint16", ftInt16, 2, I16(-1), ftUInt16, 2, 0, false, U16(0)},
        {"int16 to date", ftInt16, 2, I16(5), ftDate, 4, 0, false, None()},
        // 32-bit integer source
        {"int32 to text", ftInt32, 4, I32(-2147483647 - 1), ftString, 20, 0, true, S("-2147483648")},
        {"int32 70000 to int16", ftInt32, 4, I32(70000), ftInt16, 2, 0, false, I16(0)},
        {"int32 -32768 to int16", ftInt32, 4, I32(-32768), ftInt16, 2, 0, true, I16(-32768)},
        {"int32 70000 to uint16", ftInt32, 4, I32(70000), ftUInt16, 2, 0, false, U16(0)},
        {"int32 65535 to uint16", ftInt32, 4, I32(65535), ftUInt16, 2, 0, true, U16(65535)},
        {"int32 to float", ftInt32, 4, I32(123456789), ftFloat, 8, 0, true, F(123456789)},
        {"int32 to BCD", ftInt32, 4, I32(42), ftBCD, 34, 2, true, BCD(420000, 2)},
        {"int32 to int64", ftInt32, 4, I32(-7), ftInt64, 8, 0, true, I64(-7)},
        {"int32 to boolean", ftInt32, 4, I32(1), ftBoolean, 2, 0, false, None()},
        // float source
        {"float 1e30 to int32", ftFloat, 8, F(1e30), ftInt32, 4, 0, false, I32(0)},
        {"float -2.7 to int32", ftFloat, 8, F(-2.7), ftInt32, 4, 0, true, I32(-2)},
        {"float -2.7 to int16", ftFloat, 8, F(-2.7), ftInt16, 2, 0, true, I16(-2)},
        {"float 70000.5 to int16", ftFloat, 8, F(70000.5), ftInt16, 2, 0, false, I16(0)},
        {"float to uint16", ftFloat, 8, F(65535.9), ftUInt16, 2, 0, true, U16(65535)},
        {"float 1e30 to int64", ftFloat, 8, F(1e30), ftInt64, 8, 0, false, I64(0)},
        {"float to int64", ftFloat, 8, F(-1e15), ftInt64, 8, 0, true, I64(-1000000000000000)},
        {"float to text", ftFloat, 8, F(1.5), ftString, 10, 0, true, S("1.5")},
        {"float third to short text", ftFloat, 8, F(1.0 / 3), ftString, 5, 0, false, None()},
        {"float to BCD", ftFloat, 8, F(12.345), ftBCD, 34, 4, true, BCD(123450, 4)},
        {"float 1e300 to BCD", ftFloat, 8, F(1e300), ftBCD, 34, 4, false, Bytes(34, 0)},
        {"float to date", ftFloat, 8, F(1), ftDate, 4, 0, false, None()},
        // BCD source
        {"BCD to text", ftBCD, 34, BCD(123456, 4), ftString, 20, 0, true, S("12.3456")},
        {"BCD to int32", ftBCD, 34, BCD(129999, 4), ftInt32, 4, 0, true, I32(12)},
        {"negative BCD to int32", ftBCD, 34, BCD(-129999, 4), ftInt32, 4, 0, true, I32(-12)},
        {"BCD 70000 to int16", ftBCD, 34, BCD(700000000, 0), ftInt16, 2, 0, false, I16(0)},
        {"BCD to int64", ftBCD, 34, BCD(700000000, 0), ftInt64, 8, 0, true, I64(70000)},
        {"BCD to float", ftBCD, 34, BCD(15000, 4), ftFloat, 8, 0, true, F(1.5)},
        {"BCD to boolean", ftBCD, 34, BCD(10000, 4), ftBoolean, 2, 0, false, None()},
        // bytes source
        {"bytes to int32", ftBytes, 4, Bytes{1, 2, 3, 4}, ftInt32, 4, 0, true, Bytes{1, 2, 3, 4}},
        {"bytes to text", ftBytes, 4, Bytes{'a', 'b', 'c', 'd'}, ftString, 3, 0, true, S("abc")},
        {"varbytes to float", ftVarBytes, 2, Bytes{9, 9}, ftFloat, 8, 0, true, Bytes{9, 9}},
        {"bytes to BLOB", ftBytes, 4, Bytes{1, 2, 3, 4}, ftBlob, 8, 0, false, None()},
        // time source
        {"time to text", ftTime, 4, I32(37800250), ftString, 20, 0, true, S("10:30")},
        {"time with seconds to text", ftTime, 4, I32(37805250), ftString, 20, 0, true,
         S("10:30:05.250")},
        {"bad time to text", ftTime, 4, I32(-1), ftString, 20, 0, false, None()},
        {"time to timestamp", ftTime, 4, I32(1000), ftTimeStamp, 8, 0, true,
         F(693594 * kMsPerDay + 1000)},
        {"time to int32", ftTime, 4, I32(1000), ftInt32, 4, 0, false, None()},
        // timestamp source
        {"timestamp to date", ftTimeStamp, 8, F(ts2000_1030), ftDate, 4, 0, true, I32(day2000)},
        {"timestamp to time", ftTimeStamp, 8, F(ts2000_1030), ftTime, 4, 0, true, I32(37800000)},
        {"timestamp to text", ftTimeStamp, 8, F(ts2000_1030), ftString, 30, 0, true,
         S("2000-01-01 10:30")},
        {"negative timestamp to date", ftTimeStamp, 8, F(-5), ftDate, 4, 0, false, I32(693594)},
        {"timestamp to float", ftTimeStamp, 8, F(ts2000_1030), ftFloat, 8, 0, false, None()},
        // 16-bit unsigned source
        {"uint16 65535 to int16", ftUInt16, 2, U16(65535), ftInt16, 2, 0, false, I16(0)},
        {"uint16 to int16", ftUInt16, 2, U16(300), ftInt16, 2, 0, true, I16(300)},
        {"uint16 to int32", ftUInt16, 2, U16(65535), ftInt32, 4, 0, true, I32(65535)},
        {"uint16 to int64", ftUInt16, 2, U16(65535), ftInt64, 8, 0, true, I64(65535)},
        {"uint16 to float", ftUInt16, 2, U16(65535), ftFloat, 8, 0, true, F(65535)},
        {"uint16 to boolean", ftUInt16, 2, U16(7), ftBoolean, 2, 0, true, U16(1)},
        {"uint16 to text", ftUInt16, 2, U16(65535), ftString, 10, 0, true, S("65535")},
        {"uint16 to BCD", ftUInt16, 2, U16(2), ftBCD, 34, 1, true, BCD(20000, 1)},
        // 64-bit integer source
        {"int64 to int32", ftInt64, 8, I64(5000000000), ftInt32, 4, 0, false, I32(0)},
        {"int64 to int32 fits", ftInt64, 8, I64(-5), ftInt32, 4, 0, true, I32(-5)},
        {"int64 to int16", ftInt64, 8, I64(-5), ftInt16, 2, 0, true, I16(-5)},
        {"int64 to uint16", ftInt64, 8, I64(65536), ftUInt16, 2, 0, false, U16(0)},
        {"int64 to float", ftInt64, 8, I64(INT64_MAX), ftFloat, 8, 0, true, F(9223372036854775807.0)},
        {"int64 to BCD", ftInt64, 8, I64(3), ftBCD, 34, 0, true, BCD(30000, 0)},
        {"int64 beyond currency to BCD", ftInt64, 8, I64(1000000000000000), ftBCD, 34, 0, false,
         Bytes(34, 0)},
        {"int64 to text", ftInt64, 8, I64(INT64_MIN), ftString, 30, 0, true, S("-9223372036854775808")},
        {"int64 to boolean", ftInt64, 8, I64(1), ftBoolean, 2, 0, false, None()},
        // sources with no conversion
        {"BLOB to text", ftBlob, 8, Bytes{1, 2, 3}, ftString, 10, 0, false, None()},
        {"extended to text", ftExtended, 10, Bytes(10, 1), ftString, 10, 0, false, None()},
        {"unknown type to int32", 40, 4, I32(5), ftInt32, 4, 0, false, None()},
        // equal types
        {"text cut to target", ftString, 30, S("abcdefghijklmnopqrstuvwxyz0123"), ftString, 10, 0, true,
         S("abcdefghij")},
        {"text cut to source", ftString, 4, S("abcdefgh"), ftString, 10, 0, true, S("abcd")},
        {"bytes cut", ftBytes, 8, Bytes{1, 2, 3, 4, 5, 6, 7, 8}, ftBytes, 3, 0, true, Bytes{1, 2, 3}},
        {"int32 unchanged", ftInt32, 4, I32(-9), ftInt32, 4, 0, true, I32(-9)},
    };
    for (const auto& c : cases) {
        // Adds the row's name to each failure message; without it a failure in the loop would not
        // tell which row it came from.
        SCOPED_TRACE(c.name);
        // The 8 extra bytes stay zero and act as a guard area, which shows writes past
        // kConvertBufferSize.
        uint8_t buffer[kConvertBufferSize + 8];
        // The zeros also terminate string sources, which are copied without a terminator.
        std::memset(buffer, 0, sizeof buffer);
        // The source vector must not be longer than the buffer, as nothing here checks it.
        std::memcpy(buffer, c.source.data(), c.source.size());
        // Bytes past the source value that a conversion must not read as part of it.
        if (c.sourceType != ftString)
            for (size_t i = c.source.size(); i < kConvertBufferSize; ++i) buffer[i] = 0xEE;
        // The buffer is both input and output, so it has to be refilled for each row. The third
        // argument is 0 in every call.
        const bool ok = ConvertFieldValue(c.sourceType, c.sourceSize, 0, c.targetType, c.targetSize,
                                          c.targetDecimals, buffer);
        // EXPECT rather than ASSERT, so the buffer contents are still compared when the result
        // flag is wrong.
        EXPECT_EQ(ok, c.ok);
        // Padding with zeros makes the comparison cover the terminator of text results and the
        // clearing of the 0xEE filler. For "int16 to text", "-5" must be followed by zeros up to
        // the end of the buffer.
        Bytes expected(kConvertBufferSize, 0);
        std::copy(c.expected.begin(), c.expected.end(), expected.begin());
        // With equal types that are neither text nor bytes the value is left as it is, so the
        // filler behind it must survive. "int32 unchanged" expects its 4 bytes and then 0xEE.
        // Strings and bytes are cut to size and have their tail cleared, so they keep the zero
        // expectation.
        if (c.sourceType == c.targetType && c.sourceType != ftString && c.sourceType != ftBytes &&
            c.sourceType != ftVarBytes)
            for (size_t i = c.expected.size(); i < kConvertBufferSize; ++i) expected[i] = 0xEE;
        EXPECT_EQ(Bytes(buffer, buffer + kConvertBufferSize), expected);
        // Checks the guard area, which the comparison above does not reach.
        for (size_t i = kConvertBufferSize; i < sizeof buffer; ++i) EXPECT_EQ(buffer[i], 0);
    }
}

TEST(ValueConvert, LongTextStaysTerminatedInTheBuffer) {
    // A string longer than the buffer's text room, and a target size beyond it.
    uint8_t buffer[kConvertBufferSize + 4];
    // Fills the spare bytes too, so that no zero anywhere ends the text by chance.
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_TRUE(ConvertFieldValue(ftString, 255, 0, ftString, 255, 0, buffer));
    // strnlen stops at the buffer's end, so a missing terminator gives kConvertBufferSize instead
    // of reading on, and the comparison fails.
    EXPECT_EQ(strnlen(reinterpret_cast<char*>(buffer), kConvertBufferSize), kMaxConvertText);
    // A non-terminated source read as text converts from at most 250 characters.
    std::memset(buffer, '1', kConvertBufferSize);
    // A run of 250 ones is far beyond the int32 range, so the conversion has to report failure.
    EXPECT_FALSE(ConvertFieldValue(ftString, 255, 0, ftInt32, 4, 0, buffer));
    // The OR is 0 only if all four bytes of the int32 result are 0.
    EXPECT_EQ(buffer[0] | buffer[1] | buffer[2] | buffer[3], 0);
}

// The function overwrites the text with its stored binary form in the same memory. Even on failure
// it writes a value: 693594 for a date, 0 for a time and 59926521600000 for a timestamp. "10:30
// PM" gives 22.5 * 3600000 = 81000000, and "24:00" is refused because a time must stay below a
// full day.
TEST(ValueConvert, TextToDateTimeStorage) {
    struct Case {
        const char* text;
        uint8_t type;
        bool ok;
        Bytes expected;
    } cases[] = {
        {"2000-01-01", ftDate, true, I32(730120)},
        {"0001-01-01", ftDate, true, I32(1)},
        {"00:00:01", ftTime, true, I32(1000)},
        {"10:30 PM", ftTime, true, I32(81000000)},
        {"2000-01-01 00:00:01", ftTimeStamp, true, F(730120 * kMsPerDay + 1000)},
        {"0001-01-01", ftTimeStamp, true, F(86400000.0)},
        {"1899-12-29 06:00", ftTimeStamp, true, F(693593 * kMsPerDay + 21600000)},
        {"2023-02-29", ftDate, false, I32(693594)},
        {"24:00", ftTime, false, I32(0)},
        {"nonsense", ftTimeStamp, false, F(59926521600000.0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // A new buffer for each row, because the previous call replaced the text with binary data.
        char buffer[32] = {};
        std::strcpy(buffer, c.text);
        EXPECT_EQ(TextToDateTimeStorage(buffer, c.type, sizeof buffer), c.ok);
        // Compares only the bytes of the stored value; what follows them in the buffer is not
        // checked.
        EXPECT_EQ(Bytes(buffer, buffer + c.expected.size()), c.expected);
    }
    char untouched[16] = "2000-01-01";
    // For a type that is not a date or time the call succeeds and leaves the text as it was. This
    // call also relies on the default for the size argument.
    EXPECT_TRUE(TextToDateTimeStorage(untouched, ftInt32));
    EXPECT_STREQ(untouched, "2000-01-01");
    char small[3] = "";
    // A stored date takes 4 bytes, so a 3-byte buffer cannot receive it and the call must return
    // false.
    EXPECT_FALSE(TextToDateTimeStorage(small, ftDate, sizeof small));
}

TEST(ValueConvert, StoredFormsOfDateTimes) {
    // The 250 milliseconds show that the stored time and timestamp keep more than whole seconds.
    const double dt = rtl::ComposeDateTime(rtl::EncodeDate(2000, 1, 1), rtl::EncodeTime(10, 30, 0, 250));
    EXPECT_EQ(DateTimeToStoredDate(dt), 730120);
    // 10 * 3600000 + 30 * 60000 + 250 = 37800250.
    EXPECT_EQ(DateTimeToStoredTime(dt), 37800250);
    EXPECT_EQ(DateTimeToStoredTimeStamp(dt), 730120 * kMsPerDay + 37800250);
    double back = 0;
    // ASSERT, because the next check uses the value written to back.
    ASSERT_TRUE(StoredTimeStampToDateTime(730120 * kMsPerDay + 37800250, back));
    EXPECT_EQ(SQLDateTimeToStr(back), "2000-01-01 10:30");  // zero seconds drop the milliseconds
    // Day number 693594 is 1899-12-30, the zero point of the date-time values, which links the two
    // scales: stored day = whole days + 693594.
    ASSERT_TRUE(StoredDateToDateTime(693594, back));
    EXPECT_EQ(back, 0);
    // Valid day numbers start at 1, so 0 is refused.
    EXPECT_FALSE(StoredDateToDateTime(0, back));
    // 9999-12-31 is day 3652059; this is the day after it.
    EXPECT_FALSE(StoredDateToDateTime(3652060, back));
    // The last valid time is 86399999; 86400000 would already be midnight of the next day.
    EXPECT_FALSE(StoredTimeToDateTime(86400000, back));
    EXPECT_FALSE(StoredTimeStampToDateTime(-1, back));
    EXPECT_FALSE(StoredTimeStampToDateTime(1e300, back));
    // Before 1899-12-30 the time of day stays with its day.
    const double early = rtl::ComposeDateTime(rtl::EncodeDate(1800, 6, 1), rtl::EncodeTime(18, 0, 0, 0));
    // The value is negative here, yet 18:00 must still give 18 * 3600000 = 64800000, not the 6
    // hours one gets by counting back from midnight.
    EXPECT_EQ(DateTimeToStoredTime(early), 64800000);
    EXPECT_EQ(DateTimeToStoredDate(early), Day(1800, 6, 1));
    // Values outside the calendar range give 0, which StoredDateToDateTime refuses, so an overflow
    // cannot pass as a real date.
    EXPECT_EQ(DateTimeToStoredDate(1e300), 0);
    // -693594 + 693594 = 0, the day just before 0001-01-01, so this tests the lower edge of the
    // range.
    EXPECT_EQ(DateTimeToStoredDate(-693594), 0);
    EXPECT_EQ(DateTimeToStoredTimeStamp(1e300), 0);
    EXPECT_EQ(DateTimeToStoredTimeStamp(-693594), 0);
    // The three stored forms of one value agree, also when its time rounds up to midnight.
    for (const double v : {0.99999999999, dt, early, -0.99999999999}) {
        SCOPED_TRACE(v);
        // 0.99999999999 is less than a thousandth of a millisecond short of midnight and rounds to
        // 86400000. That full day must carry into the date with the time going to 0; if only one
        // of the functions carried it, the sum would be off by a day. The products are whole
        // numbers well below 2^53, so exact comparison works.
        EXPECT_EQ(DateTimeToStoredTimeStamp(v), DateTimeToStoredDate(v) * kMsPerDay + DateTimeToStoredTime(v));
    }
}

// Keywords match in any letter case but depend on the type: current_time suits a time or timestamp
// but not a date, and current_date also suits a timestamp. Numbers must fit the type's range, so
// 65535 passes for ftUInt16 and 65536 does not. Boolean takes the word "True" but not "1".
// Strings, bytes, BLOBs and the unknown type 99 accept arbitrary text.
TEST(ValueConvert, IsValidConstantForType) {
    struct Case {
        const char* text;
        // Being 16 bits wide, the type prints as a number in the trace below; a uint8_t would be
        // printed as a character.
        uint16_t type;
        bool ok;
    } cases[] = {
        {"current_date", ftDate, true},     {"2024-13-01", ftDate, false},
        {"2024-02-29", ftDate, true},       {"CURRENT_TIME", ftDate, false},
        {"70000", ftInt16, false},          {"-32768", ftInt16, true},
        {"70000", ftInt32, true},           {"2147483648", ftInt32, false},
        {"65535", ftUInt16, true},          {"65536", ftUInt16, false},
        {"2147483648", ftInt64, true},      {"1.5", ftInt64, false},
        {"1.5e3", ftFloat, true},           {"1,5", ftFloat, false},
        {"12.3456", ftBCD, true},           {"x", ftBCD, false},
        {"True", ftBoolean, true},          {"1", ftBoolean, false},
        {"Current_Time", ftTime, true},     {"10:30 PM", ftTime, true},
        {"25:00", ftTime, false},           {"current_timestamp", ftTimeStamp, true},
        {"CURRENT_DATE", ftTimeStamp, true}, {"current_time", ftTimeStamp, true},
        {"2024-03-07", ftTimeStamp, true},  {"2024-03-07 10:30", ftTimeStamp, true},
        {"10:30", ftTimeStamp, true},       {"now", ftTimeStamp, false},
        {"anything", ftString, true},       {"anything", ftBytes, true},
        {"anything", ftVarBytes, true},     {"anything", ftBlob, true},
        {"anything", 99, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.text << " / " << c.type);
        EXPECT_EQ(IsValidConstantForType(c.text, c.type), c.ok);
    }
    for (uint16_t type : {1, 2, 4, 5, 6, 7, 8, 10, 11, 12, 18})
        EXPECT_TRUE(IsValidConstantForType("", type)) << type;
}

// Any nonzero 16-bit value counts as true and collapses to 1, including 0xFFFF with all its bits
// set. The Matrix rows that turn boolean 5 into int16 1 and boolean 2 into "True" follow the same
// rule.
TEST(ValueConvert, NormalizeBool) {
    EXPECT_EQ(NormalizeBool(0), 0);
    EXPECT_EQ(NormalizeBool(1), 1);
    EXPECT_EQ(NormalizeBool(2), 1);
    EXPECT_EQ(NormalizeBool(0xFFFF), 1);
}

}  // namespace
}  // namespace kavori
