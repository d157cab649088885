// This engine against SQLite 3, side by side in one process on the same generated data: each
// workload runs on both, its median time and the ratio ours/SQLite are printed at the end, and
// the two sides' answers must agree.
//
// Both sides get the same total cache budget, this engine's caches of every table summed against
// SQLite's one page cache, and neither flushes to disk (the settings are printed). SQLite is
// measured twice on the read workloads: each statement in autocommit, as the selector runs, and
// all the reads of a run in one read transaction, its best case. Every table is made by SQL on
// both sides. The first workloads drive this engine through its cursors, the SQL ones through its
// statements (sql::TQueryStatement), SQLite always through prepared statements; the last one
// takes this engine's B-tree at its limit, look-ups on cached pages against a std::map. A
// workload is one row of the table in Workloads(): a set-up per run (not timed) and the timed
// run, for each side. The runs of all workloads and sides are interleaved in a random order
// (printed). The cursor workloads compare a checksum of the values read in order; the SQL ones
// compare the multisets of result rows.
//
//   sqlite_compare [--records=N] [--big-records=N] [--lookups=N] [--repetitions=N] [benchmark flags]
//
// --records: rows appended and searched (100,000); --big-records: rows of the scanned table
// (1,000,000); --lookups: random look-ups, point queries and small SELECTs per run (10,000);
// --repetitions: runs of each workload (5). The exit status is 1 when the sides disagree.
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
#include <string_view>
#include <vector>

#include "engine/core/cursor_filter.h"
#include "engine/core/data_cursor.h"
#include "engine/core/data_directory.h"
#include "engine/core/engine_session.h"
#include "engine/sql/sql_statement.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/field_keys.h"
#include "engine/storage/field_types.h"
#include "engine/storage/index_page.h"

#include "tests/common/scratch_dir.h"
#include "tests/sql/sql_test_support.h"

using namespace kavori;

namespace {

// ---- Settings and data --------------------------------------------------------------------------

struct TOptions {
    int32_t Records = 100000;
    int32_t BigRecords = 1000000;
    int32_t Lookups = 10000;
    int32_t Repetitions = 5;
};

// This engine's caches are per table: a record cache, and a page cache for each index (the
// primary, the secondary indexes and the record status index). Their sum over the tables of the
// bench is SQLite's one page cache, counted in the bytes each cache holds: the index cache
// setting allows one page for every 8192 bytes while a page is kIndexPageSize (4096) bytes, so
// the setting is twice the bytes of pages held. The budget lets both sides hold every table and
// index of the bench (the largest, Big, needs about 45 MiB of records and 24 MiB of primary index
// pages here), so that the workloads compare the engines and not the system's file cache: with
// 8 MiB and 2 MiB, SQLite's one cache held all of Big while this engine read it from the file on
// every scan.
constexpr int32_t kRecordCacheBytes = 64 * 1024 * 1024;
constexpr int32_t kIndexCacheBytes = 32 * 1024 * 1024;
constexpr int32_t kIndexSettingBytesPerPage = 8192;
constexpr int32_t IndexCacheSetting(int32_t pageBytes) {
    return pageBytes / kIndexPageSize * kIndexSettingBytesPerPage;
}
constexpr int32_t IndexCachePageBytes(int32_t setting) {
    return setting / kIndexSettingBytesPerPage * kIndexPageSize;
}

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

// An order-free checksum of a result: the sum of a hash of each row, so two results agree when
// they hold the same rows as many times each, in whatever order. Values are taken as both engines
// can give them: numbers by value whatever their type, and an empty string as NULL.
class TRowSum {
public:
    void Null() { Put(0, 0); }
    void Number(double value) {
        if (value == 0) value = 0;  // -0 as 0
        uint64_t bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        Put(1, bits);
    }
    void Text(std::string_view text) {
        if (text.empty()) return Null();
        Put(2, std::hash<std::string_view>{}(text));
    }
    void EndRow() {
        Sum += Scramble(Row);
        Row = 0;
        ++Rows;
    }
    int64_t Checksum() const {
        int64_t checksum = static_cast<int64_t>(Sum);
        Mix(checksum, Rows);
        return checksum;
    }

private:
    static uint64_t Scramble(uint64_t x) {
        x += 0x9e3779b97f4a7c15u;
        x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9u;
        x = (x ^ (x >> 27)) * 0x94d049bb133111ebu;
        return x ^ (x >> 31);
    }
    void Put(uint64_t kind, uint64_t value) {
        Row = Scramble(Row + Scramble(value ^ (kind * 0x632be59bd9b4e019u)));
    }

