// The parts password window: one edit and OK, which is enabled only while the edit holds the
// password. A correct password unlocks price editing for the rest of the run.
#pragma once

#include "selector/shell/forms.h"

namespace selector {

class TfrmMain;

class TfrmPassword : public TForm {
public:
    // Registers the label "Label1", the edit "edPassword" and the buttons "btnOK" and "btnCancel".
    TfrmPassword(TfrmMain& main, TFormView& view);

    // Shows the window unless the parts are unlocked already; true when they are unlocked after.
    bool Unlock();

    // Handlers.
    void FormCreate();
    void FormShow();
    void edPasswordChange();
    // Enter (key '\r') is swallowed and moves the focus on; the key becomes 0.
    void FormKeyPress(char& key);
    void btnOKClick();

private:
    TfrmMain& Main;
};

}  // namespace selector
