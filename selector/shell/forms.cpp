/*
 * Gives control classes their names and lets a form register its controls. The shorter AddControl
 * picks the view call that will receive the text, wraps it in a function and hands it to the
 * longer one, which appends it to the registry. Whoever walks the registry can then set a text
 * without knowing the control's class.
 */
#include "selector/shell/forms.h"

#include <cassert>

namespace selector {

// The order of the tests decides: Yes, No and Cancel give mrCancel, Yes and No give mrNo, and Yes
// alone gives mrOK.
int EscapeResult(TMsgDlgButtons buttons) {
    if (buttons & mbCancel) return mrCancel;
    if (buttons & mbNo) return mrNo;
    return mrOK;
}

std::string_view ControlClassName(TControlClass cls) {
    switch (cls) {
        case TControlClass::TLabel: return "TLabel";
        case TControlClass::TdxDBGridColumn: return "TdxDBGridColumn";
        case TControlClass::TdxDBGridMaskColumn: return "TdxDBGridMaskColumn";
        case TControlClass::TdxDBGridCheckColumn: return "TdxDBGridCheckColumn";
        case TControlClass::TdxDBGridCurrencyColumn: return "TdxDBGridCurrencyColumn";
        case TControlClass::TTBSubmenuItem: return "TTBSubmenuItem";
        case TControlClass::TTBItem: return "TTBItem";
        case TControlClass::TdxTabSheet: return "TdxTabSheet";
        case TControlClass::TBitBtn: return "TBitBtn";
        case TControlClass::TMenuItem: return "TMenuItem";
        case TControlClass::TCheckBox: return "TCheckBox";
        case TControlClass::TRadioButton: return "TRadioButton";
        case TControlClass::TSpeedButton: return "TSpeedButton";
        case TControlClass::TEdit: return "TEdit";
    }
    // Reached only by a value outside the enumeration; with asserts compiled out the name is
    // empty.
    assert(false);
    return {};
}

// Some spellings differ in case from ControlClassName, such as "Tdxdbgridcolumn" and
// "TTBSubMenuItem", so the two tables can't stand in for each other.
std::string_view TranslateItemType(TControlClass cls) {
    switch (cls) {
        case TControlClass::TLabel: return "TLabel";
        case TControlClass::TdxDBGridColumn: return "Tdxdbgridcolumn";
        case TControlClass::TdxDBGridMaskColumn: return "Tdxdbgridmaskcolumn";
        case TControlClass::TdxDBGridCheckColumn: return "Tdxdbgridcheckcolumn";
        case TControlClass::TdxDBGridCurrencyColumn: return "Tdxdbgridcurrencycolumn";
        case TControlClass::TTBSubmenuItem: return "TTBSubMenuItem";
        case TControlClass::TTBItem: return "TTBItem";
        case TControlClass::TdxTabSheet: return "TdxTabSheet";
        case TControlClass::TBitBtn: return "TBitBtn";
        case TControlClass::TMenuItem: return "TMenuItem";
        case TControlClass::TCheckBox: return "TCheckBox";
        case TControlClass::TRadioButton: return "TRadioButton";
        case TControlClass::TSpeedButton:
        case TControlClass::TEdit: return {};
    }
    assert(false);
    return {};
}

TForm::TForm(const std::string& name, TFormView& view) : db::TComponent(nullptr), FormView(view) {
    SetName(name);
}

void TForm::AddControl(const std::string& name, TControlClass cls) {
    // The stored functions capture the view's address and a copy of the name, so they don't depend
    // on the caller's string, but the view must still exist when they run.
    TFormView* view = &FormView;
    if (cls == TControlClass::TSpeedButton)
        AddControl(name, cls, [view, name](const std::string& text) { view->SetHint(name, text); });
    else
        AddControl(name, cls, [view, name](const std::string& text) { view->SetText(name, text); });
}

// Names aren't checked: registering one twice leaves two entries. Whatever `setText` refers to
// must last as long as the registry may call it.
void TForm::AddControl(const std::string& name, TControlClass cls, std::function<void(const std::string&)> setText) {
    ControlList.Add({name, cls, std::move(setText)});
}

}  // namespace selector
