// Checks of the index file's header and index descriptors.
#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "engine/storage/byte_order.h"
#include "engine/storage/data_file.h"
#include "engine/storage/field_keys.h"
#include "engine/storage/field_types.h"
#include "engine/storage/index_file.h"
#include "engine/storage/index_page.h"
#include "engine/storage/utilities.h"
#include "rebuild/verify/verify_names.h"

namespace kavori {

namespace {

// Set on a descriptor while it is checked when the index is to be removed.
constexpr size_t kIdxDescRemoveOfs = 95;
constexpr uint16_t kTextKeyLength = 68;

const uint8_t* FieldByNumber(std::span<const TFieldDescImage> fields, uint16_t number) {
    for (const TFieldDescImage& d : fields) {
        if (LoadLE<uint16_t>(&d[fdNumber]) == number) return d.data();
    }
    return nullptr;
}

// A field an index of its kind may key on: no BLOB in an ordinary index, only strings and memos
// in the full-text index.
bool UsableKeyField(const uint8_t* field, bool textIndex) {
    if (field == nullptr) return false;
    const uint8_t type = field[kFieldDescTypeOfs];
    if (textIndex) return type == ftString || (type == ftBlob && field[kFieldDescSubTypeOfs] == fstMemo);
    return type != ftBlob && type != ftUnknown;
}

void RemoveKeyField(uint8_t* desc, int position) {
    for (int k = position; k < kMaxIndexKeyFields - 1; ++k) {
        SetIndexDescWord(desc, kIdxDescFieldNumbersOfs + 2 * k, IndexDescField(desc, k + 1));
    }
    SetIndexDescWord(desc, kIdxDescFieldNumbersOfs + 2 * (kMaxIndexKeyFields - 1), 0);
}

void StoreSlotName(uint8_t* desc, const std::string& name) {
    std::memset(desc + kIdxDescNameOfs, 0, 31);
    desc[kIdxDescNameOfs] = static_cast<uint8_t>(name.size());
    std::memcpy(desc + kIdxDescNameOfs + 1, name.data(), name.size());
}

}  // namespace

bool TIndexFile::VerifyOrRepair(const TVerifyLog& log, bool verifyOnly) {
    // A file that did not hold exactly the header's pages has lost pages or gained a partial one:
    // its indexes are rebuilt, which leaves it whole again.
    bool answer = !PagesOffFile;
    auto line = [&](const std::string& text, const std::string& fixed = ", error fixed") {
        answer = false;
        log(verifyOnly ? text : text + fixed);
    };
    const std::span<const TFieldDescImage> fields = Table.Fields();

    if (HeaderData[kIdxVersionOfs] != kIndexFileVersion) line("Invalid file version in index header");
    // A temporary index never outlives its table's close, so a stored one is damage: its pages
    // would be looked for in a file that is not there. The flag goes and the indexes are rebuilt.
    for (int slot = 0; slot < kIndexSlotCount; ++slot) {
        uint8_t* desc = Descriptor(static_cast<uint8_t>(slot));
        if (desc[kIdxDescTemporaryOfs] == 0) continue;
        answer = false;
        if (!verifyOnly) desc[kIdxDescTemporaryOfs] = 0;
    }
    const int count = std::min<int>(HeaderData[kIdxIndexCountOfs], kMaxSecondaryIndexes);

    // Key fields (each kept one adds its key size), the key field count and the page numbers;
    // answers the key size.
    auto checkKeyFields = [&](uint8_t slot, const std::string& name, bool& removedField) {
        uint8_t* desc = Descriptor(slot);
        const bool textIndex = slot == kSysTextSlot;
        int keySize = 0;
        int valid = 0;
        removedField = false;
        int k = 0;
        while (k < kMaxIndexKeyFields) {
            const uint16_t number = IndexDescField(desc, k);
            const bool last = k == kMaxIndexKeyFields - 1;
            if (number == 0 && (last || IndexDescField(desc, k + 1) == 0)) break;
            const uint8_t* field = number == 0 ? nullptr : FieldByNumber(fields, number);
            if (slot == 0 && IsInsertionOrdered() && valid == 0 && number != 0) {
                if (field == nullptr) break;
                line("Invalid internal primary index flag in header");
                if (!verifyOnly) SetInsertionOrdered(false);
            }
            if (!UsableKeyField(field, textIndex)) {
                line("Invalid field number " + std::to_string(number) + " in index " + name,
                     ", error fixed and field removed from index");
                if (!verifyOnly) {
                    RemoveKeyField(desc, k);
                    removedField = true;
                    continue;
                }
            } else {
                ++valid;
                keySize += GetFieldKeySize(field) + 1;
            }
            ++k;
        }
        // Past the list's end only zeros may follow (the open refuses anything else); a number
        // there was never part of the key, so the key keeps what it was.
        for (; k < kMaxIndexKeyFields; ++k) {
            const uint16_t number = IndexDescField(desc, k);
            if (number == 0) continue;
            line("Invalid field number " + std::to_string(number) + " in index " + name,
                 ", error fixed and field removed from index");
            if (!verifyOnly) SetIndexDescWord(desc, kIdxDescFieldNumbersOfs + 2 * k, 0);
        }
        return std::pair{keySize, valid};
    };
    auto checkCountAndPages = [&](uint8_t slot, const std::string& name, int valid) {
        uint8_t* desc = Descriptor(slot);
        if (desc[kIdxDescFieldCountOfs] != valid) {
            line("Invalid key field count of " + std::to_string(desc[kIdxDescFieldCountOfs]) + " for index " + name);
            if (!verifyOnly) desc[kIdxDescFieldCountOfs] = static_cast<uint8_t>(valid);
        }
        // The pages themselves are left to the index rebuild that the finding brings about.
        if (!IsValidPageNo(IndexDescInt(desc, kIdxDescRootPageOfs))) line("Invalid root page pointer for index " + name);
        if (!IsValidPageNo(IndexDescInt(desc, kIdxDescFirstFreeOfs))) line("Invalid free page pointer for index " + name);
        if (!IsValidPageNo(IndexDescInt(desc, kIdxDescParamPageOfs))) {
            line("Invalid data root page pointer for index " + name);
        }
    };

    // A slot's name as far as its 30 bytes hold it. A length byte past them, or (`refused`) any name
    // at all, is reported: the open refuses both; the repair cuts or clears the name.
    const auto slotName = [&](uint8_t* desc, bool refused) {
        const uint8_t stored = desc[kIdxDescNameOfs];
        const bool tooLong = stored > verify::kMaxNameLength;
        if (tooLong) desc[kIdxDescNameOfs] = verify::kMaxNameLength;
        std::string name = IndexDescName(desc);
        if (verifyOnly) desc[kIdxDescNameOfs] = stored;
        if (tooLong || (refused && !name.empty())) line("Invalid index name for index " + name);
        return name;
    };

    // Indexes to be removed; a repair marks their descriptors and deletes them at the end.
    std::array<bool, kMaxSecondaryIndexes + 1> removing{};
    for (int i = 0; i <= count; ++i) {
        const uint8_t slot = static_cast<uint8_t>(i);
        uint8_t* desc = Descriptor(slot);
        if (!verifyOnly) desc[kIdxDescRemoveOfs] = 0;
        std::string name = slotName(desc, i == 0);

        if (i > 0) {
            const std::string trimmed = verify::TrimName(name);
            bool rename = false;
            if (!verify::GoodFirstCharacter(trimmed)) {
                line("Invalid index name for index " + name);
                rename = true;
            } else {
                for (int j = 1; j <= count; ++j) {
                    if (j == i || !AnsiSameText(verify::TrimName(IndexDescName(Descriptor(static_cast<uint8_t>(j)))),
                                                trimmed)) {
                        continue;
                    }
                    line("Duplicate index name for index " + name);
                    rename = true;
                    break;
                }
            }
            if (rename && !verifyOnly) {
                name = verify::CutName("_" + name);
                StoreSlotName(desc, name);
            }
        } else if (!verifyOnly) {
            if (desc[kIdxDescNameOfs] != 0) StoreSlotName(desc, "");
            if (!IsInsertionOrdered()) desc[kIdxDescUniqueOfs] = 1;
        }

        // No page could be written in a compression past the last one: the index is rebuilt
        // without compression.
        if (desc[kIdxDescCompressionOfs] > kcFull) {
            line("Invalid key compression for index " + name);
            if (!verifyOnly) desc[kIdxDescCompressionOfs] = kcNone;
        }
        bool removedField = false;
        const auto [keySize, valid] = checkKeyFields(slot, name, removedField);
        // A unique index that lost key fields would take records for duplicates that are not.
        if (removedField && desc[kIdxDescUniqueOfs] != 0) {
            if (i > 0) {
                desc[kIdxDescUniqueOfs] = 0;
            } else {
                removing[i] = true;
            }
        }
        if (keySize != 0 || i > 0 || IsInsertionOrdered()) {
            if (keySize > kMaxKeySegmentBytes || (keySize == 0 && i > 0)) {
                line("Invalid key size of " + std::to_string(keySize) + " for index " + name,
                     ", error fixed and index removed");
                removing[i] = true;
            }
        } else {
            line("Invalid internal primary index flag in header");
            removing[i] = true;
        }
        if (!verifyOnly && removing[i]) desc[kIdxDescRemoveOfs] = 1;
        if (!removing[i] && !(i == 0 && IsInsertionOrdered())) {
            const int expected = keySize + (desc[kIdxDescUniqueOfs] != 0 ? 0 : static_cast<int>(kRecordIdKeySize));
            if (IndexDescKeyLength(desc) != expected) {
                line("Invalid key size of " + std::to_string(IndexDescKeyLength(desc)) + " for index " + name);
                if (!verifyOnly) SetIndexDescWord(desc, kIdxDescKeyLengthOfs, static_cast<uint16_t>(expected));
            }
        }
        checkCountAndPages(slot, name, valid);
    }
    // The two system indexes: what the open refuses is reported; the repair sets them back below.
    const auto checkSystemSlot = [&](uint8_t slot) {
        uint8_t* desc = Descriptor(slot);
        const std::string name = slotName(desc, false);
        if (desc[kIdxDescCompressionOfs] > kcFull) line("Invalid key compression for index " + name);
        return name;
    };
    {
        const std::string name = checkSystemSlot(kSysTextSlot);
        bool removedField = false;
        const int valid = checkKeyFields(kSysTextSlot, name, removedField).second;
        checkCountAndPages(kSysTextSlot, name, valid);
    }
    // The record status index has no key fields to check, but its pages are walked like any other.
    {
        const std::string name = checkSystemSlot(kSysDeletedSlot);
        const uint8_t* desc = Descriptor(kSysDeletedSlot);
        if (IndexDescKeyLength(desc) > kMaxKeyLength)
            line("Invalid key size of " + std::to_string(IndexDescKeyLength(desc)) + " for index " + name);
        if (!IsValidPageNo(IndexDescInt(desc, kIdxDescRootPageOfs))) line("Invalid root page pointer for index " + name);
        if (!IsValidPageNo(IndexDescInt(desc, kIdxDescFirstFreeOfs))) line("Invalid free page pointer for index " + name);
        if (!IsValidPageNo(IndexDescInt(desc, kIdxDescParamPageOfs)))
            line("Invalid data root page pointer for index " + name);
    }
    // Free chains: every page on one must lie in the file, be reached once by all chains together
    // and look as a freed page is written (the open refuses to hand out anything else). A chain
    // that does not is left for the index rebuild, which starts the file afresh.
    {
        std::vector<bool> reached(static_cast<size_t>(std::max(GetPageCount(), 0)) + 1, false);
        std::vector<uint8_t> image(kIndexPageSize);
        auto freeImage = [&](int32_t page) {
            ReadPage(0, page, image.data());
            if (const std::optional<TScramblerKey> key = Table.EncryptionKey()) {
                DecryptBuffer(image.data(), kIndexPageSize, key->Low, key->High);
            }
            const int32_t next = LoadLE<int32_t>(image.data() + 7);
            const bool empty = std::all_of(image.begin() + kPageHeaderSize, image.end(), [](uint8_t b) { return b == 0; });
            return image[0] < pkParameter && LoadLE<uint16_t>(image.data() + 1) == 0 &&
                           LoadLE<int32_t>(image.data() + 3) == 0 && LoadLE<uint16_t>(image.data() + 11) == 0 && empty
                       ? next
                       : -1;
        };
        auto walk = [&](uint8_t slot) {
            const uint8_t* desc = Descriptor(slot);
            int32_t page = IndexDescInt(desc, kIdxDescFirstFreeOfs);
            // (A stored temporary index was reported above; its pages were in another file.)
            if (!IsValidPageNo(page) || desc[kIdxDescTemporaryOfs] != 0) return;
            while (page != 0) {
                if (page < 1 || page >= static_cast<int32_t>(reached.size()) || reached[static_cast<size_t>(page)]) {
                    break;
                }
                reached[static_cast<size_t>(page)] = true;
                page = freeImage(page);
                if (page < 0) break;
            }
            if (page != 0) line("Invalid free page pointer for index " + IndexDescName(desc));
        };
        for (int i = 0; i <= count; ++i) walk(static_cast<uint8_t>(i));
        walk(kSysDeletedSlot);
        walk(kSysTextSlot);
    }

    if (verifyOnly) return answer;
    for (int i = count; i >= 0; --i) {
        uint8_t* desc = Descriptor(static_cast<uint8_t>(i));
        if (desc[kIdxDescRemoveOfs] == 0) continue;
        desc[kIdxDescRemoveOfs] = 0;
        if (i == 0) ClearIndexDesc(desc);
        DeleteIndexDesc(static_cast<uint8_t>(i), true);
    }
    uint8_t* deleted = Descriptor(kSysDeletedSlot);
    StoreSlotName(deleted, "Sys Deleted");
    SetIndexDescWord(deleted, kIdxDescKeyLengthOfs, 5);
    deleted[kIdxDescCompressionOfs] = 0;
    deleted[kIdxDescFieldCountOfs] = 0;
    std::memset(deleted + kIdxDescFieldNumbersOfs, 0, 2 * kMaxIndexKeyFields);
    // The full-text index keeps the name and page compression it was created with (its pages are
    // written in that compression); only values no page could have are set back.
    uint8_t* text = Descriptor(kSysTextSlot);
    if (IndexDescName(text).empty()) StoreSlotName(text, "Sys Text");
    SetIndexDescWord(text, kIdxDescKeyLengthOfs, kTextKeyLength);
    if (text[kIdxDescCompressionOfs] > kcFull) text[kIdxDescCompressionOfs] = kcFull;
    HeaderData[kIdxVersionOfs] = kIndexFileVersion;
    HeaderData[kIdxIndexCountOfs] = static_cast<uint8_t>(std::min<int>(GetIndexCount(), kMaxSecondaryIndexes));
    SetModified();
    return answer;
}

}  // namespace kavori
