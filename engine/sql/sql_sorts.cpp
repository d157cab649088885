// The sorts that finish a materialised SELECT after its scan, and the UNION merge: DISTINCT drops
// repeated rows, ORDER BY orders the rows (a memo by its text), and a UNION appends each member's
// rows to the block before it, without duplicates unless written with ALL. All of them sort the
// result table in place through the table sort.
#include <algorithm>
#include <cassert>
#include <cstring>
#include <string>
#include <vector>

#include "engine/sql/sql_data_query.h"
#include "engine/sql/sql_statement.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/data_file.h"
#include "engine/storage/data_file_sort.h"
#include "engine/storage/field_keys.h"
#include "engine/storage/field_types.h"

namespace kavori::sql {

namespace {

constexpr int32_t kNoLimit = -1;
// Bytes of a value buffer: a field value and room to spare.
constexpr size_t kValueBufferSize = 256;

}  // namespace

// ---- When a sort runs ------------------------------------------------------------------------------

bool TDataQuery::DistinctAfterGrouping() const {
    if (!Distinct || !HasGroupBy || AggregateOnly) return false;
    return std::any_of(GroupByList.begin(), GroupByList.end(), [&](const auto& group) {
        return group->ColumnNumber == 0 || group->ColumnNumber > SelectList.size() ||
               SelectList[group->ColumnNumber - 1]->Aggregate != akNone;
    });
}

bool TDataQuery::OrderSatisfiedByGrouping() const {
    if (!HasOrderBy || OrderByNoCase) return false;
    // The order the last sort of the scan leaves: DISTINCT's when it runs, else the grouping's.
    std::vector<uint16_t> order;
    if (Distinct && (!HasGroupBy || DistinctAfterGrouping())) {
        for (const auto& item : SelectList) order.push_back(item->ResultPosition);
    } else if (HasGroupBy) {
        for (const auto& group : GroupByList) order.push_back(group->ColumnNumber);
    } else {
        return false;
    }
    if (OrderByList.size() != order.size()) return false;
    for (size_t i = 0; i < order.size(); ++i) {
        if (OrderByList[i]->Descending || OrderByList[i]->ColumnNumber != order[i]) return false;
    }
    return true;
}

// ---- Sorting the result table ------------------------------------------------------------------------

std::vector<TDataQuery::TResultSortKey> TDataQuery::SelectListSortKeys() const {
    std::vector<TResultSortKey> keys;
    keys.reserve(SelectList.size());
    for (const auto& item : SelectList) keys.push_back({item->ResultPosition, false});
    return keys;
}

void TDataQuery::SortResultTable(const std::vector<TResultSortKey>& keys, bool caseInsensitive, bool distinct,
                                 const TSortCallbacks& callbacks, int32_t limit, bool memoTexts) {
    assert(ResultCursor != nullptr && !Live);
    TDataCursor& result = *ResultCursor;
    std::vector<TFieldDescImage> fields(keys.size());
    TSortCallbacks sortCallbacks = callbacks;
    for (size_t i = 0; i < keys.size(); ++i) {
        uint8_t* desc = fields[i].data();
        result.GetTableFieldDesc(keys[i].Position, desc);
        desc[kFieldDescDescendingOfs] = keys[i].Descending ? 1 : 0;
        if (memoTexts && desc[kFieldDescTypeOfs] == ftBlob && desc[kFieldDescSubTypeOfs] == fstMemo) {
            SetMemoTextSortField(desc);
            sortCallbacks.Owner = this;
        }
    }
    result.SortRecords(fields, caseInsensitive, distinct, sortCallbacks, limit);
    ++ResultSorts;
}

void TDataQuery::ReadSortText(const uint8_t* fieldDesc, const uint8_t* record, uint8_t* text, size_t size) {
    TDataCursor& result = *ResultCursor;
    // Opened on a copy: the slot takes the open BLOB's handle while it is read, and the sort's
    // record may be the table's cached image.
    std::vector<uint8_t> copy(record, record + result.GetRecordSize());
    const std::string value = result.ReadBlobValue(LoadLE<uint16_t>(fieldDesc + fdNumber), copy.data());
    std::memcpy(text, value.data(), std::min(size, value.size()));
}

void TDataQuery::RemoveDistinctDuplicates() {
    const int32_t limit = !HasOrderBy || OrderByGrouping ? Top : kNoLimit;
    SortResultTable(SelectListSortKeys(), false, true, TSortCallbacks{}, limit, false);
}

void TDataQuery::SortResult() {
    if (!HasOrderBy || OrderByGrouping) return;
    std::vector<TResultSortKey> keys;
    keys.reserve(OrderByList.size());
    for (const auto& order : OrderByList) keys.push_back({order->ColumnNumber, order->Descending != 0});
    SortResultTable(keys, OrderByNoCase != 0, false, TSortCallbacks{}, Top, true);
}

// ---- UNION -----------------------------------------------------------------------------------------

void TDataQuery::MergeUnion() {
    assert(HeadsUnion && NextUnionMember != nullptr && ResultCursor != nullptr);
    TDataQuery& member = *NextUnionMember;
    // The chain is merged from its last member backwards.
    if (member.HeadsUnion) member.MergeUnion();
    const uint64_t start = Statement->TickCount();
    AppendUnionRows(member);
    if (!UnionAll) RemoveUnionDuplicates();
    ResultCursor->Refresh();
    ResultCursor->SetToBegin();
    const uint64_t end = Statement->TickCount();
    if (end > start) ExecutionTime += static_cast<double>(end - start) / 1000.0;
}

void TDataQuery::AppendUnionRows(TDataQuery& member) {
    assert(member.ResultCursor != nullptr);
    TDataCursor& source = *member.ResultCursor;
    TDataCursor& result = *ResultCursor;
    std::vector<uint8_t> row(source.RecordSize());
    std::vector<uint8_t> record(result.RecordSize());
    std::vector<uint8_t> value;
    source.SetToBegin();
    try {
        while (source.GetNextRecord(row.data()) == 0) {
            result.InitRecordDefaults(record.data());
            // Columns match by position: the member's result field n fills this block's field n.
            for (const auto& item : member.SelectList) {
                const uint16_t position = item->ResultPosition;
                TFieldDescImage desc{};
                source.GetFieldDesc(position, desc.data());
                bool isNull = true;
                if (desc[kFieldDescTypeOfs] == ftBlob) {
                    source.GetField(position, row.data(), isNull, nullptr);
                    if (isNull) {
                        result.PutTableField(position, record.data(), false, nullptr);
                        continue;
                    }
                    // A live member's rows are its source table's records.
                    const uint16_t tableField = member.Live ? item->FieldNumber : position;
                    std::vector<uint8_t> copy(row);
                    const std::string bytes = source.ReadBlobValue(tableField, copy.data());
                    WriteResultBlob(result, position, record.data(), bytes.data(), static_cast<int64_t>(bytes.size()));
                    continue;
                }
                value.assign(std::max<size_t>(kValueBufferSize, desc[kFieldDescPhysSizeOfs] + size_t{8}), 0);
                source.GetField(position, row.data(), isNull, value.data());
                result.PutTableField(position, record.data(), false, isNull ? nullptr : value.data());
            }
            result.AppendRecord(record.data(), false);
            result.FreeAllBlobs(true);
        }
    } catch (...) {
        result.FreeAllBlobs(true);
        throw;
    }
}

void TDataQuery::RemoveUnionDuplicates() {
    SortResultTable(SelectListSortKeys(), false, true, TSortCallbacks{}, kNoLimit, false);
}

}  // namespace kavori::sql
