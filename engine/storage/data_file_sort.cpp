#include "engine/storage/data_file_sort.h"

#include <algorithm>
#include <bit>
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

// Bytes ahead of a slice's current entry that a merge fetches.
constexpr size_t kEntryLookahead = 512;

// Unsigned byte order of two byte strings of `count` bytes: -1, 0 or 1. Compares eight bytes at a
// time: sort keys are short, and this runs for every comparison of a sort.
inline int CompareByteStrings(const uint8_t* a, const uint8_t* b, size_t count) {
    static_assert(std::endian::native == std::endian::little);
    for (; count >= 8; a += 8, b += 8, count -= 8) {
        uint64_t x;
        uint64_t y;
        std::memcpy(&x, a, 8);
        std::memcpy(&y, b, 8);
        if (x != y) return __builtin_bswap64(x) < __builtin_bswap64(y) ? -1 : 1;
    }
    for (; count > 0; ++a, ++b, --count)
        if (*a != *b) return *a < *b ? -1 : 1;
    return 0;
}

void ReadAt(TFileHandler& file, int64_t position, void* buffer, int32_t count) {
    TScopedFileAccess guard(file);
    if (file.Seek(soFromBeginning, position) != position) {
        errno = 0;
        RaiseEngineError(KAVORI_READERR, {}, {}, {}, file.FileName);
    }
    file.Read(buffer, count);
}

// Writes `count` bytes at `position`; a count beyond one write's 32-bit limit goes in pieces.
void WriteAt(TFileHandler& file, int64_t position, const void* buffer, size_t count) {
    constexpr size_t kPiece = size_t{1} << 30;
    TScopedFileAccess guard(file);
    if (file.Seek(soFromBeginning, position) != position) {
        errno = 0;
        RaiseEngineError(KAVORI_WRITEERR, {}, {}, {}, file.FileName);
    }
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    while (count > 0) {
        const size_t piece = std::min(count, kPiece);
        file.Write(bytes, static_cast<int32_t>(piece));
        bytes += piece;
        count -= piece;
    }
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
                                        bool distinct, TSortCallbackOwner* callbackOwner, bool withAggregate,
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
    Format = TSortKeyFormat{FieldPointers, caseInsensitive, File.GetLanguageId(), File.GetSortId(), callbacks.Owner};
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
    std::vector<const uint8_t*>().swap(Images);
    Keys.reset();
    KeysCapacity = 0;
    Entries.reset();
    std::vector<int32_t>().swap(Order);
    std::vector<uint8_t>().swap(Scratch);
    Output.reset();
    BatchCount = 0;
    OutputCapacity = 0;
    File.SortFieldDescs.clear();
    File.SortFieldCount = 0;
    File.SortCaseInsensitive = 0;
    File.SortKeyLength = 0;
    File.ClearSortRecords();
}

int TDataFileSorter::CompareKeys(const uint8_t* a, const uint8_t* b, bool includeRecordId) const {
    // Without a collation every segment, the record id included, compares as unsigned bytes, so
    // the whole key compares as one byte string.
    if (Format.LanguageId == 0)
        return CompareByteStrings(a, b, includeRecordId ? KeyLength : KeyLength - kRecordIdKeySize);
    return CompareSortKeys(Format, KeyLength, a, b, includeRecordId);
}

const uint8_t* TDataFileSorter::KeyOf(int32_t index) const {
    return Keys.get() + static_cast<size_t>(index) * KeyLength;
}

// Record ids decide between equal sort fields; equal ids too keep the batch order, so the order
// never depends on how the sort splits its work.
bool TDataFileSorter::Before(int32_t a, int32_t b) const {
    const int r = CompareKeys(KeyOf(a), KeyOf(b), true);
    return r != 0 ? r < 0 : a < b;
}

void TDataFileSorter::BuildSortKeys() { BuildKeys(Images.data(), BatchCount); }

void TDataFileSorter::ReserveKeys(int32_t count) {
    const size_t bytes = static_cast<size_t>(count) * KeyLength;
    if (bytes <= KeysCapacity) return;
    Keys.reset();
    Keys = std::make_unique_for_overwrite<uint8_t[]>(bytes);
    KeysCapacity = bytes;
}

