// The BLOB file (.BLB) of a table and its block buffers.
//
// The file is a 512-byte header followed by fixed-size blocks (the block size comes from the
// table's data file header; 0 there means 512). Block n (from 1) starts at 512 + (n - 1) x block
// size. Each block is an 18-byte block header and block size - 18 data bytes. A BLOB value is a
// doubly linked chain of blocks carrying the BLOB's id; the first block of a chain holds the
// BLOB's total length. Unused blocks form a free chain through their next pointers.
//
// TBlobFile keeps a cache of blocks (a pinned cache by number, with a pool of block objects),
// reads runs of blocks ahead, writes modified blocks back in runs of consecutive
// numbers and provides the writer-region and reader-slot byte-range locks the table composes.
// TBlobBuffer is one open BLOB of a cursor: the whole value in memory, loaded from and saved to
// a block chain.
//
// What the file needs of its table, session and cursor reaches it through TTableContext and
// TBlobCursorContext, implemented by the layers above.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "engine/storage/file_layer.h"
#include "engine/storage/object_pool.h"
#include "engine/storage/pinned_cache.h"
#include "engine/storage/table_context.h"

namespace kavori {

class TBlobFile;

// ---- File layout --------------------------------------------------------------------------------

constexpr int32_t kBlobHeaderSize = 512;
constexpr int32_t kBlockHeaderSize = 18;
constexpr int32_t kDefaultBlobBlockSize = 512;
// Smallest block size the checks of a table's repair accept; below it the BLOB file is left alone.
constexpr int32_t kMinCheckedBlobBlockSize = 64;
constexpr uint8_t kBlobFileVersion = 5;

// Header offsets.
constexpr size_t kBlobHdrChangeCounterOfs = 0;  // int32
constexpr size_t kBlobHdrVersionOfs = 8;        // byte
constexpr size_t kBlobHdrFirstFreeOfs = 9;      // int32
constexpr size_t kBlobHdrNextBlockOfs = 13;     // int32
constexpr size_t kBlobHdrModifiedOfs = 17;      // byte

// Block header offsets.
constexpr size_t kBlockPriorOfs = 0;    // int32
constexpr size_t kBlockNextOfs = 4;     // int32
constexpr size_t kBlockUsedOfs = 8;     // uint16
constexpr size_t kBlockIdOfs = 10;      // int32
constexpr size_t kBlockLengthOfs = 14;  // int32, first block of a chain only

// Limits of an appended block.
constexpr int64_t kMaxBlobBlocks = 2000000000;
constexpr int64_t kMaxBlobFileBytes = 4000000000;

// Byte-range locks: the writer region is the 65,536 bytes from 4,294,901,759; a reader holds the
// byte at 4,294,967,295 - s for its slot s (1..65,535).
constexpr int64_t kBlobWriterRegionStart = 4294901759;
constexpr int64_t kBlobWriterRegionLength = 65536;
constexpr int64_t kBlobReaderSlotBase = 4294967295;

// Lock attempts before WriteLock or ReadLock give up, and the wait between two attempts.
constexpr int32_t kBlobLockAttempts = 32767;
constexpr int32_t kBlobLockWaitMs = 3;

// Read-ahead brings up to this many bytes of consecutive blocks per read.
constexpr int32_t kBlobReadAheadBytes = 16384;

// ---- What the file needs of the layers above ---------------------------------------------------

// The cursor on whose behalf blocks are fetched.
class TBlobCursorContext {
public:
    virtual ~TBlobCursorContext() = default;
    // The cursor's read check before blocks are read from disk: true when the table had been
    // changed by another user and the cursor re-synchronised (its caches dropped); the
    // operation that asked for the block then starts over.
    virtual bool BeginRead() = 0;
    // The BLOB file of the cursor's table.
    virtual TBlobFile& GetBlobFile() = 0;
};

// ---- Blocks --------------------------------------------------------------------------------------

class TBlock {
public:
    explicit TBlock(TBlobFile* owner);
    TBlock(const TBlock&) = delete;
    TBlock& operator=(const TBlock&) = delete;

