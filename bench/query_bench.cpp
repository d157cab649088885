// The query component as the selector uses it: 1,000 times a new query on
// "SELECT * FROM branch WHERE System=" + n, opened, read to its end and freed; and the same
// texts through a bare engine statement (prepare, execute, read the result cursor, free).
// The branch table of a project (20 systems of 5 branches) is built once per process in a
// scratch folder through a cursor; the queries bind to it through the default session.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/query.h"
#include "engine/components/session.h"
#include "engine/components/session_list.h"
#include "engine/components/startup.h"
#include "engine/core/data_cursor.h"
#include "engine/sql/sql_statement.h"
#include "tests/common/scratch_dir.h"
#include "tests/core/table_builders.h"

using namespace kavori;

namespace {

// Runs the same thousand single-table selects by two routes, so that the two times can be set side
// by side: the whole query component, or only the engine statement. Both benchmarks share one
// BranchTable, built by whichever calls Get first and before its timed loop starts, and both take
// their query texts from it. Each counts the rows it reads and reports an error unless the total
// is the one the three constants predict.
constexpr int kQueriesPerRun = 1000;
constexpr int32_t kSystems = 20;
constexpr int32_t kBranchesPerSystem = 5;

class BranchTable {
public:
    // The table is a function-local static, so it is built on the first call, and the components
    // it started stay up until the process ends.
    static BranchTable& Get() {
        static BranchTable table;
        return table;
    }

    testing::ScratchDir Dir;
    TKAVORISession* Session = nullptr;

    // The system number cycles from 1 to kSystems: i = 19 asks for system 20 and i = 20 for system
    // 1 again. The 1,000 queries of a run thus ask for each system 50 times.
    static std::string Text(int i) { return "SELECT * FROM branch WHERE System=" + std::to_string(1 + i % kSystems); }

private:
    BranchTable() {
        StartupComponents();
        Session = GetDefaultSession();
        TKAVORIDatabase* database = Session->OpenDatabase(Dir.Path);
        {
            // Fill works straight on the directory handle, so the session is locked around it. The
            // block releases the lock before the database is closed.
            TSessionLock lock(*Session);
            Fill(*database->Handle());
        }
        Session->CloseDatabase(database);
    }
    // Dir is a member and so is destroyed after this body: the components are shut down first, the
    // scratch folder object goes last.
    ~BranchTable() { ShutdownComponents(); }

    // branch: ID, System, Child1, Child2, Name, parentBranch; the first branch of a system is its
    // root.
    static void Fill(TDataDirectory& directory) {
        testing::CreateCheckedTable(directory, "branch", 0,
                                    {testing::MakeField(1, "ID", ftInt32, fstAutoInc),
                                     testing::MakeField(2, "System", ftInt32),
                                     testing::MakeField(3, "Child1", ftInt32),
                                     testing::MakeField(4, "Child2", ftInt32),
                                     testing::MakeField(5, "Name", ftString, 0, 50),
                                     testing::MakeField(6, "parentBranch", ftInt32)},
                                    {testing::IndexDesc("Primary", {1}, true)});
        TDataCursor cursor(&directory);
        cursor.SetTableName("branch");
        cursor.Open();
        std::vector<uint8_t> record(cursor.GetRecordSize(), 0);
        // Follows the auto-increment ID, which is not put into the record. The names and parent
        // links agree with the stored IDs only while the table numbers its records 1, 2, 3 in the
        // order they are loaded.
        int32_t id = 0;
        for (int32_t system = 1; system <= kSystems; ++system) {
            // The ID the system's first branch will get: 1 for system 1, 6 for system 2. It is
            // taken before the inner loop counts id up.
            const int32_t root = id + 1;
            for (int32_t b = 0; b < kBranchesPerSystem; ++b) {
                ++id;
                cursor.ClearRecordBuffer(record.data());
                const std::string name = b == 0 ? "Root" : "B" + std::to_string(id);
                cursor.PutField(2, record.data(), false, false, &system);
                cursor.PutField(5, record.data(), false, false, name.c_str());
                if (b > 0) cursor.PutField(6, record.data(), false, false, &root);
                testing::LoadRecord(cursor, record);
            }
        }
        cursor.Close(false);
    }
};

void BM_QueryComponent(benchmark::State& state) {
    BranchTable& table = BranchTable::Get();
    int64_t rows = 0;
    for (auto _ : state) {
        for (int i = 0; i < kQueriesPerRun; ++i) {
            // The query lives for one pass of the inner loop, so making and freeing it are part of
            // the measured time.
            auto query = std::make_unique<TKAVORIQuery>(nullptr);
            query->SetDatabaseName(table.Dir.Path);
            query->SetSQL(BranchTable::Text(i));
            query->Open();
            for (query->First(); !query->Eof(); query->Next()) rows += query->FieldByName("ID")->AsInteger() > 0;
        }
    }
    // One iteration must read 1,000 * 5 = 5,000 rows with a positive ID; a query that finds too
    // few or too many shows up here.
    if (rows != state.iterations() * kQueriesPerRun * kBranchesPerSystem) state.SkipWithError("wrong row count");
    state.SetItemsProcessed(state.iterations() * kQueriesPerRun);
}
BENCHMARK(BM_QueryComponent)->Unit(benchmark::kMillisecond);

// The database is opened once, outside the timed loop, and the session lock is held for a whole
// run of queries, so neither is paid for per query.
void BM_QueryStatement(benchmark::State& state) {
    BranchTable& table = BranchTable::Get();
    TKAVORIDatabase* database = table.Session->OpenDatabase(table.Dir.Path);
    int64_t rows = 0;
    for (auto _ : state) {
        TSessionLock lock(*table.Session);
        for (int i = 0; i < kQueriesPerRun; ++i) {
            auto statement = std::make_unique<sql::TQueryStatement>(database->Handle());
            statement->Prepare(BranchTable::Text(i));
            TDataCursor* result = nullptr;
            statement->Execute(result, 0, nullptr, nullptr, false);
            std::vector<uint8_t> record(result->GetRecordSize(), 0);
            result->SetToBegin();
            // A return of 0 means a record was read; another value ends the loop.
            while (result->GetNextRecord(record.data()) == 0) {
                int32_t id = 0;
                bool isNull = true;
                result->GetField(1, record.data(), isNull, &id);
                rows += !isNull && id > 0;
            }
        }
    }
    table.Session->CloseDatabase(database);
    if (rows != state.iterations() * kQueriesPerRun * kBranchesPerSystem) state.SkipWithError("wrong row count");
    state.SetItemsProcessed(state.iterations() * kQueriesPerRun);
}
BENCHMARK(BM_QueryStatement)->Unit(benchmark::kMillisecond);

}  // namespace
