// Changing records through a cursor: the write bracket, record locks for editing, validity checks,
// append, modify, cancel and delete, and writing the table's buffers.
//
// A change checks everything that can refuse it (values, locks, duplicate keys) before it changes
// anything. Once it has changed a key, each step records how to take itself back; when a later step
// fails, the steps taken are undone in reverse order, so the table never keeps keys of a record that
// was not written. Writing the buffers at the end is outside that: the change is complete in the
// caches by then and reaches the files with the next write.
#include <algorithm>
#include <array>
#include <cassert>
#include <cstddef>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "engine/core/cursor_descs.h"
#include "engine/core/cursor_filter.h"
#include "engine/core/cursor_positioning.h"
#include "engine/core/data_cursor.h"
#include "engine/core/records_bitmap.h"
#include "engine/expressions/value_convert.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/collation.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/field_keys.h"
#include "engine/storage/sql_format.h"
#include "engine/storage/utilities.h"
#include "platform/rtl/numbers.h"

namespace kavori {

using namespace cursordesc;

namespace {

// How to take back the steps of a change, run in reverse order when a later step fails. A change
// runs on every append, modify and delete: the steps of an ordinary one are kept in place, without
// a heap allocation each; a change of more indexes than that goes on in a list.
class TUndoLog {
public:
    TUndoLog() = default;
    TUndoLog(const TUndoLog&) = delete;
    TUndoLog& operator=(const TUndoLog&) = delete;
    ~TUndoLog() { Clear(); }

    template <class F>
    void Add(F step) {
        static_assert(sizeof(F) <= kStepBytes && alignof(F) <= alignof(std::max_align_t),
                      "an undo step keeps little: what it restores is referred to or small");
        if (Count == kInlineSteps) {
            More.emplace_back(std::move(step));
            return;
        }
        TSlot& slot = Inline[Count];
        new (slot.Bytes) F(std::move(step));
        slot.Call = [](void* f) { (*static_cast<F*>(f))(); };
        slot.Destroy = [](void* f) { static_cast<F*>(f)->~F(); };
        ++Count;
    }

    // Best effort: a step that fails does not keep the earlier ones from being undone, and the
    // change's own failure is the one reported.
    void Run() noexcept {
        for (auto it = More.rbegin(); it != More.rend(); ++it) Attempt([&] { (*it)(); });
        for (size_t n = Count; n > 0; --n) {
            TSlot& slot = Inline[n - 1];
            Attempt([&] { slot.Call(slot.Bytes); });
        }
        Clear();
    }

private:
    static constexpr size_t kInlineSteps = 8;
    static constexpr size_t kStepBytes = 64;
    struct TSlot {
        alignas(std::max_align_t) std::byte Bytes[kStepBytes];
        void (*Call)(void*);
        void (*Destroy)(void*);
    };

    template <class G>
    static void Attempt(G&& step) noexcept {
        try {
            step();
        } catch (...) {
        }
    }

    void Clear() noexcept {
        More.clear();
        for (size_t n = Count; n > 0; --n) Inline[n - 1].Destroy(Inline[n - 1].Bytes);
        Count = 0;
    }

