// A shared open table: one table of one database directory inside this process.
//
// Every cursor on a table shares its TDataTable and, through it, one data file, one index file and
// (for tables with BLOB fields) one BLOB file with their caches. The table counts its opens, opens
// the files once and closes them at the last close, and creates, deletes, renames, empties and
// backs up the table's files.
//
// It also composes the locking protocol between processes out of the byte-range locks of the
// three files:
//   - read lock: a random reader slot in the index file's lock region and in the BLOB file's;
//   - alternate read lock: the same on its own slots (for the SQL engine's reads);
//   - write lock: the data file's table byte and the whole reader region of both other files, so a
//     writer excludes every reader and every other writer;
//   - transaction lock: the table byte, held from the start to the end of a transaction;
//   - record locks: one byte per record in the data file, retried LockRetryCount times
//     LockWaitTime apart.
// Exclusive tables and tables whose files carry the read-only attribute (no write bit for anyone)
// take no locks at all. A table this process merely cannot write is opened read-only and keeps to
// the whole protocol: its reader slots are read locks, which still keep writers out.
//
// Changes of other processes are seen through the change counters of the three file headers: every
// read, write or transaction lock re-reads the headers whose counter moved and drops the caches
// that depend on them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/records_bitmap.h"
#include "engine/storage/blob_file.h"
#include "engine/storage/data_file.h"
#include "engine/storage/data_file_sort.h"
#include "engine/storage/index_file.h"

namespace kavori {

class TDataDirectory;
class TDataSession;
struct TFrameParams;

// Everything a new table is created from: the table options, the field descriptors (with their
// record offsets assigned) and the index descriptors. Indexes[0] is the primary index (no key
// fields: the records stay in insertion order), Indexes[1..SecondaryIndexCount] the secondary
// indexes and, when the vector reaches that far, Indexes[32] the full-text index.
struct TTableDefinition {
    uint16_t LanguageId = 0;
    uint16_t SortId = 0;
    uint16_t UserMajorVersion = 1;
    uint16_t UserMinorVersion = 0;
    bool Encrypted = false;
    std::string Password;
    std::string Description;
    int32_t BlobBlockSize = 512;
    std::vector<TFieldDescImage> Fields;
    uint8_t SecondaryIndexCount = 0;
    std::vector<TIndexDescImage> Indexes;

    bool operator==(const TTableDefinition&) const = default;
};

// How the lock primitives of the three files retry a refused table byte, region or reader slot:
// attempts, the wait between two and how it is spent (null sleeps for real).
struct TFileLockRetries {
    int32_t Attempts = 32767;
    uint32_t WaitMs = 3;
    void (*Sleep)(uint32_t ms) = nullptr;
};

// Thrown by a read of a table whose cached pages a SQL run trusted without the table's lock (see
// `TDataTable::TrustCachedReads`) when the read finds that another process changed the table since
// the run started: the run starts over under the lock. Caught by the run alone.
struct TTrustedRunOutdated {};

// What WriteBuffers does besides writing the modified buffers: trim the caches to their limits,
// write the data, index or BLOB header even when it is not modified, and flush to disk.
struct TWriteBuffersOptions {
    bool Trim = false;
    bool ForceData = false;
    bool ForceIndex = false;
    bool ForceBlob = false;
    bool OsFlush = false;
};

class TDataTable : public TTableContext {
public:
    // A table of `directory` (which may be null only for tests of the file work: default settings,
    // no directory path).
    explicit TDataTable(TDataDirectory* directory);
    // Closes the files (discarding the buffers of a temporary table) and frees them.
    ~TDataTable() override;
    TDataTable(const TDataTable&) = delete;
    TDataTable& operator=(const TDataTable&) = delete;

    // ---- Naming and counts ----------------------------------------------------------------

