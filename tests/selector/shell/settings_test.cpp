// settings.ini and country.ini through the main window, the price display modes and the Settings
// dialog driven through scripted views.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "engine/components/query.h"
#include "platform/db/mem_data.h"
#include "selector/shell/globals.h"
#include "selector/shell/settings_form.h"
#include "selector/support/main_window_fixture.h"
#include "tests/common/file_bytes.h"

namespace selector::testing {
namespace {

// The text is built from the file's raw bytes, so a comparison sees "\r\n" line ends and single
// bytes such as \xA3 exactly as they stand on disk, with no text-mode conversion in between.
std::string ReadText(const std::string& name) {
    auto bytes = kavori::testing::ReadFileBytes(name);
    return std::string(bytes.begin(), bytes.end());
}

// The bytes go out unchanged, so a test chooses its own line ends and can write settings with
// "\r\n" or with a bare "\n".
void WriteText(const std::string& name, const std::string& text) {
    kavori::testing::WriteFileBytes(name, std::vector<uint8_t>(text.begin(), text.end()));
}

// Fixture for the main window's settings. It turns the slow work behind a settings change into
// entries of View.Calls: hooks on the SQL and on the datasets' refresh events report named steps,
// and those land in the same list as the window's message boxes. A test can therefore check the
// order of steps and messages together, and StepCursors tells which cursor was up at each step.
class SettingsTest : public MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        // PriceMode and Screen are globals that outlive a test, so both are put to known values
        // here; a mode left by an earlier test would otherwise change which controls are hidden.
        PriceMode = pmAllPrices;
        Screen.SetCursor(TCursor::crDefault);
        // Each step is recorded twice, as "step <name>" in View.Calls and as the cursor of that
        // moment in StepCursors. The hooks below call this same handler, so it has to be set
        // before any of them fires.
        Main->OnPendingStep = [this](const std::string& step) {
            View.Calls.push_back("step " + step);
            StepCursors.push_back(Screen.Cursor());
        };
        // The summary's refresh and rebuild and the products' refresh, told as steps: the
        // rebuild by its first statement.
        Main->OnSQL = [this](const std::string& sql) {
            // Each statement is kept in SQL, and only one that begins with the given text counts
            // as the start of a rebuild. The rfind with position 0 is a prefix test: it looks at
            // the start of the statement and nowhere else.
            SQL.push_back(sql);
            if (sql.rfind("SELECT Count(unit) AS qty", 0) == 0) Main->OnPendingStep("BuildProjectSummary");
        };
        Main->tbProjectSummary->Open();
        Main->tbProjectSummary->AfterRefresh = [this](db::TDataSet*) { Main->OnPendingStep("RefreshProjectSummary"); };
        // Any query that opens will do here, because the tests only watch for its refresh.
        // AfterRefresh fires on a refresh and not on this first opening, so the setup itself adds
        // no product step.
        Main->qryIndoorProducts->SetSQL("SELECT * FROM kesmain");
        Main->qryIndoorProducts->Open();
        Main->qryIndoorProducts->AfterRefresh = [this](db::TDataSet*) { Main->OnPendingStep("RefreshProductQueries"); };
        // Each row gives form, control class, control or message number, country and text. The
        // messages are looked up by number, such as 37 for the refused length. The edMarkup row is
        // bait: it names an edit, whose content belongs to the user, and a dialog test checks that
        // the translation leaves it alone.
        AddTexts({{"frmSettings", "MessageDlg", "37", "UK", "The length must be a number of 0 or more"},
                  {"frmMain", "MessageDlg", "38", "UK", "The new symbol shows after a restart"},
                  {"frmMain", "MessageDlg", "18", "UK", "%FILENAME% was not found"},
                  {"frmSettings", "TdxTabSheet", "tabPrices", "UK", "Price list"},
                  {"frmSettings", "TCheckBox", "cbAddPanelJR", "UK", "JR panels"},
                  {"frmSettings", "TLabel", "lblCurrencySymbol", "UK", "Symbol"},
                  {"frmSettings", "TEdit", "edMarkup", "UK", "not for edits"}});
    }
    // The global price mode goes back to its default before the base teardown, so a test that
    // ended in another mode does not pass it on to the next one.
    void TearDown() override {
        PriceMode = pmAllPrices;
        MainWindowTest::TearDown();
    }

