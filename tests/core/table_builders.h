// Tables created through a cursor, and records stored and deleted through its editing operations:
// for the tests and the benchmarks (no test framework needed).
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
// indexes after it. A password encrypts the table.
inline void CreateCheckedTable(TDataDirectory& directory, const std::string& name, uint16_t languageId,
                               std::vector<TFieldDescImage> fields, std::vector<TIndexDescImage> indexes,
                               bool inMemory = false, const std::string& password = "") {
    TDataCursor cursor(&directory);
    cursor.SetTableName(name);
    cursor.SetExclusive(true);
    cursor.SetInMemory(inMemory);
    cursor.CreateTable(languageId, 0, 1, 0, !password.empty(), password, "", 512, fields,
                       static_cast<uint8_t>(indexes.size() - 1),
                       indexes, true, nullptr, TCharSet{}, TCharSet{}, false);
}

// Stores a record through the cursor's append (keys checked and added, a slot and a new record id
// taken, buffers written), without moving the cursor. The stored image, with its record number and
// id, goes to `stored` when given. Returns the record number.
inline int32_t LoadRecord(TDataCursor& cursor, const std::vector<uint8_t>& values,
                          std::vector<uint8_t>* stored = nullptr) {
    std::vector<uint8_t> record = values;
    record.resize(cursor.GetRecordSize(), 0);
    cursor.AppendRecord(record.data(), false);
    if (stored != nullptr) *stored = record;
    return TDataCursor::GetBufferRecordNumber(record.data());
}

// Deletes the record `stored` (its image as LoadRecord gave it) through the cursor's delete: the
// cursor stands on it in physical order for the delete and then takes its index back (without a
// range).
inline void DeleteRecord(TDataCursor& cursor, const std::vector<uint8_t>& stored) {
    const uint8_t index = cursor.IndexNo();
    cursor.SetIndexNumber(kPhysicalOrder);
    uint8_t bookmark[4];
    std::memcpy(bookmark, stored.data() + 1, 4);
    if (!cursor.SetToBookmark(bookmark, false, false)) throw std::runtime_error("record to delete not found");
    cursor.DeleteRecord(stored.data(), false);
    cursor.SetIndexNumber(index);
}

}  // namespace kavori::testing
