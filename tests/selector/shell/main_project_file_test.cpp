// The main window's project file on the sample Data folder: a project of two systems saved and
// opened again, files of a later version or damaged, failing writes, the save dialogs and the
// question to save changes.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>

#include "common/file_bytes.h"
#include "engine/components/query.h"
#include "engine/components/table.h"
#include "platform/db/mem_data.h"
#include "selector/support/program_folder.h"

namespace selector::testing {
namespace {

namespace fs = std::filesystem;
using kavori::testing::PatchFileBytes;
using kavori::testing::ReadFileBytes;
using kavori::testing::WriteFileBytes;

// Saves and opens project files through the main window and compares the eight tables of the Data
// folder as text before and after. The fixture changes those tables through table objects of its
// own, so a test can take a snapshot with Project(), act, and take another. Answers to dialogs and
// messages are queued on the scripted View before the call that asks for them. Whether opening
// asks to save first depends on FModified, so several tests set or clear it by hand.
const char* const kProjectTables[] = {"system", "unit", "pipe", "branchPipe", "branch", "HR", "header", "branchItems"};

class MainProjectFileTest : public ProgramFolderTest {
protected:
    // Every row of the eight project tables, all columns, in the tables' physical order.
    std::map<std::string, std::vector<std::string>> Project() {
        std::map<std::string, std::vector<std::string>> tables;
        for (const char* name : kProjectTables) {
            kavori::TKAVORITable table(nullptr);
            table.SetDatabaseName(Program.Path + "Data");
            table.SetTableName(name);
            table.Open();
            for (table.First(); !table.Eof(); table.Next()) {
                std::string row;
                // A null gets its own mark, so that a column which comes back empty instead of
                // null makes the snapshots differ.
                for (int i = 0; i < table.FieldCount(); ++i)
                    row += (i ? "|" : "") + (table.Fields(i)->IsNull() ? "<null>" : table.Fields(i)->AsString());
                // The entry is made by a table's first row, so a table without rows is absent from
                // the map and at() throws for it.
                tables[name].push_back(row);
            }
        }
        return tables;
    }

    // Appends a row to a table of the Data folder; returns its ID.
    int64_t Add(const char* tableName, const std::vector<std::pair<std::string, db::Variant>>& values) {
        kavori::TKAVORITable table(nullptr);
        table.SetDatabaseName(Program.Path + "Data");
        table.SetTableName(tableName);
        table.Open();
        table.Append();
        for (const auto& [name, value] : values) table.FieldByName(name)->SetAsVariant(value);
        table.Post();
        // The callers give no ID, so the table numbers the row itself; the ID is read after Post
        // and used to link further rows.
        return table.FieldByName("ID")->AsInteger();
    }

    // Writes the project as the tables hold it to `name`, its first placement row given the last
    // one's ID: a copy of that file is refused at the placement block's second row of that ID.
    void WriteWithAPlacementIDTwice(TfrmMain& main, const char* name) {
        // Works on the window's memory tables, which hold the project last written or read, so
        // WriteProjectFile must have run before. Five rows numbered 1 to 5 become 5, 2, 3, 4, 5,
        // and the copy gets as far as the fifth. The changed ID stays in tbBranchItems afterwards.
        main.tbBranchItems->Last();
        const int64_t lastID = main.tbBranchItems->FieldByName("ID")->AsInteger();
        main.tbBranchItems->First();
        main.tbBranchItems->Edit();
        main.tbBranchItems->FieldByName("ID")->SetAsInteger(lastID);
        main.tbBranchItems->Post();
        TVrfHeader header;
        // The tables are passed in the order of the file's blocks: units first, placements last of
        // the eight project tables, then the window's own header and summary. The placements' late
        // position is what lets a copy fail after the other tables were replaced.
        WriteFileAtomically(Path(name),
                            BuildVrfFile(header, {main.tbUnits, main.tbSystem, main.tbPipe, main.tbBranchPipe, main.tbBranch,
                                                  main.tbHR, main.tbHeader, main.tbBranchItems, main.tbProjectHeader,
                                                  main.tbProjectSummary}));
    }

    // The project header's title, posted.
    static void SetHeaderTitle(TfrmMain& main, const std::string& title) {
        main.tbProjectHeader->Edit();
        main.tbProjectHeader->FieldByName("Title")->SetAsString(title);
        main.tbProjectHeader->Post();
    }

    // Sets values of the row of `id` in a table of the Data folder.
    void Change(const char* tableName, int64_t id, const std::vector<std::pair<std::string, db::Variant>>& values) {
        kavori::TKAVORITable table(nullptr);
        table.SetDatabaseName(Program.Path + "Data");
        table.SetTableName(tableName);
        table.Open();
        // A failed ASSERT leaves this helper but not the test that called it, so the test's later
        // checks still run.
        ASSERT_TRUE(table.Locate("ID", {db::Variant(id)}, 0)) << tableName << " " << id;
        table.Edit();
        for (const auto& [name, value] : values) table.FieldByName(name)->SetAsVariant(value);
        table.Post();
    }

