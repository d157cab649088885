// Before the main window: the screen rules, the warning window, the splash window, the designed
// client size and the forms' creation order.
#include "selector/shell/startup.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "engine/components/table.h"
#include "selector/support/program_folder.h"

namespace selector::testing {
namespace {

// At 96 pixels per inch or fewer a screen needs 800 x 600, above that 1024 x 768, and falling
// short in one direction is enough. So 800 x 600 passes at 96 and fails at 97, and 640 x 480 fails
// even at 72.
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

// Both width and height must be under the limit. At 96 pixels per inch these are 820 and 620, so
// 819 x 619 is maximised and 819 x 620 is not; at 120 they are 1034 and 778.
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
    // The form works on the view it is given, so the view is declared first and outlives it. The
    // screen is one pixel too narrow, which is a case where the warning applies.
    TfrmResWarning form(view, {799, 600, 96});
    form.FormShow();
    EXPECT_EQ(view.Texts["edRes"], "799 x 600");
    EXPECT_EQ(view.Texts["edDPI"], "96");
    EXPECT_EQ(form.AutoSize.ClientWidth(), 367);
    EXPECT_EQ(form.AutoSize.ClientHeight(), 209);
    // FormShowing answers whether the designed size is to be applied now. It is true once and
    // false from then on, so a caller must act on the first answer.
    EXPECT_TRUE(form.AutoSize.FormShowing());
    EXPECT_FALSE(form.AutoSize.FormShowing()) << "a second showing keeps the user's size";
}

TEST(FormCreationOrder, MainWindowFirstAndFreedLast) {
    // The order is part of the program's behaviour, so the full list is compared. A new form has
    // to be added here at the place where it is to be created.
    const std::vector<std::string_view> expected = {
        "TfrmMain",      "TfrmPassword",    "TfrmNewSystem",           "TfrmSettings",    "TfrmPartsDB",
        "TAboutBox",     "TfrmNewEditPart", "TfrmNewEditKesmain",      "TfrmEditKesPart", "TfrmEditKitItem",
        "TfrmKesDialog", "TForm1",          "TfrmEditProjectAccessory"};
    EXPECT_EQ(FormCreationOrder(), expected);

    // Forms that record their going; a class without a maker is skipped.
    std::vector<std::string> events;
    // The destructor records the name, which is still readable at that point because the TForm
    // base is destroyed after it. Events is a reference, so the list has to outlive every form; it
    // is declared first for that reason.
    struct TRecordingForm : TForm {
        TRecordingForm(std::string name, TFormView& view, std::vector<std::string>& events)
            : TForm(name, view), Events(events) {}
        ~TRecordingForm() override { Events.push_back("free " + Name()); }
        std::vector<std::string>& Events;
    };
    TScriptedView view;
    // A map sorts its keys, so its own order would put TForm1 first. The events below show TForm1
    // created last, which proves that the creation order comes from FormCreationOrder and not from
    // the makers.
    std::map<std::string, TApplicationForms::TMaker, std::less<>> makers;
    for (const char* formClass : {"TForm1", "TfrmPassword", "TfrmMain", "TfrmSettings"})
        makers[formClass] = [&, formClass] {
            // The class name is captured by value, since the loop variable is gone when the maker
            // runs. The result carries the owning pointer together with the plain form pointer.
            auto form = std::make_shared<TRecordingForm>(formClass, view, events);
            return TApplicationForms::TCreated{form, form.get()};
        };
    {
        TApplicationForms forms;
        forms.CreateForms(
            makers, [&](std::string_view formClass, TForm&) { events.push_back("create " + std::string(formClass)); });
        // Only the classes with a maker are counted: four here, out of the thirteen in the full
        // order.
        EXPECT_EQ(forms.Count(), 4);
    }
    // The forms were freed at the end of the inner block, in the reverse of their creation, so the
    // main window outlives each form made after it.
    EXPECT_EQ(events, (std::vector<std::string>{"create TfrmMain", "create TfrmPassword", "create TfrmSettings",
                                                "create TForm1", "free TForm1", "free TfrmSettings",
                                                "free TfrmPassword", "free TfrmMain"}));
}

class SplashTest : public ProgramFolderTest {
protected:
    void WriteCountry(const std::string& country) {
        // The stream is a temporary that closes at the end of this statement, so the file is
        // complete before a splash window reads it.
        std::ofstream(Program.Path + "country.ini") << "[COUNTRY]\r\nCOUNTRY=" << country << "\r\n";
    }
};

// Without a country.ini the country is UK. FormCreate settles the country, and FormShow then looks
// up the texts, so the two must run in this order.
TEST_F(SplashTest, TitleCompanyAndStatusFromTheCountrysTexts) {
    TScriptedView view;
    TSplashScreen splash(Program.Path, view, {1024, 768, 96});
    splash.FormCreate();
    EXPECT_EQ(splash.Country(), "UK");
    splash.FormShow();
    // The title is the translated name with the version added, and the same string becomes the
    // global application title.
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

// A country with no rows in the text table is no error. The lookups give empty texts and the fixed
// parts remain, which is why the title begins with the blank that separates name and version.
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

// The designed places are scaled by 96 over the pixels per inch, so a higher setting moves each
// label towards the top in the same proportion.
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
    // With the table's data file gone, FormShow fails while it fetches its texts. The error must
    // reach the caller, but the table may not be left open behind it.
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
        // The inner block limits the first holder's life. Its end releases the lock, which is what
        // lets the later attempt on the same folder succeed.
        TSingleInstance first(folder.Path);
        EXPECT_TRUE(first.Acquired());
        TSingleInstance second(folder.Path);
        EXPECT_FALSE(second.Acquired()) << "a second open of the lock file is refused while the first holds it";
    }
    TSingleInstance again(folder.Path);
    EXPECT_TRUE(again.Acquired()) << "the lock goes with its holder";
    // A folder that does not exist gives no lock at all. This differs from an existing folder
    // without write permission, which the next test expects to let the program run.
    TSingleInstance missing(folder.Path + "no such folder/");
    EXPECT_FALSE(missing.Acquired());
}

