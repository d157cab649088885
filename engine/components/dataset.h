// The dataset over an engine cursor: the class library's dataset protocol (record buffers,
// navigation, bookmarks, field values, BLOBs, editing) on one TDataCursor, its filters, Locate
// and Lookup, key buffers and ranges and block reads; and the dataset bound to a database and
// session by name, which holds its database through a set of flags.
//
// Record buffer layout: the engine record (RecordSize bytes), the calculated fields
// (CalcFieldsSize bytes: a presence byte and the value at each calculated field's offset), the
// record info (record number, -1 for a new record, and the bookmark flag byte), then the
// bookmark: the active index's key, or the 4-byte record number in physical order.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "engine/components/blob_stream.h"
#include "engine/components/database.h"
#include "engine/components/session.h"
#include "engine/core/data_cursor.h"
#include "platform/db/dataset.h"

namespace kavori {

class TFilter;

using TProgressEvent = std::function<void(db::TComponent* sender, int percentDone)>;

class TKAVORIDataSet : public db::TDataSet, public TBlobStreamDataSet {
public:
    explicit TKAVORIDataSet(db::TComponent* owner);
    ~TKAVORIDataSet() override;

    TDataCursor* Handle() const { return Cursor; }
    bool AutoDisplayLabels() const { return AutoDisplayLabelsValue; }
    // Applies the labels at once while open.
    void SetAutoDisplayLabels(bool value);
    bool CopyOnAppend = false;
    TProgressEvent OnImportProgress;
    TProgressEvent OnExportProgress;
    // Records the cursor reads ahead.
    int32_t ReadAheadCount = 1;
    // Appended records keep the auto-increment values written into them (active datasets only).
    void SetSuppressAutoInc(bool value);

    // ---- Dataset protocol ----------------------------------------------------------------
    int GetRecordCount() override;
    int GetRecNo() override;
    void SetRecNo(int value) override;
    bool BookmarkValid(const db::TBookmark& bookmark) override;
    int CompareBookmarks(const db::TBookmark& a, const db::TBookmark& b) override;
    bool GetFieldData(const db::TField* field, void* buffer) override;
    void SetFieldData(db::TField* field, const void* buffer) override;
    bool GetFieldDataByNumber(int32_t fieldNo, void* buffer) override;
    bool GetBlobData(const db::TField* field, std::string& data) override;
    void SetBlobData(db::TField* field, const std::string& data) override;
    // A TKAVORIBlobStream on the field of the active record; the caller frees it.
    db::TStream* CreateBlobStream(db::TField* field, db::TBlobStreamMode mode) override;
    void CloseBlob(db::TField* field) override;
    int32_t GetBlobFieldData(int32_t fieldNo, std::string& data) override;
    void SetStateFieldValue(db::TDataSetState state, db::TField* field, const db::Variant& value) override;
    bool GetIsIndexField(const db::TField* field) override;
    void CheckFieldWritable(const db::TField* field) override;
    bool Locate(const std::string& keyFields, const std::vector<db::Variant>& values, uint8_t options) override;
    db::Variant Lookup(const std::string& keyFields, const std::vector<db::Variant>& values,
                       const std::string& resultFields) override;
    void Post() override;
    void Cancel() override;
    // The record buffer the state reads and writes; nullptr when there is none.
    db::TRecordBuffer GetActiveRecBuf() const;
    bool IsSequenced() override;
    // The master this dataset follows; nullptr here.
    virtual db::TDataSource* GetDataSource() const { return nullptr; }

    // ---- Filters -------------------------------------------------------------------------
    void SetFiltered(bool value) override;
    void SetFilterText(const std::string& value) override;
    void SetFilterOptions(uint8_t value) override;
    void SetOnFilterRecord(const db::TFilterRecordEvent& value) override;
    bool FindFirst() { return FindRecord(true, true); }
    bool FindLast() { return FindRecord(true, false); }
    bool FindNext() { return FindRecord(false, true); }
    bool FindPrior() { return FindRecord(false, false); }

