// The structure commands: the drop rule, the header kits offered, the kits' capacities; moving a
// unit (with every capacity check and its messages), inserting, moving up and down, deleting.
#include <algorithm>
#include <functional>
#include <tuple>
#include <utility>
#include <set>
#include <stdexcept>

#include "engine/components/table.h"
#include "selector/pipework/pipework.h"
#include "selector/pipework/structure_commands.h"
#include "selector/pipework/support/pipework_fixture.h"
#include "selector/shell/globals.h"
#include "selector/support/program_steps.h"

namespace selector::testing {
namespace {

// ---- Rules without tables -----------------------------------------------------------------------

TEST(StructureRulesTest, DropRuleTable) {
    // The ID of the dragged unit. Of the targets below, just the row for a unit dropped on itself
    // has this ID, so that refusal is decided by the ID and not by the type.
    constexpr int kDragged = 7;
    // A container as target gives Into from its own type and After false. A unit as target gives
    // Into from ParentType and After true, since the dragged unit goes right behind it. A unit
    // without a container is still accepted, but with nothing to go into.
    struct Case {
        const char* Name;
        int DraggedType;
        int TargetType;
        int TargetID;
        int ParentType;
        bool Accept;
        TDropInto Into;
        bool After;
    } cases[] = {
        {"unit on a branch", ntUnit, ntBranch, 3, ntBranch, true, TDropInto::Branch, false},
        {"unit on the root", ntUnit, ntBranch, 3, 0, true, TDropInto::Branch, false},
        {"unit on an HR box", ntUnit, ntHR, 3, ntBranch, true, TDropInto::HR, false},
        {"unit on a port", ntUnit, ntHeaderPort, 3, ntHeader, true, TDropInto::Port, false},
        {"unit on a unit in a branch", ntUnit, ntUnit, 9, ntBranch, true, TDropInto::Branch, true},
        {"unit on a unit in an HR box", ntUnit, ntUnit, 9, ntHR, true, TDropInto::HR, true},
        {"unit on a unit on a port", ntUnit, ntUnit, 9, ntHeaderPort, true, TDropInto::Port, true},
        {"unit on a unit without container", ntUnit, ntUnit, 9, 0, true, TDropInto::Nothing, false},
        {"unit on itself", ntUnit, ntUnit, kDragged, ntBranch, false, TDropInto::Nothing, false},
        {"unit on a header", ntUnit, ntHeader, 3, ntBranch, false, TDropInto::Nothing, false},
        {"branch dragged", ntBranch, ntBranch, 3, 0, false, TDropInto::Nothing, false},
        {"HR box dragged", ntHR, ntBranch, 3, 0, false, TDropInto::Nothing, false},
        {"header dragged", ntHeader, ntBranch, 3, 0, false, TDropInto::Nothing, false},
        {"port dragged", ntHeaderPort, ntHR, 3, ntBranch, false, TDropInto::Nothing, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const TDropRule rule = DropRule(c.DraggedType, kDragged, c.TargetType, c.TargetID, c.ParentType);
        EXPECT_EQ(rule.Accept, c.Accept);
        EXPECT_EQ(rule.Into, c.Into);
        EXPECT_EQ(rule.AfterTarget, c.After);
    }
}

TEST(StructureRulesTest, HeaderSubmenuOffersTheSeriesKits) {
    using TItems = std::vector<std::pair<std::string, std::string>>;
    // The type picks the list and the model can narrow it or change a limit. RE3_29 is shown as
    // <200 and alone for O-5RE3, but as <290 beside two larger kits for O-8RE3. For RE1B, the 8
    // and 10 models share a list, the 5 model has smaller kits and the 12 model has none.
    struct Case {
        const char* Type;
        const char* Model;
        TItems Items;
    } cases[] = {
        {"RE3", "O-5RE3", {{"RE3_29", "QI-D29NL12Z <200 (8 ports)"}}},
        {"RE3", "O-8RE3",
         {{"RE3_29", "QI-D29NL12Z <290 (8 ports)"}, {"RE3_64", "QI-D64NL12Z <640 (8 ports)"},
          {"RE3_75", "QI-D75NL12Z <920 (8 ports)"}}},
        {"RV3", "DT-34RV3",
         {{"RE3_29", "QI-D29NL12Z/32Z <290 (8 ports)"}, {"RE3_64", "QI-D64NL12Z/32Z <640 (8 ports)"},
          {"RE3_75", "QI-D75NL32Z <920 (8 ports)"}}},
        {"RT1B", "DT-16RT1EDL",
         {{"qi11", "QI-D11NL11D <100 (4 ports)"}, {"qi18", "QI-D18NL11D <160 (6 ports)"},
          {"qi37", "QI-D37NL11D <330 (8 ports)"}, {"qi40", "QI-D40NL11D <640 (8 ports)"}}},
        {"RV1B", "QO-8RV1EDL", {{"qi18", "QI-D18NL11D/31D <160 (6 ports)"}, {"qi37", "QI-D37NL11D/31D >=160 (8 ports)"}}},
        {"RE1B", "QO-8RE1HDD", {{"qi18", "QI-D18NL11D <160 (6 ports)"}, {"qi37", "QI-D37NL11D >=160 (8 ports)"}}},
        {"RE1B", "QO-10RV1EDL", {{"qi18", "QI-D18NL11D <160 (6 ports)"}, {"qi37", "QI-D37NL11D >=160 (8 ports)"}}},
        {"RE1B", "QO-5RE1HDD", {{"qi11", "QI-D11NL11D <100 (4 ports)"}, {"qi17", "QI-D17NL11D >=100 (8 ports)"}}},
        {"RE1B", "QO-12RE1HDD", {}},
        {"", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Type) + " " + c.Model);
        // The last argument is the word put after the number of ports in each caption, so the
        // caller can supply it in the language of the window.
        EXPECT_EQ(HeaderSubmenuItems(c.Type, c.Model, "ports"), c.Items);
    }
    // Both types that take an HR box are tested, then the others of the table and the empty type,
    // which must not offer one.
    for (const char* type : {"RV1B", "RV3"}) EXPECT_TRUE(HRBoxOffered(type)) << type;
    for (const char* type : {"RE3", "RE1B", "RT1B", ""}) EXPECT_FALSE(HRBoxOffered(type)) << type;
    // The caption for RV1B reads QI-D18NL11D/31D, but the item stands for one kit name, the 11D
    // one. The size is the number of ports, so it must agree with the captions above: 6 for this
    // kit and 8 for the 37 kits.
    EXPECT_STREQ(HeaderKitItem("qi18").Kit, "QI-D18NL11D");
    EXPECT_EQ(HeaderKitItem("qi18").HeaderSize, 6);
    EXPECT_EQ(HeaderKitItem("qi_37_3").HeaderSize, 8);
}

TEST(StructureRulesTest, KitCapacitiesWith32ZLikeTheir12ZTwins) {
    // The 32Z kits have the same limits as the 12Z ones, 290 for both D29 kits. QI-D17NL11D has no
    // capacity here although the submenu offers it, and an empty name has none either; both give
    // nullopt, which differs from a capacity of 0.
    struct Case {
        const char* Kit;
        std::optional<float> Capacity;
    } cases[] = {
        {"QI-D11NL11D", 100}, {"QI-D18NL31D", 160}, {"QI-D29NL12Z", 290}, {"QI-D29NL32Z", 290},
        {"QI-D37NL31D", 330}, {"QI-D40NL11D", 640}, {"QI-D64NL32Z", 640}, {"QI-D75NL32Z", 920},
        {"QI-D17NL11D", std::nullopt}, {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(HeaderKitCapacity(c.Kit), c.Capacity) << c.Kit;
}

// ---- The commands on the fixture ----------------------------------------------------------------

db::Variant IntValue(int value) {
    return db::Variant(int64_t{value});
}

db::Variant TextValue(const char* text) {
    return db::Variant(std::string(text));
}

// Fixture for the commands on the structure tree. A test writes rows, calls Rebuild so that the
// tree is made from them, selects or drags a node and runs the command. It then compares the
// placement rows in branchItems, the messages shown and the number of refreshes. Rows written
// after Rebuild would not be in the tree that the command works on.
class StructureCommandsTest : public PipeworkTest {
protected:
    void SetUp() override {
        PipeworkTest::SetUp();
        Main->OnPendingStep = [this](const std::string& step) { Steps.push_back(step); };
    }
    // The system current with this type and its tree built.
    void Rebuild(int system, const char* type = nullptr) {
        // Without a type the system keeps the one stored in its row.
        if (type) SetRow("system", system, {{"systemType", TextValue(type)}});
        // Closed first, so that SelectSystem starts from the stored row with the type just
        // written.
        Main->dbiSystem->Close();
        SelectSystem(system);
        // The test rows went straight into the tables, past the window, so the flag is set by hand
        // before the tree is rebuilt.
        Main->FTreeChanged = true;
        Main->RebuildStructureTree(-1, -1);
        // The rebuild may run statements and show messages of its own. Clearing both here makes
        // Refreshes and Messages count from this point, so they cover just what the test does
        // next.
        SQL.clear();
        View.Messages.clear();
    }
    // The node of that kind and value 2 (a port: of that header and number).
    TStructureNode* Node(int type, int id, int port = 0) {
        // The ID of a unit node is that of its placement row in branchItems, while a branch, HR
        // box or header node has the ID of the item itself. Passing a unit's own ID would find
        // another node or none. Nodes without a port count as port 0, and the first match in the
        // walk is kept.
        TStructureNode* found = nullptr;
        Main->tvb().ForEach([&](TStructureNode& node) {
            if (!found && node.NodeType == type && node.NodeID == id && node.Port.value_or(0) == port) found = &node;
        });
        // This check reports a failure but does not stop the test, so null can be returned. A test
        // that goes on to read the node's members asserts on it first.
        EXPECT_NE(found, nullptr) << type << " " << id << " " << port;
        return found;
    }
    void Select(TStructureNode* node) { Main->tvb().SetSelection({node}); }
    // The unit of placement row `item` dragged onto `target`.
    void Drag(int item, TStructureNode* target) {
        // tvbDragDrop gets the target alone and takes the dragged item from the selection. The
        // drop is made without a call to tvbDragOver, so the checks seen in the move tests are
        // those of the drop itself.
        Select(Node(ntUnit, item));
        Main->tvbDragDrop(target);
    }
    std::vector<std::string> Messages() const {
        // Texts in the order shown. A test that also needs the type or the buttons of a message
        // reads View.Messages directly.
        std::vector<std::string> texts;
        for (const auto& message : View.Messages) texts.push_back(message.Text);
        return texts;
    }
    // How many structure refreshes ran: one pipe rows' generation each.
    int Refreshes() const {
        return static_cast<int>(std::count_if(SQL.begin(), SQL.end(), [](const std::string& sql) {
            return StepOfStatement(sql) == "GeneratePipeRows";
        }));
    }
    // A unit of this model in the system, placed with these parent columns and Ord; its placement.
    int AddUnit(int system, const char* model, TValues parent, int ord) {
        // Two rows are made: the unit and its placement. The ID returned is that of the placement,
        // which Node and Drag expect for a unit. AddHeader and AddHR return the ID of the item
        // instead, because placements inside them refer to it. The parent columns come by value,
        // so adding to them leaves the caller's list alone.
        const int unit = AddRow("unit", {{"unit", TextValue(model)}, {"system", IntValue(system)}});
        parent.push_back({"ItemType", IntValue(ntUnit)});
        parent.push_back({"ItemID", IntValue(unit)});
        parent.push_back({"Ord", IntValue(ord)});
        return AddRow("branchItems", parent);
    }
    // A header kit on the system's root branch at `ord`; its ID.
    int AddHeader(int system, int root, const char* kit, int size, int ord) {
        const int header =
            AddRow("header", {{"System", IntValue(system)}, {"parentBranch", IntValue(root)}, {"kit", TextValue(kit)}, {"headerSize", IntValue(size)}});
        AddRow("branchItems", {{"Branch", IntValue(root)}, {"ItemType", IntValue(ntHeader)}, {"ItemID", IntValue(header)}, {"Ord", IntValue(ord)}});
        return header;
    }
    // An HR box on the root branch at `ord`, or on a header port; its ID.
    int AddHR(int system, TValues parent, int ord) {
        const int hr = AddRow("HR", {{"system", IntValue(system)}, {"name", TextValue("Box")}});
        parent.push_back({"ItemType", IntValue(ntHR)});
        parent.push_back({"ItemID", IntValue(hr)});
        parent.push_back({"Ord", IntValue(ord)});
        AddRow("branchItems", parent);
        return hr;
    }
    std::string Item(int item, const char* column) { return RowValue("branchItems", item, column); }
    // Branch|HR|Header|HeaderSubPipeID|Ord of a placement row.
    std::string Place(int item) {
        // A move writes -1 into the parent columns it does not use, while a column that was not
        // set shows as empty. A unit moved to port 2 of header 5 reads -1|-1|5|2|1, and one moved
        // from a branch into HR box 5 reads -1|5|-1||1.
        return Item(item, "Branch") + "|" + Item(item, "HR") + "|" + Item(item, "Header") + "|" +
               Item(item, "HeaderSubPipeID") + "|" + Item(item, "Ord");
    }

    // Every placement row without its empty mark (the refresh sets the marks).
    std::vector<std::string> Placements() {
        // Whole rows are turned into text, so comparing two of these lists finds a change in any
        // other column, and also an added or removed row.
        std::vector<std::string> rows;
        for (TRecord& row : TableRecords("branchItems")) {
            row.erase("isEmpty");
            std::string text;
            for (const auto& [column, value] : row) text += column + "=" + value + " ";
            rows.push_back(text);
        }
        return rows;
    }

    std::vector<std::string> Steps;
};

TEST_F(StructureCommandsTest, TheFirstSelectedNodeIsTheCurrentOneWhenSelected) {
    Rebuild(fx::S1);
    TStructureNode* a = Node(ntUnit, fx::S1ItemA);
    TStructureNode* c = Node(ntUnit, fx::S1ItemC);
    // C is named first but A comes back, so the order of the tree decides and not the order of the
    // selection.
    Main->tvb().SetSelection({c, a});
    EXPECT_EQ(Main->FirstSelectedNode(), a);
    TStructureNode* current = c;
    Main->OntvbCurrentNode = [&current] { return current; };
    EXPECT_EQ(Main->FirstSelectedNode(), c);
    // The current node is now B, which is not selected, so the result falls back to the first
    // selected node.
    current = Node(ntUnit, fx::S1ItemB);
    EXPECT_EQ(Main->FirstSelectedNode(), a);
    Main->tvb().SetSelection({});
    // The current node alone is not enough: with an empty selection there is no result, although
    // the hook still gives B.
    EXPECT_EQ(Main->FirstSelectedNode(), nullptr);
    // The hook refers to a local variable of this test, and Main lives on until TearDown, so it is
    // taken off before the variable goes.
    Main->OntvbCurrentNode = nullptr;
}

// ---- Moving -------------------------------------------------------------------------------------

using StructureMoveTest = StructureCommandsTest;

// A unit dropped on a header port: the kit's capacity counts every port's units, RE3 ports take no
// large unit, a 32Z kit holds what its 12Z twin does.
TEST_F(StructureMoveTest, HeaderPortsCheckTheKitAndTheSeries) {
    // Reaching the capacity is already too much: 60 on port 1 and 40 dropped on port 2 make 100,
    // which a kit rated for 100 refuses, while 60 + 39 = 99 passes. In the last row 125 + 125 + 40
    // = 290 is refused at 290. An empty message list means that the move is expected to be made.
    struct Case {
        const char* Name;
        int System;
        int Root;
        // The header added to the root with the units on its first ports; none: S2's header.
        const char* Kit;
        int Size;
        std::vector<const char*> OnPorts;
        const char* Dropped;
        int Port;
        std::vector<std::string> Messages;
    } cases[] = {
        {"a sum that reaches the kit's capacity", fx::S1, fx::S1Root, "QI-D11NL11D", 4, {"TST-60"}, "QH-40WR", 2,
         {"Header QI-D11NL11D is rated for 100 at most."}},
        {"a sum under the kit's capacity", fx::S1, fx::S1Root, "QI-D11NL11D", 4, {"TST-60"}, "TST-39", 2, {}},
        // S2: RE3, QI-D29NL12Z holding 25 and 31.5.
        {"a large unit on an RE3 port", fx::S2, fx::S2Root, nullptr, 0, {}, "QH-250DR", 1,
         {"A branch cannot go into itself.", "Header QI-D29NL12Z is rated for 290 at most."}},
        {"a unit that fits the RE3 header", fx::S2, fx::S2Root, nullptr, 0, {}, "QH-200DR", 1, {}},
        // An RV3 header the recalculation renamed: 125 + 125 below, 40 more reaches 290.
        {"a 32Z kit like its 12Z twin", fx::S3, fx::S3Root, "QI-D29NL32Z", 8, {"QH-125QR", "QH-125QR"}, "QH-40WR", 3,
         {"Header QI-D29NL32Z is rated for 290 at most."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        int header = fx::S2Header;
        if (c.Kit) {
            header = AddHeader(c.System, c.Root, c.Kit, c.Size, 4);
            int port = 0;
            // Each model gets a port of its own, counted from 1, so the dropped unit meets units
            // on other ports and the sum has to run over the whole header.
            for (const char* model : c.OnPorts)
                AddUnit(c.System, model, {{"Header", IntValue(header)}, {"HeaderSubPipeID", IntValue(++port)}}, 1);
        }
        // The unit starts on the root behind the header. If the drop is refused it must still be
        // there, which the comparison with the earlier placements shows.
        const int dropped = AddUnit(c.System, c.Dropped, {{"Branch", IntValue(c.Root)}}, 5);
        Rebuild(c.System);
        const auto before = Placements();
        Drag(dropped, Node(ntHeaderPort, header, c.Port));
        EXPECT_EQ(Messages(), c.Messages);
        if (c.Messages.empty()) {
            // Branch and HR are given up with -1, header and port are set, and the unit is first
            // on its port.
            EXPECT_EQ(Place(dropped), "-1|-1|" + std::to_string(header) + "|" + std::to_string(c.Port) + "|1");
            EXPECT_EQ(Refreshes(), 1);
        } else {
            // More than one message can come from a single drop, so the last one is looked at. A
            // refusal shows an error with just an OK button, clears FStructureOK, and leaves both
            // the rows and the pipe rows alone.
            EXPECT_EQ(View.Messages.back().Type, mtError);
            EXPECT_EQ(View.Messages.back().Buttons, TMsgDlgButtons(mbOK));
            EXPECT_FALSE(Main->FStructureOK);
            EXPECT_EQ(Placements(), before);
            EXPECT_EQ(Refreshes(), 0);
        }
        // An added header leaves the structure for the next case.
        if (c.Kit)
            for (const TRecord& row : TableRecords("branchItems"))
                if (row.at("ItemType") == std::to_string(ntHeader) && row.at("ItemID") == std::to_string(header))
                    SetRow("branchItems", std::stoi(row.at("ID")), {{"Branch", IntValue(0)}});
    }
}

TEST_F(StructureMoveTest, HRBoxLimitsOfTheSeries) {
    // Taking the model numbers as capacities, RV1B refuses a box that reaches its rating: 90 + 50
    // + 20 = 160 fails and 90 + 60 = 150 passes. RV3 allows the rating itself: 200 + 50 = 250
    // passes and 200 + 40 + 20 = 260 fails. RV3 can also refuse a unit as too small while the sum
    // is below 250.
    struct Case {
        const char* Type;
        std::vector<const char*> InBox;
        const char* Dropped;
        std::vector<std::string> Messages;
    } cases[] = {
        {"RV1B", {"TST-90", "TST-60"}, "QH-20KR", {"An HR box is rated for 160 at most."}},
        {"RV1B", {"TST-90", "QH-50WR"}, "QH-20KR", {"An HR box is rated for 160 at most."}},
        {"RV1B", {"TST-90"}, "TST-60", {}},
        {"RV3", {"QH-80GR", "QH-80GR"}, "QH-40WR", {"This unit is too small for the HR box."}},
        {"RV3", {"QH-125QR", "QH-25KR"}, "QH-63WR", {"This unit is too small for the HR box."}},
        {"RV3", {"QH-200DR", "QH-40WR"}, "QH-20KR", {"An HR box is rated for 250 at most."}},
        {"RV3", {"QH-200DR"}, "QH-50WR", {}},
        {"RV3", {"QH-100QR"}, "QH-20KR", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Type) + " " + c.Dropped);
        const int hr = AddHR(fx::S1, {{"Branch", IntValue(fx::S1Root)}}, 4);
        // AddHR returns the box and not its placement. The placement is the newest row at this
        // point, so it must be read before any unit is added.
        const int boxPlacement = std::stoi(TableRecords("branchItems").back().at("ID"));
        int ord = 0;
        for (const char* model : c.InBox) AddUnit(fx::S1, model, {{"HR", IntValue(hr)}}, ++ord);
        const int dropped = AddUnit(fx::S1, c.Dropped, {{"Branch", IntValue(fx::S1Root)}}, 5);
        Rebuild(fx::S1, c.Type);
        const auto before = Placements();
        Drag(dropped, Node(ntHR, hr));
        EXPECT_EQ(Messages(), c.Messages);
        if (c.Messages.empty()) {
            // Ord is 1 although the box already held units: a drop on a container puts the unit in
            // front of what is there.
            EXPECT_EQ(Place(dropped), "-1|" + std::to_string(hr) + "|-1||1");
            EXPECT_EQ(Refreshes(), 1);
        } else {
            EXPECT_EQ(Placements(), before);
            EXPECT_EQ(Refreshes(), 0);
        }
        // The box leaves the structure for the next case.
        SetRow("branchItems", boxPlacement, {{"Branch", IntValue(0)}});
    }
}

TEST_F(StructureMoveTest, APortTakesOneItemAndPassesAUnitToItsEmptyHRBox) {
    // S3: port 1 of H64 holds an HR box with a unit; port 2 a unit. An empty box on port 4.
    const int box = AddHR(fx::S3, {{"Header", IntValue(fx::S3Header64)}, {"HeaderSubPipeID", IntValue(4)}}, 1);
    Rebuild(fx::S3);
    // Port 1 is taken by a box that already has a unit and port 2 by a unit directly. Both are
    // refused in the same way, so a box helps just while it is empty.
    for (int port : {1, 2}) {
        Drag(fx::S3ItemHR1, Node(ntHeaderPort, fx::S3Header64, port));
        EXPECT_EQ(Messages(), std::vector<std::string>{"That place is taken."}) << port;
        View.Messages.clear();
    }
    EXPECT_EQ(Refreshes(), 0);
    // The target is the port, yet the unit ends up in the box on it: HR is set to the box, and
    // Header is -1 although the box itself hangs on that header.
    Drag(fx::S3ItemHR1, Node(ntHeaderPort, fx::S3Header64, 4));
    EXPECT_EQ(Messages(), std::vector<std::string>{});
    // Into the box: Branch and Header -1, HeaderSubPipeID as it was.
    EXPECT_EQ(Place(fx::S3ItemHR1), "-1|" + std::to_string(box) + "|-1||1");
    EXPECT_EQ(Refreshes(), 1);
    // The box under the port now holds a unit and takes no second one.
    Drag(fx::S3ItemHR2, Node(ntHR, box));
    EXPECT_EQ(Messages(), std::vector<std::string>{"That place is taken."});
    EXPECT_EQ(Item(fx::S3ItemHR2, "HR"), std::to_string(fx::S3HR));
}

TEST_F(StructureMoveTest, AnAcceptedMoveRenumbersTheTargetAndLeavesTheOldGap) {
    Rebuild(fx::S1);
    // Onto a sibling: right after it.
    Drag(fx::S1ItemC, Node(ntUnit, fx::S1ItemA));
    // The Ords are joined in the expected order, so 123 reads as A first, C second and B third.
    EXPECT_EQ(Item(fx::S1ItemA, "Ord") + Item(fx::S1ItemC, "Ord") + Item(fx::S1ItemB, "Ord"), "123");
    EXPECT_EQ(Place(fx::S1ItemC), std::to_string(fx::S1Root) + "|-1|-1||2");
    // Onto its own branch: first.
    Drag(fx::S1ItemB, Node(ntBranch, fx::S1Root));
    // A drop on the branch itself goes to the front even when the unit was already in that branch,
    // and the others follow in the order they had.
    EXPECT_EQ(Item(fx::S1ItemB, "Ord") + Item(fx::S1ItemA, "Ord") + Item(fx::S1ItemC, "Ord"), "123");
    EXPECT_EQ(Refreshes(), 2);
    // Out of S3's HR box into the sub-branch: the box keeps its gap, the branch is renumbered.
    Rebuild(fx::S3);
    Drag(fx::S3ItemHR2, Node(ntBranch, fx::S3Sub));
    // HR1 keeps 1 and HR3 keeps 3. Code that reads Ord may therefore rely on its order but not on
    // numbers without gaps.
    EXPECT_EQ(Item(fx::S3ItemHR1, "Ord") + Item(fx::S3ItemHR3, "Ord"), "13");
    EXPECT_EQ(Place(fx::S3ItemHR2), std::to_string(fx::S3Sub) + "|-1|-1||1");
    // The placement of the HR box in the sub-branch comes second now, behind the unit that was
    // dropped in front of it.
    EXPECT_EQ(Item(fx::S3ItemHR, "Ord"), "2");
    // The target opens after the rebuild.
    EXPECT_TRUE(Main->memExpandedNodes().count({ntBranch, fx::S3Sub, -999}));
    EXPECT_TRUE(Node(ntBranch, fx::S3Sub)->Expanded);
}

TEST_F(StructureMoveTest, DroppingOnItselfMovesNothingAndRefreshes) {
    Rebuild(fx::S1);
    const auto before = Placements();
    // DropRule refuses this pair, but the drop handler treats it as a move with nothing to do: no
    // message, unchanged rows and still one refresh.
    Drag(fx::S1ItemB, Node(ntUnit, fx::S1ItemB));
    EXPECT_EQ(Placements(), before);
    EXPECT_EQ(Refreshes(), 1);
    EXPECT_TRUE(Main->FStructureOK);
}

TEST_F(StructureMoveTest, DragOverAcceptsUnitsOnContainersAndOtherUnitsOnly) {
    Rebuild(fx::S3);
    // The target nodes are looked up once for all rows. That works because dragging over a node
    // does not rebuild the tree, so the pointers stay good through the loop.
    struct Case {
        int DraggedType;
        int DraggedID;
        TStructureNode* Target;
        bool Accept;
    } cases[] = {
        {ntUnit, fx::S3ItemHR1, Node(ntBranch, fx::S3Sub), true},
        {ntUnit, fx::S3ItemHR1, Node(ntHeaderPort, fx::S3Header75, 3), true},
        {ntUnit, fx::S3ItemHR1, Node(ntUnit, fx::S3ItemPort2), true},
        {ntUnit, fx::S3ItemHR1, Node(ntHeader, fx::S3Header75), false},
        {ntUnit, fx::S3ItemHR1, Node(ntUnit, fx::S3ItemHR1), false},
        {ntHR, fx::S3HR, Node(ntBranch, fx::S3Root), false},
        {ntBranch, fx::S3Sub, Node(ntBranch, fx::S3Root), false},
    };
    for (const Case& c : cases) {
        Select(Node(c.DraggedType, c.DraggedID));
        // Starts as the opposite of what is expected, so a handler that leaves the flag alone
        // fails the check in either direction.
        bool accept = !c.Accept;
        Main->tvbDragOver(c.Target, accept);
        EXPECT_EQ(accept, c.Accept) << c.DraggedID << " onto " << c.Target->Caption;
    }
    bool unchanged = true;
    // Over empty space there is no target, and the handler returns with the flag as it came.
    Main->tvbDragOver(nullptr, unchanged);
    EXPECT_TRUE(unchanged);
}

TEST_F(StructureMoveTest, TheCapacityWalkPassesAContainerOnItsPathOnce) {
    // Cyclic: L1 in L2 and L2 in itself; the walk ends and the move is made.
    Rebuild(fx::Cyclic);
    // The way up from L1 leads to L2, and from L2 to L2 again. A walk that did not remember the
    // containers it had passed would not come to an end here.
    Drag(fx::CyclicItemUnit, Node(ntBranch, fx::CyclicL1));
    EXPECT_EQ(Messages(), std::vector<std::string>{});
    EXPECT_EQ(Item(fx::CyclicItemUnit, "Branch"), std::to_string(fx::CyclicL1));
}

// ---- Inserting ----------------------------------------------------------------------------------

using StructureInsertTest = StructureCommandsTest;

TEST_F(StructureInsertTest, ABranchTakesTheSelectedUnitsPlace) {
    Rebuild(fx::S1);
    // B is the second of three units, so there is one item before the insert position and one
    // after it to check.
    Select(Node(ntUnit, fx::S1ItemB));
    Main->TBItem7Click();
    const auto branches = TableRecords("branch");
    const auto& added = branches.back();
    EXPECT_EQ(added.at("Name"), "Branch");
    EXPECT_EQ(added.at("parentBranch"), std::to_string(fx::S1Root));
    EXPECT_EQ(added.at("System"), std::to_string(fx::S1));
    const auto items = TableRecords("branchItems");
    const auto& placement = items.back();
    // The item types are compared as stored: 2 is a branch, and the HR box test below expects 3
    // for a box.
    EXPECT_EQ(placement.at("ItemType") + placement.at("ItemID"), "2" + added.at("ID"));
    // An insert leaves the unused parent columns empty, where a move writes -1. Both forms mean
    // that the item is not in such a container.
    EXPECT_EQ(placement.at("Branch") + "|" + placement.at("HR") + "|" + placement.at("Header") + "|" + placement.at("Ord"),
              std::to_string(fx::S1Root) + "|||2");
    // The new branch took place 2, so B went from 2 to 3 and C from 3 to 4, while A in front of it
    // kept 1.
    EXPECT_EQ(Item(fx::S1ItemA, "Ord") + Item(fx::S1ItemB, "Ord") + Item(fx::S1ItemC, "Ord"), "134");
    // The tree shows it; no pipe rows were made.
    EXPECT_NE(Node(ntBranch, std::stoi(added.at("ID"))), nullptr);
    // A new branch rebuilds the tree without generating pipe rows. Inserting a header or an HR box
    // does generate them, as the next tests show with a count of 1.
    EXPECT_EQ(Refreshes(), 0);
    EXPECT_TRUE(Main->FModified);
    EXPECT_FALSE(View.Visible.at("panelIndoorProp"));
}

TEST_F(StructureInsertTest, AHeaderGoesIntoAnHRBoxUnderABranch) {
    Rebuild(fx::S3);
    Select(Node(ntHR, fx::S3HR));
    Main->RE3_64Click();
    EXPECT_EQ(Messages(), std::vector<std::string>{});
    // The record is copied on purpose: the list it comes from is temporary, and a reference into
    // it would be left dangling after this line.
    const auto header = TableRecords("header").back();
    EXPECT_EQ(header.at("Name") + "|" + header.at("kit") + "|" + header.at("headerSize") + "|" + header.at("parentHR") +
                  "|" + header.at("parentBranch"),
              "New Header|QI-D64NL12Z|8|" + std::to_string(fx::S3HR) + "|");
    const auto placement = TableRecords("branchItems").back();
    EXPECT_EQ(placement.at("HR") + "|" + placement.at("Branch") + "|" + placement.at("Ord"), std::to_string(fx::S3HR) + "||1");
    // With the box itself selected the header goes to the front, so its three units move from 1,
    // 2, 3 to 2, 3, 4.
    EXPECT_EQ(Item(fx::S3ItemHR1, "Ord") + Item(fx::S3ItemHR2, "Ord") + Item(fx::S3ItemHR3, "Ord"), "234");
    EXPECT_EQ(Refreshes(), 1);
}

TEST_F(StructureInsertTest, BelowAHeaderNoBranchOrHeaderBelowAnHRBoxNoHRBox) {
    // The search for a forbidden container goes up through all levels. The unit in the box on a
    // port is not directly on the header, but a header is still refused there. The selected item
    // counts too: a selected HR box takes no other box.
    struct Case {
        int Type;
        int ID;
        int Port;
        void (TfrmMain::*Command)();
        const char* Message;
    } cases[] = {
        {ntUnit, fx::S3ItemPort2, 0, &TfrmMain::TBItem7Click, "No branch may go here."},
        {ntHeaderPort, fx::S3Header75, 2, &TfrmMain::InsertBranch1Click, "No branch may go here."},
        {ntHeader, fx::S3Header75, 0, &TfrmMain::qi18Click, "No header may go here."},
        {ntUnit, fx::S3ItemPortHRUnit, 0, &TfrmMain::RE3_29Click, "No header may go here."},
        {ntUnit, fx::S3ItemHR1, 0, &TfrmMain::tbInsertHRClick, "No HR box may go here."},
        {ntHR, fx::S3PortHR, 0, &TfrmMain::tbInsertHRClick, "No HR box may go here."},
    };
    Rebuild(fx::S3);
    const auto before = Placements();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Message);
        View.Messages.clear();
        Select(Node(c.Type, c.ID, c.Port));
        (Main.get()->*c.Command)();
        EXPECT_EQ(Messages(), std::vector<std::string>{c.Message});
        EXPECT_EQ(Placements(), before);
    }
    EXPECT_EQ(Refreshes(), 0);
}

TEST_F(StructureInsertTest, AnHRBoxOnAPortTakesItsUnit) {
    Rebuild(fx::S3);
    Select(Node(ntHeaderPort, fx::S3Header64, 2));
    Main->tbInsertHRClick();
    const auto hr = TableRecords("HR").back();
    const int box = std::stoi(hr.at("ID"));
    // The new box records its header and port in its own row as well as in its placement, and the
    // two have to agree.
    EXPECT_EQ(hr.at("name") + "|" + hr.at("parentHeader") + "|" + hr.at("headerSubPipeID") + "|" + hr.at("parentBranch"),
              "HR|" + std::to_string(fx::S3Header64) + "|2|");
    const auto placement = TableRecords("branchItems").back();
    EXPECT_EQ(placement.at("Header") + "|" + placement.at("HeaderSubPipeID") + "|" + placement.at("Ord") + "|" +
                  placement.at("ItemType"),
              std::to_string(fx::S3Header64) + "|2|1|3");
    // The unit now names the box in HR and gives up the header with -1. Its port number stays 2,
    // so HeaderSubPipeID alone does not tell that an item is on a port; Header has to be read with
    // it.
    EXPECT_EQ(Place(fx::S3ItemPort2), "|" + std::to_string(box) + "|-1|2|1");
    EXPECT_EQ(Refreshes(), 1);
    // The tree: port 2 holds the box, the box the unit.
    TStructureNode* boxNode = Node(ntHR, box);
    ASSERT_NE(boxNode, nullptr);
    // The rows can be right while the tree is wrong, so the nesting port, box, unit is checked on
    // the nodes too.
    EXPECT_EQ(boxNode->Parent->Port, 2);
    ASSERT_EQ(boxNode->Children.size(), 1u);
    EXPECT_EQ(boxNode->Children[0]->NodeID, fx::S3ItemPort2);
}

TEST_F(StructureInsertTest, APortWithAnHRBoxTakesNoOtherAndTheRefreshStillRuns) {
    Rebuild(fx::S3);
    const size_t hrs = TableRows("HR").size();
    const auto items = Placements();
    Select(Node(ntHeaderPort, fx::S3Header64, 1));
    Main->tbInsertHRClick();
    EXPECT_EQ(Messages(), std::vector<std::string>{"No HR box may be placed there."});
    EXPECT_EQ(TableRows("HR").size(), hrs);
    EXPECT_EQ(Placements(), items);
    // Unlike the refusals for a forbidden container, which stop before the refresh, this one ends
    // in the same refresh as an insert that was made.
    EXPECT_EQ(Refreshes(), 1);
}

// Where nothing is at or after the position, the new item's placement takes Ord 1 (an empty
// container) or the position itself (items only before it).
TEST_F(StructureInsertTest, APlacementIsWrittenWhereNothingFollows) {
    struct Case {
        const char* Name;
        // Makes the rows and gives the system and the node to select: (type, ID, port).
        std::function<std::pair<int, std::tuple<int, int, int>>()> Prepare;
        void (TfrmMain::*Command)();
        int ItemType;
        // The parent columns of the new placement, its Ord.
        std::function<std::string()> Parent;
        const char* Ord;
    };
    // Set when a row's Prepare runs, which is after the table below is built. The expected parent
    // is a function for that reason: a text made in the table would hold the 0 from this line.
    int empty = 0;
    const Case cases[] = {
        {"an HR box on an empty port",
         [] { return std::pair{int{fx::S3}, std::tuple{int{ntHeaderPort}, int{fx::S3Header75}, 5}}; },
         &TfrmMain::tbInsertHRClick, ntHR, [] { return "||" + std::to_string(fx::S3Header75) + "|5"; }, "1"},
        {"a header in an empty branch",
         [&] {
             empty = AddRow("branch", {{"System", IntValue(fx::S1)}, {"Name", TextValue("E")}, {"parentBranch", IntValue(fx::S1Root)}});
             AddRow("branchItems", {{"Branch", IntValue(fx::S1Root)}, {"ItemType", IntValue(ntBranch)}, {"ItemID", IntValue(empty)}, {"Ord", IntValue(4)}});
             return std::pair{int{fx::S1}, std::tuple{int{ntBranch}, empty, 0}};
         },
         &TfrmMain::qi18Click, ntHeader, [&] { return std::to_string(empty) + "|||"; }, "1"},
        // The root's items all at 0: a branch inserted at position 1 still gets its placement.
        {"a branch where every item is before it",
         [this] {
             for (int item : {fx::S1ItemA, fx::S1ItemB, fx::S1ItemC}) SetRow("branchItems", item, {{"Ord", IntValue(0)}});
             return std::pair{int{fx::S1}, std::tuple{int{ntBranch}, int{fx::S1Root}, 0}};
         },
         &TfrmMain::TBItem7Click, ntBranch, [] { return std::to_string(fx::S1Root) + "|||"; }, "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // The rows have to be made before Rebuild, or the node to select would not exist yet.
        const auto [system, node] = c.Prepare();
        Rebuild(system);
        Select(Node(std::get<0>(node), std::get<1>(node), std::get<2>(node)));
        (Main.get()->*c.Command)();
        const auto placement = TableRecords("branchItems").back();
        // The four parent columns as text: for the box on port 5 the branch and HR are empty and
        // the header and port are set, for the other rows the branch alone is.
        EXPECT_EQ(placement.at("Branch") + "|" + placement.at("HR") + "|" + placement.at("Header") + "|" +
                      placement.at("HeaderSubPipeID"),
                  c.Parent());
        EXPECT_EQ(placement.at("Ord"), c.Ord);
        EXPECT_EQ(placement.at("ItemType"), std::to_string(c.ItemType));
        // The new item is in the tree.
        EXPECT_NE(Node(c.ItemType, std::stoi(placement.at("ItemID"))), nullptr);
    }
}

TEST_F(StructureInsertTest, TheSubmenusFollowTheSystem) {
    Rebuild(fx::S2);
    Main->TBSubmenuItem1Popup();
    EXPECT_FALSE(View.Visible.at("tbInsertHR"));
    // Each popup handler sets its own entries. This one shows the kits that HeaderSubmenuItems
    // gives for the system and hides the rest, so entries left from another system do not stay
    // visible.
    Main->TBSubmenuItem2Popup();
    for (const char* name : {"qi11", "qi17", "qi18", "qi37", "qi40"}) EXPECT_FALSE(View.Visible.at(name)) << name;
    for (const char* name : {"RE3_29", "RE3_64", "RE3_75"}) EXPECT_TRUE(View.Visible.at(name)) << name;
    EXPECT_EQ(View.Texts.at("RE3_75"), "QI-D75NL12Z <920 (8 ports)");
    Rebuild(fx::S3);
    Main->TBSubmenuItem1Popup();
    // S3 is of a type that takes HR boxes, so the entry hidden for S2 has to come back.
    EXPECT_TRUE(View.Visible.at("tbInsertHR"));
}

// ---- Up and down --------------------------------------------------------------------------------

using StructureOrderTest = StructureCommandsTest;

TEST_F(StructureOrderTest, UpAndDownSwapWithTheNeighbourAndKeepTheSelection) {
    Rebuild(fx::S1);
    Select(Node(ntUnit, fx::S1ItemB));
    // B changes places with A alone: B gets 1, A gets 2 and C keeps 3.
    Main->btnUpClick();
    EXPECT_EQ(Item(fx::S1ItemB, "Ord") + Item(fx::S1ItemA, "Ord") + Item(fx::S1ItemC, "Ord"), "123");
    ASSERT_EQ(Main->tvb().SelectedCount(), 1);
    EXPECT_EQ(Main->tvb().Selection()[0]->NodeID, fx::S1ItemB);
    // The neighbour above is the first row of this statement: everything before place 2 in branch
    // 1, nearest first. Descending order matters here, since ascending order would give the first
    // item of the branch instead.
    EXPECT_TRUE(std::find(SQL.begin(), SQL.end(), "SELECT * FROM branchItems WHERE Ord<2 AND branch=1 ORDER BY Ord DESC") !=
                SQL.end());
    // First up and last down change nothing.
    const auto before = Placements();
    // B is already first and C, selected next, is last. Neither has a neighbour on that side, and
    // neither shows a message.
    Main->btnUpClick();
    Select(Node(ntUnit, fx::S1ItemC));
    Main->btnDownClick();
    EXPECT_EQ(Placements(), before);
    // One refresh for each of the three clicks, also for the two that moved nothing.
    EXPECT_EQ(Refreshes(), 3);
    EXPECT_EQ(Messages(), std::vector<std::string>{});
}

TEST_F(StructureOrderTest, ThePortMovesItsHeaderAndTheRootDoesNotMove) {
    Rebuild(fx::S2);
    Select(Node(ntHeaderPort, fx::S2Header, 2));
    // A port has no place of its own in the branch, so the command works on the header it belongs
    // to. The header stood between First and Last and now follows both.
    Main->btnDownClick();
    EXPECT_EQ(Item(fx::S2ItemFirst, "Ord") + Item(fx::S2ItemLast, "Ord") + Item(fx::S2ItemHeader, "Ord"), "123");
    // The selection after the move covers eight nodes, as many as the header has ports, instead of
    // the single port chosen before.
    EXPECT_EQ(Main->tvb().SelectedCount(), 8);
    Select(Node(ntBranch, fx::S2Root));
    Main->btnUpClick();
    EXPECT_EQ(Messages(), std::vector<std::string>{"The main branch cannot be moved."});
    // The refused move of the root is followed by a refresh as well, so two clicks give two.
    EXPECT_EQ(Refreshes(), 2);
}

// ---- Deleting -----------------------------------------------------------------------------------

using StructureDeleteTest = StructureCommandsTest;

TEST_F(StructureDeleteTest, TheRootIsNotDeleted) {
    Rebuild(fx::S1);
    const auto before = TableRows("branch");
    Select(Node(ntBranch, fx::S1Root));
    // The question comes before the check for the root. Without a yes the second message would not
    // be reached.
    View.MessageAnswers = {mrYes};
    Main->TBItem14Click();
    EXPECT_EQ(Messages(), (std::vector<std::string>{"Delete this branch? Its items move up.",
                                                    "Empty this item before deleting it."}));
    // The first message is the question with its two buttons; the refusal follows as a message of
    // its own.
    EXPECT_EQ(View.Messages[0].Type, mtConfirmation);
    EXPECT_EQ(View.Messages[0].Buttons, TMsgDlgButtons(mbYes | mbNo));
    EXPECT_EQ(TableRows("branch"), before);
    EXPECT_EQ(Refreshes(), 0);
}

TEST_F(StructureDeleteTest, AHeadersItemsMoveIntoItsParentWithoutPort) {
    Rebuild(fx::S3);
    Select(Node(ntHeader, fx::S3Header64));
    View.MessageAnswers = {mrYes};
    Main->TBItem14Click();
    const std::string root = std::to_string(fx::S3Root);
    // The compared part ends before Ord: the root, then empty HR, Header and HeaderSubPipeID
    // columns. An item that kept its port number while lying in a branch would fail here.
    for (int item : {fx::S3ItemPortHR, fx::S3ItemPort2, fx::S3ItemPort3})
        EXPECT_EQ(Place(item).substr(0, root.size() + 4), root + "||||") << item;
    // RowValue gives this text when there is no row with that ID, so it tells a deleted row from
    // an empty column.
    EXPECT_EQ(RowValue("header", fx::S3Header64, "ID"), "<no row>");
    EXPECT_EQ(Item(fx::S3ItemHeader64, "ID"), "<no row>");
    EXPECT_EQ(Refreshes(), 1);
    // The unit in the box stays in the box.
    EXPECT_EQ(Item(fx::S3ItemPortHRUnit, "HR"), std::to_string(fx::S3PortHR));
}

TEST_F(StructureDeleteTest, AnHRBoxOnAPortLeavesItsUnitOnThePort) {
    Rebuild(fx::S3);
    Select(Node(ntHR, fx::S3PortHR));
    View.MessageAnswers = {mrYes};
    Main->TBItem14Click();
    EXPECT_EQ(Messages(), std::vector<std::string>{"Delete this HR box? Its items move up."});
    // Six characters cover the two empty columns, a header ID of one digit, and the port with its
    // separators. The unit takes over the header and port that the box had.
    EXPECT_EQ(Place(fx::S3ItemPortHRUnit).substr(0, 6), "||" + std::to_string(fx::S3Header64) + "|1|");
    EXPECT_EQ(RowValue("HR", fx::S3PortHR, "ID"), "<no row>");
    TStructureNode* unit = Node(ntUnit, fx::S3ItemPortHRUnit);
    ASSERT_NE(unit, nullptr);
    EXPECT_EQ(unit->Parent->Port, 1);
}

TEST_F(StructureDeleteTest, ABranchsItemsMoveUpKeepingTheirOrder) {
    const int branch = AddRow("branch", {{"System", IntValue(fx::S1)}, {"Name", TextValue("X")}, {"parentBranch", IntValue(fx::S1Root)}});
    const int placement =
        AddRow("branchItems", {{"Branch", IntValue(fx::S1Root)}, {"ItemType", IntValue(ntBranch)}, {"ItemID", IntValue(branch)}, {"Ord", IntValue(2)}});
    // B and C are moved to 3 and 4 to leave place 2 free for the branch, so its items have
    // neighbours on both sides when they move up.
    SetRow("branchItems", fx::S1ItemB, {{"Ord", IntValue(3)}});
    SetRow("branchItems", fx::S1ItemC, {{"Ord", IntValue(4)}});
    const int u1 = AddUnit(fx::S1, "QH-20KR", {{"Branch", IntValue(branch)}}, 1);
    const int u2 = AddUnit(fx::S1, "QH-25KR", {{"Branch", IntValue(branch)}}, 2);
    // The third item of the branch is a header, so the move is also checked for a container and
    // not just for units.
    const int header = AddRow("header", {{"System", IntValue(fx::S1)}, {"kit", TextValue("QI-D18NL11D")}, {"headerSize", IntValue(6)}});
    const int h = AddRow("branchItems", {{"Branch", IntValue(branch)}, {"ItemType", IntValue(ntHeader)}, {"ItemID", IntValue(header)}, {"Ord", IntValue(3)}});
    Rebuild(fx::S1);
    Select(Node(ntBranch, branch));
    View.MessageAnswers = {mrYes};
    Main->TBItem14Click();
    EXPECT_EQ(Item(placement, "ID"), "<no row>");
    EXPECT_EQ(RowValue("branch", branch, "ID"), "<no row>");
    // A set drops equal values, so its size of six proves that no two of the six items share an
    // Ord.
    std::set<int> ords;
    for (int item : {int{fx::S1ItemA}, int{fx::S1ItemB}, int{fx::S1ItemC}, u1, u2, h}) {
        EXPECT_EQ(Item(item, "Branch"), std::to_string(fx::S1Root)) << item;
        EXPECT_EQ(Item(item, "HR") + Item(item, "Header"), "") << item;
        ords.insert(std::stoi(Item(item, "Ord")));
    }
    // Renumbered with the deleted branch's place among them: seven places, one of them gone.
    EXPECT_EQ(ords.size(), 6u);
    EXPECT_GE(*ords.begin(), 1);
    EXPECT_LE(*ords.rbegin(), 7);
    // Exact numbers are not fixed here. What must hold is that the items of the branch keep their
    // order among themselves: u1, then u2, then the header.
    EXPECT_LT(std::stoi(Item(u1, "Ord")), std::stoi(Item(u2, "Ord")));
    EXPECT_LT(std::stoi(Item(u2, "Ord")), std::stoi(Item(h, "Ord")));
}

TEST_F(StructureDeleteTest, AnsweringNoChangesNothing) {
    struct Case {
        int Type;
        int ID;
        const char* Question;
    } cases[] = {
        {ntUnit, fx::S3ItemHR1, "Take this unit out of the structure?"},
        {ntBranch, fx::S3Sub, "Delete this branch? Its items move up."},
        {ntHR, fx::S3HR, "Delete this HR box? Its items move up."},
        {ntHeader, fx::S3Header64, "Delete this header? Its items move up."},
    };
    // One tree is enough for all four questions, because a no leaves the rows and the nodes as
    // they are. The wording depends on the type: a unit is taken out, a container is deleted and
    // its items move up.
    Rebuild(fx::S3);
    const auto items = Placements();
    const auto units = TableRows("unit");
    for (const Case& c : cases) {
        View.Messages.clear();
        View.MessageAnswers = {mrNo};
        Select(Node(c.Type, c.ID));
        Main->TBItem14Click();
        EXPECT_EQ(Messages(), std::vector<std::string>{c.Question});
    }
    EXPECT_EQ(Placements(), items);
    EXPECT_EQ(TableRows("unit"), units);
    EXPECT_EQ(Refreshes(), 0);
    // A port deletes nothing and asks nothing.
    View.Messages.clear();
    Select(Node(ntHeaderPort, fx::S3Header64, 2));
    Main->TBItem14Click();
    EXPECT_EQ(Messages(), std::vector<std::string>{});
}

TEST_F(StructureDeleteTest, AUnitGoesWithItsPlacementAndTheCandidatesAreFiltered) {
    Rebuild(fx::S1);
    Select(Node(ntUnit, fx::S1ItemB));
    View.MessageAnswers = {mrYes};
    // Removed beforehand, so finding the text again later proves that it was written during the
    // command.
    View.Texts.erase("edTotalIndoorCap");
    Main->TBItem14Click();
    EXPECT_EQ(RowValue("unit", fx::S1B, "ID"), "<no row>");
    EXPECT_EQ(Item(fx::S1ItemB, "ID"), "<no row>");
    // A keeps 1 and C keeps 3: deleting a unit leaves its gap, just as moving one away does.
    EXPECT_EQ(Item(fx::S1ItemA, "Ord") + Item(fx::S1ItemC, "Ord"), "13");
    EXPECT_EQ(Refreshes(), 1);
    // The outdoor candidates are filtered again (the total capacity shown anew).
    EXPECT_EQ(View.Texts.count("edTotalIndoorCap"), 1u);
    EXPECT_EQ(Screen.Cursor(), TCursor::crDefault);
    EXPECT_FALSE(View.Visible.at("panelIndoorProp"));
}

TEST_F(StructureDeleteTest, AFailingUnitDeleteShowsItsMessageAndRefreshesTheUnits) {
    Main->dbiUnits->Open();
    const int before = Main->dbiUnits->GetRecordCount();
    Rebuild(fx::S1);
    // This hook takes the place of the one that records statements. It has to fill SQL itself, or
    // Refreshes would count 0 whatever the command did.
    Main->OnSQL = [this](const std::string& sql) {
        SQL.push_back(sql);
        // Placement 2 is that of B. The exception comes when this one statement is run, and the
        // statements before it have taken effect.
        if (sql == "DELETE FROM branchItems WHERE ID=2") throw std::runtime_error("locked");
    };
    Select(Node(ntUnit, fx::S1ItemB));
    View.MessageAnswers = {mrYes};
    Main->TBItem14Click();
    EXPECT_EQ(Messages(), (std::vector<std::string>{"Take this unit out of the structure?", "The item was not taken out."}));
    // The unit's own row was deleted before the failing statement, so the refreshed table has one
    // record less even though the message says that the item was not taken out.
    EXPECT_EQ(Main->dbiUnits->GetRecordCount(), before - 1);
    // The cursor is set back after a failure too, while the structure refresh is left out.
    EXPECT_EQ(Screen.Cursor(), TCursor::crDefault);
    EXPECT_EQ(Refreshes(), 0);
}

TEST_F(StructureDeleteTest, AContainerWithoutParentIsNotDeleted) {
    // The sub-branch's first placement row names no parent; a later one shows it in the tree.
    SetRow("branchItems", fx::S3ItemSub, {{"Branch", IntValue(-1)}, {"HR", IntValue(-1)}, {"Header", IntValue(-1)}});
    AddRow("branchItems", {{"Branch", IntValue(fx::S3Root)}, {"ItemType", IntValue(ntBranch)}, {"ItemID", IntValue(fx::S3Sub)}, {"Ord", IntValue(4)}});
    Rebuild(fx::S3);
    const auto items = Placements();
    const auto branches = TableRows("branch");
    Select(Node(ntBranch, fx::S3Sub));
    View.MessageAnswers = {mrYes};
    Main->TBItem14Click();
    // The missing parent is found after the yes and before anything is written, so the branch and
    // its items stay complete.
    EXPECT_EQ(Messages(), (std::vector<std::string>{"Delete this branch? Its items move up.", "This item cannot be deleted."}));
    EXPECT_EQ(TableRows("branch"), branches);
    EXPECT_EQ(Placements(), items);
}

TEST_F(StructureDeleteTest, AFailureWhileMovingTheItemsLeavesTheContainer) {
    Rebuild(fx::S3);
    // The failing statement is the one that reads the items of the sub-branch, which is the first
    // step of moving them up.
    Main->OnSQL = [](const std::string& sql) {
        if (sql == "SELECT * FROM branchItems WHERE branch=" + std::to_string(fx::S3Sub)) throw std::runtime_error("read");
    };
    Select(Node(ntBranch, fx::S3Sub));
    View.MessageAnswers = {mrYes};
    // Here the exception leaves the command, whereas a failed unit delete is caught and shown as a
    // message.
    EXPECT_THROW(Main->TBItem14Click(), std::runtime_error);
    // The items are moved before the container is deleted. After a failure in between, the branch,
    // its placement and the box in it are all still there. Deleting first would leave the box
    // pointing to a branch that no longer exists.
    EXPECT_EQ(RowValue("branch", fx::S3Sub, "ID"), std::to_string(fx::S3Sub));
    EXPECT_EQ(Item(fx::S3ItemHR, "Branch"), std::to_string(fx::S3Sub));
    EXPECT_EQ(Item(fx::S3ItemSub, "ItemID"), std::to_string(fx::S3Sub));
}

}  // namespace
}  // namespace selector::testing