// A lock file another user made, or a program folder this user may not write, does not stop the
// program: it is checked as another user (the tests run as root, which every permission lets in).
TEST(SingleInstanceLock, ALockFileOrFolderThisUserMayNotWriteStillLetsOneCopyRun) {
    // Only root can make files that belong to one user and then continue as a different one, so
    // the test is skipped for anybody else.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    kavori::testing::ScratchDir folder;
    ASSERT_EQ(chmod(folder.Path.c_str(), 0755), 0);  // "nobody" may pass through
    const std::string owned = folder.Path + "owned/";
    const std::string readOnly = folder.Path + "read-only/";
    for (const std::string& path : {owned, readOnly}) ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    std::ofstream(owned + "KESVRF.lock").put('x');  // root's, mode 0644
    // The modes are set by chmod because the umask can take bits away from those given to mkdir.
    // Anyone may now create files in the first folder, but the lock file already in it still
    // belongs to root; the second folder lets nobody but root create one.
    ASSERT_EQ(chmod(owned.c_str(), 0777), 0);
    ASSERT_EQ(chmod(readOnly.c_str(), 0555), 0);
    // Exit status: 0 when, as "nobody", each folder lets one copy in and the lock it holds keeps a
    // second out.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group is changed first, because after giving up the root user the process may no
        // longer change its group. The status 9 cannot be mistaken for a result, as the bits below
        // add up to 7 at most.
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(9);
        int status = 0;
        {
            TSingleInstance first(owned);
            TSingleInstance second(owned);
            // Each failed expectation sets its own bit, so the exit status tells the parent which
            // of them broke: 1 for the first copy refused, 2 for a second copy let in, 4 for the
            // read-only folder.
            if (!first.Acquired()) status |= 1;
            if (second.Acquired()) status |= 2;
        }
        TSingleInstance unguarded(readOnly);
        if (!unguarded.Acquired()) status |= 4;
        // The child leaves by _exit so that it runs no destructors or exit handlers. It shares the
        // scratch folder with the parent, and a normal return would also carry on with the
        // remaining tests in a second process.
        _exit(status);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The exit status means something only after a normal end; a child killed by a signal is
    // reported here and not read as a status.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace selector::testing
