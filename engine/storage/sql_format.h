// The engine's fixed, locale-independent text forms of dates, times, booleans and numbers (the
// "SQL form" used by field defaults and limits, expression constants and string conversions), the
// rounding used by ROUND, currency <-> BCD conversion and the constant validators.
#pragma once

#include <cstdint>
#include <string>

#include "engine/storage/field_types.h"
#include "platform/rtl/dates.h"

namespace kavori {

using rtl::TDateTime;

// ---- SQL text forms ----------------------------------------------------------------------------
// Parsers raise rtl::EConvertError with the texts:
//   "'%s' is not a valid date", "'%s' is not a valid time", "'%s' is not a valid date and time",
//   "'%s' is not a valid boolean", "'%s' is not a valid floating point value".

std::string SQLDateToStr(TDateTime value);          // yyyy-mm-dd (year padded to at least 4 digits)
std::string SQLTimeToStr(TDateTime value);          // hh:mm[:ss[.z]]
std::string SQLDateTimeToStr(TDateTime value);      // date, one blank, time
TDateTime SQLStrToDate(const std::string& text);    // no time part
TDateTime SQLStrToTime(const std::string& text);    // day 0 (1899-12-30) plus the time of day
TDateTime SQLStrToDateTime(const std::string& text);

std::string SQLBoolToStr(bool value);               // "True" / "False"
bool SQLStrToBool(const std::string& text);

std::string SQLFloatToStr(long double value);       // 15 significant digits, '.' decimal point
long double SQLStrToFloat(const std::string& text);
Currency SQLStrToCurr(const std::string& text);     // value x 10000

// Fills map with the collation order of the language and sort order (from the collation cache).
void GetLanguageCharMap(uint16_t languageId, uint16_t sortId, uint8_t map[256]);

// ---- Rounding (extended precision) ---------------------------------------------------------------

long double RoundFloat(uint8_t decimals, long double x);   // half away from zero
long double TruncFloat(long double x);                      // towards zero
long double IntPowerFloat(uint8_t n, long double x);       // 1 for n = 0

Currency RoundCurr(uint8_t decimals, Currency c);          // to min(decimals, 4) places
Currency TruncCurr(Currency c);                             // whole units, towards zero
Currency IntPowerCurr(uint8_t n, Currency c);               // by currency multiplication
// round-to-nearest(a * b / 10000) in extended precision, saturated to the 64-bit range.
Currency CurrMultiply(Currency a, Currency b);

// ---- Currency <-> BCD ----------------------------------------------------------------------------
// A BCD value is 34 bytes: byte 0 the precision (number of digits, 0 = no value), byte 1 the sign
// (bit 7 set = negative) and decimal places (bits 0..5), bytes 2..33 the digits packed two per byte,
// high nibble first, most significant digit first; the last `places` digits are the fraction.

struct TBCDValue {
    uint8_t Precision;
    uint8_t SignSpecialPlaces;
    uint8_t Fraction[32];
};
static_assert(sizeof(TBCDValue) == kBCDSize);

// c at precision 32 with `decimals` places: places beyond the currency's 4 are zeros, fewer than
// 4 places round half away from zero. False (and 34 zero bytes) when the value does not fit 32
// digits with that many places (decimals above 32, or too few integer digits left).
bool CurrToBCDValue(uint8_t decimals, uint8_t* bcd /* 34 bytes */, Currency c);
inline bool CurrToBCDValue(uint8_t decimals, TBCDValue& bcd, Currency c) {
    return CurrToBCDValue(decimals, reinterpret_cast<uint8_t*>(&bcd), c);
}
// The value as currency (more than 4 places rounded half away from zero); 0 when the precision is
// 0 or the bytes are not a well-formed BCD value; saturated beyond the currency range.
Currency BCDToCurrValue(const uint8_t* bcd /* 34 bytes */);
inline Currency BCDToCurrValue(const TBCDValue& bcd) {
    return BCDToCurrValue(reinterpret_cast<const uint8_t*>(&bcd));
}

// ---- Validators (never raise) --------------------------------------------------------------------

bool IsValidWordStr(const std::string& text);       // 0..65535
bool IsValidIntStr(const std::string& text);        // 32-bit integer
bool IsValidSmallIntStr(const std::string& text);   // -32768..32767
bool IsValidLargeIntStr(const std::string& text);   // 64-bit integer
bool IsValidBoolStr(const std::string& text);
bool IsValidFloatStr(const std::string& text);
bool IsValidCurrStr(const std::string& text);
bool IsValidDateStr(const std::string& text);
bool IsValidDateTimeStr(const std::string& text);
bool IsValidTimeStr(const std::string& text);

}  // namespace kavori
