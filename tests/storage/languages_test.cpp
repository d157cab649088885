/*
 * Pins down the language list and the look-ups by name, id and position that rest on it, together
 * with the sort orders offered for each language. Positions in the list count as results here, so
 * inserting or moving an entry breaks these tests. The look-ups signal a miss with -1, 0 or a null
 * pointer, and since 0 is also a real id, validity is tested separately.
 */
#include "engine/storage/languages.h"

#include <gtest/gtest.h>

#include <set>

using namespace kavori;

namespace {

TEST(LanguageList, HoldsTheNinetyNineLanguagesInOrder) {
    const auto& list = LanguageList();
    // An assertion rather than an expectation, because the fixed positions below, up to 98, must
    // exist before they are read.
    ASSERT_EQ(list.size(), 99u);
    EXPECT_EQ(list[0].Name, "ANSI Standard");
    EXPECT_EQ(list[0].LanguageId, 0x0000);
    EXPECT_EQ(list[28].Name, "English (USA)");
    EXPECT_EQ(list[28].LanguageId, 0x0409);
    EXPECT_EQ(list[65].Name, "Portuguese (Standard)");
    EXPECT_EQ(list[65].LanguageId, 0x0816);
    EXPECT_EQ(list[97].Name, "Ukranian");
    EXPECT_EQ(list[97].LanguageId, 0x0422);
    EXPECT_EQ(list[98].Name, "Vietnamese");
    EXPECT_EQ(list[98].LanguageId, 0x042A);
    for (int i = kFirstGermanLanguage; i <= kLastGermanLanguage; ++i) {
        // Searching backwards from position 0 can match at the start alone, so this tests for the
        // beginning "German (".
        EXPECT_EQ(list[static_cast<size_t>(i)].Name.rfind("German (", 0), 0u) << i;
        // The low ten bits hold the primary language: 0x0C07 & 0x3FF gives 7, as does 0x0407.
        EXPECT_EQ(list[static_cast<size_t>(i)].LanguageId & 0x3FF, 7) << i;
    }
}

TEST(LanguageList, IdsAndNamesAreUniqueAndEveryLanguageHasACodePageAndLocale) {
    std::set<uint16_t> ids;
    std::set<std::string> names;
    for (const auto& entry : LanguageList()) {
        EXPECT_TRUE(ids.insert(entry.LanguageId).second) << entry.Name;
        EXPECT_TRUE(names.insert(entry.Name).second) << entry.Name;
        EXPECT_NE(entry.CodePage, 0) << entry.Name;
        // Id 0 may lack a locale tag, but it still needs a code page.
        if (entry.LanguageId != 0) {
            EXPECT_STRNE(entry.LocaleTag, "") << entry.Name;
        }
    }
}

TEST(LanguageLookups, ByNameIgnoreCase) {
    struct Case {
        const char* name;
        bool valid;
        uint16_t id;
    } cases[] = {
        {"English (USA)", true, 0x0409},
        {"english (usa)", true, 0x0409},
        {"ENGLISH (USA)", true, 0x0409},
        {"ukranian", true, 0x0422},
        {"Ukrainian", false, 0},  // the list keeps its own spelling
        {"ANSI Standard", true, 0},
        {"Klingon", false, 0},
        {"", false, 0},
        {"English (USA) ", false, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsValidLanguageName(c.name), c.valid) << c.name;
        // An unknown name gives 0, which is also the id of "ANSI Standard"; only the validity
        // check above tells the two apart.
        EXPECT_EQ(GetLanguageIdByName(c.name), c.id) << c.name;
    }
}

TEST(LanguageLookups, IndexOfLanguageId) {
    EXPECT_EQ(IndexOfLanguageId(0), 0);
    EXPECT_EQ(IndexOfLanguageId(0x0407), 48);
    EXPECT_EQ(IndexOfLanguageId(0x0C07), 50);
    EXPECT_EQ(IndexOfLanguageId(0x0422), 97);
    // A bare primary language without its upper bits matches no entry.
    EXPECT_EQ(IndexOfLanguageId(0x0007), -1);
    EXPECT_EQ(IndexOfLanguageId(0xFFFF), -1);
}

TEST(SortOrderNames, GermanLanguagesOfferThePhoneBookOrder) {
    // The leftover entry proves that the call replaces the contents instead of appending.
    std::vector<std::string> names = {"left over"};
    GetSortOrderNames(IndexOfLanguageId(0x0C07), names);  // German (Austrian)
    EXPECT_EQ(names, (std::vector<std::string>{"Default Order", "German Phone Book Order"}));
    GetSortOrderNames(IndexOfLanguageId(0x0409), names);
    EXPECT_EQ(names, (std::vector<std::string>{"Default Order"}));
    GetSortOrderNames(-1, names);
    EXPECT_EQ(names, (std::vector<std::string>{"Default Order"}));
    // Positions 47 and 53 get one name each, so the second order stays within 48 to 52.
    GetSortOrderNames(47, names);
    EXPECT_EQ(names.size(), 1u);
    GetSortOrderNames(53, names);
    EXPECT_EQ(names.size(), 1u);
}

TEST(SortOrderNames, ValidityAndIds) {
    struct Case {
        uint16_t language;
        const char* name;
        bool valid;
        uint16_t sortId;
    } cases[] = {
        {0x0407, "German Phone Book Order", true, 1},
        {0x0407, "german phone book order", true, 1},
        {0x1407, "German Phone Book Order", true, 1},
        {0x0407, "Default Order", true, 0},
        {0x0409, "german phone book order", false, 0},
        {0x0409, "Default Order", true, 0},
        {0x0000, "Default Order", true, 0},
        {0x0000, "German Phone Book Order", false, 0},
        {0x7777, "default order", true, 0},  // an id outside the list is offered the default only
        {0x0407, "Phone Book", false, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsValidSortName(c.language, c.name), c.valid) << c.language << " " << c.name;
        // Sort id 0 means either the default order or a refused name.
        EXPECT_EQ(GetSortIdByName(c.language, c.name), c.sortId) << c.language << " " << c.name;
    }
}

TEST(Collations, OnlyListedPairsAreValid) {
    EXPECT_TRUE(IsValidCollation(0, 0));
    EXPECT_TRUE(IsValidCollation(0x0409, 0));
    EXPECT_TRUE(IsValidCollation(0x0407, 1));
    EXPECT_TRUE(IsValidCollation(0x1407, 1));
    EXPECT_FALSE(IsValidCollation(0, 1));
    EXPECT_FALSE(IsValidCollation(0x0409, 1));
    EXPECT_FALSE(IsValidCollation(0x0407, 2));
    // Stricter than the sort names, where the same unlisted id is still offered the default order.
    EXPECT_FALSE(IsValidCollation(0x7777, 0));
    // Must stop the test on null, because the next line reads through the pointer.
    ASSERT_NE(FindLanguageEntry(0x0419), nullptr);
    EXPECT_EQ(FindLanguageEntry(0x0419)->Name, "Russian");
    EXPECT_EQ(FindLanguageEntry(0x7777), nullptr);
}

}  // namespace
