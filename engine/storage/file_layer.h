// The file layer: shared files, handles and byte-range locks.
//
// Every table file goes through this layer. A file is represented once per process by a shared
// file object (TAbstractFile) registered in the process-wide TFileList; each user of the file holds
// one numbered handle of it through a TFileHandler. Files live on disk (TPhysicalFile, one
// descriptor per file per process) or in memory (TMemoryFile, for in-memory tables).
//
// Disk files on Linux:
//  - one descriptor per file, opened O_CLOEXEC; reads and writes use pread/pwrite at the file
//    object's own position, which all handles of the file share;
//  - byte-range locks are open-file-description locks (F_OFD_SETLK, never waiting), behind an
//    in-process list of held ranges that refuses any overlap (also through the same handle) and
//    unlocks only an exact (offset, length);
//  - share modes are a lock on the sharing byte at offset 2^32: a shared open holds it shared, an
//    exclusive open (and every created file) exclusively. Delete, rename and create-over take it
//    exclusively first, so a file open in another process is never unlinked, renamed or cut;
//    once the lock is held the name must still name the file, else the operation starts over
//    (open, create) or is refused (delete, rename): another process got there in between;
//  - names are trimmed, a '\' is read as '/', and names are made absolute; when the exact name
//    does not exist, each missing part is looked up in its folder without regard to case. A
//    rename never replaces an existing file; across file systems it copies the file, flushes the
//    copy and only then unlinks the original.
//
// The lower classes (TAbstractFile and its descendants, TFileList) never raise for file-level
// failures: they return negated engine error codes (or short counts) and leave errno set to the
// operating-system cause. TFileHandler raises them as engine errors with its FileName as the
// table text.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace kavori {

class TAbstractFile;

// Origins of Seek.
enum : int { soFromBeginning = 0, soFromCurrent = 1, soFromEnd = 2 };

// Open modes: the low two bits select the access (0 read, 1 write, 2 read and write), the high
// four bits the sharing (0 and 1 none, 2 others may read, 3 others may write, 4 both).
enum : uint8_t {
    fmReadShared = 0x40,
    fmReadExclusive = 0x10,
    fmReadWriteShared = 0x42,
    fmReadWriteExclusive = 0x12,
};

// Offset of the byte whose lock carries the share mode of a disk file. No engine lock may reach it.
constexpr int64_t kSharingByteOffset = int64_t{1} << 32;

// Test seam: when set, asked before a disk file is renamed; a non-zero answer is taken as the errno
// of the failed system rename (EXDEV takes the way through a copy, as across file systems).
inline std::function<int(const std::string& from, const std::string& to)> FileRenameFault;

// A write lock on a byte range of a disk file, held through a descriptor of its own that the file
// layer does not list: it outlives the closing of the file's handles, moves with the file when the
// file is renamed, and refuses every other holder's lock on the range (other processes and this
// one's own handles alike) until it is destroyed. Held() tells whether the lock was taken.
class TDetachedRangeLock {
public:
    TDetachedRangeLock(const std::string& path, int64_t start, int64_t length);
    ~TDetachedRangeLock();
    TDetachedRangeLock(const TDetachedRangeLock&) = delete;
    TDetachedRangeLock& operator=(const TDetachedRangeLock&) = delete;
    bool Held() const { return Descriptor >= 0; }

private:
    int Descriptor = -1;
};

// A note of work on files that must not stay half done: a small file that its writer holds, by a
// write lock on its first byte through a descriptor of its own, from before the work starts until
// it is over. A stopped process lets go of its locks, so a note that no one holds is work its
// writer left unfinished: whoever takes the note over finishes the work and removes the note.
class THeldNote {
public:
    static constexpr int32_t kMaxBytes = 4096;

    THeldNote() = default;
    // Lets go of the note; the file stays.
    ~THeldNote();
    THeldNote(const THeldNote&) = delete;
    THeldNote& operator=(const THeldNote&) = delete;