    // Each setter marks the block modified only when the value changes.
    void SetBlobLength(int32_t value);
    void SetOwnerId(int32_t value);
    void SetPriorBlock(int32_t value);
    void SetNextBlock(int32_t value);
    // Header fields and data zeroed, not modified.
    void Clear();
    // A freed block keeps its data and its next link (the free chain); its other header fields
    // are 0. No block of a live chain looks like that: a first block holds the BLOB's length
    // (above 0) and every later one its prior block.
    void MarkFree();
    bool IsFree() const { return PriorBlock == 0 && UsedBytes == 0 && BlobId == 0 && BlobLength == 0; }
    // Takes a disk image (block size bytes; unscrambled here for an encrypted table, so the
    // source is changed) and unpacks its header; not modified afterwards.
    void LoadFromBuffer(uint8_t* source);
    // Packs the header and writes the disk image (scrambled for an encrypted table); not
    // modified afterwards.
    void SaveToBuffer(uint8_t* destination);
    // Copies at most `count` bytes (cut to the used bytes) from the data at `offset`; returns
    // the count copied. A request beyond the data size raises 10029.
    int32_t ReadData(int32_t offset, int32_t count, void* destination) const;
    // Copies `count` bytes into the data at `offset`; the used bytes become offset + count and
    // the block is modified. A request beyond the data size raises 10029.
    int32_t WriteData(int32_t offset, int32_t count, const void* source);
    void Pin() { ++PinCount; }
    void Unpin() {
        if (PinCount > 0) --PinCount;
    }
    void ClearPins() { PinCount = 0; }

    TBlobFile* Owner = nullptr;
    bool Modified = false;
    uint16_t PinCount = 0;
    int32_t BlockNo = 0;
    std::array<uint8_t, kBlockHeaderSize> HeaderImage{};
    std::vector<uint8_t> Data;
    uint16_t UsedBytes = 0;
    int32_t BlobId = 0;
    int32_t BlobLength = 0;
    int32_t PriorBlock = 0;
    int32_t NextBlock = 0;
    // Recency list: towards the most and towards the least recently used block.
    TBlock* Newer = nullptr;
    TBlock* Older = nullptr;
    TCacheLinks<TBlock> CacheLinks;
};

// Makes the block objects of one BLOB file; a pooled block comes back cleared and unpinned.
struct TBlockSource : TPoolPolicy<TBlock> {
    explicit TBlockSource(TBlobFile* owner) : Owner(owner) {}
    TBlock* Create() { return new TBlock(Owner); }
    void Reuse(TBlock& block);

    TBlobFile* Owner;
};

// The pool of unused block objects (at most 32 kept).
using TBlockStack = TObjectPool<TBlock, 32, TBlockSource>;

// ---- The BLOB file -------------------------------------------------------------------------------

class TBlobFile : public TFileHandler {
public:
    explicit TBlobFile(TTableContext* table);
    ~TBlobFile() override;

    // Opens the file (nothing when open), reads the header and sizes the cache and read-ahead.
    void Open() override;
    // Returns every cached block to the pool and closes the file.
    void Close() override;
    // Creates the file and a new header image (written by the next WriteHeader).
    void CreateFile() override;
    // Cuts the file to its header and resets the header image.
    void Empty();

    // Reads the stored header again while the file is open (to drop changes of our own) and
    // clears the modified flag. A header that does not fit the file (below) raises 8961 and the
    // held header stays as it was.
    void ReadHeader();
    bool WriteHeader(bool force);
    void MarkHeaderChanged();
    // True (once) when another writer changed the stored header, which then replaces the one in
    // memory (the table drops the block cache). A stored header is taken only when it has
    // version 5, a next block number from 1 up to the blocks the file holds + 1 and a first free
    // block from 0 to its blocks; otherwise 8961 is raised and the held header stays as it was.
    bool HeaderChanged();
    // The stored change counter, read from the file's mapped start without a read call, is the
    // one held; false also when the start cannot be read that way. A file shorter than its
    // header raises 8961, as the read of the whole header would.
    bool StoredCounterIsCurrent();
    int32_t GetChangeCounter() const;
    // A table of a remote session: the 512-byte header as the server's reply gave it (8961 for
    // another length).
    void ReadRemoteHeader(std::span<const uint8_t> header);
    void CheckVersion() const;
    void CheckHeader() const;
    bool IsValidBlockNo(int32_t blockNo) const;

