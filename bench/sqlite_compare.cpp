// This engine against SQLite 3, side by side in one process on the same generated data: each
// workload runs on both, its median time and the ratio ours/SQLite are printed at the end, and
// the two sides' answers (a checksum of the values read, in order) must agree.
//
// Both sides get the same cache budget and neither flushes to disk (the settings are printed).
// This engine is driven through its cursors, SQLite through prepared statements. A workload is
// one row of the table in Workloads(): a set-up per run (not timed) and the timed run, for each
// side.
//
//   sqlite_compare [--records=N] [--big-records=N] [--lookups=N] [--repetitions=N] [benchmark flags]
//
// --records: rows appended and searched (100,000); --big-records: rows of the scanned table
// (1,000,000); --lookups: random look-ups per run (10,000); --repetitions: runs of each workload
// (5). The exit status is 1 when the sides disagree.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/core/char_sets.h"
#include "engine/core/cursor_filter.h"
#include "engine/core/data_cursor.h"
#include "engine/core/data_directory.h"
#include "engine/core/engine_session.h"

#include "tests/common/fake_table.h"
#include "tests/common/scratch_dir.h"

using namespace kavori;

namespace {

// ---- Settings and data --------------------------------------------------------------------------

struct TOptions {
    int32_t Records = 100000;
    int32_t BigRecords = 1000000;
    int32_t Lookups = 10000;
    int32_t Repetitions = 5;
};

// The cache budget of each side: SQLite's page cache, and this engine's record cache of a table
// with the page caches of its indexes (one per index: the primary, the two secondary indexes and
// the record status index), half and half.
constexpr int32_t kCacheBytes = 16 * 1024 * 1024;
constexpr int32_t kIndexesPerTable = 4;

// Rows of the table Items: (ID, Name, Qty, Price, Code); codes are distinct.
struct TRow {
    std::string Name;
    int32_t Qty = 0;
    double Price = 0;
    int32_t Code = 0;
};

std::vector<TRow> MakeRows(int32_t count, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<int32_t> codes(static_cast<size_t>(count));
    std::iota(codes.begin(), codes.end(), 0);
    std::shuffle(codes.begin(), codes.end(), random);
    std::vector<TRow> rows(static_cast<size_t>(count));
    for (size_t i = 0; i < rows.size(); ++i) {
        rows[i].Name = "unit-" + std::to_string(random() % 1000000);
        rows[i].Qty = static_cast<int32_t>(random() % 1000);
        rows[i].Price = static_cast<double>(random() % 100000) / 100.0;
        rows[i].Code = codes[i] * 3 + 7;
    }
    return rows;
}

// An order-sensitive checksum of the values read.
void Mix(int64_t& sum, int64_t value) {
    sum = static_cast<int64_t>(static_cast<uint64_t>(sum) * 1000003u + static_cast<uint64_t>(value));
}

// The filter of the full scan: no index answers it.
constexpr double kScanPriceBelow = 100.0;
constexpr int32_t kScanQtyAbove = 500;

// ---- This engine ----------------------------------------------------------------------------------

constexpr uint16_t kName = 2;
constexpr uint16_t kQty = 3;
constexpr uint16_t kPrice = 4;
constexpr uint16_t kCode = 5;

class OurSide {
public:
    OurSide() {
        Session.RecordCacheSize = kCacheBytes / 2;
        Session.RecordCacheCount = kCacheBytes;
        Session.IndexCacheSize = kCacheBytes / 2 / kIndexesPerTable;
        Session.SetForceBufferFlush(false);
        Directory = Session.OpenDirectory("bench", Dir.Path);
    }

    void Describe() const {
        std::printf("this engine: per table a record cache of %d bytes and a page cache of %d bytes for each of its "
                    "%d indexes (%d KiB in all); ForceBufferFlush off, commits without a forced flush; shared "
                    "cursors (the read tables were loaded through exclusive ones)\n",
                    Session.RecordCacheSize, Session.IndexCacheSize, kIndexesPerTable,
                    (Session.RecordCacheSize + kIndexesPerTable * Session.IndexCacheSize) / 1024);
    }

