// Record editing between processes: the other processes are the table worker program, started by
// exec, so they share no open file, lock or cache with this one (see tests/core/table_worker.cpp
// for its commands).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/data_cursor.h"
#include "engine/core/key_ranges.h"
#include "table_test_support.h"
#include "tests/common/child_process.h"

extern char** environ;

namespace kavori {
namespace {

using testing::CreateCheckedTable;
using testing::ErrorCodeOf;
using testing::IndexDesc;
using testing::MakeField;

// One run of the table worker on the table "T" of a folder.
class Worker : public testing::ChildProcess {
public:
    Worker(const std::string& folder, const std::vector<std::string>& args)
        : ChildProcess(KO_TABLE_WORKER, WithTable(folder, args)) {}

private:
    static std::vector<std::string> WithTable(const std::string& folder, const std::vector<std::string>& args) {
        std::vector<std::string> words = {folder, "T"};
        words.insert(words.end(), args.begin(), args.end());
        return words;
    }
};

// [ID auto-increment, Tag string(10), Seq int32, Qty int32]: the primary index over (Tag, Seq), a
// non-unique index ByQty; the worker's layout.
class EditingProcessTest : public testing::DirectoryTest {
protected:
    void SetUp() override {
        DirectoryTest::SetUp();
        CreateCheckedTable(*db, "T", 0,
                           {MakeField(1, "ID", ftInt32, fstAutoInc), MakeField(2, "Tag", ftString, 0, 10),
                            MakeField(3, "Seq", ftInt32), MakeField(4, "Qty", ftInt32)},
                           {IndexDesc("", {2, 3}, true), IndexDesc("ByQty", {4}, false)});
    }

    // Runs a worker command to its end; its last line.
    std::string Run(const std::vector<std::string>& args) { return Worker(dir.Path, args).Result(); }

