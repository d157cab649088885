// The accessories database on the program's Data folder (sample catalogue): its price column and
// computed prices by mode, the four dialogs, the user's parts, unit and kit prices kept in the
// tables, the picker's rows in the project summary, and the editor's password and product filters.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <stdexcept>

#include "common/decimal_comma_locale.h"
#include "engine/components/query.h"
#include "engine/components/table.h"
#include "platform/db/mem_data.h"
#include "platform/rtl/numbers.h"
#include "selector/shell/parts_db.h"
#include "selector/shell/password_form.h"
#include "selector/support/program_folder.h"

namespace selector::testing {
namespace {

// The parts grid as its window groups it: a group per Category in the order of first rows, a
// leaf per row with its ID and userPart texts. Remembers what was focused and expanded.
class TPartsGridNodes : public TGroupedGridView {
public:
    // Not owned. Start sets it to the query of the window it has just made, and Nodes needs it to
    // be set and open.
    kavori::TKAVORIQuery* Parts = nullptr;
    // Holds the path of the last focused node only. Tests empty it first when they want to see
    // that nothing was focused.
    std::vector<int> Focused;
    // Collects the expanded paths in call order and is never emptied by the view, so a test that
    // makes several edits clears it in between.
    std::vector<std::vector<int>> Expanded;

    // Builds the tree from the rows as they stand. Rows of the categories A, B, A give the groups
    // {0} and {1} and the leaves {0,0}, {1,0} and {0,1}, so rows of one category need not be
    // adjacent.
    std::vector<TGridNode> Nodes(const std::string& grid) override {
        EXPECT_EQ(grid, "partsGrid");
        std::vector<TGridNode> groups;
        std::map<std::string, size_t> groupOf;
        // The walk moves the cursor of the very query the window works on. The bookmark puts it
        // back at the end, or looking at the grid would change the selected part.
        const db::TBookmark current = Parts->GetBookmark();
        for (Parts->First(); !Parts->Eof(); Parts->Next()) {
            const std::string category = Parts->FieldByName("Category")->AsString();
            auto known = groupOf.find(category);
            if (known == groupOf.end()) {
                TGridNode group;
                group.IsGroup = true;
                // Taken before the group is appended, so the size is the index the group is about
                // to get.
                group.Path = {static_cast<int>(groups.size())};
                groups.push_back(group);
                // The map keeps an index and not a reference, because appending another group may
                // move the vector's elements.
                known = groupOf.emplace(category, groups.size() - 1).first;
            }
            TGridNode& group = groups[known->second];
            TGridNode leaf;
            leaf.Path = {group.Path[0], static_cast<int>(group.Children.size())};
            leaf.ID = Parts->FieldByName("ID")->AsString();
            // Needed beside the ID because a standard part and a user's part can have the same
            // number.
            leaf.UserPart = Parts->FieldByName("userPart")->AsString();
            group.Children.push_back(leaf);
        }
        Parts->GotoBookmark(current);
        return groups;
    }
    void FocusNode(const std::string&, const std::vector<int>& path) override { Focused = path; }
    void ExpandNode(const std::string&, const std::vector<int>& path) override { Expanded.push_back(path); }
};

// Counts how often a window was opened modally, from the calls its view recorded.
int Shown(const TScriptedView& view) {
    return static_cast<int>(std::count(view.Calls.begin(), view.Calls.end(), "ShowModal"));
}

class PartsDBTest : public ProgramFolderTest {
protected:
    void SetUp() override {
        ProgramFolderTest::SetUp();
        // The mode is set back before and after each test, so one that changes it does not affect
        // the next. It has to be in place before the windows are made.
        PriceMode = pmAllPrices;
        Start();
    }
    void TearDown() override {
        // The windows go before the base class tears down, in the reverse of the order in SetUp.
        Forget();
        PriceMode = pmAllPrices;
        ProgramFolderTest::TearDown();
    }

    // The main window and the accessories database with its dialogs, as the program makes them.
    void Start() {
        // Dropping the old windows first makes Start usable as a restart in the middle of a test:
        // the tables keep their contents, while windows and scripts begin anew.
        Forget();
        StartMain();
        Parts = std::make_unique<TfrmPartsDB>(*Main, PartsView, Grid);
        Grid.Parts = Parts->qryParts.get();
        // The dialogs take a reference to the parts window, so it has to exist before them.
        NewEditPart = std::make_unique<TfrmNewEditPart>(*Main, NewEditPartView, *Parts);
        EditKesPart = std::make_unique<TfrmEditKesPart>(*Main, EditKesPartView, *Parts);
        NewEditKesmain = std::make_unique<TfrmNewEditKesmain>(*Main, NewEditKesmainView, *Parts);
        EditKitItem = std::make_unique<TfrmEditKitItem>(*Main, EditKitItemView, *Parts);
        // These are plain pointers; the fixture keeps the ownership of every window.
        Parts->frmNewEditPart = NewEditPart.get();
        Parts->frmEditKesPart = EditKesPart.get();
        Parts->frmNewEditKesmain = NewEditKesmain.get();
        Parts->frmEditKitItem = EditKitItem.get();
        Password = std::make_unique<TfrmPassword>(*Main, PasswordView);
        Main->frmPartsDB = Parts.get();
        Main->frmPassword = Password.get();
        // Comes last, when the windows already point to one another.
        Parts->FormCreate();
    }
    // The dialogs are released before the parts window they refer to, and the main window goes
    // last. The views are reset only after the windows that use them are gone, which also drops
    // recorded calls and OnShowModal scripts, so these must be set again after a restart.
    void Forget() {
        NewEditPart.reset();
        EditKesPart.reset();
        NewEditKesmain.reset();
        EditKitItem.reset();
        Parts.reset();
        Password.reset();
        PartsView = TScriptedView();
        for (TScriptedView* view : {&NewEditPartView, &EditKesPartView, &NewEditKesmainView, &EditKitItemView, &PasswordView})
            *view = TScriptedView();
        Main.reset();
    }

