/*
 * Reads the placement rows into memory once and answers from there which items lie under a branch,
 * an HR box or a header port, in Ord order. The outermost TIndexScope builds the index and puts it
 * in the main window's FPlacements, where nested scopes find it, and drops it at its end. Marks
 * set through SetMarks change this copy alone, and table rows written in the meantime do not
 * appear in it.
 */
#include "selector/pipework/placement_index.h"

#include <algorithm>
#include <memory>

#include "engine/components/query.h"
#include "selector/pipework/pipework.h"
#include "selector/shell/main_window.h"

namespace selector {

namespace {

// The value of an integer column; 0 for null.
int IndexInt(const db::TDataSet& data, const char* field) {
    return static_cast<int>(data.FieldByName(field)->AsInteger());
}

// The rows of `sql` as (ID, text of `column`).
void ReadNames(TPipeworkComponents& set, const std::string& sql, const char* column, std::map<int, std::string>& names) {
    auto query = set.Query(sql);
    const db::TField* id = query->FieldByName("ID");
    const db::TField* name = query->FieldByName(column);
    for (query->First(); !query->Eof(); query->Next()) names[static_cast<int>(id->AsInteger())] = name->AsString();
}

// The caller owns the result. Until the release at the end a unique_ptr holds it, so a query that
// throws part way leaks nothing.
TPlacementIndex* ReadPlacementIndex(TPipeworkComponents& set) {
    auto index = std::make_unique<TPlacementIndex>();
    {
        struct TSorted {
            int Ord;
            bool OrdNull;
            int ID;
        };
        // Rows are gathered by container together with their sort key, which is left behind when
        // the sorted rows are copied to Items.
        std::map<std::pair<int, int>, std::vector<std::pair<TSorted, TPlacementIndex::TRow>>> rows;
        auto query = set.Query("SELECT * FROM branchItems");
        const db::TField* ord = query->FieldByName("Ord");
        const db::TField* empty = query->FieldByName("isEmpty");
        const db::TField* branch = query->FieldByName("Branch");
        const db::TField* hr = query->FieldByName("HR");
        const db::TField* header = query->FieldByName("Header");
        const db::TField* port = query->FieldByName("headerSubPipeID");
        for (query->First(); !query->Eof(); query->Next()) {
            const TPlacementIndex::TRow row{{IndexInt(*query, "ID"), IndexInt(*query, "ItemType"), IndexInt(*query, "ItemID")},
                                            !empty->IsNull() && empty->AsBoolean()};
            const TSorted sorted{static_cast<int>(ord->AsInteger()), ord->IsNull(), row.Item.ID};
            index->ByID[row.Item.ID] = row.Item.ItemID;
            // Marks keeps null apart from false, while the row's Empty flag treats both as not
            // empty. SetMarks needs the difference to notice a null that becomes false.
            index->Marks[row.Item.ID] = empty->IsNull() ? std::nullopt : std::optional<bool>(empty->AsBoolean());
            // The three parent columns are tested independently, so a row that names several
            // containers is listed under each of them. One that names none is still found in ByID
            // and Marks.
            if (!branch->IsNull()) rows[{ntBranch, static_cast<int>(branch->AsInteger())}].push_back({sorted, row});
            if (!hr->IsNull()) rows[{ntHR, static_cast<int>(hr->AsInteger())}].push_back({sorted, row});
            if (!header->IsNull() && !port->IsNull() && port->AsInteger() >= 1 && port->AsInteger() <= 8)
                rows[TPlacementIndex::PortKey(static_cast<int>(header->AsInteger()), static_cast<int>(port->AsInteger()))]
                    .push_back({sorted, row});
        }
        for (auto& [key, list] : rows) {
            // Null Ord first, as the engine orders it.
            std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
                // Ord values 2, null, 0 come out as null, 0, 2. Equal values keep the order in
                // which the query gave them, as the sort is stable.
                if (a.first.OrdNull != b.first.OrdNull) return a.first.OrdNull;
                return a.first.Ord < b.first.Ord;
            });
            auto& target = index->Items[key];
            for (const auto& entry : list) target.push_back(entry.second);
        }
    }
    ReadNames(set, "SELECT ID, [Name] FROM branch", "Name", index->Branches);
    ReadNames(set, "SELECT ID, [Name] FROM HR", "Name", index->HRs);
    ReadNames(set, "SELECT ID, unit FROM unit", "unit", index->Units);
    {
        auto query = set.Query("SELECT ID, headerSize FROM header");
        for (query->First(); !query->Eof(); query->Next())
            index->HeaderSizes[IndexInt(*query, "ID")] = IndexInt(*query, "headerSize");
    }
    return index.release();
}

}  // namespace

// Packs header and port into one number: header 5 port 3 gives 83, and header 6 port 1 gives 97.
// Keys cannot collide while the port stays below 16, and the reader admits only 1 to 8.
std::pair<int, int> TPlacementIndex::PortKey(int headerID, int port) {
    return {ntHeaderPort, headerID * 16 + port};
}

// Gives copies, so the list stays valid after the index goes. An unknown key gives an empty list;
// without `all`, rows marked empty are left out.
std::vector<TPlacement> TPlacementIndex::Of(std::pair<int, int> key, bool all) const {
    std::vector<TPlacement> items;
    const auto found = Items.find(key);
    if (found == Items.end()) return items;
    for (const TRow& row : found->second)
        if (all || !row.Empty) items.push_back(row.Item);
    return items;
}

// Takes the complete set of empty placements: an ID missing from it is marked not empty, and an ID
// the index does not know is ignored.
bool TPlacementIndex::SetMarks(const std::set<int>& empty) {
    for (auto& [key, rows] : Items)
        for (TRow& row : rows) row.Empty = empty.count(row.Item.ID) > 0;
    bool changed = false;
    for (auto& [id, mark] : Marks) {
        const bool value = empty.count(id) > 0;
        // A null mark equals neither true nor false, so it counts as a change even when the new
        // value is false. A second call with the same set then returns false.
        if (mark == value) continue;
        mark = value;
        changed = true;
    }
    return changed;
}

void DeletePlacementIndex(TPlacementIndex* index) {
    delete index;
}

TIndexScope::TIndexScope(TfrmMain& main, TPipeworkComponents& set) : Main(main), Own(!main.FPlacements) {
    // If the reading throws, FPlacements stays unset, and a later scope builds the index anew.
    if (Own) Main.FPlacements = TFamilyState<TPlacementIndex>(ReadPlacementIndex(set), &DeletePlacementIndex);
}

TIndexScope::~TIndexScope() {
    if (Own) Main.FPlacements.reset();
}

// The reference must not be kept beyond the outermost scope, which destroys the index.
TPlacementIndex& TIndexScope::operator*() const {
    return *Main.FPlacements;
}

}  // namespace selector
