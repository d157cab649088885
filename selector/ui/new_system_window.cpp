/*
 * Builds the system name dialog and passes its events to the form object it owns. Clicks and
 * showings go through RunHandler to NameForm, which decides what happens; the window itself lays
 * out the controls and selects the text.
 */
#include "selector/ui/new_system_window.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "selector/ui/qt_base.h"

namespace selector {

TNewSystemWindow::TNewSystemWindow(TfrmMain& main, QWidget* parent) : TFormWindow(parent) {
    setObjectName("frmNewSystem");
    setWindowTitle("New System");
    auto* label = new QLabel("System Name", this);
    label->setObjectName("Label1");
    auto* edit = new QLineEdit(this);
    edit->setObjectName("dbedSystemName");
    edit->setMaxLength(30);
    auto* ok = new QPushButton("OK", this);
    ok->setObjectName("btnOK");
    ok->setDefault(true);
    auto* cancel = new QPushButton("Cancel", this);
    cancel->setObjectName("btnCancel");
    cancel->setAutoDefault(false);

    LayOutEditDialog(this, label, edit, ok, cancel);

    // Made after the controls, since the form works on them through this window; FormCreate runs
    // last, once the buttons are connected too.
    NameForm = std::make_unique<TfrmNewSystem>(main, *this);
    connect(ok, &QPushButton::clicked, this, [this] { RunHandler(this, [this] { NameForm->btnOKClick(); }); });
    connect(cancel, &QPushButton::clicked, this, [this] { RunHandler(this, [this] { NameForm->btnCancelClick(); }); });
    InstallFocusColours(this);
    RunHandler(this, [this] { NameForm->FormCreate(); });
}

TNewSystemWindow::~TNewSystemWindow() = default;

void TNewSystemWindow::showEvent(QShowEvent* event) {
    TFormWindow::showEvent(event);
    RunHandler(this, [this] { NameForm->FormShow(); });
    // Selected after FormShow, so that typing replaces the text the form leaves in the edit.
    findChild<QLineEdit*>("dbedSystemName")->selectAll();
}

}  // namespace selector
