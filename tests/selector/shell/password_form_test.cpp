// The parts password window driven through its handlers.
#include <gtest/gtest.h>

#include "selector/shell/password_form.h"
#include "selector/support/main_window_fixture.h"

namespace selector::testing {
namespace {

// Runs the form against a scripted window instead of a real one. Tests call the form's handlers
// themselves, in the order the window would raise them, then read the result from Window or from
// PartsUnlocked. The base SetUp has to come first because the form is built from *Main.
class PasswordFormTest : public MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        Form = std::make_unique<TfrmPassword>(*Main, Window);
    }
    void TearDown() override {
        // Taken down in the reverse order of SetUp, so the form is gone before the main window it
        // was built on.
        Form.reset();
        MainWindowTest::TearDown();
    }
    // The user types `text` into the password edit.
    void Type(const std::string& text) {
        Window.Type("edPassword", text);
        // Setting the text raises no event here, so the change handler that decides about btnOK is
        // called by hand.
        Form->edPasswordChange();
    }

    TScriptedView Window;
    std::unique_ptr<TfrmPassword> Form;
};

TEST_F(PasswordFormTest, CreationTranslatesTheWindow) {
    AddTexts({{"frmPassword", "TForm", "frmPassword", "UK", "Passwort"},
              {"frmPassword", "TLabel", "Label1", "UK", "Kennwort"},
              {"frmPassword", "TBitBtn", "btnCancel", "UK", "Abbrechen"}});
    Form->FormCreate();
    EXPECT_EQ(Window.Caption, "Passwort");
    EXPECT_EQ(Window.Texts, (std::map<std::string, std::string>{{"Label1", "Kennwort"}, {"btnCancel", "Abbrechen"}}));
}

TEST_F(PasswordFormTest, ShownEmptyWithOKDisabled) {
    // A complete password beforehand leaves a text and an enabled OK, so FormShow has to reset
    // both.
    Type("KMR584");
    Form->FormShow();
    EXPECT_EQ(Window.Text("edPassword"), "");
    EXPECT_FALSE(Window.Enabled.at("btnOK"));
}

TEST_F(PasswordFormTest, OKEnabledOnlyForTheWholePasswordWithCase) {
    // The one accepted text stands between refused ones, so the button must switch on and off
    // again.
    const std::pair<const char*, bool> cases[] = {
        {"KMR58", false}, {"kmr584", false}, {"KMR584", true}, {"KMR5840", false}, {" KMR584", false}, {"", false},
    };
    Form->FormShow();
    for (const auto& [text, enabled] : cases) {
        Type(text);
        EXPECT_EQ(Window.Enabled.at("btnOK"), enabled) << text;
    }
}

TEST_F(PasswordFormTest, EnterMovesTheFocusAndTypesNothing) {
    // The handler takes the key by reference: setting it to 0 swallows Enter, while 'K' comes back
    // unchanged.
    char key = '\r';
    Form->FormKeyPress(key);
    EXPECT_EQ(key, 0);
    EXPECT_EQ(Window.FocusMoves, 1);
    key = 'K';
    Form->FormKeyPress(key);
    EXPECT_EQ(key, 'K');
    EXPECT_EQ(Window.FocusMoves, 1);
}

TEST_F(PasswordFormTest, OKUnlocksAndASecondCallerIsNotAsked) {
    // Runs in place of the modal loop, playing the user's part while Unlock waits for the result.
    Window.OnShowModal = [this] {
        Form->FormShow();
        Type("KMR584");
        Form->btnOKClick();
    };
    EXPECT_TRUE(Form->Unlock());
    EXPECT_TRUE(PartsUnlocked);
    // Emptied so that anything the second Unlock asks of the window would show up.
    Window.Calls.clear();
    EXPECT_TRUE(Form->Unlock());
    EXPECT_TRUE(Window.Calls.empty());
}

TEST_F(PasswordFormTest, CancelOrTheCloseBoxKeepsTheLock) {
    Window.OnShowModal = [this] {
        Form->FormShow();
        Type("KMR58");
        Window.Close(mrCancel);
    };
    EXPECT_FALSE(Form->Unlock());
    // With no script nobody presses a button, as when the window is just closed, and Unlock must
    // still answer false.
    Window.OnShowModal = nullptr;
    EXPECT_FALSE(Form->Unlock());
    EXPECT_FALSE(PartsUnlocked);
}

}  // namespace
}  // namespace selector::testing
