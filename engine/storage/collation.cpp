/*
 * Compares, case-maps and sorts single-byte texts under a language's rules. Each language and sort
 * id leads to one cached set of ICU collators and case tables. Texts pass through the code page
 * table into UTF-16 before ICU compares them, while case mapping is a plain byte lookup in tables
 * prepared beforehand. Language 0 and languages outside the list go by Windows-1252 bytes instead.
 * The character maps and the string list are built on the same comparison, so their order follows
 * it. The shared list of character maps exists only between its init and done calls.
 */
#include "engine/storage/collation.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <unordered_map>

#include <unicode/uchar.h>
#include <unicode/ucol.h>
#include <unicode/uloc.h>
#include <unicode/ustring.h>

#include "engine/storage/codepages.h"
#include "engine/storage/languages.h"
#include "platform/rtl/exceptions.h"

namespace kavori {

// ---------------------------------------------------------------------------------------
// Windows-1252 helpers

std::string AnsiUpperCase(std::string_view text) {
    std::string result(text);
    for (char& c : result) c = AnsiUpperChar(c);
    return result;
}

std::string AnsiLowerCase(std::string_view text) {
    std::string result(text);
    for (char& c : result) c = AnsiLowerChar(c);
    return result;
}

namespace {

// The text of a view: up to its first NUL byte, and at most `length` bytes when `length` is
// not 0.
std::string_view TextOf(std::string_view s, size_t length) {
    // The NUL cut comes first and the length limit applies to what is left: "abc", NUL, "def"
    // gives "abc" for length 5 and "ab" for length 2.
    size_t end = s.find('\0');
    if (end != std::string_view::npos) s = s.substr(0, end);
    if (length != 0 && s.size() > length) s = s.substr(0, length);
    return s;
}

int Sign(int value) { return value < 0 ? -1 : (value > 0 ? 1 : 0); }

// Byte order of two texts, optionally after the Windows-1252 upper-case mapping; a text that is
// a prefix of the other is lower.
int CompareExact(std::string_view s1, std::string_view s2, bool ignoreCase) {
    size_t n = std::min(s1.size(), s2.size());
    for (size_t i = 0; i < n; ++i) {
        uint8_t a = static_cast<uint8_t>(s1[i]);
        uint8_t b = static_cast<uint8_t>(s2[i]);
        if (ignoreCase) {
            a = kAnsiUpperTable[a];
            b = kAnsiUpperTable[b];
        }
        if (a != b) return a < b ? -1 : 1;
    }
    if (s1.size() == s2.size()) return 0;
    return s1.size() < s2.size() ? -1 : 1;
}

}  // namespace

// Unlike CompareTextLocale this does not stop at a NUL byte: the full views are compared, embedded
// NULs included.
int AnsiCompareText(std::string_view s1, std::string_view s2) { return CompareExact(s1, s2, true); }

namespace {

// Everything a language of the list needs to compare and case-map: its code page, its case
// tables and its two collators (case counted, case ignored). Built once per (language, sort)
// and kept for the life of the process.
struct TLanguageCollation {
    // Points to a shared code page table, which the destructor leaves alone; only the collators
    // are owned.
    const char16_t* ToUnicode = nullptr;
    // Indexed by byte and giving a byte, so mapping never changes a text's length.
    uint8_t Upper[256] = {};
    uint8_t Lower[256] = {};
    UCollator* CaseCollator = nullptr;    // primary strength with the case level
    UCollator* NoCaseCollator = nullptr;  // primary strength

