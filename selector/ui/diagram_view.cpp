/*
 * Draws the pipework diagram from a flat list of objects and passes mouse input on it to the form.
 * PaintDiagram walks the list twice over one TCanvas, which turns edge and end point rules into Qt
 * calls, and hands most kinds of object to a drawing function of their own. The widget keeps only
 * the translated texts; objects and selection are read from the form at each paint, so a change
 * there needs just a repaint. Refresh has to run before the notes and the short pipe label can
 * show.
 */
#include "selector/ui/diagram_view.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QPolygon>
#include <QScrollArea>
#include <cmath>

#include "selector/output/diagram.h"
#include "selector/output/diagram_selection.h"
#include "selector/shell/main_window.h"
#include "selector/ui/qt_base.h"
#include "selector/ui/text_codec.h"

namespace selector {

namespace {

const QColor kLime(0, 255, 0);
const QColor kRed(255, 0, 0);
const QColor kSilver(0xC0, 0xC0, 0xC0);

int r(double v) {
    return static_cast<int>(std::nearbyint(v));
}

// The painter with the platform's conventions: rectangles and fills leave out their right and
// bottom edge, a line leaves out its end point, text is placed by its top left corner.
class TCanvas {
public:
    // Shapes are drawn without antialiasing to keep one-pixel lines crisp; only text is smoothed.
    explicit TCanvas(QImage& image) : Painter(&image) {
        Painter.setRenderHint(QPainter::Antialiasing, false);
        Painter.setRenderHint(QPainter::TextAntialiasing, true);
        SetFont(DiagramFont());
    }

    // Painter and metrics have to change together, or texts would be measured in one font and
    // drawn in another.
    void SetFont(const QFont& font) {
        Painter.setFont(font);
        Metrics = QFontMetrics(font);
    }
    int TextWidth(const QString& text) const { return Metrics.horizontalAdvance(text); }
    int TextHeight() const { return Metrics.height(); }

