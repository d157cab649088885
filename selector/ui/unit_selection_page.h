// The page Unit Selection of the main window: the systems grid with its toolbar and popup menu
// pmSystem, the system's summary, and the pages Refrigerant, Indoor (the selected units grouped by
// location, the location edit, the unit count, the unit popup, the indoor products and "Add Unit
// to System") and Outdoor (the outdoor products coloured by series and "Select"). Every control
// carries the form's name for it and runs the form's handler.
#pragma once

#include <QColor>
#include <QStyledItemDelegate>
#include <optional>

#include "selector/shell/main_window.h"

class QWidget;

namespace selector {

class TFormWindow;

// The page's controls in `window`, bound to the form's datasets and handlers.
QWidget* BuildUnitSelectionPage(TFormWindow& window, TfrmMain& form);

// The text colour of a cell of the outdoor products grid; none where the cell keeps its own (the
// highlight of a selected cell included).
std::optional<QColor> OutdoorCellTextColour(const TfrmMain& form, const QString& text, bool selected);

// Draws the outdoor products grid's cells in the colour of their series.
class TOutdoorCellDelegate : public QStyledItemDelegate {
public:
    TOutdoorCellDelegate(const TfrmMain& form, QObject* parent) : QStyledItemDelegate(parent), Form(form) {}

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;

private:
    const TfrmMain& Form;
};

}  // namespace selector
