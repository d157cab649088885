/*
 * Copies a grouped grid's model into the plain grid structure that the spreadsheet exports take,
 * and gives the form's export host its callbacks. The host asks for a grid by name; the reader
 * finds that grid's column order and widths, or builds a model just for the export, and passes
 * them to ReadGroupedGrid. The callbacks hold the form by reference and the window by pointer, so
 * both must outlive their use.
 */
#include "selector/ui/grid_export.h"

#include <QDesktopServices>
#include <QHeaderView>
#include <QTreeView>
#include <QUrl>
#include <QWidget>
#include <algorithm>

#include "platform/db/mem_data.h"
#include "selector/output/advanced_kit_list.h"
#include "selector/shell/main_window.h"
#include "selector/ui/data_model.h"
#include "selector/ui/text_codec.h"

namespace selector {

// Cell 0 belongs to the hidden group column, so the column order[n] ends up in cell n + 1 of
// Columns, rows and footer alike. Each number in `order` must be a column of the model, since its
// field is read directly.
TExportGrid ReadGroupedGrid(const TGroupedDataSetModel& model, const std::map<std::string, int>& widths,
                            std::vector<int> order) {
    TExportGrid grid;
    grid.Columns.push_back({"", 0, true, db::ftString});
    if (order.empty())
        for (int c = 0; c < model.columnCount(); ++c) order.push_back(c);
    for (const int c : order) {
        const db::TField* field = model.FieldAt(c);
        const auto width = widths.find(field->FieldName);
        grid.Columns.push_back({model.headerData(c, Qt::Horizontal).toString().toStdString(),
                                width == widths.end() ? 64 : width->second, false, field->DataType});
    }
    for (int g = 0; g < model.rowCount(); ++g) {
        const QModelIndex group = model.index(g, 0);
        TExportNode node;
        node.Group = true;
        node.Text = model.data(group).toString().toStdString();
        for (int r = 0; r < model.rowCount(group); ++r) {
            std::vector<TExportCell> cells(1);
            for (const int c : order) {
                const QModelIndex index = model.index(r, c, group);
                TExportCell cell;
                cell.Type = model.FieldAt(c)->DataType;
                cell.Text = model.data(index).toString().toStdString();
                // An empty text counts as null, whatever NumberAt gives for the cell.
                cell.Null = cell.Text.empty();
                cell.Number = model.NumberAt(index);
                cells.push_back(std::move(cell));
            }
            node.Rows.push_back(std::move(cells));
        }
        grid.Nodes.push_back(std::move(node));
    }
    const QStringList footer = model.FooterTexts();
    int i = 0;
    for (const TGroupedDataSetModel::TSummary& summary : model.SummaryList()) {
        const int column = model.ColumnOf(summary.FieldName);
        const auto at = std::find(order.begin(), order.end(), column);
        if (at != order.end()) {
            // With order {2, 0, 3}, a summary on column 3 is found at offset 2 and goes to cell 3
            // of the four in Columns. The footer gets its size only here, so it stays empty when
            // no summarised column is shown.
            grid.Footer.resize(grid.Columns.size());
            TExportCell& cell = grid.Footer[static_cast<size_t>(at - order.begin()) + 1];
            cell.Null = false;
            cell.Type = model.FieldAt(column)->DataType;
            cell.Number = model.Total(summary.FieldName);
            cell.Text = footer.value(i).toStdString();
        }
        // Counted for summaries left out too, or the later ones would take the wrong footer text.
        ++i;
    }
    return grid;
}

bool OpenWithDesktop(const std::string& path) {
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path)));
}

void InstallOfficeHost(TfrmMain& form, QWidget* window, std::function<bool(const std::string&)> open) {
    TOfficeHost& host = form.OfficeHost();
    host.Open = std::move(open);
    host.ToUtf8 = [](std::string_view text) { return FromWin1252(text).toStdString(); };
    host.ReadGrid = [&form, window](const std::string& name, TExportGrid& into) {
        if (name == "dxDBGrid6") {
            // The advanced kit list's grid is never shown: made for the export.
            TGroupedDataSetModel model(form.Form1().memList, "section");
            model.SetOrder(true);
            into = ReadGroupedGrid(model, {{"details", kitlist::TForm1::kDetailsWidth},
                                           {"len", kitlist::TForm1::kLenWidth}});
            return;
        }
        const auto* grid = window->findChild<TDBGroupedGrid*>(QString::fromStdString(name));
        if (grid == nullptr) throw TWorkbookError("The grid " + name + " cannot be exported.");
        // The columns as the grid shows them, left to right.
        const QHeaderView* header = grid->Tree()->header();
        std::map<std::string, int> widths;
        std::vector<int> order;
        // Walks the positions on screen: if column 2 was dragged to the front, logicalIndex(0) is
        // 2 and `order` starts with 2.
        for (int visual = 0; visual < grid->Model()->columnCount(); ++visual) {
            const int c = header->logicalIndex(visual);
            if (c < 0 || header->isSectionHidden(c)) continue;
            widths[grid->Model()->FieldAt(c)->FieldName] = header->sectionSize(c);
            order.push_back(c);
        }
        into = ReadGroupedGrid(*grid->Model(), widths, std::move(order));
    };
}

}  // namespace selector