    uint64_t Sum = 0;
    uint64_t Row = 0;
    int64_t Rows = 0;
};

// The filter of the full scan: no index answers it.
constexpr double kScanPriceBelow = 100.0;
constexpr int32_t kScanQtyAbove = 500;

// ---- This engine ----------------------------------------------------------------------------------

constexpr uint16_t kName = 2;
constexpr uint16_t kQty = 3;
constexpr uint16_t kPrice = 4;
constexpr uint16_t kCode = 5;
constexpr size_t kNameSize = 20;

class OurSide {
public:
    explicit OurSide(int32_t indexCacheBytes = kIndexCacheBytes) {
        Session.RecordCacheSize = kRecordCacheBytes;
        Session.RecordCacheCount = kRecordCacheBytes;
        Session.IndexCacheSize = IndexCacheSetting(indexCacheBytes);
        Session.SetForceBufferFlush(false);
        Session.SetPrivateDir(Private.Path);
        Directory = Session.OpenDirectory("bench", Dir.Path);
    }

    // The caches of the tables: a record cache and a page cache per index each; their sum.
    int64_t CacheBytes(const std::vector<std::string>& tables) {
        int64_t bytes = 0;
        for (const std::string& name : tables) {
            std::unique_ptr<TDataCursor> cursor = Open(name);
            const int32_t indexes = cursor->GetIndexCount() + (cursor->HasNoPrimaryIndex() ? 1 : 2);
            bytes += Session.RecordCacheSize + int64_t{indexes} * IndexCachePageBytes(Session.IndexCacheSize);
            cursor->Close(false);
        }
        return bytes;
    }

    void Describe(const std::vector<std::string>& tables) {
        std::printf("this engine: per table a record cache of %d KiB and a page cache of %d KiB for each index; "
                    "over the tables",
                    Session.RecordCacheSize / 1024, IndexCachePageBytes(Session.IndexCacheSize) / 1024);
        for (const std::string& name : tables) {
            std::unique_ptr<TDataCursor> cursor = Open(name);
            std::printf(" %s (%d indexes)", name.c_str(),
                        cursor->GetIndexCount() + (cursor->HasNoPrimaryIndex() ? 1 : 2));
            cursor->Close(false);
        }
        std::printf(" %" PRId64 " KiB in all; ForceBufferFlush off, commits without a forced flush; shared "
                    "cursors (the read tables were loaded through exclusive ones); SQL results not live, in the "
                    "private folder %s\n",
                    CacheBytes(tables) / 1024, Session.GetPrivateDir().c_str());
    }

    // Runs a statement that hands back no rows.
    void Sql(const std::string& text) {
        sql::TQueryStatement statement(Directory);
        statement.Prepare(text);
        TDataCursor* result = nullptr;
        statement.Execute(result, 0, nullptr, nullptr, false);
    }

