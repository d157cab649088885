#include "engine/storage/collation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "engine/storage/languages.h"
#include "platform/rtl/exceptions.h"

using namespace kavori;

namespace {

constexpr uint16_t kEnglish = 0x0409;
constexpr uint16_t kGerman = 0x0407;
constexpr uint16_t kRussian = 0x0419;
constexpr uint16_t kTurkish = 0x041F;
constexpr uint16_t kSpanishCastilian = 0x040A;
constexpr uint16_t kSpanishModern = 0x0C0A;

std::string Bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) s.push_back(static_cast<char>(v));
    return s;
}

TEST(AnsiCaseTables, FollowWindows1252) {
    EXPECT_EQ(AnsiUpperCase("\xE0" "bc\xFF\xDF"), Bytes({0xC0, 'B', 'C', 0x9F, 0xDF}));
    EXPECT_EQ(AnsiLowerCase("\xC0" "BC\x9F\x8A"), Bytes({0xE0, 'b', 'c', 0xFF, 0x9A}));
    EXPECT_EQ(AnsiUpperChar('\xB5'), '\xB5');  // micro sign has no upper case in the code page
    EXPECT_EQ(AnsiUpperChar('\xF7'), '\xF7');  // division sign is no letter
    EXPECT_EQ(AnsiLowerChar('\xD7'), '\xD7');
    for (int b = 0; b < 256; ++b) {
        char c = static_cast<char>(b);
        // Round trips hold for every letter that has a pair
        if (AnsiUpperChar(c) != c) {
            EXPECT_EQ(AnsiLowerChar(AnsiUpperChar(c)), c) << b;
        }
    }
    EXPECT_EQ(AnsiCompareText("abc", "ABC"), 0);
    EXPECT_EQ(AnsiCompareText("abc", "ABCD"), -1);
    EXPECT_EQ(AnsiCompareText("b", "A"), 1);
    EXPECT_TRUE(AnsiSameText("\xE9t\xE9", "\xC9T\xC9"));
}

TEST(CompareTextLocale, LanguageZeroIsByteOrder) {
    struct Case {
        std::string s1, s2;
        size_t length;
        bool ignoreCase;
        int expected;
    } cases[] = {
        {"abc", "ABC", 0, true, 0},
        {"abc", "ABC", 0, false, 1},
        {"ABC", "abc", 0, false, -1},
        {"abc", "abcd", 0, false, -1},
        {"abcd", "abc", 0, false, 1},
        {"", "", 0, false, 0},
        {"", "a", 0, false, -1},
        {"abcX", "abcY", 3, false, 0},
        {"abcX", "abcY", 4, false, -1},
        {"ab", "abcY", 3, false, -1},     // a shorter text within the length is still a prefix
        {"abcX", "ABCy", 4, true, -1},
        {"\xE0", "z", 0, false, 1},       // bytes compare unsigned
        {"\xE0", "\xC0", 0, true, 0},     // à and À
        {"\xDF", "SS", 0, true, 1},       // ß stays one byte
        {std::string("ab\0zz", 5), "ab", 0, false, 0},  // a NUL ends the text
        {std::string("ab\0zz", 5), std::string("ab\0aa", 5), 0, false, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CompareTextLocale(0, 0, c.s1, c.s2, c.length, c.ignoreCase), c.expected)
            << c.s1 << " / " << c.s2 << " length " << c.length << " ignoreCase " << c.ignoreCase;
        EXPECT_EQ(CompareTextLocale(0, 0, c.s2, c.s1, c.length, c.ignoreCase), -c.expected) << c.s1 << " / " << c.s2;
    }
}

TEST(CompareTextLocale, LanguageOfTheListIgnoresAccentsAndCountsCase) {
    // accents do not count
    EXPECT_EQ(CompareTextLocale(kEnglish, 0, "cote", "c\xF4t\xE9", 0, false), 0);
    EXPECT_EQ(CompareTextLocale(kEnglish, 0, "resume", "r\xE9sum\xE9", 0, true), 0);
    // case counts unless ignored
    EXPECT_NE(CompareTextLocale(kEnglish, 0, "abc", "ABC", 0, false), 0);
    EXPECT_EQ(CompareTextLocale(kEnglish, 0, "abc", "ABC", 0, true), 0);
    EXPECT_EQ(CompareTextLocale(kEnglish, 0, "\xE9t\xE9", "\xC9T\xC9", 0, true), 0);
    // letters order alphabetically, not by byte: b < C regardless of case
    EXPECT_EQ(CompareTextLocale(kEnglish, 0, "b", "C", 0, false), -1);
    EXPECT_EQ(CompareTextLocale(0, 0, "b", "C", 0, false), 1);
    // punctuation counts
    EXPECT_NE(CompareTextLocale(kEnglish, 0, "co-op", "coop", 0, true), 0);
    // the length limits both texts; a NUL ends a text
    EXPECT_EQ(CompareTextLocale(kEnglish, 0, "abcX", "ABCy", 3, true), 0);
    EXPECT_EQ(CompareTextLocale(kEnglish, 0, std::string("ab\0x", 4), "ab", 0, false), 0);
    EXPECT_EQ(CompareTextLocale(kEnglish, 0, "ab", "abc", 0, false), -1);
}

