// The data file (.DAT) of a table: its header, field descriptors and fixed-size records, the record
// buffers (TRecord) with their pool, the record cache, the free-record chain and the record and
// table lock bytes.
//
// File layout (little-endian): a 127-byte header at offset 0, one 768-byte field descriptor per
// field from offset 127, then the records; record n (from 1) lies at
// data start + (n - 1) x record size. Every process sharing the file watches the header's change
// counter, which goes up by one on every header write.
//
// The data file is owned by the shared open table, which it reaches through TTableContext; the
// cursor on whose behalf a record is read is reached through TDataFileCursor. Both are small
// interfaces so that this layer does not depend on the table and cursor classes above it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/storage/file_layer.h"
#include "engine/storage/object_pool.h"
#include "engine/storage/pinned_cache.h"
#include "engine/storage/table_context.h"

namespace kavori {

struct TSortCallbacks;
struct TSortResult;

class TDataFile;

// ---- File layout ----------------------------------------------------------------------------------

constexpr int32_t kDataHeaderSize = 127;
constexpr uint8_t kDataFileVersion = 5;
constexpr int64_t kDataEngineVersion = 32400;  // engine version x 10,000
constexpr int32_t kMaxDataFields = 1024;
constexpr int32_t kMaxBlobFields = 128;
constexpr int32_t kMaxRecordSize = 65535;
constexpr int32_t kMaxRecordCount = 200000000;
constexpr int64_t kMaxDataFileBytes = 4000000000LL;
constexpr int32_t kRecordDataOffset = 9;       // first field byte of a record
constexpr int32_t kRecordIdOffset = 5;         // record id (the auto-increment value)
constexpr int32_t kMaxFieldNameLength = 30;
constexpr int32_t kMaxFieldTextLength = 50;    // description, minimum, maximum, default
constexpr int32_t kMaxTableDescriptionLength = 50;
constexpr int32_t kMaxTablePasswordLength = 15;

// Header offsets.
enum : size_t {
    dhChangeCounter = 0,    // int32
    dhBlobBlockSize = 4,    // int32, 0 means 512
    dhVersion = 8,          // byte, 5
    dhFirstFree = 9,        // int32, head of the free chain
    dhNextRecordNo = 13,    // int32, slots + 1
    dhLastAutoInc = 17,     // int32
    dhRecordSize = 21,      // uint16
    dhFieldCount = 23,      // uint16
    dhBlobFieldCount = 25,  // uint16
    dhLastUpdate = 27,      // double
    dhDescription = 35,     // length byte + 50
    dhEncrypted = 86,       // byte
    dhPassword = 87,        // length byte + 15
    dhLanguageId = 103,     // uint16
    dhSortId = 105,         // uint16
    dhUserMajor = 107,      // uint16
    dhUserMinor = 109,      // uint16
    dhModified = 111,       // byte
    dhLastBlobId = 112,     // int32
    dhEngineVersion = 116,  // int64
};

// Field descriptor offsets (the type, size and offset bytes are in field_keys.h).
enum : size_t {
    fdNumber = 0,          // uint16, the position from 1
    fdName = 2,            // length byte + 30
    fdDescription = 33,    // length byte + 50
    fdRequired = 92,       // byte
    fdCharCase = 93,       // byte: 1 lower, 2 upper
    fdMinValue = 94,       // length byte + 50
    fdMaxValue = 145,      // length byte + 50
    fdDefaultValue = 196,  // length byte + 50
    fdComputed = 247,      // byte: the field takes no room in the record
    fdFoundPosition = 357, // uint16: position written by the FindFieldDesc look-ups into their copy
};

using THeaderImage = std::array<uint8_t, kDataHeaderSize>;

// A field type a table may have.
bool IsKnownType(uint8_t type);
// A BLOB block size a data header may hold: 0 (512) or more than a block header, up to 65,535.
bool IsUsableBlobBlockSize(int32_t size);

// Lock bytes, far above any data: the record byte of record n and the table byte.
constexpr int64_t kTableLockByte = 0xFFFFFFFFLL;
constexpr int64_t RecordLockByte(int32_t recordNo) { return 0xFFFFFFFELL - recordNo; }

// The two keys of the table scrambler: the first covers the description and password
// characters, the second the field descriptors and records. They are this engine's own, so an
// encrypted table can only be read by this engine.
TScramblerKey TableTextKey();
TScramblerKey TableDataKey();

// Bytes of records a scan in physical order reads past the cache under one read check.
constexpr int32_t kScanBlockBytes = 256 * 1024;

// ---- What the data file needs of its cursors ---------------------------------------------------

// The cursor a record is read for.
class TDataFileCursor {
public:
    virtual ~TDataFileCursor() = default;
    // The read check: true when another user changed the table's files, so the caller must
    // restart its read.
    virtual bool TableChangedByOthers() = 0;
    // How many record numbers, starting with `recordNo` itself, follow each other on disk along
    // the cursor's index from its position in its direction; at most `limit`. Negative when none
    // follows and that many lie backwards instead (each one below the one before).
    virtual int32_t ConsecutiveRecordCount(int32_t recordNo, bool forward, int32_t limit) = 0;
};

// ---- Record buffers -------------------------------------------------------------------------------

// One record image in memory. Record buffers grow and shrink in 64-byte steps, new bytes zero.
// A record made by the pool has room for its buffer right behind it and uses that room while
// the buffer fits.
class TRecord {
public:
    explicit TRecord(TDataFile* owner, uint8_t* inlineBuffer = nullptr, int32_t inlineCapacity = 0);
    ~TRecord();
    TRecord(const TRecord&) = delete;
    TRecord& operator=(const TRecord&) = delete;

