// The diagram and limits families' state behind TfrmMain: the display list with the selection,
// what one refresh walks, and the Info page's rows.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "selector/output/diagram.h"
#include "selector/output/limits.h"

namespace selector {

struct TDiagramState {
    TDiagram Diagram;
    // The system the refresh draws: its type and outdoor model.
    int SystemID = 0;
    std::string SystemType;
    std::string Model;
    // The pipes walked in this refresh; a pipe reached again (rows that loop) is not walked again.
    std::set<int> WalkedPipes;
    std::vector<TLimitRow> Limits = DesignedLimitRows();
};

void DeleteDiagramState(TDiagramState* state);

}  // namespace selector
