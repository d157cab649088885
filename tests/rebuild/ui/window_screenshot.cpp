// The rebuild window on a real X server (Xvfb, platform xcb): a run over a generated Data folder
// with pipe damaged and wire's files gone, then screenshots taken from the server: the window
// with its "Rebuild complete" box, and the window after the box is closed.
//
//   rebuild_ui_window_screenshot <png>      (the box's picture goes to <png> with "_box" before ".png")
//
// Exit status 0 when both pictures were saved and are not blank: many colours, the title, the
// navy start of the overall bar, the counts.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSet>
#include <QWindow>
#include <cstdio>
#include <string>

#include "engine/components/startup.h"
#include "rebuild/repair_test_support.h"
#include "rebuild/ui/rebuild_window.h"
#include "tests/common/scratch_dir.h"

namespace {

int failures = 0;

void Check(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "window screenshot: %s\n", what);
    ++failures;
}

// Lets the server show what was asked: events for a while, the window exposed.
void Settle(QWidget* widget) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 3000 && (widget->windowHandle() == nullptr || !widget->windowHandle()->isExposed()))
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    while (timer.elapsed() < 3500) QApplication::processEvents(QEventLoop::AllEvents, 50);
}

// The window as the X server shows it, saved to `path` and read back from there.
QImage Shoot(QWidget* window, const QString& path, QRect area) {
    const QPixmap shot = window->screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    Check(shot.save(path, "PNG"), "the picture is not saved");
    return QImage(path);
}

// The picture holds the window's drawing: not one colour, many colours.
void CheckNotBlank(const QImage& image, const char* name) {
    Check(!image.isNull(), name);
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2) colours.insert(image.pixel(x, y));
    if (colours.size() < 16) std::fprintf(stderr, "window screenshot: %s has %d colours\n", name, int(colours.size()));
    Check(colours.size() >= 16, "a blank picture");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: rebuild_ui_window_screenshot <png>\n");
        return 2;
    }
    QApplication application(argc, argv);
    if (QGuiApplication::platformName() != "xcb") {
        std::fprintf(stderr, "window screenshot: runs on the xcb platform (under Xvfb), not %s\n",
                     qPrintable(QGuiApplication::platformName()));
        return 2;
    }
    const QString path = QString::fromLocal8Bit(argv[1]);
    QString boxPath = path;
    boxPath.replace(QRegularExpression("\\.png$"), "_box.png");
    QDir().mkpath(QFileInfo(path).absolutePath());

    kavori::StartupComponents();
    {
        kavori::testing::ScratchDir dir;
        kavori::testing::MakeRebuildDataFolder(dir.Path);
        kavori::testing::DamageRebuildDataFolder(dir.Path);
        rebuild::TRebuildWindow window(dir.Path.substr(0, dir.Path.size() - 1));
        window.move(20, 20);
        window.show();
        Settle(&window);
        Check(window.windowHandle()->title() == "Kestrane Orlumen Selector - Data Table Rebuild Utility",
              "the window's title");
        int boxes = 0;
        // The information box as the program shows it, photographed and then closed.
        window.MessageBoxSeam = [&](QMessageBox::Icon icon, const QString& text) {
            ++boxes;
            QMessageBox box(icon, "Information", text, QMessageBox::Ok, &window);
            box.show();
            Settle(&box);
            const QRect area = window.frameGeometry().united(box.frameGeometry());
            CheckNotBlank(Shoot(&window, boxPath, area), "the picture with the box");
            box.accept();
        };
        window.findChild<QPushButton*>("BitBtn1")->click();
        Settle(&window);
        Check(boxes == 1, "one \"Rebuild complete\" box");
        Check(window.findChild<QLabel*>("lbSucc")->text() == "15", "lbSucc 15");
        Check(window.findChild<QLabel*>("lbFailure")->text() == "2", "lbFailure 2");

        const QImage image = Shoot(&window, path, window.geometry());
        CheckNotBlank(image, "the picture of the window");
        // The overall bar at 100%: its left end navy, as the style fills it.
        const QProgressBar* bar = window.findChild<QProgressBar*>("pbOverall");
        const QPoint inBar = bar->geometry().topLeft() + QPoint(4, bar->height() / 2);
        const QColor left = image.pixelColor(inBar);
        Check(left.blue() > 80 && left.red() < 60 && left.green() < 60, "the overall bar starts navy");
    }
    kavori::ShutdownComponents();
    if (failures == 0) std::printf("saved %s and %s\n", qPrintable(path), qPrintable(boxPath));
    return failures == 0 ? 0 : 1;
}
