/*
 * Stores a dataset's rows in memory as a vector and serves them to the TDataSet machinery through
 * record buffers. Cursor is an index into that vector, with -1 before the first row and the row
 * count after the last; reading copies the row at the cursor into a buffer, and posting copies the
 * buffer back. Opening lays out one slot per field definition, and field access then finds its
 * bytes or BLOB through the field number, in whichever row the dataset state selects. Rows are
 * recognised by record ids rather than positions, so bookmarks and buffers survive insertions and
 * deletions. Filters and Locate test stored rows in place by switching temporarily to the filter
 * state.
 */
#include "platform/db/mem_data.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace db {

namespace {
// Types whose native data is a NUL-terminated text.
bool IsTextData(TFieldType type) {
    return type == ftString || type == ftFixedChar || type == ftWideString || type == ftGuid;
}

// Memos count as text for comparison although they are BLOBs and have no native data in the row.
bool IsTextValue(TFieldType type) {
    return IsTextData(type) || type == ftMemo || type == ftFmtMemo;
}

// Writes native data (nullptr: Null) into a presence byte and `size` bytes of value.
void WriteSlot(uint8_t* at, TFieldType type, int32_t size, const void* data) {
    // Clearing first makes Null an all-zero slot and supplies the text's terminator, and no tail
    // of a longer earlier value remains.
    std::memset(at, 0, size + 1);
    if (data == nullptr) return;
    at[0] = 1;
    // The size test keeps size - 1 from going negative; a type without native data stores just its
    // presence byte.
    if (IsTextData(type) && size > 0)
        std::memcpy(at + 1, data, strnlen(static_cast<const char*>(data), size - 1));
    else
        std::memcpy(at + 1, data, size);
}

// Returns false for Null and leaves `data` untouched. A null `data` merely asks whether there is a
// value.
bool ReadSlot(const uint8_t* at, int32_t size, void* data) {
    if (at[0] == 0) return false;
    if (data != nullptr) std::memcpy(data, at + 1, size);
    return true;
}

// A field's value against a key value of Locate.
bool ValueMatches(const TField& field, const Variant& wanted, bool caseInsensitive, bool partial) {
    const Variant have = field.AsVariant();
    // Text is compared before the Null test, so a Null text field equals an empty or Null key.
    if (IsTextValue(field.DataType)) {
        std::string text = VarToStr(have);
        std::string key = VarToStr(wanted);
        // A partial key matches the start of the text, with one trailing '*' dropped: "Smi*"
        // becomes "Smi" and "Smith" is cut to "Smi". An empty key, or "*" alone, therefore matches
        // every text.
        if (partial) {
            if (!key.empty() && key.back() == '*') key.pop_back();
            if (text.size() > key.size()) text.resize(key.size());
        }
        return caseInsensitive ? SameText(text, key) : text == key;
    }
    if (VarIsNull(have) || VarIsNull(wanted)) return VarIsNull(have) && VarIsNull(wanted);
    if (field.DataType == ftBoolean) {
        // A text key means true just for "True" in whatever case; other texts mean false. Numeric
        // keys are true when not zero.
        const bool flag = std::holds_alternative<std::string>(wanted) ? SameText(std::get<std::string>(wanted), "True")
                                                                      : VarToInt64(wanted) != 0;
        return std::get<bool>(have) == flag;
    }
    // This has to precede the integer comparison, which drops fractions: a key of 2.5 would become
    // 2 there and match an integer field holding 2.
    if (std::holds_alternative<double>(have) || std::holds_alternative<double>(wanted))
        return VarToFloat(have) == VarToFloat(wanted);
    if (std::holds_alternative<int64_t>(have)) return std::get<int64_t>(have) == VarToInt64(wanted);
    return VarToStr(have) == VarToStr(wanted);
}
}  // namespace

TdxMemData::TdxMemData(TComponent* owner) : TDataSet(owner) {}

TdxMemData::~TdxMemData() {
    // Closing is done here because virtual calls made from the base destructor no longer reach
    // this class's overrides.
    Close();
}

// ---- Structure and rows from another dataset -----------------------------------------------

