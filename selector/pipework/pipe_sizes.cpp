// Pipe sizes, branch kits, HR box models, header kit variants and their list prices: one pass
// over a system's pipe rows, depth first from the main pipe, through the refresh's components.
// The rules themselves are the pure functions of pipe_rules.h.
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "engine/components/query.h"
#include "engine/components/table.h"
#include "selector/pipework/pipe_rules.h"
#include "selector/pipework/pipework.h"
#include "selector/shell/globals.h"
#include "selector/shell/main_window.h"

namespace selector {

// What one pass reads once and carries down the recursion.
struct TPipeworkPass {
    explicit TPipeworkPass(TPipeworkComponents& set)
        : Pipe(set.Table("pipe")), Joints(set.Table("branchPipe")), HRs(set.Table("HR")), Headers(set.Table("header")),
          KitPrices(set.Table("kitPrices")) {}
    kavori::TKAVORITable& Pipe;
    kavori::TKAVORITable& Joints;
    kavori::TKAVORITable& HRs;
    kavori::TKAVORITable& Headers;
    kavori::TKAVORITable& KitPrices;
    // kesmain.UnitSize by unit ID, for the units whose model the country sells (first row).
    std::unordered_map<int, float> UnitSizes;
    std::string Series;
    std::string Model;
    std::string Country;
    bool Germany = false;
    // The outdoor unit's capacity and the length of the first pipe.
    float CUSize = 0;
    float FirstPipeLength = 0;
    // The pipes reached so far: rows that form a loop are not walked again.
    std::unordered_set<int> Reached;
};

namespace {

// An integer column's value; 0 for null.
int ColumnInt(const db::TDataSet& data, const std::string& field) {
    return static_cast<int>(data.FieldByName(field)->AsInteger());
}

bool LocateID(kavori::TKAVORITable& table, int id) {
    return table.Locate("ID", {db::Variant(int64_t{id})}, 0);
}

std::string FirstPipeSQL(int systemID) {
    return "SELECT * FROM pipe WHERE system=" + std::to_string(systemID) + " ORDER BY ID";
}

// The first pipe row (lowest ID) of the system: its ID and length (0 for null); none without rows.
struct TFirstPipe {
    int ID;
    float Length;
};
std::optional<TFirstPipe> FirstPipe(TPipeworkComponents& set, int systemID) {
    auto query = set.Query(FirstPipeSQL(systemID));
    if (query->Eof()) return std::nullopt;
    return TFirstPipe{ColumnInt(*query, "ID"), static_cast<float>(query->FieldByName("Length")->AsFloat())};
}

// The list price of a kit in the country, to whole cents; none without a kit or a price row.
std::optional<int64_t> ListPrice(TPipeworkPass& pass, const std::string& kit) {
    if (kit.empty() || !pass.KitPrices.Locate("Model;Country", {db::Variant(kit), db::Variant(pass.Country)}, 0))
        return std::nullopt;
    const db::TField* price = pass.KitPrices.FieldByName("Price");
    if (price->IsNull()) return std::nullopt;
    return RoundedPrice(price->AsFloat());
}

// A money column of the row being edited gets the price, or null.
void SetPrice(db::TField& field, const std::optional<int64_t>& price) {
    if (price)
        field.SetAsFloat(static_cast<double>(*price) / 10000.0);
    else
        field.Clear();
}

// The same value as the column holds.
bool SamePrice(const db::TField& field, const std::optional<int64_t>& price) {
    if (field.IsNull() || !price) return field.IsNull() && !price;
    return std::llround(field.AsFloat() * 10000.0) == *price;
}

// Writes the columns a pipe gets on the current row of the pass's pipe table and posts it.
void WriteColumns(kavori::TKAVORITable& pipe, const TPipeColumns& columns) {
    pipe.Edit();
    if (columns.HasGas) pipe.FieldByName("Gas")->SetAsInteger(columns.Gas);
    if (columns.HasSuction) pipe.FieldByName("Suction")->SetAsInteger(columns.Suction);
    if (columns.HasDischarge) pipe.FieldByName("Discharge")->SetAsInteger(columns.Discharge);
    pipe.FieldByName("Liquid")->SetAsInteger(columns.Liquid);
    pipe.Post();
}

// The pass's flags and the hourglass, lowered and restored when the pass ends, also on error.
class TPassFlags {
public:
    explicit TPassFlags(TfrmMain& main) : Main(main), WasBusy(Screen.Cursor() == TCursor::crHourGlass) {
        Main.FPipeworkCalculating = Main.FRecalculating = true;
        if (!WasBusy) Screen.SetCursor(TCursor::crHourGlass);
    }
    ~TPassFlags() {
        Main.FPipeworkCalculating = Main.FRecalculating = false;
        if (!WasBusy) Screen.SetCursor(TCursor::crDefault);
    }
    TPassFlags(const TPassFlags&) = delete;
    TPassFlags& operator=(const TPassFlags&) = delete;

private:
    TfrmMain& Main;
    bool WasBusy;
};

}  // namespace

void TfrmMain::RecalculateSystemPipework() {
    if (FLoading) return;
    TPassFlags flags(*this);
    const int systemID = CurrentSystemID();
    if (systemID != 0) {
        TPipework::TComponentsScope set(PipeworkState());
        // The pass's updates in one transaction: all of them, or none on an error.
        TWriteTransaction transaction(*set);
        TPipeworkPass pass(*set);
        pass.Series = SystemText("systemType");
        pass.Model = SystemText("CUModelNo");
        pass.Country = FCountry;
        pass.Germany = IsGermany(FCountry);
        {
            auto units = set->Query("SELECT unit.id,unit.unit,kesmain.unitsize FROM unit LEFT JOIN kesmain ON "
                                    "unit.unit=kesmain.kesfcmodelno WHERE Country=" +
                                    QuotedValue(FCountry));
            const db::TField* id = units->FieldByName("id");
            const db::TField* size = units->FieldByName("unitsize");
            for (units->First(); !units->Eof(); units->Next())
                pass.UnitSizes.emplace(static_cast<int>(id->AsInteger()), static_cast<float>(size->AsFloat()));
        }
        {
            auto outdoor = set->Query("SELECT UnitSize FROM kesmain WHERE KesCUModelNo=" + QuotedValue(pass.Model) +
                                      " AND country=" + QuotedValue(FCountry));
            if (!outdoor->Eof()) pass.CUSize = static_cast<float>(outdoor->FieldByName("UnitSize")->AsFloat());
        }

        // The main-sub pipe: the row is edited only for a change.
        const std::optional<TMainSubSizes> mainSub = MainSubPipeSizes(pass.Model, pass.Germany);
        db::TField* subGas = dbiSystem->FieldByName("mainSubGas");
        db::TField* subLiquid = dbiSystem->FieldByName("mainSubLiquid");
        const auto editSystem = [&] {
            if (dbiSystem->State() != db::dsEdit && dbiSystem->State() != db::dsInsert) dbiSystem->Edit();
        };
        if (mainSub) {
            if (subGas->IsNull() || subGas->AsInteger() != mainSub->Gas || subLiquid->IsNull() ||
                subLiquid->AsInteger() != mainSub->Liquid) {
                editSystem();
                subGas->SetAsInteger(mainSub->Gas);
                subLiquid->SetAsInteger(mainSub->Liquid);
            }
        } else if (!subGas->IsNull() || !subLiquid->IsNull()) {
            editSystem();
            subGas->Clear();
            subLiquid->Clear();
        }
        if (dbiSystem->State() == db::dsEdit || dbiSystem->State() == db::dsInsert) dbiSystem->Post();

        if (const std::optional<TFirstPipe> first = FirstPipe(*set, systemID)) {
            pass.FirstPipeLength = first->Length;
            bool hrBelow = false;
            CalculatePipework(pass, first->ID, false, hrBelow, true);
        }
        transaction.Commit();
    }
    ReopenRefrigerantQuery();
}

float TfrmMain::CalculatePipework(TPipeworkPass& pass, int pipeID, bool belowHR, bool& hrBelow, bool isMain) {
    if (!pass.Reached.insert(pipeID).second || !LocateID(pass.Pipe, pipeID)) return 0;
    const db::TField* childType = pass.Pipe.FieldByName("ChildType");
    if (childType->IsNull()) return 0;
    const int type = static_cast<int>(childType->AsInteger());
    const int child = ColumnInt(pass.Pipe, "Child");
    // Sizes the pipe (located again: the recursion moved the table) by the capacity below it.
    const auto sizePipe = [&](TPipeEndKind kind, float capacity) {
        if (!LocateID(pass.Pipe, pipeID)) return;
        WriteColumns(pass.Pipe, PipeColumns(kind, pass.Series, pass.Model, isMain, belowHR, hrBelow, capacity,
                                            pass.Germany, pass.FirstPipeLength));
    };
    switch (type) {
        case 1:
            return SetPipeSizes(pass, !belowHR);
        case 2: {
            if (!LocateID(pass.Joints, child)) return 0;
            const int continuing = ColumnInt(pass.Joints, "Child1");
            const int towardsItem = ColumnInt(pass.Joints, "Child2");
            bool continuingHR = false;
            bool itemHR = false;
            float capacity = CalculatePipework(pass, continuing, belowHR, continuingHR, false);
            capacity += CalculatePipework(pass, towardsItem, belowHR, itemHR, false);
            const int hrSides = (continuingHR ? 1 : 0) + (itemHR ? 1 : 0);
            if (hrSides > 0) hrBelow = true;
            sizePipe(TPipeEndKind::Joint, capacity);
            if (LocateID(pass.Joints, child)) {
                const std::string kit = SelectBranchKit(isMain, pass.Series, pass.Model, pass.CUSize, hrSides,
                                                        !belowHR && !hrBelow, hrBelow, capacity);
                const std::optional<int64_t> price = ListPrice(pass, kit);
                pass.Joints.Edit();
                pass.Joints.FieldByName("branchKit")->SetAsString(kit);
                SetPrice(*pass.Joints.FieldByName("Price"), price);
                pass.Joints.Post();
            }
            return capacity;
        }
        case 3: {
            if (!LocateID(pass.HRs, child)) return 0;
            hrBelow = true;
            bool below = false;
            const float capacity = CalculatePipework(pass, ColumnInt(pass.HRs, "Child"), true, below, false);
            if (LocateID(pass.HRs, child)) {
                db::TField* model = pass.HRs.FieldByName("Model");
                const std::string chosen = SelectHRModel(pass.Series, capacity, model->AsString());
                const std::optional<int64_t> price = ListPrice(pass, chosen);
                pass.HRs.Edit();
                model->SetAsString(chosen);
                SetPrice(*pass.HRs.FieldByName("price"), price);
                pass.HRs.Post();
            }
            sizePipe(TPipeEndKind::HRBox, capacity);
            return capacity;
        }
        case 4: {
            if (!LocateID(pass.Headers, child)) return 0;
            // The ports are read before the walk below them moves the table; there are 8 at most.
            const int headerSize = ColumnInt(pass.Headers, "HeaderSize");
            int ports[8] = {};
            for (int port = 1; port <= headerSize && port <= 8; ++port)
                ports[port - 1] = ColumnInt(pass.Headers, "Child" + std::to_string(port));
            // Each port is sized by what lies below it alone; the header learns whether any of them
            // leads to an HR box.
            bool portsHR = false;
            float capacity = 0;
            for (int port = 1; port <= headerSize && port <= 8; ++port) {
                if (ports[port - 1] == 0) continue;
                bool portHR = false;
                capacity += CalculatePipework(pass, ports[port - 1], belowHR, portHR, false);
                portsHR = portsHR || portHR;
            }
            if (portsHR) hrBelow = true;
            if (LocateID(pass.Headers, child)) {
                db::TField* kit = pass.Headers.FieldByName("Kit");
                const THeaderKit variant = HeaderKitVariant(pass.Series, kit->AsString(), headerSize, portsHR);
                if (variant.ThreePipe) hrBelow = true;
                const std::optional<int64_t> price = ListPrice(pass, variant.Kit);
                db::TField* priceField = pass.Headers.FieldByName("price");
                // A header whose kit keeps its variant is written only for a new price.
                if (variant.Write || !SamePrice(*priceField, price)) {
                    pass.Headers.Edit();
                    if (variant.Write) kit->SetAsString(variant.Kit);
                    SetPrice(*priceField, price);
                    pass.Headers.Post();
                }
            }
            sizePipe(TPipeEndKind::Joint, capacity);
            return capacity;
        }
        default:
            return 0;
    }
}

float TfrmMain::SetPipeSizes(TPipeworkPass& pass, bool notBelowHR) {
    const auto unit = pass.UnitSizes.find(ColumnInt(pass.Pipe, "Child"));
    if (unit == pass.UnitSizes.end()) return 0;
    const float capacity = unit->second;
    WriteColumns(pass.Pipe, PipeColumns(TPipeEndKind::Unit, pass.Series, pass.Model, false, !notBelowHR, false, capacity,
                                        pass.Germany, pass.FirstPipeLength));
    return capacity;
}

float TfrmMain::GetFirstPipeLength() {
    TPipework::TComponentsScope set(PipeworkState());
    const std::optional<TFirstPipe> first = FirstPipe(*set, CurrentSystemID());
    return first ? first->Length : 0.0f;
}

void TfrmMain::SetFirstPipeLiquidSize(int sizeID) {
    TPipework::TComponentsScope set(PipeworkState());
    const std::optional<TFirstPipe> first = FirstPipe(*set, CurrentSystemID());
    kavori::TKAVORITable& pipe = set->Table("pipe");
    if (!first || !LocateID(pipe, first->ID)) return;
    pipe.Edit();
    pipe.FieldByName("Liquid")->SetAsInteger(sizeID);
    pipe.Post();
}

}  // namespace selector