    ~TLanguageCollation() {
        if (CaseCollator) ucol_close(CaseCollator);
        if (NoCaseCollator) ucol_close(NoCaseCollator);
    }
};

// Returns a collator the caller must close, or nullptr when ICU cannot open or configure it;
// comparisons then fall back to byte order.
UCollator* OpenCollator(const char* icuLocale, bool ignoreCase) {
    UErrorCode status = U_ZERO_ERROR;
    UCollator* collator = ucol_open(icuLocale, &status);
    if (U_FAILURE(status)) {
        if (collator) ucol_close(collator);
        return nullptr;
    }
    // Primary strength looks at base letters only, so accents that are not separate letters in the
    // language do not count. The case level adds case back without adding accents: "a" and "A"
    // then differ, but "a" and "á" are still equal in a language such as English.
    ucol_setStrength(collator, UCOL_PRIMARY);
    ucol_setAttribute(collator, UCOL_CASE_LEVEL, ignoreCase ? UCOL_OFF : UCOL_ON, &status);
    // Spaces and punctuation count as characters of their own, so "a b" and "ab" are different
    // texts. ICU setters do nothing once status holds a failure, so the single check after the
    // last one covers all three.
    ucol_setAttribute(collator, UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, &status);
    // Lets a letter followed by a combining mark match its precomposed form; code page 1258 has
    // such marks as separate bytes.
    ucol_setAttribute(collator, UCOL_NORMALIZATION_MODE, UCOL_ON, &status);
    if (U_FAILURE(status)) {
        ucol_close(collator);
        return nullptr;
    }
    return collator;
}

// Fills the case tables of a code page under the language's case rules. A character keeps its
// byte when its other case is not exactly one character of the code page.
void BuildCaseTables(TLanguageCollation& lc, const char* icuLocale) {
    std::unordered_map<char16_t, uint8_t> toByte;
    // The reverse table is filled from 255 down, so the lowest byte would win if two bytes had the
    // same character.
    for (int b = 255; b >= 0; --b) toByte[lc.ToUnicode[b]] = static_cast<uint8_t>(b);
    for (int b = 0; b < 256; ++b) {
        lc.Upper[b] = lc.Lower[b] = static_cast<uint8_t>(b);
        UChar source = lc.ToUnicode[b];
        // Undefined bytes stand as private-use characters without a case, so they keep the
        // identity mapping set above.
        if (source >= kUndefinedByteBase && source <= kUndefinedByteBase + 0xFF) continue;
        for (int upper = 0; upper < 2; ++upper) {
            UChar mapped[8];
            UErrorCode status = U_ZERO_ERROR;
            int32_t n = upper ? u_strToUpper(mapped, 8, &source, 1, icuLocale, &status)
                              : u_strToLower(mapped, 8, &source, 1, icuLocale, &status);
            // A mapping to several characters does not fit a byte table: "ß" becomes "SS", n is 2
            // and the byte stays as it is.
            if (U_FAILURE(status) || n != 1) continue;
            auto found = toByte.find(mapped[0]);
            // The other case may be missing from the code page: in 1252 the upper case of the
            // micro sign is a Greek capital letter, so its byte is kept.
            if (found == toByte.end()) continue;
            (upper ? lc.Upper : lc.Lower)[b] = found->second;
        }
    }
}

// A function-local static is constructed on first use, so the lock is ready even for a comparison
// made during static initialisation.
std::recursive_mutex& CollationCacheLock() {
    static std::recursive_mutex lock;
    return lock;
}

// The collation of (languageId, sortId); nullptr when it compares exactly (language 0, or a
// language id outside the list, which table opening refuses before any comparison).
const TLanguageCollation* FindCollation(uint16_t languageId, uint16_t sortId) {
    if (languageId == 0) return nullptr;
    const TLanguageEntry* entry = FindLanguageEntry(languageId);
    if (entry == nullptr) return nullptr;
    // The phone-book order exists only for the German languages; any other sort id means the
    // language's default order.
    bool phoneBook = sortId == kSortGermanPhoneBook && IsValidCollation(languageId, sortId);
    // Bit 16 holds the phone-book choice and the low 16 bits the language: language 7 gives 7, or
    // 65,543 with phone-book order. Other sort ids do not enter the key, so they share the
    // language's default collation.
    uint32_t key = (static_cast<uint32_t>(phoneBook) << 16) | languageId;

    // Collations are never freed before the process ends, so the last one a thread used can
    // be kept without the lock.
    thread_local uint32_t lastKey = 0;
    // A null pointer marks that lastKey means nothing yet; both are set together at the end.
    thread_local const TLanguageCollation* last = nullptr;
    if (last != nullptr && lastKey == key) return last;

    static std::map<uint32_t, std::unique_ptr<TLanguageCollation>> cache;
    // Held while a collation is built as well, so two threads asking for the same new key cannot
    // both build it. Callers use the result without the lock, which works because an entry is not
    // changed after it enters the map.
    std::lock_guard<std::recursive_mutex> guard(CollationCacheLock());
    auto found = cache.find(key);
    if (found == cache.end()) {
        auto lc = std::make_unique<TLanguageCollation>();
        lc->ToUnicode = CodePageToUnicodeTable(entry->CodePage);
        // BuildCaseTables and TUnicodeText index this table without a null check, so it must be
        // set before the entry is used.
        if (lc->ToUnicode == nullptr) lc->ToUnicode = CodePageToUnicodeTable(1252);
        // The phone-book order is the same for every German language (umlauts as two letters,
        // u-umlaut as "ue"); some regions' own phone-book tailorings differ, so take the common one.
        std::string tag = phoneBook ? "de-u-co-phonebk" : entry->LocaleTag;
        char icuLocale[ULOC_FULLNAME_CAPACITY] = {};
        UErrorCode status = U_ZERO_ERROR;
        uloc_forLanguageTag(tag.c_str(), icuLocale, sizeof icuLocale, nullptr, &status);
        if (U_FAILURE(status)) icuLocale[0] = '\0';
        // A collator that fails to open stays nullptr in the cached entry and is not tried again.
        // The case tables are still built, so case mapping keeps the language's rules even when
        // comparison falls back to bytes.
        lc->CaseCollator = OpenCollator(icuLocale, false);
        lc->NoCaseCollator = OpenCollator(icuLocale, true);
        BuildCaseTables(*lc, icuLocale);
        found = cache.emplace(key, std::move(lc)).first;
    }
    last = found->second.get();
    lastKey = key;
    return last;
}

// The Unicode form of a text under a code page; short texts stay on the stack.
class TUnicodeText {
public:
    // Each byte becomes exactly one UTF-16 unit, so the length carries over. Up to 256 characters
    // fit in Local; 257 go to the heap. For a short text Data points into this very object, so it
    // must be used where it was made and not copied.
    TUnicodeText(const char16_t* toUnicode, std::string_view text) {
        Length = static_cast<int32_t>(text.size());
        if (text.size() > sizeof(Local) / sizeof(Local[0])) {
            Heap.resize(text.size());
            Data = Heap.data();
        } else {
            Data = Local;
        }
        for (size_t i = 0; i < text.size(); ++i) Data[i] = toUnicode[static_cast<uint8_t>(text[i])];
    }
    const UChar* Chars() const { return Data; }
    int32_t Size() const { return Length; }

private:
    UChar Local[256];
    std::vector<UChar> Heap;
    UChar* Data;
    int32_t Length;
};

int CompareWithCollator(const TLanguageCollation& lc, std::string_view s1, std::string_view s2, bool ignoreCase) {
    const UCollator* collator = ignoreCase ? lc.NoCaseCollator : lc.CaseCollator;
    // The fallback order is that of Windows-1252 bytes, whatever the language's code page.
    if (collator == nullptr) return CompareExact(s1, s2, ignoreCase);
    TUnicodeText u1(lc.ToUnicode, s1);
    TUnicodeText u2(lc.ToUnicode, s2);
    // The lengths are passed explicitly because the converted texts have no terminating NUL.
    return Sign(ucol_strcoll(collator, u1.Chars(), u1.Size(), u2.Chars(), u2.Size()));
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Comparison and case mapping

int CompareTextLocale(uint16_t languageId, uint16_t sortId, std::string_view s1, std::string_view s2,
                      size_t length, bool ignoreCase) {
    // Both texts are cut in bytes before conversion. A result of 0 means equal under the
    // collation, not identical bytes, as accents may be ignored.
    std::string_view t1 = TextOf(s1, length);
    std::string_view t2 = TextOf(s2, length);
    const TLanguageCollation* lc = FindCollation(languageId, sortId);
    if (lc == nullptr) return CompareExact(t1, t2, ignoreCase);
    return CompareWithCollator(*lc, t1, t2, ignoreCase);
}

// With a collator, case counts. Without one the upper-cased bytes are compared, so 'a' and 'A'
// give 0.
int CompareCharLocale(uint16_t languageId, uint16_t sortId, char c1, char c2) {
    const TLanguageCollation* lc = FindCollation(languageId, sortId);
    if (lc == nullptr || lc->CaseCollator == nullptr) {
        uint8_t a = kAnsiUpperTable[static_cast<uint8_t>(c1)];
        uint8_t b = kAnsiUpperTable[static_cast<uint8_t>(c2)];
        return a < b ? -1 : (a > b ? 1 : 0);
    }
    // A NUL character is the empty text.
    return CompareWithCollator(*lc, std::string_view(&c1, c1 != '\0'), std::string_view(&c2, c2 != '\0'), false);
}

int CompareCharsLocale(uint16_t languageId, uint16_t sortId, char c1, char c2) {
    return CompareCharLocale(languageId, sortId, c1, c2);
}

namespace {

// Maps in place, byte for byte, and stops at the first NUL or after length bytes, whichever comes
// first. In a std::string, whatever follows an embedded NUL stays unmapped.
void MapCase(uint16_t languageId, uint16_t sortId, char* text, size_t length, bool upper) {
    const uint8_t* table = upper ? kAnsiUpperTable : kAnsiLowerTable;
    if (const TLanguageCollation* lc = FindCollation(languageId, sortId)) table = upper ? lc->Upper : lc->Lower;
    for (size_t i = 0; i < length && text[i] != '\0'; ++i)
        text[i] = static_cast<char>(table[static_cast<uint8_t>(text[i])]);
}

}  // namespace

void LocaleUpperCase(uint16_t languageId, uint16_t sortId, std::string& text) {
    MapCase(languageId, sortId, text.data(), text.size(), true);
}

void LocaleUpperCase(uint16_t languageId, uint16_t sortId, char* text, size_t length) {
    MapCase(languageId, sortId, text, length, true);
}

void LocaleLowerCase(uint16_t languageId, uint16_t sortId, std::string& text) {
    MapCase(languageId, sortId, text.data(), text.size(), false);
}

void LocaleLowerCase(uint16_t languageId, uint16_t sortId, char* text, size_t length) {
    MapCase(languageId, sortId, text, length, false);
}

// ---------------------------------------------------------------------------------------
// Collation maps

void BuildCharMap(uint16_t languageId, uint16_t sortId, TCharMap& map) {
    // The identity order is the starting point and also the final answer when there is no
    // collator.
    for (int k = 0; k < 256; ++k) map[static_cast<size_t>(k)] = static_cast<uint8_t>(k);
    const TLanguageCollation* lc = FindCollation(languageId, sortId);
    if (lc == nullptr || lc->CaseCollator == nullptr) return;
    // The result lists the bytes by rank: map[0] is the lowest byte, not the rank of byte 0.
    // Accented letters can compare equal to their base letter, and the stable sort keeps such ties
    // in byte order, which makes the map reproducible.
    std::stable_sort(map.begin(), map.end(), [&](uint8_t a, uint8_t b) {
        return CompareCharLocale(languageId, sortId, static_cast<char>(a), static_cast<char>(b)) < 0;
    });
}

TLanguageCharMapsList::TLanguageCharMapsList() { Maps.reserve(256); }

TLanguageCharMapsList::~TLanguageCharMapsList() { Clear(); }

// Destroys the maps, so references handed out by GetCharMap are invalid afterwards. Code that
// keeps such a reference can hold Lock to keep other threads from clearing.
void TLanguageCharMapsList::Clear() {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    Maps.clear();
}

// The mutex is recursive, so a thread holding it may still call the other methods.
void TLanguageCharMapsList::Lock() { FLock.lock(); }

void TLanguageCharMapsList::Unlock() { FLock.unlock(); }

// Finds the map by a linear search or builds it on first request. Entries are allocated
// separately, so a returned reference stays valid while further maps are added, until Clear. The
// sort id is compared as given: two ids leading to the same collation still get a map each.
const TCharMap& TLanguageCharMapsList::GetCharMap(uint16_t languageId, uint16_t sortId) {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    for (const auto& entry : Maps)
        if (entry->LanguageId == languageId && entry->SortId == sortId) return entry->Map;
    auto entry = std::make_unique<TEntry>();
    entry->LanguageId = languageId;
    entry->SortId = sortId;
    BuildCharMap(languageId, sortId, entry->Map);
    Maps.push_back(std::move(entry));
    return Maps.back()->Map;
}

// Copies while the lock is held, so the caller's map does not depend on a later Clear. The inner
// call takes the same lock again.
void TLanguageCharMapsList::GetCharMap(uint16_t languageId, uint16_t sortId, TCharMap& map) {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    map = GetCharMap(languageId, sortId);
}

size_t TLanguageCharMapsList::Count() {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    return Maps.size();
}

namespace {
std::atomic<TLanguageCharMapsList*> gLanguageCharMaps{nullptr};
}

void InitLanguageCharMaps() {
    // The test and the store are separate steps, so calls to this function must not run at the
    // same time.
    if (gLanguageCharMaps.load() == nullptr) gLanguageCharMaps.store(new TLanguageCharMapsList());
}

// The pointer is taken out before the list is deleted, so a repeated call deletes nullptr, which
// does nothing. Pointers obtained earlier are no longer valid.
void DoneLanguageCharMaps() { delete gLanguageCharMaps.exchange(nullptr); }

TLanguageCharMapsList* LanguageCharMaps() { return gLanguageCharMaps.load(); }

// ---------------------------------------------------------------------------------------
// TLanguageStringList

void TLanguageStringList::SetSorted(bool value) {
    // Sorts only when the flag goes from off to on; switching it off leaves the items in their
    // present order.
    if (value && !FSorted) Sort();
    FSorted = value;
}

const std::string& TLanguageStringList::operator[](int index) const {
    if (index < 0 || index >= Count())
        throw rtl::Exception("List index out of bounds (" + std::to_string(index) + ")");
    return FItems[static_cast<size_t>(index)];
}

// In a sorted list Find yields the insertion position, and duplicates are judged by the collation
// without case: with dupIgnore, adding "ABC" to a list holding "abc" returns the index of "abc".
// An unsorted list appends and does not check for duplicates.
int TLanguageStringList::Add(std::string_view text) {
    int index = Count();
    if (FSorted) {
        if (Find(text, index)) {
            if (FDuplicates == TDuplicates::dupIgnore) return index;
            if (FDuplicates == TDuplicates::dupError)
                throw rtl::Exception("String list does not allow duplicates");
        }
    }
    FItems.insert(FItems.begin() + index, std::string(text));
    return index;
}

void TLanguageStringList::Insert(int index, std::string_view text) {
    // A free choice of position could break the order that the binary search relies on.
    if (FSorted) throw rtl::Exception("Operation not allowed on sorted list");
    if (index < 0 || index > Count())
        throw rtl::Exception("List index out of bounds (" + std::to_string(index) + ")");
    FItems.insert(FItems.begin() + index, std::string(text));
}

void TLanguageStringList::Delete(int index) {
    if (index < 0 || index >= Count())
        throw rtl::Exception("List index out of bounds (" + std::to_string(index) + ")");
    FItems.erase(FItems.begin() + index);
}

// A sorted list is searched by halving, an unsorted one from the front. Either way the match
// ignores case.
int TLanguageStringList::IndexOf(std::string_view text) const {
    if (FSorted) {
        int index = 0;
        return Find(text, index) ? index : -1;
    }
    for (int i = 0; i < Count(); ++i)
        if (CompareItems(FItems[static_cast<size_t>(i)], text) == 0) return i;
    return -1;
}

int TLanguageStringList::CompareItems(std::string_view s1, std::string_view s2) const {
    // Sort and Search must order items alike, so both use this language and sort id and ignore
    // case.
    return CompareTextLocale(LanguageId, SortId, s1, s2, 0, true);
}

void TLanguageStringList::Sort() {
    std::stable_sort(FItems.begin(), FItems.end(),
                     [this](const std::string& a, const std::string& b) { return CompareItems(a, b) < 0; });
}

// Binary search from lo to the end; the items must already be in CompareItems order. On a miss,
// index is the first item above the text, which is where it would be inserted.
bool TLanguageStringList::Search(std::string_view text, int& index, int lo, size_t length) const {
    bool found = false;
    int hi = Count() - 1;
    while (hi >= lo) {
        int mid = lo + (hi - lo) / 2;
        int c = CompareTextLocale(LanguageId, SortId, FItems[static_cast<size_t>(mid)], text, length, true);
        if (c < 0) {
            lo = mid + 1;
        } else {
            hi = mid - 1;
            if (c == 0) {
                found = true;
                // Moving lo to mid ends the loop at this match, since hi is already mid - 1. With
                // dupAccept the search goes on to the left to the first equal item: for "b" in b,
                // b, c it goes from item 1 to item 0, where the other modes stop at 1.
                if (FDuplicates != TDuplicates::dupAccept) lo = mid;
            }
        }
    }
    index = lo;
    return found;
}

bool TLanguageStringList::Find(std::string_view text, int& index) const { return Search(text, index, 0, 0); }

bool TLanguageStringList::FindPartial(std::string_view text, int& index, size_t length) const {
    // On entry index is the position to search from, on return the position found. A start at or
    // past the end leaves nothing to search: the result is false and index is Count(). With length
    // 3, "abcd" matches "abc"; length 0 compares whole texts.
    int lo = std::clamp(index, 0, Count());
    return Search(text, index, lo, length);
}

}  // namespace kavori
