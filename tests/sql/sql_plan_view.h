// A query block's plan as text, for the tests: the source tables in loop order, each link, each
// cursor's active filters, and the row WHERE and row JOIN trees.
//
//     tables: b a
//     link b inner a: (b.ID = a.ID)
//     filter b: (b.K < 10)
//     row where: ((a.X = 1) OR (b.Y = 2))
#pragma once

#include <string>

#include "engine/core/cursor_filter.h"
#include "engine/sql/sql_data_query.h"

#include "tests/sql/sql_test_support.h"

namespace kavori::testing {

inline std::string DumpPlan(const sql::TDataQuery& query) {
    static constexpr const char* kTypeNames[] = {"chain", "inner", "left", "right"};
    std::string text = "tables:";
    for (const auto& table : query.SourceTables) text += " " + table->CorrelationName;
    text += "\n";
    for (const auto& table : query.SourceTables) {
        for (const auto& link : table->Links) {
            text += "link " + table->CorrelationName + " " + kTypeNames[link->JoinType & 3] + " " +
                    link->Target->CorrelationName;
            if (link->Condition != nullptr) text += ": " + DumpTree(link->Condition.get());
            text += "\n";
        }
    }
    for (const auto& table : query.SourceTables) {
        if (table->Cursor == nullptr) continue;
        for (const auto& filter : table->Cursor->Filters()) {
            // A link's filter changes with every outer row; the plan shows the link instead.
            bool linkFilter = false;
            for (const auto& owner : query.SourceTables) {
                for (const auto& link : owner->Links) linkFilter = linkFilter || link->Filter == filter.get();
            }
            if (!filter->Active || linkFilter) continue;
            text += "filter " + table->CorrelationName + ": " + DumpTree(filter->Expression) + "\n";
        }
    }
    if (query.RowWhere != nullptr) text += "row where: " + DumpTree(query.RowWhere.get()) + "\n";
    if (query.RowJoin != nullptr) text += "row join: " + DumpTree(query.RowJoin.get()) + "\n";
    return text;
}

}  // namespace kavori::testing