void TdxMemData::CreateFieldsFromDataSet(TDataSet* source) {
    assert(source != nullptr && source != this);
    Close();
    ClearFields();
    auto add = [this](const std::string& name, TFieldType type, int32_t size) {
        std::unique_ptr<TField> field = CreateField(type, size);
        field->FieldName = name;
        AddField(std::move(field));
    };
    // Existing field objects take precedence; the definitions serve a source that has none.
    if (source->FieldCount() > 0) {
        for (int i = 0; i < source->FieldCount(); ++i) {
            const TField* field = source->Fields(i);
            if (field->FieldKind == fkData) add(field->FieldName, field->DataType, field->Size);
        }
    } else {
        for (int i = 0; i < source->FieldDefs.Count(); ++i) {
            const TFieldDef& def = source->FieldDefs[i];
            if (!def.InternalCalcField) add(def.Name, def.DataType, def.Size);
        }
    }
}

// Replaces all rows by the source's, matching fields by name. The source must be open, and that is
// checked before the present rows are dropped. Data fields that the source lacks, or that are Null
// there, stay Null in the new row.
void TdxMemData::LoadFromDataSet(TDataSet* source) {
    assert(source != nullptr && source != this);
    source->CheckActive();
    Close();
    Open();
    DisableControls();
    source->DisableControls();
    try {
        // The walk below moves the source's cursor, so its place is remembered and restored; an
        // empty bookmark means there was no place to return to.
        const TBookmark position = source->GetBookmark();
        for (source->First(); !source->Eof(); source->Next()) {
            Append();
            for (int i = 0; i < FieldCount(); ++i) {
                TField* field = Fields(i);
                if (field->FieldKind != fkData) continue;
                const TField* from = source->FindField(field->FieldName);
                if (from != nullptr && !from->IsNull()) field->SetAsVariant(from->AsVariant());
            }
            Post();
        }
        if (!position.empty()) source->GotoBookmark(position);
        First();
    } catch (...) {
        // The failure may have come between Append and Post, so the unfinished record is dropped
        // before controls are enabled again and the exception passes on.
        Cancel();
        source->EnableControls();
        EnableControls();
        throw;
    }
    source->EnableControls();
    EnableControls();
}

void TdxMemData::CopyFromDataSet(TDataSet* source) {
    CreateFieldsFromDataSet(source);
    LoadFromDataSet(source);
}

// ---- Opening ----------------------------------------------------------------------------------

void TdxMemData::InternalOpen() {
    Rows.clear();
    Cursor = -1;
    // Record ids restart with each opening, so a bookmark from an earlier opening can name a
    // different row now.
    LastRecId = 0;
    BookmarkSize = sizeof(int32_t);
    Opened = true;
}

void TdxMemData::InternalClose() {
    Rows.clear();
    Cursor = -1;
    Opened = false;
}

// The definitions are the data fields; each gets its slot in the row.
void TdxMemData::InternalInitFieldDefs() {
    for (int i = 0; i < FieldCount(); ++i) {
        const TField* field = Fields(i);
        if (field->FieldKind != fkData && field->FieldKind != fkInternalCalc) continue;
        FieldDefs.Add(field->FieldName, field->DataType, field->Size).InternalCalcField =
            field->FieldKind == fkInternalCalc;
    }
    // Each non-BLOB slot is a presence byte followed by its data; BLOBs take an index into the
    // row's strings instead. For a string of Size 10, an Integer, a memo and a Smallint, the
    // offsets are 0, 12 and 17, the memo gets BLOB index 0, and RecordSize ends at 20. Slots
    // follow the order of the definitions, which SlotOf relies on.
    Slots.clear();
    RecordSize = 0;
    BlobCount = 0;
    for (int i = 0; i < FieldDefs.Count(); ++i) {
        const TFieldDef& def = FieldDefs[i];
        TSlot slot;
        slot.Type = def.DataType;
        if (IsBlobType(def.DataType)) {
            slot.Blob = BlobCount++;
        } else {
            slot.Offset = RecordSize;
            slot.DataSize = NativeDataSize(def.DataType, def.Size);
            RecordSize += slot.DataSize + 1;
        }
        Slots.push_back(slot);
    }
    AutoIncHigh.assign(Slots.size(), 0);
}

// ---- Record buffers ---------------------------------------------------------------------------