    void Exec(const std::string& sql) { Main->NewQuery({sql})->ExecSQL(); }
    // The price is placed in the statement as a bare number and the texts between quotes as given,
    // so callers pass a decimal point and texts without quotes. No ID is given; the tests count on
    // the rows being numbered from 1.
    void AddUserPart(const std::string& desc, const std::string& model, const std::string& category,
                     const std::string& price, const std::string& country = "UK") {
        Exec("INSERT INTO userParts (Desc,Model,Category,Price,Country,userPart) VALUES ('" + desc + "','" + model +
             "','" + category + "'," + price + ",'" + country + "',TRUE)");
    }
    // The window shown in the mode the caller set, opened as its window would.
    void ShowParts(bool picker) {
        // The mode must be set first, since showing the window chooses the price column and the
        // toolbar by it.
        Parts->Picker = picker;
        Parts->FormShow();
    }
    // Moves the parts query to the row of this ID and kind.
    void GoToPart(int id, bool userPart) {
        // Both fields are needed, as the ID alone may name a standard part and a user's part. A
        // failed assertion here leaves only this helper, not the calling test.
        ASSERT_TRUE(Parts->qryParts->Locate("ID;userPart", {db::Variant(int64_t{id}), db::Variant(userPart)}, 0));
    }
    std::string PartsText(const char* field) { return Parts->qryParts->FieldByName(field)->DisplayText(Main->FMoneySeparators); }
    // The price of a table's row found by `key`.
    double PriceIn(const char* table, const char* keyField, const std::string& key, const char* priceField) {
        // Reads the table with a query of its own, so the result does not depend on what a window
        // holds in an open row. The country is fixed to UK.
        auto query = Main->NewQuery({std::string("SELECT ") + priceField + " FROM " + table + " WHERE " + keyField +
                                     "=" + QuotedValue(key) + " AND Country='UK'"});
        query->Open();
        // An ASSERT cannot be used in a function that returns a value, so a missing row is only
        // reported here.
        EXPECT_FALSE(query->IsEmpty()) << key;
        return query->Fields(0)->AsFloat();
    }

