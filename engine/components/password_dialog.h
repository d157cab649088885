// The dialog a session shows when a table needs a password and the program has no OnPassword
// handler: an edit, Add, Remove, Remove all, OK and Cancel. The logic lives here; a user-interface
// layer installs the view that draws the form and calls the handlers on its events.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace kavori {

class TKAVORISession;
class TKAVORIPasswordDialog;

// The form of the password dialog. It starts with an empty edit and with Add, Remove and OK
// disabled; the OK button closes it with OK after its handler ran, Cancel closes it without.
class TPasswordDialogView {
public:
    virtual ~TPasswordDialogView() = default;
    // Shows the form modally, calling the dialog's handlers on the user's changes of the edit and
    // the buttons' clicks; true when it was closed with OK. (The dialog runs EditChange itself
    // after SetEditText; a view that reports that change too only repeats it.)
    virtual bool ShowModal(TKAVORIPasswordDialog& dialog) = 0;
    virtual std::string EditText() const = 0;
    virtual void SetEditText(const std::string& text) = 0;
    virtual void FocusEdit() = 0;
    virtual void SetAddEnabled(bool value) = 0;
    virtual void SetRemoveEnabled(bool value) = 0;
    virtual void SetOKEnabled(bool value) = 0;
};

// Makes a form for one password request; an empty maker leaves the dialog without a view.
using TPasswordDialogViewMaker = std::function<std::unique_ptr<TPasswordDialogView>()>;
void InstallPasswordDialogView(TPasswordDialogViewMaker maker);

class TKAVORIPasswordDialog {
public:
    TKAVORIPasswordDialog(TKAVORISession& session, TPasswordDialogView& view) : Session(session), View(view) {}

    // Add and Remove are enabled while the edit holds text, OK also once a password was added.
    void EditChange();
    // The edit's text joins the session's passwords; the edit is cleared and focused.
    void AddButtonClick();
    // The edit's text leaves the session's passwords; the edit is cleared and focused.
    void RemoveButtonClick();
    void RemoveAllButtonClick();
    // The edit's text joins the session's passwords (the view then closes with OK).
    void OKButtonClick();

private:
    void ClearEdit();

    TKAVORISession& Session;
    TPasswordDialogView& View;
    bool PasswordAdded = false;
};

// Shows the password dialog for the session; true when it was closed with OK, false without an
// installed view.
bool KAVORIPasswordDialog(TKAVORISession& session);

}  // namespace kavori
