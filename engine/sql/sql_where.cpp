// WHERE and join analysis: the WHERE tree (WHERE and every ON condition) becomes links between
// source tables, filters on their cursors and the row WHERE and row JOIN trees; the join order;
// the evaluation of joined rows.
//
// Extraction (at preparation) takes every comparison relating two tables out of the WHERE tree
// into the link between them, owner's operand first, and every condition over several tables
// that no link can carry (an OR, a NOT, a function or predicate) into the row WHERE tree.
// Placement (at every run) puts what is left on the cursor of the one table it reads, as a
// filter, or into the row JOIN tree when the join needs it applied to joined rows.
#include <algorithm>
#include <cassert>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/cursor_filter.h"
#include "engine/expressions/exp_checker.h"
#include "engine/expressions/exp_evaluator.h"
#include "engine/expressions/exp_prepare.h"
#include "engine/sql/sql_data_query.h"
#include "engine/sql/sql_statement.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/field_types.h"
#include "engine/storage/utilities.h"

namespace kavori::sql {

namespace {

constexpr std::string_view kWhereContext = "WHERE or JOIN clause";
constexpr std::string_view kMultipleNames =
    "The join condition cannot contain multiple table correlation names in either the left or right operand in "
    "WHERE or JOIN clause";

bool BindSourceColumnOf(void* owner, TExpToken* column) {
    return static_cast<TDataQuery*>(owner)->BindSourceColumn(column);
}

bool IsComparisonNode(const TExpToken* node) {
    return node != nullptr && (node->TokenClass == tcBinary || node->TokenClass == tcPartialCompare) &&
           node->Code >= opEqual && node->Code <= opLessEqual;
}

bool IsAndOr(const TExpToken* node) {
    return node != nullptr && node->TokenClass == tcBinary && (node->Code == opAnd || node->Code == opOr);
}

bool IsNotNode(const TExpToken* node) {
    return node != nullptr && node->TokenClass == tcUnary && node->Code == opNot;
}

// The conditions that the ANDs under the node join, left to right (the node itself when it is no
// AND).
std::vector<const TExpToken*> AndParts(const TExpToken* node) {
    std::vector<const TExpToken*> parts;
    std::vector<const TExpToken*> pending{node};
    while (!pending.empty()) {
        const TExpToken* next = pending.back();
        pending.pop_back();
        if (next->TokenClass == tcBinary && next->Code == opAnd && next->Left != nullptr && next->Right != nullptr) {
            pending.push_back(next->Right);
            pending.push_back(next->Left);
        } else {
            parts.push_back(next);
        }
    }
    return parts;
}

// Which clauses the conditions joined by AND under the node come from: 1 an ON clause (a part
// carries its mark), 2 the WHERE clause, 3 both.
unsigned ClauseParts(const TExpToken* node) {
    unsigned clauses = 0;
    for (const TExpToken* part : AndParts(node)) clauses |= part->JoinChecked ? 1u : 2u;
    return clauses;
}

bool IsColumnComparison(const TExpToken* node) {
    return IsComparisonNode(node) && node->Left != nullptr && node->Right != nullptr &&
           ExpTokenHasColumn(node->Left) && ExpTokenHasColumn(node->Right);
}

// Visits every column under the node outside sub-selects; `pending` is the walk's stack.
template <class Visit>
void ForEachColumnToken(const TExpToken* node, std::vector<const TExpToken*>& pending, Visit visit) {
    pending.clear();
    if (node != nullptr) pending.push_back(node);
    while (!pending.empty()) {
        const TExpToken* next = pending.back();
        pending.pop_back();
        if (next->TokenClass == tcSubSelect) continue;
        if (next->TokenClass == tcColumn) {
            visit(*next);
            continue;
        }
        if (next->Left != nullptr) pending.push_back(next->Left);
        if (next->Right != nullptr) pending.push_back(next->Right);
        for (const TExpToken* argument : next->Arguments) {
            if (argument != nullptr) pending.push_back(argument);
        }
    }
}

// The correlation names of the columns under the node, each once (ignoring case).
std::vector<std::string> ReferencedTables(const TExpToken* node) {
    std::vector<std::string> names;
    std::vector<const TExpToken*> pending;
    ForEachColumnToken(node, pending, [&](const TExpToken& column) {
        const bool known = std::any_of(names.begin(), names.end(),
                                       [&](const std::string& name) { return AnsiSameText(name, column.TableName); });
        if (!known) names.push_back(column.TableName);
    });
    return names;
}

// Through NOT, AND and OR, the comparisons (of two column operands only with `columnsOnly`).
template <class Visit>
void ForEachComparisonNode(TExpToken* node, bool columnsOnly, Visit visit) {
    std::vector<TExpToken*> pending;
    if (node != nullptr) pending.push_back(node);
    while (!pending.empty()) {
        TExpToken* next = pending.back();
        pending.pop_back();
        if (columnsOnly ? IsColumnComparison(next) : IsComparisonNode(next)) {
            visit(next);
        } else if (IsNotNode(next)) {
            if (next->Left != nullptr) pending.push_back(next->Left);
        } else if (IsAndOr(next)) {
            if (next->Right != nullptr) pending.push_back(next->Right);
            if (next->Left != nullptr) pending.push_back(next->Left);
        }
    }
}

template <class Visit>
void ForEachColumnComparison(TExpToken* node, Visit visit) {
    ForEachComparisonNode(node, true, visit);
}

template <class Visit>
void ForEachComparison(TExpToken* node, Visit visit) {
    ForEachComparisonNode(node, false, visit);
}

// The node's slot in its parent (Left, Right or an argument); nil for a root.
TExpToken** SlotInParent(TExpToken* node) {
    TExpToken* parent = node->Parent;
    if (parent == nullptr) return nullptr;
    if (parent->Left == node) return &parent->Left;
    if (parent->Right == node) return &parent->Right;
    for (TExpToken*& argument : parent->Arguments) {
        if (argument == node) return &argument;
    }
    assert(false && "a node is linked from its parent");
    return nullptr;
}

}  // namespace

bool IsTrue(const TExpToken& value) {
    return value.IsNull == 0 && value.Data != nullptr && value.DataSize >= 2 && LoadLE<uint16_t>(value.Data) != 0;
}

// ---- Checks --------------------------------------------------------------------------------------

namespace {

void CheckCondition(TDataQuery& query, TExpToken* tree) {
    const TColumnBindCallback binder{&query, BindSourceColumnOf, &query};
    CheckExpTokenTree(KAVORI_SQLPARSE, {}, {}, kWhereContext, tree, nullptr, binder, true, true);
    if (tree->DataType != ftBoolean) query.RaiseSqlError("WHERE or JOIN clause must be a boolean expression");
}

}  // namespace

void TDataQuery::CheckWhere() {
    if (Where != nullptr) CheckCondition(*this, Where.get());
}

void TDataQuery::CheckRowWhere() {
    if (RowWhere != nullptr) CheckCondition(*this, RowWhere.get());
}

void TDataQuery::CheckJoinConditions() {
    const TColumnBindCallback binder{this, BindSourceColumnOf, this};
    for (const auto& table : SourceTables) table->CheckJoinConditions(binder);
}

// ---- What a subtree refers to --------------------------------------------------------------------

bool TDataQuery::GetReferencedTable(const TExpToken* node, std::string& name) const {
    const std::string* first = nullptr;
    bool several = false;
    ForEachColumnToken(node, ColumnWalk, [&](const TExpToken& column) {
        if (first == nullptr) {
            first = &column.TableName;
        } else if (!several && !AnsiSameText(*first, column.TableName)) {
            several = true;
        }
    });
    if (several || first == nullptr) {
        name.clear();
    } else {
        name = *first;
    }
    return several;
}

bool TDataQuery::HasJoinComparison(const TExpToken* node) const {
    bool found = false;
    ForEachColumnComparison(const_cast<TExpToken*>(node),
                            [&](TExpToken* comparison) { found = found || ReferencedTables(comparison).size() > 1; });
    return found;
}

bool TDataQuery::HasOuterJoinComparison(const TExpToken* node) const {
    bool found = false;
    ForEachColumnComparison(const_cast<TExpToken*>(node), [&](TExpToken* comparison) {
        found = found || ((comparison->JoinKind == jtLeftOuter || comparison->JoinKind == jtRightOuter) &&
                          ReferencedTables(comparison).size() > 1);
    });
    return found;
}

bool TDataQuery::OuterOnNeedsWholeLink(const TExpToken* node) const {
    const std::vector<const TExpToken*> parts = AndParts(node);
    // The joined table: of the outer comparison's two, the later one in the FROM clause. Taken
    // the wrong way round, a condition on the joined table alone only sends the whole condition
    // into the link too, which still decides the same rows.
    const TSourceTable* target = nullptr;
    for (const TExpToken* part : parts) {
        if (!IsColumnComparison(part) || (part->JoinKind != jtLeftOuter && part->JoinKind != jtRightOuter)) continue;
        const std::vector<std::string> names = ReferencedTables(part);
        if (names.size() != 2) continue;
        const TSourceTable* first = FindTableByCorrelationName(names[0]);
        const TSourceTable* second = FindTableByCorrelationName(names[1]);
        if (first == nullptr || second == nullptr) continue;
        target = first->EvaluationOrder > second->EvaluationOrder ? first : second;
        break;
    }
    if (target == nullptr) return false;
    for (const TExpToken* part : parts) {
        // A part holding the outer comparison itself goes into the link on its own.
        if (HasOuterJoinComparison(part)) continue;
        const std::vector<std::string> names = ReferencedTables(part);
        if (IsColumnComparison(part) && names.size() == 2) continue;
        if (names.size() == 1 && AnsiSameText(names.front(), target->CorrelationName)) continue;
        return true;
    }
    return false;
}

bool TDataQuery::IsJoinTarget(const TSourceTable* table, const TSourceTable* except) const {
    for (const auto& owner : SourceTables) {
        if (owner.get() == except) continue;
        for (const auto& link : owner->Links) {
            if (link->Target == table && link->JoinType != jtChain) return true;
        }
    }
    return false;
}

namespace {

bool HasLinkOfType(const std::vector<std::unique_ptr<TSourceTable>>& tables, const TSourceTable* target,
                   uint8_t type) {
    for (const auto& owner : tables) {
        for (const auto& link : owner->Links) {
            if (link->Target == target && link->JoinType == type) return true;
        }
    }
    return false;
}

}  // namespace

bool TDataQuery::IsInnerJoinTarget(const TSourceTable* table) const {
    return HasLinkOfType(SourceTables, table, jtInner);
}

bool TDataQuery::IsOuterJoinTarget(const TSourceTable* table) const {
    return HasLinkOfType(SourceTables, table, jtLeftOuter);
}

TSourceTable* TDataQuery::InnerJoinSource(const TSourceTable* table) const {
    for (const auto& owner : SourceTables) {
        for (const auto& link : owner->Links) {
            if (link->Target == table && link->JoinType == jtInner) return owner.get();
        }
    }
    return nullptr;
}

TSourceTable* TDataQuery::InnerJoinRoot(TSourceTable* table) const {
    // A chain of inner links visits each table once at most; the bound guards a cycle.
    for (size_t steps = 0; steps <= SourceTables.size(); ++steps) {
        TSourceTable* source = InnerJoinSource(table);
        if (source == nullptr) return table;
        table = source;
    }
    return table;
}

void TDataQuery::AddRowWhereCondition(TExpTokenPtr node, const TExpToken* parent) {
    node->Parent = nullptr;
    HasRowWhere = 1;
    if (RowWhere == nullptr) {
        RowWhere = std::move(node);
        return;
    }
    const bool underOr = parent != nullptr && parent->TokenClass == tcBinary && parent->Code == opOr;
    RowWhere = NewBooleanNode(underOr ? opOr : opAnd, underOr ? "OR" : "AND", std::move(RowWhere), std::move(node));
}

void TDataQuery::AddRowJoinCondition(TExpTokenPtr node, TSourceTable* table) {
    node->Parent = nullptr;
    HasRowJoin = 1;
    RowJoinCompiled.reset();
    if (RowJoin == nullptr) RowJoinTable = table;
    RowJoin = RowJoin == nullptr ? std::move(node) : NewBooleanNode(opAnd, "AND", std::move(RowJoin), std::move(node));
}

void TDataQuery::ClearRowJoin() {
    RowJoinCompiled.reset();
    RowJoinTable = nullptr;
    RowJoin.reset();
    HasRowJoin = 0;
}

// ---- Extraction ----------------------------------------------------------------------------------

namespace {

// Takes the node out of the query's WHERE tree: its parent's slot (or the tree itself, for the
// root) is emptied and the caller owns the node.
TExpTokenPtr TakeOut(TExpTokenPtr& where, TExpToken* node) {
    if (node == where.get()) {
        node->Parent = nullptr;
        return std::move(where);
    }
    TExpToken** slot = SlotInParent(node);
    assert(slot != nullptr);
    *slot = nullptr;
    node->Parent = nullptr;
    return TExpTokenPtr(node);
}

// Puts `replacement` where the node is and frees the node (whose links are empty or elsewhere).
void ReplaceNode(TExpTokenPtr& where, TExpToken* node, TExpToken* replacement) {
    replacement->Parent = node->Parent;
    if (node == where.get()) {
        where.release();
        where.reset(replacement);
    } else {
        TExpToken** slot = SlotInParent(node);
        assert(slot != nullptr);
        *slot = replacement;
    }
    node->Left = nullptr;
    node->Right = nullptr;
    node->Parent = nullptr;
    TExpTokenPtr freed(node);
}

void ReverseComparison(TExpToken* comparison) {
    MirrorJoinCondition(comparison);
}

}  // namespace

void TDataQuery::ExtractJoinConditions() {
    if (Where != nullptr) ValidateJoinCondition(Where.get(), nullptr);
}

namespace {

// `to` is reached from `from` along links of a type other than chain.
bool ReachesByTypedLinks(TSourceTable* from, const TSourceTable* to) {
    const std::vector<TSourceTable*> reached = from->ReachedTables(true);
    return std::find(reached.begin(), reached.end(), to) != reached.end();
}

// `to` is reached from `from` along the links that the pruning keeps: every typed link, and the
// chain links whose target is no typed link's target.
bool ReachesAlongKeptLinks(const TDataQuery& query, TSourceTable* from, const TSourceTable* to) {
    const std::vector<TSourceTable*> reached = from->ReachedAlong(
        [&](const TTableJoin& link) { return link.JoinType != jtChain || !query.IsJoinTarget(link.Target); });
    return std::find(reached.begin(), reached.end(), to) != reached.end();
}

// Which way a join of `left` and `right` is walked. True when it turns around (the two tables
// exchange places); the order numbers of the target side are raised where needed.
bool OrientJoin(const TDataQuery& query, TSourceTable*& left, TSourceTable*& right, uint8_t type) {
    bool reverse = false;
    if (left->IsJoinedTo(right)) {
        if (right->EvaluationOrder <= left->EvaluationOrder) {
            right->EvaluationOrder = static_cast<uint16_t>(left->EvaluationOrder + 1);
            right->SetJoinLevels();
        }
    } else if (right->IsJoinedTo(left)) {
        if (left->EvaluationOrder <= right->EvaluationOrder) {
            left->EvaluationOrder = static_cast<uint16_t>(right->EvaluationOrder + 1);
            left->SetJoinLevels();
        }
        reverse = true;
    } else if (right->EvaluationOrder < left->EvaluationOrder) {
        if (type == jtInner && query.IsJoinTarget(left)) {
            right->EvaluationOrder = static_cast<uint16_t>(left->EvaluationOrder + 1);
            right->SetJoinLevels();
        } else {
            reverse = true;
        }
    } else if (query.IsJoinTarget(right) && type == jtInner && !query.IsJoinTarget(left)) {
        left->EvaluationOrder = static_cast<uint16_t>(right->EvaluationOrder + 1);
        left->SetJoinLevels();
        reverse = true;
    }
    if (reverse) std::swap(left, right);
    return reverse;
}

// The join type a comparison's stamp gives: a WHERE comparison joins inner, a right outer one
// arrives reversed and joins left outer.
uint8_t JoinTypeOfStamp(uint8_t stamp) {
    if (stamp == 0) return jtInner;
    if (stamp == jtRightOuter) return jtLeftOuter;
    return stamp;
}

}  // namespace

bool TDataQuery::ValidateJoinCondition(TExpToken* node, TExpToken* parent) {
    if (node == nullptr) return false;
    node->Parent = parent;
    const auto tablesOf = [this](const std::string& leftName, const std::string& rightName) {
        TSourceTable* left = leftName.empty() ? nullptr : FindTableByCorrelationName(leftName);
        TSourceTable* right = rightName.empty() ? nullptr : FindTableByCorrelationName(rightName);
        if (left == nullptr || right == nullptr) {
            RaiseSqlError("Internal join error attempting to validate table correlation names involved in join");
        }
        return std::make_pair(left, right);
    };
    const bool multiTable = SourceTables.size() > 1;

    if (IsComparisonNode(node)) {
        const bool leftColumns = node->Left != nullptr && ExpTokenHasColumn(node->Left);
        const bool rightColumns = node->Right != nullptr && ExpTokenHasColumn(node->Right);
        if (leftColumns && rightColumns && multiTable) {
            std::string leftName;
            std::string rightName;
            if (GetReferencedTable(node->Left, leftName) || GetReferencedTable(node->Right, rightName)) {
                RaiseSqlError(kMultipleNames);
            }
            if (AnsiSameText(leftName, rightName)) return false;
            auto [left, right] = tablesOf(leftName, rightName);
            const uint8_t type = JoinTypeOfStamp(node->JoinKind);
            std::vector<uint16_t> orders;
            for (const auto& table : SourceTables) orders.push_back(table->EvaluationOrder);
            const bool reversed = OrientJoin(*this, left, right, type);
            const bool loop =
                type == jtInner ? ReachesAlongKeptLinks(*this, right, left) : ReachesByTypedLinks(right, left);
            // A second typed link to one target is more than the walk can take: an inner
            // comparison whose target another table's typed link reaches already stays a test.
            const bool secondTarget = type == jtInner && IsJoinTarget(right, left);
            if (left != right && (loop || secondTarget)) {
                // The link would close a loop of links (the two tables are joined already, the
                // target before the owner, or the target's chain leads on to the owner), or make a
                // table the target of two: the nested loop could never end, or never reach the
                // tables of the loop. An inner join's comparison then tests the joined rows; an
                // outer one has no place.
                for (size_t i = 0; i < SourceTables.size(); ++i) SourceTables[i]->EvaluationOrder = orders[i];
                if (type != jtInner) RaiseMultipleJoinTargets(*right);
                AddRowWhereCondition(TakeOut(Where, node), parent);
                return true;
            }
            if (reversed) ReverseComparison(node);
            left->AddJoin(type, TakeOut(Where, node), right);
            return true;
        }
        if (!leftColumns && rightColumns) ReverseComparison(node);
        return false;
    }

    // A condition over several tables that must stay whole: into the link when it holds an
    // outer join's comparison (every comparison owner first), else into the row WHERE tree.
    const auto takeWhole = [&](TExpToken* whole) {
        if (!HasOuterJoinComparison(whole)) {
            AddRowWhereCondition(TakeOut(Where, whole), parent);
            return true;
        }
        const std::vector<std::string> names = ReferencedTables(whole);
        if (names.size() > 2) RaiseSqlError(kMultipleNames);
        TExpToken* outer = nullptr;
        ForEachColumnComparison(whole, [&](TExpToken* comparison) {
            if (outer == nullptr && (comparison->JoinKind == jtLeftOuter || comparison->JoinKind == jtRightOuter)) {
                outer = comparison;
            }
        });
        assert(outer != nullptr);
        std::string leftName;
        std::string rightName;
        if (GetReferencedTable(outer->Left, leftName) || GetReferencedTable(outer->Right, rightName)) {
            RaiseSqlError(kMultipleNames);
        }
        const auto tables = tablesOf(leftName, rightName);
        TSourceTable* left = tables.first;
        TSourceTable* right = tables.second;
        OrientJoin(*this, left, right, jtLeftOuter);
        // Owner first: a comparison whose left operand reads the target turns around (its right
        // operand is the owner's, or a constant).
        ForEachComparison(whole, [&](TExpToken* comparison) {
            std::string leftTable;
            std::string rightTable;
            if (GetReferencedTable(comparison->Left, leftTable) ||
                GetReferencedTable(comparison->Right, rightTable)) {
                RaiseSqlError(kMultipleNames);
            }
            if (AnsiSameText(leftTable, right->CorrelationName) && !AnsiSameText(rightTable, right->CorrelationName)) {
                ReverseComparison(comparison);
            }
        });
        if (ReachesByTypedLinks(right, left)) RaiseMultipleJoinTargets(*right);
        left->AddJoin(jtLeftOuter, TakeOut(Where, whole), right);
        return true;
    };

    if (IsAndOr(node)) {
        std::string name;
        const bool several = GetReferencedTable(node, name);
        if (several && IsOrExpression(node)) return takeWhole(node);
        // An outer join's ON condition with a part that must decide the matching rows, not filter
        // the other table or the joined rows, goes whole into the link.
        if (several && node->JoinChecked && HasOuterJoinComparison(node) && OuterOnNeedsWholeLink(node)) {
            return takeWhole(node);
        }
        const bool leftTaken = ValidateJoinCondition(node->Left, node);
        const bool rightTaken = ValidateJoinCondition(node->Right, node);
        if (leftTaken && rightTaken) {
            TakeOut(Where, node);
            return true;
        }
        if (leftTaken) {
            TExpToken* kept = node->Right;
            node->Right = nullptr;
            ReplaceNode(Where, node, kept);
        } else if (rightTaken) {
            TExpToken* kept = node->Left;
            node->Left = nullptr;
            ReplaceNode(Where, node, kept);
        }
        return false;
    }

    if (IsNotNode(node)) {
        std::string name;
        // A NOT over an operand relating tables keeps its NOT: it is never turned into a link.
        if (GetReferencedTable(node->Left, name)) return takeWhole(node);
        if (ValidateJoinCondition(node->Left, node)) {
            TakeOut(Where, node);
            return true;
        }
        return false;
    }

    if (node->TokenClass == tcFunction || node->TokenClass == tcExtPredicate) {
        std::string name;
        if (GetReferencedTable(node, name)) {
            AddRowWhereCondition(TakeOut(Where, node), parent);
            return true;
        }
    }
    return false;
}

// ---- Placement -----------------------------------------------------------------------------------

TSourceTable* TDataQuery::PlacementTable(const std::string& name) const {
    TSourceTable* table = FindTableByCorrelationName(name);
    if (table == nullptr) {
        RaiseSqlError("Table correlation name '" + name + "' referenced in WHERE clause is not defined in the FROM clause");
    }
    return table;
}

void TDataQuery::PlaceConditions() {
    for (const auto& table : SourceTables) table->ClearSeek();
    if (Where != nullptr) PlaceWhereConditions(1);
    if (SourceTables.size() > 1 && OptimizeJoinOrder()) ApplyJoinOrder();
    // A lone table that seeks the whole WHERE through an index has nothing left to place.
    const bool wholeSeek = SourceTables.size() == 1 && SourceTables.front()->Seeking();
    if (Where != nullptr && !wholeSeek) PlaceWhereConditions(0);
}

void TDataQuery::PlaceWhereConditions(uint8_t pass) {
    if (Where != nullptr) AnalyzeWhere(pass, Where.get());
}

void TDataQuery::AnalyzeWhere(uint8_t pass, const TExpToken* node) {
    if (node == nullptr) return;
    const auto place = [&](const std::string& name) { OptimizeCondition(pass, node, PlacementTable(name)); };
    std::string name;
    if (IsNotNode(node)) {
        if (!GetReferencedTable(node->Left, name) && !HasJoinComparison(node->Left)) {
            place(name);
        } else {
            AnalyzeWhere(pass, node->Left);
        }
        return;
    }
    if (IsAndOr(node)) {
        std::string leftName;
        std::string rightName;
        const bool leftSeveral = GetReferencedTable(node->Left, leftName);
        const bool rightSeveral = GetReferencedTable(node->Right, rightName);
        const std::string& single = leftName.empty() ? rightName : leftName;
        const bool apart = leftSeveral || rightSeveral || HasJoinComparison(node->Left) ||
                           HasJoinComparison(node->Right) ||
                           (!leftName.empty() && !rightName.empty() && !AnsiSameText(leftName, rightName));
        // The ON conditions of a left outer join's target filter its rows before the join, the
        // WHERE conditions on it test the joined rows (with the missing side's NULLs): the two are
        // never placed as one.
        if (apart || (ClauseParts(node) == 3 && IsOuterJoinTarget(PlacementTable(single)))) {
            AnalyzeWhere(pass, node->Left);
            AnalyzeWhere(pass, node->Right);
        } else {
            place(single);
        }
        return;
    }
    const auto singleTable = [&](const TExpToken* operand, std::string& table) {
        if (GetReferencedTable(operand, table)) RaiseSqlError("Internal table filter error");
    };
    if (IsComparisonNode(node)) {
        const bool leftColumns = node->Left != nullptr && ExpTokenHasColumn(node->Left);
        const bool rightColumns = node->Right != nullptr && ExpTokenHasColumn(node->Right);
        if (leftColumns && rightColumns) {
            std::string leftName;
            std::string rightName;
            singleTable(node->Left, leftName);
            singleTable(node->Right, rightName);
            if (!AnsiSameText(leftName, rightName)) RaiseSqlError("Internal table filter error");
            name = leftName;
        } else if (leftColumns || rightColumns) {
            singleTable(leftColumns ? node->Left : node->Right, name);
        }
        place(name);
        return;
    }
    if (node->TokenClass == tcExtPredicate) {
        singleTable(node->GetArgument(0), name);
        place(name);
        return;
    }
    // A bare function call goes on its table like a comparison (over several tables it is in the
    // row WHERE tree already).
    if (node->TokenClass == tcFunction) {
        singleTable(node, name);
        place(name);
    }
}

void TDataQuery::OptimizeCondition(uint8_t pass, const TExpToken* condition, TSourceTable* table) {
    TDataCursor& cursor = *table->Cursor;
    const bool multiTable = SourceTables.size() > 1;
    // The one condition of a lone table's SELECT that an index answers whole is read through the
    // index (in the first pass); a filter would first mark the whole table's records.
    const bool wholeWhere = !multiTable && Kind == skSelect && condition == Where.get();
    const bool setOnce = Live || CountOnly || condition->JoinChecked;
    TExpTokenPtr copy = PrepareExpTokenTree(condition, TFieldValueCallback{this, &TDataQuery::GetSourceFieldValue},
                                            LanguageId, SortId, false, true);
    const auto addFilter = [&](bool rated) {
        TFilterOptions options;
        options.Expression = copy.get();
        options.OwnsExpression = true;
        options.Estimate = rated;
        options.CostRule = rated;
        TFilter* filter = cursor.AddFilter(options);
        copy.release();
        LastFilter = filter;
        cursor.ActivateFilter(filter);
    };
    if (setOnce) {
        // Set once per run, unrated: in the first pass of a materialised run, in the only pass
        // of a live one.
        if (pass == 1 || Live) addFilter(false);
        return;
    }
    if (wholeWhere && pass == 1 && table->SeekCondition(copy)) return;
    const bool servable = cursor.OptimizeFilterNode(copy.get(), true, true) != 0;
    if (!servable) {
        if (pass == 1) return;
        if (!multiTable || IsInnerJoinTarget(table) || IsOuterJoinTarget(table)) {
            AddRowJoinCondition(std::move(copy), table);
        } else {
            addFilter(true);
        }
        return;
    }
    if (pass == 0) return;
    if (multiTable && IsOuterJoinTarget(table)) {
        AddRowJoinCondition(std::move(copy), table);
    } else {
        addFilter(true);
    }
}

// ---- Join order ----------------------------------------------------------------------------------

namespace {

// The table worth driving the loop: the smallest target of an inner join whose inner chain
// starts at the first table and whose source is no outer join's target; nil when none.
TSourceTable* ChooseDrivingTable(const TDataQuery& query) {
    if (query.Kind == skUpdate || query.Kind == skDelete) return nullptr;  // the changed table drives
    if (query.SourceTables.empty()) return nullptr;
    TSourceTable* first = query.SourceTables.front().get();
    TSourceTable* winner = nullptr;
    int32_t winnerCount = 0;
    for (const auto& table : query.SourceTables) {
        TSourceTable* source = query.InnerJoinSource(table.get());
        if (source == nullptr || query.IsOuterJoinTarget(source)) continue;
        if (query.InnerJoinRoot(table.get()) != first) continue;
        const int32_t count = table->Cursor->GetRecordCount();
        if (winner == nullptr || count < winnerCount) {
            winner = table.get();
            winnerCount = count;
        }
    }
    if (winner == nullptr || winnerCount >= first->Cursor->GetRecordCount()) return nullptr;
    return winner;
}

}  // namespace

bool TDataQuery::OptimizeJoinOrder() {
    if (NoJoinOptimize) return false;
    return ChooseDrivingTable(*this) != nullptr;
}

void TDataQuery::ApplyJoinOrder() {
    TSourceTable* winner = ChooseDrivingTable(*this);
    if (winner == nullptr) return;
    ReverseJoinChain(winner);
    uint16_t order = 0;
    for (const auto& table : SourceTables) table->EvaluationOrder = ++order;
    FirstSourceTable = SourceTables.front().get();
}

void TDataQuery::ReverseJoinChain(TSourceTable* table) {
    TSourceTable* source = InnerJoinSource(table);
    if (source == nullptr) return;
    ReverseJoinChain(source);
    auto& links = source->Links;
    const auto found = std::find_if(links.begin(), links.end(), [&](const auto& link) {
        return link->Target == table && link->JoinType == jtInner;
    });
    if (found == links.end()) RaiseSqlError("Internal join optimization error");
    const bool moreLinks = links.size() > 1;
    std::unique_ptr<TTableJoin> link = std::move(*found);
    links.erase(found);
    link->Owner = table;
    link->Target = source;
    link->Mirror();
    table->Links.push_back(std::move(link));
    MoveSourceTable(source, table, moreLinks);
}

void TDataQuery::MoveSourceTable(TSourceTable* source, TSourceTable* winner, bool sourceHadMoreLinks) {
    const auto position = [this](const TSourceTable* table) {
        const auto found = std::find_if(SourceTables.begin(), SourceTables.end(),
                                        [&](const auto& entry) { return entry.get() == table; });
        if (found == SourceTables.end()) RaiseSqlError("Internal join optimization error");
        return found;
    };
    auto sourceAt = position(source);
    auto winnerAt = position(winner);
    if (!sourceHadMoreLinks) {
        std::iter_swap(sourceAt, winnerAt);
        return;
    }
    std::unique_ptr<TSourceTable> moved = std::move(*winnerAt);
    SourceTables.erase(winnerAt);
    sourceAt = position(source);
    SourceTables.insert(sourceAt, std::move(moved));
}

// ---- Row evaluation ------------------------------------------------------------------------------

bool TDataQuery::GetSourceFieldValue(void* owner, const uint8_t* record, TExpToken& column) {
    if (dynamic_cast<TSourceTable*>(column.SourceTable) == nullptr) {
        column.IsNull = 1;
        return true;
    }
    return TSourceTable::ReadRowValue(owner, record, column);
}

namespace {

bool Passes(const TDataQuery& query, const TExpToken* tree) {
    const TExpTokenPtr value =
        EvaluateExpToken(tree, nullptr, TFieldValueCallback{const_cast<TDataQuery*>(&query),
                                                            &TDataQuery::GetSourceFieldValue},
                         query.LanguageId, query.SortId);
    return IsTrue(*value);
}

}  // namespace

bool TDataQuery::EvalWhere() { return RowWhere == nullptr || Passes(*this, RowWhere.get()); }

namespace {

// The record fields of the compiled row JOIN tree: the columns of its table (`owner`); those of
// other tables are read through the field-value callback.
bool RowJoinFieldOf(void* owner, const TExpToken& column, TRecordField& field) {
    auto* table = static_cast<TSourceTable*>(owner);
    if (dynamic_cast<TSourceTable*>(column.SourceTable) != table) return false;
    return TFilter::RecordFieldOf(table->Cursor.get(), column, field);
}

}  // namespace

TCompiledCondition& TDataQuery::CompiledRowJoin() {
    assert(RowJoin != nullptr && RowJoinTable != nullptr);
    if (RowJoinCompiled == nullptr) {
        RowJoinCompiled = std::make_unique<TCompiledCondition>(
            RowJoin.get(), TRecordFieldResolver{RowJoinTable, &RowJoinFieldOf}, LanguageId, SortId);
    }
    return *RowJoinCompiled;
}

bool TDataQuery::EvalJoin() {
    if (RowJoin == nullptr) return true;
    // While its table has no row the columns read NULL: left to the tree evaluator.
    TSourceTable* table = RowJoinTable;
    if (table == nullptr || table->AtEnd || table->RecordBuffer.empty()) return Passes(*this, RowJoin.get());
    return CompiledRowJoin().Test(table->RecordBuffer.data(),
                                  TFieldValueCallback{this, &TDataQuery::GetSourceFieldValue});
}

}  // namespace kavori::sql
