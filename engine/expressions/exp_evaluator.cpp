// Evaluation of checked expression trees.
//
// The walk is iterative: every node being evaluated has a frame on an explicit stack holding its
// result token and the operand values already computed. A frame asks for one child at a time;
// the child's value comes back to the frame when the child's own frame finishes. All tokens are
// held by TExpTokenPtr, so an exception from a callback or a service unwinds the stack and
// returns every token to the pool.
#include "engine/expressions/exp_evaluator.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/expressions/exp_checker.h"
#include "engine/expressions/exp_value_rules.h"
#include "engine/expressions/sql_query.h"
#include "engine/expressions/value_convert.h"
#include "engine/storage/collation.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/field_types.h"
#include "engine/storage/sql_format.h"
#include "engine/storage/utilities.h"
#include "platform/rtl/dates.h"

namespace kavori {

namespace {

using namespace exprules;

// Atomic because one thread may install the resolver while others evaluate. Null means that no
// resolver is set; ExpCursorServicesOf then finds services only for tables that implement the
// interface themselves.
std::atomic<TExpCursorResolver> gCursorResolver{nullptr};

// ---- Type groups ------------------------------------------------------------------------------

bool IsTextType(uint8_t type) { return type == ftString || type == ftBlob; }
// Booleans, dates and times are left out although IntegerOf can read them. Adding one here would
// let it into number comparison and arithmetic, and would make it a valid day or millisecond count
// in DateArithmetic.
bool IsIntegerType(uint8_t type) { return type == ftInt16 || type == ftInt32 || type == ftUInt16 || type == ftInt64; }
bool IsNumberType(uint8_t type) { return IsIntegerType(type) || type == ftFloat || type == ftBCD; }

// ---- Reading and writing value bytes ------------------------------------------------------------

// Grows the value buffer to hold size bytes; never frees or shrinks it.
void EnsureBuffer(TExpToken& token, int32_t size) {
    // A size of zero or less does nothing, so a token that never needed bytes can still have a
    // null Data. The readers below check for that.
    if (size > token.BufferSize) token.SetBufferSize(size);
}

// Reads the value bytes as a T. The copy avoids unaligned access, since the buffer is plain bytes.
// A missing or too short buffer reads as zero instead of running past its end, and the NULL flag
// is not looked at.
template <class T>
T Get(const TExpToken& token) {
    T value{};
    if (token.Data != nullptr && token.BufferSize >= static_cast<int32_t>(sizeof(T)))
        std::memcpy(&value, token.Data, sizeof(T));
    return value;
}

// Writes the bytes only. DataSize, DataType and IsNull stay as they are, so each caller has to
// clear or set the flag itself.
template <class T>
void Put(TExpToken& token, T value) {
    EnsureBuffer(token, static_cast<int32_t>(sizeof(T)));
    std::memcpy(token.Data, &value, sizeof(T));
}

// The raw boolean word. It ignores IsNull, so a NULL whose bytes were zeroed reads as false; NOT,
// AND and OR depend on this.
uint16_t Word(const TExpToken& token) { return Get<uint16_t>(token); }

// Stores a boolean and clears the NULL flag. Comparisons and predicates end here, which is why
// they give true or false even for NULL operands.
void PutBool(TExpToken& token, bool value) {
    Put<uint16_t>(token, NormalizeBool(value ? 1 : 0));
    token.IsNull = 0;
}

// The text of a string or BLOB value: up to its first NUL, within its size and its buffer.
std::string_view TextOf(const TExpToken& token) {
    if (token.Data == nullptr || token.BufferSize <= 0) return {};
    // DataSize narrows the search only when it is positive and smaller than the buffer. With a
    // 20-byte buffer, DataSize 6 and the bytes "abc", NUL, "xy", the bound is 6 and the text is
    // "abc". The view points into the token's buffer, so it must not be used after that buffer is
    // rewritten or regrown.
    size_t bound = static_cast<size_t>(token.BufferSize);
    if (token.DataSize > 0 && token.DataSize < token.BufferSize) bound = static_cast<size_t>(token.DataSize);
    const char* text = reinterpret_cast<const char*>(token.Data);
    return {text, strnlen(text, bound)};
}

// Token sizes are 32-bit signed. A longer text throws here, before the cast could turn its size
// into a negative or shortened number.
int32_t CheckedSize(size_t size) {
    if (size > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
        throw std::length_error("expression value too long");
    return static_cast<int32_t>(size);
}

// Writes a text value with its NUL. DataSize becomes the text's length + 1 when exact is set or
// when the current size cannot hold it; otherwise it stays.
void PutText(TExpToken& token, std::string_view text, bool exact = false) {
    // One byte more than the text, for the NUL. With "abc" and a DataSize of 11 the size stays 11;
    // with 20 characters it grows to 21; with exact set, "abc" gives 4.
    const int32_t need = CheckedSize(text.size() + 1);
    const int32_t size = exact ? need : std::max(need, token.DataSize);
    EnsureBuffer(token, size);
    // Clearing the whole size removes the rest of an older, longer text and provides the
    // terminator. Because this happens before the copy, text must not be a view of this same
    // token's buffer.
    std::memset(token.Data, 0, static_cast<size_t>(size));
    if (!text.empty()) std::memcpy(token.Data, text.data(), text.size());
    token.DataSize = size;
    token.IsNull = 0;
}

// NULL with the first DataSize value bytes zeroed.
void PutNullZeroed(TExpToken& token) {
    if (token.DataSize > 0) {
        EnsureBuffer(token, token.DataSize);
        std::memset(token.Data, 0, static_cast<size_t>(token.DataSize));
    }
    token.IsNull = 1;
}

// Copies type, subtype, size, scale, the value buffer and the NULL flag.
void CopyValue(TExpToken& target, const TExpToken& source) {
    // Copying a token onto itself has nothing to do, and memcpy does not allow overlapping ranges.
    if (&target == &source) return;
    // The whole source buffer is copied, not just DataSize bytes. A larger target buffer keeps its
    // own bytes past that point. The class, code and links of the target are left alone, so it
    // stays the same node with a new value.
    EnsureBuffer(target, source.BufferSize);
    if (source.BufferSize > 0) std::memcpy(target.Data, source.Data, static_cast<size_t>(source.BufferSize));
    target.DataType = source.DataType;
    target.SubType = source.SubType;
    target.DataSize = source.DataSize;
    target.Scale = source.Scale;
    target.IsNull = source.IsNull;
}

// A Currency holds the value times 10000, so 1.5 is 15000. A token without a full BCD in its
// buffer is read as an all-zero BCD structure.
Currency GetCurr(const TExpToken& token) {
    TBCDValue bcd{};
    if (token.Data != nullptr && token.BufferSize >= kBCDSize) std::memcpy(&bcd, token.Data, kBCDSize);
    return BCDToCurrValue(bcd);
}

void PutCurrAsBCD(TExpToken& token, Currency value, uint8_t scale) {
    EnsureBuffer(token, kBCDSize);
    CurrToBCDValue(scale, token.Data, value);  // a failure leaves 34 zero bytes
    token.Scale = scale;
    token.IsNull = 0;
}

// Nearest integer (halves to even) saturated to the 64-bit range; 0 for a value that is not a
// number.
int64_t RoundToInt64(long double x) {
    // The NaN and range tests must come before the cast, because converting a float that does not
    // fit into an integer is undefined. The limits are exact powers of two: 2^63 is already too
    // large, while -2^63 itself still fits.
    if (std::isnan(x)) return 0;
    const long double r = std::nearbyintl(x);
    if (r >= 0x1p63L) return std::numeric_limits<int64_t>::max();
    if (r < -0x1p63L) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(r);
}

// num / den rounded to the nearest integer, halves to even (den not 0).
__int128 RoundedQuotient(__int128 num, __int128 den) {
    // Makes the denominator positive, so the half test below has to deal with the sign of the
    // numerator only.
    if (den < 0) {
        num = -num;
        den = -den;
    }
    __int128 q = num / den;
    const __int128 r = num % den;
    const __int128 twice = (r < 0 ? -r : r) * 2;
    // Division truncates toward zero, so the correction moves away from zero. Its sign comes from
    // num because q may be 0: -7 / 10 gives q 0 and twice 14, hence -1. Exact halves move only
    // when q is odd: -25 / 10 stays -2, while -35 / 10 goes from -3 to -4.
    if (twice > den || (twice == den && (q & 1) != 0)) q += num < 0 ? -1 : 1;
    return q;
}

// Clamps a 128-bit outcome to the currency range, so an overflowing BCD operation ends at the
// largest or smallest value instead of wrapping to the other sign.
Currency SaturatedCurr(__int128 value) {
    if (value > std::numeric_limits<Currency>::max()) return std::numeric_limits<Currency>::max();
    if (value < std::numeric_limits<Currency>::min()) return std::numeric_limits<Currency>::min();
    return static_cast<Currency>(value);
}

// The smallest currency has no positive counterpart in the type, and negating it would overflow,
// so it becomes the largest value.
Currency NegateCurr(Currency c) {
    return c == std::numeric_limits<Currency>::min() ? std::numeric_limits<Currency>::max() : -c;
}

// An integer-like value of any numeric, date or time type, as a 64-bit integer.
int64_t IntegerOf(const TExpToken& token) {
    switch (token.DataType) {
        case ftInt16: return Get<int16_t>(token);
        case ftUInt16:
        case ftBoolean: return Get<uint16_t>(token);
        case ftInt64: return Get<int64_t>(token);
        case ftFloat:
        case ftTimeStamp: return TruncToInt64(Get<double>(token));
        // Integer division drops the fraction toward zero: 1.9 is 19000 and gives 1, and -1.9
        // gives -1.
        case ftBCD: return GetCurr(token) / 10000;
        // Covers ftInt32, ftDate and ftTime, which all hold a 32-bit integer. A type not named
        // above is read the same way.
        default: return Get<int32_t>(token);
    }
}

// A number as an extended float. A BCD is taken as the float it converts to (the value CAST
// gives and a float constant of the same text holds): a decimal such as 1.23 has no exact binary
// form, and its extended value would differ from the float nearest to it, so equal values would
// compare unequal and subtract to a tiny non-zero rest.
long double RealOf(const TExpToken& token) {
    switch (token.DataType) {
        case ftFloat: return Get<double>(token);
        case ftBCD: return static_cast<double>(static_cast<long double>(GetCurr(token)) / 10000.0L);
        default: return static_cast<long double>(IntegerOf(token));
    }
}

// Stores an integer outcome in the result's type.
void StoreInteger(TExpToken& result, int64_t value) {
    result.IsNull = 0;
    switch (result.DataType) {
        case ftInt16: Put<int16_t>(result, static_cast<int16_t>(static_cast<uint16_t>(value))); break;
        case ftUInt16: Put<uint16_t>(result, static_cast<uint16_t>(value)); break;
        case ftBoolean: Put<uint16_t>(result, NormalizeBool(static_cast<uint16_t>(value))); break;
        case ftInt64: Put<int64_t>(result, value); break;
        case ftFloat:
        case ftTimeStamp: Put<double>(result, static_cast<double>(value)); break;
        case ftBCD: PutCurrAsBCD(result, SaturatedCurr(static_cast<__int128>(value) * 10000), result.Scale); break;
        default: Put<int32_t>(result, static_cast<int32_t>(static_cast<uint32_t>(value))); break;
    }
}

// Stores a real outcome in the result's type.
void StoreReal(TExpToken& result, long double value) {
    result.IsNull = 0;
    switch (result.DataType) {
        case ftFloat:
        case ftTimeStamp: Put<double>(result, ToDouble(value)); break;
        case ftBCD: PutCurrAsBCD(result, RoundToInt64(value * 10000.0L), result.Scale); break;
        default: StoreInteger(result, TruncToInt64(value)); break;
    }
}

// Stores a currency outcome (value x 10000) in the result's type.
void StoreCurr(TExpToken& result, Currency value, uint8_t scale) {
    // A BCD result takes the currency directly and so stays exact. Its scale comes from the
    // caller, not from the result token. Other types take the detour through a real number, 12345
    // becoming 1.2345.
    if (result.DataType == ftBCD) {
        PutCurrAsBCD(result, value, scale);
        return;
    }
    StoreReal(result, static_cast<long double>(value) / 10000.0L);
}

// ---- Dates --------------------------------------------------------------------------------------

// A timestamp rounded to whole milliseconds; false when it is not a number or beyond 64 bits.
bool TimeStampMs(const TExpToken& token, int64_t& ms) {
    const long double value = Get<double>(token);
    if (std::isnan(value)) return false;
    const long double r = std::nearbyintl(value);
    if (r >= 0x1p63L || r < -0x1p63L) return false;
    ms = static_cast<int64_t>(r);
    return true;
}

// Both parts truncate toward zero, so a negative timestamp gives a negative or zero msOfDay: -1
// gives day 0 and -1. In either case day * kMSecsPerDay + msOfDay gives ms back, which the day
// arithmetic relies on when it joins the parts again.
void SplitTimeStamp(int64_t ms, int64_t& day, int64_t& msOfDay) {
    day = ms / kMSecsPerDay;
    msOfDay = ms % kMSecsPerDay;
}

// The time of day (0 .. 86399999) of a time that may lie before or past the day.
int32_t TimeOfDay(int32_t ms) {
    const int32_t rest = ms % kMSecsPerDay;
    return rest < 0 ? rest + kMSecsPerDay : rest;
}

// The sum is formed unsigned so that overflow wraps instead of being undefined, and is then cut to
// 32 bits. The 64-bit parameters let an ftInt64 count be passed without narrowing it first.
int32_t Add32(int64_t a, int64_t b) { return Low32(static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b))); }
int32_t Sub32(int64_t a, int64_t b) { return Low32(static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b))); }

