// Texts by country: a text or message by number, the translation of a form's captions and the
// items of a pick list, all from the table translate.
#include <utility>

#include "engine/components/query.h"
#include "engine/components/table.h"
#include "engine/storage/utilities.h"
#include "platform/db/mem_data.h"
#include "selector/shell/globals.h"
#include "selector/shell/main_window.h"

namespace selector {

namespace {

// Kept as a char so that comparing it with a character of the text works whether char is signed or
// unsigned; an int 0xAC would never match a signed char.
constexpr char kPairEnd = '\xAC';

// The "KEY=value" pairs of a parameter text, in order. A pair ends at 0xAC or at the end of the
// text, whose last character belongs to the pair even when it is 0xAC; a pair without '=' is
// dropped.
std::vector<std::pair<std::string, std::string>> SplitParameters(const std::string& parameters) {
    std::vector<std::pair<std::string, std::string>> pairs;
    std::string pair;
    // The split is at the first '=', so "A=b=c" gives key "A" and value "b=c".
    const auto take = [&pairs](const std::string& text) {
        const size_t equals = text.find('=');
        if (equals != std::string::npos) pairs.emplace_back(text.substr(0, equals), text.substr(equals + 1));
    };
    for (size_t i = 0; i < parameters.size(); ++i) {
        const char c = parameters[i];
        // Tested before the separator because no further character would come to close the last
        // pair. With "A=1", 0xAC, "B=2", the separator stores A and the final "2" completes and
        // stores B.
        if (i + 1 == parameters.size()) {
            pair += c;
            take(pair);
        } else if (c == kPairEnd) {
            take(pair);
            pair.clear();
        } else {
            pair += c;
        }
    }
    return pairs;
}

}  // namespace

// One row of translate by its four key fields, compared without case; false when none.
static bool FindText(kavori::TKAVORITable& table, const std::string& form, const std::string& itemType,
                     const std::string& itemName, const std::string& country, std::string& text) {
    // Opened on the first lookup and left open, so later lookups reuse it.
    if (!table.Active()) table.Open();
    if (!table.Locate("FormName;ItemType;ItemName;Country", {form, itemType, itemName, country},
                      db::loCaseInsensitive))
        return false;
    // Written only on a match. Without one the caller's text keeps its old value, so callers must
    // test the result or start from an empty string.
    text = table.FieldByName("ReplaceText")->AsString();
    return true;
}

// The number is looked up as decimal text, 12 as "12", among the rows of type "other". The result
// is empty when the country has no such row.
std::string TextByNumber(kavori::TKAVORITable& table, int number, const std::string& country) {
    std::string text;
    FindText(table, "", "other", std::to_string(number), country, text);
    return text;
}

std::string TfrmMain::GetTranslatedText(int number) {
    return TextByNumber(*tbTranslate, number, FCountry);
}

// Returns what the view's MessageDlg returns. Without a row for this form, number and country the
// dialog still appears, showing only extra.
int TfrmMain::TranslatedMessageDlg(const TForm& form, int number, TMsgDlgType type, TMsgDlgButtons buttons,
                                   int /*helpContext*/, const std::string& parameters, const std::string& extra) {
    const auto pairs = SplitParameters(parameters);
    std::string message;
    if (FindText(*tbTranslate, form.Name(), "MessageDlg", std::to_string(number), FCountry, message)) {
        message = kavori::ReplaceSubStr("%NEWLINE%", "\r\n", message);
        // Pairs are applied one after another to the growing message: "NAME=Pump" turns %NAME%
        // into Pump, and a value that itself contains a later pair's %key% has that replaced as
        // well.
        for (const auto& [key, value] : pairs) message = kavori::ReplaceSubStr("%" + key + "%", value, message);
    }
    return form.View().MessageDlg(message + extra, type, buttons);
}

// Makes one table lookup for the form's caption and one for each translatable control. Where no
// row is found the present text stays.
void TfrmMain::TranslateForm(TForm& form) {
    std::string text;
    if (FindText(*tbTranslate, form.Name(), "TForm", form.Name(), FCountry, text)) form.View().SetCaption(text);
    const TControlRegistry& controls = form.Controls();
    for (int i = 0; i < controls.Count(); ++i) {
        const std::string_view itemType = TranslateItemType(controls[i].Class);
        // An empty item type marks a class that this method does not translate.
        if (itemType.empty()) continue;
        if (FindText(*tbTranslate, form.Name(), std::string(itemType), controls[i].Name, FCountry, text))
            controls[i].SetText(text);
    }
}

// Works the other way round from TranslateForm: one query fetches the form's rows for the country,
// and each row then looks for its control through memComp. The form's own caption is not set here.
void TfrmMain::TranslateMainForm(TForm& form) {
    const TControlRegistry& controls = form.Controls();
    // memComp is closed (emptied) however the translation ends.
    struct TCloseAfter {
        db::TdxMemData* Table;
        ~TCloseAfter() { Table->Close(); }
    } closeAfter{memComp};
    if (!memComp->Active()) memComp->Open();
    for (int i = 0; i < controls.Count(); ++i) {
        memComp->Append();
        memComp->FieldByName("cName")->SetAsString(controls[i].Name);
        // The id is the control's index in the registry, which leads from a located name back to
        // the control. The registry must therefore not change before the rows below are handled.
        memComp->FieldByName("id")->SetAsInteger(i);
        memComp->Post();
    }
    auto query = NewQuery({"SELECT * FROM translate WHERE country=" + QuotedValue(FCountry) +
                           " AND FormName=" + QuotedValue(form.Name())});
    query->Open();
    for (; !query->Eof(); query->Next()) {
        // A match also moves memComp to the control's row, from which the next line reads the id.
        // Rows that name no registered control are skipped.
        if (!memComp->Locate("cName", {query->FieldByName("ItemName")->AsString()}, db::loCaseInsensitive)) continue;
        const TRegisteredControl& control = controls[static_cast<int>(memComp->FieldByName("id")->AsInteger())];
        // Speed buttons are let through by class, whatever TranslateItemType gives for them. The
        // row's own ItemType is not compared.
        if (control.Class == TControlClass::TSpeedButton || !TranslateItemType(control.Class).empty())
            control.SetText(query->FieldByName("ReplaceText")->AsString());
    }
    query->Close();
}

void TfrmMain::FillPickListFromTranslate(TForm& form, const std::string& edit) {
    // NewQuery puts each string on its own line, so the pieces need no trailing spaces.
    auto query = NewQuery({"SELECT * FROM translate WHERE FormName=" + QuotedValue(form.Name()),
                           "AND ItemType='TdxDBPickedit'", "AND ItemName=" + QuotedValue(edit),
                           "AND country=" + QuotedValue(FCountry), "ORDER BY ReplaceText"});
    query->Open();
    std::vector<std::string> items;
    for (; !query->Eof(); query->Next()) items.push_back(query->FieldByName("ReplaceText")->AsString());
    query->Close();
    // With no rows for the country the edit keeps the items it already has.
    if (!items.empty()) form.View().SetItems(edit, items);
}

}  // namespace selector