    // Zeroes the buffer; with `newId` the record id becomes the owner's next auto-increment value.
    void Initialize(bool newId);
    // Copies a record image from a disk buffer (unscrambling the source in place when the table
    // is encrypted). An active record gets its own number at bytes 1-4.
    void LoadFromBuffer(uint8_t* source);
    // Copies the record image into a disk buffer, scrambled when the table is encrypted.
    void SaveToBuffer(uint8_t* destination);

    bool GetDeletedFlag() const;
    void SetDeletedFlag(bool deleted);
    // Next link of a deleted record; 0 for an active one.
    int32_t GetNextFree() const;
    void SetNextFree(int32_t recordNo);
    int32_t GetRecordId() const;
    void SetRecordId(int32_t id);
    void SetRecordNo(int32_t recordNo);
    int32_t GetRecordNo() const { return RecordNo; }
    void SetRecordSize(uint16_t size);
    void SetKeySize(uint16_t size);
    // Owner, modified flag, number and the common bytes of another record.
    void Assign(const TRecord& other);
    bool SameData(const uint8_t* buffer) const;
    // Copies bytes 9 to the end from `buffer`.
    void SetFieldData(const uint8_t* buffer);
    uint8_t* GetBuffer() { return Buffer; }
    const uint8_t* GetBuffer() const { return Buffer; }
    uint8_t* GetKeyBuffer() { return KeyBuffer; }
    // Marks the buffer as changed by a direct write through GetBuffer.
    void MarkModified();

    void Pin() { ++PinCount; }
    void Unpin() {
        if (PinCount > 0) --PinCount;
    }
    void ClearPins() { PinCount = 0; }

    TDataFile* Owner = nullptr;
    uint8_t Modified = 0;
    uint16_t PinCount = 0;
    int32_t RecordNo = 0;
    uint8_t* Buffer = nullptr;
    int32_t BufferCapacity = 0;
    uint16_t RecordSize = 0;
    TRecord* Older = nullptr;  // recency list
    TRecord* Newer = nullptr;
    uint8_t* KeyBuffer = nullptr;
    uint16_t KeySize = 0;
    int32_t KeyCapacity = 0;
    int32_t RunIndex = 0;  // run file of an external sort
    TCacheLinks<TRecord> CacheLinks;
    uint8_t* InlineBuffer = nullptr;
    int32_t InlineCapacity = 0;

private:
    void ResizeBuffer(int32_t size);
};

// Makes the records of one data file in blocks of slots, each slot a record and room for its
// buffer, so a record takes no heap block of its own. A slot comes back free when its record is
// destroyed; the blocks go once no record of them is left, to the process's reserve of blocks
// when it takes them.
class TRecordSource : public TPoolPolicy<TRecord> {
public:
    explicit TRecordSource(TDataFile* owner) : Owner(owner) {}
    ~TRecordSource();
    TRecordSource(const TRecordSource&) = delete;
    TRecordSource& operator=(const TRecordSource&) = delete;

