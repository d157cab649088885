#include "selector/ui/summary_page.h"

#include <QEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeView>
#include <cassert>
#include <functional>
#include <string_view>

#include "platform/db/mem_data.h"
#include "selector/ui/data_model.h"
#include "selector/ui/qt_base.h"

namespace selector {

namespace {

// The keys '+' and '-' typed on the grid go to the form's key handler, except on a group row,
// where they change nothing (the table stays on the row chosen before).
class TSummaryKeys : public QObject {
public:
    TSummaryKeys(QWidget* window, TfrmMain& form, TDBGroupedGrid* grid)
        : QObject(grid), Window(window), Form(form), Grid(grid) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) return QObject::eventFilter(watched, event);
        const QString text = static_cast<QKeyEvent*>(event)->text();
        if (text != "+" && text != "-") return QObject::eventFilter(watched, event);
        const QModelIndex current = Grid->Tree()->currentIndex();
        if (current.isValid() && Grid->Model()->DataRow(current) < 0) return true;
        char key = text.at(0).toLatin1();
        RunHandler(Window, [this, &key] { Form.dxDBGrid12KeyPress(key); });
        return true;
    }

private:
    QWidget* Window;
    TfrmMain& Form;
    TDBGroupedGrid* Grid;
};

}  // namespace

TDBGroupedGrid* BuildSummaryGrid(QWidget* window, TfrmMain& form, QWidget* parent) {
    auto* grid = new TDBGroupedGrid(form.tbProjectSummary, "SystemName", parent);
    grid->setObjectName("dxDBGrid12");
    grid->Model()->SetOrder(true);
    QTreeView* tree = grid->Tree();
    tree->installEventFilter(new TSummaryKeys(window, form, grid));
    // After the grid has moved the table: a group row leaves no accessory command; a data row
    // (the one chosen before included, which moves nothing) sets them by its kind.
    QObject::connect(tree->selectionModel(), &QItemSelectionModel::currentRowChanged, grid,
                     [window, &form, grid](const QModelIndex& current) {
                         if (!current.isValid()) return;  // a reload: the table's row stands
                         RunHandler(window, [&] {
                             if (grid->Model()->DataRow(current) < 0)
                                 form.dxDBGrid12GroupRowChosen();
                             else
                                 form.tbProjectSummaryAfterScroll();
                         });
                     });
    // Qty leads, whatever the order of the table's fields; the location is as wide as its texts, the
    // description takes the room left; a group row's system name spans the row (group rows show
    // no sums).
    const auto arrange = [grid] {
        TGroupedDataSetModel& model = *grid->Model();
        QTreeView* view = grid->Tree();
        QHeaderView* header = view->header();
        const int qty = model.ColumnOf("Qty");
        if (qty >= 0 && header->visualIndex(qty) != 0) header->moveSection(header->visualIndex(qty), 0);
        const int description = model.ColumnOf("Description");
        if (description >= 0) header->setSectionResizeMode(description, QHeaderView::Stretch);
        // A location shows whole ("Not yet placed").
        const int location = model.ColumnOf("Location");
        if (location >= 0) header->setSectionResizeMode(location, QHeaderView::ResizeToContents);
        for (int group = 0; group < model.GroupCount(); ++group) view->setFirstColumnSpanned(group, QModelIndex(), true);
    };
    grid->Tree()->header()->setStretchLastSection(false);
    arrange();
    QObject::connect(grid->Model(), &TGroupedDataSetModel::Reloaded, grid, arrange);
    form.OnExpandSummaryGrid = [tree] { tree->expandAll(); };
    return grid;
}

void ConnectSummaryCommands(QWidget* window, TfrmMain& form, QWidget* page) {
    const auto button = [window, page](const char* name, std::function<void()> handler) {
        auto* control = page->findChild<QPushButton*>(name);
        assert(control != nullptr && "a button of the summary page");
        QObject::connect(control, &QPushButton::clicked, window, [window, handler] { RunHandler(window, handler); });
    };
    button("btnAddAccessory", [&form] { form.TBItem15Click(); });
    button("btnEditItem", [&form] { form.btnEditPartClick(); });
    button("btnDeleteItem", [&form] { form.btnDeletePartClick(); });
    for (const char* name : {"edDiscount1", "edDiscount2"}) {
        auto* edit = page->findChild<QLineEdit*>(name);
        assert(edit != nullptr && "a discount edit of the summary page");
        const bool first = std::string_view(name) == "edDiscount1";
        // Connected after the edit's binding, which posts the typed value when the focus leaves.
        QObject::connect(edit, &QLineEdit::editingFinished, window, [window, &form, first] {
            RunHandler(window, [&form, first] { first ? form.edDiscount1Exit() : form.edDiscount2Exit(); });
        });
    }
}

void SetSummaryFooter(TDBGroupedGrid& grid, const TfrmMain& form) {
    grid.Model()->SetSummaries({{"totalCostDiscounted", "", form.FMoneyFormat}});
}

}  // namespace selector
