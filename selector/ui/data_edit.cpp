/*
 * Ties a Qt editor widget to one field of a dataset, and converts dates and month names between
 * Qt's notation and the engine's. The binding is a child object of the editor and works in both
 * directions: dataset notifications refill the editor through Show, and a focus-out event caught
 * by the event filter runs Post or the caller's exit handler. Two members keep the directions
 * apart: Shown is the field text last put into the editor, so an unchanged text is not written,
 * and Writing holds back refills while Post is at work. Text crosses to the field as Windows-1252,
 * with the system's separators.
 */
#include "selector/ui/data_edit.h"

#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <cassert>

#include "platform/db/dataset.h"
#include "platform/rtl/dates.h"
#include "selector/ui/data_model.h"
#include "selector/ui/qt_base.h"
#include "selector/ui/settings_window.h"
#include "selector/ui/text_codec.h"

namespace selector {

namespace {

// A date editor's text is the engine's day number of its date; empty at its minimum (null).
QString DateEditorText(const QDateEdit& editor) {
    const QDate date = editor.date();
    int32_t dayNumber = 0;
    if (date == editor.minimumDate() || !rtl::TryDateToDayNumber(date.year(), date.month(), date.day(), dayNumber))
        return {};
    return QString::number(dayNumber);
}

// The inverse of DateEditorText. Text that is no whole number, such as the empty text of a null,
// or a day number without a date puts the editor at its minimum.
void SetDateEditorText(QDateEdit& editor, const QString& text) {
    int year = 0, month = 0, day = 0;
    bool number = false;
    const int dayNumber = text.toInt(&number);
    if (number && rtl::TryDayNumberToDate(dayNumber, year, month, day))
        editor.setDate(QDate(year, month, day));
    else
        editor.setDate(editor.minimumDate());
}

// The last cast is unchecked, so callers pass only widgets that IsFieldEditor accepts. A spin box
// gives its bare number, without prefix, suffix or digit grouping.
QString EditorText(QWidget* editor) {
    if (auto* date = qobject_cast<QDateEdit*>(editor)) return DateEditorText(*date);
    if (auto* line = qobject_cast<QLineEdit*>(editor)) return line->text();
    if (auto* combo = qobject_cast<QComboBox*>(editor)) return combo->currentText();
    if (auto* spin = qobject_cast<QSpinBox*>(editor)) return QString::number(spin->value());
    return static_cast<QPlainTextEdit*>(editor)->toPlainText();
}

// Takes the same widgets as EditorText. A combo box must be editable, since setEditText does
// nothing without a line edit; a spin box takes text that is no number as 0, moved into its range.
void SetEditorText(QWidget* editor, const QString& text) {
    if (auto* date = qobject_cast<QDateEdit*>(editor))
        SetDateEditorText(*date, text);
    else if (auto* line = qobject_cast<QLineEdit*>(editor))
        line->setText(text);
    else if (auto* combo = qobject_cast<QComboBox*>(editor))
        combo->setEditText(text);
    else if (auto* spin = qobject_cast<QSpinBox*>(editor))
        spin->setValue(text.toInt());
    else
        static_cast<QPlainTextEdit*>(editor)->setPlainText(text);
}

// qobject_cast goes by what the object is at that moment: once the destructor of the editor class
// has run, the widget no longer matches. The event filter relies on this.
bool IsFieldEditor(QWidget* editor) {
    return qobject_cast<QLineEdit*>(editor) || qobject_cast<QComboBox*>(editor) || qobject_cast<QPlainTextEdit*>(editor) ||
           qobject_cast<QSpinBox*>(editor) || qobject_cast<QDateEdit*>(editor);
}

// Owned by the editor as its QObject child. It declares no Q_OBJECT, so it is looked up by object
// name and dynamic_cast, not by qobject_cast.
class TFieldEditorBinding : public QObject, public db::TDataLink {
public:
    TFieldEditorBinding(QWidget* editor, db::TDataSet* dataSet, std::string fieldName, std::function<void()> posted,
                        bool postOnExit, std::function<void()> exit = {})
        : QObject(editor),
          Editor(editor),
          FieldName(std::move(fieldName)),
          Posted(std::move(posted)),
          PostOnExit(postOnExit),
          Exit(std::move(exit)) {
        // SetDisplayedField finds the binding under this name.
        setObjectName("fieldBinding");
        Source.SetDataSet(dataSet);
        SetDataSource(&Source);
        editor->installEventFilter(this);
        Show();
    }
    // Runs while the editor is being destroyed: it is not shown to any more.
    ~TFieldEditorBinding() override {
        Editor = nullptr;
        // Source is a member and is destroyed before the TDataLink base, so the link lets go of it
        // here, while it still exists.
        SetDataSource(nullptr);
    }

protected:
    void ActiveChanged() override { Show(); }
    // The field passed is not looked at: a change reported for another field refills this editor
    // too.
    void RecordChanged(const db::TField*) override { Show(); }

