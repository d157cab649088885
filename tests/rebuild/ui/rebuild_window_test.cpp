// The rebuild window offscreen: its controls where the form has them, following the window's
// size, and a run over the generated Data folder with pipe damaged and wire's files gone.
#include "rebuild/ui/rebuild_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "components/components_test_support.h"
#include "rebuild/repair_test_support.h"

namespace rebuild {
namespace {

using kavori::testing::EngineErrorOf;

// Counts the paints of the widgets it watches while `Counting`.
class PaintCounter : public QObject {
public:
    // Returns false so that the watched widget still gets the event; the filter observes and
    // swallows nothing.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (Counting && event->type() == QEvent::Paint) ++Paints[watched];
        return false;
    }
    bool Counting = false;
    // Keyed by the watched object. `operator[]` starts an entry at 0, so reading the count of a
    // widget that was not painted gives 0.
    std::map<QObject*, int> Paints;
};

// Gives each test a fresh generated Data folder and a window over it, and collects the window's
// message boxes in `boxes` in place of showing them.
class RebuildWindowTest : public kavori::testing::ComponentsTest {
protected:
    void SetUp() override {
        ComponentsTest::SetUp();
        kavori::testing::MakeRebuildDataFolder(Dir.Path);
        // `Dir.Path` ends in a separator, as the tests append "Data" straight to it; the window
        // gets the path without that last character.
        window = std::make_unique<TRebuildWindow>(Dir.Path.substr(0, Dir.Path.size() - 1));
        // The seam is called while the click is still being handled. Turning `Counting` off at the
        // box keeps later paints out of the totals, so what was counted happened during the run
        // itself.
        window->MessageBoxSeam = [this](QMessageBox::Icon icon, const QString& text) {
            boxes.emplace_back(icon, text.toStdString());
            counter.Counting = false;
        };
    }
    void TearDown() override {
        // The window holds the table component, so it goes before the base fixture is torn down.
        window.reset();
        ComponentsTest::TearDown();
    }

    template <typename T>
    T* Control(const char* name) {
        // Looks the control up by object name and by type, so a control of another class counts as
        // missing. The failure then names it, and the pointer returned is null.
        T* control = window->findChild<T*>(name);
        EXPECT_NE(control, nullptr) << name;
        return control;
    }
    std::string Caption(const char* name) { return Control<QLabel>(name)->text().toStdString(); }

    // The memo's lines cut at its empty lines.
    std::vector<std::vector<std::string>> MemoBlocks() {
        // Starts with one open block, and an empty line opens the next. "a\nb\n\nc\n" splits into
        // a, b, "", c, "" and gives {a, b}, {c} and an empty third block.
        std::vector<std::vector<std::string>> blocks(1);
        const QStringList lines = Control<QPlainTextEdit>("Memo1")->toPlainText().split('\n');
        for (const QString& line : lines) {
            if (line.isEmpty()) {
                blocks.emplace_back();
            } else {
                blocks.back().push_back(line.toStdString());
            }
        }
        // The memo's text ends in an empty line, which opened a block that nothing went into.
        // Without this the count would be one more than the tables.
        blocks.pop_back();
        return blocks;
    }

    // `click()` returns after the run is over, so a test can check the results on the next line.
    void Press() { Control<QPushButton>("BitBtn1")->click(); }

