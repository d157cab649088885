// The dataset protocol: a dataset keeps a ring of record buffers around its active record, moves
// through its records with GetRecord, edits them in place and tells its data sources (and
// through them the data links) of every change. Descendants supply the records through the
// protected virtual operations.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/db/classes.h"
#include "platform/db/fields.h"

namespace db {

enum TDataSetState : uint8_t {
    dsInactive,
    dsBrowse,
    dsEdit,
    dsInsert,
    dsSetKey,
    dsCalcFields,
    dsFilter,
    dsNewValue,
    dsOldValue,
    dsCurValue,
    dsBlockRead,
    dsInternalCalc,
    dsOpening,
};

enum TDataEvent : uint8_t {
    deFieldChange,
    deRecordChange,
    deDataSetChange,
    deDataSetScroll,
    deLayoutChange,
    deUpdateRecord,
    deUpdateState,
    deCheckBrowseMode,
    dePropertyChange,
    deFieldListChange,
    deFocusControl,
    deParentScroll,
};

enum TGetMode : uint8_t { gmCurrent, gmNext, gmPrior };
enum TGetResult : uint8_t { grOK, grBOF, grEOF, grError };
enum TBookmarkFlag : uint8_t { bfCurrent, bfBOF, bfEOF, bfInserted };
enum TResyncMode : uint8_t { rmExact = 1, rmCenter = 2 };
enum TDataAction : uint8_t { daFail, daAbort, daRetry };
enum TBlobStreamMode : uint8_t { bmRead, bmWrite, bmReadWrite };
enum TFilterOption : uint8_t { foCaseInsensitive = 1, foNoPartialCompare = 2 };
enum TLocateOption : uint8_t { loCaseInsensitive = 1, loPartialKey = 2 };

using TRecordBuffer = uint8_t*;
using TBookmark = std::vector<uint8_t>;

class TDataSet;
class TDataSource;
using TDataSetNotifyEvent = std::function<void(TDataSet* dataSet)>;
using TDataSetErrorEvent = std::function<void(TDataSet* dataSet, const std::exception& error, TDataAction& action)>;
using TFilterRecordEvent = std::function<void(TDataSet* dataSet, bool& accept)>;

class TDataSet : public TComponent {
public:
    explicit TDataSet(TComponent* owner);
    ~TDataSet() override;

    // ---- State -------------------------------------------------------------------------------
    bool Active() const { return State() != dsInactive && State() != dsOpening; }
    void SetActive(bool value);
    void Open() { SetActive(true); }
    void Close() { SetActive(false); }
    TDataSetState State() const { return DataSetState; }
    bool Bof() const { return AtBof; }
    bool Eof() const { return AtEof; }
    bool Modified() const { return IsModified; }
    bool IsEmpty() const { return Active() && RecordCountInBuffers == 0 && State() != dsInsert; }
    bool CanModify() { return GetCanModify(); }
    void CheckActive() const;
    void CheckInactive() const;
    void CheckBrowseMode();

    // ---- Navigation --------------------------------------------------------------------------
    void First();
    void Last();
    // One record on; during a block read the next record of the block.
    void Next() {
        if (BlockReadSizeValue > 0)
            BlockReadNext();
        else
            MoveBy(1);
    }
    void Prior() { MoveBy(-1); }
    int MoveBy(int distance);
    void Refresh();
    void Resync(uint8_t mode);
    virtual int GetRecordCount() { return -1; }
    virtual int GetRecNo() { return -1; }
    virtual void SetRecNo(int) {}

    // ---- Editing -----------------------------------------------------------------------------
    void Append();
    void Insert();
    void Edit();
    virtual void Post();
    virtual void Cancel();
    void Delete();
    void UpdateRecord();

    // ---- Bookmarks ---------------------------------------------------------------------------
    bool BookmarkAvailable();
    TBookmark GetBookmark();
    void GotoBookmark(const TBookmark& bookmark);
    virtual bool BookmarkValid(const TBookmark&) { return false; }
    virtual int CompareBookmarks(const TBookmark&, const TBookmark&) { return 0; }
    int BookmarkSize = 0;

