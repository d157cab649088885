/*
 * Works on byte buffers, date values, texts and paths that the caller passes in, and keeps nothing
 * from one call to the next. Compression goes through zlib and turns its failures, including
 * exhausted memory, into engine errors. The date functions first reduce a value to a whole day and
 * then use integer arithmetic, with week numbers counted from the Monday that starts week 1. The
 * delimiter routines for paths normalise their input through one helper and then edit the copy,
 * some of them with the general character trimmers. The scrambler is a position-dependent XOR, and
 * the LIKE matcher walks value and pattern together, backtracking only to the latest '%'.
 */
#include "engine/storage/utilities.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "engine/storage/collation.h"
#include "engine/storage/engine_error.h"
#include "platform/rtl/dates.h"

namespace kavori {

// ---------------------------------------------------------------------------------------------
// Compression

std::vector<uint8_t> CompressBuffer(const void* data, size_t count) {
    std::vector<uint8_t> out;
    try {
        // A null pointer is accepted only with a count of 0. The raise passes through the handler
        // below, which catches std::bad_alloc alone.
        if (count > 0 && data == nullptr) RaiseEngineError(KAVORI_COMPRESS);
        uLongf outLength = compressBound(static_cast<uLong>(count));
        // The buffer takes zlib's worst-case size up front, so a single compress2 call is enough.
        // That call then sets outLength to the real length, and the second resize cuts the rest
        // off.
        out.resize(outLength);
        static const Bytef kEmpty = 0;
        // Empty input still yields a complete zlib stream, one that inflates to nothing. The dummy
        // byte only provides a non-null source pointer; with a count of 0 it is not read.
        const Bytef* source = count > 0 ? static_cast<const Bytef*>(data) : &kEmpty;
        if (compress2(out.data(), &outLength, source, static_cast<uLong>(count), Z_BEST_COMPRESSION) != Z_OK)
            RaiseEngineError(KAVORI_COMPRESS);
        out.resize(outLength);
    } catch (const std::bad_alloc&) {
        RaiseEngineError(KAVORI_COMPRESS);
    }
    return out;
}

// Inflates in a loop, growing the output by doubling and feeding the input in portions that fit
// zlib's uInt counters. The loop only records a result code; the single check after inflateEnd
// decides between returning and raising, so Z_STREAM_END is the one accepted outcome.
std::vector<uint8_t> DecompressBuffer(const void* data, size_t count, size_t limit) {
    if (data == nullptr || count == 0) RaiseEngineError(KAVORI_UNCOMPRESS);
    std::vector<uint8_t> out;
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) RaiseEngineError(KAVORI_UNCOMPRESS);
    // The stream is ended before any raise so that no zlib state survives a failure.
    int result = Z_OK;
    bool failed = false;
    try {
        stream.next_in = const_cast<Bytef*>(static_cast<const Bytef*>(data));
        stream.avail_in = static_cast<uInt>(std::min<size_t>(count, std::numeric_limits<uInt>::max()));
        // Input that did not fit the first portion. It is handed over later, whenever zlib has
        // used up avail_in.
        size_t inputLeft = count - stream.avail_in;
        // One byte past the limit shows a stream that inflates to more than it.
        const size_t ceiling = limit == SIZE_MAX ? limit : limit + 1;
        // The first guess is four times the input plus 256 bytes, with the input counted as 1 MiB
        // at most: 100 bytes in give 656 bytes of room. The ceiling applies here as well, so a
        // small limit also keeps the first allocation small.
        out.resize(std::min(std::min<size_t>(count, size_t{1} << 20) * 4 + 256, ceiling));
        size_t produced = 0;
        while (true) {
            if (produced == out.size()) {
                // A full buffer at the ceiling means more than limit bytes came out. A stream of
                // exactly limit bytes does not get here: with limit 10 the ceiling is 11, and the
                // spare byte leaves inflate room to report the end of the stream.
                if (produced >= ceiling) {
                    result = Z_MEM_ERROR;
                    break;
                }
                out.resize(std::min(out.size() * 2, ceiling));
            }
            const size_t room = std::min<size_t>(out.size() - produced, std::numeric_limits<uInt>::max());
            stream.next_out = out.data() + produced;
            stream.avail_out = static_cast<uInt>(room);
            if (stream.avail_in == 0 && inputLeft > 0) {
                stream.avail_in = static_cast<uInt>(std::min<size_t>(inputLeft, std::numeric_limits<uInt>::max()));
                inputLeft -= stream.avail_in;
            }
            result = inflate(&stream, Z_NO_FLUSH);
            // inflate lowers avail_out by what it wrote, so the difference from room is the output
            // of this call. It has to be added before the exits below, because the final call can
            // produce bytes too.
            produced += room - stream.avail_out;
            if (result == Z_STREAM_END) break;
            if (result == Z_BUF_ERROR && stream.avail_in == 0 && inputLeft == 0) break;  // truncated
            // Z_BUF_ERROR only says that this call made no progress. With input still to feed or
            // output still to grow, the next turn can go on.
            if (result != Z_OK && result != Z_BUF_ERROR) break;
        }
        out.resize(produced);
        if (produced > limit) result = Z_MEM_ERROR;
        // Anything after the end of the stream means the payload is damaged.
        if (result == Z_STREAM_END && (stream.avail_in != 0 || inputLeft != 0)) result = Z_DATA_ERROR;
    } catch (const std::bad_alloc&) {
        // Raising here would skip inflateEnd, so the failure is only noted and is raised after the
        // cleanup.
        failed = true;
    }
    inflateEnd(&stream);
    if (failed || result != Z_STREAM_END) RaiseEngineError(KAVORI_UNCOMPRESS);
    return out;
}

