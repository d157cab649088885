// The data access components' password dialog in Qt: an edit, Add, Remove, Remove all, OK and
// Cancel on a 273 x 132 window. InstallComponentsPasswordDialog makes it the session's dialog.
#pragma once

#include <QDialog>

#include "engine/components/password_dialog.h"

class QLineEdit;
class QPushButton;

namespace selector {

class TPasswordDialogWindow : public QDialog, public kavori::TPasswordDialogView {
public:
    explicit TPasswordDialogWindow(QWidget* parent = nullptr);

    bool ShowModal(kavori::TKAVORIPasswordDialog& dialog) override;
    std::string EditText() const override;
    void SetEditText(const std::string& text) override;
    void FocusEdit() override;
    void SetAddEnabled(bool value) override;
    void SetRemoveEnabled(bool value) override;
    void SetOKEnabled(bool value) override;

private:
    QLineEdit* Edit;
    QPushButton* AddButton;
    QPushButton* RemoveButton;
    QPushButton* RemoveAllButton;
    QPushButton* OKButton;
    QPushButton* CancelButton;
    kavori::TKAVORIPasswordDialog* Dialog = nullptr;
    bool Setting = false;
};

// Program-wide: a session without its own OnPassword handler asks through this window.
void InstallComponentsPasswordDialog();

}  // namespace selector