    std::unique_ptr<TRebuildWindow> window;
    // Grows over the whole test: one entry after the first run, two after the second.
    std::vector<std::pair<QMessageBox::Icon, std::string>> boxes;
    PaintCounter counter;
};

TEST_F(RebuildWindowTest, ControlsSitWhereTheFormHasThem) {
    EXPECT_EQ(window->windowTitle().toStdString(), "Kestrane Orlumen Selector - Data Table Rebuild Utility");
    EXPECT_EQ(window->size(), QSize(590, 300));
    EXPECT_EQ(window->minimumSize(), QSize(590, 300));
    EXPECT_EQ(window->font().pointSize(), 8);
    const struct {
        const char* name;
        QRect geometry;
    } boxesAt[] = {{"BitBtn1", {8, 16, 177, 25}},
                   {"Memo1", {200, 24, 376, 236}},
                   {"pbTable", {4, 200, 190, 25}},
                   {"pbOverall", {4, 232, 190, 25}}};
    // Looked up as QWidget because the list mixes a button, a memo and progress bars.
    for (const auto& c : boxesAt) EXPECT_EQ(Control<QWidget>(c.name)->geometry(), c.geometry) << c.name;
    const struct {
        const char* name;
        QPoint at;
        const char* caption;
        // 0 means that the width is not checked, since the text's width depends on the font. The
        // two count labels are still empty and have fixed widths.
        int width;
    } labels[] = {{"Label1", {8, 56}, "Number of tables to rebuild :", 0},
                  {"Label2", {8, 104}, "Success :", 0},
                  {"lbSucc", {64, 104}, "", 33},
                  {"Label3", {8, 124}, "Failure :", 0},
                  {"lbFailure", {64, 124}, "", 39},
                  {"Label4", {200, 8}, "Status", 0}};
    for (const auto& c : labels) {
        SCOPED_TRACE(c.name);
        QLabel* label = Control<QLabel>(c.name);
        EXPECT_EQ(label->pos(), c.at);
        EXPECT_EQ(label->text().toStdString(), c.caption);
        if (c.width > 0) {
            EXPECT_EQ(label->width(), c.width);
        }
    }
    // The count at 144, or after its caption where the font draws that wider.
    QLabel* total = Control<QLabel>("lbTot");
    // The number of tables stands there before any run.
    EXPECT_EQ(total->text().toStdString(), "17");
    EXPECT_EQ(total->y(), 56);
    EXPECT_GE(total->x(), 144);
    EXPECT_GT(total->x(), Control<QLabel>("Label1")->geometry().right());
    auto* button = Control<QPushButton>("BitBtn1");
    EXPECT_EQ(button->text().toStdString(), "Rebuild Tables");
    EXPECT_FALSE(button->icon().isNull());
    for (const char* name : {"pbTable", "pbOverall"}) {
        SCOPED_TRACE(name);
        auto* bar = Control<QProgressBar>(name);
        EXPECT_EQ(bar->minimum(), 0);
        EXPECT_EQ(bar->maximum(), 100);
        EXPECT_EQ(bar->value(), 0);
        EXPECT_EQ(bar->format().toStdString(), "%p%");
        EXPECT_TRUE(bar->isTextVisible());
        EXPECT_TRUE(bar->styleSheet().contains("stop:0 navy, stop:1 white"));
    }
    auto* memo = Control<QPlainTextEdit>("Memo1");
    EXPECT_EQ(memo->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(memo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(memo->lineWrapMode(), QPlainTextEdit::NoWrap);
}

// The window grows by 210 by 200. The memo takes both (376 + 210 = 586, 236 + 200 = 436), the bars
// move down by 200 and keep their size, and the button and labels stay.
TEST_F(RebuildWindowTest, MemoAndBarsFollowTheWindowsSize) {
    // Qt holds back the resize events of a hidden widget, so the window is shown before its size
    // changes.
    window->show();
    window->resize(800, 500);
    QApplication::processEvents();
    EXPECT_EQ(Control<QWidget>("Memo1")->geometry(), QRect(200, 24, 586, 436));
    EXPECT_EQ(Control<QWidget>("pbTable")->geometry(), QRect(4, 400, 190, 25));
    EXPECT_EQ(Control<QWidget>("pbOverall")->geometry(), QRect(4, 432, 190, 25));
    EXPECT_EQ(Control<QWidget>("BitBtn1")->geometry(), QRect(8, 16, 177, 25));
    EXPECT_EQ(Control<QWidget>("lbFailure")->pos(), QPoint(64, 124));
    // Never below the designed size.
    window->resize(300, 200);
    QApplication::processEvents();
    EXPECT_EQ(window->size(), QSize(590, 300));
    EXPECT_EQ(Control<QWidget>("Memo1")->geometry(), QRect(200, 24, 376, 236));
}

TEST_F(RebuildWindowTest, ARunMovesTheBarsFillsTheMemoAndCounts) {
    kavori::testing::DamageRebuildDataFolder(Dir.Path);
    std::string missing;
    {
        // Makes the same repair fail on wire first, to have the engine's own message to compare
        // with the memo. The block ends the probe before the window's run begins.
        kavori::TKAVORITable probe(nullptr);
        probe.SetDatabaseName(Dir.Path + "Data");
        probe.SetTableName("wire");
        const auto error = EngineErrorOf([&] { probe.RepairTable(true); });
        ASSERT_TRUE(error.has_value());
        missing = error->Message;
    }
    // A hidden widget gets no paint events. The first paints are also done here, before counting
    // starts.
    window->show();
    QApplication::processEvents();
    auto* pbTable = Control<QProgressBar>("pbTable");
    auto* pbOverall = Control<QProgressBar>("pbOverall");
    auto* memo = Control<QPlainTextEdit>("Memo1");
    pbTable->installEventFilter(&counter);
    // A text edit draws its text in its viewport, so the paints arrive there and not at the memo.
    memo->viewport()->installEventFilter(&counter);

    // What the table events bring, and what the bars and the cursor show meanwhile.
    std::vector<int> events;
    // The window's own handler is kept and called from the wrapper, so the bar still moves while
    // the percentages are recorded.
    const kavori::TSteppedProgressEvent bound = window->Form().tb.OnRepairProgress;
    window->Form().tb.OnRepairProgress = [&](db::TComponent* sender, const std::string& step, int percent) {
        events.push_back(percent);
        bound(sender, step, percent);
    };
    std::vector<int> tableValues, overallValues;
    std::vector<Qt::CursorShape> cursors;
    QObject::connect(pbTable, &QProgressBar::valueChanged, [&](int value) { tableValues.push_back(value); });
    QObject::connect(pbOverall, &QProgressBar::valueChanged, [&](int value) {
        overallValues.push_back(value);
        // An arrow stands for "no override cursor", so a missing wait cursor shows up as a
        // difference in the comparison below.
        cursors.push_back(QApplication::overrideCursor() != nullptr ? QApplication::overrideCursor()->shape()
                                                                    : Qt::ArrowCursor);
    });

    counter.Counting = true;
    Press();
    std::vector<int> overall;
    // One value for each of the 17 tables, failed ones included: 6, 12 and so on to 16 * 6 = 96,
    // then 100 for the last instead of 102.
    for (int p = 6; p <= 96; p += 6) overall.push_back(p);
    overall.push_back(100);
    EXPECT_EQ(overallValues, overall);
    EXPECT_EQ(cursors, std::vector<Qt::CursorShape>(overall.size(), Qt::WaitCursor));
    // The table bar changes with every event that brings a new value.
    std::vector<int> changes;
    // `valueChanged` stays silent when the value is the same, so repeats are dropped here too,
    // starting from the bar's first value 0. Events 0, 50, 50, 100, 0 give 50, 100, 0.
    int shown = 0;
    for (const int percent : events) {
        if (percent != shown) changes.push_back(percent);
        shown = percent;
    }
    // Keeps the next comparison from passing on two empty lists.
    EXPECT_FALSE(changes.empty());
    EXPECT_EQ(tableValues, changes);
    // Painted during the run, not once at its end.
    EXPECT_GE(counter.Paints[pbTable], static_cast<int>(changes.size()));
    EXPECT_GE(counter.Paints[memo->viewport()], static_cast<int>(kRebuildTables.size()));

    const auto blocks = MemoBlocks();
    ASSERT_EQ(blocks.size(), kRebuildTables.size());
    // The blocks follow the order of the tables; wire is at index 15 and pipe at index 9.
    EXPECT_EQ(blocks[15], (std::vector<std::string>{"Repair of wire failed.", "reason: " + missing}));
    // A table without findings has two lines, its start and its end.
    EXPECT_GT(blocks[9].size(), 2u) << "pipe's findings";
    EXPECT_EQ(Caption("lbSucc"), "15");
    // Pipe counts as a failure although this run mends it, because damage was found; wire is the
    // other one.
    EXPECT_EQ(Caption("lbFailure"), "2");
    EXPECT_EQ(Caption("lbTot"), "17");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], std::make_pair(QMessageBox::Information, std::string("Rebuild complete")));
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);

