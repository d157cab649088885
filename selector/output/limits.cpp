// The installation limits of the current system: the refresh that rebuilds the diagram and shows
// the lengths its walk summed, the height checks, and the rows of the Info page they fill.
#include "selector/output/limits.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "engine/components/query.h"
#include "engine/components/table.h"
#include "platform/db/fields.h"
#include "selector/output/diagram_state.h"
#include "selector/pipework/pipework.h"
#include "selector/shell/globals.h"
#include "selector/shell/main_window.h"

namespace selector {

// The rows must stay in the order of TLimitIndex, because the checks reach them by that index, as
// in rows[liAbove]. A new row needs its enumerator at the same position.
std::vector<TLimitRow> DesignedLimitRows() {
    const auto row = [](const char* edit, const char* caption, const char* unit, const char* text, double limit) {
        TLimitRow made;
        made.Edit = edit;
        made.Caption = caption;
        made.UnitCaption = unit;
        made.CaptionText = text;
        made.Limit = limit;
        return made;
    };
    return {
        row("edMaxRunFromOutdoor", "labelOutdoorRun", "",
            "Maximum run from outdoor unit to any indoor unit (limit=100m)", 100),
        row("edMaxRunFrom", "labelIndoorRun", "", "Maximum run from first branch to any indoor unit (limit=40m)", 40),
        row("edEquiv", "lbMaxEquiv", "lbEquiv_Metres", "Maximum equivalent length (limit=175m)", 175),
        row("edTotalExt", "lbTotalExt", "lbTotalExt_Metres", "Total pipe extension (limit=300m)", 300),
        row("edMaxAbove", "Label54", "", "Maximum indoor unit height above outdoor unit (limit=40m)", 40),
        row("edMaxBelow", "Label58", "", "Maximum indoor unit height below outdoor unit (limit=50m)", 50),
        row("edMaxHeightDiff", "labelHeightDiff", "", "Maximum height difference between indoor units (limit=15m)",
            15),
        row("edMaxMainSubHDiff", "lbMaxMainSubHDiff", "Label53",
            "Height difference between main and sub outdoor units (limit=5m)", 5),
    };
}

std::string LimitText(double value) {
    return db::FormatFloat("0.00", value);
}

// The unrounded value is compared, and only a value strictly above the limit is over. With a limit
// of 100, 100 is within, while 100.004 is shown as 100.00 and is still red.
void SetLimitValue(TLimitRow& row, double value, std::optional<int> within) {
    row.Value = LimitText(value);
    row.Over = value > row.Limit;
    row.Colour = row.Over ? std::optional<int>(clLimitRed) : within;
}

bool HasLongPipeLimits(std::string_view model) {
    return model.find("RE3") != std::string_view::npos || model.find("RV3") != std::string_view::npos;
}

namespace {

void ReplaceFirst(std::string& text, std::string_view from, std::string_view to) {
    const size_t at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), to);
}

}  // namespace

// Works in both directions because the row keeps its caption between refreshes: after a long-limit
// system the 150 must turn back into 100. A caption that already names the limit in force, or
// holds neither number, comes back unchanged.
std::string RunLimitCaption(std::string caption, bool longLimits) {
    if (longLimits) {
        ReplaceFirst(caption, "100m", "150m");
        ReplaceFirst(caption, "100 m", "150 m");
    } else {
        ReplaceFirst(caption, "150m", "100m");
        ReplaceFirst(caption, "150 m", "100 m");
    }
    return caption;
}

// Heights of -5, 3 and 12 with the outdoor unit at 4 give 8 above, 9 below and 17 between.
THeightValues HeightValues(const std::vector<double>& unitHeights, double outdoorHeight) {
    THeightValues values;
    // With no heights there is no lowest or highest element to read, so the zeros are returned at
    // once.
    if (unitHeights.empty()) return values;
    const auto [lowest, highest] = std::minmax_element(unitHeights.begin(), unitHeights.end());
    values.Above = *highest > outdoorHeight ? *highest - outdoorHeight : 0;
    values.Below = *lowest < outdoorHeight ? outdoorHeight - *lowest : 0;
    values.Between = *highest - *lowest;
    return values;
}

std::string MainSubText(double mainHeight, double subHeight) {
    // Rounded half up at the second decimal of the decimal value.
    return db::FormatFloat("0.00", std::fabs(mainHeight - subHeight));
}

// ---- The main window's members --------------------------------------------------------------------

namespace {

std::string LimitsStr(int value) {
    return std::to_string(value);
}

// A height that was not entered counts as 0, so such a unit still takes part in the comparisons.
double HeightField(const db::TDataSet& data, const char* field) {
    const db::TField* value = data.FieldByName(field);
    return value->IsNull() ? 0.0 : value->AsFloat();
}

// The hourglass while a check runs (unless it shows already), the cursor as it was afterwards, also
// on error.
class THourglass {
public:
    THourglass() : Previous(Screen.Cursor()) {
        if (Previous != TCursor::crHourGlass) Screen.SetCursor(TCursor::crHourGlass);
    }
    ~THourglass() {
        if (Screen.Cursor() != Previous) Screen.SetCursor(Previous);
    }
    // Not copyable, since a copy would put the cursor back when it is destroyed, while the check
    // is still running.
    THourglass(const THourglass&) = delete;
    THourglass& operator=(const THourglass&) = delete;

private:
    TCursor Previous;
};

}  // namespace

const std::vector<TLimitRow>& TfrmMain::LimitRows() {
    return DiagramState().Limits;
}