    // ---- Index keys and ranges -----------------------------------------------------------
    void SwitchToIndex(const std::string& indexName);
    int32_t KeyFieldCount() const { return KeyFieldCountValue; }
    // "Field index out of range."; "Cannot access index field %s." for a key field without a field.
    db::TField* GetIndexField(int index);
    void SetIndexField(int index, const db::Variant& value);
    // The active index leads with these fields (and has the asked case where texts are compared).
    bool IndexMatchesFields(const std::vector<db::TField*>& fields, bool caseInsensitive) const;
    // The range whose key fields equal the master fields' values.
    void SetKeyFields(const std::vector<db::TField*>& masterFields);
    // True when a range other than the cursor's was set.
    bool ApplyRange();
    // True when a range was removed.
    bool ResetRange();
    void PostKeyBuffer(bool commit);

    // ---- Block reads ---------------------------------------------------------------------
    void SetBlockReadSize(int value) override;
    void BlockReadNext() override;
    // Records one block holds.
    int32_t BlockCapacity() const { return BlockReadCapacity; }

protected:
    // Key buffers: lookup, range start, range end, current range start, current range end, save.
    enum TKeyIndex { kiLookup, kiRangeStart, kiRangeEnd, kiCurRangeStart, kiCurRangeEnd, kiSave, kiCount };

    // A range set through ApplyRange (or a master link) is on the cursor.
    bool RangeIsCurrent() const;

    // The cursor of an opening dataset; nullptr here.
    virtual TDataCursor* CreateCursor() { return nullptr; }
    // Closes and frees the cursor unless the statement owns it.
    virtual void DestroyCursor();
    virtual void DestroyLookupCursor() {}
    // A cursor on an index led by `keyFields` (with that case); nullptr here.
    virtual TDataCursor* GetLookupCursor(const std::string& keyFields, bool caseInsensitive);
    virtual void SetupCursor() {}
    virtual void ApplyDisplayLabels();
    virtual void ApplyFieldOrigins();
    // A SQL result cursor belongs to its statement and has no index information.
    virtual bool IsResultCursor() const { return false; }
    // The session whose lock every cursor call holds; nullptr when none.
    virtual TKAVORISession* LockingSession() const { return nullptr; }
    // "Circular data links are not allowed." when `source`, through the masters of its datasets,
    // leads back to this dataset.
    void CheckDataSourceLoop(db::TDataSource* source) const;

    // The reads and calls a search, a BLOB read and a range make (tests replace them).
    virtual uint16_t CursorNextRecord(uint8_t* record);
    virtual uint16_t CursorOpenBlob(uint16_t fieldNo, uint8_t* record, int64_t& size);
    virtual void CursorSetRange(const uint8_t* startKey, int32_t startFieldCount, const uint8_t* endKey,
                                int32_t endFieldCount);

    // ---- What a BLOB stream uses -----------------------------------------------------------
    db::TDataSetState BlobState() const override { return State(); }
    db::TRecordBuffer BlobRecordBuffer() override { return GetActiveRecBuf(); }
    TDataCursor& BlobCursor() override { return *Cursor; }
    void RefreshForBlob() override;
    // The field-change event of a stream's write; a whole value written by the field sends its own.
    void BlobFieldChanged(db::TField& field) override {
        if (!WritingBlobValue) DataEvent(db::deFieldChange, &field);
    }
    bool IsBlobFieldModified(const db::TField& field) const override { return BlobsWritten.contains(&field); }
    void SetBlobFieldModified(db::TField& field, bool value) override;

