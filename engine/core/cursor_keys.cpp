// The cursor's indexes: descriptors, the active index, its keys and their order.
#include <algorithm>
#include <cassert>
#include <cstring>
#include <string>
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

// Unsigned byte order, reversed when descending; a null key as CompareBytes orders it. Most keys
// (numbers, bytes, texts without a language) are ordered by this alone, on every step of a search.
int CompareKeyBytes(const uint8_t* a, const uint8_t* b, int count, bool descending) {
    if (a == nullptr || b == nullptr || count <= 0) return Sign(CompareBytes(a, b, std::max(count, 0), descending));
    const int r = Sign(std::memcmp(a, b, static_cast<size_t>(count)));
    return descending ? -r : r;
}

// The record status index as the key tree walks it for a cursor whose own index stays active:
// its keys are compared byte by byte, and its descent has a path of its own.
class TStatusIndexWalk final : public TIndexCursor {
public:
    explicit TStatusIndexWalk(TIndexCursor& owner) : Owner(owner) {}
    uint8_t IndexSlot() const override { return kRecordStatusIndex; }
    int CompareKeys(const uint8_t* entryKey, const uint8_t* key, uint16_t keyLength) override {
        return CompareKeyBytes(entryKey, key, keyLength, false);
    }
    TKeyOrder KeyOrder() const override { return TKeyOrder::Bytes; }
    bool TableChanged() override { return Owner.TableChanged(); }
    TIndexPath& Path() override { return Walk; }

private:
    TIndexCursor& Owner;
    TIndexPath Walk;
};

// Full-text keys: marker and field number, the word, the record id.
constexpr int kTextHeadLength = 3;
constexpr int kTextWordLength = 61;

}  // namespace

// ---- Index descriptors -------------------------------------------------------------------------------

uint8_t TDataCursor::GetIndexCount() const {
    assert(SharedTable != nullptr);
    return static_cast<uint8_t>(SharedTable->GetIndexCount());
}

uint16_t TDataCursor::GetIndexDesc(uint8_t indexNo, uint8_t* desc) const {
    if (indexNo >= kIndexSlotCount) {
        std::memset(desc, 0, kIndexDescSize);
        return 0;
    }
    assert(SharedTable != nullptr);
    SharedTable->GetIndexDesc(indexNo, desc);
    return IndexDescKeyLength(desc);
}

void TDataCursor::GetIndexKeyFields(uint8_t indexNo, uint8_t* fields) const {
    assert(SharedTable != nullptr && indexNo < kIndexSlotCount);
    SharedTable->GetIndexKeyFields(indexNo, fields);
}

bool TDataCursor::HasNoPrimaryIndex() const {
    assert(SharedTable != nullptr);
    return SharedTable->HasNoPrimaryIndex();
}

void TDataCursor::SetInsertionOrdered(bool flag) {
    assert(SharedTable != nullptr);
    SharedTable->SetInsertionOrdered(flag);
}

void TDataCursor::SetIndexCount(uint8_t count) {
    assert(SharedTable != nullptr);
    SharedTable->SetIndexCount(count);
}

// ---- The active index -------------------------------------------------------------------------------

bool TDataCursor::IsRecordNumberOrder() const {
    return ActiveIndexNo == kPhysicalOrder || (ActiveIndexNo == 0 && HasNoPrimaryIndex());
}

void TDataCursor::SelectIndex(uint8_t indexNo) {
    ActiveIndexNo = indexNo;
    if (IsRecordNumberOrder()) NavigateByBitmap = true;
    if (indexNo != kPhysicalOrder) LoadIndexDesc();
}

void TDataCursor::FreeKeyFieldDescs() {
    KeyFields = {};
    KeyShape = TKeyShape{};
    ActiveLoaded = nullptr;
}