TEST(CompareTextLocale, EveryLanguageOfTheListHasItsCollator) {
    for (const TLanguageEntry& entry : LanguageList()) {
        if (entry.LanguageId == 0) continue;
        // alphabetical, where byte order would put C first
        EXPECT_EQ(CompareTextLocale(entry.LanguageId, 0, "b", "C", 0, false), -1) << entry.Name;
        EXPECT_EQ(CompareTextLocale(entry.LanguageId, 0, "b", "B", 0, true), 0) << entry.Name;
    }
}

TEST(CompareTextLocale, GermanPhoneBookOrder) {
    EXPECT_EQ(CompareTextLocale(kGerman, kSortGermanPhoneBook, "M\xFCller", "Mueller", 0, false), 0);
    EXPECT_EQ(CompareTextLocale(0x0C07, kSortGermanPhoneBook, "M\xFCller", "mueller", 0, true), 0);
    EXPECT_NE(CompareTextLocale(kGerman, 0, "M\xFCller", "Mueller", 0, false), 0);
    // the default order of German takes ü as u
    EXPECT_EQ(CompareTextLocale(kGerman, 0, "M\xFCller", "Muller", 0, false), 0);
}

TEST(CompareTextLocale, TraditionalSpanishTakesChAsOneLetter) {
    EXPECT_EQ(CompareTextLocale(kSpanishCastilian, 0, "chico", "czar", 0, true), 1);
    EXPECT_EQ(CompareTextLocale(kSpanishModern, 0, "chico", "czar", 0, true), -1);
}

TEST(CompareTextLocale, TextsAreReadInTheLanguagesCodePage) {
    // Windows-1251: а = E0, А = C0, б = E1
    EXPECT_EQ(CompareTextLocale(kRussian, 0, "\xE0\xE1", "\xC0\xC1", 0, true), 0);
    EXPECT_NE(CompareTextLocale(kRussian, 0, "\xE0\xE1", "\xC0\xC1", 0, false), 0);
    EXPECT_EQ(CompareTextLocale(kRussian, 0, "\xE0", "\xE1", 0, false), -1);
    // ё (B8) sorts between е (E5) and ж (E6), far from its byte value
    EXPECT_EQ(CompareTextLocale(kRussian, 0, "\xB8", "\xE6", 0, false), -1);
    EXPECT_EQ(CompareTextLocale(kRussian, 0, "\xE5", "\xB8", 0, true), 0);
}

TEST(CompareTextLocale, LanguageOutsideTheListComparesAsLanguageZero) {
    EXPECT_EQ(CompareTextLocale(0x7777, 0, "b", "C", 0, false), 1);
    EXPECT_EQ(CompareTextLocale(0x7777, 0, "abc", "ABC", 0, true), 0);
    EXPECT_EQ(CompareCharLocale(0x7777, 0, 'a', 'A'), 0);
}

TEST(CompareCharLocale, CaseCountsOnlyUnderALanguage) {
    EXPECT_EQ(CompareCharLocale(0, 0, 'a', 'A'), 0);
    EXPECT_EQ(CompareCharLocale(0, 0, 'a', 'b'), -1);
    EXPECT_EQ(CompareCharLocale(0, 0, '\xE0', '\xC0'), 0);
    EXPECT_EQ(CompareCharsLocale(0, 0, 'z', 'A'), 1);
    EXPECT_NE(CompareCharLocale(kEnglish, 0, 'a', 'A'), 0);
    EXPECT_EQ(CompareCharLocale(kEnglish, 0, 'a', '\xE1'), 0);  // á
    EXPECT_EQ(CompareCharsLocale(kEnglish, 0, 'b', 'A'), 1);
    EXPECT_EQ(CompareCharsLocale(kEnglish, 0, '\0', 'A'), -1);  // NUL is the empty text
}

