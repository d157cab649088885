// The project summary: its money rules, the computed prices of its rows and of the indoor
// products, the rebuild from project rows written straight into the tables (sample catalogue of
// the program's Data folder), the rows the user adds and the page's commands and keys.
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>

#include "engine/components/query.h"
#include "engine/components/table.h"
#include "platform/db/mem_data.h"
#include "platform/rtl/numbers.h"
#include "selector/shell/about_box.h"
#include "selector/shell/password_form.h"
#include "selector/shell/summary_prices.h"
#include "selector/support/program_folder.h"

namespace selector::testing {
namespace {

// Takes money as a count of ten-thousandths and gives its shortest text, so 675000 reads "67.5"
// and zero reads "0". The expected values in this file are written in that form.
std::string Money(int64_t value) {
    return rtl::CurrToStr(value);
}

// ---- Money rules ---------------------------------------------------------------------------------

TEST(SummaryPricesTest, DiscountsAreExactCurrencySteps) {
    struct TCase {
        const char* Cost;
        double D1, D2;
        int Mode;
        const char* Discounted;
    };
    // The discounts follow one another and are not added: 100 less 25 percent is 75, and less 10
    // percent of that is 67.5, not 65. Mode 2 ignores both discounts, while mode 1 still applies
    // them, as 10 less 12.5 percent gives 8.75. The last row is the greatest currency value, which
    // must pass through unchanged.
    const TCase cases[] = {
        {"100", 25, 10, 0, "67.5"},
        {"100", 25, 10, 2, "100"},
        {"1234567.89", 25, 10, 2, "1234567.89"},  // no detour through single precision
        {"99999.99", 25, 10, 2, "99999.99"},
        {"1234567.89", 25, 10, 0, "833333.3258"},  // 833333.32575: the tie goes to the even digit
        {"0.0005", 50, 0, 0, "0.0002"},            // 0.00025 -> even
        {"0.0007", 50, 0, 0, "0.0004"},            // 0.00035 -> even
        {"-100", 25, 10, 0, "-67.5"},
        {"10", 12.5, 0, 1, "8.75"},
        {"922337203685477.5807", 0, 0, 0, "922337203685477.5807"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Cost);
        EXPECT_EQ(Money(SummaryDiscountedPrice(rtl::StrToCurr(c.Cost), c.D1, c.D2, c.Mode)), c.Discounted);
    }
}

TEST(SummaryPricesTest, TotalsAreCostTimesQuantity) {
    // The quantity may be a fraction or zero. 12.3456 times 3 is 37.0368 with no rounding, while
    // 0.0001 times 2.5 falls halfway between two steps and goes to the even one, 0.0002.
    EXPECT_EQ(Money(SummaryRowTotal(rtl::StrToCurr("12.3456"), 3)), "37.0368");
    EXPECT_EQ(Money(SummaryRowTotal(rtl::StrToCurr("12.3456"), 0)), "0");
    EXPECT_EQ(Money(SummaryRowTotal(rtl::StrToCurr("0.0001"), 2.5)), "0.0002");  // 0.00025 -> even
    EXPECT_EQ(Money(SummaryRowTotal(rtl::StrToCurr("1234567.89"), 1)), "1234567.89");
}

// Money adds up in whole ten-thousandths, so a total is the sum of the values shown; a total past
// the currency range stands at its end instead of wrapping.
TEST(SummaryPricesTest, MoneyTotalsAreExactAndBounded) {
    constexpr int64_t top = std::numeric_limits<int64_t>::max();
    // Each value is turned into steps before adding: 0.1, 0.2 and 0.3 give 1000, 2000 and 3000, so
    // exactly 6000, where a sum of doubles would carry a small error. Twice 9e14 exceeds the
    // greatest currency value of about 9.22e14, so the total stops at the end.
    const std::pair<std::vector<double>, int64_t> cases[] = {
        {{}, 0},
        {{0.1, 0.2, 0.3}, 6000},
        {{12.3456, -0.0006}, 123450},
        {{9e14, 9e14}, top},
        {{-9e14, -9e14}, std::numeric_limits<int64_t>::min()},
    };
    for (const auto& [values, total] : cases) EXPECT_EQ(MoneyTotal(values), total) << values.size();
}

// A value becomes currency up to the type's own ends; past them (and for infinities) the end
// stands in, and not a number is nothing.
TEST(SummaryPricesTest, CurrencyOfAValueKeepsItUpToTheEnds) {
    constexpr int64_t top = std::numeric_limits<int64_t>::max();
    constexpr int64_t bottom = std::numeric_limits<int64_t>::min();
    // Near the ends doubles lie 0.125 apart, so 922337203685477.6 is held as .625, which is beyond
    // the limit of .5807 and gives the top. The value ending in .5 is below it and converts, but
    // the product with 10000 is rounded to a multiple of 1024, hence the odd-looking result.
    const std::pair<double, int64_t> cases[] = {
        {0, 0},
        {12.3456, 123456},
        {-0.00005, -1},  // half away from zero
        {921e12, 9210000000000000000},
        {-921e12, -9210000000000000000},
        {922337203685477.5, 9223372036854774784},  // the last double below the end
        {922337203685477.6, top},
        {-922337203685477.5807, bottom},
        {-922337203685478.0, bottom},
        {1e300, top},
        {-1e300, bottom},
        {std::numeric_limits<double>::infinity(), top},
        {-std::numeric_limits<double>::infinity(), bottom},
        {std::numeric_limits<double>::quiet_NaN(), 0},
    };
    for (const auto& [value, currency] : cases) EXPECT_EQ(CurrencyOf(value), currency) << value;
}

TEST(SummaryPricesTest, FirstNumberInText) {
    // The first run of digits counts and later ones are ignored, so "QH-25GR1E" gives 25 and not
    // 251. A text without digits gives 0, and a run too long for an int stops at INT_MAX.
    const std::pair<const char*, int> cases[] = {
        {"QH-25GR1E", 25}, {"ABC", 0}, {"", 0}, {"125", 125}, {"QH-125WR1ND", 125}, {"x99999999999y", INT_MAX},
    };
    for (const auto& [text, number] : cases) EXPECT_EQ(TfrmMain::FirstNumberInText(text), number) << text;
}

TEST(SummaryPricesTest, JointKitsByModules) {
    // System type and model decide together. The type picks between the DX1 and DX3 kits and the
    // model's size between 32 and 48; a model that does not begin with DT-, or a type such as
    // RT1B, gives an empty name, which means no kit.
    EXPECT_EQ(TfrmMain::OutdoorJointKit("RE3", "DT-20RE3"), "QI-32DX1DZ");
    EXPECT_EQ(TfrmMain::OutdoorJointKit("RV3", "DT-20RV3"), "QI-32DX3DZ");
    EXPECT_EQ(TfrmMain::OutdoorJointKit("RE3", "DT-36RE3"), "QI-48DX1DZ");
    EXPECT_EQ(TfrmMain::OutdoorJointKit("RV3", "DT-36RV3"), "QI-48DX3DZ");
    EXPECT_EQ(TfrmMain::OutdoorJointKit("RE3", "O-10RE3"), "");
    EXPECT_EQ(TfrmMain::OutdoorJointKit("RT1B", "DT-20RT1EDL"), "");
}

// ---- The window ----------------------------------------------------------------------------------

class SummaryTest : public ProgramFolderTest {
protected:
    // The mode is set before the window starts, so it starts in a known one. The sample project
    // rows are then deleted, while the catalogue tables stay, since the tests rely on their
    // descriptions and prices.
    void SetUp() override {
        ProgramFolderTest::SetUp();
        PriceMode = pmAllPrices;
        StartMain();
        for (const char* table : {"system", "unit", "branchPipe", "header", "HR"}) Exec(std::string("DELETE FROM ") + table);
        // The summary is emptied separately because it holds rows of its own. Each Delete leaves
        // another row current until none is left, so the loop needs no move.
        Main->tbProjectSummary->First();
        while (!Main->tbProjectSummary->IsEmpty()) Main->tbProjectSummary->Delete();
    }
    void TearDown() override {
        PriceMode = pmAllPrices;
        ProgramFolderTest::TearDown();
    }