    // Members are destroyed in reverse order, so the views and the grid, declared first, outlive
    // the windows that refer to them.
    TScriptedView PartsView, NewEditPartView, EditKesPartView, NewEditKesmainView, EditKitItemView, PasswordView;
    TPartsGridNodes Grid;
    std::unique_ptr<TfrmPartsDB> Parts;
    std::unique_ptr<TfrmNewEditPart> NewEditPart;
    std::unique_ptr<TfrmEditKesPart> EditKesPart;
    std::unique_ptr<TfrmNewEditKesmain> NewEditKesmain;
    std::unique_ptr<TfrmEditKitItem> EditKitItem;
    std::unique_ptr<TfrmPassword> Password;
};

// ---- Prices shown --------------------------------------------------------------------------------

TEST_F(PartsDBTest, ThePriceColumnByModeAndWindowMode) {
    AddUserPart("Bracket", "M1", "Brackets", "100");
    struct TCase {
        TPriceMode Mode;
        bool Picker;
        const char* Field;
    };
    // Editor and picker differ only under pmAllPrices, where the picker shows the discounted
    // price. An empty field name stands for neither price column.
    const TCase cases[] = {
        {pmAllPrices, false, "Price"},  {pmAllPrices, true, "discountedPrice"},
        {pmListPrices, false, "Price"}, {pmListPrices, true, "Price"},
        {pmNoPrices, false, ""},        {pmNoPrices, true, ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.Mode) + (c.Picker ? " picker" : " editor"));
        PriceMode = c.Mode;
        ShowParts(c.Picker);
        EXPECT_EQ(Parts->PriceColField(), c.Field);
        // Both fields are checked each time, because the column left over from the previous case
        // has to be hidden again.
        EXPECT_EQ(Parts->qryParts->FieldByName("Price")->Visible, std::string(c.Field) == "Price");
        EXPECT_EQ(Parts->qryParts->FieldByName("discountedPrice")->Visible, std::string(c.Field) == "discountedPrice");
        EXPECT_EQ(PartsView.Visible["TBToolbar6"], !c.Picker);
    }
}

// The discounts are applied one after the other and not added: 100 less 25 % is 75, and less 10 %
// is 67.50, where a sum of 35 % would give 65.00.
TEST_F(PartsDBTest, ThePickersPriceFollowsTheProjectsDiscounts) {
    AddUserPart("Bracket", "M1", "Brackets", "100");
    struct TCase {
        db::Variant D1, D2;
        const char* Shown;
    };
    const TCase cases[] = {
        {25.0, 10.0, "\xA3 67.50"},
        {db::Variant(), 10.0, "\xA3 90.00"},  // an empty discount counts as 0
        {0.0, 0.0, "\xA3 100.00"},
    };
    for (const TCase& c : cases) {
        Main->tbProjectHeader->Edit();
        Main->tbProjectHeader->FieldByName("discount1")->SetAsVariant(c.D1);
        Main->tbProjectHeader->FieldByName("discount2")->SetAsVariant(c.D2);
        Main->tbProjectHeader->Post();
        // Showing the window again after the header is posted is what brings the new discounts
        // into the rows.
        ShowParts(true);
        ASSERT_TRUE(Parts->qryParts->Locate("Desc", {db::Variant(std::string("Bracket"))}, 0));
        EXPECT_EQ(PartsText("discountedPrice"), c.Shown);
        // The list price must stay untouched by the project's discounts.
        EXPECT_EQ(PartsText("Price"), "\xA3 100.00");
    }
}

TEST_F(PartsDBTest, TheDialogsPriceAfterTheSettingsDiscounts) {
    // A decimal comma is in force for the whole test, yet the amounts must follow the separators
    // of the case: the first one expects 85.50 and not 85,50.
    kavori::testing::DecimalCommaLocale locale;
    ASSERT_TRUE(locale.Active());
    struct TCase {
        const char* Country;
        const char* Symbol;
        db::TFormatSeparators Separators;
        const char* Discount1;
        const char* Shown;
    };
    const db::TFormatSeparators english{',', '.'}, german{'.', ','};
    // 100 less 10 % and then 5 % is 85.50; with the first discount counted as 0 it is 95.00. The
    // side of the currency symbol goes by the country and the decimal sign by the separators, so
    // GERMANY with English separators shows a point and the symbol behind.
    const TCase cases[] = {
        {"UK", "\xA3", english, "10", "\xA3 85.50"},    {"GERMANY", "\x80", english, "10", "85.50 \x80"},
        {"UK", "\xA3", german, "10", "\xA3 85,50"},     {"GERMANY", "\x80", german, "10", "85,50 \x80"},
        {"UK", "\xA3", english, "ten", "\xA3 95.00"},    // a discount that is no number counts as 0
        {"UK", "\xA3", english, "1e400", "\xA3 95.00"},  // nor one past the doubles
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.Country) + " " + c.Discount1 + " " + c.Separators.Decimal);
        Main->FCountry = c.Country;
        Main->FCurrencySymbol = c.Symbol;
        Main->FMoneySeparators = c.Separators;
        Main->FDefDiscount = c.Discount1;
        Main->FDefDiscount2 = "5";
        // Leaves this case's part as the only row, so the dialog's table stands on it without a
        // search.
        Exec("DELETE FROM userParts");
        AddUserPart("Bracket", "M1", "Brackets", "100", c.Country);
        ShowParts(false);
        ASSERT_FALSE(Parts->tbEditUserPart->IsEmpty());
        EXPECT_EQ(Parts->tbEditUserPart->FieldByName("discountedPrice")->AsString(), c.Shown);
        // A standard part, a kit and a unit by the same rule.
        ASSERT_FALSE(Parts->tbEditKesPart->IsEmpty());
        // The catalogue's price is not written down here, so the expected text is worked out from
        // it. Currency values are whole numbers of ten-thousandths, which is why the result is
        // divided by 10000 before it is formatted.
        const int64_t price = rtl::StrToCurr(rtl::FloatToStr(Parts->tbEditKesPart->FieldByName("Price")->AsFloat()));
        EXPECT_EQ(Parts->tbEditKesPart->FieldByName("discountedPrice")->AsString(),
                  db::FormatFloat(TfrmMain::MoneyDisplayFormat(c.Country, c.Symbol),
                                  static_cast<double>(SinglePrecisionDiscountedPrice(price, DiscountOfText(c.Discount1), 5)) / 10000,
                                  c.Separators));
    }
}

TEST_F(PartsDBTest, SinglePrecisionDiscountedPrices) {
    struct TCase {
        const char* Price;
        double D1, D2;
        const char* Discounted;
    };
    // The result is rounded to cents after a step in single precision. Near 1.2 million such
    // numbers lie 0.125 apart, so 1234567.89 becomes 1234567.875 and then ends in .88 even without
    // a discount. Exact arithmetic would fail this case.
    const TCase cases[] = {
        {"100", 10, 5, "85.5"},
        {"100", 0, 0, "100"},
        {"757.5", 25, 10, "511.31"},        // 511.3125: three decimals first, 511.313
        {"0.05", 50, 0, "0.03"},            // half a cent rounds up
        {"1234567.89", 0, 0, "1234567.88"},  // 1234567.875 in single precision
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Price);
        // The text drops trailing zeros, hence 85.5 and 100.
        EXPECT_EQ(rtl::CurrToStr(SinglePrecisionDiscountedPrice(rtl::StrToCurr(c.Price), c.D1, c.D2)), c.Discounted);
    }
}

