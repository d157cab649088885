// The diagram painted on an image: colours, widths and positions of the pipes and symbols, away
// from glyphs and line ends.
#include <gtest/gtest.h>

#include "selector/output/diagram.h"
#include "selector/ui/diagram_view.h"

namespace selector::testing {
namespace {

TDrawObject Make(int type, int x1, int y1, int x2, int y2, int colour = 0, int item = 1) {
    TDrawObject o;
    o.objectType = type;
    o.x1 = x1, o.y1 = y1, o.x2 = x2, o.y2 = y2;
    o.colour = colour;
    o.itemID = item;
    return o;
}

QColor At(const QImage& image, int x, int y) {
    return image.pixelColor(x, y);
}

const QColor kWhite(255, 255, 255), kBlack(0, 0, 0), kBlue(0, 0, 255), kLime(0, 255, 0), kRed(255, 0, 0);

QImage Paint(const std::vector<TDrawObject>& objects, const std::vector<TSelection>& selection = {}) {
    QImage image(400, 300, QImage::Format_RGB32);
    PaintDiagram(image, objects, selection, {});
    return image;
}

TEST(DiagramPaintTest, PipesByColourAndSelection) {
    // A pipe of length 0 (blue): two pixels high.
    QImage image = Paint({Make(otPipe, 50, 140, 150, 140, clDiagramBlue)});
    EXPECT_EQ(At(image, 100, 140), kBlue);
    EXPECT_EQ(At(image, 100, 141), kBlue);
    EXPECT_EQ(At(image, 100, 139), kWhite);
    EXPECT_EQ(At(image, 100, 142), kWhite);
    // Selected: lime, three pixels centred.
    image = Paint({Make(otPipe, 50, 140, 150, 140, clDiagramBlue, 7)}, {{otPipe, 7, 0}});
    for (int y = 139; y <= 141; ++y) EXPECT_EQ(At(image, 100, y), kLime) << y;
    EXPECT_EQ(At(image, 100, 138), kWhite);
    EXPECT_EQ(At(image, 100, 142), kWhite);
    // A pipe with a length: black, one pixel.
    image = Paint({Make(otPipe, 50, 140, 150, 140, clDiagramBlack)});
    EXPECT_EQ(At(image, 100, 140), kBlack);
    EXPECT_EQ(At(image, 100, 141), kWhite);
    EXPECT_EQ(At(image, 100, 139), kWhite);
    // A selected vertical pipe runs one pixel past both ends.
    image = Paint({Make(otPipe, 60, 100, 60, 150, clDiagramBlack, 7)}, {{otPipe, 7, 0}});
    EXPECT_EQ(At(image, 60, 99), kLime);
    EXPECT_EQ(At(image, 59, 125), kLime);
    EXPECT_EQ(At(image, 61, 125), kLime);
    EXPECT_EQ(At(image, 60, 98), kWhite);
}

TEST(DiagramPaintTest, SymbolsAndTheirSelection) {
    // An HR box red, lime when selected; its right and bottom edges left out.
    QImage image = Paint({Make(otHRBox, 100, 100, 120, 130, 0, 3)});
    EXPECT_EQ(At(image, 110, 115), kRed);
    EXPECT_EQ(At(image, 119, 129), kRed);
    EXPECT_EQ(At(image, 120, 115), kWhite);
    EXPECT_EQ(At(image, 110, 130), kWhite);
    image = Paint({Make(otHRBox, 100, 100, 120, 130, 0, 3)}, {{otHRBox, 3, 0}});
    EXPECT_EQ(At(image, 110, 115), kLime);

    // A selected unit's lime squares cover x-20..x-17 by y-2..y+1.
    image = Paint({Make(otIndoorUnit, 200, 100, 0, 0, 0, 4)}, {{otIndoorUnit, 4, 0}});
    for (int x = 180; x <= 183; ++x)
        for (int y = 98; y <= 101; ++y) EXPECT_EQ(At(image, x, y), kLime) << x << "," << y;
    EXPECT_EQ(At(image, 184, 99), kWhite);
    EXPECT_EQ(At(image, 181, 102), kWhite);

    // A header white inside with a black outline.
    image = Paint({Make(otHeader, 200, 170, 355, 182)});
    EXPECT_EQ(At(image, 270, 176), kWhite);
    EXPECT_EQ(At(image, 270, 170), kBlack);
    EXPECT_EQ(At(image, 270, 181), kBlack);

    // A junction black.
    image = Paint({Make(otJunction, 100, 100, 0, 0)});
    EXPECT_EQ(At(image, 95, 101), kBlack);
    EXPECT_EQ(At(image, 100, 95), kBlack);
    EXPECT_EQ(At(image, 107, 101), kWhite);
}

TEST(DiagramPaintTest, RefrigerantTagOnItsColourAndAWhiteBackground) {
    TDrawObject tag = Make(otRefrigerantTag, 360, 56, 0, 0, clDiagramBlue);
    tag.Label = "R410A";
    const QImage image = Paint({tag});
    const int xHeight = QFontMetrics(DiagramFont()).boundingRect("X").height();
    const int ty = 56 - static_cast<int>(std::nearbyint(xHeight / 2.0));
    EXPECT_EQ(At(image, 358, ty - 1), kBlue);
    EXPECT_EQ(At(image, 357, ty - 1), kWhite);
    EXPECT_EQ(At(image, 358, ty - 2), kWhite);
    EXPECT_EQ(At(image, 5, 5), kWhite);
}

}  // namespace
}  // namespace selector::testing
