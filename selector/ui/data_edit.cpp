#include "selector/ui/data_edit.h"

#include <QComboBox>
#include <QEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <cassert>

#include "platform/db/dataset.h"
#include "selector/ui/data_model.h"
#include "selector/ui/qt_base.h"
#include "selector/ui/settings_window.h"
#include "selector/ui/text_codec.h"

namespace selector {

namespace {

QString EditorText(QWidget* editor) {
    if (auto* line = qobject_cast<QLineEdit*>(editor)) return line->text();
    if (auto* combo = qobject_cast<QComboBox*>(editor)) return combo->currentText();
    if (auto* spin = qobject_cast<QSpinBox*>(editor)) return QString::number(spin->value());
    return static_cast<QPlainTextEdit*>(editor)->toPlainText();
}

void SetEditorText(QWidget* editor, const QString& text) {
    if (auto* line = qobject_cast<QLineEdit*>(editor))
        line->setText(text);
    else if (auto* combo = qobject_cast<QComboBox*>(editor))
        combo->setEditText(text);
    else if (auto* spin = qobject_cast<QSpinBox*>(editor))
        spin->setValue(text.toInt());
    else
        static_cast<QPlainTextEdit*>(editor)->setPlainText(text);
}

class TFieldEditorBinding : public QObject, public db::TDataLink {
public:
    TFieldEditorBinding(QWidget* editor, db::TDataSet* dataSet, std::string fieldName, std::function<void()> posted,
                        std::function<void()> exit = {})
        : QObject(editor), Editor(editor), FieldName(std::move(fieldName)), Posted(std::move(posted)),
          Exit(std::move(exit)) {
        setObjectName("fieldBinding");
        Source.SetDataSet(dataSet);
        SetDataSource(&Source);
        editor->installEventFilter(this);
        Show();
    }
    // Runs while the editor is being destroyed: it is not shown to any more.
    ~TFieldEditorBinding() override {
        Editor = nullptr;
        SetDataSource(nullptr);
    }

protected:
    void ActiveChanged() override { Show(); }
    void RecordChanged(const db::TField*) override { Show(); }

    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::FocusOut && Editor != nullptr) RunHandler(Editor, [this] { Exit ? Exit() : Post(); });
        return false;
    }

public:
    void SetFieldName(const std::string& fieldName) {
        FieldName = fieldName;
        Show();
    }

private:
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
        Shown = FieldText();
        SetEditorText(Editor, Shown);
    }

    void Post() {
        db::TField* field = Field();
        const QString text = EditorText(Editor);
        if (field == nullptr || DataSet()->IsEmpty() || text == Shown) return;
        db::TDataSet* dataSet = DataSet();
        Writing = true;
        try {
            if (dataSet->State() != db::dsEdit && dataSet->State() != db::dsInsert) dataSet->Edit();
            field->SetAsString(ToWin1252(text));
            dataSet->Post();
        } catch (...) {
            if (dataSet->State() == db::dsEdit || dataSet->State() == db::dsInsert) dataSet->Cancel();
            Writing = false;
            Show();
            throw;
        }
        Writing = false;
        Show();
        if (Posted) Posted();
    }

    QWidget* Editor;
    std::string FieldName;
    std::function<void()> Posted;
    std::function<void()> Exit;
    db::TDataSource Source{nullptr};
    QString Shown;
    bool Writing = false;
};

}  // namespace

void BindFieldEditor(QWidget* editor, db::TDataSet* dataSet, const std::string& fieldName,
                     std::function<void()> posted) {
    assert(qobject_cast<QLineEdit*>(editor) || qobject_cast<QComboBox*>(editor) ||
           qobject_cast<QPlainTextEdit*>(editor) || qobject_cast<QSpinBox*>(editor));
    new TFieldEditorBinding(editor, dataSet, fieldName, std::move(posted));
}

void BindFieldDisplay(QWidget* editor, db::TDataSet* dataSet, const std::string& fieldName,
                      std::function<void()> exit) {
    assert(qobject_cast<QLineEdit*>(editor) && exit);
    new TFieldEditorBinding(editor, dataSet, fieldName, {}, std::move(exit));
}

void SetDisplayedField(QWidget* editor, const std::string& fieldName) {
    auto* binding = dynamic_cast<TFieldEditorBinding*>(editor->findChild<QObject*>("fieldBinding", Qt::FindDirectChildrenOnly));
    assert(binding != nullptr);
    binding->SetFieldName(fieldName);
}

}  // namespace selector
