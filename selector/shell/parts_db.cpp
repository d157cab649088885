/*
 * Shows accessories, unit prices and kit prices in one modal window that works as editor or
 * picker, with small dialogs for changing a row. Opening a dataset drives the rest: an AfterOpen
 * handler adds computed fields and sets columns and formats, and an OnCalcFields handler fills
 * those fields. The parts grid reads a union query, so edits to parts go through two separate
 * tables and the query is reopened to show them; unit and kit prices are edited in the tables
 * their grids show. Picker, PriceMode and the country must be set before showing, because FormShow
 * reopens the datasets by them.
 */
#include "selector/shell/parts_db.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <initializer_list>
#include <string_view>

#include "engine/components/query.h"
#include "engine/components/table.h"
#include "platform/rtl/numbers.h"
#include "selector/shell/computed_fields.h"
#include "selector/shell/globals.h"
#include "selector/shell/main_window.h"
#include "selector/shell/password_form.h"
#include "selector/shell/summary_prices.h"

namespace selector {

namespace {

// A text field that is neither Null nor empty.
bool HasValue(const db::TField& field) {
    return !field.IsNull() && !field.AsString().empty();
}

// Null counts as a standard part, so such a row cannot be deleted here and is edited through the
// parts table.
bool IsUserPart(const db::TDataSet& parts) {
    const db::TField* field = parts.FieldByName("userPart");
    return !field->IsNull() && field->AsBoolean();
}

// The field's currency value; 0 for Null.
int64_t PriceOf(const db::TField& field) {
    return field.IsNull() ? 0 : CurrencyOf(field.AsFloat());
}

bool InEditState(const db::TDataSet& dataSet) {
    return dataSet.State() == db::dsEdit || dataSet.State() == db::dsInsert;
}

// Only the named fields show in the grids.
void ShowOnly(db::TDataSet& dataSet, std::initializer_list<std::string_view> shown) {
    for (int i = 0; i < dataSet.FieldCount(); ++i) {
        db::TField* field = dataSet.Fields(i);
        // Names are compared exactly, case included: the units list needs "price" and the kits
        // list "Price". A computed field that is not listed is hidden too.
        field->Visible = std::find(shown.begin(), shown.end(), field->FieldName) != shown.end();
    }
}

// After a dialog: OK posts the row's pending edit, anything else cancels it.
void PostOrCancel(db::TDataSet& dataSet, int modalResult) {
    // With no edit pending there is nothing to write or undo, so OK on an unchanged row leaves the
    // table alone.
    if (!InEditState(dataSet)) return;
    if (modalResult == mrOK)
        dataSet.Post();
    else
        dataSet.Cancel();
}

}  // namespace

// Prices are integers in ten-thousandths of the currency unit, and the discounts apply one after
// the other instead of being added. A price of 1000000 (100.00) with 10 and 5 percent gives 100 *
// 0.9 * 0.95 = 85.5, not 85.
int64_t SinglePrecisionDiscountedPrice(int64_t price, double discount1, double discount2) {
    const double value = static_cast<double>(price) / 10000.0 * (1 - discount1 / 100) * (1 - discount2 / 100);
    // A float keeps about seven significant digits, so this step can change the last digit after
    // rounding. Calculating in double throughout would give other results for some prices.
    const float single = static_cast<float>(value);
    return RoundedPrice(single);
}

// An unreadable or empty discount text becomes the factor 1 - 0 / 100 = 1, which leaves the price
// as it is.
double DiscountOfText(const std::string& text) {
    return NumberOfText(text).value_or(0.0);
}

// ---- The dialogs ---------------------------------------------------------------------------------

TPartPriceDialog::TPartPriceDialog(const std::string& name, TfrmMain& main, TFormView& view, db::TDataSet& dataSet)
    : TForm(name, view), Main(main), Data(dataSet) {}

void TPartPriceDialog::FormCreate() {
    Main.TranslateForm(*this);
}

void TPartPriceDialog::FormShow() {
    // Read at each showing, so a changed PriceMode takes effect the next time the dialog opens.
    const bool shown = PriceMode != pmListPrices;
    View().SetVisible("lblDiscountedPrice", shown);
    View().SetVisible("edDiscountedPrice", shown);
}

// Any way of closing other than OK is folded into mrCancel, so callers need to tell only two
// results apart.
int TPartPriceDialog::ShowModal() {
    return View().ShowModal() == mrOK ? mrOK : mrCancel;
}

namespace {

// The labels of a dialog's rows, "Label1".., and its buttons.
void AddDialogControls(TForm& form, int labels) {
    for (int i = 1; i <= labels; ++i) form.AddControl("Label" + std::to_string(i), TControlClass::TLabel);
    form.AddControl("lblDiscountedPrice", TControlClass::TLabel);
    form.AddControl("btnOK", TControlClass::TBitBtn);
    form.AddControl("btnCancel", TControlClass::TBitBtn);
}

}  // namespace

// The base class keeps a reference to the table behind parts.tbEditUserPart, so the window must be
// constructed before its dialogs and must outlive them. The same holds for the other three dialogs
// and their tables.
TfrmNewEditPart::TfrmNewEditPart(TfrmMain& main, TFormView& view, TfrmPartsDB& parts)
    : TPartPriceDialog("frmNewEditPart", main, view, *parts.tbEditUserPart), Parts(parts) {
    AddDialogControls(*this, 4);
}

void TfrmNewEditPart::FormShow() {
    TPartPriceDialog::FormShow();
    kavori::TKAVORIQuery& categories = *Parts.qryCategories;
    // The query is run again at each showing, so a category typed for a part posted earlier is in
    // the list the next time.
    if (categories.Active()) categories.Close();
    categories.Open();
    std::vector<std::string> items;
    for (categories.First(); !categories.Eof(); categories.Next())
        items.push_back(categories.FieldByName("Category")->AsString());
    View().SetItems("cmbCat", items);
}

TfrmEditKesPart::TfrmEditKesPart(TfrmMain& main, TFormView& view, TfrmPartsDB& parts)
    : TPartPriceDialog("frmEditKesPart", main, view, *parts.tbEditKesPart) {
    AddDialogControls(*this, 4);
}

TfrmNewEditKesmain::TfrmNewEditKesmain(TfrmMain& main, TFormView& view, TfrmPartsDB& parts)
    : TPartPriceDialog("frmNewEditKesmain", main, view, *parts.tbQR) {
    AddDialogControls(*this, 3);
}

TfrmEditKitItem::TfrmEditKitItem(TfrmMain& main, TFormView& view, TfrmPartsDB& parts)
    : TPartPriceDialog("frmEditKitItem", main, view, *parts.tbKitlist) {
    AddDialogControls(*this, 3);
}

// ---- The window ----------------------------------------------------------------------------------

TfrmPartsDB::TfrmPartsDB(TfrmMain& main, TFormView& view, TGroupedGridView& grids)
    : TForm("frmPartsDB", view), Main(main), Grids(grids) {
    using C = TControlClass;
    for (const char* page : {"tabSheet2", "tabSheet1"}) AddControl(page, C::TdxTabSheet);
    for (const char* label : {"Label1", "Label2"}) AddControl(label, C::TLabel);
    for (const char* item : {"TBItem1", "TBItem2"}) AddControl(item, C::TTBItem);
    AddControl("TBSubmenuItem1", C::TTBSubmenuItem);
    for (const char* item : {"btnNew", "btnEdit", "btnDelete"}) AddControl(item, C::TTBItem);
    for (const char* button : {"btnOK", "btnCancel", "btnDone"}) AddControl(button, C::TBitBtn);

    // The two tables can use the same ID, which is why userPart is selected as well: ID and
    // userPart together identify a row. The result serves for display and for finding the row;
    // changes are written through tbEditUserPart and tbEditKesPart.
    qryParts = Main.NewQuery({"SELECT ID,Desc,Model,Category,Price,Country,userPart FROM parts", "UNION",
                              "SELECT ID,Desc,Model,Category,Price,Country,userPart FROM userParts"});
    qryCategories = Main.NewQuery({"SELECT DISTINCT Category FROM userParts ORDER BY Category"});
    // The window is handed to each table's constructor and only raw pointers are kept, unlike the
    // two queries, which the window holds in unique_ptr members.
    const auto table = [this](const char* name, const char* tableName) {
        auto* component = new kavori::TKAVORITable(this);
        component->SetName(name);
        component->SetSessionName("kesSession");
        component->SetDatabaseName(Main.DataFolder());
        component->SetTableName(tableName);
        return component;
    };
    tbEditUserPart = table("tbEditUserPart", "userParts");
    tbEditKesPart = table("tbEditKesPart", "parts");
    tbQR = table("tbQR", "kesmain");
    tbKitlist = table("tbKitlist", "kitPrices");

    // The computed fields join each dataset's own at its first opening; the money format and the
    // grids' columns follow at every opening, and the grids read their columns again.
    qryParts->AfterOpen = [this](db::TDataSet* dataSet) {
        // A true result ends the handler at once, so the lookups of computed fields below run only
        // in a call where AddComputedFields had nothing more to do.
        if (AddComputedFields(*dataSet, [] {
                std::vector<std::unique_ptr<db::TField>> fields;
                fields.push_back(CalculatedField("discountedPrice", db::ftCurrency));
                fields.back()->DisplayLabel = "Price";
                return fields;
            }))
            return;
        dataSet->FieldByName("Desc")->DisplayLabel = "Description";
        // Category groups the rows (the grid hides its column); ID and userPart tell the rows apart.
        for (const char* hidden : {"ID", "Country", "userPart"}) dataSet->FieldByName(hidden)->Visible = false;
        // Asked at every opening, because the answer depends on Picker and PriceMode. An empty
        // name matches neither field, so both price columns are hidden.
        const std::string price = PriceColField();
        dataSet->FieldByName("Price")->Visible = price == "Price";
        dataSet->FieldByName("discountedPrice")->Visible = price == "discountedPrice";
        SetMoneyFormat(*dataSet, {"Price", "discountedPrice"});
        dataSet->DataEvent(db::deLayoutChange);
    };
    qryParts->OnCalcFields = [this](db::TDataSet*) { qryPartsCalcFields(); };
    qryParts->AfterScroll = [this](db::TDataSet*) { qryPartsAfterScroll(); };

    for (kavori::TKAVORITable* part : {tbEditUserPart, tbEditKesPart}) {
        part->AfterOpen = [this](db::TDataSet* dataSet) {
            if (AddComputedFields(*dataSet, [] {
                    std::vector<std::unique_ptr<db::TField>> fields;
                    // A string here, not a currency as in the other datasets: EditPartCalcFields
                    // stores text that is already formatted. That is why only Price is given a
                    // money format below.
                    fields.push_back(CalculatedField("discountedPrice", db::ftString, 30));
                    return fields;
                }))
                return;
            SetMoneyFormat(*dataSet, {"Price"});
            dataSet->DataEvent(db::deLayoutChange);
        };
        part->OnCalcFields = [this](db::TDataSet* dataSet) { EditPartCalcFields(*dataSet); };
    }

    tbQR->AfterOpen = [this](db::TDataSet* dataSet) {
        if (AddComputedFields(*dataSet, [] {
                std::vector<std::unique_ptr<db::TField>> fields;
                fields.push_back(CalculatedField("modelNo", db::ftString, 25));
                fields.back()->DisplayLabel = "Model";
                fields.push_back(CalculatedField("price", db::ftCurrency));
                fields.back()->DisplayLabel = "Price";
                // Room for two model names of 25 characters, the length of modelNo, and the star
                // between them: 25 + 1 + 25 = 51.
                fields.push_back(CalculatedField("unique", db::ftString, 51));
                fields.push_back(CalculatedField("discountedPrice", db::ftCurrency));
                return fields;
            }))
            return;
        ShowOnly(*dataSet, {"modelNo", "price", "Category"});
        SetMoneyFormat(*dataSet, {"TradeFCPrice", "TradeCUPrice", "TradeSystemPrice", "price", "discountedPrice"});
        dataSet->DataEvent(db::deLayoutChange);
    };
    tbQR->OnCalcFields = [this](db::TDataSet*) { tbQRCalcFields(); };

    tbKitlist->AfterOpen = [this](db::TDataSet* dataSet) {
        if (AddComputedFields(*dataSet, [] {
                std::vector<std::unique_ptr<db::TField>> fields;
                fields.push_back(CalculatedField("typeName", db::ftString, 50));
                fields.back()->DisplayLabel = "Type";
                fields.push_back(CalculatedField("discountedPrice", db::ftCurrency));
                return fields;
            }))
            return;
        ShowOnly(*dataSet, {"Model", "Price", "typeName"});
        SetMoneyFormat(*dataSet, {"Price", "discountedPrice"});
        dataSet->DataEvent(db::deLayoutChange);
    };
    tbKitlist->OnCalcFields = [this](db::TDataSet*) { tbKitlistCalcFields(); };
}

// Defined here and not in the header, where TKAVORIQuery is only declared: the unique_ptr members
// need the complete type to delete their queries.
TfrmPartsDB::~TfrmPartsDB() = default;

void TfrmPartsDB::SetMoneyFormat(db::TDataSet& dataSet, const std::vector<const char*>& fields) {
    const std::string format = TfrmMain::MoneyDisplayFormat(Main.FCountry, Main.FCurrencySymbol);
    for (const char* name : fields)
        if (auto* field = dynamic_cast<db::TFloatField*>(dataSet.FindField(name))) field->DisplayFormat = format;
}

int64_t TfrmPartsDB::SettingsDiscounted(int64_t price) const {
    // The discounts are parsed from the settings' texts on each call, so a changed setting counts
    // from the next calculation on.
    return SinglePrecisionDiscountedPrice(price, DiscountOfText(Main.FDefDiscount), DiscountOfText(Main.FDefDiscount2));
}

// ---- Computed fields -----------------------------------------------------------------------------

void TfrmPartsDB::qryPartsCalcFields() {
    // At the first opening the computed fields are not there yet.
    if (qryParts->FindField("discountedPrice") == nullptr) return;
    const db::TField& price = *qryParts->FieldByName("Price");
    if (price.IsNull()) return;
    // The parts grid uses the project's discounts, while the dialogs use those of the settings
    // through SettingsDiscounted, so the two may show different discounted prices for one part.
    // The mode is fixed at pmAllPrices and does not follow the global PriceMode.
    const int64_t discounted = DiscountedProductPrice(PriceOf(price), Main.ProjectDiscount("discount1"),
                                                      Main.ProjectDiscount("discount2"), pmAllPrices);
    qryParts->FieldByName("discountedPrice")->SetAsFloat(CurrencyValue(discounted));
}

void TfrmPartsDB::EditPartCalcFields(db::TDataSet& dataSet) {
    if (dataSet.FindField("discountedPrice") == nullptr) return;
    const db::TField& price = *dataSet.FieldByName("Price");
    if (price.IsNull()) return;
    const double value = CurrencyValue(SettingsDiscounted(PriceOf(price)));
    // The target is a text field, so the country's money format and separators are applied here
    // and not through a DisplayFormat.
    dataSet.FieldByName("discountedPrice")
        ->SetAsString(db::FormatFloat(TfrmMain::MoneyDisplayFormat(Main.FCountry, Main.FCurrencySymbol), value,
                                      Main.FMoneySeparators));
}

void TfrmPartsDB::tbQRCalcFields() {
    db::TDataSet& qr = *tbQR;
    if (qr.FindField("modelNo") == nullptr) return;
    const db::TField& fcModel = *qr.FieldByName("KesFCModelNo");
    const db::TField& cuModel = *qr.FieldByName("KesCUModelNo");
    db::TField& price = *qr.FieldByName("price");
    // The FC model wins when both models are filled in, and the price comes from the matching
    // column. TBItem1Click chooses the field to edit by the same test; the two must stay in step,
    // or the dialog would change a price the grid does not show.
    if (HasValue(fcModel)) {
        qr.FieldByName("modelNo")->SetAsString(fcModel.AsString());
        price.SetAsVariant(qr.FieldByName("TradeFCPrice")->AsVariant());
    } else if (HasValue(cuModel)) {
        qr.FieldByName("modelNo")->SetAsString(cuModel.AsString());
        price.SetAsVariant(qr.FieldByName("TradeCUPrice")->AsVariant());
    }
    // Built from both models whichever was chosen above: "A" and "B" give "A*B", and "A" alone
    // gives "A*".
    qr.FieldByName("unique")->SetAsString(fcModel.AsString() + "*" + cuModel.AsString());
    // Must follow the choice above, because it reads the computed price that was just set. A Null
    // trade price leaves the discounted price unset.
    if (!price.IsNull())
        qr.FieldByName("discountedPrice")->SetAsFloat(CurrencyValue(SettingsDiscounted(PriceOf(price))));
}

void TfrmPartsDB::tbKitlistCalcFields() {
    db::TDataSet& kits = *tbKitlist;
    if (kits.FindField("typeName") == nullptr) return;
    const db::TField& price = *kits.FieldByName("Price");
    if (!price.IsNull())
        kits.FieldByName("discountedPrice")->SetAsFloat(CurrencyValue(SettingsDiscounted(PriceOf(price))));
    const std::string type = kits.FieldByName("ItemType")->AsString();
    // 0 stands for an unknown type and gives an empty name. The text numbers do not follow the
    // order of the types: type 3 takes text 63 and type 4 takes text 62.
    int text = 0;
    if (type == "2") text = 61;
    else if (type == "3") text = 63;
    else if (type == "4") text = 62;
    kits.FieldByName("typeName")->SetAsString(text == 0 ? std::string() : Main.GetTranslatedText(text));
}

// ---- Showing -------------------------------------------------------------------------------------

std::string TfrmPartsDB::PriceColField() const {
    // The order of the tests matters: without prices the mode decides alone, and with list prices
    // the picker shows Price too. In the remaining mode the editor shows Price, the value it
    // edits, and the picker shows discountedPrice.
    if (PriceMode == pmNoPrices) return {};
    if (PriceMode == pmListPrices || !Picker) return "Price";
    return "discountedPrice";
}

void TfrmPartsDB::FormCreate() {
    Main.TranslateForm(*this);
    View().ShowPage("tabSheet2");
}

void TfrmPartsDB::Reopen(db::TDataSet& dataSet) {
    // Closing first makes Open fetch the rows again and run AfterOpen again, which is how changed
    // modes and formats reach the grid.
    if (dataSet.Active()) dataSet.Close();
    dataSet.Open();
}

void TfrmPartsDB::FormShow() {
    View().SetVisible("TBToolbar6", !Picker);
    const std::string country = "Country = " + QuotedValue(Main.FCountry);
    // The filter is replaced while the dataset is closed, so the opening below already uses the
    // current country. The two edit tables get no country filter; their rows are looked up by ID.
    const auto filter = [&country](auto& dataSet) {
        if (dataSet.Active()) dataSet.Close();
        dataSet.SetFilterText(country);
        dataSet.SetFiltered(true);
    };
    filter(*qryParts);
    filter(*tbQR);
    filter(*tbKitlist);
    Reopen(*qryParts);
    Reopen(*tbEditUserPart);
    Reopen(*tbEditKesPart);
    Reopen(*qryCategories);
    Reopen(*tbQR);
    Reopen(*tbKitlist);
}

int TfrmPartsDB::ShowModal() {
    return View().ShowModal();
}

void TfrmPartsDB::btnDoneClick() {
    // Rows are posted one by one as their dialogs close, so mrCancel undoes nothing here;
    // TBItem13Click and ShowAccessoriesPicker ignore the result.
    View().Close(mrCancel);
}

// ---- The parts page ------------------------------------------------------------------------------

void TfrmPartsDB::qryPartsAfterScroll() {
    // The tests run from left to right, so the userPart field is read only when there is a current
    // row.
    View().SetEnabled("btnDelete", qryParts->Active() && !qryParts->IsEmpty() && IsUserPart(*qryParts));
}

void TfrmPartsDB::ReopenPartsOn(const std::string& id, bool userPart) {
    Reopen(*qryParts);
    // Both key fields are needed, since the same ID may exist among the standard and the user
    // parts.
    qryParts->Locate("ID;userPart", {db::Variant(rtl::StrToInt64(id)), db::Variant(userPart)}, 0);
    // Grid nodes hold the column texts, so the flag is turned into text the way a Variant is
    // before it is compared.
    const std::string kind = db::VarToStr(db::Variant(userPart));
    for (const TGridNode& node : Grids.Nodes("partsGrid")) SelectNodeById("partsGrid", node, id, kind);
}

// Walks the tree depth first and focuses a matching row before its groups are expanded, from the
// innermost outwards. For a match at path {2, 0} it calls FocusNode on {2, 0}, returns true, and
// the caller then expands {2}.
bool TfrmPartsDB::SelectNodeById(const std::string& grid, const TGridNode& node, const std::string& id,
                                 const std::string& userPart) {
    if (!node.IsGroup) {
        const bool match = node.ID == id && node.UserPart == userPart;
        if (match) Grids.FocusNode(grid, node.Path);
        return match;
    }
    bool found = false;
    // The loop goes on after a match, so with several matching rows the last one visited keeps the
    // focus.
    for (const TGridNode& child : node.Children)
        if (SelectNodeById(grid, child, id, userPart)) found = true;
    if (found) Grids.ExpandNode(grid, node.Path);
    return found;
}

void TfrmPartsDB::btnNewClick() {
    assert(frmNewEditPart != nullptr && "the part dialog is made with the window");
    frmNewEditPart->View().SetCaption(Main.GetTranslatedText(75));
    tbEditUserPart->Append();
    // Set after Append, when the new row exists to take the values. Without them the part would
    // count as a standard one and would be missing under the country filter.
    tbEditUserPart->FieldByName("userPart")->SetAsBoolean(true);
    tbEditUserPart->FieldByName("Country")->SetAsString(Main.FCountry);
    if (frmNewEditPart->ShowModal() == mrOK) {
        if (InEditState(*tbEditUserPart)) tbEditUserPart->Post();
        // The new row shows up only once the union query runs again; unlike after an edit, no row
        // is located afterwards.
        Reopen(*qryParts);
    } else if (InEditState(*tbEditUserPart)) {
        tbEditUserPart->Cancel();
    }
}

void TfrmPartsDB::btnEditClick() {
    assert(frmNewEditPart != nullptr && frmEditKesPart != nullptr && "the part dialogs are made with the window");
    if (!qryParts->Active() || qryParts->IsEmpty()) return;
    const std::string caption = Main.GetTranslatedText(76);
    frmNewEditPart->View().SetCaption(caption);
    frmEditKesPart->View().SetCaption(caption);
    const db::TField& idField = *qryParts->FieldByName("ID");
    if (idField.IsNull()) return;
    // Copied before the dialog opens, because the table is searched by it now and the query is
    // reopened on it afterwards.
    const int64_t id = idField.AsInteger();
    const bool userPart = IsUserPart(*qryParts);
    // Table and dialog are chosen by the same flag and must match, since each dialog was built on
    // its own table.
    kavori::TKAVORITable& table = userPart ? *tbEditUserPart : *tbEditKesPart;
    TPartPriceDialog& dialog = userPart ? static_cast<TPartPriceDialog&>(*frmNewEditPart) : *frmEditKesPart;
    // A row deleted meanwhile leaves the command without effect.
    if (!table.Locate("ID", {db::Variant(id)}, 0)) return;
    const int result = dialog.ShowModal();
    // The edit must be posted before ReopenPartsOn runs the query again, or the grid would still
    // show the old values.
    PostOrCancel(table, result);
    if (result == mrOK) ReopenPartsOn(std::to_string(id), userPart);
}

void TfrmPartsDB::btnDeleteClick() {
    if (!qryParts->Active() || qryParts->IsEmpty() || !IsUserPart(*qryParts)) return;
    // Taken before the question is asked, so the answer applies to the row that was current at the
    // click.
    const db::Variant id = qryParts->FieldByName("ID")->AsVariant();
    if (Main.TranslatedMessageDlg(*this, 39, mtConfirmation, mbYes | mbNo, 0, "", "") != mrYes) return;
    // The row is deleted from userParts itself, not from the union query; if it is no longer
    // there, nothing happens.
    if (!tbEditUserPart->Locate("ID", {id}, 0)) return;
    tbEditUserPart->Delete();
    Reopen(*qryParts);
}

// ---- Unit and kit prices -------------------------------------------------------------------------

void TfrmPartsDB::TBItem1Click() {
    assert(frmNewEditKesmain != nullptr && "the unit price dialog is made with the window");
    if (!tbQR->Active() || tbQR->IsEmpty()) return;
    frmNewEditKesmain->PriceField = HasValue(*tbQR->FieldByName("KesFCModelNo")) ? "TradeFCPrice" : "TradeCUPrice";
    SetMoneyFormat(*tbQR, {frmNewEditKesmain->PriceField.c_str(), "discountedPrice"});
    // No reopening follows, because the dialog works on tbQR, the dataset behind the grid.
    PostOrCancel(*tbQR, frmNewEditKesmain->ShowModal());
}

void TfrmPartsDB::TBItem2Click() {
    assert(frmEditKitItem != nullptr && "the kit price dialog is made with the window");
    if (!tbKitlist->Active() || tbKitlist->IsEmpty()) return;
    SetMoneyFormat(*tbKitlist, {"discountedPrice"});
    PostOrCancel(*tbKitlist, frmEditKitItem->ShowModal());
}

// ---- Picker mode ---------------------------------------------------------------------------------

void TfrmPartsDB::partsGridDblClick() {
    if (!Picker) return;
    Main.FModified = true;
    if (!qryParts->Active() || qryParts->IsEmpty() || qryParts->FieldByName("ID")->IsNull()) return;
    const std::string model = qryParts->FieldByName("Model")->AsString();
    const std::string desc = qryParts->FieldByName("Desc")->AsString();
    // A part with model "A" and description "B" is entered as "A - B", one without a model as "B".
    // The price passed on is the Price field, not the computed discountedPrice, and 0 if it is
    // Null.
    Main.AddPartToSummary(model.empty() ? desc : model + " - " + desc, PriceOf(*qryParts->FieldByName("Price")));
    Main.ExpandSummaryGrid();
}

// ---- The main window's commands ------------------------------------------------------------------

void TfrmMain::TBItem13Click() {
    assert(frmPartsDB != nullptr && "the accessories database is made with the main window");
    if (!PartsUnlocked) {
        assert(frmPassword != nullptr && "the password window is made with the main window");
        // A refused password returns before the filters are touched, so there is nothing to
        // restore.
        if (!frmPassword->Unlock()) return;
    }
    // The product grids' filters are off while the window is open, and on again however it ends.
    struct TFiltersOn {
        TfrmMain& Main;
        // Runs on every exit from the function, an exception from the modal window included. The
        // guard is created before the first filter is switched off, so neither can stay off.
        ~TFiltersOn() {
            Main.qryIndoorProducts->SetFiltered(true);
            Main.qryOutdoorProducts->SetFiltered(true);
        }
    } filtersOn{*this};
    qryIndoorProducts->SetFiltered(false);
    qryOutdoorProducts->SetFiltered(false);
    TfrmPartsDB& parts = *frmPartsDB;
    // Both modes share one window, so everything the picker changes has to be set back here, above
    // all the units page it hides. Picker must be set before ShowModal, since FormShow reads it.
    parts.Picker = false;
    parts.View().SetVisible("btnOK", false);
    parts.View().SetVisible("btnCancel", false);
    parts.View().SetVisible("btnDone", true);
    parts.View().SetVisible("tabSheet2", true);
    parts.ShowModal();
}

void TfrmMain::ShowAccessoriesPicker() {
    assert(frmPartsDB != nullptr && "the accessories database is made with the main window");
    TfrmPartsDB& parts = *frmPartsDB;
    parts.Picker = true;
    parts.View().SetVisible("btnOK", false);
    parts.View().SetVisible("btnCancel", false);
    parts.View().SetVisible("btnDone", true);
    // The units and kits page is hidden for the picker, so the parts page is brought to the front
    // next, as FormCreate had made the hidden one active.
    parts.View().SetVisible("tabSheet2", false);
    parts.View().ShowPage("tabSheet1");
    parts.ShowModal();
}

}  // namespace selector