// ---- Result types of binary nodes ----------------------------------------------------------------

// The checker's rule for the type, subtype, size and scale of a binary node, applied to the
// evaluated operands (a concatenation is as long as both texts), with room for the value.
void SetBinaryResult(const TExpToken& left, const TExpToken& right, TExpToken& result) {
    // Has to run before the operator is applied: the Store functions choose their format from the
    // result's DataType, and the NULL path zeroes DataSize bytes.
    SetBinaryResultType(&result, &left, &right);
    EnsureBuffer(result, result.DataSize);
}

// ---- Comparisons ----------------------------------------------------------------------------------

// Compares two values by the comparison table; false when the pair is not compared.
bool CompareByTable(uint8_t code, const TExpToken& left, const TExpToken& right, uint16_t languageId,
                    uint16_t sortId, int& outcome) {
    // outcome is below, equal to or above zero for left against right. The groups are tried in
    // turn, and false means that no group took the pair; the caller then treats the comparison as
    // not holding, whatever the operator.
    const uint8_t lt = left.DataType, rt = right.DataType;
    const bool equality = code == opEqual || code == opNotEqual;
    if (IsTextType(lt) && IsTextType(rt)) {
        // A NULL text takes part as an empty one, so in an ordering it compares like ''. Equality
        // never gets here with a NULL, because CompareValues settles that case first.
        const std::string_view l = left.IsNull ? std::string_view() : TextOf(left);
        const std::string_view r = right.IsNull ? std::string_view() : TextOf(right);
        outcome = CompareTextLocale(languageId, sortId, l, r, 0, false);
        return true;
    }
    if (IsNumberType(lt) && IsNumberType(rt)) {
        // One float operand makes the whole comparison a float one, so this test must come before
        // the BCD case. Two integers stay in 64-bit integers, and a BCD with an integer is
        // compared exactly.
        if (lt == ftFloat || rt == ftFloat) {
            outcome = Sign(RealOf(left), RealOf(right));
        } else if (lt == ftBCD || rt == ftBCD) {
            // Brings the integer to currency units; 128 bits hold any 64-bit integer times 10000.
            // For BCD 2.5 against integer 3 this compares 25000 with 30000.
            const __int128 l = lt == ftBCD ? static_cast<__int128>(GetCurr(left)) : static_cast<__int128>(IntegerOf(left)) * 10000;
            const __int128 r = rt == ftBCD ? static_cast<__int128>(GetCurr(right)) : static_cast<__int128>(IntegerOf(right)) * 10000;
            outcome = SignOf(l, r);
        } else {
            outcome = SignOf(IntegerOf(left), IntegerOf(right));
        }
        return true;
    }
    if (lt == ftDate && rt == ftDate) {
        outcome = SignOf(Get<int32_t>(left), Get<int32_t>(right));
        return true;
    }
    if ((lt == ftDate && rt == ftTimeStamp) || (lt == ftTimeStamp && rt == ftDate) ||
        (lt == ftTimeStamp && rt == ftTimeStamp)) {
        // A date counts days and a timestamp milliseconds, so the date is multiplied up and stands
        // for the start of its day. A timestamp at noon is therefore greater than its own date and
        // not equal to it.
        const long double l = lt == ftDate ? static_cast<long double>(Get<int32_t>(left)) * kMSecsPerDay
                                           : static_cast<long double>(Get<double>(left));
        const long double r = rt == ftDate ? static_cast<long double>(Get<int32_t>(right)) * kMSecsPerDay
                                           : static_cast<long double>(Get<double>(right));
        outcome = Sign(l, r);
        return true;
    }
    if (lt == ftTime && rt == ftTime) {
        outcome = SignOf(Get<int32_t>(left), Get<int32_t>(right));
        return true;
    }
    if (equality && lt == ftBoolean && rt == ftBoolean) {
        // Two non-zero words count as the same truth value even if their bits differ. The outcome
        // 1 only says "different", not "greater", which is why booleans are limited to equality.
        outcome = (Word(left) != 0) == (Word(right) != 0) ? 0 : 1;
        return true;
    }
    if (equality && lt == ftBytes && rt == ftBytes) {
        // The left operand's DataSize sets how many bytes are compared, cut to what both buffers
        // really hold, so neither is read past its end. With nothing to compare the outcome is
        // equal, without touching pointers that may be null.
        size_t count = static_cast<size_t>(std::max(left.DataSize, 0));
        count = std::min({count, static_cast<size_t>(std::max(left.BufferSize, 0)),
                          static_cast<size_t>(std::max(right.BufferSize, 0))});
        outcome = count > 0 ? CompareBytes(left.Data, right.Data, count, false) : 0;
        return true;
    }
    return false;
}