    // [ID auto-increment primary key, Name string(20), Qty int32, Price float, Code int32] with
    // the indexes ByCode and ByName; an existing table is replaced.
    void Create(const std::string& name) {
        Sql("DROP TABLE IF EXISTS " + name);
        Sql("CREATE TABLE " + name +
            " (ID AUTOINC, Name CHAR(20), Qty INTEGER, Price FLOAT, Code INTEGER, PRIMARY KEY (ID))");
        Sql("CREATE INDEX ByCode ON " + name + " (Code)");
        Sql("CREATE INDEX ByName ON " + name + " (Name)");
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

    // Inserts the rows through one prepared INSERT, with the parameters it is given by the query
    // component, in one transaction; the rows the statement reports.
    int64_t Insert(const std::string& name, const std::vector<TRow>& rows) {
        sql::TQueryStatement insert(Directory);
        insert.Prepare("INSERT INTO " + name + " (Name, Qty, Price, Code) VALUES (?, ?, ?, ?)");
        kavori::testing::ParamBlock params({{ftString, fstNone, 0, true, std::vector<uint8_t>(kNameSize + 1)},
                                            {ftInt32, fstNone, 0, true, std::vector<uint8_t>(sizeof(int32_t))},
                                            {ftFloat, fstNone, 0, true, std::vector<uint8_t>(sizeof(double))},
                                            {ftInt32, fstNone, 0, true, std::vector<uint8_t>(sizeof(int32_t))}});
        int64_t inserted = 0;
        Sql("START TRANSACTION");
        for (const TRow& row : rows) {
            uint8_t* text = ParamValue(params, 0);
            std::memset(text, 0, kNameSize + 1);
            std::memcpy(text, row.Name.data(), std::min<size_t>(row.Name.size(), kNameSize));
            StoreLE<int32_t>(ParamValue(params, 1), row.Qty);
            StoreLE<double>(ParamValue(params, 2), row.Price);
            StoreLE<int32_t>(ParamValue(params, 3), row.Code);
            TDataCursor* result = nullptr;
            insert.Execute(result, static_cast<uint16_t>(params.Pointers.size()), params.Pointers.data(),
                           params.Values.data(), false);
            inserted += insert.RowsAffected;
        }
        Sql("COMMIT");
        return inserted;
    }

    // The value bytes of parameter i (after its null byte).
    static uint8_t* ParamValue(kavori::testing::ParamBlock& params, size_t i) {
        return params.Values.data() + LoadLE<uint16_t>(params.Descriptors[i].data() + kFieldDescOffsetOfs) + 1;
    }

    // Adds every row of a result to the sum.
    static void ReadResult(TDataCursor& result, TRowSum& sum) {
        std::vector<uint8_t> types(result.GetFieldCount());
        for (uint16_t n = 1; n <= types.size(); ++n) {
            TFieldDescImage desc{};
            result.GetFieldDesc(n, desc.data());
            types[n - 1] = desc[kFieldDescTypeOfs];
        }
        std::vector<uint8_t> record(result.GetRecordSize());
        uint8_t value[512] = {};  // a field value takes at most 255 bytes
        result.SetToBegin();
        while (result.GetNextRecord(record.data()) == 0) {
            for (uint16_t n = 1; n <= types.size(); ++n) {
                bool isNull = true;
                result.GetField(n, record.data(), isNull, value);
                if (isNull) {
                    sum.Null();
                    continue;
                }
                switch (types[n - 1]) {
                    case ftInt16:
                        sum.Number(LoadLE<int16_t>(value));
                        break;
                    case ftUInt16:
                        sum.Number(LoadLE<uint16_t>(value));
                        break;
                    case ftInt32:
                        sum.Number(LoadLE<int32_t>(value));
                        break;
                    case ftInt64:
                        sum.Number(static_cast<double>(LoadLE<int64_t>(value)));
                        break;
                    case ftFloat:
                        sum.Number(LoadLE<double>(value));
                        break;
                    case ftString:
                        sum.Text(reinterpret_cast<const char*>(value));
                        break;
                    default:
                        throw std::runtime_error("a result column of type " + std::to_string(types[n - 1]) +
                                                 " is not compared");
                }
            }
            sum.EndRow();
        }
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
    kavori::testing::ScratchDir Dir;
    kavori::testing::ScratchDir Private{Dir.Path};
    TDataSession Session;
};

// ---- SQLite -------------------------------------------------------------------------------------

class SqliteSide {
public:
    SqliteSide() {
        if (sqlite3_open((Dir.Path + "bench.db").c_str(), &Db) != SQLITE_OK) throw std::runtime_error("sqlite3_open");
        Exec("PRAGMA synchronous = OFF");
    }

    void SetCacheBytes(int64_t bytes) { Exec("PRAGMA cache_size = -" + std::to_string(bytes / 1024)); }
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

    // Adds the row the statement stands on to the sum.
    static void ReadRow(sqlite3_stmt* query, TRowSum& sum) {
        const int count = sqlite3_column_count(query);
        for (int i = 0; i < count; ++i) {
            switch (sqlite3_column_type(query, i)) {
                case SQLITE_NULL:
                    sum.Null();
                    break;
                case SQLITE_INTEGER:
                    sum.Number(static_cast<double>(sqlite3_column_int64(query, i)));
                    break;
                case SQLITE_FLOAT:
                    sum.Number(sqlite3_column_double(query, i));
                    break;
                case SQLITE_TEXT:
                    sum.Text({reinterpret_cast<const char*>(sqlite3_column_text(query, i)),
                              static_cast<size_t>(sqlite3_column_bytes(query, i))});
                    break;
                default:
                    throw std::runtime_error("a BLOB result column is not compared");
            }
        }
        sum.EndRow();
    }

    // Adds every row of the prepared statement's result to the sum.
    static void ReadResult(sqlite3_stmt* query, TRowSum& sum) {
        int code = SQLITE_ROW;
        while ((code = sqlite3_step(query)) == SQLITE_ROW) ReadRow(query, sum);
        if (code != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(sqlite3_db_handle(query)));
        sqlite3_reset(query);
    }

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

    kavori::testing::ScratchDir Dir;
    sqlite3* Db = nullptr;
};

// ---- Workloads ------------------------------------------------------------------------------------

// One side of a workload: `Setup` before each run (not timed), `Run` timed, its checksum returned.
struct TSideRun {
    std::function<void()> Setup;
    std::function<int64_t()> Run;
};

// A workload on this engine and on SQLite, statement by statement in autocommit and, where it
// only reads, again with all its statements in one read transaction (no Run where the workload
// writes in one transaction already). `Reference` names what stands in for SQLite where
// something else does.
struct TWorkload {
    std::string Name;
    TSideRun Ours;
    TSideRun Sqlite;
    TSideRun SqliteInTransaction;
    std::string Reference;
};

// Both sides with the tables the read workloads share: Items (Records rows), Big (BigRecords
// rows) and the small tables Shops and Regions that Items joins, loaded before anything is timed.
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
        Sqlite.Create("items");
        Sqlite.Create("big");
        Sqlite.Append("items", Rows);
        Sqlite.Append("big", BigRows);
        CreateJoinTables();
        // The written tables, empty till their workloads fill them, count in the caches too.
        Ours.Create("Appended");
        Ours.Create("Loaded");
        Sqlite.Create("appended");
        Sqlite.Create("loaded");
        Sqlite.SetCacheBytes(Ours.CacheBytes(kTables));
        ItemsCursor = Ours.Open("Items");
        BigCursor = Ours.Open("Big");
        std::mt19937 random(3);
        for (int32_t i = 0; i < options.Lookups; ++i) LookupCodes.push_back(Rows[random() % Rows.size()].Code);
        // Both sides number the rows of Items from 1 in insertion order.
        for (int32_t i = 0; i < options.Lookups; ++i) LookupIds.push_back(static_cast<int32_t>(random() % Rows.size()) + 1);
        // Codes run from 7 in steps of 3: a range of a tenth of the rows, from the middle.
        RangeLow = 7 + 3 * (options.Records / 2);
        RangeHigh = RangeLow + 3 * (options.Records / 10);
        // Both sides number the rows of Items from 1 in insertion order.
        for (size_t i = 0; i < Rows.size(); ++i) CodeToRecord.emplace(Rows[i].Code, static_cast<int32_t>(i) + 1);
    }

