// The main window's property tables (the rows the property panels of the page Pipework show and
// edit) with their lookup columns, what posting them sets off, the computed columns of the outdoor
// products, and the Ctrl key's state for the diagram.
#include <cmath>
#include <exception>
#include <optional>

#include "engine/components/query.h"
#include "engine/components/table.h"
#include "platform/db/mem_data.h"
#include "selector/pipework/candidate_rules.h"
#include "selector/shell/computed_fields.h"
#include "selector/shell/about_box.h"
#include "selector/shell/globals.h"
#include "selector/shell/main_window.h"

namespace selector {

namespace {

bool InEditState(const db::TDataSet& dataSet) {
    return dataSet.State() == db::dsEdit || dataSet.State() == db::dsInsert;
}

// Posts a pending change of a panel's row; an error while posting leaves the change pending and
// nothing else happens.
void PostPanelRow(db::TDataSet& dataSet, const std::function<void()>& beforePost = {}) {
    // A panel left without a change is a common case. Nothing is posted then, so the AfterPost
    // handlers neither redraw the diagram nor mark the project as changed.
    if (!InEditState(dataSet)) return;
    try {
        // The correction runs inside the try, so an error while reading or setting the field is
        // held back like one from Post.
        if (beforePost) beforePost();
        dataSet.Post();
    } catch (const std::exception&) {
        // The panel keeps the typed value.
    }
}

}  // namespace

// Creates the tables behind the panels and wires their events. dbiSystem and qryOutdoorProducts
// must exist before this runs, because their handlers are set here too. The lookup columns are
// made in AfterOpen, so each opening of a table asks for them again.
void TfrmMain::CreatePropertyComponents() {
    const auto table = [this](const char* name, const char* tableName) { return NewTable(name, tableName); };
    dbiPipeProp = table("dbiPipeProp", "pipe");
    dbiIndoorProp = table("dbiIndoorProp", "unit");
    dbiCUProp = table("dbiCUProp", "system");
    dbiBranchProp = table("dbiBranchProp", "branchPipe");
    dbiHeaderProp = table("dbiHeaderProp", "header");
    dbiHRProp = table("dbiHRProp", "HR");

    // The names of the pipe sizes, in the units of the settings.
    const auto sizeName = [this](const char* name, const char* key) {
        // The key column holds an ID of tbPipeSizes. The member naming the shown column is read
        // when the lambda runs, that is when a table opens, so the units chosen by then apply.
        return LookupField(name, 8, tbPipeSizes, key, "ID", FPipeSizeNameColumn);
    };
    // sizeName is captured by value, because the handler runs after this function has returned and
    // its locals are gone.
    dbiPipeProp->AfterOpen = [this, sizeName](db::TDataSet*) {
        AddComputedFields(*dbiPipeProp, [&] {
            std::vector<std::unique_ptr<db::TField>> fields;
            fields.push_back(sizeName("liquidName", "liquid"));
            fields.push_back(sizeName("gasName", "gas"));
            fields.push_back(sizeName("suctionName", "suction"));
            fields.push_back(sizeName("dischargeName", "discharge"));
            return fields;
        });
    };
    dbiCUProp->AfterOpen = [this, sizeName](db::TDataSet*) {
        AddComputedFields(*dbiCUProp, [&] {
            std::vector<std::unique_ptr<db::TField>> fields;
            fields.push_back(sizeName("mainSubLiquidName", "mainSubLiquid"));
            fields.push_back(sizeName("mainSubGasName", "mainSubGas"));
            return fields;
        });
    };
    dbiIndoorProp->AfterOpen = [this](db::TDataSet*) {
        AddComputedFields(*dbiIndoorProp, [this] {
            std::vector<std::unique_ptr<db::TField>> fields;
            fields.push_back(LookupField("series", 25, tbLkUpKes, "unit", "KesFCModelNo", "Category"));
            return fields;
        });
    };
    // The names registered here must match the lookup fields made in the AfterOpen handlers above;
    // a field renamed there has to be renamed here as well.
    PipeSizeNameFields.push_back({dbiPipeProp, {"liquidName", "gasName", "suctionName", "dischargeName"}});
    PipeSizeNameFields.push_back({dbiCUProp, {"mainSubLiquidName", "mainSubGasName"}});

    // The length is corrected before the row is stored, so the recalculation after the post reads
    // a value within its range.
    dbiCUProp->BeforePost = [this](db::TDataSet*) { dbiCUPropBeforePost(); };
    dbiCUProp->AfterPost = [this](db::TDataSet*) { dbiCUPropAfterPost(); };
    dbiPipeProp->AfterPost = [this](db::TDataSet*) { dbiPipePropAfterPost(); };
    dbiIndoorProp->AfterPost = [this](db::TDataSet*) { dbiIndoorPropAfterPost(); };
    // Posting a branch, header or HR row only marks the project as changed. Nothing is
    // recalculated or redrawn, unlike after a pipe or system row.
    const auto modified = [this](db::TDataSet*) { FModified = true; };
    dbiBranchProp->AfterPost = modified;
    dbiHeaderProp->AfterPost = modified;
    dbiHRProp->AfterPost = modified;
    dbiSystem->AfterInsert = [this](db::TDataSet*) { dbiSystemAfterInsert(); };

    // The outdoor products' ratio and discounted price.
    qryOutdoorProducts->AfterOpen = [this](db::TDataSet*) {
        AddComputedFields(
            *qryOutdoorProducts,
            [this] {
                std::vector<std::unique_ptr<db::TField>> fields;
                fields.push_back(CalculatedField("ratio", db::ftFloat));
                static_cast<db::TFloatField&>(*fields.back()).DisplayFormat = "0.0 %";
                fields.push_back(CalculatedField("priceDiscounted", db::ftCurrency));
                // FMoneyFormat is read when the query opens, so this handler gives the column a
                // changed format only at the next opening.
                static_cast<db::TFloatField&>(*fields.back()).DisplayFormat = FMoneyFormat;
                return fields;
            },
            FormatNominalCapacities);
    };
    qryOutdoorProducts->OnCalcFields = [this](db::TDataSet*) { qryOutdoorProductsCalcFields(); };
    MoneyFields.push_back({qryOutdoorProducts, {"priceDiscounted"}});
}

// ---- Posting the panels ---------------------------------------------------------------------------

void TfrmMain::dbiCUPropBeforePost() {
    // Keeps the length within 0 to 5: -2 becomes 0, 7.5 becomes 5 and 3.2 stays. The test is
    // written as !(x >= 0) because a NaN fails every comparison and so becomes 0 too, where x < 0
    // would let it through.
    db::TField* length = dbiCUProp->FieldByName("mainSubLength");
    if (!(length->AsFloat() >= 0))
        length->SetAsFloat(0);
    else if (length->AsFloat() > 5)
        length->SetAsFloat(5);
}

void TfrmMain::PostOutdoorProperties() {
    PostPanelRow(*dbiCUProp);
}

void TfrmMain::PostIndoorProperties() {
    PostPanelRow(*dbiIndoorProp);
}

void TfrmMain::PostPipeProperties() {
    // A pipe's length has a lower bound only, with no upper one as for mainSubLength. The
    // correction is skipped when the row has no pending change, so it never starts an edit by
    // itself.
    PostPanelRow(*dbiPipeProp, [this] {
        db::TField* length = dbiPipeProp->FieldByName("Length");
        if (!(length->AsFloat() >= 0)) length->SetAsFloat(0);
    });
}

void TfrmMain::dbiPipePropAfterPost() {
    ReopenRefrigerantQuery();
    RefreshDiagramAndLimits(true);
    FModified = true;
}

void TfrmMain::edCUPropHeightExit() {
    PostOutdoorProperties();
}

// Does what a posted pipe row does, with the height limits checked first and the height difference
// shown last. CurrentSystemID gives 0 when there is no system row.
void TfrmMain::dbiCUPropAfterPost() {
    CheckHeightLimits();
    ReopenRefrigerantQuery();
    RefreshDiagramAndLimits(true);
    FModified = true;
    ShowMainSubHeightDifference(CurrentSystemID());
}

// Runs while the new row is still being inserted, so the columns are set without an Edit and are
// stored when the row is posted.
void TfrmMain::dbiSystemAfterInsert() {
    UpdateRefrigerantSelection();
    dbiSystem->FieldByName("ratio")->SetAsInteger(130);
    for (const char* column : {"mainSubLength", "SubHeight", "MainHeight"}) dbiSystem->FieldByName(column)->SetAsFloat(0);
}

// ---- The outdoor products ---------------------------------------------------------------------------

void TfrmMain::qryOutdoorProductsCalcFields() {
    // Both columns exist only once AfterOpen has added them. A calculation without them has
    // nothing to fill and must not raise an error, hence FindField and the null test.
    db::TField* ratio = qryOutdoorProducts->FindField("ratio");
    db::TField* price = qryOutdoorProducts->FindField("priceDiscounted");
    if (ratio == nullptr || price == nullptr) return;
    const db::TField* unitSize = qryOutdoorProducts->FieldByName("UnitSize");
    // A null size is handed on as nullopt, not as 0, and a product without a ratio shows an empty
    // cell instead of 0 %.
    const std::optional<double> value = ProductCapacityRatio(
        FTotalIndoorCapacity, unitSize->IsNull() ? std::nullopt : std::optional<double>(unitSize->AsFloat()));
    if (value)
        ratio->SetAsFloat(*value);
    else
        ratio->Clear();
    // The price is discounted as a whole number of ten-thousandths: 12.34 becomes 123400 and the
    // result is divided by 10000 again. It is rounded, not cut off, since a product such as 12.34
    // * 10000.0 can land just below the whole number.
    const int64_t list = std::llround(qryOutdoorProducts->FieldByName("TradeCUPrice")->AsFloat() * 10000.0);
    const int64_t discounted = DiscountedProductPrice(list, ProjectDiscount("discount1"), ProjectDiscount("discount2"),
                                                      PriceMode);
    price->SetAsFloat(static_cast<double>(discounted) / 10000.0);
}

// ---- Keys and commands --------------------------------------------------------------------------------

void TfrmMain::FormKeyUp(bool ctrlHeld) {
    // The flag takes over the state as it is handed in, so releasing another key while Ctrl stays
    // down does not clear it.
    FCtrlDown = ctrlHeld;
}

void TfrmMain::TBItem17Click() {
    if (frmAbout != nullptr) frmAbout->Show();
}

}  // namespace selector
