// The stream through which a dataset's BLOB and memo fields are read and written in pieces: it
// opens the field's BLOB on the dataset's active record buffer through the dataset's engine cursor
// and keeps it open while the stream lives (a written BLOB stays open until the record is posted
// or cancelled).
#pragma once

#include <cstdint>

#include "engine/core/data_cursor.h"
#include "platform/db/classes.h"
#include "platform/db/dataset.h"
#include "platform/db/fields.h"

namespace kavori {

// What a BLOB stream uses of its dataset: the state, the active record buffer, the engine cursor,
// a refresh, the field-change event, and the dataset's mark that a field's BLOB is open for
// writing in the current edit (set by a stream that wrote, cleared by the dataset when the record
// is posted or cancelled).
class TBlobStreamDataSet {
public:
    virtual ~TBlobStreamDataSet() = default;
    virtual db::TDataSetState BlobState() const = 0;
    // nullptr when the dataset has no active record.
    virtual db::TRecordBuffer BlobRecordBuffer() = 0;
    virtual TDataCursor& BlobCursor() = 0;
    virtual void RefreshForBlob() = 0;
    // Sends the field-change event of `field`.
    virtual void BlobFieldChanged(db::TField& field) = 0;
    virtual bool IsBlobFieldModified(const db::TField& field) const = 0;
    virtual void SetBlobFieldModified(db::TField& field, bool value) = 0;
};

class TKAVORIBlobStream : public db::TStream {
public:
    // Opens the BLOB of `field` (numbered in the cursor's field list) on the active record. The
    // write modes need a field that is not read-only ("Field %s cannot be modified.") and the edit
    // or insert state ("Table is not in edit or insert mode."); the write mode empties the BLOB.
    // Engine failures raise naming the field. Without an active record the stream stays closed:
    // it moves nothing and its size is 0.
    TKAVORIBlobStream(TBlobStreamDataSet& dataSet, db::TField& field, db::TBlobStreamMode mode);
    // Frees the BLOB unless it was written in this edit; a stream that wrote marks the field
    // modified and sends the field-change event (whose failure goes to the application's
    // exception handler).
    ~TKAVORIBlobStream() override;
    TKAVORIBlobStream(const TKAVORIBlobStream&) = delete;
    TKAVORIBlobStream& operator=(const TKAVORIBlobStream&) = delete;

    // Bytes read at the position: fewer at the end of the BLOB, none past it.
    int32_t Read(void* buffer, int32_t count) override;
    int32_t Write(const void* buffer, int32_t count) override;
    // The new position; not bounded (a read from a position below 0 raises).
    int64_t Seek(int64_t offset, db::TSeekOrigin origin) override;
    // Cuts the BLOB at the position.
    void Truncate();
    int64_t GetBlobSize();

private:
    db::TField& Field;
    TBlobStreamDataSet& DataSet;
    db::TRecordBuffer Buffer = nullptr;
    uint16_t FieldNo = 0;
    bool Opened = false;
    bool Modified = false;
    int64_t Offset = 0;
};

}  // namespace kavori