    // [ID auto-increment, Name string(20), Qty int32, Price float, Code int32] in insertion order,
    // with the indexes ByCode and ByName; an existing table is replaced.
    void Create(const std::string& name) {
        using testing::IndexDesc;
        using testing::MakeField;
        std::vector<TFieldDescImage> fields = {MakeField(1, "ID", ftInt32, fstAutoInc),
                                               MakeField(kName, "Name", ftString, 0, 20), MakeField(kQty, "Qty", ftInt32),
                                               MakeField(kPrice, "Price", ftFloat), MakeField(kCode, "Code", ftInt32)};
        std::vector<TIndexDescImage> indexes = {IndexDesc("", {}, false), IndexDesc("ByCode", {kCode}, false),
                                                IndexDesc("ByName", {kName}, false)};
        TDataCursor cursor(Directory);
        cursor.SetTableName(name);
        cursor.SetExclusive(true);
        cursor.CreateTable(0, 0, 1, 0, false, "", "", 512, fields, 2, indexes, true, nullptr, TCharSet{}, TCharSet{},
                           true);
    }

    std::unique_ptr<TDataCursor> Open(const std::string& name, bool exclusive = false) {
        auto cursor = std::make_unique<TDataCursor>(Directory);
        cursor->SetTableName(name);
        cursor->SetExclusive(exclusive);
        cursor->Open();
        return cursor;
    }

    // Appends the rows in one transaction; the number of records afterwards.
    int64_t Append(TDataCursor& cursor, const std::vector<TRow>& rows) {
        std::vector<uint8_t> record(cursor.GetRecordSize());
        Directory->StartTransaction();
        for (const TRow& row : rows) {
            cursor.ClearRecordBuffer(record.data());
            cursor.PutField(kName, record.data(), false, false, row.Name.c_str());
            cursor.PutField(kQty, record.data(), false, false, &row.Qty);
            cursor.PutField(kPrice, record.data(), false, false, &row.Price);
            cursor.PutField(kCode, record.data(), false, false, &row.Code);
            cursor.AppendRecord(record.data(), false);
        }
        Directory->Commit(true, false);
        return cursor.GetRecordCount();
    }

    static int32_t Qty(TDataCursor& cursor, const uint8_t* record) {
        bool isNull = true;
        int32_t qty = 0;
        cursor.GetField(kQty, record, isNull, &qty);
        return qty;
    }

    static std::vector<uint8_t> CodeValues(TDataCursor& cursor, int32_t code) {
        std::vector<uint8_t> values(cursor.GetRecordSize());
        cursor.ClearRecordBuffer(values.data());
        cursor.PutField(kCode, values.data(), false, false, &code);
        return values;
    }

    TDataDirectory* Directory = nullptr;

private:
    testing::ScratchDir Dir;
    TDataSession Session;
};

// ---- SQLite -------------------------------------------------------------------------------------

class SqliteSide {
public:
    SqliteSide() {
        if (sqlite3_open((Dir.Path + "bench.db").c_str(), &Db) != SQLITE_OK) throw std::runtime_error("sqlite3_open");
        Exec("PRAGMA synchronous = OFF");
        Exec("PRAGMA cache_size = -" + std::to_string(kCacheBytes / 1024));
    }
    ~SqliteSide() { sqlite3_close(Db); }
    SqliteSide(const SqliteSide&) = delete;
    SqliteSide& operator=(const SqliteSide&) = delete;

    void Describe() {
        std::printf("SQLite %s: cache_size %s (KiB when negative), page_size %s, synchronous %s (0 = OFF), "
                    "journal_mode %s\n",
                    sqlite3_libversion(), Pragma("cache_size").c_str(), Pragma("page_size").c_str(),
                    Pragma("synchronous").c_str(), Pragma("journal_mode").c_str());
    }

