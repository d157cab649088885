// The print-layout engine's print job, canvas and pictures in Qt: a QPrinter measures the text and
// sizes the page, and one QPainter replay serves the printer, the preview and the PDF writer.
#pragma once

#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPrinter>
#include <string>

#include "selector/output/print_layout.h"

namespace selector {

// The font of a printout: the family by name (Times New Roman, Arial and Courier New stand for the
// Liberation families of the same metrics), the point size and the style.
QFont PrintFont(const std::string& name, int pointSize, bool bold, bool underline, bool italic);

// The print job on a QPrinter. Without a printer on the system it prints to PDF: A4, 600 pixels
// per inch, no margins.
class TQtPrintJob : public PrintMeasure {
public:
    TQtPrintJob();

    QPrinter& Printer() { return QtPrinter; }

    int PixelsPerInchX() const override;
    int PixelsPerInchY() const override;
    void SetFont(const std::string& name, int pointSize, bool bold, bool underline, bool italic) override;
    double TextWidth(const std::string& text) override;
    double TextHeight(const std::string& text) override;
    double PageWidth() const override;
    double PageHeight() const override;
    bool Portrait() const override;
    void SetPortrait(bool portrait) override;

    // Every page of the current document onto `printer` through OnDraw.
    void PrintPages(QPrinter& printer);

private:
    QPrinter QtPrinter{QPrinter::HighResolution};
    QFont Font;
};

// A picture of a printout.
class TQtPrintPicture : public PrintPicture {
public:
    explicit TQtPrintPicture(QImage image) : Image(std::move(image)) {}
    int Width() const override { return Image.width(); }
    int Height() const override { return Image.height(); }
    QImage Image;
};

// The replay's canvas on a painter that is active on its device: texts at their top-left corner,
// the font's point size taken by the device's own resolution.
class TQtPrintCanvas : public PrintCanvas {
public:
    explicit TQtPrintCanvas(QPainter& painter);

    void SetFont(const std::string& name, int pointSize) override;
    void SetFontStyle(bool bold, bool underline, bool italic) override;
    void SetFontEscapement(int escapement) override;
    void TextOut(int x, int y, const std::string& text) override;
    void DrawImage(const PrintPicture& picture, int left, int top, int right, int bottom) override;
    void SetPen(uint8_t style, int width) override;
    void LineTo(int x1, int y1, int x2, int y2) override;
    void PatternRect(const PrintPicture& picture, int left, int top, int right, int bottom) override;
    void SetColour(uint32_t colour) override;
    void SetBrushColour(uint32_t colour) override;
    void SetBrushHatch(int32_t hatch) override;
    void FillRect(uint32_t colour, int32_t hatch, int left, int top, int right, int bottom) override;
    void RoundRect(uint32_t colour, int left, int top, int right, int bottom, int cornerSize) override;
    void Ellipse(uint32_t colour, int left, int top, int right, int bottom) override;
    void Arc(int left, int top, int right, int bottom, int x3, int y3, int x4, int y4) override;

private:
    void ApplyFont();

    QPainter& Painter;
    std::string FontName = "Arial";
    int FontSize = 10;
    bool Bold = false, Underline = false, Italic = false;
    int Escapement = 0;
    QPen Pen;
    QColor BrushColour = Qt::white;
    Qt::BrushStyle BrushStyle = Qt::SolidPattern;
};

}  // namespace selector
