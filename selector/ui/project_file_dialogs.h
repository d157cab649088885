// The main window's file dialogs for project files: Qt's own question before replacing a file is
// off (the window asks its own, message 7), and the filter's names carry their patterns in
// parentheses as Qt reads them ("Selector project (*.vrf *.VRF)").
#pragma once

#include "selector/shell/forms.h"

class QWidget;

namespace selector {

// Shows the open or save dialog over `parent`; false when cancelled, else dialog.FileName is the
// chosen path (a save without a suffix gets DefaultExt).
bool RunProjectFileDialog(QWidget* parent, TFileDialog& dialog, bool save);

}  // namespace selector
