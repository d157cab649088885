// Expression tokens: the node of every expression tree (filters, SQL clauses, field expressions),
// the numbering of node classes and codes shared by parser, checker, evaluator and optimiser,
// the process-wide pool that tokens are taken from and returned to, and small tree utilities.
//
// Ownership: a tree is owned by exactly one holder. A node owns its Left, Right and Third links
// and every non-nil entry of Arguments; Parent, SourceTable and SubQuery are plain references.
// Whole trees go back with FreeExpTokenTree, single nodes with ReleaseExpToken. Builders that
// may fail half-way hold their partial trees in TExpTokenPtr so nothing leaks when they raise.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/storage/object_pool.h"

namespace kavori {

class TSourceTable;  // SQL engine: one table of a query (engine/expressions/sql_query.h)
class TDataQuery;    // SQL engine: one query block (engine/expressions/sql_query.h)

// Node classes (TExpToken::TokenClass).
enum TExpTokenClass : uint8_t {
    tcNone = 0,
    tcUnary = 1,           // Left
    tcBinary = 2,          // Left, Right (comparisons, AND, OR, arithmetic, concatenation, IS [NOT] NULL)
    tcPartialCompare = 3,  // Left, Right, PartialLength, NoCase (codes 3 and 4 only)
    tcColumn = 4,          // ColumnName, TableName, FieldNumber, SourceTable
    tcConstant = 5,        // Data, IsNull, IsParameter
    tcSubSelect = 6,       // SubQuery
    tcFunction = 10,       // Arguments
    tcExtPredicate = 12,   // Arguments (LIKE, IN, BETWEEN and their NOT forms)
};

// Operator, predicate, function and aggregate codes (TExpToken::Code); 0 for columns, constants
// and sub-selects. Codes not listed here are never used.
enum TExpTokenCode : uint8_t {
    ecNone = 0,

    // Operators (classes 1, 2 and 3).
    opEqual = 3,         // =, also IS NULL (Right is a NULL constant with Text "NULL")
    opNotEqual = 4,      // <>, also IS NOT NULL
    opGreater = 5,       // >
    opLess = 6,          // <
    opGreaterEqual = 7,  // >=
    opLessEqual = 8,     // <=
    opNot = 9,           // NOT (unary)
    opAnd = 10,          // AND
    opOr = 11,           // OR
    opNegate = 15,       // unary minus
    opPlusSign = 16,     // unary plus
    opAdd = 17,          // plus, and the || concatenation
    opSubtract = 18,     // minus
    opMultiply = 19,     // *
    opDivide = 20,       // /

    // Aggregates (class 10): an aggregate node is a class-10 node with a code in 23..28.
    fnSum = 23,
    fnRunSum = 24,
    fnCount = 25,  // argument: value, or an all-columns node ("*") for COUNT(*)
    fnMin = 26,
    fnMax = 27,
    fnAvg = 28,

    // Extended predicates (class 12).
    prLike = 32,           // arg 0 value, arg 1 pattern
    prIn = 33,             // arg 0 value, args 1..n the list
    prInSelect = 34,       // arg 0 value, arg 1 a sub-select node
    prBetween = 41,        // arg 0 value, arg 1 low, arg 2 high
    prNotBetween = 42,
    prNotLike = 43,
    prNotIn = 44,
    prNotInSelect = 45,

    // Functions (class 10); arguments in the order given.
    fnUpper = 36,           // string
    fnLower = 37,           // string
    fnSubstring = 46,       // string, start, optional length
    fnReplace = 47,         // searched text, replacement, string searched in
    fnPos = 48,             // text sought, string searched
    fnOccurs = 49,          // text sought, string searched
    fnTrimLeading = 50,     // trim character, string
    fnTrimTrailing = 51,    // trim character, string
    fnTrimBoth = 52,        // trim character, string
    fnLength = 53,          // string
    fnCast = 54,            // value, then type arguments in slots 1 and 2 (either may be nil)
    fnExtractYear = 55,     // date, time or timestamp value
    fnExtractMonth = 56,
    fnExtractWeek = 57,
    fnExtractDay = 58,
    fnExtractDayOfWeek = 59,
    fnExtractDayOfYear = 60,
    fnExtractHour = 61,
    fnExtractMinute = 62,
    fnExtractSecond = 63,
    fnIf = 64,              // condition, value when true, value when false
    fnCoalesce = 65,        // one or more values
    fnIfNull = 66,          // tested value, then two further values
    fnAbs = 67,             // number
    fnRound = 68,           // number, optional number of places
    fnTextSearch = 69,      // search text, column
    fnTextOccurs = 70,      // search text, column
    fnLastAutoInc = 71,     // table name
    fnIdentCurrent = 72,    // table name
};

constexpr uint8_t kFirstAggregateCode = fnSum;
constexpr uint8_t kLastAggregateCode = fnAvg;

// Names kept in ColumnName and TableName are at most this long; callers refuse longer ones.
constexpr size_t kMaxTokenNameLength = 255;

// The value buffer grows in steps of this many bytes; a cleared token has exactly one step.
constexpr int32_t kExpTokenBufferBlock = 256;

// One node of an expression tree.
class TExpToken {
public:
    // A cleared token with a zeroed 256-byte value buffer.
    TExpToken();
    // Frees the value buffer and the argument list; the linked tokens are not freed.
    ~TExpToken();

