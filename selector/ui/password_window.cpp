/*
 * Builds the password window and ties it to the form object that handles its text changes, keys
 * and OK button. The constructor makes the controls, then the form, then the connections, and runs
 * FormCreate last; FormShow follows at each show event.
 */
#include "selector/ui/password_window.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "selector/ui/qt_base.h"

namespace selector {

TPasswordWindow::TPasswordWindow(TfrmMain& main, QWidget* parent) : TFormWindow(parent) {
    setObjectName("frmPassword");
    setWindowTitle("Enter Password");
    auto* label = new QLabel("Password", this);
    label->setObjectName("Label1");
    auto* edit = new QLineEdit(this);
    edit->setObjectName("edPassword");
    edit->setEchoMode(QLineEdit::Password);
    // 42 is the character code of '*', used in place of the style's own mask character.
    edit->setStyleSheet("lineedit-password-character: 42");
    auto* ok = new QPushButton("OK", this);
    ok->setObjectName("btnOK");
    ok->setAutoDefault(false);
    auto* cancel = new QPushButton("Cancel", this);
    cancel->setObjectName("btnCancel");
    cancel->setAutoDefault(false);

    LayOutEditDialog(this, label, edit, ok, cancel);

    // Made before the connections, since their handlers and the key preview go through
    // PasswordForm.
    PasswordForm = std::make_unique<TfrmPassword>(main, *this);
    connect(edit, &QLineEdit::textChanged, this, [this] { RunHandler(this, [this] { PasswordForm->edPasswordChange(); }); });
    connect(ok, &QPushButton::clicked, this, [this] { RunHandler(this, [this] { PasswordForm->btnOKClick(); }); });
    // Cancel closes the window directly, without asking the form.
    connect(cancel, &QPushButton::clicked, this, [this] { Close(mrCancel); });
    SetKeyPreview([this](char& key) { PasswordForm->FormKeyPress(key); });
    InstallFocusColours(this);
    RunHandler(this, [this] { PasswordForm->FormCreate(); });
}

TPasswordWindow::~TPasswordWindow() = default;

void TPasswordWindow::showEvent(QShowEvent* event) {
    TFormWindow::showEvent(event);
    RunHandler(this, [this] { PasswordForm->FormShow(); });
}

}  // namespace selector