    static inline const std::vector<std::string> kTables = {"Items", "Big", "Shops", "Regions", "Appended", "Loaded"};

    // The run with its statements in one SQLite read transaction.
    std::function<int64_t()> InReadTransaction(std::function<int64_t()> run) {
        return [this, run] {
            Sqlite.Exec("BEGIN");
            const int64_t checksum = run();
            Sqlite.Exec("COMMIT");
            return checksum;
        };
    }
    TWorkload Reads(std::string name, std::function<int64_t()> ours, std::function<int64_t()> sqlite) {
        return {std::move(name), {[] {}, std::move(ours)}, {[] {}, sqlite}, {[] {}, InReadTransaction(sqlite)}, {}};
    }

    std::vector<TWorkload> Workloads() {
        return {
            {"append " + std::to_string(Options.Records) + " rows, key and 2 indexes, one transaction",
             {[this] {
                  AppendCursor.reset();
                  Ours.Create("Appended");
                  AppendCursor = Ours.Open("Appended");
              },
              [this] { return Ours.Append(*AppendCursor, Rows); }},
             {[this] { Sqlite.Create("appended"); }, [this] { return Sqlite.Append("appended", Rows); }},
             {},
             {}},
            Reads(std::to_string(Options.Lookups) + " random look-ups on an index", [this] { return OursLookups(); },
                  [this] { return SqliteLookups(); }),
            Reads("ordered range scan of " + std::to_string(Options.Records / 10 + 1) + " rows",
                  [this] { return OursRange(); }, [this] { return SqliteRange(); }),
            Reads("filtered full scan of " + std::to_string(Options.BigRecords) + " rows",
                  [this] { return OursScan(); }, [this] { return SqliteScan(); }),
            {"SQL: load " + std::to_string(Options.Records) + " rows, one prepared INSERT, one transaction",
             {[this] { Ours.Create("Loaded"); }, [this] { return Ours.Insert("Loaded", Rows); }},
             {[this] { Sqlite.Create("loaded"); }, [this] { return Sqlite.Append("loaded", Rows); }},
             {},
             {}},
            Reads("SQL: " + std::to_string(Options.Lookups) + " point queries on the primary key",
                  [this] { return OursPointQueries(); }, [this] { return SqlitePointQueries(); }),
            Reads("SQL: range of " + std::to_string(Options.Records / 10 + 1) + " rows on a secondary index",
                  [this] { return OursSql(kRangeText, {RangeLow, RangeHigh}); },
                  [this] { return SqliteSql(kRangeText, {RangeLow, RangeHigh}); }),
            Reads("SQL: filtered scan of " + std::to_string(Options.BigRecords) + " rows",
                  [this] { return OursSql(ScanText(), {}); }, [this] { return SqliteSql(ScanText(), {}); }),
            Reads("SQL: 3-table join + GROUP BY over " + std::to_string(Options.Records) + " rows",
                  [this] { return OursSql(kJoinText, {}); }, [this] { return SqliteSql(kJoinText, {}); }),
            Reads("SQL: " + std::to_string(Options.Lookups) + " small SELECTs, each built, prepared, freed",
                  [this] { return OursSmallSelects(); }, [this] { return SqliteSmallSelects(); }),
            {"B-tree at its limit: " + std::to_string(Options.Lookups) + " look-ups on cached pages",
             {[this] { CacheAllPages(); }, [this] { return OursCachedLookups(); }},
             {[] {}, [this] { return MapLookups(); }},
             {},
             "std::map"},
        };
    }

