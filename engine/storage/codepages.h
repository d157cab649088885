// Byte-to-Unicode tables of the single-byte code pages the collators read (874 and 1250 to
// 1258). Every byte has its own character: bytes a code page leaves undefined map to the
// private-use characters U+F700 + byte, so the mapping can always be reversed.
#pragma once

#include <cstdint>

namespace kavori {

// The 256-entry table of a code page, nullptr for a code page without one.
const char16_t* CodePageToUnicodeTable(uint16_t codePage);

// First private-use character standing for an undefined byte (U+F700 + byte).
constexpr char16_t kUndefinedByteBase = 0xF700;

}  // namespace kavori
