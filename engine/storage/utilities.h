// Small routines shared by the whole engine: compression of remote payloads, the zero-filling
// buffer grower, ISO week and day helpers, text, path and list routines, the SQL LIKE matcher,
// the table scrambler, byte-wise key comparison and minimum/maximum helpers.
//
// None of them keeps state; all may run on any thread. Texts are Windows-1252 bytes held in
// std::string. Paths use '/' as the delimiter; a '\' given on input is read as '/'.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "engine/storage/field_types.h"

namespace kavori {

using StringList = std::vector<std::string>;

// ---------------------------------------------------------------------------------------------
// Compression (zlib, level 9, with the zlib header)

// Deflates `count` bytes; a failure inside zlib raises KAVORI_COMPRESS (15001).
std::vector<uint8_t> CompressBuffer(const void* data, size_t count);
// Inflates a complete zlib stream; a damaged or truncated stream, trailing bytes after the
// stream, more than `limit` inflated bytes or exhausted memory raise KAVORI_UNCOMPRESS (15002).
std::vector<uint8_t> DecompressBuffer(const void* data, size_t count, size_t limit = SIZE_MAX);

// ---------------------------------------------------------------------------------------------
// Buffers

// Makes the heap block in `buffer` at least `newSize` bytes long, rounded up to a multiple of
// `block`, and keeps `capacity` equal to the block's length. New bytes are zero; the block never
// shrinks; a `newSize` below 1 frees it (buffer = nullptr, capacity = 0). The block is allocated
// with malloc and must only be released through this routine. Throws std::bad_alloc when the
// memory is exhausted or the size cannot be represented; buffer and capacity are unchanged then.
void GrowZeroedBuffer(int32_t newSize, int32_t block, void*& buffer, int32_t& capacity);

template <typename T>
requires std::is_trivially_copyable_v<T>
void GrowZeroedBuffer(int32_t newSize, int32_t block, T*& buffer, int32_t& capacity) {
    void* raw = buffer;
    GrowZeroedBuffer(newSize, block, raw, capacity);
    buffer = static_cast<T*>(raw);
}

// The room of a TLocalList, made before the vector that uses it.
template <typename T, size_t N>
struct TLocalListRoom {
    alignas(T) std::byte Room[N * sizeof(T)];
    std::pmr::monotonic_buffer_resource Arena{Room, sizeof Room};
};

// The work list of a walk over a tree of tokens: a vector whose first `N` elements live in the
// walker's own frame, so that the walk of a small tree asks the heap for nothing; past them it
// grows on the heap. Neither copied nor moved.
template <typename T, size_t N = 32>
class TLocalList : private TLocalListRoom<T, N>, public std::pmr::vector<T> {
public:
    TLocalList() : std::pmr::vector<T>(&this->Arena) { this->reserve(N); }
    TLocalList(const TLocalList&) = delete;
    TLocalList& operator=(const TLocalList&) = delete;
};

// ---------------------------------------------------------------------------------------------
// Dates. A date-time value counts days since 1899-12-30; the whole part is the day, the
// fraction the time of day. DayOfYear and ISOWeekOfYear give 0 for a value outside
// 0001-01-01..9999-12-31.

// 1 for Monday up to 7 for Sunday.
int ISODayOfWeek(double date);
// Day of the year, 1 for 1 January.
int64_t DayOfYear(double date);
// The Monday (as a date-time value) that starts ISO week 1 of `year`.
double ISOWeekOneStart(int year);
// The ISO 8601 week number, 1 to 53.
uint16_t ISOWeekOfYear(double date);

// ---------------------------------------------------------------------------------------------
// Text routines. Positions are 1-based; 0 means absent.

// Clears `list`, then cuts `text` at single blanks and adds every piece, empty pieces between
// two blanks included.
void SplitWords(std::string_view text, StringList& list);
// When `separator` occurs in `text`, `piece` gets what stands before its first occurrence and
// `text` keeps what follows it; else `piece` gets the whole text and `text` becomes empty.
void SplitAtSeparator(std::string& text, std::string_view separator, std::string& piece);
// Prefixes `ch` until the text is `length` long; a longer text is returned unchanged.
std::string PadLeftChar(std::string_view text, size_t length, char ch);
// The first or the last `count` characters (the whole text when it is shorter).
std::string LeftStr(std::string_view text, size_t count);
std::string RightStr(std::string_view text, size_t count);
// Position of the last occurrence of `pattern` in `text`.
size_t LastPos(std::string_view pattern, std::string_view text);
// Remove leading, trailing, or leading then trailing occurrences of `ch` in place.
std::string& TrimLeftChar(std::string& text, char ch);
std::string& TrimRightChar(std::string& text, char ch);
std::string& TrimChar(std::string& text, char ch);
// Position of the first occurrence of `pattern` (case-sensitive).
size_t TextPos(std::string_view pattern, std::string_view text);
// Number of non-overlapping occurrences; 0 for an empty pattern or text.
size_t CountSubStr(std::string_view pattern, std::string_view text);
// Length of `text` after every occurrence of `pattern` is replaced by `replacement`.
size_t ReplacedLength(std::string_view pattern, std::string_view replacement, std::string_view text);
// `text` with every non-overlapping occurrence of `pattern`, left to right, replaced.
std::string ReplaceSubStr(std::string_view pattern, std::string_view replacement, std::string_view text);
// Copy without any carriage-return or line-feed character.
std::string RemoveLineBreaks(std::string_view text);
// Turns every doubled quote into one. With quote '"' or '\'' only that character is treated,
// with any other value both are.
std::string DedupeQuotes(char quote, std::string_view text);

// ---------------------------------------------------------------------------------------------
// Path routines. Each result uses '/' only; "trimmed" means leading and trailing blanks removed.

// Every '\' becomes '/'.
std::string BackslashesToSlashes(std::string_view path);
// Trimmed; a '/' is appended unless the text is empty or already ends with one.
std::string IncludeTrailingDelimiter(std::string_view path);
// Trimmed; one delimiter removed at the end or at the start.
std::string RemoveTrailingDelimiter(std::string_view path);
std::string RemoveLeadingDelimiter(std::string_view path);
// Trimmed; every delimiter removed at the end, at the start, or at both ends.
std::string StripTrailingDelimiters(std::string_view path);
std::string StripLeadingDelimiters(std::string_view path);
std::string TrimPathDelimiters(std::string_view path);
// True when the text is empty or holds ':', '/' or '\' (a path rather than a plain name).
bool PathHasDriveOrDir(std::string_view name);
// The extension is the part from the last '.' after the last delimiter. It is removed when
// `ext` is empty or equals it ignoring case; otherwise the name is returned unchanged.
std::string RemoveFileExt(std::string_view fileName, std::string_view ext);
// The file-name part of `path` (after the last delimiter or ':'), then RemoveFileExt.
std::string StripFileExtOfName(std::string_view path, std::string_view ext);
// Trims the name; when its extension differs from `expectedExt` ignoring case, `newExt` is
// appended (my.table + ".DAT" gives my.table.DAT), otherwise the extension is replaced.
std::string ForceFileExt(std::string_view fileName, std::string_view expectedExt, std::string_view newExt);

// ---------------------------------------------------------------------------------------------
// String lists

// True when both lists have the same number of items and the items at each position are equal
// under the collation with case ignored. False when exactly one list is absent, true when both
// are.
bool SameStringLists(uint16_t languageId, uint16_t sortId, const StringList* first, const StringList* second);
// Clears the target, gives it the source's capacity and copies the items.
void CopyListItems(const StringList& source, StringList& target);

// ---------------------------------------------------------------------------------------------
// Byte routines

// Compares `count` bytes as unsigned values: 0 when equal, 1 when the first differing byte of
// `first` is greater, -1 when smaller; `descending` inverts the sign. An absent `first` gives 1,
// an absent `second` (with `first` present) gives -1.
int CompareBytes(const void* first, const void* second, size_t count, bool descending);
// Number of equal leading bytes, at most `count` and at most 254.
size_t CommonPrefixLength(const void* a, const void* b, size_t count);
// Number of zero bytes walking backwards from the byte at `last`, at most `count` and 254.
size_t TrailingZeroCount(const void* last, size_t count);
// Sets `count` bytes to 0.
void ZeroBytes(void* buffer, uint8_t count);

// ---------------------------------------------------------------------------------------------
// Minimum and maximum, each returning one of its two arguments

inline int32_t MaxInt(int32_t a, int32_t b) {
    return a > b ? a : b;
}
inline int32_t MinInt(int32_t a, int32_t b) {
    return a < b ? a : b;
}
inline int64_t MaxInt64(int64_t a, int64_t b) {
    return a > b ? a : b;
}
inline int64_t MinInt64(int64_t a, int64_t b) {
    return a < b ? a : b;
}
inline uint16_t MaxWord(uint16_t a, uint16_t b) {
    return a > b ? a : b;
}
inline uint16_t MinWord(uint16_t a, uint16_t b) {
    return a < b ? a : b;
}
inline int16_t MaxSmallInt(int16_t a, int16_t b) {
    return a > b ? a : b;
}
inline int16_t MinSmallInt(int16_t a, int16_t b) {
    return a < b ? a : b;
}
inline Currency MaxCurr(Currency a, Currency b) {
    return a > b ? a : b;
}
inline Currency MinCurr(Currency a, Currency b) {
    return a < b ? a : b;
}
inline long double MaxFloat(long double a, long double b) {
    return a > b ? a : b;
}
inline long double MinFloat(long double a, long double b) {
    return a < b ? a : b;
}
inline uint8_t MaxByte(uint8_t a, uint8_t b) {
    return a > b ? a : b;
}

// ---------------------------------------------------------------------------------------------
// Table scrambler. Both operations are the same transformation, each its own inverse. A length
// whose low 16 bits are all zero (0, 65,536, 131,072...) leaves the buffer unchanged; otherwise
// every byte is XORed with the running key bytes, the low one counting up, the high one down.

void EncryptBuffer(void* buffer, size_t length, uint8_t keyLow, uint8_t keyHigh);
void DecryptBuffer(void* buffer, size_t length, uint8_t keyLow, uint8_t keyHigh);

// ---------------------------------------------------------------------------------------------
// SQL LIKE: '%' matches any run of characters (also none), '_' exactly one; no escape
// character. Characters compare under the collation of the language and sort ids: language 0
// ignores case, the other languages keep case and ignore accents. Each text ends at the end of
// its view or at its first NUL byte.

bool MatchLikePattern(uint16_t languageId, uint16_t sortId, std::string_view value, std::string_view pattern);

}  // namespace kavori
