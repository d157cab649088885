// The main window's outdoor candidates: the indoor load of the current system against its outdoor
// unit, the smallest outdoor capacity its ratio allows, and the outdoor products that fit.
#include <cmath>

#include "engine/components/query.h"
#include "engine/components/table.h"
#include "selector/pipework/candidate_rules.h"
#include "selector/shell/globals.h"
#include "selector/shell/main_window.h"

namespace selector {

double TfrmMain::CurrentOutdoorCapacity() {
    if (CurrentSystemID() == 0) return 0;
    const std::string model = dbiSystem->FieldByName("CUModelNo")->AsString();
    if (model.empty()) return 0;
    if (!tbLkUpKes->Active()) tbLkUpKes->Open();
    const db::Variant size =
        tbLkUpKes->Lookup("KesCUModelNo;country", {db::Variant(model), db::Variant(FCountry)}, "UnitSize");
    return db::VarIsNull(size) ? 0.0 : db::VarToFloat(size);
}

void TfrmMain::FilterOutdoorCandidates() {
    FTotalIndoorCapacity = 0;
    View().SetText("edTotalIndoorCap", "0");
    const int systemID = CurrentSystemID();
    if (!qryOutdoorProducts->Active() || systemID == 0) return;

    {
        auto query = NewQuery({"SELECT Count(unit.ID) AS unitCount, Sum(kesmain.unitsize) AS systemSize FROM unit "
                               "LEFT JOIN kesmain ON (unit.unit=kesmain.KesFCModelNo) WHERE Country=" +
                               QuotedValue(FCountry) + " AND system=" + std::to_string(systemID)});
        query->Open();
        if (!query->IsEmpty() && !query->FieldByName("systemSize")->IsNull())
            FTotalIndoorCapacity = query->FieldByName("systemSize")->AsFloat();
    }
    // Every unit of the system counts, also one whose model the country's catalogue lacks: a
    // model taking fewer units than the system has is no candidate.
    const int units = SystemUnitCount(systemID);
    const db::TField* ratio = dbiSystem->FieldByName("ratio");
    const TOutdoorCandidates candidates =
        OutdoorCandidates(FTotalIndoorCapacity, units, ratio->IsNull() ? 0 : ratio->AsInteger(),
                          CurrentOutdoorCapacity(), View().Checked("rbR410A"));

    View().SetText("edTotalIndoorCap", candidates.TotalIndoorCapacity);
    View().SetText("edOutdoorRunningAt", candidates.RunningAt);
    if (candidates.RunningAtColour) {
        edOutdoorRunningAtColour = candidates.RunningAtColour;
        if (OnRunningAtColour) OnRunningAtColour();
    }
    View().SetText("edMinOutdoor", candidates.MinOutdoor);

    qryOutdoorProducts->SetFiltered(false);
    {
        struct TFilterOn {
            kavori::TKAVORIQuery* Query;
            ~TFilterOn() { Query->SetFiltered(true); }
        } filterOn{qryOutdoorProducts};
        qryOutdoorProducts->SetFilterText(candidates.Filter);
    }
    qryOutdoorProducts->First();
}

void TfrmMain::dbiUnitsAfterPost() {
    FilterOutdoorCandidates();
}

void TfrmMain::dbiUnitsAfterDelete() {
    FilterOutdoorCandidates();
}

void TfrmMain::dbiSystemratioChange() {
    FilterOutdoorCandidates();
}

}  // namespace selector
