// The about box, its link label and the accessory dialog offscreen.
#include <QApplication>
#include <QClipboard>
#include <QFrame>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>

#include "selector/ui/about_box_window.h"
#include "selector/ui/support/main_window_qt_fixture.h"

namespace selector::testing {
namespace {

// Feeds mouse events and clicks to a link label, a modal box and a dialog, then checks their
// colours, texts, geometry and ranges. Press builds one left-button event at point (2, 2) and
// delivers it synchronously with sendEvent, so its effect can be checked on the next line. For a
// release the last button argument is NoButton, since Qt's buttons() holds the state after the
// event. The label tests need no main window, while the fixture tests must call StartWindow before
// they use Window.
void Press(QWidget* widget, QEvent::Type type) {
    QMouseEvent event(type, QPointF(2, 2), widget->mapToGlobal(QPointF(2, 2)), Qt::LeftButton,
                      type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

TEST(UrlLabelTest, OpensTheURLOrElseTheCaption) {
    struct TCase {
        const char* Caption;
        const char* URL;
        std::vector<QString> Opened;
    };
    // A URL of blanks counts as none, so the second case opens its caption; with both blank, the
    // third opens nothing.
    const TCase cases[] = {
        {"Site", "https://a.example/", {"https://a.example/"}},
        {"https://caption.example/", "   ", {"https://caption.example/"}},
        {"  ", "  ", {}},
    };
    for (const TCase& c : cases) {
        TUrlLabel label;
        label.setText(c.Caption);
        label.URL = c.URL;
        std::vector<QString> opened;
        // Replacing Opener records each target instead of launching it.
        label.Opener = [&opened](const QString& target) { opened.push_back(target); };
        // The size makes sure that the point (2, 2) used by Press lies inside the label.
        label.resize(100, 20);
        Press(&label, QEvent::MouseButtonPress);
        Press(&label, QEvent::MouseButtonRelease);
        EXPECT_EQ(opened, c.Opened) << c.Caption;
    }
}

TEST(UrlLabelTest, PurpleWhilePressedAndCopiesItsCaption) {
    TUrlLabel label;
    label.setText("Kestrane on the web");
    label.Opener = [](const QString&) {};
    label.resize(100, 20);
    EXPECT_EQ(label.FontColour(), QColor(0, 0, 255));
    EXPECT_TRUE(label.font().underline());
    EXPECT_EQ(label.cursor().shape(), Qt::PointingHandCursor);
    Press(&label, QEvent::MouseButtonPress);
    EXPECT_EQ(label.FontColour(), QColor(128, 0, 128));
    Press(&label, QEvent::MouseButtonRelease);
    EXPECT_EQ(label.FontColour(), QColor(0, 0, 255));
    label.CopyClick();
    EXPECT_EQ(QApplication::clipboard()->text(), "Kestrane on the web");
}

class AboutBoxWindowTest : public MainWindowQtFixture {};

TEST_F(AboutBoxWindowTest, ShownWithItsValuesAndTheBevelAndOKAtTheWidestValue) {
    StartWindow();
    TAboutBoxWindow box(Window->Form(), Window.get());
    box.Form().MachineFacts = [] { return TMachineFacts{"Linux", "6.1.0", 1024, 768}; };
    // The click has to be queued before ShowModal, which blocks until the box closes; the timer
    // fires once the modal event loop runs.
    QTimer::singleShot(0, &box, [&box] { box.findChild<QPushButton*>("btnOK")->click(); });
    EXPECT_EQ(box.ShowModal(), mrOK);
    EXPECT_EQ(box.width(), 533);
    EXPECT_EQ(box.findChild<QLabel*>("lblResolution")->text(), "1024 x 768   (Super-VGA)");
    int widest = 0;
    for (const char* name : {"lblWinver", "lblPlatform", "lblMouse", "lblDisplay", "lblNetwork", "lblResolution",
                             "lblProcessor"})
        widest = std::max(widest, box.findChild<QLabel*>(name)->width());
    // The right edge is the labels' left x plus the widest label, and both the bevel and the
    // button must end there.
    const int right = box.findChild<QLabel*>("lblProcessor")->x() + widest;
    const QFrame* bevel = box.findChild<QFrame*>("Bevel1");
    EXPECT_EQ(bevel->x() + bevel->width(), right);
    const QPushButton* ok = box.findChild<QPushButton*>("btnOK");
    EXPECT_EQ(ok->x() + ok->width(), right);
}

TEST_F(AboutBoxWindowTest, AccessoryQuantityStaysInItsRangeAndTheTotalIsReadOnly) {
    StartWindow();
    TEditProjectAccessoryWindow dialog(Window->Form(), Window.get());
    auto* qty = dialog.findChild<QSpinBox*>("seQty");
    ASSERT_NE(qty, nullptr);
    EXPECT_EQ(qty->minimum(), 1);
    EXPECT_EQ(qty->maximum(), 9999999);
    qty->setValue(0);
    EXPECT_EQ(qty->value(), 1);
    qty->setValue(10000000);
    EXPECT_EQ(qty->value(), 9999999);
    auto* total = dialog.findChild<QLineEdit*>("edTotalCost");
    EXPECT_TRUE(total->isReadOnly());
    EXPECT_TRUE(total->alignment() & Qt::AlignRight);
}

}  // namespace
}  // namespace selector::testing
