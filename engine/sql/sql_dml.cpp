// INSERT, UPDATE and DELETE: the binding of target columns and values at preparation, the runs, the
// transaction a run opens for itself when none is active, and its commit rule.
//
// Outside a transaction INSERT ... SELECT, UPDATE and DELETE start their own and commit it every
// interval rows (COMMIT INTERVAL, else one derived from the record cache) and for good at the end;
// an error rolls back what came after the last of those commits. Inside the caller's transaction
// they commit only when COMMIT INTERVAL is written, and never end or roll back the transaction.
#include <algorithm>
#include <cassert>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/cursor_descs.h"
#include "engine/core/engine_session.h"
#include "engine/core/key_ranges.h"
#include "engine/expressions/exp_checker.h"
#include "engine/expressions/exp_evaluator.h"
#include "engine/expressions/exp_wire.h"
#include "engine/expressions/value_convert.h"
#include "engine/sql/sql_data_query.h"
#include "engine/sql/sql_statement.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/field_keys.h"
#include "engine/storage/field_types.h"

namespace kavori::sql {

namespace {

constexpr std::string_view kUpdateValuesContext = "update values";
constexpr std::string_view kInsertValuesContext = "insert values";
constexpr size_t kMaxCopiedValue = kConvertBufferSize;  // bytes of a value copied into a field

bool BindSourceColumn(void* owner, TExpToken* column) {
    return static_cast<TDataQuery*>(owner)->BindSourceColumn(column);
}

bool IsDateTimeType(uint8_t type) { return type == ftDate || type == ftTime || type == ftTimeStamp; }

// The size ConvertFieldValue takes: characters for a string, bytes for every other type.
uint8_t ConvertSize(uint8_t type, int32_t dataSize) {
    if (type == ftString) return static_cast<uint8_t>(std::clamp<int32_t>(dataSize - 1, 0, kMaxConvertText));
    return static_cast<uint8_t>(std::clamp<int32_t>(dataSize, 0, 255));
}

// The text of a constant in the binding messages: a string's value, else its source text.
std::string ConstantText(const TExpToken& constant) {
    if (constant.DataType == ftString && constant.Data != nullptr) {
        return std::string(reinterpret_cast<const char*>(constant.Data),
                           strnlen(reinterpret_cast<const char*>(constant.Data),
                                   static_cast<size_t>(std::max(constant.BufferSize, 0))));
    }
    return constant.Text;
}

// The transaction of one data-changing run and its commit rule.
class TChangeTransaction {
public:
    TChangeTransaction(TDataQuery& query, TDataCursor& target)
        : Query(query), Target(target), Directory(*target.Directory()), Own(!Directory.InTransaction()) {
        Interval = Query.CommitInterval;
        if (Own && !Query.CommitIntervalGiven) Interval = Query.ImplicitCommitInterval(target);
        // An interval of 0 (written, or a record larger than twice the cache) commits every row.
        Interval = std::max(Interval, 1);
        if (Own) Directory.StartTransaction();
    }

    TChangeTransaction(const TChangeTransaction&) = delete;
    TChangeTransaction& operator=(const TChangeTransaction&) = delete;

    // After each affected row.
    void RowDone() {
        ++Count;
        const bool commits = Own || Query.CommitIntervalGiven;
        if (!Own) Query.RowsAffected = Count;
        if (commits && Count % Interval == 0) {
            // A commit that keeps the tables in their transaction clears the directory's mark;
            // starting again sets it back and changes nothing for the tables.
            Directory.Commit(false, Query.Flush != 0);
            Directory.StartTransaction();
            Target.SaveChangeCounters();
            Query.RowsAffected = Count;
        }
    }

    // The run ended (also when cancelled): the statement's own transaction is committed.
    void Finish() {
        if (!Own) return;
        Own = false;
        Directory.Commit(true, Query.Flush != 0);
        Query.RowsAffected = Count;
    }