    TExpToken(const TExpToken&) = delete;
    TExpToken& operator=(const TExpToken&) = delete;

    int32_t BufferSize = 0;        // bytes allocated for Data; a multiple of 256 once allocated
    std::string Text;              // source text: operator, keyword(s), literal, column as written
    uint8_t TokenClass = tcNone;   // TExpTokenClass
    uint8_t Code = ecNone;         // TExpTokenCode
    uint8_t OptimizeLevel = 0;     // 0 none, 1 partly, 2 fully by an index (filter optimisation)
    uint8_t CouldOptimize = 0;     // 1 when held back as not selective enough
    uint8_t CouldOptimizeLevel = 0;
    int32_t EstimatedKeys = -1;    // -1 unknown
    int32_t EstimatedCost = -1;    // -1 unknown
    uint8_t JoinKind = 0;          // SQL join type of an ON comparison between two column expressions:
                                   // 0 none, 1 inner, 2 left outer, 3 right outer
    uint8_t JoinChecked = 0;       // 1 on the nodes of an SQL ON condition (its root and every node
                                   // reached through NOT, AND and OR)
    std::string ColumnName;        // column node: its name; "*" for all columns
    uint16_t FieldNumber = 0;      // bound field number; 0 before binding
    std::string TableName;         // qualifying correlation or table name, no trailing ".DAT"
    TSourceTable* SourceTable = nullptr;  // not owned
    TDataQuery* SubQuery = nullptr;       // sub-select node: the query computing it; not owned
    uint8_t* Data = nullptr;       // value buffer (BufferSize bytes), field storage form; strings NUL-terminated
    uint8_t IsNull = 0;
    uint8_t IsParameter = 0;       // 1 for a '?' parameter marker
    int32_t PartialLength = 0;     // partial compare: leading characters compared; 0 whole values
    uint8_t NoCase = 0;            // partial compare: 1 ignores case
    uint8_t DataType = 0;          // engine field type; 0 untyped
    uint8_t SubType = 0;           // engine subtype; 0 none
    int32_t DataSize = 0;          // value size in bytes (strings: declared length + 1)
    uint8_t Scale = 0;             // BCD decimal places
    uint8_t FromString = 0;        // 1 when a string constant was turned into a column
    uint8_t SavedType = 0;         // type, subtype, size and scale the node had as a string constant
    uint8_t SavedSubType = 0;
    int32_t SavedSize = 0;
    uint8_t SavedScale = 0;
    TExpToken* Parent = nullptr;   // nil at the root; not owned
    TExpToken* Left = nullptr;     // owned
    TExpToken* Right = nullptr;    // owned
    TExpToken* Third = nullptr;    // owned; only the older wire form uses it
    std::vector<TExpToken*> Arguments;  // owned; an entry may be nil
    int32_t LeftOffset = 0;        // wire form positions of the linked sub-records
    int32_t RightOffset = 0;
    int32_t ThirdOffset = 0;
    int32_t ArgumentsOffset = 0;
    int32_t WritePosition = 0;
    int32_t ReadPosition = 0;

    // Back to the cleared state; a value buffer larger than 256 bytes is replaced by a zeroed
    // 256-byte one. The links are dropped, not freed.
    void Clear();

    // Grows the value buffer to at least size bytes in multiples of 256, zeroing new bytes and
    // keeping the old ones; never shrinks. Size 0 frees the buffer. Negative sizes raise
    // std::length_error.
    void SetBufferSize(int32_t size);

    // Makes room for a value of size bytes and sets DataSize; nothing happens when size equals
    // DataSize. Never frees or shrinks the buffer.
    void SetDataSize(int32_t size);

    // Shallow copy of every field from Text through Right, the value buffer (BufferSize bytes
    // of the source) and the argument list (the same argument tokens, not copies). Third, the
    // offsets and the positions are not copied.
    //
    // The copied links stay owned by the source: FreeExpTokenTree on this token skips a Left,
    // Right or argument slot that still holds the token it received here. A link replaced
    // afterwards (for example by a copy of the subtree) is owned by this token as usual, even
    // when the pool hands out the released source token's address again. A borrowed link must
    // stay alive, or be replaced, while this token holds it. When ownership of the shared links
    // really moves to this token, call AdoptLinks.
    void Assign(const TExpToken& source);