    // The second run starts the memo and the counts afresh. Pipe, mended by the first run, now
    // succeeds, and wire still fails.
    Press();
    const auto again = MemoBlocks();
    ASSERT_EQ(again.size(), kRebuildTables.size());
    // `rfind` with position 0 tests for the prefix; the start time after it varies.
    EXPECT_EQ(again[0].front().rfind("Repair of table branch started at ", 0), 0u) << again[0].front();
    EXPECT_EQ(again[9].size(), 2u) << "pipe is sound";
    EXPECT_EQ(Caption("lbSucc"), "16");
    EXPECT_EQ(Caption("lbFailure"), "1");
    EXPECT_EQ(boxes.size(), 2u);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(RebuildWindowTest, AnErrorThatEndsTheRunIsShownAndTheCursorRestored) {
    // Left open on another spelling of the folder, the table component cannot be pointed at it.
    TForm1& form = window->Form();
    // The trailing slash makes this a different name for the same folder, so the run has to change
    // the name of an open table, which raises the error.
    form.tb.SetDatabaseName(Dir.Path + "Data/");
    form.tb.SetTableName("branch");
    form.tb.Open();
    Press();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].first, QMessageBox::Critical);
    EXPECT_EQ(boxes[0].second, "Cannot perform this operation on an open dataset");
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    // The run ended before any count was written, so the label is as empty as at the start.
    EXPECT_EQ(Caption("lbSucc"), "");
    form.tb.Close();
}

}  // namespace
}  // namespace rebuild
