// The property panels headless: what leaving each edit writes and posts, message 28 of the
// main-to-sub length, the German main pipe's liquid size, one length for several pipes, and the
// pipe panel's rows by series.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engine/components/table.h"
#include "selector/output/diagram.h"
#include "selector/output/diagram_selection.h"
#include "selector/output/property_panels.h"
#include "selector/pipework/support/pipework_fixture.h"

namespace selector::testing {
namespace {

// Drives the main form's property panels without a window. A typical test makes a system current
// through Create, shows a table row in its panel, puts text into an edit of the fake view, calls
// that edit's leave handler directly and reads the stored row back. The handlers depend on form
// state that a click would normally set, such as the bound height field or the selected pipes, so
// tests set it themselves before leaving the edit. The pipe panel's layout function is also
// checked alone, with no form behind it.
class PropertyPanelsTest : public PipeworkTest {
protected:
    // The window's creation moves into its program folder.
    void SetUp() override {
        // The folder is remembered here because the test bodies call Create later, and FormCreate
        // then changes the current folder.
        PipeworkTest::SetUp();
        WorkingFolder = std::filesystem::current_path();
    }
    void TearDown() override {
        // The current folder belongs to the whole process, so without this step later tests would
        // resolve relative paths from the program folder.
        std::filesystem::current_path(WorkingFolder);
        PipeworkTest::TearDown();
    }
    // The window created and `system` current with its pipe rows sized.
    void Create(int system, const std::string& country = "UK") {
        // The order matters: FormCreate runs first so that the loading flag and country set here
        // are not overwritten by it, and the system is selected before its pipe rows are generated
        // and sized.
        Main->FormCreate();
        Main->FLoading = false;
        Main->FCountry = country;
        SelectSystem(system);
        Main->GeneratePipeRows();
        Main->RecalculateSystemPipework();
    }
    // Looks a pipe up by system and label, since the IDs are given when the rows are generated.
    // With no match it records a failure and returns 0, but the calling test runs on.
    int PipeID(int system, const std::string& label) {
        for (const TRecord& row : TableRecords("pipe"))
            if (row.at("system") == std::to_string(system) && row.at("label") == label) return std::stoi(row.at("ID"));
        ADD_FAILURE() << "no pipe " << label;
        return 0;
    }
    // An edit of a panel: the row it shows, the column the edit writes and the edit's leave handler.
    struct TPanelEdit {
        const char* Table;
        int Row;
        const char* Column;
        const char* Edit;
        // A pointer to a member of the form, so one loop can run the handlers of different panels
        // on the same Main.
        void (TfrmMain::*Exit)();
    };
    // The user types into the edit of the panel on `table`'s row and leaves it.
    void TypeAndLeave(const std::string& edit, const std::string& text, void (TfrmMain::*exit)()) {
        View.Type(edit, text);
        (Main.get()->*exit)();
    }
    std::filesystem::path WorkingFolder;
};

TEST_F(PropertyPanelsTest, MainToSubLengthOutsideZeroToFiveShowsMessage28AndPostsNothing) {
    Create(fx::S1);
    // The cases below share this row, so values carry over: after "5" is stored, the refused texts
    // must leave mainSubLength at 5, not at the 2 set here.
    SetRow("system", fx::S1, {{"mainSubLength", 2.0}, {"SubSub2Length", 3.0}});
    struct TCase {
        const char* Typed;
        const char* Field;
        const char* Stored;  // nullptr: message 28
    };
    // Both limits belong to the accepted range: 0 and 5 are stored, 5.1 and -1 are refused. An
    // empty text is refused like "abc" and is not taken as zero.
    const TCase cases[] = {{"0", "mainSubLength", "0"},    {"5", "mainSubLength", "5"},
                           {"4.5", "SubSub2Length", "4.5"}, {"5.1", "mainSubLength", nullptr},
                           {"-1", "mainSubLength", nullptr}, {"", "mainSubLength", nullptr},
                           {"abc", "mainSubLength", nullptr}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Typed);
        ASSERT_TRUE(Main->ShowPropertyRow("system", fx::S1));
        // One edit serves two columns, and this field names the one the handler writes. With "4.5"
        // the value goes to SubSub2Length.
        Main->FMainSubLengthField = c.Field;
        const std::string before = RowValue("system", fx::S1, c.Field);
        // Messages pile up over the loop, so the count before leaving shows whether this case
        // added exactly one or none.
        const size_t messages = View.Messages.size();
        // Cleared so that focus returned by an earlier refused case cannot satisfy the check for
        // this one.
        View.Focused.clear();
        TypeAndLeave("dxDBMainSubLength", c.Typed, &TfrmMain::dxDBMainSubLengthExit);
        if (c.Stored) {
            EXPECT_EQ(RowValue("system", fx::S1, c.Field), c.Stored);
            EXPECT_EQ(View.Messages.size(), messages);
        } else {
            EXPECT_EQ(RowValue("system", fx::S1, c.Field), before);
            ASSERT_EQ(View.Messages.size(), messages + 1);
            EXPECT_EQ(View.Messages.back().Type, mtWarning);
            EXPECT_EQ(View.Messages.back().Buttons, mbOK);
            EXPECT_EQ(View.Focused, "dxDBMainSubLength");
            // A dataset still in edit state would keep the refused value in its buffer, where a
            // later post could write it.
            EXPECT_NE(Main->dbiCUProp->State(), db::dsEdit) << "nothing left pending";
        }
    }
}

// Covers both sides of the limit: 41 gives liquid 57, while exactly 40 gives 56 again. The rule
// needs the German setting and the system's first pipe, so each condition is then dropped in turn.
TEST_F(PropertyPanelsTest, GermanMainPipeOfDT20SwitchesItsLiquidSizeAt40Metres) {
    const int system = BuildSystem("RT1B", "DT-20RT1EDL", {U("a", "QH-50WR"), U("b", "QH-25KR")});
    Create(system, "GERMANY");
    const int first = PipeID(system, "1");
    const int second = PipeID(system, "3");
    // The starting size has to be 56, otherwise finding 57 after the edit would not prove a
    // switch.
    ASSERT_EQ(RowValue("pipe", first, "liquid"), "56");
    ASSERT_TRUE(Main->ShowPropertyRow("pipe", first));
    std::vector<std::string> kitLists;
    // The rebuild of the kit list is recognised by its SQL text. The hook is set after the row is
    // shown, so statements from creating the system or opening the panel do not count.
    Main->OnSQL = [&](const std::string& sql) {
        if (sql.find("kitPrices") != std::string::npos || sql.find("ItemType") != std::string::npos) kitLists.push_back(sql);
    };
    TypeAndLeave("edPipePropLength", "41", &TfrmMain::edPipePropLengthExit);
    EXPECT_EQ(RowValue("pipe", first, "length"), "41");
    EXPECT_EQ(RowValue("pipe", first, "liquid"), "57");
    EXPECT_FALSE(kitLists.empty()) << "the kit list is rebuilt";
    EXPECT_EQ(Main->dbiPipeProp->FieldByName("liquid")->AsInteger(), 57) << "the panel shows the new size";
    TypeAndLeave("edPipePropLength", "40", &TfrmMain::edPipePropLengthExit);
    EXPECT_EQ(RowValue("pipe", first, "liquid"), "56");

    // Another pipe of the system keeps its size.
    const std::string secondLiquid = RowValue("pipe", second, "liquid");
    // 45 is also above the limit, so an unchanged liquid size here comes from the pipe not being
    // the main one.
    ASSERT_TRUE(Main->ShowPropertyRow("pipe", second));
    TypeAndLeave("edPipePropLength", "45", &TfrmMain::edPipePropLengthExit);
    EXPECT_EQ(RowValue("pipe", second, "length"), "45");
    EXPECT_EQ(RowValue("pipe", second, "liquid"), secondLiquid);
    // In the UK the main pipe keeps its size too.
    Main->FCountry = "UK";
    ASSERT_TRUE(Main->ShowPropertyRow("pipe", first));
    // The pipe stands at 40 with size 56 from the earlier step, so this is the same crossing to 41
    // as before with only the country changed.
    TypeAndLeave("edPipePropLength", "41", &TfrmMain::edPipePropLengthExit);
    EXPECT_EQ(RowValue("pipe", first, "length"), "41");
    EXPECT_EQ(RowValue("pipe", first, "liquid"), "56");
}

TEST_F(PropertyPanelsTest, EditsWriteNumbersAndKeepTheRowForOtherTexts) {
    Create(fx::S1);
    SetRow("unit", fx::S1A, {{"height", 1.0}});
    const int pipe = PipeID(fx::S1, "1");
    struct TCase {
        TPanelEdit Panel;
        const char* Typed;
        const char* Stored;
    };
    const TPanelEdit height{"unit", fx::S1A, "height", "edIndoorHeightDiff", &TfrmMain::edIndoorHeightDiffExit};
    const TPanelEdit length{"pipe", pipe, "length", "edPipePropLength", &TfrmMain::edPipePropLengthExit};
    // The order counts, because each refused text expects the value stored by the case before it:
    // "abc" leaves -2.5 and "1,5" leaves 12.25. A height may be negative, but a length of -4 is
    // stored as 0.
    const TCase cases[] = {
        {height, "-2.5", "-2.5"}, {height, "abc", "-2.5"}, {length, "12.25", "12.25"},
        {length, "1,5", "12.25"}, {length, "-4", "0"},
    };
    for (const TCase& c : cases) {
        const TPanelEdit& p = c.Panel;
        SCOPED_TRACE(std::string(p.Edit) + " " + c.Typed);
        ASSERT_TRUE(Main->ShowPropertyRow(p.Table, p.Row));
        TypeAndLeave(p.Edit, c.Typed, p.Exit);
        EXPECT_EQ(RowValue(p.Table, p.Row, p.Column), c.Stored);
        EXPECT_NE(Main->PropertyTable(p.Table)->State(), db::dsEdit);
    }
    // A text that is no number: the edit shows the row's value again.
    ASSERT_TRUE(Main->ShowPropertyRow("unit", fx::S1A));
    TypeAndLeave("edIndoorHeightDiff", "high", &TfrmMain::edIndoorHeightDiffExit);
    EXPECT_EQ(View.Texts.at("edIndoorHeightDiff"), "-2.5");
    // The outdoor height goes into the field the click bound.
    ASSERT_TRUE(Main->ShowPropertyRow("system", fx::S1));
    // Set after the row is shown, in place of the click that would choose between the outdoor
    // height columns.
    Main->FCUHeightField = "SubHeight";
    TypeAndLeave("edCUPropHeight", "7", &TfrmMain::edCUPropHeightLeave);
    EXPECT_EQ(RowValue("system", fx::S1, "SubHeight"), "7");
}

// The row a panel shows may go while it is shown (its system deleted, the pipework generated anew):
// the table's re-read then lands on another row, which must not take the typed value.
TEST_F(PropertyPanelsTest, APanelWhoseRowHasGoneChangesNoOtherRow) {
    Create(fx::S1);
    // The outdoor height edit has no fixed column, so the third case needs this binding to match
    // its Column entry.
    Main->FCUHeightField = "MainHeight";
    const TPanelEdit cases[] = {
        {"unit", fx::S1B, "height", "edIndoorHeightDiff", &TfrmMain::edIndoorHeightDiffExit},
        {"pipe", PipeID(fx::S1, "3"), "length", "edPipePropLength", &TfrmMain::edPipePropLengthExit},
        {"system", fx::S2, "MainHeight", "edCUPropHeight", &TfrmMain::edCUPropHeightLeave},
    };
    for (const TPanelEdit& c : cases) {
        SCOPED_TRACE(c.Table);
        ASSERT_TRUE(Main->ShowPropertyRow(c.Table, c.Row));
        // The row goes after the panel has opened on it and before the edit is left, so the
        // handler meets a row that existed when it was shown.
        DeleteRow(c.Table, c.Row);
        View.Type(c.Edit, "37");
        try {
            (Main.get()->*c.Exit)();
            // Reached only if the handler did not throw. The failure is recorded and the checks
            // below still run, showing which row took the value.
            ADD_FAILURE() << "the change was taken";
        } catch (const std::exception& error) {
            EXPECT_STREQ(error.what(), "Record not found");
        }
        // The value 37 serves as a marker: finding it in any remaining row means the edit was
        // written to the wrong one.
        for (const TRecord& row : TableRecords(c.Table)) EXPECT_NE(row.at(c.Column), "37") << "row " << row.at("ID");
        EXPECT_NE(Main->PropertyTable(c.Table)->State(), db::dsEdit);
        for (const std::string& panel : PropertyPanelNames()) EXPECT_FALSE(View.Visible[panel]) << panel;
    }
}

TEST_F(PropertyPanelsTest, OneLengthForSeveralPipes) {
    Create(fx::S1);
    const int a = PipeID(fx::S1, "1"), b = PipeID(fx::S1, "3");
    // Pipes outside the selection, of which one is compared afterwards to show that the common
    // length reaches selected pipes only.
    std::vector<int> others;
    for (const TRecord& row : TableRecords("pipe"))
        if (row.at("system") == std::to_string(fx::S1) && std::stoi(row.at("ID")) != a && std::stoi(row.at("ID")) != b)
            others.push_back(std::stoi(row.at("ID")));
    ASSERT_FALSE(others.empty());
    const std::string otherLength = RowValue("pipe", others[0], "length");
    // Brings the total extension up to date with the present lengths, so that the later difference
    // comes from the edit alone.
    Main->RefreshDiagramAndLimits(false);
    const float extension = Main->FTotalExtension;
    Main->memSelections() = {{otPipe, a, 0}, {otPipe, b, 0}};

    // Texts that are no number, and an empty one, change nothing.
    for (const char* typed : {"abc", "", "12,5"}) {
        Main->FModified = false;
        // Emptied for each text, so even a statement that rewrites the same length would be
        // noticed.
        SQL.clear();
        TypeAndLeave("edMultiPipeLength", typed, &TfrmMain::edMultiPipeLengthExit);
        EXPECT_EQ(RowValue("pipe", a, "length"), "5") << typed;
        EXPECT_FALSE(Main->FModified) << typed;
        EXPECT_TRUE(SQL.empty()) << typed;
    }
    TypeAndLeave("edMultiPipeLength", "12.5", &TfrmMain::edMultiPipeLengthExit);
    EXPECT_EQ(RowValue("pipe", a, "length"), "12.5");
    EXPECT_EQ(RowValue("pipe", b, "length"), "12.5");
    EXPECT_EQ(RowValue("pipe", others[0], "length"), otherLength);
    EXPECT_TRUE(Main->FModified);
    // The diagram was rebuilt keeping the selection, with the new lengths.
    EXPECT_EQ(Main->memSelections().size(), 2u);
    // Both pipes grow from 5 to 12.5, so the total rises by 2 x 7.5 = 15.
    EXPECT_FLOAT_EQ(Main->FTotalExtension, extension + 15);
}

TEST_F(PropertyPanelsTest, PostingBranchHeaderOrHRRowsModifiesTheProject) {
    Create(fx::S3);
    const int branchPipe = std::stoi(TableRecords("branchPipe").front().at("ID"));
    const std::pair<const char*, int> rows[] = {{"branchPipe", branchPipe}, {"header", fx::S3Header64}, {"HR", fx::S3HR}};
    for (const auto& [table, id] : rows) {
        Main->FModified = false;
        ASSERT_TRUE(Main->ShowPropertyRow(table, id)) << table;
        // The row is changed through the panel's own dataset and no leave handler is called, so
        // the modified flag has to be raised by the dataset's editing or posting.
        kavori::TKAVORITable* component = Main->PropertyTable(table);
        component->Edit();
        component->FieldByName("Label")->SetAsString("X9");
        component->Post();
        EXPECT_TRUE(Main->FModified) << table;
        EXPECT_EQ(RowValue(table, id, "Label"), "X9") << table;
    }
}

TEST(PipePanelLayoutTest, RowsBySeriesAndSizes) {
    using P = TPanelPlace;
    // Each expected entry is a control, whether it is visible and its top. An empty top means the
    // control is not moved, as with every hidden one here.
    const auto layout = [](bool gas, bool suction, bool discharge) {
        return PipePanelLayout("DT-34RV3", gas, suction, discharge);
    };
    // Gas alone: under the label "Suction".
    EXPECT_EQ(layout(true, false, false),
              (std::vector<P>{{"lbPipePropGas", false, {}}, {"edPipePropGas", true, 100},
                              {"lbPipePropSuction", true, 103}, {"edPipePropSuction", false, {}},
                              {"lbPipePropDischarge", false, {}}, {"edPipePropDischarge", false, {}}}));
    // A label's top is 3 below that of its edit: 103 to 100 for suction, 124 to 121 for discharge.
    EXPECT_EQ(layout(false, true, true),
              (std::vector<P>{{"lbPipePropGas", false, {}}, {"edPipePropGas", false, {}},
                              {"lbPipePropSuction", true, 103}, {"edPipePropSuction", true, 100},
                              {"lbPipePropDischarge", true, 124}, {"edPipePropDischarge", true, 121}}));
    // The suction edit alone leaves the discharge row where it is.
    EXPECT_EQ(layout(false, true, false),
              (std::vector<P>{{"lbPipePropGas", false, {}}, {"edPipePropGas", false, {}},
                              {"lbPipePropSuction", true, 103}, {"edPipePropSuction", true, 100},
                              {"lbPipePropDischarge", false, {}}, {"edPipePropDischarge", false, {}}}));
    const std::vector<P> other{{"lbPipePropGas", true, {}},        {"edPipePropGas", true, {}},
                               {"lbPipePropSuction", false, {}},   {"edPipePropSuction", false, {}},
                               {"lbPipePropDischarge", false, {}}, {"edPipePropDischarge", false, {}}};
    // All flags set and none set must give the same list, which shows that this series ignores
    // them and always shows the gas row without moving it.
    EXPECT_EQ(PipePanelLayout("O-16RE3", true, true, true), other);
    EXPECT_EQ(PipePanelLayout("O-16RE3", false, false, false), other);
}

TEST_F(PropertyPanelsTest, APipeRowOfAnRVSystemLaysOutItsPanel) {
    Create(fx::S3);
    std::map<std::string, int> tops;
    // Collects the moves made while the panel is shown. The whole map is compared at the end, so
    // moving any further control would fail the test too.
    Main->OnControlTop = [&](const std::string& control, int top) { tops[control] = top; };
    // A pipe above the HR box carries suction and discharge.
    int pipe = 0;
    for (const TRecord& row : TableRecords("pipe"))
        if (row.at("system") == std::to_string(fx::S3) && !row.at("suction").empty() && !row.at("discharge").empty())
            pipe = std::stoi(row.at("ID"));
    // The search keeps the last matching pipe, and 0 means none carried both sizes, in which case
    // the panel checks would be meaningless.
    ASSERT_NE(pipe, 0);
    ASSERT_TRUE(Main->ShowPropertyRow("pipe", pipe));
    EXPECT_FALSE(View.Visible.at("lbPipePropGas"));
    EXPECT_TRUE(View.Visible.at("edPipePropSuction"));
    EXPECT_TRUE(View.Visible.at("edPipePropDischarge"));
    EXPECT_EQ(tops, (std::map<std::string, int>{{"edPipePropSuction", 100}, {"lbPipePropSuction", 103},
                                                {"edPipePropDischarge", 121}, {"lbPipePropDischarge", 124}}));
}

TEST_F(PropertyPanelsTest, HidingHidesEveryPanelAndAClickBindsTheOutdoorEdits) {
    const int system = BuildSystem("RT1B", "DT-20RT1EDL", {U("a", "QH-50WR")});
    Create(system);
    Main->RefreshDiagramAndLimits(false);
    const std::vector<TDrawObject>& objects = Main->memDrawObjects();
    // Picks the outdoor unit drawn with y2 equal to 1 that has a clickable area. Clicking this one
    // is what binds the height edit to SubHeight.
    const auto sub = std::find_if(objects.begin(), objects.end(), [](const TDrawObject& o) {
        return o.objectType == otOutdoorUnit && o.y2 == 1 && o.hotx2 > 0;
    });
    // Stops the test before the end iterator is dereferenced for the click position.
    ASSERT_NE(sub, objects.end());
    Main->pbCADMouseDown(sub->hotx1, sub->hoty1);
    EXPECT_TRUE(View.Visible.at("panelOutdoorProp"));
    EXPECT_EQ(Main->FCUHeightField, "SubHeight");
    EXPECT_EQ(Main->dbiCUProp->FieldByName("ID")->AsInteger(), system);

    Main->HidePropertyPanels();
    // Looked up with at, which throws for a missing name, so hiding must have recorded a state for
    // every panel and not just the one opened by the click.
    for (const std::string& panel : PropertyPanelNames()) EXPECT_FALSE(View.Visible.at(panel)) << panel;
}

}  // namespace
}  // namespace selector::testing
