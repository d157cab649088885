/*
 * Checks how dates, times, booleans, floats and currency amounts turn into SQL text and back, with
 * the rounding, power and BCD arithmetic beside them. Most tests are tables of rows: where text is
 * parsed, the loop gives a row to the parser and to the matching validator, so the two cannot
 * drift apart unnoticed. For text that must be refused, ErrorOf captures the exception message for
 * an exact comparison. Currency values are integers counting ten-thousandths, so 12345 stands for
 * 1.2345.
 */
#include "engine/storage/sql_format.h"

#include <cmath>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>

#include "platform/rtl/exceptions.h"

namespace kavori {
namespace {

// The result counts days from 1899-12-30, so earlier dates are negative; the -1.25 expected
// further down for 1899-12-29 06:00 rests on this.
double DateOf(int y, int m, int d) {
    return rtl::EncodeDate(y, m, d);
}
double TimeOf(int h, int mi, int s = 0, int ms = 0) {
    return rtl::EncodeTime(h, mi, s, ms);
}

// Takes a plain function pointer, so only lambdas without captures can be passed. An exception
// other than EConvertError leaves the helper and fails the test, and the text returned when
// nothing is thrown cannot equal an expected message, so a bad input that is accepted fails the
// comparison too.
std::string ErrorOf(void (*f)(const std::string&), const std::string& text) {
    try {
        f(text);
    } catch (const rtl::EConvertError& e) {
        return e.what();
    }
    return "(no error)";
}

TEST(SqlFormat, DateToStr) {
    EXPECT_EQ(SQLDateToStr(DateOf(2024, 3, 7)), "2024-03-07");
    EXPECT_EQ(SQLDateToStr(DateOf(24, 3, 7)), "0024-03-07");
    EXPECT_EQ(SQLDateToStr(DateOf(1, 1, 1)), "0001-01-01");
    // 1899-12-29 is day -1, so the value is -1.75. Its whole part cut toward zero is still -1;
    // rounding down would give -2 and print the day before.
    EXPECT_EQ(SQLDateToStr(DateOf(1899, 12, 29) - 0.75), "1899-12-29");
    EXPECT_EQ(SQLDateToStr(DateOf(2024, 3, 7) + 0.99), "2024-03-07");
}

// Seconds are written only when they are nonzero, and milliseconds follow them as an unpadded
// count: 5 ms gives ".5" and 250 ms gives ".250". The date part of a value is ignored, also for
// 1800, where the whole value is negative.
TEST(SqlFormat, TimeToStr) {
    struct Case {
        double value;
        const char* text;
    } cases[] = {
        {TimeOf(0, 5, 0, 0), "00:05"},
        {TimeOf(10, 30, 5, 250), "10:30:05.250"},
        {TimeOf(10, 30, 5, 5), "10:30:05.5"},
        {TimeOf(10, 30, 0, 250), "10:30"},  // milliseconds dropped with zero seconds
        {TimeOf(23, 59, 59, 999), "23:59:59.999"},
        {DateOf(2024, 3, 7) + TimeOf(22, 30), "22:30"},
        {rtl::ComposeDateTime(DateOf(1800, 1, 1), TimeOf(6, 15, 1)), "06:15:01"},
    };
    for (const auto& c : cases) EXPECT_EQ(SQLTimeToStr(c.value), c.text);
    EXPECT_EQ(SQLDateTimeToStr(DateOf(2024, 3, 7) + TimeOf(9, 5, 7)), "2024-03-07 09:05:07");
}

TEST(SqlFormat, StrToDate) {
    // A date needs exactly three integer parts. Leading zeros may be missing, a two-digit year is
    // taken literally, years run from 1 to 9999 and the day must exist in its month, so 29
    // February passes for 2024 and fails for 2023.
    struct Case {
        const char* text;
        bool ok;
        double value;
    } cases[] = {
        {"2024-03-07", true, DateOf(2024, 3, 7)},
        {"2024-3-7", true, DateOf(2024, 3, 7)},
        {"24-03-07", true, DateOf(24, 3, 7)},
        {"2024-02-29", true, DateOf(2024, 2, 29)},
        {"0001-01-01", true, DateOf(1, 1, 1)},
        {"2023-02-29", false, 0},
        {"2024-13-01", false, 0},
        {"2024-03-07 ", false, 0},  // the day part is then not an integer
        {"2024-03", false, 0},
        {"20240307", false, 0},
        {"", false, 0},
        {"2024-03-07-01", false, 0},
        {"0000-01-01", false, 0},
        {"10000-01-01", false, 0},
        {"2024-x-07", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        if (c.ok) {
            EXPECT_EQ(SQLStrToDate(c.text), c.value);
            EXPECT_TRUE(IsValidDateStr(c.text));
        } else {
            EXPECT_EQ(ErrorOf([](const std::string& t) { SQLStrToDate(t); }, c.text),
                      std::string("'") + c.text + "' is not a valid date");
            EXPECT_FALSE(IsValidDateStr(c.text));
        }
    }
}

TEST(SqlFormat, StrToTime) {
    // With a marker, 12 AM becomes hour 0 and 12 PM stays 12, while 1:05 PM gains 12 hours and is
    // 13:05. Blanks around the text are ignored here, though a date refuses a trailing one. Hours
    // and minutes are required; seconds and milliseconds are optional.
    struct Case {
        const char* text;
        bool ok;
        double value;
    } cases[] = {
        {"12:00 AM", true, TimeOf(0, 0)},
        {"12:00 PM", true, TimeOf(12, 0)},
        {"12:30am", true, TimeOf(0, 30)},
        {"0:30 PM", true, TimeOf(12, 30)},
        {"12:10 AM", true, TimeOf(0, 10)},
        {"1:05 PM", true, TimeOf(13, 5)},
        {"10:30", true, TimeOf(10, 30)},
        {"10:30:15", true, TimeOf(10, 30, 15)},
        {"10:30:15.5", true, TimeOf(10, 30, 15, 5)},  // a count of milliseconds, not a fraction
        {"10:30:15.250", true, TimeOf(10, 30, 15, 250)},
        {"  10:30  ", true, TimeOf(10, 30)},
        {"23:59:59.999", true, TimeOf(23, 59, 59, 999)},
        {"10", false, 0},
        {"24:00", false, 0},
        {"13:00 PM", false, 0},
        {"-1:00 PM", false, 0},  // not 11:00: the 12-hour clock runs from 0 to 12
        {"13:00 AM", false, 0},
        {"10:60", false, 0},
        {"10:30:60", false, 0},
        {"10:30:15.1000", false, 0},
        {"10:3x", false, 0},
        {"AM PM 10:30", false, 0},  // the second marker stays and breaks a parse
        {"", false, 0},
        {":", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        if (c.ok) {
            EXPECT_EQ(SQLStrToTime(c.text), c.value);
            EXPECT_TRUE(IsValidTimeStr(c.text));
        } else {
            EXPECT_EQ(ErrorOf([](const std::string& t) { SQLStrToTime(t); }, c.text),
                      std::string("'") + c.text + "' is not a valid time");
            EXPECT_FALSE(IsValidTimeStr(c.text));
        }
    }
}

TEST(SqlFormat, StrToDateTime) {
    // The text may hold a date, a time, or both with a blank between them. A bare time has day 0,
    // and a date with a blank but no time after it is refused.
    struct Case {
        const char* text;
        bool ok;
        double value;
    } cases[] = {
        {"2024-03-07", true, DateOf(2024, 3, 7)},
        {"10:30", true, TimeOf(10, 30)},
        {"2024-03-07 10:30 PM", true, DateOf(2024, 3, 7) + TimeOf(22, 30)},
        {"2024-03-07 10:30:05.250", true, DateOf(2024, 3, 7) + TimeOf(10, 30, 5, 250)},
        // Before 1899-12-30 the time of day still belongs to the day written.
        {"1899-12-29 06:00", true, -1.25},
        {"1800-01-01 00:00", true, DateOf(1800, 1, 1)},
        {"2024-03-07 25:00", false, 0},
        {"2024-02-30 10:00", false, 0},
        {"2024-03-07 ", false, 0},
        {"yesterday", false, 0},
        {"", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        if (c.ok) {
            // For 1899-12-29 06:00 the day is -1 and the time 0.25, and the time is subtracted: -1
            // - 0.25 = -1.25. Adding it would give -0.75, which reads as 18:00 on 1899-12-30.
            EXPECT_EQ(SQLStrToDateTime(c.text), c.value);
            EXPECT_TRUE(IsValidDateTimeStr(c.text));
        } else {
            EXPECT_EQ(ErrorOf([](const std::string& t) { SQLStrToDateTime(t); }, c.text),
                      std::string("'") + c.text + "' is not a valid date and time");
            EXPECT_FALSE(IsValidDateTimeStr(c.text));
        }
    }
    const double before = SQLStrToDateTime("1899-12-29 06:00");
    EXPECT_EQ(SQLDateTimeToStr(before), "1899-12-29 06:00");
}

TEST(SqlFormat, Booleans) {
    EXPECT_EQ(SQLBoolToStr(true), "True");
    EXPECT_EQ(SQLBoolToStr(false), "False");
    EXPECT_TRUE(SQLStrToBool("true"));
    EXPECT_TRUE(SQLStrToBool("TRUE"));
    EXPECT_FALSE(SQLStrToBool("False"));
    // Case does not matter, but the text must be the whole word: blanks are not trimmed, and
    // digits and short forms are refused.
    for (const char* bad : {" TRUE", "TRUE ", "1", "0", "", "yes", "T"}) {
        EXPECT_EQ(ErrorOf([](const std::string& t) { SQLStrToBool(t); }, bad),
                  std::string("'") + bad + "' is not a valid boolean");
        EXPECT_FALSE(IsValidBoolStr(bad));
    }
    EXPECT_TRUE(IsValidBoolStr("fAlSe"));
}

TEST(SqlFormat, Numbers) {
    EXPECT_EQ(SQLFloatToStr(1.5L), "1.5");
    EXPECT_EQ(SQLFloatToStr(1e20L), "1E20");
    EXPECT_EQ(SQLStrToFloat("1.5"), 1.5L);
    EXPECT_EQ(SQLStrToCurr("-12.3456"), -123456);
    EXPECT_EQ(ErrorOf([](const std::string& t) { SQLStrToFloat(t); }, "1,5"),
              "'1,5' is not a valid floating point value");
    EXPECT_EQ(ErrorOf([](const std::string& t) { SQLStrToCurr(t); }, "abc"),
              "'abc' is not a valid floating point value");
}

TEST(SqlFormat, RoundFloat) {
    // Halves go away from zero at 0 and 1 places, as 2.5 to 3 and 0.25 to 0.3, but in these rows
    // not at 2 and 3 places: 0.125 gives 0.12 and 2.0625 gives 2.062.
    struct Case {
        uint8_t decimals;
        long double x;
        double expected;
    } cases[] = {
        {0, 2.5L, 3},       {0, -2.5L, -3},       {0, 2.4L, 2},         {0, 0, 0},
        {1, 0.25L, 0.3},    {1, -0.25L, -0.3},    {2, 0.125L, 0.12},    {3, 2.0625L, 2.062},
        {2, 1.005L, 1}   ,  {2, -0.125L, -0.12},  {2, 123.456L, 123.46}, {4, 1.23456L, 1.2346},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.decimals) << ", " << double(c.x));
        // Narrowed to double first, because a wider long double result for 0.3 would not equal the
        // double literal 0.3.
        EXPECT_EQ(static_cast<double>(RoundFloat(c.decimals, c.x)), c.expected);
    }
}

TEST(SqlFormat, TruncAndPowerFloat) {
    EXPECT_EQ(TruncFloat(2.9L), 2);
    EXPECT_EQ(TruncFloat(-2.9L), -2);
    // The exponent comes first and the base second, so (10, 2) is 2^10 = 1024. An exponent of 0
    // gives 1 even for base 0.
    EXPECT_EQ(IntPowerFloat(0, 5), 1);
    EXPECT_EQ(IntPowerFloat(0, 0), 1);
    EXPECT_EQ(IntPowerFloat(1, 7), 7);
    EXPECT_EQ(IntPowerFloat(5, 0), 0);
    EXPECT_EQ(IntPowerFloat(10, 2), 1024);
    EXPECT_EQ(IntPowerFloat(3, -1.5L), -3.375L);
    EXPECT_EQ(IntPowerFloat(2, 0.1L), 0.1L * 0.1L);
}

TEST(SqlFormat, RoundCurr) {
    constexpr Currency kMax = std::numeric_limits<Currency>::max();
    constexpr Currency kMin = std::numeric_limits<Currency>::min();
    // Halves go away from zero on the scaled integer. At 2 places the step is 100, so 1250 becomes
    // 1300, whereas RoundFloat takes the same 0.125 to 0.12. For kMax at 0 places the remainder is
    // 5807 of 10000, and rounding up would pass the 64-bit range.
    struct Case {
        uint8_t decimals;
        Currency c;
        Currency expected;
    } cases[] = {
        {2, 1250, 1300},       // 0.125 -> 0.13
        {1, -2500, -3000},     // -0.25 -> -0.3
        {1, 2500, 3000},
        {0, 25000, 30000},     // 2.5 -> 3
        {0, -25000, -30000},
        {0, 24999, 20000},
        {2, 1249, 1200},
        {3, 12345, 12350},
        {4, 12345, 12345},
        {9, 12345, 12345},     // more than 4 places count as 4
        {0, 0, 0},
        {4, kMax, kMax},       // no overflow anywhere near the limits
        {2, kMin, kMin / 100 * 100},
        {0, kMax, kMax / 10000 * 10000},  // would round beyond the range: the last whole unit
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.decimals) << ", " << c.c);
        EXPECT_EQ(RoundCurr(c.decimals, c.c), c.expected);
    }
}

TEST(SqlFormat, TruncAndPowerCurr) {
    EXPECT_EQ(TruncCurr(29999), 20000);
    EXPECT_EQ(TruncCurr(-29999), -20000);
    EXPECT_EQ(TruncCurr(9999), 0);
    EXPECT_EQ(IntPowerCurr(0, 55), 10000);
    EXPECT_EQ(IntPowerCurr(1, 12345), 12345);
    EXPECT_EQ(IntPowerCurr(3, 0), 0);
    EXPECT_EQ(IntPowerCurr(2, 1000), 100);      // 0.1^2 = 0.01
    EXPECT_EQ(IntPowerCurr(4, 1000), 1);        // 0.0001
    EXPECT_EQ(IntPowerCurr(5, 1000), 0);        // below the currency's resolution
    EXPECT_EQ(IntPowerCurr(3, 20000), 80000);   // 2^3
    EXPECT_EQ(IntPowerCurr(2, -15000), 22500);  // (-1.5)^2
    // Both factors carry the scale of 10000, so the product is divided by it once: 15000 * 15000 /
    // 10000 = 22500.
    EXPECT_EQ(CurrMultiply(15000, 15000), 22500);
    // 5 * 5000 / 10000 is 2.5 and goes to 2, while 7 * 5000 / 10000 is 3.5 and goes to 4.
    // RoundCurr treats halves differently.
    EXPECT_EQ(CurrMultiply(5, 5000), 2);        // 0.00025 ties to even
    EXPECT_EQ(CurrMultiply(7, 5000), 4);        // 0.00035 ties to even
    EXPECT_EQ(CurrMultiply(std::numeric_limits<Currency>::max(), 20000),
              std::numeric_limits<Currency>::max());
}

TEST(SqlFormat, CurrencyToBCD) {
    uint8_t b[kBCDSize];
    ASSERT_TRUE(CurrToBCDValue(2, b, -123450));  // -12.345 at 2 places -> -12.35
    EXPECT_EQ(b[0], 32);
    // The top bit is the sign and the low six bits the number of places: 0x80 + 2.
    EXPECT_EQ(b[1], 0x82);
    // 32 digits, the last two the fraction: 000...001235
    for (int i = 2; i < 16; ++i) EXPECT_EQ(b[i], 0) << i;
    // Two digits share a byte, so the 32 digits fill bytes 2 to 17 and the final 1, 2, 3, 5 land
    // in the last two of them.
    EXPECT_EQ(b[16], 0x12);
    EXPECT_EQ(b[17], 0x35);
    for (int i = 18; i < kBCDSize; ++i) EXPECT_EQ(b[i], 0) << i;
    EXPECT_EQ(BCDToCurrValue(b), -123500);

    struct Case {
        uint8_t decimals;
        Currency c;
        Currency back;
    } cases[] = {
        {4, 12345, 12345},   {0, 15000, 20000},   {0, -15000, -20000}, {1, 12345, 12000},
        {6, 12345, 12345},   {17, -1, -1},        {4, 0, 0},
        {4, std::numeric_limits<Currency>::max(), std::numeric_limits<Currency>::max()},
        {4, std::numeric_limits<Currency>::min(), std::numeric_limits<Currency>::min()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.decimals) << ", " << c.c);
        TBCDValue v;
        ASSERT_TRUE(CurrToBCDValue(c.decimals, v, c.c));
        EXPECT_EQ(v.SignSpecialPlaces & 0x3F, c.decimals);
        EXPECT_EQ(BCDToCurrValue(v), c.back);
    }
    // Too many places for the integral digits, or more places than digits.
    EXPECT_TRUE(CurrToBCDValue(20, b, 1000000000));            // 100000: 6 integral digits of 12
    EXPECT_FALSE(CurrToBCDValue(20, b, 100000000000000000));   // 10^13 needs 14
    EXPECT_FALSE(CurrToBCDValue(33, b, 1));
    // A refused conversion leaves the buffer zeroed, although the successful 20-place call had
    // filled it.
    for (int i = 0; i < kBCDSize; ++i) EXPECT_EQ(b[i], 0);
    // Many places leave room for few integral digits; large values must fail, not overflow.
    const struct {
        // The integral part gets 32 minus decimals digits. The largest amount,
        // 922337203685477.5807, has 15 of them, so 17 places just fit and 18 do not.
        uint8_t decimals;
        Currency c;
        bool ok;
    } places[] = {
        {32, 0, true},
        {32, 1, true},                                        // 0.0001 fits with 0 integral digits
        {32, 10000, false},                                   // 1 needs an integral digit
        {31, 10000, true},
        {24, std::numeric_limits<Currency>::max(), false},
        {32, std::numeric_limits<Currency>::max(), false},
        {32, std::numeric_limits<Currency>::min(), false},
        {17, std::numeric_limits<Currency>::max(), true},     // 15 integral digits of 15
        {18, std::numeric_limits<Currency>::min(), false},
    };
    for (const auto& p : places) {
        SCOPED_TRACE(testing::Message() << int(p.decimals) << ", " << p.c);
        EXPECT_EQ(CurrToBCDValue(p.decimals, b, p.c), p.ok);
        if (p.ok) {
            EXPECT_EQ(BCDToCurrValue(b), p.c);
        }
    }
}

