// The view the selector's tests drive forms with: it keeps what the form set (caption, texts,
// hints, items, enabled, visible, checked, focus), records every call in order, and answers the
// form's questions from a script: the user's part of a modal show, the buttons pressed in message
// boxes, the files chosen in file dialogs.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "selector/shell/forms.h"

namespace selector::testing {

class TScriptedView : public TFormView {
public:
    struct TMessage {
        std::string Text;
        TMsgDlgType Type;
        TMsgDlgButtons Buttons;
    };

    // ---- Script --------------------------------------------------------------------------------
    // What the user does while the form is shown modally (typing, clicking through the form's
    // handlers); without it the window is closed with its close box.
    std::function<void()> OnShowModal;
    // The buttons pressed in the next message boxes, in order; when none is left a box is closed
    // with Escape.
    std::deque<int> MessageAnswers;
    // The files chosen in the next file dialogs; nullopt or none left: cancelled.
    std::deque<std::optional<std::string>> FileAnswers;

    // ---- What the form did -------------------------------------------------------------------
    std::vector<std::string> Calls;
    std::string Caption;
    std::map<std::string, std::string> Texts;
    std::map<std::string, std::string> Hints;
    std::map<std::string, std::vector<std::string>> Items;
    std::map<std::string, bool> Enabled;
    std::map<std::string, bool> Visible;
    std::map<std::string, bool> CheckedState;
    std::string Focused;
    // The tab sheets shown, the last one last.
    std::vector<std::string> ShownPages;
    int FocusMoves = 0;
    std::vector<TMessage> Messages;
    std::vector<TFileDialog> FileDialogs;
    int ModalResult = mrNone;
    bool Showing = false;

    // The user types into an edit (the form's change handler is the caller's to run).
    void Type(const std::string& control, const std::string& text) { Texts[control] = text; }

    // ---- TFormView -----------------------------------------------------------------------------
    int ShowModal() override {
        Calls.push_back("ShowModal");
        ModalResult = mrNone;
        Showing = true;
        if (OnShowModal) OnShowModal();
        Showing = false;
        return ModalResult == mrNone ? mrCancel : ModalResult;
    }
    void Close(int modalResult) override {
        Calls.push_back("Close " + std::to_string(modalResult));
        ModalResult = modalResult;
    }
    void SetCaption(const std::string& text) override {
        Calls.push_back("SetCaption " + text);
        Caption = text;
    }
    void SetText(const std::string& control, const std::string& text) override {
        Calls.push_back("SetText " + control + " " + text);
        Texts[control] = text;
    }
    std::string Text(const std::string& control) const override {
        auto it = Texts.find(control);
        return it == Texts.end() ? std::string() : it->second;
    }
    void SetHint(const std::string& control, const std::string& text) override {
        Calls.push_back("SetHint " + control + " " + text);
        Hints[control] = text;
    }
    void SetItems(const std::string& control, const std::vector<std::string>& items) override {
        Calls.push_back("SetItems " + control);
        Items[control] = items;
    }
    void SetVisible(const std::string& control, bool value) override {
        Calls.push_back("SetVisible " + control + (value ? " 1" : " 0"));
        Visible[control] = value;
    }
    void SetEnabled(const std::string& control, bool value) override {
        Calls.push_back("SetEnabled " + control + (value ? " 1" : " 0"));
        Enabled[control] = value;
    }
    void SetChecked(const std::string& control, bool value) override {
        Calls.push_back("SetChecked " + control + (value ? " 1" : " 0"));
        CheckedState[control] = value;
    }
    bool Checked(const std::string& control) const override {
        auto it = CheckedState.find(control);
        return it != CheckedState.end() && it->second;
    }
    void SetFocus(const std::string& control) override {
        Calls.push_back("SetFocus " + control);
        Focused = control;
    }
    void FocusNextControl() override {
        Calls.emplace_back("FocusNextControl");
        ++FocusMoves;
    }
    void ShowPage(const std::string& page) override {
        Calls.push_back("ShowPage " + page);
        ShownPages.push_back(page);
    }
    int MessageDlg(const std::string& text, TMsgDlgType type, TMsgDlgButtons buttons) override {
        Calls.push_back("MessageDlg " + text);
        Messages.push_back({text, type, buttons});
        if (MessageAnswers.empty()) return EscapeResult(buttons);
        const int answer = MessageAnswers.front();
        MessageAnswers.pop_front();
        return answer;
    }
    bool OpenFileDialog(TFileDialog& dialog) override { return FileDialog("OpenFileDialog", dialog); }
    bool SaveFileDialog(TFileDialog& dialog) override { return FileDialog("SaveFileDialog", dialog); }

private:
    bool FileDialog(const char* call, TFileDialog& dialog) {
        Calls.push_back(call);
        FileDialogs.push_back(dialog);
        std::optional<std::string> answer;
        if (!FileAnswers.empty()) {
            answer = FileAnswers.front();
            FileAnswers.pop_front();
        }
        if (!answer) return false;
        dialog.FileName = *answer;
        return true;
    }
};

}  // namespace selector::testing