    // Deletes the rows of a table of the Data folder whose ID passes `which`.
    void Remove(const char* tableName, const std::function<bool(int64_t)>& which) {
        kavori::TKAVORITable table(nullptr);
        table.SetDatabaseName(Program.Path + "Data");
        table.SetTableName(tableName);
        table.Open();
        // The loop has no step of its own: after Delete the cursor stands on the row that
        // followed, and a Next there would skip it.
        for (table.First(); !table.Eof();) {
            if (which(table.FieldByName("ID")->AsInteger()))
                table.Delete();
            else
                table.Next();
        }
    }

    // The highest ID of a table of the Data folder.
    int64_t LastID(const char* tableName) {
        kavori::TKAVORITable table(nullptr);
        table.SetDatabaseName(Program.Path + "Data");
        table.SetTableName(tableName);
        table.Open();
        // Relies on the table running in rising ID order, so that its last row has the highest
        // one.
        table.Last();
        return table.FieldByName("ID")->AsInteger();
    }

    // Two systems: units, a root branch with a sub-branch, an HR box, a header with a kit, their
    // placement rows, pipes and joints, with prices and a location.
    void BuildTwoSystems() {
        TfrmMain& main = *Main;
        // The started window already has one system row. It is edited to be the first system, so
        // adding one more gives the two that the tests count.
        main.dbiSystem->First();
        main.dbiSystem->Edit();
        main.dbiSystem->FieldByName("CUModelNo")->SetAsString("QO-8RV3HDD");
        main.dbiSystem->FieldByName("systemType")->SetAsString("RV3");
        main.dbiSystem->Post();
        const int64_t s1 = main.dbiSystem->FieldByName("ID")->AsInteger();
        const int64_t s2 = Add("system", {{"systemName", std::string("Second")},
                                                {"CUModelNo", std::string("QO-5RE1BHDD")},
                                                {"CUPrice", 1234.5678},
                                                {"buildPipework", false}});
        const int64_t root = Add("branch", {{"System", s1}, {"Name", std::string("root")}});
        const int64_t sub = Add("branch", {{"System", s1}, {"parentBranch", root}});
        const int64_t hr = Add("HR", {{"system", s1}, {"model", std::string("QI-160NB1NH")}, {"price", 410.25}});
        const int64_t header =
            Add("header", {{"System", s2}, {"kit", std::string("QI-HDR4")}, {"price", 99.99}, {"child2", int64_t{7}}});
        std::vector<int64_t> units;
        // Three units belong to the first system, two of them in the same location. The fourth
        // belongs to the second system and has an empty location, which is not the same as null in
        // the snapshot.
        for (const auto& [system, location] : {std::pair{s1, "Office"}, {s1, "Office"}, {s1, "Hall"}, {s2, ""}})
            units.push_back(Add("unit", {{"unit", std::string("QH-25GR1ND")},
                                                {"system", system},
                                                {"location", std::string(location)},
                                                {"price", 512.5},
                                                {"height", 2.5}}));
        int ord = 1;
        // The two units get Ord 1 and 2 and the sub-branch below gets 3, so the counter must run
        // on from this loop. ItemType 1 goes with a unit's ID and 2 with a branch's.
        for (int64_t unit : {units[0], units[1]})
            Add("branchItems", {{"Branch", root}, {"ItemType", int64_t{1}}, {"ItemID", unit}, {"Ord", int64_t{ord++}}});
        Add("branchItems", {{"Branch", root}, {"ItemType", int64_t{2}}, {"ItemID", sub}, {"Ord", int64_t{ord++}}});
        Add("branchItems", {{"HR", hr}, {"ItemType", int64_t{1}}, {"ItemID", units[2]}, {"isEmpty", true}});
        Add("branchItems", {{"Header", header}, {"ItemType", int64_t{1}}, {"ItemID", units[3]}, {"HeaderSubPipeID", int64_t{2}}});
        // One pipe of length 5.5 for each of the four units; the charge query test relies on their
        // sum of 22.
        for (int64_t unit : units)
            Add("pipe", {{"Child", unit}, {"ChildType", int64_t{1}}, {"liquid", int64_t{3}}, {"length", 5.5},
                               {"label", std::string("P") + std::to_string(unit)}, {"system", s1}});
        Add("branchPipe", {{"Label", std::string("J1")}, {"branchKit", std::string("QI-D20FL12Z")},
                                 {"Child1", int64_t{1}}, {"Child2", int64_t{2}}, {"System", s1}, {"price", 100.0}});
        // Rows were added through other table objects, so the window's own tables are refreshed to
        // see them.
        for (kavori::TKAVORITable* table : {main.dbiSystem, main.dbiUnits, main.dbiPipe, main.dbiBranchPipe, main.dbiBranch,
                                            main.dbiHR, main.dbiHeader, main.dbiBranchItems})
            table->Refresh();
        main.tbProjectHeader->Edit();
        main.tbProjectHeader->FieldByName("Title")->SetAsString("Two systems");
        main.tbProjectHeader->FieldByName("Notes")->SetAsString("line one\r\nline two");
        main.tbProjectHeader->Post();
        main.tbProjectSummary->Append();
        main.tbProjectSummary->FieldByName("Description")->SetAsString("Own bracket");
        // This flag marks the row as one the user added. The summary is rebuilt from the tables on
        // opening, and the round trip test finds the kept row by it.
        main.tbProjectSummary->FieldByName("Accessory")->SetAsBoolean(true);
        main.tbProjectSummary->FieldByName("costEach")->SetAsFloat(12.3456);
        main.tbProjectSummary->FieldByName("Qty")->SetAsFloat(3);
        main.tbProjectSummary->Post();
        // Set by hand because rows were added past the window; WriteProjectFile clears it again.
        main.FModified = true;
    }

