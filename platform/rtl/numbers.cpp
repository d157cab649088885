/*
 * Converts text to floats, scaled currency values and integers, and back. Float and currency
 * parsing share ParseDecimal, which checks the syntax and leaves a sign, up to 40 significant
 * digits and a power of ten. TryStrToFloat hands these to std::from_chars for rounding to binary,
 * while TryStrToCurr stays in integer arithmetic; integers take their own path through
 * ParseInteger. The Try functions write their output only on success, and the throwing forms wrap
 * them, quoting the refused text in the EConvertError.
 */
#include "platform/rtl/numbers.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "platform/rtl/exceptions.h"

namespace rtl {

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// The pieces of a decimal number text: sign, significant digits without leading zeros, and the
// decimal exponent applying to those digits (value = digits x 10^exponent).
struct DecimalText {
    bool negative = false;
    // Stays empty when the mantissa is all zeros, which the float and currency parsers take as the
    // value 0.
    std::string digits;
    int64_t exponent = 0;
};

// Accepts [blanks][sign]digits[.digits][(e|E)[sign]digits][blanks] with at least one digit in the
// mantissa.
bool ParseDecimal(std::string_view s, DecimalText& out) {
    // `out` has to be newly made: digits are appended to it, and its sign is written only when the
    // text has one. After a failure it may be half filled.
    size_t i = 0;
    const size_t n = s.size();
    while (i < n && IsBlank(s[i])) ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) {
        out.negative = s[i] == '-';
        ++i;
    }
    bool anyDigit = false;
    // Corrects the exponent for the digits kept: "12.50" gives digits 1250 and shift -2, "0.005"
    // gives 5 and -3.
    int64_t pointShift = 0;
    for (; i < n && s[i] >= '0' && s[i] <= '9'; ++i) {
        anyDigit = true;
        if (out.digits.empty() && s[i] == '0') continue;
        if (out.digits.size() < 40) out.digits += s[i];
        else ++pointShift;  // digits beyond 40 only scale the value
    }
    if (i < n && s[i] == '.') {
        ++i;
        for (; i < n && s[i] >= '0' && s[i] <= '9'; ++i) {
            anyDigit = true;
            if (out.digits.empty() && s[i] == '0') {
                --pointShift;
                continue;
            }
            // Fraction digits past the fortieth are dropped without a shift, since they lie below
            // the last place kept.
            if (out.digits.size() < 40) {
                out.digits += s[i];
                --pointShift;
            }
        }
    }
    // Refuses "", "-" and ".", but lets "5." and ".5" through.
    if (!anyDigit) return false;
    int64_t exp = 0;
    if (i < n && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        bool expNeg = false;
        if (i < n && (s[i] == '+' || s[i] == '-')) {
            expNeg = s[i] == '-';
            ++i;
        }
        bool expDigit = false;
        for (; i < n && s[i] >= '0' && s[i] <= '9'; ++i) {
            expDigit = true;
            // Stops growing at six digits (at most 999999), so a long exponent cannot overflow;
            // its remaining digits are still consumed.
            if (exp < 100000) exp = exp * 10 + (s[i] - '0');
        }
        if (!expDigit) return false;
        if (expNeg) exp = -exp;
    }
    while (i < n && IsBlank(s[i])) ++i;
    if (i != n) return false;
    out.exponent = exp + pointShift;
    return true;
}

std::string Quoted(std::string_view text, const char* what) {
    std::string m = "'";
    m.append(text);
    m += "' is not a valid ";
    m += what;
    return m;
}

template <typename T>
bool ParseInteger(std::string_view s, T& value) {
    size_t i = 0;
    while (i < s.size() && IsBlank(s[i])) ++i;
    const char* first = s.data() + i;
    const char* last = s.data() + s.size();
    // std::from_chars reads a '-' but no '+', so the plus is skipped here, and "+-5" must be
    // refused before it would read as -5.
    if (first != last && *first == '+') {
        ++first;
        if (first != last && *first == '-') return false;
    }
    T v{};
    const auto r = std::from_chars(first, last, v, 10);
    // A value too wide for T fails, and so does anything left after the digits, a trailing blank
    // included.
    if (r.ec != std::errc() || r.ptr != last) return false;
    value = v;
    return true;
}

}  // namespace

std::string FloatToStr(long double value) {
    if (std::isnan(value)) return "NAN";
    if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
    // Catches -0.0 as well, which would otherwise print with a sign.
    if (value == 0) return "0";
    // 15 significant digits, correctly rounded, as d.dddddddddddddde[+-]x.
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, 14);
    std::string_view sci(buf, static_cast<size_t>(r.ptr - buf));
    bool negative = false;
    if (sci.front() == '-') {
        negative = true;
        sci.remove_prefix(1);
    }
    const size_t e = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e))
        if (c != '.') digits += c;
    int exponent = 0;
    std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(),
                    exponent);
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

    std::string out = negative ? "-" : "";
    // With digits 15, exponent 20 gives 1.5E20, -4 gives 0.00015, 0 gives 1.5 and 3 gives 1500.
    if (exponent > 14 || exponent < -4) {
        out += digits[0];
        if (digits.size() > 1) {
            out += '.';
            out.append(digits, 1);
        }
        out += 'E';
        out += std::to_string(exponent);
    } else if (exponent < 0) {
        out += "0.";
        out.append(static_cast<size_t>(-exponent - 1), '0');
        out += digits;
    } else {
        const size_t intDigits = static_cast<size_t>(exponent) + 1;
        if (digits.size() <= intDigits) {
            out += digits;
            out.append(intDigits - digits.size(), '0');
        } else {
            out.append(digits, 0, intDigits);
            out += '.';
            out.append(digits, intDigits);
        }
    }
    return out;
}