    // The statement goes to the database as it stands. The helpers below build theirs by joining
    // strings without escaping, so a name with an apostrophe in it would break them.
    void Exec(const std::string& sql) { Main->NewQuery({sql})->ExecSQL(); }

    // The price is a piece of SQL and not a number, which lets a caller pass "NULL" for a system
    // without one. The new ID is found by the name, so each system in a test needs a name of its
    // own.
    int AddSystem(const std::string& name, const std::string& type = "", const std::string& model = "",
                  const std::string& price = "NULL") {
        Exec("INSERT INTO system (systemName,systemType,CUModelNo,CUPrice) VALUES ('" + name + "','" + type + "','" +
             model + "'," + price + ")");
        auto query = Main->NewQuery({"SELECT ID FROM system WHERE systemName='" + name + "'"});
        query->Open();
        return static_cast<int>(query->FieldByName("ID")->AsInteger());
    }
    void AddUnit(int system, const std::string& unit, const std::string& location, const std::string& price) {
        Exec("INSERT INTO unit (unit,system,location,price) VALUES ('" + unit + "'," + std::to_string(system) + ",'" +
             location + "'," + price + ")");
    }

    // The summary's rows: "SystemName|Location|Qty|Description|costEach".
    std::vector<std::string> Rows() {
        // Walking the rows moves the current row and leaves it at the end. After a call to Rows()
        // a test has to use GoTo before it reads or edits a particular row.
        std::vector<std::string> rows;
        db::TdxMemData& summary = *Main->tbProjectSummary;
        for (summary.First(); !summary.Eof(); summary.Next()) {
            const db::TField* cost = summary.FieldByName("costEach");
            // A missing price is written as "null", which keeps it apart from a price of 0; some
            // rows have the one and some the other.
            rows.push_back(summary.FieldByName("SystemName")->AsString() + "|" +
                           summary.FieldByName("Location")->AsString() + "|" + summary.FieldByName("Qty")->AsString() +
                           "|" + summary.FieldByName("Description")->AsString() + "|" +
                           (cost->IsNull() ? "null" : Money(CurrencyOf(cost->AsFloat()))));
        }
        return rows;
    }
    // The row whose description begins with `prefix` becomes current; false without one.
    bool GoTo(const std::string& prefix) {
        // When no row matches, the walk ends past the last row, so a test must not go on to read
        // fields after a false result.
        db::TdxMemData& summary = *Main->tbProjectSummary;
        for (summary.First(); !summary.Eof(); summary.Next())
            if (summary.FieldByName("Description")->AsString().rfind(prefix, 0) == 0) return true;
        return false;
    }
    // Reads the current row only, and prints the value as money with null kept visible.
    std::string Field(const char* name) {
        const db::TField* field = Main->tbProjectSummary->FieldByName(name);
        return field->IsNull() ? "null" : Money(CurrencyOf(field->AsFloat()));
    }
    // The values are variants so that a test can also store null, which is what an emptied
    // discount edit amounts to. The change is posted at once, because the row prices are computed
    // from this record.
    void SetDiscounts(const db::Variant& d1, const db::Variant& d2) {
        db::TdxMemData& header = *Main->tbProjectHeader;
        header.Edit();
        header.FieldByName("discount1")->SetAsVariant(d1);
        header.FieldByName("discount2")->SetAsVariant(d2);
        header.Post();
    }
    // The new row stays current after the Post, so the computed fields can be read directly
    // afterwards.
    void AppendRow(const db::Variant& cost, const db::Variant& qty) {
        db::TdxMemData& summary = *Main->tbProjectSummary;
        summary.Append();
        summary.FieldByName("Description")->SetAsString("row");
        summary.FieldByName("costEach")->SetAsVariant(cost);
        summary.FieldByName("Qty")->SetAsVariant(qty);
        summary.Post();
    }
};

TEST_F(SummaryTest, RowPricesFollowTheDiscountsAndThePriceMode) {
    struct TCase {
        db::Variant Cost, Qty, D1, D2;
        TPriceMode Mode;
        const char* CostEachDiscounted;
        const char* TotalCost;
        const char* TotalCostDiscounted;
    };
    // Without a cost the discounted price stays null, but the totals are 0 so that they can still
    // be added up. In the last row the missing first discount counts as 0: 100 less 10 percent is
    // 90, and two of them make 200 before and 180 after the discount.
    const TCase cases[] = {
        {100.0, 1, 25.0, 10.0, pmAllPrices, "67.5", "100", "67.5"},
        {100.0, 1, 25.0, 10.0, pmListPrices, "100", "100", "100"},
        {1234567.89, 1, 25.0, 10.0, pmListPrices, "1234567.89", "1234567.89", "1234567.89"},
        {99999.99, 1, 25.0, 10.0, pmListPrices, "99999.99", "99999.99", "99999.99"},
        {1234567.89, 1, 25.0, 10.0, pmAllPrices, "833333.3258", "1234567.89", "833333.3258"},
        {12.3456, 3, 0.0, 0.0, pmAllPrices, "12.3456", "37.0368", "37.0368"},
        {db::Variant(), 2, 25.0, 10.0, pmAllPrices, "null", "0", "0"},
        {100.0, db::Variant(), db::Variant(), db::Variant(), pmAllPrices, "100", "0", "0"},  // null discounts are 0
        {100.0, 2, db::Variant(), 10.0, pmAllPrices, "90", "200", "180"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(db::VarToStr(c.Cost) + " mode " + std::to_string(c.Mode));
        PriceMode = c.Mode;
        // The discounts are in place before the row is added, so its computed prices use the
        // values of this case.
        SetDiscounts(c.D1, c.D2);
        AppendRow(c.Cost, c.Qty);
        EXPECT_EQ(Field("costEachDiscounted"), c.CostEachDiscounted);
        EXPECT_EQ(Field("totalCost"), c.TotalCost);
        EXPECT_EQ(Field("totalCostDiscounted"), c.TotalCostDiscounted);
        // The row is removed again, so the summary is empty when the next case changes mode and
        // discounts.
        Main->tbProjectSummary->Delete();
    }
}

TEST_F(SummaryTest, IndoorProductPricesAfterTheDiscounts) {
    Exec("UPDATE kesmain SET TradeFCPrice=1000 WHERE KesFCModelNo='QH-25GR1ND'");
    SetDiscounts(25.0, 10.0);
    kavori::TKAVORIQuery& products = *Main->qryIndoorProducts;
    // The query was opened before the price changed, so it is closed and opened to read the new
    // 1000.
    products.Close();
    products.Open();
    // The price is computed from the global mode and the header's discounts, and the refresh makes
    // the query work it out anew. The row is searched again each time, because a refresh need not
    // leave the same one current.
    const auto price = [&products] {
        products.Refresh();
        EXPECT_TRUE(products.Locate("KesFCModelNo", {std::string("QH-25GR1ND")}, 0));
        return Money(CurrencyOf(products.FieldByName("priceDiscounted")->AsFloat()));
    };
    // 1000 less 25 percent is 750, and less 10 percent is 675. With list prices the same row shows
    // the full 1000.
    EXPECT_EQ(price(), "675");
    PriceMode = pmListPrices;
    EXPECT_EQ(price(), "1000");
    // The money fields show the country's money format.
    EXPECT_EQ(static_cast<db::TFloatField*>(products.FieldByName("priceDiscounted"))->DisplayFormat,
              Main->FMoneyFormat);
    EXPECT_FALSE(Main->FMoneyFormat.empty());
}

TEST_F(SummaryTest, LeavingADiscountEditRefreshesProductsAndRebuilds) {
    const int s1 = AddSystem("S1");
    AddUnit(s1, "QH-25GR1ND", "Office", "100");
    Exec("UPDATE kesmain SET TradeFCPrice=1000 WHERE KesFCModelNo='QH-25GR1ND'");
    kavori::TKAVORIQuery& products = *Main->qryIndoorProducts;
    products.Close();
    products.Open();
    ASSERT_TRUE(products.Locate("KesFCModelNo", {std::string("QH-25GR1ND")}, 0));
    // The discount is left in an open edit, as when the user has typed it and is about to leave
    // the control. Posting it is the exit handler's job, and it has to come first, because both
    // the refresh and the rebuild read the header.
    Main->tbProjectHeader->Edit();
    Main->tbProjectHeader->FieldByName("discount1")->SetAsFloat(50);
    Main->edDiscount1Exit();
    EXPECT_EQ(Main->tbProjectHeader->State(), db::dsBrowse) << "the typed discount is posted";
    ASSERT_TRUE(products.Locate("KesFCModelNo", {std::string("QH-25GR1ND")}, 0));
    // 1000 less 50 percent and then less the second discount of 10 gives 450. The unit's own price
    // of 100 becomes 45 in the same way.
    EXPECT_EQ(Money(CurrencyOf(products.FieldByName("priceDiscounted")->AsFloat())), "450") << "refreshed query";
    ASSERT_TRUE(GoTo("QH-25GR1ND"));
    EXPECT_EQ(Field("costEachDiscounted"), "45");
    // The test never calls the rebuild itself. The panel row is added only by a rebuild, so
    // finding it proves that leaving the edit started one.
    EXPECT_TRUE(GoTo("QI-02LDG11D")) << "rebuilt";
}

TEST_F(SummaryTest, ARowPerSystemForTheSameUnits) {
    // Panels and remote controls are switched off, so the rows come from the units alone and the
    // whole list can be compared.
    Main->FAddPanel = false;
    Main->FAddRemote = false;
    const int s1 = AddSystem("S1");
    const int s2 = AddSystem("S2");
    AddUnit(s1, "QH-25KR1ND", "Office", "500");
    AddUnit(s2, "QH-25KR1ND", "Office", "500");
    AddUnit(s2, "QH-25KR1ND", "Office", "500");
    AddUnit(s2, "QH-25KR1ND", "Hall", "500");
    Main->BuildProjectSummary();
    // In the order of the grouping: unit, location, system.
    EXPECT_EQ(Rows(), (std::vector<std::string>{"S2|Hall|1|QH-25KR1ND Wall mounted (KR)|500",
                                                "S1|Office|1|QH-25KR1ND Wall mounted (KR)|500",
                                                "S2|Office|2|QH-25KR1ND Wall mounted (KR)|500"}));
    EXPECT_EQ(Screen.Cursor(), TCursor::crDefault);
}

TEST_F(SummaryTest, PanelsAndRemotesCountUpPerSystem) {
    const int s1 = AddSystem("S1");
    const int s2 = AddSystem("S2");
    AddUnit(s1, "QH-40QR1ND", "Office", "900");
    AddUnit(s1, "QH-40QR1ND", "Office", "900");
    AddUnit(s1, "QH-40QR1ND", "Hall", "900");
    AddUnit(s2, "QH-40QR1ND", "Hall", "900");
    Main->BuildProjectSummary();
    const std::vector<std::string> rows = Rows();
    // Counts exact matches, so a row that was added twice fails as surely as one that is missing.
    const auto has = [&rows](const std::string& row) { return std::count(rows.begin(), rows.end(), row); };
    EXPECT_EQ(has("S1||3|QI-06LDO11D Panel for QR four-way cassette|156"), 1) << ::testing::PrintToString(rows);
    EXPECT_EQ(has("S1||3|QI-02BC11D Wired remote control|68"), 1) << ::testing::PrintToString(rows);
    EXPECT_EQ(has("S2||1|QI-06LDO11D Panel for QR four-way cassette|156"), 1) << ::testing::PrintToString(rows);
    EXPECT_EQ(has("S2||1|QI-02BC11D Wired remote control|68"), 1) << ::testing::PrintToString(rows);
    // Three unit rows, for S1's Hall, S2's Hall and S1's Office, and a panel and a remote row for
    // each of the two systems. Panels carry no location, so S1's three units in two rooms share
    // one row with Qty 3.
    EXPECT_EQ(rows.size(), 7u) << ::testing::PrintToString(rows);
}

TEST_F(SummaryTest, PanelsBySizeAndFamily) {
    struct TCase {
        const char* Unit;
        bool AddPanel, AddPanelJR;
        const char* Panel;  // empty: none
    };
    // The number in the unit's name selects the panel within its family, and a size without an
    // entry gets none. The JR covers depend on their own option alone: a JR unit gets its cover
    // with the panel option off, and gets nothing when only the panel option is on.
    const TCase cases[] = {
        {"QH-63GR1ND", true, false, "QI-03LDG11D Panel for GR cassette 63|115"},
        {"QH-25GR1ND", true, false, "QI-02LDG11D Panel for GR cassette 25-40|95"},
        {"QH-50GR1ND", true, true, ""},  // a size without a panel; a GR unit is no JR unit
        {"QH-125WR1ND", true, false, "QI-06LDW11D Panel for WR cassette 80-125|134"},
        {"QH-100WR1ND", true, false, ""},
        {"QH-32KR1ND", true, false, "QI-02LDK11D Grille for KR wall unit|45"},
        {"QH-40JR1ND", true, true, "QI-02NDJ11D Cover for JR unit 40-50|81"},
        {"QH-40JR1ND", false, true, "QI-02NDJ11D Cover for JR unit 40-50|81"},
        {"QH-40JR1ND", true, false, ""},
        {"QH-63GR1ND", false, false, ""},
    };
    const int s1 = AddSystem("S1");
    // Without remote controls a unit can bring at most one further row, so the number of rows
    // alone tells whether a panel was added.
    Main->FAddRemote = false;
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.Unit) + (c.AddPanel ? " panel" : "") + (c.AddPanelJR ? " JR" : ""));
        // Only the units are deleted between cases. The summary still holds the last result, and
        // the rebuild has to replace its panel row instead of adding to it.
        Exec("DELETE FROM unit");
        AddUnit(s1, c.Unit, "Office", "100");
        Main->FAddPanel = c.AddPanel;
        Main->FAddPanelJR = c.AddPanelJR;
        Main->BuildProjectSummary();
        const std::vector<std::string> rows = Rows();
        ASSERT_EQ(rows.size(), std::string(c.Panel).empty() ? 1u : 2u) << ::testing::PrintToString(rows);
        if (rows.size() == 2) {
            EXPECT_EQ(rows[1], std::string("S1||1|") + c.Panel);
        }
    }
}

