/*
 * Lays a document out as a list of drawing items placed in inches, and later replays one page of
 * that list onto a canvas at the resolution asked for. Layout starts with PrnBeginDoc, which binds
 * the print job that text and page sizes are measured on; the calls after it move the text
 * position Y and append items tagged with the current page. PrnEndDoc then fixes the page total,
 * which page numbers need when they are replayed. All of this state sits in the current
 * PrintDocument, and a PrintDocumentScope can put another one in its place for a while. Replay
 * follows the order of recording, so a font or style item governs the text recorded after it.
 */
#include "selector/output/print_layout.h"

#include <cassert>
#include <cctype>
#include <cmath>

#include "selector/shell/globals.h"

namespace selector {

namespace {

PrintDocument gPrintModuleDocument;
// Layout and replay both go through this pointer, so a call acts on whichever document is current
// at that moment. It is never null: it starts at the module's own document, and scopes put back
// what they found.
PrintDocument* gPrintCurrentDocument = &gPrintModuleDocument;

PrintDocument& PrintDoc() {
    return *gPrintCurrentDocument;
}

PrintMeasure& PrintJobOf() {
    assert(PrintDoc().Job != nullptr && "a document is begun on a print job first");
    return *PrintDoc().Job;
}

std::string PrintUpper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

bool PrintHasLetter(const std::string& letters, char upper) {
    for (char c : letters)
        if (std::toupper(static_cast<unsigned char>(c)) == upper) return true;
    return false;
}

// Inches to device pixels: the nearest integer, halves to the even neighbour.
int PrintPixels(float inches, int scale) {
    // The product is formed in double, so the tie is judged on the exact value: 0.125 inch at 100
    // per inch is 12.5 and gives 12, while 0.375 inch is 37.5 and gives 38.
    return static_cast<int>(std::nearbyint(static_cast<double>(inches) * scale));
}

float PrintPenInches(float widthMM) {
    // Millimetres to centimetres to inches: a 2.54 mm pen is 0.1 inch.
    return widthMM / 10.0f / 2.54f;
}

// The lines of a text split at its carriage returns: each piece that ends at one is a line, even
// an empty one; the piece after the last one only when it is not empty.
std::vector<std::string> PrintSplitAtReturns(const std::string& text) {
    std::vector<std::string> lines;
    std::string piece;
    for (char c : text) {
        if (c == '\r') {
            lines.push_back(piece);
            piece.clear();
        } else {
            piece += c;
        }
    }
    // So "a\rb" gives two lines, "a\r" one, and "\r" a single empty one. No piece contains a
    // return, which is what ends the recursion in PrnText and PrnParagraph after one level.
    if (!piece.empty()) lines.push_back(piece);
    return lines;
}

std::string PrintTrimLeft(const std::string& text) {
    // Everything up to the space character goes, control characters included. The unsigned cast
    // keeps bytes from 0x80 upwards from comparing as negative and being trimmed too.
    size_t first = 0;
    while (first < text.size() && static_cast<unsigned char>(text[first]) <= ' ') ++first;
    return text.substr(first);
}

std::string PrintTrimRight(const std::string& text) {
    size_t end = text.size();
    while (end > 0 && static_cast<unsigned char>(text[end - 1]) <= ' ') --end;
    return text.substr(0, end);
}

// The page is stamped here, so a page change has to come before the items meant for the new page.
// Callers fill in the returned item before they add another.
TPrintItem& PrintAddItem(int32_t kind) {
    TPrintItem& item = PrintDoc().Items.emplace_back();
    item.Kind = kind;
    item.Page = PrintDoc().Page;
    return item;
}

// Keeps the font the job measures with equal to the one being recorded; otherwise widths, wrapping
// and line heights would belong to a different font than the one drawn.
void PrintApplyJobFont() {
    const PrintDocument& doc = PrintDoc();
    PrintJobOf().SetFont(doc.FontName, doc.FontSize, doc.Bold, doc.Underline, doc.Italic);
}

// Ties the busy cursor to a scope, so every way out of it resets the cursor. It resets to the
// default cursor, not to the one that was showing before.
struct PrintHourGlass {
    PrintHourGlass() { Screen.SetCursor(TCursor::crHourGlass); }
    ~PrintHourGlass() { Screen.SetCursor(TCursor::crDefault); }
    PrintHourGlass(const PrintHourGlass&) = delete;
    PrintHourGlass& operator=(const PrintHourGlass&) = delete;
};

// The wrapping of a paragraph into output lines (see PrnParagraph).
class PrintParagraphWrap {
public:
    explicit PrintParagraphWrap(float width) : Width(width) {}

