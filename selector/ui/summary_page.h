// The summary grid dxDBGrid12 of the page Project Summary and its commands: tbProjectSummary
// grouped by SystemName (groups in ascending order, all expanded), the columns Qty, Location,
// Description, Cost Each and Total Cost, the total cost summed in the footer in the money display
// format; the keys '+' and '-', the buttons under the grid and the discount edits run the form's
// handlers.
#pragma once

#include "selector/shell/main_window.h"

class QWidget;

namespace selector {

class TDBGroupedGrid;

// The grid in `parent`, its handlers' errors shown over `window`.
TDBGroupedGrid* BuildSummaryGrid(QWidget* window, TfrmMain& form, QWidget* parent);
// The buttons "btnAddAccessory", "btnEditItem", "btnDeleteItem" and the edits "edDiscount1" and
// "edDiscount2" below `page` run their handlers.
void ConnectSummaryCommands(QWidget* window, TfrmMain& form, QWidget* page);
// The footer's total in the form's money format (made by its creation).
void SetSummaryFooter(TDBGroupedGrid& grid, const TfrmMain& form);

}  // namespace selector
