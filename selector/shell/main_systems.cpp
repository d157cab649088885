// The main window's systems family: systems made, renamed and deleted; the outdoor unit chosen;
// indoor units added up to the outdoor model's maximum; the refrigerant of the system and the
// filter of the indoor products by it; and what each change sets off in the pipework.
#include <array>
#include <cassert>
#include <cmath>
#include <stdexcept>

#include "engine/components/query.h"
#include "engine/components/table.h"
#include "selector/shell/globals.h"
#include "selector/shell/main_window.h"
#include "selector/shell/new_system_form.h"
#include "selector/shell/summary_prices.h"

namespace selector {

namespace {

// The ItemType of a unit's row in branchItems. The SQL texts below write the same value out as
// itemtype=1, and DeleteSystemDependants uses 2, 3 and 4 for containers, so these have to change
// together.
constexpr int kUnitItem = 1;

bool Contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

std::string Str(int64_t value) {
    return std::to_string(value);
}

bool Editing(const db::TDataSet& dataSet) {
    return dataSet.State() == db::dsEdit || dataSet.State() == db::dsInsert;
}

// The maximum number of indoor units of the outdoor models that have one.
struct TModelLimit {
    std::string Model;
    int Max;
};

std::vector<TModelLimit> MakeModelLimits() {
    std::vector<TModelLimit> limits = {
        {"O-5RE3", 8},          {"QO-5RE1HDD", 8},      {"O-8RE3", 13},         {"O-8RV3", 13},
        {"QO-8RE1HDD", 13},     {"QO-8RV1EDL", 13},     {"O-10RE3", 16},        {"O-10RV3", 16},
        {"QO-10RE1HDD", 16},    {"QO-10RV1EDL", 16},    {"DT-16RT1EDL", 20},    {"DT-18RT1EDL", 20},
        {"DT-20RT1EDL", 20},    {"DT-24RT1EDL", 32},    {"DT-26RT1EDL", 32},    {"DT-30RT1EDL", 32},
    };
    // The one- to three-module models of RE3 and RV3 by their size.
    const std::pair<const char*, int> sizes[] = {
        {"O-12", 20},  {"O-14", 20},  {"O-16", 20},  {"DT-18", 20}, {"DT-20", 20}, {"DT-22", 22},
        {"DT-24", 32}, {"DT-26", 32}, {"DT-28", 32}, {"DT-30", 32}, {"DT-32", 32}, {"DT-34", 34},
        {"DT-36", 36}, {"DT-38", 38}, {"DT-40", 40}, {"DT-42", 40}, {"DT-44", 40}, {"DT-46", 40},
        {"DT-48", 40},
    };
    // Each size stands for two full codes with the same maximum: DT-22 becomes DT-22RE3 and
    // DT-22RV3, both with 22.
    for (const auto& [size, max] : sizes)
        for (const char* series : {"RE3", "RV3"}) limits.push_back({std::string(size) + series, max});
    return limits;
}

}  // namespace

// ---- Series, maximum and colours of a model code -------------------------------------------------

std::string TfrmMain::SystemTypeOfModel(std::string_view model, const std::string& current) {
    // The longer series names are tested before the shorter ones they contain, otherwise an RE3
    // model would come out as RE1B. QO-8RV1EDL fails the first four tests and gives RV1B. A code
    // without a known series leaves the current type as it is.
    if (Contains(model, "RV3")) return "RV3";
    if (Contains(model, "RE3")) return "RE3";
    if (Contains(model, "RE")) return "RE1B";
    if (Contains(model, "RT")) return "RT1B";
    if (Contains(model, "RV")) return "RV1B";
    return current;
}

// Differs from SystemTypeOfModel in having no current type to fall back on: an unknown code gives
// an empty text. SelectOutdoorUnit compares that with the system's type, so an unknown series
// counts as a change and is asked about.
std::string TfrmMain::SeriesOfChosenModel(std::string_view model) {
    if (Contains(model, "RE3")) return "RE3";
    if (Contains(model, "RE")) return "RE1B";
    if (Contains(model, "RV3")) return "RV3";
    if (Contains(model, "RV")) return "RV1B";
    if (Contains(model, "RT")) return "RT1B";
    return "";
}

TfrmMain::TUnitLimit TfrmMain::MaxUnitsOfModel(std::string_view model) {
    // The table is built once, at the first call, and searched by the full code. DT-22RE3 gives
    // 22; DT-50RE3 is not listed but has a known series, so it gets no maximum; a code with none
    // of the series gets 40 and the flag that selects the other message.
    static const std::vector<TModelLimit> limits = MakeModelLimits();
    for (const TModelLimit& limit : limits)
        if (limit.Model == model) return {limit.Max, false};
    for (std::string_view series : {"RV3", "RE3", "RE", "RV", "RT"})
        if (Contains(model, series)) return {std::nullopt, false};
    return {40, true};
}

TfrmMain::TCellColour TfrmMain::OutdoorCellColour(std::string_view text, bool selected) {
    // Selection comes before the series. RE3 has to be tested before RE, since an RE3 code
    // contains both and would otherwise be drawn black.
    if (selected) return TCellColour::Highlight;
    if (Contains(text, "RE3")) return TCellColour::Blue;
    if (Contains(text, "RE")) return TCellColour::Black;
    if (Contains(text, "RT")) return TCellColour::Blue;
    if (Contains(text, "RV3") || Contains(text, "RV")) return TCellColour::Red;
    return TCellColour::Keep;
}

// The red part is in the lowest byte, so blue is 0xFF0000 and red 0x0000FF. Keep and Highlight
// have no value of their own: the caller must handle them first, as the assertion demands, and
// with assertions off they come out as black.
uint32_t TfrmMain::ColourValue(TCellColour colour) {
    switch (colour) {
        case TCellColour::Blue:
            return 0xFF0000;
        case TCellColour::Red:
            return 0x0000FF;
        case TCellColour::Black:
        case TCellColour::Keep:
        case TCellColour::Highlight:
            break;
    }
    assert(colour == TCellColour::Black && "a colour of its own");
    return 0x000000;
}

TfrmMain::TCellColour TfrmMain::dxDBGrid5CustomDrawCell(std::string_view text, bool selected) const {
    return OutdoorCellColour(text, selected);
}

// ---- Components ------------------------------------------------------------------------------------

void TfrmMain::CreateSystemsComponents() {
    // The popups of the systems grid and of the unit grid.
    for (const char* item : {"New1", "Rename1", "Delete2", "EditLocation1", "Delete1"})
        AddControl(item, TControlClass::TMenuItem);

    dsSystem = new db::TDataSource(this);
    dsSystem->SetName("dsSystem");
    dsSystem->SetDataSet(dbiSystem);
    dsUnits = new db::TDataSource(this);
    dsUnits->SetName("dsUnits");
    dsUnits->SetDataSet(dbiUnits);
    dsUnits->OnDataChange = [this](db::TDataSource*, const db::TField*) { dsUnitsDataChange(); };

    // Links the units to the current system: dbiUnits shows the rows that the index iSystem finds
    // for the ID of the row in dbiSystem. ResetSystemStructure walks dbiUnits without a filter of
    // its own and depends on this link.
    dbiUnits->SetIndexName("iSystem");
    dbiUnits->SetMasterFields("ID");
    dbiUnits->SetMasterSource(dsSystem);
    dbiUnits->AfterPost = [this](db::TDataSet*) { dbiUnitsAfterPost(); };
    dbiUnits->AfterDelete = [this](db::TDataSet*) { dbiUnitsAfterDelete(); };

    tbLkUpKes = new kavori::TKAVORITable(this);
    tbLkUpKes->SetName("tbLkUpKes");
    tbLkUpKes->SetSessionName("kesSession");
    tbLkUpKes->SetDatabaseName(DataFolder());
    tbLkUpKes->SetTableName("kesmain");
    tbLkUpKes->SetReadOnly(true);
    // The country filter is set at each opening and not once here, so a changed FCountry takes
    // effect when the table is opened again.
    tbLkUpKes->BeforeOpen = [this](db::TDataSet*) { tbLkUpKesBeforeOpen(); };

    MoneyFields.push_back({dbiSystem, {"CUPrice"}});
    MoneyFields.push_back({dbiUnits, {"price"}});
    MoneyFields.push_back({qryIndoorProducts, {"TradeFCPrice"}});
    MoneyFields.push_back({qryOutdoorProducts, {"TradeCUPrice"}});
}

// Counts in the table itself, so the answer does not depend on which system dbiUnits shows or
// where its cursor stands.
int TfrmMain::SystemUnitCount(int systemID) {
    auto query = NewQuery({"SELECT COUNT(*) AS n FROM unit WHERE system=" + Str(systemID)});
    query->Open();
    return static_cast<int>(query->FieldByName("n")->AsInteger());
}

void TfrmMain::tbLkUpKesBeforeOpen() {
    tbLkUpKes->SetFilterText("country=" + QuotedValue(FCountry));
    tbLkUpKes->SetFiltered(true);
}

// ---- Units ---------------------------------------------------------------------------------------

void TfrmMain::AddUnitToSystem() {
    Screen.SetCursor(TCursor::crHourGlass);
    const int systemID = CurrentSystemID();
    const std::string model = systemID != 0 ? dbiSystem->FieldByName("CUModelNo")->AsString() : std::string();
    // The maximum is tested before anything is written. With O-8RE3 the limit is 13, so a system
    // with 12 units takes one more and one with 13 is refused. Without a current system the count
    // is 0, which passes this test and is answered by the error message further down.
    const int count = systemID != 0 ? SystemUnitCount(systemID) : 0;
    const TUnitLimit limit = MaxUnitsOfModel(model);
    if (limit.Max && count >= *limit.Max) {
        Screen.SetCursor(TCursor::crDefault);
        if (limit.WithoutSeries)
            TranslatedMessageDlg(*this, 14, mtWarning, mbOK, 0, "", "");
        else
            TranslatedMessageDlg(*this, 15, mtWarning, mbOK, 0,
                                 "CUMODEL=" + model + "\xAC" + "MAXUNITS=" + Str(count), "");
        return;
    }
    FTreeChanged = true;
    if (systemID == 0) {
        Screen.SetCursor(TCursor::crDefault);
        TranslatedMessageDlg(*this, 16, mtError, mbOK, 0, "", "");
        return;
    }

    // A new unit takes the location of the unit row the cursor stands on, which spares typing when
    // several go into one room. With no units yet, or an empty location, a translated default is
    // used.
    std::string location;
    if (!dbiUnits->IsEmpty()) location = dbiUnits->FieldByName("location")->AsString();
    if (location.empty()) location = GetTranslatedText(3);

    dbiUnits->Append();
    dbiUnits->FieldByName("unit")->SetAsString(qryIndoorProducts->FieldByName("KesFCModelNo")->AsString());
    dbiUnits->FieldByName("system")->SetAsInteger(systemID);
    dbiUnits->FieldByName("location")->SetAsString(location);
    // The price is copied into the unit's row in rounded form. The project summary groups and
    // prices the units by this stored value, not by the product list.
    dbiUnits->FieldByName("price")->SetAsFloat(
        CurrencyValue(RoundedPrice(qryIndoorProducts->FieldByName("TradeFCPrice")->AsFloat())));
    dbiUnits->FieldByName("height")->SetAsFloat(0);
    dbiUnits->Post();
    // Read after Post, when the new row has its ID; the branch item made below refers to the unit
    // by it.
    const int64_t unitID = dbiUnits->FieldByName("ID")->AsInteger();

    const auto appendItem = [this, unitID](int64_t branchID, int ord) {
        dbiBranchItems->Append();
        dbiBranchItems->FieldByName("Branch")->SetAsInteger(branchID);
        dbiBranchItems->FieldByName("ItemType")->SetAsInteger(kUnitItem);
        dbiBranchItems->FieldByName("ItemID")->SetAsInteger(unitID);
        dbiBranchItems->FieldByName("Ord")->SetAsInteger(ord);
        dbiBranchItems->Post();
    };
    auto branches = NewQuery({"SELECT * FROM branch WHERE System=" + Str(systemID)});
    branches->Open();
    // The first unit of a system brings the root branch with it and becomes its item 1. Later
    // units go to the root, the branch whose parent is Null or 0. They enter with Ord 0, below the
    // numbers that start at 1, and the branch is then renumbered.
    if (branches->IsEmpty()) {
        dbiBranch->Append();
        dbiBranch->FieldByName("System")->SetAsInteger(systemID);
        dbiBranch->FieldByName("Name")->SetAsString(GetTranslatedText(4));
        dbiBranch->Post();
        appendItem(dbiBranch->FieldByName("ID")->AsInteger(), 1);
    } else {
        auto root = NewQuery({"SELECT * FROM branch WHERE system=" + Str(systemID) +
                              " AND ((parentBranch IS NULL) OR (parentBranch=0))"});
        root->Open();
        if (!root->IsEmpty()) {
            const int64_t rootID = root->FieldByName("ID")->AsInteger();
            appendItem(rootID, 0);
            RenumberBranchOrd(static_cast<int>(rootID));
        }
    }

    // The controls are off just for this write to the system row. The inner scope enables them
    // again, also after an exception, before the grid is expanded below.
    dbiSystem->DisableControls();
    {
        struct TEnable {
            db::TDataSet* DataSet;
            ~TEnable() { DataSet->EnableControls(); }
        } enable{dbiSystem};
        if (!Editing(*dbiSystem)) dbiSystem->Edit();
        dbiSystem->FieldByName("buildPipework")->SetAsBoolean(true);
        dbiSystem->Post();
    }

    ExpandUnitGrid();
    UpdateRefrigerantSelection();
    FModified = true;
    Screen.SetCursor(TCursor::crDefault);
}

void TfrmMain::Delete1Click() {
    if (TranslatedMessageDlg(*this, 22, mtConfirmation, mbYes | mbNo, 0, "", "") == mrYes) {
        Screen.SetCursor(TCursor::crHourGlass);
        for (const char* panel : {"panelIndoorProp", "panelPipeProp", "panelMultiPipeProp", "panelBranchProp", "panelHeaderProp",
                                  "panelHRProp"})
            View().SetVisible(panel, false);
        FTreeChanged = true;
        try {
            // The ID is read before the deletion, because afterwards the cursor stands on another
            // row. The placement in branchItems goes first, so a failure in between cannot leave
            // an item that points to a missing unit.
            const int64_t unitID = dbiUnits->FieldByName("ID")->AsInteger();
            NewQuery({"DELETE FROM branchItems WHERE itemtype=1 AND itemID=" + Str(unitID)})->ExecSQL();
            dbiUnits->Delete();
            ExpandUnitGrid();
        } catch (const std::exception&) {
            TranslatedMessageDlg(*this, 23, mtError, mbOK, 0, "", "");
        }
    }
    // The units are read again before the pipework is worked out. The pipe rows come first, since
    // the steps after them and the diagram describe the system as it now stands.
    dbiUnits->Close();
    dbiUnits->Open();
    GeneratePipeRows();
    RecalculateUnderFlag();
    BuildKitListQuery();
    FDiagramChanged = true;
    RefreshDiagramAndLimits(false);
    FModified = true;
    Screen.SetCursor(TCursor::crDefault);
}

void TfrmMain::EditLocation1Click() {
    View().SetFocus("dxDBEdLocation");
}

void TfrmMain::dxDBEdLocationChange() {
    FModified = true;
}

void TfrmMain::dxDBEdLocationExit() {
    try {
        if (Editing(*dbiUnits)) dbiUnits->Post();
    } catch (const std::exception&) {
        // The edit stays pending; the grid shows the row as it is.
    }
    ExpandUnitGrid();
    FDiagramChanged = true;
    RefreshDiagramAndLimits(false);
    FModified = true;
}

void TfrmMain::dsUnitsDataChange() {
    const int systemID = CurrentSystemID();
    const int count = systemID != 0 ? SystemUnitCount(systemID) : 0;
    View().SetEnabled("dxDBEdLocation", dbiUnits->Active() && !dbiUnits->IsEmpty());
    View().SetText("edIndoorUnitCount", Str(count));
}

void TfrmMain::ExpandUnitGrid() {
    if (OnExpandUnitGrid) OnExpandUnitGrid();
}

// ---- The outdoor unit ----------------------------------------------------------------------------

void TfrmMain::dbiSystemCUModelNoChange() {
    // Called while the row is being edited, this leaves the edit open, so SelectOutdoorUnit posts
    // model, type and price together. Otherwise it opens and posts an edit of its own.
    const bool wasEditing = Editing(*dbiSystem);
    if (!wasEditing) dbiSystem->Edit();
    db::TField* type = dbiSystem->FieldByName("systemType");
    type->SetAsString(SystemTypeOfModel(dbiSystem->FieldByName("CUModelNo")->AsString(), type->AsString()));
    if (!wasEditing) dbiSystem->Post();
}

void TfrmMain::SelectOutdoorUnit() {
    Screen.SetCursor(TCursor::crHourGlass);
    // The old model and type are kept because the row is overwritten below and the later steps
    // depend on what changed. A system of type RE3 for which O-12RV3 is chosen gets series RV3, so
    // the user is asked first; a system without a type is not asked.
    const std::string oldModel = dbiSystem->FieldByName("CUModelNo")->AsString();
    const std::string oldType = dbiSystem->FieldByName("systemType")->AsString();
    const std::string model = qryOutdoorProducts->FieldByName("KesCUModelNo")->AsString();
    if (!oldType.empty() && SeriesOfChosenModel(model) != oldType) {
        Screen.SetCursor(TCursor::crDefault);
        if (TranslatedMessageDlg(*this, 17, mtWarning, mbYes | mbNo, 0, "", "") != mrYes) return;
        Screen.SetCursor(TCursor::crHourGlass);
    }

    {
        // Marks the write for code that looks at the flag. The destructor resets it even when Post
        // throws, or the flag would stay set for the rest of the session.
        FSystemUpdating = true;
        struct TReset {
            bool& Flag;
            ~TReset() { Flag = false; }
        } reset{FSystemUpdating};
        if (!Editing(*dbiSystem)) dbiSystem->Edit();
        dbiSystem->FieldByName("CUModelNo")->SetAsString(model);
        dbiSystemCUModelNoChange();
        dbiSystem->FieldByName("CUPrice")->SetAsFloat(
            CurrencyValue(RoundedPrice(qryOutdoorProducts->FieldByName("TradeCUPrice")->AsFloat())));
        dbiSystem->Post();
    }
    UpdateRefrigerantSelection();

    const std::string type = dbiSystem->FieldByName("systemType")->AsString();
    // A new type discards the old structure and makes a flat one, then the tree and the pipes.
    // With the same type, another RV3 or RE3 model has just its pipe rows made again. Choosing the
    // same model once more skips both and the recalculation below, though its price has been
    // written afresh.
    if (type != oldType) {
        ResetSystemStructure();
        FTreeChanged = true;
        RebuildStructureTree(-1, -1);
        GeneratePipeRows();
    } else if (model != oldModel && (type == "RV3" || type == "RE3")) {
        // The number of outdoor modules may change.
        GeneratePipeRows();
    }
    if (type != oldType || model != oldModel) {
        RecalculateUnderFlag();
        ReopenRefrigerantQuery();
        BuildKitListQuery();
        RefreshDiagramAndLimits(false);
    }

    HidePropertyPanels();
    FModified = true;
    ShowMainSubHeightDifference(CurrentSystemID());
    Screen.SetCursor(TCursor::crDefault);
}

// ---- The structure of a system -------------------------------------------------------------------

void TfrmMain::DeleteSystemBranches(int systemID) {
    // The items are found through the IDs of their branches, so they have to go before the branch
    // rows. The deletions of HR boxes and headers below work in the same order for the same
    // reason.
    auto branches = NewQuery({"SELECT ID FROM branch WHERE system=" + Str(systemID)});
    branches->Open();
    for (branches->First(); !branches->Eof(); branches->Next())
        NewQuery({"DELETE FROM branchItems WHERE branch=" + Str(branches->FieldByName("ID")->AsInteger())})->ExecSQL();
    NewQuery({"DELETE FROM branch WHERE system=" + Str(systemID)})->ExecSQL();
}

void TfrmMain::DeleteSystemBranchPipes(int systemID) {
    NewQuery({"DELETE FROM branchPipe WHERE system=" + Str(systemID)})->ExecSQL();
}

// The items placed in an HR box or on a header's ports go with it: left behind they would keep a
// unit in two places once it is placed again.
void TfrmMain::DeleteSystemHRs(int systemID) {
    auto boxes = NewQuery({"SELECT ID FROM HR WHERE system=" + Str(systemID)});
    boxes->Open();
    for (boxes->First(); !boxes->Eof(); boxes->Next())
        NewQuery({"DELETE FROM branchItems WHERE HR=" + Str(boxes->FieldByName("ID")->AsInteger())})->ExecSQL();
    NewQuery({"DELETE FROM HR WHERE system=" + Str(systemID)})->ExecSQL();
}

void TfrmMain::DeleteSystemHeaders(int systemID) {
    auto headers = NewQuery({"SELECT ID FROM header WHERE system=" + Str(systemID)});
    headers->Open();
    for (headers->First(); !headers->Eof(); headers->Next())
        NewQuery({"DELETE FROM branchItems WHERE header=" + Str(headers->FieldByName("ID")->AsInteger())})->ExecSQL();
    NewQuery({"DELETE FROM header WHERE system=" + Str(systemID)})->ExecSQL();
}

void TfrmMain::DeleteSystemPipes(int systemID) {
    NewQuery({"DELETE FROM pipe WHERE system=" + Str(systemID)})->ExecSQL();
}

void TfrmMain::ResetSystemStructure() {
    // Keeps the units but deletes their whole arrangement: branches, branch pipes, HR boxes,
    // headers and pipes. The units are then placed side by side on one new root branch, so three
    // units get Ord 1, 2 and 3.
    const int systemID = CurrentSystemID();
    DeleteSystemBranches(systemID);
    DeleteSystemBranchPipes(systemID);
    DeleteSystemHRs(systemID);
    DeleteSystemHeaders(systemID);
    DeleteSystemPipes(systemID);
    // An empty system gets no root branch here; AddUnitToSystem makes one together with the first
    // unit.
    if (SystemUnitCount(systemID) == 0) return;

    dbiBranch->Append();
    dbiBranch->FieldByName("Name")->SetAsString(GetTranslatedText(4));
    dbiBranch->FieldByName("System")->SetAsInteger(systemID);
    dbiBranch->Post();
    const int64_t rootID = dbiBranch->FieldByName("ID")->AsInteger();
    dbiUnits->DisableControls();
    struct TEnable {
        db::TDataSet* DataSet;
        ~TEnable() { DataSet->EnableControls(); }
    } enable{dbiUnits};
    int ord = 0;
    for (dbiUnits->First(); !dbiUnits->Eof(); dbiUnits->Next()) {
        dbiBranchItems->Append();
        dbiBranchItems->FieldByName("Branch")->SetAsInteger(rootID);
        dbiBranchItems->FieldByName("Ord")->SetAsInteger(++ord);
        dbiBranchItems->FieldByName("ItemType")->SetAsInteger(kUnitItem);
        dbiBranchItems->FieldByName("ItemID")->SetAsInteger(dbiUnits->FieldByName("ID")->AsInteger());
        dbiBranchItems->Post();
    }
}

// ---- Systems -------------------------------------------------------------------------------------

bool TfrmMain::IsSystemNameFree(const std::string& name) {
    // Looks through the whole system table, including the row being renamed if it is already
    // stored under this name.
    auto query = NewQuery({"SELECT * FROM system WHERE systemName=" + QuotedValue(name)});
    query->Open();
    return query->IsEmpty();
}

bool TfrmMain::IsWiringSystemNameFree(const std::string& name) {
    auto query = NewQuery({"SELECT * FROM wiringSystem WHERE wiringSystemName=" + QuotedValue(name)});
    query->Open();
    return query->IsEmpty();
}

void TfrmMain::NewSystem() {
    // Takes the first free number from 1 upwards, so a gap is filled: with numbers 1 and 3 in use
    // the new system gets 2. The row is appended before the dialog opens and is the one edited
    // there; cancelling discards it.
    const std::string stem = GetTranslatedText(30);
    std::string name = stem + " 1";
    for (int n = 2; !IsSystemNameFree(name); ++n) name = stem + " " + Str(n);
    dbiSystem->Append();
    dbiSystem->FieldByName("SubHeight")->SetAsFloat(0);
    dbiSystem->FieldByName("MainHeight")->SetAsFloat(0);
    dbiSystem->FieldByName("mainSubLength")->SetAsFloat(0);
    dbiSystem->FieldByName("systemName")->SetAsString(name);
    if (frmNewSystem->Execute(GetTranslatedText(1))) {
        dbiSystem->Post();
        FModified = true;
    } else {
        dbiSystem->Cancel();
    }
}

void TfrmMain::RenameSystem() {
    // The dialog works on the row while it is in edit state, so refusing it restores the old name
    // through Cancel.
    dbiSystem->Edit();
    if (frmNewSystem->Execute(GetTranslatedText(2))) {
        dbiSystem->Post();
        FModified = true;
    } else {
        dbiSystem->Cancel();
    }
}

void TfrmMain::DeleteSystemDependants(int systemID) {
    // The placements are found through the unit IDs, so they must be deleted before the units
    // themselves.
    auto units = NewQuery({"SELECT ID FROM unit WHERE system=" + Str(systemID)});
    units->Open();
    for (units->First(); !units->Eof(); units->Next())
        NewQuery({"DELETE FROM branchItems WHERE itemtype=1 AND itemID=" + Str(units->FieldByName("ID")->AsInteger())})
            ->ExecSQL();
    NewQuery({"DELETE FROM unit WHERE system=" + Str(systemID)})->ExecSQL();
    DeleteSystemPipes(systemID);
    DeleteSystemBranchPipes(systemID);
    // Containers placed in another container: their own placement rows.
    const std::pair<const char*, int> containers[] = {{"branch", 2}, {"HR", 3}, {"header", 4}};
    // A container can appear in branchItems in two ways. An HR box with ID 7 that sits in a branch
    // has a row with itemtype 3 and itemID 7, deleted here; the items inside it carry HR=7 and are
    // deleted by DeleteSystemHRs. The type belongs in the condition because IDs of different
    // tables can be equal.
    for (const auto& [table, itemType] : containers) {
        auto rows = NewQuery({"SELECT ID FROM " + std::string(table) + " WHERE system=" + Str(systemID)});
        rows->Open();
        for (rows->First(); !rows->Eof(); rows->Next())
            NewQuery({"DELETE FROM branchItems WHERE itemtype=" + Str(itemType) +
                      " AND itemID=" + Str(rows->FieldByName("ID")->AsInteger())})
                ->ExecSQL();
    }
    DeleteSystemBranches(systemID);
    DeleteSystemHRs(systemID);
    DeleteSystemHeaders(systemID);
}

void TfrmMain::DeleteSystem() {
    int systems = 0;
    {
        auto query = NewQuery({"SELECT COUNT(*) AS n FROM system"});
        query->Open();
        systems = static_cast<int>(query->FieldByName("n")->AsInteger());
    }
    // The last system cannot be deleted; the user gets a message instead, and the window keeps a
    // system to work on.
    if (systems > 1) {
        const std::string name = dbiSystem->FieldByName("systemName")->AsString();
        if (TranslatedMessageDlg(*this, 25, mtWarning, mbYes | mbNo, 0, "SYSTEMNAME=" + name, "") == mrYes) {
            Screen.SetCursor(TCursor::crHourGlass);
            try {
                // The dependants first: a failure keeps the system row, and Delete again
                // finishes the job.
                DeleteSystemDependants(CurrentSystemID());
                dbiSystem->Delete();
                FModified = true;
            } catch (const std::exception&) {
                Screen.SetCursor(TCursor::crDefault);
                TranslatedMessageDlg(*this, 26, mtError, mbOK, 0, "", "");
            }
            // The dependants were deleted by SQL, past these datasets, so the open ones are
            // refreshed to drop rows that no longer exist. This is done after a failure too, when
            // part of the rows may be gone.
            for (db::TDataSet* dataSet : {static_cast<db::TDataSet*>(dbiUnits), static_cast<db::TDataSet*>(dbiBranch),
                                          static_cast<db::TDataSet*>(dbiBranchItems), static_cast<db::TDataSet*>(dbiHR),
                                          static_cast<db::TDataSet*>(dbiHeader), static_cast<db::TDataSet*>(dbiPipe),
                                          static_cast<db::TDataSet*>(dbiBranchPipe)})
                if (dataSet->Active()) dataSet->Refresh();
            CurrentSystemID();
        }
    } else {
        TranslatedMessageDlg(*this, 24, mtInformation, mbOK, 0, "", "");
    }
    BuildProjectSummary();
    Screen.SetCursor(TCursor::crDefault);
}

// ---- Refrigerant ---------------------------------------------------------------------------------

void TfrmMain::UpdateRefrigerantSelection() {
    // The type of the outdoor unit decides first: RV3 and RE3 mean R410A, another type means
    // R407C. Without a type the refrigerant of the first indoor unit found decides, and with
    // neither it is R410A. The inner join leaves out units whose model is not in KesMain, so such
    // units do not count here.
    const std::string type = dbiSystem->Active() && !dbiSystem->IsEmpty()
                                 ? dbiSystem->FieldByName("systemType")->AsString()
                                 : std::string();
    const bool hasType = !type.empty();
    bool hasUnits = false;
    std::string refrigerant;
    const int systemID = CurrentSystemID();
    if (systemID != 0) {
        auto query = NewQuery({"SELECT unit.*, kesmain.systemtype FROM Unit INNER JOIN KesMain",
                               "ON KesMain.KesFCModelNo = unit.unit", "WHERE System=" + Str(systemID)});
        query->Open();
        hasUnits = !query->IsEmpty();
        if (hasUnits) refrigerant = query->FieldByName("systemtype")->AsString();
    }
    bool r410 = true;
    if (hasType)
        r410 = type == "RV3" || type == "RE3";
    else if (hasUnits)
        r410 = refrigerant == "410";
    // Both buttons are set before the handler is called, because SetIndoorRefrigerantFilter reads
    // rbR410A to choose the filter. The two handlers run the same steps, so the choice lies in the
    // buttons and not in which handler is called.
    View().SetChecked("rbR410A", r410);
    View().SetChecked("rbR407C", !r410);
    if (r410)
        rd410Click();
    else
        rd407Click();
    // The refrigerant can be chosen by hand only while neither an outdoor type nor a unit has
    // settled it.
    View().SetVisible("tabSheetSystemType", !hasType && !hasUnits);
}

void TfrmMain::rd410Click() {
    FilterOutdoorCandidates();
    SetIndoorRefrigerantFilter();
}

void TfrmMain::rd407Click() {
    FilterOutdoorCandidates();
    SetIndoorRefrigerantFilter();
}

void TfrmMain::SetIndoorRefrigerantFilter() {
    // The filter is off while its text changes, so the query is filtered once, with the new text.
    // The destructor turns it on again even when setting the text throws.
    qryIndoorProducts->SetFiltered(false);
    struct TFilterOn {
        kavori::TKAVORIQuery* Query;
        ~TFilterOn() { Query->SetFiltered(true); }
    } filterOn{qryIndoorProducts};
    qryIndoorProducts->SetFilterText("systemType=" + QuotedValue(View().Checked("rbR410A") ? "410" : "407"));
}

// ---- Commands ------------------------------------------------------------------------------------

void TfrmMain::TBItem2Click() {
    AddUnitToSystem();
}

void TfrmMain::dxDBGrid3DblClick() {
    AddUnitToSystem();
}

void TfrmMain::TBItem3Click() {
    SelectOutdoorUnit();
}

void TfrmMain::dxDBGrid5DblClick() {
    SelectOutdoorUnit();
}

void TfrmMain::TBItem4Click() {
    NewSystem();
}

void TfrmMain::TBItem5Click() {
    RenameSystem();
}

void TfrmMain::TBItem10Click() {
    DeleteSystem();
}

// The popup items call the same methods as the commands above, so a change to one of those methods
// reaches both.
void TfrmMain::New1Click() {
    NewSystem();
}

void TfrmMain::Rename1Click() {
    RenameSystem();
}

void TfrmMain::Delete2Click() {
    DeleteSystem();
}

}  // namespace selector
