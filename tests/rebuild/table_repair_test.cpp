// The table component's repair on tables the component made: the events, the answers, and what
// stays held after an error (nothing: the cursor and the database are released).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "components/table_test_support.h"
#include "engine/components/table.h"
#include "repair_test_support.h"
#include "tests/common/child_process.h"

namespace kavori {
namespace {

using testing::ChildProcess;
using testing::CollectRepairEvents;
using testing::EngineErrorOf;
using testing::Framed;
using testing::RepairRun;

class TableRepairTest : public testing::TableTest {
protected:
    void SetUp() override {
        TableTest::SetUp();
        MakeTable("T", 40);
    }

    // [ID auto-increment, Name string(20), Qty integer] with the primary index on ID and ByQty;
    // `count` rows.
    void MakeTable(const std::string& name, int count) {
        Define(name, {{"ID", db::ftAutoInc}, {"Name", db::ftString, 20}, {"Qty", db::ftInteger}},
               {{"", "ID", db::ixPrimary | db::ixUnique}, {"ByQty", "Qty"}});
        std::vector<testing::TRow> rows;
        for (int i = 1; i <= count; ++i)
            rows.push_back({{"Name", std::string("N") + std::to_string(i)}, {"Qty", int64_t{i % 7}}});
        Fill(name, rows);
    }

    // The exit status of `tablerepair --verify` on table `name` of the scratch folder, run as a
    // program of its own.
    int VerifyInOtherProcess(const std::string& name) {
        ChildProcess program(KO_TABLEREPAIR, {"--verify", Dir.Path, name});
        while (!program.Line().empty()) {
        }
        return program.Wait();
    }

    // The table holds no database flag and no database.
    static void ExpectReleased(const TKAVORITable& table) {
        EXPECT_EQ(table.DBFlags(), 0);
        EXPECT_EQ(table.Database(), nullptr);
    }

    // 2000-01-02 03:04:05 for the start and end lines.
    testing::FixedClock clock{rtl::EncodeDate(2000, 1, 2) + rtl::EncodeTime(3, 4, 5, 0)};
};

TEST_F(TableRepairTest, AnOpenTableIsRefusedBeforeAnythingIsOpened) {
    auto table = TableOn("T");
    table->Open();
    const uint16_t flagsBefore = table->DBFlags();
    EXPECT_EQ(testing::DatabaseErrorOf([&] { table->RepairTable(true); }),
              "Cannot perform this operation on an open dataset");
    EXPECT_EQ(table->DBFlags(), flagsBefore);
    EXPECT_EQ(table->DBFlags() & (1u << dbfTableMaint), 0u);
    // Held open here, the table cannot be checked by another process; closed, it can.
    EXPECT_EQ(VerifyInOtherProcess("T"), 2);
    table->Close();
    ExpectReleased(*table);
    EXPECT_EQ(VerifyInOtherProcess("T"), 0);
}

// Each case on a table of its own, repaired with and without events: the same answer, the lines
// between the start and end lines, the table sound afterwards.
TEST_F(TableRepairTest, AnswersWithAndWithoutEvents) {
    struct Case {
        const char* name;
        // The index page zeroed (0 none, -1 the last).
        int32_t zeroedPage;
        bool intact;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"intact", 0, true, {}},
        {"the full-text parameters page zeroed",
         1,
         false,
         {"Invalid or corrupt text indexing parameters in index, error fixed"}},
        // A forced rebuild names no invalid index; the answer tells.
        {"the last page (a root leaf of keys) zeroed", -1, false, {}},
    };
    int made = 0;
    for (const Case& c : cases) {
        for (const bool events : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (events ? ", events" : ", no events"));
            const std::string name = "R" + std::to_string(++made);
            MakeTable(name, 40);
            const std::string idx = Dir.File(name + ".IDX");
            const auto pages = static_cast<int32_t>(std::filesystem::file_size(idx) / kIndexPageSize);
            if (c.zeroedPage != 0) testing::ZeroIndexPage(idx, c.zeroedPage > 0 ? c.zeroedPage : pages - 1);
            auto table = TableOn(name);
            RepairRun run;
            if (events) CollectRepairEvents(*table, run);
            EXPECT_EQ(table->RepairTable(true), c.intact);
            ExpectReleased(*table);
            if (events) {
                std::vector<std::string> lines = c.lines;
                lines.insert(lines.begin(), "Repair of table " + name + " started at 01/02/00 03:04:05");
                lines.push_back("Repair of table " + name + " completed at 01/02/00 03:04:05");
                EXPECT_EQ(run.Lines, lines);
                ASSERT_FALSE(run.Steps.empty());
                EXPECT_EQ(run.Steps.back().second, 100);
            }
            EXPECT_EQ(VerifyInOtherProcess(name), 0);
            table->Open();
            EXPECT_EQ(table->GetRecordCount(), 40);
            table->Close();
        }
    }
}

TEST_F(TableRepairTest, ForcedRebuildOfAnIntactTableStepsByTheSessionsSteps) {
    Default->SetProgressSteps(20);
    auto table = TableOn("T");
    RepairRun run;
    CollectRepairEvents(*table, run);
    EXPECT_TRUE(table->RepairTable(true));
    EXPECT_EQ(run.Lines, Framed("Repair", {}));
    std::vector<uint16_t> rebuilding;
    for (const auto& [step, percent] : run.Steps)
        if (step == "Rebuilding indexes") rebuilding.push_back(percent);
    std::vector<uint16_t> expected;
    for (uint16_t p = 5; p <= 100; p += 5) expected.push_back(p);
    EXPECT_EQ(rebuilding, expected);
    EXPECT_EQ(run.Steps.back().second, 100);
}

TEST_F(TableRepairTest, AMissingTableRaisesAndReleasesEverything) {
    auto table = TableOn("Missing");
    RepairRun run;
    CollectRepairEvents(*table, run);
    const auto error = EngineErrorOf([&] { table->RepairTable(true); });
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->ErrorCode, KAVORI_OSENOENT);
    EXPECT_TRUE(run.Lines.empty());
    ExpectReleased(*table);
    EXPECT_FALSE(std::filesystem::exists(Dir.File("Missing.DAT")));
    table->SetTableName("T");
    EXPECT_TRUE(table->RepairTable(true));
    ExpectReleased(*table);
}

TEST_F(TableRepairTest, ATableOpenInAnotherProcessRaisesAndReleasesEverything) {
    {
        ChildProcess holder(KO_TABLE_WORKER, {Dir.Path, "T", "hold-transaction"});
        ASSERT_EQ(holder.Line(), "ok");
        auto table = TableOn("T");
        const auto error = EngineErrorOf([&] { table->RepairTable(true); });
        ASSERT_TRUE(error.has_value());
        EXPECT_TRUE(error->ErrorCode == KAVORI_NEEDEXCLACCESS || error->ErrorCode == KAVORI_OSEACCES)
            << error->ErrorCode;
        ExpectReleased(*table);
        // Another table of the folder is repaired meanwhile.
        MakeTable("Other", 5);
        table->SetTableName("Other");
        EXPECT_TRUE(table->RepairTable(true));
        holder.CloseInput();
        EXPECT_EQ(holder.Wait(), 0);
    }
    auto table = TableOn("T");
    EXPECT_TRUE(table->RepairTable(true));
}

}  // namespace
}  // namespace kavori