void TDataFileSorter::BuildKeys(const uint8_t* const* images, int32_t count) {
    ReserveKeys(count);
    for (int32_t i = 0; i < count; ++i)
        BuildSortKey(Format, images[i], RecordSize, Keys.get() + static_cast<size_t>(i) * KeyLength);
}

// Sorts the first `count` keys: Order holds their positions in sort order.
void TDataFileSorter::SortKeys(int32_t count) {
    Order.resize(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) Order[static_cast<size_t>(i)] = i;
    if (Format.LanguageId == 0) {
        // Byte order: the comparison is short enough to be compiled into the sort.
        const uint8_t* keys = Keys.get();
        const size_t length = KeyLength;
        std::sort(Order.begin(), Order.end(), [keys, length](int32_t a, int32_t b) {
            const int r = CompareByteStrings(keys + static_cast<size_t>(a) * length,
                                             keys + static_cast<size_t>(b) * length, length);
            return r != 0 ? r < 0 : a < b;
        });
    } else {
        std::sort(Order.begin(), Order.end(), [this](int32_t a, int32_t b) { return Before(a, b); });
    }
}

void TDataFileSorter::SortBatch() {
    BuildSortKeys();
    SortKeys(BatchCount);
}

// ---- Output rules -----------------------------------------------------------------------------------

bool TDataFileSorter::Call(TSortRecordCallback callback, bool flag, uint8_t* recordA, uint8_t* recordB) const {
    if (!Callbacks.Owner || !callback) return true;
    return (Callbacks.Owner->*callback)(flag, recordA, recordB);
}

bool TDataFileSorter::LimitReached() const { return Limit >= 0 && OutputTotal >= Limit; }

void TDataFileSorter::FlushOutput() {
    if (OutputInBuffer == 0) return;
    if (Encrypted) ScrambleRecords(Output.get(), OutputInBuffer, RecordSize);
    WriteAt(File, WritePosition, Output.get(), static_cast<size_t>(OutputInBuffer) * RecordSize);
    if (File.Owner) File.Owner->MarkWritten();
    WritePosition += static_cast<int64_t>(OutputInBuffer) * static_cast<int64_t>(RecordSize);
    OutputInBuffer = 0;
}

uint8_t* TDataFileSorter::OutputSlot(int32_t index) const {
    return Output.get() + static_cast<size_t>(index) * RecordSize;
}

void TDataFileSorter::Place(const uint8_t* record, const uint8_t* key) {
    if (OutputInBuffer == OutputCapacity) FlushOutput();
    uint8_t* slot = OutputSlot(OutputInBuffer);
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
    uint8_t* previous = OutputSlot(OutputInBuffer - 1);
    if (Callbacks.WithGroupEnd) Call(Callbacks.GroupEnd, false, previous, previous);
    if (Callbacks.WithFilter && !Call(Callbacks.Filter, false, previous, previous)) {
        --OutputInBuffer;
        --OutputTotal;
        HasGroup = false;
    }
}