    // Makes (or empties) the note at `path`, writes `text` into it, flushed to the disk, and holds
    // it: 0, or the errno of the failure (EAGAIN when another holds the note), nothing held then.
    int Write(const std::string& path, std::string_view text);
    // Takes over the note at `path` when it is there and no one holds it: true, with its text (a
    // note longer than kMaxBytes is not taken).
    bool TakeOver(const std::string& path, std::string& text);
    // Deletes the note held, when its path still names it, and lets go of it.
    void Remove();
    bool Held() const { return Descriptor >= 0; }

private:
    void Release();
    int Descriptor = -1;
    std::string Path;
};

// Called during a copy with the caller's data and the percentage copied so far.
using TCopyProgressEvent = std::function<void(void* progressData, uint16_t percent)>;

// One handle of a shared file, for the data, index and BLOB files of an open table, temporary
// sort and index files and header readers. Set InMemory, FileName, Exclusive and Temporary, then
// Open or CreateFile. Every failure raises an engine error with FileName as the table text.
class TFileHandler {
public:
    TFileHandler();
    virtual ~TFileHandler();
    TFileHandler(const TFileHandler&) = delete;
    TFileHandler& operator=(const TFileHandler&) = delete;

    // Opens FileName (nothing when already open). Raises 11010 when the file does not exist,
    // 11013 when it is open exclusively here or in another process, or this open is exclusive
    // and the file is open elsewhere.
    virtual void Open();
    // Releases the handle (nothing when closed).
    virtual void Close();
    // Creates or empties FileName and opens it exclusively.
    virtual void CreateFile();
    // Deletes or renames FileName; refused (11013) while the file is open anywhere.
    virtual void DeleteFile();
    virtual void RenameFile(const std::string& newName);
    // Copies the whole file to `destinationName` (created or emptied), or replaces this file's
    // contents with those of `sourceName`; only while open. The callback, when set, is called
    // whenever the copied percentage has grown by at least `progressStep` since the last call.
    virtual void CopyToFile(const std::string& destinationName, void* progressData = nullptr,
                            const TCopyProgressEvent& progress = {}, uint16_t progressStep = 0);
    virtual void CopyFromFile(const std::string& sourceName, void* progressData = nullptr,
                              const TCopyProgressEvent& progress = {}, uint16_t progressStep = 0);
    // Reads `count` bytes at the handle's position and returns the number read. Raises 9217 when
    // no file is bound, when the system reports a failure, or when fewer bytes arrive and
    // `allowShort` is false.
    virtual int32_t Read(void* buffer, int32_t count, bool allowShort = false);
    // Writes `count` bytes at the handle's position; a count of 0 cuts the file at the position.
    // Raises 9218 when fewer bytes are written or no file is bound.
    virtual void Write(const void* buffer, int32_t count);
    // Flushes the file to the device; raises 9218 when refused. Nothing without a bound file.
    virtual void Flush();

    // The file's first `count` bytes without moving the position and, where the file allows,
    // without a system call (TAbstractFile::PeekStart); false leaves the caller to read them.
    bool PeekStart(void* buffer, int32_t count);
    // Locks or unlocks a byte range; false when refused or no file is bound.
    bool LockRegion(bool lock, int64_t offset, int64_t length);
    // Moves the position and returns the new one (-1 when refused, 0 without a bound file).
    int64_t Seek(int origin, int64_t offset);
    int64_t GetFileSize();
    bool FileExists();
    // The open file is a temporary file of this process made by this handler (a TSpillFile).
    bool IsProcessTemporary() const;
    // Such a file goes with its last close from now on, as one opened as temporary does.
    void GoWithLastClose();
    // Such a file, still held in memory, taken out of the process's file list while its handle
    // stays open (false, nothing changed, for any other file), and put back under its name
    // (false when a file of that name was registered meanwhile: it stays out). While out, no name
    // finds it; a close releases the handle and the file with it.
    bool WithdrawFile();
    bool RestoreFile();
    // Hold the shared file's own lock across a Seek and the Read or Write that follows.
    void LockAccess();
    void UnlockAccess();

