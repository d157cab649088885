// Pipe rows: the network written from a structure and its numbering, the empty items, the module
// pipes, the lengths that survive a regeneration, and what damaged or stale input gives.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "engine/components/table.h"
#include "selector/pipework/pipe_rules.h"
#include "selector/pipework/pipework.h"
#include "selector/pipework/structure_tree.h"
#include "selector/pipework/support/pipework_fixture.h"
#include "selector/shell/globals.h"

namespace selector::testing {
namespace {

// The tests compare text dumps of the tables. A pipe line gives the label, the kind and label of
// its end, the length and four sizes parted by slashes; a dash means that the pipe has no end.
// Joint, HR and header lines give their own label first and then the labels of the pipes leaving
// them.
class PipeRowsTest : public PipeworkTest {
protected:
    // The settings of the program folder: a default length of 5.
    void SetUp() override {
        PipeworkTest::SetUp();
        Main->LoadSettings();
        // The expected dumps have 5 written into them as the length of new pipes, so a different
        // setting would fail nearly all of them; this stops with the cause instead.
        ASSERT_EQ(Main->FDefaultLength, "5");
    }

    // The names of the placements marked empty.
    std::set<std::string> Marked() {
        // Placements maps the names used in a test to the IDs of their rows in branchItems. Names
        // left from an earlier structure would be looked up too, so tests that build several
        // structures clear the map first.
        std::set<std::string> names;
        for (const TRecord& row : TableRecords("branchItems"))
            if (row.at("isEmpty") == "True")
                for (const auto& [name, id] : Placements)
                    if (std::to_string(id) == row.at("ID")) names.insert(name);
        return names;
    }

    // The lengths of the system's pipes by label.
    std::map<std::string, std::string> Lengths(int system) {
        // The keys are text and therefore sort as text, 10 before 5. A label occurring twice would
        // leave only its last length.
        std::map<std::string, std::string> lengths;
        for (const TRecord& row : TableRecords("pipe"))
            if (row.at("system") == std::to_string(system)) lengths[row.at("label")] = row.at("length");
        return lengths;
    }

