// One writer of the stress run, started by exec:
//
//   stress_append_worker <folder> <proc> <count> <pause>
//
// Opens the stress table of the folder through a cursor of its own session, prints "ready" and
// waits for a line on stdin, so that the test releases both writers together. It then appends
// `count` records Proc = proc, Seq = 1..count (Grp and Notes as stress_table.h computes them), four
// records of every fifty in one transaction, pausing `pause` microseconds after each. Between the
// appends it reads: one of its own earlier records, found by its key, must hold what was stored,
// and now and then the ranges of both writers are counted: its own must hold every record it
// appended, the other's may only grow.
//
// Prints "ok <count>" and exits 0 when every read agreed; "mismatch <what>" and exit status 1 at
// the first read that did not; "error <code>" and exit status 1 on an engine error; exit status
// 2 for a wrong command line or any other failure.
//
//   stress_append_worker <folder> <proc> rounds <count>
//
// First use of new tables: for each line read on stdin (round n = 1, 2, ...) it opens the new,
// empty stress table of that round (stress_table.h, RoundTableName), appends `count` records and
// closes it again, then prints "ok" or "error <code>" for that round. Ends with exit status 0 when
// stdin closes.
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/data_cursor.h"
#include "engine/core/data_directory.h"
#include "engine/core/engine_session.h"
#include "engine/storage/blob_file.h"
#include "engine/storage/engine_error.h"
#include "tests/common/child_side.h"

#include "stress_table.h"

namespace {

using namespace kavori;
using kavori::testing::ReadLine;
using kavori::testing::Say;
using namespace kavori::stress;

// Of every kTransactionEvery records, the first kTransactionLength go in one transaction.
constexpr int32_t kTransactionEvery = 50;
constexpr int32_t kTransactionLength = 4;
// Ranges are counted after every kCountEvery records.
constexpr int32_t kCountEvery = 64;

class Writer {
public:
    Writer(TDataDirectory& db, int32_t proc, const std::string& table = kTableName)
        : Db(db), Cursor(&db), Proc(proc), Random(static_cast<uint32_t>(proc)) {
        Cursor.SetTableName(table);
    }

    void Open() {
        Cursor.Open();
        Record.resize(Cursor.GetRecordSize());
        Values.resize(Cursor.GetRecordSize());
    }

    // Appends records Seq = 1..count without reading in between.
    void AppendOnly(int32_t count) {
        for (int32_t seq = 1; seq <= count; ++seq) Append(seq);
    }

    // An empty text when every read agreed, else what did not.
    std::string Run(int32_t count, int32_t pauseMicroseconds) {
        int32_t otherSeen = 0;
        for (int32_t seq = 1; seq <= count; ++seq) {
            const int32_t inCycle = (seq - 1) % kTransactionEvery;
            const bool transaction = seq + kTransactionLength - 1 - inCycle <= count && inCycle < kTransactionLength;
            if (transaction && inCycle == 0) Db.StartTransaction();
            Append(seq);
            if (transaction && inCycle == kTransactionLength - 1) Db.Commit(true, false);

            const int32_t earlier = 1 + static_cast<int32_t>(Random() % static_cast<uint32_t>(seq));
            if (std::string what = CheckRecord(earlier); !what.empty()) return what;
            if (seq % kCountEvery == 0 || seq == count) {
                const int32_t own = CountOf(Proc);
                if (own != seq) return "own range holds " + std::to_string(own) + " after " + std::to_string(seq);
                const int32_t other = CountOf(3 - Proc);
                if (other < otherSeen) {
                    return "the other range shrank from " + std::to_string(otherSeen) + " to " + std::to_string(other);
                }
                otherSeen = other;
            }
            if (pauseMicroseconds > 0) std::this_thread::sleep_for(std::chrono::microseconds(pauseMicroseconds));
        }
        return {};
    }

private:
    void Append(int32_t seq) {
        Cursor.ClearRecordBuffer(Record.data());
        const int32_t grp = GroupOf(Proc, seq);
        Cursor.PutField(kProcField, Record.data(), false, false, &Proc);
        Cursor.PutField(kSeqField, Record.data(), false, false, &seq);
        Cursor.PutField(kGrpField, Record.data(), false, false, &grp);
        const std::string notes = NotesOf(Proc, seq);
        if (!notes.empty()) {
            int64_t size = 0;
            if (const uint16_t code = Cursor.OpenBlob(kNotesField, Record.data(), TBlobBuffer::omWrite, false, true, size))
                RaiseEngineError(code);
            if (const uint16_t code = Cursor.PutBlob(kNotesField, Record.data(), 0, notes.data(),
                                                     static_cast<int64_t>(notes.size()), false))
                RaiseEngineError(code);
        }
        Cursor.AppendRecord(Record.data(), false);
    }