    // Where the time of the last run of the small SELECTs went on this engine's side.
    void DescribeSmallSelects() const {
        if (Phases.Selects == 0) return;
        std::printf("\nthis engine's last %d small SELECTs, in ms: creating the statement %.3f, preparing it (its "
                    "result table created) %.3f, running %.3f, reading %.3f, freeing it (its result table "
                    "deleted) %.3f\n",
                    Phases.Selects, Phases.Create, Phases.Prepare, Phases.Execute, Phases.Read, Phases.Free);
    }

    OurSide Ours;
    SqliteSide Sqlite;

private:
    // The SQL the two sides share. The range and the scan read what the cursor workloads read. The
    // join takes each item to the shop its quantity stands for and the shop to its region, losing
    // the items of missing shops and the shops of a missing region on the way.
    static constexpr const char* kRangeText = "SELECT ID, Qty, Code FROM Items WHERE Code BETWEEN ? AND ?";
    static constexpr const char* kJoinText =
        "SELECT Regions.Name, COUNT(*) AS Lines, SUM(Items.Qty) AS Units FROM Items "
        "INNER JOIN Shops ON Items.Qty = Shops.ID INNER JOIN Regions ON Shops.Region = Regions.ID "
        "GROUP BY Regions.Name";
    static std::string ScanText() {
        return "SELECT ID, Qty, Price FROM Big WHERE Price < " + std::to_string(kScanPriceBelow) +
               " AND Qty > " + std::to_string(kScanQtyAbove);
    }
    static constexpr int32_t kShops = 800;  // quantities run to 999
    static constexpr int32_t kRegions = 10;  // shops name regions 1 to 11

    // Shops (ID, Region, Name) and Regions (ID, Name), keyed by ID, with the columns that refer
    // to them (Items.Qty, Shops.Region) indexed as foreign keys are.
    void CreateJoinTables() {
        Ours.Sql("CREATE TABLE Regions (ID INTEGER, Name CHAR(12), PRIMARY KEY (ID))");
        Ours.Sql("CREATE TABLE Shops (ID INTEGER, Region INTEGER, Name CHAR(12), PRIMARY KEY (ID))");
        Ours.Sql("CREATE INDEX ByRegion ON Shops (Region)");
        Ours.Sql("CREATE INDEX ByQty ON Items (Qty)");
        Sqlite.Exec("CREATE TABLE regions (id INTEGER PRIMARY KEY, name TEXT)");
        Sqlite.Exec("CREATE TABLE shops (id INTEGER PRIMARY KEY, region INTEGER, name TEXT)");
        Sqlite.Exec("CREATE INDEX shops_region ON shops (region)");
        Sqlite.Exec("CREATE INDEX items_qty ON items (qty)");
        std::vector<std::string> inserts;
        for (int32_t id = 1; id <= kRegions; ++id) {
            inserts.push_back("INSERT INTO Regions (ID, Name) VALUES (" + std::to_string(id) + ", 'region-" +
                              std::to_string(id) + "')");
        }
        for (int32_t id = 0; id < kShops; ++id) {
            inserts.push_back("INSERT INTO Shops (ID, Region, Name) VALUES (" + std::to_string(id) + ", " +
                              std::to_string(id % (kRegions + 1) + 1) + ", 'shop-" + std::to_string(id) + "')");
        }
        for (const std::string& text : inserts) {
            Ours.Sql(text);
            Sqlite.Exec(text);
        }
    }

