// The property panels in the Qt main window on a project of the pipework fixture: clicks on the
// painted diagram open them, leaving their edits posts, message 28 comes once the focus settled,
// the pipe panel lays out its rows by series. Under Xvfb the Pipework page is photographed before
// and after a click on a pipe.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <QApplication>
#include <QFocusEvent>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QTabWidget>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "common/child_process.h"
#include "engine/components/table.h"
#include "selector/output/diagram.h"
#include "selector/pipework/support/pipework_fixture.h"
#include "selector/ui/diagram_view.h"
#include "selector/ui/main_window_qt.h"
#include "selector/ui/support/modal.h"

namespace selector::testing {
namespace {

namespace fs = std::filesystem;

// Drives the property panels of the Qt main window with synthetic mouse and focus events, and
// compares the widgets with the rows stored in the project tables. Project builds a system with
// the fixture's form, saves it and reopens it in a new window. From there PipeWith finds a table
// row, Object finds its drawn shape, Click selects it and TypeAndLeave edits a field. Form and
// Child need the window, so StartWindow or Project must come first. The last test starts its own
// executable again under Xvfb and examines the two pictures that run leaves behind.
class PropertyPanelsQtTest : public PipeworkTest {
protected:
    void SetUp() override {
        PipeworkTest::SetUp();
        // The current directory belongs to the whole process, so a change made by one test would
        // carry over into the next.
        WorkingFolder = fs::current_path();
    }
    void TearDown() override {
        Window.reset();
        // The window's creation moved into its program folder.
        fs::current_path(WorkingFolder);
        PipeworkTest::TearDown();
    }
    // The window on the fixture's folder, with its own form and session, opening `project` when
    // given; the program's blank project refills its project tables.
    void StartWindow(const std::string& project = "") {
        // The fixture's form is given up before the window creates its own; from here on Main is
        // null and tests must go through Form().
        Main.reset();
        // Without overwrite_existing the copy would throw when the archive is already in the data
        // folder.
        fs::copy_file(fs::path(KO_DEFAULT_DATA_DIR) / "blankdata.zip", fs::path(DataFolder()) / "blankdata.zip",
                      fs::copy_options::overwrite_existing);
        Window = std::make_unique<TMainWindow>(ProgramFolder());
        Form().ScreenInfo = {1024, 768, 96};
        // Handed over like a command line argument before Create, so that the window opens the
        // project as part of its own start.
        if (!project.empty()) Form().Arguments = {project};
        Window->Create();
        Window->ShowMain();
        QApplication::processEvents();
    }
    TfrmMain& Form() { return Window->Form(); }
    template <typename W>
    W* Child(const char* name) {
        // ASSERT cannot be used in a function that returns a value, so a missing child is reported
        // here and null is returned. The name has to equal the widget's object name.
        W* child = Window->findChild<W*>(name);
        EXPECT_NE(child, nullptr) << name;
        return child;
    }

