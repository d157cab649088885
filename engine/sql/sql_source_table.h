// The tables of a query block and the links between them.
//
// A TSourceTable is one table a query reads or changes: a FROM or JOIN table of a SELECT, the
// target and FROM tables of UPDATE and DELETE, the target of INSERT, or a table named in
// LASTAUTOINC() or IDENT_CURRENT(). It turns the reference written in the SQL text into a database
// and a table name and carries the links (TTableJoin) along which the nested loop walks from this
// table to the tables joined to it. A link owns its condition; comparisons in it are written with
// the owner's expression on the left and the target's column on the right.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/data_cursor.h"
#include "engine/expressions/exp_checker.h"
#include "engine/expressions/exp_evaluator.h"
#include "engine/expressions/exp_token.h"
#include "engine/expressions/sql_query.h"

namespace kavori::sql {

class TDataQuery;
class TQueryStatement;
class TSourceTable;

// Link types.
enum TJoinType : uint8_t {
    jtChain = 0,       // no condition: every row of the target for every row of the owner
    jtInner = 1,
    jtLeftOuter = 2,
    jtRightOuter = 3,  // as written; the parser puts the right-joined table first
};

// A link from an owning (outer) table to a target (inner) table.
class TTableJoin {
public:
    TTableJoin(TSourceTable* owner, uint8_t joinType, TExpTokenPtr condition, TSourceTable* target);
    // Drops the link's filter from the target's cursor, then frees the condition. The target
    // must still exist (a query frees every link before any table).
    ~TTableJoin();

    TTableJoin(const TTableJoin&) = delete;
    TTableJoin& operator=(const TTableJoin&) = delete;

    // Merges a further condition into the link. Nil changes nothing. A chain link takes the type
    // and the condition; otherwise the old and the new condition become the operands of a new
    // boolean node whose operator is that of the new condition's parent in the WHERE tree (text
    // and code), or AND when it has none.
    void AddCondition(uint8_t joinType, TExpTokenPtr condition);

    // Turns the condition around for a link walked the other way (MirrorJoinCondition).
    void Mirror();

    // Shows the target only the rows that match the owner's current row: the condition copied
    // with the outer values (CopyConditionWithOuterValues) becomes the link's filter on the
    // target's cursor, added and activated the first time, its expression replaced afterwards.
    void ApplyFilter();
    // Drops the filter from the target's cursor, when there is one.
    void DropFilter();
    // The target's first row for the owner's current row: a typed link applies its filter first.
    // A left outer link without a matching row answers true with the target on its NULL row.
    bool FirstMatch();
    // The target's first row again under the filter in place (the owner's row is the same).
    bool RestartMatch();

    TSourceTable* Owner;
    uint8_t JoinType;
    TSourceTable* Target;
    TExpTokenPtr Condition;
    TFilter* Filter = nullptr;             // on the target's cursor; nil until first applied
    TDataCursor* FilterCursor = nullptr;   // the cursor the filter was added to
};

class TSourceTable : public kavori::TSourceTable {
public:
    explicit TSourceTable(TDataQuery* query);
    // Frees the links first, then closes the cursor and releases the directory.
    ~TSourceTable() override;

    TSourceTable(const TSourceTable&) = delete;
    TSourceTable& operator=(const TSourceTable&) = delete;

    TDataCursor* GetCursor() override { return Cursor.get(); }

    // Splits a reference as written in SQL into database and table name. '\' and '/' both
    // separate folders (the engine's form is '/'). MEMORY tables live in the database "Memory";
    // a reference holding ':', '/' or '\' names its folder; any other name is a table of the
    // statement's database. A ".DAT" extension is dropped, any other extension stays part of the
    // name. The table name becomes the correlation name when none is set yet. Nothing changes
    // while the cursor is open, or when the reference equals the current table name.
    void SetTableName(const std::string& tableReference) override;
    // Does nothing while the cursor is open.
    void SetCorrelationName(std::string_view name);

    // Opens the engine cursor on the table: the directory of the database (the in-memory one
    // for a MEMORY table), a cursor that is read-only unless `liveAllowed`, shared, flagged as a
    // live-result cursor, with the statement's password request installed for the open only.
    // The record buffer is emptied. Errors of the directory and of the cursor's open go through
    // as they are; the password request is removed in every case. A table opened before is
    // closed first.
    void Open(bool liveAllowed);
    // Frees the cursor and the record buffer and releases the directory.
    void Close();

