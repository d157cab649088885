// A database directory: one database opened by a session - a folder of table files, or the
// in-memory database (empty path). Directories are owned by their session, shared by path and
// counted by TDataSession::OpenDirectory / TDataSession::CloseDirectory.
//
// The directory holds the shared open tables of its database (one TDataTable per table name and
// in-memory flag), through which every cursor of the process on a table shares one set of files,
// caches and locks. It finds, opens, closes, creates, renames and deletes tables by name, answers
// whether a table exists, makes names for temporary tables and runs transactions, which span
// every open table of the directory.
//
// Table look-ups compare names trimmed, with ".DAT" forced and without regard to case, so "unit",
// "UNIT.dat" and " Unit " are one table; an in-memory table and a disk table of one name are two.
// The look-ups return negated engine error codes (-11013 access denied, -11010 not listed); their
// callers raise them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/data_table.h"

namespace kavori {

class TDataSession;
class THeldNote;
class TQueryStatement;

// What a directory of a hosted session knows of the cursors it lists: it may free them.
class TDirectoryCursor {
public:
    virtual ~TDirectoryCursor() = default;
};

class TDataDirectory {
public:
    explicit TDataDirectory(TDataSession* session);
    // Rolls back an open transaction, frees the statements and cursors of a hosted session, then
    // every table, first to last.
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

    TDataSession* Session() const { return OwnerSession; }

    // ---- Cursors and statements of a hosted session ---------------------------------------

    // Only for a hosted session: list or unlist (nothing when absent); otherwise nothing.
    void AddCursor(TDirectoryCursor* cursor);
    void RemoveCursor(TDirectoryCursor* cursor);
    void AddStatement(TQueryStatement* statement);
    void RemoveStatement(TQueryStatement* statement);
    const std::vector<TDirectoryCursor*>& Cursors() const { return CursorList; }
    const std::vector<TQueryStatement*>& Statements() const { return StatementList; }

    // ---- Tables ----------------------------------------------------------------------------

    // Finds or opens the shared table. 0, or -11013 when the table is open in this process and
    // either side asks for exclusive use (a clone of a cursor may share it). When `result` and
    // `live` are equal the table's counted opens go up too. `repair` opens the files for the
    // table's repair (TDataTable::SetRepairOpen).
    int32_t OpenTable(std::string_view name, TDataTable*& table, bool exclusive, bool clone, bool inMemory,
                      bool temporary, bool result, bool live, bool repair = false);
    // One open of the table less; the last outside a transaction frees it. -11010 when the table
    // is not listed here.
    int32_t CloseTable(TDataTable* table, bool discard, bool result, bool live);
    // Creates the table's files and leaves the table open once, exclusively. -11013 when a table
    // of that name is open or held by a transaction in this process.
    int32_t CreateTable(std::string_view name, const TTableDefinition& definition, TDataTable*& table,
                        bool temporary, bool inMemory);
    // -11013 when the table is open in this process. `dataFileLast`: see TDataTable::RenameFiles.
    int32_t RenameTable(std::string_view name, std::string_view newName, bool backup, bool inMemory,
                        bool dataFileLast = false);
    int32_t DeleteTable(std::string_view name, bool inMemory);
    // A listed table counts; otherwise a remote directory asks the server (TABLEEXISTS), a local
    // one looks for the .DAT file.
    bool TableExists(std::string_view name, bool inMemory);
    // The note of a restructure's trade of the table's files (beside the table, TDataTable's
    // extension ".TRD"), written and held before the first of its renames: the old table goes to
    // `oldAside`, the new one comes from `newAside`, then the old one becomes the backup or goes.
    // 0, or the errno of the failure.
    int WriteTradeNote(THeldNote& note, std::string_view name, std::string_view oldAside, std::string_view newAside,
                       bool backup);
    // Finishes the trade of a process that was stopped before the new table was in place (its note
    // is there and no one holds it): the new table goes into place, or the old one back when the
    // new one is gone. True when the table's data file is there afterwards. TableExists and
    // OpenTable call it for a table whose data file is missing.
    bool FinishTrade(std::string_view name);
    // A table name (".DAT" included) that no table of this directory has: the first five digits
    // of the thread id and the smallest counter from 0 that is free. For a `temporaryTable` (whose
    // files stay in this process until they outgrow memory) a local folder is not asked at all:
    // only this process's tables and registered files take a name.
    std::string GetTempTableName(bool inMemory, bool temporaryTable = false);
    // The listed table of that name and in-memory flag, or nullptr.
    TDataTable* FindTable(std::string_view name, bool inMemory) const;
    const std::vector<std::unique_ptr<TDataTable>>& Tables() const { return TableList; }
    // The spare result table made from `definition` (see TDataTable::BecomeSpare), no longer
    // spare, listed with no open for the caller to open; nullptr when there is none.
    TDataTable* TakeSpareTable(const TTableDefinition& definition);
    bool HoldsSpareTables() const { return !Spares.empty(); }
    // Frees every spare table: their files go.
    void FreeSpareTables();

    // ---- Transactions ----------------------------------------------------------------------

    // Every listed table joins (transactions do not nest: a second start does nothing). When a
    // table cannot, every table is rolled back and the error goes through. A remote directory
    // sends STARTTXN, COMMITTXN and ROLLBACKTXN first unless `noRequest`.
    void StartTransaction(bool noRequest = false);
    // Takes every write lock (last table first), writes every buffer and releases the locks.
    // With `end` false the tables stay in their transaction (locks of deferred record unlocks are
    // released) while the directory's mark is cleared.
    void Commit(bool end, bool forceFlush, bool noRequest = false);
    // Discards the buffers of every table, releases the transaction and deferred record locks.
    void Rollback(bool noRequest = false);
    bool InTransaction() const { return TransactionActive; }

    // Test seam: when set and answering a negative code for the table, CloseTable returns that
    // code and leaves the table open.
    std::function<int32_t(const TDataTable*)> CloseTableFault;

    // The server's number for this directory (remote sessions only).
    int32_t RemoteHandle = 0;
    // The name given to TDataSession::OpenDirectory.
    std::string Name;
    // The folder with a trailing '/'; empty for the in-memory database.
    std::string Path;
    // OpenDirectory calls not yet balanced by CloseDirectory.
    uint32_t UseCount = 0;
    // Set by SQL for a hosted session; unused otherwise.
    bool DirectoryFlag = false;

private:
    [[noreturn]] void RaiseRemoteUnavailable() const;
    // Sends `code` to the server with the directory's handle and what `addParams` adds, executes
    // it (one reconnect) and raises the server's error.
    void SendRemoteRequest(int16_t code, const std::function<void(TDataSession&)>& addParams);
    bool IsHosted() const;
    // Position of the table in the list, or -1.
    ptrdiff_t IndexOfTable(const TDataTable* table) const;
    void FreeTable(const TDataTable* table);
    // FindTable for an open, a creation, a rename or a delete: a spare of that name is freed first,
    // as the result it served was.
    TDataTable* FindUsableTable(std::string_view name, bool inMemory);

    // The spare tables, oldest first; the oldest goes when one more would pass the limit.
    static constexpr size_t kMostSpareTables = 8;
    std::vector<TDataTable*> Spares;

    TDataSession* OwnerSession;
    std::vector<std::unique_ptr<TDataTable>> TableList;
    std::vector<TDirectoryCursor*> CursorList;
    std::vector<TQueryStatement*> StatementList;
    bool TransactionActive = false;
};

}  // namespace kavori
