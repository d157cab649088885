/*
 * Shows the modal password prompt and passes what the user does to the dialog object that holds
 * the logic. ShowModal lends that object to the window for one exec loop; during it, edits and
 * clicks go through a shared helper to the object's handlers, which can reach back through the
 * setters to change the text, the focus and the enabled buttons. Two members steer this traffic:
 * Dialog, null outside ShowModal, and Setting, which mutes the text signal while code changes the
 * edit.
 */
#include "selector/ui/password_dialog_window.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <functional>

#include "selector/ui/qt_base.h"
#include "selector/ui/text_codec.h"

namespace selector {

TPasswordDialogWindow::TPasswordDialogWindow(QWidget* parent)
    : QDialog(parent),
      Edit(new QLineEdit(this)),
      AddButton(new QPushButton("Add", this)),
      RemoveButton(new QPushButton("Remove", this)),
      RemoveAllButton(new QPushButton("Remove all", this)),
      OKButton(new QPushButton("OK", this)),
      CancelButton(new QPushButton("Cancel", this)) {
    setObjectName("PasswordDialog");
    setWindowTitle("Enter password");
    // The controls sit at fixed pixel positions without a layout, so the window must not resize.
    // The right-hand column ends at 186 + 80 = 266, inside the width of 273.
    setFixedSize(273, 132);
    auto* label = new QLabel("Password:", this);
    label->setGeometry(8, 8, 160, 16);
    Edit->setObjectName("Edit");
    Edit->setEchoMode(QLineEdit::Password);
    Edit->setGeometry(8, 28, 169, 22);
    AddButton->setObjectName("AddButton");
    AddButton->setGeometry(8, 60, 80, 25);
    RemoveButton->setObjectName("RemoveButton");
    RemoveButton->setGeometry(97, 60, 80, 25);
    RemoveAllButton->setObjectName("RemoveAllButton");
    RemoveAllButton->setGeometry(8, 96, 169, 25);
    OKButton->setObjectName("OKButton");
    OKButton->setGeometry(186, 28, 80, 25);
    OKButton->setDefault(true);
    CancelButton->setObjectName("CancelButton");
    // An empty edit: nothing to add or remove yet.
    AddButton->setEnabled(false);
    RemoveButton->setEnabled(false);
    OKButton->setEnabled(false);
    CancelButton->setGeometry(186, 60, 80, 25);
    // Copied into the connections below and used long after the constructor returns, so it may
    // capture this but no constructor local. With Dialog null the step is dropped.
    const auto run = [this](const std::function<void(kavori::TKAVORIPasswordDialog&)>& step) {
        if (Dialog != nullptr) RunHandler(this, [this, &step] { step(*Dialog); });
    };
    // Setting is read when the signal arrives, not when the connection is made.
    connect(Edit, &QLineEdit::textChanged, this, [run, this] {
        if (!Setting) run([](kavori::TKAVORIPasswordDialog& d) { d.EditChange(); });
    });
    connect(AddButton, &QPushButton::clicked, this,
            [run] { run([](kavori::TKAVORIPasswordDialog& d) { d.AddButtonClick(); }); });
    connect(RemoveButton, &QPushButton::clicked, this,
            [run] { run([](kavori::TKAVORIPasswordDialog& d) { d.RemoveButtonClick(); }); });
    connect(RemoveAllButton, &QPushButton::clicked, this,
            [run] { run([](kavori::TKAVORIPasswordDialog& d) { d.RemoveAllButtonClick(); }); });
    // The handler runs before accept, while Dialog is still set; accept then ends the exec loop in
    // ShowModal.
    connect(OKButton, &QPushButton::clicked, this, [run, this] {
        run([](kavori::TKAVORIPasswordDialog& d) { d.OKButtonClick(); });
        accept();
    });
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

// The caller keeps ownership of dialog. Clearing the pointer afterwards keeps later signals from
// reaching an object that may be gone. Escape and the close box give false, as Cancel does.
bool TPasswordDialogWindow::ShowModal(kavori::TKAVORIPasswordDialog& dialog) {
    Dialog = &dialog;
    const int result = exec();
    Dialog = nullptr;
    return result == QDialog::Accepted;
}

std::string TPasswordDialogWindow::EditText() const {
    return ToWin1252(Edit->text());
}

void TPasswordDialogWindow::SetEditText(const std::string& text) {
    // The dialog runs its change handler itself after setting the text.
    Setting = true;
    // setText emits textChanged before it returns, so the flag must be up around this call.
    Edit->setText(FromWin1252(text));
    Setting = false;
}

void TPasswordDialogWindow::FocusEdit() {
    Edit->setFocus();
}

void TPasswordDialogWindow::SetAddEnabled(bool value) {
    AddButton->setEnabled(value);
}

void TPasswordDialogWindow::SetRemoveEnabled(bool value) {
    RemoveButton->setEnabled(value);
}

void TPasswordDialogWindow::SetOKEnabled(bool value) {
    OKButton->setEnabled(value);
}

// The parent is looked up when the factory runs, not at installation, so the prompt belongs to the
// window active at that moment; with none active the parent is null.
void InstallComponentsPasswordDialog() {
    kavori::InstallPasswordDialogView([] {
        return std::unique_ptr<kavori::TPasswordDialogView>(new TPasswordDialogWindow(QApplication::activeWindow()));
    });
}

}  // namespace selector