TEST(LocaleUpperCase, LanguageZeroUsesTheWindows1252Mapping) {
    std::string text = "\xE0" "bc\xFF\xDF";
    LocaleUpperCase(0, 0, text);
    EXPECT_EQ(text, Bytes({0xC0, 0x42, 0x43, 0x9F, 0xDF}));
    LocaleLowerCase(0, 0, text);
    EXPECT_EQ(text, Bytes({0xE0, 0x62, 0x63, 0xFF, 0xDF}));

    // The buffer form stops at the NUL
    char buffer[8] = {'a', 'b', '\0', 'c', 'd', 0, 0, 0};
    LocaleUpperCase(0, 1, buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer, 5), std::string("AB\0cd", 5));
    char limited[3] = {'x', 'y', 'z'};
    LocaleUpperCase(0, 0, limited, 2);
    EXPECT_EQ(std::string(limited, 3), "XYz");
}

TEST(LocaleUpperCase, LanguagesMapInTheirOwnCodePage) {
    std::string russian = "\xE0\xE1\xE2 abc";  // абв in Windows-1251
    LocaleUpperCase(kRussian, 0, russian);
    EXPECT_EQ(russian, "\xC0\xC1\xC2 ABC");
    LocaleLowerCase(kRussian, 0, russian);
    EXPECT_EQ(russian, "\xE0\xE1\xE2 abc");

    // Windows-1252 languages agree with language 0, ß keeps its length
    std::string german = "stra\xDF" "e \xFF";
    LocaleUpperCase(kGerman, kSortGermanPhoneBook, german);
    EXPECT_EQ(german, "STRA\xDF" "E \x9F");

    // Turkish: i upper-cases to the dotted capital (DD in Windows-1254), the dotless ı (FD) to I
    std::string turkish = "i\xFD";
    LocaleUpperCase(kTurkish, 0, turkish);
    EXPECT_EQ(turkish, "\xDDI");
}

TEST(CharMaps, LanguageZeroIsTheIdentityWhateverTheSort) {
    TCharMap identity;
    std::iota(identity.begin(), identity.end(), 0);
    for (uint16_t sortId : {0, 1, 7}) {
        TCharMap map{};
        BuildCharMap(0, sortId, map);
        EXPECT_EQ(map, identity) << sortId;
    }
}

TEST(CharMaps, CacheBuildsEachPairOnce) {
    TLanguageCharMapsList cache;
    EXPECT_EQ(cache.Count(), 0u);
    const TCharMap& first = cache.GetCharMap(0, 0);
    const TCharMap& second = cache.GetCharMap(0, 0);
    EXPECT_EQ(&first, &second);
    EXPECT_EQ(cache.Count(), 1u);
    TCharMap identity;
    std::iota(identity.begin(), identity.end(), 0);
    EXPECT_EQ(first, identity);

    TCharMap copy{};
    cache.GetCharMap(0, 0, copy);
    EXPECT_EQ(copy, identity);
    EXPECT_EQ(cache.Count(), 1u);

    cache.GetCharMap(kGerman, 0);
    cache.GetCharMap(kGerman, kSortGermanPhoneBook);
    EXPECT_EQ(cache.Count(), 3u);
    cache.Clear();
    EXPECT_EQ(cache.Count(), 0u);
}

TEST(CharMaps, LanguageMapOrdersByTheCollation) {
    TCharMap map{};
    BuildCharMap(kEnglish, 0, map);
    // a permutation of all bytes
    TCharMap sorted = map;
    std::sort(sorted.begin(), sorted.end());
    TCharMap identity;
    std::iota(identity.begin(), identity.end(), 0);
    ASSERT_EQ(sorted, identity);

    auto position = [&](int byte) { return std::find(map.begin(), map.end(), byte) - map.begin(); };
    EXPECT_EQ(map[0], 0);  // NUL is the lowest character
    EXPECT_LT(position('9'), position('a'));
    EXPECT_LT(position('a'), position('A'));
    EXPECT_LT(position('A'), position('b'));
    EXPECT_LT(position('B'), position('c'));
    // neighbours are in collation order; equal characters stand together in byte order
    for (size_t k = 1; k < 256; ++k) {
        int c = CompareCharLocale(kEnglish, 0, static_cast<char>(map[k - 1]), static_cast<char>(map[k]));
        EXPECT_LE(c, 0) << k;
        if (c == 0) {
            EXPECT_LT(map[k - 1], map[k]) << k;
        }
    }
}