    // The cursor's number of the named column, 0 when there is none.
    uint16_t FindFieldNumber(std::string_view name) const;
    // Number and name of the table's first field.
    void GetFirstField(uint16_t& number, std::string& name) const;
    // One record of the cursor's record size, zero-filled (the old buffer is dropped).
    void AllocRecordBuffer();
    void FreeRecordBuffer() { RecordBuffer = {}; }
    uint8_t* GetRecordBuffer() { return RecordBuffer.empty() ? nullptr : RecordBuffer.data(); }

    // Raises 11949 with the message (cut to 255 bytes) as extra text, the statement's database
    // and this table's name as context.
    [[noreturn]] void RaiseError(std::string_view message) const;

    // ---- Nested loop ---------------------------------------------------------------------------
    //
    // The loop walks from the first table of the query along the links; the last link turns
    // fastest. A table whose rows ran out is at end and its columns read as NULL; a left outer
    // link without a matching row leaves its target, and every table reached through it, at end
    // (the NULL row).

    // Before the first row, then the next row (the record buffer is made when missing).
    void First();
    // The next row; at end when there is none.
    void Next();
    // The first row of this table with a row of every linked table. `joinType` is that of the
    // link leading here (0 for the first table); false when there is none.
    bool FirstJoined(uint8_t joinType);
    // The next combination of rows (odometer over the links, the last turning fastest).
    bool NextJoined();
    // FirstJoined(0) from the row after the current one (the current row was deleted).
    bool ResumeJoined();
    // Leaves this table and every table reached through its links at end.
    void SetNullRow();
    // This table and every table reached from it through the links `follow` takes, each once;
    // `metTwice`, when given, receives the first table a link leads to a second time (a loop, or
    // two links to one table).
    template <class Follow>
    std::vector<TSourceTable*> ReachedAlong(Follow follow, const TSourceTable** metTwice = nullptr) {
        std::vector<TSourceTable*> reached{this};
        for (size_t i = 0; i < reached.size(); ++i) {
            for (const auto& link : reached[i]->Links) {
                if (!follow(*link)) continue;
                if (std::find(reached.begin(), reached.end(), link->Target) == reached.end()) {
                    reached.push_back(link->Target);
                } else if (metTwice != nullptr && *metTwice == nullptr) {
                    *metTwice = link->Target;
                }
            }
        }
        return reached;
    }
    // ReachedAlong every link, or with `typedOnly` every link of a type other than chain.
    std::vector<TSourceTable*> ReachedTables(bool typedOnly = false, const TSourceTable** metTwice = nullptr) {
        return ReachedAlong([typedOnly](const TTableJoin& link) { return !typedOnly || link.JoinType != jtChain; },
                            metTwice);
    }
    // For each link of a type other than chain, the target's evaluation order becomes this
    // table's + 1, on through the target's links.
    void SetJoinLevels();
    // Checks the condition of every link of a type other than chain, binding its columns through
    // `binder`; a condition that is not boolean raises 11949.
    void CheckJoinConditions(const TColumnBindCallback& binder);

    // From the current row on, the first row with a row of every linked table.
    bool MatchLinks();

    // ---- Index seek ------------------------------------------------------------------------------
    //
    // A condition an index answers whole is read through the index instead of a filter: the rows
    // it finds are walked in record number order, the order the filtered cursor shows them in.
    // When the condition is an integer column equal to a value, the table's cursor has no filter
    // and the query reads no other field of the table, the rows are not read at all: each is the
    // record holding that value, as the index found it.

    // Takes the condition (placed on this table only) when the cursor's index answers it; the
    // condition stays with the caller otherwise.
    bool SeekCondition(TExpTokenPtr& condition);
    void ClearSeek();
    bool Seeking() const { return Seek != nullptr; }
    // The fields the query reads are listed again at the next seek (a new run).
    void ForgetReadFields() { ReadFieldsListed = -1; }
    // Rows of the table the loop walks and the number of the current one (the cursor's view and
    // position, or the seek's).
    int32_t RowCount() const;
    int32_t RowPosition() const;

    // Appends the current joined row to `rows`: for this table and every table reached through
    // its links, whether it is at end (the NULL row) and else the bookmark of its record.
    void SaveJoinedRow(std::vector<uint8_t>& rows);
    // Back on the joined row that SaveJoinedRow wrote at `row`, the records read into the record
    // buffers; the bytes of the row. 8708 when a record is gone. Filters that hide a saved
    // record must be dropped first.
    size_t RestoreJoinedRow(const uint8_t* row);

