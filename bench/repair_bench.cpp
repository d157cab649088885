// Verification and repair of a table of 100,000 records with a primary index, three secondary
// indexes and a memo.
//
// BM_VerifyTable checks the whole table (headers, records, keys, BLOB chains, full-text words);
// BM_ForcedRebuild repairs it with a forced index rebuild. Both in records per second. Making the
// table is setup; the table stays intact, so every iteration does the same work.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/char_sets.h"
#include "engine/core/data_cursor.h"
#include "engine/core/data_directory.h"
#include "engine/core/engine_session.h"
#include "engine/storage/blob_file.h"

#include "tests/common/fake_table.h"
#include "tests/common/scratch_dir.h"

using namespace kavori;

namespace {

constexpr int32_t kRecords = 100000;

using testing::IndexDesc;
using testing::MakeField;

// [ID auto-increment, Name string(20), Code int32, Qty int32, Notes memo]; primary on ID, secondary
// indexes on Name, (Code, Qty) and Qty.
class RepairTable {
public:
    RepairTable() {
        db = session.OpenDirectory("bench", dir.Path);
        std::vector<TFieldDescImage> fields = {MakeField(1, "ID", ftInt32, fstAutoInc),
                                               MakeField(2, "Name", ftString, 0, 20), MakeField(3, "Code", ftInt32),
                                               MakeField(4, "Qty", ftInt32), MakeField(5, "Notes", ftBlob, fstMemo)};
        std::vector<TIndexDescImage> indexes = {IndexDesc("", {1}, true), IndexDesc("ByName", {2}, false),
                                                IndexDesc("ByCodeQty", {3, 4}, false), IndexDesc("ByQty", {4}, false)};
        {
            TDataCursor cursor(db);
            cursor.SetTableName("T");
            cursor.SetExclusive(true);
            cursor.CreateTable(0, 0, 1, 0, false, "", "", 512, fields, 3, indexes, false, nullptr, TCharSet{},
                               TCharSet{}, false);
        }
        TDataCursor cursor(db);
        cursor.SetTableName("T");
        cursor.SetExclusive(true);
        cursor.Open();
        for (int32_t i = 1; i <= kRecords; ++i) {
            std::vector<uint8_t> record(cursor.GetRecordSize(), 0);
            const std::string name = "name" + std::to_string(i * 7919 % kRecords);
            const int32_t qty = i % 97;
            cursor.PutField(2, record.data(), false, false, name.c_str());
            cursor.PutField(3, record.data(), false, false, &i);
            cursor.PutField(4, record.data(), false, false, &qty);
            const std::string notes(static_cast<size_t>(100 + i % 900), static_cast<char>('a' + i % 26));
            int64_t size = 0;
            cursor.OpenBlob(5, record.data(), TBlobBuffer::omWrite, false, true, size);
            cursor.PutBlob(5, record.data(), 0, notes.data(), static_cast<int64_t>(notes.size()), false);
            cursor.AppendRecord(record.data(), false);
        }
        cursor.Close(false);
    }

    bool Run(bool verifyOnly, bool force) {
        TDataCursor cursor(db);
        cursor.SetTableName("T");
        cursor.SetExclusive(true);
        return cursor.VerifyOrRepairTable(verifyOnly, false, false, false, force);
    }

private:
    testing::ScratchDir dir;
    TDataSession session;
    TDataDirectory* db = nullptr;
};

RepairTable& Table() {
    static RepairTable table;
    return table;
}

void BM_VerifyTable(benchmark::State& state) {
    RepairTable& table = Table();
    for (auto _ : state) {
        if (!table.Run(true, false)) state.SkipWithError("the table was not intact");
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_VerifyTable)->Unit(benchmark::kMillisecond);

void BM_ForcedRebuild(benchmark::State& state) {
    RepairTable& table = Table();
    for (auto _ : state) {
        if (!table.Run(false, true)) state.SkipWithError("the table was not intact");
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_ForcedRebuild)->Unit(benchmark::kMillisecond);

}  // namespace