    void SetName(std::string_view name);
    void SetExclusive(bool value);
    void SetInMemory(bool value);
    void SetTemporary(bool value);
    // A table opened for its repair takes its index file as it is and leaves a BLOB file whose
    // block size is below 64 closed (its checks are skipped).
    void SetRepairOpen(bool value);
    void IncOpenCount();
    void DecOpenCount();
    void AddRef();
    void Release();
    bool InTransaction() const { return TransactionStarted; }
    // Tables of this build are always local.
    bool IsRemote() const;
    std::string GetDirectoryName() const;
    TDataDirectory* Directory() const { return OwnerDirectory; }
    TDataSession* Session() const;
    // The name as the directory compares it: trimmed, ".DAT" forced, upper case.
    static std::string LookupKey(std::string_view name);
    // LookupKey of the table's own name, kept with the name.
    const std::string& OwnLookupKey() const { return Key; }
    // The name of a table file in `directory`: the directory path followed by the table name with
    // `ext` forced (a name holding a folder of its own is used as it stands).
    static std::string FileNameIn(const TDataDirectory* directory, std::string_view name, std::string_view ext);

    // The three files' names: the directory path followed by the table name with ".DAT", ".IDX"
    // and ".BLB" forced (a name holding a folder of its own is used as it stands), and the
    // table's exclusive, in-memory and temporary flags.
    void SetFileNames();
    std::string FileNameWithExt(std::string_view ext) const;

    // ---- Opening and closing --------------------------------------------------------------

    // One more open; the first opens the files. A missing index file is created empty
    // (IndexWasMissing). Any failure closes the table again and goes through.
    void Open();
    // One open less; the last (outside a transaction) writes the buffers of an exclusive table
    // (drops them for a temporary one closed with `discard`), releases every lock and closes the
    // files.
    void Close(bool discard);

    // ---- Table files ----------------------------------------------------------------------

    // Creates the three files from the definition and leaves the table open (open count + 1).
    // On failure the files made so far are removed again and the open is undone.
    void CreateFiles(const TTableDefinition& definition);
    // Deletes the data file, then the index file and the BLOB file when they exist. A missing
    // data file raises 11010; a file open anywhere raises 11013 and nothing is deleted when
    // that is the data file.
    void DeleteFiles();
    // Renames the table's files to `newName` (in the directory unless it holds a folder; in-memory
    // tables too, as their files are named after the directory path as well), or
    // with `backup` to its backup names .DBK/.IBK/.BBK, replacing older backups. Only files that
    // exist are renamed. Without `backup` an existing target refuses the whole rename (11047)
    // before any file moves; a failure part-way moves the files already renamed back. The data
    // file moves first, so the table is gone from its old name at once; with `dataFileLast` it
    // moves last, so no one opens the table under its new name before its other files are there.
    void RenameFiles(std::string_view newName, bool backup, bool dataFileLast = false);
    void EmptyFiles();
    void EmptyTable();
    void BackupIndexFile();
    void RestoreIndexFile(bool keep, bool deleteBackup);
    void CheckHeaders();
    void CheckVersions();

    // ---- Locks ----------------------------------------------------------------------------

    // The lock operations return whether a header had changed; one that raises (refused, or the
    // changed header could not be taken in) leaves its lock not held.
    bool ReadLock();
    void ReadUnlock();
    bool AltReadLock();
    void AltReadUnlock();
    // The second shared lock's stand-in for a SQL run that may find all it reads in the caches:
    // when this process holds no lock of the table and every file's stored change counter (read
    // from its mapped start) is the one held, the caches are what the lock would find, and the run
    // reads them without it. Its first read from the files takes the second shared lock instead
    // (AltReadLock ends the trust, as AltReadUnlock does); until then ReadLock answers as it does
    // while that lock is held. False, nothing changed, when the table takes no locks or a counter
    // cannot be read without a system call.
    bool TrustCachedReads();
    bool ReadsOnTrust() const { return TrustedReads; }
    bool WriteLock();
    void WriteUnlock();
    void TransactionLock();
    void TransactionUnlock();
    bool LockRecord(int32_t recordNo);
    void UnlockRecord(int32_t recordNo);
    void UnlockRecords(bool deferredOnly);

