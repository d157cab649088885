// The main window's printing family: the quotation printout laid out through the print-layout
// engine, the print job's and the preview's events, and the PDF export of the previewed pages.
#include <algorithm>
#include <cassert>
#include <cmath>

#include "platform/db/dataset.h"
#include "platform/db/fields.h"
#include "platform/db/mem_data.h"
#include "selector/output/print_layout.h"
#include "selector/shell/globals.h"
#include "selector/shell/main_window.h"
#include "selector/shell/summary_prices.h"

namespace selector {

namespace {

// Columns of the quotation, inches from the left margin.
constexpr float kQtyWidth = 0.39f;
constexpr float kQtyHeadWidth = 0.4f;
// The columns leave gaps for neighbouring text: location ends at 0.49 + 1.24 = 1.73, before the
// description at 1.85, which ends at 1.85 + 3.27 = 5.12, before the unit price heading at 5.19.
// Widening one column means moving those to its right.
constexpr float kLocationX = 0.49f;
constexpr float kLocationWidth = 1.24f;
constexpr float kDescriptionX = 1.85f;
constexpr float kDescriptionWidth = 3.27f;
constexpr float kUnitPriceRight = 5.87f;
constexpr float kUnitPriceHeadX = 5.19f;
constexpr float kUnitPriceHeadWidth = 0.73f;
constexpr float kTotalHeadX = 5.98f;
constexpr float kTotalHeadWidth = 0.91f;

// Passed to PrnBeginDoc for the four margins and subtracted again in QuotationRule, so both places
// must keep using the same value.
constexpr float kQuotationMargin = 0.5f;

// A 0.1 mm line across the printable width on the current position.
void QuotationRule() {
    // PrnGetY(true) counts from the canvas origin, while PrnLine with relative set adds the
    // margins itself. Taking the top margin off first keeps it from counting twice: at 2.0 the
    // line is given 1.5 and lands on 2.0 again.
    const float y = PrnGetY(true);
    PrnLine(true, 0, y - kQuotationMargin, PrnPrintableWidth(), y - kQuotationMargin, 0.1f);
}

// Column heads, item rows and totals share this test, so a price column never appears with a
// heading but no amounts, or the reverse.
bool QuotationShowsPrices() {
    return PriceMode != pmNoPrices;
}

std::string QuotationHeaderText(const TfrmMain& form, db::TDataSet* header, const char* field) {
    // Without a project header row the texts are empty, and the quotation is still laid out with
    // its headings.
    if (header == nullptr || !header->Active() || header->IsEmpty()) return "";
    const db::TField& value = *header->FieldByName(field);
    // A date as the General page's date edit shows it.
    return value.DataType == db::ftDate ? form.DateText(value) : value.AsString();
}

// The dataset's controls suspended while the scope runs, resumed at its end, also on an error.
class QuotationControlsOff {
public:
    explicit QuotationControlsOff(db::TDataSet& dataSet) : DataSet(dataSet) { DataSet.DisableControls(); }
    ~QuotationControlsOff() { DataSet.EnableControls(); }
    QuotationControlsOff(const QuotationControlsOff&) = delete;
    QuotationControlsOff& operator=(const QuotationControlsOff&) = delete;

private:
    db::TDataSet& DataSet;
};

}  // namespace

std::string TfrmMain::QuotationMoneyFormat(const std::string& country, const std::string& symbol) {
    // For Germany the symbol follows the amount without a space; elsewhere it stands in front with
    // one. The two decimals are fixed, so zero shows as 0.00.
    if (country == "GERMANY") return "###,###,###,##0.00" + symbol;
    return symbol + " ###,###,###,##0.00";
}

std::string TfrmMain::ProjectSummaryTotalText() {
    return db::FormatFloat(FMoneyFormat, CurrencyValue(ProjectSummaryTotal(*tbProjectSummary)), FMoneySeparators);
}

// ---- File, Print Quotation ------------------------------------------------------------------------

void TfrmMain::TBItem12Click() {
    // The order matters: the layout reads the summary rows, and the preview replays the finished
    // layout. The rebuild callback lays out again from the same summary without building it anew.
    BuildProjectSummary();
    BuildQuotationPrint();
    if (PreviewWindow1 != nullptr) PrnShowPreview(*PreviewWindow1, [this] { BuildQuotationPrint(); });
    Screen.SetCursor(TCursor::crDefault);
}

// Can run repeatedly, as the preview does after a printer change: PrnBeginDoc empties the item
// list, so a new run replaces the old pages instead of adding to them. The sections follow one
// another down the page, starting where the previous one left the position.
void TfrmMain::BuildQuotationPrint() {
    assert(PrintJob1 != nullptr && "the window gives the print job before the first printout");
    PrnBeginDoc(*PrintJob1, true, kQuotationMargin, kQuotationMargin, kQuotationMargin, kQuotationMargin);
    // Must come after PrnBeginDoc, which resets the spacing to 1.3.
    PrnSetLineSpacing(1.0f);
    PrintQuotationHeader();
    PrintQuotationColumnHeads();
    PrintQuotationLines();
    PrintQuotationTotals();
    PrnEndDoc();
}

void TfrmMain::PrintQuotationHeader() {
    PrnSetFont("Times New Roman", 30);
    // The position is the bottom of a text line, so the title starts one line height down. The 30
    // point font has to be set before, because the height is measured with it.
    PrnSetY(true, PrnLineHeight());
    PrnText(1, GetTranslatedText(12), "L", 0, -1, false);

    // Back to the top, so that the company details stand at the right beside the title and not
    // below it.
    PrnSetY(true, 0);
    PrnSetFont("Arial", 9);
    const float right = PrnPrintableWidth();
    const std::string company[] = {FCompany.Name,  FCompany.Address1, FCompany.Address2, FCompany.Address3,
                                   FCompany.PCode, FCompany.Country,  FCompany.TelNo,    FCompany.FaxNo,
                                   FCompany.EMail, FCompany.Web};
    bool first = true;
    for (const std::string& line : company) {
        // Mode 2 advances a line before writing; the first entry uses mode 1 to stay on the
        // position just set.
        PrnText(first ? 1 : 2, line, "R", right, -1, false);
        first = false;
    }
    PrnAdvanceLines(1.5f);
    QuotationRule();

    PrnSetFont("Arial", 9);
    PrnSetFontStyle("BU");
    PrnAdvanceLines(3);
    // An absolute position, to be restored with PrnSetY(false, ...): the flags of the two calls
    // have opposite senses, and mixing them up would shift the blocks by the top margin.
    const float blocksTop = PrnGetY(true);

    db::TDataSet* header = tbProjectHeader;
    struct Block {
        float X;
        int Heading;
        std::vector<const char*> Fields;
    };
    const Block blocks[] = {
        {0, 35, {"CustName", "CustAdd1", "CustAdd2", "CustAdd3", "CustPCode", "ContactName", "ContactTelNo"}},
        {2.5f, 16, {"SiteDescription", "SiteAdd1", "SiteAdd2", "SiteAdd3", "SitePCode", "SiteContact", "SiteContacttelNo"}},
        {5.5f, 15, {"Title", "ProjectDate"}},
    };
    float lowest = blocksTop;
    for (const Block& block : blocks) {
        // The first block uses the position, font and style set above. Later ones must return to
        // the common top and switch bold underline on again, since the block before ended in plain
        // style.
        if (&block != &blocks[0]) {
            PrnSetY(false, blocksTop);
            PrnSetFont("Arial", 9);
            PrnSetFontStyle("BU");
        }
        PrnText(1, GetTranslatedText(block.Heading), "L", block.X, -1, false);
        PrnSetFontStyle("");
        PrnAdvanceLines(0.5f);
        for (const char* field : block.Fields) PrnText(2, QuotationHeaderText(*this, header, field), "L", block.X, -1, false);
        // The last block has two fields against seven in the others, so its end is not the lowest
        // point. Continuing from there would print the column heads over the first two blocks.
        lowest = std::max(lowest, PrnGetY(true));
    }
    PrnSetY(false, lowest);
}

// Also called after a page break in the item rows. It leaves the font bold, so the caller must set
// the style it needs next.
void TfrmMain::PrintQuotationColumnHeads() {
    PrnSetFont("Arial", 9);
    PrnSetFontStyle("");
    PrnSetFont("Arial", 9);
    PrnSetFontStyle("B");
    PrnAdvanceLines(1.85f);
    QuotationRule();
    PrnAdvanceLines(1.25f);
    PrnText(1, GetTranslatedText(13), "C", 0, kQtyHeadWidth, false);
    PrnText(1, GetTranslatedText(14), "L", kLocationX, -1, false);
    PrnText(1, GetTranslatedText(20), "L", kDescriptionX, -1, false);
    if (QuotationShowsPrices()) {
        PrnText(1, GetTranslatedText(19), "C", kUnitPriceHeadX, kUnitPriceHeadWidth, false);
        PrnText(1, GetTranslatedText(18), "C", kTotalHeadX, kTotalHeadWidth, false);
    }
    PrnAdvanceLines(0.2f);
    QuotationRule();
    PrnAdvanceLines(0.5f);
}

void TfrmMain::PrintQuotationLines() {
    PrnSetFont("Arial", 9);
    PrnSetFontStyle("");
    db::TdxMemData& summary = *tbProjectSummary;
    // With no rows the column heads and the totals section are still printed.
    if (!summary.Active() || summary.IsEmpty()) return;
    const QuotationControlsOff off(summary);
    const std::string moneyFormat = QuotationMoneyFormat(FCountry, FCurrencySymbol);
    const auto money = [&](const char* field) {
        return db::FormatFloat(moneyFormat, summary.FieldByName(field)->AsFloat(), FMoneySeparators);
    };
    for (summary.First(); !summary.Eof(); summary.Next()) {
        // Advancing before the test makes it check the bottom of the row about to be written; the
        // cells then use mode 1 to share that line.
        PrnAdvanceLines(1);
        if (PrnGetY(true) > PrnPrintableHeight()) {
            QuotationRule();
            PrnNewPage();
            PrnSetFont("Arial", 9);
            PrnSetFontStyle("B");
            PrintQuotationColumnHeads();
            PrnSetFont("Arial", 9);
            PrnSetFontStyle("");
            // Repeats the advance from the top of the loop, since the new page and its heads have
            // moved the position.
            PrnAdvanceLines(1);
        }
        // The quantity is centred in its column but never cut: a wide number runs over its edges.
        const std::string qty = summary.FieldByName("Qty")->AsString();
        // (Right-aligned at the centre plus half its width: a left edge left of the margin would
        // read as "centre on the page".)
        PrnText(1, qty, "R", (kQtyWidth + PrnTextWidth(qty)) / 2, -1, false);
        PrnText(1, summary.FieldByName("Location")->AsString(), "L", kLocationX, kLocationWidth, false);
        PrnText(1, summary.FieldByName("Description")->AsString(), "L", kDescriptionX, kDescriptionWidth, false);
        if (QuotationShowsPrices()) {
            // Right-aligned with two fixed decimals, so the amounts line up. Row totals end at the
            // same right edge as the grand total.
            PrnText(1, money("costEachDiscounted"), "R", kUnitPriceRight, -1, false);
            PrnText(1, money("totalCostDiscounted"), "R", PrnPrintableWidth(), -1, false);
        }
    }
}

void TfrmMain::PrintQuotationTotals() {
    PrnSetFont("Arial", 9);
    PrnSetFontStyle("B");
    PrnAdvanceLines(1);
    QuotationRule();
    PrnAdvanceLines(1.25f);
    if (QuotationShowsPrices()) PrnText(1, ProjectSummaryTotalText(), "R", PrnPrintableWidth(), -1, false);
    PrnAdvanceLines(0.2f);
    QuotationRule();
    PrnAdvanceLines(0.5f);
}

// ---- The print job's and the preview's events ---------------------------------------------------------

void TfrmMain::BindPrintEvents() {
    // The handlers capture this window, so it must outlive the job and the preview or be unbound
    // from them first.
    if (PrintJob1 != nullptr) {
        PrintJob1->OnDraw = [this](int page, PrintCanvas& canvas) { PrintJob1Draw(page, canvas); };
        PrintJob1->OnPrinterSetupChange = [this] { PrintJob1PrinterSetupChange(); };
    }
    if (PreviewWindow1 != nullptr) {
        PreviewWindow1->OnShow = [this] { PreviewWindow1Show(); };
        PreviewWindow1->OnUserButton = [this] { ExportPreviewToPDF(); };
    }
}

void TfrmMain::PrintJob1Draw(int page, PrintCanvas& canvas) {
    // Items are stored in inches and scaled by the job's resolution at drawing time: at 600 pixels
    // per inch the 0.5 margin becomes 300 pixels.
    PrnRenderPage(page, canvas, PrintJob1->PixelsPerInchX(), PrintJob1->PixelsPerInchY());
}

void TfrmMain::PreviewWindow1Show() {
    PreviewWindow1->SetSize(600, 600);
    PreviewWindow1->SetCaption(GetTranslatedText(74));
}

void TfrmMain::PrintJob1PrinterSetupChange() {
    // The flag is raised before closing, because PrnShowPreview checks it once the modal window
    // returns, to decide whether to lay out and show again.
    PrnDocument().RebuildPreview = true;
    if (PreviewWindow1 != nullptr) PreviewWindow1->Close();
}

void TfrmMain::ExportPreviewToPDF() {
    TFileDialog dialog;
    dialog.Filter = "Adobe Acrobat Files (.pdf)|*.pdf";
    dialog.DefaultExt = "pdf";
    dialog.Title = "Export print as PDF";
    if (!View().SaveFileDialog(dialog)) return;
    assert(OnExportPDF && PrintJob1 != nullptr);
    const bool portrait = PrintJob1->Portrait();
    // The page sides swap with the orientation. A false result is reported to the user, whereas
    // cancelling the file dialog ends quietly above.
    if (!OnExportPDF(dialog.FileName, 1440, 1440, portrait ? 8.5f : 11.7f, portrait ? 11.7f : 8.5f))
        View().MessageDlg("The file \"" + dialog.FileName + "\" cannot be written. PDF Export is not possible.", mtError,
                          mbOK);
}

}  // namespace selector
