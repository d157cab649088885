/*
 * Builds a purchasing list for the main window's current system and writes it to a workbook.
 * BuildKitList comes first: it points the lookup table and the queries at the current data folder,
 * renews their SQL, fills memList section by section and leaves the translated texts and three
 * running totals in members. ExportKitList then reads the grid through the office host, and
 * ExportGridToWorksheet makes, fills, closes and opens the workbook. WriteGrid places the cells
 * and has WriteTotalLine pick a total by comparing each section heading with those translated
 * texts, so the grid and the members must come from the same build.
 */
#include "selector/output/advanced_kit_list.h"

#include <cctype>
#include <exception>
#include <memory>

#include "engine/components/query.h"
#include "engine/components/table.h"
#include "platform/db/mem_data.h"
#include "selector/output/office_tools.h"
#include "selector/pipework/pipe_rules.h"
#include "selector/shell/main_window.h"

namespace kitlist {

using selector::TCellFormat;
using selector::TExportCell;
using selector::TExportGrid;
using selector::TWorkbookWriter;

// The system type is compared exactly, case included. RE3 with 3 modules gives QI-48DX1DZ, RV3
// with 2 gives QI-32DX3DZ. BuildKitList takes the empty answer to mean that no row is added.
std::string JointKit(std::string_view systemType, std::string_view model) {
    const bool re3 = systemType == "RE3";
    if (!re3 && systemType != "RV3") return {};
    switch (selector::GetOutdoorModuleCount(model)) {
        case 2:
            return re3 ? "QI-32DX1DZ" : "QI-32DX3DZ";
        case 3:
            return re3 ? "QI-48DX1DZ" : "QI-48DX3DZ";
        default:
            return {};
    }
}

namespace {

// Null becomes empty text, so callers can join labels, models and sizes without testing each
// field.
std::string KitFieldText(const db::TField* field) {
    return field->IsNull() ? std::string() : field->AsString();
}

// The grid's font: 8 points, bold when asked.
TCellFormat KitSmallFont(bool bold = false) {
    TCellFormat format;
    format.Bold = bold;
    format.FontSize = 8;
    return format;
}

// Compares byte by byte. The casts are needed because std::tolower is undefined for a negative
// char, which bytes from 128 up can be.
bool KitSameText(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// The caller owns the field until it hands it to AddField, whose returned pointer the constructor
// uses for further settings.
std::unique_ptr<db::TField> KitNewField(const char* name, db::TFieldType type, int32_t size,
                                     db::TFieldKind kind = db::fkData) {
    std::unique_ptr<db::TField> field = db::CreateField(type, size);
    field->FieldName = name;
    field->FieldKind = kind;
    return field;
}

}  // namespace

// Each component is given this form as its owner, and the destructor here deletes none of them
// itself. No table or query is opened yet: BuildKitList does that.
TForm1::TForm1(selector::TfrmMain& main, selector::TFormView& view) : TForm("Form1", view), Main(main) {
    memList = new db::TdxMemData(this);
    memList->SetName("memList");
    memList->AddField(KitNewField("ID", db::ftAutoInc, 0))->Visible = false;
    memList->AddField(KitNewField("section", db::ftString, 100));
    memList->AddField(KitNewField("details", db::ftString, 70));
    static_cast<db::TFloatField*>(memList->AddField(KitNewField("len", db::ftFloat, 0)))->DisplayFormat = "0.00 m";

    tbLkUpPipesize = new kavori::TKAVORITable(this);
    tbLkUpPipesize->SetName("tbLkUpPipesize");
    tbLkUpPipesize->SetSessionName("kesSession");
    tbLkUpPipesize->SetDatabaseName(Main.DataFolder());
    tbLkUpPipesize->SetTableName("pipeSizes");
    const auto query = [this](const char* name) {
        auto* component = new kavori::TKAVORIQuery(this);
        component->SetName(name);
        component->SetSessionName("kesSession");
        return component;
    };
    qryPipes = query("qryPipes");
    qryPairs = query("qryPairs");
    qryDiamGas = query("qryDiamGas");
    qryDiamLiquid = query("qryDiamLiquid");
    qryDiamSuction = query("qryDiamSuction");
    qryDiamDischarge = query("qryDiamDischarge");
    // The fields of qryPairs are declared by hand because `unique` is calculated and has no column
    // in the SQL. The other names must match the SELECT lists of BuildPairsQuery.
    for (const char* name : {"liquid", "gas", "suction", "discharge"}) qryPairs->AddField(KitNewField(name, db::ftInteger, 0));
    qryPairs->AddField(KitNewField("TYP", db::ftString, 6));
    qryPairs->AddField(KitNewField("TotLength", db::ftFloat, 0));
    qryPairs->AddField(KitNewField("unique", db::ftString, 30, db::fkCalculated));
    qryPairs->OnCalcFields = [this](db::TDataSet*) { qryPairsCalcFields(); };
}

TForm1::~TForm1() = default;

// Read anew at each call, so every statement built follows the system that is current at that
// moment.
std::string TForm1::SystemID() const {
    return std::to_string(Main.CurrentSystemID());
}

// Only the SQL text is taken from the query that NewQuery makes. That query lives to the end of
// this statement, long enough for SetSQL to read the text.
void TForm1::SetLines(kavori::TKAVORIQuery& query, const std::vector<std::string>& lines) {
    query.SetSQL(Main.NewQuery(lines)->SQL().Text());
}

// One row per gas size with the summed length of its pipes. Null and 0 sizes are left out, so they
// never reach the diameter section. The three builders below do the same for their own columns and
// share the aliases pipeSize and TotLength, which lets BuildKitList read all four queries in one
// loop.
void TForm1::BuildGasQuery() {
    SetLines(*qryDiamGas, {"SELECT  gas AS pipeSize, \"Diameter\" AS TYP, Sum([Length]) AS TotLength FROM pipe",
                           "WHERE (NOT gas IS NULL) AND (gas>0)", "AND System=" + SystemID(), "GROUP BY pipeSize"});
}

void TForm1::BuildLiquidQuery() {
    SetLines(*qryDiamLiquid,
             {"SELECT  liquid AS pipeSize,\"Diameter\" AS TYP, Sum([Length]) AS TotLength FROM pipe",
              "WHERE (NOT liquid IS NULL) AND (liquid>0)", "AND System=" + SystemID(), "GROUP BY pipeSize"});
}

void TForm1::BuildSuctionQuery() {
    SetLines(*qryDiamSuction,
             {"SELECT  suction AS pipeSize, \"Diameter\" AS TYP, Sum([Length]) AS TotLength FROM pipe",
              "WHERE (NOT suction IS NULL) AND (suction>0)", "AND System=" + SystemID(), "GROUP BY pipeSize"});
}

void TForm1::BuildDischargeQuery() {
    SetLines(*qryDiamDischarge,
             {"SELECT discharge AS pipeSize,\"Diameter\" AS TYP, Sum([Length]) AS TotLength FROM pipe",
              "WHERE (NOT discharge IS NULL) AND (discharge>0)", "AND System=" + SystemID(), "GROUP BY pipeSize"});
}

// Splits the pipes into two kinds and sums the length for each combination of sizes. A pipe with
// gas, or with suction but no discharge, is a pair; the second SELECT takes all the others by
// excluding the IDs of the first, so no pipe is counted twice. Suction 5 with discharge 4 and no
// gas is a triple; suction 5 alone is a pair. If the pair condition changes, it must change in
// both places.
void TForm1::BuildPairsQuery() {
    // Added to both outer SELECTs. The inner list of IDs covers all systems, which does no harm
    // because the outer condition still limits the rows.
    const std::string system = "AND System=" + SystemID();
    SetLines(*qryPairs, {"SELECT liquid, gas, suction, discharge, \"Pair  \" AS TYP, Sum([Length]) AS TotLength",
                         "FROM pipe",
                         "WHERE",
                         "(NOT gas IS NULL OR ((NOT suction IS NULL) AND (discharge IS NULL)))",
                         system,
                         "GROUP BY liquid, gas, suction, discharge",
                         "UNION",
                         "SELECT liquid, gas, suction, discharge, \"Triple\" AS TYP, Sum([Length]) AS TotLength",
                         "FROM pipe WHERE ID NOT IN",
                         "(SELECT ID FROM pipe WHERE",
                         "(NOT gas IS NULL OR ((NOT suction IS NULL) AND (discharge IS NULL))))",
                         system,
                         "GROUP BY liquid, gas, suction, discharge"});
}

// Shortest runs first. The alias len is the column name that BuildKitList reads.
void TForm1::BuildPipesQuery() {
    SetLines(*qryPipes, {"SELECT id, gas, liquid, suction, discharge, [length] as len, label", "FROM pipe",
                         "WHERE System=" + SystemID(), "ORDER BY len"});
}

// Null sizes leave their place empty but keep the stars, so different combinations stay apart: gas
// 5 and liquid 3 alone give "5*3**", while suction 5 and liquid 3 give "*3*5*".
void TForm1::qryPairsCalcFields() {
    const auto text = [this](const char* name) { return KitFieldText(qryPairs->FieldByName(name)); };
    qryPairs->FieldByName("unique")->SetAsString(text("gas") + "*" + text("liquid") + "*" + text("suction") + "*" +
                                                 text("discharge"));
}

// Opens the lookup table when it is closed, so it also works before a build or after CloseQueries.
std::string TForm1::PipeSizeName(int pipeSize, bool withUnit) {
    if (!tbLkUpPipesize->Active()) tbLkUpPipesize->Open();
    // This early return skips the unit, so an unknown size is a bare "?" even with `withUnit`.
    if (!tbLkUpPipesize->Locate("ID", {db::Variant(int64_t{pipeSize})}, 0)) return "?";
    const bool imperial = Main.FImperial && !selector::IsGermany(Main.FCountry);
    std::string name = KitFieldText(tbLkUpPipesize->FieldByName(imperial ? "Imperial" : "SI"));
    if (withUnit) name += imperial ? " in" : " mm";
    return name;
}

// `len` is a pointer so that a missing length stays null in the row instead of turning into 0. The
// caller keeps ownership; the value is copied here.
void TForm1::Append(const std::string& section, const std::string& details, const double* len) {
    memList->Append();
    memList->FieldByName("section")->SetAsString(section);
    memList->FieldByName("details")->SetAsString(details);
    if (len != nullptr) memList->FieldByName("len")->SetAsFloat(*len);
    memList->Post();
}

// Needs memList's fields from the constructor and a current system in the main window. The order
// is texts, queries, reset, then rows, since the rows use the texts and the open queries.
void TForm1::BuildKitList() {
    FUnit = Main.FImperial && !selector::IsGermany(Main.FCountry) ? "in" : "mm";
    for (int number : {21, 22, 23, 24, 53, 54, 55, 56, 57, 58, 59}) FText[number] = Main.GetTranslatedText(number);
    memList->FieldByName("details")->DisplayLabel = Main.GetTranslatedText(51);
    memList->FieldByName("len")->DisplayLabel = Main.GetTranslatedText(52);

    const std::string n = SystemID();
    // The kit queries live for this build only.
    std::unique_ptr<kavori::TKAVORIQuery> branchKits = Main.NewQuery({"SELECT * FROM branchPipe WHERE system=" + n});
    std::unique_ptr<kavori::TKAVORIQuery> headerKits = Main.NewQuery({"SELECT * FROM header WHERE system=" + n});
    std::unique_ptr<kavori::TKAVORIQuery> hrBoxes = Main.NewQuery({"SELECT * FROM HR WHERE system=" + n});
    branchKits->Open();
    headerKits->Open();
    hrBoxes->Open();
    // Closed before the folder is set, because the main window's data folder may differ from the
    // one of the last build.
    tbLkUpPipesize->Close();
    tbLkUpPipesize->SetDatabaseName(Main.DataFolder());
    tbLkUpPipesize->Open();
    const struct {
        kavori::TKAVORIQuery* Query;
        void (TForm1::*Build)();
    } queries[] = {{qryPairs, &TForm1::BuildPairsQuery},           {qryDiamGas, &TForm1::BuildGasQuery},
                   {qryDiamLiquid, &TForm1::BuildLiquidQuery},     {qryDiamSuction, &TForm1::BuildSuctionQuery},
                   {qryDiamDischarge, &TForm1::BuildDischargeQuery}, {qryPipes, &TForm1::BuildPipesQuery}};
    // Each query is closed before its folder and SQL change and opened only once both are in
    // place. A query added to the array above gets the same treatment.
    for (const auto& entry : queries) {
        entry.Query->Close();
        entry.Query->SetDatabaseName(Main.DataFolder());
        (this->*entry.Build)();
        entry.Query->Open();
    }

    memList->Close();
    memList->Open();
    // The totals are members, so without this reset a second build would add its lengths to those
    // of the first.
    FPipeRunTotal = 0;
    FPairsTotal = 0;
    FDiameterTotal = 0;

    for (branchKits->First(); !branchKits->Eof(); branchKits->Next())
        Append(FText[53], KitFieldText(branchKits->FieldByName("Label")) + " " + KitFieldText(branchKits->FieldByName("branchKit")),
               nullptr);
    // The joint kit goes under the same section text, 53, as the branch kits, so the two are
    // listed together.
    const std::string joint = JointKit(Main.SystemText("systemType"), Main.SystemText("CUModelNo"));
    if (!joint.empty()) Append(FText[53], joint, nullptr);
    for (hrBoxes->First(); !hrBoxes->Eof(); hrBoxes->Next())
        Append(FText[56], KitFieldText(hrBoxes->FieldByName("Label")) + " " + KitFieldText(hrBoxes->FieldByName("model")), nullptr);
    for (headerKits->First(); !headerKits->Eof(); headerKits->Next())
        Append(FText[55], KitFieldText(headerKits->FieldByName("Label")) + " " + KitFieldText(headerKits->FieldByName("kit")),
               nullptr);

    // A null size is looked up as ID 0. When pipeSizes has no such ID the text is "?" followed by
    // the unit, for example "? mm". The unit is added here from FUnit, so PipeSizeName is asked
    // for the name alone.
    const auto size = [this](db::TDataSet& query, const char* column) {
        const db::TField* field = query.FieldByName(column);
        return PipeSizeName(field->IsNull() ? 0 : static_cast<int>(field->AsInteger()), false) + " " + FUnit;
    };
    // Liquid is always named; gas, suction and discharge only when they are set. With label A,
    // liquid 10 and gas 16 in mm, the details read "A", text 21, "10 mm - ", text 23, "16 mm".
    for (qryPipes->First(); !qryPipes->Eof(); qryPipes->Next()) {
        std::string details = KitFieldText(qryPipes->FieldByName("label")) + " " + FText[21] + " " + size(*qryPipes, "liquid");
        for (const auto& [column, word] : {std::pair{"gas", 23}, std::pair{"suction", 22}, std::pair{"discharge", 24}})
            if (!qryPipes->FieldByName(column)->IsNull()) details += " - " + FText[word] + " " + size(*qryPipes, column);
        const db::TField* length = qryPipes->FieldByName("len");
        const double len = length->IsNull() ? 0 : length->AsFloat();
        // A run without a length is listed with an empty length and counts as 0 in the total.
        Append(FText[54], details, length->IsNull() ? nullptr : &len);
        FPipeRunTotal += static_cast<float>(len);
    }

    for (qryPairs->First(); !qryPairs->Eof(); qryPairs->Next()) {
        // Liquid opens every line. A pair adds one more size, suction when gas is null and gas
        // otherwise; any other row adds both suction and discharge.
        std::string details = FText[21] + " " + size(*qryPairs, "liquid") + " - ";
        if (qryPairs->FieldByName("TYP")->AsString() == "Pair") {
            if (qryPairs->FieldByName("gas")->IsNull())
                details += FText[22] + " " + size(*qryPairs, "suction");
            else
                details += FText[23] + " " + size(*qryPairs, "gas");
        } else {
            details += FText[22] + " " + size(*qryPairs, "suction") + " - " + FText[24] + " " +
                       size(*qryPairs, "discharge");
        }
        const db::TField* total = qryPairs->FieldByName("TotLength");
        const double len = total->IsNull() ? 0 : total->AsFloat();
        Append(FText[57], details, total->IsNull() ? nullptr : &len);
        FPairsTotal += static_cast<float>(len);
    }

    // The gas query comes first and already has one row per size, so its rows go in without a
    // search. The later queries may meet a size that is already listed.
    bool first = true;
    for (kavori::TKAVORIQuery* query : {qryDiamGas, qryDiamLiquid, qryDiamSuction, qryDiamDischarge}) {
        for (query->First(); !query->Eof(); query->Next()) {
            const std::string name = PipeSizeName(static_cast<int>(query->FieldByName("pipeSize")->AsInteger()), true);
            const double len = query->FieldByName("TotLength")->IsNull() ? 0 : query->FieldByName("TotLength")->AsFloat();
            // Equal sizes from different columns share one row, matched by name within this
            // section. With 12.5 m of 16 mm gas pipe and 3 m of 16 mm liquid pipe, the row ends at
            // 15.5 m.
            if (!first && memList->Locate("section;details", {db::Variant(FText[58]), db::Variant(name)}, 0)) {
                memList->Edit();
                db::TField* field = memList->FieldByName("len");
                field->SetAsFloat((field->IsNull() ? 0 : field->AsFloat()) + len);
                memList->Post();
            } else {
                Append(FText[58], name, &len);
            }
            // Added for merged rows too. A run of 10 m with a gas and a liquid pipe counts 20 m
            // here but 10 m in the pipe run total.
            FDiameterTotal += static_cast<float>(len);
        }
        first = false;
    }
}

// Closes memList too, so the list has to be built again before the next export.
void TForm1::CloseQueries() {
    tbLkUpPipesize->Close();
    for (kavori::TKAVORIQuery* query : {qryPairs, qryDiamGas, qryDiamLiquid, qryDiamSuction, qryDiamDischarge, qryPipes})
        query->Close();
    memList->Close();
}

// The grid shows memList, so BuildKitList must have run before this.
int TForm1::ExportKitList() {
    TExportGrid grid;
    Main.OfficeHost().ReadGrid("dxDBGrid6", grid);
    // The currency symbol is passed as a single byte, not as UTF-8; WriteGrid converts it with the
    // host's ToUtf8. Both offsets are 0, so a successful export answers 1.
    return ExportGridToWorksheet("Kit List", grid, "\xA3", 0, 0, true, true);
}

// Three stages with their own error handling: making the workbook, writing it, then closing and
// opening it. Only a failure of the first stage leaves at once without opening anything; after a
// failing write the later stages still run.
int TForm1::ExportGridToWorksheet(const std::string& title, const TExportGrid& grid,
                                  const std::string& currencySymbol, int columnOffset, int rowOffset, bool headers,
                                  bool fill) {
    selector::TOfficeHost& host = Main.OfficeHost();
    FSheetTitle = selector::CleanSheetName(title);
    std::string path;
    std::unique_ptr<TWorkbookWriter> app;
    try {
        // The file name is fixed, so each export uses the same path.
        path = selector::MakeTempFolder(Main.ProgramFolder()) + "Advanced Kit List.xlsx";
        app = host.NewWriter(path);
        app->AddSheet(FSheetTitle);
    } catch (const std::exception&) {
        View().MessageDlg(selector::kInitializeMessage, selector::mtError, selector::mbOK);
        return -1;
    }
    // Stays -1 when WriteGrid throws, so the caller learns of the failure even though the partial
    // workbook is opened below.
    int result = -1;
    try {
        result = WriteGrid(grid, *app, currencySymbol, columnOffset, rowOffset, headers, fill);
    } catch (const std::exception&) {
        View().MessageDlg(selector::kExportMessage, selector::mtError, selector::mbOK);
    }
    // What was written is saved and shown, also after a failing write.
    try {
        app->Close();
    } catch (const selector::TWorkbookError& error) {
        View().MessageDlg(error.what(), selector::mtError, selector::mbOK);
        return -1;
    }
    // The file is opened only after Close has finished it. Open is a callback that may be unset,
    // so it is tested before the call.
    if (!host.Open || !host.Open(path)) {
        View().MessageDlg(selector::kInitializeMessage, selector::mtError, selector::mbOK);
        return -1;
    }
    return result;
}

// `section` comes from the grid as UTF-8, so the translated texts are converted before they are
// compared. Kit sections match none of the three and leave the row blank.
void TForm1::WriteTotalLine(TWorkbookWriter& app, const std::string& section, int q) {
    const selector::TOfficeHost& host = Main.OfficeHost();
    float total = 0;
    if (KitSameText(section, host.ToUtf8(FText[54])))
        total = FPipeRunTotal;
    else if (KitSameText(section, host.ToUtf8(FText[57])))
        total = FPairsTotal;
    else if (KitSameText(section, host.ToUtf8(FText[58])))
        total = FDiameterTotal;
    else
        return;
    // `q` counts from 1 and the writer from 0. The total goes into the second column, beside the
    // section heading's column.
    app.WriteString(q - 1, 1, host.ToUtf8(FText[59] + " " + db::FormatFloat("0.00", total) + " m"),
                    KitSmallFont());
}

// Sets up the columns and headings, then writes the nodes from top to bottom. `q` is the row used
// last, so each new row starts by raising it.
int TForm1::WriteGrid(const TExportGrid& grid, TWorkbookWriter& app, const std::string& currencySymbol,
                      int columnOffset, int rowOffset, bool headers, bool fill) {
    const selector::TOfficeHost& host = Main.OfficeHost();
    const int a = columnOffset;
    const int row = rowOffset + 1;
    // Rows and columns count from 1 here, from 0 in the writer.
    std::vector<TCellFormat> columnFormats(grid.Columns.size(), KitSmallFont());
    // `k` is the offset less the hidden columns met so far, which closes the gaps they would
    // leave. With offset 0 and the first of three columns hidden, k falls to -1 and the others get
    // x = 1 and 2.
    int k = a;
    for (size_t p = 0; p < grid.Columns.size(); ++p) {
        const selector::TExportColumn& column = grid.Columns[p];
        if (column.Hidden) {
            --k;
            continue;
        }
        const int x = k + static_cast<int>(p) + 1;
        TCellFormat& format = columnFormats[p];
        if (column.Type == db::ftDate || column.Type == db::ftDateTime) format.NumberFormat = "dd-mm-yyyy";
        if (column.Type == db::ftCurrency) {
            const std::string symbol = host.ToUtf8(currencySymbol);
            // Two parts, for positive and negative amounts; the minus sign stands before the
            // symbol.
            format.NumberFormat = symbol + " #,##0.00;-" + symbol + " #,##0.00";
        }
        app.SetColumn(x - 1, column.Width / 7, format);
        if (headers) {
            TCellFormat heading = format;
            heading.Bold = true;
            heading.Fill = fill;
            app.WriteString(row - 1, x - 1, column.Caption, heading);
        }
    }

    // With headings and no offset q is 1 and the first ++q gives row 2; without headings q is 0
    // and data can start in row 1.
    int q = headers ? row : row - 1;
    std::string previous;
    // Captures by reference, so it writes to whatever row `q` holds at the time of the call.
    const auto writeCell = [&](int x, size_t i, const TExportCell& cell) {
        TCellFormat format = columnFormats[i];
        format.Fill = fill;
        // `i` is the column's index in the grid, hidden ones included, not its place in the sheet.
        // Column 1 is set to the text format "@", so its content is not read as a number or date.
        if (i == 1) {
            format.Align = TCellFormat::alLeft;
            format.NumberFormat = "@";
        } else {
            format.Align = TCellFormat::alRight;
        }
        // A blank is still written so that the cell keeps its format and fill.
        if (cell.Null) {
            app.WriteBlank(q - 1, x - 1, format);
            return;
        }
        switch (cell.Type) {
            case db::ftSmallint:
            case db::ftInteger:
            case db::ftWord:
            case db::ftAutoInc:
            case db::ftLargeint:
                // The only case that stores a real number; negative values are written as 0.
                app.WriteNumber(q - 1, x - 1, cell.Number > 0 ? cell.Number : 0, format);
                break;
            case db::ftCurrency:
                app.WriteString(q - 1, x - 1, db::FormatFloat("#,##0.00", cell.Number), format);
                break;
            // Stored as text with its unit, 12.5 as "12.50 m", so the sheet cannot add these cells
            // up. That is why the totals are computed during the build.
            case db::ftFloat:
                app.WriteString(q - 1, x - 1, db::FormatFloat("0.00", cell.Number) + " m", format);
                break;
            default:
                app.WriteString(q - 1, x - 1, cell.Text, format);
        }
    };
    for (const selector::TExportNode& node : grid.Nodes) {
        // Rows outside a group get no heading or total. Their cells are written as plain text, and
        // null ones are skipped without a fill.
        if (!node.Group) {
            for (const std::vector<TExportCell>& cells : node.Rows) {
                ++q;
                int kk = a;
                // The shorter of the row and the column list ends the loop, so a row with missing
                // or extra cells stays within bounds. `kk` closes the gaps of hidden columns just
                // as `k` does, and j + kk is already counted from 0.
                for (size_t j = 0; j < cells.size() && j < grid.Columns.size(); ++j) {
                    if (grid.Columns[j].Hidden) {
                        --kk;
                        continue;
                    }
                    if (cells[j].Null) continue;
                    TCellFormat format = columnFormats[j];
                    format.Fill = fill;
                    app.WriteString(q - 1, static_cast<int>(j) + kk, cells[j].Text, format);
                }
            }
            continue;
        }
        for (const std::vector<TExportCell>& cells : node.Rows) {
            ++q;
            const std::string& s = node.Text;
            // A new heading starts when the group text changes. With headings and no offset, the
            // first heading lands in row 3 and its data from row 4. After data in rows 4 and 5,
            // the total goes to row 6, row 7 stays blank and the next heading is in row 8.
            if (s != previous) {
                if (!previous.empty()) {
                    WriteTotalLine(app, previous, q);
                    ++q;
                }
                ++q;
                previous = s;
                app.WriteString(q - 1, 0, s, KitSmallFont(true));
                ++q;
            }
            // Starts again for each row, since the loop below lowers it at every hidden column.
            k = a;
            for (size_t i = 0; i < cells.size() && i < grid.Columns.size(); ++i) {
                if (grid.Columns[i].Hidden) {
                    --k;
                    continue;
                }
                writeCell(static_cast<int>(i) + k + 1, i, cells[i]);
            }
        }
    }
    // The loop writes a total only when the next section begins, so the last section gets its own
    // here, right below its final row.
    ++q;
    if (!previous.empty()) WriteTotalLine(app, previous, q);
    // Counted from 1: the heading row when there are headings, else the first row open to data.
    return row;
}

}  // namespace kitlist
