// The keys the main window previews, and the commands that do nothing.
#include "selector/shell/main_window.h"

namespace selector {

// The Ctrl state is recorded for every key, before the early returns. Up and Down move the focus
// only from an edit field, and the key is zeroed only once the focus call was made.
void TfrmMain::FormKeyDown(int& key, bool ctrlHeld) {
    FCtrlDown = ctrlHeld;
    if (key != kKeyUp && key != kKeyDown) return;
    if (!FocusedControlKind || FocusedControlKind() != TFocusKind::Edit) return;
    if (key == kKeyDown) {
        View().FocusNextControl();
    } else {
        if (!FocusPreviousControl) return;
        FocusPreviousControl();
    }
    key = 0;
}

void TfrmMain::FormKeyPress(char& key) {
    if (key != '\r') return;
    // A memo keeps Enter for its own line breaks.
    if (FocusedControlKind && FocusedControlKind() == TFocusKind::Memo) return;
    key = 0;
    View().FocusNextControl();
}

void TfrmMain::NewProjectWizard1Click() {}

void TfrmMain::TBItem1Click() {}

void TfrmMain::Trans1Click() {}

void TfrmMain::EditMenuPopup() {}

}  // namespace selector