    // The name is joined straight onto the folder, which works because ProgramFolder() ends with
    // its separator.
    std::string File(const std::string& name) { return ProgramFolder() + name; }

    // The main window's calls that are steps or message boxes, in order.
    std::vector<std::string> StepsAndMessages() const {
        // Other calls of the view are dropped and the order is kept, so a message box between two
        // steps shows up between them in the result.
        std::vector<std::string> calls;
        for (const std::string& call : View.Calls)
            if (call.rfind("step ", 0) == 0 || call.rfind("MessageDlg ", 0) == 0) calls.push_back(call);
        return calls;
    }

    // One entry for each step and none for message boxes, so an index here matches
    // StepsAndMessages() only as long as no message was shown.
    std::vector<TCursor> StepCursors;
};

// With no files in the program folder both loaders must still set their fields. Country and units
// are first given values that differ from the defaults, so a loader that merely left a field alone
// would fail here.
TEST_F(SettingsTest, WithoutIniFilesEveryValueIsItsDefault) {
    Main->FCountry = "GERMANY";
    Main->FImperial = false;
    Main->LoadCountrySettings();
    Main->LoadSettings();
    EXPECT_TRUE(Main->FImperial);
    EXPECT_EQ(Main->FPipeSizeNameColumn, "Imperial");
    EXPECT_EQ(Main->FDefDiscount, "25");
    EXPECT_EQ(Main->FDefDiscount2, "10");
    EXPECT_EQ(Main->FDefMarkup, "0");
    EXPECT_EQ(Main->FDefaultLength, "0");
    EXPECT_TRUE(Main->FAddPanel);
    EXPECT_FALSE(Main->FAddPanelJR);
    EXPECT_TRUE(Main->FAddRemote);
    EXPECT_EQ(Main->FCompany.Name, "");
    EXPECT_EQ(Main->FCompany.Web, "");
    EXPECT_EQ(Main->FCountry, "UK");
    EXPECT_EQ(Main->FCurrencySymbol, "\xA3");
    EXPECT_EQ(Main->FMoneyFormat, "\xA3 ###,###,###,##0.00");
    EXPECT_EQ(PriceMode, pmAllPrices);
    // In the default price mode no control's visibility is touched at all, which is stricter than
    // finding every control visible.
    EXPECT_TRUE(View.Visible.empty());
    // Reading writes nothing.
    for (const char* name : {"settings.ini", "country.ini", "mru.ini"}) EXPECT_FALSE(std::filesystem::exists(File(name)));
}

