// The main window's summary family: the project summary rebuilt from the tables (indoor units
// with their panels and remote controls, outdoor units with their joint kits, branch kits,
// header kits, HR boxes), the rows the user adds, the prices after the project's discounts, and
// the commands and keys of the page Project Summary.
#include <cassert>
#include <climits>
#include <map>
#include <memory>
#include <stdexcept>
#include <utility>

#include "engine/components/query.h"
#include "engine/components/table.h"
#include "platform/db/mem_data.h"
#include "selector/shell/about_box.h"
#include "selector/shell/computed_fields.h"
#include "selector/shell/globals.h"
#include "selector/shell/main_window.h"
#include "selector/shell/password_form.h"
#include "selector/shell/summary_prices.h"

namespace selector {

namespace {

constexpr const char* kRemoteControl = "QI-02BC11D";

bool HasText(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// Tells the two kinds of summary rows apart: accessory rows belong to the user and outlive a
// rebuild, the others come from the tables and are deleted by ClearSummaryRows. A Null flag counts
// as false, so such a row goes at the next rebuild.
bool IsAccessoryRow(const db::TDataSet& summary) {
    const db::TField* field = summary.FieldByName("Accessory");
    return !field->IsNull() && field->AsBoolean();
}

// A text field that is neither Null nor empty.
bool Given(const db::TField& field) {
    return !field.IsNull() && !field.AsString().empty();
}

// The panel of an indoor unit of the GR, WR, KR or QR family by its size; empty for a size
// without one.
std::string PanelModel(std::string_view family, int size) {
    // The sizes are exact matches, not ranges: GR with 40 gives QI-02LDG11D, while GR with 50
    // matches nothing and gives an empty string, which the caller takes as no panel row.
    if (family == "GR") {
        if (size == 25 || size == 32 || size == 40) return "QI-02LDG11D";
        if (size == 63) return "QI-03LDG11D";
        return {};
    }
    if (family == "WR") {
        if (size == 20 || size == 25 || size == 32) return "QI-01LDW11D";
        if (size == 40 || size == 50) return "QI-02LDW11D";
        if (size == 63) return "QI-03LDW11D";
        if (size == 80 || size == 125) return "QI-06LDW11D";
        return {};
    }
    // These two families take one panel whatever the size, even a size of 0 from a code without
    // digits. The last return also catches a family name not tested above, so the caller must pass
    // one of the four. A panel code added here belongs in kPartModels as well.
    if (family == "KR") return "QI-02LDK11D";
    return "QI-06LDO11D";  // QR
}

// Every model a panel or remote-control row is made of.
constexpr const char* kPartModels[] = {"QI-02LDG11D", "QI-03LDG11D", "QI-01LDW11D", "QI-02LDW11D", "QI-03LDW11D",
                                       "QI-06LDW11D", "QI-02LDK11D", "QI-06LDO11D", "QI-01NDJ11D", "QI-02NDJ11D",
                                       "QI-03NDJ11D", "QI-06NDJ11D", kRemoteControl};

std::string JRCoverModel(int size) {
    if (size == 20 || size == 25 || size == 32) return "QI-01NDJ11D";
    if (size == 40 || size == 50) return "QI-02NDJ11D";
    if (size == 63) return "QI-03NDJ11D";
    if (size == 80 || size == 125) return "QI-06NDJ11D";
    return {};
}

// A table of the Data folder opened read-only for one rebuild step, restricted to the country.
std::unique_ptr<kavori::TKAVORITable> CountryTable(TfrmMain& main, const char* tableName) {
    auto table = std::make_unique<kavori::TKAVORITable>(nullptr);
    table->SetSessionName("kesSession");
    table->SetDatabaseName(main.DataFolder());
    table->SetTableName(tableName);
    table->SetReadOnly(true);
    table->SetFilterText("country=" + QuotedValue(main.FCountry, '"'));
    table->SetFiltered(true);
    table->Open();
    return table;
}

// The dataset's controls disabled while the scope runs.
class TControlsOff {
public:
    // The destructor makes sure the controls come back on an early return or an exception as well.
    // A copy would enable them once too often, so copying is ruled out. Scopes do nest:
    // BuildProjectSummary holds one while ClearSummaryRows takes another on the same dataset.
    explicit TControlsOff(db::TDataSet& dataSet) : DataSet(dataSet) { dataSet.DisableControls(); }
    ~TControlsOff() { DataSet.EnableControls(); }
    TControlsOff(const TControlsOff&) = delete;
    TControlsOff& operator=(const TControlsOff&) = delete;

private:
    db::TDataSet& DataSet;
};

// The summary's scroll event quiet while rows are searched and added, then run once for the row
// it ends on.
class TQuietScroll {
public:
    explicit TQuietScroll(db::TDataSet& dataSet) : DataSet(dataSet), Event(std::move(dataSet.AfterScroll)) {
        dataSet.AfterScroll = nullptr;
    }
    ~TQuietScroll() {
        DataSet.AfterScroll = std::move(Event);
        // The handler is back in place before it is called, and a dataset closed in the meantime
        // is left alone. The event sees the row the cursor stands on when the scope ends, so the
        // dataset must be positioned before that.
        if (DataSet.AfterScroll && DataSet.Active()) DataSet.AfterScroll(&DataSet);
    }
    TQuietScroll(const TQuietScroll&) = delete;
    TQuietScroll& operator=(const TQuietScroll&) = delete;

private:
    db::TDataSet& DataSet;
    db::TDataSetNotifyEvent Event;
};

// Moves the summary to its first row that `match` accepts; false (and at its end) when none does.
template <typename F>
bool FindSummaryRow(db::TDataSet& summary, F&& match) {
    // The match function takes no argument and reads the fields of the current row, so the search
    // has to move the cursor. On success the cursor stays on the row found, ready for Edit by the
    // caller.
    for (summary.First(); !summary.Eof(); summary.Next())
        if (match()) return true;
    return false;
}

}  // namespace

// ---- Creation ------------------------------------------------------------------------------------

void TfrmMain::CreateSummaryComponents() {
    using namespace db;
    // Makes a calculated currency field and hands its ownership to the dataset; the returned
    // pointer is for setting further properties. The AfterOpen handler below holds its own copy of
    // this lambda, since it runs after this method has returned.
    const auto computed = [](TDataSet* dataSet, const char* name, const char* label) {
        std::unique_ptr<TField> field = CreateField(ftCurrency, 0);
        field->FieldName = name;
        field->DisplayLabel = label;
        field->FieldKind = fkCalculated;
        return dataSet->AddField(std::move(field));
    };
    // The grid shows Qty, Location, Description and the discounted prices, grouped by SystemName.
    computed(tbProjectSummary, "totalCost", "")->Visible = false;
    computed(tbProjectSummary, "costEachDiscounted", "Cost Each");
    computed(tbProjectSummary, "totalCostDiscounted", "Total Cost");
    for (const char* hidden : {"Accessory", "costEach"}) tbProjectSummary->FieldByName(hidden)->Visible = false;
    tbProjectSummary->OnCalcFields = [this](TDataSet*) { tbProjectSummaryCalcFields(); };
    tbProjectSummary->AfterScroll = [this](TDataSet*) { tbProjectSummaryAfterScroll(); };
    MoneyFields.push_back({tbProjectSummary, {"costEach", "totalCost", "costEachDiscounted", "totalCostDiscounted"}});

    // The indoor products' columns are known once the query is open: at its first opening they
    // become its fields, followed by the computed price, and the money format is given again.
    qryIndoorProducts->AfterOpen = [this, computed](TDataSet* query) {
        // The Open near the end of this handler raises AfterOpen again. This test ends that second
        // round, and it lets later openings pass straight through.
        if (query->FindField("priceDiscounted") != nullptr) return;
        // The column definitions are copied while the query is open, because closing it and adding
        // fields may change the list they are read from.
        std::vector<TFieldDef> columns;
        for (int i = 0; i < query->FieldDefs.Count(); ++i)
            if (!query->FieldDefs[i].InternalCalcField) columns.push_back(query->FieldDefs[i]);
        query->Close();
        for (const TFieldDef& column : columns) {
            std::unique_ptr<TField> field = CreateField(column.DataType, column.Size);
            field->FieldName = column.Name;
            query->AddField(std::move(field));
        }
        FormatNominalCapacities(*query);
        computed(query, "priceDiscounted", "");
        query->Open();
        ApplyMoneyFormat();
    };
    qryIndoorProducts->OnCalcFields = [this](TDataSet*) { qryIndoorProductsCalcFields(); };
    MoneyFields.push_back({qryIndoorProducts, {"priceDiscounted"}});
}

// ---- The rebuild ---------------------------------------------------------------------------------

void TfrmMain::BuildProjectSummary() {
    // Without the window's creation there is no summary to build.
    if (!tbProjectSummary->Active()) return;
    THourGlass hourGlass;
    // The grid and the buttons are told once, when the rows are all there.
    TControlsOff controlsOff(*tbProjectSummary);
    // Declared after controlsOff and so destroyed before it: the scroll event runs for the final
    // row first, then the controls are enabled.
    TQuietScroll quiet(*tbProjectSummary);
    // Clearing keeps the accessory rows, so these stay at the top. The indoor step must follow
    // directly, since the row numbers it records are meant to cover the calculated rows from the
    // first one on.
    ClearSummaryRows();
    AddSummaryIndoorUnits();
    AddSummaryOutdoorUnits();
    AddSummaryBranchKits();
    AddSummaryHeaderKits();
    AddSummaryHRBoxes();
    tbProjectSummary->First();
}

// Adds up the discounted row totals as they stand now, after the project's discounts. A closed
// summary gives 0, a Null total adds nothing, and the cursor is put back where it was.
int64_t ProjectSummaryTotal(db::TDataSet& summary) {
    if (!summary.Active()) return 0;
    std::vector<double> values;
    {
        TControlsOff controlsOff(summary);
        const db::TBookmark place = summary.GetBookmark();
        const db::TField* field = summary.FieldByName("totalCostDiscounted");
        for (summary.First(); !summary.Eof(); summary.Next())
            if (!field->IsNull()) values.push_back(field->AsFloat());
        if (!place.empty()) summary.GotoBookmark(place);
    }
    return MoneyTotal(values);
}

void TfrmMain::ClearSummaryRows() {
    db::TdxMemData& summary = *tbProjectSummary;
    if (!summary.Active()) return;
    TControlsOff controlsOff(summary);
    summary.First();
    // Next is called for kept rows alone; after a deletion the loop counts on Delete to leave the
    // cursor on a remaining row. Calling Next there too would skip a row.
    while (!summary.Eof()) {
        if (IsAccessoryRow(summary))
            summary.Next();
        else
            summary.Delete();
    }
}

// Makes one row per unit model, location, system and price, but gathers panels, covers and remote
// controls per system. Three units of one model at one price, two in one room and one in another,
// give unit rows with Qty 2 and 1 and, with FAddRemote set, a single remote-control row that ends
// at 3.
void TfrmMain::AddSummaryIndoorUnits() {
    auto kesmain = CountryTable(*this, "kesmain");
    auto parts = CountryTable(*this, "parts");
    auto units = NewQuery({"SELECT Count(unit) AS qty,unit,location,systemName,price FROM system INNER JOIN unit ON "
                           "(unit.system=system.id)  GROUP BY unit,location,systemName,price"});
    units->Open();
    db::TdxMemData& summary = *tbProjectSummary;
    // Only accessory rows stand before the rows of this step, and no accessory row is counted
    // up: the rows a panel or remote is counted up in are the ones this step makes.
    FSummaryPartRows.clear();
    // While this is set, AddSummaryPartRow finds its row through the map instead of scanning the
    // summary. The numbers hold because this step just appends rows; a deletion or an insertion
    // further up would shift them. TForget resets both members on leaving, also after an
    // exception, so a later call falls back to the scan.
    FSummaryPartRowsKept = true;
    struct TForget {
        TfrmMain& Main;
        ~TForget() {
            Main.FSummaryPartRows.clear();
            Main.FSummaryPartRowsKept = false;
        }
    } forget{*this};
    const db::TField& unitField = *units->FieldByName("unit");
    // The description of each model, looked up once.
    std::map<std::string, std::string> descriptions;
    for (units->First(); !units->Eof(); units->Next()) {
        const std::string unit = unitField.AsString();
        const int qty = static_cast<int>(units->FieldByName("qty")->AsInteger());
        // A model comes back in several groups when its units differ in location, system or price,
        // and the map saves the repeated Locate. A model that kesmain does not list is described
        // by its code alone.
        auto known = descriptions.find(unit);
        if (known == descriptions.end()) {
            std::string text = unit;
            if (kesmain->Locate("KesFCModelNo;country", {unit, FCountry}, db::loCaseInsensitive))
                text += " " + kesmain->FieldByName("Category")->AsString();
            known = descriptions.emplace(unit, std::move(text)).first;
        }
        const std::string& description = known->second;
        summary.Append();
        summary.FieldByName("Accessory")->SetAsBoolean(false);
        summary.FieldByName("Location")->SetAsVariant(units->FieldByName("location")->AsVariant());
        summary.FieldByName("Qty")->SetAsInteger(qty);
        summary.FieldByName("Description")->SetAsString(description);
        summary.FieldByName("SystemName")->SetAsVariant(units->FieldByName("systemName")->AsVariant());
        summary.FieldByName("costEach")->SetAsVariant(units->FieldByName("price")->AsVariant());
        summary.Post();
        // A unit's description beginning with a part's model would be that part's row.
        for (const char* model : kPartModels)
            if (description.rfind(model, 0) == 0)
                FSummaryPartRows.emplace(std::make_pair(summary.FieldByName("SystemName")->AsString(), model),
                                         summary.GetRecNo());

        // Panels: the GR, WR, KR and QR families (tested in that order) when ADDPANEL is set, else
        // the covers of the JR family when ADDPANELJR is.
        const int size = FirstNumberInText(unit);
        std::string panel;
        bool panelFamily = false;
        if (FAddPanel) {
            for (const char* family : {"GR", "WR", "KR", "QR"}) {
                if (!HasText(unit, family)) continue;
                // Set even when PanelModel finds nothing for the size, so a GR unit of size 50
                // gets no panel and is not tried as a JR unit afterwards. With FAddPanel off no
                // family is looked for, and the code is tested for JR alone.
                panelFamily = true;
                panel = PanelModel(family, size);
                break;
            }
        }
        if (!panelFamily && FAddPanelJR && HasText(unit, "JR")) panel = JRCoverModel(size);
        if (!panel.empty()) AddSummaryPartRow(panel, *units, qty, *parts);
        if (FAddRemote) AddSummaryPartRow(kRemoteControl, *units, qty, *parts);
    }
}

void TfrmMain::AddSummaryPartRow(const std::string& model, db::TDataSet& units, int quantity, db::TDataSet& parts) {
    db::TdxMemData& summary = *tbProjectSummary;
    const std::string systemName = units.FieldByName("systemName")->AsString();
    bool found = false;
    // Both ways find the first calculated row that fits: emplace does not overwrite, so the map
    // keeps the first number given for a key, and the scan stops at the first match.
    if (FSummaryPartRowsKept) {
        const auto row = FSummaryPartRows.find({systemName, model});
        found = row != FSummaryPartRows.end();
        if (found) summary.SetRecNo(row->second);
    } else {
        found = FindSummaryRow(summary, [&] {
            return !IsAccessoryRow(summary) && summary.FieldByName("SystemName")->AsString() == systemName &&
                   summary.FieldByName("Description")->AsString().compare(0, model.size(), model) == 0;
        });
    }
    // The quantity alone changes, and the row keeps its description and price: a row at 2 raised
    // by 3 is posted with 5.
    if (found) {
        summary.Edit();
        db::TField* qty = summary.FieldByName("Qty");
        qty->SetAsFloat(qty->AsFloat() + quantity);
        summary.Post();
        return;
    }
    // A model without its parts row is listed by its code at no price.
    std::string description = model;
    int64_t price = 0;
    if (parts.Locate("Model;QR_Acc", {model, true}, db::loCaseInsensitive)) {
        description += " " + parts.FieldByName("Desc")->AsString();
        price = RoundTo2(CurrencyOf(parts.FieldByName("Price")->AsFloat()));
    }
    summary.Append();
    summary.FieldByName("SystemName")->SetAsString(systemName);
    summary.FieldByName("Accessory")->SetAsBoolean(false);
    summary.FieldByName("Location")->SetAsString("");
    summary.FieldByName("Qty")->SetAsInteger(quantity);
    summary.FieldByName("Description")->SetAsString(description);
    summary.FieldByName("costEach")->SetAsFloat(CurrencyValue(price));
    summary.Post();
    // Recorded after Post, when the row has its place in the summary. The next unit of this system
    // that needs the part then finds it without a search.
    if (FSummaryPartRowsKept) FSummaryPartRows.emplace(std::make_pair(systemName, model), summary.GetRecNo());
}

void TfrmMain::AddSummaryOutdoorUnits() {
    auto systems = NewQuery({"SELECT * FROM system"});
    systems->Open();
    db::TdxMemData& summary = *tbProjectSummary;
    const std::string outside = GetTranslatedText(27);
    for (systems->First(); !systems->Eof(); systems->Next()) {
        const db::TField& model = *systems->FieldByName("CUModelNo");
        if (!Given(model)) continue;
        summary.Append();
        summary.FieldByName("Accessory")->SetAsBoolean(false);
        summary.FieldByName("Location")->SetAsString(outside);
        summary.FieldByName("Qty")->SetAsInteger(1);
        summary.FieldByName("Description")->SetAsString(model.AsString());
        summary.FieldByName("SystemName")->SetAsVariant(systems->FieldByName("systemName")->AsVariant());
        summary.FieldByName("costEach")->SetAsVariant(systems->FieldByName("CUPrice")->AsVariant());
        summary.Post();
        // The kit depends on both the system type and the model, and an empty answer means no kit
        // row. The outdoor row is posted first because AddJointKitSummaryRow appends a row of its
        // own.
        const std::string kit = OutdoorJointKit(systems->FieldByName("systemType")->AsString(), model.AsString());
        if (!kit.empty()) AddJointKitSummaryRow(kit);
    }
}

void TfrmMain::AddJointKitSummaryRow(const std::string& kit) {
    db::TdxMemData& summary = *tbProjectSummary;
    summary.Append();
    summary.FieldByName("Accessory")->SetAsBoolean(false);
    summary.FieldByName("Location")->SetAsString("");
    summary.FieldByName("Qty")->SetAsInteger(1);
    // Opening or searching the price table can throw when the row has already been appended. The
    // failure is caught so that the row is still posted, without description and price, and the
    // rebuild goes on. A kit that is merely not listed is a different case: it keeps its name and
    // costs 0.
    try {
        auto prices = CountryTable(*this, "kitPrices");
        summary.FieldByName("Description")->SetAsString(kit);
        if (prices->Locate("Model", {kit}, db::loCaseInsensitive))
            summary.FieldByName("costEach")->SetAsFloat(prices->FieldByName("Price")->AsFloat());
        else
            summary.FieldByName("costEach")->SetAsFloat(0);
    } catch (const std::exception&) {
        summary.FieldByName("Description")->Clear();
        summary.FieldByName("costEach")->Clear();
    }
    summary.Post();
}

namespace {

// The rows of one of the kit steps: each group with a model becomes a summary row.
void AddSummaryKitRows(db::TdxMemData& summary, kavori::TKAVORIQuery& query, const char* modelColumn) {
    query.Open();
    const db::TField& model = *query.FieldByName(modelColumn);
    for (query.First(); !query.Eof(); query.Next()) {
        // In SQL, Count of a column skips Null, so the group of rows without a kit arrives with a
        // quantity of 0. It is dropped here.
        if (!Given(model)) continue;
        summary.Append();
        summary.FieldByName("Accessory")->SetAsBoolean(false);
        summary.FieldByName("Location")->SetAsString("");
        summary.FieldByName("Qty")->SetAsInteger(query.FieldByName("qty")->AsInteger());
        summary.FieldByName("Description")->SetAsString(model.AsString());
        summary.FieldByName("SystemName")->SetAsVariant(query.FieldByName("systemName")->AsVariant());
        const db::TField& price = *query.FieldByName("price");
        // A Null price leaves costEach Null, and tbProjectSummaryCalcFields then leaves the
        // discounted unit price blank instead of showing a price of 0.
        if (!price.IsNull()) summary.FieldByName("costEach")->SetAsFloat(price.AsFloat());
        summary.Post();
    }
}

}  // namespace

// The query is a temporary that lives until the call has finished, so the helper may use it by
// reference but must not keep it. The same holds for the two steps below.
void TfrmMain::AddSummaryBranchKits() {
    AddSummaryKitRows(*tbProjectSummary,
                      *NewQuery({"SELECT Count(branchKit) AS qty,branchKit,systemName, price FROM system INNER JOIN "
                                 "branchPipe ON (branchPipe.System=system.ID) GROUP BY branchKit,systemName"}),
                      "branchKit");
}

void TfrmMain::AddSummaryHeaderKits() {
    AddSummaryKitRows(*tbProjectSummary,
                      *NewQuery({"SELECT Count(Kit) AS qty,Kit,systemName,price FROM system INNER JOIN header ON "
                                 "(header.System=system.ID) GROUP BY Kit,systemName,price"}),
                      "Kit");
}

void TfrmMain::AddSummaryHRBoxes() {
    AddSummaryKitRows(*tbProjectSummary,
                      *NewQuery({"SELECT Count(model) AS qty,model,systemName, price FROM system INNER JOIN HR ON "
                                 "(HR.System=system.ID) GROUP BY model,systemName"}),
                      "model");
}

// Reads the first run of digits and ignores what follows it: O-12RE3 gives 12, and a text without
// digits gives 0.
int TfrmMain::FirstNumberInText(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] < '0' || text[i] > '9')) ++i;
    int number = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        // The test below comes before the multiplication, since signed overflow is undefined. With
        // a 32-bit int, 214748364 followed by 7 still fits and gives 2147483647; followed by 8 it
        // does not, and the value then stays at INT_MAX.
        const int digit = text[i] - '0';
        // A run too long for a number stands for the largest one.
        number = number > (INT_MAX - digit) / 10 ? INT_MAX : number * 10 + digit;
    }
    return number;
}

