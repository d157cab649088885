// Arithmetic on the keys of one index: padding a key after a prefix with the lowest or highest
// values, the lowest and highest possible keys, and the successor or predecessor of a key prefix.
//
// Keys compare as unsigned bytes, except the text bytes of string key fields (and the word of the
// full-text index) on a table with a language, which compare in the order of the table's
// collation map. A string field's null byte is always a plain byte. The full-text index keeps its
// own layout whatever the language: bytes 0-2 (marker and field number), the word in bytes 3-63,
// the record id in bytes 64-67.
#pragma once

#include <array>
#include <cstdint>

#include "engine/storage/collation.h"
#include "engine/storage/field_types.h"

namespace kavori {

// Longest key of any index: 522 bytes of field segments and the record id of a non-unique index.
// Every search, range, scratch and position key buffer has this size.
constexpr int32_t kKeyBufferSize = 528;

// Index numbers of a cursor besides 0 (primary) and 1-30 (secondary).
constexpr uint8_t kRecordStatusIndex = 31;
constexpr uint8_t kFullTextIndex = 32;
constexpr uint8_t kPhysicalOrder = 255;

// Where the key fields of an index lie in its keys.
struct TKeyShape {
    struct TField {
        uint8_t Type = 0;      // engine field type
        uint16_t KeySize = 0;  // key bytes after the field's null byte
        // The field compares in reverse within its index: a descending field of an ascending
        // index on a table with a language, whose key bytes are not inverted. Its padding is
        // reversed with it.
        bool Reversed = false;
    };
    uint8_t IndexNo = 0;
    uint16_t KeyLength = 0;
    uint8_t FieldCount = 0;
    std::array<TField, 16> Fields{};
};

// The collation the text bytes of keys follow: the table's language and sort ids, its collation
// map and the character comparison of that collation (replaceable for tests).
struct TKeyCollation {
    using TCompareChars = int (*)(uint16_t languageId, uint16_t sortId, char c1, char c2);
    uint16_t LanguageId = 0;
    uint16_t SortId = 0;
    const TCharMap* Map = nullptr;
    TCompareChars CompareChars = CompareCharsLocale;

    bool HasLanguage() const { return LanguageId != 0; }
    uint8_t Lowest() const { return (*Map)[0]; }
    uint8_t Highest() const { return (*Map)[255]; }
};

// Keep the first `prefix` bytes; the rest of the key gets the lowest or highest values.
void PadKeyLow(const TKeyShape& shape, const TKeyCollation& collation, uint8_t* key, int prefix);
void PadKeyHigh(const TKeyShape& shape, const TKeyCollation& collation, uint8_t* key, int prefix);
void SetLowestKey(const TKeyShape& shape, const TKeyCollation& collation, uint8_t* key);
void SetHighestKey(const TKeyShape& shape, const TKeyCollation& collation, uint8_t* key);
// Replace the first `prefix` bytes by their successor or predecessor; the bytes after them stay.
// A prefix already at its highest (lowest) stays so.
void IncrementKey(const TKeyShape& shape, const TKeyCollation& collation, uint8_t* key, int prefix);
void DecrementKey(const TKeyShape& shape, const TKeyCollation& collation, uint8_t* key, int prefix);
// The field type of the key field covering the 1-based key position; 0 past the key fields.
uint8_t GetKeyByteType(const TKeyShape& shape, int position);

// Characters in collation order.
uint8_t CollationCharIndex(const TKeyCollation& collation, uint8_t c);
// The next (prior) character of the map that the collation tells apart from `c`; the last
// (first) character of the map when there is none.
uint8_t NextCollationChar(const TKeyCollation& collation, uint8_t c);
uint8_t PriorCollationChar(const TKeyCollation& collation, uint8_t c);
bool IsLowestChar(const TKeyCollation& collation, uint8_t c);
bool IsHighestChar(const TKeyCollation& collation, uint8_t c);

}  // namespace kavori
