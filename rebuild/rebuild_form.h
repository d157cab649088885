// The rebuild program's one window without a window system: rebuild::TForm1 holds the table list,
// the table component that repairs each table of the Data folder and the handlers of the window.
// It reaches its window only through a TForm1View; rebuild/ui implements the view with Qt, the
// tests with a view that records what the form did.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "engine/components/table.h"

namespace rebuild {

// The tables the program repairs, in this order (control is not used by the selector).
inline constexpr std::array<std::string_view, 17> kRebuildTables = {
    "branch", "branchItems", "branchPipe", "control",   "header", "HR",        "kitPrices", "kesmain",     "parts",
    "pipe",   "pipeSizes",   "system",     "translate", "unit",   "userParts", "wire",      "wiringSystem"};

// The mouse cursor over the program.
enum class TCursor { crDefault, crHourGlass };

// The window of TForm1. Controls are named as the form's components.
class TForm1View {
public:
    virtual ~TForm1View() = default;

    // The caption of a label ("lbTot", "lbSucc", "lbFailure").
    virtual void SetLabelCaption(const std::string& name, const std::string& text) = 0;
    // The position of a progress bar ("pbTable", "pbOverall"), shown at once.
    virtual void SetProgress(const std::string& name, int position) = 0;
    // Memo1: emptied, or one line added at the end.
    virtual void ClearMemo() = 0;
    virtual void AppendMemoLine(const std::string& line) = 0;
    virtual void SetCursor(TCursor cursor) = 0;
    // An information box with an OK button.
    virtual void ShowInformation(const std::string& text) = 0;
};

class TForm1 {
public:
    // `programDir` is the folder of the program; the tables are in its folder Data.
    TForm1(TForm1View& view, std::string programDir);
    TForm1(const TForm1&) = delete;
    TForm1& operator=(const TForm1&) = delete;

    // Both bars at 0, lbTot the number of tables in the list.
    void FormCreate();
    void BitBtn1Click() { RebuildTables(); }
    // Repairs every table of the list with a forced index rebuild: a table whose repair found
    // anything, or that could not be repaired (the reason goes to the memo), counts as a failure
    // and the run goes on.
    void RebuildTables();

    // tb's events.
    void tbRepairLog(db::TComponent* sender, const std::string& logMessage);
    void tbRepairProgress(db::TComponent* sender, const std::string& step, int percentDone);
    // The table bar at `percent`, shown at once.
    void SetTableProgress(int percent);
    // Handlers of the window that no event is bound to.
    void tb2RepairLog(db::TComponent* sender, const std::string& logMessage);
    void tb3RepairLog(db::TComponent* sender, const std::string& logMessage);
    void tb2RepairProgress(db::TComponent* sender, const std::string& step, int percentDone);
    void tb3RepairProgress(db::TComponent* sender, const std::string& step, int percentDone);

    const std::string& ProgramDir() const { return ProgramDirValue; }

    // The table being repaired.
    kavori::TKAVORITable tb{nullptr};
    // The table list (memTables' tableName rows).
    std::vector<std::string> memTables;

private:
    TForm1View& View;
    std::string ProgramDirValue;
};

}  // namespace rebuild
