// Small helpers shared by the data file, the BLOB file and the record sort: little-endian values
// inside byte images of headers, blocks and records, the scoped access lock of a shared file, and
// the retry loop of the table and region locks.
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

// Holds a shared file's access lock for one positioned transfer (seek, then read or write), so
// that no other handle of the file moves the position in between.
template <typename TFile>
class TScopedFileAccess {
public:
    explicit TScopedFileAccess(TFile& file) : File(file) { File.LockAccess(); }
    ~TScopedFileAccess() { File.UnlockAccess(); }
    TScopedFileAccess(const TScopedFileAccess&) = delete;
    TScopedFileAccess& operator=(const TScopedFileAccess&) = delete;

private:
    TFile& File;
};

// Calls `tryOnce` up to `attempts` times until it gives true, calling `wait` after each refusal
// but the last; false when every attempt was refused.
template <typename TTry, typename TWait>
bool RetryLock(int32_t attempts, TTry&& tryOnce, TWait&& wait) {
    for (int32_t attempt = 1; attempt <= attempts; ++attempt) {
        if (tryOnce()) return true;
        if (attempt < attempts) wait();
    }
    return false;
}

// The change counter of a file header after one more write; past its largest value it wraps, as
// only a difference matters to the other users of the file.
inline int32_t NextChangeCounter(int32_t counter) {
    return static_cast<int32_t>(static_cast<uint32_t>(counter) + 1u);
}

}  // namespace kavori