TEST_F(SummaryTest, APanelWithoutItsPartsRowCostsNothing) {
    // Without their catalogue entries the panel and the remote are still listed, so the user sees
    // that they are needed. The model stands alone as the description and the price is 0, not
    // null.
    Exec("DELETE FROM parts WHERE Model='QI-06LDO11D' OR Model='QI-02BC11D'");
    const int s1 = AddSystem("S1");
    AddUnit(s1, "QH-40QR1ND", "Office", "900");
    Main->BuildProjectSummary();
    EXPECT_EQ(Rows(), (std::vector<std::string>{"S1|Office|1|QH-40QR1ND Four-way cassette (QR)|900",
                                                "S1||1|QI-06LDO11D|0", "S1||1|QI-02BC11D|0"}));
}

TEST_F(SummaryTest, OutdoorUnitsWithTheirJointKits) {
    AddSystem("S1", "RE3", "DT-20RE3", "9000");
    AddSystem("S2", "RE3", "O-10RE3", "5000");
    AddSystem("S3", "RV3", "DT-36RV3", "15000");
    // A system without an outdoor model takes part in the rebuild but gives no row, and the O-
    // model of S2 gets a row without a joint kit. The kit rows name neither system nor location.
    AddSystem("S4");
    Main->BuildProjectSummary();
    EXPECT_EQ(Rows(), (std::vector<std::string>{"S1|Outside|1|DT-20RE3|9000", "||1|QI-32DX1DZ|210",
                                                "S2|Outside|1|O-10RE3|5000", "S3|Outside|1|DT-36RV3|15000",
                                                "||1|QI-48DX3DZ|455"}));
}

