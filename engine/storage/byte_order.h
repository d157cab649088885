// Little-endian integers and floats inside byte images of file headers, blocks and records.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace kavori {

static_assert(std::endian::native == std::endian::little, "file images are read and written in host order");

// The value of type T stored little-endian at `p` (no alignment needed).
template <typename T>
requires std::is_trivially_copyable_v<T>
T LoadLE(const uint8_t* p) {
    T value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

// Stores `value` little-endian at `p` (no alignment needed).
template <typename T>
requires std::is_trivially_copyable_v<T>
void StoreLE(uint8_t* p, T value) {
    std::memcpy(p, &value, sizeof value);
}

}  // namespace kavori
