// The quotation's fixture: the pipework fixture's main window with the quotation's texts, a
// company, a project header and summary rows of our own.
#pragma once

#include <string>
#include <vector>

#include "platform/db/fields.h"
#include "platform/db/mem_data.h"
#include "selector/output/support/printout_texts.h"
#include "selector/pipework/support/pipework_fixture.h"
#include "selector/shell/globals.h"

namespace selector::testing {

// One summary row as FillSummary takes it. The total is not part of it, as FillSummary works it
// out from Qty and CostEach.
struct QuotationRow {
    double Qty;
    std::string Location;
    std::string Description;
    double CostEach;
};

// SetUp leaves the project header filled and the summary open but without rows of its own; a test
// then adds them with FillSummary, often from TwelveRows or a list of its own.
class QuotationTest : public PipeworkTest {
protected:
    void SetUp() override {
        PipeworkTest::SetUp();
        // Set before each test, so a mode chosen by one test does not carry over to the next one
        // of this fixture.
        PriceMode = pmAllPrices;
        AddNumberedTexts(DataFolder(), {{12, "Quotation"}, {13, "Qty"}, {14, "Location"}, {15, "Project"},
                                        {16, "Site"}, {18, "Total"}, {19, "Unit Price"}, {20, "Description"},
                                        {35, "Customer"}, {74, "Print Preview"}});
        Main->FCompany = {"Orlumen Climate Ltd", "12 Mill Lane", "Eastfield", "Northshire", "NR1 2AB",
                          "United Kingdom", "01234 567890", "01234 567891", "sales@example.com", "www.example.com"};
        // A single byte, the pound sign in Latin-1 and Windows-1252; in UTF-8 the sign would take
        // two bytes. The money format below is built with the same symbol, so the two agree.
        Main->FCurrencySymbol = "\xA3";
        Main->FMoneyFormat = TfrmMain::MoneyDisplayFormat("UK", "\xA3");

        db::TdxMemData& header = *Main->tbProjectHeader;
        header.Open();
        header.Append();
        const std::pair<const char*, const char*> values[] = {
            {"CustName", "Harbour Offices"},  {"CustAdd1", "1 Quay Street"},   {"CustAdd2", "Portside"},
            {"CustAdd3", "Westshire"},        {"CustPCode", "PS4 9QQ"},         {"ContactName", "Ann Brook"},
            {"ContactTelNo", "0555 1000"},    {"SiteDescription", "Level 2 refit"}, {"SiteAdd1", "2 Dock Road"},
            {"SiteAdd2", "Portside"},         {"SiteAdd3", "Westshire"},        {"SitePCode", "PS4 7ZZ"},
            {"SiteContact", "Bob Stone"},     {"SiteContacttelNo", "0555 2000"}, {"Title", "Office cooling"},
        };
        for (const auto& [field, value] : values) header.FieldByName(field)->SetAsString(value);
        // With both discounts at 0 the discounted prices equal the full ones, which FillSummary
        // relies on.
        header.FieldByName("discount1")->SetAsFloat(0);
        header.FieldByName("discount2")->SetAsFloat(0);
        header.Post();

        // The discounted prices are the summary's computed columns; where the summary does not
        // compute them, they are columns of their own filled here.
        db::TdxMemData& summary = *Main->tbProjectSummary;
        // The columns are added before the summary is opened below, since a dataset's fields have
        // to be in place by then. A column that already exists is left as it is.
        for (const char* name : {"costEachDiscounted", "totalCostDiscounted"}) {
            if (summary.FindField(name) != nullptr) continue;
            std::unique_ptr<db::TField> field = db::CreateField(db::ftCurrency, 0);
            field->FieldName = name;
            // The summary takes over the field, so its name has to be set before this call.
            summary.AddField(std::move(field));
        }
        summary.Open();
    }

    // The summary's rows, in this order, the discounts 0: costEachDiscounted = CostEach and
    // totalCostDiscounted = Qty x CostEach.
    void FillSummary(const std::vector<QuotationRow>& rows) {
        db::TdxMemData& summary = *Main->tbProjectSummary;
        for (const QuotationRow& row : rows) {
            summary.Append();
            summary.FieldByName("SystemName")->SetAsString("System 1");
            summary.FieldByName("Qty")->SetAsFloat(row.Qty);
            summary.FieldByName("Location")->SetAsString(row.Location);
            summary.FieldByName("Description")->SetAsString(row.Description);
            summary.FieldByName("costEach")->SetAsFloat(row.CostEach);
            // A row of 2 at 77.50 gives 77.50 each and 155.00 in total.
            for (const auto& [name, value] :
                 {std::pair{"costEachDiscounted", row.CostEach}, std::pair{"totalCostDiscounted", row.Qty * row.CostEach}}) {
                db::TField* field = summary.FieldByName(name);
                // Only a stored column is filled here; a computed one gets its value from the
                // summary itself.
                if (field->FieldKind == db::fkData) field->SetAsFloat(value);
            }
            summary.Post();
        }
    }

    // Twelve rows: "Room 1" ... "Room 12", "Indoor unit QH-1" ..., 67.50, 77.50, ... each, 1 to 3
    // of each.
    static std::vector<QuotationRow> TwelveRows() {
        std::vector<QuotationRow> rows;
        // The quantities run 1, 2, 3 and start again, while the price rises by 10 a row: Room 5
        // has 2 at 107.50 and Room 12 has 3 at 177.50.
        for (int i = 0; i < 12; ++i)
            rows.push_back({static_cast<double>(1 + i % 3), "Room " + std::to_string(i + 1),
                            "Indoor unit QH-" + std::to_string(i + 1), 67.5 + 10 * i});
        return rows;
    }
};

}  // namespace selector::testing
