// The main window's keys, offscreen: Up and Down step through the edits (also from a button and
// controls made after the window, never from a date or pick edit), Enter moves on except in the
// notes, a blank date is left with Tab and typed into from today's, Ctrl is
// tracked; the General page's dates and the desktop's date formats; the structure tree's popup
// menu.
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDateEdit>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTabWidget>

#include "platform/db/mem_data.h"
#include "platform/rtl/dates.h"
#include "selector/pipework/structure_tree.h"
#include "selector/ui/data_edit.h"
#include "selector/ui/structure_tree_view.h"
#include "selector/ui/support/main_window_qt_fixture.h"
#include "selector/ui/text_codec.h"

namespace selector::testing {
namespace {

class MainWindowKeysTest : public MainWindowQtFixture {
protected:
    // The window on the page Project Summary, active, its page `page` of the project's details
    // shown.
    TMainWindow& StartOnSummary(const char* page = "tabCustomer") {
        TMainWindow& window = StartWindow();
        Child<QTabWidget>("dxPCMain")->setCurrentWidget(Child<QWidget>("tabSummary"));
        Child<QTabWidget>("pcProjectSummary")->setCurrentWidget(Child<QWidget>(page));
        QApplication::setActiveWindow(&window);
        QApplication::processEvents();
        return window;
    }
    QWidget* Focus(QWidget* widget) {
        widget->setFocus();
        QApplication::processEvents();
        EXPECT_EQ(Window->focusWidget(), widget) << widget->objectName().toStdString();
        return widget;
    }
    // A key pressed and released on the focused control, as the keyboard sends it.
    void Press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, const QString& text = {}) {
        QWidget* target = Window->focusWidget();
        ASSERT_NE(target, nullptr);
        QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
        QApplication::sendEvent(target, &press);
        if (QWidget* now = Window->focusWidget()) target = now;
        QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
        QApplication::sendEvent(target, &release);
    }
    std::string Focused() const {
        QWidget* widget = Window->focusWidget();
        return widget ? widget->objectName().toStdString() : "<none>";
    }
};

TEST_F(MainWindowKeysTest, DownAndUpStepThroughTheEdits) {
    StartOnSummary();
    Focus(Child<QWidget>("edCustName"));
    Press(Qt::Key_Down);
    EXPECT_EQ(Focused(), "edCustAdd1");
    Press(Qt::Key_Up);
    EXPECT_EQ(Focused(), "edCustName");
    // Up steps back across a page's first edit like Shift+Tab does.
    Press(Qt::Key_Up);
    EXPECT_NE(Focused(), "edCustName");
}

TEST_F(MainWindowKeysTest, DownAndUpFromAButtonAndNotFromAPickOrDateEdit) {
    StartOnSummary("tabGeneral");
    // A date editor and the project type's pick list keep their arrows, Alt+Down its drop-down
    // too; Alt+Down in a plain edit moves nothing either.
    struct Case {
        const char* Name;
        Qt::KeyboardModifiers Modifiers;
    };
    for (const Case& c : {Case{"edProjectDate", Qt::NoModifier}, Case{"cmbProjectType", Qt::NoModifier},
                          Case{"cmbProjectType", Qt::AltModifier}, Case{"edEngineer", Qt::AltModifier}}) {
        Focus(Child<QWidget>(c.Name));
        Press(Qt::Key_Down, c.Modifiers);
        EXPECT_EQ(Focused(), c.Name) << c.Modifiers;
    }
    EXPECT_LT(Child<QDateEdit>("edProjectDate")->date(), QDate::currentDate()) << "the date editor stepped back";

    // From a button Down goes where Tab goes, Up where Shift+Tab goes.
    QWidget* button = Child<QWidget>("btnAddAccessory");
    Focus(button);
    Press(Qt::Key_Tab, Qt::NoModifier, "\t");
    QWidget* next = Window->focusWidget();
    Focus(button);
    Press(Qt::Key_Backtab, Qt::ShiftModifier);
    QWidget* previous = Window->focusWidget();
    ASSERT_NE(next, button);
    ASSERT_NE(previous, button);
    Focus(button);
    Press(Qt::Key_Down);
    EXPECT_EQ(Window->focusWidget(), next);
    Focus(button);
    Press(Qt::Key_Up);
    EXPECT_EQ(Window->focusWidget(), previous);
}

TEST_F(MainWindowKeysTest, ControlsMadeAfterTheWindowAreSeenToo) {
    StartOnSummary("tabSite");
    QWidget* site = Child<QWidget>("tabSite");
    auto* first = new QLineEdit(site);
    first->setObjectName("lateFirst");
    auto* second = new QLineEdit(site);
    second->setObjectName("lateSecond");
    first->show();
    second->show();
    Focus(first);
    Press(Qt::Key_Down);
    EXPECT_EQ(Focused(), "lateSecond");
    Press(Qt::Key_Return, Qt::NoModifier, "\r");
    EXPECT_NE(Focused(), "lateSecond");
}

TEST_F(MainWindowKeysTest, AGridKeepsItsArrows) {
    StartOnSummary();
    QWidget* grid = Child<QWidget>("dxDBGrid12");
    auto* view = grid->findChild<QAbstractItemView*>();
    ASSERT_NE(view, nullptr);
    Focus(view);
    Press(Qt::Key_Down);
    EXPECT_EQ(Window->focusWidget(), view);
}

TEST_F(MainWindowKeysTest, EnterMovesOnFromAnEditAndBreaksALineInTheNotes) {
    StartOnSummary();
    Focus(Child<QWidget>("edCustName"));
    Press(Qt::Key_Return, Qt::NoModifier, "\r");
    EXPECT_EQ(Focused(), "edCustAdd1");
    Press(Qt::Key_Enter, Qt::KeypadModifier, "\r");
    EXPECT_EQ(Focused(), "edCustAdd2") << "the keypad's Enter too";

    Child<QTabWidget>("pcProjectSummary")->setCurrentWidget(Child<QWidget>("tabNotes"));
    auto* notes = Child<QPlainTextEdit>("memNotes");
    notes->setPlainText("first line");
    notes->moveCursor(QTextCursor::End);
    Focus(notes);
    Press(Qt::Key_Return, Qt::NoModifier, "\r");
    Press(Qt::Key_S, Qt::NoModifier, "s");
    EXPECT_EQ(Focused(), "memNotes");
    EXPECT_EQ(notes->toPlainText(), "first line\ns");
}

TEST_F(MainWindowKeysTest, CtrlPressedAndReleasedSetsAndClearsCtrlDown) {
    TfrmMain& form = StartOnSummary().Form();
    QWidget* edit = Focus(Child<QWidget>("edCustName"));
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Control, Qt::ControlModifier);
    QApplication::sendEvent(edit, &press);
    EXPECT_TRUE(form.FCtrlDown);
    QKeyEvent other(QEvent::KeyPress, Qt::Key_A, Qt::ControlModifier, "\x01");
    QApplication::sendEvent(edit, &other);
    EXPECT_TRUE(form.FCtrlDown) << "another key with Ctrl held";
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Control, Qt::ControlModifier);
    QApplication::sendEvent(edit, &release);
    EXPECT_FALSE(form.FCtrlDown);
}