TEST_F(SummaryTest, KitsHeadersAndHRBoxes) {
    const int s1 = AddSystem("S1");
    const int s2 = AddSystem("S2");
    const auto id = [](int system) { return std::to_string(system); };
    // Three equal branch kits with two different prices. They must become one row with Qty 3,
    // since branch kits are grouped by kit and system and not by price.
    for (const char* price : {"40", "40", "45"})
        Exec("INSERT INTO branchPipe (branchKit,System,price) VALUES ('QI-D11FL11D'," + id(s1) + "," + price + ")");
    // An empty kit name here, and a header without a kit further down, stand for pieces that have
    // none; neither may produce a row.
    Exec("INSERT INTO branchPipe (branchKit,System,price) VALUES (''," + id(s1) + ",40)");
    Exec("INSERT INTO branchPipe (branchKit,System,price) VALUES ('QI-D11FL11D'," + id(s2) + ",40)");
    // Headers differ from branch kits in this: their price takes part in the grouping, so two at
    // 300 and one at 320 make two rows.
    for (const char* price : {"300", "300", "320"})
        Exec("INSERT INTO header (kit,System,price) VALUES ('QI-H4',"+ id(s1) + "," + price + ")");
    Exec("INSERT INTO header (System,price) VALUES (" + id(s1) + ",300)");
    Exec("INSERT INTO HR (model,system,price) VALUES ('QI-HR1'," + id(s2) + ",NULL)");
    Main->BuildProjectSummary();
    const std::vector<std::string> rows = Rows();
    ASSERT_EQ(rows.size(), 5u) << ::testing::PrintToString(rows);
    // The price is cut off before the comparison, because the joined row could show either 40 or
    // 45 and the test does not fix which.
    EXPECT_EQ(rows[0].substr(0, rows[0].rfind('|')), "S1||3|QI-D11FL11D") << "one row whatever the prices";
    EXPECT_EQ(rows[1], "S2||1|QI-D11FL11D|40");
    EXPECT_EQ(std::vector<std::string>(rows.begin() + 2, rows.begin() + 4),
              (std::vector<std::string>{"S1||2|QI-H4|300", "S1||1|QI-H4|320"}));
    // The box was stored without a price, and the row keeps that null instead of turning it into
    // 0.
    EXPECT_EQ(rows[4], "S2||1|QI-HR1|null");
}

