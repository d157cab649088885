/*
 * Lets form code work its controls by object name and with Windows-1252 texts, while the widgets
 * underneath are Qt's. Each setter or getter finds the object through Control, tries the Qt
 * classes it may belong to and converts the text on the way. Tab sheets are a case of their own,
 * as their caption and visibility belong to the tab widget around them. Modal results, key preview
 * and file dialogs are likewise mapped from Qt's conventions to those of the forms.
 */
#include "selector/ui/form_window.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTextEdit>
#include <cassert>

#include "selector/ui/message_box.h"
#include "selector/ui/qt_base.h"
#include "selector/ui/text_codec.h"

namespace selector {

namespace {

// "Project (*.vrf)|*.VRF|All|*.*" -> "Project (*.vrf) (*.VRF);;All (*.*)".
QString QtFilter(const std::string& filter) {
    const QStringList parts = FromWin1252(filter).split('|');
    QStringList filters;
    // Takes the parts in pairs of caption and patterns; a last part without a partner is dropped.
    // Qt separates patterns by spaces, so "*.a;*.b" becomes "*.a *.b".
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2)
        filters << parts[i] + " (" + QString(parts[i + 1]).replace(';', ' ') + ")";
    return filters.join(";;");
}

// The tab widget whose page `widget` is, or nullptr.
QTabWidget* TabsOfPage(QWidget* widget) {
    // QTabWidget keeps its pages in an inner QStackedWidget, so the tab widget is the page's
    // grandparent. Null and widgets that are no page give nullptr.
    auto* stack = widget ? qobject_cast<QStackedWidget*>(widget->parentWidget()) : nullptr;
    return stack ? qobject_cast<QTabWidget*>(stack->parentWidget()) : nullptr;
}

// Returns false when the user cancels, with `dialog` unchanged; otherwise its FileName becomes the
// full chosen path.
bool RunFileDialog(QWidget* parent, TFileDialog& dialog, bool save) {
    const QString start = FromWin1252(dialog.InitialDir.empty() ? dialog.FileName
                                                                 : dialog.InitialDir + "/" + dialog.FileName);
    const QString title = FromWin1252(dialog.Title);
    const QString chosen = save ? QFileDialog::getSaveFileName(parent, title, start, QtFilter(dialog.Filter))
                                : QFileDialog::getOpenFileName(parent, title, start, QtFilter(dialog.Filter));
    if (chosen.isEmpty()) return false;
    dialog.FileName = ToWin1252(chosen);
    // The default extension is added only to a name without one: with "vrf", "plan" becomes
    // "plan.vrf" while "plan.txt" stays.
    if (save && !dialog.DefaultExt.empty() && QFileInfo(chosen).suffix().isEmpty())
        dialog.FileName += "." + dialog.DefaultExt;
    return true;
}

}  // namespace

TFormWindow::TFormWindow(QWidget* parent) : QDialog(parent) {}

// Filters are installed on the controls that exist at this moment, nested ones included, so call
// it after the form is built; a control added later gets no filter.
void TFormWindow::SetKeyPreview(std::function<void(char& key)> handler) {
    KeyPreview = std::move(handler);
    installEventFilter(this);
    for (QWidget* child : findChildren<QWidget*>()) child->installEventFilter(this);
}

