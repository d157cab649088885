// The password dialog's logic on a scripted view, and a session's answer to an engine cursor
// that needs a table password: its OnPassword handler, else the dialog.
#include "engine/components/password_dialog.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "components_test_support.h"
#include "core/table_test_support.h"

namespace kavori {
namespace {

using testing::ComponentsTest;
using testing::ErrorCodeOf;
using testing::MakeTable;
using testing::UnitDefinition;

// What the user does on the form.
enum TStep { Type, Add, Remove, RemoveAll, OK, Cancel };
struct TAction {
    // Not explicit on purpose: a script can then list its actions in bare braces, as {OK} or
    // {Type, "pw"}.
    TAction(TStep s, std::string t = {}) : step(s), text(std::move(t)) {}
    TStep step;
    std::string text;  // for Type
};

// A form that plays the user's actions and keeps what the dialog made of its controls.
class ScriptedView : public TPasswordDialogView {
public:
    explicit ScriptedView(std::vector<TAction> script) : Script(std::move(script)) {}

    // Control goes both ways here: the script calls the dialog's event methods, and the dialog
    // answers through the setters below, which change the flags that decide whether the next click
    // counts. The result is true only after an accepted OK; Cancel gives false.
    bool ShowModal(TKAVORIPasswordDialog& dialog) override {
        for (const TAction& action : Script) {
            switch (action.step) {
                case Type:
                    // The text has to be in place before EditChange, because the dialog can see it
                    // only through EditText.
                    Text = action.text;
                    dialog.EditChange();
                    break;
                case Add:
                    // A click on a disabled button does nothing, as on a real form, but the action
                    // still adds an entry to States.
                    if (AddEnabled) dialog.AddButtonClick();
                    break;
                case Remove:
                    if (RemoveEnabled) dialog.RemoveButtonClick();
                    break;
                case RemoveAll:
                    // The view interface has no enabled state for this button, so the click goes
                    // through unconditionally.
                    dialog.RemoveAllButtonClick();
                    break;
                case OK:
                    // This break leaves only the switch: a refused OK records the button states
                    // and the script goes on. The script {OK}, {Cancel} therefore ends at Cancel
                    // with false.
                    if (!OKEnabled) break;
                    dialog.OKButtonClick();
                    return true;
                case Cancel:
                    return false;
            }
            States.push_back({AddEnabled, RemoveEnabled, OKEnabled});
        }
        // A script that runs out without closing the form counts as cancelled.
        return false;
    }
    std::string EditText() const override { return Text; }
    void SetEditText(const std::string& text) override { Text = text; }
    void FocusEdit() override { ++Focused; }
    void SetAddEnabled(bool value) override { AddEnabled = value; }
    void SetRemoveEnabled(bool value) override { RemoveEnabled = value; }
    void SetOKEnabled(bool value) override { OKEnabled = value; }

    struct Buttons {
        bool add, remove, ok;
        // Lets a test compare the whole States vector with an expected list in one check.
        bool operator==(const Buttons&) const = default;
    };
    std::vector<TAction> Script;
    std::string Text;
    // The form's starting state: Add, Remove and OK disabled.
    bool AddEnabled = false;
    bool RemoveEnabled = false;
    bool OKEnabled = false;
    int Focused = 0;
    std::vector<Buttons> States;  // after each action that did not close the form
};

class PasswordDialogTest : public ComponentsTest {
protected:
    void TearDown() override {
        // The factory from InstallScript holds a pointer to this fixture, so it has to be taken
        // out before the fixture is gone.
        InstallPasswordDialogView(nullptr);
        ComponentsTest::TearDown();
    }
    // Installs a view playing `script`; `Made` counts the forms made.
    void InstallScript(std::vector<TAction> script) {
        // The factory keeps its own copy of the script and gives each new view all of it, so a
        // second form would start again from the first action.
        InstallPasswordDialogView([this, script] {
            ++Made;
            return std::make_unique<ScriptedView>(script);
        });
    }
    // Read from the engine session behind the component, so the tests see what the dialog really
    // left there and not what the view shows.
    std::vector<std::string> Passwords() { return Default->Handle()->Passwords(); }