    // The run failed: the statement's own transaction is rolled back.
    void Abandon() {
        if (!Own) return;
        Own = false;
        Directory.Rollback();
    }

private:
    TDataQuery& Query;
    TDataCursor& Target;
    TDataDirectory& Directory;
    bool Own;
    int32_t Interval = 1;
    int32_t Count = 0;  // rows affected so far
};

// Runs `body` inside the run's change transaction: committed with the rows affected when the body
// returns (also after a cancel), rolled back when it raises. Progress ends at 100.
template <typename Body>
void RunChange(TDataQuery& query, TDataCursor& target, Body body) {
    TChangeTransaction transaction(query, target);
    try {
        body(transaction);
        transaction.Finish();
        query.FinishProgress();
    } catch (...) {
        transaction.Abandon();
        throw;
    }
}

}  // namespace

// ---- Binding -------------------------------------------------------------------------------------

void TDataQuery::ValuesFromSelect() {
    assert(InsertSource != nullptr);
    const TDataQuery& source = *InsertSource;
    Values.clear();
    for (const auto& item : source.SelectList) {
        auto value = std::make_unique<TUpdateValue>(this);
        value->ExpressionText = item->ExpressionText;
        if (source.Live) {
            value->Expression = TExpTokenPtr(CopyExpTokenTree(item->Expression.get()));
        } else {
            TExpTokenPtr column = NewExpTokenPtr();
            column->TokenClass = tcColumn;
            column->FieldNumber = item->ResultPosition;
            column->ColumnName = item->ResultName;
            column->Text = item->ResultName;
            column->TableName = item->TableName;
            column->DataType = item->ResultType;
            column->SubType = item->ResultSubType;
            column->SetDataSize(item->ResultSize);
            column->Scale = item->ResultScale;
            value->Expression = std::move(column);
        }
        Values.push_back(std::move(value));
    }
}

void TDataQuery::AddTargetColumns(TSourceTable& table, size_t position) {
    std::vector<std::unique_ptr<TResultField>> fields;
    AddTableColumns(table, fields);
    std::vector<std::unique_ptr<TUpdateField>> columns;
    for (const auto& field : fields) {
        auto column = std::make_unique<TUpdateField>(this);
        column->ColumnName = field->ColumnName;
        column->TableName = table.CorrelationName;
        column->FieldNumber = field->FieldNumber;
        column->DataType = field->SourceType;
        column->SubType = field->SourceSubType;
        column->DataSize = field->SourceSize;
        column->Scale = field->SourceScale;
        column->ColumnText = field->ColumnName;
        columns.push_back(std::move(column));
    }
    TargetColumns.insert(TargetColumns.begin() + static_cast<std::ptrdiff_t>(position),
                         std::make_move_iterator(columns.begin()), std::make_move_iterator(columns.end()));
}

void TDataQuery::ResolveTargetColumns(bool insertMode) {
    const auto invalid = [this](const TUpdateField& column) {
        RaiseSqlError("Invalid column name '" + column.ColumnName + "' or table correlation name '" +
                      column.TableName + "' specified in table columns");
    };
    for (size_t i = 0; i < TargetColumns.size();) {
        TUpdateField& column = *TargetColumns[i];
        uint16_t number = 0;
        if (column.ColumnName == "*") {
            if (!insertMode) invalid(column);
            TSourceTable* table = FindSourceTable(column.TableName, column.ColumnName, number);
            if (table == nullptr) invalid(column);
            TargetColumns.erase(TargetColumns.begin() + static_cast<std::ptrdiff_t>(i));
            const size_t before = TargetColumns.size();
            AddTargetColumns(*table, i);
            i += TargetColumns.size() - before;
            continue;
        }
        TSourceTable* table = FindSourceTable(column.TableName, column.ColumnName, number);
        TFieldDescImage desc{};
        if (table == nullptr || number == 0 || !table->Cursor->FindFieldByName(column.ColumnName, desc.data())) {
            invalid(column);
        }
        column.TableName = table->CorrelationName;
        column.ColumnName = cursordesc::FieldName(desc.data());
        column.FieldNumber = number;
        column.DataType = desc[kFieldDescTypeOfs];
        column.SubType = desc[kFieldDescSubTypeOfs];
        column.DataSize = desc[kFieldDescPhysSizeOfs];
        column.Scale = desc[kFieldDescPhysDecimalsOfs];
        ++i;
    }
    if (TargetColumns.size() != Values.size()) {
        RaiseSqlError("The number of values must match the number of table columns");
    }
    ResultHasBlobColumns = 0;
    for (const auto& column : TargetColumns) {
        if (column->DataType == ftBlob) ResultHasBlobColumns = 1;
    }
}

void TDataQuery::CheckValueTypes() {
    if (InsertFromSelect) return;  // the SELECT typed its columns
    const TColumnBindCallback binder{this, sql::BindSourceColumn, this};
    for (size_t i = 0; i < Values.size(); ++i) {
        const TUpdateField& column = *TargetColumns[i];
        TExpToken* tree = Values[i]->Expression.get();
        assert(tree != nullptr);
        if (Kind == skUpdate) {
            CheckExpTokenTree(KAVORI_SQLPARSE, {}, {}, kUpdateValuesContext, tree, nullptr, binder, false, false);
        } else {
            CheckExpTokenTree(KAVORI_SQLPARSE, {}, {}, kInsertValuesContext, tree, nullptr, {}, false, false);
        }
        if (tree->TokenClass != tcConstant || tree->IsParameter || tree->IsNull) continue;
        if (tree->DataType == column.DataType) continue;
        if (tree->DataType == ftString && IsDateTimeType(column.DataType)) {
            const std::string text = ConstantText(*tree);
            char buffer[kConvertBufferSize] = {};
            std::memcpy(buffer, text.data(), std::min(text.size(), kMaxConvertText));
            if (!TextToDateTimeStorage(buffer, column.DataType, sizeof buffer)) {
                RaiseSqlError("Date, time, or timestamp expression expected, instead found '" + text +
                              "' in update values");
            }
            tree->DataType = column.DataType;
            tree->SubType = column.SubType;
            tree->SetDataSize(column.DataSize);
            tree->Scale = column.Scale;
            std::memcpy(tree->Data, buffer, static_cast<size_t>(column.DataSize));
            continue;
        }
        if (!CheckOperatorTypes(opEqual, column.DataType, column.SubType, tree->DataType, tree->SubType)) {
            RaiseSqlError("Type mismatch between column '" + column.ColumnName + "' and constant '" +
                          ConstantText(*tree) + "' in update values");
        }
    }
}

// ---- Evaluation ----------------------------------------------------------------------------------

TExpTokenPtr TDataQuery::EvaluateConstant(const TExpToken* tree) const {
    return EvaluateExpToken(tree, nullptr, {}, LanguageId, SortId);
}

TExpTokenPtr TDataQuery::EvaluateOnResultRow(TDataQuery& other, const uint8_t* record, const TExpToken* tree) const {
    return EvaluateExpToken(tree, record, TFieldValueCallback{&other, &TDataQuery::GetResultFieldValue}, LanguageId,
                            SortId);
}

TExpTokenPtr TDataQuery::EvaluateOnSourceRow(const TExpToken* tree) {
    return EvaluateExpToken(tree, nullptr, TFieldValueCallback{this, &TDataQuery::GetSourceFieldValue}, LanguageId,
                            SortId);
}

bool TDataQuery::ResumeAfterDelete() { return FirstSourceTable->ResumeJoined(); }

void TDataQuery::StoreTargetValue(TDataCursor& cursor, uint8_t* record, const TUpdateField& column,
                                  const TUpdateValue& value, const TExpToken& evaluated, bool replaceBlob,
                                  std::string_view statementName) {
    // A BLOB that is replaced, by NULL too, is emptied through the BLOB itself: the record's post
    // then gives its blocks back to the free chain. Writing a null slot over it would leave them
    // held by no record.
    if (evaluated.IsNull && !(column.DataType == ftBlob && replaceBlob)) {
        cursor.PutTableField(column.FieldNumber, record, false, nullptr);
        return;
    }
    const bool text = evaluated.DataType == ftString || (evaluated.DataType == ftBlob && evaluated.SubType == fstMemo);
    int64_t length = evaluated.IsNull ? 0 : std::max(evaluated.DataSize, 0);
    if (text && evaluated.Data != nullptr) {
        length = static_cast<int64_t>(strnlen(reinterpret_cast<const char*>(evaluated.Data),
                                              static_cast<size_t>(std::min<int64_t>(length, evaluated.BufferSize))));
    }
    if (column.DataType == ftBlob) {
        const auto raise = [&cursor](uint16_t code) { RaiseEngineError(code, {}, {}, {}, cursor.TableName()); };
        int64_t size = 0;
        if (const uint16_t code = cursor.OpenBlob(column.FieldNumber, record, 2, true, false, size); code != 0) {
            raise(code);
        }
        if (replaceBlob) {
            if (const uint16_t code = cursor.TruncateBlob(column.FieldNumber, record, 0, true); code != 0) raise(code);
        }
        if (length > 0) {
            if (const uint16_t code = cursor.PutBlob(column.FieldNumber, record, 0, evaluated.Data, length, true);
                code != 0) {
                raise(code);
            }
        }
        return;
    }
    uint8_t buffer[kConvertBufferSize + 1] = {};
    uint8_t sourceType = evaluated.DataType;
    int32_t sourceSize = evaluated.DataSize;
    if (text) {
        // A memo gives its text as a string does; either is cut to the longest string value.
        sourceType = ftString;
        const auto kept = static_cast<size_t>(std::min<int64_t>(length, kMaxConvertText));
        if (kept > 0) std::memcpy(buffer, evaluated.Data, kept);
        sourceSize = static_cast<int32_t>(kept) + 1;
    } else if (evaluated.Data != nullptr && length > 0) {
        std::memcpy(buffer, evaluated.Data, std::min<size_t>(static_cast<size_t>(length), kMaxCopiedValue));
    }
    if (sourceType != column.DataType || column.DataType == ftString) {
        if (!ConvertFieldValue(sourceType, ConvertSize(sourceType, sourceSize), evaluated.Scale, column.DataType,
                               ConvertSize(column.DataType, column.DataSize), column.Scale, buffer)) {
            RaiseSqlError("Type mismatch between column " + column.ColumnName + " and constant value " +
                          value.ExpressionText + " in " + std::string(statementName) + " statement");
        }
    }
    cursor.PutTableField(column.FieldNumber, record, false, buffer);
}

int32_t TDataQuery::ImplicitCommitInterval(const TDataCursor& target) const {
    const TDataSession& session = *Statement->GetSession();
    const int32_t recordSize = std::max<int32_t>(target.GetRecordSize(), 1);
    return std::min(2 * session.RecordCacheSize / recordSize, session.RecordCacheCount);
}

// ---- Runs ----------------------------------------------------------------------------------------

void TDataQuery::RunDataChange() {
    assert(FirstSourceTable != nullptr);
    ResetSourceTables();
    ClearRowJoin();
    RowsAffected = 0;
    switch (Kind) {
        case skInsert:
            if (InsertFromSelect) {
                RefreshSourceTables();
                CheckIdentityTables();
                RunInsertSelect();
            } else {
                RunInsertValues();
            }
            break;
        case skUpdate:
        case skDelete:
            CheckWhere();
            CheckRowWhere();
            if (SourceTables.size() > 1) CheckJoinConditions();
            RefreshSourceTables();
            CheckIdentityTables();
            if (Kind == skUpdate) {
                RunUpdate();
            } else {
                RunDelete();
            }
            break;
        default:
            assert(false);
    }
}

namespace {

// A VALUES item that is a constant or a parameter stands for itself: evaluating it would only copy
// it (with a buffer of at least its size, which it must then have already).
const TExpToken* StoredConstant(const TExpToken* tree) {
    if (tree == nullptr || tree->TokenClass != tcConstant || tree->Left != nullptr || tree->Right != nullptr ||
        !tree->Arguments.empty()) {
        return nullptr;
    }
    const bool holdsValue =
        tree->IsNull || tree->DataSize <= 0 || (tree->Data != nullptr && tree->BufferSize >= tree->DataSize);
    return holdsValue ? tree : nullptr;
}

}  // namespace

void TDataQuery::RunInsertValues() {
    TSourceTable& target = *FirstSourceTable;
    TDataCursor& cursor = *target.Cursor;
    cursor.SuppressAutoInc(NoAutoInc != 0);
    RowsAffected = 0;
    if (target.RecordBuffer.empty()) target.AllocRecordBuffer();
    uint8_t* record = target.RecordBuffer.data();
    cursor.InitRecordDefaults(record);
    try {
        for (size_t i = 0; i < TargetColumns.size(); ++i) {
            const TExpToken* expression = Values[i]->Expression.get();
            TExpTokenPtr evaluated;
            const TExpToken* value = StoredConstant(expression);
            if (value == nullptr) value = (evaluated = EvaluateConstant(expression)).get();
            StoreTargetValue(cursor, record, *TargetColumns[i], *Values[i], *value, false, "INSERT");
        }
        cursor.AppendRecord(record, false);
    } catch (...) {
        cursor.FreeAllBlobs(true);
        throw;
    }
    cursor.FreeAllBlobs(true);
    RowsAffected = 1;
}

void TDataQuery::RunInsertSelect() {
    assert(InsertSource != nullptr && InsertSource->ResultCursor != nullptr);
    TDataQuery& source = *InsertSource;
    TDataCursor& result = *source.ResultCursor;
    TSourceTable& target = *FirstSourceTable;
    TDataCursor& cursor = *target.Cursor;
    cursor.SuppressAutoInc(NoAutoInc != 0);
    std::vector<uint8_t> row(result.GetRecordSize());
    if (target.RecordBuffer.empty()) target.AllocRecordBuffer();
    uint8_t* record = target.RecordBuffer.data();

    RunChange(*this, cursor, [&](TChangeTransaction& transaction) {
        bool abort = false;
        TScanCounter progress = StartScanCounter(result.GetRecordCount(), 0);
        const auto insert = [&](const uint8_t* selected) {
            CountRow(progress, abort);
            cursor.InitRecordDefaults(record);
            try {
                for (size_t i = 0; i < TargetColumns.size(); ++i) {
                    const TExpTokenPtr value = EvaluateOnResultRow(source, selected, Values[i]->Expression.get());
                    StoreTargetValue(cursor, record, *TargetColumns[i], *Values[i], *value, false, "INSERT");
                }
                cursor.AppendRecord(record, false);
            } catch (...) {
                cursor.FreeAllBlobs(true);
                throw;
            }
            cursor.FreeAllBlobs(true);
            transaction.RowDone();
        };
        result.SetToBegin();
        if (source.Live && result.Table() == cursor.Table()) {
            // The SELECT reads the table it fills: its rows are taken before the first append,
            // which the live cursor would otherwise read again.
            std::vector<std::vector<uint8_t>> rows;
            while (result.GetNextRecord(row.data()) == 0) rows.push_back(row);
            for (const auto& selected : rows) {
                if (abort) break;
                insert(selected.data());
            }
        } else {
            while (!abort && result.GetNextRecord(row.data()) == 0) insert(row.data());
        }
    });
}

void TDataQuery::RunUpdate() {
    TSourceTable& target = *FirstSourceTable;
    TDataCursor& cursor = *target.Cursor;
    cursor.SuppressAutoInc(NoAutoInc != 0);
    // Record order: the target's bookmarks are record numbers, which no change of a key moves.
    cursor.SetIndexNumber(kPhysicalOrder);
    PlaceConditions();
    assert(FirstSourceTable == &target);

    RunChange(*this, cursor, [&](TChangeTransaction& transaction) {
        // Every row that passes is found before the first change: a changed record may leave
        // the filtered view the loop walks (a key out of the WHERE's index range, a filtered
        // field changed), and the loop would lose its place.
        std::vector<uint8_t> rows;
        if (FirstRow()) {
            do {
                if ((!HasRowWhere || EvalWhere()) && (!HasRowJoin || EvalJoin())) target.SaveJoinedRow(rows);
            } while (NextRow());
        }
        // Without filters every saved record can be reached again, changed or not.
        ResetSourceTables();

        bool abort = false;
        TScanCounter progress = StartScanCounter(cursor.GetRecordCount(), -1);
        // The values are read from the joined rows' buffers; the edit goes to a record of its own.
        std::vector<uint8_t> edit(cursor.GetRecordSize());
        int32_t lastModified = -1;
        for (size_t at = 0; at < rows.size() && !abort;) {
            at += target.RestoreJoinedRow(rows.data() + at);
            CountScannedRow(progress, cursor.GetRecordNumber(), abort);
            std::copy(target.RecordBuffer.begin(), target.RecordBuffer.end(), edit.begin());
            if (const uint16_t code = cursor.GetCurrentRecord(edit.data(), true); code != 0) {
                RaiseEngineError(code, {}, {}, {}, cursor.TableName());
            }
            try {
                for (size_t i = 0; i < TargetColumns.size(); ++i) {
                    const TExpTokenPtr value = EvaluateOnSourceRow(Values[i]->Expression.get());
                    StoreTargetValue(cursor, edit.data(), *TargetColumns[i], *Values[i], *value, true, "UPDATE");
                }
                cursor.ModifyRecord(edit.data(), true, false);
                cursor.FreeAllBlobs(true);
                if (const uint16_t code = cursor.GetCurrentRecord(target.RecordBuffer.data(), false); code != 0) {
                    RaiseEngineError(code, {}, {}, {}, cursor.TableName());
                }
                if (cursor.GetRecordNumber() != lastModified) {
                    lastModified = cursor.GetRecordNumber();
                    transaction.RowDone();
                }
            } catch (...) {
                cursor.CancelRecord();
                cursor.FreeAllBlobs(true);
                throw;
            }
        }
    });
}

void TDataQuery::RunDelete() {
    TSourceTable& target = *FirstSourceTable;
    TDataCursor& cursor = *target.Cursor;
    PlaceConditions();
    assert(FirstSourceTable == &target);

    RunChange(*this, cursor, [&](TChangeTransaction& transaction) {
        bool abort = false;
        TScanCounter progress = StartScanCounter(cursor.GetRecordCount(), -1);
        if (FirstRow()) {
            while (!abort) {
                CountScannedRow(progress, cursor.GetRecordNumber(), abort);
                bool more = false;
                if ((!HasRowWhere || EvalWhere()) && (!HasRowJoin || EvalJoin())) {
                    cursor.DeleteRecord(target.RecordBuffer.data(), false);
                    transaction.RowDone();
                    more = ResumeAfterDelete();
                } else {
                    more = NextRow();
                }
                if (!more) break;
            }
        }
    });
}

}  // namespace kavori::sql
