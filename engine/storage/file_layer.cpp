#include "engine/storage/file_layer.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <limits>
#include <new>
#include <system_error>
#include <utility>

#include "engine/storage/collation.h"
#include "engine/storage/engine_error.h"
#include "platform/rtl/files.h"

namespace kavori {
namespace {

// The byte next to the sharing byte: held shared by an exclusive opener that could only get a
// read-only descriptor (and so cannot take a write lock); shared openers refuse while it is held.
constexpr int64_t kReadOnlyOwnerByte = kSharingByteOffset + 1;
// In-memory files stay below 2 GB: their capacity is a signed 32-bit number.
constexpr int64_t kMaxMemoryFileSize = int64_t{0x7FFFF000};
// The most an in-memory file grows past its end in one write. The engine writes at or near the
// end (records, pages and blocks are appended; a write-back skips only the few entries pinned);
// a write far beyond it comes from a damaged count in a header and would hold the gap in memory.
constexpr int64_t kMaxMemoryGap = int64_t{64} * 1024 * 1024;
constexpr int32_t kCopyBufferSize = 65536;
constexpr int32_t kMemoryBlock = 4096;

// Keeps errno across clean-up calls that may change it.
class ErrnoKeeper {
public:
    ErrnoKeeper() : Saved(errno) {}
    ~ErrnoKeeper() { errno = Saved; }
    ErrnoKeeper(const ErrnoKeeper&) = delete;
    ErrnoKeeper& operator=(const ErrnoKeeper&) = delete;

private:
    int Saved;
};

// Runs a clean-up step when the scope is left, also by an exception.
template <typename F>
class OnScopeExit {
public:
    explicit OnScopeExit(F step) : Step(std::move(step)) {}
    ~OnScopeExit() {
        try {
            Step();
        } catch (...) {
            // A clean-up step that fails leaves nothing more to undo.
        }
    }
    OnScopeExit(const OnScopeExit&) = delete;
    OnScopeExit& operator=(const OnScopeExit&) = delete;

private:
    F Step;
};

int32_t Fail(int err, uint16_t code) {
    errno = err;
    return -static_cast<int32_t>(code);
}

int32_t FailFromErrno() { return -static_cast<int32_t>(OSErrorToEngineError()); }

// The name trimmed, made absolute and lexically normal, without a trailing '/'; empty for an
// unusable name (errno set). No system call but for the current folder of a relative name.
std::string AbsoluteName(const std::string& name);
// ResolveDiskFileName with `found` the status of what the path names, st_mode 0 when it names
// nothing: the look-up's own stat, so that callers asking whether the file is there need no other.
std::string ResolveDiskPath(const std::string& name, struct stat& found);

// A name trimmed of blanks and control characters, with every '\' read as '/'.
std::string TrimName(std::string_view s) {
    size_t b = 0;
    size_t e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
    std::string name(s.substr(b, e - b));
    std::replace(name.begin(), name.end(), '\\', '/');
    return name;
}

std::string JoinPath(const std::string& folder, const std::string& name) {
    if (folder.empty() || folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

// The entry of `folder` whose name equals `name` without regard to case: the one spelled as
// `name` when there is one (a link to nothing, say), else the lowest such name when several do;
// empty when none.
std::string FindInFolderIgnoringCase(const std::string& folder, const std::string& name) {
    DIR* dir = opendir(folder.empty() ? "/" : folder.c_str());
    if (!dir) return {};
    std::string best;
    while (dirent* entry = readdir(dir)) {
        std::string_view entryName(entry->d_name);
        if (entryName == "." || entryName == "..") continue;
        if (entryName == name) {
            best = entryName;
            break;
        }
        if (AnsiSameText(entryName, name) && (best.empty() || entryName < best)) best = entryName;
    }
    closedir(dir);
    return best;
}

// ---- Mapped file starts --------------------------------------------------------------------------
// A page mapped from a file that another process cut to nothing raises SIGBUS on access. The copy
// out of a mapped start runs under a guard: that fault ends the copy, and the caller reads the
// file as usual and reports what it finds. A SIGBUS outside a guarded copy goes to the handling
// the process had before.
thread_local sigjmp_buf* volatile tMappedCopyJump = nullptr;
struct sigaction gPreviousBusAction {};

void OnBusError(int, siginfo_t*, void*) {
    if (sigjmp_buf* jump = tMappedCopyJump) {
        tMappedCopyJump = nullptr;
        siglongjmp(*jump, 1);
    }
    // Not a guarded copy: the faulting access repeats under the earlier handling.
    sigaction(SIGBUS, &gPreviousBusAction, nullptr);
}

bool InstallBusGuard() {
    static const bool installed = [] {
        struct sigaction action {};
        action.sa_sigaction = OnBusError;
        // SA_NODEFER: the guard leaves the handler by a jump that restores no signal mask.
        action.sa_flags = SA_SIGINFO | SA_NODEFER | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        return sigaction(SIGBUS, &action, &gPreviousBusAction) == 0;
    }();
    return installed;
}

// Copies `count` bytes out of a mapped page; false when the page no longer has the file behind it.
bool GuardedMappedCopy(void* to, const volatile uint8_t* from, int32_t count) {
    sigjmp_buf jump;
    if (sigsetjmp(jump, 0) != 0) return false;
    tMappedCopyJump = &jump;
    auto* out = static_cast<uint8_t*>(to);
    for (int32_t i = 0; i < count; ++i) out[i] = from[i];
    tMappedCopyJump = nullptr;
    return true;
}

// Filesystems whose clients may cache a mapped page apart from what locks make current; their
// files are always read with a system call.
bool MappingIsCoherent(int fd) {
    struct statfs fs {};
    if (fstatfs(fd, &fs) != 0) return false;
    constexpr int64_t kNetworkFilesystems[] = {
        0x6969,      // NFS
        0x517B,      // SMB
        0xFF534D42,  // CIFS
        0xFE534D42,  // SMB2
        0x65735546,  // FUSE
        0x564C,      // NCP
        0x73757245,  // Coda
        0x6B414653,  // AFS
        0x0BD00BD0,  // Lustre
        0x47504653,  // GPFS
        0x01161970,  // GFS2
        0x7461636F,  // OCFS2
        0x00C36400,  // Ceph
    };
    const auto type = static_cast<int64_t>(static_cast<uint32_t>(fs.f_type));
    return std::find(std::begin(kNetworkFilesystems), std::end(kNetworkFilesystems), type) ==
           std::end(kNetworkFilesystems);
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// How often an open starts over because the file it opened lost its name before the share lock
// was taken (another process deleted or replaced it in between).
constexpr int kOpenAttempts = 16;

// True when `path` still names the file open on `fd`. Checked once the share lock is held: from
// then on no other opener of the engine can delete, rename or replace the file.
bool NameStillNames(int fd, const std::string& path) {
    struct stat held {};
    struct stat named {};
    return fstat(fd, &held) == 0 && held.st_nlink > 0 && stat(path.c_str(), &named) == 0 && SameFile(held, named);
}

// ---- Open-file-description locks ------------------------------------------------------------

// 0 when set, EAGAIN when another holder refuses it, else the errno of the failure.
int SetRangeLock(int fd, short type, int64_t start, int64_t length) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(start);
    fl.l_len = static_cast<off_t>(length);
    fl.l_pid = 0;
    if (fcntl(fd, F_OFD_SETLK, &fl) == 0) return 0;
    const int err = errno;
    return (err == EAGAIN || err == EACCES) ? EAGAIN : err;
}

// True when a lock of another holder would refuse a write lock on the range.
bool OtherHolderExists(int fd, int64_t start, int64_t length) {
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(start);
    fl.l_len = static_cast<off_t>(length);
    fl.l_pid = 0;
    if (fcntl(fd, F_OFD_GETLK, &fl) != 0) return true;
    return fl.l_type != F_UNLCK;
}

}  // namespace

TDetachedRangeLock::TDetachedRangeLock(const std::string& path, int64_t start, int64_t length) {
    if (path.find('\0') != std::string::npos) return;
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return;
    if (SetRangeLock(fd, F_WRLCK, start, length) != 0) {
        ::close(fd);
        return;
    }
    Descriptor = fd;
}

TDetachedRangeLock::~TDetachedRangeLock() {
    // Closing the descriptor releases its lock.
    if (Descriptor >= 0) ::close(Descriptor);
}

THeldNote::~THeldNote() {
    Release();
}

void THeldNote::Release() {
    // Closing the descriptor releases its lock.
    if (Descriptor >= 0) ::close(Descriptor);
    Descriptor = -1;
    Path.clear();
}

int THeldNote::Write(const std::string& path, std::string_view text) {
    assert(Descriptor < 0);
    if (path.find('\0') != std::string::npos || text.size() > static_cast<size_t>(kMaxBytes)) return EINVAL;
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) return errno;
        if (const int err = SetRangeLock(fd, F_WRLCK, 0, 1); err != 0) {
            ::close(fd);
            return err;
        }
        // Whoever took over a note there before the lock may have removed it meanwhile.
        if (!NameStillNames(fd, path)) {
            ::close(fd);
            continue;
        }
        Descriptor = fd;
        Path = path;
        size_t done = 0;
        errno = 0;
        bool written = ftruncate(fd, 0) == 0;
        while (written && done < text.size()) {
            const ssize_t n = ::pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
            if (n < 0 && errno == EINTR) continue;
            written = n > 0;
            if (written) done += static_cast<size_t>(n);
        }
        written = written && fsync(fd) == 0;
        if (written) return 0;
        const int err = errno != 0 ? errno : EIO;
        Remove();
        return err;
    }
    return EAGAIN;
}

bool THeldNote::TakeOver(const std::string& path, std::string& text) {
    assert(Descriptor < 0);
    if (path.find('\0') != std::string::npos) return false;
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    if (SetRangeLock(fd, F_WRLCK, 0, 1) != 0 || !NameStillNames(fd, path)) {
        ::close(fd);
        return false;
    }
    std::string read(static_cast<size_t>(kMaxBytes) + 1, '\0');
    ssize_t got = 0;
    do {
        got = ::pread(fd, read.data(), read.size(), 0);
    } while (got < 0 && errno == EINTR);
    if (got < 0 || got > kMaxBytes) {
        ::close(fd);
        return false;
    }
    read.resize(static_cast<size_t>(got));
    text = std::move(read);
    Descriptor = fd;
    Path = path;
    return true;
}

void THeldNote::Remove() {
    if (Descriptor < 0) return;
    // Only a holder deletes a note, so the name still names this one unless it was deleted by hand.
    if (NameStillNames(Descriptor, Path)) ::unlink(Path.c_str());
    Release();
}

namespace {

void ReleaseShareLock(int fd) {
    ErrnoKeeper keep;
    SetRangeLock(fd, F_UNLCK, kSharingByteOffset, 2);
}

// Takes the share-mode lock of an open descriptor: 0, EAGAIN when refused, else an errno.
int TakeShareLock(int fd, bool exclusive, bool writable) {
    if (exclusive && writable) return SetRangeLock(fd, F_WRLCK, kSharingByteOffset, 1);
    if (exclusive) {
        // A read-only descriptor cannot hold a write lock: hold both bytes shared and make sure
        // nobody else holds the sharing byte; shared openers check the second byte.
        int r = SetRangeLock(fd, F_RDLCK, kSharingByteOffset, 2);
        if (r != 0) return r;
        if (OtherHolderExists(fd, kSharingByteOffset, 1)) {
            ReleaseShareLock(fd);
            return EAGAIN;
        }
        return 0;
    }
    int r = SetRangeLock(fd, F_RDLCK, kSharingByteOffset, 1);
    if (r != 0) return r;
    if (OtherHolderExists(fd, kReadOnlyOwnerByte, 1)) {
        ReleaseShareLock(fd);
        return EAGAIN;
    }
    return 0;
}

// Releases the share-mode lock of a descriptor and closes it.
void CloseExclusiveUse(int fd) {
    ErrnoKeeper keep;
    ReleaseShareLock(fd);
    close(fd);
}

// Sets the file's size, leaving a file of that size alone: cutting a file to length 0 makes some
// file systems write it out when it is closed, which a new or temporary table never needs.
// 0, or -1 with errno set.
int TruncateFile(int fd, off_t size) {
    struct stat st {};
    if (fstat(fd, &st) == 0 && st.st_size == size) return 0;
    return ftruncate(fd, size);
}

// What ClaimOpenedFile answers besides a negated engine code.
constexpr int kClaimed = 0;
constexpr int kNameMoved = 1;

// Takes the share-mode lock of a descriptor just opened on `path` and checks that the name still
// names its file. kClaimed; kNameMoved when another process deleted or replaced the file before
// the lock was held; else the negated engine code of the refusal. The descriptor is closed unless
// claimed.
int ClaimOpenedFile(int fd, const std::string& path, bool exclusive, bool writable) {
    const int r = TakeShareLock(fd, exclusive, writable);
    if (r != 0) {
        close(fd);
        return Fail(r, OSErrorToEngineError(r));
    }
    if (!NameStillNames(fd, path)) {
        CloseExclusiveUse(fd);
        return kNameMoved;
    }
    return kClaimed;
}

// Opens `path` (read and write when allowed, else read only) and takes its sharing byte
// exclusively, for a delete or rename. Returns the descriptor or a negated engine code.
int OpenForExclusiveUse(const std::string& path, const struct stat& expected) {
    bool writable = true;
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        writable = false;
        fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) return FailFromErrno();
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !SameFile(st, expected)) {
        close(fd);
        return Fail(EBUSY, KAVORI_OSEACCES);
    }
    const int claim = ClaimOpenedFile(fd, path, true, writable);
    if (claim < 0) return claim;
    // Deleted or replaced by another process before we held it: the name is no longer ours to
    // delete or rename.
    if (claim == kNameMoved) {
        struct stat now {};
        return stat(path.c_str(), &now) == 0 ? Fail(EBUSY, KAVORI_OSEACCES) : Fail(ENOENT, KAVORI_OSENOENT);
    }
    return fd;
}

