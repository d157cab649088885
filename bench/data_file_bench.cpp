// Data file record cache: sequential scan with read-ahead, random reads by record number and
// appends, each with the default record cache and with a large one; appends also through a full
// cache of 65,536 records.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "engine/storage/data_file.h"
#include "engine/storage/field_keys.h"
#include "engine/storage/file_layer.h"
#include "bench_tables.h"

using namespace kavori;

namespace {

constexpr int32_t kRecords = 20000;

using benchtables::Field;

// 0 the default record cache (16 KB, 8192 records), 1 a large one (64 MB, 1M records), 2 a
// large one limited to 65,536 records.
class BenchTable : public benchtables::BenchTable {
public:
    explicit BenchTable(int64_t cache) {
        if (cache != 0) {
            Settings.RecordCacheSize = 64 << 20;
            Settings.RecordCacheCount = cache == 2 ? 65536 : 1 << 20;
        }
    }
};

// A table of 20,000 records of 65 bytes in a fresh folder, removed afterwards.
class BenchFile {
public:
    explicit BenchFile(int64_t cache, int32_t records = kRecords) : Table(cache), File(&Table) {
        std::string pattern = GetTempDir() + "kobenchXXXXXX";
        if (!mkdtemp(pattern.data())) abort();
        Folder = pattern;
        File.FileName = Folder + "/bench.DAT";
        const std::vector<TFieldDescImage> fields{Field(1, "Model", ftString, 40, 9), Field(2, "Price", ftFloat, 0, 51),
                                                  Field(3, "Qty", ftInt32, 0, 60)};
        File.InitHeader(0, 0, 0, 0, false, {}, {}, 0, fields);
        File.WriteFieldDescs();
        for (int32_t i = 0; i < records; ++i) Append(i);
        File.WriteRecords();
        File.WriteHeader(false);
        File.Close();
        File.Open();
    }
    ~BenchFile() {
        File.Close();
        std::error_code ec;
        std::filesystem::remove_all(Folder, ec);
    }
    void Append(int32_t value) {
        TRecord* r = nullptr;
        File.AllocRecord(nullptr, r);
        r->Initialize(true);
        uint8_t* b = r->GetBuffer();
        b[9] = 1;
        std::memcpy(b + 10, "OUTDOOR-UNIT", 12);
        b[60] = 1;
        std::memcpy(b + 61, &value, 4);
        r->MarkModified();
        File.ReleaseRecord(r);
    }

    BenchTable Table;
    TDataFile File;
    std::string Folder;
};

void BM_SequentialScan(benchmark::State& state) {
    BenchFile bench(state.range(0));
    int64_t sum = 0;
    for (auto _ : state) {
        for (int32_t n = 1; n <= kRecords; ++n) {
            TRecord* r = nullptr;
            bench.File.GetRecord(nullptr, n, true, false, true, r);
            sum += r->GetBuffer()[61];
            bench.File.ReleaseRecord(r);
        }
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * kRecords);
}

void BM_RandomRead(benchmark::State& state) {
    BenchFile bench(state.range(0));
    std::mt19937 random(12345);
    std::uniform_int_distribution<int32_t> pick(1, kRecords);
    int64_t sum = 0;
    for (auto _ : state) {
        TRecord* r = nullptr;
        bench.File.GetRecord(nullptr, pick(random), false, false, true, r);
        sum += r->GetBuffer()[61];
        bench.File.ReleaseRecord(r);
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations());
}

// What an append costs besides filling the record differs with the cache: the default cache and
// the full one (2) reuse an evicted record and write the cache back each time it is full of new
// records; the large one (1) never fills before the table is emptied at a million records, so it
// writes nothing while timed but takes fresh memory for every record it keeps (about 224 heap
// bytes each), which the system hands out page by page on first touch.
void BM_Append(benchmark::State& state) {
    BenchFile bench(state.range(0), 0);
    int32_t value = 0;
    for (auto _ : state) {
        bench.Append(value++);
        if (bench.File.GetNextRecordNo() > 1000000) {
            state.PauseTiming();
            bench.File.ClearCache();
            bench.File.Empty();
            state.ResumeTiming();
        }
    }
    bench.File.WriteRecords();
    bench.File.WriteHeader(false);
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

// Argument: the cache, as for BenchTable.
BENCHMARK(BM_SequentialScan)->Arg(0)->Arg(1);
BENCHMARK(BM_RandomRead)->Arg(0)->Arg(1);
BENCHMARK(BM_Append)->Arg(0)->Arg(1)->Arg(2);