TEST(CharMaps, ProcessWideCache) {
    DoneLanguageCharMaps();
    EXPECT_EQ(LanguageCharMaps(), nullptr);
    InitLanguageCharMaps();
    TLanguageCharMapsList* cache = LanguageCharMaps();
    ASSERT_NE(cache, nullptr);
    InitLanguageCharMaps();
    EXPECT_EQ(LanguageCharMaps(), cache);
    DoneLanguageCharMaps();
    EXPECT_EQ(LanguageCharMaps(), nullptr);
}

TEST(LanguageStringList, SortedAddUsesTheCollation) {
    TLanguageStringList list(kGerman, 0);
    list.SetSorted(true);
    for (const char* word : {"Zebra", "\xC4pfel", "apfel", "Birne", "banane"}) list.Add(word);
    // Äpfel and apfel are equal with case ignored: the second is dropped
    EXPECT_EQ(list.Items(), (std::vector<std::string>{"\xC4pfel", "banane", "Birne", "Zebra"}));
    int index = -1;
    EXPECT_TRUE(list.Find("BIRNE", index));
    EXPECT_EQ(index, 2);
    EXPECT_FALSE(list.Find("Kirsche", index));
    EXPECT_EQ(index, 3);
    EXPECT_EQ(list.IndexOf("zebra"), 3);
    EXPECT_EQ(list.IndexOf("Kirsche"), -1);
}

TEST(LanguageStringList, LanguageZeroSortsByUpperCasedBytes) {
    TLanguageStringList list;
    for (const char* word : {"b", "C", "a", "_"}) list.Add(word);
    EXPECT_EQ(list.IndexOf("A"), 2);  // unsorted: linear search, case ignored
    list.SetSorted(true);
    EXPECT_EQ(list.Items(), (std::vector<std::string>{"a", "b", "C", "_"}));
}

TEST(LanguageStringList, Duplicates) {
    TLanguageStringList list(kEnglish, 0);
    list.SetSorted(true);
    list.SetDuplicates(TDuplicates::dupAccept);
    list.Add("beta");
    list.Add("alpha");
    list.Add("Beta");
    list.Add("gamma");
    ASSERT_EQ(list.Count(), 4);
    int index = -1;
    EXPECT_TRUE(list.Find("BETA", index));
    EXPECT_EQ(index, 1);  // the first of the two equal items

    TLanguageStringList unique(kEnglish, 0);
    unique.SetSorted(true);
    EXPECT_EQ(unique.Add("one"), 0);
    EXPECT_EQ(unique.Add("two"), 1);
    EXPECT_EQ(unique.Add("ONE"), 0);  // ignored: the index of the one already there
    EXPECT_EQ(unique.Count(), 2);
    unique.SetDuplicates(TDuplicates::dupError);
    EXPECT_THROW(unique.Add("Two"), rtl::Exception);
    EXPECT_EQ(unique.Count(), 2);
}

TEST(LanguageStringList, FindPartialSearchesPrefixes) {
    TLanguageStringList list(kEnglish, 0);
    list.SetSorted(true);
    list.SetDuplicates(TDuplicates::dupAccept);
    for (const char* word : {"data", "database", "date", "dog", "cat"}) list.Add(word);
    // prefix "dat": the search lands on the first item starting with it
    int index = 0;
    EXPECT_TRUE(list.FindPartial("dat", index, 3));
    EXPECT_EQ(list[index], "data");
    // starting further on skips the items before
    index = 3;
    EXPECT_TRUE(list.FindPartial("dat", index, 3));
    EXPECT_EQ(list[index], "date");
    index = 4;
    EXPECT_FALSE(list.FindPartial("dat", index, 3));
    EXPECT_EQ(index, 4);
    index = 0;
    EXPECT_FALSE(list.FindPartial("ex", index, 2));
    EXPECT_EQ(index, 5);
    index = -4;  // out-of-range starts are clamped
    EXPECT_TRUE(list.FindPartial("DOG", index, 3));
    EXPECT_EQ(index, 4);
}

TEST(LanguageStringList, ListOperations) {
    TLanguageStringList list;
    list.Add("x");
    list.Insert(0, "y");
    EXPECT_EQ(list[0], "y");
    list.Delete(1);
    EXPECT_EQ(list.Count(), 1);
    EXPECT_THROW(list[1], rtl::Exception);
    EXPECT_THROW(list.Delete(-1), rtl::Exception);
    EXPECT_THROW(list.Insert(3, "z"), rtl::Exception);
    list.SetSorted(true);
    EXPECT_THROW(list.Insert(0, "z"), rtl::Exception);
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
}

}  // namespace