    void MarkRecordHeld(int32_t recordNo);
    void ClearRecordHeld(int32_t recordNo);
    bool IsRecordHeld(int32_t recordNo) const;
    void MarkRecordLocked(int32_t recordNo);
    void ClearRecordLocked(int32_t recordNo);
    bool IsRecordLocked(int32_t recordNo) const;

    // Retries of the three files' table and region locks (tests shorten them).
    void SetFileLockRetries(const TFileLockRetries& retries);
    // The wait between two record-lock attempts; null sleeps for real.
    std::function<void(uint32_t ms)> RecordLockSleep;

    // ---- Change detection and buffers -------------------------------------------------------

    bool SyncHeaders();
    int32_t GetDataChangeCounter() const;
    int32_t GetIndexChangeCounter() const;
    int32_t GetBlobChangeCounter() const;
    // The data and index change counters in one value: it differs after any change of the
    // table's records or keys but a rollback of this process's, which takes the counters back.
    uint64_t GetChangeMark() const {
        return uint64_t{static_cast<uint32_t>(GetDataChangeCounter())} << 32 |
               static_cast<uint32_t>(GetIndexChangeCounter());
    }
    // Rollbacks of this process that took changes back. The counters go back with them, and the
    // next change can bring them to values a cursor saw inside the transaction: what compares
    // counters to see a change compares this count too.
    uint64_t GetRollbackCount() const { return RollbackCount; }
    void WriteBuffers(const TWriteBuffersOptions& options = {});
    void MarkHeadersChanged(bool data, bool index, bool blob);
    void DiscardBuffers(bool trim, bool reread);
    // Whether a file of the table holds a change in its buffers that is not written yet.
    bool HasUnwrittenChanges() const;

    // ---- Transaction steps (used by the directory) ----------------------------------------

    void BeginTransaction();
    void PrepareCommit();
    void CommitBuffers(bool end, bool forceFlush);
    void FinishCommit(bool end);
    void RollbackTransaction();

    // ---- Relays to the files ----------------------------------------------------------------

