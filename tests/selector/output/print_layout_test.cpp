// The print-layout engine on a print job of round figures: where the layout operations put their
// items, and what a replay draws.
#include <gtest/gtest.h>

#include "selector/output/print_layout.h"
#include "selector/output/support/print_fakes.h"
#include "selector/shell/globals.h"

namespace selector {
namespace {

using testing::FakePrintMeasure;
using testing::RecordingCanvas;

// One ten-thousandth of an inch is 0.06 of a pixel at 600 dpi: wide enough for float sums of
// inches, far too narrow to hide a shift that would show on paper.
constexpr float kLayoutNear = 1e-4f;

class PrintLayoutTest : public ::testing::Test {
protected:
    // PrnBeginDoc turns the global cursor into an hourglass and PrnEndDoc turns it back. Many
    // tests stop after the layout without PrnEndDoc, so the reset here keeps the hourglass from
    // leaking into the next test.
    void TearDown() override { Screen.SetCursor(TCursor::crDefault); }

    // A document with margins of 0.5 in (printable 7.5 x 10 in) and lines 0.15 in high.
    void Begin() {
        // PrnBeginDoc starts with a line spacing of 1.3. Setting it to 1 afterwards makes each
        // line step a plain 0.15 in, which the expected positions below count on.
        PrnBeginDoc(Job, true, 0.5f, 0.5f, 0.5f, 0.5f);
        PrnSetLineSpacing(1.0f);
    }
    // The pointers lead into Document.Items, so fetch them anew after the list is cleared or
    // another layout call has added to it.
    std::vector<const TPrintItem*> ItemsOf(int32_t kind) const {
        std::vector<const TPrintItem*> items;
        for (const TPrintItem& item : Document.Items)
            if (item.Kind == kind) items.push_back(&item);
        return items;
    }
    std::vector<std::string> Texts() const {
        std::vector<std::string> texts;
        for (const TPrintItem* item : ItemsOf(pkText)) texts.push_back(item->Text);
        return texts;
    }

