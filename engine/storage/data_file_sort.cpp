#include "engine/storage/data_file_sort.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <queue>

#include "engine/storage/byte_order.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/utilities.h"

namespace kavori {

namespace {

// Bytes of records a merge reads from one run file at a time.
constexpr int32_t kRunReadBytes = 65536;

void ReadAt(TFileHandler& file, int64_t position, void* buffer, int32_t count) {
    TScopedFileAccess guard(file);
    if (file.Seek(soFromBeginning, position) != position) {
        errno = 0;
        RaiseEngineError(KAVORI_READERR, {}, {}, {}, file.FileName);
    }
    file.Read(buffer, count);
}

void WriteAt(TFileHandler& file, int64_t position, const void* buffer, int32_t count) {
    TScopedFileAccess guard(file);
    if (file.Seek(soFromBeginning, position) != position) {
        errno = 0;
        RaiseEngineError(KAVORI_WRITEERR, {}, {}, {}, file.FileName);
    }
    file.Write(buffer, count);
}

void ScrambleRecords(uint8_t* records, int32_t count, size_t recordSize) {
    const TScramblerKey key = TableDataKey();
    for (int32_t i = 0; i < count; ++i)
        EncryptBuffer(records + static_cast<size_t>(i) * recordSize, recordSize, key.Low, key.High);
}

// Sets the number of record slots and empties the free chain.
void StoreSlotCount(TDataFile& file, int32_t count) {
    file.SetFirstFreeRecord(0);
    file.SetNextRecordNo(count + 1);
}

}  // namespace

// One run file of an external sort and the records of it read so far.
struct TDataFileSorter::Run {
    TFileHandler File;
    int32_t Count = 0;  // records in the file
    int32_t Taken = 0;  // records handed to the merge
    std::vector<uint8_t> Buffer;
    int32_t Buffered = 0;
    int32_t Next = 0;  // next buffered record
    uint8_t* Current = nullptr;
    std::vector<uint8_t> Key;
};

TSortResult TDataFile::SortToTemp(std::span<const TFieldDescImage> sortFields, bool caseInsensitive,
                                  bool distinct, const TSortCallbacks& callbacks, int32_t recordLimit,
                                  const std::string& privateDir) {
    TDataFileSorter sorter(*this, privateDir);
    return sorter.SortToTemp(sortFields, caseInsensitive, distinct, callbacks, recordLimit);
}

TDataFileSorter::TDataFileSorter(TDataFile& file, std::string privateDir)
    : File(file), PrivateDir(std::move(privateDir)) {}

TDataFileSorter::~TDataFileSorter() { ClearSortRecords(); }

TSortResult TDataFileSorter::SortToTemp(std::span<const TFieldDescImage> sortFields, bool caseInsensitive,
                                        bool distinct, TDataQuery* callbackOwner, bool withAggregate,
                                        TSortRecordCallback aggregate, bool withGroupEnd,
                                        TSortRecordCallback groupEnd, bool withFilter, TSortRecordCallback filter,
                                        int32_t recordLimit) {
    const TSortCallbacks callbacks{callbackOwner, withAggregate, aggregate, withGroupEnd, groupEnd, withFilter, filter};
    return SortToTemp(sortFields, caseInsensitive, distinct, callbacks, recordLimit);
}

TSortResult TDataFileSorter::SortToTemp(std::span<const TFieldDescImage> sortFields, bool caseInsensitive,
                                        bool distinct, const TSortCallbacks& callbacks, int32_t recordLimit) {
    struct Cleanup {
        TDataFileSorter* Sorter;
        ~Cleanup() { Sorter->ClearSortRecords(); }
    } cleanup{this};

    Setup(sortFields, caseInsensitive, distinct, callbacks, recordLimit);
    const int32_t slots = File.GetPhysicalRecordCount();
    TSortResult result;
    if (static_cast<int64_t>(File.CachedRecordCount()) == slots) {
        SortInMemory();
    } else {
        SortExternal();
        result.External = true;
        result.RunCount = static_cast<int32_t>(Runs.size());
    }
    Finish(slots);
    result.OutputCount = OutputTotal;
    return result;
}

void TDataFileSorter::Setup(std::span<const TFieldDescImage> sortFields, bool caseInsensitive, bool distinct,
                            const TSortCallbacks& callbacks, int32_t recordLimit) {
    ClearSortRecords();
    RecordSize = File.GetRecordSize();
    if (RecordSize < static_cast<size_t>(kRecordDataOffset)) File.RaiseError(KAVORI_FILECORRUPT);
    if (sortFields.size() > static_cast<size_t>(kMaxDataFields)) File.RaiseError(KAVORI_FLDLIMIT);
    Encrypted = File.IsEncrypted();

    File.SortFieldDescs.assign(sortFields.begin(), sortFields.end());
    File.SortFieldCount = static_cast<uint16_t>(sortFields.size());
    File.SortCaseInsensitive = caseInsensitive ? 1 : 0;
    FieldPointers = File.SortFieldPointers();
    Format = TSortKeyFormat{FieldPointers, caseInsensitive, File.GetLanguageId(), File.GetSortId()};
    KeyLength = SortKeyLength(Format);
    File.SortKeyLength = static_cast<uint16_t>(std::min<size_t>(KeyLength, UINT16_MAX));

    Distinct = distinct;
    Callbacks = callbacks;
    Limit = recordLimit;
    PreviousKey.assign(KeyLength, 0);
    OutputInBuffer = 0;
    OutputTotal = 0;
    WritePosition = File.GetDataStart();
    HasGroup = false;
    GroupFinished = false;
}

void TDataFileSorter::ClearSortRecords() {
    for (std::unique_ptr<Run>& run : Runs) {
        // Cleaning up must not hide the error that brought us here.
        try {
            run->File.Close();
            run->File.DeleteFile();
        } catch (...) {
        }
    }
    Runs.clear();
    std::vector<uint8_t>().swap(Batch);
    std::vector<uint8_t>().swap(Keys);
    std::vector<int32_t>().swap(Order);
    std::vector<uint8_t>().swap(Output);
    BatchCount = 0;
    OutputCapacity = 0;
    File.SortFieldDescs.clear();
    File.SortFieldCount = 0;
    File.SortCaseInsensitive = 0;
    File.SortKeyLength = 0;
    File.ClearSortRecords();
}

int TDataFileSorter::CompareKeys(const uint8_t* a, const uint8_t* b, bool includeRecordId) const {
    return CompareSortKeys(Format, KeyLength, a, b, includeRecordId);
}

void TDataFileSorter::BuildSortKeys() {
    Keys.resize(static_cast<size_t>(BatchCount) * KeyLength);
    for (int32_t i = 0; i < BatchCount; ++i)
        BuildSortKey(Format, Batch.data() + static_cast<size_t>(i) * RecordSize, RecordSize,
                     Keys.data() + static_cast<size_t>(i) * KeyLength);
}

void TDataFileSorter::SortBatch() {
    BuildSortKeys();
    Order.resize(static_cast<size_t>(BatchCount));
    for (int32_t i = 0; i < BatchCount; ++i) Order[static_cast<size_t>(i)] = i;
    const uint8_t* keys = Keys.data();
    const size_t length = KeyLength;
    std::sort(Order.begin(), Order.end(), [&](int32_t a, int32_t b) {
        return CompareKeys(keys + static_cast<size_t>(a) * length, keys + static_cast<size_t>(b) * length, true) < 0;
    });
}

// ---- Output rules -----------------------------------------------------------------------------------

bool TDataFileSorter::Call(TSortRecordCallback callback, bool flag, uint8_t* recordA, uint8_t* recordB) const {
    if (!Callbacks.Owner || !callback) return true;
    return (Callbacks.Owner->*callback)(flag, recordA, recordB);
}

bool TDataFileSorter::LimitReached() const { return Limit >= 0 && OutputTotal >= Limit; }

void TDataFileSorter::FlushOutput() {
    if (OutputInBuffer == 0) return;
    if (Encrypted) ScrambleRecords(Output.data(), OutputInBuffer, RecordSize);
    WriteAt(File, WritePosition, Output.data(), static_cast<int32_t>(static_cast<size_t>(OutputInBuffer) * RecordSize));
    if (File.Owner) File.Owner->MarkWritten();
    WritePosition += static_cast<int64_t>(OutputInBuffer) * static_cast<int64_t>(RecordSize);
    OutputInBuffer = 0;
}

void TDataFileSorter::Place(const uint8_t* record, const uint8_t* key) {
    if (OutputInBuffer == OutputCapacity) FlushOutput();
    uint8_t* slot = Output.data() + static_cast<size_t>(OutputInBuffer) * RecordSize;
    std::memcpy(slot, record, RecordSize);
    ++OutputInBuffer;
    ++OutputTotal;
    slot[0] = 0;
    StoreLE<int32_t>(slot + 1, OutputTotal);
    StoreLE<int32_t>(slot + kRecordIdOffset, OutputTotal);
    std::memcpy(PreviousKey.data(), key, KeyLength);
    HasGroup = true;
    GroupFinished = false;
}

// Group end and HAVING filter for the previous output; a rejected group leaves the output.
void TDataFileSorter::FinishGroup() {
    if (!HasGroup || GroupFinished) return;
    GroupFinished = true;
    uint8_t* previous = Output.data() + static_cast<size_t>(OutputInBuffer - 1) * RecordSize;
    if (Callbacks.WithGroupEnd) Call(Callbacks.GroupEnd, false, previous, previous);
    if (Callbacks.WithFilter && !Call(Callbacks.Filter, false, previous, previous)) {
        --OutputInBuffer;
        --OutputTotal;
        HasGroup = false;
    }
}

bool TDataFileSorter::Emit(uint8_t* record, const uint8_t* key) {
    if (Distinct) {
        if (OutputTotal > 0 && CompareKeys(key, PreviousKey.data(), false) == 0) return true;
        if (LimitReached()) return false;
        Place(record, key);
        return !LimitReached();
    }
    if (Callbacks.WithAggregate) {
        if (!HasGroup) {
            Call(Callbacks.Aggregate, true, record, record);
        } else {
            uint8_t* previous = Output.data() + static_cast<size_t>(OutputInBuffer - 1) * RecordSize;
            if (CompareKeys(key, PreviousKey.data(), false) == 0) {
                Call(Callbacks.Aggregate, false, record, previous);
                return true;
            }
            Call(Callbacks.Aggregate, true, previous, record);
            FinishGroup();
        }
        // A group is complete only when the next one starts: the limit counts finished groups.
        if (LimitReached()) return false;
        Place(record, key);
        return true;
    }
    if (LimitReached()) return false;
    Place(record, key);
    return !LimitReached();
}

// ---- In memory --------------------------------------------------------------------------------------

void TDataFileSorter::SortInMemory() {
    const std::vector<TRecord*>& cached = File.CachedRecords();
    Batch.resize(cached.size() * RecordSize);
    BatchCount = 0;
    for (const TRecord* record : cached) {
        const uint8_t* image = record->GetBuffer();
        if (image[0] != 0) continue;  // a deleted slot
        std::memcpy(Batch.data() + static_cast<size_t>(BatchCount) * RecordSize, image, RecordSize);
        ++BatchCount;
    }
    SortBatch();
    OutputCapacity = std::max(BatchCount, 1);
    Output.assign(static_cast<size_t>(OutputCapacity) * RecordSize, 0);
    for (int32_t i = 0; i < BatchCount; ++i) {
        const auto index = static_cast<size_t>(Order[static_cast<size_t>(i)]);
        if (!Emit(Batch.data() + index * RecordSize, Keys.data() + index * KeyLength)) break;
    }
    if (!Distinct && Callbacks.WithAggregate) FinishGroup();
    FlushOutput();
    File.ClearCache();
}

// ---- External ---------------------------------------------------------------------------------------

void TDataFileSorter::MakeRun() {
    if (BatchCount == 0) return;
    SortBatch();
    // The sorted records, one after another, as they stand in the data file.
    std::vector<uint8_t> image(static_cast<size_t>(BatchCount) * RecordSize);
    for (int32_t i = 0; i < BatchCount; ++i)
        std::memcpy(image.data() + static_cast<size_t>(i) * RecordSize,
                    Batch.data() + static_cast<size_t>(Order[static_cast<size_t>(i)]) * RecordSize, RecordSize);
    if (Encrypted) ScrambleRecords(image.data(), BatchCount, RecordSize);

    auto run = std::make_unique<Run>();
    run->File.InMemory = File.InMemory;
    run->File.FileName =
        MakeUniqueFileName(PrivateDir.empty() ? GetTempDir() : PrivateDir, ".TMP", File.InMemory);
    Runs.push_back(std::move(run));
    Run& added = *Runs.back();
    added.File.CreateFile();
    WriteAt(added.File, 0, image.data(), static_cast<int32_t>(image.size()));
    added.Count = BatchCount;
}

bool TDataFileSorter::NextFromRun(Run& run) {
    if (run.Next == run.Buffered) {
        const int32_t left = run.Count - run.Taken;
        if (left == 0) return false;
        const int32_t perRead = std::max<int32_t>(1, kRunReadBytes / static_cast<int32_t>(RecordSize));
        const int32_t count = std::min(left, perRead);
        run.Buffer.resize(static_cast<size_t>(count) * RecordSize);
        ReadAt(run.File, static_cast<int64_t>(run.Taken) * static_cast<int64_t>(RecordSize), run.Buffer.data(),
               static_cast<int32_t>(run.Buffer.size()));
        if (Encrypted) ScrambleRecords(run.Buffer.data(), count, RecordSize);
        run.Buffered = count;
        run.Next = 0;
    }
    run.Current = run.Buffer.data() + static_cast<size_t>(run.Next) * RecordSize;
    ++run.Next;
    ++run.Taken;
    run.Key.resize(KeyLength);
    BuildSortKey(Format, run.Current, RecordSize, run.Key.data());
    return true;
}

void TDataFileSorter::SortExternal() {
    // The cache is emptied below, held records included: the changes of a record its caller
    // still holds go to the file with the rest instead of being dropped with it.
    for (TRecord* record : File.CachedRecords()) record->ClearPins();
    File.WriteRecords();
    File.ClearCache();

    const int32_t slots = File.GetPhysicalRecordCount();
    const TDataFileSettings settings = File.Owner ? File.Owner->DataFileSettings() : TDataFileSettings{};
    const auto recordSize = static_cast<int32_t>(RecordSize);
    const int32_t runSize = std::max(1, std::min(settings.RecordCacheCount, kSortRunBytes / recordSize));

    // 1. Sorted runs.
    Batch.resize(static_cast<size_t>(runSize) * RecordSize);
    const int64_t dataStart = File.GetDataStart();
    for (int32_t first = 1; first <= slots; first += runSize) {
        const int32_t count = std::min(runSize, slots - first + 1);
        ReadAt(File, dataStart + static_cast<int64_t>(first - 1) * recordSize, Batch.data(), count * recordSize);
        BatchCount = 0;
        const TScramblerKey key = TableDataKey();
        for (int32_t i = 0; i < count; ++i) {
            uint8_t* image = Batch.data() + static_cast<size_t>(i) * RecordSize;
            if (Encrypted) EncryptBuffer(image, RecordSize, key.Low, key.High);
            if (image[0] != 0) continue;  // a deleted slot
            if (BatchCount != i)
                std::memmove(Batch.data() + static_cast<size_t>(BatchCount) * RecordSize, image, RecordSize);
            ++BatchCount;
        }
        MakeRun();
    }
    std::vector<uint8_t>().swap(Keys);
    std::vector<int32_t>().swap(Order);
    BatchCount = 0;

    // 2. k-way merge through a heap of the runs' current records.
    OutputCapacity = runSize;
    Output.assign(static_cast<size_t>(OutputCapacity) * RecordSize, 0);
    auto later = [this](const Run* a, const Run* b) { return CompareKeys(a->Key.data(), b->Key.data(), true) > 0; };
    std::priority_queue<Run*, std::vector<Run*>, decltype(later)> heap(later);
    for (std::unique_ptr<Run>& run : Runs)
        if (NextFromRun(*run)) heap.push(run.get());
    while (!heap.empty()) {
        Run* run = heap.top();
        heap.pop();
        if (!Emit(run->Current, run->Key.data())) break;
        if (NextFromRun(*run)) heap.push(run);
    }
    if (!Distinct && Callbacks.WithAggregate) FinishGroup();
    FlushOutput();
}

// ---- End ----------------------------------------------------------------------------------------------

void TDataFileSorter::Finish(int32_t slots) {
    // The output is numbered from 1: ids handed out later must lie above it.
    if (File.GetLastAutoIncValue() < OutputTotal) File.SetLastAutoIncValue(OutputTotal);
    const bool freeChain = LoadLE<int32_t>(&File.HeaderImage()[dhFirstFree]) != 0;
    if (OutputTotal == slots && !freeChain) return;
    {
        // Nothing may follow the output.
        TScopedFileAccess guard(File);
        const int64_t end = File.GetDataStart() + static_cast<int64_t>(OutputTotal) * static_cast<int64_t>(RecordSize);
        if (File.Seek(soFromBeginning, end) != end) {
            errno = 0;
            File.RaiseError(KAVORI_WRITEERR);
        }
        File.Write(nullptr, 0);
    }
    if (File.Owner) File.Owner->MarkWritten();
    StoreSlotCount(File, OutputTotal);
}

}  // namespace kavori
