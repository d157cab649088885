// The session component: owns one engine session while active, local or as the client of a
// remote server, keeps its settings and table passwords, carries the database components bound
// to it, opens temporary databases for datasets that name a database or a folder, and provides
// the re-entrant lock every component takes around engine calls.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/components/session_list.h"
#include "engine/core/data_cursor.h"
#include "engine/core/engine_session.h"
#include "platform/db/classes.h"

namespace kavori {

class TKAVORIDatabase;
class TKAVORIDBDataSet;

// The version the components report.
inline constexpr const char* kComponentsEngineVersion = "3.24";

enum TSessionType : uint8_t { stLocal, stRemote };
enum TRemoteType : uint8_t { rtLAN, rtInternet };

// Database notifications: opened, closing, added, removed.
enum TDatabaseEvent : uint8_t { dbOpen, dbClose, dbAdd, dbRemove };

class TKAVORISession;
using TKAVORIPasswordEvent = std::function<void(TKAVORISession* sender, bool& continueOpen)>;
using TLoginEvent =
    std::function<void(TKAVORISession* sender, std::string& userName, std::string& password, bool& continueLogin)>;
using TTraceEvent = std::function<void(TKAVORISession* sender, const std::string& traceMessage)>;
using TDatabaseNotifyEvent = std::function<void(TDatabaseEvent event, TKAVORIDatabase* database)>;

class TKAVORISession : public db::TComponent {
public:
    // "This auto-session already exists." when another session of `owner` names itself.
    explicit TKAVORISession(db::TComponent* owner);
    // Deactivates, frees what it owns and leaves the session list.
    ~TKAVORISession() override;

    std::string EngineVersion() const { return kComponentsEngineVersion; }
    void SetEngineVersion(const std::string&) {}

    bool Active() const { return EngineSession != nullptr; }
    void SetActive(bool value);
    bool IsDefault() const { return DefaultFlag; }
    TDataSession* Handle() const { return EngineSession; }

    // Re-entrant per session: the outermost call takes the global engine lock and makes this
    // session's engine session current (activating the session when needed).
    void LockSession();
    void UnlockSession();

    // ---- Names ---------------------------------------------------------------------------
    const std::string& SessionName() const { return SessionNameValue; }
    void SetSessionName(const std::string& value);
    bool AutoSessionName() const { return AutoSessionNameValue; }
    void SetAutoSessionName(bool value);
    void SetName(const std::string& name) override;

    // ---- Options -------------------------------------------------------------------------
    bool KeepConnections = true;
    bool ForceBufferFlush() const { return ForceBufferFlushValue; }
    void SetForceBufferFlush(bool value);
    bool StrictChangeDetection() const { return StrictChangeDetectionValue; }
    void SetStrictChangeDetection(bool value);
    uint8_t LockRetryCount() const { return LockRetryCountValue; }
    void SetLockRetryCount(uint8_t value);
    uint16_t LockWaitTime() const { return LockWaitTimeValue; }
    void SetLockWaitTime(uint16_t value);
    TLockProtocol LockProtocol() const { return LockProtocolValue; }
    void SetLockProtocol(TLockProtocol value);
    const std::string& PrivateDir() const { return PrivateDirValue; }
    void SetPrivateDir(const std::string& value);
    uint16_t ProgressSteps() const { return ProgressStepsValue; }
    // Values over 100 are ignored.
    void SetProgressSteps(uint16_t value);

    // ---- Remote session (settable while inactive) -----------------------------------------
    TSessionType SessionType() const { return SessionTypeValue; }
    void SetSessionType(TSessionType value);
    TRemoteType RemoteType() const { return RemoteTypeValue; }
    void SetRemoteType(TRemoteType value);
    const std::string& RemoteHost() const { return RemoteHostValue; }
    void SetRemoteHost(const std::string& value);
    const std::string& RemoteAddress() const { return RemoteAddressValue; }
    void SetRemoteAddress(const std::string& value);
    int32_t RemotePort() const { return RemotePortValue; }
    void SetRemotePort(int32_t value);
    const std::string& RemoteService() const { return RemoteServiceValue; }
    void SetRemoteService(const std::string& value);
    const std::string& RemoteUser() const { return RemoteUserValue; }
    void SetRemoteUser(const std::string& value);
    const std::string& RemotePassword() const { return RemotePasswordValue; }
    void SetRemotePassword(const std::string& value);
    bool RemoteTrace() const { return RemoteTraceValue; }
    void SetRemoteTrace(bool value);