// A comparison (codes 3 to 8) with the NULL rules.
bool CompareValues(uint8_t code, const TExpToken& left, const TExpToken& right, uint16_t languageId,
                   uint16_t sortId) {
    // Equality has its own NULL rule: two NULLs are equal, and a NULL differs from a value. The
    // outcome is a plain boolean, never NULL, so NULL = 5 is false and NULL <> 5 is true.
    const bool ln = left.IsNull != 0, rn = right.IsNull != 0;
    if (code == opEqual || code == opNotEqual) {
        bool equal;
        if (ln || rn) {
            equal = ln && rn;
        } else if (left.DataType == ftUnknown || right.DataType == ftUnknown) {
            equal = false;
        } else {
            int c = 0;
            // A pair the table does not compare, such as a text with a number, gives false for
            // both = and <>. The two operators are therefore not strict opposites here, and one
            // must not be computed by inverting the other.
            if (!CompareByTable(code, left, right, languageId, sortId, c)) return false;
            return OutcomeHolds(code, c);
        }
        return code == opEqual ? equal : !equal;
    }
    if (code < opGreater || code > opLessEqual) return false;
    const bool texts = IsTextType(left.DataType) && IsTextType(right.DataType);
    // Outside texts, an ordering with exactly one NULL does not hold. Two NULLs go on and compare
    // by their value bytes: when both are zeroed, >= and <= hold while > and < do not.
    if (!texts && ln != rn) return false;
    int c = 0;
    if (!CompareByTable(code, left, right, languageId, sortId, c)) return false;
    return OutcomeHolds(code, c);
}

// ---- Arithmetic ---------------------------------------------------------------------------------

// Dates, times and timestamps with integers and with each other. False when the pair is not one
// of them.
bool DateArithmetic(uint8_t code, const TExpToken& left, const TExpToken& right, TExpToken& result) {
    const uint8_t lt = left.DataType, rt = right.DataType;
    const bool li = IsIntegerType(lt), ri = IsIntegerType(rt);
    if (code == opAdd) {
        // Addition works in either order, so the date-like operand and the count are sorted out
        // first: 3 + date and date + 3 take the same path. Two dates do not match and fall out
        // with false.
        const TExpToken* moment = nullptr;
        const TExpToken* count = nullptr;
        if (ri && (lt == ftDate || lt == ftTime || lt == ftTimeStamp)) {
            moment = &left;
            count = &right;
        } else if (li && (rt == ftDate || rt == ftTime || rt == ftTimeStamp)) {
            moment = &right;
            count = &left;
        } else {
            return false;
        }
        // The count means days for a date or timestamp and milliseconds for a time.
        const int64_t n = IntegerOf(*count);
        if (moment->DataType == ftTimeStamp) {
            int64_t ms = 0, day = 0, msOfDay = 0;
            if (!TimeStampMs(*moment, ms)) {
                PutNullZeroed(result);
                return true;
            }
            SplitTimeStamp(ms, day, msOfDay);
            // Only the day part moves, and the time of day is added back unchanged. Timestamp
            // 86405000 is day 1 with 5000 ms; adding 2 gives day 3 and 259205000. The sum is done
            // in floating point, so a huge 64-bit count cannot overflow an integer.
            const long double joined = (static_cast<long double>(day) + n) * kMSecsPerDay + msOfDay;
            Put<double>(result, ToDouble(joined));
            result.IsNull = 0;
        } else {
            Put<int32_t>(result, Add32(Get<int32_t>(*moment), n));
            result.IsNull = 0;
        }
        return true;
    }
    if (code != opSubtract) return false;
    if (lt == ftDate && (rt == ftDate || ri)) {
        // Subtracting a date gives a number of days and subtracting an integer gives a date. Both
        // are one 32-bit subtraction; only the result type set beforehand tells them apart.
        const int64_t n = rt == ftDate ? Get<int32_t>(right) : IntegerOf(right);
        Put<int32_t>(result, Sub32(Get<int32_t>(left), n));
        result.IsNull = 0;
        return true;
    }
    if (lt == ftTime && (rt == ftTime || ri)) {
        const int64_t n = rt == ftTime ? Get<int32_t>(right) : IntegerOf(right);
        // A time is not wrapped at midnight, so the difference of two times can be negative.
        // Conversion to text brings an ftTime back into the day through TimeOfDay.
        Put<int32_t>(result, Sub32(Get<int32_t>(left), n));
        result.IsNull = 0;
        return true;
    }
    if (lt != ftTimeStamp) return false;
    if (rt == ftTimeStamp) {
        // The difference in milliseconds, taken from the stored doubles without rounding them
        // first. StoreReal fits it to the result's type.
        const long double diff = static_cast<long double>(Get<double>(left)) - Get<double>(right);
        StoreReal(result, diff);
        return true;
    }
    if (rt != ftDate && rt != ftTime && !ri) return false;
    int64_t ms = 0, day = 0, msOfDay = 0;
    if (!TimeStampMs(left, ms)) {
        PutNullZeroed(result);
        return true;
    }
    SplitTimeStamp(ms, day, msOfDay);
    result.IsNull = 0;
    if (rt == ftDate) {
        // Timestamp minus date compares day with day and ignores the time of day; the branch below
        // compares only the times of day and ignores the date. Both give 32-bit integers, while
        // subtracting an integer count keeps a timestamp.
        Put<int32_t>(result, Sub32(day, Get<int32_t>(right)));
    } else if (rt == ftTime) {
        Put<int32_t>(result, Sub32(msOfDay, Get<int32_t>(right)));
    } else {
        const long double joined = (static_cast<long double>(day) - IntegerOf(right)) * kMSecsPerDay + msOfDay;
        Put<double>(result, ToDouble(joined));
    }
    return true;
}

// Number with number. False when the pair is not two numbers.
bool NumberArithmetic(uint8_t code, const TExpToken& left, const TExpToken& right, TExpToken& result) {
    const uint8_t lt = left.DataType, rt = right.DataType;
    if (!IsNumberType(lt) || !IsNumberType(rt)) return false;
    const bool lb = lt == ftBCD, rb = rt == ftBCD;
    const bool lf = lt == ftFloat, rf = rt == ftFloat;

    // Taken when a BCD meets a BCD or an integer. A float on either side sends the pair to the
    // floating-point branch further down.
    if ((lb || rb) && !lf && !rf) {
        // Exact in 128 bits: extended precision would lose the last currency digit of large
        // products and quotients.
        // The larger scale of the BCD operands, as the checker types the result: the currency
        // value carries four places, and a smaller scale would drop digits of the other side.
        const uint8_t scale = std::max(lb ? left.Scale : uint8_t{0}, rb ? right.Scale : uint8_t{0});
        __int128 outcome = 0;
        if (lb && rb) {
            // Both operands are scaled by 10000, so a product is scaled twice and must be divided
            // once. For 1.5 * 2.25, 15000 * 22500 = 337500000, and dividing by 10000 gives 33750,
            // which is 3.375. Two 64-bit factors cannot overflow 128 bits.
            const __int128 c1 = GetCurr(left), c2 = GetCurr(right);
            switch (code) {
                case opAdd: outcome = c1 + c2; break;
                case opSubtract: outcome = c1 - c2; break;
                case opMultiply: outcome = RoundedQuotient(c1 * c2, 10000); break;
                default:
                    if (c2 == 0) {
                        // Division by zero gives NULL and raises no error. Only the flag is set;
                        // the value bytes are not cleared here.
                        result.IsNull = 1;
                        return true;
                    }
                    // The numerator is scaled once more because the scales of the operands cancel
                    // out. For 1 / 3, 10000 * 10000 / 30000 rounds to 3333, which is 0.3333.
                    outcome = RoundedQuotient(c1 * 10000, c2);
                    break;
            }
        } else {
            // c is the BCD side and n the integer side, whichever way round they came. Subtraction
            // and division must therefore look at lb to restore the order of the operands.
            const __int128 c = lb ? GetCurr(left) : GetCurr(right);
            const __int128 n = lb ? IntegerOf(right) : IntegerOf(left);
            switch (code) {
                case opAdd: outcome = c + n * 10000; break;
                case opSubtract: outcome = lb ? c - n * 10000 : n * 10000 - c; break;
                case opMultiply: outcome = c * n; break;
                default:
                    if ((lb && n == 0) || (!lb && c == 0)) {
                        result.IsNull = 1;
                        return true;
                    }
                    // BCD / integer keeps the scale of c. Integer / BCD has to bring n to currency
                    // units and also cancel the scale of c, hence 10000 twice: for 1 / 2.5,
                    // 100000000 / 25000 = 4000, which is 0.4.
                    outcome = lb ? RoundedQuotient(c, n) : RoundedQuotient(n * 100000000, c);
                    break;
            }
        }
        StoreCurr(result, SaturatedCurr(outcome), scale);
        return true;
    }

    // Integer division lands here too, so 7 / 2 is computed as 3.5 and only then fitted to the
    // result's type. This also means the integer code below never sees a division.
    if (lf || rf || lb || rb || code == opDivide) {
        const long double l = RealOf(left), r = RealOf(right);
        long double outcome = 0;
        switch (code) {
            case opAdd: outcome = l + r; break;
            case opSubtract: outcome = l - r; break;
            case opMultiply: outcome = l * r; break;
            default:
                if (r == 0) {
                    result.IsNull = 1;
                    return true;
                }
                outcome = l / r;
                break;
        }
        StoreReal(result, outcome);
        return true;
    }

    // Integers: two's complement, wrapping in 64 bits with a 64-bit operand, else in 32.
    const uint64_t l = static_cast<uint64_t>(IntegerOf(left)), r = static_cast<uint64_t>(IntegerOf(right));
    // Unsigned arithmetic gives the wrapping described above; the same overflow in signed integers
    // would be undefined. With 32-bit operands, 2147483647 + 1 wraps to -2147483648.
    uint64_t outcome = 0;
    switch (code) {
        case opAdd: outcome = l + r; break;
        case opSubtract: outcome = l - r; break;
        default: outcome = l * r; break;
    }
    if (lt == ftInt64 || rt == ftInt64)
        StoreInteger(result, static_cast<int64_t>(outcome));
    else
        StoreInteger(result, Low32(static_cast<int64_t>(outcome)));
    return true;
}

