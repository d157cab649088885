// The Control Wiring page offscreen: painting of the drawing, the tree after "Build" and "New",
// and a system dropped on another wiring system with the question about the emptied one.
#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>

#include "selector/output/wiring.h"
#include "selector/ui/support/main_window_qt_fixture.h"
#include "selector/ui/support/modal.h"
#include "selector/ui/wiring_page.h"

namespace selector::testing {
namespace {

bool IsWhite(const QImage& image, int x, int y) {
    return image.pixelColor(x, y) == QColor(Qt::white);
}

TEST(WiringPaintTest, GridDotsWiresAndStretchedPictures) {
    QImage image(120, 100, QImage::Format_RGB32);
    TWiringObject wire;
    wire.objectType = woWire;
    wire.x1 = 10, wire.y1 = 50, wire.x2 = 50, wire.y2 = 50;
    TWiringObject outdoor;
    outdoor.objectType = woOutdoorUnit;
    outdoor.x1 = 65, outdoor.y1 = 5;
    PaintWiring(image, {wire, outdoor});

    // Black dots on every multiple of 20, white between them.
    for (int y = 0; y < 100; y += 20) {
        for (int x = 0; x < 60; x += 20) EXPECT_EQ(image.pixelColor(x, y), QColor(Qt::black)) << x << "," << y;
    }
    EXPECT_TRUE(IsWhite(image, 10, 10));
    EXPECT_TRUE(IsWhite(image, 19, 21));
    // The wire in black, one pixel high.
    for (int x = 11; x < 50; ++x) EXPECT_EQ(image.pixelColor(x, 50), QColor(Qt::black)) << x;
    EXPECT_TRUE(IsWhite(image, 30, 49));
    EXPECT_TRUE(IsWhite(image, 30, 51));
    // The picture fills its 40 x 45 rectangle: not blank inside, nothing right of or below it.
    int inked = 0;
    for (int y = 5; y < 50; ++y)
        for (int x = 65; x < 105; ++x) inked += !IsWhite(image, x, y);
    EXPECT_GT(inked, 100);
    for (int y = 1; y < 100; ++y) {
        EXPECT_TRUE(y % 20 == 0 || IsWhite(image, 106, y)) << y;
    }
    for (int x = 66; x < 105; ++x) {
        EXPECT_TRUE(x % 20 == 0 || IsWhite(image, x, 51)) << x;
    }
}

class WiringPageTest : public MainWindowQtFixture {};

TEST_F(WiringPageTest, BuildDrawNewAndADropWithTheQuestion) {
    StartWindow();
    auto* pages = Child<QTabWidget>("dxPCMain");
    ASSERT_NE(pages, nullptr);
    QWidget* wiring = Child<QWidget>("tabSheetWiring");
    ASSERT_NE(wiring, nullptr);
    // Hidden in the product; a test shows it.
    EXPECT_FALSE(pages->isTabVisible(pages->indexOf(wiring)));
    pages->setTabVisible(pages->indexOf(wiring), true);
    pages->setCurrentWidget(wiring);

    // "Build" writes the tables; the tree shows them when read again.
    Child<QPushButton>("BitBtn1")->click();
    auto* tree = Child<TWiringTree>("tvWiring");
    EXPECT_EQ(tree->topLevelItemCount(), 0);
    Child<QPushButton>("BitBtn3")->click();

    ASSERT_EQ(tree->topLevelItemCount(), 1);
    QTreeWidgetItem* first = tree->topLevelItem(0);
    EXPECT_EQ(first->text(0), "wiring system 1");
    EXPECT_TRUE(first->isExpanded());
    ASSERT_EQ(first->childCount(), 1);
    EXPECT_EQ(first->child(0)->text(1), "2");
    EXPECT_EQ(first->child(0)->text(4), "1");
    for (int column = 1; column < 5; ++column) EXPECT_TRUE(tree->isColumnHidden(column));

    Child<QPushButton>("BitBtn2")->click();
    ASSERT_FALSE(Window->Form().memWiringObjects().empty());
    const QImage shown = Child<QWidget>("pbWiring")->grab().toImage();
    int inked = 0;
    for (int y = 10; y < 55; ++y)
        for (int x = 10; x < 50; ++x) inked += shown.pixelColor(x, y) != QColor(Qt::white);
    EXPECT_GT(inked, 100);

    Child<QPushButton>("BitBtn4")->click();
    ASSERT_EQ(tree->topLevelItemCount(), 2);
    first = tree->topLevelItem(0);
    QTreeWidgetItem* second = tree->topLevelItem(1);
    EXPECT_EQ(second->text(0), "wiring system 2");

    // Only a wiring-system node takes the drop; the system moves and its old wiring system is
    // offered for removal.
    tree->Press(first->child(0));
    EXPECT_FALSE(tree->AcceptsDrop(first->child(0)));
    EXPECT_FALSE(tree->AcceptsDrop(nullptr));
    ASSERT_TRUE(tree->AcceptsDrop(second));
    QString asked;
    WhenModal<QMessageBox>([&asked](QMessageBox* box) {
        asked = box->text();
        box->button(QMessageBox::Yes)->click();
    });
    tree->Drop(second);
    EXPECT_EQ(asked, "Wiring system \"wiring system 1\" is empty, would you like to remove it ?");
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    EXPECT_EQ(tree->topLevelItem(0)->text(0), "wiring system 2");
    EXPECT_EQ(tree->topLevelItem(0)->childCount(), 1);
}

}  // namespace
}  // namespace selector::testing
