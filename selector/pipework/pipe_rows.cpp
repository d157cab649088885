// The pipe rows of a system: the network of pipe runs (pipe) and joints (branchPipe) the sizes,
// kits, limits and the diagram work on, written again from the structure at every change, with
// the items that lead to no unit marked first. The placement rows are read once per generation
// (placement_index.h) and walked in memory; the rows are written through the refresh's tables.
#include <algorithm>
#include <cassert>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/components/query.h"
#include "engine/components/table.h"
#include "selector/pipework/pipe_rules.h"
#include "selector/pipework/placement_index.h"
#include "selector/pipework/pipework.h"
#include "selector/shell/globals.h"
#include "selector/shell/main_window.h"

namespace selector {

namespace {

std::string Str(int value) {
    return std::to_string(value);
}

// The value of an integer column; 0 for null.
int IntOf(const db::TDataSet& data, const char* field) {
    return static_cast<int>(data.FieldByName(field)->AsInteger());
}

db::Variant IDValue(int id) {
    return db::Variant(int64_t{id});
}

// The emptiness rule on the structure in the tables, as the structure tree shows it: a unit is not
// empty; a branch or HR box is empty when none of its items leads to a unit, and its empty items
// are collected; a header is empty when none of its ports holds an item that leads to a unit, and
// nothing below a header is collected. An item the tree has no node for (a container whose row is
// missing or that already lies on the path, an unknown kind) gives nullopt and is left out.
class TEmptyItems {
public:
    explicit TEmptyItems(const TPlacementIndex& index) : Index(index) {}

    // The collected placement IDs below the root branch.
    std::vector<int> Below(int rootID) {
        Container(ntBranch, rootID);
        return Found;
    }

private:
    std::optional<bool> Item(const TPlacement& item) {
        switch (item.ItemType) {
            case ntUnit:
                return false;
            case ntBranch:
            case ntHR:
                return Container(item.ItemType, item.ItemID);
            case ntHeader:
                return Header(item.ItemID);
            default:
                return std::nullopt;
        }
    }

    std::optional<bool> Container(int kind, int id) {
        if (OnPath(Path, kind, id)) return std::nullopt;
        if (!(kind == ntBranch ? Index.Branches : Index.HRs).count(id)) return std::nullopt;
        TPathStep step(Path, kind, id);
        bool empty = true;
        for (const TPlacement& child : Index.Of({kind, id}, true)) {
            const std::optional<bool> childEmpty = Item(child);
            if (!childEmpty) continue;
            if (*childEmpty)
                Found.push_back(child.ID);
            else
                empty = false;
        }
        return empty;
    }

    std::optional<bool> Header(int id) {
        if (OnPath(Path, ntHeader, id)) return std::nullopt;
        const auto size = Index.HeaderSizes.find(id);
        if (size == Index.HeaderSizes.end()) return std::nullopt;
        TPathStep step(Path, ntHeader, id);
        bool empty = true;
        for (int port = 1; port <= HeaderPortCount(size->second); ++port)
            for (const TPlacement& child : Index.Of(TPlacementIndex::PortKey(id, port), true)) {
                const std::optional<bool> childEmpty = Item(child);
                if (childEmpty && !*childEmpty) empty = false;
            }
        return empty;
    }

