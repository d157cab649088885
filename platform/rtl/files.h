// Whole files written so that a reader never meets a half-written one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace rtl {

// Writes `bytes` as `path` so that the old file stays whole until the new one is complete: a
// temporary file in the same folder, written, flushed to the disk, given the old file's permission
// bits and renamed over it, the folder then flushed. Returns 0, or the errno of the failure; then
// the temporary file is removed and the old file is untouched. `failAfter` (a test seam): the
// write fails with ENOSPC, as a full disk does, once that many bytes are written; -1 never.
//
// A reader that keeps the old file open goes on reading the old contents: never use this for a
// file another process may hold open and expect to see changed in place.
int WriteFileAtomically(const std::string& path, std::string_view bytes, int64_t failAfter = -1);

}  // namespace rtl
