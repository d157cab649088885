// The Settings dialog (menu Edit, Settings): pages "Company Details", "Pipework Settings",
// "Prices" and "Miscellaneous", buttons OK and Cancel. The main window fills it, shows it and
// stores what it holds on OK (TfrmMain::TBItem9Click); the dialog itself only checks the default
// pipe length when its edit is left.
//
// Controls, in creation order: the page control "pcSettings" with the tabs "tabCompany",
// "tabPipework", "tabPrices" and "tabMisc"; the company labels and edits (kCompanyEdits); the
// radio buttons "rbImperial" and "rbMetric", "lblDefPipeLength" and "edDefPipeLength"; the price
// labels and edits "lblDiscount1"/"edDiscount1", "lblDiscount2"/"edDiscount2",
// "lblMarkup"/"edMarkup", "lblCurrencySymbol"/"edCurrencySymbol"; the check boxes "cbAddPanel",
// "cbAddPanelJR" and "cbAddRemote"; the buttons "btnOK" and "btnCancel". The window turns an edit
// white while it has the focus and gives it back the button-face colour when it is left.
#pragma once

#include <array>
#include <string>

#include "selector/shell/forms.h"

namespace selector {

class TfrmMain;

// The user's company, printed on quotations.
struct TCompany {
    std::string Name, Address1, Address2, Address3, PCode, Country, TelNo, FaxNo, EMail, Web;
};

// A company detail: its edit and label in the dialog, its key in settings.ini (section COMPANY)
// and its field; in the order the file holds them.
struct TCompanyEdit {
    const char* Edit;
    const char* Label;
    const char* Key;
    std::string TCompany::*Field;
};
inline constexpr std::array<TCompanyEdit, 10> kCompanyEdits{{
    {"edCompanyName", "lblCompanyName", "NAME", &TCompany::Name},
    {"edAddress1", "lblAddress1", "ADDRESS1", &TCompany::Address1},
    {"edAddress2", "lblAddress2", "ADDRESS2", &TCompany::Address2},
    {"edAddress3", "lblAddress3", "ADDRESS3", &TCompany::Address3},
    {"edPostCode", "lblPostCode", "PCODE", &TCompany::PCode},
    {"edCountry", "lblCountry", "COUNTRY", &TCompany::Country},
    {"edTelNo", "lblTelNo", "TELNO", &TCompany::TelNo},
    {"edFaxNo", "lblFaxNo", "FAXNO", &TCompany::FaxNo},
    {"edEmail", "lblEmail", "EMAIL", &TCompany::EMail},
    {"edWeb", "lblWeb", "WEB", &TCompany::Web},
}};

class TfrmSettings : public TForm {
public:
    TfrmSettings(TfrmMain& main, TFormView& view);

    // Handlers.
    void FormCreate();
    // Shows the page "Company Details".
    void ShowFirstPage();
    // A default pipe length that is negative or no number (an empty text included) is refused:
    // message 37 of this form and the focus back into the edit.
    void edDefPipeLengthExit();
    // Whether the default pipe length as typed is a number of 0 or more; OK closes the dialog only
    // then, since it can be pressed without the edit being left (a click, the Enter key).
    bool DefPipeLengthValid();

private:
    TfrmMain& Main;
};

}  // namespace selector
