/*
 * Converts between calendar dates, clock times and TDateTime, whose whole part counts days from
 * 1899-12-30 and whose fraction is the time of day. Dates pass through an integer day number in
 * which 0001-01-01 is 1, and kDateDelta shifts that to the TDateTime origin. The Try functions
 * report bad input by returning false, while EncodeDate and EncodeTime throw. Now reads a
 * replaceable clock, falling back to local system time.
 */
#include "platform/rtl/dates.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <ctime>

#include "platform/rtl/exceptions.h"

namespace rtl {

namespace {

// Days before year y (counting from 0001-01-01).
int32_t DaysBeforeYear(int y) {
    // Counts the leap days of the completed years: for 2000, n is 1999 and the result 729635 + 499
    // - 19 + 4 = 730119, making 2000-01-01 day 730120.
    const int32_t n = y - 1;
    return n * 365 + n / 4 - n / 100 + n / 400;
}

}  // namespace

bool IsLeapYear(int year) {
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

int DaysInMonth(int year, int month) {
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Zero for a bad month lets a caller's day check fail without indexing outside the table.
    if (month < 1 || month > 12) return 0;
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

bool TryDateToDayNumber(int year, int month, int day, int32_t& dayNumber) {
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
        day > DaysInMonth(year, month))
        return false;
    int32_t n = DaysBeforeYear(year);
    for (int m = 1; m < month; ++m) n += DaysInMonth(year, m);
    dayNumber = n + day;
    return true;
}

bool TryDayNumberToDate(int32_t dayNumber, int& year, int& month, int& day) {
    if (dayNumber < 1 || dayNumber > kMaxDayNumber) return false;
    // Zero-based days let the divisions peel off cycles of 400, 100, 4 and 1 years. Day 146097
    // gives d = 146096, where both quotients of 4 are cut to 3, ending at 0400-12-31 rather than
    // in a year that has not begun.
    int32_t d = dayNumber - 1;  // days since 0001-01-01
    const int32_t n400 = d / 146097;
    d %= 146097;
    int32_t n100 = d / 36524;
    if (n100 == 4) n100 = 3;  // last day of a 400-year cycle
    d -= n100 * 36524;
    const int32_t n4 = d / 1461;
    d %= 1461;
    int32_t n1 = d / 365;
    if (n1 == 4) n1 = 3;  // last day of a 4-year cycle
    d -= n1 * 365;
    year = n400 * 400 + n100 * 100 + n4 * 4 + n1 + 1;
    month = 1;
    for (;;) {
        const int len = DaysInMonth(year, month);
        if (d < len) break;
        d -= len;
        ++month;
    }
    day = d + 1;
    return true;
}

bool TryEncodeDate(int year, int month, int day, TDateTime& result) {
    int32_t n;
    if (!TryDateToDayNumber(year, month, day, n)) return false;
    result = static_cast<TDateTime>(n - kDateDelta);
    return true;
}

TDateTime EncodeDate(int year, int month, int day) {
    TDateTime r;
    if (!TryEncodeDate(year, month, day, r)) throw EConvertError("Invalid argument to date encode");
    return r;
}

bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime& result) {
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 ||
        msec < 0 || msec > 999)
        return false;
    const int32_t ms = ((hour * 60 + minute) * 60 + second) * 1000 + msec;
    result = static_cast<TDateTime>(ms) / kMSecsPerDay;
    return true;
}

TDateTime EncodeTime(int hour, int minute, int second, int msec) {
    TDateTime r;
    if (!TryEncodeTime(hour, minute, second, msec, r))
        throw EConvertError("Invalid argument to time encode");
    return r;
}

TDateTime ComposeDateTime(TDateTime date, TDateTime time) {
    // The fraction always counts forward in the day, even before the origin: day -1 at 06:00 is
    // -1.25, not -0.75. DatePart and TimePart undo this by truncating toward zero and dropping the
    // sign.
    return date < 0 ? date - time : date + time;
}

TDateTime DatePart(TDateTime value) {
    return std::trunc(value);
}

TDateTime TimePart(TDateTime value) {
    return std::fabs(value - std::trunc(value));
}

bool DecodeDate(TDateTime value, int& year, int& month, int& day) {
    year = month = day = 0;
    // A coarse range check comes first because converting a non-finite or huge double to an
    // integer is undefined. TryDayNumberToDate applies the exact limits, and on failure the
    // outputs stay zero.
    if (!std::isfinite(value) || value < kMinDateTime - 1 || value > kMaxDateTime + 1) return false;
    const auto n = static_cast<int32_t>(std::trunc(value)) + kDateDelta;
    return TryDayNumberToDate(n, year, month, day);
}

int32_t TimeOfDayMSecs(TDateTime value) {
    if (!std::isfinite(value)) return 0;
    const auto ms = static_cast<int32_t>(std::llround(TimePart(value) * kMSecsPerDay));
    // A time less than half a millisecond before midnight rounds up to a full day; it is held at
    // the last millisecond because DecodeDate would not advance the date.
    return ms >= kMSecsPerDay ? kMSecsPerDay - 1 : ms;
}

void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& msec) {
    int32_t ms = TimeOfDayMSecs(value);
    msec = ms % 1000;
    ms /= 1000;
    second = ms % 60;
    ms /= 60;
    minute = ms % 60;
    hour = ms / 60;
}

int DayOfWeek(TDateTime value) {
    // 1899-12-30 was a Saturday (7).
    if (!std::isfinite(value)) return 0;
    // Value 0 gives 6, so Saturday is 7; value 1 gives 0, so Sunday is 1. For negative values fmod
    // may return a negative remainder, corrected below.
    double r = std::fmod(std::trunc(value) + 6, 7.0);  // 0 = Sunday
    if (r < 0) r += 7;
    return static_cast<int>(r) + 1;
}

namespace {

std::atomic<TClockFunction> Clock{nullptr};

TDateTime SystemNow() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm tm{};
    localtime_r(&t, &tm);
    TDateTime date = 0, time = 0;
    TryEncodeDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, date);
    // A leap second reported as 60 is held at 59, since TryEncodeTime would reject it and leave
    // the time at midnight.
    TryEncodeTime(tm.tm_hour, tm.tm_min, tm.tm_sec > 59 ? 59 : tm.tm_sec, static_cast<int>(ms), time);
    return ComposeDateTime(date, time);
}

}  // namespace

TDateTime Now() {
    // Loaded once, so a concurrent SetClock cannot change the pointer between the test and the
    // call.
    const TClockFunction clock = Clock.load(std::memory_order_acquire);
    return clock ? clock() : SystemNow();
}

// Returns the previous clock so the caller can restore it; nullptr selects the system clock.
TClockFunction SetClock(TClockFunction clock) { return Clock.exchange(clock, std::memory_order_acq_rel); }

}  // namespace rtl
