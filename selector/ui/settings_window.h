// The Settings dialog's window (TfrmSettings), and the desktop's money separators.
#pragma once

#include <QDialog>
#include <QLocale>

#include "selector/shell/main_window.h"
#include "selector/ui/widget_view.h"

namespace selector::ui {

// The separators of `locale` as Windows-1252 bytes; a separator without one (the narrow
// no-break space of some locales) becomes the no-break space 0xA0, else the default.
TfrmMain::TMoneySeparators MoneySeparatorsOf(const QLocale& locale);
// The desktop's: what the main window shows money with.
inline TfrmMain::TMoneySeparators SystemMoneySeparators() { return MoneySeparatorsOf(QLocale::system()); }

class TSettingsWindow : public QDialog {
    Q_OBJECT
public:
    // The window's controls carry the form's control names; the form is attached after it is
    // made on View().
    explicit TSettingsWindow(QWidget* parent = nullptr);

    TFormView& View() { return FormView; }
    void Attach(TfrmSettings& form) { Form = &form; }

protected:
    // An edit turns white while it has the focus and takes the button-face colour again when the
    // focus moves on; leaving the default pipe length checks it.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    TWidgetView FormView{*this};
    TfrmSettings* Form = nullptr;
};

}  // namespace selector::ui