    const TPlacementIndex& Index;
    std::vector<std::pair<int, int>> Path;
    std::vector<int> Found;
};

// The hourglass while the rows are written, the default cursor after unless it showed before;
// the grids of the pipe tables are held still meanwhile. Both undone also on error.
class TGenerationScreen {
public:
    TGenerationScreen(db::TDataSet* pipe, db::TDataSet* joints)
        : WasBusy(Screen.Cursor() == TCursor::crHourGlass), Pipe(pipe), Joints(joints) {
        if (!WasBusy) Screen.SetCursor(TCursor::crHourGlass);
        if (Pipe) Pipe->DisableControls();
        if (Joints) Joints->DisableControls();
    }
    ~TGenerationScreen() {
        if (Pipe) Pipe->EnableControls();
        if (Joints) Joints->EnableControls();
        if (!WasBusy) Screen.SetCursor(TCursor::crDefault);
    }
    TGenerationScreen(const TGenerationScreen&) = delete;
    TGenerationScreen& operator=(const TGenerationScreen&) = delete;

private:
    bool WasBusy;
    db::TDataSet* Pipe;
    db::TDataSet* Joints;
};

// The ends of a system's pipe rows (in ID order) and of its joints.
std::map<int, std::string> CurrentPipeKeys(TPipeworkComponents& set, int systemID, std::map<int, double>* lengths) {
    std::vector<TPipeEnd> pipes;
    {
        auto query = set.Query("SELECT * FROM pipe WHERE system=" + Str(systemID) + " ORDER BY ID");
        for (query->First(); !query->Eof(); query->Next()) {
            pipes.push_back({IntOf(*query, "ID"), IntOf(*query, "ChildType"), IntOf(*query, "Child")});
            if (lengths) (*lengths)[pipes.back().ID] = query->FieldByName("Length")->AsFloat();
        }
    }
    std::vector<TJointEnd> joints;
    {
        auto query = set.Query("SELECT * FROM branchPipe WHERE system=" + Str(systemID));
        for (query->First(); !query->Eof(); query->Next()) joints.push_back({IntOf(*query, "ID"), IntOf(*query, "Child2")});
    }
    return PipeEndKeys(pipes, joints);
}

}  // namespace

// A text column of the current system; empty without one.
std::string TfrmMain::SystemText(const char* column) {
    return CurrentSystemID() == 0 ? std::string() : dbiSystem->FieldByName(column)->AsString();
}

// ---- Emptiness ----------------------------------------------------------------------------------

void TfrmMain::MarkEmptyItems() {
    TPipework::TComponentsScope set(PipeworkState());
    TIndexScope index(*this, *set);
    const int rootID = GetRootBranchID(CurrentSystemID());
    const std::vector<int> empty = rootID == -1 ? std::vector<int>() : TEmptyItems(*index).Below(rootID);
    // The tables are written only when a row's mark changes (or was null).
    if (!index->SetMarks(std::set<int>(empty.begin(), empty.end()))) return;
    set->Exec("UPDATE branchItems SET isEmpty=False");
    if (empty.empty()) return;
    std::vector<std::string> lines = {"UPDATE branchItems SET isEmpty=True WHERE", "ID=" + Str(empty.front())};
    for (size_t i = 1; i < empty.size(); ++i) lines.push_back("OR ID=" + Str(empty[i]));
    // Each list of IDs is a text of its own: run once, not kept among the refresh's queries.
    NewQuery(lines)->ExecSQL();
}

bool TfrmMain::CollectEmptyNodes(TStructureNode* node, std::vector<std::string>& list) {
    assert(node);
    switch (node->NodeType) {
        case ntUnit:
            return false;
        case ntBranch:
        case ntHR: {
            bool empty = true;
            for (const auto& child : node->Children) {
                if (!CollectEmptyNodes(child.get(), list)) {
                    empty = false;
                    continue;
                }
                const int id = child->NodeType == ntUnit ? child->NodeID : child->PlacementID.value_or(-1);
                list.push_back(Str(id));
            }
            return empty;
        }
        case ntHeader:
        case ntHeaderPort: {
            bool empty = true;
            for (const auto& child : node->Children)
                if (!CollectEmptyNodes(child.get(), list)) empty = false;
            return empty;
        }
        default:
            return true;
    }
}

// ---- Generation ---------------------------------------------------------------------------------

void TfrmMain::GeneratePipeRows() {
    TPipework& pipework = PipeworkState();
    TPipework::TComponentsScope set(pipework);
    const int systemID = CurrentSystemID();
    const std::string series = SystemText("systemType");
    const std::string model = SystemText("CUModelNo");

    // The numbers below the start are the module pipes'.
    FPipeLabelCounter = 1;
    if (series == "RE3" || series == "RV3") {
        const int modules = GetOutdoorModuleCount(model);
        FPipeLabelCounter = modules == 1 ? 1 : modules == 2 ? 3 : 5;
    }
    TIndexScope index(*this, *set);
    // Every row of the generation in one transaction: written at once, or not at all on an error.
    TWriteTransaction transaction(*set);
    MarkEmptyItems();
    TGenerationScreen screen(dbiPipe, dbiBranchPipe);

    // The lengths typed on the old rows, by the end their pipe runs to.
    std::map<int, double> oldLengths;
    std::map<std::string, double> typed;
    for (const auto& [id, key] : CurrentPipeKeys(*set, systemID, &oldLengths)) typed[key] = oldLengths[id];

    set->Exec("DELETE FROM pipe WHERE system=" + Str(systemID));
    set->Exec("DELETE FROM branchPipe WHERE system=" + Str(systemID));
    pipework.WrittenPipes.clear();
    pipework.WrittenJoints.clear();
    int rootID;
    {
        auto root = set->Query("SELECT * FROM branch WHERE system=" + Str(systemID) +
                               " AND ((parentBranch IS NULL) OR (parentBranch=0))");
        if (root->Eof()) {
            transaction.Commit();
            return;
        }
        rootID = IntOf(*root, "ID");
    }
    const double length = DefaultPipeLength(FDefaultLength);
    kavori::TKAVORITable& pipe = set->Table("pipe");
    pipe.Append();
    pipe.FieldByName("System")->SetAsInteger(systemID);
    pipe.FieldByName("label")->SetAsString(Str(FPipeLabelCounter++));
    pipe.FieldByName("Length")->SetAsFloat(length);
    pipe.Post();
    const int mainPipe = IntOf(pipe, "ID");
    pipework.WrittenPipes.push_back({mainPipe, 0, 0});
    pipework.Path.clear();
    GenerateBranchPipes(rootID, mainPipe);

    // Each new pipe takes the length typed for its end (the default needs no write). The ends are
    // those just written, in ID order as the rows are read.
    std::sort(pipework.WrittenPipes.begin(), pipework.WrittenPipes.end(),
              [](const TPipeEnd& a, const TPipeEnd& b) { return a.ID < b.ID; });
    for (const auto& [id, key] : PipeEndKeys(pipework.WrittenPipes, pipework.WrittenJoints)) {
        const auto typedLength = typed.find(key);
        if (typedLength == typed.end() || typedLength->second == length || !pipe.Locate("ID", {IDValue(id)}, 0)) continue;
        pipe.Edit();
        pipe.FieldByName("Length")->SetAsFloat(typedLength->second);
        pipe.Post();
    }
    AddOutdoorModulePipes(pipe);
    transaction.Commit();
}

namespace {

// The rows one generation appends and edits, through the refresh's tables.
class TPipeWriter {
public:
    TPipeWriter(TfrmMain& main, TPipeworkComponents& set)
        : Main(main), Set(set), Length(DefaultPipeLength(main.FDefaultLength)) {}