TEST(SqlFormat, BCDToCurrency) {
    uint8_t zero[kBCDSize] = {};
    EXPECT_EQ(BCDToCurrValue(zero), 0);

    // 1.00001 and 1.00002 with 5 places read as 1.0000; 1.00005 rounds to 1.0001.
    auto make = [](uint8_t precision, uint8_t signPlaces, const char* digits) {
        // Starts zeroed because the digits are ORed in, even positions into the high half of a
        // byte: "125" becomes 0x12, 0x50.
        TBCDValue v{};
        v.Precision = precision;
        v.SignSpecialPlaces = signPlaces;
        for (int i = 0; digits[i]; ++i) {
            const uint8_t d = static_cast<uint8_t>(digits[i] - '0');
            v.Fraction[i / 2] |= i % 2 == 0 ? static_cast<uint8_t>(d << 4) : d;
        }
        return v;
    };
    EXPECT_EQ(BCDToCurrValue(make(6, 5, "100001")), 10000);
    EXPECT_EQ(BCDToCurrValue(make(6, 5, "100002")), 10000);
    // The dropped digit 5 is an exact half and goes away from zero; rounding to even would keep
    // 10000. With the sign bit set the result is the mirror image.
    EXPECT_EQ(BCDToCurrValue(make(6, 5, "100005")), 10001);
    EXPECT_EQ(BCDToCurrValue(make(6, 0x85, "100005")), -10001);
    EXPECT_EQ(BCDToCurrValue(make(3, 1, "125")), 125000);   // 12.5
    EXPECT_EQ(BCDToCurrValue(make(3, 0, "125")), 1250000);  // 125
    // Damaged values read as 0 or saturate, never crash.
    TBCDValue bad = make(4, 0, "12");
    // The halves F and A are not decimal digits, and the value as a whole reads as 0 rather than
    // keeping its valid leading 12.
    bad.Fraction[1] = 0xFA;
    EXPECT_EQ(BCDToCurrValue(bad), 0);
    EXPECT_EQ(BCDToCurrValue(make(2, 5, "12")), 0);
    EXPECT_EQ(BCDToCurrValue(make(64, 0, "9999999999999999999999999999999999999999999999999999999999999999")),
              std::numeric_limits<Currency>::max());
}

