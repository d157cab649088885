// One filter of a cursor: an expression (filter text parsed by the cursor, or a ready tree of the
// SQL engine) or a record callback, with the records bitmap it selects on a local cursor.
//
// A filter's bitmap is built node by node. A node that an index led by the compared column can
// answer (the cursor rated it 1 or 2, see TDataCursor::OptimizeFilterNode) becomes key ranges
// scanned leaf by leaf into the bitmap, without reading a record; any other node is evaluated
// record by record, under AND only on the records still in the bitmap. A read that finds the
// table changed by another process unwinds the build (the cursor's restart) and the cursor builds
// again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/data_cursor.h"
#include "engine/core/records_bitmap.h"
#include "engine/expressions/exp_compiled.h"
#include "engine/expressions/exp_token.h"
#include "engine/expressions/sql_query.h"

namespace kavori {

// Filters a cursor may carry.
constexpr size_t kMaxFilters = 64;

// What an index can answer of one node: the compared column (or UPPER of it) and the constants.
struct TIndexedNode {
    enum TKind : uint8_t { ikNone, ikCompare, ikPartial, ikIn, ikBetween };
    TKind Kind = ikNone;
    // The node's operator or predicate code.
    uint8_t Code = 0;
    // The table field compared, and whether its text is compared upper-cased (UPPER(column)).
    uint16_t FieldNo = 0;
    bool Upper = false;
    // Which case flag the index must have: 0 case-sensitive, 1 no-case, 2 either.
    int WantedCase = 2;
    // The constants: the compared value, the list items, or the low and high bounds.
    std::vector<const TExpToken*> Values;
    int32_t PartialLength = 0;
    // The constant is compared ignoring case, so its key is upper-cased as the index's are.
    bool NoCaseValue = false;
};

// Whether the node has a shape an index of a table with that language can answer, and which.
bool AnalyseIndexedNode(const TExpToken* node, uint16_t languageId, TIndexedNode& shape);

// Whether the node is a comparison of TEXTSEARCH with True ("= True", "<> False"), the only form
// index 32 answers; gives the search text and the searched column's field number.
bool AnalyseTextSearchNode(const TExpToken* node, std::string_view& searchText, uint16_t& fieldNo);

// Key ranges of one comparison over the active index.
//
// Operations: the null tests (column IS NULL, column IS NOT NULL), the comparison operators 3 to 8
// and BETWEEN. The start key holds the encoded value on entry (BETWEEN: the end key the high
// value); the range is made in the active index's order. False when no key can lie in it.
constexpr int kNullTestIsNull = 1;
constexpr int kNullTestNotNull = 2;
constexpr int kBetweenRange = prBetween;
bool BuildComparisonRange(const TDataCursor& cursor, int op, uint8_t fieldType, uint16_t keySize,
                          int32_t partialLength, bool descending, uint8_t* start, uint8_t* end);

// A step on another index than the cursor's own: the cursor's index comes back when the step
// ends, also when it unwinds.
struct TIndexStep {
    TDataCursor& Cursor;
    uint8_t Index;
    int Exceptions = std::uncaught_exceptions();
    explicit TIndexStep(TDataCursor& cursor) : Cursor(cursor), Index(cursor.IndexNo()) {}
    ~TIndexStep() { Cursor.RestoreIndexAfterStep(Index, std::uncaught_exceptions() > Exceptions); }
    TIndexStep(const TIndexStep&) = delete;
    TIndexStep& operator=(const TIndexStep&) = delete;
};

// The cursor standing for its own table as the source of the columns of its filter and
// computed-field expressions, which name no table of a query: TEXTSEARCH and TEXTOCCURS reach
// the cursor through it.
class TCursorSourceTable final : public TSourceTable, public TExpCursorServices {
public:
    explicit TCursorSourceTable(TDataCursor& cursor) : Cursor(cursor) {}
    TDataCursor* GetCursor() override { return &Cursor; }
    void SetTableName(const std::string&) override {}
    bool TextSearch(uint16_t fieldNumber, std::string_view searchText, std::string_view fieldText) override {
        return Cursor.TextSearch(fieldNumber, searchText, fieldText);
    }
    int32_t TextOccurs(uint16_t fieldNumber, std::string_view searchText, std::string_view fieldText) override {
        return Cursor.TextOccurs(fieldNumber, searchText, fieldText);
    }
    int32_t GetLastAutoIncValue() override { return Cursor.GetLastAutoIncValue(); }

private:
    TDataCursor& Cursor;
};

class TFilter {
public:
    // A filter of a local cursor takes a bitmap from the pool.
    explicit TFilter(TDataCursor& cursor);
    // Returns the bitmap and frees an owned tree.
    ~TFilter();
    TFilter(const TFilter&) = delete;
    TFilter& operator=(const TFilter&) = delete;