// ---- Rows the user adds --------------------------------------------------------------------------

void TfrmMain::AddAccessoryToSummary(const std::string& description, int64_t price) {
    // Adding the same description twice gives one row: the first call appends it with Qty 1, the
    // second raises it to 2. The texts must agree exactly, in case too, and a row already there
    // keeps its price even when another one is passed.
    db::TdxMemData& summary = *tbProjectSummary;
    TQuietScroll quiet(summary);
    const bool found = FindSummaryRow(
        summary, [&] { return IsAccessoryRow(summary) && summary.FieldByName("Description")->AsString() == description; });
    if (found) {
        summary.Edit();
        db::TField* qty = summary.FieldByName("Qty");
        qty->SetAsFloat(qty->IsNull() ? 1 : qty->AsFloat() + 1);
        summary.Post();
        return;
    }
    summary.Append();
    summary.FieldByName("Accessory")->SetAsBoolean(true);
    summary.FieldByName("Location")->SetAsString("");
    summary.FieldByName("Qty")->SetAsInteger(1);
    summary.FieldByName("Description")->SetAsString(description);
    summary.FieldByName("SystemName")->SetAsString(GetTranslatedText(31));
    summary.FieldByName("costEach")->SetAsFloat(CurrencyValue(price));
    summary.Post();
}

