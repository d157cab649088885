/*
 * Runs the modal prompt that guards price editing. FormShow empties the edit and disables btnOK,
 * each change of the text re-evaluates the button, and btnOKClick sets PartsUnlocked, the flag
 * that Unlock tests first so that later calls return without opening the window.
 */
#include "selector/shell/password_form.h"

#include "selector/shell/globals.h"
#include "selector/shell/main_window.h"

namespace selector {

namespace {
constexpr const char* kPassword = "KMR584";
}

TfrmPassword::TfrmPassword(TfrmMain& main, TFormView& view) : TForm("frmPassword", view), Main(main) {
    AddControl("Label1", TControlClass::TLabel);
    AddControl("edPassword", TControlClass::TEdit);
    AddControl("btnOK", TControlClass::TBitBtn);
    AddControl("btnCancel", TControlClass::TBitBtn);
}

bool TfrmPassword::Unlock() {
    if (PartsUnlocked) return true;
    return View().ShowModal() == mrOK;
}

void TfrmPassword::FormCreate() {
    Main.TranslateForm(*this);
}

void TfrmPassword::FormShow() {
    View().SetText("edPassword", "");
    View().SetEnabled("btnOK", false);
}

void TfrmPassword::edPasswordChange() {
    View().SetEnabled("btnOK", View().Text("edPassword") == kPassword);
}

void TfrmPassword::FormKeyPress(char& key) {
    if (key != '\r') return;
    key = 0;
    View().FocusNextControl();
}

void TfrmPassword::btnOKClick() {
    // Set before Close, so the flag already holds when ShowModal returns to Unlock.
    PartsUnlocked = true;
    View().Close(mrOK);
}

}  // namespace selector
