// Rules of the outdoor candidates that need no tables: what the unit selection shows of a system's
// indoor load against its outdoor unit, and the filter of the outdoor products.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace selector {

// The colours of the running-at figure, as 0x00BBGGRR.
constexpr uint32_t kRunningAtRed = 255;
constexpr uint32_t kRunningAtNavy = 8388608;

struct TOutdoorCandidates {
    // The total indoor capacity, rounded to a whole number (a half to the even neighbour).
    std::string TotalIndoorCapacity;
    // The running-at percentage ("130%"); empty without an outdoor capacity.
    std::string RunningAt;
    // Red outside 50 to 130 %, navy within; none (the colour kept) without an outdoor capacity.
    std::optional<uint32_t> RunningAtColour;
    // The smallest outdoor capacity the ratio allows, rounded as the total.
    std::string MinOutdoor;
    // The filter of the outdoor products: at least `units` indoor units and the minimum capacity
    // ("0.00", '.' in any locale), within the refrigerant's series.
    std::string Filter;
};

// `totalIndoor` the summed capacity of the system's units, `units` their number, `ratio` the
// system's capacity ratio in percent (0: no minimum), `outdoorCapacity` its outdoor model's (0:
// none chosen), `r410` the refrigerant R410A (else R407C).
TOutdoorCandidates OutdoorCandidates(double totalIndoor, int64_t units, int64_t ratio, double outdoorCapacity,
                                     bool r410);

// The capacity ratio of an outdoor product: the total indoor capacity over the product's UnitSize
// in percent; none for a UnitSize of 0 or none.
std::optional<double> ProductCapacityRatio(double totalIndoor, std::optional<double> unitSize);

}  // namespace selector