    // Splits at single spaces and places word by word. Two spaces in a row yield an empty word,
    // which keeps the extra space inside a line and vanishes at the start of one. With room for 10
    // equal characters, "the pipework abcdefghijkl" becomes "the", "pipework a", "bcdefghijk" and
    // "l".
    std::vector<std::string> Run(const std::string& text) {
        std::string word;
        for (char c : text) {
            if (c == ' ') {
                Place(word, false);
                word.clear();
            } else {
                word += c;
            }
        }
        if (!word.empty()) Place(word, true);
        // Needed when the text ends in a space, or when its last word was walked by characters:
        // both leave an unfinished line behind.
        if (!Line.empty()) Emit();
        return Lines;
    }

private:
    bool Fits(const std::string& word) const {
        float width = PrnTextWidth(Line + word);
        // The joining space counts as well, but only when there is a word before it.
        if (!Line.empty()) width += PrnTextWidth(" ");
        return width <= Width;
    }
    void Emit() {
        Lines.push_back(Line);
        Line.clear();
    }
    // Appends the word's characters one by one, starting a new line whenever the next one would
    // not fit.
    void CharacterWalk(const std::string& word) {
        for (char c : word) {
            // The test for an empty line lets a character wider than the whole width take a line
            // of its own, without a blank line being put out first.
            if (!Line.empty() && PrnTextWidth(Line + c) > Width) Emit();
            Line += c;
        }
    }
    // There are four cases: the word fits on the current line; it is wider than any line and is
    // broken by characters from where the line stands; it is the last word and gets a line of its
    // own; or it starts the next line. In the last two the current line cannot be empty, since a
    // word that does not fit an empty line is already caught by the second case, so no blank line
    // is emitted.
    void Place(const std::string& word, bool last) {
        if (Fits(word)) {
            Line = Line.empty() ? word : Line + " " + word;
            if (last) Emit();
        } else if (PrnTextWidth(word) > Width) {
            if (!Line.empty()) Line += ' ';
            CharacterWalk(word);
        } else if (last) {
            Emit();
            Line = word;
            Emit();
        } else {
            Emit();
            CharacterWalk(word);
        }
    }

