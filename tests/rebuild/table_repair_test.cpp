// The table component's repair on tables the component made: the events, the answers, and what
// stays held after an error (nothing: the cursor and the database are released).
#include <gtest/gtest.h>

#include <exception>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "components/table_test_support.h"
#include "engine/components/blob_stream.h"
#include "engine/components/database.h"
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

// Random edits through the component on a table with a memo and three indexes, the memo written,
// grown and cut through streams, emptied and cleared, edits posted and cancelled, rows deleted, in
// and out of transactions that commit or roll back. A refused edit is cancelled. Afterwards the
// verification, run as its own program, finds the table intact.
TEST_F(TableRepairTest, RandomEditsLeaveATableThatVerifiesIntact) {
    for (const unsigned seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        const std::string name = "E" + std::to_string(seed);
        Define(name,
               {{"ID", db::ftAutoInc}, {"Code", db::ftInteger}, {"Name", db::ftString, 20}, {"Notes", db::ftMemo}},
               {{"", "ID", db::ixPrimary | db::ixUnique}, {"ByCode", "Code"}, {"NameCode", "Name;Code", db::ixUnique}});
        auto table = TableOn(name);
        table->Open();
        db::TField* notes = table->FieldByName("Notes");
        std::mt19937 random(seed);
        const auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
        // A few words, or up to 10 blocks of them.
        const auto text = [&] {
            std::string words;
            const auto length = static_cast<size_t>(pick(0, 3) == 0 ? pick(1, 30) : pick(200, 5000));
            while (words.size() < length) words += "word" + std::to_string(pick(0, 40)) + " ";
            return words;
        };
        const auto stream = [&] {
            return std::unique_ptr<TKAVORIBlobStream>(
                static_cast<TKAVORIBlobStream*>(table->CreateBlobStream(notes, db::bmReadWrite)));
        };
        bool inTransaction = false;
        for (int step = 0; step < 300; ++step) {
            try {
                const int what = pick(0, 12);
                if (what <= 2) {
                    table->Append();
                    table->FieldByName("Code")->SetAsInteger(pick(0, 50));
                    table->FieldByName("Name")->SetAsString("n" + std::to_string(pick(0, 30)));
                    if (pick(0, 3) != 0) notes->SetAsString(text());
                    if (pick(0, 9) == 0)
                        table->Cancel();
                    else
                        table->Post();
                    continue;
                }
                if (what <= 4) {
                    if (!inTransaction)
                        table->Database()->StartTransaction();
                    else if (pick(0, 1) == 0)
                        table->Database()->Commit();
                    else
                        table->Database()->Rollback();
                    inTransaction = !inTransaction;
                    continue;
                }
                if (table->IsEmpty()) continue;
                table->First();
                table->MoveBy(pick(0, table->GetRecordCount()));
                if (what <= 6) {
                    table->Delete();
                    continue;
                }
                table->Edit();
                switch (pick(0, 5)) {
                    case 0:
                        notes->Clear();
                        break;
                    case 1:
                        notes->SetAsString("");
                        break;
                    case 2: {
                        auto cut = stream();
                        cut->Seek(pick(0, 100), db::soBeginning);
                        cut->Truncate();
                        break;
                    }
                    case 3: {
                        auto grown = stream();
                        grown->Seek(0, db::soEnd);
                        const std::string more = text();
                        grown->Write(more.data(), static_cast<int32_t>(more.size()));
                        break;
                    }
                    default:
                        notes->SetAsString(text());
                }
                if (pick(0, 2) == 0) table->FieldByName("Code")->SetAsInteger(pick(0, 50));
                if (pick(0, 8) == 0)
                    table->Cancel();
                else
                    table->Post();
            } catch (const std::exception&) {
                // A (Name, Code) pair taken already, or a record that a rollback changed under the edit.
                if (table->State() == db::dsEdit || table->State() == db::dsInsert) table->Cancel();
            }
        }
        if (inTransaction) table->Database()->Commit();
        table->Close();
        EXPECT_EQ(VerifyInOtherProcess(name), 0);
    }
}

}  // namespace
}  // namespace kavori
