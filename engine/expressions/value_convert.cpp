/*
 * Converts field values in place between the engine's stored column types, and dates and times
 * between TDateTime and their stored forms. ConvertFieldValue copies the source value out of the
 * caller's buffer, zeroes the buffer, and lets a helper chosen by source type write the target
 * value there; the helper's Outcome then decides between true, a failure value and plain zeros.
 * The helpers rely on that zeroing for the terminating NUL and for unused tail bytes. A stored
 * date is a day number, a stored time the milliseconds of the day, and a stored timestamp a double
 * holding day number x kMSecsPerDay + milliseconds.
 */
#include "engine/expressions/value_convert.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include "engine/storage/collation.h"
#include "engine/storage/sql_format.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/numbers.h"

namespace kavori {

namespace {

using rtl::kMaxDayNumber;
// 2^63 is exact in floating point while INT64_MAX need not be, so the range tests treat this value
// as an exclusive upper limit.
constexpr double kTwoPow63 = 9223372036854775808.0;

// Goes through memcpy because the byte buffers carry no alignment guarantee and may not be read
// through a cast pointer. T must be trivially copyable.
template <typename T>
T Load(const uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Writes exactly sizeof(T) bytes. Callers name T explicitly where deduction could pick a wider
// type: Store(out, cond ? 1 : 0) would write an int, not a 16-bit boolean.
template <typename T>
void Store(uint8_t* p, T v) {
    std::memcpy(p, &v, sizeof v);
}

// The failure value of a target type, written into a zeroed buffer.
void StoreFailureValue(uint8_t type, uint8_t* buffer) {
    std::memset(buffer, 0, kConvertBufferSize);
    switch (type) {
        // Zero is no valid stored date, so a failed date gets kDateDelta instead, which
        // StoredDateToDateTime turns into TDateTime 0.
        case ftDate: Store<TStoredDate>(buffer, kDateDelta); break;
        case ftTimeStamp: Store<TStoredTimeStamp>(buffer, kTimeStampOfDayZero); break;
        default: break;  // the empty text, 0 ms, zero
    }
}

// Result of one conversion step.
enum class Outcome { kDone, kFailed, kUnsupported };

// Integer target ranges.
bool FitsTarget(uint8_t type, int64_t v) {
    switch (type) {
        case ftInt16: return v >= INT16_MIN && v <= INT16_MAX;
        case ftUInt16: return v >= 0 && v <= UINT16_MAX;
        case ftInt32: return v >= INT32_MIN && v <= INT32_MAX;
        case ftInt64: return true;
        default: return false;
    }
}

// Checks the range before narrowing, so 70000 for ftInt16 fails instead of wrapping to 4464.
// FitsTarget refuses types other than the four integers, hence default can only mean ftInt64.
Outcome StoreInteger(uint8_t type, int64_t v, uint8_t* out) {
    if (!FitsTarget(type, v)) return Outcome::kFailed;
    switch (type) {
        case ftInt16: Store<int16_t>(out, static_cast<int16_t>(v)); break;
        case ftUInt16: Store<uint16_t>(out, static_cast<uint16_t>(v)); break;
        case ftInt32: Store<int32_t>(out, static_cast<int32_t>(v)); break;
        default: Store<int64_t>(out, v); break;
    }
    return Outcome::kDone;
}

// A text result must fit the target's size (and the buffer, with its NUL).
Outcome StoreText(const std::string& text, uint8_t targetSize, uint8_t* out) {
    const size_t room = std::min<size_t>(targetSize, kMaxConvertText);
    // Text that is too long fails here rather than being cut, since a shortened number or date
    // would read as a different value. An embedded NUL fails too, because readers that stop at the
    // first NUL would lose the rest.
    if (text.size() > room || text.find('\0') != std::string::npos) return Outcome::kFailed;
    // No NUL is written: the buffer must already be zeroed, and capping room at kMaxConvertText
    // leaves the terminator its place.
    std::memcpy(out, text.data(), text.size());
    return Outcome::kDone;
}

// Currency is an integer scaled by 10000, so 12.5 arrives as 125000. A false return from
// CurrToBCDValue becomes an ordinary conversion failure.
Outcome StoreCurrencyAsBCD(Currency c, uint8_t decimals, uint8_t* out) {
    return CurrToBCDValue(decimals, out, c) ? Outcome::kDone : Outcome::kFailed;
}

// x truncated towards zero, when it fits 64 bits.
std::optional<int64_t> TruncToInt64(long double x) {
    if (!std::isfinite(x)) return std::nullopt;
    const long double t = std::trunc(x);
    // The limits differ on purpose: -2^63 itself fits int64, +2^63 does not. Casting a value
    // outside them would be undefined behaviour, so the test must come before the cast.
    if (t < -static_cast<long double>(kTwoPow63) || t >= static_cast<long double>(kTwoPow63))
        return std::nullopt;
    return static_cast<int64_t>(t);
}

// x rounded to the nearest integer (ties to even, as the x87 unit does), when it fits 64 bits.
std::optional<int64_t> RoundToInt64(long double x) {
    if (!std::isfinite(x)) return std::nullopt;
    // nearbyint follows the current rounding mode; under the default mode 2.5 gives 2 and 3.5
    // gives 4.
    const long double r = std::nearbyint(x);
    if (r < -static_cast<long double>(kTwoPow63) || r >= static_cast<long double>(kTwoPow63))
        return std::nullopt;
    return static_cast<int64_t>(r);
}

// value x 10000 as currency, when it fits.
std::optional<Currency> IntegerToCurrency(int64_t v) {
    Currency c;
    // The product is checked for overflow as it is formed; whole numbers above 922337203685477 do
    // not fit once scaled by 10000.
    if (__builtin_mul_overflow(v, int64_t{10000}, &c)) return std::nullopt;
    return c;
}

Outcome StoreDouble(long double v, uint8_t* out) {
    const double d = static_cast<double>(v);
    // Only a finite value that turns infinite in the narrowing is a failure. A source that is
    // already infinite or NaN is stored as it is.
    if (!std::isfinite(d) && std::isfinite(v)) return Outcome::kFailed;  // beyond the double range
    Store<double>(out, d);
    return Outcome::kDone;
}

// Splits a stored timestamp into day number and milliseconds of the day.
bool SplitTimeStamp(long double ts, int64_t& day, int64_t& ms) {
    // Rounds to whole milliseconds before splitting, so a fraction can carry into the next day:
    // 172799999.6 becomes 172800000, which is day 2 at 0 ms, and never day 1 with 86400000 ms.
    const auto total = RoundToInt64(ts);
    if (!total || *total < 0) return false;
    day = *total / kMSecsPerDay;
    ms = *total % kMSecsPerDay;
    // Callers narrow day to int32_t, so a larger day number has to fail here. The upper calendar
    // limit is not tested at this point.
    return day <= INT32_MAX;
}

// ---- conversions by source --------------------------------------------------------------------

Outcome FromText(const std::string& text, uint8_t target, uint8_t size, uint8_t decimals,
                 uint8_t* out) {
    // Parsers report bad text by throwing, while the TryStrTo functions return false. The catch
    // below turns the former into kFailed as well, so both kinds of bad text end the same way.
    try {
        switch (target) {
            case ftDate:
                Store<TStoredDate>(out, DateTimeToStoredDate(SQLStrToDate(text)));
                return Outcome::kDone;
            case ftBoolean:
                Store<uint16_t>(out, SQLStrToBool(text) ? 1 : 0);
                return Outcome::kDone;
            case ftInt16:
            case ftInt32:
            case ftUInt16: {
                int32_t v;
                // The three smaller integer types share one 32-bit parse, and StoreInteger then
                // applies the target's own range: "40000" is stored for ftUInt16 but fails for
                // ftInt16.
                if (!rtl::TryStrToInt(text, v)) return Outcome::kFailed;
                return StoreInteger(target, v, out);
            }
            case ftInt64: {
                int64_t v;
                if (!rtl::TryStrToInt64(text, v)) return Outcome::kFailed;
                return StoreInteger(target, v, out);
            }
            case ftFloat: return StoreDouble(SQLStrToFloat(text), out);
            case ftBCD: {
                int64_t c;
                // The parsed amount is already scaled by 10000, so it goes to StoreCurrencyAsBCD
                // without another multiplication.
                if (!rtl::TryStrToCurr(text, c)) return Outcome::kFailed;
                return StoreCurrencyAsBCD(c, decimals, out);
            }
            case ftTime:
                Store<TStoredTime>(out, DateTimeToStoredTime(SQLStrToTime(text)));
                return Outcome::kDone;
            case ftTimeStamp:
                Store<TStoredTimeStamp>(out, DateTimeToStoredTimeStamp(SQLStrToDateTime(text)));
                return Outcome::kDone;
            case ftBytes:
            case ftVarBytes:
                std::memcpy(out, text.data(), std::min<size_t>(text.size(), size));
                return Outcome::kDone;
            default: return Outcome::kUnsupported;
        }
    } catch (...) {
        return Outcome::kFailed;
    }
}

// Integers (16-bit signed and unsigned, 32-bit, 64-bit) and booleans read as integers.
Outcome FromInteger(uint8_t source, int64_t v, uint8_t target, uint8_t size, uint8_t decimals,
                    uint8_t* out) {
    switch (target) {
        case ftString: return StoreText(rtl::IntToStr(v), size, out);
        case ftBoolean:
            // Only the 16-bit integers convert to boolean; 32-bit and 64-bit sources are
            // unsupported. This is the one place where source matters, since v has already been
            // widened.
            if (source != ftInt16 && source != ftUInt16) return Outcome::kUnsupported;
            Store<uint16_t>(out, NormalizeBool(static_cast<uint16_t>(v)));
            return Outcome::kDone;
        case ftInt16:
        case ftUInt16:
        case ftInt32:
        case ftInt64: return StoreInteger(target, v, out);
        case ftFloat: return StoreDouble(static_cast<long double>(v), out);
        case ftBCD: {
            // BCD is reached through currency, so a 64-bit integer too large for the scaling fails
            // although the integer itself is valid.
            const auto c = IntegerToCurrency(v);
            if (!c) return Outcome::kFailed;
            return StoreCurrencyAsBCD(*c, decimals, out);
        }
        default: return Outcome::kUnsupported;
    }
}

Outcome FromBoolean(uint16_t word, uint8_t target, uint8_t size, uint8_t decimals, uint8_t* out) {
    // Any nonzero word counts as true, so a stored 0xFFFF converts to 1, not to 65535 or -1.
    const int64_t v = word != 0 ? 1 : 0;
    switch (target) {
        case ftString: return StoreText(SQLBoolToStr(v != 0), size, out);
        case ftInt16:
        case ftUInt16:
        case ftInt32:
        case ftInt64: return StoreInteger(target, v, out);
        // 1 x 10000 is the currency form of 1.0000.
        case ftBCD: return StoreCurrencyAsBCD(v * 10000, decimals, out);
        default: return Outcome::kUnsupported;
    }
}

Outcome FromFloat(double v, uint8_t target, uint8_t size, uint8_t decimals, uint8_t* out) {
    switch (target) {
        case ftString:
            // Infinity and NaN are refused before formatting, so they give the failure value and
            // no text.
            if (!std::isfinite(v)) return Outcome::kFailed;
            return StoreText(SQLFloatToStr(v), size, out);
        case ftInt16:
        case ftUInt16:
        case ftInt32:
        case ftInt64: {
            // The fraction is dropped, not rounded: 3.9 gives 3 and -3.9 gives -3. StoreInteger
            // then checks the narrower range.
            const auto t = TruncToInt64(v);
            if (!t) return Outcome::kFailed;
            return StoreInteger(target, *t, out);
        }
        case ftBCD: {
            // Unlike the integer targets, BCD rounds, to the fourth decimal: 1.23456 scales to
            // 12345.6 and is stored as 12346, that is 1.2346. The scaling is done in long double
            // to limit the error it adds.
            const auto c = RoundToInt64(static_cast<long double>(v) * 10000);
            if (!c) return Outcome::kFailed;
            return StoreCurrencyAsBCD(*c, decimals, out);
        }
        default: return Outcome::kUnsupported;
    }
}

Outcome FromBCD(const uint8_t* bcd, uint8_t target, uint8_t size, uint8_t* out) {
    // Every target is derived from the currency value, so no more than four decimals of the BCD
    // number take part.
    const Currency c = BCDToCurrValue(bcd);
    switch (target) {
        case ftString: return StoreText(rtl::CurrToStr(c), size, out);
        case ftInt16:
        case ftUInt16:
        case ftInt32:
        // Integer division truncates towards zero: -1.9999 is held as -19999 and gives -1.
        case ftInt64: return StoreInteger(target, c / 10000, out);
        case ftFloat: return StoreDouble(static_cast<long double>(c) / 10000, out);
        default: return Outcome::kUnsupported;
    }
}

Outcome FromDate(int32_t day, uint8_t target, uint8_t size, uint8_t* out) {
    switch (target) {
        case ftString: {
            rtl::TDateTime dt;
            if (!StoredDateToDateTime(day, dt)) return Outcome::kFailed;
            return StoreText(SQLDateToStr(dt), size, out);
        }
        case ftTimeStamp:
            // The result is midnight of that day. The multiplication must be done in double: day
            // 738000 x 86400000 is about 6.4e13, far beyond 32 bits but still exact in a double.
            Store<TStoredTimeStamp>(out, static_cast<double>(day) * kMSecsPerDay);
            return Outcome::kDone;
        default: return Outcome::kUnsupported;
    }
}

Outcome FromTime(int32_t ms, uint8_t target, uint8_t size, uint8_t* out) {
    switch (target) {
        case ftString: {
            rtl::TDateTime dt;
            if (!StoredTimeToDateTime(ms, dt)) return Outcome::kFailed;
            return StoreText(SQLTimeToStr(dt), size, out);
        }
        case ftTimeStamp:
            // A time has no date of its own, so it is placed on day kDateDelta, which is TDateTime
            // day 0.
            Store<TStoredTimeStamp>(out, static_cast<double>(kDateDelta) * kMSecsPerDay + ms);
            return Outcome::kDone;
        default: return Outcome::kUnsupported;
    }
}

Outcome FromTimeStamp(double ts, uint8_t target, uint8_t size, uint8_t* out) {
    // Tested before the value is looked at, so an impossible target is kUnsupported even when the
    // timestamp is bad; ConvertFieldValue then leaves zeros instead of a failure value.
    if (target != ftString && target != ftDate && target != ftTime) return Outcome::kUnsupported;
    int64_t day, ms;
    if (!SplitTimeStamp(ts, day, ms)) return Outcome::kFailed;
    switch (target) {
        case ftString: {
            rtl::TDateTime date, time;
            // Text output needs a real calendar day, so day 0 or a day above kMaxDayNumber fails
            // here although SplitTimeStamp accepted it.
            if (!StoredDateToDateTime(static_cast<int32_t>(day), date) ||
                !StoredTimeToDateTime(static_cast<int32_t>(ms), time))
                return Outcome::kFailed;
            return StoreText(SQLDateTimeToStr(rtl::ComposeDateTime(date, time)), size, out);
        }
        case ftDate: Store<TStoredDate>(out, static_cast<int32_t>(day)); return Outcome::kDone;
        default: Store<TStoredTime>(out, static_cast<int32_t>(ms)); return Outcome::kDone;
    }
}

}  // namespace

// ---- Date-time value <-> stored forms -------------------------------------------------------------

TStoredDate DateTimeToStoredDate(rtl::TDateTime value) {
    // trunc, not floor: the fraction of a TDateTime is the time of day even when the value is
    // negative. -1.25 means 06:00 on day -1, and floor would give day -2.
    const double day = std::trunc(value) + kDateDelta;
    // Written as a negated range test so that NaN, which fails every comparison, also returns 0.
    // Zero marks a date that cannot be stored, and StoredDateToDateTime refuses it.
    if (!(day >= 1 && day <= kMaxDayNumber)) return 0;
    return static_cast<TStoredDate>(day);
}

TStoredTime DateTimeToStoredTime(rtl::TDateTime value) { return rtl::TimeOfDayMSecs(value); }

TStoredTimeStamp DateTimeToStoredTimeStamp(rtl::TDateTime value) {
    const TStoredDate day = DateTimeToStoredDate(value);
    // Without a storable day the time is dropped too, so the result is 0 rather than a bare number
    // of milliseconds.
    if (day == 0) return 0;
    return static_cast<double>(day) * kMSecsPerDay + DateTimeToStoredTime(value);
}

// Accepts the same range of days that DateTimeToStoredDate produces. On false, value is left
// unchanged.
bool StoredDateToDateTime(TStoredDate date, rtl::TDateTime& value) {
    if (date < 1 || date > kMaxDayNumber) return false;
    value = static_cast<rtl::TDateTime>(date - kDateDelta);
    return true;
}

bool StoredTimeToDateTime(TStoredTime time, rtl::TDateTime& value) {
    // A full day of milliseconds is already out of range, so the fraction stays below 1; 43200000
    // ms gives 0.5, noon.
    if (time < 0 || time >= kMSecsPerDay) return false;
    value = static_cast<rtl::TDateTime>(time) / kMSecsPerDay;
    return true;
}

bool StoredTimeStampToDateTime(TStoredTimeStamp timeStamp, rtl::TDateTime& value) {
    int64_t day, ms;
    rtl::TDateTime date, time;
    if (!SplitTimeStamp(timeStamp, day, ms) || day > kMaxDayNumber ||
        !StoredDateToDateTime(static_cast<int32_t>(day), date) ||
        !StoredTimeToDateTime(static_cast<int32_t>(ms), time))
        return false;
    // Date and time are composed rather than added: for day -1 at 06:00 a plain sum gives -0.75,
    // which reads as 18:00 on day 0. value is assigned only after all checks have passed.
    value = rtl::ComposeDateTime(date, time);
    return true;
}

// ---- Conversions ----------------------------------------------------------------------------------

bool TextToDateTimeStorage(char* buffer, uint8_t type, size_t bufferSize) {
    // Types other than the three date and time types keep their text untouched, and that counts as
    // success.
    if (type != ftDate && type != ftTime && type != ftTimeStamp) return true;
    const size_t storedSize = type == ftTimeStamp ? 8 : 4;
    // With too little room nothing is written, not even a failure value.
    if (bufferSize < storedSize) return false;
    // The text must be copied out first because the stored value overwrites the same bytes.
    // strnlen also copes with text that fills the buffer without a NUL.
    const std::string text(buffer, strnlen(buffer, bufferSize));
    try {
        switch (type) {
            case ftDate:
                Store<TStoredDate>(reinterpret_cast<uint8_t*>(buffer),
                                   DateTimeToStoredDate(SQLStrToDate(text)));
                break;
            case ftTime:
                Store<TStoredTime>(reinterpret_cast<uint8_t*>(buffer),
                                   DateTimeToStoredTime(SQLStrToTime(text)));
                break;
            default:
                Store<TStoredTimeStamp>(reinterpret_cast<uint8_t*>(buffer),
                                        DateTimeToStoredTimeStamp(SQLStrToDateTime(text)));
                break;
        }
        return true;
    } catch (...) {
        // Gives the same failure values as StoreFailureValue but writes only the 4 or 8 bytes of
        // the value: this buffer has the caller's size, so clearing kConvertBufferSize bytes could
        // run past its end.
        auto* out = reinterpret_cast<uint8_t*>(buffer);
        if (type == ftDate) Store<TStoredDate>(out, kDateDelta);
        else if (type == ftTime) Store<TStoredTime>(out, 0);
        else Store<TStoredTimeStamp>(out, kTimeStampOfDayZero);
        return false;
    }
}

// The buffer is both input and output and must hold kConvertBufferSize bytes, whatever the two
// field sizes are. Once the types differ the source value is gone on return, even when the result
// is false.
bool ConvertFieldValue(uint8_t sourceType, uint8_t sourceSize, uint8_t /*sourceDecimals*/,
                       uint8_t targetType, uint8_t targetSize, uint8_t targetDecimals,
                       uint8_t* buffer) {
    if (sourceType == targetType) {
        if (sourceType == ftString) {
            // Cut to the smaller size; the zeroed rest terminates the text.
            const size_t keep = std::min<size_t>({sourceSize, targetSize, kMaxConvertText});
            // The search stops at keep, so longer text is cut silently; this differs from
            // StoreText, where a converted value that is too long fails.
            const size_t len = strnlen(reinterpret_cast<char*>(buffer), keep);
            std::memset(buffer + len, 0, kConvertBufferSize - len);
        } else if (sourceType == ftBytes || sourceType == ftVarBytes) {
            // Bytes are cut by count and not at a NUL, because zero bytes are data here: source
            // size 10 and target size 4 keep the first four bytes and clear the rest.
            const size_t keep = std::min<size_t>({sourceSize, targetSize, kConvertBufferSize});
            std::memset(buffer + keep, 0, kConvertBufferSize - keep);
        }
        return true;
    }

    // Take the source value out, then clear the buffer for the target value.
    uint8_t src[kConvertBufferSize] = {};
    std::string text;
    size_t rawSize;
    if (sourceType == ftString) {
        const size_t len = strnlen(reinterpret_cast<char*>(buffer), kMaxConvertText);
        text.assign(reinterpret_cast<char*>(buffer), len);
        std::memcpy(src, buffer, len);
        // Counts only the text up to its NUL, so a bytes target does not receive leftovers from
        // behind the terminator.
        rawSize = len;
    } else {
        // src starts zeroed, so a Load wider than the declared source size reads zeros for the
        // bytes not copied.
        rawSize = std::min<size_t>(sourceSize, kConvertBufferSize);
        std::memcpy(src, buffer, rawSize);
    }
    std::memset(buffer, 0, kConvertBufferSize);

    // Stays kUnsupported unless a branch below handles the source type.
    Outcome outcome = Outcome::kUnsupported;
    if (targetType == ftBytes || targetType == ftVarBytes) {
        // Every supported source copies its stored bytes.
        switch (sourceType) {
            case ftString: case ftDate: case ftBoolean: case ftInt16: case ftInt32: case ftFloat:
            case ftBCD: case ftBytes: case ftTime: case ftTimeStamp: case ftUInt16: case ftVarBytes:
            case ftInt64:
                // The smaller length wins and the rest stays zero: a 32-bit integer into a 2-byte
                // field keeps its first two bytes in storage order, and text "ABC" becomes "AB".
                std::memcpy(buffer, src, std::min<size_t>(rawSize, targetSize));
                outcome = Outcome::kDone;
                break;
            default: break;
        }
    } else {
        switch (sourceType) {
            case ftString:
                outcome = FromText(text, targetType, targetSize, targetDecimals, buffer);
                break;
            case ftDate: outcome = FromDate(Load<int32_t>(src), targetType, targetSize, buffer); break;
            case ftBoolean:
                outcome = FromBoolean(Load<uint16_t>(src), targetType, targetSize, targetDecimals, buffer);
                break;
            case ftInt16:
                outcome = FromInteger(sourceType, Load<int16_t>(src), targetType, targetSize,
                                      targetDecimals, buffer);
                break;
            case ftUInt16:
                outcome = FromInteger(sourceType, Load<uint16_t>(src), targetType, targetSize,
                                      targetDecimals, buffer);
                break;
            case ftInt32:
                outcome = FromInteger(sourceType, Load<int32_t>(src), targetType, targetSize,
                                      targetDecimals, buffer);
                break;
            case ftInt64:
                outcome = FromInteger(sourceType, Load<int64_t>(src), targetType, targetSize,
                                      targetDecimals, buffer);
                break;
            case ftFloat:
                outcome = FromFloat(Load<double>(src), targetType, targetSize, targetDecimals, buffer);
                break;
            case ftBCD: outcome = FromBCD(src, targetType, targetSize, buffer); break;
            case ftTime: outcome = FromTime(Load<int32_t>(src), targetType, targetSize, buffer); break;
            case ftTimeStamp:
                outcome = FromTimeStamp(Load<double>(src), targetType, targetSize, buffer);
                break;
            case ftBytes:
            case ftVarBytes:
                // Bytes are taken as the target's stored form, without parsing or a range check:
                // four bytes sent to ftInt32 become that integer's storage. A text target is
                // capped at kMaxConvertText to keep room for its NUL.
                if (targetType != ftBlob) {
                    const size_t room = targetType == ftString
                                            ? std::min<size_t>(targetSize, kMaxConvertText)
                                            : targetSize;
                    std::memcpy(buffer, src, std::min<size_t>({rawSize, room, kConvertBufferSize}));
                    outcome = Outcome::kDone;
                }
                break;
            default: break;  // BLOBs and unknown types have no conversion
        }
    }

    // The caller sees false for both kinds of failure, but the contents differ: a failed date
    // leaves kDateDelta, an unsupported pair leaves 0.
    switch (outcome) {
        case Outcome::kDone: return true;
        case Outcome::kFailed: StoreFailureValue(targetType, buffer); return false;
        default: std::memset(buffer, 0, kConvertBufferSize); return false;
    }
}

bool IsValidConstantForType(const std::string& text, uint16_t type) {
    // An empty constant passes for every type, before any format check.
    if (text.empty()) return true;
    switch (type) {
        case ftDate: return AnsiSameText(text, "CURRENT_DATE") || IsValidDateStr(text);
        case ftBoolean: return IsValidBoolStr(text);
        case ftInt16: return IsValidSmallIntStr(text);
        case ftInt32: return IsValidIntStr(text);
        case ftFloat: return IsValidFloatStr(text);
        case ftBCD: return IsValidCurrStr(text);
        case ftTime: return AnsiSameText(text, "CURRENT_TIME") || IsValidTimeStr(text);
        case ftTimeStamp:
            // A timestamp constant may be a date alone, a time alone or both, and accepts the
            // keywords of all three types. A date or time column accepts only its own keyword and
            // format.
            return AnsiSameText(text, "CURRENT_TIMESTAMP") || AnsiSameText(text, "CURRENT_DATE") ||
                   AnsiSameText(text, "CURRENT_TIME") || IsValidDateStr(text) ||
                   IsValidDateTimeStr(text) || IsValidTimeStr(text);
        case ftUInt16: return IsValidWordStr(text);
        case ftInt64: return IsValidLargeIntStr(text);
        default: return true;  // strings, bytes and every other type take any text
    }
}

uint16_t NormalizeBool(uint16_t value) {
    // Maps every nonzero word to 1, so that true values such as 1 and 0xFFFF end up with the same
    // stored form.
    return value == 0 ? 0 : 1;
}

}  // namespace kavori
