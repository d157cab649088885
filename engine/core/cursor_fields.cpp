// Field values inside record buffers, field defaults and the descriptor look-ups of a cursor.
#include <cassert>
#include <cstring>
#include <string>

#include "engine/core/cursor_descs.h"
#include "engine/core/data_cursor.h"
#include "engine/expressions/exp_evaluator.h"
#include "engine/expressions/value_convert.h"
#include "engine/storage/collation.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/sql_format.h"
#include "platform/rtl/numbers.h"

namespace kavori {

using namespace cursordesc;

namespace {

// Bytes of the value that GetField and PutField move: a BLOB field shows its reference only.
size_t ValueSize(const uint8_t* desc) {
    return desc[kFieldDescTypeOfs] == ftBlob ? 4 : desc[kFieldDescPhysSizeOfs];
}

// Character case of a string field: 1 lower, 2 upper.
constexpr uint8_t kLowerCase = 1;
constexpr uint8_t kUpperCase = 2;

}  // namespace

// The callers rely on this call not returning: after a failed look-up they would otherwise go on
// to index Fields or hand back a null descriptor.
void TDataCursor::RaiseBadField(uint16_t fieldNo) const { RaiseCursorError(KAVORI_OUTOFRANGE, std::to_string(fieldNo)); }

// An ordinary cursor takes fieldNo as a position counted from 1, a restructure work cursor as the
// number stored in the descriptor, found by a linear search. The result points into Fields, so it
// must not be kept across a change to that list.
const uint8_t* TDataCursor::CursorFieldDesc(uint16_t fieldNo) const {
    if (RestructureWorkCursor) {
        for (const TCursorFieldDesc& field : Fields) {
            if (FieldNumber(field.Desc.data()) == fieldNo) return field.Desc.data();
        }
        RaiseBadField(fieldNo);
    }
    // Zero has to be refused as well as numbers past the end, because the index below is fieldNo -
    // 1.
    if (fieldNo == 0 || fieldNo > Fields.size()) RaiseBadField(fieldNo);
    return Fields[fieldNo - 1].Desc.data();
}

// Follows the same numbering rule as CursorFieldDesc, but looks in the table's fields and reports
// a missing field by its result; TableFieldDesc turns that into an error.
bool TDataCursor::FindTableFieldDesc(uint16_t fieldNo, uint8_t* desc) const {
    assert(SharedTable != nullptr);
    return RestructureWorkCursor ? SharedTable->FindFieldDescByNumber(fieldNo, desc)
                                 : SharedTable->GetFieldDesc(fieldNo, desc);
}

void TDataCursor::TableFieldDesc(uint16_t fieldNo, uint8_t* desc) const {
    if (!FindTableFieldDesc(fieldNo, desc)) RaiseBadField(fieldNo);
}

// Avoids copying a descriptor where the data file can lend its own. In a restructure the result
// points into `found` instead, so the caller must keep `found` alive as long as it uses the
// pointer.
const uint8_t* TDataCursor::TableFieldDescRef(uint16_t fieldNo, TFieldDescImage& found) const {
    assert(SharedTable != nullptr);
    if (RestructureWorkCursor) {
        TableFieldDesc(fieldNo, found.data());
        return found.data();
    }
    const uint8_t* desc = SharedTable->DataFile().FieldDesc(fieldNo);
    if (desc == nullptr) RaiseBadField(fieldNo);
    return desc;
}

// ---- Values ------------------------------------------------------------------------------------------

void TDataCursor::ReadFieldValue(const uint8_t* desc, const uint8_t* record, bool& isNull, void* value) const {
    // An ordinary field is a flag byte at its offset, 0 for null, followed by the value. An
    // auto-increment field has no flag byte: its 4 bytes start at the offset itself and it never
    // reads as null.
    const uint16_t offset = FieldOffset(desc);
    const bool autoInc = IsAutoIncField(desc);
    isNull = !autoInc && record[offset] == 0;
    // A caller that passes no value buffer learns only whether the field is null.
    if (value == nullptr) return;
    auto* out = static_cast<uint8_t*>(value);
    // The output buffer must hold ValueSize bytes. Clearing it first leaves no old bytes behind
    // the 4 that an auto-increment field supplies.
    std::memset(out, 0, ValueSize(desc));
    if (autoInc) {
        std::memcpy(out, record + offset, 4);
    } else {
        std::memcpy(out, record + offset + 1, ValueSize(desc));
    }
}

void TDataCursor::WriteFieldValue(const uint8_t* desc, uint8_t* record, bool blobEmpty, const void* value) {
    const uint16_t offset = FieldOffset(desc);
    const uint8_t type = desc[kFieldDescTypeOfs];
    const size_t size = desc[kFieldDescPhysSizeOfs];
    if (IsAutoIncField(desc)) {
        // A null value leaves the stored number as it is, since there is no flag byte to record a
        // null in.
        if (value != nullptr) std::memcpy(record + offset, value, 4);
        return;
    }
    uint8_t* data = record + offset + 1;
    // Null clears the value bytes along with the flag, so no remains of the former value stay in
    // the record.
    if (value == nullptr) {
        record[offset] = 0;
        std::memset(data, 0, ValueSize(desc));
        return;
    }
    switch (type) {
    case ftString: {
        const auto* text = static_cast<const char*>(value);
        // The text need not end in a NUL if it fills the field size. Trailing spaces go first,
        // then one byte is kept for the NUL: with size 11, "abc  " is stored as 3 characters, and
        // a 12-character text without trailing spaces is read up to 11 and cut to 10.
        size_t length = strnlen(text, size);
        while (length > 0 && text[length - 1] == ' ') --length;
        if (size > 0 && length > size - 1) length = size - 1;
        // The whole field is cleared before the copy, which supplies the NUL and the zero tail.
        // The incoming text must therefore not lie inside this same field.
        std::memset(data, 0, size);
        std::memcpy(data, text, length);
        char* stored = reinterpret_cast<char*>(data);
        // Case is changed in the stored copy, so the caller's text stays untouched.
        if (desc[fdCharCase] == kLowerCase) LocaleLowerCase(LanguageId, SortId, stored, length);
        if (desc[fdCharCase] == kUpperCase) LocaleUpperCase(LanguageId, SortId, stored, length);
        // An empty text, or one of spaces alone, is stored as null.
        record[offset] = length > 0 ? 1 : 0;
        return;
    }
    case ftBlob: {
        int32_t reference = 0;
        std::memcpy(&reference, value, 4);
        std::memcpy(data, &reference, 4);
        // Reference 0 is null and a positive one is not. A negative reference counts as a value
        // unless the caller says the BLOB is empty: -1 gives flag 1 with blobEmpty false and flag
        // 0 with it true.
        record[offset] = reference > 0 || (reference < 0 && !blobEmpty) ? 1 : 0;
        return;
    }
    case ftBoolean: {
        uint16_t flag = 0;
        std::memcpy(&flag, value, 2);
        flag = NormalizeBool(flag);
        std::memcpy(data, &flag, 2);
        record[offset] = 1;
        return;
    }
    default:
        // The remaining types are copied byte for byte, so the caller must supply the full
        // physical size in the stored format.
        std::memcpy(data, value, size);
        record[offset] = 1;
        return;
    }
}

void TDataCursor::GetField(uint16_t fieldNo, const uint8_t* record, bool& isNull, void* value) const {
    ReadFieldValue(CursorFieldDesc(fieldNo), record, isNull, value);
}

void TDataCursor::GetTableField(uint16_t fieldNo, const uint8_t* record, bool& isNull, void* value) const {
    TFieldDescImage found;
    ReadFieldValue(TableFieldDescRef(fieldNo, found), record, isNull, value);
}

void TDataCursor::PutField(uint16_t fieldNo, uint8_t* record, bool blobEmpty, bool force, const void* value) {
    const uint8_t* desc = CursorFieldDesc(fieldNo);
    // Ordinary writes to a computed field are dropped silently; EvaluateFieldExpressions passes
    // force to store its results.
    if (desc[fdComputed] != 0 && !force) return;
    WriteFieldValue(desc, record, blobEmpty, value);
    // Only a write to an ordinary field recalculates the computed ones. Without this test the
    // forced writes of EvaluateFieldExpressions would come back here and recurse.
    if (desc[fdComputed] == 0) EvaluateFieldExpressions(record);
}

// Unlike PutField, this addresses the table's fields, cannot be forced and does not recalculate
// computed fields; a caller that needs them current has to evaluate them afterwards.
void TDataCursor::PutTableField(uint16_t fieldNo, uint8_t* record, bool blobEmpty, const void* value) {
    TFieldDescImage found;
    const uint8_t* desc = TableFieldDescRef(fieldNo, found);
    if (desc[fdComputed] != 0) return;
    WriteFieldValue(desc, record, blobEmpty, value);
}

// Copies a field as raw stored bytes, without a value buffer in between. False means that nothing
// was written and the value has to be moved another way.
bool TDataCursor::CopyStoredTableField(const TDataCursor& source, uint16_t sourceFieldNo, const uint8_t* sourceRecord,
                                       uint16_t fieldNo, uint8_t* record) const {
    TFieldDescImage foundSource;
    TFieldDescImage found;
    const uint8_t* from = source.TableFieldDescRef(sourceFieldNo, foundSource);
    const uint8_t* to = TableFieldDescRef(fieldNo, found);
    const uint8_t type = to[kFieldDescTypeOfs];
    // Strings, booleans and BLOB references are left out because WriteFieldValue does more than
    // copy them: it trims and changes case, normalizes, or derives the null flag from the
    // reference.
    switch (type) {
    case ftInt16:
    case ftUInt16:
    case ftInt32:
    case ftInt64:
    case ftFloat:
    case ftBCD:
    case ftDate:
    case ftTime:
    case ftTimeStamp:
        break;
    default:
        return false;
    }
    const size_t size = to[kFieldDescPhysSizeOfs];
    // Equal type and size make the bytes interchangeable. Auto-increment fields lack the flag byte
    // that the copy below moves, and a computed target is not written directly, just as in
    // PutTableField.
    if (from[kFieldDescTypeOfs] != type || from[kFieldDescPhysSizeOfs] != size || IsAutoIncField(from) ||
        IsAutoIncField(to) || to[fdComputed] != 0) {
        return false;
    }
    // The null flag byte, then the value: a null value is stored as zeros, any other flag as 1.
    const uint8_t* stored = sourceRecord + FieldOffset(from);
    uint8_t* target = record + FieldOffset(to);
    if (stored[0] == 0) {
        std::memset(target, 0, size + 1);
    } else {
        target[0] = 1;
        std::memcpy(target + 1, stored + 1, size);
    }
    return true;
}

// Zero flag bytes make every field that has one null.
void TDataCursor::ClearRecordBuffer(uint8_t* record) const { std::memset(record, 0, CursorRecordSize); }

// Starts from an all-null record, turns each default text into the stored form of its field type
// and writes it through PutTableField, then calculates the computed fields once at the end.
void TDataCursor::InitRecordDefaults(uint8_t* record) {
    ClearRecordBuffer(record);
    if (!AnyDefaults) {
        EvaluateFieldExpressions(record);
        return;
    }
    // The clock is read once, so that all date and time defaults of one record agree.
    const rtl::TDateTime now = rtl::Now();
    const uint16_t count = GetFieldCount();
    for (uint16_t n = 1; n <= count; ++n) {
        TFieldDescImage desc{};
        if (!SharedTable->GetFieldDesc(n, desc.data())) continue;
        const std::string text = SlotText(&desc[fdDefaultValue], kMaxFieldTextLength);
        // A field without a default stays null from the clearing above.
        if (text.empty()) continue;
        // Large enough for the longest stored value (a string of 250 characters and its NUL).
        uint8_t value[256] = {};
        switch (desc[kFieldDescTypeOfs]) {
        case ftString:
            // The zeroed buffer supplies the NUL that ends the text.
            std::memcpy(value, text.data(), text.size());
            break;
        case ftDate: {
            const TStoredDate day = DateTimeToStoredDate(AnsiSameText(text, "CURRENT_DATE") ? rtl::DatePart(now)
                                                                                              : SQLStrToDate(text));
            std::memcpy(value, &day, sizeof day);
            break;
        }
        case ftBoolean: {
            const uint16_t flag = SQLStrToBool(text) ? 1 : 0;
            std::memcpy(value, &flag, sizeof flag);
            break;
        }
        case ftInt16:
        case ftUInt16: {
            // Both 16-bit types share this path because only the low 16 bits are stored: -1
            // becomes FFFF hex, which a signed field reads back as -1.
            const auto number = static_cast<uint16_t>(rtl::StrToInt(text));
            std::memcpy(value, &number, sizeof number);
            break;
        }
        case ftInt32: {
            const int32_t number = rtl::StrToInt(text);
            std::memcpy(value, &number, sizeof number);
            break;
        }
        case ftFloat: {
            const auto number = static_cast<double>(SQLStrToFloat(text));
            std::memcpy(value, &number, sizeof number);
            break;
        }
        case ftBCD:
            CurrToBCDValue(desc[kFieldDescPhysDecimalsOfs], value, SQLStrToCurr(text));
            break;
        case ftTime: {
            const TStoredTime msecs =
                DateTimeToStoredTime(AnsiSameText(text, "CURRENT_TIME") ? now : SQLStrToTime(text));
            std::memcpy(value, &msecs, sizeof msecs);
            break;
        }
        case ftTimeStamp: {
            // A timestamp accepts all three keywords: CURRENT_DATE gives today at midnight,
            // CURRENT_TIME the time of day with a zero date part.
            rtl::TDateTime stamp = 0;
            if (AnsiSameText(text, "CURRENT_TIMESTAMP")) {
                stamp = now;
            } else if (AnsiSameText(text, "CURRENT_DATE")) {
                stamp = rtl::DatePart(now);
            } else if (AnsiSameText(text, "CURRENT_TIME")) {
                stamp = rtl::TimePart(now);
            } else {
                stamp = SQLStrToDateTime(text);
            }
            const TStoredTimeStamp stored = DateTimeToStoredTimeStamp(stamp);
            std::memcpy(value, &stored, sizeof stored);
            break;
        }
        case ftInt64: {
            const int64_t number = rtl::StrToInt64(text);
            std::memcpy(value, &number, sizeof number);
            break;
        }
        // The value stays all zeros here; for a BLOB that is reference 0, which WriteFieldValue
        // stores as null.
        default:
            break;
        }
        // A restructure work cursor addresses its fields by their stored numbers.
        PutTableField(RestructureWorkCursor ? FieldNumber(desc.data()) : n, record, false, value);
    }
    // PutTableField does not recalculate, so the expressions run here, once every default they may
    // read is in place.
    EvaluateFieldExpressions(record);
}

uint8_t* TDataCursor::GetCurrentRecordBuffer() const {
    assert(RecordCopy != nullptr);
    return RecordCopy->GetBuffer();
}

uint16_t TDataCursor::GetRecordSize() const {
    assert(SharedTable != nullptr);
    return SharedTable->GetRecordSize();
}

uint16_t TDataCursor::GetFieldCount() const {
    assert(SharedTable != nullptr);
    return SharedTable->GetFieldCount();
}

uint16_t TDataCursor::GetBlobFieldCount() const {
    assert(SharedTable != nullptr);
    return SharedTable->GetBlobFieldCount();
}

// Rounds up to whole blocks: with a payload of 100 bytes, size 200 gives 299 / 100 = 2 blocks and
// size 201 gives 300 / 100 = 3.
int32_t TDataCursor::GetBlobBlockCount(int32_t size) {
    const int32_t payload = GetBlobBlockDataSize();
    // Also keeps a zero payload from reaching the division.
    if (payload <= 0 || size <= 0) return 0;
    // The sum is made in 64 bits because a size near the 32-bit limit would overflow when the
    // payload is added.
    return static_cast<int32_t>((static_cast<int64_t>(size) + payload - 1) / payload);
}

// ---- Computed fields -----------------------------------------------------------------------------------

void TDataCursor::EvaluateFieldExpressions(uint8_t* record) {
    if (!AnyComputedFields) return;
    const TFieldValueCallback values{this, &TDataCursor::ReadFilterColumnValue};
    // Results are written into the record one after another in field order, so an expression is
    // evaluated with the results of the earlier ones already stored.
    for (size_t i = 0; i < Fields.size(); ++i) {
        const TExpToken* expression = Fields[i].Expression;
        if (expression == nullptr) continue;
        // The result token has to live until PutField has copied from its Data.
        const TExpTokenPtr result = EvaluateExpToken(expression, record, values, LanguageId, SortId);
        PutField(static_cast<uint16_t>(i + 1), record, false, true, result->IsNull != 0 ? nullptr : result->Data);
    }
}

// ---- Descriptors -------------------------------------------------------------------------------------

void TDataCursor::GetFieldDesc(uint16_t fieldNo, uint8_t* desc) const {
    if (RestructureWorkCursor) {
        FindCursorFieldDesc(fieldNo, desc);
    } else {
        GetLocalFieldDesc(fieldNo, desc);
    }
}

// Takes a position even in a restructure work cursor, where GetFieldDesc expects a stored number.
// The caller's buffer must hold kDataFieldDescSize bytes.
void TDataCursor::GetLocalFieldDesc(uint16_t position, uint8_t* desc) const {
    if (position == 0 || position > Fields.size()) RaiseBadField(position);
    std::memcpy(desc, Fields[position - 1].Desc.data(), kDataFieldDescSize);
}

void TDataCursor::FindCursorFieldDesc(uint16_t fieldNumber, uint8_t* desc) const {
    for (const TCursorFieldDesc& field : Fields) {
        if (FieldNumber(field.Desc.data()) == fieldNumber) {
            std::memcpy(desc, field.Desc.data(), kDataFieldDescSize);
            return;
        }
    }
    RaiseBadField(fieldNumber);
}

// Searches the cursor's own fields; the first matching name wins and an unknown name raises an
// error.
void TDataCursor::FindFieldDescByName(std::string_view name, uint8_t* desc) const {
    for (const TCursorFieldDesc& field : Fields) {
        if (AnsiSameText(FieldName(field.Desc.data()), name)) {
            std::memcpy(desc, field.Desc.data(), kDataFieldDescSize);
            return;
        }
    }
    RaiseCursorError(KAVORI_OUTOFRANGE, name);
}

void TDataCursor::GetTableFieldDesc(uint16_t fieldNo, uint8_t* desc) const { TableFieldDesc(fieldNo, desc); }

// Goes from a cursor field's name to the descriptor of the table field behind it, which
// FindFieldDescByName does not do. An unknown name raises an error, while false means that no
// table field was found for a known one.
bool TDataCursor::FindFieldDesc(std::string_view name, uint8_t* desc) const {
    for (const TCursorFieldDesc& field : Fields) {
        if (!AnsiSameText(FieldName(field.Desc.data()), name)) continue;
        // Source number 0 marks a cursor field with no table field behind it.
        if (field.SourceFieldNo == 0) return false;
        assert(SharedTable != nullptr);
        return SharedTable->FindFieldDescByNumber(field.SourceFieldNo, desc);
    }
    RaiseCursorError(KAVORI_OUTOFRANGE, name);
}

// Asks the table directly, so it does not depend on which fields the cursor itself lists.
bool TDataCursor::FindFieldByName(std::string_view name, uint8_t* desc) const {
    assert(SharedTable != nullptr);
    return SharedTable->FindFieldDescByName(std::string(name), desc);
}

uint16_t TDataCursor::FindFieldNumber(std::string_view name) const {
    assert(SharedTable != nullptr);
    return SharedTable->FieldNoByName(name);
}

// Changes the descriptor in the shared table only; the copy in this cursor's Fields is not updated
// here.
void TDataCursor::UpdateFieldDesc(uint16_t position, const uint8_t* desc) {
    assert(SharedTable != nullptr);
    SharedTable->UpdateFieldDesc(position, desc);
}

// Code 0 means success and returns quietly. This variant passes the directory and table name
// itself, where CheckErrorWithText leaves the details to RaiseCursorError.
void TDataCursor::CheckError(uint16_t code, std::string_view text) const {
    if (code != 0) RaiseEngineError(code, {}, {}, GetDirectoryName(), Name, {}, {}, text);
}

void TDataCursor::CheckErrorWithText(uint16_t code, std::string_view text) const {
    if (code != 0) RaiseCursorError(code, text);
}

}  // namespace kavori
