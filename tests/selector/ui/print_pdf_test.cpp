// The printouts' PDF files read back by real readers: pdfinfo (pages, size), pdftotext (texts and
// money), pdffonts (embedded fonts) and pdftoppm (a page's pixels).
#include <gtest/gtest.h>

#include <QImage>
#include <QLocale>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "selector/output/print_layout.h"
#include "selector/output/support/quotation_fixture.h"
#include "selector/ui/print_job.h"
#include "selector/ui/print_pdf.h"
#include "selector/ui/settings_window.h"
#include "selector/ui/support/pdf_printing.h"
#include "selector/ui/support/pdf_readers.h"

namespace selector {
namespace {

using testing::PdfHas;
using testing::InfoField;
using testing::PageImage;
using testing::CommandOutput;

// The quotation on the Qt print job (A4 without a printer), written as the preview's button does.
class QuotationPdfTest : public testing::QuotationTest, protected testing::TPdfPrinting {
protected:
    // The base SetUp comes first, since Main is used right after it. The separators are pinned to
    // the C locale, so the amounts expected below do not change with the machine's regional
    // settings.
    void SetUp() override {
        QuotationTest::SetUp();
        Main->PrintJob1 = &Job;
        Main->FMoneySeparators = MoneySeparatorsOf(QLocale::c());
    }

