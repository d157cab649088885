// The property panels of the Pipework page in Qt: eight group boxes of data-aware edits over the
// form's property tables, hidden until a click on the diagram shows one. Leaving an edit runs the
// form's handler; the form moves and shows the pipe panel's rows.
#pragma once

class QVBoxLayout;
class QWidget;

namespace selector {

class TfrmMain;

// The panels added to `layout` of `inside`, under the hint already there, each hidden.
void BuildPropertyPanels(TfrmMain& form, QWidget* inside, QVBoxLayout* layout);

}  // namespace selector