void TDataCursor::LoadIndexDesc() {
    if (ActiveIndexNo >= kIndexSlotCount) {
        // No index: an empty descriptor.
        FreeKeyFieldDescs();
        ActiveIndexDesc = TActiveIndexDesc{};
        KeyShape.IndexNo = ActiveIndexNo;
        return;
    }
    assert(SharedTable != nullptr);
    std::unique_ptr<TLoadedIndex>& entry = LoadedIndexes[ActiveIndexNo];
    if (entry == nullptr) entry = std::make_unique<TLoadedIndex>();
    TLoadedIndex& loaded = *entry;
    const uint64_t stamp = SharedTable->DataFile().FieldDescsStamp();
    const bool byNumber = RestructureWorkCursor;
    // Compared where the table holds it: a change of index needs no copy of an unchanged descriptor.
    const uint8_t* stored = SharedTable->IndexFile().Descriptor(ActiveIndexNo);
    if (loaded.FieldStamp == 0 || loaded.FieldStamp != stamp || loaded.LanguageId != LanguageId ||
        loaded.ByNumber != byNumber || std::memcmp(loaded.Desc.data(), stored, kIndexDescSize) != 0) {
        FreeKeyFieldDescs();
        TIndexDescImage desc{};
        std::memcpy(desc.data(), stored, kIndexDescSize);
        loaded.FieldStamp = 0;
        loaded.Desc = desc;
        loaded.LanguageId = LanguageId;
        loaded.ByNumber = byNumber;
        TActiveIndexDesc& active = loaded.Active;
        active = TActiveIndexDesc{};
        active.Name = IndexDescName(desc.data());
        active.KeyLength = IndexDescKeyLength(desc.data());
        active.FieldCount = std::min<uint8_t>(IndexDescFieldCount(desc.data()), kMaxIndexKeyFields);
        active.Descending = desc[kIdxDescDescendingOfs] != 0;
        active.CaseInsensitive = desc[kIdxDescCaseInsensitiveOfs] != 0;
        active.Unique = desc[kIdxDescUniqueOfs] != 0;
        active.Compression = desc[kIdxDescCompressionOfs];
        active.NoCount = desc[kIdxDescNoCountOfs] != 0;
        active.Temporary = desc[kIdxDescTemporaryOfs] != 0;
        std::memcpy(active.FieldDescending.data(), &desc[kIdxDescFieldDescendingOfs], active.FieldDescending.size());

        TKeyShape& shape = loaded.Shape;
        shape = TKeyShape{};
        shape.IndexNo = ActiveIndexNo;
        shape.KeyLength = active.KeyLength;
        shape.FieldCount = active.FieldCount;
        loaded.Fields.resize(active.FieldCount);
        for (uint8_t i = 0; i < active.FieldCount; ++i) {
            try {
                GetTableFieldDesc(IndexDescField(desc.data(), i), loaded.Fields[i].data());
            } catch (...) {
                // The index names a field the table does not have: what was read stays active.
                ActiveIndexDesc = active;
                KeyFields = std::span<const TFieldDescImage>(loaded.Fields).first(i);
                KeyShape = shape;
                throw;
            }
            shape.Fields[i].Type = loaded.Fields[i][kFieldDescTypeOfs];
            shape.Fields[i].KeySize = GetFieldKeySize(loaded.Fields[i].data());
            shape.Fields[i].Reversed = LanguageId != 0 && !active.Descending && active.FieldDescending[i] != 0;
        }
        size_t keyBytes = 4;  // the record id of a non-unique key
        for (uint8_t i = 0; i < active.FieldCount; ++i) {
            const uint8_t* field = loaded.Fields[i].data();
            if (field[kFieldDescTypeOfs] != ftBlob && field[kFieldDescPhysSizeOfs] > kKeyScratchSize)
                active.FitsKeyBuffers = false;
            keyBytes += shape.Fields[i].KeySize + 1;
        }
        if (keyBytes > static_cast<size_t>(kKeyBufferSize) || active.KeyLength > kKeyBufferSize)
            active.FitsKeyBuffers = false;
        loaded.FieldStamp = stamp;
    }
    // An append selects each index of the table and then its own again, row after row.
    if (ActiveLoaded == &loaded) return;
    ActiveIndexDesc = loaded.Active;
    KeyFields = loaded.Fields;
    KeyShape = loaded.Shape;
    ActiveLoaded = &loaded;
}

uint16_t TDataCursor::GetKeyLength() const { return IsRecordNumberOrder() ? 4 : ActiveIndexDesc.KeyLength; }

