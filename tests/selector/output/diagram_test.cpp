// The display list's rules: page fields, picture codes, the unit look-up, halving and the paint
// box's size.
#include <gtest/gtest.h>

#include <string>

#include "selector/output/diagram.h"
#include "selector/output/diagram_state.h"
#include "selector/output/support/diagram_fixture.h"
#include "selector/shell/main_window.h"

namespace selector::testing {
namespace {

// Checks the diagram's rules at two levels. The plain functions and a local TDiagram are tested
// with fixed values: rounding, picture codes, paint box size, field lengths and location order.
// The DiagramObjectsTest cases then add objects through Main and read them back from its display
// list, whose order, extent and selection are shared by the calls within a test. Expected indices
// there depend on how many objects each earlier call appended.
TEST(DiagramRulesTest, HalvingTiesGoToTheEvenNeighbour) {
    // The odd values are the ties: 5 gives 2.5 and goes down to 2, 7 gives 3.5 and goes up to 4,
    // 101 gives 50 and 155 gives 78. Plain integer division would fail on 7 and 155.
    const std::pair<int, int> cases[] = {{12, 6}, {5, 2}, {7, 4}, {101, 50}, {155, 78}, {0, 0}};
    for (const auto& [d, half] : cases) EXPECT_EQ(h(d), half) << d;
}

TEST(DiagramRulesTest, IndoorGraphicIsTheFirstCodeTheModelHolds) {
    // A name holding both QR and GR gives 1 whichever comes first, though GR alone gives 6, so the
    // position within the name does not decide. Names without a known code, the empty one
    // included, fall back to 1.
    const std::pair<const char*, int> cases[] = {
        {"QH-25GR1E", 6},  {"QH-QR-GR", 1},    {"QH-GR-QR", 1}, {"QH-71R1NDL", 11}, {"QH-100R1NDL", 11},
        {"QH-125R1NDL", 11}, {"X-1", 1},       {"", 1},         {"QH-50BR", 10},     {"QH-25WR", 2},
    };
    for (const auto& [model, graphic] : cases) EXPECT_EQ(IndoorGraphic(model), graphic) << model;
}

TEST(DiagramRulesTest, PaintBoxFollowsTheExtentPastTheDesignedSize) {
    struct TCase {
        int X, Y;
        TPaintBoxSize Size;
    };
    // The client size 700 x 500.
    const TCase cases[] = {{300, 250, {698, 498}}, {600, 250, {650, 498}}, {441, 412, {698, 498}},
                           {442, 413, {492, 463}}, {300, 900, {698, 950}}};
    // Width and height are decided separately. Up to 441 by 412 a side takes the client size less
    // 2, here 698 or 498; beyond that it is the extent plus 50, so 442 gives 492 even though the
    // client area is wider.
    for (const TCase& c : cases) EXPECT_EQ(PaintBoxSize(c.X, c.Y, 700, 500), c.Size) << c.X << " " << c.Y;
}

TEST(DiagramRulesTest, TextsAreCutToTheirFields) {
    TDiagram diagram;
    TDrawObject object;
    // Three texts are longer than their fields and lose their tails; the location, with exactly 30
    // characters, has to survive whole.
    object.Label = std::string(40, 'L');
    object.alignment = std::string(25, 'A');
    object.modelno = std::string(31, 'M');
    object.location = std::string(30, 'P');
    // The stored copy is read before the next Append, so the checks do not depend on the reference
    // outliving it.
    const TDrawObject& stored = diagram.Append(object);
    EXPECT_EQ(stored.ID, 1);
    EXPECT_EQ(stored.Label.size(), 30u);
    EXPECT_EQ(stored.alignment.size(), 20u);
    EXPECT_EQ(stored.modelno.size(), 30u);
    EXPECT_EQ(stored.location.size(), 30u);
    EXPECT_EQ(diagram.Append(object).ID, 2);
}

TEST(DiagramRulesTest, LocationRowsKeepTheirOrderByX) {
    TDiagram diagram;
    // Appended out of order on purpose. The two rows at x 130 are a tie and keep their order of
    // arrival, A before B.
    diagram.AppendLocation(130, 180, "A");
    diagram.AppendLocation(70, 200, "A");
    diagram.AppendLocation(130, 180, "B");
    diagram.AppendLocation(10, 180, "C");
    std::string order;
    for (const TLocationRow& row : diagram.LocationRows()) order += row.loc + std::to_string(row.x) + " ";
    EXPECT_EQ(order, "C10 A70 A130 B130 ");
    // A group spans the lowest to the highest x of its location: A has rows at 70 and 130 and
    // gives 70 to 130.
    EXPECT_EQ(GroupLocations(diagram.LocationRows()),
              (std::vector<TLocationGroup>{{"C", 10, 10, 180}, {"A", 70, 130, 200}, {"B", 130, 130, 180}}));
}

class DiagramObjectsTest : public DiagramTest {};

// The page strip of a segment is the one of its right or lower end; a unit's that of its x1; the
// outdoor unit's pipework has none.
TEST_F(DiagramObjectsTest, PageFields) {
    // A page strip is 960 wide and counted from 1. This segment ends at 1000, so it belongs to
    // page 2 and its start lies at 940 - 960 = -20, left of the strip. The units at 960 and 959
    // sit on either side of the border: page 2 at 0 and page 1 at 959.
    Main->AddPipeSegmentObject(940, 100, 1000, 100, "P", 1, 0, "");
    Main->AddIndoorUnitObject(2, 960, 180, "QH-25KR", "", "");
    Main->AddIndoorUnitObject(3, 959, 180, "QH-25KR", "", "");
    Main->AddHRBoxObject(4, 1930, 165, 175, "");
    Main->AddLinkMarkObject(1919, 182);
    Main->AddOutdoorModulePipeObjects(5, 1, 1000, 180, "M", 0);
    const std::vector<TDrawObject>& objects = Main->memDrawObjects();
    ASSERT_EQ(objects.size(), 8u);
    EXPECT_EQ(Dump(objects[0]), "T1 940,100-1000,100 h940..1000x95..105 #1 'P' c0 p2/-20/40");
    EXPECT_EQ(Dump(objects[1]), "T3 960,180-0,0 h939..981x180..203 #2 '' c0 m=QH-25KR g=1 p2/0/-");
    EXPECT_EQ(Dump(objects[2]), "T3 959,180-0,0 h938..980x180..203 #3 '' c0 m=QH-25KR g=1 p1/959/-");
    EXPECT_EQ(Dump(objects[3]), "T5 1920,165-1940,175 h1915..1945x165..175 #4 '' c0 p3/0/20");
    EXPECT_EQ(Dump(objects[4]), "T7 1919,182-1919,217 h0..0x0..0 #-1 '' c0 p2/959/-");
    for (size_t i = 5; i < objects.size(); ++i) {
        EXPECT_TRUE(objects[i].outdoorPipework);
        EXPECT_FALSE(objects[i].pageNo.has_value());
    }
    // The extent follows the drawn coordinates: 1940 is the HR box's right edge although its hit
    // rectangle reaches 1945, and 217 is the lower end of the link mark.
    EXPECT_EQ(Main->FDiagramExtent.X, 1940);
    EXPECT_EQ(Main->FDiagramExtent.Y, 217);
}

TEST_F(DiagramObjectsTest, FindUnitObjectFindsTheFirstUnitObject) {
    // Starting from -1 shows that a failed look-up sets both coordinates to 0 and does not leave
    // them untouched.
    int x = -1, y = -1;
    EXPECT_FALSE(Main->FindUnitObject(7, x, y));
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    // A joint with the same item is no unit.
    Main->AddBranchJointObject(10, 30, 140, 180, "", "", 7, 1, 0);
    Main->AddIndoorUnitObject(7, 70, 180, "", "", "");
    Main->AddIndoorUnitObject(7, 130, 180, "", "", "");
    EXPECT_TRUE(Main->FindUnitObject(7, x, y));
    EXPECT_EQ(x, 70);
    EXPECT_EQ(y, 180);
    // The joint's call put three objects ahead of the first unit, hence index 3.
    EXPECT_EQ(Main->DiagramState().Diagram.FindUnitObject(7), std::optional<size_t>(3));
}

// A refresh empties the list and the selection, unless the selection is kept.
TEST_F(DiagramObjectsTest, RefreshEmptiesTheListAndTheSelectionUnlessKept) {
    const int s = AddSystem("RE1B", "QO-8RE1HDD");
    Main->memSelections().push_back({otPipe, 3, 0});
    EXPECT_EQ(Refresh(s).size(), 2u);
    EXPECT_TRUE(Main->memSelections().empty());
    Main->memSelections().push_back({otPipe, 3, 0});
    // Still two objects afterwards: keeping the selection does not keep the old list, or the count
    // would have grown.
    Main->RefreshDiagramAndLimits(true);
    EXPECT_EQ(Main->memDrawObjects().size(), 2u);
    EXPECT_EQ(Main->memSelections(), (std::vector<TSelection>{{otPipe, 3, 0}}));
}

}  // namespace
}  // namespace selector::testing
