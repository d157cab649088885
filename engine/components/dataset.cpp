/*
 * Implements a dataset on top of an engine cursor. Opening builds the fields, the buffer layout
 * and the filters from the cursor; reads, bookmarks, field access, BLOBs and edits then turn the
 * base class's calls into cursor calls, with LockCursor taken around them. A record buffer holds
 * the engine record, the calculated fields, the record info and the bookmark one after another,
 * and the bookmark brings the cursor back to a buffer's record. A second class binds such a
 * dataset to a database, which it holds as long as one of its flags is set.
 */
#include "engine/components/dataset.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <utility>

#include "engine/core/cursor_descs.h"
#include "engine/core/cursor_filter.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/field_keys.h"

namespace kavori {

namespace {
// Field descriptor bytes the components read beyond the engine's own: the hidden flag and the
// field's origin (a short string).
constexpr size_t kFieldDescHiddenOfs = 252;
constexpr size_t kFieldDescOriginOfs = 254;
constexpr size_t kMaxOriginLength = 255;
constexpr size_t kMaxDescriptionLength = 50;
constexpr int32_t kOpenBlobAttempts = 3;
constexpr double kReleaseBlobsVersion = 31100;

// Besides fkData this takes the kinds that the enumeration orders after fkLookup, so the order of
// its values decides which fields get labels and origins.
bool IsDataKind(const db::TField& field) {
    return field.FieldKind == db::fkData || field.FieldKind > db::fkLookup;
}
}  // namespace

TKAVORIDataSet::TKAVORIDataSet(db::TComponent* owner) : db::TDataSet(owner) {}

TKAVORIDataSet::~TKAVORIDataSet() {
    Destroying();
    // Closed here because the base destructor no longer reaches the overrides of this class.
    Close();
}

void TKAVORIDataSet::SetAutoDisplayLabels(bool value) {
    if (value == AutoDisplayLabelsValue) return;
    AutoDisplayLabelsValue = value;
    // ApplyDisplayLabels does nothing when the setting is off, so labels already given stay after
    // it is switched off.
    if (Active()) ApplyDisplayLabels();
}

void TKAVORIDataSet::SetSuppressAutoInc(bool value) {
    CheckActive();
    auto lock = LockCursor();
    Cursor->SuppressAutoInc(value);
}

// ---- Opening and closing -------------------------------------------------------------------

void TKAVORIDataSet::OpenCursor(bool) {
    {
        auto lock = LockCursor();
        Cursor = CreateCursor();
    }
    // Raised before the state changes, so a missing cursor does not leave the dataset in the
    // opening state.
    if (Cursor == nullptr) db::DatabaseError("Error creating table handle.");
    SetState(db::dsOpening);
    InternalOpen();
    ClearBuffers();
    UpdateBufferCount();
}

void TKAVORIDataSet::InternalOpen() {
    // The lock has to nest: it is held here while InternalInitFieldDefs, ApplyDisplayLabels and
    // ApplyFieldOrigins take it again.
    auto lock = LockCursor();
    RecordSize = Cursor->GetRecordSize();
    BookmarkSize = Cursor->GetKeyLength();
    CanModifyValue = !Cursor->ReadOnly();
    FieldDefs.Clear();
    InternalInitFieldDefs();
    FieldDefs.Updated = true;
    ReadIndexInfo();
    CreateFields();
    BindFields(true);
    ApplyDisplayLabels();
    ApplyFieldOrigins();
    // The layout includes CalcFieldsSize, so it comes after the fields are created and bound.
    // TempBuffer below needs the BufferSize computed here.
    CalcBufferLayout(false);
    OldRecord.assign(RecordSize, 0);
    TempBuffer.assign(BufferSize, 0);
    AllocKeyBuffers();
    Cursor->ReadAheadCount = ReadAheadCount;
    Cursor->SetToBegin();
    SetupCursor();
    // Both filters are built whenever there is an expression or a handler, but they are put to
    // work only when Filtered is set.
    if (!Filter.empty()) ExprFilter = CreateExprFilter(Filter, FilterOptions);
    if (OnFilterRecord) FuncFilter = CreateCallbackFilter();
    if (Filtered) ActivateFilters();
}

void TKAVORIDataSet::InternalClose() {
    // The engine drops the filters with the cursor.
    ExprFilter = nullptr;
    FuncFilter = nullptr;
    FreeKeyBuffers();
    BlobsWritten.clear();
    OldRecord.clear();
    TempBuffer.clear();
    BlockBuffer.clear();
    BindFields(false);
    DestroyDefaultFields();
    KeyFieldCountValue = 0;
    KeyLength = 0;
    CanModifyValue = false;
    IndexCaseInsensitive = false;
}

void TKAVORIDataSet::CloseCursor() {
    db::TDataSet::CloseCursor();
    // The cursor outlives the base class's closing steps and goes last.
    DestroyCursor();
}

void TKAVORIDataSet::DestroyCursor() {
    if (Cursor == nullptr) return;
    TDataCursor* cursor = Cursor;
    // Cleared before the close, so the member does not point at a deleted cursor when Close
    // raises.
    Cursor = nullptr;
    // A result cursor is only let go of here, neither closed nor deleted.
    if (IsResultCursor()) return;
    auto lock = LockCursor();
    try {
        cursor->Close(false);
    } catch (...) {
        // A failed close must not leak the cursor, so it is deleted before the error goes on.
        delete cursor;
        throw;
    }
    delete cursor;
}

TDataCursor* TKAVORIDataSet::GetLookupCursor(const std::string&, bool) {
    return nullptr;
}

void TKAVORIDataSet::CheckDataSourceLoop(db::TDataSource* source) const {
    // Follows the chain from the source to its dataset, to that dataset's own source, and so on.
    // It ends at a source without a dataset or at a dataset of another class; meeting this dataset
    // on the way means the link would close a circle.
    for (db::TDataSource* link = source; link != nullptr;) {
        db::TDataSet* dataSet = link->DataSet();
        if (dataSet == nullptr) break;
        if (dataSet == this) db::DatabaseError("Circular data links are not allowed.");
        auto* next = dynamic_cast<TKAVORIDataSet*>(dataSet);
        link = next != nullptr ? next->GetDataSource() : nullptr;
    }
}

void TKAVORIDataSet::InternalInitFieldDefs() {
    FieldDefs.Clear();
    auto lock = LockCursor();
    std::array<uint8_t, kFieldDescSize> desc{};
    for (uint16_t n = 1; n <= Cursor->FieldCount(); ++n) {
        Cursor->GetFieldDesc(n, desc.data());
        // A hidden field gets no definition, and the others keep their engine number. FieldNo
        // therefore need not match the position in FieldDefs, and code that calls the cursor has
        // to use FieldNo.
        if (desc[kFieldDescHiddenOfs] != 0) continue;
        AddFieldDef(desc.data(), desc[fdRequired] != 0, cursordesc::FieldNumber(desc.data()));
    }
}

void TKAVORIDataSet::AddFieldDef(const uint8_t* desc, bool required, int32_t fieldNo) {
    db::TFieldType type = EngineToFieldType(desc[kFieldDescTypeOfs], desc[kFieldDescSubTypeOfs]);
    // A type without a counterpart is left out, so the dataset shows no field for it.
    if (type == db::ftUnknown) return;
    const std::string base = cursordesc::FieldName(desc);
    std::string name = base;
    // Names must be unique among the definitions: a second Total becomes Total_1 and a third,
    // finding both taken, Total_2.
    for (int n = 1; FieldDefs.IndexOf(name) >= 0; ++n) name = base + "_" + std::to_string(n);
    // Strings and byte fields take their length as the size, a BCD field its number of decimals;
    // for other types the size stays 0.
    int32_t size = 0;
    uint8_t engineType = desc[kFieldDescTypeOfs];
    if (engineType == ftString || engineType == ftBytes || engineType == ftVarBytes)
        size = desc[kFieldDescSizeOfs];
    else if (engineType == ftBCD)
        size = desc[kFieldDescDecimalsOfs];
    db::TFieldDef& def = FieldDefs.Add(name, type, size, required);
    if (engineType == ftBCD) def.Precision = 32;
    def.FieldNo = fieldNo;
}

void TKAVORIDataSet::ApplyDisplayLabels() {
    if (!AutoDisplayLabelsValue || Cursor == nullptr) return;
    auto lock = LockCursor();
    std::array<uint8_t, kFieldDescSize> desc{};
    for (int i = 0; i < FieldCount(); ++i) {
        db::TField* field = Fields(i);
        // Only a field with a positive number has an engine descriptor to read.
        if (!IsDataKind(*field) || field->FieldNo <= 0) continue;
        Cursor->GetFieldDesc(static_cast<uint16_t>(field->FieldNo), desc.data());
        std::string description = cursordesc::SlotText(desc.data() + fdDescription, kMaxDescriptionLength);
        // An empty description leaves the label the field already has.
        if (!description.empty()) field->DisplayLabel = description;
    }
}

void TKAVORIDataSet::ApplyFieldOrigins() {
    if (Cursor == nullptr) return;
    auto lock = LockCursor();
    std::array<uint8_t, kFieldDescSize> desc{};
    for (int i = 0; i < FieldCount(); ++i) {
        db::TField* field = Fields(i);
        if (!IsDataKind(*field) || field->FieldNo <= 0) continue;
        Cursor->GetFieldDesc(static_cast<uint16_t>(field->FieldNo), desc.data());
        // Unlike a label, the origin is replaced even by an empty text.
        field->Origin = cursordesc::SlotText(desc.data() + kFieldDescOriginOfs, kMaxOriginLength);
    }
}

void TKAVORIDataSet::CalcBufferLayout(bool readCursor) {
    if (readCursor) {
        auto lock = LockCursor();
        RecordSize = Cursor->GetRecordSize();
        BookmarkSize = Cursor->GetKeyLength();
    }
    // With a record of 100 bytes and 20 bytes of calculated fields, the record info starts at 120,
    // the bookmark kRecordInfoSize bytes later, and the buffer ends BookmarkSize bytes after that.
    // These values are held in 16 bits, so the whole buffer has to stay within 65535 bytes.
    RecordInfoOffset = static_cast<uint16_t>(RecordSize + CalcFieldsSize);
    BookmarkOffset = static_cast<uint16_t>(RecordInfoOffset + kRecordInfoSize);
    BufferSize = static_cast<uint16_t>(BookmarkOffset + BookmarkSize);
}

db::TRecordBuffer TKAVORIDataSet::AllocRecordBuffer() {
    // The empty parentheses zero the memory, so the calculated fields of a fresh buffer read as
    // null.
    return new uint8_t[BufferSize]();
}

void TKAVORIDataSet::FreeRecordBuffer(db::TRecordBuffer& buffer) {
    delete[] buffer;
    buffer = nullptr;
}

void TKAVORIDataSet::InternalHandleException(const std::exception& error) {
    db::HandleApplicationException(error);
}

// ---- Reading --------------------------------------------------------------------------------

db::TGetResult TKAVORIDataSet::GetRecord(db::TRecordBuffer buffer, db::TGetMode mode, bool doCheck) {
    // InternalSetToRecord sets this when the cursor already stands on the record to be read next.
    // It is taken and cleared by the next read in whatever mode, since that read moves the
    // situation on.
    const bool nextIsCurrent = std::exchange(NextIsCurrent, false);
    if (Cursor == nullptr) return db::grError;
    auto lock = LockCursor();
    uint16_t code = 0;
    std::string text;
    try {
        switch (mode) {
            case db::gmCurrent:
                code = Cursor->GetCurrentRecord(buffer, false);
                break;
            case db::gmNext:
                // Stepping forward with the flag set would skip the record the cursor stands on.
                code = nextIsCurrent ? Cursor->GetCurrentRecord(buffer, false) : Cursor->GetNextRecord(buffer);
                break;
            case db::gmPrior:
                code = Cursor->GetPriorRecord(buffer);
                break;
        }
    } catch (const EKAVORIEngineError& error) {
        code = error.ErrorCode;
        // Kept so that CheckError below can report the engine's own text along with the code.
        text = error.ErrorMessage;
    }
    // Running off either end is a normal result for the caller and raises nothing, even with
    // doCheck.
    if (code == KAVORI_BOF) return db::grBOF;
    if (code == KAVORI_EOF) return db::grEOF;
    if (code != 0) {
        if (doCheck) Cursor->CheckError(code, text);
        return db::grError;
    }
    // The buffer is completed only after a good read. The flag marks it as a stored record, and
    // the bookmark lets InternalSetToRecord find that record again later.
    SetBookmarkFlag(buffer, db::bfCurrent);
    SetInfoRecordNumber(buffer, Cursor->GetCurrentKeyNumber());
    GetCalcFields(buffer);
    Cursor->GetBookmark(buffer + BookmarkOffset);
    return db::grOK;
}

bool TKAVORIDataSet::GetCurrentRecord(db::TRecordBuffer buffer) {
    // Only a buffer flagged bfCurrent stands for a stored record; an inserted one has nothing in
    // the table to read.
    if (Cursor == nullptr || IsEmpty() || GetBookmarkFlag(ActiveBuffer()) != db::bfCurrent) return false;
    // Filling the buffers may have left the cursor on another record, so it is first brought back
    // to the active one.
    UpdateCursorPos();
    auto lock = LockCursor();
    return Cursor->GetCurrentRecord(buffer, false) == 0;
}

namespace {
// Sets the cursor's read-ahead for the duration of a run of reads.
class TReadAhead {
public:
    TReadAhead(TDataCursor* cursor, int32_t count) : Cursor(cursor), Saved(cursor->ReadAheadCount) {
        cursor->ReadAheadCount = count;
    }
    // Restoring in the destructor puts the old count back even when a read raises.
    ~TReadAhead() { Cursor->ReadAheadCount = Saved; }
    TReadAhead(const TReadAhead&) = delete;
    TReadAhead& operator=(const TReadAhead&) = delete;

private:
    TDataCursor* Cursor;
    int32_t Saved;
};
}  // namespace

int TKAVORIDataSet::GetNextRecords() {
    if (Cursor == nullptr) return db::TDataSet::GetNextRecords();
    // The base class fills up to a screenful of buffers in this run, so their number serves as the
    // read-ahead.
    TReadAhead readAhead(Cursor, BufferCount());
    return db::TDataSet::GetNextRecords();
}

int TKAVORIDataSet::GetPriorRecords() {
    if (Cursor == nullptr) return db::TDataSet::GetPriorRecords();
    TReadAhead readAhead(Cursor, BufferCount());
    return db::TDataSet::GetPriorRecords();
}

int TKAVORIDataSet::GetRecordCount() {
    CheckActive();
    auto lock = LockCursor();
    return Cursor->GetRecordCount();
}

int TKAVORIDataSet::GetRecNo() {
    // While fields are calculated, the record at hand is the one in CalcBuffer and may differ from
    // the active one.
    db::TRecordBuffer buffer = State() == db::dsCalcFields ? CalcBuffer : ActiveBuffer();
    if (buffer == nullptr) return -1;
    return InfoRecordNumber(buffer);
}

void TKAVORIDataSet::SetRecNo(int value) {
    CheckBrowseMode();
    // Going to the present record does nothing, so no scroll events are sent for it.
    if (value == GetRecNo()) return;
    if (BeforeScroll) BeforeScroll(this);
    {
        auto lock = LockCursor();
        // The lock ends with this block, so Resync and the event handlers run without this method
        // holding it.
        Cursor->SetToRecordNumber(value);
    }
    Resync(db::rmCenter);
    if (AfterScroll) AfterScroll(this);
}

bool TKAVORIDataSet::IsSequenced() {
    if (Cursor == nullptr || IsResultCursor()) return false;
    auto lock = LockCursor();
    // One active filter is enough to answer no; filters that are merely set up do not count.
    for (const auto& filter : Cursor->Filters())
        if (filter->Active) return false;
    return !Cursor->IsRecordNumberOrder();
}

void TKAVORIDataSet::InternalFirst() {
    // A flag left from the previous position would make the next forward read return the current
    // record instead of moving on.
    NextIsCurrent = false;
    auto lock = LockCursor();
    Cursor->SetToBegin();
}

void TKAVORIDataSet::InternalLast() {
    NextIsCurrent = false;
    auto lock = LockCursor();
    Cursor->SetToEnd();
}

void TKAVORIDataSet::InternalRefresh() {
    auto lock = LockCursor();
    Cursor->Refresh();
}

// ---- Bookmarks --------------------------------------------------------------------------------

int32_t TKAVORIDataSet::InfoRecordNumber(const uint8_t* buffer) const {
    return LoadLE<int32_t>(buffer + RecordInfoOffset);
}

void TKAVORIDataSet::SetInfoRecordNumber(uint8_t* buffer, int32_t number) const {
    StoreLE<int32_t>(buffer + RecordInfoOffset, number);
}

db::TBookmarkFlag TKAVORIDataSet::GetBookmarkFlag(db::TRecordBuffer buffer) {
    // The record info begins with the four bytes of the record number; the flag is the byte after
    // them.
    return static_cast<db::TBookmarkFlag>(buffer[RecordInfoOffset + 4]);
}

void TKAVORIDataSet::SetBookmarkFlag(db::TRecordBuffer buffer, db::TBookmarkFlag flag) {
    buffer[RecordInfoOffset + 4] = flag;
}

void TKAVORIDataSet::GetBookmarkData(db::TRecordBuffer buffer, db::TBookmark& bookmark) {
    bookmark.assign(buffer + BookmarkOffset, buffer + BookmarkOffset + BookmarkSize);
}

void TKAVORIDataSet::SetBookmarkData(db::TRecordBuffer buffer, const db::TBookmark& bookmark) {
    assert(bookmark.size() >= static_cast<size_t>(BookmarkSize));
    // The copy takes BookmarkSize bytes whatever the bookmark's length, so a shorter one must not
    // be passed in.
    std::memcpy(buffer + BookmarkOffset, bookmark.data(), BookmarkSize);
}

void TKAVORIDataSet::InternalGotoBookmark(const db::TBookmark& bookmark) {
    NextIsCurrent = false;
    auto lock = LockCursor();
    Cursor->SetToBookmark(bookmark.data(), false, false);
}

void TKAVORIDataSet::InternalSetToRecord(db::TRecordBuffer buffer) {
    auto lock = LockCursor();
    // Example: the buffer holds key 5, which is deleted, and the cursor lands on 6. The bookmark
    // is not found, the cursor is within the table, and 5 compares below 6, so the flag is set.
    // When the record is found, the flag is cleared.
    const uint8_t* bookmark = buffer + BookmarkOffset;
    // The buffer's record may be gone (another cursor deleted it): the cursor then stands on the
    // record after its key, which is the next one to read.
    NextIsCurrent = !Cursor->SetToBookmark(bookmark, false, false) && !Cursor->BeforeFirst() && !Cursor->AfterLast() &&
                    Cursor->CompareBookmarks(bookmark, Cursor->GetBookmark().data()) < 0;
}

int TKAVORIDataSet::CompareBookmarks(const db::TBookmark& a, const db::TBookmark& b) {
    // An empty bookmark sorts after a filled one, and two empty ones are equal; neither case needs
    // the cursor.
    if (a.empty() && b.empty()) return 0;
    if (b.empty()) return -1;
    if (a.empty()) return 1;
    auto lock = LockCursor();
    int result = Cursor->CompareBookmarks(a.data(), b.data());
    // The cursor can also answer 2, which callers of this method get as equal.
    return result == 2 ? 0 : result;
}

bool TKAVORIDataSet::BookmarkValid(const db::TBookmark& bookmark) {
    // The length is tested first because the cursor gets only a pointer and could not notice a
    // short bookmark.
    if (Cursor == nullptr || bookmark.size() < static_cast<size_t>(BookmarkSize)) return false;
    // The test moves the cursor, so the dataset must learn that it may no longer stand on the
    // active record.
    CursorPosChanged();
    auto lock = LockCursor();
    return Cursor->SetToBookmark(bookmark.data(), false, false);
}

// ---- Field data -------------------------------------------------------------------------------

db::TRecordBuffer TKAVORIDataSet::GetActiveRecBuf() const {
    // The state decides which record the fields show. A null answer means there is none:
    // GetFieldData then reports a null value, and SetFieldData does nothing.
    switch (State()) {
        case db::dsBrowse:
            return IsEmpty() ? nullptr : ActiveBuffer();
        case db::dsEdit:
        case db::dsInsert:
        case db::dsNewValue:
            return ActiveBuffer();
        case db::dsSetKey:
            return CurrentKeyBuffer != nullptr ? CurrentKeyBuffer->Record() : nullptr;
        case db::dsCalcFields:
            return CalcBuffer;
        case db::dsFilter:
            return const_cast<uint8_t*>(FilterBuffer);
        case db::dsOldValue:
            return OldRecord.empty() ? nullptr : const_cast<uint8_t*>(OldRecord.data());
        case db::dsBlockRead:
            // The block holds engine records back to back: with a RecordSize of 100, position 3
            // starts at byte 300.
            return BlockBuffer.empty()
                       ? nullptr
                       : const_cast<uint8_t*>(BlockBuffer.data()) + size_t{RecordSize} * BlockReadPosition;
        default:
            return nullptr;
    }
}

bool TKAVORIDataSet::GetFieldData(const db::TField* field, void* buffer) {
    if (field->FieldNo > 0) return GetFieldDataByNumber(field->FieldNo, buffer);
    if (!field->IsCalculated()) return false;
    // Records in a block have no room for calculated fields, so in that state these come from
    // TempBuffer.
    db::TRecordBuffer record = State() == db::dsBlockRead ? TempBuffer.data() : GetActiveRecBuf();
    switch (State()) {
        case db::dsBrowse:
        case db::dsEdit:
        case db::dsInsert:
        case db::dsCalcFields:
        case db::dsBlockRead:
            break;
        default:
            return false;
    }
    if (record == nullptr) return false;
    // A calculated field's slot starts with a byte that is 0 for null, and the value follows it.
    // Passing no buffer only asks whether there is a value.
    const uint8_t* slot = record + RecordSize + field->Offset;
    if (slot[0] != 0 && buffer != nullptr) std::memcpy(buffer, slot + 1, field->DataSize());
    return slot[0] != 0;
}

bool TKAVORIDataSet::GetFieldDataByNumber(int32_t fieldNo, void* buffer) {
    db::TRecordBuffer record = GetActiveRecBuf();
    if (record == nullptr || Cursor == nullptr) return false;
    auto lock = LockCursor();
    // A BLOB field's slot is no value of the field.
    const auto& fields = Cursor->FieldDescs();
    if (fieldNo >= 1 && fieldNo <= static_cast<int32_t>(fields.size()) &&
        fields[fieldNo - 1].Desc[kFieldDescTypeOfs] == ftBlob)
        buffer = nullptr;
    bool isNull = true;
    // Without a buffer the call still tells whether the field is null, which GetBlobData relies
    // on.
    Cursor->GetField(static_cast<uint16_t>(fieldNo), record, isNull, buffer);
    return !isNull;
}

void TKAVORIDataSet::CheckFieldWritable(const db::TField* field) {
    using namespace db;
    const TDataSetState state = State();
    if (state != dsEdit && state != dsInsert && state != dsSetKey && state != dsCalcFields && state != dsFilter &&
        state != dsNewValue && state != dsInternalCalc)
        DatabaseError("Table is not in edit or insert mode.");
    // While a search key is being set only index fields may be written. With no key fields known,
    // this test lets other stored fields through.
    if (state == dsSetKey &&
        (field->IsCalculated() || (KeyFieldCountValue > 0 && !GetIsIndexField(field))))
        DatabaseError(FormatMessage("Field %s is not in the current index.", {field->DisplayName()}));
    // Calculated fields leave before the next test, so during calculation they are the only ones
    // that may be written.
    if (field->IsCalculated()) return;
    if (state == dsCalcFields) DatabaseError("Table is not in edit or insert mode.");
    // Search keys and filters do not change the stored record, so a read-only field may be set for
    // them.
    if (field->ReadOnly && state != dsSetKey && state != dsFilter)
        DatabaseError(FormatMessage("Field %s cannot be modified.", {field->DisplayName()}));
}

void TKAVORIDataSet::SetFieldData(db::TField* field, const void* buffer) {
    db::TRecordBuffer record = GetActiveRecBuf();
    if (record == nullptr) return;
    if (field->IsCalculated()) {
        uint8_t* slot = record + RecordSize + field->Offset;
        // This byte alone makes the field null; the old value bytes may stay behind it.
        slot[0] = buffer != nullptr ? 1 : 0;
        if (buffer == nullptr) return;
        // A text comes as far as its terminating zero, however much shorter than the slot.
        const bool text = field->DataType == db::ftString || field->DataType == db::ftFixedChar;
        const int32_t size = field->DataSize();
        if (text && size > 0) {
            // Zeroing first clears the rest of a longer earlier text. With a size of 11, "Ann"
            // gives three characters and eight zeros, and a text is cut after 10 so that the last
            // byte stays zero.
            std::memset(slot + 1, 0, static_cast<size_t>(size));
            std::memcpy(slot + 1, buffer, strnlen(static_cast<const char*>(buffer), static_cast<size_t>(size - 1)));
        } else {
            std::memcpy(slot + 1, buffer, static_cast<size_t>(size));
        }
        return;
    }
    if (field->FieldKind == db::fkInternalCalc) return;
    // A BLOB set to Null is emptied through the BLOB, so that the post gives its blocks back;
    // a null slot written over it would leave them held by no record.
    if (buffer == nullptr && field->IsBlob() && (State() == db::dsEdit || State() == db::dsInsert)) {
        SetBlobData(field, {});
        return;
    }
    auto lock = LockCursor();
    Cursor->PutField(static_cast<uint16_t>(field->FieldNo), record, false, false, buffer);
}

void TKAVORIDataSet::SetStateFieldValue(db::TDataSetState state, db::TField* field, const db::Variant& value) {
    if (state == db::dsOldValue)
        db::DatabaseError(db::FormatMessage("Field %s cannot be modified.", {field->DisplayName()}));
    db::TDataSet::SetStateFieldValue(state, field, value);
}

void TKAVORIDataSet::ClearCalcFields(db::TRecordBuffer buffer) {
    // Zero in the first byte of a slot means null, so this sets the calculated fields to null
    // together.
    std::memset(buffer + RecordSize, 0, CalcFieldsSize);
}

// ---- BLOBs -------------------------------------------------------------------------------------

uint16_t TKAVORIDataSet::CursorOpenBlob(uint16_t fieldNo, uint8_t* record, int64_t& size) {
    // The BLOB file raises what the open answers with a code elsewhere (8708 for a record
    // changed by another cursor).
    try {
        return Cursor->OpenBlob(fieldNo, record, 1, false, false, size);
    } catch (const EKAVORIEngineError& error) {
        return error.ErrorCode;
    }
}

int32_t TKAVORIDataSet::GetBlobFieldData(int32_t fieldNo, std::string& data) {
    db::TRecordBuffer record = GetActiveRecBuf();
    if (record == nullptr || Cursor == nullptr) {
        data.clear();
        return 0;
    }
    // The name is needed only for error texts; it stays empty when no field object has this
    // number.
    const std::string fieldName = [&] {
        for (int i = 0; i < FieldCount(); ++i)
            if (Fields(i)->FieldNo == fieldNo) return Fields(i)->FieldName;
        return std::string();
    }();
    auto lock = LockCursor();
    int64_t size = 0;
    uint16_t code = CursorOpenBlob(static_cast<uint16_t>(fieldNo), record, size);
    // A record another user changed is read again; a bounded number of times.
    for (int attempt = 1; code == KAVORI_KEYORRECDELETED && attempt < kOpenBlobAttempts; ++attempt) {
            // With kOpenBlobAttempts at 3 this runs at most twice, after the first open. The
            // refresh can replace the active record or leave none, which is why the buffer is
            // fetched again before the next open.
            RefreshForBlob();
        record = GetActiveRecBuf();
        if (record == nullptr) {
            data.clear();
            return 0;
        }
        code = CursorOpenBlob(static_cast<uint16_t>(fieldNo), record, size);
    }
    if (code != 0) {
        // In a block read a BLOB that cannot be opened gives an empty value, so one record does
        // not stop the whole block.
        if (State() == db::dsBlockRead) {
            data.clear();
            return 0;
        }
        Cursor->CheckErrorWithText(code, fieldName);
    }
    int64_t count = 0;
    uint16_t readCode = 0;
    try {
        if (size > 0) {
            // A string that is too short grows by a quarter more than needed, 1000 bytes to 1250,
            // so a caller reusing it for many records reallocates less often. The resize at the
            // end cuts it to the true size.
            if (static_cast<int64_t>(data.size()) < size) data.resize(static_cast<size_t>(size + size / 4));
            readCode = Cursor->GetBlob(static_cast<uint16_t>(fieldNo), record, 0, data.data(), size, count, false);
        }
    } catch (...) {
        // The BLOB was opened by this method, so it is given back on a raised error too.
        Cursor->FreeBlob(static_cast<uint16_t>(fieldNo), record, false);
        throw;
    }
    // Freed before the read code is looked at, because the check below can raise.
    Cursor->FreeBlob(static_cast<uint16_t>(fieldNo), record, false);
    if (readCode != 0 && State() != db::dsBlockRead) Cursor->CheckErrorWithText(readCode, fieldName);
    data.resize(static_cast<size_t>(size));
    return static_cast<int32_t>(size);
}

bool TKAVORIDataSet::GetBlobData(const db::TField* field, std::string& data) {
    // For a null field the answer is false and the caller's text is left untouched.
    if (!GetFieldDataByNumber(field->FieldNo, nullptr)) return false;
    GetBlobFieldData(field->FieldNo, data);
    return true;
}

void TKAVORIDataSet::SetBlobData(db::TField* field, const std::string& data) {
    // The flag covers the stream's whole life. The stream is destroyed at the end of the try
    // block, so its field-change event still runs with the flag set, and both ways out clear it.
    WritingBlobValue = true;
    try {
        // Opening with bmWrite empties the BLOB, so writing an empty text leaves it empty;
        // SetFieldData clears a BLOB this way.
        std::unique_ptr<db::TStream> stream(CreateBlobStream(field, db::bmWrite));
        stream->Write(data.data(), static_cast<int32_t>(data.size()));
    } catch (...) {
        WritingBlobValue = false;
        throw;
    }
    WritingBlobValue = false;
}

db::TStream* TKAVORIDataSet::CreateBlobStream(db::TField* field, db::TBlobStreamMode mode) {
    // The lock covers only the construction, in which the BLOB is opened. The returned stream
    // belongs to the caller, who has to delete it.
    auto lock = LockCursor();
    return new TKAVORIBlobStream(*this, *field, mode);
}

void TKAVORIDataSet::RefreshForBlob() {
    // Outside of browsing only the cursor is refreshed, so that a record being edited is not
    // replaced in its buffer.
    if (State() == db::dsBrowse) {
        Refresh();
        return;
    }
    auto lock = LockCursor();
    Cursor->Refresh();
}

void TKAVORIDataSet::SetBlobFieldModified(db::TField& field, bool value) {
    if (value)
        BlobsWritten.insert(&field);
    else
        BlobsWritten.erase(&field);
}

void TKAVORIDataSet::ReleaseWrittenBlobs() {
    // Streams that wrote left their BLOBs open on this buffer, so the freeing they skipped is done
    // here. The codes are ignored, since the record is already stored by then.
    if (db::TRecordBuffer buffer = ActiveBuffer(); buffer != nullptr && Cursor != nullptr) {
        auto lock = LockCursor();
        for (const db::TField* field : BlobsWritten)
            (void)Cursor->FreeBlob(static_cast<uint16_t>(field->FieldNo), buffer, false);
    }
    BlobsWritten.clear();
}

void TKAVORIDataSet::CloseBlob(db::TField* field) {
    db::TRecordBuffer record = GetActiveRecBuf();
    if (record == nullptr || Cursor == nullptr) return;
    auto lock = LockCursor();
    Cursor->FreeBlob(static_cast<uint16_t>(field->FieldNo), record, false);
}

// ---- Editing ------------------------------------------------------------------------------------

void TKAVORIDataSet::InternalInitRecord(db::TRecordBuffer buffer) {
    auto lock = LockCursor();
    Cursor->InitRecordDefaults(buffer);
}

void TKAVORIDataSet::InitRecord(db::TRecordBuffer buffer) {
    db::TDataSet::InitRecord(buffer);
    // A new record has no number or stored counterpart yet; -1 and bfInserted say so, and
    // GetCurrentRecord refuses such a buffer.
    SetInfoRecordNumber(buffer, -1);
    SetBookmarkFlag(buffer, db::bfInserted);
}

void TKAVORIDataSet::DoOnNewRecord() {
    {
        auto lock = LockCursor();
        db::TRecordBuffer buffer = ActiveBuffer();
        // OldRecord is filled on both paths: with the cloned record when copying is wanted and
        // succeeds, else with an empty one. Otherwise the old values would still be those of an
        // earlier edit.
        if (CopyOnAppend && Cursor->CloneCurrentRecord(buffer) == 0)
            std::memcpy(OldRecord.data(), buffer, RecordSize);
        else
            Cursor->ClearRecordBuffer(OldRecord.data());
    }
    db::TDataSet::DoOnNewRecord();
}

void TKAVORIDataSet::InternalEdit() {
    auto lock = LockCursor();
    db::TRecordBuffer buffer = ActiveBuffer();
    try {
        Cursor->CheckError(Cursor->GetCurrentRecord(buffer, true), {});
    } catch (const EKAVORIEngineError& error) {
        // Errors raised by the read and by the check above both arrive here and are reported with
        // their text.
        Cursor->CheckError(error.ErrorCode, error.ErrorMessage);
    }
    // Copied after the record was read anew, so the old values are those found at the start of
    // this edit, not those of an older buffer.
    std::memcpy(OldRecord.data(), buffer, RecordSize);
}

void TKAVORIDataSet::InternalPost() {
    db::TDataSet::InternalPost();
    auto lock = LockCursor();
    if (State() == db::dsEdit)
        Cursor->ModifyRecord(ActiveBuffer(), true, true);
    else
        Cursor->AppendRecord(ActiveBuffer(), true);
    // Reached only when the record was stored. If storing raises, the BLOBs stay open, and the
    // edit can be corrected and posted again or cancelled.
    ReleaseWrittenBlobs();
}

void TKAVORIDataSet::InternalAddRecord(const void* buffer, bool) {
    auto lock = LockCursor();
    // The engine gets a copy, so the caller's const buffer stays as it is whatever the append does
    // to its record.
    std::vector<uint8_t> record(static_cast<const uint8_t*>(buffer), static_cast<const uint8_t*>(buffer) + RecordSize);
    Cursor->AppendRecord(record.data(), true);
}

void TKAVORIDataSet::InternalDelete() {
    auto lock = LockCursor();
    Cursor->DeleteRecord(ActiveBuffer(), true);
}

void TKAVORIDataSet::InternalCancel() {
    auto lock = LockCursor();
    // An insert has no stored record under edit, so there is nothing of this kind to cancel.
    if (State() == db::dsEdit) Cursor->CancelRecord();
    // Servers before 3.11 free BLOBs only all at once.
    if (Cursor->GetServerVersion() < kReleaseBlobsVersion)
        Cursor->FreeAllBlobs(true);
    else if (db::TRecordBuffer buffer = ActiveBuffer())
        Cursor->ReleaseBlobs(buffer);
    // The BLOBs are given back by now; a mark left behind would make the next stream on the field
    // believe its BLOB is open.
    BlobsWritten.clear();
}

void TKAVORIDataSet::Post() {
    // Noted first because the base class may leave the set-key state before the test below.
    KeyStateBefore = State();
    db::TDataSet::Post();
    if (KeyStateBefore == db::dsSetKey) PostKeyBuffer(true);
}

void TKAVORIDataSet::Cancel() {
    KeyStateBefore = State();
    db::TDataSet::Cancel();
    if (KeyStateBefore == db::dsSetKey) PostKeyBuffer(false);
}

// ---- The dataset bound to a database ------------------------------------------------------------

TKAVORIDBDataSet::TKAVORIDBDataSet(db::TComponent* owner) : TKAVORIDataSet(owner) {
    // An owner's component hears of a new one only once it is whole, so the owner's sessions
    // are asked here.
    if (owner != nullptr)
        for (db::TComponent* component : owner->Components())
            if (auto* session = dynamic_cast<TKAVORISession*>(component)) session->DataSetInserted(this);
}

TKAVORIDBDataSet::~TKAVORIDBDataSet() {
    Destroying();
    Close();
    // Close drops the flag of the open cursor. Flags set for other reasons are dropped here, and
    // the last one lets go of the database, so it keeps no pointer to a destroyed dataset.
    for (int flag = 0; flag < 16 && Flags != 0; ++flag) SetDBFlag(flag, false);
}

TKAVORISession* TKAVORIDBDataSet::LockingSession() const {
    return DatabaseValue != nullptr ? DatabaseValue->Session() : nullptr;
}

void TKAVORIDBDataSet::OpenCursor(bool infoQuery) {
    // The flag comes first because it opens the database in which the cursor is then created.
    // Closing goes the other way round: the cursor goes before the database is let go.
    SetDBFlag(dbfOpened, true);
    TKAVORIDataSet::OpenCursor(infoQuery);
}

void TKAVORIDBDataSet::CloseCursor() {
    TKAVORIDataSet::CloseCursor();
    SetDBFlag(dbfOpened, false);
}

void TKAVORIDBDataSet::Disconnect() {
    Close();
}

// Flags holds up to 16 independent reasons for keeping the database. The first one set opens the
// database and registers with it, and the last one cleared releases it; changes between touch only
// the bits. Going from 0 to 1 opens, 1 to 5 and 5 to 4 do nothing more, and 4 to 0 releases.
void TKAVORIDBDataSet::SetDBFlag(int flag, bool value) {
    if (flag < 0 || flag > 15) return;
    const auto bit = static_cast<uint16_t>(1u << flag);
    if (value == ((Flags & bit) != 0)) return;
    if (value) {
        if (Flags == 0) {
            BindDatabaseSession();
            DatabaseValue = OpenDatabase();
            DatabaseValue->AddDataSet(this);
        }
        // Set only after the opening succeeded: when it raises, the dataset still counts as
        // holding nothing, and a later call tries again.
        Flags |= bit;
        return;
    }
    Flags &= static_cast<uint16_t>(~bit);
    if (Flags != 0) return;
    TKAVORIDatabase* database = DatabaseValue;
    // Cleared before the database is told, so a call coming back to this dataset finds it without
    // one.
    DatabaseValue = nullptr;
    database->RemoveDataSet(this);
    // A database disconnecting its datasets is closing already: it is not closed or freed again
    // from inside its own close.
    if (database->DisconnectingDataSets) {
        if (database->ReferenceCount > 0) --database->ReferenceCount;
        return;
    }
    database->Session()->CloseDatabase(database);
}

void TKAVORIDBDataSet::ForgetDatabase() {
    // CloseDataSets calls this after taking the dataset off its list. Clearing the flags directly,
    // without SetDBFlag, avoids a second removal from that list.
    Flags = 0;
    DatabaseValue = nullptr;
}

TKAVORIDatabase* TKAVORIDBDataSet::OpenDatabase() {
    TKAVORISession* session = SessionList()->GetSession(SessionNameValue);
    return session->OpenDatabase(DatabaseNameValue, Owner());
}

void TKAVORIDBDataSet::BindDatabaseSession() {
    // Serves a database component that is still registered with the default session while this
    // dataset names another one. It is moved to the named session, so that OpenDatabase, which
    // searches there, can find it.
    if (DatabaseNameValue.empty() || SessionNameValue.empty()) return;
    TKAVORISessionList& list = *SessionList();
    TKAVORISession* session = list.FindSession(SessionNameValue);
    TKAVORISession* fallback = list.DefaultSession();
    if (session == nullptr || fallback == nullptr || session == fallback) return;
    // The named session already has such a database, so the default session's one stays where it
    // is.
    if (session->FindDatabaseForOwner(DatabaseNameValue, Owner()) != nullptr) return;
    if (TKAVORIDatabase* database = fallback->FindDatabaseForOwner(DatabaseNameValue, Owner())) {
        database->SessionNameValue = session->SessionName();
        // Binding as for an opening also activates the session, which SetSessionName would not do.
        database->BindSession(true);
    }
}

void TKAVORIDBDataSet::SetDatabaseName(const std::string& value) {
    std::string name = value;
    std::replace(name.begin(), name.end(), '\\', '/');
    // During loading the name is only stored; the checks and notifications are for changes made
    // later.
    if (IsLoading()) {
        DatabaseNameValue = name;
        return;
    }
    if (name == DatabaseNameValue) return;
    CheckInactive();
    BeforeDatabaseNameChange();
    // A closed dataset can still hold the database through another flag, so CheckInactive alone is
    // not enough.
    if (Flags != 0) db::DatabaseError("Cannot perform this operation on an open database.");
    DatabaseNameValue = name;
    DatabaseNameChanged();
    DataEvent(db::dePropertyChange);
}

void TKAVORIDBDataSet::SetSessionName(const std::string& value) {
    CheckInactive();
    // Only the name is kept; the session itself is looked up when the next flag opens the
    // database.
    SessionNameValue = value;
    DataEvent(db::dePropertyChange);
}

}  // namespace kavori
