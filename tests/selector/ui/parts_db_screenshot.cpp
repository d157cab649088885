// The accessories database on a real X server (Xvfb, platform xcb), on a fresh program folder with
// the Data folder the build makes: the window in editor mode (Tools, "Parts Database") and in
// picker mode (the summary's "Add items from accessories DB"), each saved as a PNG.
//
//   selector_parts_db_screenshot <folder>   (writes parts_db_editor.png and parts_db_picker.png)
//
// Exit status 0 when both pictures were saved and are not blank.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QPixmap>
#include <QPushButton>
#include <QSet>
#include <QTimer>
#include <QWindow>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#include "common/scratch_dir.h"
#include "engine/components/startup.h"
#include "selector/shell/globals.h"
#include "selector/ui/main_window_qt.h"
#include "selector/ui/parts_db_window.h"
#include "selector/ui/qt_base.h"

namespace {

int failures = 0;

void Check(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "parts database screenshot: %s\n", what);
    ++failures;
}

// The window, once the server shows it, saved to `path`; then Done closes it.
void ShootWhenShown(const QString& path) {
    auto* timer = new QTimer;
    timer->setInterval(50);
    QObject::connect(timer, &QTimer::timeout, [timer, path] {
        auto* window = dynamic_cast<selector::TPartsDBWindow*>(QApplication::activeModalWidget());
        if (window == nullptr || window->windowHandle() == nullptr || !window->windowHandle()->isExposed()) return;
        timer->stop();
        timer->deleteLater();
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 700) QApplication::processEvents(QEventLoop::AllEvents, 50);
        QImage image = window->grab().toImage();
        image.setText("Title", window->windowTitle());
        Check(image.save(path, "PNG"), "the picture is not saved");
        QSet<QRgb> colours;
        for (int y = 0; y < image.height(); y += 2)
            for (int x = 0; x < image.width(); x += 2) colours.insert(image.pixel(x, y));
        Check(colours.size() >= 8, "a blank picture");
        window->findChild<QPushButton*>("btnDone")->click();
    });
    timer->start();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(folder);
    kavori::StartupComponents();
    {
        kavori::testing::ScratchDir program;
        std::filesystem::copy(KO_DEFAULT_DATA_DIR, program.Path + "Data", std::filesystem::copy_options::recursive);
        QApplication application(argc, argv);
        selector::InstallQtBase();
        auto main = std::make_unique<selector::TMainWindow>(program.Path);
        selector::TfrmMain& form = main->Form();
        form.ScreenInfo = {1024, 768, 96};
        main->Create();
        main->ShowMain();
        QApplication::processEvents();
        {
            selector::TPartsDBWindow parts(form, main.get());
            form.frmPartsDB = &parts.Form();
            selector::PartsUnlocked = true;

            ShootWhenShown(folder + "/parts_db_editor.png");
            form.TBItem13Click();
            ShootWhenShown(folder + "/parts_db_picker.png");
            form.TBItem15Click();
            form.frmPartsDB = nullptr;
        }
        main.reset();
    }
    kavori::ShutdownComponents();
    return failures == 0 ? 0 : 1;
}
