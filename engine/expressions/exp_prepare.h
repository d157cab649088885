// Preparation of checked expression trees for evaluation.
//
// A tree that passed type checking is not evaluated as it stands: its owner first makes an
// executable copy. Column-free operands of comparisons, function arguments and predicate
// values are evaluated once and stored in the type of the value they meet, and string
// equality tests with a trailing wildcard ('*' after '=' or '<>', '%' after LIKE) become
// partial-length compares (class 3) that the evaluator runs directly and an index can serve.
//
// The prepared tree is a separate tree of pooled tokens; the checked tree is not changed. A
// prepared tree keeps the values its constants had when it was made: prepare again from the
// checked tree when parameter or outer-row values change.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/expressions/exp_evaluator.h"
#include "engine/expressions/exp_token.h"

namespace kavori {

// Builds the executable copy of the checked tree at node (nil gives nil). Constant
// sub-expressions are evaluated with the callback, strings compared under the collation of
// languageId and sortId. caseInsensitive turns every '=' or '<>' against a string constant into
// a compare that ignores case; noPartialCompare keeps '*' an ordinary character there (a filter
// passes its cursor's options; the SQL engine sets noPartialCompare and clears
// caseInsensitive). Errors of the evaluation of a constant pass through; nothing is left
// allocated then. Parent links point into the new tree (nil at its root). Walks the tree with
// its own stack, so long operator chains are safe.
TExpTokenPtr PrepareExpTokenTree(const TExpToken* node, const TFieldValueCallback& callback, uint16_t languageId,
                                 uint16_t sortId, bool caseInsensitive, bool noPartialCompare);

// Evaluates the column-free subtree without a record and returns the value as a new constant.
// Unless the value is NULL, a string, or already of the reference's type, it is converted to
// the reference's type (ConvertConstantToType) and takes the reference's DataType, SubType,
// DataSize and Scale. A value the reference's type cannot hold exactly (2.9 for an integer
// column, 70000 for a 16-bit one, a timestamp with a time of day for a date) keeps its own
// type: the evaluator compares the two types by value, where a converted value would give
// wrong answers.
TExpTokenPtr EvaluateConstantAsColumnType(const TExpToken* reference, const TExpToken* constant,
                                          const TFieldValueCallback& callback, uint16_t languageId, uint16_t sortId);

// Converts the value (stored form of source's DataType) into the stored form of target's
// DataType, with target's Scale for a BCD target, into output (room for 34 bytes). Pairs:
// date <-> timestamp; 16-bit, 16-bit unsigned, 32-bit and 64-bit integers among each other;
// float, BCD and the integers into the integers, the float and BCD. Returns false, output
// untouched, for any other pair and for a value the target cannot hold exactly (a float target
// takes the nearest value).
bool ConvertConstantToType(const TExpToken& source, const uint8_t* value, const TExpToken& target, uint8_t* output);

// True when the text (up to its first NUL) contains the wildcard and everything from its first
// occurrence to the end is that wildcard; false for an empty text. Characters compare under
// the collation, case respected.
bool EndsWithWildcardOnly(uint16_t languageId, uint16_t sortId, std::string_view text, char wildcard);

}  // namespace kavori
