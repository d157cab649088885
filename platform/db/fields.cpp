/*
 * Converts field values between the variants that callers use and the native bytes that a dataset
 * keeps, and between numbers and the text a user sees or types. A typed field reads by asking its
 * dataset for native data and decoding it; it writes by converting and range-checking the variant,
 * then handing the encoded bytes to SetData, which checks, stores and announces the change. BLOB
 * fields take their own path through the dataset's BLOB operations. The rest picks the field class
 * for a field type and keeps the lists of field and index definitions that are searched by name or
 * by key fields.
 */
#include "platform/db/fields.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/db/dataset.h"
#include "platform/rtl/numbers.h"

namespace db {

namespace {
// Being noreturn, it lets the array case of VarToStr end here instead of falling through to the
// default, which would give an empty text.
[[noreturn]] void InvalidVariantConversion() {
    DatabaseError("Invalid variant type conversion");
}
}  // namespace

// Null becomes an empty text, so the result alone cannot tell Null from an empty string; callers
// that care test VarIsNull first. An array has no text form and raises an error.
std::string VarToStr(const Variant& value) {
    switch (value.index()) {
        case 1:
            return std::get<bool>(value) ? "True" : "False";
        case 2:
            return std::to_string(std::get<int64_t>(value));
        case 3:
            return rtl::FloatToStr(std::get<double>(value));
        case 4:
            return std::get<std::string>(value);
        case 5:
            InvalidVariantConversion();
        default:
            return {};
    }
}

// Null counts as 0, and a double loses its fraction toward zero: 3.7 gives 3 and -3.7 gives -3.
// Text must parse as a whole number. An array also lands in the default case and is refused inside
// VarToStr.
int64_t VarToInt64(const Variant& value) {
    switch (value.index()) {
        case 0:
            return 0;
        case 1:
            return std::get<bool>(value) ? 1 : 0;
        case 2:
            return std::get<int64_t>(value);
        case 3:
            return static_cast<int64_t>(std::get<double>(value));
        default: {
            const std::string text = VarToStr(value);
            int64_t number = 0;
            if (!rtl::TryStrToInt64(text, number))
                DatabaseError(FormatMessage("'%s' is not a valid integer value", {text}));
            return number;
        }
    }
}

double VarToFloat(const Variant& value) {
    switch (value.index()) {
        case 0:
            return 0;
        case 1:
            return std::get<bool>(value) ? 1 : 0;
        case 2:
            return static_cast<double>(std::get<int64_t>(value));
        case 3:
            return std::get<double>(value);
        default: {
            const std::string text = VarToStr(value);
            long double number = 0;
            // The text is parsed as long double, which can exceed the range of double on some
            // platforms, so the limit is tested before the cast below narrows the number.
            if (!rtl::TryStrToFloat(text, number) || std::fabs(number) > std::numeric_limits<double>::max())
                DatabaseError(FormatMessage("'%s' is not a valid floating point value", {text}));
            return static_cast<double>(number);
        }
    }
}

// Bytes one value takes in a native buffer. Text has one more for its closing zero byte, a boolean
// is stored as a 16-bit number, and ftVarBytes puts a two-byte length before its data: size 10
// takes 11 bytes as ftString, 12 as ftVarBytes and 10 as ftBytes. Types without such a fixed form
// give 0.
int32_t NativeDataSize(TFieldType type, int32_t size) {
    switch (type) {
        case ftString:
        case ftFixedChar:
        case ftWideString:
        case ftGuid:
            return size + 1;
        case ftSmallint:
        case ftWord:
        case ftBoolean:
            return 2;
        case ftInteger:
        case ftAutoInc:
        case ftDate:
        case ftTime:
            return 4;
        case ftFloat:
        case ftCurrency:
        case ftDateTime:
        case ftLargeint:
            return 8;
        case ftBCD:
            return 34;
        case ftBytes:
            return size;
        case ftVarBytes:
            return size + 2;
        default:
            return 0;
    }
}

// ---- TField ------------------------------------------------------------------------------

bool TField::GetData(void* buffer) const {
    assert(DataSet != nullptr);
    return DataSet->GetFieldData(this, buffer);
}

// The order matters: a field that may not be written is refused before its value is validated, and
// the buffer changes only when both checks pass. The event comes last, so that data sources which
// read the field in response find the new value.
void TField::SetData(const void* buffer) {
    assert(DataSet != nullptr);
    DataSet->CheckFieldWritable(this);
    Validate();
    DataSet->SetFieldData(this, buffer);
    // Values written while computing, filtering or setting a new value change no record.
    TDataSetState state = DataSet->State();
    if (state != dsCalcFields && state != dsFilter && state != dsNewValue) DataSet->DataEvent(deFieldChange, this);
}

bool TField::IsNull() const {
    // At least one byte is allocated, so a field with a data size of 0 still passes a pointer to
    // real storage.
    std::vector<uint8_t> data(std::max<int32_t>(DataSize(), 1));
    return !GetData(data.data());
}

// The base class knows no native layout, so reading or writing as a variant raises an error unless
// the field class overrides it.
Variant TField::AsVariant() const {
    AccessError("Variant");
}
void TField::SetAsVariant(const Variant&) {
    AccessError("Variant");
}

// Goes through the variant, so Null reads as 0 and text is parsed; AsFloat works the same way.
int64_t TField::AsInteger() const {
    return VarToInt64(AsVariant());
}

double TField::AsFloat() const {
    return VarToFloat(AsVariant());
}

// Null reads as false. Text has to be one of the two words, so "1" or "yes" raises an error
// instead of counting as true; other values are true when their integer form is not 0.
bool TField::AsBoolean() const {
    Variant value = AsVariant();
    if (std::holds_alternative<bool>(value)) return std::get<bool>(value);
    if (VarIsNull(value)) return false;
    if (std::holds_alternative<std::string>(value)) {
        const std::string& text = std::get<std::string>(value);
        if (SameText(text, "True")) return true;
        if (SameText(text, "False")) return false;
        DatabaseError(FormatMessage("'%s' is not a valid boolean value", {text}));
    }
    return AsInteger() != 0;
}

// The lookup settings may change only while the owning dataset is closed; a field without a
// dataset can be set up freely.
void TField::CheckLookupChange() const {
    if (DataSet != nullptr) DataSet->CheckInactive();
}

void TField::SetLookupDataSet(TDataSet* value) {
    // Setting the same dataset again returns before the check, so it is allowed even while the
    // owner is open.
    if (value == LookupDataSetValue) return;
    CheckLookupChange();
    if (value != nullptr && value == DataSet) DatabaseError("Circular data links are not allowed.");
    LookupDataSetValue = value;
    // Asks the lookup dataset to tell the owning dataset when it is destroyed, so that the pointer
    // kept here can be dropped in time.
    if (value != nullptr && DataSet != nullptr) value->FreeNotification(DataSet);
}

void TField::SetLookupKeyFields(const std::string& value) {
    CheckLookupChange();
    LookupKeyFieldsValue = value;
}

void TField::SetLookupResultField(const std::string& value) {
    CheckLookupChange();
    LookupResultFieldValue = value;
}

void TField::SetKeyFields(const std::string& value) {
    CheckLookupChange();
    KeyFieldsValue = value;
}

// Computes a lookup field: reads the key fields from the active record, searches the lookup
// dataset with them and stores what it finds. With a closed or absent lookup dataset, or an
// incomplete key, the result stays Null and is still written, so that a value from an earlier
// calculation does not remain.
void TField::CalcLookupValue() {
    assert(FieldKind == fkLookup && DataSet != nullptr);
    Variant result;
    if (LookupDataSetValue != nullptr && LookupDataSetValue->Active()) {
        std::vector<Variant> keys;
        bool complete = true;
        size_t from = 0;
        // Splits the names at ';'. For "A;B" the first pass takes "A" and moves `from` to 2, and
        // the second finds no further ';', takes "B" and stops. A Null key does not end the loop,
        // so a later name without a field still raises its error.
        for (;;) {
            const size_t end = KeyFieldsValue.find(';', from);
            const std::string name = KeyFieldsValue.substr(from, end == std::string::npos ? end : end - from);
            keys.push_back(DataSet->FieldByName(name)->AsVariant());
            // A Null key matches no row, not the rows whose key is empty.
            complete = complete && !VarIsNull(keys.back());
            if (end == std::string::npos) break;
            from = end + 1;
        }
        if (complete) result = LookupDataSetValue->Lookup(LookupKeyFieldsValue, keys, LookupResultFieldValue);
    }
    SetAsVariant(result);
}

void TField::AccessError(const char* typeName) const {
    DatabaseError(FormatMessage("Cannot access field '%s' as type %s", {FieldName, typeName}));
}

Variant TStringField::AsVariant() const {
    // The extra zero byte ends the text even if the dataset fills all DataSize() bytes; the result
    // stops at the first zero byte.
    std::vector<char> data(DataSize() + 1, '\0');
    if (!GetData(data.data())) return {};
    return std::string(data.data());
}

void TStringField::SetAsVariant(const Variant& value) {
    if (VarIsNull(value)) return Clear();
    std::string text = VarToStr(value);
    // Native data is the whole field: the text padded with zero bytes (a calculated field's slot
    // is copied whole).
    text.resize(static_cast<size_t>(Size));
    // With Size 5, "ab" is stored as two letters and three zero bytes, and "abcdefg" is cut to
    // "abcde"; c_str() supplies the closing zero byte as the sixth.
    SetData(text.c_str());
}

Variant TIntegerField::AsVariant() const {
    // Eight bytes hold the widest integer type. The case then copies out only the bytes its type
    // uses, and the type of `v` decides the sign: a word with all bits set reads as 65535, a
    // smallint as -1.
    uint8_t data[8] = {};
    if (!GetData(data)) return {};
    switch (DataType) {
        case ftSmallint: {
            int16_t v;
            std::memcpy(&v, data, 2);
            return int64_t{v};
        }
        case ftWord: {
            uint16_t v;
            std::memcpy(&v, data, 2);
            return int64_t{v};
        }
        case ftLargeint: {
            int64_t v;
            std::memcpy(&v, data, 8);
            return v;
        }
        default: {
            int32_t v;
            std::memcpy(&v, data, 4);
            return int64_t{v};
        }
    }
}

void TIntegerField::SetAsVariant(const Variant& value) {
    if (VarIsNull(value)) return Clear();
    int64_t number = VarToInt64(value);
    // Must run before the value is narrowed: 40000 in a smallint field would otherwise wrap to
    // -25536 and be stored without an error. ftLargeint needs no check, as it has the full range
    // of `number`.
    auto check = [&](int64_t low, int64_t high) {
        if (number < low || number > high)
            DatabaseError(
                FormatMessage("%d is not a valid value for field '%s'. The allowed range is %d to %d",
                              {std::to_string(number), FieldName, std::to_string(low), std::to_string(high)}));
    };
    uint8_t data[8] = {};
    switch (DataType) {
        case ftSmallint: {
            check(std::numeric_limits<int16_t>::min(), std::numeric_limits<int16_t>::max());
            int16_t v = static_cast<int16_t>(number);
            std::memcpy(data, &v, 2);
            break;
        }
        case ftWord: {
            check(0, std::numeric_limits<uint16_t>::max());
            uint16_t v = static_cast<uint16_t>(number);
            std::memcpy(data, &v, 2);
            break;
        }
        case ftLargeint:
            std::memcpy(data, &number, 8);
            break;
        default: {
            check(std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
            int32_t v = static_cast<int32_t>(number);
            std::memcpy(data, &v, 4);
        }
    }
    SetData(data);
}

Variant TBooleanField::AsVariant() const {
    int16_t v = 0;
    if (!GetData(&v)) return {};
    return v != 0;
}

void TBooleanField::SetAsVariant(const Variant& value) {
    if (VarIsNull(value)) return Clear();
    bool flag;
    if (std::holds_alternative<std::string>(value)) {
        const std::string& text = std::get<std::string>(value);
        if (SameText(text, "True"))
            flag = true;
        else if (SameText(text, "False"))
            flag = false;
        else
            DatabaseError(FormatMessage("'%s' is not a valid boolean value", {text}));
    } else {
        // Numbers go through the integer form first, so 0.5 becomes 0 and is stored as false.
        flag = VarToInt64(value) != 0;
    }
    // The native form is a 16-bit number; reading takes any value but 0 as true, writing stores
    // just 0 or 1.
    int16_t v = flag ? 1 : 0;
    SetData(&v);
}

Variant TFloatField::AsVariant() const {
    double v = 0;
    if (!GetData(&v)) return {};
    return v;
}

void TFloatField::SetAsVariant(const Variant& value) {
    if (VarIsNull(value)) return Clear();
    double v = VarToFloat(value);
    SetData(&v);
}

std::string TFloatField::DisplayText(const TFormatSeparators& separators) const {
    const Variant value = AsVariant();
    if (VarIsNull(value)) return {};
    return FormatFloat(DisplayFormat, VarToFloat(value), separators);
}

// The typed text is first brought to the '.' form that the parser reads; text that is ambiguous
// under the user's separators is refused here and the field keeps its value.
void TFloatField::SetUserText(const std::string& text, const TFormatSeparators& separators) {
    const std::optional<std::string> number = NumberTextOfUser(text, separators);
    if (!number) DatabaseError(FormatMessage("'%s' is not a valid floating point value", {text}));
    SetAsString(*number);
}

// With ',' as the decimal separator "1,5" becomes "1.5", while "1.234" gives no result: its point
// may be meant to separate thousands, and reading it as a decimal point would change the value.
// Thousand separators are not removed, and whether the text is a number at all is left to the
// caller.
std::optional<std::string> NumberTextOfUser(std::string_view typed, const TFormatSeparators& separators) {
    std::string text(typed);
    if (separators.Decimal == '.') return text;
    if (text.find('.') != std::string::npos) return std::nullopt;
    std::replace(text.begin(), text.end(), separators.Decimal, '.');
    return text;
}

std::string NumberTextForUser(std::string_view text, const TFormatSeparators& separators) {
    std::string shown(text);
    std::replace(shown.begin(), shown.end(), '.', separators.Decimal);
    return shown;
}

// Formats in two passes: the first counts the placeholders, then the value is rounded to that many
// decimals as a string of digits, and the second pass copies the literals and puts the digits in.
// An empty format, an infinity or a NaN gets the plain text of the number.
std::string FormatFloat(std::string_view format, double value, const TFormatSeparators& separators) {
    if (format.empty() || !std::isfinite(value)) {
        std::string text = rtl::FloatToStr(value);
        std::replace(text.begin(), text.end(), '.', separators.Decimal);
        return text;
    }
    // The placeholders: '0's before the point, whether thousands are separated, and the '0's and
    // all digits after it.
    int intZeros = 0, decZeros = 0, decMax = 0;
    bool thousands = false, point = false;
    for (size_t i = 0; i < format.size(); ++i) {
        const char c = format[i];
        if (c == '"' || c == '\'') {
            const size_t end = format.find(c, i + 1);
            // Quoted text is skipped, so a '0' or '#' in it does not count as a placeholder; a
            // quote that is never closed runs to the end of the format.
            i = end == std::string_view::npos ? format.size() : end;
        } else if (c == '.') {
            point = true;
        } else if (c == '0' || c == '#') {
            if (point) {
                ++decMax;
                // The last '0' after the point sets the minimum, whatever stands before it:
                // "0.0#0" shows at least 3 decimals, "0.0##" at least 1 and at most 3.
                if (c == '0') decZeros = decMax;
            } else if (c == '0') {
                ++intZeros;
            }
        } else if (c == ',' && !point) {
            thousands = true;
        }
    }
    // The digits of the value to 15 significant places, the point after `at` of them, rounded
    // half away from zero to decMax decimals.
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%.14e", std::fabs(value));
    std::string digits;
    // The C library writes the process locale's decimal point; only the digits are taken.
    for (const char* p = buffer; *p != 'e'; ++p)
        if (*p >= '0' && *p <= '9') digits += *p;
    // The exponent gives the place of the point: 1234.5 prints as 1.23450000000000e+03, so `at` is
    // 4 and the whole part is "1234".
    int at = std::atoi(std::strchr(buffer, 'e') + 1) + 1;
    if (at <= 0) {
        // Zeros go in front of a value below 1 so that one digit stands before the point: 0.05 has
        // `at` -1, gets two zeros and becomes "005...", read as 0.05.
        digits.insert(0, static_cast<size_t>(1 - at), '0');
        at = 1;
    }
    // Values of 16 or more whole digits are filled up with zeros, since only 15 digits were taken.
    if (static_cast<int>(digits.size()) < at) digits.append(static_cast<size_t>(at) - digits.size(), '0');
    const size_t keep = static_cast<size_t>(at + decMax);
    if (digits.size() > keep) {
        // Rounding looks at the decimal digits, not at the binary value: 1.005, stored slightly
        // below that, prints as 1.00500000000000 and gives 1.01 with two decimals.
        const bool up = digits[keep] >= '5';
        digits.resize(keep);
        // Carries the one leftwards past each 9. For 9.996 with two decimals "999" turns into
        // "000", the carry leaves the front, and a new '1' with `at` moved to 2 makes it 10.00.
        for (size_t i = keep; up; --i) {
            if (i == 0) {
                digits.insert(0, 1, '1');
                ++at;
                break;
            }
            if (digits[i - 1] == '9') {
                digits[i - 1] = '0';
            } else {
                ++digits[i - 1];
                break;
            }
        }
    } else {
        digits.append(keep - digits.size(), '0');
    }
    std::string whole = digits.substr(0, static_cast<size_t>(at));
    std::string fraction = digits.substr(static_cast<size_t>(at));
    // The sign is decided after rounding, so -0.001 shown with "0.00" gives "0.00" and not
    // "-0.00".
    const bool negative = value < 0 && digits.find_first_not_of('0') != std::string::npos;
    // Leading zeros go first and only as many as the format demands come back: 0.5 is ".5" under
    // "#.##" and "0.50" under "0.00".
    whole.erase(0, std::min(whole.find_first_not_of('0'), whole.size()));
    if (static_cast<int>(whole.size()) < intZeros) whole.insert(0, static_cast<size_t>(intZeros) - whole.size(), '0');
    while (static_cast<int>(fraction.size()) > decZeros && fraction.back() == '0') fraction.pop_back();
    // Works from the right so that the positions still to come stay valid: "1234567" becomes
    // "1234,567" and then "1,234,567" with ',' as separator.
    if (thousands)
        for (int i = static_cast<int>(whole.size()) - 3; i > 0; i -= 3)
            whole.insert(static_cast<size_t>(i), 1, separators.Thousand);

    // The sign comes before everything, literals included: -5 under "$0" gives "-$5".
    std::string out = negative ? "-" : "";
    bool wholeShown = false;
    point = false;
    for (size_t i = 0; i < format.size(); ++i) {
        const char c = format[i];
        if (c == '"' || c == '\'') {
            const size_t end = format.find(c, i + 1);
            out += format.substr(i + 1, (end == std::string_view::npos ? format.size() : end) - i - 1);
            i = end == std::string_view::npos ? format.size() : end;
        } else if (c == '0' || c == '#' || (c == ',' && !point)) {
            // The first placeholder puts out the entire whole part and the others nothing, so a
            // literal between them follows the number: 12 under "0-0" gives "12-".
            if (!point && !wholeShown) {
                out += whole;
                wholeShown = true;
            }
        } else if (c == '.' && !point) {
            point = true;
            if (!wholeShown) {
                out += whole;
                wholeShown = true;
            }
            // Without digits left after it the decimal separator is dropped too, so 3 under "0.##"
            // is "3".
            if (!fraction.empty()) out += separators.Decimal + fraction;
        } else if (c != ',') {
            out += c;
        }
    }
    return out;
}

Variant TDateTimeField::AsVariant() const {
    // Only ftDateTime is stored as a double; dates and times alone are 32-bit integers and come
    // back as integer variants. SetAsVariant must make the same choice, or the bytes would be read
    // back as the wrong type.
    if (DataType == ftDateTime) {
        double v = 0;
        if (!GetData(&v)) return {};
        return v;
    }
    int32_t v = 0;
    if (!GetData(&v)) return {};
    return int64_t{v};
}

void TDateTimeField::SetAsVariant(const Variant& value) {
    if (VarIsNull(value)) return Clear();
    if (DataType == ftDateTime) {
        double v = VarToFloat(value);
        SetData(&v);
    } else {
        int32_t v = static_cast<int32_t>(VarToInt64(value));
        SetData(&v);
    }
}

Variant TBytesField::AsVariant() const {
    std::vector<char> data(DataSize());
    if (!GetData(data.data())) return {};
    if (DataType == ftVarBytes) {
        uint16_t length;
        std::memcpy(&length, data.data(), 2);
        // The stored length is limited to Size, so a larger one cannot make the copy run past the
        // buffer.
        return std::string(data.data() + 2, std::min<size_t>(length, Size));
    }
    return std::string(data.begin(), data.end());
}

void TBytesField::SetAsVariant(const Variant& value) {
    if (VarIsNull(value)) return Clear();
    std::string bytes = VarToStr(value);
    // The buffer starts as zeros, so shorter values are padded; longer ones are cut to the field.
    // For ftVarBytes the length keeps the true count, while ftBytes reads back with its padding.
    std::vector<char> data(DataSize(), '\0');
    if (DataType == ftVarBytes) {
        uint16_t length = static_cast<uint16_t>(std::min<size_t>(bytes.size(), Size));
        std::memcpy(data.data(), &length, 2);
        std::memcpy(data.data() + 2, bytes.data(), length);
    } else {
        std::memcpy(data.data(), bytes.data(), std::min(bytes.size(), data.size()));
    }
    SetData(data.data());
}

Variant TBlobField::AsVariant() const {
    assert(DataSet != nullptr);
    std::string bytes;
    if (!DataSet->GetBlobData(this, bytes)) return {};
    return bytes;
}

// Keeps the order of SetData, check, validate, store, announce, but repeats it because BLOB
// contents do not travel in a native buffer. Null is passed on as empty contents, and the event is
// sent in every state.
void TBlobField::SetAsVariant(const Variant& value) {
    assert(DataSet != nullptr);
    DataSet->CheckFieldWritable(this);
    Validate();
    DataSet->SetBlobData(this, VarIsNull(value) ? std::string() : VarToStr(value));
    DataSet->DataEvent(deFieldChange, this);
}

// The caller owns the new field. `size` matters only for the text and byte types. Types without a
// case become a plain BLOB field or, if they are no BLOB type, an object field, so the result is
// not nullptr.
std::unique_ptr<TField> CreateField(TFieldType type, int32_t size) {
    switch (type) {
        case ftString:
        case ftFixedChar:
        case ftWideString:
        case ftGuid:
            return std::make_unique<TStringField>(size, type);
        case ftSmallint:
            return std::make_unique<TSmallintField>();
        case ftWord:
            return std::make_unique<TWordField>();
        case ftInteger:
            return std::make_unique<TIntegerField>();
        case ftAutoInc:
            return std::make_unique<TAutoIncField>();
        case ftLargeint:
            return std::make_unique<TLargeintField>();
        case ftBoolean:
            return std::make_unique<TBooleanField>();
        case ftFloat:
            return std::make_unique<TFloatField>();
        case ftCurrency:
            return std::make_unique<TCurrencyField>();
        case ftDate:
            return std::make_unique<TDateField>();
        case ftTime:
            return std::make_unique<TTimeField>();
        case ftDateTime:
            return std::make_unique<TDateTimeField>();
        case ftBytes:
            return std::make_unique<TBytesField>(size);
        case ftVarBytes:
            return std::make_unique<TVarBytesField>(size);
        case ftBCD:
            return std::make_unique<TBCDField>();
        case ftMemo:
        case ftFmtMemo:
            return std::make_unique<TMemoField>();
        case ftGraphic:
            return std::make_unique<TGraphicField>();
        default:
            if (IsBlobType(type)) return std::make_unique<TBlobField>(type);
            return std::make_unique<TObjectField>(type);
    }
}

// ---- Definitions -------------------------------------------------------------------------

TFieldDef& TFieldDefs::Add(const std::string& name, TFieldType type, int32_t size, bool required) {
    TFieldDef& def = Items.emplace_back();
    def.Name = name;
    def.DataType = type;
    def.Size = size;
    def.Required = required;
    // Counted after the definition has been added, so numbering starts at 1, as
    // GetFieldDataByNumber expects.
    def.FieldNo = Count();
    return def;
}

// Gives the first match, or -1; Add does not refuse a duplicate name, and a second definition of
// the same name is not found here.
int TFieldDefs::IndexOf(std::string_view name) const {
    for (size_t i = 0; i < Items.size(); ++i)
        if (SameText(Items[i].Name, name)) return static_cast<int>(i);
    return -1;
}

TIndexDef& TIndexDefs::Add(const std::string& name, const std::string& fields, uint8_t options) {
    TIndexDef& def = Items.emplace_back();
    def.Name = name;
    def.Fields = fields;
    def.Options = options;
    return def;
}

int TIndexDefs::IndexOf(std::string_view name) const {
    for (size_t i = 0; i < Items.size(); ++i)
        if (SameText(Items[i].Name, name)) return static_cast<int>(i);
    return -1;
}

// Finds the first index whose key begins with the given fields in the given order. Its case
// sensitivity has to be exactly the one asked for; an index of the other kind is passed over even
// if its fields fit.
const TIndexDef* TIndexDefs::GetIndexForFields(std::string_view fields, bool caseInsensitive) const {
    for (const TIndexDef& def : Items) {
        if (caseInsensitive != ((def.Options & ixCaseInsensitive) != 0)) continue;
        if (def.Fields.size() < fields.size() ||
            !SameText(std::string_view(def.Fields).substr(0, fields.size()), fields))
            continue;
        // The match must end where a field name ends: "City" fits an index on "City;Name" but not
        // one on "CityCode".
        if (def.Fields.size() == fields.size() || def.Fields[fields.size()] == ';') return &def;
    }
    return nullptr;
}

}  // namespace db
