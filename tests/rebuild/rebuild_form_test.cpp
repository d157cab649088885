// The rebuild window's form without a window: a view that records what the form did, over the
// Data folder the generator makes, with pipe damaged and wire's files gone.
#include "rebuild/rebuild_form.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "components/components_test_support.h"
#include "repair_test_support.h"
#include "tests/common/child_process.h"

namespace rebuild {
namespace {

using kavori::testing::ChildProcess;
using kavori::testing::EngineErrorOf;

// Stands in for the real window and keeps what the form sends it. A label keeps only its latest
// text, while bar positions, cursors and messages pile up in call order. A test can therefore
// check a whole sequence, but must clear what SetUp left behind when it wants one run alone.
class TRecordingView : public TForm1View {
public:
    void SetLabelCaption(const std::string& name, const std::string& text) override { Labels[name] = text; }
    void SetProgress(const std::string& name, int position) override { Progress[name].push_back(position); }
    void ClearMemo() override {
        Memo.clear();
        ++MemoClears;
    }
    void AppendMemoLine(const std::string& line) override {
        // Thrown before the line is stored, so a failing memo stays as it was. The error comes
        // from the view and not from a table's repair.
        if (FailingMemo) throw std::runtime_error("the memo is gone");
        Memo.push_back(line);
    }
    void SetCursor(TCursor cursor) override { Cursors.push_back(cursor); }
    void ShowInformation(const std::string& text) override { Informations.push_back(text); }

    // The memo cut at its empty lines: one block per table.
    std::vector<std::vector<std::string>> Blocks() const {
        // Starts with one open block, and each empty line opens the next. The lines a, b, "", c,
        // "" give {a, b}, {c} and a last empty block, which is dropped below to leave two. An
        // empty memo gives no blocks.
        std::vector<std::vector<std::string>> blocks(1);
        for (const std::string& line : Memo) {
            if (line.empty()) {
                blocks.emplace_back();
            } else {
                blocks.back().push_back(line);
            }
        }
        EXPECT_TRUE(blocks.back().empty()) << "the memo ends with an empty line";
        blocks.pop_back();
        return blocks;
    }

    std::map<std::string, std::string> Labels;
    // Every position set on a bar, in order, so a repeated or stray step shows up in a comparison.
    std::map<std::string, std::vector<int>> Progress;
    std::vector<std::string> Memo;
    int MemoClears = 0;
    bool FailingMemo = false;
    std::vector<TCursor> Cursors;
    std::vector<std::string> Informations;
};

class RebuildFormTest : public kavori::testing::ComponentsTest {
protected:
    void SetUp() override {
        ComponentsTest::SetUp();
        kavori::testing::MakeRebuildDataFolder(Dir.Path);
        // The program folder is given without its trailing '/', as the application answers it.
        form = std::make_unique<TForm1>(view, Dir.Path.substr(0, Dir.Path.size() - 1));
        form->FormCreate();
        // The table bar must show what the events bring.
        const kavori::TSteppedProgressEvent bound = form->tb.OnRepairProgress;
        form->tb.OnRepairProgress = [this, bound](db::TComponent* sender, const std::string& step, int percent) {
            eventPercents.push_back(percent);
            bound(sender, step, percent);
        };
    }
    void TearDown() override {
        // The form goes first, while the view it was given and the test's folder are still there.
        form.reset();
        ComponentsTest::TearDown();
    }

    // The message the engine gives for a repair of `table` now.
    std::string EngineMessage(const std::string& table) {
        kavori::TKAVORITable probe(nullptr);
        probe.SetDatabaseName(Dir.Path + "Data");
        probe.SetTableName(table);
        const auto error = EngineErrorOf([&] { probe.RepairTable(true); });
        EXPECT_TRUE(error.has_value()) << table;
        return error ? error->Message : std::string();
    }

