/*
 * Converts character sets between their bitmap form and text, and builds the default space set,
 * include set and stop words for full-text indexing by putting each byte value to the operator and
 * identifier tests.
 */
#include "engine/core/char_sets.h"

#include "engine/storage/char_classes.h"

namespace kavori {

std::string CharSetToStr(const TCharSet& set) {
    std::string text;
    // The counter is an int because an unsigned char would wrap from 255 to 0 and the loop would
    // not end.
    for (int c = 1; c <= 255; ++c) {
        if (CharSetHas(set, static_cast<unsigned char>(c))) text.push_back(static_cast<char>(c));
    }
    return text;
}

TCharSet StrToCharSet(std::string_view text) {
    TCharSet set{};
    for (char c : text) CharSetAdd(set, static_cast<unsigned char>(c));
    return set;
}

TCharSet BuildSpaceChars() {
    TCharSet set{};
    for (int c = 1; c <= 255; ++c) {
        if (c <= 32 || IsOperatorChar(static_cast<unsigned char>(c))) CharSetAdd(set, static_cast<unsigned char>(c));
    }
    return set;
}

TCharSet BuildIncludeChars() {
    TCharSet set{};
    for (int c = 33; c <= 255; ++c) {
        if (IsIdentChar(static_cast<unsigned char>(c))) CharSetAdd(set, static_cast<unsigned char>(c));
    }
    return set;
}

void InitTextIndexDefaults(TLanguageStringList& stopWords, TCharSet& spaceChars, TCharSet& includeChars) {
    for (std::string_view word : kDefaultStopWords) stopWords.Add(word);
    spaceChars = BuildSpaceChars();
    includeChars = BuildIncludeChars();
}

}  // namespace kavori