    // Program.Path ends in a separator, so a name is simply appended. Where the window reports the
    // folder without it, the tests cut off the last character.
    std::string Path(const std::string& name) { return Program.Path + name; }
    std::string Bytes(const std::string& path) {
        const auto bytes = ReadFileBytes(path);
        return std::string(bytes.begin(), bytes.end());
    }
    // Names in the folder, sorted.
    static std::vector<std::string> FolderNames(const std::string& folder) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
        // A directory iterator gives names in no fixed order, so they are sorted before they are
        // compared with a list.
        std::sort(names.begin(), names.end());
        return names;
    }
};

// ---- Round trip ----------------------------------------------------------------------------------

TEST_F(MainProjectFileTest, ASavedProjectOpensWithEveryRowIDAndLinkAsItWas) {
    TfrmMain& main = StartMain();
    BuildTwoSystems();
    const auto before = Project();
    ASSERT_EQ(before.at("system").size(), 2u);
    // Two units and the sub-branch on the root branch, one unit on the HR box and one on the
    // header.
    ASSERT_EQ(before.at("branchItems").size(), 5u);

    main.WriteProjectFile(Path("two.vrf"));
    EXPECT_FALSE(main.FModified);
    EXPECT_FALSE(main.FUntitled);
    EXPECT_EQ(main.FProjectFileName, "two.vrf");
    EXPECT_EQ(main.FProjectDir, Program.Path.substr(0, Program.Path.size() - 1));
    EXPECT_EQ(View.Caption, "Kestrane Orlumen Selector - Two systems (two.vrf)");

    main.NewProject();
    // The tables must differ from the snapshot first, or finding them equal after the open would
    // prove nothing.
    ASSERT_NE(Project(), before);
    EXPECT_EQ(main.tbProjectSummary->GetRecordCount(), 0);

    main.OpenProject(Path("two.vrf"));
    EXPECT_TRUE(Messages().empty());
    EXPECT_EQ(Project(), before) << "IDs, links, prices and locations as saved";
    EXPECT_EQ(main.tbProjectHeader->FieldByName("Title")->AsString(), "Two systems");
    EXPECT_EQ(main.tbProjectHeader->FieldByName("Notes")->AsString(), "line one\r\nline two");
    // The summary is built again from the tables; the row the user added is kept as saved.
    int accessories = 0;
    for (main.tbProjectSummary->First(); !main.tbProjectSummary->Eof(); main.tbProjectSummary->Next()) {
        if (!main.tbProjectSummary->FieldByName("Accessory")->AsBoolean()) continue;
        ++accessories;
        EXPECT_EQ(main.tbProjectSummary->FieldByName("costEach")->AsFloat(), 12.3456);
    }
    EXPECT_EQ(accessories, 1);
    EXPECT_FALSE(main.FModified);
    EXPECT_FALSE(main.FUntitled);
    EXPECT_FALSE(main.FLoading);
    EXPECT_EQ(View.Caption, "Kestrane Orlumen Selector - Two systems (two.vrf)");
    EXPECT_EQ(main.mrulist.Items().front(), Path("two.vrf"));
    EXPECT_TRUE(View.Checked("rbR410A")) << "the first system's RV3 model";
    EXPECT_EQ(Screen.Cursor(), TCursor::crDefault);

    // What was read writes the same bytes again.
    main.WriteProjectFile(Path("again.vrf"));
    // Equal bytes also cover what the snapshot leaves out: the file header, the project's details
    // and the summary.
    EXPECT_EQ(Bytes(Path("again.vrf")), Bytes(Path("two.vrf")));
}

// Opening a file over tables that hold rows of the same IDs: whatever the tables hold, they end
// holding the file's rows exactly.
TEST_F(MainProjectFileTest, OpeningOverRowsOfTheSameIDsLeavesExactlyTheFilesRows) {
    TfrmMain& main = StartMain();
    BuildTwoSystems();
    main.WriteProjectFile(Path("two.vrf"));
    const auto saved = Project();
    // The four units were appended one after another, so the first is three below the last: with a
    // last ID of 4 it is 1.
    const int64_t firstUnit = LastID("unit") - 3;
    const int64_t lastPipe = LastID("pipe");
    // Each case disturbs the tables in one way after the file was written. Together they make the
    // copy change values to and from null, delete surplus rows, put back missing ones and fill a
    // table that was emptied.
    const struct {
        const char* What;
        std::function<void()> Change;
    } cases[] = {
        {"nothing changed", [] {}},
        {"a value changed", [&] { Change("unit", firstUnit, {{"location", std::string("Kitchen")}}); }},
        {"a value the file holds null set",
         [&] { Change("branch", LastID("branch"), {{"Name", std::string("named")}, {"Child1", int64_t{9}}}); }},
        {"a value the file holds cleared", [&] { Change("system", LastID("system"), {{"CUPrice", db::Variant()}}); }},
        {"rows after the file's last one", [&] {
             Add("pipe", {{"label", std::string("extra")}, {"system", int64_t{1}}});
             Add("pipe", {{"label", std::string("extra 2")}});
         }},
        {"rows of the file gone", [&] { Remove("pipe", [&](int64_t id) { return id == lastPipe || id == lastPipe - 2; }); }},
        {"a table emptied", [&] { Remove("branchItems", [](int64_t) { return true; }); }},
        {"every table changed", [&] {
             Change("HR", LastID("HR"), {{"price", 1.5}});
             Change("header", LastID("header"), {{"kit", std::string("QI-HDR8")}});
             Change("branchPipe", LastID("branchPipe"), {{"Label", std::string("J9")}});
             Remove("system", [](int64_t) { return true; });
             Add("unit", {{"unit", std::string("QH-25GR1ND")}});
         }},
    };
    // Each open puts the saved rows back, so the next case starts from the same tables and the IDs
    // taken above stay valid.
    for (const auto& c : cases) {
        c.Change();
        // Without this the open could stop at the question to save the changes.
        main.FModified = false;
        main.OpenProject(Path("two.vrf"));
        EXPECT_EQ(Project(), saved) << c.What;
        EXPECT_EQ(main.FProjectFileName, "two.vrf") << c.What;
    }
    // New rows still number on after the highest ID the tables held.
    EXPECT_GT(Add("pipe", {{"label", std::string("new")}}), lastPipe + 2);
}

// A copy refused part way over the project the file was made from: the rows it changed in place,
// deleted or kept are as they were.
TEST_F(MainProjectFileTest, ACopyFailingOverTheSameRowsLeavesTheChangedRowsAsTheyWere) {
    TfrmMain& main = StartMain();
    BuildTwoSystems();
    main.WriteProjectFile(Path("two.vrf"));
    // Must follow the write above, which fills the memory tables that this file is built from.
    WriteWithAPlacementIDTwice(main, "twice.vrf");
    // These changes come after both files were written, so the tables differ from the file in
    // changed values and in a surplus pipe, and the failing copy has something to undo.
    Change("unit", LastID("unit"), {{"location", std::string("Kitchen")}, {"price", 1.0}});
    Change("system", LastID("system"), {{"systemName", std::string("Renamed")}});
    Add("pipe", {{"label", std::string("extra")}});
    const auto before = Project();

    main.FModified = false;
    EXPECT_ANY_THROW(main.OpenProject(Path("twice.vrf")));
    EXPECT_EQ(Project(), before);
    // The good file opens straight after the failure, so the failed copy has left no table locked
    // or half open. The snapshots then differ because this open does replace the changed rows.
    main.OpenProject(Path("two.vrf"));
    EXPECT_EQ(main.FProjectFileName, "two.vrf");
    EXPECT_NE(Project(), before);
}

// The charge query lets go of pipe and system for the copy and shows the opened project's pipes
// afterwards, also when the copy fails.
TEST_F(MainProjectFileTest, TheChargeQueryShowsTheOpenedProjectAndIsOpenAfterAFailedCopy) {
    TfrmMain& main = StartMain();
    BuildTwoSystems();
    main.WriteProjectFile(Path("two.vrf"));
    main.NewProject();
    // Opens the query on the blank project, so that it is known to be active and empty before the
    // file is read.
    main.ReopenRefrigerantQuery();
    ASSERT_TRUE(main.qryRefrig->Active());
    ASSERT_TRUE(main.qryRefrig->IsEmpty());

    main.OpenProject(Path("two.vrf"));
    ASSERT_TRUE(main.qryRefrig->Active());
    double total = 0;
    for (main.qryRefrig->First(); !main.qryRefrig->Eof(); main.qryRefrig->Next())
        total += main.qryRefrig->FieldByName("totalLength")->AsFloat();
    // 5.5 and its sums up to 22 are exact in binary, so the total can be compared without a
    // tolerance.
    EXPECT_EQ(total, 4 * 5.5) << "the four pipes of the file";

    // This time the system block is spoiled, one of the two tables the query lets go of. The first
    // system takes the second one's ID, and the copy is refused for the repeated ID.
    main.tbSystem->Last();
    const int64_t lastSystem = main.tbSystem->FieldByName("ID")->AsInteger();
    main.tbSystem->First();
    main.tbSystem->Edit();
    main.tbSystem->FieldByName("ID")->SetAsInteger(lastSystem);
    main.tbSystem->Post();
    TVrfHeader header;
    WriteFileAtomically(Path("twice.vrf"),
                        BuildVrfFile(header, {main.tbUnits, main.tbSystem, main.tbPipe, main.tbBranchPipe, main.tbBranch,
                                              main.tbHR, main.tbHeader, main.tbBranchItems, main.tbProjectHeader,
                                              main.tbProjectSummary}));
    main.FModified = false;
    EXPECT_ANY_THROW(main.OpenProject(Path("twice.vrf")));
    EXPECT_TRUE(main.qryRefrig->Active());
    // The query must show the project opened before the failure again, not an empty result.
    EXPECT_FALSE(main.qryRefrig->IsEmpty());
}

TEST_F(MainProjectFileTest, ABlankProjectHasTenBlocksAndEmptyUnitAndPipeBlocksOfTheirDirectories) {
    TfrmMain& main = StartMain();
    main.WriteProjectFile(Path("blank.vrf"));
    const std::string bytes = Bytes(Path("blank.vrf"));
    const TVrfHeader header = DecodeVrfHeader(bytes);
    EXPECT_EQ(header.Version, 2);
    // A blank project has no units or pipes, so these two sizes are those of the block directories
    // alone. They change when the columns of either table change.
    EXPECT_EQ(header.UnitSize, 146);
    EXPECT_EQ(header.PipeSize, 163);
    // The header's size and the block sizes it records must add up to the length of the file, so
    // there are no gaps between blocks and no bytes after the last one.
    size_t total = kVrfHeaderBytes;
    for (int b = 0; b < kVrfBlockCount; ++b) {
        EXPECT_GT(VrfBlockSize(header, static_cast<TVrfBlock>(b)), 0) << b;
        total += static_cast<size_t>(VrfBlockSize(header, static_cast<TVrfBlock>(b)));
    }
    EXPECT_EQ(bytes.size(), total);
    // Offset 64 is the first byte after the header.
    EXPECT_EQ(bytes.substr(64, 3), "Ver") << "the unit block comes first";
}

TEST_F(MainProjectFileTest, ReservedValuesOfAnOpenedFileAreWrittenBack) {
    TfrmMain& main = StartMain();
    main.WriteProjectFile(Path("p.vrf"));
    // Overwrites the last twenty bytes of the 64-byte header. Opening must keep them in the
    // window's header, as the next write is compared byte for byte.
    PatchFileBytes(Path("p.vrf"), 44, {11, 0, 0, 0, 12, 0, 0, 0, 13, 0, 0, 0, 14, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF});
    main.OpenProject(Path("p.vrf"));
    main.WriteProjectFile(Path("q.vrf"));
    EXPECT_EQ(Bytes(Path("q.vrf")), Bytes(Path("p.vrf")));
}

// ---- Files that are not read -------------------------------------------------------------------

TEST_F(MainProjectFileTest, ALaterVersionShowsMessage6AndChangesNothing) {
    TfrmMain& main = StartMain();
    main.WriteProjectFile(Path("later.vrf"));
    // The version is the header's first value, lowest byte first; 3 is one above the 2 that this
    // program writes.
    PatchFileBytes(Path("later.vrf"), 0, {3, 0, 0, 0});
    BuildTwoSystems();
    main.WriteProjectFile(Path("mine.vrf"));
    // The write has just cleared the flag. Setting it makes the open ask first, and answering No
    // must not lose the unsaved state when the file is then refused.
    main.FModified = true;
    const auto before = Project();
    const std::string caption = View.Caption;
    View.MessageAnswers = {mrNo};

    main.OpenProject(Path("later.vrf"));
    ASSERT_EQ(Messages().size(), 2u) << "the question to save, then the refusal";
    EXPECT_EQ(Messages()[1], "This project was saved by a newer version (file version 3) and cannot be opened.");
    EXPECT_EQ(View.Messages[1].Type, mtError);
    EXPECT_EQ(Project(), before);
    EXPECT_EQ(main.FProjectFileName, "mine.vrf");
    EXPECT_TRUE(main.FModified);
    EXPECT_EQ(View.Caption, caption);
    EXPECT_EQ(main.tbProjectHeader->FieldByName("Title")->AsString(), "Two systems");
    EXPECT_TRUE(main.mrulist.Items().empty()) << "a refused file is not a recent one";
    EXPECT_FALSE(main.FLoading);
}

TEST_F(MainProjectFileTest, ADamagedFileRaisesIncorrectDataAndLeavesTheProject) {
    TfrmMain& main = StartMain();
    BuildTwoSystems();
    main.WriteProjectFile(Path("good.vrf"));
    const std::string good = Bytes(Path("good.vrf"));
    main.FModified = true;
    const auto before = Project();
    const auto write = [this](const std::string& bytes) {
        WriteFileBytes(Path("bad.vrf"), std::vector<uint8_t>(bytes.begin(), bytes.end()));
    };
    // The header still gives the full block sizes, so the last block now runs past the end of the
    // file.
    const std::string truncated = good.substr(0, good.size() - 10);
    std::string negative = good;
    // Read as a signed 32-bit value with the lowest byte first, this size is -16.
    negative.replace(16, 4, "\xF0\xFF\xFF\xFF");
    std::string pastEnd = good;
    // The length is passed because the text begins with zero bytes and would otherwise count as
    // empty. The size becomes 0x40000000, about a thousand million bytes, far past the end of the
    // file.
    pastEnd.replace(4, 4, "\x00\x00\x00\x40", 4);
    // The first file is cut at 40 bytes, inside the 64-byte header, so not even the block sizes
    // can be read in full. All four kinds of damage give the same message.
    for (const std::string& bytes : {good.substr(0, 40), truncated, negative, pastEnd}) {
        write(bytes);
        // FModified stays true after a refused file, so each pass is asked again and needs its own
        // answer.
        View.MessageAnswers = {mrNo};
        try {
            main.OpenProject(Path("bad.vrf"));
            ADD_FAILURE() << "a damaged file of " << bytes.size() << " bytes was opened";
        } catch (const EProjectFileError& error) {
            EXPECT_STREQ(error.what(), "The data is incorrect");
        }
        EXPECT_EQ(Project(), before);
        EXPECT_EQ(main.FProjectFileName, "good.vrf");
        EXPECT_TRUE(main.FModified);
        EXPECT_FALSE(main.FLoading);
        EXPECT_EQ(Screen.Cursor(), TCursor::crDefault);
        EXPECT_EQ(main.tbSystem->GetRecordCount(), 2) << "the blocks keep the project last written";
    }
}

TEST_F(MainProjectFileTest, ACopyFailingInItsLastTableLeavesEveryTableAsItWas) {
    TfrmMain& main = StartMain();
    BuildTwoSystems();
    main.WriteProjectFile(Path("good.vrf"));
    // A file whose last project block holds two placement rows of one ID: the tables before it
    // are replaced when its second row is refused.
    SetHeaderTitle(main, "Somebody else's");
    // The file also carries the title set above, so a project header that was not put back after
    // the failure would show it.
    WriteWithAPlacementIDTwice(main, "twice.vrf");
    main.NewProject();
    // The window's own tables, which the read loads before the copy: an unsaved title, an
    // accessory and the file header read last.
    SetHeaderTitle(main, "Mine");
    main.AddAccessoryToSummary("Filter", 10000);
    // Project() covers the Data folder only. The window's memory tables are compared in their
    // stream form, which takes in their rows as a whole.
    const std::string header = SaveMemDataToStream(*main.tbProjectHeader);
    const std::string summary = SaveMemDataToStream(*main.tbProjectSummary);
    const std::string fileHeader = EncodeVrfHeader(main.FProjectHeader);
    const auto before = Project();
    EXPECT_ANY_THROW(main.OpenProject(Path("twice.vrf")));
    EXPECT_EQ(Project(), before);
    EXPECT_EQ(SaveMemDataToStream(*main.tbProjectHeader), header);
    EXPECT_EQ(SaveMemDataToStream(*main.tbProjectSummary), summary);
    EXPECT_EQ(main.tbProjectHeader->FieldByName("Title")->AsString(), "Mine");
    EXPECT_EQ(EncodeVrfHeader(main.FProjectHeader), fileHeader);
    EXPECT_TRUE(main.FUntitled);
    EXPECT_EQ(main.FProjectFileName, "");
    EXPECT_FALSE(main.FLoading);

    // The tables are usable afterwards: the good file opens.
    main.OpenProject(Path("good.vrf"));
    EXPECT_EQ(main.FProjectFileName, "good.vrf");
    EXPECT_EQ(Project().at("branchItems").size(), 5u);
}

// A file without the details row opens with an empty one, which takes the details typed in.
TEST_F(MainProjectFileTest, AFileWithoutItsDetailsRowGetsAnEmptyOne) {
    TfrmMain& main = StartMain();
    main.tbProjectHeader->Delete();
    ASSERT_TRUE(main.tbProjectHeader->IsEmpty());
    main.WriteProjectFile(Path("bare.vrf"));
    main.NewProject();
    main.OpenProject(Path("bare.vrf"));
    ASSERT_EQ(main.tbProjectHeader->GetRecordCount(), 1);
    // The title is null rather than left over from the project shown before.
    EXPECT_TRUE(main.tbProjectHeader->FieldByName("Title")->IsNull());
    // Adding the missing row while opening does not count as a change by the user.
    EXPECT_FALSE(main.FModified);
    SetHeaderTitle(main, "Typed in");
    main.WriteProjectFile(Path("bare.vrf"));
    main.NewProject();
    main.OpenProject(Path("bare.vrf"));
    ASSERT_EQ(main.tbProjectHeader->GetRecordCount(), 1);
    EXPECT_EQ(main.tbProjectHeader->FieldByName("Title")->AsString(), "Typed in");
}

// ---- Saving --------------------------------------------------------------------------------------

TEST_F(MainProjectFileTest, AWriteFailingPartWayLeavesTheOldFileAndTheModifiedProject) {
    TfrmMain& main = StartMain();
    fs::create_directory(Path("projects"));
    const std::string path = Path("projects/p.vrf");
    main.WriteProjectFile(path);
    const std::string old = Bytes(path);
    // Access for the owner and read for the group is unlike the usual bits of a new file, so the
    // check at the end can tell kept permissions from default ones.
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    BuildTwoSystems();
    // The write is stopped before its first byte, after one byte, right after the 64-byte header,
    // inside the blocks and one byte short of the old length. The new project has more rows than
    // the old file, so the last of these is still part way.
    for (int64_t failAfter : {int64_t{0}, int64_t{1}, int64_t{64}, int64_t{300}, static_cast<int64_t>(old.size()) - 1}) {
        main.FailProjectWriteAfter = failAfter;
        EXPECT_THROW(main.SaveProject(false), EProjectFileError) << failAfter;
        EXPECT_EQ(Bytes(path), old) << failAfter;
        EXPECT_EQ(FolderNames(Path("projects")), std::vector<std::string>{"p.vrf"}) << "no temporary file left";
        EXPECT_TRUE(main.FModified);
        EXPECT_EQ(Screen.Cursor(), TCursor::crDefault);
        EXPECT_FALSE(main.FSaving);
    }
    // A negative count switches the forced failure off, and the same save then succeeds.
    main.FailProjectWriteAfter = -1;
    EXPECT_TRUE(main.SaveProject(false));
    EXPECT_NE(Bytes(path), old);
    EXPECT_FALSE(main.FModified);
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read)
        << "the replaced file's permission bits are kept";
    EXPECT_EQ(FolderNames(Path("projects")), std::vector<std::string>{"p.vrf"});
}

