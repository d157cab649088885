/*
 * Runs one shared table as a set of three files, data, index and BLOB, that are opened, locked,
 * cached, written and closed together. Opens are counted: the first loads the files, and the last
 * one outside a transaction closes them. Under a lock the stored headers are compared with those
 * in memory, and caches that another process has outdated are dropped before anything is read from
 * them. While a transaction runs, changes stay in the buffers; commit goes through PrepareCommit,
 * CommitBuffers and FinishCommit in that order, and rollback throws the buffers away. Record locks
 * are tracked in bitmaps, and unlocks asked for during a transaction wait until it ends.
 */
#include "engine/core/data_table.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <cstring>
#include <exception>
#include <thread>

#include "engine/core/data_directory.h"
#include "engine/core/engine_session.h"
#include "engine/core/first_failure.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/collation.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/field_keys.h"
#include "engine/storage/utilities.h"

namespace kavori {
namespace {

// Cuts every byte up to and including the space from both ends, so tabs and line breaks go too. A
// name of blanks alone gives an empty view. The result points into the caller's text and must not
// outlive it.
std::string_view TrimmedName(std::string_view text) {
    size_t first = 0;
    size_t last = text.size();
    while (first < last && static_cast<unsigned char>(text[first]) <= ' ') ++first;
    while (last > first && static_cast<unsigned char>(text[last - 1]) <= ' ') --last;
    return text.substr(first, last - first);
}

}  // namespace

// ---- Construction and naming ----------------------------------------------------------------

// The record bitmaps grow with the first record locked or held (SizeBitmaps).
TDataTable::TDataTable(TDataDirectory* directory) : OwnerDirectory(directory), Key(LookupKey({})) {
    // Data is built first and gets this table while Indexes and Blobs are still null, so what the
    // files call back must bear a missing neighbour.
    Data = std::make_unique<TDataFile>(this);
    Indexes = std::make_unique<TIndexFile>(*this);
    Blobs = std::make_unique<TBlobFile>(this);
}

TDataTable::~TDataTable() {
    // Whatever opens remain, the files close now.
    OpenCount = 0;
    // Close stops early while a transaction is marked or opens remain; with both cleared it goes
    // on to the files. Its own decrement stays at 0.
    TransactionStarted = false;
    try {
        Close(true);
    } catch (...) {
        // Nothing can be reported from here; the files close with their objects below.
    }
    Blobs.reset();
    Indexes.reset();
    Data.reset();
}

void TDataTable::SetName(std::string_view name) {
    if (Name == name) return;
    Name = std::string(name);
    // The key is worked out together with the name so the two cannot differ. Name itself keeps the
    // caller's spelling, which is what file names and error messages use.
    Key = LookupKey(Name);
}

void TDataTable::SetExclusive(bool value) { Exclusive = value; }
void TDataTable::SetInMemory(bool value) { InMemory = value; }
void TDataTable::SetTemporary(bool value) { Temporary = value; }
void TDataTable::SetRepairOpen(bool value) { RepairOpen = value; }

void TDataTable::IncOpenCount() { ++OpenCount; }

// The floor at 0 matters because Close takes one off without asking, also when the destructor has
// already zeroed the count.
void TDataTable::DecOpenCount() {
    if (OpenCount > 0) --OpenCount;
}

// CountedOpens is separate from OpenCount: Close decides by OpenCount alone when the files go.
void TDataTable::AddRef() { ++CountedOpens; }

void TDataTable::Release() {
    if (CountedOpens > 0) --CountedOpens;
}

bool TDataTable::IsRemote() const { return OwnerDirectory != nullptr && OwnerDirectory->IsRemote(); }

std::string TDataTable::GetDirectoryName() const { return OwnerDirectory ? OwnerDirectory->GetName() : std::string(); }

TDataSession* TDataTable::Session() const { return OwnerDirectory ? OwnerDirectory->Session() : nullptr; }

std::string TDataTable::LookupKey(std::string_view name) {
    return AnsiUpperCase(ForceFileExt(TrimmedName(name), ".DAT", ".DAT"));
}

// Puts the directory's path before the trimmed name. The in-memory database has an empty path, so
// its names stay bare, and a name starting with '/' is taken as complete.
std::string TDataTable::FileNameIn(const TDataDirectory* directory, std::string_view tableName,
                                   std::string_view ext) {
    std::string name = ForceFileExt(TrimmedName(tableName), ".DAT", ext);
    // A name that names its own folder is not placed in the directory.
    if (directory == nullptr || (!name.empty() && name.front() == '/')) return name;
    std::string path;
    path.reserve(directory->Path.size() + name.size());
    path.append(directory->Path).append(name);
    return path;
}

std::string TDataTable::FileNameWithExt(std::string_view ext) const { return FileNameIn(OwnerDirectory, Name, ext); }

// Hands the table's name and open flags to its three files. The setters above change the table's
// fields alone, so a new name or flag reaches the files when this runs: at open, creation,
// deletion and rename.
void TDataTable::SetFileNames() {
    std::string names[3] = {FileNameWithExt(".DAT"), FileNameWithExt(".IDX"), FileNameWithExt(".BLB")};
    TFileHandler* files[3] = {Data.get(), Indexes.get(), Blobs.get()};
    for (int i = 0; i < 3; ++i) {
        files[i]->FileName = std::move(names[i]);
        files[i]->Exclusive = Exclusive;
        files[i]->InMemory = InMemory;
        files[i]->Temporary = Temporary;
    }
}

void TDataTable::SetFileLockRetries(const TFileLockRetries& retries) {
    // Zero or negative attempts become one, so a lock is tried at least once.
    const int32_t attempts = std::max<int32_t>(retries.Attempts, 1);
    Data->TableLockAttempts = attempts;
    Data->TableLockWaitMs = retries.WaitMs;
    Data->SleepMs = retries.Sleep;
    Indexes->LockRetryCount = attempts;
    Indexes->LockRetryWaitMs = static_cast<int32_t>(retries.WaitMs);
    // The function and the wait are copied into the callbacks, which outlive the caller's
    // `retries`. Without a sleep function the index file gets an empty callback, while the BLOB
    // callback falls back to sleeping the thread.
    auto sleep = retries.Sleep;
    if (sleep != nullptr) {
        Indexes->SleepProc = [sleep](int32_t ms) { sleep(static_cast<uint32_t>(ms)); };
    } else {
        Indexes->SleepProc = nullptr;
    }
    Blobs->LockAttempts = attempts;
    const uint32_t wait = retries.WaitMs;
    Blobs->LockWait = [sleep, wait] {
        if (sleep != nullptr) sleep(wait);
        else std::this_thread::sleep_for(std::chrono::milliseconds(wait));
    };
}

void TDataTable::RaiseTableError(uint16_t code) const {
    RaiseEngineError(code, {}, {}, GetDirectoryName(), Name);
}

// ---- Settings the files read -------------------------------------------------------------------

TTableSettings TDataTable::Settings() const {
    // A table without a directory or session keeps the defaults of TTableSettings.
    TTableSettings settings;
    if (const TDataSession* session = Session()) {
        settings.RecordCacheSize = session->RecordCacheSize;
        settings.RecordCacheCount = session->RecordCacheCount;
        settings.IndexCacheBytes = session->IndexCacheSize;
        settings.BlobCacheSize = session->BlobCacheSize;
        settings.BlobCacheCount = session->BlobCacheCount;
        settings.ForceBufferFlush = session->ForceBufferFlush;
        settings.StrictChangeDetection = session->StrictChangeDetection;
    }
    return settings;
}

// Indexes can be null here: it is made after Data and freed before it.
bool TDataTable::KeepsInsertionOrder() const { return Indexes && Indexes->IsOpen && Indexes->IsInsertionOrdered(); }

std::optional<TScramblerKey> TDataTable::EncryptionKey() const {
    if (!Data || !Data->IsEncrypted()) return std::nullopt;
    return TableDataKey();
}

std::string TDataTable::PrivateDirectory() const {
    const TDataSession* session = Session();
    return session ? session->GetPrivateDir() : GetTempDir();
}

std::span<const TFieldDescImage> TDataTable::Fields() const {
    if (!Data) return {};
    return Data->FieldDescImages();
}

// The gate for the BLOB steps below. BLOB fields alone are not enough, since an open for repair
// may leave the BLOB file closed. Data is asked first because the field count comes from it.
bool TDataTable::BlobFileInUse() const {
    return Data->IsOpen && Data->GetBlobFieldCount() > 0 && Blobs->IsOpen;
}

// ---- Opening and closing -----------------------------------------------------------------------

std::vector<TFileHandler*> TDataTable::FilesInUse() const {
    // Goes by the BLOB fields of the definition and not by whether the file is open, unlike
    // BlobFileInUse.
    std::vector<TFileHandler*> files{Data.get(), Indexes.get()};
    if (Data->GetBlobFieldCount() > 0) files.push_back(Blobs.get());
    return files;
}

// Lets a newly created temporary table stay open as it is, instead of being closed and opened
// again. The count must be exactly 1, the open that CreateFiles made. All files are asked before
// the first is marked, so a refusal leaves the table as it was.
bool TDataTable::KeepCreatedOpen() {
    if (IsRemote() || !FilesOpen || OpenCount != 1 || !Temporary || !Exclusive || InMemory) return false;
    const std::vector<TFileHandler*> files = FilesInUse();
    if (!std::all_of(files.begin(), files.end(), [](const TFileHandler* file) { return file->IsProcessTemporary(); }))
        return false;
    for (TFileHandler* file : files) file->GoWithLastClose();
    return true;
}

// Keeps the definition and a byte copy of the structure made from it. Call it while the structure
// is still as created, because StructureAsMade compares with this copy later.
void TDataTable::RememberDefinition(TTableDefinition definition) {
    MadeFrom = std::make_unique<TTableDefinition>(std::move(definition));
    MadeStructure.clear();
    ForEachStructurePart(
        [&](const uint8_t* bytes, size_t n) { MadeStructure.insert(MadeStructure.end(), bytes, bytes + n); });
}

// Feeds the bytes that fix the table's structure to `part` in one set order. The copy and the
// later comparison both come through here, so they cover the same bytes.
template <class Part>
void TDataTable::ForEachStructurePart(Part&& part) const {
    for (const TFieldDescImage& field : Data->FieldDescImages()) part(field.data(), field.size());
    const uint8_t counts[] = {static_cast<uint8_t>(Indexes->GetIndexCount()), Indexes->IsInsertionOrdered()};
    part(counts, sizeof counts);
    // Root, free-list and parameter pages come and go with the contents.
    for (uint8_t slot = 0; slot < kIndexSlotCount; ++slot) {
        const uint8_t* desc = Indexes->Descriptor(slot);
        part(desc, kIdxDescRootPageOfs);
        part(desc + kIdxDescTemporaryOfs, 1);
    }
}

bool TDataTable::StructureAsMade() const {
    size_t at = 0;
    bool same = true;
    ForEachStructurePart([&](const uint8_t* bytes, size_t n) {
        // Once `same` is false nothing more is compared, and the length test comes before memcmp,
        // so a longer structure cannot read past the copy.
        same = same && at + n <= MadeStructure.size() && std::memcmp(MadeStructure.data() + at, bytes, n) == 0;
        at += n;
    });
    // Catches a structure that has become shorter: with 300 bytes remembered and 260 walked, every
    // part may match and the answer is still false.
    return same && at == MadeStructure.size();
}

// Turns a temporary table that is closing for the last time into an empty one kept for reuse. On
// false the table is still open and counted, and the caller closes it as usual. On true the count
// is 0 while FilesOpen stays set, so a later Open just counts, which is why LeaveSpare must bring
// the files back first.
bool TDataTable::BecomeSpare() {
    if (!MadeFrom || IsRemote() || !FilesOpen || OpenCount != 1 || TransactionStarted || !Temporary || !Exclusive ||
        InMemory || ReadOnly) {
        return false;
    }
    // A temporary index sets its descriptor's flag, which the structure holds.
    if (!StructureAsMade()) return false;
    // Only files of this process still in memory are withdrawn.
    const std::vector<TFileHandler*> files = FilesInUse();
    // All files are withdrawn or none: when files[2] refuses, files[1] and then files[0] are
    // restored.
    for (size_t n = 0; n < files.size(); ++n) {
        if (files[n]->WithdrawFile()) continue;
        // Back under the names nobody could take meanwhile.
        while (n > 0) files[--n]->RestoreFile();
        return false;
    }
    // Should the emptying fail, the close that follows releases the files without the list. The
    // emptied headers stay in memory, marked modified: nobody reads a withdrawn file, and the next
    // write of the table's buffers stores them.
    EmptyTable();
    ReleaseAllLocks();
    DecOpenCount();
    Written = false;
    Spare = true;
    return true;
}

bool TDataTable::LeaveSpare() {
    assert(Spare);
    Spare = false;
    bool restored = true;
    // RestoreFile stands before the && so that it runs for each file even after one has failed.
    // One failure makes the whole result false.
    for (TFileHandler* file : FilesInUse()) restored = file->RestoreFile() && restored;
    return restored;
}

// The first open loads the files; later ones are counted and return. A failed open takes its count
// back through Close and raises the error that stopped it.
void TDataTable::Open() {
    IncOpenCount();
    if (FilesOpen) return;
    // The cursor reads the headers of a remote table from the server's reply.
    if (IsRemote()) {
        FilesOpen = true;
        return;
    }
    try {
        IndexWasMissing = false;
        // Set before the files are opened, because Close in the handler below returns at once
        // without it and would leave the files that did open.
        FilesOpen = true;
        SetFileNames();
        Data->Open();
        Indexes->SetRepairOpen(RepairOpen);
        try {
            Indexes->Open();
        } catch (const EKAVORIEngineError& e) {
            if (e.ErrorCode != KAVORI_OSENOENT) throw;
            // Only a missing index file gets here; other errors go on up. The mark lasts until the
            // files close and keeps CheckHeaders from checking the index made here, which holds no
            // entries for the records in the data file.
            IndexWasMissing = true;
            Indexes->CreateFile();
            Indexes->WriteHeader(true);
            // The new file is closed and opened again so that it goes through the same opening as
            // an existing one.
            Indexes->Close();
            Indexes->Open();
        }
        const int32_t blockSize = Data->GetBlobBlockSize();
        const int32_t storedBlockSize = LoadLE<int32_t>(&Data->HeaderImage()[dhBlobBlockSize]);
        const bool checkedBlockSize = IsUsableBlobBlockSize(storedBlockSize) && blockSize >= kMinCheckedBlobBlockSize;
        // An ordinary open goes on to the BLOB file whatever the block size. A repair skips it
        // when the size stored in the header is unusable or the size in use is below the checked
        // minimum; the file then stays closed and BlobFileInUse answers false.
        if (Data->GetBlobFieldCount() > 0 && !(RepairOpen && !checkedBlockSize)) {
            Blobs->SetBlockSize(Data->GetBlobBlockSize());
            try {
                Blobs->Open();
            } catch (const EKAVORIEngineError& e) {
                // The repair reports a missing BLOB file, or one without a header, and makes it anew.
                if (!RepairOpen || (e.ErrorCode != KAVORI_OSENOENT && e.ErrorCode != KAVORI_HEADERCORRUPT)) throw;
            }
        }
    } catch (...) {
        // An error of the clean-up is dropped, so the `throw` below passes on the one that stopped
        // the open.
        try {
            Close(true);
        } catch (...) {
        }
        throw;
    }
    const bool blob = Data->GetBlobFieldCount() > 0;
    ReadOnlyAttribute = Data->ReadOnlyAttribute || Indexes->ReadOnlyAttribute ||
                        (blob && Blobs->ReadOnlyAttribute);
    // The two flags differ in effect: ReadOnlyAttribute turns locking off altogether, while
    // ReadOnly stops writing and transactions. A table that is read-only without the attribute
    // still takes read locks.
    ReadOnly = ReadOnlyAttribute || Data->ReadOnly || Indexes->ReadOnly || (blob && Blobs->ReadOnly);
    ReadSlotIndex = ReadSlotBlob = AltSlotIndex = AltSlotBlob = 0;
}

void TDataTable::ReleaseAllLocks() {
    // Every lock goes, whatever refuses.
    TFirstFailure ignored;
    ignored.Run([&] { UnlockRecords(false); });
    HeldRecords.ClearAll();
    ignored.Run([&] { ReadUnlock(); });
    ignored.Run([&] { AltReadUnlock(); });
    ignored.Run([&] { WriteUnlock(); });
    // Cleared by hand because a refused read unlock raises before it clears its own mark.
    ReadLockHeld = AltReadLockHeld = WriteLockHeld = TrustedReads = false;
    ReadSlotIndex = ReadSlotBlob = AltSlotIndex = AltSlotBlob = 0;
}

// Ends one open. In a transaction the files stay even when the count reaches 0, since the commit
// still has to write the buffers. `discard` has an effect on exclusive temporary tables alone;
// another exclusive table writes its buffers whatever the caller asks.
void TDataTable::Close(bool discard) {
    if (!FilesOpen) return;
    DecOpenCount();
    if (TransactionStarted || OpenCount > 0) return;
    if (IsRemote()) {
        TFirstFailure ignored;
        ignored.Run([&] { UnlockRecords(false); });
        HeldRecords.ClearAll();
        FilesOpen = false;
        return;
    }
    if (Exclusive && !ReadOnly) {
        if (Temporary && discard)
            DiscardBuffers(true, false);
        else
            WriteBuffers({.Trim = true});
    }
    // Closing the files releases their locks in any case.
    ReleaseAllLocks();
    // Each file is closed even when one before it fails, and the marks are cleared before the
    // first error goes up, so the object ends up closed either way.
    TFirstFailure closing;
    closing.Run([&] { Indexes->Close(); });
    closing.Run([&] { Blobs->Close(); });
    closing.Run([&] { Data->Close(); });
    IndexWasMissing = false;
    Written = false;
    FilesOpen = false;
    closing.Rethrow();
}

// ---- Table files -------------------------------------------------------------------------------

void TDataTable::CreateFiles(const TTableDefinition& definition) {
    // The creation counts as the first open, and the table stays open when this returns.
    IncOpenCount();
    FilesOpen = true;
    bool dataMade = false;
    bool indexMade = false;
    bool blobMade = false;
    try {
        // The server makes the files of a remote table.
        if (IsRemote()) return;
        if (definition.Indexes.empty()) RaiseEngineError(KAVORI_INVALIDIDXDESC, {}, {}, GetDirectoryName(), Name);
        // Indexes[0] is the primary index and the secondary ones follow it, so a list of 3
        // descriptors allows at most 2 secondary indexes. Without this test the loop below would
        // read past the list.
        if (definition.SecondaryIndexCount > kMaxSecondaryIndexes ||
            definition.SecondaryIndexCount >= definition.Indexes.size()) {
            RaiseEngineError(KAVORI_INDEXLIMIT, {}, {}, GetDirectoryName(), Name);
        }
        SetFileNames();
        Data->InitHeader(definition.LanguageId, definition.SortId, definition.UserMajorVersion,
                              definition.UserMinorVersion, definition.Encrypted, definition.Password,
                              definition.Description, definition.BlobBlockSize, definition.Fields);
        // Each flag is set after its step has succeeded. When InitHeader raises, perhaps over a
        // file already there, the handler therefore deletes nothing it did not make.
        dataMade = true;
        Indexes->CreateFile();
        indexMade = true;
        Indexes->SetPrimaryIndexDesc(definition.Indexes[0].data());
        for (size_t i = 1; i <= definition.SecondaryIndexCount; ++i) Indexes->AddIndexDesc(definition.Indexes[i].data());
        // The list may end before kSysTextSlot; that slot is then left alone.
        if (definition.Indexes.size() > kSysTextSlot) Indexes->SetIndexDesc(kSysTextSlot, definition.Indexes[kSysTextSlot].data());
        if (Data->GetBlobFieldCount() > 0) {
            Blobs->SetBlockSize(Data->GetBlobBlockSize());
            Blobs->CreateFile();
            blobMade = true;
        }
    } catch (...) {
        // No half-made table stays behind: the files made here go again.
        TFileHandler* made[3] = {dataMade ? Data.get() : nullptr, indexMade ? Indexes.get() : nullptr,
                                 blobMade ? Blobs.get() : nullptr};
        for (TFileHandler* file : made) {
            if (file == nullptr) continue;
            try {
                file->Close();
                file->DeleteFile();
            } catch (...) {
            }
        }
        try {
            // This also reaches the file whose creation failed part way, which the loop above
            // leaves out.
            Data->Close();
            Indexes->Close();
            Blobs->Close();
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
    Data->DeleteFile();
    // The index or BLOB file may not be there, as with a table that has no BLOB fields; its
    // absence is no error.
    if (Indexes->FileExists()) Indexes->DeleteFile();
    if (Blobs->FileExists()) Blobs->DeleteFile();
}

// Works out the targets, checks them all, then renames file by file and undoes the finished
// renames when one fails. With `backup` the files take the backup extensions and older backups are
// replaced.
void TDataTable::RenameFiles(std::string_view newName, bool backup, bool dataFileLast) {
    SetFileNames();
    std::string target(TrimmedName(newName));
    // In-memory files are named like disk files (the directory path first), so they are renamed
    // the same way.
    if (target.empty() || target.find_first_of(":/\\") == std::string::npos) {
        // A bare name lands in this directory; one with a colon or slash is taken as a path of its
        // own.
        target = (OwnerDirectory ? OwnerDirectory->Path : std::string()) + target;
    }
    static constexpr std::string_view kTableExts[3] = {".DAT", ".IDX", ".BLB"};
    static constexpr std::string_view kBackupExts[3] = {".DBK", ".IBK", ".BBK"};
    TFileHandler* files[3] = {Data.get(), Indexes.get(), Blobs.get()};
    int order[3] = {0, 1, 2};
    // Turns 0, 1, 2 into 1, 2, 0: index, BLOB, data. The table counts as existing by its .DAT
    // file, so it appears under the new name once the other files are in place.
    if (dataFileLast) std::rotate(order, order + 1, order + 3);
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
            // The keys ignore case, so a rename from "unit" to "UNIT" passes even where the file
            // system reports the target as existing.
            if (FileExistsShared(targets[i], InMemory) && LookupKey(targets[i]) != LookupKey(files[i]->FileName)) {
                RaiseEngineError(KAVORI_OSUNKNOWN, {}, {}, GetDirectoryName(), targets[i]);
            }
        }
    }
    std::string original[3];
    int renamed = 0;
    try {
        // `renamed` follows n after a step has finished. If the third rename raises it is 2, and
        // the handler undoes steps 1 and 0, in that order.
        for (int n = 0; n < 3; ++n, renamed = n) {
            const int i = order[n];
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
        for (int n = renamed - 1; n >= 0; --n) {
            const int i = order[n];
            if (!exists[i]) continue;
            try {
                files[i]->RenameFile(original[i]);
            } catch (...) {
            }
        }
        SetFileNames();
        throw;
    }
    // Name is not changed here, so this points the files at the table's old names again. A caller
    // that goes on with the object under the new name has to call SetName.
    SetFileNames();
}

void TDataTable::EmptyFiles() {
    if (Data->IsOpen) Data->Empty();
    if (Indexes->IsOpen) Indexes->Empty();
    if (BlobFileInUse()) Blobs->Empty();
}

void TDataTable::EmptyTable() {
    EmptyFiles();
    // The headers must not be reread: the emptied ones may exist in memory alone, and the stored
    // ones would bring the old contents back.
    DiscardBuffers(true, false);
}

// Cached pages have to reach the index file before it is copied. In a transaction WriteBuffers
// merely marks headers, so the copy would lack the pending changes.
void TDataTable::BackupIndexFile() {
    WriteBuffers();
    Indexes->CopyToFile(FileNameWithExt(".IBK"));
}

// `keep` true leaves the current index file as it is; false copies the backup over it. The backup
// is deleted last, after it has been read back.
void TDataTable::RestoreIndexFile(bool keep, bool deleteBackup) {
    const std::string backupName = FileNameWithExt(".IBK");
    if (!keep) {
        Indexes->CopyFromFile(backupName);
        // The restored pages and header replace whatever was cached.
        Indexes->ClearCache(false);
        Indexes->ReadHeader();
    }
    if (deleteBackup && FileExistsShared(backupName, InMemory)) {
        TFileHandler backupFile;
        backupFile.InMemory = InMemory;
        backupFile.FileName = backupName;
        backupFile.DeleteFile();
    }
}

void TDataTable::CheckHeaders() {
    Data->CheckHeader();
    if (!IndexWasMissing) Indexes->CheckHeader();
    if (BlobFileInUse()) Blobs->CheckHeader();
}

void TDataTable::CheckVersions() {
    Data->CheckVersion();
    Indexes->CheckVersion();
    if (BlobFileInUse()) Blobs->CheckVersion();
}

TSortResult TDataTable::SortToTemp(std::span<const TFieldDescImage> sortFields, bool caseInsensitive, bool distinct,
                                   const TSortCallbacks& callbacks, int32_t recordLimit) {
    return Data->SortToTemp(sortFields, caseInsensitive, distinct, callbacks, recordLimit, PrivateDirectory());
}

bool TDataTable::FreeBlobBlocks(TBlobCursorContext* cursor, int32_t& firstBlock, bool acceptForeignIds,
                                int32_t recordNo, int32_t blobId) {
    // Without a BLOB file in use there is nothing to free, which counts as success.
    if (!BlobFileInUse()) return true;
    return Blobs->FreeBlobBlocks(cursor, firstBlock, acceptForeignIds, recordNo, blobId);
}

bool TDataTable::FreeBlockChain(TBlobCursorContext* cursor, TBlock* first, bool acceptForeignIds, int32_t recordNo,
                                int32_t blobId, int32_t expectedCount) {
    if (!BlobFileInUse()) return true;
    return Blobs->FreeBlockChain(cursor, first, acceptForeignIds, recordNo, blobId, expectedCount);
}

// ---- Locks -------------------------------------------------------------------------------------

bool TDataTable::TakeReadLock(bool& held, uint16_t& indexSlot, uint16_t& blobSlot) {
    // The result does not tell whether a lock was taken but whether another process had changed
    // the table, so that cached data was dropped. It is false as well where no lock is needed: on
    // an exclusive table, or one whose files cannot be written.
    if (Exclusive || ReadOnlyAttribute) return false;
    // Trust stands in for the second shared lock: a read from the files takes that lock first.
    if (TrustedReads || HoldsAnyLock()) return false;
    int32_t slot = 0;
    if (!Indexes->ReadLock(slot)) RaiseTableError(KAVORI_LOCKTIMEOUT);
    indexSlot = static_cast<uint16_t>(slot);
    if (BlobFileInUse()) {
        int32_t blob = 0;
        if (!Blobs->ReadLock(blob)) {
            // Give back the part already taken: a stray slot would keep every writer out.
            Indexes->ReadUnlock(indexSlot);
            indexSlot = 0;
            RaiseTableError(KAVORI_LOCKTIMEOUT);
        }
        blobSlot = static_cast<uint16_t>(blob);
    }
    // Set before the headers are compared, because DropReadLock in the handler does nothing for a
    // lock not marked as held.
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

// Releases in the reverse order of taking. A slot is cleared after its unlock has succeeded, so
// after a refusal `held` stays set and another call tries just what is left. BLOB slot 0 means no
// BLOB lock was taken.
void TDataTable::DropReadLock(bool& held, uint16_t& indexSlot, uint16_t& blobSlot) {
    if (!held) return;
    if (blobSlot != 0) {
        if (BlobFileInUse() && !Blobs->ReadUnlock(blobSlot)) RaiseTableError(KAVORI_UNLOCKFAILED);
        blobSlot = 0;
    }
    if (!Indexes->ReadUnlock(indexSlot)) RaiseTableError(KAVORI_UNLOCKFAILED);
    indexSlot = 0;
    held = false;
}

bool TDataTable::ReadLock() { return TakeReadLock(ReadLockHeld, ReadSlotIndex, ReadSlotBlob); }
void TDataTable::ReadUnlock() { DropReadLock(ReadLockHeld, ReadSlotIndex, ReadSlotBlob); }
bool TDataTable::AltReadLock() {
    // Trust has to end first, otherwise TakeReadLock would see it and return without locking.
    TrustedReads = false;
    return TakeReadLock(AltReadLockHeld, AltSlotIndex, AltSlotBlob);
}

void TDataTable::AltReadUnlock() {
    TrustedReads = false;
    DropReadLock(AltReadLockHeld, AltSlotIndex, AltSlotBlob);
}

// Stands in for the second read lock when the caches are proved current by their counters alone.
// On false nothing is held and the caller has to take the lock. The trust ends with AltReadLock,
// AltReadUnlock or ReleaseAllLocks.
bool TDataTable::TrustCachedReads() {
    assert(!TrustedReads);
    if (Exclusive || ReadOnlyAttribute || IsRemote()) return false;
    if (HoldsAnyLock()) return false;
    // The checks SyncHeaders makes under the lock, each of which must find nothing changed. A writer
    // in the middle of its commit may have written pages but not yet moved its counters: the caches
    // still hold the committed state before it, and nothing is read from the files without the lock.
    if (Indexes->IsOpen && !Indexes->StoredCounterIsCurrent()) return false;
    if (Data->IsOpen && !Data->StoredCounterIsCurrent()) return false;
    if (BlobFileInUse() && !Blobs->StoredCounterIsCurrent()) return false;
    TrustedReads = true;
    return true;
}

bool TDataTable::WriteLock() {
    if (WriteLockHeld || Exclusive || ReadOnlyAttribute) return false;
    // The table byte keeps other writers out. A transaction already holds it, so it is neither
    // taken again here nor given back on failure. The order is byte, index, BLOB, and a refusal
    // returns the parts already taken.
    const bool byte = !TransactionLockHeld;
    if (byte && !Data->LockTableByte()) RaiseTableError(KAVORI_LOCKTIMEOUT);
    if (!Indexes->WriteLock()) {
        if (byte) Data->UnlockTableByte();
        RaiseTableError(KAVORI_LOCKTIMEOUT);
    }
    if (BlobFileInUse() && !Blobs->WriteLock()) {
        Indexes->WriteUnlock();
        if (byte) Data->UnlockTableByte();
        RaiseTableError(KAVORI_LOCKTIMEOUT);
    }
    WriteLockHeld = true;
    // The headers were compared when the transaction took its lock, and no other writer has got in
    // since. Comparing again could take this process's own pending changes for foreign ones and
    // drop them from the caches.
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
    if (BlobFileInUse() && !Blobs->WriteUnlock()) refused = true;
    if (!Indexes->WriteUnlock()) refused = true;
    // In a transaction the table byte stays locked here; TransactionUnlock gives it back.
    if (!TransactionLockHeld && !Data->UnlockTableByte()) refused = true;
    // The parts are released as far as they can be; trying again would only be refused again.
    WriteLockHeld = false;
    if (refused) RaiseTableError(KAVORI_LOCKTIMEOUT);
}

void TDataTable::TransactionLock() {
    if (TransactionLockHeld || ReadOnlyAttribute) return;
    // Exclusive and remote tables lock no byte, yet the mark is still set for them. On a remote
    // table it is what makes UnlockRecord put its releases off.
    const bool shared = !IsRemote() && !Exclusive;
    if (shared && !Data->LockTableByte()) RaiseTableError(KAVORI_LOCKTIMEOUT);
    TransactionLockHeld = true;
    if (!shared) return;
    try {
        SyncHeaders();
    } catch (...) {
        // The table byte goes back before the error leaves, so a transaction that could not start
        // keeps no writer out.
        Data->UnlockTableByte();
        TransactionLockHeld = false;
        throw;
    }
}

void TDataTable::TransactionUnlock() {
    if (!TransactionLockHeld) return;
    const bool shared = !IsRemote() && !Exclusive;
    if (shared && !Data->UnlockTableByte()) RaiseTableError(KAVORI_LOCKTIMEOUT);
    // Must be cleared before UnlockRecords, because UnlockRecord would otherwise see the
    // transaction and defer the release once more.
    TransactionLockHeld = false;
    if (!Exclusive) UnlockRecords(true);
}

// Brings the three bitmaps to one size, so a position found in one can be tested in the others.
// With 10 physical records, record 3 gives a size of 11 and record 50 a size of 50.
void TDataTable::SizeBitmaps(int32_t recordNo) {
    int32_t count = std::max(recordNo, Data->IsOpen ? Data->GetPhysicalRecordCount() + 1 : 0);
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
    // Numbers outside the bitmap were never marked, so there is nothing to clear and no reason to
    // grow it.
    if (recordNo >= 1 && recordNo <= HeldRecords.RecordCount()) HeldRecords.ClearBit(recordNo);
}

bool TDataTable::IsRecordHeld(int32_t recordNo) const { return HeldRecords.IsSet(recordNo); }

void TDataTable::MarkRecordLocked(int32_t recordNo) {
    SizeBitmaps(recordNo);
    LockedRecords.SetBit(recordNo);
    // A deferred unlock left from an earlier lock of this record must not release the new one.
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

// Locks one record and tells whether cached data was dropped on the way, in which case the
// caller's copy of the record may be old. A read lock still held on success is not released here.
bool TDataTable::LockRecord(int32_t recordNo) {
    if (Exclusive || ReadOnlyAttribute) return false;
    if (recordNo <= 0) RaiseTableError(KAVORI_RECLOCKFAILED);
    if (TransactionLockHeld && IsRecordLocked(recordNo)) {
        // Still held from earlier in the transaction: locked again, its deferred unlock is
        // cancelled, so the end of the transaction does not release a record being edited.
        MarkRecordLocked(recordNo);
        return false;
    }
    // The server locks the records of a remote table; only the bookkeeping is kept here.
    if (IsRemote()) {
        MarkRecordLocked(recordNo);
        return false;
    }
    const TDataSession* session = Session();
    const bool strict = session != nullptr && session->StrictChangeDetection;
    const uint32_t retries = session ? session->LockRetryCount : kDefaultLockRetryCount;
    const uint32_t wait = session ? session->LockWaitTime : kDefaultLockWaitTime;
    // With strict change detection the first try is made without looking for changes, so success
    // at once returns false.
    bool changed = strict ? false : ReadLock();
    uint32_t attempts = 0;
    for (;;) {
        if (Data->LockRecordByte(recordNo)) {
            MarkRecordLocked(recordNo);
            return changed;
        }
        // Let the holder of the record write while we wait.
        ReadUnlock();
        // With 3 retries the byte is tried 4 times with 3 waits between; with 0 a single refusal
        // raises.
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
        // Only noted, also for a record that is not locked: the release walks LockedRecords, so a
        // note without a lock has no effect.
        DeferredUnlocks.SetBit(recordNo);
        return;
    }
    if (!IsRecordLocked(recordNo)) RaiseTableError(KAVORI_UNLOCKFAILED);
    if (!IsRemote() && !Data->UnlockRecordByte(recordNo)) RaiseTableError(KAVORI_UNLOCKFAILED);
    // Cleared after the byte is released, so a refused unlock leaves the record known as locked.
    ClearRecordLocked(recordNo);
}

// With `deferredOnly` just the records whose unlock was asked for during the transaction go, and
// those still being edited stay locked. Call it with TransactionLockHeld cleared, or each unlock
// is merely deferred.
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
    // A changed index header drops the data cache too, without asking the data file. Only when the
    // index is unchanged is the data header compared by itself. The BLOB file is judged on its own
    // in both cases.
    bool changed = false;
    if (Indexes->IsOpen && Indexes->HeaderChanged()) {
        Indexes->ClearCache(false);
        if (Data->IsOpen) {
            Data->ReadHeader();
            Data->ClearCache();
        }
        changed = true;
    } else if (Data->IsOpen && Data->HeaderChanged()) {
        Data->ClearCache();
        changed = true;
    }
    if (BlobFileInUse() && Blobs->HeaderChanged()) {
        Blobs->ClearCache();
        changed = true;
    }
    return changed;
}

int32_t TDataTable::GetDataChangeCounter() const { return Data->GetChangeCounter(); }
int32_t TDataTable::GetIndexChangeCounter() const { return Indexes->GetChangeCounter(); }

int32_t TDataTable::GetBlobChangeCounter() const {
    if (Data->GetBlobFieldCount() == 0) return 0;
    return Blobs->GetChangeCounter();
}

void TDataTable::MarkHeadersChanged(bool data, bool index, bool blob) {
    if (data && Data->IsOpen) Data->MarkHeaderChanged();
    if (index && Indexes->IsOpen) Indexes->MarkHeaderChanged();
    if (blob && BlobFileInUse()) Blobs->MarkHeaderChanged();
}

// Writes data, index and BLOB file in turn, each followed by a flush if something was written and
// flushing is asked for by the caller or the session.
void TDataTable::WriteBuffers(const TWriteBuffersOptions& options) {
    if (ReadOnly) return;
    if (TransactionStarted) {
        // In a transaction nothing reaches the files; the forced headers are marked changed, so
        // that the commit writes them.
        MarkHeadersChanged(options.ForceData, options.ForceIndex, options.ForceBlob);
        return;
    }
    const bool flush = options.OsFlush || Settings().ForceBufferFlush;
    if (Data->IsOpen) {
        bool wrote = Data->WriteRecords();
        // The call stands left of the ||, so the header is written even when the records already
        // were; the other way round it would be skipped.
        wrote = Data->WriteHeader(options.ForceData) || wrote;
        wrote = Data->WriteFieldDescs() || wrote;
        if (wrote && flush) Data->Flush();
        if (options.Trim) Data->TrimCache();
    }
    if (Indexes->IsOpen) {
        bool wrote = Indexes->WritePages(false);
        wrote = Indexes->WriteHeader(options.ForceIndex) || wrote;
        if (wrote && flush) Indexes->Flush();
        if (options.Trim) Indexes->TrimCache();
    }
    if (BlobFileInUse()) {
        bool wrote = Blobs->WriteBlocks();
        wrote = Blobs->WriteHeader(options.ForceBlob) || wrote;
        if (wrote && flush) Blobs->Flush();
        if (options.Trim) Blobs->TrimCache();
    }
}

bool TDataTable::HasUnwrittenChanges() const {
    return (Data->IsOpen && Data->HasUnwrittenChanges()) || (Indexes->IsOpen && Indexes->HasUnwrittenChanges()) ||
           (BlobFileInUse() && Blobs->HasUnwrittenChanges());
}

// Drops the cached contents of the open files, unwritten changes included. With `reread` the
// stored headers also replace those in memory, which a rollback needs; without it the headers stay
// as they are.
void TDataTable::DiscardBuffers(bool trim, bool reread) {
    if (Data->IsOpen) {
        Data->ClearCache();
        if (trim) Data->TrimCache();
        if (reread) Data->ReadHeader();
    }
    if (Indexes->IsOpen) {
        Indexes->ClearCache(false);
        if (trim) Indexes->TrimCache();
        if (reread) {
            bool temporary = false;
            for (uint8_t slot = 0; slot <= kMaxSecondaryIndexes; ++slot) {
                temporary = temporary || Indexes->IsTemporaryIndex(slot);
            }
            if (temporary) {
                // The stored header never holds this process's temporary indexes; taking it in
                // as a changed header puts them back into their slots. Nobody else writes the
                // header meanwhile (this runs under the transaction lock), so one more step of
                // the counter in memory makes it differ from the stored one.
                Indexes->MarkHeaderChanged();
                Indexes->HeaderChanged();
            } else {
                Indexes->ReadHeader();
            }
        }
    }
    if (BlobFileInUse()) {
        Blobs->ClearCache();
        if (trim) Blobs->TrimCache();
        if (reread) Blobs->ReadHeader();
    }
}

// ---- Transaction steps -------------------------------------------------------------------------

void TDataTable::BeginTransaction() {
    if (ReadOnly || TransactionStarted) return;
    if (!IsRemote()) {
        // An exclusive table may still hold changes made before the transaction. They are written
        // now, since a rollback discards the buffers and would take them along.
        if (Exclusive) WriteBuffers();
        if (Indexes->IsOpen) Indexes->WritePages(true);
    }
    // Set before the lock is asked for: when the lock is refused, RollbackTransaction still
    // accepts this table and clears the mark.
    TransactionStarted = true;
    TransactionLock();
}

// First step of a commit. The directory takes this lock on all tables before it writes any of
// them, so a refused lock is met while no file has been changed.
void TDataTable::PrepareCommit() {
    if (IsRemote() || ReadOnly || !TransactionStarted) return;
    WriteLock();
}

void TDataTable::CommitBuffers(bool end, bool forceFlush) {
    if (IsRemote() || ReadOnly || !TransactionStarted) return;
    // WriteBuffers writes only with this mark cleared. It is set again on both ways out, because
    // FinishCommit and RollbackTransaction ignore a table without it.
    TransactionStarted = false;
    try {
        WriteBuffers({.Trim = end, .OsFlush = forceFlush});
        if (Indexes->IsOpen) Indexes->WritePages(true);
    } catch (...) {
        TransactionStarted = true;
        throw;
    }
    TransactionStarted = true;
}

// Last step of a commit. Remote tables come through too, since their record locks are kept in the
// bitmaps here.
void TDataTable::FinishCommit(bool end) {
    if (ReadOnly || !TransactionStarted) return;
    TFirstFailure failure;
    if (end) {
        // Each release runs even when an earlier one is refused.
        if (!IsRemote()) failure.Run([&] { WriteUnlock(); });
        failure.Run([&] { TransactionUnlock(); });
        TransactionStarted = false;
    } else {
        // The transaction goes on, but its deferred record unlocks are due. The lock's mark is
        // lifted for that moment so UnlockRecord really releases them, then put back; the table
        // byte stays locked throughout.
        const bool transactionLock = TransactionLockHeld;
        TransactionStarted = false;
        TransactionLockHeld = false;
        failure.Run([&] { UnlockRecords(true); });
        TransactionStarted = true;
        TransactionLockHeld = transactionLock;
        if (!IsRemote()) failure.Run([&] { WriteUnlock(); });
    }
    failure.Rethrow();
}

void TDataTable::RollbackTransaction() {
    if (ReadOnly || !TransactionStarted) return;
    TransactionStarted = false;
    TFirstFailure failure;
    // Every change of a transaction stays in the buffers until its commit, and no other writer
    // gets in meanwhile: when none holds a change, the caches are as the files and stay.
    if (!IsRemote() && HasUnwrittenChanges()) {
        ++RollbackCount;
        // Done while the transaction lock is still held, so no other writer can change the headers
        // during the reread.
        failure.Run([&] { DiscardBuffers(true, true); });
        if (Indexes->IsOpen) Indexes->ClearCache(true);
    }
    // Runs even if the discarding failed, so the table byte and the deferred record locks do not
    // outlast the transaction.
    failure.Run([&] { TransactionUnlock(); });
    failure.Rethrow();
}

}  // namespace kavori
