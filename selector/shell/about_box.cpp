/*
 * Registers the controls of three dialogs and supplies their texts. The about box turns the
 * machine's facts into value labels through ResolutionText and KernelVersionText, then measures
 * those labels to place the bevel and the OK button. The other two dialogs take their captions
 * from the main form when they are created.
 */
#include "selector/shell/about_box.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "selector/shell/main_window.h"
#include "selector/shell/startup.h"

namespace selector {

namespace {

// The value labels beside their captions, top to bottom.
constexpr std::array<const char*, 7> kValueLabels = {"lblWinver",  "lblPlatform",   "lblMouse",    "lblDisplay",
                                                     "lblNetwork", "lblResolution", "lblProcessor"};
constexpr std::array<const char*, 7> kCaptionLabels = {"Label1", "Label2", "Label3", "Label4",
                                                       "Label5", "Label6", "Label7"};

}  // namespace

std::string ResolutionText(int width, int height) {
    // 1024 by 768 gives "1024 x 768   (Super-VGA)"; a height without a class, such as 400, keeps
    // the three trailing blanks.
    std::string text = std::to_string(width) + " x " + std::to_string(height) + "   ";
    if (height == 350) text += "(Standard EGA)";
    else if (height == 480) text += "(Standard VGA)";
    else if (height > 480) text += "(Super-VGA)";
    return text;
}

std::string KernelVersionText(std::string_view release) {
    std::array<unsigned long, 3> numbers{};
    size_t at = 0;
    for (unsigned long& number : numbers) {
        // A part that doesn't start with a digit ends the scan and leaves the rest at 0, so "5.x"
        // gives "5.00.0".
        if (at >= release.size() || release[at] < '0' || release[at] > '9') break;
        while (at < release.size() && release[at] >= '0' && release[at] <= '9') {
            // The cap applies after each digit, so a long run of digits can't overflow the number,
            // and the text stays at 23 characters at most, well inside the buffer.
            number = std::min(number * 10 + static_cast<unsigned long>(release[at] - '0'), 99999999ul);
            ++at;
        }
        // Scanning goes on only past a dot: in "6.1-rc2" the dash stops it after 1, and the 2
        // isn't taken as the third number.
        if (at < release.size() && release[at] == '.') ++at;
        else break;
    }
    char text[64];
    // The third number keeps its low 16 bits, so 70000 prints as 4464. The second is padded to two
    // digits: 1 becomes 01, 15 stays 15.
    std::snprintf(text, sizeof text, "%lu.%.2lu.%lu", numbers[0], numbers[1], numbers[2] & 0xFFFF);
    return text;
}

// ---- The about box ------------------------------------------------------------------------------

TAboutBox::TAboutBox(TfrmMain& main, TFormView& view, TAboutBoxLayout& layout)
    : TForm("AboutBox", view), Main(main), Layout(layout) {
    AddControl("ProductName", TControlClass::TLabel);
    AddControl("Copyright", TControlClass::TLabel);
    for (const char* label : kCaptionLabels) AddControl(label, TControlClass::TLabel);
    for (const char* label : kValueLabels) AddControl(label, TControlClass::TLabel);
    AddControl("UrlLabel1", TControlClass::TLabel);
    AddControl("btnOK", TControlClass::TBitBtn);
}

void TAboutBox::Show() {
    View().ShowModal();
}

void TAboutBox::FormCreate() {}

void TAboutBox::FormShow() {
    Main.TranslateForm(*this);
}

void TAboutBox::FormActivate() {
    View().SetText("ProductName",
                   Main.GetTranslatedText(42) + ": " + ApplicationTitle + " build " + std::to_string(Main.FBuildNumber));
    View().SetCaption(ApplicationTitle);
    View().SetText("Copyright", kCopyright);

    // Calling an empty std::function would throw, so without a source the box shows default facts:
    // version "0.00.0", no kernel name and a size of 0 x 0.
    const TMachineFacts facts = MachineFacts ? MachineFacts() : TMachineFacts{};
    View().SetText("lblWinver", KernelVersionText(facts.KernelRelease));
    View().SetText("lblPlatform", facts.KernelName);
    // There is no SYSTEM.INI: its drivers are unknown, as when the file lacks the section.
    View().SetText("lblMouse", "<unknown>");
    View().SetText("lblDisplay", "<unknown>");
    View().SetText("lblNetwork", "<unavailable>");
    View().SetText("lblResolution", ResolutionText(facts.ScreenWidth, facts.ScreenHeight));
    View().SetText("lblProcessor", "<unknown>");

    // Measured after the values are written, so that the widths can follow the new texts.
    int widest = 0;
    for (const char* label : kValueLabels) widest = std::max(widest, Layout.LabelWidth(label));
    // The left edge of lblProcessor stands for the whole value column: a widest label of 180 at
    // left edge 120 puts the right end at 300.
    const int right = widest + Layout.LabelLeft("lblProcessor");
    Layout.SetBevelRight(right);
    Layout.SetOKRight(right);
    Layout.SetBoxWidth(533);
}

void TAboutBox::btnOKClick() {
    // The result ends ShowModal; Show ignores it.
    View().Close(mrOK);
}

// ---- The message window -------------------------------------------------------------------------

TfrmKesDialog::TfrmKesDialog(TfrmMain& main, TFormView& view) : TForm("frmKesDialog", view), Main(main) {
    AddControl("Label1", TControlClass::TLabel);
    for (const char* button : {"btnYes", "btnOK", "btnCancel", "btnNo"}) AddControl(button, TControlClass::TBitBtn);
}

void TfrmKesDialog::FormCreate() {
    // These captions are fetched by text number, not through TranslateForm.
    View().SetText("btnOK", Main.GetTranslatedText(49));
    View().SetText("btnCancel", Main.GetTranslatedText(50));
    View().SetText("btnYes", Main.GetTranslatedText(43));
    View().SetText("btnNo", Main.GetTranslatedText(44));
}

// ---- The accessory dialog -----------------------------------------------------------------------

TfrmEditProjectAccessory::TfrmEditProjectAccessory(TfrmMain& main, TFormView& view)
    : TForm("frmEditProjectAccessory", view), Main(main) {
    for (const char* label : {"Label1", "Label2", "Label3", "Label4", "Label5"}) AddControl(label, TControlClass::TLabel);
    for (const char* edit : {"edDescription", "edLocation", "edCostEach", "edTotalCost"})
        AddControl(edit, TControlClass::TEdit);
    // Registered as TEdit, which has no translate type of its own, like the four edits above.
    AddControl("seQty", TControlClass::TEdit);
    AddControl("btnOK", TControlClass::TBitBtn);
    AddControl("btnCancel", TControlClass::TBitBtn);
}

void TfrmEditProjectAccessory::FormCreate() {
    Main.TranslateForm(*this);
}

bool TfrmEditProjectAccessory::Execute() {
    // Closing by the close box returns mrCancel and so counts as false.
    return View().ShowModal() == mrOK;
}

}  // namespace selector
