// The control wiring page: wiring systems built from the systems, "New", the drawing laid out from
// the chains (also chains that loop), the tree and moving a system by drag and drop.
#include <algorithm>
#include <string>
#include <vector>

#include "selector/output/wiring.h"
#include "selector/pipework/support/pipework_fixture.h"

namespace selector::testing {
namespace {

// A wire shows both of its ends, as in "4 (50,45)-(55,40)", and other objects only their position,
// as in "1 (80,46)". The ID is left out, so tests that care about it check it separately.
std::string Text(const TWiringObject& object) {
    std::string text = std::to_string(object.objectType) + " (" + std::to_string(object.x1) + "," +
                       std::to_string(object.y1) + ")";
    if (object.objectType == woWire) text += "-(" + std::to_string(object.x2) + "," + std::to_string(object.y2) + ")";
    return text;
}

class WiringTest : public PipeworkTest {
protected:
    // Three systems: S1 (three units), S2 (six), S3 (seven); the others go.
    void KeepThreeSystems() {
        DeleteRow("system", fx::Cyclic);
        DeleteRow("system", fx::B64);
    }
    std::vector<std::string> Objects() {
        std::vector<std::string> texts;
        for (const TWiringObject& object : Main->memWiringObjects()) texts.push_back(Text(object));
        return texts;
    }
    // The units of a system in query order.
    std::vector<int> UnitsOf(int system) {
        // The records hold their values as text, so the system's ID is compared as text too. A
        // system without units gives an empty list.
        std::vector<int> ids;
        for (const TRecord& unit : TableRecords("unit"))
            if (unit.at("system") == std::to_string(system)) ids.push_back(std::stoi(unit.at("ID")));
        return ids;
    }
    // std::stoi throws on an empty value, so the system must already have a wiring system, for
    // instance from a build.
    int WiringSystemOf(int system) { return std::stoi(RowValue("system", system, "wiringSystem")); }
    // The messages the scripted view showed.
    std::vector<std::string> Messages() {
        std::vector<std::string> texts;
        // "MessageDlg " is 11 characters long; what follows it is the message.
        for (const std::string& call : View.Calls)
            if (call.rfind("MessageDlg ", 0) == 0) texts.push_back(call.substr(11));
        return texts;
    }
    // Plays a whole drag: the mouse goes down on a system node (type 2), passes over a
    // wiring-system node (type 1) and is released there. A failed ASSERT leaves only this helper:
    // the drop is not made, but the calling test goes on.
    void Drop(int system, int wiringSystem) {
        Main->tvWiringMouseDown(2, system, WiringSystemOf(system));
        ASSERT_TRUE(Main->tvWiringDragOver(1));
        Main->tvWiringDragDrop(wiringSystem);
    }
};

TEST_F(WiringTest, BuildGivesEverySystemItsOwnWiringSystemAndChainsItsUnits) {
    KeepThreeSystems();
    Main->BitBtn1Click();

    const std::vector<TRecord> wiringSystems = TableRecords("wiringSystem");
    ASSERT_EQ(wiringSystems.size(), 3u);
    // In the order the build is expected to take them, so the n-th wiring system starts with the
    // n-th system here.
    const int systems[] = {fx::S1, fx::S2, fx::S3};
    for (int n = 0; n < 3; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(wiringSystems[n].at("wiringSystemName"), "wiring system " + std::to_string(n + 1));
        EXPECT_EQ(wiringSystems[n].at("FirstChild"), std::to_string(systems[n]));
        // Type 1 means that the child is a system; the wires to units checked below have type 2.
        EXPECT_EQ(wiringSystems[n].at("firstChildType"), "1");
        EXPECT_EQ(RowValue("system", systems[n], "wiringSystem"), wiringSystems[n].at("ID"));
        EXPECT_EQ(RowValue("system", systems[n], "wiringSystemOrd"), "1");
        // After a build each system is alone in its wiring system, so none leads on to another.
        EXPECT_EQ(RowValue("system", systems[n], "outWire"), "");

        // indoorWire leads to the first unit, each unit's childWire to the next; the last has none.
        const std::vector<int> units = UnitsOf(systems[n]);
        // Follows the chain the way a reader of the tables would: from the system's wire to a
        // unit, then on through that unit's own wire.
        std::string wire = RowValue("system", systems[n], "indoorWire");
        for (size_t u = 0; u < units.size(); ++u) {
            // Stops the test before std::stoi, which would throw on an empty value if the chain
            // ended early.
            ASSERT_NE(wire, "");
            EXPECT_EQ(RowValue("wire", std::stoi(wire), "Child"), std::to_string(units[u]));
            EXPECT_EQ(RowValue("wire", std::stoi(wire), "ChildType"), "2");
            wire = RowValue("unit", units[u], "childWire");
        }
        EXPECT_EQ(wire, "");
    }
    // Two system-to-system wires, leading to the second and third systems.
    std::vector<std::string> systemWires;
    // Keeps only wires that lead to a system; those to units have been checked along the chains
    // above.
    for (const TRecord& wire : TableRecords("wire"))
        if (wire.at("ChildType") == "1") systemWires.push_back(wire.at("Child"));
    EXPECT_EQ(systemWires, (std::vector<std::string>{std::to_string(fx::S2), std::to_string(fx::S3)}));
}

TEST_F(WiringTest, ASystemWithoutUnitsDrawsOnlyItsOutdoorUnit) {
    KeepThreeSystems();
    DeleteRow("system", fx::S2);
    DeleteRow("system", fx::S3);
    const int empty = AddRow("system", {{"systemName", "Empty"}});
    Main->BitBtn1Click();
    // A system without units gets -1 here, whereas the last unit of a chain has an empty
    // childWire.
    EXPECT_EQ(RowValue("system", empty, "indoorWire"), "-1");
    Main->BitBtn2Click();
    const std::vector<std::string> objects = Objects();
    // S1's outdoor unit at (10, 10) and its chain, then the empty system's outdoor unit 100 lower.
    ASSERT_FALSE(objects.empty());
    EXPECT_EQ(objects.front(), "3 (10,10)");
    EXPECT_EQ(objects.back(), "3 (10,140)");
    // The object type is the first character of each text, so this counts the indoor units: the
    // three of S1 and none for the empty system.
    EXPECT_EQ(std::count_if(objects.begin(), objects.end(), [](const std::string& o) { return o[0] == '1'; }), 3);
}

TEST_F(WiringTest, NewTakesTheFirstFreeName) {
    struct TCase {
        std::vector<std::string> Taken;
        std::string Made;
    };
    // The second case has a gap at 1, which shows that the name is the lowest free number and not
    // one above the highest.
    const TCase cases[] = {
        {{"wiring system 1", "wiring system 2"}, "wiring system 3"},
        {{"wiring system 2"}, "wiring system 1"},
        {{}, "wiring system 1"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Made);
        // Each case starts from an empty table, so names made by the one before do not count as
        // taken.
        for (const TRecord& row : TableRecords("wiringSystem")) DeleteRow("wiringSystem", std::stoi(row.at("ID")));
        for (const std::string& name : c.Taken) AddRow("wiringSystem", {{"wiringSystemName", name}});
        Main->BitBtn4Click();
        const std::vector<TRecord> rows = TableRecords("wiringSystem");
        ASSERT_EQ(rows.size(), c.Taken.size() + 1);
        // The new row is the last one, after those the case added itself.
        EXPECT_EQ(rows.back().at("wiringSystemName"), c.Made);
        // "New" also rebuilds the tree, which shows a top node for each wiring system, even an
        // empty one.
        ASSERT_EQ(Main->WiringTree().size(), rows.size());
    }
}

TEST_F(WiringTest, DrawLaysOutAChainOfTwoUnits) {
    const int system = AddRow("system", {{"systemName", "Two"}});
    // The units come before the wires because a wire stores the ID of its child; the links from
    // the units and the system to their wires are then set afterwards.
    const int first = AddRow("unit", {{"System", system}});
    const int second = AddRow("unit", {{"System", system}});
    const int wire1 = AddRow("wire", {{"Child", first}, {"ChildType", 2}});
    const int wire2 = AddRow("wire", {{"Child", second}, {"ChildType", 2}});
    SetRow("unit", first, {{"childWire", wire1 == wire2 ? 0 : wire2}});
    SetRow("system", system, {{"indoorWire", wire1}});
    // Leaves the chain below as the only one to draw, so the expected list holds nothing else.
    for (const TRecord& row : TableRecords("wiringSystem")) DeleteRow("wiringSystem", std::stoi(row.at("ID")));
    AddRow("wiringSystem", {{"FirstChild", system}, {"firstChildType", 1}, {"wiringSystemName", "W"}});

    Main->BitBtn2Click();
    // In drawing order: the outdoor unit, then for each indoor unit a short rise, the level wire
    // with its three core marks, a short fall and the unit itself. The second unit repeats the
    // first one's pattern 50 further right, from (80,46) to (130,46).
    const std::vector<std::string> expected = {
        "3 (10,10)",
        "4 (50,45)-(55,40)",
        "4 (55,40)-(95,40)", "4 (73,35)-(69,46)", "4 (77,35)-(73,46)", "4 (81,35)-(77,46)",
        "4 (95,40)-(100,45)",
        "1 (80,46)",
        "4 (100,45)-(105,40)",
        "4 (105,40)-(145,40)", "4 (123,35)-(119,46)", "4 (127,35)-(123,46)", "4 (131,35)-(127,46)",
        "4 (145,40)-(150,45)",
        "1 (130,46)",
    };
    EXPECT_EQ(Objects(), expected);
    const std::vector<TWiringObject>& objects = Main->memWiringObjects();
    // The IDs count from 1 in drawing order; the texts compared above do not show them.
    for (size_t i = 0; i < objects.size(); ++i) EXPECT_EQ(objects[i].ID, static_cast<int>(i) + 1);

    // "Draw" adds to what is there; "Build" empties the list.
    Main->BitBtn2Click();
    std::vector<std::string> twice = expected;
    twice.insert(twice.end(), expected.begin(), expected.end());
    EXPECT_EQ(Objects(), twice);
    // The numbering runs on across draws: two passes of 15 objects end at ID 30.
    EXPECT_EQ(Main->memWiringObjects().back().ID, static_cast<int>(twice.size()));
    KeepThreeSystems();
    Main->BitBtn1Click();
    EXPECT_TRUE(Main->memWiringObjects().empty());
}

TEST(WireCoreMarksTest, MarksCrossTheMiddleFourPixelsApart) {
    struct TCase {
        int x1, y1, x2, y2, cores;
        std::vector<std::vector<int>> Marks;
    };
    // Each mark slants across the wire from 5 before it to 6 beyond, and along the wire from 2
    // past its centre to 2 short of it. The marks are centred as a group: for 10 to 60 the middle
    // is 35, so three cores have their centres at 31, 35 and 39. The second case is the same for a
    // vertical wire, with x and y exchanged, and no cores give no marks.
    const TCase cases[] = {
        {10, 40, 60, 40, 3, {{33, 35, 29, 46}, {37, 35, 33, 46}, {41, 35, 37, 46}}},
        {10, 40, 10, 90, 3, {{5, 63, 16, 59}, {5, 67, 16, 63}, {5, 71, 16, 67}}},
        // The middle of an odd length rounds to even: 5 / 2 = 2.5 -> 2; 7 / 2 = 3.5 -> 4.
        {0, 0, 5, 0, 1, {{4, -5, 0, 6}}},
        {0, 0, 7, 0, 1, {{6, -5, 2, 6}}},
        {50, 45, 55, 40, 0, {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.x1) + "," + std::to_string(c.y1) + "-" + std::to_string(c.x2));
        std::vector<std::vector<int>> marks;
        for (const TWireMark& mark : WireCoreMarks(c.x1, c.y1, c.x2, c.y2, c.cores))
            marks.push_back({mark.x1, mark.y1, mark.x2, mark.y2});
        EXPECT_EQ(marks, c.Marks);
    }
}

TEST_F(WiringTest, ASystemDroppedOnAnotherWiringSystemIsChainedAfterItsLastSystem) {
    KeepThreeSystems();
    Main->BitBtn1Click();
    // Both IDs are read before the drop, which moves S3 and removes its old wiring system.
    const int w1 = WiringSystemOf(fx::S1);
    const int w3 = WiringSystemOf(fx::S3);
    // The question comes up during the drop, so the answer has to be in place beforehand.
    View.MessageAnswers = {mrYes};
    Drop(fx::S3, w1);

    const std::string wire = RowValue("system", fx::S1, "outWire");
    ASSERT_NE(wire, "");
    EXPECT_EQ(RowValue("wire", std::stoi(wire), "Child"), std::to_string(fx::S3));
    EXPECT_EQ(RowValue("wire", std::stoi(wire), "ChildType"), "1");
    EXPECT_EQ(WiringSystemOf(fx::S3), w1);
    // S3 takes the next position after S1, which keeps 1.
    EXPECT_EQ(RowValue("system", fx::S3, "wiringSystemOrd"), "2");
    EXPECT_EQ(RowValue("system", fx::S1, "wiringSystemOrd"), "1");
    // The emptied wiring system is removed after Yes, and the tree follows.
    EXPECT_EQ(Messages(), (std::vector<std::string>{"Wiring system \"wiring system 3\" is empty, would you like to remove it ?"}));
    // The row itself must be gone, not just its node in the tree.
    for (const TRecord& row : TableRecords("wiringSystem")) EXPECT_NE(row.at("ID"), std::to_string(w3));
    ASSERT_EQ(Main->WiringTree().size(), 2u);
    const TWiringTreeNode& top = Main->WiringTree()[0];
    EXPECT_EQ(top.Caption, "wiring system 1");
    ASSERT_EQ(top.Children.size(), 2u);
    EXPECT_EQ(top.Children[1].Caption, RowValue("system", fx::S3, "systemName"));
    // Type 2 marks a system node, type 1 a wiring system; Drop passes the same numbers.
    EXPECT_EQ(top.Children[1].NodeType, 2);
    EXPECT_EQ(top.Children[1].ID, fx::S3);
    EXPECT_EQ(top.Children[1].WiringSystem, w1);
    EXPECT_EQ(top.Children[1].WiringSystemOrd, 2);
}

TEST_F(WiringTest, NoAnswersKeepEmptyWiringSystemsAndOwnDropsChangeNothing) {
    KeepThreeSystems();
    Main->BitBtn1Click();
    // The extra wiring system has no systems, so the drop below has something to ask about
    // although it moves nothing.
    Main->BitBtn4Click();  // "wiring system 4", empty
    const std::vector<std::string> systemsBefore = TableRows("system");
    const std::vector<std::string> wiresBefore = TableRows("wire");
    View.MessageAnswers = {mrNo};
    // Dropping a system on the wiring system it is already in leaves systems and wires alone, but
    // the check for empty wiring systems still runs.
    Drop(fx::S2, WiringSystemOf(fx::S2));
    EXPECT_EQ(TableRows("system"), systemsBefore);
    EXPECT_EQ(TableRows("wire"), wiresBefore);
    EXPECT_EQ(Messages(), (std::vector<std::string>{"Wiring system \"wiring system 4\" is empty, would you like to remove it ?"}));
    // After No the empty one stays: three from the build and one from "New".
    EXPECT_EQ(TableRecords("wiringSystem").size(), 4u);

    // Only a system node starts a drag, and only a wiring-system node takes it.
    EXPECT_FALSE(Main->tvWiringDragOver(2));
    // The press is on a wiring-system node, which has no wiring system of its own to pass. The
    // drop that follows must therefore move nothing.
    Main->tvWiringMouseDown(1, WiringSystemOf(fx::S1), std::nullopt);
    // Wiring system 4 is still empty, so an answer is kept ready for this drop too.
    View.MessageAnswers = {mrNo};
    Main->tvWiringDragDrop(WiringSystemOf(fx::S2));
    EXPECT_EQ(TableRows("system"), systemsBefore);
}

TEST_F(WiringTest, ChainsThatLoopAreDrawnOnceAndBuildClearsThem) {
    KeepThreeSystems();
    Main->BitBtn1Click();
    const int w1 = WiringSystemOf(fx::S1);
    const int w2 = WiringSystemOf(fx::S2);
    // No throughout: a wiring system emptied by one drop must survive, as the next drops use it as
    // their target.
    View.MessageAnswers = {mrNo, mrNo, mrNo, mrNo};
    Drop(fx::S2, w1);  // S1 -> S2; W2 kept though empty
    Drop(fx::S2, w2);  // back: W2 starts with S2, S1 still leads to S2
    Drop(fx::S1, w2);  // S2 -> S1: W1 -> S1 -> S2 -> S1 ...
    // Both systems must lead on to another before drawing; without that there would be no loop to
    // test.
    ASSERT_NE(RowValue("system", fx::S1, "outWire"), "");
    ASSERT_NE(RowValue("system", fx::S2, "outWire"), "");

    Main->BitBtn2Click();
    int outdoor = 0, indoor = 0;
    for (const TWiringObject& object : Main->memWiringObjects()) {
        // A comparison adds 1 when it holds and 0 otherwise.
        outdoor += object.objectType == woOutdoorUnit;
        indoor += object.objectType == woIndoorUnit;
    }
    // One outdoor unit for each of the three systems, although S1 and S2 can be reached again
    // through the loop.
    EXPECT_EQ(outdoor, 3);
    EXPECT_EQ(indoor, static_cast<int>(UnitsOf(fx::S1).size() + UnitsOf(fx::S2).size() + UnitsOf(fx::S3).size()));

    Main->BitBtn1Click();
    // A new build starts from single systems again, so no link of the loop is left.
    for (int system : {fx::S1, fx::S2, fx::S3}) EXPECT_EQ(RowValue("system", system, "outWire"), "");
}

TEST_F(WiringTest, TreeOrdersWiringSystemsByNameAndSystemsByPosition) {
    KeepThreeSystems();
    // Added as "b" before "a", and with S1 placed after S3, so a tree that merely followed the
    // order of the rows would fail.
    AddRow("wiringSystem", {{"wiringSystemName", "b"}});
    const int a = AddRow("wiringSystem", {{"wiringSystemName", "a"}});
    SetRow("system", fx::S1, {{"wiringSystem", a}, {"wiringSystemOrd", 2}});
    SetRow("system", fx::S3, {{"wiringSystem", a}, {"wiringSystemOrd", 1}});
    // Rebuilds the tree from the rows just written; neither a build nor a drop is needed for it.
    Main->BitBtn3Click();
    const std::vector<TWiringTreeNode>& tree = Main->WiringTree();
    ASSERT_EQ(tree.size(), 2u);
    EXPECT_EQ(tree[0].Caption, "a");
    EXPECT_EQ(tree[0].NodeType, 1);
    EXPECT_EQ(tree[0].ID, a);
    ASSERT_EQ(tree[0].Children.size(), 2u);
    EXPECT_EQ(tree[0].Children[0].ID, fx::S3);
    EXPECT_EQ(tree[0].Children[1].ID, fx::S1);
    EXPECT_EQ(tree[1].Caption, "b");
    // A wiring system without systems still has its node, only with no children.
    EXPECT_TRUE(tree[1].Children.empty());
}

}  // namespace
}  // namespace selector::testing