TEST_F(SettingsTest, SaveSettingsWritesTheFileInItsOrderAndKeepsTheModeByHand) {
    // The mode section has no setting in the dialog and is put in the file by hand. Saving must
    // update the file around it and not start a new one, or the chosen price mode would be lost
    // with the first OK.
    WriteText(File("settings.ini"), "[_MODE]\r\n_C=2\r\n");
    Main->FImperial = false;
    // The fields stand in the order of the structure: name, three address lines, postcode,
    // country, telephone, fax, e-mail and web. The values include an empty line, a byte above 127
    // and a web address with its own '=', which must come back whole although '=' also divides key
    // from value.
    Main->FCompany = {"Kes \xC6 Co", "1 High St", "", "Town", "AB1 2CD", "UK", "01234", "05678", "a@b.c", "http://x/?a=b"};
    Main->FDefDiscount = "30";
    Main->FDefDiscount2 = "2.5";
    Main->FDefMarkup = "12";
    // Saving does not judge the length. The check belongs to the dialog's edit, so even "abc" is
    // written and read back as it is.
    Main->FDefaultLength = "abc";
    Main->FAddPanel = false;
    Main->FAddPanelJR = true;
    Main->FAddRemote = true;
    Main->SaveSettings();
    // The whole file is compared, so sections, keys and blank lines have a fixed order. New
    // sections follow the existing one, each after an empty line, and booleans are written as 0 or
    // 1.
    EXPECT_EQ(ReadText(File("settings.ini")),
              "[_MODE]\r\n_C=2\r\n"
              "\r\n[UNITS]\r\nIMPERIAL=0\r\n"
              "\r\n[COMPANY]\r\nNAME=Kes \xC6 Co\r\nADDRESS1=1 High St\r\nADDRESS2=\r\nADDRESS3=Town\r\n"
              "PCODE=AB1 2CD\r\nCOUNTRY=UK\r\nTELNO=01234\r\nFAXNO=05678\r\nEMAIL=a@b.c\r\nWEB=http://x/?a=b\r\n"
              "\r\n[PRICES]\r\nDEFDISCOUNT=30\r\nDEFDISCOUNT2=2.5\r\nDEFMARKUP=12\r\n"
              "\r\n[PIPEWORK]\r\nDEFAULTLENGTH=abc\r\n"
              "\r\n[SETTINGS]\r\nADDPANEL=0\r\nADDPANELJR=1\r\nADDREMOTE=1\r\n");
    EXPECT_TRUE(View.Messages.empty());

    // What was written reads back.
    Main->FCompany = {};
    // The fields are set to something other than what was saved, so the values checked after
    // LoadSettings can only have come from the file.
    Main->FImperial = true;
    Main->FDefDiscount2 = Main->FDefaultLength = "";
    Main->FAddPanel = true;
    Main->FAddPanelJR = false;
    Main->LoadSettings();
    // The mode was not set by this test in memory; it comes from the _C=2 that survived the save.
    EXPECT_EQ(PriceMode, pmListPrices);
    EXPECT_FALSE(Main->FImperial);
    EXPECT_EQ(Main->FPipeSizeNameColumn, "SI");
    EXPECT_EQ(Main->FCompany.Name, "Kes \xC6 Co");
    EXPECT_EQ(Main->FCompany.Web, "http://x/?a=b");
    EXPECT_EQ(Main->FDefDiscount2, "2.5");
    EXPECT_EQ(Main->FDefaultLength, "abc");
    EXPECT_FALSE(Main->FAddPanel);
    EXPECT_TRUE(Main->FAddPanelJR);
}

// Booleans go through an integer: any number but 0 is true, so 2 and -1 both count as true. Text
// that is no integer, such as "yes" or an empty value, gives the default of that setting, which is
// true for ADDPANEL and false for ADDPANELJR. The third case shows that section and key names
// match in any letter case and that lines may end in "\n" alone.
TEST_F(SettingsTest, BooleansReadAsIntegersElseTheirDefault) {
    struct TCase {
        const char* File;
        bool Imperial, AddPanel, AddPanelJR, AddRemote;
    } cases[] = {
        {"[SETTINGS]\r\nADDPANEL=2\r\nADDPANELJR=-1\r\nADDREMOTE=0\r\n", true, true, true, false},
        {"[SETTINGS]\r\nADDPANEL=yes\r\nADDPANELJR=yes\r\nADDREMOTE=\r\n", true, true, false, true},
        {"[Units]\nimperial=0\n[settings]\nAddPanel=0\n", false, false, false, true},
        {"[UNITS]\r\nIMPERIAL=true\r\n", true, true, false, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.File);
        // The same window loads case after case, so each load has to replace what the last one
        // left. The first case leaves FAddPanelJR true, for example, and the second expects false
        // from the default.
        WriteText(File("settings.ini"), c.File);
        Main->LoadSettings();
        EXPECT_EQ(Main->FImperial, c.Imperial);
        EXPECT_EQ(Main->FAddPanel, c.AddPanel);
        EXPECT_EQ(Main->FAddPanelJR, c.AddPanelJR);
        EXPECT_EQ(Main->FAddRemote, c.AddRemote);
    }
}