    // Key values (Proc, Seq) in a record buffer for the primary index.
    uint8_t* KeyValues(int32_t proc, int32_t seq) {
        Cursor.ClearRecordBuffer(Values.data());
        Cursor.PutField(kProcField, Values.data(), false, false, &proc);
        Cursor.PutField(kSeqField, Values.data(), false, false, &seq);
        return Values.data();
    }

    std::string CheckRecord(int32_t seq) {
        const std::string what = "record " + std::to_string(Proc) + "/" + std::to_string(seq);
        if (!Cursor.FindKey(false, KeyValues(Proc, seq), 2, false, 0, nullptr)) return what + " not found";
        if (const uint16_t code = Cursor.GetCurrentRecord(Record.data(), false)) RaiseEngineError(code);
        bool isNull = true;
        int32_t proc = 0;
        int32_t stored = 0;
        int32_t grp = 0;
        Cursor.GetField(kProcField, Record.data(), isNull, &proc);
        Cursor.GetField(kSeqField, Record.data(), isNull, &stored);
        Cursor.GetField(kGrpField, Record.data(), isNull, &grp);
        if (proc != Proc || stored != seq || grp != GroupOf(Proc, seq)) return what + " holds other values";
        std::string notes = Cursor.ReadBlobValue(kNotesField, Record.data());
        if (notes != NotesOf(Proc, seq)) return what + " holds other notes";
        return {};
    }

    // Records of that writer in the primary index.
    int32_t CountOf(int32_t proc) {
        std::vector<uint8_t> low(Values.size());
        Cursor.ClearRecordBuffer(low.data());
        Cursor.PutField(kProcField, low.data(), false, false, &proc);
        Cursor.SetRange(false, low.data(), 1, low.data(), 1);
        const int32_t count = Cursor.GetRecordCount();
        Cursor.ResetRange();
        return count;
    }

    TDataDirectory& Db;
    TDataCursor Cursor;
    const int32_t Proc;
    std::mt19937 Random;
    std::vector<uint8_t> Record;
    std::vector<uint8_t> Values;
};

}  // namespace

// The first-use rounds: one new table per line read.
int RunRounds(TDataDirectory& db, int32_t proc, int32_t count) {
    for (int32_t round = 1; ReadLine(); ++round) {
        try {
            Writer writer(db, proc, RoundTableName(round));
            writer.Open();
            writer.AppendOnly(count);
            Say("ok");
        } catch (const EKAVORIEngineError& e) {
            Say("error " + std::to_string(e.ErrorCode));
        }
    }
    return 0;
}

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[3]) == "rounds") {
        const int32_t proc = static_cast<int32_t>(std::strtol(argv[2], nullptr, 10));
        const int32_t count = static_cast<int32_t>(std::strtol(argv[4], nullptr, 10));
        if ((proc != 1 && proc != 2) || count < 1) return 2;
        try {
            TDataSession session;
            return RunRounds(*session.OpenDirectory("db", argv[1]), proc, count);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "stress worker: %s\n", e.what());
            return 2;
        }
    }
    if (argc != 5) return 2;
    const int32_t proc = static_cast<int32_t>(std::strtol(argv[2], nullptr, 10));
    const int32_t count = static_cast<int32_t>(std::strtol(argv[3], nullptr, 10));
    const int32_t pause = static_cast<int32_t>(std::strtol(argv[4], nullptr, 10));
    if ((proc != 1 && proc != 2) || count < 1 || pause < 0) return 2;
    try {
        TDataSession session;
        TDataDirectory* db = session.OpenDirectory("db", argv[1]);
        Writer writer(*db, proc);
        try {
            writer.Open();
            Say("ready");
            if (!ReadLine()) return 2;
            if (const std::string what = writer.Run(count, pause); !what.empty()) {
                Say("mismatch " + what);
                return 1;
            }
        } catch (const EKAVORIEngineError& e) {
            Say("error " + std::to_string(e.ErrorCode));
            return 1;
        }
        Say("ok " + std::to_string(count));
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "stress worker: %s\n", e.what());
        return 2;
    }
}
