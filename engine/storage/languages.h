// The language list and the sort-order names of the LANGUAGE clause, and the look-ups between
// names and ids.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kavori {

// One entry of the language list.
struct TLanguageEntry {
    std::string Name;         // as listed; matched without regard to case
    uint16_t LanguageId;      // primary language in the low 10 bits, sub-language above
    const char* LocaleTag;    // the collator's locale (BCP 47), empty for language 0
    uint16_t CodePage;        // the code page of the language's texts
};

// The process-wide language list (99 entries, "ANSI Standard" with id 0 first).
const std::vector<TLanguageEntry>& LanguageList();

// Position of the first German language; the five German entries follow each other.
constexpr int kFirstGermanLanguage = 48;
constexpr int kLastGermanLanguage = 52;

// Sort-order names.
inline constexpr std::string_view kDefaultOrderName = "Default Order";
inline constexpr std::string_view kGermanPhoneBookOrderName = "German Phone Book Order";

// True when the language list holds the name (case ignored).
bool IsValidLanguageName(std::string_view name);
// The language id of the first entry with the name; 0 when there is none.
uint16_t GetLanguageIdByName(std::string_view name);
// Position of the first entry carrying the id; -1 when there is none.
int IndexOfLanguageId(uint16_t languageId);
// The sort-order names offered at a position of the language list: "Default Order", and for
// the German languages also "German Phone Book Order". The list is cleared first.
void GetSortOrderNames(int position, std::vector<std::string>& list);
// True when the name is offered for the language id (case ignored).
bool IsValidSortName(uint16_t languageId, std::string_view name);
// The sort id of the name; 0 when the name is not offered for that language.
uint16_t GetSortIdByName(uint16_t languageId, std::string_view name);

// True when (languageId, sortId) is a collation this engine supports: a language of the list
// with sort 0, or a German language with the phone-book sort 1.
bool IsValidCollation(uint16_t languageId, uint16_t sortId);

// The list entry of a language id, nullptr when it is not in the list.
const TLanguageEntry* FindLanguageEntry(uint16_t languageId);

}  // namespace kavori