TEST_F(SettingsTest, CountrySettingsAndTheMoneyFormat) {
    db::TdxMemData prices(nullptr);
    auto* price = static_cast<db::TFloatField*>(prices.AddField(db::CreateField(db::ftCurrency, 0)));
    price->FieldName = "price";
    // MoneyFields names the fields that take the money format. The second name has no field in the
    // dataset, so the load must pass over a missing field and still reach the rest.
    Main->MoneyFields.push_back({&prices, {"price", "noSuchField"}});

    WriteText(File("country.ini"), "[COUNTRY]\r\nCOUNTRY=GERMANY\r\nSYMBOL=\x80\r\n");
    Main->LoadCountrySettings();
    EXPECT_EQ(Main->FCountry, "GERMANY");
    EXPECT_EQ(Main->FCurrencySymbol, "\x80");
    // The country decides the side of the symbol. GERMANY puts it behind the number, while the two
    // direct calls further down show it in front for FRANCE and UK.
    EXPECT_EQ(Main->FMoneyFormat, "###,###,###,##0.00 \x80");
    // Every money field shows the country's format, with the desktop's separators.
    EXPECT_EQ(price->DisplayFormat, Main->FMoneyFormat);
    prices.Open();
    prices.Append();
    price->SetAsFloat(1234.5);
    prices.Post();
    // The separators are given as thousands, then decimal. The format is written with ',' and '.'
    // in their neutral roles, and these two replace them only when the value is shown, so 1234.5
    // becomes "1.234,50" followed by the symbol.
    EXPECT_EQ(price->DisplayText({'.', ','}), "1.234,50 \x80");
    // The list holds the address of the local dataset, so it is emptied before the dataset goes
    // out of scope; a later country load would otherwise follow a dead pointer.
    Main->MoneyFields.clear();
    EXPECT_EQ(TfrmMain::MoneyDisplayFormat("FRANCE", "\x80"), "\x80 ###,###,###,##0.00");
    EXPECT_EQ(TfrmMain::MoneyDisplayFormat("UK", "\xA3"), "\xA3 ###,###,###,##0.00");

    Main->FCurrencySymbol = "$";
    Main->SaveCountrySettings();
    EXPECT_EQ(ReadText(File("country.ini")), "[COUNTRY]\r\nCOUNTRY=GERMANY\r\nSYMBOL=$\r\n");
}

TEST_F(SettingsTest, AnIniFileThatCannotBeWrittenShowsFileAndReasonAndTheValuesStay) {
    // A directory with the file's name makes the write fail for every user. Taking away
    // permissions would not do, because root writes regardless of them.
    std::filesystem::create_directory(File("settings.ini"));
    Main->FDefMarkup = "15";
    Main->SaveSettings();
    ASSERT_EQ(View.Messages.size(), 1u);
    EXPECT_EQ(View.Messages[0].Text, File("settings.ini") + ": Is a directory");
    EXPECT_EQ(View.Messages[0].Type, mtError);
    EXPECT_EQ(View.Messages[0].Buttons, mbOK);
    // A failed save costs only the file. The values in memory stay as they were set, so the user
    // can go on working with them.
    EXPECT_EQ(Main->FDefMarkup, "15");
    EXPECT_TRUE(std::filesystem::is_directory(File("settings.ini")));
}

