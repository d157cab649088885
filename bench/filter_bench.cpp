// Activating a filter on a table of a million records: an equality that matches 0.1% of them and a
// range that holds 90%, each read record by record, through the range of an index, and (the range)
// through the smaller ranges beside it.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/cursor_filter.h"
#include "engine/core/data_cursor.h"
#include "engine/core/data_directory.h"
#include "engine/core/engine_session.h"
#include "engine/storage/index_file.h"
#include "tests/common/fake_table.h"
#include "tests/common/scratch_dir.h"

using namespace kavori;

namespace {

constexpr int32_t kRecords = 1000000;

// Table "Items": [ID auto-increment, Price int32 (the record's number modulo 1,000)] with a
// non-unique index on Price, filled once for the whole run.
class ItemsTable {
public:
    ItemsTable() : Directory(Session.OpenDirectory("db", Dir.Path)) {
        std::vector<TFieldDescImage> fields = {testing::MakeField(1, "ID", ftInt32, fstAutoInc),
                                               testing::MakeField(2, "Price", ftInt32)};
        std::vector<TIndexDescImage> indexes(2);
        indexes[0][kIdxDescUniqueOfs] = 1;
        SetIndexDescName(indexes[1].data(), "ByPrice");
        indexes[1][kIdxDescFieldCountOfs] = 1;
        SetIndexDescWord(indexes[1].data(), kIdxDescFieldNumbersOfs, 2);
        {
            TDataCursor maker(Directory);
            maker.SetTableName("Items");
            maker.SetExclusive(true);
            maker.CreateTable(0, 0, 1, 0, false, "", "", 512, fields, 1, indexes, true, nullptr, TCharSet{}, TCharSet{},
                              false);
        }
        Cursor = std::make_unique<TDataCursor>(Directory);
        Cursor->SetTableName("Items");
        Cursor->SetExclusive(true);
        Cursor->Open();
        Directory->StartTransaction();
        std::vector<uint8_t> record(Cursor->RecordSize());
        for (int32_t i = 0; i < kRecords; ++i) {
            std::memset(record.data(), 0, record.size());
            const int32_t price = i % 1000;
            Cursor->PutField(2, record.data(), false, false, &price);
            Cursor->AppendRecord(record.data(), false);
        }
        Directory->Commit(true, false);
        Cursor->SetIndexNumber(1);
    }

    testing::ScratchDir Dir;
    TDataSession Session;
    TDataDirectory* Directory;
    std::unique_ptr<TDataCursor> Cursor;
};

ItemsTable& Items() {
    static ItemsTable table;
    return table;
}

// Mode 0 reads the records (the price goes through an addition no index answers), 1 scans the
// index range, 2 also lets a range over more than half the table be built from its complement.
void Activate(benchmark::State& state, const char* indexed, const char* scanned) {
    TDataCursor& cursor = *Items().Cursor;
    TFilterOptions options;
    options.Text = state.range(0) == 0 ? scanned : indexed;
    options.CostRule = state.range(0) == 2;
    TFilter* filter = cursor.AddFilter(options);
    for (auto _ : state) {
        cursor.ActivateFilter(filter);
        benchmark::DoNotOptimize(cursor.GetRecordCount());
        state.PauseTiming();
        cursor.DeactivateFilter(filter);
        state.ResumeTiming();
    }
    cursor.DropFilter(filter);
    state.SetItemsProcessed(state.iterations() * kRecords);
}

void BM_FilterEquality(benchmark::State& state) { Activate(state, "Price = 500", "Price + 0 = 500"); }
void BM_FilterWideRange(benchmark::State& state) { Activate(state, "Price >= 100", "Price + 0 >= 100"); }

}  // namespace

BENCHMARK(BM_FilterEquality)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilterWideRange)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
