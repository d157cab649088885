// The window's grids as the spreadsheet exports read them, and the exports' host: the desktop's
// opener, the record texts' conversion, the grids by name.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "selector/output/office_tools.h"

class QWidget;

namespace selector {

class TGroupedDataSetModel;
class TfrmMain;

// The model's rows as an export reads them: the group field as a hidden first column, then the
// shown columns in `order` (the model's column numbers as the grid shows them left to right; none:
// the model's order), widths in pixels by field name, 64 when not given; the groups in the model's
// order with their rows; the footer's totals under their columns.
TExportGrid ReadGroupedGrid(const TGroupedDataSetModel& model, const std::map<std::string, int>& widths,
                            std::vector<int> order = {});

// Opens the file with the desktop's program for its type; false when there is none or it failed.
bool OpenWithDesktop(const std::string& path);

// The form's exports on this window: files opened with `open`, record texts converted with the
// program's code page, the grouped grids found among the window's children by name, and the
// advanced kit list's grid made over its memList (sections in ascending order, case ignored).
void InstallOfficeHost(TfrmMain& form, QWidget* window, std::function<bool(const std::string&)> open = OpenWithDesktop);

}  // namespace selector
