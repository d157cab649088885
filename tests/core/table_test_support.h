// Builders and helpers shared by the table, directory and cursor tests: a small table definition,
// record appends through the data file and a directory fixture, with the scratch folder and error
// capture of all tests.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/data_cursor.h"
#include "engine/core/data_directory.h"
#include "engine/core/data_table.h"
#include "engine/core/engine_session.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/field_keys.h"
#include "engine/storage/file_layer.h"

#include "tests/common/engine_errors.h"
#include "tests/common/fake_table.h"
#include "tests/common/scratch_dir.h"

namespace kavori::testing {

// Record offsets in field order: the auto-increment field on the record id, every other field
// after the one before.
inline void AssignOffsets(std::vector<TFieldDescImage>& fields) {
    uint16_t running = kRecordDataOffset;
    for (TFieldDescImage& d : fields) {
        uint16_t offset = kRecordIdOffset;
        if (!(d[kFieldDescTypeOfs] == ftInt32 && d[kFieldDescSubTypeOfs] == fstAutoInc)) {
            offset = running;
            running = static_cast<uint16_t>(running + d[kFieldDescPhysSizeOfs] + 1);
        }
        std::memcpy(&d[kFieldDescOffsetOfs], &offset, 2);
    }
}

// [auto-increment ID, Name string(10), Qty int32] and, with `blob`, a memo Notes; records in
// insertion order (a primary index without key fields).
inline TTableDefinition UnitDefinition(bool blob = false) {
    TTableDefinition def;
    def.Fields = {MakeField(1, "ID", ftInt32, fstAutoInc), MakeField(2, "Name", ftString, 0, 10),
                  MakeField(3, "Qty", ftInt32)};
    if (blob) def.Fields.push_back(MakeField(4, "Notes", ftBlob, fstMemo));
    AssignOffsets(def.Fields);
    def.Indexes.resize(1);
    return def;
}

// Puts a text into a descriptor slot (length byte, then the characters).
inline void SetSlotText(TFieldDescImage& d, size_t slot, const std::string& text) {
    d[slot] = static_cast<uint8_t>(text.size());
    std::memcpy(&d[slot + 1], text.data(), text.size());
}

// A secondary index "ByQty" over the Qty field.
inline TIndexDescImage QtyIndexDesc() {
    TIndexDescImage index{};
    SetIndexDescName(index.data(), "ByQty");
    SetIndexDescWord(index.data(), kIdxDescKeyLengthOfs, 5 + 4);
    index[kIdxDescFieldCountOfs] = 1;
    SetIndexDescWord(index.data(), kIdxDescFieldNumbersOfs, 3);
    return index;
}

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

// Creates the table in the directory and closes it again.
inline void MakeTable(TDataDirectory& directory, const std::string& name, const TTableDefinition& definition,
                      bool inMemory = false) {
    TDataTable* table = nullptr;
    ASSERT_EQ(directory.CreateTable(name, definition, table, false, inMemory), 0);
    ASSERT_EQ(directory.CloseTable(table, false, false, false), 0);
}

inline void MakeTable(TDataDirectory& directory, const std::string& name, bool blob = false, bool inMemory = false) {
    MakeTable(directory, name, UnitDefinition(blob), inMemory);
}

// Appends a record through the data file (the record stays in the cache until written).
inline int32_t AppendRecord(TDataTable& table, int32_t qty) {
    TRecord* r = nullptr;
    EXPECT_TRUE(table.AllocRecord(nullptr, r));
    r->Initialize(true);
    uint8_t* b = r->GetBuffer();
    b[21] = 1;
    std::memcpy(b + 22, &qty, 4);
    r->MarkModified();
    const int32_t n = r->GetRecordNo();
    table.ReleaseRecord(r);
    table.IncRecordCount();
    return n;
}

// Stores a record through a cursor the way an append does: under the table's write lock the keys
// of the unique indexes are checked first (9729), then a new slot takes the field bytes of
// `values` and a new record id, every index its key (the record status index included) and the
// record count grows. The stored image goes to `stored` when given. Returns the record number.
inline int32_t LoadRecord(TDataCursor& cursor, const std::vector<uint8_t>& values,
                          std::vector<uint8_t>* stored = nullptr) {
    TDataTable& table = *cursor.Table();
    table.WriteLock();
    struct Unlock {
        TDataTable& Table;
        ~Unlock() { Table.WriteUnlock(); }
    } unlock{table};
    struct RestoreIndex {
        TDataCursor& Cursor;
        uint8_t Index;
        ~RestoreIndex() { Cursor.SelectIndex(Index); }
    } restore{cursor, cursor.IndexNo()};

    std::vector<uint8_t> indexes;
    if (!cursor.HasNoPrimaryIndex()) indexes.push_back(0);
    for (uint8_t i = 1; i <= cursor.GetIndexCount(); ++i) indexes.push_back(i);
    std::vector<uint8_t> record = values;
    std::vector<uint8_t> key(kKeyBufferSize);
    for (uint8_t i : indexes) {
        cursor.SelectIndex(i);
        if (!cursor.ActiveIndex().Unique) continue;
        cursor.BuildKey(record.data(), key.data(), record.data());
        if (cursor.IsDuplicateKey(key.data())) cursor.RaiseKeyViolation();
    }
    TRecord* r = nullptr;
    EXPECT_TRUE(table.AllocRecord(nullptr, r));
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

// The Qty of a record as AppendRecord stores it.
inline int32_t RecordQty(const TRecord& record) {
    int32_t qty = 0;
    std::memcpy(&qty, record.GetBuffer() + 22, 4);
    return qty;
}

inline void NoSleep(uint32_t) {}

// Table and region locks tried a few times without waiting: a lock held by someone else is
// refused at once, while two readers that drew the same random slot still both get one.
inline void TryLocksWithoutWaiting(TDataTable& table) { table.SetFileLockRetries({8, 0, NoSleep}); }

inline int64_t FileSize(const std::string& name) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(name, ec);
    return ec ? -1 : static_cast<int64_t>(size);
}

// A directory "db" over a scratch folder and the cursors a test opens on its tables, which live as
// long as the test.
class DirectoryTest : public ::testing::Test {
protected:
    void SetUp() override { db = session.OpenDirectory("db", dir.Path); }

    // A new cursor, opened on the named table.
    TDataCursor& Open(const std::string& name) {
        cursors.push_back(std::make_unique<TDataCursor>(db));
        TDataCursor& c = *cursors.back();
        c.SetTableName(name);
        c.Open();
        return c;
    }

    ScratchDir dir;
    TDataSession session;
    TDataDirectory* db = nullptr;
    std::vector<std::unique_ptr<TDataCursor>> cursors;
};

}  // namespace kavori::testing
