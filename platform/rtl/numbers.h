// Locale-independent number <-> text conversion: '.' is always the decimal separator, whatever the
// process locale says. Integers are decimal only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace rtl {

// General float format: 15 significant digits, shortest form, no thousands separators;
// scientific ("1E20", "1.5E-7") when the decimal exponent is above 14 or below -4.
// Infinities and NaN are "INF", "-INF" and "NAN".
std::string FloatToStr(long double value);

// Float parse: blanks around the text allowed, optional sign, digits with an optional '.',
// optional exponent (e/E, optional sign, digits). Overflow fails; underflow gives 0.
bool TryStrToFloat(std::string_view text, long double& value);
// Raises EConvertError "'%s' is not a valid floating point value".
long double StrToFloat(std::string_view text);

// Currency: int64 scaled by 10000. The parse takes the float syntax above, exactly (no binary
// rounding), rounding beyond 4 decimals half away from zero; a value outside the int64 range fails.
bool TryStrToCurr(std::string_view text, int64_t& value);
int64_t StrToCurr(std::string_view text);   // raises like StrToFloat
// Plain general form: "-12.5", "3", "0.0001".
std::string CurrToStr(int64_t value);

// Integer parse: leading blanks allowed (trailing ones are not), optional sign, decimal digits;
// the value must fit the width.
bool TryStrToInt(std::string_view text, int32_t& value);
bool TryStrToInt64(std::string_view text, int64_t& value);
int32_t StrToInt(std::string_view text);     // raises EConvertError "'%s' is not a valid integer value"
int64_t StrToInt64(std::string_view text);
std::string IntToStr(int64_t value);

}  // namespace rtl
