// Index B-tree: 100,000 sequential and random inserts per key compression mode, point look-ups,
// range scans and deleting half of the keys, each next to std::map doing the same work as the
// reference. The index runs with the session's default cache of two pages per index unless the
// benchmark name says "cached" (8 MB, the whole tree). Also random look-ups by a secondary key on
// a table of 100,000 records with two indexes, with the default caches.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "engine/storage/data_file.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/field_keys.h"
#include "engine/storage/index_file.h"
#include "engine/storage/utilities.h"
#include "bench_tables.h"
#include "tests/common/scratch_dir.h"

using namespace kavori;

namespace {

constexpr int32_t kKeys = 100000;
constexpr uint16_t kKeyLength = 8;

using Key = std::array<uint8_t, kKeyLength>;

Key MakeKey(uint32_t value) { return benchtables::IntKey(value); }

// A table of one key field filling the key, with an index cache of `cacheBytes`.
testing::FakeTable KeyTable(int32_t cacheBytes) {
    testing::FakeTable table;
    table.Session.IndexCacheBytes = cacheBytes;
    table.Shape = {testing::MakeField(1, "K", ftBytes, 0, kKeyLength - 1)};
    return table;
}


// One index in a fresh folder, removed afterwards; keys go through the index file's descents.
class BenchIndex {
public:
    BenchIndex(uint8_t compression, int32_t cacheBytes) : Table(KeyTable(cacheBytes)), File(Table) {
        File.FileName = Dir.Path + "bench.IDX";
        File.CreateFile();
        TIndexDescImage desc{};
        SetIndexDescWord(desc.data(), kIdxDescKeyLengthOfs, kKeyLength);
        desc[kIdxDescCompressionOfs] = compression;
        desc[kIdxDescFieldCountOfs] = 1;
        SetIndexDescWord(desc.data(), kIdxDescFieldNumbersOfs, 1);
        File.SetPrimaryIndexDesc(desc.data());
    }
    ~BenchIndex() { File.Close(); }

    void Add(const Key& key, int32_t link) { File.AddKey(Cursor, key.data(), link); }

    int32_t Find(const Key& key) {
        int32_t link = 0;
        return File.FindKey(Cursor, key.data(), &link) == TDescent::Done ? link : 0;
    }

    // Sums the links of `count` keys from the first at or above `key`, following the leaf chain.
    int64_t Scan(const Key& key, int count) {
        int64_t sum = 0;
        File.WalkKeys(Cursor, key.data(), [&](const uint8_t*, int32_t link) {
            sum += link;
            return --count > 0;
        });
        return sum;
    }

    void Delete(const Key& key) { File.DeleteKey(Cursor, key.data()); }