    // ---- Dataset protocol ----------------------------------------------------------------
    void OpenCursor(bool infoQuery) override;
    void CloseCursor() override;
    void InternalOpen() override;
    void InternalClose() override;
    bool IsCursorOpen() override { return Cursor != nullptr; }
    void InternalInitFieldDefs() override;
    void InternalHandleException(const std::exception& error) override;
    void InternalFirst() override;
    void InternalLast() override;
    void InternalSetToRecord(db::TRecordBuffer buffer) override;
    void InternalGotoBookmark(const db::TBookmark& bookmark) override;
    void InternalRefresh() override;
    void GetBookmarkData(db::TRecordBuffer buffer, db::TBookmark& bookmark) override;
    void SetBookmarkData(db::TRecordBuffer buffer, const db::TBookmark& bookmark) override;
    db::TBookmarkFlag GetBookmarkFlag(db::TRecordBuffer buffer) override;
    void SetBookmarkFlag(db::TRecordBuffer buffer, db::TBookmarkFlag flag) override;
    bool GetCanModify() override { return CanModifyValue; }
    int GetNextRecords() override;
    int GetPriorRecords() override;
    bool FindRecord(bool restart, bool goForward) override;
    bool GetCurrentRecord(db::TRecordBuffer buffer) override;
    db::TRecordBuffer AllocRecordBuffer() override;
    void FreeRecordBuffer(db::TRecordBuffer& buffer) override;
    db::TGetResult GetRecord(db::TRecordBuffer buffer, db::TGetMode mode, bool doCheck) override;
    int GetRecordSize() override { return RecordSize; }
    void InitRecord(db::TRecordBuffer buffer) override;
    void InternalInitRecord(db::TRecordBuffer buffer) override;
    void ClearCalcFields(db::TRecordBuffer buffer) override;
    void InternalAddRecord(const void* buffer, bool append) override;
    void InternalDelete() override;
    void InternalPost() override;
    void InternalCancel() override;
    void InternalEdit() override;
    void DoOnNewRecord() override;

    // Adds the definition of a field descriptor, renaming a name already taken to Name_1, Name_2...
    void AddFieldDef(const uint8_t* desc, bool required, int32_t fieldNo);
    void ReadIndexInfo();
    // Record-info and bookmark offsets and the buffer size; `readCursor` takes the record and
    // bookmark sizes from the cursor first.
    void CalcBufferLayout(bool readCursor);

    TDataCursor* Cursor = nullptr;

private:
    // Holds the session lock (when there is a session) for a cursor call.
    class TCursorLock {
    public:
        explicit TCursorLock(TKAVORISession* session) : Session(session) {
            if (Session != nullptr) Session->LockSession();
        }
        ~TCursorLock() {
            if (Session != nullptr) Session->UnlockSession();
        }
        TCursorLock(const TCursorLock&) = delete;
        TCursorLock& operator=(const TCursorLock&) = delete;

    private:
        TKAVORISession* Session;
    };
    TCursorLock LockCursor() const { return TCursorLock(LockingSession()); }

    // The record info: the record number (32-bit) and the bookmark flag byte.
    static constexpr size_t kRecordInfoSize = 5;
    int32_t InfoRecordNumber(const uint8_t* buffer) const;
    void SetInfoRecordNumber(uint8_t* buffer, int32_t number) const;

    // Key buffer: the modified flag, the field count, then a record image.
    static constexpr size_t kKeyHeaderSize = 8;
    struct TKeyBuffer {
        std::vector<uint8_t> Bytes;
        bool Modified() const { return Bytes[0] != 0; }
        void SetModified(bool value) { Bytes[0] = value ? 1 : 0; }
        int32_t FieldCount() const;
        void SetFieldCount(int32_t count);
        uint8_t* Record() { return Bytes.data() + kKeyHeaderSize; }
    };
    void AllocKeyBuffers();
    void FreeKeyBuffers();
    TKeyBuffer& InitKeyBuffer(TKeyBuffer& buffer);
    // Builds the key (and field count) a modified key buffer gives; false when it gives none.
    bool BuildRangeKey(TKeyBuffer& buffer, uint8_t* key);
    void DropLookupCursor();

    // ---- Filters (dataset_filters.cpp) ----
    TFilter* CreateExprFilter(const std::string& text, uint8_t options);
    TFilter* CreateCallbackFilter();
    void ActivateFilters();
    void DeactivateFilters();
    void ReplaceFilter(TFilter*& handle, TFilter* value);
    void SetFilterData(const std::string& text, uint8_t options);
    static bool FilterRecordCallback(void* userData, TDataCursor* cursor, const uint8_t* record, int32_t recordNo);
    bool LocateRecord(const std::string& keyFields, const std::vector<db::Variant>& values, uint8_t options,
                      bool moveDataSet);
    TFilter* BuildLocateFilter(const std::vector<db::TField*>& fields, const std::vector<db::Variant>& values,
                               uint8_t options);
    void ResyncCentred();