    bool InMemory = false;
    TAbstractFile* File = nullptr;
    std::string FileName;
    int32_t HandleId = 0;
    bool Exclusive = false;
    bool ReadOnly = false;
    bool ReadOnlyAttribute = false;
    bool IsOpen = false;
    bool Temporary = false;

private:
    [[noreturn]] void Raise(int32_t code) const;
    // The file while it is out of the list (WithdrawFile).
    std::unique_ptr<TAbstractFile> Withdrawn;
};

// A locked byte range [Start, End], End = Start + Length - 1.
struct TLockedRange {
    int64_t Start = 0;
    int64_t End = 0;
    int64_t Length = 0;
};

struct THandleEntry {
    int32_t Id = 0;
    int64_t Position = 0;
};

// The file object shared by all handles of one file name and kind in the process. The base class
// keeps the size, a position per handle and the locked ranges, ordered by their start.
class TAbstractFile {
public:
    TAbstractFile();
    virtual ~TAbstractFile();
    TAbstractFile(const TAbstractFile&) = delete;
    TAbstractFile& operator=(const TAbstractFile&) = delete;

    // Position of the handle entry with that id, -1 when absent.
    virtual int IndexOfHandle(int32_t id);
    virtual int64_t GetSize();
    // Both return the new handle id or a negated engine code.
    virtual int32_t CreateFile();
    virtual int32_t OpenFile();
    // Removes the handle entry; an unknown id is ignored.
    virtual void CloseHandle(int32_t id);
    // 0 or a negated engine code.
    virtual int32_t Rename(const std::string& newName);
    virtual int32_t Delete();
    // A file of an in-memory table (TMemoryFile).
    virtual bool OfInMemoryTable() const { return false; }
    // Copies the file's first `count` bytes (at most kPeekLimit) without a system call where the
    // file allows it; false leaves the caller to read them. Past the end of a file cut short the
    // bytes read as zero, and bytes that are all zero answer false, so a file cut to nothing (or
    // holding zeros) is read as usual and a short read reported.
    virtual bool PeekStart(void* buffer, int32_t count);
    static constexpr int32_t kPeekLimit = 64;
    // Bytes transferred at the handle's position (which moves past them), -1 on a system failure.
    virtual int32_t Read(int32_t id, void* buffer, int32_t count);
    virtual int32_t Write(int32_t id, const void* buffer, int32_t count);
    virtual bool Flush();
    // The new position (origin soFromEnd counts from the size); -1 when the result would be
    // negative, 0 for an unknown handle.
    virtual int64_t Seek(int32_t id, int origin, int64_t offset);
    // Records the range unless it overlaps a recorded one; the range must be non-empty and lie
    // below the sharing byte. A disk file also takes the range in the system: a write lock, or a
    // read lock when the file could only be opened for reading.
    virtual bool LockRange(int64_t offset, int64_t length);
    // Removes the range with exactly this start and length.
    virtual bool UnlockRange(int64_t offset, int64_t length);

    void Lock() { Mutex.lock(); }
    void Unlock() { Mutex.unlock(); }

    std::recursive_mutex Mutex;
    bool Exclusive = false;
    bool ReadOnly = false;
    bool ReadOnlyAttribute = false;
    bool Temporary = false;
    std::string FileName;
    int64_t Size = 0;
    // Keyed by Start. The ranges never overlap, so only the one starting last at or before a new
    // range's end can overlap it.
    std::map<int64_t, TLockedRange> Locks;
    uint16_t HandleCount = 0;
    std::vector<THandleEntry> Handles;
    int32_t LastHandleId = 0;

protected:
    // IndexOfHandle for a caller that holds Mutex.
    int FindHandle(int32_t id) const;
    int32_t AddHandle();
    // The base step of Read and Write: moves the position and returns the count that fits; the
    // start position of the transfer is stored in `start`.
    int32_t AdvanceRead(int32_t id, int32_t count, int64_t& start);
    int32_t AdvanceWrite(int32_t id, int32_t count, int64_t& start);
};

// A file held in memory, for in-memory tables. The buffer grows and shrinks in 4096-byte steps;
// the bytes past Size are always zero.
class TMemoryFile : public TAbstractFile {
public:
    TMemoryFile();
    ~TMemoryFile() override;