    // Declares that the links received by Assign are now owned by this token (their former
    // owner dropped them).
    void AdoptLinks();

    // True while this token still holds links it received from Assign without owning them.
    bool BorrowsLinks() const;

    // No Left, Right or Third child and no argument slots: a lone node (a column, a constant).
    bool IsLone() const { return Left == nullptr && Right == nullptr && Third == nullptr && Arguments.empty(); }

    // Argument at index; nil when index is negative or at or past the end.
    TExpToken* GetArgument(int32_t index) const;

    // Extends the argument list with nil entries to index + 1 when shorter, then stores token
    // at index (the previous entry is not freed). A negative index raises std::out_of_range.
    void SetArgument(int32_t index, TExpToken* token);

    // True when the node's own fields match (class, code, column and table names ignoring
    // case, parameter flag, partial length, case flag, type, subtype, size, scale, and for a
    // constant also the null flag and the first DataSize value bytes). Links are not compared.
    bool SameNode(const TExpToken& other) const;

    // ---- Wire form ----
    // A node travels as one record of items; an item is a little-endian int32 length n followed
    // by n bytes. The argument-list record holds, in this order: Text, TokenClass, Code,
    // OptimizeLevel, ColumnName, FieldNumber (2 bytes), DataSize (4), the first DataSize bytes
    // of the value, IsNull, PartialLength (4), NoCase, DataType, SubType, Scale, LeftOffset,
    // RightOffset, the argument count and ArgumentsOffset (4 each). The linked record ends with
    // LeftOffset, RightOffset and ThirdOffset instead. The tree walks are in exp_wire.h.

    // Bytes of every record apart from its texts and value: 18 (or 17) length words and the
    // fixed-size items.
    static constexpr int32_t kRecordFixedSize = 18 * 4 + 34;
    static constexpr int32_t kLinkedRecordFixedSize = 17 * 4 + 30;

    void SetWritePosition(int32_t position) { WritePosition = position; }

    // Grows the heap block in buffer (GrowZeroedBuffer, block 1, bufferSize its length) to hold
    // WritePosition + 4 + length bytes, stores the length word and the bytes at WritePosition
    // and advances WritePosition past them. Raises std::bad_alloc when the end would not fit an
    // int32 or memory runs out, engine error 11299 for a negative length or position.
    void WriteItem(int32_t length, const void* bytes, uint8_t*& buffer, int32_t& bufferSize);

    static constexpr int32_t ItemSize(int32_t length) { return length + 4; }

    // Size of the node's record in the argument-list and the linked form. Raises std::bad_alloc
    // when it would not fit an int32, engine error 11299 when DataSize lies outside the buffer.
    int32_t RecordSize() const;
    int32_t LinkedRecordSize() const;

    // Write the node's record at position into buffer (grown as WriteItem does) and return the
    // position after it. The argument count is the length of Arguments, empty slots included.
    int32_t WriteRecord(uint8_t*& buffer, int32_t& bufferSize, int32_t position);
    int32_t WriteLinkedRecord(uint8_t*& buffer, int32_t& bufferSize, int32_t position);

    void SetReadPosition(int32_t position) { ReadPosition = position; }

    // The length word at ReadPosition, without advancing. A word that does not lie inside the
    // bufferSize bytes, or a negative length, raises engine error 11299.
    int32_t PeekItemLength(const uint8_t* buffer, int32_t bufferSize) const;

    // Reads the item at ReadPosition into destination and advances past it; returns its length.
    // An item running past bufferSize or longer than capacity raises engine error 11299.
    int32_t ReadItem(const uint8_t* buffer, int32_t bufferSize, void* destination, int32_t capacity);

    // Reads an argument-list record at position into this node and returns the position after
    // it. Every item length is checked against the bytes left and against the field it fills
    // (fixed-size fields must have exactly their size, ColumnName at most 255 bytes, the value
    // exactly DataSize bytes); a damaged or truncated record raises engine error 11299 with
    // the node partly filled. The value buffer always keeps a zero byte after the value. The
    // argument list gets one nil entry per counted argument. TableName and IsParameter are not
    // carried and keep their values.
    int32_t ReadRecord(const uint8_t* buffer, int32_t bufferSize, int32_t position);

private:
    friend class TExpTokenStack;
    friend void FreeExpTokenTree(TExpToken*& root);

    // A link received by Assign: the token and the issue it had then. The pool gives a
    // recycled token a new issue, so a later token at the same address is not mistaken for it.
    struct TBorrowedLink {
        const TExpToken* Token = nullptr;
        uint64_t Issue = 0;
    };
    static TBorrowedLink Borrow(const TExpToken* token);
    static bool Holds(const TExpToken* slot, const TBorrowedLink& link);

