// The parts password window as the user sees it, offscreen.
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include "selector/support/main_window_fixture.h"
#include "selector/ui/password_window.h"
#include "support/modal.h"

namespace selector::testing {
namespace {

// Opens the password window modally and checks what it does to the shared PartsUnlocked flag, its
// widgets and its texts. The call that opens a modal window returns only once the window is
// closed, so each test hands WhenModal a callback first; the callback plays the user and closes
// the window. What the callback sees leaves it through variables captured by reference, and the
// checks after the call read them.
class PasswordWindowTest : public MainWindowTest {
protected:
    // The lookup matches both the widget class and the object name, so a renamed widget is
    // reported here by the name that was asked for.
    template <typename W>
    static W* Child(QWidget& window, const char* name) {
        W* child = window.findChild<W*>(name);
        EXPECT_NE(child, nullptr) << name;
        return child;
    }
};

TEST_F(PasswordWindowTest, TypingTheRightPasswordAndOKUnlocks) {
    TPasswordWindow window(*Main);
    // Each flag starts at the opposite of what is expected, so a callback that never ran would
    // fail the checks.
    bool shownEmpty = false;
    bool okBeforeTyping = true;
    bool okForWrongCase = true;
    bool okForPassword = false;
    WhenModal<TPasswordWindow>([&](TPasswordWindow* shown) {
        auto* edit = Child<QLineEdit>(*shown, "edPassword");
        auto* ok = Child<QPushButton>(*shown, "btnOK");
        shownEmpty = edit->text().isEmpty();
        okBeforeTyping = ok->isEnabled();
        // The right letters in lower case: the comparison is case-sensitive, and OK follows the
        // text at each change.
        edit->setText("kmr584");
        okForWrongCase = ok->isEnabled();
        edit->setText("KMR584");
        okForPassword = ok->isEnabled();
        ok->click();
    });
    // Typed earlier: the show empties the edit again.
    Child<QLineEdit>(window, "edPassword")->setText("KMR584");
    EXPECT_TRUE(window.Form().Unlock());
    EXPECT_TRUE(shownEmpty);
    EXPECT_FALSE(okBeforeTyping);
    EXPECT_FALSE(okForWrongCase);
    EXPECT_TRUE(okForPassword);
    EXPECT_TRUE(PartsUnlocked);
    EXPECT_EQ(Child<QLineEdit>(window, "edPassword")->echoMode(), QLineEdit::Password);
}

TEST_F(PasswordWindowTest, CancelKeepsTheLockEnterMovesTheFocus) {
    TPasswordWindow window(*Main);
    QString typed;
    bool focusMoved = false;
    WhenModal<TPasswordWindow>([&](TPasswordWindow* shown) {
        auto* edit = Child<QLineEdit>(*shown, "edPassword");
        edit->setFocus();
        // sendEvent delivers the key before it returns, so the text and the focus can be read
        // straight after it.
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r");
        QApplication::sendEvent(edit, &enter);
        typed = edit->text();
        focusMoved = !edit->hasFocus();
        Child<QPushButton>(*shown, "btnCancel")->click();
    });
    EXPECT_FALSE(window.Form().Unlock());
    EXPECT_FALSE(PartsUnlocked);
    EXPECT_TRUE(typed.isEmpty());
    EXPECT_TRUE(focusMoved);
}

TEST_F(PasswordWindowTest, TranslatedTextsShowTheirCharacters) {
    // The texts are Windows-1252 bytes: 0xA3 is the pound sign, 0xAC the not sign and 0x80 the
    // euro, which Latin-1 lacks. The rows must be in place before the window is built, since it is
    // translated on creation.
    AddTexts({{"frmPassword", "TForm", "frmPassword", "UK", "Kennwort \xa3"},
              {"frmPassword", "TLabel", "Label1", "UK", "Preis \x80 \xac"}});
    TPasswordWindow window(*Main);
    EXPECT_EQ(window.windowTitle(), QString::fromUtf8("Kennwort £"));
    EXPECT_EQ(Child<QLabel>(window, "Label1")->text(), QString::fromUtf8("Preis € ¬"));
    // No row names this button, so it keeps its own caption.
    EXPECT_EQ(Child<QPushButton>(window, "btnOK")->text(), "OK");
}

// An engine error in a handler (here the window's translation on creation) shows its message in
// an error box; the window comes up untranslated and works.
TEST_F(PasswordWindowTest, AFailingHandlerShowsAnErrorBox) {
    Main->tbTranslate->SetTableName("missing");
    QString title;
    QString message;
    // Registered before the window is built, because the box opens inside the constructor and
    // would otherwise wait for a user.
    WhenModal<QMessageBox>([&](QMessageBox* box) {
        title = box->windowTitle();
        message = box->text();
        box->accept();
    });
    TPasswordWindow window(*Main);
    EXPECT_EQ(title, "Error");
    EXPECT_TRUE(message.contains("missing")) << message.toStdString();
    EXPECT_EQ(Child<QLabel>(window, "Label1")->text(), "Password");
    EXPECT_EQ(window.windowTitle(), "Enter Password");
}

}  // namespace
}  // namespace selector::testing