TEST_F(SummaryTest, AccessoriesCountUpAndSurviveARebuild) {
    const int s1 = AddSystem("S1");
    AddUnit(s1, "QH-25KR1ND", "Office", "500");
    // The first two calls use different methods with the same description and must meet in one row
    // with Qty 2. All three methods put their rows under "Extras".
    Main->AddAccessoryToSummary("Condensate pump kit", rtl::StrToCurr("118"));
    Main->AddPartToSummary("Condensate pump kit", rtl::StrToCurr("118"));
    Main->AddKitToSummary("Weekly timer", rtl::StrToCurr("142.5"));
    // Rebuilding twice shows that the added rows are neither dropped nor counted again, and that
    // the rows made from the project do not pile up.
    Main->BuildProjectSummary();
    Main->BuildProjectSummary();
    const std::vector<std::string> rows = Rows();
    // Two extras, the unit, and the wall unit's grille and remote control, which the default
    // options add.
    ASSERT_EQ(rows.size(), 5u) << ::testing::PrintToString(rows);
    EXPECT_EQ(rows[0], "Extras||2|Condensate pump kit|118");
    EXPECT_EQ(rows[1], "Extras||1|Weekly timer|142.5");
    EXPECT_EQ(rows[2], "S1|Office|1|QH-25KR1ND Wall mounted (KR)|500");
    // An accessory row's Qty emptied by hand counts as none.
    ASSERT_TRUE(GoTo("Weekly timer"));
    Main->tbProjectSummary->Edit();
    Main->tbProjectSummary->FieldByName("Qty")->Clear();
    Main->tbProjectSummary->Post();
    Main->AddAccessoryToSummary("Weekly timer", rtl::StrToCurr("142.5"));
    ASSERT_TRUE(GoTo("Weekly timer"));
    // An empty quantity counts as 0 and the added item makes it 1. The row is used again; it is
    // not left blank beside a new one.
    EXPECT_EQ(Main->tbProjectSummary->FieldByName("Qty")->AsFloat(), 1);
}

