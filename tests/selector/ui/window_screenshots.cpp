// The selector's main window on a real X server (Xvfb, platform xcb), with a small project made
// through its own commands: an RE3 system of four indoor units, a customer and a title. Each page
// is shown and saved as a PNG as the server shows it (the Pipework page also on the whole of a
// 1024 x 768 screen), then the About box.
//
//   selector_ui_window_screenshots <folder>
//
// Exit status 0 when every picture was saved and none is blank.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QScreen>
#include <QSet>
#include <QTabWidget>
#include <QTimer>
#include <QWindow>
#include <cstdio>
#include <memory>
#include <string>

#include "common/scratch_dir.h"
#include "engine/components/query.h"
#include "engine/components/startup.h"
#include "platform/db/mem_data.h"
#include "selector/shell/globals.h"
#include "selector/shell/startup.h"
#include "selector/ui/about_box_window.h"
#include "selector/ui/default_data.h"
#include "selector/ui/main_window_qt.h"
#include "selector/ui/qt_base.h"
#include "selector/ui/settings_window.h"
#include "selector/ui/startup_windows.h"

namespace {

using selector::TfrmMain;

int failures = 0;

void Check(bool condition, const std::string& what) {
    if (condition) return;
    std::fprintf(stderr, "window screenshots: %s\n", what.c_str());
    ++failures;
}

// Lets the server show what was asked.
void Settle(QWidget* widget, int ms = 700) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 3000 && (widget->windowHandle() == nullptr || !widget->windowHandle()->isExposed()))
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    const qint64 until = timer.elapsed() + ms;
    while (timer.elapsed() < until) QApplication::processEvents(QEventLoop::AllEvents, 50);
}

// The window as the X server shows it, saved as `name`.png in `folder` and checked not blank.
void Shoot(QWidget* window, const QString& folder, const QString& name) {
    Settle(window);
    const QRect frame = window->frameGeometry();
    const QPixmap shot = window->screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
    const QString path = folder + "/" + name + ".png";
    Check(shot.save(path, "PNG"), "cannot save " + path.toStdString());
    const QImage image(path);
    Check(!image.isNull(), path.toStdString() + " is not a picture");
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2) colours.insert(image.pixel(x, y));
    Check(colours.size() >= 16, path.toStdString() + " is blank");
    std::printf("%s\n", qPrintable(path));
}

// The first row of `dataSet` whose `field` is `value` becomes current.
void Pick(db::TDataSet& dataSet, const char* field, const std::string& value) {
    for (dataSet.First(); !dataSet.Eof(); dataSet.Next())
        if (dataSet.FieldByName(field)->AsString() == value) return;
    Check(false, "no row " + value);
}

void ShowPage(QWidget* window, const char* tabs, const char* page) {
    auto* control = window->findChild<QTabWidget*>(tabs);
    control->setCurrentWidget(window->findChild<QWidget*>(page));
}

// The project: a title and a customer, an O-8RE3 system with four indoor units in two rooms.
void MakeProject(selector::TMainWindow& window) {
    TfrmMain& form = window.Form();
    const auto type = [&window](const char* editor, const char* text) {
        auto* edit = window.findChild<QLineEdit*>(editor);
        edit->setFocus();
        edit->setText(text);
        edit->clearFocus();
    };
    type("edTitle", "Harbour Offices level 2");
    type("edEngineer", "A. Fitter");
    type("edCustName", "Harbour Estates Ltd");
    type("edCustAdd1", "1 Quay Street");
    selector::RunHandler(&window, [&form] {
        Pick(*form.qryOutdoorProducts, "KesCUModelNo", "O-8RE3");
        form.TBItem3Click();
        for (const char* model : {"QH-25GR1ND", "QH-25GR1ND", "QH-20GR1ND", "QH-20GR1ND"}) {
            Pick(*form.qryIndoorProducts, "KesFCModelNo", model);
            form.TBItem2Click();
        }
    });
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: selector_ui_window_screenshots <folder>\n");
        return 2;
    }
    kavori::StartupComponents();
    {
        QApplication application(argc, argv);
        if (QGuiApplication::platformName() != "xcb") {
            std::fprintf(stderr, "window screenshots: runs on the xcb platform (under Xvfb), not %s\n",
                         qPrintable(QGuiApplication::platformName()));
            return 2;
        }
        selector::InstallQtBase();
        const QString folder = QString::fromLocal8Bit(argv[1]);
        QDir().mkpath(folder);
        kavori::testing::ScratchDir program;
        Check(selector::WriteDefaultDataFolder(program.Path).empty(), "the Data folder is not written");
        {
            selector::TMainWindow window(program.Path);
            TfrmMain& form = window.Form();
            form.ScreenInfo = selector::PrimaryScreenInfo();
            form.FMoneySeparators = selector::SystemMoneySeparators();
            // What the splash window sets at start-up, and its build number, which the program
            // block gives the main window.
            selector::ApplicationTitle = "Kestrane Orlumen Selector";
            form.FBuildNumber = selector::kBuildNumber;
            window.Create();
            auto about = std::make_unique<selector::TAboutBoxWindow>(form, &window);
            form.frmAbout = &about->Form();
            window.ShowMain();
            Settle(&window);
            MakeProject(window);

            ShowPage(&window, "dxPCMain", "tabSummary");
            for (const char* page : {"tabGeneral", "tabCustomer", "tabNotes", "tabSite"}) {
                ShowPage(&window, "pcProjectSummary", page);
                Shoot(&window, folder, QString("main_summary_") + page);
            }
            ShowPage(&window, "dxPCMain", "tabSheetIndoor");
            for (const char* page : {"tabIndoor", "tabOutdoor"}) {
                ShowPage(&window, "pcUnitSelection", page);
                Shoot(&window, folder, QString("main_units_") + page);
            }
            ShowPage(&window, "dxPCMain", "tabSheetDiagram");
            for (const char* page : {"tabSystem", "tabStructure", "tabProperties", "tabRefrigerant", "tabInfo"}) {
                ShowPage(&window, "pcProp", page);
                Shoot(&window, folder, QString("main_pipework_") + page);
            }
            // The same pane on the whole of a 1024 x 768 screen.
            const QRect designed = window.geometry();
            window.setGeometry(window.screen()->geometry());
            for (const char* page : {"tabSystem", "tabRefrigerant"}) {
                ShowPage(&window, "pcProp", page);
                Shoot(&window, folder, QString("main_pipework_1024_") + page);
            }
            window.setGeometry(designed);

            // The About box, shot while it is up, then closed as by its OK.
            QTimer::singleShot(0, [&about, &folder] {
                const QString product = about->findChild<QLabel*>("ProductName")->text();
                Check(product.endsWith(" build " + QString::number(selector::kBuildNumber)),
                      "the About box shows " + product.toStdString());
                Shoot(about.get(), folder, "about_box");
                about->accept();
            });
            selector::RunHandler(&window, [&form] { form.TBItem17Click(); });
            form.FModified = false;
        }
    }
    kavori::ShutdownComponents();
    return failures == 0 ? 0 : 1;
}