    // Builds the printout anew on each call, so changes to the summary, the country or PriceMode
    // count if they are made before it. Calls that must leave several files need different names.
    std::string Export(const std::string& name = "quotation.pdf") {
        Main->BuildQuotationPrint();
        return WritePdf(name, 8.5f, 11.7f);
    }
    static std::string Text(const std::string& path, int page = 0) { return testing::PdfText(path, page); }
    static std::string Info(const std::string& path) { return CommandOutput("pdfinfo '" + path + "'"); }
};

TEST_F(QuotationPdfTest, FixtureQuotationReadBack) {
    FillSummary(TwelveRows());
    const std::string path = Export();
    const std::string info = Info(path);
    EXPECT_EQ(InfoField(info, "Pages"), "1");
    // 8.5 x 11.7 in; the writer keeps page sizes in whole points.
    EXPECT_EQ(InfoField(info, "Page size"), "612 x 842 pts");

    const std::string text = Text(path);
    for (const char* part : {"Quotation", "Orlumen Climate Ltd", "12 Mill Lane", "Eastfield", "Northshire", "NR1 2AB",
                             "United Kingdom", "01234 567890", "01234 567891", "sales@example.com", "www.example.com",
                             "Customer", "Harbour Offices", "Site", "Level 2 refit", "Project", "Office cooling", "Qty",
                             "Location", "Description", "Unit Price", "Total", "\xC2\xA3 67.50", "\xC2\xA3 155.00",
                             "\xC2\xA3 3,020.00"})
        EXPECT_TRUE(PdfHas(text, part)) << part << "\n" << text;
    for (int i = 1; i <= 12; ++i) {
        EXPECT_TRUE(PdfHas(text, "Room " + std::to_string(i))) << i;
        EXPECT_TRUE(PdfHas(text, "Indoor unit QH-" + std::to_string(i))) << i;
    }
    // The columns on one line: quantity, location, description, unit price, total.
    std::istringstream lines(text);
    bool rowSeen = false;
    for (std::string line; std::getline(lines, line);) {
        // The blank after the number would keep out Room 20 and the like.
        if (!PdfHas(line, "Room 2 ")) continue;
        rowSeen = true;
        // The first 2 in the line has to be the quantity. Were it missing, the first 2 would be
        // the one inside the location and the comparison would fail. The amounts follow from it: 2
        // x 77.50 = 155.00.
        EXPECT_LT(line.find('2'), line.find("Room 2"));
        EXPECT_LT(line.find("Room 2"), line.find("Indoor unit QH-2"));
        EXPECT_LT(line.find("Indoor unit QH-2"), line.find("77.50"));
        EXPECT_LT(line.find("77.50"), line.find("155.00"));
    }
    EXPECT_TRUE(rowSeen) << text;

    const std::string fonts = CommandOutput("pdffonts '" + path + "'");
    std::istringstream fontLines(fonts);
    std::string line;
    // pdffonts starts with a line of headings and a line of dashes; both are skipped so that only
    // fonts are counted.
    std::getline(fontLines, line);
    std::getline(fontLines, line);
    int count = 0;
    while (std::getline(fontLines, line)) {
        ++count;
        // name type encoding emb sub uni object: "yes" under emb.
        std::istringstream words(line);
        std::vector<std::string> columns{std::istream_iterator<std::string>(words), {}};
        ASSERT_GE(columns.size(), 5u) << line;
        // Counted from the right, because a type such as "CID TrueType" is two words. The object
        // ID is also two, number and generation, so the last five words are emb, sub, uni and the
        // ID's pair.
        EXPECT_EQ(columns[columns.size() - 5], "yes") << line;
    }
    EXPECT_GE(count, 2) << fonts;
    EXPECT_TRUE(PdfHas(fonts, "Liberation")) << fonts;
}

TEST_F(QuotationPdfTest, NoPricesInPriceModeOne) {
    FillSummary(TwelveRows());
    // PriceMode is global: it is set before the export builds the printout and put back before the
    // checks, so that later tests print prices again.
    PriceMode = pmNoPrices;
    const std::string text = Text(Export());
    PriceMode = pmAllPrices;
    EXPECT_FALSE(PdfHas(text, "\xC2\xA3")) << text;
    EXPECT_FALSE(PdfHas(text, "Unit Price"));
    EXPECT_FALSE(PdfHas(text, "Total"));
    EXPECT_TRUE(PdfHas(text, "Room 12"));
    EXPECT_TRUE(PdfHas(text, "Description"));
}

TEST_F(QuotationPdfTest, MoneyByCountryAndRegionalSettings) {
    FillSummary({{1, "Hall", "Cassette", 67.5}, {1, "Roof", "Outdoor unit", 1234.5}});
    struct Case {
        const char* Country;
        const char* Symbol;
        QLocale::Language Language;
        std::vector<std::string> Expected;
    };
    // Symbols go in as Windows-1252 bytes, 0xA3 and 0x80, and are expected back as UTF-8. The
    // country decides the place, the pound before the amount with a blank and the euro right
    // behind it; the locale alone decides the separators, so 1234.5 gives 1,234.50 or 1.234,50.
    const Case cases[] = {
        {"UK", "\xA3", QLocale::C, {"\xC2\xA3 67.50", "\xC2\xA3 1,234.50"}},
        {"UK", "\xA3", QLocale::German, {"\xC2\xA3 67,50", "\xC2\xA3 1.234,50"}},
        {"GERMANY", "\x80", QLocale::C, {"67.50\xE2\x82\xAC", "1,234.50\xE2\x82\xAC"}},
        {"GERMANY", "\x80", QLocale::German, {"67,50\xE2\x82\xAC", "1.234,50\xE2\x82\xAC"}},
    };
    int n = 0;
    for (const Case& c : cases) {
        Main->FCountry = c.Country;
        Main->FCurrencySymbol = c.Symbol;
        // The format is derived from the country and the symbol, so it has to be worked out again
        // whenever either changes, and before the export.
        Main->FMoneyFormat = TfrmMain::MoneyDisplayFormat(c.Country, c.Symbol);
        Main->FMoneySeparators = MoneySeparatorsOf(QLocale(c.Language));
        const std::string text = Text(Export("money" + std::to_string(++n) + ".pdf"));
        for (const std::string& money : c.Expected) EXPECT_TRUE(PdfHas(text, money)) << c.Country << " " << money << "\n" << text;
    }
}

TEST_F(QuotationPdfTest, LongDescriptionIsCut) {
    // Only the start of the text may show: it is neither shrunk to fit nor carried on to another
    // line.
    FillSummary({{1, "Hall", "Ceiling cassette with a description far too long for its column to hold whole", 10}});
    const std::string text = Text(Export());
    EXPECT_TRUE(PdfHas(text, "Ceiling cassette with")) << text;
    EXPECT_FALSE(PdfHas(text, "hold whole")) << text;
}

TEST_F(QuotationPdfTest, SixtyRowsGoOnAPageTwoThatStartsWithTheHeads) {
    std::vector<testing::QuotationRow> rows;
    // Each row is 1 x 10, so sixty of them make the 600.00 looked for on page 2.
    for (int i = 0; i < 60; ++i) rows.push_back({1, "Room " + std::to_string(i + 1), "Unit", 10});
    FillSummary(rows);
    const std::string path = Export();
    EXPECT_EQ(InfoField(Info(path), "Pages"), "2");
    const std::string page2 = Text(path, 2);
    std::istringstream lines(page2);
    std::string first;
    // Skips to the first line with any text. The form feed counts as blank because pdftotext puts
    // one between pages.
    while (std::getline(lines, first) && first.find_first_not_of(" \f") == std::string::npos) {
    }
    EXPECT_TRUE(PdfHas(first, "Qty") && PdfHas(first, "Location") && PdfHas(first, "Unit Price")) << page2;
    EXPECT_TRUE(PdfHas(page2, "Room 60"));
    // The company block belongs to page 1 and is not repeated; the column heads are.
    EXPECT_FALSE(PdfHas(page2, "Orlumen Climate Ltd"));
    EXPECT_TRUE(PdfHas(page2, "\xC2\xA3 600.00"));
}

TEST_F(QuotationPdfTest, EmptySummaryPrintsHeadsAndTotals) {
    // FillSummary is not called here, so the summary has no rows and the total comes to 0.00.
    const std::string text = Text(Export());
    EXPECT_TRUE(PdfHas(text, "Quotation"));
    EXPECT_TRUE(PdfHas(text, "Qty"));
    EXPECT_TRUE(PdfHas(text, "\xC2\xA3 0.00")) << text;
    EXPECT_FALSE(PdfHas(text, "Room"));
}

TEST_F(QuotationPdfTest, LargeQuantityPrintedWhole) {
    FillSummary({{1000000, "Store", "Filter", 1}});
    const std::string text = Text(Export());
    // The quantity has no thousands separators, unlike the money, so this cannot match the row's
    // total of 1,000,000.00.
    EXPECT_TRUE(PdfHas(text, "1000000 ")) << text;
}

TEST_F(QuotationPdfTest, RuleUnderTheCompanySpansThePrintableWidth) {
    FillSummary(TwelveRows());
    const std::string path = Export();
    const QImage page = PageImage(path, Scratch.Path);
    ASSERT_FALSE(page.isNull());
    // The first row from the top with a dark run longer than half the page.
    const int end = static_cast<int>(std::lround(50 + 100 * Job.PageWidth() / Job.PixelsPerInchX() - 100));
    // At 100 pixels per inch the rule starts at 50, half an inch in, and ends half an inch before
    // the right edge of the job's page. For a page 8.27 in wide that is 50 + 827 - 100 = 777, even
    // though the exported page is 8.5 in wide.
    for (int y = 0; y < page.height(); ++y) {
        int first = -1, last = -1;
        for (int x = 0; x < page.width(); ++x)
            if (qGray(page.pixel(x, y)) < 200) {
                if (first < 0) first = x;
                last = x;
            }
        // Counts unbroken dark pixels from the first one. A line of text may reach across the
        // page, but its gaps end the run early; in a blank row first stays -1 and the run is 0.
        int run = 0;
        for (int x = first; first >= 0 && x <= last && qGray(page.pixel(x, y)) < 200; ++x) ++run;
        if (run < page.width() / 2) continue;
        EXPECT_NEAR(first, 50, 2) << "row " << y;
        EXPECT_NEAR(first + run - 1, end, 2) << "row " << y;
        // Below the company block: under its tenth line, above the customer block.
        return;
    }
    // Reached only when no row had a long enough run, since the first one found returns above.
    ADD_FAILURE() << "no rule";
}

TEST_F(QuotationPdfTest, FileThatCannotBeWrittenGivesFailure) {
    // Built directly instead of through Export, because the target has to lie in a folder that
    // does not exist.
    Main->BuildQuotationPrint();
    const std::string path = Scratch.Path + "missing/folder/quotation.pdf";
    EXPECT_FALSE(PrnExportPDF(path, 1440, 1440, 8.5f, 11.7f));
    EXPECT_FALSE(std::ifstream(path).good());
}

// A document of the engine's own: three pages, each in another font, on a landscape page.
class PrintPdfTest : public ::testing::Test, protected testing::TPdfPrinting {
protected:
    // Screen outlives the test, so a cursor left changed would carry over into the next one.
    void TearDown() override { Screen.SetCursor(TCursor::crDefault); }
};

TEST_F(PrintPdfTest, LandscapePagesInOrderEachInItsFont) {
    PrnBeginDoc(Job, false, 0.5f, 0.5f, 0.5f, 0.5f);
    PrnSetFont("TNR", 12);
    PrnText(2, "first page", "L", 0, -1, false);
    PrnNewPage();
    PrnSetFont("C", 12);
    PrnText(2, "second page", "L", 0, -1, false);
    PrnNewPage();
    // No font is set for this page: it goes on with the one chosen on page 2, hence LiberationMono
    // twice in the list below.
    PrnText(2, "third page", "L", 0, -1, false);
    // Added by hand after the third page's text, so it is the last item in Document; the erase
    // further down relies on that order.
    TPrintItem& rotated = Document.Items.emplace_back();
    rotated.Kind = pkText270;
    rotated.Page = 3;
    rotated.Text = "sideways";
    rotated.X1 = 3;
    rotated.Y1 = 3;
    PrnEndDoc();
    EXPECT_FALSE(Job.Portrait());

    const std::string path = Scratch.Path + "three.pdf";
    ASSERT_TRUE(PrnExportPDF(path, 1440, 1440, 11.7f, 8.5f));
    const std::string info = CommandOutput("pdfinfo '" + path + "'");
    EXPECT_EQ(InfoField(info, "Pages"), "3");
    EXPECT_EQ(InfoField(info, "Page size"), "842 x 612 pts");
    const char* texts[] = {"first page", "second page", "third page"};
    const char* fonts[] = {"LiberationSerif", "LiberationMono", "LiberationMono"};
    for (int page = 1; page <= 3; ++page) {
        // The same number as first and last page limits both tools to a single page.
        const std::string range = " -f " + std::to_string(page) + " -l " + std::to_string(page) + " '" + path + "'";
        const std::string text = CommandOutput("pdftotext" + range + " -");
        EXPECT_TRUE(PdfHas(text, texts[page - 1])) << page << text;
        // The rotated item must not turn up among the texts read from the file; the replay at the
        // end covers it.
        EXPECT_FALSE(PdfHas(text, "sideways")) << page;
        const std::string used = CommandOutput("pdffonts" + range);
        EXPECT_TRUE(PdfHas(used, fonts[page - 1])) << page << used;
    }
    // A page may list only the fonts it uses, so the first page's serif must not appear on the
    // second.
    EXPECT_FALSE(PdfHas(CommandOutput("pdffonts -f 2 -l 2 '" + path + "'"), "LiberationSerif"));

    // The preview's replay draws the rotated text.
    QImage image(1200, 1200, QImage::Format_RGB32);
    image.fill(Qt::white);
    {
        // The inner block ends the painter before the image's pixels are read.
        QPainter painter(&image);
        TQtPrintCanvas canvas(painter);
        Document.Items.erase(Document.Items.end() - 2);  // the third page's text: only the rotated one is left
        PrnRenderPage(3, canvas, 100, 100);
    }
    // Each comparison adds 1 for a dark pixel. With the third page's other text erased, more than
    // 20 of them show that the rotated text was drawn, without tying the test to the shapes of its
    // letters.
    int dark = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) dark += qGray(image.pixel(x, y)) < 128;
    EXPECT_GT(dark, 20);
}

}  // namespace
}  // namespace selector