TEST_F(MainProjectFileTest, AFailedFirstSaveLeavesTheProjectUntitled) {
    TfrmMain& main = StartMain();
    main.FModified = true;
    // The folder does not exist, so the write fails after a name was chosen. That name must not
    // reach the window, its caption or the list of recent files.
    View.FileAnswers = {Path("missing folder/p.vrf")};
    EXPECT_THROW(main.SaveProject(true), EProjectFileError);
    EXPECT_TRUE(main.FUntitled);
    EXPECT_TRUE(main.FModified);
    EXPECT_EQ(main.FProjectFileName, "");
    EXPECT_EQ(View.Caption, "Kestrane Orlumen Selector");
    EXPECT_TRUE(main.mrulist.Items().empty());
}

TEST_F(MainProjectFileTest, SaveAsProposesTheNameAndFolderAndAsksBeforeReplacing) {
    TfrmMain& main = StartMain();
    // Untitled: text 10 in the program folder (no projects folder yet).
    EXPECT_FALSE(main.SaveProject(true));
    ASSERT_EQ(View.FileDialogs.size(), 1u);
    EXPECT_EQ(View.FileDialogs[0].FileName, "New project.vrf");
    EXPECT_EQ(View.FileDialogs[0].InitialDir, Program.Path.substr(0, Program.Path.size() - 1));
    EXPECT_EQ(View.FileDialogs[0].Filter, "Selector project (*.vrf *.VRF)|*.vrf;*.VRF");
    fs::create_directory(Path("projects"));
    // The projects folder is looked for at each save, so the proposal changes as soon as it
    // exists.
    main.SaveProject(true);
    EXPECT_EQ(View.FileDialogs[1].InitialDir, Path("projects"));

    View.FileAnswers = {Path("projects/a.vrf")};
    EXPECT_TRUE(main.SaveProject(true));
    EXPECT_EQ(main.mrulist.Items().front(), Path("projects/a.vrf"));
    const std::string saved = Bytes(Path("projects/a.vrf"));

    // An existing file: message 7; No keeps it.
    main.FModified = true;
    View.FileAnswers = {Path("projects/a.vrf")};
    View.MessageAnswers = {mrNo};
    EXPECT_FALSE(main.SaveProject(true));
    // The project has a name by now, so its own name and folder are proposed instead of the
    // defaults.
    EXPECT_EQ(View.FileDialogs.back().FileName, "a.vrf");
    EXPECT_EQ(View.FileDialogs.back().InitialDir, Path("projects"));
    ASSERT_EQ(Messages().size(), 1u);
    EXPECT_EQ(Messages()[0], Path("projects/a.vrf") + " already exists.\r\nReplace it?");
    EXPECT_EQ(View.Messages[0].Type, mtWarning);
    EXPECT_EQ(View.Messages[0].Buttons, mbYes | mbNo);
    EXPECT_TRUE(main.FModified);

    View.FileAnswers = {Path("projects/a.vrf")};
    View.MessageAnswers = {mrYes};
    // The title is changed so that the new bytes differ from the saved ones and show that the file
    // was replaced.
    main.tbProjectHeader->Edit();
    main.tbProjectHeader->FieldByName("Title")->SetAsString("Renamed");
    main.tbProjectHeader->Post();
    EXPECT_TRUE(main.SaveProject(true));
    EXPECT_NE(Bytes(Path("projects/a.vrf")), saved);
    EXPECT_FALSE(main.FModified);
    EXPECT_EQ(View.Caption, "Kestrane Orlumen Selector - Renamed (a.vrf)");
}