// Moves a file to another file system through the descriptor held on it: the target is created
// (never replacing a file), filled, flushed to the device, and only then is the source unlinked.
// 0, or -1 with errno set and no target left behind.
int MoveAcrossFileSystems(int sourceFd, const std::string& source, const std::string& target, mode_t mode) {
    const int out = open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode & 07777);
    if (out < 0) return -1;
    bool ok = true;
    std::vector<char> buffer(1 << 16);
    for (off_t offset = 0; ok;) {
        const ssize_t got = pread(sourceFd, buffer.data(), buffer.size(), offset);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            ok = got == 0;
            break;
        }
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = write(out, buffer.data() + done, static_cast<size_t>(got - done));
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) {
                if (put == 0) errno = ENOSPC;
                ok = false;
                break;
            }
            done += put;
        }
        offset += got;
    }
    ok = ok && fsync(out) == 0;
    if (close(out) != 0) ok = false;
    ok = ok && unlink(source.c_str()) == 0;
    if (!ok) {
        ErrnoKeeper keep;
        unlink(target.c_str());
        return -1;
    }
    return 0;
}

// Set by TFileHandler::CreateFile around its call of TFileList::CreateFile for an exclusive
// temporary file, which is then made as a TSpillFile.
thread_local bool CreatingExclusiveTemporary = false;

bool IsMemoryFile(const TAbstractFile* f) { return f->OfInMemoryTable(); }
bool IsSpillFile(const TAbstractFile* f) { return dynamic_cast<const TSpillFile*>(f) != nullptr; }

// The name under which a file of that kind is registered; negated engine code when unusable.
int32_t RegistryKey(const std::string& name, bool inMemory, std::string& key) {
    if (name.find('\0') != std::string::npos) return Fail(EINVAL, KAVORI_OSUNKNOWN);
    if (inMemory) {
        key = TrimName(name);
        if (key.empty()) return Fail(ENOENT, KAVORI_OSENOENT);
        return 0;
    }
    key = ResolveDiskFileName(name);
    if (key.empty()) return FailFromErrno();
    return 0;
}

std::unique_ptr<TFileList>& GlobalList() {
    static std::unique_ptr<TFileList> list;
    return list;
}

std::mutex& GlobalListMutex() {
    static std::mutex m;
    return m;
}