// The controls each mode hides; the summary table is refreshed in every mode.
TEST_F(SettingsTest, ThePriceModeHidesPricesOrDiscounts) {
    const std::vector<std::string> discounts = {"lblDiscount1", "edDiscount1", "lblDiscount2", "edDiscount2"};
    // Without prices everything that shows one goes, and that includes the discounts, so the
    // discount controls are added to this list. With list prices only the discounts are hidden. A
    // mode of "3" or "x" reads as all prices.
    std::vector<std::string> everyPrice = {"TBSubmenuItem3", "btnEditPart",    "dxDBGrid12Column5", "dxDBGrid12Column6",
                                           "dxDBGrid3Price", "dxDBGrid5Price", "lblOutdoorPrice",   "edOutdoorPrice"};
    everyPrice.insert(everyPrice.end(), discounts.begin(), discounts.end());
    struct TCase {
        const char* Mode;
        TPriceMode Read;
        std::vector<std::string> Hidden;
    } cases[] = {
        {"0", pmAllPrices, {}},    {"1", pmNoPrices, everyPrice}, {"2", pmListPrices, discounts},
        {"3", pmAllPrices, {}},    {"x", pmAllPrices, {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Mode);
        // The view keeps the last state set for each control, so what the previous mode hid has to
        // be cleared before the next mode is read.
        View.Visible.clear();
        View.Calls.clear();
        WriteText(File("settings.ini"), std::string("[_MODE]\r\n_C=") + c.Mode + "\r\n");
        Main->LoadSettings();
        EXPECT_EQ(PriceMode, c.Read);
        std::vector<std::string> hidden;
        for (const auto& [control, visible] : View.Visible) {
            if (!visible) hidden.push_back(control);
        }
        std::vector<std::string> expected = c.Hidden;
        // The recorded names come out of View.Visible in sorted order, so the expected list is
        // sorted as well. The lists above can then stay grouped by meaning.
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(hidden, expected);
        // The comparison is with the full list, so loading refreshes the summary exactly once and
        // neither rebuilds it nor refreshes the products.
        EXPECT_EQ(StepsAndMessages(), std::vector<std::string>{"step RefreshProjectSummary"});
    }
}

TEST_F(SettingsTest, PipeSizeUnitsReopenTheirDatasetsUnderTheHourglass) {
    auto table = TableOn("translate");
    table->Open();
    // The dataset is registered with no field names, which leaves only the reopening to look at.
    // ApplyPipeSizeUnits must close and open it again, because the table is already open and
    // AfterOpen fires only on an opening.
    Main->PipeSizeNameFields.push_back({table.get(), {}});
    TCursor during = TCursor::crDefault;
    // The cursor is sampled in the middle of the work, from within the reopening. Looking at it
    // afterwards would only show the restored default.
    table->AfterOpen = [&during](db::TDataSet*) { during = Screen.Cursor(); };
    Main->FImperial = false;
    Main->ApplyPipeSizeUnits();
    EXPECT_EQ(Main->FPipeSizeNameColumn, "SI");
    EXPECT_TRUE(table->Active());
    EXPECT_EQ(during, TCursor::crHourGlass);
    EXPECT_EQ(Screen.Cursor(), TCursor::crDefault);

    // An error on the way still gives the cursor back.
    table->AfterOpen = [](db::TDataSet*) { throw std::runtime_error("no table"); };
    // The error passes through to the caller, yet the cursor is back by then, so giving it back
    // cannot depend on the reopening having succeeded.
    EXPECT_THROW(Main->ApplyPipeSizeUnits(), std::runtime_error);
    EXPECT_EQ(Screen.Cursor(), TCursor::crDefault);
}

// ---- The Settings dialog -------------------------------------------------------------------

class SettingsDialogTest : public SettingsTest {
protected:
    // The base setup comes first because it stores the texts that FormCreate translates the dialog
    // with. Main gets a plain pointer to the form; the fixture keeps the ownership.
    void SetUp() override {
        SettingsTest::SetUp();
        Form = std::make_unique<TfrmSettings>(*Main, Dialog);
        Main->frmSettings = Form.get();
        Form->FormCreate();
    }
    // The form was made on the main window, so it goes before the base fixture takes its own parts
    // down.
    void TearDown() override {
        Form.reset();
        SettingsTest::TearDown();
    }

    // The user's part of the dialog, then OK.
    void ClickOKAfter(std::function<void()> user) {
        // The script runs while the dialog is shown, when the form has already filled its
        // controls. It stays installed, so a later showing in the same test runs it again, and
        // whatever it captured by reference has to live until then.
        Dialog.OnShowModal = [this, user] {
            // An empty function is allowed and means a plain OK without any edits.
            if (user) user();
            Dialog.Close(mrOK);
        };
    }

    // Declared before the form that uses it, so the view is destroyed after the form.
    TScriptedView Dialog;
    std::unique_ptr<TfrmSettings> Form;
};

// Page, check box and label take their texts from the table when the form is made. The edit has a
// text in the table too but must get none: the count of 0 says it was never written, not merely
// that it is empty.
TEST_F(SettingsDialogTest, MadeOnItsFirstPageAndTranslated) {
    EXPECT_EQ(Dialog.ShownPages, std::vector<std::string>{"tabCompany"});
    EXPECT_EQ(Dialog.Texts["tabPrices"], "Price list");
    EXPECT_EQ(Dialog.Texts["cbAddPanelJR"], "JR panels");
    EXPECT_EQ(Dialog.Texts["lblCurrencySymbol"], "Symbol");
    EXPECT_EQ(Dialog.Texts.count("edMarkup"), 0u);
}

// An empty text is refused just like "-1" and "abc", so the length cannot be left blank. With the
// decimal point in force "12,5" is refused, while 0 itself and a number with blanks around it
// pass.
TEST_F(SettingsDialogTest, TheDefaultLengthMustBeANumberOfZeroOrMore) {
    struct TCase {
        const char* Text;
        bool Refused;
    } cases[] = {{"-1", true}, {"", true}, {"abc", true}, {"12,5", true}, {"0", false}, {"12.5", false}, {" 3 ", false}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text);
        Dialog.Messages.clear();
        Dialog.Focused.clear();
        // Typing alone checks nothing; the test calls the exit handler itself, as the event of
        // leaving the edit would.
        Dialog.Type("edDefPipeLength", c.Text);
        Form->edDefPipeLengthExit();
        if (c.Refused) {
            ASSERT_EQ(Dialog.Messages.size(), 1u);
            EXPECT_EQ(Dialog.Messages[0].Text, "The length must be a number of 0 or more");
            EXPECT_EQ(Dialog.Messages[0].Type, mtWarning);
            EXPECT_EQ(Dialog.Messages[0].Buttons, mbOK);
            // A refusal also puts the focus back on the edit, so the user lands where the wrong
            // number is. After an accepted number the focus is not touched.
            EXPECT_EQ(Dialog.Focused, "edDefPipeLength");
        } else {
            EXPECT_TRUE(Dialog.Messages.empty());
            EXPECT_EQ(Dialog.Focused, "");
        }
    }
}

