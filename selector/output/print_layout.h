// The print-layout engine: every printout is laid out once, in inches, into a list of print items,
// and the list is replayed page by page onto whatever canvas needs a page (the print job's pages,
// the preview's, the PDF's). Layout measures text through the print job's PrintMeasure, so what
// the preview shows is what the printer prints.
//
// The engine's state is a PrintDocument: the item list, the current page and position, the
// margins, the line spacing and the font. The Prn... operations act on the current document (the
// module's own unless a PrintDocumentScope put another in its place). Nothing here knows a window
// system: the Qt layer implements PrintMeasure, PrintCanvas and PrintPreviewWindow.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace selector {

class PrintCanvas;

// A picture placed on a page (kinds 2 and 7); the window layer's pictures derive from it.
class PrintPicture {
public:
    virtual ~PrintPicture() = default;
    // Pixels across and down; a picture with no pixels is empty.
    virtual int Width() const = 0;
    virtual int Height() const = 0;
    bool Empty() const { return Width() <= 0 || Height() <= 0; }
};

// The print job as layout and replay see it: its resolution, its printer font (text measured in
// device pixels), its printable page in device pixels and its orientation, and its two events.
// Texts are Windows-1252 bytes.
class PrintMeasure {
public:
    virtual ~PrintMeasure() = default;
    // Device pixels per inch, across and down.
    virtual int PixelsPerInchX() const = 0;
    virtual int PixelsPerInchY() const = 0;
    // The printer font that the following measurements use.
    virtual void SetFont(const std::string& name, int pointSize, bool bold, bool underline, bool italic) = 0;
    // Width of `text` and the height of its line, in device pixels.
    virtual double TextWidth(const std::string& text) = 0;
    virtual double TextHeight(const std::string& text) = 0;
    // The printable page in device pixels.
    virtual double PageWidth() const = 0;
    virtual double PageHeight() const = 0;
    virtual bool Portrait() const = 0;
    virtual void SetPortrait(bool portrait) = 0;

    // Draws page `page` (from 1) of the document onto `canvas`; the window that owns the job asks
    // for every page it shows or prints.
    std::function<void(int page, PrintCanvas& canvas)> OnDraw;
    // The user changed the printer or its page in the preview.
    std::function<void()> OnPrinterSetupChange;
};

// The preview window: shows the pages modally (its OnShow fires first) with print, printer setup,
// page navigation, zoom and one user button.
class PrintPreviewWindow {
public:
    virtual ~PrintPreviewWindow() = default;
    virtual void ShowModal() = 0;
    virtual void Close() = 0;
    virtual void SetSize(int width, int height) = 0;
    virtual void SetCaption(const std::string& text) = 0;

    std::function<void()> OnShow;
    std::function<void()> OnUserButton;
};

enum TPrintItemKind : int32_t {
    pkText = 1,
    pkImage = 2,
    pkFont = 3,
    pkStyle = 4,
    pkLine = 5,
    pkPageNumber = 6,
    pkBitmapRect = 7,
    pkColour = 8,
    pkBrushColour = 9,
    pkFilledRect = 10,
    pkText315 = 11,
    pkText270 = 12,
    pkHatch = 13,
    pkRoundRect = 14,
    pkEllipse = 15,
    pkArc = 16,
};

// Pen styles of kind 5 (0 = solid).
enum TPrintPenStyle : uint8_t { psSolid, psDash, psDot, psDashDot, psDashDotDot, psClear, psInsideFrame };

// One item of the list. Positions are inches from the canvas origin (margins added); every field
// a writer does not set stays zero or empty.
struct TPrintItem {
    int32_t Kind = 0;
    int32_t Page = 0;
    // The picture of kinds 2 and 7, not owned.
    const PrintPicture* Graphic = nullptr;
    // Text of kinds 1, 11 and 12; the page word of kind 6.
    std::string Text;
    // Alignment of kind 6: "R" right-aligns at X1.
    std::string Align;
    float X1 = 0, Y1 = 0;
    float X2 = 0, Y2 = 0;
    float X3 = 0, Y3 = 0;
    float X4 = 0, Y4 = 0;
    // Pen width in inches (kinds 5, 10, 15, 16); the picture's width in inches (kind 2).
    float Width = 0;
    // The picture's height in inches (kind 2).
    float Height = 0;
    bool KeepAspect = false;
    std::string FontName;
    // Point size of kind 3; the page-number mode of kind 6.
    int32_t FontSize = 0;
    // Style letters of kind 4; the "of" word of kind 6.
    std::string Style;
    // 0x00BBGGRR.
    uint32_t Colour = 0;
    // Kind 10: palette index 1..18; 0 uses Colour.
    int32_t Palette = 0;
    uint8_t PenStyle = psSolid;
    // Brush code: 2 diagonal cross, 3 backward diagonal, 4 forward diagonal, 5 solid, else clear.
    int32_t Hatch = 0;
};

