// Compiled conditions: steps over record bytes, with the tree evaluator for what they leave out.
#include "engine/expressions/exp_compiled.h"

#include <cassert>
#include <cstring>
#include <utility>

#include "engine/expressions/exp_checker.h"
#include "engine/expressions/exp_value_rules.h"
#include "engine/expressions/value_convert.h"
#include "engine/storage/collation.h"
#include "engine/storage/field_types.h"
#include "engine/storage/utilities.h"

namespace kavori {

using namespace exprules;

namespace {

// Steps call each other down the tree; deeper nodes are left to the tree evaluator, whose walk
// keeps its own stack.
constexpr int kMaxCompiledDepth = 96;

// Blobs count as text here because constants and tree steps may carry them; a blob column is still
// refused in Compile.
bool IsTextKind(uint8_t type) { return type == ftString || type == ftBlob; }
// These are the types whose value sits in TValue::Real; the other non-text types use TValue::Int.
bool IsFloatKind(uint8_t type) { return type == ftFloat || type == ftTimeStamp; }
// Numbers the steps compute with (BCD is left to the tree evaluator).
bool IsPlainNumber(uint8_t type) {
    // ftBoolean is absent although its word also sits in Int, so a boolean paired with a number
    // gets no comparison and no compiled arithmetic.
    return type == ftInt16 || type == ftInt32 || type == ftUInt16 || type == ftInt64 || type == ftFloat;
}
// Types a step's value can hold.
bool IsStepType(uint8_t type) {
    switch (type) {
        case ftString:
        case ftBlob:
        case ftDate:
        case ftBoolean:
        case ftInt16:
        case ftInt32:
        case ftFloat:
        case ftTime:
        case ftTimeStamp:
        case ftUInt16:
        case ftInt64: return true;
        default: return false;
    }
}

// Types a comparison takes: the step types and the untyped NULL.
bool IsComparable(uint8_t type) { return type == ftUnknown || IsStepType(type); }

// Bytes a value of the type is read from.
size_t ValueBytes(uint8_t type) {
    // The default covers ftInt32, ftDate and ftTime, and also ftUnknown. Text types must not be
    // sized here; callers test IsTextKind first.
    switch (type) {
        case ftBoolean:
        case ftInt16:
        case ftUInt16: return 2;
        case ftInt64:
        case ftFloat:
        case ftTimeStamp: return 8;
        default: return 4;
    }
}

template <class T>
T Load(const uint8_t* bytes) {
    T value;
    // A record value starts one byte after its null byte, so it may be unaligned; copying the
    // bytes avoids a misaligned read through a cast pointer.
    std::memcpy(&value, bytes, sizeof(T));
    return value;
}

// The non-text value of the type held by `bytes` (as the evaluator reads a token's value).
void ReadNumber(uint8_t type, const uint8_t* bytes, TCompiledCondition::TValue& value) {
    // Just one of Int and Real is written, so a caller that reuses a value must clear both first.
    // A boolean keeps its raw 16-bit word here and is normalized later, where an outcome is stored
    // or tested.
    switch (type) {
        case ftInt16: value.Int = Load<int16_t>(bytes); break;
        case ftUInt16:
        case ftBoolean: value.Int = Load<uint16_t>(bytes); break;
        case ftInt64: value.Int = Load<int64_t>(bytes); break;
        case ftFloat:
        case ftTimeStamp: value.Real = Load<double>(bytes); break;
        default: value.Int = Load<int32_t>(bytes); break;
    }
}

// The text of a token: up to its first NUL, within its size and its buffer.
std::string_view TokenText(const TExpToken& token) {
    // The view returned points into the token's buffer, so the token must outlive every use of the
    // text.
    if (token.Data == nullptr || token.BufferSize <= 0) return {};
    size_t bound = static_cast<size_t>(token.BufferSize);
    // DataSize can only narrow the scan. With BufferSize 256, a DataSize of 5 looks at 5 bytes at
    // most, while a DataSize of 0 or of 300 leaves the bound at 256.
    if (token.DataSize > 0 && token.DataSize < token.BufferSize) bound = static_cast<size_t>(token.DataSize);
    const char* text = reinterpret_cast<const char*>(token.Data);
    return {text, strnlen(text, bound)};
}

// The value of a token read as the type (its own, or the one the checker gave the node).
void ReadToken(const TExpToken& token, uint8_t type, TCompiledCondition::TValue& value) {
    // The flag does not stop the read below: the bytes of a NULL are loaded too, because an
    // ordering of two NULLs and the AND, OR and NOT steps look at them.
    value.Null = token.IsNull != 0;
    value.Int = 0;
    value.Real = 0;
    if (IsTextKind(type)) {
        value.Text = TokenText(token);
        return;
    }
    // The zero fill gives a token with no data, or with a buffer too short for the type, the value
    // 0 instead of a partial read.
    uint8_t bytes[8] = {};
    if (token.Data != nullptr && token.BufferSize >= static_cast<int32_t>(ValueBytes(type)))
        std::memcpy(bytes, token.Data, ValueBytes(type));
    ReadNumber(type, bytes, value);
}

// Gives the operand as a 64-bit integer. Values kept in Real lose their fraction on the way; the
// rest are already in Int.
int64_t IntegerOf(uint8_t type, const TCompiledCondition::TValue& value) {
    return IsFloatKind(type) ? TruncToInt64(value.Real) : value.Int;
}
// Only ftFloat keeps its fraction. A timestamp goes through IntegerOf and loses it, which is why
// Table reads l.Real and r.Real directly when it compares timestamps.
long double RealOf(uint8_t type, const TCompiledCondition::TValue& value) {
    return type == ftFloat ? static_cast<long double>(value.Real) : static_cast<long double>(IntegerOf(type, value));
}

// An integer outcome stored in the result's type.
void StoreInteger(uint8_t type, int64_t outcome, TCompiledCondition::TValue& value) {
    // Out-of-range outcomes wrap to the width of the type and raise no error: 40000 stored as
    // ftInt16 becomes -25536, and -1 stored as ftUInt16 becomes 65535.
    value.Null = false;
    switch (type) {
        case ftInt16: value.Int = static_cast<int16_t>(static_cast<uint16_t>(outcome)); break;
        case ftUInt16: value.Int = static_cast<uint16_t>(outcome); break;
        case ftBoolean: value.Int = NormalizeBool(static_cast<uint16_t>(outcome)); break;
        case ftInt64: value.Int = outcome; break;
        case ftFloat:
        case ftTimeStamp: value.Real = static_cast<double>(outcome); break;
        default: value.Int = Low32(outcome); break;
    }
}

// Takes the outcome of real arithmetic into the step's type. An integer type drops the fraction
// first and then follows StoreInteger, so 3.5 is stored as 3.
void StoreReal(uint8_t type, long double outcome, TCompiledCondition::TValue& value) {
    if (IsFloatKind(type)) {
        value.Null = false;
        value.Real = ToDouble(outcome);
        return;
    }
    StoreInteger(type, TruncToInt64(outcome), value);
}

// Sets Null and Int alone; Real and Text may keep old contents, which nobody reads from a boolean
// value.
void StoreBool(bool holds, TCompiledCondition::TValue& value) {
    value.Null = false;
    value.Int = holds ? 1 : 0;
}

}  // namespace

TCompiledCondition::TCompiledCondition(const TExpToken* root, const TRecordFieldResolver& fields,
                                       uint16_t languageId, uint16_t sortId)
    : Root(root), Fields(fields), LanguageId(languageId), SortId(sortId) {
    // A null root leaves RootStep at -1, and Test then passes no record.
    if (root != nullptr) RootStep = Compile(root, 0);
    // Test trusts a non-empty Conjuncts to be the whole condition. A list gathered halfway has to
    // be dropped, or for an AND with one comparison and one LIKE the LIKE would be ignored.
    if (RootStep >= 0 && !CollectConjuncts(RootStep)) Conjuncts.clear();
}

// Walks the AND steps from the root and appends one conjunct per FieldCompare leaf. Any other step
// makes it return false, possibly after some conjuncts were added, so the caller must clear the
// list. Testing left to right is fine although Eval takes the right side first: these leaves read
// the record alone, never call the evaluator and never give NULL.
bool TCompiledCondition::CollectConjuncts(int32_t index) {
    const TStep& step = Steps[static_cast<size_t>(index)];
    if (step.Op == TOp::And) return CollectConjuncts(step.A) && CollectConjuncts(step.B);
    if (step.Op != TOp::FieldCompare) return false;
    TConjunct conjunct;
    // Step A of a FieldCompare is the Column step, kept in Steps for its Field even though it is
    // not evaluated.
    conjunct.Field = Steps[static_cast<size_t>(step.A)].Field;
    conjunct.Code = step.Code;
    // Compile makes a FieldCompare for TCmp::Int and TCmp::Real alone, so not being Int means
    // Real.
    conjunct.Integer = step.Cmp == TCmp::Int;
    conjunct.Int = step.Value.Int;
    conjunct.Bound = step.Bound;
    conjunct.Real = static_cast<double>(step.Bound);
    // The round trip through double must give the bound back. 0.5 does; where long double is
    // wider, 9007199254740993 does not, as the nearest double is 9007199254740992, and such a
    // bound stays in long double. A NaN bound is unequal to itself and fails the test too.
    conjunct.DoubleBound = !conjunct.Integer && conjunct.Field.Type == ftFloat && !conjunct.Field.AutoInc &&
                           static_cast<long double>(conjunct.Real) == step.Bound;
    Conjuncts.push_back(conjunct);
    return true;
}

// As the FieldCompare step: a NULL column passes only <>.
bool TCompiledCondition::Holds(const TConjunct& conjunct, const uint8_t* record) {
    const TRecordField& field = conjunct.Field;
    const uint8_t* at = record + field.Offset;
    // A zero null byte marks NULL. An auto-increment field has no null byte, so its first byte is
    // part of the number and must not be tested.
    if (!field.AutoInc && at[0] == 0) return conjunct.Code == opNotEqual;
    if (conjunct.DoubleBound) {
        const double value = Load<double>(at + 1);
        const double bound = conjunct.Real;
        // If neither less, greater nor equal holds, one side is NaN; kUnordered then leaves the
        // verdict to OutcomeHolds.
        const int sign = value < bound ? -1 : value > bound ? 1 : value == bound ? 0 : kUnordered;
        return OutcomeHolds(conjunct.Code, sign);
    }
    TValue value;
    ReadNumber(field.Type, field.AutoInc ? at : at + 1, value);
    // This has to give the same outcome as the FieldCompare case in Eval: the same comparison runs
    // here when it is a conjunct, and there when it sits under OR or NOT.
    const int sign = conjunct.Integer ? SignOf(IntegerOf(field.Type, value), conjunct.Int)
                                      : Sign(RealOf(field.Type, value), conjunct.Bound);
    return OutcomeHolds(conjunct.Code, sign);
}

// Returns the index by which parents refer to the step. The push may reallocate Steps, so a
// reference to an element must not be used after a call; an index stays valid.
int32_t TCompiledCondition::Add(TStep step) {
    Steps.push_back(std::move(step));
    return static_cast<int32_t>(Steps.size() - 1);
}

// Makes one step for a whole subtree, whose children get no steps of their own. Type is the
// checker's type; Eval compares it with the type the evaluator really gives.
int32_t TCompiledCondition::Interpret(const TExpToken* node) {
    TStep step;
    step.Op = TOp::Tree;
    step.Type = node->DataType;
    step.SubType = node->SubType;
    step.Node = node;
    ++Interpreted;
    return Add(std::move(step));
}

// Compiles children before their parent and returns the index of the node's step. It never fails:
// whatever it cannot express becomes a Tree step, and the parent then decides by that step's Type
// whether it can use the value.
int32_t TCompiledCondition::Compile(const TExpToken* node, int depth) {
    // The root has depth 0, so nodes down to depth 96 get steps and a node at 97 is interpreted.
    // This also bounds the recursion of Eval and CollectConjuncts, which follow the same links.
    if (depth > kMaxCompiledDepth) return Interpret(node);
    // How two values of the types compare under the operator, as the evaluator's comparison
    // table has it; None when the pair is not compared.
    const auto cmpOf = [](uint8_t code, uint8_t lt, uint8_t rt) {
        if (IsTextKind(lt) && IsTextKind(rt)) return TCmp::Text;
        // One float operand makes the whole comparison real, so ftInt16 2 against ftFloat 2.5
        // compares 2.0 with 2.5. Integers of different widths are compared in 64 bits.
        if (IsPlainNumber(lt) && IsPlainNumber(rt)) return lt == ftFloat || rt == ftFloat ? TCmp::Real : TCmp::Int;
        if ((lt == ftDate && rt == ftDate) || (lt == ftTime && rt == ftTime)) return TCmp::Int;
        // Two dates were taken by the line above, so at least one side is a timestamp here.
        if ((lt == ftDate || lt == ftTimeStamp) && (rt == ftDate || rt == ftTimeStamp)) return TCmp::Stamp;
        // Booleans have equality but no order; under < or >= the pair falls through to None.
        if (lt == ftBoolean && rt == ftBoolean && (code == opEqual || code == opNotEqual)) return TCmp::Bool;
        return TCmp::None;
    };
    // A node left to the evaluator drops the steps made for its children.
    const size_t mark = Steps.size();
    // Saved with the step count because the children may have added interpreted nodes; if they are
    // dropped, they must not stay in the count.
    const size_t interpreted = Interpreted;
    const auto fallBack = [&] {
        // Every child index taken since mark is dead after this, so the result of fallBack must be
        // returned at once.
        Steps.resize(mark);
        Interpreted = interpreted;
        return Interpret(node);
    };
    TStep step;
    step.Node = node;
    step.Type = node->DataType;
    step.SubType = node->SubType;
    step.Code = node->Code;
    switch (node->TokenClass) {
        case tcColumn: {
            TRecordField field;
            // The resolver has to agree with the checker's type, and a non-text field must be at
            // least ValueBytes wide, or ReadNumber would read past it: an ftFloat needs a Size of
            // 8 or more. An auto-increment field must be ftInt32, since Eval loads four bytes for
            // it straight at Offset.
            if (node->FieldNumber == 0 || node->FromString != 0 || Fields.Func == nullptr ||
                !Fields.Func(Fields.Owner, *node, field) || field.Type != node->DataType ||
                !IsStepType(field.Type) || field.Type == ftBlob ||
                (!IsTextKind(field.Type) && field.Size < ValueBytes(field.Type)) ||
                (field.AutoInc && field.Type != ftInt32))
                return fallBack();
            step.Op = TOp::Column;
            step.Field = field;
            return Add(std::move(step));
        }
        case tcConstant:
            // An untyped constant is accepted only when it is NULL.
            if (!IsStepType(node->DataType) && !(node->DataType == ftUnknown && node->IsNull != 0)) return fallBack();
            step.Op = TOp::Constant;
            ReadToken(*node, node->DataType, step.Value);
            // The step owns a copy of the text. Value.Text is not pointed at it here, because Add
            // moves the step and a short string's characters can move with it; Eval sets the view
            // when it reads the constant.
            if (IsTextKind(node->DataType)) step.Text = std::string(step.Value.Text);
            return Add(std::move(step));
        case tcUnary: {
            if (node->Code != opNot || node->Left == nullptr) return fallBack();
            const int32_t a = Compile(node->Left, depth + 1);
            // An operand of another type, the untyped NULL included, sends the whole NOT to the
            // evaluator.
            if (Steps[a].Type != ftBoolean) return fallBack();
            step.Op = TOp::Not;
            step.Type = ftBoolean;
            step.A = a;
            return Add(std::move(step));
        }
        case tcBinary:
        case tcPartialCompare: {
            if (node->Left == nullptr || node->Right == nullptr) return fallBack();
            const uint8_t code = node->Code;
            const bool logic = node->TokenClass == tcBinary && (code == opAnd || code == opOr);
            // This test and the arithmetic one below rely on the operator codes being consecutive:
            // opEqual to opLessEqual, and opAdd to opDivide. A new code placed inside a range
            // would be accepted here.
            const bool comparison = code >= opEqual && code <= opLessEqual;
            const bool arithmetic = node->TokenClass == tcBinary && code >= opAdd && code <= opDivide;
            if (!logic && !comparison && !arithmetic) return fallBack();
            // The evaluator takes the right side of AND and OR first.
            int32_t a = -1, b = -1;
            if (logic) {
                b = Compile(node->Right, depth + 1);
                a = Compile(node->Left, depth + 1);
            } else {
                a = Compile(node->Left, depth + 1);
                b = Compile(node->Right, depth + 1);
            }
            // Copied by value, so the types stay usable whatever happens to Steps later. For an
            // interpreted child this is the type the checker predicted.
            const uint8_t lt = Steps[a].Type, rt = Steps[b].Type;
            step.A = a;
            step.B = b;
            if (logic) {
                if (lt != ftBoolean || rt != ftBoolean) return fallBack();
                step.Op = code == opAnd ? TOp::And : TOp::Or;
                step.Type = ftBoolean;
                return Add(std::move(step));
            }
            if (!IsComparable(lt) || !IsComparable(rt)) return fallBack();
            if (comparison) {
                // Partial matching applies to = and <> with a text on the left. An ordering, or a
                // left side that is not text, is compiled as an ordinary comparison.
                if (node->TokenClass == tcPartialCompare && IsTextKind(lt) && (code == opEqual || code == opNotEqual)) {
                    if (!IsTextKind(rt)) return fallBack();
                    step.Op = TOp::Partial;
                    step.PartialLength = node->PartialLength;
                    step.NoCase = node->NoCase != 0;
                } else {
                    step.Op = TOp::Compare;
                    step.Cmp = cmpOf(code, lt, rt);
                    // Holding a reference into Steps is fine as long as it is not used after Add,
                    // which may move the elements.
                    const TStep& constant = Steps[b];
                    // Needs the column on the left and the constant on the right; with the sides
                    // swapped the step stays a Compare. Dates and times qualify as they compare as
                    // Int, timestamps do not.
                    if (Steps[a].Op == TOp::Column && !IsTextKind(lt) && constant.Op == TOp::Constant &&
                        !constant.Value.Null && rt != ftUnknown && (step.Cmp == TCmp::Int || step.Cmp == TCmp::Real)) {
                        step.Op = TOp::FieldCompare;
                        // Both forms of the constant are stored, and Cmp picks the one used. For
                        // an integer column against 2.5, Int is 2 and Bound is 2.5; Cmp is Real,
                        // so a column value of 2 is not taken as equal.
                        step.Value.Int = IntegerOf(rt, constant.Value);
                        step.Bound = RealOf(rt, constant.Value);
                    }
                }
                step.Type = ftBoolean;
                return Add(std::move(step));
            }
            if (!IsPlainNumber(lt) || !IsPlainNumber(rt)) return fallBack();
            const uint8_t type = BinaryResultType(code, lt, Steps[a].SubType, rt, Steps[b].SubType);
            // The Arith step stores into these three result types alone; other results are left to
            // the evaluator.
            if (type != ftInt32 && type != ftInt64 && type != ftFloat) return fallBack();
            step.Op = TOp::Arith;
            step.Type = type;
            step.SubType = BinaryResultSubType(code, lt, Steps[a].SubType, rt, Steps[b].SubType);
            // A division by zero leaves NULL over the bytes the node's own value buffer holds.
            ReadToken(*node, type, step.Value);
            // The flag is forced on whatever the token held, while the bytes read from it stay in
            // Int or Real for the zero-division case in Eval.
            step.Value.Null = true;
            return Add(std::move(step));
        }
        case tcExtPredicate: {
            const uint8_t code = node->Code;
            const bool in = code == prIn || code == prNotIn;
            const bool between = code == prBetween || code == prNotBetween;
            const bool like = code == prLike || code == prNotLike;
            if (!in && !between && !like) return fallBack();
            const size_t count = node->Arguments.size();
            // Arguments[0] is the tested value. BETWEEN needs the low and high bound after it and
            // LIKE the pattern, but IN may have an empty list.
            if ((in && count < 1) || (between && count < 3) || (like && count < 2)) return fallBack();
            for (size_t i = 0; i < (in ? count : (between ? 3 : 2)); ++i)
                if (node->Arguments[i] == nullptr) return fallBack();
            const int32_t a = Compile(node->Arguments[0], depth + 1);
            const uint8_t vt = Steps[a].Type;
            step.A = a;
            step.Type = ftBoolean;
            if (!IsComparable(vt)) return fallBack();
            if (like) {
                const int32_t b = Compile(node->Arguments[1], depth + 1);
                if (!IsTextKind(vt) || !IsTextKind(Steps[b].Type)) return fallBack();
                step.Op = TOp::Like;
                step.B = b;
                return Add(std::move(step));
            }
            if (between) {
                const int32_t b = Compile(node->Arguments[1], depth + 1);
                const int32_t c = Compile(node->Arguments[2], depth + 1);
                if (!IsComparable(Steps[b].Type) || !IsComparable(Steps[c].Type)) return fallBack();
                step.Op = TOp::Between;
                step.B = b;
                step.C = c;
                // The bounds may differ in type, so each has its own comparison: an ftInt32 value
                // with an ftInt32 low and an ftFloat high bound compares as Int first and as Real
                // second.
                step.Cmp = cmpOf(opGreaterEqual, vt, Steps[b].Type);
                step.HighCmp = cmpOf(opLessEqual, vt, Steps[c].Type);
                return Add(std::move(step));
            }
            for (size_t i = 1; i < count; ++i) {
                const int32_t item = Compile(node->Arguments[i], depth + 1);
                if (!IsComparable(Steps[item].Type)) return fallBack();
                // List and ListCmp run in parallel; Eval pairs them by index, so both must grow
                // together.
                step.List.push_back(item);
                step.ListCmp.push_back(cmpOf(opEqual, vt, Steps[item].Type));
            }
            step.Op = TOp::In;
            return Add(std::move(step));
        }
        default: return fallBack();
    }
}

// Returns the sign of l against r, which OutcomeHolds turns into a verdict for the operator. It
// does not look at Null except for texts, so callers settle the NULL rules first, and they must
// not pass None.
int TCompiledCondition::Table(TCmp cmp, uint8_t lt, uint8_t rt, const TValue& l, const TValue& r) const {
    switch (cmp) {
        case TCmp::Text:
            return CompareTextLocale(LanguageId, SortId, l.Null ? std::string_view() : l.Text,
                                     r.Null ? std::string_view() : r.Text, 0, false);
        case TCmp::Int: return SignOf(IntegerOf(lt, l), IntegerOf(rt, r));
        case TCmp::Real: return Sign(RealOf(lt, l), RealOf(rt, r));
        case TCmp::Stamp: {
            // A date counts days and is scaled to the unit of a timestamp: day 2 equals a
            // timestamp of 2 * kMSecsPerDay, and any later moment of that day is greater.
            const long double a = lt == ftDate ? static_cast<long double>(l.Int) * kMSecsPerDay : l.Real;
            const long double b = rt == ftDate ? static_cast<long double>(r.Int) * kMSecsPerDay : r.Real;
            return Sign(a, b);
        }
        // The 1 means different, not greater. It is enough because cmpOf gives Bool for = and <>
        // alone.
        case TCmp::Bool: return (l.Int != 0) == (r.Int != 0) ? 0 : 1;
        case TCmp::None: break;
    }
    assert(false);
    return 0;
}

// Computes the value of one step into out, evaluating its operands recursively. The return value
// is not the condition's outcome: false means that a subtree gave an unexpected type and out must
// be ignored. Each case passes false straight up, so that Test can start over with the tree
// evaluator.
bool TCompiledCondition::Eval(int32_t index, const uint8_t* record, const TFieldValueCallback& values,
                              TValue& out) {
    // Not const, because a Tree step stores its token in Held. The condition thus carries state of
    // the running test and serves one test at a time.
    TStep& step = Steps[static_cast<size_t>(index)];
    // A comparison of the values of two steps, typed as the steps are, with the evaluator's NULL
    // rules: = and <> treat NULL as a value; ordering reads a NULL text as its empty text and is
    // false for other types when exactly one side is NULL.
    const auto compare = [&](uint8_t code, TCmp cmp, int32_t left, const TValue& l, int32_t right, const TValue& r) {
        const uint8_t lt = Steps[static_cast<size_t>(left)].Type;
        const uint8_t rt = Steps[static_cast<size_t>(right)].Type;
        if (code == opEqual || code == opNotEqual) {
            if (l.Null || r.Null) {
                const bool equal = l.Null && r.Null;
                return code == opEqual ? equal : !equal;
            }
            if (lt == ftUnknown || rt == ftUnknown) return code == opNotEqual;
            // Types that do not compare give false even for <>, so <> is not simply the negation
            // of = here.
            if (cmp == TCmp::None) return false;
            return OutcomeHolds(code, Table(cmp, lt, rt, l, r));
        }
        // Two NULLs pass this line and are compared by the bytes they hold, so NULL >= NULL holds
        // when those bytes are equal.
        if (cmp != TCmp::Text && l.Null != r.Null) return false;
        if (cmp == TCmp::None) return false;
        return OutcomeHolds(code, Table(cmp, lt, rt, l, r));
    };
    switch (step.Op) {
        case TOp::Column: {
            const TRecordField& field = step.Field;
            const uint8_t* at = record + field.Offset;
            // Cleared because ReadNumber sets just one of the two and a text column sets neither.
            out.Int = 0;
            out.Real = 0;
            if (field.AutoInc) {
                out.Null = false;
                out.Int = Load<int32_t>(at);
                return true;
            }
            // The value is read below even when this is NULL, which keeps the bytes available to
            // the ordering rules.
            out.Null = at[0] == 0;
            if (field.Type == ftString) {
                // The view points into the record, so the record must stay unchanged during the
                // test. Field.Size bounds the scan for a text that fills its field with no NUL.
                out.Text = std::string_view(reinterpret_cast<const char*>(at + 1), strnlen(reinterpret_cast<const char*>(at + 1), field.Size));
            } else {
                ReadNumber(field.Type, at + 1, out);
            }
            return true;
        }
        case TOp::Constant:
            out = step.Value;
            if (IsTextKind(step.Type)) out.Text = step.Text;
            return true;
        case TOp::Tree: {
            // Held keeps the token alive after this case returns, since out.Text may point into
            // it; the next evaluation of this step replaces it.
            step.Held = EvaluateExpToken(step.Node, record, values, LanguageId, SortId);
            // The checker's type is what the steps above were made for; a subtree giving another
            // one has the whole tree evaluated as a tree.
            if (step.Held->DataType != step.Type) return false;
            ReadToken(*step.Held, step.Type, out);
            return true;
        }
        case TOp::Not: {
            TValue operand;
            if (!Eval(step.A, record, values, operand)) return false;
            // The operand's word decides and its NULL flag is not consulted, so the result is
            // never NULL: a NULL whose word is 0 gives true.
            StoreBool(operand.Int == 0, out);
            return true;
        }
        case TOp::And:
        case TOp::Or: {
            TValue right;
            if (!Eval(step.B, record, values, right)) return false;
            // Once the right side decides, the left is not evaluated, so neither its cost nor its
            // errors arise. For AND a word of 0 decides, for OR any other word.
            const bool decides = step.Op == TOp::And ? right.Int == 0 : right.Int != 0;
            if (decides) {
                // The right side's value, NULL included.
                out = right;
                // A NULL keeps its word as it was read; a real boolean is brought to its normal
                // form.
                if (!out.Null) out.Int = NormalizeBool(static_cast<uint16_t>(out.Int));
                return true;
            }
            TValue left;
            if (!Eval(step.A, record, values, left)) return false;
            // Reached when the right side did not decide. The words alone count here, and the
            // result is not NULL even if an operand was.
            StoreBool(step.Op == TOp::And ? left.Int != 0 && right.Int != 0 : left.Int != 0 || right.Int != 0, out);
            return true;
        }
        case TOp::Compare: {
            TValue l, r;
            if (!Eval(step.A, record, values, l) || !Eval(step.B, record, values, r)) return false;
            StoreBool(compare(step.Code, step.Cmp, step.A, l, step.B, r), out);
            return true;
        }
        case TOp::FieldCompare: {
            // As Compare with the constant not NULL: a NULL column passes only <>.
            const TRecordField& field = Steps[static_cast<size_t>(step.A)].Field;
            const uint8_t* at = record + field.Offset;
            // The starting value is the answer for a NULL column; the block below replaces it when
            // there is a value to compare. Neither step A nor step B is evaluated.
            bool holds = step.Code == opNotEqual;
            if (field.AutoInc || at[0] != 0) {
                TValue value;
                ReadNumber(field.Type, field.AutoInc ? at : at + 1, value);
                const int sign = step.Cmp == TCmp::Int ? SignOf(IntegerOf(field.Type, value), step.Value.Int)
                                                       : Sign(RealOf(field.Type, value), step.Bound);
                holds = OutcomeHolds(step.Code, sign);
            }
            StoreBool(holds, out);
            return true;
        }
        case TOp::Partial: {
            TValue l, r;
            if (!Eval(step.A, record, values, l) || !Eval(step.B, record, values, r)) return false;
            bool equal;
            if (l.Null || r.Null) {
                equal = l.Null && r.Null;
            } else {
                // A length of zero or less is passed as 0, the same argument Table uses for
                // ordinary text comparison.
                const size_t length = step.PartialLength > 0 ? static_cast<size_t>(step.PartialLength) : 0;
                equal = CompareTextLocale(LanguageId, SortId, l.Text, r.Text, length, step.NoCase) == 0;
            }
            StoreBool(step.Code == opEqual ? equal : !equal, out);
            return true;
        }
        case TOp::Arith: {
            TValue l, r;
            if (!Eval(step.A, record, values, l) || !Eval(step.B, record, values, r)) return false;
            // Clears what the caller's value held, so a NULL operand leads to a NULL over zeros.
            // Division by zero instead returns the bytes kept in step.Value, and the two can
            // differ when NULLs are ordered.
            out = TValue{};
            if (l.Null || r.Null) {
                out.Null = true;
                return true;
            }
            const uint8_t lt = Steps[static_cast<size_t>(step.A)].Type;
            const uint8_t rt = Steps[static_cast<size_t>(step.B)].Type;
            const uint8_t code = step.Code;
            // Division is done in reals for integers too: 7 / 2 gives 3.5, and StoreReal then fits
            // it to the result type.
            if (lt == ftFloat || rt == ftFloat || code == opDivide) {
                const long double a = RealOf(lt, l), b = RealOf(rt, r);
                long double outcome = 0;
                switch (code) {
                    case opAdd: outcome = a + b; break;
                    case opSubtract: outcome = a - b; break;
                    case opMultiply: outcome = a * b; break;
                    default:
                        if (b == 0) {
                            out = step.Value;
                            return true;
                        }
                        outcome = a / b;
                        break;
                }
                StoreReal(step.Type, outcome, out);
                return true;
            }
            // Two's complement, wrapping in 64 bits with a 64-bit operand, else in 32.
            const auto a = static_cast<uint64_t>(IntegerOf(lt, l)), b = static_cast<uint64_t>(IntegerOf(rt, r));
            uint64_t outcome = 0;
            switch (code) {
                case opAdd: outcome = a + b; break;
                case opSubtract: outcome = a - b; break;
                default: outcome = a * b; break;
            }
            // Without a 64-bit operand the outcome is cut to 32 bits before it is stored, even if
            // the step's type is wider: 2147483647 + 1 becomes -2147483648.
            if (lt == ftInt64 || rt == ftInt64)
                StoreInteger(step.Type, static_cast<int64_t>(outcome), out);
            else
                StoreInteger(step.Type, Low32(static_cast<int64_t>(outcome)), out);
            return true;
        }
        case TOp::In: {
            TValue value;
            if (!Eval(step.A, record, values, value)) return false;
            for (size_t i = 0; i < step.List.size(); ++i) {
                TValue item;
                if (!Eval(step.List[i], record, values, item)) return false;
                // The first match ends the search and later items are not evaluated. By the rules
                // of compare, a NULL value matches a NULL item.
                if (compare(opEqual, step.ListCmp[i], step.A, value, step.List[i], item)) {
                    StoreBool(step.Code == prIn, out);
                    return true;
                }
            }
            // No item matched, which includes an empty list: IN gives false and NOT IN gives true.
            StoreBool(step.Code == prNotIn, out);
            return true;
        }
        case TOp::Between: {
            TValue value, low;
            if (!Eval(step.A, record, values, value) || !Eval(step.B, record, values, low)) return false;
            bool holds = compare(opGreaterEqual, step.Cmp, step.A, value, step.B, low);
            // The high bound is evaluated only if the low one holds, so a value below the range
            // never runs a subtree in the high bound.
            if (holds) {
                TValue high;
                if (!Eval(step.C, record, values, high)) return false;
                holds = compare(opLessEqual, step.HighCmp, step.A, value, step.C, high);
            }
            // NOT BETWEEN negates the final verdict, so a NULL number against bounds that are not
            // NULL fails the low comparison and passes NOT BETWEEN.
            StoreBool(step.Code == prBetween ? holds : !holds, out);
            return true;
        }
        case TOp::Like: {
            TValue value, pattern;
            if (!Eval(step.A, record, values, value) || !Eval(step.B, record, values, pattern)) return false;
            // A NULL on either side is no match, so LIKE gives false and NOT LIKE gives true.
            const bool match =
                !value.Null && !pattern.Null && MatchLikePattern(LanguageId, SortId, value.Text, pattern.Text);
            StoreBool(step.Code == prLike ? match : !match, out);
            return true;
        }
    }
    assert(false);
    return false;
}

bool TCompiledCondition::Test(const uint8_t* record, const TFieldValueCallback& values) {
    if (RootStep < 0) return false;
    // This path needs neither steps nor the evaluator; the first conjunct that fails rejects the
    // record.
    if (!Conjuncts.empty()) {
        for (const TConjunct& conjunct : Conjuncts) {
            if (!Holds(conjunct, record)) return false;
        }
        return true;
    }
    TValue value;
    // A root of another type skips the steps, and so does an Eval that gave up; both go on to the
    // tree evaluator below.
    if (Steps[static_cast<size_t>(RootStep)].Type == ftBoolean && Eval(RootStep, record, values, value))
        return !value.Null && NormalizeBool(static_cast<uint16_t>(value.Int)) != 0;
    // Starts again from the root, so subtrees that Tree steps already ran are evaluated a second
    // time for this record, and `values` may be called again for the same columns.
    const TExpTokenPtr result = EvaluateExpToken(Root, record, values, LanguageId, SortId);
    if (result->IsNull != 0 || result->DataType != ftBoolean) return false;
    uint16_t flag = 0;
    std::memcpy(&flag, result->Data, sizeof flag);
    return NormalizeBool(flag) != 0;
}

}  // namespace kavori
