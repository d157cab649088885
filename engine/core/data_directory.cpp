#include "engine/core/data_directory.h"

#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <exception>
#include <iterator>

#include "engine/core/engine_session.h"
#include "engine/core/remote_client.h"
#include "engine/expressions/sql_query.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/file_layer.h"
#include "engine/storage/utilities.h"

namespace kavori {

TDataDirectory::TDataDirectory(TDataSession* session) : OwnerSession(session) {}

TDataDirectory::~TDataDirectory() {
    if (!IsRemote()) {
        try {
            Rollback(true);
        } catch (...) {
            // The tables are freed below all the same.
        }
    }
    // Each statement and cursor would unlist itself while being freed; take it out first.
    while (!StatementList.empty()) {
        TQueryStatement* statement = StatementList.front();
        StatementList.erase(StatementList.begin());
        delete statement;
    }
    while (!CursorList.empty()) {
        TDirectoryCursor* cursor = CursorList.front();
        CursorList.erase(CursorList.begin());
        delete cursor;
    }
    for (auto& table : TableList) table.reset();
    TableList.clear();
}

std::string TDataDirectory::GetName() const {
    if (OwnerSession != nullptr && (OwnerSession->Remote || OwnerSession->Hosted)) return Name;
    return Path;
}

bool TDataDirectory::IsRemote() const { return OwnerSession != nullptr && OwnerSession->Remote; }

bool TDataDirectory::IsHosted() const { return OwnerSession != nullptr && OwnerSession->Hosted; }

void TDataDirectory::AddRef() { ++UseCount; }

void TDataDirectory::Release() {
    if (UseCount > 0) --UseCount;
}

void TDataDirectory::RaiseRemoteUnavailable() const {
    // The remote client is not part of this build.
    const std::string server = OwnerSession == nullptr                ? std::string()
                               : OwnerSession->RemoteHost.empty() ? OwnerSession->RemoteAddress
                                                              : OwnerSession->RemoteHost;
    RaiseEngineError(KAVORI_REMOTECONNECT, server, {}, GetName());
}

void TDataDirectory::SendRemoteRequest(int16_t code, const std::function<void(TDataSession&)>& addParams) {
    TDataSession& session = *OwnerSession;
    session.EnsureConnected();
    session.SetRequestCode(code);
    session.BeginRequest();
    session.AddRequestValue<int32_t>(RemoteHandle);
    if (addParams) addParams(session);
    session.EndRequest();
    session.ExecuteRequest();
    session.CheckReplyError();
}

// ---- Cursors and statements --------------------------------------------------------------------

void TDataDirectory::AddCursor(TDirectoryCursor* cursor) {
    if (IsHosted() && cursor != nullptr) CursorList.push_back(cursor);
}

void TDataDirectory::RemoveCursor(TDirectoryCursor* cursor) {
    if (!IsHosted()) return;
    auto it = std::find(CursorList.begin(), CursorList.end(), cursor);
    if (it != CursorList.end()) CursorList.erase(it);
}

void TDataDirectory::AddStatement(TQueryStatement* statement) {
    if (IsHosted() && statement != nullptr) StatementList.push_back(statement);
}

void TDataDirectory::RemoveStatement(TQueryStatement* statement) {
    if (!IsHosted()) return;
    auto it = std::find(StatementList.begin(), StatementList.end(), statement);
    if (it != StatementList.end()) StatementList.erase(it);
}

// ---- Tables ------------------------------------------------------------------------------------

ptrdiff_t TDataDirectory::IndexOfTable(const TDataTable* table) const {
    for (size_t i = 0; i < TableList.size(); ++i) {
        if (TableList[i].get() == table) return static_cast<ptrdiff_t>(i);
    }
    return -1;
}

void TDataDirectory::FreeTable(const TDataTable* table) {
    const ptrdiff_t i = IndexOfTable(table);
    if (i < 0) return;
    // Out of the list first, so that nothing finds a table being freed.
    std::unique_ptr<TDataTable> owned = std::move(TableList[static_cast<size_t>(i)]);
    TableList.erase(TableList.begin() + i);
    std::erase(Spares, owned.get());
    owned.reset();
}

TDataTable* TDataDirectory::FindUsableTable(std::string_view name, bool inMemory) {
    TDataTable* found = FindTable(name, inMemory);
    if (found == nullptr || !found->IsSpare()) return found;
    FreeTable(found);
    return nullptr;
}

TDataTable* TDataDirectory::TakeSpareTable(const TTableDefinition& definition) {
    for (auto it = Spares.rbegin(); it != Spares.rend(); ++it) {
        TDataTable* spare = *it;
        if (!spare->SpareMadeFrom(definition)) continue;
        Spares.erase(std::next(it).base());
        if (spare->LeaveSpare()) return spare;
        FreeTable(spare);
        return nullptr;
    }
    return nullptr;
}

void TDataDirectory::FreeSpareTables() {
    while (!Spares.empty()) FreeTable(Spares.front());
}

TDataTable* TDataDirectory::FindTable(std::string_view name, bool inMemory) const {
    const std::string key = TDataTable::LookupKey(name);
    for (const auto& table : TableList) {
        if (table->IsInMemory() == inMemory && table->OwnLookupKey() == key) return table.get();
    }
    return nullptr;
}

int32_t TDataDirectory::OpenTable(std::string_view name, TDataTable*& table, bool exclusive, bool clone,
                                  bool inMemory, bool temporary, bool result, bool live, bool repair) {
    table = nullptr;
    TDataTable* found = FindUsableTable(name, inMemory);
    if (found != nullptr && (found->GetOpenCount() > 0 || found->InTransaction())) {
        const bool keptForTransaction = found->GetOpenCount() == 0 && found->InTransaction();
        if ((found->IsExclusive() || exclusive) && !keptForTransaction && !clone) return -KAVORI_OSEACCES;
        found->Open();
    } else if (found != nullptr) {
        found->SetExclusive(exclusive);
        found->SetInMemory(inMemory);
        found->SetTemporary(temporary);
        found->SetRepairOpen(repair);
        try {
            found->Open();
            if (TransactionActive) found->BeginTransaction();
        } catch (...) {
            // A table nobody holds is not kept for a failed open.
            try {
                found->Close(true);
            } catch (...) {
            }
            if (found->GetOpenCount() == 0 && !found->InTransaction()) FreeTable(found);
            throw;
        }
    } else {
        auto made = std::make_unique<TDataTable>(this);
        made->SetName(name);
        made->SetExclusive(exclusive);
        made->SetInMemory(inMemory);
        made->SetTemporary(temporary);
        made->SetRepairOpen(repair);
        try {
            made->Open();
        } catch (const EKAVORIEngineError& e) {
            // A restructure stopped while its table traded places left the data file elsewhere.
            if (e.ErrorCode != KAVORI_OSENOENT || inMemory || !FinishTrade(name)) throw;
            made->Open();
        }
        if (TransactionActive) made->BeginTransaction();
        found = made.get();
        TableList.push_back(std::move(made));
    }
    if (result == live) found->AddRef();
    table = found;
    return 0;
}

int32_t TDataDirectory::CloseTable(TDataTable* table, bool discard, bool result, bool live) {
    if (table == nullptr || IndexOfTable(table) < 0) return -KAVORI_OSENOENT;
    if (CloseTableFault) {
        const int32_t fault = CloseTableFault(table);
        if (fault < 0) return fault;
    }
    // The last close of a query's own result keeps the table, emptied, for the next result of its
    // definition; should emptying fail, the table closes as any other.
    if (result && !live && !TransactionActive && table->GetOpenCount() == 1) {
        bool spare = false;
        try {
            spare = table->BecomeSpare();
        } catch (...) {
        }
        if (spare) {
            if (Spares.size() == kMostSpareTables) FreeTable(Spares.front());
            Spares.push_back(table);
            return 0;
        }
    }
    if (table->GetOpenCount() > 0) table->Close(discard);
    if (table->GetOpenCount() == 0 && !table->InTransaction()) {
        // The last close writes and closes the files here, so that a failure reaches the caller
        // instead of being lost while the table is freed.
        if (table->HasFilesOpen()) table->Close(discard);
        FreeTable(table);
    } else if (result == live) {
        table->Release();
    }
    return 0;
}

int32_t TDataDirectory::CreateTable(std::string_view name, const TTableDefinition& definition, TDataTable*& table,
                                    bool temporary, bool inMemory) {
    table = nullptr;
    TDataTable* found = FindUsableTable(name, inMemory);
    if (found != nullptr && (found->GetOpenCount() > 0 || found->InTransaction())) return -KAVORI_OSEACCES;
    std::unique_ptr<TDataTable> made;
    TDataTable* target = found;
    if (target == nullptr) {
        made = std::make_unique<TDataTable>(this);
        made->SetName(name);
        target = made.get();
    }
    target->SetExclusive(true);
    target->SetInMemory(inMemory);
    target->SetTemporary(temporary);
    try {
        target->CreateFiles(definition);
    } catch (...) {
        if (found != nullptr) FreeTable(found);
        throw;
    }
    if (made) TableList.push_back(std::move(made));
    table = target;
    return 0;
}

int32_t TDataDirectory::RenameTable(std::string_view name, std::string_view newName, bool backup, bool inMemory,
                                    bool dataFileLast) {
    if (IsRemote()) RaiseRemoteUnavailable();
    TDataTable* found = FindUsableTable(name, inMemory);
    if (found != nullptr && (found->GetOpenCount() > 0 || found->InTransaction())) return -KAVORI_OSEACCES;
    if (found != nullptr) {
        found->RenameFiles(newName, backup, dataFileLast);
        return 0;
    }
    TDataTable transient(this);
    transient.SetName(name);
    transient.SetInMemory(inMemory);
    transient.RenameFiles(newName, backup, dataFileLast);
    return 0;
}

int32_t TDataDirectory::DeleteTable(std::string_view name, bool inMemory) {
    if (IsRemote()) RaiseRemoteUnavailable();
    TDataTable* found = FindUsableTable(name, inMemory);
    if (found != nullptr && (found->GetOpenCount() > 0 || found->InTransaction())) return -KAVORI_OSEACCES;
    if (found != nullptr) {
        found->DeleteFiles();
        FreeTable(found);
        return 0;
    }
    TDataTable transient(this);
    transient.SetName(name);
    transient.SetInMemory(inMemory);
    transient.DeleteFiles();
    return 0;
}

bool TDataDirectory::TableExists(std::string_view name, bool inMemory) {
    // A spare counts as the freed result it stands for: its name is asked of the files.
    if (const TDataTable* found = FindTable(name, inMemory); found != nullptr && !found->IsSpare()) return true;
    if (IsRemote()) {
        SendRemoteRequest(REQUEST_TABLEEXISTS, [&](TDataSession& session) {
            session.AddRequestText(ForceFileExt(name, ".DAT", ".DAT"));
            session.AddRequestValue<uint8_t>(inMemory ? 1 : 0);
        });
        return OwnerSession->ReadReplyValue<uint8_t>() != 0;
    }
    if (FileExistsShared(TDataTable::FileNameIn(this, name, ".DAT"), inMemory)) return true;
    return !inMemory && FinishTrade(name);
}

// ---- Tables trading places ---------------------------------------------------------------------
//
// The note holds three lines: the old table's name aside, the new table's name aside, and 1 when
// the old table becomes the backup (0 when it goes). Both names are plain table names of this
// directory.

namespace {

constexpr std::string_view kTradeNoteExt = ".TRD";

struct TTradeNote {
    std::string OldAside;
    std::string NewAside;
    bool Backup = false;
};

bool PlainTableName(std::string_view name) {
    return !name.empty() && name.size() <= 255 &&
           name.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
}

bool ParseTradeNote(std::string_view text, TTradeNote& note) {
    std::string_view lines[3];
    for (std::string_view& line : lines) {
        const size_t end = text.find('\n');
        if (end == std::string_view::npos) return false;
        line = text.substr(0, end);
        text.remove_prefix(end + 1);
    }
    if (!text.empty() || !PlainTableName(lines[0]) || !PlainTableName(lines[1]) || lines[0] == lines[1] ||
        (lines[2] != "0" && lines[2] != "1")) {
        return false;
    }
    note.OldAside = lines[0];
    note.NewAside = lines[1];
    note.Backup = lines[2] == "1";
    return true;
}

}  // namespace

int TDataDirectory::WriteTradeNote(THeldNote& note, std::string_view name, std::string_view oldAside,
                                   std::string_view newAside, bool backup) {
    assert(!IsRemote() && PlainTableName(oldAside) && PlainTableName(newAside));
    const std::string text = std::string(oldAside) + "\n" + std::string(newAside) + "\n" + (backup ? "1" : "0") + "\n";
    return note.Write(TDataTable::FileNameIn(this, name, kTradeNoteExt), text);
}

bool TDataDirectory::FinishTrade(std::string_view name) {
    if (IsRemote()) return false;
    THeldNote held;
    std::string text;
    if (!held.TakeOver(TDataTable::FileNameIn(this, name, kTradeNoteExt), text)) return false;
    const auto exists = [&](std::string_view table, std::string_view ext) {
        return FileExistsShared(TDataTable::FileNameIn(this, table, ext), false);
    };
    // Another process finished the trade before this one took the note, or it never began.
    if (exists(name, ".DAT")) return true;
    TTradeNote note;
    if (!ParseTradeNote(text, note)) return false;
    const auto check = [](int32_t result) {
        if (result < 0) RaiseEngineError(static_cast<uint16_t>(-result));
    };
    try {
        if (exists(note.NewAside, ".DAT")) {
            // The new table's index file still beside it: it had not begun to move, and whatever
            // is under the table's name is what the old table had not yet moved aside (a rename
            // moves only the files that are there).
            if (exists(note.NewAside, ".IDX")) check(RenameTable(name, note.OldAside, false, false));
            check(RenameTable(note.NewAside, name, false, false, true));
        } else if (exists(note.OldAside, ".DAT")) {
            // The new table is gone (a failure's undo went that far): the old one comes back.
            check(RenameTable(note.OldAside, name, false, false, true));
            note.OldAside.clear();
        }
    } catch (const EKAVORIEngineError&) {
        return false;
    }
    if (!exists(name, ".DAT")) return false;
    held.Remove();
    // What is left of the old table is no part of the table any more: the backup, or gone.
    if (!note.OldAside.empty() && exists(note.OldAside, ".DAT")) {
        try {
            check(note.Backup ? RenameTable(note.OldAside, name, true, false) : DeleteTable(note.OldAside, false));
        } catch (const EKAVORIEngineError&) {
        }
    }
    return true;
}

std::string TDataDirectory::GetTempTableName(bool inMemory, bool temporaryTable) {
    const std::string& prefix = ThreadNamePrefix();
    for (uint32_t n = 0; n <= 0xFFFF; ++n) {
        std::string candidate = prefix + std::to_string(n) + ".DAT";
        // The files of a temporary table never reach the disk under its name (past the memory
        // limit they move to a disk file of a unique name of their own): a name this process
        // holds no table or file of is free for it, whatever lies on disk.
        const bool taken = !temporaryTable || inMemory || IsRemote()
                               ? TableExists(candidate, inMemory)
                               : FindTable(candidate, false) != nullptr ||
                                     FileList().NameRegistered(TDataTable::FileNameIn(this, candidate, ".DAT"));
        if (!taken) return candidate;
    }
    // Every name of this thread is taken: no name is handed out twice.
    RaiseEngineError(KAVORI_OSUNKNOWN, {}, {}, GetName(), prefix + "65535.DAT");
}

// ---- Transactions ------------------------------------------------------------------------------

void TDataDirectory::StartTransaction(bool noRequest) {
    if (TransactionActive) return;
    // A spare would join the transaction with every other table; it goes instead.
    FreeSpareTables();
    try {
        if (IsRemote() && !noRequest) SendRemoteRequest(REQUEST_STARTTXN, nullptr);
        for (auto& table : TableList) table->BeginTransaction();
    } catch (...) {
        for (auto& table : TableList) {
            try {
                table->RollbackTransaction();
            } catch (...) {
            }
        }
        throw;
    }
    TransactionActive = true;
}

void TDataDirectory::Commit(bool end, bool forceFlush, bool noRequest) {
    if (IsRemote() && !noRequest) {
        SendRemoteRequest(REQUEST_COMMITTXN, [&](TDataSession& session) {
            session.AddRequestValue<uint8_t>(end ? 1 : 0);
            session.AddRequestValue<uint8_t>(forceFlush ? 1 : 0);
        });
    }
    // The tables as they stand now; the finishing pass may free some of them.
    std::vector<TDataTable*> tables;
    tables.reserve(TableList.size());
    for (auto& table : TableList) tables.push_back(table.get());

    // First every write lock, last table first, so no reader sees half a commit.
    for (size_t i = tables.size(); i > 0; --i) {
        TDataTable* table = tables[i - 1];
        try {
            table->PrepareCommit();
        } catch (...) {
            // Give back the write locks this pass took; the tables stay in their transaction.
            for (size_t j = tables.size(); j > i; --j) {
                try {
                    tables[j - 1]->WriteUnlock();
                } catch (...) {
                }
            }
            throw;
        }
    }
    // Every table writes, even after another failed: a table skipped here would leave the
    // transaction below with its committed changes still only in its buffers.
    std::exception_ptr failure;
    for (size_t i = tables.size(); i > 0; --i) {
        try {
            tables[i - 1]->CommitBuffers(end, forceFlush);
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
    }
    std::exception_ptr finishing;
    for (size_t i = tables.size(); i > 0; --i) {
        TDataTable* table = tables[i - 1];
        try {
            table->FinishCommit(end);
            if (table->GetOpenCount() == 0) CloseTable(table, true, false, false);
        } catch (...) {
            if (!finishing) finishing = std::current_exception();
        }
    }
    TransactionActive = false;
    if (failure) std::rethrow_exception(failure);
    if (finishing) std::rethrow_exception(finishing);
}

void TDataDirectory::Rollback(bool noRequest) {
    if (IsRemote() && !noRequest) SendRemoteRequest(REQUEST_ROLLBACKTXN, nullptr);
    std::vector<TDataTable*> tables;
    tables.reserve(TableList.size());
    for (auto& table : TableList) tables.push_back(table.get());
    std::exception_ptr failure;
    for (size_t i = tables.size(); i > 0; --i) {
        TDataTable* table = tables[i - 1];
        try {
            table->RollbackTransaction();
            if (table->GetOpenCount() == 0) CloseTable(table, true, false, false);
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
    }
    TransactionActive = false;
    if (failure) std::rethrow_exception(failure);
}

}  // namespace kavori