    // ---- Fields ------------------------------------------------------------------------------
    TFieldDefs FieldDefs;
    TIndexDefs IndexDefs;
    int FieldCount() const { return static_cast<int>(FieldList.size()); }
    TField* Fields(int index) const { return FieldList[index].get(); }
    TField* FindField(std::string_view name) const;
    // As FindField; "Field '%s' not found" when absent.
    TField* FieldByName(std::string_view name) const;
    // A persistent field, bound to the field definition of its name when the dataset opens.
    TField* AddField(std::unique_ptr<TField> field);
    // The fields named in `names` (separated by ';'): "Field '%s' not found" for a name without one.
    std::vector<TField*> GetFieldList(const std::string& names) const;
    // The key values of a Locate or Lookup: given as a list, or as one array value.
    static const std::vector<Variant>& KeyValueList(const std::vector<Variant>& given);
    int CalcFieldsSize = 0;

    // Native data of `field` in the active record, the calculated buffer or the buffer the state
    // selects; false for Null. Descendants read their record layout here.
    virtual bool GetFieldData(const TField* field, void* buffer) = 0;
    // Writes `field` into the active record buffer; nullptr makes it Null.
    virtual void SetFieldData(TField* field, const void* buffer) = 0;
    virtual bool GetBlobData(const TField*, std::string&) { return false; }
    virtual void SetBlobData(TField*, const std::string&) {}
    virtual TStream* CreateBlobStream(TField*, TBlobStreamMode) { return nullptr; }
    virtual void CloseBlob(TField*) {}
    // The BLOB of field `fieldNo` of the active record into `data`; its size.
    virtual int32_t GetBlobFieldData(int32_t, std::string& data) {
        data.clear();
        return 0;
    }
    // Native data of the field numbered `fieldNo` (1-based) of the active record.
    virtual bool GetFieldDataByNumber(int32_t fieldNo, void* buffer);
    // Old, current or new value of a field while editing.
    virtual Variant GetStateFieldValue(TDataSetState, TField* field) { return field->AsVariant(); }
    virtual void SetStateFieldValue(TDataSetState, TField* field, const Variant& value) { field->SetAsVariant(value); }
    virtual bool GetIsIndexField(const TField*) { return false; }
    // Searches by key values (one per ';'-separated field, as a list or as one array value);
    // descendants search. Lookup gives the result field's value, for several fields an array.
    virtual bool Locate(const std::string&, const std::vector<Variant>&, uint8_t) { return false; }
    virtual Variant Lookup(const std::string&, const std::vector<Variant>&, const std::string&) { return {}; }
    // Copies text between character sets; the engine's text needs no change.
    virtual int Translate(const char* source, char* destination, bool) {
        if (source != destination) std::strcpy(destination, source);
        return static_cast<int>(std::strlen(destination));
    }
    // "Dataset not in edit or insert mode." and "Field '%s' cannot be modified.".
    virtual void CheckFieldWritable(const TField* field);

    // ---- Block reads -------------------------------------------------------------------------
    // A positive size reads records in blocks (the block-read state); below 1 ends it.
    virtual void SetBlockReadSize(int value);
    int BlockReadSize() const { return BlockReadSizeValue; }
    virtual void BlockReadNext() { MoveBy(1); }

    // ---- Links and events --------------------------------------------------------------------
    void DisableControls();
    void EnableControls();
    bool ControlsDisabled() const { return DisableCount != 0; }
    // Tells the data sources of `event`; descendants that react to an event call this after.
    virtual void DataEvent(TDataEvent event, const void* info = nullptr);
    TRecordBuffer ActiveBuffer() const;
    int ActiveRecord() const { return ActiveRecordIndex; }
    int BufferCount() const { return BufferCountValue; }
    int RecordsInBuffers() const { return RecordCountInBuffers; }
    TRecordBuffer Buffer(int index) const { return Buffers[index]; }
    TRecordBuffer CalcBuffer = nullptr;
    bool AutoCalcFields = true;

    TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose, BeforeInsert, AfterInsert, BeforeEdit,
        AfterEdit, BeforePost, AfterPost, BeforeCancel, AfterCancel, BeforeDelete, AfterDelete, BeforeScroll,
        AfterScroll, BeforeRefresh, AfterRefresh, OnCalcFields, OnNewRecord;
    TDataSetErrorEvent OnDeleteError, OnEditError, OnPostError;
    TFilterRecordEvent OnFilterRecord;
    std::string Filter;
    bool Filtered = false;
    uint8_t FilterOptions = 0;

protected:
    void Loaded() override;
    // A lookup dataset being destroyed is forgotten by the fields that name it.
    void Notification(TComponent* component, TOperation operation) override;

