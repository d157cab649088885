// Engine sessions and the engine's library-wide start and stop.
//
// A TDataSession is the root of the engine's object tree: it owns the database directories it
// has opened, the table passwords it knows, its private directory for temporary files and the
// session-wide options read by the table, cursor and file layers. The unit-level entry points
// create the process's global engine session together with the library-wide objects (token
// pool, record-bitmap pool, collation-map cache, file list) and free them again.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/core/remote_client.h"

namespace kavori {

class TDataDirectory;

// Name of the in-memory database (matched without regard to case).
inline constexpr std::string_view kMemoryDatabaseName = "Memory";

// When records are locked for editing.
enum TLockProtocol : uint8_t {
    lpPessimistic = 0,  // when editing starts
    lpOptimistic = 1,   // when the edit is posted
};

// Default values of the session options.
inline constexpr uint16_t kDefaultProgressSteps = 20;
inline constexpr uint8_t kDefaultLockRetryCount = 15;
inline constexpr uint16_t kDefaultLockWaitTime = 100;  // milliseconds
inline constexpr int32_t kDefaultRemotePort = 12005;
inline constexpr const char* kDefaultRemoteAddress = "127.0.0.1";
inline constexpr int32_t kDefaultStreamTimeout = 300;  // seconds
inline constexpr int32_t kDefaultRecordCacheSize = 16384;
inline constexpr int32_t kDefaultRecordCacheCount = 8192;
inline constexpr int32_t kDefaultIndexCacheSize = 16384;
inline constexpr int32_t kDefaultBlobCacheSize = 32768;
inline constexpr int32_t kDefaultBlobCacheCount = 8192;

// Callback functions of a session. Each is held as an (owner, function) pair; the owner is
// handed back as the first argument, and an unassigned pair makes the call do nothing.
//
// Login: may change the user name and password; returns true to go on with the login.
using TLoginFunction = bool (*)(void* owner, std::string& user, std::string& password);
// Trace: one message about a connect, request or reply.
using TTraceFunction = void (*)(void* owner, const std::string& message);
// Directory of the in-memory database.
using TDirectoryPathFunction = void (*)(void* owner, std::string& path);
// Directory of a named database.
using TMapDirectoryFunction = void (*)(void* owner, const std::string& name, std::string& path);
// A flag stored in a directory opened for a named database.
using TDirectoryFlagFunction = void (*)(void* owner, const std::string& name, bool& flag);
// A statement of kind 1 to 6 was run against the directory.
using TDirectoryEventFunction = void (*)(void* owner, TDataDirectory* directory, int kind);

template <typename Function>
struct TCallbackPair {
    void* Owner = nullptr;
    Function Func = nullptr;

    bool Assigned() const { return Func != nullptr; }
    void Clear() {
        Owner = nullptr;
        Func = nullptr;
    }
};

class TDataSession {
public:
    // `hosted` is set only for a session living inside a database server; every session of the
    // programs is created with false.
    explicit TDataSession(bool hosted = false);
    // A remote session disconnects; a local one forgets its passwords. Then every directory still
    // open is freed (first to last).
    ~TDataSession();
    TDataSession(const TDataSession&) = delete;
    TDataSession& operator=(const TDataSession&) = delete;

    // ---- Directories ----------------------------------------------------------------------

    // Opens the database `name` in the folder `path` and returns its directory, shared by path
    // with any directory this session already has open (the name plays no part in the
    // look-up). "Memory" (any case) with an empty path is the in-memory database; any other
    // name with an empty path uses the default directory. Paths are trimmed, resolved against
    // the current directory and made canonical, so that two spellings of one folder share one
    // directory; a path that cannot be used raises 11293. A remote session shares directories
    // by name and opens a new one on the server (OPENDATADIR) unless `noRequest`.
    TDataDirectory* OpenDirectory(std::string_view name, std::string_view path, bool noRequest = false);
    // Releases one use of `directory`; the last release frees it. Nothing happens for nullptr,
    // a directory of another session or one whose use count is already 0. A remote session
    // tells the server (CLOSEDATADIR) unless `noRequest`, and ignores any failure of that.
    void CloseDirectory(TDataDirectory* directory, bool noRequest = false);
    // The open directories, in the order they were opened.
    const std::vector<std::unique_ptr<TDataDirectory>>& Directories() const { return DirectoryList; }

    // ---- Private directory and options ----------------------------------------------------

    // Where temporary files go: the private directory, or the default directory when the
    // private directory is empty.
    std::string GetPrivateDir() const;
    // An empty (or blank) path empties the private directory; otherwise it becomes the trimmed
    // path with one trailing '/'. A path holding a NUL byte raises 11293.
    void SetPrivateDir(std::string_view path);
    // Percent between two progress reports: 100 div ProgressSteps, 100 for 0 steps, never 0.
    uint16_t GetProgressInterval() const;

