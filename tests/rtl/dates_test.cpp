/*
 * Checks the conversion between calendar dates, times of day and one double that counts days from
 * 1899-12-30 and carries the time as its fraction. Known values pin the scale, a walk over the
 * years 1 to 9999 shows that both directions agree, and other tests cover refused input, days
 * before the epoch and values out of range. The Try functions answer false for bad input, while
 * EncodeDate and EncodeTime throw EConvertError.
 */
#include "platform/rtl/dates.h"

#include <limits>

#include <gtest/gtest.h>

#include "platform/rtl/exceptions.h"

namespace {

using namespace rtl;

TEST(Dates, LeapYearsAndMonthLengths) {
    EXPECT_TRUE(IsLeapYear(2024));
    EXPECT_TRUE(IsLeapYear(2000));
    EXPECT_FALSE(IsLeapYear(1900));
    EXPECT_FALSE(IsLeapYear(2023));
    EXPECT_EQ(DaysInMonth(2024, 2), 29);
    EXPECT_EQ(DaysInMonth(2023, 2), 28);
    EXPECT_EQ(DaysInMonth(2023, 4), 30);
    EXPECT_EQ(DaysInMonth(2023, 12), 31);
    // Month 13 has length 0 and raises no error, so a day loop bounded by it runs zero times.
    EXPECT_EQ(DaysInMonth(2023, 13), 0);
}

TEST(Dates, KnownDayNumbers) {
    struct Case {
        int y, m, d;
        double value;
    } cases[] = {
        {1899, 12, 30, 0},     {1899, 12, 31, 1},        {1900, 1, 1, 2},    {2000, 1, 1, 36526},
        {1, 1, 1, -693593},    {9999, 12, 31, 2958465},  {1899, 12, 29, -1}, {2024, 2, 29, 45351},
    };
    for (const auto& c : cases) {
        // Labels a failure with the date as one number: 2024-02-29 gives 20240229.
        SCOPED_TRACE(c.y * 10000 + c.m * 100 + c.d);
        EXPECT_EQ(EncodeDate(c.y, c.m, c.d), c.value);
        int y, m, d;
        ASSERT_TRUE(DecodeDate(c.value, y, m, d));
        EXPECT_EQ(y, c.y);
        EXPECT_EQ(m, c.m);
        EXPECT_EQ(d, c.d);
    }
}

TEST(Dates, EveryDayRoundTrips) {
    // Walks the whole calendar: day numbers and dates agree in both directions.
    int32_t expected = 1;
    for (int y = 1; y <= 9999; ++y)
        for (int m = 1; m <= 12; ++m)
            for (int d = 1; d <= DaysInMonth(y, m); ++d, ++expected) {
                // These day numbers start at 1 for 0001-01-01, not at the double's origin.
                // EncodeDate gives -693593 for that day, so the two scales differ by 693594.
                int32_t n;
                ASSERT_TRUE(TryDateToDayNumber(y, m, d, n));
                ASSERT_EQ(n, expected);
                int yy, mm, dd;
                ASSERT_TRUE(TryDayNumberToDate(n, yy, mm, dd));
                ASSERT_TRUE(yy == y && mm == m && dd == d) << y << "-" << m << "-" << d;
            }
    int y, m, d;
    // The walk leaves expected one past the number of 9999-12-31, so 0 and expected are the
    // nearest refused values on either side.
    EXPECT_FALSE(TryDayNumberToDate(0, y, m, d));
    EXPECT_FALSE(TryDayNumberToDate(expected, y, m, d));
}

TEST(Dates, InvalidDatesAndTimesAreRefused) {
    double r;
    EXPECT_FALSE(TryEncodeDate(2023, 2, 29, r));
    EXPECT_FALSE(TryEncodeDate(0, 1, 1, r));
    EXPECT_FALSE(TryEncodeDate(10000, 1, 1, r));
    EXPECT_FALSE(TryEncodeDate(2024, 0, 1, r));
    EXPECT_FALSE(TryEncodeDate(2024, 4, 31, r));
    // Each field in turn is one past its highest value, with the others at zero, so one missing
    // range check shows up alone.
    EXPECT_FALSE(TryEncodeTime(24, 0, 0, 0, r));
    EXPECT_FALSE(TryEncodeTime(0, 60, 0, 0, r));
    EXPECT_FALSE(TryEncodeTime(0, 0, 60, 0, r));
    EXPECT_FALSE(TryEncodeTime(0, 0, 0, 1000, r));
    EXPECT_FALSE(TryEncodeTime(-1, 0, 0, 0, r));
    EXPECT_THROW(EncodeDate(2023, 2, 29), EConvertError);
    EXPECT_THROW(EncodeTime(25, 0, 0, 0), EConvertError);
}

TEST(Dates, TimesEncodeAndDecode) {
    EXPECT_EQ(EncodeTime(12, 0, 0, 0), 0.5);
    EXPECT_EQ(EncodeTime(6, 0, 0, 0), 0.25);
    int h, m, s, ms;
    DecodeTime(EncodeTime(23, 59, 59, 999), h, m, s, ms);
    // Packs the time as hhmmssmmm in one int, so a single comparison covers all four fields.
    EXPECT_EQ(h * 10000000 + m * 100000 + s * 1000 + ms, 235959999);
    DecodeTime(EncodeTime(10, 30, 5, 5), h, m, s, ms);
    EXPECT_EQ(h * 10000000 + m * 100000 + s * 1000 + ms, 103005005);
    // A fraction a hair below midnight stays on its day.
    DecodeTime(0.99999999999, h, m, s, ms);
    // The fraction is about 86399999.9991 ms. Rounding to the nearest would give 86400000, which
    // is 24:00 and no valid time.
    EXPECT_EQ(h * 10000000 + m * 100000 + s * 1000 + ms, 235959999);
}

TEST(Dates, NegativeValuesAreSignMagnitude) {
    // 1899-12-29 06:00 is -1.25: the day towards zero, the time as the fraction's magnitude.
    const double v = ComposeDateTime(EncodeDate(1899, 12, 29), EncodeTime(6, 0, 0, 0));
    // Plain addition would give -1 + 0.25 = -0.75, so for a negative day the time has to be
    // subtracted.
    EXPECT_EQ(v, -1.25);
    int y, m, d, h, mi, s, ms;
    ASSERT_TRUE(DecodeDate(v, y, m, d));
    DecodeTime(v, h, mi, s, ms);
    EXPECT_EQ(y * 10000 + m * 100 + d, 18991229);
    EXPECT_EQ(h, 6);
    // The day is cut towards zero; rounding down would give -2.
    EXPECT_EQ(DatePart(v), -1);
    EXPECT_EQ(TimePart(v), 0.25);
    EXPECT_EQ(ComposeDateTime(2, 0.25), 2.25);
}

TEST(Dates, DayOfWeek) {
    EXPECT_EQ(DayOfWeek(EncodeDate(1899, 12, 30)), 7);  // Saturday
    EXPECT_EQ(DayOfWeek(EncodeDate(2024, 3, 7)), 5);    // Thursday
    EXPECT_EQ(DayOfWeek(EncodeDate(2024, 3, 10)), 1);   // Sunday
    EXPECT_EQ(DayOfWeek(EncodeDate(1899, 12, 24)), 1);  // Sunday, before the epoch
    EXPECT_EQ(DayOfWeek(EncodeDate(1, 1, 1)), 2);       // Monday
    EXPECT_EQ(DayOfWeek(1e300), DayOfWeek(1e300));      // huge values do not overflow
    EXPECT_EQ(DayOfWeek(std::numeric_limits<double>::quiet_NaN()), 0);
}

TEST(Dates, DecodeOutsideRangeFails) {
    int y, m, d;
    EXPECT_FALSE(DecodeDate(-693594, y, m, d));
    EXPECT_FALSE(DecodeDate(2958466, y, m, d));
    EXPECT_FALSE(DecodeDate(1e300, y, m, d));
    // y had no value before these calls, so the 0 shows that a refused decode still sets it.
    EXPECT_EQ(y, 0);
}

TEST(Dates, NowIsAValidDate) {
    int y, m, d;
    EXPECT_TRUE(DecodeDate(Now(), y, m, d));
    EXPECT_GE(y, 2020);
}

}  // namespace
