// The diagram's layout over systems written row by row: every object of the list in order, with
// its geometry, hit rectangle, item, label, colour and page fields.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <tuple>
#include <utility>
#include <string>
#include <vector>

#include "selector/output/support/diagram_fixture.h"
#include "selector/shell/main_window.h"

namespace selector::testing {
namespace {

using Lines = std::vector<std::string>;

class DiagramLayoutTest : public DiagramTest {};

// Networks written by hand and the objects they draw, in order. `{name}` in a line is the ID of the
// row the case's build named so; a case compares the list without its first `SkipFront` and last
// `SkipBack` objects.
TEST_F(DiagramLayoutTest, NetworksDrawTheirObjectsInOrder) {
    using TIDs = std::map<std::string, int>;
    struct TCase {
        const char* Name;
        std::function<TIDs()> Build;
        size_t SkipFront;
        size_t SkipBack;
        Lines Objects;
        std::optional<std::pair<int, int>> Extent;
        // The farthest run, the farthest equivalent length and the total extension.
        std::optional<std::tuple<float, float, float>> Sums;
    };
    const TCase cases[] = {
        {"one unit on the main pipe",
         [&] {
             const int s = AddSystem("RE1B", "QO-8RE1HDD");
             const int p = AddPipe(s, "1", 10);
             const int u = UnitOn(p, s, "QH-25GR1E", "2", "Hall");
             return TIDs{{"s", s}, {"p", p}, {"u", u}};
         },
         0, 0,
         {
             "T13 140,56-0,0 h0..0x0..0 #-1 'R407C' c32768",
             "T8 20,49-0,0 h17..37x40..79 #{s} '' c0 m=QO-8RE1HDD",
             "T1 28,79-28,129 h23..33x79..129 #{p} '' c0 out",
             "T1 28,129-50,129 h28..50x124..134 #{p} '1' c0 out",
             "T1 50,129-50,180 h45..55x127..180 #{p} '' c0 out",
             "T3 50,180-0,0 h29..71x180..203 #{u} '2' c0 m=QH-25GR loc=Hall g=6 p1/50/-",
             "T15 30,220-70,230 h0..0x0..0 #-1 'Hall' c0",
         },
         std::pair{50, 180},
         std::nullopt},
        {"the main pipe to a joint with two units",
         [&] {
             const int s = AddSystem("RE1B", "QO-8RE1HDD");
             const auto [main, branch, cont] = AddPipes(s, {{"1", 10}, {"3", 5}, {"4", 0}});
             const int j = JointOn(main, s, "2", cont, branch);
             const int u1 = UnitOn(branch, s, "QH-25JR1E", "5");
             const int u2 = UnitOn(cont, s, "QH-71R1NDL", "6");
             return TIDs{{"s", s}, {"main", main}, {"j", j}, {"branch", branch}, {"cont", cont}, {"u1", u1}, {"u2", u2}};
         },
         2, 0,
         {
             "T1 28,79-28,140 h23..33x79..140 #{main} '' c0 out",
             "T1 28,140-45,140 h28..45x135..145 #{main} '1' c0 out",
             "T1 58,145-70,145 h58..70x140..150 #{branch} '' c0 p1/58/70",
             "T1 70,145-70,180 h65..75x145..180 #{branch} '3' c0 p1/70/70",
             "T4 50,140-0,0 h43..57x130..150 #{j} '2' c0 p1/50/-",
             "T3 70,180-0,0 h49..91x180..203 #{u1} '5' c0 m=QH-25JR g=4 p1/70/-",
             // A pipe without length is blue.
             "T1 58,140-130,140 h58..130x135..145 #{cont} '' c16711680 p1/58/130",
             "T1 130,140-130,180 h125..135x140..180 #{cont} '4' c16711680 p1/130/130",
             "T3 130,180-0,0 h109..151x180..203 #{u2} '6' c0 m=QH-71R1 g=11 p1/130/-",
             "T15 50,220-150,230 h0..0x0..0 #-1 '' c0",
         },
         std::nullopt,
         // 10 + 5 the farthest run, + 0.5 at the joint, 15 the total.
         std::tuple{15.0f, 15.5f, 15.0f}},
        {"a joint on the branch side of a joint",
         [&] {
             const int s = AddSystem("RE1B", "QO-8RE1HDD");
             const auto [main, toJ2, p5, p6, p7] = AddPipes(s, {{"1", 10}, {"3", 2}, {"5", 3}, {"6", 4}, {"7", 5}});
             const int j1 = JointOn(main, s, "2", p7, toJ2);
             const int j2 = JointOn(toJ2, s, "4", p6, p5);
             const int u1 = UnitOn(p5, s, "QH-25KR", "8");
             const int u2 = UnitOn(p6, s, "QH-25KR", "9");
             const int u3 = UnitOn(p7, s, "QH-25KR", "10");
             return TIDs{{"s", s}, {"j1", j1}, {"toJ2", toJ2}, {"j2", j2}, {"p5", p5}, {"p6", p6},
                         {"p7", p7}, {"u1", u1}, {"u2", u2}, {"u3", u3}};
         },
         4, 1,
         {
             // The joint first, then the Z-route to the sub-line 40 lower, its label left of it.
             "T4 50,140-0,0 h43..57x130..150 #{j1} '2' c0 p1/50/-",
             "T1 58,145-64,145 h58..64x140..150 #{toJ2} '' c0 a=L p1/58/64",
             "T1 64,145-64,180 h59..69x145..180 #{toJ2} '3' c0 a=L p1/64/64",
             "T1 64,180-70,180 h64..70x175..185 #{toJ2} '' c0 a=L p1/64/70",
             // On the sub-line from the cursor c + 26 = 76.
             "T1 84,185-96,185 h84..96x180..190 #{p5} '' c0 p1/84/96",
             "T1 96,185-96,220 h91..101x185..220 #{p5} '5' c0 p1/96/96",
             "T4 76,180-0,0 h69..83x170..190 #{j2} '4' c0 p1/76/-",
             "T3 96,220-0,0 h75..117x220..243 #{u1} '8' c0 m=QH-25KR g=1 p1/96/-",
             "T1 84,180-156,180 h84..156x175..185 #{p6} '' c0 p1/84/156",
             "T1 156,180-156,220 h151..161x180..220 #{p6} '6' c0 p1/156/156",
             "T3 156,220-0,0 h135..177x220..243 #{u2} '9' c0 m=QH-25KR g=1 p1/156/-",
             // The continuing side of the first joint after all of it.
             "T1 58,140-216,140 h58..216x135..145 #{p7} '' c0 p1/58/216",
             "T1 216,140-216,180 h211..221x140..180 #{p7} '7' c0 p1/216/216",
             "T3 216,180-0,0 h195..237x180..203 #{u3} '10' c0 m=QH-25KR g=1 p1/216/-",
         },
         std::pair{216, 220},
         std::nullopt},
        // A unit on the first joint's branch, then a second joint whose branch is a 2-port header
        // and whose continuing side a 4-port header at cursor 200 with its third port free.
        {"headers on the branch and the continuing side",
         [&] {
             const int s = AddSystem("RE1B", "QO-8RE1HDD");
             const auto [main, p2, p3, p4, p5, p6, p7, p8, p9] = AddPipes(
                 s, {{"1", 10}, {"3", 1}, {"4", 1}, {"6", 1}, {"7", 1}, {"8", 1}, {"9", 1}, {"10", 1}, {"11", 1}});
             TIDs ids{{"s", s}, {"p3", p3}, {"p4", p4}, {"p5", p5}, {"p6", p6}, {"p7", p7}, {"p8", p8}, {"p9", p9}};
             JointOn(main, s, "2", p3, p2);
             ids["j2"] = JointOn(p3, s, "5", p5, p4);
             const std::array unitPipes{p2, p6, p7, p8, p9};
             for (size_t i = 0; i < unitPipes.size(); ++i) {
                 const std::string name = "U" + std::to_string(i + 1);
                 ids[name] = UnitOn(unitPipes[i], s, "QH-25KR", name);
             }
             ids["h0"] = AddHeader(s, "H0", 2, {p6, 0});
             ids["h1"] = AddHeader(s, "H1", 4, {p7, p8, 0, p9});
             SetPipeEnd(p4, 4, ids["h0"]);
             SetPipeEnd(p5, 4, ids["h1"]);
             return ids;
         },
         8, 1,
         {
             // The continuing pipe to the second joint: a stub to 6 before the cursor.
             "T1 58,140-104,140 h58..104x135..145 #{p3} '4' c0 p1/58/104",
             // The 2-port header on the branch side: body at the cursor 110, the joint drawn at its
             // left, the drop to the body's middle 110 + h(65) = 142.
             "T6 110,170-175,182 h110..175x170..182 #{h0} 'H0' c0 p1/110/175",
             "T1 118,145-142,145 h118..142x140..150 #{p4} '' c0 p1/118/142",
             "T1 142,145-142,170 h137..147x145..170 #{p4} '6' c0 p1/142/142",
             "T4 110,140-0,0 h103..117x130..150 #{j2} '5' c0 p1/110/-",
             "T1 120,182-120,207 h115..125x182..207 #{p6} '8' c0 p1/120/120",
             "T3 120,207-0,0 h99..141x207..230 #{U2} 'U2' c0 m=QH-25KR g=1 p1/120/-",
             "T7 165,182-165,217 h0..0x0..0 #-1 '' c0 p1/165/-",
             // The 4-port header: body 200 .. 355, ports 45 apart from 210, port 3 a link mark.
             "T6 200,170-355,182 h200..355x170..182 #{h1} 'H1' c0 p1/200/355",
             "T1 118,140-278,140 h118..278x135..145 #{p5} '' c0 p1/118/278",
             "T1 278,140-278,170 h273..283x140..170 #{p5} '7' c0 p1/278/278",
             "T1 210,182-210,207 h205..215x182..207 #{p7} '9' c0 p1/210/210",
             "T3 210,207-0,0 h189..231x207..230 #{U3} 'U3' c0 m=QH-25KR g=1 p1/210/-",
             "T1 255,182-255,207 h250..260x182..207 #{p8} '10' c0 p1/255/255",
             "T3 255,207-0,0 h234..276x207..230 #{U4} 'U4' c0 m=QH-25KR g=1 p1/255/-",
             "T7 300,182-300,217 h0..0x0..0 #-1 '' c0 p1/300/-",
             "T1 345,182-345,207 h340..350x182..207 #{p9} '11' c0 p1/345/345",
             "T3 345,207-0,0 h324..366x207..230 #{U5} 'U5' c0 m=QH-25KR g=1 p1/345/-",
         },
         std::pair{355, 217},
         // Each header adds 1 to the equivalent length, each joint 0.5.
         std::tuple{13.0f, 15.0f, 18.0f}},
        {"a three-module outdoor unit",
         [&] {
             const int s = AddSystem("RE3", "DT-34RE3");
             const int p = AddPipe(s, "5", 10);
             const int u = UnitOn(p, s, "QH-25KR", "6");
             // The module pipes are not linked to the network.
             AddPipe(s, "1", 0);
             return TIDs{{"s", s}, {"p", p}, {"u", u}};
         },
         0, 0,
         {
             "T8 20,49-0,0 h17..277x40..79 #{s} '' c0 m=O-10RE3",
             "T8 140,49-0,0 h0..0x0..0 #{s} '' c0 m=O-10RE3",
             "T8 260,49-0,0 h0..0x0..0 #{s} '' c0 m=O-14RE3",
             "T11 27,32-267,36 h0..0x0..0 #-1 '' c0 m=DT-34RE3",
             "T12 33,76-142,90 h0..0x0..0 #-1 '' c0",
             "T12 142,76-262,90 h0..0x0..0 #-1 '' c0",
             "T14 142,90-0,0 h0..0x0..0 #-1 '' c0",
             "T13 360,56-0,0 h0..0x0..0 #-1 'R410A' c16711680",
             "T1 8,115-8,147 h3..13x115..147 #{p} '' c0 out",
             "T1 8,147-50,147 h8..50x142..152 #{p} '5' c0 out",
             "T1 50,147-50,180 h45..55x145..180 #{p} '' c0 out",
             "T1 8,115-28,115 h8..28x113..117 #{p} '' c0 out",
             "T14 28,115-0,0 h0..0x0..0 #-1 '' c0",
             "T1 28,79-28,115 h0..0x0..0 #-1 '1' c0 a=L out",
             "T1 28,115-153,115 h0..0x0..0 #-1 '2' c0 out",
             "T1 152,79-152,115 h0..0x0..0 #-1 '3' c0 out",
             "T14 152,115-0,0 h0..0x0..0 #-1 '' c0",
             "T1 152,115-269,115 h0..0x0..0 #-1 '4' c0 out",
             "T1 268,79-268,115 h0..0x0..0 #-1 '' c0 out",
             "T3 50,180-0,0 h29..71x180..203 #{u} '6' c0 m=QH-25KR g=1 p1/50/-",
             "T15 30,220-70,230 h0..0x0..0 #-1 '' c0",
         },
         std::pair{268, 180},
         std::nullopt},
        {"a two-module outdoor unit with the main pipe to a joint",
         [&] {
             const int s = AddSystem("RV3", "DT-20RV3");
             const int p = AddPipe(s, "3", 10);
             SetPipeEnd(p, 2, AddJoint(s, "4"));
             AddHR(s, "H");
             return TIDs{{"s", s}, {"p", p}};
         },
         0, 0,
         {
             "T8 20,49-0,0 h17..157x40..79 #{s} '' c0 m=O-10RV3",
             "T8 140,49-0,0 h0..0x0..0 #{s} '' c0 m=O-10RV3",
             "T11 27,32-147,36 h0..0x0..0 #-1 '' c0 m=DT-20RV3",
             "T12 33,76-142,85 h0..0x0..0 #-1 '' c0",
             "T13 240,56-0,0 h0..0x0..0 #-1 'R410A' c16711680",
             // Mode 0: down to the line, across to 5 before the cursor.
             "T1 8,105-8,140 h3..13x105..140 #{p} '' c0 out",
             "T1 8,140-45,140 h8..45x135..145 #{p} '3' c0 out",
             "T1 8,105-28,105 h8..28x103..107 #{p} '' c0 out",
             "T14 28,105-0,0 h0..0x0..0 #-1 '' c0",
             "T1 28,79-28,105 h0..0x0..0 #-1 '1' c0 a=L out",
             "T1 28,105-149,105 h0..0x0..0 #-1 '2' c0 out",
             "T1 148,79-148,105 h0..0x0..0 #-1 '' c0 out",
         },
         std::nullopt,
         std::nullopt},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const TIDs ids = c.Build();
        Lines expected;
        for (std::string line : c.Objects) {
            for (const auto& [name, id] : ids)
                for (size_t at; (at = line.find("{" + name + "}")) != std::string::npos;)
                    line.replace(at, name.size() + 2, std::to_string(id));
            expected.push_back(line);
        }
        const Lines objects = Dump(Refresh(ids.at("s")));
        ASSERT_GE(objects.size(), c.SkipFront + c.SkipBack);
        EXPECT_EQ(Lines(objects.begin() + c.SkipFront, objects.end() - c.SkipBack), expected);
        if (c.Extent) {
            EXPECT_EQ(Main->FDiagramExtent.X, c.Extent->first);
            EXPECT_EQ(Main->FDiagramExtent.Y, c.Extent->second);
        }
        if (c.Sums) {
            EXPECT_FLOAT_EQ(Main->FFarthestRun, std::get<0>(*c.Sums));
            EXPECT_FLOAT_EQ(Main->FFarthestEquivalentLength, std::get<1>(*c.Sums));
            EXPECT_FLOAT_EQ(Main->FTotalExtension, std::get<2>(*c.Sums));
        }
    }
}

TEST_F(DiagramLayoutTest, MainAndSubOutdoorUnits) {
    struct TCase {
        const char* Model;
        double MainSubLength;
        const char* Main;
        const char* Sub;
        int Colour;
    };
    const TCase cases[] = {{"DT-20RT1EDL", 0, "QO-10RT1EDL", "QO-10RF1EDL", 0xFF0000},
                           {"DT-28RT1EDL", 3, "QO-20RT1EDL", "QO-8RF1EDL", 0},
                           {"DT-99RT1EDL", 3, "?", "?", 0}};
    for (const TCase& c : cases) {
        const int s = AddSystem("RT1B", c.Model, {{"mainSubLength", db::Variant(c.MainSubLength)}});
        const std::string S = std::to_string(s);
        EXPECT_EQ(Dump(Refresh(s)), (Lines{
                                        "T13 260,56-0,0 h0..0x0..0 #-1 'R407C' c32768",
                                        "T8 20,49-0,0 h17..37x40..79 #" + S + " '' c0 m=" + c.Main,
                                        "T8 140,49-0,1 h138..159x40..85 #" + S + " '' c0 m=" + c.Sub,
                                        "T9 37,66-140,0 h38..137x61..71 #" + S + " '' c" + std::to_string(c.Colour),
                                    }))
            << c.Model;
    }
}

// The note of a heat-recovery system without HR box; a system without pipe rows shows only its
// outdoor unit.
TEST_F(DiagramLayoutTest, NoHRBoxNote) {
    for (const char* type : {"RV3", "RV1B", "RE1B"}) {
        const int s = AddSystem(type, std::string(type) == "RV3" ? "O-10RV3" : "QO-8RV1B");
        const auto types = [&] {
            std::vector<int> list;
            for (const TDrawObject& object : Refresh(s)) list.push_back(object.objectType);
            return list;
        };
        const bool recovery = std::string(type) != "RE1B";
        std::vector<int> expected = {std::string(type) == "RV3" ? otOutdoorUnit : otRefrigerantTag,
                                     std::string(type) == "RV3" ? otRefrigerantTag : otOutdoorUnit};
        if (recovery) expected.push_back(otNoHRBoxNote);
        EXPECT_EQ(types(), expected) << type;
        AddHR(s, "H");
        if (recovery) expected.pop_back();
        EXPECT_EQ(types(), expected) << type;
    }
}

// Units at x 70 and 130 of location A and at 190 of B; then A, B, A.
TEST_F(DiagramLayoutTest, LocationBrackets) {
    const int s = AddSystem("RE1B", "QO-8RE1HDD");
    const auto [main, p2, p3, p4, p5] = AddPipes(s, {{"1", 10}, {"3", 1}, {"4", 1}, {"6", 1}, {"7", 1}});
    JointOn(main, s, "2", p3, p2);
    JointOn(p3, s, "5", p5, p4);
    UnitOn(p2, s, "QH-25KR", "8", "A");
    const int u130 = UnitOn(p4, s, "QH-25KR", "9", "A");
    const int u190 = UnitOn(p5, s, "QH-25KR", "10", "B");
    // A unit not in the diagram has no bracket.
    AddUnit(s, "QH-25KR", "11", "C");
    const auto brackets = [&] {
        Lines list;
        for (const TDrawObject& object : Refresh(s))
            if (object.objectType == otLocationBracket) list.push_back(Dump(object));
        return list;
    };
    int x = 0, y = 0;
    EXPECT_EQ(brackets(), (Lines{"T15 50,220-150,230 h0..0x0..0 #-1 'A' c0", "T15 170,220-210,230 h0..0x0..0 #-1 'B' c0"}));
    ASSERT_TRUE(Main->FindUnitObject(u130, x, y));
    EXPECT_EQ(x, 130);
    EXPECT_EQ(y, 180);
    EXPECT_TRUE(Main->memLoc().empty()) << "the working list is closed";

    SetRow("unit", u130, {{"location", db::Variant(std::string("B"))}});
    SetRow("unit", u190, {{"location", db::Variant(std::string("A"))}});
    EXPECT_EQ(brackets(), (Lines{"T15 50,220-90,230 h0..0x0..0 #-1 'A' c0", "T15 110,220-150,230 h0..0x0..0 #-1 'B' c0",
                                 "T15 170,220-210,230 h0..0x0..0 #-1 'A' c0"}));
}

// Missing rows leave out what hangs on them: a missing pipe draws nothing, a missing joint ends
// the branch after its pipe, a missing header draws nothing (not even its pipe), a missing HR box
// draws the box alone, a missing unit an empty symbol.
TEST_F(DiagramLayoutTest, MissingRowsDrawWhatExists) {
    struct TCase {
        const char* Name;
        int ChildType;
        std::vector<std::string> Objects;
    };
    const TCase cases[] = {
        {"joint", 2, {"T1 28,79-28,140 h23..33x79..140 #P '' c0 out", "T1 28,140-45,140 h28..45x135..145 #P '1' c0 out"}},
        {"HR", 3,
         {"T1 28,79-28,129 h23..33x79..129 #P '' c0 out", "T1 28,129-50,129 h28..50x124..134 #P '1' c0 out",
          "T1 50,129-50,180 h45..55x127..180 #P '' c0 out", "T5 40,165-60,175 h35..65x165..175 #999 '' c0 p1/40/60"}},
        {"header", 4, {}},
        {"unit", 1,
         {"T1 28,79-28,129 h23..33x79..129 #P '' c0 out", "T1 28,129-50,129 h28..50x124..134 #P '1' c0 out",
          "T1 50,129-50,180 h45..55x127..180 #P '' c0 out", "T3 50,180-0,0 h29..71x180..203 #999 '' c0 g=1 p1/50/-"}},
    };
    for (const TCase& c : cases) {
        const int s = AddSystem("RE1B", "QO-8RE1HDD");
        const int p = AddPipe(s, "1", 10, c.ChildType, 999);
        Lines expected;
        for (std::string line : c.Objects) {
            const size_t at = line.find("#P");
            if (at != std::string::npos) line.replace(at, 2, "#" + std::to_string(p));
            expected.push_back(line);
        }
        const Lines objects = Dump(Refresh(s));
        EXPECT_EQ(Lines(objects.begin() + 2, objects.end()), expected) << c.Name;
        EXPECT_FLOAT_EQ(Main->FTotalExtension, 10) << c.Name;
    }
    // A joint whose branch pipe is missing draws its continuing side.
    const int s = AddSystem("RE1B", "QO-8RE1HDD");
    const auto [main, cont] = AddPipes(s, {{"1", 10}, {"3", 4}});
    JointOn(main, s, "2", cont, 999);
    UnitOn(cont, s, "QH-25KR", "4");
    int units = 0, drawn = 0;
    for (const TDrawObject& object : Refresh(s)) {
        units += object.objectType == otIndoorUnit;
        drawn += object.objectType == otPipe && object.itemID == cont;
    }
    EXPECT_EQ(units, 1);
    EXPECT_EQ(drawn, 2);
}

// A header size past the 8 ports a header row holds (a damaged project) draws 8; one below 0 none.
TEST_F(DiagramLayoutTest, AHeaderSizePastItsPortsDrawsTheEightItHolds) {
    const std::pair<int, int> cases[] = {{50000000, 8 * 45 - 25}, {9, 8 * 45 - 25}, {-5, -25}};
    for (const auto& [size, width] : cases) {
        const int s = AddSystem("RE1B", "QO-8RE1HDD");
        AddPipe(s, "1", 10, 4, AddHeader(s, "H", size));
        int headers = 0;
        for (const TDrawObject& object : Refresh(s)) {
            if (object.objectType != otHeader) continue;
            ++headers;
            EXPECT_EQ(object.x2 - object.x1, width) << size;
        }
        EXPECT_EQ(headers, 1) << size;
    }
}

// Rows that loop (a joint whose branch is the main pipe again, a joint continuing into its own
// pipe, an HR box whose pipe leads back to it) end, each pipe drawn once and summed once.
TEST_F(DiagramLayoutTest, RowsThatLoopAreWalkedOnce) {
    const int s = AddSystem("RE1B", "QO-8RE1HDD");
    const auto [main, p2, p3] = AddPipes(s, {{"1", 10}, {"3", 2}, {"5", 3}});
    JointOn(main, s, "2", p2, main);
    JointOn(p2, s, "4", p2, p3);
    const int hr = AddHR(s, "6", 0);
    SetPipeEnd(p3, 3, hr);
    SetRow("HR", hr, {{"child", db::Variant(int64_t{p3})}});
    const auto tables = [this] {
        std::vector<std::string> rows;
        for (const char* table : {"system", "pipe", "branchPipe", "HR", "header", "unit"})
            for (const std::string& row : TableRows(table)) rows.push_back(std::string(table) + " " + row);
        return rows;
    };
    const std::vector<std::string> before = tables();
    std::map<int, int> segments;
    for (const TDrawObject& object : Refresh(s))
        if (object.objectType == otPipe) ++segments[object.itemID];
    EXPECT_EQ(segments, (std::map<int, int>{{main, 2}, {p2, 1}, {p3, 2}}));
    EXPECT_FLOAT_EQ(Main->FTotalExtension, 15);
    EXPECT_EQ(tables(), before) << "the refresh writes nothing";
}

// The pipe rows the structure of S2 generates (a unit, an 8-port header with units on ports 2 and
// 5, a unit) draw the same list as the same network written by hand; items compared by label.
TEST_F(DiagramLayoutTest, GeneratedPipeRowsDrawAsTheHandWrittenNetwork) {
    // The objects with each item named by its row's label (units by their description).
    const auto named = [this](int system) {
        std::map<std::pair<int, std::string>, std::string> labels;
        const std::string id = std::to_string(system);
        for (const auto& [table, type, column] :
             std::vector<std::tuple<std::string, int, std::string>>{{"pipe", otPipe, "label"},
                                                                    {"branchPipe", otBranchJoint, "Label"},
                                                                    {"unit", otIndoorUnit, "desc"},
                                                                    {"header", otHeader, "Label"}})
            for (const TRecord& row : TableRecords(table))
                if (row.at(table == "pipe" || table == "unit" ? "system" : "System") == id)
                    labels[{type, row.at("ID")}] = row.at(column);
        Lines lines;
        for (TDrawObject object : Refresh(system)) {
            const auto label = labels.find({object.objectType, std::to_string(object.itemID)});
            std::string line = Dump(object);
            if (label != labels.end()) line += " is " + label->second;
            const size_t item = line.find(" #");
            line.erase(item, line.find(' ', item + 1) - item);
            lines.push_back(line);
        }
        return lines;
    };
    Main->LoadSettings();
    SelectSystem(fx::S2);
    Main->GeneratePipeRows();
    const Lines generated = named(fx::S2);

    const int s = AddSystem("RE3", "O-16RE3");
    std::map<std::string, int> pipes;
    for (const char* label : {"1", "3", "5", "7", "8", "10", "12"}) pipes[label] = AddPipe(s, label, 5);
    const auto unit = [&](int fixtureUnit, const char* desc) {
        return AddUnit(s, RowValue("unit", fixtureUnit, "unit"), desc, RowValue("unit", fixtureUnit, "location"));
    };
    SetPipeEnd(pipes["1"], 2, AddJoint(s, "2", pipes["5"], pipes["3"]));
    SetPipeEnd(pipes["3"], 1, unit(fx::S2First, "4"));
    SetPipeEnd(pipes["5"], 2, AddJoint(s, "6", pipes["8"], pipes["7"]));
    SetPipeEnd(pipes["7"], 4, AddHeader(s, "9", 8, {0, pipes["10"], 0, 0, pipes["12"], 0, 0, 0}));
    SetPipeEnd(pipes["8"], 1, unit(fx::S2Last, "14"));
    SetPipeEnd(pipes["10"], 1, unit(fx::S2Port2, "11"));
    SetPipeEnd(pipes["12"], 1, unit(fx::S2Port5, "13"));
    EXPECT_EQ(generated, named(s));
    EXPECT_EQ(generated.size(), 30u);
}

}  // namespace
}  // namespace selector::testing
