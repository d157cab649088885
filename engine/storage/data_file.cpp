// The data file (.DAT), its record buffers, record cache, free chain and lock bytes.
#include "engine/storage/data_file.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <thread>

#include <sys/mman.h>

#include "engine/storage/blob_file.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/char_classes.h"
#include "engine/storage/collation.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/field_keys.h"
#include "engine/storage/field_types.h"
#include "engine/storage/languages.h"
#include "engine/storage/sql_format.h"
#include "engine/storage/utilities.h"
#include "platform/rtl/dates.h"

namespace kavori {

namespace {

// The scrambler keys of this engine. They never appear in a file.
constexpr TScramblerKey kTextKey{0x5B, 0xC3};
// This pair scrambles whole record images and field descriptors, while kTextKey covers the
// password and description texts in the header. Reading and writing must use the same pair for the
// same bytes, so changing either one makes existing encrypted tables unreadable.
constexpr TScramblerKey kDataKey{0x2D, 0x96};

// Sizes round up to the step: 9 bytes take 64 and 65 take 128. TRecordSource::Create rounds record
// room in the same way, so the inline room it reserves is what TRecord::ResizeBuffer asks for.
constexpr int32_t kRecordBlock = 64;     // record and sort key buffers grow in these steps
constexpr int32_t kFileBufferBlock = 4096;
constexpr int32_t kReadAheadBytes = 8192;
constexpr int64_t kMaxWriteRunBytes = int64_t{64} << 10;  // one write of a run stays below this

// Only these types carry a declared size of their own; CheckHeader demands 0 for the others.
bool IsSizedType(uint8_t type) {
    return type == ftString || type == ftBytes || type == ftVarBytes;
}

// Such a field has no bytes of its own: its value is the record id at kRecordIdOffset. That is why
// InitHeader and CheckHeader leave it out of the running record size.
bool IsAutoIncField(const uint8_t* desc) {
    return desc[kFieldDescTypeOfs] == ftInt32 && desc[kFieldDescSubTypeOfs] == fstAutoInc;
}

// Only `text` is upper-cased, so `word` has to be given in upper case or it can never match.
bool SameUpperText(const std::string& text, const char* word) {
    return AnsiUpperCase(text) == word;
}

// True when the text is acceptable as the default, minimum or maximum value of a field of the type.
bool IsValidFieldConstant(const std::string& text, uint8_t type) {
    // An empty slot means that no constant was set, which is acceptable for every type.
    if (text.empty()) return true;
    switch (type) {
        case ftDate:
            return SameUpperText(text, "CURRENT_DATE") || IsValidDateStr(text);
        case ftBoolean:
            return IsValidBoolStr(text);
        case ftInt16:
            return IsValidSmallIntStr(text);
        case ftInt32:
            return IsValidIntStr(text);
        case ftFloat:
            return IsValidFloatStr(text);
        case ftBCD:
            return IsValidCurrStr(text);
        case ftTime:
            return SameUpperText(text, "CURRENT_TIME") || IsValidTimeStr(text);
        // A timestamp takes a date alone, a time alone or both, and all three keywords. Date and
        // time fields accept only their own keyword.
        case ftTimeStamp:
            return SameUpperText(text, "CURRENT_TIMESTAMP") || SameUpperText(text, "CURRENT_DATE") ||
                   SameUpperText(text, "CURRENT_TIME") || IsValidDateStr(text) || IsValidDateTimeStr(text) ||
                   IsValidTimeStr(text);
        case ftUInt16:
            return IsValidWordStr(text);
        case ftInt64:
            return IsValidLargeIntStr(text);
        // Types without a check above, ftString among them, accept any text.
        default:
            return true;
    }
}

// The text of a length-prefixed slot; false when its length byte exceeds the slot.
bool SlotText(const uint8_t* slot, size_t maxLength, std::string& text) {
    // An overlong length is refused, not cut, so CheckHeader can treat it as damage, and `text` is
    // left untouched. HeaderText differs: it clamps the length and carries on.
    if (slot[0] > maxLength) return false;
    text.assign(reinterpret_cast<const char*>(slot + 1), slot[0]);
    return true;
}

// Removes the space character only, no tabs or other white space. A text of nothing but spaces
// comes back empty.
std::string TrimBlanks(std::string text) {
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    const size_t last = text.find_last_not_of(' ');
    return text.substr(first, last - first + 1);
}

// Resizes a heap block to `size` rounded up to `block` bytes, keeping the common bytes; the
// block may shrink, new bytes are zero.
void ResizeBlock(int32_t size, int32_t block, uint8_t*& buffer, int32_t& capacity) {
    // The sum is made in 64 bits because a size near the top of the 32-bit range would overflow
    // while being rounded up.
    const int64_t wanted = size <= 0 ? 0 : (int64_t{size} + block - 1) / block * block;
    if (wanted == capacity) return;
    if (wanted > capacity) {
        GrowZeroedBuffer(size, block, buffer, capacity);
        return;
    }
    // Only a shrink gets here. The smaller block is allocated and filled before the old one is
    // released, so an allocation that throws leaves `buffer` and `capacity` as they were. The copy
    // takes the new capacity, which is below the old one, so it stays inside both blocks.
    uint8_t* fresh = nullptr;
    int32_t freshCapacity = 0;
    if (size > 0) {
        GrowZeroedBuffer(size, block, fresh, freshCapacity);
        std::memcpy(fresh, buffer, static_cast<size_t>(freshCapacity));
    }
    GrowZeroedBuffer(0, block, buffer, capacity);
    buffer = fresh;
    capacity = freshCapacity;
}

// A BLOB block size the BLOB file can use: 0 (meaning 512), or room for the 18-byte block header
// and at least one data byte within 16 bits.

void RealSleep(uint32_t ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace

bool IsKnownType(uint8_t type) {
    return (type >= ftString && type <= ftVarBytes) || type == ftInt64;
}

// With the 18-byte header, 18 is refused and 19 is the smallest size with room for data. Zero
// passes because GetBlobBlockSize turns it into 512.
bool IsUsableBlobBlockSize(int32_t size) { return size == 0 || (size > kBlockHeaderSize && size <= 65535); }

TScramblerKey TableTextKey() { return kTextKey; }
TScramblerKey TableDataKey() { return kDataKey; }

// ---- TRecord ----------------------------------------------------------------------------------------

TRecord::TRecord(TDataFile* owner, uint8_t* inlineBuffer, int32_t inlineCapacity)
    : Owner(owner), InlineBuffer(inlineBuffer), InlineCapacity(inlineBuffer ? inlineCapacity : 0) {
    SetRecordSize(owner ? owner->GetRecordSize() : 0);
    if (!Buffer) ResizeBuffer(kRecordDataOffset);
}

TRecord::~TRecord() {
    // The inline buffer is the tail of the slot TRecordSource carved out for this record, so it
    // must not be freed here. Only a buffer that moved to the heap belongs to the record, as does
    // the key buffer.
    if (Buffer != InlineBuffer) GrowZeroedBuffer(0, kRecordBlock, Buffer, BufferCapacity);
    GrowZeroedBuffer(0, kRecordBlock, KeyBuffer, KeyCapacity);
}

// Resizes the buffer to `size` rounded up to 64 bytes, keeping the common bytes; new bytes are
// zero. The room behind a pooled record is used whenever the buffer fits in it.
void TRecord::ResizeBuffer(int32_t size) {
    const int32_t wanted = (size + kRecordBlock - 1) / kRecordBlock * kRecordBlock;
    if (wanted == BufferCapacity && Buffer) return;
    // The buffer is in one of three states: absent, inline behind a pooled record, or on the heap.
    // A heap buffer moves back inline once the size fits there, and an inline one moves to the
    // heap when it outgrows its room.
    const bool onHeap = Buffer && Buffer != InlineBuffer;
    if (wanted <= InlineCapacity) {
        const int32_t kept = std::min(BufferCapacity, wanted);
        if (onHeap) std::memcpy(InlineBuffer, Buffer, static_cast<size_t>(kept));
        // The inline room still holds whatever its last user left, so everything past the kept
        // bytes is cleared. A record just built keeps nothing and has the whole range cleared.
        std::memset(InlineBuffer + kept, 0, static_cast<size_t>(wanted - kept));
        if (onHeap) GrowZeroedBuffer(0, kRecordBlock, Buffer, BufferCapacity);
        Buffer = InlineBuffer;
        BufferCapacity = wanted;
        return;
    }
    if (onHeap || !Buffer) {
        ResizeBlock(size, kRecordBlock, Buffer, BufferCapacity);
        return;
    }
    uint8_t* fresh = nullptr;
    int32_t freshCapacity = 0;
    GrowZeroedBuffer(size, kRecordBlock, fresh, freshCapacity);
    // The old inline capacity fits in the new block, since this path is taken only when the wanted
    // size exceeds InlineCapacity. The inline room is left as it is, not freed, because it is part
    // of the slot.
    std::memcpy(fresh, Buffer, static_cast<size_t>(BufferCapacity));
    Buffer = fresh;
    BufferCapacity = freshCapacity;
}

// With `newId` the id is drawn from the file's counter, which changes the header and can raise an
// error once the range is used up. SetRecordId marks the record modified, so Modified is cleared
// last; a caller that wants the fresh record written must mark it afterwards, as AppendRecord
// does.
void TRecord::Initialize(bool newId) {
    std::memset(Buffer, 0, static_cast<size_t>(BufferCapacity));
    if (newId && Owner) SetRecordId(Owner->NextAutoIncValue());
    StoreLE<int32_t>(Buffer + 1, RecordNo);
    Modified = 0;
}

// Decryption happens in place, so `source` holds plain bytes afterwards and cannot be loaded a
// second time. ReadRecords therefore hands each record its own slice of the read buffer and uses
// that slice once.
void TRecord::LoadFromBuffer(uint8_t* source) {
    if (Owner && Owner->IsEncrypted() && RecordSize > 0)
        DecryptBuffer(source, RecordSize, kDataKey.Low, kDataKey.High);
    std::memcpy(Buffer, source, RecordSize);
    // A live record takes its number from its place in the file, whatever the stored bytes say. In
    // a deleted record the same four bytes are the link of the free chain and have to survive.
    if (!GetDeletedFlag()) StoreLE<int32_t>(Buffer + 1, RecordNo);
    Modified = 0;
}

// The copy is encrypted in the destination, never in Buffer, so the cached record stays readable
// after it was written.
void TRecord::SaveToBuffer(uint8_t* destination) {
    std::memcpy(destination, Buffer, RecordSize);
    if (Owner && Owner->IsEncrypted() && RecordSize > 0)
        EncryptBuffer(destination, RecordSize, kDataKey.Low, kDataKey.High);
    Modified = 0;
}

// The setters of a record's bytes end here, so that a change renews the content stamp and the file
// learns of the record. Code that writes into the buffer directly has to set Modified and call
// NoteRecordChange itself, or the change may not be written.
void TRecord::MarkModified() {
    Modified = 1;
    if (Owner) {
        Owner->RenewContentStamp();
        Owner->NoteRecordChange(this);
    }
}

bool TRecord::GetDeletedFlag() const { return Buffer[0] != 0; }

void TRecord::SetDeletedFlag(bool deleted) {
    Buffer[0] = deleted ? 1 : 0;
    MarkModified();
}

// Bytes 1 to 4 have two meanings: the record's own number while it is live, the next free slot
// while it is deleted. A live record answers 0, the same as the end of the chain.
int32_t TRecord::GetNextFree() const { return GetDeletedFlag() ? LoadLE<int32_t>(Buffer + 1) : 0; }

// This overwrites the number of the record, so the deleted flag has to be set first; FreeRecord
// keeps that order.
void TRecord::SetNextFree(int32_t recordNo) {
    StoreLE<int32_t>(Buffer + 1, recordNo);
    MarkModified();
}

int32_t TRecord::GetRecordId() const { return LoadLE<int32_t>(Buffer + kRecordIdOffset); }

void TRecord::SetRecordId(int32_t id) {
    StoreLE<int32_t>(Buffer + kRecordIdOffset, id);
    MarkModified();
}

void TRecord::SetRecordNo(int32_t recordNo) {
    RecordNo = recordNo;
    // On a deleted record only the member changes and the chain link in the buffer stays.
    // AllocRecord therefore clears the flag before it calls this.
    if (!GetDeletedFlag()) StoreLE<int32_t>(Buffer + 1, recordNo);
    MarkModified();
}

void TRecord::SetRecordSize(uint16_t size) {
    if (size == RecordSize && Buffer) return;
    // Bytes 0-8 (flag, number, id) always exist, whatever the record size.
    ResizeBuffer(std::max<int32_t>(size, kRecordDataOffset));
    // A growth within one 64-byte step keeps the same buffer, so stale bytes may lie past the old
    // size. Going from 20 to 40, bytes 20 to 39 are cleared here.
    if (size > RecordSize) std::memset(Buffer + RecordSize, 0, size - RecordSize);
    RecordSize = size;
}

void TRecord::SetKeySize(uint16_t size) {
    // The key buffer only grows. A smaller key changes KeySize and leaves the capacity, so keys of
    // varying length do not cause repeated allocations.
    if (size > KeyCapacity) GrowZeroedBuffer(size, kRecordBlock, KeyBuffer, KeyCapacity);
    KeySize = size;
}

void TRecord::Assign(const TRecord& other) {
    // A cached record stays with the file whose cache holds it.
    assert(CacheLinks.List == TCacheLinks<TRecord>::kNone || Owner == other.Owner);
    Owner = other.Owner;
    Modified = other.Modified;
    // The file has to hear of a modified copy just as it hears of an edit, and this must come
    // after Owner was set so that the right file is told.
    if (Modified && Owner) Owner->NoteRecordChange(this);
    RecordNo = other.RecordNo;
    // Neither record is resized: the shorter size decides, and a longer destination keeps its old
    // tail. Pins, cache links and the sort key are not copied either.
    std::memcpy(Buffer, other.Buffer, std::min(RecordSize, other.RecordSize));
}

// The flag, number and id take part in the comparison, so `buffer` has to be a full record image
// of RecordSize bytes.
bool TRecord::SameData(const uint8_t* buffer) const { return std::memcmp(Buffer, buffer, RecordSize) == 0; }

void TRecord::SetFieldData(const uint8_t* buffer) {
    // `buffer` is a whole record image as well, but its first kRecordDataOffset bytes are skipped,
    // so the record keeps its own flag, number and id.
    if (RecordSize > kRecordDataOffset)
        std::memcpy(Buffer + kRecordDataOffset, buffer + kRecordDataOffset, RecordSize - kRecordDataOffset);
    MarkModified();
}

// ---- TRecordSource ----------------------------------------------------------------------------------

namespace {

// Records are made in blocks that double from 64 KB up to 2 MB. A large cache fills 2 MB blocks,
// which the system may back with huge pages: filling it then costs one page fault per block
// instead of one per 4 KB.
constexpr size_t kFirstRecordBlockBytes = 64 * 1024;
constexpr size_t kLargestRecordBlockBytes = 2 * 1024 * 1024;
constexpr size_t kMinSlotsPerBlock = 16;

std::byte* AllocateRecordBlock(size_t bytes) {
    void* block;
    if (bytes == kLargestRecordBlockBytes) {
        // A huge page needs a block aligned to its own size, hence aligned_alloc. The result of
        // madvise is ignored because it is only a hint. Blocks from both branches can be released
        // with std::free, which the pools and TGiveBackBlock rely on.
        block = std::aligned_alloc(kLargestRecordBlockBytes, bytes);
        if (block) madvise(block, bytes, MADV_HUGEPAGE);
    } else {
        block = std::malloc(bytes);
    }
    if (!block) throw std::bad_alloc();
    return static_cast<std::byte*>(block);
}

class TRecordBlockPolicy : public TPoolPolicy<std::byte> {
public:
    explicit TRecordBlockPolicy(size_t bytes) : Bytes(bytes) {}
    std::byte* Create() { return AllocateRecordBlock(Bytes); }
    void Destroy(std::byte* block) { std::free(block); }

private:
    size_t Bytes;
};

using TRecordBlockPool = TObjectPool<std::byte, 4, TRecordBlockPolicy, std::mutex>;

// One pool for each size of block.
struct TRecordBlockReserve {
    // Shifts 0 to 5 lead from 64 KB to 2 MB, which is what makes six pools cover the doubling
    // sizes. Changing either constant means changing the pools and the cap of 5 in
    // TRecordSource::Create too.
    static_assert(kFirstRecordBlockBytes << 5 == kLargestRecordBlockBytes);
    std::array<TRecordBlockPool, 6> Pools{
        TRecordBlockPool(kFirstRecordBlockBytes),      TRecordBlockPool(kFirstRecordBlockBytes << 1),
        TRecordBlockPool(kFirstRecordBlockBytes << 2), TRecordBlockPool(kFirstRecordBlockBytes << 3),
        TRecordBlockPool(kFirstRecordBlockBytes << 4), TRecordBlockPool(kLargestRecordBlockBytes)};

    // The pool of blocks of that size; null for a size of its own (a block of 16 large records).
    TRecordBlockPool* PoolFor(size_t bytes) {
        // Only an exact size has a pool: 128 KB is found at shift 1, while 100 KB matches nothing
        // and its block is allocated and freed directly.
        for (size_t k = 0; k < Pools.size(); ++k) {
            if (bytes == kFirstRecordBlockBytes << k) return &Pools[k];
        }
        return nullptr;
    }
};

TProcessPool<TRecordBlockReserve, std::byte> gBlockReserve;

// Null covers two cases, a reserve that is not running and a size without a pool. Callers treat
// both alike and fall back to plain allocation or freeing.
TRecordBlockPool* ReservedBlocksOf(size_t bytes) {
    TRecordBlockReserve* reserve = gBlockReserve.Get();
    return reserve != nullptr ? reserve->PoolFor(bytes) : nullptr;
}

std::byte* TakeRecordBlock(size_t bytes) {
    TRecordBlockPool* pool = ReservedBlocksOf(bytes);
    return pool != nullptr ? pool->Pop() : AllocateRecordBlock(bytes);
}

}  // namespace

void InitRecordBlockReserve() {
    gBlockReserve.Start();
}

void DoneRecordBlockReserve() {
    gBlockReserve.Stop();
}

size_t ReservedRecordBlockCount() {
    TRecordBlockReserve* reserve = gBlockReserve.Get();
    size_t count = 0;
    if (reserve != nullptr) {
        for (TRecordBlockPool& pool : reserve->Pools) count += pool.Count();
    }
    return count;
}

// The pool is looked up when the block comes back and not remembered from when it was taken. A
// block taken while the reserve was running is thus simply freed if the reserve has stopped since.
void TRecordSource::TGiveBackBlock::operator()(std::byte* block) const {
    if (TRecordBlockPool* pool = ReservedBlocksOf(Bytes))
        pool->Push(block);
    else
        std::free(block);
}

TRecordSource::~TRecordSource() {
    // Every record goes back to its file's pool before the file goes.
    assert(Live == 0);
}

TRecord* TRecordSource::Create() {
    const int32_t size = std::max<int32_t>(Owner ? Owner->GetRecordSize() : 0, kRecordDataOffset);
    const int32_t room = (size + kRecordBlock - 1) / kRecordBlock * kRecordBlock;
    // The record size moved to another 64-byte step, so neither the recycled slots nor the rest of
    // the current block have the right room. Records still alive in old blocks are not disturbed.
    if (room != SlotBuffer) {
        // Slots of another record size stay unused until their blocks go.
        FreeSlots.clear();
        NextSlot = BlockEnd = nullptr;
        SlotBuffer = room;
    }
    const size_t slotSize = sizeof(TRecord) + static_cast<size_t>(SlotBuffer);
    std::byte* slot;
    if (!FreeSlots.empty()) {
        slot = FreeSlots.back();
        FreeSlots.pop_back();
    } else {
        if (NextSlot == BlockEnd) {
            // The target doubles with the number of blocks held, but a block has at least 16
            // slots. With slots of 200 bytes the first block is 64 KB and holds 327; with slots of
            // 8000 bytes the minimum wins, giving 128000 bytes, a size that has no pool.
            const size_t bytes = std::max(kMinSlotsPerBlock * slotSize,
                                          std::min(kFirstRecordBlockBytes << std::min<size_t>(Blocks.size(), 5),
                                                   kLargestRecordBlockBytes));
            const size_t slots = bytes / slotSize;
            // Room in the vector is made before the block is taken. Otherwise a failing
            // reallocation inside emplace_back would lose a block that nothing owns yet.
            Blocks.reserve(Blocks.size() + 1);
            Blocks.emplace_back(TakeRecordBlock(bytes), TGiveBackBlock{bytes});
            NextSlot = Blocks.back().get();
            BlockEnd = NextSlot + slots * slotSize;
        }
        slot = NextSlot;
        NextSlot += slotSize;
    }
    // Built with a zeroed buffer, unmodified and unpinned.
    auto* record = new (slot) TRecord(Owner, reinterpret_cast<uint8_t*>(slot + sizeof(TRecord)), SlotBuffer);
    ++Live;
    return record;
}

// Brings a pooled record to the state Create delivers: the size of the file as it is now, no
// links, zeroed bytes with no new id, and no pins. The size may have changed while the record lay
// in the pool.
void TRecordSource::Reuse(TRecord& record) {
    if (Owner) record.SetRecordSize(Owner->GetRecordSize());
    record.Older = record.Newer = nullptr;
    record.Initialize(false);
    record.ClearPins();
}

void TRecordSource::Destroy(TRecord* record) {
    // Read before the destructor runs, as the member is gone afterwards. Only a slot whose room
    // equals the current step is recycled; another one waits until its block goes.
    const bool sameSize = record->InlineCapacity == SlotBuffer;
    std::byte* slot = reinterpret_cast<std::byte*>(record);
    record->~TRecord();
    --Live;
    // Blocks are released together, when the last record is destroyed. A single live record
    // therefore keeps every block of this source in memory.
    if (Live == 0) {
        FreeSlots.clear();
        Blocks.clear();
        NextSlot = BlockEnd = nullptr;
    } else if (sameSize) {
        FreeSlots.push_back(slot);
    }
}

// ---- TDataFile: lifecycle ---------------------------------------------------------------------------

TDataFile::TDataFile(TTableContext* owner) : Owner(owner), RecordPool(this) {}

TDataFile::~TDataFile() {
    // Close writes nothing, so changed records and the header must have been written before. It
    // also returns at once for a file that is not open, which is why the sort records and the
    // cache are cleared again below. Both push their records into RecordPool, so the pool has to
    // be emptied after them.
    TDataFile::Close();
    ClearSortRecords();
    ClearCache();
    RecordPool.Clear();
    GrowZeroedBuffer(0, kFileBufferBlock, ReadBuffer, ReadBufferCapacity);
    GrowZeroedBuffer(0, kFileBufferBlock, WriteBuffer, WriteBufferCapacity);
}

// A table's error names its database and table; a data file without an owner can only give its
// file name.
void TDataFile::RaiseError(uint16_t code) const {
    if (Owner)
        RaiseEngineError(code, {}, {}, Owner->DatabaseName(), Owner->TableName());
    RaiseEngineError(code, {}, {}, {}, FileName);
}

void TDataFile::RaiseIdRangeExhausted() const {
    const std::string detail =
        "the record id range is exhausted (the last id is " + std::to_string(std::numeric_limits<int32_t>::max()) + ")";
    if (Owner)
        RaiseEngineError(KAVORI_FLDLIMIT, {}, {}, Owner->DatabaseName(), Owner->TableName(), {}, {}, detail);
    RaiseEngineError(KAVORI_FLDLIMIT, {}, {}, {}, FileName, {}, {}, detail);
}

// The counter is shared by all data files of the process, so two renewals never give the same
// value, even for different files. Relaxed order is enough because only uniqueness matters, not
// the order against other memory.
void TDataFile::RenewContentStamp() {
    static std::atomic<uint64_t> last{0};
    ContentStampValue = last.fetch_add(1, std::memory_order_relaxed) + 1;
}

TTableSettings TDataFile::Settings() const { return Owner ? Owner->Settings() : TTableSettings{}; }

// The smaller of two settings wins: with 200-byte records a RecordCacheSize of 65536 allows 327
// records, unless RecordCacheCount is lower. The result is at least 1, so a record larger than the
// whole setting can still be cached.
int32_t TDataFile::ComputeCacheLimit() const {
    const TTableSettings s = Settings();
    const uint16_t size = GetRecordSize();
    int32_t limit = s.RecordCacheCount;
    if (size > 0) limit = std::min(s.RecordCacheSize / size, s.RecordCacheCount);
    return std::max(limit, 1);
}

void TDataFile::Open() {
    if (IsOpen) return;
    RenewContentStamp();
    TFileHandler::Open();
    try {
        // Checked by the table (CheckVersion, CheckHeader) once the descriptors are read.
        ReadAt(0, Header.data(), kDataHeaderSize);
        Header[dhModified] = 0;
        UpdateReadAheadCount();
        // The field count is checked first because GetDataStart and the size of the descriptor
        // read both depend on it. The cache limit comes last since it needs the record size. A
        // failure at any step drops the descriptors and closes the file again.
        if (GetFieldCount() > kMaxDataFields) RaiseError(KAVORI_HEADERCORRUPT);
        if (GetFileSize() < GetDataStart()) RaiseError(KAVORI_HEADERCORRUPT);
        ReadFieldDescs();
        Cache.SetLimit(static_cast<size_t>(ComputeCacheLimit()));
    } catch (...) {
        FieldDescs.clear();
        StampFieldDescs();
        TFileHandler::Close();
        throw;
    }
}

void TDataFile::Close() {
    if (!IsOpen) return;
    RenewContentStamp();
    FieldDescs.clear();
    StampFieldDescs();
    ClearSortRecords();
    ClearCache();
    TFileHandler::Close();
}

// Records of 100 bytes give 8192 / 100 = 81 per read. Records of 10000 bytes give 0, which is
// raised to 1 so that a read always covers the record asked for.
void TDataFile::UpdateReadAheadCount() {
    const uint16_t size = GetRecordSize();
    ReadAheadCount = size > 0 ? std::max(kReadAheadBytes / size, 1) : 1;
}

// Record numbers start at 1: with 35-byte records, record 3 lies 70 bytes after the data start.
// The product is made in 64 bits because a file can pass 2 GB.
int64_t TDataFile::RecordPosition(int32_t recordNo) const {
    return GetDataStart() + int64_t{recordNo - 1} * GetRecordSize();
}

void TDataFile::ReadAt(int64_t position, void* buffer, int32_t count) {
    // The guard spans both calls because Read starts at the position that Seek left. WriteAt does
    // the same.
    TScopedFileAccess guard(*this);
    Seek(soFromBeginning, position);
    Read(buffer, count);
}

void TDataFile::WriteAt(int64_t position, const void* buffer, int32_t count) {
    TScopedFileAccess guard(*this);
    Seek(soFromBeginning, position);
    Write(buffer, count);
}

// ---- Header -------------------------------------------------------------------------------------------

int32_t TDataFile::GetChangeCounter() const { return LoadLE<int32_t>(&Header[dhChangeCounter]); }
uint16_t TDataFile::GetFieldCount() const { return LoadLE<uint16_t>(&Header[dhFieldCount]); }
uint16_t TDataFile::GetBlobFieldCount() const { return LoadLE<uint16_t>(&Header[dhBlobFieldCount]); }
uint16_t TDataFile::GetRecordSize() const { return LoadLE<uint16_t>(&Header[dhRecordSize]); }
uint16_t TDataFile::GetLanguageId() const { return LoadLE<uint16_t>(&Header[dhLanguageId]); }
uint16_t TDataFile::GetSortId() const { return LoadLE<uint16_t>(&Header[dhSortId]); }
uint16_t TDataFile::GetUserMajorVersion() const { return LoadLE<uint16_t>(&Header[dhUserMajor]); }
uint16_t TDataFile::GetUserMinorVersion() const { return LoadLE<uint16_t>(&Header[dhUserMinor]); }
int32_t TDataFile::GetLastAutoIncValue() const { return LoadLE<int32_t>(&Header[dhLastAutoInc]); }
bool TDataFile::IsEncrypted() const { return Header[dhEncrypted] != 0; }
int32_t TDataFile::GetNextRecordNo() const { return LoadLE<int32_t>(&Header[dhNextRecordNo]); }
// A damaged next record number (below 1) counts no slots.
int32_t TDataFile::GetPhysicalRecordCount() const { return std::max(GetNextRecordNo(), 1) - 1; }

uint16_t TDataFile::GetBlobBlockSize() const {
    const int32_t size = LoadLE<int32_t>(&Header[dhBlobBlockSize]);
    return size == 0 ? 512 : static_cast<uint16_t>(size);
}

int64_t TDataFile::GetDataStart() const {
    return kDataHeaderSize + int64_t{kDataFieldDescSize} * GetFieldCount();
}

void TDataFile::GetHeaderCopy(uint8_t* destination) const { std::memcpy(destination, Header.data(), Header.size()); }

// The whole slot is cleared first, so no rest of a longer earlier text stays behind the new one.
// Text beyond `maxLength` is cut without an error, so callers that cannot accept that check
// beforehand. The length byte itself is stored unscrambled.
void TDataFile::PutHeaderText(size_t offset, std::string_view text, size_t maxLength, bool scramble) {
    const size_t length = std::min(text.size(), maxLength);
    std::memset(&Header[offset], 0, maxLength + 1);
    Header[offset] = static_cast<uint8_t>(length);
    if (length > 0) std::memcpy(&Header[offset + 1], text.data(), length);
    if (scramble && length > 0) EncryptBuffer(&Header[offset + 1], length, kTextKey.Low, kTextKey.High);
}

std::string TDataFile::HeaderText(size_t offset, size_t maxLength, bool scrambled) const {
    // A damaged length byte is cut to the slot here, which keeps the read inside the header image.
    const size_t length = std::min<size_t>(Header[offset], maxLength);
    std::string text(reinterpret_cast<const char*>(&Header[offset + 1]), length);
    if (scrambled && length > 0) DecryptBuffer(text.data(), length, kTextKey.Low, kTextKey.High);
    return text;
}

void TDataFile::InitHeader(uint16_t languageId, uint16_t sortId, uint16_t userMajor, uint16_t userMinor,
                           bool encrypted, std::string_view password, std::string_view description,
                           int32_t blobBlockSize, std::span<const TFieldDescImage> fieldDescs) {
    if (fieldDescs.size() > static_cast<size_t>(kMaxDataFields)) RaiseError(KAVORI_FLDLIMIT);
    if (encrypted && password.size() > static_cast<size_t>(kMaxTablePasswordLength))
        RaiseError(KAVORI_INVALIDPASSWORD);
    if (!IsUsableBlobBlockSize(blobBlockSize)) RaiseError(KAVORI_BLOBLIMIT);
    // The new image is built directly in Header, and a limit can still be exceeded halfway
    // through. The copy lets the handler put the old header back; the checks above raise before
    // anything was touched.
    THeaderImage saved = Header;
    Header.fill(0);
    try {
        StoreLE<uint16_t>(&Header[dhLanguageId], languageId);
        StoreLE<uint16_t>(&Header[dhSortId], sortId);
        StoreLE<uint16_t>(&Header[dhUserMajor], userMajor);
        StoreLE<uint16_t>(&Header[dhUserMinor], userMinor);
        Header[dhEncrypted] = encrypted ? 1 : 0;
        if (encrypted) {
            PutHeaderText(dhPassword, password, kMaxTablePasswordLength, true);
            PutHeaderText(dhDescription, description, kMaxTableDescriptionLength, true);
        } else {
            PutHeaderText(dhDescription, description, kMaxTableDescriptionLength, false);
        }
        StoreLE<uint16_t>(&Header[dhFieldCount], static_cast<uint16_t>(fieldDescs.size()));
        StoreLE<int32_t>(&Header[dhBlobBlockSize], blobBlockSize);
        int32_t blobFields = 0;
        int64_t recordSize = kRecordDataOffset;
        for (const TFieldDescImage& d : fieldDescs) {
            if (d[kFieldDescTypeOfs] == ftBlob && ++blobFields > kMaxBlobFields) RaiseError(KAVORI_BLOBLIMIT);
            // Each stored field takes one byte more than its physical size. Fields of 4 and 20
            // bytes give 9 + 5 + 21 = 35. The sum is kept in 64 bits and checked against
            // kMaxRecordSize before it is narrowed to the 16-bit header field.
            if (!IsAutoIncField(d.data()) && d[fdComputed] == 0) recordSize += d[kFieldDescPhysSizeOfs] + 1;
        }
        StoreLE<uint16_t>(&Header[dhBlobFieldCount], static_cast<uint16_t>(blobFields));
        Header[dhVersion] = kDataFileVersion;
        if (recordSize > kMaxRecordSize) RaiseError(KAVORI_RECTOOBIG);
        StoreLE<uint16_t>(&Header[dhRecordSize], static_cast<uint16_t>(recordSize));
        StoreLE<int32_t>(&Header[dhFirstFree], 0);
        StoreLE<int32_t>(&Header[dhNextRecordNo], 1);
        StoreLE<int32_t>(&Header[dhLastAutoInc], 0);
        StoreLE<int32_t>(&Header[dhChangeCounter], 0);
        Header[dhModified] = 1;
    } catch (...) {
        Header = saved;
        throw;
    }
    ClearCache();
    FieldDescs.assign(fieldDescs.begin(), fieldDescs.end());
    StampFieldDescs();
    // Header and descriptors are only marked as changed here. WriteHeader and WriteFieldDescs put
    // them into the file that CreateFile makes.
    DescsModified = 1;
    UpdateReadAheadCount();
    CreateFile();
    Cache.SetLimit(static_cast<size_t>(ComputeCacheLimit()));
}

void TDataFile::CheckVersion() {
    if (Header[dhVersion] != kDataFileVersion) RaiseError(KAVORI_OLDVERSION);
}

void TDataFile::CheckHeader() {
    CheckVersion();
    // Language 0 compares bytes and needs no collator, so its sort id is not checked. For other
    // languages the pair must be one the engine can compare with, since sort keys depend on it.
    const uint16_t languageId = GetLanguageId();
    if (languageId != 0 && !IsValidCollation(languageId, GetSortId())) RaiseError(KAVORI_CANNOTLOADLDDRV);

    const uint16_t fieldCount = GetFieldCount();
    if (fieldCount > kMaxDataFields || FieldDescs.size() != fieldCount) RaiseError(KAVORI_HEADERCORRUPT);
    StampFieldDescs();
    if (!IsUsableBlobBlockSize(LoadLE<int32_t>(&Header[dhBlobBlockSize]))) RaiseError(KAVORI_HEADERCORRUPT);
    std::vector<std::string> names;
    names.reserve(fieldCount);
    int64_t running = kRecordDataOffset;
    for (uint16_t i = 0; i < fieldCount; ++i) {
        uint8_t* d = FieldDescs[i].data();
        SetFieldDataSize(d);
        SetFieldDataScale(d);
        std::string name;
        if (!SlotText(d + fdName, kMaxFieldNameLength, name) || name.empty()) RaiseError(KAVORI_HEADERCORRUPT);
        const std::string upper = AnsiUpperCase(name);
        if (!IsIdentStartChar(static_cast<unsigned char>(upper[0]))) RaiseError(KAVORI_HEADERCORRUPT);
        // Names are compared upper-cased and without outer spaces, so "Name" and "NAME " count as
        // the same field and the header is refused.
        std::string trimmed = TrimBlanks(upper);
        if (std::find(names.begin(), names.end(), trimmed) != names.end()) RaiseError(KAVORI_HEADERCORRUPT);
        names.push_back(std::move(trimmed));
        // The number must be the position, which also keeps the numbers distinct.
        if (LoadLE<uint16_t>(d + fdNumber) != i + 1) RaiseError(KAVORI_HEADERCORRUPT);
        const uint8_t type = d[kFieldDescTypeOfs];
        if (!IsKnownType(type)) RaiseError(KAVORI_HEADERCORRUPT);
        const uint8_t declared = d[kFieldDescSizeOfs];
        if (IsSizedType(type) ? declared > 250 : declared != 0) RaiseError(KAVORI_HEADERCORRUPT);
        std::string text;
        if (!SlotText(d + fdDescription, kMaxFieldTextLength, text)) RaiseError(KAVORI_HEADERCORRUPT);
        for (size_t slot : {size_t{fdMinValue}, size_t{fdMaxValue}, size_t{fdDefaultValue}}) {
            if (!SlotText(d + slot, kMaxFieldTextLength, text) || !IsValidFieldConstant(text, type))
                RaiseError(KAVORI_HEADERCORRUPT);
        }
        if (d[kFieldDescDecimalsOfs] != 0 && type != ftBCD) RaiseError(KAVORI_HEADERCORRUPT);
        const uint16_t offset = LoadLE<uint16_t>(d + kFieldDescOffsetOfs);
        // An auto-increment field has to point at the record id. Every other stored field must
        // begin exactly where the one before it ended: physical sizes of 4 and 20 require offsets
        // 9 and 14 and a record size of 35. Computed fields take no room and their offset is not
        // checked.
        if (IsAutoIncField(d)) {
            if (offset != kRecordIdOffset) RaiseError(KAVORI_HEADERCORRUPT);
        } else if (d[fdComputed] == 0) {
            if (offset != running) RaiseError(KAVORI_HEADERCORRUPT);
            running += d[kFieldDescPhysSizeOfs] + 1;
        }
    }
    const uint16_t recordSize = GetRecordSize();
    // Apart from proving the layout, this makes the record size at least kRecordDataOffset, so the
    // divisions by it below cannot divide by zero.
    if (recordSize != running) RaiseError(KAVORI_HEADERCORRUPT);

    const int64_t length = GetFileSize();
    const int64_t start = GetDataStart();
    if (length < start) RaiseError(KAVORI_HEADERCORRUPT);
    if ((length - start) % recordSize != 0) RaiseError(KAVORI_HEADERCORRUPT);
    const int64_t slots = (length - start) / recordSize;
    // The file must be exactly as long as the header says: 350 data bytes with records of 35 make
    // 10 slots, and the next number must be 11. CheckStoredHeader is more lenient, as it meets
    // files that another user is still writing.
    if (GetNextRecordNo() != slots + 1) RaiseError(KAVORI_HEADERCORRUPT);
    const int32_t firstFree = LoadLE<int32_t>(&Header[dhFirstFree]);
    if (firstFree < 0 || firstFree > slots) RaiseError(KAVORI_HEADERCORRUPT);
}

void TDataFile::ReadStoredHeader(THeaderImage& stored, int64_t& fileLength) {
    // One guard covers the header and the length, so that both describe the same state of the
    // file.
    TScopedFileAccess guard(*this);
    Seek(soFromBeginning, 0);
    Read(stored.data(), kDataHeaderSize);
    fileLength = GetFileSize();
}

void TDataFile::CheckStoredHeader(const THeaderImage& stored, int64_t fileLength) const {
    auto same16 = [&](size_t offset) {
        return LoadLE<uint16_t>(&stored[offset]) == LoadLE<uint16_t>(&Header[offset]);
    };
    // The shape of the table is fixed from its creation until a restructure, which makes a new
    // table: a header that changes it is not a change of this table.
    if (stored[dhVersion] != kDataFileVersion || !same16(dhFieldCount) || !same16(dhRecordSize) ||
        !same16(dhBlobFieldCount) ||
        LoadLE<int32_t>(&stored[dhBlobBlockSize]) != LoadLE<int32_t>(&Header[dhBlobBlockSize]) ||
        (stored[dhEncrypted] != 0) != IsEncrypted() || !same16(dhLanguageId) || !same16(dhSortId))
        RaiseError(KAVORI_HEADERCORRUPT);
    // The slot count is bounded by the table's limits, not by the file's length: an appended
    // record that was pinned when its writer flushed is counted before it reaches the file (a
    // read of it is a short read, not damage).
    const int64_t start = GetDataStart();
    if (fileLength < start) RaiseError(KAVORI_HEADERCORRUPT);
    const uint16_t size = GetRecordSize();
    const int32_t next = LoadLE<int32_t>(&stored[dhNextRecordNo]);
    if (next < 1 || next - 1 > kMaxRecordCount ||
        start + static_cast<int64_t>(next - 1) * size > kMaxDataFileBytes)
        RaiseError(KAVORI_HEADERCORRUPT);
    const int32_t firstFree = LoadLE<int32_t>(&stored[dhFirstFree]);
    // With no slots `next` is 1, so only 0, the empty chain, passes.
    if (firstFree < 0 || firstFree > next - 1) RaiseError(KAVORI_HEADERCORRUPT);
}

// Takes over the stored header without comparing change counters, so changes to the header in
// memory that were not written yet are lost. The check runs on a separate image, and a refused
// header leaves the current one in place.
void TDataFile::ReadHeader() {
    RenewContentStamp();
    THeaderImage stored{};
    int64_t fileLength = 0;
    ReadStoredHeader(stored, fileLength);
    CheckStoredHeader(stored, fileLength);
    Header = stored;
    Header[dhModified] = 0;
}

// The counter moves with each write, which is how the HeaderChanged of another user notices it.
// The modified flag is cleared only after WriteAt returned, so a write that throws leaves the
// header waiting to be written.
void TDataFile::StampAndWriteHeader() {
    RenewContentStamp();
    StoreLE<int32_t>(&Header[dhChangeCounter], NextChangeCounter(GetChangeCounter()));
    StoreLE<int64_t>(&Header[dhEngineVersion], kDataEngineVersion);
    StoreLE<double>(&Header[dhLastUpdate], rtl::Now() - static_cast<double>(kDateDelta));
    WriteAt(0, Header.data(), kDataHeaderSize);
    if (Owner) Owner->MarkWritten();
    Header[dhModified] = 0;
}

bool TDataFile::WriteHeader(bool force) {
    if (!force && Header[dhModified] == 0) return false;
    StampAndWriteHeader();
    return true;
}

// Moves the counter without touching the file; the header goes out with a later WriteHeader, which
// moves the counter again. Readers only ask whether the counter differs, so a skipped value does
// no harm.
void TDataFile::MarkHeaderChanged() {
    RenewContentStamp();
    StoreLE<int32_t>(&Header[dhChangeCounter], NextChangeCounter(GetChangeCounter()));
    Header[dhModified] = 1;
    if (Owner) Owner->MarkWritten();
}

bool TDataFile::StoredCounterIsCurrent() {
    // The peek reads the first bytes of the file, so it works only while the change counter is the
    // first header field. A peek that fails counts as not current, which sends the caller on to
    // the full read.
    static_assert(dhChangeCounter == 0);
    uint8_t counter[sizeof(int32_t)];
    return PeekStart(counter, sizeof counter) && LoadLE<int32_t>(counter) == GetChangeCounter();
}

bool TDataFile::HeaderChanged() {
    // The change counter opens the header: while it stays as it was, nothing else is read.
    if (StoredCounterIsCurrent()) return false;
    THeaderImage stored{};
    ReadAt(0, stored.data(), kDataHeaderSize);
    // Reached when the peek failed or saw another counter. If the full image has the same counter
    // after all, the header in memory is kept, along with its changes that still wait to be
    // written.
    if (LoadLE<int32_t>(&stored[dhChangeCounter]) == GetChangeCounter()) return false;
    RenewContentStamp();
    // The file's length only matters to a header that changed; the caller's lock keeps it.
    CheckStoredHeader(stored, GetFileSize());
    Header = stored;
    // The stored image is what is on disk: nothing of it waits to be written.
    Header[dhModified] = 0;
    UpdateReadAheadCount();
    return true;
}

// The first id after InitHeader or Empty is 1. At 2147483647 an error is raised instead of
// wrapping, because a wrapped id could repeat one already in use. Only the header in memory is
// changed, so the value lasts once WriteHeader has run.
int32_t TDataFile::NextAutoIncValue() {
    const int32_t last = GetLastAutoIncValue();
    if (last == std::numeric_limits<int32_t>::max()) RaiseIdRangeExhausted();
    const int32_t value = last + 1;
    StoreLE<int32_t>(&Header[dhLastAutoInc], value);
    Header[dhModified] = 1;
    return value;
}

int32_t TDataFile::NextBlobId() {
    int32_t last = LoadLE<int32_t>(&Header[dhLastBlobId]);
    // Unlike record ids, these start again at 1 after the largest value.
    if (last == std::numeric_limits<int32_t>::max()) last = 0;
    const int32_t value = last + 1;
    StoreLE<int32_t>(&Header[dhLastBlobId], value);
    Header[dhModified] = 1;
    return value;
}

void TDataFile::SetLastAutoIncValue(int32_t value) {
    if (value == GetLastAutoIncValue()) return;
    StoreLE<int32_t>(&Header[dhLastAutoInc], value);
    Header[dhModified] = 1;
}

std::string TDataFile::GetDescription() const {
    return HeaderText(dhDescription, kMaxTableDescriptionLength, IsEncrypted());
}

std::string TDataFile::GetPassword() const {
    if (!IsEncrypted()) return {};
    return HeaderText(dhPassword, kMaxTablePasswordLength, true);
}

void TDataFile::SetTableInfo(std::string_view password, std::string_view description, int32_t lastAutoInc,
                             uint16_t userMajor, uint16_t userMinor) {
    if (IsEncrypted()) {
        // A password cut short would lock its owner out of the table.
        if (password.size() > static_cast<size_t>(kMaxTablePasswordLength)) RaiseError(KAVORI_INVALIDPASSWORD);
        PutHeaderText(dhPassword, password, kMaxTablePasswordLength, true);
        PutHeaderText(dhDescription, description, kMaxTableDescriptionLength, true);
    } else {
        // A table that is not encrypted has no password: its slot is wiped and the `password`
        // argument is ignored.
        PutHeaderText(dhPassword, {}, kMaxTablePasswordLength, false);
        PutHeaderText(dhDescription, description, kMaxTableDescriptionLength, false);
    }
    StoreLE<int32_t>(&Header[dhLastAutoInc], lastAutoInc);
    StoreLE<uint16_t>(&Header[dhUserMajor], userMajor);
    StoreLE<uint16_t>(&Header[dhUserMinor], userMinor);
    Header[dhModified] = 1;
}

void TDataFile::Empty() {
    RenewContentStamp();
    // Cached records lie beyond the new end of the file.
    ClearCache();
    {
        TScopedFileAccess guard(*this);
        // The write of no bytes at the data start is what cuts the file there. Header and
        // descriptors lie before that point and stay in the file; the reset counters below reach
        // it with the next WriteHeader.
        Seek(soFromBeginning, GetDataStart());
        Write(nullptr, 0);
    }
    if (Settings().ForceBufferFlush) Flush();
    if (Owner) Owner->MarkWritten();
    StoreLE<int32_t>(&Header[dhChangeCounter], 0);
    StoreLE<int32_t>(&Header[dhFirstFree], 0);
    StoreLE<int32_t>(&Header[dhNextRecordNo], 1);
    StoreLE<int32_t>(&Header[dhLastAutoInc], 0);
    Header[dhModified] = 1;
}

// ---- Field descriptors ----------------------------------------------------------------------------

void TDataFile::ReadFieldDescs() {
    const uint16_t count = GetFieldCount();
    if (count > kMaxDataFields) RaiseError(KAVORI_HEADERCORRUPT);
    // The descriptors are collected in a local vector and moved into place at the end, so a read
    // that throws leaves FieldDescs and its stamp as they were.
    std::vector<TFieldDescImage> descs(count);
    if (count > 0) {
        std::vector<uint8_t> raw(size_t{count} * kDataFieldDescSize);
        ReadAt(kDataHeaderSize, raw.data(), static_cast<int32_t>(raw.size()));
        for (uint16_t i = 0; i < count; ++i) {
            uint8_t* d = raw.data() + size_t{i} * kDataFieldDescSize;
            // Each descriptor is scrambled on its own, so no run of them falls on the
            // scrambler's identity lengths.
            if (IsEncrypted()) DecryptBuffer(d, kDataFieldDescSize, kDataKey.Low, kDataKey.High);
            std::memcpy(descs[i].data(), d, kDataFieldDescSize);
        }
    }
    FieldDescs = std::move(descs);
    StampFieldDescs();
    DescsModified = 0;
}

// The value does not repeat within the process, so whoever kept an earlier stamp can tell that the
// descriptors were replaced or edited since.
void TDataFile::StampFieldDescs() {
    static std::atomic<uint64_t> last{0};
    DescsStamp = ++last;
}

bool TDataFile::WriteFieldDescs() {
    if (DescsModified == 0) return false;
    // Scrambling works on a copy, which keeps the descriptors in memory readable. They go out in
    // one write, each scrambled by itself as ReadFieldDescs expects.
    std::vector<uint8_t> raw(FieldDescs.size() * kDataFieldDescSize);
    for (size_t i = 0; i < FieldDescs.size(); ++i) {
        uint8_t* d = raw.data() + i * kDataFieldDescSize;
        std::memcpy(d, FieldDescs[i].data(), kDataFieldDescSize);
        if (IsEncrypted()) EncryptBuffer(d, kDataFieldDescSize, kDataKey.Low, kDataKey.High);
    }
    if (!raw.empty()) WriteAt(kDataHeaderSize, raw.data(), static_cast<int32_t>(raw.size()));
    if (Settings().ForceBufferFlush) Flush();
    if (Owner) Owner->MarkWritten();
    DescsModified = 0;
    return true;
}

// Positions start at 1; 0 and anything past the last field give nullptr. The pointer leads into
// FieldDescs, so it is good only until the descriptors are replaced or the file is closed.
const uint8_t* TDataFile::FieldDesc(uint16_t position) const {
    if (position < 1 || position > FieldDescs.size()) return nullptr;
    return FieldDescs[position - 1].data();
}

bool TDataFile::GetFieldDesc(uint16_t position, uint8_t* destination) const {
    const uint8_t* d = FieldDesc(position);
    if (!d) return false;
    std::memcpy(destination, d, kDataFieldDescSize);
    return true;
}

bool TDataFile::FindFieldDescByNumber(uint16_t fieldNumber, uint8_t* destination) const {
    for (size_t i = 0; i < FieldDescs.size(); ++i) {
        if (LoadLE<uint16_t>(FieldDescs[i].data() + fdNumber) != fieldNumber) continue;
        std::memcpy(destination, FieldDescs[i].data(), kDataFieldDescSize);
        // The position found, counted from 1, is placed in the caller's copy only; the stored
        // descriptor does not change. `destination` needs kDataFieldDescSize bytes and is left
        // alone when nothing matches.
        StoreLE<uint16_t>(destination + fdFoundPosition, static_cast<uint16_t>(i + 1));
        return true;
    }
    return false;
}

// Returns the position counted from 1, with 0 for an unknown name. Case does not count, but outer
// spaces do.
uint16_t TDataFile::FieldNoByName(std::string_view name) const {
    for (size_t i = 0; i < FieldDescs.size(); ++i) {
        const uint8_t* d = FieldDescs[i].data();
        const size_t length = std::min<size_t>(d[fdName], kMaxFieldNameLength);
        if (AnsiSameText(std::string_view(reinterpret_cast<const char*>(d + fdName + 1), length), name))
            return static_cast<uint16_t>(i + 1);
    }
    return 0;
}

bool TDataFile::FindFieldDescByName(std::string_view name, uint8_t* destination) const {
    const uint16_t position = FieldNoByName(name);
    if (position == 0) return false;
    std::memcpy(destination, FieldDescs[position - 1].data(), kDataFieldDescSize);
    StoreLE<uint16_t>(destination + fdFoundPosition, position);
    return true;
}

void TDataFile::UpdateFieldDesc(uint16_t position, const uint8_t* descriptor) {
    if (position < 1 || position > FieldDescs.size()) RaiseError(KAVORI_INVALIDFIELDNAME);
    uint8_t* d = FieldDescs[position - 1].data();
    // Only the properties that leave the record layout alone are copied below. Type, declared
    // size, decimals, offset, physical size and the computed flag keep their values, since
    // changing them would give the bytes of existing records another meaning.
    StampFieldDescs();
    std::memcpy(d + fdNumber, descriptor + fdNumber, 2);
    std::memcpy(d + fdName, descriptor + fdName, kMaxFieldNameLength + 1);
    d[kFieldDescSubTypeOfs] = descriptor[kFieldDescSubTypeOfs];
    std::memcpy(d + fdDescription, descriptor + fdDescription, kMaxFieldTextLength + 1);
    d[fdRequired] = descriptor[fdRequired];
    std::memcpy(d + fdMinValue, descriptor + fdMinValue, kMaxFieldTextLength + 1);
    std::memcpy(d + fdMaxValue, descriptor + fdMaxValue, kMaxFieldTextLength + 1);
    std::memcpy(d + fdDefaultValue, descriptor + fdDefaultValue, kMaxFieldTextLength + 1);
    DescsModified = 1;
}

// ---- Record cache -----------------------------------------------------------------------------------

TRecord* TDataFile::ReuseCachedRecord() {
    // Under a transaction the changes stay in memory: the cache grows instead.
    if (TRecord* victim = Cache.TakeVictim(!(Owner && Owner->HoldsTransactionLock()), [&] { WriteRecords(); }))
        return victim;
    // Reached when no cached record could be given up. Raising the limit by 64 at a time spares
    // the next insertions another vain search; TrimCache brings the limit down again later.
    Cache.SetLimit(Cache.Limit() + 64);
    return RecordPool.Pop();
}

TRecord* TDataFile::MakeCacheEntry(int32_t recordNo) {
    TRecord* record = Cache.Full() ? ReuseCachedRecord() : RecordPool.Pop();
    // The record may come straight from another number, so size, number and contents are all reset
    // before it is inserted. Initialize copies RecordNo into the buffer, and the cache finds
    // records by number, so both steps need the number set first. The caller fills in the data.
    record->SetRecordSize(GetRecordSize());
    record->RecordNo = recordNo;
    record->Initialize(false);
    record->ClearPins();
    Cache.Insert(record);
    return record;
}

void TDataFile::CheckRoomForRecord() const {
    const int32_t recordNo = GetNextRecordNo();
    // `recordNo` slots would exist after the append, so the product gives the file's length with
    // the new record included.
    if (recordNo > kMaxRecordCount || GetDataStart() + int64_t{recordNo} * GetRecordSize() > kMaxDataFileBytes)
        RaiseError(KAVORI_TABLEFULL);
}

void TDataFile::RemoveLastRecord() {
    RenewContentStamp();
    const int32_t last = GetNextRecordNo() - 1;
    if (last < 1) return;
    if (TRecord* r = Cache.Find(last)) {
        // The caller must have released the record. Its cached copy goes back to the pool so that
        // it is not written behind the shortened table; the file itself is not cut here.
        assert(r->PinCount == 0);
        Cache.Remove(r);
        RecordPool.Push(r);
    }
    StoreLE<int32_t>(&Header[dhNextRecordNo], last);
    Header[dhModified] = 1;
}

TRecord* TDataFile::AppendRecord() {
    RenewContentStamp();
    const int32_t recordNo = GetNextRecordNo();
    const uint16_t size = GetRecordSize();
    CheckRoomForRecord();
    if (recordNo <= 0 || size < kRecordDataOffset) RaiseError(KAVORI_FILECORRUPT);
    // A record of that number left from before another writer cut the table is stale.
    if (TRecord* old = Cache.Find(recordNo)) {
        if (old->PinCount != 0) RaiseError(KAVORI_FILECORRUPT);
        Cache.Remove(old);
        RecordPool.Push(old);
    }
    TRecord* r = MakeCacheEntry(recordNo);
    // The new slot reaches the file even when its caller leaves it as it is.
    r->Modified = 1;
    NoteRecordChange(r);
    Cache.Pin(r);
    // The count moves only once the record is cached and pinned, so an error before this line
    // leaves the table without a half-made slot. The caller receives a pinned record and must give
    // it back with ReleaseRecord.
    StoreLE<int32_t>(&Header[dhNextRecordNo], recordNo + 1);
    Header[dhModified] = 1;
    return r;
}

bool TDataFile::GetRecord(TDataFileCursor* cursor, int32_t recordNo, bool readAhead, bool byIndex, bool forward,
                          TRecord*& record) {
    // Three outcomes: true with a pinned record that the caller has to release, false with nullptr
    // when another user changed the table, so that the caller must refresh and start again, or an
    // error for a number outside the table.
    record = nullptr;
    const int32_t next = GetNextRecordNo();
    // Record numbers come from index leaves, links and bookmarks on disk: one past the last
    // record is as damaged as any other number outside the file, never a request to append.
    if (recordNo <= 0 || recordNo >= next || GetRecordSize() == 0) RaiseError(KAVORI_FILECORRUPT);

    TRecord* r = Cache.Find(recordNo);
    if (r) {
        Cache.TouchAndPin(r);
        record = r;
        return true;
    }

    // Asked only when the cache missed, as a hit needs nothing from the file.
    if (!Settings().StrictChangeDetection && cursor && cursor->TableChangedByOthers()) return false;
    int32_t count = 1;
    if (readAhead) {
        if (byIndex) {
            count = cursor ? cursor->ConsecutiveRecordCount(recordNo, forward, ReadAheadCount) : 1;
            // Along an index whose records lie backwards on disk, the records below are read.
            if (count < 0) {
                count = -count;
                forward = false;
            }
        } else {
            forward = true;
            count = std::min(ReadAheadCount, next - recordNo);
        }
        count = std::clamp(count, 1, ReadAheadCount);
    }
    // Cuts the run to slots that exist. Forward from 95 with 101 as the next number leaves 6
    // records; backward from 3 leaves records 1 to 3.
    count = std::min(count, forward ? next - recordNo : recordNo);
    ReadRecords(recordNo, count, forward);

    // ReadRecords takes in only records the file held completely. When the one asked for lay
    // beyond the end of a short read, it is still missing here.
    r = Cache.Find(recordNo);
    if (!r) RaiseError(KAVORI_FILECORRUPT);
    Cache.Pin(r);
    record = r;
    return true;
}

void TDataFile::ReadRecords(int32_t recordNo, int32_t count, bool forward) {
    const uint16_t size = GetRecordSize();
    // The file is read upwards in either case: a backward run of 4 from record 10 reads records 7
    // to 10.
    const int32_t first = forward ? recordNo : recordNo - count + 1;
    const int64_t bytes64 = int64_t{count} * size;
    if (count < 1 || bytes64 > std::numeric_limits<int32_t>::max()) RaiseError(KAVORI_FILECORRUPT);
    const int32_t bytes = static_cast<int32_t>(bytes64);
    GrowZeroedBuffer(bytes, kFileBufferBlock, ReadBuffer, ReadBufferCapacity);
    const int64_t position = RecordPosition(first);

    // The window has to be taken back on every way out, errors included. If it stayed,
    // WriteRecords would go on skipping the changed records inside it.
    struct WindowReset {
        TDataFile* file;
        ~WindowReset() {
            file->ReadWindowLength = 0;
            file->ReadWindowPosition = 0;
        }
    } reset{this};
    // Set before any record is taken in, because making room in a full cache can call WriteRecords
    // while the read buffer is still being used.
    ReadWindowPosition = position;
    ReadWindowLength = bytes;

    int32_t got;
    {
        TScopedFileAccess guard(*this);
        Seek(soFromBeginning, position);
        got = Read(ReadBuffer, bytes, true);
    }
    if (got < bytes) {
        // Records still only in this process's cache may lie past the end of the file while the
        // table writes alone; anything else is a damaged or cut file.
        const bool alone = Exclusive || (Owner && Owner->HoldsTransactionLock());
        if (!(alone && Owner && Owner->HasWritten())) {
            errno = 0;
            RaiseError(KAVORI_READERR);
        }
    }
    // The division drops a partial record at the end of a short read.
    const int32_t available = got / size;
    auto take = [&](int32_t i) {
        const int32_t number = first + i;
        uint8_t* source = ReadBuffer + int64_t{i} * size;
        if (TRecord* cached = Cache.Find(number)) {
            // A modified record is newer than the file, and a pinned one is in use by a caller
            // holding its pointer, so both keep their contents. Only an idle, unchanged record is
            // refreshed.
            if (cached->Modified == 0 && cached->PinCount == 0) cached->LoadFromBuffer(source);
            Cache.Touch(cached);
        } else {
            TRecord* fresh = MakeCacheEntry(number);
            fresh->LoadFromBuffer(source);
        }
    };
    // The record asked for is taken last, so it is the most recent.
    if (forward) {
        for (int32_t i = available - 1; i >= 0; --i) take(i);
    } else {
        for (int32_t i = 0; i < available; ++i) take(i);
    }
}

bool TDataFile::ReadScanBlock(TDataFileCursor* cursor, int32_t first, int32_t count, std::vector<uint8_t>& block) {
    const int32_t next = GetNextRecordNo();
    const uint16_t size = GetRecordSize();
    if (first <= 0 || count < 1 || count > next - first || size == 0) RaiseError(KAVORI_FILECORRUPT);
    const int64_t bytes64 = int64_t{count} * size;
    if (bytes64 > std::numeric_limits<int32_t>::max()) RaiseError(KAVORI_FILECORRUPT);
    const auto bytes = static_cast<int32_t>(bytes64);
    // Records the cache holds are read from it alone, as GetRecord reads them: a run of them from
    // the first is the block, each looked up once.
    if (Cache.Count() != 0) {
        block.resize(static_cast<size_t>(bytes));
        int32_t run = 0;
        for (const TRecord* r; run < count && (r = Cache.Find(first + run)) != nullptr; ++run)
            std::memcpy(block.data() + int64_t{run} * size, r->GetBuffer(), size);
        if (run > 0) {
            // The block may come back shorter than asked, ending before the first record the cache
            // lacks. The caller has to take the number of records from the size of the block and
            // ask again for the rest.
            block.resize(static_cast<size_t>(run) * size);
            return true;
        }
    }
    if (!Settings().StrictChangeDetection && cursor && cursor->TableChangedByOthers()) return false;
    block.resize(static_cast<size_t>(bytes));
    int32_t got = 0;
    {
        TScopedFileAccess guard(*this);
        Seek(soFromBeginning, RecordPosition(first));
        got = Read(block.data(), bytes, true);
    }
    if (got < bytes) {
        // As for ReadRecords: only a table written alone may hold records in the cache alone.
        const bool alone = Exclusive || (Owner && Owner->HoldsTransactionLock());
        if (!(alone && Owner && Owner->HasWritten())) {
            errno = 0;
            RaiseError(KAVORI_READERR);
        }
    }
    const int32_t available = std::max(got, 0) / size;
    const bool encrypted = IsEncrypted();
    // A cached record that holds no change is the image just read (a change by another user
    // returned above), so each record is looked up only while the cache may hold a change (every
    // changed record is among its modified or held ones), or when the file ends before it.
    const bool changed = Cache.Count() != 0 && Cache.MayHoldModified();
    for (int32_t i = 0; i < count; ++i) {
        const int32_t number = first + i;
        uint8_t* image = block.data() + int64_t{i} * size;
        if (changed || i >= available) {
            if (const TRecord* r = Cache.Find(number)) {
                std::memcpy(image, r->GetBuffer(), size);
                continue;
            }
        }
        // The record is neither in the file nor in the cache, so the header counts a slot whose
        // contents exist nowhere within reach.
        if (i >= available) RaiseError(KAVORI_FILECORRUPT);
        if (encrypted) DecryptBuffer(image, size, kDataKey.Low, kDataKey.High);
        // The same rule as in LoadFromBuffer: live records get their number from their place,
        // deleted ones keep their chain link.
        if (image[0] == 0) StoreLE<int32_t>(image + 1, number);
    }
    return true;
}

void TDataFile::KeepScannedRecord(int32_t recordNo, const uint8_t* image) {
    if (Cache.Find(recordNo) != nullptr) return;
    // Room comes only from a record that can go as it is.
    if (Cache.Full() && Cache.Victim() == nullptr) return;
    TRecord* record = MakeCacheEntry(recordNo);
    std::memcpy(record->GetBuffer(), image, GetRecordSize());
}

bool TDataFile::WriteRecords() {
    const uint16_t size = GetRecordSize();
    if (size == 0) return false;
    // For 100-byte records this is 65536 / 100 = 655 records a write. At least one record goes out
    // per write, whatever its size.
    const size_t maxRun = static_cast<size_t>(std::max<int64_t>(kMaxWriteRunBytes / size, 1));
    // Records being read ahead are left alone.
    auto inReadWindow = [&](const TRecord& r) {
        if (ReadWindowLength <= 0) return false;
        const int64_t pos = RecordPosition(r.RecordNo);
        return pos < ReadWindowPosition + ReadWindowLength && pos + size > ReadWindowPosition;
    };
    return Cache.WriteBack(maxRun, inReadWindow, [&](TRecord* const* run, size_t count) {
        const int32_t runBytes = static_cast<int32_t>(count * size);
        GrowZeroedBuffer(runBytes, kFileBufferBlock, WriteBuffer, WriteBufferCapacity);
        for (size_t k = 0; k < count; ++k) run[k]->SaveToBuffer(WriteBuffer + k * size);
        // One position serves the whole run, so this depends on WriteBack passing records with
        // consecutive numbers.
        WriteAt(RecordPosition(run[0]->RecordNo), WriteBuffer, runBytes);
        if (Owner) Owner->MarkWritten();
    });
}

bool TDataFile::DropOldestRecord() {
    TRecord* victim = Cache.TakeVictim(true, [&] { WriteRecords(); });
    if (!victim) return false;
    RecordPool.Push(victim);
    return true;
}

void TDataFile::TrimCache() {
    const size_t limit = static_cast<size_t>(ComputeCacheLimit());
    // Stops early when no record can be given up, for instance because the rest is pinned. The
    // limit is then set to the number still held, so that the cache does not stand above its own
    // limit.
    while (CachedRecordCount() > limit && DropOldestRecord()) {
    }
    Cache.SetLimit(std::max(CachedRecordCount(), limit));
}

void TDataFile::ClearCache() {
    RenewContentStamp();
    Cache.Clear([&](TRecord* r) { RecordPool.Push(r); });
}

void TDataFile::ReleaseRecord(TRecord* record) {
    if (record) Cache.Release(record);
}

TRecord* TDataFile::TakeRecord() { return RecordPool.Pop(); }

void TDataFile::ReturnRecord(TRecord*& record) { RecordPool.Push(record); }

// ---- Free chain -------------------------------------------------------------------------------------

int32_t TDataFile::GetFirstFreeRecord() const {
    const int32_t head = LoadLE<int32_t>(&Header[dhFirstFree]);
    // "No free slot" is expressed as the next record number and not as 0, so callers compare with
    // GetNextRecordNo to learn that they must append. A table that keeps insertion order always
    // gets that answer and never refills a gap.
    if (head == 0 || (Owner && Owner->KeepsInsertionOrder())) return GetNextRecordNo();
    return head;
}

void TDataFile::SetFirstFreeRecord(int32_t recordNo) {
    if (LoadLE<int32_t>(&Header[dhFirstFree]) == recordNo) return;
    StoreLE<int32_t>(&Header[dhFirstFree], recordNo);
    Header[dhModified] = 1;
}

void TDataFile::SetNextRecordNo(int32_t recordNo) {
    if (GetNextRecordNo() == recordNo) return;
    RenewContentStamp();
    StoreLE<int32_t>(&Header[dhNextRecordNo], recordNo);
    Header[dhModified] = 1;
}

bool TDataFile::AllocRecord(TDataFileCursor* cursor, TRecord*& record) {
    record = nullptr;
    const int32_t next = GetNextRecordNo();
    const int32_t slot = GetFirstFreeRecord();
    TRecord* r = nullptr;
    if (slot == next) {
        r = AppendRecord();
        SetFirstFreeRecord(0);
    } else {
        // False has the same meaning as in GetRecord: the table changed, and nothing was
        // allocated. On success the record is pinned, whether it was appended or taken from the
        // chain.
        if (!GetRecord(cursor, slot, false, false, true, r)) return false;
        // A slot from the chain must be a deleted record linking to another slot of the file;
        // anything else is a damaged chain, and handing it out would overwrite live data.
        const int32_t link = r->GetNextFree();
        if (!r->GetDeletedFlag() || link < 0 || link >= next || link == slot) {
            ReleaseRecord(r);
            RaiseError(KAVORI_FILECORRUPT);
        }
        SetFirstFreeRecord(link);
        // The flag goes first because SetRecordNo writes the number into the buffer only for a
        // live record. In the other order the old chain link would stay there as the record
        // number.
        r->SetDeletedFlag(false);
        r->SetRecordNo(slot);
    }
    record = r;
    return true;
}

void TDataFile::FreeRecord(TRecord* record) {
    RenewContentStamp();
    // A slot already on the chain stays where it is: pushing it again would loop the chain.
    if (!record || record->RecordNo < 1 || record->GetDeletedFlag()) return;
    // The chain works as a stack. With 7 as the head, freeing record 3 makes 3 link to 7 and
    // become the head, so 3 is the next slot to be reused. An empty chain is reported as the next
    // record number, which is turned back into the link 0.
    const int32_t head = GetFirstFreeRecord();
    record->SetDeletedFlag(true);
    record->SetNextFree(head == GetNextRecordNo() ? 0 : head);
    SetFirstFreeRecord(record->RecordNo);
}

// ---- Locks ------------------------------------------------------------------------------------------

// Only real record numbers have a lock byte; the byte of "record -1" would be the table byte.
bool TDataFile::LockRecordByte(int32_t recordNo) {
    return recordNo >= 1 && LockRegion(true, RecordLockByte(recordNo), 1);
}

bool TDataFile::UnlockRecordByte(int32_t recordNo) {
    return recordNo >= 1 && LockRegion(false, RecordLockByte(recordNo), 1);
}

bool TDataFile::LockTableByte() {
    // RetryLock is given the number of attempts and a pause to use between them. SleepMs replaces
    // the real sleep when it is set.
    return RetryLock(
        TableLockAttempts, [&] { return LockRegion(true, kTableLockByte, 1); },
        [&] { (SleepMs ? SleepMs : RealSleep)(TableLockWaitMs); });
}

bool TDataFile::UnlockTableByte() { return LockRegion(false, kTableLockByte, 1); }

// ---- Remote tables -----------------------------------------------------------------------------------

void TDataFile::ReadRemoteHeader(std::span<const uint8_t> header, std::span<const TFieldDescImage> fieldDescs) {
    if (header.size() != static_cast<size_t>(kDataHeaderSize)) RaiseError(KAVORI_HEADERCORRUPT);
    const uint16_t count = LoadLE<uint16_t>(header.data() + dhFieldCount);
    if (count > kMaxDataFields || fieldDescs.size() != count) RaiseError(KAVORI_HEADERCORRUPT);
    std::memcpy(Header.data(), header.data(), header.size());
    FieldDescs.assign(fieldDescs.begin(), fieldDescs.end());
    StampFieldDescs();
    // The descriptors came from elsewhere and match their source, so nothing waits to be written.
    DescsModified = 0;
    UpdateReadAheadCount();
}

void TDataFile::ReadRemoteCounters(int32_t recordCount, int32_t lastAutoInc, double lastUpdate) {
    // The upper bound leaves room for `recordCount + 1`, which would overflow at the largest
    // value.
    if (recordCount < 0 || recordCount >= std::numeric_limits<int32_t>::max()) RaiseError(KAVORI_HEADERCORRUPT);
    StoreLE<int32_t>(&Header[dhNextRecordNo], recordCount + 1);
    StoreLE<int32_t>(&Header[dhLastAutoInc], lastAutoInc);
    StoreLE<double>(&Header[dhLastUpdate], lastUpdate - static_cast<double>(kDateDelta));
}

// ---- Sort state -------------------------------------------------------------------------------------

std::vector<const uint8_t*> TDataFile::SortFieldPointers() const {
    std::vector<const uint8_t*> fields;
    // The smaller count wins, so a SortFieldCount above the number of descriptors does not read
    // past them. The pointers lead into SortFieldDescs and hold only while that list is unchanged.
    const size_t count = std::min<size_t>(SortFieldCount, SortFieldDescs.size());
    fields.reserve(count);
    for (size_t i = 0; i < count; ++i) fields.push_back(SortFieldDescs[i].data());
    return fields;
}

void TDataFile::BuildSortKey(const uint8_t* recordData, uint8_t* keyBuffer) const {
    const std::vector<const uint8_t*> fields = SortFieldPointers();
    const TSortKeyFormat format{fields, SortCaseInsensitive != 0, GetLanguageId(), GetSortId()};
    kavori::BuildSortKey(format, recordData, GetRecordSize(), keyBuffer);
}

int TDataFile::CompareSortKeys(const uint8_t* keyA, const uint8_t* keyB, bool includeRecordId) const {
    const std::vector<const uint8_t*> fields = SortFieldPointers();
    // Keys can be compared only under the format they were built with: the same fields, case
    // setting and collation. Changing any of these calls for BuildSortKeys again.
    const TSortKeyFormat format{fields, SortCaseInsensitive != 0, GetLanguageId(), GetSortId()};
    return kavori::CompareSortKeys(format, SortKeyLength, keyA, keyB, includeRecordId);
}

void TDataFile::BuildSortKeys() {
    const std::vector<const uint8_t*> fields = SortFieldPointers();
    const TSortKeyFormat format{fields, SortCaseInsensitive != 0, GetLanguageId(), GetSortId()};
    // The key buffer holds at least what the sort fields need, whatever the stored length says;
    // the 16-bit key size cannot count a key of many long fields, so the buffer is sized here.
    const size_t need = std::max<size_t>(SortKeyLength, kavori::SortKeyLength(format));
    for (TRecord* r : SortList) {
        GrowZeroedBuffer(static_cast<int32_t>(need), kRecordBlock, r->KeyBuffer, r->KeyCapacity);
        // The stored size stops at 65535 although the buffer may be larger, so KeySize is not a
        // measure of the key's full length.
        r->KeySize = static_cast<uint16_t>(std::min<size_t>(need, UINT16_MAX));
        kavori::BuildSortKey(format, r->GetBuffer(), GetRecordSize(), r->GetKeyBuffer());
    }
}

void TDataFile::ClearSortRecords() {
    // The records return to the pool before the list is cleared, which leaves no pointer in
    // SortList to a record that may be handed out again.
    for (TRecord*& r : SortList) RecordPool.Push(r);
    SortList.clear();
}

}  // namespace kavori
