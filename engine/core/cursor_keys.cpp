// The cursor's indexes: descriptors, the active index, its keys and their order.
#include <algorithm>
#include <cassert>
#include <cstring>
#include <string_view>

#include "engine/core/cursor_descs.h"
#include "engine/core/data_cursor.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/field_keys.h"
#include "engine/storage/utilities.h"

namespace kavori {

using namespace cursordesc;

namespace {

int Sign(int value) { return (value > 0) - (value < 0); }

// Full-text keys: marker and field number, the word, the record id.
constexpr int kTextHeadLength = 3;
constexpr int kTextWordLength = 61;

}  // namespace

// ---- Index descriptors -------------------------------------------------------------------------------

uint8_t TDataCursor::GetIndexCount() const {
    assert(table_ != nullptr);
    return static_cast<uint8_t>(table_->GetIndexCount());
}

uint16_t TDataCursor::GetIndexDesc(uint8_t indexNo, uint8_t* desc) const {
    if (indexNo >= kIndexSlotCount) {
        std::memset(desc, 0, kIndexDescSize);
        return 0;
    }
    assert(table_ != nullptr);
    table_->GetIndexDesc(indexNo, desc);
    return IndexDescKeyLength(desc);
}

void TDataCursor::GetIndexKeyFields(uint8_t indexNo, uint8_t* fields) const {
    assert(table_ != nullptr && indexNo < kIndexSlotCount);
    table_->GetIndexKeyFields(indexNo, fields);
}

bool TDataCursor::HasNoPrimaryIndex() const {
    assert(table_ != nullptr);
    return table_->HasNoPrimaryIndex();
}

void TDataCursor::SetInsertionOrdered(bool flag) {
    assert(table_ != nullptr);
    table_->SetInsertionOrdered(flag);
}

void TDataCursor::SetIndexCount(uint8_t count) {
    assert(table_ != nullptr);
    table_->SetIndexCount(count);
}

// ---- The active index -------------------------------------------------------------------------------

bool TDataCursor::IsRecordNumberOrder() const {
    return indexNo_ == kPhysicalOrder || (indexNo_ == 0 && HasNoPrimaryIndex());
}

void TDataCursor::SelectIndex(uint8_t indexNo) {
    indexNo_ = indexNo;
    if (IsRecordNumberOrder()) navigateByBitmap_ = true;
    if (indexNo != kPhysicalOrder) LoadIndexDesc();
}

void TDataCursor::FreeKeyFieldDescs() {
    keyFields_.clear();
    keyShape_ = TKeyShape{};
}

void TDataCursor::LoadIndexDesc() {
    FreeKeyFieldDescs();
    TIndexDescImage desc{};
    GetIndexDesc(indexNo_, desc.data());
    index_ = TActiveIndexDesc{};
    index_.Name = IndexDescName(desc.data());
    index_.KeyLength = IndexDescKeyLength(desc.data());
    index_.FieldCount = std::min<uint8_t>(IndexDescFieldCount(desc.data()), kMaxIndexKeyFields);
    index_.Descending = desc[kIdxDescDescendingOfs] != 0;
    index_.CaseInsensitive = desc[kIdxDescCaseInsensitiveOfs] != 0;
    index_.Unique = desc[kIdxDescUniqueOfs] != 0;
    index_.Compression = desc[kIdxDescCompressionOfs];
    index_.NoCount = desc[kIdxDescNoCountOfs] != 0;
    index_.Temporary = desc[kIdxDescTemporaryOfs] != 0;
    std::memcpy(index_.FieldDescending.data(), &desc[kIdxDescFieldDescendingOfs], index_.FieldDescending.size());

    keyShape_.IndexNo = indexNo_;
    keyShape_.KeyLength = index_.KeyLength;
    keyShape_.FieldCount = index_.FieldCount;
    keyFields_.resize(index_.FieldCount);
    for (uint8_t i = 0; i < index_.FieldCount; ++i) {
        GetTableFieldDesc(IndexDescField(desc.data(), i), keyFields_[i].data());
        keyShape_.Fields[i].Type = keyFields_[i][kFieldDescTypeOfs];
        keyShape_.Fields[i].KeySize = GetFieldKeySize(keyFields_[i].data());
    }
}

uint16_t TDataCursor::GetKeyLength() const { return IsRecordNumberOrder() ? 4 : index_.KeyLength; }

const uint8_t* TDataCursor::GetCurrentKey() const {
    if (currentPage_ == nullptr || entryPosition_ < 1 || entryPosition_ > currentPage_->Count) return nullptr;
    return currentPage_->GetEntry(entryPosition_);
}

bool TDataCursor::TableChanged() {
    // Keys are searched and maintained inside the caller's lock bracket, which has already taken
    // in any change of the other processes.
    return false;
}

// ---- Keys --------------------------------------------------------------------------------------------

void TDataCursor::BuildKey(const uint8_t* values, uint8_t* key, const uint8_t* idRecord) {
    std::memset(key, 0, index_.KeyLength);
    size_t pos = 0;
    for (uint8_t i = 0; i < index_.FieldCount; ++i) {
        const uint8_t* desc = keyFields_[i].data();
        const size_t keySize = GetFieldKeySize(desc);
        const bool descending = !index_.Descending && index_.FieldDescending[i] != 0;
        uint8_t* segment = key + pos;
        uint8_t scratch[kKeyScratchSize] = {};
        bool isNull = false;
        ReadFieldValue(desc, values, isNull, scratch);
        if (isNull) {
            // Zero bytes after a null byte 0; a descending field under language 0 inverts them as
            // it inverts a value, so that null still sorts last there.
            if (languageId_ == 0 && descending) {
                InvertBytes(segment, static_cast<uint8_t>(desc[kFieldDescTypeOfs] == ftString ? keySize : keySize + 1));
            }
        } else {
            segment[0] = 1;
            EncodeKeyField(desc, scratch, segment, index_.CaseInsensitive, descending, languageId_, sortId_);
        }
        pos += keySize + 1;
    }
    if (!index_.Unique) IntToSortKey(GetRecordId(idRecord), key + pos);
}

void TDataCursor::BuildRecordIdKey(const uint8_t* record, uint8_t* key, const uint8_t* idRecord) {
    std::memset(key, 0, index_.KeyLength);
    key[0] = record[0];
    IntToSortKey(GetRecordId(idRecord), key + 1);
}

int TDataCursor::CompareKeys(const uint8_t* keyA, const uint8_t* keyB, uint16_t length) {
    const int n = length;
    if (indexNo_ == kFullTextIndex) {
        if (int r = CompareBytes(keyA, keyB, std::min(n, kTextHeadLength), false)) return Sign(r);
        const int wordLength = std::clamp(n - kTextHeadLength, 0, kTextWordLength);
        if (wordLength > 0) {
            const std::string_view a(reinterpret_cast<const char*>(keyA + kTextHeadLength), wordLength);
            const std::string_view b(reinterpret_cast<const char*>(keyB + kTextHeadLength), wordLength);
            if (int r = CompareTextLocale(languageId_, sortId_, a, b, wordLength, false)) return Sign(r);
        }
        const int rest = kTextHeadLength + kTextWordLength;
        return n > rest ? Sign(CompareBytes(keyA + rest, keyB + rest, n - rest, false)) : 0;
    }
    if (indexNo_ == kRecordStatusIndex) return Sign(CompareBytes(keyA, keyB, n, false));
    if (languageId_ == 0) return Sign(CompareBytes(keyA, keyB, n, index_.Descending));

    int pos = 0;
    for (uint8_t i = 0; i < index_.FieldCount && pos < n; ++i) {
        const bool descending = index_.Descending || index_.FieldDescending[i] != 0;
        const int keySize = keyShape_.Fields[i].KeySize;
        if (keyShape_.Fields[i].Type == ftString) {
            // The null byte is a plain byte; the text follows the collation.
            if (int r = CompareBytes(keyA + pos, keyB + pos, 1, descending)) return Sign(r);
            const int len = std::min(keySize, n - pos - 1);
            if (len > 0) {
                const std::string_view a(reinterpret_cast<const char*>(keyA + pos + 1), len);
                const std::string_view b(reinterpret_cast<const char*>(keyB + pos + 1), len);
                if (int r = Sign(CompareTextLocale(languageId_, sortId_, a, b, len, false))) {
                    return descending ? -r : r;
                }
            }
            pos += len + 1;
        } else {
            const int len = std::min(keySize + 1, n - pos);
            if (int r = CompareBytes(keyA + pos, keyB + pos, len, descending)) return Sign(r);
            pos += len;
        }
    }
    return pos < n ? Sign(CompareBytes(keyA + pos, keyB + pos, n - pos, index_.Descending)) : 0;
}

void TDataCursor::RaiseKeyViolation() const { RaiseCursorError(KAVORI_KEYVIOL, {}, index_.Name); }

int32_t TDataCursor::GetTableRecordCount() const {
    assert(table_ != nullptr);
    return table_->GetRecordCount();
}

void TDataCursor::IncRecordCount() {
    assert(table_ != nullptr);
    table_->IncRecordCount();
}

void TDataCursor::DecRecordCount() {
    assert(table_ != nullptr);
    table_->DecRecordCount();
}

// ---- Key range arithmetic ----------------------------------------------------------------------------

TKeyCollation TDataCursor::KeyCollation() const { return TKeyCollation{languageId_, sortId_, &collationMap_}; }

void TDataCursor::PadKeyLow(uint8_t* key, int prefix) const { kavori::PadKeyLow(keyShape_, KeyCollation(), key, prefix); }

void TDataCursor::PadKeyHigh(uint8_t* key, int prefix) const {
    kavori::PadKeyHigh(keyShape_, KeyCollation(), key, prefix);
}

void TDataCursor::SetLowestKey(uint8_t* key) const { kavori::SetLowestKey(keyShape_, KeyCollation(), key); }
void TDataCursor::SetHighestKey(uint8_t* key) const { kavori::SetHighestKey(keyShape_, KeyCollation(), key); }

void TDataCursor::IncrementKey(uint8_t* key, int prefix) const {
    kavori::IncrementKey(keyShape_, KeyCollation(), key, prefix);
}

void TDataCursor::DecrementKey(uint8_t* key, int prefix) const {
    kavori::DecrementKey(keyShape_, KeyCollation(), key, prefix);
}

uint8_t TDataCursor::GetKeyByteType(int position) const { return kavori::GetKeyByteType(keyShape_, position); }
bool TDataCursor::IsLowestChar(uint8_t c) const { return kavori::IsLowestChar(KeyCollation(), c); }
bool TDataCursor::IsHighestChar(uint8_t c) const { return kavori::IsHighestChar(KeyCollation(), c); }
uint8_t TDataCursor::NextCollationChar(uint8_t c) const { return kavori::NextCollationChar(KeyCollation(), c); }
uint8_t TDataCursor::PriorCollationChar(uint8_t c) const { return kavori::PriorCollationChar(KeyCollation(), c); }
uint8_t TDataCursor::CollationCharIndex(uint8_t c) const { return kavori::CollationCharIndex(KeyCollation(), c); }

}  // namespace kavori
