// The summary's joint kits of the outdoor units, chosen by the number of the model's modules.
#include "selector/pipework/pipe_rules.h"
#include "selector/shell/main_window.h"

namespace selector {

std::string TfrmMain::OutdoorJointKit(std::string_view systemType, std::string_view model) {
    const bool re3 = systemType == "RE3";
    if (!re3 && systemType != "RV3") return {};
    switch (GetOutdoorModuleCount(model)) {
        case 2:
            return re3 ? "QI-32DX1DZ" : "QI-32DX3DZ";
        case 3:
            return re3 ? "QI-48DX1DZ" : "QI-48DX3DZ";
        default:
            return {};
    }
}

}  // namespace selector