// The colour of palette index `index` (1..18), or `colour` for any other index.
uint32_t PrintPaletteColour(int32_t index, uint32_t colour);

// The engine's state: one document.
struct PrintDocument {
    std::vector<TPrintItem> Items;
    int32_t Page = 1;
    // The bottom of the last line written, inches from the canvas origin.
    float Y = 0;
    float LineSpacing = 1.3f;
    float MarginLeft = 0, MarginRight = 0, MarginTop = 0, MarginBottom = 0;
    std::string FontName;
    int32_t FontSize = 0;
    bool Bold = false, Underline = false, Italic = false;
    uint8_t PenStyle = psSolid;
    // The job of PrnBeginDoc, and the page count PrnEndDoc gave it (it is designed with 1).
    PrintMeasure* Job = nullptr;
    int32_t JobPageCount = 1;
    // Raised by a printer change during the preview: the preview lays the document out again.
    bool RebuildPreview = false;
    // Paragraphs: the line limit (-1 none) and the lines written.
    int32_t ParagraphLimit = -1;
    int32_t ParagraphCount = 0;
};

// The document the Prn... operations act on.
PrintDocument& PrnDocument();
// Makes `document` the current one for its lifetime, then the previous one again.
class PrintDocumentScope {
public:
    explicit PrintDocumentScope(PrintDocument& document);
    ~PrintDocumentScope();
    PrintDocumentScope(const PrintDocumentScope&) = delete;
    PrintDocumentScope& operator=(const PrintDocumentScope&) = delete;

private:
    PrintDocument* Previous;
};

// ---- Layout: inches, relative to the top-left margin corner unless said otherwise --------------

// Starts a document on `job`: hourglass cursor (until PrnEndDoc), an empty list, line spacing 1.3,
// page 1, the margins, Y one line below the top margin, Arial 10 plain, solid pen, the orientation.
void PrnBeginDoc(PrintMeasure& job, bool portrait, float left, float right, float top, float bottom);
void PrnSetLineSpacing(float factor);
// Aliases (whole name, any case): TNR, A, H, C, V, CPHN. Adds a kind-3 item.
void PrnSetFont(const std::string& name, int32_t size);
// "B" bold, "U" underline, "I" italic found anywhere in `letters`, any case. Adds a kind-4 item.
void PrnSetFontStyle(const std::string& letters);
void PrnSetPenStyle(uint8_t style);
// One text item per line; mode 2 advances a line first. align "L", "C", "R" or "P"; x < 0 centres
// the text; maxWidth > 0 cuts the text from the end until it fits.
void PrnText(int mode, const std::string& text, const std::string& align, float x, float maxWidth, bool pageBreak);
void PrnTextRight(int mode, const std::string& text, float x);
// One line whose bottom is y (from the top margin); the current position stays.
void PrnTextAt(const std::string& text, const std::string& align, float x, float y, float maxWidth);
// Word-wrapped text of at most maxLines lines (-1 no limit); on a page break onNewPage runs and the
// text goes on at restartY (-1: two lines below the top margin); limitY is the bottom limit from
// the top margin.
void PrnParagraphMaxLines(int mode, const std::string& text, const std::string& align, float x, float width,
                          int maxLines, bool pageBreak, const std::function<void()>& onNewPage, float restartY,
                          float limitY);
void PrnParagraph(int mode, const std::string& text, const std::string& align, float x, float width, bool pageBreak,
                  const std::function<void()>& onNewPage, float restartY, float limitY);
