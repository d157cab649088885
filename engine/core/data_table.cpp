#include "engine/core/data_table.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <thread>

#include "engine/core/data_directory.h"
#include "engine/core/engine_session.h"
#include "engine/storage/collation.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/field_keys.h"
#include "engine/storage/utilities.h"

namespace kavori {
namespace {

constexpr int32_t kInitialBitmapRecords = 8192;

// Runs every step, remembering the first failure, which is rethrown once all have run.
class TFirstFailure {
public:
    template <typename TStep>
    void Run(TStep&& step) {
        try {
            step();
        } catch (...) {
            if (!first_) first_ = std::current_exception();
        }
    }
    void Rethrow() const {
        if (first_) std::rethrow_exception(first_);
    }
    bool Failed() const { return static_cast<bool>(first_); }

private:
    std::exception_ptr first_;
};

std::string_view TrimmedName(std::string_view text) {
    size_t first = 0;
    size_t last = text.size();
    while (first < last && static_cast<unsigned char>(text[first]) <= ' ') ++first;
    while (last > first && static_cast<unsigned char>(text[last - 1]) <= ' ') --last;
    return text.substr(first, last - first);
}

}  // namespace

// ---- Construction and naming ----------------------------------------------------------------

TDataTable::TDataTable(TDataDirectory* directory) : directory_(directory) {
    LockedRecords.SetRecordCount(kInitialBitmapRecords);
    HeldRecords.SetRecordCount(kInitialBitmapRecords);
    DeferredUnlocks.SetRecordCount(kInitialBitmapRecords);
    dataFile_ = std::make_unique<TDataFile>(this);
    indexFile_ = std::make_unique<TIndexFile>(*this);
    blobFile_ = std::make_unique<TBlobFile>(this);
}

TDataTable::~TDataTable() {
    // Whatever opens remain, the files close now.
    OpenCount = 0;
    inTransaction_ = false;
    try {
        Close(true);
    } catch (...) {
        // Nothing can be reported from here; the files close with their objects below.
    }
    blobFile_.reset();
    indexFile_.reset();
    dataFile_.reset();
}

void TDataTable::SetName(std::string_view name) {
    if (Name != name) Name = std::string(name);
}

void TDataTable::SetExclusive(bool value) { Exclusive = value; }
void TDataTable::SetInMemory(bool value) { InMemory = value; }
void TDataTable::SetTemporary(bool value) { Temporary = value; }

void TDataTable::IncOpenCount() { ++OpenCount; }

void TDataTable::DecOpenCount() {
    if (OpenCount > 0) --OpenCount;
}

void TDataTable::AddRef() { ++CountedOpens; }

void TDataTable::Release() {
    if (CountedOpens > 0) --CountedOpens;
}

bool TDataTable::IsRemote() const { return directory_ != nullptr && directory_->IsRemote(); }

std::string TDataTable::GetDirectoryName() const { return directory_ ? directory_->GetName() : std::string(); }

TDataSession* TDataTable::Session() const { return directory_ ? directory_->Session() : nullptr; }

std::string TDataTable::LookupKey(std::string_view name) {
    return AnsiUpperCase(ForceFileExt(TrimmedName(name), ".DAT", ".DAT"));
}

std::string TDataTable::FileNameWithExt(std::string_view ext) const {
    const std::string name = ForceFileExt(TrimmedName(Name), ".DAT", ext);
    // A name that names its own folder is not placed in the directory.
    if (!name.empty() && name.front() == '/') return name;
    const std::string path = directory_ ? directory_->Path : std::string();
    return path + name;
}

void TDataTable::SetFileNames() {
    const std::string names[3] = {FileNameWithExt(".DAT"), FileNameWithExt(".IDX"), FileNameWithExt(".BLB")};
    TFileHandler* files[3] = {dataFile_.get(), indexFile_.get(), blobFile_.get()};
    for (int i = 0; i < 3; ++i) {
        files[i]->FileName = names[i];
        files[i]->Exclusive = Exclusive;
        files[i]->InMemory = InMemory;
        files[i]->Temporary = Temporary;
    }
}

void TDataTable::SetFileLockRetries(const TFileLockRetries& retries) {
    const int32_t attempts = std::max<int32_t>(retries.Attempts, 1);
    dataFile_->TableLockAttempts = attempts;
    dataFile_->TableLockWaitMs = retries.WaitMs;
    dataFile_->SleepMs = retries.Sleep;
    indexFile_->LockRetryCount = attempts;
    indexFile_->LockRetryWaitMs = static_cast<int32_t>(retries.WaitMs);
    auto sleep = retries.Sleep;
    if (sleep != nullptr) {
        indexFile_->SleepProc = [sleep](int32_t ms) { sleep(static_cast<uint32_t>(ms)); };
    } else {
        indexFile_->SleepProc = nullptr;
    }
    blobFile_->LockAttempts = attempts;
    const uint32_t wait = retries.WaitMs;
    blobFile_->LockWait = [sleep, wait] {
        if (sleep != nullptr) sleep(wait);
        else std::this_thread::sleep_for(std::chrono::milliseconds(wait));
    };
}

void TDataTable::RaiseTableError(uint16_t code) const {
    RaiseEngineError(code, {}, {}, GetDirectoryName(), Name);
}

// ---- Settings the files read -------------------------------------------------------------------

TDataFileSettings TDataTable::DataFileSettings() const {
    TDataFileSettings settings;
    if (const TDataSession* session = Session()) {
        settings.RecordCacheSize = session->RecordCacheSize;
        settings.RecordCacheCount = session->RecordCacheCount;
        settings.ForceBufferFlush = session->ForceBufferFlush;
        settings.StrictChangeDetection = session->StrictChangeDetection;
    }
    return settings;
}

bool TDataTable::KeepsInsertionOrder() const { return indexFile_ && indexFile_->IsOpen && indexFile_->IsInsertionOrdered(); }

bool TDataTable::Encrypted(uint8_t& keyLow, uint8_t& keyHigh) const {
    keyLow = keyHigh = 0;
    if (!dataFile_ || !dataFile_->IsEncrypted()) return false;
    const TScramblerKey key = TableDataKey();
    keyLow = key.Low;
    keyHigh = key.High;
    return true;
}

int32_t TDataTable::IndexCacheBytes() const {
    const TDataSession* session = Session();
    return session ? session->IndexCacheSize : kDefaultIndexCacheSize;
}

std::string TDataTable::PrivateDirectory() const {
    const TDataSession* session = Session();
    return session ? session->GetPrivateDir() : GetTempDir();
}

bool TDataTable::ForcesFlush() const { return ForceBufferFlush(); }

bool TDataTable::ForceBufferFlush() const {
    const TDataSession* session = Session();
    return session != nullptr && session->ForceBufferFlush;
}

bool TDataTable::StrictChangeDetection() const {
    const TDataSession* session = Session();
    return session != nullptr && session->StrictChangeDetection;
}

int32_t TDataTable::GetBlobCacheSize() const {
    const TDataSession* session = Session();
    return session ? session->BlobCacheSize : kDefaultBlobCacheSize;
}

int32_t TDataTable::GetBlobCacheCount() const {
    const TDataSession* session = Session();
    return session ? session->BlobCacheCount : kDefaultBlobCacheCount;
}

int TDataTable::FieldCount() const { return dataFile_ ? dataFile_->GetFieldCount() : 0; }

bool TDataTable::GetFieldInfo(int fieldNo, TIndexFieldInfo& info) const {
    if (!dataFile_ || fieldNo < 1 || fieldNo > 0xFFFF) return false;
    const uint8_t* desc = dataFile_->FieldDesc(static_cast<uint16_t>(fieldNo));
    if (desc == nullptr) return false;
    const size_t length = std::min<size_t>(desc[fdName], kMaxFieldNameLength);
    info.Name.assign(reinterpret_cast<const char*>(desc + fdName + 1), length);
    info.Type = desc[kFieldDescTypeOfs];
    info.SubType = desc[kFieldDescSubTypeOfs];
    info.KeySize = GetFieldKeySize(desc);
    return true;
}

bool TDataTable::BlobFileInUse() const {
    return dataFile_->IsOpen && dataFile_->GetBlobFieldCount() > 0 && blobFile_->IsOpen;
}

// ---- Opening and closing -----------------------------------------------------------------------

void TDataTable::Open() {
    if (!FilesOpen && IsRemote()) RaiseEngineError(KAVORI_REMOTECONNECT, {}, {}, GetDirectoryName(), Name);
    IncOpenCount();
    if (FilesOpen) return;
    try {
        IndexWasMissing = false;
        FilesOpen = true;
        SetFileNames();
        dataFile_->Open();
        try {
            indexFile_->Open();
        } catch (const EKAVORIEngineError& e) {
            if (e.ErrorCode != KAVORI_OSENOENT) throw;
            IndexWasMissing = true;
            indexFile_->CreateFile();
            indexFile_->WriteHeader(true);
            indexFile_->Close();
            indexFile_->Open();
        }
        if (dataFile_->GetBlobFieldCount() > 0) {
            blobFile_->SetBlockSize(dataFile_->GetBlobBlockSize());
            blobFile_->Open();
        }
    } catch (...) {
        try {
            Close(true);
        } catch (...) {
        }
        throw;
    }
    const bool blob = dataFile_->GetBlobFieldCount() > 0;
    ReadOnlyAttribute = dataFile_->ReadOnlyAttribute || indexFile_->ReadOnlyAttribute ||
                        (blob && blobFile_->ReadOnlyAttribute);
    ReadOnly = ReadOnlyAttribute || dataFile_->ReadOnly || indexFile_->ReadOnly || (blob && blobFile_->ReadOnly);
    ReadSlotIndex = ReadSlotBlob = AltSlotIndex = AltSlotBlob = 0;
}

void TDataTable::Close(bool discard) {
    if (!FilesOpen) return;
    DecOpenCount();
    if (inTransaction_ || OpenCount > 0) return;
    if (Exclusive && !ReadOnly) {
        if (Temporary && discard)
            DiscardBuffers(true, false);
        else
            WriteBuffers(true, false, false, false, false);
    }
    // Every lock goes, whatever refuses: closing the files releases them in any case.
    TFirstFailure ignored;
    ignored.Run([&] { UnlockRecords(false); });
    HeldRecords.ClearAll();
    ignored.Run([&] { ReadUnlock(); });
    ignored.Run([&] { AltReadUnlock(); });
    ignored.Run([&] { WriteUnlock(); });
    ReadLockHeld = AltReadLockHeld = WriteLockHeld = false;
    ReadSlotIndex = ReadSlotBlob = AltSlotIndex = AltSlotBlob = 0;
    TFirstFailure closing;
    closing.Run([&] { indexFile_->Close(); });
    closing.Run([&] { blobFile_->Close(); });
    closing.Run([&] { dataFile_->Close(); });
    IndexWasMissing = false;
    Written = false;
    FilesOpen = false;
    closing.Rethrow();
}

// ---- Table files -------------------------------------------------------------------------------

void TDataTable::CreateFiles(const TTableDefinition& definition) {
    IncOpenCount();
    FilesOpen = true;
    bool dataMade = false;
    bool indexMade = false;
    bool blobMade = false;
    try {
        if (IsRemote()) RaiseEngineError(KAVORI_REMOTECONNECT, {}, {}, GetDirectoryName(), Name);
        if (definition.Indexes.empty()) RaiseEngineError(KAVORI_INVALIDIDXDESC, {}, {}, GetDirectoryName(), Name);
        if (definition.SecondaryIndexCount > kMaxSecondaryIndexes ||
            definition.SecondaryIndexCount >= definition.Indexes.size()) {
            RaiseEngineError(KAVORI_INDEXLIMIT, {}, {}, GetDirectoryName(), Name);
        }
        SetFileNames();
        dataFile_->InitHeader(definition.LanguageId, definition.SortId, definition.UserMajorVersion,
                              definition.UserMinorVersion, definition.Encrypted, definition.Password,
                              definition.Description, definition.BlobBlockSize, definition.Fields);
        dataMade = true;
        indexFile_->CreateFile();
        indexMade = true;
        indexFile_->SetPrimaryIndexDesc(definition.Indexes[0].data());
        for (size_t i = 1; i <= definition.SecondaryIndexCount; ++i) indexFile_->AddIndexDesc(definition.Indexes[i].data());
        if (definition.Indexes.size() > kSysTextSlot) indexFile_->SetIndexDesc(kSysTextSlot, definition.Indexes[kSysTextSlot].data());
        if (dataFile_->GetBlobFieldCount() > 0) {
            blobFile_->SetBlockSize(dataFile_->GetBlobBlockSize());
            blobFile_->CreateFile();
            blobMade = true;
        }
    } catch (...) {
        // No half-made table stays behind: the files made here go again.
        TFileHandler* made[3] = {dataMade ? dataFile_.get() : nullptr, indexMade ? indexFile_.get() : nullptr,
                                 blobMade ? blobFile_.get() : nullptr};
        for (TFileHandler* file : made) {
            if (file == nullptr) continue;
            try {
                file->Close();
                file->DeleteFile();
            } catch (...) {
            }
        }
        try {
            dataFile_->Close();
            indexFile_->Close();
            blobFile_->Close();
        } catch (...) {
        }
        DecOpenCount();
        FilesOpen = false;
        throw;
    }
    ReadOnly = ReadOnlyAttribute = false;
}

void TDataTable::DeleteFiles() {
    SetFileNames();
    // The data file first: while the table is open anywhere this refuses and nothing is lost.
    dataFile_->DeleteFile();
    if (indexFile_->FileExists()) indexFile_->DeleteFile();
    if (blobFile_->FileExists()) blobFile_->DeleteFile();
}

void TDataTable::RenameFiles(std::string_view newName, bool backup) {
    SetFileNames();
    std::string target(TrimmedName(newName));
    // In-memory files are named like disk files (the directory path first), so they are renamed
    // the same way.
    if (target.empty() || target.find_first_of(":/\\") == std::string::npos) {
        target = (directory_ ? directory_->Path : std::string()) + target;
    }
    static constexpr std::string_view kTableExts[3] = {".DAT", ".IDX", ".BLB"};
    static constexpr std::string_view kBackupExts[3] = {".DBK", ".IBK", ".BBK"};
    TFileHandler* files[3] = {dataFile_.get(), indexFile_.get(), blobFile_.get()};
    std::string targets[3];
    bool exists[3];
    for (int i = 0; i < 3; ++i) {
        targets[i] = ForceFileExt(target, ".DAT", backup ? kBackupExts[i] : kTableExts[i]);
        exists[i] = files[i]->FileExists();
    }
    if (!backup) {
        // A rename never replaces another table's file; check every target before anything moves.
        for (int i = 0; i < 3; ++i) {
            if (!exists[i]) continue;
            if (FileExistsShared(targets[i], InMemory) && LookupKey(targets[i]) != LookupKey(files[i]->FileName)) {
                RaiseEngineError(KAVORI_OSUNKNOWN, {}, {}, GetDirectoryName(), targets[i]);
            }
        }
    }
    std::string original[3];
    int renamed = 0;
    try {
        for (int i = 0; i < 3; ++i, renamed = i) {
            original[i] = files[i]->FileName;
            if (!exists[i]) continue;
            if (backup && FileExistsShared(targets[i], InMemory)) {
                TFileHandler old;
                old.InMemory = InMemory;
                old.FileName = targets[i];
                old.DeleteFile();
            }
            files[i]->RenameFile(targets[i]);
        }
    } catch (...) {
        // Put the files already moved back under their names, so the table stays whole.
        for (int i = renamed - 1; i >= 0; --i) {
            if (!exists[i]) continue;
            try {
                files[i]->RenameFile(original[i]);
            } catch (...) {
            }
        }
        SetFileNames();
        throw;
    }
    SetFileNames();
}

void TDataTable::EmptyFiles() {
    if (dataFile_->IsOpen) dataFile_->Empty();
    if (indexFile_->IsOpen) indexFile_->Empty();
    if (BlobFileInUse()) blobFile_->Empty();
}

void TDataTable::EmptyTable() {
    EmptyFiles();
    DiscardBuffers(true, false);
}

void TDataTable::BackupIndexFile() {
    WriteBuffers(false, false, false, false, false);
    indexFile_->CopyToFile(FileNameWithExt(".IBK"));
}

void TDataTable::RestoreIndexFile(bool keep, bool deleteBackup) {
    const std::string backupName = FileNameWithExt(".IBK");
    if (!keep) {
        indexFile_->CopyFromFile(backupName);
        // The restored pages and header replace whatever was cached.
        indexFile_->ClearCache(false);
        indexFile_->ReadHeader();
    }
    if (deleteBackup && FileExistsShared(backupName, InMemory)) {
        TFileHandler backupFile;
        backupFile.InMemory = InMemory;
        backupFile.FileName = backupName;
        backupFile.DeleteFile();
    }
}

void TDataTable::CheckHeaders() {
    dataFile_->CheckHeader();
    if (!IndexWasMissing) indexFile_->CheckHeader();
    if (BlobFileInUse()) blobFile_->CheckHeader();
}

void TDataTable::CheckVersions() {
    dataFile_->CheckVersion();
    indexFile_->CheckVersion();
    if (BlobFileInUse()) blobFile_->CheckVersion();
}

TSortResult TDataTable::SortToTemp(std::span<const TFieldDescImage> sortFields, bool caseInsensitive, bool distinct,
                                   const TSortCallbacks& callbacks, int32_t recordLimit) {
    return dataFile_->SortToTemp(sortFields, caseInsensitive, distinct, callbacks, recordLimit, PrivateDirectory());
}

bool TDataTable::FreeBlobBlocks(TBlobCursorContext* cursor, int32_t& firstBlock, bool acceptForeignIds,
                                int32_t recordNo, int32_t blobId) {
    if (!BlobFileInUse()) return true;
    return blobFile_->FreeBlobBlocks(cursor, firstBlock, acceptForeignIds, recordNo, blobId);
}

bool TDataTable::FreeBlockChain(TBlobCursorContext* cursor, TBlock* first, bool acceptForeignIds, int32_t recordNo,
                                int32_t blobId, int32_t expectedCount) {
    if (!BlobFileInUse()) return true;
    return blobFile_->FreeBlockChain(cursor, first, acceptForeignIds, recordNo, blobId, expectedCount);
}

// ---- Locks -------------------------------------------------------------------------------------

bool TDataTable::TakeReadLock(bool& held, uint16_t& indexSlot, uint16_t& blobSlot) {
    if (Exclusive || ReadOnlyAttribute) return false;
    if (AltReadLockHeld || ReadLockHeld || WriteLockHeld || TransactionLockHeld) return false;
    int32_t slot = 0;
    if (!indexFile_->ReadLock(slot)) RaiseTableError(KAVORI_LOCKTIMEOUT);
    indexSlot = static_cast<uint16_t>(slot);
    if (BlobFileInUse()) {
        int32_t blob = 0;
        if (!blobFile_->ReadLock(blob)) {
            // Give back the part already taken: a stray slot would keep every writer out.
            indexFile_->ReadUnlock(indexSlot);
            indexSlot = 0;
            RaiseTableError(KAVORI_LOCKTIMEOUT);
        }
        blobSlot = static_cast<uint16_t>(blob);
    }
    held = true;
    try {
        return SyncHeaders();
    } catch (...) {
        // A lock that raises is not held: the caller will not release it.
        try {
            DropReadLock(held, indexSlot, blobSlot);
        } catch (...) {
        }
        throw;
    }
}

void TDataTable::DropReadLock(bool& held, uint16_t& indexSlot, uint16_t& blobSlot) {
    if (!held) return;
    if (blobSlot != 0) {
        if (BlobFileInUse() && !blobFile_->ReadUnlock(blobSlot)) RaiseTableError(KAVORI_UNLOCKFAILED);
        blobSlot = 0;
    }
    if (!indexFile_->ReadUnlock(indexSlot)) RaiseTableError(KAVORI_UNLOCKFAILED);
    indexSlot = 0;
    held = false;
}

bool TDataTable::ReadLock() { return TakeReadLock(ReadLockHeld, ReadSlotIndex, ReadSlotBlob); }
void TDataTable::ReadUnlock() { DropReadLock(ReadLockHeld, ReadSlotIndex, ReadSlotBlob); }
bool TDataTable::AltReadLock() { return TakeReadLock(AltReadLockHeld, AltSlotIndex, AltSlotBlob); }
void TDataTable::AltReadUnlock() { DropReadLock(AltReadLockHeld, AltSlotIndex, AltSlotBlob); }

bool TDataTable::WriteLock() {
    if (WriteLockHeld || Exclusive || ReadOnlyAttribute) return false;
    const bool byte = !TransactionLockHeld;
    if (byte && !dataFile_->LockTableByte()) RaiseTableError(KAVORI_LOCKTIMEOUT);
    if (!indexFile_->WriteLock()) {
        if (byte) dataFile_->UnlockTableByte();
        RaiseTableError(KAVORI_LOCKTIMEOUT);
    }
    if (BlobFileInUse() && !blobFile_->WriteLock()) {
        indexFile_->WriteUnlock();
        if (byte) dataFile_->UnlockTableByte();
        RaiseTableError(KAVORI_LOCKTIMEOUT);
    }
    WriteLockHeld = true;
    if (TransactionLockHeld) return false;
    try {
        return SyncHeaders();
    } catch (...) {
        try {
            WriteUnlock();
        } catch (...) {
        }
        throw;
    }
}

void TDataTable::WriteUnlock() {
    if (!WriteLockHeld) return;
    bool refused = false;
    if (BlobFileInUse() && !blobFile_->WriteUnlock()) refused = true;
    if (!indexFile_->WriteUnlock()) refused = true;
    if (!TransactionLockHeld && !dataFile_->UnlockTableByte()) refused = true;
    // The parts are released as far as they can be; trying again would only be refused again.
    WriteLockHeld = false;
    if (refused) RaiseTableError(KAVORI_LOCKTIMEOUT);
}

void TDataTable::TransactionLock() {
    if (TransactionLockHeld || ReadOnlyAttribute) return;
    const bool shared = !IsRemote() && !Exclusive;
    if (shared && !dataFile_->LockTableByte()) RaiseTableError(KAVORI_LOCKTIMEOUT);
    TransactionLockHeld = true;
    if (!shared) return;
    try {
        SyncHeaders();
    } catch (...) {
        dataFile_->UnlockTableByte();
        TransactionLockHeld = false;
        throw;
    }
}

void TDataTable::TransactionUnlock() {
    if (!TransactionLockHeld) return;
    const bool shared = !IsRemote() && !Exclusive;
    if (shared && !dataFile_->UnlockTableByte()) RaiseTableError(KAVORI_LOCKTIMEOUT);
    TransactionLockHeld = false;
    if (!Exclusive) UnlockRecords(true);
}

void TDataTable::SizeBitmaps(int32_t recordNo) {
    int32_t count = std::max(recordNo, dataFile_->IsOpen ? dataFile_->GetPhysicalRecordCount() + 1 : 0);
    // Never shrink: a record whose byte this process holds must stay known.
    count = std::max(count, LockedRecords.RecordCount());
    LockedRecords.SetRecordCount(count);
    HeldRecords.SetRecordCount(count);
    DeferredUnlocks.SetRecordCount(count);
}

void TDataTable::MarkRecordHeld(int32_t recordNo) {
    SizeBitmaps(recordNo);
    HeldRecords.SetBit(recordNo);
}

void TDataTable::ClearRecordHeld(int32_t recordNo) {
    if (recordNo >= 1 && recordNo <= HeldRecords.RecordCount()) HeldRecords.ClearBit(recordNo);
}

bool TDataTable::IsRecordHeld(int32_t recordNo) const { return HeldRecords.IsSet(recordNo); }

void TDataTable::MarkRecordLocked(int32_t recordNo) {
    SizeBitmaps(recordNo);
    LockedRecords.SetBit(recordNo);
    DeferredUnlocks.ClearBit(recordNo);
}

void TDataTable::ClearRecordLocked(int32_t recordNo) {
    if (recordNo >= 1 && recordNo <= LockedRecords.RecordCount()) LockedRecords.ClearBit(recordNo);
}

bool TDataTable::IsRecordLocked(int32_t recordNo) const { return LockedRecords.IsSet(recordNo); }

void TDataTable::SleepForRecordLock(uint32_t ms) {
    if (RecordLockSleep) RecordLockSleep(ms);
    else std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

bool TDataTable::LockRecord(int32_t recordNo) {
    if (Exclusive || ReadOnlyAttribute) return false;
    if (recordNo <= 0) RaiseTableError(KAVORI_RECLOCKFAILED);
    if (TransactionLockHeld && IsRecordLocked(recordNo)) {
        // Still held from earlier in the transaction: locked again, its deferred unlock is
        // cancelled, so the end of the transaction does not release a record being edited.
        MarkRecordLocked(recordNo);
        return false;
    }
    const TDataSession* session = Session();
    const bool strict = session != nullptr && session->StrictChangeDetection;
    const uint32_t retries = session ? session->LockRetryCount : kDefaultLockRetryCount;
    const uint32_t wait = session ? session->LockWaitTime : kDefaultLockWaitTime;
    bool changed = strict ? false : ReadLock();
    uint32_t attempts = 0;
    for (;;) {
        if (dataFile_->LockRecordByte(recordNo)) {
            MarkRecordLocked(recordNo);
            return changed;
        }
        // Let the holder of the record write while we wait.
        ReadUnlock();
        if (++attempts > retries) RaiseTableError(KAVORI_RECLOCKFAILED);
        SleepForRecordLock(wait);
        if (!changed) changed = ReadLock();
    }
}

void TDataTable::UnlockRecord(int32_t recordNo) {
    if (Exclusive || ReadOnlyAttribute) return;
    if (recordNo <= 0) RaiseTableError(KAVORI_UNLOCKFAILED);
    if (TransactionLockHeld) {
        // Inside a transaction no record is released before the transaction ends.
        SizeBitmaps(recordNo);
        DeferredUnlocks.SetBit(recordNo);
        return;
    }
    if (!IsRecordLocked(recordNo)) RaiseTableError(KAVORI_UNLOCKFAILED);
    if (!IsRemote() && !dataFile_->UnlockRecordByte(recordNo)) RaiseTableError(KAVORI_UNLOCKFAILED);
    ClearRecordLocked(recordNo);
}

void TDataTable::UnlockRecords(bool deferredOnly) {
    int32_t position = 0;
    int32_t counter = 0;
    while (LockedRecords.FindNext(position, 1, counter)) {
        if (deferredOnly && !DeferredUnlocks.IsSet(position)) continue;
        UnlockRecord(position);
    }
}

// ---- Change detection and buffers --------------------------------------------------------------

bool TDataTable::SyncHeaders() {
    bool changed = false;
    if (indexFile_->IsOpen && indexFile_->HeaderChanged()) {
        indexFile_->ClearCache(false);
        if (dataFile_->IsOpen) {
            dataFile_->ReadHeader();
            dataFile_->ClearCache();
        }
        changed = true;
    } else if (dataFile_->IsOpen && dataFile_->HeaderChanged()) {
        dataFile_->ClearCache();
        changed = true;
    }
    if (BlobFileInUse() && blobFile_->HeaderChanged()) {
        blobFile_->ClearCache();
        changed = true;
    }
    return changed;
}

int32_t TDataTable::GetDataChangeCounter() const { return dataFile_->GetChangeCounter(); }
int32_t TDataTable::GetIndexChangeCounter() const { return indexFile_->GetChangeCounter(); }

int32_t TDataTable::GetBlobChangeCounter() const {
    if (dataFile_->GetBlobFieldCount() == 0) return 0;
    return blobFile_->GetChangeCounter();
}

void TDataTable::MarkHeadersChanged(bool data, bool index, bool blob) {
    if (data && dataFile_->IsOpen) dataFile_->MarkHeaderChanged();
    if (index && indexFile_->IsOpen) indexFile_->MarkHeaderChanged();
    if (blob && BlobFileInUse()) blobFile_->MarkHeaderChanged();
}

void TDataTable::WriteBuffers(bool trim, bool forceData, bool forceIndex, bool forceBlob, bool osFlush) {
    if (ReadOnly) return;
    if (inTransaction_) {
        MarkHeadersChanged(forceData, forceIndex, forceBlob);
        return;
    }
    const bool flush = osFlush || ForceBufferFlush();
    if (dataFile_->IsOpen) {
        bool wrote = dataFile_->WriteRecords();
        wrote = dataFile_->WriteHeader(forceData) || wrote;
        wrote = dataFile_->WriteFieldDescs() || wrote;
        if (wrote && flush) dataFile_->Flush();
        if (trim) dataFile_->TrimCache();
    }
    if (indexFile_->IsOpen) {
        bool wrote = indexFile_->WritePages(false);
        wrote = indexFile_->WriteHeader(forceIndex) || wrote;
        if (wrote && flush) indexFile_->Flush();
        if (trim) indexFile_->TrimCache();
    }
    if (BlobFileInUse()) {
        bool wrote = blobFile_->WriteBlocks();
        wrote = blobFile_->WriteHeader(forceBlob) || wrote;
        if (wrote && flush) blobFile_->Flush();
        if (trim) blobFile_->TrimCache();
    }
}

void TDataTable::DiscardBuffers(bool trim, bool reread) {
    if (dataFile_->IsOpen) {
        dataFile_->ClearCache();
        if (trim) dataFile_->TrimCache();
        if (reread) dataFile_->ReadHeader();
    }
    if (indexFile_->IsOpen) {
        indexFile_->ClearCache(false);
        if (trim) indexFile_->TrimCache();
        if (reread) {
            bool temporary = false;
            for (uint8_t slot = 0; slot <= kMaxSecondaryIndexes; ++slot) {
                temporary = temporary || indexFile_->IsTemporaryIndex(slot);
            }
            if (temporary) {
                // The stored header never holds this process's temporary indexes; taking it in
                // as a changed header puts them back into their slots. Nobody else writes the
                // header meanwhile (this runs under the transaction lock), so one more step of
                // the counter in memory makes it differ from the stored one.
                indexFile_->MarkHeaderChanged();
                indexFile_->HeaderChanged();
            } else {
                indexFile_->ReadHeader();
            }
        }
    }
    if (BlobFileInUse()) {
        blobFile_->ClearCache();
        if (trim) blobFile_->TrimCache();
        if (reread) blobFile_->ReadHeader();
    }
}

// ---- Transaction steps -------------------------------------------------------------------------

void TDataTable::BeginTransaction() {
    if (ReadOnly || inTransaction_) return;
    if (!IsRemote()) {
        if (Exclusive) WriteBuffers(false, false, false, false, false);
        if (indexFile_->IsOpen) indexFile_->WritePages(true);
    }
    inTransaction_ = true;
    TransactionLock();
}

void TDataTable::PrepareCommit() {
    if (IsRemote() || ReadOnly || !inTransaction_) return;
    WriteLock();
}

void TDataTable::CommitBuffers(bool end, bool forceFlush) {
    if (IsRemote() || ReadOnly || !inTransaction_) return;
    inTransaction_ = false;
    try {
        WriteBuffers(end, false, false, false, forceFlush);
        if (indexFile_->IsOpen) indexFile_->WritePages(true);
    } catch (...) {
        inTransaction_ = true;
        throw;
    }
    inTransaction_ = true;
}

void TDataTable::FinishCommit(bool end) {
    if (ReadOnly || !inTransaction_) return;
    TFirstFailure failure;
    if (end) {
        // Each release runs even when an earlier one is refused.
        if (!IsRemote()) failure.Run([&] { WriteUnlock(); });
        failure.Run([&] { TransactionUnlock(); });
        inTransaction_ = false;
    } else {
        const bool transactionLock = TransactionLockHeld;
        inTransaction_ = false;
        TransactionLockHeld = false;
        failure.Run([&] { UnlockRecords(true); });
        inTransaction_ = true;
        TransactionLockHeld = transactionLock;
        if (!IsRemote()) failure.Run([&] { WriteUnlock(); });
    }
    failure.Rethrow();
}

void TDataTable::RollbackTransaction() {
    if (ReadOnly || !inTransaction_) return;
    inTransaction_ = false;
    TFirstFailure failure;
    if (!IsRemote()) {
        failure.Run([&] { DiscardBuffers(true, true); });
        if (indexFile_->IsOpen) indexFile_->ClearCache(true);
    }
    failure.Run([&] { TransactionUnlock(); });
    failure.Rethrow();
}

}  // namespace kavori
