#include "selector/pipework/pipework.h"

#include <cassert>
#include <exception>

#include "engine/components/database.h"
#include "engine/components/query.h"
#include "engine/components/table.h"
#include "selector/shell/main_window.h"

namespace selector {

struct TPipeworkComponents::TQueryUse::TEntry {
    std::unique_ptr<kavori::TKAVORIQuery> Query;
    bool InUse = false;
};

TPipeworkComponents::TQueryUse::~TQueryUse() {
    if (Entry) Entry->InUse = false;
}

kavori::TKAVORIQuery& TPipeworkComponents::TQueryUse::operator*() const {
    return *Entry->Query;
}

TPipeworkComponents::TPipeworkComponents(TfrmMain& main) : Main(main) {}

// The queries before the tables, each closing its own cursor.
TPipeworkComponents::~TPipeworkComponents() {
    Queries.clear();
    Tables.clear();
}

kavori::TKAVORITable& TPipeworkComponents::Table(const std::string& name) {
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

TPipeworkComponents::TQueryUse::TEntry& TPipeworkComponents::PreparedEntry(const std::string& sql) {
    auto& entry = Queries[sql];
    if (!entry) {
        entry = std::make_unique<TQueryUse::TEntry>();
        entry->Query = Main.NewQuery({sql});
        entry->Query->Prepare();
    }
    return *entry;
}

TPipeworkComponents::TQueryUse TPipeworkComponents::Query(const std::string& sql) {
    TQueryUse::TEntry& entry = PreparedEntry(sql);
    assert(!entry.InUse && "a query text is used again while its first use runs");
    kavori::TKAVORIQuery& query = *entry.Query;
    // Executed again, so that it sees what the steps before wrote.
    query.Close();
    query.Open();
    entry.InUse = true;
    return TQueryUse(&entry);
}

void TPipeworkComponents::Exec(const std::string& sql) {
    TQueryUse::TEntry& entry = PreparedEntry(sql);
    assert(!entry.InUse && "a statement is run while its text is in use as a query");
    entry.Query->Close();
    entry.Query->ExecSQL();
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

bool OnPath(const std::vector<std::pair<int, int>>& path, int kind, int id) {
    for (const auto& step : path)
        if (step.first == kind && step.second == id) return true;
    return false;
}

TPipework::TComponentsScope::TComponentsScope(TPipework& pipework) : Owner(pipework), Outermost(!pipework.Current) {
    if (Outermost) {
        Owner.Current = std::make_unique<TPipeworkComponents>(Owner.Main);
        ++Owner.SetsMade;
    }
}

TPipework::TComponentsScope::~TComponentsScope() {
    if (Outermost) Owner.Current.reset();
}

void DeletePipework(TPipework* pipework) {
    delete pipework;
}

}  // namespace selector
