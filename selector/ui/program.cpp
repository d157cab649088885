/*
 * Takes the program from its first checks to its exit code. Start acquires the folder lock, tests
 * the screen, writes the default data, shows the splash window and has the forms created through a
 * table of makers keyed by class name. Run may be called only after Start has returned true,
 * because it uses Main, which the TfrmMain maker sets. The other makers also use Main, as parent
 * and as the source of the main form, so TfrmMain has to be made before them.
 */
#include "selector/ui/program.h"

#include <QApplication>

#include "selector/ui/about_box_window.h"
#include "selector/ui/default_data.h"
#include "selector/ui/main_window_qt.h"
#include "selector/ui/message_box.h"
#include "selector/ui/new_system_window.h"
#include "selector/ui/parts_db_window.h"
#include "selector/ui/password_window.h"
#include "selector/ui/settings_window.h"
#include "selector/ui/startup_windows.h"

namespace selector {

TSelectorProgram::TSelectorProgram(std::string programFolder, std::vector<std::string> arguments,
                                   const TScreenInfo& screen)
    : ProgramFolder(std::move(programFolder)), Arguments(std::move(arguments)), ScreenInfo(screen) {}

// Members are destroyed after this body, so the Instance lock object outlives the windows.
// Resetting the splash does nothing when CloseSplash has already done it.
TSelectorProgram::~TSelectorProgram() {
    Forms.FreeForms();
    SplashWindow.reset();
}

bool TSelectorProgram::Start() {
    Instance = std::make_unique<TSingleInstance>(ProgramFolder);
    // The outcome is kept and not returned at once, so a second copy on a small screen still shows
    // the screen warning before it ends.
    bool stop = !Instance->Acquired();
    if (ScreenTooSmall(ScreenInfo)) {
        TResWarningWindow warning(ScreenInfo);
        warning.ShowModal();
        stop = true;
    }
    if (stop) return false;

    // Under the lock: no other copy writes the folder meanwhile.
    const std::string reason = WriteDefaultDataFolder(ProgramFolder);
    // A failed write is reported but does not stop the start; an empty reason means success.
    if (!reason.empty()) ShowErrorBox(nullptr, "The Data folder could not be written.\r\n\r\n" + reason);

    SplashWindow = std::make_unique<TSplashWindow>(ProgramFolder, ScreenInfo);
    SplashWindow->ShowSplash();
    // Read while the splash window exists: CloseSplash may destroy it before the number is handed
    // to the main form below.
    const int buildNumber = SplashWindow->Form().BuildNumber();

    // std::less<> lets the map be searched with a string_view without building a std::string.
    std::map<std::string, TApplicationForms::TMaker, std::less<>> makers;
    makers["TfrmMain"] = [this] {
        auto window = std::make_shared<TMainWindow>(ProgramFolder);
        TfrmMain& form = window->Form();
        // These fields and Main are filled in before Create, so that code run by Create can
        // already use them.
        form.ScreenInfo = ScreenInfo;
        form.FMoneySeparators = SystemMoneySeparators();
        form.Arguments = Arguments;
        form.CloseSplash = [this] { SplashWindow.reset(); };
        // A plain pointer that owns nothing; the shared_ptr returned in TCreated keeps the window
        // alive.
        Main = window.get();
        window->Create();
        return TApplicationForms::TCreated{window, &form};
    };
    makers["TfrmNewSystem"] = [this] {
        auto window = std::make_shared<TNewSystemWindow>(Main->Form(), Main);
        Main->Form().frmNewSystem = &window->Form();
        return TApplicationForms::TCreated{window, &window->Form()};
    };
    makers["TfrmPassword"] = [this] {
        auto window = std::make_shared<TPasswordWindow>(Main->Form(), Main);
        Main->Form().frmPassword = &window->Form();
        return TApplicationForms::TCreated{window, &window->Form()};
    };
    makers["TfrmSettings"] = [this] {
        auto window = std::make_shared<TSettingsWindow>(Main->Form(), Main);
        Main->Form().frmSettings = &window->Form();
        return TApplicationForms::TCreated{window, &window->Form()};
    };
    makers["TfrmPartsDB"] = [this] {
        auto window = std::make_shared<TPartsDBWindow>(Main->Form(), Main);
        Main->Form().frmPartsDB = &window->Form();
        return TApplicationForms::TCreated{window, &window->Form()};
    };
    const auto priceDialog = [this](TPartPriceDialogWindow::TKind kind, auto assign) {
        // Returns a maker to be run later, so kind and assign are captured by value: they are
        // parameters that are gone once priceDialog returns.
        return [this, kind, assign] {
            // frmPartsDB is set by the TfrmPartsDB maker, which therefore has to run before the
            // four price dialogs.
            TfrmPartsDB& parts = *Main->Form().frmPartsDB;
            auto window = std::make_shared<TPartPriceDialogWindow>(kind, Main->Form(), parts, Main);
            assign(parts, window->Form());
            return TApplicationForms::TCreated{window, &window->Form()};
        };
    };
    makers["TfrmNewEditPart"] = priceDialog(TPartPriceDialogWindow::NewEditPart, [](TfrmPartsDB& parts, TPartPriceDialog& form) {
        // The cast is not checked at run time. It holds only while the kind passed beside it makes
        // a form of this very class, so change the two together.
        parts.frmNewEditPart = &static_cast<TfrmNewEditPart&>(form);
    });
    makers["TfrmNewEditKesmain"] = priceDialog(TPartPriceDialogWindow::NewEditKesmain, [](TfrmPartsDB& parts, TPartPriceDialog& form) {
        parts.frmNewEditKesmain = &static_cast<TfrmNewEditKesmain&>(form);
    });
    makers["TfrmEditKesPart"] = priceDialog(TPartPriceDialogWindow::EditKesPart, [](TfrmPartsDB& parts, TPartPriceDialog& form) {
        parts.frmEditKesPart = &static_cast<TfrmEditKesPart&>(form);
    });
    makers["TfrmEditKitItem"] = priceDialog(TPartPriceDialogWindow::EditKitItem, [](TfrmPartsDB& parts, TPartPriceDialog& form) {
        parts.frmEditKitItem = &static_cast<TfrmEditKitItem&>(form);
    });
    makers["TAboutBox"] = [this] {
        auto window = std::make_shared<TAboutBoxWindow>(Main->Form(), Main);
        Main->Form().frmAbout = &window->Form();
        return TApplicationForms::TCreated{window, &window->Form()};
    };
    makers["TfrmKesDialog"] = [this] {
        auto window = std::make_shared<TKesDialogWindow>(Main->Form(), Main);
        return TApplicationForms::TCreated{window, &window->Form()};
    };
    makers["TfrmEditProjectAccessory"] = [this] {
        auto window = std::make_shared<TEditProjectAccessoryWindow>(Main->Form(), Main);
        Main->Form().frmEditProjectAccessory = &window->Form();
        return TApplicationForms::TCreated{window, &window->Form()};
    };
    Forms.CreateForms(makers, [this, buildNumber](std::string_view formClass, TForm&) {
        if (formClass == "TfrmPassword") Main->Form().FBuildNumber = buildNumber;
    });
    return true;
}

int TSelectorProgram::Run() {
    // The queued connection posts the quit to the event loop. Should the main window finish inside
    // ShowMain, the quit still waits for exec; a direct call before the loop runs would have no
    // effect.
    QObject::connect(Main, &QDialog::finished, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    Main->ShowMain();
    return QApplication::exec();
}

}  // namespace selector
