// The name dialog of a new or renamed system: caption "New System", the label "System Name", the
// edit dbedSystemName on systemName of the current system row, OK and Cancel.
#pragma once

#include "selector/shell/forms.h"

namespace selector {

class TfrmMain;

class TfrmNewSystem : public TForm {
public:
    TfrmNewSystem(TfrmMain& main, TFormView& view);

    // Handlers.
    void FormCreate();
    // The focus into the edit.
    void FormShow();
    // OK: the edit's text into systemName of the current system row, then the modal result OK.
    void btnOKClick();
    void btnCancelClick();

    // The dialog over the current system row (in insert or edit state) with `caption`, the row's
    // name in the edit; true when closed with OK.
    bool Execute(const std::string& caption);

private:
    TfrmMain& Main;
};

}  // namespace selector
