// The Settings dialog's window (TfrmSettings), and the desktop's money separators.
#pragma once

#include <QLocale>
#include <memory>

#include "selector/shell/main_window.h"
#include "selector/shell/settings_form.h"
#include "selector/ui/form_window.h"

namespace selector {

// The separators of `locale` as Windows-1252 bytes; the narrow no-break space of some locales
// becomes the no-break space 0xA0, any other separator without a byte the default.
db::TFormatSeparators MoneySeparatorsOf(const QLocale& locale);
// The desktop's, which the program gives the main window before it is created.
inline db::TFormatSeparators SystemMoneySeparators() { return MoneySeparatorsOf(QLocale::system()); }

class TSettingsWindow : public TFormWindow {
public:
    // Builds the pages and rows (in layouts: rows that are hidden take no room), makes the form
    // and runs its FormCreate.
    explicit TSettingsWindow(TfrmMain& main, QWidget* parent = nullptr);
    ~TSettingsWindow() override;

    TfrmSettings& Form() { return *SettingsForm; }

protected:
    // Leaving the default pipe length for another control of the window checks it.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::unique_ptr<TfrmSettings> SettingsForm;
};

}  // namespace selector
