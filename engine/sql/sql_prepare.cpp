// Query preparation: what a block needs between its parse and its first run. The source tables
// are opened, every column of the select list and of the ORDER BY, GROUP BY, HAVING and DISTINCT
// clauses is bound to a source table or a result column, the result columns get their types and
// names, and a SELECT is found live (the source table's own cursor) or materialised (a result
// table filled at every run).
#include <algorithm>
#include <cassert>
#include <string>
#include <vector>

#include "engine/core/cursor_descs.h"
#include "engine/expressions/exp_checker.h"
#include "engine/sql/sql_data_query.h"
#include "engine/sql/sql_statement.h"
#include "engine/storage/collation.h"
#include "engine/storage/data_file.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/field_keys.h"
#include "engine/storage/field_types.h"

namespace kavori::sql {

namespace {

// Takes a parsed query to the point where it can run; PrepareQuery is the entry and picks the
// steps by Kind. For a SELECT the tables are opened first, because binding reads field descriptors
// through their cursors, and the select list is resolved next, because the other clauses refer to
// it by position counted from 1. CanBeLive then chooses between handing out the source cursor and
// building a result table. The join steps share SourceTables and its EvaluationOrder, so chaining,
// extracting conditions, sorting and pruning must keep that order. A union member has to be
// prepared before the block that heads it, which compares column types with it.
constexpr size_t kMaxResultColumns = 1024;
constexpr int32_t kMaxResultSize = 251;           // strings: 250 characters and the terminator
constexpr int32_t kMaxBytesSize = 250;
constexpr size_t kFieldDescHiddenOfs = 252;

constexpr std::string_view kSourceColumnsContext = "source columns";
constexpr std::string_view kHavingContext = "HAVING clause";

// The expression checker knows the query only as an untyped pointer. The cast back is valid only
// because the callbacks below are built with a TDataQuery as owner; any other type there would
// compile and then misbehave.
bool BindSourceColumn(void* owner, TExpToken* column) {
    return static_cast<TDataQuery*>(owner)->BindSourceColumn(column);
}

bool BindResultColumn(void* owner, TExpToken* column) {
    return static_cast<TDataQuery*>(owner)->BindResultColumn(column);
}

// Marks the open source cursor as the result handed back. A cursor whose result and live flags
// agree holds one counted open of its shared table: its open took one and its close gives one
// back. The source cursor opened without the result flag and took none, so the counted open its
// close will give back is taken here, once.
void MarkLiveResult(TDataCursor& cursor) {
    assert(cursor.IsOpen() && !cursor.ResultTable());
    cursor.SetResultTable(true);
    if (cursor.ResultTable() == cursor.LiveResult()) cursor.Table()->AddRef();
}

bool IsInteger16(uint8_t type) { return type == ftInt16 || type == ftUInt16; }

// The result type an aggregate stores for an argument of the item's source type.
void SetAggregateResultType(TResultField& item) {
    // The tests below read this copy of the source type, which retype does not touch. A sum of
    // 16-bit integers therefore becomes ftInt32 and is not widened again to ftInt64 by the next
    // test, which is meant for ftInt32 arguments.
    const uint8_t type = item.SourceType;
    auto retype = [&item](uint8_t newType, int32_t size) {
        item.ResultType = newType;
        item.ResultSubType = fstNone;
        item.ResultSize = size;
        item.ResultScale = 0;
    };
    switch (item.Aggregate) {
        case akSum:
        case akRunSum:
            if (IsInteger16(type)) retype(ftInt32, 4);
            if (type == ftInt32) retype(ftInt64, 8);
            break;
        case akAvg:
            // An average of integers is stored as a floating-point value, so that its fraction is
            // kept: 1 and 2 give 1.5. Other argument types keep the type of the source.
            if (IsInteger16(type) || type == ftInt32 || type == ftInt64) retype(ftFloat, 8);
            break;
        case akCount:
            retype(ftInt32, 4);
            break;
        default:
            break;
    }
}

}  // namespace

// ---- Column look-up and binding ------------------------------------------------------------------

TSourceTable* TDataQuery::FindSourceTable(std::string_view correlationName, std::string_view columnName,
                                          uint16_t& fieldNumber) const {
    // Zero is no field number, since fields count from 1. For an empty column name or '*' the
    // table is returned with this zero, so a caller that needs a real field has to test both
    // results. Without a correlation name, such a call gives the first table, and a named column
    // gives the first table in list order that has it; a second table with the same column is not
    // reported.
    fieldNumber = 0;
    const bool anyColumn = columnName.empty() || columnName == "*";
    for (const auto& table : SourceTables) {
        if (!correlationName.empty() && !AnsiSameText(table->CorrelationName, correlationName)) continue;
        if (anyColumn) {
            if (!correlationName.empty()) return table.get();
            break;
        }
        if (const uint16_t number = table->FindFieldNumber(columnName); number != 0) {
            fieldNumber = number;
            return table.get();
        }
    }
    if (anyColumn && correlationName.empty() && !SourceTables.empty()) return SourceTables.front().get();
    return nullptr;
}

// An empty name means the first table, and a name that matches no table gives null.
// ResolveSelectList uses this for COUNT(*), where there is no column to search by.
TSourceTable* TDataQuery::FindTableByCorrelationName(std::string_view name) const {
    if (SourceTables.empty()) return nullptr;
    if (name.empty()) return SourceTables.front().get();
    for (const auto& table : SourceTables) {
        if (AnsiSameText(table->CorrelationName, name)) return table.get();
    }
    return nullptr;
}

bool TDataQuery::BindSourceColumn(TExpToken* column) {
    uint16_t number = 0;
    TSourceTable* table = FindSourceTable(column->TableName, column->ColumnName, number);
    if (table == nullptr || number == 0) return false;
    TFieldDescImage found;
    const uint8_t* desc = table->Cursor->TableFieldDescRef(number, found);
    column->SourceTable = table;
    column->FieldNumber = number;
    // An unqualified column gets its table's name here, so after binding, qty and orders.qty carry
    // the same qualifier. The comparison of aggregate arguments for HAVING depends on both sides
    // having been through this step.
    column->TableName = table->CorrelationName;
    column->DataType = desc[kFieldDescTypeOfs];
    column->SubType = desc[kFieldDescSubTypeOfs];
    column->SetDataSize(desc[kFieldDescPhysSizeOfs]);
    column->Scale = desc[kFieldDescPhysDecimalsOfs];
    return true;
}

// After this the token's FieldNumber is a position in the result row, not a field of a source
// table, so a tree bound this way can only be evaluated against result rows. The type and size are
// those of the result column, which for an aggregate can differ from its source: a COUNT is
// ftInt32 whatever it counts.
bool TDataQuery::BindResultColumn(TExpToken* column) {
    uint16_t position = 0;
    const TResultField* item = FindResultColumn(true, column->ColumnName, position, column->TableName);
    if (item == nullptr) return false;
    column->FieldNumber = position;
    column->TableName = item->TableName;
    column->DataType = item->ResultType;
    column->SubType = item->ResultSubType;
    column->SetDataSize(item->ResultSize);
    column->Scale = item->ResultScale;
    return true;
}

// Binds a token to the single value a subselect supplies, its first column. The choice depends on
// Live, so the subselect must have been prepared before. A live one has no result table, and the
// token must point at the source field; otherwise it refers to the result column by position.
bool TDataQuery::ResolveSubSelectColumn(TExpToken* node) {
    if (SelectList.empty()) return false;
    const TResultField& item = *SelectList.front();
    if (Live) {
        uint16_t number = 0;
        TSourceTable* table = FindSourceTable(item.TableName, item.ColumnName, number);
        if (table == nullptr || number == 0) return false;
        TFieldDescImage found;
        const uint8_t* desc = table->Cursor->TableFieldDescRef(number, found);
        node->SourceTable = table;
        node->FieldNumber = number;
        node->TableName = table->CorrelationName;
        node->DataType = desc[kFieldDescTypeOfs];
        node->SubType = desc[kFieldDescSubTypeOfs];
        node->SetDataSize(desc[kFieldDescPhysSizeOfs]);
        node->Scale = desc[kFieldDescPhysDecimalsOfs];
        return true;
    }
    node->FieldNumber = item.ResultPosition;
    node->TableName = item.TableName;
    node->DataType = item.ResultType;
    node->SubType = item.ResultSubType;
    node->SetDataSize(item.ResultSize);
    node->Scale = item.ResultScale;
    return true;
}

// ---- Source tables -----------------------------------------------------------------------------

void TDataQuery::OpenSourceTables() {
    uint16_t order = 0;
    for (const auto& table : SourceTables) {
        table->EvaluationOrder = ++order;
        // RequestLive is still only a wish at this point. Whether it can be met is known after the
        // select list and the order index are resolved, which already needs open tables.
        table->Open(RequestLive != 0);
        // The first table in list order lends its language and sort to the query, each only when
        // the statement did not name one.
        if (order == 1) {
            if (!LanguageGiven) LanguageId = table->Cursor->GetLanguageId();
            if (!SortGiven) SortId = table->Cursor->GetSortId();
        }
    }
}

void TDataQuery::OpenIdentityTables() {
    for (const auto& table : IdentityTables) table->Open(false);
}

// A table named for these functions may have no cursor, so that is reported before the cursor is
// used. The refresh lets the functions see values that others have stored since the table was
// opened.
void TDataQuery::CheckIdentityTables() {
    for (const auto& table : IdentityTables) {
        if (table->Cursor == nullptr) RaiseSqlError("Illegal use of LASTAUTOINC() or IDENT_CURRENT() functions");
        table->Cursor->Refresh();
    }
}

void TDataQuery::RefreshSourceTables() {
    // Fully, every run: inside a transaction the change counters move only when a header
    // changes, so they do not show every change of this process's other cursors.
    for (const auto& table : SourceTables) table->Cursor->Refresh();
}

void TDataQuery::AllocRecordBuffers() {
    for (const auto& table : SourceTables) table->AllocRecordBuffer();
}

// Links each table to the next, so that the nested loop reaches all of them even when no condition
// joins them: a, b and c get a to b and b to c. PruneJoinLinks later drops the links that real
// joins make needless. Testing i + 1 against the size also covers an empty list, where size() - 1
// would wrap around.
void TDataQuery::ChainSourceTables() {
    for (size_t i = 0; i + 1 < SourceTables.size(); ++i) {
        SourceTables[i]->AddJoin(jtChain, nullptr, SourceTables[i + 1].get());
    }
}

// Puts the tables in evaluation order and numbers them again without gaps. Tables with equal
// numbers keep their present order, so a 2, b 1, c 1 become b 1, c 2, a 3. Code that takes the
// first table must run after this.
void TDataQuery::SortSourceTables() {
    std::stable_sort(SourceTables.begin(), SourceTables.end(),
                     [](const auto& a, const auto& b) { return a->EvaluationOrder < b->EvaluationOrder; });
    uint16_t order = 0;
    for (const auto& table : SourceTables) table->EvaluationOrder = ++order;
}

// Leaves each table with one way in. With the chain a to b to c and a join from a to c, the link b
// to c goes, and c is reached from a. Two real joins into the same table cannot both be kept, so
// they raise an error. It must run after SortSourceTables, since it relies on EvaluationOrder and
// on the front table being the start.
void TDataQuery::PruneJoinLinks() {
    auto otherTypedLinkTo = [this](const TTableJoin* link) {
        for (const auto& table : SourceTables) {
            for (const auto& other : table->Links) {
                if (other.get() != link && other->JoinType != jtChain && other->Target == link->Target) return true;
            }
        }
        return false;
    };
    for (const auto& table : SourceTables) {
        auto& links = table->Links;
        // Counting down lets a link be erased without moving the ones still to be visited.
        for (size_t i = links.size(); i-- > 0;) {
            const TTableJoin* link = links[i].get();
            if (otherTypedLinkTo(link)) {
                if (link->JoinType != jtChain) RaiseMultipleJoinTargets(*link->Target);
                links.erase(links.begin() + static_cast<ptrdiff_t>(i));
            } else if (link->JoinType == jtChain && link->Target->EvaluationOrder == 1) {
                links.erase(links.begin() + static_cast<ptrdiff_t>(i));
            }
        }
    }
    // The nested loop walks the links from the first table: each table must be met once.
    if (SourceTables.empty()) return;
    const TSourceTable* metTwice = nullptr;
    SourceTables.front()->ReachedTables(false, &metTwice);
    if (metTwice != nullptr) RaiseMultipleJoinTargets(*metTwice);
}

void TDataQuery::RaiseMultipleJoinTargets(const TSourceTable& target) const {
    RaiseSqlError("Internal join error - table correlation name \"" + target.CorrelationName +
                  "\" is target of multiple join conditions in WHERE or JOIN clause");
}

// ---- Select list -------------------------------------------------------------------------------

void TDataQuery::AddTableColumns(TSourceTable& table, std::vector<std::unique_ptr<TResultField>>& list) {
    TDataCursor& cursor = *table.Cursor;
    for (uint16_t number = 1; number <= cursor.GetFieldCount(); ++number) {
        TFieldDescImage found;
        const uint8_t* desc = cursor.TableFieldDescRef(number, found);
        // Hidden fields are left out of a '*', yet number still counts them, so FieldNumber stays
        // the field's true number in the table while ResultPosition has no gaps. With field 2 of 3
        // hidden, the third field gets FieldNumber 3 and, in an empty list, ResultPosition 2.
        if (desc[kFieldDescHiddenOfs] != 0) continue;
        auto item = std::make_unique<TResultField>(this);
        item->SourceTable = &table;
        item->TableName = table.CorrelationName;
        item->ColumnName = cursordesc::FieldName(desc);
        item->FieldNumber = number;
        item->SourceType = desc[kFieldDescTypeOfs];
        item->SourceSubType = desc[kFieldDescSubTypeOfs];
        item->SourceSize = desc[kFieldDescPhysSizeOfs];
        item->SourceScale = desc[kFieldDescPhysDecimalsOfs];
        item->ResultPosition = static_cast<uint16_t>(list.size() + 1);
        item->ResultName = item->ColumnName;
        item->ExpressionText = item->ColumnName;
        // The item gets a column token of its own, so that the binding pass in ResolveSelectList
        // treats it like a column written by hand.
        item->Expression = NewExpTokenPtr();
        item->Expression->TokenClass = tcColumn;
        item->Expression->Text = item->ColumnName;
        item->Expression->ColumnName = item->ColumnName;
        item->Expression->TableName = table.CorrelationName;
        list.push_back(std::move(item));
    }
}

// Works in passes that depend on each other: stars are expanded, every expression is bound and
// typed, tables and result names are assigned, and last the columns are compared with the next
// union member. The column limit is checked after the expansion, because a single '*' can stand
// for many columns.
void TDataQuery::ResolveSelectList() {
    // Stars become the columns they stand for.
    std::vector<std::unique_ptr<TResultField>> expanded;
    for (auto& item : SelectList) {
        // An aggregate over '*', such as COUNT(*), is one value and must not be expanded into
        // columns.
        if (item->ColumnName != "*" || item->Aggregate != akNone) {
            expanded.push_back(std::move(item));
            continue;
        }
        if (!item->AutomaticName) {
            RaiseSqlError("Invalid use of column correlation name '" + item->ResultName +
                          "' for '*' specified in source columns");
        }
        if (!item->TableName.empty()) {
            uint16_t unused = 0;
            TSourceTable* table = FindSourceTable(item->TableName, "*", unused);
            if (table == nullptr) {
                RaiseSqlError("Invalid column name '*' or table correlation name '" + item->TableName +
                              "' specified in source columns");
            }
            AddTableColumns(*table, expanded);
        } else {
            // SourceTables may be in another order than the text, so the tables are sorted by
            // TextualPosition in a separate list. The original order is left alone because the
            // joins use it.
            std::vector<TSourceTable*> written;
            for (const auto& table : SourceTables) written.push_back(table.get());
            std::stable_sort(written.begin(), written.end(),
                             [](auto* a, auto* b) { return a->TextualPosition < b->TextualPosition; });
            for (TSourceTable* table : written) AddTableColumns(*table, expanded);
        }
    }
    SelectList = std::move(expanded);
    if (SelectList.size() > kMaxResultColumns) RaiseSqlError("Maximum number of columns (1024) in result set exceeded");

    // Binding and types.
    ResultHasBlobColumns = 0;
    BlobExpression = 0;
    const TColumnBindCallback binder{this, sql::BindSourceColumn, this};
    for (auto& item : SelectList) {
        TExpToken* tree = item->Expression.get();
        if (tree == nullptr) continue;
        CheckExpTokenTree(KAVORI_SQLPARSE, {}, {}, kSourceColumnsContext, tree, nullptr, binder, false, true);
        // A bare column, or an aggregate directly over one, counts as that column and not as an
        // expression. SUM(qty) takes the name and field number of qty, while SUM(qty * 2) has an
        // operator as its argument and stays an expression.
        const TExpToken* column = tree->TokenClass == tcColumn ? tree : nullptr;
        if (column == nullptr && item->Aggregate != akNone) {
            const TExpToken* argument = tree->GetArgument(0);
            if (argument != nullptr && argument->TokenClass == tcColumn && argument->ColumnName != "*") column = argument;
        }
        if (column != nullptr && column->ColumnName != "*") {
            item->IsExpression = 0;
            item->TableName = column->TableName;
            item->ColumnName = column->ColumnName;
            item->FieldNumber = column->FieldNumber;
        }
        // A byte value that is too long is refused, whereas the size of other types is cut to
        // kMaxResultSize a few lines below.
        if ((tree->DataType == ftBytes || tree->DataType == ftVarBytes) && tree->DataSize > kMaxBytesSize) {
            RaiseSqlError("Column expression '" + item->ExpressionText + "' exceeds the maximum allowable field size");
        }
        item->SourceType = tree->DataType;
        item->SourceSubType = tree->SubType;
        item->SourceSize = std::min(tree->DataSize, kMaxResultSize);
        item->SourceScale = tree->Scale;
        item->ResultType = item->SourceType;
        // The result column holds a copy of the number and must not count by itself, so the
        // autoincrement subtype is dropped.
        item->ResultSubType = item->SourceSubType == fstAutoInc ? uint8_t{fstNone} : item->SourceSubType;
        item->ResultSize = item->SourceSize;
        item->ResultScale = item->SourceScale;
        if (item->SourceType == ftBlob) {
            ResultHasBlobColumns = 1;
            if (item->IsExpression) BlobExpression = 1;
        }
        // Must follow the assignments above: it replaces the plain result type only where an
        // aggregate needs another one.
        SetAggregateResultType(*item);
    }

    // Source tables and result names; earlier items keep their names, later ones get suffixes.
    std::vector<std::string> aliases;
    // All names are set aside and cleared before the first is made. Names left from the parse
    // could otherwise clash with an item that comes earlier and force a suffix on it.
    for (auto& item : SelectList) {
        aliases.push_back(item->AutomaticName ? std::string() : item->ResultName);
        item->ResultName.clear();
    }
    bool anyAggregate = false;
    bool anyColumnValue = false;
    for (size_t i = 0; i < SelectList.size(); ++i) {
        TResultField& item = *SelectList[i];
        item.ResultPosition = static_cast<uint16_t>(i + 1);
        if (item.IsCountStar) {
            TSourceTable* table = FindTableByCorrelationName(item.TableName);
            if (table == nullptr) {
                RaiseSqlError("Invalid column name '*' or table correlation name '" + item.TableName +
                              "' specified in source columns");
            }
            item.SourceTable = table;
            item.TableName = table->CorrelationName;
            // COUNT(*) has no column of its own, so it borrows the first field of its table and
            // then has a real field to refer to. This overwrites the '*' in ColumnName, which is
            // why the result name is made from a literal '*'.
            table->GetFirstField(item.FieldNumber, item.ColumnName);
            item.ResultName = MakeResultName(item.Aggregate, "*", aliases[i], &item);
        } else {
            uint16_t number = 0;
            // An expression looks up its table with an empty column name. It then gets the table
            // it is qualified with, or the first one, and its FieldNumber is left as it is.
            const std::string column = item.IsExpression ? std::string() : item.ColumnName;
            TSourceTable* table = FindSourceTable(item.TableName, column, number);
            if (table == nullptr) {
                RaiseSqlError("Invalid column name '" + item.ColumnName + "' or table correlation name '" +
                              item.TableName + "' specified in source columns");
            }
            item.SourceTable = table;
            item.TableName = table->CorrelationName;
            if (!item.IsExpression) item.FieldNumber = number;
            item.ResultName = MakeResultName(item.Aggregate, column, aliases[i], &item);
        }
        if (item.Aggregate != akNone) {
            // A constant counts as neither kind. COUNT(*), 5 is accepted without a GROUP BY, while
            // COUNT(*), qty is not, because qty has no single value for all the rows.
            anyAggregate = true;
        } else if (!item.IsExpression || ExpTokenHasColumn(item.Expression.get())) {
            anyColumnValue = true;
        }
    }
    // Every block without a GROUP BY of its own, nested ones included.
    if (anyAggregate && anyColumnValue && !HasGroupBy) {
        RaiseSqlError("Invalid use of aggregate function(s), the necessary GROUP BY clause is missing");
    }

    if (HeadsUnion && NextUnionMember != nullptr) {
        // Each head is compared only with the next block, so in a chain A, B, C equality spreads
        // from link to link. Both lists must be resolved: an unexpanded '*' would give a wrong
        // count and unset types. Only the type has to match, so text columns may differ in length.
        const TDataQuery& member = *NextUnionMember;
        const std::string kind = UnionAll ? "UNION ALL" : "UNION";
        if (member.SelectList.size() != SelectList.size()) {
            RaiseSqlError("The number of columns  in the " + kind +
                          " query must match the  number of columns in the master query");
        }
        for (size_t i = 0; i < SelectList.size(); ++i) {
            if (member.SelectList[i]->ResultType != SelectList[i]->ResultType) {
                RaiseSqlError("Type mismatch between column expression '" + member.SelectList[i]->ExpressionText +
                              "' in the " + kind + " query and column expression '" +
                              SelectList[i]->ExpressionText + "' in the master query");
            }
        }
    }
}

// True when no item needs the value of a particular row. Constants do not matter: MAX(qty), 5
// gives true and MAX(qty), qty gives false. Without a GROUP BY, PrepareSelect then treats all rows
// as one group.
bool TDataQuery::IsAggregateOnly() const {
    for (const auto& item : SelectList) {
        if (item->Aggregate != akNone) continue;
        if (!item->IsExpression || ExpTokenHasColumn(item->Expression.get())) return false;
    }
    return true;
}

bool TDataQuery::IsCountStarOnly() const {
    return SourceTables.size() == 1 && SelectList.size() == 1 && SelectList.front()->IsCountStar;
}

// Says whether the open source cursor can serve as the result as it is. Anything that merges,
// orders, limits or computes rows beyond what one table and one of its indexes offer needs a
// result table. It reads AggregateOnly and OrderByIndexFound, so it must be called after
// PrepareSelect has set them.
bool TDataQuery::CanBeLive() const {
    if (!RequestLive || !TargetName.empty() || Distinct || SourceTables.size() != 1 || MultiTable) return false;
    if (HasGroupBy || AggregateOnly || Having != nullptr || HavingWritten) return false;
    if (HasOrderBy && !OrderByIndexFound) return false;
    // Zero is a limit too: TOP 0 asks for no rows, and only a negative value means that none was
    // given.
    if (BlobExpression || Top >= 0) return false;
    // A live result is the table's own cursor, which knows no row limit.
    if (MaxRowCount >= 0) return false;
    if (HeadsUnion) return false;
    // The master of a statement with further queries, such as subselects or union members, is
    // always materialised.
    if (this == Statement->MasterQuery && Statement->Queries.size() > 1) return false;
    if (SubSelect) {
        // The outer query reads a live subselect through a field number of the source table, as
        // ResolveSubSelectColumn shows, and an expression has no such field.
        for (const auto& item : SelectList) {
            if (item->IsExpression) return false;
        }
    }
    return true;
}

// ---- Clauses -------------------------------------------------------------------------------------

void TDataQuery::ResolveOrderBy() {
    if (OrderByList.size() > kMaxResultColumns) RaiseSqlError("Maximum number of columns (1024) in ORDER BY clause exceeded");
    for (auto& order : OrderByList) {
        // Once this loop ends, every item holds a position in the select list counted from 1,
        // whichever way it was written. With two columns selected, ORDER BY 3 is refused here,
        // before the number is used as an index.
        if (order->ColumnNumber != 0) {
            if (order->ColumnNumber > SelectList.size() ||
                SelectList[order->ColumnNumber - 1]->ResultType == ftBlob) {
                RaiseSqlError("Invalid column number '" + std::to_string(order->ColumnNumber) +
                              "' specified in ORDER BY clause");
            }
            continue;
        }
        // A memo named by name stays allowed: its rows are ordered by the memo's text.
        uint16_t position = 0;
        if (FindResultColumn(false, order->ColumnName, position, order->TableName) == nullptr) {
            RaiseSqlError("Invalid column name '" + order->ColumnName + "' or table correlation name '" +
                          order->TableName + "' specified in ORDER BY clause");
        }
        order->ColumnNumber = position;
    }
}

void TDataQuery::ResolveGroupBy() {
    if (GroupByList.size() > kMaxResultColumns) RaiseSqlError("Maximum number of columns (1024) in GROUP BY clause exceeded");
    for (auto& group : GroupByList) {
        const TResultField* item = nullptr;
        if (group->ColumnNumber != 0) {
            if (group->ColumnNumber > SelectList.size()) {
                RaiseSqlError("Invalid column number '" + std::to_string(group->ColumnNumber) +
                              "' specified in GROUP BY clause");
            }
            item = SelectList[group->ColumnNumber - 1].get();
        } else {
            uint16_t position = 0;
            item = FindResultColumn(false, group->ColumnName, position, group->TableName);
            if (item == nullptr) {
                RaiseSqlError("Invalid column name '" + group->ColumnName + "' or table correlation name '" +
                              group->TableName + "' specified in GROUP BY clause");
            }
            // From here on names and numbers are treated alike, and the blob test below covers
            // both. Position 2 refers to SelectList[1].
            group->ColumnNumber = position;
        }
        if (item->ResultType == ftBlob) {
            RaiseSqlError("Invalid BLOB column '" + item->ColumnName + "' specified in GROUP BY clause");
        }
    }
}

// Rows are compared by all their columns to find duplicates, so one blob column is enough to
// refuse DISTINCT.
void TDataQuery::CheckDistinct() {
    if (SelectList.size() > kMaxResultColumns) RaiseSqlError("Maximum number of columns (1024) in DISTINCT clause exceeded");
    for (const auto& item : SelectList) {
        if (item->ResultType == ftBlob) {
            RaiseSqlError("Invalid BLOB column '" + item->ColumnName + "' specified in DISTINCT clause");
        }
    }
}

void TDataQuery::CheckHaving() {
    const TColumnBindCallback binder{this, sql::BindResultColumn, this};
    CheckExpTokenTree(KAVORI_SQLPARSE, {}, {}, kHavingContext, Having.get(), nullptr, binder, false, true);
    if (Having->DataType != ftBoolean) RaiseSqlError("HAVING clause must be a boolean expression");
}

// Replaces every aggregate in the HAVING tree by a reference to the select list item that computes
// it. With SUM(qty) as third column, SUM(qty) > 10 becomes a comparison of result column 3 with
// 10. Ordinary columns are left for CheckHaving to bind.
void TDataQuery::ResolveHavingColumns() {
    const TColumnBindCallback binder{this, sql::BindSourceColumn, this};
    std::vector<TExpToken*> pending{Having.get()};
    while (!pending.empty()) {
        TExpToken* node = pending.back();
        pending.pop_back();
        // Children are pushed without a test, so null entries are expected here.
        if (node == nullptr) continue;
        if (node->TokenClass == tcFunction && node->Code >= kFirstAggregateCode && node->Code <= kLastAggregateCode) {
            // Bound as the select list's aggregates are, so that equal arguments compare equal.
            if (TExpToken* argument = node->GetArgument(0); argument != nullptr) {
                CheckExpTokenTree(KAVORI_SQLPARSE, {}, {}, kHavingContext, argument, node, binder, false, true);
            }
            const TResultField* match = nullptr;
            for (const auto& item : SelectList) {
                if (item->Aggregate == akNone || item->Expression == nullptr || item->Expression->Code != node->Code) {
                    continue;
                }
                // The same function over the same argument is required, and the first match wins.
                // HAVING can therefore only use aggregates that are also selected; another one
                // raises the error below.
                if (ExpTokenTreesEqual(item->Expression->GetArgument(0), node->GetArgument(0))) {
                    match = item.get();
                    break;
                }
            }
            if (match == nullptr) RaiseSqlError("Expression in HAVING clause not found in source columns");
            // The node is changed in place, so the parent's pointer to it stays valid. Its
            // arguments must be freed before the list is cleared, or their trees would be lost.
            // The result name goes into ColumnName because CheckHaving looks the column up by that
            // name.
            for (TExpToken*& argument : node->Arguments) FreeExpTokenTree(argument);
            node->Arguments.clear();
            node->TokenClass = tcColumn;
            node->Code = ecNone;
            node->Text = match->ResultName;
            node->ColumnName = match->ResultName;
            node->TableName.clear();
            node->FieldNumber = match->ResultPosition;
            node->DataType = match->ResultType;
            node->SubType = match->ResultSubType;
            node->SetDataSize(match->ResultSize);
            node->Scale = match->ResultScale;
            // The node is a leaf now, so there is nothing below it to visit.
            continue;
        }
        pending.push_back(node->Left);
        pending.push_back(node->Right);
        for (TExpToken* argument : node->Arguments) pending.push_back(argument);
    }
}

// ---- By statement kind ---------------------------------------------------------------------------

void TDataQuery::PrepareQuery() {
    switch (Kind) {
        case skSelect:
            PrepareSelect();
            break;
        case skInsert:
            OpenSourceTables();
            AllocRecordBuffers();
            FirstSourceTable = SourceTables.empty() ? nullptr : SourceTables.front().get();
            if (FirstSourceTable != nullptr) ReportDirectoryAccess(FirstSourceTable->Directory);
            // The values have to be in place before the target columns are resolved and the types
            // compared, so an INSERT with a SELECT fetches them first.
            if (InsertFromSelect) ValuesFromSelect();
            ResolveTargetColumns(true);
            CheckValueTypes();
            OpenIdentityTables();
            break;
        case skUpdate:
        case skDelete:
            OpenSourceTables();
            OpenIdentityTables();
            AllocRecordBuffers();
            ChainSourceTables();
            if (Where != nullptr) {
                CheckWhere();
                ExtractJoinConditions();
            }
            // The first table is taken only after the sort, because extracting the join conditions
            // can change which table starts the loop. Pruning comes last, as it needs the final
            // numbers.
            SortSourceTables();
            FirstSourceTable = SourceTables.empty() ? nullptr : SourceTables.front().get();
            if (FirstSourceTable != nullptr) ReportDirectoryAccess(FirstSourceTable->Directory);
            PruneJoinLinks();
            if (Kind == skUpdate) {
                ResolveTargetColumns(false);
                CheckValueTypes();
            }
            break;
        case skCreateTable:
        case skAlterTable:
        case skDropTable:
        case skCreateIndex:
        case skDropIndex:
            OpenResultTable(false);
            break;
        default:
            break;  // transaction statements need nothing
    }
}

void TDataQuery::PrepareSelect() {
    // DISTINCT stays with GROUP BY: the scan sorts again after grouping when the groups' rows may
    // repeat.
    OpenSourceTables();
    ResolveSelectList();
    OpenIdentityTables();
    // A block with its own GROUP BY skips this whole part, so the two flags set here describe only
    // blocks that have none.
    if (!HasGroupBy) {
        // Tested before HasGroupBy is set below. The single group formed by a list of aggregates
        // does not count as a GROUP BY, so HAVING is refused there too.
        if (Having != nullptr || HavingWritten) {
            RaiseSqlError("A GROUP BY clause must exist in order to use the HAVING clause");
        }
        AggregateOnly = IsAggregateOnly();
        // All rows form one group, and later steps can go the way of a grouped query.
        // AggregateOnly still tells that there is no list of group columns to resolve.
        if (AggregateOnly) HasGroupBy = 1;
        CountOnly = IsCountStarOnly();
    }
    // Needed only for a live result, where the rows come in the order of an index. It must run
    // before CanBeLive, which refuses an ORDER BY without a matching index.
    if (RequestLive) FindOrderByIndex();
    if (CanBeLive()) {
        Live = 1;
        if (Where != nullptr) {
            CheckWhere();
            ExtractJoinConditions();
        }
        SortSourceTables();
        FirstSourceTable = SourceTables.front().get();
        TDataCursor* cursor = FirstSourceTable->Cursor.get();
        // Only a result handed out to the caller is marked. A subselect or a union member is read
        // by another query of the statement, so its cursor takes no counted open.
        if (!SubSelect && !UnionMember) MarkLiveResult(*cursor);
        // Any earlier result is closed before ResultCursor is overwritten, since afterwards
        // nothing would lead to it. Borrowed then records that the new cursor still belongs to the
        // source table, and so must not be freed as the query's own.
        CloseResult();
        ResultCursor = cursor;
        Borrowed = 1;
        SetLiveFieldDefs();
        ResultCursor->SetIndexNumber(OrderByIndex);
        return;
    }
    Live = 0;
    AllocRecordBuffers();
    ChainSourceTables();
    if (Where != nullptr) {
        CheckWhere();
        ExtractJoinConditions();
    }
    if (Having != nullptr) {
        // The aggregates first: each becomes a reference to its result column, which the check
        // then binds by its result name.
        ResolveHavingColumns();
        CheckHaving();
    }
    // Join extraction may have changed the evaluation order, so sorting comes after it and before
    // the first table is taken and the links are pruned.
    SortSourceTables();
    FirstSourceTable = SourceTables.empty() ? nullptr : SourceTables.front().get();
    PruneJoinLinks();
    ResolveOrderBy();
    // A list of aggregates alone has HasGroupBy set but no columns to group by, so it falls
    // through to the DISTINCT check. With a written GROUP BY the blob check covers the grouped
    // columns instead.
    if (HasGroupBy && !AggregateOnly) {
        ResolveGroupBy();
    } else if (Distinct) {
        CheckDistinct();
    }
    // The result table comes last, when the number, types and names of its columns are final and
    // every clause has passed its checks.
    OpenResultTable(false);
    CreateResultTable();
}

}  // namespace kavori::sql