bool TDataFileSorter::Emit(const uint8_t* source, const uint8_t* key) {
    if (Distinct) {
        if (OutputTotal > 0 && CompareKeys(key, PreviousKey.data(), false) == 0) return true;
        if (LimitReached()) return false;
        Place(source, key);
        return !LimitReached();
    }
    if (Callbacks.WithAggregate) {
        // The callbacks work on a copy: the source may be a cached record of the table.
        std::memcpy(Scratch.data(), source, RecordSize);
        uint8_t* record = Scratch.data();
        if (!HasGroup) {
            Call(Callbacks.Aggregate, true, record, record);
        } else {
            uint8_t* previous = OutputSlot(OutputInBuffer - 1);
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
    Place(source, key);
    return !LimitReached();
}

// ---- In memory --------------------------------------------------------------------------------------

void TDataFileSorter::AllocateOutput(int32_t capacity) {
    OutputCapacity = std::max(capacity, 1);
    Output.reset();
    Output = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(OutputCapacity) * RecordSize);
    Scratch.assign(RecordSize, 0);
}

// The cached images are keyed and read where they stand, and the output buffer takes every record
// for one write. The records are sorted in slices whose keys stay in the processor's cache; each
// sorted slice is laid out as entries (key, image address) one after another, and the slices are
// merged through a tree of losers. One sort over all keys at once would fetch keys from main
// memory on most comparisons.
void TDataFileSorter::SortInMemory() {
    const auto slots = static_cast<int32_t>(File.CachedRecords().size());
    // Room for every slot (deleted ones leave theirs unused); a limit bounds the output, as
    // nothing is placed once it is reached.
    AllocateOutput(Limit >= 0 ? std::min(slots, Limit) : slots);
    if (slots > 0) MergeSlices();
    if (!Distinct && Callbacks.WithAggregate) FinishGroup();
    FlushOutput();
    File.ClearCache();
}

void TDataFileSorter::MergeSlices() {
    using Image = const uint8_t*;
    const std::vector<TRecord*>& cached = File.CachedRecords();
    const size_t stride = KeyLength + sizeof(Image);
    // At least two records a slice, at most every record.
    const auto sliceSize = static_cast<int32_t>(
        std::min({std::max<size_t>(SliceKeyBytes / KeyLength, 2), cached.size(), size_t{INT32_MAX}}));
    Entries.reset();
    Entries = std::make_unique_for_overwrite<uint8_t[]>(cached.size() * stride);
    ReserveKeys(sliceSize);
    Images.resize(static_cast<size_t>(sliceSize));

    struct Slice {
        const uint8_t* Next;  // entry of the slice's current record
        const uint8_t* End;
    };
    std::vector<Slice> slices;
    uint8_t* entry = Entries.get();
    BatchCount = 0;
    for (size_t next = 0; next < cached.size();) {
        int32_t count = 0;
        for (; next < cached.size() && count < sliceSize; ++next) {
            // Each cached record is a block of its own, reached through its buffer object.
            if (next + 16 < cached.size()) __builtin_prefetch(cached[next + 16]);
            if (next + 8 < cached.size()) __builtin_prefetch(cached[next + 8]->GetBuffer());
            const uint8_t* image = cached[next]->GetBuffer();
            if (image[0] != 0) continue;  // a deleted slot
            Images[static_cast<size_t>(count)] = image;
            BuildSortKey(Format, image, RecordSize, Keys.get() + static_cast<size_t>(count) * KeyLength);
            ++count;
        }
        if (count == 0) break;
        SortKeys(count);
        uint8_t* const begin = entry;
        for (int32_t i = 0; i < count; ++i, entry += stride) {
            const int32_t at = Order[static_cast<size_t>(i)];
            std::memcpy(entry, KeyOf(at), KeyLength);
            std::memcpy(entry + KeyLength, &Images[static_cast<size_t>(at)], sizeof(Image));
        }
        slices.push_back({begin, entry});
        BatchCount += count;
    }
    if (slices.empty()) return;
    Keys.reset();
    KeysCapacity = 0;

    // Tree of losers: node n (1 to k - 1) holds the slice that lost the match there, node 0 the
    // winner; the leaf of slice s is node k + s. A finished slice loses every match; equal keys
    // go to the earlier slice, which holds the earlier records.
    const size_t k = slices.size();
    auto imageOf = [&](const uint8_t* entry) {
        Image image;
        std::memcpy(&image, entry + KeyLength, sizeof(Image));
        return image;
    };
    auto merge = [&](auto compareKeys) {
        auto before = [&](size_t a, size_t b) {
            if (slices[a].Next == slices[a].End) return false;
            if (slices[b].Next == slices[b].End) return true;
            const int r = compareKeys(slices[a].Next, slices[b].Next);
            return r != 0 ? r < 0 : a < b;
        };
        std::vector<size_t> tree(k);
        {
            std::vector<size_t> winners(2 * k);
            for (size_t s = 0; s < k; ++s) winners[k + s] = s;
            for (size_t n = k - 1; n >= 1; --n) {
                const size_t a = winners[2 * n];
                const size_t b = winners[2 * n + 1];
                const bool aFirst = before(a, b);
                winners[n] = aFirst ? a : b;
                tree[n] = aFirst ? b : a;
            }
            tree[0] = k > 1 ? winners[1] : 0;
        }
        for (const Slice& slice : slices) __builtin_prefetch(imageOf(slice.Next));
        for (;;) {
            size_t winner = tree[0];
            Slice& slice = slices[winner];
            if (slice.Next == slice.End) break;
            if (!Emit(imageOf(slice.Next), slice.Next)) break;
            slice.Next += stride;
            if (slice.Next != slice.End) {
                // The slices are read from many places at once, too many for the processor to
                // see each as a stream: fetch a slice's entries ahead, and the record of its next
                // entry, which the merge takes a few records later.
                __builtin_prefetch(slice.Next + kEntryLookahead);
                __builtin_prefetch(imageOf(slice.Next));
            }
            for (size_t n = (k + winner) / 2; n >= 1; n /= 2)
                if (before(tree[n], winner)) std::swap(tree[n], winner);
            tree[0] = winner;
        }
    };
    if (Format.LanguageId == 0) {
        const size_t length = KeyLength;
        merge([length](const uint8_t* a, const uint8_t* b) { return CompareByteStrings(a, b, length); });
    } else {
        merge([this](const uint8_t* a, const uint8_t* b) { return CompareKeys(a, b, true); });
    }
}

// ---- External ---------------------------------------------------------------------------------------

void TDataFileSorter::MakeRun() {
    if (BatchCount == 0) return;
    SortBatch();
    // The sorted records, one after another, as they stand in the data file.
    std::vector<uint8_t> image(static_cast<size_t>(BatchCount) * RecordSize);
    for (int32_t i = 0; i < BatchCount; ++i)
        std::memcpy(image.data() + static_cast<size_t>(i) * RecordSize,
                    Images[static_cast<size_t>(Order[static_cast<size_t>(i)])], RecordSize);
    if (Encrypted) ScrambleRecords(image.data(), BatchCount, RecordSize);

    auto run = std::make_unique<Run>();
    run->File.InMemory = File.InMemory;
    run->File.FileName =
        MakeUniqueFileName(PrivateDir.empty() ? GetTempDir() : PrivateDir, ".TMP", File.InMemory);
    Runs.push_back(std::move(run));
    Run& added = *Runs.back();
    added.File.CreateFile();
    WriteAt(added.File, 0, image.data(), image.size());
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
    const TTableSettings settings = File.Settings();
    const auto recordSize = static_cast<int32_t>(RecordSize);
    const int32_t runSize = std::max(1, std::min({settings.RecordCacheCount, kSortRunBytes / recordSize, slots}));

    // 1. Sorted runs.
    Batch.resize(static_cast<size_t>(runSize) * RecordSize);
    const int64_t dataStart = File.GetDataStart();
    for (int32_t first = 1; first <= slots; first += runSize) {
        const int32_t count = std::min(runSize, slots - first + 1);
        ReadAt(File, dataStart + static_cast<int64_t>(first - 1) * recordSize, Batch.data(), count * recordSize);
        BatchCount = 0;
        Images.clear();
        const TScramblerKey key = TableDataKey();
        for (int32_t i = 0; i < count; ++i) {
            uint8_t* image = Batch.data() + static_cast<size_t>(i) * RecordSize;
            if (Encrypted) EncryptBuffer(image, RecordSize, key.Low, key.High);
            if (image[0] != 0) continue;  // a deleted slot
            Images.push_back(image);
            ++BatchCount;
        }
        MakeRun();
    }
    Keys.reset();
    KeysCapacity = 0;
    std::vector<int32_t>().swap(Order);
    std::vector<const uint8_t*>().swap(Images);
    BatchCount = 0;

    // 2. k-way merge through a heap of the runs' current records.
    AllocateOutput(runSize);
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