void Arithmetic(uint8_t code, const TExpToken& left, const TExpToken& right, TExpToken& result) {
    // Concatenation comes before the NULL test, so a NULL text does not make the result NULL. It
    // adds the text in its buffer, which is empty once PutNullZeroed has cleared it.
    if (code == opAdd && IsTextType(left.DataType) && IsTextType(right.DataType)) {
        std::string joined;
        const std::string_view l = TextOf(left), r = TextOf(right);
        joined.reserve(l.size() + r.size());
        joined.append(l).append(r);
        PutText(result, joined);
        return;
    }
    if (left.IsNull || right.IsNull) {
        PutNullZeroed(result);
        return;
    }
    // Dates go first and report whether they took the pair. A pair such as date + integer would
    // otherwise reach NumberArithmetic, which accepts numbers only and would leave the result
    // unwritten.
    if (DateArithmetic(code, left, right, result)) return;
    NumberArithmetic(code, left, right, result);
}

// ---- Conversions ----------------------------------------------------------------------------------

uint8_t ByteSize(int32_t size) { return static_cast<uint8_t>(std::clamp<int32_t>(size, 0, 255)); }

}  // namespace

// ---- Public operators ----------------------------------------------------------------------------

void SetExpCursorResolver(TExpCursorResolver resolver) { gCursorResolver.store(resolver); }

TExpCursorResolver GetExpCursorResolver() { return gCursorResolver.load(); }

TExpCursorServices* ExpCursorServicesOf(TSourceTable* sourceTable) {
    if (sourceTable == nullptr) return nullptr;
    // A table that implements the services itself wins over the resolver. Nil comes back when
    // there is no table, or neither way applies, so callers must be ready for it.
    if (auto* itself = dynamic_cast<TExpCursorServices*>(sourceTable)) return itself;
    if (TExpCursorResolver resolver = gCursorResolver.load()) return resolver(sourceTable);
    return nullptr;
}

void EvaluateUnaryOperator(uint8_t code, const TExpToken& operand, TExpToken& result) {
    if (code == opNot) {
        result.DataType = ftBoolean;
        if (result.DataSize < 2) result.SetDataSize(2);
        // The NULL flag of the operand is not consulted: a NULL with zeroed bytes counts as false,
        // so NOT gives true. The result itself is not NULL.
        PutBool(result, Word(operand) == 0);
        return;
    }
    if (code != opNegate && code != opPlusSign) return;
    // The type follows the evaluated operand instead of the one the checker gave the node. An
    // untyped operand, such as the value standing for an absent one, leaves the node's type in
    // place.
    if (operand.DataType != ftUnknown) {
        result.DataType = operand.DataType;
        result.SubType = operand.SubType;
        result.Scale = operand.Scale;
        if (operand.DataSize > 0) result.SetDataSize(operand.DataSize);
    }
    if (operand.IsNull) {
        PutNullZeroed(result);
        return;
    }
    const bool negate = code == opNegate;
    result.IsNull = 0;
    switch (operand.DataType) {
        case ftInt16: {
            const uint16_t v = Get<uint16_t>(operand);
            // Negating as unsigned wraps without undefined behaviour: -32768 has no 16-bit
            // counterpart and stays -32768. The unsigned type below wraps as well, 5 becoming
            // 65531. A BCD saturates instead, through NegateCurr.
            Put<int16_t>(result, static_cast<int16_t>(negate ? static_cast<uint16_t>(0u - v) : v));
            break;
        }
        case ftUInt16: {
            const uint16_t v = Get<uint16_t>(operand);
            Put<uint16_t>(result, negate ? static_cast<uint16_t>(0u - v) : v);
            break;
        }
        case ftInt32:
        case ftDate:
        case ftTime: {
            const uint32_t v = Get<uint32_t>(operand);
            Put<int32_t>(result, static_cast<int32_t>(negate ? 0u - v : v));
            break;
        }
        case ftInt64: {
            const uint64_t v = Get<uint64_t>(operand);
            Put<int64_t>(result, static_cast<int64_t>(negate ? 0u - v : v));
            break;
        }
        case ftFloat:
        case ftTimeStamp: {
            const double v = Get<double>(operand);
            Put<double>(result, negate ? -v : v);
            break;
        }
        case ftBCD: {
            const Currency c = GetCurr(operand);
            PutCurrAsBCD(result, negate ? NegateCurr(c) : c, operand.Scale);
            break;
        }
        default: break;
    }
}

void EvaluateBinaryOperator(uint8_t code, const TExpToken& left, const TExpToken& right, uint16_t languageId,
                            uint16_t sortId, TExpToken& result) {
    switch (code) {
        case opEqual:
        case opNotEqual:
        case opGreater:
        case opLess:
        case opGreaterEqual:
        case opLessEqual:
            // NULL operands need no test here, because CompareValues turns each combination into
            // true or false.
            PutBool(result, CompareValues(code, left, right, languageId, sortId));
            break;
        // The words are read without the NULL flags, so a NULL with zeroed bytes acts as false in
        // both AND and OR.
        case opAnd: PutBool(result, Word(left) != 0 && Word(right) != 0); break;
        case opOr: PutBool(result, Word(left) != 0 || Word(right) != 0); break;
        case opAdd:
        case opSubtract:
        case opMultiply:
        case opDivide: Arithmetic(code, left, right, result); break;
        default: break;
    }
}

// Note the order of the parameters: right comes before left, unlike EvaluateBinaryOperator. Both
// are plain tokens, so swapping them compiles without complaint.
void EvaluatePartialCompare(uint8_t code, int32_t partialLength, bool noCase, uint16_t languageId, uint16_t sortId,
                            TExpToken& result, const TExpToken& right, const TExpToken& left) {
    // A partial length and case folding apply to = and <> only. The ordering operators take the
    // usual path, and neither setting has an effect there.
    if (code != opEqual && code != opNotEqual) {
        EvaluateBinaryOperator(code, left, right, languageId, sortId, result);
        return;
    }
    bool equal;
    // The NULL rule of CompareValues for equality, repeated here because CompareTextLocale is
    // called directly.
    if (left.IsNull || right.IsNull) {
        equal = left.IsNull && right.IsNull;
    } else {
        const size_t length = partialLength > 0 ? static_cast<size_t>(partialLength) : 0;
        equal = CompareTextLocale(languageId, sortId, TextOf(left), TextOf(right), length, noCase) == 0;
    }
    PutBool(result, code == opEqual ? equal : !equal);
}

