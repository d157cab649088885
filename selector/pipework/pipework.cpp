/*
 * Lends table components and prepared statements to pipework operations and groups their writes in
 * transactions. The outermost TComponentsScope makes a numbered set, and scopes nested in it use
 * the same one. The set opens tables on demand but takes its statements from a map that its
 * TPipework owner keeps, stamping each with its number. When that scope ends, the set's destructor
 * goes by the stamps to decide which statements stay prepared.
 */
#include "selector/pipework/pipework.h"

#include <cassert>
#include <exception>

#include "engine/components/database.h"
#include "engine/components/query.h"
#include "engine/components/table.h"
#include "selector/shell/main_window.h"

namespace selector {

struct TPreparedStatement {
    std::unique_ptr<kavori::TKAVORIQuery> Query;
    // Raised by Query once the result is open, lowered when the TQueryUse ends. While it is up the
    // entry must not be erased, since the use points at it.
    bool InUse = false;
    // The number of the last set that used it.
    int Set = 0;
};

TPipeworkComponents::TQueryUse::~TQueryUse() {
    // A moved-from use holds null, so the flag is lowered once. The cursor stays open until the
    // text is next used or the set ends.
    if (Entry) Entry->InUse = false;
}

kavori::TKAVORIQuery& TPipeworkComponents::TQueryUse::operator*() const {
    return *Entry->Query;
}

TPipeworkComponents::TPipeworkComponents(TfrmMain& main, TPipework& owner, int number)
    : Main(main), Owner(owner), Number(number) {}

// The queries before the tables, each closing its own cursor; those this set did not use go.
TPipeworkComponents::~TPipeworkComponents() {
    for (auto entry = Owner.Statements.begin(); entry != Owner.Statements.end();) {
        assert(!entry->second->InUse);
        // With set 5 ending, a statement last stamped 4 is freed, while one stamped 5 is closed
        // and kept.
        if (entry->second->Set != Number) {
            entry = Owner.Statements.erase(entry);
            continue;
        }
        // An exception must not leave a destructor, so a statement that fails to close is dropped
        // instead of kept.
        try {
            entry->second->Query->Close();
            ++entry;
        } catch (const std::exception&) {
            entry = Owner.Statements.erase(entry);
        }
    }
    Tables.clear();
}

kavori::TKAVORITable& TPipeworkComponents::Table(const std::string& name) {
    // Callers asking for the same name share one component and its current row, so they locate
    // their row again after other code has moved it. If Open throws, the entry stays null and the
    // next call tries again.
    auto& table = Tables[name];
    if (!table) {
        auto made = std::make_unique<kavori::TKAVORITable>(nullptr);
        made->SetSessionName("kesSession");
        made->SetDatabaseName(Main.DataFolder());
        made->SetTableName(name);
        made->Open();
        table = std::move(made);
    }
    return *table;
}

TPreparedStatement& TPipeworkComponents::PreparedEntry(const std::string& sql) {
    const auto kept = Owner.Statements.find(sql);
    if (kept != Owner.Statements.end()) {
        TPreparedStatement& entry = *kept->second;
        // A kept statement counts as made for this set at its first use here.
        if (entry.Set != Number && Main.OnSQL) Main.OnSQL(sql);
        entry.Set = Number;
        return entry;
    }
    // The entry joins the map only after Prepare has succeeded, so a failing text leaves nothing
    // behind.
    auto entry = std::make_unique<TPreparedStatement>();
    entry->Query = Main.NewQuery({sql});
    entry->Query->Prepare();
    entry->Set = Number;
    return *Owner.Statements.emplace(sql, std::move(entry)).first->second;
}

void TPipeworkComponents::Forget(const std::string& sql) {
    const auto kept = Owner.Statements.find(sql);
    if (kept != Owner.Statements.end() && !kept->second->InUse) Owner.Statements.erase(kept);
}

TPipeworkComponents::TQueryUse TPipeworkComponents::Query(const std::string& sql) {
    TPreparedStatement& entry = PreparedEntry(sql);
    assert(!entry.InUse && "a query text is used again while its first use runs");
    kavori::TKAVORIQuery& query = *entry.Query;
    // Executed again, so that it sees what was written since its last use.
    try {
        query.Close();
        query.Open();
    } catch (...) {
        Forget(sql);
        throw;
    }
    // Raised only after Open succeeded, because Forget skips an entry that is in use.
    entry.InUse = true;
    return TQueryUse(&entry);
}

void TPipeworkComponents::Exec(const std::string& sql) {
    TPreparedStatement& entry = PreparedEntry(sql);
    assert(!entry.InUse && "a statement is run while its text is in use as a query");
    try {
        entry.Query->Close();
        entry.Query->ExecSQL();
    } catch (...) {
        Forget(sql);
        throw;
    }
}

TWriteTransaction::TWriteTransaction(TPipeworkComponents& set) : Database(set.Table("pipe").Database()) {
    assert(Database);
    Own = !Database->InTransaction();
    if (Own) Database->StartTransaction();
}

TWriteTransaction::~TWriteTransaction() {
    if (!Own || !Database->InTransaction()) return;
    try {
        Database->Rollback();
    } catch (const std::exception&) {
        // The error that ended the scope is the one to report.
    }
}

void TWriteTransaction::Commit() {
    if (!Own) return;
    // A commit that fails leaves the transaction open: the scope's end rolls it back.
    Database->Commit();
    Own = false;
}

// Compares the kind as well as the ID, because a branch and a header can have the same ID.
bool OnPath(const std::vector<std::pair<int, int>>& path, int kind, int id) {
    for (const auto& step : path)
        if (step.first == kind && step.second == id) return true;
    return false;
}

TPipework::TComponentsScope::TComponentsScope(TPipework& pipework) : Owner(pipework), Outermost(!pipework.Current) {
    if (Outermost) {
        // Counting first makes the first set number 1, so the default 0 of a new statement matches
        // no set.
        ++Owner.SetsMade;
        Owner.Current = std::make_unique<TPipeworkComponents>(Owner.Main, Owner, Owner.SetsMade);
    }
}

TPipework::TComponentsScope::~TComponentsScope() {
    if (Outermost) Owner.Current.reset();
}

TPipework::TPipework(TfrmMain& main) : Main(main) {}

// Defaulted here because the map's unique_ptrs need the complete TPreparedStatement to delete it.
TPipework::~TPipework() = default;

void TPipework::ReleaseStatements() {
    std::erase_if(Statements, [](const auto& entry) { return !entry.second->InUse; });
}

void DeletePipework(TPipework* pipework) {
    delete pipework;
}

}  // namespace selector