TEST_F(MainProjectFileTest, SaveWritesInPlaceAndAsksANameWhenTheFolderIsGone) {
    TfrmMain& main = StartMain();
    fs::create_directory(Path("gone"));
    View.FileAnswers = {Path("gone/p.vrf")};
    ASSERT_TRUE(main.SaveProject(false)) << "untitled: asked for a name";
    EXPECT_EQ(View.FileDialogs.size(), 1u);

    main.FModified = true;
    EXPECT_TRUE(main.SaveProject(false));
    EXPECT_EQ(View.FileDialogs.size(), 1u) << "titled: written without a question";
    EXPECT_FALSE(main.FModified);

    // The project still has its name, but its folder is gone. Save then asks as for a new project,
    // keeping the file name and proposing the program folder; the unanswered dialog counts as
    // cancelled and the changes stay unsaved.
    fs::remove_all(Path("gone"));
    main.FModified = true;
    EXPECT_FALSE(main.SaveProject(false));
    ASSERT_EQ(View.FileDialogs.size(), 2u);
    EXPECT_EQ(View.FileDialogs[1].FileName, "p.vrf");
    EXPECT_EQ(View.FileDialogs[1].InitialDir, Program.Path.substr(0, Program.Path.size() - 1));
    EXPECT_TRUE(main.FModified);
}

