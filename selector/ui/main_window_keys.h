// The main window's keys, its hidden items and the structure tree's popup menu.
#pragma once

#include "selector/shell/main_window.h"

namespace selector {

class TFormWindow;

// Every key pressed or released in `window` (any of its widgets, also those made later) reaches
// the form before its control: a press goes to FormKeyDown, then as a character to FormKeyPress
// (Enter as '\r'), a key either sets to 0 goes no further; a release tells FormKeyUp whether Ctrl
// is still held. The form learns the focused control's kind and how to step back.
void InstallMainWindowKeys(TFormWindow& window, TfrmMain& form);

// The hidden "New Project Wizard" of the File menu, the hidden first toolbar item and "Trans" of
// the Edit menu, and the Edit menu's opening, each reaching its idle handler.
void AddHiddenCommands(TFormWindow& window, TfrmMain& form);

// The popup menu pmSchematic on the structure tree tvb: "Insert Branch" (InsertBranch1) and
// "Insert Header" (InsertHeader1, without a handler), set up by pmSchematicPopup as it opens.
void AttachSchematicPopup(TFormWindow& window, TfrmMain& form);

}  // namespace selector