void TfrmMain::AddPartToSummary(const std::string& description, int64_t price) {
    AddAccessoryToSummary(description, price);
}

void TfrmMain::AddKitToSummary(const std::string& description, int64_t price) {
    AddAccessoryToSummary(description, price);
}

void TfrmMain::ExpandSummaryGrid() {
    if (OnExpandSummaryGrid) OnExpandSummaryGrid();
}

// ---- Prices --------------------------------------------------------------------------------------

double TfrmMain::ProjectDiscount(const char* field) const {
    if (!tbProjectHeader->Active() || tbProjectHeader->IsEmpty()) return 0;
    const db::TField* discount = tbProjectHeader->FieldByName(field);
    return discount->IsNull() ? 0 : discount->AsFloat();
}

void TfrmMain::tbProjectSummaryCalcFields() {
    db::TdxMemData& summary = *tbProjectSummary;
    const double d1 = ProjectDiscount("discount1");
    const double d2 = ProjectDiscount("discount2");
    const db::TField& cost = *summary.FieldByName("costEach");
    const db::TField& qty = *summary.FieldByName("Qty");
    // A row without a price counts as 0 in the total, but its discounted unit price is left unset,
    // so the two cases can be told apart.
    const int64_t costEach = cost.IsNull() ? 0 : CurrencyOf(cost.AsFloat());
    if (!cost.IsNull())
        summary.FieldByName("costEachDiscounted")
            ->SetAsFloat(CurrencyValue(SummaryDiscountedPrice(costEach, d1, d2, PriceMode)));
    // The discounts are applied to the undiscounted row total, so a rounding of the discounted
    // unit price is not multiplied by the quantity.
    const int64_t total = SummaryRowTotal(costEach, qty.IsNull() ? 0 : qty.AsFloat());
    summary.FieldByName("totalCost")->SetAsFloat(CurrencyValue(total));
    summary.FieldByName("totalCostDiscounted")
        ->SetAsFloat(CurrencyValue(SummaryDiscountedPrice(total, d1, d2, PriceMode)));
}