    TDataCursor* Cursor;
    bool OwnsExpression = false;
    // The prepared tree of an expression filter.
    TExpToken* Expression = nullptr;
    void* UserData = nullptr;
    TFilterCallback Callback = nullptr;
    TRecordsBitmap* Bitmap = nullptr;
    bool Active = false;
    bool IsCallbackFilter = false;
    // The rating of the tree's root; 0 for a callback filter.
    uint8_t OptimizeLevel = 0;
    bool WithinEarlierFilters = false;
    bool Estimate = false;
    bool CostRule = false;
    // The server's handle of the filter of a remote cursor.
    int32_t RemoteHandle = 0;

    // Frees the current tree when owned and takes `tree`, owned from then on.
    void SetExpression(TExpToken* tree);
    // Builds the filter's records into Bitmap, which holds the candidate records on entry.
    void BuildBitmap();
    // Sets or clears the bit of one added or changed record.
    void AddRecord(int32_t recordNo, const uint8_t* record);
    // Whether the record passes the node (the callback for a callback filter).
    bool TestRecord(const TExpToken* node, const uint8_t* record, int32_t recordNo);
    // The start and end keys of one comparison over the cursor's active index (the index of the
    // node's column); false when no key can lie between them.
    static bool MakeRange(TDataCursor& cursor, int op, const TExpToken* value, const TExpToken* high,
                          const TIndexedNode& shape, uint8_t* start, uint8_t* end);

    // Where a column of the cursor's table (`owner`) lies in its records (compiled conditions).
    static bool RecordFieldOf(void* owner, const TExpToken& column, TRecordField& field);

private:
    void BuildNodeBitmap(TRecordsBitmap& bitmap, TExpToken* node, uint8_t parentOp);
    // Record by record: under AND only the records set in `bitmap`, else every slot.
    void ScanRecordsToBitmap(TRecordsBitmap& bitmap, const TExpToken* node, uint8_t parentOp);
    // Level 0, or key bytes expected to cost more than reading the candidate records: no index.
    bool UseIndexForNode(const TExpToken* node, const TRecordsBitmap& bitmap) const;
    // A comparison of TEXTSEARCH over a field of the full-text index with True: the records
    // holding every word of the search text that is not a stop word, through index 32.
    void BuildTextSearchBitmap(TRecordsBitmap& bitmap, std::string_view searchText, uint16_t fieldNo);
    // An indexed node with the index for its column selected.
    void BuildIndexedNodeBitmap(TRecordsBitmap& bitmap, const TIndexedNode& shape);
    // The records of one comparison through the active index; `value` null for the null tests.
    void BuildComparisonBitmap(TRecordsBitmap& bitmap, int op, const TExpToken* value, const TExpToken* high,
                               const TIndexedNode& shape);
    // The records outside the range, from the smaller two ranges beside it.
    void BuildComplementBitmap(TRecordsBitmap& bitmap, int op, uint8_t fieldType, uint16_t keySize,
                               int32_t partialLength, bool descending, const uint8_t* start, const uint8_t* end);
};

}  // namespace kavori