    // A record sized for the owner, initialised without a new id and unpinned.
    TRecord* Create();
    void Reuse(TRecord& record);
    void Destroy(TRecord* record);

private:
    TDataFile* Owner;
    struct TGiveBackBlock {
        size_t Bytes = 0;
        void operator()(std::byte* block) const;
    };
    std::vector<std::unique_ptr<std::byte[], TGiveBackBlock>> Blocks;
    std::vector<std::byte*> FreeSlots;  // slots with room for SlotBuffer bytes
    std::byte* NextSlot = nullptr;      // the unused rest of the last block
    std::byte* BlockEnd = nullptr;
    int32_t SlotBuffer = 0;
    size_t Live = 0;
};

// The pool of free record buffers of one data file (at most 64 kept).
using TRecordStack = TObjectPool<TRecord, 64, TRecordSource>;

// The process's reserve of record blocks, kept between the data files that use them: up to four
// blocks of each size, 64 KiB doubling to 2 MiB (16 MiB in all). A large table's blocks, freed
// at its close, would otherwise go back to the system and be mapped afresh for the next table's
// records, with a page fault for each page.
void InitRecordBlockReserve();
// Frees the reserve and every block it keeps; blocks let go of later are freed at once.
void DoneRecordBlockReserve();
// Blocks the reserve keeps now (0 without a reserve).
size_t ReservedRecordBlockCount();

// ---- The data file --------------------------------------------------------------------------------

class TDataFile : public TFileHandler {
public:
    // `owner` may be null (a file without a table): default settings, never written, no
    // transaction lock, slots reused.
    explicit TDataFile(TTableContext* owner);
    ~TDataFile() override;

    // Opens the file, reads the header and the descriptors and sizes the cache. Raises 8961 for
    // a field count above 1024 or descriptors reaching past the end of the file. Does not
    // validate: the table calls CheckVersion and CheckHeader.
    void Open() override;
    // Frees the descriptors, returns the cached records to the pool and closes the file.
    void Close() override;

    // ---- Header ----------------------------------------------------------------------------

    // Builds the header of a new table and creates the file. Raises 9492 above 1024 fields,
    // 9498 above 128 BLOB fields or for a BLOB block size other than 0 or 19 to 65535, 9477 for a
    // record size above 65535, 10015 for a password longer than 15 characters.
    void InitHeader(uint16_t languageId, uint16_t sortId, uint16_t userMajor, uint16_t userMinor, bool encrypted,
                    std::string_view password, std::string_view description, int32_t blobBlockSize,
                    std::span<const TFieldDescImage> fieldDescs);
    // Raises 12035 unless the version byte is 5.
    void CheckVersion();
    // Validates header, descriptors, BLOB block size and file length; raises 12035, 15878 or 8961.
    void CheckHeader();
    // Reads the stored header again while the file is open (after another writer changed the
    // table, or to drop changes of our own) and clears the modified flag. A header that does not
    // fit the one held (below) raises 8961 and the held header stays as it was.
    void ReadHeader();
    // Writes the header when forced or modified; true when written.
    bool WriteHeader(bool force);
    void MarkHeaderChanged();
    // True (once) when another writer changed the stored header; the stored image replaces the
    // one in memory. The caller then drops the record cache. A stored header is taken only when
    // it has version 5, the field count, record size, BLOB field count, BLOB block size,
    // encryption and collation of the one held, a next record number from 1 up to the slots the
    // file holds + 1, and a first free record from 0 to its slots; otherwise 8961 is raised and
    // the held header stays as it was.
    bool HeaderChanged();
    // The stored change counter, read from the file's mapped start without a system call, is the
    // one held; false also when the start cannot be read that way.
    bool StoredCounterIsCurrent();
    void GetHeaderCopy(uint8_t* destination) const;
    const THeaderImage& HeaderImage() const { return Header; }
    bool HeaderModified() const { return Header[dhModified] != 0; }

