// Cursor navigation over a table of 100,000 records keyed by a shuffled code: full scans through
// the primary index and in physical order, with and without strict change detection, and
// look-ups of random codes. The table is built once per process in a scratch folder, through a
// cursor and the index descents as the tests build theirs; each benchmark reads it through a
// session of its own with the session's default caches.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <numeric>
#include <random>
#include <vector>

#include "engine/core/data_cursor.h"
#include "engine/core/data_directory.h"
#include "engine/core/engine_session.h"
#include "engine/core/key_ranges.h"
#include "engine/storage/field_keys.h"
#include "tests/common/fake_table.h"
#include "tests/common/scratch_dir.h"
#include "tests/core/table_builders.h"

using namespace kavori;

namespace {

constexpr int32_t kRecords = 100000;
constexpr uint16_t kCodeField = 2;

// [ID auto-increment, Code int32, Name string(20)], the primary index on Code.
class NavigationTable {
public:
    static const NavigationTable& Get() {
        static const NavigationTable table;
        return table;
    }

    testing::ScratchDir Dir;
    // Code of each record, in record-number order.
    std::vector<int32_t> Codes;

private:
    NavigationTable() : Codes(kRecords) {
        std::iota(Codes.begin(), Codes.end(), 1);
        std::shuffle(Codes.begin(), Codes.end(), std::mt19937(5));
        TDataSession session;
        TDataDirectory* directory = session.OpenDirectory("db", Dir.Path);
        testing::CreateCheckedTable(
            *directory, "T", 0,
            {testing::MakeField(1, "ID", ftInt32, fstAutoInc), testing::MakeField(kCodeField, "Code", ftInt32),
             testing::MakeField(3, "Name", ftString, 0, 20)},
            {testing::IndexDesc("", {kCodeField}, true)});
        TDataCursor cursor(directory);
        cursor.SetTableName("T");
        cursor.Open();
        TDataTable& table = *cursor.Table();
        table.WriteLock();
        std::vector<uint8_t> record(cursor.GetRecordSize(), 0);
        for (int32_t i = 0; i < kRecords; ++i) {
            const int32_t code = Codes[static_cast<size_t>(i)];
            cursor.ClearRecordBuffer(record.data());
            cursor.PutField(kCodeField, record.data(), false, false, &code);
            cursor.PutField(3, record.data(), false, false, "a name of a record");
            testing::LoadRecord(cursor, record);
            // The caches stay at their size: what is written need not be kept.
            if (i % 1000 == 999) table.WriteBuffers();
        }
        table.WriteBuffers();
        table.WriteUnlock();
        cursor.Close(false);
    }
};

// A reader of the table through a session of its own.
struct Reader {
    explicit Reader(bool strict) {
        session.SetStrictChangeDetection(strict);
        cursor = std::make_unique<TDataCursor>(session.OpenDirectory("db", NavigationTable::Get().Dir.Path));
        cursor->SetTableName("T");
        cursor->Open();
        record.resize(cursor->RecordSize());
    }
    ~Reader() { cursor.reset(); }

    // Reads every record from the first on; the number read.
    int32_t Scan() {
        int32_t count = 0;
        cursor->SetToBegin();
        while (cursor->GetNextRecord(record.data()) == 0) ++count;
        return count;
    }

    TDataSession session;
    std::unique_ptr<TDataCursor> cursor;
    std::vector<uint8_t> record;
};

void ScanAll(benchmark::State& state, uint8_t index) {
    Reader reader(state.range(0) != 0);
    reader.cursor->SetIndexNumber(index);
    for (auto _ : state) {
        if (reader.Scan() != kRecords) state.SkipWithError("the scan missed records");
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}

// Every record through the primary index (record reads in code order, all over the file).
void BM_ScanPrimaryIndex(benchmark::State& state) {
    ScanAll(state, 0);
}

// Every record in record-number order, through the bitmap of active records.
void BM_ScanPhysicalOrder(benchmark::State& state) {
    ScanAll(state, kPhysicalOrder);
}

// FindKey of 100,000 random codes, each reading the record found.
void BM_RandomFindKey(benchmark::State& state) {
    Reader reader(state.range(0) != 0);
    const NavigationTable& table = NavigationTable::Get();
    std::vector<int32_t> probes = table.Codes;
    std::shuffle(probes.begin(), probes.end(), std::mt19937(9));
    std::vector<uint8_t> values(reader.cursor->RecordSize(), 0);
    for (auto _ : state) {
        int32_t found = 0;
        for (int32_t code : probes) {
            reader.cursor->PutField(kCodeField, values.data(), false, false, &code);
            found += reader.cursor->FindKey(false, values.data(), 0, false, 0, reader.record.data()) ? 1 : 0;
        }
        if (found != kRecords) state.SkipWithError("a code was not found");
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}

}  // namespace

BENCHMARK(BM_ScanPrimaryIndex)->ArgName("strict")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanPhysicalOrder)->ArgName("strict")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RandomFindKey)->ArgName("strict")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
