// A form's view on a Qt dialog: the form's controls are the dialog's child widgets of the same
// object name (labels, edits, buttons, check boxes, radio buttons, combo boxes, the pages of a
// tab widget), texts are converted between the records' Windows-1252 bytes and Unicode here.
#pragma once

#include <QDialog>
#include <QString>
#include <string>
#include <string_view>

#include "selector/shell/forms.h"

namespace selector::ui {

// Windows-1252 bytes to Unicode and back, by the project's own code-page table; a character
// without a byte becomes '?'.
QString AnsiToQString(std::string_view text);
std::string QStringToAnsi(const QString& text);

class TWidgetView : public TFormView {
public:
    explicit TWidgetView(QDialog& dialog) : Dialog(dialog) {}

    int ShowModal() override;
    void Close(int modalResult) override;
    void SetCaption(const std::string& text) override;
    void SetText(const std::string& control, const std::string& text) override;
    std::string Text(const std::string& control) const override;
    void SetHint(const std::string& control, const std::string& text) override;
    void SetItems(const std::string& control, const std::vector<std::string>& items) override;
    void SetVisible(const std::string& control, bool value) override;
    void SetEnabled(const std::string& control, bool value) override;
    void SetChecked(const std::string& control, bool value) override;
    bool Checked(const std::string& control) const override;
    void SetFocus(const std::string& control) override;
    void FocusNextControl() override;
    void ShowPage(const std::string& page) override;
    int MessageDlg(const std::string& text, TMsgDlgType type, TMsgDlgButtons buttons) override;
    bool OpenFileDialog(TFileDialog& dialog) override;
    bool SaveFileDialog(TFileDialog& dialog) override;

    // The child widget of that object name; asserts that there is one.
    QWidget* Control(const std::string& name) const;

private:
    QDialog& Dialog;
};

}  // namespace selector::ui