TEST_F(SummaryTest, AFailingRebuildGivesBackTheCursorAndTheGrid) {
    const int s1 = AddSystem("S1");
    AddUnit(s1, "QH-25KR1ND", "Office", "500");
    Main->tbProjectSummary->Close();
    Main->tbProjectSummary->Open();
    // The rebuild needs the parts table for the panel and the remote control of this unit, so it
    // fails after it has already begun its work.
    std::filesystem::remove(Program.Path + "Data/parts.DAT");
    EXPECT_ANY_THROW(Main->BuildProjectSummary());
    EXPECT_EQ(Screen.Cursor(), TCursor::crDefault);
    // Disabling the grid's controls must be undone on the error path too, or the grid would stop
    // following the table for the rest of the run.
    EXPECT_FALSE(Main->tbProjectSummary->ControlsDisabled());
}

// ---- Commands ------------------------------------------------------------------------------------

TEST_F(SummaryTest, DeleteItemOnlyOnAccessoryRows) {
    const int s1 = AddSystem("S1");
    AddUnit(s1, "QH-25KR1ND", "Office", "500");
    Main->AddAccessoryToSummary("Condensate pump kit", rtl::StrToCurr("118"));
    Main->BuildProjectSummary();
    const size_t count = Rows().size();

    // Moving to a row is enough to set the buttons, so their state follows the current row and
    // needs no click.
    ASSERT_TRUE(GoTo("QH-25KR1ND"));
    EXPECT_EQ(View.Enabled["btnDeleteItem"], false);
    EXPECT_EQ(View.Enabled["btnEditItem"], false);
    // The command checks the row itself and does not rely on the disabled button: on a project row
    // it neither asks nor deletes.
    Main->btnDeletePartClick();
    EXPECT_TRUE(View.Messages.empty());

    ASSERT_TRUE(GoTo("Condensate"));
    EXPECT_EQ(View.Enabled["btnDeleteItem"], true);
    EXPECT_EQ(View.Enabled["btnEditItem"], true);
    // Adding the extra may already have marked the project as changed, so the mark is cleared
    // here. After the answer No it must still be clear.
    Main->FModified = false;
    View.MessageAnswers = {mrNo};
    Main->btnDeletePartClick();
    ASSERT_EQ(View.Messages.size(), 1u);
    EXPECT_EQ(View.Messages[0].Text, "Remove this extra item from the summary?");
    EXPECT_EQ(View.Messages[0].Type, mtConfirmation);
    EXPECT_EQ(Rows().size(), count);
    EXPECT_FALSE(Main->FModified);

    // Rows() has moved the current row to the end, so the extra has to be found again before the
    // second attempt.
    ASSERT_TRUE(GoTo("Condensate"));
    View.MessageAnswers = {mrYes};
    Main->btnDeletePartClick();
    EXPECT_EQ(Rows().size(), count - 1);
    EXPECT_FALSE(GoTo("Condensate"));
    EXPECT_TRUE(Main->FModified);
}