    // A new pipe: the system, the next number and the default length.
    int AppendPipe(int childType = 0, int child = 0) {
        kavori::TKAVORITable& pipe = Set.Table("pipe");
        pipe.Append();
        pipe.FieldByName("System")->SetAsInteger(Main.CurrentSystemID());
        pipe.FieldByName("label")->SetAsString(Str(Main.FPipeLabelCounter++));
        pipe.FieldByName("Length")->SetAsFloat(Length);
        if (childType) {
            pipe.FieldByName("Child")->SetAsInteger(child);
            pipe.FieldByName("ChildType")->SetAsInteger(childType);
        }
        pipe.Post();
        const int id = IntOf(pipe, "ID");
        Main.PipeworkState().WrittenPipes.push_back({id, childType, childType ? child : 0});
        return id;
    }

    // The pipe now runs to `child` of this kind; with `resetLength` it gets the default again.
    void SetPipeEnd(int pipeID, int childType, int child, bool resetLength = false) {
        kavori::TKAVORITable& pipe = Set.Table("pipe");
        if (!pipe.Locate("ID", {IDValue(pipeID)}, 0)) return;
        pipe.Edit();
        pipe.FieldByName("ChildType")->SetAsInteger(childType);
        pipe.FieldByName("Child")->SetAsInteger(child);
        if (resetLength) pipe.FieldByName("Length")->SetAsFloat(Length);
        pipe.Post();
        for (TPipeEnd& written : Main.PipeworkState().WrittenPipes)
            if (written.ID == pipeID) written = {pipeID, childType, child};
    }

