// The property panels of the Pipework page as plain rules: where the pipe panel puts its size
// edits for the outdoor unit's series, and how a typed length is read.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace selector {

// One control of the pipe panel: shown or hidden and, when `Top` is set, moved to that top.
struct TPanelPlace {
    std::string Control;
    bool Visible = false;
    std::optional<int> Top;
    bool operator==(const TPanelPlace&) const = default;
};

// The gas, suction and discharge rows of the pipe panel for the outdoor model and the size names
// the row holds (empty: none). A model of the RV series shows its gas line under "Suction" and
// only the sizes it has; the others show the gas row alone.
std::vector<TPanelPlace> PipePanelLayout(std::string_view model, bool gas, bool suction, bool discharge);

}  // namespace selector
