// The dataset's record selection: the filter text and OnFilterRecord as engine filters, Locate and
// Lookup through an index key search or a temporary filter, key buffers and ranges, block reads.
#include <algorithm>
#include <cassert>
#include <climits>
#include <cmath>
#include <cstring>

#include "engine/components/dataset.h"
#include "engine/core/cursor_descs.h"
#include "engine/core/cursor_filter.h"
#include "engine/expressions/exp_token.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/field_keys.h"
#include "engine/storage/sql_format.h"

namespace kavori {

namespace {
// A byte size, used when SetBlockReadSize is given INT_MAX. The number of records follows from it
// by whole division: with a record of 100 bytes the block holds 65536 / 100 = 655 records.
constexpr int32_t kLargestBlock = 65536;

// These are the types for which letter case can change a comparison, so IndexMatchesFields checks
// the index's case setting for them alone.
bool IsTextField(db::TFieldType type) {
    return type == db::ftString || type == db::ftFixedChar;
}
}  // namespace

// ---- Filters ---------------------------------------------------------------------------------

TFilter* TKAVORIDataSet::CreateExprFilter(const std::string& text, uint8_t options) {
    // Without a cursor there is nothing to hang a filter on. The null result is a valid handle for
    // ReplaceFilter, where it means no filter.
    if (Cursor == nullptr) return nullptr;
    TFilterOptions filter;
    filter.Text = text.c_str();
    filter.CaseInsensitive = (options & db::foCaseInsensitive) != 0;
    filter.NoPartialCompare = (options & db::foNoPartialCompare) != 0;
    auto lock = LockCursor();
    return Cursor->AddFilter(filter);
}

// The cursor calls back through a static function, so the dataset travels along as UserData. The
// new filter is not active yet: ReplaceFilter or ActivateFilters turns it on.
TFilter* TKAVORIDataSet::CreateCallbackFilter() {
    if (Cursor == nullptr) return nullptr;
    TFilterOptions filter;
    filter.UserData = this;
    filter.Callback = &TKAVORIDataSet::FilterRecordCallback;
    auto lock = LockCursor();
    return Cursor->AddFilter(filter);
}

// Runs the handler against a record the cursor is testing. FilterBuffer and the dsFilter state
// point the dataset's fields at that record for the length of the call. Both old values are put
// back on the way out, because the call can come in the middle of other work that has set them.
bool TKAVORIDataSet::FilterRecordCallback(void* userData, TDataCursor*, const uint8_t* record, int32_t) {
    auto* self = static_cast<TKAVORIDataSet*>(userData);
    const uint8_t* savedBuffer = self->FilterBuffer;
    self->FilterBuffer = record;
    db::TDataSetState saved = self->SetTempState(db::dsFilter);
    // A record is kept unless the handler says otherwise, so a dataset without a handler accepts
    // it.
    bool accept = true;
    try {
        if (self->OnFilterRecord) self->OnFilterRecord(self, accept);
    } catch (const std::exception& error) {
        // If InternalHandleException returns, the scan goes on with whatever accept holds by then.
        // If it throws, the state and buffer must be restored before the exception leaves through
        // the cursor, or later field reads would still use the tested record.
        try {
            self->InternalHandleException(error);
        } catch (...) {
            self->RestoreState(saved);
            self->FilterBuffer = savedBuffer;
            throw;
        }
    }
    self->RestoreState(saved);
    self->FilterBuffer = savedBuffer;
    return accept;
}

// Either handle may be null, since a dataset can have a filter text, a handler, both or neither.
void TKAVORIDataSet::ActivateFilters() {
    auto lock = LockCursor();
    if (ExprFilter != nullptr) Cursor->ActivateFilter(ExprFilter);
    if (FuncFilter != nullptr) Cursor->ActivateFilter(FuncFilter);
}

void TKAVORIDataSet::DeactivateFilters() {
    auto lock = LockCursor();
    if (FuncFilter != nullptr) Cursor->DeactivateFilter(FuncFilter);
    if (ExprFilter != nullptr) Cursor->DeactivateFilter(ExprFilter);
}

void TKAVORIDataSet::DropLookupCursor() {
    DestroyLookupCursor();
}

// Drops the filter held in handle and stores value there, which may be null. While Filtered is set
// the handles are active in the cursor, so the new one is activated at once and the lookup cursor
// is thrown away with the old view. Otherwise the new filter just waits for SetFiltered or
// FindRecord to activate it.
void TKAVORIDataSet::ReplaceFilter(TFilter*& handle, TFilter* value) {
    auto lock = LockCursor();
    if (Filtered) {
        CursorPosChanged();
        DropLookupCursor();
        if (handle != nullptr) Cursor->DropFilter(handle);
        handle = value;
        if (handle != nullptr) Cursor->ActivateFilter(handle);
    } else {
        if (handle != nullptr) Cursor->DropFilter(handle);
        handle = value;
    }
}

// Text and options go into one engine filter, so both setters come through here with the other
// value unchanged. On a closed dataset the values are just stored.
void TKAVORIDataSet::SetFilterData(const std::string& text, uint8_t options) {
    if (Active()) {
        CheckBrowseMode();
        // Filter and FilterOptions still hold the old values here, so this test must come before
        // the base setters below. That order also means that if CreateExprFilter throws, the old
        // filter and the old text both stay in force.
        if (text != Filter || options != FilterOptions) {
            TFilter* filter = text.empty() ? nullptr : CreateExprFilter(text, options);
            ReplaceFilter(ExprFilter, filter);
        }
    }
    // The base versions are named explicitly; the overrides of this class would call SetFilterData
    // again.
    db::TDataSet::SetFilterText(text);
    db::TDataSet::SetFilterOptions(options);
    if (Active() && Filtered) First();
}

void TKAVORIDataSet::SetFilterText(const std::string& value) {
    SetFilterData(value, FilterOptions);
}

void TKAVORIDataSet::SetFilterOptions(uint8_t value) {
    SetFilterData(Filter, value);
}

void TKAVORIDataSet::SetFiltered(bool value) {
    if (!Active()) {
        db::TDataSet::SetFiltered(value);
        return;
    }
    CheckBrowseMode();
    // The filters are switched before the base property changes, so Filtered does not claim a
    // state that a failed activation never reached.
    if (value != Filtered) {
        DropLookupCursor();
        if (value)
            ActivateFilters();
        else
            DeactivateFilters();
        db::TDataSet::SetFiltered(value);
    }
    // Goes to the first record even when the value did not change.
    First();
}

void TKAVORIDataSet::SetOnFilterRecord(const db::TFilterRecordEvent& value) {
    if (!Active()) {
        db::TDataSet::SetOnFilterRecord(value);
        return;
    }
    CheckBrowseMode();
    // The handler is stored before the filter is made and activated, because FilterRecordCallback
    // reads OnFilterRecord at the moment it is called. An empty handler leads to a null filter and
    // so removes the old one.
    db::TDataSet::SetOnFilterRecord(value);
    ReplaceFilter(FuncFilter, value ? CreateCallbackFilter() : nullptr);
    if (Filtered) First();
}

// Serves four searches: restart with goForward finds the first match, restart without it the last,
// and without restart the search goes to the next or the prior match from the current record.
bool TKAVORIDataSet::FindRecord(bool restart, bool goForward) {
    CheckBrowseMode();
    if (BeforeScroll) BeforeScroll(this);
    // The cursor may stand elsewhere than the dataset's active record, so it is brought there
    // before its position is taken as the start of the search.
    UpdateCursorPos();
    CursorPosChanged();
    uint16_t code = 0;
    {
        auto lock = LockCursor();
        // An unfiltered dataset searches with its filters for this once, and lets go of them on
        // every path.
        const bool activated = !Filtered;
        // Taken before the filters are activated, since activating them can already move the
        // cursor.
        const std::vector<uint8_t> position = Cursor->GetBookmark();
        if (activated) ActivateFilters();
        try {
            // The filters may have moved the cursor off a record they refuse: back to its place,
            // or to the first record after it that they keep.
            bool onRecord = true;
            // False means the filters refuse the current record and the cursor stands on the next
            // one they keep. Say the dataset is on record 5 and the filters keep 3, 7 and 9: the
            // cursor lands on 7. Going forward, 7 is the answer and a further step would skip it;
            // going back, one step from 7 gives 3.
            if (activated && !restart) onRecord = Cursor->SetToBookmark(position.data(), false, false);
            if (goForward) {
                if (restart)
                    Cursor->SetToBegin();
                if (onRecord)
                    code = CursorNextRecord(nullptr);
                else
                    code = Cursor->AfterLast() ? KAVORI_EOF : 0;
            } else {
                if (restart) Cursor->SetToEnd();
                code = Cursor->GetPriorRecord(nullptr);
            }
        } catch (...) {
            if (activated) DeactivateFilters();
            throw;
        }
        if (activated) DeactivateFilters();
    }
    // Any code other than 0 counts as not found. The dataset is then not resynchronised and
    // AfterScroll does not run.
    if (code != 0) return false;
    Resync(db::rmExact | db::rmCenter);
    if (AfterScroll) AfterScroll(this);
    return true;
}

// ---- Locate and Lookup --------------------------------------------------------------------------

uint16_t TKAVORIDataSet::CursorNextRecord(uint8_t* record) {
    return Cursor->GetNextRecord(record);
}

// Finds the first record whose fields equal the values and leaves it in TempBuffer, where Lookup
// reads it. A matching index allows a key search, on the main cursor or on a lookup cursor;
// failing that, a temporary filter is scanned from the beginning. moveDataSet matters just for the
// lookup cursor, as the other two ways work on the main cursor itself.
bool TKAVORIDataSet::LocateRecord(const std::string& keyFields, const std::vector<db::Variant>& givenValues,
                                  uint8_t options, bool moveDataSet) {
    const std::vector<db::Variant>& values = KeyValueList(givenValues);
    CheckBrowseMode();
    CursorPosChanged();
    const std::vector<db::TField*> fields = GetFieldList(keyFields);
    // Surplus values are tolerated, but each field needs one, and a nested array cannot be
    // compared with a column.
    if (values.size() < fields.size() || std::any_of(values.begin(), values.end(), db::VarIsArray))
        db::DatabaseError("Invalid variant type conversion");
    const bool caseInsensitive = (options & db::loCaseInsensitive) != 0;
    const bool partial = (options & db::loPartialKey) != 0;
    auto lock = LockCursor();
    // The current index is preferred because it needs no second cursor. A null from
    // GetLookupCursor sends the search down the filter path below.
    TDataCursor* search = IndexMatchesFields(fields, caseInsensitive) ? Cursor : GetLookupCursor(keyFields, caseInsensitive);
    uint8_t* buffer = TempBuffer.data();
    if (search != nullptr) {
        int32_t fieldCount = static_cast<int32_t>(fields.size());
        uint8_t partialLength = 0;
        std::vector<db::Variant> keyValues(values.begin(), values.begin() + fieldCount);
        // Only the last field can be partial, because a key search needs the fields before it to
        // match whole. For two fields with the last value "Smi*", the text becomes "Smi",
        // fieldCount drops to 1 whole field and partialLength is 3.
        if (partial && fields.back()->DataType == db::ftString && !db::VarIsNull(keyValues.back())) {
            // As on the filter path, a trailing '*' only marks the prefix.
            std::string text = db::VarToStr(keyValues.back());
            if (!text.empty() && text.back() == '*') text.pop_back();
            keyValues.back() = text;
            --fieldCount;
            // The length is passed as one byte, so it is capped at 255.
            partialLength = static_cast<uint8_t>(std::min<size_t>(text.size(), UINT8_MAX));
        }
        const uint8_t* savedBuffer = FilterBuffer;
        // The search key is made like a record: in the dsFilter state the fields write their
        // values into this buffer. State and buffer go back to their old values whether or not a
        // value can be converted.
        FilterBuffer = buffer;
        db::TDataSetState saved = SetTempState(db::dsFilter);
        try {
            search->ClearRecordBuffer(buffer);
            for (size_t i = 0; i < fields.size(); ++i) fields[i]->SetAsVariant(keyValues[i]);
        } catch (...) {
            RestoreState(saved);
            FilterBuffer = savedBuffer;
            throw;
        }
        RestoreState(saved);
        FilterBuffer = savedBuffer;
        // The same buffer is passed as the key to look for and as the place for the record found.
        bool found = search->FindKey(false, buffer, fieldCount, false, partialLength, buffer);
        // The match was made on another cursor, so the main one must be moved to it before the
        // dataset can resynchronise there.
        if (found && moveDataSet && search != Cursor) Cursor->CheckError(Cursor->SetToCursor(*search), {});
        return found;
    }
    TFilter* filter = BuildLocateFilter(fields, values, options);
    uint16_t code = 0;
    try {
        Cursor->ActivateFilter(filter);
        // The scan starts at the top so that the first matching record in the current order wins,
        // wherever the dataset stood.
        Cursor->SetToBegin();
        code = CursorNextRecord(buffer);
    } catch (...) {
        // The filter lives for this one search. Left in the cursor, it would go on hiding the
        // records that do not match.
        Cursor->DropFilter(filter);
        throw;
    }
    Cursor->DropFilter(filter);
    return code == 0;
}

void TKAVORIDataSet::ResyncCentred() {
    Resync(db::rmExact | db::rmCenter);
}

bool TKAVORIDataSet::Locate(const std::string& keyFields, const std::vector<db::Variant>& values, uint8_t options) {
    // Runs before the search, so it also fires when nothing is found; AfterScroll follows a hit
    // only.
    if (BeforeScroll) BeforeScroll(this);
    bool found = LocateRecord(keyFields, values, options, true);
    if (found) {
        ResyncCentred();
        if (AfterScroll) AfterScroll(this);
    }
    return found;
}

db::Variant TKAVORIDataSet::Lookup(const std::string& keyFields, const std::vector<db::Variant>& values,
                                   const std::string& resultFields) {
    db::Variant result;
    // Options of 0 ask for whole values with letter case respected. With no match the result stays
    // an unset variant.
    if (!LocateRecord(keyFields, values, 0, false)) return result;
    const std::vector<db::TField*> fields = GetFieldList(resultFields);
    db::TRecordBuffer savedCalc = CalcBuffer;
    // The found record sits in TempBuffer and not among the dataset's own buffers. Pointing
    // CalcBuffer at it in the dsCalcFields state lets the fields read from it, without a Resync of
    // the visible records.
    CalcBuffer = TempBuffer.data();
    db::TDataSetState saved = SetTempState(db::dsCalcFields);
    try {
        // Calculated fields are not part of the record read by the search, so they must be
        // computed before the result fields are read.
        if (CalcFieldsSize != 0 || OnCalcFields) CalculateFields(TempBuffer.data());
        // One result field gives its bare value, several give an array in the order of
        // resultFields.
        if (fields.size() == 1) {
            result = fields.front()->AsVariant();
        } else if (!fields.empty()) {
            db::VariantArray values;
            for (db::TField* field : fields) values.Items.push_back(field->AsVariant());
            result = std::move(values);
        }
    } catch (...) {
        RestoreState(saved);
        CalcBuffer = savedCalc;
        throw;
    }
    RestoreState(saved);
    CalcBuffer = savedCalc;
    return result;
}

namespace {
// Writes the value into a constant of the locate filter by the constant's engine type.
void SetLocateTokenValue(TExpToken& comparison, TExpToken& constant, bool partial, const db::Variant& value) {
    // The text case below reads constant.Data anew instead of using this pointer, because it can
    // call SetDataSize after the pointer was taken.
    uint8_t* data = constant.Data;
    switch (constant.DataType) {
        case ftDate: {
            // Day numbers; a time stamp (milliseconds) gives its day.
            int32_t days = std::holds_alternative<double>(value)
                               ? static_cast<int32_t>(std::floor(std::get<double>(value) / kMSecsPerDay))
                               : static_cast<int32_t>(db::VarToInt64(value));
            StoreLE<int32_t>(data, days);
            return;
        }
        case ftBoolean: {
            // Text counts as true when it reads "True" in any letter case, and as false for
            // anything else. Other values are true when not zero.
            bool flag = std::holds_alternative<std::string>(value)
                            ? db::SameText(std::get<std::string>(value), "True")
                            : db::VarToInt64(value) != 0;
            StoreLE<int16_t>(data, flag ? 1 : 0);
            return;
        }
        case ftInt16:
            StoreLE<int16_t>(data, static_cast<int16_t>(db::VarToInt64(value)));
            return;
        case ftUInt16:
            StoreLE<uint16_t>(data, static_cast<uint16_t>(db::VarToInt64(value)));
            return;
        case ftInt32:
        case ftTime:
            StoreLE<int32_t>(data, static_cast<int32_t>(db::VarToInt64(value)));
            return;
        case ftUInt32:
            StoreLE<uint32_t>(data, static_cast<uint32_t>(db::VarToInt64(value)));
            return;
        case ftInt64:
            StoreLE<int64_t>(data, db::VarToInt64(value));
            return;
        case ftFloat:
        case ftTimeStamp: {
            double number = db::VarToFloat(value);
            std::memcpy(data, &number, sizeof number);
            return;
        }
        case ftExtended: {
            long double number = db::VarToFloat(value);
            // The engine's extended type takes 10 bytes, while a long double usually occupies more
            // in memory because of padding. Copying its full size would run past the value.
            std::memcpy(data, &number, 10);
            return;
        }
        case ftBCD: {
            // The field's native value (34 bytes) as it is; a number as currency.
            if (const auto* bytes = std::get_if<std::string>(&value); bytes != nullptr && bytes->size() == kBCDSize) {
                std::memcpy(data, bytes->data(), kBCDSize);
                return;
            }
            // Currency counts ten-thousandths, so 12.5 becomes 125000. Rounding to the nearest
            // unit keeps a tiny binary error in the product from costing the last digit.
            auto currency = static_cast<Currency>(std::llround(db::VarToFloat(value) * 10000.0));
            CurrToBCDValue(constant.Scale, data, currency);
            return;
        }
        case ftVarBytes: {
            std::string bytes = db::VarToStr(value);
            // The value is laid out as a two-byte length followed by the bytes, so the room for
            // the bytes is two less than DataSize.
            const auto length = static_cast<uint16_t>(std::min<size_t>(bytes.size(), constant.DataSize - 2));
            StoreLE<uint16_t>(data, length);
            std::memcpy(data + 2, bytes.data(), length);
            return;
        }
        case ftString:
        case ftBlob:
        case ftBytes: {
            std::string text = db::VarToStr(value);
            // Empty text is searched for as null.
            if (text.empty()) {
                constant.IsNull = 1;
                return;
            }
            // For "Smi*" the star goes, PartialLength becomes 3 and a string constant shrinks to 4
            // bytes, the three letters and the closing zero.
            if (partial) {
                if (text.back() == '*') text.pop_back();
                comparison.PartialLength = static_cast<int32_t>(text.size());
                if (constant.DataType == ftString) constant.SetDataSize(static_cast<int32_t>(text.size()) + 1);
            }
            const size_t room = static_cast<size_t>(std::max(constant.DataSize, 0));
            std::memset(constant.Data, 0, room);
            std::memcpy(constant.Data, text.data(), std::min(text.size(), room));
            // The closing zero always falls inside the data. With room for 5 bytes and the text
            // "Smith", five letters are copied and the last one is then overwritten, leaving
            // "Smit".
            if (constant.DataType == ftString && room > 0) constant.Data[std::min(text.size(), room - 1)] = 0;
            return;
        }
        default:
            return;
    }
}
}  // namespace

// Builds an equality test per field and joins them with AND, leaning to the left: three fields
// give ((a = 1 AND b = 2) AND c = 3). The filter is returned inactive, and the caller has to
// activate it and drop it afterwards.
TFilter* TKAVORIDataSet::BuildLocateFilter(const std::vector<db::TField*>& fields,
                                           const std::vector<db::Variant>& values, uint8_t options) {
    const bool caseInsensitive = (options & db::loCaseInsensitive) != 0;
    const bool partial = (options & db::loPartialKey) != 0;
    TExpTokenPtr tree;
    for (size_t i = 0; i < fields.size(); ++i) {
        db::TField* field = fields[i];
        std::array<uint8_t, kFieldDescSize> desc{};
        if (!Cursor->FindFieldDesc(field->FieldName, desc.data()))
            db::DatabaseError(db::FormatMessage("Field '%s' not found", {field->FieldName}));
        // The column's own engine type, so unsigned and extended columns compare as stored.
        const uint8_t type = desc[kFieldDescTypeOfs];
        const uint8_t subType = desc[kFieldDescSubTypeOfs];

        // Held by a smart pointer until it is joined to the tree, as the steps below can throw.
        TExpTokenPtr comparison = NewExpTokenPtr();
        comparison->Text.assign(1, '=');
        comparison->TokenClass = tcPartialCompare;
        comparison->Code = opEqual;
        comparison->DataType = ftBoolean;
        comparison->SetDataSize(2);
        // Case folding is set on the comparison itself, so it works without a case-insensitive
        // index.
        comparison->NoCase = caseInsensitive ? 1 : 0;

        TExpToken* column = NewExpToken();
        comparison->Left = column;
        column->Parent = comparison.get();
        column->TokenClass = tcColumn;
        column->Text = field->FieldName;
        column->ColumnName = field->FieldName;
        column->FieldNumber = cursordesc::FieldNumber(desc.data());
        column->DataType = type;
        column->SubType = subType;
        column->SetDataSize(std::max<int32_t>(field->DataSize(), desc[kFieldDescPhysSizeOfs]));
        if (type == ftBCD) column->Scale = desc[kFieldDescPhysDecimalsOfs];

        TExpToken* constant = NewExpToken();
        comparison->Right = constant;
        constant->Parent = comparison.get();
        constant->TokenClass = tcConstant;
        // The constant takes the column's type, so both sides of the comparison have the same
        // binary form.
        constant->DataType = type;
        constant->SubType = subType;
        const db::Variant& value = values[i];
        // A null has no data to write, so the constant just carries the mark and
        // SetLocateTokenValue is not called.
        if (db::VarIsNull(value)) {
            constant->Text = "NULL";
            constant->IsNull = 1;
        } else {
            constant->Text = db::VarToStr(value);
            const auto length = static_cast<int32_t>(constant->Text.size());
            // Text and blob constants are sized by the value, with one more byte for the closing
            // zero of text. The remaining types are sized by the column. This has to happen before
            // SetLocateTokenValue, which writes into the space reserved here.
            switch (field->DataType) {
                case db::ftString:
                case db::ftMemo:
                    constant->SetDataSize(length + 1);
                    break;
                case db::ftBlob:
                case db::ftGraphic:
                case db::ftFmtMemo:
                case db::ftTypedBinary:
                    constant->SetDataSize(length);
                    break;
                case db::ftBCD:
                    constant->SetDataSize(kBCDSize);
                    constant->Scale = desc[kFieldDescPhysDecimalsOfs];
                    break;
                default:
                    constant->SetDataSize(std::max<int32_t>(field->DataSize(), desc[kFieldDescPhysSizeOfs]));
                    break;
            }
            SetLocateTokenValue(*comparison, *constant, partial, value);
        }
        // The first comparison is the whole tree so far; AND nodes appear from the second field
        // on.
        if (!tree) {
            tree = std::move(comparison);
            continue;
        }
        TExpTokenPtr conjunction = NewExpTokenPtr();
        conjunction->Text = "AND";
        conjunction->TokenClass = tcBinary;
        conjunction->Code = opAnd;
        conjunction->DataType = ftBoolean;
        conjunction->SetDataSize(2);
        // Releasing hands the old tree to the new node, which must then be entered as its parent.
        // The same is done for the right side.
        conjunction->Left = tree.release();
        conjunction->Left->Parent = conjunction.get();
        conjunction->Right = comparison.release();
        conjunction->Right->Parent = conjunction.get();
        tree = std::move(conjunction);
    }
    TFilterOptions filter;
    filter.Expression = tree.get();
    filter.OwnsExpression = true;
    TFilter* handle = Cursor->AddFilter(filter);
    // Ownership is given up only after AddFilter has returned. If that call throws, the tree still
    // belongs to this function and is freed here.
    tree.release();
    return handle;
}

// ---- Index keys and ranges ------------------------------------------------------------------------

int32_t TKAVORIDataSet::TKeyBuffer::FieldCount() const {
    // The count is kept inside Bytes, in little-endian order at offset 4. Copying a buffer
    // therefore takes the count along, and the comparison in ApplyRange notices when it alone has
    // changed.
    return LoadLE<int32_t>(Bytes.data() + 4);
}

void TKAVORIDataSet::TKeyBuffer::SetFieldCount(int32_t count) {
    StoreLE<int32_t>(Bytes.data() + 4, count);
}

void TKAVORIDataSet::ReadIndexInfo() {
    // Cleared first, so that without a cursor, or on a result cursor, the dataset appears to have
    // no index. IndexMatchesFields then fails on the field count of 0.
    IndexCaseInsensitive = false;
    KeyFieldCountValue = 0;
    KeyLength = 0;
    KeyFieldNumbers.fill(0);
    if (Cursor == nullptr || IsResultCursor()) return;
    auto lock = LockCursor();
    std::array<uint8_t, 120> desc{};
    Cursor->GetIndexDesc(Cursor->IndexNo(), desc.data());
    IndexCaseInsensitive = desc[kIdxDescCaseInsensitiveOfs] != 0;
    KeyFieldCountValue = std::min<int32_t>(desc[kIdxDescFieldCountOfs], 16);
    for (size_t i = 0; i < KeyFieldNumbers.size(); ++i)
        KeyFieldNumbers[i] = LoadLE<uint16_t>(desc.data() + kIdxDescFieldNumbersOfs + 2 * i);
    KeyLength = LoadLE<uint16_t>(desc.data() + kIdxDescKeyLengthOfs);
}

// Changes the order of the records while staying on the same record. The engine switches first;
// then the range ends, the buffers are rebuilt and the dataset is resynchronised.
void TKAVORIDataSet::SwitchToIndex(const std::string& indexName) {
    UpdateCursorPos();
    {
        auto lock = LockCursor();
        Cursor->SetIndexName(indexName);
    }
    // Only a switch that went through ends the range: a refused name leaves the view as it was.
    ResetRange();
    IndexCaseInsensitive = false;
    KeyFieldCountValue = 0;
    KeyLength = 0;
    // The buffers are made again for the new bookmark size, around the record the cursor kept.
    std::vector<uint8_t> position;
    {
        auto lock = LockCursor();
        // Taken after the switch, so the bookmark has the form of the new index and can be used to
        // return below.
        position = Cursor->GetBookmark();
    }
    // The old count is remembered because the next line sets it to 0. At least one buffer is asked
    // for afterwards.
    const int count = std::max(BufferCount(), 1);
    // The old buffers have to go before CalcBufferLayout changes the sizes they were made with.
    SetBufferCount(0);
    ClearBuffers();
    CalcBufferLayout(true);
    TempBuffer.assign(BufferSize, 0);
    try {
        SetBufferCount(count);
    } catch (...) {
        // Without record buffers the dataset cannot stay open, so it is made inactive and its
        // cursor closed before the error goes on.
        SetState(db::dsInactive);
        CloseCursor();
        throw;
    }
    ReadIndexInfo();
    {
        auto lock = LockCursor();
        // Returns the cursor to the record noted above, so that Resync fills the buffers around
        // it.
        Cursor->SetToBookmark(position.data(), false, false);
    }
    CursorPosChanged();
    Resync(0);
}

// Takes a position within the key, counted from 0, and finds the field by its column number, since
// the order of the dataset's fields need not follow the index.
db::TField* TKAVORIDataSet::GetIndexField(int index) {
    if (index < 0 || index >= KeyFieldCountValue) db::DatabaseError("Field index out of range.");
    const int32_t number = KeyFieldNumbers[static_cast<size_t>(index)];
    for (int i = 0; i < FieldCount(); ++i)
        if (Fields(i)->FieldNo == number) return Fields(i);
    std::string name;
    // A key column can be missing from the dataset's fields. The definitions are then searched
    // just to name it in the error.
    for (int i = 0; i < FieldDefs.Count(); ++i)
        if (FieldDefs[i].FieldNo == number) name = FieldDefs[i].Name;
    db::DatabaseError(db::FormatMessage("Cannot access index field %s.", {name}));
}

void TKAVORIDataSet::SetIndexField(int index, const db::Variant& value) {
    GetIndexField(index)->SetAsVariant(value);
}

bool TKAVORIDataSet::GetIsIndexField(const db::TField* field) {
    // Unused places in KeyFieldNumbers hold 0, and a field without a column number must not be
    // taken for a key field.
    if (field->FieldNo <= 0) return false;
    for (int32_t i = 0; i < KeyFieldCountValue; ++i)
        if (KeyFieldNumbers[static_cast<size_t>(i)] == field->FieldNo) return true;
    return false;
}

// The fields must be the leading columns of the index, in its order. An index on A, B, C serves A
// or A, B, but not B alone or B, A. Letter case matters for text fields only, so a number can be
// searched through either kind of index.
bool TKAVORIDataSet::IndexMatchesFields(const std::vector<db::TField*>& fields, bool caseInsensitive) const {
    if (fields.empty()) return false;
    for (const db::TField* field : fields)
        if (IsTextField(field->DataType) && caseInsensitive != IndexCaseInsensitive) return false;
    if (static_cast<int32_t>(fields.size()) > KeyFieldCountValue) return false;
    for (size_t i = 0; i < fields.size(); ++i)
        if (fields[i]->FieldNo != KeyFieldNumbers[i]) return false;
    return true;
}

void TKAVORIDataSet::AllocKeyBuffers() {
    try {
        for (TKeyBuffer& buffer : KeyBuffers) {
            buffer.Bytes.assign(kKeyHeaderSize + RecordSize, 0);
            InitKeyBuffer(buffer);
        }
    } catch (...) {
        // Frees the buffers already made as well, so a failure does not leave just some of them
        // allocated.
        FreeKeyBuffers();
        throw;
    }
}

void TKAVORIDataSet::FreeKeyBuffers() {
    for (TKeyBuffer& buffer : KeyBuffers) buffer.Bytes.clear();
    // This points into KeyBuffers, whose bytes have just been cleared. Empty bytes are also how
    // ResetRange and RangeIsCurrent tell that there are no buffers.
    CurrentKeyBuffer = nullptr;
}

TKAVORIDataSet::TKeyBuffer& TKAVORIDataSet::InitKeyBuffer(TKeyBuffer& buffer) {
    // Zeroes the header too, and with it the field count. The cursor then gives the record part
    // its own blank form.
    std::fill(buffer.Bytes.begin(), buffer.Bytes.end(), 0);
    auto lock = LockCursor();
    Cursor->ClearRecordBuffer(buffer.Record());
    return buffer;
}

// Makes both range bounds equal to the master's values, so that the range holds the matching
// detail records. A master value of 42 in one field gives a range from 42 to 42. The engine does
// not see the range until ApplyRange is called.
void TKAVORIDataSet::SetKeyFields(const std::vector<db::TField*>& masterFields) {
    db::TDataSetState saved = SetTempState(db::dsSetKey);
    try {
        // Must be set before the fields are written, since in the dsSetKey state they work on the
        // current key buffer.
        CurrentKeyBuffer = &InitKeyBuffer(KeyBuffers[kiRangeStart]);
        CurrentKeyBuffer->SetModified(true);
        for (size_t i = 0; i < masterFields.size(); ++i)
            GetIndexField(static_cast<int>(i))->SetAsVariant(masterFields[i]->AsVariant());
        CurrentKeyBuffer->SetFieldCount(static_cast<int32_t>(masterFields.size()));
    } catch (...) {
        RestoreState(saved);
        throw;
    }
    RestoreState(saved);
    KeyBuffers[kiRangeEnd].Bytes = KeyBuffers[kiRangeStart].Bytes;
}

void TKAVORIDataSet::CursorSetRange(const uint8_t* startKey, int32_t startFieldCount, const uint8_t* endKey,
                                    int32_t endFieldCount) {
    Cursor->SetRange(true, startKey, startFieldCount, endKey, endFieldCount);
}

bool TKAVORIDataSet::BuildRangeKey(TKeyBuffer& buffer, uint8_t* key) {
    // A bound that was not filled in reports false, and ApplyRange passes null for it instead of a
    // key of blanks.
    if (!buffer.Modified()) return false;
    Cursor->BuildKey(buffer.Record(), key, buffer.Record());
    return true;
}

// Hands the entered bounds to the engine and returns true if that changed the range. Equal bytes
// mean the range is already in force, so the engine is left alone and the caller can skip a
// refresh.
bool TKAVORIDataSet::ApplyRange() {
    if (KeyBuffers[kiRangeStart].Bytes == KeyBuffers[kiCurRangeStart].Bytes &&
        KeyBuffers[kiRangeEnd].Bytes == KeyBuffers[kiCurRangeEnd].Bytes)
        return false;
    {
        auto lock = LockCursor();
        const size_t length = std::max<size_t>(Cursor->GetKeyLength(), kKeyBufferSize);
        // One allocation holds both keys: the start key in the first half, the end key from length
        // onward.
        std::vector<uint8_t> keys(2 * length, 0);
        const bool hasStart = BuildRangeKey(KeyBuffers[kiRangeStart], keys.data());
        const bool hasEnd = BuildRangeKey(KeyBuffers[kiRangeEnd], keys.data() + length);
        CursorSetRange(hasStart ? keys.data() : nullptr, KeyBuffers[kiRangeStart].FieldCount(),
                       hasEnd ? keys.data() + length : nullptr, KeyBuffers[kiRangeEnd].FieldCount());
    }
    // Copied after the engine has taken the range, so if it throws, these buffers still describe
    // the range in force.
    KeyBuffers[kiCurRangeStart].Bytes = KeyBuffers[kiRangeStart].Bytes;
    KeyBuffers[kiCurRangeEnd].Bytes = KeyBuffers[kiRangeEnd].Bytes;
    DropLookupCursor();
    return true;
}

// One filled bound is enough, as a range may be open on the other side.
bool TKAVORIDataSet::RangeIsCurrent() const {
    const TKeyBuffer& start = KeyBuffers[kiCurRangeStart];
    const TKeyBuffer& end = KeyBuffers[kiCurRangeEnd];
    return !start.Bytes.empty() && (start.Modified() || end.Modified());
}

// Returns true if there was a range to remove, so it can be called without asking first, as
// SwitchToIndex does.
bool TKAVORIDataSet::ResetRange() {
    if (KeyBuffers[kiCurRangeStart].Bytes.empty()) return false;
    if (!KeyBuffers[kiCurRangeStart].Modified() && !KeyBuffers[kiCurRangeEnd].Modified()) return false;
    {
        auto lock = LockCursor();
        Cursor->ResetRange();
    }
    // Only the record of the range in force is wiped. The entered bounds stay, so a later
    // ApplyRange sees a difference and sets them again.
    InitKeyBuffer(KeyBuffers[kiCurRangeStart]);
    InitKeyBuffer(KeyBuffers[kiCurRangeEnd]);
    DropLookupCursor();
    return true;
}

void TKAVORIDataSet::PostKeyBuffer(bool commit) {
    // Sent while the dataset is still in its key editing state, so that listeners can hand in
    // pending input before the buffer is settled.
    DataEvent(db::deCheckBrowseMode);
    if (CurrentKeyBuffer != nullptr) {
        if (commit)
            CurrentKeyBuffer->SetModified(Modified());
        else
            CurrentKeyBuffer->Bytes = KeyBuffers[kiSave].Bytes;
    }
    SetState(db::dsBrowse);
    DataEvent(db::deDataSetChange);
}

// ---- Block reads ---------------------------------------------------------------------------------

void TKAVORIDataSet::SetBlockReadSize(int value) {
    if (value == BlockReadSize()) return;
    // A size below 1 ends block reading and gives the buffer's memory back.
    if (value < 1) {
        db::TDataSet::SetBlockReadSize(value);
        BlockBuffer.clear();
        return;
    }
    // The request is ignored at the end of the data, or when more than one record buffer is in
    // use.
    if (Eof() || BufferCount() > 1) return;
    BlockBuffer.clear();
    UpdateCursorPos();
    {
        auto lock = LockCursor();
        // The first block starts at the current record.
        Cursor->GetPriorRecord(nullptr);
    }
    const size_t bytes = value == INT_MAX ? kLargestBlock : size_t(value) * RecordSize;
    BlockBuffer.assign(bytes, 0);
    // INT_MAX does not divide evenly, so the capacity is the number of whole records that fit.
    BlockReadCapacity = static_cast<int32_t>(bytes / RecordSize);
    // Position and count equal to the capacity look like a full block already used up, which makes
    // BlockReadNext read at once. With a capacity of 10, 10 < 9 and 10 < 10 both fail, and the
    // read branch is taken.
    BlockReadPosition = BlockReadCapacity;
    BlockReadCount = BlockReadCapacity;
    BlockReadTotal = 0;
    db::TDataSet::SetBlockReadSize(value);
    BlockReadNext();
}

void TKAVORIDataSet::BlockReadNext() {
    // Moves on inside the block while it can. After that, a block that came back short was the
    // last one; a full one is followed by another read. With a capacity of 100 and 40 records
    // read, position 39 is the final one and the next call goes to Last.
    if (BlockReadPosition < BlockReadCount - 1) {
        ++BlockReadPosition;
    } else if (BlockReadCount < BlockReadCapacity) {
        Last();
        return;
    } else {
        // Goes in as the number of records wanted and comes back as the number read.
        int32_t count = BlockReadCapacity;
        uint16_t code = 0;
        {
            auto lock = LockCursor();
            try {
                code = Cursor->ReadRecordBlock(count, BlockBuffer.data());
            } catch (const EKAVORIEngineError& error) {
                // The end of the data may arrive as an exception or as a return code, and both are
                // treated alike. Other engine errors go on to the caller.
                if (error.ErrorCode != KAVORI_EOF) throw;
                code = KAVORI_EOF;
            }
            if (code != 0 && code != KAVORI_EOF) Cursor->CheckError(code, {});
        }
        BlockReadCount = count;
        // A last block can bring records together with the end code, and those must still be
        // served. Only an empty one ends the reading here, as when 20 records are read with a
        // capacity of 10 and the third read finds nothing.
        if (count == 0 && code == KAVORI_EOF) {
            Last();
            return;
        }
        BlockReadTotal += count;
        BlockReadPosition = 0;
    }
    if (CalcFieldsSize != 0 || OnCalcFields) {
        // Works on a copy in TempBuffer, because the block holds plain records packed at
        // RecordSize, with no room for calculated values between them.
        std::memcpy(TempBuffer.data(), GetActiveRecBuf(), RecordSize);
        GetCalcFields(TempBuffer.data());
    }
    int scrolled = 0;
    DataEvent(db::deDataSetScroll, &scrolled);
}

}  // namespace kavori