    testing::ScratchDir Dir;
    testing::FakeTable Table;
    TIndexFile File;
    benchtables::ByteKeyCursor Cursor;
};

std::vector<uint32_t> Order(bool random) {
    std::vector<uint32_t> values(kKeys);
    std::iota(values.begin(), values.end(), 0u);
    if (random) std::shuffle(values.begin(), values.end(), std::mt19937(42));
    return values;
}

int32_t CacheBytes(const benchmark::State& state) {
    return state.range(2) ? 8 << 20 : 16384;
}

// Args: compression mode, random order, cached.
void BM_IndexInsert(benchmark::State& state) {
    const auto values = Order(state.range(1) != 0);
    for (auto _ : state) {
        state.PauseTiming();
        {
            BenchIndex index(static_cast<uint8_t>(state.range(0)), CacheBytes(state));
            state.ResumeTiming();
            for (uint32_t v : values) index.Add(MakeKey(v), static_cast<int32_t>(v + 1));
            index.File.WritePages(false);
            index.File.WriteHeader(false);
            state.PauseTiming();
        }
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}

void BM_MapInsert(benchmark::State& state) {
    const auto values = Order(state.range(0) != 0);
    for (auto _ : state) {
        std::map<Key, int32_t> map;
        for (uint32_t v : values) map.emplace(MakeKey(v), static_cast<int32_t>(v + 1));
        benchmark::DoNotOptimize(map.size());
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}

// Args: compression mode, cached.
void BM_IndexLookup(benchmark::State& state) {
    BenchIndex index(static_cast<uint8_t>(state.range(0)), state.range(1) ? 8 << 20 : 16384);
    for (uint32_t v : Order(false)) index.Add(MakeKey(v), static_cast<int32_t>(v + 1));
    index.File.WritePages(false);
    const auto probes = Order(true);
    for (auto _ : state) {
        int64_t sum = 0;
        for (uint32_t v : probes) sum += index.Find(MakeKey(v));
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}

void BM_MapLookup(benchmark::State& state) {
    std::map<Key, int32_t> map;
    for (uint32_t v : Order(false)) map.emplace(MakeKey(v), static_cast<int32_t>(v + 1));
    const auto probes = Order(true);
    for (auto _ : state) {
        int64_t sum = 0;
        for (uint32_t v : probes) sum += map.find(MakeKey(v))->second;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}

// 1,000 scans of 100 keys from random starting keys. Args: compression mode, cached.
void BM_IndexRangeScan(benchmark::State& state) {
    BenchIndex index(static_cast<uint8_t>(state.range(0)), state.range(1) ? 8 << 20 : 16384);
    for (uint32_t v : Order(false)) index.Add(MakeKey(v), static_cast<int32_t>(v + 1));
    index.File.WritePages(false);
    const auto starts = Order(true);
    for (auto _ : state) {
        int64_t sum = 0;
        for (int i = 0; i < 1000; ++i) sum += index.Scan(MakeKey(starts[i]), 100);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * 100000);
}

void BM_MapRangeScan(benchmark::State& state) {
    std::map<Key, int32_t> map;
    for (uint32_t v : Order(false)) map.emplace(MakeKey(v), static_cast<int32_t>(v + 1));
    const auto starts = Order(true);
    for (auto _ : state) {
        int64_t sum = 0;
        for (int i = 0; i < 1000; ++i) {
            auto it = map.lower_bound(MakeKey(starts[i]));
            for (int n = 0; n < 100 && it != map.end(); ++n, ++it) sum += it->second;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * 100000);
}

// Deletes every second key in random order. Args: compression mode, cached.
void BM_IndexDeleteHalf(benchmark::State& state) {
    auto victims = Order(true);
    victims.erase(std::remove_if(victims.begin(), victims.end(), [](uint32_t v) { return v % 2; }), victims.end());
    for (auto _ : state) {
        state.PauseTiming();
        {
            BenchIndex index(static_cast<uint8_t>(state.range(0)), state.range(1) ? 8 << 20 : 16384);
            for (uint32_t v : Order(false)) index.Add(MakeKey(v), static_cast<int32_t>(v + 1));
            index.File.WritePages(false);
            state.ResumeTiming();
            for (uint32_t v : victims) index.Delete(MakeKey(v));
            index.File.WritePages(false);
            state.PauseTiming();
        }
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(victims.size()));
}

void BM_MapDeleteHalf(benchmark::State& state) {
    auto victims = Order(true);
    victims.erase(std::remove_if(victims.begin(), victims.end(), [](uint32_t v) { return v % 2; }), victims.end());
    for (auto _ : state) {
        state.PauseTiming();
        std::map<Key, int32_t> map;
        for (uint32_t v : Order(false)) map.emplace(MakeKey(v), static_cast<int32_t>(v + 1));
        state.ResumeTiming();
        for (uint32_t v : victims) map.erase(MakeKey(v));
        benchmark::DoNotOptimize(map.size());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(victims.size()));
}

// A table of 100,000 records of 65 bytes in a fresh folder, removed afterwards: a primary index
// over the records in their order and a secondary one over a random order of the same values,
// both of 8-byte unique keys. Built, written and opened again by a new index file, as a session
// finds the table; data and index file keep the session's default cache sizes.
class KeyedTable {
public:
    KeyedTable() : Index(Table), Data(&Table) {
        Data.FileName = Dir.File("bench.DAT");
        const std::vector<TFieldDescImage> fields{benchtables::Field(1, "Model", ftString, 40, 9),
                                                  benchtables::Field(2, "Price", ftFloat, 0, 51),
                                                  benchtables::Field(3, "Qty", ftInt32, 0, 60)};
        Data.InitHeader(0, 0, 0, 0, false, {}, {}, 0, fields);
        Data.WriteFieldDescs();
        Table.Shape = fields;
        TIndexFile build(Table);
        build.FileName = Dir.File("bench.IDX");
        build.CreateFile();
        TIndexDescImage desc{};
        SetIndexDescWord(desc.data(), kIdxDescKeyLengthOfs, kKeyLength);
        desc[kIdxDescFieldCountOfs] = 1;
        SetIndexDescWord(desc.data(), kIdxDescFieldNumbersOfs, 1);
        build.SetPrimaryIndexDesc(desc.data());
        desc[kIdxDescNameOfs] = 1;
        desc[kIdxDescNameOfs + 1] = 'S';
        desc[kIdxDescUniqueOfs] = 1;
        build.AddIndexDesc(desc.data());
        Secondary = Order(true);
        for (int32_t i = 0; i < kKeys; ++i) {
            TRecord* r = nullptr;
            Data.AllocRecord(nullptr, r);
            r->Initialize(true);
            uint8_t* b = r->GetBuffer();
            b[60] = 1;
            std::memcpy(b + 61, &Secondary[static_cast<size_t>(i)], 4);
            r->MarkModified();
            const int32_t recordNo = r->GetRecordNo();
            Data.ReleaseRecord(r);
            Cursor.Slot = 0;
            build.AddKey(Cursor, MakeKey(static_cast<uint32_t>(i)).data(), recordNo);
            Cursor.Slot = 1;
            build.AddKey(Cursor, MakeKey(Secondary[static_cast<size_t>(i)]).data(), recordNo);
        }
        Data.WriteRecords();
        Data.WriteHeader(false);
        build.WritePages(false);
        build.WriteHeader(false);
        build.Close();
        Data.Close();
        Data.Open();
        Index.FileName = build.FileName;
        Index.Open();
    }
    ~KeyedTable() {
        Index.Close();
        Data.Close();
    }
    // The record number under the key in the cursor's index, 0 when it is not there.
    int32_t Find(const Key& key) {
        int32_t link = 0;
        return Index.FindKey(Cursor, key.data(), &link) == TDescent::Done ? link : 0;
    }

    benchtables::ByteKeyCursor Cursor;
    testing::ScratchDir Dir;
    testing::FakeTable Table;
    TIndexFile Index;
    TDataFile Data;
    std::vector<uint32_t> Secondary;
};

// 100,000 look-ups of random secondary keys, each reading the record its key names.
void BM_SecondaryKeyLookup(benchmark::State& state) {
    KeyedTable table;
    table.Cursor.Slot = 1;
    const auto probes = Order(true);
    for (auto _ : state) {
        int64_t sum = 0;
        for (uint32_t v : probes) {
            TRecord* r = nullptr;
            table.Data.GetRecord(nullptr, table.Find(MakeKey(v)), false, true, true, r);
            uint32_t value = 0;
            std::memcpy(&value, r->GetBuffer() + 61, 4);
            sum += value == v ? 1 : -1000000;
            table.Data.ReleaseRecord(r);
        }
        if (sum != kKeys) state.SkipWithError("a key found the wrong record");
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}

void ModesWithOrder(benchmark::internal::Benchmark* b) {
    b->ArgNames({"mode", "random", "cached"});
    for (int mode = 0; mode <= 3; ++mode) {
        for (int random = 0; random <= 1; ++random) b->Args({mode, random, 0});
    }
    b->Args({0, 1, 1});
    b->Args({3, 1, 1});
}

void Modes(benchmark::internal::Benchmark* b) {
    b->ArgNames({"mode", "cached"});
    for (int mode = 0; mode <= 3; ++mode) b->Args({mode, 0});
    b->Args({0, 1});
    b->Args({3, 1});
}

}  // namespace

BENCHMARK(BM_IndexInsert)->Apply(ModesWithOrder)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_MapInsert)->ArgName("random")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IndexLookup)->Apply(Modes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapLookup)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IndexRangeScan)->Apply(Modes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapRangeScan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IndexDeleteHalf)->Apply(Modes)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_SecondaryKeyLookup)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapDeleteHalf)->Unit(benchmark::kMillisecond)->Iterations(2);
