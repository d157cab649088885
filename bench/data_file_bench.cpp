// Data file record cache: sequential scan with read-ahead, random reads by record number and
// appends, each with the default record cache and with a large one; appends also through a full
// cache of 65,536 records. Also a scan of a million records, and 100,000 appends each adding a
// key to two indexes inside one transaction with the default caches.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "engine/storage/data_file.h"
#include "engine/storage/field_keys.h"
#include "engine/storage/file_layer.h"
#include "engine/storage/index_file.h"
#include "engine/storage/index_page.h"
#include "bench_tables.h"
#include "tests/common/scratch_dir.h"

using namespace kavori;

namespace {

constexpr int32_t kRecords = 20000;

using benchtables::Field;

// 0 the default record cache (16 KB, 8192 records), 1 a large one (64 MB, 1M records), 2 a
// large one limited to 65,536 records.
benchtables::BenchTable CacheTable(int64_t cache) {
    benchtables::BenchTable table;
    if (cache != 0) {
        table.Session.RecordCacheSize = 64 << 20;
        table.Session.RecordCacheCount = cache == 2 ? 65536 : 1 << 20;
    }
    return table;
}

// A table of 20,000 records of 65 bytes in a fresh folder, removed afterwards.
class BenchFile {
public:
    explicit BenchFile(int64_t cache, int32_t records = kRecords) : Table(CacheTable(cache)), File(&Table) {
        File.FileName = Dir.Path + "bench.DAT";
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
    ~BenchFile() { File.Close(); }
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

    kavori::testing::ScratchDir Dir;
    benchtables::BenchTable Table;
    TDataFile File;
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

// One pass over a table of a million records with read-ahead. With the large cache every record
// stays cached after the first pass.
void BM_ScanMillion(benchmark::State& state) {
    constexpr int32_t kMillion = 1000000;
    BenchFile bench(state.range(0), kMillion);
    int64_t sum = 0;
    for (auto _ : state) {
        for (int32_t n = 1; n <= kMillion; ++n) {
            TRecord* r = nullptr;
            bench.File.GetRecord(nullptr, n, true, false, true, r);
            sum += r->GetBuffer()[61];
            bench.File.ReleaseRecord(r);
        }
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * kMillion);
}



// 100,000 appends inside one transaction, each record with a key in the primary index (in
// record order) and one in a secondary index (in random order), then the commit's write-back.
// Data file and index file keep the session's default cache sizes.
void BM_AppendTwoKeysInTransaction(benchmark::State& state) {
    constexpr int32_t kAppends = 100000;
    std::vector<uint32_t> secondary(kAppends);
    for (int32_t i = 0; i < kAppends; ++i) secondary[static_cast<size_t>(i)] = static_cast<uint32_t>(i);
    std::shuffle(secondary.begin(), secondary.end(), std::mt19937(42));
    for (auto _ : state) {
        state.PauseTiming();
        {
            BenchFile bench(0, 0);
            // The index file: two indexes of one 8-byte key each.
            benchtables::BenchTable keys;
            keys.Shape = {kavori::testing::MakeField(1, "K", ftBytes, 0, 7)};
            TIndexFile index(keys);
            index.FileName = bench.Dir.Path + "bench.IDX";
            index.CreateFile();
            TIndexDescImage desc{};
            SetIndexDescWord(desc.data(), kIdxDescKeyLengthOfs, 8);
            desc[kIdxDescFieldCountOfs] = 1;
            SetIndexDescWord(desc.data(), kIdxDescFieldNumbersOfs, 1);
            index.SetPrimaryIndexDesc(desc.data());
            desc[kIdxDescNameOfs] = 1;
            desc[kIdxDescNameOfs + 1] = 'S';
            index.AddIndexDesc(desc.data());
            benchtables::ByteKeyCursor cursor;
            bench.Table.TransactionLock = keys.TransactionLock = true;
            state.ResumeTiming();
            for (int32_t i = 0; i < kAppends; ++i) {
                bench.Append(i);
                const int32_t recordNo = bench.File.GetNextRecordNo() - 1;
                cursor.Slot = 0;
                index.AddKey(cursor, benchtables::IntKey(static_cast<uint32_t>(i)).data(), recordNo);
                cursor.Slot = 1;
                index.AddKey(cursor, benchtables::IntKey(secondary[static_cast<size_t>(i)]).data(), recordNo);
            }
            bench.Table.TransactionLock = keys.TransactionLock = false;
            bench.File.WriteRecords();
            bench.File.WriteHeader(false);
            index.WritePages(false);
            index.WriteHeader(false);
            state.PauseTiming();
            index.Close();
        }
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kAppends);
}

}  // namespace

// Argument: the cache, as for BenchTable.
BENCHMARK(BM_SequentialScan)->Arg(0)->Arg(1);
BENCHMARK(BM_ScanMillion)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AppendTwoKeysInTransaction)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RandomRead)->Arg(0)->Arg(1);
BENCHMARK(BM_Append)->Arg(0)->Arg(1)->Arg(2);
