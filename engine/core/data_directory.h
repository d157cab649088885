// A database directory: one database opened by a session - a folder of table files, or the
// in-memory database (empty path). Directories are owned by their session, shared by path and
// counted by TDataSession::OpenDirectory / TDataSession::CloseDirectory.
#pragma once

#include <cstdint>
#include <string>

namespace kavori {

class TDataSession;

class TDataDirectory {
public:
    explicit TDataDirectory(TDataSession* session);
    ~TDataDirectory();
    TDataDirectory(const TDataDirectory&) = delete;
    TDataDirectory& operator=(const TDataDirectory&) = delete;

    // The text naming this directory in error messages: the name for a remote or hosted
    // session, else the path.
    std::string GetName() const;
    // The session's remote flag.
    bool IsRemote() const;

    // One more use; one use less (never below 0).
    void AddRef();
    void Release();

    TDataSession* Session() const { return session_; }

    // The server's number for this directory (remote sessions only).
    int32_t RemoteHandle = 0;
    // The name given to TDataSession::OpenDirectory.
    std::string Name;
    // The folder with a trailing '/'; empty for the in-memory database.
    std::string Path;
    // OpenDirectory calls not yet balanced by CloseDirectory.
    uint32_t UseCount = 0;

private:
    TDataSession* session_;
};

}  // namespace kavori
