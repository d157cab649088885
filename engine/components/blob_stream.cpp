/*
 * Moves the bytes of one BLOB field between a caller and the engine cursor, at a position the
 * stream keeps itself. The constructor settles whether the BLOB has to be opened and in which
 * mode; reads, writes, truncation and size queries then go to the cursor with the same field
 * number and record buffer. A write or truncation marks the stream modified, and the destructor
 * turns that into the dataset's mark for the field, which decides whether the BLOB is freed or
 * left open.
 */
#include "engine/components/blob_stream.h"

#include <cassert>
#include <exception>
#include <string>

#include "engine/storage/blob_file.h"
#include "engine/storage/engine_error.h"

namespace kavori {

namespace {

const std::string& DisplayName(const db::TField& field) {
    return field.DisplayLabel.empty() ? field.FieldName : field.DisplayLabel;
}

// The filter and old-value states read a record that is not the one being edited: what they
// open, they free again.
bool ReadsOtherRecord(db::TDataSetState state) {
    return state == db::dsFilter || state == db::dsOldValue;
}

}  // namespace

TKAVORIBlobStream::TKAVORIBlobStream(TBlobStreamDataSet& dataSet, db::TField& field, db::TBlobStreamMode mode)
    : Field(field), DataSet(dataSet), FieldNo(static_cast<uint16_t>(field.FieldNo)) {
    Buffer = DataSet.BlobRecordBuffer();
    if (Buffer == nullptr) return;
    const db::TDataSetState state = DataSet.BlobState();
    // A BLOB already written in this edit is still open on the record buffer, so a further stream
    // joins it and skips the opening with its checks. The filter and old-value states use another
    // record, of which the mark says nothing, so they open in any case.
    if (ReadsOtherRecord(state) || !DataSet.IsBlobFieldModified(Field)) {
        uint8_t openMode = TBlobBuffer::omRead;
        if (mode != db::bmRead) {
            if (Field.ReadOnly)
                db::DatabaseError(db::FormatMessage("Field %s cannot be modified.", {DisplayName(Field)}));
            if (state != db::dsEdit && state != db::dsInsert) db::DatabaseError("Table is not in edit or insert mode.");
            openMode = TBlobBuffer::omWrite;
        }
        // A read finding the record changed by another user refreshes the dataset and tries once more.
        bool retry = mode == db::bmRead;
        for (;;) {
            uint16_t code = 0;
            try {
                int64_t size = 0;
                code = DataSet.BlobCursor().OpenBlob(FieldNo, Buffer, openMode, false, false, size);
            } catch (const EKAVORIEngineError& e) {
                // Reduced to its code, a raised error meets the same retry test as a returned one.
                code = e.ErrorCode;
            }
            if (code == KAVORI_KEYORRECDELETED && retry) {
                retry = false;
                DataSet.RefreshForBlob();
                // The refresh may leave another buffer active or none, so the old pointer is not
                // used again.
                Buffer = DataSet.BlobRecordBuffer();
                if (Buffer == nullptr) return;
                continue;
            }
            DataSet.BlobCursor().CheckErrorWithText(code, Field.FieldName);
            break;
        }
    }
    Opened = true;
    // Offset is still 0 here, so the cut empties the BLOB.
    if (mode == db::bmWrite) Truncate();
}

TKAVORIBlobStream::~TKAVORIBlobStream() {
    if (Opened) {
        // Set before the test below, which then leaves a written BLOB open.
        if (Modified) DataSet.SetBlobFieldModified(Field, true);
        if (ReadsOtherRecord(DataSet.BlobState()) || !DataSet.IsBlobFieldModified(Field)) {
            // A code here is of a handle already gone: nothing is left to free.
            (void)DataSet.BlobCursor().FreeBlob(FieldNo, Buffer, false);
        }
    }
    if (!Modified) return;
    try {
        DataSet.BlobFieldChanged(Field);
    } catch (const std::exception& error) {
        // A destructor cannot pass the failure on: without an installed handler it is dropped.
        try {
            db::HandleApplicationException(error);
        } catch (...) {
        }
    }
}

int32_t TKAVORIBlobStream::Read(void* buffer, int32_t count) {
    if (!Opened) return 0;
    int64_t got = 0;
    const uint16_t code = DataSet.BlobCursor().GetBlob(FieldNo, Buffer, Offset, buffer, count, got, false);
    switch (code) {
        case 0:
        case KAVORI_ENDOFBLOB:
            Offset += got;
            return static_cast<int32_t>(got);
        case KAVORI_INVALIDBLOBOFFSET:
            return 0;
        default:
            RaiseEngineError(code);
    }
}

int32_t TKAVORIBlobStream::Write(const void* buffer, int32_t count) {
    if (!Opened) return 0;
    DataSet.BlobCursor().CheckErrorWithText(DataSet.BlobCursor().PutBlob(FieldNo, Buffer, Offset, buffer, count, false),
                                            Field.FieldName);
    // Reached only when the engine took the block: a failed write leaves the position and the
    // modified mark as they were.
    Offset += count;
    Modified = true;
    return count;
}

int64_t TKAVORIBlobStream::Seek(int64_t offset, db::TSeekOrigin origin) {
    switch (origin) {
        case db::soBeginning:
            Offset = offset;
            break;
        case db::soCurrent:
            Offset += offset;
            break;
        case db::soEnd:
            // A negative offset counts back from the end: -4 on a BLOB of 10 bytes gives 6.
            Offset = offset + GetBlobSize();
            break;
    }
    return Offset;
}

void TKAVORIBlobStream::Truncate() {
    if (!Opened) return;
    DataSet.BlobCursor().CheckErrorWithText(DataSet.BlobCursor().TruncateBlob(FieldNo, Buffer, Offset, false),
                                            Field.FieldName);
    Modified = true;
}

int64_t TKAVORIBlobStream::GetBlobSize() {
    if (!Opened) return 0;
    int64_t size = 0;
    DataSet.BlobCursor().CheckErrorWithText(DataSet.BlobCursor().GetBlobSize(FieldNo, Buffer, size, false),
                                            Field.FieldName);
    return size;
}

}  // namespace kavori
