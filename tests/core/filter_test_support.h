// What the filter tests compare: the record ids a cursor's view holds, and the ids a filter's tree
// keeps when it is evaluated on every record by itself.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

#include "engine/core/cursor_filter.h"
#include "engine/core/data_cursor.h"
#include "engine/expressions/exp_evaluator.h"
#include "engine/expressions/value_convert.h"

namespace kavori::testing {

// The record ids of the cursor's view, read from its start; the view's count agrees with them.
inline std::set<int32_t> ViewIds(TDataCursor& c) {
    std::set<int32_t> ids;
    std::vector<uint8_t> record(c.GetRecordSize());
    c.SetToBegin();
    while (c.GetNextRecord(record.data()) == 0) ids.insert(TDataCursor::GetRecordId(record.data()));
    EXPECT_EQ(static_cast<size_t>(c.GetRecordCount()), ids.size());
    return ids;
}

// Every record of the cursor's view that the filter's tree, evaluated on its own, keeps.
inline std::set<int32_t> EvaluatedIds(TDataCursor& c, const TFilter& filter) {
    std::set<int32_t> ids;
    std::vector<uint8_t> record(c.GetRecordSize());
    c.SetToBegin();
    while (c.GetNextRecord(record.data()) == 0) {
        const TFieldValueCallback values{&c, &TDataCursor::ReadFilterColumnValue};
        const TExpTokenPtr result =
            EvaluateExpToken(filter.Expression, record.data(), values, c.GetLanguageId(), c.GetSortId());
        uint16_t flag = 0;
        if (result->IsNull == 0) std::memcpy(&flag, result->Data, sizeof flag);
        if (NormalizeBool(flag) != 0) ids.insert(TDataCursor::GetRecordId(record.data()));
    }
    return ids;
}

}  // namespace kavori::testing
