// Running a call that may raise an engine error and looking at what it raised.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "engine/storage/engine_error.h"

namespace kavori::testing {

// Runs `action`; the engine error it raised (code, OS error and context texts), nothing when it
// raised none. Other exceptions pass through.
template <typename F>
std::optional<EKAVORIEngineError> EngineErrorOf(F&& action) {
    try {
        std::forward<F>(action)();
    } catch (const EKAVORIEngineError& e) {
        return e;
    }
    return std::nullopt;
}

// The code of the engine error `action` raised, 0 when it raised none.
template <typename F>
uint16_t ErrorCodeOf(F&& action) {
    const std::optional<EKAVORIEngineError> error = EngineErrorOf(std::forward<F>(action));
    return error ? error->ErrorCode : uint16_t{KAVORI_NONE};
}

}  // namespace kavori::testing
