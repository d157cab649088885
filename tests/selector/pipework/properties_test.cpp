// The property tables on the pipework fixture: their lookup columns, what posting the panels keeps
// and sets off, a new system's defaults, and the outdoor products' computed columns.
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/components/query.h"
#include "engine/components/table.h"
#include "platform/db/mem_data.h"
#include "selector/pipework/support/pipework_fixture.h"
#include "selector/shell/globals.h"
#include "selector/support/program_steps.h"

namespace selector::testing {
namespace {

// Fixture for the tests on the window's property tables. A test writes its rows first, calls
// Create, puts a table into edit state, sets fields and runs the window's posting method; it then
// compares the stored row, FModified and the recorded Steps. The working folder and PriceMode are
// shared by the whole process, so TearDown puts both back, also after a test that failed midway.
class PropertiesTest : public PipeworkTest {
protected:
    void SetUp() override {
        PipeworkTest::SetUp();
        // Read after the base set-up, so the folder restored later is the one in force when the
        // test body starts.
        WorkingFolder = std::filesystem::current_path();
    }
    void TearDown() override {
        PriceMode = pmAllPrices;
        std::filesystem::current_path(WorkingFolder);
        PipeworkTest::TearDown();
    }
    // The window created, S1 current, the steps of later parts and the charge recorded.
    void Create() {
        // Creation and the choice of S1 come before the two hooks are attached. The steps they set
        // off are therefore not in Steps, and a test can compare the whole list with what its own
        // post caused.
        Main->FormCreate();
        Main->FLoading = false;
        SelectSystem(fx::S1);
        Main->OnPendingStep = [this](const std::string& step) { Steps.push_back(step); };
        // Statements and pending steps go into the same vector, so their order relative to each
        // other can be checked. The names listed here are the ones the expected lists in these
        // tests are made of.
        Main->OnSQL = [this](const std::string& sql) {
            RecordStep(Steps, sql, *Main, {"ReopenRefrigerantQuery", "CheckHeightLimits", "RefreshDiagramAndLimits"});
        };
    }

