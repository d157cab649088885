// The Settings dialog's Qt window offscreen, driven by the main window's TBItem9Click, and the
// desktop's money separators.
#include "selector/ui/settings_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <filesystem>

#include "engine/components/query.h"
#include "platform/db/mem_data.h"
#include "selector/shell/globals.h"
#include "selector/support/main_window_fixture.h"
#include "support/modal.h"

namespace selector::testing {
namespace {

// Checks the conversion of a locale's separators to single bytes, then the Settings dialog through
// its real controls. The fixture builds the window over Main and links its form into
// Main->frmSettings; TBItem9Click then runs it modally. Since that call returns only when the
// dialog closes, a test first hands WhenModal the steps to take, which type and press OK or
// Cancel, and checks Main's fields, the messages and the files afterwards. PriceMode is a global
// shared by all of this, so it is set at both ends of a test.
TEST(MoneySeparatorsTest, TheLocalesSeparatorsAsWindows1252Bytes) {
    struct TCase {
        QLocale Locale;
        char Thousand, Decimal;
    } cases[] = {
        {QLocale::c(), ',', '.'},
        {QLocale(QLocale::German, QLocale::Germany), '.', ','},
        {QLocale(QLocale::English, QLocale::UnitedKingdom), ',', '.'},
        {QLocale(QLocale::French, QLocale::France), '\xA0', ','},         // narrow no-break space
        {QLocale(QLocale::German, QLocale::Switzerland), '\x92', '.'},    // right single quote
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Locale.name().toStdString());
        // U+202F has no code in Windows-1252, so the French separator is expected as the plain
        // no-break space A0; the Swiss U+2019 does have one, 92.
        const auto separators = MoneySeparatorsOf(c.Locale);
        EXPECT_EQ(separators.Thousand, c.Thousand);
        EXPECT_EQ(separators.Decimal, c.Decimal);
    }
}

class SettingsWindowTest : public MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        PriceMode = pmAllPrices;
        // Messages 37 and 38 get their wording here, and the tests compare with exactly these
        // texts.
        AddTexts({{"frmSettings", "MessageDlg", "37", "UK", "The length must be a number of 0 or more"},
                  {"frmMain", "MessageDlg", "38", "UK", "The new symbol shows after a restart"}});
        NewWindow();
    }
    void TearDown() override {
        // The window was built on a reference to *Main, so it goes before the base class takes its
        // part down.
        Window.reset();
        PriceMode = pmAllPrices;
        MainWindowTest::TearDown();
    }

    // The assignment destroys the former window, so frmSettings must be pointed at the new form at
    // once; otherwise Main would keep the form of a window that is gone.
    void NewWindow() {
        Window = std::make_unique<TSettingsWindow>(*Main);
        Main->frmSettings = &Window->Form();
    }

    template <typename T>
    T* Control(const char* name) {
        T* widget = Window->findChild<T*>(name);
        // An ASSERT cannot be used in a function that returns a value, so a missing or differently
        // typed control is only recorded here and null is returned.
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    void Type(const char* edit, const QString& text) { Control<QLineEdit>(edit)->setText(text); }

    std::unique_ptr<TSettingsWindow> Window;
};

// Leaving the default length for the next control of its page, or for one of another page: a
// refused text shows message 37 and the focus goes back, with its page.
TEST_F(SettingsWindowTest, TheDefaultLengthIsCheckedWhenItsEditIsLeft) {
    // Cases that name no Next go to rbImperial; the last two go to edDiscount1, so a refused and a
    // good text are both tried across pages.
    struct TCase {
        const char* Text;
        bool Refused;
        const char* Next = "rbImperial";
    } cases[] = {{"-1", true},
                 {"", true},
                 {"abc", true},
                 {"0", false},
                 {"12.5", false},
                 {"abc", true, "edDiscount1"},
                 {"7", false, "edDiscount1"}};
    Window->show();
    Window->activateWindow();
    // The four tabs are in view together.
    const QTabBar* tabs = Control<QTabWidget>("pcSettings")->tabBar();
    ASSERT_EQ(tabs->count(), 4);
    // The right edge of the last tab, index 3, lies within the bar, so no tab has to be scrolled
    // to.
    EXPECT_LE(tabs->tabRect(3).right(), tabs->width());
    Window->ShowPage("tabPipework");
    QLineEdit* length = Control<QLineEdit>("edDefPipeLength");
    auto* pages = Control<QTabWidget>("pcSettings");
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.Text) + " then " + c.Next);
        QWidget* next = Control<QWidget>(c.Next);
        // An earlier case may have ended on another page, and a hidden edit could not take the
        // focus.
        Window->ShowPage("tabPipework");
        Window->activateWindow();
        length->setText(c.Text);
        length->setFocus(Qt::TabFocusReason);
        // The edit must really have the focus before the next step, since the check under test
        // comes from losing it.
        QApplication::processEvents();
        // A message box is answered from its own event loop, whenever it comes.
        QString shown;
        QTimer answer;
        // A tick that finds no box does nothing, so an accepted text leaves `shown` empty.
        QObject::connect(&answer, &QTimer::timeout, [&shown] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr) return;
            shown = box->text();
            box->accept();
        });
        answer.start(5);
        // On the same page the focus moves as with Tab. For another page the switch comes first
        // and hides the edit, so the edit loses the focus by that and not by the setFocus after
        // it.
        if (pages->currentWidget()->isAncestorOf(next)) {
            next->setFocus(Qt::TabFocusReason);
        } else {
            pages->setCurrentWidget(pages->widget(2));
            next->setFocus(Qt::OtherFocusReason);
        }
        // Several passes let work posted during one run in a later one. A box opened inside a pass
        // holds it until the timer accepts the box.
        for (int i = 0; i < 20; ++i) {
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        answer.stop();
        if (c.Refused) {
            EXPECT_EQ(shown, "The length must be a number of 0 or more");
            // The window's own focusWidget() is asked, which remembers the child last given the
            // focus even while the window is not the active one.
            EXPECT_EQ(Window->focusWidget(), length);
            EXPECT_TRUE(length->isVisible()) << "its page is shown again";
        } else {
            EXPECT_EQ(shown, "");
            EXPECT_EQ(Window->focusWidget(), next);
        }
    }
}

