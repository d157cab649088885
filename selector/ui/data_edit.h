// Data-aware edits: a line edit, an editable combo box or a plain-text memo bound to one field of
// a dataset. The editor shows the current row's value and follows the dataset; when the focus
// leaves it after a change, the text goes into the field and the row is posted (an error while
// posting is shown in the error box and the row's old value comes back).
#pragma once

#include <functional>
#include <string>

#include <QDateEdit>
#include <QString>

#include "selector/shell/main_window.h"

class QLocale;
class QWidget;

namespace db {
class TDataSet;
}

namespace selector {

// A date field's editor, with a calendar: at its minimum date it shows a null date (blank). A blank
// one has no day, month or year to step through, so Tab leaves it as any other control, and a digit
// typed or an arrow pressed into it starts from today's date (the digit then goes into the day).
class TDateFieldEdit : public QDateEdit {
public:
    explicit TDateFieldEdit(QWidget* parent = nullptr);

protected:
    bool focusNextPrevChild(bool next) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool Blank() const { return date() == minimumDate(); }
};

// Binds `editor` (QLineEdit, QComboBox, QPlainTextEdit, QSpinBox or, for a date field,
// TDateFieldEdit) to `fieldName` of `dataSet`; `posted` runs after each post of a change. The
// binding lives as long as the editor; the date editor's minimum date is the field's null.

void BindFieldEditor(QWidget* editor, db::TDataSet* dataSet, const std::string& fieldName,
                     std::function<void()> posted = {});
// The same for an editor of a dialog whose caller posts or cancels the row: a change goes into the
// field when the focus leaves, and the row stays in edit state. A value the field refuses raises
// its error and the field keeps its value.
void BindPendingFieldEditor(QWidget* editor, db::TDataSet* dataSet, const std::string& fieldName);
// The change of the window's focused editor goes into its field, as when the focus leaves it (a
// dialog's OK taken with Enter).
void CommitFocusedEditor(QWidget* window);

// The short date format of `locale` in the notation of TfrmMain::FShortDateFormat ("dd/MM/yyyy" ->
// "dd/mm/yyyy", "d MMM yyyy" -> "d mmm yyyy"), and a format of that notation as a date editor's
// display format.
std::string ShortDateFormatOf(const QLocale& locale);
QString DateEditFormat(const std::string& shortDateFormat);
// The names `locale` gives the months, as Windows-1252 bytes, for TfrmMain::FMonthNames.
TfrmMain::TMonthNames MonthNamesOf(const QLocale& locale);
// An editor that shows `fieldName` of `dataSet` as above but posts nothing: leaving it runs `exit`,
// the form's handler, which reads the text, writes and posts.
void BindFieldDisplay(QWidget* editor, db::TDataSet* dataSet, const std::string& fieldName,
                      std::function<void()> exit);
// The field the editor bound by BindFieldDisplay shows from now on.
void SetDisplayedField(QWidget* editor, const std::string& fieldName);

}  // namespace selector