    // A changed option of a remote session that is logged in is sent to the server at once
    // (SendSessionParams); the lock protocol only to a server that knows it.
    void SetProgressSteps(uint16_t value);
    void SetForceBufferFlush(bool value);
    void SetStrictChangeDetection(bool value);
    void SetLockRetryCount(uint8_t value);
    void SetLockWaitTime(uint16_t value);
    void SetLockProtocol(TLockProtocol value);
    // Session type (true remote) and payload mode (true uncompressed); both change only while
    // the session is not connected.
    void SetSessionType(bool remote);
    void SetLanMode(bool uncompressed);

    // ---- Passwords ------------------------------------------------------------------------

    // Adds a table password; an empty one, or one already known, is ignored. A remote session
    // sends these three to the server instead (ADDPASSWORD, DELPASSWORD, DELALLPASSWORDS) and
    // keeps no list.
    void AddPassword(std::string_view password);
    // Removes the first entry equal to `password` (case counts); none, no effect.
    void RemovePassword(std::string_view password);
    void RemoveAllPasswords();
    // True when the session knows `password` (case counts).
    bool HasPassword(std::string_view password) const;
    const std::vector<std::string>& Passwords() const { return PasswordList; }

    // ---- Callbacks ------------------------------------------------------------------------

    // Store the pair; a null function clears it.
    void SetLoginCallback(void* owner, TLoginFunction function);
    void SetTraceCallback(void* owner, TTraceFunction function);

    // Directory hooks used by SQL; each calls its function with the owner first when one is
    // assigned and otherwise leaves the out arguments as they are.
    void DoGetDirectoryPath(std::string& path) const;
    void DoMapDirectory(const std::string& name, std::string& path) const;
    void DoGetDirectoryFlag(const std::string& name, bool& flag) const;
    void DoDirectoryEvent(TDataDirectory* directory, int kind) const;

    // ---- Remote client (remote_client.cpp) --------------------------------------------------
    //
    // One request at a time, on the caller's thread. Every failure to send or receive
    // disconnects and raises 11276; the next ExecuteRequest or EnsureConnected reconnects with
    // the same session id. Connection errors name the server as GetServerName does.

    // Building a request: code, then BeginRequest, the parameters in order, EndRequest (which
    // compresses the payload unless Uncompressed or Connecting).
    void SetRequestCode(int16_t code);
    int16_t GetRequestCode() const;
    void BeginRequest();
    void AddRequestParam(const void* bytes, int32_t length);
    template <typename T>
    void AddRequestValue(T value) {
        AddRequestParam(&value, static_cast<int32_t>(sizeof value));
    }
    void AddRequestText(std::string_view text) { AddRequestParam(text.data(), static_cast<int32_t>(text.size())); }
    void EndRequest();

    // Writes the request; 11276 when it cannot.
    void SendRequest();
    // Reads one whole reply (waiting in rounds while the connection stays open) and inflates it;
    // 11276 for a failure, a closed connection or a frame that fails its checks.
    void ReceiveReply();
    // SendRequest and ReceiveReply; when either raises, reconnect and try once more.
    void ExecuteRequest();
    // Runs `exchange`; when it raises an engine error, reconnects and runs it once more. A
    // second failure, or one of the re-connection, goes through.
    void ExecuteWithReconnect(const std::function<void()>& exchange);
    // Sends a server callback's answer (REQUEST_CALLBACKRESPONSE) without reading a reply; the
    // request being executed is kept, so that a retry sends it again.
    void SendCallbackResponse(std::span<const uint8_t> answer);

    // The result code of the last reply.
    int16_t GetReplyCode() const;
    // The next reply parameter: 15002 when it does not fit in the reply (or, for ReadReplyParam,
    // in `capacity` bytes).
    std::span<const uint8_t> NextReplyParam();
    int32_t ReadReplyParam(void* destination, int32_t capacity);
    // A number parameter of exactly sizeof(T) bytes; 15002 for any other length.
    template <typename T>
    T ReadReplyValue() {
        T value{};
        ReadReplyExact(&value, sizeof value);
        return value;
    }
    // The reply's parameters from its read position on.
    TFrameParams ReplyParams();
    // A non-zero reply code is raised as that engine error with the server name and the reply's
    // six context texts (each cut to 255 bytes).
    void CheckReplyError();

    // RemoteHost, or RemoteAddress when the host is empty.
    std::string GetServerName() const;
    // Reconnects when not connected.
    void EnsureConnected();
    // Opens the connection and runs the handshake (Connect: new session id and server version;
    // Reconnect: re-attaches to SessionId). Nothing when connected; 11280 on any failure.
    void Connect();
    void Reconnect();
    void Disconnect();
    // Logs in with RemoteUser and RemotePassword, asking the login callback when they are not
    // both set or the server refused them; three refusals raise 11287. False, disconnected,
    // when the login callback declines (the user cancelled); 11287 when there is nothing to
    // ask.
    bool Login();
    // Tells the server (no reply is read), then disconnects.
    void Logout();
    void SendSessionParams();
    // Hands `message` to the trace callback; whatever the callback raises is swallowed.
    void DoTrace(const std::string& message);

