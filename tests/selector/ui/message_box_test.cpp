// The message box's buttons, results, titles and icons, and the error box of the Qt boundary.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QKeyEvent>
#include <QMessageBox>

#include "platform/db/classes.h"
#include "selector/ui/message_box.h"
#include "selector/ui/qt_base.h"
#include "support/modal.h"

namespace selector::testing {
namespace {

// What a message box showed, copied while it was up, because the box is closed by the time a test
// compares the values.
struct TShown {
    QString Title;
    QString Text;
    QMessageBox::Icon Icon = QMessageBox::NoIcon;
    QStringList Buttons;
};

// Shows a box; `act` gets it while it is up; returns the result and what was shown.
int Show(const std::string& text, TMsgDlgType type, TMsgDlgButtons buttons, std::function<void(QMessageBox*)> act,
         TShown& shown) {
    // Registered before ShowMessageBox, which returns only when the box is closed. `act` comes
    // last in the handler because it closes the box, and everything must have been read by then.
    WhenModal<QMessageBox>([&shown, act](QMessageBox* box) {
        shown.Title = box->windowTitle();
        shown.Text = box->text();
        shown.Icon = box->icon();
        // The ampersand marking the shortcut key is dropped, so "&Yes" is recorded as "Yes".
        for (QAbstractButton* button : box->buttons()) shown.Buttons << button->text().remove('&');
        act(box);
    });
    return ShowMessageBox(nullptr, text, type, buttons);
}

TEST(MessageBoxTest, EachButtonOfEachSetGivesItsResult) {
    struct TCase {
        TMsgDlgButtons Buttons;
        QMessageBox::StandardButton Click;
        int Result;
    };
    // One case for each button of each set, so a set of three buttons appears three times.
    const TCase cases[] = {
        {mbOK, QMessageBox::Ok, mrOK},
        {mbYes | mbNo, QMessageBox::Yes, mrYes},
        {mbYes | mbNo, QMessageBox::No, mrNo},
        {mbYes | mbNo | mbCancel, QMessageBox::Yes, mrYes},
        {mbYes | mbNo | mbCancel, QMessageBox::No, mrNo},
        {mbYes | mbNo | mbCancel, QMessageBox::Cancel, mrCancel},
        {mbOK | mbCancel, QMessageBox::Ok, mrOK},
        {mbOK | mbCancel, QMessageBox::Cancel, mrCancel},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Result);
        TShown shown;
        const int result = Show("Go on?", mtConfirmation, c.Buttons,
                                [&c](QMessageBox* box) { box->button(c.Click)->click(); }, shown);
        EXPECT_EQ(result, c.Result);
        // Each set bit of the mask stands for one button: mbYes | mbNo | mbCancel has three bits
        // and must show three buttons. This needs each mb constant to be a single bit.
        EXPECT_EQ(shown.Buttons.size(), std::popcount(static_cast<unsigned>(c.Buttons)));
    }
}

TEST(MessageBoxTest, EscapeGivesCancelElseNoElseOK) {
    // Cancel wins even where No is also present, No is taken when there is no Cancel, and a lone
    // OK counts as the answer.
    const std::pair<TMsgDlgButtons, int> cases[] = {
        {mbYes | mbNo | mbCancel, mrCancel}, {mbOK | mbCancel, mrCancel}, {mbYes | mbNo, mrNo}, {mbOK, mrOK}};
    for (const auto& [buttons, result] : cases) {
        TShown shown;
        EXPECT_EQ(Show("Leave?", mtWarning, buttons,
                       [](QMessageBox* box) {
                           // The key goes straight to the box, so the test does not depend on
                           // which widget has the focus.
                           QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                           QApplication::sendEvent(box, &escape);
                       },
                       shown),
                  result)
            << int(buttons);
    }
    // The close box counts as Escape.
    TShown shown;
    // This set has no Cancel, so closing must fall back to No.
    EXPECT_EQ(Show("Leave?", mtWarning, mbYes | mbNo, [](QMessageBox* box) { box->close(); }, shown), mrNo);
}

TEST(MessageBoxTest, TypeGivesTitleAndIcon) {
    const std::tuple<TMsgDlgType, const char*, QMessageBox::Icon> cases[] = {
        {mtWarning, "Warning", QMessageBox::Warning},
        {mtError, "Error", QMessageBox::Critical},
        {mtInformation, "Information", QMessageBox::Information},
        {mtConfirmation, "Confirm", QMessageBox::Question},
    };
    for (const auto& [type, title, icon] : cases) {
        TShown shown;
        // The bytes \x80 and \xa3 are the euro and pound signs in Windows-1252, and the text must
        // arrive in the box as Unicode with CR LF turned into LF. accept closes the box without a
        // button; the result is not looked at here.
        Show("Price \x80 5, \xa3 6\r\nnext", type, mbOK, [](QMessageBox* box) { box->accept(); }, shown);
        EXPECT_EQ(shown.Title, title);
        EXPECT_EQ(shown.Icon, icon);
        EXPECT_EQ(shown.Text, QString::fromUtf8("Price € 5, £ 6\nnext"));
    }
}

// A handler that throws shows its message in an error box, and the program goes on.
TEST(MessageBoxTest, HandlerErrorsShowAnErrorBox) {
    TShown shown;
    // Show cannot be used, since the box is opened by RunHandler and not by a direct call to
    // ShowMessageBox.
    WhenModal<QMessageBox>([&shown](QMessageBox* box) {
        shown.Title = box->windowTitle();
        shown.Text = box->text();
        shown.Icon = box->icon();
        box->button(QMessageBox::Ok)->click();
    });
    bool after = false;
    RunHandler(nullptr, [] { db::DatabaseError("Table is busy \xa3"); });
    // Reached only if RunHandler keeps the exception to itself; one that escaped would leave the
    // test before this line.
    after = true;
    EXPECT_TRUE(after);
    EXPECT_EQ(shown.Title, "Error");
    EXPECT_EQ(shown.Icon, QMessageBox::Critical);
    EXPECT_EQ(shown.Text, QString::fromUtf8("Table is busy £"));

    // What the class library hands its application handler goes the same way.
    TShown handed;
    WhenModal<QMessageBox>([&handed](QMessageBox* box) {
        handed.Text = box->text();
        box->accept();
    });
    // Thrown and caught for real, so that the application handler is called while the exception is
    // still being handled.
    try {
        throw rtl::EConvertError("'x' is not a valid integer value");
    } catch (const std::exception& error) {
        db::HandleApplicationException(error);
    }
    EXPECT_EQ(handed.Text, "'x' is not a valid integer value");
}

}  // namespace
}  // namespace selector::testing
