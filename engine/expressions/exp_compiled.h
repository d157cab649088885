// Compiled conditions: a checked filter or WHERE tree turned once into steps that test records in
// place.
//
// Columns are read straight from the record bytes at their field offsets; comparisons, AND, OR,
// NOT, IN, BETWEEN, LIKE, partial comparisons and the arithmetic of numbers work on plain values
// of the types the checker fixed, without a token per node. Any other node (functions, BCD,
// BLOB columns, date arithmetic, sub-selects ...) is a step of its own that runs the tree
// evaluator on that subtree and takes its value, so every tree compiles, and a record passes
// exactly when EvaluateExpToken gives a true boolean for it: the same values, collation, NULL
// rules and errors.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/expressions/exp_evaluator.h"
#include "engine/expressions/exp_token.h"

namespace kavori {

// Where the value of a column lies in a record: the null byte at Offset and the value after it,
// or for an auto-increment field the value itself at Offset (never NULL).
struct TRecordField {
    uint16_t Offset = 0;
    uint16_t Size = 0;  // value bytes
    uint8_t Type = 0;
    bool AutoInc = false;
};

// Finds the record field of a bound column node; false leaves the column to the field-value
// callback (through the tree evaluator).
using TRecordFieldFunction = bool (*)(void* owner, const TExpToken& column, TRecordField& field);
struct TRecordFieldResolver {
    void* Owner = nullptr;
    TRecordFieldFunction Func = nullptr;
};

class TCompiledCondition {
public:
    // Compiles the tree (not owned; it must outlive the condition and stay unchanged).
    TCompiledCondition(const TExpToken* root, const TRecordFieldResolver& fields, uint16_t languageId,
                       uint16_t sortId);
    TCompiledCondition(const TCompiledCondition&) = delete;
    TCompiledCondition& operator=(const TCompiledCondition&) = delete;

    // Whether the record passes: the condition is a boolean, not NULL, and true. `values` reads
    // the columns of the subtrees left to the tree evaluator.
    bool Test(const uint8_t* record, const TFieldValueCallback& values);

    // Nodes of the tree that run the tree evaluator (0: every node was compiled).
    size_t InterpretedNodes() const { return Interpreted; }

    // A value during a test: integers, dates, times and boolean words in Int, floats and
    // timestamps in Real, texts in Text. A NULL keeps the bytes it was read from.
    struct TValue {
        bool Null = false;
        int64_t Int = 0;
        double Real = 0;
        std::string_view Text;
    };

private:
    // FieldCompare: a number column (step A) compared with a constant that is not NULL (step B),
    // read and compared in one step.
    enum class TOp : uint8_t {
        Column, Constant, Tree, Compare, FieldCompare, Partial, And, Or, Not, Arith, In, Between, Like
    };
    enum class TCmp : uint8_t { None, Text, Int, Real, Stamp, Bool };
    struct TStep {
        TOp Op = TOp::Tree;
        uint8_t Type = 0;
        uint8_t SubType = 0;
        uint8_t Code = 0;
        TCmp Cmp = TCmp::None;
        int32_t A = -1;
        int32_t B = -1;
        int32_t C = -1;
        // IN: the list's steps and how each item compares with the value.
        std::vector<int32_t> List;
        std::vector<TCmp> ListCmp;
        // BETWEEN: how the value compares with the high bound (Cmp: with the low one).
        TCmp HighCmp = TCmp::None;
        TRecordField Field;
        TValue Value;       // a constant; for arithmetic the value a division by zero leaves; for
                            // FieldCompare the constant as the comparison takes it (Int or Bound)
        long double Bound = 0;
        std::string Text;   // a constant's text
        const TExpToken* Node = nullptr;
        int32_t PartialLength = 0;
        bool NoCase = false;
        TExpTokenPtr Held;  // the last value of a tree step (its text is read from it)
    };

    int32_t Compile(const TExpToken* node, int depth);
    int32_t Interpret(const TExpToken* node);
    int32_t Add(TStep step);
    bool Eval(int32_t index, const uint8_t* record, const TFieldValueCallback& values, TValue& out);
    int Table(TCmp cmp, uint8_t lt, uint8_t rt, const TValue& l, const TValue& r) const;

    // A condition that is one number column compared with a constant, or an AND of such
    // comparisons, is tested as a list of them, each read and compared straight from the record.
    struct TConjunct {
        TRecordField Field;
        uint8_t Code = 0;
        bool Integer = false;    // compared as integers (else as reals)
        bool DoubleBound = false;  // a float column against a bound a double holds exactly
        int64_t Int = 0;
        double Real = 0;
        long double Bound = 0;
    };
    bool CollectConjuncts(int32_t index);
    static bool Holds(const TConjunct& conjunct, const uint8_t* record);
    std::vector<TConjunct> Conjuncts;

    std::vector<TStep> Steps;
    const TExpToken* Root;
    int32_t RootStep = -1;
    TRecordFieldResolver Fields;
    uint16_t LanguageId;
    uint16_t SortId;
    size_t Interpreted = 0;
};

}  // namespace kavori
