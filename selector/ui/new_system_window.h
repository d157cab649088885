// The name dialog of a new or renamed system (TfrmNewSystem): the label "System Name", the edit
// dbedSystemName, OK and Cancel.
#pragma once

#include <memory>

#include "selector/shell/new_system_form.h"
#include "selector/ui/form_window.h"

namespace selector {

class TfrmMain;

class TNewSystemWindow : public TFormWindow {
public:
    // Builds the controls, makes the form and runs its FormCreate.
    TNewSystemWindow(TfrmMain& main, QWidget* parent = nullptr);
    ~TNewSystemWindow() override;

    TfrmNewSystem& Form() { return *NameForm; }

protected:
    // The form puts the focus into the edit; its text is selected.
    void showEvent(QShowEvent* event) override;

private:
    std::unique_ptr<TfrmNewSystem> NameForm;
};

}  // namespace selector
