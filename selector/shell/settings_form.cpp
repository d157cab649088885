/*
 * Registers the controls of the settings dialog and checks the one value the dialog judges itself.
 * FormCreate picks the first page and has the main window translate the form; after that,
 * DefPipeLengthValid holds the rule for the pipe length, and edDefPipeLengthExit applies it when
 * the edit is left.
 */
#include "selector/shell/settings_form.h"

#include <optional>

#include "selector/shell/globals.h"
#include "selector/shell/main_window.h"

namespace selector {

TfrmSettings::TfrmSettings(TfrmMain& main, TFormView& view) : TForm("frmSettings", view), Main(main) {
    AddControl("tabCompany", TControlClass::TdxTabSheet);
    // Driven by the table, so a row added to kCompanyEdits gets its label and edit here.
    for (const TCompanyEdit& company : kCompanyEdits) {
        AddControl(company.Label, TControlClass::TLabel);
        AddControl(company.Edit, TControlClass::TEdit);
    }
    AddControl("tabPipework", TControlClass::TdxTabSheet);
    AddControl("rbImperial", TControlClass::TRadioButton);
    AddControl("rbMetric", TControlClass::TRadioButton);
    AddControl("lblDefPipeLength", TControlClass::TLabel);
    AddControl("edDefPipeLength", TControlClass::TEdit);
    AddControl("tabPrices", TControlClass::TdxTabSheet);
    // Each name yields a pair: "Markup" gives lblMarkup and edMarkup.
    for (const char* name : {"Discount1", "Discount2", "Markup", "CurrencySymbol"}) {
        AddControl(std::string("lbl") + name, TControlClass::TLabel);
        AddControl(std::string("ed") + name, TControlClass::TEdit);
    }
    AddControl("tabMisc", TControlClass::TdxTabSheet);
    AddControl("cbAddPanel", TControlClass::TCheckBox);
    AddControl("cbAddPanelJR", TControlClass::TCheckBox);
    AddControl("cbAddRemote", TControlClass::TCheckBox);
    AddControl("btnOK", TControlClass::TBitBtn);
    AddControl("btnCancel", TControlClass::TBitBtn);
}

void TfrmSettings::FormCreate() {
    ShowFirstPage();
    Main.TranslateForm(*this);
}

void TfrmSettings::ShowFirstPage() {
    View().ShowPage("tabCompany");
}

bool TfrmSettings::DefPipeLengthValid() {
    const std::optional<double> length = NumberOfText(View().Text("edDefPipeLength"), Main.FMoneySeparators);
    // Tests for a number first, since an empty optional must not be dereferenced; 0 passes.
    return length && *length >= 0;
}

void TfrmSettings::edDefPipeLengthExit() {
    if (DefPipeLengthValid()) return;
    Main.TranslatedMessageDlg(*this, 37, mtWarning, mbOK, 0, "", "");
    View().SetFocus("edDefPipeLength");
}

}  // namespace selector
