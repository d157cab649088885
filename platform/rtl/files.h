// Whole files written so that a reader never meets a half-written one.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace rtl {

// The read-only attribute belongs to the file, not to who looks at it: no write bit for the owner,
// the group or the others, so that nobody (short of changing the mode) writes the file. A file
// only this process cannot write is no read-only-attribute file: its writers still change it.
bool IsReadOnlyMode(const struct stat& st);

// Whether this process may write the file, by the mode's owner, group or other class (root: any
// write bit). Never access(), which answers yes for root.
bool ProcessMayWrite(const struct stat& st);

// Writes `bytes` as `path` so that the old file stays whole until the new one is complete: a
// temporary file in the same folder, written, flushed to the disk, given the old file's permission
// bits and renamed over it, the folder then flushed. The temporary file has no name while it is
// written, where the file system allows, so that a process killed meanwhile leaves nothing behind.
// Returns 0, or the errno of the failure; then the temporary file is removed and the old file is
// untouched. An old file this process may not write is not replaced, whatever its folder allows
// (EACCES). A symbolic link is followed: the file it names is replaced, the link stays.
// `failAfter` (a test seam): the write fails with ENOSPC, as a full disk does, once that many
// bytes are written; -1 never.
//
// A reader that keeps the old file open goes on reading the old contents: never use this for a
// file another process may hold open and expect to see changed in place.
int WriteFileAtomically(const std::string& path, std::string_view bytes, int64_t failAfter = -1);

// The folder of the running program file (links resolved), ending in '/', as the bytes of its
// path: a folder whose name is no valid UTF-8 is found as well.
std::string ProgramFolder();
// The folder of a program file's path, ending in '/': "/opt/kes/kesvrf" -> "/opt/kes/", "/kesvrf"
// -> "/".
std::string ProgramFolderOf(std::string_view programFile);

}  // namespace rtl