// Converts a value into the type, size and scale already set on target, so these must be filled in
// before the call. CAST, IF, IFNULL and COALESCE all end here.
void ConvertTokenValue(TExpToken& target, const TExpToken& source) {
    // Only the flag changes; the target's earlier value bytes stay.
    if (source.IsNull) {
        target.IsNull = 1;
        return;
    }
    target.IsNull = 0;
    if (source.DataType == ftBlob || target.DataType == ftBlob) {
        // The number of bytes that can really be copied: DataSize may say more than the buffer
        // holds.
        const int32_t available = std::min(std::max(source.DataSize, 0), std::max(source.BufferSize, 0));
        if (target.DataType != ftString) {
            // Bytes are copied without conversion, and the target takes over the source's size. It
            // is zeroed first because available can be less than that size.
            target.SetDataSize(std::max(source.DataSize, 0));
            if (target.DataSize > 0) std::memset(target.Data, 0, static_cast<size_t>(target.DataSize));
            if (available > 0) std::memcpy(target.Data, source.Data, static_cast<size_t>(available));
        } else {
            // The NUL goes into the target's last byte: a binary BLOB carries no terminator of
            // its own, and one placed after its last copied byte would drop that byte.
            const int32_t count = std::min(available, target.DataSize);
            EnsureBuffer(target, target.DataSize);
            if (target.DataSize > 0) {
                std::memset(target.Data, 0, static_cast<size_t>(target.DataSize));
                if (count > 0) std::memcpy(target.Data, source.Data, static_cast<size_t>(count));
                // For a target size of 5, the BLOB "ABCDEFG" is copied as "ABCDE" and the last
                // byte then becomes the NUL, leaving "ABCD". A BLOB "ABCD" of 4 bytes keeps all
                // its bytes, as the fifth was free.
                target.Data[target.DataSize - 1] = 0;
            }
        }
        return;
    }
    if (source.DataType == ftString && target.DataType == ftString) {
        // A text into a text is cut to the target's size only; the conversion buffer would cut
        // a long text (a concatenation chosen by IF or COALESCE) at its own 250 characters.
        if (target.DataSize <= 0) return;
        const std::string_view text = TextOf(source);
        EnsureBuffer(target, target.DataSize);
        std::memset(target.Data, 0, static_cast<size_t>(target.DataSize));
        // One byte is kept for the NUL, which the clearing above has already written: "hello" into
        // a size of 4 becomes "hel".
        const size_t count = std::min(text.size(), static_cast<size_t>(target.DataSize - 1));
        if (count > 0) std::memcpy(target.Data, text.data(), count);
        return;
    }
    // The conversion works in place: the source bytes go in and ConvertFieldValue leaves the
    // target's bytes in the same buffer. Starting from zeroes gives a copied text its terminator,
    // and the source token stays untouched.
    uint8_t buffer[kExpTokenBufferBlock] = {};
    if (source.DataType == ftString) {
        const std::string_view text = TextOf(source);
        if (!text.empty()) std::memcpy(buffer, text.data(), std::min(text.size(), kMaxConvertText));
    } else if (source.Data != nullptr) {
        // The smallest of the declared size, the real buffer and the conversion area, so the copy
        // neither reads nor writes past an end.
        const int32_t count = std::min({std::max(source.DataSize, 0), std::max(source.BufferSize, 0),
                                        static_cast<int32_t>(kConvertBufferSize)});
        if (count > 0) std::memcpy(buffer, source.Data, static_cast<size_t>(count));
    }
    const bool textTarget = target.DataType == ftString;
    if (textTarget && source.DataType == ftTime) {
        // Time arithmetic does not wrap at midnight; the text shows the time of day.
        int32_t ms = 0;
        std::memcpy(&ms, buffer, sizeof ms);
        ms = TimeOfDay(ms);
        std::memcpy(buffer, &ms, sizeof ms);
    }
    // A text target is cut to its size below, the same way at every length, so the conversion
    // gets room for the whole text.
    const uint8_t targetSize = textTarget ? static_cast<uint8_t>(kMaxConvertText) : ByteSize(target.DataSize);
    ConvertFieldValue(source.DataType, ByteSize(source.DataSize), source.Scale, target.DataType, targetSize,
                      target.Scale, buffer);
    if (target.DataSize <= 0) return;
    EnsureBuffer(target, target.DataSize);
    // Clears the full target size first because it can be larger than the conversion buffer; the
    // tail then holds zeroes and not old bytes. The last byte is set to NUL for a text, since the
    // copy may have filled the target completely.
    std::memset(target.Data, 0, static_cast<size_t>(target.DataSize));
    std::memcpy(target.Data, buffer, std::min(static_cast<size_t>(target.DataSize), sizeof(buffer)));
    if (textTarget) target.Data[target.DataSize - 1] = 0;
}

// ---- The walk ------------------------------------------------------------------------------------

