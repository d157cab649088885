// The exports of the window's grids and of the advanced kit list, written to .xlsx and read back
// with openpyxl: cells, number formats, fonts, fills, widths; a rewrite, a failing opener and a
// temp folder that cannot be made.
#include <QAction>
#include <QApplication>
#include <QWidget>
#include <filesystem>
#include <fstream>

#include "engine/components/query.h"
#include "engine/components/table.h"
#include "platform/db/mem_data.h"
#include "selector/output/support/kit_list_fixture.h"
#include "selector/ui/data_model.h"
#include "selector/ui/grid_export.h"
#include "selector/ui/summary_page.h"
#include "selector/ui/support/main_window_qt_fixture.h"

namespace selector::testing {
namespace {

namespace fs = std::filesystem;

// Runs the form's export commands and compares the workbooks they write with expected lines, as
// ReadWorkbook returns them. The installed office host records each opened path in Opened and
// answers with OpenAnswer, so a test can see what was opened or make opening fail. The grid
// commands are given no grid: a test first puts one in the host window under the expected object
// name, then calls the command. Files go to the temp folder below the program folder. The last
// test uses the real main window with its own grid and action instead.
class KitListExportTest : public KitListTest {
protected:
    // The base set-up has to come first, because Main is needed to install the host. The opener
    // launches nothing; it only keeps the path and returns the answer chosen by the test.
    void SetUp() override {
        KitListTest::SetUp();
        Window = std::make_unique<QWidget>();
        InstallOfficeHost(*Main, Window.get(), [this](const std::string& path) {
            Opened.push_back(path);
            return OpenAnswer;
        });
    }
    // The window goes first, taking its grids with it, because they refer to datasets belonging to
    // Main, which the base class looks after.
    void TearDown() override {
        Window.reset();
        KitListTest::TearDown();
    }
    std::string TempFile(const std::string& name) const { return ProgramFolder() + "temp/" + name; }
    // The kit list grid of the Pipework page, as the window makes it.
    TDBGroupedGrid* KitListGrid() {
        // The window owns the grid, so callers may ignore the returned pointer. The object name
        // matters, since the export command receives no pointer to the grid.
        auto* grid = new TDBGroupedGrid(Main->qryKitlist, "ItemType", Window.get());
        grid->setObjectName("dxGridKitList");
        // With this order the groups come out ascending and the items within each group descending
        // by desc.
        grid->Model()->SetOrder(true, "desc", true);
        return grid;
    }