    // A new joint with the next number.
    int AppendJoint() {
        kavori::TKAVORITable& joints = Set.Table("branchPipe");
        joints.Append();
        joints.FieldByName("System")->SetAsInteger(Main.CurrentSystemID());
        joints.FieldByName("Label")->SetAsString(Str(Main.FPipeLabelCounter++));
        joints.Post();
        const int id = IntOf(joints, "ID");
        Main.PipeworkState().WrittenJoints.push_back({id, 0});
        return id;
    }

    void SetJointPipes(int jointID, int continuing, int towardsItem) {
        kavori::TKAVORITable& joints = Set.Table("branchPipe");
        if (!joints.Locate("ID", {IDValue(jointID)}, 0)) return;
        joints.Edit();
        joints.FieldByName("Child1")->SetAsInteger(continuing);
        joints.FieldByName("Child2")->SetAsInteger(towardsItem);
        joints.Post();
        for (TJointEnd& written : Main.PipeworkState().WrittenJoints)
            if (written.ID == jointID) written.Child2 = towardsItem;
    }

    // The unit's desc gets the next number (when the unit row exists).
    void NumberUnit(int unitID) {
        kavori::TKAVORITable& unit = Set.Table("unit");
        if (!unit.Locate("ID", {IDValue(unitID)}, 0)) return;
        unit.Edit();
        unit.FieldByName("desc")->SetAsString(Str(Main.FPipeLabelCounter++));
        unit.Post();
    }

