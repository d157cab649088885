// Managing a table's indexes through a cursor: adding and deleting indexes, freeing an index's
// pages, rebuilding the record status index of a recreated index file, sorting the records of a
// table without indexes, and taking a record that violated a unique key out of the table.
//
// Each operation that switches the active index selects the one it found again on every way out.
#include <array>
#include <cassert>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/data_cursor.h"
#include "engine/core/first_failure.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/field_keys.h"
#include "engine/storage/pinned_cache.h"

namespace kavori {

namespace {

using TRecordRef = TPinnedRef<TDataFile, TRecord, &TDataFile::ReleaseRecord>;

}  // namespace

// ---- Adding and deleting indexes ------------------------------------------------------------------

void TDataCursor::AddIndex(const uint8_t* definition, bool progress) {
    TIndexDescImage desc{};
    std::memcpy(desc.data(), definition, kIndexDescSize);
    if (desc[kIdxDescTemporaryOfs] == 0) {
        CheckExclusive();
        CheckWritable();
    }
    const std::string name = IndexDescName(desc.data());
    // Every key field with its null byte; a key that is not unique ends with the record id.
    uint32_t keyLength = 0;
    uint8_t fieldCount = 0;
    for (int i = 0; i < kMaxIndexKeyFields; ++i) {
        const uint16_t fieldNo = IndexDescField(desc.data(), i);
        if (fieldNo == 0) break;
        TFieldDescImage field{};
        if (!FindTableFieldDesc(fieldNo, field.data())) {
            RaiseCursorError(KAVORI_INVALIDIDXDESC, std::to_string(fieldNo), name);
        }
        keyLength += GetFieldKeySize(field.data()) + 1u;
        ++fieldCount;
    }
    if (keyLength == 0 || keyLength > static_cast<uint32_t>(kMaxKeySegmentBytes)) {
        RaiseCursorError(KAVORI_INVALIDKEY, {}, name);
    }
    if (desc[kIdxDescUniqueOfs] == 0) keyLength += 4;
    SetIndexDescWord(desc.data(), kIdxDescKeyLengthOfs, static_cast<uint16_t>(keyLength));
    desc[kIdxDescFieldCountOfs] = fieldCount;
    if (IsRemote()) return AddIndexRemote(desc.data(), progress);

    BeginWrite();
    TFirstFailure failure;
    failure.Run([&] {
        SharedTable->AddIndexDesc(desc.data());
        const uint8_t indexNo = GetIndexCount();
        const uint8_t previous = ActiveIndexNo;
        TFirstFailure building;
        building.Run([&] { AddIndexKeys(indexNo); });
        building.Run([&] { SelectIndex(previous); });
        // A failure leaves the table as it was: the new index's pages freed, its descriptor removed.
        if (building.Failed()) building.Run([&] { DropIndex(indexNo, true); });
        building.Rethrow();
        FlushBuffers(false, false, false, true, false);
    });
    failure.Run([&] { EndWrite(); });
    failure.Rethrow();
    SetToBegin();
}

void TDataCursor::WalkPhysicalRecords(const std::function<void(int32_t, const uint8_t*)>& visit) {
    // The total is read again for each record; the records come with forward read-ahead.
    for (int32_t recordNo = 1; recordNo <= GetPhysicalRecordTotal(); ++recordNo) {
        TRecordRef record(SharedTable->DataFile());
        TRecord* r = nullptr;
        const bool fetched = SharedTable->GetRecord(this, recordNo, true, false, true, r);
        assert(fetched);
        (void)fetched;
        record.Reset(r);
        visit(recordNo, r->GetBuffer());
    }
}

void TDataCursor::AddIndexKeys(uint8_t indexNo) {
    if (GetTableRecordCount() == 0) return;
    SelectIndex(indexNo);
    const uint16_t interval = GetProgressInterval();
    uint16_t reported = 0;
    uint8_t key[kKeyBufferSize] = {};
    // Every slot of the table, whatever the cursor's view holds; the total is read again for each
    // record.
    WalkPhysicalRecords([&](int32_t recordNo, const uint8_t* image) {
        if (image[0] == 0) {
            BuildKey(image, key, image);
            // A unique index over equal keys is refused: no record is given up for it.
            if (IsDuplicateKey(key)) RaiseKeyViolation();
            AddKey(key, recordNo);
        }
        const auto percent = static_cast<uint16_t>(int64_t{recordNo} * 100 / GetPhysicalRecordTotal());
        if (percent >= reported + interval) {
            DoIndexProgress(percent);
            reported = percent;
        }
    });
    if (reported != 100) DoIndexProgress(100);
}

void TDataCursor::DeleteIndex(std::string_view name, bool removeDescriptor) {
    if (IsRemote()) return DeleteIndexRemote(name, removeDescriptor);
    CheckExclusive();
    CheckWritable();
    const int indexNo = SharedTable->IndexFile().FindIndex(name);
    if (indexNo < 0) RaiseCursorError(KAVORI_INVALIDINDEXNAME, {}, name);
    DropIndex(static_cast<uint8_t>(indexNo), removeDescriptor);
    SetIndexName("");
    SetToBegin();
}

void TDataCursor::DeleteIndexByNumber(uint8_t indexNo, bool removeDescriptor) {
    CheckExclusive();
    CheckWritable();
    assert(indexNo <= GetIndexCount());
    DropIndex(indexNo, removeDescriptor);
}

void TDataCursor::DropIndex(uint8_t indexNo, bool removeDescriptor) {
    if (SharedTable->IndexFile().GetRootPageNo(indexNo) > 0) {
        const uint8_t previous = ActiveIndexNo;
        TFirstFailure failure;
        failure.Run([&] {
            SelectIndex(indexNo);
            FreeIndexPages();
        });
        failure.Run([&] { SelectIndex(previous); });
        failure.Rethrow();
    }
    SharedTable->DeleteIndexDesc(indexNo, removeDescriptor);
}

void TDataCursor::FreeIndexPages() {
    assert(SharedTable != nullptr);
    SharedTable->IndexFile().FreeTree(*this);
}

// ---- The record status index ----------------------------------------------------------------------

int32_t TDataCursor::AddRecordStatusKeys() {
    assert(ActiveIndexNo == kRecordStatusIndex);
    int32_t active = 0;
    uint8_t key[kKeyBufferSize] = {};
    // Free slots get their keys too, with the deleted status.
    WalkPhysicalRecords([&](int32_t recordNo, const uint8_t* image) {
        if (image[0] == 0) ++active;
        BuildRecordIdKey(image, key, image);
        AddKey(key, recordNo);
    });
    return active;
}

void TDataCursor::RebuildSystemIndex() {
    BeginWrite();
    const uint8_t previous = ActiveIndexNo;
    TFirstFailure failure;
    failure.Run([&] {
        SetInsertionOrdered(true);
        SelectIndex(kRecordStatusIndex);
        SharedTable->SetRecordCount(AddRecordStatusKeys());
    });
    // Also when the rebuild failed: the buffers go out and the write lock goes.
    failure.Run([&] { FlushBuffers(true, false, false, true, false); });
    failure.Run([&] { SelectIndex(previous); });
    failure.Run([&] { EndWrite(); });
    failure.Rethrow();
}

void TDataCursor::SortRecords(std::span<const TFieldDescImage> sortFields, bool caseInsensitive, bool distinct,
                              const TSortCallbacks& callbacks, int32_t recordLimit) {
    CheckExclusive();
    if (!HasNoPrimaryIndex() || GetIndexCount() > 0) return;
    [[maybe_unused]] const TSortResult result = SharedTable->SortToTemp(sortFields, caseInsensitive, distinct, callbacks, recordLimit);
    // The sort numbers the records it wrote from 1 with new record ids and drops the rest: the
    // record status index and the record count are made again from what it wrote.
    const uint8_t previous = ActiveIndexNo;
    TFirstFailure failure;
    failure.Run([&] {
        SelectIndex(kRecordStatusIndex);
        FreeIndexPages();
        SharedTable->SetRecordCount(AddRecordStatusKeys());
        assert(GetTableRecordCount() == result.OutputCount);
    });
    failure.Run([&] { SelectIndex(previous); });
    failure.Rethrow();
    FlushBuffers(false, false, true, true, false);
    UpdateNavigation();
    SetToBegin();
}

void TDataCursor::RemoveKeyViolationRecord(const uint8_t* record, uint8_t indexNo) {
    std::array<bool, kIndexSlotCount> skipped{};
    skipped[indexNo] = true;
    RemoveKeyViolationRecord(record, skipped);
}

void TDataCursor::RemoveKeyViolationRecord(const uint8_t* record, const std::array<bool, kIndexSlotCount>& skipped) {
    const int32_t recordNo = GetBufferRecordNumber(record);
    const uint8_t previous = ActiveIndexNo;
    TFirstFailure failure;
    failure.Run([&] {
        uint8_t key[kKeyBufferSize] = {};
        std::vector<uint8_t> indexes;
        if (!HasNoPrimaryIndex()) indexes.push_back(0);
        for (uint8_t i = 1; i <= GetIndexCount(); ++i) indexes.push_back(i);
        for (const uint8_t i : indexes) {
            if (skipped[i]) continue;
            SelectIndex(i);
            BuildKey(record, key, record);
            DeleteKey(key);
        }
        SelectIndex(kRecordStatusIndex);
        uint8_t deletedKey[kKeyBufferSize] = {};
        BuildRecordIdKey(record, key, record);
        // The status key takes only the status byte from its first argument.
        const uint8_t deletedStatus = 1;
        BuildRecordIdKey(&deletedStatus, deletedKey, record);
        ReplaceKey(key, deletedKey, recordNo);
        DecRecordCount();
        // Its BLOBs are emptied and its words deleted, on a copy of the record.
        std::vector<uint8_t> posted(record, record + CursorRecordSize);
        if (GetBlobFieldCount() > 0) {
            EmptyBlobFields(posted.data());
            if (!skipped[kSysTextSlot]) DeleteRecordTextWords(posted.data());
            StampBlobIds(posted.data(), true);
            WriteModifiedBlobs();
            CopyBlobFields(posted.data(), true);
            FreeAllBlobs(false);
        } else if (!skipped[kSysTextSlot]) {
            DeleteRecordTextWords(posted.data());
        }
        TRecordRef stored(SharedTable->DataFile());
        TRecord* r = nullptr;
        const bool fetched = SharedTable->GetRecord(this, recordNo, false, false, true, r);
        assert(fetched);
        (void)fetched;
        stored.Reset(r);
        r->SetFieldData(posted.data());
        FreeRecord(r);
    });
    failure.Run([&] { SelectIndex(previous); });
    failure.Rethrow();
}

}  // namespace kavori