TEST_F(SettingsDialogTest, ADesktopWithADecimalCommaTypesTheNumbersWithIt) {
    // Thousands separator first, then the decimal one. From here on the dialog reads '.' as a
    // thousands separator and takes no such separator in a typed number, so "12.5" and "1.000" are
    // both refused.
    Main->FMoneySeparators = {'.', ','};
    struct TCase {
        const char* Text;
        bool Refused;
    } cases[] = {{"12,5", false}, {"0", false}, {"12.5", true}, {"1.000", true}, {"0,5", false}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text);
        Dialog.Messages.clear();
        Dialog.Type("edDefPipeLength", c.Text);
        Form->edDefPipeLengthExit();
        EXPECT_EQ(Dialog.Messages.size(), c.Refused ? 1u : 0u);
    }

    // The settings file keeps its '.'; the dialog shows and takes the desktop's comma.
    Main->FDefaultLength = "7.5";
    Main->FDefMarkup = "2.25";
    ClickOKAfter([this] {
        EXPECT_EQ(Dialog.Texts["edDefPipeLength"], "7,5");
        EXPECT_EQ(Dialog.Texts["edMarkup"], "2,25");
        Dialog.Type("edDefPipeLength", "12,5");
    });
    Main->TBItem9Click();
    EXPECT_EQ(Main->FDefaultLength, "12.5");
    EXPECT_EQ(Main->FDefMarkup, "2.25");
}

