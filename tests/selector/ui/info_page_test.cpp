// The Info page in Qt, offscreen: the limits' captions and values as the form's rows say, red past
// a limit, black for the main-sub height within it, the window's colours otherwise, and the rows
// of other series hidden.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>

#include "engine/components/table.h"
#include "selector/output/limits.h"
#include "selector/ui/info_page.h"
#include "selector/ui/support/main_window_qt_fixture.h"

namespace selector::testing {
namespace {

class InfoPageTest : public MainWindowQtFixture {
protected:
    // The current system with this series and these values.
    void SetSystem(const std::string& type, const std::string& model, double mainHeight, double subHeight) {
        TfrmMain& form = Window->Form();
        form.dbiSystem->Edit();
        form.dbiSystem->FieldByName("systemType")->SetAsString(type);
        form.dbiSystem->FieldByName("CUModelNo")->SetAsString(model);
        form.dbiSystem->FieldByName("MainHeight")->SetAsFloat(mainHeight);
        form.dbiSystem->FieldByName("SubHeight")->SetAsFloat(subHeight);
        form.dbiSystem->Post();
    }
    QColor TextColour(const char* edit) { return Child<QLineEdit>(edit)->palette().color(QPalette::Text); }
    QColor CaptionColour(const char* label) { return Child<QLabel>(label)->palette().color(QPalette::WindowText); }
};

TEST_F(InfoPageTest, ShowsTheRowsInTheirColours) {
    TfrmMain& form = StartWindow().Form();
    auto* page = Child<TInfoPage>("pnlInfo");
    const QColor windowText = page->palette().color(QPalette::WindowText);
    const QColor text = page->palette().color(QPalette::Text);
    EXPECT_EQ(Child<QLabel>("Label54")->text(), "Maximum indoor unit height above outdoor unit (limit=40m)");

    SetSystem("RE3", "O-10RE3", 0, 0);
    form.RefreshDiagramAndLimits(false);
    EXPECT_EQ(Child<QLabel>("labelOutdoorRun")->text(),
              "Maximum run from outdoor unit to any indoor unit (limit=150m)");
    EXPECT_EQ(Child<QLineEdit>("edMaxRunFromOutdoor")->text(), "0.00");
    EXPECT_EQ(TextColour("edMaxRunFromOutdoor"), text);
    EXPECT_EQ(CaptionColour("labelOutdoorRun"), windowText);
    EXPECT_FALSE(Child<QLineEdit>("edEquiv")->isHidden());
    EXPECT_FALSE(Child<QLabel>("lbTotalExt_Metres")->isHidden());
    EXPECT_TRUE(Child<QLineEdit>("edMaxMainSubHDiff")->isHidden());
    EXPECT_TRUE(Child<QLabel>("Label53")->isHidden());

    // A main-sub height difference above 5 m in red, within it in black.
    SetSystem("RT1B", "DT-20RT1EDL", 6, 0);
    form.RefreshDiagramAndLimits(false);
    EXPECT_TRUE(Child<QLineEdit>("edEquiv")->isHidden());
    EXPECT_TRUE(Child<QLabel>("lbMaxEquiv")->isHidden());
    EXPECT_FALSE(Child<QLineEdit>("edMaxMainSubHDiff")->isHidden());
    EXPECT_EQ(Child<QLineEdit>("edMaxMainSubHDiff")->text(), "6.00");
    EXPECT_EQ(TextColour("edMaxMainSubHDiff"), QColor(Qt::red));
    EXPECT_EQ(CaptionColour("lbMaxMainSubHDiff"), QColor(Qt::red));
    SetSystem("RT1B", "DT-20RT1EDL", 5, 0);
    form.ShowMainSubHeightDifference(form.CurrentSystemID());
    EXPECT_EQ(TextColour("edMaxMainSubHDiff"), QColor(Qt::black));
    EXPECT_EQ(CaptionColour("lbMaxMainSubHDiff"), QColor(Qt::black));
    EXPECT_EQ(Child<QLabel>("labelOutdoorRun")->text(),
              "Maximum run from outdoor unit to any indoor unit (limit=100m)");

    // An outdoor unit 45 m below the units: the height above in red.
    SetSystem("RE1B", "QO-8RE1HDD", -45, 0);
    form.dbiUnits->Append();
    form.dbiUnits->FieldByName("system")->SetAsInteger(form.CurrentSystemID());
    form.dbiUnits->FieldByName("height")->SetAsFloat(0);
    form.dbiUnits->Post();
    form.dbiIndoorPropAfterPost();
    EXPECT_EQ(Child<QLineEdit>("edMaxAbove")->text(), "45.00");
    EXPECT_EQ(TextColour("edMaxAbove"), QColor(Qt::red));
    EXPECT_EQ(CaptionColour("Label54"), QColor(Qt::red));
    EXPECT_EQ(TextColour("edMaxBelow"), text);
    // KO_INFO_PAGE_PNG: the page as a picture, to look at.
    if (qEnvironmentVariableIsSet("KO_INFO_PAGE_PNG")) page->grab().save(qEnvironmentVariable("KO_INFO_PAGE_PNG"));
}

}  // namespace
}  // namespace selector::testing
