// A second process for the record editing tests, started by exec: it opens one table of a folder
// through a cursor of its own session, runs one command on it and reports on stdout.
//
//   core_table_worker <folder> <table> [quick] [gate] <command> [arguments]
//
// The table has the fields [ID auto-increment, Tag string, Seq int32, Qty int32].
//   quick  record locks are tried once and table locks a few times 1 ms apart, so a lock held by
//          someone else is refused in milliseconds (otherwise the session's and table's defaults)
//   gate   once the table is open: prints "ready" and waits for a line on stdin before the command
//
// Commands and what they print last:
//   append <count> <tag> [pause]
//                         `count` records Tag = tag, Seq = 1..count, Qty = Seq % 7, with a pause of
//                         that many milliseconds after each (as a user's between two records):
//                         "ok <count>"
//   read                  the records in primary-index order: "ok <count> <tag><seq>:<qty> ..."
//   change <recno> <qty>  locks record `recno` (physical order), sets its Qty and posts: "ok"
//   delete <recno>        locks record `recno` (physical order) and deletes it: "ok"
//   hold-lock <recno>     locks record `recno` and prints "ok", then waits for stdin to close
//   hold-transaction      starts a transaction and prints "ok", then waits for stdin to close
// An engine error prints "error <code>". The exit status is 0 when the command ran (whatever it
// answered), 2 for a wrong command line or anything but an engine error.
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/data_cursor.h"
#include "engine/core/data_directory.h"
#include "engine/core/data_table.h"
#include "engine/core/engine_session.h"
#include "engine/core/key_ranges.h"
#include "engine/storage/engine_error.h"
#include "tests/common/child_side.h"

namespace {

using namespace kavori;
using kavori::testing::ReadLine;
using kavori::testing::Say;

constexpr uint16_t kTagField = 2;
constexpr uint16_t kSeqField = 3;
constexpr uint16_t kQtyField = 4;

void WaitForClose() {
    while (ReadLine()) {
    }
}

// Stands the cursor on record `recordNo` in physical order, locks it and returns its image.
std::vector<uint8_t> LockRecord(TDataCursor& cursor, int32_t recordNo) {
    cursor.SetIndexNumber(kPhysicalOrder);
    std::vector<uint8_t> record(cursor.GetRecordSize());
    if (!cursor.SetToRecordNumber(recordNo)) RaiseEngineError(KAVORI_RECNOTFOUND);
    if (const uint16_t code = cursor.GetCurrentRecord(record.data(), false)) RaiseEngineError(code);
    if (const uint16_t code = cursor.GetCurrentRecord(record.data(), true)) RaiseEngineError(code);
    return record;
}

int Run(TDataSession& session, TDataDirectory& db, TDataCursor& cursor, const std::vector<std::string>& args) {
    size_t at = 0;
    bool quick = false;
    bool gate = false;
    for (; at < args.size() && (args[at] == "quick" || args[at] == "gate"); ++at) {
        (args[at] == "quick" ? quick : gate) = true;
    }
    if (at == args.size()) return 2;
    const std::string command = args[at++];
    const size_t argCount = args.size() - at;
    auto number = [&](size_t i) { return static_cast<int32_t>(std::strtol(args[at + i].c_str(), nullptr, 10)); };

    if (quick) {
        session.SetLockRetryCount(0);
        session.SetLockWaitTime(1);
    }
    cursor.Open();
    if (quick) cursor.Table()->SetFileLockRetries({8, 1, nullptr});
    if (gate) {
        Say("ready");
        if (!ReadLine()) return 2;
    }

    if (command == "append" && (argCount == 2 || argCount == 3)) {
        const int32_t count = number(0);
        const std::string tag = args[at + 1];
        const int32_t pause = argCount == 3 ? number(2) : 0;
        std::vector<uint8_t> record(cursor.GetRecordSize());
        for (int32_t seq = 1; seq <= count; ++seq) {
            cursor.ClearRecordBuffer(record.data());
            const int32_t qty = seq % 7;
            cursor.PutField(kTagField, record.data(), false, false, tag.c_str());
            cursor.PutField(kSeqField, record.data(), false, false, &seq);
            cursor.PutField(kQtyField, record.data(), false, false, &qty);
            cursor.AppendRecord(record.data(), true);
            if (pause > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pause));
        }
        Say("ok " + std::to_string(count));
    } else if (command == "read" && argCount == 0) {
        std::vector<uint8_t> record(cursor.GetRecordSize());
        std::string line;
        int32_t count = 0;
        cursor.SetToBegin();
        while (cursor.GetNextRecord(record.data()) == 0) {
            bool isNull = true;
            char tag[16] = {};
            int32_t seq = 0;
            int32_t qty = 0;
            cursor.GetField(kTagField, record.data(), isNull, tag);
            cursor.GetField(kSeqField, record.data(), isNull, &seq);
            cursor.GetField(kQtyField, record.data(), isNull, &qty);
            line += " " + std::string(tag) + std::to_string(seq) + ":" + std::to_string(qty);
            ++count;
        }
        Say("ok " + std::to_string(count) + line);
    } else if (command == "change" && argCount == 2) {
        std::vector<uint8_t> record = LockRecord(cursor, number(0));
        const int32_t qty = number(1);
        cursor.PutField(kQtyField, record.data(), false, false, &qty);
        cursor.ModifyRecord(record.data(), true, true);
        Say("ok");
    } else if (command == "delete" && argCount == 1) {
        std::vector<uint8_t> record = LockRecord(cursor, number(0));
        cursor.DeleteRecord(record.data(), true);
        Say("ok");
    } else if (command == "hold-lock" && argCount == 1) {
        LockRecord(cursor, number(0));
        Say("ok");
        WaitForClose();
        cursor.UnlockCurrentRecord(0, false);
    } else if (command == "hold-transaction" && argCount == 0) {
        db.StartTransaction();
        Say("ok");
        WaitForClose();
        db.Rollback();
    } else {
        return 2;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) return 2;
    const std::vector<std::string> args(argv + 3, argv + argc);
    try {
        TDataSession session;
        TDataDirectory* db = session.OpenDirectory("db", argv[1]);
        TDataCursor cursor(db);
        cursor.SetTableName(argv[2]);
        try {
            return Run(session, *db, cursor, args);
        } catch (const EKAVORIEngineError& e) {
            Say("error " + std::to_string(e.ErrorCode));
            return 0;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "table worker: %s\n", e.what());
        return 2;
    }
}
