// BLOB file: saving (rewriting a chain and writing its blocks back) and loading (from the disk,
// with read-ahead) of 1 KB, 64 KB and 1 MB BLOBs, with 512-byte and 4096-byte blocks.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/storage/blob_file.h"
#include "engine/storage/file_layer.h"

#include "tests/common/fake_table.h"
#include "tests/common/scratch_dir.h"

using namespace kavori;

namespace {

class BenchCursor : public TBlobCursorContext {
public:
    explicit BenchCursor(TBlobFile& file) : File(file) {}
    bool BeginRead() override { return false; }
    TBlobFile& GetBlobFile() override { return File; }
    TBlobFile& File;
};

// A BLOB file in a fresh folder holding one BLOB of the given size, removed afterwards.
class BenchBlob {
public:
    BenchBlob(int32_t size, int32_t blockSize) : File(&Table), Cursor(File), Blob(&Cursor) {
        File.FileName = Dir.Path + "bench.BLB";
        File.SetBlockSize(blockSize);
        File.CreateFile();
        Blob.BlobId = 1;
        Blob.SetSize(size);
        for (int32_t i = 0; i < size; ++i) Blob.GetData()[i] = static_cast<uint8_t>(i * 31);
        Blob.Save();
        File.WriteBlocks();
        File.WriteHeader(false);
    }
    ~BenchBlob() { File.Close(); }

    testing::ScratchDir Dir;
    testing::FakeTable Table;
    TBlobFile File;
    BenchCursor Cursor;
    TBlobBuffer Blob;
};

void BM_BlobSave(benchmark::State& state) {
    BenchBlob bench(static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)));
    for (auto _ : state) {
        bench.Blob.GetData()[0]++;
        bench.Blob.Modified = true;
        bench.Blob.Save();
        bench.File.WriteBlocks();
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_BlobLoad(benchmark::State& state) {
    BenchBlob bench(static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)));
    for (auto _ : state) {
        bench.File.ClearCache();
        bench.Blob.Load();
        benchmark::DoNotOptimize(bench.Blob.GetData());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BlobArgs(benchmark::internal::Benchmark* b) {
    for (int64_t blockSize : {512, 4096})
        for (int64_t size : {1024, 64 * 1024, 1024 * 1024}) b->Args({size, blockSize});
}

}  // namespace

BENCHMARK(BM_BlobSave)->Apply(BlobArgs);
BENCHMARK(BM_BlobLoad)->Apply(BlobArgs);
