// The windows of the start-up: the splash window and the "Screen Size Warning".
#pragma once

#include <memory>
#include <string>

#include "selector/shell/startup.h"
#include "selector/ui/form_window.h"

namespace selector {

// The primary screen's logical size and its logical pixels per inch, rounded.
TScreenInfo PrimaryScreenInfo();

// The splash window: frameless, on top, centred, a picture drawn by the program with its fuchsia
// background masked out, and the four labels of the form.
class TSplashWindow : public TFormWindow {
public:
    TSplashWindow(const std::string& programFolder, const TScreenInfo& screen, QWidget* parent = nullptr);
    ~TSplashWindow() override;

    TSplashScreen& Form() { return *SplashForm; }
    // Shows the window without waiting (FormShow runs, the labels take their places) and paints it.
    void ShowSplash();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::unique_ptr<TSplashScreen> SplashForm;
};

// "Screen Size Warning": the fixed English texts, the current resolution and DPI, OK.
class TResWarningWindow : public TFormWindow {
public:
    TResWarningWindow(const TScreenInfo& screen, QWidget* parent = nullptr);
    ~TResWarningWindow() override;

    TfrmResWarning& Form() { return *WarningForm; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::unique_ptr<TfrmResWarning> WarningForm;
};

}  // namespace selector
