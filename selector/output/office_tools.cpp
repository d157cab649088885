/*
 * Writes an export grid into one .xlsx worksheet through libxlsxwriter and reports failures as
 * TWorkbookError. WriteGridWorkbook knows just the abstract writer: it adds the sheet, sets widths
 * and captions, walks nodes and footer downwards with one running row, and closes. The concrete
 * writer turns library error codes into exceptions and shares formats between cells. A sheet must
 * be added before columns or cells are written, and the target file is not written until Close.
 */
#include "selector/output/office_tools.h"

#include <xlsxwriter.h>

#include <filesystem>
#include <map>
#include <system_error>

namespace selector {

const char* const kInitializeMessage =
    "An error occured whilst trying to initialize Microsoft Excel,\rPlease check your installation.";
const char* const kExportMessage =
    "An error occured whilst trying to export the data into\rMicrosoft Excel, Please check your installation.";

// Works byte by byte, which leaves UTF-8 sequences whole because the dropped characters are all
// ASCII. "A/B: 1*" becomes "AB 1". The length is not limited here; AddSheet's validation rejects a
// name the library finds too long.
std::string CleanSheetName(std::string_view name) {
    std::string clean;
    for (char c : name)
        if (std::string_view(":\\/?*[]").find(c) == std::string_view::npos) clean += c;
    return clean;
}

namespace {

class TXlsxWriter : public TWorkbookWriter {
public:
    explicit TXlsxWriter(const std::string& path) : Book(workbook_new(path.c_str())) {
        if (Book == nullptr) throw TWorkbookError(path + ": the workbook cannot be created");
    }
    ~TXlsxWriter() override {
        // A workbook given up on is freed unwritten: a file of that name stays as it was.
        if (Book != nullptr) lxw_workbook_free(Book);
    }

    // Validated first because the library's check gives a specific error text, while a failed add
    // gives just a null pointer. The new sheet becomes the target of the later calls.
    void AddSheet(const std::string& name) override {
        Check(workbook_validate_sheet_name(Book, name.c_str()));
        Sheet = workbook_add_worksheet(Book, name.c_str());
        if (Sheet == nullptr) throw TWorkbookError("the worksheet \"" + name + "\" cannot be added");
    }
    void SetColumn(int column, double width, const TCellFormat& format) override {
        Check(worksheet_set_column(CheckedSheet(), static_cast<lxw_col_t>(column), static_cast<lxw_col_t>(column),
                                   width, Format(format)));
    }
    void WriteString(int row, int column, const std::string& text, const TCellFormat& format) override {
        Check(worksheet_write_string(CheckedSheet(), static_cast<lxw_row_t>(row), static_cast<lxw_col_t>(column),
                                     text.c_str(), Format(format)));
    }
    void WriteNumber(int row, int column, double value, const TCellFormat& format) override {
        Check(worksheet_write_number(CheckedSheet(), static_cast<lxw_row_t>(row), static_cast<lxw_col_t>(column),
                                     value, Format(format)));
    }
    // The library ignores a blank cell without a format, so a default TCellFormat leaves no cell
    // here.
    void WriteBlank(int row, int column, const TCellFormat& format) override {
        Check(worksheet_write_blank(CheckedSheet(), static_cast<lxw_row_t>(row), static_cast<lxw_col_t>(column),
                                    Format(format)));
    }
    void Close() override {
        lxw_workbook* book = Book;
        // Cleared before the close because workbook_close frees the workbook even when it reports
        // an error; the destructor would otherwise free it a second time.
        Book = nullptr;
        Check(workbook_close(book));
    }

private:
    static void Check(lxw_error error) {
        if (error != LXW_NO_ERROR) throw TWorkbookError(lxw_strerror(error));
    }
    // The sheet belongs to the workbook and dies with it, so a closed Book makes Sheet unusable
    // even though the pointer is still set.
    lxw_worksheet* CheckedSheet() const {
        if (Sheet == nullptr || Book == nullptr) throw TWorkbookError("the workbook has no worksheet");
        return Sheet;
    }
    // One format per combination, made at its first use.
    lxw_format* Format(const TCellFormat& format) {
        if (format == TCellFormat{}) return nullptr;
        // One lookup serves both cases: a new key gets a null placeholder that is filled in below,
        // a known key returns the format made earlier.
        auto [at, added] = Formats.try_emplace(format, nullptr);
        if (!added) return at->second;
        lxw_format* made = workbook_add_format(Book);
        if (format.Bold) format_set_bold(made);
        if (format.FontSize > 0) format_set_font_size(made, format.FontSize);
        if (format.Fill) {
            format_set_pattern(made, LXW_PATTERN_SOLID);
            format_set_bg_color(made, 0xC0C0C0);
            format_set_font_color(made, LXW_COLOR_BLACK);
        }
        if (format.Align == TCellFormat::alLeft) format_set_align(made, LXW_ALIGN_LEFT);
        if (format.Align == TCellFormat::alRight) format_set_align(made, LXW_ALIGN_RIGHT);
        if (!format.NumberFormat.empty()) format_set_num_format(made, format.NumberFormat.c_str());
        at->second = made;
        return made;
    }