TEST(SqlFormat, IntegerValidators) {
    // The four flags stand for 0 to 65535, -32768 to 32767, signed 32-bit and signed 64-bit. 32768
    // is still a word but no longer a small integer, and -1 is the reverse.
    struct Case {
        const char* text;
        bool word, small, integer, large;
    } cases[] = {
        {"0", true, true, true, true},
        {"65535", true, false, true, true},
        {"65536", false, false, true, true},
        {"-1", false, true, true, true},
        {"32767", true, true, true, true},
        {"32768", true, false, true, true},
        {"-32768", false, true, true, true},
        {"-32769", false, false, true, true},
        {"2147483647", false, false, true, true},
        {"2147483648", false, false, false, true},
        {"9223372036854775807", false, false, false, true},
        {"9223372036854775808", false, false, false, false},
        {"1.5", false, false, false, false},
        {"", false, false, false, false},
        {"12a", false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(IsValidWordStr(c.text), c.word);
        EXPECT_EQ(IsValidSmallIntStr(c.text), c.small);
        EXPECT_EQ(IsValidIntStr(c.text), c.integer);
        EXPECT_EQ(IsValidLargeIntStr(c.text), c.large);
    }
}

TEST(SqlFormat, NumberValidators) {
    EXPECT_TRUE(IsValidFloatStr("1.5e3"));
    EXPECT_TRUE(IsValidFloatStr("-0.25"));
    EXPECT_FALSE(IsValidFloatStr("1,5"));
    EXPECT_FALSE(IsValidFloatStr("1e99999"));
    EXPECT_TRUE(IsValidCurrStr("922337203685477.5807"));
    EXPECT_FALSE(IsValidCurrStr("922337203685478"));
    EXPECT_FALSE(IsValidCurrStr("x"));
}

TEST(SqlFormat, LanguageCharMapOfByteOrderIsIdentity) {
    uint8_t map[256];
    // Only this map is the identity. MatchLikePattern called with the same two leading zeros still
    // folds case, so the map alone does not tell how text compares there.
    GetLanguageCharMap(0, 0, map);
    for (int i = 0; i < 256; ++i) EXPECT_EQ(map[i], i);
}

}  // namespace
}  // namespace kavori
