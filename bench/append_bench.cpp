// Appending records through a cursor, in appends per second: on a shared table (each append under
// the table's write lock, its buffers written at its end), on an exclusive one (no locks, written
// when the cache needs room and at the close) and inside a transaction (written at the commit),
// with 0, 1 and 3 secondary indexes besides the record status index (arguments: mode 0 shared,
// 1 exclusive, 2 in a transaction; the number of secondary indexes).
//
// Each iteration appends a batch of records to one table, which grows from one iteration to the
// next; in a transaction the batch is one transaction, its commit included. Making the table and
// the record images is setup.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "engine/core/char_sets.h"
#include "engine/core/data_cursor.h"
#include "engine/core/data_directory.h"
#include "engine/core/engine_session.h"

#include "tests/common/fake_table.h"
#include "tests/common/scratch_dir.h"

using namespace kavori;

namespace {

constexpr int kBatch = 100;
constexpr int kImages = 4096;

enum TMode : int64_t { kShared, kExclusive, kTransaction };

using testing::IndexDesc;
using testing::MakeField;

// [ID auto-increment, Name string(20), Qty int32, Price float, Code int32] in insertion order, with
// the first `secondary` of the indexes ByQty, ByName and ByCode.
void CreateBenchTable(TDataDirectory& db, int secondary) {
    std::vector<TFieldDescImage> fields = {MakeField(1, "ID", ftInt32, fstAutoInc), MakeField(2, "Name", ftString, 0, 20),
                                           MakeField(3, "Qty", ftInt32), MakeField(4, "Price", ftFloat),
                                           MakeField(5, "Code", ftInt32)};
    const std::vector<TIndexDescImage> all = {IndexDesc("", {}, false), IndexDesc("ByQty", {3}, false),
                                              IndexDesc("ByName", {2}, false), IndexDesc("ByCode", {5}, false)};
    std::vector<TIndexDescImage> indexes(all.begin(), all.begin() + 1 + secondary);
    TDataCursor cursor(&db);
    cursor.SetTableName("T");
    cursor.SetExclusive(true);
    cursor.CreateTable(0, 0, 1, 0, false, "", "", 512, fields, static_cast<uint8_t>(secondary), indexes, true, nullptr,
                       TCharSet{}, TCharSet{}, false);
}

// Record images with random names, quantities, prices and codes.
std::vector<std::vector<uint8_t>> RecordImages(TDataCursor& cursor) {
    std::mt19937 random(42);
    std::vector<std::vector<uint8_t>> images(kImages, std::vector<uint8_t>(cursor.GetRecordSize(), 0));
    for (std::vector<uint8_t>& record : images) {
        const std::string name = "unit-" + std::to_string(random() % 1000000);
        const int32_t qty = static_cast<int32_t>(random() % 10000);
        const double price = qty * 0.25;
        const int32_t code = static_cast<int32_t>(random());
        cursor.PutField(2, record.data(), false, false, name.c_str());
        cursor.PutField(3, record.data(), false, false, &qty);
        cursor.PutField(4, record.data(), false, false, &price);
        cursor.PutField(5, record.data(), false, false, &code);
    }
    return images;
}

void BM_Append(benchmark::State& state) {
    const auto mode = static_cast<TMode>(state.range(0));
    const int secondary = static_cast<int>(state.range(1));
    testing::ScratchDir dir;
    TDataSession session;
    TDataDirectory* db = session.OpenDirectory("bench", dir.Path);
    CreateBenchTable(*db, secondary);
    TDataCursor cursor(db);
    cursor.SetTableName("T");
    cursor.SetExclusive(mode == kExclusive);
    cursor.Open();
    std::vector<std::vector<uint8_t>> images = RecordImages(cursor);
    std::vector<uint8_t> record(cursor.GetRecordSize());
    size_t next = 0;
    for (auto _ : state) {
        if (mode == kTransaction) db->StartTransaction();
        for (int i = 0; i < kBatch; ++i) {
            record = images[next++ % images.size()];
            cursor.AppendRecord(record.data(), true);
        }
        if (mode == kTransaction) db->Commit(true, false);
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
    cursor.Close(false);
}

BENCHMARK(BM_Append)->ArgNames({"mode", "indexes"})->Apply([](benchmark::internal::Benchmark* b) {
    for (int64_t mode : {kShared, kExclusive, kTransaction}) {
        for (int64_t indexes : {0, 1, 3}) b->Args({mode, indexes});
    }
});

}  // namespace
