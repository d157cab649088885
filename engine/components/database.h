// The database component: binds one engine database directory (a folder of tables, the
// in-memory database "Memory" or a database on a remote server) to a session component and
// carries the directory's transactions.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/components/session.h"
#include "engine/core/data_directory.h"
#include "platform/db/classes.h"

namespace kavori {

class TKAVORIDBDataSet;

class TKAVORIDatabase : public db::TComponent {
public:
    // Registers with the owner when it is a session, else with the default session.
    explicit TKAVORIDatabase(db::TComponent* owner);
    ~TKAVORIDatabase() override;

    std::string EngineVersion() const { return kComponentsEngineVersion; }
    void SetEngineVersion(const std::string&) {}

    bool Connected() const { return EngineDirectory != nullptr; }
    void SetConnected(bool value);
    void Open();
    void Close();

    const std::string& DatabaseName() const { return DatabaseNameValue; }
    // '\' becomes '/'; a path is a valid name only for a temporary database.
    void SetDatabaseName(const std::string& value);
    const std::string& Directory() const { return DirectoryValue; }
    void SetDirectory(const std::string& value);
    const std::string& RemoteDatabase() const { return RemoteDatabaseValue; }
    // '\' becomes '/', and leading and trailing '/' go.
    void SetRemoteDatabase(const std::string& value);
    bool HandleShared() const { return HandleSharedValue; }
    void SetHandleShared(bool value);
    bool KeepConnection() const { return KeepConnectionValue; }
    void SetKeepConnection(bool value);
    const std::string& SessionName() const { return SessionNameValue; }
    void SetSessionName(const std::string& value);
    std::function<void(TKAVORIDatabase* sender)> BeforeConnect;

    TKAVORISession* Session() const { return SessionValue; }
    TDataDirectory* Handle() const { return EngineDirectory; }
    bool IsTemporary() const { return Temporary; }
    int References() const { return ReferenceCount; }

    virtual void Commit(bool forceFlush = false);
    virtual void Rollback();
    virtual void StartTransaction();
    void EndTransaction(bool commit, bool forceFlush);
    bool InTransaction() const { return EngineDirectory != nullptr && EngineDirectory->InTransaction(); }

    // The datasets holding this database, in the order they took it.
    const std::vector<TKAVORIDBDataSet*>& DataSets() const { return DataSetList; }
    void AddDataSet(TKAVORIDBDataSet* dataSet);
    void RemoveDataSet(TKAVORIDBDataSet* dataSet);
    // Disconnects every dataset, last first.
    void CloseDataSets();

    void CheckActive() const;
    void CheckInactive() const;
    void CheckDatabaseName() const;
    void CheckDuplicateName(const std::string& name);

protected:
    void Loaded() override;

private:
    friend class TKAVORISession;
    friend class TKAVORIDBDataSet;
    void BindSession(bool opening);
    // Registers with `session`, leaving the one held.
    void SetSession(TKAVORISession* session);
    bool ShareDirectory();
    // The session is going away: close and forget it.
    void SessionGone();

    bool KeepConnectionValue = true;
    bool Temporary = false;
    bool StreamedConnected = false;
    bool HandleSharedValue = false;
    int ReferenceCount = 0;
    TDataDirectory* EngineDirectory = nullptr;
    TKAVORISession* SessionValue = nullptr;
    std::string SessionNameValue;
    std::string DatabaseNameValue;
    std::string DirectoryValue;
    std::string RemoteDatabaseValue;
    std::vector<TKAVORIDBDataSet*> DataSetList;
    // CloseDataSets runs: a dataset letting go only drops its reference.
    bool DisconnectingDataSets = false;
};

}  // namespace kavori
