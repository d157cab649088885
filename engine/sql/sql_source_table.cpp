/*
 * Runs the joins of a query as a nested loop over its source tables. Each source table owns a
 * cursor, a buffer with its current row and the links to the tables joined below it; a link holds
 * the join condition. For each outer row a link copies its condition with the outer columns
 * replaced by their current values, then either seeks the target's index with it or sets it as a
 * filter on the target's cursor. Stepping recurses through the links, so a table has to be open,
 * and its outer tables positioned, before its own rows are asked for. A table that found no row is
 * marked by AtEnd, and its columns then read as NULL.
 */
#include "engine/sql/sql_source_table.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <vector>

#include "engine/core/cursor_descs.h"
#include "engine/core/cursor_filter.h"
#include "engine/core/data_directory.h"
#include "engine/core/engine_session.h"
#include "engine/expressions/exp_prepare.h"
#include "engine/expressions/exp_wire.h"
#include "engine/sql/sql_data_query.h"
#include "engine/sql/sql_statement.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/field_types.h"
#include "engine/storage/utilities.h"

namespace kavori::sql {

namespace {

constexpr std::string_view kTableExt = ".DAT";
// The clause a link condition comes from, as messages name it.
constexpr std::string_view kConditionContext = "WHERE or JOIN clause";

// Relies on the comparison codes being one unbroken range from opEqual to opLessEqual; a code
// placed between them would count as a comparison here.
bool IsComparison(const TExpToken* node) {
    return (node->TokenClass == tcBinary || node->TokenClass == tcPartialCompare) && node->Code >= opEqual &&
           node->Code <= opLessEqual;
}

// Covers just the four ordering operators. Other codes give an empty text, so callers ask only
// after MirroredOperator has returned a different code, which is one of these four.
std::string_view OperatorText(uint8_t code) {
    switch (code) {
        case opGreater:
            return ">";
        case opLess:
            return "<";
        case opGreaterEqual:
            return ">=";
        case opLessEqual:
            return "<=";
        default:
            return {};
    }
}

}  // namespace

// The untyped pointer must be a TQueryStatement, since it is cast back without a check.
bool RequestStatementPassword(void* statement, TDataCursor* /*cursor*/) {
    return static_cast<TQueryStatement*>(statement)->RequestPassword();
}

// Takes over both operands: they are released into the raw Left and Right links of the new node.
TExpTokenPtr NewBooleanNode(uint8_t code, std::string text, TExpTokenPtr left, TExpTokenPtr right) {
    TExpTokenPtr node = NewExpTokenPtr();
    node->TokenClass = tcBinary;
    node->Code = code;
    node->Text = std::move(text);
    node->DataType = ftBoolean;
    node->Left = left.release();
    node->Right = right.release();
    return node;
}

// Gives the operator that keeps a comparison true when its operands change sides: 5 < x becomes x
// > 5. Codes outside the four ordering ones, equality among them, come back unchanged.
uint8_t MirroredOperator(uint8_t code) {
    switch (code) {
        case opGreater:
            return opLess;
        case opLess:
            return opGreater;
        case opGreaterEqual:
            return opLessEqual;
        case opLessEqual:
            return opGreaterEqual;
        default:
            return code;
    }
}

// Turns every comparison under the connectives round in place, with a work list instead of
// recursion. The operands of a comparison are swapped but not searched, so a comparison nested
// inside an operand stays as written.
void MirrorJoinCondition(TExpToken* tree) {
    std::vector<TExpToken*> pending;
    if (tree != nullptr) pending.push_back(tree);
    while (!pending.empty()) {
        TExpToken* node = pending.back();
        pending.pop_back();
        // Tested before the class branches below, because an ordinary comparison is a tcBinary
        // node too and would otherwise be descended into as if it were AND or OR.
        if (IsComparison(node)) {
            std::swap(node->Left, node->Right);
            const uint8_t mirrored = MirroredOperator(node->Code);
            if (mirrored != node->Code) {
                node->Code = mirrored;
                node->Text = OperatorText(mirrored);
            }
        } else if (node->TokenClass == tcUnary) {
            if (node->Left != nullptr) pending.push_back(node->Left);
        } else if (node->TokenClass == tcBinary) {
            if (node->Left != nullptr) pending.push_back(node->Left);
            if (node->Right != nullptr) pending.push_back(node->Right);
        }
    }
}

// ---- TTableJoin ---------------------------------------------------------------------------------

TTableJoin::TTableJoin(TSourceTable* owner, uint8_t joinType, TExpTokenPtr condition, TSourceTable* target)
    : Owner(owner), JoinType(joinType), Target(target), Condition(std::move(condition)) {}

// A chain link has no condition yet: the first one given turns it into a real join of the given
// type. On later calls joinType is ignored and the condition is combined with the one held.
void TTableJoin::AddCondition(uint8_t joinType, TExpTokenPtr condition) {
    if (condition == nullptr) return;
    if (JoinType == jtChain) {
        assert(Condition == nullptr);
        JoinType = joinType;
        Condition = std::move(condition);
        return;
    }
    // The connective comes from the node the condition hung under, so that node must still be
    // alive. For a.x = b.x OR a.y = b.y the second half is added with OR; a condition without a
    // parent is added with AND.
    const TExpToken* parent = condition->Parent;
    const uint8_t code = parent != nullptr ? parent->Code : static_cast<uint8_t>(opAnd);
    std::string text = parent != nullptr ? parent->Text : std::string("AND");
    Condition = NewBooleanNode(code, std::move(text), std::move(Condition), std::move(condition));
}

void TTableJoin::Mirror() { MirrorJoinCondition(Condition.get()); }

// ---- TSourceTable -------------------------------------------------------------------------------

TSourceTable::TSourceTable(TDataQuery* query) : Query(query) {}

// The links go first, while this table's cursor is still open. Destroying a link that placed a
// filter looks at its target's cursor, so the target must still exist at that point.
TSourceTable::~TSourceTable() {
    Links.clear();
    Close();
}

// Closes whatever was open, opens the directory in the session and then the cursor on it. The
// cursor is writable only when liveAllowed is set.
void TSourceTable::Open(bool liveAllowed) {
    Close();
    TQueryStatement* statement = Query->Statement;
    TDataSession* session = statement->GetSession();
    if (session->Hosted) {
        // A server names its databases; its hooks give their folders.
        std::string path;
        // Stays false for an in-memory table, where the flag hook is not called.
        bool flag = false;
        if (InMemory) {
            session->DoGetDirectoryPath(path);
        } else {
            session->DoMapDirectory(Database, path);
            session->DoGetDirectoryFlag(Database, flag);
        }
        Directory = session->OpenDirectory(Database, path);
        Directory->DirectoryFlag = flag;
    } else if (InMemory) {
        Directory = session->OpenDirectory(kMemoryDatabaseName, {});
    } else {
        Directory = session->OpenDirectory(Database, Database);
    }
    Cursor = std::make_unique<TDataCursor>(Directory);
    Cursor->SetTableName(TableName);
    Cursor->SetReadOnly(!liveAllowed);
    Cursor->SetExclusive(false);
    Cursor->SetInMemory(InMemory != 0);
    Cursor->SetLiveResult(true);
    {
        // The scope covers the Open call alone, so the statement answers password requests just
        // while the table is being opened.
        TOpenPasswordScope password(*Cursor, statement);
        Cursor->Open();
    }
    // Left empty until the first row is read; Next sizes it from the open cursor.
    RecordBuffer = {};
}

// The cursor is destroyed before its directory is closed because it was created on that directory.
// Calling this on a closed table does nothing.
void TSourceTable::Close() {
    RecordBuffer = {};
    Cursor.reset();
    if (Directory != nullptr) {
        // The member is cleared before the call, so a raise in CloseDirectory cannot lead to the
        // same directory being closed a second time.
        TDataDirectory* directory = Directory;
        Directory = nullptr;
        directory->Session()->CloseDirectory(directory);
    }
}

uint16_t TSourceTable::FindFieldNumber(std::string_view name) const {
    assert(Cursor != nullptr);
    return Cursor->FindFieldNumber(name);
}

// Field numbers start at 1, so descriptor 1 is the first field. The table must be open and have at
// least one field.
void TSourceTable::GetFirstField(uint16_t& number, std::string& name) const {
    assert(Cursor != nullptr && Cursor->GetFieldCount() > 0);
    TFieldDescImage desc{};
    Cursor->GetFieldDesc(1, desc.data());
    number = cursordesc::FieldNumber(desc.data());
    name = cursordesc::FieldName(desc.data());
}

void TSourceTable::AllocRecordBuffer() {
    assert(Cursor != nullptr);
    RecordBuffer.assign(Cursor->GetRecordSize(), 0);
}

void TSourceTable::RaiseError(std::string_view message) const {
    RaiseEngineError(KAVORI_SQLPARSE, {}, {}, Query->Statement->Directory->GetName(), TableName, {}, {},
                     message.substr(0, kMaxSqlTextLength));
}

// Splits a table reference into a table name and the database holding it. It has no effect while
// the cursor is open, since the cursor was opened under the old names.
void TSourceTable::SetTableName(const std::string& tableReference) {
    if (Cursor != nullptr && Cursor->IsOpen()) return;
    const std::string name = BackslashesToSlashes(tableReference);
    if (name == TableName) return;
    const TDataDirectory* statementDirectory = Query->Statement->Directory;
    const bool hosted = statementDirectory->Session()->Hosted;
    TableName = StripFileExtOfName(name, kTableExt);
    if (InMemory) {
        Database = kMemoryDatabaseName;
    } else if (PathHasDriveOrDir(name)) {
        // The cut keeps the delimiter: data/orders gives the folder data/, which becomes data
        // below. Without a hosted session a lone / is kept as the root, and a folder ending in a
        // colon keeps the colon.
        const size_t cut = name.find_last_of("/:");
        std::string folder = cut == std::string::npos ? std::string() : name.substr(0, cut + 1);
        if (hosted) {
            folder = TrimPathDelimiters(folder);
        } else if (folder.size() > 1 && folder.back() == '/') {
            folder.pop_back();
        }
        Database = folder;
    } else if (hosted || statementDirectory->Path.empty()) {
        Database = statementDirectory->Name;
    } else {
        Database = statementDirectory->Path;
    }
    // A name given earlier stays; the table name only fills in when there is none.
    if (CorrelationName.empty()) CorrelationName = TableName;
}

void TSourceTable::SetCorrelationName(std::string_view name) {
    if (Cursor != nullptr && Cursor->IsOpen()) return;
    CorrelationName = name;
}

// Keeps one link for each pair of target and join type, and a chain link to the target is reused
// for whichever type comes first. A condition of another type for the same target gets a link of
// its own.
void TSourceTable::AddJoin(uint8_t joinType, TExpTokenPtr condition, TSourceTable* target) {
    for (const auto& link : Links) {
        if (link->Target == target && (link->JoinType == jtChain || link->JoinType == joinType)) {
            link->AddCondition(joinType, std::move(condition));
            return;
        }
    }
    Links.push_back(std::make_unique<TTableJoin>(this, joinType, std::move(condition), target));
}

// Looks at direct links only; a table reached through another one does not count, nor does a chain
// link.
bool TSourceTable::IsJoinedTo(const TSourceTable* target) const {
    for (const auto& link : Links)
        if (link->Target == target && link->JoinType != jtChain) return true;
    return false;
}

}  // namespace kavori::sql