    // A SELECT with integer parameters, prepared once and run once; the checksum of its rows.
    int64_t OursSql(const std::string& text, const std::vector<int32_t>& values) {
        sql::TQueryStatement query(Ours.Directory);
        query.Prepare(text);
        std::vector<kavori::testing::Param> params;
        for (const int32_t value : values) {
            params.push_back({ftInt32, fstNone, 0, true, std::vector<uint8_t>(sizeof(int32_t))});
            StoreLE<int32_t>(params.back().value.data(), value);
        }
        kavori::testing::ParamBlock block(params);
        TDataCursor* result = nullptr;
        query.Execute(result, static_cast<uint16_t>(params.size()), block.Pointers.data(), block.Values.data(), false);
        TRowSum sum;
        OurSide::ReadResult(*result, sum);
        return sum.Checksum();
    }
    int64_t SqliteSql(const std::string& text, const std::vector<int32_t>& values) {
        auto query = Sqlite.Prepare(text);
        for (size_t i = 0; i < values.size(); ++i) sqlite3_bind_int(*query, static_cast<int>(i + 1), values[i]);
        TRowSum sum;
        SqliteSide::ReadResult(*query, sum);
        return sum.Checksum();
    }

    // One prepared SELECT run for every identifier with it as its parameter.
    int64_t OursPointQueries() {
        sql::TQueryStatement query(Ours.Directory);
        query.Prepare(kPointText);
        kavori::testing::ParamBlock params({{ftInt32, fstNone, 0, true, std::vector<uint8_t>(sizeof(int32_t))}});
        TRowSum sum;
        for (const int32_t id : LookupIds) {
            StoreLE<int32_t>(OurSide::ParamValue(params, 0), id);
            TDataCursor* result = nullptr;
            query.Execute(result, 1, params.Pointers.data(), params.Values.data(), false);
            OurSide::ReadResult(*result, sum);
        }
        return sum.Checksum();
    }
    int64_t SqlitePointQueries() {
        auto query = Sqlite.Prepare(kPointText);
        TRowSum sum;
        for (const int32_t id : LookupIds) {
            sqlite3_bind_int(*query, 1, id);
            SqliteSide::ReadResult(*query, sum);
        }
        return sum.Checksum();
    }
    static constexpr const char* kPointText = "SELECT ID, Name, Qty, Price FROM Items WHERE ID = ?";

    // As the selector asks: every SELECT a text of its own with its value written in, on a
    // statement made, prepared, run, read and freed for it alone.
    static std::string SmallSelectText(int32_t code) {
        return "SELECT ID, Name, Qty, Price FROM Items WHERE Code = " + std::to_string(code);
    }
    int64_t OursSmallSelects() {
        using Clock = std::chrono::steady_clock;
        const auto ms = [](Clock::time_point from, Clock::time_point to) {
            return std::chrono::duration<double, std::milli>(to - from).count();
        };
        Phases = {};
        TRowSum sum;
        for (const int32_t code : LookupCodes) {
            const std::string text = SmallSelectText(code);
            const auto t0 = Clock::now();
            auto query = std::make_unique<sql::TQueryStatement>(Ours.Directory);
            const auto t1 = Clock::now();
            query->Prepare(text);
            const auto t2 = Clock::now();
            TDataCursor* result = nullptr;
            query->Execute(result, 0, nullptr, nullptr, false);
            const auto t3 = Clock::now();
            OurSide::ReadResult(*result, sum);
            const auto t4 = Clock::now();
            query.reset();
            const auto t5 = Clock::now();
            Phases.Create += ms(t0, t1);
            Phases.Prepare += ms(t1, t2);
            Phases.Execute += ms(t2, t3);
            Phases.Read += ms(t3, t4);
            Phases.Free += ms(t4, t5);
            ++Phases.Selects;
        }
        return sum.Checksum();
    }
    int64_t SqliteSmallSelects() {
        TRowSum sum;
        for (const int32_t code : LookupCodes) {
            auto query = Sqlite.Prepare(SmallSelectText(code));
            SqliteSide::ReadResult(*query, sum);
        }
        return sum.Checksum();
    }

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

