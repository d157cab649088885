#include "selector/shell/summary_prices.h"

#include <cassert>
#include <cmath>
#include <limits>

namespace selector {

namespace {

using int128 = __int128;

// numerator / denominator (denominator > 0) rounded to the nearest whole number, ties to even.
int128 DivideHalfEven(int128 numerator, int128 denominator) {
    assert(denominator > 0);
    int128 quotient = numerator / denominator;
    int128 remainder = numerator % denominator;
    // Make the remainder non-negative: quotient is then the floor.
    if (remainder < 0) {
        remainder += denominator;
        quotient -= 1;
    }
    const int128 twice = remainder * 2;
    if (twice > denominator || (twice == denominator && quotient % 2 != 0)) quotient += 1;
    return quotient;
}

int64_t Clamp(int128 value) {
    constexpr int64_t low = std::numeric_limits<int64_t>::min();
    constexpr int64_t high = std::numeric_limits<int64_t>::max();
    return value < low ? low : value > high ? high : static_cast<int64_t>(value);
}

}  // namespace

int64_t CurrencyOf(double value) {
    const double scaled = value * 10000.0;
    // Outside the currency range (or not a number) there is no sensible value; the ends stand in.
    // 2^63 is exact as a double, and every double below it rounds to a value that fits.
    constexpr double end = 0x1p63;
    if (std::isnan(scaled)) return 0;
    if (scaled >= end) return std::numeric_limits<int64_t>::max();
    if (scaled < -end) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(std::llround(scaled));
}

double CurrencyValue(int64_t currency) {
    return static_cast<double>(currency) / 10000.0;
}

int64_t MoneyTotal(const std::vector<double>& values) {
    int64_t total = 0;
    for (double value : values) {
        const int64_t currency = CurrencyOf(value);
        if (__builtin_add_overflow(total, currency, &total))
            total = currency < 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    }
    return total;
}

int64_t TakeDiscount(int64_t value, double percent) {
    // The percent in millionths of the whole: 25 % is 250000.
    constexpr int128 whole = 1000000;
    const double scaled = percent * 10000.0;
    const int128 part = std::isfinite(scaled) && std::fabs(scaled) < 1e15 ? static_cast<int128>(std::llround(scaled)) : 0;
    return Clamp(DivideHalfEven(static_cast<int128>(value) * (whole - part), whole));
}

int64_t SummaryDiscountedPrice(int64_t value, double discount1, double discount2, int priceMode) {
    if (priceMode == 2) return value;
    return TakeDiscount(TakeDiscount(value, discount1), discount2);
}

int64_t SummaryRowTotal(int64_t costEach, double quantity) {
    if (quantity == std::trunc(quantity) && std::fabs(quantity) < 1e15)
        return Clamp(static_cast<int128>(costEach) * static_cast<int128>(quantity));
    // A fractional quantity: the product to the nearest ten-thousandth, ties to even.
    const long double product = static_cast<long double>(costEach) * static_cast<long double>(quantity);
    if (!(std::fabs(product) < 9.2e18L)) return product > 0 ? std::numeric_limits<int64_t>::max()
                                                              : std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(std::nearbyint(product));
}

}  // namespace selector
