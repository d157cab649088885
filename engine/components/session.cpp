/*
 * Ties one engine session to its options, databases, passwords and login. DoActivate creates the
 * engine session and copies the stored options into it; Deactivate closes the databases and frees
 * it. LockSession takes the global engine lock and, through MakeCurrent, activates the session if
 * needed and makes it the engine's current one, so work under the lock has an engine session to
 * use. Any session but the default one needs the default session active first. OpenDatabase and
 * CloseDatabase count the users of a database, and password and login requests from the engine
 * come back through the static callbacks at the end.
 */
#include "engine/components/session.h"

#include <algorithm>
#include <cassert>

#include "engine/components/database.h"
#include "engine/components/dataset.h"
#include "engine/components/password_dialog.h"
#include "engine/storage/collation.h"

namespace kavori {

namespace {
// A session uses the list from its constructor to the end of its destructor, so the list must
// outlive every session.
TKAVORISessionList& List() {
    assert(SessionList() != nullptr);
    return *SessionList();
}

// The global engine lock for a scope.
using TEngineLockGuard = std::lock_guard<std::recursive_mutex>;
}  // namespace

// ---- Construction ------------------------------------------------------------------------

db::TComponent* TKAVORISession::CheckAutoSession(db::TComponent* owner, const TKAVORISession* self, bool activating) {
    // Returns the owner so that the check can run inside the constructor's base initialiser: a
    // refusal is thrown before the component has joined its owner. An auto-session found beside
    // this one is always an error; an ordinary session is one only when activating is true, since
    // an auto-session must be alone on its owner. Without an owner there is nothing to check.
    if (owner == nullptr) return owner;
    for (db::TComponent* component : owner->Components()) {
        auto* other = dynamic_cast<TKAVORISession*>(component);
        if (other == nullptr || other == self) continue;
        if (other->AutoSessionNameValue) db::DatabaseError("This auto-session already exists.");
        if (activating) db::DatabaseError("The active auto-session can be the only active session.");
    }
    return owner;
}

TKAVORISession::TKAVORISession(db::TComponent* owner) : db::TComponent(CheckAutoSession(owner, nullptr, false)) {
    List().AddSession(this);
}

// The order matters: log out, let the databases forget the session, delete the owned components,
// and only then leave the session list. The databases are walked through a copy because the list
// may change during the calls, and the components are deleted from the back until none is left.
TKAVORISession::~TKAVORISession() {
    Destroying();
    try {
        if (Active()) DoActivate(false);
    } catch (...) {
        // A session going away cannot report a failed logout.
    }
    // Databases of other owners forget this session now, while it is still whole.
    for (TKAVORIDatabase* database : std::vector<TKAVORIDatabase*>(DatabaseList)) database->SessionGone();
    while (!Components().empty()) delete Components().back();
    // AutoNumber is -1 while the session holds no number.
    if (AutoNumber >= 0) List().ReleaseAutoNumber(AutoNumber);
    List().RemoveSession(this);
}

void TKAVORISession::CheckInactive() const {
    if (Active()) db::DatabaseError("Cannot perform this operation on an active session.");
}

// ---- Activation --------------------------------------------------------------------------

void TKAVORISession::SetActive(bool value) {
    // While loading, the value is only noted, because the name and the options may not have been
    // read yet; Loaded acts on it.
    if (IsLoading()) {
        StreamedActive = value;
        return;
    }
    if (value != Active()) DoActivate(value);
}

void TKAVORISession::Loaded() {
    db::TComponent::Loaded();
    try {
        // The name goes to the owner's datasets and databases before the session starts. An error
        // in either step is reported through the application, so it does not break off the
        // loading.
        if (AutoSessionNameValue) UpdateSessionNames();
        if (StreamedActive) SetActive(true);
    } catch (const std::exception& error) {
        db::HandleApplicationException(error);
    }
}

void TKAVORISession::DoActivate(bool value) {
    // Held for the whole change of state. The mutex is recursive, so a call from MakeCurrent,
    // where LockSession already holds it, gets through.
    TEngineLockGuard guard(List().EngineLock());
    if (!value) {
        Deactivate();
        return;
    }
    // Runs before the name is tested, so a handler can still supply a missing name.
    if (OnStartup) OnStartup(this);
    if (SessionNameValue.empty()) db::DatabaseError("Session name is missing.");
    // Only the default session's branch below calls CreateEngineSession, so the default session
    // has to be up before another one creates its session object.
    if (!DefaultFlag) GetDefaultSession()->SetActive(true);
    try {
        if (DefaultFlag) {
            CreateEngineSession();
            EngineSession = CheckEngineInitialized();
        } else {
            CreateSessionObject(EngineSession);
        }
        // Options set while the session was inactive exist only in its fields; they reach the
        // engine session here. Later changes go through SetOption.
        EngineSession->SetPrivateDir(PrivateDirValue);
        EngineSession->SetStrictChangeDetection(StrictChangeDetectionValue);
        EngineSession->SetForceBufferFlush(ForceBufferFlushValue);
        EngineSession->SetLockRetryCount(LockRetryCountValue);
        EngineSession->SetLockWaitTime(LockWaitTimeValue);
        EngineSession->SetLockProtocol(LockProtocolValue);
        EngineSession->SetProgressSteps(ProgressStepsValue);
        EngineSession->RecordCacheSize = kDefaultRecordCacheSize;
        EngineSession->RecordCacheCount = kDefaultRecordCacheCount;
        EngineSession->IndexCacheSize = kDefaultIndexCacheSize;
        EngineSession->BlobCacheSize = kDefaultBlobCacheSize;
        EngineSession->BlobCacheCount = kDefaultBlobCacheCount;
        if (SessionTypeValue == stRemote) {
            // The connection data are in place before Connect, and the callbacks before Login, so
            // that a login that has to ask for a user reaches DoRemoteLogin.
            EngineSession->SetLanMode(RemoteTypeValue == rtLAN);
            EngineSession->RemoteHost = RemoteHostValue;
            EngineSession->RemoteAddress = RemoteAddressValue;
            EngineSession->RemotePort = RemotePortValue;
            EngineSession->RemoteService = RemoteServiceValue;
            EngineSession->RemoteTrace = RemoteTraceValue;
            EngineSession->RemoteUser = RemoteUserValue;
            EngineSession->RemotePassword = RemotePasswordValue;
            EngineSession->SetSessionType(true);
            EngineSession->Connect();
            EngineSession->SetTraceCallback(this, DoRemoteTrace);
            EngineSession->SetLoginCallback(this, DoRemoteLogin);
            bool loggedIn;
            // The login callback serves this one login and is cleared on both ways out; the trace
            // callback stays until Deactivate.
            try {
                loggedIn = EngineSession->Login();
                if (loggedIn) EngineSession->SendSessionParams();
            } catch (...) {
                EngineSession->SetLoginCallback(nullptr, nullptr);
                throw;
            }
            EngineSession->SetLoginCallback(nullptr, nullptr);
            // The user cancelled the login: no session.
            if (!loggedIn) RaiseEngineError(KAVORI_REMOTENOLOGIN, EngineSession->GetServerName());
        } else {
            EngineSession->SetSessionType(false);
        }
    } catch (...) {
        // Undoes a partly finished activation, a cancelled login included. If no engine session
        // was created yet, Deactivate returns at once.
        Deactivate();
        throw;
    }
}

void TKAVORISession::Deactivate() {
    if (EngineSession == nullptr) return;
    // Makes this session the current one for the closing and the logout that follow, as another
    // session may have been current.
    SetGlobalEngineSession(EngineSession);
    // Last first; freeing a temporary database takes it off the list.
    std::vector<TKAVORIDatabase*> databases(DatabaseList);
    for (auto it = databases.rbegin(); it != databases.rend(); ++it) {
        // Freeing one database may have taken others off the list as well; a pointer no longer in
        // the list may be dangling and must not be used.
        if (std::find(DatabaseList.begin(), DatabaseList.end(), *it) == DatabaseList.end()) continue;
        if ((*it)->IsTemporary())
            delete *it;
        else
            (*it)->Close();
    }
    if (EngineSession->Remote) {
        // The trace callback stays through Logout, so its messages can still reach OnRemoteTrace,
        // and is cleared whether or not the logout fails.
        try {
            EngineSession->Logout();
        } catch (...) {
            EngineSession->SetTraceCallback(nullptr, nullptr);
            throw;
        }
        EngineSession->SetTraceCallback(nullptr, nullptr);
    }
    if (DefaultFlag) {
        FreeEngineSession();
        EngineSession = nullptr;
    } else {
        FreeSessionObject(EngineSession);
        // The global pointer still referred to the session just freed, so it moves to the default
        // session's engine session, or to null without a default session.
        TKAVORISession* fallback = GetDefaultSession();
        SetGlobalEngineSession(fallback != nullptr ? fallback->EngineSession : nullptr);
    }
}

// ---- Lock --------------------------------------------------------------------------------

void TKAVORISession::LockSession() {
    // A nested call only raises the count; the mutex is taken and the session made current by the
    // outermost call.
    if (LockLevel > 0) {
        ++LockLevel;
        return;
    }
    List().EngineLock().lock();
    // Set before MakeCurrent, so that a LockSession reached during activation, for example from an
    // OnStartup handler, counts as nested.
    LockLevel = 1;
    try {
        MakeCurrent();
    } catch (...) {
        // A failed activation must not leave the engine locked: the count and the mutex are
        // restored before the error goes on.
        LockLevel = 0;
        List().EngineLock().unlock();
        throw;
    }
}

void TKAVORISession::UnlockSession() {
    assert(LockLevel > 0);
    // After two nested locks LockLevel is 2: the first unlock leaves 1 and keeps the mutex, the
    // second reaches 0 and releases it.
    if (--LockLevel == 0) List().EngineLock().unlock();
}

void TKAVORISession::MakeCurrent() {
    // Locking an inactive session therefore starts it, which can run OnStartup and even a remote
    // login.
    if (EngineSession == nullptr) DoActivate(true);
    SetGlobalEngineSession(EngineSession);
}

// ---- Names -------------------------------------------------------------------------------

void TKAVORISession::SetSessionName(const std::string& value) {
    // NamingInProgress is set only by MakeAutoSessionName; any other change of an automatic name
    // is refused.
    if (AutoSessionNameValue && !NamingInProgress)
        db::DatabaseError("Cannot perform this operation on the active auto-session.");
    CheckInactive();
    // An empty name is accepted and skips the search for duplicates; DoActivate is where a session
    // without a name is refused.
    if (!value.empty()) {
        TKAVORISession* other = List().FindSession(value);
        if (other != nullptr && other != this)
            db::DatabaseError(db::FormatMessage("Session name %s already exists.", {value}));
    }
    SessionNameValue = value;
}

void TKAVORISession::SetAutoSessionName(bool value) {
    if (value == AutoSessionNameValue) return;
    if (value) {
        CheckInactive();
        CheckAutoSession(Owner(), this, true);
        // Taken after both checks, so a refusal uses up no number.
        AutoNumber = List().TakeAutoNumber();
        AutoSessionNameValue = true;
        MakeAutoSessionName();
    } else {
        // Switching off gives the number back but leaves SessionNameValue as it is, so the last
        // automatic name stays until another is set.
        List().ReleaseAutoNumber(AutoNumber);
        AutoNumber = -1;
        AutoSessionNameValue = false;
    }
}

void TKAVORISession::SetName(const std::string& name) {
    db::TComponent::SetName(name);
    // The automatic name begins with the component's name, so a rename builds it anew.
    if (AutoSessionNameValue) MakeAutoSessionName();
}

void TKAVORISession::MakeAutoSessionName() {
    NamingInProgress = true;
    try {
        // A component named "Main" with AutoNumber 0 gets the session name "Main_1".
        // NamingInProgress is cleared on both ways out; left set, it would open the name to
        // outside changes.
        SetSessionName(Name() + "_" + std::to_string(AutoNumber + 1));
    } catch (...) {
        NamingInProgress = false;
        throw;
    }
    NamingInProgress = false;
    UpdateSessionNames();
}

void TKAVORISession::UpdateSessionNames() {
    if (Owner() == nullptr) return;
    // Walks a copy, so a change of the owner's component list during the renaming cannot upset the
    // loop. Names are compared without regard to case, and an object that already matches is left
    // alone.
    for (db::TComponent* component : std::vector<db::TComponent*>(Owner()->Components())) {
        if (auto* dataSet = dynamic_cast<TKAVORIDBDataSet*>(component)) {
            if (!AnsiSameText(dataSet->SessionName(), SessionNameValue)) dataSet->SetSessionName(SessionNameValue);
            continue;
        }
        auto* database = dynamic_cast<TKAVORIDatabase*>(component);
        if (database != nullptr && !AnsiSameText(database->SessionName(), SessionNameValue))
            database->SetSessionName(SessionNameValue);
    }
}

void TKAVORISession::DataSetInserted(TKAVORIDBDataSet* dataSet) {
    // An automatic name applies only to components of the session's own owner; a dataset placed
    // elsewhere keeps its session name.
    if (AutoSessionNameValue && dataSet->Owner() == Owner()) dataSet->SetSessionName(SessionNameValue);
}

void TKAVORISession::DatabaseInserted(TKAVORIDatabase* database) {
    if (AutoSessionNameValue && database->Owner() == Owner()) {
        database->SetSession(this);
        database->SessionNameValue = SessionNameValue;
    }
}

// ---- Options -----------------------------------------------------------------------------

namespace {
// Stores a changed option; an active session passes it on under its lock.
template <typename T, typename Apply>
void SetOption(TKAVORISession& session, T& field, T value, Apply apply) {
    // No lock is taken here, because locking an inactive session would activate it just to store
    // an option. DoActivate passes the stored value on.
    if (!session.Active()) {
        field = value;
        return;
    }
    TSessionLock lock(session);
    // An unchanged value does not reach the engine again.
    if (field == value) return;
    field = value;
    apply(*session.Handle());
}
}  // namespace

void TKAVORISession::SetForceBufferFlush(bool value) {
    SetOption(*this, ForceBufferFlushValue, value, [&](TDataSession& s) { s.SetForceBufferFlush(value); });
}
void TKAVORISession::SetStrictChangeDetection(bool value) {
    SetOption(*this, StrictChangeDetectionValue, value, [&](TDataSession& s) { s.SetStrictChangeDetection(value); });
}
void TKAVORISession::SetLockRetryCount(uint8_t value) {
    SetOption(*this, LockRetryCountValue, value, [&](TDataSession& s) { s.SetLockRetryCount(value); });
}
void TKAVORISession::SetLockWaitTime(uint16_t value) {
    SetOption(*this, LockWaitTimeValue, value, [&](TDataSession& s) { s.SetLockWaitTime(value); });
}
void TKAVORISession::SetLockProtocol(TLockProtocol value) {
    SetOption(*this, LockProtocolValue, value, [&](TDataSession& s) { s.SetLockProtocol(value); });
}
void TKAVORISession::SetPrivateDir(const std::string& value) {
    SetOption(*this, PrivateDirValue, value, [&](TDataSession& s) { s.SetPrivateDir(value); });
}
void TKAVORISession::SetProgressSteps(uint16_t value) {
    // The accepted range is 0 to 100; 101 is ignored without an error and the old value stays.
    if (value > 100) return;
    SetOption(*this, ProgressStepsValue, value, [&](TDataSession& s) { s.SetProgressSteps(value); });
}
void TKAVORISession::SetRemoteTrace(bool value) {
    SetOption(*this, RemoteTraceValue, value, [&](TDataSession& s) { s.RemoteTrace = value; });
}

void TKAVORISession::SetSessionType(TSessionType value) {
    // The type and the connection settings below are read when the session starts, so changing
    // them later would leave the properties at odds with the live connection. Each setter refuses
    // before it stores anything.
    CheckInactive();
    SessionTypeValue = value;
}
void TKAVORISession::SetRemoteType(TRemoteType value) {
    CheckInactive();
    RemoteTypeValue = value;
}
void TKAVORISession::SetRemoteHost(const std::string& value) {
    CheckInactive();
    RemoteHostValue = value;
}
void TKAVORISession::SetRemoteAddress(const std::string& value) {
    CheckInactive();
    RemoteAddressValue = value;
}
void TKAVORISession::SetRemotePort(int32_t value) {
    CheckInactive();
    RemotePortValue = value;
}
void TKAVORISession::SetRemoteService(const std::string& value) {
    CheckInactive();
    RemoteServiceValue = value;
}
void TKAVORISession::SetRemoteUser(const std::string& value) {
    CheckInactive();
    RemoteUserValue = value;
}
void TKAVORISession::SetRemotePassword(const std::string& value) {
    CheckInactive();
    RemotePasswordValue = value;
}

// ---- Databases ---------------------------------------------------------------------------

TKAVORIDatabase* TKAVORISession::FindDatabase(std::string_view name) {
    // A database without a name is passed over unless it is temporary, so looking for an empty
    // name does not hit a component that has not been named yet. The first match in list order
    // wins.
    for (TKAVORIDatabase* database : DatabaseList)
        if ((!database->DatabaseName().empty() || database->IsTemporary()) &&
            AnsiSameText(database->DatabaseName(), name))
            return database;
    return nullptr;
}

TKAVORIDatabase* TKAVORISession::FindDatabaseForOwner(std::string_view name, db::TComponent* owner) {
    if (owner == nullptr) return FindDatabase(name);
    // A database of the same owner comes first, but only if it shares its handle; otherwise the
    // whole session is searched by name.
    for (TKAVORIDatabase* database : DatabaseList)
        if (database->Owner() == owner && database->HandleShared() && AnsiSameText(database->DatabaseName(), name))
            return database;
    return FindDatabase(name);
}

TDataDirectory* TKAVORISession::FindSharedDirectory(std::string_view name) {
    for (TKAVORIDatabase* database : DatabaseList)
        if (database->Connected() && database->HandleShared() && AnsiSameText(database->DatabaseName(), name))
            return database->Handle();
    return nullptr;
}

TKAVORIDatabase* TKAVORISession::OpenDatabase(const std::string& name, db::TComponent* owner) {
    // Locking also activates the session if necessary, so a database can be opened through a
    // session not yet started.
    TSessionLock lock(*this);
    TKAVORIDatabase* database = FindDatabaseForOwner(name, owner);
    // Set only for a database made here, so the error path deletes that one and leaves one that
    // was found alone; deleting null does nothing.
    TKAVORIDatabase* created = nullptr;
    try {
        if (database == nullptr) {
            created = database = new TKAVORIDatabase(this);
            database->Temporary = true;
            database->SetDatabaseName(name);
            // In a remote session the name is the remote database's name; in a local one it is the
            // directory, except for the memory database, which gets none.
            bool memory = AnsiSameText(name, kMemoryDatabaseName);
            if (SessionTypeValue == stRemote)
                database->SetRemoteDatabase(name);
            else if (!memory)
                database->SetDirectory(name);
            database->SetKeepConnection(KeepConnections);
        }
        database->Open();
        // Counted only after Open succeeded, so a failed open leaves the count as it was.
        ++database->ReferenceCount;
    } catch (...) {
        delete created;
        throw;
    }
    return database;
}

void TKAVORISession::CloseDatabase(TKAVORIDatabase* database) {
    // Two opens give a count of 2: the first close leaves 1 and returns, the second reaches 0 and
    // goes on. With KeepConnection the database stays open even at 0.
    if (database->ReferenceCount > 0) --database->ReferenceCount;
    if (database->ReferenceCount != 0 || database->KeepConnection()) return;
    if (!database->IsTemporary()) {
        database->Close();
    } else if (database->Owner() == nullptr || !database->Owner()->IsDestroying()) {
        // An owner being destroyed deletes its components itself; deleting the database here too
        // would free it twice.
        delete database;
    }
}

void TKAVORISession::AddDatabase(TKAVORIDatabase* database) {
    DatabaseList.push_back(database);
    // The event follows the change of the list, so a handler already finds an added database there
    // and no longer finds a removed one.
    DoDatabaseEvent(dbAdd, database);
}

void TKAVORISession::RemoveDatabase(TKAVORIDatabase* database) {
    std::erase(DatabaseList, database);
    DoDatabaseEvent(dbRemove, database);
}

void TKAVORISession::DoDatabaseEvent(TDatabaseEvent event, TKAVORIDatabase* database) {
    if (OnDatabaseEvent) OnDatabaseEvent(event, database);
}

// ---- Passwords and remote callbacks ------------------------------------------------------

void TKAVORISession::AddPassword(const std::string& password) {
    // The lock comes before EngineSession is used because it activates an inactive session;
    // without it the pointer could be null.
    TSessionLock lock(*this);
    EngineSession->AddPassword(password);
}

void TKAVORISession::RemovePassword(const std::string& password) {
    TSessionLock lock(*this);
    EngineSession->RemovePassword(password);
}

void TKAVORISession::RemoveAllPasswords() {
    TSessionLock lock(*this);
    EngineSession->RemoveAllPasswords();
}

bool TKAVORISession::DoPassword() {
    if (OnPassword) {
        // Starts as false, so a handler that leaves it alone refuses the open. With a handler set,
        // the dialog is not shown.
        bool continueOpen = false;
        OnPassword(this, continueOpen);
        return continueOpen;
    }
    return KAVORIPasswordDialog(*this);
}

bool SessionPasswordCallback(void* context, TDataCursor*) {
    // The cast is unchecked: whoever registers this callback must pass a TKAVORISession pointer as
    // its context, as CreateStatement of the query does.
    return static_cast<TKAVORISession*>(context)->DoPassword();
}

bool TKAVORISession::DoRemoteLogin(void* owner, std::string& user, std::string& password) {
    auto* session = static_cast<TKAVORISession*>(owner);
    // Starts as true, unlike the answer in DoPassword: with neither a handler nor a dialog, the
    // login goes on with the user and password as they came in.
    bool continueLogin = true;
    if (session->OnRemoteLogin) {
        session->OnRemoteLogin(session, user, password, continueLogin);
    } else if (const auto& dialog = db::ApplicationHooks().RemoteLoginDialog) {
        continueLogin = dialog(user, password);
    }
    return continueLogin;
}

void TKAVORISession::DoRemoteTrace(void* owner, const std::string& message) {
    auto* session = static_cast<TKAVORISession*>(owner);
    // Without a handler the message is dropped.
    if (session->OnRemoteTrace) session->OnRemoteTrace(session, message);
}

}  // namespace kavori
