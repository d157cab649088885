// The parts password window: the label "Password", the edit showing '*' for each character, OK
// and Cancel; the form TfrmPassword handles it.
#pragma once

#include <memory>

#include "selector/shell/password_form.h"
#include "selector/ui/form_window.h"

namespace selector {

class TfrmMain;

class TPasswordWindow : public TFormWindow {
public:
    // Builds the controls, makes the form and runs its FormCreate.
    TPasswordWindow(TfrmMain& main, QWidget* parent = nullptr);
    ~TPasswordWindow() override;

    TfrmPassword& Form() { return *PasswordForm; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::unique_ptr<TfrmPassword> PasswordForm;
};

}  // namespace selector