bool TryStrToFloat(std::string_view text, long double& value) {
    DecimalText d;
    if (!ParseDecimal(text, d)) return false;
    if (d.digits.empty()) {
        value = d.negative ? -0.0L : 0.0L;
        return true;
    }
    // Magnitude: the value lies in [10^m, 10^(m+1)) with m = exponent + digit count - 1.
    const int64_t magnitude = d.exponent + static_cast<int64_t>(d.digits.size()) - 1;
    // Exponents far beyond the range of long double are settled here, so std::from_chars only sees
    // moderate ones. Too large fails, too small becomes a zero that keeps its sign.
    if (magnitude > 5000) return false;
    if (magnitude < -5000) {
        value = d.negative ? -0.0L : 0.0L;
        return true;
    }
    std::string canon = d.digits;
    canon += 'e';
    canon += std::to_string(d.exponent);
    long double v = 0;
    const auto r = std::from_chars(canon.data(), canon.data() + canon.size(), v,
                                   std::chars_format::scientific);
    // The same error code reports overflow and underflow and leaves v unset by the call, so the
    // sign of the magnitude tells them apart.
    if (r.ec == std::errc::result_out_of_range) {
        if (magnitude > 0) return false;  // overflow
        v = 0;                            // underflow
    } else if (r.ec != std::errc() || !std::isfinite(v)) {
        return false;
    }
    value = d.negative ? -v : v;
    return true;
}

long double StrToFloat(std::string_view text) {
    long double v;
    if (!TryStrToFloat(text, v)) throw EConvertError(Quoted(text, "floating point value"));
    return v;
}

bool TryStrToCurr(std::string_view text, int64_t& value) {
    DecimalText d;
    if (!ParseDecimal(text, d)) return false;
    // Scaled value = digits x 10^(exponent + 4), kept as an unsigned magnitude.
    const int64_t shift = d.exponent + 4;
    std::string digits = d.digits;
    bool roundUp = false;
    // More than 4 decimals: the surplus digits are cut and the first one cut decides the rounding.
    // "1.00005" has digits 100005 and shift -1, keeps 10000, sees the 5 and ends as 10001.
    if (shift < 0) {
        const int64_t drop = -shift;
        // Even the first digit lies below the tenths of the smallest unit, so the value is 0 and
        // cannot round up.
        if (drop > static_cast<int64_t>(digits.size())) {
            digits.clear();
        } else {
            const size_t keep = digits.size() - static_cast<size_t>(drop);
            roundUp = digits[keep] >= '5';
            digits.resize(keep);
        }
    } else {
        if (!digits.empty()) {
            // Checked before the zeros are appended, as the exponent may be near a million and
            // would build a huge string.
            if (shift > 20) return false;
            digits.append(static_cast<size_t>(shift), '0');
        }
    }
    // The int64 limits have 19 digits, so more than 20 cannot fit; up to 20 are summed in 128 bits
    // without overflow and compared with the limit afterwards.
    if (digits.size() > 20) return false;
    unsigned __int128 mag = 0;
    for (char c : digits) mag = mag * 10 + static_cast<unsigned>(c - '0');
    if (roundUp) ++mag;
    const unsigned __int128 limit =
        d.negative ? static_cast<unsigned __int128>(std::numeric_limits<int64_t>::max()) + 1
                   : static_cast<unsigned __int128>(std::numeric_limits<int64_t>::max());
    if (mag > limit) return false;
    // The most negative value is assigned directly, because its magnitude does not fit an int64_t
    // that could then be negated.
    if (d.negative)
        value = mag == limit ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(mag);
    else
        value = static_cast<int64_t>(mag);
    return true;
}

int64_t StrToCurr(std::string_view text) {
    int64_t v;
    if (!TryStrToCurr(text, v)) throw EConvertError(Quoted(text, "floating point value"));
    return v;
}

std::string CurrToStr(int64_t value) {
    const bool negative = value < 0;
    // Magnitude without overflowing on the most negative value.
    const uint64_t mag = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    std::string out = negative ? "-" : "";
    out += std::to_string(mag / 10000);
    uint64_t frac = mag % 10000;
    if (frac != 0) {
        std::string f = std::to_string(frac);
        // Restores the leading zeros of the four decimals: 5 becomes "0005". The fraction is not 0
        // here, so stripping trailing zeros stops at a digit.
        f.insert(0, 4 - f.size(), '0');
        while (f.back() == '0') f.pop_back();
        out += '.';
        out += f;
    }
    return out;
}

bool TryStrToInt(std::string_view text, int32_t& value) {
    return ParseInteger(text, value);
}

bool TryStrToInt64(std::string_view text, int64_t& value) {
    return ParseInteger(text, value);
}

int32_t StrToInt(std::string_view text) {
    int32_t v;
    if (!TryStrToInt(text, v)) throw EConvertError(Quoted(text, "integer value"));
    return v;
}

int64_t StrToInt64(std::string_view text) {
    int64_t v;
    if (!TryStrToInt64(text, v)) throw EConvertError(Quoted(text, "integer value"));
    return v;
}

std::string IntToStr(int64_t value) {
    return std::to_string(value);
}

}  // namespace rtl
