/*
 * Fills and steps index keys in place by walking the byte layout that the key shape describes,
 * where each field takes a null byte followed by its KeySize bytes. The exported padding, extreme
 * and stepping functions only pass a direction flag to PadKey, SetExtremeKey and StepKey. StepKey
 * asks IsCollationByte how a byte steps, then moves it by plain arithmetic or through the
 * character functions at the end, which search the collation map and let CompareChars decide which
 * characters are equal. No state is kept between calls.
 */
#include "engine/core/key_ranges.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace kavori {
namespace {

// Layout of a full-text key.
constexpr int kWordFirst = 3;
constexpr int kWordLast = 63;
constexpr int kTextRecordIdFirst = 64;
constexpr int kTextKeyLength = 68;

// True when the byte at `offset` steps through the collation: the text bytes of a string key
// field (never its null byte), or the word of the full-text index, on a table with a language.
bool IsCollationByte(const TKeyShape& shape, const TKeyCollation& collation, int offset) {
    if (!collation.HasLanguage() || shape.IndexNo == kRecordStatusIndex) return false;
    if (shape.IndexNo == kFullTextIndex) return offset >= kWordFirst && offset <= kWordLast;
    int start = 0;
    for (int i = 0; i < shape.FieldCount; ++i) {
        const int end = start + shape.Fields[i].KeySize + 1;
        // With KeySize 4 and then a string of KeySize 10, the fields cover bytes 0-4 and 5-15;
        // byte 5 is the null byte, so only 6-15 count as text.
        if (offset < end) return shape.Fields[i].Type == ftString && offset > start;
        start = end;
    }
    return false;
}

void PadKey(const TKeyShape& shape, const TKeyCollation& collation, uint8_t* key, int prefix, bool high) {
    const int length = shape.KeyLength;
    const uint8_t plain = high ? 255 : 0;
    // This reads the map before any language test, so Map must be set even for a table without a
    // language.
    const uint8_t character = high ? collation.Highest() : collation.Lowest();
    const int from = std::max(prefix, 0);
    if (shape.IndexNo == kFullTextIndex) {
        // The word keeps the characters of the prefix (counted from its marker byte); the record
        // id is always padded.
        for (int i = std::max(kWordFirst, prefix + 2); i <= kWordLast && i < length; ++i) key[i] = character;
        for (int i = kTextRecordIdFirst; i < kTextKeyLength && i < length; ++i) key[i] = plain;
        return;
    }
    if (!collation.HasLanguage() || shape.IndexNo == kRecordStatusIndex) {
        // The guard keeps a prefix longer than the key from turning into a huge unsigned length.
        if (from < length) std::memset(key + from, plain, static_cast<size_t>(length - from));
        return;
    }
    int start = 0;
    for (int f = 0; f < shape.FieldCount && start < length; ++f) {
        const int end = start + shape.Fields[f].KeySize + 1;
        const bool text = shape.Fields[f].Type == ftString;
        // A reversed field takes the opposite extreme, so low padding writes 255 into its plain
        // bytes and the highest character into its text.
        const bool fieldHigh = high != shape.Fields[f].Reversed;
        const uint8_t fieldPlain = fieldHigh ? 255 : 0;
        const uint8_t fieldCharacter = fieldHigh ? collation.Highest() : collation.Lowest();
        // Starting at the later of prefix and field start leaves the prefix intact, even when it
        // ends inside a field.
        for (int i = std::max(from, start); i < end && i < length; ++i)
            key[i] = text && i > start ? fieldCharacter : fieldPlain;
        start = end;
    }
    // Bytes after the last key field belong to no field, so they take the plain value in the
    // requested direction.
    for (int i = std::max(from, start); i < length; ++i) key[i] = plain;
}

void SetExtremeKey(const TKeyShape& shape, const TKeyCollation& collation, uint8_t* key, bool high) {
    const int length = shape.KeyLength;
    const uint8_t plain = high ? 255 : 0;
    std::memset(key, plain, length);
    if (shape.IndexNo == kFullTextIndex) {
        // PadKey leaves bytes 0-2 alone in this layout, so they keep the value from the memset
        // above.
        PadKey(shape, collation, key, 0, high);
        return;
    }
    if (!collation.HasLanguage() || shape.IndexNo == kRecordStatusIndex) return;
    const uint8_t character = high ? collation.Highest() : collation.Lowest();
    int start = 0;
    for (int f = 0; f < shape.FieldCount && start < length; ++f) {
        const int end = std::min(start + shape.Fields[f].KeySize + 1, length);
        // Null bytes become 1, not 255, in the highest key; non-text field bytes and the tail keep
        // the plain fill.
        key[start] = high ? 1 : 0;
        if (shape.Fields[f].Type == ftString) std::memset(key + start + 1, character, std::max(end - start - 1, 0));
        start = end;
    }
}

// Steps the prefix up (or down) with carry. When the carry runs off the first byte the whole
// prefix was already at its highest (lowest) and stays as it was; a text first byte then also
// pads the key after the prefix.
void StepKey(const TKeyShape& shape, const TKeyCollation& collation, uint8_t* key, int prefix, bool up) {
    if (prefix <= 0) return;
    // The prefix is copied into a stack buffer of this size, so callers must stay within it.
    assert(prefix <= kKeyBufferSize);
    uint8_t saved[kKeyBufferSize];
    std::memcpy(saved, key, static_cast<size_t>(prefix));
    // The loop has no end test: it leaves when a byte can step or when the carry reaches byte 0.
    // Stepping plain bytes 1, 255 up turns the last into 0 and the first into 2.
    for (int i = prefix - 1;; --i) {
        const bool text = IsCollationByte(shape, collation, i);
        if (text) {
            if (up ? !IsHighestChar(collation, key[i]) : !IsLowestChar(collation, key[i])) {
                key[i] = up ? NextCollationChar(collation, key[i]) : PriorCollationChar(collation, key[i]);
                return;
            }
        } else if (up ? key[i] < 255 : key[i] > 0) {
            key[i] = static_cast<uint8_t>(up ? key[i] + 1 : key[i] - 1);
            return;
        }
        if (i == 0) {
            // Bytes to the right have already wrapped; without the restore, 255, 255 stepped up
            // would end as 255, 0, a lower key.
            std::memcpy(key, saved, static_cast<size_t>(prefix));
            if (text) PadKey(shape, collation, key, prefix, up);
            return;
        }
        if (text) {
            key[i] = up ? collation.Lowest() : collation.Highest();
        } else {
            key[i] = up ? 0 : 255;
        }
    }
}

}  // namespace