    TSlot Inline[kInlineSteps];
    size_t Count = 0;
    std::vector<std::function<void()>> More;
};

template <class T>
T LoadValue(const uint8_t* p) {
    T value{};
    std::memcpy(&value, p, sizeof value);
    return value;
}

template <class T>
int CompareValues(T value, T limit) {
    return (value > limit) - (value < limit);
}

}  // namespace

// ---- Write bracket and record locks ----------------------------------------------------------------------

// Inside a transaction the table's transaction lock keeps every other writer out from its start,
// and every change waits in this process's buffers until the commit, which writes them under the
// write lock: readers elsewhere go on reading the files as the last commit left them. The changes
// of the transaction therefore take no write lock of their own.
bool TDataCursor::WritesUnderTransactionLock() const {
    return SharedTable->InTransaction() && SharedTable->HoldsTransactionLock();
}

void TDataCursor::BeginWrite() {
    if (ExclusiveOption || WithoutLocking) return;
    // Another writer changed the table since this cursor last looked: its view and record follow.
    const auto catchUp = [this](const std::vector<uint8_t>& bookmark) {
        if (TakeInTableChange()) ReturnTo(bookmark.data());
    };
    if (WritesUnderTransactionLock()) {
        // Another cursor of this process may have changed the table since this one last looked.
        if (HasTableChanged()) catchUp(GetBookmark());
        return;
    }
    const std::vector<uint8_t> bookmark = GetBookmark();
    const bool reread = SharedTable->WriteLock();
    if (reread || HasTableChanged()) catchUp(bookmark);
}

void TDataCursor::EndWrite() {
    if (ExclusiveOption || WithoutLocking || WritesUnderTransactionLock()) return;
    SharedTable->WriteUnlock();
}

void TDataCursor::LockCurrentRecord(int32_t recordNo) {
    if (IsRemote()) return LockCurrentRecordRemote(recordNo);
    if (ExclusiveOption || WithoutLocking) return;
    const std::vector<uint8_t> bookmark = GetBookmark();
    if (recordNo == 0) recordNo = GetRecordNumber();
    if (SharedTable->IsRecordHeld(recordNo)) RaiseCursorError(KAVORI_RECLOCKFAILED);
    const bool changed = SharedTable->LockRecord(recordNo);
    SharedTable->MarkRecordHeld(recordNo);
    LockedRecordNo = recordNo;
    // Compared and changed from here on is the stored record.
    if ((changed || HasTableChanged()) && TakeInTableChange()) ReturnTo(bookmark.data());
}

void TDataCursor::UnlockCurrentRecord(int32_t recordNo, bool localOnly) {
    if (IsRemote()) return UnlockCurrentRecordRemote(recordNo, localOnly);
    if (ExclusiveOption || WithoutLocking) return;
    // 0 is the record this cursor holds, whatever it stands on now.
    if (recordNo == 0) recordNo = LockedRecordNo;
    if (recordNo <= 0) return;
    SharedTable->ClearRecordHeld(recordNo);
    if (recordNo == LockedRecordNo) LockedRecordNo = 0;
    SharedTable->UnlockRecord(recordNo);
}

// ---- Validity checks --------------------------------------------------------------------------------------

bool TDataCursor::CheckFieldLimit(std::string_view limit, bool maximum, const uint8_t* desc, const uint8_t* value) {
    const std::string text(limit);
    int order = 0;
    switch (desc[kFieldDescTypeOfs]) {
        case ftString: {
            const char* chars = reinterpret_cast<const char*>(value);
            const std::string stored(chars, strnlen(chars, desc[kFieldDescPhysSizeOfs]));
            order = CompareTextLocale(LanguageId, SortId, stored, text, 0, false);
            break;
        }
        case ftDate:
            order = CompareValues(LoadValue<TStoredDate>(value), DateTimeToStoredDate(SQLStrToDate(text)));
            break;
        case ftInt16:
            order = CompareValues<int64_t>(LoadValue<int16_t>(value), rtl::StrToInt64(text));
            break;
        case ftInt32:
            order = CompareValues<int64_t>(LoadValue<int32_t>(value), rtl::StrToInt64(text));
            break;
        case ftUInt16:
            order = CompareValues<int64_t>(LoadValue<uint16_t>(value), rtl::StrToInt64(text));
            break;
        case ftFloat:
            order = CompareValues<long double>(LoadValue<double>(value), SQLStrToFloat(text));
            break;
        case ftBCD:
            order = CompareValues(BCDToCurrValue(value), SQLStrToCurr(text));
            break;
        case ftTime:
            order = CompareValues(LoadValue<TStoredTime>(value), DateTimeToStoredTime(SQLStrToTime(text)));
            break;
        case ftTimeStamp:
            order = CompareValues(LoadValue<TStoredTimeStamp>(value),
                                  DateTimeToStoredTimeStamp(SQLStrToDateTime(text)));
            break;
        case ftInt64:
            order = CompareValues(LoadValue<int64_t>(value), rtl::StrToInt64(text));
            break;
        default:
            return true;
    }
    return maximum ? order <= 0 : order >= 0;
}

void TDataCursor::CheckRecordValues(const uint8_t* record) {
    if (!AnyValidityChecks) return;
    const uint16_t count = GetFieldCount();
    std::vector<uint8_t> value(256, 0);
    for (uint16_t n = 1; n <= count; ++n) {
        TFieldDescImage desc{};
        if (!SharedTable->GetFieldDesc(n, desc.data())) continue;
        const std::string minimum = SlotText(&desc[fdMinValue], kMaxFieldTextLength);
        const std::string maximum = SlotText(&desc[fdMaxValue], kMaxFieldTextLength);
        if (desc[fdRequired] == 0 && minimum.empty() && maximum.empty()) continue;
        bool isNull = true;
        value.assign(std::max<size_t>(desc[kFieldDescPhysSizeOfs], 8) + 1, 0);
        ReadFieldValue(desc.data(), record, isNull, value.data());
        const std::string name = FieldName(desc.data());
        if (desc[fdRequired] != 0 && isNull) RaiseCursorError(KAVORI_REQDERR, name);
        if (!minimum.empty() && !CheckFieldLimit(minimum, false, desc.data(), value.data()))
            RaiseCursorError(KAVORI_MINVALERR, name);
        if (!maximum.empty() && !CheckFieldLimit(maximum, true, desc.data(), value.data()))
            RaiseCursorError(KAVORI_MAXVALERR, name);
    }
}

// ---- Append, modify, cancel, delete --------------------------------------------------------------------------

size_t TDataCursor::ListRecordIndexes(std::array<uint8_t, kIndexSlotCount>& indexes) {
    size_t count = 0;
    if (!HasNoPrimaryIndex()) indexes[count++] = 0;
    for (uint8_t i = 1; i <= GetIndexCount(); ++i) indexes[count++] = i;
    if (RecordKeys.size() < count * kKeyBufferSize) RecordKeys.resize(count * kKeyBufferSize);
    return count;
}

void TDataCursor::AppendRecord(uint8_t* record, bool reposition) {
    if (IsRemote()) return PostRemote(REQUEST_APPENDRECORD, record, nullptr, reposition);
    // An append that stands the cursor on its record needs the view, as a change or deletion does:
    // the fill ends with it.
    if (reposition) EndFill();
    CheckWritable();
    CheckRecordValues(record);
    BeginWrite();
    bool lockSlot = true;
    RunThenCleanUp([&] {
        TDataFile& data = SharedTable->DataFile();
        const int32_t slot = GetFirstFreeRecord();
        const bool atEnd = slot == data.GetNextRecordNo();
        // A full table refuses before any key is added.
        if (atEnd) data.CheckRoomForRecord();
        // A slot past the table's end is nobody else's while the transaction lock keeps every
        // other writer out: it needs no record lock.
        lockSlot = !(atEnd && WritesUnderTransactionLock());
        if (lockSlot) LockCurrentRecord(slot);
        const uint8_t previous = ActiveIndexNo;
        int32_t newRecordNo = 0;
        RunThenCleanUp(
            [&] {
                const int32_t lastAutoInc = GetLastAutoIncValue();
                if (!SuppressingAutoInc) {
                    if (lastAutoInc == INT32_MAX) SharedTable->DataFile().RaiseIdRangeExhausted();
                    SetRecordId(lastAutoInc + 1, record);
                }
                record[0] = 0;
                std::array<uint8_t, kIndexSlotCount> indexes{};
                const size_t indexCount = ListRecordIndexes(indexes);
                // The key builder writes the status index's whole key; the rest is never read.
                uint8_t statusKey[kKeyBufferSize];
                // Every key is checked before anything is written.
                for (size_t k = 0; k < indexCount; ++k) {
                    SelectIndex(indexes[k]);
                    BuildKey(record, RecordKey(k), record);
                    if ((!ResultTableOption || LiveResultOption) && IsDuplicateKey(RecordKey(k))) RaiseKeyViolation();
                }
                // The status index is selected only to check its key or to replace the key of a
                // free slot: a new slot's key is added through the index's own walk.
                const bool checkStatus = SuppressingAutoInc && (!ResultTableOption || LiveResultOption);
                if (checkStatus || !atEnd) SelectIndex(kRecordStatusIndex);
                BuildRecordIdKey(record, statusKey, record);
                if (checkStatus && IsDuplicateKey(statusKey)) RaiseKeyViolation();

                TUndoLog undo;
                TTextKeySteps words;
                TRecord* r = nullptr;
                bool blobsWritten = false;
                size_t keysAdded = 0;
                RunThenCleanUp(
                    [&] {
                        const bool allocated = SharedTable->AllocRecord(this, r);
                        assert(allocated && r->RecordNo == slot);
                        (void)allocated;
                        if (atEnd) {
                            undo.Add([&] {
                                if (r != nullptr) {
                                    SharedTable->ReleaseRecord(r);
                                    r = nullptr;
                                }
                                data.RemoveLastRecord();
                            });
                        } else {
                            // The free slot's own image (deleted, its link and old id) comes back.
                            std::vector<uint8_t> freed(r->GetBuffer(), r->GetBuffer() + r->RecordSize);
                            freed[0] = 1;
                            undo.Add([&, freed, rec = r] {
                                std::memcpy(rec->GetBuffer(), freed.data(), freed.size());
                                rec->MarkModified();
                                data.SetFirstFreeRecord(slot);
                            });
                        }
                        // The status key goes first, then the others from the last, so that the
                        // first (the one usually active) is selected last.
                        if (atEnd) {
                            AddStatusKey(statusKey, slot);
                            undo.Add([this, &statusKey] {
                                SelectIndex(kRecordStatusIndex);
                                DeleteKey(statusKey);
                            });
                        } else {
                            assert(ActiveIndexNo == kRecordStatusIndex);
                            // The free slot's key: deleted status and the id the slot still holds.
                            std::vector<uint8_t> oldKey(kKeyBufferSize, 0);
                            std::vector<uint8_t> image(r->GetBuffer(), r->GetBuffer() + r->RecordSize);
                            image[0] = 1;
                            BuildRecordIdKey(image.data(), oldKey.data(), image.data());
                            ReplaceKey(oldKey.data(), statusKey, slot);
                            undo.Add([this, oldKey, &statusKey, slot] {
                                SelectIndex(kRecordStatusIndex);
                                ReplaceKey(statusKey, oldKey.data(), slot);
                            });
                        }
                        // The keys added so far are taken out again, the last first, each
                        // whatever became of the others.
                        undo.Add([&] {
                            for (; keysAdded > 0; --keysAdded) {
                                const size_t k = indexCount - keysAdded;
                                try {
                                    SelectIndex(indexes[k]);
                                    DeleteKey(RecordKey(k));
                                } catch (...) {
                                }
                            }
                        });
                        for (size_t k = indexCount; k > 0; --k) {
                            SelectIndex(indexes[k - 1]);
                            AddKey(RecordKey(k - 1), slot);
                            ++keysAdded;
                        }
                        if (SuppressingAutoInc) {
                            r->Initialize(false);
                            SetLastAutoIncValue(std::max(lastAutoInc, GetRecordId(record)));
                        } else {
                            r->Initialize(true);
                        }
                        undo.Add([this, lastAutoInc] { SetLastAutoIncValue(lastAutoInc); });
                        r->SetFieldData(record);
                        r->SetRecordId(GetRecordId(record));
                        IncRecordCount();
                        undo.Add([this] { DecRecordCount(); });
                        StoreLE<int32_t>(record + 1, slot);
                        // The record's words and BLOBs.
                        undo.Add([this, &words] { UndoTextKeySteps(words); });
                        AddNewRecordTextWords(record, &words);
                        if (GetBlobFieldCount() > 0) {
                            undo.Add([this, states = SaveBlobStates()] { RestoreBlobStates(states); });
                            StampBlobIds(r->GetBuffer(), false);
                            blobsWritten = WriteModifiedBlobs();
                            CopyBlobFields(r->GetBuffer(), false);
                            FreeAllBlobs(false);
                        }
                        RecordCopy->SetRecordSize(CursorRecordSize);
                        std::memset(RecordCopy->GetBuffer(), 0, CursorRecordSize);
                        std::memcpy(RecordCopy->GetBuffer(), r->GetBuffer(),
                                    std::min(SharedTable->GetRecordSize(), CursorRecordSize));
                        newRecordNo = slot;
                    },
                    [&] {
                        // The undo of a new slot at the end lets go of its record first.
                        if (newRecordNo == 0) undo.Run();
                        if (r != nullptr) SharedTable->ReleaseRecord(r);
                    });
                // The new record is the current one, whether its slot was new or reused.
                CurrentRecordNo = newRecordNo;
                FlushBuffers(false, false, true, true, blobsWritten);
            },
            [&] {
                // After an append that went through, the index selected last is unchanged and
                // usually the one to go back to.
                if (newRecordNo == 0 || ActiveIndexNo != previous) SelectIndex(previous);
                if (newRecordNo != 0) {
                    if (reposition) {
                        UpdateNavigationForRecord(newRecordNo, GetCurrentRecordBuffer());
                        // The new record is the current one: the crack the cursor stood on before
                        // the append (after the last record for an appending dataset) is not kept.
                        AtBeginning = false;
                        AtEnd = false;
                        RestorePosition();
                    } else {
                        if (!Filling) UpdateNavigationForRecord(newRecordNo, GetCurrentRecordBuffer());
                        PositionStale = true;
                        DeletedStale = false;
                    }
                }
            });
        if (lockSlot) UnlockCurrentRecord(slot, false);
    }, [&] {
        // The record lock goes before the write lock, also on failure.
        try {
            if (lockSlot && LockedRecordNo != 0) UnlockCurrentRecord(0, false);
        } catch (...) {
        }
        EndWrite();
    });
}

void TDataCursor::BeginFill() {
    assert(!Filling);
    // A remote cursor's view is the server's.
    if (!IsRemote()) Filling = true;
}

void TDataCursor::EndFill() {
    if (!Filling) return;
    Filling = false;
    UpdateNavigation();
}

void TDataCursor::ModifyRecord(uint8_t* record, bool unlock, bool reposition) {
    if (IsRemote()) return PostRemote(REQUEST_MODIFYRECORD, record, &unlock, reposition);
    EndFill();
    CheckWritable();
    CheckRecordValues(record);
    const bool optimistic = Session() != nullptr && Session()->LockProtocol == lpOptimistic;
    std::vector<uint8_t> asRead;
    if (optimistic) asRead.assign(GetCurrentRecordBuffer(), GetCurrentRecordBuffer() + CursorRecordSize);
    BeginWrite();
    RunThenCleanUp([&] {
        if (optimistic && !ExclusiveOption) {
            if (ChangedByAnother || !RecordCopy->SameData(asRead.data())) {
                ChangedByAnother = true;
                RaiseCursorError(KAVORI_KEYORRECDELETED);
            }
            LockCurrentRecord(0);
        }
        const int32_t recordNo = GetRecordNumber();
        if (recordNo == 0) RaiseCursorError(KAVORI_NOCURRREC);
        const uint8_t previous = ActiveIndexNo;
        bool written = false;
        RunThenCleanUp(
            [&] {
                uint8_t* current = GetCurrentRecordBuffer();
                const int32_t lastAutoInc = GetLastAutoIncValue();
                if (!SuppressingAutoInc) SetRecordId(GetRecordId(current), record);
                record[0] = 0;
                StoreLE<int32_t>(record + 1, recordNo);
                std::vector<uint8_t> indexes;
                if (!HasNoPrimaryIndex()) indexes.push_back(0);
                for (uint8_t i = 1; i <= GetIndexCount(); ++i) indexes.push_back(i);
                if (SuppressingAutoInc) indexes.push_back(kRecordStatusIndex);
                struct TChange {
                    uint8_t Index;
                    std::vector<uint8_t> Old;
                    std::vector<uint8_t> New;
                };
                std::vector<TChange> changes;
                for (uint8_t index : indexes) {
                    SelectIndex(index);
                    TChange change{index, std::vector<uint8_t>(kKeyBufferSize, 0),
                                   std::vector<uint8_t>(kKeyBufferSize, 0)};
                    if (index == kRecordStatusIndex) {
                        BuildRecordIdKey(current, change.Old.data(), current);
                        BuildRecordIdKey(record, change.New.data(), record);
                    } else {
                        BuildKey(current, change.Old.data(), current);
                        BuildKey(record, change.New.data(), record);
                    }
                    if (CompareKeys(change.Old.data(), change.New.data(), ActiveIndexDesc.KeyLength) == 0) continue;
                    if ((!ResultTableOption || LiveResultOption) && IsDuplicateKey(change.New.data()))
                        RaiseKeyViolation();
                    changes.push_back(std::move(change));
                }

                TUndoLog undo;
                TTextKeySteps words;
                bool wordsChanged = false;
                bool blobsWritten = false;
                TRecord* r = nullptr;
                RunThenCleanUp(
                    [&] {
                        for (const TChange& change : changes) {
                            SelectIndex(change.Index);
                            ReplaceKey(change.Old.data(), change.New.data(), recordNo);
                            undo.Add([this, &change, recordNo] {
                                SelectIndex(change.Index);
                                ReplaceKey(change.New.data(), change.Old.data(), recordNo);
                            });
                        }
                        if (SuppressingAutoInc) {
                            SetLastAutoIncValue(std::max(lastAutoInc, GetRecordId(record)));
                            undo.Add([this, lastAutoInc] { SetLastAutoIncValue(lastAutoInc); });
                        }
                        undo.Add([this, &words] { UndoTextKeySteps(words); });
                        wordsChanged = ModifyRecordTextWords(record, current, &words);
                        // The BLOB steps run on a copy: the caller's buffer keeps its open BLOBs.
                        std::vector<uint8_t> posted(record, record + CursorRecordSize);
                        if (GetBlobFieldCount() > 0) {
                            undo.Add([this, states = SaveBlobStates()] { RestoreBlobStates(states); });
                            StampBlobIds(posted.data(), false);
                            blobsWritten = WriteModifiedBlobs();
                            CopyBlobFields(posted.data(), false);
                            FreeAllBlobs(false);
                        }
                        const bool fetched = SharedTable->GetRecord(this, recordNo, false, false, true, r);
                        assert(fetched);
                        (void)fetched;
                        r->SetFieldData(posted.data());
                        r->SetRecordId(GetRecordId(record));
                        std::memcpy(current + kRecordDataOffset, posted.data() + kRecordDataOffset,
                                    CursorRecordSize - kRecordDataOffset);
                        SetRecordId(GetRecordId(record), current);
                        SharedTable->ReleaseRecord(r);
                        r = nullptr;
                        written = true;
                    },
                    [&] {
                        if (r != nullptr) SharedTable->ReleaseRecord(r);
                        if (!written) undo.Run();
                    });
                FlushBuffers(false, false, true, !changes.empty() || wordsChanged, blobsWritten);
                if (unlock && !optimistic) UnlockCurrentRecord(0, false);
            },
            [&] {
                if (optimistic && LockedRecordNo != 0) UnlockCurrentRecord(0, false);
                SelectIndex(previous);
                if (written) {
                    UpdateNavigationForRecord(recordNo, GetCurrentRecordBuffer());
                    if (reposition) {
                        RestorePosition();
                    } else {
                        PositionStale = true;
                        DeletedStale = false;
                    }
                }
            });
    }, [&] { EndWrite(); });
}

void TDataCursor::CancelRecord() {
    if (IsRemote()) return CancelRecordRemote();
    const bool optimistic = Session() != nullptr && Session()->LockProtocol == lpOptimistic;
    if (optimistic)
        ChangedByAnother = false;
    else
        UnlockCurrentRecord(0, false);
}

void TDataCursor::DeleteRecord(const uint8_t* copy, bool reposition) {
    if (IsRemote()) return DeleteRecordRemote(copy, reposition);
    EndFill();
    CheckWritable();
    BeginWrite();
    RunThenCleanUp([&] {
        const int32_t recordNo = GetRecordNumber();
        if (recordNo == 0) RaiseCursorError(KAVORI_NOCURRREC);
        if (SharedTable->IsRecordHeld(recordNo)) {
            if (recordNo != LockedRecordNo) RaiseCursorError(KAVORI_RECLOCKFAILED);
            if (GetBlobFieldCount() > 0) FreeAllBlobs(true);
        } else {
            if (!ExclusiveOption && copy != nullptr && !RecordCopy->SameData(copy))
                RaiseCursorError(KAVORI_KEYORRECDELETED);
            LockCurrentRecord(recordNo);
        }
        const uint8_t previous = ActiveIndexNo;
        bool deleted = false;
        RunThenCleanUp(
            [&] {
                uint8_t* current = GetCurrentRecordBuffer();
                std::array<uint8_t, kIndexSlotCount> indexes{};
                const size_t indexCount = ListRecordIndexes(indexes);
                // The status index's key before and after, kept here for the undo steps.
                // The key builder writes the status index's whole keys; the rest is never read.
                uint8_t activeKey[kKeyBufferSize];
                uint8_t deletedKey[kKeyBufferSize];
                TUndoLog undo;
                TTextKeySteps words;
                bool blobsWritten = false;
                TRecord* r = nullptr;
                RunThenCleanUp(
                    [&] {
                        for (size_t k = 0; k < indexCount; ++k) {
                            SelectIndex(indexes[k]);
                            BuildKey(current, RecordKey(k), current);
                            DeleteKey(RecordKey(k));
                            undo.Add([this, index = indexes[k], key = RecordKey(k), recordNo] {
                                SelectIndex(index);
                                AddKey(key, recordNo);
                            });
                        }
                        SelectIndex(kRecordStatusIndex);
                        BuildRecordIdKey(current, activeKey, current);
                        current[0] = 1;
                        BuildRecordIdKey(current, deletedKey, current);
                        current[0] = 0;
                        ReplaceKey(activeKey, deletedKey, recordNo);
                        undo.Add([this, &activeKey, &deletedKey, recordNo] {
                            SelectIndex(kRecordStatusIndex);
                            ReplaceKey(deletedKey, activeKey, recordNo);
                        });
                        DecRecordCount();
                        undo.Add([this] { IncRecordCount(); });
                        // The record's words and BLOBs go; the BLOB steps run on a copy of it.
                        std::vector<uint8_t> posted(current, current + CursorRecordSize);
                        undo.Add([this, &words] { UndoTextKeySteps(words); });
                        if (GetBlobFieldCount() > 0) {
                            undo.Add([this, states = SaveBlobStates()] {
                                RestoreBlobStates(states);
                                FreeAllBlobs(false);
                            });
                            EmptyBlobFields(posted.data());
                            DeleteRecordTextWords(posted.data(), &words);
                            StampBlobIds(posted.data(), true);
                            blobsWritten = WriteModifiedBlobs();
                            CopyBlobFields(posted.data(), true);
                            FreeAllBlobs(false);
                        } else {
                            DeleteRecordTextWords(posted.data(), &words);
                        }
                        const bool fetched = SharedTable->GetRecord(this, recordNo, false, false, true, r);
                        assert(fetched);
                        (void)fetched;
                        const int32_t head = SharedTable->DataFile().GetFirstFreeRecord();
                        std::vector<uint8_t> image(r->GetBuffer(), r->GetBuffer() + r->RecordSize);
                        r->SetFieldData(posted.data());
                        FreeRecord(r);
                        undo.Add([this, image, head, rec = r] {
                            std::memcpy(rec->GetBuffer(), image.data(), image.size());
                            rec->MarkModified();
                            SharedTable->DataFile().SetFirstFreeRecord(head);
                        });
                        SharedTable->ReleaseRecord(r);
                        r = nullptr;
                        deleted = true;
                    },
                    [&] {
                        if (!deleted) undo.Run();
                        if (r != nullptr) SharedTable->ReleaseRecord(r);
                    });
                FlushBuffers(false, false, true, true, blobsWritten);
            },
            [&] {
                SelectIndex(previous);
                if (deleted) {
                    UpdateNavigationForDeletion(recordNo);
                    if (reposition) {
                        RestorePosition();
                    } else {
                        PositionStale = true;
                        DeletedStale = true;
                    }
                }
                UnlockCurrentRecord(recordNo, false);
            });
    }, [&] { EndWrite(); });
}

// ---- Buffers ----------------------------------------------------------------------------------------------

void TDataCursor::FlushBuffers(bool writeWhenExclusive, bool trim, bool forceData, bool forceIndex, bool forceBlob) {
    if (IsRemote()) return FlushBuffersRemote(writeWhenExclusive, trim, forceData, forceIndex, forceBlob);
    if (!ExclusiveOption || writeWhenExclusive) {
        TWriteBuffersOptions options;
        options.Trim = trim;
        options.ForceData = forceData;
        options.ForceIndex = forceIndex;
        options.ForceBlob = forceBlob;
        SharedTable->WriteBuffers(options);
    } else {
        SharedTable->MarkHeadersChanged(forceData, forceIndex, forceBlob);
    }
    // This cursor's own write is no change by someone else.
    SaveChangeCounters();
}

void TDataCursor::DiscardBuffers(bool trim, bool reread) { SharedTable->DiscardBuffers(trim, reread); }

// ---- The view after one change -------------------------------------------------------------------------------

void TDataCursor::UpdateNavigationForRecord(int32_t recordNo, const uint8_t* record) {
    RecountRange();
    if (NavigateByBitmap) {
        AddRecordToView(recordNo, record);
        CombineViewBitmapAt(recordNo);
    }
}

void TDataCursor::UpdateNavigationForDeletion(int32_t recordNo) {
    RecountRange();
    if (NavigateByBitmap) {
        RemoveRecordFromView(recordNo);
        CombineViewBitmap();
    }
}

void TDataCursor::AddRecordToView(int32_t recordNo, const uint8_t* record) {
    if (!NavigateByBitmap || !SizeViewBitmaps()) return;
    const int32_t total = NavigationBitmap->RecordCount();
    if (RangeActive) {
        RangeBitmap->SetRecordCount(total);
        uint8_t key[kKeyBufferSize] = {};
        BuildKey(record, key, record);
        const uint16_t length = ActiveIndexDesc.KeyLength;
        if (CompareKeys(key, RangeStartKey.data(), length) >= 0 && CompareKeys(key, RangeEndKey.data(), length) <= 0)
            RangeBitmap->SetBit(recordNo);
        else
            RangeBitmap->ClearBit(recordNo);
    } else {
        RangeBitmap->SetRecordCount(0);
    }
    LiveBitmap->SetRecordCount(total);
    LiveBitmap->SetBit(recordNo);
    for (const std::unique_ptr<TFilter>& filter : FilterList) {
        if (filter->Active) filter->AddRecord(recordNo, record);
    }
}

void TDataCursor::RemoveRecordFromView(int32_t recordNo) {
    if (!NavigateByBitmap || NavigationBitmap->RecordCount() == 0) return;
    if (RangeActive && RangeBitmap->IsSet(recordNo)) RangeBitmap->ClearBit(recordNo);
    if (LiveBitmap->IsSet(recordNo)) LiveBitmap->ClearBit(recordNo);
    for (const std::unique_ptr<TFilter>& filter : FilterList) {
        if (filter->Active && filter->Bitmap->IsSet(recordNo)) filter->Bitmap->ClearBit(recordNo);
    }
    if (FilteredRecordCount > 0) --FilteredRecordCount;
}

}  // namespace kavori