    // The field-value callback of row evaluation: a column reads the current row of its source
    // table, NULL while that table is at end.
    static bool ReadRowValue(void* owner, const uint8_t* record, TExpToken& column);

    // Merges the condition into the first link to the target whose type is chain or the given
    // type, or appends a new link.
    void AddJoin(uint8_t joinType, TExpTokenPtr condition, TSourceTable* target);
    void ClearJoins() { Links.clear(); }
    // A link of a type other than chain leads to the target.
    bool IsJoinedTo(const TSourceTable* target) const;

    TDataQuery* Query;
    TDataDirectory* Directory = nullptr;  // held open by Open; released at destruction
    std::unique_ptr<TDataCursor> Cursor;
    uint8_t InMemory = 0;                 // MEMORY was written before the name
    uint16_t EvaluationOrder = 0;         // position in the nested loop
    uint16_t TextualPosition = 0;         // 1, 2, ... as the tables appear in FROM and JOIN
    std::string Database;                 // "Memory", a folder, or the statement's database
    std::string TableName;                // without ".DAT"
    std::string CorrelationName;          // AS name, bare alias, or the table name
    std::vector<uint8_t> RecordBuffer;    // one record of the cursor
    std::vector<std::unique_ptr<TTableJoin>> Links;
    uint8_t AtEnd = 0;                    // the last read found no further row

private:
    struct TSeek {
        TExpTokenPtr Condition;
        std::vector<int32_t> Records;  // ascending physical record numbers
        uint64_t Mark = 0;             // the table's change counters when they were found
        size_t Next = 0;               // index of the next record to read
        int32_t Last = 0;              // the record read last
        std::vector<uint8_t> Row;      // IndexOnlyRow's record, or empty
    };
    void NextSeekRow();
    // The record every row the condition finds reads as, when the index alone answers the query
    // for this table; empty otherwise.
    std::vector<uint8_t> IndexOnlyRow(const TExpToken& condition);
    // The fields of this table that the select list and the WHERE and ON conditions read, worked
    // out once; false when a sub-select may read any.
    bool ListReadFields();
    std::unique_ptr<TSeek> Seek;
    // The seek of the run before, its condition freed: the next run's seek takes it over with the
    // room of its record list.
    std::unique_ptr<TSeek> SpareSeek;
    int8_t ReadFieldsListed = -1;  // -1 not yet, 0 any field may be read, 1 ReadFields holds them
    std::vector<uint16_t> ReadFields;
};

// A copy of a link's condition for the current row of the outer tables: each comparison of an
// outer operand (left) with one holding a column of `target` (right) becomes the comparison of
// its right operand, with the mirrored operator, against its left operand evaluated through
// `values` and converted to the right operand's type. Other comparisons, binary and unary nodes
// are copied around their copied operands; a function or predicate (IN, LIKE, BETWEEN) keeps the
// arguments that hold a column and takes every other argument as its evaluated constant; a
// column of another table than `target` becomes its value through `values`; any other node is
// copied as it is. Strings compare under the language and sort ids.
TExpTokenPtr CopyConditionWithOuterValues(const TExpToken* tree, const TFieldValueCallback& values,
                                          uint16_t languageId, uint16_t sortId, const TSourceTable* target);

// Mirrors every comparison of the tree in place: its operands change places and > with <, >=
// with <= exchange (= and <> stay). Walks through unary nodes and through AND, OR and the other
// binary operators.
void MirrorJoinCondition(TExpToken* tree);

// A new boolean node of class binary joining the two trees under the operator.
TExpTokenPtr NewBooleanNode(uint8_t code, std::string text, TExpTokenPtr left, TExpTokenPtr right);

// The comparison operator that holds with the operands exchanged (> for <, >= for <=; =, <>
// and every other code unchanged).
uint8_t MirroredOperator(uint8_t code);

// The cursor's password routine while a table of a statement opens: the statement's request.
bool RequestStatementPassword(void* statement, TDataCursor* cursor);

// Installs the statement's password request on the cursor for as long as it lives.
class TOpenPasswordScope {
public:
    TOpenPasswordScope(TDataCursor& cursor, TQueryStatement* statement) : Cursor(cursor) {
        Cursor.SetPasswordCallback(statement, &RequestStatementPassword);
    }
    ~TOpenPasswordScope() { Cursor.SetPasswordCallback(nullptr, nullptr); }
    TOpenPasswordScope(const TOpenPasswordScope&) = delete;
    TOpenPasswordScope& operator=(const TOpenPasswordScope&) = delete;

private:
    TDataCursor& Cursor;
};

}  // namespace kavori::sql