TRecordBuffer TdxMemData::AllocRecordBuffer() {
    auto* buffer = new TBuffer();
    buffer->Row.Data.assign(RecordSize, 0);
    buffer->Row.Blobs.resize(BlobCount);
    buffer->Calc.assign(CalcFieldsSize, 0);
    return reinterpret_cast<TRecordBuffer>(buffer);
}

void TdxMemData::FreeRecordBuffer(TRecordBuffer& buffer) {
    delete Of(buffer);
    buffer = nullptr;
}

void TdxMemData::InternalInitRecord(TRecordBuffer buffer) {
    TBuffer& record = *Of(buffer);
    std::fill(record.Row.Data.begin(), record.Row.Data.end(), 0);
    for (std::string& blob : record.Row.Blobs) blob.clear();
    // Stored rows have ids from 1 up, so 0 marks a record that is not stored yet.
    record.Row.RecId = 0;
    record.Index = -1;
}

void TdxMemData::ClearCalcFields(TRecordBuffer buffer) {
    std::vector<uint8_t>& calc = Of(buffer)->Calc;
    std::fill(calc.begin(), calc.end(), 0);
}

// ---- Reading ----------------------------------------------------------------------------------

template <typename F>
bool TdxMemData::WithRow(int index, F&& test) {
    TRow* savedRow = FilterRow;
    FilterRow = &Rows[index];
    const TDataSetState saved = SetTempState(dsFilter);
    bool result;
    try {
        result = test();
    } catch (...) {
        RestoreState(saved);
        FilterRow = savedRow;
        throw;
    }
    RestoreState(saved);
    FilterRow = savedRow;
    return result;
}

bool TdxMemData::Accepts(int index) {
    if (!Filtering()) return true;
    return WithRow(index, [this] {
        bool accept = true;
        OnFilterRecord(this, accept);
        return accept;
    });
}

// Moves the cursor as `mode` asks, skipping rows the filter rejects, and copies the row found into
// `buffer`. Running off either end parks the cursor just outside the rows, so a following call in
// the opposite direction starts with the outermost row. gmCurrent does not search: a rejected or
// absent row gives grError.
TGetResult TdxMemData::GetRecord(TRecordBuffer buffer, TGetMode mode, bool) {
    const int size = static_cast<int>(Rows.size());
    switch (mode) {
        case gmNext:
            Cursor = std::max(Cursor, -1);
            do ++Cursor;
            while (Cursor < size && !Accepts(Cursor));
            if (Cursor >= size) {
                Cursor = size;
                return grEOF;
            }
            break;
        case gmPrior:
            Cursor = std::min(Cursor, size);
            do --Cursor;
            while (Cursor >= 0 && !Accepts(Cursor));
            if (Cursor < 0) {
                Cursor = -1;
                return grBOF;
            }
            break;
        case gmCurrent:
            if (Cursor < 0 || Cursor >= size || !Accepts(Cursor)) return grError;
            break;
    }
    TBuffer& record = *Of(buffer);
    record.Row = Rows[Cursor];
    record.Flag = bfCurrent;
    record.Index = Cursor;
    // The calculated fields are worked out from the row just copied, so this comes after the copy.
    GetCalcFields(buffer);
    return grOK;
}

void TdxMemData::InternalFirst() {
    Cursor = -1;
}

void TdxMemData::InternalLast() {
    Cursor = static_cast<int>(Rows.size());
}

// Index of the row with id `recId`, or the row count when there is none, which callers use as the
// position past the end. `hint` is the index where the row was last seen; it saves the search but
// is checked against the id, because insertions and deletions shift rows.
int TdxMemData::IndexOf(int32_t recId, int hint) const {
    const int size = static_cast<int>(Rows.size());
    if (hint >= 0 && hint < size && Rows[hint].RecId == recId) return hint;
    for (int i = 0; i < size; ++i)
        if (Rows[i].RecId == recId) return i;
    return size;
}

bool TdxMemData::IsSequenced() {
    return !Filtering();
}

// With a filter active this runs the filter event for each row, so its cost grows with the table.
int TdxMemData::GetRecordCount() {
    CheckActive();
    if (!Filtering()) return static_cast<int>(Rows.size());
    int count = 0;
    for (int i = 0; i < static_cast<int>(Rows.size()); ++i)
        if (Accepts(i)) ++count;
    return count;
}