// The position a Seek from `origin` by `offset` reaches, given the current position and size; -1
// with EINVAL when it would be negative or overflow.
int64_t SeekTarget(int origin, int64_t offset, int64_t position, int64_t size) {
    const int64_t base = origin == soFromBeginning ? 0 : origin == soFromCurrent ? position : size;
    int64_t result = 0;
    if (__builtin_add_overflow(base, offset, &result) || result < 0) {
        errno = EINVAL;
        return -1;
    }
    return result;
}

}  // namespace

// ---- Operating-system helpers ----------------------------------------------------------------

uint16_t OSErrorToEngineError(int osError) {
    switch (osError) {
        case ENOENT:
        case ENOTDIR: return KAVORI_OSENOENT;
        case EMFILE:
        case ENFILE: return KAVORI_OSEMFILE;
        case EACCES:
        case EPERM:
        case EAGAIN:
        case EBUSY:
        case ETXTBSY:
        case EROFS:
        case EISDIR: return KAVORI_OSEACCES;
        case EBADF: return KAVORI_OSEBADF;
        case ENOMEM: return KAVORI_OSENOMEM;
        case ENODEV:
        case ENXIO: return KAVORI_OSENODEV;
        case EXDEV: return KAVORI_OSENOTSAM;
        default: return KAVORI_OSUNKNOWN;
    }
}

uint16_t OSErrorToEngineError() { return OSErrorToEngineError(errno); }

int OSLastError() { return errno; }

std::string GetCurrentDir() {
    std::vector<char> buf(4096);
    while (getcwd(buf.data(), buf.size()) == nullptr) {
        if (errno != ERANGE) return {};
        buf.resize(buf.size() * 2);
    }
    return std::string(buf.data());
}

std::string GetTempDir() {
    std::error_code ec;
    std::string dir = std::filesystem::temp_directory_path(ec).string();
    if (ec || dir.empty()) dir = "/tmp";
    if (dir.back() != '/') dir += '/';
    return dir;
}

std::string GetComputerNameStr() {
    char buf[256] = {};
    if (gethostname(buf, sizeof(buf) - 1) != 0) return {};
    std::string name(buf);
    if (name.size() > 15) name.resize(15);
    return name;
}

std::string ResolveDiskFileName(const std::string& name) {
    struct stat st {};
    return ResolveDiskPath(name, st);
}

