// The structure of the Data folder read once: the placement rows of every container and header
// port in position order, with their marks, and the branches, HR boxes, headers and units they
// name. The structure tree, the emptiness marks and the pipe rows' generation walk it in memory
// instead of asking the tables container by container.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace selector {

class TfrmMain;
class TPipeworkComponents;

// A placement row as the walks read it.
struct TPlacement {
    int ID;
    int ItemType;
    int ItemID;
};

// The items of each container and header port in Ord order (null Ord first, rows of equal Ord in
// ID order), with the mark of each, and which containers exist with their names and sizes.
struct TPlacementIndex {
    struct TRow {
        TPlacement Item;
        bool Empty;
    };
    // Keyed by (ntBranch, ID), (ntHR, ID) and (ntHeaderPort, header ID * 16 + port).
    std::map<std::pair<int, int>, std::vector<TRow>> Items;
    // ItemID of every placement row by its ID.
    std::map<int, int> ByID;
    // The isEmpty column of every placement row by its ID; nullopt for null.
    std::map<int, std::optional<bool>> Marks;
    // Name of every branch and HR box by its ID.
    std::map<int, std::string> Branches;
    std::map<int, std::string> HRs;
    std::map<int, int> HeaderSizes;
    // The model of every unit by its ID.
    std::map<int, std::string> Units;

    static std::pair<int, int> PortKey(int headerID, int port);
    // The items under a key that are not marked empty (`all`: every item).
    std::vector<TPlacement> Of(std::pair<int, int> key, bool all) const;
    // Every row gets the mark: true for the IDs given, false for the others. Whether a row's
    // column held another value (or null) before.
    bool SetMarks(const std::set<int>& empty);
};

void DeletePlacementIndex(TPlacementIndex* index);

// The index of the operation under way (TfrmMain::FPlacements), or one read for the scope and
// dropped after it.
class TIndexScope {
public:
    TIndexScope(TfrmMain& main, TPipeworkComponents& set);
    ~TIndexScope();
    TIndexScope(const TIndexScope&) = delete;
    TIndexScope& operator=(const TIndexScope&) = delete;
    TPlacementIndex& operator*() const;
    TPlacementIndex* operator->() const { return &**this; }

private:
    TfrmMain& Main;
    bool Own;
};

}  // namespace selector
