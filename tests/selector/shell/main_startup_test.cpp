// The main window's start-up on a program folder with the sample Data folder: creation refilling
// the working tables and opening every dataset, the first showing with its blank project, the
// page events that rebuild the pipework, and closing.
#include <zip.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "common/fixed_clock.h"
#include "engine/components/query.h"
#include "engine/components/session.h"
#include "engine/components/table.h"
#include "platform/db/mem_data.h"
#include "platform/rtl/dates.h"
#include "selector/support/program_folder.h"

namespace selector::testing {
namespace {

namespace fs = std::filesystem;

// The helpers here reach the tables, the archive and the ini files on disk without going through
// the main window, so a test can prepare state before a start and check afterwards what really
// reached the folder. Tests that take MakeMain call FormCreate and FormShow themselves, which
// leaves room to set the screen, the arguments or the splash callback in between.
class MainStartupTest : public ProgramFolderTest {
protected:
    // A row appended to a table of the Data folder through its own component.
    void AppendRow(const std::string& table, const std::vector<std::pair<std::string, db::Variant>>& values) {
        // The component is local so that the table is let go when the helper returns. One left
        // open would make a later ExtractBlankData refuse to replace the tables.
        kavori::TKAVORITable component(nullptr);
        component.SetDatabaseName(Program.Path + "Data");
        component.SetTableName(table);
        component.Open();
        component.Append();
        // Only the named fields are set. The new record reaches the table with the Post that
        // follows, not before.
        for (const auto& [name, value] : values) component.FieldByName(name)->SetAsVariant(value);
        component.Post();
    }
    // Counts through a component of its own, so the result is what the table holds and not what a
    // dataset of the main window has buffered.
    int RowCount(const std::string& table) {
        kavori::TKAVORITable component(nullptr);
        component.SetDatabaseName(Program.Path + "Data");
        component.SetTableName(table);
        component.Open();
        return component.GetRecordCount();
    }
    // Replaces Data/blankdata.zip by an archive of the entries given: name and content.
    void WriteArchive(const std::vector<std::pair<std::string, std::string>>& entries) {
        const std::string path = Program.Path + "Data/blankdata.zip";
        // ZIP_CREATE opens an archive that already exists and keeps its entries, so the sample
        // archive is removed first. Otherwise its working tables would be extracted along with the
        // entries of the test.
        fs::remove(path);
        int error = 0;
        zip_t* archive = zip_open(path.c_str(), ZIP_CREATE, &error);
        ASSERT_NE(archive, nullptr);
        for (const auto& [name, content] : entries) {
            // The last argument, 0, leaves the buffer with the caller: libzip neither copies nor
            // frees it and reads it only in zip_close. The strings in entries must therefore stay
            // alive and unchanged until the close below.
            zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
            ASSERT_GE(zip_file_add(archive, name.c_str(), source, ZIP_FL_OVERWRITE), 0) << name;
        }
        // Nothing is written to disk before this call, so its result is the one that tells whether
        // the archive exists.
        ASSERT_EQ(zip_close(archive), 0);
    }
    // Binary mode keeps carriage returns as they are in the file. A file that cannot be opened
    // gives an empty string, not an error.
    static std::string FileText(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

// ---- Creation --------------------------------------------------------------------------------------

TEST_F(MainStartupTest, WorkingTablesAreBlankAfterARestartAndUserPartsStay) {
    StartMain();
    AppendRow("unit", {{"unit", std::string("QH-25GR1ND")}, {"system", int64_t{1}}});
    AppendRow("userParts", {{"Desc", std::string("Own bracket")}, {"Country", std::string("UK")}});
    // Destroying the first window lets go of its tables before the second start. The count that
    // follows shows that the row outlived the closing, so its later absence is due to the restart
    // alone.
    Main.reset();
    EXPECT_EQ(RowCount("unit"), 1);

    StartMain();
    EXPECT_TRUE(Messages().empty()) << Messages().front();
    EXPECT_EQ(RowCount("unit"), 0) << "the blank-data archive replaced the working tables";
    EXPECT_EQ(RowCount("userParts"), 1) << "the user's parts are not in the archive";
    EXPECT_EQ(RowCount("system"), 1) << "only the blank project's system";
}

// Only FormCreate is run, to look at the state between creation and the first showing: FLoading is
// still set here and is cleared by the end of FormShow.
TEST_F(MainStartupTest, CreationRunsInOrderAndOpensEveryDataset) {
    TfrmMain& main = MakeMain();
    main.FormCreate();
    EXPECT_TRUE(main.FLoading);
    EXPECT_EQ(View.Visible["tabSheetWiring"], false);
    // current_path gives the folder without a closing separator, while Program.Path ends in one.
    EXPECT_EQ(fs::current_path().string() + "/", Program.Path);
    // The list mixes table and query components. Naming the element type converts each pointer to
    // the common base class, which the compiler could not deduce from the mixed pointers.
    for (kavori::TKAVORIDBDataSet* dataSet : std::initializer_list<kavori::TKAVORIDBDataSet*>{
             main.dbiSystem, main.dbiUnits, main.dbiPipe, main.dbiBranchPipe, main.dbiBranch, main.dbiHR,
             main.dbiHeader, main.dbiBranchItems, main.qryIndoorProducts, main.qryOutdoorProducts, main.tbTranslate}) {
        EXPECT_TRUE(dataSet->Active()) << dataSet->Name();
        EXPECT_EQ(dataSet->DatabaseName(), Program.Path + "Data/") << dataSet->Name();
    }
    // The project blocks have their table components' fields.
    EXPECT_EQ(main.tbSystem->FieldCount(), main.dbiSystem->FieldCount());
    // Looks up one field by name as well, since an equal field count alone would not show that the
    // names came across.
    EXPECT_NE(main.tbBranchItems->FindField("ItemType"), nullptr);
    EXPECT_TRUE(main.tbProjectHeader->Active());
    EXPECT_TRUE(main.memRefrig->Active());
    EXPECT_FALSE(main.qryIndoorProducts->IsEmpty());
    EXPECT_TRUE(Messages().empty());
}

TEST_F(MainStartupTest, ProductQueriesAreOfTheCountry) {
    struct Case {
        std::string Country;
        std::string Indoor;
        std::string Outdoor;
    };
    // Each country has two texts that differ in more than the model column: the indoor query sorts
    // by Category and then UnitSize, the outdoor one by UnitSize only.
    const Case cases[] = {
        {"UK", R"(SELECT * FROM kesmain WHERE Country='UK' AND KesFCModelNo<>"" ORDER BY Category, UnitSize)",
         R"(SELECT * FROM kesmain WHERE Country='UK' AND KesCUModelNo<>"" ORDER BY UnitSize)"},
        {"GERMANY", R"(SELECT * FROM kesmain WHERE Country='GERMANY' AND KesFCModelNo<>"" ORDER BY Category, UnitSize)",
         R"(SELECT * FROM kesmain WHERE Country='GERMANY' AND KesCUModelNo<>"" ORDER BY UnitSize)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Country);
        // The stream is a temporary, closed and flushed at the end of this statement. The country
        // is therefore on disk before the window is made and reads it.
        std::ofstream(Program.Path + "country.ini") << "[COUNTRY]\r\nCOUNTRY=" << c.Country << "\r\n";
        TfrmMain& main = MakeMain();
        main.FormCreate();
        // The text of a string list ends each line with a line break, the last one too, hence the
        // added "\r\n".
        EXPECT_EQ(main.qryIndoorProducts->SQL().Text(), c.Indoor + "\r\n");
        EXPECT_EQ(main.qryOutdoorProducts->SQL().Text(), c.Outdoor + "\r\n");
        // Reading a row checks the result as well as the wording: the query must find products,
        // and they must be of the country asked for.
        main.qryOutdoorProducts->First();
        EXPECT_EQ(main.qryOutdoorProducts->FieldByName("country")->AsString(), c.Country);
    }
}

TEST_F(MainStartupTest, MissingArchiveIsReportedAndStartGoesOn) {
    fs::remove(Program.Path + "Data/blankdata.zip");
    StartMain();
    // An assertion that stops the test, because the lines below index the first message.
    ASSERT_EQ(Messages().size(), 1u);
    // rfind with start position 0 can match only at the beginning, so this tests for a prefix. The
    // reason that follows the blank line is left free.
    EXPECT_EQ(Messages()[0].rfind("Error extracting blank data files.\r\n\r\n", 0), 0u) << Messages()[0];
    EXPECT_NE(Messages()[0].find("blankdata.zip"), std::string::npos) << "the reason names the archive";
    EXPECT_EQ(View.Messages[0].Type, mtError);
    EXPECT_EQ(View.Messages[0].Buttons, mbOK);
    EXPECT_TRUE(Main->dbiSystem->Active());
    // With no archive to extract, the tables already in the Data folder are used and the project
    // still has its first system.
    EXPECT_EQ(Main->dbiSystem->FieldByName("systemName")->AsString(), "System 1");
}

TEST_F(MainStartupTest, ArchiveEntriesGoInUnderTheirBaseNamesOnly) {
    // Just the part after the last slash counts: "sub/dir/note.txt" becomes Data/note.txt and
    // "../escape.txt" becomes Data/escape.txt. "./" and "folder/" have nothing after the slash, so
    // they must create neither a file nor a folder, and raise no message.
    WriteArchive({{"sub/dir/note.txt", "inner"},
                  {"../escape.txt", "outside"},
                  {"./", ""},
                  {"folder/", ""},
                  {"plain.txt", "plain"}});
    // Extraction is called alone, without FormCreate, because this archive holds no tables and
    // only the files written matter.
    MakeMain().ExtractBlankData();
    EXPECT_TRUE(Messages().empty()) << Messages().front();
    EXPECT_EQ(FileText(Program.Path + "Data/note.txt"), "inner");
    EXPECT_EQ(FileText(Program.Path + "Data/escape.txt"), "outside");
    EXPECT_EQ(FileText(Program.Path + "Data/plain.txt"), "plain");
    EXPECT_FALSE(fs::exists(Program.Path + "escape.txt")) << "nothing is written outside the Data folder";
    EXPECT_FALSE(fs::exists(Program.Path + "Data/sub"));
    EXPECT_FALSE(fs::exists(Program.Path + "Data/folder"));
}

// A working table that another instance has open is not swapped from under it: the extraction is
// refused before any file is written, and the open table keeps its rows.
TEST_F(MainStartupTest, ATableOpenElsewhereIsNotReplaced) {
    // The row marks the table. If the extraction replaced it with the blank one, the count at the
    // end would be 0 instead of 1.
    AppendRow("unit", {{"unit", std::string("QH-25GR1ND")}, {"system", int64_t{1}}});
    {
        // The inner block limits how long the second component holds the table: it is open during
        // the extraction and closed again before RowCount opens the table.
        kavori::TKAVORITable other(nullptr);
        other.SetDatabaseName(Program.Path + "Data");
        other.SetTableName("unit");
        other.Open();
        MakeMain().ExtractBlankData();
        ASSERT_EQ(Messages().size(), 1u);
        EXPECT_EQ(Messages()[0].rfind("Error extracting blank data files.\r\n\r\n", 0), 0u) << Messages()[0];
    }
    EXPECT_EQ(RowCount("unit"), 1);
}

TEST_F(MainStartupTest, DamagedArchiveIsReported) {
    // Truncating keeps the file in place with content that is no archive, so this fails on opening
    // the archive and not on finding it.
    std::ofstream(Program.Path + "Data/blankdata.zip", std::ios::trunc) << "not an archive";
    MakeMain().ExtractBlankData();
    ASSERT_EQ(Messages().size(), 1u);
    EXPECT_EQ(Messages()[0].rfind("Error extracting blank data files.\r\n\r\n", 0), 0u) << Messages()[0];
}

TEST_F(MainStartupTest, MissingCatalogueGivesOneBoxPerComponentOnIt) {
    // The blank-data archive stays in place here, and the messages below show that extraction does
    // not bring the catalogue back.
    fs::remove(Program.Path + "Data/kesmain.DAT");
    // The engine's own message for the missing table.
    std::string reason;
    {
        kavori::TKAVORIQuery probe(nullptr);
        // The folder is spelled with its closing slash, as FormCreate gives it to the datasets, so
        // that a path in the engine's message would read the same.
        probe.SetDatabaseName(Program.Path + "Data/");
        probe.SetSQL("SELECT * FROM kesmain");
        try {
            probe.Open();
        } catch (const std::exception& error) {
            reason = error.what();
        }
    }
    ASSERT_FALSE(reason.empty());
    MakeMain();
    Main->FormCreate();
    // The whole list is compared, which fixes the order of opening too: both product queries, then
    // the lookup table. A failure does not end the sequence, so each component on the catalogue
    // reports for itself.
    EXPECT_EQ(Messages(), (std::vector<std::string>{"Error opening query qryIndoorProducts (" + reason + ")",
                                                    "Error opening query qryOutdoorProducts (" + reason + ")",
                                                    "Error opening table tbLkUpKes (" + reason + ")"}));
    EXPECT_FALSE(Main->qryIndoorProducts->Active());
    EXPECT_TRUE(Main->dbiSystem->Active()) << "the other datasets open";
}

TEST_F(MainStartupTest, MissingProjectTableNamesItsComponent) {
    // The archive has to go too, or extraction could put the missing table back. This costs one
    // message of its own, which is why the table's messages start at index 1.
    fs::remove(Program.Path + "Data/blankdata.zip");
    fs::remove(Program.Path + "Data/HR.DAT");
    MakeMain();
    Main->FormCreate();
    // Three messages: one for the archive, then one for each of the two components on this table,
    // dbiHR and dbiHRProp.
    ASSERT_EQ(Messages().size(), 3u);
    EXPECT_EQ(Messages()[1].rfind("Error opening table dbiHR (", 0), 0u) << Messages()[1];
    EXPECT_EQ(Messages()[2].rfind("Error opening table dbiHRProp (", 0), 0u) << Messages()[2];
}

// The pipe-size names are set on the datasets that opened; one that could not open stays closed.
TEST_F(MainStartupTest, MissingPipeTableLeavesItsDatasetsClosed) {
    fs::remove(Program.Path + "Data/blankdata.zip");
    fs::remove(Program.Path + "Data/pipe.DAT");
    MakeMain().FormCreate();
    // One message for the archive and three for the pipe table, which has a query on it besides
    // its two table components.
    ASSERT_EQ(Messages().size(), 4u);
    EXPECT_EQ(Messages()[1].rfind("Error opening table dbiPipe (", 0), 0u) << Messages()[1];
    EXPECT_EQ(Messages()[2].rfind("Error opening query qryRefrig (", 0), 0u) << Messages()[2];
    EXPECT_EQ(Messages()[3].rfind("Error opening table dbiPipeProp (", 0), 0u) << Messages()[3];
    EXPECT_FALSE(Main->dbiPipeProp->Active());
    // A property dataset on another table still opens, so the closed one above is due to its own
    // table and not to an aborted start.
    EXPECT_TRUE(Main->dbiCUProp->Active());
}

// Three states of the folder are tried in turn: no "temp", a folder "temp", and a plain file of
// that name. Existing is not enough, it must be a directory. The private folder is settled before
// FormCreate, so MakeMain alone is enough, and each state needs a new window.
TEST_F(MainStartupTest, PrivateFolderIsTempWhenThereIsOne) {
    EXPECT_EQ(MakeMain().kesSession->PrivateDir(), Program.Path);
    fs::create_directory(Program.Path + "temp");
    EXPECT_EQ(MakeMain().kesSession->PrivateDir(), Program.Path + "temp");
    fs::remove(Program.Path + "temp");
    std::ofstream(Program.Path + "temp") << "a file, not a folder";
    EXPECT_EQ(MakeMain().kesSession->PrivateDir(), Program.Path);
}

TEST_F(MainStartupTest, SmallScreenStartsMaximised) {
    struct Case {
        TScreenInfo Screen;
        bool Maximised;
    };
    // The two cases differ by one pixel of width, on either side of the limit: 819 starts
    // maximised, 820 does not. The other values are equal, so the width alone decides.
    for (const Case& c : {Case{{819, 619, 96}, true}, Case{{820, 619, 96}, false}}) {
        TfrmMain& main = MakeMain();
        // The screen must be set before FormCreate, where the choice is made.
        main.ScreenInfo = c.Screen;
        main.FormCreate();
        EXPECT_EQ(main.Maximised, c.Maximised) << c.Screen.Width;
    }
}

// ---- First showing -------------------------------------------------------------------------------

TEST_F(MainStartupTest, FirstShowingMakesTheBlankProject) {
    // Noon of the day, a half added to the whole day number, so that the test notices if the time
    // of day gets into the project date.
    const double today = std::floor(rtl::EncodeDate(2026, 3, 14)) + 0.5;
    kavori::testing::FixedClock clock(today);
    bool splashClosed = false;
    TfrmMain& main = MakeMain();
    main.CloseSplash = [&] { splashClosed = true; };
    main.FormCreate();
    // Drops what creation recorded. The steps compared at the end are then those of FormShow
    // alone.
    Steps.clear();
    // The cursor starts as an hourglass, so the default found at the end must have been set by
    // FormShow.
    Screen.SetCursor(TCursor::crHourGlass);
    main.FormShow();

    EXPECT_EQ(View.Caption, "Kestrane Orlumen Selector");
    EXPECT_EQ(main.dbiSystem->GetRecordCount(), 1);
    EXPECT_EQ(main.dbiSystem->FieldByName("systemName")->AsString(), "System 1");
    ASSERT_EQ(main.tbProjectHeader->GetRecordCount(), 1);
    EXPECT_EQ(main.tbProjectHeader->FieldByName("discount1")->AsFloat(), 25);
    EXPECT_EQ(main.tbProjectHeader->FieldByName("discount2")->AsFloat(), 10);
    EXPECT_EQ(main.tbProjectHeader->FieldByName("MarkUp")->AsFloat(), 0);
    EXPECT_EQ(main.tbProjectHeader->FieldByName("Title")->AsString(), "Untitled project");
    // Today as the engine's day number (0001-01-01 is day 1).
    EXPECT_EQ(main.tbProjectHeader->FieldByName("ProjectDate")->AsInteger(), std::floor(today) + rtl::kDateDelta);
    EXPECT_TRUE(main.FUntitled);
    EXPECT_FALSE(main.FModified);
    EXPECT_FALSE(main.FLoading);

    std::vector<std::string> pages;
    // The view logs its calls as text. Those starting with "ShowPage " are kept, and cutting the
    // nine characters of that prefix leaves the page name.
    for (const std::string& call : View.Calls)
        if (call.rfind("ShowPage ", 0) == 0) pages.push_back(call.substr(9));
    EXPECT_EQ(pages, (std::vector<std::string>{"tabSummary", "tabSheetIndoor", "tabGeneral", "tabIndoor",
                                               "tabRefrigerant", "tabSystem"}));
    EXPECT_EQ(View.Texts["tabSheetSystemType"], "Refrigerant");
    EXPECT_EQ(main.RefrigerantFooterFormat, "Additional refrigerant 0.0 kg");
    EXPECT_EQ(main.RefrigerantGroupFormat, "(Additional refrigerant 0.0 kg)");
    EXPECT_EQ(View.Items["cmbProjectType"], (std::vector<std::string>{"Enquiry", "Internal", "Proposal"}));
    EXPECT_EQ(main.FKitListTexts.size(), 9u);
    EXPECT_TRUE(splashClosed);
    // The callback is emptied once it has been called, so a later showing cannot close the splash
    // a second time.
    EXPECT_FALSE(main.CloseSplash);
    EXPECT_EQ(Screen.Cursor(), TCursor::crDefault);
    // The blank project's (empty) kit list and its summary.
    EXPECT_EQ(Steps, (std::vector<std::string>{"BuildKitListQuery", "BuildProjectSummary"}));
    EXPECT_FALSE(View.Visible.at("panelPipeProp")) << "the property panels are hidden";
    EXPECT_TRUE(Messages().empty());
}

// A step of the first showing that fails (a table another program holds) still takes the splash
// away and gives the cursor back.
TEST_F(MainStartupTest, AFailedFirstShowingClosesTheSplash) {
    bool splashClosed = false;
    TfrmMain& main = MakeMain();
    main.CloseSplash = [&] { splashClosed = true; };
    // Held exclusively from before FormCreate, so the window's own components cannot open the
    // header table. Creation turns this into messages and carries on, while FormShow needs the
    // table and throws.
    kavori::TKAVORITable held(nullptr);
    held.SetDatabaseName(Program.Path + "Data");
    held.SetTableName("header");
    held.SetExclusive(true);
    held.Open();
    main.FormCreate();  // each table that cannot open says so
    // The exception still reaches the caller. The checks below show that the splash and the cursor
    // were dealt with on the way out.
    EXPECT_ANY_THROW(main.FormShow());
    EXPECT_TRUE(splashClosed);
    EXPECT_FALSE(main.CloseSplash);
    EXPECT_EQ(Screen.Cursor(), TCursor::crDefault);
}

// The discounts are read as whole numbers: 12.5 is not cut to 12 but gives 0, as the text "x"
// does. The mark-up is read as a decimal number, so 7.5 is kept.
TEST_F(MainStartupTest, DefaultDiscountsThatAreNoWholeNumbersGiveZero) {
    std::ofstream(Program.Path + "settings.ini")
        << "[PRICES]\r\nDEFDISCOUNT=12.5\r\nDEFDISCOUNT2=x\r\nDEFMARKUP=7.5\r\n";
    TfrmMain& main = StartMain();
    EXPECT_EQ(main.tbProjectHeader->FieldByName("discount1")->AsFloat(), 0);
    EXPECT_EQ(main.tbProjectHeader->FieldByName("discount2")->AsFloat(), 0);
    EXPECT_EQ(main.tbProjectHeader->FieldByName("MarkUp")->AsFloat(), 7.5);
}

TEST_F(MainStartupTest, ArgumentsAreJoinedIntoOneProjectPath) {
    // A first window only produces the file. The window under test is made afterwards, so nothing
    // of the first one's state can stand in for loading the project.
    StartMain().WriteProjectFile(Program.Path + "a b.vrf");
    TfrmMain& main = MakeMain();
    // A path with a space arrives as two arguments. Joined by one space they give "a b.vrf" in the
    // program folder again, and FProjectFileName then holds the name without its folder.
    main.Arguments = {Program.Path + "a", "b.vrf"};
    main.FormCreate();
    main.FormShow();
    EXPECT_EQ(main.FProjectFileName, "a b.vrf");
    EXPECT_FALSE(main.FUntitled);
    EXPECT_TRUE(Messages().empty());
}

TEST_F(MainStartupTest, MissingOrNonFileArgumentShowsMessage18) {
    fs::create_directory(Program.Path + "folder.vrf");
    // The first path does not exist; the second does, but is a directory. Both must give the same
    // message, so the check asks for a file and not just for an existing name.
    for (const std::string& path : {Program.Path + "gone.vrf", Program.Path + "folder.vrf"}) {
        TfrmMain& main = MakeMain();
        main.Arguments = {path};
        main.FormCreate();
        main.FormShow();
        // One message on each pass: those of the pass before no longer count once a new window is
        // made.
        ASSERT_EQ(Messages().size(), 1u) << path;
        EXPECT_EQ(Messages()[0], "The project file " + path + " cannot be found.");
        EXPECT_EQ(View.Messages[0].Type, mtError);
        EXPECT_FALSE(View.Visible.at("panelPipeProp")) << "no project opened";
        EXPECT_EQ(Screen.Cursor(), TCursor::crDefault);
    }
}

// ---- Page events -----------------------------------------------------------------------------------

class PageEventsTest : public MainStartupTest {
protected:
    // Posts the flag into the current system record, so the window must have been started. The
    // steps are cleared last, because editing and posting may record some themselves and the tests
    // compare the whole list.
    void SetBuildPipework(bool value) {
        Main->dbiSystem->Edit();
        Main->dbiSystem->FieldByName("buildPipework")->SetAsBoolean(value);
        Main->dbiSystem->Post();
        Steps.clear();
    }
};

// With the flag set, the Summary page recalculates but leaves the structure and the diagram to the
// Pipework page. It marks both as changed and keeps buildPipework set, so that page still does its
// own full rebuild.
TEST_F(PageEventsTest, SummaryPageRebuildsAndKeepsTheFlag) {
    StartMain();
    SetBuildPipework(true);
    Main->tabSummaryShow();
    EXPECT_EQ(Steps, (std::vector<std::string>{"GeneratePipeRows", "RecalculateSystemPipework recalculating",
                                               "ReopenRefrigerantQuery", "BuildKitListQuery", "BuildProjectSummary"}));
    EXPECT_TRUE(Main->FTreeChanged);
    EXPECT_TRUE(Main->FDiagramChanged);
    EXPECT_FALSE(Main->FRecalculating);
    EXPECT_TRUE(Main->SystemBuildPipework());
    EXPECT_EQ(Screen.Cursor(), TCursor::crDefault);

    SetBuildPipework(false);
    // Cleared by hand, since the first showing left it set. Still false afterwards, it proves that
    // without the flag the page marks nothing.
    Main->FTreeChanged = false;
    Main->tabSummaryShow();
    EXPECT_EQ(Steps, (std::vector<std::string>{"BuildProjectSummary"}));
    EXPECT_FALSE(Main->FTreeChanged);
}

// A new project's Pipework page shows its own structure, diagram and kit list, never the last
// project's, whatever the pages were rebuilt for before.
TEST_F(PageEventsTest, ANewProjectsPipeworkIsBuiltAnew) {
    StartMain();
    SetBuildPipework(false);
    // This visit and the two cleared marks leave nothing pending for the old project, so a rebuild
    // seen later can come only from NewProject.
    Main->tabSheetDiagramShow();
    Main->FTreeChanged = false;
    Main->FDiagramChanged = false;
    Steps.clear();
    Main->NewProject();
    EXPECT_NE(std::find(Steps.begin(), Steps.end(), "BuildKitListQuery"), Steps.end());
    Steps.clear();
    Main->tabSheetDiagramShow();
    for (const char* step : {"RebuildStructureTree", "RefreshDiagramAndLimits"})
        EXPECT_NE(std::find(Steps.begin(), Steps.end(), step), Steps.end()) << step;
}

TEST_F(PageEventsTest, PipeworkPageRebuildsAndClearsTheFlag) {
    StartMain();
    SetBuildPipework(true);
    // The Summary page has already recalculated, yet its steps are expected again below: the flag
    // is still set, and it alone decides on the full rebuild.
    Main->tabSummaryShow();
    Steps.clear();
    Main->tabSheetDiagramShow();
    EXPECT_EQ(Steps,
              (std::vector<std::string>{"GeneratePipeRows", "RecalculateSystemPipework recalculating",
                                        "ReopenRefrigerantQuery", "RebuildStructureTree", "BuildKitListQuery",
                                        "RefreshDiagramAndLimits"}));
    EXPECT_FALSE(Main->SystemBuildPipework());
    EXPECT_FALSE(Main->FSystemUpdating);
    // Reads the record again from the table, so the check is not met by a value that was changed
    // only in the dataset's buffer.
    Main->dbiSystem->Refresh();
    EXPECT_FALSE(Main->dbiSystem->FieldByName("buildPipework")->AsBoolean()) << "posted";

    // Without the flag only what changed is rebuilt.
    struct Case {
        bool Tree;
        bool Diagram;
        std::vector<std::string> Steps;
    };
    // All four combinations of the two marks. Each causes its own step and no other, with the tree
    // before the diagram when both are set, and pipe rows and kit list are left alone.
    const Case cases[] = {{false, false, {}},
                          {true, false, {"RebuildStructureTree"}},
                          {false, true, {"RefreshDiagramAndLimits"}},
                          {true, true, {"RebuildStructureTree", "RefreshDiagramAndLimits"}}};
    for (const Case& c : cases) {
        Steps.clear();
        Main->FTreeChanged = c.Tree;
        Main->FDiagramChanged = c.Diagram;
        Main->tabSheetDiagramShow();
        EXPECT_EQ(Steps, c.Steps) << c.Tree << c.Diagram;
    }
}

TEST_F(PageEventsTest, SystemScrollIsIdleUnderEachGuard) {
    StartMain();
    // Set by hand because the handler does nothing while the window is not visible, which would
    // hide the effect of the other guards.
    Main->Visible = true;
    struct Case {
        const char* Guard;
        bool TfrmMain::*Flag;
    };
    // Each guard is named by a pointer to its member so that one loop can switch it. The null
    // entry stands for the visibility, which blocks when false instead of true.
    const Case cases[] = {{"FSystemUpdating", &TfrmMain::FSystemUpdating},
                          {"FLoading", &TfrmMain::FLoading},
                          {"FSaving", &TfrmMain::FSaving},
                          {"Visible false", nullptr}};
    for (const Case& c : cases) {
        Steps.clear();
        if (c.Flag != nullptr)
            Main.get()->*c.Flag = true;
        else
            Main->Visible = false;
        Main->dbiSystemAfterScroll();
        EXPECT_TRUE(Steps.empty()) << c.Guard;
        // Puts the guard back before the next case. Only one blocks at a time, so each is shown to
        // be enough alone.
        if (c.Flag != nullptr)
            Main.get()->*c.Flag = false;
        else
            Main->Visible = true;
    }
}

TEST_F(PageEventsTest, SystemScrollOnThePipeworkPageRebuilds) {
    StartMain();
    Main->Visible = true;
    Main->ActivePage = "tabSummary";
    // Both marks start cleared, so finding them set afterwards shows that the scroll set them.
    Main->FTreeChanged = Main->FDiagramChanged = false;
    Steps.clear();
    Main->dbiSystemAfterScroll();
    // The refrigerant's radio button refilters the outdoor candidates, then the scroll does.
    EXPECT_EQ(Steps, (std::vector<std::string>{"FilterOutdoorCandidates", "FilterOutdoorCandidates"}));
    EXPECT_TRUE(Main->FTreeChanged);
    EXPECT_TRUE(Main->FDiagramChanged);
    EXPECT_FALSE(Main->FSystemUpdating);

    // The flag is posted while the Summary page is still the active one; the Pipework page is made
    // active just before the scroll under test.
    SetBuildPipework(true);
    Main->ActivePage = "tabSheetDiagram";
    Main->dbiSystemAfterScroll();
    // Unlike on showing the page, the tree is rebuilt before the pipe rows are generated here. The
    // diagram still comes last, after the recalculation and the kit list.
    EXPECT_EQ(Steps,
              (std::vector<std::string>{"FilterOutdoorCandidates", "FilterOutdoorCandidates", "RebuildStructureTree",
                                        "GeneratePipeRows", "RecalculateSystemPipework recalculating",
                                        "ReopenRefrigerantQuery", "BuildKitListQuery", "RefreshDiagramAndLimits"}));
    EXPECT_FALSE(Main->SystemBuildPipework());
    EXPECT_FALSE(Main->FSystemUpdating);
}

// ---- Closing -----------------------------------------------------------------------------------

TEST_F(MainStartupTest, ClosingAsksAndDestructionWritesTheRecentFiles) {
    TfrmMain& main = StartMain();
    EXPECT_TRUE(main.FormCloseQuery());
    main.AddRecentFile(Program.Path + "one.vrf");
    // The handler is called directly and the window object lives on, so the list can be read from
    // disk while the test still holds the window.
    main.FormDestroy();
    const std::string mru = FileText(Program.Path + "mru.ini");
    EXPECT_NE(mru.find("[MRUList]"), std::string::npos) << mru;
    EXPECT_NE(mru.find(Program.Path + "one.vrf"), std::string::npos) << mru;

    // The exit command must end in a request to close the view as its last call, and leave the
    // window hidden.
    main.Exit1Click();
    EXPECT_EQ(View.Calls.back(), "Close 1");
    EXPECT_FALSE(main.Visible);
}

}  // namespace
}  // namespace selector::testing