    // The block size the table sets before opening or creating; 0 means 512. A size that leaves
    // no data bytes in a block raises 8961.
    void SetBlockSize(int32_t blockSize);
    uint16_t GetBlockSize() const { return BlockSize; }
    int32_t GetBlockDataSize() const { return BlockSize - kBlockHeaderSize; }
    int32_t GetBlockCount() const;
    // Blocks needed for `length` bytes (rounded up; 0 for 0).
    int32_t BlocksForLength(int64_t length) const;
    int32_t GetFirstFreeBlock() const;
    void SetFirstFreeBlock(int32_t blockNo);

    // The cached block, pinned, and true; or false and no block when the cursor re-read the
    // table (the caller starts over). `cursor` may be null (no read check).
    bool GetBlock(TBlobCursorContext* cursor, int32_t blockNo, int32_t readAheadWanted, bool readAheadAllowed,
                  TBlock*& block);
    void ReleaseBlock(TBlock* block);
    // A cleared block for a new chain, from the free chain or appended (an appended block is
    // marked modified, so that it reaches the file); false as for GetBlock. A block from the
    // free chain that is not free, or whose link leaves the file or points back to itself,
    // raises 8963.
    bool AllocBlock(TBlobCursorContext* cursor, TBlock*& block);
    // Marks the block free and puts it at the head of the free chain.
    void FreeBlock(TBlock* block);
    // Frees the chain starting at `firstBlock` and sets it to 0 (0 does nothing).
    bool FreeBlobBlocks(TBlobCursorContext* cursor, int32_t& firstBlock, bool acceptForeignIds, int32_t recordNo,
                        int32_t blobId);
    // Frees the chain from `first` (pinned by the caller; released here), expecting at most
    // `expectedCount` blocks in it. The whole chain is checked before any block is freed.
    bool FreeBlockChain(TBlobCursorContext* cursor, TBlock* first, bool acceptForeignIds, int32_t recordNo,
                        int32_t blobId, int32_t expectedCount);

    bool WriteBlocks();
    void ClearCache();
    void TrimCache();

    bool WriteLock();
    bool ReadLock(int32_t& slot);
    bool WriteUnlock();
    bool ReadUnlock(int32_t slot);

    void SetReadBufferSize(int32_t size);
    void SetWriteBufferSize(int32_t size);
    std::string GetTableName() const;
    std::string GetDatabaseName() const;

    // Raises `code` with the table and database names.
    [[noreturn]] void Raise(uint16_t code) const;

    // ---- Verification and repair (built into the rebuild program only) ----
    // Checks the header against the file's length; repair fixes the held header and cuts a
    // trailing part block off the file. True when nothing was found.
    bool VerifyHeader(const TVerifyLog& log, bool verifyOnly);
    // Checks the chain of one BLOB starting at `firstBlock` (0: nothing to check) of physical
    // record `recordNo`, whose field holds `blobId`; repair cuts a chain at a bad link and sets
    // `firstBlock` to 0 when the chain cannot be used. With `restampIds` a block carrying another
    // id takes the record's. The blocks the chain keeps are set in `held` when given (sized to
    // GetWholeBlockCount() + 1: blocks past it are never held). True when nothing was found.
    bool VerifyOrRepair(const TVerifyLog& log, bool verifyOnly, int32_t& firstBlock, bool restampIds,
                        int32_t recordNo, int32_t blobId, std::vector<bool>* held = nullptr);
    // Walks the free chain: a link leaving the file, looping, reaching a block in `held` (the
    // blocks live BLOBs keep) or a block not marked free is logged. With `reclaimLost` (every
    // live BLOB is in `held`) blocks on neither are logged as lost, and a repair makes the chain
    // anew from every block not held; without it a repair cuts the chain where it went wrong.
    // True when nothing was found.
    bool VerifyFreeChain(const TVerifyLog& log, bool verifyOnly, const std::vector<bool>& held, bool reclaimLost);
    // The header's block count, but no more than the whole blocks the file holds (verify mode
    // leaves a damaged count, which may be far past the file).
    int32_t GetWholeBlockCount();

    // Cache inspection (tests, statistics).
    size_t CachedBlockCount() const { return Cache.Count(); }
    // Whether the header or a cached block holds a change not written yet.
    bool HasUnwrittenChanges() const { return Header[kBlobHdrModifiedOfs] != 0 || Cache.AnyModified(); }
    size_t CacheCapacity() const { return Cache.Limit(); }
    int32_t GetReadAheadCount() const { return ReadAheadCount; }
    const std::array<uint8_t, kBlobHeaderSize>& GetHeaderImage() const { return Header; }
    bool IsEncrypted() const;

