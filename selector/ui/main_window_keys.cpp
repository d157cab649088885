#include "selector/ui/main_window_keys.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QToolBar>
#include <QTreeView>
#include <cassert>

#include "selector/ui/form_window.h"
#include "selector/ui/qt_base.h"
#include "selector/ui/text_codec.h"

namespace selector {

namespace {

using TFocusKind = TfrmMain::TFocusKind;

// The kind the keys see of a focused widget. Plain line edits and buttons are the edits; a combo
// box, a spin box or a date editor keeps its arrows, with which it picks or steps its value.
TFocusKind FocusKindOf(const QWidget* widget) {
    if (widget == nullptr) return TFocusKind::Other;
    if (qobject_cast<const QPlainTextEdit*>(widget) || qobject_cast<const QTextEdit*>(widget)) return TFocusKind::Memo;
    const QWidget* owner = widget->parentWidget();
    const bool part =
        owner != nullptr && (qobject_cast<const QComboBox*>(owner) || qobject_cast<const QAbstractSpinBox*>(owner));
    if ((qobject_cast<const QLineEdit*>(widget) && !part) || qobject_cast<const QAbstractButton*>(widget))
        return TFocusKind::Edit;
    return TFocusKind::Other;
}

// The virtual key of the keys the form handles; 0xFF for every other, and for the arrows with Alt
// (a control's drop-down).
int VirtualKey(int qtKey, Qt::KeyboardModifiers modifiers) {
    if (modifiers.testFlag(Qt::AltModifier) && (qtKey == Qt::Key_Up || qtKey == Qt::Key_Down)) return 0xFF;
    switch (qtKey) {
        case Qt::Key_Up: return TfrmMain::kKeyUp;
        case Qt::Key_Down: return TfrmMain::kKeyDown;
        case Qt::Key_Return:
        case Qt::Key_Enter: return TfrmMain::kKeyReturn;
        default: return 0xFF;
    }
}

// Steps the focus back in the window's tab order (QWidget's step is protected).
struct TFocusStep : QWidget {
    static void Back(QWidget& window) { (window.*(&TFocusStep::focusNextPrevChild))(false); }
};

// Sees the keys of every widget of the application and passes those of its window on. A key
// ignored by its widget goes on to the parents, so the form may see it again; the form only acts
// on the focused control and swallows what it acts on, so a second look changes nothing.
class TMainWindowKeys : public QObject {
public:
    TMainWindowKeys(TFormWindow& window, TfrmMain& form) : QObject(&window), Window(window), Form(form) {
        QApplication::instance()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease) return false;
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget == nullptr || widget->window() != &Window) return false;
        auto* keyEvent = static_cast<QKeyEvent*>(event);
        const bool ctrl = keyEvent->modifiers().testFlag(Qt::ControlModifier);
        if (event->type() == QEvent::KeyRelease) {
            if (keyEvent->isAutoRepeat()) return false;
            // Releasing Ctrl itself leaves it up, whatever the event's modifiers still say.
            const bool held = keyEvent->key() != Qt::Key_Control && ctrl;
            RunHandler(&Window, [this, held] { Form.FormKeyUp(held); });
            return false;
        }
        int key = VirtualKey(keyEvent->key(), keyEvent->modifiers());
        const bool held = ctrl || keyEvent->key() == Qt::Key_Control;
        RunHandler(&Window, [this, &key, held] { Form.FormKeyDown(key, held); });
        if (key == 0) return true;
        char character = 0;
        if (key == TfrmMain::kKeyReturn)
            character = '\r';
        else if (!keyEvent->text().isEmpty())
            character = ToWin1252(keyEvent->text().left(1)).front();
        if (character == 0) return false;
        RunHandler(&Window, [this, &character] { Form.FormKeyPress(character); });
        return character == 0;
    }

private:
    TFormWindow& Window;
    TfrmMain& Form;
};

QAction* HiddenAction(QWidget* owner, const char* name, const char* caption, void (TfrmMain::*handler)(), TfrmMain& form) {
    auto* action = new QAction(caption, owner);
    action->setObjectName(name);
    action->setVisible(false);
    QObject::connect(action, &QAction::triggered, owner,
                     [owner, &form, handler] { RunHandler(owner, [&form, handler] { (form.*handler)(); }); });
    return action;
}

}  // namespace

void InstallMainWindowKeys(TFormWindow& window, TfrmMain& form) {
    new TMainWindowKeys(window, form);
    form.FocusedControlKind = [&window] { return FocusKindOf(window.focusWidget()); };
    form.FocusPreviousControl = [&window] { TFocusStep::Back(window); };
}

void AddHiddenCommands(TFormWindow& window, TfrmMain& form) {
    auto* file = window.findChild<QMenu*>("TBSubmenuItem1");
    auto* edit = window.findChild<QMenu*>("TBSubmenuItem2");
    auto* toolbar = window.findChild<QToolBar*>("TBToolbar2");
    assert(file && edit && toolbar && "the menus and the toolbar are made first");
    file->insertAction(file->actions().value(0),
                       HiddenAction(&window, "NewProjectWizard1", "New Project Wizard", &TfrmMain::NewProjectWizard1Click, form));
    toolbar->insertAction(toolbar->actions().value(0),
                          HiddenAction(&window, "TBItem1", "", &TfrmMain::TBItem1Click, form));
    edit->addAction(HiddenAction(&window, "Trans1", "Trans", &TfrmMain::Trans1Click, form));
    QObject::connect(edit, &QMenu::aboutToShow, &window,
                     [&window, &form] { RunHandler(&window, [&form] { form.EditMenuPopup(); }); });
}

void AttachSchematicPopup(TFormWindow& window, TfrmMain& form) {
    auto* tree = window.findChild<QTreeView*>("tvb");
    assert(tree != nullptr && "the structure tree is made first");
    auto* popup = new QMenu(tree);
    popup->setObjectName("pmSchematic");
    auto* insertBranch = popup->addAction("Insert Branch");
    insertBranch->setObjectName("InsertBranch1");
    QObject::connect(insertBranch, &QAction::triggered, &window,
                     [&window, &form] { RunHandler(&window, [&form] { form.InsertBranch1Click(); }); });
    popup->addAction("Insert Header")->setObjectName("InsertHeader1");
    QObject::connect(popup, &QMenu::aboutToShow, &window,
                     [&window, &form] { RunHandler(&window, [&form] { form.pmSchematicPopup(); }); });
    tree->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(tree, &QWidget::customContextMenuRequested, popup,
                     [tree, popup](const QPoint& at) { popup->popup(tree->viewport()->mapToGlobal(at)); });
}

}  // namespace selector