TEST_F(PartsDBTest, ListPricesHideTheDiscountedPriceInEveryDialog) {
    ShowParts(false);
    // The same dialogs are shown again under each mode, so every FormShow has to set the
    // visibility both ways. pmNoPrices does not hide the discounted price here.
    for (TPriceMode mode : {pmAllPrices, pmNoPrices, pmListPrices}) {
        PriceMode = mode;
        // The type is spelled out because pointers to four different classes give the compiler no
        // common type to deduce.
        for (TPartPriceDialog* dialog : std::initializer_list<TPartPriceDialog*>{NewEditPart.get(), EditKesPart.get(),
                                                                                 NewEditKesmain.get(), EditKitItem.get()}) {
            SCOPED_TRACE(dialog->Name() + " " + std::to_string(mode));
            // The cast holds because Start built each of these dialogs on a TScriptedView.
            auto& view = static_cast<TScriptedView&>(dialog->View());
            dialog->FormShow();
            EXPECT_EQ(view.Visible["lblDiscountedPrice"], mode != pmListPrices);
            EXPECT_EQ(view.Visible["edDiscountedPrice"], mode != pmListPrices);
        }
    }
}

TEST_F(PartsDBTest, UnitRowsByTheirModels) {
    ShowParts(false);
    kavori::TKAVORITable& qr = *Parts->tbQR;
    ASSERT_TRUE(qr.Locate("KesFCModelNo", {db::Variant(std::string("QH-25GR1ND"))}, 0));
    EXPECT_EQ(qr.FieldByName("modelNo")->AsString(), "QH-25GR1ND");
    EXPECT_EQ(qr.FieldByName("price")->DisplayText(Main->FMoneySeparators), "\xA3 757.50");
    // The key is the FC model, an asterisk and the CU model. An indoor row has no CU model, so its
    // key ends in the asterisk.
    EXPECT_EQ(qr.FieldByName("unique")->AsString(), "QH-25GR1ND*");
    // An outdoor row: its CU model and price.
    for (qr.First(); !qr.Eof(); qr.Next())
        if (!qr.FieldByName("KesCUModelNo")->AsString().empty()) break;
    // The loop stops on the first row with a CU model and leaves the cursor there; reaching the
    // end would mean there is none to check.
    ASSERT_FALSE(qr.Eof());
    const std::string cu = qr.FieldByName("KesCUModelNo")->AsString();
    EXPECT_EQ(qr.FieldByName("modelNo")->AsString(), cu);
    EXPECT_EQ(qr.FieldByName("price")->AsFloat(), qr.FieldByName("TradeCUPrice")->AsFloat());
    EXPECT_EQ(qr.FieldByName("unique")->AsString(), qr.FieldByName("KesFCModelNo")->AsString() + "*" + cu);
    // Only the country's rows.
    for (qr.First(); !qr.Eof(); qr.Next()) ASSERT_EQ(qr.FieldByName("country")->AsString(), "UK");
}

TEST_F(PartsDBTest, KitTypesByTheirTexts) {
    // A kit of a type without a text, added before the window opens so that its table includes the
    // row. Its type name must come out empty.
    Exec("INSERT INTO kitPrices (ItemType,Model,Price,Country) VALUES ('5','QI-ODD',10,'UK')");
    ShowParts(false);
    // The text numbers do not run in step with the types: type 3 takes text 63 and type 4 takes
    // text 62.
    const std::pair<const char*, std::string> cases[] = {
        {"2", Main->GetTranslatedText(61)},
        {"3", Main->GetTranslatedText(63)},
        {"4", Main->GetTranslatedText(62)},
        {"5", ""},
    };
    // Pins one text down, since the loop would also pass if every lookup returned an empty string.
    EXPECT_EQ(cases[0].second, "Branch kit");
    for (const auto& [type, name] : cases) {
        SCOPED_TRACE(type);
        ASSERT_TRUE(Parts->tbKitlist->Locate("ItemType", {db::Variant(std::string(type))}, 0));
        EXPECT_EQ(Parts->tbKitlist->FieldByName("typeName")->AsString(), name);
    }
}

// ---- Editing -------------------------------------------------------------------------------------

