/*
 * Holds the state of a query block outside parsing and execution: its defaults, its teardown, and
 * the small services other layers ask of it. Clause items turn their parsed tokens into names,
 * types and sizes once the parser has filled them. The block owns its source tables, identity
 * tables and clause lists, while the result cursor is owned only when Borrowed is 0. Syntax errors
 * pass through the statement's parser, so raising one needs a parser attached to the statement.
 */
#include "engine/sql/sql_data_query.h"

#include <array>
#include <cassert>

#include "engine/core/engine_session.h"
#include "engine/sql/sql_statement.h"
#include "engine/storage/field_types.h"

namespace kavori::sql {

namespace {

// Frees the items of a clause list from the last one down.
template <class T>
void FreeFromLast(std::vector<std::unique_ptr<T>>& list) {
    while (!list.empty()) list.pop_back();
}

}  // namespace

// ---- Clause items -------------------------------------------------------------------------------

void TResultField::SetColumnName(std::string_view name) {
    // An equal name returns before ResultName is looked at. After "a" has filled an empty result
    // name, a later "b" changes ColumnName only and the result name stays "a".
    if (name == ColumnName) return;
    ColumnName = name;
    if (ResultName.empty() && name != "*") ResultName = name;
}

// ColumnToken must be set, which ParseColumnDefinition does. Size is written only for string and
// byte types and Decimals only for BCD; for other types both keep what they held.
void TCreateField::AssignFromFieldDesc(uint16_t fieldNumber) {
    const TExpToken* token = ColumnToken.get();
    assert(token != nullptr);
    FieldNumber = fieldNumber;
    Name = token->ColumnName;
    DataType = token->DataType;
    SubType = token->SubType;
    if (token->DataType == ftString) {
        // The token counts the terminator: a DataSize of 21 gives Size 20. A size of 0 stays 0,
        // since 0 - 1 would wrap to 65535 in the 16-bit field.
        Size = static_cast<uint16_t>(token->DataSize > 0 ? token->DataSize - 1 : 0);
    } else if (token->DataType == ftBytes || token->DataType == ftVarBytes) {
        Size = static_cast<uint16_t>(token->DataSize);
    }
    if (token->DataType == ftBCD) Decimals = token->Scale;
    // For REDEFINE a b the token is that of b and its Left link that of a, so Name becomes a and
    // NewName b. With a single name there is no Left link and NewName is left alone.
    if (Redefine && token->Left != nullptr) {
        Name = token->Left->ColumnName;
        NewName = token->ColumnName;
    }
}

// The old names are dropped first, so building the list twice does not double it. The tokens are
// only read; FirstColumn still owns the chain.
void TCreateIndex::BuildColumnList() {
    ColumnNames.clear();
    for (const TExpToken* column = FirstColumn.get(); column != nullptr; column = column->Left) {
        if (column->TokenClass == tcConstant && column->DataType == ftString && column->Data != nullptr) {
            ColumnNames.emplace_back(reinterpret_cast<const char*>(column->Data));
        } else {
            ColumnNames.push_back(column->ColumnName);
        }
    }
}

// ---- TDataQuery ---------------------------------------------------------------------------------

TDataQuery::TDataQuery(TQueryStatement* statement) : Statement(statement) {}

TDataQuery::~TDataQuery() {
    StopWords.clear();
    // A link drops its filter from its target's cursor, so every target must outlive every link.
    for (const auto& table : SourceTables) table->ClearJoins();
    // The tables are destroyed front to back while the vector keeps its length; clear then removes
    // null slots.
    for (auto& table : SourceTables) table.reset();
    SourceTables.clear();
    for (auto& table : IdentityTables) table.reset();
    IdentityTables.clear();
    CloseResult();
    FreeFromLast(SelectList);
    FreeFromLast(TargetColumns);
    FreeFromLast(Values);
    FreeFromLast(ColumnDefinitions);
    FreeFromLast(IndexDefinitions);
    TextIndex.reset();
    FreeFromLast(OrderByList);
    FreeFromLast(GroupByList);
    Where.reset();
    Having.reset();
    RowWhere.reset();
    ClearRowJoin();
}

// The values repeat the member initialisers in the class, including those that are not zero:
// UnionAll 1, OrderByIndex 255, BlobBlockSize 512, Top -1. A default changed in one place must
// change in the other, or a reused query would start differently from a new one.
void TDataQuery::Reset() {
    SubSelect = 0;
    Kind = skUnknown;
    Parenthesised = 0;
    ExecutionTime = 0;
    RowsAffected = 0;
    Distinct = 0;
    HasAvg = 0;
    HiddenCountColumns = 0;
    HasExpressionColumns = 0;
    BlobExpression = 0;
    HasRowWhere = 0;
    HasRowJoin = 0;
    MultiTable = 0;
    NoJoinOptimize = 0;
    HasWhere = 0;
    HasHaving = 0;
    HasOrderBy = 0;
    OrderByIndexFound = 0;
    OrderByIndex = 255;
    OrderByOnExpression = 0;
    HasGroupBy = 0;
    OrderByGrouping = 0;
    AggregateOnly = 0;
    CountOnly = 0;
    HavingWritten = 0;
    Live = 0;
    Borrowed = 0;
    InMemoryTarget = 0;
    InsertFromSelect = 0;
    InsertSource = nullptr;
    UnionMember = 0;
    HeadsUnion = 0;
    UnionAll = 1;
    NextUnionMember = nullptr;
    PriorQuery = nullptr;
    TargetName.clear();
    IndexName.clear();
    ResultHasBlobColumns = 0;
    WithLocks = 0;
    FirstSourceTable = nullptr;
    Encrypted = 0;
    Password.clear();
    LanguageId = 0;
    SortId = 0;
    BlobBlockSize = 512;
    Description.clear();
    UserMajorVersion = 1;
    UserMinorVersion = 0;
    LastAutoInc = -1;
    NoAutoInc = 0;
    NoBackup = 0;
    CommitInterval = 0;
    Flush = 0;
    EncryptedGiven = 0;
    LanguageGiven = 0;
    SortGiven = 0;
    BlobBlockSizeGiven = 0;
    DescriptionGiven = 0;
    UserMajorVersionGiven = 0;
    UserMinorVersionGiven = 0;
    CommitIntervalGiven = 0;
    Top = -1;
    IfExists = 0;
    IfNotExists = 0;
    FirstGroup = 0;
    StopWords.clear();
    StopWordsGiven = 0;
    SpaceChars = {};
    IncludeChars = {};
    SelectStar = 0;
}

std::string_view TDataQuery::GetKindName(uint8_t kind) {
    // Indexed by TStatementKind, so the order must follow the enum: skDropTable is 7 and finds
    // "DROP TABLE". A kind of 13 or more falls back to entry 0.
    static constexpr std::array<std::string_view, 13> kNames = {
        "UNKNOWN",      "SELECT",     "INSERT",       "UPDATE",     "DELETE",
        "CREATE TABLE", "ALTER TABLE", "DROP TABLE",  "CREATE INDEX", "DROP INDEX",
        "START TRANSACTION", "ROLLBACK", "COMMIT",
    };
    return kind < kNames.size() ? kNames[kind] : kNames[0];
}

void TDataQuery::ReportDirectoryAccess(TDataDirectory* directory) {
    int code = 0;
    switch (Kind) {
        case skInsert:
            code = 1;
            break;
        case skUpdate:
            code = 2;
            break;
        case skDelete:
            code = 3;
            break;
        case skSelect:
        case skCreateTable:
        case skCreateIndex:
            code = 4;
            break;
        case skAlterTable:
            code = 5;
            break;
        case skDropTable:
        case skDropIndex:
            code = 6;
            break;
        default:
            // Leaves before the hook, so code 0 is never reported.
            return;
    }
    Statement->GetSession()->DoDirectoryEvent(directory, code);
}

uint16_t TDataQuery::GetProgressInterval() const { return Statement->GetProgressInterval(); }

// Both pointers are nulled after use, so a second call, such as the destructor's after an earlier
// close, does nothing. A borrowed cursor is only forgotten here.
void TDataQuery::CloseResult() {
    if (!Borrowed) delete ResultCursor;
    ResultCursor = nullptr;
    if (ResultDirectory != nullptr) {
        ResultDirectory->Session()->CloseDirectory(ResultDirectory);
        ResultDirectory = nullptr;
    }
}

TSourceTable* TDataQuery::AddSourceTable(bool atFront) {
    auto table = std::make_unique<TSourceTable>(this);
    // Taken before the move empties table. The list holds pointers, so the address stays good when
    // later insertions shift or reallocate the list.
    TSourceTable* added = table.get();
    if (atFront) {
        SourceTables.insert(SourceTables.begin(), std::move(table));
    } else {
        SourceTables.push_back(std::move(table));
    }
    return added;
}

// ---- What the lower layers call -----------------------------------------------------------------
//
// Results are built by execution; until a result exists a query answers like one without rows.

int32_t TDataQuery::GetResultFieldCount() {
    // A live result is the source table's cursor: its columns are the select list's.
    if (Live) return static_cast<int32_t>(SelectList.size());
    return ResultCursor != nullptr ? ResultCursor->GetFieldCount() : 0;
}

// The unqualified name is this namespace's own class, returned as its base; AddFunctionTable
// relies on that when it casts back.
std::unique_ptr<kavori::TSourceTable> TDataQuery::NewSourceTable() { return std::make_unique<TSourceTable>(this); }

// Takes ownership and keeps the table in IdentityTables, apart from the FROM tables in
// SourceTables. The table must be of this namespace's class, as those from NewSourceTable are,
// because the cast below does not check it.
TSourceTable* TDataQuery::AddFunctionTable(std::unique_ptr<kavori::TSourceTable> table) {
    assert(dynamic_cast<TSourceTable*>(table.get()) != nullptr);
    IdentityTables.emplace_back(static_cast<TSourceTable*>(table.release()));
    return IdentityTables.back().get();
}

// ---- Errors -------------------------------------------------------------------------------------

TExpressionParser& TDataQuery::Parser() const {
    // Holds only while the statement has its parser, so neither this nor the Raise methods may be
    // used without one.
    assert(Statement->Parser != nullptr);
    return *Statement->Parser;
}

void TDataQuery::RaiseSqlError(std::string_view message) const { Parser().RaiseError(message); }

void TDataQuery::RaiseFound(std::string_view what) const {
    // The caller's text must end with the opening quote: "found '" and the token FROM give "found
    // 'FROM'".
    RaiseSqlError(std::string(what) + Parser().TokenText() + "'");
}

}  // namespace kavori::sql