namespace {

// The settings shared by all frames of one evaluation. It holds a reference to the caller's
// callback and a borrowed record pointer, so it must not outlive the EvaluateExpToken call that
// made it.
struct TEvalContext {
    const uint8_t* Record;
    const TFieldValueCallback& Callback;
    uint16_t LanguageId;
    uint16_t SortId;
};

// One node under evaluation.
struct TFrame {
    // Borrowed from the expression tree, which has to stay alive and unchanged during the walk.
    const TExpToken* Node = nullptr;
    TExpTokenPtr Result;
    // Counts how far the frame has got. It is advanced before a child is asked for, so the next
    // call knows what the arriving value is.
    int Stage = 0;
    size_t Index = 0;           // list position (IN, COALESCE) or position in the argument plan
    // Operators put left in 0 and right in 1. Planned functions fill the slots in plan order,
    // which need not be argument order.
    TExpTokenPtr Slot[3];       // evaluated operands or arguments
};

// The result token of a node: a copy of it without links or arguments, its buffer able to hold
// DataSize bytes.
TExpTokenPtr BeginResult(const TExpToken& node) {
    TExpTokenPtr result = NewExpTokenPtr();
    result->Assign(node);
    // The copy took the links along. They are dropped so that the result is a value on its own and
    // does not refer to the tree.
    result->Parent = nullptr;
    result->Left = nullptr;
    result->Right = nullptr;
    result->Arguments.clear();
    EnsureBuffer(*result, result->DataSize);
    return result;
}

// The frame's result token, made when first needed: a frame waiting for its first operand
// holds none, so a long chain keeps only the tokens of the operands already computed.
TExpToken& ResultOf(TFrame& frame) {
    if (!frame.Result) frame.Result = BeginResult(*frame.Node);
    return *frame.Result;
}

// What a frame wants next: a child evaluated (Child, possibly nil for an absent operand) or
// nothing more (Done).
struct TStep {
    bool Done;
    const TExpToken* Child;
};

constexpr TStep kDone{true, nullptr};
// A nil child is allowed: the main loop answers it with a NULL value, so a frame still receives a
// token and can use value without testing it.
TStep Need(const TExpToken* child) { return {false, child}; }

// A NULL, untyped value standing for an absent operand.
TExpTokenPtr NullValue() {
    TExpTokenPtr token = NewExpTokenPtr();
    token->TokenClass = tcConstant;
    token->IsNull = 1;
    return token;
}

// The argument indices a function evaluates, in order, before its rule applies; false for the
// functions that choose their arguments as they go.
bool ArgumentPlan(const TExpToken& node, uint8_t plan[3], size_t& count) {
    // The plan depends on the node alone. StepFunction builds it again at each step instead of
    // storing it, so it must come out the same each time.
    count = 0;
    auto add = [&](uint8_t index) { plan[count++] = index; };
    switch (node.Code) {
        case fnIf:
        case fnCoalesce:
        case fnIfNull: return false;
        case fnSubstring:
            add(0);
            add(1);
            // The optional length is planned only when present, so ApplyFunction sees nil and uses
            // the rest of the text. Planning an absent argument would deliver a NULL token
            // instead, and that reads as a length.
            if (node.GetArgument(2) != nullptr) add(2);
            return true;
        case fnReplace:
            // The text is evaluated before the replacement and the sought string. The order
            // decides which callback or error comes first, not the outcome, since ApplyFunction
            // finds arguments by index.
            add(2);
            add(1);
            add(0);
            return true;
        case fnPos:
        case fnOccurs:
            add(1);
            add(0);
            return true;
        case fnTrimLeading:
        case fnTrimTrailing:
        case fnTrimBoth:
        case fnTextSearch:
        case fnTextOccurs:
            add(0);
            add(1);
            return true;
        case fnRound:
            add(0);
            if (node.GetArgument(1) != nullptr) add(1);
            return true;
        case fnLastAutoInc:
        case fnIdentCurrent: return true;
        default:
            // The remaining functions evaluate their first argument only. One without arguments
            // gets an empty plan and sees a nil a0.
            if (!node.Arguments.empty()) add(0);
            return true;
    }
}

// The date-time value (days since 1899-12-30) of a date, time or timestamp for EXTRACT's
// calendar parts; false for any other type.
bool CalendarDate(const TExpToken& value, double& date) {
    switch (value.DataType) {
        // Stored dates count from a different day, and kDateDelta shifts them to the origin the
        // date routines use. A time has no date and stands for day 0, and the time of day of a
        // timestamp is dropped.
        case ftDate: date = static_cast<double>(Get<int32_t>(value)) - kDateDelta; return true;
        case ftTime: date = 0; return true;
        case ftTimeStamp: {
            int64_t ms = 0, day = 0, msOfDay = 0;
            if (!TimeStampMs(value, ms)) return false;
            SplitTimeStamp(ms, day, msOfDay);
            date = static_cast<double>(day - kDateDelta);
            return true;
        }
        default: return false;
    }
}

// Accepts times and timestamps. A plain date gives false, so its hour, minute and second come out
// as 0.
bool MillisecondsOfDay(const TExpToken& value, int64_t& ms) {
    if (value.DataType == ftTime) {
        ms = Get<int32_t>(value);
        return true;
    }
    if (value.DataType == ftTimeStamp) {
        int64_t all = 0, day = 0;
        if (!TimeStampMs(value, all)) return false;
        SplitTimeStamp(all, day, ms);
        return true;
    }
    return false;
}

void ApplyExtract(uint8_t code, const TExpToken& value, TExpToken& result) {
    if (value.IsNull) {
        PutNullZeroed(result);
        return;
    }
    // Stays 0 when the type does not have the requested part or the date cannot be decoded. The
    // result is then the number 0; only a NULL argument gives NULL.
    int64_t outcome = 0;
    double date = 0;
    int64_t ms = 0;
    switch (code) {
        case fnExtractYear:
        case fnExtractMonth:
        case fnExtractDay:
            // Times are kept out here although CalendarDate accepts them as day 0; without the
            // test they would report the year, month and day of that origin.
            if (value.DataType != ftTime && CalendarDate(value, date)) {
                int year = 0, month = 0, day = 0;
                if (rtl::DecodeDate(date, year, month, day))
                    outcome = code == fnExtractYear ? year : (code == fnExtractMonth ? month : day);
            }
            break;
        case fnExtractWeek:
            if (CalendarDate(value, date)) outcome = ISOWeekOfYear(date);
            break;
        case fnExtractDayOfWeek:
            if (CalendarDate(value, date)) outcome = ISODayOfWeek(date);
            break;
        case fnExtractDayOfYear:
            if (CalendarDate(value, date)) outcome = DayOfYear(date);
            break;
        case fnExtractHour:
            // Whole units by truncating division. For 12:34:56.789, which is 45296789 ms: 45296789
            // / 3600000 = 12, / 60000 = 754 and 754 % 60 = 34, / 1000 = 45296 and 45296 % 60 = 56.
            if (MillisecondsOfDay(value, ms)) outcome = ms / 3600000;
            break;
        case fnExtractMinute:
            if (MillisecondsOfDay(value, ms)) outcome = ms / 60000 % 60;
            break;
        case fnExtractSecond:
            if (MillisecondsOfDay(value, ms)) outcome = ms / 1000 % 60;
            break;
        default: break;
    }
    Put<int32_t>(result, static_cast<int32_t>(outcome));
    result.IsNull = 0;
}

void ApplyAbs(const TExpToken& value, TExpToken& result) {
    if (value.IsNull) {
        PutNullZeroed(result);
        return;
    }
    result.IsNull = 0;
    switch (value.DataType) {
        case ftInt16: {
            const int16_t v = Get<int16_t>(value);
            // The smallest value of each signed integer type has no positive counterpart, so it is
            // returned unchanged: -32768 stays -32768. A BCD at its minimum becomes the largest
            // currency instead.
            Put<int16_t>(result, v < 0 && v != std::numeric_limits<int16_t>::min() ? static_cast<int16_t>(-v) : v);
            break;
        }
        case ftInt32: {
            const int32_t v = Get<int32_t>(value);
            Put<int32_t>(result, v < 0 && v != std::numeric_limits<int32_t>::min() ? -v : v);
            break;
        }
        case ftInt64: {
            const int64_t v = Get<int64_t>(value);
            Put<int64_t>(result, v < 0 && v != std::numeric_limits<int64_t>::min() ? -v : v);
            break;
        }
        case ftUInt16: Put<uint16_t>(result, Get<uint16_t>(value)); break;
        case ftFloat: Put<double>(result, std::fabs(Get<double>(value))); break;
        case ftBCD: {
            const Currency c = GetCurr(value);
            PutCurrAsBCD(result, c < 0 ? NegateCurr(c) : c, value.Scale);
            break;
        }
        default: break;
    }
}

void ApplyRound(const TExpToken& value, const TExpToken* places, TExpToken& result) {
    if (value.IsNull) {
        PutNullZeroed(result);
        return;
    }
    // Without a second argument the value is rounded to whole numbers. Only the low byte of the
    // count is used, as the rounding routines get it as a single byte.
    const uint8_t decimals = places != nullptr ? static_cast<uint8_t>(IntegerOf(*places) & 0xFF) : 0;
    if (value.DataType == ftFloat) {
        Put<double>(result, ToDouble(RoundFloat(decimals, Get<double>(value))));
        result.IsNull = 0;
    } else if (value.DataType == ftBCD) {
        // The scale is the one already on the result token, taken from the node, and not the scale
        // of the argument.
        PutCurrAsBCD(result, RoundCurr(decimals, GetCurr(value)), result.Scale);
    }
}

// Applies a function whose arguments were evaluated by its plan (slot k holds plan entry k).
void ApplyFunction(TFrame& frame, const uint8_t plan[3], size_t count, const TEvalContext& ctx) {
    TExpToken& result = ResultOf(frame);
    const TExpToken& node = *frame.Node;
    // The evaluated argument of an index, nil when the plan did not evaluate it.
    auto arg = [&](uint8_t index) -> const TExpToken* {
        // Plan order and argument order differ, so the slot is searched by index. For REPLACE the
        // plan is 2, 1, 0, and argument 0 is found in slot 2.
        for (size_t k = 0; k < count; ++k)
            if (plan[k] == index) return frame.Slot[k].get();
        return nullptr;
    };
    const TExpToken* a0 = arg(0);
    const TExpToken* a1 = arg(1);
    const TExpToken* a2 = arg(2);
    switch (node.Code) {
        case fnSum:
        case fnRunSum:
        case fnCount:
        case fnMin:
        case fnMax:
        case fnAvg:
            // Aggregates pass on the value of their argument for the current record; nothing is
            // summed or counted here.
            if (a0 != nullptr) CopyValue(result, *a0);
            break;
        case fnUpper:
        case fnLower:
            if (a0 == nullptr) break;
            // The argument is copied first and the case changed in the copy, over the whole buffer
            // and not just up to the NUL.
            CopyValue(result, *a0);
            if (!result.IsNull && result.Data != nullptr) {
                char* text = reinterpret_cast<char*>(result.Data);
                const size_t length = static_cast<size_t>(result.BufferSize);
                if (node.Code == fnUpper)
                    LocaleUpperCase(ctx.LanguageId, ctx.SortId, text, length);
                else
                    LocaleLowerCase(ctx.LanguageId, ctx.SortId, text, length);
            }
            break;
        case fnSubstring: {
            const std::string_view text = a0 != nullptr ? TextOf(*a0) : std::string_view();
            // A start below 1 counts as 1. SUBSTRING('hello', 2, 3) takes 3 bytes from offset 1,
            // "ell"; without a length it is 5 - 2 + 1 = 4, "ello".
            const int64_t start = std::max<int64_t>(a1 != nullptr ? Low32(IntegerOf(*a1)) : 1, 1);
            int64_t length = a2 != nullptr ? Low32(IntegerOf(*a2)) : static_cast<int64_t>(text.size()) - start + 1;
            // A start past the end, or a negative argument, makes the length negative, and the
            // cast to size_t below would turn that into a huge count.
            length = std::max<int64_t>(length, 0);
            std::string_view piece;
            // Guards substr, which throws when its offset lies past the end of the text.
            if (static_cast<uint64_t>(start - 1) < text.size())
                piece = text.substr(static_cast<size_t>(start - 1), static_cast<size_t>(length));
            PutText(result, piece);
            // An empty piece becomes NULL. This has to follow PutText, which clears the flag.
            if (piece.empty()) PutNullZeroed(result);
            break;
        }
        case fnReplace: {
            const std::string_view sought = a0 != nullptr ? TextOf(*a0) : std::string_view();
            const std::string_view replacement = a1 != nullptr ? TextOf(*a1) : std::string_view();
            const std::string_view text = a2 != nullptr ? TextOf(*a2) : std::string_view();
            const std::string replaced = ReplaceSubStr(sought, replacement, text);
            // exact makes DataSize follow the new text, so it can shrink or grow against the size
            // the checker gave.
            PutText(result, replaced, true);
            if (replaced.empty()) PutNullZeroed(result);
            break;
        }
        case fnPos:
        case fnOccurs: {
            // A NULL text to search gives NULL, while a NULL sought string is not tested and
            // counts as the text in its buffer.
            if (a1 == nullptr || a1->IsNull) {
                PutNullZeroed(result);
                break;
            }
            const std::string_view sought = a0 != nullptr ? TextOf(*a0) : std::string_view();
            const size_t outcome =
                node.Code == fnPos ? TextPos(sought, TextOf(*a1)) : CountSubStr(sought, TextOf(*a1));
            Put<int32_t>(result, static_cast<int32_t>(outcome));
            result.IsNull = 0;
            break;
        }
        case fnTrimLeading:
        case fnTrimTrailing:
        case fnTrimBoth: {
            if (a1 == nullptr) break;
            const std::string_view trimChars = a0 != nullptr ? TextOf(*a0) : std::string_view();
            // Only the first character of the trim argument is used; an empty one gives the NUL
            // character.
            const char ch = trimChars.empty() ? '\0' : trimChars.front();
            CopyValue(result, *a1);
            std::string text(TextOf(*a1));
            if (node.Code == fnTrimLeading)
                TrimLeftChar(text, ch);
            else if (node.Code == fnTrimTrailing)
                TrimRightChar(text, ch);
            else
                TrimChar(text, ch);
            // PutText clears the NULL flag, so the flag copied from the argument is saved and put
            // back. A text trimmed down to nothing becomes NULL on top of that.
            const uint8_t wasNull = result.IsNull;
            PutText(result, text);
            result.IsNull = wasNull;
            if (text.empty()) PutNullZeroed(result);
            break;
        }
        case fnLength:
            if (a0 == nullptr || a0->IsNull) {
                PutNullZeroed(result);
                break;
            }
            // Counts bytes up to the first NUL, so for a BLOB it can be less than DataSize.
            Put<int32_t>(result, static_cast<int32_t>(std::min<size_t>(TextOf(*a0).size(), INT32_MAX)));
            result.IsNull = 0;
            break;
        case fnCast:
            if (a0 != nullptr) ConvertTokenValue(result, *a0);
            break;
        case fnExtractYear:
        case fnExtractMonth:
        case fnExtractWeek:
        case fnExtractDay:
        case fnExtractDayOfWeek:
        case fnExtractDayOfYear:
        case fnExtractHour:
        case fnExtractMinute:
        case fnExtractSecond:
            if (a0 != nullptr) ApplyExtract(node.Code, *a0, result);
            break;
        case fnAbs:
            if (a0 != nullptr) ApplyAbs(*a0, result);
            break;
        case fnRound:
            if (a0 != nullptr) ApplyRound(*a0, a1, result);
            break;
        case fnTextSearch:
        case fnTextOccurs: {
            TExpCursorServices* cursor = nullptr;
            // The table and field number are read from the evaluated argument, not from the node
            // in the tree, so the column's result token must still carry them. Without cursor
            // services the search is false and the count 0.
            if (a1 != nullptr) cursor = ExpCursorServicesOf(a1->SourceTable);
            const std::string_view search = a0 != nullptr ? TextOf(*a0) : std::string_view();
            const std::string_view text = a1 != nullptr ? TextOf(*a1) : std::string_view();
            const uint16_t field = a1 != nullptr ? a1->FieldNumber : 0;
            if (node.Code == fnTextSearch) {
                PutBool(result, cursor != nullptr && cursor->TextSearch(field, search, text));
            } else {
                Put<int32_t>(result, cursor != nullptr ? cursor->TextOccurs(field, search, text) : 0);
                result.IsNull = 0;
            }
            break;
        }
        case fnLastAutoInc:
        case fnIdentCurrent: {
            // Takes the table from the function node itself, as these functions evaluate no
            // argument. Without services the value is 0, not NULL.
            TExpCursorServices* cursor = ExpCursorServicesOf(node.SourceTable);
            Put<int32_t>(result, cursor != nullptr ? cursor->GetLastAutoIncValue() : 0);
            result.IsNull = 0;
            break;
        }
        default: break;
    }
}

// Functions: stages walk the argument plan, then the rule applies. IF, COALESCE and IFNULL
// choose what to evaluate as they go.
TStep StepFunction(TFrame& frame, TExpTokenPtr& value, const TEvalContext& ctx) {
    const TExpToken& node = *frame.Node;
    switch (node.Code) {
        case fnIf:
        case fnIfNull:
            if (frame.Stage == 0) {
                frame.Stage = 1;
                return Need(node.GetArgument(0));
            }
            if (frame.Stage == 1) {
                frame.Stage = 2;
                bool first;
                if (node.Code == fnIf)
                    first = value->IsNull == 0 && Word(*value) != 0;
                else
                    first = value->IsNull != 0;
                value.reset();
                // Only the chosen branch is evaluated, so callbacks and errors of the other one do
                // not occur.
                return Need(node.GetArgument(first ? 1 : 2));
            }
            // The branches can differ in type, so the chosen value is converted to the type of the
            // node and not just copied.
            ConvertTokenValue(ResultOf(frame), *value);
            value.reset();
            return kDone;
        case fnCoalesce:
            // Stage 1 means that a list value has arrived. The first value that is not NULL ends
            // the search, and later arguments are not evaluated.
            if (frame.Stage == 1) {
                if (!value->IsNull) {
                    ConvertTokenValue(ResultOf(frame), *value);
                    value.reset();
                    return kDone;
                }
                value.reset();
            }
            if (frame.Index >= node.Arguments.size()) {
                // Reached when all arguments were NULL or the list is empty.
                ResultOf(frame).IsNull = 1;
                return kDone;
            }
            frame.Stage = 1;
            return Need(node.Arguments[frame.Index++]);
        default: break;
    }
    uint8_t plan[3] = {};
    size_t count = 0;
    ArgumentPlan(node, plan, count);
    // Stage is the number of arguments asked for so far, so the value just received belongs to
    // slot Stage - 1. With a plan of two, the calls see stages 0, 1 and 2: two requests, then the
    // rule is applied.
    if (frame.Stage > 0) frame.Slot[frame.Stage - 1] = std::move(value);
    if (static_cast<size_t>(frame.Stage) < count) {
        return Need(node.GetArgument(plan[frame.Stage++]));
    }
    ApplyFunction(frame, plan, count, ctx);
    for (auto& slot : frame.Slot) slot.reset();
    return kDone;
}

// Lets a result token stand as "Left = Right" for the sub-select filter and drops the links
// again on every path (the operands stay owned by the frame).
struct TEqualNodeScope {
    TExpToken& Node;
    uint8_t SavedClass, SavedCode;
    TEqualNodeScope(TExpToken& node, TExpToken* left, TExpToken* right)
        : Node(node), SavedClass(node.TokenClass), SavedCode(node.Code) {
        Node.TokenClass = tcBinary;
        Node.Code = opEqual;
        Node.Left = left;
        Node.Right = right;
    }
    // Runs also when the filter throws. The operands belong to the frame's slots, so links left
    // behind would dangle once the slots are released.
    ~TEqualNodeScope() {
        Node.Left = nullptr;
        Node.Right = nullptr;
        Node.TokenClass = SavedClass;
        Node.Code = SavedCode;
    }
    TEqualNodeScope(const TEqualNodeScope&) = delete;
    TEqualNodeScope& operator=(const TEqualNodeScope&) = delete;
};

TStep StepPredicate(TFrame& frame, TExpTokenPtr& value, const TEvalContext& ctx) {
    const TExpToken& node = *frame.Node;
    auto result = [&]() -> TExpToken& { return ResultOf(frame); };
    switch (node.Code) {
        case prLike:
        case prNotLike:
        case prInSelect:
        case prNotInSelect:
            if (frame.Stage == 0) {
                frame.Stage = 1;
                return Need(node.GetArgument(0));
            }
            if (frame.Stage == 1) {
                frame.Slot[0] = std::move(value);
                frame.Stage = 2;
                return Need(node.GetArgument(1));
            }
            frame.Slot[1] = std::move(value);
            if (node.Code == prLike || node.Code == prNotLike) {
                const TExpToken& v = *frame.Slot[0];
                const TExpToken& pattern = *frame.Slot[1];
                // A NULL on either side is no match. LIKE is then false and NOT LIKE, its plain
                // inverse, is true.
                const bool match = !v.IsNull && !pattern.IsNull &&
                                   MatchLikePattern(ctx.LanguageId, ctx.SortId, TextOf(v), TextOf(pattern));
                PutBool(result(), node.Code == prLike ? match : !match);
            } else {
                bool found = false;
                const TExpToken* subSelect = node.GetArgument(1);
                // The query comes from the node in the tree; the evaluated second argument serves
                // as the right side of the filter's equality.
                TDataQuery* query = subSelect != nullptr ? subSelect->SubQuery : nullptr;
                if (query != nullptr) {
                    TEqualNodeScope scope(result(), frame.Slot[0].get(), frame.Slot[1].get());
                    query->ApplySubSelectFilter(&result());
                    // Read inside the scope, while the equality node handed to the filter is still
                    // intact. PutBool may reuse the same token only after the scope has restored
                    // it.
                    found = query->GetResultRecordCount() > 0;
                }
                PutBool(result(), node.Code == prInSelect ? found : !found);
            }
            frame.Slot[0].reset();
            frame.Slot[1].reset();
            return kDone;
        case prIn:
        case prNotIn: {
            if (frame.Stage == 0) {
                frame.Stage = 1;
                // The list starts at argument 1, because argument 0 is the value looked for.
                frame.Index = 1;
                return Need(node.GetArgument(0));
            }
            if (frame.Stage == 1) {
                frame.Slot[0] = std::move(value);
                frame.Stage = 2;
            } else {
                // Uses the equality rule for NULL, so a NULL is found in a list that contains a
                // NULL. The first match ends the walk, and the rest of the list is not evaluated.
                const bool match = CompareValues(opEqual, *frame.Slot[0], *value, ctx.LanguageId, ctx.SortId);
                value.reset();
                if (match) {
                    PutBool(result(), node.Code == prIn);
                    frame.Slot[0].reset();
                    return kDone;
                }
            }
            if (frame.Index < node.Arguments.size()) return Need(node.Arguments[frame.Index++]);
            // No match, or an empty list: IN is false and NOT IN is true.
            PutBool(result(), node.Code == prNotIn);
            frame.Slot[0].reset();
            return kDone;
        }
        case prBetween:
        case prNotBetween: {
            bool holds = false;
            switch (frame.Stage) {
                case 0: frame.Stage = 1; return Need(node.GetArgument(0));
                case 1: frame.Slot[0] = std::move(value); frame.Stage = 2; return Need(node.GetArgument(1));
                case 2:
                    holds = CompareValues(opGreaterEqual, *frame.Slot[0], *value, ctx.LanguageId, ctx.SortId);
                    value.reset();
                    // The upper bound is evaluated only if the lower one holds.
                    if (holds) {
                        frame.Stage = 3;
                        return Need(node.GetArgument(2));
                    }
                    break;
                default:
                    holds = CompareValues(opLessEqual, *frame.Slot[0], *value, ctx.LanguageId, ctx.SortId);
                    value.reset();
                    break;
            }
            // NOT BETWEEN inverts the outcome, so when a number is NULL and the bounds are not,
            // the comparison fails and NOT BETWEEN is true.
            PutBool(result(), node.Code == prBetween ? holds : !holds);
            frame.Slot[0].reset();
            return kDone;
        }
        default:
            PutBool(result(), false);
            return kDone;
    }
}

[[noreturn]] void RaiseIllegalColumn(const TExpToken& node) {
    RaiseEngineError(KAVORI_SQLPARSE, {}, {}, {}, {}, {}, {},
                     "Internal error: Column '" + node.ColumnName + "'" + " specified illegally");
}

// One step of a frame. value holds the child value the frame asked for last (consumed here).
TStep Step(TFrame& frame, TExpTokenPtr& value, const TEvalContext& ctx) {
    const TExpToken& node = *frame.Node;
    auto result = [&]() -> TExpToken& { return ResultOf(frame); };
    switch (node.TokenClass) {
        case tcUnary:
            if (frame.Stage == 0) {
                frame.Stage = 1;
                return Need(node.Left);
            }
            EvaluateUnaryOperator(node.Code, *value, result());
            value.reset();
            return kDone;
        case tcBinary:
            if (node.Code == opAnd || node.Code == opOr) {
                // AND and OR evaluate the right side first and may skip the left altogether.
                // Swapping the order would change which callbacks run and which errors appear.
                if (frame.Stage == 0) {
                    frame.Stage = 1;
                    return Need(node.Right);
                }
                if (frame.Stage == 1) {
                    const bool decides = node.Code == opAnd ? Word(*value) == 0 : Word(*value) != 0;
                    if (decides) {
                        // The right operand alone decides, and its value becomes the result,
                        // including its NULL flag: a NULL with zeroed bytes decides an AND, and
                        // the result is that NULL.
                        CopyValue(result(), *value);
                        if (!result().IsNull) Put<uint16_t>(result(), NormalizeBool(Word(result())));
                        value.reset();
                        return kDone;
                    }
                    frame.Slot[1] = std::move(value);
                    frame.Stage = 2;
                    return Need(node.Left);
                }
                // Here value is the left operand, since the right one was evaluated first and
                // waits in slot 1.
                SetBinaryResult(*value, *frame.Slot[1], result());
                EvaluateBinaryOperator(node.Code, *value, *frame.Slot[1], ctx.LanguageId, ctx.SortId, result());
                value.reset();
                frame.Slot[1].reset();
                return kDone;
            }
            [[fallthrough]];
        case tcPartialCompare:
            if (frame.Stage == 0) {
                frame.Stage = 1;
                return Need(node.Left);
            }
            if (frame.Stage == 1) {
                frame.Slot[0] = std::move(value);
                frame.Stage = 2;
                return Need(node.Right);
            }
            frame.Slot[1] = std::move(value);
            {
                const TExpToken& left = *frame.Slot[0];
                const TExpToken& right = *frame.Slot[1];
                // Partial comparison is for texts. With another type on the left, the node behaves
                // as an ordinary binary operator, including the retyping of the result.
                if (node.TokenClass == tcPartialCompare && IsTextType(left.DataType)) {
                    EvaluatePartialCompare(node.Code, node.PartialLength, node.NoCase != 0, ctx.LanguageId,
                                           ctx.SortId, result(), right, left);
                } else {
                    SetBinaryResult(left, right, result());
                    EvaluateBinaryOperator(node.Code, left, right, ctx.LanguageId, ctx.SortId, result());
                }
            }
            frame.Slot[0].reset();
            frame.Slot[1].reset();
            return kDone;
        case tcColumn:
            if (ctx.Callback.Assigned()) {
                // The callback receives a token already prepared with the node's type, size and
                // buffer, and fills in the value for the record.
                ctx.Callback.Func(ctx.Callback.Owner, ctx.Record, result());
            } else if (node.FromString) {
                // A string constant that named a column keeps its text as a string.
                if (node.SavedType != ftUnknown) {
                    result().DataType = node.SavedType;
                    result().SubType = node.SavedSubType;
                    result().DataSize = node.SavedSize;
                    result().Scale = node.SavedScale;
                    EnsureBuffer(result(), result().DataSize);
                }
            } else {
                RaiseIllegalColumn(node);
            }
            return kDone;
        case tcFunction: return StepFunction(frame, value, ctx);
        case tcExtPredicate: return StepPredicate(frame, value, ctx);
        // Constants, and classes not handled above, need no work: the main loop calls ResultOf,
        // whose copy of the node is the value.
        default: return kDone;
    }
}

void FinishResult(const TExpToken& node, TExpToken& result) {
    // A finished result no longer has operands, so it must not keep an operator's or function's
    // class. As a constant it evaluates to itself if it is used as a node again.
    result.TokenClass = node.TokenClass == tcSubSelect ? tcColumn : tcConstant;
    result.Left = nullptr;
    result.Right = nullptr;
    result.Arguments.clear();
}

// Frame stacks are kept per thread between evaluations, so a steady stream of evaluations
// allocates nothing but result tokens. An evaluation started from inside a callback takes a
// stack of its own. Stacks that grew large are not kept.
constexpr size_t kKeptStacks = 8;
constexpr size_t kKeptStackCapacity = 1024;
thread_local std::vector<std::vector<TFrame>> tFreeStacks;

struct TFrameStackLease {
    std::vector<TFrame> Stack;
    TFrameStackLease() {
        if (!tFreeStacks.empty()) {
            // Taking the stack out of the list is what keeps a nested evaluation from using the
            // same one; it finds another or starts empty.
            Stack = std::move(tFreeStacks.back());
            tFreeStacks.pop_back();
        }
    }
    ~TFrameStackLease() {
        Stack.clear();  // releases the tokens of an evaluation that ended in an error
        if (Stack.capacity() <= kKeptStackCapacity && tFreeStacks.size() < kKeptStacks) {
            // push_back may need memory, and an exception leaving a destructor would end the
            // program. If it fails, the stack is simply not kept.
            try {
                tFreeStacks.push_back(std::move(Stack));
            } catch (...) {
            }
        }
    }
    TFrameStackLease(const TFrameStackLease&) = delete;
    TFrameStackLease& operator=(const TFrameStackLease&) = delete;
};

}  // namespace