    int32_t GetChangeCounter() const;
    uint16_t GetFieldCount() const;
    uint16_t GetBlobFieldCount() const;
    uint16_t GetRecordSize() const;
    uint16_t GetLanguageId() const;
    uint16_t GetSortId() const;
    uint16_t GetUserMajorVersion() const;
    uint16_t GetUserMinorVersion() const;
    int32_t GetLastAutoIncValue() const;
    bool IsEncrypted() const;
    uint16_t GetBlobBlockSize() const;
    int32_t GetPhysicalRecordCount() const;
    int32_t GetNextRecordNo() const;
    int64_t GetDataStart() const;

    // The next auto-increment value (9492 after 2147483647, see RaiseIdRangeExhausted) and the
    // next BLOB id (1 follows 2147483647); both mark the header modified.
    int32_t NextAutoIncValue();
    int32_t NextBlobId();
    void SetLastAutoIncValue(int32_t value);

    std::string GetDescription() const;
    std::string GetPassword() const;
    void SetTableInfo(std::string_view password, std::string_view description, int32_t lastAutoInc,
                      uint16_t userMajor, uint16_t userMinor);
    // Cuts the file at the data start and resets the record counters.
    void Empty();

    // ---- Field descriptors -----------------------------------------------------------------

    void ReadFieldDescs();
    bool WriteFieldDescs();
    // Copies descriptor `position` (from 1); false when there is none.
    bool GetFieldDesc(uint16_t position, uint8_t* destination) const;
    const uint8_t* FieldDesc(uint16_t position) const;
    // All descriptors, position n at index n - 1.
    std::span<const TFieldDescImage> FieldDescImages() const { return FieldDescs; }
    // Copy the first matching descriptor with its position at offset 357; false (destination
    // untouched) when none matches.
    bool FindFieldDescByNumber(uint16_t fieldNumber, uint8_t* destination) const;
    bool FindFieldDescByName(std::string_view name, uint8_t* destination) const;
    uint16_t FieldNoByName(std::string_view name) const;
    // Replaces number, name, subtype, description, required flag, minimum, maximum and default of
    // descriptor `position`.
    void UpdateFieldDesc(uint16_t position, const uint8_t* descriptor);
    bool FieldDescsModified() const { return DescsModified != 0; }
    // Changes whenever the descriptors may have changed (read, created, updated, dropped); unique
    // in the process, so no other file's descriptors ever carry it.
    uint64_t FieldDescsStamp() const { return DescsStamp; }

    // ---- Records ---------------------------------------------------------------------------

    // The cached record `recordNo`, pinned for the caller. False (no record) only when the
    // cursor's read check reports a change by another user. Raises 8962 for a number outside 1
    // to the last record (a read never appends) or when the record cannot be produced.
    bool GetRecord(TDataFileCursor* cursor, int32_t recordNo, bool readAhead, bool byIndex, bool forward,
                   TRecord*& record);
    // A new slot after the last record, pinned for the caller: zero bytes, reaching the file
    // even when left as it is. Raises 9479 at the table limits.
    TRecord* AppendRecord();
    // 9479 when one more slot at the end would pass the table's limits.
    void CheckRoomForRecord() const;
    // Takes back the last slot, which AppendRecord added and nothing has written yet (its record
    // must not be pinned).
    void RemoveLastRecord();
    void ReleaseRecord(TRecord* record);
    TRecord* TakeRecord();
    void ReturnRecord(TRecord*& record);
    // The slot for a new record: the head of the free chain or an appended slot. Raises 8962 when
    // the chain leads to a record that is not deleted or links outside the file.
    bool AllocRecord(TDataFileCursor* cursor, TRecord*& record);
    // Puts the record's slot at the head of the free chain.
    void FreeRecord(TRecord* record);
    int32_t GetFirstFreeRecord() const;
    void SetFirstFreeRecord(int32_t recordNo);
    // Sets the number of record slots + 1 (after a sort rewrote the file).
    void SetNextRecordNo(int32_t recordNo);
    bool WriteRecords();
    void ClearCache();