TEST_F(PartsDBTest, PriceEditsAreKeptAfterARestart) {
    ShowParts(false);
    // The unit's price: its FC price for an indoor row.
    ASSERT_TRUE(Parts->tbQR->Locate("KesFCModelNo", {db::Variant(std::string("QH-25GR1ND"))}, 0));
    // The script runs while the dialog is open and leaves the row in edit state, as typing would.
    // Posting or dropping the change is up to the command that opened the dialog.
    NewEditKesmainView.OnShowModal = [this] {
        EXPECT_EQ(NewEditKesmain->PriceField, "TradeFCPrice");
        Parts->tbQR->Edit();
        Parts->tbQR->FieldByName("TradeFCPrice")->SetAsString("799.99");
        NewEditKesmainView.Close(mrOK);
    };
    Parts->TBItem1Click();
    // A kit's price, and a standard part's.
    ASSERT_TRUE(Parts->tbKitlist->Locate("Model", {db::Variant(std::string("QI-D11FL11D"))}, 0));
    EditKitItemView.OnShowModal = [this] {
        Parts->tbKitlist->Edit();
        Parts->tbKitlist->FieldByName("Price")->SetAsString("63.25");
        EditKitItemView.Close(mrOK);
    };
    Parts->TBItem2Click();
    // The row is chosen in the joined query, but the dialog edits tbEditKesPart. The command
    // therefore has to bring that table to the same part, which the price read at the end
    // confirms.
    ASSERT_TRUE(Parts->qryParts->Locate("Model", {db::Variant(std::string("QI-02LDG11D"))}, 0));
    EditKesPartView.OnShowModal = [this] {
        Parts->tbEditKesPart->Edit();
        Parts->tbEditKesPart->FieldByName("Price")->SetAsString("96.5");
        EditKesPartView.Close(mrOK);
    };
    Parts->btnEditClick();
    // Cancelled edits leave the rows as they were.
    ASSERT_TRUE(Parts->tbQR->Locate("KesFCModelNo", {db::Variant(std::string("QH-32GR1ND"))}, 0));
    // Replaces the earlier script. The price of 1 must be dropped on Cancel, and the catalogue's
    // 824 is still expected below.
    NewEditKesmainView.OnShowModal = [this] {
        Parts->tbQR->Edit();
        Parts->tbQR->FieldByName("TradeFCPrice")->SetAsString("1");
        NewEditKesmainView.Close(mrCancel);
    };
    Parts->TBItem1Click();
    // The edit must be cancelled and not left pending, where a later move of the cursor could post
    // it.
    EXPECT_EQ(Parts->tbQR->State(), db::dsBrowse);

    // With the old windows gone, the prices can only come from the stored tables.
    Start();
    ShowParts(false);
    EXPECT_EQ(PriceIn("kesmain", "KesFCModelNo", "QH-25GR1ND", "TradeFCPrice"), 799.99);
    EXPECT_EQ(PriceIn("kesmain", "KesFCModelNo", "QH-32GR1ND", "TradeFCPrice"), 824.0);
    EXPECT_EQ(PriceIn("kitPrices", "Model", "QI-D11FL11D", "Price"), 63.25);
    EXPECT_EQ(PriceIn("parts", "Model", "QI-02LDG11D", "Price"), 96.5);
}

TEST_F(PartsDBTest, TheUnitDialogEditsTheCUPriceOfAnOutdoorRow) {
    ShowParts(false);
    kavori::TKAVORITable& qr = *Parts->tbQR;
    // An outdoor row is recognised by its empty FC model, and its price is then the one in
    // TradeCUPrice.
    for (qr.First(); !qr.Eof(); qr.Next())
        if (qr.FieldByName("KesFCModelNo")->AsString().empty()) break;
    ASSERT_FALSE(qr.Eof());
    const std::string cu = qr.FieldByName("KesCUModelNo")->AsString();
    NewEditKesmainView.OnShowModal = [this] {
        EXPECT_EQ(NewEditKesmain->PriceField, "TradeCUPrice");
        NewEditKesmainView.Close(mrOK);
    };
    Parts->TBItem1Click();
    // Without this count the check inside the script would prove nothing if the dialog had never
    // opened.
    EXPECT_EQ(Shown(NewEditKesmainView), 1);
    EXPECT_EQ(qr.FieldByName("KesCUModelNo")->AsString(), cu);
}

