/*
 * Checks the text conversions of floating point, currency and integer values: which texts parse,
 * which are refused and the exact text produced. Currency is an int64_t counting ten-thousandths,
 * so 15000 is 1.5. Tables of cases drive most tests; the Try parsers answer false for a refused
 * text, where StrToFloat, StrToCurr and StrToInt throw EConvertError. The results must not depend
 * on the process locale, which one test changes and then sets to "C".
 */
#include "platform/rtl/numbers.h"

#include <clocale>
#include <cstdlib>
#include <string>
#include <cmath>
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "platform/rtl/exceptions.h"
#include "tests/common/decimal_comma_locale.h"

namespace {

using namespace rtl;
using kavori::testing::UseDecimalCommaLocale;

TEST(Numbers, FloatToStrGeneralFormat) {
    struct Case {
        long double value;
        const char* text;
    } cases[] = {
        {0.1L, "0.1"},                      // the extended nearest 0.1
        {0.1, "0.1"},                       // the double nearest 0.1
        {1.0L / 3, "0.333333333333333"},
        {2.0L / 3, "0.666666666666667"},
        {-1.0L / 3, "-0.333333333333333"},
        {1e20L, "1E20"},
        {1.5e-7L, "1.5E-7"},
        {1e-5L, "1E-5"},
        {0.0001L, "0.0001"},
        {123456789012345.0L, "123456789012345"},
        {999999999999999.0L, "999999999999999"},
        {1e15L, "1E15"},
        {1234567890123456.0L, "1.23456789012346E15"},
        {0, "0"},
        {-0.0L, "0"},
        {1, "1"},
        {-2.5L, "-2.5"},
        {100, "100"},
        {12.375L, "12.375"},
        {0.1 + 0.2, "0.3"},
        {std::numeric_limits<long double>::infinity(), "INF"},
        {-std::numeric_limits<long double>::infinity(), "-INF"},
        {std::numeric_limits<long double>::quiet_NaN(), "NAN"},
    };
    for (const auto& c : cases) EXPECT_EQ(FloatToStr(c.value), c.text);
}

TEST(Numbers, TextsIgnoreTheProcessLocale) {
    if (!UseDecimalCommaLocale()) GTEST_SKIP() << "no locale with a decimal comma available";
    // strtod stopping at the point proves that the comma locale is in force; without it the checks
    // below would show nothing.
    EXPECT_EQ(std::strtod("1.5", nullptr), 1.0);  // the C library now reads a comma
    EXPECT_EQ(FloatToStr(1.5L), "1.5");
    EXPECT_EQ(FloatToStr(1.0L / 3), "0.333333333333333");
    EXPECT_EQ(FloatToStr(1e20L), "1E20");
    EXPECT_EQ(StrToFloat("1.5"), 1.5L);
    EXPECT_EQ(StrToCurr("1.5"), 15000);
    EXPECT_EQ(CurrToStr(15000), "1.5");
    long double v;
    // The comma is refused even while it is the locale's own decimal sign.
    EXPECT_FALSE(TryStrToFloat("1,5", v));
    // The locale belongs to the whole process, so later tests would inherit the comma.
    std::setlocale(LC_ALL, "C");
}

// Blanks around the number are accepted. A value too small to hold becomes 0 and counts as parsed,
// while one too large is refused. Unlike strtold, the parser refuses inf, nan and hexadecimal.
TEST(Numbers, FloatParse) {
    struct Case {
        const char* text;
        bool ok;
        long double value;
    } cases[] = {
        {"1.5", true, 1.5L},   {"-2", true, -2},         {"+3.25", true, 3.25L},
        {"  7 ", true, 7},     {".5", true, 0.5L},       {"5.", true, 5},
        {"1e3", true, 1000},   {"1.5E-2", true, 0.015L}, {"2E+2", true, 200},
        {"0", true, 0},        {"1e-99999", true, 0},    {"", false, 0},
        {"-", false, 0},       {".", false, 0},          {"1,5", false, 0},
        {"1e", false, 0},      {"abc", false, 0},        {"1.5x", false, 0},
        {"inf", false, 0},     {"nan", false, 0},        {"0x10", false, 0},
        {"1e99999", false, 0}, {"1 2", false, 0},        {"--1", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // No case expects -123, so a parse that answers true without setting v fails the
        // comparison.
        long double v = -123;
        EXPECT_EQ(TryStrToFloat(c.text, v), c.ok);
        if (c.ok) {
            EXPECT_EQ(v, c.value);
        }
    }
    // The parse is correctly rounded to extended precision.
    EXPECT_EQ(StrToFloat("0.1"), 0.1L);
    // The literal is rounded by the compiler. Going through a double first would lose bits
    // wherever long double is wider.
    EXPECT_EQ(StrToFloat("0.333333333333333333333333"), 0.333333333333333333333333L);
    try {
        StrToFloat("12a");
        FAIL();
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "'12a' is not a valid floating point value");
    }
}

TEST(Numbers, FloatTextRoundTripsFifteenDigits) {
    // Compares texts, not values, because fifteen digits need not restore every bit of a long
    // double.
    for (long double v : {3.14159265358979L, 1e-300L, 6.02214076e23L, -0.000123456789L})
        EXPECT_EQ(FloatToStr(StrToFloat(FloatToStr(v))), FloatToStr(v));
}

// The text is scaled by 10000 and rounded to a whole number: 12.34567 becomes 123456.7 and then
// 123457. The limits are not symmetric, since int64_t reaches one further below zero:
// 922337203685477.5808 is refused but parses with a minus sign.
TEST(Numbers, CurrencyParse) {
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    struct Case {
        const char* text;
        bool ok;
        int64_t value;
    } cases[] = {
        {"1.5", true, 15000},
        {"-0.25", true, -2500},
        {"0.00005", true, 1},          // half rounds away from zero
        {"0.00004", true, 0},
        {"-0.00005", true, -1},
        {"12.34567", true, 123457},
        {"1e2", true, 1000000},
        {"1.5e-3", true, 15},
        {" 3 ", true, 30000},
        {"922337203685477.5807", true, kMax},
        {"-922337203685477.5808", true, kMin},
        {"922337203685477.5808", false, 0},
        {"1e20", false, 0},
        {"0.1234999999999999999999999999999999999999999", true, 1235},
        {"", false, 0},
        {"1,5", false, 0},
        {"x", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        int64_t v = -123;
        EXPECT_EQ(TryStrToCurr(c.text, v), c.ok);
        if (c.ok) {
            EXPECT_EQ(v, c.value);
        }
    }
    EXPECT_THROW(StrToCurr("1.2.3"), EConvertError);
}

// The lowest int64_t is included because its magnitude does not fit the type, so simply negating
// it before writing the digits would overflow.
TEST(Numbers, CurrencyText) {
    struct Case {
        int64_t value;
        const char* text;
    } cases[] = {
        {0, "0"},         {15000, "1.5"},     {-2500, "-0.25"},    {1, "0.0001"},
        {1230000, "123"}, {-10000, "-1"},     {12345678, "1234.5678"},
        {std::numeric_limits<int64_t>::min(), "-922337203685477.5808"},
        {std::numeric_limits<int64_t>::max(), "922337203685477.5807"},
    };
    for (const auto& c : cases) EXPECT_EQ(CurrToStr(c.value), c.text);
}

// Leading blanks are accepted but trailing ones are not, unlike in the float and currency parsers.
// 2147483648 separates the two widths: one past the 32-bit range, it parses only as 64-bit.
TEST(Numbers, IntegerParse) {
    struct Case {
        const char* text;
        bool ok32;
        int32_t v32;
        bool ok64;
        int64_t v64;
    } cases[] = {
        {"0", true, 0, true, 0},
        {"-15", true, -15, true, -15},
        {"+15", true, 15, true, 15},
        {"  42", true, 42, true, 42},
        {"42 ", false, 0, false, 0},  // trailing blanks are not part of an integer
        {"2147483647", true, 2147483647, true, 2147483647},
        {"-2147483648", true, INT32_MIN, true, INT32_MIN},
        {"2147483648", false, 0, true, 2147483648LL},
        {"9223372036854775807", false, 0, true, INT64_MAX},
        {"9223372036854775808", false, 0, false, 0},
        {"1.0", false, 0, false, 0},
        {"$10", false, 0, false, 0},
        {"0x10", false, 0, false, 0},
        {"", false, 0, false, 0},
        {"-", false, 0, false, 0},
        {"+-1", false, 0, false, 0},
        {"1e3", false, 0, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        int32_t v32 = -7;
        int64_t v64 = -7;
        EXPECT_EQ(TryStrToInt(c.text, v32), c.ok32);
        if (c.ok32) {
            EXPECT_EQ(v32, c.v32);
        }
        EXPECT_EQ(TryStrToInt64(c.text, v64), c.ok64);
        if (c.ok64) {
            EXPECT_EQ(v64, c.v64);
        }
    }
    try {
        StrToInt("12a");
        FAIL();
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "'12a' is not a valid integer value");
    }
    // Written as a subtraction because 9223372036854775808 does not fit a long long, so the lowest
    // value cannot be a plain negated literal.
    EXPECT_EQ(IntToStr(-9223372036854775807LL - 1), "-9223372036854775808");
}

}  // namespace