    TFilter* ExprFilter = nullptr;
    TFilter* FuncFilter = nullptr;
    const uint8_t* FilterBuffer = nullptr;
    std::array<uint16_t, 16> KeyFieldNumbers{};
    bool IndexCaseInsensitive = false;
    bool CanModifyValue = false;
    uint16_t KeyLength = 0;
    std::vector<uint8_t> OldRecord;
    std::array<TKeyBuffer, kiCount> KeyBuffers;
    TKeyBuffer* CurrentKeyBuffer = nullptr;
    int32_t KeyFieldCountValue = 0;
    uint16_t RecordSize = 0;
    uint16_t BookmarkOffset = 0;
    uint16_t RecordInfoOffset = 0;
    uint16_t BufferSize = 0;
    // The buffer a search, a Lookup or a block's calculated fields use.
    std::vector<uint8_t> TempBuffer;
    int32_t BlockReadCapacity = 0;
    int32_t BlockReadPosition = 0;
    int32_t BlockReadCount = 0;
    int32_t BlockReadTotal = 0;
    std::vector<uint8_t> BlockBuffer;
    bool AutoDisplayLabelsValue = false;
    // Fields whose BLOB a stream wrote in the current edit; open until the record is posted or
    // cancelled.
    std::set<const db::TField*> BlobsWritten;
    bool WritingBlobValue = false;
    // Frees the BLOBs written in the edit.
    void ReleaseWrittenBlobs();
    // The dataset was in the set-key state when Post or Cancel began.
    db::TDataSetState KeyStateBefore = db::dsInactive;
    // InternalSetToRecord found its record gone and left the cursor on the record after it: the
    // next read of the following record reads that one.
    bool NextIsCurrent = false;
};

// Database flags: the dataset is open (or a query executes), the query is prepared, a
// table-maintenance operation runs, field definitions or index definitions are being read.
enum TDBFlag : uint8_t { dbfOpened = 0, dbfPrepared = 1, dbfTableMaint = 3, dbfFieldList = 4, dbfIndexList = 5 };

class TKAVORIDBDataSet : public TKAVORIDataSet {
public:
    // Takes the name of an automatically named session of the owner.
    explicit TKAVORIDBDataSet(db::TComponent* owner);
    ~TKAVORIDBDataSet() override;

    const std::string& DatabaseName() const { return DatabaseNameValue; }
    // '\' becomes '/'; "Cannot perform this operation on an open database." while a flag is held.
    void SetDatabaseName(const std::string& value);
    const std::string& SessionName() const { return SessionNameValue; }
    void SetSessionName(const std::string& value);
    TKAVORIDatabase* Database() const { return DatabaseValue; }
    uint16_t DBFlags() const { return Flags; }
    // The first flag set opens the database, the last one cleared releases it.
    virtual void SetDBFlag(int flag, bool value);
    // Closes the dataset (the database is closing).
    virtual void Disconnect();
    // The closing database drops a dataset that still holds flags: they are cleared without it.
    void ForgetDatabase();

protected:
    void OpenCursor(bool infoQuery) override;
    void CloseCursor() override;
    TKAVORISession* LockingSession() const override;
    // Called by the setter when the name changed (the table component follows "Memory").
    virtual void DatabaseNameChanged() {}
    // A query unprepares before its database name changes.
    virtual void BeforeDatabaseNameChange() {}

private:
    void BindDatabaseSession();
    TKAVORIDatabase* OpenDatabase();

    uint16_t Flags = 0;
    TKAVORIDatabase* DatabaseValue = nullptr;
    std::string DatabaseNameValue;
    std::string SessionNameValue;
};

}  // namespace kavori