// The 1-based number among the accepted rows, or -1 for a record that is not a stored current one,
// such as one being inserted. If the filter accepts indexes 1, 3 and 4, the row at index 3 is
// number 2.
int TdxMemData::GetRecNo() {
    TRecordBuffer buffer = State() == dsCalcFields ? CalcBuffer : ActiveBuffer();
    if (buffer == nullptr || Of(buffer)->Flag != bfCurrent) return -1;
    const int index = IndexOf(Of(buffer)->Row.RecId, Of(buffer)->Index);
    if (index == static_cast<int>(Rows.size())) return -1;
    if (!Filtering()) return index + 1;
    int number = 0;
    for (int i = 0; i <= index; ++i)
        if (Accepts(i)) ++number;
    return number;
}

void TdxMemData::SetRecNo(int value) {
    CheckBrowseMode();
    if (value == GetRecNo()) return;
    // Stops at the accepted row numbered `value`, or at the last accepted one when there are
    // fewer. With indexes 1, 3 and 4 accepted, 2 leads to index 3, 9 to index 4, and 0 or less to
    // index 1. Without accepted rows nothing moves and no scroll event fires.
    int target = -1;
    int number = 0;
    for (int i = 0; i < static_cast<int>(Rows.size()); ++i) {
        if (!Accepts(i)) continue;
        target = i;
        if (++number >= value) break;
    }
    if (target < 0) return;
    if (BeforeScroll) BeforeScroll(this);
    Cursor = target;
    Resync(rmExact | rmCenter);
    if (AfterScroll) AfterScroll(this);
}

void TdxMemData::SetFiltered(bool value) {
    if (value == Filtered) return;
    if (Active()) CheckBrowseMode();
    TDataSet::SetFiltered(value);
    // The current row may be one the filter now rejects, so the position starts over at the first
    // accepted row.
    if (Active()) First();
}

void TdxMemData::SetOnFilterRecord(const TFilterRecordEvent& value) {
    if (Active()) CheckBrowseMode();
    TDataSet::SetOnFilterRecord(value);
    if (Active() && Filtered) First();
}

// ---- Bookmarks --------------------------------------------------------------------------------

void TdxMemData::GetBookmarkData(TRecordBuffer buffer, TBookmark& bookmark) {
    bookmark.resize(sizeof(int32_t));
    std::memcpy(bookmark.data(), &Of(buffer)->Row.RecId, sizeof(int32_t));
}

void TdxMemData::SetBookmarkData(TRecordBuffer buffer, const TBookmark& bookmark) {
    assert(bookmark.size() >= sizeof(int32_t));
    std::memcpy(&Of(buffer)->Row.RecId, bookmark.data(), sizeof(int32_t));
    // The old index belonged to another id, so the next lookup searches from the start.
    Of(buffer)->Index = -1;
}

TBookmarkFlag TdxMemData::GetBookmarkFlag(TRecordBuffer buffer) {
    return Of(buffer)->Flag;
}

void TdxMemData::SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) {
    Of(buffer)->Flag = flag;
}

void TdxMemData::InternalSetToRecord(TRecordBuffer buffer) {
    Cursor = IndexOf(Of(buffer)->Row.RecId, Of(buffer)->Index);
}

// A bookmark of no row leaves the cursor past the end: "Record not found".
void TdxMemData::InternalGotoBookmark(const TBookmark& bookmark) {
    int32_t recId = 0;
    // A bookmark of another length leaves id 0, which no row has.
    if (bookmark.size() == sizeof recId) std::memcpy(&recId, bookmark.data(), sizeof recId);
    Cursor = IndexOf(recId, -1);
}

// Tests just that the row exists; a row hidden by the filter still counts as valid.
bool TdxMemData::BookmarkValid(const TBookmark& bookmark) {
    if (!Active() || bookmark.size() != sizeof(int32_t)) return false;
    int32_t recId;
    std::memcpy(&recId, bookmark.data(), sizeof recId);
    return IndexOf(recId, -1) < static_cast<int>(Rows.size());
}