    // ---- Events --------------------------------------------------------------------------
    std::function<void(TKAVORISession* sender)> OnStartup;
    TKAVORIPasswordEvent OnPassword;
    TLoginEvent OnRemoteLogin;
    TTraceEvent OnRemoteTrace;
    TDatabaseNotifyEvent OnDatabaseEvent;

    // ---- Databases -----------------------------------------------------------------------
    const std::vector<TKAVORIDatabase*>& Databases() const { return DatabaseList; }
    // An open database for `name` with one more reference: the owner's shared database of that
    // name, any database of that name, or a new temporary one (a folder path, "Memory" or a
    // server database).
    TKAVORIDatabase* OpenDatabase(const std::string& name, db::TComponent* owner = nullptr);
    // Drops one reference; the last one closes (or frees a temporary database) unless it keeps
    // its connection.
    void CloseDatabase(TKAVORIDatabase* database);
    TKAVORIDatabase* FindDatabase(std::string_view name);
    TKAVORIDatabase* FindDatabaseForOwner(std::string_view name, db::TComponent* owner);
    TDataDirectory* FindSharedDirectory(std::string_view name);
    void AddDatabase(TKAVORIDatabase* database);
    void RemoveDatabase(TKAVORIDatabase* database);
    void DoDatabaseEvent(TDatabaseEvent event, TKAVORIDatabase* database);

    // ---- Passwords -----------------------------------------------------------------------
    void AddPassword(const std::string& password);
    void RemovePassword(const std::string& password);
    void RemoveAllPasswords();
    // Whether the engine should try the open again: OnPassword's answer (Continue starts
    // false), else the password dialog's, else false.
    bool DoPassword();

    // "Cannot perform this operation on an active session."
    void CheckInactive() const;

protected:
    void Loaded() override;

private:
    friend class TKAVORISessionList;
    friend class TKAVORIDatabase;
    friend class TKAVORIDBDataSet;
    // A dataset made on this session's owner takes the name of an automatically named session.
    void DataSetInserted(TKAVORIDBDataSet* dataSet);
    // A database made on this session's owner joins an automatically named session.
    void DatabaseInserted(TKAVORIDatabase* database);
    static db::TComponent* CheckAutoSession(db::TComponent* owner, const TKAVORISession* self, bool activating);
    void DoActivate(bool value);
    void Deactivate();
    void MakeCurrent();
    void MakeAutoSessionName();
    void UpdateSessionNames();
    static bool DoRemoteLogin(void* owner, std::string& user, std::string& password);
    static void DoRemoteTrace(void* owner, const std::string& message);

    TDataSession* EngineSession = nullptr;
    std::vector<TKAVORIDatabase*> DatabaseList;
    bool StreamedActive = false;
    bool DefaultFlag = false;
    bool AutoSessionNameValue = false;
    bool NamingInProgress = false;
    std::string SessionNameValue;
    int AutoNumber = -1;
    std::string PrivateDirValue;
    uint16_t ProgressStepsValue = kDefaultProgressSteps;
    int LockLevel = 0;
    bool ForceBufferFlushValue = false;
    bool StrictChangeDetectionValue = false;
    uint8_t LockRetryCountValue = kDefaultLockRetryCount;
    uint16_t LockWaitTimeValue = kDefaultLockWaitTime;
    TLockProtocol LockProtocolValue = lpPessimistic;
    TSessionType SessionTypeValue = stLocal;
    TRemoteType RemoteTypeValue = rtLAN;
    std::string RemoteHostValue;
    std::string RemoteAddressValue = kDefaultRemoteAddress;
    int32_t RemotePortValue = kDefaultRemotePort;
    std::string RemoteServiceValue;
    bool RemoteTraceValue = false;
    std::string RemoteUserValue;
    std::string RemotePasswordValue;
};

// Holds a session's lock for its lifetime.
class TSessionLock {
public:
    explicit TSessionLock(TKAVORISession& session) : Locked(session) { Locked.LockSession(); }
    ~TSessionLock() { Locked.UnlockSession(); }
    TSessionLock(const TSessionLock&) = delete;
    TSessionLock& operator=(const TSessionLock&) = delete;

private:
    TKAVORISession& Locked;
};

// The password routine of every engine cursor and statement the components create; `context`
// is the session.
bool SessionPasswordCallback(void* context, TDataCursor* cursor);

}  // namespace kavori