void TfrmMain::qryIndoorProductsCalcFields() {
    db::TField* result = qryIndoorProducts->FindField("priceDiscounted");
    // The field is added in AfterOpen, so it can be absent while the query opens for the first
    // time.
    if (result == nullptr) return;
    const db::TField& list = *qryIndoorProducts->FieldByName("TradeFCPrice");
    if (list.IsNull()) return;
    // Unlike ProjectDiscount, this keeps a missing discount apart from a discount of 0 and passes
    // the difference on to DiscountedProductPrice.
    const auto discount = [this](const char* field) -> std::optional<double> {
        if (!tbProjectHeader->Active() || tbProjectHeader->IsEmpty()) return std::nullopt;
        const db::TField* value = tbProjectHeader->FieldByName(field);
        return value->IsNull() ? std::nullopt : std::optional<double>(value->AsFloat());
    };
    result->SetAsFloat(CurrencyValue(
        DiscountedProductPrice(CurrencyOf(list.AsFloat()), discount("discount1"), discount("discount2"), PriceMode)));
}

void TfrmMain::RefreshProductQueries() {
    for (kavori::TKAVORIQuery* query : {qryIndoorProducts, qryOutdoorProducts})
        if (query->Active()) query->Refresh();
}

void TfrmMain::RefreshProjectSummary() {
    if (tbProjectSummary->Active()) tbProjectSummary->Refresh();
}

