/*
 * Checks an expression tree before it is evaluated and writes the outcome into the tree itself.
 * CheckExpTokenTree makes a TChecker, whose walk settles the operands of an operator, function or
 * predicate first and then derives the node's type, subtype, size and scale from theirs. Along the
 * way columns are bound through the callback, quoted names may become columns, date texts become
 * stored dates, and bare booleans may become comparisons with True. The first rule that fails
 * raises the caller's error code with a message. The free type-rule functions in the second half
 * hold no state and work on type codes alone, and the tree searches at the end answer what a tree
 * contains without changing it.
 */
#include "engine/expressions/exp_checker.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "engine/expressions/exp_evaluator.h"
#include "engine/expressions/sql_query.h"
#include "engine/expressions/value_convert.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/field_types.h"
#include "engine/storage/utilities.h"

namespace kavori {

namespace {

// Deepest nesting of function, predicate, unary and sub-select nodes the check follows by
// recursion. Chains of binary operators are walked without recursion at any length; the parser
// never nests the other nodes deeper than its own limit of parentheses and argument lists.
constexpr int kMaxCheckNesting = 1024;

// Nesting of CheckNode on this thread. It is counted per thread rather than per check, so that
// the data-type arguments of a CAST, which are checked as trees of their own, stay within the
// same limit as the tree around them.
thread_local int tCheckNesting = 0;

// Longest message handed to the error context.
constexpr size_t kMaxMessageLength = 255;

// Longest text a string constant may have to be looked up as a column name.
constexpr size_t kMaxColumnNameLength = 255;

// Longest string, bytes and varbytes length a data-type clause may give.
constexpr int32_t kMaxCastLength = 250;

// ftUInt32 and ftExtended are left out, so an operand of either type is refused by the arithmetic
// and comparison rules that ask here.
bool IsNumeric(uint8_t type) {
    return type == ftInt16 || type == ftInt32 || type == ftFloat || type == ftBCD || type == ftUInt16 ||
           type == ftInt64;
}

// The numeric types without ftFloat and ftBCD. These are the ones that may be added to or taken
// from a date, time or timestamp.
bool IsIntegral(uint8_t type) {
    return type == ftInt16 || type == ftInt32 || type == ftUInt16 || type == ftInt64;
}

// A blob counts as text only with the memo subtype; any other blob may only stand beside an
// untyped operand in CheckOperatorTypes.
bool IsMemo(uint8_t type, uint8_t subType) { return type == ftBlob && subType == fstMemo; }

bool IsDateTimeType(uint8_t type) { return type == ftDate || type == ftTime || type == ftTimeStamp; }

// A missing node answers false, so an absent argument gets the same message as one of the wrong
// type.
bool IsStringOrMemo(const TExpToken* node) {
    return node != nullptr && (node->DataType == ftString || IsMemo(node->DataType, node->SubType));
}

// A missing node reads as ftUnknown. Tests such as TypeOf(x) != ftInt32 therefore refuse an absent
// argument too, and the code after them may use the pointer.
uint8_t TypeOf(const TExpToken* node) { return node != nullptr ? node->DataType : uint8_t(ftUnknown); }
uint8_t SubTypeOf(const TExpToken* node) { return node != nullptr ? node->SubType : uint8_t(fstNone); }
std::string TextOf(const TExpToken* node) { return node != nullptr ? node->Text : std::string(); }

// The word naming an operand in messages, by its node class.
const char* ClassWord(const TExpToken* node) {
    if (node == nullptr) return "";
    switch (node->TokenClass) {
        case tcUnary:
        case tcBinary:
            return "expression";
        case tcColumn:
            return "column";
        case tcConstant:
            return "constant";
        case tcFunction:
            return "function";
        default:
            return "";
    }
}

// The default answers AVG, so the code must already be known to lie in the aggregate range, as it
// is in CheckFunction.
const char* AggregateName(uint8_t code) {
    switch (code) {
        case fnSum:
            return "SUM";
        case fnRunSum:
            return "RUNSUM";
        case fnCount:
            return "COUNT";
        case fnMin:
            return "MIN";
        case fnMax:
            return "MAX";
        default:
            return "AVG";
    }
}

const char* PredicateName(uint8_t code) {
    switch (code) {
        case prLike:
            return "LIKE";
        case prNotLike:
            return "NOT LIKE";
        case prIn:
        case prInSelect:
            return "IN";
        case prNotIn:
        case prNotInSelect:
            return "NOT IN";
        case prBetween:
            return "BETWEEN";
        case prNotBetween:
            return "NOT BETWEEN";
        default:
            return "";
    }
}

// Raises errorCode with the caller's database and table names and the message as extra text.
[[noreturn]] void RaiseCheckError(uint16_t errorCode, std::string_view databaseName, std::string_view tableName,
                                  const std::string& message) {
    std::string_view text(message);
    // A long message is cut and not refused: one of 300 bytes keeps its first 255.
    if (text.size() > kMaxMessageLength) text = text.substr(0, kMaxMessageLength);
    RaiseEngineError(errorCode, {}, {}, databaseName, tableName, {}, {}, text);
}

// The value of an integer constant that is not a parameter; false for anything else.
bool IntegerConstantValue(const TExpToken* node, int64_t& value) {
    // Only a non-null ftInt32 constant with at least four bytes of data passes. A constant of
    // another integer type, such as ftInt64, is refused even when its value is small.
    if (node == nullptr || node->TokenClass != tcConstant || node->IsParameter != 0 || node->IsNull != 0 ||
        node->DataType != ftInt32 || node->Data == nullptr || node->BufferSize < 4) {
        return false;
    }
    int32_t stored = 0;
    // Copied bytewise, because the constant's buffer need not be aligned for an int32_t.
    std::memcpy(&stored, node->Data, sizeof stored);
    value = stored;
    return true;
}

// Whether the tree's value is fixed now: no columns, parameters, sub-selects or aggregates, and
// no function that reads a table.
bool IsConstantTree(const TExpToken* node);

// Converts the SQL-form text of a string constant into the stored form of type in place.
// The text is converted from a copy, so a failed attempt leaves the constant as it was.
bool ConvertConstantText(TExpToken* node, uint8_t type) {
    if (node->Data == nullptr || node->BufferSize <= 0) return false;
    const size_t size = static_cast<size_t>(node->BufferSize);
    // The extra byte keeps the copy zero-terminated even when the constant fills its whole buffer.
    std::vector<char> copy(size + 1, '\0');
    std::memcpy(copy.data(), node->Data, size);
    if (!TextToDateTimeStorage(copy.data(), type, copy.size())) return false;
    const size_t stored = type == ftTimeStamp ? sizeof(TStoredTimeStamp) : sizeof(TStoredDate);
    // The result goes back into the buffer the text came from, so that buffer must be large enough
    // for the stored form. The test stands before the write, which keeps the constant whole on
    // failure.
    if (size < stored) return false;
    // Only the data change here. The caller must set the type and size to match at once, or the
    // stored value would still be taken for a string.
    std::memcpy(node->Data, copy.data(), stored);
    return true;
}

// The settings of one check, the same for each node it visits. The names are views and the
// callback is a reference, so the caller's objects must outlive the check; CheckExpTokenTree keeps
// the checker only for its own call. It is filled by position, so the order of the fields matters.
struct TChecker {
    uint16_t ErrorCode;
    std::string_view DatabaseName;
    std::string_view TableName;
    std::string_view ContextName;
    const TColumnBindCallback& Callback;
    // When set, a boolean value that stands alone as a condition is rewritten as a comparison with
    // True.
    bool BooleanCompare;

    // It does not return, so the code after a failed test may rely on the condition.
    // CheckTableNameFunction uses its argument without a null test for this reason.
    [[noreturn]] void Fail(const std::string& message) const {
        RaiseCheckError(ErrorCode, DatabaseName, TableName, message);
    }
    std::string In() const { return " in " + std::string(ContextName); }