    // The HR box's outgoing pipe and number (when the HR row exists).
    void SetHR(int hrID, int outgoing) {
        kavori::TKAVORITable& hr = Set.Table("HR");
        if (!hr.Locate("ID", {IDValue(hrID)}, 0)) return;
        hr.Edit();
        hr.FieldByName("Child")->SetAsInteger(outgoing);
        hr.FieldByName("Label")->SetAsString(Str(Main.FPipeLabelCounter++));
        hr.Post();
    }

private:
    TfrmMain& Main;
    TPipeworkComponents& Set;
    double Length;
};

}  // namespace

// ---- The walkers --------------------------------------------------------------------------------

namespace {

// The items of one walk in position order, without the containers already on the walk's path
// (placed again below themselves in a damaged project): no joint leads to an item not walked.
std::vector<TPlacement> WalkedItems(const std::vector<TPlacement>& placed, const std::vector<std::pair<int, int>>& path) {
    std::vector<TPlacement> items;
    for (const TPlacement& item : placed)
        if (item.ItemType == ntUnit || !OnPath(path, item.ItemType, item.ItemID)) items.push_back(item);
    return items;
}

// The incoming pipe of each later item is what the item before it returned.
void WalkItems(TfrmMain& main, const std::vector<TPlacement>& items, int pipeID) {
    const size_t count = items.size();
    for (size_t position = 1; position <= count; ++position) {
        const TPlacement& item = items[position - 1];
        const bool isLast = position == count;
        switch (item.ItemType) {
            case ntUnit:
                pipeID = main.AddUnitItemPipes(item.ItemID, pipeID, isLast);
                break;
            case ntBranch:
                pipeID = main.AddBranchItemPipes(item.ID, pipeID, isLast);
                break;
            case ntHR:
                pipeID = main.AddHRItemPipes(item.ItemID, pipeID, isLast);
                break;
            case ntHeader:
                pipeID = main.AddHeaderItemPipes(item.ItemID, pipeID, isLast);
                break;
            default:
                break;
        }
    }
}

}  // namespace

void TfrmMain::GenerateBranchPipes(int branchID, int pipeID) {
    TPipework& pipework = PipeworkState();
    if (OnPath(pipework.Path, ntBranch, branchID)) return;
    TPipework::TComponentsScope set(pipework);
    TIndexScope index(*this, *set);
    TPathStep step(pipework.Path, ntBranch, branchID);
    WalkItems(*this, WalkedItems(index->Of({ntBranch, branchID}, false), pipework.Path), pipeID);
}

void TfrmMain::GenerateHRPipes(int hrID, int pipeID) {
    TPipework& pipework = PipeworkState();
    if (OnPath(pipework.Path, ntHR, hrID)) return;
    TPipework::TComponentsScope set(pipework);
    TIndexScope index(*this, *set);
    TPathStep step(pipework.Path, ntHR, hrID);
    WalkItems(*this, WalkedItems(index->Of({ntHR, hrID}, false), pipework.Path), pipeID);
}

void TfrmMain::GenerateHeaderPortPipes(int headerID, int pipeID, int port) {
    TPipework& pipework = PipeworkState();
    TPipework::TComponentsScope set(pipework);
    TIndexScope index(*this, *set);
    WalkItems(*this, WalkedItems(index->Of(TPlacementIndex::PortKey(headerID, port), false), pipework.Path), pipeID);
}

// ---- The items ----------------------------------------------------------------------------------

int TfrmMain::AddUnitItemPipes(int unitID, int pipeID, bool isLast) {
    TPipework::TComponentsScope set(PipeworkState());
    TPipeWriter writer(*this, *set);
    if (isLast) {
        writer.SetPipeEnd(pipeID, ntUnit, unitID);
        writer.NumberUnit(unitID);
        return -1;
    }
    const int joint = writer.AppendJoint();
    writer.SetPipeEnd(pipeID, 2, joint, true);
    const int toUnit = writer.AppendPipe(ntUnit, unitID);
    writer.NumberUnit(unitID);
    const int continuing = writer.AppendPipe();
    writer.SetJointPipes(joint, continuing, toUnit);
    return continuing;
}

int TfrmMain::AddBranchItemPipes(int itemID, int pipeID, bool isLast) {
    TPipework::TComponentsScope set(PipeworkState());
    TIndexScope index(*this, *set);
    const auto item = index->ByID.find(itemID);
    if (item == index->ByID.end()) return -1;
    const int branchID = item->second;
    if (isLast) {
        GenerateBranchPipes(branchID, pipeID);
        return -1;
    }
    TPipeWriter writer(*this, *set);
    const int joint = writer.AppendJoint();
    writer.SetPipeEnd(pipeID, 2, joint);
    const int continuing = writer.AppendPipe();
    const int intoBranch = writer.AppendPipe();
    GenerateBranchPipes(branchID, intoBranch);
    writer.SetJointPipes(joint, continuing, intoBranch);
    return continuing;
}

int TfrmMain::AddHRItemPipes(int hrID, int pipeID, bool isLast) {
    TPipework::TComponentsScope set(PipeworkState());
    TPipeWriter writer(*this, *set);
    if (isLast) {
        writer.SetPipeEnd(pipeID, ntHR, hrID);
        const int outgoing = writer.AppendPipe();
        writer.SetHR(hrID, outgoing);
        GenerateHRPipes(hrID, outgoing);
        return -1;
    }
    const int joint = writer.AppendJoint();
    writer.SetPipeEnd(pipeID, 2, joint);
    const int toHR = writer.AppendPipe(ntHR, hrID);
    const int outgoing = writer.AppendPipe();
    writer.SetHR(hrID, outgoing);
    GenerateHRPipes(hrID, outgoing);
    const int continuing = writer.AppendPipe();
    writer.SetJointPipes(joint, continuing, toHR);
    return continuing;
}

int TfrmMain::AddHeaderItemPipes(int headerID, int pipeID, bool isLast) {
    TPipework& pipework = PipeworkState();
    TPipework::TComponentsScope set(pipework);
    TIndexScope index(*this, *set);
    TPipeWriter writer(*this, *set);
    int continuing = -1;
    if (isLast) {
        writer.SetPipeEnd(pipeID, ntHeader, headerID);
    } else {
        const int joint = writer.AppendJoint();
        writer.SetPipeEnd(pipeID, 2, joint);
        const int toHeader = writer.AppendPipe(ntHeader, headerID);
        continuing = writer.AppendPipe();
        writer.SetJointPipes(joint, continuing, toHeader);
    }
    // The ports, when the header row exists and the header is not already being walked.
    kavori::TKAVORITable& header = set->Table("header");
    if (OnPath(pipework.Path, ntHeader, headerID) || !header.Locate("ID", {IDValue(headerID)}, 0))
        return continuing;
    header.Edit();
    header.FieldByName("Label")->SetAsString(Str(FPipeLabelCounter++));
    header.Post();
    TPathStep step(pipework.Path, ntHeader, headerID);
    for (int port = 1; port <= 8; ++port) {
        if (index->Of(TPlacementIndex::PortKey(headerID, port), false).empty()) continue;
        const int portPipe = writer.AppendPipe();
        if (header.Locate("ID", {IDValue(headerID)}, 0)) {
            header.Edit();
            header.FieldByName("Child" + Str(port))->SetAsInteger(portPipe);
            header.Post();
        }
        GenerateHeaderPortPipes(headerID, portPipe, port);
    }
    return continuing;
}

// ---- Module pipes -------------------------------------------------------------------------------

void TfrmMain::AddOutdoorModulePipes(kavori::TKAVORITable& pipe) {
    const std::string series = SystemText("systemType");
    if (series != "RE3" && series != "RV3") return;
    const std::string model = SystemText("CUModelNo");
    const int modules = GetOutdoorModuleCount(model);
    if (modules < 2) return;
    const bool re3 = series == "RE3";
    const std::array<std::string, 3> split = SplitOutdoorModel(model);
    const auto append = [&](const char* label, const TModulePipeSizes& sizes) {
        pipe.Append();
        pipe.FieldByName("System")->SetAsInteger(CurrentSystemID());
        pipe.FieldByName("label")->SetAsString(label);
        pipe.FieldByName("Length")->SetAsFloat(0);
        pipe.FieldByName("Liquid")->SetAsInteger(sizes.Liquid);
        if (re3) {
            pipe.FieldByName("Gas")->SetAsInteger(sizes.Gas);
        } else {
            pipe.FieldByName("Suction")->SetAsInteger(sizes.Suction);
            pipe.FieldByName("Discharge")->SetAsInteger(sizes.Discharge);
        }
        pipe.Post();
    };
    const auto module = [&](const std::string& code) {
        return re3 ? GetModulePipeSizesRE3(code, FCountry) : GetModulePipeSizesRV3(code, FCountry);
    };
    append("1", module(split[0]));
    if (modules == 2) {
        append("2", module(split[1]));
        return;
    }
    const int common = re3 ? SumModuleCapacityRE3(split[1], split[2]) : SumModuleCapacityRV3(split[1], split[2]);
    append("2", re3 ? CommonModulePipeSizesRE3(common, FCountry) : CommonModulePipeSizesRV3(common, FCountry));
    append("3", module(split[1]));
    append("4", module(split[2]));
}

}  // namespace selector
