// The Settings dialog's Qt window offscreen, driven by the main window's TBItem9Click, and the
// desktop's money separators.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTimer>
#include <filesystem>
#include <functional>

#include "selector/shell/globals.h"
#include "selector/shell/settings_form.h"
#include "selector/support/main_window_fixture.h"
#include "selector/ui/settings_window.h"

namespace selector::testing {
namespace {

using ui::TSettingsWindow;

QApplication& App() {
    static int argc = 1;
    static char name[] = "settings_window_test";
    static char* argv[] = {name, nullptr};
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static QApplication app(argc, argv);
    return app;
}

// Runs `step` once the event loop of the next modal window runs.
void WhenModal(std::function<void()> step) { QTimer::singleShot(0, App().instance(), std::move(step)); }

TEST(MoneySeparatorsTest, TheLocalesSeparatorsAsWindows1252Bytes) {
    App();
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
        const auto separators = ui::MoneySeparatorsOf(c.Locale);
        EXPECT_EQ(separators.Thousand, c.Thousand);
        EXPECT_EQ(separators.Decimal, c.Decimal);
    }
}

class SettingsWindowTest : public MainWindowTest {
protected:
    void SetUp() override {
        App();
        MainWindowTest::SetUp();
        PriceMode = pmAllPrices;
        AddTexts({{"frmSettings", "MessageDlg", "37", "UK", "The length must be a number of 0 or more"},
                  {"frmMain", "MessageDlg", "38", "UK", "The new symbol shows after a restart"}});
        NewWindow();
    }
    void TearDown() override {
        Form.reset();
        Window.reset();
        PriceMode = pmAllPrices;
        MainWindowTest::TearDown();
    }

    void NewWindow() {
        Form.reset();
        Window = std::make_unique<TSettingsWindow>();
        Form = std::make_unique<TfrmSettings>(*Main, Window->View());
        Window->Attach(*Form);
        Form->FormCreate();
        Main->frmSettings = Form.get();
    }

    template <typename T>
    T* Control(const char* name) {
        T* widget = Window->findChild<T*>(name);
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    void Type(const char* edit, const QString& text) { Control<QLineEdit>(edit)->setText(text); }

    std::unique_ptr<TSettingsWindow> Window;
    std::unique_ptr<TfrmSettings> Form;
};

// Leaving the default length for the next control of its page: a refused text shows message 37 and the focus
// goes back.
TEST_F(SettingsWindowTest, TheDefaultLengthIsCheckedWhenItsEditIsLeft) {
    struct TCase {
        const char* Text;
        bool Refused;
    } cases[] = {{"-1", true}, {"", true}, {"abc", true}, {"0", false}, {"12.5", false}};
    Window->show();
    Window->activateWindow();
    Form->ShowFirstPage();
    Window->View().ShowPage("tabPipework");
    QLineEdit* length = Control<QLineEdit>("edDefPipeLength");
    QWidget* next = Control<QRadioButton>("rbImperial");
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text);
        Window->activateWindow();
        length->setText(c.Text);
        length->setFocus(Qt::TabFocusReason);
        QApplication::processEvents();
        // A message box is answered from its own event loop, whenever it comes.
        QString shown;
        QTimer answer;
        QObject::connect(&answer, &QTimer::timeout, [&shown] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr) return;
            shown = box->text();
            box->accept();
        });
        answer.start(5);
        next->setFocus(Qt::TabFocusReason);
        for (int i = 0; i < 20; ++i) {
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        answer.stop();
        if (c.Refused) {
            EXPECT_EQ(shown, "The length must be a number of 0 or more");
            EXPECT_EQ(Window->focusWidget(), length);
        } else {
            EXPECT_EQ(shown, "");
            EXPECT_EQ(Window->focusWidget(), next);
        }
    }
}

TEST_F(SettingsWindowTest, AnEditIsWhiteWhileItHasTheFocus) {
    Window->show();
    Window->activateWindow();
    QLineEdit* name = Control<QLineEdit>("edCompanyName");
    QLineEdit* web = Control<QLineEdit>("edWeb");
    const QColor buttonFace = name->palette().color(QPalette::Button);
    ASSERT_NE(buttonFace, QColor(Qt::white));
    name->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    EXPECT_EQ(name->palette().color(QPalette::Base), QColor(Qt::white));
    EXPECT_EQ(web->palette().color(QPalette::Base), buttonFace);
    web->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    EXPECT_EQ(name->palette().color(QPalette::Base), buttonFace);
    EXPECT_EQ(web->palette().color(QPalette::Base), QColor(Qt::white));
}

// Mode 1 hides the page Prices; mode 2 the discounts, and the currency symbol moves up.
TEST_F(SettingsWindowTest, ThePriceModesHideControls) {
    struct TSeen {
        bool PricesTab = false, Discount1 = false, Discount2 = false, Currency = false;
        int CurrencyY = 0;
    };
    const auto open = [this](TPriceMode mode) {
        NewWindow();
        PriceMode = mode;
        TSeen seen;
        WhenModal([this, &seen] {
            auto* pages = Control<QTabWidget>("pcSettings");
            seen.PricesTab = pages->isTabVisible(pages->indexOf(Control<QWidget>("tabPrices")));
            Window->View().ShowPage("tabPrices");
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
    EXPECT_LT(list.CurrencyY, all.CurrencyY);
}

TEST_F(SettingsWindowTest, OKStoresWhatWasTypedAndCancelNothing) {
    Main->FCompany.Name = "Caf\xE9";
    Main->FImperial = true;

    QString shownName;
    WhenModal([&] {
        shownName = Control<QLineEdit>("edCompanyName")->text();
        Type("edCompanyName", "Kes Caf\u00E9 \u20AC");
        Type("edMarkup", "7");
        Control<QRadioButton>("rbMetric")->setChecked(true);
        Control<QPushButton>("btnCancel")->click();
    });
    Main->TBItem9Click();
    EXPECT_EQ(shownName, QString("Caf\u00E9"));
    EXPECT_EQ(Main->FCompany.Name, "Caf\xE9");
    EXPECT_EQ(Main->FDefMarkup, "0");
    EXPECT_TRUE(Main->FImperial);
    EXPECT_FALSE(std::filesystem::exists(ProgramFolder() + "settings.ini"));

    WhenModal([&] {
        Type("edCompanyName", "Kes Caf\u00E9 \u20AC");
        Type("edMarkup", "7");
        Type("edCurrencySymbol", "\u20AC");
        Control<QRadioButton>("rbMetric")->setChecked(true);
        Control<QPushButton>("btnOK")->click();
    });
    Main->TBItem9Click();
    EXPECT_EQ(Main->FCompany.Name, "Kes Caf\xE9 \x80");
    EXPECT_EQ(Main->FDefMarkup, "7");
    EXPECT_FALSE(Main->FImperial);
    EXPECT_EQ(Main->FCurrencySymbol, "\x80");
    ASSERT_EQ(View.Messages.size(), 1u);
    EXPECT_EQ(View.Messages[0].Text, "The new symbol shows after a restart");
    EXPECT_TRUE(std::filesystem::exists(ProgramFolder() + "settings.ini"));
    EXPECT_TRUE(std::filesystem::exists(ProgramFolder() + "country.ini"));
}

}  // namespace
}  // namespace selector::testing
