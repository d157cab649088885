// Text collation of a table: comparisons, case mappings, the per-process cache of 256-byte
// collation maps and a string list that sorts and searches with a table's collation.
//
// A table's collation is the pair (language id, sort id) kept in its data file header.
// Language 0 is exact: byte order, with the Windows-1252 (US English) case mapping. Every
// other language of the language list (languages.h) compares through a Unicode collator at
// primary strength - accents do not count, case counts unless it is ignored, punctuation
// counts - after its bytes were mapped to Unicode with the language's code page.
//
// Texts are bytes. A text ends at the end of its view or at its first NUL byte, whichever
// comes first, so a fixed-size field buffer can be passed as it stands.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace kavori {

// ---------------------------------------------------------------------------------------
// Windows-1252 case tables (US English mapping); used by language 0 and by every
// case-insensitive comparison of names inside the engine.

extern const uint8_t kAnsiUpperTable[256];
extern const uint8_t kAnsiLowerTable[256];

inline char AnsiUpperChar(char c) { return static_cast<char>(kAnsiUpperTable[static_cast<uint8_t>(c)]); }
inline char AnsiLowerChar(char c) { return static_cast<char>(kAnsiLowerTable[static_cast<uint8_t>(c)]); }

// Upper- or lower-cased copy of a text under the Windows-1252 tables.
std::string AnsiUpperCase(std::string_view text);
std::string AnsiLowerCase(std::string_view text);

// Compares two names without regard to case (Windows-1252 tables): -1, 0 or 1.
int AnsiCompareText(std::string_view s1, std::string_view s2);
// The table maps every byte to one byte: names of different lengths never match.
inline bool AnsiSameText(std::string_view s1, std::string_view s2) {
    return s1.size() == s2.size() && AnsiCompareText(s1, s2) == 0;
}

// ---------------------------------------------------------------------------------------
// Comparison and case mapping.

// Sort id of the German phone-book order.
constexpr uint16_t kSortGermanPhoneBook = 1;

// Compares two texts under the collation (languageId, sortId): -1, 0 or 1.
// `length` 0 compares the whole texts, otherwise at most their first `length` bytes.
// Language 0 compares unsigned bytes, a text that is a prefix of the other being lower; with
// `ignoreCase` both are upper-cased first.
int CompareTextLocale(uint16_t languageId, uint16_t sortId, std::string_view s1, std::string_view s2,
                      size_t length, bool ignoreCase);

// Compares two characters. Language 0: upper-cased with the Windows-1252 table and compared as
// unsigned bytes (case does not count). Other languages: the collator's order with case
// counting and accents not counting.
int CompareCharLocale(uint16_t languageId, uint16_t sortId, char c1, char c2);

// The same comparison of two characters; the entry used by LIKE matching and the filter
// optimiser.
int CompareCharsLocale(uint16_t languageId, uint16_t sortId, char c1, char c2);

// Map a text in place to upper or lower case under the collation's language. The length never
// changes: a character whose other case is not a single character of the code page stays.
// The buffer forms stop at the first NUL byte.
void LocaleUpperCase(uint16_t languageId, uint16_t sortId, std::string& text);
void LocaleUpperCase(uint16_t languageId, uint16_t sortId, char* text, size_t length);
void LocaleLowerCase(uint16_t languageId, uint16_t sortId, std::string& text);
void LocaleLowerCase(uint16_t languageId, uint16_t sortId, char* text, size_t length);

// ---------------------------------------------------------------------------------------
// Collation maps: entry k is the byte value that takes place k when all 256 byte values are
// ordered by the collation (entry 0 the lowest character, entry 255 the highest). Characters
// the collation ranks equal stand next to each other, in byte order among themselves.

using TCharMap = std::array<uint8_t, 256>;

// Builds the map of (languageId, sortId) without caching it. Language 0 gives the identity.
void BuildCharMap(uint16_t languageId, uint16_t sortId, TCharMap& map);

// The per-process cache of collation maps, one entry per (language, sort) pair in use.
class TLanguageCharMapsList {
public:
    struct TEntry {
        uint16_t LanguageId = 0;
        uint16_t SortId = 0;
        TCharMap Map{};
    };

    TLanguageCharMapsList();
    ~TLanguageCharMapsList();
    TLanguageCharMapsList(const TLanguageCharMapsList&) = delete;
    TLanguageCharMapsList& operator=(const TLanguageCharMapsList&) = delete;

    // Frees every cached map.
    void Clear();
    void Lock();
    void Unlock();

    // The cached map of the pair, built and cached first when absent. The reference stays
    // valid until Clear or destruction.
    const TCharMap& GetCharMap(uint16_t languageId, uint16_t sortId);
    // Copies the cached map of the pair into `map`.
    void GetCharMap(uint16_t languageId, uint16_t sortId, TCharMap& map);

    // Number of cached maps.
    size_t Count();

private:
    std::vector<std::unique_ptr<TEntry>> Maps;
    std::recursive_mutex FLock;
};

// The process-wide cache, created by the engine library set-up and freed by its tear-down.
// LanguageCharMaps() is nullptr while the cache does not exist.
void InitLanguageCharMaps();
void DoneLanguageCharMaps();
TLanguageCharMapsList* LanguageCharMaps();

// ---------------------------------------------------------------------------------------
// A string list that sorts and searches with a table's collation (case ignored).

enum class TDuplicates { dupIgnore, dupAccept, dupError };

class TLanguageStringList {
public:
    uint16_t LanguageId = 0;
    uint16_t SortId = 0;

    TLanguageStringList() = default;
    TLanguageStringList(uint16_t languageId, uint16_t sortId) : LanguageId(languageId), SortId(sortId) {}

    // Sorted mode: Add inserts at the collation place and IndexOf searches; switching it on sorts.
    bool Sorted() const { return FSorted; }
    void SetSorted(bool value);
    // How Add treats a text already in a sorted list: ignored (the index of the one there is
    // returned), accepted, or refused with rtl::Exception.
    TDuplicates Duplicates() const { return FDuplicates; }
    void SetDuplicates(TDuplicates value) { FDuplicates = value; }

    int Count() const { return static_cast<int>(FItems.size()); }
    const std::string& operator[](int index) const;
    const std::vector<std::string>& Items() const { return FItems; }

    // Adds a text (at its collation place when sorted) and returns its index.
    int Add(std::string_view text);
    // Inserts at a position; refused with rtl::Exception on a sorted list.
    void Insert(int index, std::string_view text);
    void Delete(int index);
    void Clear() { FItems.clear(); }
    // Index of the text (case ignored under the collation), -1 when absent.
    int IndexOf(std::string_view text) const;

    // Sorts the items with CompareItems (stable).
    void Sort();
    // CompareTextLocale of the two texts under the list's collation, whole texts, case ignored.
    int CompareItems(std::string_view s1, std::string_view s2) const;

    // Binary search of the sorted list: whether an item equals the text (case ignored) and, in
    // `index`, the first equal item when duplicates are accepted, else the equal item met first,
    // or the place where the text would be inserted.
    bool Find(std::string_view text, int& index) const;
    // The same search starting at `index`, comparing only the first `length` bytes (a prefix
    // search when `length` is the text's length).
    bool FindPartial(std::string_view text, int& index, size_t length) const;

private:
    bool Search(std::string_view text, int& index, int lo, size_t length) const;

    std::vector<std::string> FItems;
    bool FSorted = false;
    TDuplicates FDuplicates = TDuplicates::dupIgnore;
};

}  // namespace kavori
