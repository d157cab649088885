// The property panels of the Pipework page: the row a click shows, what leaving each edit writes
// and posts, the pipe panel's layout by series, and the rows read again before an edit.
#include "selector/output/property_panels.h"

#include <cassert>
#include <cmath>

#include "engine/components/query.h"
#include "engine/components/table.h"
#include "selector/output/diagram.h"
#include "selector/output/diagram_selection.h"
#include "selector/pipework/pipework.h"
#include "selector/shell/globals.h"
#include "selector/shell/main_window.h"

namespace selector {

namespace {

bool Holds(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

}  // namespace

std::vector<TPanelPlace> PipePanelLayout(std::string_view model, bool gas, bool suction, bool discharge) {
    if (!Holds(model, "RV"))
        return {{"lbPipePropGas", true, {}},        {"edPipePropGas", true, {}},
                {"lbPipePropSuction", false, {}},   {"edPipePropSuction", false, {}},
                {"lbPipePropDischarge", false, {}}, {"edPipePropDischarge", false, {}}};
    // The RV series: the gas line of a two-pipe run is its suction line.
    std::vector<TPanelPlace> places = {{"lbPipePropGas", false, {}},
                                       {"edPipePropGas", gas, {}},
                                       {"lbPipePropSuction", gas || suction, 103},
                                       {"edPipePropSuction", suction, {}},
                                       {"lbPipePropDischarge", discharge, {}},
                                       {"edPipePropDischarge", discharge, {}}};
    if (gas && !suction && !discharge) {
        places[1].Top = 100;
    } else {
        places[3].Top = 100;
        if (!(suction && !gas && !discharge)) {
            places[4].Top = 124;
            places[5].Top = 121;
        }
    }
    return places;
}

// ---- The panels' rows ---------------------------------------------------------------------------

void TfrmMain::CreatePropertyPanelComponents() {
    // Another program or component may have changed the row since it was read. A row that has gone
    // meanwhile (its system deleted, the pipework generated anew) leaves the table on another one,
    // which is never changed in its place: the panels that showed it go, and the change is refused.
    const auto reread = [this](db::TDataSet* dataSet) {
        db::TField* id = dataSet->FieldByName("ID");
        const bool shown = !dataSet->IsEmpty() && !id->IsNull();
        const int64_t shownID = shown ? id->AsInteger() : 0;
        dataSet->Refresh();
        if (shown && (dataSet->IsEmpty() || id->IsNull() || id->AsInteger() != shownID)) {
            HidePropertyPanels();
            db::DatabaseError("Record not found");
        }
    };
    for (kavori::TKAVORITable* table : {dbiUnits, dbiIndoorProp, dbiCUProp, dbiPipeProp}) table->BeforeEdit = reread;
    dbiUnits->BeforeDelete = reread;
    dbiSystem->BeforeEdit = reread;
    dbiPipeProp->AfterScroll = [this](db::TDataSet*) { dbiPipePropAfterScroll(); };
}

kavori::TKAVORITable* TfrmMain::PropertyTable(const std::string& table) {
    if (table == "pipe") return dbiPipeProp;
    if (table == "unit") return dbiIndoorProp;
    if (table == "system") return dbiCUProp;
    if (table == "branchPipe") return dbiBranchProp;
    if (table == "header") return dbiHeaderProp;
    if (table == "HR") return dbiHRProp;
    assert(false && "no property table of that name");
    return nullptr;
}

bool TfrmMain::ShowPropertyRow(const std::string& table, int rowID) {
    kavori::TKAVORITable* component = PropertyTable(table);
    if (component->Active())
        component->Refresh();
    else
        component->Open();
    return component->Locate("ID", {db::Variant(int64_t{rowID})}, 0);
}

void TfrmMain::HidePropertyPanels() {
    for (const std::string& panel : PropertyPanelNames()) View().SetVisible(panel, false);
}

bool TfrmMain::PanelEditToField(kavori::TKAVORITable& table, const std::string& field, const std::string& edit) {
    if (!table.Active() || table.IsEmpty()) return false;
    db::TField* target = table.FieldByName(field);
    const std::string text = View().Text(edit);
    const std::optional<double> value = NumberOfText(text, FMoneySeparators);
    if (!value && !text.empty()) {
        // No number: the row keeps its value, and the edit shows it again.
        View().SetText(edit, target->DisplayText(FMoneySeparators));
        return false;
    }
    if (value ? !target->IsNull() && target->AsFloat() == *value : target->IsNull()) return true;
    table.Edit();
    if (value)
        target->SetAsFloat(*value);
    else
        target->Clear();
    return true;
}

// ---- Leaving the edits ----------------------------------------------------------------------------

void TfrmMain::edIndoorHeightDiffExit() {
    PanelEditToField(*dbiIndoorProp, "height", "edIndoorHeightDiff");
    PostIndoorProperties();
}

void TfrmMain::edCUPropHeightLeave() {
    PanelEditToField(*dbiCUProp, FCUHeightField, "edCUPropHeight");
    edCUPropHeightExit();
}

void TfrmMain::dxDBMainSubLengthExit() {
    const double length = NumberOfText(View().Text("dxDBMainSubLength"), FMoneySeparators).value_or(-1);
    if (length > 5 || length < 0) {
        TranslatedMessageDlg(*this, 28, mtWarning, mbOK, 0, "", "");
        View().SetFocus("dxDBMainSubLength");
        return;
    }
    PanelEditToField(*dbiCUProp, FMainSubLengthField, "dxDBMainSubLength");
    PostOutdoorProperties();
}

void TfrmMain::edPipePropLengthExit() {
    PanelEditToField(*dbiPipeProp, "Length", "edPipePropLength");
    PostPipeProperties();
    if (dbiPipeProp->Active() && !dbiPipeProp->IsEmpty() && FCountry == "GERMANY") {
        const std::string model = SystemText("CUModelNo");
        const int pipeID = dbiPipeProp->FieldByName("ID")->AsInteger();
        if ((model == "DT-18RT1EDL" || model == "DT-20RT1EDL") && IsFirstPipe(CurrentSystemID(), pipeID)) {
            // The main pipe of these units takes the larger liquid size above 40 m.
            const double length = dbiPipeProp->FieldByName("Length")->AsFloat();
            const int liquid = dbiPipeProp->FieldByName("liquid")->AsInteger();
            const int wanted = length > 40 ? 57 : 56;
            if (liquid != wanted) {
                SetFirstPipeLiquidSize(wanted);
                ReopenRefrigerantQuery();
                BuildKitListQuery();
            }
        }
    }
    if (dbiPipeProp->Active()) dbiPipeProp->Refresh();
}

void TfrmMain::edMultiPipeLengthExit() {
    const std::string text = View().Text("edMultiPipeLength");
    if (text.empty()) return;
    // A text that is no number changes nothing (it is not taken as 0 m).
    const std::optional<double> length = NumberOfText(text, FMoneySeparators);
    if (!length) return;
    {
        TPipework::TComponentsScope set(PipeworkState());
        kavori::TKAVORITable& pipe = set->Table("pipe");
        for (const TSelection& selected : memSelections()) {
            if (selected.selType != otPipe && selected.selType != otPipeLine) continue;
            if (!pipe.Locate("ID", {db::Variant(int64_t{selected.selID})}, 0)) continue;
            pipe.Edit();
            pipe.FieldByName("Length")->SetAsFloat(*length);
            pipe.Post();
            FModified = true;
        }
    }
    RecalculateUnderFlag();
    ReopenRefrigerantQuery();
    BuildKitListQuery();
    RefreshDiagramAndLimits(true);
}

// ---- The pipe panel's layout ----------------------------------------------------------------------

void TfrmMain::dbiPipePropAfterScroll() {
    const auto holds = [this](const char* name) {
        db::TField* field = dbiPipeProp->FindField(name);
        return field != nullptr && !dbiPipeProp->IsEmpty() && !field->AsString().empty();
    };
    const std::vector<TPanelPlace> places =
        PipePanelLayout(SystemText("CUModelNo"), holds("gasName"), holds("suctionName"), holds("dischargeName"));
    for (const TPanelPlace& place : places) {
        View().SetVisible(place.Control, place.Visible);
        if (place.Top && OnControlTop) OnControlTop(place.Control, *place.Top);
    }
}

}  // namespace selector
