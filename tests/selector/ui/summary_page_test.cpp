// The summary grid of the main window, offscreen: grouped by system in ascending order with its
// group column hidden, Qty leading, the discounted prices under their captions, the footer's
// total in the desktop's money format (checked in a copy of this program started under a pinned
// locale), and the keys '+' and '-' on an accessory row.
#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTreeView>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/db/mem_data.h"
#include "platform/rtl/numbers.h"
#include "selector/shell/summary_prices.h"
#include "selector/ui/data_model.h"
#include "selector/ui/settings_window.h"
#include "selector/ui/support/main_window_qt_fixture.h"
#include "tests/common/command_output.h"

namespace selector::testing {
namespace {

class SummaryPageTest : public MainWindowQtFixture {
protected:
    void TearDown() override {
        PriceMode = pmAllPrices;
        MainWindowQtFixture::TearDown();
    }
    void AddRow(const std::string& system, const std::string& description, double cost, double qty) {
        db::TdxMemData& summary = *Window->Form().tbProjectSummary;
        summary.Append();
        summary.FieldByName("SystemName")->SetAsString(system);
        summary.FieldByName("Description")->SetAsString(description);
        summary.FieldByName("Accessory")->SetAsBoolean(false);
        summary.FieldByName("costEach")->SetAsFloat(cost);
        summary.FieldByName("Qty")->SetAsFloat(qty);
        summary.Post();
    }
    // The window with one accessory row in the summary; its grid.
    TDBGroupedGrid* GridWithAnAccessory() {
        StartWindow();
        auto* grid = Child<TDBGroupedGrid>("dxDBGrid12");
        Window->Form().AddAccessoryToSummary("Condensate pump kit", rtl::StrToCurr("10"));
        QApplication::processEvents();
        return grid;
    }
    static void Press(TDBGroupedGrid* grid, Qt::Key key, const char* text) {
        QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier, text);
        QApplication::sendEvent(grid->Tree(), &event);
    }
    void SetDiscounts(double d1, double d2) {
        db::TdxMemData& header = *Window->Form().tbProjectHeader;
        header.Edit();
        header.FieldByName("discount1")->SetAsFloat(d1);
        header.FieldByName("discount2")->SetAsFloat(d2);
        header.Post();
    }
};

TEST_F(SummaryPageTest, GroupedBySystemWithTheTotalInTheFooter) {
    StartWindow();
    auto* grid = Child<TDBGroupedGrid>("dxDBGrid12");
    ASSERT_NE(grid, nullptr);
    SetDiscounts(25, 10);
    AddRow("S2", "QH-25KR1ND", 100, 2);
    AddRow("S1", "DT-20RE3", 1000, 1);
    Window->Form().AddAccessoryToSummary("Condensate pump kit", rtl::StrToCurr("10"));
    QApplication::processEvents();

    TGroupedDataSetModel& model = *grid->Model();
    EXPECT_EQ(model.ColumnOf("SystemName"), -1);
    ASSERT_EQ(model.GroupCount(), 3);
    EXPECT_EQ(model.data(model.index(0, 0)).toString(), "Extras");
    EXPECT_EQ(model.data(model.index(1, 0)).toString(), "S1");
    EXPECT_EQ(model.data(model.index(2, 0)).toString(), "S2");
    EXPECT_TRUE(grid->Tree()->isExpanded(model.index(2, 0)));
    EXPECT_EQ(model.data(model.index(2, model.ColumnOf("totalCostDiscounted"))).toString(), "")
        << "group rows show no sums";
    // The columns as the user sees them.
    QHeaderView* header = grid->Tree()->header();
    QStringList captions;
    for (int visual = 0; visual < header->count(); ++visual)
        if (!header->isSectionHidden(header->logicalIndex(visual)))
            captions << model.headerData(header->logicalIndex(visual), Qt::Horizontal).toString();
    EXPECT_EQ(captions, (QStringList{"Qty", "Location", "Description", "Cost Each", "Total Cost"}));
    // 2 x 67.50 + 675.00 + 6.75, in the money format with the desktop's separators.
    const db::TFormatSeparators separators = SystemMoneySeparators();
    EXPECT_EQ(grid->Footer()->text(), QString::fromLatin1(db::FormatFloat("\xA3 ###,###,###,##0.00", 816.75, separators)));
}

TEST_F(SummaryPageTest, PlusAndMinusKeysOnAnAccessoryRow) {
    TDBGroupedGrid* grid = GridWithAnAccessory();
    ASSERT_NE(grid, nullptr);
    TfrmMain& form = Window->Form();
    TGroupedDataSetModel& model = *grid->Model();
    const QModelIndex row = model.index(0, 0, model.index(0, 0));
    grid->Tree()->setCurrentIndex(row);
    form.FModified = false;
    Press(grid, Qt::Key_Plus, "+");
    Press(grid, Qt::Key_Plus, "+");
    Press(grid, Qt::Key_Minus, "-");
    EXPECT_EQ(form.tbProjectSummary->FieldByName("Qty")->AsFloat(), 2);
    EXPECT_TRUE(form.FModified);
}

// A group row chosen after an accessory row: Delete Item and Edit Item are disabled and the keys
// change nothing, whichever row the table stayed on; the accessory row chosen again enables them.
TEST_F(SummaryPageTest, AGroupRowChosenLeavesNoAccessoryCommand) {
    TDBGroupedGrid* grid = GridWithAnAccessory();
    ASSERT_NE(grid, nullptr);
    TfrmMain& form = Window->Form();
    TGroupedDataSetModel& model = *grid->Model();
    const QModelIndex group = model.index(0, 0);
    const QModelIndex accessory = model.index(0, 0, group);
    auto* remove = Child<QPushButton>("btnDeleteItem");
    auto* edit = Child<QPushButton>("btnEditItem");
    grid->Tree()->setCurrentIndex(accessory);
    EXPECT_TRUE(remove->isEnabled());
    EXPECT_TRUE(edit->isEnabled());
    grid->Tree()->setCurrentIndex(group);
    EXPECT_FALSE(remove->isEnabled());
    EXPECT_FALSE(edit->isEnabled());
    Press(grid, Qt::Key_Plus, "+");
    EXPECT_EQ(form.tbProjectSummary->FieldByName("Qty")->AsFloat(), 1);
    grid->Tree()->setCurrentIndex(accessory);
    EXPECT_TRUE(remove->isEnabled());
    EXPECT_TRUE(edit->isEnabled());
}

// The footer of a project of one row of 1,234,567.89 at list prices, shown by a copy of this
// program under the locale of LC_ALL; it prints the footer and the stored total.
TEST_F(SummaryPageTest, DISABLED_FooterInTheLocaleOfTheEnvironment) {
    StartWindow();
    PriceMode = pmListPrices;
    AddRow("S1", "DT-20RE3", 1234567.89, 1);
    QApplication::processEvents();
    auto* grid = Child<TDBGroupedGrid>("dxDBGrid12");
    ASSERT_NE(grid, nullptr);
    const db::TField* total = Window->Form().tbProjectSummary->FieldByName("totalCostDiscounted");
    std::printf("FOOTER[%s]\nSTORED[%s]\n", grid->Footer()->text().toUtf8().constData(),
                rtl::CurrToStr(CurrencyOf(total->AsFloat())).c_str());
}

TEST(SummaryFooterLocaleTest, TotalInTheMoneyDisplayOfTheDesktop) {
    const std::pair<const char*, const char*> cases[] = {{"C", "\u00A3 1,234,567.89"}, {"de_DE", "\u00A3 1.234.567,89"}};
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    for (const auto& [locale, footer] : cases) {
        SCOPED_TRACE(locale);
        const std::string command = std::string("LC_ALL=") + locale + " LANG=" + locale + " '" + self +
                                    "' --gtest_also_run_disabled_tests "
                                    "--gtest_filter=SummaryPageTest.DISABLED_FooterInTheLocaleOfTheEnvironment 2>&1";
        const std::string output = kavori::testing::CommandOutput(command);
        EXPECT_NE(output.find(std::string("FOOTER[") + footer + "]"), std::string::npos) << output;
        EXPECT_NE(output.find("STORED[1234567.89]"), std::string::npos) << output;
    }
}

}  // namespace
}  // namespace selector::testing
