// The selector's program block: one copy per program folder, the screen test, the splash window,
// the forms in their creation order, the message loop, and the forms freed in the reverse order.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "selector/shell/startup.h"

namespace selector {

class TMainWindow;
class TSplashWindow;

class TSelectorProgram {
public:
    // The program in `programFolder` (with its trailing '/') with its command-line arguments, on
    // a screen of that size. The application object must exist.
    TSelectorProgram(std::string programFolder, std::vector<std::string> arguments, const TScreenInfo& screen);
    // The forms go, the last created first, so the main window goes last.
    ~TSelectorProgram();

    // Up to the message loop: false when the program is to end at once (another copy runs in the
    // folder, or the screen is too small and the warning was shown).
    bool Start();
    // Shows the main window and runs the message loop until it closes; the exit code.
    int Run();

    TMainWindow* MainWindow() const { return Main; }
    TSplashWindow* Splash() const { return SplashWindow.get(); }

private:
    std::string ProgramFolder;
    std::vector<std::string> Arguments;
    TScreenInfo ScreenInfo;
    std::unique_ptr<TSingleInstance> Instance;
    std::unique_ptr<TSplashWindow> SplashWindow;
    TApplicationForms Forms;
    TMainWindow* Main = nullptr;
};

}  // namespace selector
