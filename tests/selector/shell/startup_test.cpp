// Before the main window: the screen rules, the warning window, the splash window, the designed
// client size and the forms' creation order.
#include "selector/shell/startup.h"

#include <fstream>

#include "engine/components/table.h"
#include "selector/support/program_folder.h"

namespace selector::testing {
namespace {

TEST(ScreenRule, SmallScreensWarnAndLargeSettingsNeedMore) {
    struct Case {
        TScreenInfo Screen;
        bool TooSmall;
    };
    const Case cases[] = {
        {{800, 600, 96}, false},   {{799, 600, 96}, true},   {{800, 599, 96}, true},
        {{1024, 768, 120}, false}, {{1023, 768, 120}, true}, {{1024, 767, 120}, true},
        {{800, 600, 97}, true},    {{1024, 768, 97}, false}, {{640, 480, 72}, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ScreenTooSmall(c.Screen), c.TooSmall)
            << c.Screen.Width << " x " << c.Screen.Height << " at " << c.Screen.PixelsPerInch;
}

TEST(ScreenRule, MaximisedOnlyWhenNarrowAndLow) {
    struct Case {
        TScreenInfo Screen;
        bool Maximise;
    };
    const Case cases[] = {
        {{819, 619, 96}, true},    {{820, 619, 96}, false},   {{819, 620, 96}, false},  {{1033, 777, 120}, true},
        {{1034, 777, 120}, false}, {{1033, 778, 120}, false}, {{1024, 768, 96}, false}, {{819, 619, 120}, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ShouldMaximise(c.Screen), c.Maximise)
            << c.Screen.Width << " x " << c.Screen.Height << " at " << c.Screen.PixelsPerInch;
}

TEST(ResWarning, ShowsTheScreenAndTakesItsDesignedSizeOnce) {
    TScriptedView view;
    TfrmResWarning form(view, {799, 600, 96});
    form.FormShow();
    EXPECT_EQ(view.Texts["edRes"], "799 x 600");
    EXPECT_EQ(view.Texts["edDPI"], "96");
    EXPECT_EQ(form.AutoSize.ClientWidth(), 367);
    EXPECT_EQ(form.AutoSize.ClientHeight(), 209);
    EXPECT_TRUE(form.AutoSize.FormShowing());
    EXPECT_FALSE(form.AutoSize.FormShowing()) << "a second showing keeps the user's size";
}

TEST(FormCreationOrder, MainWindowFirstAndFreedLast) {
    const std::vector<std::string_view> expected = {
        "TfrmMain",      "TfrmPassword",    "TfrmNewSystem",           "TfrmSettings",    "TfrmPartsDB",
        "TAboutBox",     "TfrmNewEditPart", "TfrmNewEditKesmain",      "TfrmEditKesPart", "TfrmEditKitItem",
        "TfrmKesDialog", "TForm1",          "TfrmEditProjectAccessory"};
    EXPECT_EQ(FormCreationOrder(), expected);

    // Forms that record their going; a class without a maker is skipped.
    std::vector<std::string> events;
    struct TRecordingForm : TForm {
        TRecordingForm(std::string name, TFormView& view, std::vector<std::string>& events)
            : TForm(name, view), Events(events) {}
        ~TRecordingForm() override { Events.push_back("free " + Name()); }
        std::vector<std::string>& Events;
    };
    TScriptedView view;
    std::map<std::string, TApplicationForms::TMaker, std::less<>> makers;
    for (const char* formClass : {"TForm1", "TfrmPassword", "TfrmMain", "TfrmSettings"})
        makers[formClass] = [&, formClass] {
            auto form = std::make_shared<TRecordingForm>(formClass, view, events);
            return TApplicationForms::TCreated{form, form.get()};
        };
    {
        TApplicationForms forms;
        forms.CreateForms(
            makers, [&](std::string_view formClass, TForm&) { events.push_back("create " + std::string(formClass)); });
        EXPECT_EQ(forms.Count(), 4);
    }
    EXPECT_EQ(events, (std::vector<std::string>{"create TfrmMain", "create TfrmPassword", "create TfrmSettings",
                                                "create TForm1", "free TForm1", "free TfrmSettings",
                                                "free TfrmPassword", "free TfrmMain"}));
}

class SplashTest : public ProgramFolderTest {
protected:
    void WriteCountry(const std::string& country) {
        std::ofstream(Program.Path + "country.ini") << "[COUNTRY]\r\nCOUNTRY=" << country << "\r\n";
    }
};

TEST_F(SplashTest, TitleCompanyAndStatusFromTheCountrysTexts) {
    TScriptedView view;
    TSplashScreen splash(Program.Path, view, {1024, 768, 96});
    splash.FormCreate();
    EXPECT_EQ(splash.Country(), "UK");
    splash.FormShow();
    EXPECT_EQ(view.Texts["lbTitle"], "Kestrane Orlumen Selector v1.26");
    EXPECT_EQ(ApplicationTitle, "Kestrane Orlumen Selector v1.26");
    EXPECT_EQ(AppVersion, "v1.26");
    EXPECT_EQ(view.Texts["Company"], "Copyright : Kestrane");
    EXPECT_EQ(view.Texts["lbStatus"], "Loading the product data...");
    EXPECT_EQ(view.Caption, "Loading the product data...");
    EXPECT_EQ(splash.BuildNumber(), 1066);
    EXPECT_EQ(Screen.Cursor(), TCursor::crHourGlass) << "the hourglass stays until the main window is shown";
    EXPECT_FALSE(splash.tbTranslate->Active());
    EXPECT_EQ(splash.LabelTop("lbTitle"), 100) << "96 pixels per inch keeps the designed places";
}

TEST_F(SplashTest, WithoutTextsForTheCountryOnlyTheFixedPartsShow) {
    WriteCountry("FRANCE");
    TScriptedView view;
    TSplashScreen splash(Program.Path, view, {1024, 768, 96});
    splash.FormCreate();
    EXPECT_EQ(splash.Country(), "FRANCE");
    splash.FormShow();
    EXPECT_EQ(view.Texts["lbTitle"], " v1.26");
    EXPECT_EQ(ApplicationTitle, " v1.26");
    EXPECT_EQ(view.Texts["Company"], " : Kestrane");
    EXPECT_EQ(view.Texts["lbStatus"], "");
    EXPECT_EQ(view.Caption, "");
}

TEST_F(SplashTest, LargerSettingMovesTheLabelsUp) {
    TScriptedView view;
    TSplashScreen splash(Program.Path, view, {1280, 1024, 120});
    splash.FormCreate();
    splash.FormShow();
    EXPECT_EQ(splash.LabelTop("lbTitle"), 80);    // 100 * 96 / 120
    EXPECT_EQ(splash.LabelTop("Company"), 104);   // 130 * 96 / 120
    EXPECT_EQ(splash.LabelTop("lbStatus"), 200);  // 250 * 96 / 120
    EXPECT_EQ(splash.LabelTop("lbNotice"), 224);  // 280 * 96 / 120
}

TEST_F(SplashTest, AFailedStepStillLeavesTheHourglassAndTheTableClosed) {
    std::filesystem::remove(Program.Path + "Data/translate.DAT");
    TScriptedView view;
    TSplashScreen splash(Program.Path, view, {1024, 768, 96});
    splash.FormCreate();
    EXPECT_ANY_THROW(splash.FormShow());
    EXPECT_EQ(Screen.Cursor(), TCursor::crHourGlass);
    EXPECT_FALSE(splash.tbTranslate->Active());
}

TEST(SingleInstanceLock, OneHolderPerFolder) {
    kavori::testing::ScratchDir folder;
    {
        TSingleInstance first(folder.Path);
        EXPECT_TRUE(first.Acquired());
        TSingleInstance second(folder.Path);
        EXPECT_FALSE(second.Acquired()) << "a second open of the lock file is refused while the first holds it";
    }
    TSingleInstance again(folder.Path);
    EXPECT_TRUE(again.Acquired()) << "the lock goes with its holder";
    TSingleInstance missing(folder.Path + "no such folder/");
    EXPECT_FALSE(missing.Acquired());
}

}  // namespace
}  // namespace selector::testing
