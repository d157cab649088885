// Sets of characters (the space and include characters that cut a text into full-text words) and
// the default full-text parameters of a table.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/storage/collation.h"

namespace kavori {

// A bit per byte value: bit n % 8 of byte n / 8 (least significant bit first) is set when
// character n belongs to the set.
using TCharSet = std::array<uint8_t, 32>;

inline bool CharSetHas(const TCharSet& set, unsigned char c) { return (set[c >> 3] >> (c & 7)) & 1; }
inline void CharSetAdd(TCharSet& set, unsigned char c) { set[c >> 3] = static_cast<uint8_t>(set[c >> 3] | (1u << (c & 7))); }
inline bool CharSetEmpty(const TCharSet& set) {
    for (uint8_t b : set) {
        if (b != 0) return false;
    }
    return true;
}

// The members from byte 1 to 255 in ascending order (byte 0 is never listed).
std::string CharSetToStr(const TCharSet& set);
// Exactly the characters of the text.
TCharSet StrToCharSet(std::string_view text);

// Bytes 1 to 32 and every operator character.
TCharSet BuildSpaceChars();
// Every byte from 33 to 255 that may stand in an identifier after its first character (digits,
// letters, '_' and bytes 128 to 254).
TCharSet BuildIncludeChars();

// The 22 default stop words, in their order.
inline constexpr std::array<std::string_view, 22> kDefaultStopWords = {
    "A",  "AN", "AND", "BE", "FOR",  "HOW",  "IN",   "IS",   "IT",    "OF",  "ON",
    "OR", "THAT", "THE", "THIS", "TO", "WAS", "WHAT", "WHEN", "WHICH", "WHY", "WILL"};

// Appends the default stop words to `stopWords` and returns both default sets.
void InitTextIndexDefaults(TLanguageStringList& stopWords, TCharSet& spaceChars, TCharSet& includeChars);

}  // namespace kavori
