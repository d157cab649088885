// Fixes the engine's clock (rtl::Now) for the life of the object, so "today" and "now" are known.
#pragma once

#include "platform/rtl/dates.h"

namespace kavori::testing {

class FixedClock {
public:
    explicit FixedClock(rtl::TDateTime now) {
        Value() = now;
        previous_ = rtl::SetClock([] { return Value(); });
    }
    ~FixedClock() { rtl::SetClock(previous_); }
    FixedClock(const FixedClock&) = delete;
    FixedClock& operator=(const FixedClock&) = delete;

private:
    static rtl::TDateTime& Value() {
        static rtl::TDateTime value = 0;
        return value;
    }
    rtl::TClockFunction previous_ = nullptr;
};

}  // namespace kavori::testing
