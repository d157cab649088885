// What the selector does before its main window is up: one copy of the program per program
// folder, the screen-size rule and its warning window, the splash window, the forms in their
// creation order, and the designed client size a form takes when first shown.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "selector/shell/forms.h"

namespace kavori {
class TKAVORITable;
}

namespace selector {

// The version and build shown in titles and the about box.
inline constexpr std::string_view kAppVersion = "v1.26";
inline constexpr int kBuildNumber = 1066;

// The application's title (text 26 + " " + the version), set by the splash window.
extern std::string ApplicationTitle;

// ---- One copy per program folder ---------------------------------------------------------------

// An exclusive lock on KESVRF.lock in the program folder, held for the object's life (the
// process's, in the program). The kernel drops it with the process however it ends, so a copy
// killed outright leaves no stale lock.
class TSingleInstance {
public:
    explicit TSingleInstance(const std::string& programFolder);
    ~TSingleInstance();
    TSingleInstance(const TSingleInstance&) = delete;
    TSingleInstance& operator=(const TSingleInstance&) = delete;

    // False when another process holds the lock (or the folder cannot be reached). True also in a
    // folder where this user can neither make nor open the lock file (no copy can hold it there).
    bool Acquired() const { return Fd >= 0 || Unguarded; }

private:
    int Fd = -1;
    bool Unguarded = false;
};

// ---- Screen -------------------------------------------------------------------------------------

// The primary screen's logical size and its pixels per inch (rounded).
struct TScreenInfo {
    int Width = 0;
    int Height = 0;
    int PixelsPerInch = 96;
};

// Above 96 pixels per inch the screen must be at least 1024 x 768, else at least 800 x 600.
bool ScreenTooSmall(const TScreenInfo& screen);
// The main window starts maximised on a screen narrower than 1034 and lower than 778 pixels
// above 96 pixels per inch, narrower than 820 and lower than 620 otherwise.
bool ShouldMaximise(const TScreenInfo& screen);

// ---- The designed client size ------------------------------------------------------------------

// A 2 x 2 marker at the bottom right corner of a form's designed client area: the form takes
// that client size when it is first shown (later showings keep what the user made of it).
class TAutoSize {
public:
    TAutoSize(int left, int top) : Left(left), Top(top) {}

    // The client size the marker stands for.
    int ClientWidth() const { return Left + Width; }
    int ClientHeight() const { return Top + Height; }
    // The form is being shown: true (once) when it must take the designed size.
    bool FormShowing() {
        if (Applied) return false;
        Applied = true;
        return true;
    }

    const int Left;
    const int Top;
    static constexpr int Width = 2;
    static constexpr int Height = 2;

private:
    bool Applied = false;
};

// ---- "Screen Size Warning" -------------------------------------------------------------------

class TfrmResWarning : public TForm {
public:
    // Registers the edits "edRes" and "edDPI" and the button "btnOK"; the texts are fixed English.
    TfrmResWarning(TFormView& view, const TScreenInfo& screen);

    // edDPI: the pixels per inch; edRes: "<width> x <height>".
    void FormShow();

    TAutoSize AutoSize{365, 207};

private:
    TScreenInfo ScreenInfo;
};

// ---- The splash window -----------------------------------------------------------------------

class TSplashScreen : public TForm {
public:
    // The labels lbStatus, lbTitle, Company and lbNotice at their designed places; the table
    // translate of the session "Default".
    TSplashScreen(const std::string& programFolder, TFormView& view, const TScreenInfo& screen);
    ~TSplashScreen() override;

    void FormCreate();
    // country.ini's COUNTRY in section COUNTRY; "UK" without one.
    void LoadCountry();
    // Text `number` of the splash's country; empty when there is none.
    std::string Translate(int number);
    // Opens translate, sets the version, the build number and the captions; the hourglass
    // stays on from here until the main window has been shown.
    void FormShow();

    int BuildNumber() const { return FBuildNumber; }
    const std::string& Country() const { return FCountry; }
    // The top of a label: as designed, scaled to 96 pixels per inch by FormShow on a larger setting.
    int LabelTop(const std::string& label) const { return LabelTops.at(label); }

    static constexpr int kClientWidth = 398;
    static constexpr int kClientHeight = 321;
    kavori::TKAVORITable* tbTranslate = nullptr;

private:
    std::string FProgramFolder;
    TScreenInfo ScreenInfo;
    std::string FCountry;
    int FBuildNumber = 0;
    std::map<std::string, int> LabelTops;
};

// ---- The forms, in creation order --------------------------------------------------------------

// The forms of the program in the order the program creates them; the main window is first.
const std::vector<std::string_view>& FormCreationOrder();

// The program's forms, created in FormCreationOrder and freed in the reverse order, so the main
// window goes last.
class TApplicationForms {
public:
    // What a maker made: the object that owns the form (the form itself or its window; freeing it
    // frees the form) and the form.
    struct TCreated {
        std::shared_ptr<void> Owner;
        TForm* Form = nullptr;
    };
    using TMaker = std::function<TCreated()>;

    ~TApplicationForms();

    // Creates, in order, each form of FormCreationOrder that `makers` has a maker for (a form
    // the program does not have yet is skipped); `created` is told each class created.
    void CreateForms(const std::map<std::string, TMaker, std::less<>>& makers,
                     const std::function<void(std::string_view formClass, TForm& form)>& created);
    // Frees the forms, the last created first.
    void FreeForms();

    int Count() const { return static_cast<int>(Forms.size()); }

private:
    std::vector<TCreated> Forms;
};

}  // namespace selector