    int32_t GetRecordCount() const { return Indexes->GetRecordCount(); }
    void SetRecordCount(int32_t count) { Indexes->SetRecordCount(count); }
    void IncRecordCount() { Indexes->IncRecordCount(); }
    void DecRecordCount() { Indexes->DecRecordCount(); }
    uint16_t GetFieldCount() const { return Data->GetFieldCount(); }
    uint16_t GetBlobFieldCount() const { return Data->GetBlobFieldCount(); }
    uint16_t GetRecordSize() const { return Data->GetRecordSize(); }
    uint16_t GetBlobBlockSize() const { return Data->GetBlobBlockSize(); }
    uint16_t GetLanguageId() const { return Data->GetLanguageId(); }
    uint16_t GetSortId() const { return Data->GetSortId(); }
    uint16_t GetUserMajorVersion() const { return Data->GetUserMajorVersion(); }
    uint16_t GetUserMinorVersion() const { return Data->GetUserMinorVersion(); }
    bool GetFieldDesc(uint16_t position, uint8_t* destination) const {
        return Data->GetFieldDesc(position, destination);
    }
    void UpdateFieldDesc(uint16_t position, const uint8_t* descriptor) {
        Data->UpdateFieldDesc(position, descriptor);
    }
    bool FindFieldDescByNumber(uint16_t fieldNumber, uint8_t* destination) const {
        return Data->FindFieldDescByNumber(fieldNumber, destination);
    }
    bool FindFieldDescByName(std::string name, uint8_t* destination) const {
        return Data->FindFieldDescByName(name, destination);
    }
    uint16_t FieldNoByName(std::string_view name) const { return Data->FieldNoByName(name); }
    int32_t GetIndexCount() const { return Indexes->GetIndexCount(); }
    void SetIndexCount(int32_t count) { Indexes->SetIndexCount(count); }
    bool HasNoPrimaryIndex() const { return Indexes->IsInsertionOrdered(); }
    void SetInsertionOrdered(bool flag) { Indexes->SetInsertionOrdered(flag); }
    void GetIndexDesc(uint8_t slot, uint8_t* destination) const { Indexes->GetIndexDesc(slot, destination); }
    void SetIndexDesc(uint8_t slot, const uint8_t* definition) { Indexes->SetIndexDesc(slot, definition); }
    void RenameIndexDesc(uint8_t slot, const uint8_t* definition) { Indexes->RenameIndexDesc(slot, definition); }
    bool IndexExists(std::string_view name) const { return Indexes->IndexExists(name); }
    void AddIndexDesc(const uint8_t* definition) { Indexes->AddIndexDesc(definition); }
    void DeleteIndexDesc(uint8_t slot, bool remove) { Indexes->DeleteIndexDesc(slot, remove); }
    void GetIndexKeyFields(uint8_t slot, uint8_t* destination) const {
        Indexes->GetIndexKeyFields(slot, destination);
    }
    int32_t GetPhysicalRecordCount() const { return Data->GetPhysicalRecordCount(); }
    int32_t GetBlobBlockCount() const { return Blobs->GetBlockCount(); }
    TSortResult SortToTemp(std::span<const TFieldDescImage> sortFields, bool caseInsensitive, bool distinct,
                           const TSortCallbacks& callbacks, int32_t recordLimit);
    std::string GetDescription() const { return Data->GetDescription(); }
    bool IsEncrypted() const { return Data->IsEncrypted(); }
    std::string GetPassword() const { return Data->GetPassword(); }
    void SetTableInfo(std::string_view password, std::string_view description, int32_t lastAutoInc,
                      uint16_t userMajor, uint16_t userMinor) {
        Data->SetTableInfo(password, description, lastAutoInc, userMajor, userMinor);
    }
    void GetHeaderCopy(uint8_t* destination) const { Data->GetHeaderCopy(destination); }
    // True without doing anything when the table has no BLOB fields or the BLOB file is closed.
    bool FreeBlobBlocks(TBlobCursorContext* cursor, int32_t& firstBlock, bool acceptForeignIds, int32_t recordNo,
                        int32_t blobId);
    bool FreeBlockChain(TBlobCursorContext* cursor, TBlock* first, bool acceptForeignIds, int32_t recordNo,
                        int32_t blobId, int32_t expectedCount);
    void SetRootPageNo(uint8_t slot, int32_t page) { Indexes->SetRootPageNo(slot, page); }
    void SetParamPageNo(uint8_t slot, int32_t page) { Indexes->SetParamPageNo(slot, page); }
    void AllocPage(TIndexCursor& cursor, TPage*& page) { Indexes->AllocPage(cursor, page); }
    void FreePage(TIndexCursor& cursor, TPage& page) { Indexes->FreePage(cursor, page); }
    bool GetRootPage(TIndexCursor& cursor, TPage*& page, bool& changed) {
        return Indexes->GetRootPage(cursor, page, changed);
    }
    bool GetParamPage(TIndexCursor& cursor, TPage*& page, bool& changed) {
        return Indexes->GetParamPage(cursor, page, changed);
    }
    bool GetPage(TIndexCursor& cursor, int32_t pageNo, bool allocating, TPage*& page) {
        return Indexes->GetPage(cursor, pageNo, allocating, page);
    }
    void ReleasePage(TPage* page) { Indexes->ReleasePage(page); }
    TPage* TakePage() { return Indexes->TakePage(); }
    void ReturnPage(TPage*& page) { Indexes->ReturnPage(page); }
    TRecord* TakeRecord() { return Data->TakeRecord(); }
    void ReturnRecord(TRecord*& record) { Data->ReturnRecord(record); }
    int32_t GetLastAutoIncValue() const { return Data->GetLastAutoIncValue(); }
    void SetLastAutoIncValue(int32_t value) { Data->SetLastAutoIncValue(value); }
    int32_t NextBlobId() { return Data->NextBlobId(); }
    int32_t GetFirstFreeRecord() const { return Data->GetFirstFreeRecord(); }
    bool AllocRecord(TDataFileCursor* cursor, TRecord*& record) { return Data->AllocRecord(cursor, record); }
    void FreeRecord(TRecord* record) { Data->FreeRecord(record); }
    bool GetRecord(TDataFileCursor* cursor, int32_t recordNo, bool readAhead, bool byIndex, bool forward,
                   TRecord*& record) {
        return Data->GetRecord(cursor, recordNo, readAhead, byIndex, forward, record);
    }
    void ReleaseRecord(TRecord* record) { Data->ReleaseRecord(record); }
    bool AllocBlock(TBlobCursorContext* cursor, TBlock*& block) { return Blobs->AllocBlock(cursor, block); }
    bool GetBlock(TBlobCursorContext* cursor, int32_t blockNo, int32_t readAheadWanted, bool readAheadAllowed,
                  TBlock*& block) {
        return Blobs->GetBlock(cursor, blockNo, readAheadWanted, readAheadAllowed, block);
    }
    void ReleaseBlock(TBlock* block) { Blobs->ReleaseBlock(block); }

