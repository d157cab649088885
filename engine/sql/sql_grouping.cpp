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
//
// TGroupTable (sql_group_table.h) folds the rows of the scan into their groups in memory instead,
// and hands the grouping sort one record per group (or a few, past the memory limit), which the
// sort merges through TGroupTable's own fold.
#include <algorithm>
#include <array>
#include <cassert>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "engine/core/cursor_descs.h"
#include "engine/expressions/exp_evaluator.h"
#include "engine/sql/sql_data_query.h"
#include "engine/sql/sql_group_table.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/collation.h"
#include "engine/storage/field_keys.h"
#include "engine/storage/field_types.h"
#include "engine/storage/file_layer.h"
#include "engine/storage/sql_format.h"

namespace kavori::sql {

namespace {

// A value buffer, zero filled, so that a value read into it is followed by zeros.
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

namespace {

// Folds record A's aggregate columns into record B's. Folding a row counts it once; merging two
// group records adds A's counts (COUNT and AVG's hidden count) to B's. A record starting a group
// keeps its own values, except that a RUNSUM carries the previous group's total into it.
void FoldAggregateColumns(TDataQuery& query, bool start, const uint8_t* recordA, uint8_t* recordB, bool merging) {
    TDataCursor& result = *query.ResultCursor;
    for (const auto& item : query.SelectList) {
        if (item->Aggregate == akNone) continue;
        const uint16_t field = item->ResultPosition;
        TValueBuffer value{};
        TValueBuffer running{};
        bool valueNull = true;
        bool runningNull = true;
        result.GetTableField(field, recordA, valueNull, value.data());
        result.GetTableField(field, recordB, runningNull, running.data());
        const bool fold = !start || (item->Aggregate == akRunSum && query.FirstGroup == 0);
        bool counted = false;
        if (fold) {
            counted = !valueNull;
            if (!valueNull) {
                if (merging && item->Aggregate == akCount) {
                    const uint32_t sum =
                        (runningNull ? 0u : LoadLE<uint32_t>(running.data())) + LoadLE<uint32_t>(value.data());
                    StoreLE<uint32_t>(running.data(), sum);
                } else if (!query.AccumulateValue(item->Aggregate, item->ResultType, running.data(), runningNull,
                                                  value.data(), item->ResultScale)) {
                    query.RaiseSqlError("Aggregate value overflow in column '" + item->ResultName + "'");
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
            int32_t added = 1;
            if (merging) {
                TValueBuffer countA{};
                result.GetTableField(item->HiddenCountField, recordA, countNull, countA.data());
                added = LoadLE<int32_t>(countA.data());
            }
            result.GetTableField(item->HiddenCountField, recordB, countNull, count.data());
            StoreLE<int32_t>(count.data(), LoadLE<int32_t>(count.data()) + added);
            result.PutTableField(item->HiddenCountField, recordB, false, count.data());
        }
    }
}

}  // namespace

bool TDataQuery::AccumulateAggregates(bool start, uint8_t* recordA, uint8_t* recordB) {
    FoldAggregateColumns(*this, start, recordA, recordB, false);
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

namespace {

// The grouping sort of the result table with `owner`'s fold of one record into another.
void SortGroups(TDataQuery& query, TSortCallbackOwner& owner) {
    std::vector<TDataQuery::TResultSortKey> keys;
    keys.reserve(query.GroupByList.size());
    for (const auto& group : query.GroupByList) keys.push_back({group->ColumnNumber, false});
    TSortCallbacks callbacks;
    callbacks.Owner = &owner;
    callbacks.WithAggregate = true;
    callbacks.Aggregate = &TSortCallbackOwner::AccumulateAggregates;
    callbacks.WithGroupEnd = query.HasAvg != 0;
    callbacks.GroupEnd = &TSortCallbackOwner::FinishAverages;
    callbacks.WithFilter = query.Having != nullptr;
    callbacks.Filter = &TSortCallbackOwner::HavingFilter;
    // TOP counts groups unless a later DISTINCT or ORDER BY sort decides which rows come first.
    const int32_t limit =
        query.Top >= 0 && (!query.HasOrderBy || query.OrderByGrouping) && !query.DistinctAfterGrouping() ? query.Top
                                                                                                          : -1;
    query.FirstGroup = 1;
    query.SortResultTable(keys, false, false, callbacks, limit, false);
}

}  // namespace

void TDataQuery::GroupResult() {
    assert(!AggregateOnly && ResultCursor != nullptr);
    SortGroups(*this, *this);
}

// ---- Groups folded in memory -------------------------------------------------------------------

TGroupTable::TGroupTable(TDataQuery& query) : Query(query) {
    assert(Serves(query));
    TDataCursor& result = *Query.ResultCursor;
    RecordSize = result.GetRecordSize();
    for (const auto& group : Query.GroupByList) {
        TFieldDescImage desc{};
        result.GetTableFieldDesc(group->ColumnNumber, desc.data());
        const TKeyPart part{LoadLE<uint16_t>(&desc[kFieldDescOffsetOfs]),
                            static_cast<uint16_t>(1 + desc[kFieldDescPhysSizeOfs])};
        assert(part.Offset + part.Length <= RecordSize);
        KeyParts.push_back(part);
        KeyLength += part.Length;
    }
    Key.resize(KeyLength);
    Slots.assign(64, 0);
    Fast = true;
    for (const auto& item : Query.SelectList) {
        if (item->Aggregate == akNone) continue;
        TFieldDescImage desc{};
        result.GetTableFieldDesc(item->ResultPosition, desc.data());
        const uint8_t type = desc[kFieldDescTypeOfs];
        const bool number = type == ftInt32 || type == ftInt64 || type == ftFloat;
        const bool fast = item->Aggregate == akCount ? type == ftInt32
                                                     : number && (item->Aggregate == akSum || item->Aggregate == akMin ||
                                                                  item->Aggregate == akMax);
        if (!fast || type != item->ResultType || cursordesc::IsAutoIncField(desc.data())) {
            Fast = false;
            break;
        }
        FastAggregates.push_back({item->Aggregate, type, LoadLE<uint16_t>(&desc[kFieldDescOffsetOfs]), &item->ResultName});
    }
}

template <typename T>
void TGroupTable::FoldNumber(const TFastAggregate& column, const uint8_t* row, uint8_t* group) {
    const uint8_t* value = row + column.Offset;
    uint8_t* running = group + column.Offset;
    if (value[0] == 0) return;  // NULL adds nothing
    const T x = LoadLE<T>(value + 1);
    const bool first = running[0] == 0;
    running[0] = 1;
    // A NULL running sum starts from 0; a NULL minimum or maximum takes the value.
    const T y = first ? T{} : LoadLE<T>(running + 1);
    if (first && column.Aggregate != akSum) {
        StoreLE<T>(running + 1, x);
        return;
    }
    switch (column.Aggregate) {
        case akSum:
            if constexpr (std::is_integral_v<T>) {
                T sum;
                if (__builtin_add_overflow(y, x, &sum)) {
                    Query.RaiseSqlError("Aggregate value overflow in column '" + *column.Name + "'");
                }
                StoreLE<T>(running + 1, sum);
            } else {
                StoreLE<T>(running + 1, y + x);
            }
            break;
        case akMin:
            if (x < y) StoreLE<T>(running + 1, x);
            break;
        default:
            if (x > y) StoreLE<T>(running + 1, x);
            break;
    }
}

void TGroupTable::FoldFast(const uint8_t* row, uint8_t* group) {
    for (const TFastAggregate& column : FastAggregates) {
        if (column.Aggregate == akCount) {
            // A row's count is 1, or NULL for a NULL value; the group's is never NULL.
            if (row[column.Offset] != 0) {
                uint8_t* running = group + column.Offset + 1;
                StoreLE<uint32_t>(running, LoadLE<uint32_t>(running) + 1);
            }
            continue;
        }
        switch (column.Type) {
            case ftInt32:
                FoldNumber<int32_t>(column, row, group);
                break;
            case ftInt64:
                FoldNumber<int64_t>(column, row, group);
                break;
            default:
                FoldNumber<double>(column, row, group);
                break;
        }
    }
}

void TGroupTable::StartFast(uint8_t* row) {
    for (const TFastAggregate& column : FastAggregates) {
        if (column.Aggregate != akCount || row[column.Offset] != 0) continue;
        // A count starts at 0 when the row's value was NULL.
        row[column.Offset] = 1;
        StoreLE<uint32_t>(row + column.Offset + 1, 0);
    }
}

bool TGroupTable::Serves(const TDataQuery& query) {
    if (!query.HasGroupBy || query.AggregateOnly || query.Live || query.ResultCursor == nullptr) return false;
    // TOP stops the grouping sort at its last group: the groups after it are never folded.
    if (query.ResultHasBlobColumns || query.Top >= 0 || query.GroupByList.empty()) return false;
    // A group keyed by an aggregate's column is keyed by each row's value, which the fold
    // replaces.
    const bool keyedByRows = std::all_of(query.GroupByList.begin(), query.GroupByList.end(), [&](const auto& group) {
        return group->ColumnNumber != 0 && group->ColumnNumber <= query.SelectList.size() &&
               query.SelectList[group->ColumnNumber - 1]->Aggregate == akNone;
    });
    return keyedByRows && std::none_of(query.SelectList.begin(), query.SelectList.end(),
                                       [](const auto& item) { return item->Aggregate == akRunSum; });
}

namespace {

uint64_t HashBytes(const uint8_t* bytes, size_t length) {
    uint64_t hash = 14695981039346656037ull;
    for (size_t i = 0; i < length; ++i) hash = (hash ^ bytes[i]) * 1099511628211ull;
    return hash ^ (hash >> 29);
}

}  // namespace

uint32_t TGroupTable::Find(const uint8_t* key, uint64_t hash) const {
    const size_t mask = Slots.size() - 1;
    for (size_t slot = hash & mask;; slot = (slot + 1) & mask) {
        const uint32_t entry = Slots[slot];
        if (entry == 0) return 0;
        const size_t group = entry - 1;
        if (Hashes[group] == hash && std::memcmp(&Keys[group * KeyLength], key, KeyLength) == 0) return entry;
    }
}

void TGroupTable::Grow() {
    Slots.assign(Slots.size() * 2, 0);
    const size_t mask = Slots.size() - 1;
    for (uint32_t group = 0; group < GroupCount; ++group) {
        size_t slot = Hashes[group] & mask;
        while (Slots[slot] != 0) slot = (slot + 1) & mask;
        Slots[slot] = group + 1;
    }
}

void TGroupTable::Fold(uint8_t* row) {
    uint8_t* key = Key.data();
    for (const TKeyPart& part : KeyParts) {
        std::memcpy(key, row + part.Offset, part.Length);
        key += part.Length;
    }
    const uint64_t hash = HashBytes(Key.data(), KeyLength);
    if (const uint32_t entry = Find(Key.data(), hash); entry != 0) {
        uint8_t* group = &Records[(entry - 1) * RecordSize];
        if (Fast) {
            FoldFast(row, group);
        } else {
            Query.AccumulateAggregates(false, row, group);
        }
        return;
    }
    // The group's first row starts its aggregates, as the first record of a group in the sort.
    if (Fast) {
        StartFast(row);
    } else {
        Query.FirstGroup = 1;
        Query.AccumulateAggregates(true, row, row);
    }
    Records.insert(Records.end(), row, row + RecordSize);
    Keys.insert(Keys.end(), Key.begin(), Key.end());
    Hashes.push_back(hash);
    ++GroupCount;
    // At most half the slots taken.
    if (2 * static_cast<size_t>(GroupCount) > Slots.size()) {
        Grow();
    } else {
        size_t slot = hash & (Slots.size() - 1);
        while (Slots[slot] != 0) slot = (slot + 1) & (Slots.size() - 1);
        Slots[slot] = GroupCount;
    }
    const size_t held = Records.size() + Keys.size() + Hashes.size() * sizeof(uint64_t) +
                        Slots.size() * sizeof(uint32_t);
    if (static_cast<int64_t>(held) > TemporaryFileMemoryLimit) Spill();
}

void TGroupTable::Spill() {
    TDataCursor& result = *Query.ResultCursor;
    for (uint32_t group = 0; group < GroupCount; ++group) result.AppendRecord(&Records[group * RecordSize], false);
    std::vector<uint8_t>().swap(Records);
    std::vector<uint8_t>().swap(Keys);
    std::vector<uint64_t>().swap(Hashes);
    Slots.assign(64, 0);
    GroupCount = 0;
}

void TGroupTable::Finish() {
    Spill();
    SortGroups(Query, *this);
}

bool TGroupTable::AccumulateAggregates(bool start, uint8_t* recordA, uint8_t* recordB) {
    // A record starting a group is a group folded already.
    if (!start) FoldAggregateColumns(Query, false, recordA, recordB, true);
    return true;
}

bool TGroupTable::FinishAverages(bool flag, uint8_t* recordA, uint8_t* recordB) {
    return Query.FinishAverages(flag, recordA, recordB);
}

bool TGroupTable::HavingFilter(bool flag, uint8_t* recordA, uint8_t* recordB) {
    return Query.HavingFilter(flag, recordA, recordB);
}

void TGroupTable::ReadSortText(const uint8_t*, const uint8_t*, uint8_t*, size_t) {
    assert(false && "groups folded in memory have no memo columns");
}

}  // namespace kavori::sql