// OK pressed without the edit being left (a click, the Enter key): a refused default length keeps
// the dialog open with message 37 and the focus in the edit; a good one closes it and is stored.
TEST_F(SettingsWindowTest, OKRefusesARefusedDefaultLength) {
    QString shown;
    bool stayed = false;
    QWidget* focused = nullptr;
    WhenModal<TSettingsWindow>([&](TSettingsWindow* window) {
        window->ShowPage("tabPipework");
        Type("edDefPipeLength", "-5");
        // This must be arranged before the click on OK, which does not return until the message
        // box has been answered.
        WhenModal<QMessageBox>([&](QMessageBox* box) {
            shown = box->text();
            box->accept();
        });
        Control<QPushButton>("btnOK")->click();
        // Visibility and focus are read while the dialog is still running; after TBItem9Click
        // returns it is closed and they would tell nothing.
        stayed = window->isVisible();
        focused = window->focusWidget();
        Type("edDefPipeLength", "4");
        // This second OK, with 4 in place of -5, ends the modal run and lets TBItem9Click return.
        Control<QPushButton>("btnOK")->click();
    });
    Main->TBItem9Click();
    EXPECT_EQ(shown, "The length must be a number of 0 or more");
    EXPECT_TRUE(stayed);
    EXPECT_EQ(focused, Control<QLineEdit>("edDefPipeLength"));
    EXPECT_EQ(Main->FDefaultLength, "4");
}

// Mode 1 hides the page Prices; mode 2 the discounts, and the currency symbol moves up.
TEST_F(SettingsWindowTest, ThePriceModesHideControls) {
    struct TSeen {
        bool PricesTab = false, Discount1 = false, Discount2 = false, Currency = false;
        int CurrencyY = 0;
    };
    const auto open = [this](TPriceMode mode) {
        // Each mode gets a fresh window, so controls hidden or moved for the previous mode cannot
        // affect this one.
        NewWindow();
        PriceMode = mode;
        TSeen seen;
        WhenModal<TSettingsWindow>([this, &seen](TSettingsWindow*) {
            auto* pages = Control<QTabWidget>("pcSettings");
            seen.PricesTab = pages->isTabVisible(pages->indexOf(Control<QWidget>("tabPrices")));
            // isVisible() is true only for controls on the page in view, so Prices is brought
            // forward first; the events processed next settle the layout before y() is read.
            Window->ShowPage("tabPrices");
            QApplication::processEvents();
            seen.Discount1 = Control<QLineEdit>("edDiscount1")->isVisible();
            seen.Discount2 = Control<QLabel>("lblDiscount2")->isVisible();
            seen.Currency = Control<QLineEdit>("edCurrencySymbol")->isVisible();
            seen.CurrencyY = Control<QLineEdit>("edCurrencySymbol")->y();
            Control<QPushButton>("btnCancel")->click();
        });
        Main->TBItem9Click();
        return seen;
    };
    const TSeen all = open(pmAllPrices);
    EXPECT_TRUE(all.PricesTab && all.Discount1 && all.Discount2 && all.Currency);
    const TSeen none = open(pmNoPrices);
    EXPECT_FALSE(none.PricesTab);
    const TSeen list = open(pmListPrices);
    EXPECT_TRUE(list.PricesTab);
    EXPECT_FALSE(list.Discount1);
    EXPECT_FALSE(list.Discount2);
    EXPECT_TRUE(list.Currency);
    // y grows downwards, so a smaller value means the edit stands higher than with all prices
    // shown.
    EXPECT_LT(list.CurrencyY, all.CurrencyY);
}

