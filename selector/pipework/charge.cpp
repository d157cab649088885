// The main window's refrigerant charge: the liquid pipe of every system summed per size, the
// charge it needs and the fixed corrections of combined outdoor models, in the grid of the page
// Refrigerant (memRefrig, grouped by system with its totals).
#include <cstdint>

#include "engine/components/query.h"
#include "engine/components/table.h"
#include "platform/db/mem_data.h"
#include "platform/rtl/numbers.h"
#include "selector/pipework/charge_rules.h"
#include "selector/shell/computed_fields.h"
#include "selector/shell/globals.h"
#include "selector/shell/main_window.h"

namespace selector {

namespace {

// Leaves the grid's controls enabled and the cursor as it was, also on error.
class TChargeFillScope {
public:
    // The cursor is saved in the initialiser list, before the body sets the hourglass, so the
    // destructor has the earlier cursor to put back.
    explicit TChargeFillScope(db::TDataSet& grid) : Grid(grid), Previous(Screen.Cursor()) {
        Screen.SetCursor(TCursor::crHourGlass);
        Grid.DisableControls();
    }
    ~TChargeFillScope() {
        Grid.EnableControls();
        Screen.SetCursor(Previous);
    }
    // A copy would run the destructor a second time and enable the controls once more than they
    // were disabled.
    TChargeFillScope(const TChargeFillScope&) = delete;
    TChargeFillScope& operator=(const TChargeFillScope&) = delete;

private:
    // Held by reference, so the grid must outlive the scope.
    db::TDataSet& Grid;
    TCursor Previous;
};

}  // namespace

// Builds the size table and the charge query and hooks up their events; nothing is opened here.
// The table comes first because the lookup field made in AfterOpen takes the tbPipeSizes pointer.
void TfrmMain::CreateChargeComponents() {
    tbPipeSizes = new kavori::TKAVORITable(this);
    tbPipeSizes->SetName("tbPipeSizes");
    tbPipeSizes->SetSessionName("kesSession");
    tbPipeSizes->SetDatabaseName(DataFolder());
    tbPipeSizes->SetTableName("pipeSizes");
    tbPipeSizes->SetReadOnly(true);

    qryRefrig = new kavori::TKAVORIQuery(this);
    qryRefrig->SetName("qryRefrig");
    qryRefrig->SetSessionName("kesSession");
    qryRefrig->SetDatabaseName(DataFolder());
    qryRefrig->BeforeOpen = [this](db::TDataSet*) { qryRefrigBeforeOpen(); };
    qryRefrig->OnCalcFields = [this](db::TDataSet*) { qryRefrigCalcFields(); };
    // The fill reads PipeSizeName and refrigerantVolume, so it must not run on an opening that
    // lacks them. When AddComputedFields reports a reopening, this call leaves the grid alone.
    qryRefrig->AfterOpen = [this](db::TDataSet*) {
        const bool reopened = AddComputedFields(*qryRefrig, [this] {
            std::vector<std::unique_ptr<db::TField>> fields;
            fields.push_back(CalculatedField("unique", db::ftString, 20));
            // Matches the row's liquidPipeSize with ID in pipeSizes and shows the column named by
            // FPipeSizeNameColumn when the fields are built.
            fields.push_back(LookupField("PipeSizeName", 8, tbPipeSizes, "liquidPipeSize", "ID", FPipeSizeNameColumn));
            fields.push_back(CalculatedField("refrigerantVolume", db::ftFloat));
            // The cast relies on back() still being refrigerantVolume, so no other field may be
            // pushed between the two lines.
            static_cast<db::TFloatField&>(*fields.back()).DisplayFormat = "0.00";
            fields.push_back(CalculatedField("displayTotalLength", db::ftFloat));
            return fields;
        });
        if (!reopened) qryRefrigAfterOpen();
    };
    PipeSizeNameFields.push_back({qryRefrig, {"PipeSizeName"}});

    // The grid shows the size (or model), the length and the charge, grouped by system.
    memRefrig->FieldByName("totalLengthDisplay")->FieldKind = db::fkCalculated;
    memRefrig->OnCalcFields = [this](db::TDataSet*) { memRefrigCalcFields(); };
    for (const char* hidden : {"unique", "systemID", "totalLength", "CUModelNo"})
        memRefrig->FieldByName(hidden)->Visible = false;
    memRefrig->FieldByName("desc")->DisplayLabel = "Pipe Size";
    memRefrig->FieldByName("totalLengthDisplay")->DisplayLabel = "Total Length (m)";
    memRefrig->FieldByName("refrigerant")->DisplayLabel = "Refrigerant (kg)";
    static_cast<db::TFloatField*>(memRefrig->FieldByName("refrigerant"))->DisplayFormat = "0.00";
}

// Runs before each opening and makes the text anew from the system rows, because a changed series
// or outdoor model changes which module pipes the query leaves out.
void TfrmMain::qryRefrigBeforeOpen() {
    std::vector<TChargeSystem> systems;
    {
        auto query = NewQuery({"SELECT ID, systemType, CUModelNo FROM system"});
        query->Open();
        for (query->First(); !query->Eof(); query->Next())
            systems.push_back({static_cast<int>(query->FieldByName("ID")->AsInteger()),
                               query->FieldByName("systemType")->AsString(),
                               query->FieldByName("CUModelNo")->AsString()});
    }
    // The text as every statement of the window is made; the same text again keeps its statement,
    // prepared once and run at each opening.
    qryRefrig->SetSQL(NewQuery(RefrigerantQueryLines(systems))->SQL().Text());
    if (!qryRefrig->Prepared()) qryRefrig->Prepare();
}

// Works out one row of the query. For system 7 with 20 m of size 3 under a model with neither RE3
// nor RV3 in its code, unique is "7*3" and the charge is 20 * 0.12 = 2.4 kg.
void TfrmMain::qryRefrigCalcFields() {
    // The first opening, before the computed columns exist.
    if (qryRefrig->FindField("unique") == nullptr) return;
    const db::TField* systemID = qryRefrig->FieldByName("systemID");
    const db::TField* size = qryRefrig->FieldByName("liquidPipeSize");
    const db::TField* length = qryRefrig->FieldByName("totalLength");
    qryRefrig->FieldByName("unique")->SetAsString(systemID->AsString() + "*" + size->AsString());
    const float factor =
        ChargePerMetre(static_cast<int>(size->AsInteger()), qryRefrig->FieldByName("CUModelNo")->AsString());
    qryRefrig->FieldByName("refrigerantVolume")->SetAsFloat(length->AsFloat() * static_cast<double>(factor));
    // A sum that is null shows as 0 instead of an empty cell.
    qryRefrig->FieldByName("displayTotalLength")->SetAsFloat(length->IsNull() ? 0.0 : length->AsFloat());
}

// Empties the grid's table and fills it from the open query: for each system its correction row,
// if it has one, then a row per liquid size. A system without a sized liquid pipe has no query row
// and so gets no correction either.
void TfrmMain::qryRefrigAfterOpen() {
    // The charge query may open before the grid's table (the window's creation opens every query).
    if (!memRefrig->Active()) memRefrig->Open();
    TChargeFillScope scope(*memRefrig);
    // Each pass deletes the first row, so the loop ends when none is left.
    while (!memRefrig->IsEmpty()) {
        memRefrig->First();
        memRefrig->Delete();
    }
    const auto append = [this](int64_t systemID, const std::string& systemName, const std::string& desc,
                               double length, double refrigerant, const std::string& model) {
        memRefrig->Append();
        memRefrig->FieldByName("systemID")->SetAsInteger(systemID);
        memRefrig->FieldByName("systemName")->SetAsString(systemName);
        memRefrig->FieldByName("desc")->SetAsString(desc);
        memRefrig->FieldByName("totalLength")->SetAsFloat(length);
        memRefrig->FieldByName("refrigerant")->SetAsFloat(refrigerant);
        memRefrig->FieldByName("CUModelNo")->SetAsString(model);
        memRefrig->Post();
    };
    // Lets the first row count as a new system whatever its ID, even 0, which is also the starting
    // value of previous.
    bool first = true;
    int64_t previous = 0;
    for (qryRefrig->First(); !qryRefrig->Eof(); qryRefrig->Next()) {
        const int64_t systemID = qryRefrig->FieldByName("systemID")->AsInteger();
        const std::string systemName = qryRefrig->FieldByName("systemName")->AsString();
        const std::string model = qryRefrig->FieldByName("CUModelNo")->AsString();
        // The correction belongs once to a system, not to each of its sizes. This works because
        // the query orders by systemID; with scattered rows a system would get it several times.
        if (first || systemID != previous) {
            const double correction = ChargeCorrection(model);
            // The model stands in place of the size name and the length is 0. A DT-34RE3 system,
            // for example, starts with a row of -6 kg, which lowers its total.
            if (correction != 0) append(systemID, systemName, model, 0, correction, model);
        }
        first = false;
        previous = systemID;
        append(systemID, systemName, qryRefrig->FieldByName("PipeSizeName")->AsString(),
               qryRefrig->FieldByName("totalLength")->AsFloat(), qryRefrig->FieldByName("refrigerantVolume")->AsFloat(),
               model);
    }
}

// Correction rows are known by the "DT" in their desc, as each model with a correction starts with
// "DT-". Their length is left blank instead of showing 0.
void TfrmMain::memRefrigCalcFields() {
    const std::string desc = memRefrig->FieldByName("desc")->AsString();
    db::TField* display = memRefrig->FieldByName("totalLengthDisplay");
    if (desc.find("DT") != std::string::npos)
        display->SetAsString("");
    else
        display->SetAsString(rtl::FloatToStr(memRefrig->FieldByName("totalLength")->AsFloat()));
}

// Closing first makes Open a real opening, so BeforeOpen reads the systems again and AfterOpen
// refills the grid.
void TfrmMain::ReopenRefrigerantQuery() {
    qryRefrig->Close();
    qryRefrig->Open();
}

// The reopening comes last, and also when no pipework was built: GeneratePipeRows deletes and
// rewrites the pipe rows, and the sums must be taken from the new ones.
void TfrmMain::tabSheetRefrigShow() {
    if (SystemBuildPipework()) {
        FTreeChanged = true;
        GeneratePipeRows();
        RecalculateUnderFlag();
        BuildKitListQuery();
        FDiagramChanged = true;
    }
    ReopenRefrigerantQuery();
}

}  // namespace selector