    lxw_workbook* Book;
    lxw_worksheet* Sheet = nullptr;
    // The workbook owns the formats; these pointers are valid as long as Book is.
    std::map<TCellFormat, lxw_format*> Formats;
};

// Date types fall to the default, so a date cell goes out as the text the grid shows, even if its
// Number is filled.
bool IsExportNumberType(db::TFieldType type) {
    switch (type) {
        case db::ftSmallint:
        case db::ftInteger:
        case db::ftWord:
        case db::ftFloat:
        case db::ftCurrency:
        case db::ftAutoInc:
        case db::ftLargeint:
            return true;
        default:
            return false;
    }
}

}  // namespace

std::unique_ptr<TWorkbookWriter> NewXlsxWriter(const std::string& path) {
    return std::make_unique<TXlsxWriter>(path);
}

// Gives a positive and a negative section parted by a semicolon. The symbol is quoted so that its
// letters are not read as format codes: "kr" gives "kr" #,##0.00;-"kr" #,##0.00, and for GERMANY
// the quoted symbol follows the amount in both sections.
std::string CurrencyNumberFormat(const std::string& country, const std::string& symbol) {
    std::string quoted = "\"";
    for (char c : symbol) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    quoted += "\"";
    if (country == "GERMANY") return "#,##0.00 " + quoted + ";-#,##0.00 " + quoted;
    return quoted + " #,##0.00;-" + quoted + " #,##0.00";
}

void WriteGridWorkbook(TWorkbookWriter& writer, const std::string& title, const TExportGrid& grid,
                       const std::string& currencyFormat) {
    writer.AddSheet(CleanSheetName(title));
    // The sheet column of each grid column; -1 for a hidden one.
    std::vector<int> sheetColumn;
    int visible = 0;
    // Hidden columns take no sheet column, so the visible ones close up: visible, hidden, visible
    // gives 0, -1, 1.
    for (const TExportColumn& column : grid.Columns) sheetColumn.push_back(column.Hidden ? -1 : visible++);

    TCellFormat bold;
    bold.Bold = true;
    TCellFormat money;
    money.NumberFormat = currencyFormat;
    int row = 0;
    for (size_t c = 0; c < grid.Columns.size(); ++c) {
        if (sheetColumn[c] < 0) continue;
        // Integer division turns pixels into whole characters: 64 pixels give 9.
        writer.SetColumn(sheetColumn[c], grid.Columns[c].Width / 7, {});
        writer.WriteString(row, sheetColumn[c], grid.Columns[c].Caption, bold);
    }
    // Writes at the current row, which the caller must have stepped first. Surplus cells beyond
    // the grid's columns are ignored, Null cells stay untouched, and the cell's own type, not the
    // column's, decides between number and text.
    const auto writeRow = [&](const std::vector<TExportCell>& cells) {
        for (size_t c = 0; c < cells.size() && c < grid.Columns.size(); ++c) {
            const TExportCell& cell = cells[c];
            if (sheetColumn[c] < 0 || cell.Null) continue;
            if (IsExportNumberType(cell.Type))
                writer.WriteNumber(row, sheetColumn[c], cell.Number, cell.Type == db::ftCurrency ? money : TCellFormat{});
            else
                writer.WriteString(row, sheetColumn[c], cell.Text, {});
        }
    };
    for (const TExportNode& node : grid.Nodes) {
        // Captions hold row 0, so every later line steps the row before writing. A first group
        // with two rows puts its text on row 1 and the rows on 2 and 3; a group without rows still
        // gets its text.
        if (node.Group) writer.WriteString(++row, 0, node.Text, bold);
        for (const std::vector<TExportCell>& cells : node.Rows) {
            ++row;
            writeRow(cells);
        }
    }
    // A footer that is empty or all Null adds no row.
    bool footer = false;
    for (const TExportCell& cell : grid.Footer) footer = footer || !cell.Null;
    if (footer) {
        ++row;
        writeRow(grid.Footer);
    }
    writer.Close();
}

std::string MakeTempFolder(const std::string& programFolder) {
    const std::string folder = programFolder + "temp/";
    std::error_code error;
    // An existing folder is no error but makes the call return false, so the error code is tested
    // and not the result.
    std::filesystem::create_directories(folder, error);
    if (error) throw TWorkbookError(folder + ": " + error.message());
    return folder;
}

}  // namespace selector
