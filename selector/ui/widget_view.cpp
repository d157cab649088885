/*
 * Lets a form drive a Qt dialog through control names: a call on a control finds the child widget
 * by its object name, tells its kind by qobject_cast and uses the fitting Qt call. Texts are
 * converted on the way in and out by AnsiToQString and QStringToAnsi, which read the same table.
 * The caption of a tab page belongs to its tab widget, so TabWidgetOf leads from the one to the
 * other. ShowModal blocks until Close or the user ends the dialog, and message and file dialogs
 * open as its children.
 */
#include "selector/ui/widget_view.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <array>
#include <cassert>

#include "engine/storage/codepages.h"

namespace selector::ui {

namespace {

const char16_t* AnsiTable() { return kavori::CodePageToUnicodeTable(1252); }

// The tab widget whose page `page` is, or nullptr.
QTabWidget* TabWidgetOf(QWidget* page) {
    // QTabWidget keeps its pages in an inner QStackedWidget, so the tab widget is the page's
    // grandparent. qobject_cast of a null or foreign parent gives nullptr, which the callers take
    // to mean that the widget is no tab page.
    auto* stack = qobject_cast<QStackedWidget*>(page->parentWidget());
    return stack ? qobject_cast<QTabWidget*>(stack->parentWidget()) : nullptr;
}

// "Projects (*.vrf)|*.VRF|All (*.*)|*.*" -> "Projects (*.vrf);;All (*.*)": the names of the pairs.
QString QtFilter(const std::string& filter) {
    QStringList names;
    const QStringList parts = AnsiToQString(filter).split('|');
    // Even parts are names, odd parts patterns: the example above splits into four and keeps 0 and
    // 2. Qt takes the patterns from the parentheses within a name, so each name has to carry its
    // own.
    for (qsizetype i = 0; i < parts.size(); i += 2) names << parts[i];
    return names.join(";;");
}

}  // namespace

QString AnsiToQString(std::string_view text) {
    const char16_t* table = AnsiTable();
    QString result;
    result.reserve(static_cast<qsizetype>(text.size()));
    // char can be signed: without the cast the byte 0x80 could index the table at -128 instead of
    // 128.
    for (char c : text) result.append(QChar(table[static_cast<uint8_t>(c)]));
    return result;
}

std::string QStringToAnsi(const QString& text) {
    const char16_t* table = AnsiTable();
    std::string result;
    result.reserve(static_cast<size_t>(text.size()));
    for (QChar c : text) {
        char byte = '?';
        // The table runs from byte to character, so the byte is searched for and the lowest match
        // wins. The euro sign U+20AC is found at 128, giving 0x80; a character beyond 16 bits is
        // two QChars and becomes two '?'.
        for (int b = 0; b < 256; ++b) {
            if (table[b] == c.unicode()) {
                byte = static_cast<char>(b);
                break;
            }
        }
        result += byte;
    }
    return result;
}

QWidget* TWidgetView::Control(const std::string& name) const {
    QWidget* widget = Dialog.findChild<QWidget*>(QString::fromStdString(name));
    assert(widget != nullptr && "no control of that name");
    return widget;
}

int TWidgetView::ShowModal() {
    const int result = Dialog.exec();
    // Qt ends a dialog dismissed by Escape with the result 0. A result of mrNone is reported as
    // mrCancel, so the form sees a dismissal as a cancel.
    return result == mrNone ? mrCancel : result;
}

void TWidgetView::Close(int modalResult) { Dialog.done(modalResult); }

void TWidgetView::SetCaption(const std::string& text) { Dialog.setWindowTitle(AnsiToQString(text)); }

void TWidgetView::SetText(const std::string& control, const std::string& text) {
    QWidget* widget = Control(control);
    const QString value = AnsiToQString(text);
    // Check boxes and radio buttons are caught by QAbstractButton. A combo box that is not
    // editable only selects an item with that text, so SetItems must come first; a widget of no
    // listed kind is left as it is.
    if (auto* label = qobject_cast<QLabel*>(widget))
        label->setText(value);
    else if (auto* edit = qobject_cast<QLineEdit*>(widget))
        edit->setText(value);
    else if (auto* button = qobject_cast<QAbstractButton*>(widget))
        button->setText(value);
    else if (auto* combo = qobject_cast<QComboBox*>(widget))
        combo->setCurrentText(value);
    else if (QTabWidget* tabs = TabWidgetOf(widget))
        tabs->setTabText(tabs->indexOf(widget), value);
}

std::string TWidgetView::Text(const std::string& control) const {
    QWidget* widget = Control(control);
    if (auto* label = qobject_cast<QLabel*>(widget)) return QStringToAnsi(label->text());
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) return QStringToAnsi(edit->text());
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) return QStringToAnsi(button->text());
    if (auto* combo = qobject_cast<QComboBox*>(widget)) return QStringToAnsi(combo->currentText());
    if (QTabWidget* tabs = TabWidgetOf(widget)) return QStringToAnsi(tabs->tabText(tabs->indexOf(widget)));
    return {};
}

