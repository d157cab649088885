#include "selector/pipework/candidate_rules.h"

#include <cmath>

#include "platform/db/fields.h"

namespace selector {

namespace {

// A half goes to the even neighbour (the default rounding mode). A figure past the 64-bit integers
// (capacities far beyond any product's) is written out whole rather than converted.
std::string RoundedText(double value) {
    const double rounded = std::nearbyint(value);
    if (!(std::fabs(rounded) < 0x1p63)) return db::FormatFloat("0", rounded, db::TFormatSeparators{',', '.'});
    return std::to_string(static_cast<int64_t>(rounded));
}

}  // namespace

TOutdoorCandidates OutdoorCandidates(double totalIndoor, int64_t units, int64_t ratio, double outdoorCapacity,
                                     bool r410) {
    TOutdoorCandidates result;
    result.TotalIndoorCapacity = RoundedText(totalIndoor);
    if (outdoorCapacity != 0) {
        const double percent = std::nearbyint(totalIndoor / outdoorCapacity * 100);
        result.RunningAt = RoundedText(percent) + "%";
        result.RunningAtColour = percent > 130 || percent < 50 ? kRunningAtRed : kRunningAtNavy;
    }
    const double minimum = ratio != 0 ? totalIndoor / static_cast<double>(ratio) * 100 : 0.0;
    result.MinOutdoor = RoundedText(minimum);
    // A filter is SQL: '.' whatever the desktop's separators.
    result.Filter = "maxUnits>=" + std::to_string(units) + " AND unitSize>=" +
                    db::FormatFloat("0.00", minimum, db::TFormatSeparators{',', '.'}) +
                    (r410 ? " AND (systemtype=\"RE3\" OR systemtype=\"RV3\")"
                          : " AND (systemtype=\"RE1B\" OR systemtype=\"RV1B\" OR systemtype=\"RT1B\")");
    return result;
}

std::optional<double> ProductCapacityRatio(double totalIndoor, std::optional<double> unitSize) {
    if (!unitSize || *unitSize == 0) return std::nullopt;
    return totalIndoor / *unitSize * 100;
}

}  // namespace selector
