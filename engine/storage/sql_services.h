// What the record sort of a result table calls back into the SQL engine for GROUP BY, as an
// abstract class. The SQL engine's query block derives from it (engine/expressions/sql_query.h);
// the storage layer only holds and calls it, so its library never links against the SQL engine.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kavori {

// The owner of the GROUP BY callbacks that the SQL engine hands to the record sort of a result
// table. Each takes (flag, record A, record B), both record images of the result table.
class TSortCallbackOwner {
public:
    virtual ~TSortCallbackOwner() = default;

    // With flag set record B's aggregate columns are stored again from its own values;
    // without it each non-null value of record A is combined into record B. Returns true.
    virtual bool AccumulateAggregates(bool start, uint8_t* recordA, uint8_t* recordB) = 0;
    // Divides every AVG column's sum in record A by its hidden count. Returns true.
    virtual bool FinishAverages(bool flag, uint8_t* recordA, uint8_t* recordB) = 0;
    // Evaluates the HAVING condition against record A; true keeps the row.
    virtual bool HavingFilter(bool flag, uint8_t* recordA, uint8_t* recordB) = 0;
    // The text that orders a memo sort field (SetMemoTextSortField, engine/storage/field_keys.h):
    // at most `size` bytes of the memo of that field of the record image into `text`, which is
    // zero-filled. Called for a memo that is not null; the record is left as it is.
    virtual void ReadSortText(const uint8_t* /*fieldDesc*/, const uint8_t* /*record*/, uint8_t* /*text*/,
                              size_t /*size*/) {}
};

// One of the callbacks above as the sort is handed it. The result is used by the filter callback
// only.
using TSortRecordCallback = bool (TSortCallbackOwner::*)(bool flag, uint8_t* recordA, uint8_t* recordB);

}  // namespace kavori