TEST_F(SettingsWindowTest, OKStoresWhatWasTypedAndCancelNothing) {
    std::vector<std::string> steps;
    Main->OnPendingStep = [&steps](const std::string& step) { steps.push_back(step); };
    // The summary's rebuild told by its first statement, the products' refresh by their event.
    Main->OnSQL = [&steps](const std::string& sql) {
        // rfind with position 0 can match only at the start of the statement, so this is a prefix
        // test.
        if (sql.rfind("SELECT Count(unit) AS qty", 0) == 0) steps.push_back("BuildProjectSummary");
    };
    Main->tbProjectSummary->Open();
    Main->qryIndoorProducts->SetSQL("SELECT * FROM kesmain");
    Main->qryIndoorProducts->Open();
    Main->qryIndoorProducts->AfterRefresh = [&steps](db::TDataSet*) { steps.push_back("RefreshProductQueries"); };
    // Main keeps Windows-1252 bytes and the edit shows Unicode: E9 must appear as U+00E9, and on
    // OK a typed U+20AC must come back as 80.
    Main->FCompany.Name = "Caf\xE9";
    // Starting from imperial makes the choice of rbMetric a real change, both for the Cancel and
    // for the OK.
    Main->FImperial = true;

    QString shownName;
    // First run: four values are changed and then cancelled, so Main must keep its old ones, no
    // step may run and neither file may be written.
    WhenModal<TSettingsWindow>([&](TSettingsWindow*) {
        shownName = Control<QLineEdit>("edCompanyName")->text();
        Type("edCompanyName", "Kes Caf\u00E9 \u20AC");
        Type("edDiscount1", "30");
        Type("edCurrencySymbol", "$");
        Control<QRadioButton>("rbMetric")->setChecked(true);
        Control<QPushButton>("btnCancel")->click();
    });
    Main->TBItem9Click();
    EXPECT_EQ(shownName, QString("Caf\u00E9"));
    EXPECT_EQ(Main->FCompany.Name, "Caf\xE9");
    EXPECT_EQ(Main->FDefDiscount, "25");
    EXPECT_EQ(Main->FCurrencySymbol, "\xA3");
    EXPECT_TRUE(Main->FImperial);
    EXPECT_TRUE(steps.empty());
    EXPECT_TRUE(View.Messages.empty());
    // That both files are absent here gives the later checks their meaning: what exists then was
    // written by an OK.
    EXPECT_FALSE(std::filesystem::exists(ProgramFolder() + "settings.ini"));
    EXPECT_FALSE(std::filesystem::exists(ProgramFolder() + "country.ini"));

    // The dialog shows the stored values again; only the markup and texts change: no product
    // refresh.
    QString shownDiscount;
    WhenModal<TSettingsWindow>([&](TSettingsWindow*) {
        shownDiscount = Control<QLineEdit>("edDiscount1")->text();
        Type("edCompanyName", "Kes Caf\u00E9 \u20AC");
        Type("edMarkup", "7");
        Control<QRadioButton>("rbMetric")->setChecked(true);
        Control<QPushButton>("btnOK")->click();
    });
    Main->TBItem9Click();
    // The same window is opened again, so 25 also shows that the cancelled 30 did not stay in the
    // edit.
    EXPECT_EQ(shownDiscount, "25");
    EXPECT_EQ(Main->FCompany.Name, "Kes Caf\xE9 \x80");
    EXPECT_EQ(Main->FDefMarkup, "7");
    EXPECT_FALSE(Main->FImperial);
    // Markup, company name and unit system lead to the summary's rebuild alone, and country.ini is
    // still not written.
    EXPECT_EQ(steps, (std::vector<std::string>{"BuildProjectSummary"}));
    EXPECT_TRUE(View.Messages.empty());
    EXPECT_TRUE(std::filesystem::exists(ProgramFolder() + "settings.ini"));
    EXPECT_FALSE(std::filesystem::exists(ProgramFolder() + "country.ini"));

    // A discount and the symbol.
    steps.clear();
    WhenModal<TSettingsWindow>([&](TSettingsWindow*) {
        Type("edDiscount2", "12");
        Type("edCurrencySymbol", "\u20AC");
        Control<QPushButton>("btnOK")->click();
    });
    Main->TBItem9Click();
    EXPECT_EQ(Main->FDefDiscount2, "12");
    EXPECT_EQ(Main->FCurrencySymbol, "\x80");
    // The second discount and the symbol change together, so these steps belong to the pair. The
    // order counts: the products are refreshed before the summary is rebuilt.
    EXPECT_EQ(steps, (std::vector<std::string>{"RefreshProductQueries", "BuildProjectSummary"}));
    ASSERT_EQ(View.Messages.size(), 1u);
    EXPECT_EQ(View.Messages[0].Text, "The new symbol shows after a restart");
    EXPECT_TRUE(std::filesystem::exists(ProgramFolder() + "country.ini"));
}

}  // namespace
}  // namespace selector::testing