TEST_F(PartsDBTest, EditActsOnTheKindSelectedWhenIDsCoincide) {
    // Seven parts bring the user's IDs up to 7, a number the standard parts have too, so the ID
    // alone no longer tells which part is meant.
    for (int i = 1; i <= 7; ++i) AddUserPart("Own " + std::to_string(i), "U" + std::to_string(i), "Own parts", "10");
    ShowParts(false);
    // Remembered before the edit, to show afterwards that the standard part with the same ID kept
    // its description.
    const std::string standardDesc = [this] {
        EXPECT_TRUE(Parts->tbEditKesPart->Locate("ID", {db::Variant(int64_t{7})}, 0));
        return Parts->tbEditKesPart->FieldByName("Desc")->AsString();
    }();

    // The user's row 7: TfrmNewEditPart on userParts 7.
    GoToPart(7, true);
    Grid.Focused.clear();
    NewEditPartView.OnShowModal = [this] {
        // The command must have moved the dialog's table to the selected part before the dialog
        // opens.
        EXPECT_EQ(Parts->tbEditUserPart->FieldByName("ID")->AsInteger(), 7);
        Parts->tbEditUserPart->Edit();
        Parts->tbEditUserPart->FieldByName("Desc")->SetAsString("Own seven");
        NewEditPartView.Close(mrOK);
    };
    Parts->btnEditClick();
    EXPECT_EQ(Shown(NewEditPartView), 1);
    EXPECT_EQ(Shown(EditKesPartView), 0);
    EXPECT_EQ(NewEditPartView.Caption, "Change the part");
    // The tree is built again after the edit, because the focused path refers to the refreshed
    // rows. The path has two numbers, the group's place and the leaf's place within it.
    const std::vector<TGridNode> nodes = Grid.Nodes("partsGrid");
    ASSERT_EQ(Grid.Focused.size(), 2u);
    const TGridNode& group = nodes.at(static_cast<size_t>(Grid.Focused[0]));
    const TGridNode& focused = group.Children.at(static_cast<size_t>(Grid.Focused[1]));
    EXPECT_EQ(focused.ID, "7");
    EXPECT_EQ(focused.UserPart, "True");
    // Only the group holding the part is expanded; the other groups stay as they are.
    EXPECT_EQ(Grid.Expanded, std::vector<std::vector<int>>{group.Path});
    // The query has been read again and stands on the edited part, so a further command acts on
    // the same row.
    EXPECT_EQ(Parts->qryParts->FieldByName("Desc")->AsString(), "Own seven");
    ASSERT_TRUE(Parts->tbEditKesPart->Locate("ID", {db::Variant(int64_t{7})}, 0));
    EXPECT_EQ(Parts->tbEditKesPart->FieldByName("Desc")->AsString(), standardDesc);

    // The standard row 7: TfrmEditKesPart, and its row focused after.
    GoToPart(7, false);
    Grid.Expanded.clear();
    EditKesPartView.OnShowModal = [this] { EditKesPartView.Close(mrOK); };
    Parts->btnEditClick();
    EXPECT_EQ(Shown(EditKesPartView), 1);
    // Still the one opening from before, so the user's dialog was not shown for the standard part.
    EXPECT_EQ(Shown(NewEditPartView), 1);
    const std::vector<TGridNode> after = Grid.Nodes("partsGrid");
    const TGridNode& standard = after.at(static_cast<size_t>(Grid.Focused[0])).Children.at(static_cast<size_t>(Grid.Focused[1]));
    EXPECT_EQ(standard.ID, "7");
    EXPECT_EQ(standard.UserPart, "False");
    EXPECT_EQ(Parts->qryParts->FieldByName("userPart")->AsBoolean(), false);
    EXPECT_EQ(Parts->qryParts->FieldByName("ID")->AsInteger(), 7);

    // Cancel leaves the row and the grid as they were.
    GoToPart(7, true);
    // Emptied so that it can show that Cancel neither refreshes nor moves the focus.
    Grid.Focused.clear();
    NewEditPartView.OnShowModal = [this] {
        Parts->tbEditUserPart->Edit();
        Parts->tbEditUserPart->FieldByName("Desc")->SetAsString("Changed");
        NewEditPartView.Close(mrCancel);
    };
    Parts->btnEditClick();
    EXPECT_EQ(Parts->tbEditUserPart->State(), db::dsBrowse);
    EXPECT_EQ(Parts->tbEditUserPart->FieldByName("Desc")->AsString(), "Own seven");
    EXPECT_TRUE(Grid.Focused.empty());
}

TEST_F(PartsDBTest, SelectNodeByIdExpandsEveryGroupOnTheWay) {
    // Groups within groups, and a leaf at the top level.
    TGridNode leaf{{0, 1, 0}, false, "7", "True", {}};
    TGridNode inner{{0, 1}, true, "", "", {leaf}};
    // Has the wanted ID but is a standard part, and it comes before the right leaf, so a search by
    // ID alone would stop here.
    TGridNode other{{0, 0}, false, "7", "False", {}};
    TGridNode outer{{0}, true, "", "", {other, inner}};
    TGridNode top{{1}, false, "7", "True", {}};
    EXPECT_TRUE(Parts->SelectNodeById("partsGrid", outer, "7", "True"));
    EXPECT_EQ(Grid.Focused, (std::vector<int>{0, 1, 0}));
    // The inner group is expanded before the outer one, since the groups are expanded on the way
    // back from the leaf that was found.
    EXPECT_EQ(Grid.Expanded, (std::vector<std::vector<int>>{{0, 1}, {0}}));
    EXPECT_TRUE(Parts->SelectNodeById("partsGrid", top, "7", "True"));
    EXPECT_EQ(Grid.Focused, (std::vector<int>{1}));
    Grid.Expanded.clear();
    // A search without a result returns false and must not leave groups open that it merely passed
    // through.
    EXPECT_FALSE(Parts->SelectNodeById("partsGrid", outer, "8", "True"));
    EXPECT_TRUE(Grid.Expanded.empty());
}