    int32_t CreateFile() override;
    bool OfInMemoryTable() const override { return true; }
    int32_t Read(int32_t id, void* buffer, int32_t count) override;
    int32_t Write(int32_t id, const void* buffer, int32_t count) override;

    // Resizes the buffer to `size` rounded up to a multiple of 4096 (0 releases it).
    void SetBufferSize(int64_t size);

    std::vector<uint8_t> Buffer;
    int32_t BufferSize = 0;
};

// A file on disk: one descriptor shared by all handles, one position for all of them.
class TPhysicalFile : public TAbstractFile {
public:
    TPhysicalFile();
    ~TPhysicalFile() override;

    int64_t GetSize() override;
    int32_t CreateFile() override;
    int32_t OpenFile() override;
    void CloseHandle(int32_t id) override;
    int32_t Rename(const std::string& newName) override;
    int32_t Delete() override;
    int32_t Read(int32_t id, void* buffer, int32_t count) override;
    int32_t Write(int32_t id, const void* buffer, int32_t count) override;
    bool Flush() override;
    int64_t Seek(int32_t id, int origin, int64_t offset) override;
    bool LockRange(int64_t offset, int64_t length) override;
    bool UnlockRange(int64_t offset, int64_t length) override;

    // The file's first page is mapped at the first peek, when the file lies on a local
    // filesystem; change counters are then read from the page cache as they stand.
    bool PeekStart(void* buffer, int32_t count) override;

    int OSHandle = -1;
    int64_t Position = 0;
    // Opened as an existing temporary file: removed from disk when its last handle closes.
    bool DeleteOnClose = false;

private:
    int32_t OpenFirstHandle();
    void CloseDescriptor();
    bool Writable = false;
    // The mapped first page (nullptr until mapped) and whether mapping was tried for this descriptor.
    std::atomic<const uint8_t*> StartView{nullptr};
    bool StartViewTried = false;
};

// A temporary file of this process (the files of a temporary table) that lives in memory until it
// grows past TemporaryFileMemoryLimit bytes and then moves to a disk file of its own, made next to
// its name under a unique name and removed with it. It is registered as a disk file; its name never
// reaches the disk, so only this process knows it. Like a disk file it keeps its contents after the
// close that follows its creation; once opened as a temporary file its last close removes it.
// All handles share one position, as on a disk file.
class TSpillFile : public TAbstractFile {
public:
    TSpillFile();
    ~TSpillFile() override;

    int32_t CreateFile() override;
    int32_t OpenFile() override;
    int32_t Rename(const std::string& newName) override;
    int32_t Delete() override;
    int32_t Read(int32_t id, void* buffer, int32_t count) override;
    int32_t Write(int32_t id, const void* buffer, int32_t count) override;
    bool Flush() override;
    int64_t Seek(int32_t id, int origin, int64_t offset) override;
    bool LockRange(int64_t offset, int64_t length) override;
    bool UnlockRange(int64_t offset, int64_t length) override;

    // The disk file the contents moved to; empty while they are in memory.
    std::string DiskFileName() const;
    // Opened as an existing temporary file: its last close removes it.
    bool DeleteOnClose = false;

private:
    // Moves the contents to a new disk file; 0 or a negated engine code.
    int32_t MoveToDisk();
    TAbstractFile& Store();
    int32_t StoreHandle() const { return Disk ? DiskHandle : MemoryHandle; }

    TMemoryFile Memory;
    int32_t MemoryHandle = 0;
    std::unique_ptr<TPhysicalFile> Disk;
    int32_t DiskHandle = 0;
    int64_t Position = 0;
};

// Bytes a temporary file holds in memory before it moves to disk; tests lower it.
inline int64_t TemporaryFileMemoryLimit = int64_t{4} << 20;

// The process-wide list of shared files. Results are a handle id or 0 on success, or a negated
// engine code. The list's lock is always taken before a file's own lock.
class TFileList {
public:
    TFileList();
    virtual ~TFileList();
    TFileList(const TFileList&) = delete;
    TFileList& operator=(const TFileList&) = delete;