// ---------------------------------------------------------------------------------------------
// Buffers

void GrowZeroedBuffer(int32_t newSize, int32_t block, void*& buffer, int32_t& capacity) {
    if (newSize < 1) {
        if (capacity >= 1) {
            std::free(buffer);
            buffer = nullptr;
            capacity = 0;
        }
        return;
    }
    if (block < 1) block = 1;
    // Rounds up to a multiple of block in 64 bits, because the sum could overflow 32 bits: newSize
    // 10 with block 8 gives 17 / 8 * 8 = 16.
    const int64_t rounded = (static_cast<int64_t>(newSize) + block - 1) / block * block;
    if (rounded > std::numeric_limits<int32_t>::max()) throw std::bad_alloc();
    const int32_t size = static_cast<int32_t>(rounded);
    if (capacity >= size) return;
    // The capacity, not the pointer, tells whether a block exists. At 0 or below, the old pointer
    // value is overwritten without being freed, so callers must keep the two in step.
    if (capacity <= 0) {
        void* block0 = std::calloc(static_cast<size_t>(size), 1);
        if (block0 == nullptr) throw std::bad_alloc();
        buffer = block0;
    } else {
        void* grown = std::realloc(buffer, static_cast<size_t>(size));
        // A failed realloc leaves the old block valid, and neither buffer nor capacity has been
        // touched yet, so the caller still owns a consistent pair.
        if (grown == nullptr) throw std::bad_alloc();
        // realloc leaves the added bytes undefined. Only the tail from the old capacity onwards is
        // cleared, which preserves the existing contents.
        std::memset(static_cast<uint8_t*>(grown) + capacity, 0, static_cast<size_t>(size - capacity));
        buffer = grown;
    }
    capacity = size;
}

// ---------------------------------------------------------------------------------------------
// Dates

namespace {

// The whole day of a date-time value (towards zero), kept inside a range where every later
// integer step is exact; a value that is not a number counts as day 0.
int64_t WholeDay(double date) {
    // This test must come first: clamp lets a NaN through, and converting a NaN to an integer is
    // undefined. Infinities need no test because clamp brings them into range.
    if (std::isnan(date)) return 0;
    constexpr double kLimit = 1e12;
    return static_cast<int64_t>(std::trunc(std::clamp(date, -kLimit, kLimit)));
}

// Division rounding towards minus infinity, where C++ rounds towards zero: -1 by 4 gives -1
// instead of 0. The calendar formulas need this for years and days before 0001-01-01.
int64_t FloorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// 1 January of `year` in the proleptic Gregorian calendar, as a whole date-time day.
int64_t FirstOfJanuary(int64_t year) {
    const int64_t y = year - 1;
    // Days in the y years before this one, with leap days added every 4 years, dropped every 100
    // and restored every 400. For year 5, y is 4 and the sum is 1460 + 1 - 0 + 0 = 1461.
    const int64_t daysBefore = 365 * y + FloorDiv(y, 4) - FloorDiv(y, 100) + FloorDiv(y, 400);
    return daysBefore + 1 - rtl::kDateDelta;  // 0001-01-01 is day 1
}

// 1 for Monday up to 7 for Sunday of a whole date-time day (0001-01-01 was a Monday).
int DayOfWeekOfDay(int64_t day) {
    const int64_t dayNumber = day + rtl::kDateDelta;
    // The floored quotient keeps the remainder within 0..6 for negative numbers too: day number 0,
    // the day before 0001-01-01, gives -1 + 7 + 1 = 7, a Sunday.
    return static_cast<int>((dayNumber - 1) - FloorDiv(dayNumber - 1, 7) * 7) + 1;
}

// ISO week 1 is the week with at least four days in the year. If 1 January is a Friday, the first
// Monday is 3 days later and starts week 1. If it is a Thursday, that Monday is 4 days later, so
// week 1 is the one before it and starts on 29 December.
int64_t WeekOneStart(int64_t year) {
    const int64_t jan1 = FirstOfJanuary(year);
    const int64_t monday = jan1 + (8 - DayOfWeekOfDay(jan1)) % 7;  // first Monday on or after 1 January
    return monday - jan1 <= 3 ? monday : monday - 7;
}

}  // namespace