    // A new system of these items made current in the window, its pipework sized and drawn, the
    // Pipework page and its Properties page shown.
    int Project(const std::string& country, const std::string& series, const std::string& model,
                const std::vector<TItemShape>& items) {
        // Made by the fixture's form, saved, and opened by the window.
        Main->FormCreate();
        BuildSystem(series, model, items);
        Main->dbiSystem->Edit();
        // The name is how the system is found again once the file has been reopened in the other
        // form.
        Main->dbiSystem->FieldByName("systemName")->SetAsString("Panels");
        Main->dbiSystem->Post();
        Main->WriteProjectFile(ProgramFolder() + "panels.vrf");
        // StartWindow discards the fixture's form, so whatever the window is to see must be in the
        // file by now.
        StartWindow(ProgramFolder() + "panels.vrf");
        // Set before the recalculation below, so that the pipes are sized with this country in
        // force.
        Form().FCountry = country;
        EXPECT_TRUE(Form().dbiSystem->Locate("systemName", {db::Variant(std::string("Panels"))}, 0));
        const int system = Form().CurrentSystemID();
        Form().View().ShowPage("tabSheetDiagram");
        // The order matters: the pipe rows are made first, then sized, and the diagram is drawn
        // last. Object searches the drawn objects, so it depends on that last step.
        Form().GeneratePipeRows();
        Form().RecalculateSystemPipework();
        Form().RefreshDiagramAndLimits(false);
        Form().View().ShowPage("tabProperties");
        QApplication::processEvents();
        return system;
    }
    // The first object of the type (and unit number) that can be clicked, for which `accept` holds.
    const TDrawObject& Object(int type, std::function<bool(const TDrawObject&)> accept = {}) {
        const std::vector<TDrawObject>& objects = Form().memDrawObjects();
        const auto found = std::find_if(objects.begin(), objects.end(), [&](const TDrawObject& o) {
            // Objects without a positive right edge to their hit rectangle are passed over, since
            // Click needs a rectangle to aim at.
            return o.objectType == type && o.hotx2 > 0 && (!accept || accept(o));
        });
        EXPECT_NE(found, objects.end()) << "no object of type " << type;
        return found == objects.end() ? objects.front() : *found;
    }
    // A press of the left button on the painted diagram, in the object's hit rectangle.
    void Click(const TDrawObject& object, bool ctrl = false) {
        auto* paintBox = Child<TDiagramView>("pbCAD");
        const QPointF at((object.hotx1 + object.hotx2) / 2, (object.hoty1 + object.hoty2) / 2);
        // Only a press is sent and no release, so the panels have to react to the press itself.
        // With ctrl set, the object joins the current selection instead of replacing it.
        QMouseEvent press(QEvent::MouseButtonPress, at, paintBox->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                          ctrl ? Qt::ControlModifier : Qt::NoModifier);
        // sendEvent delivers the press before it returns; processEvents then runs whatever the
        // handler queued.
        QApplication::sendEvent(paintBox, &press);
        QApplication::processEvents();
    }
    // isVisibleTo also looks at the parents up to the window, so a panel on a tab page that is not
    // current counts as hidden. That is why Project ends by showing the Properties page.
    bool Shown(const char* name) { return Child<QWidget>(name)->isVisibleTo(Window.get()); }
    // The user types into the edit and leaves it.
    void TypeAndLeave(const char* name, const QString& text) {
        auto* edit = Child<QLineEdit>(name);
        edit->setText(text);
        // setText alone does not leave the field; this event is what makes the edit post. It is
        // sent straight to the edit and does not move the window's real focus.
        QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
        QApplication::sendEvent(edit, &out);
        QApplication::processEvents();
    }
    int PipeWith(int system, const std::function<bool(const TRecord&)>& accept) {
        // Records hold their values as text, hence the system number is turned into a string for
        // the comparison. The first matching row in table order wins; with none, the failure is
        // recorded and 0 returned.
        for (const TRecord& row : TableRecords("pipe"))
            if (row.at("system") == std::to_string(system) && accept(row)) return std::stoi(row.at("ID"));
        ADD_FAILURE() << "no such pipe";
        return 0;
    }