    // ---- Physical-order scans ----------------------------------------------------------------

    // Reads records from `first` on (at most `count`) in physical order into `block`, resized to
    // the records read: a run of records the cache holds comes from the cache alone, without the
    // read check (as cache hits are); from a record it lacks, all `count` come from the file past
    // the cache, after the read check, each image as GetRecord gives it (decrypted, an active
    // record carrying its number at bytes 1-4; a cached one from the cache). The cache is left as
    // it was. False (nothing read) when the read check reports a change by another user. Raises
    // 8962 for numbers outside 1 to the last record, and 9217 for a file cut short unless the
    // records missing are in the cache (as a read through the cache does).
    bool ReadScanBlock(TDataFileCursor* cursor, int32_t first, int32_t count, std::vector<uint8_t>& block);
    // Puts a copy of a record image read by ReadScanBlock into the cache, unless the record is
    // there already or a full cache has no record it can let go of without writing: a scan keeps
    // the records it selected for the reads that follow.
    void KeepScannedRecord(int32_t recordNo, const uint8_t* image);
    // Starts bringing the cache's places for these records into the processor's cache, for a
    // caller about to look up all of them.
    void PrefetchCachedRecords(const int32_t* numbers, size_t count) const { Cache.Prefetch(numbers, count); }
    void TrimCache();

    // Whether the header, the field descriptors or a cached record hold a change not written yet.
    bool HasUnwrittenChanges() const { return HeaderModified() || FieldDescsModified() || Cache.AnyModified(); }

    // Changes whenever a record image read from this file may have changed since: a record
    // written, a slot added or freed, the header marked, written or read again, the cache dropped,
    // the file opened, closed or emptied. Unique in the process, so an image stamped by one file
    // never passes as current for another (or for the same table opened again).
    uint64_t ContentStamp() const { return ContentStampValue; }
    void RenewContentStamp();
    // Called whenever a record of this file takes a change not written yet: a cached one goes
    // among the cache's modified records at once.
    void NoteRecordChange(TRecord* record) { Cache.Changed(record); }

    // Cache inspection.
    size_t CachedRecordCount() const { return Cache.Count(); }
    size_t CacheCapacity() const { return Cache.Limit(); }
    // In ascending record number.
    const std::vector<TRecord*>& CachedRecords() const { return Cache.InNumberOrder(); }
    TRecord* NewestRecord() const { return Cache.Newest(); }
    TRecord* OldestRecord() const { return Cache.Oldest(); }
    int32_t GetReadAheadCount() const { return ReadAheadCount; }
    TRecordStack& Pool() { return RecordPool; }

    // ---- Locks -----------------------------------------------------------------------------

    bool LockRecordByte(int32_t recordNo);
    bool UnlockRecordByte(int32_t recordNo);
    // Tries TableLockAttempts times, waiting TableLockWaitMs after each refusal but the last.
    bool LockTableByte();
    bool UnlockTableByte();

    int32_t TableLockAttempts = 32767;
    uint32_t TableLockWaitMs = 3;
    void (*SleepMs)(uint32_t ms) = nullptr;  // the wait between attempts; null sleeps for real

    // ---- Sort state ------------------------------------------------------------------------

    // Rewrites the records in the order of the sort fields through TDataFileSorter (run files in
    // `privateDir`); see data_file_sort.h for the output rules.
    TSortResult SortToTemp(std::span<const TFieldDescImage> sortFields, bool caseInsensitive, bool distinct,
                           const TSortCallbacks& callbacks, int32_t recordLimit, const std::string& privateDir);

