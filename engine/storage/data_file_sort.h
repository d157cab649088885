// Sorting a table's records in its own data file.
//
// The SQL engine sorts its result tables (tables without indexes) for ORDER BY, GROUP BY and
// DISTINCT by rewriting the data file in sort order. A table whose record slots are all cached is
// sorted in memory and written with one write; a larger one goes through an external merge sort:
// sorted runs of at most 1 MB (and at most the session's record cache count) are written to
// temporary .TMP files in the session's private directory and merged k-way back into the data
// file.
//
// While writing the output the sort can drop records whose sort fields repeat (DISTINCT), fold
// each group of equal sort fields into one record through the SQL engine's callbacks (GROUP BY:
// aggregate, group end, HAVING filter) and stop at a record limit (TOP).
//
// Deleted slots take no part: the output holds the active records only, numbered from 1 (record
// number and record id alike), and the free chain is empty afterwards.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/storage/data_file.h"
#include "engine/storage/field_keys.h"
#include "engine/storage/sql_services.h"

namespace kavori {

// Largest run of an external sort, in bytes of records.
constexpr int32_t kSortRunBytes = 1048576;
// Bytes of sort keys an in-memory sort sorts at a time, so that they stay in the processor's cache,
// before it merges the sorted slices.
constexpr size_t kSortSliceKeyBytes = 262144;

// The GROUP BY callbacks: methods of `Owner` taking (flag, record A, record B). A callback that is
// not assigned does nothing (a filter that is not assigned keeps every record). `Owner` also reads
// the texts of memo sort fields (SetMemoTextSortField).
struct TSortCallbacks {
    TSortCallbackOwner* Owner = nullptr;
    bool WithAggregate = false;
    TSortRecordCallback Aggregate = nullptr;
    bool WithGroupEnd = false;
    TSortRecordCallback GroupEnd = nullptr;
    bool WithFilter = false;
    TSortRecordCallback Filter = nullptr;
};

// What a sort did.
struct TSortResult {
    // Records in the data file afterwards; the table's record count.
    int32_t OutputCount = 0;
    // The slots were not all cached: the sort went through run files.
    bool External = false;
    int32_t RunCount = 0;
};

class TDataFileSorter {
public:
    // `privateDir` is the session's private directory, where run files are made (the system's
    // temporary folder when empty).
    TDataFileSorter(TDataFile& file, std::string privateDir);
    ~TDataFileSorter();
    TDataFileSorter(const TDataFileSorter&) = delete;
    TDataFileSorter& operator=(const TDataFileSorter&) = delete;

    // Rewrites the data file's records in the order of the sort fields (descriptor copies, their
    // descending flags at offset 253; ties in record id order). `recordLimit` below 0 means no
    // limit. Errors of the file layer and of the callbacks pass through; run files are deleted
    // and the sort state released in every case.
    TSortResult SortToTemp(std::span<const TFieldDescImage> sortFields, bool caseInsensitive, bool distinct,
                           const TSortCallbacks& callbacks, int32_t recordLimit);
    // The same with the callbacks given one by one.
    TSortResult SortToTemp(std::span<const TFieldDescImage> sortFields, bool caseInsensitive, bool distinct,
                           TSortCallbackOwner* callbackOwner, bool withAggregate, TSortRecordCallback aggregate,
                           bool withGroupEnd, TSortRecordCallback groupEnd, bool withFilter,
                           TSortRecordCallback filter, int32_t recordLimit);

    // Builds the sort keys of the records of the current batch.
    void BuildSortKeys();
    // Releases the sort state: run files (closed and deleted), buffers and the data file's sort
    // field copies.
    void ClearSortRecords();

    // Bytes of sort keys per slice of an in-memory sort (at least two records a slice).
    size_t SliceKeyBytes = kSortSliceKeyBytes;

private:
    struct Run;

    void Setup(std::span<const TFieldDescImage> sortFields, bool caseInsensitive, bool distinct,
               const TSortCallbacks& callbacks, int32_t recordLimit);
    void SortBatch();
    void SortInMemory();
    void MergeSlices();
    void ReserveKeys(int32_t count);
    void BuildKeys(const uint8_t* const* images, int32_t count);
    void SortKeys(int32_t count);
    void SortExternal();
    void MakeRun();
    bool NextFromRun(Run& run);

    // The output rules; false when the limit says stop.
    bool Emit(const uint8_t* source, const uint8_t* key);
    bool LimitReached() const;
    void Place(const uint8_t* record, const uint8_t* key);
    void FinishGroup();
    void FlushOutput();
    bool Call(TSortRecordCallback callback, bool flag, uint8_t* recordA, uint8_t* recordB) const;
    int CompareKeys(const uint8_t* a, const uint8_t* b, bool includeRecordId) const;
    const uint8_t* KeyOf(int32_t index) const;
    bool Before(int32_t a, int32_t b) const;
    void AllocateOutput(int32_t capacity);
    uint8_t* OutputSlot(int32_t index) const;
    void Finish(int32_t slots);

    TDataFile& File;
    std::string PrivateDir;

    // Format of the keys.
    std::vector<const uint8_t*> FieldPointers;
    TSortKeyFormat Format;
    size_t KeyLength = 0;
    size_t RecordSize = 0;
    bool Encrypted = false;

    // Options.
    bool Distinct = false;
    TSortCallbacks Callbacks;
    int32_t Limit = -1;

    // The batch being sorted: its records (the cached images in memory, the records read from the
    // data file in an external sort), their keys and the sorted order.
    std::vector<uint8_t> Batch;
    std::vector<const uint8_t*> Images;
    std::unique_ptr<uint8_t[]> Keys;
    size_t KeysCapacity = 0;
    std::vector<int32_t> Order;
    int32_t BatchCount = 0;
    // The sorted slices of an in-memory sort: entries of a key and the record's address.
    std::unique_ptr<uint8_t[]> Entries;
    // The copy of a record handed to the GROUP BY callbacks.
    std::vector<uint8_t> Scratch;

    // The output buffer.
    std::unique_ptr<uint8_t[]> Output;
    int32_t OutputCapacity = 0;
    int32_t OutputInBuffer = 0;
    int32_t OutputTotal = 0;
    int64_t WritePosition = 0;
    std::vector<uint8_t> PreviousKey;
    bool HasGroup = false;
    bool GroupFinished = false;

    std::vector<std::unique_ptr<Run>> Runs;
};

}  // namespace kavori