    // Text at its top left; `behind` fills its cell first (the brush behind the text).
    void Text(int x, int y, const QString& text, const QColor& colour = Qt::black, bool behind = true) {
        if (text.isEmpty()) return;
        if (behind) Painter.fillRect(x, y, TextWidth(text), TextHeight(), Qt::white);
        Painter.setPen(colour);
        // drawText expects the baseline, so the ascent is added to get there from the top edge.
        Painter.drawText(QPoint(x, y + Metrics.ascent()), text);
    }
    void Fill(int left, int top, int right, int bottom, const QColor& colour) {
        // The right and bottom edges stay out: from 0 to 4 fills pixels 0 to 3. An empty or
        // reversed area draws nothing.
        if (right > left && bottom > top) Painter.fillRect(left, top, right - left, bottom - top, colour);
    }
    // Outline and fill of (left, top)-(right, bottom), the pen inside the rectangle.
    void Rectangle(int left, int top, int right, int bottom, const QColor& pen, const QColor& fill) {
        Fill(left, top, right, bottom, fill);
        Painter.setPen(QPen(pen, 0));
        Painter.setBrush(Qt::NoBrush);
        // A one-pixel outline in Qt covers one pixel more than the width given, hence the extra
        // -1: from 0 to 26 the outline lies on columns 0 and 25.
        if (right - left >= 1 && bottom - top >= 1) Painter.drawRect(left, top, right - left - 1, bottom - top - 1);
    }
    // A line from one point towards another, the end point left out; `width` pixels wide.
    void Line(int x1, int y1, int x2, int y2, const QColor& colour, int width = 1) {
        // Without this a line of no length would still set one pixel, as the steps below would
        // both be 0.
        if (x1 == x2 && y1 == y2) return;
        Painter.setPen(QPen(colour, width, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
        if (width == 1) {
            Painter.setPen(QPen(colour, 0));
            // Qt draws the end point too, so the end is pulled back one pixel along each axis the
            // line moves on: (0, 0) to (10, 0) covers columns 0 to 9.
            const int dx = (x2 > x1) - (x2 < x1), dy = (y2 > y1) - (y2 < y1);
            Painter.drawLine(x1, y1, x2 - dx, y2 - dy);
        } else {
            Painter.drawLine(x1, y1, x2, y2);
        }
    }
    void Polyline(std::initializer_list<QPoint> points, const QColor& colour) {
        const QPoint* previous = nullptr;
        for (const QPoint& point : points) {
            // Each segment starts on the point the one before left out, so only the very last
            // point stays undrawn.
            if (previous) Line(previous->x(), previous->y(), point.x(), point.y(), colour);
            previous = &point;
        }
    }
    void Polygon(const QPolygon& points, const QColor& colour) {
        Painter.setPen(QPen(colour, 0));
        Painter.setBrush(colour);
        Painter.drawPolygon(points);
        Painter.setBrush(Qt::NoBrush);
    }
    void RoundRect(int left, int top, int right, int bottom, int corner, const QColor& pen, int penWidth) {
        Painter.setBrush(Qt::white);
        Painter.setPen(QPen(pen, penWidth == 1 ? 0 : penWidth));
        // `corner` is the full width of the corner's ellipse, while Qt takes the radius.
        const double radius = corner / 2.0;
        Painter.drawRoundedRect(QRectF(left, top, right - left - 1, bottom - top - 1), radius, radius);
        Painter.setBrush(Qt::NoBrush);
    }

    QPainter Painter;

private:
    QFontMetrics Metrics{QFont()};
};

// Draws the label first and the pipe after it, so the label's white cell cannot cut into its own
// pipe. Equal x values make a pipe vertical, with the label beside it; any other pipe has the
// label centred 15 pixels above its start.
void DrawPipeSegment(TCanvas& c, const TDrawObject& o, bool selected) {
    const QString label = FromWin1252(o.Label);
    const int tw = c.TextWidth(label), th = c.TextHeight();
    if (o.x1 == o.x2) {
        // Centres the label on the pipe's height: y1 = 10, y2 = 50 and a text 13 high give 10 +
        // r(13.5) = 24.
        const int y = o.y1 + r((o.y2 - o.y1 - th) / 2.0);
        c.Text(o.alignment == "L" ? o.x1 - tw - 5 : o.x1 + 3, y, label);
    } else {
        c.Text(o.x1 + r((o.x2 - o.x1 - tw) / 2.0), o.y1 - 15, label);
    }
    const bool vertical = o.x1 == o.x2;
    if (selected) {
        // Three lines side by side make the selected pipe three pixels wide. A vertical one also
        // starts a pixel early and reaches its end point: 10 to 20 is drawn as 9 to 20, since Line
        // leaves out 21. `down` keeps this right for pipes running upwards.
        for (int offset = -1; offset <= 1; ++offset) {
            if (vertical) {
                const int down = o.y2 >= o.y1 ? 1 : -1;
                c.Line(o.x1 + offset, o.y1 - down, o.x2 + offset, o.y2 + down, kLime);
            } else {
                c.Line(o.x1, o.y1 + offset, o.x2, o.y2 + offset, kLime);
            }
        }
        return;
    }
    const QColor colour = ColourFromBGR(static_cast<uint32_t>(o.colour));
    c.Line(o.x1, o.y1, o.x2, o.y2, colour);
    // Blue pipes get a second line right of or below the first, which makes them two pixels thick.
    if (o.colour == clDiagramBlue) {
        if (vertical) c.Line(o.x1 + 1, o.y1, o.x2 + 1, o.y2, colour);
        else c.Line(o.x1, o.y1 + 1, o.x2, o.y2 + 1, colour);
    }
}

// (x1, y1) is the middle of the unit's top edge; the label starts a pixel above it and the model
// number goes under the lower box. Both texts are drawn without a white cell.
void DrawIndoorUnit(TCanvas& c, const TDrawObject& o, bool selected) {
    const int x = o.x1, y = o.y1;
    const QString label = FromWin1252(o.Label);
    c.Text(x - r(c.TextWidth(label) / 2.0), y - 1, label, Qt::black, false);
    c.Rectangle(x - 13, y, x + 13, y + 12, Qt::black, Qt::white);
    c.Rectangle(x - 18, y + 12, x + 18, y + 18, Qt::black, Qt::white);
    const QString model = FromWin1252(o.modelno);
    c.Text(x - r(c.TextWidth(model) / 2.0), y + 18, model, Qt::black, false);
    if (selected)
        for (int left : {x - 20, x + 17})
            for (int top : {y - 2, y + 17}) c.Fill(left, top, left + 4, top + 4, kLime);
}

void DrawBranchJointObject(TCanvas& c, const TDrawObject& o, bool selected) {
    const int x = o.x1, y = o.y1;
    const QString label = FromWin1252(o.Label);
    c.Text(x - r(c.TextWidth(label) / 2.0) + 5, y - 21, label);
    // A triangle with its tip on the left at (x - 7, y) and its upright side at x + 8.
    c.Polygon(QPolygon({QPoint(x + 8, y + 8), QPoint(x + 8, y - 7), QPoint(x - 7, y)}), selected ? kLime : Qt::black);
}

void DrawHRBoxObject(TCanvas& c, const TDrawObject& o, bool selected) {
    c.Fill(o.x1, o.y1, o.x2, o.y2, selected ? kLime : kRed);
    const QString label = FromWin1252(o.Label);
    // Aligned to the right: the text ends one pixel before the box, whatever its length.
    c.Text(o.x1 - c.TextWidth(label) - 1, o.y1 - 3, label);
}

void DrawHeaderObject(TCanvas& c, const TDrawObject& o, bool selected) {
    c.Text(o.x1 + r((o.x2 - o.x1) / 2.0) + 50, o.y1 - 14, FromWin1252(o.Label));
    // The corner size follows the height: a header 30 high passes 20, which RoundRect halves to a
    // radius of 10.
    c.RoundRect(o.x1, o.y1, o.x2, o.y2, r((o.y2 - o.y1) / 1.5), selected ? kLime : Qt::black, selected ? 3 : 1);
}

// The cross is centred on (x2, y2), the end of the line.
void DrawLinkMark(TCanvas& c, const TDrawObject& o) {
    c.Line(o.x1, o.y1, o.x2, o.y2, Qt::black);
    c.Line(o.x1 - 5, o.y2 - 5, o.x2 + 5, o.y2 + 5, Qt::black, 2);
    c.Line(o.x1 + 5, o.y2 - 5, o.x2 - 5, o.y2 + 5, Qt::black, 2);
}

void DrawOutdoorUnitObject(TCanvas& c, const TDrawObject& o, bool selected) {
    const int x = o.x1, y = o.y1;
    c.Text(x + 21, y - 4, FromWin1252(o.modelno));
    c.Rectangle(x - 2, y, x + 17, y + 30, Qt::black, Qt::white);
    c.Rectangle(x - 2, y - 2, x + 17, y, Qt::black, Qt::white);
    c.Polyline({QPoint(x, y - 2), QPoint(x, y - 5), QPoint(x + 15, y - 5), QPoint(x + 15, y - 2)}, Qt::black);
    if (selected) {
        c.Fill(x - 4, y - 7, x, y - 3, kLime);
        c.Fill(x + 16, y - 7, x + 20, y - 3, kLime);
        c.Fill(x + 16, y + 29, x + 20, y + 33, kLime);
        c.Fill(x - 4, y + 29, x, y + 33, kLime);
    }
}

// Horizontal at y1 by design of the data: y2 holds the unit number that PaintDiagram looks up in
// the selection, so it must not be used as a coordinate here.
void DrawMainSubPipe(TCanvas& c, const TDrawObject& o, bool selected) {
    if (selected) c.Line(o.x1, o.y1, o.x2, o.y1, kLime, 3);
    else c.Line(o.x1, o.y1, o.x2, o.y1, ColourFromBGR(static_cast<uint32_t>(o.colour)), o.colour == clDiagramBlue ? 2 : 1);
}

}  // namespace

QFont DiagramFont() {
    QFont font("Liberation Sans Narrow");
    font.setPixelSize(11);
    return font;
}

QFont TagFont() {
    QFont font("Liberation Sans");
    font.setPixelSize(11);
    return font;
}

void PaintDiagram(QImage& image, const std::vector<TDrawObject>& objects, const std::vector<TSelection>& selection,
                  const TDiagramTexts& texts) {
    image.fill(Qt::white);
    TCanvas c(image);
    // Objects without a unit number of their own ask with 0; main sub pipes and outdoor units pass
    // their y2, which is a number and not a position.
    const auto selected = [&selection](const TDrawObject& o, int unit) {
        return IsObjectSelected(selection, o.itemID, o.objectType, unit);
    };
    // Pipes come first so that units, joints and texts lie on top of them.
    for (const TDrawObject& o : objects) {
        if (o.objectType == otPipe) DrawPipeSegment(c, o, selected(o, 0));
        if (o.objectType == otMainSubPipe) DrawMainSubPipe(c, o, selected(o, o.y2));
    }
    const int xHeight = QFontMetrics(DiagramFont()).boundingRect("X").height();
    for (const TDrawObject& o : objects) {
        switch (o.objectType) {
            case otIndoorUnit: DrawIndoorUnit(c, o, selected(o, 0)); break;
            case otBranchJoint: DrawBranchJointObject(c, o, selected(o, 0)); break;
            case otHRBox: DrawHRBoxObject(c, o, selected(o, 0)); break;
            case otHeader: DrawHeaderObject(c, o, selected(o, 0)); break;
            case otLinkMark: DrawLinkMark(c, o); break;
            case otOutdoorUnit: DrawOutdoorUnitObject(c, o, selected(o, o.y2)); break;
            case otNoHRBoxNote: c.Text(100, 0, texts.NoHRBoxNote, kRed); break;
            case otDimension: {
                const QString model = FromWin1252(o.modelno);
                const int tw = c.TextWidth(model);
                c.Text(o.x1 + r((o.x2 - o.x1 - tw) / 2.0), o.y1 - r(xHeight / 2.0), model);
                // Leaves a gap of 1.25 text widths in the dimension line: for a span of 100 and a
                // text 40 wide each arm gets (100 - 50) / 2 = 25, while the text itself starts at
                // 30.
                const int d = r((o.x2 - o.x1 - 1.25 * tw) / 2.0);
                c.Polyline({QPoint(o.x1, o.y2), QPoint(o.x1, o.y1), QPoint(o.x1 + d, o.y1)}, kSilver);
                c.Polyline({QPoint(o.x2, o.y2), QPoint(o.x2, o.y1), QPoint(o.x2 - d, o.y1)}, kSilver);
                break;
            }
            case otShortPipeLabel: {
                const int tw = c.TextWidth(texts.ShortPipeLabel);
                c.Text(o.x1 + r((o.x2 - o.x1 - tw) / 2.0), o.y2 - 15, texts.ShortPipeLabel);
                // The last leg aims at y1 - 1 because Line drops the end point; with y1 above y2
                // it thus reaches y1, level with the first leg.
                c.Polyline({QPoint(o.x1, o.y1), QPoint(o.x1, o.y2), QPoint(o.x2, o.y2), QPoint(o.x2, o.y1 - 1)}, Qt::black);
                break;
            }
            case otRefrigerantTag: {
                const QString label = FromWin1252(o.Label);
                // The width is taken in the diagram font, before the switch to the tag font, and
                // the fill is sized from it.
                const int tw = c.TextWidth(label);
                const int ty = o.y1 - r(xHeight / 2.0);
                c.Fill(o.x1 - 2, ty - 1, o.x1 + tw + 5, ty + xHeight, ColourFromBGR(static_cast<uint32_t>(o.colour)));
                c.SetFont(TagFont());
                c.Text(o.x1, ty, label, Qt::white, false);
                // The canvas is shared by the whole pass, so later objects would be measured and
                // drawn in the tag font without this.
                c.SetFont(DiagramFont());
                break;
            }
            case otJunction:
                // A bar 13 wide and 5 high, and on it a stub 5 wide that rises 4 pixels above the
                // bar.
                c.Fill(o.x1 - 6, o.y1 - 2, o.x1 + 7, o.y1 + 3, Qt::black);
                c.Fill(o.x1 - 2, o.y1 - 6, o.x1 + 3, o.y1, Qt::black);
                break;
            case otLocationBracket: {
                c.Polyline({QPoint(o.x1, o.y1), QPoint(o.x1, o.y2), QPoint(o.x2, o.y2), QPoint(o.x2, o.y1)}, Qt::black);
                const QString label = FromWin1252(o.Label);
                c.Text(o.x1 + r((o.x2 - o.x1 - c.TextWidth(label)) / 2.0), o.y1 + 13, label);
                break;
            }
            case otLimitNote: c.Text(100, 11, texts.LimitNote, kRed, false); break;
            default: break;
        }
    }
}

TDiagramTexts DiagramTextsOf(TfrmMain& form) {
    TDiagramTexts texts;
    texts.NoHRBoxNote = FromWin1252(form.GetTranslatedText(77));
    // Imperial units win over the country; the country only matters for metric sizes.
    std::string size = form.FImperial ? " 1/4\"" : form.FCountry == "GERMANY" ? " 6 mm" : " 6.4mm";
    texts.ShortPipeLabel = FromWin1252(form.GetTranslatedText(79) + size);
    texts.LimitNote = FromWin1252(form.GetTranslatedText(85));
    return texts;
}

// ---- pbCAD ----------------------------------------------------------------------------------------

TDiagramView::TDiagramView(TfrmMain& form, QWidget* parent) : QWidget(parent), Form(form) {
    setObjectName("pbCAD");
    // Tells Qt not to clear the background first. This holds as long as paintEvent covers the
    // whole widget, which the white fill of the image does.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TDiagramView::Refresh() {
    Texts = DiagramTextsOf(Form);
    update();
}

void TDiagramView::paintEvent(QPaintEvent*) {
    QImage image(size(), QImage::Format_RGB32);
    PaintDiagram(image, Form.memDrawObjects(), Form.memSelections(), Texts);
    // Drawn unscaled at the origin, so widget positions and diagram coordinates are the same and
    // clicks need no conversion.
    QPainter(this).drawImage(0, 0, image);
}

void TDiagramView::mousePressEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    // Set before the handler runs, since the call passes only the position.
    Form.FCtrlDown = event->modifiers().testFlag(Qt::ControlModifier);
    RunHandler(this, [this, at] { Form.pbCADMouseDown(at.x(), at.y()); });
}

// Qt sends this in place of the second press, so pbCADMouseDown has run for the first click only,
// and no position is passed here.
void TDiagramView::mouseDoubleClickEvent(QMouseEvent*) {
    RunHandler(this, [this] { Form.pbCADDblClick(); });
}

}  // namespace selector