// ---- Link filters -------------------------------------------------------------------------------

namespace kavori::sql {

namespace {

// A node with the source's fields and value and no links of its own.
TExpTokenPtr CopyNode(const TExpToken& source, TExpToken* parent) {
    TExpTokenPtr copy = NewExpTokenPtr();
    copy->Assign(source);
    copy->Left = nullptr;
    copy->Right = nullptr;
    copy->Arguments.clear();
    copy->AdoptLinks();
    copy->Parent = parent;
    return copy;
}

}  // namespace

// Rewrites a join condition into one on the target alone, leaving the original untouched so that
// it can be copied again for the next outer row. Columns of other tables become constants read
// through the callback, and target columns are kept. A null tree gives a null result, meaning no
// condition.
TExpTokenPtr CopyConditionWithOuterValues(const TExpToken* tree, const TFieldValueCallback& values,
                                          uint16_t languageId, uint16_t sortId, const TSourceTable* target) {
    if (tree == nullptr) return nullptr;
    struct TPending {
        const TExpToken* Source;
        TExpToken** Slot;   // where the copy goes
        TExpToken* Parent;  // the copied node it hangs under; nil at the root
    };
    // Doubles as the marker for the top of the tree: the node placed in this slot is the one the
    // result takes ownership of.
    TExpToken* root = nullptr;
    TExpTokenPtr result;
    std::vector<TPending> pending{{tree, &root, nullptr}};
    // Every node made is linked into the result at once, so a raise frees what was made.
    const auto place = [&](TExpTokenPtr node, const TPending& at) {
        TExpToken* made = node.release();
        *at.Slot = made;
        if (at.Slot == &root) result.reset(made);
        return made;
    };
    const auto constant = [&](TExpTokenPtr value, TExpToken* parent) {
        value->Parent = parent;
        return value.release();
    };
    while (!pending.empty()) {
        const TPending next = pending.back();
        pending.pop_back();
        const TExpToken& source = *next.Source;
        // The comparison of an outer operand with one of the target's: the target's side stays.
        if (IsComparison(&source) && !ExpTokenHasColumnOf(source.Left, target) &&
            ExpTokenHasColumnOf(source.Right, target)) {
            // With 5 as the outer value, outer.a < target.b becomes target.b > 5: the operator is
            // mirrored, the constant goes to the right and the target's operand to the left.
            TExpToken* copy = place(CopyNode(source, next.Parent), next);
            const uint8_t mirrored = MirroredOperator(source.Code);
            if (mirrored != source.Code) {
                copy->Code = mirrored;
                copy->Text = OperatorText(mirrored);
            }
            // The outer operand is evaluated with the target's operand beside it as the model for
            // its type, unlike the plain evaluation used for other outer columns below.
            copy->Right = constant(EvaluateConstantAsColumnType(source.Right, source.Left, values, languageId, sortId),
                                   copy);
            if (source.Right != nullptr) pending.push_back({source.Right, &copy->Left, copy});
            continue;
        }
        switch (source.TokenClass) {
            case tcUnary:
            case tcBinary: {
                TExpToken* copy = place(CopyNode(source, next.Parent), next);
                if (source.Right != nullptr) pending.push_back({source.Right, &copy->Right, copy});
                if (source.Left != nullptr) pending.push_back({source.Left, &copy->Left, copy});
                break;
            }
            case tcFunction:
            case tcExtPredicate: {
                TExpToken* copy = place(CopyNode(source, next.Parent), next);
                // Sized in full before any slot address is taken. Pending entries point into this
                // vector, and growing it later would leave them dangling.
                copy->Arguments.assign(source.Arguments.size(), nullptr);
                for (size_t i = 0; i < source.Arguments.size(); ++i) {
                    const TExpToken* argument = source.Arguments[i];
                    if (argument == nullptr) continue;
                    // An argument with no column at all is worked out once into a constant. One
                    // with a column is visited later, where an outer column still turns into its
                    // value.
                    if (ExpTokenHasColumn(argument)) {
                        pending.push_back({argument, &copy->Arguments[i], copy});
                    } else {
                        copy->Arguments[i] =
                            constant(EvaluateExpToken(argument, nullptr, values, languageId, sortId), copy);
                    }
                }
                break;
            }
            case tcColumn:
                // A column of an outer table is that table's current value.
                if (source.SourceTable != target) {
                    TExpTokenPtr value = EvaluateExpToken(&source, nullptr, values, languageId, sortId);
                    value->Parent = next.Parent;
                    place(std::move(value), next);
                    break;
                }
                [[fallthrough]];
            default: {
                TExpToken* copy = place(TExpTokenPtr(CopyExpTokenTree(&source)), next);
                copy->Parent = next.Parent;
            }
        }
    }
    return result;
}

// Supplies the current value of an outer column while a condition is copied. A table at its end,
// or one whose buffer was never filled, yields NULL, which is how the missing side of an outer
// join looks to the links below it.
bool TSourceTable::ReadRowValue(void* /*owner*/, const uint8_t* /*record*/, TExpToken& column) {
    auto* table = dynamic_cast<TSourceTable*>(column.SourceTable);
    assert(table != nullptr && table->Cursor != nullptr);
    if (table->AtEnd || table->RecordBuffer.empty()) {
        column.IsNull = 1;
        return true;
    }
    return TDataCursor::ReadFilterColumnValue(table->Cursor.get(), table->RecordBuffer.data(), column);
}

// DropFilter can raise an engine error, and an exception leaving a destructor would end the
// program.
TTableJoin::~TTableJoin() {
    try {
        DropFilter();
    } catch (const EKAVORIEngineError&) {
        // The link goes in any case; the cursor keeps a filter it could not drop until it closes.
    }
}

// Has to run whenever the outer row changes, since the values of that row are fixed into the
// copied tree.
void TTableJoin::ApplyFilter() {
    assert(Target->Cursor != nullptr && Target->Cursor->IsOpen());
    TDataCursor& cursor = *Target->Cursor;
    TExpTokenPtr tree =
        CopyConditionWithOuterValues(Condition.get(), TFieldValueCallback{nullptr, &TSourceTable::ReadRowValue},
                                     cursor.GetLanguageId(), cursor.GetSortId(), Target);
    if (tree == nullptr) return;
    // A SELECT's link probes the target through its index while each outer row's condition is
    // one the index answers whole; once a filter has been needed it stays.
    if (Filter == nullptr && Owner->Query->Kind == skSelect && !Owner->Query->Live) {
        // A failed seek leaves the tree with this method, so the filter path below can still use
        // it. The seek of the previous outer row is then cleared, or First would go on walking its
        // records.
        if (Target->SeekCondition(tree)) return;
        Target->ClearSeek();
    }
    // A filter belongs to the cursor it was added to. If the target has been reopened its cursor
    // is a different one, and a new filter is added instead of replacing the expression of the
    // old.
    if (Filter != nullptr && FilterCursor == &cursor) {
        cursor.ApplyFilterExpression(tree.release(), Filter);
        return;
    }
    TFilterOptions options;
    options.Expression = tree.get();
    options.OwnsExpression = true;
    options.WithinEarlierFilters = true;
    Filter = cursor.AddFilter(options);
    // Given up only after AddFilter has returned; from here the filter owns the tree, as
    // OwnsExpression told it.
    tree.release();
    FilterCursor = &cursor;
    cursor.ActivateFilter(Filter);
}

// The members are cleared first, so a second call finds nothing to drop. The stored cursor is
// compared with the target's present one before it is used, because it may have been destroyed
// since.
void TTableJoin::DropFilter() {
    TFilter* filter = Filter;
    TDataCursor* cursor = FilterCursor;
    Filter = nullptr;
    FilterCursor = nullptr;
    if (filter != nullptr && Target->Cursor.get() == cursor && cursor->IsOpen()) cursor->DropFilter(filter);
}

// For a new outer row: sets the condition again, then looks for the first match. A chain link has
// no condition to apply.
bool TTableJoin::FirstMatch() {
    if (JoinType != jtChain) ApplyFilter();
    return RestartMatch();
}

// Goes back to the target's first match under the condition already set, for use while the outer
// row stays the same. FirstJoined must come first in the test because it does the positioning; a
// left outer link then succeeds even without a match.
bool TTableJoin::RestartMatch() { return Target->FirstJoined(JoinType) || JoinType == jtLeftOuter; }

// ---- Nested loop --------------------------------------------------------------------------------

void TSourceTable::First() {
    assert(Cursor != nullptr);
    if (Seek != nullptr) {
        // Last is the record number read most recently; 0 means none yet, so a repeated index
        // lookup starts from the beginning of its list.
        Seek->Next = 0;
        Seek->Last = 0;
    } else {
        Cursor->SetToBegin();
    }
    Next();
}

void TSourceTable::Next() {
    assert(Cursor != nullptr);
    // Opening and closing drop the buffer, so it is made on the first read after either.
    if (RecordBuffer.empty()) AllocRecordBuffer();
    if (Seek != nullptr) return NextSeekRow();
    AtEnd = Cursor->GetNextRecord(RecordBuffer.data()) != 0 ? 1 : 0;
}

// ---- Index seek -----------------------------------------------------------------------------------

bool TSourceTable::SeekCondition(TExpTokenPtr& condition) {
    // On success the condition is moved into the seek, which needs it to ask the index again; on
    // failure it stays with the caller. The spare seek object is reused so that probing once for
    // each outer row does not allocate one every time.
    assert(Cursor != nullptr && condition != nullptr);
    std::unique_ptr<TSeek> seek = SpareSeek != nullptr ? std::move(SpareSeek) : std::make_unique<TSeek>();
    seek->Next = 0;
    seek->Last = 0;
    if (!Cursor->SeekIndexedRecords(condition.get(), seek->Records, seek->Mark)) {
        SpareSeek = std::move(seek);
        return false;
    }
    // Must precede the move on the next line, which empties the condition.
    seek->Row = IndexOnlyRow(*condition);
    seek->Condition = std::move(condition);
    Seek = std::move(seek);
    return true;
}

namespace {

// IndexOnlyRow derives the value's size from this list: 8 bytes for ftInt64, 4 for ftInt32 and 2
// for the rest. A type added here needs its size there.
bool IsIntegerType(uint8_t type) {
    return type == ftInt16 || type == ftUInt16 || type == ftInt32 || type == ftInt64;
}

// Adds the fields of `table` that the tree reads to `fields`; false when the tree holds a
// sub-select.
bool AddTreeFields(const TExpToken* node, const kavori::TSourceTable* table, std::vector<uint16_t>& fields) {
    if (node == nullptr) return true;
    if (node->TokenClass == tcSubSelect) return false;
    if (node->TokenClass == tcColumn && node->SourceTable == table) fields.push_back(node->FieldNumber);
    if (!AddTreeFields(node->Left, table, fields) || !AddTreeFields(node->Right, table, fields) ||
        !AddTreeFields(node->Third, table, fields)) {
        return false;
    }
    return std::all_of(node->Arguments.begin(), node->Arguments.end(),
                       [&](const TExpToken* argument) { return AddTreeFields(argument, table, fields); });
}

}  // namespace

// Gathers the fields of this table that the query's conditions and select list read, once, and
// keeps the answer. ReadFieldsListed is negative before the first call, 0 when a sub-select makes
// the list unknowable and 1 when the list holds.
bool TSourceTable::ListReadFields() {
    if (ReadFieldsListed < 0) {
        ReadFields.clear();
        ReadFields.reserve(16);
        // Conditions placed on links or kept for each row leave the WHERE tree.
        bool known = AddTreeFields(Query->Where.get(), this, ReadFields) &&
                     AddTreeFields(Query->RowWhere.get(), this, ReadFields) &&
                     AddTreeFields(Query->RowJoin.get(), this, ReadFields);
        for (const auto& table : Query->SourceTables) {
            for (const auto& link : table->Links) {
                if (known) known = AddTreeFields(link->Condition.get(), this, ReadFields);
            }
        }
        for (const auto& item : Query->SelectList) {
            if (!known) break;
            if (item->SourceTable == this && item->FieldNumber != 0 && !item->IsCountStar)
                ReadFields.push_back(item->FieldNumber);
            known = AddTreeFields(item->Expression.get(), this, ReadFields);
        }
        ReadFieldsListed = known ? 1 : 0;
    }
    return ReadFieldsListed == 1;
}

// Builds the row a seek would return when the key value alone answers the query, so the records
// need not be read. That requires an equality between an integer column of this table and a
// non-null constant of the same type, no filter on the cursor, and no other field of this table in
// use. An empty result means the records must be read.
std::vector<uint8_t> TSourceTable::IndexOnlyRow(const TExpToken& condition) {
    if (condition.TokenClass != tcBinary || condition.Code != opEqual || !Cursor->Filters().empty()) return {};
    const TExpToken* column = condition.Left;
    const TExpToken* value = condition.Right;
    if (column == nullptr || value == nullptr) return {};
    // The column may stand on either side of the equality; after the swap it is in column if there
    // is one.
    if (column->TokenClass != tcColumn) std::swap(column, value);
    if (column->TokenClass != tcColumn || column->SourceTable != this || value->TokenClass != tcConstant ||
        value->IsNull != 0 || value->Data == nullptr || !IsIntegerType(column->DataType) ||
        value->DataType != column->DataType) {
        return {};
    }
    // A selected column of this table other than the key's needs the record: no need to list
    // every field the statement reads to see that.
    if (std::any_of(Query->SelectList.begin(), Query->SelectList.end(), [&](const auto& item) {
            return item->SourceTable == this && item->FieldNumber != 0 && item->IsCountStar == 0 &&
                   item->FieldNumber != column->FieldNumber;
        })) {
        return {};
    }
    if (!ListReadFields() || std::any_of(ReadFields.begin(), ReadFields.end(),
                                         [&](uint16_t field) { return field != column->FieldNumber; })) {
        return {};
    }
    std::vector<uint8_t> row(Cursor->GetRecordSize());
    Cursor->ClearRecordBuffer(row.data());
    Cursor->PutTableField(column->FieldNumber, row.data(), false, value->Data);
    // A field the cursor computes itself keeps what it had: such a row is read after all.
    uint8_t stored[kValueBufferSize] = {};
    bool isNull = true;
    Cursor->GetTableField(column->FieldNumber, row.data(), isNull, stored);
    const size_t size = column->DataType == ftInt64 ? 8 : column->DataType == ftInt32 ? 4 : 2;
    if (isNull || std::memcmp(stored, value->Data, size) != 0) return {};
    return row;
}

// Frees the condition but keeps the object for the next SeekCondition, which fills it again.
void TSourceTable::ClearSeek() {
    if (Seek == nullptr) return;
    Seek->Condition.reset();
    SpareSeek = std::move(Seek);
}

int32_t TSourceTable::RowCount() const {
    return Seek != nullptr ? static_cast<int32_t>(Seek->Records.size()) : Cursor->GetRecordCount();
}

// With a seek this is the number of listed records already passed: 1 after the first row is read,
// as Next points at the record that follows.
int32_t TSourceTable::RowPosition() const {
    return Seek != nullptr ? static_cast<int32_t>(Seek->Next) : Cursor->GetPositionNumber();
}

// A record gone since the seek is passed over; when the table changed, the index is asked again
// and the walk goes on after the record read last, as a filtered view is rebuilt.
void TSourceTable::NextSeekRow() {
    TSeek& seek = *Seek;
    // All records of such a seek share the one key value, so the same prepared row is copied for
    // each of them and only the position moves.
    if (!seek.Row.empty() && seek.Next < seek.Records.size()) {
        seek.Last = seek.Records[seek.Next++];
        std::memcpy(RecordBuffer.data(), seek.Row.data(), RecordBuffer.size());
        AtEnd = 0;
        return;
    }
    while (seek.Next < seek.Records.size()) {
        const int32_t recordNo = seek.Records[seek.Next++];
        bool changed = false;
        const int32_t nextRecordNo = seek.Next < seek.Records.size() ? seek.Records[seek.Next] : 0;
        const uint16_t code = Cursor->GetRecordAt(recordNo, nextRecordNo, RecordBuffer.data(), seek.Mark, changed);
        // The code returned along with a change is not looked at; the record is sought again
        // through the new list.
        if (changed) {
            std::vector<int32_t> records;
            uint64_t mark = 0;
            [[maybe_unused]] const bool answered = Cursor->SeekIndexedRecords(seek.Condition.get(), records, mark);
            assert(answered);
            seek.Records = std::move(records);
            seek.Mark = mark;
            // The walk resumes at the first record number above Last, which needs the list in
            // ascending order. With Last at 3 and a new list of 3, 8, 9, Next becomes 1 and record
            // 8 is read.
            seek.Next = static_cast<size_t>(
                std::upper_bound(seek.Records.begin(), seek.Records.end(), seek.Last) - seek.Records.begin());
            continue;
        }
        if (code != 0) continue;
        seek.Last = recordNo;
        AtEnd = 0;
        return;
    }
    Cursor->SetToEnd();
    Cursor->ClearRecordBuffer(RecordBuffer.data());
    AtEnd = 1;
}

void TSourceTable::SetNullRow() {
    for (TSourceTable* table : ReachedTables()) {
        table->Cursor->SetToEnd();
        table->AtEnd = 1;
    }
}

// Finds the first row of this table for which all its links match too. A left outer join that
// finds none puts the reached tables on a null row and still returns false; RestartMatch turns
// that into a match.
bool TSourceTable::FirstJoined(uint8_t joinType) {
    First();
    if (MatchLinks()) return true;
    if (joinType == jtLeftOuter) SetNullRow();
    return false;
}

// Starts from the row already read and moves on until one satisfies every link. The links are
// tried in order, and each one positions its target, with the links below that, before the next is
// tried.
bool TSourceTable::MatchLinks() {
    for (; !AtEnd; Next()) {
        bool matched = true;
        for (const auto& link : Links) {
            if (!link->FirstMatch()) {
                matched = false;
                break;
            }
        }
        if (matched) return true;
    }
    return false;
}

bool TSourceTable::NextJoined() {
    if (Links.empty()) {
        Next();
        return !AtEnd;
    }
    // The last link that can move on moves; every link after it starts again.
    size_t moved = Links.size();
    while (moved > 0 && !Links[moved - 1]->Target->NextJoined()) --moved;
    if (moved > 0) {
        bool restarted = true;
        for (size_t i = moved; i < Links.size() && restarted; ++i) restarted = Links[i]->RestartMatch();
        if (restarted) return true;
    }
    Next();
    return MatchLinks();
}

// Leaves the current row of this table together with any combinations of its links not yet
// visited, where NextJoined would go through those first.
bool TSourceTable::ResumeJoined() {
    Next();
    return MatchLinks();
}

// Appends one fixed-size entry for each reached table: an end flag byte and then room for the
// bookmark. Key lengths of 8 and 12 give 9 + 13 = 22 bytes a row. A table at its end leaves the
// bookmark bytes zero, so the size does not vary.
void TSourceTable::SaveJoinedRow(std::vector<uint8_t>& rows) {
    for (TSourceTable* table : ReachedTables()) {
        const size_t start = rows.size();
        rows.resize(start + 1 + table->Cursor->GetKeyLength(), 0);
        rows[start] = table->AtEnd;
        if (table->AtEnd == 0) table->Cursor->GetBookmark(rows.data() + start + 1);
    }
}

// Reads back what SaveJoinedRow wrote, so the tables must be reached in the same order and with
// the same key lengths. Returns the bytes used, by which a caller can step to the next saved row.
// A bookmark that can no longer be found raises an error.
size_t TSourceTable::RestoreJoinedRow(const uint8_t* row) {
    size_t size = 0;
    for (TSourceTable* table : ReachedTables()) {
        TDataCursor& cursor = *table->Cursor;
        const uint8_t* position = row + size;
        size += 1 + cursor.GetKeyLength();
        table->AtEnd = position[0];
        if (table->AtEnd != 0) {
            cursor.SetToEnd();
            continue;
        }
        if (!cursor.SetToBookmark(position + 1, false, false)) {
            RaiseEngineError(KAVORI_KEYORRECDELETED, {}, {}, {}, cursor.TableName());
        }
        if (table->RecordBuffer.empty()) table->AllocRecordBuffer();
        if (const uint16_t code = cursor.GetCurrentRecord(table->RecordBuffer.data(), false); code != 0) {
            RaiseEngineError(code, {}, {}, {}, cursor.TableName());
        }
    }
    return size;
}

// Numbers the tables by their distance from this one, whose own EvaluationOrder is the starting
// value: from 0, a joined table gets 1 and a table joined to that gets 2. Tables already processed
// are passed over, so a circle of links ends.
void TSourceTable::SetJoinLevels() {
    std::vector<TSourceTable*> pending{this};
    std::vector<TSourceTable*> done;
    while (!pending.empty()) {
        TSourceTable* table = pending.back();
        pending.pop_back();
        done.push_back(table);
        for (const auto& link : table->Links) {
            if (link->JoinType == jtChain) continue;
            if (std::find(done.begin(), done.end(), link->Target) != done.end()) continue;
            link->Target->EvaluationOrder = static_cast<uint16_t>(table->EvaluationOrder + 1);
            pending.push_back(link->Target);
        }
    }
}

// Checks the links of this table only, so it has to be called for each table that has links. The
// type is tested after the tree has been checked, and anything but a boolean result is refused.
void TSourceTable::CheckJoinConditions(const TColumnBindCallback& binder) {
    const std::string database = Query->Statement->Directory->GetName();
    for (const auto& link : Links) {
        if (link->JoinType == jtChain || link->Condition == nullptr) continue;
        CheckExpTokenTree(KAVORI_SQLPARSE, database, TableName, kConditionContext, link->Condition.get(), nullptr,
                          binder, true, false);
        if (link->Condition->DataType != ftBoolean) RaiseError("WHERE or JOIN clause must be a boolean expression");
    }
}

}  // namespace kavori::sql