    struct TRow {
        int32_t Id = 0;
        std::string Tag;
        int32_t Seq = 0;
        int32_t Qty = 0;
        int32_t RecordNo = 0;
    };
    static TRow RowOf(TDataCursor& c, const uint8_t* record) {
        TRow row;
        bool isNull = true;
        char tag[16] = {};
        c.GetField(2, record, isNull, tag);
        c.GetField(3, record, isNull, &row.Seq);
        c.GetField(4, record, isNull, &row.Qty);
        row.Tag = tag;
        row.Id = TDataCursor::GetRecordId(record);
        row.RecordNo = TDataCursor::GetRecordNumber(record);
        return row;
    }
    // The records of the cursor's view in its order.
    static std::vector<TRow> Rows(TDataCursor& c) {
        std::vector<TRow> rows;
        std::vector<uint8_t> record(c.GetRecordSize());
        c.SetToBegin();
        while (c.GetNextRecord(record.data()) == 0) rows.push_back(RowOf(c, record.data()));
        return rows;
    }
    static void Append(TDataCursor& c, const char* tag, int32_t seq, int32_t qty) {
        std::vector<uint8_t> record(c.GetRecordSize(), 0);
        c.PutField(2, record.data(), false, false, tag);
        c.PutField(3, record.data(), false, false, &seq);
        c.PutField(4, record.data(), false, false, &qty);
        c.AppendRecord(record.data(), true);
    }
    // Stands on record 1 in physical order and reads it without a lock.
    static std::vector<uint8_t> ReadFirst(TDataCursor& c) {
        std::vector<uint8_t> record(c.GetRecordSize());
        c.SetIndexNumber(kPhysicalOrder);
        EXPECT_TRUE(c.SetToRecordNumber(1));
        EXPECT_EQ(c.GetCurrentRecord(record.data(), false), 0);
        return record;
    }
};

// Two processes append 500 records each at the same time: every record is there once, with ids
// in slot order, and every index holds them all in order. Each pauses a millisecond after each
// record, as a user would: a writer that takes the write lock again at once would mostly keep the
// other one retrying until it is done.
TEST_F(EditingProcessTest, TwoProcessesAppendToOneTable) {
    Worker a(dir.Path, {"gate", "append", "500", "A", "1"});
    Worker b(dir.Path, {"gate", "append", "500", "B", "1"});
    ASSERT_EQ(a.Line(), "ready");
    ASSERT_EQ(b.Line(), "ready");
    a.Send("go");
    b.Send("go");
    EXPECT_EQ(a.Result(), "ok 500");
    EXPECT_EQ(b.Result(), "ok 500");

    TDataCursor& c = Open("T");
    EXPECT_EQ(c.GetTableRecordCount(), 1000);
    EXPECT_EQ(c.GetPhysicalRecordTotal(), 1000);

    // Physical order: slot n holds id n, each process's records come in its own order, and the
    // two processes' records are mixed.
    c.SetIndexNumber(kPhysicalOrder);
    const std::vector<TRow> physical = Rows(c);
    ASSERT_EQ(physical.size(), 1000u);
    std::set<std::pair<std::string, int32_t>> seen;
    int32_t lastSeq[2] = {0, 0};
    int runs = 0;
    for (size_t i = 0; i < physical.size(); ++i) {
        const TRow& row = physical[i];
        SCOPED_TRACE(::testing::Message() << "slot " << i + 1 << " " << row.Tag << row.Seq);
        EXPECT_EQ(row.RecordNo, static_cast<int32_t>(i + 1));
        EXPECT_EQ(row.Id, static_cast<int32_t>(i + 1));
        ASSERT_TRUE(row.Tag == "A" || row.Tag == "B");
        int32_t& last = lastSeq[row.Tag == "B"];
        EXPECT_EQ(row.Seq, last + 1);
        last = row.Seq;
        EXPECT_EQ(row.Qty, row.Seq % 7);
        seen.insert({row.Tag, row.Seq});
        if (i == 0 || row.Tag != physical[i - 1].Tag) ++runs;
    }
    EXPECT_EQ(seen.size(), 1000u);
    EXPECT_GT(runs, 2) << "one process appended all its records before the other began";

    // The primary index: A1..A500, then B1..B500.
    c.SetIndexNumber(0);
    const std::vector<TRow> primary = Rows(c);
    ASSERT_EQ(primary.size(), 1000u);
    for (size_t i = 0; i < primary.size(); ++i) {
        EXPECT_EQ(primary[i].Tag, i < 500 ? "A" : "B");
        EXPECT_EQ(primary[i].Seq, static_cast<int32_t>(i % 500 + 1));
    }
    // ByQty: every record once, quantities never falling.
    c.SetIndexName("ByQty");
    const std::vector<TRow> byQty = Rows(c);
    ASSERT_EQ(byQty.size(), 1000u);
    std::set<int32_t> ids;
    for (size_t i = 0; i < byQty.size(); ++i) {
        if (i > 0) {
            EXPECT_LE(byQty[i - 1].Qty, byQty[i].Qty);
        }
        ids.insert(byQty[i].Id);
    }
    EXPECT_EQ(ids.size(), 1000u);
    EXPECT_EQ(*ids.begin(), 1);
    EXPECT_EQ(*ids.rbegin(), 1000);
}

// Optimistic: a post over another process's change is refused, and keeps being refused until
// the edit is cancelled.
TEST_F(EditingProcessTest, OptimisticPostAfterAnotherProcessChanged) {
    TDataCursor& c = Open("T");
    Append(c, "A", 1, 5);
    session.SetLockProtocol(lpOptimistic);
    std::vector<uint8_t> mine = ReadFirst(c);
    EXPECT_EQ(Run({"change", "1", "6"}), "ok");

    int32_t qty = 7;
    c.PutField(4, mine.data(), false, false, &qty);
    EXPECT_EQ(ErrorCodeOf([&] { c.ModifyRecord(mine.data(), true, true); }), KAVORI_KEYORRECDELETED);
    EXPECT_EQ(ErrorCodeOf([&] { c.ModifyRecord(mine.data(), true, true); }), KAVORI_KEYORRECDELETED);
    EXPECT_EQ(Run({"read"}), "ok 1 A1:6");
    c.CancelRecord();
    c.ModifyRecord(mine.data(), true, true);
    EXPECT_FALSE(c.Table()->IsRecordLocked(1));
    EXPECT_EQ(Run({"read"}), "ok 1 A1:7");
}

// Pessimistic: locking a record another process changed since it was read is refused and leaves
// the record unlocked, for this process and the others.
TEST_F(EditingProcessTest, PessimisticLockAfterAnotherProcessChanged) {
    TDataCursor& c = Open("T");
    Append(c, "A", 1, 5);
    std::vector<uint8_t> mine = ReadFirst(c);
    EXPECT_EQ(Run({"change", "1", "6"}), "ok");

    EXPECT_EQ(ErrorCodeOf([&] { c.GetCurrentRecord(mine.data(), true); }), KAVORI_KEYORRECDELETED);
    EXPECT_EQ(c.LockedRecord(), 0);
    EXPECT_FALSE(c.Table()->IsRecordLocked(1));
    EXPECT_EQ(Run({"quick", "change", "1", "8"}), "ok");
    // Read again, the record locks.
    c.Refresh();
    ASSERT_EQ(c.GetCurrentRecord(mine.data(), false), 0);
    EXPECT_EQ(RowOf(c, mine.data()).Qty, 8);
    ASSERT_EQ(c.GetCurrentRecord(mine.data(), true), 0);
    EXPECT_EQ(c.LockedRecord(), 1);
    EXPECT_EQ(Run({"quick", "change", "1", "9"}), "error " + std::to_string(KAVORI_RECLOCKFAILED));
    c.CancelRecord();
    EXPECT_EQ(c.LockedRecord(), 0);
}

// Another process's append waits for this process's transaction (refused when its budget runs
// out) while it reads what was committed before.
TEST_F(EditingProcessTest, AppendDuringAnotherProcessTransaction) {
    TDataCursor& c = Open("T");
    Append(c, "A", 1, 1);
    Append(c, "A", 2, 2);
    db->StartTransaction();
    for (int32_t seq = 3; seq <= 5; ++seq) Append(c, "A", seq, seq);
    std::vector<uint8_t> first = ReadFirst(c);
    const int32_t qty = 100;
    c.PutField(4, first.data(), false, false, &qty);
    c.ModifyRecord(first.data(), true, true);
    EXPECT_EQ(Run({"quick", "append", "1", "B"}), "error " + std::to_string(KAVORI_LOCKTIMEOUT));
    EXPECT_EQ(Run({"quick", "read"}), "ok 2 A1:1 A2:2");
    db->Commit(true, false);

    EXPECT_EQ(Run({"quick", "read"}), "ok 5 A1:100 A2:2 A3:3 A4:4 A5:5");
    EXPECT_EQ(Run({"quick", "append", "1", "B"}), "ok 1");
    c.Refresh();
    const std::vector<TRow> rows = Rows(c);
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows[5].Tag, "B");
    EXPECT_EQ(rows[5].Id, 6);
}

// A view in record order follows the other process's deletes and appends at its next refresh,
// also when a new record takes a freed slot and another goes, which leaves the count and the
// slots in the file as they were.
TEST_F(EditingProcessTest, RecordOrderViewFollowsTheOtherProcesssDeletesAndAppends) {
    TDataCursor& c = Open("T");
    for (int32_t seq = 1; seq <= 5; ++seq) Append(c, "A", seq, 0);
    c.SetIndexNumber(kPhysicalOrder);
    // Tag, Seq and slot of each record the view shows after a refresh.
    const auto seen = [&] {
        c.Refresh();
        std::vector<std::string> rows;
        for (const TRow& row : Rows(c))
            rows.push_back(row.Tag + std::to_string(row.Seq) + "@" + std::to_string(row.RecordNo));
        return rows;
    };
    using Seen = std::vector<std::string>;
    EXPECT_EQ(seen(), (Seen{"A1@1", "A2@2", "A3@3", "A4@4", "A5@5"}));
    EXPECT_EQ(Run({"quick", "delete", "2"}), "ok");
    EXPECT_EQ(seen(), (Seen{"A1@1", "A3@3", "A4@4", "A5@5"}));
    EXPECT_EQ(c.GetRecordCount(), 4);
    EXPECT_EQ(Run({"quick", "append", "1", "B"}), "ok 1");
    EXPECT_EQ(Run({"quick", "delete", "4"}), "ok");
    EXPECT_EQ(seen(), (Seen{"A1@1", "B1@2", "A3@3", "A5@5"}));
    EXPECT_EQ(c.GetRecordCount(), 4);
}

// Rows appended at the table's end inside a transaction take no record lock: the transaction lock
// keeps every other writer out, and the rows stay in this process until the commit. A reader in
// another process reads the table as last committed, without waiting, and never a row of the open
// transaction; it sees all of them once the commit is done, none after a rollback. A record
// changed inside the transaction stays locked to its end, and no lock outlives it.
TEST_F(EditingProcessTest, ReaderNeverSeesRowsOfAnOpenTransaction) {
    TDataCursor& c = Open("T");
    Append(c, "A", 1, 1);
    constexpr int32_t kLast = 400;
    std::string all = "ok " + std::to_string(kLast) + " A1:9";
    for (int32_t seq = 2; seq <= kLast; ++seq) all += " N" + std::to_string(seq) + ":" + std::to_string(seq % 7);
    for (const bool commit : {false, true}) {
        SCOPED_TRACE(commit ? "commit" : "rollback");
        db->StartTransaction();
        for (int32_t seq = 2; seq <= kLast; ++seq) Append(c, "N", seq, seq % 7);
        // The first record edited as a user does: locked, changed, posted.
        std::vector<uint8_t> first = ReadFirst(c);
        ASSERT_EQ(c.GetCurrentRecord(first.data(), true), 0);
        const int32_t qty = 9;
        c.PutField(4, first.data(), false, false, &qty);
        c.ModifyRecord(first.data(), true, true);
        EXPECT_FALSE(c.Table()->IsRecordLocked(kLast));
        EXPECT_TRUE(c.Table()->IsRecordLocked(1));

        EXPECT_EQ(Run({"quick", "read"}), "ok 1 A1:1");
        EXPECT_EQ(Run({"quick", "change", "1", "5"}), "error " + std::to_string(KAVORI_RECLOCKFAILED));
        EXPECT_EQ(Run({"quick", "append", "1", "B"}), "error " + std::to_string(KAVORI_LOCKTIMEOUT));
        EXPECT_EQ(Run({"quick", "read"}), "ok 1 A1:1");

        if (commit) db->Commit(true, false);
        else db->Rollback();
        EXPECT_EQ(Run({"quick", "read"}), commit ? all : "ok 1 A1:1");
    }
    // Nothing stays locked: another process changes the first record and the last new one.
    EXPECT_EQ(Run({"quick", "change", "1", "3"}), "ok");
    EXPECT_EQ(Run({"quick", "change", std::to_string(kLast), "4"}), "ok");
    c.Refresh();
    const std::vector<TRow> rows = Rows(c);
    ASSERT_EQ(rows.size(), static_cast<size_t>(kLast));
    EXPECT_EQ(rows.front().Qty, 3);
    EXPECT_EQ(rows.back().Seq, kLast);
    EXPECT_EQ(rows.back().Qty, 4);
}

// A table is replaced row by row inside one transaction, as opening a project does: walking the
// primary index, most rows are deleted (the cursor stands on the next row after each) and new
// rows are added into the freed slots. The rows were added in the reverse of the index's order,
// so their records lie backwards on disk. Another process reads the table as last committed
// throughout; after a rollback every row and key is back, after the commit it reads the new rows.
TEST_F(EditingProcessTest, DeleteHeavyTransactionAgainstAModel) {
    TDataCursor& c = Open("T");
    constexpr int32_t kRows = 300;
    std::map<std::pair<std::string, int32_t>, int32_t> model;  // (Tag, Seq) -> Qty
    for (int32_t seq = kRows; seq >= 1; --seq) {
        Append(c, "A", seq, seq % 7);
        model[{"A", seq}] = seq % 7;
    }
    const auto line = [](const std::map<std::pair<std::string, int32_t>, int32_t>& rows) {
        std::string text = "ok " + std::to_string(rows.size());
        for (const auto& [key, qty] : rows) text += " " + key.first + std::to_string(key.second) + ":" + std::to_string(qty);
        return text;
    };
    const auto seen = [&] {
        std::map<std::pair<std::string, int32_t>, int32_t> rows;
        for (const TRow& row : Rows(c)) EXPECT_TRUE(rows.emplace(std::pair{row.Tag, row.Seq}, row.Qty).second);
        // The ByQty index holds the same rows.
        c.SetIndexName("ByQty");
        std::map<std::pair<std::string, int32_t>, int32_t> byQty;
        int32_t lastQty = -1;
        for (const TRow& row : Rows(c)) {
            EXPECT_GE(row.Qty, lastQty);
            lastQty = row.Qty;
            byQty.emplace(std::pair{row.Tag, row.Seq}, row.Qty);
        }
        c.SetIndexNumber(0);
        EXPECT_EQ(byQty, rows);
        return rows;
    };
    const std::string before = line(model);
    ASSERT_EQ(Run({"quick", "read"}), before);

    for (const bool commit : {false, true}) {
        SCOPED_TRACE(commit ? "commit" : "rollback");
        auto after = model;
        db->StartTransaction();
        std::vector<uint8_t> record(c.GetRecordSize());
        c.SetToBegin();
        uint16_t result = c.GetNextRecord(record.data());
        while (result == 0) {
            const TRow row = RowOf(c, record.data());
            if (row.Seq % 5 == 0) {
                result = c.GetNextRecord(record.data());
                continue;
            }
            c.DeleteRecord(nullptr, true);
            after.erase({row.Tag, row.Seq});
            result = c.GetCurrentRecord(record.data(), false);
            // The last row gone, the cursor stands on the one before it.
            if (result == 0 && RowOf(c, record.data()).Seq < row.Seq) break;
        }
        for (int32_t seq = 1; seq <= kRows / 2; ++seq) {
            Append(c, "N", seq, seq % 7);
            after[{"N", seq}] = seq % 7;
        }
        EXPECT_EQ(seen(), after);
        EXPECT_EQ(c.GetTableRecordCount(), static_cast<int32_t>(after.size()));
        EXPECT_EQ(Run({"quick", "read"}), before);
        if (commit) {
            db->Commit(true, false);
            model = after;
        } else {
            db->Rollback();
        }
        c.Refresh();
        EXPECT_EQ(seen(), model);
        EXPECT_EQ(c.GetTableRecordCount(), static_cast<int32_t>(model.size()));
        EXPECT_EQ(Run({"quick", "read"}), line(model));
    }
    // The keys of the deleted rows are gone for good: another process adds them again.
    EXPECT_EQ(Run({"quick", "append", "4", "A"}), "ok 4");
}

// A record lock or a transaction held by a process that is killed is free the moment it is gone.
TEST_F(EditingProcessTest, LockOfAKilledProcessIsFreeAtOnce) {
    {
        TDataCursor& c = Open("T");
        Append(c, "A", 1, 1);
    }
    session.SetLockRetryCount(0);
    session.SetLockWaitTime(1);
    for (const char* hold : {"hold-lock", "hold-transaction"}) {
        SCOPED_TRACE(hold);
        const bool record = std::string(hold) == "hold-lock";
        TDataCursor& c = Open("T");
        testing::TryLocksWithoutWaiting(*c.Table());
        std::vector<uint8_t> row = ReadFirst(c);
        Worker holder(dir.Path, record ? std::vector<std::string>{hold, "1"} : std::vector<std::string>{hold});
        ASSERT_EQ(holder.Line(), "ok");
        // Taken while the holder lives...
        auto take = [&] {
            if (record) {
                ASSERT_EQ(c.GetCurrentRecord(row.data(), true), 0);
                c.CancelRecord();
            } else {
                Append(c, "K", c.GetTableRecordCount() + 1, 0);
            }
        };
        EXPECT_EQ(ErrorCodeOf(take), record ? KAVORI_RECLOCKFAILED : KAVORI_LOCKTIMEOUT);
        if (record) {
            // A held record keeps no writer out of the rest of the table.
            EXPECT_EQ(ErrorCodeOf([&] { Append(c, "R", c.GetTableRecordCount() + 1, 0); }), 0);
            row = ReadFirst(c);
        }
        // ...free as soon as it is gone.
        EXPECT_EQ(holder.Kill(), 128 + SIGKILL);
        EXPECT_EQ(ErrorCodeOf(take), 0);
        EXPECT_EQ(c.LockedRecord(), 0);
        c.Close(false);
    }
}

// With strict change detection every read of a view in physical order meets what another process
// committed before it, also among records a forward read would otherwise have read ahead.
TEST_F(EditingProcessTest, StrictReadsInPhysicalOrderMeetAnotherProcesssChangeAtOnce) {
    session.SetStrictChangeDetection(true);
    TDataCursor& c = Open("T");
    for (int32_t seq = 1; seq <= 3000; ++seq) Append(c, "A", seq, seq % 7);
    c.SetIndexNumber(kPhysicalOrder);
    std::vector<uint8_t> record(c.GetRecordSize());
    c.SetToBegin();
    for (int i = 0; i < 5; ++i) ASSERT_EQ(c.GetNextRecord(record.data()), 0);
    EXPECT_EQ(Run({"change", "6", "501"}), "ok");
    EXPECT_EQ(Run({"change", "1000", "502"}), "ok");
    for (int32_t seq = 6; seq <= 1000; ++seq) {
        ASSERT_EQ(c.GetNextRecord(record.data()), 0);
        const TRow row = RowOf(c, record.data());
        ASSERT_EQ(row.Seq, seq);
        ASSERT_EQ(row.Qty, seq == 6 ? 501 : seq == 1000 ? 502 : seq % 7) << seq;
    }
}

}  // namespace
}  // namespace kavori
