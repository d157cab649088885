// Name rules shared by the checks of field and index descriptors, and the names of a table's
// other files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/storage/collation.h"

namespace kavori::verify {

constexpr size_t kMaxNameLength = 30;

// Without leading and trailing blanks and control characters.
inline std::string TrimName(std::string_view text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && static_cast<uint8_t>(text[begin]) <= ' ') ++begin;
    while (end > begin && static_cast<uint8_t>(text[end - 1]) <= ' ') --end;
    return std::string(text.substr(begin, end - begin));
}

// A name must begin with a letter, '_' or a byte from 128 to 254.
inline bool GoodFirstCharacter(std::string_view name) {
    if (name.empty()) return false;
    const uint8_t c = static_cast<uint8_t>(AnsiUpperChar(name[0]));
    return (c >= 'A' && c <= 'Z') || c == '_' || (c >= 128 && c <= 254);
}

inline std::string CutName(std::string name) {
    if (name.size() > kMaxNameLength) name.resize(kMaxNameLength);
    return name;
}

// The file name with `extension` (".DBK") in place of its own, or added when it has none.
inline std::string WithExtension(const std::string& fileName, std::string_view extension) {
    const size_t dot = fileName.find_last_of('.');
    const size_t slash = fileName.find_last_of('/');
    const size_t stem = dot != std::string::npos && (slash == std::string::npos || dot > slash) ? dot : fileName.size();
    return fileName.substr(0, stem) + std::string(extension);
}

// A line's ending in each mode: the verify text, the repair text, or the repair text of a finding
// that is left as it is.
inline std::string Suffix(bool verifyOnly, bool fixable, std::string_view verifyText = "") {
    if (verifyOnly) return std::string(verifyText);
    return std::string(verifyText) + (fixable ? ", error fixed" : ", error cannot be fixed");
}

}  // namespace kavori::verify
