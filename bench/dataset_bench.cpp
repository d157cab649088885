// The dataset over an engine cursor: 100,000 records read field by field through the dataset and
// through the bare cursor, and Locate on 10,000 records through an index and through a filter.
// The tables are built once per process in a scratch folder through a cursor, as the tests build
// theirs; the datasets bind to them through the components' default session.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/components/dataset.h"
#include "engine/components/session.h"
#include "engine/components/session_list.h"
#include "engine/components/startup.h"
#include "engine/core/data_cursor.h"
#include "tests/common/fake_table.h"
#include "tests/common/scratch_dir.h"
#include "tests/core/table_builders.h"

using namespace kavori;

namespace {

constexpr int32_t kScanRecords = 100000;
constexpr int32_t kLocateRecords = 10000;

// A dataset whose cursor opens a table of the scratch folder by name.
class TBenchDataSet : public TKAVORIDBDataSet {
public:
    using TKAVORIDBDataSet::TKAVORIDBDataSet;
    ~TBenchDataSet() override { Close(); }
    std::string TableName;

protected:
    TDataCursor* CreateCursor() override {
        TSessionLock lock(*Database()->Session());
        auto cursor = std::make_unique<TDataCursor>(Database()->Handle());
        cursor->SetTableName(TableName);
        cursor->Open();
        return cursor.release();
    }
};

// Tables [ID auto-increment, Code int32, Name string(20), Price float] with the primary index on
// ID and an index on Code: "Scan" with 100,000 records, "Find" with 10,000.
class DataSetTables {
public:
    static DataSetTables& Get() {
        static DataSetTables tables;
        return tables;
    }

    testing::ScratchDir Dir;
    TKAVORISession* Session = nullptr;

    std::unique_ptr<TBenchDataSet> Open(const std::string& table) {
        auto dataSet = std::make_unique<TBenchDataSet>(nullptr);
        dataSet->SetDatabaseName(Dir.Path);
        dataSet->TableName = table;
        dataSet->Open();
        return dataSet;
    }

private:
    DataSetTables() {
        StartupComponents();
        Session = GetDefaultSession();
        TKAVORIDatabase* database = Session->OpenDatabase(Dir.Path);
        TSessionLock lock(*Session);
        Fill(*database->Handle(), "Scan", kScanRecords);
        Fill(*database->Handle(), "Find", kLocateRecords);
        Session->CloseDatabase(database);
    }
    ~DataSetTables() { ShutdownComponents(); }
    static void Fill(TDataDirectory& directory, const std::string& name, int32_t count) {
        testing::CreateCheckedTable(directory, name, 0,
                                    {testing::MakeField(1, "ID", ftInt32, fstAutoInc),
                                     testing::MakeField(2, "Code", ftInt32),
                                     testing::MakeField(3, "Name", ftString, 0, 20),
                                     testing::MakeField(4, "Price", ftFloat)},
                                    {testing::IndexDesc("Primary", {1}, true), testing::IndexDesc("ByCode", {2}, false)});
        TDataCursor cursor(&directory);
        cursor.SetTableName(name);
        cursor.Open();
        std::vector<uint8_t> record(cursor.GetRecordSize(), 0);
        for (int32_t i = 0; i < count; ++i) {
            cursor.ClearRecordBuffer(record.data());
            int32_t code = (i * 7919) % count;
            double price = i * 0.25;
            const std::string text = "Name" + std::to_string(code);
            cursor.PutField(2, record.data(), false, false, &code);
            cursor.PutField(3, record.data(), false, false, text.c_str());
            cursor.PutField(4, record.data(), false, false, &price);
            testing::LoadRecord(cursor, record);
        }
        cursor.Close(false);
    }
};

void BM_ReadFieldsThroughDataSet(benchmark::State& state) {
    auto dataSet = DataSetTables::Get().Open("Scan");
    std::vector<db::TField*> fields;
    for (int i = 0; i < dataSet->FieldCount(); ++i) fields.push_back(dataSet->Fields(i));
    for (auto _ : state) {
        int64_t sum = 0;
        for (dataSet->First(); !dataSet->Eof(); dataSet->Next())
            for (db::TField* field : fields) sum += static_cast<int64_t>(field->AsVariant().index());
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kScanRecords);
}
BENCHMARK(BM_ReadFieldsThroughDataSet)->Unit(benchmark::kMillisecond);

void BM_ReadFieldsThroughCursor(benchmark::State& state) {
    auto dataSet = DataSetTables::Get().Open("Scan");
    TDataCursor& cursor = *dataSet->Handle();
    std::vector<uint8_t> record(cursor.GetRecordSize(), 0);
    uint8_t value[32];
    for (auto _ : state) {
        TSessionLock lock(*DataSetTables::Get().Session);
        int64_t sum = 0;
        cursor.SetToBegin();
        while (cursor.GetNextRecord(record.data()) == 0)
            for (uint16_t n = 1; n <= cursor.FieldCount(); ++n) {
                bool isNull = true;
                cursor.GetField(n, record.data(), isNull, value);
                sum += isNull ? 0 : 1;
            }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kScanRecords);
}
BENCHMARK(BM_ReadFieldsThroughCursor)->Unit(benchmark::kMillisecond);

// Locate of random codes through the index on Code, or of random names through a filter.
void BM_Locate(benchmark::State& state) {
    const bool byIndex = state.range(0) != 0;
    auto dataSet = DataSetTables::Get().Open("Find");
    if (byIndex) dataSet->SwitchToIndex("ByCode");
    std::mt19937 random(11);
    for (auto _ : state) {
        int32_t code = static_cast<int32_t>(random() % kLocateRecords);
        bool found = byIndex ? dataSet->Locate("Code", {int64_t{code}}, 0)
                             : dataSet->Locate("Name", {"Name" + std::to_string(code)}, 0);
        benchmark::DoNotOptimize(found);
    }
    state.SetLabel(byIndex ? "by index" : "by filter");
}
BENCHMARK(BM_Locate)->Arg(1)->Arg(0);

}  // namespace
