// Searching and maintaining the B-tree of the cursor's active index, counting and scanning key
// ranges, and the bitmap of the table's active records.
//
// Finding, adding and removing keys and walking a range go through the index file's descents; the
// counted seeks of the range counts read the key counts of the branch pages on their way down.
#include <cassert>
#include <cstring>

#include "engine/core/data_cursor.h"
#include "engine/core/cursor_positioning.h"
#include "engine/core/records_bitmap.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/field_keys.h"

namespace kavori {

// ---- Descent ------------------------------------------------------------------------------------------
//
// Searches and maintenance go through the index file's descents. Every caller holds the table's
// lock, so no other process can change the index under a descent.

bool TDataCursor::FindIndexKey(const uint8_t* key) {
    assert(SharedTable != nullptr);
    const TDescent result = SharedTable->IndexFile().FindKey(*this, key);
    assert(result != TDescent::Changed);
    return result == TDescent::Done;
}

bool TDataCursor::IsDuplicateKey(const uint8_t* key) {
    const bool searched =
        ActiveIndexDesc.Unique || ActiveIndexNo == kRecordStatusIndex || ActiveIndexNo == kFullTextIndex;
    return searched && FindIndexKey(key);
}

void TDataCursor::AddKey(const uint8_t* key, int32_t recordNo) {
    assert(SharedTable != nullptr);
    const TDescent result = SharedTable->IndexFile().AddKey(*this, key, recordNo);
    assert(result == TDescent::Done);
    (void)result;
}

void TDataCursor::DeleteKey(const uint8_t* key) {
    assert(SharedTable != nullptr);
    const TDescent result = SharedTable->IndexFile().DeleteKey(*this, key);
    assert(result != TDescent::Changed);
    if (result != TDescent::Done) RaiseCursorError(KAVORI_INDEXCORRUPT, {}, ActiveIndexDesc.Name);
}

void TDataCursor::ReplaceKey(const uint8_t* oldKey, const uint8_t* newKey, int32_t recordNo) {
    DeleteKey(oldKey);
    AddKey(newKey, recordNo);
}

// ---- Key ranges -----------------------------------------------------------------------------------------

int32_t TDataCursor::PositionAtOrAfter(const uint8_t* key) {
    return Restarting([&]() -> int32_t {
        TSpot spot(SharedTable->IndexFile());
        if (!Descend(spot, key, TLeafSearch::RangeStart)) return 0;
        int32_t visited = 1;
        // Every key of this leaf lies below: the first key of the next leaf is the one.
        if (CompareKeys(spot.Key(), key, ActiveIndexDesc.KeyLength) < 0 && !StepEntry(spot, true, visited)) return 0;
        return static_cast<int32_t>(spot.KeyNo);
    });
}

int32_t TDataCursor::PositionAtOrBefore(const uint8_t* key) {
    return Restarting([&]() -> int32_t {
        TSpot spot(SharedTable->IndexFile());
        if (!Descend(spot, key, TLeafSearch::RangeEnd)) return 0;
        // Above the key only when it lies below the whole leaf: the key before it is the one.
        const bool above = CompareKeys(spot.Key(), key, ActiveIndexDesc.KeyLength) > 0;
        return static_cast<int32_t>(above ? spot.KeyNo - 1 : spot.KeyNo);
    });
}

int32_t TDataCursor::CountKeysInRange(const uint8_t* start, const uint8_t* end) {
    if (CompareKeys(start, end, ActiveIndexDesc.KeyLength) > 0) return 0;
    const int32_t first = PositionAtOrAfter(start);
    const int32_t last = PositionAtOrBefore(end);
    if (first <= 0 || last <= 0 || last < first) return 0;
    return last - first + 1;
}

void TDataCursor::AddKeyRangeToBitmap(const uint8_t* start, const uint8_t* end, TRecordsBitmap& bitmap) {
    bitmap.ClearAll();
    if (CompareKeys(start, end, ActiveIndexDesc.KeyLength) > 0) return;
    const uint16_t length = ActiveIndexDesc.KeyLength;
    bool outside = false;
    const TDescent result =
        SharedTable->IndexFile().WalkKeys(*this, start, [&](const uint8_t* key, int32_t recordNo) {
            if (CompareKeys(key, end, length) > 0) return false;
            // A key of a record the table does not have comes from a damaged page.
            outside = recordNo < 1 || recordNo > bitmap.RecordCount();
            if (!outside) bitmap.SetBit(recordNo);
            return !outside;
        });
    if (result == TDescent::Changed) RaiseRestart();
    if (outside) RaiseCursorError(KAVORI_INDEXCORRUPT, {}, ActiveIndexDesc.Name);
}

void TDataCursor::BuildLiveBitmap(TRecordsBitmap& bitmap) {
    if (&bitmap != LiveBitmap || IsRemote()) return FillLiveBitmap(bitmap);
    TLiveStamp stamp{SharedTable,
                     SharedTable->GetChangeMark(),
                     SharedTable->GetRollbackCount(),
                     GetPhysicalRecordTotal(),
                     GetTableRecordCount(),
                     bitmap.Version()};
    if (LiveStamp == stamp) return;
    LiveStamp.reset();
    FillLiveBitmap(bitmap);
    // The stamp goes with the bits once they are all in place.
    stamp.Version = bitmap.Version();
    LiveStamp = stamp;
}

void TDataCursor::FillLiveBitmap(TRecordsBitmap& bitmap) {
    const int32_t total = GetPhysicalRecordTotal();
    bitmap.SetRecordCount(total);
    if (GetTableRecordCount() == total) {
        bitmap.SetAll();
        return;
    }
    const uint8_t previous = ActiveIndexNo;
    struct TRestoreIndex {
        TDataCursor& Cursor;
        uint8_t Index;
        ~TRestoreIndex() { Cursor.SelectIndex(Index); }
    } restore{*this, previous};
    SelectIndex(kRecordStatusIndex);
    // The deleted slots: status 1 with every record id.
    uint8_t start[kKeyBufferSize] = {1, 0, 0, 0, 0};
    uint8_t end[kKeyBufferSize] = {1, 255, 255, 255, 255};
    AddKeyRangeToBitmap(start, end, bitmap);
    bitmap.Invert();
}

}  // namespace kavori