    void Exec(const std::string& sql) {
        char* message = nullptr;
        if (sqlite3_exec(Db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
            const std::string text = message != nullptr ? message : "?";
            sqlite3_free(message);
            throw std::runtime_error(sql + ": " + text);
        }
    }

    // A prepared statement, finalised when it goes.
    class Statement {
    public:
        Statement(sqlite3* db, const std::string& sql) {
            if (sqlite3_prepare_v2(db, sql.c_str(), -1, &Handle, nullptr) != SQLITE_OK)
                throw std::runtime_error(sql + ": " + sqlite3_errmsg(db));
        }
        ~Statement() { sqlite3_finalize(Handle); }
        Statement(const Statement&) = delete;
        Statement& operator=(const Statement&) = delete;
        sqlite3_stmt* operator*() const { return Handle; }

    private:
        sqlite3_stmt* Handle = nullptr;
    };
    Statement Prepare(const std::string& sql) { return Statement(Db, sql); }

    // The table of OurSide::Create.
    void Create(const std::string& name) {
        Exec("DROP TABLE IF EXISTS " + name);
        Exec("CREATE TABLE " + name + " (id INTEGER PRIMARY KEY, name TEXT, qty INTEGER, price REAL, code INTEGER)");
        Exec("CREATE INDEX " + name + "_code ON " + name + " (code)");
        Exec("CREATE INDEX " + name + "_name ON " + name + " (name)");
    }

    // Appends the rows in one transaction through one prepared INSERT; the number of rows.
    int64_t Append(const std::string& name, const std::vector<TRow>& rows) {
        Statement insert = Prepare("INSERT INTO " + name + " (name, qty, price, code) VALUES (?, ?, ?, ?)");
        Exec("BEGIN");
        for (const TRow& row : rows) {
            sqlite3_bind_text(*insert, 1, row.Name.c_str(), static_cast<int>(row.Name.size()), SQLITE_STATIC);
            sqlite3_bind_int(*insert, 2, row.Qty);
            sqlite3_bind_double(*insert, 3, row.Price);
            sqlite3_bind_int(*insert, 4, row.Code);
            if (sqlite3_step(*insert) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(Db));
            sqlite3_reset(*insert);
        }
        Exec("COMMIT");
        return static_cast<int64_t>(rows.size());
    }

private:
    std::string Pragma(const std::string& name) {
        Statement query = Prepare("PRAGMA " + name);
        return sqlite3_step(*query) == SQLITE_ROW ? reinterpret_cast<const char*>(sqlite3_column_text(*query, 0)) : "?";
    }

    testing::ScratchDir Dir;
    sqlite3* Db = nullptr;
};

// ---- Workloads ------------------------------------------------------------------------------------

// One side of a workload: `Setup` before each run (not timed), `Run` timed, its checksum returned.
struct TSideRun {
    std::function<void()> Setup;
    std::function<int64_t()> Run;
};

struct TWorkload {
    std::string Name;
    TSideRun Ours;
    TSideRun Sqlite;
};

// Both sides with the tables the read workloads share: Items (Records rows) and Big (BigRecords
// rows), loaded before anything is timed.
class Bench {
public:
    explicit Bench(const TOptions& options)
        : Options(options), Rows(MakeRows(options.Records, 42)), BigRows(MakeRows(options.BigRecords, 7)) {
        // Loaded through exclusive cursors, which take no locks; read through shared ones.
        Ours.Create("Items");
        Ours.Create("Big");
        for (const auto& [name, rows] : {std::pair{"Items", &Rows}, std::pair{"Big", &BigRows}}) {
            std::unique_ptr<TDataCursor> loader = Ours.Open(name, true);
            Ours.Append(*loader, *rows);
            loader->Close(false);
        }
        ItemsCursor = Ours.Open("Items");
        BigCursor = Ours.Open("Big");
        Sqlite.Create("items");
        Sqlite.Create("big");
        Sqlite.Append("items", Rows);
        Sqlite.Append("big", BigRows);
        std::mt19937 random(3);
        for (int32_t i = 0; i < options.Lookups; ++i) LookupCodes.push_back(Rows[random() % Rows.size()].Code);
        // Codes run from 7 in steps of 3: a range of a tenth of the rows, from the middle.
        RangeLow = 7 + 3 * (options.Records / 2);
        RangeHigh = RangeLow + 3 * (options.Records / 10);
    }