    // ---- Remote tables (cursor_remote_table.cpp) ----
    // From a server's reply: the read-only flag (servers from 30800 on) and the read-only
    // attribute (which implies read-only), one byte each, then the data header with one
    // descriptor per field (at most 1024), the index header and the BLOB header. A header the
    // files refuse, or more than 1024 fields, raises 8961.
    void ReadRemoteInfo(const TFrameParams& reply);
    // The record count, last auto-increment value and last update of the data file, then the
    // index file's record count.
    void ReadRemoteCounters(const TFrameParams& reply);

    TDataFile& DataFile() { return *Data; }
    TIndexFile& IndexFile() { return *Indexes; }
    TBlobFile& BlobFile() { return *Blobs; }
    // The table has BLOB fields and its BLOB file is open.
    bool BlobFileInUse() const;
    // Just made by CreateFiles as an exclusive temporary table whose files live in this process:
    // makes them go with their last close, as at an open of a temporary table, so that the maker
    // may keep the table open instead of closing and opening it again. False (nothing changed)
    // for any other table.
    bool KeepCreatedOpen();
    // A table kept open by its maker as a query's result remembers what it was made from, so that,
    // emptied, it can serve the next result of the same definition instead of new files.
    void RememberDefinition(TTableDefinition definition);
    // At the last close of a table that remembers its definition, whose files are still in memory
    // and which has the structure it was made with (no index added or taken away, no temporary
    // index): empties it and keeps its files open with no open left, as a spare, out of the
    // process's file list (no name finds them). False (nothing changed) for any other table.
    bool BecomeSpare();
    bool IsSpare() const { return Spare; }
    bool SpareMadeFrom(const TTableDefinition& definition) const { return Spare && *MadeFrom == definition; }
    // The spare stops being one: its files go back into the file list, and the caller opens it.
    // False when a file of one of their names was registered meanwhile: the caller frees it.
    bool LeaveSpare();

    // ---- What the three files ask of their table --------------------------------------------

    std::string TableName() const override { return Name; }
    std::string DatabaseName() const override { return GetDirectoryName(); }
    std::optional<TScramblerKey> EncryptionKey() const override;
    TTableSettings Settings() const override;
    std::string PrivateDirectory() const override;
    bool HoldsTransactionLock() const override { return TransactionLockHeld; }
    bool HasWritten() const override { return Written; }
    void MarkWritten() override { Written = true; }
    bool KeepsInsertionOrder() const override;
    std::span<const TFieldDescImage> Fields() const override;