    // A filter runs before the editor's own handling of the event; returning false lets that
    // handling follow.
    bool eventFilter(QObject*, QEvent* event) override {
        // An editor being destroyed loses its focus too; it is no editor any more by then.
        if (event->type() == QEvent::FocusOut && Editor != nullptr && IsFieldEditor(Editor))
            RunHandler(Editor, [this] { Exit ? Exit() : Post(); });
        return false;
    }

public:
    // Text typed but not yet written is replaced along with Shown, so it cannot end up in the new
    // field.
    void SetFieldName(const std::string& fieldName) {
        FieldName = fieldName;
        Show();
    }

private:
    // Looked up by name at each call, so no field pointer is kept while the dataset is closed or
    // the name changes.
    db::TField* Field() const {
        db::TDataSet* dataSet = DataSet();
        if (dataSet == nullptr || !dataSet->Active()) return nullptr;
        return dataSet->FindField(FieldName);
    }

    // The field's text of the current row; empty without one.
    QString FieldText() const {
        db::TField* field = Field();
        if (field == nullptr || DataSet()->IsEmpty()) return {};
        return FromWin1252(field->DisplayText(SystemMoneySeparators()));
    }

    void Show() {
        if (Writing || Editor == nullptr) return;
        // A text column takes no more characters than it holds: none is cut off unseen.
        if (auto* line = qobject_cast<QLineEdit*>(Editor)) {
            const db::TField* field = Field();
            const bool text =
                field != nullptr && (field->DataType == db::ftString || field->DataType == db::ftFixedChar);
            // Set anew each time because SetFieldName can switch the type: a text column of size
            // 40 limits the edit to 40 characters, and a number field after it gets back 32767,
            // Qt's default.
            line->setMaxLength(text && field->Size > 0 ? field->Size : 32767);
        }
        Shown = FieldText();
        SetEditorText(Editor, Shown);
    }

    // Writes the text only if it differs from Shown: with "12" shown and "15" typed, the row goes
    // into edit state, takes "15" and is posted if PostOnExit is set. Needs a live Editor, which
    // the event filter checks.
    void Post() {
        db::TField* field = Field();
        const QString text = EditorText(Editor);
        if (field == nullptr || DataSet()->IsEmpty() || text == Shown) return;
        db::TDataSet* dataSet = DataSet();
        Writing = true;
        try {
            // A row already being edited or inserted is used as it is, so with PostOnExit its
            // other pending changes are posted too.
            if (dataSet->State() != db::dsEdit && dataSet->State() != db::dsInsert) dataSet->Edit();
            // A blank date becomes null through Clear; empty text from the other editors goes to
            // the field as text.
            if (text.isEmpty() && qobject_cast<QDateEdit*>(Editor))
                field->Clear();
            else
                field->SetUserText(ToWin1252(text), SystemMoneySeparators());
            if (PostOnExit) dataSet->Post();
        } catch (...) {
            // A pending row keeps the edits made before; only the refused text goes.
            if (PostOnExit && (dataSet->State() == db::dsEdit || dataSet->State() == db::dsInsert)) dataSet->Cancel();
            // Reset before Show, which otherwise returns at once and leaves the refused text in
            // the editor.
            Writing = false;
            Show();
            throw;
        }
        // Show then takes the field's own formatting of the new value as the next Shown.
        Writing = false;
        Show();
        if (Posted) Posted();
    }