// Offers each typed character to the handler before the control sees it. A handler swallows the
// key by setting it to 0; any other value it stores is not passed on, and the control receives the
// original event.
bool TFormWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress && KeyPreview) {
        auto* keyEvent = static_cast<QKeyEvent*>(event);
        char key = 0;
        // Both Enter keys arrive as '\r', whatever text the event carries.
        if (keyEvent->key() == Qt::Key_Return || keyEvent->key() == Qt::Key_Enter)
            key = '\r';
        else if (!keyEvent->text().isEmpty())
            key = ToWin1252(keyEvent->text().left(1)).front();
        if (key != 0) {
            RunHandler(this, [this, &key] { KeyPreview(key); });
            if (key == 0) return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// Searches all descendants by object name, actions and menus included. The name has to exist; the
// assertion catches a wrong one in debug builds.
QObject* TFormWindow::Control(const std::string& name) const {
    QObject* control = findChild<QObject*>(QString::fromStdString(name));
    assert(control != nullptr && "no control of that name");
    return control;
}

int TFormWindow::ShowModal() {
    const int result = exec();
    // Escape and the window's close button end a QDialog with Rejected, which is 0, so Close(0)
    // also comes back as mrCancel.
    return result == QDialog::Rejected ? mrCancel : result;
}

void TFormWindow::Close(int modalResult) {
    done(modalResult);
}

void TFormWindow::SetCaption(const std::string& text) {
    setWindowTitle(FromWin1252(text));
}

void TFormWindow::SetText(const std::string& control, const std::string& text) {
    QObject* object = Control(control);
    const QString value = FromWin1252(text);
    if (auto* label = qobject_cast<QLabel*>(object)) {
        label->setText(value);
    } else if (auto* button = qobject_cast<QAbstractButton*>(object)) {
        button->setText(value);
    } else if (auto* edit = qobject_cast<QLineEdit*>(object)) {
        edit->setText(value);
    } else if (auto* textEdit = qobject_cast<QTextEdit*>(object)) {
        textEdit->setPlainText(value);
    } else if (auto* plain = qobject_cast<QPlainTextEdit*>(object)) {
        plain->setPlainText(value);
    } else if (auto* group = qobject_cast<QGroupBox*>(object)) {
        group->setTitle(value);
    } else if (auto* action = qobject_cast<QAction*>(object)) {
        action->setText(value);
    } else if (auto* combo = qobject_cast<QComboBox*>(object)) {
        // Changes the edit field only; the list of items stays as it is.
        combo->setEditText(value);
    } else if (QTabWidget* tabs = TabsOfPage(qobject_cast<QWidget*>(object))) {
        tabs->setTabText(tabs->indexOf(static_cast<QWidget*>(object)), value);
    } else {
        assert(false && "a control without a text");
    }
}

std::string TFormWindow::Text(const std::string& control) const {
    QObject* object = Control(control);
    if (auto* edit = qobject_cast<QLineEdit*>(object)) return ToWin1252(edit->text());
    if (auto* textEdit = qobject_cast<QTextEdit*>(object)) return ToWin1252(textEdit->toPlainText());
    if (auto* plain = qobject_cast<QPlainTextEdit*>(object)) return ToWin1252(plain->toPlainText());
    if (auto* combo = qobject_cast<QComboBox*>(object)) return ToWin1252(combo->currentText());
    if (auto* label = qobject_cast<QLabel*>(object)) return ToWin1252(label->text());
    if (auto* button = qobject_cast<QAbstractButton*>(object)) return ToWin1252(button->text());
    if (auto* action = qobject_cast<QAction*>(object)) return ToWin1252(action->text());
    assert(false && "a control without a text");
    return {};
}

void TFormWindow::SetHint(const std::string& control, const std::string& text) {
    QObject* object = Control(control);
    // An action is a QObject but no widget, so it needs its own branch; whatever else bears the
    // name must be a widget for the cast to hold. SetEnabled relies on the same rule.
    if (auto* action = qobject_cast<QAction*>(object))
        action->setToolTip(FromWin1252(text));
    else
        static_cast<QWidget*>(object)->setToolTip(FromWin1252(text));
}

void TFormWindow::SetItems(const std::string& control, const std::vector<std::string>& items) {
    auto* combo = qobject_cast<QComboBox*>(Control(control));
    assert(combo != nullptr);
    // clear() empties the edit field as well, so what the user typed is kept and put back. A combo
    // box that is not editable does not get its selection back: it lands on the first new item.
    const QString current = combo->currentText();
    combo->clear();
    for (const std::string& item : items) combo->addItem(FromWin1252(item));
    if (combo->isEditable()) combo->setEditText(current);
}

void TFormWindow::SetVisible(const std::string& control, bool value) {
    QObject* object = Control(control);
    if (auto* action = qobject_cast<QAction*>(object)) {
        action->setVisible(value);
        return;
    }
    // A menu shows or hides its entry in the menu bar or its parent menu.
    if (auto* menu = qobject_cast<QMenu*>(object)) {
        // QMenu is a widget too, so this has to come before the general case, where setVisible
        // would pop the menu up.
        menu->menuAction()->setVisible(value);
        return;
    }
    auto* widget = static_cast<QWidget*>(object);
    // A tab sheet shows or hides its tab.
    if (QTabWidget* tabs = TabsOfPage(widget))
        tabs->setTabVisible(tabs->indexOf(widget), value);
    else
        widget->setVisible(value);
}

void TFormWindow::SetEnabled(const std::string& control, bool value) {
    QObject* object = Control(control);
    if (auto* action = qobject_cast<QAction*>(object))
        action->setEnabled(value);
    else
        static_cast<QWidget*>(object)->setEnabled(value);
}

// A changed state emits toggled, but not clicked or triggered, so slots connected to those two do
// not run.
void TFormWindow::SetChecked(const std::string& control, bool value) {
    QObject* object = Control(control);
    if (auto* action = qobject_cast<QAction*>(object)) {
        action->setChecked(value);
    } else {
        auto* button = qobject_cast<QAbstractButton*>(object);
        assert(button != nullptr);
        button->setChecked(value);
    }
}

bool TFormWindow::Checked(const std::string& control) const {
    QObject* object = Control(control);
    if (auto* action = qobject_cast<QAction*>(object)) return action->isChecked();
    auto* button = qobject_cast<QAbstractButton*>(object);
    assert(button != nullptr);
    return button->isChecked();
}

void TFormWindow::SetFocus(const std::string& control) {
    auto* widget = static_cast<QWidget*>(Control(control));
    // A control on a page not shown brings its page up: a hidden control takes no focus.
    for (QWidget* page = widget; page != nullptr && page != this; page = page->parentWidget()) {
        if (QTabWidget* tabs = TabsOfPage(page)) tabs->setCurrentWidget(page);
    }
    widget->setFocus();
}

void TFormWindow::FocusNextControl() {
    focusNextChild();
}

void TFormWindow::ShowPage(const std::string& page) {
    auto* widget = qobject_cast<QWidget*>(Control(page));
    QTabWidget* tabs = TabsOfPage(widget);
    assert(tabs != nullptr && "no tab sheet of that name");
    // setCurrentWidget accepts only a page of this very tab widget, which TabsOfPage has just
    // established.
    tabs->setCurrentWidget(widget);
}

int TFormWindow::MessageDlg(const std::string& text, TMsgDlgType type, TMsgDlgButtons buttons) {
    return ShowMessageBox(this, text, type, buttons);
}

bool TFormWindow::OpenFileDialog(TFileDialog& dialog) {
    return RunFileDialog(this, dialog, false);
}

bool TFormWindow::SaveFileDialog(TFileDialog& dialog) {
    return RunFileDialog(this, dialog, true);
}

// Puts label and edit side by side, with the buttons below across both columns, pushed right by
// the stretch. The layout belongs to `window`, which also becomes the parent of the widgets added,
// so nothing here is deleted by hand.
void LayOutEditDialog(QWidget* window, QWidget* label, QWidget* edit, QPushButton* ok, QPushButton* cancel) {
    auto* grid = new QGridLayout(window);
    grid->addWidget(label, 0, 0);
    grid->addWidget(edit, 0, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    grid->addLayout(buttons, 1, 0, 1, 2);
}

}  // namespace selector