TEST_F(SettingsDialogTest, TheDialogShowsTheSettingsOnItsFirstPageAndCancelChangesNothing) {
    Main->FImperial = false;
    Main->FCompany.Name = "Kes";
    Main->FCompany.Web = "w";
    Main->FDefaultLength = "3";
    Main->FAddPanelJR = true;
    // Making the form already recorded its first page. Clearing the list lets the check inside the
    // dialog prove that each showing turns to that page again.
    Dialog.ShownPages.clear();
    // The script never closes the dialog with OK, so the showing ends as a cancel. The checks
    // stand inside it because the controls must be filled before the user sees them.
    Dialog.OnShowModal = [this] {
        EXPECT_EQ(Dialog.ShownPages, std::vector<std::string>{"tabCompany"});
        EXPECT_FALSE(Dialog.CheckedState["rbImperial"]);
        EXPECT_TRUE(Dialog.CheckedState["rbMetric"]);
        EXPECT_EQ(Dialog.Texts["edCompanyName"], "Kes");
        EXPECT_EQ(Dialog.Texts["edWeb"], "w");
        EXPECT_EQ(Dialog.Texts["edAddress1"], "");
        EXPECT_EQ(Dialog.Texts["edDefPipeLength"], "3");
        EXPECT_EQ(Dialog.Texts["edDiscount1"], "25");
        EXPECT_EQ(Dialog.Texts["edDiscount2"], "10");
        EXPECT_EQ(Dialog.Texts["edMarkup"], "0");
        EXPECT_EQ(Dialog.Texts["edCurrencySymbol"], "\xA3");
        EXPECT_TRUE(Dialog.CheckedState["cbAddPanel"]);
        EXPECT_TRUE(Dialog.CheckedState["cbAddPanelJR"]);
        EXPECT_TRUE(Dialog.CheckedState["cbAddRemote"]);
        EXPECT_TRUE(Dialog.Visible.empty());
        // These edits exist only in the controls. Fields are written on OK alone, so none of the
        // three may reach the main window afterwards.
        Dialog.Type("edDiscount1", "50");
        Dialog.Type("edCurrencySymbol", "$");
        Dialog.SetChecked("rbImperial", true);
    };
    Main->TBItem9Click();

    // Closed without OK.
    EXPECT_FALSE(Main->FImperial);
    EXPECT_EQ(Main->FDefDiscount, "25");
    EXPECT_EQ(Main->FCurrencySymbol, "\xA3");
    EXPECT_TRUE(StepsAndMessages().empty());
    EXPECT_FALSE(std::filesystem::exists(File("settings.ini")));
    EXPECT_FALSE(std::filesystem::exists(File("country.ini")));
}