// Has no date range check, unlike the two functions that call DecodeDate. A value that is not a
// number counts as day 0, a Saturday, and gives 6.
int ISODayOfWeek(double date) {
    return DayOfWeekOfDay(WholeDay(date));
}

// DecodeDate supplies the year and the range check; its month and day are not used. The result is
// the distance in whole days from 1 January, plus 1.
int64_t DayOfYear(double date) {
    int year = 0, month = 0, day = 0;
    if (!rtl::DecodeDate(date, year, month, day)) return 0;
    return WholeDay(date) - FirstOfJanuary(year) + 1;
}

double ISOWeekOneStart(int year) {
    return static_cast<double>(WeekOneStart(year));
}

uint16_t ISOWeekOfYear(double date) {
    int year = 0, month = 0, day = 0;
    if (!rtl::DecodeDate(date, year, month, day)) return 0;
    // Whole days are compared: before 1899-12-30 the time of day lowers the value, yet the day
    // still belongs to the same week.
    const int64_t whole = WholeDay(date);
    // The last days of December can already belong to week 1 of the next year, so that year is
    // tried first, then the date's own year, then the one before. 2021-01-01 lies before Monday
    // 2021-01-04, so it is counted from 2019-12-30; it is day 369 from there, which is week 53.
    int64_t start = WeekOneStart(year + 1);
    if (whole < start) {
        start = WeekOneStart(year);
        if (whole < start) start = WeekOneStart(year - 1);
    }
    const int64_t d = whole - start + 1;
    // Rounds the 1-based day count up to whole weeks: day 7 is still in week 1, day 8 is in week
    // 2.
    return static_cast<uint16_t>(d % 7 == 0 ? d / 7 : d / 7 + 1);
}

// ---------------------------------------------------------------------------------------------
// Text routines

void SplitWords(std::string_view text, StringList& list) {
    // The list is cleared before the text is copied, so text must not point into one of its items.
    list.clear();
    std::string rest(text);
    std::string piece;
    // The loop ends once nothing is left, so one trailing blank adds no empty piece: "a " gives
    // just "a", while " a" gives an empty piece and "a".
    while (!rest.empty()) {
        SplitAtSeparator(rest, " ", piece);
        list.push_back(piece);
    }
}

void SplitAtSeparator(std::string& text, std::string_view separator, std::string& piece) {
    // An empty separator counts as absent. find would otherwise match it at position 0 and remove
    // nothing, and a caller looping until the text is empty, as SplitWords does, would never
    // finish.
    const size_t at = separator.empty() ? std::string::npos : text.find(separator);
    if (at == std::string::npos) {
        piece = std::move(text);
        // A moved-from string has an unspecified value, so the text is emptied explicitly; callers
        // rely on that to stop.
        text.clear();
        return;
    }
    piece = text.substr(0, at);
    text.erase(0, at + separator.size());
}

std::string PadLeftChar(std::string_view text, size_t length, char ch) {
    std::string result;
    if (text.size() < length) result.assign(length - text.size(), ch);
    result.append(text);
    return result;
}

std::string LeftStr(std::string_view text, size_t count) {
    return std::string(text.substr(0, count));
}

std::string RightStr(std::string_view text, size_t count) {
    // The size test comes first because the subtraction is unsigned and would wrap for a count
    // larger than the text.
    return std::string(count >= text.size() ? text : text.substr(text.size() - count));
}

size_t LastPos(std::string_view pattern, std::string_view text) {
    // rfind would report an empty pattern at the end of the text, so it is ruled out here to give
    // 0, meaning absent.
    if (pattern.empty() || pattern.size() > text.size()) return 0;
    const size_t at = text.rfind(pattern);
    return at == std::string_view::npos ? 0 : at + 1;
}

