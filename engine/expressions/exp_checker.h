// Type checking of expression trees: binding columns through the owner's column-bind callback,
// checking every operator, function and predicate against its operand types, giving every node
// its final type, subtype, size and scale, and converting string constants compared with dates,
// times or timestamps. Also the type tables behind those checks and small tree walks that the
// SQL engine and the filters use.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/expressions/exp_token.h"

namespace kavori {

class TSqlObject;  // engine/expressions/sql_query.h

// Binds one column node: looks its ColumnName (and TableName where the owner has several
// tables) up among the owner's columns; on success fills FieldNumber, DataType, SubType,
// DataSize and Scale (and SourceTable in SQL) and returns true; returns false and leaves the
// node as it was when no such column exists.
using TColumnBindFunction = bool (*)(void* owner, TExpToken* column);

// The column-bind callback as an (owner, function) pair; an unassigned pair binds nothing.
// SqlOwner is set when the owner is an object of the SQL engine (a query block binds the
// columns of its clauses); tables for LASTAUTOINC and IDENT_CURRENT are made only when it is a
// TDataQuery. A cursor binding the columns of its filter leaves it nil.
struct TColumnBindCallback {
    void* Owner = nullptr;
    TColumnBindFunction Func = nullptr;
    TSqlObject* SqlOwner = nullptr;

    bool Assigned() const { return Func != nullptr; }
    void Clear() {
        Owner = nullptr;
        Func = nullptr;
        SqlOwner = nullptr;
    }
    // Func(Owner, column); false when unassigned.
    bool Bind(TExpToken* column) const { return Func != nullptr && Func(Owner, column); }
};

// Checks and types the subtree at node in place and sets every visited node's Parent (node's
// to parent). Every failure raises errorCode (10051 for a filter, 11949 for SQL) with the
// database and table names as context and the message, ending with contextName, as the extra
// text; the tree is then left partly checked for its owner to release. Without an assigned
// callback columns are left unbound. booleanCompare rewrites a boolean operand standing alone
// (at the root, under NOT, AND or OR) into a comparison with TRUE; stringColumns lets a string
// constant that names a column become that column. Chains of binary operators of any length are
// walked without recursion; functions, predicates and unary operators nested more than 1,024
// deep (deeper than the parser ever builds), counting those inside the data-type arguments of a
// CAST, are refused with "Expression nested too deeply in " + contextName.
void CheckExpTokenTree(uint16_t errorCode, std::string_view databaseName, std::string_view tableName,
                       std::string_view contextName, TExpToken* node, TExpToken* parent,
                       const TColumnBindCallback& callback, bool booleanCompare, bool stringColumns);

// Whether binary operator code accepts the operand types (a right type of 0 wherever the left
// type is accepted; a left type of 0, 13, 14 or 15 never).
bool CheckOperatorTypes(uint8_t code, uint8_t leftType, uint8_t leftSubType, uint8_t rightType,
                        uint8_t rightSubType);

// NOT needs a boolean; unary minus takes 0, 2, 5-8, 10, 11, 18; unary plus also 12; other codes
// are refused.
bool CheckUnaryOperandType(uint8_t code, uint8_t operandType);
// NOT gives 4 and subtype 0; unary minus and plus the operand's type and subtype; others 0.
uint8_t UnaryResultType(uint8_t code, uint8_t operandType);
uint8_t UnaryResultSubType(uint8_t code, uint8_t operandType, uint8_t operandSubType);

// Result type and subtype of a binary node over operands of the given types.
uint8_t BinaryResultType(uint8_t code, uint8_t leftType, uint8_t leftSubType, uint8_t rightType,
                         uint8_t rightSubType);
uint8_t BinaryResultSubType(uint8_t code, uint8_t leftType, uint8_t leftSubType, uint8_t rightType,
                            uint8_t rightSubType);
// Sets node's DataType, SubType, DataSize and Scale from its two operands.
void SetBinaryResultType(TExpToken* node, const TExpToken* left, const TExpToken* right);

// Whether CAST may convert a value of sourceType into targetType.
bool CheckCastTypes(uint8_t targetType, uint8_t sourceType);

// Checks the data-type arguments (argument slots 1 and 2) of a CAST node or of a column
// definition by its DataType, and sets DataSize, Scale and, for a BLOB, SubType. A length,
// scale or BLOB type is an integer constant, or an expression of constants that is checked and
// folded into its value here. Raises errorCode as CheckExpTokenTree does.
void CheckCastArguments(uint16_t errorCode, std::string_view databaseName, std::string_view tableName,
                        std::string_view contextName, TExpToken* node);

// Checks the value arguments from firstIndex of a COALESCE (name "COALESCE", from 0), IF or
// IFNULL (from 1) node whose arguments are already checked, and types the node from them.
void CheckCoalesceArguments(std::string_view functionName, uint16_t errorCode, std::string_view databaseName,
                            std::string_view tableName, std::string_view contextName, int32_t firstIndex,
                            TExpToken* node, bool booleanCompare);

// An OR at the top of the tree, looking through NOT (each NOT negates the answer).
bool IsOrExpression(const TExpToken* node);
// Climbing through binary parents, whether the first unary node reached is a NOT.
bool IsUnderNotOperator(const TExpToken* node);
// Whether the tree holds a column node (through unary, binary, function and predicate nodes).
bool ExpTokenHasColumn(const TExpToken* node);
// A column bound to `table` under the node, searched as ExpTokenHasColumn searches.
bool ExpTokenHasColumnOf(const TExpToken* node, const TSourceTable* table);
// Whether the tree holds an aggregate function node.
bool ExpTokenHasAggregate(const TExpToken* node);
// Rewrites node in place into (copy of node) = TRUE.
void ExpandBooleanColumnToken(TExpToken* node);

}  // namespace kavori