    // Builds the sort key of every record of the sort list with the sort state below.
    void BuildSortKeys();
    void BuildSortKey(const uint8_t* recordData, uint8_t* keyBuffer) const;
    int CompareSortKeys(const uint8_t* keyA, const uint8_t* keyB, bool includeRecordId) const;
    void ClearSortRecords();
    std::vector<const uint8_t*> SortFieldPointers() const;

    std::vector<TFieldDescImage> SortFieldDescs;  // copies of the sort fields, in order
    uint16_t SortFieldCount = 0;
    uint8_t SortCaseInsensitive = 0;
    uint16_t SortKeyLength = 0;
    std::vector<TRecord*> SortList;

    // ---- Remote tables ---------------------------------------------------------------------

    // A table of a remote session holds only its header and descriptors, taken from the
    // server's reply (decoded by the remote client): the 127-byte header, then one descriptor per
    // field. Raises 8961 for a header of another size or a descriptor count that differs from
    // the header's field count.
    void ReadRemoteHeader(std::span<const uint8_t> header, std::span<const TFieldDescImage> fieldDescs);
    // The counters of a reply: the record count (next record number = count + 1), the last
    // auto-increment value and the server's last-update stamp, stored less 693594.0.
    void ReadRemoteCounters(int32_t recordCount, int32_t lastAutoInc, double lastUpdate);

    // ---- Verification and repair (built into the rebuild program only) ---------------------

    // Checks the header and the field descriptors, logging one line per finding; in repair mode
    // (verifyOnly false) fixes what it can in the held header and descriptors (written when the
    // table closes) and cuts a trailing part record off the file. True when nothing was found.
    // `unfixable` is set when the layout can be trusted neither as stored nor as recomputed:
    // nothing is changed then.
    bool VerifyOrRepair(const TVerifyLog& log, bool verifyOnly, bool* unfixable = nullptr);

    // ---- Error context ---------------------------------------------------------------------

    [[noreturn]] void RaiseError(uint16_t code) const;
    // 9492 for a record that finds the last record id at 2147483647: ids are never reused, so no
    // record can be added; the message says that the id range is exhausted.
    [[noreturn]] void RaiseIdRangeExhausted() const;

    TTableContext* const Owner;
    // The owner's session settings; the defaults without an owner.
    TTableSettings Settings() const;

private:
    friend class TRecord;

    int32_t ComputeCacheLimit() const;
    void UpdateReadAheadCount();
    int64_t RecordPosition(int32_t recordNo) const;
    void ReadAt(int64_t position, void* buffer, int32_t count);
    void WriteAt(int64_t position, const void* buffer, int32_t count);
    void StampAndWriteHeader();
    void ReadStoredHeader(THeaderImage& stored, int64_t& fileLength);
    void CheckStoredHeader(const THeaderImage& stored, int64_t fileLength) const;

    // Cache helpers.
    TRecord* MakeCacheEntry(int32_t recordNo);
    TRecord* ReuseCachedRecord();
    bool DropOldestRecord();
    void ReadRecords(int32_t recordNo, int32_t count, bool forward);

    void PutHeaderText(size_t offset, std::string_view text, size_t maxLength, bool scramble);
    std::string HeaderText(size_t offset, size_t maxLength, bool scrambled) const;

    uint8_t* ReadBuffer = nullptr;
    int32_t ReadBufferCapacity = 0;
    uint8_t* WriteBuffer = nullptr;
    int32_t WriteBufferCapacity = 0;
    int32_t ReadWindowLength = 0;
    int64_t ReadWindowPosition = 0;
    int32_t ReadAheadCount = 1;
    THeaderImage Header{};
    uint8_t DescsModified = 0;
    std::vector<TFieldDescImage> FieldDescs;  // descriptor n at index n - 1
    uint64_t DescsStamp = 0;
    void StampFieldDescs();
    uint64_t ContentStampValue = 0;
    TRecordStack RecordPool;
    TPinnedCache<TRecord, &TRecord::RecordNo> Cache;
};

}  // namespace kavori
