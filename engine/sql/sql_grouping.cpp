// Aggregates and grouping: a source value widened for its aggregate column, the fold of one value
// into a running value and of a whole result record into another, averages finished from their
// hidden counts, HAVING on a finished group, and the grouping sort that ends the scan of a
// grouped block. The aggregate-only run folds through the same calls.
//
// The grouping sort calls back for every record it writes, in key order: a group's first record
// is folded with itself in initialising mode; each further record of the group is folded into
// the group's record; a record starting a new group is first folded in initialising mode with the
// previous group's record as data (so that RUNSUM carries its total on), then the previous group
// is finished (averages, HAVING).
#include <array>
#include <cassert>
#include <cstring>
#include <string>
#include <vector>

#include "engine/expressions/exp_evaluator.h"
#include "engine/sql/sql_data_query.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/collation.h"
#include "engine/storage/field_keys.h"
#include "engine/storage/field_types.h"
#include "engine/storage/sql_format.h"

namespace kavori::sql {

namespace {

// A value buffer: large enough for a string field of 250 characters and its terminator, zero
// filled, so that a value read into it is followed by zeros.
constexpr size_t kValueBufferSize = 256;
using TValueBuffer = std::array<uint8_t, kValueBufferSize>;

// Bytes of a value of the type that MIN and MAX take over whole.
size_t ValueSize(uint8_t type) {
    switch (type) {
        case ftInt16:
        case ftUInt16:
        case ftBoolean:
            return 2;
        case ftInt32:
        case ftDate:
        case ftTime:
            return 4;
        case ftFloat:
        case ftTimeStamp:
        case ftInt64:
            return 8;
        case ftBCD:
            return kBCDSize;
        case ftString:
            return kValueBufferSize;
        default:
            return 0;
    }
}

// running += value in T; false when the sum leaves T.
template <typename T>
bool AddWithin(uint8_t* running, const uint8_t* value) {
    T sum;
    if (__builtin_add_overflow(LoadLE<T>(running), LoadLE<T>(value), &sum)) return false;
    StoreLE<T>(running, sum);
    return true;
}

template <typename T>
int CompareAs(const uint8_t* a, const uint8_t* b) {
    const T x = LoadLE<T>(a);
    const T y = LoadLE<T>(b);
    return (x > y) - (x < y);
}

std::string_view TextOf(const uint8_t* value) {
    const auto* text = reinterpret_cast<const char*>(value);
    return {text, strnlen(text, kValueBufferSize)};
}

// The currency value divided by the count, to the nearest unit of the fourth decimal (halves away
// from zero).
Currency DivideCurrency(Currency sum, int32_t count) {
    assert(count > 0);
    Currency quotient = sum / count;
    const Currency remainder = sum % count;
    if (2 * (remainder < 0 ? -remainder : remainder) >= count) quotient += sum < 0 ? -1 : 1;
    return quotient;
}

}  // namespace

void WidenAggregateValue(uint8_t aggregate, uint8_t sourceType, std::vector<uint8_t>& value) {
    const auto asInteger = [&]() -> int64_t {
        switch (sourceType) {
            case ftInt16:
                return LoadLE<int16_t>(value.data());
            case ftUInt16:
                return LoadLE<uint16_t>(value.data());
            case ftInt32:
                return LoadLE<int32_t>(value.data());
            default:
                return LoadLE<int64_t>(value.data());
        }
    };
    const bool integer =
        sourceType == ftInt16 || sourceType == ftUInt16 || sourceType == ftInt32 || sourceType == ftInt64;
    switch (aggregate) {
        case akCount:
            std::fill(value.begin(), value.end(), 0);
            StoreLE<int32_t>(value.data(), 1);
            break;
        case akSum:
        case akRunSum:
            if (sourceType == ftInt16 || sourceType == ftUInt16) {
                StoreLE<int32_t>(value.data(), static_cast<int32_t>(asInteger()));
            } else if (sourceType == ftInt32) {
                StoreLE<int64_t>(value.data(), asInteger());
            }
            break;
        case akAvg:
            if (integer) StoreLE<double>(value.data(), static_cast<double>(asInteger()));
            break;
        default:
            break;
    }
}

int TDataQuery::CompareAggregateValues(uint8_t type, const uint8_t* a, const uint8_t* b) const {
    switch (type) {
        case ftInt16:
            return CompareAs<int16_t>(a, b);
        case ftUInt16:
        case ftBoolean:
            return CompareAs<uint16_t>(a, b);
        case ftInt32:
        case ftDate:
        case ftTime:
            return CompareAs<int32_t>(a, b);
        case ftInt64:
            return CompareAs<int64_t>(a, b);
        case ftFloat:
        case ftTimeStamp:
            return CompareAs<double>(a, b);
        case ftBCD: {
            const Currency x = BCDToCurrValue(a);
            const Currency y = BCDToCurrValue(b);
            return (x > y) - (x < y);
        }
        case ftString:
            return CompareTextLocale(LanguageId, SortId, TextOf(a), TextOf(b), 0, false);
        default:
            assert(false && "only types with a value size are compared");
            return 0;
    }
}

bool TDataQuery::AccumulateValue(uint8_t aggregate, uint8_t resultType, uint8_t* running, bool& runningNull,
                                 const uint8_t* value, uint8_t scale) const {
    switch (aggregate) {
        case akSum:
        case akRunSum:
        case akAvg: {
            // A NULL running value starts the sum from nothing.
            if (runningNull) std::memset(running, 0, ValueSize(resultType));
            switch (resultType) {
                case ftInt32:
                case ftDate:
                case ftTime:
                    if (!AddWithin<int32_t>(running, value)) return false;
                    break;
                case ftInt64:
                    if (!AddWithin<int64_t>(running, value)) return false;
                    break;
                case ftFloat:
                case ftTimeStamp:
                    StoreLE<double>(running, LoadLE<double>(running) + LoadLE<double>(value));
                    break;
                case ftBCD: {
                    Currency sum = 0;
                    if (__builtin_add_overflow(RoundCurr(scale, BCDToCurrValue(running)), BCDToCurrValue(value),
                                               &sum)) {
                        return false;
                    }
                    if (!CurrToBCDValue(scale, running, RoundCurr(scale, sum))) return false;
                    break;
                }
                default:
                    return true;  // strings, booleans and BLOBs are not summed
            }
            break;
        }
        case akMin:
        case akMax: {
            const size_t size = ValueSize(resultType);
            if (size == 0) return true;
            if (!runningNull) {
                const int order = CompareAggregateValues(resultType, value, running);
                if (aggregate == akMin ? order >= 0 : order <= 0) return true;
            }
            std::memcpy(running, value, size);
            break;
        }
        case akCount:
            StoreLE<int32_t>(running, (runningNull ? 0 : LoadLE<int32_t>(running)) + 1);
            break;
        default:
            return true;
    }
    runningNull = false;
    return true;
}

bool TDataQuery::AccumulateAggregates(bool start, uint8_t* recordA, uint8_t* recordB) {
    TDataCursor& result = *ResultCursor;
    for (const auto& item : SelectList) {
        if (item->Aggregate == akNone) continue;
        const uint16_t field = item->ResultPosition;
        TValueBuffer value{};
        TValueBuffer running{};
        bool valueNull = true;
        bool runningNull = true;
        result.GetTableField(field, recordA, valueNull, value.data());
        result.GetTableField(field, recordB, runningNull, running.data());
        // A RUNSUM column carries the previous group's total into the group it starts.
        const bool fold = !start || (item->Aggregate == akRunSum && FirstGroup == 0);
        bool counted = false;
        if (fold) {
            counted = !valueNull;
            if (!valueNull) {
                if (!AccumulateValue(item->Aggregate, item->ResultType, running.data(), runningNull, value.data(),
                                     item->ResultScale)) {
                    RaiseSqlError("Aggregate value overflow in column '" + item->ResultName + "'");
                }
                result.PutTableField(field, recordB, false, running.data());
            }
        } else {
            // The record's own value starts the group; a COUNT starts at 0 when it was NULL.
            counted = !runningNull;
            if (!runningNull || item->Aggregate == akCount) result.PutTableField(field, recordB, false, running.data());
        }
        if (item->Aggregate == akAvg && counted) {
            assert(item->HiddenCountField != 0);
            TValueBuffer count{};
            bool countNull = true;
            result.GetTableField(item->HiddenCountField, recordB, countNull, count.data());
            StoreLE<int32_t>(count.data(), LoadLE<int32_t>(count.data()) + 1);
            result.PutTableField(item->HiddenCountField, recordB, false, count.data());
        }
    }
    FirstGroup = 0;
    return true;
}

bool TDataQuery::FinishAverages(bool /*flag*/, uint8_t* recordA, uint8_t* /*recordB*/) {
    TDataCursor& result = *ResultCursor;
    for (const auto& item : SelectList) {
        if (item->Aggregate != akAvg) continue;
        const uint8_t type = item->ResultType;
        if (type != ftFloat && type != ftTimeStamp && type != ftDate && type != ftTime && type != ftBCD) continue;
        TValueBuffer sum{};
        TValueBuffer count{};
        bool isNull = true;
        result.GetTableField(item->ResultPosition, recordA, isNull, sum.data());
        result.GetTableField(item->HiddenCountField, recordA, isNull, count.data());
        const int32_t n = LoadLE<int32_t>(count.data());
        // A group without a value averages to 0, not NULL.
        TValueBuffer average{};
        switch (type) {
            case ftDate:
            case ftTime:
                if (n != 0) StoreLE<int32_t>(average.data(), LoadLE<int32_t>(sum.data()) / n);
                break;
            case ftBCD:
                CurrToBCDValue(item->ResultScale, average.data(),
                               n != 0 ? DivideCurrency(BCDToCurrValue(sum.data()), n) : 0);
                break;
            default:
                if (n != 0) StoreLE<double>(average.data(), LoadLE<double>(sum.data()) / n);
                break;
        }
        result.PutTableField(item->ResultPosition, recordA, false, average.data());
    }
    return true;
}

bool TDataQuery::HavingFilter(bool /*flag*/, uint8_t* recordA, uint8_t* /*recordB*/) {
    return EvalHaving(recordA);
}

bool TDataQuery::EvalHaving(const uint8_t* record) {
    if (Having == nullptr) return true;
    const TExpTokenPtr value = EvaluateExpToken(
        Having.get(), record, TFieldValueCallback{this, &TDataQuery::GetResultFieldValue}, LanguageId, SortId);
    return IsTrue(*value);
}

void TDataQuery::GroupResult() {
    assert(!AggregateOnly && ResultCursor != nullptr);
    std::vector<TResultSortKey> keys;
    keys.reserve(GroupByList.size());
    for (const auto& group : GroupByList) keys.push_back({group->ColumnNumber, false});
    TSortCallbacks callbacks;
    callbacks.Owner = this;
    callbacks.WithAggregate = true;
    callbacks.Aggregate = &TSortCallbackOwner::AccumulateAggregates;
    callbacks.WithGroupEnd = HasAvg != 0;
    callbacks.GroupEnd = &TSortCallbackOwner::FinishAverages;
    callbacks.WithFilter = Having != nullptr;
    callbacks.Filter = &TSortCallbackOwner::HavingFilter;
    // TOP counts groups unless a later DISTINCT or ORDER BY sort decides which rows come first.
    const int32_t limit = Top >= 0 && (!HasOrderBy || OrderByGrouping) && !DistinctAfterGrouping() ? Top : -1;
    FirstGroup = 1;
    SortResultTable(keys, false, false, callbacks, limit, false);
}

}  // namespace kavori::sql
