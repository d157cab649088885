// The advanced kit list: a purchasing list of the current system (branch kits, the outdoor unit's
// joint kit, HR boxes, header kits, every pipe run, the runs of equal sizes with their lengths, the
// length per pipe diameter) built in the in-memory table memList and written to a workbook cell by
// cell. The form is made by the main window at its first use and never shown; the window layer
// gives its grid, a grid grouped by section over memList.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "selector/shell/forms.h"

namespace db {
class TdxMemData;
}  // namespace db

namespace kavori {
class TKAVORIQuery;
class TKAVORITable;
}  // namespace kavori

namespace selector {
class TfrmMain;
class TWorkbookWriter;
struct TExportGrid;
}  // namespace selector

namespace kitlist {

// The joint kit of a combined outdoor unit: RE3 and RV3 units of 2 or 3 modules have one; empty
// for every other unit.
std::string JointKit(std::string_view systemType, std::string_view model);

class TForm1 : public selector::TForm {
public:
    TForm1(selector::TfrmMain& main, selector::TFormView& view);
    ~TForm1() override;

    // The grid's design widths in pixels.
    static constexpr int kDetailsWidth = 420;
    static constexpr int kLenWidth = 105;

    // memList filled for the current system of the main window.
    void BuildKitList();
    // The pipe size's name: Imperial with imperial units outside GERMANY, else SI, followed by
    // " in" or " mm" with `withUnit`; "?" when pipeSizes has no such ID.
    std::string PipeSizeName(int pipeSize, bool withUnit);
    // The SQL of the six queries for the current system.
    void BuildGasQuery();
    void BuildLiquidQuery();
    void BuildSuctionQuery();
    void BuildDischargeQuery();
    void BuildPairsQuery();
    void BuildPipesQuery();
    // qryPairs' `unique`: gas*liquid*suction*discharge.
    void qryPairsCalcFields();
    // The grid dxDBGrid6 into a workbook: "Kit List".
    int ExportKitList();
    // The grid into a new workbook temp/Advanced Kit List.xlsx with a sheet named after the title,
    // which is then opened. Returns the first row written, or -1 after an error (its message
    // shown): a workbook that cannot be made gives the "initialize" message, a failing write the
    // "export" message (what was written is saved and opened).
    int ExportGridToWorksheet(const std::string& title, const selector::TExportGrid& grid,
                              const std::string& currencySymbol, int columnOffset, int rowOffset, bool headers,
                              bool fill);
    // The grid's columns and rows into the sheet, rows and columns counted from 1 after the
    // offsets; the first row written.
    int WriteGrid(const selector::TExportGrid& grid, selector::TWorkbookWriter& app, const std::string& currencySymbol,
                  int columnOffset, int rowOffset, bool headers, bool fill);
    void CloseQueries();

    // ID (auto-increment), section (string 100), details (string 70), len (float, "0.00 m").
    db::TdxMemData* memList = nullptr;
    kavori::TKAVORITable* tbLkUpPipesize = nullptr;
    kavori::TKAVORIQuery* qryPipes = nullptr;
    kavori::TKAVORIQuery* qryPairs = nullptr;
    kavori::TKAVORIQuery* qryDiamGas = nullptr;
    kavori::TKAVORIQuery* qryDiamLiquid = nullptr;
    kavori::TKAVORIQuery* qryDiamSuction = nullptr;
    kavori::TKAVORIQuery* qryDiamDischarge = nullptr;

    // The unit word ("in" or "mm") and the texts of the build under way (21 to 24, 53 to 59).
    std::string FUnit;
    std::string FText[60];
    // The running totals in metres: pipe runs, pairs and triples, diameters.
    float FPipeRunTotal = 0;
    float FPairsTotal = 0;
    float FDiameterTotal = 0;
    // The title of the sheet written last.
    std::string FSheetTitle;

private:
    selector::TfrmMain& Main;
    // The query's SQL from `lines`, made as every statement of the window is.
    void SetLines(kavori::TKAVORIQuery& query, const std::vector<std::string>& lines);
    std::string SystemID() const;
    void Append(const std::string& section, const std::string& details, const double* len);
    // The total line of a section (compared without case) into row `q`; the other sections
    // write nothing.
    void WriteTotalLine(selector::TWorkbookWriter& app, const std::string& section, int q);
};

}  // namespace kitlist
