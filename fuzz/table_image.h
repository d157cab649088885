// A table image - the data, index and BLOB files of one table in one buffer - and the work done on
// such a table through the shared-table layer: reading every record, walking every index, loading
// every BLOB, appending, modifying and deleting records with their keys and BLOBs. The table image
// fuzz target runs it over damaged images; the seed writer builds its clean tables with it.
//
// Image: three little-endian 32-bit lengths (data, index, BLOB file), then the three files one
// after another. A file of length 0 is absent. Lengths are cut to kMaxFileImage and to the bytes
// that follow, so every input names some table.
//
// Keys go through the index file's own descents with the index tests' cursor
// (index_test_support.h), which compares keys as bytes, as language 0 does.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/data_table.h"
#include "engine/storage/blob_file.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/field_keys.h"
#include "engine/storage/file_layer.h"
#include "tests/storage/index_test_support.h"

namespace kavori::tableimage {

constexpr size_t kMaxFileImage = 65536;
constexpr size_t kImageHeaderSize = 12;
constexpr const char* kTableName = "image";
constexpr const char* kFileExts[3] = {".DAT", ".IDX", ".BLB"};

struct TTableImage {
    std::vector<uint8_t> Files[3];  // data, index, BLOB
};

inline TTableImage SplitImage(const uint8_t* data, size_t size) {
    TTableImage image;
    if (size < kImageHeaderSize) return image;
    size_t at = kImageHeaderSize;
    for (int i = 0; i < 3; ++i) {
        const size_t wanted = LoadLE<uint32_t>(data + 4 * i);
        const size_t length = std::min({wanted, kMaxFileImage, size - at});
        image.Files[i].assign(data + at, data + at + length);
        at += length;
    }
    return image;
}

inline std::vector<uint8_t> JoinImage(const TTableImage& image) {
    std::vector<uint8_t> out(kImageHeaderSize);
    for (int i = 0; i < 3; ++i) {
        StoreLE<uint32_t>(out.data() + 4 * i, static_cast<uint32_t>(image.Files[i].size()));
        out.insert(out.end(), image.Files[i].begin(), image.Files[i].end());
    }
    return out;
}

// The names the table `name` of the directory gives its three files.
inline std::string TableFileName(TDataDirectory& directory, const std::string& name, int file) {
    TDataTable probe(&directory);
    probe.SetName(name);
    return probe.FileNameWithExt(kFileExts[file]);
}

// Writes the image as the table's in-memory files.
inline void PutFiles(TDataDirectory& directory, const std::string& name, const TTableImage& image) {
    for (int i = 0; i < 3; ++i) {
        if (image.Files[i].empty()) continue;
        TFileHandler file;
        file.InMemory = true;
        file.FileName = TableFileName(directory, name, i);
        file.CreateFile();
        file.Seek(soFromBeginning, 0);
        file.Write(image.Files[i].data(), static_cast<int32_t>(image.Files[i].size()));
        file.Close();
    }
}

// Reads the table's in-memory files back into an image (a missing file stays empty).
inline TTableImage TakeFiles(TDataDirectory& directory, const std::string& name) {
    TTableImage image;
    for (int i = 0; i < 3; ++i) {
        TFileHandler file;
        file.InMemory = true;
        file.FileName = TableFileName(directory, name, i);
        if (!file.FileExists()) continue;
        file.Open();
        const int64_t size = file.GetFileSize();
        image.Files[i].resize(static_cast<size_t>(size));
        file.Seek(soFromBeginning, 0);
        if (size > 0) file.Read(image.Files[i].data(), static_cast<int32_t>(size));
        file.Close();
    }
    return image;
}

// Deletes whatever in-memory files of the table exist; false when one of them cannot go.
inline bool DropFiles(TDataDirectory& directory, const std::string& name) {
    bool dropped = true;
    for (int i = 0; i < 3; ++i) {
        TFileHandler file;
        file.InMemory = true;
        file.FileName = TableFileName(directory, name, i);
        if (!file.FileExists()) continue;
        try {
            file.DeleteFile();
        } catch (const EKAVORIEngineError&) {
            dropped = false;
        }
    }
    return dropped;
}

// The cursor the table's files are driven for: no other user ever changes the table.
class TImageCursor : public indextest::ByteCursor, public TDataFileCursor, public TBlobCursorContext {
public:
    explicit TImageCursor(TDataTable& table) : Table(table) {}
    bool TableChangedByOthers() override { return false; }
    int32_t ConsecutiveRecordCount(int32_t, bool, int32_t limit) override { return std::min(limit, 1); }
    bool BeginRead() override { return false; }
    TBlobFile& GetBlobFile() override { return Table.BlobFile(); }