    // ---- Record buffers ------------------------------------------------------------------
    virtual TRecordBuffer AllocRecordBuffer() = 0;
    virtual void FreeRecordBuffer(TRecordBuffer& buffer) = 0;
    virtual TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) = 0;
    virtual int GetRecordSize() { return 0; }
    virtual void InitRecord(TRecordBuffer buffer);
    virtual void InternalInitRecord(TRecordBuffer) {}
    virtual void ClearCalcFields(TRecordBuffer) {}
    void GetCalcFields(TRecordBuffer buffer);
    virtual void CalculateFields(TRecordBuffer buffer);

    // ---- Cursor ----------------------------------------------------------------------------
    virtual void OpenCursor(bool infoQuery);
    virtual void CloseCursor();
    virtual void InternalOpen() = 0;
    virtual void InternalClose() = 0;
    virtual bool IsCursorOpen() = 0;
    virtual void InternalInitFieldDefs() = 0;
    virtual void InternalHandleException(const std::exception& error);
    virtual void InternalFirst() = 0;
    virtual void InternalLast() = 0;
    virtual void InternalSetToRecord(TRecordBuffer buffer) = 0;
    virtual void InternalGotoBookmark(const TBookmark& bookmark) = 0;
    virtual void InternalRefresh() {}
    virtual void GetBookmarkData(TRecordBuffer buffer, TBookmark& bookmark) = 0;
    virtual void SetBookmarkData(TRecordBuffer buffer, const TBookmark& bookmark) = 0;
    virtual TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) = 0;
    virtual void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) = 0;
    virtual bool GetCanModify() { return true; }
    virtual bool IsSequenced() { return true; }
    virtual int GetNextRecords();
    virtual int GetPriorRecords();
    virtual bool FindRecord(bool, bool) { return false; }
    virtual bool GetCurrentRecord(TRecordBuffer) { return false; }

    // ---- Editing ---------------------------------------------------------------------------
    virtual void InternalAddRecord(const void* buffer, bool append) = 0;
    virtual void InternalDelete() = 0;
    virtual void InternalPost();
    virtual void InternalCancel() {}
    virtual void InternalEdit() {}
    virtual void InternalInsert() {}
    virtual void DoOnNewRecord();
    // Required data fields that are Null refuse the post: "Field '%s' must have a value".
    void CheckRequiredFields();
    virtual void SetFiltered(bool value) { Filtered = value; }
    virtual void SetFilterText(const std::string& value) { Filter = value; }
    virtual void SetFilterOptions(uint8_t value) { FilterOptions = value; }
    virtual void SetOnFilterRecord(const TFilterRecordEvent& value) { OnFilterRecord = value; }

    // ---- Buffer ring -----------------------------------------------------------------------
    void SetState(TDataSetState value);
    // A state for a moment (filtering, building a key), without events; returns the old one.
    TDataSetState SetTempState(TDataSetState value);
    void RestoreState(TDataSetState value);
    void SetModified(bool value) { IsModified = value; }
    void CursorPosChanged() { CurrentRecordIndex = -1; }
    void UpdateCursorPos();
    void SetCurrentRecord(int index);
    bool GetNextRecord();
    bool GetPriorRecord();
    void ClearBuffers();
    void ActivateBuffers();
    void SetBufferCount(int value);
    void UpdateBufferCount();
    int CurrentRecord() const { return CurrentRecordIndex; }
    bool DefaultFields() const { return UsesDefaultFields; }

    // Fields from the definitions (unless persistent fields exist), bound to their definitions.
    void CreateFields();
    void BindFields(bool binding);
    void DestroyDefaultFields();
    // Frees every field, persistent ones too (the dataset is closed).
    void ClearFields();

