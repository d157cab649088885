// Reading and filling the stored field descriptor images inside the cursor's own files.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "engine/core/data_table.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/data_file.h"
#include "engine/storage/field_keys.h"

namespace kavori::cursordesc {

// The text of a length-prefixed slot of `maxLength` characters; a longer length counts as
// `maxLength`.
inline std::string_view SlotView(const uint8_t* slot, size_t maxLength) {
    const size_t length = std::min<size_t>(slot[0], maxLength);
    return std::string_view(reinterpret_cast<const char*>(slot + 1), length);
}
inline std::string SlotText(const uint8_t* slot, size_t maxLength) {
    return std::string(SlotView(slot, maxLength));
}

// Fills a length-prefixed slot of `maxLength` characters: the text cut to that length, the rest
// of the slot zero.
inline void PutSlotText(uint8_t* slot, std::string_view text, size_t maxLength) {
    const size_t length = std::min(text.size(), maxLength);
    std::memset(slot, 0, maxLength + 1);
    slot[0] = static_cast<uint8_t>(length);
    std::memcpy(slot + 1, text.data(), length);
}

inline std::string_view FieldNameView(const uint8_t* desc) {
    return SlotView(desc + fdName, kMaxFieldNameLength);
}
inline std::string FieldName(const uint8_t* desc) {
    return std::string(FieldNameView(desc));
}
inline uint16_t FieldNumber(const uint8_t* desc) { return LoadLE<uint16_t>(desc + fdNumber); }
inline uint16_t FieldOffset(const uint8_t* desc) { return LoadLE<uint16_t>(desc + kFieldDescOffsetOfs); }

inline bool IsAutoIncField(const uint8_t* desc) {
    return desc[kFieldDescTypeOfs] == ftInt32 && desc[kFieldDescSubTypeOfs] == fstAutoInc;
}

// A table's definition from the arguments of a create or a restructure.
inline TTableDefinition MakeTableDefinition(uint16_t languageId, uint16_t sortId, uint16_t userMajorVersion,
                                            uint16_t userMinorVersion, bool encrypted, std::string_view password,
                                            std::string_view description, uint16_t blobBlockSize,
                                            std::span<const TFieldDescImage> fields, uint8_t secondaryIndexCount,
                                            std::span<const TIndexDescImage> indexes) {
    TTableDefinition definition;
    definition.LanguageId = languageId;
    definition.SortId = sortId;
    definition.UserMajorVersion = userMajorVersion;
    definition.UserMinorVersion = userMinorVersion;
    definition.Encrypted = encrypted;
    definition.Password = std::string(password);
    definition.Description = std::string(description);
    definition.BlobBlockSize = blobBlockSize;
    definition.Fields.assign(fields.begin(), fields.end());
    definition.SecondaryIndexCount = secondaryIndexCount;
    definition.Indexes.assign(indexes.begin(), indexes.end());
    return definition;
}

}  // namespace kavori::cursordesc
