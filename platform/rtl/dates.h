// Date and time encoding of the class library the engine was designed against.
//
// A TDateTime is a double counting days since 1899-12-30 00:00: the integral part is the day, the
// fraction the time of day (0.5 = 12:00). Values before 1899-12-30 are sign-magnitude: -1.25 is
// 1899-12-29 06:00 (the day is the integral part towards zero, the time is the magnitude of the
// fraction). Valid dates run from 0001-01-01 to 9999-12-31 in the proleptic Gregorian calendar.
#pragma once

#include <cstdint>

namespace rtl {

using TDateTime = double;

constexpr int32_t kDateDelta = 693594;     // days from 0001-01-01 (day 1) to 1899-12-30 (day 693594)
constexpr int32_t kMaxDayNumber = 3652059;  // day number of 9999-12-31
constexpr int32_t kMSecsPerDay = 86400000;
constexpr int32_t kSecsPerDay = 86400;
constexpr TDateTime kMinDateTime = -693593.0;   // 0001-01-01
constexpr TDateTime kMaxDateTime = 2958465.99999999;  // 9999-12-31 23:59:59.999

bool IsLeapYear(int year);
// Days of the month (28..31); 0 when month is not 1..12.
int DaysInMonth(int year, int month);

// Day number counting 0001-01-01 as day 1; false when the date does not exist.
bool TryDateToDayNumber(int year, int month, int day, int32_t& dayNumber);
// Calendar date of a day number; false when it is outside 0001-01-01..9999-12-31.
bool TryDayNumberToDate(int32_t dayNumber, int& year, int& month, int& day);

// Encoding: the Try forms return false for a date or time that does not exist; the plain forms
// raise rtl::EConvertError("Invalid argument to date encode" / "... time encode").
bool TryEncodeDate(int year, int month, int day, TDateTime& result);
TDateTime EncodeDate(int year, int month, int day);
// hour 0..23, minute and second 0..59, msec 0..999; the result is the fraction of a day.
bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime& result);
TDateTime EncodeTime(int hour, int minute, int second, int msec);

// Joins a date (integral) and a time of day (fraction 0 <= t < 1) with the sign-magnitude rule:
// for a date before 1899-12-30 the time is subtracted.
TDateTime ComposeDateTime(TDateTime date, TDateTime time);

// Decoding. DecodeDate returns false (and 0s) when the value is outside the valid date range.
bool DecodeDate(TDateTime value, int& year, int& month, int& day);
// Time of day of the value, rounded to the nearest millisecond (a value that rounds up to the
// next midnight decodes as 23:59:59.999).
void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& msec);
// The same time of day as milliseconds since midnight (0 .. 86399999; 0 when not finite).
int32_t TimeOfDayMSecs(TDateTime value);

// Integral day part (towards zero) and the time-of-day part (magnitude of the fraction).
TDateTime DatePart(TDateTime value);
TDateTime TimePart(TDateTime value);

// 1 = Sunday ... 7 = Saturday (0 for a value that is not finite).
int DayOfWeek(TDateTime value);

// Current local date and time, from the clock set by SetClock (the system clock by default).
TDateTime Now();

// A source of the current date and time.
using TClockFunction = TDateTime (*)();
// Makes Now() read `clock` (nullptr: the system clock again) and returns the clock it replaces, so
// tests can fix "today" and "now". Set it before the threads that read the clock start.
TClockFunction SetClock(TClockFunction clock);

}  // namespace rtl