    std::vector<std::string> Steps;
    std::filesystem::path WorkingFolder;
};

TEST_F(PropertiesTest, LookupColumnsNameSizesAndSeries) {
    // The pipe refers to sizes by number: liquid 2 reads 3/8 or 9.52, gas 5 reads 3/4. The suction
    // size is left unset and its name must come out empty. The row has to exist before Create
    // opens the tables.
    const int pipe = AddRow("pipe", {{"system", int64_t{fx::S1}}, {"label", std::string("1")}, {"liquid", int64_t{2}},
                                     {"gas", int64_t{5}}});
    SetRow("system", fx::S1, {{"mainSubLiquid", int64_t{1}}, {"mainSubGas", int64_t{3}}});
    Create();
    ASSERT_TRUE(Main->dbiPipeProp->Locate("ID", {db::Variant(int64_t{pipe})}, 0));
    EXPECT_EQ(Main->dbiPipeProp->FieldByName("liquidName")->AsString(), "3/8");
    EXPECT_EQ(Main->dbiPipeProp->FieldByName("gasName")->AsString(), "3/4");
    EXPECT_EQ(Main->dbiPipeProp->FieldByName("suctionName")->AsString(), "");
    ASSERT_TRUE(Main->dbiIndoorProp->Locate("ID", {db::Variant(int64_t{fx::S1B})}, 0));
    EXPECT_EQ(Main->dbiIndoorProp->FieldByName("series")->AsString(), "KR");
    ASSERT_TRUE(Main->dbiCUProp->Locate("ID", {db::Variant(int64_t{fx::S1})}, 0));
    EXPECT_EQ(Main->dbiCUProp->FieldByName("mainSubLiquidName")->AsString(), "1/4");
    EXPECT_EQ(Main->dbiCUProp->FieldByName("mainSubGasName")->AsString(), "1/2");

    // Metric names after the setting changes.
    Main->FImperial = false;
    Main->ApplyPipeSizeUnits();
    // The record is located again after the change of units, so the check does not depend on where
    // ApplyPipeSizeUnits leaves the cursor.
    ASSERT_TRUE(Main->dbiPipeProp->Locate("ID", {db::Variant(int64_t{pipe})}, 0));
    EXPECT_EQ(Main->dbiPipeProp->FieldByName("liquidName")->AsString(), "9.52");
    ASSERT_TRUE(Main->dbiCUProp->Locate("ID", {db::Variant(int64_t{fx::S1})}, 0));
    EXPECT_EQ(Main->dbiCUProp->FieldByName("mainSubGasName")->AsString(), "12.7");
}

TEST_F(PropertiesTest, MainSubLengthIsKeptWithinZeroToFive) {
    Create();
    // One value above the range, one below, both limits and one inside it: 7 is stored as 5 and -2
    // as 0, while 5, 0 and 3.5 stay as typed.
    const std::pair<double, const char*> cases[] = {{7, "5"}, {-2, "0"}, {5, "5"}, {0, "0"}, {3.5, "3.5"}};
    for (const auto& [typed, stored] : cases) {
        ASSERT_TRUE(Main->dbiCUProp->Locate("ID", {db::Variant(int64_t{fx::S1})}, 0));
        // Posting ends the edit state, so each round has to locate the record and start a new
        // edit.
        Main->dbiCUProp->Edit();
        Main->dbiCUProp->FieldByName("mainSubLength")->SetAsFloat(typed);
        Main->PostOutdoorProperties();
        EXPECT_EQ(RowValue("system", fx::S1, "mainSubLength"), stored) << typed;
    }
}

TEST_F(PropertiesTest, OutdoorPostRefreshesHeightsChargeDiagramAndMainSub) {
    Create();
    ASSERT_TRUE(Main->dbiCUProp->Locate("ID", {db::Variant(int64_t{fx::S1})}, 0));
    Main->dbiCUProp->Edit();
    Main->dbiCUProp->FieldByName("MainHeight")->SetAsFloat(-5);
    // Cleared after the field is set, so the flag found true below must come from the post and not
    // from the typing. The other posting tests do the same.
    Main->FModified = false;
    Main->edCUPropHeightExit();
    // A negative height is kept as typed, unlike the main sub length, which is held at 0 or more.
    EXPECT_EQ(RowValue("system", fx::S1, "MainHeight"), "-5");
    // The refresh runs the height checks again.
    EXPECT_EQ(Steps, (std::vector<std::string>{"CheckHeightLimits", "ReopenRefrigerantQuery", "RefreshDiagramAndLimits", "CheckHeightLimits"}));
    EXPECT_TRUE(Main->FModified);
    // Nothing pending: nothing posted.
    Steps.clear();
    Main->PostOutdoorProperties();
    EXPECT_TRUE(Steps.empty());
}

TEST_F(PropertiesTest, PipeLengthIsNeverNegative) {
    const int pipe = AddRow("pipe", {{"system", int64_t{fx::S1}}, {"label", std::string("1")}, {"length", 4.0}});
    Create();
    ASSERT_TRUE(Main->dbiPipeProp->Locate("ID", {db::Variant(int64_t{pipe})}, 0));
    Main->dbiPipeProp->Edit();
    Main->dbiPipeProp->FieldByName("Length")->SetAsFloat(-3);
    Main->FModified = false;
    Main->PostPipeProperties();
    EXPECT_EQ(RowValue("pipe", pipe, "length"), "0");
    // The heights are checked once here, through the refresh. The outdoor post has one more check
    // in front, because it changes a height itself.
    EXPECT_EQ(Steps, (std::vector<std::string>{"ReopenRefrigerantQuery", "RefreshDiagramAndLimits", "CheckHeightLimits"}));
    EXPECT_TRUE(Main->FModified);
}

TEST_F(PropertiesTest, IndoorHeightPostChecksTheHeightsAndMarksTheProject) {
    Create();
    // Any indoor unit will do, so the first record is taken and its ID kept to find the stored row
    // after the post.
    Main->dbiIndoorProp->First();
    ASSERT_FALSE(Main->dbiIndoorProp->Eof());
    const int unit = static_cast<int>(Main->dbiIndoorProp->FieldByName("ID")->AsInteger());
    Main->dbiIndoorProp->Edit();
    Main->dbiIndoorProp->FieldByName("height")->SetAsFloat(7);
    Main->FModified = false;
    Main->PostIndoorProperties();
    EXPECT_EQ(RowValue("unit", unit, "height"), "7");
    // An indoor height affects neither the charge nor the diagram refresh, so the height check
    // stands alone in the list.
    EXPECT_EQ(Steps, std::vector<std::string>{"CheckHeightLimits"});
    EXPECT_TRUE(Main->FModified);
}

TEST_F(PropertiesTest, PostingErrorsAreSwallowedAndNothingElseHappens) {
    const int pipe = AddRow("pipe", {{"system", int64_t{fx::S1}}, {"label", std::string("1")}, {"length", 4.0}});
    Create();
    // An exception from BeforePost stops a post before anything is written, which stands in for a
    // database that refuses the record. All three tables get it, because each has its own posting
    // method.
    const auto refuse = [](db::TDataSet*) { throw std::runtime_error("refused"); };
    Main->dbiPipeProp->BeforePost = refuse;
    Main->dbiIndoorProp->BeforePost = refuse;
    Main->dbiCUProp->BeforePost = refuse;
    ASSERT_TRUE(Main->dbiPipeProp->Locate("ID", {db::Variant(int64_t{pipe})}, 0));
    Main->dbiPipeProp->Edit();
    Main->dbiPipeProp->FieldByName("Length")->SetAsFloat(9);
    Main->dbiIndoorProp->First();
    Main->dbiIndoorProp->Edit();
    Main->dbiIndoorProp->FieldByName("height")->SetAsFloat(3);
    Main->dbiCUProp->First();
    Main->dbiCUProp->Edit();
    Main->dbiCUProp->FieldByName("MainHeight")->SetAsFloat(2);
    Main->FModified = false;
    EXPECT_NO_THROW(Main->PostPipeProperties());
    EXPECT_NO_THROW(Main->PostIndoorProperties());
    EXPECT_NO_THROW(Main->PostOutdoorProperties());
    // The tables stay in edit state, so the typed values are still pending, while the stored
    // length remains 4. With no post done, no later step may run and the project may not be marked
    // as modified.
    EXPECT_EQ(Main->dbiPipeProp->State(), db::dsEdit);
    EXPECT_EQ(Main->dbiIndoorProp->State(), db::dsEdit);
    EXPECT_EQ(Main->dbiCUProp->State(), db::dsEdit);
    EXPECT_EQ(RowValue("pipe", pipe, "length"), "4");
    EXPECT_TRUE(Steps.empty());
    EXPECT_FALSE(Main->FModified);
}

TEST_F(PropertiesTest, NewSystemGetsItsDefaults) {
    Create();
    // Unchecked beforehand, so finding it checked later proves that appending the record set it.
    View.SetChecked("rbR410A", false);
    Main->dbiSystem->Append();
    EXPECT_EQ(Main->dbiSystem->FieldByName("ratio")->AsInteger(), 130);
    for (const char* column : {"mainSubLength", "SubHeight", "MainHeight"}) {
        // IsNull is asked separately, so that a column left unset cannot pass for one set to 0.
        EXPECT_FALSE(Main->dbiSystem->FieldByName(column)->IsNull()) << column;
        EXPECT_EQ(Main->dbiSystem->FieldByName(column)->AsFloat(), 0) << column;
    }
    // The refrigerant selection of a system without type or units: R410A.
    EXPECT_TRUE(View.Checked("rbR410A"));
    // The appended record was needed just for its defaults; cancelling drops it without a post.
    Main->dbiSystem->Cancel();
}

TEST_F(PropertiesTest, OutdoorProductsRatioAndDiscountedPrice) {
    // The key has two columns separated by a semicolon, with one value for each in the same order.
    // The price of 1000 makes the discounts easy to follow; the size of 0 on the other product
    // tests the division for the ratio.
    SetRow("kesmain", "KesCUModelNo;country", {db::Variant(std::string("O-8RE3")), db::Variant(std::string("UK"))},
           {{"TradeCUPrice", 1000.0}});
    SetRow("kesmain", "KesCUModelNo;country", {db::Variant(std::string("O-10RE3")), db::Variant(std::string("UK"))},
           {{"UnitSize", 0.0}});
    Create();
    Main->tbProjectHeader->Append();
    Main->tbProjectHeader->FieldByName("discount1")->SetAsFloat(25);
    Main->tbProjectHeader->FieldByName("discount2")->SetAsFloat(10);
    Main->tbProjectHeader->Post();
    // The ratio is this total as a percentage of the unit size: a ratio of 130 from 260 means a
    // size of 200. The total and the discounts are set before Refresh, which computes the columns
    // from them.
    Main->FTotalIndoorCapacity = 260;
    kavori::TKAVORIQuery& products = *Main->qryOutdoorProducts;
    products.Refresh();
    ASSERT_TRUE(products.Locate("KesCUModelNo", {db::Variant(std::string("O-8RE3"))}, 0));
    EXPECT_DOUBLE_EQ(products.FieldByName("ratio")->AsFloat(), 130.0);
    EXPECT_EQ(products.FieldByName("ratio")->DisplayText({}), "130.0 %");
    // The discounts apply one after the other, not as a sum: 1000 less 25 % is 750, and 750 less
    // 10 % is 675. Added together they would give 650.
    EXPECT_DOUBLE_EQ(products.FieldByName("priceDiscounted")->AsFloat(), 675.0);
    // The first character given is the thousands separator and the second the decimal one, so
    // swapping them turns 675.00 into 675,00. The pound sign is the single byte A3.
    EXPECT_EQ(products.FieldByName("priceDiscounted")->DisplayText({',', '.'}), "\xA3 675.00");
    EXPECT_EQ(products.FieldByName("priceDiscounted")->DisplayText({'.', ','}), "\xA3 675,00");
    ASSERT_TRUE(products.Locate("KesCUModelNo", {db::Variant(std::string("O-10RE3"))}, 0));
    // With a unit size of 0 there is no ratio to compute, so the column is null instead of
    // infinite.
    EXPECT_TRUE(products.FieldByName("ratio")->IsNull());

    // The project header still holds both discounts, yet with list prices the column shows the
    // full 1000. The mode is global, hence the reset in TearDown.
    PriceMode = pmListPrices;
    products.Refresh();
    ASSERT_TRUE(products.Locate("KesCUModelNo", {db::Variant(std::string("O-8RE3"))}, 0));
    EXPECT_DOUBLE_EQ(products.FieldByName("priceDiscounted")->AsFloat(), 1000.0);
}

TEST_F(PropertiesTest, CtrlKeyFollowsTheReleasedKeysModifiers) {
    // The argument is the state of Ctrl at the moment a key is released. FCtrlDown takes it over
    // as it is, so a release without Ctrl clears the flag.
    Main->FormKeyUp(true);
    EXPECT_TRUE(Main->FCtrlDown);
    Main->FormKeyUp(false);
    EXPECT_FALSE(Main->FCtrlDown);
}

}  // namespace
}  // namespace selector::testing