namespace {

// An absolute path that lexical normalisation leaves as it is, but for one trailing '/'.
bool IsPlainAbsolutePath(std::string_view path) {
    if (path.empty() || path.front() != '/') return false;
    size_t start = 1;
    while (start < path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view part = path.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") return false;
        if (end == path.size()) break;
        start = end + 1;
    }
    return true;
}

std::string AbsoluteName(const std::string& name) {
    std::string absolute = TrimName(name);
    if (absolute.empty()) {
        errno = ENOENT;
        return {};
    }
    if (absolute.find('\0') != std::string::npos) {
        errno = EINVAL;
        return {};
    }
    if (absolute.front() != '/') {
        const std::string cwd = GetCurrentDir();
        if (cwd.empty()) return {};
        absolute = JoinPath(cwd, absolute);
    }
    // Most names come normal already: no empty, "." or ".." part between the slashes.
    if (IsPlainAbsolutePath(absolute)) {
        while (absolute.size() > 1 && absolute.back() == '/') absolute.pop_back();
        return absolute;
    }
    std::string path = std::filesystem::path(absolute).lexically_normal().string();
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

std::string ResolveDiskPath(const std::string& name, struct stat& found) {
    found.st_mode = 0;  // not known to be there
    std::string path = AbsoluteName(name);
    if (path.empty()) return {};
    const std::filesystem::path normal(path);

    struct stat st {};
    if (stat(path.c_str(), &st) == 0) {
        found = st;
        return path;
    }
    if (errno == ENAMETOOLONG) return {};

    // Most often the folder is there as written and only the file is not (a table about to be
    // made): its entries are then the only ones to look through.
    const size_t slash = path.find_last_of('/');
    if (slash != std::string::npos && path.size() > 1) {
        const std::string folder = slash == 0 ? std::string("/") : path.substr(0, slash);
        if (stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            const std::string leaf = path.substr(slash + 1);
            const std::string match = FindInFolderIgnoringCase(folder, leaf);
            if (!match.empty()) {
                const std::string variant = JoinPath(folder, match);
                if (stat(variant.c_str(), &st) == 0) found = st;
                errno = ENOENT;
                return variant;
            }
            errno = ENOENT;
            return JoinPath(folder, leaf);
        }
    }

    // Walk the parts; a part missing as written is looked up in its folder without case.
    std::string result = "/";
    bool parentExists = true;
    for (const auto& part : normal.relative_path()) {
        const std::string piece = part.string();
        if (piece.empty()) continue;
        std::string next = JoinPath(result, piece);
        if (parentExists && lstat(next.c_str(), &st) != 0) {
            const std::string match = FindInFolderIgnoringCase(result, piece);
            if (!match.empty()) {
                next = JoinPath(result, match);
            } else {
                parentExists = false;
            }
        }
        result = std::move(next);
    }
    if (parentExists && stat(result.c_str(), &st) == 0) found = st;
    errno = ENOENT;
    return result;
}

}  // namespace

bool FileExistsOnDisk(const std::string& name) {
    struct stat st {};
    return !ResolveDiskPath(name, st).empty() && S_ISREG(st.st_mode);
}

bool FileHasReadOnlyAttribute(const std::string& name) {
    const std::string path = ResolveDiskFileName(name);
    struct stat st {};
    return !path.empty() && stat(path.c_str(), &st) == 0 && rtl::IsReadOnlyMode(st);
}

// ---- TAbstractFile -----------------------------------------------------------------------------

TAbstractFile::TAbstractFile() = default;
TAbstractFile::~TAbstractFile() = default;

int TAbstractFile::IndexOfHandle(int32_t id) {
    std::lock_guard guard(Mutex);
    return FindHandle(id);
}

int TAbstractFile::FindHandle(int32_t id) const {
    if (HandleCount == 0) return -1;
    for (size_t i = 0; i < Handles.size(); ++i)
        if (Handles[i].Id == id) return static_cast<int>(i);
    return -1;
}

int64_t TAbstractFile::GetSize() {
    std::lock_guard guard(Mutex);
    return Size;
}

int32_t TAbstractFile::AddHandle() {
    std::lock_guard guard(Mutex);
    if (HandleCount == std::numeric_limits<uint16_t>::max() ||
        LastHandleId == std::numeric_limits<int32_t>::max())
        return Fail(EMFILE, KAVORI_OSEMFILE);
    const int32_t id = ++LastHandleId;
    Handles.push_back({id, 0});
    ++HandleCount;
    return id;
}

int32_t TAbstractFile::OpenFile() { return AddHandle(); }

int32_t TAbstractFile::CreateFile() {
    std::lock_guard guard(Mutex);
    const int32_t id = AddHandle();
    if (id > 0) Size = 0;
    return id;
}

void TAbstractFile::CloseHandle(int32_t id) {
    std::lock_guard guard(Mutex);
    const int i = FindHandle(id);
    if (i < 0) return;
    Handles.erase(Handles.begin() + i);
    --HandleCount;
}

int32_t TAbstractFile::Rename(const std::string& newName) {
    std::lock_guard guard(Mutex);
    FileName = newName;
    return 0;
}

int32_t TAbstractFile::Delete() { return 0; }

bool TAbstractFile::PeekStart(void*, int32_t) { return false; }

int32_t TAbstractFile::AdvanceRead(int32_t id, int32_t count, int64_t& start) {
    std::lock_guard guard(Mutex);
    const int i = FindHandle(id);
    if (i < 0 || count <= 0) return 0;
    int64_t& position = Handles[static_cast<size_t>(i)].Position;
    if (position < 0 || position > Size) return 0;
    start = position;
    if (position + count > Size) {
        const int32_t n = static_cast<int32_t>(Size - position);
        position = Size;
        return n;
    }
    position += count;
    return count;
}

int32_t TAbstractFile::AdvanceWrite(int32_t id, int32_t count, int64_t& start) {
    std::lock_guard guard(Mutex);
    const int i = FindHandle(id);
    if (i < 0 || count < 0) return 0;
    int64_t& position = Handles[static_cast<size_t>(i)].Position;
    start = position;
    if (count == 0) {
        Size = position;
        return 0;
    }
    if (position + count > Size) Size = position + count;
    position += count;
    return count;
}

int32_t TAbstractFile::Read(int32_t id, void*, int32_t count) {
    int64_t start = 0;
    return AdvanceRead(id, count, start);
}

int32_t TAbstractFile::Write(int32_t id, const void*, int32_t count) {
    int64_t start = 0;
    return AdvanceWrite(id, count, start);
}

bool TAbstractFile::Flush() { return true; }

int64_t TAbstractFile::Seek(int32_t id, int origin, int64_t offset) {
    std::lock_guard guard(Mutex);
    const int i = FindHandle(id);
    if (i < 0) return 0;
    int64_t& position = Handles[static_cast<size_t>(i)].Position;
    const int64_t result = SeekTarget(origin, offset, position, Size);
    if (result >= 0) position = result;
    return result;
}

bool TAbstractFile::LockRange(int64_t offset, int64_t length) {
    std::lock_guard guard(Mutex);
    if (offset < 0 || length <= 0 || offset > kSharingByteOffset - length) return false;
    const int64_t end = offset + length - 1;
    auto next = Locks.upper_bound(end);
    if (next != Locks.begin() && std::prev(next)->second.End >= offset) return false;
    Locks.emplace_hint(next, offset, TLockedRange{offset, end, length});
    return true;
}

bool TAbstractFile::UnlockRange(int64_t offset, int64_t length) {
    std::lock_guard guard(Mutex);
    auto it = Locks.find(offset);
    if (it == Locks.end() || it->second.Length != length) return false;
    Locks.erase(it);
    return true;
}

// ---- TMemoryFile -------------------------------------------------------------------------------

TMemoryFile::TMemoryFile() = default;
TMemoryFile::~TMemoryFile() = default;

void TMemoryFile::SetBufferSize(int64_t size) {
    if (size <= 0) {
        std::vector<uint8_t>().swap(Buffer);
        BufferSize = 0;
        return;
    }
    const int64_t capacity = (size + kMemoryBlock - 1) / kMemoryBlock * kMemoryBlock;
    // The vector keeps spare room when growing, so appending stays linear; a large cut gives
    // the memory back.
    Buffer.resize(static_cast<size_t>(capacity));
    if (Buffer.capacity() > 2 * Buffer.size()) Buffer.shrink_to_fit();
    BufferSize = static_cast<int32_t>(capacity);
}

int32_t TMemoryFile::CreateFile() {
    std::lock_guard guard(Mutex);
    SetBufferSize(0);
    return TAbstractFile::CreateFile();
}

int32_t TMemoryFile::Read(int32_t id, void* buffer, int32_t count) {
    std::lock_guard guard(Mutex);
    if (count < 0) {
        errno = EINVAL;
        return -1;
    }
    int64_t start = 0;
    const int32_t n = AdvanceRead(id, count, start);
    if (n > 0) std::memcpy(buffer, Buffer.data() + start, static_cast<size_t>(n));
    return n;
}

int32_t TMemoryFile::Write(int32_t id, const void* buffer, int32_t count) {
    std::lock_guard guard(Mutex);
    const int i = FindHandle(id);
    if (i < 0) return 0;
    if (count < 0) {
        errno = EINVAL;
        return -1;
    }
    const int64_t position = Handles[static_cast<size_t>(i)].Position;
    if (position < 0 || position > kMaxMemoryFileSize - count || position > int64_t{BufferSize} + kMaxMemoryGap) {
        errno = EFBIG;
        return -1;
    }
    const int64_t newEnd = position + count;
    try {
        if (count == 0) {
            SetBufferSize(newEnd);
        } else if (newEnd > BufferSize) {
            SetBufferSize(newEnd);
        }
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        return -1;
    }
    int64_t start = 0;
    const int32_t n = AdvanceWrite(id, count, start);
    if (n > 0) std::memcpy(Buffer.data() + start, buffer, static_cast<size_t>(n));
    // Bytes past the end read as zeros when the file grows again.
    if (count == 0 && BufferSize > Size)
        std::memset(Buffer.data() + Size, 0, static_cast<size_t>(BufferSize - Size));
    return n;
}

// ---- TPhysicalFile -----------------------------------------------------------------------------

TPhysicalFile::TPhysicalFile() = default;

TPhysicalFile::~TPhysicalFile() { CloseDescriptor(); }

void TPhysicalFile::CloseDescriptor() {
    if (OSHandle < 0) return;
    ErrnoKeeper keep;
    if (DeleteOnClose && Writable && SetRangeLock(OSHandle, F_WRLCK, kSharingByteOffset, 1) == 0) {
        // Remove the temporary file unless the name now stands for another file.
        struct stat mine {};
        struct stat named {};
        if (fstat(OSHandle, &mine) == 0 && stat(FileName.c_str(), &named) == 0 && SameFile(mine, named))
            unlink(FileName.c_str());
    }
    if (const uint8_t* view = StartView.exchange(nullptr)) munmap(const_cast<uint8_t*>(view), kPeekLimit);
    StartViewTried = false;
    close(OSHandle);
    OSHandle = -1;
    Locks.clear();
    DeleteOnClose = false;
}

bool TPhysicalFile::PeekStart(void* buffer, int32_t count) {
    assert(count > 0 && count <= kPeekLimit);
    const uint8_t* view = StartView.load(std::memory_order_acquire);
    if (view == nullptr) {
        std::lock_guard guard(Mutex);
        if (StartViewTried || OSHandle < 0) return false;
        StartViewTried = true;
        if (!MappingIsCoherent(OSHandle) || !InstallBusGuard()) return false;
        void* mapped = mmap(nullptr, kPeekLimit, PROT_READ, MAP_SHARED, OSHandle, 0);
        if (mapped == MAP_FAILED) return false;
        view = static_cast<const uint8_t*>(mapped);
        StartView.store(view, std::memory_order_release);
    }
    if (!GuardedMappedCopy(buffer, view, count)) return false;
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    return std::any_of(bytes, bytes + count, [](uint8_t b) { return b != 0; });
}

int64_t TPhysicalFile::GetSize() {
    std::lock_guard guard(Mutex);
    struct stat st {};
    if (OSHandle >= 0 ? fstat(OSHandle, &st) != 0 : stat(FileName.c_str(), &st) != 0) return 0;
    return static_cast<int64_t>(st.st_size);
}

int32_t TPhysicalFile::OpenFirstHandle() {
    for (int attempt = 1;; ++attempt) {
        ReadOnlyAttribute = false;
        struct stat st {};
        if (stat(FileName.c_str(), &st) != 0) return FailFromErrno();
        if (!S_ISREG(st.st_mode)) return Fail(EISDIR, KAVORI_OSEACCES);
        if (rtl::IsReadOnlyMode(st)) {
            ReadOnly = true;
            ReadOnlyAttribute = true;
        }
        int fd = -1;
        bool writable = false;
        if (!ReadOnly) {
            fd = open(FileName.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
            writable = fd >= 0;
        }
        if (fd < 0) {
            fd = open(FileName.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
            if (fd < 0) return FailFromErrno();
            ReadOnly = true;
        }
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            close(fd);
            return Fail(EISDIR, KAVORI_OSEACCES);
        }
        // A file deleted or replaced between our open and our share lock is not the file of
        // that name: whatever we wrote to it would be lost. Start over with the name.
        const int claim = ClaimOpenedFile(fd, FileName, Exclusive, writable);
        if (claim < 0) return claim;
        if (claim == kNameMoved) {
            if (attempt == kOpenAttempts) return Fail(EBUSY, KAVORI_OSEACCES);
            continue;
        }
        OSHandle = fd;
        Writable = writable;
        Position = 0;
        DeleteOnClose = Temporary;
        const int32_t id = AddHandle();
        if (id < 0) CloseDescriptor();
        return id;
    }
}

int32_t TPhysicalFile::OpenFile() {
    std::lock_guard guard(Mutex);
    if (HandleCount == 0) return OpenFirstHandle();
    return AddHandle();
}

int32_t TPhysicalFile::CreateFile() {
    std::lock_guard guard(Mutex);
    if (HandleCount > 0 || OSHandle >= 0) return Fail(EBUSY, KAVORI_OSEACCES);
    for (int attempt = 1;; ++attempt) {
        struct stat st {};
        if (stat(FileName.c_str(), &st) == 0) {
            if (!S_ISREG(st.st_mode)) return Fail(EISDIR, KAVORI_OSEACCES);
            if (rtl::IsReadOnlyMode(st)) return Fail(EACCES, KAVORI_OSEACCES);
        }
        const int fd = open(FileName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
        if (fd < 0) return FailFromErrno();
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            close(fd);
            return Fail(EISDIR, KAVORI_OSEACCES);
        }
        // The file is emptied only once nobody else has it open. Another process deleted or
        // replaced the file between our open and our lock: create again, so that the new table
        // is the file that carries the name.
        const int claim = ClaimOpenedFile(fd, FileName, true, true);
        if (claim < 0) return claim;
        if (claim == kNameMoved) {
            if (attempt == kOpenAttempts) return Fail(EBUSY, KAVORI_OSEACCES);
            continue;
        }
        if (TruncateFile(fd, 0) != 0) {
            const int32_t code = FailFromErrno();
            CloseExclusiveUse(fd);
            return code;
        }
        OSHandle = fd;
        Writable = true;
        ReadOnly = false;
        ReadOnlyAttribute = false;
        DeleteOnClose = false;
        Position = 0;
        Size = 0;
        const int32_t id = AddHandle();
        if (id < 0) CloseDescriptor();
        return id;
    }
}

void TPhysicalFile::CloseHandle(int32_t id) {
    std::lock_guard guard(Mutex);
    TAbstractFile::CloseHandle(id);
    if (HandleCount == 0) CloseDescriptor();
}

int32_t TPhysicalFile::Rename(const std::string& newName) {
    std::lock_guard guard(Mutex);
    if (OSHandle >= 0) return Fail(EBUSY, KAVORI_OSEACCES);
    if (newName.find('\0') != std::string::npos) return Fail(EINVAL, KAVORI_OSUNKNOWN);
    struct stat source {};
    if (stat(FileName.c_str(), &source) != 0) return FailFromErrno();
    if (!S_ISREG(source.st_mode)) return Fail(EISDIR, KAVORI_OSEACCES);

    std::string target = ResolveDiskFileName(newName);
    if (target.empty()) return FailFromErrno();
    struct stat existing {};
    if (lstat(target.c_str(), &existing) == 0) {
        // Another file under that name in any letter case blocks the rename; the file itself
        // may take a new spelling.
        if (!SameFile(existing, source)) return Fail(EEXIST, OSErrorToEngineError(EEXIST));
        const std::string given = std::filesystem::path(TrimName(newName)).filename().string();
        target = JoinPath(std::filesystem::path(target).parent_path().string(), given);
    }

    const int fd = OpenForExclusiveUse(FileName, source);
    if (fd < 0) return fd;
    int r = 0;
    if (const int fault = FileRenameFault ? FileRenameFault(FileName, target) : 0; fault != 0) {
        errno = fault;
        r = -1;
    } else {
        r = renameat2(AT_FDCWD, FileName.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
    }
    if (r != 0 && errno == EINVAL) {
        // File systems without the no-replace flag: a hard link fails when the target exists.
        r = link(FileName.c_str(), target.c_str());
        if (r == 0 && unlink(FileName.c_str()) != 0) {
            ErrnoKeeper keep;
            unlink(target.c_str());
            r = -1;
        }
    }
    // Another file system (the private folder often is one): copy, flush, then unlink.
    if (r != 0 && errno == EXDEV) r = MoveAcrossFileSystems(fd, FileName, target, source.st_mode);
    const int32_t code = r == 0 ? 0 : FailFromErrno();
    CloseExclusiveUse(fd);
    if (code != 0) return code;
    FileName = target;
    return 0;
}

int32_t TPhysicalFile::Delete() {
    std::lock_guard guard(Mutex);
    if (OSHandle >= 0) return Fail(EBUSY, KAVORI_OSEACCES);
    struct stat st {};
    if (stat(FileName.c_str(), &st) != 0) return FailFromErrno();
    if (!S_ISREG(st.st_mode)) return Fail(EISDIR, KAVORI_OSEACCES);
    // A file this process may not write is not its to delete, whatever the folder allows.
    if (!rtl::ProcessMayWrite(st)) return Fail(EACCES, KAVORI_OSEACCES);
    const int fd = OpenForExclusiveUse(FileName, st);
    if (fd < 0) return fd;
    const int32_t code = unlink(FileName.c_str()) == 0 ? 0 : FailFromErrno();
    CloseExclusiveUse(fd);
    return code;
}

int32_t TPhysicalFile::Read(int32_t, void* buffer, int32_t count) {
    std::lock_guard guard(Mutex);
    if (OSHandle < 0) {
        errno = EBADF;
        return -1;
    }
    if (count < 0) {
        errno = EINVAL;
        return -1;
    }
    auto* out = static_cast<uint8_t*>(buffer);
    int32_t done = 0;
    while (done < count) {
        const ssize_t r = pread(OSHandle, out + done, static_cast<size_t>(count - done), Position + done);
        if (r < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (r == 0) break;
        done += static_cast<int32_t>(r);
    }
    Position += done;
    return done;
}

int32_t TPhysicalFile::Write(int32_t, const void* buffer, int32_t count) {
    std::lock_guard guard(Mutex);
    if (OSHandle < 0) {
        errno = EBADF;
        return -1;
    }
    if (count < 0) {
        errno = EINVAL;
        return -1;
    }
    if (count == 0) return TruncateFile(OSHandle, static_cast<off_t>(Position)) == 0 ? 0 : -1;
    const auto* in = static_cast<const uint8_t*>(buffer);
    int32_t done = 0;
    while (done < count) {
        const ssize_t r = pwrite(OSHandle, in + done, static_cast<size_t>(count - done), Position + done);
        if (r < 0) {
            if (errno == EINTR) continue;
            if (done == 0) return -1;
            break;
        }
        if (r == 0) {
            errno = ENOSPC;
            break;
        }
        done += static_cast<int32_t>(r);
    }
    Position += done;
    return done;
}

bool TPhysicalFile::Flush() {
    std::lock_guard guard(Mutex);
    if (OSHandle < 0) {
        errno = EBADF;
        return false;
    }
    return fsync(OSHandle) == 0;
}

int64_t TPhysicalFile::Seek(int32_t, int origin, int64_t offset) {
    std::lock_guard guard(Mutex);
    int64_t base = 0;
    if (origin == soFromCurrent) {
        base = Position;
    } else if (origin == soFromEnd) {
        struct stat st {};
        if (OSHandle < 0 || fstat(OSHandle, &st) != 0) return -1;
        base = st.st_size;
    }
    int64_t result = 0;
    if (__builtin_add_overflow(base, offset, &result) || result < 0) {
        errno = EINVAL;
        return -1;
    }
    Position = result;
    return result;
}

bool TPhysicalFile::LockRange(int64_t offset, int64_t length) {
    std::lock_guard guard(Mutex);
    if (OSHandle < 0) return false;
    if (!TAbstractFile::LockRange(offset, length)) return false;
    // A read-only descriptor can only hold read locks; they still keep writers out.
    if (SetRangeLock(OSHandle, Writable ? F_WRLCK : F_RDLCK, offset, length) != 0) {
        Locks.erase(offset);
        return false;
    }
    return true;
}

bool TPhysicalFile::UnlockRange(int64_t offset, int64_t length) {
    std::lock_guard guard(Mutex);
    auto it = Locks.find(offset);
    if (it == Locks.end() || it->second.Length != length || OSHandle < 0) return false;
    if (SetRangeLock(OSHandle, F_UNLCK, offset, length) != 0) return false;
    Locks.erase(it);
    return true;
}

// ---- TSpillFile --------------------------------------------------------------------------------

TSpillFile::TSpillFile() { MemoryHandle = Memory.CreateFile(); }

// The disk file goes with its descriptor (DeleteOnClose).
TSpillFile::~TSpillFile() = default;

TAbstractFile& TSpillFile::Store() {
    if (Disk) return *Disk;
    return Memory;
}

std::string TSpillFile::DiskFileName() const {
    std::lock_guard guard(const_cast<std::recursive_mutex&>(Mutex));
    return Disk ? Disk->FileName : std::string();
}

int32_t TSpillFile::CreateFile() {
    std::lock_guard guard(Mutex);
    if (HandleCount > 0) return Fail(EBUSY, KAVORI_OSEACCES);
    Disk.reset();
    DiskHandle = 0;
    Memory.SetBufferSize(0);
    Memory.Size = 0;
    Locks.clear();
    Position = 0;
    DeleteOnClose = false;
    ReadOnly = ReadOnlyAttribute = false;
    return TAbstractFile::CreateFile();
}

int32_t TSpillFile::OpenFile() {
    std::lock_guard guard(Mutex);
    if (HandleCount == 0) {
        DeleteOnClose = Temporary;
        Position = 0;
    }
    return AddHandle();
}

int32_t TSpillFile::Rename(const std::string& newName) {
    std::lock_guard guard(Mutex);
    if (HandleCount > 0) return Fail(EBUSY, KAVORI_OSEACCES);
    struct stat st {};
    const std::string target = ResolveDiskPath(newName, st);
    if (target.empty()) return FailFromErrno();
    if (st.st_mode != 0) return Fail(EEXIST, OSErrorToEngineError(EEXIST));
    FileName = target;
    return 0;
}

int32_t TSpillFile::Delete() {
    std::lock_guard guard(Mutex);
    return HandleCount > 0 ? Fail(EBUSY, KAVORI_OSEACCES) : 0;
}

int32_t TSpillFile::MoveToDisk() {
    // A name of its own next to the file's name: never a table's name, never taken twice.
    std::string name = FileName + ".XXXXXX";
    const int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return FailFromErrno();
    close(fd);
    auto disk = std::make_unique<TPhysicalFile>();
    disk->FileName = name;
    const int32_t id = disk->CreateFile();
    if (id < 0) {
        ErrnoKeeper keep;
        unlink(name.c_str());
        return id;
    }
    disk->DeleteOnClose = true;
    if (Size > 0 && (disk->Seek(id, soFromBeginning, 0) != 0 ||
                     disk->Write(id, Memory.Buffer.data(), static_cast<int32_t>(Size)) != Size)) {
        if (errno == 0) errno = ENOSPC;
        return FailFromErrno();
    }
    for (const auto& [start, range] : Locks) {
        if (SetRangeLock(disk->OSHandle, F_WRLCK, start, range.Length) != 0) return FailFromErrno();
    }
    Disk = std::move(disk);
    DiskHandle = id;
    Memory.SetBufferSize(0);
    Memory.Size = 0;
    return 0;
}

int32_t TSpillFile::Read(int32_t id, void* buffer, int32_t count) {
    std::lock_guard guard(Mutex);
    if (FindHandle(id) < 0) return 0;
    if (count < 0) {
        errno = EINVAL;
        return -1;
    }
    TAbstractFile& store = Store();
    if (store.Seek(StoreHandle(), soFromBeginning, Position) != Position) return -1;
    const int32_t n = store.Read(StoreHandle(), buffer, count);
    if (n > 0) Position += n;
    return n;
}

int32_t TSpillFile::Write(int32_t id, const void* buffer, int32_t count) {
    std::lock_guard guard(Mutex);
    if (FindHandle(id) < 0) return 0;
    if (count < 0) {
        errno = EINVAL;
        return -1;
    }
    // A cut at the end changes nothing: an emptied table cuts files that never grew past their
    // headers.
    if (count == 0 && Position == Size) return 0;
    if (!Disk && count > 0 && Position > TemporaryFileMemoryLimit - count) {
        errno = 0;
        if (MoveToDisk() < 0) return -1;
    }
    TAbstractFile& store = Store();
    if (store.Seek(StoreHandle(), soFromBeginning, Position) != Position) return -1;
    const int32_t n = store.Write(StoreHandle(), buffer, count);
    if (n < 0) return n;
    if (count == 0) {
        Size = Position;
    } else {
        Position += n;
        Size = std::max(Size, Position);
    }
    return n;
}

bool TSpillFile::Flush() {
    std::lock_guard guard(Mutex);
    return Disk ? Disk->Flush() : true;
}

int64_t TSpillFile::Seek(int32_t id, int origin, int64_t offset) {
    std::lock_guard guard(Mutex);
    if (FindHandle(id) < 0) return 0;
    const int64_t result = SeekTarget(origin, offset, Position, Size);
    if (result >= 0) Position = result;
    return result;
}

bool TSpillFile::LockRange(int64_t offset, int64_t length) {
    std::lock_guard guard(Mutex);
    if (!TAbstractFile::LockRange(offset, length)) return false;
    if (Disk && SetRangeLock(Disk->OSHandle, F_WRLCK, offset, length) != 0) {
        Locks.erase(offset);
        return false;
    }
    return true;
}

bool TSpillFile::UnlockRange(int64_t offset, int64_t length) {
    std::lock_guard guard(Mutex);
    auto it = Locks.find(offset);
    if (it == Locks.end() || it->second.Length != length) return false;
    if (Disk && SetRangeLock(Disk->OSHandle, F_UNLCK, offset, length) != 0) return false;
    Locks.erase(it);
    return true;
}

// ---- TFileList ---------------------------------------------------------------------------------

TFileList::TFileList() = default;

TFileList::~TFileList() {
    std::lock_guard guard(Mutex);
    Files.clear();
}

TAbstractFile* TFileList::Find(const std::string& key, bool inMemory) {
    for (const auto& f : Files) {
        if (IsMemoryFile(f.get()) != inMemory) continue;
        if (inMemory ? AnsiSameText(TrimName(f->FileName), key) : f->FileName == key) return f.get();
    }
    return nullptr;
}

int32_t TFileList::KeyOf(const std::string& name, bool inMemory, std::string& key) {
    // A registered file is found by its name as written without asking the disk.
    if (!inMemory && name.find('\0') == std::string::npos) {
        std::string absolute = AbsoluteName(name);
        if (!absolute.empty() && Find(absolute, false)) {
            key = std::move(absolute);
            return 0;
        }
    }
    return RegistryKey(name, inMemory, key);
}

void TFileList::Remove(TAbstractFile* file) {
    ErrnoKeeper keep;
    auto it = std::find_if(Files.begin(), Files.end(), [&](const auto& f) { return f.get() == file; });
    if (it != Files.end()) Files.erase(it);
}

int32_t TFileList::CreateFile(const std::string& name, bool inMemory, TAbstractFile*& file, bool temporary) {
    std::lock_guard guard(Mutex);
    file = nullptr;
    const bool spill = temporary && !inMemory && CreatingExclusiveTemporary;
    std::string key;
    if (spill) {
        // The name of a temporary file never reaches the disk: it is taken as written.
        key = AbsoluteName(name);
        if (key.empty()) return FailFromErrno();
    } else if (const int32_t r = KeyOf(name, inMemory, key); r < 0) {
        return r;
    }
    TAbstractFile* f = Find(key, inMemory);
    if (f && f->HandleCount > 0) return Fail(EBUSY, KAVORI_OSEACCES);
    // A closed temporary file of that name is replaced by the kind asked for.
    if (f && !inMemory && IsSpillFile(f) != spill) {
        Remove(f);
        f = nullptr;
    }
    if (!f) {
        std::unique_ptr<TAbstractFile> created;
        if (inMemory)
            created = std::make_unique<TMemoryFile>();
        else if (spill)
            created = std::make_unique<TSpillFile>();
        else
            created = std::make_unique<TPhysicalFile>();
        created->FileName = key;
        f = created.get();
        Files.push_back(std::move(created));
    }
    f->Exclusive = true;
    f->Temporary = temporary;
    const int32_t r = f->CreateFile();
    if (r < 0) {
        // A disk file that could not be created is not kept: it would count as existing.
        if (!inMemory && f->HandleCount == 0) Remove(f);
        return r;
    }
    file = f;
    return r;
}

int32_t TFileList::OpenFile(const std::string& name, bool inMemory, TAbstractFile*& file, bool& readOnlyAttribute,
                            bool& readOnly, bool exclusive, bool temporary) {
    std::lock_guard guard(Mutex);
    file = nullptr;
    std::string key;
    if (const int32_t r = KeyOf(name, inMemory, key); r < 0) return r;
    TAbstractFile* f = Find(key, inMemory);
    int32_t r = 0;
    if (f && f->HandleCount > 0) {
        if (f->Exclusive || exclusive) return Fail(EBUSY, KAVORI_OSEACCES);
        r = f->OpenFile();
    } else {
        if (!f) {
            if (inMemory) return Fail(ENOENT, KAVORI_OSENOENT);
            auto created = std::make_unique<TPhysicalFile>();
            created->FileName = key;
            f = created.get();
            Files.push_back(std::move(created));
        }
        f->Exclusive = exclusive;
        f->Temporary = temporary;
        r = f->OpenFile();
    }
    readOnlyAttribute = f->ReadOnlyAttribute;
    readOnly = f->ReadOnly;
    if (r < 0) {
        if (!inMemory && f->HandleCount == 0) Remove(f);
        return r;
    }
    file = f;
    return r;
}

int32_t TFileList::CloseFile(TAbstractFile* file, bool inMemory, int32_t handleId) {
    std::lock_guard guard(Mutex);
    auto it = std::find_if(Files.begin(), Files.end(), [&](const auto& f) { return f.get() == file; });
    if (it == Files.end() || IsMemoryFile(file) != inMemory || file->HandleCount == 0)
        return Fail(EBADF, KAVORI_OSENOENT);
    file->CloseHandle(handleId);
    if (file->HandleCount > 0) return 0;
    // An ordinary in-memory file keeps its contents until it is deleted, and so does a temporary
    // file until it was opened as one (as a disk file stays on disk).
    if (inMemory && !file->Temporary) return 0;
    if (const auto* spill = dynamic_cast<const TSpillFile*>(file); spill != nullptr && !spill->DeleteOnClose) return 0;
    if (inMemory) file->Delete();
    Remove(file);
    return 0;
}

int32_t TFileList::RenameFile(const std::string& name, bool inMemory, const std::string& newName) {
    std::lock_guard guard(Mutex);
    std::string key;
    if (const int32_t r = KeyOf(name, inMemory, key); r < 0) return r;
    TAbstractFile* f = Find(key, inMemory);
    if (f && f->HandleCount > 0) return Fail(EBUSY, KAVORI_OSEACCES);
    if (inMemory) {
        if (!f) return Fail(ENOENT, KAVORI_OSENOENT);
        std::string newKey;
        if (const int32_t r = KeyOf(newName, true, newKey); r < 0) return r;
        TAbstractFile* other = Find(newKey, true);
        if (other && other != f) return Fail(EEXIST, OSErrorToEngineError(EEXIST));
        return f->Rename(newKey);
    }
    if (f) return f->Rename(newName);
    TPhysicalFile carrier;
    carrier.FileName = key;
    return carrier.Rename(newName);
}

int32_t TFileList::DeleteFile(const std::string& name, bool inMemory) {
    std::lock_guard guard(Mutex);
    std::string key;
    if (const int32_t r = KeyOf(name, inMemory, key); r < 0) return r;
    TAbstractFile* f = Find(key, inMemory);
    if (f && f->HandleCount > 0) return Fail(EBUSY, KAVORI_OSEACCES);
    if (f) {
        const int32_t r = f->Delete();
        if (r < 0) return r;
        Remove(f);
        return 0;
    }
    if (inMemory) return Fail(ENOENT, KAVORI_OSENOENT);
    TPhysicalFile carrier;
    carrier.FileName = key;
    return carrier.Delete();
}

bool TFileList::FileExists(const std::string& name, bool inMemory) {
    std::lock_guard guard(Mutex);
    std::string key;
    if (inMemory) return KeyOf(name, true, key) == 0 && Find(key, true);
    // The look-up's own stat tells whether the file is there.
    if (name.find('\0') != std::string::npos) return false;
    if (const std::string absolute = AbsoluteName(name); !absolute.empty() && Find(absolute, false)) return true;
    struct stat st {};
    key = ResolveDiskPath(name, st);
    if (key.empty()) return false;
    return Find(key, false) || S_ISREG(st.st_mode);
}

bool TFileList::NameRegistered(const std::string& name) {
    std::lock_guard guard(Mutex);
    const std::string absolute = AbsoluteName(name);
    return !absolute.empty() && Find(absolute, false) != nullptr;
}

std::unique_ptr<TAbstractFile> TFileList::Withdraw(TAbstractFile* file) {
    std::lock_guard guard(Mutex);
    auto it = std::find_if(Files.begin(), Files.end(), [&](const auto& f) { return f.get() == file; });
    if (it == Files.end()) return nullptr;
    std::unique_ptr<TAbstractFile> taken = std::move(*it);
    Files.erase(it);
    return taken;
}

bool TFileList::Restore(std::unique_ptr<TAbstractFile>& file) {
    std::lock_guard guard(Mutex);
    if (Find(file->FileName, IsMemoryFile(file.get())) != nullptr) return false;
    Files.push_back(std::move(file));
    return true;
}

bool TFileList::ReserveMemoryFile(const std::string& name) {
    std::lock_guard guard(Mutex);
    std::string key;
    if (KeyOf(name, true, key) < 0 || Find(key, true)) return false;
    auto created = std::make_unique<TMemoryFile>();
    created->FileName = key;
    Files.push_back(std::move(created));
    return true;
}

int32_t TFileList::CopyData(TAbstractFile* from, int32_t fromId, TAbstractFile* to, int32_t toId,
                            void* progressData, const TCopyProgressEvent& progress, uint16_t progressStep) {
    if (from == to) return Fail(EBUSY, KAVORI_OSEACCES);
    std::scoped_lock fileLocks(from->Mutex, to->Mutex);
    std::vector<uint8_t> buffer(kCopyBufferSize);
    const int64_t total = from->GetSize();
    if (from->Seek(fromId, soFromBeginning, 0) != 0 || to->Seek(toId, soFromBeginning, 0) != 0)
        return Fail(EINVAL, KAVORI_READERR);
    int64_t copied = 0;
    uint16_t lastReported = 0;
    for (;;) {
        errno = 0;
        const int32_t n = from->Read(fromId, buffer.data(), kCopyBufferSize);
        if (n < 0) return -static_cast<int32_t>(KAVORI_READERR);
        if (n > 0) {
            errno = 0;
            if (to->Write(toId, buffer.data(), n) != n) {
                if (errno == 0) errno = EIO;
                return -static_cast<int32_t>(KAVORI_WRITEERR);
            }
            copied += n;
            if (progress) {
                const double share = total > 0 ? static_cast<double>(copied) / static_cast<double>(total) : 1.0;
                const auto percent = static_cast<uint16_t>(std::trunc(share * 100.0));
                if (percent >= static_cast<uint16_t>(lastReported + progressStep)) {
                    progress(progressData, percent);
                    lastReported = percent;
                }
            }
        }
        if (n < kCopyBufferSize) break;
    }
    // The target ends where the copied bytes end.
    if (to->Write(toId, nullptr, 0) != 0) return -static_cast<int32_t>(KAVORI_WRITEERR);
    return 0;
}

int32_t TFileList::CopyToFile(TAbstractFile* file, int32_t handleId, bool inMemory,
                              const std::string& destinationName, void* progressData,
                              const TCopyProgressEvent& progress, uint16_t progressStep) {
    std::lock_guard guard(Mutex);
    if (!file || file->IndexOfHandle(handleId) < 0) return Fail(EBADF, KAVORI_OSEBADF);
    TAbstractFile* other = nullptr;
    const int32_t otherId = CreateFile(destinationName, inMemory, other, false);
    if (otherId < 0) return otherId;
    // Also when the callback raises: the destination is closed, and a partial copy is no copy,
    // so it must not be taken for a good backup.
    bool complete = false;
    OnScopeExit release([&] {
        ErrnoKeeper keep;
        CloseFile(other, inMemory, otherId);
        if (!complete) DeleteFile(destinationName, inMemory);
    });
    const int32_t r = CopyData(file, handleId, other, otherId, progressData, progress, progressStep);
    complete = r >= 0;
    return r;
}

int32_t TFileList::CopyFromFile(TAbstractFile* file, int32_t handleId, bool inMemory, const std::string& sourceName,
                                void* progressData, const TCopyProgressEvent& progress, uint16_t progressStep) {
    std::lock_guard guard(Mutex);
    if (!file || file->IndexOfHandle(handleId) < 0) return Fail(EBADF, KAVORI_OSEBADF);
    TAbstractFile* other = nullptr;
    bool readOnlyAttribute = false;
    bool readOnly = false;
    const int32_t otherId = OpenFile(sourceName, inMemory, other, readOnlyAttribute, readOnly, true, false);
    if (otherId < 0) return otherId;
    OnScopeExit release([&] {
        ErrnoKeeper keep;
        CloseFile(other, inMemory, otherId);
    });
    return CopyData(other, otherId, file, handleId, progressData, progress, progressStep);
}

TFileList& FileList() {
    std::lock_guard guard(GlobalListMutex());
    auto& list = GlobalList();
    if (!list) list = std::make_unique<TFileList>();
    return *list;
}

void InitFileList() { FileList(); }

void DoneFileList() {
    std::unique_ptr<TFileList> old;
    {
        std::lock_guard guard(GlobalListMutex());
        old = std::move(GlobalList());
    }
}

// ---- Shared names ------------------------------------------------------------------------------

bool FileExistsShared(const std::string& fileName, bool inMemory) {
    return FileList().FileExists(fileName, inMemory);
}

namespace {
thread_local std::string CachedThreadPrefix;
}  // namespace

const std::string& ThreadNamePrefix() {
    // The child of a fork runs on a thread of another id.
    static const int registered = pthread_atfork(nullptr, nullptr, [] { CachedThreadPrefix.clear(); });
    (void)registered;
    if (CachedThreadPrefix.empty()) {
        int64_t tid = static_cast<int32_t>(gettid());
        if (tid < 0) tid = -tid;
        CachedThreadPrefix = std::to_string(tid).substr(0, 5);
    }
    return CachedThreadPrefix;
}

std::string MakeUniqueFileName(const std::string& directory, const std::string& extension, bool inMemory) {
    std::string folder = TrimName(directory);
    if (!folder.empty() && folder.back() != '/') folder += '/';
    const std::string& prefix = ThreadNamePrefix();

    TFileList& list = FileList();
    std::lock_guard guard(list.Mutex);
    for (uint32_t n = 0; n <= std::numeric_limits<uint16_t>::max(); ++n) {
        const std::string candidate = folder + prefix + std::to_string(n) + extension;
        if (inMemory) {
            if (list.ReserveMemoryFile(candidate)) return candidate;
            continue;
        }
        if (list.FileExists(candidate, false)) continue;
        const std::string path = ResolveDiskFileName(candidate);
        if (path.empty()) RaiseEngineError(OSErrorToEngineError(), {}, {}, {}, candidate);
        const int fd = open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOCTTY, 0666);
        if (fd >= 0) {
            close(fd);
            return candidate;
        }
        if (errno != EEXIST) RaiseEngineError(OSErrorToEngineError(), {}, {}, {}, candidate);
    }
    errno = EEXIST;
    RaiseEngineError(KAVORI_OSUNKNOWN, {}, {}, {}, folder + prefix + extension);
}

// ---- TFileHandler ------------------------------------------------------------------------------

TFileHandler::TFileHandler() = default;

TFileHandler::~TFileHandler() {
    if (IsOpen) TFileHandler::Close();
}

void TFileHandler::Raise(int32_t code) const {
    RaiseEngineError(static_cast<uint16_t>(code), {}, {}, {}, FileName);
}

void TFileHandler::Open() {
    if (IsOpen) return;
    TFileList& list = FileList();
    if (!list.FileExists(FileName, InMemory)) {
        errno = ENOENT;
        Raise(KAVORI_OSENOENT);
    }
    ReadOnlyAttribute = false;
    TAbstractFile* file = nullptr;
    bool readOnlyAttribute = false;
    bool readOnly = false;
    const int32_t r = list.OpenFile(FileName, InMemory, file, readOnlyAttribute, readOnly, Exclusive, Temporary);
    ReadOnly = readOnly;
    ReadOnlyAttribute = readOnlyAttribute;
    if (r < 0) Raise(-r);
    HandleId = r;
    File = file;
    IsOpen = true;
}

void TFileHandler::Close() {
    if (Withdrawn) {
        // Nobody else knows the file: it goes with its handle.
        Withdrawn->CloseHandle(HandleId);
        Withdrawn.reset();
    } else if (HandleId > 0 && File) {
        FileList().CloseFile(File, InMemory, HandleId);
    }
    File = nullptr;
    HandleId = 0;
    IsOpen = false;
}

void TFileHandler::CreateFile() {
    if (IsOpen) Close();
    TAbstractFile* file = nullptr;
    int32_t r = 0;
    {
        // A temporary file its creator keeps for itself is made in memory first (TSpillFile).
        CreatingExclusiveTemporary = Temporary && Exclusive;
        OnScopeExit reset([] { CreatingExclusiveTemporary = false; });
        r = FileList().CreateFile(FileName, InMemory, file, Temporary);
    }
    if (r < 0) Raise(-r);
    HandleId = r;
    File = file;
    ReadOnly = false;
    ReadOnlyAttribute = false;
    IsOpen = true;
}

void TFileHandler::DeleteFile() {
    const int32_t r = FileList().DeleteFile(FileName, InMemory);
    if (r < 0) Raise(-r);
}

void TFileHandler::RenameFile(const std::string& newName) {
    const int32_t r = FileList().RenameFile(FileName, InMemory, newName);
    if (r < 0) Raise(-r);
    FileName = newName;
}

void TFileHandler::CopyToFile(const std::string& destinationName, void* progressData,
                              const TCopyProgressEvent& progress, uint16_t progressStep) {
    if (!IsOpen || !File) {
        errno = EBADF;
        Raise(KAVORI_READERR);
    }
    const int32_t r =
        FileList().CopyToFile(File, HandleId, InMemory, destinationName, progressData, progress, progressStep);
    if (r < 0) Raise(-r);
}

void TFileHandler::CopyFromFile(const std::string& sourceName, void* progressData, const TCopyProgressEvent& progress,
                                uint16_t progressStep) {
    if (!IsOpen || !File) {
        errno = EBADF;
        Raise(KAVORI_WRITEERR);
    }
    const int32_t r = FileList().CopyFromFile(File, HandleId, InMemory, sourceName, progressData, progress, progressStep);
    if (r < 0) Raise(-r);
}

int32_t TFileHandler::Read(void* buffer, int32_t count, bool allowShort) {
    if (!File) {
        errno = EBADF;
        Raise(KAVORI_READERR);
    }
    errno = 0;
    const int32_t n = File->Read(HandleId, buffer, count);
    if (n < 0 || (n < count && !allowShort)) Raise(KAVORI_READERR);
    return n;
}

void TFileHandler::Write(const void* buffer, int32_t count) {
    if (!File) {
        errno = EBADF;
        Raise(KAVORI_WRITEERR);
    }
    errno = 0;
    const int32_t n = File->Write(HandleId, buffer, count);
    if (n != count) Raise(KAVORI_WRITEERR);
}

void TFileHandler::Flush() {
    if (!File) return;
    if (!File->Flush()) Raise(KAVORI_WRITEERR);
}

bool TFileHandler::PeekStart(void* buffer, int32_t count) { return File && File->PeekStart(buffer, count); }

bool TFileHandler::LockRegion(bool lock, int64_t offset, int64_t length) {
    if (!File) return false;
    return lock ? File->LockRange(offset, length) : File->UnlockRange(offset, length);
}

int64_t TFileHandler::Seek(int origin, int64_t offset) {
    if (!File) return 0;
    return File->Seek(HandleId, origin, offset);
}

int64_t TFileHandler::GetFileSize() {
    if (!File) return 0;
    return File->GetSize();
}

bool TFileHandler::IsProcessTemporary() const {
    return IsOpen && Temporary && dynamic_cast<const TSpillFile*>(File) != nullptr;
}

bool TFileHandler::WithdrawFile() {
    if (Withdrawn || !IsProcessTemporary() || !static_cast<const TSpillFile*>(File)->DiskFileName().empty())
        return false;
    Withdrawn = FileList().Withdraw(File);
    return Withdrawn != nullptr;
}

bool TFileHandler::RestoreFile() {
    if (!Withdrawn) return true;
    return FileList().Restore(Withdrawn);
}

void TFileHandler::GoWithLastClose() {
    assert(IsProcessTemporary());
    auto* spill = static_cast<TSpillFile*>(File);
    std::lock_guard guard(spill->Mutex);
    spill->DeleteOnClose = true;
}

bool TFileHandler::FileExists() { return FileList().FileExists(FileName, InMemory); }

void TFileHandler::LockAccess() {
    if (File) File->Lock();
}

void TFileHandler::UnlockAccess() {
    if (File) File->Unlock();
}

}  // namespace kavori