// Orders bookmarks by the present place of their rows, not by id: a row inserted before an older
// one has the higher id but sorts first. Empty bookmarks sort last, and ids of deleted rows count
// as past the end, so two of them compare equal.
int TdxMemData::CompareBookmarks(const TBookmark& a, const TBookmark& b) {
    if (a.empty() && b.empty()) return 0;
    if (b.empty()) return -1;
    if (a.empty()) return 1;
    int32_t idA = 0;
    int32_t idB = 0;
    std::memcpy(&idA, a.data(), std::min(a.size(), sizeof idA));
    std::memcpy(&idB, b.data(), std::min(b.size(), sizeof idB));
    const int placeA = IndexOf(idA, -1);
    const int placeB = IndexOf(idB, -1);
    return placeA < placeB ? -1 : placeA > placeB ? 1 : 0;
}

// ---- Field data -------------------------------------------------------------------------------

const TdxMemData::TSlot& TdxMemData::SlotOf(const TField* field) const {
    assert(field->FieldNo >= 1 && field->FieldNo <= static_cast<int32_t>(Slots.size()));
    return Slots[field->FieldNo - 1];
}

// The row that field reads refer to in the present state: the row under test while filtering, the
// buffer being computed for calculated fields, otherwise the active record. A null result makes
// fields read as Null.
TdxMemData::TRow* TdxMemData::StateRow() const {
    switch (State()) {
        case dsFilter:
            return FilterRow;
        case dsCalcFields:
            return CalcBuffer != nullptr ? &Of(CalcBuffer)->Row : nullptr;
        case dsBrowse:
        case dsBlockRead:
        case dsEdit:
        case dsInsert:
        case dsNewValue:
            return ActiveBuffer() != nullptr ? &Of(ActiveBuffer())->Row : nullptr;
        default:
            return nullptr;
    }
}

// The filter state has no calculated area, as stored rows carry none, so calculated and lookup
// fields read as Null while a row is tested.
uint8_t* TdxMemData::StateCalc() const {
    switch (State()) {
        case dsCalcFields:
            return CalcBuffer != nullptr ? Of(CalcBuffer)->Calc.data() : nullptr;
        case dsBrowse:
        case dsBlockRead:
        case dsEdit:
        case dsInsert:
        case dsNewValue:
            return ActiveBuffer() != nullptr ? Of(ActiveBuffer())->Calc.data() : nullptr;
        default:
            return nullptr;
    }
}

bool TdxMemData::GetFieldData(const TField* field, void* buffer) {
    if (field->IsCalculated()) {
        const uint8_t* calc = StateCalc();
        return calc != nullptr && ReadSlot(calc + field->Offset, field->DataSize(), buffer);
    }
    if (field->FieldNo <= 0) return false;
    const TRow* row = StateRow();
    if (row == nullptr) return false;
    const TSlot& slot = SlotOf(field);
    // A BLOB has no presence byte: an empty one is Null. `buffer` stays untouched, as the content
    // is read through GetBlobData.
    if (slot.Blob >= 0) return !row->Blobs[slot.Blob].empty();
    return ReadSlot(row->Data.data() + slot.Offset, slot.DataSize, buffer);
}

void TdxMemData::SetFieldData(TField* field, const void* buffer) {
    TRecordBuffer target = State() == dsCalcFields ? CalcBuffer : ActiveBuffer();
    if (target == nullptr) return;
    if (field->IsCalculated()) {
        WriteSlot(Of(target)->Calc.data() + field->Offset, field->DataType, field->DataSize(), buffer);
        return;
    }
    if (field->FieldNo <= 0) return;
    const TSlot& slot = SlotOf(field);
    if (slot.Blob >= 0) {
        // Only Null can be written to a BLOB this way; content goes through SetBlobData.
        if (buffer == nullptr) Of(target)->Row.Blobs[slot.Blob].clear();
        return;
    }
    WriteSlot(Of(target)->Row.Data.data() + slot.Offset, slot.Type, slot.DataSize, buffer);
}

// Returns false for a Null BLOB and then leaves `data` as it was.
bool TdxMemData::GetBlobData(const TField* field, std::string& data) {
    const TRow* row = StateRow();
    if (row == nullptr || field->FieldNo <= 0) return false;
    const TSlot& slot = SlotOf(field);
    if (slot.Blob < 0 || row->Blobs[slot.Blob].empty()) return false;
    data = row->Blobs[slot.Blob];
    return true;
}

