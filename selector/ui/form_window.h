// A form's window in Qt: a dialog implementing the form's view over its child widgets and actions,
// found by their object names (the controls' component names). Texts cross as Windows-1252.
#pragma once

#include <QDialog>
#include <QPushButton>
#include <functional>
#include <string>
#include <vector>

#include "selector/shell/forms.h"

namespace selector {

class TFormWindow : public QDialog, public TFormView {
public:
    explicit TFormWindow(QWidget* parent = nullptr);

    // The form's key handler sees every key pressed in the window first (Enter as '\r'); a key it
    // sets to 0 goes no further. Call once the controls exist.
    void SetKeyPreview(std::function<void(char& key)> handler);

    // ---- TFormView -----------------------------------------------------------------------------
    // mrCancel when closed by the close box or Escape.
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

protected:
    // The widget or action of that name; asserts that there is one.
    QObject* Control(const std::string& name) const;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<void(char&)> KeyPreview;
};

// A dialog of one edit: the label and the edit in a row, OK and Cancel at the right below them.
void LayOutEditDialog(QWidget* window, QWidget* label, QWidget* edit, QPushButton* ok, QPushButton* cancel);

}  // namespace selector
