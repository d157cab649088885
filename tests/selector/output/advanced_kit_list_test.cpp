// The advanced kit list: memList built for a system, the pipe-size names by units and country,
// the grid written cell by cell, and the messages of a failing workbook.
#include <filesystem>
#include <fstream>

#include "engine/components/query.h"
#include "platform/db/mem_data.h"
#include "selector/output/advanced_kit_list.h"
#include "selector/output/support/kit_list_fixture.h"

namespace selector::testing {
namespace {

using kitlist::TForm1;

// Adds a view of memList as plain strings to the kit list fixture, so a test can compare the whole
// list, order included, in one check.
class AdvancedKitListTest : public KitListTest {
protected:
    TForm1& Form() { return Main->Form1(); }
    // memList's rows in their order, each "section|details|len" (len as shown).
    std::vector<std::string> MemListRows() {
        // Reading moves the list's own cursor from the first row to the end, so a caller must not
        // count on the current row afterwards.
        std::vector<std::string> rows;
        db::TdxMemData& list = *Form().memList;
        for (list.First(); !list.Eof(); list.Next()) {
            // The cast is not checked at run time, so len has to stay a TFloatField. Its display
            // text is what carries the two decimals and the unit, as in "3.00 m", and it is empty
            // for the kits.
            const auto* len = static_cast<const db::TFloatField*>(list.FieldByName("len"));
            rows.push_back(list.FieldByName("section")->AsString() + "|" + list.FieldByName("details")->AsString() +
                           "|" + len->DisplayText({}));
        }
        return rows;
    }
};

TEST_F(AdvancedKitListTest, TheListOfASystemWithEveryKindOfKitAndRun) {
    AddKitSystem();
    Form().BuildKitList();
    EXPECT_EQ(MemListRows(), (std::vector<std::string>{
                                 "Branch Kits|1 QI-D20FL12Z|",
                                 "Branch Kits|2 QI-D11FL11D|",
                                 "Branch Kits|QI-32DX1DZ|",
                                 "HR Boxes|6 QI-100NB1NH|",
                                 "Header Kits|5 QI-D29NL12Z|",
                                 // In ascending length.
                                 "Pipe Runs|4 Liquid 1/4 in - Gas 1/2 in|3.00 m",
                                 "Pipe Runs|7 Liquid 3/8 in - Suction 5/8 in - Discharge 7/8 in|7.00 m",
                                 "Pipe Runs|3 Liquid 1/2 in - Gas 3/4 in|12.00 m",
                                 // Pairs as pairs (the query's "Pair  " reads "Pair"), the triple.
                                 "Pairs and Triples|Liquid 1/4 in - Gas 1/2 in|3.00 m",
                                 "Pairs and Triples|Liquid 3/8 in - Suction 5/8 in - Discharge 7/8 in|7.00 m",
                                 "Pairs and Triples|Liquid 1/2 in - Gas 3/4 in|12.00 m",
                                 // Gas sizes first; the liquid 12 m and the gas 3 m of 1/2 in on one row.
                                 "Pipe Diameters|1/2 in|15.00 m",
                                 "Pipe Diameters|3/4 in|12.00 m",
                                 "Pipe Diameters|1/4 in|3.00 m",
                                 "Pipe Diameters|3/8 in|7.00 m",
                                 "Pipe Diameters|5/8 in|7.00 m",
                                 "Pipe Diameters|7/8 in|7.00 m",
                             }));
    // The runs add up to 3 + 7 + 12 = 22 m, and the pairs and triples cover the same runs. The
    // diameter total counts every pipe in a run: two pipes of 3 m, three of 7 m and two of 12 m
    // give 6 + 21 + 24 = 51.
    EXPECT_FLOAT_EQ(Form().FPipeRunTotal, 22);
    EXPECT_FLOAT_EQ(Form().FPairsTotal, 22);
    EXPECT_FLOAT_EQ(Form().FDiameterTotal, 51);
    EXPECT_EQ(Form().memList->FieldByName("details")->DisplayName(), "Details");
    EXPECT_EQ(Form().memList->FieldByName("len")->DisplayName(), "Length (m)");

    // A second build starts afresh.
    Form().BuildKitList();
    // Five kit rows, three runs, three pairs or triples and six diameters make 17. Rows kept from
    // the first build would give 34, and a total not reset would give 44.
    EXPECT_EQ(MemListRows().size(), 17u);
    EXPECT_FLOAT_EQ(Form().FPipeRunTotal, 22);
}

TEST_F(AdvancedKitListTest, ARunOfSuctionWithoutGasIsAPairOfLiquidAndSuction) {
    const int system = AddKitSystem();
    // The row names no gas size, and it must be in the table before the list is built. Sizes 1 and
    // 2 read 1/4 in and 3/8 in below.
    AddRow("pipe", {{"label", std::string("8")}, {"liquid", 1}, {"suction", 2}, {"length", 1.5}, {"system", system}});
    Form().BuildKitList();
    const std::vector<std::string> rows = MemListRows();
    // Searches for the row instead of comparing the whole list, because the runs from AddKitSystem
    // are listed too.
    EXPECT_NE(std::find(rows.begin(), rows.end(), "Pairs and Triples|Liquid 1/4 in - Suction 3/8 in|1.50 m"),
              rows.end());
    EXPECT_NE(std::find(rows.begin(), rows.end(), "Pipe Runs|8 Liquid 1/4 in - Suction 3/8 in|1.50 m"), rows.end());
}

TEST_F(AdvancedKitListTest, ASystemWithoutPipesGivesTheKitSectionsOnly) {
    SelectSystem(fx::S2);
    Form().BuildKitList();
    // With no pipes, the run, pair and diameter sections are absent altogether, not present with
    // zero lengths.
    EXPECT_EQ(MemListRows(), (std::vector<std::string>{"Header Kits| QI-D29NL12Z|"}));
    EXPECT_FLOAT_EQ(Form().FPipeRunTotal + Form().FPairsTotal + Form().FDiameterTotal, 0);
}

// Millimetres are used when the units are not imperial or the country is Germany, which is matched
// regardless of case and trailing blanks. Sizes 3 and 53 both read 12.7 mm in these cases. An
// unknown size gives "?" with no unit, even when one is asked for.
TEST_F(AdvancedKitListTest, PipeSizeNamesFollowTheUnitsAndTheCountry) {
    const struct {
        bool Imperial;
        const char* Country;
        int Size;
        bool WithUnit;
        const char* Name;
    } cases[] = {
        {true, "UK", 3, true, "1/2 in"},        {true, "UK", 3, false, "1/2"},
        {false, "UK", 3, true, "12.7 mm"},      {true, "GERMANY", 53, true, "12.7 mm"},
        {true, "germany ", 53, false, "12.7"},  {false, "GERMANY", 53, true, "12.7 mm"},
        {true, "UK", 99, true, "?"},            {true, "UK", 0, false, "?"},
    };
    for (const auto& c : cases) {
        // Both settings are written for every case, so no case depends on the one before it.
        Main->FImperial = c.Imperial;
        Main->FCountry = c.Country;
        EXPECT_EQ(Form().PipeSizeName(c.Size, c.WithUnit), c.Name) << c.Imperial << c.Country << c.Size;
    }
}

TEST_F(AdvancedKitListTest, MetricInGermanyEvenWithImperialUnits) {
    AddKitSystem();
    Main->FCountry = "GERMANY";
    Form().BuildKitList();
    // Only the pipe sizes change to millimetres; the run lengths below are still shown in metres.
    EXPECT_EQ(Form().FUnit, "mm");
    const std::vector<std::string> rows = MemListRows();
    EXPECT_NE(std::find(rows.begin(), rows.end(), "Pipe Runs|4 Liquid 6.35 mm - Gas 12.7 mm|3.00 m"), rows.end());
    EXPECT_NE(std::find(rows.begin(), rows.end(), "Pipe Diameters|12.7 mm|15.00 m"), rows.end());
}

// ---- The grid written cell by cell -------------------------------------------------------------------

// A writer that records every call ("cell row,column text [format]", counting from 0) and fails
// the call numbered FailAt.
struct TRecordingWriter : TWorkbookWriter {
    // Not owned: it must be set before the first call and outlive the writer.
    std::vector<std::string>* Log;
    // Calls counts up from 0, so -1 matches no call and nothing fails.
    int FailAt = -1;
    int Calls = 0;
    // Writes the format as short marks: b bold, f filled, < left, > right, then the number format
    // and the font size, each after a space. "[f< @ 8]" is a filled, left-aligned cell with number
    // format @ and size 8.
    static std::string FormatText(const TCellFormat& f) {
        return std::string(f.Bold ? "b" : "") + (f.Fill ? "f" : "") + (f.Align == TCellFormat::alLeft ? "<" : "") +
               (f.Align == TCellFormat::alRight ? ">" : "") + (f.NumberFormat.empty() ? "" : " " + f.NumberFormat) +
               (f.FontSize ? " " + std::to_string(f.FontSize) : "");
    }
    void Call(const std::string& text) {
        // The failing call is counted but not logged. Since the count moves past FailAt, later
        // calls succeed again, which lets a test see a close after a failed cell.
        if (Calls++ == FailAt) throw TWorkbookError("disk full");
        Log->push_back(text);
    }
    void AddSheet(const std::string& name) override { Call("sheet " + name); }
    void SetColumn(int column, double width, const TCellFormat& f) override {
        // The width is cut to a whole number because to_string of a double would log 60.000000.
        Call("column " + std::to_string(column) + " " + std::to_string(static_cast<int>(width)) + " [" + FormatText(f) + "]");
    }
    void WriteString(int row, int column, const std::string& text, const TCellFormat& f) override {
        Call("cell " + std::to_string(row) + "," + std::to_string(column) + " " + text + " [" + FormatText(f) + "]");
    }
    // Has its own word in the log, so a length written as a number would not match the expected
    // "cell" lines, where lengths are text with a unit.
    void WriteNumber(int row, int column, double value, const TCellFormat& f) override {
        Call("number " + std::to_string(row) + "," + std::to_string(column) + " " + std::to_string(value) + " [" +
             FormatText(f) + "]");
    }
    void WriteBlank(int row, int column, const TCellFormat& f) override {
        Call("blank " + std::to_string(row) + "," + std::to_string(column) + " [" + FormatText(f) + "]");
    }
    void Close() override { Call("close"); }
};

// The grid of the never-shown form as the window gives it: the hidden section, details, len.
TExportGrid KitListGrid(const std::vector<std::pair<std::string, std::vector<std::pair<std::string, double>>>>& sections) {
    TExportGrid grid;
    // The section column is hidden and takes no worksheet column, so details lands in column 0 and
    // the length in column 1.
    grid.Columns = {{"", 0, true, db::ftString},
                    {"Details", TForm1::kDetailsWidth, false, db::ftString},
                    {"Length (m)", TForm1::kLenWidth, false, db::ftFloat}};
    for (const auto& [section, rows] : sections) {
        TExportNode node{true, section, {}};
        // A negative length marks its cell as empty. The kits pass -1 and get a blank cell where
        // the runs show metres.
        for (const auto& [details, len] : rows)
            node.Rows.push_back({TExportCell{false, db::ftString, 0, section}, TExportCell{false, db::ftString, 0, details},
                                 TExportCell{len < 0, db::ftFloat, len, ""}});
        grid.Nodes.push_back(std::move(node));
    }
    return grid;
}

TEST_F(AdvancedKitListTest, TheGridsCellsRowByRowWithTheTotalsOfTheLengthSections) {
    AddKitSystem();
    // The build is needed for its totals: the total lines come from the form, not from the grid.
    // The run rows below add up to 15.5, yet their line reads 22.00 m.
    Form().BuildKitList();
    std::vector<std::string> log;
    TRecordingWriter writer;
    writer.Log = &log;
    // "pipe runs" differs from text 54 only in case: it still gets its total line.
    const TExportGrid grid = KitListGrid({{"Branch Kits", {{"1 QI-D20FL12Z", -1}}},
                                          {"pipe runs", {{"4 Liquid", 3}, {"3 Liquid", 12.5}}},
                                          {"Pipe Diameters", {{"1/2 in", 15}}}});
    // Headers take row 0 and the first section starts at row 2. The row after a section's last one
    // is kept for a total even when there is none, and another row stays empty: the kits end at
    // row 3 and the next title is at row 6. The result is 1 here and 3 below, one more than the
    // row offset each time.
    EXPECT_EQ(Form().WriteGrid(grid, writer, "\xA3", 0, 0, true, true), 1);
    EXPECT_EQ(log, (std::vector<std::string>{
                       "column 0 60 [ 8]",
                       "cell 0,0 Details [bf 8]",
                       "column 1 15 [ 8]",
                       "cell 0,1 Length (m) [bf 8]",
                       "cell 2,0 Branch Kits [b 8]",
                       "cell 3,0 1 QI-D20FL12Z [f< @ 8]",
                       "blank 3,1 [f> 8]",
                       // No total for the kits; an empty row.
                       "cell 6,0 pipe runs [b 8]",
                       "cell 7,0 4 Liquid [f< @ 8]",
                       "cell 7,1 3.00 m [f> 8]",
                       "cell 8,0 3 Liquid [f< @ 8]",
                       "cell 8,1 12.50 m [f> 8]",
                       "cell 9,1 Total 22.00 m [ 8]",
                       "cell 11,0 Pipe Diameters [b 8]",
                       "cell 12,0 1/2 in [f< @ 8]",
                       "cell 12,1 15.00 m [f> 8]",
                       "cell 13,1 Total 51.00 m [ 8]",
                   }));

    // Offsets, no headers, no fill.
    log.clear();
    // The first offset moves the columns and the second the rows, so details goes to column 1 and
    // the title to row 3. The section title itself stays in column 0.
    EXPECT_EQ(Form().WriteGrid(KitListGrid({{"Branch Kits", {{"K", -1}}}}), writer, "\xA3", 1, 2, false, false), 3);
    EXPECT_EQ(log, (std::vector<std::string>{"column 1 60 [ 8]", "column 2 15 [ 8]", "cell 3,0 Branch Kits [b 8]",
                                             "cell 4,1 K [< @ 8]", "blank 4,2 [> 8]"}));
}

TEST_F(AdvancedKitListTest, AFailingWorkbookShowsItsMessage) {
    AddKitSystem();
    Form().BuildKitList();
    // One section with one row makes ten writer calls: 0 names the sheet, 1 to 8 write columns,
    // headers, title, cells and total, and 9 closes the file. The FailAt values below rest on this
    // count, so a change to the grid or to the calls must adjust them.
    const TExportGrid grid = KitListGrid({{"Pipe Runs", {{"4 Liquid", 3}}}});
    const std::string path = ProgramFolder() + "temp/Advanced Kit List.xlsx";
    const struct {
        const char* What;
        int FailAt;        // the writer's call that fails; -1 none
        bool NoWriter;     // the workbook cannot be made
        const char* Message;
        int Result;
        bool Opened;
    } cases[] = {
        {"written", -1, false, nullptr, 1, true},
        {"no workbook", -1, true, kInitializeMessage, -1, false},
        {"sheet not named", 0, false, kInitializeMessage, -1, false},
        // What was written is saved and opened.
        {"a cell fails", 3, false, kExportMessage, -1, true},
        {"the file cannot be written", 9, false, "disk full", -1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        // Messages and opened files pile up across exports, so both are emptied to judge each case
        // alone.
        View.Messages.clear();
        Opened.clear();
        std::vector<std::string> log;
        // Replaces the maker of workbooks. The function refers to this round's log and case, so it
        // must not be called after the round ends; the next round installs its own.
        Main->OfficeHost().NewWriter = [&](const std::string& file) -> std::unique_ptr<TWorkbookWriter> {
            EXPECT_EQ(file, path);
            if (c.NoWriter) throw TWorkbookError("cannot create");
            auto writer = std::make_unique<TRecordingWriter>();
            writer->Log = &log;
            writer->FailAt = c.FailAt;
            return writer;
        };
        EXPECT_EQ(Form().ExportGridToWorksheet("Kit: List", grid, "\xA3", 0, 0, true, true), c.Result);
        // The colon is dropped because Excel does not allow it in a sheet name.
        EXPECT_EQ(Form().FSheetTitle, "Kit List");
        if (c.Message == nullptr) {
            EXPECT_TRUE(View.Messages.empty());
        } else {
            ASSERT_EQ(View.Messages.size(), 1u);
            // The text tells the stages apart: failing to make the workbook or name its sheet
            // gives kInitializeMessage, a failure among the cells gives kExportMessage, and a
            // failing close passes on the writer's own words.
            EXPECT_EQ(View.Messages[0].Text, c.Message);
            EXPECT_EQ(View.Messages[0].Type, mtError);
            EXPECT_EQ(View.Messages[0].Buttons, mbOK);
        }
        // Opening does not follow the result alone: a failed cell gives -1 and still opens the
        // file, while a failed close leaves nothing to open.
        EXPECT_EQ(Opened, c.Opened ? std::vector<std::string>{path} : std::vector<std::string>{});
        if (c.FailAt == 3) {
            EXPECT_EQ(log.back(), "close") << "saved after the failing cell";
        }
    }
}

TEST_F(AdvancedKitListTest, TheCommandBuildsExportsAndClosesEvenWhenTheFileCannotBeOpened) {
    AddKitSystem();
    int reads = 0;
    // Supplies a fixed grid in place of the window's. Its checks run in the middle of the command,
    // which is how the test proves that the list is already built when the grid is read.
    Main->OfficeHost().ReadGrid = [&](const std::string& name, TExportGrid& into) {
        EXPECT_EQ(name, "dxDBGrid6");
        EXPECT_EQ(Form().memList->GetRecordCount(), 17) << "built before the export";
        into = KitListGrid({{"Pipe Runs", {{"4 Liquid", 3}}}});
        ++reads;
    };
    // Makes the attempt to open the finished file fail, so the command has to clean up on its
    // failure path.
    OpenAnswer = false;
    Main->TBItem20Click();
    EXPECT_EQ(reads, 1);
    ASSERT_EQ(View.Messages.size(), 1u);
    EXPECT_EQ(View.Messages[0].Text, kInitializeMessage);
    // NewWriter is not replaced in this test, so a file is really written, and it stays on disk
    // although it could not be opened.
    EXPECT_TRUE(std::filesystem::exists(ProgramFolder() + "temp/Advanced Kit List.xlsx"));
    // Both the list and its query must end inactive even after the failed opening.
    EXPECT_FALSE(Form().memList->Active()) << "closed after the export";
    EXPECT_FALSE(Form().qryPairs->Active());
}

}  // namespace
}  // namespace selector::testing
