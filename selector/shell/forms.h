// Forms without a window system. Each form of the selector is a plain class derived from TForm
// holding its state, its components and its event handlers; it reaches its window only through a
// TFormView. The Qt layer (selector/ui) implements the views with real windows, the tests with a
// scripted view that records what the form did and answers its questions.
//
// Controls are known by their component names ("btnOK", "edPassword") and registered with the
// form in creation order, each with the class it stands for; the translation of a form walks
// this registry.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/classes.h"

namespace selector {

// Message boxes: the type decides the icon and the title, the buttons are a set.
enum TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation };
enum TMsgDlgBtn : uint8_t { mbYes = 1, mbNo = 2, mbOK = 4, mbCancel = 8 };
using TMsgDlgButtons = uint8_t;

// The modal result of a form or a message box.
enum TModalResult : int { mrNone = 0, mrOK = 1, mrCancel = 2, mrYes = 6, mrNo = 7 };

// The result of a message box closed by Escape or its close box: Cancel when offered, else No,
// else OK.
int EscapeResult(TMsgDlgButtons buttons);

// The classes a registered control stands for. The first group is translated by caption (the
// speed button by hint); the others keep their texts.
enum class TControlClass {
    TLabel,
    TdxDBGridColumn,
    TdxDBGridMaskColumn,
    TdxDBGridCheckColumn,
    TdxDBGridCurrencyColumn,
    TTBSubmenuItem,
    TTBItem,
    TdxTabSheet,
    TBitBtn,
    TMenuItem,
    TCheckBox,
    TRadioButton,
    TSpeedButton,
    TEdit,
};

// "TLabel", "TdxDBGridColumn", ...: the class's own name.
std::string_view ControlClassName(TControlClass cls);
// The ItemType of a control's translate row ("TLabel", "Tdxdbgridcolumn", ...); empty for a class
// whose text is not translated by its own row (the speed button included).
std::string_view TranslateItemType(TControlClass cls);

// File dialogs: the filter in "Name (*.vrf)|*.VRF" pairs; FileName is the proposal on the way in
// and the choice on the way out.
struct TFileDialog {
    std::string Title;
    std::string Filter;
    std::string DefaultExt;
    std::string InitialDir;
    std::string FileName;
};

// The window of one form. Texts are the records' Windows-1252 bytes; the view converts.
class TFormView {
public:
    virtual ~TFormView() = default;

    // Shows the window modally and returns how it was closed (mrCancel for the close box).
    virtual int ShowModal() = 0;
    // Closes the window with the modal result, ending ShowModal.
    virtual void Close(int modalResult) = 0;
    virtual void SetCaption(const std::string& text) = 0;

    // The caption of a label, button, check box, menu item, tab or grid column; the text of an
    // edit.
    virtual void SetText(const std::string& control, const std::string& text) = 0;
    virtual std::string Text(const std::string& control) const = 0;
    virtual void SetHint(const std::string& control, const std::string& text) = 0;
    // The items of a pick list.
    virtual void SetItems(const std::string& control, const std::vector<std::string>& items) = 0;
    virtual void SetVisible(const std::string& control, bool value) = 0;
    virtual void SetEnabled(const std::string& control, bool value) = 0;
    virtual void SetChecked(const std::string& control, bool value) = 0;
    virtual bool Checked(const std::string& control) const = 0;
    virtual void SetFocus(const std::string& control) = 0;
    // Moves the focus to the next control in tab order.
    virtual void FocusNextControl() = 0;
    // Makes the tab sheet `page` the active page of its page control.
    virtual void ShowPage(const std::string& page) = 0;

    // A message box over this window; returns mrOK, mrCancel, mrYes or mrNo.
    virtual int MessageDlg(const std::string& text, TMsgDlgType type, TMsgDlgButtons buttons) = 0;
    // File dialogs over this window; false when the user cancelled.
    virtual bool OpenFileDialog(TFileDialog& dialog) = 0;
    virtual bool SaveFileDialog(TFileDialog& dialog) = 0;
};

// One registered control: its name, its class and what receives its translated text (the caption,
// or the hint of a speed button).
struct TRegisteredControl {
    std::string Name;
    TControlClass Class;
    std::function<void(const std::string&)> SetText;
};

class TControlRegistry {
public:
    void Add(TRegisteredControl control) { Items.push_back(std::move(control)); }
    int Count() const { return static_cast<int>(Items.size()); }
    const TRegisteredControl& operator[](int index) const { return Items[static_cast<size_t>(index)]; }

private:
    std::vector<TRegisteredControl> Items;
};

// A form: a component (so the datasets it creates with itself as owner go with it) named as
// the window ("frmMain", "frmPassword"), its controls and its view. The view outlives the form.
class TForm : public db::TComponent {
public:
    TForm(const std::string& name, TFormView& view);

    TFormView& View() const { return FormView; }
    const TControlRegistry& Controls() const { return ControlList; }

    // Registers a control; its text goes to the view's caption, or hint for a speed button.
    void AddControl(const std::string& name, TControlClass cls);
    // Registers a control whose text goes to `setText`.
    void AddControl(const std::string& name, TControlClass cls, std::function<void(const std::string&)> setText);

private:
    TFormView& FormView;
    TControlRegistry ControlList;
};

}  // namespace selector
