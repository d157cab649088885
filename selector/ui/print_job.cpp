/*
 * Measures and draws printouts with Qt. The print job keeps a printer and a current font and
 * answers questions about resolution, text size and page size; PrintPages then replays the
 * laid-out pages through OnDraw, with a new canvas for each page. The canvas turns drawing calls
 * into painter calls and keeps pen, brush, font and rotation as state for the calls that follow.
 * Both sides make their fonts through PrintFont, so measured and drawn text go through the same
 * family substitutions.
 */
#include "selector/ui/print_job.h"

#include <QFontMetricsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPrinterInfo>
#include <cmath>
#include <numbers>

#include "selector/ui/text_codec.h"

namespace selector {

namespace {

void InstallPrintFontSubstitutions() {
    // The static runs the registration once, at the first font request. Qt uses a substitute only
    // where the named family is not installed.
    static const bool installed = [] {
        QFont::insertSubstitution("Times New Roman", "Liberation Serif");
        QFont::insertSubstitution("Arial", "Liberation Sans");
        QFont::insertSubstitution("Courier New", "Liberation Mono");
        return true;
    }();
    (void)installed;
}

// Red is in the lowest byte, then green, then blue: 0x0000FF is red and 0xFF0000 is blue. The top
// byte is ignored.
QColor PrintColour(uint32_t colour) {
    return QColor(static_cast<int>(colour & 0xFF), static_cast<int>((colour >> 8) & 0xFF),
                  static_cast<int>((colour >> 16) & 0xFF));
}

Qt::PenStyle PrintPenStyle(uint8_t style) {
    switch (style) {
    case psDash: return Qt::DashLine;
    case psDot: return Qt::DotLine;
    case psDashDot: return Qt::DashDotLine;
    case psDashDotDot: return Qt::DashDotDotLine;
    case psClear: return Qt::NoPen;
    default: return Qt::SolidLine;
    }
}

// A number without a case gives no brush, so nothing is filled; a solid fill has to be asked for
// with 5.
Qt::BrushStyle PrintBrushStyle(int32_t hatch) {
    switch (hatch) {
    case 2: return Qt::DiagCrossPattern;
    case 3: return Qt::BDiagPattern;
    case 4: return Qt::FDiagPattern;
    case 5: return Qt::SolidPattern;
    default: return Qt::NoBrush;
    }
}

// QRect takes a width and a height, so right and bottom are exclusive: left 10 and right 30 cover
// the 20 pixels 10 to 29.
QRect PrintRect(int left, int top, int right, int bottom) {
    return QRect(left, top, right - left, bottom - top);
}

}  // namespace

QFont PrintFont(const std::string& name, int pointSize, bool bold, bool underline, bool italic) {
    InstallPrintFontSubstitutions();
    QFont font(FromWin1252(name));
    // Qt rejects point sizes of zero or less, so the font then keeps its default size.
    if (pointSize > 0) font.setPointSize(pointSize);
    font.setBold(bold);
    font.setUnderline(underline);
    font.setItalic(italic);
    return font;
}

// ---- The print job -----------------------------------------------------------------------------------

TQtPrintJob::TQtPrintJob() {
    if (QPrinterInfo::defaultPrinter().isNull()) {
        QtPrinter.setOutputFormat(QPrinter::PdfFormat);
        QtPrinter.setResolution(600);
        QtPrinter.setPageSize(QPageSize(QPageSize::A4));
        // Without margins the page rectangle is the whole sheet, about 4960 x 7016 pixels at this
        // resolution.
        QtPrinter.setPageMargins(QMarginsF(0, 0, 0, 0));
    }
    // Lets text be measured before the first SetFont.
    Font = PrintFont("Arial", 10, false, false, false);
}

int TQtPrintJob::PixelsPerInchX() const {
    return QtPrinter.logicalDpiX();
}

int TQtPrintJob::PixelsPerInchY() const {
    return QtPrinter.logicalDpiY();
}

void TQtPrintJob::SetFont(const std::string& name, int pointSize, bool bold, bool underline, bool italic) {
    Font = PrintFont(name, pointSize, bold, underline, italic);
}

// Measured against the printer, not the screen, so the result is in printer pixels: at 600 per
// inch a 10-point font has an em of about 83 (10 / 72 x 600).
double TQtPrintJob::TextWidth(const std::string& text) {
    return QFontMetricsF(Font, &QtPrinter).horizontalAdvance(FromWin1252(text));
}

// The text plays no part: the height is that of the font, the same for an empty string.
double TQtPrintJob::TextHeight(const std::string&) {
    return QFontMetricsF(Font, &QtPrinter).height();
}

double TQtPrintJob::PageWidth() const {
    return QtPrinter.pageRect(QPrinter::DevicePixel).width();
}

double TQtPrintJob::PageHeight() const {
    return QtPrinter.pageRect(QPrinter::DevicePixel).height();
}

bool TQtPrintJob::Portrait() const {
    return QtPrinter.pageLayout().orientation() == QPageLayout::Portrait;
}

// Turning the page swaps its width and height, so set the orientation before reading the page
// size.
void TQtPrintJob::SetPortrait(bool portrait) {
    QtPrinter.setPageOrientation(portrait ? QPageLayout::Portrait : QPageLayout::Landscape);
}

void TQtPrintJob::PrintPages(QPrinter& printer) {
    QPainter painter(&printer);
    const int count = PrnDocument().JobPageCount;
    for (int page = 1; page <= count; ++page) {
        // The painter starts with a page already open, so a new one is needed only from the second
        // on.
        if (page > 1) printer.newPage();
        // A new canvas resets pen, brush and font, so no style carries over from the page before.
        TQtPrintCanvas canvas(painter);
        if (OnDraw) OnDraw(page, canvas);
    }
}

// ---- The canvas --------------------------------------------------------------------------------------

TQtPrintCanvas::TQtPrintCanvas(QPainter& painter) : Painter(painter), Pen(Qt::black) {
    Pen.setWidth(1);
    Painter.setPen(Pen);
    Painter.setBrush(Qt::NoBrush);
    ApplyFont();
}

void TQtPrintCanvas::ApplyFont() {
    Painter.setFont(PrintFont(FontName, FontSize, Bold, Underline, Italic));
}

// Also clears the rotation, so SetFontEscapement must come after SetFont. Bold, underline and
// italic are kept.
void TQtPrintCanvas::SetFont(const std::string& name, int pointSize) {
    FontName = name;
    FontSize = pointSize;
    Escapement = 0;
    ApplyFont();
}

void TQtPrintCanvas::SetFontStyle(bool bold, bool underline, bool italic) {
    Bold = bold;
    Underline = underline;
    Italic = italic;
    ApplyFont();
}

void TQtPrintCanvas::SetFontEscapement(int escapement) {
    Escapement = escapement;
}

void TQtPrintCanvas::TextOut(int x, int y, const std::string& text) {
    const QFontMetricsF metrics(Painter.font(), Painter.device());
    Painter.save();
    // A plain pen of the same colour, so the line style and width do not affect the text.
    Painter.setPen(QPen(Pen.color()));
    // Moving the origin to the text's corner first makes the rotation turn about that corner.
    // drawText expects the baseline, hence the ascent added below.
    Painter.translate(x, y);
    // Escapement turns counter-clockwise in tenths of a degree: 3150 is 45 degrees clockwise.
    if (Escapement != 0) Painter.rotate(360.0 - Escapement / 10.0);
    Painter.drawText(QPointF(0, metrics.ascent()), FromWin1252(text));
    Painter.restore();
}

void TQtPrintCanvas::DrawImage(const PrintPicture& picture, int left, int top, int right, int bottom) {
    // A picture of another class makes this cast throw std::bad_cast.
    const auto& image = dynamic_cast<const TQtPrintPicture&>(picture);
    Painter.drawImage(PrintRect(left, top, right, bottom), image.Image);
}

void TQtPrintCanvas::SetPen(uint8_t style, int width) {
    Pen.setStyle(PrintPenStyle(style));
    // Width 0 is Qt's cosmetic pen, one pixel wide at any scale.
    Pen.setWidth(width);
    Painter.setPen(Pen);
}

void TQtPrintCanvas::LineTo(int x1, int y1, int x2, int y2) {
    Painter.drawLine(x1, y1, x2, y2);
}

void TQtPrintCanvas::PatternRect(const PrintPicture& picture, int left, int top, int right, int bottom) {
    const auto& image = dynamic_cast<const TQtPrintPicture&>(picture);
    // The image is tiled at its own size, not stretched as in DrawImage, and the tiles line up
    // with the painter's origin, not the rectangle's corner.
    Painter.fillRect(PrintRect(left, top, right, bottom), QBrush(image.Image));
}

void TQtPrintCanvas::SetColour(uint32_t colour) {
    Pen.setColor(PrintColour(colour));
    Painter.setPen(Pen);
}

// A QBrush needs colour and style together, so each brush setter stores its half and applies both;
// they can be called in either order.
void TQtPrintCanvas::SetBrushColour(uint32_t colour) {
    BrushColour = PrintColour(colour);
    Painter.setBrush(QBrush(BrushColour, BrushStyle));
}

void TQtPrintCanvas::SetBrushHatch(int32_t hatch) {
    BrushStyle = PrintBrushStyle(hatch);
    Painter.setBrush(QBrush(BrushColour, BrushStyle));
}

void TQtPrintCanvas::FillRect(uint32_t colour, int32_t hatch, int left, int top, int right, int bottom) {
    Painter.fillRect(PrintRect(left, top, right, bottom), QBrush(PrintColour(colour), PrintBrushStyle(hatch)));
}

// Draws an outline only, with the current pen's style and width but its own colour; save and
// restore leave the canvas's pen and brush as they were.
void TQtPrintCanvas::RoundRect(uint32_t colour, int left, int top, int right, int bottom, int cornerSize) {
    Painter.save();
    QPen pen = Pen;
    pen.setColor(PrintColour(colour));
    Painter.setPen(pen);
    Painter.setBrush(Qt::NoBrush);
    // The corner is an ellipse of cornerSize across: its radius is half of that.
    Painter.drawRoundedRect(PrintRect(left, top, right, bottom), cornerSize / 2.0, cornerSize / 2.0);
    Painter.restore();
}

void TQtPrintCanvas::Ellipse(uint32_t colour, int left, int top, int right, int bottom) {
    Painter.save();
    QPen pen = Pen;
    pen.setColor(PrintColour(colour));
    Painter.setPen(pen);
    Painter.setBrush(Qt::NoBrush);
    Painter.drawEllipse(PrintRect(left, top, right, bottom));
    Painter.restore();
}

// Draws the arc counter-clockwise from the direction of (x3, y3) to that of (x4, y4), both seen
// from the centre of the rectangle. Their distance from the centre does not matter.
void TQtPrintCanvas::Arc(int left, int top, int right, int bottom, int x3, int y3, int x4, int y4) {
    const double cx = (left + right) / 2.0;
    const double cy = (top + bottom) / 2.0;
    // Angles counter-clockwise from three o'clock, y growing downwards on the page.
    const auto angle = [&](int x, int y) { return std::atan2(cy - y, x - cx) * 180 / std::numbers::pi; };
    const double start = angle(x3, y3);
    double span = angle(x4, y4) - start;
    // atan2 jumps from 180 to -180, so a span can come out negative: from 90 to -90 it is -180,
    // and adding 360 gives the 180 wanted. Equal directions give 0 and so the full ellipse.
    if (span <= 0) span += 360;
    // Qt counts arc angles in sixteenths of a degree: 90 degrees is 1440.
    Painter.drawArc(PrintRect(left, top, right, bottom), static_cast<int>(std::nearbyint(start * 16)),
                    static_cast<int>(std::nearbyint(span * 16)));
}

}  // namespace selector