void TdxMemData::SetBlobData(TField* field, const std::string& data) {
    TRecordBuffer target = State() == dsCalcFields ? CalcBuffer : ActiveBuffer();
    if (target == nullptr || field->FieldNo <= 0) return;
    const TSlot& slot = SlotOf(field);
    if (slot.Blob >= 0) Of(target)->Row.Blobs[slot.Blob] = data;
}

// ---- Editing ----------------------------------------------------------------------------------

void TdxMemData::NumberAutoIncFields(TRow& row) {
    for (size_t i = 0; i < Slots.size(); ++i) {
        if (Slots[i].Type != ftAutoInc) continue;
        uint8_t* at = row.Data.data() + Slots[i].Offset;
        int32_t value;
        if (at[0] != 0) {
            std::memcpy(&value, at + 1, sizeof value);
            AutoIncHigh[i] = std::max<int64_t>(AutoIncHigh[i], value);
        } else {
            value = static_cast<int32_t>(++AutoIncHigh[i]);
            WriteSlot(at, ftAutoInc, sizeof value, &value);
        }
    }
}

void TdxMemData::InternalPost() {
    TDataSet::InternalPost();
    TBuffer& record = *Of(ActiveBuffer());
    if (State() == dsEdit) {
        // An edited record is written back by position, so the cursor must still be on the row the
        // buffer was read from.
        assert(Cursor >= 0 && Cursor < static_cast<int>(Rows.size()) && Rows[Cursor].RecId == record.Row.RecId);
        NumberAutoIncFields(record.Row);
        Rows[Cursor] = record.Row;
        return;
    }
    // A buffer flagged bfEOF came from an append; others are inserted at the cursor.
    InternalAddRecord(&record, record.Flag == bfEOF);
}

// A new row takes the next record id; appended at the end, else before the cursor's row.
void TdxMemData::InternalAddRecord(const void* buffer, bool append) {
    TRow row = static_cast<const TBuffer*>(buffer)->Row;
    NumberAutoIncFields(row);
    row.RecId = ++LastRecId;
    const int size = static_cast<int>(Rows.size());
    // With five rows and the cursor at 2, the new row takes index 2 and the former one moves to 3.
    // A cursor before the first row is clamped to 0.
    const int at = append ? size : std::clamp(Cursor, 0, size);
    Rows.insert(Rows.begin() + at, std::move(row));
    Cursor = at;
}

void TdxMemData::InternalDelete() {
    assert(Cursor >= 0 && Cursor < static_cast<int>(Rows.size()));
    // The cursor keeps its index and so stands on the row that followed, or past the end after the
    // last row was deleted.
    Rows.erase(Rows.begin() + Cursor);
}

// ---- Locate -----------------------------------------------------------------------------------

bool TdxMemData::Locate(const std::string& keyFields, const std::vector<Variant>& givenValues, uint8_t options) {
    const std::vector<Variant>& values = KeyValueList(givenValues);
    if (BeforeScroll) BeforeScroll(this);
    CheckBrowseMode();
    const std::vector<TField*> fields = GetFieldList(keyFields);
    if (values.size() < fields.size() || std::any_of(values.begin(), values.end(), VarIsArray))
        DatabaseError("Invalid variant type conversion");
    const bool caseInsensitive = (options & loCaseInsensitive) != 0;
    const bool partial = (options & loPartialKey) != 0;
    for (int i = 0; i < static_cast<int>(Rows.size()); ++i) {
        const bool found = WithRow(i, [&] {
            // The filter is asked inside the same WithRow call as the comparison, so the state is
            // switched once per row; rows it rejects are never compared.
            if (Filtering()) {
                bool accept = true;
                OnFilterRecord(this, accept);
                if (!accept) return false;
            }
            for (size_t k = 0; k < fields.size(); ++k)
                if (!ValueMatches(*fields[k], values[k], caseInsensitive, partial)) return false;
            return true;
        });
        if (!found) continue;
        Cursor = i;
        Resync(rmExact | rmCenter);
        if (AfterScroll) AfterScroll(this);
        return true;
    }
    return false;
}

}  // namespace db