TEST_F(SummaryTest, PlusAndMinusOnAccessoryRows) {
    Main->AddAccessoryToSummary("Condensate pump kit", rtl::StrToCurr("118"));
    // Brings the row to the given quantity by an ordinary edit and only then clears FModified, so
    // that a mark found afterwards comes from the key press and not from this preparation.
    const auto press = [this](char key, const db::Variant& before) {
        ASSERT_TRUE(GoTo("Condensate"));
        Main->tbProjectSummary->Edit();
        Main->tbProjectSummary->FieldByName("Qty")->SetAsVariant(before);
        Main->tbProjectSummary->Post();
        Main->FModified = false;
        Main->dxDBGrid12KeyPress(key);
    };
    struct TCase {
        char Key;
        db::Variant Before;
        double After;
    };
    // The minus key stops at 1 and never reaches 0; deleting is the way to remove a row. An empty
    // quantity ends at 1 with either key.
    const TCase cases[] = {{'-', db::Variant(), 1}, {'-', 1, 1}, {'-', 3, 2}, {'+', 2, 3}, {'+', db::Variant(), 1}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(1, c.Key) + " on " + db::VarToStr(c.Before));
        press(c.Key, c.Before);
        EXPECT_EQ(Main->tbProjectSummary->FieldByName("Qty")->AsFloat(), c.After);
        // The key press posts its own change, so the row is not left in edit state. The project is
        // marked as changed even where 1 stays 1.
        EXPECT_EQ(Main->tbProjectSummary->State(), db::dsBrowse);
        EXPECT_TRUE(Main->FModified);
    }

    // Not on a rebuilt row, and no other key.
    const int s1 = AddSystem("S1");
    AddUnit(s1, "QH-25KR1ND", "Office", "500");
    Main->BuildProjectSummary();
    ASSERT_TRUE(GoTo("QH-25KR1ND"));
    Main->FModified = false;
    char plus = '+';
    // The same key on a row made from the project does nothing, as its quantity comes from the
    // units and the next rebuild would overwrite it.
    Main->dxDBGrid12KeyPress(plus);
    EXPECT_EQ(Main->tbProjectSummary->FieldByName("Qty")->AsFloat(), 1);
    EXPECT_FALSE(Main->FModified);
    // On an extra row, where plus and minus work, another key leaves both quantity and mark alone.
    press('x', 2);
    EXPECT_EQ(Main->tbProjectSummary->FieldByName("Qty")->AsFloat(), 2);
    EXPECT_FALSE(Main->FModified);
}