    std::unique_ptr<QWidget> Window;
};

TEST_F(KitListExportTest, TheAdvancedKitListWorkbook) {
    AddKitSystem();
    // Unlike the grid export, this command needs neither a grid nor an earlier BuildKitListQuery
    // call.
    Main->TBItem20Click();
    const std::string path = TempFile("Advanced Kit List.xlsx");
    EXPECT_EQ(Opened, std::vector<std::string>{path});
    EXPECT_TRUE(View.Messages.empty());
    const std::vector<std::string> lines = ReadWorkbook(path);
    // An assertion rather than an expectation, because the next step copies the first 16 lines and
    // must not run past the end.
    ASSERT_GE(lines.size(), 16u);
    // Widths 60 and 15 characters (the file holds them with the cell padding).
    const std::vector<std::string> head(lines.begin(), lines.begin() + 16);
    // The row numbers show the spacing. Branch Kits has its title in row 3 and items in rows 4 to
    // 6, then rows 7 and 8 stay empty and Header Kits starts in row 9. Its single item in row 10
    // puts the HR Boxes title in row 13.
    EXPECT_EQ(head, (std::vector<std::string>{
                        "sheet|Kit List",
                        "width|A|60.7109",
                        "width|B|15.7109",
                        "A1|Details|s|b=1|s=8|f=FFC0C0C0|c=FF000000|a=-|n=General",
                        "B1|Length (m)|s|b=1|s=8|f=FFC0C0C0|c=FF000000|a=-|n=General",
                        // Row 2 empty; the sections in ascending order, case ignored.
                        "A3|Branch Kits|s|b=1|s=8|f=-|c=-|a=-|n=General",
                        "A4|1 QI-D20FL12Z|s|b=0|s=8|f=FFC0C0C0|c=FF000000|a=left|n=@",
                        "B4||n|b=0|s=8|f=FFC0C0C0|c=FF000000|a=right|n=General",
                        "A5|2 QI-D11FL11D|s|b=0|s=8|f=FFC0C0C0|c=FF000000|a=left|n=@",
                        "B5||n|b=0|s=8|f=FFC0C0C0|c=FF000000|a=right|n=General",
                        "A6|QI-32DX1DZ|s|b=0|s=8|f=FFC0C0C0|c=FF000000|a=left|n=@",
                        "B6||n|b=0|s=8|f=FFC0C0C0|c=FF000000|a=right|n=General",
                        // No total line for the kits: two empty rows.
                        "A9|Header Kits|s|b=1|s=8|f=-|c=-|a=-|n=General",
                        "A10|5 QI-D29NL12Z|s|b=0|s=8|f=FFC0C0C0|c=FF000000|a=left|n=@",
                        "B10||n|b=0|s=8|f=FFC0C0C0|c=FF000000|a=right|n=General",
                        "A13|HR Boxes|s|b=1|s=8|f=-|c=-|a=-|n=General",
                    }));
    // The length sections: rows, the total line in column B, an empty row.
    EXPECT_EQ(LinesStartingWith(lines, "A17|"), std::vector<std::string>{"A17|Pairs and Triples|s|b=1|s=8|f=-|c=-|a=-|n=General"});
    // The bar in the search text ends the cell name, so that a search for B2 could not also match
    // B20.
    EXPECT_EQ(LinesStartingWith(lines, "B20|"),
              std::vector<std::string>{"B20|12.00 m|s|b=0|s=8|f=FFC0C0C0|c=FF000000|a=right|n=General"});
    EXPECT_EQ(LinesStartingWith(lines, "B21|"), std::vector<std::string>{"B21|Total 22.00 m|s|b=0|s=8|f=-|c=-|a=-|n=General"});
    // An empty row gives no lines at all. The total in row 21 and this gap put the next section's
    // title in row 23 and its first item in row 24.
    EXPECT_TRUE(LinesStartingWith(lines, "A22|").empty() && LinesStartingWith(lines, "B22|").empty());
    EXPECT_EQ(LinesStartingWith(lines, "A24|"), std::vector<std::string>{"A24|1/2 in|s|b=0|s=8|f=FFC0C0C0|c=FF000000|a=left|n=@"});
    EXPECT_EQ(LinesStartingWith(lines, "B24|"), std::vector<std::string>{"B24|15.00 m|s|b=0|s=8|f=FFC0C0C0|c=FF000000|a=right|n=General"});
    EXPECT_EQ(LinesStartingWith(lines, "B30|"), std::vector<std::string>{"B30|Total 51.00 m|s|b=0|s=8|f=-|c=-|a=-|n=General"});
    EXPECT_EQ(LinesStartingWith(lines, "A32|"), std::vector<std::string>{"A32|Pipe Runs|s|b=1|s=8|f=-|c=-|a=-|n=General"});
    // The total of the last section is also the last line, so nothing is written after it.
    EXPECT_EQ(lines.back(), "B36|Total 22.00 m|s|b=0|s=8|f=-|c=-|a=-|n=General");
}

TEST_F(KitListExportTest, TheKitListGridWrittenAndOpenedAnewEachTime) {
    AddKitSystem();
    Main->BuildKitListQuery();
    // The result is not kept: the grid lives in the window, and the command finds it there.
    KitListGrid();
    Main->TBItem8Click();
    const std::string path = TempFile("Kit List.xlsx");
    EXPECT_EQ(Opened, std::vector<std::string>{path});
    EXPECT_EQ(Main->FSheetTitle, "Kit List");
    EXPECT_TRUE(View.Messages.empty());
    // Each cell up to its boldness.
    const std::vector<std::string> values = [&] {
        // Width lines are dropped and each cell is cut before its font size. The sheet line has no
        // such part, so find returns npos and substr keeps the line whole.
        std::vector<std::string> cells;
        for (const std::string& line : ReadWorkbook(path))
            if (line.rfind("width|", 0) != 0) cells.push_back(line.substr(0, line.find("|s=")));
        return cells;
    }();
    // A row per group (bold) and per item, groups ascending, items by their description descending.
    EXPECT_EQ(values, (std::vector<std::string>{
                          "sheet|Kit List",
                          "A1|Details|s|b=1",
                          "A2|Branch Pipe Kits|s|b=1",
                          "A3|QI-32DX1DZ|s|b=0",
                          "A4|2  QI-D11FL11D|s|b=0",
                          "A5|1  QI-D20FL12Z|s|b=0",
                          "A6|Header Kits|s|b=1",
                          "A7|5  QI-D29NL12Z|s|b=0",
                          "A8|HR Boxes|s|b=1",
                          "A9|6  QI-100NB1NH|s|b=0",
                          "A10|Pipes|s|b=1",
                          "A11|7 Liquid 9.52 Suction 15.88 Discharge 22.22|s|b=0",
                          "A12|4 Liquid 6.35 Gas 12.7|s|b=0",
                          "A13|3 Liquid 12.7 Gas 19.05|s|b=0",
                      }));

    // A second export rewrites the file and opens it again.
    AddRow("pipe", {{"label", std::string("9")}, {"liquid", 1}, {"system", Main->CurrentSystemID()}});
    // The query has to be built again for the new pipe to reach the grid; the export itself is the
    // same call as before.
    Main->BuildKitListQuery();
    Main->TBItem8Click();
    EXPECT_EQ(Opened, (std::vector<std::string>{path, path}));
    // The new item comes before this one in the descending order, so the row that was last in row
    // 13 is now in row 14.
    EXPECT_EQ(LinesStartingWith(ReadWorkbook(path), "A14|"),
              std::vector<std::string>{"A14|3 Liquid 12.7 Gas 19.05|s|b=0|s=11|f=-|c=-|a=-|n=General"});
}

TEST_F(KitListExportTest, AnOpenerThatFailsShowsTheInitializeMessageAndTheFileStays) {
    Main->BuildKitListQuery();
    KitListGrid();
    // The opener will still record the path but report failure, which the command has to turn into
    // a message.
    OpenAnswer = false;
    Main->TBItem8Click();
    ASSERT_EQ(View.Messages.size(), 1u);
    EXPECT_EQ(View.Messages[0].Text,
              "An error occured whilst trying to initialize Microsoft Excel,\rPlease check your installation.");
    EXPECT_EQ(View.Messages[0].Type, mtError);
    // The file was offered to the opener once, with no second try after the failure.
    EXPECT_EQ(Opened.size(), 1u);
    // Reading the workbook back shows that a failed opening does not remove what was written.
    EXPECT_EQ(LinesStartingWith(ReadWorkbook(TempFile("Kit List.xlsx")), "A1|"),
              std::vector<std::string>{"A1|Details|s|b=1|s=11|f=-|c=-|a=-|n=General"});
}

TEST_F(KitListExportTest, AWorkbookThatCannotBeWrittenShowsAnErrorAndOpensNothing) {
    AddKitSystem();
    Main->BuildKitListQuery();
    KitListGrid();
    // temp is a plain file: the folder cannot be made.
    std::ofstream(ProgramFolder() + "temp") << "not a folder";
    Main->TBItem8Click();
    ASSERT_EQ(View.Messages.size(), 1u);
    // Searching with rfind from position 0 tests only the start of the message. The text after the
    // colon is left unchecked.
    EXPECT_EQ(View.Messages[0].Text.rfind(ProgramFolder() + "temp/: ", 0), 0u) << View.Messages[0].Text;
    EXPECT_EQ(View.Messages[0].Type, mtError);
    EXPECT_TRUE(Opened.empty());

    // A write failing halfway: the file of the last export stays as it was.
    fs::remove(ProgramFolder() + "temp");
    // With the plain file gone the folder can be made, so this export succeeds and leaves the
    // workbook that the failing one is compared with.
    Main->TBItem8Click();
    const std::string path = TempFile("Kit List.xlsx");
    std::string before;
    std::getline(std::ifstream(path, std::ios::binary), before, '\0');
    // Two failed reads would give two equal empty strings and let the final comparison pass, so
    // the first must hold something.
    ASSERT_FALSE(before.empty());
    // Wraps a real writer and passes everything on except strings, which throw. The export
    // therefore gets as far as creating a writer and fails at its first text cell, such as the
    // Details heading.
    struct TFailingWriter : TWorkbookWriter {
        std::unique_ptr<TWorkbookWriter> Real;
        void AddSheet(const std::string& name) override { Real->AddSheet(name); }
        void SetColumn(int column, double width, const TCellFormat& format) override { Real->SetColumn(column, width, format); }
        void WriteString(int, int, const std::string&, const TCellFormat&) override { throw TWorkbookError("disk full"); }
        void WriteNumber(int row, int column, double value, const TCellFormat& f) override { Real->WriteNumber(row, column, value, f); }
        void WriteBlank(int row, int column, const TCellFormat& f) override { Real->WriteBlank(row, column, f); }
        void Close() override { Real->Close(); }
    };
    // The factory is replaced on the host, so the command runs its normal path and only the writer
    // differs. The real writer gets the file name exactly as the command passed it.
    Main->OfficeHost().NewWriter = [](const std::string& file) -> std::unique_ptr<TWorkbookWriter> {
        auto writer = std::make_unique<TFailingWriter>();
        writer->Real = NewXlsxWriter(file);
        return writer;
    };
    // The earlier folder error and the successful opening are still recorded, so both lists are
    // cleared before counting again.
    View.Messages.clear();
    Opened.clear();
    Main->TBItem8Click();
    ASSERT_EQ(View.Messages.size(), 1u);
    // The text of the TWorkbookError reaches the user unchanged, and the opener is not called.
    EXPECT_EQ(View.Messages[0].Text, "disk full");
    EXPECT_TRUE(Opened.empty());
    std::string after;
    std::getline(std::ifstream(path, std::ios::binary), after, '\0');
    EXPECT_EQ(after, before);
}

TEST_F(KitListExportTest, TheSummaryWithItsGroupsAndTheTotalAsMoney) {
    auto* summary = new db::TdxMemData(Main.get());
    // Makes a field with its caption and hands it to the dataset, which keeps it; the size matters
    // for the string fields and is 0 for the numbers.
    const auto field = [&](const char* name, db::TFieldType type, int size, const char* caption) {
        std::unique_ptr<db::TField> made = db::CreateField(type, size);
        made->FieldName = name;
        made->DisplayLabel = caption;
        return summary->AddField(std::move(made));
    };
    field("Qty", db::ftFloat, 0, "Qty");
    field("Location", db::ftString, 50, "Location");
    field("Description", db::ftString, 100, "Description");
    field("costEach", db::ftCurrency, 0, "Cost Each");
    field("totalCost", db::ftCurrency, 0, "Total Cost");
    // The group field gets no column of its own. Its value appears as a row above the items, as in
    // A2 and A5 of the expected cells.
    field("SystemName", db::ftString, 50, "System");
    summary->Open();
    const struct {
        const char* System;
        double Qty;
        const char* Location;
        const char* Description;
        double Each;
    } rows[] = {{"System 1", 2, "Office", "QH-25KR \"wall\"", 410.5}, {"System 1", 1, "", "QO-8RE1HDD", 3200},
                {"System 2", 4, "Hall", "QH-50WR", 99.99}};
    for (const auto& row : rows) {
        summary->Append();
        summary->FieldByName("SystemName")->SetAsString(row.System);
        summary->FieldByName("Qty")->SetAsFloat(row.Qty);
        // An empty location leaves the field unset, and the workbook then has no cell for it: B4
        // is missing from the expected list.
        if (*row.Location != '\0') summary->FieldByName("Location")->SetAsString(row.Location);
        summary->FieldByName("Description")->SetAsString(row.Description);
        summary->FieldByName("costEach")->SetAsFloat(row.Each);
        // The total is stored, not calculated by the dataset: 2 at 410.5 gives 821 and 4 at 99.99
        // gives 399.96.
        summary->FieldByName("totalCost")->SetAsFloat(row.Each * row.Qty);
        summary->Post();
    }
    auto* grid = new TDBGroupedGrid(summary, "SystemName", Window.get());
    // TBItem6Click looks for the summary under this name, as TBItem8Click does for the kit list.
    grid->setObjectName("dxDBGrid12");
    // The footer adds 821, 3200 and 399.96 to 4420.96, which lands in column E below the totals.
    // No group sum is written to the group rows.
    grid->Model()->SetSummaries({{"totalCost", "0.00", "0.00"}});
    Main->TBItem6Click();
    const std::string path = TempFile("Project Summary.xlsx");
    EXPECT_EQ(Opened, std::vector<std::string>{path});
    EXPECT_EQ(LinesStartingWith(ReadWorkbook(path), "sheet|"), std::vector<std::string>{"sheet|Project Summary"});
    // The two escaped bytes are the pound sign in UTF-8. The part after the semicolon is the
    // format for negative amounts.
    const std::string money = "n=\"\xC2\xA3\" #,##0.00;-\"\xC2\xA3\" #,##0.00";
    // Keeping only lines that start with a capital A to E also drops the sheet and width lines,
    // which start with small letters. Each cell is then cut before its boldness and joined to its
    // number format.
    std::vector<std::string> cells;
    // Each cell with its number format.
    for (const std::string& line : ReadWorkbook(path))
        if (line.rfind("A", 0) == 0 || line.rfind("B", 0) == 0 || line.rfind("C", 0) == 0 || line.rfind("D", 0) == 0 ||
            line.rfind("E", 0) == 0)
            cells.push_back(line.substr(0, line.find("|b=")) + "|" + line.substr(line.rfind("|n=") + 1));
    EXPECT_EQ(cells, (std::vector<std::string>{
                         "A1|Qty|s|n=General", "B1|Location|s|n=General", "C1|Description|s|n=General",
                         "D1|Cost Each|s|n=General", "E1|Total Cost|s|n=General",
                         "A2|System 1|s|n=General",
                         "A3|2|n|n=General", "B3|Office|s|n=General", "C3|QH-25KR \"wall\"|s|n=General",
                         "D3|410.5|n|" + money, "E3|821|n|" + money,
                         "A4|1|n|n=General", "C4|QO-8RE1HDD|s|n=General", "D4|3200|n|" + money, "E4|3200|n|" + money,
                         "A5|System 2|s|n=General",
                         "A6|4|n|n=General", "B6|Hall|s|n=General", "C6|QH-50WR|s|n=General",
                         "D6|99.99|n|" + money, "E6|399.96|n|" + money,
                         // The footer's total under its column.
                         "E7|4420.96|n|" + money,
                     }));
}

// The page's own summary grid shows Qty first, though the table holds Location first: the
// workbook's columns follow the grid, the footer's total under its column.
TEST_F(KitListExportTest, TheSummaryWorkbookHasTheGridsColumnOrder) {
    Main->tbProjectSummary->Open();
    Main->AddAccessoryToSummary("Filter", 10000);
    // The grid comes from the page's own function, so the test covers the real column order;
    // SetSummaryFooter then adds the total that the last check needs.
    TDBGroupedGrid* grid = BuildSummaryGrid(Window.get(), *Main, Window.get());
    SetSummaryFooter(*grid, *Main);
    Main->TBItem6Click();
    const std::vector<std::string> lines = ReadWorkbook(TempFile("Project Summary.xlsx"));
    // Only headings pass the filter: one column letter, then row 1 and the bar, so A13 is left
    // out. F is let through as well, so an unwanted sixth column would make the comparison fail.
    std::vector<std::string> first;
    for (const std::string& line : lines)
        if (line.size() > 3 && line[0] >= 'A' && line[0] <= 'F' && line.substr(1, 2) == "1|")
            first.push_back(line.substr(0, line.find("|b=")));
    EXPECT_EQ(first, (std::vector<std::string>{"A1|Qty|s", "B1|Location|s", "C1|Description|s", "D1|Cost Each|s",
                                               "E1|Total Cost|s"}));
    // The accessory row comes first, without a location; the last line is the footer's total.
    EXPECT_EQ(LinesStartingWith(lines, "A3|").at(0).substr(0, 6), "A3|1|n");
    // Row 1 holds the headings and row 2 the group, so the first item is in row 3. Using at(0)
    // throws if the cell is missing, which fails the test cleanly.
    EXPECT_EQ(LinesStartingWith(lines, "C3|").at(0).substr(0, 11), "C3|Filter|s");
    EXPECT_TRUE(LinesStartingWith(lines, "B3|").empty());
    // Total Cost is column E, and the footer row holds no other cell after it.
    EXPECT_EQ(lines.back().substr(0, 1), "E") << lines.back();
}

// The window's own grid and command.
class KitListWindowTest : public MainWindowQtFixture {};

TEST_F(KitListWindowTest, KitListCommandExportsThePipeworkPagesGrid) {
    TMainWindow& window = StartWindow();
    window.Form().BuildKitListQuery();
    auto* grid = Child<TDBGroupedGrid>("dxGridKitList");
    // The pointer is dereferenced next, so a missing grid has to stop the test here.
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->Model()->columnCount(), 1);
    EXPECT_EQ(grid->Model()->headerData(0, Qt::Horizontal).toString(), "Details");
    std::vector<std::string> opened;
    // Replaced before the action is triggered, so that the export records its path instead of
    // launching a program. The local vector may be captured by reference, as it outlives the
    // triggered call.
    window.Form().OfficeHost().Open = [&](const std::string& path) {
        opened.push_back(path);
        return true;
    };
    // Triggering the action also tests its connection to the export command, which a direct call
    // to TBItem8Click would pass by.
    Child<QAction>("TBItem8")->trigger();
    EXPECT_EQ(opened, std::vector<std::string>{Program.Path + "temp/Kit List.xlsx"});
    EXPECT_EQ(LinesStartingWith(ReadWorkbook(opened.at(0)), "A1|"),
              std::vector<std::string>{"A1|Details|s|b=1|s=11|f=-|c=-|a=-|n=General"});
}

}  // namespace
}  // namespace selector::testing