    // Each table's block of the memo: its repair lines, or the two failure lines.
    void ExpectBlocks(const std::map<std::string, std::string>& failed, const std::string& damaged = {}) {
        const auto blocks = view.Blocks();
        ASSERT_EQ(blocks.size(), kRebuildTables.size()) << ::testing::PrintToString(view.Memo);
        for (size_t i = 0; i < blocks.size(); ++i) {
            const std::string name(kRebuildTables[i]);
            SCOPED_TRACE(name);
            const std::vector<std::string>& block = blocks[i];
            if (failed.count(name) != 0) {
                EXPECT_EQ(block,
                          (std::vector<std::string>{"Repair of " + name + " failed.", "reason: " + failed.at(name)}));
                continue;
            }
            // front() and back() below need a block that is not empty, and two lines keep the
            // start and the completion apart.
            ASSERT_GE(block.size(), 2u);
            // rfind with position 0 tests for a prefix; the time that follows differs from run to
            // run.
            EXPECT_EQ(block.front().rfind("Repair of table " + name + " started at ", 0), 0u) << block.front();
            EXPECT_EQ(block.back().rfind("Repair of table " + name + " completed at ", 0), 0u) << block.back();
            EXPECT_EQ(block.size() > 2, name == damaged) << ::testing::PrintToString(block);
        }
    }

    // Every table of the Data folder but wire passes a verification in a process of its own.
    void ExpectAllButWireVerify() {
        std::vector<std::string> arguments = {"--verify", Dir.Path + "Data"};
        for (std::string_view name : kRebuildTables)
            if (name != "wire") arguments.emplace_back(name);
        ChildProcess program(KO_TABLEREPAIR, arguments);
        std::string output;
        for (std::string line = program.Line(); !line.empty(); line = program.Line()) output += line + "\n";
        EXPECT_EQ(program.Wait(), 0) << output;
    }