// A blank date is left with Tab as any other control, and a date typed into it, or an arrow
// pressed in it, starts from today's.
TEST_F(MainWindowKeysTest, ABlankDateIsLeftWithTabAndTakesATypedDay) {
    TfrmMain& form = StartOnSummary("tabGeneral").Form();
    auto* required = Child<QDateEdit>("edRequiredDate");
    ASSERT_EQ(required->text().trimmed(), "");
    Focus(required);
    Press(Qt::Key_Tab, Qt::NoModifier, "\t");
    EXPECT_EQ(Focused(), "edEngineer");

    Focus(required);
    Press(Qt::Key_2, Qt::NoModifier, "2");
    Press(Qt::Key_0, Qt::NoModifier, "0");
    Focus(Child<QWidget>("edEngineer"));
    const QDate today = QDate::currentDate();
    int32_t day = 0;
    ASSERT_TRUE(rtl::TryDateToDayNumber(today.year(), today.month(), 20, day));
    EXPECT_EQ(form.tbProjectHeader->FieldByName("RequiredDate")->AsInteger(), day);

    required->setDate(required->minimumDate());
    Focus(required);
    Press(Qt::Key_Up);
    EXPECT_EQ(required->date(), today) << "an arrow starts from today, not from the blank's minimum";
}

TEST_F(MainWindowKeysTest, TheGeneralPageShowsAndPostsItsDatesAsDates) {
    TfrmMain& form = StartOnSummary("tabGeneral").Form();
    auto* date = Child<QDateEdit>("edProjectDate");
    EXPECT_EQ(date->date(), QDate::currentDate());
    EXPECT_EQ(date->text(), FromWin1252(form.DateText(*form.tbProjectHeader->FieldByName("ProjectDate"))))
        << "the editor shows the date as the printouts do";
    EXPECT_EQ(Child<QDateEdit>("edRequiredDate")->text().trimmed(), "") << "no required date yet";

    form.FModified = false;
    Focus(date);
    date->setDate(QDate(2027, 2, 1));
    Focus(Child<QWidget>("edEngineer"));
    int32_t day = 0;
    ASSERT_TRUE(rtl::TryDateToDayNumber(2027, 2, 1, day));
    EXPECT_EQ(form.tbProjectHeader->FieldByName("ProjectDate")->AsInteger(), day);
    EXPECT_TRUE(form.FModified);
}

