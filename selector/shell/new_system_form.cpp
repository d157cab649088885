/*
 * Lets the user change the name in the current row of dbiSystem: Execute copies systemName into
 * the edit and waits, OK writes the text back, Cancel leaves the field alone.
 */
#include "selector/shell/new_system_form.h"

#include "engine/components/table.h"
#include "selector/shell/main_window.h"

namespace selector {

TfrmNewSystem::TfrmNewSystem(TfrmMain& main, TFormView& view) : TForm("frmNewSystem", view), Main(main) {
    AddControl("Label1", TControlClass::TLabel);
    AddControl("dbedSystemName", TControlClass::TEdit);
    AddControl("btnOK", TControlClass::TBitBtn);
    AddControl("btnCancel", TControlClass::TBitBtn);
}

void TfrmNewSystem::FormCreate() {
    Main.TranslateForm(*this);
}

void TfrmNewSystem::FormShow() {
    View().SetFocus("dbedSystemName");
}

void TfrmNewSystem::btnOKClick() {
    // The field is written before the view closes, so Execute's caller finds the new name in the
    // row; nothing is posted here.
    Main.dbiSystem->FieldByName("systemName")->SetAsString(View().Text("dbedSystemName"));
    View().Close(mrOK);
}

void TfrmNewSystem::btnCancelClick() {
    View().Close(mrCancel);
}

bool TfrmNewSystem::Execute(const std::string& caption) {
    View().SetCaption(caption);
    View().SetText("dbedSystemName", Main.dbiSystem->FieldByName("systemName")->AsString());
    return View().ShowModal() == mrOK;
}

}  // namespace selector