// Without prices the whole page goes, so its single controls need no hiding of their own. With
// list prices the page stays for the markup and loses only the discounts.
TEST_F(SettingsDialogTest, ThePriceModeHidesThePricesPageOrTheDiscounts) {
    struct TCase {
        TPriceMode Mode;
        std::vector<std::string> Hidden;
    } cases[] = {
        {pmAllPrices, {}},
        {pmNoPrices, {"tabPrices"}},
        {pmListPrices, {"edDiscount1", "edDiscount2", "lblDiscount1", "lblDiscount2"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Mode);
        PriceMode = c.Mode;
        Dialog.Visible.clear();
        // No script is installed, so the dialog closes without OK and the mode set above is all
        // that differs between the cases.
        Main->TBItem9Click();
        std::vector<std::string> hidden;
        for (const auto& [control, visible] : Dialog.Visible) {
            if (!visible) hidden.push_back(control);
        }
        // The hidden names are collected in sorted order and the expected lists are not sorted
        // here, so a new case must list its controls alphabetically.
        EXPECT_EQ(hidden, c.Hidden);
    }
}

TEST_F(SettingsDialogTest, OKStoresEveryValueThenSavesAndRebuilds) {
    ClickOKAfter([this] {
        Dialog.SetChecked("rbImperial", false);
        Dialog.SetChecked("rbMetric", true);
        Dialog.SetChecked("cbAddPanel", false);
        Dialog.SetChecked("cbAddPanelJR", true);
        Dialog.SetChecked("cbAddRemote", false);
        // Each company edit gets its own key with "!" added, so NAME! goes into the name and WEB!
        // into the web address. Because every text is different, two edits wired to each other's
        // fields would be noticed.
        for (const TCompanyEdit& company : kCompanyEdits) Dialog.Type(company.Edit, company.Key + std::string("!"));
        Dialog.Type("edDefPipeLength", "7.5");
        Dialog.Type("edMarkup", "5");
    });
    Main->TBItem9Click();

    EXPECT_FALSE(Main->FImperial);
    EXPECT_EQ(Main->FPipeSizeNameColumn, "SI");
    EXPECT_FALSE(Main->FAddPanel);
    EXPECT_TRUE(Main->FAddPanelJR);
    EXPECT_FALSE(Main->FAddRemote);
    EXPECT_EQ(Main->FCompany.Name, "NAME!");
    EXPECT_EQ(Main->FCompany.PCode, "PCODE!");
    EXPECT_EQ(Main->FCompany.Web, "WEB!");
    EXPECT_EQ(Main->FDefaultLength, "7.5");
    EXPECT_EQ(Main->FDefMarkup, "5");
    // Only the markup of the prices changed: no product refresh, no message, no country.ini.
    EXPECT_EQ(StepsAndMessages(), (std::vector<std::string>{"step BuildProjectSummary"}));
    // The one step ran under the hourglass, and the next check shows that the cursor was given
    // back when the command ended.
    EXPECT_EQ(StepCursors, (std::vector<TCursor>{TCursor::crHourGlass}));
    EXPECT_EQ(Screen.Cursor(), TCursor::crDefault);
    EXPECT_FALSE(std::filesystem::exists(File("country.ini")));

    // settings.ini holds them.
    Main->FCompany = {};
    Main->FImperial = true;
    Main->FDefMarkup = Main->FDefaultLength = "";
    Main->FAddPanelJR = false;
    Main->LoadSettings();
    EXPECT_FALSE(Main->FImperial);
    EXPECT_EQ(Main->FCompany.Address3, "ADDRESS3!");
    EXPECT_EQ(Main->FDefMarkup, "5");
    EXPECT_EQ(Main->FDefaultLength, "7.5");
    EXPECT_TRUE(Main->FAddPanelJR);
}

// Starting from 25 and 10, a change in either discount is enough to refresh the products, while a
// new symbol alone is not. The order is fixed: product refresh, then the message about the symbol,
// then the rebuild, which comes in every case.
TEST_F(SettingsDialogTest, AChangedDiscountRefreshesTheProductsAndANewSymbolIsSavedWithAMessage) {
    struct TCase {
        const char* Discount1;
        const char* Discount2;
        const char* Symbol;
        std::vector<std::string> Steps;
    } cases[] = {
        {"25", "11", "\xA3",
         {"step RefreshProductQueries", "step BuildProjectSummary"}},
        {"30", "10", "\x80",
         {"step RefreshProductQueries", "MessageDlg The new symbol shows after a restart",
          "step BuildProjectSummary"}},
        {"25", "10", "$", {"MessageDlg The new symbol shows after a restart", "step BuildProjectSummary"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Symbol);
        Main->FDefDiscount = "25";
        Main->FDefDiscount2 = "10";
        Main->FCurrencySymbol = "\xA3";
        Main->FMoneyFormat = "\xA3 ###,###,###,##0.00";
        // Every case starts from the same values and without the file. A country.ini left by the
        // case before would hide whether this one wrote it.
        std::filesystem::remove(File("country.ini"));
        View.Calls.clear();
        View.Messages.clear();
        // The script reads the case by reference, which holds because the dialog is opened and
        // closed within the same turn of the loop.
        ClickOKAfter([&] {
            Dialog.Type("edDiscount1", c.Discount1);
            Dialog.Type("edDiscount2", c.Discount2);
            Dialog.Type("edCurrencySymbol", c.Symbol);
        });
        Main->TBItem9Click();
        EXPECT_EQ(StepsAndMessages(), c.Steps);
        EXPECT_EQ(Main->FDefDiscount, c.Discount1);
        EXPECT_EQ(Main->FDefDiscount2, c.Discount2);
        EXPECT_EQ(Main->FCurrencySymbol, c.Symbol);
        // The display formats keep the symbol they started with.
        EXPECT_EQ(Main->FMoneyFormat, "\xA3 ###,###,###,##0.00");
        const bool newSymbol = std::string(c.Symbol) != "\xA3";
        ASSERT_EQ(View.Messages.size(), newSymbol ? 1u : 0u);
        if (newSymbol) {
            EXPECT_EQ(View.Messages[0].Type, mtInformation);
            EXPECT_EQ(View.Messages[0].Buttons, mbOK);
            EXPECT_EQ(ReadText(File("country.ini")), std::string("[COUNTRY]\r\nCOUNTRY=UK\r\nSYMBOL=") + c.Symbol + "\r\n");
        } else {
            // An unchanged symbol writes no country file, even though OK was pressed and the other
            // settings were saved.
            EXPECT_FALSE(std::filesystem::exists(File("country.ini")));
        }
    }
}

}  // namespace
}  // namespace selector::testing
