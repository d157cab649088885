// BLOB fields opened on record buffers: the cursor's open BLOBs, reading and writing their values
// in memory, and the steps that write them to the BLOB file when a record is posted.
//
// While a BLOB is open its field's slot in the record buffer holds the negated handle of the open
// BLOB, a number of this cursor's own; the value is in memory and reaches the file only when the
// record is posted (StampBlobIds, WriteModifiedBlobs, CopyBlobFields).
#include <algorithm>
#include <cassert>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/cursor_descs.h"
#include "engine/core/cursor_positioning.h"
#include "engine/core/data_cursor.h"
#include "engine/core/first_failure.h"
#include "engine/core/remote_client.h"
#include "engine/storage/blob_file.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/engine_error.h"

namespace kavori {

using namespace cursordesc;

namespace {

// Limit on the entries of this cursor's list. Opening a BLOB that is already open adds a reference
// instead of an entry, so it still works when the list is full.
constexpr size_t kMaxOpenBlobs = 128;
// Offsets and sizes are computed in 64 bits but stored and sent in 32, so they are checked against
// this bound before each narrowing cast.
constexpr int64_t kMaxBlobSize = std::numeric_limits<int32_t>::max();

// Slot layout after the field's offset: null byte, first block or negated handle, BLOB id.
constexpr size_t kSlotReferenceOfs = 1;
// For a field at offset 20 the null byte is at 20, the reference at 21 to 24 and the id at 25 to
// 28, nine bytes in all.
constexpr size_t kSlotIdOfs = 5;

// The sign tells the cases apart: positive is the first block of a stored value, negative an open
// BLOB's handle, 0 no stored value.
int32_t SlotReference(const uint8_t* desc, const uint8_t* record) {
    return LoadLE<int32_t>(record + FieldOffset(desc) + kSlotReferenceOfs);
}

// An offset or length a request carries in 32 bits.
bool FitsRequest(int64_t value) { return value >= 0 && value <= kMaxBlobSize; }

}  // namespace

// ---- The BLOB file's view of the cursor --------------------------------------------------------------

bool TDataCursor::TBlobReader::BeginRead() { return Cursor.TableChanged(); }

TBlobFile& TDataCursor::TBlobReader::GetBlobFile() {
    assert(Cursor.SharedTable != nullptr);
    return Cursor.SharedTable->BlobFile();
}

// ---- Slots and the list of open BLOBs ---------------------------------------------------------------

void TDataCursor::BlobFieldDesc(uint16_t fieldNo, bool tableNumbering, uint8_t* desc) const {
    // The two numberings go with different record layouts, so the flag must match the buffer whose
    // slot is then read or written. `desc` needs room for kFieldDescSize bytes.
    if (tableNumbering)
        TableFieldDesc(fieldNo, desc);
    else
        std::memcpy(desc, CursorFieldDesc(fieldNo), kFieldDescSize);
}

// Sets the reference and the null byte together and leaves the id alone. A value of 40 gives null
// byte 1, 0 gives 0, and -7 gives 1 unless `empty`; an open but empty BLOB thus reads as null
// while its slot still names handle 7. `empty` has no effect on a positive value.
void TDataCursor::WriteBlobSlot(const uint8_t* desc, uint8_t* record, int32_t value, bool empty) const {
    const uint16_t offset = FieldOffset(desc);
    StoreLE<int32_t>(record + offset + kSlotReferenceOfs, value);
    record[offset] = value > 0 || (value < 0 && !empty) ? 1 : 0;
}

bool TDataCursor::IsOpenBlob(int32_t handle) const {
    if (handle == 0) return false;
    return std::any_of(OpenBlobs.begin(), OpenBlobs.end(), [&](const TOpenBlob& b) { return b.Handle == handle; });
}

// Turns a slot back into its open buffer. On failure it returns null with the reason in `code`.
// The list keeps ownership, so the pointer must not be used once the entry is removed.
TBlobBuffer* TDataCursor::FindOpenBlob(uint16_t fieldNo, const uint8_t* record, bool tableNumbering, uint16_t& code,
                                       uint8_t* desc) {
    BlobFieldDesc(fieldNo, tableNumbering, desc);
    if (desc[kFieldDescTypeOfs] != ftBlob) {
        code = KAVORI_NOTABLOB;
        return nullptr;
    }
    const int32_t reference = SlotReference(desc, record);
    // The smallest int32 has no positive counterpart, so negating it would overflow; it is treated
    // as an unknown handle.
    if (reference < 0 && reference != std::numeric_limits<int32_t>::min()) {
        for (TOpenBlob& blob : OpenBlobs) {
            if (blob.Handle == -reference) {
                code = 0;
                return blob.Buffer.get();
            }
        }
    }
    code = KAVORI_INVALIDBLOBHANDLE;
    return nullptr;
}

// Later entries move down by one, so a loop that goes on after a removal has to allow for that.
void TDataCursor::RemoveOpenBlob(size_t index) {
    assert(index < OpenBlobs.size());
    OpenBlobs.erase(OpenBlobs.begin() + static_cast<std::ptrdiff_t>(index));
}

// ---- Opening and freeing --------------------------------------------------------------------------------

uint16_t TDataCursor::OpenBlob(uint16_t fieldNo, uint8_t* record, uint8_t openMode, bool tableNumbering,
                               bool transient, int64_t& size, bool preloaded) {
    // Cleared first so that a refused open reports size 0. A successful open either adds a
    // reference to a BLOB already open or makes a new entry, and each one needs its own FreeBlob.
    size = 0;
    // Before 31100 the position goes with the request and comes back after the record.
    auto openOnServer = [&](bool positioned) {
        StartBlobRequest(REQUEST_OPENBLOB, fieldNo, record, positioned);
        AddRequestParam(&openMode, 1);
        AddRemoteFlag(tableNumbering);
        AddRemoteFlag(transient);
        ExecuteRemoteRequest();
        return ReadBlobRecordReply(record);
    };
    if (BlobsOnServer()) {
        const uint16_t result = openOnServer(true);
        // Read whatever the result, because the position follows the record in the same reply.
        ReadPositionReply();
        return result;
    }
    const bool remote = IsRemote();
    auto open = [&]() -> uint16_t {
        TFieldDescImage desc{};
        BlobFieldDesc(fieldNo, tableNumbering, desc.data());
        if (desc[kFieldDescTypeOfs] != ftBlob) return KAVORI_NOTABLOB;
        // Read before any request is sent: the server's reply overwrites the record and leaves the
        // server's handle in this slot.
        const int32_t reference = SlotReference(desc.data(), record);
        if (reference < 0) {
            for (TOpenBlob& blob : OpenBlobs) {
                if (blob.Handle != -reference) continue;
                // Transient decides whether FreeAllBlobs(false) drops the BLOB after a post. An
                // extra open for reading leaves that choice as it was.
                if (openMode == TBlobBuffer::omWrite) blob.Buffer->Transient = transient;
                blob.Buffer->AddRef();
                size = blob.Buffer->GetSize();
                return 0;
            }
            // A copied record of a remote cursor holds the server's handles.
            if (!(remote && preloaded)) return KAVORI_INVALIDBLOBOFFSET;
        }
        // Tested before the server is asked, so a refusal here leaves no BLOB open over there.
        if (OpenBlobs.size() >= kMaxOpenBlobs) return KAVORI_OPENBLOBLIMIT;
        if (remote && !preloaded) {
            const uint16_t result = openOnServer(false);
            if (result != 0) return result;
        }
        auto buffer = std::make_unique<TBlobBuffer>(&BlobReader);
        buffer->FieldNo = FieldNumber(desc.data());
        // For a remote cursor this value also tells whether a value is to be taken from the reply:
        // 0 means that none is read.
        buffer->FirstBlock = reference;
        buffer->OpenMode = openMode;
        buffer->Transient = transient;
        // With a remote cursor the record has been replaced by the reply at this point, so the id
        // is the one the server returned.
        buffer->BlobId = LoadLE<int32_t>(record + FieldOffset(desc.data()) + kSlotIdOfs);
        buffer->RecordNo = GetBufferRecordNumber(record);
        if (remote) {
            // The server's slot holds its negated handle; the value follows in the reply.
            const int32_t serverSlot = SlotReference(desc.data(), record);
            if (serverSlot == std::numeric_limits<int32_t>::min()) RaiseEngineError(KAVORI_UNCOMPRESS);
            buffer->RemoteHandle = -serverSlot;
            if (buffer->FirstBlock != 0) buffer->LoadFromReply(Session()->ReplyParams().Next());
        } else if (buffer->FirstBlock != 0) {
            buffer->Load();
        }
        buffer->OpenCount = 1;
        size = buffer->GetSize();
        // Has to come after the load and before the caller gets the handle, while the buffer still
        // holds the value as stored.
        if (!remote && IsTextIndexField(buffer->FieldNo)) buffer->SaveOriginal();
        // Handles are numbers of this cursor: the next one that is not in use.
        do {
            // Wraps from 2147483647 to 1, so 0 and negative numbers are never handed out. If 1 is
            // still open the loop goes on to 2; it ends because the list is limited to far fewer
            // entries than there are handles.
            LastBlobHandle = LastBlobHandle == std::numeric_limits<int32_t>::max() ? 1 : LastBlobHandle + 1;
        } while (IsOpenBlob(LastBlobHandle));
        // Taken now because the next line moves the buffer away and leaves `buffer` null.
        const bool empty = buffer->GetSize() == 0;
        OpenBlobs.push_back(TOpenBlob{LastBlobHandle, std::move(buffer)});
        // Written last, so when a local load throws, the record still refers to the stored value.
        WriteBlobSlot(desc.data(), record, -LastBlobHandle, empty);
        return 0;
    };
    return remote ? open() : WithinRead(open);
}

// Gives back one open. The last one puts the first block and id into the slot again and drops the
// buffer, so changes that were not posted are lost with it.
uint16_t TDataCursor::FreeBlob(uint16_t fieldNo, uint8_t* record, bool tableNumbering, bool serverFlag) {
    auto request = [&] {
        StartBlobRequest(REQUEST_FREEBLOB, fieldNo, record);
        AddRemoteFlag(tableNumbering);
        AddRemoteFlag(serverFlag);
        ExecuteRemoteRequest();
    };
    if (BlobsOnServer()) {
        request();
        return ReadBlobRecordReply(record);
    }
    uint16_t code = 0;
    TFieldDescImage desc{};
    TBlobBuffer* buffer = FindOpenBlob(fieldNo, record, tableNumbering, code, desc.data());
    if (buffer == nullptr) return code;
    buffer->Release();
    // Others still use the BLOB: the slot keeps its handle, and for a remote cursor the server is
    // not told yet.
    if (buffer->OpenCount > 0) return 0;
    if (IsRemote()) {
        // The server frees its BLOB by the slot it gave.
        WriteBlobSlot(desc.data(), record, -buffer->RemoteHandle, buffer->GetSize() == 0);
        request();
        const auto result = Session()->ReplyParams().Value<uint16_t>();
        if (result != 0) return result;
    }
    // No flag for emptiness is needed: a first block of 0 makes the slot null by itself, and a
    // positive one makes it not null.
    WriteBlobSlot(desc.data(), record, buffer->FirstBlock, false);
    // A post gave the BLOB a new id; the caller's buffer takes it with the first block.
    StoreLE<int32_t>(record + FieldOffset(desc.data()) + kSlotIdOfs, buffer->BlobId);
    // Removing the entry ends the use of `buffer`, which is why the slot and id are written before
    // this.
    for (size_t i = 0; i < OpenBlobs.size(); ++i) {
        if (OpenBlobs[i].Buffer.get() == buffer) {
            RemoveOpenBlob(i);
            break;
        }
    }
    return 0;
}

// Drops entries whatever their open count and without touching a record buffer. Slots that still
// hold their handles would then name nothing, so a post runs CopyBlobFields first. `all` false
// spares the BLOBs that are not transient.
void TDataCursor::FreeAllBlobs(bool all, bool localOnly) {
    if (IsRemote() && !localOnly) {
        StartRemoteRequest(REQUEST_FREEALLBLOBS);
        AddRemoteFlag(all);
        ExecuteRemoteRequest();
    }
    // Runs from the end so that a removal shifts entries already visited. The decrement inside the
    // test lets the unsigned index stop after 0.
    for (size_t i = OpenBlobs.size(); i-- > 0;) {
        if (all || OpenBlobs[i].Buffer->Transient) RemoveOpenBlob(i);
    }
}

// Gives back one open for each BLOB field of a record in the cursor's own layout. Slots with 0 or
// a first block have nothing open and are passed over.
void TDataCursor::ReleaseBlobs(uint8_t* record) {
    for (uint16_t n = 1; n <= FieldCount(); ++n) {
        const uint8_t* desc = CursorFieldDesc(n);
        if (desc[kFieldDescTypeOfs] != ftBlob || SlotReference(desc, record) >= 0) continue;
        // A BLOB emptied on the buffer leaves its handle in a null slot. It is freed too: left open
        // and modified, it would be written by the cursor's next post, whatever record that posts,
        // and delete the chain of the record it was opened on. A null slot naming no open BLOB (a
        // damaged record) is left alone.
        const bool emptied = record[FieldOffset(desc)] == 0;
        if (emptied && BlobsOnServer()) continue;
        const uint16_t code = FreeBlob(n, record, false, true);
        if (emptied && code == KAVORI_INVALIDBLOBHANDLE) continue;
        CheckError(code, {});
    }
}

// Prepares a record's deletion: each BLOB field is opened for writing and cut to nothing, and is
// left open. DeleteRecord then writes the emptied BLOBs and drops them with FreeAllBlobs(false),
// which works because they are opened as transient. `record` must have the table's layout.
void TDataCursor::EmptyBlobFields(uint8_t* record) {
    const uint16_t count = GetFieldCount();
    for (uint16_t n = 1; n <= count; ++n) {
        TFieldDescImage desc{};
        TableFieldDesc(n, desc.data());
        if (desc[kFieldDescTypeOfs] != ftBlob) continue;
        int64_t size = 0;
        CheckError(OpenBlob(n, record, TBlobBuffer::omWrite, true, true, size), {});
        CheckError(TruncateBlob(n, record, 0, true), {});
    }
}

// ---- Reading and writing the value in memory -------------------------------------------------------------

uint16_t TDataCursor::GetBlob(uint16_t fieldNo, const uint8_t* record, int64_t offset, void* destination,
                              int64_t length, int64_t& count, bool tableNumbering) {
    // A read past the end is not refused: the bytes that exist are copied, `count` tells how many,
    // and KAVORI_ENDOFBLOB is returned.
    count = 0;
    if (BlobsOnServer()) {
        if (!FitsRequest(offset) || !FitsRequest(length)) return KAVORI_INVALIDBLOBLEN;
        StartBlobRequest(REQUEST_GETBLOB, fieldNo, record);
        AddRemoteValue(static_cast<int32_t>(offset));
        AddRemoteValue(static_cast<int32_t>(length));
        AddRemoteFlag(tableNumbering);
        ExecuteRemoteRequest();
        const TFrameParams reply = Session()->ReplyParams();
        const auto result = reply.Value<uint16_t>();
        const auto read = reply.Value<int32_t>();
        // Noted after the two numbers, so a reply whose byte count does not fit is put back to the
        // start of its data before the error is raised.
        const int32_t start = *reply.Position;
        const std::span<const uint8_t> bytes = reply.Next();
        // Never more than was asked for, and exactly the bytes counted.
        if (read < 0 || read > length || bytes.size() != static_cast<size_t>(read)) {
            *reply.Position = start;
            RaiseEngineError(KAVORI_UNCOMPRESS);
        }
        if (read > 0) std::memcpy(destination, bytes.data(), bytes.size());
        count = read;
        return result;
    }
    uint16_t code = 0;
    TFieldDescImage desc{};
    TBlobBuffer* buffer = FindOpenBlob(fieldNo, record, tableNumbering, code, desc.data());
    if (buffer == nullptr) return code;
    if (offset < 0 || length < 0) return KAVORI_INVALIDBLOBLEN;
    const int64_t size = buffer->GetSize();
    uint16_t result = 0;
    count = length;
    // Compared by subtraction because offset + length could overflow. With size 10, offset 8 and
    // length 5, 5 exceeds 2, so 2 bytes are copied; with offset 12 the difference is -2 and the
    // count becomes 0. A read ending exactly at byte 10 is no end-of-BLOB case.
    if (offset > size || length > size - offset) {
        count = std::max<int64_t>(size - offset, 0);
        result = KAVORI_ENDOFBLOB;
    }
    if (count > 0) std::memcpy(destination, buffer->GetData() + offset, static_cast<size_t>(count));
    return result;
}

uint16_t TDataCursor::PutBlob(uint16_t fieldNo, uint8_t* record, int64_t offset, const void* source, int64_t length,
                              bool tableNumbering) {
    // The bounds on `offset` are tested first, so the subtraction cannot overflow and offset +
    // length fits in 32 bits further on.
    const bool badRange = offset < 0 || length < 0 || offset > kMaxBlobSize || length > kMaxBlobSize - offset;
    if (BlobsOnServer()) {
        if (badRange) return KAVORI_INVALIDBLOBLEN;
        StartBlobRequest(REQUEST_PUTBLOB, fieldNo, record);
        AddRemoteValue(static_cast<int32_t>(offset));
        AddRemoteValue(static_cast<int32_t>(length));
        AddRequestParam(source, static_cast<int32_t>(length));
        AddRemoteFlag(tableNumbering);
        ExecuteRemoteRequest();
        return ReadBlobRecordReply(record);
    }
    uint16_t code = 0;
    TFieldDescImage desc{};
    TBlobBuffer* buffer = FindOpenBlob(fieldNo, record, tableNumbering, code, desc.data());
    if (buffer == nullptr) return code;
    if (badRange) return KAVORI_INVALIDBLOBLEN;
    // A write can lengthen the value but not shorten it: in a value of 10 bytes, 4 bytes at offset
    // 3 leave 10, and at offset 8 they make it 12.
    if (offset + length > buffer->GetSize()) buffer->SetSize(static_cast<int32_t>(offset + length));
    if (length > 0) {
        // The data pointer is fetched after SetSize, so it belongs to the resized buffer.
        std::memcpy(buffer->GetData() + offset, source, static_cast<size_t>(length));
        buffer->Modified = true;
    }
    const int32_t reference = SlotReference(desc.data(), record);
    // The handle stays and just the null byte follows the size: the first bytes put into an empty
    // BLOB turn it from 0 to 1.
    WriteBlobSlot(desc.data(), record, reference, buffer->GetSize() == 0);
    return 0;
}

// Sets the size of the value in memory; the file is not touched until the post. Cutting to 0 marks
// the slot null but keeps the handle, the case ReleaseBlobs has to look for.
uint16_t TDataCursor::TruncateBlob(uint16_t fieldNo, uint8_t* record, int64_t size, bool tableNumbering) {
    if (BlobsOnServer()) {
        if (!FitsRequest(size)) return KAVORI_INVALIDBLOBLEN;
        StartBlobRequest(REQUEST_TRUNCATEBLOB, fieldNo, record);
        AddRemoteValue(static_cast<int32_t>(size));
        AddRemoteFlag(tableNumbering);
        ExecuteRemoteRequest();
        return ReadBlobRecordReply(record);
    }
    uint16_t code = 0;
    TFieldDescImage desc{};
    TBlobBuffer* buffer = FindOpenBlob(fieldNo, record, tableNumbering, code, desc.data());
    if (buffer == nullptr) return code;
    if (!FitsRequest(size)) return KAVORI_INVALIDBLOBLEN;
    buffer->SetSize(static_cast<int32_t>(size));
    const int32_t reference = SlotReference(desc.data(), record);
    WriteBlobSlot(desc.data(), record, reference, buffer->GetSize() == 0);
    return 0;
}

uint16_t TDataCursor::GetBlobSize(uint16_t fieldNo, const uint8_t* record, int64_t& size, bool tableNumbering) {
    size = 0;
    if (BlobsOnServer()) {
        StartBlobRequest(REQUEST_GETBLOBSIZE, fieldNo, record);
        AddRemoteFlag(tableNumbering);
        ExecuteRemoteRequest();
        const TFrameParams reply = Session()->ReplyParams();
        const auto result = reply.Value<uint16_t>();
        // Kept so that a negative size can be handed back unread before the error is raised.
        const int32_t start = *reply.Position;
        const auto value = reply.Value<int32_t>();
        if (value < 0) {
            *reply.Position = start;
            RaiseEngineError(KAVORI_UNCOMPRESS);
        }
        size = value;
        return result;
    }
    uint16_t code = 0;
    TFieldDescImage desc{};
    TBlobBuffer* buffer = FindOpenBlob(fieldNo, record, tableNumbering, code, desc.data());
    if (buffer == nullptr) return code;
    size = buffer->GetSize();
    return 0;
}

// Returns the whole value by opening, reading and freeing, in the table's numbering. If the BLOB
// is already open in this record, the open just adds a reference and the result includes changes
// not yet posted.
std::string TDataCursor::ReadBlobValue(uint16_t fieldNo, uint8_t* record) {
    int64_t size = 0;
    CheckError(OpenBlob(fieldNo, record, TBlobBuffer::omRead, true, true, size), {});
    std::string value(static_cast<size_t>(size), '\0');
    int64_t count = 0;
    const uint16_t code = GetBlob(fieldNo, record, 0, value.data(), size, count, true);
    // The read's own code is checked after this, so a failed read does not leave the BLOB open.
    CheckError(FreeBlob(fieldNo, record, true), {});
    CheckError(code, {});
    return value;
}

bool TDataCursor::LayoutInsideRecord(std::span<const TFieldDescImage> fields, size_t recordSize) {
    for (const TFieldDescImage& d : fields) {
        // A BLOB slot takes 5 + 4 = 9 bytes whatever the size of its value. In a record of 100
        // bytes it fits at offset 91, where it ends at 100, but not at 92.
        const size_t size = d[kFieldDescTypeOfs] == ftBlob ? kSlotIdOfs + 4 : d[kFieldDescPhysSizeOfs];
        if (FieldOffset(d.data()) + size > recordSize) return false;
    }
    return true;
}

// ---- Posting ---------------------------------------------------------------------------------------------

void TDataCursor::StampBlobIds(uint8_t* record, bool tableNumbering) {
    // First of the posting steps. It has to precede WriteModifiedBlobs, which clears Modified
    // flags, or the new ids would not reach the record.
    for (TOpenBlob& blob : OpenBlobs) {
        if (!blob.Buffer->Modified) continue;
        blob.Buffer->BlobId = NextBlobId();
        TFieldDescImage desc{};
        BlobFieldDesc(blob.Buffer->FieldNo, tableNumbering, desc.data());
        StoreLE<int32_t>(record + FieldOffset(desc.data()) + kSlotIdOfs, blob.Buffer->BlobId);
    }
}

// Writes the changed values in list order, to the BLOB file or into the request being built. The
// result tells the caller whether the BLOB file's buffers have to be forced out.
bool TDataCursor::WriteModifiedBlobs() {
    // All of them are checked before the first is written.
    const TBlobBuffer* first = nullptr;
    int32_t count = 0;
    for (const TOpenBlob& blob : OpenBlobs) {
        if (!blob.Buffer->Modified) continue;
        // The changed BLOBs must belong to one record, since a post writes just one; a mismatch
        // stops it while the file is still untouched.
        if (first == nullptr)
            first = blob.Buffer.get();
        else if (blob.Buffer->RecordNo != first->RecordNo)
            RaiseCursorError(KAVORI_MEMOCORRUPT);
        ++count;
    }
    const bool remote = IsRemote();
    // The count precedes the values in the request and is sent even when it is 0, hence the
    // separate counting loop.
    if (remote) AddRemoteValue(count);
    bool written = false;
    std::vector<uint8_t> bytes;
    for (TOpenBlob& blob : OpenBlobs) {
        TBlobBuffer& buffer = *blob.Buffer;
        if (!buffer.Modified) continue;
        if (remote) {
            // The server writes the value with the record.
            bytes.clear();
            if (buffer.GetSize() == 0)
                buffer.AppendDeleteRequest(bytes);
            else
                buffer.AppendSaveRequest(bytes);
            AddRequestParam(bytes.data(), static_cast<int32_t>(bytes.size()));
            buffer.Modified = false;
        } else if (buffer.GetSize() == 0) {
            buffer.Delete();
            buffer.Modified = false;
        } else {
            // A BLOB that had no blocks can get a first block here; CopyBlobFields then carries it
            // into the record.
            buffer.Save();
        }
        written = true;
    }
    return written;
}

// Swaps the handles for first blocks, since a handle means nothing outside this cursor. This
// covers unchanged open BLOBs too: handle 7 with first block 40 turns -7 into 40, and with first
// block 0 the slot becomes null. It must run after the write and before the buffers are freed.
void TDataCursor::CopyBlobFields(uint8_t* record, bool tableNumbering) {
    for (const TOpenBlob& blob : OpenBlobs) {
        TFieldDescImage desc{};
        BlobFieldDesc(blob.Buffer->FieldNo, tableNumbering, desc.data());
        WriteBlobSlot(desc.data(), record, blob.Buffer->FirstBlock, false);
    }
}

// Taken before the ids are stamped, so that a failed post can be undone. The handle identifies
// each state because entries may be removed in between; the value's bytes are not part of it.
std::vector<TDataCursor::TBlobState> TDataCursor::SaveBlobStates() const {
    std::vector<TBlobState> states;
    for (const TOpenBlob& blob : OpenBlobs) {
        states.push_back(TBlobState{blob.Handle, blob.Buffer->FirstBlock, blob.Buffer->BlobId, blob.Buffer->Modified});
    }
    return states;
}

// Puts the saved states back on the BLOBs that are still open; a state whose handle has gone is
// skipped.
void TDataCursor::RestoreBlobStates(const std::vector<TBlobState>& states) {
    TFirstFailure failure;
    for (const TBlobState& state : states) {
        for (TOpenBlob& blob : OpenBlobs) {
            if (blob.Handle != state.Handle) continue;
            TBlobBuffer& buffer = *blob.Buffer;
            // No block before and one now means that the failed post created the chain, so it is
            // deleted. This has to happen before FirstBlock is overwritten, while the buffer still
            // knows where the chain starts.
            if (state.FirstBlock == 0 && buffer.FirstBlock != 0)
                failure.Run([&] { buffer.Delete(); });
            buffer.FirstBlock = state.FirstBlock;
            buffer.BlobId = state.BlobId;
            buffer.Modified = state.Modified;
        }
    }
    // A failed deletion is reported here, after the other BLOBs have had their states restored.
    failure.Rethrow();
}

// ---- Remote branches ---------------------------------------------------------------------------------

bool TDataCursor::BlobsOnServer() const { return IsRemote() && Session()->ServerVersion < kBlobDataServerVersion; }

// Builds the part these requests share, in the order code, position if asked for, field number,
// record. Callers append their own parameters and then execute the request.
void TDataCursor::StartBlobRequest(int16_t code, uint16_t fieldNo, const uint8_t* record, bool positioned) {
    StartRemoteRequest(code);
    if (positioned) AddPositionParams();
    AddRequestParam(&fieldNo, sizeof fieldNo);
    AddRemoteRecord(record);
}

// The caller's buffer is overwritten even when the returned code is a failure, so its slots
// afterwards are those the server sent.
uint16_t TDataCursor::ReadBlobRecordReply(uint8_t* record) {
    const TFrameParams reply = Session()->ReplyParams();
    const auto result = reply.Value<uint16_t>();
    // The record comes back whatever the result.
    ReadRemoteRecord(reply, 0, record);
    return result;
}

}  // namespace kavori
