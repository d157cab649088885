// The remote branches of positioning, searching, reading and editing: each request carries the
// cursor handle and, when it depends on where the cursor stands, the position key and the two
// crack flags; each reply ends with the new position. Next and prior records come from the
// record block, a whole reply that may hold several records read ahead.
#include <algorithm>
#include <cassert>
#include <cstring>

#include "engine/core/data_cursor.h"
#include "engine/core/remote_client.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/engine_error.h"

namespace kavori {
namespace {

uint8_t Flag(bool value) { return value ? 1 : 0; }

}  // namespace

void TDataCursor::AddRemoteFlag(bool value) {
    const uint8_t flag = Flag(value);
    AddRequestParam(&flag, 1);
}

// The value goes out as its bytes in memory, in the byte order of this machine.
void TDataCursor::AddRemoteValue(int32_t value) { AddRequestParam(&value, sizeof value); }

void TDataCursor::AddRemoteRecord(const uint8_t* record) {
    // A null record still adds a parameter, of length 0, so the parameters after it keep their
    // places.
    AddRequestParam(record, record != nullptr ? CursorRecordSize : 0);
}

uint16_t TDataCursor::ReadRemoteRecord(const TFrameParams& params, uint16_t result, uint8_t* record) {
    if (result != 0) {
        // The record's parameter is present even when the server reports a failure, so it is
        // consumed to keep later reads aligned. The caller's buffer is zeroed and holds no stale
        // record.
        params.Next();
        if (record != nullptr) std::memset(record, 0, CursorRecordSize);
        return result;
    }
    const int32_t start = *params.Position;
    const std::span<const uint8_t> bytes = params.Next();
    // The length must equal the record size exactly. On a mismatch the read position goes back to
    // the start of the parameter before the error is raised. A null record skips the copy, but the
    // parameter is still checked and consumed.
    if (bytes.size() != CursorRecordSize) {
        *params.Position = start;
        RaiseEngineError(KAVORI_UNCOMPRESS);
    }
    if (record != nullptr && !bytes.empty()) std::memcpy(record, bytes.data(), bytes.size());
    return result;
}

bool TDataCursor::IsPessimistic() const { return Session()->LockProtocol == lpPessimistic; }

// ---- Positioning ------------------------------------------------------------------------------------

void TDataCursor::MoveRemote(int16_t code) {
    // The request carries the handle alone, so this suits only moves whose target does not depend
    // on the current position.
    StartRemoteRequest(code);
    ExecuteRemoteRequest();
    ReadPositionReply();
}

bool TDataCursor::SetToRecordNumberRemote(int32_t recordNo) {
    StartRemoteRequest(REQUEST_SETTORECNO);
    AddRemoteValue(recordNo);
    ExecuteRemoteRequest();
    ReadPositionReply();
    // The answer is true whenever the call returns; a failure leaves as an exception.
    return true;
}

bool TDataCursor::SetToBookmarkRemote(const uint8_t* bookmark, bool keepCrack, bool alreadySynchronised) {
    StartRemoteRequest(REQUEST_SETTOBOOKMARK);
    // The bookmark is read at the key length of the current index, so it must have been taken
    // under the same order.
    AddRequestParam(bookmark, GetKeyLength());
    AddRemoteFlag(keepCrack);
    AddRemoteFlag(alreadySynchronised);
    ExecuteRemoteRequest();
    const TFrameParams reply = Session()->ReplyParams();
    const bool found = reply.Value<uint8_t>() != 0;
    ReadPositionReply();
    return found;
}

uint16_t TDataCursor::SetToCursorRemote(TDataCursor& other) {
    StartRemoteRequest(REQUEST_SETTOCURSOR);
    // Both positions are sent, this cursor's first, because each side's current place is known
    // here. The other cursor may use a different index, so its key goes out at its own key length.
    AddPositionParams();
    AddRemoteValue(other.RemoteHandle);
    AddRequestParam(other.PositionKey.data(), other.GetKeyLength());
    AddRemoteFlag(other.AtBeginning);
    AddRemoteFlag(other.AtEnd);
    ExecuteRemoteRequest();
    const auto result = Session()->ReplyParams().Value<uint16_t>();
    ReadPositionReply();
    return result;
}

void TDataCursor::GetBookmarkRemote(uint8_t* bookmark) const {
    // No request is needed, as the position is already held locally. In record number order the
    // bookmark is the number in four little-endian bytes: record 258 gives 2, 1, 0, 0. The
    // caller's buffer must have room for four bytes or for the key length.
    if (IsRecordNumberOrder()) {
        StoreLE<int32_t>(bookmark, CurrentRecordNo);
        return;
    }
    std::memcpy(bookmark, PositionKey.data(), GetKeyLength());
}

// ---- Searching and ranges ---------------------------------------------------------------------------

bool TDataCursor::FindKeyRemote(bool keyIsRaw, const uint8_t* values, int32_t fieldCount, bool nearest,
                                uint8_t partialLength, uint8_t* recordOut) {
    if (values == nullptr) return false;
    uint8_t key[kKeyBufferSize] = {};
    // The key is built before the request is begun, so a failure to build it leaves no half-filled
    // request behind.
    BuildSearchKey(keyIsRaw, values, fieldCount, partialLength, false, key);
    StartRemoteRequest(REQUEST_FIND);
    AddPositionParams();
    AddRequestParam(key, GetKeyLength());
    AddRemoteValue(fieldCount);
    AddRemoteFlag(nearest);
    const uint8_t partial = partialLength;
    AddRequestParam(&partial, 1);
    AddRemoteFlag(recordOut != nullptr);
    ExecuteRemoteRequest();
    const TFrameParams reply = Session()->ReplyParams();
    const bool found = reply.Value<uint8_t>() != 0;
    ReadPositionReply();
    // The record follows the position, and only when the flag in the request asked for it. The
    // result is passed as 0 even if no key was found, so a full-size record is expected in both
    // cases.
    if (recordOut != nullptr) ReadRemoteRecord(reply, 0, recordOut);
    return found;
}

void TDataCursor::SetRangeRemote(bool keysAreRaw, const uint8_t* startValues, int32_t startFieldCount,
                                 const uint8_t* endValues, int32_t endFieldCount) {
    uint8_t startKey[kKeyBufferSize] = {};
    uint8_t endKey[kKeyBufferSize] = {};
    // A side without values is sent as a key of zeros together with the field count the caller
    // gave.
    if (startValues != nullptr) BuildSearchKey(keysAreRaw, startValues, startFieldCount, 0, false, startKey);
    if (endValues != nullptr) BuildSearchKey(keysAreRaw, endValues, endFieldCount, 0, false, endKey);
    StartRemoteRequest(REQUEST_SETRANGE);
    AddPositionParams();
    AddRequestParam(startKey, GetKeyLength());
    AddRemoteValue(startFieldCount);
    AddRequestParam(endKey, GetKeyLength());
    AddRemoteValue(endFieldCount);
    ExecuteRemoteRequest();
    ReadPositionReply();
    // The range counts as active only after the server has accepted it and the new position is
    // read; an earlier failure leaves the flag unchanged.
    RangeActive = true;
}

void TDataCursor::ResetRangeRemote() {
    StartRemoteRequest(REQUEST_RESETRANGE);
    AddPositionParams();
    ExecuteRemoteRequest();
    ReadPositionReply();
    RangeActive = false;
}

void TDataCursor::SetIndexNameRemote(std::string_view name) {
    StartRemoteRequest(REQUEST_SETINDEXNAME);
    AddRequestParam(name.data(), static_cast<int32_t>(name.size()));
    ExecuteRemoteRequest();
    const TFrameParams reply = Session()->ReplyParams();
    const auto indexNo = reply.Value<uint8_t>();
    // The index number is checked before the position is read, so an unacceptable one leaves both
    // the position and the selected index alone.
    CheckRemoteIndex(indexNo);
    ReadPositionReply();
    RangeActive = false;
    SelectIndex(indexNo);
    NavigateByBitmap = IsRecordNumberOrder();
}

// ---- Reading ----------------------------------------------------------------------------------------

uint16_t TDataCursor::GetCurrentRecordRemote(uint8_t* record, bool lock) {
    StartRemoteRequest(REQUEST_GETCURRECORD);
    AddPositionParams();
    AddRemoteRecord(record);
    AddRemoteFlag(lock);
    ExecuteRemoteRequest();
    const TFrameParams reply = Session()->ReplyParams();
    const auto result = reply.Value<uint16_t>();
    ReadPositionReply();
    ReadRemoteRecord(reply, result, record);
    // The local mark is set after the position has been read, because CurrentRecordNo then names
    // the record the server returned and locked. A nonzero result or a protocol other than
    // pessimistic sets no mark.
    if (result == 0 && lock && IsPessimistic()) LockCurrentRecordRemote(CurrentRecordNo);
    return result;
}

uint16_t TDataCursor::StepRemote(int16_t code, uint8_t* record) {
    // The block serves while it holds records read ahead by a request of the same direction.
    if (GetRecordBlockRemaining() <= 0 || GetLastRequestCode() != code) {
        StartRemoteRequest(code);
        AddPositionParams();
        AddRemoteValue(ReadAheadCount);
        ExecuteRemoteRequest();
        LoadRecordBlock();
    }
    // The parameters are taken after a possible reload, which can move the buffer. Each record in
    // the block has its own result and position, so the cursor stands at the record just handed
    // out and not at the last one read ahead.
    const TFrameParams block = BlockParams();
    const auto result = block.Value<uint16_t>();
    ReadBlockPosition();
    return ReadRemoteRecord(block, result, record);
}

uint16_t TDataCursor::ReadRecordBlockRemote(int32_t& count, uint8_t* records) {
    StartRemoteRequest(REQUEST_READRECORDBLOCK);
    AddPositionParams();
    AddRemoteValue(count);
    ExecuteRemoteRequest();
    const TFrameParams reply = Session()->ReplyParams();
    const auto result = reply.Value<uint16_t>();
    ReadPositionReply();
    const auto read = reply.Value<int32_t>();
    const int32_t start = *reply.Position;
    const std::span<const uint8_t> bytes = reply.Next();
    // On entry count is the number of records the caller's buffer can take, and on return the
    // number read. With count 10 and a record size of 200, a read of 3 must come with exactly 600
    // bytes. Negative values are refused before the cast, and the product is formed as size_t so
    // that it does not overflow a 32-bit int.
    if (read < 0 || read > count || bytes.size() != static_cast<size_t>(read) * CursorRecordSize) {
        *reply.Position = start;
        RaiseEngineError(KAVORI_UNCOMPRESS);
    }
    if (!bytes.empty()) std::memcpy(records, bytes.data(), bytes.size());
    count = read;
    return result;
}

uint16_t TDataCursor::CloneCurrentRecordRemote(uint8_t* record) {
    StartRemoteRequest(REQUEST_CLONECURRECORD);
    AddPositionParams();
    ExecuteRemoteRequest();
    const TFrameParams reply = Session()->ReplyParams();
    const auto result = reply.Value<uint16_t>();
    ReadPositionReply();
    // Without a current record the caller's buffer is left untouched, while other nonzero results
    // have it zeroed by ReadRemoteRecord.
    if (result == KAVORI_NOCURRREC) {
        reply.Next();
        return result;
    }
    ReadRemoteRecord(reply, result, record);
    if (result != 0 || Session()->ServerVersion < kBlobDataServerVersion) return result;
    // The copy's BLOBs are the server's new ones, their values following in the reply.
    for (uint16_t n = 1; n <= FieldCount(); ++n) {
        // Field numbers start at 1 and the vector at 0. The fields are walked in ascending order,
        // and GetField is called without a destination just to learn whether the value is null; a
        // null BLOB is not opened.
        if (Fields[n - 1].Desc[kFieldDescTypeOfs] != ftBlob) continue;
        bool isNull = true;
        GetField(n, record, isNull, nullptr);
        if (isNull) continue;
        int64_t size = 0;
        CheckError(OpenBlob(n, record, TBlobBuffer::omWrite, false, true, size, true), {});
    }
    return result;
}

// ---- Editing ----------------------------------------------------------------------------------------

void TDataCursor::LockCurrentRecordRemote(int32_t recordNo) {
    if (ExclusiveOption || WithoutLocking) return;
    // A record number of 0 stands for the current record.
    if (recordNo == 0) recordNo = CurrentRecordNo;
    if (SharedTable->IsRecordHeld(recordNo)) RaiseCursorError(KAVORI_RECLOCKFAILED);
    // The mark and LockedRecordNo follow the lock, so if LockRecord throws, neither claims a
    // record that was not locked.
    SharedTable->LockRecord(recordNo);
    SharedTable->MarkRecordHeld(recordNo);
    LockedRecordNo = recordNo;
}

void TDataCursor::UnlockCurrentRecordRemote(int32_t recordNo, bool localOnly) {
    if (ExclusiveOption || WithoutLocking) return;
    if (recordNo == 0) recordNo = CurrentRecordNo;
    // With localOnly no request is sent; callers use it when the server has already let go of the
    // lock or does so as part of another request.
    if (!localOnly) {
        StartRemoteRequest(REQUEST_WRITEUNLOCKRECORD);
        AddPositionParams();
        AddRemoteValue(recordNo);
        ExecuteRemoteRequest();
    }
    // Only a record this process holds has bookkeeping to clear.
    if (recordNo <= 0 || !SharedTable->IsRecordHeld(recordNo)) return;
    // The marks are cleared before the lock itself is released, so a failing UnlockRecord does not
    // leave the record marked as held. LockedRecordNo is reset only if it names this record, as
    // the cursor may hold a different one.
    SharedTable->ClearRecordHeld(recordNo);
    if (recordNo == LockedRecordNo) LockedRecordNo = 0;
    SharedTable->UnlockRecord(recordNo);
}

void TDataCursor::PostRemote(int16_t code, const uint8_t* record, const bool* unlock, bool reposition) {
    CheckWritable();
    // The number is saved because ReadPositionReply replaces CurrentRecordNo: if record 7 is
    // posted and the cursor ends on record 12, the mark to clear is still that of 7.
    const int32_t recordNo = CurrentRecordNo;
    StartRemoteRequest(code);
    AddPositionParams();
    AddRemoteRecord(record);
    // A null pointer leaves the flag out of the request altogether, which differs from sending 0;
    // the code passed in decides which form the server expects.
    if (unlock != nullptr) AddRemoteFlag(*unlock);
    AddRemoteFlag(reposition);
    // The BLOB changes come after the flags and before ExecuteRemoteRequest ends the request.
    if (Session()->ServerVersion >= kBlobDataServerVersion) WriteModifiedBlobs();
    ExecuteRemoteRequest();
    ReadPositionReply();
    if (unlock != nullptr && *unlock && IsPessimistic()) UnlockCurrentRecordRemote(recordNo, true);
}

void TDataCursor::DeleteRecordRemote(const uint8_t* copy, bool reposition) {
    CheckWritable();
    const int32_t recordNo = CurrentRecordNo;
    StartRemoteRequest(REQUEST_DELETERECORD);
    AddPositionParams();
    AddRemoteRecord(copy);
    AddRemoteFlag(reposition);
    ExecuteRemoteRequest();
    ReadPositionReply();
    if (Session()->ServerVersion >= kBlobDataServerVersion && SharedTable->GetBlobFieldCount() > 0) {
        FreeAllBlobs(true, true);
    }
    // The mark is cleared only if this cursor holds the lock on the deleted record. The number was
    // saved before the request, since the reply moves the cursor to another place.
    if (recordNo > 0 && recordNo == LockedRecordNo && SharedTable->IsRecordHeld(recordNo)) {
        UnlockCurrentRecordRemote(recordNo, true);
    }
}

void TDataCursor::CancelRecordRemote() {
    // Newer servers get a cancel request, after which only the local mark is left to clear. For
    // older ones an optimistic session just resets ChangedByAnother with no request, and a
    // pessimistic one sends an explicit unlock for the current record.
    if (Session()->ServerVersion >= kCancelRecordServerVersion) {
        StartRemoteRequest(REQUEST_CANCELRECORD);
        ExecuteRemoteRequest();
        if (IsPessimistic()) UnlockCurrentRecordRemote(0, true);
    } else if (!IsPessimistic()) {
        ChangedByAnother = false;
    } else {
        UnlockCurrentRecordRemote(0, false);
    }
}

void TDataCursor::FlushBuffersRemote(bool writeWhenExclusive, bool trim, bool forceData, bool forceIndex,
                                     bool forceBlob) {
    StartRemoteRequest(REQUEST_FLUSHBUFFERS);
    // The five flags are told apart only by their order, one byte each, so the list must keep the
    // sequence the server reads.
    for (const bool flag : {writeWhenExclusive, trim, forceData, forceIndex, forceBlob}) AddRemoteFlag(flag);
    ExecuteRemoteRequest();
}

}  // namespace kavori