    float Width;
    std::string Line;
    std::vector<std::string> Lines;
};

void PrintParagraphNewPage(const std::function<void()>& onNewPage, float restartY) {
    PrnNewPage();
    // A restartY of -1 means no fixed restart position, and the text goes on two lines below the
    // top margin instead.
    if (restartY != -1)
        PrnSetY(true, restartY);
    else
        PrnAdvanceLines(2);
    // Runs after the page and Y are set, so what it prints lands on the new page, and the
    // paragraph continues from wherever it leaves Y.
    if (onNewPage) onNewPage();
}

void PrintReplayPage(int page, PrintCanvas& canvas, int h, int v, bool rotatedText) {
    const PrintHourGlass hourGlass;
    for (const TPrintItem& item : PrintDoc().Items) {
        // Items of other pages are skipped entirely, settings included, so a page sees only the
        // fonts and styles recorded on it. PrnNewPage repeats them for that reason.
        if (item.Page != page) continue;
        switch (item.Kind) {
        case pkText:
            canvas.TextOut(PrintPixels(item.X1, h), PrintPixels(item.Y1, v), item.Text);
            break;
        case pkImage: {
            assert(item.Graphic != nullptr);
            const PrintPicture& picture = *item.Graphic;
            // With the aspect kept, the height follows from the picture: 2 inches wide at 400 by
            // 300 pixels gives 1.5 inches. A picture without width falls back to the recorded
            // height, which avoids a division by zero.
            const float height = item.KeepAspect && picture.Width() > 0
                                     ? item.Width * static_cast<float>(picture.Height()) / static_cast<float>(picture.Width())
                                     : item.Height;
            // The far corner is rounded from the summed position, not from a rounded width, so two
            // images that share an edge in inches also share it in pixels.
            canvas.DrawImage(picture, PrintPixels(item.X1, h), PrintPixels(item.Y1, v), PrintPixels(item.X1 + item.Width, h),
                             PrintPixels(item.Y1 + height, v));
            break;
        }
        case pkFont:
            canvas.SetFont(item.FontName, item.FontSize);
            break;
        case pkStyle:
            canvas.SetFontStyle(PrintHasLetter(item.Style, 'B'), PrintHasLetter(item.Style, 'U'), PrintHasLetter(item.Style, 'I'));
            break;
        case pkLine:
            canvas.SetPen(item.PenStyle, PrintPixels(item.Width, h));
            canvas.LineTo(PrintPixels(item.X1, h), PrintPixels(item.Y1, v), PrintPixels(item.X2, h), PrintPixels(item.Y2, v));
            break;
        case pkPageNumber: {
            // The text is composed only now because the total is unknown while pages are still
            // being laid out. A right-aligned number is also measured here, on the print job, so
            // the job must still be bound during replay.
            const std::string text = PrnPageNumberText(item, page);
            float x = item.X1;
            if (item.Align == "R") x -= PrnTextWidth(text);
            canvas.TextOut(PrintPixels(x, h), PrintPixels(item.Y1, v), text);
            break;
        }
        case pkBitmapRect:
            assert(item.Graphic != nullptr);
            canvas.PatternRect(*item.Graphic, PrintPixels(item.X1, h), PrintPixels(item.Y1, v), PrintPixels(item.X2, h),
                               PrintPixels(item.Y2, v));
            break;
        case pkColour:
            canvas.SetColour(item.Colour);
            break;
        case pkBrushColour:
            canvas.SetBrushColour(item.Colour);
            break;
        case pkFilledRect:
            canvas.SetPen(psSolid, PrintPixels(item.Width, h));
            canvas.FillRect(PrintPaletteColour(item.Palette, item.Colour), item.Hatch, PrintPixels(item.X1, h),
                            PrintPixels(item.Y1, v), PrintPixels(item.X2, h), PrintPixels(item.Y2, v));
            break;
        case pkText315:
        case pkText270:
            // Rotated text is left out for a canvas drawn through PrnRenderPagePDF, which passes
            // false here.
            if (!rotatedText) break;
            // The escapement is in tenths of a degree, so 3150 is 315 degrees.
            canvas.SetFontEscapement(item.Kind == pkText315 ? 3150 : 2700);
            canvas.TextOut(PrintPixels(item.X1, h), PrintPixels(item.Y1, v), item.Text);
            break;
        case pkHatch:
            canvas.SetBrushHatch(item.Hatch);
            break;
        case pkRoundRect: {
            const int top = PrintPixels(item.Y1, v);
            const int bottom = PrintPixels(item.Y2, v);
            // The corner size follows the height in pixels: a box 40 pixels high gets 30.
            const int corner = static_cast<int>(std::nearbyint((bottom - top) * 0.75));
            canvas.RoundRect(item.Colour, PrintPixels(item.X1, h), top, PrintPixels(item.X2, h), bottom, corner);
            break;
        }
        case pkEllipse:
            canvas.SetPen(psSolid, PrintPixels(item.Width, h));
            canvas.Ellipse(item.Colour, PrintPixels(item.X1, h), PrintPixels(item.Y1, v), PrintPixels(item.X2, h), PrintPixels(item.Y2, v));
            break;
        case pkArc:
            canvas.SetPen(psSolid, PrintPixels(item.Width, h));
            canvas.SetColour(item.Colour);
            canvas.Arc(PrintPixels(item.X1, h), PrintPixels(item.Y1, v), PrintPixels(item.X2, h), PrintPixels(item.Y2, v),
                       PrintPixels(item.X3, h), PrintPixels(item.Y3, v), PrintPixels(item.X4, h), PrintPixels(item.Y4, v));
            break;
        default:
            assert(false && "an item of an unknown kind");
        }
    }
}

}  // namespace

uint32_t PrintPaletteColour(int32_t index, uint32_t colour) {
    static constexpr uint32_t kPalette[18] = {0x000000, 0x000080, 0x008000, 0x008080, 0x800000, 0x800080,
                                              0x808000, 0x808080, 0xC0C0C0, 0x0000FF, 0x00FF00, 0x00FFFF,
                                              0xFF0000, 0xFF00FF, 0xFFFF00, 0xC0C0C0, 0x808080, 0xFFFFFF};
    // The index counts from 1, so 10 picks kPalette[9], which is 0x0000FF. Any other index, 0 and
    // negative ones included, means that the explicit colour applies.
    if (index >= 1 && index <= 18) return kPalette[index - 1];
    return colour;
}

PrintDocument& PrnDocument() {
    return PrintDoc();
}

// Makes the document current until the scope ends. Scopes may nest as long as they end in reverse
// order, and the document must outlive its scope.
PrintDocumentScope::PrintDocumentScope(PrintDocument& document) : Previous(gPrintCurrentDocument) {
    gPrintCurrentDocument = &document;
}

PrintDocumentScope::~PrintDocumentScope() {
    gPrintCurrentDocument = Previous;
}

// ---- Layout ------------------------------------------------------------------------------------

void PrnBeginDoc(PrintMeasure& job, bool portrait, float left, float right, float top, float bottom) {
    Screen.SetCursor(TCursor::crHourGlass);
    PrintDocument& doc = PrintDoc();
    // Only the pointer is kept, so the job has to outlive the layout and any replay that measures
    // text. It must be set before PrnLineHeight is called below.
    doc.Job = &job;
    PrnClearItems();
    doc.LineSpacing = 1.3f;
    doc.Page = 1;
    doc.MarginLeft = left;
    doc.MarginRight = right;
    doc.MarginTop = top;
    doc.MarginBottom = bottom;
    // Y marks the foot of the current line, and PrnText draws one line height above it; starting a
    // line below the margin makes room for the first line. The line height depends on LineSpacing,
    // which is why that is set earlier.
    doc.Y = top + PrnLineHeight();
    // Recorded after the list is cleared and the page set to 1, so these are the first items of
    // page 1 and its replay starts with a known font and style.
    PrnSetFont("Arial", 10);
    PrnSetFontStyle("");
    PrnSetPenStyle(psSolid);
    job.SetPortrait(portrait);
}

void PrnSetLineSpacing(float factor) {
    PrintDoc().LineSpacing = factor;
}

void PrnSetFont(const std::string& name, int32_t size) {
    static const std::pair<const char*, const char*> kAliases[] = {
        {"TNR", "Times New Roman"}, {"A", "Arial"},       {"H", "Haettenschweiler"},
        {"C", "Courier New"},       {"V", "Verdana"},     {"CPHN", "Square 721 Bold BT"},
    };
    std::string fontName = name;
    const std::string upper = PrintUpper(name);
    // Short names match in either case, so "tnr" and "TNR" both give Times New Roman; any other
    // name is used as it was passed.
    for (const auto& [alias, full] : kAliases)
        if (upper == alias) fontName = full;
    PrintDocument& doc = PrintDoc();
    doc.FontName = fontName;
    doc.FontSize = size;
    PrintApplyJobFont();
    TPrintItem& item = PrintAddItem(pkFont);
    item.FontName = fontName;
    item.FontSize = size;
}

void PrnSetFontStyle(const std::string& letters) {
    PrintDocument& doc = PrintDoc();
    doc.Bold = PrintHasLetter(letters, 'B');
    doc.Underline = PrintHasLetter(letters, 'U');
    doc.Italic = PrintHasLetter(letters, 'I');
    PrintApplyJobFont();
    PrintAddItem(pkStyle).Style = letters;
}

void PrnSetPenStyle(uint8_t style) {
    // The pen style is not an item of its own: PrnLine copies it into each line it records, so a
    // change affects later lines only.
    PrintDoc().PenStyle = style;
}

// Mode 2 moves down a line before printing, any other mode prints on the current line. A negative
// x centres the text between the margins, and a maxWidth of 0 or less means no cutting.
void PrnText(int mode, const std::string& text, const std::string& align, float x, float maxWidth, bool pageBreak) {
    if (x < 0) x = PrnPrintableWidth() / 2 - PrnTextWidth(text) / 2;
    if (text.find('\r') != std::string::npos) {
        bool first = true;
        for (const std::string& line : PrintSplitAtReturns(text)) {
            // Only the first line keeps the caller's mode; the others use 2, or they would be
            // printed on top of each other.
            PrnText(first ? mode : 2, line, align, x, maxWidth, pageBreak);
            first = false;
        }
        return;
    }
    // Breaks unless three more lines fit. With lines of 0.2 inch and 10 inches of printable
    // height, that happens once Y is more than 9.4 inches below the top margin.
    if (pageBreak && PrnWouldOverflow(3)) PrnNewPage();
    std::string shown = text;
    if (maxWidth > 0)
        while (!shown.empty() && PrnTextWidth(shown) > maxWidth) shown.pop_back();
    if (mode == 2) PrnAdvanceLines(1);
    // Trimming follows the cut, which may itself have left a space at the end, and comes before
    // the width is measured, so that outer spaces do not shift aligned text.
    if (align == "C")
        shown = PrintTrimRight(PrintTrimLeft(shown));
    else if (align == "R")
        shown = PrintTrimRight(shown);
    else if (align == "L")
        shown = PrintTrimLeft(shown);

    const PrintDocument& doc = PrintDoc();
    const float w = PrnTextWidth(shown);
    // With a left margin of 0.5, x 2, a text 1 wide, maxWidth 3 and a printable width of 7.5, "L"
    // starts at 2.5, "R" at 1.5 so as to end at x, "C" at 3.5, and "P" at 5, where x is counted
    // from the right margin.
    float x1 = x + doc.MarginLeft;
    if (align == "R")
        x1 = x + doc.MarginLeft - w;
    else if (align == "C")
        x1 = x + doc.MarginLeft + (maxWidth - w) / 2;
    else if (align == "P")
        x1 = doc.MarginLeft + PrnPrintableWidth() - x - w;
    const float y1 = doc.Y - PrnLineHeight();
    TPrintItem& item = PrintAddItem(pkText);
    item.Text = shown;
    item.X1 = x1;
    item.Y1 = y1;
}

void PrnTextRight(int mode, const std::string& text, float x) {
    PrnText(mode, text, "R", x, -1, false);
}

void PrnTextAt(const std::string& text, const std::string& align, float x, float y, float maxWidth) {
    PrintDocument& doc = PrintDoc();
    // Y is borrowed for this one text and put back, so fixed positions do not disturb running
    // text. The page break is off because a new page would invalidate the position.
    const float remembered = doc.Y;
    doc.Y = y + doc.MarginTop;
    PrnText(1, text, align, x, maxWidth, false);
    PrintDoc().Y = remembered;
}

void PrnParagraphMaxLines(int mode, const std::string& text, const std::string& align, float x, float width,
                          int maxLines, bool pageBreak, const std::function<void()>& onNewPage, float restartY,
                          float limitY) {
    // The limit and the count live in the document because PrnParagraph calls itself for each
    // piece between returns, and all pieces draw on the same count. A limit of -1 means none.
    PrintDoc().ParagraphLimit = maxLines;
    PrintDoc().ParagraphCount = 0;
    PrnParagraph(mode, text, align, x, width, pageBreak, onNewPage, restartY, limitY);
}

void PrnParagraph(int mode, const std::string& text, const std::string& align, float x, float width, bool pageBreak,
                  const std::function<void()>& onNewPage, float restartY, float limitY) {
    if (width < 0) width = PrnPrintableWidth();
    if (!text.empty() && text.find('\r') != std::string::npos) {
        const std::vector<std::string> lines = PrintSplitAtReturns(text);
        for (size_t j = 0; j < lines.size(); ++j) {
            const int limit = PrintDoc().ParagraphLimit;
            if (limit != -1 && static_cast<int>(j) >= limit) continue;
            // An empty piece still advances a line in mode 2 and prints nothing, so "a\r\rb" shows
            // a blank line in the middle.
            PrnParagraph(j == 0 ? mode : 2, lines[j], align, x, width, pageBreak, onNewPage, restartY, limitY);
        }
        return;
    }
    // The advance for mode 2 is made once here, which is why the first line below is printed with
    // mode 1.
    if (mode == 2) PrnAdvanceLines(1);
    const std::vector<std::string> lines = PrintParagraphWrap(width).Run(text);
    const auto overflows = [&] {
        // limitY is measured from the top margin, and the test asks for one more line: with lines
        // of 0.2 inch and a limit of 9, the page breaks once Y is more than 8.8 inches below the
        // margin.
        return pageBreak && (PrnGetY(true) - PrintDoc().MarginTop + PrnLineHeight()) > limitY;
    };
    bool first = true;
    for (size_t j = 0; j < lines.size(); ++j) {
        PrintDocument& doc = PrintDoc();
        if (doc.ParagraphLimit != -1 && doc.ParagraphCount >= doc.ParagraphLimit) continue;
        ++doc.ParagraphCount;
        if (first) {
            first = false;
            if (overflows()) {
                PrintParagraphNewPage(onNewPage, restartY);
                // Mode 2, unlike the branch below, because the new page has moved Y and the line
                // still has to step down from there.
                PrnText(2, lines[j], align, x, width, false);
            } else {
                PrnText(1, lines[j], align, x, width, false);
            }
        } else if (doc.ParagraphLimit == -1 || static_cast<int>(j) < doc.ParagraphLimit) {
            if (overflows()) PrintParagraphNewPage(onNewPage, restartY);
            PrnText(2, lines[j], align, x, width, false);
        }
    }
}

void PrnLine(bool relative, float x1, float y1, float x2, float y2, float widthMM) {
    const PrintDocument& doc = PrintDoc();
    // Relative lines are measured from the margins, others from the edge of the page.
    const float dx = relative ? doc.MarginLeft : 0;
    const float dy = relative ? doc.MarginTop : 0;
    TPrintItem& item = PrintAddItem(pkLine);
    item.X1 = x1 + dx;
    item.Y1 = y1 + dy;
    item.X2 = x2 + dx;
    item.Y2 = y2 + dy;
    item.Width = PrintPenInches(widthMM);
    item.PenStyle = PrintDoc().PenStyle;
}

void PrnBox(const std::string& caption, float x1, float y1, float x2, float y2, float widthMM) {
    const float remembered = PrintDoc().Y;
    PrnLine(true, x1, y1, x1, y2, widthMM);
    PrnLine(true, x1, y2, x2, y2, widthMM);
    PrnLine(true, x2, y2, x2, y1, widthMM);
    if (caption.empty()) {
        PrnLine(true, x2, y1, x1, y1, widthMM);
    } else {
        // The top edge leaves a gap for the caption: a stub of 0.2 inch, the caption, then the
        // rest of the line from where the caption ends.
        PrnLine(true, x1, y1, x1 + 0.2f, y1, widthMM);
        PrnSetY(true, y1);
        // Half a line down, less the full line PrnText takes off, puts the caption's top half a
        // line above the edge, so the edge runs through its middle. With lines of 0.2 inch and y1
        // at 1, the caption spans 0.9 to 1.1.
        PrnAdvanceLines(0.5f);
        PrnText(1, caption, "L", x1 + 0.2f, -1, false);
        PrnLine(true, x1 + 0.2f + PrnTextWidth(caption), y1, x2, y1, widthMM);
    }
    PrintDoc().Y = remembered;
}

void PrnFillRect(int32_t colourOrIndex, int32_t hatch, bool explicitColour, float x1, float y1, float x2, float y2,
                 float widthMM) {
    const PrintDocument& doc = PrintDoc();
    const float left = doc.MarginLeft;
    const float top = doc.MarginTop;
    TPrintItem& item = PrintAddItem(pkFilledRect);
    // Only one of the two fields is filled in; PrintPaletteColour chooses between them at replay.
    if (explicitColour)
        item.Colour = static_cast<uint32_t>(colourOrIndex);
    else
        item.Palette = colourOrIndex;
    item.Hatch = hatch;
    item.X1 = x1 + left;
    item.Y1 = y1 + top;
    item.X2 = x2 + left;
    item.Y2 = y2 + top;
    item.Width = PrintPenInches(widthMM);
}

void PrnArc(uint32_t colour, float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
            float widthMM) {
    const PrintDocument& doc = PrintDoc();
    const float left = doc.MarginLeft;
    const float top = doc.MarginTop;
    TPrintItem& item = PrintAddItem(pkArc);
    item.Colour = colour;
    item.X1 = x1 + left;
    item.Y1 = y1 + top;
    item.X2 = x2 + left;
    item.Y2 = y2 + top;
    item.X3 = x3 + left;
    item.Y3 = y3 + top;
    item.X4 = x4 + left;
    item.Y4 = y4 + top;
    item.Width = PrintPenInches(widthMM);
}

float PrnImage(const PrintPicture* picture, bool keepAspect, float x, float y, float width, float height) {
    // Nothing is recorded for a missing or empty picture, and the 0 tells the caller that no
    // height was used.
    if (picture == nullptr || picture->Empty()) return 0;
    const PrintDocument& doc = PrintDoc();
    const float left = doc.MarginLeft;
    const float top = doc.MarginTop;
    TPrintItem& item = PrintAddItem(pkImage);
    // The item keeps a pointer, so the picture must stay alive until the pages have been replayed.
    item.Graphic = picture;
    item.X1 = x + left;
    item.Y1 = y + top;
    item.Width = width;
    item.Height = height;
    item.KeepAspect = keepAspect;
    // The same proportion as in the replay, returned so that the caller can place what follows; Y
    // itself is not moved.
    if (keepAspect) return width * static_cast<float>(picture->Height()) / static_cast<float>(picture->Width());
    return height;
}

void PrnPageNumber(const std::string& pageWord, const std::string& ofWord, float x, float y) {
    const PrintDocument& doc = PrintDoc();
    const float left = doc.MarginLeft;
    const float top = doc.MarginTop;
    TPrintItem& item = PrintAddItem(pkPageNumber);
    item.Text = pageWord;
    // The style field carries the word between the page number and the total; PrnPageNumberText
    // puts the parts together.
    item.Style = ofWord;
    item.X1 = x + left;
    item.Y1 = y + top;
}

void PrnNewPage() {
    PrintDocument& doc = PrintDoc();
    // The page is raised first, so that the font and style repeated below are tagged with the new
    // page.
    ++doc.Page;
    PrnSetFont(doc.FontName, doc.FontSize);
    // The letters are rebuilt from the flags because PrnSetFontStyle sets all three flags from its
    // argument, and a missing letter would switch that style off.
    std::string letters;
    if (doc.Bold) letters += 'B';
    if (doc.Underline) letters += 'U';
    if (doc.Italic) letters += 'I';
    PrnSetFontStyle(letters);
    // Y is left on the top margin itself, so a text that advances a line first has its top at the
    // margin.
    PrintDoc().Y = PrintDoc().MarginTop;
}

void PrnEndDoc() {
    // To be called after the last page is laid out, since page numbers replayed later print this
    // total.
    PrintDoc().JobPageCount = PrintDoc().Page;
    Screen.SetCursor(TCursor::crDefault);
}

float PrnGetY(bool absolute) {
    const PrintDocument& doc = PrintDoc();
    return absolute ? doc.Y : doc.Y - doc.MarginTop;
}

void PrnSetY(bool fromTopMargin, float y) {
    PrintDocument& doc = PrintDoc();
    doc.Y = fromTopMargin ? y + doc.MarginTop : y;
}

void PrnAdvanceLines(float n) {
    // Zero and negative counts are ignored, so Y never moves up through here.
    if (n > 0) PrintDoc().Y += n * PrnLineHeight();
}

bool PrnWouldOverflow(float n) {
    const PrintDocument& doc = PrintDoc();
    // Exactly reaching the printable height still counts as fitting.
    return (doc.Y - doc.MarginTop) + n * PrnLineHeight() > PrnPrintableHeight();
}

int32_t PrnPageCount() {
    return PrintDoc().Page;
}

float PrnLineHeight() {
    PrintMeasure& job = PrintJobOf();
    // The height of "X" stands for every line, so spacing depends on the font and not on the text:
    // 0.15 inch at a spacing of 1.3 gives 0.195.
    return static_cast<float>(job.TextHeight("X") / job.PixelsPerInchX()) * PrintDoc().LineSpacing;
}

float PrnTextWidth(const std::string& text) {
    PrintMeasure& job = PrintJobOf();
    return static_cast<float>(job.TextWidth(text) / job.PixelsPerInchX());
}

float PrnPrintableWidth() {
    PrintMeasure& job = PrintJobOf();
    return static_cast<float>(job.PageWidth() / job.PixelsPerInchX()) - PrintDoc().MarginLeft - PrintDoc().MarginRight;
}

float PrnPrintableHeight() {
    PrintMeasure& job = PrintJobOf();
    // Heights are divided by the horizontal resolution as well, the same one that text heights
    // use, so both are on one scale.
    return static_cast<float>(job.PageHeight() / job.PixelsPerInchX()) - PrintDoc().MarginTop - PrintDoc().MarginBottom;
}

void PrnClearItems() {
    PrintDoc().Items.clear();
}

// ---- Output ----------------------------------------------------------------------------------------

std::string PrnPageNumberText(const TPrintItem& item, int page) {
    const std::string number = std::to_string(page);
    const std::string count = std::to_string(PrintDoc().JobPageCount);
    // On a page-number item the font size selects the wording: for page 3 of 7, 1 gives "Page 3"
    // and 2 gives "Page 3 of 7". Any other value uses the caller's own two words.
    if (item.FontSize == 1) return "Page " + number;
    if (item.FontSize == 2) return "Page " + number + " of " + count;
    return item.Text + " " + number + " " + item.Style + " " + count;
}

void PrnRenderPage(int page, PrintCanvas& canvas, int hScale, int vScale) {
    PrintReplayPage(page, canvas, hScale, vScale, true);
}

void PrnRenderPagePDF(PrintCanvas& canvas, int page, int pixelsPerInch) {
    PrintReplayPage(page, canvas, pixelsPerInch, pixelsPerInch, false);
}

void PrnShowPreview(PrintPreviewWindow& window, const std::function<void()>& rebuild) {
    PrintDoc().RebuildPreview = false;
    for (;;) {
        window.ShowModal();
        // The window is shown again only if a rebuild was requested while it was open. The flag is
        // cleared before rebuilding, so one request leads to one rebuild and the next plain close
        // ends the loop.
        if (!PrintDoc().RebuildPreview) return;
        PrintDoc().RebuildPreview = false;
        rebuild();
    }
}

}  // namespace selector