    FakePrintMeasure Job;
    PrintDocument Document;
    // The Prn functions take no document argument; the scope ties them to Document, where the
    // tests read the results. It must stay declared after Document, since members are built in
    // this order and destroyed in reverse.
    PrintDocumentScope Scope{Document};
};

TEST_F(PrintLayoutTest, BeginDocSetsTheStartAndTheMeasures) {
    // The margins differ so that a mix-up shows: the first two come off the width (11 - 1.5), the
    // last two off the height (8.5 - 1), and the third is the top margin.
    PrnBeginDoc(Job, false, 1, 0.5f, 0.25f, 0.75f);
    EXPECT_EQ(Screen.Cursor(), TCursor::crHourGlass);
    EXPECT_FALSE(Job.IsPortrait);
    // With true the position counts from the paper's edge: the top margin plus one line at the
    // starting spacing, 0.25 + 0.195 = 0.445 in.
    EXPECT_NEAR(PrnGetY(true), 0.25f + 0.15f * 1.3f, kLayoutNear);
    // A new document already holds a font and a style item. Replays of page 1 therefore begin with
    // two calls, which is why later tests look at canvas.Calls from index 2 on.
    ASSERT_EQ(Document.Items.size(), 2u);
    EXPECT_EQ(Document.Items[0].Kind, pkFont);
    EXPECT_EQ(Document.Items[0].FontName, "Arial");
    EXPECT_EQ(Document.Items[0].FontSize, 10);
    EXPECT_EQ(Document.Items[1].Kind, pkStyle);
    EXPECT_EQ(Document.Items[1].Style, "");
    EXPECT_NEAR(PrnPrintableWidth(), 11 - 1.5f, kLayoutNear);
    EXPECT_NEAR(PrnPrintableHeight(), 8.5f - 1, kLayoutNear);
    EXPECT_NEAR(PrnTextWidth("abc"), 0.3f, kLayoutNear);
    PrnEndDoc();
    EXPECT_EQ(Screen.Cursor(), TCursor::crDefault);
}

TEST_F(PrintLayoutTest, ADocumentWithoutNewPageHasOnePage) {
    Begin();
    PrnText(2, "one", "L", 0, -1, false);
    PrnEndDoc();
    EXPECT_EQ(PrnPageCount(), 1);
    EXPECT_EQ(Document.JobPageCount, 1);
}

// A page can be replayed alone, so it may not depend on the font set on an earlier page.
// PrnNewPage has to repeat font and style as the first items of the new page.
TEST_F(PrintLayoutTest, PageTwoBeginsWithTheFontAndStyleInForce) {
    Begin();
    PrnSetFont("TNR", 14);
    PrnSetFontStyle("bu");
    PrnText(2, "first", "L", 0, -1, false);
    PrnNewPage();
    PrnText(2, "second", "L", 0, -1, false);
    PrnEndDoc();
    EXPECT_EQ(Document.JobPageCount, 2);
    std::vector<const TPrintItem*> page2;
    for (const TPrintItem& item : Document.Items)
        if (item.Page == 2) page2.push_back(&item);
    ASSERT_EQ(page2.size(), 3u);
    EXPECT_EQ(page2[0]->Kind, pkFont);
    EXPECT_EQ(page2[0]->FontName, "Times New Roman");
    EXPECT_EQ(page2[0]->FontSize, 14);
    EXPECT_EQ(page2[1]->Kind, pkStyle);
    // The style was set as "bu" but reads "BU" here: the new page writes the letters afresh from
    // the style in force, while PrnSetFontStyle stores the string as it was given.
    EXPECT_EQ(page2[1]->Style, "BU");
    EXPECT_EQ(page2[2]->Text, "second");

    // Page 2 replayed alone is in its own font.
    RecordingCanvas canvas;
    PrnRenderPage(2, canvas, 600, 600);
    const std::vector<std::string> expected = {"font Times New Roman 14", "style BU-", "text 300 300 second"};
    EXPECT_EQ(canvas.Calls, expected);
}

TEST_F(PrintLayoutTest, FontAliasesAndStyleLetters) {
    Begin();
    // Aliases match in either case, as "a" and "c" show. A name that is no alias, such as "Tahoma"
    // or the near miss "TN", goes through unchanged.
    const std::pair<const char*, const char*> aliases[] = {
        {"TNR", "Times New Roman"}, {"a", "Arial"},      {"H", "Haettenschweiler"}, {"c", "Courier New"},
        {"V", "Verdana"},           {"cphn", "Square 721 Bold BT"}, {"Tahoma", "Tahoma"}, {"TN", "TN"},
    };
    for (const auto& [alias, name] : aliases) {
        PrnSetFont(alias, 9);
        EXPECT_EQ(Document.Items.back().FontName, name) << alias;
        // The job must get the resolved name too, because text widths are measured with the job's
        // font; otherwise layout and replay would use different fonts.
        EXPECT_EQ(Job.Font, std::string(name) + " 9") << alias;
    }
    PrnSetFontStyle("xiBy");
    // "TN" 9 is still in force from the last alias. Of "xiBy" only i and B count, in either case;
    // the unknown letters are ignored but stay in the stored style.
    EXPECT_EQ(Job.Font, "TN 9 B I");
    EXPECT_TRUE(Document.Bold && Document.Italic && !Document.Underline);
    EXPECT_EQ(Document.Items.back().Style, "xiBy");
}

TEST_F(PrintLayoutTest, TextPositionsByAlignment) {
    Begin();
    struct Case {
        const char* Align;
        const char* Text;
        float X;
        float MaxWidth;
        float X1;
        const char* Stored;
    };
    // X1 is worked out from the 0.5 in margin and 0.1 in per character. For " ab " centred in 1 in
    // from x = 1, the trimmed text is 0.2 in wide, so it starts (1 - 0.2) / 2 = 0.4 in after 1.5.
    // A MaxWidth of -1 means no limit.
    const Case cases[] = {
        {"L", "  ab", 1, -1, 1.5f, "ab"},          // leading blanks trimmed
        {"R", "ab  ", 3, -1, 3.5f - 0.2f, "ab"},   // right edge at x
        {"C", "ab", 0, 0.4f, 0.5f + 0.1f, "ab"},   // centred in the first 0.4 in
        {"C", " ab ", 1, 1, 1.5f + 0.4f, "ab"},
        {"P", "ab", 1, -1, 0.5f + 7.5f - 1 - 0.2f, "ab"},  // right edge 1 in in from the right margin
        {"L", "abcd", -1, -1, 0.5f + 3.75f - 0.2f, "abcd"},  // x < 0 centres between the margins
        {"X", " ab", 1, -1, 1.5f, " ab"},          // any other letter: left, nothing trimmed
    };
    for (const Case& c : cases) {
        PrnText(1, c.Text, c.Align, c.X, c.MaxWidth, false);
        const TPrintItem& item = Document.Items.back();
        EXPECT_NEAR(item.X1, c.X1, kLayoutNear) << c.Align << " '" << c.Text << "'";
        EXPECT_EQ(item.Text, c.Stored) << c.Align << " '" << c.Text << "'";
        // Y1 is the top of the line while the current position is its bottom, hence one line
        // height between them.
        EXPECT_NEAR(item.Y1, PrnGetY(true) - 0.15f, kLayoutNear);
    }
}

TEST_F(PrintLayoutTest, CarriageReturnsSplitTheText) {
    Begin();
    // Read before the call: mode 1 puts the first part on the current line without stepping down,
    // and each further part goes one line lower.
    const float y = PrnGetY(true);
    PrnText(1, "a\rb", "L", 1, -1, false);
    ASSERT_EQ(ItemsOf(pkText).size(), 2u);
    const TPrintItem& a = *ItemsOf(pkText)[0];
    const TPrintItem& b = *ItemsOf(pkText)[1];
    EXPECT_EQ(a.Text, "a");
    EXPECT_EQ(b.Text, "b");
    EXPECT_NEAR(a.X1, b.X1, kLayoutNear);
    EXPECT_NEAR(a.Y1, y - 0.15f, kLayoutNear);
    EXPECT_NEAR(b.Y1, a.Y1 + 0.15f, kLayoutNear);

    Document.Items.clear();
    // An empty part between two returns keeps its line as an empty item, but a return at the very
    // end adds none.
    PrnText(1, "a\r\rb\r", "L", 1, -1, false);
    EXPECT_EQ(Texts(), (std::vector<std::string>{"a", "", "b"}));
    // A line feed is a character like any other.
    Document.Items.clear();
    PrnText(1, "a\nb", "L", 1, -1, false);
    EXPECT_EQ(Texts(), (std::vector<std::string>{"a\nb"}));
}

TEST_F(PrintLayoutTest, TextWiderThanMaxWidthIsCutFromTheEnd) {
    Begin();
    PrnText(1, "abcdefghijklmno", "L", 0, 1.0f, false);
    EXPECT_EQ(Document.Items.back().Text, "abcdefghij");
    // Not even one character fits in 0.05 in. The item is still added, with an empty text.
    PrnText(1, "abcdefghijklmno", "L", 0, 0.05f, false);
    EXPECT_EQ(Document.Items.back().Text, "");
    PrnText(1, "abcdefghijklmno", "L", 0, -1, false);
    EXPECT_EQ(Document.Items.back().Text, "abcdefghijklmno");
}

// Mode 2 normally steps down one line before it prints. Right after a page break that step must
// not leave a gap, so the top of the first line lies exactly on the margin.
TEST_F(PrintLayoutTest, ModeTwoRightAfterNewPageStandsOnTheTopMargin) {
    Begin();
    PrnText(2, "x", "L", 0, -1, false);
    PrnNewPage();
    PrnText(2, "top", "L", 0, -1, false);
    EXPECT_EQ(Document.Items.back().Page, 2);
    EXPECT_NEAR(Document.Items.back().Y1, 0.5f, kLayoutNear);
}

TEST_F(PrintLayoutTest, PageBreakWhenThreeLinesWouldOverflow) {
    Begin();
    // The printable height is 10 in; three lines are 0.45 in.
    PrnSetY(true, 9.5f);
    PrnText(1, "fits", "L", 0, -1, true);
    EXPECT_EQ(PrnPageCount(), 1);
    PrnSetY(true, 9.6f);
    PrnText(1, "breaks", "L", 0, -1, true);
    EXPECT_EQ(PrnPageCount(), 2);
    EXPECT_EQ(Document.Items.back().Page, 2);
}

// The final argument is the depth at which a paragraph breaks the page. The 100 in used here is
// below the end of the paper, so only width and line limit act.
TEST_F(PrintLayoutTest, ParagraphWrapsWordsAndLimitsLines) {
    Begin();
    // 1 in holds ten characters.
    PrnParagraphMaxLines(1, "aaaa bbbb cccc dddd", "L", 0, 1.0f, -1, false, nullptr, -1, 100);
    EXPECT_EQ(Texts(), (std::vector<std::string>{"aaaa bbbb", "cccc dddd"}));

    Document.Items.clear();
    // The limit of one line drops the remaining words; they are not squeezed into the last line.
    PrnParagraphMaxLines(1, "aaaa bbbb cccc dddd", "L", 0, 1.0f, 1, false, nullptr, -1, 100);
    EXPECT_EQ(Texts(), (std::vector<std::string>{"aaaa bbbb"}));

    Document.Items.clear();
    PrnParagraphMaxLines(1, std::string(30, 'w'), "L", 0, 1.0f, -1, false, nullptr, -1, 100);
    EXPECT_EQ(Texts(), (std::vector<std::string>(3, std::string(10, 'w'))));

    // A long word after a short one goes on the short one's line and breaks between characters.
    Document.Items.clear();
    PrnParagraphMaxLines(1, "ab " + std::string(12, 'w'), "L", 0, 1.0f, -1, false, nullptr, -1, 100);
    EXPECT_EQ(Texts(), (std::vector<std::string>{"ab wwwwwww", "wwwww"}));

    // Carriage returns: each part wrapped on its own, the limit counting lines of all parts.
    Document.Items.clear();
    PrnParagraphMaxLines(1, "one\rtwo\rthree", "L", 0, 1.0f, 2, false, nullptr, -1, 100);
    EXPECT_EQ(Texts(), (std::vector<std::string>{"one", "two"}));
}

TEST_F(PrintLayoutTest, ParagraphLinesFollowOneLineApart) {
    Begin();
    const float y = PrnGetY(true);
    PrnParagraphMaxLines(1, "aaaa bbbb cccc dddd eeee", "L", 0, 1.0f, -1, false, nullptr, -1, 100);
    const auto texts = ItemsOf(pkText);
    ASSERT_EQ(texts.size(), 3u);
    for (size_t i = 0; i < texts.size(); ++i) EXPECT_NEAR(texts[i]->Y1, y - 0.15f + 0.15f * i, kLayoutNear);
}

TEST_F(PrintLayoutTest, ParagraphBreaksThePageAtTheLimit) {
    Begin();
    int newPages = 0;
    // Room for two lines above 0.35 in: the third goes to the next page, 1 in below its top margin.
    PrnSetY(true, 0);
    // From y = 0 the line bottoms fall at 0.15, 0.30 and 0.45 in; the third passes 0.35. The
    // callback runs once for the page break, and the 1 before the limit is the distance from the
    // top margin where the text goes on.
    PrnParagraphMaxLines(2, "aaaa bbbb cccc dddd eeee", "L", 0, 1.0f, -1, true, [&] { ++newPages; }, 1, 0.35f);
    const auto texts = ItemsOf(pkText);
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(newPages, 1);
    EXPECT_EQ(texts[1]->Page, 1);
    EXPECT_EQ(texts[2]->Page, 2);
    EXPECT_NEAR(texts[2]->Y1, 0.5f + 1, kLayoutNear);
}

TEST_F(PrintLayoutTest, LinesStoreInchesAndReplayInPixels) {
    Begin();
    // The first argument says whether the margins are added, so the same line ends at 1.5 in or at
    // 1 in. The width is given in millimetres and stored in inches: 0.3 / 25.4 = 0.011811, or 7
    // pixels at 600 dpi.
    PrnLine(true, 0, 0, 1, 2, 0.3f);
    PrnLine(false, 0, 0, 1, 2, 0.3f);
    const auto lines = ItemsOf(pkLine);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NEAR(lines[0]->Width, 0.0118110f, 1e-6f);
    EXPECT_NEAR(lines[0]->X2, 1.5f, kLayoutNear);
    EXPECT_NEAR(lines[1]->X2, 1.0f, kLayoutNear);
    RecordingCanvas canvas;
    PrnRenderPage(1, canvas, 600, 600);
    EXPECT_EQ(canvas.Calls[2], "pen 0 7");
    EXPECT_EQ(canvas.Calls[3], "line 300 300 900 1500");
    EXPECT_EQ(canvas.Calls[5], "line 0 0 600 1200");
}

TEST_F(PrintLayoutTest, PageNumbersThroughTheTemplate) {
    Begin();
    PrnPageNumber("Page", "of", 6, 9);
    PrnNewPage();
    PrnPageNumber("Page", "of", 6, 9);
    // The alignment is changed on the stored item, which works only while the page number is the
    // last item added. The text is put together at replay, since the total of 3 is not known when
    // page 2 is laid out.
    Document.Items.back().Align = "R";
    PrnNewPage();
    PrnEndDoc();
    RecordingCanvas canvas;
    PrnRenderPage(2, canvas, 600, 600);
    // "Page 2 of 3" is 1.1 in wide: its right edge at 6.5 in.
    EXPECT_EQ(canvas.Calls.back(), "text " + std::to_string((65 - 11) * 60) + " 5700 Page 2 of 3");
    canvas.Calls.clear();
    PrnRenderPage(1, canvas, 600, 600);
    EXPECT_EQ(canvas.Calls.back(), "text 3900 5700 Page 1 of 3");

    TPrintItem item;
    // For a page number item FontSize is no size: with no other template set, 1 gives the page
    // alone and 2 adds the total.
    item.FontSize = 1;
    EXPECT_EQ(PrnPageNumberText(item, 2), "Page 2");
    item.FontSize = 2;
    EXPECT_EQ(PrnPageNumberText(item, 2), "Page 2 of 3");
}

TEST_F(PrintLayoutTest, BoxWithCaptionStandsOnTheTopEdge) {
    Begin();
    // A position away from the box shows that drawing the caption, which needs a line position of
    // its own, leaves the caller's position as it was.
    PrnSetY(true, 4);
    PrnBox("Cap", 1, 2, 5, 3, 0.2f);
    EXPECT_NEAR(PrnGetY(false), 4, kLayoutNear);
    const auto lines = ItemsOf(pkLine);
    ASSERT_EQ(lines.size(), 5u);
    // Left, bottom, right, the top edge up to x1 + 0.2, the rest after the caption.
    EXPECT_NEAR(lines[3]->X1, 1.5f, kLayoutNear);
    EXPECT_NEAR(lines[3]->X2, 1.7f, kLayoutNear);
    EXPECT_NEAR(lines[4]->X1, 1.7f + 0.3f, kLayoutNear);
    EXPECT_NEAR(lines[4]->X2, 5.5f, kLayoutNear);
    EXPECT_NEAR(lines[4]->Y1, 2.5f, kLayoutNear);
    const TPrintItem& caption = *ItemsOf(pkText).at(0);
    EXPECT_EQ(caption.Text, "Cap");
    EXPECT_NEAR(caption.X1, 1.7f, kLayoutNear);
    // Its line is centred on the edge: top half a line above, bottom half a line below.
    EXPECT_NEAR(caption.Y1, 2.5f - 0.075f, kLayoutNear);

    Document.Items.clear();
    PrnBox("", 1, 2, 5, 3, 0.2f);
    ASSERT_EQ(ItemsOf(pkLine).size(), 4u);
    EXPECT_TRUE(ItemsOf(pkText).empty());
    // Without a caption the top edge is a single line, drawn from right to left to close the
    // outline.
    EXPECT_NEAR(ItemsOf(pkLine)[3]->X1, 5.5f, kLayoutNear);
    EXPECT_NEAR(ItemsOf(pkLine)[3]->X2, 1.5f, kLayoutNear);
}

// Only the size matters to the layout; the recording canvas notes the target rectangle and needs
// no pixels.
class FakePicture : public PrintPicture {
public:
    FakePicture(int width, int height) : W(width), H(height) {}
    int Width() const override { return W; }
    int Height() const override { return H; }

private:
    int W, H;
};

TEST_F(PrintLayoutTest, PicturesAndTheirHeight) {
    Begin();
    const FakePicture empty(0, 0);
    // An empty or null picture adds no item and returns a height of 0, so a caller that moves down
    // by the result stays where it is.
    EXPECT_EQ(PrnImage(&empty, true, 0, 0, 2, 1), 0);
    EXPECT_EQ(PrnImage(nullptr, false, 0, 0, 2, 1), 0);
    EXPECT_TRUE(ItemsOf(pkImage).empty());

    const FakePicture wide(400, 100);
    // With true the height follows from the picture's proportions, 2 * 100 / 400 = 0.5 in, and the
    // 9 is ignored; with false the 9 is used as given.
    EXPECT_NEAR(PrnImage(&wide, true, 1, 1, 2, 9), 0.5f, kLayoutNear);
    EXPECT_NEAR(PrnImage(&wide, false, 1, 1, 2, 9), 9, kLayoutNear);
    ASSERT_EQ(ItemsOf(pkImage).size(), 2u);
    RecordingCanvas canvas;
    // Different resolutions across and down would reveal swapped axes: x is 1.5 * 600 = 900, y is
    // 1.5 * 300 = 450.
    PrnRenderPage(1, canvas, 600, 300);
    EXPECT_EQ(canvas.Calls[2], "image 900 450 2100 600");
    EXPECT_EQ(canvas.Calls[3], "image 900 450 2100 3150");
}

TEST_F(PrintLayoutTest, ReplayOfEveryKind) {
    Begin();
    const FakePicture picture(10, 10);
    // Adds an item directly, for kinds that have no layout call here. The positions are already
    // measured from the paper's edge, so no margin is added. Use the returned reference before the
    // next item is added.
    const auto add = [&](int32_t kind) -> TPrintItem& {
        TPrintItem& item = Document.Items.emplace_back();
        item.Kind = kind;
        item.Page = 1;
        item.X1 = 1;
        item.Y1 = 1;
        item.X2 = 2;
        item.Y2 = 1.5f;
        return item;
    };
    add(pkBitmapRect).Graphic = &picture;
    add(pkColour).Colour = 0x0000FF;
    add(pkBrushColour).Colour = 0x00FF00;
    // With false the first argument is a palette index, with true a colour value. The 0.1 mm
    // outline gives 0.1 / 25.4 * 600 = 2.4, so a pen of 2 pixels.
    PrnFillRect(5, 4, false, 0.5f, 0.5f, 1.5f, 1, 0.1f);
    PrnFillRect(0x123456, 5, true, 0.5f, 0.5f, 1.5f, 1, 0.1f);
    add(pkText315).Text = "down";
    add(pkText270).Text = "side";
    add(pkHatch).Hatch = 2;
    add(pkRoundRect).Colour = 7;
    TPrintItem& ellipse = add(pkEllipse);
    ellipse.Colour = 8;
    // A width set on the item itself is in inches: 0.01 * 600 gives the pen of 6. The 0.3 passed
    // to PrnArc below is in millimetres and gives 7.
    ellipse.Width = 0.01f;
    PrnArc(9, 0, 0, 1, 1, 1, 0.5f, 0, 0.5f, 0.3f);
    PrnSetFont("A", 8);

    const std::vector<std::string> tail = {
        "pattern 600 600 1200 900",
        "colour 255",
        "brush 65280",
        "pen 0 2",
        "fill 8388608 4 600 600 1200 900",   // palette 5: navy
        "pen 0 2",
        "fill 1193046 5 600 600 1200 900",
        "escapement 3150",
        "text 600 600 down",
        "escapement 2700",
        "text 600 600 side",
        "hatch 2",
        "roundrect 7 600 600 1200 900 225",
        "pen 0 6",
        "ellipse 8 600 600 1200 900",
        "pen 0 7",
        "colour 9",
        "arc 300 300 900 900 900 600 300 600",
        "font Arial 8",
    };
    RecordingCanvas canvas;
    PrnRenderPage(1, canvas, 600, 600);
    ASSERT_EQ(canvas.Calls.size(), 2 + tail.size());
    EXPECT_EQ(std::vector<std::string>(canvas.Calls.begin() + 2, canvas.Calls.end()), tail);

    // The PDF's replay leaves the rotated texts out, and only them.
    RecordingCanvas pdf;
    PrnRenderPagePDF(pdf, 1, 600);
    std::vector<std::string> withoutRotated = canvas.Calls;
    // The two rotated texts are matched by their exact calls, so a change to their position or
    // wording above has to be repeated here.
    std::erase_if(withoutRotated, [](const std::string& call) {
        return call.starts_with("escapement") || call == "text 600 600 down" || call == "text 600 600 side";
    });
    EXPECT_EQ(pdf.Calls, withoutRotated);
    // 18 still has an entry of its own; 19 and 0 lie outside the palette and return the second
    // argument.
    EXPECT_EQ(PrintPaletteColour(18, 1), 0xFFFFFFu);
    EXPECT_EQ(PrintPaletteColour(19, 1), 1u);
    EXPECT_EQ(PrintPaletteColour(0, 1), 1u);
}

TEST_F(PrintLayoutTest, ReplayRoundsHalvesToEven) {
    Begin();
    // These values are exact in binary, so the products hit 0.5 and 1.5 precisely. With a value
    // such as 0.1 the float error would decide the rounding instead of the rule.
    PrnLine(false, 0.25f, 0.75f, 0.125f, 0.375f, 0);
    RecordingCanvas canvas;
    PrnRenderPage(1, canvas, 2, 4);
    // 0.5 -> 0, 3 -> 3, 0.25 -> 0, 1.5 -> 2.
    EXPECT_EQ(canvas.Calls.back(), "line 0 3 0 2");
}

class FakePreview : public PrintPreviewWindow {
public:
    // Returns at once instead of waiting for a user. OnShow stands in for what the user does while
    // the window is open.
    void ShowModal() override {
        ++Shown;
        if (OnShow) OnShow();
    }
    void Close() override {}
    void SetSize(int, int) override {}
    void SetCaption(const std::string&) override {}
    int Shown = 0;
};

TEST_F(PrintLayoutTest, PreviewShowsAgainAfterARebuildOnly) {
    FakePreview preview;
    int rebuilt = 0;
    int changes = 1;
    preview.OnShow = [&] {
        // Asks for a rebuild on the first showing only; changes then drops to 0 and below, so the
        // later showings ask for none and the loop ends.
        if (changes-- > 0) Document.RebuildPreview = true;
    };
    PrnShowPreview(preview, [&] { ++rebuilt; });
    EXPECT_EQ(preview.Shown, 2);
    EXPECT_EQ(rebuilt, 1);
    // The request must be cleared once served, or the preview would open again without end.
    EXPECT_FALSE(Document.RebuildPreview);

    preview.Shown = 0;
    PrnShowPreview(preview, [&] { ++rebuilt; });
    EXPECT_EQ(preview.Shown, 1);
    // The counter was not reset, so 1 means that the second preview rebuilt nothing.
    EXPECT_EQ(rebuilt, 1);
}

}  // namespace
}  // namespace selector