// ---- Commands ------------------------------------------------------------------------------------

void TfrmMain::TBItem15Click() {
    ShowAccessoriesPicker();
    ExpandSummaryGrid();
}

void TfrmMain::btnEditPartClick() {
    if (!PartsUnlocked) {
        assert(frmPassword != nullptr && "the password window is made with the main window");
        if (!frmPassword->Unlock()) return;
    }
    db::TdxMemData& summary = *tbProjectSummary;
    if (!summary.Active() || summary.IsEmpty()) return;
    assert(frmEditProjectAccessory != nullptr && "the accessory dialog is made with the main window");
    const bool ok = frmEditProjectAccessory->Execute();
    // The dialog may end without the row being in an edit state, and then there is nothing to post
    // or cancel.
    if (summary.State() != db::dsEdit && summary.State() != db::dsInsert) return;
    if (ok)
        summary.Post();
    else
        summary.Cancel();
}

void TfrmMain::btnDeletePartClick() {
    db::TdxMemData& summary = *tbProjectSummary;
    // Calculated rows are refused, because one deleted by hand would come back at the next
    // rebuild. The test is made here as well, not left to the state of the button.
    if (!summary.Active() || summary.IsEmpty() || !IsAccessoryRow(summary)) return;
    if (TranslatedMessageDlg(*this, 36, mtConfirmation, mbYes | mbNo, 0, "", "") != mrYes) return;
    summary.Delete();
    FModified = true;
}