// A locale's short date format and month names give the printouts' dates as the locale writes
// them, and the date editors show them the same; a format with the month's name names it.
TEST(DesktopDates, ShortDateFormatAndMonthNamesWriteDatesAsTheLocaleDoes) {
    struct Case {
        QLocale Locale;
        const char* Format;
        const char* Text;  // 2026-12-13
    };
    const Case cases[] = {
        {QLocale::c(), "d mmm yyyy", "13 Dec 2026"},
        {QLocale(QLocale::English, QLocale::UnitedKingdom), "dd/mm/yyyy", "13/12/2026"},
        {QLocale(QLocale::English, QLocale::UnitedStates), "m/d/yy", "12/13/26"},
        {QLocale(QLocale::German, QLocale::Germany), "dd.mm.yy", "13.12.26"},
    };
    int32_t december = 0, march = 0;
    ASSERT_TRUE(rtl::TryDateToDayNumber(2026, 12, 13, december));
    ASSERT_TRUE(rtl::TryDateToDayNumber(2026, 3, 7, march));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Locale.name().toStdString());
        const std::string format = ShortDateFormatOf(c.Locale);
        EXPECT_EQ(format, c.Format);
        const TfrmMain::TMonthNames months = MonthNamesOf(c.Locale);
        EXPECT_EQ(TfrmMain::FormatDayNumber(format, december, months), c.Text);
        QDateEdit editor;
        editor.setLocale(c.Locale);
        editor.setDisplayFormat(DateEditFormat(format));
        for (const auto& [day, date] : {std::pair{december, QDate(2026, 12, 13)}, std::pair{march, QDate(2026, 3, 7)}}) {
            const QString text = FromWin1252(TfrmMain::FormatDayNumber(format, day, months));
            EXPECT_EQ(text, c.Locale.toString(date, QLocale::ShortFormat));
            editor.setDate(date);
            EXPECT_EQ(editor.text(), text);
        }
        // Names in the locale's language, short and long.
        for (const char* named : {"d mmm yyyy", "mmmm d, yyyy"})
            EXPECT_EQ(FromWin1252(TfrmMain::FormatDayNumber(named, march, months)),
                      c.Locale.toString(QDate(2026, 3, 7), DateEditFormat(named)))
                << named;
    }
}

// ---- The structure popup -----------------------------------------------------------------------

TEST_F(MainWindowKeysTest, SchematicPopupOffersInsertOnAFocusedUnitOnly) {
    TfrmMain& form = StartWindow().Form();
    TStructureTree& tree = form.tvb();
    tree.Clear();
    TStructureNode& branch = tree.Add(nullptr);
    branch.NodeType = ntBranch;
    branch.Caption = "Branch";
    TStructureNode& unit = tree.Add(&branch);
    unit.NodeType = ntUnit;
    unit.Caption = "QH-25GR1ND";
    TStructureNode& header = tree.Add(&branch);
    header.NodeType = ntHeader;
    header.Caption = "Header";
    tree.Reset();

    auto* view = Child<TStructureTreeView>("tvb");
    auto* popup = Child<QMenu>("pmSchematic");
    auto* insertBranch = Child<QAction>("InsertBranch1");
    auto* insertHeader = Child<QAction>("InsertHeader1");
    EXPECT_EQ(insertBranch->text(), "Insert Branch");
    EXPECT_EQ(insertHeader->text(), "Insert Header");
    struct Case {
        const TStructureNode* Focused;
        bool Enabled;
    };
    for (const Case& c : {Case{&unit, true}, Case{&branch, false}, Case{&header, false}, Case{nullptr, false},
                          Case{&unit, true}}) {
        view->setCurrentIndex(c.Focused ? view->Model()->IndexOf(c.Focused) : QModelIndex());
        insertBranch->setEnabled(!c.Enabled);
        insertHeader->setEnabled(!c.Enabled);
        // The user's right click on the tree.
        emit view->customContextMenuRequested(QPoint(2, 2));
        EXPECT_TRUE(popup->isVisible());
        EXPECT_EQ(insertBranch->isEnabled(), c.Enabled) << (c.Focused ? c.Focused->Caption : "none");
        EXPECT_EQ(insertHeader->isEnabled(), c.Enabled) << (c.Focused ? c.Focused->Caption : "none");
        popup->hide();
    }
}

}  // namespace
}  // namespace selector::testing