    std::vector<TWorkload> Workloads() {
        return {
            {"append " + std::to_string(Options.Records) + " rows, 2 indexes, one transaction",
             {[this] {
                  AppendCursor.reset();
                  Ours.Create("Appended");
                  AppendCursor = Ours.Open("Appended");
              },
              [this] { return Ours.Append(*AppendCursor, Rows); }},
             {[this] { Sqlite.Create("appended"); }, [this] { return Sqlite.Append("appended", Rows); }}},
            {std::to_string(Options.Lookups) + " random look-ups on an index",
             {[] {}, [this] { return OursLookups(); }},
             {[] {}, [this] { return SqliteLookups(); }}},
            {"ordered range scan of " + std::to_string(Options.Records / 10 + 1) + " rows",
             {[] {}, [this] { return OursRange(); }},
             {[] {}, [this] { return SqliteRange(); }}},
            {"filtered full scan of " + std::to_string(Options.BigRecords) + " rows",
             {[] {}, [this] { return OursScan(); }},
             {[] {}, [this] { return SqliteScan(); }}},
        };
    }

    OurSide Ours;
    SqliteSide Sqlite;

private:
    int64_t OursLookups() {
        TDataCursor& c = *ItemsCursor;
        c.SetIndexName("ByCode");
        std::vector<uint8_t> record(c.GetRecordSize());
        int64_t sum = 0;
        for (const int32_t code : LookupCodes) {
            if (!c.FindKey(false, OurSide::CodeValues(c, code).data(), 1, false, 0, nullptr)) continue;
            if (c.GetCurrentRecord(record.data(), false) == 0) Mix(sum, OurSide::Qty(c, record.data()));
        }
        return sum;
    }
    int64_t SqliteLookups() {
        auto query = Sqlite.Prepare("SELECT qty FROM items WHERE code = ?");
        int64_t sum = 0;
        for (const int32_t code : LookupCodes) {
            sqlite3_bind_int(*query, 1, code);
            while (sqlite3_step(*query) == SQLITE_ROW) Mix(sum, sqlite3_column_int(*query, 0));
            sqlite3_reset(*query);
        }
        return sum;
    }

    int64_t OursRange() {
        TDataCursor& c = *ItemsCursor;
        c.SetIndexName("ByCode");
        c.SetRange(false, OurSide::CodeValues(c, RangeLow).data(), 1, OurSide::CodeValues(c, RangeHigh).data(), 1);
        std::vector<uint8_t> record(c.GetRecordSize());
        int64_t sum = 0;
        c.SetToBegin();
        while (c.GetNextRecord(record.data()) == 0) Mix(sum, OurSide::Qty(c, record.data()));
        c.ResetRange();
        return sum;
    }
    int64_t SqliteRange() {
        auto query = Sqlite.Prepare("SELECT qty FROM items WHERE code BETWEEN ? AND ? ORDER BY code");
        sqlite3_bind_int(*query, 1, RangeLow);
        sqlite3_bind_int(*query, 2, RangeHigh);
        int64_t sum = 0;
        while (sqlite3_step(*query) == SQLITE_ROW) Mix(sum, sqlite3_column_int(*query, 0));
        return sum;
    }

    int64_t OursScan() {
        TDataCursor& c = *BigCursor;
        c.SetIndexNumber(0);
        const std::string text =
            "Price < " + std::to_string(kScanPriceBelow) + " AND Qty > " + std::to_string(kScanQtyAbove);
        TFilterOptions options;
        options.Text = text.c_str();
        TFilter* filter = c.AddFilter(options);
        c.ActivateFilter(filter);
        std::vector<uint8_t> record(c.GetRecordSize());
        int64_t sum = 0;
        c.SetToBegin();
        while (c.GetNextRecord(record.data()) == 0) Mix(sum, OurSide::Qty(c, record.data()));
        c.DropFilter(filter);
        return sum;
    }
    int64_t SqliteScan() {
        auto query = Sqlite.Prepare("SELECT qty FROM big WHERE price < ? AND qty > ?");
        sqlite3_bind_double(*query, 1, kScanPriceBelow);
        sqlite3_bind_int(*query, 2, kScanQtyAbove);
        int64_t sum = 0;
        while (sqlite3_step(*query) == SQLITE_ROW) Mix(sum, sqlite3_column_int(*query, 0));
        return sum;
    }

