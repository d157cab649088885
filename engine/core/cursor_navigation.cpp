// Positioning a cursor over its view: the first and last record, moves, record numbers, key
// searches, ranges, index switches, and the bitmaps that make up the view in physical order.
//
// A positioning works on a TSpot: a leaf of the active index held pinned (or the cursor's own copy
// of its current leaf), an entry in it and the entry's absolute key number. Only the end of a
// positioning stores the spot as the cursor's position, so when a page read finds the table
// changed by another process the positioning can simply start again from the position the cursor
// still holds (see Restarting).
#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/core/cursor_descs.h"
#include "engine/core/cursor_filter.h"
#include "engine/core/cursor_positioning.h"
#include "engine/core/data_cursor.h"
#include "engine/core/records_bitmap.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/collation.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/field_keys.h"
#include "engine/storage/utilities.h"

namespace kavori {

using namespace cursordesc;

// Two ways of navigating share one set of position fields. In record number order a move counts
// set bits of NavigationBitmap; with an index it walks leaf entries, passing over those whose
// record's bit is clear while NavigateByBitmap is set. CommitSpot then copies the leaf found into
// PageCopy and sets entry, key number, record and end flags together. AtBeginning or AtEnd marks a
// cursor resting before the first or after the last record, and ClearPosition sets both for an
// empty view. A new range or index must bring counts and bitmaps up to date through
// UpdateNavigation before RestorePosition seeks the record again.
bool TDataCursor::TableChanged() {
    assert(SharedTable != nullptr);
    if (TakesNoTableLocks()) return false;
    if (SharedTable->ReadsOnTrust()) {
        // The run read only what the caches held so far: it goes on under the lock it would have
        // held from its start, unless another process changed the table meanwhile.
        const bool reread = SharedTable->AltReadLock();
        // Unlike the path below, this one saves no bookmark: the exception ends the run instead of
        // asking the caller to resynchronise and go on.
        if (reread || HasTableChanged()) throw TTrustedRunOutdated{};
        return false;
    }
    // A lock of this process already keeps other writers out; their changes were taken in when it
    // was taken.
    if (SharedTable->HoldsAnyLock()) return false;
    // Taken before ReadLock, so that it describes the position held under the table's earlier
    // state. It reaches PendingBookmark only when a change is found, and Resynchronise goes back
    // by it.
    std::vector<uint8_t> bookmark = GetBookmark();
    const bool reread = SharedTable->ReadLock();
    if (!reread && !HasTableChanged()) return false;
    PendingBookmark = std::move(bookmark);
    return true;
}

void TDataCursor::Resynchronise() {
    // A copy, because TableChanged replaces PendingBookmark by a move: a pointer into the member
    // would dangle if another change were noticed while ReturnTo is still positioning.
    const std::vector<uint8_t> bookmark = PendingBookmark;
    if (CatchUpWithTable()) ReturnTo(bookmark.data());
}

// The result tells the caller whether there is a view to return into: true after the navigation
// was updated, false in the middle of a bitmap build.
bool TDataCursor::CatchUpWithTable() {
    PositionStale = false;
    DeletedStale = false;
    return TakeInTableChange();
}

bool TDataCursor::TakeInTableChange() {
    SaveChangeCounters();
    // A bitmap build that starts again has no view to go back into yet: it builds the view anew,
    // and its caller finds the current record again afterwards.
    if (BuildingBitmaps) return false;
    UpdateNavigation();
    return true;
}

void TDataCursor::ReturnTo(const uint8_t* bookmark) {
    GoToBookmark(bookmark, true);
    LoadCurrentRecord(1);
}

// In record number order the bookmark starts with a little-endian 32-bit record number; with an
// index it is a key. The end flags are read before positioning, because PositionOnRecord
// overwrites them.
void TDataCursor::GoToBookmark(const uint8_t* bookmark, bool keepCrack) {
    if (IsRecordNumberOrder()) {
        const bool beforeFirst = AtBeginning;
        const bool afterLast = AtEnd;
        PositionOnRecord(LoadLE<int32_t>(bookmark));
        if (keepCrack) KeepCrack(beforeFirst, afterLast);
        return;
    }
    SeekKey(bookmark, true, keepCrack);
}

// Puts back the end flags a repositioning has overwritten. An empty view, or one where the
// positioning ended in ClearPosition, is left as it is.
void TDataCursor::KeepCrack(bool beforeFirst, bool afterLast) {
    if (GetRecordCount() == 0 || (AtBeginning && AtEnd)) return;
    if (beforeFirst && afterLast) {
        // The view was empty: the cursor now stands before its first record.
        AtBeginning = true;
        AtEnd = false;
        return;
    }
    // The flags are joined rather than replaced, so an end that the new positioning reached by
    // itself, such as a seek past the last key, stays marked too.
    AtBeginning = AtBeginning || beforeFirst;
    AtEnd = AtEnd || afterLast;
}

// ---- Spots ------------------------------------------------------------------------------------------

bool TDataCursor::Descend(TSpot& spot, const uint8_t* key, TLeafSearch search) {
    TPage* leaf = nullptr;
    int64_t before = 0;
    const TDescent result = SharedTable->IndexFile().FindLeaf(*this, key, search, leaf, spot.Position, &before);
    // RaiseRestart leaves the whole positioning, which Restarting then runs again from its
    // beginning. A search must therefore work on its spot and leave the cursor's own fields alone
    // until it commits.
    if (result == TDescent::Changed) RaiseRestart();
    spot.Leaf.Reset(leaf);
    // Leaf holds the pin and Page is what the code reads through. They part ways in CurrentSpot,
    // where Page is the cursor's copy and nothing is pinned.
    spot.Page = leaf;
    // FindLeaf reports how many entries lie ahead of the one found, and key numbers start at 1:
    // with 41 entries before it, the entry is key 42.
    spot.KeyNo = before + 1;
    return result == TDescent::Done;
}

// keyNumber counts from the start of the index, not of the range; a caller holding a number within
// the range has to add the range's start first.
bool TDataCursor::DescendToNumber(TSpot& spot, int64_t keyNumber) {
    TPage* leaf = nullptr;
    int64_t before = 0;
    const TDescent result = SharedTable->IndexFile().FindLeafAt(*this, keyNumber, leaf, spot.Position, before);
    if (result == TDescent::Changed) RaiseRestart();
    spot.Leaf.Reset(leaf);
    spot.Page = leaf;
    spot.KeyNo = before + 1;
    return result == TDescent::Done;
}

// Entries of a leaf are numbered from 1 to Count, so the step stays inside the leaf until it would
// pass one of these bounds. False means that the index has no further entry in that direction.
bool TDataCursor::StepEntry(TSpot& spot, bool forward, int32_t& visited) {
    if (forward ? spot.Position < spot.Page->Count : spot.Position > 1) {
        spot.Position += forward ? 1 : -1;
        spot.KeyNo += forward ? 1 : -1;
        return true;
    }
    return StepToAdjacentLeaf(spot, forward, visited);
}

bool TDataCursor::StepToAdjacentLeaf(TSpot& spot, bool forward, int32_t& visited) {
    const TDescent result = SharedTable->IndexFile().StepLeaf(*this, *spot.Page, forward, spot.Leaf, visited);
    if (result == TDescent::Changed) RaiseRestart();
    if (result == TDescent::Missing) return false;
    spot.Page = spot.Leaf.Get();
    // A forward step enters the new leaf at its first entry, a backward step at its last.
    // Neighbouring leaves continue the key order, so the key number still changes by just one.
    spot.Position = forward ? 1 : spot.Page->Count;
    spot.KeyNo += forward ? 1 : -1;
    return true;
}

// Bits are addressed by record number, which is the entry's link. This test alone does not replace
// InsideRange: without bitmap navigation it accepts an entry outside the range as well.
bool TDataCursor::IsVisible(const TSpot& spot) const {
    return !NavigateByBitmap || NavigationBitmap->IsSet(spot.Link());
}

// Both bounds belong to the range. They are compared over the full key length, which works for
// bounds given by leading fields because BuildSearchKey pads the remainder.
bool TDataCursor::InsideRange(const TSpot& spot) const {
    if (!RangeActive) return true;
    auto* self = const_cast<TDataCursor*>(this);
    const uint16_t length = ActiveIndexDesc.KeyLength;
    return self->CompareKeys(spot.Key(), RangeStartKey.data(), length) >= 0 &&
           self->CompareKeys(spot.Key(), RangeEndKey.data(), length) <= 0;
}

// The entry the spot already stands on counts as a candidate. On failure the spot has usually
// moved on, so a caller that needs its starting place must keep a copy.
bool TDataCursor::SeekVisible(TSpot& spot, bool forward) {
    int32_t visited = 1;
    for (;;) {
        // Tested before visibility, so a walk over hidden entries stops at the bound of the range
        // instead of going through the rest of the index.
        if (!InsideRange(spot)) return false;
        if (IsVisible(spot)) return true;
        if (!StepEntry(spot, forward, visited)) return false;
    }
}

bool TDataCursor::FirstSpot(TSpot& spot) {
    if (!RangeActive) return Descend(spot, nullptr, TLeafSearch::First) && SeekVisible(spot, true);
    if (!Descend(spot, RangeStartKey.data(), TLeafSearch::RangeStart)) return false;
    int32_t visited = 1;
    // Every key of the leaf reached lies below the start: the range begins on the next leaf.
    if (CompareKeys(spot.Key(), RangeStartKey.data(), ActiveIndexDesc.KeyLength) < 0 &&
        !StepEntry(spot, true, visited)) {
        return false;
    }
    // The range may hold no key at all: with bounds 10 and 19 over keys 5 and 20, the spot stands
    // on 20 here, and the range test in SeekVisible fails at once.
    return SeekVisible(spot, true);
}

bool TDataCursor::LastSpot(TSpot& spot) {
    if (!RangeActive) return Descend(spot, nullptr, TLeafSearch::Last) && SeekVisible(spot, false);
    if (!Descend(spot, RangeEndKey.data(), TLeafSearch::RangeEnd)) return false;
    int32_t visited = 1;
    // A key still above the end means that the entry before it, possibly on the previous leaf, is
    // the last candidate.
    if (CompareKeys(spot.Key(), RangeEndKey.data(), ActiveIndexDesc.KeyLength) > 0 &&
        !StepEntry(spot, false, visited)) {
        return false;
    }
    return SeekVisible(spot, false);
}

void TDataCursor::CommitSpot(const TSpot& spot, bool beforeFirst, bool afterLast) {
    // The copy lets the pin go with the spot while the position stays readable. A spot that
    // already stands on PageCopy needs no copying, as after a move within the same leaf.
    if (spot.Page != PageCopy) PageCopy->Assign(*spot.Page);
    EntryPosition = spot.Position;
    CurrentKeyNumber = static_cast<int32_t>(spot.KeyNo);
    CurrentRecordNo = PageCopy->GetEntryLink(EntryPosition);
    AtBeginning = beforeFirst;
    AtEnd = afterLast;
}

void TDataCursor::CurrentSpot(TSpot& spot) {
    // An empty copy must be dealt with before this call, since std::clamp needs an upper bound no
    // lower than the lower one. MoveBy does so by fetching a first or last spot.
    assert(PageCopy->Count > 0);
    spot.Leaf.Reset(nullptr);
    spot.Page = PageCopy;
    spot.Position = std::clamp(EntryPosition, 1, PageCopy->Count);
    spot.KeyNo = CurrentKeyNumber;
}

// ---- First, last, moves --------------------------------------------------------------------------------

void TDataCursor::ClearPosition() {
    CurrentKeyNumber = 0;
    // Both flags together are the mark of an empty view; KeepCrack relies on it to tell this state
    // from a cursor resting at one end.
    AtBeginning = true;
    AtEnd = true;
    if (PageCopy != nullptr) PageCopy->EmptyCopy();
    EntryPosition = 0;
    CurrentRecordNo = 0;
}

// Physical order: `steps` set bits of the view from the start (or back from the end).
void TDataCursor::PhysicalGoTo(int32_t steps, bool fromEnd) {
    if (GetRecordCount() == 0) {
        ClearPosition();
        return;
    }
    // The walk starts just outside the records, so that the first set bit met counts as step one.
    // With bits 2, 5 and 9 set, three steps from position 0 end on record 9.
    int32_t position = fromEnd ? GetPhysicalRecordTotal() + 1 : 0;
    int32_t keyNo = fromEnd ? GetTableRecordCount() + 1 : 0;
    const bool all = fromEnd ? NavigationBitmap->FindPrior(position, steps, keyNo)
                             : NavigationBitmap->FindNext(position, steps, keyNo);
    CurrentRecordNo = position;
    CurrentKeyNumber = keyNo;
    AtBeginning = false;
    // A forward walk that runs out of set bits before taking all its steps counts as being after
    // the last record, which is how SetToRecordNumber notices a number beyond the view.
    AtEnd = !all && !fromEnd;
}

void TDataCursor::GoToFirst() { GoToEndOfView(false); }

void TDataCursor::GoToLast() { GoToEndOfView(true); }

void TDataCursor::GoToEndOfView(bool last) {
    if (IsRecordNumberOrder()) {
        PhysicalGoTo(1, last);
        return;
    }
    Restarting([&] {
        // Created inside the lambda, so a restarted attempt begins with a fresh spot and the pin
        // of the abandoned one is released.
        TSpot spot(SharedTable->IndexFile());
        if (GetRecordCount() == 0 || !(last ? LastSpot(spot) : FirstSpot(spot))) {
            ClearPosition();
            return;
        }
        CommitSpot(spot, false, false);
    });
}

// Moves by visible records, backwards for a negative count. A move that runs out of them stays on
// the last one it reached and sets the flag of that end: from the eighth of ten records, a move by
// 5 ends on the tenth with AtEnd set.
void TDataCursor::MoveBy(int32_t count) {
    if (count == 0) return;
    const bool forward = count > 0;
    if (GetRecordCount() == 0) {
        ClearPosition();
        return;
    }
    if (IsRecordNumberOrder()) {
        int32_t position = CurrentRecordNo;
        int32_t keyNo = CurrentKeyNumber;
        // The negation is done in 64 bits, since the lowest int32_t has no positive counterpart;
        // that one count is cut to INT32_MAX.
        const int32_t steps = forward ? count : static_cast<int32_t>(std::min<int64_t>(-int64_t{count}, INT32_MAX));
        const bool all = forward ? NavigationBitmap->FindNext(position, steps, keyNo)
                                 : NavigationBitmap->FindPrior(position, steps, keyNo);
        CurrentRecordNo = position;
        CurrentKeyNumber = keyNo;
        AtBeginning = !forward && !all;
        AtEnd = forward && !all;
        if (CurrentRecordNo == 0 || !NavigationBitmap->IsSet(CurrentRecordNo)) {
            // Nothing visible was passed and the record stood on is gone: the nearest one.
            const bool beforeFirst = AtBeginning;
            const bool afterLast = AtEnd;
            PositionOnRecord(CurrentRecordNo);
            // PositionOnRecord has cleared both flags, so the end this move ran into is marked
            // again.
            KeepCrack(beforeFirst, afterLast);
        }
        return;
    }
    Restarting([&] {
        if (PageCopy->Count == 0) {
            // No entry to move from (the view was empty): start at the end the move comes from.
            TSpot spot(SharedTable->IndexFile());
            if (!(forward ? FirstSpot(spot) : LastSpot(spot))) {
                ClearPosition();
                return;
            }
            CommitSpot(spot, false, false);
            if (std::abs(static_cast<int64_t>(count)) == 1) return;
        }
        TSpot spot(SharedTable->IndexFile());
        TSpot last(SharedTable->IndexFile());
        CurrentSpot(spot);
        // `last` follows `spot` onto visible entries only. When the walk leaves the range or the
        // index, `spot` is of no use any more and `last` still holds the place to commit.
        last.Assign(*this, spot);
        int64_t remaining = std::abs(static_cast<int64_t>(count));
        bool crack = false;
        int32_t visited = 1;
        while (remaining > 0) {
            if (!StepEntry(spot, forward, visited) || !InsideRange(spot)) {
                crack = true;
                break;
            }
            // A hidden entry uses up no step: a move by 2 over a visible, a hidden and a visible
            // entry calls StepEntry three times.
            if (!IsVisible(spot)) continue;
            last.Assign(*this, spot);
            --remaining;
        }
        if (!IsVisible(last) || !InsideRange(last)) {
            // The entry the cursor stood on left the view and nothing visible lies ahead: the
            // nearest visible one behind.
            if (!SeekVisible(last, !forward)) {
                ClearPosition();
                return;
            }
        }
        CommitSpot(last, !forward && crack, forward && crack);
    });
}

bool TDataCursor::SetToRecordNumber(int32_t recordNo) {
    if (IsRemote()) return SetToRecordNumberRemote(recordNo);
    return WithinRead([&] {
        PositionThenLoad([&] {
            if (IsRecordNumberOrder()) {
                if (recordNo < 1) {
                    PhysicalGoTo(1, false);
                    // PhysicalGoTo has just cleared the flag. Setting it again makes a number
                    // below 1 stand before the first record and the method return false.
                    if (GetRecordCount() > 0) AtBeginning = true;
                } else {
                    PhysicalGoTo(recordNo, false);
                }
            } else {
                Restarting([&] {
                    TSpot spot(SharedTable->IndexFile());
                    if (GetRecordCount() == 0 || !FirstSpot(spot)) {
                        ClearPosition();
                        return;
                    }
                    const int64_t start = RangeStartKeyNumber;
                    // Numbers count entries from the start of the range, hidden ones included.
                    // With the range starting at key 101 and its first visible entry at key 104,
                    // that entry has number 4, so asking for 3 leaves the cursor before it.
                    if (recordNo < spot.KeyNo - start + 1) {
                        CommitSpot(spot, true, false);
                        return;
                    }
                    if (!LastSpot(spot)) {
                        ClearPosition();
                        return;
                    }
                    if (spot.KeyNo - start + 1 < recordNo) {
                        CommitSpot(spot, false, true);
                        return;
                    }
                    // From a number within the range to an absolute one: start 101 and number 5
                    // give key 105. The number lies between those of the first and last visible
                    // entries here, so the entry exists.
                    DescendToNumber(spot, start + recordNo - 1);
                    bool afterLast = false;
                    if (!IsVisible(spot)) {
                        TSpot back(SharedTable->IndexFile());
                        // SeekVisible moves its spot even when it fails, so the search backwards
                        // needs its own copy of the starting place.
                        back.Assign(*this, spot);
                        if (!SeekVisible(spot, true)) {
                            if (!SeekVisible(back, false)) {
                                ClearPosition();
                                return;
                            }
                            spot.Assign(*this, back);
                            afterLast = true;
                        }
                    }
                    CommitSpot(spot, false, afterLast);
                });
            }
        });
        // Landing on a neighbour of a hidden entry counts as a failure too, because the key number
        // reached then differs from the one asked for.
        return !AtBeginning && !AtEnd && GetCurrentKeyNumber() == recordNo;
    });
}

void TDataCursor::PositionOnRecord(int32_t recordNo) {
    const int32_t total = GetPhysicalRecordTotal();
    // The inner maximum keeps the bounds of the clamp in order when the table has no records.
    recordNo = std::clamp(recordNo, 1, std::max(total, 1));
    CurrentRecordNo = recordNo;
    if (GetRecordCount() == 0 || total == 0) {
        ClearPosition();
        return;
    }
    int32_t position = recordNo;
    int32_t counter = 0;
    // A record outside the view gives way to the next visible one, and to the one before it when
    // none follows: with records 5 and 9 visible, 7 leads to 9 and 12 leads back to 9.
    if (!NavigationBitmap->IsSet(position)) {
        if (!NavigationBitmap->FindNext(position, 1, counter)) {
            // The failed search forwards may have moved `position`, so the search backwards starts
            // from the record asked for again.
            position = recordNo;
            if (!NavigationBitmap->FindPrior(position, 1, counter)) {
                ClearPosition();
                return;
            }
        }
    }
    CurrentRecordNo = position;
    // The record's number within the view: with 2, 5 and 9 visible, record 9 has two set bits
    // before it and gets number 3. Both end flags are cleared below, so callers that must keep
    // them save them first.
    CurrentKeyNumber = NavigationBitmap->CountBefore(position) + 1;
    AtBeginning = false;
    AtEnd = false;
}

void TDataCursor::ForgetStalePosition() {
    // The view is up to date (a change brought it so itself, a fill at its end): only the way back
    // to the record the change left current is not taken, since the move leaves it anyway.
    if (Filling) return;
    PositionStale = false;
    DeletedStale = false;
}

void TDataCursor::SetToBegin() {
    if (IsRemote()) return MoveRemote(REQUEST_SETTOBEGIN);
    ForgetStalePosition();
    WithinRead([&] {
        GoToFirst();
        // Moving back from the first record finds nothing there, so the cursor stays on that
        // record with AtBeginning set. SetToEnd reaches the place after the last record in the
        // same way.
        MoveBy(-1);
        LoadCurrentRecord(1);
    });
}

void TDataCursor::SetToEnd() {
    if (IsRemote()) return MoveRemote(REQUEST_SETTOEND);
    ForgetStalePosition();
    WithinRead([&] {
        GoToLast();
        MoveBy(1);
        LoadCurrentRecord(2);
    });
}

// ---- Searching -----------------------------------------------------------------------------------------

bool TDataCursor::SeekKeyOnce(const uint8_t* key, bool nearest) {
    const uint16_t length = ActiveIndexDesc.KeyLength;
    // A key outside the range cannot match. The cursor goes to the nearer end of the range even
    // when `nearest` is false.
    if (RangeActive && CompareKeys(key, RangeStartKey.data(), length) < 0) {
        GoToFirst();
        return false;
    }
    if (RangeActive && CompareKeys(key, RangeEndKey.data(), length) > 0) {
        GoToLast();
        return false;
    }
    TSpot spot(SharedTable->IndexFile());
    if (!Descend(spot, key, TLeafSearch::AtOrAfter)) {
        ClearPosition();
        return false;
    }
    int32_t visited = 1;
    bool afterLast = false;
    // A key above every key of its leaf: the first key of the next leaf follows it.
    if (CompareKeys(spot.Key(), key, length) < 0 && !StepEntry(spot, true, visited)) afterLast = true;
    const bool found = !afterLast && CompareKeys(spot.Key(), key, length) == 0;
    if (found && IsVisible(spot)) {
        CommitSpot(spot, false, false);
        return true;
    }
    // Nothing is committed on this way out, so the cursor keeps the position it had before the
    // search.
    if (!nearest) return false;
    if (!afterLast && InsideRange(spot)) {
        TSpot back(SharedTable->IndexFile());
        back.Assign(*this, spot);
        if (SeekVisible(spot, true)) {
            CommitSpot(spot, false, false);
            return false;
        }
        // Back to the entry the failed walk began with. It is hidden, so the test below sends the
        // spot on to the last visible entry.
        spot.Assign(*this, back);
    }
    // Past the view's last record: the cursor stays after it, never outside the range.
    if (afterLast || !InsideRange(spot) || !IsVisible(spot)) {
        if (!LastSpot(spot)) {
            ClearPosition();
            return false;
        }
    }
    // Over keys 10, 20 and 30, a search for 35 ends here, on 30 with AtEnd set, while 25 is
    // settled above on 30 without the flag.
    CommitSpot(spot, false, true);
    return false;
}

bool TDataCursor::SeekKey(const uint8_t* key, bool nearest, bool keepCrack) {
    if (GetRecordCount() == 0) {
        ClearPosition();
        return false;
    }
    // Saved outside the restarted part, because an attempt may commit new flags before the table
    // proves changed.
    const bool beforeFirst = AtBeginning;
    const bool afterLast = AtEnd;
    const bool found = Restarting([&] { return SeekKeyOnce(key, nearest); });
    if (keepCrack) KeepCrack(beforeFirst, afterLast);
    return found;
}

// Returns how many leading bytes of the key take part in a comparison; the bytes after them are
// padding. `key` must have room for kKeyBufferSize bytes, and raw values must supply a full key.
uint16_t TDataCursor::BuildSearchKey(bool keyIsRaw, const uint8_t* values, int32_t fieldCount, uint8_t partialLength,
                                     bool padHigh, uint8_t* key) {
    const uint16_t keyLength = ActiveIndexDesc.KeyLength;
    std::memset(key, 0, kKeyBufferSize);
    if (keyIsRaw)
        std::memcpy(key, values, keyLength);
    else
        BuildKey(values, key, values);
    const int32_t keyFields = ActiveIndexDesc.FieldCount;
    // With an index that is not unique, even a search giving all fields counts as partial, so the
    // part of the key behind the fields is padded rather than compared.
    const bool partial = (fieldCount >= 1 && fieldCount <= keyFields - 1) || !ActiveIndexDesc.Unique ||
                         (fieldCount == 0 && partialLength > 0);
    if (!partial) return keyLength;
    // Whole leading fields: all of them unless a count (or only a partial first field) is asked.
    int32_t count = std::clamp(fieldCount, 0, keyFields);
    if (count == 0 && partialLength == 0) count = keyFields;
    // Each field takes one byte more than its KeySize, and so does a partial length. With fields
    // of 4 and 10 bytes, one field gives 5 and both give 16; a partial length of 3 without a field
    // count gives 4.
    int length = partialLength > 0 ? partialLength + 1 : 0;
    for (int32_t i = 0; i < count; ++i) length += KeyShape.Fields[static_cast<size_t>(i)].KeySize + 1;
    length = std::min<int>(length, keyLength);
    if (padHigh)
        PadKeyHigh(key, length);
    else
        PadKeyLow(key, length);
    return static_cast<uint16_t>(length);
}

bool TDataCursor::FindKey(bool keyIsRaw, const uint8_t* values, int32_t fieldCount, bool nearest,
                          uint8_t partialLength, uint8_t* recordOut) {
    if (IsRecordNumberOrder()) return false;
    if (IsRemote()) return FindKeyRemote(keyIsRaw, values, fieldCount, nearest, partialLength, recordOut);
    return WithinRead([&] {
        if (values == nullptr) return false;
        uint8_t key[kKeyBufferSize];
        const uint16_t length =
            BuildSearchKey(keyIsRaw, values, fieldCount, partialLength, ActiveIndexDesc.Descending, key);
        const bool found = PositionThenLoad([&] {
            bool atKey = false;
            // A shortened key is looked for by position: the seek goes to the nearest entry
            // whatever `nearest` says, and its leading `length` bytes decide. AtEnd rules out a
            // match, since the cursor then rests on an entry that the search has already passed.
            if (length < ActiveIndexDesc.KeyLength) {
                SeekKey(key, true, false);
                const uint8_t* current = GetCurrentKey();
                atKey = GetRecordCount() != 0 && current != nullptr && !AtEnd && CompareKeys(current, key, length) == 0;
            } else {
                atKey = SeekKey(key, nearest, false);
            }
            // A search leaves the cursor on a record, not after the last one. `atKey` was settled
            // before, as GoToLast clears AtEnd.
            if (AtEnd && GetRecordCount() > 0) {
                GoToLast();
            }
            return atKey;
        });
        // Filled whether or not the key was found, with the record the cursor ended on.
        if (recordOut != nullptr) CopyCurrentRecord(recordOut);
        return found;
    });
}

// ---- Ranges and counts ---------------------------------------------------------------------------------

void TDataCursor::SetRange(bool keysAreRaw, const uint8_t* startValues, int32_t startFieldCount,
                           const uint8_t* endValues, int32_t endFieldCount) {
    if (IsRecordNumberOrder()) return;
    if (IsRemote()) return SetRangeRemote(keysAreRaw, startValues, startFieldCount, endValues, endFieldCount);
    WithinRead([&] {
        const bool descending = ActiveIndexDesc.Descending;
        uint8_t key[kKeyBufferSize];
        if (startValues != nullptr)
            BuildSearchKey(keysAreRaw, startValues, startFieldCount, 0, descending, key);
        else
            std::memset(key, 0, kKeyBufferSize);
        // The array is cleared to its full size first, so no bytes of an earlier, longer key
        // remain behind the new bound.
        std::fill(RangeStartKey.begin(), RangeStartKey.end(), 0);
        std::memcpy(RangeStartKey.data(), key, ActiveIndexDesc.KeyLength);
        // Padded the opposite way from the start, so bounds that give just the leading fields take
        // in the keys sharing them: the same first field in both bounds selects the records with
        // that value.
        if (endValues != nullptr)
            BuildSearchKey(keysAreRaw, endValues, endFieldCount, 0, !descending, key);
        else
            std::memset(key, 0, kKeyBufferSize);
        std::fill(RangeEndKey.begin(), RangeEndKey.end(), 0);
        std::memcpy(RangeEndKey.data(), key, ActiveIndexDesc.KeyLength);
        // Set before UpdateNavigation, which would otherwise count the whole table and leave the
        // range out of the bitmaps. RestorePosition comes last because it seeks by the new counts
        // and bitmaps.
        RangeActive = true;
        UpdateNavigation();
        RestorePosition();
    });
}

void TDataCursor::ResetRange() {
    if (IsRemote()) return ResetRangeRemote();
    WithinRead([&] {
        ClearRange();
        UpdateNavigation();
        RestorePosition();
    });
}

// Resets the bounds and their numbers but neither the bitmaps nor the position; callers follow
// with UpdateNavigation and RestorePosition, directly or through SwitchIndex.
void TDataCursor::ClearRange() {
    std::fill(RangeStartKey.begin(), RangeStartKey.end(), 0);
    std::fill(RangeEndKey.begin(), RangeEndKey.end(), 255);
    RangeStartKeyNumber = 1;
    RangeEndKeyNumber = GetTableRecordCount();
    RangeActive = false;
}

void TDataCursor::RecountRange() {
    // Taking in a table change calls UpdateNavigation, which comes back here. The flags turn that
    // inner call away while a count or a bitmap build is running and will start again by itself.
    if (RangeCounting || BuildingBitmaps) return;
    if (IsRecordNumberOrder() || !RangeActive) {
        RangeStartKeyNumber = 1;
        RangeEndKeyNumber = GetTableRecordCount();
        return;
    }
    if (CompareKeys(RangeStartKey.data(), RangeEndKey.data(), ActiveIndexDesc.KeyLength) > 0) {
        // Bounds in the wrong order hold nothing, and GetRecordCount reads zeros as an empty
        // range.
        RangeStartKeyNumber = 0;
        RangeEndKeyNumber = 0;
        return;
    }
    const TRaisedFlag counting(RangeCounting);
    Restarting([&] {
        RangeStartKeyNumber = PositionAtOrAfter(RangeStartKey.data());
        RangeEndKeyNumber = PositionAtOrBefore(RangeEndKey.data());
    });
}

int32_t TDataCursor::GetCurrentKeyNumber() const {
    if (IsRemote()) return std::max(CurrentKeyNumber, 0);
    if (IsRecordNumberOrder()) return std::max(CurrentKeyNumber, 0);
    if (CurrentKeyNumber <= 0) return 0;
    // The reverse of the step in SetToRecordNumber: absolute key 105 in a range starting at key
    // 101 has number 5.
    return std::max(CurrentKeyNumber - RangeStartKeyNumber + 1, 0);
}

int32_t TDataCursor::GetRecordNumber() const {
    if (IsRemote()) return RemoteRecordCount == 0 ? 0 : CurrentRecordNo;
    if (GetRecordCount() == 0) return 0;
    if (IsRecordNumberOrder()) return CurrentRecordNo;
    // The copy may be absent or emptied, as after ClearPosition or in the course of an index
    // switch; there is no current record then.
    if (PageCopy == nullptr || EntryPosition < 1 || EntryPosition > PageCopy->Count) return 0;
    return PageCopy->GetEntryLink(EntryPosition);
}

int32_t TDataCursor::GetRecordCount() const {
    if (IsRemote()) return RemoteRecordCount;
    // The range is already part of the combined bitmap, so this count needs no further narrowing
    // by the range numbers.
    if (NavigateByBitmap) return FilteredRecordCount;
    if (RangeStartKeyNumber <= 0 || RangeEndKeyNumber <= 0) return 0;
    // A range falling between two neighbouring keys starts at the later and ends at the earlier,
    // for example 20 and 19, which gives 0. Keys 101 to 130 give 30.
    return std::max(RangeEndKeyNumber - RangeStartKeyNumber + 1, 0);
}

// ---- Index switches ---------------------------------------------------------------------------------------

void TDataCursor::SwitchIndex(uint8_t indexNo) {
    ActiveIndexNo = indexNo;
    if (IsRecordNumberOrder()) {
        // Record number order finds its way through the bitmap alone, so it is needed even without
        // a filter.
        NavigateByBitmap = true;
        if (indexNo != kPhysicalOrder) LoadIndexDesc();
    } else {
        UpdateFilteredFlag();
        LoadIndexDesc();
    }
    // The leaf copy belongs to the previous index; the record stays where RestorePosition looks.
    PageCopy->EmptyCopy();
    EntryPosition = 0;
    UpdateNavigation();
    RestorePosition();
}

void TDataCursor::SetIndexNumber(uint8_t indexNo) {
    if (indexNo == ActiveIndexNo) return;
    UnderReadLock([&] {
        // The range keys are laid out for the index being left and would mean nothing in the new
        // one.
        ClearRange();
        SwitchIndex(indexNo);
    });
}

void TDataCursor::SetIndexName(std::string_view name) {
    if (IsRemote()) return SetIndexNameRemote(name);
    // In record number order the descriptor may still be that of the index used before, since
    // SwitchIndex does not load one for kPhysicalOrder. An equal name is then no proof that the
    // index is active.
    if (AnsiSameText(name, ActiveIndexDesc.Name) && !IsRecordNumberOrder()) return;
    UnderReadLock([&] {
        const uint8_t count = GetIndexCount();
        bool matched = false;
        uint8_t indexNo = 0;
        // Descriptor 0 takes part as well, so the loop runs up to and including `count`; the first
        // match ends it.
        for (uint8_t n = 0; n <= count && !matched; ++n) {
            TIndexDescImage desc{};
            GetIndexDesc(n, desc.data());
            if (AnsiSameText(IndexDescName(desc.data()), name)) {
                matched = true;
                indexNo = n;
            }
        }
        // An unknown name changes nothing, the range included.
        if (!matched) RaiseCursorError(KAVORI_INVALIDINDEXNAME, {}, name);
        ClearRange();
        SwitchIndex(indexNo);
    });
}

void TDataCursor::RestorePosition() {
    if (IsRecordNumberOrder()) {
        const bool beforeFirst = AtBeginning;
        const bool afterLast = AtEnd;
        PositionOnRecord(CurrentRecordNo);
        KeepCrack(beforeFirst, afterLast);
    } else {
        uint8_t key[kKeyBufferSize] = {};
        // The key is made from the record buffer, not from the leaf copy, which an index switch
        // has emptied. The buffer must therefore still hold the record to return to.
        BuildKey(GetCurrentRecordBuffer(), key, GetCurrentRecordBuffer());
        SeekKey(key, true, true);
    }
    LoadCurrentRecord(1);
}

// ---- The view's bitmaps ------------------------------------------------------------------------------------

void TDataCursor::UpdateNavigation() {
    // Counting comes before the bitmaps, and the filter bitmaps must be complete before they are
    // combined. Without bitmap navigation the two range numbers are enough for the record count.
    RecountRange();
    if (IsRecordNumberOrder() || NavigateByBitmap) {
        BuildAllFilterBitmaps();
        CombineViewBitmap();
    }
}

void TDataCursor::UpdateFilteredFlag() {
    NavigateByBitmap = IsRecordNumberOrder() ||
                       std::any_of(FilterList.begin(), FilterList.end(), [](const auto& f) { return f->Active; });
    // With an index and no active filter, visibility and record count do without the bitmaps, so
    // they are shrunk to nothing.
    if (!NavigateByBitmap && !IsRemote()) {
        NavigationBitmap->SetRecordCount(0);
        RangeBitmap->SetRecordCount(0);
        LiveBitmap->SetRecordCount(0);
    }
}

void TDataCursor::BuildRangeBitmap() {
    if (!RangeActive) {
        RangeBitmap->SetRecordCount(0);
        return;
    }
    // Takes its size from NavigationBitmap, so SizeViewBitmaps has to run first.
    RangeBitmap->SetRecordCount(NavigationBitmap->RecordCount());
    AddKeyRangeToBitmap(RangeStartKey.data(), RangeEndKey.data(), *RangeBitmap);
}

bool TDataCursor::SizeViewBitmaps() {
    const int32_t total = GetPhysicalRecordTotal();
    if (total > 0) {
        NavigationBitmap->SetRecordCount(total);
        return true;
    }
    // An emptied table's bitmaps keep their small buffers for the records to come (a result
    // table is emptied and filled again at every run).
    for (TRecordsBitmap* bitmap : {NavigationBitmap, RangeBitmap, LiveBitmap}) {
        if (bitmap->RecordCount() != 0) bitmap->Empty();
    }
    return false;
}

void TDataCursor::BuildAllFilterBitmaps() {
    if (BuildingBitmaps || RangeCounting || !NavigateByBitmap) return;
    const TRaisedFlag building(BuildingBitmaps);
    // A table change met during the build starts again with the sizing, so a new record total is
    // taken into account. The raised flag keeps that change from beginning a second build inside
    // this one.
    Restarting([&] {
        if (!SizeViewBitmaps()) {
            return;
        }
        BuildRangeBitmap();
        BuildLiveBitmap(*LiveBitmap);
        for (const std::unique_ptr<TFilter>& filter : FilterList) {
            if (!filter->Active) continue;
            StartFilterBitmap(*filter);
            filter->BuildBitmap();
        }
    });
}

// Only the bits of `recordNo` changed since the view was last combined (the bitmaps grew with
// zero bits at most): the view's bit of that record and its count follow, instead of combining
// every record again, which made a run of appends take time in the square of their number.
void TDataCursor::CombineViewBitmapAt(int32_t recordNo) {
    if (BuildingBitmaps || RangeCounting || !NavigateByBitmap) return;
    const int32_t total = NavigationBitmap->RecordCount();
    if (total == 0) {
        FilteredRecordCount = 0;
        return;
    }
    assert(recordNo >= 1 && recordNo <= total && LiveBitmap->RecordCount() == total);
    bool shown = LiveBitmap->IsSet(recordNo) && (!RangeActive || RangeBitmap->IsSet(recordNo));
    for (const std::unique_ptr<TFilter>& filter : FilterList) {
        if (filter->Active && !filter->Bitmap->IsSet(recordNo)) shown = false;
    }
    const bool wasShown = NavigationBitmap->IsSet(recordNo);
    if (shown && !wasShown) NavigationBitmap->SetBit(recordNo);
    if (!shown && wasShown) NavigationBitmap->ClearBit(recordNo);
    // The difference is 1, 0 or -1: a record that enters a view of 10 makes it 11, and one whose
    // bit stays the same leaves the count alone.
    if (RangeActive || !FilterList.empty())
        FilteredRecordCount += static_cast<int32_t>(shown) - static_cast<int32_t>(wasShown);
    else
        FilteredRecordCount = GetTableRecordCount();
}

void TDataCursor::CombineViewBitmap() {
    if (BuildingBitmaps || RangeCounting || !NavigateByBitmap) return;
    if (NavigationBitmap->RecordCount() == 0) {
        FilteredRecordCount = 0;
        return;
    }
    const bool plain = !RangeActive && std::none_of(FilterList.begin(), FilterList.end(),
                                                    [](const std::unique_ptr<TFilter>& f) { return f->Active; });
    // A plain view equals the live bitmap. While neither bitmap's version has moved since the last
    // plain copy, the copying can be skipped.
    const std::pair versions{LiveBitmap->Version(), NavigationBitmap->Version()};
    if (!plain || PlainViewVersions != versions) {
        // Forgotten before the view is rewritten, so a view narrowed by a range or filter is not
        // taken for a plain copy later.
        PlainViewVersions.reset();
        NavigationBitmap->Assign(*LiveBitmap);
        if (RangeActive) NavigationBitmap->AndWith(*RangeBitmap);
        for (const std::unique_ptr<TFilter>& filter : FilterList) {
            if (filter->Active) NavigationBitmap->AndWith(*filter->Bitmap);
        }
        if (plain) PlainViewVersions = std::pair{LiveBitmap->Version(), NavigationBitmap->Version()};
    }
    // Without filters the view holds every active record of the table.
    FilteredRecordCount = RangeActive || !FilterList.empty() ? NavigationBitmap->Count() : GetTableRecordCount();
}

}  // namespace kavori
