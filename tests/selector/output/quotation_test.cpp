// The quotation laid out on a print job of round figures (every character 0.1 in, lines 0.15 in,
// a printable width of 7.5 in between half-inch margins), and the printing family's events.
#include <gtest/gtest.h>

#include "platform/rtl/dates.h"
#include "selector/output/print_layout.h"
#include "selector/output/support/print_fakes.h"
#include "selector/output/support/quotation_fixture.h"

namespace selector {
namespace {

constexpr float kQuotationNear = 1e-4f;

class FakeQuotationPreview : public PrintPreviewWindow {
public:
    void ShowModal() override {
        Calls.push_back("ShowModal");
        if (OnShow) OnShow();
        if (WhileShown) WhileShown();
    }
    void Close() override { Calls.push_back("Close"); }
    void SetSize(int width, int height) override {
        Calls.push_back("SetSize " + std::to_string(width) + " " + std::to_string(height));
    }
    void SetCaption(const std::string& text) override { Calls.push_back("SetCaption " + text); }
    std::function<void()> WhileShown;
    std::vector<std::string> Calls;
};

class QuotationLayoutTest : public testing::QuotationTest {
protected:
    void SetUp() override {
        QuotationTest::SetUp();
        Main->PrintJob1 = &Job;
        Main->PreviewWindow1 = &Preview;
        Main->BindPrintEvents();
    }

    const TPrintItem& Item(const std::string& text) const {
        for (const TPrintItem& item : Document.Items)
            if (item.Kind == pkText && item.Text == text) return item;
        ADD_FAILURE() << "no text item " << text;
        static const TPrintItem none;
        return none;
    }
    int CountOf(const std::string& text) const {
        int count = 0;
        for (const TPrintItem& item : Document.Items) count += item.Kind == pkText && item.Text == text;
        return count;
    }
    static float RightEdge(const TPrintItem& item) { return item.X1 + 0.1f * static_cast<float>(item.Text.size()); }