    int32_t CreateFile(const std::string& name, bool inMemory, TAbstractFile*& file, bool temporary);
    int32_t OpenFile(const std::string& name, bool inMemory, TAbstractFile*& file, bool& readOnlyAttribute,
                     bool& readOnly, bool exclusive, bool temporary);
    int32_t CloseFile(TAbstractFile* file, bool inMemory, int32_t handleId);
    int32_t RenameFile(const std::string& name, bool inMemory, const std::string& newName);
    int32_t DeleteFile(const std::string& name, bool inMemory);
    bool FileExists(const std::string& name, bool inMemory);
    int32_t CopyToFile(TAbstractFile* file, int32_t handleId, bool inMemory, const std::string& destinationName,
                       void* progressData, const TCopyProgressEvent& progress, uint16_t progressStep);
    int32_t CopyFromFile(TAbstractFile* file, int32_t handleId, bool inMemory, const std::string& sourceName,
                         void* progressData, const TCopyProgressEvent& progress, uint16_t progressStep);

    // Whether a disk file of exactly that name (no other letter case) is registered in this
    // process. The disk is not asked.
    bool NameRegistered(const std::string& name);

    // Registers an in-memory file of that name with no handle unless one exists; true when it
    // registered one. Used to reserve unique temporary names.
    bool ReserveMemoryFile(const std::string& name);
    // A registered file out of the list, to its caller, and back in (false when a file of its name
    // and kind is registered: the caller keeps it). See TFileHandler::WithdrawFile.
    std::unique_ptr<TAbstractFile> Withdraw(TAbstractFile* file);
    bool Restore(std::unique_ptr<TAbstractFile>& file);

    void Lock() { Mutex.lock(); }
    void Unlock() { Mutex.unlock(); }

    std::recursive_mutex Mutex;
    std::vector<std::unique_ptr<TAbstractFile>> Files;

private:
    // The registered file of that kind and (resolved) name, or nullptr.
    TAbstractFile* Find(const std::string& key, bool inMemory);
    // RegistryKey: the name under which a file of that kind is (or would be) registered.
    int32_t KeyOf(const std::string& name, bool inMemory, std::string& key);
    void Remove(TAbstractFile* file);
    int32_t CopyData(TAbstractFile* from, int32_t fromId, TAbstractFile* to, int32_t toId, void* progressData,
                     const TCopyProgressEvent& progress, uint16_t progressStep);
};

// The process-wide file list, created on first use or by InitFileList; DoneFileList frees it
// with every file still registered (closing their descriptors and releasing their locks).
TFileList& FileList();
void InitFileList();
void DoneFileList();

// True when the file list has the file registered in this process or, for a disk file, when it
// exists on disk.
bool FileExistsShared(const std::string& fileName, bool inMemory);

// Creates and returns a file name in `directory` that no file of the process and (for a disk
// file) no file on disk has: the first five digits of the thread id, a counter from 0 and the
// extension. The disk file is created empty and exclusively, the in-memory name is registered,
// so two threads or processes never get the same name. Raises when the folder cannot be used.
std::string MakeUniqueFileName(const std::string& directory, const std::string& extension, bool inMemory);
// The first five digits of the calling thread's id, with which this thread's unique and temporary
// names begin (kept per thread; a forked child takes its own).
const std::string& ThreadNamePrefix();

// Operating-system helpers.
// The name trimmed (a '\' read as '/'), made absolute and, when it does not exist as given,
// with every missing part matched without regard to case in its folder; empty for an unusable
// name (errno set).
std::string ResolveDiskFileName(const std::string& name);
// True when stat says the (resolved) name is a regular file.
bool FileExistsOnDisk(const std::string& name);
// The read-only attribute: the file's mode has no write bit for anyone (owner, group or other). A
// file this process merely cannot write has no such attribute; it opens read-only all the same.
bool FileHasReadOnlyAttribute(const std::string& name);
std::string GetCurrentDir();
// The temporary folder with a trailing '/'.
std::string GetTempDir();
// The host name, at most 15 characters, empty on failure.
std::string GetComputerNameStr();
int OSLastError();
// An errno value as an engine error code.
uint16_t OSErrorToEngineError(int osError);
// The current errno as an engine error code.
uint16_t OSErrorToEngineError();

}  // namespace kavori