    // Checks nested inside each other recurse through CheckTree, CheckNode and the check of the
    // node's kind; these stay out of line so that each level costs only the frames it uses.
    void CheckTree(TExpToken* node, TExpToken* parent, bool stringColumns);
    [[gnu::noinline]] void CheckBinaryChain(TExpToken* node, TExpToken* parent, bool stringColumns);
    [[gnu::noinline]] void CheckNode(TExpToken* node, TExpToken* parent, bool stringColumns);
    void FinishBinary(TExpToken* node);
    void CheckColumn(TExpToken* node, bool bind);
    void CheckSubSelect(TExpToken* node);
    [[gnu::noinline]] void CheckUnary(TExpToken* node, bool stringColumns);
    [[gnu::noinline]] void CheckFunction(TExpToken* node, bool stringColumns);
    [[gnu::noinline]] void CheckPredicate(TExpToken* node, bool stringColumns);
    void CheckTableNameFunction(TExpToken* node, const char* name);
    void CheckTextFunction(TExpToken* node, bool stringColumns, const char* name);
    void ConvertDateText(TExpToken* constant, const TExpToken* like);
    void ExpandBoolean(TExpToken* node) const;
    [[noreturn]] void FailInvalidColumn(const TExpToken* node) const {
        Fail("Invalid column name '" + node->ColumnName + "'" + " or table correlation name " + "'" +
             node->TableName + "'" + " specified in " + std::string(ContextName));
    }
};

// The parent tells whether the value stands as a condition: at the root or directly under NOT, AND
// or OR. With BooleanCompare set, Flag AND X = 1 becomes (Flag = True) AND X = 1, while the Flag
// in Flag = Other stays as it is, being compared already. The node's type and Parent must both be
// set before the call.
void TChecker::ExpandBoolean(TExpToken* node) const {
    if (!BooleanCompare || node->DataType != ftBoolean) return;
    const TExpToken* parent = node->Parent;
    if (parent == nullptr || parent->Code == opNot || parent->Code == opAnd || parent->Code == opOr) {
        ExpandBooleanColumnToken(node);
    }
}

// Walks the tree below node: a chain of binary operators through CheckBinaryChain, every other
// node through CheckNode, which comes back here for its operands. Kept small, since it lies on
// the recursion through nested functions and predicates.
void TChecker::CheckTree(TExpToken* node, TExpToken* parent, bool stringColumns) {
    if (node == nullptr) return;
    if (node->TokenClass == tcBinary) {
        CheckBinaryChain(node, parent, stringColumns);
    } else {
        CheckNode(node, parent, stringColumns);
    }
}

// Binary operators are followed with an explicit stack (left operand, right operand, then the
// operator itself), so chains of any length take no stack depth.
void TChecker::CheckBinaryChain(TExpToken* node, TExpToken* parent, bool stringColumns) {
    struct TFrame {
        TExpToken* Node;
        TExpToken* Parent;
        int Stage;
    };
    TLocalList<TFrame, 16> stack;
    stack.push_back({node, parent, 0});
    while (!stack.empty()) {
        // An index and not a reference is kept, since a push below may move the frames.
        const size_t top = stack.size() - 1;
        TExpToken* current = stack[top].Node;
        if (stack[top].Stage == 0 && current->TokenClass != tcBinary) {
            // The owner is read before the pop, which discards the frame. CheckNode then sets the
            // operand's Parent itself, so only binary nodes get theirs in the switch below.
            TExpToken* owner = stack[top].Parent;
            stack.pop_back();
            CheckNode(current, owner, stringColumns);
            continue;
        }
        // For a tree (a + b) + c the outer operator is pushed, then the inner one. The checks then
        // run as a, b, the inner sum, c and the outer sum, so each operator finds its operands
        // already typed.
        switch (stack[top].Stage) {
            case 0:
                current->Parent = stack[top].Parent;
                stack[top].Stage = 1;
                if (current->Left != nullptr) stack.push_back({current->Left, current, 0});
                break;
            case 1:
                stack[top].Stage = 2;
                if (current->Right != nullptr) stack.push_back({current->Right, current, 0});
                break;
            default:
                stack.pop_back();
                FinishBinary(current);
                break;
        }
    }
}

// Steps after both operands of a binary node are checked.
void TChecker::FinishBinary(TExpToken* node) {
    // The order of the steps below matters. Turning a column back into a string and converting a
    // date text both change operand types, and the compatibility test at the end reads those
    // types.
    TExpToken* left = node->Left;
    TExpToken* right = node->Right;

    // A quoted name compared with a real column stays a string when the other side is a
    // column too.
    if (left != nullptr && right != nullptr &&
        (left->TokenClass == tcColumn || left->TokenClass == tcFunction) &&
        (right->TokenClass == tcColumn || right->TokenClass == tcFunction) && ExpTokenHasColumn(left) &&
        ExpTokenHasColumn(right) && ((node->Code >= opEqual && node->Code <= opLessEqual) || node->Code == opAdd) &&
        node->JoinChecked == 0) {
        // The right side is tried first and at most one column is turned back. In Name = 'City',
        // where City is also a column, the right side becomes the string 'City' again. In 'A' =
        // 'B', with both names bound, only 'B' goes back and the comparison is column A with the
        // text B.
        TExpToken* column = FindFirstColumnToken(right);
        if (column == nullptr || column->FromString == 0) column = FindFirstColumnToken(left);
        if (column != nullptr && column->FromString != 0) {
            // Undoes the binding made in CheckNode, using the type, size and scale it saved before
            // calling Bind. An operand turned back here is a string constant again, so the date
            // conversion below can still apply to it.
            column->TokenClass = tcConstant;
            column->ColumnName.clear();
            column->TableName.clear();
            column->FieldNumber = 0;
            column->SourceTable = nullptr;
            column->FromString = 0;
            column->DataType = column->SavedType;
            column->SubType = column->SavedSubType;
            column->SetDataSize(column->SavedSize);
            column->Scale = column->SavedScale;
        }
    }

    // Dates, times and timestamps written as strings.
    if (left != nullptr && right != nullptr &&
        (left->TokenClass == tcConstant || right->TokenClass == tcConstant)) {
        // The operator plays no part here: a string constant beside a date, time or timestamp must
        // read as that type, or ConvertDateText fails the check. Only the string side changes,
        // taking the type, size and scale of the other.
        if (IsDateTimeType(left->DataType) && right->DataType == ftString && right->TokenClass == tcConstant) {
            ConvertDateText(right, left);
        } else if (IsDateTimeType(right->DataType) && left->DataType == ftString &&
                   left->TokenClass == tcConstant) {
            ConvertDateText(left, right);
        }
    }

    // A missing operand skips the type test and ends in the mismatch message, where ClassWord and
    // TextOf give empty text for it.
    if (left != nullptr && right != nullptr &&
        CheckOperatorTypes(node->Code, left->DataType, left->SubType, right->DataType, right->SubType)) {
        SetBinaryResultType(node, left, right);
        return;
    }
    Fail("Type mismatch between " + std::string(ClassWord(left)) + " " + "'" + TextOf(left) + "'" + " and " +
         ClassWord(right) + " " + "'" + TextOf(right) + "'" + In());
}

// Gives a string constant the type of the operand it stands beside. Its Text is not touched, so
// later messages still quote what was written.
void TChecker::ConvertDateText(TExpToken* constant, const TExpToken* like) {
    if (!ConvertConstantText(constant, like->DataType)) {
        Fail("Date, time, or timestamp expression expected, instead found '" + constant->Text + "'" + In());
    }
    // Type, size and scale follow the data that were just converted. All of them have to change
    // together for the constant to be read rightly later.
    constant->DataType = like->DataType;
    constant->SetDataSize(like->DataSize);
    constant->Scale = like->Scale;
}

// Handles one node that is not a binary operator: counts the nesting, sets the parent, tries a
// string constant as a column name, and then checks the node by its class. The checks of the
// single kinds go back through CheckTree for their operands.
void TChecker::CheckNode(TExpToken* node, TExpToken* parent, bool stringColumns) {
    if (node == nullptr) return;
    // CheckTree and CheckBinaryChain send no binary node here. The branch keeps a direct call from
    // dropping one into the default case below, where its operands would go unchecked.
    if (node->TokenClass == tcBinary) {
        CheckTree(node, parent, stringColumns);
        return;
    }
    // A scope object, so that the count also goes down when a check below leaves by an exception.
    // Otherwise the next check on this thread would start with part of the limit used up.
    struct TNesting {
        TNesting() { ++tCheckNesting; }
        ~TNesting() { --tCheckNesting; }
    } nesting;
    // The count is raised before the test, so the 1024th level still passes and the 1025th fails.
    // Binary operators add nothing to it, only the other nodes between them do.
    if (tCheckNesting > kMaxCheckNesting) Fail("Expression nested too deeply" + In());

    // Set before the checks below, because ExpandBoolean and CheckCoalesceArguments decide by the
    // parent whether a boolean stands as a condition.
    node->Parent = parent;

    // A string constant naming a column becomes that column.
    bool boundFromString = false;
    // A parameter is never taken for a name, nor is an empty text or the star. With stringColumns
    // set, 'City' becomes a column when the callback knows it and stays a string when it does not.
    if (stringColumns && node->TokenClass == tcConstant && node->DataType == ftString && node->IsParameter == 0 &&
        !node->Text.empty() && node->Text != "*" && node->Text.size() <= kMaxColumnNameLength) {
        // The name must be in place before Bind, which gets nothing but the node. The type, size
        // and scale are saved beforehand because binding may replace them and FinishBinary may
        // have to restore them.
        node->ColumnName = node->Text;
        node->SavedType = node->DataType;
        node->SavedSubType = node->SubType;
        node->SavedSize = node->DataSize;
        node->SavedScale = node->Scale;
        if (Callback.Assigned() && Callback.Bind(node)) {
            node->TokenClass = tcColumn;
            // Marks the column as one that was written in quotes. FinishBinary looks at this mark
            // before it reads the saved fields, so those mean nothing on a node without it.
            node->FromString = 1;
            boundFromString = true;
        } else {
            node->ColumnName.clear();
        }
    }

    switch (node->TokenClass) {
        case tcUnary:
            CheckUnary(node, stringColumns);
            break;
        case tcColumn:
            // A column made from a string has just been bound, so it skips the second Bind but
            // still gets the boolean expansion.
            CheckColumn(node, !boundFromString);
            break;
        case tcSubSelect:
            CheckSubSelect(node);
            break;
        case tcFunction:
            CheckFunction(node, stringColumns);
            break;
        case tcExtPredicate:
            CheckPredicate(node, stringColumns);
            break;
        // Constants end here: they bring their type with them and have no operands.
        default:
            break;
    }
}

// The operand is checked first, as its type decides both whether the operator applies and what it
// yields. With BooleanCompare set, a boolean column under NOT has by then become a comparison, so
// NOT Flag reads NOT (Flag = True); the rewrite happens in place and the Left pointer stays good.
void TChecker::CheckUnary(TExpToken* node, bool stringColumns) {
    CheckTree(node->Left, node, stringColumns);
    TExpToken* operand = node->Left;
    if (operand != nullptr && CheckUnaryOperandType(node->Code, operand->DataType)) {
        node->DataType = UnaryResultType(node->Code, operand->DataType);
        node->SubType = UnaryResultSubType(node->Code, operand->DataType, operand->SubType);
        node->SetDataSize(operand->DataSize);
        node->Scale = operand->Scale;
    } else {
        Fail("Type mismatch between '" + node->Text + "'" + " operator and " + "'" + TextOf(operand) + "'" +
             In());
    }
}

void TChecker::CheckColumn(TExpToken* node, bool bind) {
    // The star stands for no single column, and without a callback there is nothing to bind to. In
    // both cases the node keeps the type it came with.
    if (node->ColumnName == "*" || !Callback.Assigned()) return;
    if (bind && !Callback.Bind(node)) FailInvalidColumn(node);
    // Comes after the binding, since the expansion looks at the bound type.
    ExpandBoolean(node);
}

// The sub-select must yield exactly one column. More than one has its own message, while none at
// all, or one that cannot be resolved, is reported as an invalid column.
void TChecker::CheckSubSelect(TExpToken* node) {
    TDataQuery* query = node->SubQuery;
    if (query == nullptr) FailInvalidColumn(node);
    const int32_t fields = query->GetResultFieldCount();
    if (fields > 1) Fail("More than 1 column for sub-select  specified in " + std::string(ContextName));
    if (fields < 1 || !query->ResolveSubSelectColumn(node)) FailInvalidColumn(node);
}

// Serves the functions that take a table name and yield an ftInt32. Besides checking the argument
// it adds a source table to the owning query, so that the node has a table to refer to.
void TChecker::CheckTableNameFunction(TExpToken* node, const char* name) {
    TExpToken* argument = node->GetArgument(0);
    // Checked without string columns, so that a quoted table name is not taken for a column of the
    // same name.
    CheckTree(argument, node, false);
    if (TypeOf(argument) != ftString) {
        Fail(std::string("Type mismatch between ") + name + " function and " + "table name function argument" + In());
    }
    if (argument->TokenClass != tcConstant) {
        Fail(std::string(name) + " table name function argument must " + "be a string constant" + In());
    }
    // The cast gives null when there is no owner or the owner is no TDataQuery. No table is added
    // then, but the function still gets its integer type below.
    auto* query = dynamic_cast<TDataQuery*>(Callback.SqlOwner);
    if (query != nullptr) {
        std::unique_ptr<TSourceTable> table = query->NewSourceTable();
        if (table != nullptr) {
            // The plain pointer is taken before the move empties the owning one. The table belongs
            // to the query from there on; the node only points at it.
            TSourceTable* listed = table.get();
            query->AddFunctionTable(std::move(table));
            node->SourceTable = listed;
            listed->SetTableName(argument->Text);
        }
    }
    node->DataType = ftInt32;
    node->SubType = fstNone;
    node->SetDataSize(4);
    node->Scale = 0;
}

// The search text in argument 0 must stay a literal, so it is checked without string columns. The
// column in argument 1 gets the caller's setting and may be written in quotes.
void TChecker::CheckTextFunction(TExpToken* node, bool stringColumns, const char* name) {
    TExpToken* text = node->GetArgument(0);
    CheckTree(text, node, false);
    if (!IsStringOrMemo(text)) {
        Fail(std::string("Type mismatch between ") + name + " function and search text function argument" + In());
    }
    if (text->TokenClass != tcConstant) {
        Fail(std::string(name) + " search text function argument must be a string constant" + In());
    }
    TExpToken* column = node->GetArgument(1);
    CheckTree(column, node, stringColumns);
    // The class can only be tested after the check, because a quoted name turns into a column
    // during it.
    if (column == nullptr || column->TokenClass != tcColumn) {
        Fail(std::string(name) + " function column argument must be a valid column name" + In());
    }
    if (!IsStringOrMemo(column)) {
        Fail(std::string("Type mismatch between ") + name + " function and column function argument" + In());
    }
}

// Each case checks the arguments it knows and then sets the node's type. Arguments are found by
// their place in the node, which need not follow the written order: the text operand of REPLACE is
// argument 2, that of POS, OCCURS and TRIM is argument 1. Operands that may name a column get the
// caller's stringColumns, while search strings, positions and lengths get false and stay literals.
void TChecker::CheckFunction(TExpToken* node, bool stringColumns) {
    const uint8_t code = node->Code;

    // Functions whose result is a memo when their text operand is one, else a string.
    auto textResult = [node](const TExpToken* operand) {
        // The operand must not be null. The callers make sure of that by passing only what
        // IsStringOrMemo has accepted.
        if (IsMemo(TypeOf(operand), SubTypeOf(operand))) {
            node->DataType = ftBlob;
            node->SubType = fstMemo;
        } else {
            node->DataType = ftString;
            node->SubType = fstNone;
        }
        node->SetDataSize(operand->DataSize);
        node->Scale = 0;
    };
    auto integerResult = [node]() {
        node->DataType = ftInt32;
        node->SubType = fstNone;
        node->SetDataSize(4);
        node->Scale = 0;
    };

    if (code >= kFirstAggregateCode && code <= kLastAggregateCode) {
        TExpToken* argument = node->GetArgument(0);
        CheckTree(argument, node, stringColumns);
        // COUNT takes an argument of any type, or none. The argument is still walked above, so
        // that its columns are bound.
        if (code == fnCount) {
            integerResult();
            return;
        }
        const uint8_t type = TypeOf(argument);
        if (argument == nullptr || !(type == ftDate || IsNumeric(type) || type == ftTime || type == ftTimeStamp)) {
            Fail(std::string(AggregateName(code)) + " aggregate function " +
                 "must contain a numeric, date, time, or timestamp expression" + In());
        }
        // The result keeps the argument's type for all the aggregates left here, so AVG over an
        // ftInt32 column is typed ftInt32 as well.
        node->DataType = argument->DataType;
        node->SubType = argument->SubType;
        node->SetDataSize(argument->DataSize);
        node->Scale = argument->Scale;
        return;
    }

    switch (code) {
        case fnUpper:
        case fnLower: {
            TExpToken* argument = node->GetArgument(0);
            CheckTree(argument, node, stringColumns);
            if (!IsStringOrMemo(argument)) {
                Fail(std::string("Type mismatch between ") + (code == fnUpper ? "UPPER" : "LOWER") +
                     " function and function argument" + In());
            }
            textResult(argument);
            return;
        }
        case fnSubstring: {
            TExpToken* text = node->GetArgument(0);
            CheckTree(text, node, stringColumns);
            if (!IsStringOrMemo(text)) Fail("Expression argument of SUBSTRING function must be a string or memo" + In());
            TExpToken* from = node->GetArgument(1);
            CheckTree(from, node, false);
            // Exactly ftInt32 is asked for, so a position of type ftInt16 or ftInt64 is refused.
            if (TypeOf(from) != ftInt32) Fail("FROM argument of SUBSTRING function must be an integer value" + In());
            TExpToken* length = node->GetArgument(2);
            if (length != nullptr) {
                CheckTree(length, node, false);
                if (length->DataType != ftInt32) Fail("FOR argument of SUBSTRING function must be an integer value" + In());
            }
            // The result gets the full size of the text operand, whatever FROM and FOR ask for, as
            // their values need not be known yet.
            textResult(text);
            return;
        }
        case fnReplace: {
            // The text is checked before the two strings, so when several arguments are wrong the
            // IN argument is the one reported.
            TExpToken* text = node->GetArgument(2);
            CheckTree(text, node, stringColumns);
            if (!IsStringOrMemo(text)) Fail("IN argument of REPLACE function must be a string or memo" + In());
            TExpToken* sought = node->GetArgument(0);
            CheckTree(sought, node, false);
            if (TypeOf(sought) != ftString) Fail("Type mismatch between REPLACE function and search string argument" + In());
            TExpToken* replacement = node->GetArgument(1);
            CheckTree(replacement, node, false);
            if (TypeOf(replacement) != ftString) {
                Fail("Type mismatch between REPLACE function and replacement string argument" + In());
            }
            textResult(text);
            return;
        }
        case fnPos:
        case fnOccurs: {
            const std::string name = code == fnPos ? "POS" : "OCCURS";
            TExpToken* text = node->GetArgument(1);
            CheckTree(text, node, stringColumns);
            if (!IsStringOrMemo(text)) Fail("Type mismatch between " + name + " function and IN argument" + In());
            TExpToken* sought = node->GetArgument(0);
            CheckTree(sought, node, false);
            if (TypeOf(sought) != ftString) {
                Fail("Type mismatch between " + name + " function and search string argument" + In());
            }
            integerResult();
            return;
        }
        case fnTrimLeading:
        case fnTrimTrailing:
        case fnTrimBoth: {
            TExpToken* text = node->GetArgument(1);
            CheckTree(text, node, stringColumns);
            if (!IsStringOrMemo(text)) Fail("FROM argument of TRIM function must be a string or memo" + In());
            TExpToken* character = node->GetArgument(0);
            // The trim character does not go through CheckTree, so it gets its parent here and can
            // never be bound as a column.
            if (character != nullptr) character->Parent = node;
            // A string's size counts its closing zero, so a size of 2 means exactly one character.
            if (character == nullptr || character->TokenClass != tcConstant || character->DataType != ftString ||
                character->DataSize != 2) {
                Fail("Trim character argument of TRIM function must be a single character constant" + In());
            }
            textResult(text);
            return;
        }
        case fnLength: {
            TExpToken* text = node->GetArgument(0);
            CheckTree(text, node, stringColumns);
            if (!IsStringOrMemo(text)) Fail("Type mismatch between LENGTH function and function argument" + In());
            integerResult();
            return;
        }
        case fnCast: {
            TExpToken* value = node->GetArgument(0);
            CheckTree(value, node, stringColumns);
            // An untyped NULL may be cast to any type, so it skips the table of allowed
            // conversions. A NULL constant that already has a type is tested like any other value.
            const bool nullConstant = value != nullptr && value->TokenClass == tcConstant && value->IsNull != 0 &&
                                      value->DataType == ftUnknown;
            if (value != nullptr && !nullConstant && !CheckCastTypes(node->DataType, value->DataType)) {
                Fail("Type mismatch between " + std::string(ClassWord(value)) + " " + "'" + value->Text + "'" +
                     " and AS argument" + In());
            }
            // The data-type arguments, such as a length or a scale, get only their parent here.
            // CheckCastArguments checks those that the target type needs.
            for (int32_t slot = 1; slot <= 2; ++slot) {
                if (TExpToken* argument = node->GetArgument(slot)) argument->Parent = node;
            }
            CheckCastArguments(ErrorCode, DatabaseName, TableName, ContextName, node);
            // Comes last, because the expansion copies the node, and the copy needs the size that
            // CheckCastArguments has just set.
            ExpandBoolean(node);
            return;
        }
        case fnExtractYear:
        case fnExtractMonth:
        case fnExtractWeek:
        case fnExtractDay:
        case fnExtractDayOfWeek:
        case fnExtractDayOfYear:
        case fnExtractHour:
        case fnExtractMinute:
        case fnExtractSecond: {
            TExpToken* value = node->GetArgument(0);
            CheckTree(value, node, stringColumns);
            // Built once, as the three failures below share it.
            const std::string message = "FROM argument of EXTRACT function must be a date, time, or timestamp" + In();
            if (value == nullptr) Fail(message);
            if (value->DataType == ftString) {
                // Only a constant has a text to read now.
                bool converted = false;
                if (value->TokenClass == tcConstant) {
                    // Date is tried before time, and time before timestamp; the first form that
                    // the text fits decides the type. A failed attempt leaves the text unchanged,
                    // so each try starts from what was written.
                    for (uint8_t type : {uint8_t(ftDate), uint8_t(ftTime), uint8_t(ftTimeStamp)}) {
                        if (ConvertConstantText(value, type)) {
                            value->DataType = type;
                            value->SubType = fstNone;
                            value->SetDataSize(type == ftTimeStamp ? 8 : 4);
                            value->Scale = 0;
                            converted = true;
                            break;
                        }
                    }
                }
                if (!converted) Fail(message);
            }
            // Catches operands that were neither strings nor dates to begin with. A converted
            // constant passes, having its new type by now.
            if (!IsDateTimeType(value->DataType)) Fail(message);
            integerResult();
            return;
        }
        case fnIf: {
            TExpToken* condition = node->GetArgument(0);
            CheckTree(condition, node, stringColumns);
            if (TypeOf(condition) != ftBoolean) Fail("First expression argument of IF function must be a boolean type" + In());
            // Both result arguments are checked with string columns on, whatever the caller's
            // setting, so a quoted name may stand for a column in either.
            CheckTree(node->GetArgument(1), node, true);
            CheckTree(node->GetArgument(2), node, true);
            // Index 1 leaves the condition out: only the two results have to agree, and the type
            // of IF comes from them.
            CheckCoalesceArguments("IF", ErrorCode, DatabaseName, TableName, ContextName, 1, node, BooleanCompare);
            return;
        }
        case fnCoalesce: {
            // No string columns here, so a quoted literal in the list stays text even when a
            // column has that name.
            for (size_t i = 0; i < node->Arguments.size(); ++i) CheckTree(node->Arguments[i], node, false);
            CheckCoalesceArguments("COALESCE", ErrorCode, DatabaseName, TableName, ContextName, 0, node,
                                   BooleanCompare);
            return;
        }
        case fnIfNull: {
            CheckTree(node->GetArgument(0), node, stringColumns);
            CheckTree(node->GetArgument(1), node, true);
            CheckTree(node->GetArgument(2), node, true);
            // The tested expression in argument 0 may have any type. As with IF, only arguments 1
            // and 2 are compared and give the result type.
            CheckCoalesceArguments("IFNULL", ErrorCode, DatabaseName, TableName, ContextName, 1, node,
                                   BooleanCompare);
            return;
        }
        case fnAbs: {
            TExpToken* value = node->GetArgument(0);
            CheckTree(value, node, stringColumns);
            if (!IsNumeric(TypeOf(value))) {
                Fail("Expression argument of ABS function must be an integer, floating-point, or BCD type" + In());
            }
            node->DataType = value->DataType;
            node->SubType = value->SubType;
            node->SetDataSize(value->DataSize);
            node->Scale = value->Scale;
            return;
        }
        case fnRound: {
            TExpToken* value = node->GetArgument(0);
            CheckTree(value, node, stringColumns);
            if (TypeOf(value) != ftFloat && TypeOf(value) != ftBCD) {
                Fail("Expression argument of ROUND function must be a floating-point or BCD type" + In());
            }
            if (TExpToken* places = node->GetArgument(1)) {
                places->Parent = node;
                int64_t count = 0;
                // The argument only gets its parent and is not folded, so it must be a plain
                // constant. An expression such as 1 + 1 is refused, and so is a sign kept as a
                // unary node.
                if (places->TokenClass != tcConstant || places->DataType != ftInt32 ||
                    !IntegerConstantValue(places, count)) {
                    Fail("Decimal places argument of ROUND function must be an integer constant" + In());
                }
                if (count < 0 || count > 32) {
                    Fail("Decimal places argument of ROUND function must be an integer constant between 0 and 32" +
                         In());
                }
            }
            node->DataType = value->DataType;
            node->SetDataSize(value->DataSize);
            node->Scale = value->Scale;
            return;
        }
        case fnTextSearch:
            CheckTextFunction(node, stringColumns, "TEXTSEARCH");
            // The type must be boolean before ExpandBoolean runs, or it would leave the node
            // alone.
            node->DataType = ftBoolean;
            node->SubType = fstNone;
            node->SetDataSize(2);
            node->Scale = 0;
            ExpandBoolean(node);
            return;
        case fnTextOccurs:
            CheckTextFunction(node, stringColumns, "TEXTOCCURS");
            integerResult();
            return;
        case fnLastAutoInc:
            CheckTableNameFunction(node, "LASTAUTOINC");
            return;
        case fnIdentCurrent:
            CheckTableNameFunction(node, "IDENT_CURRENT");
            return;
        default:
            return;
    }
}

// Argument 0 is the value under test in each form, and the others have to suit it. LIKE wants text
// on both sides, the sub-select forms compare the value with one column, and the remaining forms
// go through a list of arguments.
void TChecker::CheckPredicate(TExpToken* node, bool stringColumns) {
    const uint8_t code = node->Code;
    const std::string name = PredicateName(code);
    auto mismatch = [&](const TExpToken* argument) {
        Fail("Type mismatch between " + name + " operator and expression " + "'" + TextOf(argument) + "'" + In());
    };

    TExpToken* value = node->GetArgument(0);
    CheckTree(value, node, stringColumns);

    if (code == prLike || code == prNotLike) {
        // The value may be a memo, but the pattern tested below has to be an ftString.
        if (!IsStringOrMemo(value)) mismatch(value);
        TExpToken* pattern = node->GetArgument(1);
        CheckTree(pattern, node, false);
        if (TypeOf(pattern) != ftString) mismatch(pattern);
    } else if (code == prInSelect || code == prNotInSelect) {
        TExpToken* select = node->GetArgument(1);
        CheckTree(select, node, false);
        // The column of the sub-select must be comparable with the value by equality.
        // CheckSubSelect has resolved it by now, which is why its type can be read here.
        if (value == nullptr || select == nullptr ||
            !CheckOperatorTypes(opEqual, value->DataType, value->SubType, select->DataType, select->SubType)) {
            mismatch(select);
        }
    } else {
        // IN lists and the two bounds of BETWEEN share this loop. Each argument is held against
        // argument 0 and not against its neighbour, and a missing one is passed over.
        for (size_t i = 1; i < node->Arguments.size(); ++i) {
            TExpToken* argument = node->Arguments[i];
            CheckTree(argument, node, false);
            if (argument == nullptr) continue;
            // Date texts convert towards the type of argument 0, one by one. For a date column
            // each quoted date in an IN list becomes a stored date before the comparison test,
            // which would refuse a string there.
            if (value != nullptr && IsDateTimeType(value->DataType) && argument->TokenClass == tcConstant &&
                argument->DataType == ftString) {
                ConvertDateText(argument, value);
            }
            if (value == nullptr ||
                !CheckOperatorTypes(opEqual, value->DataType, value->SubType, argument->DataType, argument->SubType)) {
                mismatch(argument);
            }
        }
    }
    // A predicate is a condition in itself, so it is not expanded into a comparison with True.
    node->DataType = ftBoolean;
    node->SetDataSize(2);
    node->Scale = 0;
}

// Reads a data-type argument that must be an integer: an integer constant, or an expression of
// constants (a sign, parenthesised arithmetic) that is checked and folded into its value here.
// False when it is no integer or its value is not fixed now.
bool IntegerArgument(uint16_t errorCode, std::string_view databaseName, std::string_view tableName,
                     std::string_view contextName, TExpToken* argument, TExpToken* parent, int64_t& value) {
    // A constant is read directly. Anything else must be a fixed tree, which is checked, evaluated
    // and then read: 2 * 5 is typed ftInt32 and gives 10, while 10 / 2 is typed ftFloat by the
    // division rule and is refused.
    if (argument == nullptr) return false;
    if (argument->TokenClass == tcConstant) return IntegerConstantValue(argument, value);
    if (!IsConstantTree(argument)) return false;
    // The check has to come before the evaluation, as it sets the types of the operators. It runs
    // with an empty callback, which is enough because the tree is known to hold no columns.
    CheckExpTokenTree(errorCode, databaseName, tableName, contextName, argument, parent, TColumnBindCallback{},
                      false, false);
    if (argument->DataType != ftInt32) return false;
    // The evaluator gets no field values, which only a tree without columns allows. The folded
    // token is released on return, so the value is copied out and the argument node stays as it
    // is.
    TExpTokenPtr folded = EvaluateExpToken(argument, nullptr, TFieldValueCallback{}, 0, 0);
    return folded != nullptr && folded->DataType == ftInt32 && IntegerConstantValue(folded.get(), value);
}

}  // namespace

// Checks one tree under the given parent, which may be null for a root. The tree is changed while
// it is walked, and nothing is rolled back when a rule fails, so after an error it can be left
// partly bound and converted. IntegerArgument calls it again from inside a running check, and that
// inner call counts towards the same nesting limit.
void CheckExpTokenTree(uint16_t errorCode, std::string_view databaseName, std::string_view tableName,
                       std::string_view contextName, TExpToken* node, TExpToken* parent,
                       const TColumnBindCallback& callback, bool booleanCompare, bool stringColumns) {
    TChecker checker{errorCode, databaseName, tableName, contextName, callback, booleanCompare};
    checker.CheckTree(node, parent, stringColumns);
}

// The two sides are not treated alike. An untyped right operand passes wherever the left type
// suits the operator, but an untyped left operand is refused at once: Price = NULL passes and NULL
// = Price does not.
bool CheckOperatorTypes(uint8_t code, uint8_t leftType, uint8_t leftSubType, uint8_t rightType,
                        uint8_t rightSubType) {
    if (leftType == ftUnknown || leftType == ftUInt32 || leftType == ftExtended || leftType == ftVarBytes) {
        return false;
    }
    const bool leftText = leftType == ftString || IsMemo(leftType, leftSubType);
    const bool leftOtherBlob = leftType == ftBlob && !leftText;
    const bool rightText = rightType == ftString || IsMemo(rightType, rightSubType);
    const bool rightNone = rightType == ftUnknown;
    switch (code) {
        case opEqual:
        case opNotEqual:
        case opGreater:
        case opLess:
        case opGreaterEqual:
        case opLessEqual: {
            // Relies on the codes of the four ordering operators starting at opGreater, with
            // equality and inequality below it. Booleans and bytes can be tested for equality
            // only.
            const bool ordering = code >= opGreater;
            if (leftText) return rightNone || rightText;
            if (leftOtherBlob) return rightNone;
            // Dates and timestamps may be mixed in a comparison, but a time goes only with a time.
            if (leftType == ftDate || leftType == ftTimeStamp) {
                return rightNone || rightType == ftDate || rightType == ftTimeStamp;
            }
            if (leftType == ftTime) return rightNone || rightType == ftTime;
            if (leftType == ftBoolean) return !ordering && (rightNone || rightType == ftBoolean);
            if (leftType == ftBytes) return !ordering && (rightNone || rightType == ftBytes);
            if (IsNumeric(leftType)) return rightNone || IsNumeric(rightType);
            return false;
        }
        case opAnd:
        case opOr:
            return leftType == ftBoolean && (rightNone || rightType == ftBoolean);
        case opAdd:
            if (leftText) return rightNone || rightText;
            if (leftOtherBlob) return rightNone;
            // An integer may stand before a date, time or timestamp as well as after it, so 7 +
            // DateCol and DateCol + 7 both pass. An ftFloat or ftBCD on either side of a date is
            // refused.
            if (IsIntegral(leftType)) {
                return rightNone || rightType == ftDate || IsNumeric(rightType) || rightType == ftTime ||
                       rightType == ftTimeStamp;
            }
            if (leftType == ftFloat || leftType == ftBCD) return rightNone || IsNumeric(rightType);
            if (IsDateTimeType(leftType)) return rightNone || IsIntegral(rightType);
            return false;
        case opSubtract:
            // Subtraction depends on the order: a date less an integer passes, an integer less a
            // date does not. A timestamp may have a date or a time taken from it, but not the
            // other way round.
            if (IsNumeric(leftType)) return rightNone || IsNumeric(rightType);
            if (leftType == ftDate) return rightNone || rightType == ftDate || IsIntegral(rightType);
            if (leftType == ftTime) return rightNone || rightType == ftTime || IsIntegral(rightType);
            if (leftType == ftTimeStamp) {
                return rightNone || IsDateTimeType(rightType) || IsIntegral(rightType);
            }
            return false;
        case opMultiply:
        case opDivide:
            return IsNumeric(leftType) && (rightNone || IsNumeric(rightType));
        default:
            return false;
    }
}

// Decides for NOT, minus and plus by the operand's type alone. An untyped operand may carry a sign
// but cannot stand under NOT.
bool CheckUnaryOperandType(uint8_t code, uint8_t operandType) {
    switch (code) {
        case opNot:
            return operandType == ftBoolean;
        case opNegate:
            // ftUInt16 is missing here although it is numeric, so it cannot be negated, while the
            // plus sign below accepts it.
            return operandType == ftUnknown || operandType == ftDate || operandType == ftInt16 ||
                   operandType == ftInt32 || operandType == ftFloat || operandType == ftBCD ||
                   operandType == ftTime || operandType == ftTimeStamp || operandType == ftInt64;
        case opPlusSign:
            return operandType == ftUnknown || operandType == ftDate || IsNumeric(operandType) ||
                   operandType == ftTime || operandType == ftTimeStamp;
        default:
            return false;
    }
}

uint8_t UnaryResultType(uint8_t code, uint8_t operandType) {
    switch (code) {
        case opNot:
            return ftBoolean;
        case opNegate:
        case opPlusSign:
            // A sign keeps the operand's type, including ftUnknown, so a negated untyped NULL
            // stays untyped.
            return operandType;
        default:
            return ftUnknown;
    }
}

uint8_t UnaryResultSubType(uint8_t code, uint8_t /*operandType*/, uint8_t operandSubType) {
    return code == opNegate || code == opPlusSign ? operandSubType : uint8_t(fstNone);
}

// Expects a pair that CheckOperatorTypes has accepted; it answers ftUnknown for combinations it
// has no rule for and raises nothing. The tests go from the special cases to plain numbers, so
// their order is part of the rule.
uint8_t BinaryResultType(uint8_t code, uint8_t leftType, uint8_t leftSubType, uint8_t rightType,
                         uint8_t rightSubType) {
    // Stands before the test for an untyped right operand, so that a comparison with NULL is still
    // boolean.
    if ((code >= opEqual && code <= opLessEqual) || code == opAnd || code == opOr) return ftBoolean;
    // Relies on the four arithmetic codes lying side by side from opAdd to opDivide.
    if (code < opAdd || code > opDivide) return ftUnknown;
    // Arithmetic with an untyped right operand has an untyped result.
    if (rightType == ftUnknown) return ftUnknown;

    const auto either = [&](auto test) { return test(leftType) || test(rightType); };
    const auto both = [&](auto test) { return test(leftType) && test(rightType); };
    const auto smallInt = [](uint8_t t) { return t == ftInt16 || t == ftInt32 || t == ftUInt16; };

    if (code == opAdd) {
        if (leftType == ftString && rightType == ftString) return ftString;
        const bool leftMemo = IsMemo(leftType, leftSubType);
        const bool rightMemo = IsMemo(rightType, rightSubType);
        // Text joined with a memo on either side gives a memo; only two plain strings give a
        // string.
        if (((leftType == ftString || leftMemo) && rightMemo) || (leftMemo && rightType == ftString)) return ftBlob;
    }
    if (code == opAdd || code == opSubtract) {
        for (uint8_t type : {uint8_t(ftDate), uint8_t(ftTime), uint8_t(ftTimeStamp)}) {
            // Shifting a date, time or timestamp by an integer keeps its type. The line below
            // allows the integer to come first, for addition only.
            if (leftType == type && IsIntegral(rightType)) return type;
            if (code == opAdd && IsIntegral(leftType) && rightType == type) return type;
        }
    }
    if (code == opSubtract) {
        // A difference of two dates or two times is an ftInt32, as is a timestamp less a date or a
        // time. Two timestamps give an ftFloat instead.
        if ((leftType == ftDate && rightType == ftDate) || (leftType == ftTime && rightType == ftTime) ||
            (leftType == ftTimeStamp && (rightType == ftDate || rightType == ftTime))) {
            return ftInt32;
        }
        if (leftType == ftTimeStamp && rightType == ftTimeStamp) return ftFloat;
    }
    if (code == opDivide) {
        // Two integers divide into an ftFloat, so 7 / 2 is not cut to a whole number by its type.
        // An ftBCD result needs an ftBCD on one side and no ftFloat on the other.
        if (IsIntegral(leftType) && (IsIntegral(rightType) || rightType == ftFloat)) return ftFloat;
        if (leftType == ftFloat && IsNumeric(rightType)) return ftFloat;
        if (leftType == ftBCD && rightType == ftFloat) return ftFloat;
        if (IsIntegral(leftType) && rightType == ftBCD) return ftBCD;
        if (leftType == ftBCD && (IsIntegral(rightType) || rightType == ftBCD)) return ftBCD;
        return ftUnknown;
    }
    // Addition, subtraction and multiplication of numbers.
    if (both(smallInt)) return ftInt32;
    // The wider type wins in the order ftFloat, ftBCD, ftInt64, so ftInt64 times ftBCD is an
    // ftBCD. Pairs of the smaller integers have returned already, so a pair that holds neither
    // ftFloat nor ftBCD has at least one ftInt64.
    if (both(IsNumeric)) {
        if (either([](uint8_t t) { return t == ftFloat; })) return ftFloat;
        if (either([](uint8_t t) { return t == ftBCD; })) return ftBCD;
        if (either([](uint8_t t) { return t == ftInt64; })) return ftInt64;
    }
    return ftUnknown;
}

// Settles whether a result is a memo or a money value. It runs apart from BinaryResultType, so a
// change to the text or number rules there has to be matched here.
uint8_t BinaryResultSubType(uint8_t code, uint8_t leftType, uint8_t leftSubType, uint8_t rightType,
                            uint8_t rightSubType) {
    if (code == opAdd && leftType == ftString) return rightType == ftBlob ? fstMemo : fstNone;
    if (code == opAdd && leftType == ftBlob) return fstMemo;
    // Money on the left survives all four operations with a number. Money on the right counts only
    // for addition and multiplication, and only when the left side has no subtype: 2 * Price is
    // money, 100 / Price is not.
    const bool leftMoney = leftSubType == fstMoney && IsNumeric(rightType);
    if (code == opAdd || code == opMultiply) {
        if (leftMoney || (leftSubType == fstNone && rightSubType == fstMoney)) return fstMoney;
    } else if (code == opSubtract || code == opDivide) {
        if (leftMoney) return fstMoney;
    }
    return fstNone;
}

// Stores the result type of a binary node together with the size and scale that go with it. Both
// operands must be non-null and typed.
void SetBinaryResultType(TExpToken* node, const TExpToken* left, const TExpToken* right) {
    node->DataType = BinaryResultType(node->Code, left->DataType, left->SubType, right->DataType, right->SubType);
    node->SubType =
        BinaryResultSubType(node->Code, left->DataType, left->SubType, right->DataType, right->SubType);
    const auto textual = [](uint8_t type) { return type == ftString || type == ftBlob; };
    if (node->Code == opAdd && textual(left->DataType) && textual(right->DataType)) {
        // Each string size counts a closing zero and the joined text needs only one: sizes 4 and
        // 3, for 'abc' and 'de', give 6 for five characters and the zero. The sum is taken in 64
        // bits and clamped, so two very large sizes cannot overflow.
        const int64_t size = static_cast<int64_t>(left->DataSize) + right->DataSize - 1;
        node->SetDataSize(static_cast<int32_t>(
            std::clamp<int64_t>(size, 0, std::numeric_limits<int32_t>::max())));
        node->Scale = 0;
        return;
    }
    // Cleared for all types; only ftBCD sets a scale again below.
    node->Scale = 0;
    switch (node->DataType) {
        case ftString:
            node->SetDataSize(std::max(left->DataSize, right->DataSize));
            break;
        case ftDate:
        case ftInt32:
        case ftTime:
        case ftUInt32:
            node->SetDataSize(4);
            break;
        case ftBlob:
        case ftFloat:
        case ftTimeStamp:
        case ftInt64:
            node->SetDataSize(8);
            break;
        case ftBoolean:
        case ftInt16:
        case ftUInt16:
            node->SetDataSize(2);
            break;
        case ftExtended:
            node->SetDataSize(10);
            break;
        case ftBCD:
            node->SetDataSize(kBCDSize);
            // The larger scale of the two is kept, so operands of scale 2 and 4 give 4.
            node->Scale = std::max(left->Scale, right->Scale);
            break;
        // An untyped result keeps the size the node already had.
        default:
            break;
    }
}

// Strings, blobs and both kinds of bytes accept a value of any type. The other targets list the
// source types they accept as plain numbers, so these lists must be kept in step with the type
// codes. A target without a case is refused.
bool CheckCastTypes(uint8_t targetType, uint8_t sourceType) {
    const auto in = [sourceType](std::initializer_list<uint8_t> types) {
        return std::find(types.begin(), types.end(), sourceType) != types.end();
    };
    switch (targetType) {
        case ftString:
        case ftBlob:
        case ftBytes:
        case ftVarBytes:
            return true;
        case ftDate:
            return in({0, 1, 2, 9, 11, 15});
        case ftBoolean:
            return in({0, 1, 4, 5, 6, 8, 9, 12, 15, 18});
        case ftInt16:
        case ftUInt16:
            return in({0, 1, 4, 5, 6, 7, 8, 9, 12, 15, 18});
        case ftInt32:
        case ftFloat:
        case ftBCD:
        case ftInt64:
            return in({0, 1, 5, 6, 7, 8, 9, 12, 15, 18});
        case ftTime:
            return in({0, 1, 9, 10, 11, 15});
        case ftTimeStamp:
            return in({0, 1, 2, 9, 10, 11, 15});
        default:
            return false;
    }
}

// Sets the size, and where needed the scale or subtype, that a CAST's data-type arguments ask for.
// The node's DataType must already be the target type, and the value in argument 0 must have been
// checked, as its size may be taken over.
void CheckCastArguments(uint16_t errorCode, std::string_view databaseName, std::string_view tableName,
                        std::string_view contextName, TExpToken* node) {
    const std::string in = " in " + std::string(contextName);
    const auto fail = [&](const std::string& message) {
        RaiseCheckError(errorCode, databaseName, tableName, message);
    };
    const TExpToken* value = node->GetArgument(0);
    TExpToken* first = node->GetArgument(1);
    TExpToken* second = node->GetArgument(2);
    const auto integer = [&](TExpToken* argument, int64_t& result) {
        return IntegerArgument(errorCode, databaseName, tableName, contextName, argument, node, result);
    };

    switch (node->DataType) {
        case ftString:
        case ftBytes:
        case ftVarBytes: {
            if (first != nullptr) {
                int64_t length = 0;
                if (!integer(first, length)) fail("Length argument must be an integer" + in);
                if (length < 1 || length > kMaxCastLength) {
                    fail("Length argument must be an integer greater than 0 and less than or equal to " +
                         std::to_string(kMaxCastLength) + in);
                }
                // A string needs one byte more than its length for the closing zero: a length of
                // 20 gives size 21 for ftString and 20 for the bytes types.
                node->SetDataSize(static_cast<int32_t>(node->DataType == ftString ? length + 1 : length));
            } else {
                // Without a length the result takes the size of the value it is made from, or 10
                // when there is no value.
                node->SetDataSize(value != nullptr ? value->DataSize : 10);
            }
            break;
        }
        case ftDate:
        case ftInt32:
        case ftTime:
            node->SetDataSize(4);
            break;
        case ftBoolean:
        case ftInt16:
        case ftUInt16:
            node->SetDataSize(2);
            break;
        case ftFloat:
        case ftTimeStamp:
        case ftInt64:
            node->SetDataSize(8);
            break;
        case ftBCD:
            node->SetDataSize(kBCDSize);
            // The scale is read only when both arguments are given; with one or none the node
            // keeps the scale it has.
            if (first != nullptr && second != nullptr) {
                int64_t scale = 0;
                if (!integer(second, scale)) fail("Scale argument must be an integer" + in);
                if (scale < 0 || scale > 4) {
                    fail("Scale argument must be an integer less than or equal to 4 but greater than or equal to 0 "
                         "for the BCD data type " +
                         std::string(contextName));
                }
                node->Scale = static_cast<uint8_t>(scale);
            }
            break;
        case ftBlob: {
            if (value != nullptr) node->SetDataSize(value->DataSize);
            // A subtype that is already set settles the kind of blob, and the two arguments are
            // then not looked at.
            if (node->SubType != fstNone) break;
            int64_t ignored = 0;
            // The first argument has to be an integer, but its value has no effect on the result.
            if (!integer(first, ignored)) fail("First BLOB type argument must be an integer" + in);
            int64_t kind = 0;
            if (!integer(second, kind)) fail("BLOB type argument must be an integer" + in);
            if (kind != 1 && kind != 2 && kind != 3 && kind != 5 && kind != 7) {
                fail("BLOB type argument must be an integer with a value of 1,2,3,5, or 7" + in);
            }
            // The subtype code is the number given plus 21, so 1 becomes 22 and 7 becomes 28. The
            // test above lets through only the numbers that are meant to have a subtype.
            node->SubType = static_cast<uint8_t>(kind + 21);
            break;
        }
        default:
            break;
    }
}

// Shared by COALESCE, IF and IFNULL: makes sure the result arguments agree and gives the node a
// type that suits them. Arguments before firstIndex, such as the condition of IF, are left out.
// The arguments must have been checked and node's Parent set before the call.
void CheckCoalesceArguments(std::string_view functionName, uint16_t errorCode, std::string_view databaseName,
                            std::string_view tableName, std::string_view contextName, int32_t firstIndex,
                            TExpToken* node, bool booleanCompare) {
    const std::string name(functionName);
    const std::string context(contextName);
    const int32_t count = static_cast<int32_t>(node->Arguments.size());
    // A missing argument counts as NULL.
    const auto isNullConstant = [](const TExpToken* argument) {
        return argument == nullptr || (argument->TokenClass == tcConstant && argument->IsNull != 0);
    };

    bool anyValue = false;
    // Only constants can be ruled out now. A column counts as a value here even though a row may
    // hold NULL in it.
    for (int32_t i = std::max(firstIndex, 0); i < count; ++i) {
        if (!isNullConstant(node->Arguments[i])) anyValue = true;
    }
    if (!anyValue) {
        RaiseCheckError(errorCode, databaseName, tableName,
                        "At least one of the " + name + " expression " + "arguments in " + context +
                            " must be a non-NULL value");
    }
    // Neighbours are compared from left to right with the rules for equality. Since those refuse
    // an untyped left operand, an untyped NULL passes only as the last argument.
    for (int32_t i = std::max(firstIndex, 0); i + 1 < count; ++i) {
        const TExpToken* a = node->Arguments[i];
        const TExpToken* b = node->Arguments[i + 1];
        if (!CheckOperatorTypes(opEqual, TypeOf(a), SubTypeOf(a), TypeOf(b), SubTypeOf(b))) {
            RaiseCheckError(errorCode, databaseName, tableName,
                            "Type mismatch between " + name + " expression arguments in " + context);
        }
    }

    // The first result argument gives the type, and for types other than strings its size and
    // scale stand as well.
    const TExpToken* first = node->GetArgument(firstIndex);
    node->DataType = TypeOf(first);
    node->SubType = SubTypeOf(first);
    node->SetDataSize(first != nullptr ? first->DataSize : 0);
    node->Scale = first != nullptr ? first->Scale : 0;
    if (node->DataType == ftString) {
        bool anyBlob = false;
        int32_t size = 0;
        uint8_t scale = 0;
        for (int32_t i = std::max(firstIndex, 0); i < count; ++i) {
            const TExpToken* argument = node->Arguments[i];
            if (argument == nullptr) continue;
            if (argument->DataType == ftBlob) anyBlob = true;
            // A string result must hold the longest argument: sizes 5 and 11 give 11. When one of
            // the arguments is a blob, the size of the first argument is kept instead.
            size = std::max(size, argument->DataSize);
            scale = std::max(scale, argument->Scale);
        }
        if (!anyBlob) {
            node->SetDataSize(size);
            node->Scale = scale;
        }
    }
    // The same rule as in ExpandBoolean, applied once the type and size are final, because the
    // expansion copies them.
    if (booleanCompare && node->DataType == ftBoolean) {
        const TExpToken* parent = node->Parent;
        if (parent == nullptr || parent->Code == opNot || parent->Code == opAnd || parent->Code == opOr) {
            ExpandBooleanColumnToken(node);
        }
    }
}

// Leading NOTs are stripped and an odd number of them turns the answer round: NOT (A AND B) counts
// as an OR expression, NOT (A OR B) does not, and NOT NOT (A OR B) does again. A missing node
// answers false.
bool IsOrExpression(const TExpToken* node) {
    bool negated = false;
    while (node != nullptr && node->TokenClass == tcUnary && node->Code == opNot) {
        negated = !negated;
        node = node->Left;
    }
    const bool isOr = node != nullptr && node->TokenClass == tcBinary && node->Code == opOr;
    return isOr != negated;
}

// Starts at the node itself and climbs through binary operators only. The first unary operator met
// decides, so a minus sign ends the search with false even when a NOT stands further up. It relies
// on the Parent links that the check sets, and a column or constant answers false at once.
bool IsUnderNotOperator(const TExpToken* node) {
    while (node != nullptr) {
        if (node->TokenClass == tcUnary) return node->Code == opNot;
        if (node->TokenClass != tcBinary) return false;
        node = node->Parent;
    }
    return false;
}

namespace {

// Searches the tree without recursion: unary and binary operands, and the arguments of
// functions and predicates; the test decides for each node whether it is the one sought and
// whether to look below it.
template <typename Test>
bool AnyNode(const TExpToken* root, Test test) {
    // An empty tree has no match, which makes it count as constant in IsConstantTree.
    if (root == nullptr) return false;
    // A leaf (a column or a constant, most often) is answered without the walk's list.
    if (root->TokenClass != tcUnary && root->TokenClass != tcBinary && root->TokenClass != tcFunction &&
        root->TokenClass != tcExtPredicate) {
        return test(root);
    }
    std::vector<const TExpToken*> pending{root};
    while (!pending.empty()) {
        const TExpToken* node = pending.back();
        pending.pop_back();
        switch (node->TokenClass) {
            // Unary and binary nodes are walked through without being shown to the test, so a test
            // cannot look for an operator.
            case tcUnary:
                if (node->Left != nullptr) pending.push_back(node->Left);
                break;
            case tcBinary:
                if (node->Right != nullptr) pending.push_back(node->Right);
                if (node->Left != nullptr) pending.push_back(node->Left);
                break;
            case tcFunction:
            case tcExtPredicate:
                // The node is tested before its arguments are queued, so a match on a function
                // spares the walk below it.
                if (test(node)) return true;
                for (const TExpToken* argument : node->Arguments) {
                    if (argument != nullptr) pending.push_back(argument);
                }
                break;
            // Columns, constants and sub-selects are tested but not entered, so columns inside a
            // sub-select's query are not found.
            default:
                if (test(node)) return true;
                break;
        }
    }
    return false;
}

// The test names what makes a value open, and a tree without any such node is constant. A
// predicate is not open by itself, but its arguments are still walked and may be.
bool IsConstantTree(const TExpToken* node) {
    return !AnyNode(node, [](const TExpToken* n) {
        switch (n->TokenClass) {
            case tcColumn:
            case tcSubSelect:
                return true;
            case tcConstant:
                return n->IsParameter != 0;
            case tcFunction:
                return (n->Code >= kFirstAggregateCode && n->Code <= kLastAggregateCode) || n->Code == fnTextSearch ||
                       n->Code == fnTextOccurs || n->Code == fnLastAutoInc || n->Code == fnIdentCurrent;
            default:
                return false;
        }
    });
}

}  // namespace

// A column inside a sub-select does not count, as the walk stops at the sub-select node.
bool ExpTokenHasColumn(const TExpToken* node) {
    return AnyNode(node, [](const TExpToken* n) { return n->TokenClass == tcColumn; });
}

bool ExpTokenHasColumnOf(const TExpToken* node, const TSourceTable* table) {
    return AnyNode(node, [table](const TExpToken* n) { return n->TokenClass == tcColumn && n->SourceTable == table; });
}

bool ExpTokenHasAggregate(const TExpToken* node) {
    return AnyNode(node, [](const TExpToken* n) {
        return n->TokenClass == tcFunction && n->Code >= kFirstAggregateCode && n->Code <= kLastAggregateCode;
    });
}

// Turns the node into the comparison of its former self with True: the column Flag becomes Flag =
// True. The rewrite happens in place, so pointers to the node, such as its parent's, still lead to
// the right spot. The new operator is not checked again, which is why its type and size are filled
// in by hand below.
void ExpandBooleanColumnToken(TExpToken* node) {
    TExpTokenPtr copy = NewExpTokenPtr();
    TExpTokenPtr truth = NewExpTokenPtr();
    copy->Assign(*node);
    copy->AdoptLinks();
    copy->Parent = node;
    // The operands now hang below the copy, so their parent links must follow it; otherwise they
    // would still name the node that becomes the comparison.
    if (copy->Left != nullptr) copy->Left->Parent = copy.get();
    if (copy->Right != nullptr) copy->Right->Parent = copy.get();
    for (TExpToken* argument : copy->Arguments) {
        if (argument != nullptr) argument->Parent = copy.get();
    }

    truth->Text = "True";
    truth->TokenClass = tcConstant;
    truth->DataType = ftBoolean;
    // The size is set before the value is written, so that the buffer has room for its two bytes.
    truth->SetDataSize(2);
    const uint16_t one = 1;
    std::memcpy(truth->Data, &one, sizeof one);
    truth->Parent = node;

    // The node keeps its place (and parent) in the tree and becomes the comparison.
    node->Arguments.clear();
    node->Text.assign(1, '=');  // assign(1, c): g++ 12 misreports a restrict overlap for = "="
    node->TokenClass = tcBinary;
    node->Code = opEqual;
    node->ColumnName.clear();
    node->TableName.clear();
    node->FieldNumber = 0;
    node->SourceTable = nullptr;
    node->SubQuery = nullptr;
    node->IsNull = 0;
    node->IsParameter = 0;
    node->FromString = 0;
    node->DataType = ftBoolean;
    node->SubType = fstNone;
    node->SetDataSize(2);
    node->Scale = 0;
    // Hands both new tokens over to the tree; released only here, they are still freed by their
    // owners should a step above raise an error.
    node->Left = copy.release();
    node->Right = truth.release();
}

}  // namespace kavori