    // ---- State --------------------------------------------------------------------------------

    uint16_t GetOpenCount() const { return OpenCount; }
    uint16_t GetCountedOpens() const { return CountedOpens; }
    bool HasFilesOpen() const { return FilesOpen; }
    bool IsExclusive() const { return Exclusive; }
    bool IsReadOnly() const { return ReadOnly; }
    bool HasReadOnlyAttribute() const { return ReadOnlyAttribute; }
    bool IsInMemory() const { return InMemory; }
    bool WasIndexMissing() const { return IndexWasMissing; }
    bool HoldsReadLock() const { return ReadLockHeld; }
    bool HoldsAltReadLock() const { return AltReadLockHeld; }
    bool HoldsWriteLock() const { return WriteLockHeld; }
    // A shared, write or transaction lock of this process: other writers are kept out already.
    bool HoldsAnyLock() const { return AltReadLockHeld || ReadLockHeld || WriteLockHeld || TransactionLockHeld; }
    uint16_t GetReadSlotIndex() const { return ReadSlotIndex; }
    const TRecordsBitmap& GetDeferredUnlocks() const { return DeferredUnlocks; }

private:
    bool TakeReadLock(bool& held, uint16_t& indexSlot, uint16_t& blobSlot);
    void DropReadLock(bool& held, uint16_t& indexSlot, uint16_t& blobSlot);
    // Sizes the three bitmaps to cover the data file's records and `recordNo`.
    void SizeBitmaps(int32_t recordNo);
    void SleepForRecordLock(uint32_t ms);
    [[noreturn]] void RaiseTableError(uint16_t code) const;

    TDataDirectory* OwnerDirectory;
    bool TransactionStarted = false;
    uint64_t RollbackCount = 0;
    std::unique_ptr<TDataFile> Data;
    std::unique_ptr<TIndexFile> Indexes;
    std::unique_ptr<TBlobFile> Blobs;
    uint16_t OpenCount = 0;
    uint16_t CountedOpens = 0;
    // The table name as the cursor gave it (with or without ".DAT").
    std::string Name;
    std::string Key;  // LookupKey(Name)
    bool FilesOpen = false;
    bool Exclusive = false;
    bool ReadOnly = false;
    bool ReadOnlyAttribute = false;
    bool InMemory = false;
    bool Temporary = false;
    bool RepairOpen = false;
    bool IndexWasMissing = false;
    TRecordsBitmap LockedRecords;
    TRecordsBitmap HeldRecords;
    TRecordsBitmap DeferredUnlocks;
    bool AltReadLockHeld = false;
    bool TrustedReads = false;
    bool ReadLockHeld = false;
    bool WriteLockHeld = false;
    uint16_t ReadSlotIndex = 0;
    uint16_t ReadSlotBlob = 0;
    uint16_t AltSlotIndex = 0;
    uint16_t AltSlotBlob = 0;
    bool TransactionLockHeld = false;
    // Set whenever one of the files writes; cleared at the last close.
    bool Written = false;
    // What a result table was made from (RememberDefinition) and the structure it was made with.
    std::unique_ptr<TTableDefinition> MadeFrom;
    std::vector<uint8_t> MadeStructure;
    bool Spare = false;
    // Hands `part(bytes, count)` the field descriptors and the lasting part of every index
    // descriptor, in turn; StructureAsMade compares them with those kept when it was made.
    template <class Part>
    void ForEachStructurePart(Part&& part) const;
    bool StructureAsMade() const;
    // Releases the record, read, alternate read and write locks of this process, whatever refuses.
    void ReleaseAllLocks();
    // The data and index files, and the BLOB file of a table with BLOB fields.
    std::vector<TFileHandler*> FilesInUse() const;
};

}  // namespace kavori
