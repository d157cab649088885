/*
 * Ties an engine directory to a session and carries its opening, closing, sharing and
 * transactions. Opening checks the name, binds the session of the given name, then either borrows
 * a directory already open there or has the engine open one; a non-null EngineDirectory is the
 * open state that the checks test. Closing sends its event and disconnects the datasets while the
 * directory is still there, and only then hands it back. Database and session names set during
 * loading are stored unchecked, and Loaded binds or opens afterwards.
 */
#include "engine/components/database.h"

#include <algorithm>

#include "engine/components/dataset.h"
#include "engine/storage/collation.h"

namespace kavori {

namespace {
std::string WithForwardSlashes(std::string text) {
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}
}  // namespace

TKAVORIDatabase::TKAVORIDatabase(db::TComponent* owner) : db::TComponent(owner) {
    auto* session = dynamic_cast<TKAVORISession*>(owner);
    SetSession(session != nullptr ? session : GetDefaultSession());
    SessionNameValue = SessionValue->SessionName();
    // An owner's component hears of a new one only once it is whole, so the sessions of the
    // owner are told here.
    if (owner != nullptr && session == nullptr)
        for (db::TComponent* component : owner->Components())
            if (auto* ownerSession = dynamic_cast<TKAVORISession*>(component)) ownerSession->DatabaseInserted(this);
}

TKAVORIDatabase::~TKAVORIDatabase() {
    Destroying();
    // Closing needs the session for its event, its lock and its engine handle, so the session is
    // left only afterwards.
    Close();
    SetSession(nullptr);
}

void TKAVORIDatabase::SetSession(TKAVORISession* session) {
    if (session == SessionValue) return;
    if (SessionValue != nullptr) {
        SessionValue->RemoveDatabase(this);
        if (SessionValue != Owner()) SessionValue->RemoveFreeNotification(this);
    }
    SessionValue = session;
    if (session != nullptr) {
        session->AddDatabase(this);
        if (session != Owner()) session->FreeNotification(this);
    }
}

void TKAVORIDatabase::SessionGone() {
    Close();
    // Cleared so that a later opening does not ask the list for the session that is going away.
    if (!SessionValue->IsDefault()) SessionNameValue.clear();
    SetSession(nullptr);
}

// ---- Checks ------------------------------------------------------------------------------

void TKAVORIDatabase::CheckActive() const {
    if (EngineDirectory == nullptr) db::DatabaseError("Cannot perform this operation on a closed database.");
}

void TKAVORIDatabase::CheckInactive() const {
    if (EngineDirectory != nullptr) db::DatabaseError("Cannot perform this operation on an open database.");
}

void TKAVORIDatabase::CheckDatabaseName() const {
    if (DatabaseNameValue.empty() && !Temporary) db::DatabaseError("Database name is missing.");
}

void TKAVORIDatabase::CheckDuplicateName(const std::string& name) {
    // Two databases of one session may have the same name only when both share handles. A
    // temporary one that nobody references gives way: it is deleted, and the name is free.
    if (name.empty() || SessionValue == nullptr) return;
    TKAVORIDatabase* other = SessionValue->FindDatabase(name);
    if (other == nullptr || other == this || (other->HandleSharedValue && HandleSharedValue)) return;
    if (other->Temporary && other->ReferenceCount == 0) {
        delete other;
        return;
    }
    db::DatabaseError(db::FormatMessage("Database name %s already exists.", {name}));
}

// ---- Session binding ---------------------------------------------------------------------

void TKAVORIDatabase::BindSession(bool opening) {
    TKAVORISessionList& list = *SessionList();
    // Without an opening the session is only looked up; when none is found, the one held stays.
    TKAVORISession* session = opening ? list.GetSession(SessionNameValue) : list.FindSession(SessionNameValue);
    if (session != nullptr && session != SessionValue) SetSession(session);
    try {
        CheckDuplicateName(DatabaseNameValue);
    } catch (...) {
        // A refused name is dropped, so this component does not stay in the session under a name
        // another database holds.
        DatabaseNameValue.clear();
        throw;
    }
    if (opening) SessionValue->SetActive(true);
}

void TKAVORIDatabase::Loaded() {
    db::TComponent::Loaded();
    // StreamedConnected keeps a Connected value set during loading. The opening waits until here
    // because the name, directory and session may be read after it.
    if (StreamedConnected)
        Open();
    else
        BindSession(false);
}

// ---- Open and close ----------------------------------------------------------------------

bool TKAVORIDatabase::ShareDirectory() {
    TDataDirectory* shared = SessionValue->FindSharedDirectory(DatabaseNameValue);
    if (shared == nullptr) return false;
    // The borrowed directory is counted for this database too, so each close releases its own.
    shared->AddRef();
    EngineDirectory = shared;
    return true;
}

void TKAVORIDatabase::Open() {
    if (EngineDirectory != nullptr) return;
    // The event comes before the name check, so a handler can still supply the name.
    if (BeforeConnect) BeforeConnect(this);
    CheckDatabaseName();
    BindSession(true);
    // A borrowed directory is open already, so no engine call follows.
    if (HandleSharedValue && ShareDirectory()) return;
    TSessionLock lock(*SessionValue);
    TDataSession& engine = *SessionValue->Handle();
    // A path used as the name is not passed on as one: for "data/sales" the engine gets an empty
    // name together with DirectoryValue.
    std::string name = HasPathDelimiter(DatabaseNameValue) ? std::string() : DatabaseNameValue;
    if (SessionValue->SessionType() == stRemote)
        EngineDirectory = engine.OpenDirectory(RemoteDatabaseValue, "");
    else
        EngineDirectory = engine.OpenDirectory(name, DirectoryValue);
    SessionValue->DoDatabaseEvent(dbOpen, this);
}

void TKAVORIDatabase::Close() {
    if (EngineDirectory == nullptr) return;
    SessionValue->DoDatabaseEvent(dbClose, this);
    CloseDataSets();
    // Without an engine handle there is nothing to close through, and the directory is only
    // forgotten.
    if (TDataSession* engine = SessionValue->Handle()) {
        TSessionLock lock(*SessionValue);
        engine->CloseDirectory(EngineDirectory);
    }
    EngineDirectory = nullptr;
    ReferenceCount = 0;
}

void TKAVORIDatabase::SetConnected(bool value) {
    if (IsLoading()) {
        StreamedConnected = value;
        return;
    }
    if (value)
        Open();
    else
        Close();
}

void TKAVORIDatabase::AddDataSet(TKAVORIDBDataSet* dataSet) {
    DataSetList.push_back(dataSet);
}

void TKAVORIDatabase::RemoveDataSet(TKAVORIDBDataSet* dataSet) {
    std::erase(DataSetList, dataSet);
}

void TKAVORIDatabase::CloseDataSets() {
    // While this is set, a dataset dropping its last flag does not ask the session to close the
    // database, which would re-enter the close that is running.
    DisconnectingDataSets = true;
    try {
        // Disconnect takes entries out of the list, so each round looks at the back anew instead
        // of walking with an iterator.
        while (!DataSetList.empty()) {
            TKAVORIDBDataSet* dataSet = DataSetList.back();
            dataSet->Disconnect();
            // A dataset that let go of its flags has left the list; one that holds the database
            // for another reason leaves it now.
            if (!DataSetList.empty() && DataSetList.back() == dataSet) {
                DataSetList.pop_back();
                dataSet->ForgetDatabase();
            }
        }
    } catch (...) {
        DisconnectingDataSets = false;
        throw;
    }
    DisconnectingDataSets = false;
}

// ---- Properties --------------------------------------------------------------------------

void TKAVORIDatabase::SetDatabaseName(const std::string& value) {
    if (IsLoading()) {
        DatabaseNameValue = value;
        return;
    }
    std::string name = WithForwardSlashes(value);
    // Compared after the slashes are turned, so the same name written with '\' counts as unchanged
    // and is accepted even while the database is open.
    if (name == DatabaseNameValue) return;
    CheckInactive();
    if (!name.empty() && HasPathDelimiter(name) && !Temporary)
        db::DatabaseError(db::FormatMessage("Database name %s is not valid.", {name}));
    CheckDuplicateName(name);
    DatabaseNameValue = name;
}

void TKAVORIDatabase::SetDirectory(const std::string& value) {
    CheckInactive();
    DirectoryValue = WithForwardSlashes(value);
}

void TKAVORIDatabase::SetRemoteDatabase(const std::string& value) {
    CheckInactive();
    std::string name = WithForwardSlashes(value);
    size_t first = name.find_first_not_of('/');
    size_t last = name.find_last_not_of('/');
    // Inner slashes stay: in "/north/sales/" first is 1 and last is 11, so 11 characters remain,
    // "north/sales". A text of slashes alone becomes empty.
    RemoteDatabaseValue = first == std::string::npos ? std::string() : name.substr(first, last - first + 1);
}

void TKAVORIDatabase::SetHandleShared(bool value) {
    CheckInactive();
    HandleSharedValue = value;
}

void TKAVORIDatabase::SetKeepConnection(bool value) {
    if (value == KeepConnectionValue) return;
    KeepConnectionValue = value;
    // With references left the database stays open for the datasets that hold it.
    if (!value && ReferenceCount == 0) Close();
}

void TKAVORIDatabase::SetSessionName(const std::string& value) {
    if (IsLoading()) {
        SessionNameValue = value;
        return;
    }
    CheckInactive();
    if (value == SessionNameValue) return;
    SessionNameValue = value;
    BindSession(false);
}

// ---- Transactions ------------------------------------------------------------------------

void TKAVORIDatabase::StartTransaction() {
    CheckActive();
    if (EngineDirectory->InTransaction())
        db::DatabaseError(db::FormatMessage("Database %s already has an active transaction.", {DatabaseNameValue}));
    TSessionLock lock(*SessionValue);
    EngineDirectory->StartTransaction();
}

void TKAVORIDatabase::Commit(bool forceFlush) {
    CheckActive();
    EndTransaction(true, forceFlush);
}

void TKAVORIDatabase::Rollback() {
    CheckActive();
    EndTransaction(false, false);
}

void TKAVORIDatabase::EndTransaction(bool commit, bool forceFlush) {
    // Callable without Commit or Rollback, so a closed database is tested here as well; it gets
    // the same message as a missing transaction.
    if (EngineDirectory == nullptr || !EngineDirectory->InTransaction())
        db::DatabaseError(db::FormatMessage("Database %s has no active transaction.", {DatabaseNameValue}));
    TSessionLock lock(*SessionValue);
    if (commit)
        EngineDirectory->Commit(true, forceFlush);
    else
        EngineDirectory->Rollback();
}

}  // namespace kavori