    // Writes the length straight into the table, as if it had been typed. A label that does not
    // exist changes nothing and raises no failure here.
    void SetPipeLength(int system, const std::string& label, double length) {
        for (const TRecord& row : TableRecords("pipe"))
            if (row.at("system") == std::to_string(system) && row.at("label") == label)
                SetRow("pipe", std::stoi(row.at("ID")), {{"length", length}});
    }

};

TEST_F(PipeRowsTest, MarksAreWrittenOnlyWhenOneDiffersFromTheRule) {
    // Looks only for updates of the marks, since the pipes themselves are written anew by each
    // generation.
    const auto marksWritten = [&] {
        return std::any_of(SQL.begin(), SQL.end(), [](const std::string& sql) { return sql.starts_with("UPDATE branchItems"); });
    };
    SelectSystem(fx::S3);
    Main->GeneratePipeRows();
    // The first generation brings the marks into order; only the second has to leave them alone.
    SQL.clear();
    Main->GeneratePipeRows();
    EXPECT_FALSE(marksWritten()) << "every mark already holds";
    // A wrong mark, and a null one, are written again.
    const std::pair<int, db::Variant> wrong[] = {{fx::S3ItemHeader64, true}, {fx::S3ItemHeader75, false},
                                                 {fx::S3ItemHeader64, db::Variant()}, {fx::S1ItemA, db::Variant()}};
    // The cases are a filled header marked empty, an empty one marked filled, and two nulls. The
    // last null belongs to S1 although S3 is selected, so the comparison reaches the marks of
    // other systems too.
    for (const auto& [item, value] : wrong) {
        SCOPED_TRACE(item);
        SetRow("branchItems", item, {{"isEmpty", value}});
        SQL.clear();
        Main->GeneratePipeRows();
        EXPECT_TRUE(marksWritten());
        // The three marks are checked after each case, so mending one must not disturb the others.
        EXPECT_EQ(RowValue("branchItems", fx::S3ItemHeader75, "isEmpty"), "True");
        EXPECT_EQ(RowValue("branchItems", fx::S3ItemHeader64, "isEmpty"), "False");
        EXPECT_EQ(RowValue("branchItems", fx::S1ItemA, "isEmpty"), "False");
    }
}

TEST_F(PipeRowsTest, GoldenDumpsOfTheFixturesSystems) {
    const std::pair<int, const char*> systems[] = {{fx::S1, "s1.txt"}, {fx::S2, "s2.txt"}, {fx::S3, "s3.txt"}};
    for (const auto& [system, golden] : systems) {
        SelectSystem(system);
        Main->GeneratePipeRows();
        EXPECT_EQ(PipeDump(system), ReadGolden(golden)) << golden;
        // isEmpty is never left null: the walkers' NOT (isEmpty=True) would drop such rows.
        for (const TRecord& row : TableRecords("branchItems")) EXPECT_NE(row.at("isEmpty"), "") << row.at("ID");
        // The cursor has to be back to normal after each generation.
        EXPECT_EQ(Screen.Cursor(), TCursor::crDefault);
    }
    // S3's empty header is the one item marked.
    EXPECT_EQ(RowValue("branchItems", fx::S3ItemHeader75, "isEmpty"), "True");
    EXPECT_EQ(RowValue("branchItems", fx::S3ItemHeader64, "isEmpty"), "False");
    // Generating again gives the same rows (the old ones go first).
    Main->GeneratePipeRows();
    // The rows are replaced for the selected system alone: S1's rows, written before S3's, still
    // match their dump.
    EXPECT_EQ(PipeDump(fx::S3), ReadGolden("s3.txt"));
    EXPECT_EQ(PipeDump(fx::S1), ReadGolden("s1.txt"));
}

TEST_F(PipeRowsTest, NumberingOfStructures) {
    struct TCase {
        const char* Name;
        std::vector<TItemShape> Items;
        std::string Dump;
    };
    // At a joint the first label is the pipe leading on and the second the pipe to the item. A
    // sub-branch changes the numbering: pipe 3 to Z is numbered before pipe 4 into S, yet Z itself
    // gets its 10 only after S is finished. Behind an HR box the pipe is numbered before the box,
    // hence HR 5 with pipe 4.
    const TCase cases[] = {
        {"one unit", {U("A")}, "pipe 1 unit 2 5 ///\nunit A 2\n"},
        {"sub-branch then unit",
         {B("S", {U("X"), U("Y")}), U("Z")},
         "pipe 1 joint 2 5 ///\npipe 3 unit 10 5 ///\npipe 4 joint 5 5 ///\npipe 6 unit 7 5 ///\npipe 8 unit 9 5 ///\n"
         "joint 2 3 4\njoint 5 8 6\nunit X 7\nunit Y 9\nunit Z 10\n"},
        {"HR box then unit",
         {H("H", {U("P"), U("Q")}), U("Z")},
         "pipe 1 joint 2 5 ///\npipe 3 HR 5 5 ///\npipe 4 joint 6 5 ///\npipe 7 unit 8 5 ///\npipe 9 unit 10 5 ///\n"
         "pipe 11 unit 12 5 ///\njoint 2 11 3\njoint 6 9 7\nunit P 8\nunit Q 10\nunit Z 12\nHR H 5 4\n"},
    };
    for (const TCase& test : cases) {
        // The generation takes no argument, so the system just built has to be the current one at
        // the next call.
        const int system = BuildSystem("RE1B", "QO-8RE1HDD", test.Items);
        Main->GeneratePipeRows();
        EXPECT_EQ(PipeDump(system), test.Dump) << test.Name;
    }
}

TEST_F(PipeRowsTest, EmptyItems) {
    struct TCase {
        const char* Name;
        std::vector<TItemShape> Items;
        std::set<std::string> Marked;
        std::string Dump;
    };
    // In a branch or an HR box an empty item is marked and gets no pipe, so one unit beside it
    // needs no joint. An item sitting directly on a port is different: the port is in use, so it
    // keeps its pipe and is not marked, even though nothing follows. Below that item the first
    // rule holds again. A root without any filled item still gets its main pipe, with no end.
    const TCase cases[] = {
        {"empty sub-branch in a branch", {B("S"), U("Z")}, {"S"}, "pipe 1 unit 2 5 ///\nunit Z 2\n"},
        {"empty sub-branch in an HR box",
         {H("H", {B("S"), U("P")}), U("Z")},
         {"S"},
         "pipe 1 joint 2 5 ///\npipe 3 HR 5 5 ///\npipe 4 unit 6 5 ///\npipe 7 unit 8 5 ///\njoint 2 7 3\nunit P 6\n"
         "unit Z 8\nHR H 5 4\n"},
        {"empty HR box under a branch", {H("H"), U("Z")}, {"H"}, "pipe 1 unit 2 5 ///\nunit Z 2\nHR H  \n"},
        {"empty HR box on a port",
         {P("P", {H("H").At(1), U("Y").At(2)})},
         {},
         "pipe 1 header 2 5 ///\npipe 3 HR 5 5 ///\npipe 4 - 5 ///\npipe 6 unit 7 5 ///\nunit Y 7\nHR H 5 4\n"
         "header P 2 3,6,,,,,,\n"},
        {"empty sub-branch on a port",
         {P("P", {U("Y").At(1), B("S").At(3)})},
         {},
         "pipe 1 header 2 5 ///\npipe 3 unit 4 5 ///\npipe 5 - 5 ///\nunit Y 4\nheader P 2 3,,5,,,,,\n"},
        {"header with all ports empty in a branch",
         {P("P", {B("S").At(1)}), U("Z")},
         {"P"},
         "pipe 1 unit 2 5 ///\nunit Z 2\nheader P  ,,,,,,,\n"},
        {"empty items below a port are marked",
         {P("P", {B("S", {B("T"), U("X")}).At(1)})},
         {"T"},
         "pipe 1 header 2 5 ///\npipe 3 unit 4 5 ///\nunit X 4\nheader P 2 3,,,,,,,\n"},
        {"root of only empty items", {B("S"), H("H")}, {"S", "H"}, "pipe 1 - 5 ///\nHR H  \n"},
    };
    for (const TCase& test : cases) {
        // The names S, H, P and Z come back in several cases, and Marked would otherwise also find
        // the rows of the previous ones.
        Placements.clear();
        const int system = BuildSystem("RE1B", "QO-8RE1HDD", test.Items);
        Main->GeneratePipeRows();
        EXPECT_EQ(Marked(), test.Marked) << test.Name;
        EXPECT_EQ(PipeDump(system), test.Dump) << test.Name;
    }
}

// The tree of another system is on the page when a page-show handler generates: the marks come
// from the tables all the same.
TEST_F(PipeRowsTest, StaleTreeOfAnotherSystem) {
    Main->FTreeChanged = true;
    Main->RebuildStructureTree(-1, -1);
    // Without nodes there would be no stale tree, and the rest of the test would prove nothing.
    ASSERT_NE(Main->tvb().FirstTopNode(), nullptr);
    SelectSystem(fx::S2);
    Main->GeneratePipeRows();
    EXPECT_EQ(PipeDump(fx::S2), ReadGolden("s2.txt"));
    EXPECT_EQ(RowValue("branchItems", fx::S1ItemA, "isEmpty"), "False");
    // S3's empty header gets no joint that leads nowhere.
    SelectSystem(fx::S3);
    // Dropping the empty header depends on its mark, so a mark missed because of the old tree
    // would show here as an extra joint and pipe.
    Main->GeneratePipeRows();
    EXPECT_EQ(PipeDump(fx::S3), ReadGolden("s3.txt"));
}

TEST_F(PipeRowsTest, ModulePipes) {
    struct TCase {
        const char* Series;
        const char* Model;
        const char* Country;
        std::string Dump;
    };
    // Module pipes take the labels from 1, two or four of them, so the main pipe starts at 3 or 5;
    // their rows are nevertheless written after the others. They have no end and length 0. Germany
    // uses different size IDs, in either spelling of its name. The last row shows that the system
    // type decides first: under RE1B even DT-18RE3 gets no module pipes.
    const TCase cases[] = {
        {"RE3", "DT-18RE3", "UK", "pipe 3 unit 4 5 ///\npipe 1 - 0 2/5//\npipe 2 - 0 2/6//\nunit A 4\n"},
        {"RE3", "DT-18RE3", "Germany", "pipe 3 unit 4 5 ///\npipe 1 - 0 53/56//\npipe 2 - 0 53/57//\nunit A 4\n"},
        {"RE3", "DT-34RE3", "UK",
         "pipe 5 unit 6 5 ///\npipe 1 - 0 2/6//\npipe 2 - 0 4/9//\npipe 3 - 0 2/6//\npipe 4 - 0 3/8//\nunit A 6\n"},
        {"RE3", "DT-34RE3", "GERMANY",
         "pipe 5 unit 6 5 ///\npipe 1 - 0 53/57//\npipe 2 - 0 55/59//\npipe 3 - 0 53/57//\npipe 4 - 0 54/58//\n"
         "unit A 6\n"},
        {"RV3", "DT-34RV3", "UK",
         "pipe 5 unit 6 5 ///\npipe 1 - 0 2//6/5\npipe 2 - 0 4//9/8\npipe 3 - 0 2//6/5\npipe 4 - 0 3//8/6\nunit A 6\n"},
        {"RV3", "DT-34RV3", "GERMANY",
         "pipe 5 unit 6 5 ///\npipe 1 - 0 53//57/56\npipe 2 - 0 55//59/58\npipe 3 - 0 53//57/56\n"
         "pipe 4 - 0 54//58/57\nunit A 6\n"},
        {"RE3", "O-10RE3", "UK", "pipe 1 unit 2 5 ///\nunit A 2\n"},
        {"RE1B", "DT-18RE3", "UK", "pipe 1 unit 2 5 ///\nunit A 2\n"},
    };
    for (const TCase& test : cases) {
        // The country is read when the rows are generated, so it is enough to set it here without
        // creating the window again.
        Main->FCountry = test.Country;
        const int system = BuildSystem(test.Series, test.Model, {U("A")});
        Main->GeneratePipeRows();
        EXPECT_EQ(PipeDump(system), test.Dump) << test.Model << " " << test.Country;
    }
}

TEST_F(PipeRowsTest, DefaultLengthOfTheSettings) {
    // Text that is not a number, or no text, falls back to 3.
    const std::pair<const char*, const char*> cases[] = {{"5", "5"}, {"2.5", "2.5"}, {"abc", "3"}, {"", "3"}};
    for (const auto& [text, length] : cases) {
        Main->FDefaultLength = text;
        const int system = BuildSystem("RV3", "DT-34RV3", {U("A"), H("H", {U("B"), U("C")})});
        Main->GeneratePipeRows();
        const auto lengths = Lengths(system);
        // Four module pipes, the main pipe, one to A, one to the box, one behind it and one each
        // to B and C.
        EXPECT_EQ(lengths.size(), 10u);
        // Labels below 5 are the module pipes, whose length stays 0 whatever the setting says.
        for (const auto& [label, value] : lengths)
            EXPECT_EQ(value, std::stoi(label) < 5 ? "0" : length) << text << " pipe " << label;
    }
}

TEST_F(PipeRowsTest, TypedLengthsStayWithTheirEnds) {
    Main->GeneratePipeRows();
    // In S1 pipe 1 is the main pipe, pipe 3 leads to A, pipe 7 to B and pipe 9 to C. Three
    // different lengths make it visible which pipe each one ends up on.
    SetPipeLength(fx::S1, "1", 12);
    SetPipeLength(fx::S1, "3", 4.5);
    SetPipeLength(fx::S1, "9", 30);
    const std::map<std::string, std::string> typed = {{"1", "12"}, {"3", "4.5"}, {"5", "5"}, {"7", "5"}, {"9", "30"}};
    Main->GeneratePipeRows();
    EXPECT_EQ(Lengths(fx::S1), typed);

    // C first: the main pipe keeps its length, the pipes to A and C theirs.
    SetRow("branchItems", fx::S1ItemC, {{"Ord", int64_t{0}}});
    Main->GeneratePipeRows();
    // Lengths follow what a pipe leads to, not its label. C has moved from pipe 9 to pipe 3 and
    // takes its 30 along, A has moved from 3 to 7 with its 4.5. Kept by label, the two would have
    // changed places.
    EXPECT_EQ(PipeDump(fx::S1),
              "pipe 1 joint 2 12 ///\npipe 3 unit 4 30 ///\npipe 5 joint 6 5 ///\npipe 7 unit 8 4.5 ///\n"
              "pipe 9 unit 10 5 ///\njoint 2 5 3\njoint 6 9 7\nunit QH-25KR 8\nunit QH-32KR 10\nunit QH-40WR 4\n");

    // B goes: the others keep theirs.
    DeleteRow("branchItems", fx::S1ItemB);
    Main->GeneratePipeRows();
    // With two units left there is one joint, and the pipes to C and A are numbered 3 and 5.
    EXPECT_EQ(Lengths(fx::S1), (std::map<std::string, std::string>{{"1", "12"}, {"3", "30"}, {"5", "4.5"}}));

    // A header with a unit before C: its new pipes take the default.
    const int header = AddRow("header", {{"System", int64_t{fx::S1}}, {"Name", std::string("HX")}, {"headerSize", int64_t{8}}});
    const int unit = AddRow("unit", {{"unit", std::string("QH-20KR")}, {"system", int64_t{fx::S1}}});
    AddRow("branchItems", {{"Branch", int64_t{fx::S1Root}}, {"ItemType", int64_t{4}}, {"ItemID", int64_t{header}},
                           {"Ord", int64_t{-1}}});
    AddRow("branchItems", {{"Header", int64_t{header}}, {"HeaderSubPipeID", int64_t{1}}, {"ItemType", int64_t{1}},
                           {"ItemID", int64_t{unit}}, {"Ord", int64_t{1}}});
    Main->GeneratePipeRows();
    // The main pipe keeps its 12 even though another item now comes first. Only the placement of B
    // was deleted, so QH-32KR still has its unit row and shows the number it was last given.
    EXPECT_EQ(PipeDump(fx::S1),
              "pipe 1 joint 2 12 ///\npipe 3 header 5 5 ///\npipe 4 joint 8 5 ///\npipe 6 unit 7 5 ///\n"
              "pipe 9 unit 10 30 ///\npipe 11 unit 12 4.5 ///\njoint 2 4 3\njoint 8 11 9\nunit QH-25KR 12\n"
              "unit QH-32KR 10\nunit QH-40WR 10\nunit QH-20KR 7\nheader HX 5 6,,,,,,,\n");
}

TEST_F(PipeRowsTest, NoRootRemovesTheRows) {
    SelectSystem(fx::S3);
    Main->GeneratePipeRows();
    // The module pipes have to exist first, because they hang on no item and their removal is part
    // of what is checked.
    ASSERT_NE(PipeDump(fx::S3).find("pipe 1 - 0"), std::string::npos);
    DeleteRow("branch", fx::S3Root);
    Main->GeneratePipeRows();
    for (const TRecord& row : TableRecords("pipe")) EXPECT_NE(row.at("system"), std::to_string(fx::S3));
    // The column is spelled with a capital in this table and without one in pipe; the records are
    // read by the exact name.
    for (const TRecord& row : TableRecords("branchPipe")) EXPECT_NE(row.at("System"), std::to_string(fx::S3));
    // The way out without a root has to restore the cursor as well.
    EXPECT_EQ(Screen.Cursor(), TCursor::crDefault);
}

TEST_F(PipeRowsTest, CyclicPlacementsEnd) {
    SelectSystem(fx::Cyclic);
    Main->GeneratePipeRows();
    // The placements lead back into themselves, so a walk without a guard would not end. Each unit
    // is reached once, and the repeated placement leaves neither a pipe nor a joint.
    EXPECT_EQ(PipeDump(fx::Cyclic), "pipe 1 joint 2 5 ///\npipe 3 unit 4 5 ///\npipe 5 unit 6 5 ///\njoint 2 5 3\n"
                                    "unit QH-25KR 4\nunit QH-32KR 6\n");
}

// ---- Random structures --------------------------------------------------------------------------

struct TSeries {
    const char* Series;
    const char* Model;
};
// RE3 and RV3 come with outdoor models of one and of several modules, since only these types get
// module pipes. The twelve seeds, taken modulo nine, use every entry at least once.
constexpr TSeries kSeries[] = {{"RE3", "O-8RE3"},     {"RE3", "DT-18RE3"},   {"RE3", "DT-34RE3"},
                               {"RV3", "O-10RV3"},    {"RV3", "DT-20RV3"},   {"RV3", "DT-40RV3"},
                               {"RE1B", "QO-8RE1HDD"}, {"RV1B", "QO-8RV1EDL"}, {"RT1B", "DT-16RT1EDL"}};

// What the walk of a list gives: joints, and the units it reaches.
void ExpectedWalk(const std::vector<TItemShape>& items, bool inPort, int& joints, std::multiset<std::string>& units) {
    // An independent count to hold against the generated rows. Empty items are dropped from a list
    // unless it sits on a port, where they keep their pipe.
    std::vector<const TItemShape*> walked;
    for (const TItemShape& item : items)
        if (inPort || !ShapeIsEmpty(item)) walked.push_back(&item);
    // Joining n items takes n - 1 joints, so three units need two. An empty list must add nothing;
    // without the test it would take one away.
    if (!walked.empty()) joints += static_cast<int>(walked.size()) - 1;
    for (const TItemShape* item : walked) {
        if (item->Kind == 'U') units.insert(item->Name);
        // Inside a sub-branch or box the port exception no longer holds, even if the item itself
        // is on a port.
        if (item->Kind == 'B' || item->Kind == 'H') ExpectedWalk(item->Items, false, joints, units);
        if (item->Kind == 'P')
            for (int port = 1; port <= 8; ++port) {
                // Each port is a list of its own. The header joins its ports without a joint, so
                // joints arise only where one port holds several items.
                std::vector<TItemShape> portItems;
                for (const TItemShape& child : item->Items)
                    if (child.Port == port) portItems.push_back(child);
                if (!portItems.empty()) ExpectedWalk(portItems, true, joints, units);
            }
    }
}

TEST_F(PipeRowsTest, RandomStructuresFormOneNumberedTree) {
    // Summed over all seeds, to show at the end that the checks had something to work on.
    size_t marks = 0, allJoints = 0;
    for (unsigned seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        // The structure depends on the seed, and the trace above names it, so a failing case can
        // be built again.
        TRandomStructure random(seed);
        const std::vector<TItemShape> items = random.Make();
        const TSeries& series = kSeries[seed % std::size(kSeries)];
        Placements.clear();
        const int system = BuildSystem(series.Series, series.Model, items);
        Main->GeneratePipeRows();
        const std::string sys = std::to_string(system);

        // The rows of the system; the module pipes are the last ones.
        std::vector<TRecord> pipes, joints, hrs, headers, units;
        for (TRecord& row : TableRecords("pipe"))
            if (row.at("system") == sys) pipes.push_back(std::move(row));
        for (TRecord& row : TableRecords("branchPipe"))
            if (row.at("System") == sys) joints.push_back(std::move(row));
        for (TRecord& row : TableRecords("HR"))
            if (row.at("system") == sys) hrs.push_back(std::move(row));
        for (TRecord& row : TableRecords("header"))
            if (row.at("System") == sys) headers.push_back(std::move(row));
        for (TRecord& row : TableRecords("unit"))
            if (row.at("system") == sys) units.push_back(std::move(row));
        const std::string type = series.Series;
        // The model's module count matters for RE3 and RV3 only. More than two modules give four
        // module pipes, and the first free label is one more than the number of module pipes.
        const int modules = type == "RE3" || type == "RV3" ? GetOutdoorModuleCount(series.Model) : 1;
        const size_t modulePipes = modules == 1 ? 0 : modules == 2 ? 2 : 4;
        const int start = modules == 1 ? 1 : modules == 2 ? 3 : 5;
        // Also protects the subtraction below: the sizes are unsigned and would wrap round to a
        // huge number.
        ASSERT_GT(pipes.size(), modulePipes);
        pipes.resize(pipes.size() - modulePipes);

        // One tree from the main pipe: every pipe and joint reached once.
        const auto find = [](const std::vector<TRecord>& rows, const std::string& id) -> const TRecord* {
            for (const TRecord& row : rows)
                if (row.at("ID") == id) return &row;
            return nullptr;
        };
        std::set<std::string> seenPipes, seenJoints;
        std::multiset<std::string> reached;
        // A std::function, because the lambda calls itself. An ASSERT inside leaves only the
        // current call, so the walk goes on elsewhere and the counts afterwards are compared all
        // the same.
        const std::function<void(const std::string&)> visit = [&](const std::string& id) {
            const TRecord* pipe = find(pipes, id);
            ASSERT_NE(pipe, nullptr) << "pipe " << id;
            // Stopping at a pipe already seen also ends the walk if the rows form a loop.
            ASSERT_TRUE(seenPipes.insert(id).second) << "pipe " << id << " reached twice";
            // Child holds the ID of a row in the table that ChildType selects, not a label. A pipe
            // without an end matches no branch below and is accepted, as an empty item on a port
            // leaves one.
            const std::string& child = pipe->at("Child");
            const std::string& end = pipe->at("ChildType");
            if (end == "1") {
                const TRecord* unit = find(units, child);
                ASSERT_NE(unit, nullptr);
                reached.insert(unit->at("unit"));
            } else if (end == "2") {
                const TRecord* joint = find(joints, child);
                ASSERT_NE(joint, nullptr);
                ASSERT_TRUE(seenJoints.insert(child).second);
                visit(joint->at("Child1"));
                visit(joint->at("Child2"));
            } else if (end == "3") {
                const TRecord* hr = find(hrs, child);
                ASSERT_NE(hr, nullptr);
                // A box that is reached must have a pipe behind it: an empty child would fail the
                // look-up.
                visit(hr->at("child"));
            } else if (end == "4") {
                const TRecord* header = find(headers, child);
                ASSERT_NE(header, nullptr);
                for (int port = 1; port <= 8; ++port)
                    if (!header->at("child" + std::to_string(port)).empty()) visit(header->at("child" + std::to_string(port)));
            }
        };
        // The main pipe is the first row written. The sets can only hold rows of this system, so
        // equal sizes mean that none was left unreached.
        visit(pipes.front().at("ID"));
        EXPECT_EQ(seenPipes.size(), pipes.size());
        EXPECT_EQ(seenJoints.size(), joints.size());

        // Every unit once; the joints of the walked lists.
        int expectedJoints = 0;
        std::multiset<std::string> expectedUnits;
        ExpectedWalk(items, false, expectedJoints, expectedUnits);
        // A multiset, since several units may carry the same name and each one has to be reached.
        EXPECT_EQ(reached, expectedUnits);
        EXPECT_EQ(static_cast<int>(joints.size()), expectedJoints);

        // The labels run on from the start without a gap or a repeat.
        std::vector<int> labels;
        // Pipes, joints, boxes, headers and units share one sequence of numbers, so their labels
        // are gathered from five tables.
        for (const TRecord& row : pipes) labels.push_back(std::stoi(row.at("label")));
        for (const TRecord& row : joints) labels.push_back(std::stoi(row.at("Label")));
        // Boxes and headers that were skipped as empty have no label.
        for (const auto* rows : {&hrs, &headers})
            for (const TRecord& row : *rows)
                if (!row.at("Label").empty()) labels.push_back(std::stoi(row.at("Label")));
        // A unit's number is kept in its desc field.
        for (const TRecord& row : units)
            if (!row.at("desc").empty()) labels.push_back(std::stoi(row.at("desc")));
        std::sort(labels.begin(), labels.end());
        // After sorting, a gap or a repeat shifts a value away from its place. With two module
        // pipes the list has to read 3, 4, 5 and so on.
        for (size_t i = 0; i < labels.size(); ++i) ASSERT_EQ(labels[i], start + static_cast<int>(i));

        // The marks from the tables are those of the rule over the current tree.
        Main->FTreeChanged = true;
        // The tree is rebuilt from the current tables, so the rule applied to its nodes gives a
        // second opinion on the marks.
        Main->RebuildStructureTree(-1, -1);
        std::vector<std::string> collected;
        Main->CollectEmptyNodes(Main->tvb().FirstTopNode(), collected);
        std::set<std::string> fromTree(collected.begin(), collected.end()), fromTables;
        // Placements holds this seed's items alone, so marks in other systems do not enter the
        // comparison.
        for (const auto& [name, id] : Placements)
            if (RowValue("branchItems", id, "isEmpty") == "True") fromTables.insert(std::to_string(id));
        EXPECT_EQ(fromTables, fromTree);
        marks += fromTables.size();
        allJoints += joints.size();
    }
    // The structures had empty items and joints to check.
    EXPECT_GT(marks, 0u);
    EXPECT_GT(allJoints, 0u);
}

}  // namespace
}  // namespace selector::testing
