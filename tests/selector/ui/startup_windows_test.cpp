// The "Screen Size Warning" offscreen: its wrapped texts are shown whole, also in a large font.
#include "selector/ui/startup_windows.h"

#include <QApplication>
#include <QFont>
#include <QLabel>

#include "selector/ui/support/main_window_qt_fixture.h"

namespace selector::testing {
namespace {

// Opens the window at the normal font size and at twice that size, and compares the height of each
// of its three labels with the height its wrapped text needs at the label's width.
TEST(ResWarningWindowTest, EveryTextIsShownWhole) {
    const QFont normal = QApplication::font();
    for (const int points : {normal.pointSize(), 2 * normal.pointSize()}) {
        QFont font = normal;
        font.setPointSize(points);
        // The font is set before the window is built, so its layout is made with it from the
        // start.
        QApplication::setFont(font);
        TResWarningWindow window(TScreenInfo{799, 600, 96});
        window.show();
        QApplication::processEvents();
        for (const char* name : {"Label1", "Label2", "Label3"}) {
            auto* label = window.findChild<QLabel*>(name);
            ASSERT_NE(label, nullptr) << name;
            EXPECT_GE(label->height(), label->heightForWidth(label->width())) << name << " at " << points << " points";
            EXPECT_LE(label->geometry().bottom(), window.height()) << name << " at " << points << " points";
        }
        window.hide();
    }
    // The font belongs to the whole application, so it is put back for later tests.
    QApplication::setFont(normal);
}

}  // namespace
}  // namespace selector::testing