TEST_F(MainProjectFileTest, OpenWithoutAFileAsksForOneAndCancelLeavesTheProject) {
    TfrmMain& main = StartMain();
    main.WriteProjectFile(Path("p.vrf"));
    fs::create_directory(Path("projects"));
    // A path that does not exist leads to the dialog instead of an error, and cancelling it keeps
    // the open project and its name.
    main.OpenProject(Path("nothing here.vrf"));
    ASSERT_EQ(View.FileDialogs.size(), 1u);
    EXPECT_EQ(View.FileDialogs[0].InitialDir, Program.Path + "projects");
    EXPECT_EQ(View.FileDialogs[0].Filter, "Selector project (*.vrf *.VRF)|*.vrf;*.VRF");
    EXPECT_EQ(main.FProjectFileName, "p.vrf");
    EXPECT_FALSE(main.FLoading);

    View.FileAnswers = {Path("p.vrf")};
    main.btnOpenClick();
    EXPECT_EQ(View.FileDialogs.size(), 2u);
    EXPECT_EQ(main.mrulist.Items().front(), Path("p.vrf"));
}

TEST_F(MainProjectFileTest, TheFileCommandsRunNewOpenSaveAndSaveAs) {
    TfrmMain& main = StartMain();
    using THandler = void (TfrmMain::*)();
    // Each command has a menu handler and a button handler. No file answers are queued, so the
    // dialogs are cancelled and the project stays untitled, which is why plain Save asks for a
    // name both times.
    const std::pair<THandler, const char*> commands[] = {
        {&TfrmMain::OpenProject1Click, "OpenFileDialog"}, {&TfrmMain::btnOpenClick, "OpenFileDialog"},
        {&TfrmMain::SaveProject1Click, "SaveFileDialog"}, {&TfrmMain::btnSaveClick, "SaveFileDialog"},
        {&TfrmMain::SaveProjectAs1Click, "SaveFileDialog"}, {&TfrmMain::btnSaveAsClick, "SaveFileDialog"}};
    for (const auto& [handler, dialog] : commands) {
        View.Calls.clear();
        (main.*handler)();
        EXPECT_EQ(std::count(View.Calls.begin(), View.Calls.end(), dialog), 1) << dialog;
    }
    for (THandler handler : {&TfrmMain::NewProject1Click, &TfrmMain::btnNewClick}) {
        main.FModified = true;
        View.Calls.clear();
        View.MessageAnswers = {mrNo};
        (main.*handler)();
        EXPECT_FALSE(main.FModified);
        EXPECT_TRUE(main.FUntitled);
        EXPECT_EQ(Messages().back(), "The project has changes that are not saved.\r\nSave them now?");
    }
}

