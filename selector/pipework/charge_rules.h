// Rules of the refrigerant charge that need no tables: the charge per metre of liquid pipe, the
// fixed correction of some combined outdoor models, and the text of the charge query.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace selector {

// Kilograms of additional refrigerant per metre of liquid pipe of the pipeSizes ID `liquidSize`
// under the outdoor model `model`: the RE3/RV3 column for a code containing "RE3" or "RV3", else
// the other models' column, times 1.15 for a code containing "RV3"; 0 for a size outside the table.
// Single precision, as the charge is worked out in.
float ChargePerMetre(int liquidSize, std::string_view model);

// The fixed charge correction in kilograms of a combined outdoor model: -3 for DT-18RE3 to
// DT-32RE3 (even sizes), -6 for DT-34RE3 to DT-48RE3, 0.4, 0.6 and 0.8 for DT-30RT1EDL,
// DT-26RT1EDL and DT-20RT1EDL; 0 for every other code.
double ChargeCorrection(std::string_view model);

// A system of the project with its series and outdoor model.
struct TChargeSystem {
    int ID = 0;
    std::string SystemType;
    std::string CUModelNo;
};

// The lines of the charge query over every system's liquid pipes: the length per system and
// liquid size. The module pipes of each RE3 or RV3 system of two modules (labels "1" and "2") or
// three (labels "1" to "4") are left out of that system's sums; other systems keep their pipes of
// those labels.
std::vector<std::string> RefrigerantQueryLines(const std::vector<TChargeSystem>& systems);

}  // namespace selector