    void ClearBorrowed();
    bool IsBorrowedLeft() const { return Holds(Left, BorrowedLeft_); }
    bool IsBorrowedRight() const { return Holds(Right, BorrowedRight_); }
    bool IsBorrowedArgument(size_t index) const;

    TBorrowedLink BorrowedLeft_;
    TBorrowedLink BorrowedRight_;
    std::vector<TBorrowedLink> BorrowedArguments_;
    uint64_t Issue_;       // changes whenever the token is handed out (created or taken from the pool)
    bool Pooled_ = false;  // sitting in the free list of the pool
};

// The pool of free tokens. One exists per process between InitExpTokenPool and
// DoneExpTokenPool; it never holds more than Capacity tokens.
class TExpTokenStack {
public:
    static constexpr size_t Capacity = 256;

    TExpTokenStack();
    // Frees every pooled token.
    ~TExpTokenStack();

    TExpTokenStack(const TExpTokenStack&) = delete;
    TExpTokenStack& operator=(const TExpTokenStack&) = delete;

    // Frees every pooled token, last to first.
    void Clear();

    void Lock();
    void Unlock();

    // A cleared token: the last pooled one, or a new one when the pool is empty.
    TExpToken* Pop();

    // Returns one token (not its subtree) and sets the variable to nil; nil does nothing. A
    // token coming back to a full pool is destroyed. Returning a token that already sits in
    // the pool is a double release: debug builds stop with a message, others ignore it.
    void Push(TExpToken*& token);

    // Number of pooled tokens.
    size_t Count();

private:
    // Pooled tokens are marked, and a token handed out again gets a new issue.
    struct TPolicy : TPoolPolicy<TExpToken> {
        void Reuse(TExpToken& token);
        bool Returning(TExpToken& token);
        void Pooled(TExpToken& token);
    };
    TObjectPool<TExpToken, Capacity, TPolicy, std::recursive_mutex> Pool_;
};

// Creates the process-wide pool (engine library start). Calling it again keeps the pool.
void InitExpTokenPool();
// Frees the pool and its tokens (engine library stop). Tokens still in trees stay valid and
// are destroyed when they are released later.
void DoneExpTokenPool();
// The pool, or nil outside InitExpTokenPool/DoneExpTokenPool.
TExpTokenStack* ExpTokenPool();

// A cleared token from the pool (a new one when there is no pool). Every node of every tree
// is obtained this way.
TExpToken* NewExpToken();

// Returns one node (not its subtree) to the pool; the variable ends nil; nil does nothing.
void ReleaseExpToken(TExpToken*& token);

// Releases a whole tree depth first (Left, Right, Third, arguments in order, then the node),
// without recursion, so very deep trees are safe. Argument slots are set to nil as they are
// released and the root variable ends nil; nil does nothing. Links a token only borrowed
// through Assign are not followed.
void FreeExpTokenTree(TExpToken*& root);

// True when the tree has more than `levels` nodes on one path from the root down (a lone node
// is one level). Walked without recursion and stopped at the first path found too long, so it is
// safe on trees of any depth.
bool ExpTokenTreeDeeperThan(const TExpToken* root, int32_t levels);

// Structural equality: Left, Right, the argument lists (count and each entry) and the nodes'
// own fields (TExpToken::SameNode). Third is not compared. Two nil roots are equal.
bool ExpTokenTreesEqual(const TExpToken* a, const TExpToken* b);

// First column node: class 1 its Left; class 2 Left then Right; class 4 itself; classes 10
// and 12 their arguments in order; any other class nil.
TExpToken* FindFirstColumnToken(TExpToken* root);

// SUM 23, RUNSUM 24, COUNT 25, MIN 26, MAX 27, AVG 28, compared ignoring case; otherwise 0.
uint8_t AggregateCodeOfName(std::string_view name);

// A class-10 UPPER node with exactly one argument, which is a column node.
bool IsUpperColumnToken(const TExpToken* token);

// A class-10 TEXTSEARCH node.
bool IsTextSearchToken(const TExpToken* token);

// Frees a heap block taken with the C allocation functions and sets the variable to nil.
template <class T>
inline void FreeMemAndNil(T*& block) {
    if (block != nullptr) {
        std::free(block);
        block = nullptr;
    }
}

// Owner of a whole tree: releases it with FreeExpTokenTree when it goes out of scope.
struct TExpTokenTreeDeleter {
    void operator()(TExpToken* root) const { FreeExpTokenTree(root); }
};
using TExpTokenPtr = std::unique_ptr<TExpToken, TExpTokenTreeDeleter>;

// A new pooled token already held by its owner pointer.
inline TExpTokenPtr NewExpTokenPtr() { return TExpTokenPtr(NewExpToken()); }

}  // namespace kavori
