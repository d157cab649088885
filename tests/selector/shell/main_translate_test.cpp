// Texts by country from the table translate: texts and messages by number, a form's captions one
// lookup each, the main window's from one query, pick-list items.
#include <gtest/gtest.h>

#include "platform/db/mem_data.h"
#include "selector/support/main_window_fixture.h"

namespace selector::testing {
namespace {

// A form with one control of each class the translations know, a speed button, an edit and a
// label without a row of its own.
class TTestForm : public TForm {
public:
    // The name given here must equal the FormName of the rows under test, because the translations
    // are found by it. The control names are the ItemName values those rows use.
    TTestForm(const std::string& name, TFormView& view) : TForm(name, view) {
        AddControl("lblName", TControlClass::TLabel);
        AddControl("colModel", TControlClass::TdxDBGridColumn);
        AddControl("colMask", TControlClass::TdxDBGridMaskColumn);
        AddControl("colCheck", TControlClass::TdxDBGridCheckColumn);
        AddControl("colPrice", TControlClass::TdxDBGridCurrencyColumn);
        AddControl("smExport", TControlClass::TTBSubmenuItem);
        AddControl("tbiNew", TControlClass::TTBItem);
        AddControl("tabGeneral", TControlClass::TdxTabSheet);
        AddControl("btnOK", TControlClass::TBitBtn);
        AddControl("miExit", TControlClass::TMenuItem);
        AddControl("chkShow", TControlClass::TCheckBox);
        AddControl("rbMetric", TControlClass::TRadioButton);
        AddControl("sbNew", TControlClass::TSpeedButton);
        AddControl("edName", TControlClass::TEdit);
        // In the caption test this label has a row of the type TBitBtn only, so it shows that the
        // item type is part of the lookup key.
        AddControl("lblPlain", TControlClass::TLabel);
    }
};

class TranslateTest : public MainWindowTest {};

// Number 27 is stored for "uk" and found from "UK", while number 26 is found from "uk" as well, so
// case is ignored on both sides. An unknown number or country gives an empty text rather than an
// error.
TEST_F(TranslateTest, TextByNumberForTheCountryWithoutCase) {
    // The row 28 carries a form name, so asking for text 28 must stay empty although its type and
    // number fit.
    AddTexts({{"", "other", "27", "uk", "Location"}, {"frmMain", "other", "28", "UK", "Not a text by number"}});
    struct TCase {
        const char* Country;
        int Number;
        const char* Text;
    };
    const TCase cases[] = {
        {"UK", 26, "Selector"}, {"uk", 26, "Selector"}, {"GERMANY", 26, "Auswahl"}, {"UK", 27, "Location"},
        {"UK", 99, ""},         {"FRANCE", 26, ""},     {"UK", 28, ""},
    };
    // The country is switched on the same window between calls, so each call must read FCountry
    // afresh.
    for (const TCase& c : cases) {
        Main->FCountry = c.Country;
        EXPECT_EQ(Main->GetTranslatedText(c.Number), c.Text) << c.Country << " " << c.Number;
    }
}

// Parameters are NAME=value pairs separated by the byte 0xAC. Each pair replaces %NAME% in the
// text, names are matched with case, and placeholders without a pair stay as they are.
TEST_F(TranslateTest, MessageParametersFillPlaceholders) {
    // The end of text 50 puts %a% directly before %NEWLINE%. With A=1 the first must survive, as
    // its case differs, and the second must still become a line break, giving a=%a%, CR LF and x.
    AddTexts({{"frmMain", "MessageDlg", "50", "UK", "A=%A%, B=%B%, a=%a%%NEWLINE%x"},
              {"frmMain", "MessageDlg", "51", "UK", "X=%X%"},
              {"frmMain", "MessageDlg", "52", "UK", "a%NEWLINE%b%NEWLINE%c"},
              {"frmSettings", "MessageDlg", "53", "UK", "settings"}});
    struct TCase {
        int Number;
        const char* Parameters;
        const char* Extra;
        const char* Shown;
    };
    // Literals such as "A=1\xac" "B=2" are split because a hex escape would take the B as one more
    // digit. Pieces without an equals sign and leading separators are skipped, but a single
    // separator at the very end stays in the value. X=a=b is cut at its first equals sign, so the
    // value is a=b.
    const TCase cases[] = {
        {50, "A=1\xac" "B=2", "", "A=1, B=2, a=%a%\r\nx"},
        {50, "A=1\xac" "B=2\xacjunk", "", "A=1, B=2, a=%a%\r\nx"},
        {50, "A=1\xac", "", "A=1\xac, B=%B%, a=%a%\r\nx"},
        {50, "\xac\xac" "A=1", "", "A=1, B=%B%, a=%a%\r\nx"},
        {50, "", " more", "A=%A%, B=%B%, a=%a%\r\nx more"},
        {51, "X=a=b", "", "X=a=b"},
        {52, "", "", "a\r\nb\r\nc"},
        {99, "A=1", "only the extra", "only the extra"},
        {53, "", "!", "!"},  // a row of another form
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Parameters);
        // Emptied for each case so that the size of 1 below counts this case's message alone.
        View.Messages.clear();
        // The form passed in supplies the form name, so row 53 of frmSettings is not found from
        // here. The extra text is appended after the message, and is all that shows when there is
        // none.
        EXPECT_EQ(Main->TranslatedMessageDlg(*Main, c.Number, mtInformation, mbOK, 0, c.Parameters, c.Extra), mrOK);
        ASSERT_EQ(View.Messages.size(), 1u);
        EXPECT_EQ(View.Messages[0].Text, c.Shown);
    }
}

TEST_F(TranslateTest, MessageShowsTypeAndButtonsAndReturnsTheAnswer) {
    AddTexts({{"frmMain", "MessageDlg", "15", "UK", "%CUMODEL% takes %MAXUNITS% units."}});
    EXPECT_EQ(Main->TranslatedMessageDlg(*Main, 15, mtWarning, mbOK, 0, "CUMODEL=O-8RE3\xacMAXUNITS=13", ""), mrOK);
    ASSERT_EQ(View.Messages.size(), 1u);
    EXPECT_EQ(View.Messages[0].Text, "O-8RE3 takes 13 units.");
    EXPECT_EQ(View.Messages[0].Type, mtWarning);
    EXPECT_EQ(View.Messages[0].Buttons, mbOK);

    // The scripted answer has to come back as the result, so a caller can tell No from Yes. The
    // messages are not cleared in between, which is why the second one is at index 1.
    View.MessageAnswers = {mrNo};
    EXPECT_EQ(Main->TranslatedMessageDlg(*Main, 15, mtConfirmation, mbYes | mbNo, 0, "", ""), mrNo);
    EXPECT_EQ(View.Messages[1].Buttons, mbYes | mbNo);
}

// TranslateForm finds a row by form, item type, control name and country together. A row that
// differs in one of these must leave the control alone.
TEST_F(TranslateTest, FormCaptionsOneLookupPerControl) {
    // The form's own caption comes from a row of the type TForm whose item name is the form name.
    AddTexts({{"frmTest", "TForm", "frmTest", "UK", "Test window"},
              {"frmTest", "TLabel", "lblName", "UK", "Name"},
              {"frmTest", "Tdxdbgridcolumn", "colModel", "UK", "Model"},
              {"frmTest", "Tdxdbgridmaskcolumn", "colMask", "UK", "Mask"},
              {"frmTest", "Tdxdbgridcheckcolumn", "colCheck", "UK", "Check"},
              {"frmTest", "Tdxdbgridcurrencycolumn", "colPrice", "UK", "Price"},
              {"frmTest", "TTBSubMenuItem", "smExport", "UK", "Export"},
              {"frmTest", "TTBItem", "tbiNew", "UK", "New"},
              {"frmTest", "TdxTabSheet", "tabGeneral", "UK", "General"},
              {"frmTest", "TBitBtn", "btnOK", "UK", "Okay"},
              {"frmTest", "TMenuItem", "miExit", "UK", "Exit"},
              {"frmTest", "TCheckBox", "chkShow", "UK", "Show"},
              {"frmTest", "TRadioButton", "rbMetric", "UK", "Metric"},
              // Rows the classes do not look for.
              {"frmTest", "TSpeedButton", "sbNew", "UK", "New hint"},
              {"frmTest", "TEdit", "edName", "UK", "typed"},
              {"frmTest", "TBitBtn", "lblPlain", "UK", "wrong type"},
              {"frmTest", "TLabel", "lblName", "GERMANY", "Name (de)"}});
    // A view of its own keeps these texts apart from what the main window shows in the fixture's
    // view.
    TScriptedView view;
    TTestForm form("frmTest", view);
    Main->TranslateForm(form);
    EXPECT_EQ(view.Caption, "Test window");
    const std::map<std::string, std::string> expected = {
        {"lblName", "Name"},       {"colModel", "Model"},   {"colMask", "Mask"},   {"colCheck", "Check"},
        {"colPrice", "Price"},     {"smExport", "Export"},  {"tbiNew", "New"},     {"tabGeneral", "General"},
        {"btnOK", "Okay"},         {"miExit", "Exit"},      {"chkShow", "Show"},   {"rbMetric", "Metric"},
    };
    // Comparing the whole map also proves what was not set: sbNew, edName and lblPlain are missing
    // from it, and the German row did not replace "Name".
    EXPECT_EQ(view.Texts, expected);
    // The speed button's row is ignored here, whereas TranslateMainForm turns such a row into a
    // hint.
    EXPECT_TRUE(view.Hints.empty());
    // The single lookups must not run a statement; the main form's way of translating does run
    // one.
    EXPECT_TRUE(SQL.empty());

    // A country without rows changes nothing.
    TScriptedView untouched;
    // The form name is the same as before, so only the country can be the reason that nothing is
    // set, not even the caption.
    TTestForm other("frmTest", untouched);
    Main->FCountry = "FRANCE";
    Main->TranslateForm(other);
    EXPECT_TRUE(untouched.Calls.empty());
}

// All rows of the form are read at once and matched to controls by name, ignoring case, so LBLNAME
// reaches lblName. The item type of the row does not count: a TLabel row serves a grid column. The
// edit, the form's own row and a name without a control are passed over.
TEST_F(TranslateTest, MainFormFromOneQuery) {
    AddTexts({{"frmMain", "TLabel", "LBLNAME", "UK", "Name"},
              {"frmMain", "anything", "sbNew", "UK", "New project"},
              {"frmMain", "TLabel", "colModel", "UK", "Model"},
              {"frmMain", "TForm", "frmMain", "UK", "Main caption"},
              {"frmMain", "TLabel", "ghost", "UK", "No such control"},
              {"frmMain", "TEdit", "edName", "UK", "typed"},
              {"frmMain", "TLabel", "chkShow", "GERMANY", "Zeigen"},
              {"frmOther", "TLabel", "miExit", "UK", "Other form"}});
    TScriptedView view;
    TTestForm form("frmMain", view);
    Main->TranslateMainForm(form);
    // Comparing the whole list shows that exactly one statement ran, however many controls the
    // form has.
    EXPECT_EQ(SQL, std::vector<std::string>{"SELECT * FROM translate WHERE country='UK' AND FormName='frmMain'"});
    EXPECT_EQ(view.Texts, (std::map<std::string, std::string>{{"lblName", "Name"}, {"colModel", "Model"}}));
    EXPECT_EQ(view.Hints, (std::map<std::string, std::string>{{"sbNew", "New project"}}));
    EXPECT_TRUE(view.Caption.empty());
    // The work table must be left closed and empty, or controls of this form could be matched
    // during the next one. It is opened here only to look inside.
    EXPECT_FALSE(Main->memComp->Active());
    Main->memComp->Open();
    EXPECT_TRUE(Main->memComp->IsEmpty());
    Main->memComp->Close();

    // Another form afterwards finds its own controls only.
    TScriptedView otherView;
    TForm other("frmMain", otherView);
    // This form has the same name, so the query returns the same rows. The lblName row must now go
    // unused because the form has no such control.
    other.AddControl("colModel", TControlClass::TLabel);
    Main->TranslateMainForm(other);
    EXPECT_EQ(otherView.Texts, (std::map<std::string, std::string>{{"colModel", "Model"}}));
}

TEST_F(TranslateTest, PickListItemsInTextOrder) {
    TScriptedView view;
    TForm form("frmSettings", view);
    // The expected items come from rows the fixture already holds, as this test adds none.
    Main->FillPickListFromTranslate(form, "cmbProjectType");
    EXPECT_EQ(view.Items["cmbProjectType"], (std::vector<std::string>{"Enquiry", "Proposal"}));
    EXPECT_EQ(SQL.back(),
              "SELECT * FROM translate WHERE FormName='frmSettings'\r\nAND ItemType='TdxDBPickedit'\r\n"
              "AND ItemName='cmbProjectType'\r\nAND country='UK'\r\nORDER BY ReplaceText");

    // Without rows the designed items stay.
    TScriptedView designed;
    // No call at all may reach the view, so the list is not even emptied when the query finds
    // nothing.
    TForm other("frmSettings", designed);
    Main->FCountry = "GERMANY";
    Main->FillPickListFromTranslate(other, "cmbProjectType");
    EXPECT_TRUE(designed.Calls.empty());
}

// A quote in a value no longer breaks or changes a statement: the rows of the country "O'Neil"
// are found by every lookup and query.
TEST_F(TranslateTest, CountryWithQuotesRunsEveryQuery) {
    // The rows hold the quote once. It is doubled only inside the text of a statement, as the
    // query checked below shows.
    AddTexts({{"", "other", "26", "O'Neil", "Title"},
              {"frmMain", "MessageDlg", "9", "O'Neil", "Save?"},
              {"frmMain", "TLabel", "lblName", "O'Neil", "Name"},
              {"frmSettings", "TdxDBPickedit", "cmbProjectType", "O'Neil", "Tender"}});
    Main->FCountry = "O'Neil";
    EXPECT_EQ(Main->GetTranslatedText(26), "Title");
    Main->TranslatedMessageDlg(*Main, 9, mtConfirmation, mbYes | mbNo | mbCancel, 0, "", "");
    EXPECT_EQ(View.Messages.at(0).Text, "Save?");
    TScriptedView view;
    TTestForm form("frmMain", view);
    Main->TranslateForm(form);
    EXPECT_EQ(view.Texts["lblName"], "Name");
    // Emptied so that the second check cannot pass on the text set by TranslateForm.
    view.Texts.clear();
    Main->TranslateMainForm(form);
    EXPECT_EQ(view.Texts["lblName"], "Name");
    TForm settings("frmSettings", view);
    Main->FillPickListFromTranslate(settings, "cmbProjectType");
    EXPECT_EQ(view.Items["cmbProjectType"], std::vector<std::string>{"Tender"});
    // The main form's query is the first statement recorded, since the text, the message and the
    // single caption lookups before it record none.
    EXPECT_EQ(SQL.front(), "SELECT * FROM translate WHERE country='O''Neil' AND FormName='frmMain'");

    // No row exists for this country or for the list name with a quote, so only the running of the
    // statements is checked, not a result.
    Main->FCountry = "x\"y";
    EXPECT_NO_THROW(Main->TranslateMainForm(form));
    EXPECT_NO_THROW(Main->FillPickListFromTranslate(settings, "it's"));
}

}  // namespace
}  // namespace selector::testing
