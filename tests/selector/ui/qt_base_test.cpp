// The screen cursor, the focus colours of edits and the proportional form.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "selector/shell/globals.h"
#include "selector/ui/qt_base.h"

namespace selector::testing {
namespace {

// Checks Qt state that outlives a single call: the application's override cursor, the palettes of
// a form's edits and the geometry of its children. The cursor helper gives -1 when no override is
// set, so a test can tell an empty cursor stack from a shape.
int OverrideShape() {
    const QCursor* cursor = QGuiApplication::overrideCursor();
    return cursor == nullptr ? -1 : cursor->shape();
}

TEST(ScreenCursorTest, OneValueSetNeverStacked) {
    Screen.SetCursor(TCursor::crHourGlass);
    EXPECT_EQ(OverrideShape(), Qt::WaitCursor);
    Screen.SetCursor(TCursor::crHourGlass);
    // One crDefault must undo two equal settings: had each pushed a cursor, one would remain here
    // and the shape would still be WaitCursor.
    Screen.SetCursor(TCursor::crDefault);
    EXPECT_EQ(OverrideShape(), -1);
    EXPECT_EQ(Screen.Cursor(), TCursor::crDefault);
    Screen.SetCursor(TCursor::crDefault);
    EXPECT_EQ(OverrideShape(), -1);
}

TEST(FocusColoursTest, EditsAreWhileFocusedOnly) {
    QWidget form;
    auto* edit = new QLineEdit(&form);
    auto* button = new QPushButton("OK", &form);
    const QColor buttonFace = edit->palette().color(QPalette::Button);
    const QColor buttonBase = button->palette().color(QPalette::Base);
    InstallFocusColours(&form);
    EXPECT_EQ(edit->palette().color(QPalette::Base), buttonFace);
    QFocusEvent in(QEvent::FocusIn);
    // The event is sent straight to the edit, so the form need be neither shown nor active.
    QApplication::sendEvent(edit, &in);
    EXPECT_EQ(edit->palette().color(QPalette::Base), QColor(Qt::white));
    QFocusEvent out(QEvent::FocusOut);
    QApplication::sendEvent(edit, &out);
    EXPECT_EQ(edit->palette().color(QPalette::Base), buttonFace);
    // Not an edit: unchanged.
    QApplication::sendEvent(button, &in);
    EXPECT_EQ(button->palette().color(QPalette::Base), buttonBase);
}

TEST(ElasticFormTest, ChildrenFollowTheFormFontsKeepTheirSize) {
    QWidget form;
    form.resize(200, 100);
    auto* label = new QLabel("About", &form);
    label->setGeometry(10, 10, 50, 20);
    auto* button = new QPushButton("OK", &form);
    button->setGeometry(100, 60, 80, 30);
    const qreal points = label->font().pointSizeF();
    AttachElasticForm(&form);
    // The form doubles in width and grows by half in height, so (10, 10, 50, 20) becomes (20, 15,
    // 100, 30).
    form.resize(400, 150);
    form.show();
    QApplication::processEvents();
    EXPECT_EQ(label->geometry(), QRect(20, 15, 100, 30));
    EXPECT_EQ(button->geometry(), QRect(200, 90, 160, 45));
    EXPECT_EQ(label->font().pointSizeF(), points);
}

}  // namespace
}  // namespace selector::testing
