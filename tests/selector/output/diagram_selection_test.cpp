// Clicks on the diagram as plain rules: the selection after each click of a sequence, the panel it
// opens, the field the outdoor panels' edits are bound to.
#include <gtest/gtest.h>

#include "selector/output/diagram_selection.h"
#include "selector/pipework/support/pipework_fixture.h"

namespace selector::testing {
namespace {

// Runs points through the click rules in the order a real click takes: HitTest finds the object,
// ClickSelection changes the selection, ChoosePanel picks the panel from both. The selection
// vector is the only state carried from one click to the next. The rule tests work on a hand-made
// object list and need no window. The DiagramClickMainTest cases go through Main on fixture data,
// where the pipe rows have to be generated, and for clicks the diagram refreshed, before anything
// can be looked up or hit.
TDrawObject Object(int type, int item, int x1, int y1, int x2, int y2, int unit = 0) {
    TDrawObject o;
    o.objectType = type;
    o.itemID = item;
    o.hotx1 = x1, o.hoty1 = y1, o.hotx2 = x2, o.hoty2 = y2;
    o.y2 = unit;
    return o;
}

// Pipes A, B, C; joint J; a unit U overlapping C's rectangle (C first); a tag without a hit
// rectangle; the modules of a combined unit (only the first with a rectangle); an RT1B sub unit and
// the main-sub pipe.
std::vector<TDrawObject> Objects() {
    // The order matters twice: an overlap is decided by position, so pipe 13 has to stand before
    // unit 30, and the first test addresses the unit 0 modules as indices 6 to 8. Put new objects
    // at the end or adjust those indices.
    std::vector<TDrawObject> list = {
        Object(otPipe, 11, 0, 0, 9, 9),       Object(otPipe, 12, 20, 0, 29, 9),
        Object(otPipe, 13, 40, 0, 49, 9),     Object(otBranchJoint, 20, 60, 0, 69, 9),
        Object(otIndoorUnit, 30, 45, 5, 55, 15),
        Object(otRefrigerantTag, 0, 0, 0, 0, 0),
        Object(otOutdoorUnit, 1, 17, 40, 277, 79, 0), Object(otOutdoorUnit, 1, 0, 0, 0, 0, 0),
        Object(otOutdoorUnit, 1, 0, 0, 0, 0, 0),
        Object(otOutdoorUnit, 1, 138, 100, 159, 145, 1), Object(otMainSubPipe, 1, 170, 100, 200, 110, 0),
    };
    return list;
}

struct TClick {
    int x, y;
    bool ctrl;
};

// Rows are written in selection order as type:ID:unit with a blank between them, so the expected
// strings also check the order in which objects were selected. Two pipes give "1:11:0 1:12:0"; an
// empty selection gives an empty text.
std::string Text(const std::vector<TSelection>& selection) {
    std::string text;
    for (const TSelection& row : selection)
        text += (text.empty() ? "" : " ") + std::to_string(row.selType) + ":" + std::to_string(row.selID) + ":" +
                std::to_string(row.CUnumber);
    return text;
}

TEST(DiagramClickTest, SequencesOfClicksSelectAndChooseThePanel) {
    const std::vector<TDrawObject> objects = Objects();
    struct TStep {
        TClick Click;
        std::string Selection;
        TPanelChoice Panel;
    };
    // With several pipes selected there is no single row to show, hence the empty table name and
    // the ID 0.
    const TPanelChoice multi{"panelMultiPipeProp", "", 0, "edMultiPipeLength", ""};
    const auto pipe = [](int id) { return TPanelChoice{"panelPipeProp", "pipe", id, "edPipePropLength", ""}; };
    // Ctrl toggles a pipe: clicking B a second time takes 1:12:0 out and leaves A and C in their
    // old order. A plain click does not toggle, so clicking A twice keeps it selected. A joint
    // replaces the pipes selected before it, with Ctrl or without, because pipes do not mix with
    // other objects.
    const std::vector<std::vector<TStep>> sequences = {
        {{{5, 5, true}, "1:11:0", pipe(11)},
         {{25, 5, true}, "1:11:0 1:12:0", multi},
         {{42, 5, true}, "1:11:0 1:12:0 1:13:0", multi},
         {{25, 5, true}, "1:11:0 1:13:0", multi},
         // The clicked pipe's row though A is the one left.
         {{42, 5, true}, "1:11:0", pipe(13)},
         {{5, 5, true}, "", {}}},
        {{{5, 5, false}, "1:11:0", pipe(11)}, {{5, 5, false}, "1:11:0", pipe(11)}},
        {{{5, 5, true}, "1:11:0", pipe(11)},
         {{25, 5, true}, "1:11:0 1:12:0", multi},
         {{65, 5, true}, "4:20:0", {"panelBranchProp", "branchPipe", 20, "", ""}}},
        {{{5, 5, true}, "1:11:0", pipe(11)},
         {{65, 5, false}, "4:20:0", {"panelBranchProp", "branchPipe", 20, "", ""}}},
        // Overlap: the object created first.
        {{{47, 7, false}, "1:13:0", pipe(13)}},
        // Nothing hit (empty space, a tag): all hidden.
        {{{300, 300, false}, "", {}}},
        {{{250, 60, false}, "8:1:0", {"panelOutdoorProp", "system", 7, "edCUPropHeight", "MainHeight"}}},
        {{{150, 120, false}, "8:1:1", {"panelOutdoorProp", "system", 7, "edCUPropHeight", "SubHeight"}}},
        {{{180, 105, false}, "9:1:0", {"panelMainSubProp", "system", 7, "dxDBMainSubLength", "mainSubLength"}}},
    };
    for (size_t s = 0; s < sequences.size(); ++s) {
        // Declared inside the outer loop so that each sequence starts with nothing selected, while
        // the clicks within one sequence build on each other.
        std::vector<TSelection> selection;
        for (size_t i = 0; i < sequences[s].size(); ++i) {
            const TStep& step = sequences[s][i];
            SCOPED_TRACE("sequence " + std::to_string(s) + " click " + std::to_string(i));
            const std::optional<size_t> hit = HitTest(objects, step.Click.x, step.Click.y);
            // Has to run before ChoosePanel, which decides between the single and the multi pipe
            // panel by the updated selection. A miss is passed as a null pointer and clears the
            // selection.
            ClickSelection(selection, hit ? &objects[*hit] : nullptr, step.Click.ctrl);
            EXPECT_EQ(Text(selection), step.Selection);
            // 7 stands for the current system's ID and comes back as the row ID of the outdoor and
            // main-sub panels, whose objects carry item 1. The model name decides the bound field:
            // unit 0 of this model gives MainHeight, unit 1 SubHeight.
            const TPanelChoice panel = hit ? ChoosePanel(objects[*hit], selection, 7, "DT-20RT1EDL") : TPanelChoice{};
            EXPECT_EQ(panel, step.Panel);
        }
    }
    // Every module of the row carries unit number 0: all are drawn selected.
    std::vector<TSelection> selection{{otOutdoorUnit, 1, 0}};
    for (int i = 6; i <= 8; ++i) EXPECT_TRUE(IsObjectSelected(selection, 1, otOutdoorUnit, objects[i].y2));
    EXPECT_FALSE(IsObjectSelected(selection, 1, otOutdoorUnit, 1));
}

TEST(DiagramClickTest, HeightAndLengthFieldsByModelAndUnit) {
    struct TCase {
        const char* Model;
        int Unit;
        const char* Height;
        const char* Length;
    };
    // Neither the model nor the unit number is enough alone. Unit 1 gives SubSub2Length for
    // DT-34RE3 but mainSubLength for DT-20RT1EDL, and for QO-5RE1HDD even unit 1 stays with
    // MainHeight.
    const TCase cases[] = {
        {"DT-34RE3", 0, "MainHeight", "mainSubLength"}, {"DT-34RE3", 1, "SubHeight", "SubSub2Length"},
        {"DT-34RE3", 2, "Sub2Height", "mainSubLength"}, {"DT-48RV3", 1, "SubHeight", "SubSub2Length"},
        {"DT-20RT1EDL", 0, "MainHeight", "mainSubLength"}, {"DT-20RT1EDL", 1, "SubHeight", "mainSubLength"},
        {"QO-5RE1HDD", 0, "MainHeight", "mainSubLength"}, {"QO-5RE1HDD", 1, "MainHeight", "mainSubLength"},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(OutdoorHeightField(c.Model, c.Unit), c.Height) << c.Model << " " << c.Unit;
        EXPECT_EQ(MainSubLengthField(c.Model, c.Unit), c.Length) << c.Model << " " << c.Unit;
    }
}

TEST(DiagramClickTest, PipesOnlyAndSelectedByUnitNumber) {
    // An empty selection counts as pipes only.
    EXPECT_TRUE(SelectionIsPipesOnly({}));
    EXPECT_TRUE(SelectionIsPipesOnly({{otPipe, 1, 0}, {otPipeLine, 2, 0}}));
    EXPECT_FALSE(SelectionIsPipesOnly({{otPipe, 1, 0}, {otHRBox, 2, 0}}));
    // The unit number counts for outdoor units and the main-sub pipe only.
    EXPECT_TRUE(IsObjectSelected({{otIndoorUnit, 5, 3}}, 5, otIndoorUnit, 0));
    EXPECT_FALSE(IsObjectSelected({{otMainSubPipe, 5, 1}}, 5, otMainSubPipe, 0));
}

class DiagramClickMainTest : public PipeworkTest {};

TEST_F(DiagramClickMainTest, FirstPipeIsTheSystemsLowestPipeID) {
    SelectSystem(fx::S1);
    Main->GeneratePipeRows();
    std::vector<int> pipes;
    // The test takes pipes[0] as the lowest ID, so it relies on TableRecords delivering the rows
    // in ascending ID order.
    for (const TRecord& row : TableRecords("pipe"))
        if (row.at("system") == std::to_string(fx::S1)) pipes.push_back(std::stoi(row.at("ID")));
    ASSERT_GE(pipes.size(), 2u);
    EXPECT_TRUE(Main->IsFirstPipe(fx::S1, pipes[0]));
    EXPECT_FALSE(Main->IsFirstPipe(fx::S1, pipes[1]));
    // The same pipe asked for under another system's ID is not the first one.
    EXPECT_FALSE(Main->IsFirstPipe(fx::B64 + 100, pipes[0]));
}

TEST_F(DiagramClickMainTest, AClickOnAMissingRowHidesEveryPanelAndADoubleClickShowsProperties) {
    SelectSystem(fx::S1);
    Main->GeneratePipeRows();
    Main->RefreshDiagramAndLimits(false);
    // This is a reference to the live list, and the iterator found in it is used until the second
    // click, so nothing in between may rebuild the list.
    const std::vector<TDrawObject>& objects = Main->memDrawObjects();
    const auto unit = std::find_if(objects.begin(), objects.end(), [](const TDrawObject& o) { return o.objectType == otIndoorUnit; });
    ASSERT_NE(unit, objects.end());
    Main->pbCADMouseDown(unit->hotx1, unit->hoty1);
    EXPECT_TRUE(View.Visible.at("panelIndoorProp"));
    EXPECT_FALSE(View.Visible.at("panelPipeProp"));

    // Only the table row goes; the drawn object stays in the list. The second click therefore
    // still hits the unit but finds no row to show.
    DeleteRow("unit", unit->itemID);
    Main->pbCADMouseDown(unit->hotx1, unit->hoty1);
    for (const std::string& panel : PropertyPanelNames()) EXPECT_FALSE(View.Visible.at(panel)) << panel;

    Main->pbCADDblClick();
    EXPECT_EQ(View.Calls.back(), "ShowPage tabProperties");
}

}  // namespace
}  // namespace selector::testing
