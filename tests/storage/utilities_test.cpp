/*
 * Exercises the engine's low-level helpers: buffer scrambling and compression, ISO calendar
 * arithmetic, growing memory, LIKE matching, and the small path, text, list and byte functions. A
 * test builds its own input and calls one helper or a few related ones, such as a pair that must
 * undo each other, so the tests share no state. Many expectations pin down edges that callers
 * could come to rely on, such as positions counted from 1, counts capped at 254, and results for
 * empty or null input.
 */
#include "engine/storage/utilities.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "engine/storage/engine_error.h"
#include "platform/rtl/dates.h"

#include "tests/common/engine_errors.h"

namespace kavori {
namespace {

constexpr uint16_t kUSEnglish = 0x0409;

// ---------------------------------------------------------------------------------------------
// Table scrambler

TEST(Scrambler, KnownAnswer) {
    // Byte i is XORed with (first key + i) and with (second key - i), both mod 256. For i = 2 that
    // is 0x22 ^ 0x01 ^ 0xFF = 0xDC.
    uint8_t data[] = {0x00, 0x11, 0x22, 0xFF};
    EncryptBuffer(data, sizeof data, 0xFF, 0x01);
    const uint8_t expected[] = {0xFE, 0x11, 0xDC, 0x03};
    EXPECT_EQ(0, std::memcmp(data, expected, sizeof data));
}

TEST(Scrambler, TwiceRestoresInput) {
    std::vector<uint8_t> data(1000);
    std::iota(data.begin(), data.end(), uint8_t{7});
    const std::vector<uint8_t> original = data;
    EncryptBuffer(data.data(), data.size(), 0x5A, 0xC3);
    // Guards against a scrambler that does nothing, which would pass the round trip as well.
    EXPECT_NE(original, data);
    DecryptBuffer(data.data(), data.size(), 0x5A, 0xC3);
    EXPECT_EQ(original, data);
}

// Such lengths, 0 among them, come back untouched; 196608 is 3 * 65536. The next test shows that a
// single byte more gets the whole buffer processed.
TEST(Scrambler, LengthMultipleOf65536IsLeftUnchanged) {
    for (size_t length : {size_t{0}, size_t{65536}, size_t{196608}}) {
        std::vector<uint8_t> data(length, 0x42);
        EncryptBuffer(data.data(), data.size(), 0x12, 0x34);
        EXPECT_EQ(std::vector<uint8_t>(length, 0x42), data) << length;
    }
}

TEST(Scrambler, Length65537ProcessesEveryByte) {
    // On zero input the output is the key stream itself. The length just over 65536 shows that a
    // count cut to 16 bits, which would be 1 here, is not what bounds the loop.
    std::vector<uint8_t> data(65537, 0);
    EncryptBuffer(data.data(), data.size(), 0x01, 0x00);
    // Byte i is (1 + i) XOR (-i), both mod 256.
    EXPECT_EQ(0x01, data[0]);
    EXPECT_EQ(0xFD, data[1]);      // 0x02 ^ 0xFF
    EXPECT_EQ(0x01, data[65535]);  // 0x00 ^ 0x01
    EXPECT_EQ(0x01, data[65536]);  // 0x01 ^ 0x00
    DecryptBuffer(data.data(), data.size(), 0x01, 0x00);
    EXPECT_EQ(std::vector<uint8_t>(65537, 0), data);
}

// ---------------------------------------------------------------------------------------------
// Dates

TEST(IsoDates, WeekOfYear) {
    // ISO weeks start on Monday, and week 1 is the one holding 4 January. Days around New Year can
    // therefore belong to a week of the neighbouring year: 2024-12-29 is a Sunday and ends week
    // 52, while 2024-12-31 is already in week 1.
    struct Case {
        int year, month, day;
        uint16_t week;
    };
    const Case cases[] = {
        {2021, 1, 1, 53},   // Friday: last week of 2020
        {2021, 1, 3, 53},   // Sunday of that week
        {2021, 1, 4, 1},    // Monday: week 1
        {2024, 12, 31, 1},  // Tuesday: week 1 of 2025
        {2024, 12, 29, 52}, {2020, 12, 31, 53},
        {2022, 1, 2, 52},   {2019, 12, 30, 1},  // Monday in December starting week 1 of 2020
        {2015, 12, 31, 53}, {2023, 6, 15, 24},
    };
    for (const Case& c : cases) {
        const double date = rtl::EncodeDate(c.year, c.month, c.day);
        EXPECT_EQ(c.week, ISOWeekOfYear(date)) << c.year << "-" << c.month << "-" << c.day;
        // Plain addition works because these dates lie after 1899-12-30; for earlier ones the time
        // has to be joined with ComposeDateTime.
        EXPECT_EQ(c.week, ISOWeekOfYear(date + 0.75)) << "with a time of day";
    }
}

TEST(IsoDates, FourthOfJanuaryIsAlwaysInWeekOne) {
    for (int year = 1; year <= 9999; ++year) ASSERT_EQ(1, ISOWeekOfYear(rtl::EncodeDate(year, 1, 4))) << year;
}

// The Monday can fall anywhere from 29 December to 4 January. 2026 and 2016 give the two ends of
// that range.
TEST(IsoDates, WeekOneStart) {
    EXPECT_EQ(rtl::EncodeDate(2021, 1, 4), ISOWeekOneStart(2021));
    EXPECT_EQ(rtl::EncodeDate(2019, 12, 30), ISOWeekOneStart(2020));
    EXPECT_EQ(rtl::EncodeDate(2025, 12, 29), ISOWeekOneStart(2026));
    EXPECT_EQ(rtl::EncodeDate(2014, 12, 29), ISOWeekOneStart(2015));
    EXPECT_EQ(rtl::EncodeDate(2016, 1, 4), ISOWeekOneStart(2016));
}

TEST(IsoDates, DayWithTimeBefore1899StaysInItsWeek) {
    // Before 1899-12-30 a time of day makes the value smaller than its day's start.
    const double monday = ISOWeekOneStart(1800);
    ASSERT_LT(monday, 0);
    // The time is taken off a negative day, so Monday noon lies half a day below Monday's number.
    // Rounding down would land on Sunday, in the last week of 1799.
    EXPECT_EQ(1, ISOWeekOfYear(rtl::ComposeDateTime(monday, 0.5)));
    EXPECT_EQ(1, ISODayOfWeek(rtl::ComposeDateTime(monday, 0.5)));
}

TEST(IsoDates, DayOfWeek) {
    EXPECT_EQ(7, ISODayOfWeek(rtl::EncodeDate(2024, 12, 29)));  // Sunday
    EXPECT_EQ(1, ISODayOfWeek(rtl::EncodeDate(2024, 12, 30)));  // Monday
    EXPECT_EQ(6, ISODayOfWeek(0.0));                            // 1899-12-30, a Saturday
    EXPECT_EQ(7, ISODayOfWeek(rtl::EncodeDate(1899, 12, 24) - 0.5));
    EXPECT_EQ(1, ISODayOfWeek(rtl::EncodeDate(1, 1, 1)));
}

TEST(IsoDates, DayOfYear) {
    EXPECT_EQ(1, DayOfYear(rtl::EncodeDate(2024, 1, 1)));
    EXPECT_EQ(61, DayOfYear(rtl::EncodeDate(2024, 3, 1)));
    EXPECT_EQ(366, DayOfYear(rtl::EncodeDate(2024, 12, 31) + 0.99));
    EXPECT_EQ(365, DayOfYear(rtl::EncodeDate(2023, 12, 31)));
    // 1800 is divisible by 100 but not by 400, so it has no 29 February.
    EXPECT_EQ(365, DayOfYear(rtl::ComposeDateTime(rtl::EncodeDate(1800, 12, 31), 0.25)));
}

// ---------------------------------------------------------------------------------------------
// Buffers

TEST(GrowZeroedBuffer, CapacitiesAndContents) {
    uint8_t* buffer = nullptr;
    int32_t capacity = 0;
    // Capacity grows in whole blocks, so 1 byte takes 4096 and 4097 bytes take 8192. New memory is
    // zeroed.
    GrowZeroedBuffer(1, 4096, buffer, capacity);
    ASSERT_NE(nullptr, buffer);
    EXPECT_EQ(4096, capacity);
    for (int i = 0; i < capacity; ++i) ASSERT_EQ(0, buffer[i]);
    std::memset(buffer, 0xAB, 4096);

    GrowZeroedBuffer(4096, 4096, buffer, capacity);
    EXPECT_EQ(4096, capacity);
    GrowZeroedBuffer(4097, 4096, buffer, capacity);
    EXPECT_EQ(8192, capacity);
    for (int i = 0; i < 4096; ++i) ASSERT_EQ(0xAB, buffer[i]) << i;
    for (int i = 4096; i < 8192; ++i) ASSERT_EQ(0, buffer[i]) << i;

    // A smaller request neither shrinks the buffer nor changes its contents.
    GrowZeroedBuffer(100, 4096, buffer, capacity);
    EXPECT_EQ(8192, capacity);
    EXPECT_EQ(0xAB, buffer[99]);

    // A size of zero or less releases the memory and resets pointer and capacity, so this is also
    // how the owner frees the buffer.
    GrowZeroedBuffer(0, 4096, buffer, capacity);
    EXPECT_EQ(nullptr, buffer);
    EXPECT_EQ(0, capacity);
    GrowZeroedBuffer(-5, 4096, buffer, capacity);  // nothing to free
    EXPECT_EQ(0, capacity);
}

TEST(GrowZeroedBuffer, ExactBlockAndUnrepresentableSize) {
    char* buffer = nullptr;
    int32_t capacity = 0;
    GrowZeroedBuffer(13, 1, buffer, capacity);
    EXPECT_EQ(13, capacity);
    // Rounding INT32_MAX up to a multiple of 4096 gives 2147483648, one more than int32_t holds.
    // The failure leaves buffer and capacity as they were, and the memory must still be released.
    EXPECT_THROW(GrowZeroedBuffer(INT32_MAX, 4096, buffer, capacity), std::bad_alloc);
    EXPECT_EQ(13, capacity);
    ASSERT_NE(nullptr, buffer);
    GrowZeroedBuffer(0, 1, buffer, capacity);
    EXPECT_EQ(nullptr, buffer);
}

// A list holds what was put in, in order, below its own room, at it and well past it; the
// elements' memory is the list's own frame until the room is used up.
TEST(LocalList, KeepsItsElementsInsideItsRoomAndPast) {
    for (const int count : {0, 1, 7, 8, 9, 100}) {
        SCOPED_TRACE(count);
        TLocalList<int, 8> list;
        // Addresses are compared as integers, since ordering pointers into unrelated memory is
        // unspecified.
        const auto frameStart = reinterpret_cast<uintptr_t>(&list);
        const uintptr_t frameEnd = frameStart + sizeof list;
        for (int i = 0; i < count; ++i) list.push_back(i * 3);
        std::vector<int> expected(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) expected[static_cast<size_t>(i)] = i * 3;
        EXPECT_EQ(std::vector<int>(list.begin(), list.end()), expected);
        const auto data = reinterpret_cast<uintptr_t>(list.data());
        // data() must lie inside the object up to 8 elements, the empty list included, and outside
        // it from the ninth on.
        EXPECT_EQ(data >= frameStart && data < frameEnd, count <= 8);
    }
}

// ---------------------------------------------------------------------------------------------
// SQL LIKE

TEST(MatchLikePattern, AnsiLanguage) {
    // '_' takes exactly one character and '%' a run of any length, also none; the pattern has to
    // cover the whole value. "%abd" on "abcabd" needs a second attempt: the first "ab" is followed
    // by 'c', so the search must go on to the later one.
    struct Case {
        const char* value;
        const char* pattern;
        bool match;
    };
    const Case cases[] = {
        {"", "%", true},
        {"", "", true},
        {"a", "", false},
        {"", "_", false},
        {"a", "_", true},
        {"ab", "_", false},
        {"ab", "a_b", false},
        {"aXb", "a_b", true},
        {"ab", "ab%", true},
        {"ABC", "ab%", true},
        {"ab", "ab%%", true},
        {"abc", "ab%%", true},
        {"ab", "a%%%", true},
        {"abc", "ab", false},
        {"ab", "abc", false},
        {"xaby", "%ab%", true},
        {"xay", "%ab%", false},
        {"abcabd", "%abd", true},
        {"abd", "a%d", true},
        {"abde", "a%d", false},
        {"mississippi", "m%ss%ppi", true},
        {"mississippi", "%sip%", true},
        {"mississippi", "%%s_p%", true},
        {"abc", "%%", true},
        {"\xE9t\xE9", "\xC9T\xC9", true},  // accented letters fold case under the ANSI tables
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.match, MatchLikePattern(0, 0, c.value, c.pattern)) << c.value << " LIKE " << c.pattern;
}

TEST(MatchLikePattern, TextsEndAtNul) {
    const char field[8] = {'a', 'b', 'c', 0, 0, 0, 0, 0};  // a fixed-size field buffer
    // The view is 8 bytes long, but the value ends at the first NUL, so 'c' is its last character.
    EXPECT_TRUE(MatchLikePattern(0, 0, std::string_view(field, sizeof field), "%c"));
    EXPECT_FALSE(MatchLikePattern(0, 0, std::string_view(field, sizeof field), "abc_"));
    EXPECT_TRUE(MatchLikePattern(0, 0, "abc", std::string_view("ab%\0x", 5)));
}

// 0 is no valid week or day number, so it can stand for a date outside the range; no exception is
// raised.
TEST(IsoDates, OutsideTheDateRange) {
    EXPECT_EQ(0, ISOWeekOfYear(1e12));
    EXPECT_EQ(0, DayOfYear(-1e9));
}

TEST(MatchLikePattern, LocaleLanguageKeepsCase) {
    // With language 0 this same pair matches, so the language decides whether case counts.
    EXPECT_FALSE(MatchLikePattern(kUSEnglish, 0, "ABC", "ab%"));
    EXPECT_TRUE(MatchLikePattern(kUSEnglish, 0, "abc", "ab%"));
    EXPECT_TRUE(MatchLikePattern(kUSEnglish, 0, "caf\xE9", "cafe"));  // accents do not count
    EXPECT_TRUE(MatchLikePattern(kUSEnglish, 0, "ab", "ab%%"));
}

// ---------------------------------------------------------------------------------------------
// Compression

using testing::ErrorCodeOf;

TEST(Compression, RoundTrip) {
    std::vector<uint8_t> data(100000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>((i * 7919) % 251 + (i / 1000));
    const std::vector<uint8_t> packed = CompressBuffer(data.data(), data.size());
    ASSERT_GE(packed.size(), 2u);
    EXPECT_EQ(0x78, packed[0]);  // zlib header
    EXPECT_EQ(0xDA, packed[1]);  // best compression
    EXPECT_EQ(data, DecompressBuffer(packed.data(), packed.size()));

    const std::vector<uint8_t> empty = CompressBuffer(nullptr, 0);
    EXPECT_TRUE(DecompressBuffer(empty.data(), empty.size()).empty());
}

TEST(Compression, DamagedStreamsRaise15002) {
    const std::string text(5000, 'x');
    std::vector<uint8_t> packed = CompressBuffer(text.data(), text.size());
    const uint8_t garbage[] = {0x12, 0x34, 0x56, 0x78, 0x9A};

    EXPECT_EQ(KAVORI_UNCOMPRESS, ErrorCodeOf([&] { DecompressBuffer(garbage, sizeof garbage); }));
    // A zlib stream ends in a four-byte checksum, so losing 3 bytes leaves the data whole but the
    // stream incomplete.
    EXPECT_EQ(KAVORI_UNCOMPRESS, ErrorCodeOf([&] { DecompressBuffer(packed.data(), packed.size() - 3); }));
    EXPECT_EQ(KAVORI_UNCOMPRESS, ErrorCodeOf([&] { DecompressBuffer(packed.data(), 0); }));
    std::vector<uint8_t> trailing = packed;
    // One byte after the end is refused too, so callers must pass the exact packed size.
    trailing.push_back(0);
    EXPECT_EQ(KAVORI_UNCOMPRESS, ErrorCodeOf([&] { DecompressBuffer(trailing.data(), trailing.size()); }));
    std::vector<uint8_t> flipped = packed;
    flipped[flipped.size() - 1] ^= 0xFF;  // checksum
    EXPECT_EQ(KAVORI_UNCOMPRESS, ErrorCodeOf([&] { DecompressBuffer(flipped.data(), flipped.size()); }));
}

TEST(Compression, InflatingPastTheLimitRaises15002) {
    const std::vector<uint8_t> data(100000, 'z');
    const std::vector<uint8_t> packed = CompressBuffer(data.data(), data.size());
    EXPECT_EQ(data, DecompressBuffer(packed.data(), packed.size(), data.size()));
    // The limit is inclusive: 100000 bytes pass at 100000 and fail at 99999. A limit of 0 means no
    // output at all, not unlimited output.
    EXPECT_EQ(KAVORI_UNCOMPRESS, ErrorCodeOf([&] { DecompressBuffer(packed.data(), packed.size(), data.size() - 1); }));
    EXPECT_EQ(KAVORI_UNCOMPRESS, ErrorCodeOf([&] { DecompressBuffer(packed.data(), packed.size(), 0); }));
    const std::vector<uint8_t> empty = CompressBuffer(nullptr, 0);
    EXPECT_TRUE(DecompressBuffer(empty.data(), empty.size(), 0).empty());
}

// ---------------------------------------------------------------------------------------------
// Paths

TEST(Paths, ForceFileExt) {
    // The old extension is dropped only when it equals the expected one, ignoring case; otherwise
    // the new one is appended, so "my.table" becomes "my.table.DAT". Blanks around the name are
    // trimmed and backslashes turned into slashes on the way.
    struct Case {
        const char* name;
        const char* expected;
        const char* ext;
        const char* result;
    };
    const Case cases[] = {
        {"my.table", ".DAT", ".DAT", "my.table.DAT"},         {"customer", ".DAT", ".IDX", "customer.IDX"},
        {"customer.dat", ".DAT", ".BLB", "customer.BLB"},     {" data\\cust.DAT ", ".DAT", ".DBK", "data/cust.DBK"},
        {"my.dir/table", ".DAT", ".DAT", "my.dir/table.DAT"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.result, ForceFileExt(c.name, c.expected, c.ext)) << c.name;
}

TEST(Paths, RemoveFileExt) {
    // An empty extension means any, but a dot in a directory name does not start one.
    EXPECT_EQ("my.dir/table", RemoveFileExt("my.dir/table", ""));
    EXPECT_EQ("my.dir/table", RemoveFileExt("my.dir\\table", ".dir"));
    EXPECT_EQ("a/b", RemoveFileExt("a/b.dat", ".DAT"));
    EXPECT_EQ("a/b.txt", RemoveFileExt("a/b.txt", ".DAT"));
    EXPECT_EQ("a/b", RemoveFileExt("a/b.txt", ""));
    EXPECT_EQ("cust", StripFileExtOfName("/data/cust.DAT", ".dat"));
    EXPECT_EQ("cust", StripFileExtOfName("d:cust.dat", ""));
    EXPECT_EQ("cust", StripFileExtOfName("d:\\x.y\\cust", ".dat"));
}

TEST(Paths, Delimiters) {
    EXPECT_EQ("a/b/c", BackslashesToSlashes("a\\b/c"));
    // An empty or blank path stays empty, because adding a slash would turn it into the root.
    EXPECT_EQ("", IncludeTrailingDelimiter(""));
    EXPECT_EQ("", IncludeTrailingDelimiter("   "));
    EXPECT_EQ("/a/", IncludeTrailingDelimiter(" /a "));
    EXPECT_EQ("a/", IncludeTrailingDelimiter("a\\"));
    EXPECT_EQ("/", IncludeTrailingDelimiter("/"));
    // The Remove functions take off a single delimiter, the Strip functions the whole run with
    // slashes and backslashes mixed.
    EXPECT_EQ("/a/", RemoveTrailingDelimiter("/a// "));
    EXPECT_EQ("/a//", RemoveLeadingDelimiter("//a//"));
    EXPECT_EQ("//a", StripTrailingDelimiters("//a\\/"));
    EXPECT_EQ("a//", StripLeadingDelimiters(" \\/a//"));
    EXPECT_EQ("a/b", TrimPathDelimiters("//a\\b//"));
    EXPECT_EQ("", TrimPathDelimiters("///"));
}

TEST(Paths, PathHasDriveOrDir) {
    // An empty path counts as having a directory, so callers must not read true as proof that one
    // is present.
    EXPECT_TRUE(PathHasDriveOrDir(""));
    EXPECT_FALSE(PathHasDriveOrDir("customer"));
    EXPECT_TRUE(PathHasDriveOrDir("c:customer"));
    EXPECT_TRUE(PathHasDriveOrDir("data/customer"));
    EXPECT_TRUE(PathHasDriveOrDir("data\\customer"));
}

// ---------------------------------------------------------------------------------------------
// Texts

TEST(Texts, SplitWords) {
    StringList list = {"stale"};
    // Earlier items are discarded. Two blanks in a row give an empty word between them, but a
    // blank at the end adds none.
    SplitWords("one  two", list);
    EXPECT_EQ((StringList{"one", "", "two"}), list);
    SplitWords("", list);
    EXPECT_TRUE(list.empty());
    SplitWords("a ", list);
    EXPECT_EQ((StringList{"a"}), list);
}

TEST(Texts, SplitAtSeparator) {
    std::string text = "key=value=x";
    std::string piece;
    SplitAtSeparator(text, "=", piece);
    EXPECT_EQ("key", piece);
    EXPECT_EQ("value=x", text);
    // Without a separator the whole rest moves to the piece and the text becomes empty, so a loop
    // can run until the text is empty.
    SplitAtSeparator(text, "==", piece);
    EXPECT_EQ("value=x", piece);
    EXPECT_EQ("", text);
}

TEST(Texts, DedupeQuotes) {
    // A doubled quote becomes one, scanning from the left: "'''" is a pair and a single, giving
    // "''". The quote argument picks the kind to collapse, and '\0' collapses both kinds.
    struct Case {
        char quote;
        const char* text;
        const char* result;
    };
    const Case cases[] = {
        {'\'', "It''s", "It's"},    {'\'', "'", "'"},        {'\'', "a''''b", "a''b"}, {'\'', "'a'", "'a'"},
        {'\'', "a\"\"b", "a\"\"b"}, {'"', "a\"\"b", "a\"b"}, {'"', "a''b", "a''b"},    {'\0', "a''\"\"b", "a'\"b"},
        {'\'', "''", "'"},          {'\'', "'''", "''"},     {'\0', "Name", "Name"},   {'"', "", ""},
        {'"', "It's", "It's"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.result, DedupeQuotes(c.quote, c.text)) << c.text;
}

TEST(Texts, Positions) {
    // Positions count from 1, and 0 means not found.
    EXPECT_EQ(5u, LastPos("ab", "abxxab"));
    EXPECT_EQ(0u, LastPos("ab", "a"));
    EXPECT_EQ(1u, TextPos("ab", "abxxab"));
    EXPECT_EQ(0u, TextPos("AB", "abxxab"));
    // Matches do not overlap: "aaaaa" holds two, at 1 and 3, with one letter left over.
    EXPECT_EQ(2u, CountSubStr("aa", "aaaaa"));
    EXPECT_EQ(0u, CountSubStr("", "aaa"));
    EXPECT_EQ(0u, CountSubStr("a", ""));
}

TEST(Texts, Replace) {
    EXPECT_EQ(12u, ReplacedLength("a", "xyz", "banana"));  // 6 + 3 * (3 - 1)
    EXPECT_EQ("bxyznxyznxyz", ReplaceSubStr("a", "xyz", "banana"));
    EXPECT_EQ(3u, ReplacedLength("aa", "b", "aaaaa"));
    EXPECT_EQ("bba", ReplaceSubStr("aa", "b", "aaaaa"));
    EXPECT_EQ("abc", ReplaceSubStr("", "x", "abc"));
    EXPECT_EQ(3u, ReplacedLength("", "x", "abc"));
}

TEST(Texts, PadTrimAndCut) {
    EXPECT_EQ("0042", PadLeftChar("42", 4, '0'));
    EXPECT_EQ("12345", PadLeftChar("12345", 4, '0'));
    EXPECT_EQ("ab", LeftStr("abc", 2));
    EXPECT_EQ("abc", LeftStr("abc", 9));
    EXPECT_EQ("bc", RightStr("abc", 2));
    EXPECT_EQ("abc", RightStr("abc", 9));
    std::string s = "xxaxx";
    EXPECT_EQ("axx", TrimLeftChar(s, 'x'));
    s = "xxaxx";
    EXPECT_EQ("xxa", TrimRightChar(s, 'x'));
    s = "xxaxx";
    EXPECT_EQ("a", TrimChar(s, 'x'));
    EXPECT_EQ("a", s);
    s = "xxx";
    EXPECT_EQ("", TrimChar(s, 'x'));
    EXPECT_EQ("ab c", RemoveLineBreaks("a\r\nb\n c\r"));
}

// ---------------------------------------------------------------------------------------------
// Lists

TEST(Lists, SameStringLists) {
    const StringList names = {"Name", "City"};
    const StringList upper = {"NAME", "CITY"};
    const StringList other = {"NAME", "TOWN"};
    const StringList shorter = {"NAME"};
    EXPECT_TRUE(SameStringLists(0, 0, &names, &upper));
    EXPECT_FALSE(SameStringLists(0, 0, &names, &other));
    EXPECT_FALSE(SameStringLists(0, 0, &names, &shorter));
    EXPECT_FALSE(SameStringLists(0, 0, &names, nullptr));
    EXPECT_FALSE(SameStringLists(0, 0, nullptr, &names));
    // Two null lists count as equal, but a null list does not equal a present one.
    EXPECT_TRUE(SameStringLists(0, 0, nullptr, nullptr));
    EXPECT_TRUE(SameStringLists(kUSEnglish, 0, &names, &upper));
}

TEST(Lists, CopyListItems) {
    StringList source = {"a", "b"};
    source.reserve(10);
    StringList target = {"x", "y", "z"};
    CopyListItems(source, target);
    EXPECT_EQ(source, target);
    EXPECT_GE(target.capacity(), 10u);
}

// ---------------------------------------------------------------------------------------------
// Bytes

TEST(Bytes, CompareBytes) {
    const uint8_t low[] = {1, 2, 3};
    const uint8_t high[] = {1, 2, 0x80};
    EXPECT_EQ(0, CompareBytes(low, high, 0, false));
    EXPECT_EQ(0, CompareBytes(low, high, 2, false));
    // Bytes compare as unsigned: 0x80 is above 3, where a signed comparison would put it below.
    // The last argument reverses the order.
    EXPECT_EQ(-1, CompareBytes(low, high, 3, false));
    EXPECT_EQ(1, CompareBytes(high, low, 3, false));
    EXPECT_EQ(1, CompareBytes(low, high, 3, true));
    EXPECT_EQ(-1, CompareBytes(high, low, 3, true));
    // A null first operand gives 1 whatever the direction, so the flag does not reverse this case.
    EXPECT_EQ(1, CompareBytes(nullptr, high, 3, false));
    EXPECT_EQ(1, CompareBytes(nullptr, high, 3, true));
}

TEST(Bytes, CompareBytesBeyond65535) {
    for (size_t count : {size_t{65536}, size_t{70000}}) {
        // The difference sits in the last byte, so a count cut to 16 bits (0 and 4464 here) would
        // miss it and report equality.
        std::vector<uint8_t> a(count, 7);
        std::vector<uint8_t> b = a;
        b[count - 1] = 8;
        EXPECT_EQ(-1, CompareBytes(a.data(), b.data(), count, false)) << count;
        EXPECT_EQ(1, CompareBytes(a.data(), b.data(), count, true)) << count;
    }
}

TEST(Bytes, PrefixAndTrailingZeros) {
    std::vector<uint8_t> a(300, 9);
    std::vector<uint8_t> b = a;
    // The result is capped at 254 even when more bytes agree; TrailingZeroCount below has the same
    // cap.
    EXPECT_EQ(254u, CommonPrefixLength(a.data(), b.data(), 300));
    EXPECT_EQ(5u, CommonPrefixLength(a.data(), b.data(), 5));
    b[10] = 1;
    EXPECT_EQ(10u, CommonPrefixLength(a.data(), b.data(), 300));

    const uint8_t key[] = {1, 0, 0, 0};
    // Takes the address of the last byte and walks backwards, for at most the given number of
    // bytes.
    EXPECT_EQ(3u, TrailingZeroCount(&key[3], 4));
    EXPECT_EQ(2u, TrailingZeroCount(&key[3], 2));
    EXPECT_EQ(0u, TrailingZeroCount(&key[0], 4));
    std::vector<uint8_t> zeros(300, 0);
    EXPECT_EQ(254u, TrailingZeroCount(&zeros[299], 300));

    uint8_t buffer[4] = {1, 2, 3, 4};
    ZeroBytes(buffer, 3);
    EXPECT_EQ(0, buffer[2]);
    EXPECT_EQ(4, buffer[3]);
}

TEST(MinMax, ReturnTheRightArgument) {
    EXPECT_EQ(-1, MaxInt(-1, -5));
    EXPECT_EQ(-5, MinInt(-1, -5));
    EXPECT_EQ(int64_t{1} << 40, MaxInt64(int64_t{1} << 40, 3));
    // 65535 would read as -1 in a signed 16-bit comparison and lose to 1; 200 in MaxByte checks
    // the same for bytes.
    EXPECT_EQ(65535, MaxWord(65535, 1));
    EXPECT_EQ(1, MinWord(65535, 1));
    EXPECT_EQ(-32768, MinSmallInt(-32768, 32767));
    EXPECT_EQ(32767, MaxSmallInt(-32768, 32767));
    EXPECT_EQ(-10000, MinCurr(-10000, 10000));
    EXPECT_EQ(2.5L, MaxFloat(2.5L, -3.0L));
    EXPECT_EQ(-3.0L, MinFloat(2.5L, -3.0L));
    EXPECT_EQ(200, MaxByte(200, 100));
}

}  // namespace
}  // namespace kavori
