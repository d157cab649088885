// Tables created through a cursor, and records stored and deleted through one the way the
// editing operations do, key by key: for the tests and the benchmarks (no test framework needed).
#pragma once

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/core/char_sets.h"
#include "engine/core/data_cursor.h"
#include "engine/core/data_directory.h"
#include "engine/core/data_table.h"
#include "engine/core/key_ranges.h"
#include "engine/storage/data_file.h"
#include "engine/storage/field_keys.h"
#include "engine/storage/index_file.h"
#include "tests/common/fake_table.h"

namespace kavori::testing {

// Creates the table through a cursor, whose definition check completes record offsets and key
// lengths. `indexes` holds the primary index (no key fields: insertion order) and the secondary
// indexes after it.
inline void CreateCheckedTable(TDataDirectory& directory, const std::string& name, uint16_t languageId,
                               std::vector<TFieldDescImage> fields, std::vector<TIndexDescImage> indexes) {
    TDataCursor cursor(&directory);
    cursor.SetTableName(name);
    cursor.SetExclusive(true);
    cursor.CreateTable(languageId, 0, 1, 0, false, "", "", 512, fields, static_cast<uint8_t>(indexes.size() - 1),
                       indexes, true, nullptr, TCharSet{}, TCharSet{}, false);
}

// The indexes that hold a key of every record: the primary index (unless the table keeps insertion
// order) and the secondary ones.
inline std::vector<uint8_t> KeyedIndexes(const TDataCursor& cursor) {
    std::vector<uint8_t> indexes;
    if (!cursor.HasNoPrimaryIndex()) indexes.push_back(0);
    for (uint8_t i = 1; i <= cursor.GetIndexCount(); ++i) indexes.push_back(i);
    return indexes;
}

// Holds the table's write lock (unless the caller holds it already, e.g. to write the buffers
// before others may read) and gives the cursor back its active index at the end.
class TKeyEditing {
public:
    explicit TKeyEditing(TDataCursor& cursor)
        : Cursor(cursor), Index(cursor.IndexNo()), Locked(!cursor.Table()->HoldsWriteLock()) {
        if (Locked) Cursor.Table()->WriteLock();
    }
    ~TKeyEditing() {
        Cursor.SelectIndex(Index);
        if (Locked) Cursor.Table()->WriteUnlock();
    }
    TKeyEditing(const TKeyEditing&) = delete;
    TKeyEditing& operator=(const TKeyEditing&) = delete;

private:
    TDataCursor& Cursor;
    uint8_t Index;
    bool Locked;
};

// Stores a record through a cursor the way an append does: under the table's write lock the keys
// of the unique indexes are checked first (9729), then a new slot takes the field bytes of
// `values` and a new record id, every index its key (the record status index included) and the
// record count grows. The stored image goes to `stored` when given. Returns the record number.
inline int32_t LoadRecord(TDataCursor& cursor, const std::vector<uint8_t>& values,
                          std::vector<uint8_t>* stored = nullptr) {
    TDataTable& table = *cursor.Table();
    TKeyEditing editing(cursor);
    const std::vector<uint8_t> indexes = KeyedIndexes(cursor);
    std::vector<uint8_t> record = values;
    std::vector<uint8_t> key(kKeyBufferSize);
    for (uint8_t i : indexes) {
        cursor.SelectIndex(i);
        if (!cursor.ActiveIndex().Unique) continue;
        cursor.BuildKey(record.data(), key.data(), record.data());
        if (cursor.IsDuplicateKey(key.data())) cursor.RaiseKeyViolation();
    }
    TRecord* r = nullptr;
    if (!table.AllocRecord(nullptr, r)) throw std::runtime_error("no record slot for a new record");
    r->Initialize(true);
    r->SetFieldData(values.data());
    r->MarkModified();
    const int32_t recordNo = r->GetRecordNo();
    std::memcpy(record.data(), r->GetBuffer(), record.size());
    table.ReleaseRecord(r);
    for (uint8_t i : indexes) {
        cursor.SelectIndex(i);
        cursor.BuildKey(record.data(), key.data(), record.data());
        cursor.AddKey(key.data(), recordNo);
    }
    cursor.SelectIndex(kRecordStatusIndex);
    cursor.BuildRecordIdKey(record.data(), key.data(), record.data());
    cursor.AddKey(key.data(), recordNo);
    cursor.IncRecordCount();
    if (stored != nullptr) *stored = record;
    return recordNo;
}

// Deletes the record `stored` (its image as LoadRecord gave it) the way a delete does, under the
// table's write lock: its keys leave every index, its record status key turns to a deleted one,
// the record count drops and the data file frees its slot.
inline void DeleteRecord(TDataCursor& cursor, const std::vector<uint8_t>& stored) {
    TDataTable& table = *cursor.Table();
    TKeyEditing editing(cursor);
    const int32_t recordNo = TDataCursor::GetBufferRecordNumber(stored.data());
    std::vector<uint8_t> key(kKeyBufferSize);
    for (uint8_t i : KeyedIndexes(cursor)) {
        cursor.SelectIndex(i);
        cursor.BuildKey(stored.data(), key.data(), stored.data());
        cursor.DeleteKey(key.data());
    }
    cursor.SelectIndex(kRecordStatusIndex);
    std::vector<uint8_t> deleted = stored;
    deleted[0] = 1;
    std::vector<uint8_t> newKey(kKeyBufferSize);
    cursor.BuildRecordIdKey(stored.data(), key.data(), stored.data());
    cursor.BuildRecordIdKey(deleted.data(), newKey.data(), deleted.data());
    cursor.ReplaceKey(key.data(), newKey.data(), recordNo);
    cursor.DecRecordCount();
    TRecord* r = nullptr;
    if (!table.GetRecord(nullptr, recordNo, false, false, true, r)) throw std::runtime_error("record not read");
    table.FreeRecord(r);
    table.ReleaseRecord(r);
}

}  // namespace kavori::testing
