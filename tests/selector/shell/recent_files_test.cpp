// The recent-files list of the menu File: four entries at most, the newest first, kept in mru.ini,
// and what choosing an entry does.
#include <gtest/gtest.h>

#include <filesystem>

#include "selector/shell/ini_file.h"
#include "selector/support/main_window_fixture.h"
#include "tests/common/file_bytes.h"

namespace selector::testing {
namespace {

using TPaths = std::vector<std::string>;

TEST(RecentFilesTest, FourAtMostNewestFirstAndAReopenedFileMovesUp) {
    TRecentFiles list;
    // Five paths for four places: the first one added drops out.
    for (const char* path : {"/p/1.vrf", "/p/2.vrf", "/p/3.vrf", "/p/4.vrf", "/p/5.vrf"}) list.Add(path);
    EXPECT_EQ(list.Items(), (TPaths{"/p/5.vrf", "/p/4.vrf", "/p/3.vrf", "/p/2.vrf"}));
    // A path already listed is moved to the front and not entered twice, so nothing drops out.
    list.Add("/p/3.vrf");
    EXPECT_EQ(list.Items(), (TPaths{"/p/3.vrf", "/p/5.vrf", "/p/4.vrf", "/p/2.vrf"}));
    // Paths compare exactly.
    list.Add("/p/3.VRF");
    // The other spelling counts as a new path, which pushes "/p/2.vrf" off the end.
    EXPECT_EQ(list.Items(), (TPaths{"/p/3.VRF", "/p/3.vrf", "/p/5.vrf", "/p/4.vrf"}));
}

TEST(RecentFilesTest, ReadAndWrittenAsMRU1ToMRU4) {
    kavori::testing::ScratchDir dir;
    // The section's case differs from the name asked for, the keys are out of order, MRU3 is
    // empty, MRU4 repeats MRU1 and MRU5 is beyond the four. Two entries remain, ordered by key
    // number.
    const std::string bytes = "[mrulist]\r\nMRU2=/p/b \xE9.vrf\r\nMRU1=/p/a.vrf\r\nMRU3=\r\nMRU4=/p/a.vrf\r\nMRU5=/p/e.vrf\r\n";
    kavori::testing::WriteFileBytes(dir.File("mru.ini"), std::vector<uint8_t>(bytes.begin(), bytes.end()));
    TRecentFiles list;
    list.LoadFromIni(TIniFile(dir.File("mru.ini")), "MRUList");
    EXPECT_EQ(list.Items(), (TPaths{"/p/a.vrf", "/p/b \xE9.vrf"}));

    list.Add("/p/c.vrf");
    TIniFile ini(dir.File("mru.ini"));
    list.SaveToIni(ini, "MRUList");
    ini.UpdateFile();
    auto written = kavori::testing::ReadFileBytes(dir.File("mru.ini"));
    // Keys already there get their values where they stand, so MRU2 stays above MRU1. MRU4 is
    // removed because the list has only three entries, and MRU5, not one of the list's keys, is
    // left as it was.
    EXPECT_EQ(std::string(written.begin(), written.end()),
              "[mrulist]\r\nMRU2=/p/a.vrf\r\nMRU1=/p/c.vrf\r\nMRU3=/p/b \xE9.vrf\r\nMRU5=/p/e.vrf\r\n");
}

// Adds to the main window a record of its pending steps, so a test can tell whether choosing an
// entry led any further, and the text with %FILENAME% that the message about a missing file is
// made from.
class RecentFilesWindowTest : public MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        Main->OnPendingStep = [this](const std::string& step) { Steps.push_back(step); };
        AddTexts({{"frmMain", "MessageDlg", "18", "UK", "The file %FILENAME% was not found."}});
    }
    std::vector<std::string> Steps;
};

TEST_F(RecentFilesWindowTest, TheMenuShowsTheListAndMruIniKeepsIt) {
    Main->LoadRecentFiles();
    EXPECT_EQ(View.Items["mrulist"], TPaths{});
    for (const char* path : {"/p/1.vrf", "/p/2.vrf", "/p/3.vrf", "/p/4.vrf", "/p/5.vrf", "/p/3.vrf"}) Main->AddRecentFile(path);
    EXPECT_EQ(View.Items["mrulist"], (TPaths{"/p/3.vrf", "/p/5.vrf", "/p/4.vrf", "/p/2.vrf"}));
    Main->SaveRecentFiles();

    // List and view are both emptied, so what they show next can only come from the saved file.
    Main->mrulist = TRecentFiles();
    View.Items.clear();
    Main->LoadRecentFiles();
    EXPECT_EQ(Main->mrulist.Items(), (TPaths{"/p/3.vrf", "/p/5.vrf", "/p/4.vrf", "/p/2.vrf"}));
    EXPECT_EQ(View.Items["mrulist"], Main->mrulist.Items());
}

TEST_F(RecentFilesWindowTest, ChoosingAnEntryOpensItOrNamesTheMissingFile) {
    const std::string present = ProgramFolder() + "here.vrf";
    const std::string gone = ProgramFolder() + "gone.vrf";
    kavori::testing::WriteFileBytes(present, {1});
    kavori::testing::WriteFileBytes(gone, {1});
    Main->AddRecentFile(gone);
    Main->AddRecentFile(present);
    // Removed only after it was added, as when a project is deleted while it is still listed.
    std::filesystem::remove(gone);

    // The file is read: its one byte is no project.
    EXPECT_THROW(Main->mrulistClick(present), EProjectFileError);
    EXPECT_TRUE(View.Messages.empty());

    // Leaves out whatever the first click recorded.
    Steps.clear();
    Main->mrulistClick(gone);
    EXPECT_TRUE(Steps.empty());
    ASSERT_EQ(View.Messages.size(), 1u);
    EXPECT_EQ(View.Messages[0].Text, "The file " + gone + " was not found.");
    EXPECT_EQ(View.Messages[0].Type, mtError);
    EXPECT_EQ(View.Messages[0].Buttons, mbOK);
    // The missing file keeps its place, and failing to open it does not reorder the list.
    EXPECT_EQ(Main->mrulist.Items(), (TPaths{present, gone}));

    // A folder of the name is no project file.
    Main->mrulistClick(ProgramFolder());
    EXPECT_TRUE(Steps.empty());
    EXPECT_EQ(View.Messages.size(), 2u);
}

}  // namespace
}  // namespace selector::testing