TEST_F(SummaryTest, EditItemAsksThePasswordOncePerRun) {
    Main->AddAccessoryToSummary("Condensate pump kit", rtl::StrToCurr("118"));
    TScriptedView passwordView;
    // Both forms live on the stack and Main receives plain pointers to them. Each view is declared
    // before its form, so it is still there when the form is destroyed.
    TfrmPassword password(*Main, passwordView);
    Main->frmPassword = &password;
    TScriptedView editorView;
    TfrmEditProjectAccessory editor(*Main, editorView);
    Main->frmEditProjectAccessory = &editor;
    // The user's edit of the row in the dialog, closed with `result`.
    const auto editTo = [this, &editorView](const char* description, int result) {
        // The dialog edits the summary's current row directly and leaves the edit open. Whether it
        // is posted or cancelled is decided by the caller from the result, which is what the test
        // looks at.
        editorView.OnShowModal = [this, &editorView, description, result] {
            Main->tbProjectSummary->Edit();
            Main->tbProjectSummary->FieldByName("Description")->SetAsString(description);
            editorView.Close(result);
        };
    };
    ASSERT_TRUE(GoTo("Condensate"));
    // Each showing adds one "ShowModal" to the view's calls, so the counts below are running
    // totals over the whole test.
    const auto shown = [](const TScriptedView& view) { return std::count(view.Calls.begin(), view.Calls.end(), "ShowModal"); };

    // The password window cancelled: no dialog.
    Main->btnEditPartClick();
    EXPECT_EQ(shown(passwordView), 1);
    EXPECT_EQ(shown(editorView), 0);

    // The password given: the dialog; OK posts the edit.
    passwordView.OnShowModal = [&password, &passwordView] {
        passwordView.Type("edPassword", "KMR584");
        // The script calls the change handler itself after typing and before OK, in the order in
        // which a user's input would reach the form.
        password.edPasswordChange();
        password.btnOKClick();
    };
    editTo("Pump kit", mrOK);
    Main->btnEditPartClick();
    EXPECT_EQ(shown(passwordView), 2);
    EXPECT_EQ(shown(editorView), 1);
    // The editor left the row in edit state; the browse state shows that the command posted it
    // after OK.
    EXPECT_EQ(Main->tbProjectSummary->State(), db::dsBrowse);
    EXPECT_TRUE(GoTo("Pump kit"));

    // No question the next time; anything but OK cancels the edit.
    editTo("Changed", mrCancel);
    Main->btnEditPartClick();
    // The password count stays at 2 while the editor count goes up, so the accepted password is
    // remembered. The refused first attempt was not, since the window appeared again for the
    // second.
    EXPECT_EQ(shown(passwordView), 2);
    EXPECT_EQ(shown(editorView), 2);
    // The state alone would not tell a post from a cancel, so the two searches below check that
    // the old description is back and the new one is gone.
    EXPECT_EQ(Main->tbProjectSummary->State(), db::dsBrowse);
    EXPECT_TRUE(GoTo("Pump kit"));
    EXPECT_FALSE(GoTo("Changed"));
}

}  // namespace
}  // namespace selector::testing
