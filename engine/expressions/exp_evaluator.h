// Evaluation of checked expression trees: filters, SQL conditions and computed columns, stored
// field expressions and the folding of constant sub-expressions.
//
// EvaluateExpToken walks a tree whose types the checker has fixed and returns a new constant
// token (class 5, or 4 for an evaluated sub-select) taken from the token pool; the caller owns
// it. Columns are read through a field-value callback; strings compare and map case under the
// collation given by the language and sort ids. The walk keeps its own stack, so arbitrarily
// long operator chains (a+a+...+a, long OR lists) cannot exhaust the machine stack.
//
// NULL rules in short: = and <> treat NULL as a value (NULL = NULL is true); ordering of texts
// reads a NULL as its empty text, ordering of other types with exactly one NULL is false;
// arithmetic with a NULL gives NULL; division by zero gives NULL. Evaluation raises only for a
// column met without a callback (11949); everything else ends in a value, a NULL or zero.
// Errors raised by the callback or the services behind TEXTSEARCH, LASTAUTOINC and IN
// (SELECT ...) pass through; no token leaks on any path.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/expressions/exp_token.h"

namespace kavori {

class TSourceTable;  // engine/expressions/sql_query.h

// ---- Field values ---------------------------------------------------------------------------

// Fills column's Data (growing it with SetDataSize), DataSize and IsNull with the value of the
// column named by the token (ColumnName, FieldNumber, SourceTable) in the record. The result is
// not used. Errors raised here pass through the evaluation.
using TFieldValueFunction = bool (*)(void* owner, const uint8_t* record, TExpToken& column);

// The caller's (owner, function) pair; an unassigned pair means "no callback".
struct TFieldValueCallback {
    void* Owner = nullptr;
    TFieldValueFunction Func = nullptr;

    bool Assigned() const { return Func != nullptr; }
    void Clear() {
        Owner = nullptr;
        Func = nullptr;
    }
};

// ---- Cursor services ----------------------------------------------------------------------------

// What the evaluator needs from a table cursor: full-text search over a column's text and the
// table's last auto-increment value. The cursor layer implements it.
class TExpCursorServices {
public:
    virtual ~TExpCursorServices() = default;

    // Whether the text of the field matches the search text of the full-text index.
    virtual bool TextSearch(uint16_t fieldNumber, std::string_view searchText, std::string_view fieldText) = 0;
    // How many times the search words occur in the text of the field.
    virtual int32_t TextOccurs(uint16_t fieldNumber, std::string_view searchText, std::string_view fieldText) = 0;
    // The last auto-increment value of the cursor's table.
    virtual int32_t GetLastAutoIncValue() = 0;
};

// Finds the cursor services behind the SQL engine's source table (its open cursor); nil when
// there is none (the table is not open).
using TExpCursorResolver = TExpCursorServices* (*)(TSourceTable* sourceTable);

// Installs the resolver (the cursor layer does this once when the engine library starts; nil
// removes it). A SourceTable that itself implements TExpCursorServices (a cursor standing for
// its own table) is used as it stands; any other goes through the resolver, and without one,
// or when it gives nil, there is no cursor: TEXTSEARCH is false, TEXTOCCURS, LASTAUTOINC and
// IDENT_CURRENT are 0.
void SetExpCursorResolver(TExpCursorResolver resolver);
TExpCursorResolver GetExpCursorResolver();

// The services for a SourceTable as EvaluateExpToken finds them; nil when there are none.
TExpCursorServices* ExpCursorServicesOf(TSourceTable* sourceTable);

// ---- Evaluation ---------------------------------------------------------------------------------

// Evaluates the tree for one record and returns a new pooled token holding the value (type,
// subtype, size, scale, Data, IsNull), class 5, or 4 when the root is a sub-select, with no
// links and no arguments. A column without a callback that was not made from a string constant
// raises engine error 11949 with the extra text
// "Internal error: Column '<name>' specified illegally".
TExpTokenPtr EvaluateExpToken(const TExpToken* token, const uint8_t* record, const TFieldValueCallback& callback,
                              uint16_t languageId, uint16_t sortId);

// NOT (9), unary minus (15) and unary plus (16) of the evaluated operand into result (which
// already carries the node's type, size and scale).
void EvaluateUnaryOperator(uint8_t code, const TExpToken& operand, TExpToken& result);

// Comparisons (3..8), AND (10), OR (11), +, -, *, / (17..20) of two evaluated operands into
// result (whose type, subtype, size and scale are the binary result's).
void EvaluateBinaryOperator(uint8_t code, const TExpToken& left, const TExpToken& right, uint16_t languageId,
                            uint16_t sortId, TExpToken& result);

// = (3) and <> (4) over the first partialLength characters (0: whole texts) of two texts,
// ignoring case when noCase is set, into result as a boolean.
void EvaluatePartialCompare(uint8_t code, int32_t partialLength, bool noCase, uint16_t languageId, uint16_t sortId,
                            TExpToken& result, const TExpToken& right, const TExpToken& left);

// Copies the source's value into target converted to target's type, size and scale (CAST, IF,
// COALESCE, IFNULL). A NULL source only sets target's IsNull; a failed conversion leaves the
// failure value of the conversion (0, the empty text, the zero date...) and is not reported.
// A text target takes the whole converted text cut to its size (the terminator in its last
// byte); a time, which may lie before or past the day, is written as its time of day.
void ConvertTokenValue(TExpToken& target, const TExpToken& source);

}  // namespace kavori
