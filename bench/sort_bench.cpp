// Sorting a table's records in its data file: 1,000,000 records of 45 bytes sorted by an integer
// and by a case-insensitive string, in memory (every slot cached) and through run files.
//
// Filling the cache and putting the unsorted records back are setup, outside the timed region.
// The in-memory time includes work the external sort does not have: the output buffer holds the
// whole table for its one write (a fresh 45 MB block whose pages are touched for the first time),
// and the sort empties the record cache of its 1,000,000 records afterwards.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "engine/storage/data_file.h"
#include "engine/storage/data_file_sort.h"
#include "engine/storage/field_keys.h"
#include "engine/storage/file_layer.h"
#include "bench_tables.h"
#include "tests/common/scratch_dir.h"

using namespace kavori;

namespace {

constexpr int32_t kRecords = 1000000;

using benchtables::Field;

// [Name string(20) at 9, Qty int32 at 31, Price float at 36]: 45 bytes a record.
class BenchSort {
public:
    explicit BenchSort(bool inMemory) : File(&Table) {
        Table.InsertionOrder = true;
        if (inMemory) {
            Table.Session.RecordCacheSize = 1 << 30;
            Table.Session.RecordCacheCount = kRecords;
        }
        std::filesystem::create_directory(Dir.Path + "private");
        File.FileName = Dir.Path + "bench.DAT";
        const std::vector<TFieldDescImage> fields{Field(1, "Name", ftString, 20, 9), Field(2, "Qty", ftInt32, 0, 31),
                                                  Field(3, "Price", ftFloat, 0, 36)};
        File.InitHeader(0, 0, 0, 0, false, {}, {}, 0, fields);
        File.WriteFieldDescs();
        File.WriteHeader(false);

        const int32_t size = File.GetRecordSize();
        Image.assign(static_cast<size_t>(kRecords) * static_cast<size_t>(size), 0);
        std::mt19937 random(42);
        for (int32_t i = 0; i < kRecords; ++i) {
            uint8_t* r = Image.data() + static_cast<size_t>(i) * static_cast<size_t>(size);
            const int32_t number = i + 1;
            std::memcpy(r + 1, &number, 4);
            std::memcpy(r + 5, &number, 4);
            r[9] = 1;
            const std::string name = (random() % 2 ? "Unit-" : "unit-") + std::to_string(random() % 100000);
            std::memcpy(r + 10, name.data(), name.size());
            r[31] = 1;
            const int32_t qty = static_cast<int32_t>(random() % 1000000);
            std::memcpy(r + 32, &qty, 4);
            r[36] = 1;
            const double price = qty * 0.25;
            std::memcpy(r + 37, &price, 8);
        }
        // The slot count lives in the header: write it once, then reopen.
        Restore();
        const int32_t next = kRecords + 1;
        File.LockAccess();
        File.Seek(soFromBeginning, dhNextRecordNo);
        File.Write(&next, 4);
        File.UnlockAccess();
        File.Close();
        File.Open();
    }
    ~BenchSort() { File.Close(); }

    // Puts the unsorted records back and, for the in-memory sort, brings every slot into the cache.
    void Restore() {
        File.ClearCache();
        File.LockAccess();
        File.Seek(soFromBeginning, File.GetDataStart());
        File.Write(Image.data(), static_cast<int32_t>(Image.size()));
        File.UnlockAccess();
    }
    void FillCache() {
        for (int32_t n = 1; n <= File.GetPhysicalRecordCount(); ++n) {
            TRecord* r = nullptr;
            File.GetRecord(nullptr, n, true, false, true, r);
            File.ReleaseRecord(r);
        }
    }

    std::vector<TFieldDescImage> SortFields(uint16_t position, bool descending) {
        TFieldDescImage d{};
        File.GetFieldDesc(position, d.data());
        d[kFieldDescDescendingOfs] = descending ? 1 : 0;
        return {d};
    }

    kavori::testing::ScratchDir Dir;
    benchtables::BenchTable Table;
    TDataFile File;
    std::vector<uint8_t> Image;
};

void RunSort(benchmark::State& state, bool inMemory) {
    BenchSort bench(inMemory);
    const uint16_t field = static_cast<uint16_t>(state.range(0));
    const bool caseInsensitive = field == 1;
    for (auto _ : state) {
        state.PauseTiming();
        bench.Restore();
        if (inMemory) bench.FillCache();
        state.ResumeTiming();
        TDataFileSorter sorter(bench.File, bench.Dir.Path + "private");
        const TSortResult result = sorter.SortToTemp(bench.SortFields(field, false), caseInsensitive, false, {}, -1);
        if (result.External == inMemory) state.SkipWithError("the sort did not take the expected path");
        benchmark::DoNotOptimize(result);
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}

void BM_SortInMemory(benchmark::State& state) { RunSort(state, true); }
void BM_SortExternal(benchmark::State& state) { RunSort(state, false); }

}  // namespace

// Argument: the sort field (1 the case-insensitive name, 2 the integer quantity).
BENCHMARK(BM_SortInMemory)->Arg(2)->Arg(1)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortExternal)->Arg(2)->Arg(1)->Iterations(2)->Unit(benchmark::kMillisecond);