    TOptions Options;
    std::vector<TRow> Rows;
    std::vector<TRow> BigRows;
    std::vector<int32_t> LookupCodes;
    int32_t RangeLow = 0;
    int32_t RangeHigh = 0;
    std::unique_ptr<TDataCursor> ItemsCursor;
    std::unique_ptr<TDataCursor> BigCursor;
    std::unique_ptr<TDataCursor> AppendCursor;
};

// ---- Running and reporting ------------------------------------------------------------------------

// Keeps each benchmark's run times (milliseconds) besides the usual console output.
class Collector : public benchmark::ConsoleReporter {
public:
    Collector() : ConsoleReporter(OO_None) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration) Times[run.run_name.function_name].push_back(run.GetAdjustedRealTime());
        }
        ConsoleReporter::ReportRuns(runs);
    }
    double Median(const std::string& name) {
        std::vector<double> times = Times[name];
        if (times.empty()) return 0;
        std::sort(times.begin(), times.end());
        const size_t mid = times.size() / 2;
        return times.size() % 2 == 1 ? times[mid] : (times[mid - 1] + times[mid]) / 2;
    }

private:
    std::map<std::string, std::vector<double>> Times;
};

void Register(const std::string& name, const TSideRun& side, int32_t repetitions, std::vector<int64_t>& checksums) {
    benchmark::RegisterBenchmark(name.c_str(), [side, &checksums](benchmark::State& state) {
        for (auto _ : state) {
            side.Setup();
            const auto start = std::chrono::steady_clock::now();
            const int64_t checksum = side.Run();
            state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
            checksums.push_back(checksum);
        }
    })
        ->Iterations(1)
        ->Repetitions(repetitions)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
}

// Takes this program's options out of the command line, leaving the others to the benchmark library.
TOptions ParseOptions(int& argc, char** argv) {
    TOptions options;
    const std::pair<const char*, int32_t*> flags[] = {{"--records=", &options.Records},
                                                      {"--big-records=", &options.BigRecords},
                                                      {"--lookups=", &options.Lookups},
                                                      {"--repetitions=", &options.Repetitions}};
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        bool taken = false;
        for (const auto& [flag, value] : flags) {
            if (std::strncmp(argv[i], flag, std::strlen(flag)) == 0) {
                *value = std::max(1, static_cast<int32_t>(std::strtol(argv[i] + std::strlen(flag), nullptr, 10)));
                taken = true;
            }
        }
        if (!taken) argv[kept++] = argv[i];
    }
    argc = kept;
    return options;
}

}  // namespace

int main(int argc, char** argv) {
    const TOptions options = ParseOptions(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;

    Bench bench(options);
    std::printf("Same data on both sides: %d rows appended and searched, %d rows scanned, %d repetitions\n",
                options.Records, options.BigRecords, options.Repetitions);
    bench.Ours.Describe();
    bench.Sqlite.Describe();

    const std::vector<TWorkload> workloads = bench.Workloads();
    std::vector<std::vector<int64_t>> ours(workloads.size());
    std::vector<std::vector<int64_t>> sqlite(workloads.size());
    for (size_t i = 0; i < workloads.size(); ++i) {
        Register(workloads[i].Name + " | ours", workloads[i].Ours, options.Repetitions, ours[i]);
        Register(workloads[i].Name + " | SQLite", workloads[i].Sqlite, options.Repetitions, sqlite[i]);
    }
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);

    bool agree = true;
    std::printf("\n%-52s %12s %12s %10s\n", "median of each workload", "ours ms", "SQLite ms", "ours/SQLite");
    for (size_t i = 0; i < workloads.size(); ++i) {
        if (ours[i].empty() && sqlite[i].empty()) continue;  // left out by --benchmark_filter
        const double a = collector.Median(workloads[i].Name + " | ours");
        const double b = collector.Median(workloads[i].Name + " | SQLite");
        std::printf("%-52s %12.3f %12.3f %10.2f\n", workloads[i].Name.c_str(), a, b, b > 0 ? a / b : 0.0);
        const bool same = !ours[i].empty() && ours[i] == sqlite[i];
        if (!same) {
            std::printf("  the answers differ: ours %" PRId64 ", SQLite %" PRId64 "\n", ours[i].empty() ? 0 : ours[i][0],
                        sqlite[i].empty() ? 0 : sqlite[i][0]);
            agree = false;
        }
    }
    benchmark::Shutdown();
    return agree ? 0 : 1;
}