const uint8_t* TDataCursor::GetCurrentKey() const {
    if (PageCopy == nullptr || EntryPosition < 1 || EntryPosition > PageCopy->Count) return nullptr;
    // Read where the copy holds it: a leaf copied from its image stays packed.
    return PageCopy->ReadEntry(EntryPosition);
}

// ---- Keys --------------------------------------------------------------------------------------------

void TDataCursor::BuildKey(const uint8_t* values, uint8_t* key, const uint8_t* idRecord) {
    // A key of damaged descriptors is refused before a value or key is written past its buffer.
    if (!ActiveIndexDesc.FitsKeyBuffers) RaiseCursorError(KAVORI_HEADERCORRUPT);
    std::memset(key, 0, ActiveIndexDesc.KeyLength);
    size_t pos = 0;
    for (uint8_t i = 0; i < ActiveIndexDesc.FieldCount; ++i) {
        const uint8_t* desc = KeyFields[i].data();
        const size_t keySize = GetFieldKeySize(desc);
        const bool descending = !ActiveIndexDesc.Descending && ActiveIndexDesc.FieldDescending[i] != 0;
        uint8_t* segment = key + pos;
        uint8_t scratch[kKeyScratchSize] = {};
        bool isNull = false;
        ReadFieldValue(desc, values, isNull, scratch);
        // A null field is encoded as the zero value after its null byte 0, whatever bytes the record
        // holds behind it: a null integer keys as 00 80 00 00 00, and a descending field inverts the
        // whole segment, so null sorts last. Sort keys (BuildSortKey) encode a null the same way.
        if (isNull) std::memset(scratch, 0, sizeof scratch);
        segment[0] = isNull ? 0 : 1;
        EncodeKeyField(desc, scratch, segment, ActiveIndexDesc.CaseInsensitive, descending, LanguageId, SortId);
        pos += keySize + 1;
    }
    if (!ActiveIndexDesc.Unique) IntToSortKey(GetRecordId(idRecord), key + pos);
}

void TDataCursor::BuildRecordIdKey(const uint8_t* record, uint8_t* key, const uint8_t* idRecord) {
    assert(SharedTable != nullptr);
    std::memset(key, 0, IndexDescKeyLength(SharedTable->IndexFile().Descriptor(kRecordStatusIndex)));
    key[0] = record[0];
    IntToSortKey(GetRecordId(idRecord), key + 1);
}

void TDataCursor::AddStatusKey(const uint8_t* key, int32_t recordNo) {
    assert(SharedTable != nullptr);
    TStatusIndexWalk walk(*this);
    const TDescent result = SharedTable->IndexFile().AddKey(walk, key, recordNo);
    assert(result == TDescent::Done);
    (void)result;
}

int TDataCursor::CompareKeys(const uint8_t* keyA, const uint8_t* keyB, uint16_t length) {
    const int n = length;
    if (ActiveIndexNo == kFullTextIndex) {
        if (int r = CompareBytes(keyA, keyB, std::min(n, kTextHeadLength), false)) return Sign(r);
        const int wordLength = std::clamp(n - kTextHeadLength, 0, kTextWordLength);
        if (wordLength > 0) {
            const std::string_view a(reinterpret_cast<const char*>(keyA + kTextHeadLength), wordLength);
            const std::string_view b(reinterpret_cast<const char*>(keyB + kTextHeadLength), wordLength);
            if (int r = CompareTextLocale(LanguageId, SortId, a, b, wordLength, false)) return Sign(r);
        }
        const int rest = kTextHeadLength + kTextWordLength;
        return n > rest ? CompareKeyBytes(keyA + rest, keyB + rest, n - rest, false) : 0;
    }
    if (ActiveIndexNo == kRecordStatusIndex) return CompareKeyBytes(keyA, keyB, n, false);
    if (LanguageId == 0) return CompareKeyBytes(keyA, keyB, n, ActiveIndexDesc.Descending);

    int pos = 0;
    for (uint8_t i = 0; i < ActiveIndexDesc.FieldCount && pos < n; ++i) {
        const bool descending = ActiveIndexDesc.Descending || ActiveIndexDesc.FieldDescending[i] != 0;
        const int keySize = KeyShape.Fields[i].KeySize;
        if (KeyShape.Fields[i].Type == ftString) {
            // The null byte is a plain byte; the text follows the collation.
            if (int r = CompareKeyBytes(keyA + pos, keyB + pos, 1, descending)) return r;
            const int len = std::min(keySize, n - pos - 1);
            if (len > 0) {
                const std::string_view a(reinterpret_cast<const char*>(keyA + pos + 1), len);
                const std::string_view b(reinterpret_cast<const char*>(keyB + pos + 1), len);
                if (int r = Sign(CompareTextLocale(LanguageId, SortId, a, b, len, false))) {
                    return descending ? -r : r;
                }
            }
            pos += len + 1;
        } else {
            const int len = std::min(keySize + 1, n - pos);
            if (int r = CompareKeyBytes(keyA + pos, keyB + pos, len, descending)) return r;
            pos += len;
        }
    }
    return pos < n ? CompareKeyBytes(keyA + pos, keyB + pos, n - pos, ActiveIndexDesc.Descending) : 0;
}

