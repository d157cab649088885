/*
 * Runs the repair of the listed tables one after another through the single component tb and
 * reports to the view. While RepairTable runs, tb's events call back into the form, which passes
 * log lines to the memo and percentages to the table bar; the overall bar moves once per table.
 * The view must have its controls ready before FormCreate, which already writes to them.
 */
#include "rebuild/rebuild_form.h"

#include <cmath>
#include <exception>
#include <utility>

namespace rebuild {

TForm1::TForm1(TForm1View& view, std::string programDir)
    : memTables(kRebuildTables.begin(), kRebuildTables.end()), View(view), ProgramDirValue(std::move(programDir)) {
    // The handlers capture this, so the form has to stay at one address; its copy operations are
    // deleted.
    tb.OnRepairProgress = [this](db::TComponent* sender, const std::string& step, int percentDone) {
        tbRepairProgress(sender, step, percentDone);
    };
    tb.OnRepairLog = [this](db::TComponent* sender, const std::string& logMessage) { tbRepairLog(sender, logMessage); };
}

void TForm1::FormCreate() {
    View.SetProgress("pbTable", 0);
    View.SetProgress("pbOverall", 0);
    View.SetLabelCaption("lbTot", std::to_string(memTables.size()));
}

void TForm1::RebuildTables() {
    View.ClearMemo();
    const int rows = static_cast<int>(memTables.size());
    if (rows == 0) return;
    View.SetProgress("pbOverall", 0);
    // Rounded to the nearest, halves to even (the default rounding mode): 17 tables give 6.
    const int step = static_cast<int>(std::nearbyint(100.0 / rows));
    int failures = 0;
    int overall = 0;
    std::string folder = ProgramDirValue;
    if (folder.empty() || folder.back() != '/') folder += '/';
    View.SetCursor(TCursor::crHourGlass);
    try {
        tb.SetDatabaseName(folder + "Data");
        for (int row = 1; row <= rows; ++row) {
            // The component is reused, so a table left open by the previous pass is closed before
            // the name changes.
            if (tb.Active()) tb.Close();
            const std::string& name = memTables[static_cast<size_t>(row - 1)];
            tb.SetTableName(name);
            try {
                if (!tb.RepairTable(true)) ++failures;
            } catch (const std::exception& e) {
                // A failing table is counted and logged here, so the loop still reaches the next
                // one.
                ++failures;
                View.AppendMemoLine("Repair of " + name + " failed.");
                View.AppendMemoLine(std::string("reason: ") + e.what());
            }
            // Rounded steps rarely add up to 100, so the last table sets it: 17 tables reach 96
            // after 16 steps of 6, then 100.
            overall = row == rows ? 100 : overall + step;
            View.SetProgress("pbOverall", overall);
            View.AppendMemoLine("");
        }
    } catch (...) {
        // Reached when the database name, a close or the view throws: the cursor is restored
        // before the caller sees the exception, and the result labels keep their old text.
        View.SetCursor(TCursor::crDefault);
        throw;
    }
    View.SetLabelCaption("lbFailure", std::to_string(failures));
    View.SetLabelCaption("lbSucc", std::to_string(rows - failures));
    View.SetCursor(TCursor::crDefault);
    View.ShowInformation("Rebuild complete");
}

void TForm1::tbRepairLog(db::TComponent*, const std::string& logMessage) {
    View.AppendMemoLine(logMessage);
}

void TForm1::tbRepairProgress(db::TComponent*, const std::string&, int percentDone) {
    SetTableProgress(percentDone);
}

void TForm1::SetTableProgress(int percent) {
    View.SetProgress("pbTable", percent);
}

void TForm1::tb2RepairLog(db::TComponent*, const std::string& logMessage) {
    View.AppendMemoLine(logMessage);
}

void TForm1::tb3RepairLog(db::TComponent*, const std::string& logMessage) {
    View.AppendMemoLine(logMessage);
}

void TForm1::tb2RepairProgress(db::TComponent*, const std::string&, int percentDone) {
    SetTableProgress(percentDone);
}

void TForm1::tb3RepairProgress(db::TComponent*, const std::string&, int percentDone) {
    SetTableProgress(percentDone);
}

}  // namespace rebuild
