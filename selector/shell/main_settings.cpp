// Settings files (settings.ini, country.ini, mru.ini), the settings dialog behind the menu Edit,
// Settings, and what the settings change in the window: the price display mode, the pipe-size
// names and the money display format.
#include <cassert>

#include "engine/storage/file_layer.h"
#include "platform/db/dataset.h"
#include "selector/shell/globals.h"
#include "selector/shell/ini_file.h"
#include "selector/shell/main_window.h"
#include "selector/shell/settings_form.h"

namespace selector {

namespace {

constexpr const char* kSettingsFile = "settings.ini";
constexpr const char* kCountryFile = "country.ini";
constexpr const char* kRecentFilesFile = "mru.ini";
constexpr const char* kRecentFilesSection = "MRUList";

// The window's controls that the price display mode hides.
constexpr const char* kDiscountControls[] = {"lblDiscount1", "edDiscount1", "lblDiscount2", "edDiscount2"};
constexpr const char* kPriceControls[] = {
    "TBSubmenuItem3",     // the menu Tools
    "btnEditPart",        // the summary's "Edit Item"
    "dxDBGrid12Column5",  // the summary's cost and total columns
    "dxDBGrid12Column6",
    "dxDBGrid3Price",  // the price columns of the indoor and outdoor product grids
    "dxDBGrid5Price",
    "lblOutdoorPrice",  // the outdoor price edit and its label
    "edOutdoorPrice",
};

}  // namespace

std::string TfrmMain::TypedNumber(const std::string& typed) const {
    return db::NumberTextOfUser(typed, FMoneySeparators).value_or(typed);
}

std::string TfrmMain::MoneyDisplayFormat(const std::string& country, const std::string& symbol) {
    if (country == "GERMANY") return "###,###,###,##0.00 " + symbol;
    return symbol + " ###,###,###,##0.00";
}

void TfrmMain::WriteIniFile(const TIniFile& ini) {
    try {
        ini.UpdateFile();
    } catch (const EIniFileError& e) {
        View().MessageDlg(e.what(), mtError, mbOK);
    }
}

void TfrmMain::LoadSettings() {
    const TIniFile ini(ProgramFolder() + kSettingsFile);
    const int mode = ini.ReadInteger("_MODE", "_C", pmAllPrices);
    PriceMode = mode == pmNoPrices || mode == pmListPrices ? static_cast<TPriceMode>(mode) : pmAllPrices;
    ApplyPriceMode();
    FImperial = ini.ReadBool("UNITS", "IMPERIAL", true);
    for (const TCompanyEdit& company : kCompanyEdits) FCompany.*company.Field = ini.ReadString("COMPANY", company.Key, "");
    FDefDiscount = ini.ReadString("PRICES", "DEFDISCOUNT", "25");
    FDefDiscount2 = ini.ReadString("PRICES", "DEFDISCOUNT2", "10");
    FDefMarkup = ini.ReadString("PRICES", "DEFMARKUP", "0");
    FDefaultLength = ini.ReadString("PIPEWORK", "DEFAULTLENGTH", "0");
    FAddPanel = ini.ReadBool("SETTINGS", "ADDPANEL", true);
    FAddPanelJR = ini.ReadBool("SETTINGS", "ADDPANELJR", false);
    FAddRemote = ini.ReadBool("SETTINGS", "ADDREMOTE", true);
    ApplyPipeSizeUnits();
}

// Written in the file's order: UNITS, COMPANY, PRICES, PIPEWORK, SETTINGS. Lines the program does
// not write ([_MODE] above all) stay as they are.
void TfrmMain::SaveSettings() {
    TIniFile ini(ProgramFolder() + kSettingsFile);
    ini.WriteBool("UNITS", "IMPERIAL", FImperial);
    for (const TCompanyEdit& company : kCompanyEdits) ini.WriteString("COMPANY", company.Key, FCompany.*company.Field);
    ini.WriteString("PRICES", "DEFDISCOUNT", FDefDiscount);
    ini.WriteString("PRICES", "DEFDISCOUNT2", FDefDiscount2);
    ini.WriteString("PRICES", "DEFMARKUP", FDefMarkup);
    ini.WriteString("PIPEWORK", "DEFAULTLENGTH", FDefaultLength);
    ini.WriteBool("SETTINGS", "ADDPANEL", FAddPanel);
    ini.WriteBool("SETTINGS", "ADDPANELJR", FAddPanelJR);
    ini.WriteBool("SETTINGS", "ADDREMOTE", FAddRemote);
    WriteIniFile(ini);
}

void TfrmMain::LoadCountrySettings() {
    const TIniFile ini(ProgramFolder() + kCountryFile);
    FCountry = ini.ReadString("COUNTRY", "COUNTRY", "UK");
    FCurrencySymbol = ini.ReadString("COUNTRY", "SYMBOL", "\xA3");
    FMoneyFormat = MoneyDisplayFormat(FCountry, FCurrencySymbol);
    ApplyMoneyFormat();
}

void TfrmMain::SaveCountrySettings() {
    TIniFile ini(ProgramFolder() + kCountryFile);
    ini.WriteString("COUNTRY", "COUNTRY", FCountry);
    ini.WriteString("COUNTRY", "SYMBOL", FCurrencySymbol);
    WriteIniFile(ini);
}

void TfrmMain::ApplyMoneyFormat() {
    // The one place the money fields get their format; the views show them with FMoneySeparators.
    for (const TDataSetFields& entry : MoneyFields) {
        for (const std::string& name : entry.FieldNames) {
            if (auto* field = dynamic_cast<db::TFloatField*>(entry.DataSet->FindField(name))) {
                field->DisplayFormat = FMoneyFormat;
            }
        }
    }
}

// The price columns are bound to the computed values (priceDiscounted, costEachDiscounted,
// totalCostDiscounted) in every mode; the mode only decides what is hidden.
void TfrmMain::ApplyPriceMode() {
    if (PriceMode == pmNoPrices) {
        for (const char* control : kPriceControls) View().SetVisible(control, false);
    }
    if (PriceMode == pmNoPrices || PriceMode == pmListPrices) {
        for (const char* control : kDiscountControls) View().SetVisible(control, false);
    }
    RefreshProjectSummary();
}

void TfrmMain::ApplyPipeSizeUnits() {
    THourGlass hourGlass;
    FPipeSizeNameColumn = FImperial ? "Imperial" : "SI";
    // A lookup field takes its result field only while its dataset is closed.
    // A dataset that could not open stays closed.
    for (const TDataSetFields& entry : PipeSizeNameFields) {
        const bool open = entry.DataSet->Active();
        entry.DataSet->Close();
        for (const std::string& name : entry.FieldNames) {
            if (db::TField* field = entry.DataSet->FindField(name)) field->SetLookupResultField(FPipeSizeNameColumn);
        }
        if (open) entry.DataSet->Open();
    }
}

void TfrmMain::TBItem9Click() {
    assert(frmSettings != nullptr && "the settings dialog is made with the main window");
    TfrmSettings& form = *frmSettings;
    TFormView& dialog = form.View();

    form.ShowFirstPage();
    if (PriceMode == pmNoPrices) dialog.SetVisible("tabPrices", false);
    if (PriceMode == pmListPrices) {
        // The currency symbol moves up into the rows the discounts leave.
        for (const char* control : kDiscountControls) dialog.SetVisible(control, false);
    }

    dialog.SetChecked("rbImperial", FImperial);
    dialog.SetChecked("rbMetric", !FImperial);
    for (const TCompanyEdit& company : kCompanyEdits) dialog.SetText(company.Edit, FCompany.*company.Field);
    dialog.SetText("edDefPipeLength", db::NumberTextForUser(FDefaultLength, FMoneySeparators));
    dialog.SetText("edDiscount1", FDefDiscount);
    dialog.SetText("edDiscount2", FDefDiscount2);
    dialog.SetText("edMarkup", db::NumberTextForUser(FDefMarkup, FMoneySeparators));
    dialog.SetText("edCurrencySymbol", FCurrencySymbol);
    dialog.SetChecked("cbAddPanel", FAddPanel);
    dialog.SetChecked("cbAddPanelJR", FAddPanelJR);
    dialog.SetChecked("cbAddRemote", FAddRemote);

    if (dialog.ShowModal() != mrOK) return;

    FImperial = dialog.Checked("rbImperial");
    FAddPanel = dialog.Checked("cbAddPanel");
    FAddPanelJR = dialog.Checked("cbAddPanelJR");
    FAddRemote = dialog.Checked("cbAddRemote");
    for (const TCompanyEdit& company : kCompanyEdits) FCompany.*company.Field = dialog.Text(company.Edit);
    FDefaultLength = TypedNumber(dialog.Text("edDefPipeLength"));
    const std::string discount1 = dialog.Text("edDiscount1");
    const std::string discount2 = dialog.Text("edDiscount2");
    const bool discountChanged = discount1 != FDefDiscount || discount2 != FDefDiscount2;
    FDefDiscount = discount1;
    FDefDiscount2 = discount2;
    FDefMarkup = TypedNumber(dialog.Text("edMarkup"));
    if (discountChanged) RefreshProductQueries();
    const std::string symbol = dialog.Text("edCurrencySymbol");
    if (symbol != FCurrencySymbol) {
        // The display formats keep the old symbol until the next start.
        FCurrencySymbol = symbol;
        TranslatedMessageDlg(*this, 38, mtInformation, mbOK, 0, "", "");
        SaveCountrySettings();
    }

    SaveSettings();
    ApplyPipeSizeUnits();
    THourGlass hourGlass;
    RebuildSummaryPipework();
    BuildProjectSummary();
}

void TfrmMain::mrulistClick(const std::string& fileName) {
    if (kavori::FileExistsOnDisk(fileName)) {
        OpenProject(fileName);
        return;
    }
    TranslatedMessageDlg(*this, 18, mtError, mbOK, 0, "FILENAME=" + PathText(fileName), "");
}

void TfrmMain::LoadRecentFiles() {
    mrulist.LoadFromIni(TIniFile(ProgramFolder() + kRecentFilesFile), kRecentFilesSection);
    View().SetItems("mrulist", mrulist.Items());
}

void TfrmMain::SaveRecentFiles() {
    TIniFile ini(ProgramFolder() + kRecentFilesFile);
    mrulist.SaveToIni(ini, kRecentFilesSection);
    WriteIniFile(ini);
}

void TfrmMain::AddRecentFile(const std::string& fileName) {
    mrulist.Add(fileName);
    View().SetItems("mrulist", mrulist.Items());
}

}  // namespace selector
