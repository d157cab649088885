// The number and comparison rules shared by the tree evaluator and the compiled conditions, so
// that both give the same value for the same operands.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

#include "engine/expressions/exp_token.h"

namespace kavori::exprules {

// Towards zero, saturated to the 64-bit range; 0 for a value that is not a number.
inline int64_t TruncToInt64(long double x) {
    if (std::isnan(x)) return 0;
    const long double r = std::truncl(x);
    if (r >= 0x1p63L) return std::numeric_limits<int64_t>::max();
    if (r < -0x1p63L) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(r);
}

// An extended value as a 64-bit float; beyond the double range it becomes an infinity.
inline double ToDouble(long double x) {
    if (x > std::numeric_limits<double>::max()) return std::numeric_limits<double>::infinity();
    if (x < -std::numeric_limits<double>::max()) return -std::numeric_limits<double>::infinity();
    return static_cast<double>(x);
}

inline int32_t Low32(int64_t value) {
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value)));
}

// Outcome of a comparison with a float that is not a number: equal to nothing, in no order.
constexpr int kUnordered = 2;

inline int Sign(long double a, long double b) {
    if (std::isnan(a) || std::isnan(b)) return kUnordered;
    return a < b ? -1 : (a > b ? 1 : 0);
}
template <class T>
int SignOf(T a, T b) {
    return a < b ? -1 : (a > b ? 1 : 0);
}

// Whether the comparison `code` (3..8) holds for the outcome of a three-way comparison.
inline bool OutcomeHolds(uint8_t code, int c) {
    if (c == kUnordered) return code == opNotEqual;
    switch (code) {
        case opEqual: return c == 0;
        case opNotEqual: return c != 0;
        case opGreater: return c > 0;
        case opLess: return c < 0;
        case opGreaterEqual: return c >= 0;
        case opLessEqual: return c <= 0;
        default: return false;
    }
}

}  // namespace kavori::exprules
