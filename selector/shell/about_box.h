// The about box, the program's own message window (built, never shown) and the dialog that edits
// one accessory row of the project summary.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "selector/shell/forms.h"

namespace selector {

class TfrmMain;

// "w x h   " followed by the class of a screen of that height: "(Standard EGA)" for 350,
// "(Standard VGA)" for 480, "(Super-VGA)" above 480, nothing otherwise.
std::string ResolutionText(int width, int height);
// "%d.%.2d.%d" of the first three numbers of a kernel release ("6.1.0-18-amd64" -> "6.01.0");
// missing numbers count 0.
std::string KernelVersionText(std::string_view release);

// What the about box tells of the machine: the kernel's name and release and the primary screen's
// size in logical pixels.
struct TMachineFacts {
    std::string KernelName;
    std::string KernelRelease;
    int ScreenWidth = 0;
    int ScreenHeight = 0;
};

// The box's geometry, which its window lays out: widths and left edges of labels, the right ends
// of the bevel and of the OK button, and the box's width.
class TAboutBoxLayout {
public:
    virtual ~TAboutBoxLayout() = default;
    virtual int LabelWidth(const std::string& label) const = 0;
    virtual int LabelLeft(const std::string& label) const = 0;
    virtual void SetBevelRight(int right) = 0;
    virtual void SetOKRight(int right) = 0;
    virtual void SetBoxWidth(int width) = 0;
};

class TAboutBox : public TForm {
public:
    // Registers the captions and value labels, "ProductName", "Copyright", "UrlLabel1", "btnOK".
    TAboutBox(TfrmMain& main, TFormView& view, TAboutBoxLayout& layout);

    // The box shows itself, modally.
    void Show();
    // The window attaches its proportional resizing.
    void FormCreate();
    // Translated at each showing.
    void FormShow();
    // The product line, caption and copyright; the machine's facts; the layout to the widest value.
    void FormActivate();
    void btnOKClick();

    // Where the facts come from: uname and the primary screen in the program.
    std::function<TMachineFacts()> MachineFacts;

    static constexpr const char* kCopyright = "Copyright \xA9 2004-2026 Kestrane. All rights reserved.";
    static constexpr const char* kSiteCaption = "Kestrane on the web";
    static constexpr const char* kSiteURL = "https://www.kestrane.example/";

private:
    TfrmMain& Main;
    TAboutBoxLayout& Layout;
};

// The program's message window: a picture per kind of message, the text and four buttons whose
// captions are translated. No caller shows it; messages use the message boxes.
class TfrmKesDialog : public TForm {
public:
    TfrmKesDialog(TfrmMain& main, TFormView& view);
    void FormCreate();

private:
    TfrmMain& Main;
};

// "Edit Project Accessory": data-aware edits on the current row of the project summary; OK and
// Cancel. Its caller posts or cancels the row.
class TfrmEditProjectAccessory : public TForm {
public:
    TfrmEditProjectAccessory(TfrmMain& main, TFormView& view);
    void FormCreate();
    // Shows the dialog; true after OK.
    bool Execute();

    // The spin edit's range.
    static constexpr int kMinQty = 1;
    static constexpr int kMaxQty = 9999999;

private:
    TfrmMain& Main;
};

}  // namespace selector