TExpTokenPtr EvaluateExpToken(const TExpToken* token, const uint8_t* record, const TFieldValueCallback& callback,
                              uint16_t languageId, uint16_t sortId) {
    // An absent expression is a NULL value, not an error.
    if (token == nullptr) return NullValue();
    const TEvalContext ctx{record, callback, languageId, sortId};
    TFrameStackLease lease;
    std::vector<TFrame>& stack = lease.Stack;
    TExpTokenPtr value;

    auto begin = [&](const TExpToken* node) {
        // Growing the vector can move the frames, so a reference to a frame is not valid after
        // this call. The loop fetches the top frame anew each round.
        stack.emplace_back();
        stack.back().Node = node;
    };
    begin(token);
    // One round steps the top frame. For a + 2, the + frame asks for a, the frame of a finishes
    // and leaves its value, + stores it and asks for 2, and then computes. value carries each
    // outcome from a finished child to the frame below it.
    while (true) {
        TFrame& frame = stack.back();
        const TStep step = Step(frame, value, ctx);
        if (step.Done) {
            // ResultOf also creates the token for nodes that never asked for one, such as
            // constants.
            FinishResult(*frame.Node, ResultOf(frame));
            // The result must be moved out before pop_back destroys the frame that owns it.
            value = std::move(frame.Result);
            stack.pop_back();
            if (stack.empty()) return value;
            continue;
        }
        if (step.Child == nullptr) {
            // An absent operand gets no frame. The same frame is stepped again with a NULL value,
            // and its stage has already moved on, so it does not ask twice.
            value = NullValue();
            continue;
        }
        begin(step.Child);
    }
}

}  // namespace kavori
