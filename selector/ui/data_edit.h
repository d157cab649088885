// Data-aware edits: a line edit, an editable combo box or a plain-text memo bound to one field of
// a dataset. The editor shows the current row's value and follows the dataset; when the focus
// leaves it after a change, the text goes into the field and the row is posted (an error while
// posting is shown in the error box and the row's old value comes back).
#pragma once

#include <functional>
#include <string>

class QWidget;

namespace db {
class TDataSet;
}

namespace selector {

// Binds `editor` (QLineEdit, QComboBox, QPlainTextEdit or QSpinBox) to `fieldName` of `dataSet`; `posted`
// runs after each post of a change. The binding lives as long as the editor.
void BindFieldEditor(QWidget* editor, db::TDataSet* dataSet, const std::string& fieldName,
                     std::function<void()> posted = {});
// An editor that shows `fieldName` of `dataSet` as above but posts nothing: leaving it runs `exit`,
// the form's handler, which reads the text, writes and posts.
void BindFieldDisplay(QWidget* editor, db::TDataSet* dataSet, const std::string& fieldName,
                      std::function<void()> exit);
// The field the editor bound by BindFieldDisplay shows from now on.
void SetDisplayedField(QWidget* editor, const std::string& fieldName);

}  // namespace selector