    TDataTable& Table;
};

// A record pinned by GetRecord or AllocRecord, released at the end of the scope.
class TPinnedRecord {
public:
    explicit TPinnedRecord(TDataTable& table) : Table(table) {}
    ~TPinnedRecord() { Table.ReleaseRecord(Record); }
    TPinnedRecord(const TPinnedRecord&) = delete;
    TPinnedRecord& operator=(const TPinnedRecord&) = delete;
    TRecord* operator->() const { return Record; }

    TDataTable& Table;
    TRecord* Record = nullptr;
};

// The slots holding a B-tree of record keys: the primary index unless records keep insertion
// order, and every secondary index.
inline std::vector<uint8_t> KeyedSlots(TDataTable& table) {
    std::vector<uint8_t> slots;
    if (!table.HasNoPrimaryIndex()) slots.push_back(0);
    const int32_t count = std::min<int32_t>(table.GetIndexCount(), kMaxSecondaryIndexes);
    for (int32_t slot = 1; slot <= count; ++slot) slots.push_back(static_cast<uint8_t>(slot));
    return slots;
}

// The index key of a record for a slot: the sort key of the index's key fields (with the record
// id closing it) cut to the index's key length, which leaves the id out of a unique index's key.
// False when the descriptor names no field of the table or a key length the fields do not give.
inline bool RecordKey(TDataTable& table, uint8_t slot, const TRecord& record, std::vector<uint8_t>& key) {
    const uint8_t* desc = table.IndexFile().Descriptor(slot);
    const int count = IndexDescFieldCount(desc);
    if (count == 0 || count > kMaxIndexKeyFields) return false;
    std::vector<TFieldDescImage> fields(static_cast<size_t>(count));
    std::vector<const uint8_t*> pointers;
    for (int i = 0; i < count; ++i) {
        TFieldDescImage& field = fields[static_cast<size_t>(i)];
        if (!table.FindFieldDescByNumber(IndexDescField(desc, i), field.data())) return false;
        if (field[kFieldDescTypeOfs] == ftBlob) return false;
        field[kFieldDescDescendingOfs] = desc[kIdxDescFieldDescendingOfs + static_cast<size_t>(i)];
        pointers.push_back(field.data());
    }
    const TSortKeyFormat format{pointers, desc[kIdxDescCaseInsensitiveOfs] != 0, table.GetLanguageId(),
                                table.GetSortId()};
    const size_t full = SortKeyLength(format);
    const uint16_t length = IndexDescKeyLength(desc);
    if (length == 0 || length > full || length > kMaxKeyLength) return false;
    key.assign(full, 0);
    BuildSortKey(format, record.GetBuffer(), record.RecordSize, key.data());
    key.resize(length);
    return true;
}

inline void AddRecordKeys(TDataTable& table, TImageCursor& cursor, const TRecord& record) {
    std::vector<uint8_t> key;
    for (uint8_t slot : KeyedSlots(table)) {
        if (!RecordKey(table, slot, record, key)) continue;
        cursor.Slot = slot;
        table.IndexFile().AddKey(cursor, key.data(), record.GetRecordNo());
    }
}

inline void DeleteRecordKeys(TDataTable& table, TImageCursor& cursor, const TRecord& record) {
    std::vector<uint8_t> key;
    for (uint8_t slot : KeyedSlots(table)) {
        if (!RecordKey(table, slot, record, key)) continue;
        cursor.Slot = slot;
        table.IndexFile().DeleteKey(cursor, key.data());
    }
}

// Where a field lies in the record: its null byte (none for the auto-increment field, which is
// the record id) and its stored bytes. False when the descriptor places it outside the record.
struct TFieldPlace {
    uint16_t Position = 0;
    uint8_t Type = 0;
    uint8_t SubType = 0;
    uint16_t Offset = 0;
    uint8_t Size = 0;
};

inline std::vector<TFieldPlace> FieldPlaces(TDataTable& table) {
    std::vector<TFieldPlace> places;
    const uint16_t recordSize = table.GetRecordSize();
    for (uint16_t position = 1; position <= table.GetFieldCount(); ++position) {
        const uint8_t* desc = table.DataFile().FieldDesc(position);
        if (desc == nullptr) continue;
        TFieldPlace place{position, desc[kFieldDescTypeOfs], desc[kFieldDescSubTypeOfs],
                          LoadLE<uint16_t>(desc + kFieldDescOffsetOfs), desc[kFieldDescPhysSizeOfs]};
        const bool autoInc = place.Type == ftInt32 && place.SubType == fstAutoInc;
        if (autoInc || place.Offset < kRecordDataOffset || place.Offset + 1 + place.Size > recordSize) continue;
        places.push_back(place);
    }
    return places;
}

// A BLOB field's slot: null byte, first block, BLOB id.
inline int32_t BlobFirstBlock(const TRecord& record, const TFieldPlace& place) {
    return record.GetBuffer()[place.Offset] ? LoadLE<int32_t>(record.GetBuffer() + place.Offset + 1) : 0;
}
inline int32_t BlobIdOf(const TRecord& record, const TFieldPlace& place) {
    return LoadLE<int32_t>(record.GetBuffer() + place.Offset + 5);
}
inline void SetBlobSlot(TRecord& record, const TFieldPlace& place, int32_t firstBlock, int32_t blobId) {
    uint8_t* slot = record.GetBuffer() + place.Offset;
    slot[0] = firstBlock != 0 ? 1 : 0;
    StoreLE<int32_t>(slot + 1, firstBlock);
    StoreLE<int32_t>(slot + 5, blobId);
}

// Loads the BLOBs of a record whose chains were not loaded before, while `budget` bytes last.
inline void LoadRecordBlobs(TDataTable& table, TImageCursor& cursor, const TRecord& record,
                            std::unordered_set<int32_t>& loaded, int64_t& budget) {
    if (!table.BlobFileInUse()) return;
    for (const TFieldPlace& place : FieldPlaces(table)) {
        if (place.Type != ftBlob || place.Size < 8 || budget <= 0) continue;
        const int32_t first = BlobFirstBlock(record, place);
        if (first == 0 || !loaded.insert(first).second) continue;
        TBlobBuffer blob(&cursor);
        blob.BlobId = BlobIdOf(record, place);
        blob.FirstBlock = first;
        blob.RecordNo = record.GetRecordNo();
        blob.FieldNo = place.Position;
        try {
            blob.Load();
        } catch (const EKAVORIEngineError&) {
            budget -= blob.GetSize();
            throw;
        }
        budget -= blob.GetSize();
    }
}

// Fills every field but the BLOB fields with values made from `seed`.
inline void FillFields(TDataTable& table, TRecord& record, uint32_t seed) {
    uint8_t* buffer = record.GetBuffer();
    for (const TFieldPlace& place : FieldPlaces(table)) {
        if (place.Type == ftBlob) continue;
        uint8_t* value = buffer + place.Offset + 1;
        buffer[place.Offset] = (seed + place.Position) % 7 == 0 ? 0 : 1;  // a null now and then
        std::memset(value, 0, place.Size);
        if (buffer[place.Offset] == 0) continue;
        switch (place.Type) {
        case ftString: {
            const std::string text = "v" + std::to_string(seed * 7919u % 100000u);
            std::memcpy(value, text.data(), std::min<size_t>(text.size(), place.Size > 0 ? place.Size - 1u : 0u));
            break;
        }
        case ftFloat: {
            const double number = static_cast<double>(seed) / 4.0;
            std::memcpy(value, &number, std::min<size_t>(sizeof number, place.Size));
            break;
        }
        default:
            for (uint8_t i = 0; i < place.Size; ++i) value[i] = static_cast<uint8_t>(seed >> (8 * (i % 4)));
            break;
        }
    }
    record.MarkModified();
}

// Writes `bytes` (rotated per field) as the new value of every BLOB field, reusing the chain the
// record holds, under a new BLOB id.
inline void StoreBlobs(TDataTable& table, TImageCursor& cursor, TRecord& record, std::span<const uint8_t> bytes) {
    if (!table.BlobFileInUse()) return;
    for (const TFieldPlace& place : FieldPlaces(table)) {
        if (place.Type != ftBlob || place.Size < 8) continue;
        TBlobBuffer blob(&cursor);
        blob.FirstBlock = BlobFirstBlock(record, place);
        blob.BlobId = table.NextBlobId();
        blob.RecordNo = record.GetRecordNo();
        blob.FieldNo = place.Position;
        blob.SetSize(static_cast<int32_t>(bytes.size()));
        for (size_t i = 0; i < bytes.size(); ++i) blob.GetData()[i] = bytes[(i + place.Position) % bytes.size()];
        if (bytes.empty()) {
            blob.Delete();
        } else {
            blob.Save();
        }
        SetBlobSlot(record, place, blob.FirstBlock, blob.BlobId);
    }
    record.MarkModified();
}

// Appends a record (or takes a free slot) with keys and BLOBs; its number, or 0 when refused.
inline int32_t AppendRecord(TDataTable& table, TImageCursor& cursor, uint32_t seed, std::span<const uint8_t> blob) {
    TPinnedRecord record(table);
    if (!table.AllocRecord(&cursor, record.Record)) return 0;
    record->Initialize(true);
    FillFields(table, *record.Record, seed);
    StoreBlobs(table, cursor, *record.Record, blob);
    AddRecordKeys(table, cursor, *record.Record);
    table.IncRecordCount();
    return record->GetRecordNo();
}

// Gives an active record new field values, keys and BLOBs; false when the slot is deleted.
inline bool ModifyRecord(TDataTable& table, TImageCursor& cursor, int32_t recordNo, uint32_t seed,
                         std::span<const uint8_t> blob) {
    TPinnedRecord record(table);
    if (!table.GetRecord(&cursor, recordNo, false, false, true, record.Record)) return false;
    if (record->GetDeletedFlag()) return false;
    DeleteRecordKeys(table, cursor, *record.Record);
    FillFields(table, *record.Record, seed);
    StoreBlobs(table, cursor, *record.Record, blob);
    AddRecordKeys(table, cursor, *record.Record);
    return true;
}

// Deletes an active record with its keys and BLOBs; false when the slot is deleted already.
inline bool DeleteRecord(TDataTable& table, TImageCursor& cursor, int32_t recordNo) {
    TPinnedRecord record(table);
    if (!table.GetRecord(&cursor, recordNo, false, false, true, record.Record)) return false;
    if (record->GetDeletedFlag()) return false;
    DeleteRecordKeys(table, cursor, *record.Record);
    for (const TFieldPlace& place : FieldPlaces(table)) {
        if (place.Type != ftBlob || place.Size < 8) continue;
        int32_t first = BlobFirstBlock(*record.Record, place);
        table.FreeBlobBlocks(&cursor, first, false, recordNo, BlobIdOf(*record.Record, place));
        SetBlobSlot(*record.Record, place, 0, 0);
    }
    table.FreeRecord(record.Record);
    table.DecRecordCount();
    return true;
}

}  // namespace kavori::tableimage