    QWidget* Editor;
    std::string FieldName;
    std::function<void()> Posted;
    bool PostOnExit;
    // When set, it replaces Post altogether, so Posted and PostOnExit have no effect.
    std::function<void()> Exit;
    db::TDataSource Source{nullptr};
    QString Shown;
    bool Writing = false;
};

}  // namespace

TDateFieldEdit::TDateFieldEdit(QWidget* parent) : QDateEdit(parent) {
    setCalendarPopup(true);
    // Shown by Qt at the minimum date. It is a space because an empty text would switch this
    // feature off.
    setSpecialValueText(" ");
}

bool TDateFieldEdit::focusNextPrevChild(bool next) {
    // QDateTimeEdit's own step goes from section to section, and a blank date would keep the focus.
    return Blank() ? QWidget::focusNextPrevChild(next) : QDateEdit::focusNextPrevChild(next);
}

void TDateFieldEdit::keyPressEvent(QKeyEvent* event) {
    const bool modified = event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    const bool digit = event->text().size() == 1 && event->text().front().isDigit();
    const bool step = event->key() == Qt::Key_Up || event->key() == Qt::Key_Down || event->key() == Qt::Key_PageUp ||
                      event->key() == Qt::Key_PageDown;
    if (!Blank() || modified || (!digit && !step)) {
        QDateEdit::keyPressEvent(event);
        return;
    }
    setDate(QDate::currentDate());
    // The blank text had no section to select; now the first one of the display format is, which
    // is the day in dd/MM/yyyy.
    setCurrentSectionIndex(0);
    setSelectedSection(currentSection());
    // A digit replaces the selected section; for an arrow or page key, today's date is the whole
    // effect.
    if (digit) QDateEdit::keyPressEvent(event);
}

void BindFieldEditor(QWidget* editor, db::TDataSet* dataSet, const std::string& fieldName,
                     std::function<void()> posted) {
    assert(IsFieldEditor(editor));
    assert((!qobject_cast<QDateEdit*>(editor) || dynamic_cast<TDateFieldEdit*>(editor)) &&
           "a date field's editor shows its null date blank");
    // The constructor makes the editor the parent, which deletes the binding.
    new TFieldEditorBinding(editor, dataSet, fieldName, std::move(posted), true);
}

void BindPendingFieldEditor(QWidget* editor, db::TDataSet* dataSet, const std::string& fieldName) {
    assert(IsFieldEditor(editor));
    // With PostOnExit false, Post neither posts nor cancels the row.
    new TFieldEditorBinding(editor, dataSet, fieldName, {}, false);
}

void CommitFocusedEditor(QWidget* window) {
    QWidget* focused = window->focusWidget();
    if (focused == nullptr) return;
    // The event takes the same path through the filter without moving the focus. sendEvent is
    // synchronous, so the handler has finished when this returns.
    QFocusEvent leave(QEvent::FocusOut, Qt::OtherFocusReason);
    QApplication::sendEvent(focused, &leave);
}

std::string ShortDateFormatOf(const QLocale& locale) {
    // Qt writes months with a capital M because its small m means minutes.
    return ToWin1252(locale.dateFormat(QLocale::ShortFormat).replace('M', 'm'));
}

TfrmMain::TMonthNames MonthNamesOf(const QLocale& locale) {
    TfrmMain::TMonthNames names;
    for (int month = 1; month <= 12; ++month) {
        // QLocale counts months from 1, the arrays from 0: January is month 1 at index 0.
        names.Short[static_cast<size_t>(month - 1)] = ToWin1252(locale.monthName(month, QLocale::ShortFormat));
        names.Long[static_cast<size_t>(month - 1)] = ToWin1252(locale.monthName(month, QLocale::LongFormat));
    }
    return names;
}

QString DateEditFormat(const std::string& shortDateFormat) {
    // Each m turns into a month letter, so the format must hold no minutes.
    return FromWin1252(shortDateFormat).replace('m', 'M');
}

void BindFieldDisplay(QWidget* editor, db::TDataSet* dataSet, const std::string& fieldName,
                      std::function<void()> exit) {
    // Without a handler, leaving the editor would run Post and write the field.
    assert(qobject_cast<QLineEdit*>(editor) && exit);
    new TFieldEditorBinding(editor, dataSet, fieldName, {}, true, std::move(exit));
}

void SetDisplayedField(QWidget* editor, const std::string& fieldName) {
    // The editor must already be bound: the assert below is gone in release builds, and the
    // pointer is used right after it.
    auto* binding = dynamic_cast<TFieldEditorBinding*>(editor->findChild<QObject*>("fieldBinding", Qt::FindDirectChildrenOnly));
    assert(binding != nullptr);
    binding->SetFieldName(fieldName);
}

}  // namespace selector