    int Made = 0;
};

// The view is handed to the dialog directly, without the installed factory. Nine actions give nine
// states, and as none of them is OK or Cancel, ShowModal returns false at the end of the script.
TEST_F(PasswordDialogTest, ButtonsFollowTheEditAndTheAddedPasswords) {
    using B = ScriptedView::Buttons;
    ScriptedView view(
        {{Type, "a"}, {Type, ""}, {Type, "pw1"}, {Remove}, {Type, "pw1"}, {Add}, {Type, "x"}, {Type, ""}, {RemoveAll}});
    TKAVORIPasswordDialog dialog(*Default, view);
    EXPECT_FALSE(view.ShowModal(dialog));
    const std::vector<B> expected = {
        {true, true, true},    {false, false, false}, {true, true, true},
        {false, false, false},                        // Remove clears the edit
        {true, true, true},    {false, false, true},  // an added password keeps OK enabled
        {true, true, true},    {false, false, true},  {false, false, true},
    };
    // Clearing the edit gives two different states: before any Add it disables all three buttons,
    // after Add of "pw1" OK stays enabled. RemoveAll does not disable OK again, although no
    // password is left.
    EXPECT_EQ(view.States, expected);
    EXPECT_EQ(view.Focused, 3);  // after Remove, Add and Remove all
    EXPECT_TRUE(Passwords().empty());
}

TEST_F(PasswordDialogTest, AnswerAndPasswordsAsTheButtonsLeftThem) {
    struct Case {
        const char* name;
        std::vector<TAction> script;
        bool answer;
        std::vector<std::string> passwords;
    };
    // Add and Remove act on the session at once, so Cancel does not undo them. In the fourth case
    // "a" and "b" are added, "a" is removed and "c" is only typed, which leaves "b".
    const Case cases[] = {
        {"OK adds the typed password", {{Type, "pw"}, {OK}}, true, {"pw"}},
        {"OK is refused before any text", {{OK}, {Cancel}}, false, {}},
        {"OK after Add with an empty edit", {{Type, "a"}, {Add}, {OK}}, true, {"a"}},
        {"Cancel keeps what Add and Remove did",
         {{Type, "a"}, {Add}, {Type, "b"}, {Add}, {Type, "a"}, {Remove}, {Type, "c"}, {Cancel}},
         false,
         {"b"}},
        {"Remove all", {{Type, "a"}, {Add}, {RemoveAll}, {Type, "b"}, {Add}, {Cancel}}, false, {"b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Passwords stay in the session between cases, so without this the "pw" of the first case
        // would show up in the second.
        Default->RemoveAllPasswords();
        Made = 0;
        InstallScript(c.script);
        EXPECT_EQ(KAVORIPasswordDialog(*Default), c.answer);
        EXPECT_EQ(Made, 1);
        EXPECT_EQ(Passwords(), c.passwords);
    }
}

// Each case opens the same encrypted table with a new cursor that is given no password, only the
// session's callback. The code 0 stands for an open that succeeds, and shown is the number of
// dialogs the case should bring up.
TEST_F(PasswordDialogTest, EncryptedTableOpensThroughTheSessionsPasswordRoutine) {
    TKAVORIDatabase* database = Default->OpenDatabase(Dir.Path);
    TSessionLock lock(*Default);
    TTableDefinition def = UnitDefinition();
    def.Encrypted = true;
    def.Password = "secret";
    MakeTable(*database->Handle(), "Parts", def);

    enum THandler { None, AddsAndGoesOn, GivesUp };
    struct Case {
        const char* name;
        THandler handler;
        bool view;
        std::vector<TAction> script;
        uint16_t code;
        int shown;
    };
    const Case cases[] = {
        {"OnPassword adds it and goes on", AddsAndGoesOn, false, {}, 0, 0},
        {"OnPassword gives up", GivesUp, false, {}, KAVORI_NOTSUFFTABLERIGHTS, 0},
        {"OnPassword comes before the dialog", GivesUp, true, {{Type, "secret"}, {OK}}, KAVORI_NOTSUFFTABLERIGHTS, 0},
        {"neither handler nor view", None, false, {}, KAVORI_NOTSUFFTABLERIGHTS, 0},
        {"the dialog with the password", None, true, {{Type, "secret"}, {OK}}, 0, 1},
        {"the dialog cancelled", None, true, {{Type, "secret"}, {Cancel}}, KAVORI_NOTSUFFTABLERIGHTS, 1},
        // A wrong password: the engine asks again, and the second dialog gives up.
        {"the dialog with a wrong password",
         None,
         true,
         {{Type, "wrong"}, {OK}, {Cancel}},
         KAVORI_NOTSUFFTABLERIGHTS,
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The "secret" added by one case would otherwise open the table for the next ones without
        // any question.
        Default->RemoveAllPasswords();
        int handlerCalls = 0;
        Default->OnPassword = nullptr;
        if (c.handler != None) {
            Default->OnPassword = [&, c](TKAVORISession* sender, bool& continueOpen) {
                ++handlerCalls;
                // The flag arrives as false, so a handler that leaves it alone gives up the open;
                // that is all GivesUp does.
                EXPECT_FALSE(continueOpen);
                if (c.handler == AddsAndGoesOn) {
                    sender->AddPassword("secret");
                    continueOpen = true;
                }
            };
        }
        int shown = 0;
        InstallPasswordDialogView(nullptr);
        if (c.view) {
            InstallPasswordDialogView([&] {
                // Every showing plays the script from the action after the last one that closed.
                std::vector<TAction> rest;
                int closes = 0;
                for (const TAction& action : c.script) {
                    // The action is added before the closing ones are counted, so an OK or Cancel
                    // belongs to the showing it ends. For {Type "wrong"}, {OK}, {Cancel} the first
                    // showing gets the first two actions and the second showing only Cancel.
                    if (closes == shown) rest.push_back(action);
                    if (action.step == OK || action.step == Cancel) ++closes;
                }
                ++shown;
                return std::make_unique<ScriptedView>(rest);
            });
        }
        TDataCursor cursor(database->Handle());
        cursor.SetTableName("Parts");
        cursor.SetPasswordCallback(Default, SessionPasswordCallback);
        EXPECT_EQ(ErrorCodeOf([&] { cursor.Open(); }), c.code);
        EXPECT_EQ(cursor.IsOpen(), c.code == 0);
        // One call is enough in both handler cases: the added password is accepted, and giving up
        // is not followed by another question.
        EXPECT_EQ(handlerCalls, c.handler == None ? 0 : 1);
        EXPECT_EQ(shown, c.shown);
    }
    // The handler refers to variables of the loop body, so the session must not keep it after the
    // test, whichever case comes last.
    Default->OnPassword = nullptr;
}

}  // namespace
}  // namespace kavori
