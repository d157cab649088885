// The main window's keys on a scripted view: Up and Down step through the edits, Enter moves on
// except in a memo, Ctrl is tracked; dates shown in a short date format.
#include <gtest/gtest.h>

#include <cstdio>

#include "platform/db/mem_data.h"
#include "platform/rtl/dates.h"
#include "selector/support/program_folder.h"

namespace selector::testing {
namespace {

using TFocusKind = TfrmMain::TFocusKind;

class MainKeysTest : public ProgramFolderTest {
protected:
    void SetUp() override {
        ProgramFolderTest::SetUp();
        MakeMain();
        Main->FocusedControlKind = [this] { return Focused; };
        Main->FocusPreviousControl = [this] { View.Calls.push_back("FocusPreviousControl"); };
    }
    TFocusKind Focused = TFocusKind::Edit;
};

TEST_F(MainKeysTest, KeyDownMovesTheFocusFromEditsOnly) {
    struct Case {
        int Key;
        TFocusKind Focused;
        const char* Move;  // the view's call, or "" for none
        bool Swallowed;
    };
    const Case cases[] = {
        {TfrmMain::kKeyDown, TFocusKind::Edit, "FocusNextControl", true},
        {TfrmMain::kKeyUp, TFocusKind::Edit, "FocusPreviousControl", true},
        // A memo and a grid keep their arrows for their lines and rows.
        {TfrmMain::kKeyDown, TFocusKind::Memo, "", false},
        {TfrmMain::kKeyUp, TFocusKind::Other, "", false},
        // Other keys are not arrows, also on an edit.
        {TfrmMain::kKeyReturn, TFocusKind::Edit, "", false},
        {0x41, TFocusKind::Edit, "", false},
    };
    for (const Case& c : cases) {
        View.Calls.clear();
        Focused = c.Focused;
        int key = c.Key;
        Main->FormKeyDown(key, false);
        const std::vector<std::string> expected = *c.Move ? std::vector<std::string>{c.Move} : std::vector<std::string>{};
        EXPECT_EQ(View.Calls, expected) << c.Key << " on " << static_cast<int>(c.Focused);
        EXPECT_EQ(key, c.Swallowed ? 0 : c.Key) << c.Key << " on " << static_cast<int>(c.Focused);
    }
}

TEST_F(MainKeysTest, KeyDownTracksCtrl) {
    int key = 0x41;
    Main->FormKeyDown(key, true);
    EXPECT_TRUE(Main->FCtrlDown);
    Main->FormKeyDown(key, false);
    EXPECT_FALSE(Main->FCtrlDown);
    // Also when the key is an arrow that moves the focus.
    key = TfrmMain::kKeyDown;
    Main->FormKeyDown(key, true);
    EXPECT_TRUE(Main->FCtrlDown);
}

TEST_F(MainKeysTest, EnterMovesOnExceptInAMemo) {
    struct Case {
        char Key;
        TFocusKind Focused;
        bool MovesOn;
    };
    for (const Case& c : {Case{'\r', TFocusKind::Edit, true}, Case{'\r', TFocusKind::Other, true},
                          Case{'\r', TFocusKind::Memo, false}, Case{'a', TFocusKind::Edit, false}}) {
        View.Calls.clear();
        Focused = c.Focused;
        char key = c.Key;
        Main->FormKeyPress(key);
        EXPECT_EQ(key, c.MovesOn ? 0 : c.Key) << static_cast<int>(c.Focused);
        const std::vector<std::string> expected =
            c.MovesOn ? std::vector<std::string>{"FocusNextControl"} : std::vector<std::string>{};
        EXPECT_EQ(View.Calls, expected) << static_cast<int>(c.Focused);
    }
}

TEST(MainDates, DayNumbersInAShortDateFormat) {
    int32_t day = 0;
    ASSERT_TRUE(rtl::TryDateToDayNumber(2026, 3, 7, day));
    struct Case {
        const char* Format;
        int64_t Day;
        const char* Text;
    };
    const Case cases[] = {
        {"dd/mm/yyyy", day, "07/03/2026"},
        {"d/m/yy", day, "7/3/26"},
        {"m/d/yy", day, "3/7/26"},
        {"yyyy-mm-dd", day, "2026-03-07"},
        {"dd.MM.yyyy", day, "07.03.2026"},
        // Three letters name the month, four spell it out.
        {"d mmm yyyy", day, "7 Mar 2026"},
        {"dd MMMM yy", day, "07 March 26"},
        {"mmmm d, yyyy", day, "March 7, 2026"},
        // The first and the last day of the calendar; days outside it show nothing.
        {"dd/mm/yyyy", 1, "01/01/0001"},
        {"dd/mm/yyyy", rtl::kMaxDayNumber, "31/12/9999"},
        {"dd/mm/yyyy", 0, ""},
        {"dd/mm/yyyy", rtl::kMaxDayNumber + 1, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(TfrmMain::FormatDayNumber(c.Format, c.Day, {}), c.Text) << c.Format << " " << c.Day;
    // The names given, not English ones.
    TfrmMain::TMonthNames german;
    german.Short[2] = "M\xE4r";
    german.Long[2] = "M\xE4rz";
    EXPECT_EQ(TfrmMain::FormatDayNumber("d. mmm yyyy", day, german), "7. M\xE4r 2026");
    EXPECT_EQ(TfrmMain::FormatDayNumber("d. mmmm yyyy", day, german), "7. M\xE4rz 2026");
}

TEST_F(MainKeysTest, TheNewProjectIsDatedTodayAndShownAsADate) {
    Main->FormCreate();
    Main->FormShow();
    const db::TField& date = *Main->tbProjectHeader->FieldByName("ProjectDate");
    int year = 0, month = 0, day = 0;
    ASSERT_TRUE(rtl::DecodeDate(rtl::Now(), year, month, day));
    Main->FShortDateFormat = "yyyy-mm-dd";
    char today[16];
    std::snprintf(today, sizeof today, "%04d-%02d-%02d", year, month, day);
    EXPECT_EQ(Main->DateText(date), today);
    Main->FShortDateFormat = "mmmm yyyy";
    Main->FMonthNames.Long[static_cast<size_t>(month - 1)] = "this month";
    EXPECT_EQ(Main->DateText(date), "this month " + std::to_string(year)) << "the window's month names";
    EXPECT_EQ(Main->DateText(*Main->tbProjectHeader->FieldByName("RequiredDate")), "") << "a null date shows nothing";
}

}  // namespace
}  // namespace selector::testing
