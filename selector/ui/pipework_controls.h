// What the main window shows of the pipework's charge and outdoor candidates: the showing of the
// page Refrigerant, the candidate figures on the page Outdoor (the running-at figure in the form's
// colour, the ratio edit).
#pragma once

#include <QColor>
#include <optional>

#include "selector/shell/main_window.h"

class QTabWidget;
class QWidget;

namespace selector {

class TFormWindow;

// Showing the page `page` of `properties` runs tabSheetRefrigShow.
void AttachRefrigerantPage(TFormWindow& window, TfrmMain& form, QTabWidget* properties, QWidget* page);

// The ratio edit (bound to the system's ratio) and the figures edTotalIndoorCap,
// edOutdoorRunningAt and edMinOutdoor above the outdoor products of `outdoorPage`.
void AddOutdoorCandidateControls(TFormWindow& window, TfrmMain& form, QWidget* outdoorPage);

}  // namespace selector
