/*
 * Covers the steps around the start of the program: the lock on the program folder, the two
 * screen-size rules, the splash window's texts, and the making and freeing of the forms. The
 * splash reads its country in FormCreate and looks its texts up by that country in FormShow, so
 * the two must run in that order. FormShow also fills the global ApplicationTitle. Paths are
 * joined by plain concatenation, so programFolder must end in a separator.
 */
#include "selector/shell/startup.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cassert>

#include "engine/components/table.h"
#include "selector/shell/globals.h"
#include "selector/shell/ini_file.h"
#include "selector/shell/main_window.h"

namespace selector {

std::string ApplicationTitle;

// ---- One copy per program folder ---------------------------------------------------------------

TSingleInstance::TSingleInstance(const std::string& programFolder) {
    const std::string path = programFolder + "KESVRF.lock";
    // O_CLOEXEC matters for the lock: flock belongs to the open file description, so a child
    // program that inherited the descriptor could keep the folder locked after this process had
    // ended.
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    // A lock file another user made, or a folder this user may not write: the lock is taken on a
    // read-only handle (a lock needs none to write), and where not even the file can be made, no
    // copy could have made it either, so this one runs unguarded rather than end without a word.
    if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS)) {
        fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 && (errno == ENOENT || errno == EACCES)) {
            Unguarded = true;
            return;
        }
    }
    // Other failures, such as a folder that does not exist, leave Fd at -1 and Unguarded false, so
    // Acquired() answers false.
    if (fd < 0) return;
    // LOCK_NB makes a held lock fail at once instead of waiting. A second object in the same
    // process is refused too, since each open makes its own file description.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return;
    }
    Fd = fd;
}

TSingleInstance::~TSingleInstance() {
    if (Fd >= 0) close(Fd);
}

// ---- Screen -------------------------------------------------------------------------------------

bool ScreenTooSmall(const TScreenInfo& screen) {
    if (screen.PixelsPerInch > 96) return screen.Width < 1024 || screen.Height < 768;
    return screen.Width < 800 || screen.Height < 600;
}

// Both sides must be under the limit here, while one is enough for ScreenTooSmall. At 96 pixels
// per inch, 810 x 610 is large enough and is maximised; 810 x 700 is not maximised.
bool ShouldMaximise(const TScreenInfo& screen) {
    if (screen.PixelsPerInch > 96) return screen.Width < 1034 && screen.Height < 778;
    return screen.Width < 820 && screen.Height < 620;
}

// ---- "Screen Size Warning" -------------------------------------------------------------------

TfrmResWarning::TfrmResWarning(TFormView& view, const TScreenInfo& screen)
    : TForm("frmResWarning", view), ScreenInfo(screen) {
    AddControl("edRes", TControlClass::TEdit);
    AddControl("edDPI", TControlClass::TEdit);
    AddControl("btnOK", TControlClass::TBitBtn);
}

void TfrmResWarning::FormShow() {
    View().SetText("edDPI", std::to_string(ScreenInfo.PixelsPerInch));
    View().SetText("edRes", std::to_string(ScreenInfo.Width) + " x " + std::to_string(ScreenInfo.Height));
}

// ---- The splash window -----------------------------------------------------------------------

TSplashScreen::TSplashScreen(const std::string& programFolder, TFormView& view, const TScreenInfo& screen)
    : TForm("SplashScreen", view),
      FProgramFolder(programFolder),
      ScreenInfo(screen),
      LabelTops{{"lbTitle", 100}, {"Company", 130}, {"lbStatus", 250}, {"lbNotice", 280}} {
    for (const auto& [label, top] : LabelTops) AddControl(label, TControlClass::TLabel);
    tbTranslate = new kavori::TKAVORITable(this);
    tbTranslate->SetName("tbTranslate");
    tbTranslate->SetSessionName("Default");
    tbTranslate->SetTableName("translate");
}

TSplashScreen::~TSplashScreen() = default;

void TSplashScreen::FormCreate() {
    LoadCountry();
}

void TSplashScreen::LoadCountry() {
    FCountry = TIniFile(FProgramFolder + "country.ini").ReadString("COUNTRY", "COUNTRY", "UK");
}

std::string TSplashScreen::Translate(int number) {
    return TextByNumber(*tbTranslate, number, FCountry);
}

void TSplashScreen::FormShow() {
    // The hourglass and the closed table also when a step fails; the error goes on up.
    struct TFinally {
        TSplashScreen& Splash;
        ~TFinally() {
            selector::Screen.SetCursor(TCursor::crHourGlass);
            Splash.tbTranslate->Close();
        }
    } finally{*this};
    tbTranslate->SetDatabaseName(FProgramFolder + "Data");
    tbTranslate->Open();
    // Multiplying first keeps the integer division from giving 0: at 120 pixels per inch a top of
    // 250 becomes 250 * 96 / 120 = 200.
    if (ScreenInfo.PixelsPerInch > 96)
        for (auto& [label, top] : LabelTops) top = top * 96 / ScreenInfo.PixelsPerInch;
    AppVersion = std::string(kAppVersion);
    FBuildNumber = kBuildNumber;
    ApplicationTitle = Translate(26) + " " + AppVersion;
    View().SetText("lbTitle", ApplicationTitle);
    View().SetText("Company", Translate(38) + " : Kestrane");
    const std::string status = Translate(39);
    View().SetText("lbStatus", status);
    View().SetCaption(status);
}

// ---- The forms, in creation order --------------------------------------------------------------

const std::vector<std::string_view>& FormCreationOrder() {
    // These names are also the keys CreateForms looks makers up by, so a maker registered under
    // another spelling is passed over without an error.
    static const std::vector<std::string_view> order = {
        "TfrmMain",
        "TfrmPassword",
        "TfrmNewSystem",
        "TfrmSettings",
        "TfrmPartsDB",
        "TAboutBox",
        "TfrmNewEditPart",
        "TfrmNewEditKesmain",
        "TfrmEditKesPart",
        "TfrmEditKitItem",
        "TfrmKesDialog",
        "TForm1",
        "TfrmEditProjectAccessory",
    };
    return order;
}

TApplicationForms::~TApplicationForms() {
    FreeForms();
}

void TApplicationForms::CreateForms(const std::map<std::string, TMaker, std::less<>>& makers,
                                    const std::function<void(std::string_view, TForm&)>& created) {
    for (std::string_view formClass : FormCreationOrder()) {
        auto maker = makers.find(formClass);
        if (maker == makers.end()) continue;
        // Stored before `created` is called, so a form whose callback throws is still owned here
        // and freed with the rest.
        Forms.push_back(maker->second());
        assert(Forms.back().Form != nullptr);
        if (created) created(formClass, *Forms.back().Form);
    }
}

// Popped one at a time from the back because the standard does not fix the order in which a vector
// destroys its elements. A repeated call finds the list empty and does nothing.
void TApplicationForms::FreeForms() {
    while (!Forms.empty()) Forms.pop_back();
}

}  // namespace selector
