// The accessories database and its four price dialogs in Qt; the forms of shell/parts_db.h
// handle them.
#pragma once

#include <memory>
#include <string>

#include "selector/shell/parts_db.h"
#include "selector/ui/form_window.h"

namespace selector {

class TDBGroupedGrid;
class TfrmMain;

class TPartsDBWindow : public TFormWindow, public TGroupedGridView {
public:
    // Builds the pages, grids and buttons, makes the form and runs its FormCreate.
    TPartsDBWindow(TfrmMain& main, QWidget* parent = nullptr);
    ~TPartsDBWindow() override;
    TfrmPartsDB& Form() { return *PartsForm; }
    // "partsGrid", "QRGrid" or "kitGrid".
    TDBGroupedGrid* Grid(const std::string& name) const;

    // ---- TGroupedGridView
    std::vector<TGridNode> Nodes(const std::string& grid) override;
    void FocusNode(const std::string& grid, const std::vector<int>& path) override;
    void ExpandNode(const std::string& grid, const std::vector<int>& path) override;

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::unique_ptr<TfrmPartsDB> PartsForm;
};

// One window for each of the four dialogs: the rows of its fields, the discounted price last,
// OK and Cancel. Edits leave their changes pending in the row for the accessories database to post
// or cancel.
class TPartPriceDialogWindow : public TFormWindow {
public:
    enum TKind { NewEditPart, EditKesPart, NewEditKesmain, EditKitItem };
    TPartPriceDialogWindow(TKind kind, TfrmMain& main, TfrmPartsDB& parts, QWidget* parent = nullptr);
    ~TPartPriceDialogWindow() override;
    TPartPriceDialog& Form() { return *DialogForm; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    TKind Kind;
    std::unique_ptr<TPartPriceDialog> DialogForm;
    // The price edit of the unit dialog, bound anew to the field chosen for each showing.
    QWidget* PriceRow = nullptr;
    std::string BoundPriceField;
};

}  // namespace selector