// A line of widthMM millimetres; relative adds the margins.
void PrnLine(bool relative, float x1, float y1, float x2, float y2, float widthMM);
// A frame of four lines; a caption stands on the top edge, 0.2 in from its left end.
void PrnBox(const std::string& caption, float x1, float y1, float x2, float y2, float widthMM);
void PrnFillRect(int32_t colourOrIndex, int32_t hatch, bool explicitColour, float x1, float y1, float x2, float y2,
                 float widthMM);
void PrnArc(uint32_t colour, float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
            float widthMM);
// The height used: width x picture height / picture width with keepAspect, else height; 0 and no
// item for an empty picture.
float PrnImage(const PrintPicture* picture, bool keepAspect, float x, float y, float width, float height);
void PrnPageNumber(const std::string& pageWord, const std::string& ofWord, float x, float y);
void PrnNewPage();
// The job's page count := the current page; default cursor.
void PrnEndDoc();

float PrnGetY(bool absolute);
void PrnSetY(bool fromTopMargin, float y);
void PrnAdvanceLines(float n);
bool PrnWouldOverflow(float n);
int32_t PrnPageCount();
float PrnLineHeight();
float PrnTextWidth(const std::string& text);
float PrnPrintableWidth();
float PrnPrintableHeight();
void PrnClearItems();

// ---- Output ---------------------------------------------------------------------------------------

// The canvas a page is replayed onto, in device pixels. Texts are Windows-1252 bytes; colours
// 0x00BBGGRR; pen styles TPrintPenStyle; brush codes as TPrintItem::Hatch.
class PrintCanvas {
public:
    virtual ~PrintCanvas() = default;
    // A font at its point size, unrotated.
    virtual void SetFont(const std::string& name, int pointSize) = 0;
    virtual void SetFontStyle(bool bold, bool underline, bool italic) = 0;
    // Rotates the font by `escapement` tenths of a degree until the next SetFont.
    virtual void SetFontEscapement(int escapement) = 0;
    // Text whose top-left corner is (x, y).
    virtual void TextOut(int x, int y, const std::string& text) = 0;
    virtual void DrawImage(const PrintPicture& picture, int left, int top, int right, int bottom) = 0;
    virtual void SetPen(uint8_t style, int width) = 0;
    virtual void LineTo(int x1, int y1, int x2, int y2) = 0;
    virtual void PatternRect(const PrintPicture& picture, int left, int top, int right, int bottom) = 0;
    // The font's and the pen's colour.
    virtual void SetColour(uint32_t colour) = 0;
    virtual void SetBrushColour(uint32_t colour) = 0;
    virtual void SetBrushHatch(int32_t hatch) = 0;
    // A filled rectangle without outline in `colour` and `hatch`; the brush stays as it was.
    virtual void FillRect(uint32_t colour, int32_t hatch, int left, int top, int right, int bottom) = 0;
    // Outlines in `colour` with a clear brush; pen colour and brush stay as they were.
    virtual void RoundRect(uint32_t colour, int left, int top, int right, int bottom, int cornerSize) = 0;
    virtual void Ellipse(uint32_t colour, int left, int top, int right, int bottom) = 0;
    // The arc of the ellipse in the rectangle from the direction of (x3, y3) counter-clockwise to
    // that of (x4, y4), with the current pen.
    virtual void Arc(int left, int top, int right, int bottom, int x3, int y3, int x4, int y4) = 0;
};

// Replays the items of `page` onto `canvas`, whose pixels per inch are hScale across and vScale
// down. The hourglass cursor shows meanwhile.
void PrnRenderPage(int page, PrintCanvas& canvas, int hScale, int vScale);
// The same onto a PDF page of `pixelsPerInch` both ways, without the rotated texts (kinds 11, 12).
void PrnRenderPagePDF(PrintCanvas& canvas, int page, int pixelsPerInch);
// The text of a page-number item of `page`.
std::string PrnPageNumberText(const TPrintItem& item, int page);

// Shows the laid-out pages in `window` modally; while a printer change raised the rebuild flag,
// `rebuild` lays the document out again and the window shows again.
void PrnShowPreview(PrintPreviewWindow& window, const std::function<void()>& rebuild);

}  // namespace selector