void TfrmMain::dxDBGrid12KeyPress(char& key) {
    db::TdxMemData& summary = *tbProjectSummary;
    if (key != '+' && key != '-') return;
    if (!summary.Active() || summary.IsEmpty() || !IsAccessoryRow(summary)) return;
    summary.Edit();
    db::TField* qty = summary.FieldByName("Qty");
    // Minus gives 2 from 3, but stays at 1 from 1 and gives 1 from Null: an accessory is removed
    // by the delete command, not by counting down. Plus gives 3 from 2, and 1 from Null.
    if (key == '-')
        qty->SetAsFloat(qty->IsNull() || qty->AsFloat() <= 1 ? 1 : qty->AsFloat() - 1);
    else
        qty->SetAsFloat((qty->IsNull() ? 0 : qty->AsFloat()) + 1);
    summary.Post();
    // The new quantity is the project's: leaving without saving asks.
    FModified = true;
}

void TfrmMain::edDiscount1Exit() {
    // A pending edit of the header is posted first, so the discount is stored before prices are
    // computed from it. The product queries and the summary both read the discounts from
    // tbProjectHeader.
    if (tbProjectHeader->State() == db::dsEdit || tbProjectHeader->State() == db::dsInsert) tbProjectHeader->Post();
    RefreshProductQueries();
    BuildProjectSummary();
}

void TfrmMain::edDiscount2Exit() {
    edDiscount1Exit();
}

void TfrmMain::tbProjectSummaryAfterScroll() {
    const bool accessory = tbProjectSummary->Active() && !tbProjectSummary->IsEmpty() && IsAccessoryRow(*tbProjectSummary);
    View().SetEnabled("btnDeleteItem", accessory);
    View().SetEnabled("btnEditItem", accessory);
}

// A group heading is not a row of the summary, so the row's own state says nothing about it. The
// buttons go off here and come back with the next scroll to an accessory row.
void TfrmMain::dxDBGrid12GroupRowChosen() {
    View().SetEnabled("btnDeleteItem", false);
    View().SetEnabled("btnEditItem", false);
}

}  // namespace selector