TEST_F(PartsDBTest, NewUserPartPostsOnOKOnly) {
    // Brackets is entered before Aids, so the category list below also shows that it is sorted.
    AddUserPart("Bracket", "M1", "Brackets", "10");
    AddUserPart("Clamp", "M2", "Aids", "10");
    ShowParts(false);
    NewEditPartView.OnShowModal = [this] {
        // Called by the script because the scripted view does not show a real window; it fills the
        // list of categories.
        NewEditPart->FormShow();
        Parts->tbEditUserPart->FieldByName("Desc")->SetAsString("Hanger");
        Parts->tbEditUserPart->FieldByName("Category")->SetAsString("Brackets");
        NewEditPartView.Close(mrCancel);
    };
    Parts->btnNewClick();
    EXPECT_EQ(NewEditPartView.Caption, "Add a part of your own");
    EXPECT_EQ(NewEditPartView.Items["cmbCat"], (std::vector<std::string>{"Aids", "Brackets"}));
    // The description was already typed in when the dialog was cancelled, so the new row has to be
    // discarded.
    EXPECT_FALSE(Parts->qryParts->Locate("Desc", {db::Variant(std::string("Hanger"))}, 0));

    NewEditPartView.OnShowModal = [this] {
        Parts->tbEditUserPart->FieldByName("Desc")->SetAsString("Hanger");
        Parts->tbEditUserPart->FieldByName("Category")->SetAsString("Hangers");
        NewEditPartView.Close(mrOK);
    };
    Parts->btnNewClick();
    ASSERT_TRUE(Parts->qryParts->Locate("Desc", {db::Variant(std::string("Hanger"))}, 0));
    EXPECT_TRUE(Parts->qryParts->FieldByName("userPart")->AsBoolean());
    // The script never sets the country or the kind of part, so the command itself has to fill
    // them in, or the part would not be listed.
    EXPECT_EQ(Parts->qryParts->FieldByName("Country")->AsString(), "UK");
    // The list is read anew at each showing, so the category of the part just added appears in it.
    NewEditPart->FormShow();
    EXPECT_EQ(NewEditPartView.Items["cmbCat"], (std::vector<std::string>{"Aids", "Brackets", "Hangers"}));
}

TEST_F(PartsDBTest, DeleteOnlyUserPartsAfterTheQuestion) {
    AddUserPart("Bracket", "M1", "Brackets", "10");
    ShowParts(false);
    // The standard part 1 shares its ID with the user's only part. Moving the cursor between the
    // two must switch the delete button by kind.
    GoToPart(1, false);
    EXPECT_FALSE(PartsView.Enabled["btnDelete"]);
    Parts->btnDeleteClick();  // a standard part: no question
    EXPECT_TRUE(PartsView.Messages.empty());

    GoToPart(1, true);
    EXPECT_TRUE(PartsView.Enabled["btnDelete"]);
    // With No the part has to stay, so the deletion must wait for the answer.
    PartsView.MessageAnswers = {mrNo};
    Parts->btnDeleteClick();
    ASSERT_EQ(PartsView.Messages.size(), 1u);
    EXPECT_EQ(PartsView.Messages[0].Text, "Delete this part of your own?");
    EXPECT_EQ(PartsView.Messages[0].Buttons, mbYes | mbNo);
    EXPECT_TRUE(Parts->qryParts->Locate("ID;userPart", {db::Variant(int64_t{1}), db::Variant(true)}, 0));

    // After Yes the user's part is gone while the standard part 1 is still found, so the deletion
    // went by kind and not by ID alone.
    PartsView.MessageAnswers = {mrYes};
    Parts->btnDeleteClick();
    EXPECT_FALSE(Parts->qryParts->Locate("ID;userPart", {db::Variant(int64_t{1}), db::Variant(true)}, 0));
    EXPECT_TRUE(Parts->qryParts->Locate("ID;userPart", {db::Variant(int64_t{1}), db::Variant(false)}, 0));
}

// ---- Picker mode ---------------------------------------------------------------------------------

TEST_F(PartsDBTest, PickedPartsBecomeSummaryRows) {
    AddUserPart("Bracket", "M1", "Brackets", "12.5");
    // The same description without a model must give a summary row of its own and not raise the
    // quantity of the part M1.
    AddUserPart("Bracket", "", "Brackets", "7");
    Exec("INSERT INTO userParts (Desc,Model,Category,Country,userPart) VALUES ('Strap','S1','Brackets','UK',TRUE)");
    int expansions = 0;
    Main->OnExpandSummaryGrid = [&expansions] { ++expansions; };
    // The user double-clicks each of these parts in the picker.
    std::vector<std::string> picks = {"M1", "", "M1", "S1"};
    // The script takes the user's place: it shows the window, picks the parts and closes it. A
    // failed assertion inside leaves only the script, not the test.
    PartsView.OnShowModal = [this, &picks] {
        Parts->FormShow();
        for (const std::string& model : picks) {
            ASSERT_TRUE(Parts->qryParts->Locate("Model;userPart", {db::Variant(model), db::Variant(true)}, 0));
            Parts->partsGridDblClick();
        }
        Parts->btnDoneClick();
    };
    // Cleared just before the command, so that the later check can only be met by what the picker
    // did.
    Main->FModified = false;
    Main->TBItem15Click();
    EXPECT_TRUE(Parts->Picker);
    EXPECT_EQ(PartsView.Visible["tabSheet2"], false);
    EXPECT_EQ(PartsView.ShownPages.back(), "tabSheet1");
    EXPECT_EQ(PartsView.Visible["btnDone"], true);
    EXPECT_EQ(PartsView.Visible["btnOK"], false);
    EXPECT_EQ(PartsView.Visible["btnCancel"], false);
    EXPECT_TRUE(Main->FModified);
    EXPECT_EQ(expansions, 5);  // each pick and the picker's end

    std::map<std::string, std::pair<double, double>> rows;  // description: qty, cost each
    // The summary also holds rows that are no accessories, so only those with the Accessory mark
    // are collected.
    db::TdxMemData& summary = *Main->tbProjectSummary;
    for (summary.First(); !summary.Eof(); summary.Next())
        if (summary.FieldByName("Accessory")->AsBoolean())
            rows[summary.FieldByName("Description")->AsString()] = {summary.FieldByName("Qty")->AsFloat(),
                                                                     summary.FieldByName("costEach")->AsFloat()};
    // The description is the model, a dash and the text, or the text alone without a model.
    // Picking M1 twice gives one row with quantity 2, and a part without a price costs 0.
    const std::map<std::string, std::pair<double, double>> expected = {
        {"M1 - Bracket", {2, 12.5}}, {"Bracket", {1, 7}}, {"S1 - Strap", {1, 0}}};
    EXPECT_EQ(rows, expected);
}