    // The request being built and the last reply, as the cursor's relays read them.
    const TRemoteBuffer& RequestFrame() const { return RequestBuffer; }
    const TRemoteBuffer& ReplyFrame() const { return ReplyBuffer; }
    // Test seam: takes `fd`, a connected stream socket, as the session's connection.
    void AttachRemoteSocket(int fd);

    // ---- Fields ---------------------------------------------------------------------------

    const bool Hosted;
    // Directory of a database with an empty path and fallback of the private directory: the
    // process's current directory at creation, with a trailing '/'.
    std::string DefaultDir;
    // Temporary files and result tables; initially the system's temporary folder.
    std::string PrivateDir;
    uint16_t ProgressSteps = kDefaultProgressSteps;
    // Flush the operating-system buffers after the engine writes its own.
    bool ForceBufferFlush = false;
    bool StrictChangeDetection = false;
    // Retries of a refused record lock and the wait between them.
    uint8_t LockRetryCount = kDefaultLockRetryCount;
    uint16_t LockWaitTime = kDefaultLockWaitTime;
    TLockProtocol LockProtocol = lpPessimistic;

    // Remote session state (the remote client fills and uses these).
    bool Remote = false;
    int32_t SessionId = 0;
    int64_t ServerVersion = 0;  // version x 10000
    bool Uncompressed = true;
    bool Connected = false;
    bool LoggedIn = false;
    bool Connecting = false;
    std::string RemoteHost;
    std::string RemoteAddress = kDefaultRemoteAddress;
    int32_t RemotePort = kDefaultRemotePort;
    std::string RemoteService;
    std::string RemoteUser;
    std::string RemotePassword;
    bool RemoteTrace = false;
    // Seconds of one wait for reply data; the wait goes on in such rounds while connected.
    int32_t StreamTimeout = kDefaultStreamTimeout;
    // Milliseconds of one such round instead, when above 0 (tests).
    int32_t StreamWaitMilliseconds = 0;

    // The six callbacks, in order.
    TCallbackPair<TLoginFunction> LoginCallback;
    TCallbackPair<TTraceFunction> TraceCallback;
    TCallbackPair<TDirectoryPathFunction> DirectoryPathCallback;
    TCallbackPair<TMapDirectoryFunction> MapDirectoryCallback;
    TCallbackPair<TDirectoryFlagFunction> DirectoryFlagCallback;
    TCallbackPair<TDirectoryEventFunction> DirectoryEventCallback;

    // Cache limits: record cache bytes and most records cached per table, index page cache
    // bytes, BLOB block cache bytes and most BLOB blocks cached.
    int32_t RecordCacheSize = kDefaultRecordCacheSize;
    int32_t RecordCacheCount = kDefaultRecordCacheCount;
    int32_t IndexCacheSize = kDefaultIndexCacheSize;
    int32_t BlobCacheSize = kDefaultBlobCacheSize;
    int32_t BlobCacheCount = kDefaultBlobCacheCount;

private:
    // The canonical folder of a database path argument (see OpenDirectory).
    std::string DirectoryPathOf(std::string_view name, std::string_view path) const;
    // The remote request of the password operations: `code` with the password as its only
    // parameter (none without one), executed and checked.
    void SendPasswordRequest(int16_t code, std::optional<std::string_view> password);
    void ReadReplyExact(void* destination, size_t size);
    // Connect and Reconnect: socket, trace, then the handshake.
    void OpenConnection(bool reconnect);
    void SendConnectParams();
    void SendReconnect();
    // True when user and password are both set, else the login callback's answer; 11287 without
    // a callback.
    bool GetLoginParams();
    // Disconnects and raises 11276.
    [[noreturn]] void RaiseConnectionLost();

    std::vector<std::unique_ptr<TDataDirectory>> DirectoryList;
    // Absolute folders as given, with their canonical form, for folders that were there when
    // first resolved: a statement opens its directories without walking the path again.
    mutable std::vector<std::pair<std::string, std::string>> CanonicalFolders;
    std::vector<std::string> PasswordList;
    TRemoteSocket Socket;
    TRemoteBuffer RequestBuffer;
    TRemoteBuffer ReplyBuffer;
};

// ---- Engine entry points ----------------------------------------------------------------

// Starts the engine once: the library-wide objects and the global engine session. A second
// call does nothing.
void CreateEngineSession();
// Frees the global engine session (with every directory it still holds) and the library-wide
// objects. Does nothing when the engine is not started.
void FreeEngineSession();
// The global engine session; raises 10758 when the engine is not started.
TDataSession* CheckEngineInitialized();
// Makes `session` the global engine session (the one whose work is current).
void SetGlobalEngineSession(TDataSession* session);
// A new session of its own for a session component other than the default one.
void CreateSessionObject(TDataSession*& session, bool hosted = false);
// Frees a session made by CreateSessionObject and clears the pointer.
void FreeSessionObject(TDataSession*& session);

// Library-wide objects, created in this order and freed in reverse: expression token pool,
// record-bitmap pool, collation-map cache, process-wide file list.
void InitEngineLibrary();
void DoneEngineLibrary();

}  // namespace kavori
