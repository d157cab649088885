// The message box of the forms' views and the error box of the Qt boundary.
#pragma once

#include <string>

#include "selector/shell/forms.h"

class QWidget;

namespace selector {

// A modal message box over `parent`: Qt's icon of the type, the title "Warning", "Error",
// "Information" or "Confirm", the buttons of the set. Returns mrOK, mrCancel, mrYes or mrNo;
// Escape and the close box give EscapeResult of the buttons. `text` is Windows-1252.
int ShowMessageBox(QWidget* parent, const std::string& text, TMsgDlgType type, TMsgDlgButtons buttons);
// An error box with OK.
void ShowErrorBox(QWidget* parent, const std::string& text);

}  // namespace selector