// The cases of CompareKeys that compare plain bytes.
TKeyOrder TDataCursor::KeyOrder() const {
    if (ActiveIndexNo == kFullTextIndex) return TKeyOrder::Cursor;
    if (ActiveIndexNo == kRecordStatusIndex) return TKeyOrder::Bytes;
    if (LanguageId != 0) return TKeyOrder::Cursor;
    return ActiveIndexDesc.Descending ? TKeyOrder::BytesDescending : TKeyOrder::Bytes;
}

// The primary index has no stored name; its errors call it "Primary".
void TDataCursor::RaiseKeyViolation() const {
    RaiseCursorError(KAVORI_KEYVIOL, {}, ActiveIndexNo == 0 ? std::string("Primary") : ActiveIndexDesc.Name);
}

int32_t TDataCursor::GetTableRecordCount() const {
    assert(SharedTable != nullptr);
    return SharedTable->GetRecordCount();
}

void TDataCursor::IncRecordCount() {
    assert(SharedTable != nullptr);
    SharedTable->IncRecordCount();
}

void TDataCursor::DecRecordCount() {
    assert(SharedTable != nullptr);
    SharedTable->DecRecordCount();
}

// ---- Key range arithmetic ----------------------------------------------------------------------------

TKeyCollation TDataCursor::KeyCollation() const { return TKeyCollation{LanguageId, SortId, &Collation}; }

void TDataCursor::PadKeyLow(uint8_t* key, int prefix) const {
    kavori::PadKeyLow(KeyShape, KeyCollation(), key, prefix);
}

void TDataCursor::PadKeyHigh(uint8_t* key, int prefix) const {
    kavori::PadKeyHigh(KeyShape, KeyCollation(), key, prefix);
}

void TDataCursor::SetLowestKey(uint8_t* key) const { kavori::SetLowestKey(KeyShape, KeyCollation(), key); }
void TDataCursor::SetHighestKey(uint8_t* key) const { kavori::SetHighestKey(KeyShape, KeyCollation(), key); }

void TDataCursor::IncrementKey(uint8_t* key, int prefix) const {
    kavori::IncrementKey(KeyShape, KeyCollation(), key, prefix);
}

void TDataCursor::DecrementKey(uint8_t* key, int prefix) const {
    kavori::DecrementKey(KeyShape, KeyCollation(), key, prefix);
}

uint8_t TDataCursor::GetKeyByteType(int position) const { return kavori::GetKeyByteType(KeyShape, position); }
bool TDataCursor::IsLowestChar(uint8_t c) const { return kavori::IsLowestChar(KeyCollation(), c); }
bool TDataCursor::IsHighestChar(uint8_t c) const { return kavori::IsHighestChar(KeyCollation(), c); }
uint8_t TDataCursor::NextCollationChar(uint8_t c) const { return kavori::NextCollationChar(KeyCollation(), c); }
uint8_t TDataCursor::PriorCollationChar(uint8_t c) const { return kavori::PriorCollationChar(KeyCollation(), c); }
uint8_t TDataCursor::CollationCharIndex(uint8_t c) const { return kavori::CollationCharIndex(KeyCollation(), c); }

}  // namespace kavori