std::string& TrimLeftChar(std::string& text, char ch) {
    const size_t first = text.find_first_not_of(ch);
    // A text made only of ch has no other character to find; it is then erased completely.
    text.erase(0, first == std::string::npos ? text.size() : first);
    return text;
}

std::string& TrimRightChar(std::string& text, char ch) {
    const size_t last = text.find_last_not_of(ch);
    text.erase(last == std::string::npos ? 0 : last + 1);
    return text;
}

std::string& TrimChar(std::string& text, char ch) {
    return TrimRightChar(TrimLeftChar(text, ch), ch);
}

size_t TextPos(std::string_view pattern, std::string_view text) {
    if (pattern.empty()) return 0;
    const size_t at = text.find(pattern);
    return at == std::string_view::npos ? 0 : at + 1;
}

size_t CountSubStr(std::string_view pattern, std::string_view text) {
    // Without the test for an empty pattern the search below would stay at the same position
    // forever.
    if (pattern.empty() || text.empty()) return 0;
    size_t count = 0;
    // Each search resumes behind the previous match, so matches do not overlap: "aa" occurs once
    // in "aaa".
    for (size_t at = text.find(pattern); at != std::string_view::npos; at = text.find(pattern, at + pattern.size()))
        ++count;
    return count;
}

size_t ReplacedLength(std::string_view pattern, std::string_view replacement, std::string_view text) {
    const size_t count = CountSubStr(pattern, text);
    // The subtraction cannot go below zero, because the counted matches do not overlap and all lie
    // within the text. Replacing "-" by "--" in "a-b-c" gives 5 - 2 + 4 = 7.
    return text.size() - count * pattern.size() + count * replacement.size();
}

std::string ReplaceSubStr(std::string_view pattern, std::string_view replacement, std::string_view text) {
    if (pattern.empty() || pattern == replacement) return std::string(text);
    std::string result;
    result.reserve(ReplacedLength(pattern, replacement, text));
    size_t from = 0;
    for (size_t at = text.find(pattern); at != std::string_view::npos; at = text.find(pattern, from)) {
        result.append(text.substr(from, at - from));
        result.append(replacement);
        // The search goes on in the source text behind the match, so inserted text is never
        // searched itself, and replacing "a" by "aa" comes to an end.
        from = at + pattern.size();
    }
    result.append(text.substr(from));
    return result;
}

