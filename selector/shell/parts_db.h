// The accessories database: the country's standard parts with the user's own, the list prices of
// the indoor and outdoor units and the prices of branch kits, headers and HR boxes, edited in
// place in the Data folder's tables (editor mode, menu Tools) or picked into the project summary
// (picker mode). Four small dialogs edit one row each; the window posts or cancels the row after
// them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "selector/shell/forms.h"

namespace db {
class TDataSet;
}

namespace kavori {
class TKAVORITable;
class TKAVORIQuery;
}  // namespace kavori

namespace selector {

class TfrmMain;
class TfrmPartsDB;

// One node of a grouped grid as its window shows it: a group with its nodes, or a row with the
// texts of its ID and userPart columns. Path: the node's row numbers from the top level down.
struct TGridNode {
    std::vector<int> Path;
    bool IsGroup = false;
    std::string ID;
    std::string UserPart;
    std::vector<TGridNode> Children;
};

// The grouped grids of the window ("partsGrid", "QRGrid", "kitGrid"), walked node by node.
class TGroupedGridView {
public:
    virtual ~TGroupedGridView() = default;
    // The grid's top-level nodes, each with its nodes below it.
    virtual std::vector<TGridNode> Nodes(const std::string& grid) = 0;
    virtual void FocusNode(const std::string& grid, const std::vector<int>& path) = 0;
    virtual void ExpandNode(const std::string& grid, const std::vector<int>& path) = 0;
};

// Price after the two discounts in percent, through RoundTo2; the value passes through single
// precision before it is rounded (the dialogs' discounted price). Currency in, currency out.
int64_t SinglePrecisionDiscountedPrice(int64_t price, double discount1, double discount2);
// A discount of the settings as a number; a text that is no number counts as 0.
double DiscountOfText(const std::string& text);

// The dialogs: modal, OK closes with mrOK and Cancel with mrCancel; each edits the current row of
// its dataset through data-aware edits and checks nothing. The label "lblDiscountedPrice" and the
// edit "edDiscountedPrice" are hidden in price mode 2.
class TPartPriceDialog : public TForm {
public:
    TPartPriceDialog(const std::string& name, TfrmMain& main, TFormView& view, db::TDataSet& dataSet);
    void FormCreate();
    virtual void FormShow();
    // Shows the dialog; mrOK or mrCancel.
    int ShowModal();
    db::TDataSet& DataSet() const { return Data; }

protected:
    TfrmMain& Main;

private:
    db::TDataSet& Data;
};

// A user part: Category (pick edit "cmbCat": the categories of userParts and any new one typed),
// Model, Description, Price, [Discounted Price]. Caption text 75 (new) or 76 (edit), set by the
// caller.
class TfrmNewEditPart : public TPartPriceDialog {
public:
    TfrmNewEditPart(TfrmMain& main, TFormView& view, TfrmPartsDB& parts);
    void FormShow() override;

private:
    TfrmPartsDB& Parts;
};

// The price of a standard part: [Category], [Model], [Description], Price, [Discounted Price].
class TfrmEditKesPart : public TPartPriceDialog {
public:
    TfrmEditKesPart(TfrmMain& main, TFormView& view, TfrmPartsDB& parts);
};

// The list price of a unit: [Category], [Model], Price ("edPrice", on the field PriceField),
// [Discounted Price].
class TfrmNewEditKesmain : public TPartPriceDialog {
public:
    TfrmNewEditKesmain(TfrmMain& main, TFormView& view, TfrmPartsDB& parts);
    // "TradeFCPrice" or "TradeCUPrice", chosen by the caller before each showing; the window binds
    // edPrice to it when it is shown.
    std::string PriceField = "TradeFCPrice";
};

// "Edit Kit Item Price": [Item Type], [Model], Price, [Discounted Price].
class TfrmEditKitItem : public TPartPriceDialog {
public:
    TfrmEditKitItem(TfrmMain& main, TFormView& view, TfrmPartsDB& parts);
};

// "Accessories Database". Pages "tabSheet2" (units and kits) and "tabSheet1" (other parts); the
// buttons "btnOK", "btnCancel", "btnDone"; the parts toolbar "TBToolbar6" with "btnNew",
// "btnEdit", "btnDelete". The grids show the visible fields of their datasets: the parts grid
// Desc, Model and the price column (Price or discountedPrice, whichever is visible; neither in
// price mode 1); its rows are told apart by the hidden fields ID and userPart.
class TfrmPartsDB : public TForm {
public:
    TfrmPartsDB(TfrmMain& main, TFormView& view, TGroupedGridView& grids);
    ~TfrmPartsDB() override;

    // Picker mode (true) or editor mode; set by the caller before each showing.
    bool Picker = false;

    // The money format on every price field, the translation, the first page active.
    void FormCreate();
    // The toolbar and the price column by mode, then every dataset opened again.
    void FormShow();
    int ShowModal();

    // ---- Handlers --------------------------------------------------------------------------------
    // Delete is offered on user parts only.
    void qryPartsAfterScroll();
    // "New User Part", "Edit", "Delete User Part".
    void btnNewClick();
    void btnEditClick();
    void btnDeleteClick();
    // "Edit Price" on the units grid and on the kits grid.
    void TBItem1Click();
    void TBItem2Click();
    // A double click on the parts grid: in picker mode the part goes into the project summary.
    void partsGridDblClick();
    void btnDoneClick();

    // Every leaf below `node` whose ID and userPart texts are these is focused, and each group on
    // the way to one expanded; true when one was found.
    bool SelectNodeById(const std::string& grid, const TGridNode& node, const std::string& id,
                        const std::string& userPart);

    // The field the parts grid's price column shows; empty when the column is hidden.
    std::string PriceColField() const;

    // ---- Components on the Data folder -------------------------------------------------------
    std::unique_ptr<kavori::TKAVORIQuery> qryParts;
    std::unique_ptr<kavori::TKAVORIQuery> qryCategories;
    kavori::TKAVORITable* tbEditUserPart = nullptr;
    kavori::TKAVORITable* tbEditKesPart = nullptr;
    kavori::TKAVORITable* tbQR = nullptr;
    kavori::TKAVORITable* tbKitlist = nullptr;

    // The dialogs, given by their creator.
    TfrmNewEditPart* frmNewEditPart = nullptr;
    TfrmEditKesPart* frmEditKesPart = nullptr;
    TfrmNewEditKesmain* frmNewEditKesmain = nullptr;
    TfrmEditKitItem* frmEditKitItem = nullptr;

private:
    void qryPartsCalcFields();
    void EditPartCalcFields(db::TDataSet& dataSet);
    void tbQRCalcFields();
    void tbKitlistCalcFields();
    // The country's money format on these fields of the dataset.
    void SetMoneyFormat(db::TDataSet& dataSet, const std::vector<const char*>& fields);
    // The settings' discounts on a price.
    int64_t SettingsDiscounted(int64_t price) const;
    // qryParts opened again, on the row of that ID and kind, which the parts grid focuses.
    void ReopenPartsOn(const std::string& id, bool userPart);
    // Closed if open, then opened on the Data folder.
    void Reopen(db::TDataSet& dataSet);

    TfrmMain& Main;
    TGroupedGridView& Grids;
};

}  // namespace selector
