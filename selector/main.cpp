// kesvrf, the selector: the data access components, the application object and the program block.
//
// With KO_SCREENSHOT set to a file name, the main window is saved there as a PNG (its title in
// the image's text "Title") once it has been shown, and then closed: how `make screenshot` and its
// test take a picture of the real program.
#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QTimer>
#include <string>
#include <vector>

#include "engine/components/startup.h"
#include "selector/shell/globals.h"
#include "selector/ui/main_window_qt.h"
#include "selector/ui/password_dialog_window.h"
#include "selector/ui/program.h"
#include "selector/ui/qt_base.h"
#include "selector/ui/startup_windows.h"

namespace {

void SaveScreenshotThenClose(selector::TMainWindow* window, const QString& path) {
    QTimer::singleShot(500, window, [window, path] {
        QImage image = window->grab().toImage();
        image.setText("Title", window->windowTitle());
        if (!image.save(path, "PNG")) qWarning("cannot write %s", qPrintable(path));
        window->Form().Exit1Click();
    });
}

}  // namespace

int main(int argc, char** argv) {
    kavori::StartupComponents();
    int result = 0;
    {
        QApplication application(argc, argv);
        selector::InstallQtBase();
        selector::InstallComponentsPasswordDialog();
        std::vector<std::string> arguments(argv + 1, argv + argc);
        selector::TSelectorProgram program(selector::GetAppPath(), arguments, selector::PrimaryScreenInfo());
        if (program.Start()) {
            const QString screenshot = qEnvironmentVariable("KO_SCREENSHOT");
            if (!screenshot.isEmpty()) SaveScreenshotThenClose(program.MainWindow(), screenshot);
            result = program.Run();
        }
    }
    kavori::ShutdownComponents();
    return result;
}