void PadKeyLow(const TKeyShape& shape, const TKeyCollation& collation, uint8_t* key, int prefix) {
    PadKey(shape, collation, key, prefix, false);
}

void PadKeyHigh(const TKeyShape& shape, const TKeyCollation& collation, uint8_t* key, int prefix) {
    PadKey(shape, collation, key, prefix, true);
}

void SetLowestKey(const TKeyShape& shape, const TKeyCollation& collation, uint8_t* key) {
    SetExtremeKey(shape, collation, key, false);
}

void SetHighestKey(const TKeyShape& shape, const TKeyCollation& collation, uint8_t* key) {
    SetExtremeKey(shape, collation, key, true);
}

void IncrementKey(const TKeyShape& shape, const TKeyCollation& collation, uint8_t* key, int prefix) {
    StepKey(shape, collation, key, prefix, true);
}

void DecrementKey(const TKeyShape& shape, const TKeyCollation& collation, uint8_t* key, int prefix) {
    StepKey(shape, collation, key, prefix, false);
}

// Positions are one more than byte offsets, and a field's null byte reports the field's own type.
// In the full-text layout, positions 4-64 are the word at bytes 3-63.
uint8_t GetKeyByteType(const TKeyShape& shape, int position) {
    if (shape.IndexNo == kFullTextIndex) {
        if (position >= 1 && position <= kWordFirst) return ftUInt16;
        if (position > kWordFirst && position <= kWordLast + 1) return ftString;
        if (position > kWordLast + 1 && position <= kTextKeyLength) return ftInt32;
        return 0;
    }
    int start = 0;
    for (int f = 0; f < shape.FieldCount; ++f) {
        const int end = start + shape.Fields[f].KeySize + 1;
        if (position > start && position <= end) return shape.Fields[f].Type;
        start = end;
    }
    return 0;
}

uint8_t CollationCharIndex(const TKeyCollation& collation, uint8_t c) {
    const TCharMap& map = *collation.Map;
    const auto found = std::find(map.begin(), map.end(), c);
    // A byte absent from the map gets index 0, the same as the first character.
    return found == map.end() ? 0 : static_cast<uint8_t>(found - map.begin());
}

uint8_t NextCollationChar(const TKeyCollation& collation, uint8_t c) {
    const TCharMap& map = *collation.Map;
    // The index is widened to int, so 255 plus 1 gives 256 and skips the loop. If the map runs a,
    // A, b and the collation equates the first two, the successor of a is b.
    for (int i = CollationCharIndex(collation, c) + 1; i < 256; ++i) {
        if (collation.CompareChars(collation.LanguageId, collation.SortId, static_cast<char>(map[i]),
                                   static_cast<char>(c)) != 0) {
            return map[i];
        }
    }
    return map[255];
}

uint8_t PriorCollationChar(const TKeyCollation& collation, uint8_t c) {
    const TCharMap& map = *collation.Map;
    // Walking down stops at the nearest differing character, so in that same map the predecessor
    // of b is A, not a.
    for (int i = CollationCharIndex(collation, c) - 1; i >= 0; --i) {
        if (collation.CompareChars(collation.LanguageId, collation.SortId, static_cast<char>(map[i]),
                                   static_cast<char>(c)) != 0) {
            return map[i];
        }
    }
    return map[0];
}

bool IsLowestChar(const TKeyCollation& collation, uint8_t c) {
    // Equality is judged by the collation, not by byte value, so a character that merely compares
    // equal to the lowest also makes StepKey carry.
    return collation.CompareChars(collation.LanguageId, collation.SortId, static_cast<char>(c),
                                  static_cast<char>(collation.Lowest())) == 0;
}

bool IsHighestChar(const TKeyCollation& collation, uint8_t c) {
    return collation.CompareChars(collation.LanguageId, collation.SortId, static_cast<char>(c),
                                  static_cast<char>(collation.Highest())) == 0;
}

}  // namespace kavori
