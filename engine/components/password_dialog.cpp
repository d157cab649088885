/*
 * Runs one password request as a modal form. KAVORIPasswordDialog makes a view with the installed
 * maker and binds a handler object to it and to the session; the view calls that object back while
 * it is shown. Text from the edit goes straight to the session, so Cancel takes back nothing that
 * Add or Remove already did.
 */
#include "engine/components/password_dialog.h"

#include <cassert>
#include <utility>

#include "engine/components/session.h"

namespace kavori {

namespace {

// Being a function-local static, the maker exists from its first use, so it can be installed even
// during static initialisation.
TPasswordDialogViewMaker& ViewMaker() {
    static TPasswordDialogViewMaker maker;
    return maker;
}

}  // namespace

void InstallPasswordDialogView(TPasswordDialogViewMaker maker) {
    ViewMaker() = std::move(maker);
}

void TKAVORIPasswordDialog::EditChange() {
    const bool hasText = !View.EditText().empty();
    View.SetAddEnabled(hasText);
    View.SetRemoveEnabled(hasText);
    View.SetOKEnabled(hasText || PasswordAdded);
}

void TKAVORIPasswordDialog::ClearEdit() {
    View.SetEditText({});
    EditChange();
    View.FocusEdit();
}

void TKAVORIPasswordDialog::AddButtonClick() {
    Session.AddPassword(View.EditText());
    PasswordAdded = true;
    ClearEdit();
}

void TKAVORIPasswordDialog::RemoveButtonClick() {
    Session.RemovePassword(View.EditText());
    ClearEdit();
}

void TKAVORIPasswordDialog::RemoveAllButtonClick() {
    Session.RemoveAllPasswords();
    View.FocusEdit();
}

void TKAVORIPasswordDialog::OKButtonClick() {
    Session.AddPassword(View.EditText());
}

bool KAVORIPasswordDialog(TKAVORISession& session) {
    if (!ViewMaker()) return false;
    const std::unique_ptr<TPasswordDialogView> view = ViewMaker()();
    assert(view != nullptr);
    TKAVORIPasswordDialog dialog(session, *view);
    return view->ShowModal(dialog);
}

}  // namespace kavori