    testing::FakePrintMeasure Job;
    FakeQuotationPreview Preview;
    PrintDocument Document;
    PrintDocumentScope Scope{Document};
};

TEST_F(QuotationLayoutTest, HeadingAndCompanyLines) {
    FillSummary(TwelveRows());
    Main->BuildQuotationPrint();
    EXPECT_EQ(PrnPageCount(), 1);
    // The title's top on the top margin.
    EXPECT_NEAR(Item("Quotation").Y1, 0.5f, kQuotationNear);
    EXPECT_NEAR(Item("Quotation").X1, 0.5f, kQuotationNear);
    // The company name's line bottom on the top margin, the other lines one line each below,
    // right-aligned at the right margin.
    const char* company[] = {"Orlumen Climate Ltd", "12 Mill Lane", "Eastfield", "Northshire", "NR1 2AB",
                             "United Kingdom", "01234 567890", "01234 567891", "sales@example.com", "www.example.com"};
    for (int i = 0; i < 10; ++i) {
        EXPECT_NEAR(Item(company[i]).Y1, 0.5f - 0.15f + 0.15f * i, kQuotationNear) << company[i];
        EXPECT_NEAR(RightEdge(Item(company[i])), 8.0f, kQuotationNear) << company[i];
    }
    // The three blocks start on one line, at 0, 2.5 and 5.5 in.
    EXPECT_NEAR(Item("Customer").X1, 0.5f, kQuotationNear);
    EXPECT_NEAR(Item("Site").X1, 3.0f, kQuotationNear);
    EXPECT_NEAR(Item("Project").X1, 6.0f, kQuotationNear);
    EXPECT_NEAR(Item("Customer").Y1, Item("Site").Y1, kQuotationNear);
    EXPECT_NEAR(Item("Customer").Y1, Item("Project").Y1, kQuotationNear);
    EXPECT_NEAR(Item("Harbour Offices").Y1, Item("Customer").Y1 + 0.15f * 1.5f, kQuotationNear);
    EXPECT_NEAR(Item("Office cooling").X1, 6.0f, kQuotationNear);
}

// The project date prints as a date in the short date format, under the title.
TEST_F(QuotationLayoutTest, ProjectDatePrintsAsADate) {
    FillSummary(TwelveRows());
    db::TDataSet& header = *Main->tbProjectHeader;
    header.Edit();
    header.FieldByName("ProjectDate")->SetAsInteger(46369 + rtl::kDateDelta);
    header.Post();
    Main->FShortDateFormat = "d.m.yyyy";
    Main->BuildQuotationPrint();
    EXPECT_NEAR(Item("13.12.2026").Y1, Item("Office cooling").Y1 + 0.15f, kQuotationNear);
    EXPECT_NEAR(Item("13.12.2026").X1, 6.0f, kQuotationNear);
}

TEST_F(QuotationLayoutTest, ColumnsAndPrices) {
    FillSummary(TwelveRows());
    Main->BuildQuotationPrint();
    // Row 2: 2 x 77.50.
    EXPECT_NEAR(RightEdge(Item("\xA3 77.50")), 0.5f + 5.87f, kQuotationNear);
    EXPECT_NEAR(RightEdge(Item("\xA3 155.00")), 8.0f, kQuotationNear);
    EXPECT_NEAR(Item("\xA3 155.00").Y1, Item("Room 2").Y1, kQuotationNear);
    EXPECT_NEAR(Item("Room 2").X1, 0.5f + 0.49f, kQuotationNear);
    EXPECT_NEAR(Item("Indoor unit QH-2").X1, 0.5f + 1.85f, kQuotationNear);
    EXPECT_NEAR(Item("Room 3").Y1, Item("Room 2").Y1 + 0.15f, kQuotationNear);
    // The heads: quantity centred in 0 .. 0.4, the price heads in 5.19 .. 5.92 and 5.98 .. 6.89.
    EXPECT_NEAR(Item("Qty").X1, 0.5f + (0.4f - 0.3f) / 2, kQuotationNear);
    // "Unit Price" is 1 in wide: cut to the 0.7 in that fit.
    EXPECT_NEAR(Item("Unit Pr").X1, 0.5f + 5.19f + (0.73f - 0.7f) / 2, kQuotationNear);
    EXPECT_EQ(CountOf("Total"), 1);
    EXPECT_NEAR(Item("Total").X1, 0.5f + 5.98f + (0.91f - 0.5f) / 2, kQuotationNear);
    // The grand total on the right margin.
    EXPECT_NEAR(RightEdge(Item("\xA3 3,020.00")), 8.0f, kQuotationNear);
    EXPECT_GT(Item("\xA3 3,020.00").Y1, Item("Room 12").Y1);
}

TEST_F(QuotationLayoutTest, TextsWiderThanTheirColumnAreCutQuantitiesNever) {
    FillSummary({{1000000, "A very long location name", std::string(40, 'd'), 1},
                 {5, "Hall", "Cassette", 1}});
    Main->BuildQuotationPrint();
    // 1.24 in holds twelve characters, 3.27 in thirty-two.
    EXPECT_EQ(CountOf("A very long "), 1);
    EXPECT_EQ(CountOf(std::string(32, 'd')), 1);
    // The quantity whole, centred on the middle of its 0.39 in column.
    EXPECT_NEAR(Item("1000000").X1, 0.5f + (0.39f - 0.7f) / 2, kQuotationNear);
    EXPECT_NEAR(Item("5").X1, 0.5f + (0.39f - 0.1f) / 2, kQuotationNear);
}

TEST_F(QuotationLayoutTest, LongSummaryGoesOnWithTheHeads) {
    std::vector<testing::QuotationRow> rows;
    for (int i = 0; i < 60; ++i) rows.push_back({1, "R" + std::to_string(i + 1), "Unit", 10});
    FillSummary(rows);
    Main->BuildQuotationPrint();
    EXPECT_EQ(PrnPageCount(), 2);
    EXPECT_EQ(Document.JobPageCount, 2);
    EXPECT_EQ(CountOf("Quotation"), 1);
    EXPECT_EQ(CountOf("Qty"), 2);
    // The last row of page 1 stands above the page's end (0.5 in above the bottom margin); page 2
    // begins with its font, the heads' fonts, their rule and the heads.
    int firstOnPage2 = 0;
    for (int i = 1; i <= 60; ++i)
        if (Item("R" + std::to_string(i)).Page == 2) {
            firstOnPage2 = i;
            break;
        }
    ASSERT_GT(firstOnPage2, 1);
    EXPECT_LE(Item("R" + std::to_string(firstOnPage2 - 1)).Y1 + 0.15f, 10.0f + kQuotationNear);
    std::vector<int32_t> kinds;
    for (const TPrintItem& item : Document.Items)
        if (item.Page == 2) kinds.push_back(item.Kind);
    ASSERT_GE(kinds.size(), 8u);
    const std::vector<int32_t> start = {pkFont, pkStyle, pkFont, pkStyle, pkFont, pkStyle, pkFont,
                                        pkStyle, pkLine, pkText};
    EXPECT_EQ(std::vector<int32_t>(kinds.begin(), kinds.begin() + 10), start);
    // The first row of page 2 follows the heads' second rule.
    float headsOnPage2 = 0;
    for (const TPrintItem& item : Document.Items)
        if (item.Page == 2 && item.Text == "Qty") headsOnPage2 = item.Y1;
    EXPECT_NEAR(Item("R" + std::to_string(firstOnPage2)).Y1, headsOnPage2 + 0.15f * 1.7f, kQuotationNear);
}

TEST_F(QuotationLayoutTest, EmptySummaryGivesHeadsAndTotals) {
    Main->BuildQuotationPrint();
    EXPECT_EQ(PrnPageCount(), 1);
    EXPECT_EQ(CountOf("Qty"), 1);
    EXPECT_EQ(CountOf("\xA3 0.00"), 1);
    int lines = 0;
    for (const TPrintItem& item : Document.Items) lines += item.Kind == pkLine;
    // Under the company, two around the heads, two around the total.
    EXPECT_EQ(lines, 5);
}

TEST_F(QuotationLayoutTest, NoPricesInPriceModeOne) {
    FillSummary(TwelveRows());
    PriceMode = pmNoPrices;
    Main->BuildQuotationPrint();
    PriceMode = pmAllPrices;
    for (const TPrintItem& item : Document.Items)
        EXPECT_EQ(item.Text.find('\xA3'), std::string::npos) << item.Text;
    EXPECT_EQ(CountOf("Total"), 0);
    EXPECT_EQ(CountOf("Unit Pr"), 0);
    EXPECT_EQ(CountOf("Room 12"), 1);
}

TEST(QuotationMoneyTest, FormatsByCountry) {
    EXPECT_EQ(TfrmMain::QuotationMoneyFormat("UK", "\xA3"), "\xA3 ###,###,###,##0.00");
    EXPECT_EQ(TfrmMain::QuotationMoneyFormat("GERMANY", "\x80"), "###,###,###,##0.00\x80");
    EXPECT_EQ(TfrmMain::QuotationMoneyFormat("germany", "\x80"), "\x80 ###,###,###,##0.00");
}

TEST_F(QuotationLayoutTest, TotalAsTheSummaryFooterShowsIt) {
    FillSummary(TwelveRows());
    Main->tbProjectSummary->First();
    Main->tbProjectSummary->Next();
    EXPECT_EQ(Main->ProjectSummaryTotalText(), "\xA3 3,020.00");
    // The summary stays on its row.
    EXPECT_EQ(Main->tbProjectSummary->FieldByName("Location")->AsString(), "Room 2");
    Main->FMoneyFormat = TfrmMain::MoneyDisplayFormat("GERMANY", "\x80");
    Main->FMoneySeparators = {'.', ','};
    EXPECT_EQ(Main->ProjectSummaryTotalText(), "3.020,00 \x80");
}

TEST_F(QuotationLayoutTest, PrintQuotationPreviewsAndRebuildsAfterAPrinterChange) {
    FillSummary(TwelveRows());
    int shows = 0;
    Preview.WhileShown = [&] {
        // The first time the user changes the printer; the layout is made again for it.
        if (++shows == 1) {
            Job.SetPortrait(false);
            Job.OnPrinterSetupChange();
        }
    };
    Main->TBItem12Click();
    const std::vector<std::string> calls = {"ShowModal", "SetSize 600 600", "SetCaption Print Preview", "Close",
                                            "ShowModal", "SetSize 600 600", "SetCaption Print Preview"};
    EXPECT_EQ(Preview.Calls, calls);
    // Laid out again in portrait, as the quotation always is.
    EXPECT_TRUE(Job.Portrait());
    EXPECT_EQ(Screen.Cursor(), TCursor::crDefault);
}

TEST_F(QuotationLayoutTest, DrawEventReplaysThePage) {
    Main->BuildQuotationPrint();
    testing::RecordingCanvas canvas;
    Job.OnDraw(1, canvas);
    ASSERT_FALSE(canvas.Calls.empty());
    EXPECT_EQ(canvas.Calls[0], "font Arial 10");
    EXPECT_EQ(canvas.Calls[2], "font Times New Roman 30");
    EXPECT_EQ(canvas.Calls[3], "text 300 300 Quotation");
}

TEST_F(QuotationLayoutTest, ExportAsksForTheFileAndWritesByOrientation) {
    std::vector<std::string> exports;
    bool writes = true;
    Main->OnExportPDF = [&](const std::string& file, int x, int y, float w, float h) {
        exports.push_back(file + " " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(w) + " " +
                          std::to_string(h));
        return writes;
    };
    View.FileAnswers = {"/tmp/a.pdf", std::nullopt, "/tmp/b.pdf", "/nowhere/c.pdf"};
    Preview.OnUserButton();
    Preview.OnUserButton();
    Job.SetPortrait(false);
    Preview.OnUserButton();
    writes = false;
    Preview.OnUserButton();
    const std::vector<std::string> expected = {"/tmp/a.pdf 1440 1440 8.500000 11.700000",
                                               "/tmp/b.pdf 1440 1440 11.700000 8.500000",
                                               "/nowhere/c.pdf 1440 1440 11.700000 8.500000"};
    EXPECT_EQ(exports, expected);
    ASSERT_EQ(View.FileDialogs.size(), 4u);
    EXPECT_EQ(View.FileDialogs[0].Filter, "Adobe Acrobat Files (.pdf)|*.pdf");
    EXPECT_EQ(View.FileDialogs[0].DefaultExt, "pdf");
    EXPECT_EQ(View.FileDialogs[0].Title, "Export print as PDF");
    ASSERT_EQ(View.Messages.size(), 1u);
    EXPECT_EQ(View.Messages[0].Text, "The file \"/nowhere/c.pdf\" cannot be written. PDF Export is not possible.");
    EXPECT_EQ(View.Messages[0].Type, mtError);
}

}  // namespace
}  // namespace selector
