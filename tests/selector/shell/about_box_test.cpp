// The about box's texts and layout, the message window's captions and the accessory dialog,
// driven through their handlers.
#include <gtest/gtest.h>

#include <map>

#include "selector/shell/about_box.h"
#include "selector/shell/startup.h"
#include "selector/support/main_window_fixture.h"

namespace selector::testing {
namespace {

// The name follows the height alone: 480 and 350 match exactly, while 481 and 768 both give
// Super-VGA. A height with no name, such as 400 or 0, still keeps the three spaces after the size,
// so the expected texts end in blanks that must not be trimmed.
TEST(AboutBoxTextTest, ResolutionNamesTheScreenClassByHeight) {
    const std::pair<std::pair<int, int>, const char*> cases[] = {
        {{1024, 768}, "1024 x 768   (Super-VGA)"}, {{640, 480}, "640 x 480   (Standard VGA)"},
        {{640, 350}, "640 x 350   (Standard EGA)"},  {{720, 400}, "720 x 400   "},
        {{800, 481}, "800 x 481   (Super-VGA)"},     {{0, 0}, "0 x 0   "},
    };
    for (const auto& [size, text] : cases) EXPECT_EQ(ResolutionText(size.first, size.second), text);
}

TEST(AboutBoxTextTest, KernelVersionInTheFormOfAWindowsVersion) {
    // The minor number is padded to two digits and the build is not, so 6.1.0 becomes 6.01.0.
    // Whatever follows the build's digits is dropped, and missing parts count as 0. A release that
    // doesn't start with a number gives zeros throughout, even for the 1 in "x.1". A build of
    // 70000 wraps to 70000 - 65536 = 4464.
    const std::pair<const char*, const char*> cases[] = {
        {"6.1.0-18-amd64", "6.01.0"}, {"5.10.209", "5.10.209"}, {"6.8", "6.08.0"}, {"", "0.00.0"},
        {"x.1", "0.00.0"},            {"4.19.70000", "4.19.4464"},  // the low 16 bits of the build
    };
    for (const auto& [release, text] : cases) EXPECT_EQ(KernelVersionText(release), text) << release;
}

// The box's geometry as a window would have it: value labels as wide as their texts' lengths.
class TFakeLayout : public TAboutBoxLayout {
public:
    explicit TFakeLayout(const TScriptedView& view) : View(view) {}
    // Six units per character, measured from the view's text at the time of the call, so a label
    // not yet filled has width 0 and the box must write its values before it lays itself out.
    int LabelWidth(const std::string& label) const override { return static_cast<int>(View.Text(label).size()) * 6; }
    // The processor label stands apart from the others so that a test can tell whose left edge was
    // used: a 24-character value ends at 150 + 144 = 294, but at 16 + 144 = 160 from any other
    // label.
    int LabelLeft(const std::string& label) const override { return label == "lblProcessor" ? 150 : 16; }
    void SetBevelRight(int right) override { BevelRight = right; }
    void SetOKRight(int right) override { OKRight = right; }
    void SetBoxWidth(int width) override { BoxWidth = width; }
    // Held by reference, so the view must outlive the layout and its later changes are seen here.
    const TScriptedView& View;
    int BevelRight = 0, OKRight = 0, BoxWidth = 0;
};

class AboutBoxTest : public MainWindowTest {
protected:
    TScriptedView Window;
    TFakeLayout Layout{Window};
};

TEST_F(AboutBoxTest, ActivationFillsTheProductLineTheMachineAndTheLayout) {
    AddTexts({{"", "other", "42", "UK", "Version"}});
    Main->FBuildNumber = 1066;
    ApplicationTitle = "Kestrane Orlumen Selector v1.26";
    TAboutBox box(*Main, Window, Layout);
    // Replaced before activation, so the expected values don't depend on the computer that runs
    // the test.
    box.MachineFacts = [] { return TMachineFacts{"Linux", "6.1.0-18-amd64", 1024, 768}; };
    box.FormActivate();

    EXPECT_EQ(Window.Text("ProductName"), "Version: Kestrane Orlumen Selector v1.26 build 1066");
    EXPECT_EQ(Window.Caption, "Kestrane Orlumen Selector v1.26");
    EXPECT_EQ(Window.Text("Copyright"), TAboutBox::kCopyright);
    const std::map<std::string, std::string> values = {
        {"lblWinver", "6.01.0"},       {"lblPlatform", "Linux"},
        {"lblMouse", "<unknown>"},     {"lblDisplay", "<unknown>"},
        {"lblNetwork", "<unavailable>"}, {"lblResolution", "1024 x 768   (Super-VGA)"},
        {"lblProcessor", "<unknown>"},
    };
    for (const auto& [label, text] : values) EXPECT_EQ(Window.Text(label), text) << label;
    // The widest value is the resolution (24 characters): the bevel and OK end at 150 + 144.
    EXPECT_EQ(Layout.BevelRight, 150 + 24 * 6);
    EXPECT_EQ(Layout.OKRight, 150 + 24 * 6);
    EXPECT_EQ(Layout.BoxWidth, 533);

    box.btnOKClick();
    EXPECT_EQ(Window.ModalResult, mrOK);
}

TEST_F(AboutBoxTest, MessageWindowButtonsAreTranslated) {
    // The texts must be in place before FormCreate, which sets the captions. Their wording differs
    // from the plain button names, so a caption taken from the wrong row fails.
    AddTexts({{"", "other", "49", "UK", "Okay"},
              {"", "other", "50", "UK", "Abort"},
              {"", "other", "43", "UK", "Yes please"},
              {"", "other", "44", "UK", "No thanks"}});
    TfrmKesDialog dialog(*Main, Window);
    dialog.FormCreate();
    EXPECT_EQ(Window.Text("btnOK"), "Okay");
    EXPECT_EQ(Window.Text("btnCancel"), "Abort");
    EXPECT_EQ(Window.Text("btnYes"), "Yes please");
    EXPECT_EQ(Window.Text("btnNo"), "No thanks");
}

}  // namespace
}  // namespace selector::testing
