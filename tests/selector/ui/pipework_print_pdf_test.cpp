// The pipework printout on the Qt print job (A4 landscape to PDF without a printer), exported as
// the preview's button does and read back with pdfinfo, pdftotext page by page and pdftoppm.
#include <gtest/gtest.h>

#include <QImage>
#include <algorithm>
#include <cmath>

#include "selector/output/print_layout.h"
#include "selector/output/support/pipework_print_fixture.h"
#include "selector/ui/print_job.h"
#include "selector/ui/print_pdf.h"
#include "selector/ui/support/pdf_printing.h"
#include "selector/ui/support/pdf_readers.h"

namespace selector {
namespace {

using testing::PdfHas;
using testing::InfoField;
using testing::PdfText;
using testing::CommandOutput;

class PipeworkPdfTest : public testing::PipeworkPrintTest, protected testing::TPdfPrinting {
protected:
    void SetUp() override {
        PipeworkPrintTest::SetUp();
        Main->PrintJob1 = &Job;
    }
    std::string Export(const std::string& name) {
        Main->BuildPipeworkPrint();
        return WritePdf(name, 11.7f, 8.5f);
    }
    // A pipe size of our own with this ID.
    int Size(int id, const std::string& si) {
        AddRow("pipeSizes", {{"ID", db::Variant(int64_t{id})}, {"SI", db::Variant(si)}});
        return id;
    }
};

TEST_F(PipeworkPdfTest, NarrowSystemIsTheDrawingAndTheKey) {
    const int s = AddSystem("RE1B", "QO-8RE1HDD");
    const int p = AddPipe(s, "1", 10);
    const int u = AddUnit(s, "QH-25GR1E", "2", "Hall");
    SetPipeEnd(p, 1, u);
    SetRow("pipe", p, {{"liquid", db::Variant(int64_t{Size(90, "6.4mm")})}, {"gas", db::Variant(int64_t{Size(91, "12.7mm")})}});
    Refresh(s);
    const std::string path = Export("narrow.pdf");
    const std::string info = CommandOutput("pdfinfo '" + path + "'");
    EXPECT_EQ(InfoField(info, "Pages"), "2");
    // 11.7 x 8.5 in; the writer keeps page sizes in whole points.
    EXPECT_EQ(InfoField(info, "Page size"), "842 x 612 pts");

    const std::string page1 = PdfText(path, 1);
    const std::string date = Main->DateText(*Main->tbProjectHeader->FieldByName("ProjectDate"));
    ASSERT_FALSE(date.empty());
    for (const std::string& part : {std::string("Harbour Offices"), date, std::string("/projects/harbour.kes"),
                                    std::string("Orlumen Design v1.26"), std::string("Page 1 of 2"),
                                    std::string("QH-25GR"), std::string("Hall")})
        EXPECT_TRUE(PdfHas(page1, part)) << part << "\n" << page1;
    EXPECT_FALSE(PdfHas(page1, "Liquid")) << page1;
    const std::string page2 = PdfText(path, 2);
    EXPECT_TRUE(PdfHas(page2, "Page 2 of 2")) << page2;
    // (The reader's layout joins the two blanks between the sizes.)
    EXPECT_TRUE(PdfHas(page2, "1   Liquid 6.4mm Gas 12.7mm")) << page2;
    EXPECT_FALSE(PdfHas(page2, "QH-25GR")) << page2;

    // Page 1 at 100 pixels per inch: the page is wider than the A4 layout; the border starts a
    // quarter inch in, and nothing is drawn right of the layout's printable width.
    const QImage image = testing::PageImage(path, Scratch.Path);
    ASSERT_EQ(image.width(), 1170);
    ASSERT_EQ(image.height(), 850);
    const auto dark = [&image](int x, int y) { return qGray(image.pixel(x, y)) < 160; };
    int left = -1, top = -1;
    for (int x = 0; x < 100 && left < 0; ++x)
        if (dark(x, 400)) left = x;
    for (int y = 0; y < 100 && top < 0; ++y)
        if (dark(600, y)) top = y;
    EXPECT_NEAR(left, 25, 1);
    EXPECT_NEAR(top, 25, 1);
    const int right = static_cast<int>(std::lround(100 * (Job.PageWidth() / Job.PixelsPerInchX() - 0.25)));
    int rightmost = -1;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (dark(x, y)) rightmost = std::max(rightmost, x);
    EXPECT_NEAR(rightmost, right, 2);
    EXPECT_LT(rightmost, 1170 - 20);
}

// Three strips: a branch run from a joint on the first to a joint on the third, a header over
// the first strip edge, an HR box on the second.
TEST_F(PipeworkPdfTest, WideDiagramContinuesAcrossThePages) {
    const int s = AddSystem("RE1B", "QO-8RE1HDD");
    const int run = AddPipe(s, "77", 20);
    const int j1 = AddJoint(s, "J1", run, 0);
    const int j2 = AddJoint(s, "J2");
    SetPipeEnd(run, 2, j2);
    const int header = AddHeader(s, "HDR", 4);
    const int hr = AddHR(s, "HRB");
    SelectSystem(s);
    ClearObjects();
    Put(Object(otBranchJoint, 500, 200, 500, 200, j1, "J1"));
    Put(Object(otPipe, 510, 200, 2090, 200, run, "77"));
    Put(Object(otBranchJoint, 2100, 200, 2100, 200, j2, "J2"));
    Put(Object(otHeader, 880, 400, 1100, 410, header, "HDR"));
    Put(Object(otHRBox, 1300, 500, 1400, 540, hr, "HRB"));
    const std::string path = Export("wide.pdf");
    EXPECT_EQ(InfoField(CommandOutput("pdfinfo '" + path + "'"), "Pages"), "4");
    std::string pages[5];
    for (int page = 1; page <= 4; ++page) {
        pages[page] = PdfText(path, page);
        EXPECT_TRUE(PdfHas(pages[page], "Page " + std::to_string(page) + " of 4")) << pages[page];
        EXPECT_TRUE(PdfHas(pages[page], "Harbour Offices")) << page;
    }
    for (int page = 1; page <= 3; ++page) EXPECT_TRUE(PdfHas(pages[page], "77")) << page << "\n" << pages[page];
    EXPECT_TRUE(PdfHas(pages[1], "HDR")) << pages[1];
    EXPECT_TRUE(PdfHas(pages[2], "HDR")) << pages[2];
    EXPECT_FALSE(PdfHas(pages[3], "HDR"));
    EXPECT_TRUE(PdfHas(pages[2], "HRB")) << pages[2];
    EXPECT_TRUE(PdfHas(pages[1], "J1"));
    EXPECT_TRUE(PdfHas(pages[3], "J2"));
}

// Combined outdoor units: the R410A texts on page 1 and the joint kit in the key without its label.
TEST_F(PipeworkPdfTest, CombinedOutdoorUnitsListTheirJointKit) {
    struct Case {
        const char* Type;
        const char* Model;
        const char* Kit;
        bool Texts;
    };
    const Case cases[] = {{"RE3", "DT-34RE3", "QI-48DX1DZ", true},
                          {"RV3", "DT-22RV3", "QI-32DX3DZ", true},
                          {"RV3", "QO-12RV3", "", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Model);
        Refresh(AddSystem(c.Type, c.Model));
        const std::string path = Export(std::string(c.Model) + ".pdf");
        const std::string page1 = PdfText(path, 1);
        const std::string key = PdfText(path, 2);
        if (*c.Kit != 0) {
            EXPECT_TRUE(PdfHas(key, c.Kit)) << key;
        }
        EXPECT_EQ(PdfHas(key, "QI-"), *c.Kit != 0) << key;
        EXPECT_FALSE(PdfHas(page1 + key, "9999")) << key;
        EXPECT_EQ(PdfHas(page1, "Link 6.4mm"), c.Texts) << page1;
        for (const char* text : {"Combined unit", "modules joined", "on site"})
            EXPECT_EQ(PdfHas(page1, text), c.Texts) << text << "\n" << page1;
    }
}

}  // namespace
}  // namespace selector
