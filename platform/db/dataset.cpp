/*
 * Keeps a sliding window of record buffers over a cursor that descendants supply, and drives
 * opening, scrolling, editing and bookmarks on top of it. Navigation and edit methods end any
 * pending edit, move the cursor, refill the window and then call DataEvent, which passes the
 * change to the attached sources, from there to their links, and so to controls or detail
 * datasets. The active index, the cursor index and the buffered count are shared by nearly all
 * methods and must change together. Links in turn decide how many buffers the window holds.
 */
#include "platform/db/dataset.h"

#include <algorithm>
#include <cassert>

namespace db {

namespace {
// States in which field values may be assigned. Besides editing and inserting they include the
// temporary states of calculation and filtering, so that handlers running there can set fields.
bool IsWriteState(TDataSetState state) {
    return state == dsEdit || state == dsInsert || state == dsSetKey || state == dsCalcFields || state == dsFilter ||
           state == dsNewValue || state == dsInternalCalc;
}
}  // namespace

TDataSet::TDataSet(TComponent* owner) : TComponent(owner) {}

// Each SetDataSet(nullptr) takes the source out of DataSources through RemoveDataSource, which is
// what ends the loop.
TDataSet::~TDataSet() {
    // Descendants close in their own destructors, while their cursor still exists.
    assert(DataSetState == dsInactive);
    while (!DataSources.empty()) DataSources.back()->SetDataSet(nullptr);
}

void TDataSet::Loaded() {
    TComponent::Loaded();
    if (StreamedActive) SetActive(true);
}

void TDataSet::CheckActive() const {
    if (!Active()) DatabaseError("Cannot perform this operation on a closed dataset");
}

void TDataSet::CheckInactive() const {
    if (Active()) DatabaseError("Cannot perform this operation on an open dataset");
}

// Opens or closes the dataset; setting the present value again does nothing and fires no events.
void TDataSet::SetActive(bool value) {
    if (IsLoading()) {
        StreamedActive = value;
        return;
    }
    if (value == Active()) return;
    if (value) {
        DoEvent(BeforeOpen);
        try {
            OpenCursor(false);
        } catch (...) {
            // A failed open may have got any distance, so the state goes back to dsInactive and
            // CloseCursor releases whatever exists before the error goes on.
            SetState(dsInactive);
            CloseCursor();
            throw;
        }
        SetState(dsBrowse);
        DoEvent(AfterOpen);
        if (!IsEmpty()) DoEvent(AfterScroll);
    } else {
        DoEvent(BeforeClose);
        // The state changes before the cursor closes, so that links hear deUpdateState and drop
        // their field pointers and rows while fields and buffers still exist.
        SetState(dsInactive);
        CloseCursor();
        DoEvent(AfterClose);
    }
}

void TDataSet::OpenCursor(bool) {
    // Set directly instead of through SetState, so links hear nothing until SetActive announces
    // dsBrowse. UpdateBufferCount needs a state other than dsInactive, or it would allocate no
    // buffers.
    DataSetState = dsOpening;
    InternalOpen();
    FieldDefs.Clear();
    InternalInitFieldDefs();
    FieldDefs.Updated = true;
    CreateFields();
    // Binding comes before the first record is read because it fixes CalcFieldsSize and the
    // offsets of the calculated fields.
    BindFields(true);
    ClearBuffers();
    // Allocates the buffers and, as the count grows from 0, also reads the first records into
    // them.
    UpdateBufferCount();
    // Reading a record cleared the flag in ActivateBuffers, yet a fresh cursor stands at the
    // beginning.
    AtBof = true;
}

// Also cleans up after a half-finished open, hence the IsCursorOpen test. Buffers are freed while
// the cursor is still open, and default fields are destroyed last, after they have been unbound.
void TDataSet::CloseCursor() {
    BlockReadSizeValue = 0;
    SetBufListSize(0);
    BufferCountValue = 0;
    ClearBuffers();
    if (IsCursorOpen()) InternalClose();
    BindFields(false);
    DestroyDefaultFields();
}

// Field definitions become fields unless persistent ones exist, which are bound by name.
void TDataSet::CreateFields() {
    // Fields put in by AddField are persistent: they stay as they are and survive closing, while
    // default fields are rebuilt at each open.
    if (!FieldList.empty() && !UsesDefaultFields) return;
    FieldList.clear();
    UsesDefaultFields = true;
    for (int i = 0; i < FieldDefs.Count(); ++i) {
        const TFieldDef& def = FieldDefs[i];
        std::unique_ptr<TField> field = CreateField(def.DataType, def.Size);
        field->FieldName = def.Name;
        field->Required = def.Required;
        field->FieldKind = def.InternalCalcField ? fkInternalCalc : fkData;
        field->DataSet = this;
        FieldList.push_back(std::move(field));
    }
}

// Gives each field its number and place in the record, or with `binding` false resets the numbers
// to 0. Raises an error for an incomplete lookup, an unknown name or a type that differs from the
// definition.
void TDataSet::BindFields(bool binding) {
    CalcFieldsSize = 0;
    for (auto& field : FieldList) {
        if (!binding) {
            field->FieldNo = 0;
            continue;
        }
        if (field->FieldKind == fkLookup &&
            (field->LookupDataSet() == nullptr || field->LookupKeyFields().empty() ||
             field->LookupResultField().empty() || field->KeyFields().empty()))
            DatabaseError(FormatMessage("Lookup information for field '%s' is incomplete", {field->FieldName}));
        if (field->IsCalculated()) {
            field->FieldNo = -1;
            // Calculated fields lie one after another, each taking its data size plus one byte.
            // Sizes 4 and 8 give offsets 0 and 5 and a CalcFieldsSize of 14.
            field->Offset = CalcFieldsSize;
            CalcFieldsSize += field->DataSize() + 1;
            continue;
        }
        int def = FieldDefs.IndexOf(field->FieldName);
        if (def < 0) DatabaseError(FormatMessage("Field '%s' not found", {field->FieldName}));
        if (FieldDefs[def].DataType != field->DataType)
            DatabaseError(FormatMessage("Type mismatch for field '%s'", {field->FieldName}));
        field->FieldNo = FieldDefs[def].FieldNo;
        // The size of the definition wins over the one a persistent field was created with.
        field->Size = FieldDefs[def].Size;
    }
}

void TDataSet::DestroyDefaultFields() {
    if (UsesDefaultFields) FieldList.clear();
    UsesDefaultFields = false;
}

void TDataSet::ClearFields() {
    CheckInactive();
    FieldList.clear();
    UsesDefaultFields = false;
}

TField* TDataSet::FindField(std::string_view name) const {
    for (const auto& field : FieldList)
        if (SameText(field->FieldName, name)) return field.get();
    return nullptr;
}

TField* TDataSet::FieldByName(std::string_view name) const {
    TField* field = FindField(name);
    if (field == nullptr) DatabaseError(FormatMessage("Field '%s' not found", {std::string(name)}));
    return field;
}

bool TDataSet::GetFieldDataByNumber(int32_t fieldNo, void* buffer) {
    for (const auto& field : FieldList)
        if (field->FieldNo == fieldNo) return GetFieldData(field.get(), buffer);
    return false;
}

// Splits a semicolon-separated list and raises an error for an unknown name. "A;B" gives two
// fields, an empty string gives none, and a trailing semicolon is ignored, but an empty name in
// the middle is looked up like any other.
std::vector<TField*> TDataSet::GetFieldList(const std::string& names) const {
    std::vector<TField*> fields;
    size_t start = 0;
    while (start <= names.size()) {
        size_t end = names.find(';', start);
        if (end == std::string::npos) end = names.size();
        std::string name = names.substr(start, end - start);
        if (!name.empty() || end < names.size()) fields.push_back(FieldByName(name));
        start = end + 1;
    }
    return fields;
}

// Lets callers pass several key values either as separate elements or as one array variant. The
// result refers into `given`, so it must not outlive it.
const std::vector<Variant>& TDataSet::KeyValueList(const std::vector<Variant>& given) {
    return given.size() == 1 && VarIsArray(given.front()) ? std::get<VariantArray>(given.front()).Items : given;
}

// Takes ownership; the returned pointer stays valid until ClearFields or the destruction of the
// dataset. If a check fails, the field is freed with the argument.
TField* TDataSet::AddField(std::unique_ptr<TField> field) {
    CheckInactive();
    field->DataSet = this;
    if (field->LookupDataSet() == this) DatabaseError("Circular data links are not allowed.");
    // Asks for word of the lookup dataset's destruction, so that Notification can clear the
    // pointer held by the field.
    if (field->LookupDataSet() != nullptr) field->LookupDataSet()->FreeNotification(this);
    FieldList.push_back(std::move(field));
    return FieldList.back().get();
}

void TDataSet::CheckFieldWritable(const TField* field) {
    if (!IsWriteState(DataSetState)) DatabaseError("Dataset not in edit or insert mode");
    // A read-only field still takes values as a search key, in calculations and in filters, but
    // not in dsEdit, dsInsert or dsNewValue.
    if (field->ReadOnly && DataSetState != dsSetKey && DataSetState != dsCalcFields && DataSetState != dsFilter &&
        DataSetState != dsInternalCalc)
        DatabaseError(FormatMessage("Field '%s' cannot be modified", {field->FieldName}));
}

void TDataSet::InternalHandleException(const std::exception& error) {
    HandleApplicationException(error);
}

// ---- Buffers -----------------------------------------------------------------------------

TRecordBuffer TDataSet::ActiveBuffer() const {
    return RecordCountInBuffers > 0 || DataSetState == dsInsert ? Buffers[ActiveRecordIndex] : nullptr;
}

// Allocates one slot more than the window shows: 5 records need 6 slots, and 0 frees them all. The
// extra slot receives the next read, so a failed read leaves the visible records untouched.
void TDataSet::SetBufListSize(int value) {
    int oldSize = static_cast<int>(Buffers.size());
    int newSize = value > 0 ? value + 1 : 0;
    if (newSize == oldSize) return;
    // The spare slot stays the last one.
    for (int i = newSize; i < oldSize; ++i) FreeRecordBuffer(Buffers[i]);
    Buffers.resize(newSize);
    for (int i = oldSize; i < newSize; ++i) Buffers[i] = AllocRecordBuffer();
}

void TDataSet::SetBufferCount(int value) {
    if (value == BufferCountValue) return;
    if (value > BufferCountValue) {
        SetBufListSize(value);
        // The new count must be in place before the reads, as both loops stop at it. Following
        // records are fetched first, and preceding ones fill what is left.
        BufferCountValue = value;
        GetNextRecords();
        GetPriorRecords();
    } else {
        // Keep the active record; drop buffers from the front, then from the back.
        int drop = std::max(0, ActiveRecordIndex - (value - 1));
        // Rotating the dropped buffers to the end lets SetBufListSize free them. With the active
        // index at 4 and a new count of 3, two buffers go and the active index becomes 2.
        for (int i = 0; i < drop; ++i) MoveBuffer(0, static_cast<int>(Buffers.size()) - 1);
        ActiveRecordIndex -= drop;
        if (CurrentRecordIndex >= 0) CurrentRecordIndex = CurrentRecordIndex >= drop ? CurrentRecordIndex - drop : -1;
        RecordCountInBuffers = std::min(RecordCountInBuffers - drop, value);
        // The cursor stands on a record that is no longer buffered; -1 forces the next
        // SetCurrentRecord to position it again.
        if (CurrentRecordIndex >= RecordCountInBuffers) CurrentRecordIndex = -1;
        SetBufListSize(value);
        BufferCountValue = value;
    }
}

// The window is as large as the most demanding link needs, and at least 1. Call it whenever a link
// or source comes, goes or changes its count.
void TDataSet::UpdateBufferCount() {
    int count = 1;
    for (TDataSource* source : DataSources)
        for (TDataLink* link : source->Links) count = std::max(count, link->BufferCount());
    if (DataSetState != dsInactive) SetBufferCount(count);
}

// Rotates the slots between the two positions without copying record contents. Moving 0 to 3 turns
// A B C D into B C D A.
void TDataSet::MoveBuffer(int from, int to) {
    if (from == to) return;
    TRecordBuffer buffer = Buffers[from];
    if (from < to)
        std::rotate(Buffers.begin() + from, Buffers.begin() + from + 1, Buffers.begin() + to + 1);
    else
        std::rotate(Buffers.begin() + to, Buffers.begin() + from, Buffers.begin() + from + 1);
    assert(Buffers[to] == buffer);
    (void)buffer;
}

// Marks the window as empty, with both end flags set, but keeps the buffers allocated. A cursor
// index of -1 means that the cursor matches no buffered record.
void TDataSet::ClearBuffers() {
    RecordCountInBuffers = 0;
    ActiveRecordIndex = 0;
    CurrentRecordIndex = -1;
    AtBof = true;
    AtEof = true;
}

// Expects the record to be in slot 0 already, with the cursor standing on it.
void TDataSet::ActivateBuffers() {
    RecordCountInBuffers = 1;
    ActiveRecordIndex = 0;
    CurrentRecordIndex = 0;
    AtBof = false;
    AtEof = false;
}

// Moves the cursor to the record of a buffer, skipping the work if it is there already. Buffers
// flagged bfBOF or bfEOF stand for an end of the data instead of a stored record, so the cursor
// goes to that end.
void TDataSet::SetCurrentRecord(int index) {
    if (CurrentRecordIndex == index) return;
    TRecordBuffer buffer = Buffers[index];
    switch (GetBookmarkFlag(buffer)) {
        case bfCurrent:
        case bfInserted:
            InternalSetToRecord(buffer);
            break;
        case bfBOF:
            InternalFirst();
            break;
        case bfEOF:
            InternalLast();
            break;
    }
    CurrentRecordIndex = index;
}

void TDataSet::UpdateCursorPos() {
    if (RecordCountInBuffers > 0) SetCurrentRecord(ActiveRecordIndex);
}

// Reads the record after the last buffered one into the spare slot. It leaves ActiveRecordIndex
// alone even when the window shifts, so a caller that reads with a full window must correct it, as
// MoveBy does.
bool TDataSet::GetNextRecord() {
    if (RecordCountInBuffers > 0) SetCurrentRecord(RecordCountInBuffers - 1);
    TGetMode mode = gmNext;
    // When the cursor stands on the active buffer during an insert and that buffer is flagged
    // bfCurrent, the record under the cursor is read itself instead of being stepped over.
    if (DataSetState == dsInsert && CurrentRecordIndex == ActiveRecordIndex &&
        GetBookmarkFlag(ActiveBuffer()) == bfCurrent)
        mode = gmCurrent;
    if (GetRecord(Buffers[RecordCountInBuffers], mode, true) != grOK) {
        CursorPosChanged();
        return false;
    }
    if (RecordCountInBuffers == 0) {
        ActivateBuffers();
    } else if (RecordCountInBuffers < BufferCountValue) {
        ++RecordCountInBuffers;
    } else {
        // With a full window the oldest record becomes the spare: slots 1 2 3 plus the new 4 turn
        // into 2 3 4 plus spare 1.
        MoveBuffer(0, RecordCountInBuffers);
    }
    CurrentRecordIndex = RecordCountInBuffers - 1;
    return true;
}

// Mirror of GetNextRecord: the new record goes to the front, and with a full window the last one
// drops into the spare slot.
bool TDataSet::GetPriorRecord() {
    if (RecordCountInBuffers > 0) SetCurrentRecord(0);
    if (GetRecord(Buffers[RecordCountInBuffers], gmPrior, true) != grOK) {
        CursorPosChanged();
        return false;
    }
    if (RecordCountInBuffers == 0) {
        ActivateBuffers();
    } else {
        MoveBuffer(RecordCountInBuffers, 0);
        if (RecordCountInBuffers < BufferCountValue) ++RecordCountInBuffers;
        // All records moved down one slot, so the index follows the active record. With a full
        // window it can pass the last row, which MoveBy corrects by setting it to 0.
        ++ActiveRecordIndex;
    }
    CurrentRecordIndex = 0;
    return true;
}

int TDataSet::GetNextRecords() {
    int count = 0;
    while (RecordCountInBuffers < BufferCountValue && GetNextRecord()) ++count;
    return count;
}

int TDataSet::GetPriorRecords() {
    int count = 0;
    while (RecordCountInBuffers < BufferCountValue && GetPriorRecord()) ++count;
    return count;
}

// ---- Navigation --------------------------------------------------------------------------

void TDataSet::CheckBrowseMode() {
    CheckActive();
    DataEvent(deCheckBrowseMode);
    if (DataSetState == dsEdit || DataSetState == dsInsert) {
        // Links must hand over their pending input before IsModified is tested, since that input
        // may be the only change.
        UpdateRecord();
        if (IsModified)
            Post();
        else
            Cancel();
    } else if (DataSetState == dsSetKey) {
        Post();
    }
}

void TDataSet::First() {
    CheckBrowseMode();
    DoEvent(BeforeScroll);
    ClearBuffers();
    try {
        InternalFirst();
        GetNextRecord();
        GetNextRecords();
    } catch (...) {
        AtBof = true;
        // Links are told even on failure, because their rows refer to a window that has been
        // cleared.
        DataEvent(deDataSetChange);
        throw;
    }
    AtBof = true;
    DataEvent(deDataSetChange);
    DoEvent(AfterScroll);
}

// Each prior read pushes the active record one row down, so it ends in the last filled row: with
// 10 records and 3 buffers, records 8 to 10 are held and the active index is 2.
void TDataSet::Last() {
    CheckBrowseMode();
    DoEvent(BeforeScroll);
    ClearBuffers();
    try {
        InternalLast();
        GetPriorRecord();
        GetPriorRecords();
    } catch (...) {
        AtEof = true;
        DataEvent(deDataSetChange);
        throw;
    }
    AtEof = true;
    DataEvent(deDataSetChange);
    DoEvent(AfterScroll);
}

// Moves the active row inside the window first and reads on only at its edge. Returns the distance
// actually moved, which is smaller in size than asked when an end is reached.
int TDataSet::MoveBy(int distance) {
    CheckBrowseMode();
    int moved = 0;
    DoEvent(BeforeScroll);
    if ((distance > 0 && !AtEof) || (distance < 0 && !AtBof)) {
        AtBof = false;
        AtEof = false;
        int oldCount = RecordCountInBuffers;
        int scrolled = 0;
        while (moved != distance) {
            if (moved < distance) {
                if (ActiveRecordIndex < RecordCountInBuffers - 1) {
                    ++ActiveRecordIndex;
                } else {
                    bool full = RecordCountInBuffers == BufferCountValue;
                    if (!GetNextRecord()) {
                        AtEof = true;
                        break;
                    }
                    ActiveRecordIndex = RecordCountInBuffers - 1;
                    // Only a full window shifts its contents. With 3 full buffers and the last one
                    // active, MoveBy(2) leaves the active index at 2 and `scrolled` at -2.
                    if (full) --scrolled;
                }
                ++moved;
            } else {
                if (ActiveRecordIndex > 0) {
                    --ActiveRecordIndex;
                } else {
                    bool full = RecordCountInBuffers == BufferCountValue;
                    if (!GetPriorRecord()) {
                        AtBof = true;
                        break;
                    }
                    ActiveRecordIndex = 0;
                    if (full) ++scrolled;
                }
                --moved;
            }
        }
        // A scroll by less than the window lets links shift their rows; a changed count or a shift
        // of a whole window or more needs a complete redraw.
        if (RecordCountInBuffers != oldCount || std::abs(scrolled) >= BufferCountValue)
            DataEvent(deDataSetChange);
        else
            DataEvent(deDataSetScroll, &scrolled);
        DoEvent(AfterScroll);
    }
    return moved;
}

// Rebuilds the window around the record at the cursor. Without rmExact it falls back to the next
// and then the prior record, and to an empty window if none can be read; with rmExact a missing
// record is an error. The dataset must be open, as the spare slot is used.
void TDataSet::Resync(uint8_t mode) {
    TRecordBuffer spare = Buffers[RecordCountInBuffers];
    if (mode & rmExact) {
        CursorPosChanged();
        if (GetRecord(spare, gmCurrent, true) != grOK) DatabaseError("Record not found");
    } else if (GetRecord(spare, gmCurrent, false) != grOK && GetRecord(spare, gmNext, false) != grOK &&
               GetRecord(spare, gmPrior, false) != grOK) {
        ClearBuffers();
        DataEvent(deDataSetChange);
        return;
    }
    // Number of records wanted above the active one, taken before ActivateBuffers resets the
    // index. By default the active row keeps its place; rmCenter with 5 buffers gives 2, the
    // middle row.
    int count = (mode & rmCenter) ? (BufferCountValue - 1) / 2 : ActiveRecordIndex;
    MoveBuffer(RecordCountInBuffers, 0);
    ActivateBuffers();
    try {
        while (count > 0 && GetPriorRecord()) --count;
        GetNextRecords();
        GetPriorRecords();
    } catch (...) {
        DataEvent(deDataSetChange);
        throw;
    }
    DataEvent(deDataSetChange);
}

void TDataSet::Refresh() {
    CheckBrowseMode();
    DoEvent(BeforeRefresh);
    // InternalRefresh and Resync work from the cursor, so it must stand on the active record
    // first.
    UpdateCursorPos();
    InternalRefresh();
    Resync(0);
    DoEvent(AfterRefresh);
}

// ---- Editing -----------------------------------------------------------------------------

void TDataSet::InitRecord(TRecordBuffer buffer) {
    InternalInitRecord(buffer);
    ClearCalcFields(buffer);
    SetBookmarkFlag(buffer, bfInserted);
}

void TDataSet::DoOnNewRecord() {
    DoEvent(OnNewRecord);
}

// Switches state and buffer directly, so no events fire and IsModified is kept. Both are restored
// on an exception too, and saving the old buffer allows nested calls.
void TDataSet::GetCalcFields(TRecordBuffer buffer) {
    if (CalcFieldsSize == 0 && !OnCalcFields) return;
    TDataSetState saved = DataSetState;
    TRecordBuffer savedBuffer = CalcBuffer;
    DataSetState = dsCalcFields;
    CalcBuffer = buffer;
    try {
        CalculateFields(buffer);
    } catch (...) {
        DataSetState = saved;
        CalcBuffer = savedBuffer;
        throw;
    }
    DataSetState = saved;
    CalcBuffer = savedBuffer;
}

void TDataSet::CalculateFields(TRecordBuffer buffer) {
    ClearCalcFields(buffer);
    // Lookups are computed before OnCalcFields so that the handler can use their values.
    for (auto& field : FieldList)
        if (field->FieldKind == fkLookup) field->CalcLookupValue();
    DoEvent(OnCalcFields);
}

void TDataSet::Notification(TComponent* component, TOperation operation) {
    TComponent::Notification(component, operation);
    if (operation != opRemove) return;
    for (auto& field : FieldList)
        if (field->LookupDataSetValue == component) field->LookupDataSetValue = nullptr;
}

void TDataSet::BeginInsertAppend() {
    CheckBrowseMode();
    if (!GetCanModify()) DatabaseError("Cannot modify a read-only dataset");
    DoEvent(BeforeInsert);
    DoEvent(BeforeScroll);
}

void TDataSet::EndInsertAppend() {
    // The state comes before OnNewRecord, whose handler could not assign fields in dsBrowse.
    SetState(dsInsert);
    try {
        DoOnNewRecord();
    } catch (...) {
        UpdateCursorPos();
        SetState(dsBrowse);
        Resync(0);
        throw;
    }
    // Default values set by OnNewRecord don't count as changes, so CheckBrowseMode cancels a new
    // record that nobody has touched.
    IsModified = false;
    DataEvent(deDataSetChange);
    DoEvent(AfterInsert);
    DoEvent(AfterScroll);
}

void TDataSet::Append() {
    BeginInsertAppend();
    ClearBuffers();
    TRecordBuffer buffer = Buffers[0];
    InitRecord(buffer);
    // Makes SetCurrentRecord go to the end of the data, from where GetPriorRecords fills the rows
    // above the new record.
    SetBookmarkFlag(buffer, bfEOF);
    // Only the count is set here; ActivateBuffers would also mark the cursor as placed on slot 0
    // and the move to the end would be skipped.
    RecordCountInBuffers = 1;
    AtBof = false;
    GetPriorRecords();
    InternalInsert();
    EndInsertAppend();
}

// Puts the new record in front of the active one and gives it that record's bookmark, which marks
// its place in the data. The bookmark is read before the buffers move.
void TDataSet::Insert() {
    BeginInsertAppend();
    TBookmark current;
    bool empty = RecordCountInBuffers == 0;
    if (!empty) GetBookmarkData(Buffers[ActiveRecordIndex], current);
    // The spare slot moves to the active row and the rest shift down: a b c plus spare, with b
    // active, becomes a, new, b, c. With 3 buffers c is now the spare.
    MoveBuffer(RecordCountInBuffers, ActiveRecordIndex);
    TRecordBuffer buffer = Buffers[ActiveRecordIndex];
    InitRecord(buffer);
    if (empty)
        SetBookmarkFlag(buffer, bfBOF);
    else
        SetBookmarkData(buffer, current);
    if (RecordCountInBuffers < BufferCountValue) ++RecordCountInBuffers;
    InternalInsert();
    EndInsertAppend();
}

// Runs `operation` until it succeeds or the handler gives up. Without a handler the action stays
// daFail and the original exception goes on; daAbort replaces it, and any other action tries
// again.
void TDataSet::CheckOperation(const std::function<void()>& operation, const TDataSetErrorEvent& handler) {
    for (;;) {
        try {
            // Repeated for each attempt, because the failed operation or the handler may have
            // moved the cursor.
            UpdateCursorPos();
            operation();
            return;
        } catch (const std::exception& error) {
            TDataAction action = daFail;
            if (handler) handler(this, error, action);
            if (action == daFail) throw;
            if (action == daAbort) throw rtl::Exception("Operation aborted");
        }
    }
}

void TDataSet::Edit() {
    if (DataSetState == dsEdit || DataSetState == dsInsert) return;
    // There is nothing to edit in an empty dataset, so a new record is started instead.
    if (RecordCountInBuffers == 0) {
        Append();
        return;
    }
    CheckBrowseMode();
    if (!GetCanModify()) DatabaseError("Cannot modify a read-only dataset");
    DoEvent(BeforeEdit);
    CheckOperation([this] { InternalEdit(); }, OnEditError);
    GetCalcFields(ActiveBuffer());
    SetState(dsEdit);
    DataEvent(deRecordChange);
    DoEvent(AfterEdit);
}

void TDataSet::UpdateRecord() {
    if (!IsWriteState(DataSetState)) DatabaseError("Dataset not in edit or insert mode");
    DataEvent(deUpdateRecord);
}

// Read-only fields are passed over because they can't be filled in while editing, and calculated
// and lookup fields because they aren't of kind fkData.
void TDataSet::CheckRequiredFields() {
    for (const auto& field : FieldList)
        if (field->Required && !field->ReadOnly && field->FieldKind == fkData && field->IsNull())
            DatabaseError(FormatMessage("Field '%s' must have a value", {field->FieldName}));
}

// Runs inside the CheckOperation of Post, so a missing value reaches OnPostError like any other
// posting error.
void TDataSet::InternalPost() {
    CheckRequiredFields();
}

// Raises an error outside the write states; in dsSetKey and other write states than edit and
// insert it stops after collecting the links' input. If posting fails, the state isn't changed, so
// the user can correct the record and post again.
void TDataSet::Post() {
    UpdateRecord();
    if (DataSetState != dsEdit && DataSetState != dsInsert) return;
    DataEvent(deCheckBrowseMode);
    DoEvent(BeforePost);
    CheckOperation([this] { InternalPost(); }, OnPostError);
    SetState(dsBrowse);
    Resync(0);
    DoEvent(AfterPost);
}

void TDataSet::Cancel() {
    if (DataSetState != dsEdit && DataSetState != dsInsert) return;
    DataEvent(deCheckBrowseMode);
    DoEvent(BeforeCancel);
    UpdateCursorPos();
    InternalCancel();
    SetState(dsBrowse);
    // Reads the window anew, which discards the edited or inserted buffer.
    Resync(0);
    DoEvent(AfterCancel);
}

// A record still being inserted isn't stored yet, so deleting it just cancels the insert.
void TDataSet::Delete() {
    CheckActive();
    if (DataSetState == dsInsert || DataSetState == dsSetKey) {
        Cancel();
        return;
    }
    if (RecordCountInBuffers == 0) DatabaseError("Cannot perform this operation on an empty dataset");
    DataEvent(deCheckBrowseMode);
    DoEvent(BeforeDelete);
    DoEvent(BeforeScroll);
    CheckOperation([this] { InternalDelete(); }, OnDeleteError);
    SetState(dsBrowse);
    // The deleted record can't be read any more, so Resync settles on the following record or, at
    // the end, on the preceding one.
    Resync(0);
    DoEvent(AfterDelete);
    DoEvent(AfterScroll);
}

// ---- Bookmarks ---------------------------------------------------------------------------

bool TDataSet::BookmarkAvailable() {
    return Active() && RecordCountInBuffers > 0 && GetBookmarkFlag(ActiveBuffer()) == bfCurrent;
}

TBookmark TDataSet::GetBookmark() {
    TBookmark bookmark;
    if (BookmarkAvailable()) GetBookmarkData(ActiveBuffer(), bookmark);
    return bookmark;
}

// An empty bookmark, which GetBookmark returns when no record is available, is ignored. A record
// that no longer exists raises an error because of rmExact.
void TDataSet::GotoBookmark(const TBookmark& bookmark) {
    if (bookmark.empty()) return;
    CheckBrowseMode();
    DoEvent(BeforeScroll);
    InternalGotoBookmark(bookmark);
    Resync(rmExact | rmCenter);
    DoEvent(AfterScroll);
}

// ---- State and events --------------------------------------------------------------------

void TDataSet::SetState(TDataSetState value) {
    if (DataSetState == value) return;
    DataSetState = value;
    IsModified = false;
    DataEvent(deUpdateState);
}

// Changes the state without telling links and holds back their events until RestoreState is called
// with the returned value. The two must be paired, or DisableCount never returns to 0.
TDataSetState TDataSet::SetTempState(TDataSetState value) {
    TDataSetState old = DataSetState;
    DataSetState = value;
    ++DisableCount;
    IsModified = false;
    return old;
}

void TDataSet::RestoreState(TDataSetState value) {
    DataSetState = value;
    --DisableCount;
    IsModified = false;
}

void TDataSet::SetBlockReadSize(int value) {
    if (value > 0) {
        CheckActive();
        // DataEvent forwards nothing in dsBlockRead, so links don't hear of this change; they are
        // told on the return to dsBrowse.
        SetState(dsBlockRead);
    } else if (DataSetState == dsBlockRead) {
        SetState(dsBrowse);
    }
    BlockReadSizeValue = value;
}

// Calls nest, and only the outermost one records the state that EnableControls compares with.
void TDataSet::DisableControls() {
    if (DisableCount == 0) {
        DisableState = DataSetState;
        EnableEvent = deDataSetChange;
    }
    ++DisableCount;
}

void TDataSet::EnableControls() {
    if (DisableCount == 0) return;
    if (--DisableCount != 0) return;
    // The count is already 0 here, so the events get through. Links learn of a changed state first
    // and then get one event in place of all those held back, provided the dataset was open before
    // and still is.
    if (DisableState != DataSetState) DataEvent(deUpdateState);
    if (DisableState != dsInactive && DataSetState != dsInactive) DataEvent(EnableEvent);
}

// For deFieldChange `info` must point to the field; it is used without a null check. The dataset
// updates itself first, so sources see recalculated values.
void TDataSet::DataEvent(TDataEvent event, const void* info) {
    if (event == deFieldChange) {
        const TField* field = static_cast<const TField*>(info);
        // Calculated and lookup fields aren't stored, so a change to them alone gives no reason to
        // post.
        if (field->FieldKind == fkData || field->FieldKind == fkInternalCalc) IsModified = true;
        if (DataSetState != dsSetKey && AutoCalcFields && ActiveBuffer() != nullptr) GetCalcFields(ActiveBuffer());
        const_cast<TField*>(field)->Change();
    }
    if (DisableCount == 0 && DataSetState != dsBlockRead) {
        // Loops over a copy, as a handler may attach or detach sources meanwhile.
        for (TDataSource* source : std::vector<TDataSource*>(DataSources)) source->DataEvent(event, info);
    } else if ((event == deUpdateState && DataSetState == dsInactive) || event == deLayoutChange) {
        // A close or a layout change during the disabled time needs more than a data refresh, so
        // EnableControls will send deLayoutChange.
        EnableEvent = deLayoutChange;
    }
}

void TDataSet::AddDataSource(TDataSource* source) {
    DataSources.push_back(source);
    UpdateBufferCount();
}

void TDataSet::RemoveDataSource(TDataSource* source) {
    std::erase(DataSources, source);
    UpdateBufferCount();
}

// ---- TDataSource -------------------------------------------------------------------------

TDataSource::~TDataSource() {
    Destroying();
    while (!Links.empty()) Links.back()->SetDataSource(nullptr);
    SetDataSet(nullptr);
}

// The dataset learns of the source, and sizes its window for the links, before the links become
// active and work out their rows.
void TDataSource::SetDataSet(TDataSet* dataSet) {
    if (dataSet == DataSetValue) return;
    if (DataSetValue != nullptr) {
        DataSetValue->RemoveFreeNotification(this);
        DataSetValue->RemoveDataSource(this);
    }
    DataSetValue = dataSet;
    if (dataSet != nullptr) {
        dataSet->FreeNotification(this);
        dataSet->AddDataSource(this);
    }
    for (TDataLink* link : Links) link->UpdateState();
}

void TDataSource::Notification(TComponent* component, TOperation operation) {
    TComponent::Notification(component, operation);
    if (operation == opRemove && component == DataSetValue) SetDataSet(nullptr);
}

void TDataSource::DataEvent(TDataEvent event, const void* info) {
    // State changes reach the links even when the source is disabled, so that they can switch
    // themselves off; other events are stopped then.
    if (event == deUpdateState) {
        for (TDataLink* link : std::vector<TDataLink*>(Links)) link->UpdateState();
        if (OnStateChange) OnStateChange(this);
    } else if (Enabled) {
        for (TDataLink* link : std::vector<TDataLink*>(Links)) link->DataEvent(event, info);
    }
    if (!Enabled || !OnDataChange) return;
    // The handler gets the field for a single changed field, and null when the whole record or
    // dataset changed.
    if (event == deFieldChange || event == deRecordChange)
        OnDataChange(this, static_cast<const TField*>(event == deFieldChange ? info : nullptr));
    else if (event == deDataSetChange || event == deDataSetScroll || event == deLayoutChange)
        OnDataChange(this, nullptr);
}

// ---- TDataLink ---------------------------------------------------------------------------

TDataLink::~TDataLink() {
    // May still turn the link inactive, but a derived class's ActiveChanged no longer runs at this
    // point.
    SetDataSource(nullptr);
}

// Both the old and the new dataset recompute their window, because this link's count may have been
// the largest. UpdateState comes last, when the buffers are ready.
void TDataLink::SetDataSource(TDataSource* source) {
    if (source == Source) return;
    if (Source != nullptr) {
        std::erase(Source->Links, this);
        if (Source->DataSet() != nullptr) Source->DataSet()->UpdateBufferCount();
    }
    Source = source;
    if (Source != nullptr) {
        Source->Links.push_back(this);
        if (Source->DataSet() != nullptr) Source->DataSet()->UpdateBufferCount();
    }
    UpdateState();
}

void TDataLink::SetBufferCount(int value) {
    assert(value >= 1);
    if (value == BufferCountValue) return;
    BufferCountValue = value;
    if (TDataSet* dataSet = DataSet()) {
        dataSet->UpdateBufferCount();
        if (IsActive) UpdateRange();
    }
}

// Row within this link's own part of the window: dataset row 7 with FirstRecord 5 gives 2. An
// inactive link reports 0.
int TDataLink::ActiveRecord() const {
    TDataSet* dataSet = DataSet();
    if (!IsActive || dataSet == nullptr) return 0;
    return dataSet->ActiveRecord() - FirstRecord;
}

// Shifts the link's rows just far enough to contain the active record: with 3 rows from 0 and
// active record 5, FirstRecord becomes 3. The clamp comes first because the window may have
// shrunk. A dataset must be attached.
void TDataLink::UpdateRange() {
    TDataSet* dataSet = DataSet();
    int active = dataSet->ActiveRecord();
    int last = std::max(0, dataSet->RecordsInBuffers() - 1);
    FirstRecord = std::clamp(FirstRecord, 0, last);
    if (active < FirstRecord) FirstRecord = active;
    if (active >= FirstRecord + BufferCountValue) FirstRecord = active - BufferCountValue + 1;
}

void TDataLink::SetActive(bool value) {
    if (IsActive == value) return;
    IsActive = value;
    if (value) {
        FirstRecord = 0;
        UpdateRange();
    }
    ActiveChanged();
}

// Derives both flags anew from source and dataset, calling the change methods only on a
// difference. A link that goes inactive also stops editing, and ActiveChanged comes before
// EditingChanged.
void TDataLink::UpdateState() {
    TDataSet* dataSet = DataSet();
    SetActive(Source != nullptr && Source->Enabled && dataSet != nullptr && dataSet->Active());
    bool editing = IsActive && (dataSet->State() == dsEdit || dataSet->State() == dsInsert);
    if (editing != IsEditing) {
        IsEditing = editing;
        EditingChanged();
    }
}

void TDataLink::DataEvent(TDataEvent event, const void* info) {
    if (!IsActive) return;
    switch (event) {
        case deFieldChange:
        case deRecordChange:
            // While UpdateData writes to the fields, the resulting change events are ignored, so
            // they don't overwrite input that is still being handed over.
            if (!Updating) RecordChanged(static_cast<const TField*>(info));
            break;
        case deDataSetChange:
        case deDataSetScroll:
        case deLayoutChange:
            // The rows are adjusted first, so the methods called next see a valid ActiveRecord.
            UpdateRange();
            if (event == deDataSetScroll)
                DataSetScrolled(*static_cast<const int*>(info));
            else if (event == deLayoutChange)
                LayoutChanged();
            else
                DataSetChanged();
            break;
        case deUpdateRecord:
            Updating = true;
            try {
                UpdateData();
            } catch (...) {
                // Without this reset a failed update would leave the link deaf to later record
                // changes.
                Updating = false;
                throw;
            }
            Updating = false;
            break;
        case deCheckBrowseMode:
            CheckBrowseMode();
            break;
        case deFocusControl:
            FocusControl(static_cast<const TField*>(info));
            break;
        default:
            break;
    }
}

// ---- TMasterDataLink ---------------------------------------------------------------------

void TMasterDataLink::SetFieldNames(const std::string& names) {
    FieldNames = names;
    ActiveChanged();
}

// Looks the fields up anew each time, since default fields are destroyed when the master closes
// and old pointers would dangle. An unknown name raises an error. Without an active master or any
// field names the detail is told to work on its own.
void TMasterDataLink::ActiveChanged() {
    MasterFields.clear();
    if (Active()) {
        size_t start = 0;
        while (start <= FieldNames.size() && !FieldNames.empty()) {
            size_t end = FieldNames.find(';', start);
            if (end == std::string::npos) end = FieldNames.size();
            MasterFields.push_back(DataSet()->FieldByName(FieldNames.substr(start, end - start)));
            start = end + 1;
        }
    }
    if (Active() && !MasterFields.empty()) {
        if (OnMasterChange) OnMasterChange();
    } else if (OnMasterDisable) {
        OnMasterDisable();
    }
}

// Passes the master's request on, so the detail's pending edit is finished before the master moves
// or posts.
void TMasterDataLink::CheckBrowseMode() {
    if (Detail != nullptr && Detail->Active()) Detail->CheckBrowseMode();
}

void TMasterDataLink::RecordChanged(const TField* field) {
    // While the master is being edited its key values are provisional, so the detail doesn't
    // follow them.
    if (DataSource() == nullptr || DataSource()->State() == dsEdit || DataSource()->State() == dsInsert) return;
    if (MasterFields.empty() || !OnMasterChange) return;
    // A null field means that the whole record changed; otherwise only a change to one of the
    // linking fields matters to the detail.
    if (field == nullptr || std::find(MasterFields.begin(), MasterFields.end(), field) != MasterFields.end())
        OnMasterChange();
}

}  // namespace db
