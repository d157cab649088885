// Spreadsheet output of the selector: workbooks written as .xlsx files, a grid's rows written to
// one, and the clean-up of worksheet names. No spreadsheet program is driven: a workbook is written
// into the temp folder beside the program and then opened with the desktop's own program through
// the opener the window layer gives.
#pragma once

#include <compare>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/fields.h"

namespace selector {

class TFormView;

// `name` without the characters : \ / ? * [ ] that a worksheet name may not hold.
std::string CleanSheetName(std::string_view name);

// The look of one cell. A cell's format replaces its column's, so it names everything it shows.
struct TCellFormat {
    enum TAlign : uint8_t { alGeneral, alLeft, alRight };
    bool Bold = false;
    // Points; 0 for the workbook's default.
    int FontSize = 0;
    // A solid silver (0xC0C0C0) fill with a black font.
    bool Fill = false;
    TAlign Align = alGeneral;
    // The number format ("@" text, "#,##0.00"); empty for General.
    std::string NumberFormat;
    auto operator<=>(const TCellFormat&) const = default;
};

// A writer failed: its own text.
class TWorkbookError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One workbook of one worksheet, written cell by cell. Rows and columns count from 0; texts are
// UTF-8. Every call raises TWorkbookError with the writer's text when it fails.
class TWorkbookWriter {
public:
    virtual ~TWorkbookWriter() = default;
    virtual void AddSheet(const std::string& name) = 0;
    // The column's width in characters and its format.
    virtual void SetColumn(int column, double width, const TCellFormat& format) = 0;
    virtual void WriteString(int row, int column, const std::string& text, const TCellFormat& format) = 0;
    virtual void WriteNumber(int row, int column, double value, const TCellFormat& format) = 0;
    // A cell with its format and no value.
    virtual void WriteBlank(int row, int column, const TCellFormat& format) = 0;
    // Writes the file; the workbook is finished either way.
    virtual void Close() = 0;
};

// The .xlsx writer of `path` (an existing file is replaced when the workbook is closed).
std::unique_ptr<TWorkbookWriter> NewXlsxWriter(const std::string& path);

// A grid as an export reads it: its columns in the grid's order (hidden ones too), its top-level
// nodes in the grid's order (a group with its rows, or a row of its own), and its footer.
struct TExportCell {
    bool Null = true;
    db::TFieldType Type = db::ftString;
    // The value of a number or date field.
    double Number = 0;
    // The text the grid shows, UTF-8.
    std::string Text;
};
struct TExportColumn {
    std::string Caption;  // UTF-8
    int Width = 64;       // pixels
    bool Hidden = false;
    db::TFieldType Type = db::ftString;
};
struct TExportNode {
    // A group node: its value in the grid's first grouping column (UTF-8) and its rows; a node
    // without children: one row.
    bool Group = false;
    std::string Text;
    std::vector<std::vector<TExportCell>> Rows;
};
struct TExportGrid {
    std::vector<TExportColumn> Columns;
    std::vector<TExportNode> Nodes;
    // The footer's totals by column; empty or Null cells where there is none.
    std::vector<TExportCell> Footer;
};

// The number format money is written with: the symbol (UTF-8) before the amount, after it for
// GERMANY, as the window shows money.
std::string CurrencyNumberFormat(const std::string& country, const std::string& symbol);

// A grid into a new workbook: the sheet named after the title (cleaned), row 1 the visible
// captions in bold, then in the grid's order each group's text in column A in bold followed by
// its rows, and the footer's totals under their columns. Numbers are written as numbers, money in
// `currencyFormat`; texts as texts.
void WriteGridWorkbook(TWorkbookWriter& writer, const std::string& title, const TExportGrid& grid,
                       const std::string& currencyFormat);

// What the exports need from the window layer: the desktop's opener, the conversion of record
// texts (Windows-1252) to UTF-8, the workbook writer (the .xlsx writer unless a test gives
// another) and the grids' rows. The window layer fills it.
struct TOfficeHost {
    std::function<bool(const std::string& path)> Open;
    std::function<std::string(std::string_view recordText)> ToUtf8;
    std::function<std::unique_ptr<TWorkbookWriter>(const std::string& path)> NewWriter = NewXlsxWriter;
    // The rows of the grid named `grid` as the window shows them.
    std::function<void(const std::string& grid, TExportGrid& into)> ReadGrid;
};

// The temp folder of the program folder ("<folder>temp/"), made with every missing level; raises
// TWorkbookError with the system's text when it cannot be made.
std::string MakeTempFolder(const std::string& programFolder);

// The messages of the exports.
extern const char* const kInitializeMessage;
extern const char* const kExportMessage;

}  // namespace selector