TEST_F(PartsDBTest, DoubleClicksOutsideThePicker) {
    AddUserPart("Bracket", "M1", "Brackets", "12.5");
    const auto accessories = [this] {
        int count = 0;
        db::TdxMemData& summary = *Main->tbProjectSummary;
        // Adds the mark as 0 or 1, which makes the sum the number of accessories.
        for (summary.First(); !summary.Eof(); summary.Next()) count += summary.FieldByName("Accessory")->AsBoolean();
        return count;
    };
    // The editor: nothing.
    ShowParts(false);
    Main->FModified = false;
    Parts->partsGridDblClick();
    EXPECT_FALSE(Main->FModified);
    EXPECT_EQ(accessories(), 0);
    // The picker on an empty grid: the project is modified, nothing added.
    Main->FCountry = "NOWHERE";
    ShowParts(true);
    ASSERT_TRUE(Parts->qryParts->IsEmpty());
    Parts->partsGridDblClick();
    EXPECT_TRUE(Main->FModified);
    EXPECT_EQ(accessories(), 0);
}

// ---- The editor's command ------------------------------------------------------------------------

TEST_F(PartsDBTest, TheEditorAsksThePasswordOncePerRunAndTurnsTheFiltersOff) {
    const auto filters = [this] {
        return std::make_pair(Main->qryIndoorProducts->Filtered, Main->qryOutdoorProducts->Filtered);
    };
    const auto before = filters();
    // Collects the state seen inside both openings of the window, the one that closes normally and
    // the one that ends in an error.
    std::vector<std::pair<bool, bool>> whileOpen;
    PartsView.OnShowModal = [&] {
        Parts->FormShow();
        whileOpen.push_back(filters());
        Parts->btnDoneClick();
    };

    // Cancel in the password window: no window.
    Main->TBItem13Click();
    EXPECT_EQ(Shown(PasswordView), 1);
    EXPECT_EQ(Shown(PartsView), 0);
    EXPECT_EQ(filters(), before);

    // A wrong password leaves OK disabled and the window closed.
    PasswordView.OnShowModal = [this] {
        // Typing only sets the text; the handler has to be called separately, and it decides
        // whether OK is enabled.
        PasswordView.Type("edPassword", "wrong");
        Password->edPasswordChange();
    };
    Main->TBItem13Click();
    EXPECT_FALSE(PasswordView.Enabled["btnOK"]);
    EXPECT_EQ(Shown(PartsView), 0);

    PasswordView.OnShowModal = [this] {
        PasswordView.Type("edPassword", "KMR584");
        Password->edPasswordChange();
        Password->btnOKClick();
    };
    // A password accepted once counts for the rest of the run, which the next opening relies on.
    Main->TBItem13Click();
    EXPECT_EQ(Shown(PartsView), 1);
    EXPECT_FALSE(Parts->Picker);
    EXPECT_EQ(PartsView.Visible["tabSheet2"], true);
    EXPECT_EQ(PartsView.Visible["btnDone"], true);
    EXPECT_EQ(PartsView.Visible["btnOK"], false);
    EXPECT_EQ(PartsView.Visible["btnCancel"], false);
    // Done closes the window with the result of a cancel, so the command must not treat that
    // result as a failure.
    EXPECT_EQ(PartsView.ModalResult, mrCancel);
    EXPECT_EQ(filters(), std::make_pair(true, true));

    // No question the next time; an error ending the window leaves the filters on again.
    PartsView.OnShowModal = [&] {
        whileOpen.push_back(filters());
        throw std::runtime_error("Key violation");
    };
    // The error has to reach the caller, yet the filters must be on again, or the product lists
    // would stay unfiltered after a failed edit.
    EXPECT_THROW(Main->TBItem13Click(), std::runtime_error);
    // The three openings are the cancelled one, the wrong password and the right one; the fourth
    // command added none.
    EXPECT_EQ(Shown(PasswordView), 3);
    EXPECT_EQ(Shown(PartsView), 2);
    // Both filters were off each time the window was open, so every product could be reached for
    // editing.
    EXPECT_EQ(whileOpen, (std::vector<std::pair<bool, bool>>{{false, false}, {false, false}}));
    EXPECT_EQ(filters(), std::make_pair(true, true));
}

TEST_F(PartsDBTest, TheFirstPageIsActiveAfterCreation) {
    // Only Start has run at this point, so the page was chosen by FormCreate and not by showing
    // the window.
    EXPECT_EQ(PartsView.ShownPages, std::vector<std::string>{"tabSheet2"});
}

}  // namespace
}  // namespace selector::testing