    // Lock retries: attempts, the wait between two, and the source of random reader slots.
    int32_t LockAttempts = kBlobLockAttempts;
    std::function<void()> LockWait;
    std::function<uint32_t()> RandomSource;

    TTableContext* Table;

private:
    friend class TBlock;

    int32_t HeaderInt(size_t offset) const;
    void SetHeaderInt(size_t offset, int32_t value);
    void SetHeaderModified();
    void InitHeaderImage();
    void ReadStoredHeader(std::array<uint8_t, kBlobHeaderSize>& image, int64_t& fileLength);
    void CheckStoredHeader(const std::array<uint8_t, kBlobHeaderSize>& image, int64_t fileLength) const;
    int64_t BlockOffset(int32_t blockNo) const;
    int32_t CacheLimit() const;

    TBlock* AddCachedBlock(int32_t blockNo);
    TBlock* ReuseCachedBlock();
    bool DropOldestBlock();
    void ReadBlocks(int32_t firstBlock, int32_t count);

    uint8_t* ReadBuffer = nullptr;
    int32_t ReadBufferSize = 0;
    int32_t ReadRangeSize = 0;
    int64_t ReadRangeOffset = 0;
    uint8_t* WriteBuffer = nullptr;
    int32_t WriteBufferSize = 0;
    std::array<uint8_t, kBlobHeaderSize> Header{};
    uint16_t BlockSize = kDefaultBlobBlockSize;
    TPinnedCache<TBlock, &TBlock::BlockNo> Cache;
    TBlockStack Pool;
    int32_t ReadAheadCount = 1;
};

// ---- One open BLOB -------------------------------------------------------------------------------

class TBlobBuffer {
public:
    enum : uint8_t { omRead = 1, omWrite = 2 };

    explicit TBlobBuffer(TBlobCursorContext* cursor);
    ~TBlobBuffer();
    TBlobBuffer(const TBlobBuffer&) = delete;
    TBlobBuffer& operator=(const TBlobBuffer&) = delete;

    // Changes the size (marks modified when it differs); new bytes are 0.
    void SetSize(int32_t size);
    void AddRef() { ++OpenCount; }
    void Release() {
        if (OpenCount > 0) --OpenCount;
    }
    // Reads the chain at FirstBlock into the buffer. 8708 when the chain carries another BLOB
    // id, 8711 when it ends before the BLOB's length, 8963 for a damaged chain.
    void Load();
    // Writes the buffer into the chain at FirstBlock (allocating one when FirstBlock is 0),
    // reusing the old chain's blocks and freeing its surplus. Nothing when the size is 0. The
    // old chain and the free blocks it will take are checked before any block is written.
    void Save();
    // Frees the chain and sets FirstBlock to 0.
    void Delete();

    // The same for a BLOB of a remote session. The reply of a load holds the size (32-bit) and
    // the bytes (8711 when fewer bytes follow); a save appends the remote handle, the size and
    // the bytes to the request being built, a delete the remote handle and the size.
    void LoadFromReply(std::span<const uint8_t> reply);
    void AppendSaveRequest(std::vector<uint8_t>& request) const;
    void AppendDeleteRequest(std::vector<uint8_t>& request) const;

    uint8_t* GetData() { return Data; }
    const uint8_t* GetData() const { return Data; }
    const uint8_t* GetOriginalData() const { return OriginalData; }
    int32_t GetSize() const { return Size; }
    int32_t GetOriginalSize() const { return OriginalSize; }
    // Copies the data into the original buffer.
    void SaveOriginal();

    TBlobCursorContext* Cursor;
    bool Modified = false;
    int32_t BlobId = 0;
    int32_t RecordNo = 0;
    uint16_t FieldNo = 0;
    int32_t FirstBlock = 0;
    uint8_t OpenMode = 0;
    uint16_t OpenCount = 0;
    bool Transient = false;
    int32_t RemoteHandle = 0;

private:
    // Makes room for `size` bytes (growing ahead by doubling, but not beyond `limit`).
    void Reserve(int32_t size, int32_t limit);

    uint8_t* Data = nullptr;
    int32_t Size = 0;
    int32_t Capacity = 0;
    uint8_t* OriginalData = nullptr;
    int32_t OriginalSize = 0;
    int32_t OriginalCapacity = 0;
};

}  // namespace kavori
