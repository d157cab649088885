/*
 * Turns a parsed expression tree into a separate copy that is ready for evaluation, leaving the
 * source tree untouched. Operands without columns are evaluated once here and, where no value is
 * lost, stored in the type of what they are compared with. String comparisons ending in wildcards
 * become partial compares. The tree walk hands each column-free operand to the constant evaluator,
 * which relies on the exact converter; a refused conversion keeps the value as evaluated.
 * Constants are folded before their parent node is classified, because that choice depends on the
 * folded text.
 */
#include "engine/expressions/exp_prepare.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "engine/expressions/exp_checker.h"
#include "engine/storage/collation.h"
#include "engine/storage/field_types.h"
#include "engine/storage/sql_format.h"

namespace kavori {

namespace {

// Goes through memcpy because value buffers are plain bytes with no promised alignment for T.
template <class T>
T Load(const uint8_t* at) {
    T value;
    std::memcpy(&value, at, sizeof(T));
    return value;
}

template <class T>
void Store(uint8_t* at, T value) {
    std::memcpy(at, &value, sizeof(T));
}

// Dates are left out on purpose of the integer group: a date converts to and from a timestamp
// here, and to no number.
bool IsIntegerType(uint8_t type) { return type == ftInt16 || type == ftUInt16 || type == ftInt32 || type == ftInt64; }

// The default branch reads eight bytes, so call this after IsIntegerType has accepted the type.
int64_t LoadInteger(uint8_t type, const uint8_t* value) {
    switch (type) {
        case ftInt16: return Load<int16_t>(value);
        case ftUInt16: return Load<uint16_t>(value);
        case ftInt32: return Load<int32_t>(value);
        default: return Load<int64_t>(value);
    }
}

// Must be asked before StoreInteger, whose casts would silently cut a value. For example 70000
// fails for ftUInt16, whose top is 65535, and -1 fails its lower bound.
bool IntegerFits(uint8_t type, int64_t value) {
    switch (type) {
        case ftInt16: return value >= std::numeric_limits<int16_t>::min() && value <= std::numeric_limits<int16_t>::max();
        case ftUInt16: return value >= 0 && value <= std::numeric_limits<uint16_t>::max();
        case ftInt32: return value >= std::numeric_limits<int32_t>::min() && value <= std::numeric_limits<int32_t>::max();
        default: return true;
    }
}

void StoreInteger(uint8_t type, int64_t value, uint8_t* output) {
    switch (type) {
        case ftInt16: Store(output, static_cast<int16_t>(value)); break;
        case ftUInt16: Store(output, static_cast<uint16_t>(value)); break;
        case ftInt32: Store(output, static_cast<int32_t>(value)); break;
        default: Store(output, value); break;
    }
}

// The double as a 64-bit integer, when it is one exactly.
bool ExactInteger(double value, int64_t& result) {
    // Infinities and NaN are ruled out first. 7.5 fails since its truncation is 7; 7.0 goes on to
    // the range check.
    if (!std::isfinite(value) || value != std::trunc(value)) return false;
    // 2^63 is exactly representable; everything below it converts without overflow.
    if (value < -9223372036854775808.0 || value >= 9223372036854775808.0) return false;
    result = static_cast<int64_t>(value);
    return true;
}

// Byte width of a converted value. Every target type ConvertConstantToType accepts needs an entry
// here: with the default of 0, EvaluateConstantAsColumnType would copy no bytes and leave a zeroed
// value.
int32_t StoredSize(uint8_t type) {
    switch (type) {
        case ftInt16:
        case ftUInt16: return 2;
        case ftDate:
        case ftInt32: return 4;
        case ftFloat:
        case ftTimeStamp:
        case ftInt64: return 8;
        case ftBCD: return kBCDSize;
        default: return 0;
    }
}

// The text of a string value: its bytes up to the first NUL inside the buffer.
std::string_view ValueText(const TExpToken& token) {
    // The length is bounded by the buffer, so a value that fills it without a terminator is still
    // read within bounds. The view points into the token and is good only while that buffer stays
    // as it is.
    if (token.Data == nullptr || token.BufferSize <= 0) return {};
    const auto* text = reinterpret_cast<const char*>(token.Data);
    return std::string_view(text, strnlen(text, static_cast<size_t>(token.BufferSize)));
}

// Removes every trailing wildcard from a string constant (DataSize shrinking with it) and
// returns the length of the text that remains.
int32_t StripTrailingWildcards(TExpToken& constant, char wildcard) {
    const std::string_view text = ValueText(constant);
    size_t length = text.size();
    while (length > 0 && text[length - 1] == wildcard) --length;
    const auto removed = static_cast<int32_t>(text.size() - length);
    // The removed bytes are zeroed so that ValueText finds the shorter text as well. "Smi**" has 5
    // bytes: length falls to 3, removed is 2, two bytes are cleared, DataSize drops by 2 and 3 is
    // returned.
    std::memset(constant.Data + length, 0, text.size() - length);
    constant.DataSize = std::max(constant.DataSize - removed, 0);
    return static_cast<int32_t>(length);
}

// A null value is excluded, so callers may read the text without testing IsNull again.
bool IsStringConstant(const TExpToken* token) {
    return token != nullptr && token->TokenClass == tcConstant && token->DataType == ftString && token->IsNull == 0;
}

// The case rule of LIKE, which matches character by character: whether a letter and its
// capital are the same character under the collation (so for language 0, and for a language
// without a collator of its own). A LIKE turned into a partial compare must give the same answers.
uint8_t LikeIgnoresCase(uint16_t languageId, uint16_t sortId) {
    return CompareCharsLocale(languageId, sortId, 'a', 'A') == 0 ? 1 : 0;
}

}  // namespace

// True when everything from the first wildcard to the end is a wildcard. "Sm*" and "Sm**" pass, as
// does "*" alone; "S*m*" fails at the "m", and a text without a wildcard fails too.
bool EndsWithWildcardOnly(uint16_t languageId, uint16_t sortId, std::string_view text, char wildcard) {
    text = text.substr(0, text.find('\0'));
    const std::string_view mark(&wildcard, 1);
    // Compares through the collation rather than byte by byte, so the answer follows the same
    // language rules as the text comparison.
    auto isWildcard = [&](char c) {
        return CompareTextLocale(languageId, sortId, std::string_view(&c, 1), mark, 0, false) == 0;
    };
    size_t first = 0;
    while (first < text.size() && !isWildcard(text[first])) ++first;
    if (first == text.size()) return false;  // also the empty text
    for (size_t i = first + 1; i < text.size(); ++i) {
        if (!isWildcard(text[i])) return false;
    }
    return true;
}

// Converts only when the target type can hold the value exactly or the pair is supported. Output
// is written just before returning true, so after false it is unchanged. It must have room for the
// target type's stored size.
bool ConvertConstantToType(const TExpToken& source, const uint8_t* value, const TExpToken& target, uint8_t* output) {
    const uint8_t from = source.DataType;
    const uint8_t to = target.DataType;
    if (value == nullptr || output == nullptr) return false;

    if (to == ftDate && from == ftTimeStamp) {
        // Rounding drops fractions of a millisecond before the midnight test. A stamp of exactly
        // three days gives day 3; one millisecond more leaves a remainder and is refused, since a
        // date cannot carry the time.
        const double stamp = std::round(Load<double>(value));
        if (!std::isfinite(stamp) || std::fmod(stamp, static_cast<double>(kMSecsPerDay)) != 0) return false;
        const double day = stamp / kMSecsPerDay;
        // The range is tested before the cast, as converting an out-of-range double to an integer
        // is undefined.
        if (day < std::numeric_limits<int32_t>::min() || day > std::numeric_limits<int32_t>::max()) return false;
        Store(output, static_cast<int32_t>(day));
        return true;
    }
    if (to == ftTimeStamp && from == ftDate) {
        Store(output, static_cast<double>(Load<int32_t>(value)) * kMSecsPerDay);
        return true;
    }
    if (IsIntegerType(to)) {
        int64_t number = 0;
        if (IsIntegerType(from)) {
            number = LoadInteger(from, value);
        } else if (from == ftFloat) {
            if (!ExactInteger(Load<double>(value), number)) return false;
        } else if (from == ftBCD) {
            // The currency value counts ten-thousandths. 12 arrives as 120000 and gives 12; 12.5
            // arrives as 125000, leaves 5000 and is refused.
            const Currency money = BCDToCurrValue(value);
            if (money % 10000 != 0) return false;
            number = money / 10000;
        } else {
            return false;
        }
        if (!IntegerFits(to, number)) return false;
        StoreInteger(to, number, output);
        return true;
    }
    if (to == ftFloat) {
        if (IsIntegerType(from)) {
            Store(output, static_cast<double>(LoadInteger(from, value)));
        } else if (from == ftBCD) {
            Store(output, static_cast<double>(BCDToCurrValue(value)) / 10000.0);
        } else {
            return false;
        }
        return true;
    }
    if (to == ftBCD) {
        Currency money = 0;
        if (IsIntegerType(from)) {
            const int64_t number = LoadInteger(from, value);
            // Tested by division beforehand, because the multiplication by 10000 could overflow.
            if (number > std::numeric_limits<int64_t>::max() / 10000 || number < std::numeric_limits<int64_t>::min() / 10000)
                return false;
            money = number * 10000;
        } else if (from == ftFloat) {
            const double number = Load<double>(value);
            // Scaling back must return the same double. 2.25 becomes 22500 and returns to 2.25;
            // 0.00001 rounds to 0, does not return, and is refused.
            if (!ExactInteger(std::round(number * 10000.0), money) || static_cast<double>(money) / 10000.0 != number)
                return false;
        } else {
            return false;
        }
        // Places beyond the target's scale would be rounded away.
        if (target.Scale < 4) {
            int64_t unit = 1;
            // With scale 2 the unit grows to 100: 2.25 is 22500 and divides evenly, while 2.255 is
            // 22550, leaves 50 and is refused.
            for (int i = target.Scale; i < 4; ++i) unit *= 10;
            if (money % unit != 0) return false;
        }
        // Built in a local buffer so that a failed conversion leaves the output alone.
        uint8_t bcd[kBCDSize];
        if (!CurrToBCDValue(target.Scale, bcd, money)) return false;
        std::memcpy(output, bcd, kBCDSize);
        return true;
    }
    return false;
}

// Evaluates a column-free expression and tries to give it the reference's type. Nulls, strings,
// values already of that type and values that do not convert exactly come back as evaluated: 5
// against an integer column given as 5.0 becomes an integer, but 5.5 stays a float, so the
// comparison keeps its meaning.
TExpTokenPtr EvaluateConstantAsColumnType(const TExpToken* reference, const TExpToken* constant,
                                          const TFieldValueCallback& callback, uint16_t languageId, uint16_t sortId) {
    TExpTokenPtr result = EvaluateExpToken(constant, nullptr, callback, languageId, sortId);
    if (reference == nullptr || result->IsNull != 0 || result->DataType == ftString ||
        result->DataType == reference->DataType)
        return result;
    // The conversion reads result->Data, so it finishes in a separate buffer before the result is
    // resized and cleared.
    uint8_t converted[kBCDSize] = {};
    if (!ConvertConstantToType(*result, result->Data, *reference, converted)) return result;
    const int32_t size = StoredSize(reference->DataType);
    // The larger size keeps the reference's width while leaving room for the converted bytes
    // copied below.
    result->SetDataSize(std::max(reference->DataSize, size));
    std::memset(result->Data, 0, static_cast<size_t>(result->BufferSize));
    std::memcpy(result->Data, converted, static_cast<size_t>(size));
    result->DataType = reference->DataType;
    result->SubType = reference->SubType;
    result->Scale = reference->Scale;
    return result;
}

// Walks with an explicit stack instead of recursion, so a long chain of operators cannot exhaust
// the call stack. A null node gives a null tree. The caller owns the returned tree, which shares
// no child nodes with the source.
TExpTokenPtr PrepareExpTokenTree(const TExpToken* node, const TFieldValueCallback& callback, uint16_t languageId,
                                 uint16_t sortId, bool caseInsensitive, bool noPartialCompare) {
    if (node == nullptr) return nullptr;

    struct TPending {
        const TExpToken* Source;
        TExpToken** Slot;   // where the prepared node goes
        TExpToken* Parent;  // the prepared node it hangs under; nil at the root
    };
    TExpTokenPtr tree;
    TExpToken* rootSlot = nullptr;
    std::vector<TPending> pending;
    pending.reserve(8);
    pending.push_back({node, &rootSlot, nullptr});
    while (!pending.empty()) {
        // Taken by value because the pushes below may reallocate the vector.
        const TPending next = pending.back();
        pending.pop_back();
        const TExpToken& source = *next.Source;

        TExpTokenPtr made = NewExpTokenPtr();
        made->Assign(source);
        // The links are cleared so that each child of the copy is one made here; slots that get no
        // child stay null.
        made->Left = nullptr;
        made->Right = nullptr;
        made->Arguments.clear();
        made->AdoptLinks();
        made->Parent = next.Parent;
        TExpToken* copy = made.release();
        *next.Slot = copy;
        if (next.Slot == &rootSlot) tree.reset(copy);

        // Children are prepared later from the stack, Left before Right before the arguments;
        // folded constants are made at once.
        const size_t children = pending.size();
        auto prepare = [&](const TExpToken* child, TExpToken** slot) {
            if (child != nullptr) pending.push_back({child, slot, copy});
        };
        // Works at once rather than through the stack, because the comparison and LIKE branches
        // inspect the folded constant before the node is finished.
        auto fold = [&](const TExpToken* reference, const TExpToken* child, TExpToken** slot) {
            if (child == nullptr) return;
            TExpTokenPtr constant = EvaluateConstantAsColumnType(reference, child, callback, languageId, sortId);
            constant->Parent = copy;
            *slot = constant.release();
        };
        // A column-free operand is folded against the reference, any other prepared.
        auto operand = [&](const TExpToken* reference, const TExpToken* child, TExpToken** slot) {
            if (child != nullptr && ExpTokenHasColumn(child)) {
                prepare(child, slot);
            } else {
                fold(reference, child, slot);
            }
        };

        switch (source.TokenClass) {
            case tcUnary:
                prepare(source.Left, &copy->Left);
                break;
            case tcBinary:
                // Relies on the comparison codes being contiguous from opEqual to opLessEqual.
                // Only the right side is folded: for "Price = 2 + 3" it becomes a constant 5 in
                // the type of Price.
                if (source.Code >= opEqual && source.Code <= opLessEqual) {
                    prepare(source.Left, &copy->Left);
                    operand(source.Left, source.Right, &copy->Right);
                    // Still null when the right side contains a column, since that child is only
                    // stacked; the string test below then fails and the node stays an ordinary
                    // comparison.
                    TExpToken* right = copy->Right;
                    if ((source.Code == opEqual || source.Code == opNotEqual) && IsStringConstant(right)) {
                        const bool wildcard = EndsWithWildcardOnly(languageId, sortId, ValueText(*right), '*');
                        if (caseInsensitive || wildcard) {
                            copy->TokenClass = tcPartialCompare;
                            copy->NoCase = caseInsensitive ? 1 : 0;
                            // "Sm*" leaves the constant "Sm" with PartialLength 2. With
                            // noPartialCompare the asterisk stays in the constant as text.
                            if (wildcard && !noPartialCompare) copy->PartialLength = StripTrailingWildcards(*right, '*');
                        }
                    }
                } else {
                    prepare(source.Left, &copy->Left);
                    prepare(source.Right, &copy->Right);
                }
                break;
            // A node that is already a partial compare keeps its operands unfolded, and its
            // constant is not stripped a second time.
            case tcPartialCompare:
                prepare(source.Left, &copy->Left);
                prepare(source.Right, &copy->Right);
                break;
            case tcFunction:
                // Sized before any slot address is taken: the stack holds pointers into this
                // vector, which a later resize would invalidate. The same holds for the predicate
                // branches.
                copy->Arguments.assign(source.Arguments.size(), nullptr);
                // Each argument serves as its own reference, so a folded value is brought to the
                // type its own node declares.
                for (size_t i = 0; i < source.Arguments.size(); ++i)
                    operand(source.Arguments[i], source.Arguments[i], &copy->Arguments[i]);
                break;
            case tcExtPredicate: {
                const TExpToken* value = source.GetArgument(0);
                if (source.Code == prLike || source.Code == prNotLike) {
                    const TExpToken* patternSource = source.GetArgument(1);
                    if (patternSource != nullptr && !ExpTokenHasColumn(patternSource)) {
                        TExpTokenPtr pattern =
                            EvaluateConstantAsColumnType(value, patternSource, callback, languageId, sortId);
                        pattern->Parent = copy;
                        // A null or non-string pattern yields an empty text, finds no wildcard and
                        // therefore stays a LIKE.
                        const std::string_view text =
                            IsStringConstant(pattern.get()) ? ValueText(*pattern) : std::string_view();
                        // A '_' before the trailing '%' matches any one character in LIKE but
                        // only itself in a partial compare, and a lone '%' matches every text:
                        // such patterns stay LIKE.
                        const size_t wildcard = text.find('%');
                        if (wildcard != std::string_view::npos && wildcard > 0 &&
                            text.substr(0, wildcard).find('_') == std::string_view::npos &&
                            EndsWithWildcardOnly(languageId, sortId, text, '%')) {
                            copy->TokenClass = tcPartialCompare;
                            // "LIKE 'Sm%'" becomes an equality on the first 2 characters, NOT LIKE
                            // the matching inequality. "S_m%" and "S%m%" do not get here.
                            copy->Code = source.Code == prLike ? opEqual : opNotEqual;
                            copy->NoCase = LikeIgnoresCase(languageId, sortId);
                            // Shortens the pattern's own buffer, so the text view taken above must
                            // not be used after this.
                            copy->PartialLength = StripTrailingWildcards(*pattern, '%');
                            copy->Right = pattern.release();
                            prepare(value, &copy->Left);
                            break;
                        }
                        copy->Arguments.assign(source.Arguments.size(), nullptr);
                        // The pattern already evaluated is reused; the loop below skips filled
                        // slots and so does not evaluate it twice.
                        copy->Arguments[1] = pattern.release();
                    } else {
                        copy->Arguments.assign(source.Arguments.size(), nullptr);
                    }
                    for (size_t i = 0; i < source.Arguments.size(); ++i) {
                        if (i == 0) {
                            // The tested value is prepared even when it has no column, since it is
                            // the reference the other operands are folded against.
                            prepare(value, &copy->Arguments[0]);
                        } else if (copy->Arguments[i] == nullptr) {
                            operand(value, source.Arguments[i], &copy->Arguments[i]);
                        }
                    }
                } else if (source.Code == prInSelect || source.Code == prNotInSelect) {
                    // Nothing is folded for the sub-select forms; their arguments are copied
                    // through the stack.
                    copy->Arguments.assign(source.Arguments.size(), nullptr);
                    for (size_t i = 0; i < source.Arguments.size(); ++i)
                        prepare(source.Arguments[i], &copy->Arguments[i]);
                } else {
                    copy->Arguments.assign(source.Arguments.size(), nullptr);
                    for (size_t i = 0; i < source.Arguments.size(); ++i) {
                        if (i == 0) {
                            prepare(value, &copy->Arguments[0]);
                        } else {
                            // In the remaining predicates each further operand takes the value's
                            // type, so both bounds of "Qty BETWEEN 1 AND 9" are folded to the type
                            // of Qty.
                            operand(value, source.Arguments[i], &copy->Arguments[i]);
                        }
                    }
                }
                break;
            }
            default:
                break;  // columns, constants, sub-selects: the copy alone
        }
        // Stacked in reverse so the first child is prepared first.
        std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(children), pending.end());
    }
    return tree;
}

}  // namespace kavori