void TWidgetView::SetHint(const std::string& control, const std::string& text) {
    Control(control)->setToolTip(AnsiToQString(text));
}

void TWidgetView::SetItems(const std::string& control, const std::vector<std::string>& items) {
    auto* combo = qobject_cast<QComboBox*>(Control(control));
    assert(combo != nullptr);
    combo->clear();
    for (const std::string& item : items) combo->addItem(AnsiToQString(item));
}

void TWidgetView::SetVisible(const std::string& control, bool value) {
    QWidget* widget = Control(control);
    // The tab widget itself shows and hides its pages as the user switches, so a page is hidden by
    // way of its tab.
    if (QTabWidget* tabs = TabWidgetOf(widget))
        tabs->setTabVisible(tabs->indexOf(widget), value);
    else
        widget->setVisible(value);
}

void TWidgetView::SetEnabled(const std::string& control, bool value) { Control(control)->setEnabled(value); }

void TWidgetView::SetChecked(const std::string& control, bool value) {
    auto* button = qobject_cast<QAbstractButton*>(Control(control));
    assert(button != nullptr);
    button->setChecked(value);
}

bool TWidgetView::Checked(const std::string& control) const {
    auto* button = qobject_cast<QAbstractButton*>(Control(control));
    assert(button != nullptr);
    return button->isChecked();
}

void TWidgetView::SetFocus(const std::string& control) { Control(control)->setFocus(Qt::OtherFocusReason); }

void TWidgetView::FocusNextControl() {
    QWidget* current = Dialog.focusWidget();
    if (current == nullptr) return;
    // The focus chain is a ring, so the search ends when it is back at current and then leaves the
    // focus alone. It takes a control that Tab can reach, that is enabled and not hidden within
    // the dialog, which leaves out those on a tab page behind the front one.
    for (QWidget* next = current->nextInFocusChain(); next != current; next = next->nextInFocusChain()) {
        if ((next->focusPolicy() & Qt::TabFocus) && next->isVisibleTo(&Dialog) && next->isEnabled()) {
            next->setFocus(Qt::TabFocusReason);
            return;
        }
    }
}

void TWidgetView::ShowPage(const std::string& page) {
    QWidget* widget = Control(page);
    QTabWidget* tabs = TabWidgetOf(widget);
    assert(tabs != nullptr);
    tabs->setCurrentWidget(widget);
}

int TWidgetView::MessageDlg(const std::string& text, TMsgDlgType type, TMsgDlgButtons buttons) {
    // Indexed by the value of TMsgDlgType, so the order must stay that of the enum.
    static constexpr std::array<std::pair<QMessageBox::Icon, const char*>, 4> kKinds{{
        {QMessageBox::Warning, "Warning"},
        {QMessageBox::Critical, "Error"},
        {QMessageBox::Information, "Information"},
        {QMessageBox::Question, "Confirm"},
    }};
    const auto& [icon, title] = kKinds[static_cast<size_t>(type)];
    QMessageBox box(icon, title, AnsiToQString(text), QMessageBox::NoButton, &Dialog);
    const std::pair<TMsgDlgBtn, std::pair<QMessageBox::StandardButton, int>> kButtons[] = {
        {mbYes, {QMessageBox::Yes, mrYes}},
        {mbNo, {QMessageBox::No, mrNo}},
        {mbOK, {QMessageBox::Ok, mrOK}},
        {mbCancel, {QMessageBox::Cancel, mrCancel}},
    };
    for (const auto& [flag, button] : kButtons) {
        if (buttons & flag) box.addButton(button.first);
    }
    const int pressed = box.exec();
    // exec returns the StandardButton that was pressed, so the table is now read the other way:
    // for mbYes | mbNo a press on No gives QMessageBox::No and so mrNo. EscapeResult covers a
    // result that matches none of the four.
    for (const auto& [flag, button] : kButtons) {
        if (pressed == button.first) return button.second;
    }
    return EscapeResult(buttons);
}

bool TWidgetView::OpenFileDialog(TFileDialog& dialog) {
    const QString file = QFileDialog::getOpenFileName(&Dialog, AnsiToQString(dialog.Title),
                                                      AnsiToQString(dialog.InitialDir), QtFilter(dialog.Filter));
    if (file.isEmpty()) return false;
    dialog.FileName = QStringToAnsi(file);
    return true;
}

bool TWidgetView::SaveFileDialog(TFileDialog& dialog) {
    // A dialog object and not getSaveFileName, which has no parameter for the default suffix. When
    // the user cancels, FileName keeps its old value.
    QFileDialog box(&Dialog, AnsiToQString(dialog.Title), AnsiToQString(dialog.InitialDir), QtFilter(dialog.Filter));
    box.setAcceptMode(QFileDialog::AcceptSave);
    box.setDefaultSuffix(AnsiToQString(dialog.DefaultExt));
    box.selectFile(AnsiToQString(dialog.FileName));
    if (box.exec() != QDialog::Accepted || box.selectedFiles().isEmpty()) return false;
    dialog.FileName = QStringToAnsi(box.selectedFiles().first());
    return true;
}

}  // namespace selector::ui
