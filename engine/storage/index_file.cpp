#include "engine/storage/index_file.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <limits>
#include <cstring>
#include <random>
#include <span>
#include <thread>
#include <unordered_set>
#include <vector>

#include "engine/storage/collation.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/char_classes.h"
#include "engine/storage/data_file.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/field_keys.h"
#include "engine/storage/utilities.h"

namespace kavori {

namespace {

std::string TrimmedUpper(std::string_view text) {
    size_t b = 0;
    size_t e = text.size();
    while (b < e && static_cast<uint8_t>(text[b]) <= ' ') ++b;
    while (e > b && static_cast<uint8_t>(text[e - 1]) <= ' ') --e;
    return AnsiUpperCase(text.substr(b, e - b));
}

bool ValidFirstNameByte(const std::string& upperName) {
    return !upperName.empty() && IsIdentStartChar(static_cast<unsigned char>(upperName[0]));
}

uint32_t DefaultRandom() {
    thread_local std::mt19937 generator{std::random_device{}()};
    return generator();
}

// Leaves a leaf walk reads ahead past one read check.
constexpr int32_t kLeafReadAhead = 8;

constexpr uint8_t kFieldTypeString = 1;
constexpr uint8_t kFieldTypeBlob = 3;
constexpr uint8_t kSubTypeMemo = 22;

// The descriptor of the table's field at `position` (from 1); null when the table has none there.
const uint8_t* TableField(const TTableContext& table, int position) {
    const std::span<const TFieldDescImage> fields = table.Fields();
    if (position < 1 || static_cast<size_t>(position) > fields.size()) return nullptr;
    return fields[position - 1].data();
}

// The field whose stored number is `number`: the key fields of a definition name fields by number,
// which differ from their positions while a restructure fills a new table.
const uint8_t* TableFieldByNumber(const TTableContext& table, uint16_t number) {
    for (const TFieldDescImage& field : table.Fields()) {
        if (LoadLE<uint16_t>(field.data() + fdNumber) == number) return field.data();
    }
    return nullptr;
}

std::string FieldName(const uint8_t* field) {
    const size_t length = std::min<size_t>(field[fdName], kMaxFieldNameLength);
    return std::string(reinterpret_cast<const char*>(field + fdName + 1), length);
}

}  // namespace

// ---- Descriptor accessors --------------------------------------------------------------------------

std::string IndexDescName(const uint8_t* desc) {
    const size_t length = std::min<size_t>(desc[kIdxDescNameOfs], 30);
    return std::string(reinterpret_cast<const char*>(desc + kIdxDescNameOfs + 1), length);
}

void SetIndexDescName(uint8_t* desc, std::string_view name) {
    if (name.size() > 30) RaiseEngineError(KAVORI_INVALIDINDEXNAME, {}, {}, {}, {}, {}, name);
    std::memset(desc + kIdxDescNameOfs, 0, 31);
    desc[kIdxDescNameOfs] = static_cast<uint8_t>(name.size());
    std::memcpy(desc + kIdxDescNameOfs + 1, name.data(), name.size());
}

uint16_t IndexDescKeyLength(const uint8_t* desc) {
    return LoadLE<uint16_t>(desc + kIdxDescKeyLengthOfs);
}

uint8_t IndexDescFieldCount(const uint8_t* desc) {
    return desc[kIdxDescFieldCountOfs];
}

uint16_t IndexDescField(const uint8_t* desc, int i) {
    return LoadLE<uint16_t>(desc + kIdxDescFieldNumbersOfs + 2 * i);
}

int32_t IndexDescInt(const uint8_t* desc, size_t offset) {
    return LoadLE<int32_t>(desc + offset);
}

void SetIndexDescInt(uint8_t* desc, size_t offset, int32_t value) {
    StoreLE<int32_t>(desc + offset, value);
}

void SetIndexDescWord(uint8_t* desc, size_t offset, uint16_t value) {
    StoreLE<uint16_t>(desc + offset, value);
}

// ---- Lifecycle and header --------------------------------------------------------------------------

TIndexFile::TIndexFile(TTableContext& table) : Table(table), Pool(this), CopyPool(this) {
    SlotCacheLimit = static_cast<size_t>(CacheLimit());
}

TIndexFile::~TIndexFile() {
    try {
        Close();
    } catch (...) {
    }
    for (std::unique_ptr<TSlotCache>& cache : Caches) {
        if (cache) cache->Pages.Clear([](TPage* page) { delete page; });
    }
}

void TIndexFile::RaiseError(uint16_t code, std::string_view index, std::string_view field) const {
    RaiseEngineError(code, {}, {}, Table.DatabaseName(), Table.TableName(), field, index);
}

int32_t TIndexFile::HeaderInt(size_t offset) const {
    return LoadLE<int32_t>(HeaderData.data() + offset);
}

void TIndexFile::SetHeaderInt(size_t offset, int32_t value) {
    StoreLE<int32_t>(HeaderData.data() + offset, value);
}

void TIndexFile::SetModified() {
    HeaderData[kIdxModifiedOfs] = 1;
}

void TIndexFile::Open() {
    if (IsOpen) return;
    TFileHandler::Open();
    try {
        if (RepairOpen) {
            ReadHeaderForRepair();
            return;
        }
        ReadHeader();
    } catch (...) {
        TFileHandler::Close();
        throw;
    }
}

// What every header taken in must satisfy before anything indexes by it: at most 30 secondary
// indexes (the header's slots 1 to 30), a next page number a page could have and a record count
// a table could have.
void TIndexFile::CheckHeaderBounds(const uint8_t* image) const {
    const int32_t next = LoadLE<int32_t>(image + kIdxNextPageOfs);
    const int32_t records = LoadLE<int32_t>(image + kIdxRecordCountOfs);
    if (image[kIdxIndexCountOfs] > kMaxSecondaryIndexes || next < 1 || next > kMaxIndexPageNo + 1 ||
        records < 0 || records > kMaxRecordCount) {
        RaiseError(KAVORI_HEADERCORRUPT);
    }
}

void TIndexFile::Close() {
    if (!IsOpen) return;
    DropTemporaryIndexes();
    ClearCache(true);
    ClearCache(false);
    TFileHandler::Close();
}

void TIndexFile::CreateFile() {
    TFileHandler::CreateFile();
    HeaderData.fill(0);
    HeaderData[kIdxVersionOfs] = kIndexFileVersion;
    SetHeaderInt(kIdxNextPageOfs, 1);
    uint8_t* deleted = Descriptor(kSysDeletedSlot);
    SetIndexDescName(deleted, "Sys Deleted");
    SetIndexDescWord(deleted, kIdxDescKeyLengthOfs, 5);
    uint8_t* text = Descriptor(kSysTextSlot);
    SetIndexDescName(text, "Sys Text");
    SetIndexDescWord(text, kIdxDescKeyLengthOfs, 68);
    text[kIdxDescCompressionOfs] = kcFull;
    SetModified();
}

void TIndexFile::ReadStoredHeaderStart(uint8_t* image, int32_t count, bool allowShort) {
    // A few bytes that must all be there (the change counter) come from the mapped start when they can.
    if (allowShort || count > TAbstractFile::kPeekLimit || !PeekStart(image, count)) {
        TScopedFileAccess access(*this);
        Seek(soFromBeginning, 0);
        Read(image, count, allowShort);
    }
    if (const std::optional<TScramblerKey> key = Table.EncryptionKey())
        DecryptBuffer(image, static_cast<size_t>(count), key->Low, key->High);
}

std::array<uint8_t, kIndexHeaderSize> TIndexFile::ReadStoredHeader(bool allowShort) {
    std::array<uint8_t, kIndexHeaderSize> image{};
    ReadStoredHeaderStart(image.data(), kIndexHeaderSize, allowShort);
    return image;
}

void TIndexFile::ReadHeader() {
    const std::array<uint8_t, kIndexHeaderSize> image = ReadStoredHeader();
    CheckHeaderBounds(image.data());
    HeaderData = image;
    HeaderData[kIdxModifiedOfs] = 0;
}

// A table under repair is opened with its index file as it is: a header cut short reads as zeros
// past the end, the pages are the whole ones the file holds (a partial last page is left out) and
// bounds no header may have are replaced by ones that keep every read inside the file. The
// header checks of the repair then report what they find, and a file that did not hold exactly
// the header's pages has its indexes rebuilt.
void TIndexFile::ReadHeaderForRepair() {
    std::array<uint8_t, kIndexHeaderSize> image = ReadStoredHeader(true);
    const int64_t size = GetFileSize();
    const auto pages = static_cast<int32_t>(std::clamp<int64_t>(size / kIndexPageSize, 1, kMaxIndexPageNo + 1));
    PagesOffFile = size != int64_t{LoadLE<int32_t>(image.data() + kIdxNextPageOfs)} * kIndexPageSize;
    StoreLE<int32_t>(image.data() + kIdxNextPageOfs, pages);
    image[kIdxIndexCountOfs] = std::min<uint8_t>(image[kIdxIndexCountOfs], kMaxSecondaryIndexes);
    const int32_t records = LoadLE<int32_t>(image.data() + kIdxRecordCountOfs);
    if (records < 0 || records > kMaxRecordCount) StoreLE<int32_t>(image.data() + kIdxRecordCountOfs, 0);
    CheckHeaderBounds(image.data());
    HeaderData = image;
    HeaderData[kIdxModifiedOfs] = 0;
}

// Moves the permanent secondary descriptors down over the temporary ones, in their order, so that
// the secondary slots in use stay 1 .. count. Descriptors of deleted indexes beyond the count keep
// their order after them; temporary ones among them are dropped. With `moveCaches` the page
// caches move along with their descriptors (the caches of temporary indexes are emptied).
void TIndexFile::CompactDescriptors(uint8_t* header, bool moveCaches) {
    auto desc = [header](int slot) { return header + kIdxDescriptorsOfs + slot * kIndexDescSize; };
    const int count = std::min<int>(header[kIdxIndexCountOfs], kMaxSecondaryIndexes);
    // Without a temporary descriptor every descriptor and cache stays where it is.
    bool anyTemporary = false;
    for (int slot = 0; slot <= kMaxSecondaryIndexes && !anyTemporary; ++slot)
        anyTemporary = desc(slot)[kIdxDescTemporaryOfs] != 0;
    if (!anyTemporary && !moveCaches && count == header[kIdxIndexCountOfs]) return;
    std::vector<int> keep;
    int kept = 0;
    for (int slot = 1; slot <= kMaxSecondaryIndexes; ++slot) {
        if (desc(slot)[kIdxDescTemporaryOfs] != 0) continue;
        keep.push_back(slot);
        if (slot <= count) ++kept;
    }
    std::vector<uint8_t> copy(header + kIdxDescriptorsOfs, header + kIdxDescriptorsOfs + 31 * kIndexDescSize);
    auto oldDesc = [&copy](int slot) { return copy.data() + slot * kIndexDescSize; };
    std::array<std::unique_ptr<TSlotCache>, kIndexSlotCount> oldCaches;
    if (moveCaches) {
        for (int slot = 1; slot <= kMaxSecondaryIndexes; ++slot) {
            if (desc(slot)[kIdxDescTemporaryOfs] != 0) ClearSlotCache(static_cast<uint8_t>(slot));
            oldCaches[slot] = std::move(Caches[slot]);
            Caches[slot] = NewSlotCache(static_cast<size_t>(CacheLimit()));
        }
    }
    for (int slot = 1; slot <= kMaxSecondaryIndexes; ++slot) {
        if (slot - 1 < static_cast<int>(keep.size())) {
            const int from = keep[slot - 1];
            std::memcpy(desc(slot), oldDesc(from), kIndexDescSize);
            if (moveCaches) {
                Caches[slot] = std::move(oldCaches[from]);
                SetCacheSlot(static_cast<uint8_t>(slot));
            }
        } else {
            std::memset(desc(slot), 0, kIndexDescSize);
        }
    }
    if (desc(0)[kIdxDescTemporaryOfs] != 0) {
        if (moveCaches) ClearSlotCache(0);
        std::memset(desc(0), 0, kIndexDescSize);
    }
    header[kIdxIndexCountOfs] = static_cast<uint8_t>(kept);
}

void TIndexFile::GetStoredHeader(uint8_t* destination) const {
    std::memcpy(destination, HeaderData.data(), kIndexHeaderSize);
    const_cast<TIndexFile*>(this)->CompactDescriptors(destination, false);
}

bool TIndexFile::WriteHeader(bool force) {
    if (!force && HeaderData[kIdxModifiedOfs] == 0) return false;
    SetHeaderInt(kIdxChangeCounterOfs, NextChangeCounter(HeaderInt(kIdxChangeCounterOfs)));
    std::array<uint8_t, kIndexHeaderSize> image{};
    GetStoredHeader(image.data());
    if (const std::optional<TScramblerKey> key = Table.EncryptionKey())
        EncryptBuffer(image.data(), kIndexHeaderSize, key->Low, key->High);
    LockAccess();
    try {
        Seek(soFromBeginning, 0);
        Write(image.data(), kIndexHeaderSize);
    } catch (...) {
        UnlockAccess();
        throw;
    }
    UnlockAccess();
    Table.MarkWritten();
    HeaderData[kIdxModifiedOfs] = 0;
    return true;
}

void TIndexFile::MarkHeaderChanged() {
    SetHeaderInt(kIdxChangeCounterOfs, NextChangeCounter(HeaderInt(kIdxChangeCounterOfs)));
    SetModified();
    Table.MarkWritten();
}

bool TIndexFile::StoredCounterIsCurrent() {
    static_assert(kIdxChangeCounterOfs == 0);
    uint8_t counter[sizeof(int32_t)];
    if (!PeekStart(counter, sizeof counter)) return false;
    if (const std::optional<TScramblerKey> key = Table.EncryptionKey())
        DecryptBuffer(counter, sizeof counter, key->Low, key->High);
    return LoadLE<int32_t>(counter) == HeaderInt(kIdxChangeCounterOfs);
}

bool TIndexFile::HeaderChanged() {
    // The change counter opens the header: it alone is read while it stays as it was.
    if (StoredCounterIsCurrent()) return false;
    uint8_t counter[sizeof(int32_t)];
    ReadStoredHeaderStart(counter, sizeof counter, false);
    if (LoadLE<int32_t>(counter) == HeaderInt(kIdxChangeCounterOfs)) return false;
    const std::array<uint8_t, kIndexHeaderSize> image = ReadStoredHeader();
    CheckHeaderBounds(image.data());
    const std::array<uint8_t, kIndexHeaderSize> previous = HeaderData;
    HeaderData = image;
    RestoreTemporaryDescriptors(previous.data());
    return true;
}

// The stored header never holds this process's temporary indexes: they go back into the slots
// they had among the stored secondary indexes, with their cached pages.
void TIndexFile::RestoreTemporaryDescriptors(const uint8_t* previous) {
    auto oldDesc = [previous](int slot) { return previous + kIdxDescriptorsOfs + slot * kIndexDescSize; };
    const int oldCount = std::min<int>(previous[kIdxIndexCountOfs], kMaxSecondaryIndexes);
    bool any = false;
    for (int slot = 1; slot <= oldCount; ++slot) any = any || oldDesc(slot)[kIdxDescTemporaryOfs] != 0;
    if (!any) return;
    const int storedCount = std::min<int>(HeaderData[kIdxIndexCountOfs], kMaxSecondaryIndexes);
    std::vector<TIndexDescImage> inUse;
    std::vector<int> fromSlot;  // the previous slot of a temporary descriptor, else 0
    int next = 1;
    auto take = [&](const uint8_t* desc, int from) {
        TIndexDescImage image;
        std::memcpy(image.data(), desc, kIndexDescSize);
        inUse.push_back(image);
        fromSlot.push_back(from);
    };
    for (int slot = 1; slot <= oldCount; ++slot) {
        if (oldDesc(slot)[kIdxDescTemporaryOfs] != 0) take(oldDesc(slot), slot);
        else if (next <= storedCount) take(Descriptor(static_cast<uint8_t>(next++)), 0);
    }
    while (next <= storedCount) take(Descriptor(static_cast<uint8_t>(next++)), 0);
    std::vector<TIndexDescImage> unused;
    for (int slot = storedCount + 1; slot <= kMaxSecondaryIndexes; ++slot) {
        TIndexDescImage image;
        std::memcpy(image.data(), Descriptor(static_cast<uint8_t>(slot)), kIndexDescSize);
        unused.push_back(image);
    }
    // Take the temporary caches out, then put them where their descriptors land.
    std::array<std::unique_ptr<TSlotCache>, kIndexSlotCount> moved;
    for (int slot = 1; slot <= oldCount; ++slot) {
        if (oldDesc(slot)[kIdxDescTemporaryOfs] == 0) continue;
        moved[slot] = std::move(Caches[slot]);
        Caches[slot] = NewSlotCache(static_cast<size_t>(CacheLimit()));
    }
    const int count = std::min<int>(static_cast<int>(inUse.size()), kMaxSecondaryIndexes);
    for (int slot = 1; slot <= kMaxSecondaryIndexes; ++slot) {
        uint8_t* desc = Descriptor(static_cast<uint8_t>(slot));
        const size_t i = static_cast<size_t>(slot - 1);
        if (slot <= count) {
            std::memcpy(desc, inUse[i].data(), kIndexDescSize);
            if (fromSlot[i] != 0) {
                ClearSlotCache(static_cast<uint8_t>(slot));
                Caches[slot] = std::move(moved[fromSlot[i]]);
                SetCacheSlot(static_cast<uint8_t>(slot));
            }
        } else if (i - count < unused.size()) {
            std::memcpy(desc, unused[i - count].data(), kIndexDescSize);
        } else {
            std::memset(desc, 0, kIndexDescSize);
        }
    }
    for (std::unique_ptr<TSlotCache>& cache : moved) {
        if (cache) GiveBackPages(*cache);
    }
    HeaderData[kIdxIndexCountOfs] = static_cast<uint8_t>(count);
}

void TIndexFile::CheckVersion() {
    if (HeaderData[kIdxVersionOfs] != kIndexFileVersion) RaiseError(KAVORI_OLDVERSION);
}

std::string TIndexFile::SlotIndexName(uint8_t slot) const {
    return slot == 0 ? std::string("Primary") : IndexDescName(Descriptor(slot));
}

// The key field list of a slot: at most 16 numbers ending at the first 0, which only zeros may
// follow; each a field of the table, no BLOB (for the text index: strings and memos only). Slots
// 0 to 30 must also have the stored key length equal to the sum of their key sizes.
void TIndexFile::CheckKeyFields(uint8_t slot, bool textIndex) {
    const uint8_t* desc = Descriptor(slot);
    const bool insertionPrimary = slot == 0 && IsInsertionOrdered();
    if (desc[kIdxDescFieldCountOfs] > kMaxIndexKeyFields) RaiseError(KAVORI_HEADERCORRUPT);
    int fields = 0;
    int64_t sum = 0;
    bool ended = false;
    for (int i = 0; i < kMaxIndexKeyFields; ++i) {
        const uint16_t number = IndexDescField(desc, i);
        if (number == 0) {
            ended = true;
            continue;
        }
        if (ended) RaiseError(KAVORI_HEADERCORRUPT);
        const uint8_t* field = TableField(Table, number);
        if (field == nullptr) RaiseError(KAVORI_HEADERCORRUPT);
        const uint8_t type = field[kFieldDescTypeOfs];
        if (textIndex) {
            if (type != kFieldTypeString && !(type == kFieldTypeBlob && field[kFieldDescSubTypeOfs] == kSubTypeMemo)) {
                RaiseError(KAVORI_HEADERCORRUPT);
            }
        } else if (type == kFieldTypeBlob) {
            RaiseError(KAVORI_HEADERCORRUPT);
        }
        ++fields;
        sum += GetFieldKeySize(field) + 1;
    }
    if (desc[kIdxDescFieldCountOfs] != fields) RaiseError(KAVORI_HEADERCORRUPT);
    if (textIndex) return;
    if (fields == 0 && !insertionPrimary) RaiseError(KAVORI_HEADERCORRUPT);
    if (fields > 0 || !insertionPrimary) {
        if (sum > kMaxKeySegmentBytes || sum == 0) RaiseError(KAVORI_HEADERCORRUPT);
        const int64_t expected = sum + (desc[kIdxDescUniqueOfs] ? 0 : 4);
        if (IndexDescKeyLength(desc) != expected) RaiseError(KAVORI_HEADERCORRUPT);
    }
}

void TIndexFile::CheckHeader() {
    CheckVersion();
    const int count = HeaderData[kIdxIndexCountOfs];
    if (count > kMaxSecondaryIndexes) RaiseError(KAVORI_HEADERCORRUPT);
    auto checkPages = [this](const uint8_t* desc) {
        if (!IsValidPageNo(IndexDescInt(desc, kIdxDescRootPageOfs)) ||
            !IsValidPageNo(IndexDescInt(desc, kIdxDescFirstFreeOfs)) ||
            !IsValidPageNo(IndexDescInt(desc, kIdxDescParamPageOfs))) {
            RaiseError(KAVORI_HEADERCORRUPT);
        }
    };
    for (int slot = 0; slot <= count; ++slot) {
        const uint8_t* desc = Descriptor(static_cast<uint8_t>(slot));
        if (desc[kIdxDescNameOfs] > 30) RaiseError(KAVORI_HEADERCORRUPT);
        if (slot == 0) {
            if (desc[kIdxDescNameOfs] != 0) RaiseError(KAVORI_HEADERCORRUPT);
            if (!IsInsertionOrdered() && desc[kIdxDescUniqueOfs] == 0) RaiseError(KAVORI_HEADERCORRUPT);
        } else {
            const std::string name = TrimmedUpper(IndexDescName(desc));
            if (!ValidFirstNameByte(name)) RaiseError(KAVORI_HEADERCORRUPT);
            for (int other = 1; other <= count; ++other) {
                if (other != slot && TrimmedUpper(IndexDescName(Descriptor(static_cast<uint8_t>(other)))) == name) {
                    RaiseError(KAVORI_HEADERCORRUPT);
                }
            }
        }
        if (desc[kIdxDescCompressionOfs] > kcFull) RaiseError(KAVORI_HEADERCORRUPT);
        CheckKeyFields(static_cast<uint8_t>(slot), false);
        checkPages(desc);
    }
    CheckKeyFields(kSysTextSlot, true);
    if (Descriptor(kSysTextSlot)[kIdxDescCompressionOfs] > kcFull) RaiseError(KAVORI_HEADERCORRUPT);
    checkPages(Descriptor(kSysTextSlot));
    // The system index over the record slots is walked like any other.
    const uint8_t* deleted = Descriptor(kSysDeletedSlot);
    if (deleted[kIdxDescCompressionOfs] > kcFull || IndexDescKeyLength(deleted) > kMaxKeyLength) {
        RaiseError(KAVORI_HEADERCORRUPT);
    }
    checkPages(deleted);
    // Pages 1 .. next page - 1 follow the header. The length is compared here, where the table
    // holds its read lock, and not when the file is opened: another process may be between
    // writing its new pages and writing the header that counts them. Only this check compares:
    // a header read again later may count pages that their writer still held pinned.
    if (GetFileSize() != static_cast<int64_t>(HeaderInt(kIdxNextPageOfs)) * kIndexPageSize) {
        RaiseError(KAVORI_HEADERCORRUPT);
    }
}

void TIndexFile::Empty() {
    for (uint8_t slot = 0; slot < kIndexSlotCount; ++slot) {
        if (Caches[slot] && !IsTemporaryIndex(slot)) ClearSlotCache(slot);
    }
    LockAccess();
    try {
        Seek(soFromBeginning, kIndexHeaderSize);
        Write(nullptr, 0);
        if (Table.Settings().ForceBufferFlush) Flush();
    } catch (...) {
        UnlockAccess();
        throw;
    }
    UnlockAccess();
    HeaderData[kIdxVersionOfs] = kIndexFileVersion;
    SetHeaderInt(kIdxNextPageOfs, 1);
    SetHeaderInt(kIdxRecordCountOfs, 0);
    for (uint8_t slot = 0; slot < kIndexSlotCount; ++slot) {
        if (IsTemporaryIndex(slot)) continue;  // their pages live in the temporary-index file
        uint8_t* desc = Descriptor(slot);
        SetIndexDescInt(desc, kIdxDescRootPageOfs, 0);
        SetIndexDescInt(desc, kIdxDescFirstFreeOfs, 0);
        SetIndexDescInt(desc, kIdxDescParamPageOfs, 0);
    }
    SetModified();
}

int32_t TIndexFile::GetChangeCounter() const {
    return HeaderInt(kIdxChangeCounterOfs);
}
int32_t TIndexFile::GetRecordCount() const {
    return HeaderInt(kIdxRecordCountOfs);
}
int32_t TIndexFile::GetIndexCount() const {
    return HeaderData[kIdxIndexCountOfs];
}
bool TIndexFile::IsInsertionOrdered() const {
    return HeaderData[kIdxInsertionOrderOfs] != 0;
}
bool TIndexFile::IsModified() const {
    return HeaderData[kIdxModifiedOfs] != 0;
}
// The count stays within what a table can hold; one that would leave it was wrong on disk.
void TIndexFile::IncRecordCount() {
    const int32_t count = GetRecordCount();
    if (count < 0 || count >= kMaxRecordCount) RaiseError(KAVORI_HEADERCORRUPT);
    SetHeaderInt(kIdxRecordCountOfs, count + 1);
    SetModified();
}
void TIndexFile::DecRecordCount() {
    const int32_t count = GetRecordCount();
    if (count <= 0 || count > kMaxRecordCount) RaiseError(KAVORI_HEADERCORRUPT);
    SetHeaderInt(kIdxRecordCountOfs, count - 1);
    SetModified();
}
void TIndexFile::SetRecordCount(int32_t count) {
    if (count == GetRecordCount()) return;
    SetHeaderInt(kIdxRecordCountOfs, count);
    SetModified();
}
void TIndexFile::SetIndexCount(int32_t count) {
    if (count == GetIndexCount()) return;
    HeaderData[kIdxIndexCountOfs] = static_cast<uint8_t>(count);
    SetModified();
}

void TIndexFile::SetInsertionOrdered(bool flag) {
    if (flag == IsInsertionOrdered()) return;
    HeaderData[kIdxInsertionOrderOfs] = flag ? 1 : 0;
    if (flag) ClearIndexDesc(Descriptor(0));
    SetModified();
}

int32_t TIndexFile::GetRootPageNo(uint8_t slot) const {
    return IndexDescInt(Descriptor(slot), kIdxDescRootPageOfs);
}
void TIndexFile::SetRootPageNo(uint8_t slot, int32_t page) {
    if (GetRootPageNo(slot) == page) return;
    SetIndexDescInt(Descriptor(slot), kIdxDescRootPageOfs, page);
    SetModified();
}
int32_t TIndexFile::GetParamPageNo(uint8_t slot) const {
    return IndexDescInt(Descriptor(slot), kIdxDescParamPageOfs);
}
void TIndexFile::SetParamPageNo(uint8_t slot, int32_t page) {
    if (GetParamPageNo(slot) == page) return;
    SetIndexDescInt(Descriptor(slot), kIdxDescParamPageOfs, page);
    SetModified();
}
int32_t TIndexFile::GetFirstFreePage(uint8_t slot) const {
    const int32_t page = IndexDescInt(Descriptor(slot), kIdxDescFirstFreeOfs);
    return page != 0 ? page : GetNextPageNo(slot);
}
void TIndexFile::SetFirstFreePage(uint8_t slot, int32_t page) {
    if (IndexDescInt(Descriptor(slot), kIdxDescFirstFreeOfs) == page) return;
    SetIndexDescInt(Descriptor(slot), kIdxDescFirstFreeOfs, page);
    SetModified();
}
bool TIndexFile::IsTemporaryIndex(uint8_t slot) const {
    return slot <= kMaxSecondaryIndexes && Descriptor(slot)[kIdxDescTemporaryOfs] != 0;
}
int32_t TIndexFile::GetNextPageNo(uint8_t slot) const {
    if (slot < kIndexSlotCount && IsTemporaryIndex(slot)) return TempNextPageNo;
    return HeaderInt(kIdxNextPageOfs);
}
void TIndexFile::SetNextPageNo(uint8_t slot, int32_t n) {
    if (IsTemporaryIndex(slot)) {
        TempNextPageNo = n;
        return;
    }
    SetHeaderInt(kIdxNextPageOfs, n);
    SetModified();
}
int32_t TIndexFile::GetPageCount() const {
    return HeaderInt(kIdxNextPageOfs) - 1;
}
bool TIndexFile::IsValidPageNo(int32_t n) const {
    if (n == 0) return true;
    const int32_t pages = GetPageCount();
    return pages > 0 && n >= 1 && n <= pages;
}

// ---- Descriptors -----------------------------------------------------------------------------------

void TIndexFile::GetIndexDesc(uint8_t slot, uint8_t* destination) const {
    std::memcpy(destination, Descriptor(slot), kIndexDescSize);
}

void TIndexFile::GetIndexKeyFields(uint8_t slot, uint8_t* destination) const {
    std::memcpy(destination, Descriptor(slot) + kIdxDescFieldNumbersOfs, 32);
}

void TIndexFile::SetIndexDesc(uint8_t slot, const uint8_t* definition) {
    if (definition[kIdxDescNameOfs] > 30) RaiseError(KAVORI_INVALIDINDEXNAME, IndexDescName(definition));
    uint8_t* desc = Descriptor(slot);
    std::memcpy(desc, definition, 31);
    std::memcpy(desc + kIdxDescKeyLengthOfs, definition + kIdxDescKeyLengthOfs, 2);
    desc[kIdxDescDescendingOfs] = definition[kIdxDescDescendingOfs];
    desc[kIdxDescCaseInsensitiveOfs] = definition[kIdxDescCaseInsensitiveOfs];
    desc[kIdxDescUniqueOfs] = definition[kIdxDescUniqueOfs];
    desc[kIdxDescNoCountOfs] = definition[kIdxDescNoCountOfs];
    desc[kIdxDescCompressionOfs] = definition[kIdxDescCompressionOfs];
    desc[kIdxDescFieldCountOfs] = definition[kIdxDescFieldCountOfs];
    std::memcpy(desc + kIdxDescFieldDescendingOfs, definition + kIdxDescFieldDescendingOfs, 16);
    std::memcpy(desc + kIdxDescFieldNumbersOfs, definition + kIdxDescFieldNumbersOfs, 32);
    SetIndexDescInt(desc, kIdxDescRootPageOfs, 0);
    desc[kIdxDescWorkFlagOfs] = 0;
    desc[kIdxDescTemporaryOfs] = definition[kIdxDescTemporaryOfs];
    std::memset(desc + kIdxDescReservedOfs, 0, 18);
    SetModified();
}

void TIndexFile::SetPrimaryIndexDesc(const uint8_t* definition) {
    if (IndexDescKeyLength(Descriptor(0)) != 0) RaiseError(KAVORI_PRIMARYKEYREDEFINE, "Primary");
    const int fieldCount = definition[kIdxDescFieldCountOfs];
    if (fieldCount > kMaxIndexKeyFields) RaiseError(KAVORI_INDEXLIMIT, "Primary");
    if (fieldCount == 0) {
        SetInsertionOrdered(true);
        return;
    }
    SetInsertionOrdered(false);
    for (int i = 0; i < fieldCount; ++i) {
        const uint8_t* field = TableFieldByNumber(Table, IndexDescField(definition, i));
        if (field && field[kFieldDescTypeOfs] == kFieldTypeBlob) RaiseError(KAVORI_SEARCHCOLREQD, "Primary", FieldName(field));
    }
    uint8_t* desc = Descriptor(0);
    std::memset(desc + kIdxDescNameOfs, 0, 31);
    std::memcpy(desc + kIdxDescKeyLengthOfs, definition + kIdxDescKeyLengthOfs, 2);
    desc[kIdxDescDescendingOfs] = definition[kIdxDescDescendingOfs];
    desc[kIdxDescCaseInsensitiveOfs] = definition[kIdxDescCaseInsensitiveOfs];
    desc[kIdxDescNoCountOfs] = definition[kIdxDescNoCountOfs];
    desc[kIdxDescCompressionOfs] = definition[kIdxDescCompressionOfs];
    desc[kIdxDescFieldCountOfs] = definition[kIdxDescFieldCountOfs];
    std::memcpy(desc + kIdxDescFieldNumbersOfs, definition + kIdxDescFieldNumbersOfs, 32);
    std::memcpy(desc + kIdxDescFieldDescendingOfs, definition + kIdxDescFieldDescendingOfs, 16);
    desc[kIdxDescUniqueOfs] = 1;
    SetModified();
}

void TIndexFile::AddIndexDesc(const uint8_t* definition) {
    const std::string name = IndexDescName(definition);
    const int fieldCount = definition[kIdxDescFieldCountOfs];
    if (GetIndexCount() >= kMaxSecondaryIndexes || fieldCount > kMaxIndexKeyFields) {
        RaiseError(KAVORI_INDEXLIMIT, name);
    }
    const std::string upper = TrimmedUpper(name);
    if (upper.empty()) RaiseError(KAVORI_INDEXNAMEREQUIRED);
    if (!ValidFirstNameByte(upper) || definition[kIdxDescNameOfs] > 30) RaiseError(KAVORI_INVALIDINDEXNAME, name);
    for (int slot = 1; slot <= GetIndexCount(); ++slot) {
        if (TrimmedUpper(IndexDescName(Descriptor(static_cast<uint8_t>(slot)))) == upper) {
            RaiseError(KAVORI_INDEXEXISTS, name);
        }
    }
    for (int i = 0; i < fieldCount; ++i) {
        const uint8_t* field = TableFieldByNumber(Table, IndexDescField(definition, i));
        if (field && field[kFieldDescTypeOfs] == kFieldTypeBlob) RaiseError(KAVORI_SEARCHCOLREQD, name, FieldName(field));
    }
    const bool temporary = definition[kIdxDescTemporaryOfs] != 0;
    if (temporary && !TempFile) {
        auto file = std::make_unique<TFileHandler>();
        file->InMemory = InMemory;
        file->FileName = MakeUniqueFileName(Table.PrivateDirectory(), ".IDX", InMemory);
        file->CreateFile();
        TempFile = std::move(file);
        TempNextPageNo = 1;
    }
    const uint8_t slot = static_cast<uint8_t>(GetIndexCount() + 1);
    // Pages still cached for the slot belong to a deleted index: changes to them (its freed pages
    // among them) reach their file before the slot changes hands.
    if (CachedPageCount(slot) != 0) {
        const bool oldTemporary = IsTemporaryIndex(slot);
        if (!oldTemporary || TempFile) WritePages(oldTemporary);
        ClearSlotCache(slot);
    }
    HeaderData[kIdxIndexCountOfs] = slot;
    uint8_t* desc = Descriptor(slot);
    // A free chain left in the slot by a deleted index belongs to the file of that index's kind.
    if ((desc[kIdxDescTemporaryOfs] != 0) != temporary) {
        SetIndexDescInt(desc, kIdxDescFirstFreeOfs, 0);
        SetIndexDescInt(desc, kIdxDescParamPageOfs, 0);
    }
    std::memcpy(desc, definition, 31);
    std::memcpy(desc + kIdxDescKeyLengthOfs, definition + kIdxDescKeyLengthOfs, 2);
    desc[kIdxDescDescendingOfs] = definition[kIdxDescDescendingOfs];
    desc[kIdxDescCaseInsensitiveOfs] = definition[kIdxDescCaseInsensitiveOfs];
    desc[kIdxDescUniqueOfs] = definition[kIdxDescUniqueOfs];
    desc[kIdxDescNoCountOfs] = definition[kIdxDescNoCountOfs];
    desc[kIdxDescCompressionOfs] = definition[kIdxDescCompressionOfs];
    desc[kIdxDescFieldCountOfs] = definition[kIdxDescFieldCountOfs];
    std::memcpy(desc + kIdxDescFieldNumbersOfs, definition + kIdxDescFieldNumbersOfs, 32);
    std::memcpy(desc + kIdxDescFieldDescendingOfs, definition + kIdxDescFieldDescendingOfs, 16);
    SetIndexDescInt(desc, kIdxDescRootPageOfs, 0);
    desc[kIdxDescTemporaryOfs] = temporary ? 1 : 0;
    SetModified();
}

void TIndexFile::DeleteIndexDesc(uint8_t slot, bool remove) {
    if (slot == 0) {
        SetInsertionOrdered(true);
    } else if (remove && slot <= GetIndexCount()) {
        const int last = GetIndexCount();
        TIndexDescImage removed;
        std::memcpy(removed.data(), Descriptor(slot), kIndexDescSize);
        for (int s = slot; s < last; ++s) {
            std::memcpy(Descriptor(static_cast<uint8_t>(s)), Descriptor(static_cast<uint8_t>(s + 1)), kIndexDescSize);
        }
        std::memcpy(Descriptor(static_cast<uint8_t>(last)), removed.data(), kIndexDescSize);
        // The cached pages follow their descriptors.
        std::rotate(Caches.begin() + slot, Caches.begin() + slot + 1, Caches.begin() + last + 1);
        for (int s = slot; s <= last; ++s) SetCacheSlot(static_cast<uint8_t>(s));
        HeaderData[kIdxIndexCountOfs] = static_cast<uint8_t>(last - 1);
    }
    SetModified();
}

void TIndexFile::RenameIndexDesc(uint8_t slot, const uint8_t* definition) {
    if (definition[kIdxDescNameOfs] > 30) RaiseError(KAVORI_INVALIDINDEXNAME, IndexDescName(definition));
    uint8_t* desc = Descriptor(slot);
    std::memcpy(desc, definition, 31);
    std::memcpy(desc + kIdxDescFieldNumbersOfs, definition + kIdxDescFieldNumbersOfs, 32);
    SetModified();
}

void TIndexFile::ClearIndexDesc(uint8_t* descriptor) {
    const int32_t firstFree = IndexDescInt(descriptor, kIdxDescFirstFreeOfs);
    const int32_t param = IndexDescInt(descriptor, kIdxDescParamPageOfs);
    std::memset(descriptor, 0, kIndexDescSize);
    SetIndexDescInt(descriptor, kIdxDescFirstFreeOfs, firstFree);
    SetIndexDescInt(descriptor, kIdxDescParamPageOfs, param);
}

void TIndexFile::DeleteTemporaryFile() {
    if (!TempFile) return;
    std::unique_ptr<TFileHandler> file = std::move(TempFile);
    TempNextPageNo = 1;
    file->Close();
    try {
        file->DeleteFile();
    } catch (const EKAVORIEngineError&) {
        // The file is gone already; nothing else refers to it.
    }
}

void TIndexFile::DropTemporaryIndexes() {
    bool any = false;
    for (int slot = 0; slot <= kMaxSecondaryIndexes; ++slot) any = any || IsTemporaryIndex(static_cast<uint8_t>(slot));
    if (any) {
        CompactDescriptors(HeaderData.data(), true);
        SetModified();
    }
    DeleteTemporaryFile();
}

bool TIndexFile::IndexExists(std::string_view name) const { return FindIndex(name) >= 0; }

int TIndexFile::FindIndex(std::string_view name) const {
    const std::string upper = TrimmedUpper(name);
    for (int slot = 0; slot <= GetIndexCount(); ++slot) {
        if (TrimmedUpper(IndexDescName(Descriptor(static_cast<uint8_t>(slot)))) == upper) return slot;
    }
    return -1;
}

// ---- Page caches -----------------------------------------------------------------------------------

int32_t TIndexFile::CacheLimit() const {
    return std::max<int32_t>(1, Table.Settings().IndexCacheBytes / 8192);
}

TFileHandler& TIndexFile::FileOf(uint8_t slot) {
    if (IsTemporaryIndex(slot)) {
        if (!TempFile) RaiseError(KAVORI_INDEXCORRUPT);
        return *TempFile;
    }
    return *this;
}

std::unique_ptr<TIndexFile::TSlotCache> TIndexFile::NewSlotCache(size_t limit) {
    auto cache = std::make_unique<TSlotCache>();
    cache->Pages.SetLimit(limit);
    return cache;
}

TIndexFile::TSlotCache& TIndexFile::SlotCache(uint8_t slot) {
    std::unique_ptr<TSlotCache>& cache = Caches[slot];
    if (!cache) cache = NewSlotCache(SlotCacheLimit);
    return *cache;
}

// The pages follow their cache into another slot.
void TIndexFile::SetCacheSlot(uint8_t slot) {
    if (!Caches[slot]) return;
    for (TPage* page = Caches[slot]->Pages.Newest(); page; page = page->Older) page->IndexSlot = slot;
}

void TIndexFile::ApplySettings(uint8_t slot, TPage& page) const {
    const uint8_t* desc = Descriptor(slot);
    page.IndexSlot = slot;
    page.KeyLength = IndexDescKeyLength(desc);
    page.Descending = desc[kIdxDescDescendingOfs] != 0;
    page.Unique = desc[kIdxDescUniqueOfs] != 0;
    page.NoCount = desc[kIdxDescNoCountOfs] != 0;
    page.Compression = desc[kIdxDescCompressionOfs];
}

// The least recently used page that is neither pinned nor changed, taken out of the cache (the
// caller clears or loads it); after a write-back when there is none (never under a transaction, whose changes stay
// in memory). Null when every page is pinned or changed: the cache then grows by four pages.
TPage* TIndexFile::ReuseCachedPage(uint8_t slot) {
    TPageCache& cache = SlotCache(slot).Pages;
    TPage* page = cache.TakeVictim(!Table.HoldsTransactionLock(), [&] { WriteBack(IsTemporaryIndex(slot)); });
    if (!page) cache.SetLimit(cache.Limit() + 4);
    return page;
}

bool TIndexFile::DropOldestPage(uint8_t slot) {
    if (!Caches[slot]) return false;
    TPageCache& cache = Caches[slot]->Pages;
    TPage* page = cache.TakeVictim(true, [&] { WriteBack(IsTemporaryIndex(slot)); });
    if (!page) return false;
    Pool.Push(page);
    return true;
}

// Pinned pages, those of the last descent among them, are never taken: a cache they fill grows.
TPage* TIndexFile::MakeCacheEntry(uint8_t slot, int32_t pageNo, bool cleared) {
    TPageCache& cache = SlotCache(slot).Pages;
    TPage* page = cache.Full() ? ReuseCachedPage(slot) : nullptr;
    if (page && cleared) page->Clear();
    // A page of the pool is cleared as it leaves it.
    if (!page) page = Pool.Pop();
    page->PageNo = pageNo;
    ApplySettings(slot, *page);
    cache.Insert(page);
    return page;
}

// The page becomes the one the slot's last descent passed at `level` (1 = the root); the page
// held there before is let go. A leaf left by the path is the first page to go: the branch pages
// above it serve every descent, a leaf only the keys it holds.
void TIndexFile::HoldOnPath(uint8_t slot, int level, TPage* page) {
    TSlotCache& cache = SlotCache(slot);
    assert(level >= 1 && level <= kMaxIndexLevels && level <= cache.PathLength + 1);
    TPage*& held = cache.Path[static_cast<size_t>(level - 1)];
    if (level <= cache.PathLength) {
        if (held == page) return;
        LeavePath(cache, held);
    } else {
        cache.PathLength = level;
    }
    held = page;
    cache.Pages.Pin(page);
}

// Lets go of the path's pages below its first `length` levels.
void TIndexFile::CutPath(uint8_t slot, int length) {
    if (!Caches[slot]) return;
    TSlotCache& cache = *Caches[slot];
    while (cache.PathLength > length) {
        TPage*& held = cache.Path[static_cast<size_t>(--cache.PathLength)];
        LeavePath(cache, held);
        held = nullptr;
    }
}

void TIndexFile::LeavePath(TSlotCache& cache, TPage* page) {
    if (page->IsLeaf())
        cache.Pages.ReleaseAsOldest(page);
    else
        cache.Pages.Release(page);
}

void TIndexFile::DropPaths(bool temporary) {
    for (uint8_t slot = 0; slot < kIndexSlotCount; ++slot) {
        if (Caches[slot] && IsTemporaryIndex(slot) == temporary) CutPath(slot, 0);
    }
}

void TIndexFile::ReadPage(uint8_t slot, int32_t pageNo, uint8_t* buffer) {
    TFileHandler& file = FileOf(slot);
    int32_t got = 0;
    file.LockAccess();
    try {
        file.Seek(soFromBeginning, static_cast<int64_t>(pageNo) * kIndexPageSize);
        got = file.Read(buffer, kIndexPageSize, true);
    } catch (...) {
        file.UnlockAccess();
        throw;
    }
    file.UnlockAccess();
    if (got < kIndexPageSize) {
        const bool temporary = &file != this;
        if (!Table.HasWritten() || !(temporary || Exclusive || Table.HoldsTransactionLock())) {
            RaiseError(KAVORI_READERR);
        }
        std::memset(buffer + std::max(got, 0), 0, kIndexPageSize - std::max(got, 0));
    }
}

bool TIndexFile::GetPage(TIndexCursor& cursor, int32_t pageNo, bool allocating, TPage*& page) {
    page = nullptr;
    const uint8_t slot = cursor.IndexSlot();
    if (slot >= kIndexSlotCount || pageNo <= 0) RaiseError(KAVORI_INDEXCORRUPT);
    TPageCache& cache = SlotCache(slot).Pages;
    const int32_t next = GetNextPageNo(slot);
    TPage* found = cache.Find(pageNo);
    if (pageNo == next) {
        if (pageNo > kMaxIndexPageNo || (static_cast<int64_t>(pageNo) + 1) * kIndexPageSize > kMaxIndexFileBytes) {
            RaiseError(KAVORI_TABLEFULL);
        }
        // A header that puts the next page among the pages in use is damaged.
        if (found) RaiseError(KAVORI_INDEXCORRUPT);
        page = MakeCacheEntry(slot, pageNo, true);
        assert(!page->Modified && page->Count == 0);
        page->Modified = true;  // a new page must reach the file
        cache.Pin(page);
        SetNextPageNo(slot, pageNo + 1);
        return true;
    }
    if (pageNo > next) RaiseError(KAVORI_INDEXCORRUPT);

    if (found) {
        cache.TouchAndPin(found);
    } else {
        if (!Table.Settings().StrictChangeDetection && cursor.TableChanged()) return false;
        if (ReadBuffer.size() < static_cast<size_t>(kIndexPageSize)) ReadBuffer.resize(kIndexPageSize);
        ReadPage(slot, pageNo, ReadBuffer.data());
        found = MakeCacheEntry(slot, pageNo);
        try {
            found->LoadFromBuffer(ReadBuffer.data(), allocating);
        } catch (...) {
            // A damaged page never stays in the cache.
            cache.Remove(found);
            Pool.Push(found);
            throw;
        }
        cache.Pin(found);
    }
    assert(found->PageNo == pageNo);
    page = found;
    return true;
}

void TIndexFile::ReleasePage(TPage* page) {
    if (!page) return;
    assert(page->IndexSlot < kIndexSlotCount);
    SlotCache(page->IndexSlot).Pages.Release(page);
    if (page->PinCount == 0 && TPageCache::Orphaned(page)) Pool.Push(page);
}

TPage* TIndexFile::TakePage() {
    return CopyPool.PopReadiedBy(TPagePoolPolicy::ReuseAsCopy);
}

void TIndexFile::ReturnPage(TPage*& page) {
    CopyPool.Push(page);
}

// True when another index of the same file holds page n in its cache: a page of its tree, or one
// of its own free chain. Free pages carry no owner, so this is how two crossed chains show.
bool TIndexFile::CachedByAnotherIndex(uint8_t slot, int32_t n) const {
    const bool temporary = IsTemporaryIndex(slot);
    for (uint8_t other = 0; other < kIndexSlotCount; ++other) {
        if (other != slot && Caches[other] && IsTemporaryIndex(other) == temporary && Caches[other]->Pages.Find(n)) {
            return true;
        }
    }
    return false;
}

void TIndexFile::AllocPage(TIndexCursor& cursor, TPage*& page) {
    const uint8_t slot = cursor.IndexSlot();
    const int32_t next = GetNextPageNo(slot);
    const int32_t first = GetFirstFreePage(slot);
    page = nullptr;
    // A chain page is checked before it is taken: loading it with `allocating` refuses an image
    // that is not a free page, and a page another index holds is never handed out twice.
    if (first != next && first > 0 && CachedByAnotherIndex(slot, first)) RaiseError(KAVORI_INDEXCORRUPT);
    if (!GetPage(cursor, first, true, page) || !page) RaiseError(KAVORI_INDEXCORRUPT);
    // A page taken from the chain must be a free page, its link a page of the file.
    const int32_t link = page->NextPage;
    if (first != next && (!page->Free || link < 0 || link >= GetNextPageNo(slot) || link == first)) {
        ReleasePage(page);
        page = nullptr;
        RaiseError(KAVORI_INDEXCORRUPT);
    }
    SetFirstFreePage(slot, first != next ? link : 0);
    if (first == next) {
        // A new page comes cleared from GetPage.
        assert(page->BufferZeroed());
        page->ClearZeroed();
    } else {
        page->Clear();
    }
    ApplySettings(slot, *page);
    page->Modified = true;
}

void TIndexFile::FreePage(TIndexCursor& cursor, TPage& page) {
    const uint8_t slot = cursor.IndexSlot();
    // A free page never has the parameter page's kind, so that a chain reaching one is told apart.
    if (page.Kind == pkParameter) page.SetPageKind(pkLeaf);
    page.SetKeyCount(0);
    page.SetPriorPage(0);
    page.SetNextPage(IndexDescInt(Descriptor(slot), kIdxDescFirstFreeOfs));
    page.Free = true;
    page.PackedSize = 0;
    page.Modified = true;
    SetFirstFreePage(slot, page.PageNo);
}

bool TIndexFile::GetRootPage(TIndexCursor& cursor, TPage*& page, bool& changed) {
    page = nullptr;
    changed = false;
    const int32_t root = GetRootPageNo(cursor.IndexSlot());
    if (root == 0) return false;
    if (GetPage(cursor, root, false, page)) {
        if (!page->IsRoot() || page->Free) {
            ReleasePage(page);
            page = nullptr;
            RaiseError(KAVORI_INDEXCORRUPT);
        }
        return true;
    }
    changed = true;
    return false;
}

bool TIndexFile::GetParamPage(TIndexCursor& cursor, TPage*& page, bool& changed) {
    page = nullptr;
    changed = false;
    const int32_t param = GetParamPageNo(cursor.IndexSlot());
    if (param == 0) return false;
    if (GetPage(cursor, param, false, page)) {
        if (page->Kind != pkParameter) {
            ReleasePage(page);
            page = nullptr;
            RaiseError(KAVORI_INDEXCORRUPT);
        }
        return true;
    }
    changed = true;
    return false;
}

// ---- Descents -------------------------------------------------------------------------------------

template <class Choose>
TDescent TIndexFile::Descend(TIndexCursor& cursor, TPage*& leaf, int32_t& position, Choose&& choose) {
    leaf = nullptr;
    position = 0;
    const uint8_t slot = cursor.IndexSlot();
    if (slot >= kIndexSlotCount) RaiseError(KAVORI_INDEXCORRUPT);
    // Levels below the leaf reached keep whatever they held: nothing reads beyond the path's level.
    TIndexPath& path = cursor.Path();
    path.Level = 1;
    path.Position[1] = 0;
    path.ParentPage[1] = 0;
    int32_t pageNo = GetRootPageNo(slot);
    if (pageNo == 0) return TDescent::Missing;
    TPageRef page(*this);
    for (int level = 1;; ++level) {
        if (level > kMaxIndexLevels) RaiseError(KAVORI_INDEXCORRUPT);
        if (!page.FetchUnlessChanged(cursor, pageNo)) return TDescent::Changed;
        // Only the root has a root's kind, and every page of the tree holds entries.
        if (page->IsRoot() != (level == 1) || page->Free || page->Count < 1) RaiseError(KAVORI_INDEXCORRUPT);
        HoldOnPath(slot, level, page.Get());
        const bool isLeaf = page->IsLeaf();
        choose(*page, isLeaf, position);
        path.Position[level] = position;
        if (isLeaf) {
            path.Level = level;
            CutPath(slot, level);
            leaf = page.Get();
            page.Forget();
            return TDescent::Done;
        }
        path.ParentPage[level + 1] = pageNo;
        pageNo = page->GetEntryLink(position);
    }
}

TDescent TIndexFile::FindLeaf(TIndexCursor& cursor, const uint8_t* key, TLeafSearch search, TPage*& leaf,
                              int32_t& position, int64_t* keysBefore) {
    assert(keysBefore != nullptr || (search != TLeafSearch::RangeStart && search != TLeafSearch::RangeEnd));
    int64_t counted = 0;
    const TDescent result = Descend(cursor, leaf, position, [&](TPage& page, bool isLeaf, int32_t& at) {
        switch (search) {
            case TLeafSearch::First:
                at = 1;
                break;
            case TLeafSearch::Last:
                at = page.Count;
                break;
            case TLeafSearch::AtOrBefore:
                page.SearchKeyOrBefore(cursor, key, at);
                if (!isLeaf && at == 0) at = 1;
                break;
            case TLeafSearch::Exact:
                page.SearchKey(cursor, key, at);
                break;
            case TLeafSearch::AtOrAfter:
                // The entry equal to the key, else on a leaf the first one above it (the last
                // entry when there is none) and on a branch page the last one below it.
                page.SearchKeyOrBefore(cursor, key, at);
                if (!isLeaf) {
                    at = std::max(at, 1);
                } else if (at == 0 || cursor.CompareKeys(page.ReadEntry(at), key, page.KeyLength) != 0) {
                    at = std::min(at + 1, page.Count);
                }
                break;
            case TLeafSearch::RangeStart:
                page.SeekAtOrAfterForRange(cursor, counted, key, at);
                return;
            case TLeafSearch::RangeEnd:
                page.SeekAtOrBeforeForRange(cursor, counted, key, at);
                return;
        }
        if (keysBefore) counted += page.CountBefore(at);
    });
    if (keysBefore) *keysBefore = counted;
    return result;
}

TDescent TIndexFile::FindLeafAt(TIndexCursor& cursor, int64_t keyNumber, TPage*& leaf, int32_t& position,
                                int64_t& keysBefore) {
    keysBefore = 0;
    return Descend(cursor, leaf, position, [&](TPage& page, bool isLeaf, int32_t& at) {
        // Keys under the entries passed so far, and the wanted key's number below this page.
        const int64_t wanted = std::max<int64_t>(keyNumber - keysBefore, 1);
        if (isLeaf) {
            at = static_cast<int32_t>(std::min<int64_t>(wanted, page.Count));
            keysBefore += at - 1;
            return;
        }
        at = 1;
        int64_t under = page.GetEntryCount(1);
        while (at < page.Count && under < wanted) {
            keysBefore += page.GetEntryCount(at);
            ++at;
            under += page.GetEntryCount(at);
        }
    });
}

TDescent TIndexFile::StepLeaf(TIndexCursor& cursor, const TPage& from, bool forward, TPageRef& leaf,
                              int32_t& visited) {
    // Read before the fetch: `from` may be the page `leaf` lets go of.
    const int32_t next = forward ? from.NextPage : from.PriorPage;
    if (next == 0) return TDescent::Missing;
    // No chain of a sound index has more leaves than the file has pages.
    if (visited >= GetNextPageNo(cursor.IndexSlot())) RaiseError(KAVORI_INDEXCORRUPT);
    ++visited;
    const uint8_t slot = cursor.IndexSlot();
    const bool miss = slot < kIndexSlotCount && SlotCache(slot).Pages.Find(next) == nullptr;
    if (!leaf.FetchUnlessChanged(cursor, next)) return TDescent::Changed;
    if (leaf->Kind != pkLeaf || leaf->Free || leaf->Count < 1) RaiseError(KAVORI_INDEXCORRUPT);
    if (miss) ReadAheadLeaves(slot, *leaf, forward);
    return TDescent::Done;
}

void TIndexFile::ReadAheadLeaves(uint8_t slot, const TPage& from, bool forward) {
    // Inside a transaction a full cache could only grow: no victim may be written then.
    if (Table.HoldsTransactionLock()) return;
    TPageCache& cache = SlotCache(slot).Pages;
    const int32_t most = std::min<int32_t>(kLeafReadAhead, static_cast<int32_t>(cache.Limit() / 8));
    const int32_t pages = GetNextPageNo(slot);
    int32_t next = forward ? from.NextPage : from.PriorPage;
    if (ReadBuffer.size() < static_cast<size_t>(kIndexPageSize)) ReadBuffer.resize(kIndexPageSize);
    for (int32_t count = 0; count < most; ++count) {
        if (next <= 0 || next >= pages || cache.Find(next) != nullptr) return;
        try {
            ReadPage(slot, next, ReadBuffer.data());
        } catch (const EKAVORIEngineError&) {
            return;  // the walk meets it again when it gets there
        }
        TPage* page = MakeCacheEntry(slot, next);
        bool leaf = false;
        try {
            page->LoadFromBuffer(ReadBuffer.data(), false);
            leaf = page->Kind == pkLeaf && !page->Free && page->Count >= 1;
        } catch (const EKAVORIEngineError&) {
        }
        if (!leaf) {
            // A damaged page never stays in the cache; the walk raises when it reaches it.
            cache.Remove(page);
            Pool.Push(page);
            return;
        }
        next = forward ? page->NextPage : page->PriorPage;
    }
}

// Goes down to the entry equal to `key`: Done with its leaf held and its position, Missing when
// the key is not there.
TDescent TIndexFile::FindExactEntry(TIndexCursor& cursor, const uint8_t* key, TPageRef& leaf, int32_t& position) {
    TPage* page = nullptr;
    const TDescent result = FindLeaf(cursor, key, TLeafSearch::Exact, page, position);
    leaf.Reset(page);
    if (result != TDescent::Done) return result;
    if (cursor.CompareKeys(leaf->ReadEntry(position), key, leaf->KeyLength) != 0) return TDescent::Missing;
    return TDescent::Done;
}

TPage* TIndexFile::RightmostLeafAbove(TIndexCursor& cursor, const uint8_t* key) {
    const uint8_t slot = cursor.IndexSlot();
    if (slot >= kIndexSlotCount || !Caches[slot]) return nullptr;
    TSlotCache& cache = *Caches[slot];
    const int length = cache.PathLength;
    if (length < 1 || cache.Path[0] == nullptr || cache.Path[0]->PageNo != GetRootPageNo(slot) ||
        !cache.Path[0]->IsRoot()) {
        return nullptr;
    }
    // From the root down, each page's last entry leads to the next page of the path, which ends
    // at a leaf: then that leaf is the index's last one.
    for (int level = 1; level <= length; ++level) {
        const TPage* page = cache.Path[static_cast<size_t>(level - 1)];
        if (page == nullptr || page->Free || page->Count < 1 || page->NextPage != 0) return nullptr;
        if (page->IsLeaf() != (level == length)) return nullptr;
        if (level < length && page->GetEntryLink(page->Count) != cache.Path[static_cast<size_t>(level)]->PageNo) {
            return nullptr;
        }
    }
    TPage* leaf = cache.Path[static_cast<size_t>(length - 1)];
    if (cursor.CompareKeys(leaf->ReadEntry(leaf->Count), key, leaf->KeyLength) >= 0) return nullptr;
    // The path a descent for the key takes: the last entry of every page.
    TIndexPath& path = cursor.Path();
    for (int level = 1; level <= length; ++level) {
        TPage* page = cache.Path[static_cast<size_t>(level - 1)];
        cache.Pages.Touch(page);
        path.Position[level] = page->Count;
        path.ParentPage[level] = level == 1 ? 0 : cache.Path[static_cast<size_t>(level - 2)]->PageNo;
    }
    path.Level = length;
    cache.Pages.Pin(leaf);
    return leaf;
}

TDescent TIndexFile::FindKey(TIndexCursor& cursor, const uint8_t* key, int32_t* link) {
    // A key above the index's last key is not there.
    if (TPage* last = RightmostLeafAbove(cursor, key)) {
        ReleasePage(last);
        return TDescent::Missing;
    }
    TPageRef leaf(*this);
    int32_t position = 0;
    const TDescent result = FindExactEntry(cursor, key, leaf, position);
    if (result == TDescent::Done && link) *link = leaf->GetEntryLink(position);
    return result;
}

TDescent TIndexFile::AddKey(TIndexCursor& cursor, const uint8_t* key, int32_t link) {
    const uint8_t slot = cursor.IndexSlot();
    TPageRef leaf(*this);
    TPage* page = nullptr;
    int32_t position = 0;
    // Increasing keys go straight to the last leaf.
    TDescent result = TDescent::Done;
    page = RightmostLeafAbove(cursor, key);
    if (page != nullptr) position = page->Count;
    else result = FindLeaf(cursor, key, TLeafSearch::AtOrBefore, page, position);
    leaf.Reset(page);
    if (result == TDescent::Changed) return result;
    if (result == TDescent::Missing) {
        leaf.Alloc(cursor);
        leaf->SetPageKind(pkRootLeaf);
        leaf->InsertKey(cursor, key, link, 0);
        SetRootPageNo(slot, leaf->PageNo);
        return TDescent::Done;
    }
    ChangeCountsOnPath(cursor, 1);
    leaf->InsertKey(cursor, key, link, 0);
    return TDescent::Done;
}

TDescent TIndexFile::DeleteKey(TIndexCursor& cursor, const uint8_t* key) {
    TPageRef leaf(*this);
    int32_t position = 0;
    const TDescent result = FindExactEntry(cursor, key, leaf, position);
    if (result != TDescent::Done) return result;
    ChangeCountsOnPath(cursor, -1);
    leaf->DeleteKey(cursor);
    return TDescent::Done;
}

// Changes the count of every branch entry the cursor's last descent passed, in the pages its path
// still holds.
void TIndexFile::ChangeCountsOnPath(TIndexCursor& cursor, int32_t delta) {
    const TIndexPath& path = cursor.Path();
    const TSlotCache& cache = SlotCache(cursor.IndexSlot());
    assert(path.Level <= cache.PathLength);
    for (int level = 1; level < path.Level; ++level) {
        TPage* page = cache.Path[static_cast<size_t>(level - 1)];
        const int32_t position = path.Position[level];
        page->SetEntryCount(position, page->GetEntryCount(position) + delta);
    }
}

TDescent TIndexFile::LastKeyLink(TIndexCursor& cursor, int32_t& link) {
    TPageRef leaf(*this);
    TPage* page = nullptr;
    int32_t position = 0;
    const TDescent result = FindLeaf(cursor, nullptr, TLeafSearch::Last, page, position);
    leaf.Reset(page);
    if (result == TDescent::Done) link = leaf->GetEntryLink(position);
    return result;
}

TDescent TIndexFile::StartWalk(TIndexCursor& cursor, const uint8_t* from, TPage*& leaf, int32_t& position) {
    const TDescent result =
        FindLeaf(cursor, from, from ? TLeafSearch::AtOrAfter : TLeafSearch::First, leaf, position);
    // A key above every key of its leaf leaves the seek on the leaf's last entry: the walk starts
    // with the next leaf.
    if (result == TDescent::Done && from && cursor.CompareKeys(leaf->ReadEntry(position), from, leaf->KeyLength) < 0) {
        ++position;
    }
    return result;
}

void TIndexFile::FreeTree(TIndexCursor& cursor) {
    const uint8_t slot = cursor.IndexSlot();
    if (slot >= kIndexSlotCount) RaiseError(KAVORI_INDEXCORRUPT);
    const int32_t root = GetRootPageNo(slot);
    if (root == 0) return;
    // The pages in the order they are freed.
    std::vector<int32_t> pages;
    std::unordered_set<int32_t> seen;
    auto collect = [&](auto& self, int32_t pageNo, int level) -> void {
        if (level > kMaxIndexLevels || pageNo < 1 || pageNo >= GetNextPageNo(slot) || !seen.insert(pageNo).second) {
            RaiseError(KAVORI_INDEXCORRUPT);
        }
        std::vector<int32_t> children;
        {
            TPageRef page(*this);
            page.Fetch(cursor, pageNo);
            if (page->IsRoot() != (level == 1) || page->Free || page->Count < 1) RaiseError(KAVORI_INDEXCORRUPT);
            if (page->IsBranch()) {
                children.reserve(static_cast<size_t>(page->Count));
                for (int32_t n = 1; n <= page->Count; ++n) children.push_back(page->GetEntryLink(n));
            }
        }
        for (const int32_t child : children) self(self, child, level + 1);
        pages.push_back(pageNo);
    };
    collect(collect, root, 1);
    // The pages of the last descent are let go before they become free pages.
    CutPath(slot, 0);
    for (const int32_t pageNo : pages) {
        TPageRef page(*this);
        page.Fetch(cursor, pageNo);
        FreePage(cursor, *page);
    }
    SetRootPageNo(slot, 0);
}

void TPageRef::Fetch(TIndexCursor& cursor, int32_t n) {
    if (!FetchUnlessChanged(cursor, n)) File.RaiseError(KAVORI_INDEXCORRUPT);
}

bool TPageRef::FetchUnlessChanged(TIndexCursor& cursor, int32_t n) {
    TPage* page = nullptr;
    if (!File.GetPage(cursor, n, false, page)) return false;
    Reset(page);
    if (page->Kind == pkParameter) File.RaiseError(KAVORI_INDEXCORRUPT);
    return true;
}

void TPageRef::Alloc(TIndexCursor& cursor) {
    TPage* page = nullptr;
    File.AllocPage(cursor, page);
    Reset(page);
}

bool TIndexFile::WritePages(bool temporary) {
    if (HeaderData[kIdxIndexCountOfs] > 32) return false;
    // The pages held for the last descents are changed ones too.
    DropPaths(temporary);
    return WriteBack(temporary);
}

// Writes the changed pages that nobody holds pinned, of the temporary indexes or of the others,
// in runs of consecutive pages.
bool TIndexFile::WriteBack(bool temporary) {
    bool wrote = false;
    for (uint8_t slot = 0; slot < kIndexSlotCount; ++slot) {
        if (!Caches[slot] || IsTemporaryIndex(slot) != temporary) continue;
        wrote = Caches[slot]->Pages.WriteBack(
                    std::numeric_limits<size_t>::max(), [](const TPage&) { return false; },
                    [&](TPage** run, size_t count) {
                        if (temporary && !TempFile) RaiseError(KAVORI_INDEXCORRUPT);
                        TFileHandler& file = temporary ? *TempFile : *this;
                        if (WriteBuffer.size() < count * kIndexPageSize) WriteBuffer.resize(count * kIndexPageSize);
                        for (size_t i = 0; i < count; ++i) run[i]->SaveToBuffer(WriteBuffer.data() + i * kIndexPageSize);
                        file.LockAccess();
                        try {
                            file.Seek(soFromBeginning, static_cast<int64_t>(run[0]->PageNo) * kIndexPageSize);
                            file.Write(WriteBuffer.data(), static_cast<int32_t>(count * kIndexPageSize));
                        } catch (...) {
                            file.UnlockAccess();
                            throw;
                        }
                        file.UnlockAccess();
                    }) ||
                wrote;
    }
    if (wrote) Table.MarkWritten();
    return wrote;
}

void TIndexFile::GiveBackPages(TSlotCache& cache) {
    // The path lets go of its pages first. A page that a descent still holds (the cache is emptied
    // by a read lock that found the table changed, in the middle of a walk) is given back when
    // the descent lets go of it.
    // Levels past the path's length are empty already (CutPath): only those in use are cleared.
    for (int level = 0; level < cache.PathLength; ++level) {
        TPage*& held = cache.Path[static_cast<size_t>(level)];
        if (held != nullptr) cache.Pages.Release(held);
        held = nullptr;
    }
    cache.PathLength = 0;
    cache.Pages.ClearUnpinned([this](TPage* page) { Pool.Push(page); });
}

void TIndexFile::ClearSlotCache(uint8_t slot) {
    if (Caches[slot]) GiveBackPages(*Caches[slot]);
}

bool TIndexFile::HasUnwrittenChanges() const {
    if (IsModified()) return true;
    for (uint8_t slot = 0; slot < kIndexSlotCount; ++slot) {
        if (Caches[slot] && Caches[slot]->Pages.AnyModified()) return true;
    }
    return false;
}

void TIndexFile::ClearCache(bool temporary) {
    for (uint8_t slot = 0; slot < kIndexSlotCount; ++slot) {
        if (Caches[slot] && IsTemporaryIndex(slot) == temporary) ClearSlotCache(slot);
    }
}

void TIndexFile::TrimCache() {
    if (HeaderData[kIdxIndexCountOfs] > 32) return;
    const size_t limit = static_cast<size_t>(CacheLimit());
    SlotCacheLimit = limit;
    // A slot's own pages are all it trims: its path lets go of them first.
    for (uint8_t slot = 0; slot < kIndexSlotCount; ++slot) {
        if (!Caches[slot]) continue;
        CutPath(slot, 0);
        TPageCache& cache = Caches[slot]->Pages;
        while (cache.Count() > limit && DropOldestPage(slot)) {
        }
        cache.SetLimit(std::max(cache.Count(), limit));
    }
}

// ---- Remote tables -------------------------------------------------------------------------------

void TIndexFile::ReadRemoteHeader(const uint8_t* image, size_t length) {
    if (image == nullptr || length != static_cast<size_t>(kIndexHeaderSize)) RaiseError(KAVORI_HEADERCORRUPT);
    CheckHeaderBounds(image);
    std::memcpy(HeaderData.data(), image, kIndexHeaderSize);
    HeaderData[kIdxModifiedOfs] = 0;
}

void TIndexFile::ReadRemoteRecordCount(int32_t count) {
    SetHeaderInt(kIdxRecordCountOfs, count);
}

// ---- Locks -----------------------------------------------------------------------------------------

bool TIndexFile::WriteLock() {
    for (int32_t attempt = 1; attempt <= LockRetryCount; ++attempt) {
        if (LockRegion(true, kIndexWriteLockOffset, kIndexWriteLockLength)) return true;
        if (attempt < LockRetryCount) {
            if (SleepProc) SleepProc(LockRetryWaitMs);
            else std::this_thread::sleep_for(std::chrono::milliseconds(LockRetryWaitMs));
        }
    }
    return false;
}

bool TIndexFile::WriteUnlock() {
    return LockRegion(false, kIndexWriteLockOffset, kIndexWriteLockLength);
}

bool TIndexFile::ReadLock(int32_t& slot) {
    auto randomSlot = [this]() {
        const uint32_t r = (RandomSource ? RandomSource() : DefaultRandom()) & 0xFFFF;
        return r == 0 ? int32_t{1} : static_cast<int32_t>(r);
    };
    slot = randomSlot();
    for (int32_t attempt = 1; attempt <= LockRetryCount; ++attempt) {
        if (LockRegion(true, kIndexReadLockTop - slot, 1)) return true;
        slot = randomSlot();
        if (attempt < LockRetryCount) {
            if (SleepProc) SleepProc(LockRetryWaitMs);
            else std::this_thread::sleep_for(std::chrono::milliseconds(LockRetryWaitMs));
        }
    }
    slot = 0;
    return false;
}

bool TIndexFile::ReadUnlock(int32_t slot) {
    if (slot < 1 || slot > 65535) return false;
    return LockRegion(false, kIndexReadLockTop - slot, 1);
}

}  // namespace kavori