// ---- The question to save changes ------------------------------------------------------------

TEST_F(MainProjectFileTest, ConfirmSaveChangesAnswersByTheUsersChoiceAndTheSavesResult) {
    TfrmMain& main = StartMain();
    EXPECT_TRUE(main.ConfirmSaveChanges());
    EXPECT_TRUE(Messages().empty()) << "nothing to save, nothing asked";

    // Exit: Yes with the dialog cancelled keeps the window open.
    main.FModified = true;
    View.MessageAnswers = {mrYes};
    View.FileAnswers = {std::nullopt};
    main.Exit1Click();
    EXPECT_TRUE(main.Visible);
    EXPECT_EQ(std::count(View.Calls.begin(), View.Calls.end(), "Close 1"), 0);

    // Result tells the caller whether it may go on, Saved whether the file was written. They
    // differ for No, which lets the caller go on without saving.
    struct TCase {
        const char* Name;
        int Answer;
        std::optional<std::string> File;
        bool Result;
        bool Saved;
    };
    const TCase cases[] = {
        {"Cancel", mrCancel, std::nullopt, false, false},
        {"No", mrNo, std::nullopt, true, false},
        {"Yes, dialog cancelled", mrYes, std::nullopt, false, false},
        {"Yes, a file chosen", mrYes, Path("yes.vrf"), true, true},
    };
    // The case that saves must stay last: the others check that yes.vrf does not exist, and once
    // the project has a name, Save no longer opens the dialog.
    for (const TCase& c : cases) {
        main.FModified = true;
        View.Messages.clear();
        View.MessageAnswers = {c.Answer};
        View.FileAnswers = {c.File};
        EXPECT_EQ(main.ConfirmSaveChanges(), c.Result) << c.Name;
        ASSERT_EQ(Messages().size(), 1u) << c.Name;
        EXPECT_EQ(Messages()[0], "The project has changes that are not saved.\r\nSave them now?");
        EXPECT_EQ(View.Messages[0].Type, mtConfirmation);
        EXPECT_EQ(View.Messages[0].Buttons, mbYes | mbNo | mbCancel);
        // No also leaves the flag set; discarding the changes is left to the caller.
        EXPECT_EQ(main.FModified, !c.Saved) << c.Name;
        EXPECT_EQ(fs::exists(Path("yes.vrf")), c.Saved) << c.Name;
    }

}

}  // namespace
}  // namespace selector::testing