    // The B-tree's own speed needs every page of the index in its cache before the first run (a
    // look-up would otherwise read a leaf now and then): this workload has the rows of Items in a
    // table of its own, in a session whose index caches hold every page, loaded and read once
    // before the first run.
    static constexpr int32_t kAllPagesCacheBytes = 64 * 1024 * 1024;
    void CacheAllPages() {
        if (CachedCursor) return;
        Cached = std::make_unique<OurSide>(kAllPagesCacheBytes);
        Cached->Create("Items");
        std::unique_ptr<TDataCursor> loader = Cached->Open("Items", true);
        Cached->Append(*loader, Rows);
        loader->Close(false);
        CachedCursor = Cached->Open("Items");
        std::printf("B-tree at its limit: its own copy of Items, an index cache of %d KiB per index\n",
                    kAllPagesCacheBytes / 1024);
        OursCachedLookups();
    }

    // The record numbers of the codes looked up, by the index's B-tree on pages the look-ups
    // before have cached, and by a std::map.
    int64_t OursCachedLookups() {
        TDataCursor& c = *CachedCursor;
        c.SetIndexName("ByCode");
        std::vector<uint8_t> values(c.GetRecordSize());
        c.ClearRecordBuffer(values.data());
        int64_t sum = 0;
        for (const int32_t code : LookupCodes) {
            c.PutField(kCode, values.data(), false, false, &code);
            if (c.FindKey(false, values.data(), 1, false, 0, nullptr)) Mix(sum, c.GetRecordNumber());
        }
        return sum;
    }
    int64_t MapLookups() const {
        int64_t sum = 0;
        for (const int32_t code : LookupCodes) {
            const auto found = CodeToRecord.find(code);
            if (found != CodeToRecord.end()) Mix(sum, found->second);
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
    std::vector<int32_t> LookupIds;
    std::map<int32_t, int32_t> CodeToRecord;
    struct {
        int32_t Selects = 0;
        double Create = 0, Prepare = 0, Execute = 0, Read = 0, Free = 0;
    } Phases;
    int32_t RangeLow = 0;
    int32_t RangeHigh = 0;
    std::unique_ptr<TDataCursor> ItemsCursor;
    std::unique_ptr<TDataCursor> BigCursor;
    std::unique_ptr<TDataCursor> AppendCursor;
    std::unique_ptr<OurSide> Cached;
    std::unique_ptr<TDataCursor> CachedCursor;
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

// The runs in the order they ran: the workload's number and its side (o this engine, a SQLite in
// autocommit or the reference, t SQLite in one read transaction).
std::vector<std::string> RunOrder;

void Register(const std::string& name, const std::string& tag, const TSideRun& side, int32_t repetitions,
              std::vector<int64_t>& checksums) {
    benchmark::RegisterBenchmark(name.c_str(), [side, tag, &checksums](benchmark::State& state) {
        for (auto _ : state) {
            side.Setup();
            const auto start = std::chrono::steady_clock::now();
            const int64_t checksum = side.Run();
            state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
            checksums.push_back(checksum);
            RunOrder.push_back(tag);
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
    // The repetitions of all runs are interleaved in a random order unless the command line says
    // otherwise.
    std::vector<char*> args(argv, argv + argc);
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    if (std::none_of(args.begin(), args.end(), [](const char* arg) {
            return std::strncmp(arg, "--benchmark_enable_random_interleaving", 38) == 0;
        })) {
        args.insert(args.begin() + 1, interleave);
    }
    std::srand(std::random_device{}());  // the benchmark library shuffles the runs with std::rand
    int argCount = static_cast<int>(args.size());
    benchmark::Initialize(&argCount, args.data());
    if (benchmark::ReportUnrecognizedArguments(argCount, args.data())) return 2;

    // The library-wide pools and lists live as in a program that starts the engine, and go
    // after the tables.
    struct TLibrary {
        TLibrary() { InitEngineLibrary(); }
        ~TLibrary() { DoneEngineLibrary(); }
        TLibrary(const TLibrary&) = delete;
        TLibrary& operator=(const TLibrary&) = delete;
    } library;
    Bench bench(options);
    std::printf("Same data on both sides: %d rows appended and searched, %d rows scanned, %d repetitions\n",
                options.Records, options.BigRecords, options.Repetitions);
    bench.Ours.Describe(Bench::kTables);
    bench.Sqlite.Describe();

    const std::vector<TWorkload> workloads = bench.Workloads();
    struct TChecksums {
        std::vector<int64_t> Ours, Sqlite, SqliteInTransaction;
    };
    std::vector<TChecksums> checksums(workloads.size());
    for (size_t i = 0; i < workloads.size(); ++i) {
        const TWorkload& w = workloads[i];
        const std::string number = std::to_string(i + 1);
        Register(w.Name + " | ours", number + "o", w.Ours, options.Repetitions, checksums[i].Ours);
        Register(w.Name + " | " + (w.Reference.empty() ? "SQLite" : w.Reference), number + "a", w.Sqlite,
                 options.Repetitions, checksums[i].Sqlite);
        if (w.SqliteInTransaction.Run) {
            Register(w.Name + " | SQLite, one read transaction", number + "t", w.SqliteInTransaction,
                     options.Repetitions, checksums[i].SqliteInTransaction);
        }
    }
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);

    std::printf("\nthe %zu runs in the order they ran (workload number; o ours, a SQLite in autocommit or the "
                "reference, t SQLite in one read transaction):\n",
                RunOrder.size());
    for (size_t i = 0; i < RunOrder.size(); ++i) std::printf("%s%s", RunOrder[i].c_str(), (i + 1) % 24 == 0 ? "\n" : " ");
    std::printf("\n");

    bool agree = true;
    std::printf("\nmedian of each workload, ms%*s %10s %12s %12s %10s %10s\n", 37, "", "ours", "SQLite auto",
                "SQLite 1 txn", "/auto", "/1 txn");
    for (size_t i = 0; i < workloads.size(); ++i) {
        const TWorkload& w = workloads[i];
        const TChecksums& c = checksums[i];
        if (c.Ours.empty() && c.Sqlite.empty() && c.SqliteInTransaction.empty()) continue;  // filtered out
        const double ours = collector.Median(w.Name + " | ours");
        const double sqlite = collector.Median(w.Name + " | " + (w.Reference.empty() ? "SQLite" : w.Reference));
        const bool inTransaction = w.SqliteInTransaction.Run != nullptr;
        // A workload written in one transaction on both sides has one SQLite figure for both columns.
        const double sqliteTxn = inTransaction ? collector.Median(w.Name + " | SQLite, one read transaction") : sqlite;
        const std::string name = std::to_string(i + 1) + " " + w.Name;
        const auto figure = [inTransaction](double value, const char* format) {
            char text[32] = "-";
            if (inTransaction) std::snprintf(text, sizeof text, format, value);
            return std::string(text);
        };
        std::printf("%-64s %10.3f %12.3f %12s %10.2f %10s%s\n", name.c_str(), ours, sqlite,
                    figure(sqliteTxn, "%.3f").c_str(), sqlite > 0 ? ours / sqlite : 0.0,
                    figure(sqliteTxn > 0 ? ours / sqliteTxn : 0.0, "%.2f").c_str(),
                    w.Reference.empty() ? "" : ("  (against " + w.Reference + ")").c_str());
        for (const auto* other : {&c.Sqlite, &c.SqliteInTransaction}) {
            if (other == &c.SqliteInTransaction && !inTransaction) continue;
            if (c.Ours.empty() || *other != c.Ours) {
                std::printf("  the answers differ: ours %" PRId64 ", %s %" PRId64 "\n", c.Ours.empty() ? 0 : c.Ours[0],
                            other == &c.Sqlite ? (w.Reference.empty() ? "SQLite" : w.Reference.c_str())
                                               : "SQLite in one read transaction",
                            other->empty() ? 0 : (*other)[0]);
                agree = false;
            }
        }
    }
    bench.DescribeSmallSelects();
    benchmark::Shutdown();
    return agree ? 0 : 1;
}
