/*
 * Converts dates, times, booleans, floats and currency to and from SQL text, rounds floats and
 * currency, and packs currency into binary-coded decimal. Currency is an integer count of
 * ten-thousandths, so 1.5 is held as 15000. Date and time text goes through two non-throwing
 * parsers; the SQLStrTo functions turn their failure into EConvertError, while the validators
 * report it as false. Currency products, rounding and BCD conversion work in 128 bits and are
 * checked against the range before narrowing back.
 */
#include "engine/storage/sql_format.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "engine/storage/collation.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/numbers.h"

namespace kavori {

namespace {

using Int128 = __int128;

constexpr Currency kCurrMax = std::numeric_limits<Currency>::max();
constexpr Currency kCurrMin = std::numeric_limits<Currency>::min();

// Clamps instead of wrapping, so a result too large for Currency becomes the nearest limit with
// the right sign.
Currency Saturate(Int128 v) {
    if (v > kCurrMax) return kCurrMax;
    if (v < kCurrMin) return kCurrMin;
    return static_cast<Currency>(v);
}

// Exact while the power fits in 128 bits, so n may be at most 38. Zero or a negative n gives 1.
Int128 Pow10(int n) {
    Int128 r = 1;
    while (n-- > 0) r *= 10;
    return r;
}

// The width is a minimum: 7 at width 2 becomes "07", and a longer number keeps all its digits.
std::string PadNumber(int value, size_t width) {
    std::string s = std::to_string(value);
    if (s.size() < width) s.insert(0, width - s.size(), '0');
    return s;
}

// Being noreturn lets SQLStrToBool end on this call without a return value.
[[noreturn]] void Fail(const std::string& text, const char* what) {
    throw rtl::EConvertError("'" + text + "' is not a valid " + what);
}

bool ParseInt(const std::string& text, int& value) {
    int32_t v;
    if (!rtl::TryStrToInt(text, v)) return false;
    value = v;
    return true;
}

// Expects year-month-day, cut at the first two dashes, so a third dash stays in the day text.
// Whether the numbers form a real date is left to TryEncodeDate.
bool TryParseDate(const std::string& text, TDateTime& result) {
    const size_t dash1 = text.find('-');
    if (dash1 == std::string::npos) return false;
    const size_t dash2 = text.find('-', dash1 + 1);
    if (dash2 == std::string::npos) return false;
    int year, month, day;
    if (!ParseInt(text.substr(0, dash1), year) ||
        !ParseInt(text.substr(dash1 + 1, dash2 - dash1 - 1), month) ||
        !ParseInt(text.substr(dash2 + 1), day))
        return false;
    return rtl::TryEncodeDate(year, month, day, result);
}

bool TryParseTime(const std::string& text, TDateTime& result) {
    std::string work = text;
    // The marker is searched for in the upper-cased copy but erased from work, so this relies on
    // upper-casing keeping every byte position.
    const std::string upper = AnsiUpperCase(work);
    bool twelveHour = false;
    int offset = 0;
    size_t pos = upper.find("AM");
    if (pos != std::string::npos) {
        work.erase(pos, 2);
        twelveHour = true;
    } else if ((pos = upper.find("PM")) != std::string::npos) {
        work.erase(pos, 2);
        twelveHour = true;
        offset = 12;
    }
    // Trim blanks and control characters.
    size_t b = 0, e = work.size();
    while (b < e && static_cast<unsigned char>(work[b]) <= ' ') ++b;
    while (e > b && static_cast<unsigned char>(work[e - 1]) <= ' ') --e;
    work = work.substr(b, e - b);

    const size_t colon1 = work.find(':');
    if (colon1 == std::string::npos) return false;
    const std::string hourText = work.substr(0, colon1);
    const std::string rest = work.substr(colon1 + 1);
    // Omitted parts count as zero: "10:30" is read as 10:30:00 with no milliseconds. Only the text
    // after a second colon is searched for a dot.
    std::string minuteText, secondText = "0", msecText = "0";
    const size_t colon2 = rest.find(':');
    if (colon2 != std::string::npos) {
        minuteText = rest.substr(0, colon2);
        const std::string secs = rest.substr(colon2 + 1);
        const size_t dot = secs.find('.');
        if (dot != std::string::npos) {
            secondText = secs.substr(0, dot);
            msecText = secs.substr(dot + 1);
        } else {
            secondText = secs;
        }
    } else {
        minuteText = rest;
    }
    int hour, minute, second, msec;
    if (!ParseInt(hourText, hour) || !ParseInt(minuteText, minute) || !ParseInt(secondText, second) ||
        !ParseInt(msecText, msec))
        return false;
    if (twelveHour) {
        // The 12-hour clock runs from 0 to 12; adding the offset to anything else would turn
        // "-1:00 PM" into 11:00.
        if (hour < 0 || hour > 12) return false;
        // Twelve is the special hour: 12 AM becomes 0 and 12 PM stays 12, while 1 PM becomes 13.
        // Without a marker the hour goes to TryEncodeTime unchanged.
        if (hour == 12) {
            if (offset == 0) hour = 0;
        } else {
            hour += offset;
        }
    }
    return rtl::TryEncodeTime(hour, minute, second, msec, result);
}

}  // namespace

// ---- SQL text forms ------------------------------------------------------------------------------

std::string SQLDateToStr(TDateTime value) {
    int year, month, day;
    rtl::DecodeDate(value, year, month, day);  // a value outside the date range writes zeros
    return PadNumber(year, 4) + "-" + PadNumber(month, 2) + "-" + PadNumber(day, 2);
}

std::string SQLTimeToStr(TDateTime value) {
    int hour, minute, second, msec;
    rtl::DecodeTime(value, hour, minute, second, msec);
    std::string s = PadNumber(hour, 2);
    s.append(":").append(PadNumber(minute, 2));
    if (second != 0) {
        s.append(":").append(PadNumber(second, 2));
        // Milliseconds are a plain count without padding: 5 ms is written ".5", and TryParseTime
        // reads that back as 5.
        if (msec != 0) s.append(".").append(std::to_string(msec));
    }
    return s;
}

std::string SQLDateTimeToStr(TDateTime value) {
    return SQLDateToStr(value) + " " + SQLTimeToStr(value);
}

TDateTime SQLStrToDate(const std::string& text) {
    TDateTime r;
    if (!TryParseDate(text, r)) Fail(text, "date");
    return r;
}

TDateTime SQLStrToTime(const std::string& text) {
    TDateTime r;
    if (!TryParseTime(text, r)) Fail(text, "time");
    return r;
}

// Accepts a date and time, a time alone or a date alone; the missing half stays 0. Cutting at the
// first blank leaves a later blank, as in "2024-05-01 10:30 PM", inside the time part.
TDateTime SQLStrToDateTime(const std::string& text) {
    TDateTime date = 0, time = 0;
    bool ok;
    const size_t blank = text.find(' ');
    if (blank != std::string::npos)
        ok = TryParseDate(text.substr(0, blank), date) && TryParseTime(text.substr(blank + 1), time);
    else if (text.find(':') != std::string::npos)
        ok = TryParseTime(text, time);
    else
        ok = TryParseDate(text, date);
    if (!ok) Fail(text, "date and time");
    // A date before 1899-12-30 carries its time as a negative fraction.
    return rtl::ComposeDateTime(date, time);
}

std::string SQLBoolToStr(bool value) {
    return value ? "True" : "False";
}

bool SQLStrToBool(const std::string& text) {
    if (AnsiSameText(text, "TRUE")) return true;
    if (AnsiSameText(text, "FALSE")) return false;
    Fail(text, "boolean");
}

std::string SQLFloatToStr(long double value) {
    return rtl::FloatToStr(value);
}

long double SQLStrToFloat(const std::string& text) {
    return rtl::StrToFloat(text);
}

Currency SQLStrToCurr(const std::string& text) {
    return rtl::StrToCurr(text);
}

// Uses the shared cache when there is one and builds the map directly otherwise. The caller owns
// map and must provide all 256 bytes.
void GetLanguageCharMap(uint16_t languageId, uint16_t sortId, uint8_t map[256]) {
    TCharMap m{};
    if (TLanguageCharMapsList* cache = LanguageCharMaps())
        cache->GetCharMap(languageId, sortId, m);
    else
        BuildCharMap(languageId, sortId, m);
    std::memcpy(map, m.data(), m.size());
}

// ---- Rounding ------------------------------------------------------------------------------------

long double TruncFloat(long double x) {
    return std::trunc(x);
}

// Multiplies one factor at a time, rounding at each step. RoundFloat divides by this result, so
// another way of computing the power could change how its halves fall.
long double IntPowerFloat(uint8_t n, long double x) {
    if (n == 0) return 1.0L;
    if (n == 1 || x == 0) return x;
    long double r = 1.0L;
    for (int i = 0; i < n; ++i) r *= x;
    return r;
}

long double RoundFloat(uint8_t decimals, long double x) {
    if (x == 0) return 0;
    // Adding half towards the sign before truncating rounds halves away from zero: 2.5 gives 3 and
    // -2.5 gives -3.
    if (decimals == 0) return x > 0 ? TruncFloat(x + 0.5L) : TruncFloat(x - 0.5L);
    // The division by the inexact extended 0.1^d (not a multiplication by 10^d) decides halves.
    const long double p = IntPowerFloat(decimals, 0.1L);
    volatile long double q = x / p;  // keep every step rounded to extended precision
    const long double t = x > 0 ? TruncFloat(q + 0.5L) : TruncFloat(q - 0.5L);
    return t * p;
}

// Integer division drops the four decimals towards zero: 12345 becomes 10000 and -12345 becomes
// -10000.
Currency TruncCurr(Currency c) {
    return c / 10000 * 10000;
}

Currency CurrMultiply(Currency a, Currency b) {
    // Exact product, divided by 10000 with round-to-nearest (ties to even).
    const Int128 p = static_cast<Int128>(a) * b;
    Int128 q = p / 10000;
    const Int128 r = p % 10000;
    const Int128 r2 = (r < 0 ? -r : r) * 2;
    // Raw 3 times 5000 is 15000: q is 1 with an exact half left, so the odd q moves to 2; raw 1
    // times 5000 stays at 0. The step takes its sign from p because q may already be 0.
    if (r2 > 10000 || (r2 == 10000 && (q & 1) != 0)) q += p < 0 ? -1 : 1;
    return Saturate(q);
}

// Starts from 10000, which is 1.0 in currency. Each step rounds to four places and saturates, so
// errors can build up with n.
Currency IntPowerCurr(uint8_t n, Currency c) {
    if (n == 0) return 10000;
    if (n == 1 || c == 0) return c;
    Currency r = 10000;
    for (int i = 0; i < n; ++i) r = CurrMultiply(r, c);
    return r;
}

Currency RoundCurr(uint8_t decimals, Currency c) {
    if (c == 0) return 0;
    // Currency has only four places, so a higher request leaves the value unchanged; without the
    // cap the exponent below would turn negative.
    if (decimals > 4) decimals = 4;
    // Rounding half away from zero to a multiple of 0.1^d, exact in integers (no intermediate
    // can overflow, whatever the magnitude of c).
    const Currency unit = static_cast<Currency>(Pow10(4 - decimals));
    Int128 q = c / unit;
    const Currency r = c % unit;
    // With two decimals, 12350 gives q 123 and r 50; twice 50 reaches the unit of 100, so the
    // result is 12400, or 1.24.
    if (2 * static_cast<Int128>(r < 0 ? -r : r) >= unit) q += c < 0 ? -1 : 1;
    const Int128 v = q * unit;
    // A value that rounds beyond the currency range keeps the last representable step.
    if (v > kCurrMax) return kCurrMax / unit * unit;
    if (v < kCurrMin) return kCurrMin / unit * unit;
    return static_cast<Currency>(v);
}

// ---- Currency <-> BCD ----------------------------------------------------------------------------

bool CurrToBCDValue(uint8_t decimals, uint8_t* bcd, Currency c) {
    std::memset(bcd, 0, kBCDSize);
    if (decimals > 32) return false;
    const bool negative = c < 0;
    // Widened before negating, since the lowest Currency has no positive counterpart in its own
    // type.
    Int128 mag = negative ? -static_cast<Int128>(c) : static_cast<Int128>(c);
    if (decimals >= 4) {
        // 32 digits hold 36 - decimals digits of the scaled value; checked before scaling up,
        // which could otherwise pass the 128-bit range.
        if (mag >= Pow10(36 - decimals)) return false;
        mag *= Pow10(decimals - 4);
    } else {
        const Int128 unit = Pow10(4 - decimals);
        const Int128 r = mag % unit;
        mag /= unit;
        if (2 * r >= unit) ++mag;
    }
    // 32 digits at most.
    if (mag >= Pow10(32)) return false;
    uint8_t digits[32] = {};
    for (int i = 31; i >= 0; --i) {
        digits[i] = static_cast<uint8_t>(mag % 10);
        mag /= 10;
    }
    bcd[0] = 32;
    bcd[1] = static_cast<uint8_t>(decimals | (negative && c != 0 ? 0x80 : 0));
    for (int i = 0; i < 16; ++i) bcd[2 + i] = static_cast<uint8_t>(digits[2 * i] << 4 | digits[2 * i + 1]);
    return true;
}

// Malformed input gives 0: a digit count of 0 or above 64, more places than digits, or a half-byte
// above 9. A well-formed value that is too large gives the nearest limit instead.
Currency BCDToCurrValue(const uint8_t* bcd) {
    uint8_t b[kBCDSize];
    std::memcpy(b, bcd, kBCDSize);
    const int precision = b[0];
    if (precision == 0 || precision > 64) return 0;
    const int places = b[1] & 0x3F;
    if (places > precision) return 0;
    const bool negative = (b[1] & 0x80) != 0;
    // Integral digits scaled to 4 places, and the first dropped digit when there are more places.
    const int keepDigits = precision - places + (places < 4 ? places : 4);
    Int128 mag = 0;
    bool overflow = false, roundUp = false;
    for (int i = 0; i < precision; ++i) {
        const uint8_t byte = b[2 + i / 2];
        const int digit = i % 2 == 0 ? byte >> 4 : byte & 0x0F;
        if (digit > 9) return 0;  // not a decimal digit: not a BCD value
        if (i < keepDigits) {
            // Stops accumulating far beyond the Currency range, which keeps the later scaling
            // within 128 bits. The loop still runs on so that the remaining digits are checked.
            if (mag > Pow10(20)) overflow = true;
            else mag = mag * 10 + digit;
        } else if (i == keepDigits) {
            roundUp = digit >= 5;
        }
    }
    if (places < 4) mag *= Pow10(4 - places);
    if (roundUp) ++mag;
    if (overflow) return negative ? kCurrMin : kCurrMax;
    return Saturate(negative ? -mag : mag);
}

// ---- Validators ----------------------------------------------------------------------------------

namespace {

template <typename F>
bool Accepts(F parse) {
    try {
        parse();
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace

// Parses as 32 bits first and then checks the range, so "65536" is rejected rather than wrapped to
// 0.
bool IsValidWordStr(const std::string& text) {
    int32_t v;
    return rtl::TryStrToInt(text, v) && v >= 0 && v <= 65535;
}

bool IsValidIntStr(const std::string& text) {
    int32_t v;
    return rtl::TryStrToInt(text, v);
}

bool IsValidSmallIntStr(const std::string& text) {
    int32_t v;
    return rtl::TryStrToInt(text, v) && v >= -32768 && v <= 32767;
}

bool IsValidLargeIntStr(const std::string& text) {
    int64_t v;
    return rtl::TryStrToInt64(text, v);
}

bool IsValidBoolStr(const std::string& text) {
    return Accepts([&] { SQLStrToBool(text); });
}

bool IsValidFloatStr(const std::string& text) {
    long double v;
    return rtl::TryStrToFloat(text, v);
}

bool IsValidCurrStr(const std::string& text) {
    int64_t v;
    return rtl::TryStrToCurr(text, v);
}

bool IsValidDateStr(const std::string& text) {
    TDateTime v;
    return TryParseDate(text, v);
}

// Follows SQLStrToDateTime exactly, so a date alone or a time alone also passes.
bool IsValidDateTimeStr(const std::string& text) {
    return Accepts([&] { SQLStrToDateTime(text); });
}

bool IsValidTimeStr(const std::string& text) {
    TDateTime v;
    return TryParseTime(text, v);
}

}  // namespace kavori
