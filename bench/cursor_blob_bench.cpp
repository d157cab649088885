// BLOBs and full-text search through a cursor.
//
// BM_CursorBlobSave appends a record whose memo holds 1 MB (opened on the record buffer, written,
// posted); BM_CursorBlobLoad opens that BLOB of a stored record, reads it whole and frees it, in
// bytes per second. BM_TextSearchScan runs the cursor's TEXTSEARCH over the texts of 100,000
// records as a filter scan does, in records per second (argument: 0 one word, 1 two words,
// 2 a prefix). BM_TextSearchFilter activates a TEXTSEARCH filter over the titles of 100,000
// records, through the full-text index (argument 0) or by reading every record (1), in records
// per second. Making the tables and the texts is setup.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "engine/core/char_sets.h"
#include "engine/core/cursor_filter.h"
#include "engine/core/data_cursor.h"
#include "engine/core/data_directory.h"
#include "engine/core/engine_session.h"
#include "engine/storage/blob_file.h"

#include "tests/common/fake_table.h"
#include "tests/common/scratch_dir.h"

using namespace kavori;

namespace {

constexpr int64_t kBlobBytes = 1 << 20;
constexpr int kTexts = 100000;

using testing::IndexDesc;
using testing::MakeField;

// [ID auto-increment, Title string(40), Notes memo] in insertion order.
void CreateBlobTable(TDataDirectory& db) {
    std::vector<TFieldDescImage> fields = {MakeField(1, "ID", ftInt32, fstAutoInc),
                                           MakeField(2, "Title", ftString, 0, 40), MakeField(3, "Notes", ftBlob, fstMemo)};
    std::vector<TIndexDescImage> indexes = {IndexDesc("", {}, false)};
    TDataCursor cursor(&db);
    cursor.SetTableName("T");
    cursor.SetExclusive(true);
    cursor.CreateTable(0, 0, 1, 0, false, "", "", 4096, fields, 0, indexes, true, nullptr, TCharSet{}, TCharSet{},
                       false);
}

void AppendBlob(TDataCursor& cursor, const std::string& bytes, std::vector<uint8_t>& record) {
    record.assign(cursor.GetRecordSize(), 0);
    int64_t size = 0;
    cursor.OpenBlob(3, record.data(), TBlobBuffer::omWrite, false, true, size);
    cursor.PutBlob(3, record.data(), 0, bytes.data(), static_cast<int64_t>(bytes.size()), false);
    cursor.AppendRecord(record.data(), true);
}

TDataDirectory* OpenWithTable(TDataSession& session, const std::string& path) {
    TDataDirectory* db = session.OpenDirectory("bench", path);
    CreateBlobTable(*db);
    return db;
}

// A scratch folder with the BLOB table and an open cursor on it.
struct TBlobBench {
    testing::ScratchDir Dir;
    TDataSession Session;
    TDataDirectory* Db = OpenWithTable(Session, Dir.Path);
    TDataCursor Cursor{Db};
    TBlobBench() {
        Cursor.SetTableName("T");
        Cursor.Open();
    }
};

void BM_CursorBlobSave(benchmark::State& state) {
    TBlobBench bench;
    TDataCursor& cursor = bench.Cursor;
    const std::string bytes(kBlobBytes, 'b');
    std::vector<uint8_t> record;
    for (auto _ : state) AppendBlob(cursor, bytes, record);
    state.SetBytesProcessed(state.iterations() * kBlobBytes);
    cursor.Close(false);
}

void BM_CursorBlobLoad(benchmark::State& state) {
    TBlobBench bench;
    TDataCursor& cursor = bench.Cursor;
    std::vector<uint8_t> record;
    AppendBlob(cursor, std::string(kBlobBytes, 'l'), record);
    cursor.SetToBegin();
    cursor.GetNextRecord(record.data());
    std::string bytes(kBlobBytes, '\0');
    for (auto _ : state) {
        int64_t size = 0;
        int64_t count = 0;
        cursor.OpenBlob(3, record.data(), TBlobBuffer::omRead, false, false, size);
        cursor.GetBlob(3, record.data(), 0, bytes.data(), size, count, false);
        cursor.FreeBlob(3, record.data(), false);
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetBytesProcessed(state.iterations() * kBlobBytes);
    cursor.Close(false);
}

void BM_TextSearchScan(benchmark::State& state) {
    TBlobBench bench;
    TDataCursor& cursor = bench.Cursor;
    static const char* const kWords[] = {"quick", "brown", "fox", "jumps", "over", "lazy", "dog", "red",
                                         "car",   "blue",  "sky", "green", "tree", "old",  "house", "river"};
    std::mt19937 random(7);
    std::vector<std::string> texts(kTexts);
    for (std::string& text : texts) {
        for (int w = 0; w < 6; ++w) text += std::string(kWords[random() % 16]) + ' ';
    }
    const char* const searches[] = {"fox", "quick river", "ho*"};
    const std::string search = searches[state.range(0)];
    for (auto _ : state) {
        int32_t found = 0;
        for (const std::string& text : texts) found += cursor.TextSearch(2, search, text) ? 1 : 0;
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations() * kTexts);
    cursor.Close(false);
}

// [ID, Title string(40), Notes memo] with the full-text index over Title, filled with 100,000
// titles of six words.
void FillTitles(TDataDirectory& db) {
    std::vector<TFieldDescImage> fields = {MakeField(1, "ID", ftInt32, fstAutoInc),
                                           MakeField(2, "Title", ftString, 0, 40), MakeField(3, "Notes", ftBlob, fstMemo)};
    std::vector<TIndexDescImage> indexes(kFullTextIndex + 1);
    indexes[0] = IndexDesc("", {}, true);
    indexes[kFullTextIndex] = IndexDesc("Words", {2}, false);
    {
        TDataCursor cursor(&db);
        cursor.SetTableName("W");
        cursor.SetExclusive(true);
        cursor.CreateTable(0, 0, 1, 0, false, "", "", 512, fields, 0, indexes, true, nullptr, TCharSet{},
                           TCharSet{}, false);
    }
    TDataCursor cursor(&db);
    cursor.SetTableName("W");
    cursor.SetExclusive(true);
    cursor.Open();
    static const char* const kWords[] = {"quick", "brown", "fox", "jumps", "over", "lazy", "dog", "red",
                                         "car",   "blue",  "sky", "green", "tree", "old",  "house", "river"};
    std::mt19937 random(7);
    std::vector<uint8_t> record(cursor.GetRecordSize());
    for (int i = 0; i < kTexts; ++i) {
        std::string title;
        for (int w = 0; w < 6; ++w) title += std::string(kWords[random() % 16]) + ' ';
        cursor.ClearRecordBuffer(record.data());
        cursor.PutField(2, record.data(), false, false, title.c_str());
        cursor.AppendRecord(record.data(), false);
    }
    cursor.Close(false);
}

void BM_TextSearchFilter(benchmark::State& state) {
    testing::ScratchDir dir;
    TDataSession session;
    TDataDirectory* db = session.OpenDirectory("bench", dir.Path);
    FillTitles(*db);
    TDataCursor cursor(db);
    cursor.SetTableName("W");
    cursor.Open();
    // "= False" is never answered by the index: NOT of it reads every record for the same result.
    const char* const texts[] = {"TEXTSEARCH('quick river' IN Title)", "NOT (TEXTSEARCH('quick river' IN Title) = False)"};
    TFilterOptions options;
    options.Text = texts[state.range(0)];
    TFilter* filter = cursor.AddFilter(options);
    for (auto _ : state) {
        cursor.ActivateFilter(filter);
        benchmark::DoNotOptimize(cursor.GetRecordCount());
        cursor.DeactivateFilter(filter);
    }
    state.SetItemsProcessed(state.iterations() * kTexts);
    cursor.Close(false);
}

BENCHMARK(BM_CursorBlobSave)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CursorBlobLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextSearchScan)->ArgName("search")->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextSearchFilter)->ArgName("scan")->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

}  // namespace