void TfrmMain::CreateLimitsComponents() {
    for (size_t i = 0; i < DesignedLimitRows().size(); ++i)
        AddControl(DesignedLimitRows()[i].Caption, TControlClass::TLabel, [this, i](const std::string& text) {
            DiagramState().Limits[i].CaptionText = text;
            if (OnLimitsChanged) OnLimitsChanged();
        });
}

// Lays out the diagram, then fills the limit rows from what the layout measured. The order
// matters: the lengths are known only after LayoutDiagram, and the extent must be final before
// SizePaintBox.
void TfrmMain::RefreshDiagramAndLimits(bool keepSelection) {
    if (FLoading || FRecalculating) return;
    THourglass hourglass;
    TPipework::TComponentsScope set(PipeworkState());
    // Reset before the layout so that lengths from the previous refresh do not carry over into
    // this one.
    FFarthestRun = 0;
    FFarthestEquivalentLength = 0;
    FTotalExtension = 0;
    const float firstLength = LayoutDiagram(keepSelection);

    TDiagramState& state = DiagramState();
    std::vector<TLimitRow>& rows = state.Limits;
    const bool longLimits = HasLongPipeLimits(state.Model);
    TLimitRow& run = rows[liOutdoorRun];
    run.CaptionText = RunLimitCaption(run.CaptionText, longLimits);
    // The limit is set before the value, because SetLimitValue compares against it: a run of 120 m
    // is over at 100 but within at 150.
    run.Limit = longLimits ? 150 : 100;
    SetLimitValue(run, FFarthestRun);
    // The run from the first branch is the farthest run less the first length. A run of 62 m with
    // a first length of 10 m gives 52 m, which is over the 40 m limit.
    SetLimitValue(rows[liIndoorRun], FFarthestRun - firstLength);

    CheckHeightLimits();
    ShowMainSubHeightDifference(CurrentSystemID());

    // These two rows apply to the long-limit models only. For other models they are hidden and
    // keep their old values, so read them only while visible.
    rows[liEquivalent].Visible = rows[liTotalExtension].Visible = longLimits;
    if (longLimits) {
        SetLimitValue(rows[liEquivalent], FFarthestEquivalentLength);
        SetLimitValue(rows[liTotalExtension], FTotalExtension);
        // The note is added to the display list, and the extent is widened to its measured text
        // plus 100 so that it fits. With no measuring function the width counts as 0.
        if (FFarthestEquivalentLength > 90) {
            TDrawObject note;
            note.objectType = otLimitNote;
            state.Diagram.Append(std::move(note));
            const int width = MeasureDiagramText ? MeasureDiagramText(GetTranslatedText(85)) : 0;
            FDiagramExtent.X = std::max(FDiagramExtent.X, width + 100);
        }
    }

    SizePaintBox();
    FDiagramChanged = false;
    if (OnLimitsChanged) OnLimitsChanged();
}

// Recomputes the three indoor height rows from the database without laying out the diagram, so it
// can also run by itself after an edit.
void TfrmMain::CheckHeightLimits() {
    THourglass hourglass;
    TPipework::TComponentsScope set(PipeworkState());
    std::vector<TLimitRow>& rows = DiagramState().Limits;
    const std::string id = LimitsStr(CurrentSystemID());
    std::vector<double> heights;
    {
        auto units = set->Query("SELECT height AS h FROM unit WHERE system=" + id);
        for (; !units->Eof(); units->Next()) heights.push_back(HeightField(*units, "h"));
    }
    {
        auto system = set->Query("SELECT * FROM system WHERE ID = " + id);
        // If the system row is not found, the above and below rows keep their earlier values, as
        // there is no outdoor height to compare with.
        if (!system->Eof()) {
            const THeightValues values = HeightValues(heights, HeightField(*system, "mainheight"));
            SetLimitValue(rows[liAbove], values.Above);
            SetLimitValue(rows[liBelow], values.Below);
        }
    }
    // The difference between indoor units does not depend on the outdoor height, so 0 is passed
    // and only Between is used.
    SetLimitValue(rows[liHeightDifference], HeightValues(heights, 0).Between);
    if (OnLimitsChanged) OnLimitsChanged();
}

void TfrmMain::ShowMainSubHeightDifference(int systemID) {
    TLimitRow& row = DiagramState().Limits[liMainSub];
    // Hidden first, so a missing system or any type other than RT1B leaves the row hidden.
    row.Visible = false;
    auto system = NewQuery({"SELECT * FROM system WHERE ID=" + LimitsStr(systemID)});
    system->Open();
    if (!system->Eof() && system->FieldByName("SystemType")->AsString() == "RT1B") {
        const double mainHeight = HeightField(*system, "mainHeight");
        const double subHeight = HeightField(*system, "subHeight");
        row.Visible = true;
        row.Value = MainSubText(mainHeight, subHeight);
        // Compared before rounding, as in SetLimitValue: a difference of 5.004 is shown as 5.00
        // but is over the limit of 5.
        row.Over = std::fabs(mainHeight - subHeight) > row.Limit;
        row.Colour = row.Over ? clLimitRed : clLimitBlack;
    }
    if (OnLimitsChanged) OnLimitsChanged();
}

// Saved indoor properties can change a height, so the height rows are checked again; the pipe
// lengths are not recalculated here.
void TfrmMain::dbiIndoorPropAfterPost() {
    CheckHeightLimits();
    FModified = true;
}

}  // namespace selector
