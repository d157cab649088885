// The main window's kit list family: the kit list query of the current system with its
// description, and the Export commands that write a grid or the advanced kit list to a workbook.
#include <exception>
#include <memory>

#include "engine/components/query.h"
#include "engine/components/table.h"
#include "selector/output/advanced_kit_list.h"
#include "selector/output/office_tools.h"
#include "selector/shell/globals.h"
#include "selector/shell/main_window.h"

namespace selector {

namespace {

// Makes a field that is hidden unless the caller shows it, so the grid displays just the columns
// that CreateKitListComponents turns on.
std::unique_ptr<db::TField> KitListField(const char* name, db::TFieldType type, int32_t size,
                                         db::TFieldKind kind = db::fkData) {
    std::unique_ptr<db::TField> field = db::CreateField(type, size);
    field->FieldName = name;
    field->FieldKind = kind;
    field->Visible = false;
    return field;
}

void DeleteOfficeHost(TOfficeHost* host) {
    delete host;
}

void DeleteForm1(kitlist::TForm1* form) {
    delete form;
}

// Null reads as empty text, which lets qryKitlistCalcFields leave out a missing label or pipe size
// with a plain empty test.
std::string KitListFieldText(const db::TField* field) {
    return field->IsNull() ? std::string() : field->AsString();
}

}  // namespace

void TfrmMain::CreateKitListComponents() {
    // Owned by a holder of their own: creation opens every dataset of the form, and the kit list
    // opens when a system is shown.
    auto* holder = new db::TComponent(this);
    holder->SetName("KitListComponents");
    tbLkUpKitPipeSizes = new kavori::TKAVORITable(holder);
    tbLkUpKitPipeSizes->SetName("tbLkUpKitPipeSizes");
    tbLkUpKitPipeSizes->SetSessionName("kesSession");
    tbLkUpKitPipeSizes->SetDatabaseName(DataFolder());
    tbLkUpKitPipeSizes->SetTableName("pipeSizes");

    qryKitlist = new kavori::TKAVORIQuery(holder);
    qryKitlist->SetName("qryKitlist");
    qryKitlist->SetSessionName("kesSession");
    // The fields added below must keep the column names that BuildKitListQuery selects, and the
    // sizes of ItemType (25) and details (20) match the CASTs in its SQL.
    qryKitlist->SetDatabaseName(DataFolder());
    // The grid groups by ItemType and shows desc.
    qryKitlist->AddField(KitListField("ItemType", db::ftString, 25))->Visible = true;
    for (const char* name : {"ID", "system"}) qryKitlist->AddField(KitListField(name, db::ftInteger, 0));
    qryKitlist->AddField(KitListField("details", db::ftString, 20));
    for (const char* name : {"liquid", "gas", "suction", "discharge"})
        qryKitlist->AddField(KitListField(name, db::ftInteger, 0));
    qryKitlist->AddField(KitListField("Label", db::ftString, 10));
    // Each size column holds an ID of pipeSizes. Its lookup partner, such as liquidName for
    // liquid, finds that ID in the table and shows the SI text.
    for (const char* name : {"liquid", "gas", "suction", "discharge"}) {
        db::TField* lookup =
            qryKitlist->AddField(KitListField((std::string(name) + "Name").c_str(), db::ftString, 10, db::fkLookup));
        lookup->SetLookupDataSet(tbLkUpKitPipeSizes);
        lookup->SetLookupKeyFields("ID");
        lookup->SetLookupResultField("SI");
        lookup->SetKeyFields(name);
    }
    db::TField* desc = qryKitlist->AddField(KitListField("desc", db::ftString, 50, db::fkCalculated));
    desc->Visible = true;
    desc->DisplayLabel = "Details";
    qryKitlist->OnCalcFields = [this](db::TDataSet*) { qryKitlistCalcFields(); };
}

// Rebuilds the kit list for the current system. The SQL gathers parts of every system and the
// filter then keeps the current one's, so it must run again when the current system, its model or
// the texts change.
void TfrmMain::BuildKitListQuery() {
    // Nothing is touched while a recalculation runs or when there is no current system with an ID,
    // because the filter below needs that ID.
    if (FRecalculating || !dbiSystem->Active() || dbiSystem->IsEmpty() || dbiSystem->FieldByName("ID")->IsNull())
        return;
    const bool hourglass = Screen.Cursor() != TCursor::crHourGlass;
    if (hourglass) Screen.SetCursor(TCursor::crHourGlass);
    qryKitlist->DisableControls();
    // The destructor turns the controls back on and resets the cursor on every way out, including
    // an exception from opening the query. The cursor is left alone if the hourglass was already
    // showing, since an outer operation then owns it.
    struct TFinally {
        kavori::TKAVORIQuery* Query;
        bool Hourglass;
        ~TFinally() {
            Query->EnableControls();
            if (Hourglass) Screen.SetCursor(TCursor::crDefault);
        }
    } finally{qryKitlist, hourglass};
    qryKitlist->Close();
    qryKitlist->SetSQL("");

    // Gives the text as a quoted SQL literal. A number with no entry becomes an empty literal, so
    // the statement stays well formed.
    const auto text = [this](int number) {
        const auto found = FKitListTexts.find(number);
        return QuotedValue(found == FKitListTexts.end() ? std::string() : found->second, '"');
    };
    // The parts of a UNION must agree in the number, order and type of columns. That is why tables
    // without pipe sizes select 0 for the four sizes and the pipe part selects an empty details. A
    // column added to one part has to be added to all of them, including the two optional parts
    // below.
    std::vector<std::string> lines = {
        "SELECT CAST(" + text(6) +
            " AS CHAR(25)) AS ItemType,ID,system, CAST(\"\" AS CHAR(20)) AS details, liquid, gas, suction, discharge, "
            "Label FROM pipe",
        "UNION",
        "SELECT CAST(" + text(7) +
            " AS CHAR(25)) AS ItemType,ID,system,CAST(branchKit AS CHAR(20)) AS details,0 AS liquid, 0 AS gas, 0 AS "
            "suction, 0 AS discharge, Label FROM branchPipe",
        "UNION",
        "SELECT CAST(" + text(8) +
            " AS CHAR(25)) AS ItemType,ID,system,CAST(kit AS CHAR(20)) AS details,0 AS liquid, 0 AS gas, 0 AS "
            "suction, 0 AS discharge, Label FROM header",
        "UNION",
        "SELECT CAST(" + text(9) +
            " AS CHAR(25)) AS ItemType,ID,system,CAST(model AS CHAR(20)) AS details,0 AS liquid, 0 AS gas, 0 AS "
            "suction, 0 AS discharge, Label FROM HR",
    };
    const std::string model = SystemText("CUModelNo");
    // The main-sub pipe has no row in the pipe table; its sizes are read from the system record.
    // Selecting ID as system lets the filter treat this row like the others.
    if (model.find("RT") != std::string::npos) {
        lines.push_back("UNION");
        lines.push_back("SELECT CAST(" + text(28) +
                        " AS CHAR(25)) AS ItemType,ID,ID AS system, CAST(\"\" AS CHAR(20)) AS details, mainSubLiquid AS "
                        "liquid, mainSubGas AS gas, 0 AS suction, 0 AS discharge, \"\" AS Label FROM system");
    }
    // An empty kit means that this system type and model need no joint row. The kit is written
    // into the SQL for every system row, which is right only because the filter drops the rows of
    // other systems.
    const std::string kit = kitlist::JointKit(SystemText("systemType"), model);
    if (!kit.empty()) {
        lines.push_back("UNION");
        lines.push_back("SELECT CAST(" + text(7) + " AS CHAR(25)) AS ItemType,ID,ID AS system, CAST(" +
                        QuotedValue(kit, '"') +
                        " AS CHAR(20)) AS details, 0 AS liquid, 0 AS gas, 0 AS suction, 0 AS discharge, \"\" AS "
                        "Label FROM system");
    }
    qryKitlist->SetSQL(NewQuery(lines)->SQL().Text());
    // For the system with ID 4 the filter is system=4, which also matches the rows taken from the
    // system table, as they repeat their ID in that column.
    qryKitlist->SetFilterText("system=" + std::to_string(dbiSystem->FieldByName("ID")->AsInteger()));
    qryKitlist->SetFiltered(true);
    // Opened before the query because the lookup fields read from it. It stays open, so later
    // rebuilds skip this step.
    if (!tbLkUpKitPipeSizes->Active()) tbLkUpKitPipeSizes->Open();
    qryKitlist->Open();
}

// Composes the Details column for one row. Pipe rows list their sizes by name, while other rows
// show the details column, which holds a kit or model.
void TfrmMain::qryKitlistCalcFields() {
    const auto kitText = [this](int number) {
        const auto found = FKitListTexts.find(number);
        return found == FKitListTexts.end() ? std::string() : found->second;
    };
    const auto value = [this](const char* name) { return KitListFieldText(qryKitlist->FieldByName(name)); };
    const std::string label = value("Label");
    std::string text = label.empty() ? std::string() : label + " ";
    const std::string itemType = value("ItemType");
    // The kind of row is recognised by its ItemType text, so the texts must still be the ones the
    // query was built with, and texts 6 and 28 must differ from those of the other kinds.
    const bool mainSub = itemType == kitText(28);
    if (itemType != kitText(6) && !mainSub) {
        if (!text.empty()) text += " ";
        text += value("details");
    } else {
        text += kitText(21) + " " + value("liquidName");
        const std::string gas = value("gasName");
        if (!gas.empty()) {
            if (!text.empty()) text += " ";
            // Gas is introduced by text 22 for RV models and by text 23 for others. With label P1,
            // liquid 9.5 and gas 15.9 on a non-RV model, the row reads P1, text 21, 9.5, text 23,
            // 15.9.
            text += kitText(SystemText("CUModelNo").find("RV") != std::string::npos ? 22 : 23) + " " + gas;
        }
        // The main-sub part of the query selects 0 for suction and discharge, so these two are
        // considered for ordinary pipes only.
        if (!mainSub) {
            if (const std::string suction = value("suctionName"); !suction.empty())
                text += " " + kitText(22) + " " + suction;
            if (const std::string discharge = value("dischargeName"); !discharge.empty())
                text += " " + kitText(24) + " " + discharge;
        }
    }
    // Cut to 50 characters, the declared size of the desc field; shorter text passes unchanged.
    qryKitlist->FieldByName("desc")->SetAsString(text.substr(0, 50));
}

// Created on first use and then kept by the window, so every export shares one host. Form1 below
// works the same way.
TOfficeHost& TfrmMain::OfficeHost() {
    if (!FOfficeHost) FOfficeHost = TFamilyState<TOfficeHost>(new TOfficeHost, &DeleteOfficeHost);
    return *FOfficeHost;
}

kitlist::TForm1& TfrmMain::Form1() {
    if (!FForm1) FForm1 = TFamilyState<kitlist::TForm1>(new kitlist::TForm1(*this, View()), &DeleteForm1);
    return *FForm1;
}

// Reads the grid, writes it to a workbook and opens the result. Without a file name the workbook
// goes to a temporary folder under the grid's title.
void TfrmMain::ExportGridToExcel(const std::string& title, const std::string& grid, const std::string& fileName) {
    TOfficeHost& host = OfficeHost();
    std::string path;
    try {
        const std::string folder = MakeTempFolder(ProgramFolder());
        // Folder and title are joined directly, so the folder must end with a separator.
        path = fileName.empty() ? folder + title + ".xlsx" : fileName;
        TExportGrid rows;
        host.ReadGrid(grid, rows);
        // The writer lives only inside the try block, so it is destroyed before OpenInExcel is
        // given the path.
        std::unique_ptr<TWorkbookWriter> writer = host.NewWriter(path);
        WriteGridWorkbook(*writer, title, rows, CurrencyNumberFormat(FCountry, host.ToUtf8(FCurrencySymbol)));
    } catch (const TWorkbookError& error) {
        View().MessageDlg(error.what(), mtError, mbOK);
        return;
    }
    OpenInExcel(path, title, true);
}

bool TfrmMain::OpenInExcel(const std::string& fileName, const std::string& title, bool) {
    FSheetTitle = title;
    const TOfficeHost& host = OfficeHost();
    // A host without an opener and an opener that fails are treated alike: the user gets the
    // message and the caller gets false.
    if (host.Open && host.Open(fileName)) return true;
    View().MessageDlg(kInitializeMessage, mtError, mbOK);
    return false;
}

void TfrmMain::TBItem6Click() {
    // The summary is built first because the export reads the rows from the grid.
    BuildProjectSummary();
    ExportGridToExcel("Project Summary", "dxDBGrid12");
}

void TfrmMain::TBItem8Click() {
    ExportGridToExcel("Kit List", "dxGridKitList");
}

void TfrmMain::TBItem20Click() {
    kitlist::TForm1& form = Form1();
    // Closes the form's queries even if building or exporting throws; the form itself is kept for
    // the next export.
    struct TFinally {
        kitlist::TForm1& Form;
        ~TFinally() { Form.CloseQueries(); }
    } finally{form};
    form.BuildKitList();
    form.ExportKitList();
}

}  // namespace selector
