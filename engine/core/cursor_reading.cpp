// The cursor's read bracket and change detection, bookmarks, and the reading operations.
#include <algorithm>
#include <array>
#include <cassert>
#include <cstring>
#include <vector>

#include "engine/core/cursor_descs.h"
#include "engine/core/cursor_positioning.h"
#include "engine/core/data_cursor.h"
#include "engine/core/records_bitmap.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/index_page.h"

namespace kavori {

using namespace cursordesc;

namespace {

// Every read of the session's tables takes the read lock (no read-ahead is trusted).
bool StrictReads(const TDataTable& table) {
    const TDataSession* session = table.Session();
    return session != nullptr && session->StrictChangeDetection;
}

}  // namespace

// ---- Read bracket and change detection -------------------------------------------------------------

bool TDataCursor::BeginRead() {
    if (TakesNoTableLocks()) return false;
    TBookmarkImage bookmark{};
    GetBookmark(bookmark.data());
    const bool reread = SharedTable->ReadLock();
    if (!reread && !HasTableChanged()) return false;
    PendingBookmark.assign(bookmark.begin(), bookmark.end());
    // The lock stays held, so the rest of the caller's operation reads what it found.
    Resynchronise();
    return true;
}

void TDataCursor::EndRead() {
    if (TakesNoTableLocks()) return;
    SharedTable->ReadUnlock();
}

bool TDataCursor::BeginReadAlt() {
    if (TakesNoTableLocks()) return false;
    TBookmarkImage bookmark{};
    GetBookmark(bookmark.data());
    const bool reread = SharedTable->AltReadLock();
    if (!reread && !HasTableChanged()) return false;
    PendingBookmark.assign(bookmark.begin(), bookmark.end());
    Resynchronise();
    return true;
}

bool TDataCursor::BeginTrustedRead() {
    if (TakesNoTableLocks()) return false;
    if (SharedTable->Settings().StrictChangeDetection || HasTableChanged()) return false;
    return SharedTable->TrustCachedReads();
}

void TDataCursor::EndReadAlt() {
    if (TakesNoTableLocks()) return;
    SharedTable->AltReadUnlock();
}

bool TDataCursor::ResyncIfChanged() {
    if (!HasTableChanged()) return false;
    PendingBookmark = GetBookmark();
    Resynchronise();
    return true;
}

void TDataCursor::SyncWithTable() {
    if (SharedTable->Settings().StrictChangeDetection) {
        if (BeginRead()) return;
    } else if (ResyncIfChanged()) {
        return;
    }
    if (PositionStale) {
        // This cursor's own change moved keys under its leaf copy: back to the record the change
        // left current (the new, changed or deleted one), found by its key.
        PendingBookmark.assign(std::max<size_t>(GetKeyLength(), kKeyBufferSize), 0);
        if (IsRecordNumberOrder())
            StoreLE<int32_t>(PendingBookmark.data(), CurrentRecordNo);
        else
            BuildKey(GetCurrentRecordBuffer(), PendingBookmark.data(), GetCurrentRecordBuffer());
        const bool deleted = DeletedStale;
        const std::vector<uint8_t> stale = PendingBookmark;
        if (Filling) {
            // A fill leaves the view to its end: built anew here.
            Resynchronise();
        } else {
            // The change brought the view up to date itself (rebuilding it here would walk the
            // whole index once per changed record of a loop that deletes as it reads).
            PositionStale = false;
            DeletedStale = false;
            ReturnTo(stale.data());
        }
        // A deleted record's key finds the record after it; the cursor goes back to where the
        // deleted record stood, so that the next read gives the record after it.
        if (deleted && !AtBeginning && !AtEnd && CompareBookmarks(GetBookmark().data(), stale.data()) > 0) {
            MoveBy(-1);
            LoadCurrentRecord(1);
        }
    }
}

void TDataCursor::Refresh() {
    if (IsRemote()) return RefreshRemote();
    Bracketed(
        [] {},
        [&] {
            if (!BeginRead()) {
                PendingBookmark = GetBookmark();
                Resynchronise();
            }
        });
}

// ---- Bookmarks -------------------------------------------------------------------------------------------

void TDataCursor::GetBookmark(uint8_t* bookmark) const {
    if (IsRemote()) return GetBookmarkRemote(bookmark);
    if (IsRecordNumberOrder()) {
        StoreLE<int32_t>(bookmark, CurrentRecordNo);
        return;
    }
    const uint8_t* key = GetCurrentKey();
    if (key != nullptr)
        std::memcpy(bookmark, key, ActiveIndexDesc.KeyLength);
    else
        std::memset(bookmark, 0, ActiveIndexDesc.KeyLength);
}

static_assert(kMaxKeyLength <= kKeyBufferSize, "a bookmark image holds any key");

std::vector<uint8_t> TDataCursor::GetBookmark() const {
    TBookmarkImage bookmark{};
    GetBookmark(bookmark.data());
    return {bookmark.begin(), bookmark.end()};
}

int TDataCursor::CompareBookmarks(const uint8_t* bookmarkA, const uint8_t* bookmarkB) {
    if (IsRecordNumberOrder()) {
        const int32_t a = LoadLE<int32_t>(bookmarkA);
        const int32_t b = LoadLE<int32_t>(bookmarkB);
        return (a > b) - (a < b);
    }
    return CompareKeys(bookmarkA, bookmarkB, ActiveIndexDesc.KeyLength);
}

bool TDataCursor::SetToBookmark(const uint8_t* bookmark, bool keepCrack, bool alreadySynchronised) {
    if (IsRemote()) return SetToBookmarkRemote(bookmark, keepCrack, alreadySynchronised);
    // Copied first: the bookmark may be the cursor's own current key.
    std::vector<uint8_t> wanted(bookmark, bookmark + GetKeyLength());
    wanted.resize(std::max<size_t>(wanted.size(), kKeyBufferSize), 0);
    return Bracketed(
        [&] {
            if (!alreadySynchronised) SyncWithTable();
        },
        [&] {
            PositionThenLoad([&] { GoToBookmark(wanted.data(), keepCrack); });
            bool found = keepCrack;
            if (!found && !AtBeginning && !AtEnd) found = CompareBookmarks(wanted.data(), GetBookmark().data()) == 0;
            return found;
        });
}

uint16_t TDataCursor::SetToCursor(TDataCursor& other) {
    if (IsRemote()) return SetToCursorRemote(other);
    return WithinRead([&]() -> uint16_t {
        return PositionThenLoad([&]() -> uint16_t {
            if (IsRecordNumberOrder()) {
                const int32_t recordNo = other.GetRecordNumber();
                PositionOnRecord(recordNo);
                return CurrentRecordNo != recordNo || GetRecordCount() == 0 ? KAVORI_RECNOTFOUND : 0;
            }
            uint8_t key[kKeyBufferSize] = {};
            BuildKey(other.GetCurrentRecordBuffer(), key, other.GetCurrentRecordBuffer());
            return SeekKey(key, false, false) ? 0 : KAVORI_RECNOTFOUND;
        });
    });
}

// ---- Reading -------------------------------------------------------------------------------------------

void TDataCursor::LoadCurrentRecord(int direction) {
    // Another process changed the table: back to this record under the read lock, which loads it
    // again.
    if (!TryLoadCurrentRecord(direction)) Resynchronise();
}

bool TDataCursor::TryLoadCurrentRecord(int direction) {
    assert(RestartDepth == 0);
    RecordCopy->SetRecordSize(CursorRecordSize);
    uint8_t* buffer = RecordCopy->GetBuffer();
    const int32_t recordNo = GetRecordNumber();
    if (recordNo == 0) {
        std::memset(buffer, 0, CursorRecordSize);
        return true;
    }
    TRecord* record = nullptr;
    if (!SharedTable->GetRecord(this, recordNo, direction != 0, !IsRecordNumberOrder(), direction == 1, record)) {
        return false;
    }
    TakeRecordImage(record->GetBuffer());
    SharedTable->ReleaseRecord(record);
    EvaluateFieldExpressions(buffer);
    return true;
}

void TDataCursor::TakeRecordImage(const uint8_t* image) {
    RecordCopy->SetRecordSize(CursorRecordSize);
    uint8_t* buffer = RecordCopy->GetBuffer();
    const uint16_t stored = std::min(SharedTable->GetRecordSize(), CursorRecordSize);
    std::memcpy(buffer, image, stored);
    std::memset(buffer + stored, 0, CursorRecordSize - stored);
}

// ---- Reading ahead in physical order -----------------------------------------------------------------
//
// A view in record number order is read forward from blocks of records read in physical order past
// the cache, each block a read-ahead's worth of records under one read check, as a read-ahead
// through the cache is. The records of a block hold while the data file's content stamp is the one
// they were read under and this cursor has taken in every change of the table; anything else
// (another process's change, a write of this process, a move of this cursor off the records read)
// sends the read the long way, which finds the change and reads the block again.

bool TDataCursor::NextScannedRecord(uint8_t* record) {
    if (ScanAhead.Count == 0 || AtBeginning || AtEnd || PositionStale || !IsRecordNumberOrder()) return false;
    if (ScanAhead.Stamp != SharedTable->DataFile().ContentStamp() || HasTableChanged() || StrictReads(*SharedTable))
        return false;
    // As MoveBy(1) from a record of the view, when the next one is among the records read.
    int32_t position = CurrentRecordNo;
    int32_t keyNo = CurrentKeyNumber;
    if (!NavigationBitmap->IsSet(position) || !NavigationBitmap->FindNext(position, 1, keyNo)) return false;
    if (position < ScanAhead.First || position - ScanAhead.First >= ScanAhead.Count) return false;
    const size_t size = SharedTable->GetRecordSize();
    const auto image = [&](int32_t at) {
        return ScanAhead.Images.data() + static_cast<size_t>(at - ScanAhead.First) * size;
    };
    // The stored image is the record as the caller would read it when the cursor adds and
    // computes no field.
    if (ScanSkip != nullptr && !AnyComputedFields && size == CursorRecordSize) {
        int32_t skipped = 0;
        while (skipped < ScanSkip->Most && !ScanSkip->Test(ScanSkip->Owner, image(position))) {
            int32_t next = position;
            int32_t nextKeyNo = keyNo;
            if (!NavigationBitmap->FindNext(next, 1, nextKeyNo) || next - ScanAhead.First >= ScanAhead.Count) break;
            position = next;
            keyNo = nextKeyNo;
            ++skipped;
        }
        ScanSkip->Skipped += skipped;
    }
    Bracketed([] {},
              [&] {
                  CurrentRecordNo = position;
                  CurrentKeyNumber = keyNo;
                  TakeRecordImage(image(position));
                  EvaluateFieldExpressions(RecordCopy->GetBuffer());
                  if (record != nullptr) CopyCurrentRecord(record);
              });
    return true;
}

void TDataCursor::LoadScannedRecord() {
    assert(RestartDepth == 0);
    TDataFile& file = SharedTable->DataFile();
    const int32_t recordNo = GetRecordNumber();
    const int32_t size = file.GetRecordSize();
    if (recordNo <= 0 || recordNo >= file.GetNextRecordNo() || size == 0 || StrictReads(*SharedTable)) {
        ScanAhead.Count = 0;
        LoadCurrentRecord(1);
        return;
    }
    const bool inBlock = recordNo >= ScanAhead.First && recordNo - ScanAhead.First < ScanAhead.Count;
    if (ScanAhead.Stamp != file.ContentStamp() || !inBlock) {
        // A block outdated before it was read to its end (a loop that writes as it reads) leaves
        // the next block's worth of records to the cache, whose read-ahead this process's writes
        // keep current.
        if (inBlock) ScanAhead.CacheReads = std::max(kScanBlockBytes / size, 1);
        ScanAhead.Count = 0;
        if (ScanAhead.CacheReads > 0) {
            --ScanAhead.CacheReads;
            LoadCurrentRecord(1);
            return;
        }
        // As many records as a read-ahead through the cache takes under one read check, so another
        // process's change is seen as soon as it would be there; in a statement's run as many as
        // a filter's pass reads under one check.
        const int32_t wanted = ScanAhead.StatementBlocks ? std::max(kScanBlockBytes / size, 1) : file.GetReadAheadCount();
        const int32_t count = std::min(wanted, file.GetNextRecordNo() - recordNo);
        if (!file.ReadScanBlock(this, recordNo, count, ScanAhead.Images)) {
            // Another process changed the table: back to this record under the read lock, which
            // loads it again.
            Resynchronise();
            return;
        }
        ScanAhead.First = recordNo;
        ScanAhead.Count = static_cast<int32_t>(ScanAhead.Images.size() / static_cast<size_t>(size));
        ScanAhead.Stamp = file.ContentStamp();
    }
    TakeRecordImage(ScanAhead.Images.data() + static_cast<size_t>(recordNo - ScanAhead.First) * static_cast<size_t>(size));
    EvaluateFieldExpressions(RecordCopy->GetBuffer());
}

void TDataCursor::CopyCurrentRecord(uint8_t* record) const {
    std::memcpy(record, GetCurrentRecordBuffer(), CursorRecordSize);
}

uint16_t TDataCursor::GetCurrentRecord(uint8_t* record, bool lock) {
    if (IsRemote()) return GetCurrentRecordRemote(record, lock);
    return WithinRead([&]() -> uint16_t {
        uint16_t result = 0;
        if (AtBeginning && AtEnd)
            result = KAVORI_NOCURRREC;
        else if (AtBeginning)
            result = KAVORI_BOF;
        else if (AtEnd)
            result = KAVORI_EOF;
        if (result != 0) {
            // No record to lock or read.
            if (record != nullptr) ClearRecordBuffer(record);
            return result;
        }
        if (lock && record != nullptr) {
            const bool optimistic = Session() != nullptr && Session()->LockProtocol == lpOptimistic;
            if (!optimistic) {
                const int32_t recordNo = ExclusiveOption ? 0 : GetRecordNumber();
                // Re-reads the record when the table changed.
                LockCurrentRecord(0);
                if (!ExclusiveOption && !RecordCopy->SameData(record)) {
                    UnlockCurrentRecord(recordNo, false);
                    RaiseCursorError(KAVORI_KEYORRECDELETED);
                }
            } else if (!RecordCopy->SameData(record)) {
                RaiseCursorError(KAVORI_KEYORRECDELETED);
            }
        }
        LoadCurrentRecord(1);
        if (record != nullptr) CopyCurrentRecord(record);
        return 0;
    });
}

uint16_t TDataCursor::GetNextRecord(uint8_t* record) {
    if (IsRemote()) return StepRemote(REQUEST_GETNEXTRECORD, record);
    if (NextScannedRecord(record)) return 0;
    // Taken before the read bracket: another cursor may have deleted the record the cursor stands
    // on, and catching up with the table then finds the record after its key.
    const TStepStart start = StepStartHere();
    return WithinRead([&]() -> uint16_t {
        if (!IsRecordNumberOrder()) return StepInKeyOrder(true, record, start);
        if (AtBeginning)
            GoToFirst();
        else if (StepMoves(start, true))
            MoveBy(1);
        if (AtEnd) {
            if (record != nullptr) ClearRecordBuffer(record);
            return KAVORI_EOF;
        }
        LoadScannedRecord();
        if (record != nullptr) CopyCurrentRecord(record);
        return 0;
    });
}

uint16_t TDataCursor::GetPriorRecord(uint8_t* record) {
    if (IsRemote()) return StepRemote(REQUEST_GETPRIORRECORD, record);
    return WithinRead([&]() -> uint16_t {
        if (!IsRecordNumberOrder()) return StepInKeyOrder(false, record, TStepStart{});
        if (AtEnd)
            GoToLast();
        else
            MoveBy(-1);
        if (AtBeginning) {
            if (record != nullptr) ClearRecordBuffer(record);
            return KAVORI_BOF;
        }
        LoadCurrentRecord(2);
        if (record != nullptr) CopyCurrentRecord(record);
        return 0;
    });
}

TDataCursor::TStepStart TDataCursor::StepStartHere() const {
    TStepStart start;
    start.OnRecord = !AtBeginning && !AtEnd && !PositionStale;
    GetBookmark(start.Bookmark.data());
    return start;
}

bool TDataCursor::StepMoves(const TStepStart& start, bool forward) {
    if (!forward || !start.OnRecord || AtBeginning || AtEnd) return true;
    std::array<uint8_t, kKeyBufferSize> here;  // GetBookmark writes every byte compared
    GetBookmark(here.data());
    return CompareBookmarks(here.data(), start.Bookmark.data()) <= 0;
}

uint16_t TDataCursor::StepInKeyOrder(bool forward, uint8_t* record, TStepStart start) {
    // A step runs again from its start after the record read found the table changed (see
    // PositionThenLoad); a start that is no record is the cursor's place now, after the read
    // bracket took in the table.
    if (!start.OnRecord) start = StepStartHere();
    bool again = false;
    const bool pastEnd = PositionThenLoad(
        [&] {
            if (again) GoToBookmark(start.Bookmark.data(), true);
            again = true;
            if (StepMoves(start, forward)) {
                if (forward ? AtBeginning : AtEnd)
                    forward ? GoToFirst() : GoToLast();
                else
                    MoveBy(forward ? 1 : -1);
            }
            return forward ? AtEnd : AtBeginning;
        },
        forward ? 1 : 2);
    if (pastEnd) {
        if (record != nullptr) ClearRecordBuffer(record);
        return forward ? KAVORI_EOF : KAVORI_BOF;
    }
    if (record != nullptr) CopyCurrentRecord(record);
    return 0;
}

uint16_t TDataCursor::ReadRecordBlock(int32_t& count, uint8_t* records) {
    if (IsRemote()) return ReadRecordBlockRemote(count, records);
    const int32_t wanted = count;
    uint16_t result = 0;
    for (int32_t i = 0; i < wanted; ++i) {
        result = GetNextRecord(records + static_cast<size_t>(i) * CursorRecordSize);
        if (result != 0) {
            count = i;
            return result;
        }
    }
    return result;
}

uint16_t TDataCursor::CloneCurrentRecord(uint8_t* record) {
    if (IsRemote()) return CloneCurrentRecordRemote(record);
    return WithinRead([&]() -> uint16_t {
        if (AtBeginning && AtEnd) return KAVORI_NOCURRREC;
        LoadCurrentRecord(1);
        ClearRecordBuffer(record);
        const uint8_t* current = GetCurrentRecordBuffer();
        std::vector<uint8_t> value(CursorRecordSize + 8u, 0);
        for (uint16_t n = 1; n <= FieldCount(); ++n) {
            bool isNull = true;
            GetField(n, current, isNull, value.data());
            if (isNull) continue;
            if (Fields[n - 1].Desc[kFieldDescTypeOfs] != ftBlob) {
                PutField(n, record, false, true, value.data());
                continue;
            }
            // A BLOB field gets a new BLOB of its own with the same bytes; a shared reference would
            // be freed twice.
            uint8_t* source = GetCurrentRecordBuffer();
            int64_t size = 0;
            CheckError(OpenBlob(n, source, TBlobBuffer::omRead, false, true, size), {});
            std::vector<uint8_t> bytes(static_cast<size_t>(size));
            int64_t count = 0;
            const uint16_t read = GetBlob(n, source, 0, bytes.data(), size, count, false);
            CheckError(FreeBlob(n, source, false), {});
            CheckError(read, {});
            CheckError(OpenBlob(n, record, TBlobBuffer::omWrite, false, true, size), {});
            CheckError(PutBlob(n, record, 0, bytes.data(), count, false), {});
        }
        if (SuppressingAutoInc) SetRecordId(GetRecordId(current), record);
        return 0;
    });
}

// ---- Read-ahead ------------------------------------------------------------------------------------------

int32_t TDataCursor::CountConsecutiveRecords(int32_t count, int direction) const {
    const bool forward = direction == 1;
    if (count < 1) return 0;
    if (!IsRecordNumberOrder()) {
        if (PageCopy == nullptr || EntryPosition < 1 || EntryPosition > PageCopy->Count) return 1;
        return PageCopy->CountSequentialLinks(count, forward, EntryPosition);
    }
    int32_t n = 1;
    int32_t recordNo = CurrentRecordNo;
    while (n < count) {
        recordNo += forward ? 1 : -1;
        if (recordNo < 1 || !NavigationBitmap->IsSet(recordNo)) break;
        ++n;
    }
    return n;
}

int32_t TDataCursor::ConsecutiveRecordCount(int32_t recordNo, bool forward, int32_t limit) {
    const int32_t following = CountConsecutiveRecords(limit, forward ? 1 : 2);
    if (following != 1 || IsRecordNumberOrder() || PageCopy == nullptr || EntryPosition < 1 ||
        EntryPosition > PageCopy->Count || PageCopy->GetEntryLink(EntryPosition) != recordNo) {
        return following;
    }
    // Rows added in the reverse of the index's order lie backwards on disk.
    int32_t n = 1;
    int32_t at = EntryPosition;
    int32_t link = recordNo;
    while (n < limit && link > 1) {
        at += forward ? 1 : -1;
        if (at < 1 || at > PageCopy->Count || PageCopy->GetEntryLink(at) != link - 1) break;
        --link;
        ++n;
    }
    return n > 1 ? -n : 1;
}

}  // namespace kavori