    TRecordingView view;
    std::unique_ptr<TForm1> form;
    std::vector<int> eventPercents;
};

TEST_F(RebuildFormTest, TheListIsTheGeneratorsTablesInOrder) {
    EXPECT_EQ(form->memTables, std::vector<std::string>(kRebuildTables.begin(), kRebuildTables.end()));
    for (std::string_view name : kRebuildTables) EXPECT_NO_THROW(kodata::SchemaTable(name)) << name;
    // The test itself calls nothing on the form: these values come from its creation in SetUp.
    EXPECT_EQ(view.Labels["lbTot"], "17");
    EXPECT_EQ(view.Progress["pbTable"], std::vector<int>{0});
    EXPECT_EQ(view.Progress["pbOverall"], std::vector<int>{0});
}

TEST_F(RebuildFormTest, ARunRepairsEveryTableAndCountsTheDamagedAndTheMissing) {
    kavori::testing::DamageRebuildDataFolder(Dir.Path);
    // Asked for after the damage, since wire has to be gone for the engine to refuse it.
    const std::string missing = EngineMessage("wire");
    EXPECT_NE(missing.find("11010"), std::string::npos) << missing;
    // Drops the 0 each bar got in SetUp, so that only this run's positions are compared.
    view.Progress.clear();

    form->BitBtn1Click();
    std::vector<int> overall = {0};
    // 100 / 17 is 5.88, rounded to 6: sixteen steps reach 96 and the last table brings 100. Tables
    // that fail take a step too.
    for (int p = 6; p <= 96; p += 6) overall.push_back(p);
    overall.push_back(100);
    EXPECT_EQ(view.Progress["pbOverall"], overall);
    EXPECT_FALSE(eventPercents.empty());
    EXPECT_EQ(view.Progress["pbTable"], eventPercents);
    ExpectBlocks({{"wire", missing}}, "pipe");
    // pipe is repaired to the end, yet counts as a failure because damage was found, and wire
    // makes the second: 15 + 2 = 17.
    EXPECT_EQ(view.Labels["lbSucc"], "15");
    EXPECT_EQ(view.Labels["lbFailure"], "2");
    EXPECT_EQ(view.Labels["lbTot"], "17");
    EXPECT_EQ(view.Informations, std::vector<std::string>{"Rebuild complete"});
    EXPECT_EQ(view.Cursors, (std::vector<TCursor>{TCursor::crHourGlass, TCursor::crDefault}));
    EXPECT_EQ(form->tb.DBFlags(), 0);

    // Pressed again: a fresh memo, and pipe is sound now.
    form->BitBtn1Click();
    EXPECT_EQ(view.MemoClears, 2);
    ExpectBlocks({{"wire", missing}});
    EXPECT_EQ(view.Labels["lbSucc"], "16");
    EXPECT_EQ(view.Labels["lbFailure"], "1");
    EXPECT_EQ(view.Informations.size(), 2u);
    EXPECT_EQ(view.Cursors.back(), TCursor::crDefault);
    ExpectAllButWireVerify();
}

// The overall bar advances by 100 / rows rounded to the nearest, halves to even, and ends at 100.
TEST_F(RebuildFormTest, TheOverallBarStepsByTheRoundedShare) {
    const struct {
        size_t rows;
        std::vector<int> positions;
    } cases[] = {{8, {0, 12, 24, 36, 48, 60, 72, 84, 100}},
                 {3, {0, 33, 66, 100}},
                 {6, {0, 17, 34, 51, 68, 85, 100}},
                 {1, {0, 100}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rows);
        form->memTables.assign(kRebuildTables.begin(), kRebuildTables.begin() + static_cast<long>(c.rows));
        view.Progress.clear();
        form->BitBtn1Click();
        EXPECT_EQ(view.Progress["pbOverall"], c.positions);
        // The cases share one form, so this also shows that the counts start again with each run.
        EXPECT_EQ(view.Labels["lbSucc"], std::to_string(c.rows));
        EXPECT_EQ(view.Labels["lbFailure"], "0");
    }
}

TEST_F(RebuildFormTest, AnEmptyListChangesNeitherCountsNorCursor) {
    form->memTables.clear();
    view.Labels.clear();
    view.Progress.clear();
    form->BitBtn1Click();
    // Checked with empty() because reading a map through [] would add the entry.
    EXPECT_TRUE(view.Labels.empty());
    EXPECT_TRUE(view.Progress.empty());
    EXPECT_TRUE(view.Cursors.empty());
    EXPECT_TRUE(view.Informations.empty());
    EXPECT_EQ(view.MemoClears, 1);
}

TEST_F(RebuildFormTest, ATableOpenInAnotherProcessFailsWithTheEnginesMessage) {
    ChildProcess holder(KO_TABLE_WORKER, {Dir.Path + "Data", "unit", "hold-transaction"});
    // Waits until the other process reports that it is ready, before the table is tried here.
    ASSERT_EQ(holder.Line(), "ok");
    // Taken while the other process still holds the table, so the form must meet the same refusal.
    const std::string busy = EngineMessage("unit");
    form->BitBtn1Click();
    ExpectBlocks({{"unit", busy}});
    EXPECT_EQ(view.Labels["lbSucc"], "16");
    EXPECT_EQ(view.Labels["lbFailure"], "1");
    EXPECT_EQ(view.Cursors.back(), TCursor::crDefault);
    holder.CloseInput();
    EXPECT_EQ(holder.Wait(), 0);
}

TEST_F(RebuildFormTest, AFailureOutsideATablesRepairRestoresTheCursor) {
    view.FailingMemo = true;
    EXPECT_THROW(form->BitBtn1Click(), std::runtime_error);
    // The hourglass was already set when the memo threw, so the default cursor must come back as
    // the exception passes out of the click.
    EXPECT_EQ(view.Cursors, (std::vector<TCursor>{TCursor::crHourGlass, TCursor::crDefault}));
    EXPECT_TRUE(view.Informations.empty());
    EXPECT_EQ(form->tb.DBFlags(), 0);
}

}  // namespace
}  // namespace rebuild
