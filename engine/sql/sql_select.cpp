// Running a SELECT: the reset and checks of every run, the live result filtered anew, the scan that
// fills a materialised result table (progress, cancelling, MaxRowCount and TOP; a grouped block
// folds its rows into groups in memory first, TGroupTable), the aggregate-only
// run, the copy of column values into result records, and the filter through which an
// IN (SELECT ...) operand is tested.
#include <algorithm>
#include <cassert>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/first_failure.h"
#include "engine/expressions/exp_evaluator.h"
#include "engine/expressions/exp_prepare.h"
#include "engine/sql/sql_data_query.h"
#include "engine/sql/sql_group_table.h"
#include "engine/sql/sql_statement.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/field_types.h"

namespace kavori::sql {

namespace {

// Upper limit in bytes for an expression value copied into a column buffer. It must not exceed
// kValueBufferSize, the size of the buffer CalcExpressionColumns copies into.
constexpr int32_t kMaxCopiedValue = 250;

// The source table of a select item; nil for an item reading no table.
TSourceTable* ItemTable(const TResultField& item) { return item.SourceTable; }

[[noreturn]] void RaiseBlobError(uint16_t code, const TDataCursor& cursor) {
    RaiseEngineError(code, {}, {}, {}, cursor.TableName());
}

}  // namespace

// For values that are not NULL; the callers write NULL themselves. A length of 0 opens the blob
// without putting any bytes in it. The blob is not closed here: the runs call FreeAllBlobs once
// the record has been appended.
void WriteResultBlob(TDataCursor& result, uint16_t fieldNo, uint8_t* record, const void* bytes, int64_t length) {
    int64_t size = 0;
    if (const uint16_t code = result.OpenBlob(fieldNo, record, 2, true, false, size); code != 0) {
        RaiseBlobError(code, result);
    }
    if (length > 0) {
        if (const uint16_t code = result.PutBlob(fieldNo, record, 0, bytes, length, true); code != 0) {
            RaiseBlobError(code, result);
        }
    }
}

namespace {

// Drops the cursor's filters with its view brought back to every record: a run's seek reads the
// records it finds through the view, and the next run's view must not be the last run's filter.
// A remote cursor's list goes as it is; its refresh before the run brings its view.
void DropFilters(TDataCursor& cursor) {
    if (cursor.IsRemote()) {
        cursor.DropAllFilters();
    } else if (!cursor.Filters().empty()) {
        cursor.DropFilter(nullptr);
    }
}

// The sorts after the grouping: DISTINCT's, then ORDER BY's for a block outside a UNION.
void SortAfterGrouping(TDataQuery& query) {
    // Duplicates go before the final sort, so ORDER BY has the last word on the order of the rows.
    // Without GROUP BY a DISTINCT is carried out here in any case; with it, only if
    // DistinctAfterGrouping asks for it.
    if (query.Distinct && (!query.HasGroupBy || query.DistinctAfterGrouping())) query.RemoveDistinctDuplicates();
    if (!query.HeadsUnion && !query.UnionMember) query.SortResult();
}

}  // namespace

// ---- The run -----------------------------------------------------------------------------------

void TDataQuery::RunSelectStatement(TDataCursor*& result) {
    // The last run's filters go first, so that the checks and the refresh start from unfiltered
    // sources. Conditions are placed only after the refresh.
    ResetSourceTables();
    ClearRowJoin();
    CheckWhere();
    CheckRowWhere();
    if (SourceTables.size() > 1) CheckJoinConditions();
    RefreshSourceTables();
    CheckIdentityTables();
    // A live result reads the source table itself, so filtering it anew is the whole run: nothing
    // is emptied, copied or sorted here.
    if (Live) {
        if (Where != nullptr) PlaceWhereConditions(0);
    } else {
        assert(ResultCursor != nullptr);
        if (WithLocks) LockSourceTables();
        try {
            DropFilters(*ResultCursor);
            // The result table is kept between runs and emptied for each one. Its filters are
            // dropped beforehand, among them one that ApplySubSelectFilter may have left.
            ResultCursor->EmptyTable();
            PlaceConditions();
            if (AggregateOnly) {
                RunAggregateOnly();
            } else {
                RunSelect();
            }
            // Each step of the run that writes the result brings the result's view up to date (the
            // fill at its end, a sort after it): only a table changed behind the cursor is taken in.
            if (ResultCursor->HasTableChanged()) ResultCursor->Refresh();
            // No filter may be hiding rows at this point, or RowsAffected below would be less than
            // the number of rows written.
            assert(ResultCursor->GetRecordCount() == ResultCursor->GetTableRecordCount());
            ResultCursor->SetToBegin();
        } catch (...) {
            if (WithLocks) UnlockSourceTables();
            throw;
        }
        if (WithLocks) UnlockSourceTables();
    }
    // Reached only if the run succeeded; after an exception the caller's result pointer is
    // unchanged. For a live result this is the number of rows its conditions let through.
    RowsAffected = ResultCursor->GetRecordCount();
    result = ResultCursor;
    ResultBuilt = 1;
}

void TDataQuery::ResetSourceTables() {
    // The links drop their filters in a pass of their own, before any cursor's whole filter list
    // goes, so that no link is asked to drop a filter already removed with its cursor's list.
    for (const auto& table : SourceTables) {
        for (const auto& link : table->Links) link->DropFilter();
    }
    for (const auto& table : SourceTables) {
        if (table->Cursor != nullptr && table->Cursor->IsOpen()) DropFilters(*table->Cursor);
        table->AtEnd = 0;
        table->ForgetReadFields();
    }
    // Both refer to filters of the last run. A SubSelectFilter still set would make
    // ApplySubSelectFilter exchange the expression of a dropped filter instead of adding a new
    // one.
    LastFilter = nullptr;
    SubSelectFilter = nullptr;
}

void TDataQuery::LockSourceTables() {
    for (const auto& table : SourceTables) table->Cursor->BeginReadAlt();
}

void TDataQuery::UnlockSourceTables() {
    for (const auto& table : SourceTables) table->Cursor->EndReadAlt();
}

bool TDataQuery::FirstRow() { return FirstSourceTable->FirstJoined(0); }

bool TDataQuery::NextRow() { return FirstSourceTable->NextJoined(); }

void TDataQuery::ReportProgress(uint16_t percent, bool& abort) { Statement->DoProgress(percent, abort); }

namespace {

// Percent of the driving table's rows reached: never from a total of 0, and at most 99 until the
// scan ends, however far the rows outrun a total counted before they were appended.
uint16_t ProgressPercent(int64_t counter, int64_t total) {
    if (total <= 0) return 0;
    // With a total of 200, row 50 gives 25, and row 250 would give 125 but is held at 99. That
    // leaves 100 to FinishProgress.
    return static_cast<uint16_t>(std::min<int64_t>(counter * 100 / total, 99));
}

}  // namespace

// The mark is the position of the row the scan starts on, so that row is not counted until the
// driving table moves on.
TDataQuery::TScanCounter TDataQuery::StartScanCounter(int64_t total, int32_t mark) {
    TScanCounter scan;
    scan.Total = total;
    scan.Mark = mark;
    scan.Interval = Statement->GetProgressInterval();
    LastProgress = 0;
    return scan;
}

// Counts rows of the driving table, not joined rows: a driving row with three partners comes
// through ScanRows three times at the same position and is counted once.
void TDataQuery::CountScannedRow(TScanCounter& scan, int32_t mark, bool& abort) {
    if (mark == scan.Mark) return;
    scan.Mark = mark;
    CountRow(scan, abort);
}

// Lets the cursor pass over failing records by itself instead of handing each one to ScanRows.
// This is possible only when one local table is read in sequence and the row join condition is the
// sole test; on false the scan runs row by row with the same outcome.
bool TDataQuery::StartRowSkip() {
    EndRowSkip();
    TSourceTable* table = FirstSourceTable;
    if (!HasRowJoin || HasRowWhere || RowJoin == nullptr || SourceTables.size() != 1 || table != RowJoinTable ||
        table == nullptr || table->Seeking() || table->AtEnd || table->RecordBuffer.empty() || table->Cursor == nullptr ||
        table->Cursor->IsRemote()) {
        return false;
    }
    // A condition with even one node left to the interpreter is not handed to the cursor.
    if (CompiledRowJoin().InterpretedNodes() != 0) return false;
    RowSkip = {};
    RowSkip.Owner = this;
    RowSkip.Test = [](void* owner, const uint8_t* record) {
        // The lambda captures nothing; the query reaches it through Owner. It tests the record
        // passed in, which need not be the current row yet.
        auto* query = static_cast<TDataQuery*>(owner);
        return query->RowJoinCompiled->Test(record, TFieldValueCallback{query, &TDataQuery::GetSourceFieldValue});
    };
    RowSkipCursor = table->Cursor.get();
    // The cursor is given the address of a member of this query, so EndRowSkip has to detach it
    // before the query goes away or the cursor is used for anything else.
    RowSkipCursor->SetScanSkip(&RowSkip);
    return true;
}

void TDataQuery::EndRowSkip() {
    if (RowSkipCursor != nullptr) RowSkipCursor->SetScanSkip(nullptr);
    RowSkipCursor = nullptr;
}

void TDataQuery::CountSkippedRows(TScanCounter& scan) {
    // Skipped rows never reach CountScannedRow, so they are added here, and the tally is zeroed to
    // keep them from being added twice.
    scan.Counter += RowSkip.Skipped;
    RowSkip.Skipped = 0;
}

void TDataQuery::PrepareRowSkip(const TScanCounter& scan) {
    // The first count at which CountRow reports: the rows before it may be passed over.
    const int64_t target = int64_t{LastProgress} + scan.Interval;
    int64_t most = INT32_MAX;
    if (ProgressPercent(scan.Counter, scan.Total) >= target) {
        most = 0;
    } else if (target <= 99 && scan.Total > 0) {
        // Smallest count whose percentage reaches the target, rounded up, less the rows counted so
        // far. With a total of 250, 10 percent last reported and an interval of 5, the target is
        // 15: (15 * 250 + 99) / 100 is 38, and at a count of 30 the cursor may skip 8 rows. Row 37
        // would still give 14 percent.
        most = (target * scan.Total + 99) / 100 - scan.Counter;
    }
    RowSkip.Most = static_cast<int32_t>(std::clamp<int64_t>(most, 0, INT32_MAX));
}

template <class TOnRow>
void TDataQuery::ScanRows(TOnRow&& onRow) {
    // With no row at all the progress counter is not started; the callers report the final 100
    // themselves.
    if (!FirstRow()) return;
    bool abort = false;
    TSourceTable& driving = *FirstSourceTable;
    TScanCounter scan = StartScanCounter(driving.RowCount(), driving.RowPosition());
    const bool skipping = StartRowSkip();
    RunThenCleanUp(
        [&] {
            while (!abort) {
                // Skipped rows are added before the current one is counted, so that the percentage
                // reported includes them.
                if (skipping) CountSkippedRows(scan);
                CountScannedRow(scan, driving.RowPosition(), abort);
                // The callback is run for failing rows too, with false, so that it can release
                // their blobs. It returns false to end the scan. A row on which the user cancels
                // is still handed over; the loop ends at its next test.
                const bool goOn = onRow((!HasRowWhere || EvalWhere()) && (!HasRowJoin || EvalJoin()));
                // Must come before NextRow, which is where the cursor skips and needs the new
                // limit.
                if (skipping) PrepareRowSkip(scan);
                if (!goOn || !NextRow()) break;
            }
        },
        [&] { EndRowSkip(); });
}

void TDataQuery::CountRow(TScanCounter& scan, bool& abort) {
    const uint16_t percent = ProgressPercent(scan.Counter, scan.Total);
    // The row is reported before it is counted. With an interval of 5 and a total of 4, the counts
    // 0, 1, 2 and 3 give 0, 25, 50 and 75, of which the last three are reported.
    if (percent >= LastProgress + scan.Interval) {
        ReportProgress(percent, abort);
        LastProgress = percent;
    }
    ++scan.Counter;
}

void TDataQuery::FinishProgress() {
    // Keeps 100 from being reported twice in a run. The abort answer is ignored, as the work is
    // already done.
    if (LastProgress == 100) return;
    bool abort = false;
    ReportProgress(100, abort);
    LastProgress = 100;
}

void TDataQuery::ReleaseRowBlobs() {
    for (const auto& table : SourceTables) {
        // An empty buffer means that no record is held for the table, so it has no blobs to let
        // go.
        if (table->RecordBuffer.empty()) continue;
        table->Cursor->CopyBlobFields(table->RecordBuffer.data(), true);
        table->Cursor->FreeAllBlobs(true);
    }
}

void TDataQuery::RunSelect() {
    TDataCursor& result = *ResultCursor;
    std::vector<uint8_t>& row = ResultRow;
    row.resize(result.GetRecordSize());
    // TOP can end the scan early only if the rows arrive as they will be returned. Sorting,
    // grouping or removing duplicates afterwards would need rows the scan had not reached.
    const bool topLimits = Top >= 0 && !HasOrderBy && !HasGroupBy && !Distinct;
    std::optional<TGroupTable> groups;
    // Grouping takes one of two paths: in memory during the scan if TGroupTable serves this query,
    // otherwise all rows are written and FinishScan groups them in the table.
    if (TGroupTable::Serves(*this)) groups.emplace(*this);
    int32_t appended = 0;
    // ScanRows resets this only when there is a first row. For an empty source, a 100 left by the
    // last run would make FinishProgress stay silent.
    LastProgress = 0;
    // The rows go in as a fill: the result's view is made once they are all there.
    result.BeginFill();
    RunThenCleanUp(
        [&] {
            ScanRows([&](bool passes) {
                bool stop = false;
                if (passes) {
                    result.InitRecordDefaults(row.data());
                    CopyResultColumns(row.data());
                    if (HasExpressionColumns) CalcExpressionColumns(row.data());
                    // The limit is tested before the row is stored, so with TOP 10 the eleventh
                    // passing row ends the scan and is not added, and TOP 0 stops at the first. A
                    // negative limit means none. For a query grouped in memory, the count is of
                    // rows folded in, not of groups.
                    stop = (MaxRowCount >= 0 && appended == MaxRowCount) || (topLimits && appended == Top);
                    if (!stop) {
                        if (groups) {
                            groups->Fold(row.data());
                        } else {
                            result.AppendRecord(row.data(), false);
                        }
                        ++appended;
                    }
                }
                // Done for every row, passing or not, and only after the append, which still needs
                // the blobs of the record.
                if (ResultHasBlobColumns) {
                    result.FreeAllBlobs(true);
                    ReleaseRowBlobs();
                }
                return !stop;
            });
        },
        [&] { result.EndFill(); });
    // The groups are finished after the fill has ended, and their memory is given back before the
    // sorts begin.
    if (groups) {
        groups->Finish();
        groups.reset();
        SortAfterGrouping(*this);
    } else {
        FinishScan();
    }
    FinishProgress();
}

void TDataQuery::FinishScan() {
    if (HasGroupBy) GroupResult();
    SortAfterGrouping(*this);
}

// Yields exactly one record, whatever number of rows passes. TOP and MaxRowCount play no part: the
// callback always asks for more, so only the user's cancelling cuts the scan short.
void TDataQuery::RunAggregateOnly() {
    TDataCursor& result = *ResultCursor;
    std::vector<uint8_t> row(result.GetRecordSize());
    std::vector<uint8_t> totals(result.GetRecordSize());
    LastProgress = 0;
    // A lone count needs no scan, because the cursor already knows how many records it shows under
    // the conditions placed on it.
    if (CountOnly) {
        assert(SelectList.size() == 1);
        const int32_t count = FirstSourceTable->Cursor->GetRecordCount();
        uint8_t value[kValueBufferSize] = {};
        StoreLE<int32_t>(value, count);
        result.PutTableField(SelectList.front()->ResultPosition, totals.data(), false, value);
        FinishProgress();
    } else {
        bool any = false;
        FirstGroup = 1;
        ScanRows([&](bool passes) {
            if (passes) {
                std::fill(row.begin(), row.end(), 0);
                CopyResultColumns(row.data());
                if (HasExpressionColumns) CalcExpressionColumns(row.data());
                if (!any) {
                    // The first passing row starts the totals: it is accumulated onto itself and
                    // then copied. Later rows are built afresh in row and folded into totals.
                    AccumulateAggregates(true, row.data(), row.data());
                    totals = row;
                    any = true;
                } else {
                    AccumulateAggregates(false, row.data(), totals.data());
                }
            }
            if (ResultHasBlobColumns) ReleaseRowBlobs();
            return true;
        });
        if (!any) {
            // No row passed: the aggregates stay NULL but the counts, which are 0 (as a
            // count-only query answers); the constant items take their values.
            for (const auto& table : SourceTables) table->AtEnd = 1;
            for (const auto& item : SelectList) {
                // Over no rows, SELECT COUNT(*), SUM(x), 5 gives 0, NULL and 5: the count is
                // written here, the sum is left as it is in the zeroed record, and the constant is
                // calculated below with aggregates switched off.
                if (item->Aggregate != akCount) continue;
                uint8_t zero[kValueBufferSize] = {};
                result.PutTableField(item->ResultPosition, totals.data(), false, zero);
            }
            CalcExpressionColumns(totals.data(), false);
        }
        if (HasAvg) FinishAverages(true, totals.data(), totals.data());
    }
    result.AppendRecord(totals.data(), true);
    result.FreeAllBlobs(true);
    FinishProgress();
}

// ---- Result records ------------------------------------------------------------------------------

void TDataQuery::CopyResultColumns(uint8_t* record) {
    TDataCursor& result = *ResultCursor;
    std::vector<uint8_t>& value = ColumnValue;
    for (const auto& item : SelectList) {
        // Expressions are left to CalcExpressionColumns, which the runs call on the same record
        // afterwards.
        if (item->IsExpression) continue;
        TSourceTable* table = ItemTable(*item);
        // True for a joined table without a partner row. Its columns become NULL in the result
        // instead of repeating the last record read.
        const bool noRow = table == nullptr || table->AtEnd || table->RecordBuffer.empty();
        // Tested before the checks for a missing row or field, as COUNT(*) reads no field and must
        // count the row even when its table has none.
        if (item->IsCountStar) {
            value.assign(kValueBufferSize, 0);
            WidenAggregateValue(akCount, ftInt32, value);
            result.PutTableField(item->ResultPosition, record, false, value.data());
            continue;
        }
        if (noRow || item->FieldNumber == 0) {
            result.PutTableField(item->ResultPosition, record, false, nullptr);
            continue;
        }
        TDataCursor& source = *table->Cursor;
        // The stored form is copied directly where the result cursor can do so; on false the value
        // takes the longer way below. Aggregates are kept out because their value still has to be
        // widened.
        if (item->Aggregate == akNone && result.CopyStoredTableField(source, item->FieldNumber, table->RecordBuffer.data(),
                                                                     item->ResultPosition, record)) {
            continue;
        }
        if (item->SourceType == ftBlob && item->Aggregate == akNone) {
            bool isNull = true;
            uint8_t reference[8] = {};
            // The reference is fetched only to learn whether the blob is NULL. The contents are
            // then read from the source and written as a blob of the result.
            source.GetTableField(item->FieldNumber, table->RecordBuffer.data(), isNull, reference);
            if (isNull) {
                result.PutTableField(item->ResultPosition, record, false, nullptr);
                continue;
            }
            const std::string bytes = source.ReadBlobValue(item->FieldNumber, table->RecordBuffer.data());
            WriteResultBlob(result, item->ResultPosition, record, bytes.data(), static_cast<int64_t>(bytes.size()));
            continue;
        }
        // Room for the declared size and 8 bytes more, but never below kValueBufferSize; a
        // negative size counts as 0. Zeroing it each time keeps the tail of a longer earlier value
        // out of this one.
        value.assign(std::max<size_t>(kValueBufferSize, static_cast<size_t>(std::max(item->SourceSize, 0)) + 8), 0);
        bool isNull = true;
        source.GetTableField(item->FieldNumber, table->RecordBuffer.data(), isNull, value.data());
        if (isNull) {
            result.PutTableField(item->ResultPosition, record, false, nullptr);
            continue;
        }
        WidenAggregateValue(item->Aggregate, item->SourceType, value);
        result.PutTableField(item->ResultPosition, record, false, value.data());
    }
}

void TDataQuery::CalcExpressionColumns(uint8_t* record) { CalcExpressionColumns(record, true); }

void TDataQuery::CalcExpressionColumns(uint8_t* record, bool aggregates) {
    TDataCursor& result = *ResultCursor;
    const TFieldValueCallback values{this, &TDataQuery::GetSourceFieldValue};
    std::vector<uint8_t> value;
    for (const auto& item : SelectList) {
        if (!item->IsExpression || item->Expression == nullptr) continue;
        if (!aggregates && item->Aggregate != akNone) continue;
        // For an aggregate only its argument is evaluated per row: SUM(a * b) stores a * b here,
        // and the summing is left to the grouping or to AccumulateAggregates.
        const TExpToken* tree = item->Aggregate != akNone ? item->Expression->GetArgument(0) : item->Expression.get();
        if (tree == nullptr) continue;
        const TExpTokenPtr evaluated = EvaluateExpToken(tree, nullptr, values, LanguageId, SortId);
        if (evaluated->IsNull) {
            result.PutTableField(item->ResultPosition, record, false, nullptr);
            continue;
        }
        if (item->ResultType == ftBlob) {
            int64_t length = std::max(evaluated->DataSize, 0);
            // Text ends at its terminator, not at DataSize, and the search for it stays within
            // BufferSize.
            if ((evaluated->DataType == ftString || evaluated->SubType == fstMemo) && evaluated->Data != nullptr) {
                length = static_cast<int64_t>(strnlen(reinterpret_cast<const char*>(evaluated->Data),
                                                      static_cast<size_t>(std::max(evaluated->BufferSize, 0))));
            }
            WriteResultBlob(result, item->ResultPosition, record, evaluated->Data, length);
            continue;
        }
        value.assign(kValueBufferSize, 0);
        // A value of 300 bytes is cut to 250 and a negative size copies nothing. The rest of the
        // buffer stays zero.
        const int32_t size = std::min(std::max(evaluated->DataSize, 0), kMaxCopiedValue);
        if (evaluated->Data != nullptr && size > 0) std::memcpy(value.data(), evaluated->Data, static_cast<size_t>(size));
        WidenAggregateValue(item->Aggregate, evaluated->DataType, value);
        result.PutTableField(item->ResultPosition, record, false, value.data());
    }
}

// ---- IN (SELECT ...) -----------------------------------------------------------------------------

namespace {

// The filter for one outer value: c = v, c the sub-select's column, v the outer value converted to
// c's type. A NOT copies its operand.
TExpTokenPtr BuildSubSelectFilter(const TExpToken* node, uint16_t languageId, uint16_t sortId) {
    while (node != nullptr && node->TokenClass == tcUnary && node->Code == opNot) node = node->Left;
    // Below any NOT lies the comparison itself, with the outer value on the left and the
    // sub-select's column on the right. The filter is built the other way round, column first.
    assert(node != nullptr && node->Left != nullptr && node->Right != nullptr);
    const TExpToken& column = *node->Right;
    TExpTokenPtr comparison = NewExpTokenPtr();
    comparison->TokenClass = tcBinary;
    comparison->Code = opEqual;
    // assign: g++ 12 reports a false overlap (-Wrestrict) for a literal assigned here.
    comparison->Text.assign(1, '=');
    comparison->DataType = ftBoolean;
    TExpTokenPtr left = NewExpTokenPtr();
    left->TokenClass = tcColumn;
    left->ColumnName = column.ColumnName;
    left->TableName = column.TableName;
    left->FieldNumber = column.FieldNumber;
    left->DataType = column.DataType;
    left->SubType = column.SubType;
    left->SetDataSize(column.DataSize);
    left->Scale = column.Scale;
    // The callback is empty, so the outer value must already be a constant when this runs. The
    // conversion takes its target type from the new column node, whose type, size and scale
    // therefore have to be set first.
    TExpTokenPtr right = EvaluateConstantAsColumnType(left.get(), node->Left, TFieldValueCallback{}, languageId, sortId);
    left->Parent = comparison.get();
    right->Parent = comparison.get();
    comparison->Left = left.release();
    comparison->Right = right.release();
    return comparison;
}

}  // namespace

// Narrows the finished result to the rows equal to one outer value. The first call of a run adds
// the filter; each later one only exchanges its expression, so filters do not pile up with the
// outer rows.
void TDataQuery::ApplySubSelectFilter(TExpToken* equalNode) {
    assert(ResultCursor != nullptr);
    TDataCursor& cursor = *ResultCursor;
    TExpTokenPtr filter = BuildSubSelectFilter(equalNode, LanguageId, SortId);
    if (SubSelectFilter != nullptr) {
        cursor.ApplyFilterExpression(filter.release(), SubSelectFilter);
        return;
    }
    TFilterOptions options;
    options.Expression = filter.get();
    options.OwnsExpression = true;
    options.WithinEarlierFilters = true;
    SubSelectFilter = cursor.AddFilter(options);
    // Ownership is given up only after AddFilter has returned: if it throws, the tree is still
    // freed here.
    filter.release();
    cursor.ActivateFilter(SubSelectFilter);
}

// After ApplySubSelectFilter this is the number of rows equal to the outer value. Without a result
// cursor it is 0.
int64_t TDataQuery::GetResultRecordCount() { return ResultCursor != nullptr ? ResultCursor->GetRecordCount() : 0; }

// Static, with the query passed as an untyped owner, so that it can serve as a field value
// callback. It reads from a record of the result, whereas GetSourceFieldValue serves the source
// tables, and needs an open result cursor.
bool TDataQuery::GetResultFieldValue(void* owner, const uint8_t* record, TExpToken& column) {
    auto* query = static_cast<TDataQuery*>(owner);
    assert(query->ResultCursor != nullptr);
    return TDataCursor::ReadFilterColumnValue(query->ResultCursor, record, column);
}

}  // namespace kavori::sql