    std::unique_ptr<TMainWindow> Window;
    fs::path WorkingFolder;
};

TEST_F(PropertyPanelsQtTest, PanelsAreCaptionedAndHiddenUnderTheHint) {
    StartWindow();
    EXPECT_EQ(Child<QLabel>("lbSelectHint")->text(), "Select an object on the diagram to see it's properties.");
    // Captions are compared character for character, so the two spaces in the outdoor one count.
    const std::pair<const char*, const char*> panels[] = {
        {"panelIndoorProp", "Indoor Unit Properties"},
        {"panelOutdoorProp", "Outdoor Unit  Properties"},
        {"panelMainSubProp", "Main -> Sub Pipe"},
        {"panelPipeProp", "Pipe Properties"},
        {"panelMultiPipeProp", "Pipe Properties (multiple pipes selected)"},
        {"panelBranchProp", "Branch Kit Properties"},
        {"panelHeaderProp", "Header Kit Properties"},
        {"panelHRProp", "HR Box Properties"},
    };
    for (const auto& [name, caption] : panels) {
        auto* panel = Child<QGroupBox>(name);
        EXPECT_EQ(panel->title(), caption);
        EXPECT_FALSE(panel->isVisibleTo(Window.get())) << name;
        // Every row, labels and notes too, lies within the panel's height.
        for (QWidget* child : panel->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            EXPECT_LT(child->geometry().bottom(), panel->minimumHeight())
                << name << " " << child->objectName().toStdString();
    }
}

TEST_F(PropertyPanelsQtTest, TheGermanMainPipeTakesItsLiquidSizeFromTheTypedLength) {
    const int system = Project("GERMANY", "RT1B", "DT-20RT1EDL", {U("a", "QH-50WR"), U("b", "QH-25KR")});
    // The row is chosen by its label in the table, and its ID then leads to the drawn object.
    const int first = PipeWith(system, [](const TRecord& row) { return row.at("label") == "1"; });
    Click(Object(otPipe, [&](const TDrawObject& o) { return o.itemID == first; }));
    ASSERT_TRUE(Shown("panelPipeProp"));
    EXPECT_FALSE(Shown("panelMultiPipeProp"));
    EXPECT_EQ(Child<QLineEdit>("edPipePropLength")->text(), "5");
    // Read while the length is still 5. The last check expects the same text at 40, so 5 and 40
    // must give the same size.
    const QString liquid40 = Child<QLineEdit>("edPipePropLiquid")->text();

    // One step past the change and then back: 41 stores liquid size 57, and 40 stores 56 again.
    // The second edit shows that the size follows the length in both directions.
    TypeAndLeave("edPipePropLength", "41");
    EXPECT_EQ(RowValue("pipe", first, "length"), "41");
    EXPECT_EQ(RowValue("pipe", first, "liquid"), "57");
    EXPECT_NE(Child<QLineEdit>("edPipePropLiquid")->text(), liquid40) << "the panel shows the new size";
    TypeAndLeave("edPipePropLength", "40");
    EXPECT_EQ(RowValue("pipe", first, "liquid"), "56");
    EXPECT_EQ(Child<QLineEdit>("edPipePropLiquid")->text(), liquid40);
}

TEST_F(PropertyPanelsQtTest, MainToSubLengthOutsideZeroToFiveAsksOnceAndTakesTheFocusBack) {
    const int system = Project("UK", "RT1B", "DT-20RT1EDL", {U("a", "QH-50WR")});
    // A known length of 2 is posted before the click, so the panel opens with it and each refused
    // entry can be checked against it.
    Form().dbiSystem->Edit();
    Form().dbiSystem->FieldByName("mainSubLength")->SetAsFloat(2);
    Form().dbiSystem->Post();
    Click(Object(otMainSubPipe));
    ASSERT_TRUE(Shown("panelMainSubProp"));
    auto* length = Child<QLineEdit>("dxDBMainSubLength");
    EXPECT_EQ(length->text(), "2");

    // Just above the upper limit, below the lower one, empty, and not a number: all four must be
    // refused alike.
    for (const char* typed : {"5.1", "-1", "", "abc"}) {
        SCOPED_TRACE(typed);
        int boxes = 0;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        // Registered before the edit is left, because the message box can only be answered by a
        // handler already waiting for it.
        WhenModal<QMessageBox>([&](QMessageBox* box) {
            ++boxes;
            icon = box->icon();
            box->button(QMessageBox::Ok)->click();
        });
        TypeAndLeave("dxDBMainSubLength", typed);
        // The message comes after the focus change has settled, not during it. This waits up to
        // 200 rounds of 5 ms, about a second, and stops as soon as the box was seen.
        for (int i = 0; i < 200 && boxes == 0; ++i) {
            QApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // Gives work queued behind the closed box a chance to run before the focus is checked.
        QApplication::processEvents();
        EXPECT_EQ(boxes, 1);
        EXPECT_EQ(icon, QMessageBox::Warning);
        EXPECT_EQ(Window->focusWidget(), length) << "the focus is given back";
        EXPECT_EQ(RowValue("system", system, "mainSubLength"), "2");
    }
    // Both limits belong to the range, so 5 and 0 themselves are stored.
    for (const auto& [typed, stored] : {std::pair{"5", "5"}, std::pair{"0", "0"}}) {
        TypeAndLeave("dxDBMainSubLength", typed);
        QApplication::processEvents();
        EXPECT_EQ(RowValue("system", system, "mainSubLength"), stored);
    }
}

TEST_F(PropertyPanelsQtTest, SeveralPipesTakeOneLength) {
    const int system = Project("UK", "RE1B", "QO-8RE1HDD", {U("a", "QH-50WR"), U("b", "QH-25KR"), U("c", "QH-25KR")});
    const TDrawObject& a = Object(otPipe);
    const TDrawObject& b = Object(otPipe, [&](const TDrawObject& o) { return o.itemID != a.itemID; });
    const int aID = a.itemID, bID = b.itemID;
    // Ctrl with a single pipe selected still gives the ordinary pipe panel; the second click below
    // switches to the panel for several pipes.
    Click(a, true);
    EXPECT_TRUE(Shown("panelPipeProp"));
    Click(b, true);
    ASSERT_TRUE(Shown("panelMultiPipeProp"));
    EXPECT_FALSE(Shown("panelPipeProp"));
    // The shared field starts out empty rather than showing the length of one of the pipes.
    EXPECT_EQ(Child<QLineEdit>("edMultiPipeLength")->text(), "");
    TypeAndLeave("edMultiPipeLength", "12.5");
    EXPECT_EQ(RowValue("pipe", aID, "length"), "12.5");
    EXPECT_EQ(RowValue("pipe", bID, "length"), "12.5");
    // Posting the length must not drop the selection: both pipes are still chosen afterwards.
    EXPECT_EQ(Form().memSelections().size(), 2u);
    (void)system;
}

TEST_F(PropertyPanelsQtTest, ThePipePanelOfTheRVSeriesShowsItsSizesUnderSuctionAndDischarge) {
    const int system = Project("UK", "RV3", "DT-34RV3",
                               {U("a", "QH-50WR"), H("h", {U("b", "QH-25KR"), U("c", "QH-40WR")})});
    // Goes from the table to the diagram: the columns pick the row, and its ID picks the shape to
    // click. A failed ASSERT in here ends only this lambda.
    const auto clickPipe = [&](const std::function<bool(const TRecord&)>& accept) {
        const int pipe = PipeWith(system, accept);
        Click(Object(otPipe, [&](const TDrawObject& o) { return o.itemID == pipe; }));
        ASSERT_TRUE(Shown("panelPipeProp"));
    };
    const auto y = [this](const char* name) { return Child<QWidget>(name)->y(); };
    // A pipe with both sizes gets two rows. The edits stand 21 apart, at 100 and 121, and each
    // label sits 3 lower than its edit, at 103 and 124.
    clickPipe([](const TRecord& row) { return !row.at("suction").empty() && !row.at("discharge").empty(); });
    EXPECT_FALSE(Shown("lbPipePropGas"));
    EXPECT_FALSE(Shown("edPipePropGas"));
    EXPECT_EQ(y("edPipePropSuction"), 100);
    EXPECT_EQ(y("lbPipePropSuction"), 103);
    EXPECT_EQ(y("edPipePropDischarge"), 121);
    EXPECT_EQ(y("lbPipePropDischarge"), 124);
    EXPECT_TRUE(Shown("edPipePropDischarge") && Shown("lbPipePropDischarge") && Shown("lbPipePropSuction"));

    // A pipe with only a gas size has a single row: the gas edit moves to 100, where the suction
    // edit stood, and is read under the suction label at 103. The gas label stays hidden.
    clickPipe([](const TRecord& row) { return !row.at("gas").empty() && row.at("suction").empty(); });
    EXPECT_FALSE(Shown("lbPipePropGas"));
    EXPECT_TRUE(Shown("edPipePropGas"));
    EXPECT_EQ(y("edPipePropGas"), 100);
    EXPECT_TRUE(Shown("lbPipePropSuction"));
    EXPECT_EQ(y("lbPipePropSuction"), 103);
    EXPECT_FALSE(Shown("edPipePropSuction"));
    EXPECT_FALSE(Shown("edPipePropDischarge") || Shown("lbPipePropDischarge"));
}

TEST_F(PropertyPanelsQtTest, ThePipePanelOfOtherSeriesShowsTheGasRow) {
    Project("UK", "RE1B", "QO-8RE1HDD", {U("a", "QH-50WR"), U("b", "QH-25KR")});
    Click(Object(otPipe));
    ASSERT_TRUE(Shown("panelPipeProp"));
    EXPECT_TRUE(Shown("lbPipePropGas") && Shown("edPipePropGas"));
    // The reverse of the RV3 case: here the gas row keeps its own label, and no part of the
    // suction and discharge rows may show.
    EXPECT_FALSE(Shown("lbPipePropSuction") || Shown("edPipePropSuction"));
    EXPECT_FALSE(Shown("lbPipePropDischarge") || Shown("edPipePropDischarge"));
    // A click on empty space hides the panel.
    TDrawObject nowhere;
    // This object is not in the drawing and serves only to aim Click: the middle of 2 and 2 puts
    // the press at point (2, 2).
    nowhere.hotx1 = nowhere.hotx2 = 2;
    nowhere.hoty1 = nowhere.hoty2 = 2;
    Click(nowhere);
    EXPECT_FALSE(Shown("panelPipeProp"));
}

// The Pipework page photographed under Xvfb: this test runs itself there (KO_PANELS_SHOTS names
// the folder), the pictures then go to the build's screenshots folder.
TEST_F(PropertyPanelsQtTest, ScreenshotsOfThePipeworkPageBeforeAndAfterAClickOnAPipe) {
    const char* inner = getenv("KO_PANELS_SHOTS");
    // Without the variable this is the outer run, which starts the inner one and judges its
    // pictures; with it, the code after this block takes them.
    if (inner == nullptr) {
        // Two levels up from the executable: a program at /b/tests/run would use /b/screenshots.
        const fs::path shots = fs::canonical("/proc/self/exe").parent_path().parent_path() / "screenshots";
        fs::create_directories(shots);
        // Pictures of an earlier run are removed, so they cannot pass for the result of this one.
        for (const char* name : {"pipework_before_click.png", "pipework_after_click.png"}) fs::remove(shots / name);
        setenv("KO_PANELS_SHOTS", shots.c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        // The X platform's own allocations are no concern of this run.
        const std::string sanitizer = getenv("ASAN_OPTIONS") ? getenv("ASAN_OPTIONS") : "";
        // Options already set are kept: "a=1" becomes "a=1:detect_leaks=0", and an empty value
        // becomes just "detect_leaks=0".
        setenv("ASAN_OPTIONS", (sanitizer + (sanitizer.empty() ? "" : ":") + "detect_leaks=0").c_str(), 1);
        // The child inherits the variables set above. The filter limits it to this one test, and
        // -a lets xvfb-run pick a free display number.
        kavori::testing::ChildProcess xvfb(
            "/usr/bin/xvfb-run",
            {"-a", "-s", "-screen 0 1280x800x24", "env", "DBUS_SESSION_BUS_ADDRESS=disabled:",
             fs::canonical("/proc/self/exe").string(),
             "--gtest_filter=PropertyPanelsQtTest.ScreenshotsOfThePipeworkPageBeforeAndAfterAClickOnAPipe"});
        const int status = xvfb.Wait();
        // Put back before the status is asserted, because a failed ASSERT returns at once and
        // later tests in this process would inherit the changed environment.
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        setenv("ASAN_OPTIONS", sanitizer.c_str(), 1);
        unsetenv("KO_PANELS_SHOTS");
        ASSERT_EQ(status, 0) << "the run under Xvfb failed";
        const QImage before(QString::fromStdString((shots / "pipework_before_click.png").string()));
        const QImage after(QString::fromStdString((shots / "pipework_after_click.png").string()));
        ASSERT_FALSE(before.isNull());
        ASSERT_FALSE(after.isNull());
        // Counts pixels of exactly pure green, so blended edge pixels are left out. There must be
        // none before the click and more than 20 after it.
        const auto lime = [](const QImage& image) {
            int count = 0;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x) count += image.pixel(x, y) == qRgb(0, 255, 0);
            return count;
        };
        EXPECT_EQ(lime(before), 0);
        EXPECT_GT(lime(after), 20) << "the clicked pipe is drawn lime";
        return;
    }
    // Under Xvfb: a joint, a 4-port header, an HR box and 6 units.
    Project("UK", "RV3", "DT-34RV3",
            {U("u1", "QH-50WR"), B("j", {U("u2", "QH-25KR"), U("u3", "QH-25KR")}),
             P("p", {U("u4", "QH-40WR").At(1), U("u5", "QH-25KR").At(3)}, "QI-D64NL12Z", 4),
             H("h", {U("u6", "QH-25KR")})});
    // Fits within the 1280x800 screen that the outer run asked for.
    Window->resize(1200, 760);
    QApplication::processEvents();
    const fs::path shots(inner);
    // A failed ASSERT in this part makes the child exit with a nonzero status, which the outer run
    // reports.
    ASSERT_TRUE(Window->grab().save(QString::fromStdString((shots / "pipework_before_click.png").string())));
    // Takes a pipe drawn vertically whose hit rectangle is under 40 wide, so the middle that Click
    // aims at is less than 20 from either side.
    Click(Object(otPipe, [](const TDrawObject& o) { return o.x1 == o.x2 && o.hotx2 - o.hotx1 < 40; }));
    ASSERT_TRUE(Shown("panelPipeProp"));
    QApplication::processEvents();
    ASSERT_TRUE(Window->grab().save(QString::fromStdString((shots / "pipework_after_click.png").string())));
}

}  // namespace
}  // namespace selector::testing
