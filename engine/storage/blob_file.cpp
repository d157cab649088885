/*
 * Stores variable-length values as chains of fixed-size blocks behind a header, with a block cache
 * in front of the file. TBlobBuffer holds one value in memory and turns it into a chain and back,
 * using pinned blocks that TBlobFile reads, appends or takes from the free chain. The header keeps
 * the head of that free chain and the next unused block number. Changes collect in cached blocks
 * and the in-memory header until WriteBlocks and WriteHeader run, though evicting a cached block
 * can also write. When GetBlock returns false the table was re-read, and chain operations start
 * over.
 */
#include "engine/storage/blob_file.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>
#include <thread>
#include <unordered_set>

#include "engine/storage/byte_order.h"
#include "engine/storage/data_file.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/utilities.h"

namespace kavori {

namespace {

// Blocks and header go through the scrambler with the key of the table contents (the one of the
// field descriptors and records).
void Scramble(uint8_t* buffer, size_t length) {
    // Loading and saving both go through this one call, so the code relies on a second pass with
    // the same key restoring the original bytes.
    const TScramblerKey key = TableDataKey();
    EncryptBuffer(buffer, length, key.Low, key.High);
}

// A pinned block that is released when the holder goes out of scope.
using PinnedBlock = TPinnedRef<TBlobFile, TBlock, &TBlobFile::ReleaseBlock>;

// One write of a run of blocks stays below this.
constexpr size_t kMaxWriteRunBytes = size_t{4} << 20;

uint32_t DefaultRandom() {
    // Each thread seeds its own generator, so concurrent callers share no state and need no lock.
    thread_local std::minstd_rand generator{std::random_device{}()};
    return static_cast<uint32_t>(generator());
}

void DefaultLockWait() {
    std::this_thread::sleep_for(std::chrono::milliseconds(kBlobLockWaitMs));
}

}  // namespace

// ---- TBlock ---------------------------------------------------------------------------------------

TBlock::TBlock(TBlobFile* owner) : Owner(owner), Data(static_cast<size_t>(owner->GetBlockDataSize()), 0) {}

// The setters compare first, so storing the value a block already has does not mark it for
// writing.
void TBlock::SetBlobLength(int32_t value) {
    if (BlobLength == value) return;
    BlobLength = value;
    Modified = true;
}

void TBlock::SetOwnerId(int32_t value) {
    if (BlobId == value) return;
    BlobId = value;
    Modified = true;
}

void TBlock::SetPriorBlock(int32_t value) {
    if (PriorBlock == value) return;
    PriorBlock = value;
    Modified = true;
}

void TBlock::SetNextBlock(int32_t value) {
    if (NextBlock == value) return;
    NextBlock = value;
    Modified = true;
}

// Resets the content only; the block number, pins and list links stay. Modified ends up false, so
// a caller that needs the empty block on disk has to set it afterwards.
void TBlock::Clear() {
    HeaderImage.fill(0);
    std::fill(Data.begin(), Data.end(), uint8_t{0});
    UsedBytes = 0;
    BlobId = 0;
    BlobLength = 0;
    PriorBlock = 0;
    NextBlock = 0;
    Modified = false;
}

// Leaves NextBlock and the data bytes alone. FreeBlock sets NextBlock right after this to link the
// block into the free chain.
void TBlock::MarkFree() {
    SetPriorBlock(0);
    SetOwnerId(0);
    SetBlobLength(0);
    if (UsedBytes != 0) {
        UsedBytes = 0;
        Modified = true;
    }
}

// Unscrambles in place, so the source buffer is changed. Header and data are scrambled as two
// separate runs, and SaveToBuffer has to split them at the same point or the data would not come
// back.
void TBlock::LoadFromBuffer(uint8_t* source) {
    const size_t dataSize = Data.size();
    if (Owner->IsEncrypted()) {
        Scramble(source, kBlockHeaderSize);
        Scramble(source + kBlockHeaderSize, dataSize);
    }
    std::memcpy(HeaderImage.data(), source, kBlockHeaderSize);
    std::memcpy(Data.data(), source + kBlockHeaderSize, dataSize);
    PriorBlock = LoadLE<int32_t>(&HeaderImage[kBlockPriorOfs]);
    NextBlock = LoadLE<int32_t>(&HeaderImage[kBlockNextOfs]);
    UsedBytes = LoadLE<uint16_t>(&HeaderImage[kBlockUsedOfs]);
    BlobId = LoadLE<int32_t>(&HeaderImage[kBlockIdOfs]);
    BlobLength = LoadLE<int32_t>(&HeaderImage[kBlockLengthOfs]);
    Modified = false;
}

void TBlock::SaveToBuffer(uint8_t* destination) {
    const size_t dataSize = Data.size();
    // The fields are stored over the header image that was loaded, so header bytes that belong to
    // none of the five fields go back to the file unchanged.
    StoreLE<int32_t>(&HeaderImage[kBlockPriorOfs], PriorBlock);
    StoreLE<int32_t>(&HeaderImage[kBlockNextOfs], NextBlock);
    StoreLE<uint16_t>(&HeaderImage[kBlockUsedOfs], UsedBytes);
    StoreLE<int32_t>(&HeaderImage[kBlockIdOfs], BlobId);
    StoreLE<int32_t>(&HeaderImage[kBlockLengthOfs], BlobLength);
    std::memcpy(destination, HeaderImage.data(), kBlockHeaderSize);
    std::memcpy(destination + kBlockHeaderSize, Data.data(), dataSize);
    if (Owner->IsEncrypted()) {
        Scramble(destination, kBlockHeaderSize);
        Scramble(destination + kBlockHeaderSize, dataSize);
    }
    Modified = false;
}

int32_t TBlock::ReadData(int32_t offset, int32_t count, void* destination) const {
    const auto dataSize = static_cast<int32_t>(Data.size());
    // Testing count before computing dataSize - count keeps the comparison from overflowing. With
    // 100 data bytes, offset 60 and count 40 pass, while offset 61 and count 40 raise.
    if (offset < 0 || count < 0 || count > dataSize || offset > dataSize - count) Owner->Raise(KAVORI_INVALIDBLOBLEN);
    // Only used bytes are delivered, so the result can be less than asked for. With 60 bytes used,
    // offset 50 and count 40 give 10, and an offset past the used bytes gives 0. A stored count
    // larger than the block is cut to the block's size.
    const int32_t available = std::max(0, std::min<int32_t>(UsedBytes, dataSize) - offset);
    count = std::min(count, available);
    if (count > 0) std::memcpy(destination, Data.data() + offset, static_cast<size_t>(count));
    return count;
}

int32_t TBlock::WriteData(int32_t offset, int32_t count, const void* source) {
    const auto dataSize = static_cast<int32_t>(Data.size());
    if (offset < 0 || count < 0 || count > dataSize || offset > dataSize - count) Owner->Raise(KAVORI_INVALIDBLOBLEN);
    // The used count becomes the end of this write, not the highest byte ever written: writing 10
    // bytes at offset 0 of a full block leaves 10 used. The cast fits because SetBlockSize allows
    // no block above 65535 bytes.
    UsedBytes = static_cast<uint16_t>(offset + count);
    if (count > 0) std::memcpy(Data.data() + offset, source, static_cast<size_t>(count));
    Modified = true;
    return count;
}

// ---- TBlockSource ----------------------------------------------------------------------------------

void TBlockSource::Reuse(TBlock& block) {
    const auto dataSize = static_cast<size_t>(Owner->GetBlockDataSize());
    // A pooled block may date from another block size, so its data is resized before use.
    if (block.Data.size() != dataSize) block.Data.assign(dataSize, 0);
    // Clear covers only the stored content, so the pins, the number and the list links of the
    // block's former life are reset separately.
    block.Clear();
    block.ClearPins();
    block.BlockNo = 0;
    block.Newer = nullptr;
    block.Older = nullptr;
}

// ---- TBlobFile: header ----------------------------------------------------------------------------

TBlobFile::TBlobFile(TTableContext* table) : LockWait(DefaultLockWait), RandomSource(DefaultRandom), Table(table),
    Pool(this) {
    InitHeaderImage();
    // InitHeaderImage marks the header as changed, but no file stands behind it yet, so the mark
    // is taken back.
    Header[kBlobHdrModifiedOfs] = 0;
}

TBlobFile::~TBlobFile() {
    try {
        Close();
    } catch (...) {
        // Closing never raises for a bound file; nothing to report from a destructor.
    }
    // Close returns early when the file is not open and may stop halfway when it raises, so the
    // cache is emptied here as well.
    ClearCache();
    SetReadBufferSize(0);
    SetWriteBufferSize(0);
}

std::string TBlobFile::GetTableName() const { return Table ? Table->TableName() : FileName; }

std::string TBlobFile::GetDatabaseName() const { return Table ? Table->DatabaseName() : std::string(); }

bool TBlobFile::IsEncrypted() const { return Table && Table->EncryptionKey().has_value(); }

void TBlobFile::Raise(uint16_t code) const {
    RaiseEngineError(code, {}, {}, GetDatabaseName(), GetTableName());
}

int32_t TBlobFile::HeaderInt(size_t offset) const { return LoadLE<int32_t>(&Header[offset]); }

void TBlobFile::SetHeaderInt(size_t offset, int32_t value) { StoreLE<int32_t>(&Header[offset], value); }

void TBlobFile::SetHeaderModified() { Header[kBlobHdrModifiedOfs] = 1; }

void TBlobFile::InitHeaderImage() {
    // The fill also sets the change counter to 0; Empty therefore saves the counter before calling
    // this. A next block number of 1 with no free head describes a file without blocks.
    Header.fill(0);
    Header[kBlobHdrVersionOfs] = kBlobFileVersion;
    SetHeaderInt(kBlobHdrFirstFreeOfs, 0);
    SetHeaderInt(kBlobHdrNextBlockOfs, 1);
    Header[kBlobHdrModifiedOfs] = 1;
}

void TBlobFile::SetBlockSize(int32_t blockSize) {
    if (blockSize == 0) blockSize = kDefaultBlobBlockSize;
    // The upper bound keeps the size within the 16 bits of BlockSize and the used count of a
    // block; the lower bound leaves room for at least one data byte after the block header.
    if (blockSize <= kBlockHeaderSize || blockSize > 65535) Raise(KAVORI_HEADERCORRUPT);
    if (blockSize == BlockSize) return;
    // Blocks of the old size cannot be reused.
    ClearCache();
    // Has to follow ClearCache, which moves the cached blocks into the pool; in the other order
    // they would remain there.
    Pool.Clear();
    BlockSize = static_cast<uint16_t>(blockSize);
    ReadAheadCount = std::max(1, kBlobReadAheadBytes / BlockSize);
}

int32_t TBlobFile::CacheLimit() const {
    int32_t limit = 64;
    if (Table) {
        const TTableSettings settings = Table->Settings();
        // The cache is bounded by bytes and by blocks, whichever is reached first. A cache size of
        // 100000 with 512-byte blocks allows 195 blocks, so a count setting of 300 gives 195 and
        // one of 100 gives 100. The final max keeps room for one block even if a setting is 0.
        limit = std::min(settings.BlobCacheSize / BlockSize, settings.BlobCacheCount);
    }
    return std::max(limit, 1);
}

void TBlobFile::Open() {
    if (IsOpen) return;
    TFileHandler::Open();
    // A failed header read closes the file again before the error goes on, so the object is not
    // left open with a header that does not belong to it.
    try {
        // Checked by the table (CheckVersion, CheckHeader).
        std::array<uint8_t, kBlobHeaderSize> image{};
        int64_t fileLength = 0;
        ReadStoredHeader(image, fileLength);
        Header = image;
        // The modified flag lies inside the header image and may have been stored as 1, so it is
        // cleared after loading; otherwise a freshly read header would count as changed.
        Header[kBlobHdrModifiedOfs] = 0;
    } catch (...) {
        TFileHandler::Close();
        throw;
    }
    Cache.SetLimit(static_cast<size_t>(CacheLimit()));
    ReadAheadCount = std::max(1, kBlobReadAheadBytes / BlockSize);
}

void TBlobFile::Close() {
    if (!IsOpen) return;
    // The cached blocks go to the pool without a call to WriteBlocks, so a caller that wants to
    // keep its changes must write blocks and header before closing.
    ClearCache();
    TFileHandler::Close();
}

void TBlobFile::CreateFile() {
    ClearCache();
    TFileHandler::CreateFile();
    // Leaves the header marked as changed, so the next WriteHeader stores it even without force.
    InitHeaderImage();
    Cache.SetLimit(static_cast<size_t>(CacheLimit()));
    ReadAheadCount = std::max(1, kBlobReadAheadBytes / BlockSize);
}

void TBlobFile::Empty() {
    // Cached blocks would outlive the blocks they stand for.
    ClearCache();
    {
        TScopedFileAccess guard(*this);
        if (Seek(soFromBeginning, kBlobHeaderSize) != kBlobHeaderSize) Raise(KAVORI_WRITEERR);
        Write(nullptr, 0);
    }
    if (Table && Table->Settings().ForceBufferFlush) Flush();
    // The counter survives the reset because other users detect changes by comparing it. If it
    // stands at 41, the next WriteHeader goes on from 41; restarting at 0 could bring back a value
    // another user still remembers.
    const int32_t counter = HeaderInt(kBlobHdrChangeCounterOfs);
    InitHeaderImage();
    SetHeaderInt(kBlobHdrChangeCounterOfs, counter);
}

void TBlobFile::ReadStoredHeader(std::array<uint8_t, kBlobHeaderSize>& image, int64_t& fileLength) {
    int32_t count = 0;
    {
        TScopedFileAccess guard(*this);
        if (Seek(soFromBeginning, 0) != 0) Raise(KAVORI_READERR);
        count = Read(image.data(), kBlobHeaderSize, true);
        fileLength = GetFileSize();
    }
    // A file shorter than the header is refused before its bytes are unscrambled or used.
    if (count < kBlobHeaderSize) Raise(KAVORI_HEADERCORRUPT);
    if (IsEncrypted()) Scramble(image.data(), image.size());
}

void TBlobFile::CheckStoredHeader(const std::array<uint8_t, kBlobHeaderSize>& image, int64_t fileLength) const {
    if (image[kBlobHdrVersionOfs] != kBlobFileVersion) Raise(KAVORI_HEADERCORRUPT);
    // The block count is bounded by the file's limits, not by its length: an appended block that
    // was pinned when its writer flushed is counted before it reaches the file.
    const int32_t next = LoadLE<int32_t>(&image[kBlobHdrNextBlockOfs]);
    // The next block number is one more than the block count, hence the upper bound of the maximum
    // plus 1. A value of 11 means that blocks 1 to 10 exist, and the last test asks whether those
    // 10 blocks fit the largest allowed file.
    if (fileLength < kBlobHeaderSize || next < 1 || next > kMaxBlobBlocks + 1 ||
        kBlobHeaderSize + static_cast<int64_t>(next - 1) * BlockSize > kMaxBlobFileBytes)
        Raise(KAVORI_HEADERCORRUPT);
    const int32_t firstFree = LoadLE<int32_t>(&image[kBlobHdrFirstFreeOfs]);
    // A free head of 0 means there are no free blocks; otherwise it must name an existing block,
    // so with a next number of 11 it may be at most 10.
    if (firstFree < 0 || firstFree > next - 1) Raise(KAVORI_HEADERCORRUPT);
}

void TBlobFile::ReadHeader() {
    std::array<uint8_t, kBlobHeaderSize> image{};
    int64_t fileLength = 0;
    // The image is read and checked in a local copy first, so a damaged header raises without
    // replacing the one in memory.
    ReadStoredHeader(image, fileLength);
    CheckStoredHeader(image, fileLength);
    Header = image;
    Header[kBlobHdrModifiedOfs] = 0;
}

// Returns whether a write took place. The counter advances with each write, which is how
// HeaderChanged in another user of the file notices it.
bool TBlobFile::WriteHeader(bool force) {
    if (!force && Header[kBlobHdrModifiedOfs] == 0) return false;
    SetHeaderInt(kBlobHdrChangeCounterOfs, NextChangeCounter(HeaderInt(kBlobHdrChangeCounterOfs)));
    // Scrambling works on a copy because the header in memory must stay readable. The modified
    // flag is cleared only after the write, so a write that raises leaves the header marked as
    // pending.
    std::array<uint8_t, kBlobHeaderSize> image = Header;
    if (IsEncrypted()) Scramble(image.data(), image.size());
    {
        TScopedFileAccess guard(*this);
        if (Seek(soFromBeginning, 0) != 0) Raise(KAVORI_WRITEERR);
        Write(image.data(), kBlobHeaderSize);
    }
    if (Table) Table->MarkWritten();
    Header[kBlobHdrModifiedOfs] = 0;
    return true;
}

void TBlobFile::MarkHeaderChanged() {
    SetHeaderInt(kBlobHdrChangeCounterOfs, NextChangeCounter(HeaderInt(kBlobHdrChangeCounterOfs)));
    SetHeaderModified();
    if (Table) Table->MarkWritten();
}

bool TBlobFile::StoredCounterIsCurrent() {
    // PeekStart delivers the first bytes of the file, so the counter has to be the first field.
    // Unscrambling just these four bytes also relies on the scrambler giving a prefix the same
    // result as it would within the whole header.
    static_assert(kBlobHdrChangeCounterOfs == 0);
    uint8_t counter[sizeof(int32_t)];
    // A failed peek counts as not current, which sends HeaderChanged to the full header read
    // instead of raising here.
    if (!PeekStart(counter, sizeof counter)) return false;
    if (IsEncrypted()) Scramble(counter, sizeof counter);
    if (LoadLE<int32_t>(counter) != HeaderInt(kBlobHdrChangeCounterOfs)) return false;
    // The file is still measured against its header, as the read of the whole header would.
    if (GetFileSize() < kBlobHeaderSize) Raise(KAVORI_HEADERCORRUPT);
    return true;
}

// True means the in-memory header was replaced by the stored one. The block cache is not touched
// here, so blocks cached under the old header are still present when this returns.
bool TBlobFile::HeaderChanged() {
    if (StoredCounterIsCurrent()) return false;
    std::array<uint8_t, kBlobHeaderSize> image{};
    int64_t fileLength = 0;
    ReadStoredHeader(image, fileLength);
    // The counter is compared again because the quick test can fail for lack of a peek while the
    // header is still the same.
    if (LoadLE<int32_t>(&image[kBlobHdrChangeCounterOfs]) == HeaderInt(kBlobHdrChangeCounterOfs)) return false;
    CheckStoredHeader(image, fileLength);
    Header = image;
    // The stored header holds no change of ours: writing it back would only make every other
    // user drop its caches.
    Header[kBlobHdrModifiedOfs] = 0;
    return true;
}

void TBlobFile::ReadRemoteHeader(std::span<const uint8_t> header) {
    if (header.size() != static_cast<size_t>(kBlobHeaderSize)) Raise(KAVORI_HEADERCORRUPT);
    std::copy(header.begin(), header.end(), Header.begin());
}

int32_t TBlobFile::GetChangeCounter() const { return HeaderInt(kBlobHdrChangeCounterOfs); }

void TBlobFile::CheckVersion() const {
    if (Header[kBlobHdrVersionOfs] != kBlobFileVersion) Raise(KAVORI_OLDVERSION);
}

void TBlobFile::CheckHeader() const {
    CheckVersion();
    const int32_t next = HeaderInt(kBlobHdrNextBlockOfs);
    // Must run before the free head is checked, because IsValidBlockNo takes its upper bound from
    // this same number.
    if (next < 1 || next > kMaxBlobBlocks + 1) Raise(KAVORI_HEADERCORRUPT);
    if (!IsValidBlockNo(HeaderInt(kBlobHdrFirstFreeOfs))) Raise(KAVORI_HEADERCORRUPT);
}

bool TBlobFile::IsValidBlockNo(int32_t blockNo) const {
    // Zero is valid here because it means no block, as at the end of a chain or for an empty free
    // chain.
    if (blockNo == 0) return true;
    return blockNo >= 1 && blockNo <= GetBlockCount();
}

// A damaged next block number (below 1) counts no blocks.
int32_t TBlobFile::GetBlockCount() const { return std::max(HeaderInt(kBlobHdrNextBlockOfs), 1) - 1; }

int32_t TBlobFile::BlocksForLength(int64_t length) const {
    if (length <= 0) return 0;
    const int64_t dataSize = GetBlockDataSize();
    // Rounds up to whole blocks: with 100 data bytes per block, 100 bytes need 1 block, 101 need 2
    // and 250 need 3. The sum is done in 64 bits, so lengths near the 32-bit limit do not
    // overflow.
    return static_cast<int32_t>(std::min<int64_t>((length + dataSize - 1) / dataSize, INT32_MAX));
}

int32_t TBlobFile::GetFirstFreeBlock() const {
    const int32_t head = HeaderInt(kBlobHdrFirstFreeOfs);
    // With no free block this gives the number the next appended block will get. That number is
    // above GetBlockCount, which is how Save tells that there is no free chain to check.
    return head == 0 ? HeaderInt(kBlobHdrNextBlockOfs) : head;
}

void TBlobFile::SetFirstFreeBlock(int32_t blockNo) {
    if (HeaderInt(kBlobHdrFirstFreeOfs) == blockNo) return;
    SetHeaderInt(kBlobHdrFirstFreeOfs, blockNo);
    SetHeaderModified();
}

int64_t TBlobFile::BlockOffset(int32_t blockNo) const {
    // Block numbers start at 1, so block 1 begins directly behind the header and block 3 two block
    // sizes later.
    return kBlobHeaderSize + static_cast<int64_t>(blockNo - 1) * BlockSize;
}

// ---- TBlobFile: cache -----------------------------------------------------------------------------

TBlock* TBlobFile::ReuseCachedBlock() {
    // Under a transaction the changes stay in memory: the cache grows instead.
    if (TBlock* victim = Cache.TakeVictim(!(Table && Table->HoldsTransactionLock()), [&] { WriteBlocks(); })) {
        // A victim skips the pool and thus TBlockSource::Reuse, so it is cleared here; otherwise
        // an appended block could start out with another BLOB's bytes and links.
        victim->Clear();
        return victim;
    }
    // Nothing could be evicted, so the cache is allowed 32 more blocks, for example 96 instead of
    // 64. TrimCache brings the limit down again later.
    Cache.SetLimit(Cache.Limit() + 32);
    return Pool.Pop();
}

// The number is set before the insert because the cache finds blocks by it. The result is not
// pinned, so the caller must pin it before another block is added, or it may be chosen as the next
// victim.
TBlock* TBlobFile::AddCachedBlock(int32_t blockNo) {
    TBlock* block = Cache.Full() ? ReuseCachedBlock() : Pool.Pop();
    block->BlockNo = blockNo;
    Cache.Insert(block);
    return block;
}

bool TBlobFile::DropOldestBlock() {
    TBlock* victim = Cache.TakeVictim(true, [&] { WriteBlocks(); });
    if (!victim) return false;
    Pool.Push(victim);
    return true;
}

void TBlobFile::ClearCache() {
    Cache.Clear([&](TBlock* block) { Pool.Push(block); });
}

void TBlobFile::TrimCache() {
    const auto limit = static_cast<size_t>(CacheLimit());
    while (Cache.Count() > limit && DropOldestBlock()) {
    }
    // If blocks that cannot be dropped keep the count above the configured limit, the limit stays
    // at that count: with a limit of 64 and 80 blocks left it becomes 80.
    Cache.SetLimit(std::max(Cache.Count(), limit));
}

void TBlobFile::SetReadBufferSize(int32_t size) {
    GrowZeroedBuffer(size, 4096, ReadBuffer, ReadBufferSize);
}

void TBlobFile::SetWriteBufferSize(int32_t size) {
    GrowZeroedBuffer(size, 4096, WriteBuffer, WriteBufferSize);
}

void TBlobFile::ReadBlocks(int32_t firstBlock, int32_t count) {
    const int32_t bytes = count * BlockSize;
    SetReadBufferSize(bytes);
    // Adding blocks below can evict others and so start WriteBlocks. The range recorded here makes
    // it skip the blocks whose images were just read.
    ReadRangeOffset = BlockOffset(firstBlock);
    ReadRangeSize = bytes;
    // Resets the range on each way out, errors included; a range left set would keep later
    // WriteBlocks calls from writing those blocks.
    struct ResetRange {
        TBlobFile* File;
        ~ResetRange() {
            File->ReadRangeSize = 0;
            File->ReadRangeOffset = 0;
        }
    } reset{this};

    int32_t got = 0;
    {
        TScopedFileAccess guard(*this);
        if (Seek(soFromBeginning, ReadRangeOffset) != ReadRangeOffset) Raise(KAVORI_READERR);
        got = Read(ReadBuffer, bytes, true);
    }
    if (got < bytes) {
        // A short read is tolerated only for a user that holds the file exclusively or under a
        // transaction lock and has written itself, because the header may then count blocks that
        // are still in memory only.
        const bool accept = (Exclusive || (Table && Table->HoldsTransactionLock())) && Table &&
                            Table->HasWritten();
        if (!accept) {
            errno = 0;
            Raise(KAVORI_READERR);
        }
    }
    // A partly read block is dropped. If that was the block asked for, GetBlock does not find it
    // afterwards and raises.
    const int32_t whole = got / BlockSize;
    // Goes from last to first so that the requested block is added last and cannot be evicted to
    // make room for its neighbours.
    for (int32_t i = whole - 1; i >= 0; --i) {
        uint8_t* image = ReadBuffer + static_cast<ptrdiff_t>(i) * BlockSize;
        TBlock* block = Cache.Find(firstBlock + i);
        if (block) {
            // A modified or pinned copy is kept: it may hold changes the file does not have yet,
            // or someone may be using its content.
            if (!block->Modified && block->PinCount == 0) block->LoadFromBuffer(image);
        } else {
            block = AddCachedBlock(firstBlock + i);
            block->LoadFromBuffer(image);
        }
    }
}

bool TBlobFile::GetBlock(TBlobCursorContext* cursor, int32_t blockNo, int32_t readAheadWanted,
                         bool readAheadAllowed, TBlock*& block) {
    block = nullptr;
    if (blockNo <= 0) Raise(KAVORI_MEMOCORRUPT);
    // Three cases follow: the next number appends a block, a higher one is an error, and a lower
    // one is served from the cache or the file. Success returns the block pinned, and the caller
    // must release it.
    const int32_t next = HeaderInt(kBlobHdrNextBlockOfs);
    if (blockNo == next) {
        if (static_cast<int64_t>(next) > kMaxBlobBlocks ||
            static_cast<int64_t>(next) * BlockSize + kBlobHeaderSize > kMaxBlobFileBytes)
            Raise(KAVORI_TABLEFULL);
        // A block of that number left from before another writer cut the file is stale.
        if (TBlock* stale = Cache.Find(blockNo)) {
            if (stale->PinCount != 0) Raise(KAVORI_MEMOCORRUPT);
            Cache.Remove(stale);
            Pool.Push(stale);
        }
        TBlock* appended = AddCachedBlock(blockNo);
        // The new block reaches the file even when its caller leaves it as it is, so that the
        // header counting it never claims more blocks than the file holds.
        appended->Modified = true;
        Cache.Pin(appended);
        SetHeaderInt(kBlobHdrNextBlockOfs, next + 1);
        SetHeaderModified();
        block = appended;
        return true;
    }
    if (blockNo > next) Raise(KAVORI_MEMOCORRUPT);

    TBlock* found = Cache.Find(blockNo);
    if (!found) {
        // Checked only when the file has to be read. If BeginRead returns true, no block is pinned
        // and the caller must start over, since block numbers it took from its chain may be out of
        // date.
        if (cursor && !(Table && Table->Settings().StrictChangeDetection) && cursor->BeginRead()) return false;
        int32_t count = 1;
        if (readAheadAllowed) {
            // Read-ahead stops at the last existing block: with a next number of 11, a request
            // from block 8 reads at most blocks 8, 9 and 10. The max guarantees the requested
            // block itself even when nothing more is wanted.
            count = std::min({ReadAheadCount, readAheadWanted, next - blockNo});
            count = std::max(count, 1);
        }
        ReadBlocks(blockNo, count);
        found = Cache.Find(blockNo);
        if (!found) Raise(KAVORI_MEMOCORRUPT);
    }
    Cache.TouchAndPin(found);
    block = found;
    return true;
}

void TBlobFile::ReleaseBlock(TBlock* block) {
    if (block) Cache.Release(block);
}

bool TBlobFile::AllocBlock(TBlobCursorContext* cursor, TBlock*& block) {
    // Takes the free head if there is one and appends otherwise. With head 7 linking to 3, block 7
    // is handed out and 3 becomes the head; with head 0 and a next number of 11, GetBlock appends
    // block 11 and raises the number to 12.
    const int32_t head = HeaderInt(kBlobHdrFirstFreeOfs);
    const int32_t number = head == 0 ? HeaderInt(kBlobHdrNextBlockOfs) : head;
    if (!GetBlock(cursor, number, 0, false, block)) return false;
    const int32_t newHead = head == 0 ? 0 : block->NextBlock;
    // A free chain leading out of the file, back to its own head or to a block that is not
    // free (it loops into a block handed out before, or runs into a live chain) is damaged;
    // handing the block out again would give two BLOBs the same block.
    if (!IsValidBlockNo(newHead) || (newHead != 0 && newHead == number) || (head != 0 && !block->IsFree())) {
        ReleaseBlock(block);
        block = nullptr;
        Raise(KAVORI_MEMOCORRUPT);
    }
    SetFirstFreeBlock(newHead);
    // The link to the next free block was taken from this block above, so clearing must come after
    // that.
    block->Clear();
    if (head == 0) block->Modified = true;  // appended: see GetBlock
    return true;
}

void TBlobFile::FreeBlock(TBlock* block) {
    block->MarkFree();
    // The old head is stored in the block before the block becomes the head; the other order would
    // make the block link to itself and lose the rest of the free chain.
    block->SetNextBlock(HeaderInt(kBlobHdrFirstFreeOfs));
    SetFirstFreeBlock(block->BlockNo);
}

namespace {

// What a walk asks of every block besides sound links.
enum class TChainWalk {
    AnyId,   // a BLOB's chain
    SameId,  // a BLOB's chain whose blocks all carry the BLOB's id
    Free,    // the first blocks of the free chain, each of them free
};

// Walks the chain from `start` and lists its block numbers. Every link must lie inside the file
// and no block may appear twice; a BLOB's chain may hold at most `expectedCount` blocks, of the
// free chain only the first `expectedCount` are walked. Anything else is a damaged chain (8963).
// False when the table was re-read on the way (start over).
bool WalkChain(TBlobFile& file, TBlobCursorContext* cursor, int32_t start, int32_t expectedCount, TChainWalk walk,
               int32_t blobId, std::vector<int32_t>& chain) {
    chain.clear();
    std::unordered_set<int32_t> seen;
    PinnedBlock current(file);
    TBlock* block = nullptr;
    if (!file.GetBlock(cursor, start, 0, false, block)) return false;
    current.Reset(block);
    int32_t number = start;
    for (;;) {
        if (walk == TChainWalk::SameId && current->BlobId != blobId) file.Raise(KAVORI_MEMOCORRUPT);
        if (walk == TChainWalk::Free && !current->IsFree()) file.Raise(KAVORI_MEMOCORRUPT);
        seen.insert(number);
        chain.push_back(number);
        const int32_t next = current->NextBlock;
        if (next == 0) return true;
        // A free chain may be longer than the caller needs, so reaching the count ends the walk
        // successfully, whereas a BLOB's chain that goes on past its count is an error.
        if (walk == TChainWalk::Free && static_cast<int64_t>(chain.size()) >= expectedCount) return true;
        if (next < 1 || next > file.GetBlockCount() || seen.count(next) != 0 ||
            static_cast<int64_t>(chain.size()) >= expectedCount)
            file.Raise(KAVORI_MEMOCORRUPT);
        // Passed as the read-ahead wish: with 5 blocks expected and 2 listed, up to 3 are worth
        // reading together.
        const int32_t remaining = expectedCount - static_cast<int32_t>(chain.size());
        if (!file.GetBlock(cursor, next, remaining, true, block)) {
            current.Forget();
            return false;
        }
        current.Reset(block);
        number = next;
    }
}

// Puts the listed blocks on the free chain, first to last (the last becomes the head). False
// when the table was re-read on the way.
bool FreeListedBlocks(TBlobFile& file, TBlobCursorContext* cursor, const std::vector<int32_t>& chain,
                      size_t from) {
    // Each block becomes the head in turn. Freeing 5, 6 and 7 leaves 7 linking to 6, 6 to 5 and 5
    // to the former head.
    for (size_t i = from; i < chain.size(); ++i) {
        TBlock* block = nullptr;
        const auto remaining = static_cast<int32_t>(chain.size() - i);
        if (!file.GetBlock(cursor, chain[i], remaining, i > from, block)) return false;
        PinnedBlock held(file);
        held.Reset(block);
        file.FreeBlock(block);
    }
    return true;
}

}  // namespace

bool TBlobFile::FreeBlobBlocks(TBlobCursorContext* cursor, int32_t& firstBlock, bool acceptForeignIds,
                               int32_t recordNo, int32_t blobId) {
    if (firstBlock == 0) return true;
    if (firstBlock < 0 || firstBlock > GetBlockCount()) Raise(KAVORI_MEMOCORRUPT);
    for (;;) {
        TBlock* first = nullptr;
        if (!GetBlock(cursor, firstBlock, 0, false, first)) continue;
        if (first->BlobId != blobId && !acceptForeignIds) {
            ReleaseBlock(first);
            Raise(KAVORI_MEMOCORRUPT);
        }
        // The first block carries the length of the whole value, which bounds the chain. Even a
        // length of 0 counts as one block, since the first block itself has to be freed.
        const int32_t expected = std::max(1, BlocksForLength(std::max(first->BlobLength, 0)));
        FreeBlockChain(cursor, first, acceptForeignIds, recordNo, blobId, expected);
        firstBlock = 0;
        return true;
    }
}

bool TBlobFile::FreeBlockChain(TBlobCursorContext* cursor, TBlock* first, bool acceptForeignIds,
                               int32_t /*recordNo*/, int32_t blobId, int32_t expectedCount) {
    const int32_t start = first->BlockNo;
    // Gives up the caller's pin on the first block, so the caller must not use or release it
    // afterwards. WalkChain pins the blocks again itself.
    ReleaseBlock(first);
    std::vector<int32_t> chain;
    for (;;) {
        const TChainWalk walk = acceptForeignIds ? TChainWalk::AnyId : TChainWalk::SameId;
        // The chain is listed completely before any block is freed, because freeing overwrites the
        // links being followed and a damaged chain should raise before anything is changed.
        if (!WalkChain(*this, cursor, start, std::max(expectedCount, 1), walk, blobId, chain)) continue;
        if (!FreeListedBlocks(*this, cursor, chain, 0)) continue;
        return true;
    }
}

bool TBlobFile::WriteBlocks() {
    // Blocks being read ahead are left alone.
    auto inReadRange = [&](const TBlock& block) {
        const int64_t offset = BlockOffset(block.BlockNo);
        return ReadRangeSize > 0 && offset >= ReadRangeOffset && offset < ReadRangeOffset + ReadRangeSize;
    };
    // A run longer than this goes in several writes, so one write's byte count stays small.
    const size_t maxRun = std::max<size_t>(1, kMaxWriteRunBytes / BlockSize);
    return Cache.WriteBack(maxRun, inReadRange, [&](TBlock* const* run, size_t count) {
        const auto blocks = static_cast<int32_t>(count);
        SetWriteBufferSize(blocks * BlockSize);
        // Block k of the run lands k block sizes after the first, and only the first one's offset
        // is sought, so a run must consist of consecutive block numbers.
        for (int32_t k = 0; k < blocks; ++k) run[k]->SaveToBuffer(WriteBuffer + static_cast<ptrdiff_t>(k) * BlockSize);
        {
            TScopedFileAccess guard(*this);
            const int64_t offset = BlockOffset(run[0]->BlockNo);
            if (Seek(soFromBeginning, offset) != offset) Raise(KAVORI_WRITEERR);
            Write(WriteBuffer, blocks * BlockSize);
        }
        // Earlier runs are on disk even when a later one fails.
        if (Table) Table->MarkWritten();
    });
}

// ---- TBlobFile: locks -----------------------------------------------------------------------------

bool TBlobFile::WriteLock() {
    return RetryLock(
        LockAttempts, [&] { return LockRegion(true, kBlobWriterRegionStart, kBlobWriterRegionLength); },
        [&] {
            if (LockWait) LockWait();
        });
}

bool TBlobFile::ReadLock(int32_t& slot) {
    // Every attempt tries another random slot.
    return RetryLock(
        LockAttempts,
        [&] {
            // Slots run from 1 to 65535. A remainder of 0 is moved to 1, and the slot is reported
            // only once its lock is held, because ReadUnlock needs exactly that number.
            int32_t s = static_cast<int32_t>(RandomSource() % 65536u);
            if (s == 0) s = 1;
            if (!LockRegion(true, kBlobReaderSlotBase - s, 1)) return false;
            slot = s;
            return true;
        },
        [&] {
            if (LockWait) LockWait();
        });
}

bool TBlobFile::WriteUnlock() {
    return LockRegion(false, kBlobWriterRegionStart, kBlobWriterRegionLength);
}

bool TBlobFile::ReadUnlock(int32_t slot) {
    // A slot ReadLock cannot have handed out is refused without touching a lock.
    if (slot < 1 || slot > 65535) return false;
    return LockRegion(false, kBlobReaderSlotBase - slot, 1);
}

// ---- TBlobBuffer ----------------------------------------------------------------------------------

TBlobBuffer::TBlobBuffer(TBlobCursorContext* cursor) : Cursor(cursor) {}

TBlobBuffer::~TBlobBuffer() {
    GrowZeroedBuffer(0, 1, Data, Capacity);
    GrowZeroedBuffer(0, 1, OriginalData, OriginalCapacity);
}

void TBlobBuffer::Reserve(int32_t size, int32_t limit) {
    if (size > Capacity) {
        // Grow geometrically so that loading a long chain block by block stays linear, but never
        // past what the value can need: doubling a buffer of over 1 GB would pass 32 bits.
        const int64_t doubled = std::min<int64_t>(static_cast<int64_t>(Capacity) * 2, limit);
        GrowZeroedBuffer(static_cast<int32_t>(std::max<int64_t>(size, doubled)), 4096, Data, Capacity);
    }
}

// Negative sizes count as 0. Shrinking keeps both the buffer and the bytes behind the new end,
// which is why growing clears them.
void TBlobBuffer::SetSize(int32_t size) {
    if (size < 0) size = 0;
    if (size == Size) return;
    Modified = true;
    if (size > Size) {
        if (size > Capacity) GrowZeroedBuffer(size, 4096, Data, Capacity);
        // Bytes beyond the old size may hold what a longer value left there.
        std::memset(Data + Size, 0, static_cast<size_t>(size - Size));
    }
    Size = size;
}

void TBlobBuffer::SaveOriginal() {
    if (Size > OriginalCapacity) GrowZeroedBuffer(Size, 4096, OriginalData, OriginalCapacity);
    if (Size > 0) std::memcpy(OriginalData, Data, static_cast<size_t>(Size));
    OriginalSize = Size;
}

void TBlobBuffer::Load() {
    // A value without a chain is left as it is, so Size and Data keep what they held.
    if (FirstBlock == 0) return;
    TBlobFile& file = Cursor->GetBlobFile();
    // A first block outside the file (the next block number included, which would append one)
    // comes from a damaged record.
    if (FirstBlock < 0 || FirstBlock > file.GetBlockCount()) file.Raise(KAVORI_MEMOCORRUPT);
    const int32_t dataSize = file.GetBlockDataSize();
    for (;;) {
        PinnedBlock current(file);
        TBlock* block = nullptr;
        if (!file.GetBlock(Cursor, FirstBlock, 0, false, block)) continue;
        current.Reset(block);
        // The record still points here, but the block now carries another id, so its BLOB is
        // reported as deleted.
        if (current->BlobId != BlobId) file.Raise(KAVORI_KEYORRECDELETED);
        if (current->BlobLength < 0) file.Raise(KAVORI_MEMOCORRUPT);
        const int32_t length = current->BlobLength;
        const int32_t expected = file.BlocksForLength(length);
        // The buffer grows with the bytes the chain really delivers, never ahead of them by
        // more than the doubling step, whatever length the first block claims.
        std::unordered_set<int32_t> seen;
        int32_t read = 0;
        bool restart = false;
        while (read < length) {
            if (current->BlobId != BlobId) file.Raise(KAVORI_KEYORRECDELETED);
            // This walk holds one pin on the block, so a second one means it is in use elsewhere
            // at the same time. The set catches chains that loop back to a block already read.
            if (current->PinCount > 1 || !seen.insert(current->BlockNo).second) file.Raise(KAVORI_MEMOCORRUPT);
            // With 100 data bytes per block and a length of 250, the three blocks are asked for
            // 100, 100 and 50 bytes. If the second holds only 60, the loop ends with 160 bytes.
            const int32_t wanted = std::min(dataSize, length - read);
            Reserve(read + wanted, length);
            const int32_t got = current->ReadData(0, wanted, Data + read);
            read += got;
            if (got == 0 || got < wanted || read >= length || current->NextBlock == 0) break;
            const int32_t next = current->NextBlock;
            if (next < 1 || next > file.GetBlockCount()) file.Raise(KAVORI_MEMOCORRUPT);
            const int32_t remaining = std::max(1, expected - static_cast<int32_t>(seen.size()));
            if (!file.GetBlock(Cursor, next, remaining, true, block)) {
                // GetBlock reported a re-read, so the holder lets go of its block without
                // releasing it, and the load starts again at the first block.
                current.Forget();
                restart = true;
                break;
            }
            current.Reset(block);
        }
        if (restart) continue;
        current.Reset(nullptr);
        // Size is set before the error for a short chain, so the bytes that were read stay
        // available to whoever handles it.
        Size = read;
        Modified = false;
        if (read < length) file.Raise(KAVORI_ENDOFBLOB);
        return;
    }
}

void TBlobBuffer::Save() {
    // An empty value writes nothing and does not free an existing chain; that is done by Delete.
    if (Size <= 0) return;
    TBlobFile& file = Cursor->GetBlobFile();
    const int32_t dataSize = file.GetBlockDataSize();
    const int32_t needed = file.BlocksForLength(Size);
    const int32_t originalFirst = FirstBlock;
    for (;;) {
        // An interrupted attempt may already have changed FirstBlock, so each round begins from
        // the chain the value had at the start.
        FirstBlock = originalFirst;
        // The old chain is checked as a whole before any block of it is rewritten.
        std::vector<int32_t> old;
        if (FirstBlock < 0 || FirstBlock > file.GetBlockCount()) file.Raise(KAVORI_MEMOCORRUPT);
        if (FirstBlock != 0) {
            TBlock* first = nullptr;
            if (!file.GetBlock(Cursor, FirstBlock, 0, false, first)) continue;
            const int32_t oldLength = std::max(first->BlobLength, 0);
            file.ReleaseBlock(first);
            const int32_t expected = std::max(1, file.BlocksForLength(oldLength));
            if (!WalkChain(file, Cursor, FirstBlock, expected, TChainWalk::AnyId, 0, old)) continue;
        }
        // So are the free blocks the new chain will take: a damaged free chain is refused before
        // anything is written. An empty free chain has no head inside the file.
        const int32_t freeHead = file.GetFirstFreeBlock();
        // If 5 blocks are needed and the old chain has 3, the first 2 free blocks are checked. A
        // shorter free chain is no error, since AllocBlock appends once it runs out.
        if (static_cast<size_t>(needed) > old.size() && freeHead <= file.GetBlockCount()) {
            std::vector<int32_t> taken;
            const auto count = static_cast<int32_t>(static_cast<size_t>(needed) - old.size());
            if (!WalkChain(file, Cursor, freeHead, count, TChainWalk::Free, 0, taken)) continue;
        }
        std::unordered_set<int32_t> used(old.begin(), old.end());

        PinnedBlock previous(file);
        int32_t written = 0;
        bool restart = false;
        for (int32_t i = 0; i < needed; ++i) {
            TBlock* block = nullptr;
            const auto index = static_cast<size_t>(i);
            if (index < old.size()) {
                const auto remaining = static_cast<int32_t>(old.size() - index);
                // Blocks of the old chain are reused in order before new ones are allocated, so a
                // value that still fits keeps its first block and the record's reference to it.
                if (!file.GetBlock(Cursor, old[index], remaining, i > 0, block)) {
                    restart = true;
                    break;
                }
            } else {
                if (!file.AllocBlock(Cursor, block)) {
                    restart = true;
                    break;
                }
                // A block handed out by the free chain must not already belong to this chain.
                if (!used.insert(block->BlockNo).second) {
                    file.ReleaseBlock(block);
                    file.Raise(KAVORI_MEMOCORRUPT);
                }
            }
            block->SetOwnerId(BlobId);
            // Only the first block carries the length; Load and FreeBlobBlocks rely on finding it
            // there. The others store 0.
            block->SetBlobLength(i == 0 ? Size : 0);
            if (previous.Get()) {
                // The link forward can be set only when the following block is known, so the
                // previous block stays pinned until then.
                previous->SetNextBlock(block->BlockNo);
                block->SetPriorBlock(previous->BlockNo);
            } else {
                block->SetPriorBlock(0);
                FirstBlock = block->BlockNo;
            }
            const int32_t count = std::min(dataSize, Size - written);
            // A value of 250 bytes with 100 per block is written as 100, 100 and 50, and the last
            // block's used count becomes 50.
            written += block->WriteData(0, count, Data + written);
            previous.Reset(block);
        }
        if (restart) {
            previous.Forget();
            continue;
        }
        if (written < Size) file.Raise(KAVORI_ENDOFBLOB);
        // When an old chain is reused, the last kept block may still link to the surplus. The link
        // is cut before those blocks are freed, or the value would run on into the free chain.
        previous->SetNextBlock(0);
        previous.Reset(nullptr);
        if (old.size() > static_cast<size_t>(needed)) {
            // The old chain was longer: its surplus goes back to the free chain.
            if (!FreeListedBlocks(file, Cursor, old, static_cast<size_t>(needed))) continue;
        }
        Modified = false;
        return;
    }
}

void TBlobBuffer::Delete() {
    if (FirstBlock == 0) return;
    // Passes true for foreign ids, so blocks are freed even if they carry an id other than this
    // value's; the links and the chain length are still checked.
    Cursor->GetBlobFile().FreeBlobBlocks(Cursor, FirstBlock, true, RecordNo, BlobId);
    FirstBlock = 0;
}

void TBlobBuffer::LoadFromReply(std::span<const uint8_t> reply) {
    // The reply is a 4-byte little-endian size followed by the bytes. This test also keeps the
    // subtraction below from wrapping around.
    if (reply.size() < 4) Cursor->GetBlobFile().Raise(KAVORI_ENDOFBLOB);
    const int32_t size = LoadLE<int32_t>(reply.data());
    // The announced size must fit what was received: a reply of 10 bytes may announce at most 6.
    // Extra bytes at the end are ignored.
    if (size < 0 || static_cast<size_t>(size) > reply.size() - 4) Cursor->GetBlobFile().Raise(KAVORI_ENDOFBLOB);
    if (size > Capacity) GrowZeroedBuffer(size, 4096, Data, Capacity);
    if (size > 0) std::memcpy(Data, reply.data() + 4, static_cast<size_t>(size));
    Size = size;
    Modified = false;
}

void TBlobBuffer::AppendSaveRequest(std::vector<uint8_t>& request) const {
    // A save request starts with the same 8 bytes as a delete request, handle and size, followed
    // by the value; 250 bytes of data add 258 to the request.
    AppendDeleteRequest(request);
    request.insert(request.end(), Data, Data + Size);
}

void TBlobBuffer::AppendDeleteRequest(std::vector<uint8_t>& request) const {
    uint8_t fields[8];
    StoreLE<int32_t>(fields, RemoteHandle);
    StoreLE<int32_t>(fields + 4, Size);
    request.insert(request.end(), fields, fields + 8);
}

}  // namespace kavori
