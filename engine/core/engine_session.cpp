/*
 * Implements the session that owns the open database directories and table passwords, and the
 * start and stop of the process-wide engine. Opening a directory turns the path into one canonical
 * folder, which serves as the key for sharing; closing counts uses down and frees at zero unless
 * spare tables are held. A remote session swaps local work for requests built, executed and
 * checked in a fixed sequence through the remote client. A mutex covers engine start and stop
 * only; the session's own lists are read and changed without a lock.
 */
#include "engine/core/engine_session.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "engine/core/data_directory.h"
#include "engine/core/records_bitmap.h"
#include "engine/expressions/exp_token.h"
#include "engine/storage/collation.h"
#include "engine/storage/data_file.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/file_layer.h"
#include "engine/storage/index_page.h"
#include "engine/storage/utilities.h"

namespace kavori {
namespace {

namespace fs = std::filesystem;

// ---- Path helpers -------------------------------------------------------------------------

// Leading and trailing blanks and control characters removed.
std::string_view TrimBlanks(std::string_view text) {
    // Blank means any byte up to 0x20. The unsigned cast keeps bytes from 0x80 up, as in UTF-8
    // names, from counting as negative and being trimmed. For all-blank text first reaches last
    // and the result is empty.
    size_t first = 0;
    size_t last = text.size();
    while (first < last && static_cast<unsigned char>(text[first]) <= ' ') ++first;
    while (last > first && static_cast<unsigned char>(text[last - 1]) <= ' ') --last;
    return text.substr(first, last - first);
}

// Trimmed, '\' turned into '/', and one trailing '/' unless empty.
std::string WithTrailingDelimiter(std::string_view path) { return IncludeTrailingDelimiter(TrimBlanks(path)); }

[[noreturn]] void RaiseUnusablePath(std::string_view path) {
    RaiseEngineError(KAVORI_REMOTEINVDB, {}, {}, path);
}

// The canonical form of a folder: absolute, with '.' and '..' and symbolic links of the
// existing part resolved, and one trailing '/'. The folder itself need not exist.
std::string CanonicalFolder(std::string_view folder) {
    if (folder.empty() || folder.find('\0') != std::string_view::npos) RaiseUnusablePath(folder);
    std::error_code ec;
    fs::path absolute = fs::absolute(fs::path(std::string(folder)), ec);
    if (ec) RaiseUnusablePath(folder);
    fs::path canonical = fs::weakly_canonical(absolute, ec);
    if (ec) RaiseUnusablePath(folder);
    // weakly_canonical may or may not leave a trailing '/', depending on the input, so all are
    // stripped and one is put back. The size check keeps the root as "/", which then gets no
    // second delimiter.
    std::string result = canonical.string();
    while (result.size() > 1 && result.back() == '/') result.pop_back();
    if (result.empty()) RaiseUnusablePath(folder);
    if (result.back() != '/') result += '/';
    return result;
}

bool IsMemoryDatabaseName(std::string_view name) { return AnsiSameText(name, kMemoryDatabaseName); }

// ---- Library-wide state -------------------------------------------------------------------

std::mutex& EngineStateLock() {
    // A function-local static is built on first use, so the lock is ready even for a caller that
    // runs during static initialization.
    static std::mutex lock;
    return lock;
}

std::atomic<bool> gEngineInitialized{false};
// The session CreateEngineSession made; freed by FreeEngineSession.
TDataSession* gEngineSession = nullptr;
// The session whose work is current; CheckEngineInitialized returns it.
std::atomic<TDataSession*> gGlobalSession{nullptr};

}  // namespace

// ---- TDataSession -----------------------------------------------------------------------------

TDataSession::TDataSession(bool hosted)
    : Hosted(hosted), DefaultDir(WithTrailingDelimiter(GetCurrentDir())), PrivateDir(GetTempDir()) {}

TDataSession::~TDataSession() {
    if (Remote) {
        Disconnect();
    } else {
        PasswordList.clear();
    }
    // Frees in list order explicitly, as clear() alone does not promise one. Freed slots stay in
    // the list as null until the clear() below.
    for (auto& directory : DirectoryList) directory.reset();
    DirectoryList.clear();
}

// Yields the key that OpenDirectory compares with each directory's Path. An empty result stands
// for the in-memory database, so "memory" and "MEMORY" without a path share one directory; the
// same name with a path is treated as an ordinary folder. For example, "/srv/a/../b" becomes
// "/srv/a/../b/" and, without symbolic links, resolves to "/srv/b/".
std::string TDataSession::DirectoryPathOf(std::string_view name, std::string_view path) const {
    // Must come before trimming: a NUL counts as a blank there, so one at either end would be
    // dropped silently instead of raising.
    if (path.find('\0') != std::string_view::npos) RaiseUnusablePath(path);
    std::string folder = WithTrailingDelimiter(path);
    if (IsMemoryDatabaseName(name)) {
        if (folder.empty()) return {};
    } else if (folder.empty()) {
        folder = DefaultDir;
        if (folder.empty()) RaiseUnusablePath(path);
    }
    // A relative folder is resolved on every call and not remembered, because its meaning changes
    // with the process's current directory.
    if (folder.front() != '/') return CanonicalFolder(folder);
    for (const auto& [given, canonical] : CanonicalFolders) {
        if (given == folder) return canonical;
    }
    std::string canonical = CanonicalFolder(folder);
    std::error_code ec;
    constexpr size_t kMostFolders = 64;
    // Only existing folders are remembered, since one created later could resolve differently, for
    // instance as a symbolic link. Nothing is evicted: once 64 are held, further folders are
    // resolved on each open.
    if (fs::is_directory(canonical, ec) && CanonicalFolders.size() < kMostFolders) {
        CanonicalFolders.emplace_back(folder, canonical);
    }
    return canonical;
}

TDataDirectory* TDataSession::OpenDirectory(std::string_view name, std::string_view path, bool noRequest) {
    if (Remote) {
        // Runs before the look-up, so even a directory that is already open is handed out only
        // once the connection is up. Sharing it then sends no request.
        if (!noRequest) EnsureConnected();
        const std::string_view trimmed = TrimBlanks(name);
        for (auto& directory : DirectoryList) {
            if (AnsiSameText(TrimBlanks(directory->Name), trimmed)) {
                directory->AddRef();
                return directory.get();
            }
        }
        int32_t handle = 0;
        if (!noRequest) {
            SetRequestCode(REQUEST_OPENDATADIR);
            BeginRequest();
            AddRequestText(name);
            EndRequest();
            ExecuteRequest();
            // The reply code has to be checked before the handle is read. An error raised here
            // leaves DirectoryList unchanged, as the directory object is made only afterwards.
            CheckReplyError();
            handle = ReadReplyValue<int32_t>();
        }
        auto directory = std::make_unique<TDataDirectory>(this);
        directory->Name = std::string(name);
        directory->RemoteHandle = handle;
        directory->UseCount = 1;
        // The list holds pointers to separately allocated directories, so the raw pointers handed
        // out stay valid when the vector grows.
        DirectoryList.push_back(std::move(directory));
        return DirectoryList.back().get();
    }

    std::string folder = DirectoryPathOf(name, path);
    for (auto& directory : DirectoryList) {
        if (directory->Path == folder) {
            directory->AddRef();
            return directory.get();
        }
    }
    auto directory = std::make_unique<TDataDirectory>(this);
    directory->Name = std::string(name);
    directory->Path = std::move(folder);
    directory->UseCount = 1;
    DirectoryList.push_back(std::move(directory));
    return DirectoryList.back().get();
}

void TDataSession::CloseDirectory(TDataDirectory* directory, bool noRequest) {
    if (directory == nullptr) return;
    // Looks the pointer up by address before using it, so a directory already freed or held by
    // another session is never dereferenced.
    auto it = std::find_if(DirectoryList.begin(), DirectoryList.end(),
                           [directory](const auto& held) { return held.get() == directory; });
    // A count of 0 occurs for a directory kept listed for its spare tables; closing it again must
    // not release it below zero.
    if (it == DirectoryList.end() || directory->UseCount == 0) return;
    directory->Release();
    if (directory->UseCount > 0) return;
    // A folder whose spare result tables wait for the next results stays listed, so that the
    // next open finds them; the session frees it with the others.
    if (directory->HoldsSpareTables()) return;
    if (Remote && !noRequest) {
        try {
            EnsureConnected();
            SetRequestCode(REQUEST_CLOSEDATADIR);
            BeginRequest();
            AddRequestValue<int32_t>(directory->RemoteHandle);
            EndRequest();
            ExecuteRequest();
            CheckReplyError();
        } catch (...) {
            // The directory is freed here whatever the server answered.
        }
    }
    // Take it out of the list before freeing, so that nothing finds a directory being freed.
    std::unique_ptr<TDataDirectory> owned = std::move(*it);
    // The slot is already empty after the move, so erasing it frees nothing; the directory itself
    // goes with the reset that follows.
    DirectoryList.erase(it);
    owned.reset();
}

std::string TDataSession::GetPrivateDir() const { return PrivateDir.empty() ? DefaultDir : PrivateDir; }

void TDataSession::SetPrivateDir(std::string_view path) {
    if (path.find('\0') != std::string_view::npos) RaiseUnusablePath(path);
    std::string folder = WithTrailingDelimiter(path);
    if (folder != PrivateDir) PrivateDir = std::move(folder);
}

uint16_t TDataSession::GetProgressInterval() const {
    // Guards the division. 20 steps give 5 percent and 30 give 3; 200 steps would round down to 0
    // and are raised to 1.
    if (ProgressSteps == 0) return 100;
    return static_cast<uint16_t>(std::max(1, 100 / static_cast<int>(ProgressSteps)));
}

// The option setters store a changed value. A remote session that is logged in sends its
// session parameters to the server after each change; the value stays stored when that fails.

namespace {

// Has to stand first in each setter's condition: the && chain then stores the value for local and
// logged-out sessions too, and an unchanged value causes no request.
template <typename T>
bool StoreChanged(T& option, T value) {
    if (option == value) return false;
    option = value;
    return true;
}

}  // namespace

void TDataSession::SetProgressSteps(uint16_t value) {
    if (StoreChanged(ProgressSteps, value) && Remote && LoggedIn) SendSessionParams();
}

void TDataSession::SetForceBufferFlush(bool value) {
    if (StoreChanged(ForceBufferFlush, value) && Remote && LoggedIn) SendSessionParams();
}

void TDataSession::SetStrictChangeDetection(bool value) {
    if (StoreChanged(StrictChangeDetection, value) && Remote && LoggedIn) SendSessionParams();
}

void TDataSession::SetLockRetryCount(uint8_t value) {
    if (StoreChanged(LockRetryCount, value) && Remote && LoggedIn) SendSessionParams();
}

void TDataSession::SetLockWaitTime(uint16_t value) {
    if (StoreChanged(LockWaitTime, value) && Remote && LoggedIn) SendSessionParams();
}

void TDataSession::SetLockProtocol(TLockProtocol value) {
    // With an older server the new protocol is still stored locally; only the sending is skipped.
    if (StoreChanged(LockProtocol, value) && Remote && LoggedIn && ServerVersion >= kLockProtocolServerVersion)
        SendSessionParams();
}

void TDataSession::SetSessionType(bool remote) {
    // A change asked for while connected is dropped without an error, so the caller must
    // disconnect first.
    if (remote != Remote && !Connected) Remote = remote;
}

void TDataSession::SetLanMode(bool uncompressed) {
    if (uncompressed != Uncompressed && !Connected) Uncompressed = uncompressed;
}

void TDataSession::SendPasswordRequest(int16_t code, std::optional<std::string_view> password) {
    EnsureConnected();
    SetRequestCode(code);
    BeginRequest();
    // An empty password still adds a parameter, of length 0; only nullopt, used for removing all
    // passwords, leaves the request without one.
    if (password) AddRequestText(*password);
    EndRequest();
    ExecuteRequest();
    CheckReplyError();
}

void TDataSession::AddPassword(std::string_view password) {
    // The remote branch comes first, so empty and repeated passwords do reach the server; the
    // filter below applies to the local list only.
    if (Remote) return SendPasswordRequest(REQUEST_ADDPASSWORD, password);
    if (password.empty() || HasPassword(password)) return;
    PasswordList.emplace_back(password);
}

void TDataSession::RemovePassword(std::string_view password) {
    if (Remote) return SendPasswordRequest(REQUEST_DELPASSWORD, password);
    auto it = std::find(PasswordList.begin(), PasswordList.end(), password);
    // One erase is enough because AddPassword does not store duplicates.
    if (it != PasswordList.end()) PasswordList.erase(it);
}

void TDataSession::RemoveAllPasswords() {
    if (Remote) return SendPasswordRequest(REQUEST_DELALLPASSWORDS, std::nullopt);
    while (!PasswordList.empty()) PasswordList.pop_back();
}

bool TDataSession::HasPassword(std::string_view password) const {
    return std::find(PasswordList.begin(), PasswordList.end(), password) != PasswordList.end();
}

void TDataSession::SetLoginCallback(void* owner, TLoginFunction function) {
    // Clearing the function drops the owner as well, so no unused owner pointer remains in the
    // pair. The session does not own the owner object.
    LoginCallback.Owner = function != nullptr ? owner : nullptr;
    LoginCallback.Func = function;
}

void TDataSession::SetTraceCallback(void* owner, TTraceFunction function) {
    TraceCallback.Owner = function != nullptr ? owner : nullptr;
    TraceCallback.Func = function;
}

void TDataSession::DoGetDirectoryPath(std::string& path) const {
    if (DirectoryPathCallback.Assigned()) DirectoryPathCallback.Func(DirectoryPathCallback.Owner, path);
}

void TDataSession::DoMapDirectory(const std::string& name, std::string& path) const {
    if (MapDirectoryCallback.Assigned()) MapDirectoryCallback.Func(MapDirectoryCallback.Owner, name, path);
}

void TDataSession::DoGetDirectoryFlag(const std::string& name, bool& flag) const {
    if (DirectoryFlagCallback.Assigned()) DirectoryFlagCallback.Func(DirectoryFlagCallback.Owner, name, flag);
}

void TDataSession::DoDirectoryEvent(TDataDirectory* directory, int kind) const {
    if (DirectoryEventCallback.Assigned()) DirectoryEventCallback.Func(DirectoryEventCallback.Owner, directory, kind);
}

// ---- Library start and stop -------------------------------------------------------------------

namespace {

// The library-wide objects, in the order they are created; they are freed in reverse.
struct LibraryPart {
    void (*init)();
    void (*done)();
};

constexpr LibraryPart kLibraryParts[] = {
    {InitExpTokenPool, DoneExpTokenPool},              // expression token pool
    {InitRecordsBitmapPool, DoneRecordsBitmapPool},    // record-bitmap pool
    {InitIndexPageReserve, DoneIndexPageReserve},      // free index pages
    {InitRecordBlockReserve, DoneRecordBlockReserve},  // free record blocks
    {InitLanguageCharMaps, DoneLanguageCharMaps},      // collation-map cache
    {InitFileList, DoneFileList},                      // process-wide file list
};

}  // namespace

void InitEngineLibrary() {
    // Counts the parts whose init has finished. If the fourth init throws, done is 3 and the parts
    // at indexes 2, 1 and 0 are undone; the failing part's own done is not called, so its init
    // must clean up after itself.
    size_t done = 0;
    try {
        for (; done < std::size(kLibraryParts); ++done) kLibraryParts[done].init();
    } catch (...) {
        // Undo the parts already made.
        while (done > 0) kLibraryParts[--done].done();
        throw;
    }
}

void DoneEngineLibrary() {
    // Counts from the size down to 1 and indexes with i - 1, as an unsigned index tested for >= 0
    // would never end the loop.
    for (size_t i = std::size(kLibraryParts); i > 0; --i) kLibraryParts[i - 1].done();
}

void CreateEngineSession() {
    std::lock_guard<std::mutex> guard(EngineStateLock());
    if (gEngineInitialized) return;
    InitEngineLibrary();
    try {
        gEngineSession = new TDataSession(false);
    } catch (...) {
        // Undoes the library start when the session cannot be made. The flag is still false, so a
        // later call can start the engine afresh.
        DoneEngineLibrary();
        throw;
    }
    gGlobalSession = gEngineSession;
    // Set last: CheckEngineInitialized reads the flag without the lock and must find the global
    // session in place once it is true.
    gEngineInitialized = true;
}

void FreeEngineSession() {
    std::lock_guard<std::mutex> guard(EngineStateLock());
    if (!gEngineInitialized) return;
    // Cleared before anything is freed, so that later calls to CheckEngineInitialized raise
    // instead of returning a session being deleted.
    gEngineInitialized = false;
    gGlobalSession = nullptr;
    // Deletes the session made at start, not the current one, which SetGlobalEngineSession may
    // have pointed at a session owned elsewhere. The library objects go afterwards, so they still
    // exist while the directories are freed.
    delete gEngineSession;
    gEngineSession = nullptr;
    DoneEngineLibrary();
}

TDataSession* CheckEngineInitialized() {
    if (!gEngineInitialized) RaiseEngineError(KAVORI_NOTINITIALIZED);
    return gGlobalSession;
}

void SetGlobalEngineSession(TDataSession* session) { gGlobalSession = session; }

// If construction throws, the caller's pointer keeps its old value. The new session does not
// become the global one; that takes SetGlobalEngineSession.
void CreateSessionObject(TDataSession*& session, bool hosted) { session = new TDataSession(hosted); }

void FreeSessionObject(TDataSession*& session) {
    delete session;
    session = nullptr;
}

}  // namespace kavori