private:
    friend class TDataSource;
    friend class TDataLink;
    void SetBufListSize(int value);
    void MoveBuffer(int from, int to);
    void BeginInsertAppend();
    void EndInsertAppend();
    // Runs `operation`; its failure goes to `handler` (retry, abort or fail).
    void CheckOperation(const std::function<void()>& operation, const TDataSetErrorEvent& handler);
    void DoEvent(const TDataSetNotifyEvent& event) {
        if (event) event(this);
    }
    void AddDataSource(TDataSource* source);
    void RemoveDataSource(TDataSource* source);

    TDataSetState DataSetState = dsInactive;
    bool StreamedActive = false;
    bool AtBof = true;
    bool AtEof = true;
    bool IsModified = false;
    bool UsesDefaultFields = false;
    std::vector<std::unique_ptr<TField>> FieldList;
    std::vector<TDataSource*> DataSources;
    // BufferCountValue record buffers and one spare at the end.
    std::vector<TRecordBuffer> Buffers;
    int BufferCountValue = 0;
    int RecordCountInBuffers = 0;
    int ActiveRecordIndex = 0;
    int CurrentRecordIndex = -1;
    int DisableCount = 0;
    int BlockReadSizeValue = 0;
    TDataSetState DisableState = dsInactive;
    TDataEvent EnableEvent = deDataSetChange;
};

class TDataLink;

class TDataSource : public TComponent {
public:
    explicit TDataSource(TComponent* owner) : TComponent(owner) {}
    ~TDataSource() override;
    TDataSet* DataSet() const { return DataSetValue; }
    void SetDataSet(TDataSet* dataSet);
    TDataSetState State() const { return DataSetValue != nullptr ? DataSetValue->State() : dsInactive; }
    bool Enabled = true;
    std::function<void(TDataSource* sender, const TField* field)> OnDataChange;
    std::function<void(TDataSource* sender)> OnStateChange;

protected:
    void Notification(TComponent* component, TOperation operation) override;

private:
    friend class TDataSet;
    friend class TDataLink;
    void DataEvent(TDataEvent event, const void* info);
    TDataSet* DataSetValue = nullptr;
    std::vector<TDataLink*> Links;
};

// A view of a data source's dataset with a window of BufferCount records.
class TDataLink {
public:
    TDataLink() = default;
    virtual ~TDataLink();
    TDataLink(const TDataLink&) = delete;
    TDataLink& operator=(const TDataLink&) = delete;

    TDataSource* DataSource() const { return Source; }
    void SetDataSource(TDataSource* source);
    TDataSet* DataSet() const { return Source != nullptr ? Source->DataSet() : nullptr; }
    bool Active() const { return IsActive; }
    bool Editing() const { return IsEditing; }
    int BufferCount() const { return BufferCountValue; }
    void SetBufferCount(int value);
    // The active record's place in the link's window.
    int ActiveRecord() const;

protected:
    virtual void ActiveChanged() {}
    virtual void CheckBrowseMode() {}
    virtual void DataSetChanged() { RecordChanged(nullptr); }
    virtual void DataSetScrolled(int) { DataSetChanged(); }
    virtual void EditingChanged() {}
    virtual void LayoutChanged() { DataSetChanged(); }
    virtual void RecordChanged(const TField*) {}
    virtual void UpdateData() {}
    virtual void FocusControl(const TField*) {}

private:
    friend class TDataSource;
    void DataEvent(TDataEvent event, const void* info);
    void SetActive(bool value);
    void UpdateState();
    void UpdateRange();
    TDataSource* Source = nullptr;
    bool IsActive = false;
    bool IsEditing = false;
    bool Updating = false;
    int BufferCountValue = 1;
    int FirstRecord = 0;
};

// The master side of a master-detail link: the named master fields and the events that follow
// their changes.
class TDetailDataLink : public TDataLink {
public:
    virtual TDataSet* DetailDataSet() { return nullptr; }
};

class TMasterDataLink : public TDetailDataLink {
public:
    explicit TMasterDataLink(TDataSet* detail) : Detail(detail) {}
    TDataSet* DetailDataSet() override { return Detail; }
    // Field names separated by ';'; the fields are looked up when the master opens.
    std::string FieldNames;
    void SetFieldNames(const std::string& names);
    const std::vector<TField*>& Fields() const { return MasterFields; }
    std::function<void()> OnMasterChange;
    std::function<void()> OnMasterDisable;

protected:
    void ActiveChanged() override;
    void CheckBrowseMode() override;
    void LayoutChanged() override { ActiveChanged(); }
    void RecordChanged(const TField* field) override;

private:
    TDataSet* Detail;
    std::vector<TField*> MasterFields;
};

}  // namespace db