std::string RemoveLineBreaks(std::string_view text) {
    if (std::none_of(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n'; })) return std::string(text);
    std::string result;
    result.reserve(text.size());
    for (char c : text)
        if (c != '\r' && c != '\n') result.push_back(c);
    return result;
}

std::string DedupeQuotes(char quote, std::string_view text) {
    const auto treated = [quote](char c) {
        if (quote == '"' || quote == '\'') return c == quote;
        return c == '"' || c == '\'';
    };
    // A run of n equal quotes keeps (n + 1) / 2 of them, the same as walking back from the end and
    // skipping each removed pair. One pass, so a long run of quotes costs no more than other text.
    // Text without a quote to treat (names, numbers) comes back as it is.
    const size_t first = static_cast<size_t>(std::find_if(text.begin(), text.end(), treated) - text.begin());
    if (first == text.size()) return std::string(text);
    std::string result;
    result.reserve(text.size());
    result.append(text.substr(0, first));
    for (size_t i = first; i < text.size(); ++i) {
        const char c = text[i];
        result.push_back(c);
        // Skips the second quote of a pair. The neighbour must be the same character, so a single
        // quote next to a double quote is left alone even when both kinds are treated. A run of 5
        // keeps 3.
        if (treated(c) && i + 1 < text.size() && text[i + 1] == c) ++i;
    }
    return result;
}

// ---------------------------------------------------------------------------------------------
// Path routines

namespace {

// The path without its outer blanks.
std::string_view TrimPathBlanks(std::string_view path) {
    // Only the blank character counts here; tabs and other white space stay. A path of blanks
    // alone becomes empty.
    const size_t first = path.find_first_not_of(' ');
    if (first == std::string_view::npos) return {};
    const size_t last = path.find_last_not_of(' ');
    return path.substr(first, last - first + 1);
}

// Trimmed of blanks, with every '\' read as '/'.
std::string NormalPath(std::string_view path) {
    return BackslashesToSlashes(TrimPathBlanks(path));
}

// Position of the dot that starts the extension of a ('/'-only) name, npos when it has none.
size_t ExtensionDot(std::string_view name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return dot;
    const size_t slash = name.rfind('/');
    // A dot in a directory part is not an extension: "dir.d/name" has none. Callers must have
    // turned '\' into '/' first.
    if (slash != std::string_view::npos && slash > dot) return std::string_view::npos;
    return dot;
}

}  // namespace

std::string BackslashesToSlashes(std::string_view path) {
    std::string result(path);
    std::replace(result.begin(), result.end(), '\\', '/');
    return result;
}

std::string IncludeTrailingDelimiter(std::string_view path) {
    std::string result = NormalPath(path);
    // An empty path stays empty; adding the delimiter would turn it into the root "/".
    if (!result.empty() && result.back() != '/') result.push_back('/');
    return result;
}

std::string RemoveTrailingDelimiter(std::string_view path) {
    std::string result = NormalPath(path);
    if (!result.empty() && result.back() == '/') result.pop_back();
    return result;
}

std::string RemoveLeadingDelimiter(std::string_view path) {
    std::string result = NormalPath(path);
    if (!result.empty() && result.front() == '/') result.erase(0, 1);
    return result;
}

std::string StripTrailingDelimiters(std::string_view path) {
    std::string result = NormalPath(path);
    return TrimRightChar(result, '/');
}

std::string StripLeadingDelimiters(std::string_view path) {
    std::string result = NormalPath(path);
    return TrimLeftChar(result, '/');
}

std::string TrimPathDelimiters(std::string_view path) {
    std::string result = NormalPath(path);
    return TrimChar(result, '/');
}

bool PathHasDriveOrDir(std::string_view name) {
    return name.empty() || name.find_first_of(":/\\") != std::string_view::npos;
}

std::string RemoveFileExt(std::string_view fileName, std::string_view ext) {
    std::string result = BackslashesToSlashes(fileName);
    const size_t dot = ExtensionDot(result);
    if (dot == std::string::npos) return result;
    // The compared part includes its dot, so ext must be given as ".dat", not "dat". Outer blanks
    // are not trimmed here, so "a.dat " does not match ".dat".
    if (ext.empty() || AnsiSameText(std::string_view(result).substr(dot), ext)) result.erase(dot);
    return result;
}

std::string StripFileExtOfName(std::string_view path, std::string_view ext) {
    const size_t last = path.find_last_of(":/\\");
    return RemoveFileExt(last == std::string_view::npos ? path : path.substr(last + 1), ext);
}

std::string ForceFileExt(std::string_view fileName, std::string_view expectedExt, std::string_view newExt) {
    // Made with room for the new extension: one block of the heap for the whole name.
    const std::string_view trimmed = TrimPathBlanks(fileName);
    std::string result;
    result.reserve(trimmed.size() + newExt.size());
    result.append(trimmed);
    std::replace(result.begin(), result.end(), '\\', '/');
    const size_t dot = ExtensionDot(result);
    const std::string_view current =
        dot == std::string::npos ? std::string_view() : std::string_view(result).substr(dot);
    // With an empty expectedExt and a name without a dot, both sides are empty and compare equal;
    // the test on dot then prevents an erase at npos, which would throw. "my.dat" with ".dat"
    // expected and ".idx" as the new extension gives "my.idx".
    if (AnsiSameText(current, expectedExt) && dot != std::string::npos) result.erase(dot);
    result.append(newExt);
    return result;
}

// ---------------------------------------------------------------------------------------------
// String lists

bool SameStringLists(uint16_t languageId, uint16_t sortId, const StringList* first, const StringList* second) {
    // When at least one list is absent, comparing the pointers gives true only if both are.
    if (first == nullptr || second == nullptr) return first == second;
    // Equal sizes are required before the loop, which uses one index for both lists. Order
    // matters: the same items in another order are not equal.
    if (first->size() != second->size()) return false;
    for (size_t i = 0; i < first->size(); ++i)
        if (CompareTextLocale(languageId, sortId, (*first)[i], (*second)[i], 0, true) != 0) return false;
    return true;
}

void CopyListItems(const StringList& source, StringList& target) {
    // Copying a list onto itself must stop here, since clear would destroy the items before they
    // are copied.
    if (&source == &target) return;
    target.clear();
    target.reserve(source.capacity());
    target.assign(source.begin(), source.end());
}

// ---------------------------------------------------------------------------------------------
// Byte routines

int CompareBytes(const void* first, const void* second, size_t count, bool descending) {
    // Absent buffers are answered before the loop, so descending does not invert these results,
    // and a count of 0 does not make them 0.
    if (first == nullptr) return 1;
    if (second == nullptr) return -1;
    const auto* a = static_cast<const uint8_t*>(first);
    const auto* b = static_cast<const uint8_t*>(second);
    for (size_t i = 0; i < count; ++i) {
        if (a[i] != b[i]) {
            const int result = a[i] > b[i] ? 1 : -1;
            return descending ? -result : result;
        }
    }
    return 0;
}

size_t CommonPrefixLength(const void* a, const void* b, size_t count) {
    // The cap holds for longer buffers too, so the result always fits in one byte.
    const size_t limit = std::min<size_t>(count, 254);
    const auto* x = static_cast<const uint8_t*>(a);
    const auto* y = static_cast<const uint8_t*>(b);
    size_t n = 0;
    while (n < limit && x[n] == y[n]) ++n;
    return n;
}

size_t TrailingZeroCount(const void* last, size_t count) {
    // last points at the final byte, not past it, and count must not exceed the bytes available up
    // to and including that one.
    const size_t limit = std::min<size_t>(count, 254);
    const auto* p = static_cast<const uint8_t*>(last);
    size_t n = 0;
    while (n < limit && *(p - n) == 0) ++n;
    return n;
}

void ZeroBytes(void* buffer, uint8_t count) {
    if (count > 0) std::memset(buffer, 0, count);
}

// ---------------------------------------------------------------------------------------------
// Table scrambler

void EncryptBuffer(void* buffer, size_t length, uint8_t keyLow, uint8_t keyHigh) {
    // Only the low 16 bits are tested, but any other length is processed in full: 65,537 bytes are
    // all changed.
    if ((length & 0xFFFF) == 0) return;
    auto* p = static_cast<uint8_t*>(buffer);
    uint8_t low = keyLow;
    uint8_t high = keyHigh;
    for (size_t i = 0; i < length; ++i) {
        // The mask depends only on the key and the position, so a second pass with the same key
        // restores the data. Keys 5 and 9 give 5 ^ 9 = 12 for the first byte and 6 ^ 8 = 14 for
        // the second; both counters wrap within 8 bits. The sequence restarts on every call, so
        // data must be processed from the same starting byte both times.
        p[i] = static_cast<uint8_t>(p[i] ^ low ^ high);
        ++low;
        --high;
    }
}

void DecryptBuffer(void* buffer, size_t length, uint8_t keyLow, uint8_t keyHigh) {
    EncryptBuffer(buffer, length, keyLow, keyHigh);
}

// ---------------------------------------------------------------------------------------------
// SQL LIKE

bool MatchLikePattern(uint16_t languageId, uint16_t sortId, std::string_view value, std::string_view pattern) {
    // Both texts end at their first NUL byte, so a fixed-size field buffer can be passed as it stands.
    value = value.substr(0, value.find('\0'));
    pattern = pattern.substr(0, pattern.find('\0'));
    size_t v = 0;
    size_t p = 0;
    // The latest '%' and the value position where its run ends. Backtracking to earlier ones is
    // unnecessary: each took the shortest run that worked, which leaves the most text for what
    // follows.
    size_t retryPattern = 0;
    size_t retryValue = 0;
    bool retryPending = false;
    while (true) {
        // A rest made only of '%' takes whatever is left of the value, also nothing.
        if (p < pattern.size() && pattern.find_first_not_of('%', p) == std::string_view::npos) return true;
        if (v == value.size() && p == pattern.size()) return true;
        if (v < value.size() && p < pattern.size()) {
            const char c = pattern[p];
            if (c == '%') {
                // This is reached only while the value has characters left, so retryValue + 1
                // below goes no further than the end of the value.
                retryPattern = p;
                retryValue = v;
                retryPending = true;
                ++p;
                continue;
            }
            if (c == '_' || CompareCharsLocale(languageId, sortId, value[v], c) == 0) {
                ++v;
                ++p;
                continue;
            }
        }
        if (!retryPending) return false;
        // Let the most recent '%' take one more character of the value.
        p = retryPattern;
        // The '%' is read again from the new position and sets retryPending once more; if the
        // value is used up by then, it stays false and the match fails. With "%ab" against "aab",
        // the first try matches 'a' but fails on 'b'; starting again at the second 'a' succeeds.
        v = retryValue + 1;
        retryPending = false;
    }
}

}  // namespace kavori
