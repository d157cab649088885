// Field types, values, field definitions, index definitions and the field objects of a dataset.
//
// A field's native data is the engine's value form of its type: strings are NUL-terminated
// bytes of Size + 1, Smallint and Word 2 bytes, Integer and AutoInc 4, Boolean 2 (0 or 1),
// Float and Currency a double, BCD 34 bytes, Date a 32-bit day number (0001-01-01 is day 1),
// Time 32-bit milliseconds of the day, DateTime a double of day number * 86400000 plus the
// milliseconds, Bytes Size bytes, VarBytes a 16-bit length and Size bytes, Largeint 8 bytes.
// BLOB fields hold no native data in the record buffer.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/db/classes.h"

namespace db {

class TDataSet;

// A value: Null, a Boolean, an integer, a floating-point number, a text (bytes) or an array of
// values (the key values of several fields, the result fields of a Lookup).
struct VariantArray;
using Variant = std::variant<std::monostate, bool, int64_t, double, std::string, VariantArray>;
struct VariantArray {
    std::vector<Variant> Items;
    bool operator==(const VariantArray&) const = default;
};
inline bool VarIsNull(const Variant& value) {
    return std::holds_alternative<std::monostate>(value);
}
inline bool VarIsArray(const Variant& value) {
    return std::holds_alternative<VariantArray>(value);
}
inline Variant VarArrayOf(std::vector<Variant> items) {
    return VariantArray{std::move(items)};
}
// The value as text ('.' as decimal separator; Null is empty, Booleans "True" and "False"); an
// array has none: "Invalid variant type conversion".
std::string VarToStr(const Variant& value);
// The value as a number: Null is 0, Booleans 1 and 0, a float as an integer drops its fraction.
// Text is read as rtl/numbers.h reads it, '.' the decimal separator whatever the process locale;
// text that is no number (or out of range) raises "'%s' is not a valid integer value" or
// "'%s' is not a valid floating point value"; an array "Invalid variant type conversion".
int64_t VarToInt64(const Variant& value);
double VarToFloat(const Variant& value);

enum TFieldType : uint8_t {
    ftUnknown,
    ftString,
    ftSmallint,
    ftInteger,
    ftWord,
    ftBoolean,
    ftFloat,
    ftCurrency,
    ftBCD,
    ftDate,
    ftTime,
    ftDateTime,
    ftBytes,
    ftVarBytes,
    ftAutoInc,
    ftBlob,
    ftMemo,
    ftGraphic,
    ftFmtMemo,
    ftParadoxOle,
    ftDBaseOle,
    ftTypedBinary,
    ftCursor,
    ftFixedChar,
    ftWideString,
    ftLargeint,
    ftADT,
    ftArray,
    ftReference,
    ftDataSet,
    ftOraBlob,
    ftOraClob,
    ftVariant,
    ftInterface,
    ftIDispatch,
    ftGuid,
    ftTimeStamp,
    ftFMTBcd,
};
constexpr int kFieldTypeCount = ftFMTBcd + 1;
// The BLOB family: ftBlob to ftTypedBinary.
inline bool IsBlobType(TFieldType type) {
    return type >= ftBlob && type <= ftTypedBinary;
}
// Bytes of native data of a field or parameter of `type` and `size` (0 for BLOBs).
int32_t NativeDataSize(TFieldType type, int32_t size);

enum TFieldKind : uint8_t { fkData, fkCalculated, fkLookup, fkInternalCalc };

class TField;
using TFieldNotifyEvent = std::function<void(TField* sender)>;

// The separators of a number shown to the user, given by the caller (the desktop's regional
// settings); the process locale is never read.
struct TFormatSeparators {
    char Thousand = ',';
    char Decimal = '.';
};

// `value` by a display format: '0' a digit always shown, '#' a digit shown when significant, '.'
// the place of the decimal separator (digits after it: the decimals, '0's always shown, '#'s
// shown when not zero), a ',' among the integer digits separates thousands; text in '"' or '\''
// and every other character are copied (so "0.0 %" shows 12.5 as "12.5 %"). The value is rounded
// half away from zero at its 15th significant digit and then at the last decimal; a negative
// value that does not round to zero gets a leading '-'. An empty format gives the value's plain
// text with the decimal separator.
std::string FormatFloat(std::string_view format, double value, const TFormatSeparators& separators = {});

// A number a user typed, with the separators' decimal separator, as the text the engine reads
// ('.' its decimal separator); nothing when it holds a '.' that is not the decimal separator (in
// a desktop that writes 1.000,5, "1.000" is no number rather than one).
std::optional<std::string> NumberTextOfUser(std::string_view typed, const TFormatSeparators& separators);
// A number text the engine reads as a user sees it: its '.' becomes the decimal separator.
std::string NumberTextForUser(std::string_view text, const TFormatSeparators& separators);

// A field of a dataset; the dataset owns its fields.
class TField {
public:
    TField(TFieldType type, int32_t size) : DataType(type), Size(size) {}
    virtual ~TField() = default;

    TDataSet* DataSet = nullptr;
    std::string FieldName;
    std::string DisplayLabel;
    // Where the field's value comes from ("Table.Field" of a query's column).
    std::string Origin;
    const TFieldType DataType;
    int32_t Size;
    TFieldKind FieldKind = fkData;
    // 1-based field number of the dataset's cursor; 0 for calculated fields, negative for none.
    int32_t FieldNo = 0;
    // Offset of a calculated or lookup field's slot in the calculated-field area.
    int32_t Offset = 0;
    bool Required = false;
    bool ReadOnly = false;
    bool Visible = true;
    TFieldNotifyEvent OnChange;
    TFieldNotifyEvent OnValidate;

    int32_t DataSize() const { return NativeDataSize(DataType, Size); }
    // The display label, else the field name.
    const std::string& DisplayName() const { return DisplayLabel.empty() ? FieldName : DisplayLabel; }
    bool IsBlob() const { return IsBlobType(DataType); }
    bool IsCalculated() const { return FieldKind == fkCalculated || FieldKind == fkLookup; }

    // ---- Lookup fields (FieldKind fkLookup) ----------------------------------------------------
    // The value is LookupResultField of the LookupDataSet row whose LookupKeyFields equal this
    // dataset's KeyFields (';'-separated, one for one), worked out with the calculated fields of
    // every record. Null when a key value is Null, when no row matches or when the lookup dataset
    // is closed. The four are set only while this field's dataset is closed ("Cannot perform this
    // operation on an open dataset"); the dataset reopened looks up by the new ones. A lookup
    // dataset that is destroyed is forgotten.
    TDataSet* LookupDataSet() const { return LookupDataSetValue; }
    void SetLookupDataSet(TDataSet* value);
    const std::string& LookupKeyFields() const { return LookupKeyFieldsValue; }
    void SetLookupKeyFields(const std::string& value);
    const std::string& LookupResultField() const { return LookupResultFieldValue; }
    void SetLookupResultField(const std::string& value);
    const std::string& KeyFields() const { return KeyFieldsValue; }
    void SetKeyFields(const std::string& value);
    // Writes the looked-up value; called by the dataset while it computes a record's fields.
    void CalcLookupValue();

    // The text shown for the value, numbers with the given separators (see TFloatField).
    virtual std::string DisplayText(const TFormatSeparators&) const { return AsString(); }
    // Takes the text a user typed, numbers with the given decimal separator (see TFloatField).
    virtual void SetUserText(const std::string& text, const TFormatSeparators&) { SetAsString(text); }

    // Native data of the active record (or the calculated buffer); false for Null.
    bool GetData(void* buffer) const;
    // Writes native data (nullptr: Null) in an edit, insert, key or calculated state: OnValidate,
    // then the dataset's SetFieldData, whose field-change event fires OnChange.
    void SetData(const void* buffer);
    bool IsNull() const;
    void Clear() { SetData(nullptr); }

    // Values through the type's conversions; each class converts what its type can hold and
    // raises "Cannot access field '%s' as type %s" otherwise.
    virtual Variant AsVariant() const;
    virtual void SetAsVariant(const Variant& value);
    std::string AsString() const { return VarToStr(AsVariant()); }
    void SetAsString(const std::string& value) { SetAsVariant(value); }
    int64_t AsInteger() const;
    void SetAsInteger(int64_t value) { SetAsVariant(value); }
    double AsFloat() const;
    void SetAsFloat(double value) { SetAsVariant(value); }
    bool AsBoolean() const;
    void SetAsBoolean(bool value) { SetAsVariant(value); }

    // Called by the dataset's field-change event.
    void Change() {
        if (OnChange) OnChange(this);
    }
    void Validate() {
        if (OnValidate) OnValidate(this);
    }

protected:
    [[noreturn]] void AccessError(const char* typeName) const;

private:
    friend class TDataSet;
    void CheckLookupChange() const;
    TDataSet* LookupDataSetValue = nullptr;
    std::string LookupKeyFieldsValue;
    std::string LookupResultFieldValue;
    std::string KeyFieldsValue;
};

// One class per field type the components read from tables.
class TStringField : public TField {
public:
    explicit TStringField(int32_t size = 20, TFieldType type = ftString) : TField(type, size) {}
    Variant AsVariant() const override;
    void SetAsVariant(const Variant& value) override;
};
class TIntegerField : public TField {  // Smallint, Word, Integer, AutoInc, Largeint
public:
    explicit TIntegerField(TFieldType type = ftInteger) : TField(type, 0) {}
    Variant AsVariant() const override;
    void SetAsVariant(const Variant& value) override;
};
class TSmallintField : public TIntegerField {
public:
    TSmallintField() : TIntegerField(ftSmallint) {}
};
class TWordField : public TIntegerField {
public:
    TWordField() : TIntegerField(ftWord) {}
};
class TAutoIncField : public TIntegerField {
public:
    TAutoIncField() : TIntegerField(ftAutoInc) {}
};
class TLargeintField : public TIntegerField {
public:
    TLargeintField() : TIntegerField(ftLargeint) {}
};
class TBooleanField : public TField {
public:
    TBooleanField() : TField(ftBoolean, 0) {}
    Variant AsVariant() const override;
    void SetAsVariant(const Variant& value) override;
};
class TFloatField : public TField {
public:
    explicit TFloatField(TFieldType type = ftFloat) : TField(type, 0) {}
    Variant AsVariant() const override;
    void SetAsVariant(const Variant& value) override;
    // The value through FormatFloat with DisplayFormat (empty: the plain text); Null shows "".
    std::string DisplayText(const TFormatSeparators& separators) const override;
    // The number typed with the separators' decimal separator; a '.' that is not the decimal
    // separator raises "'%s' is not a valid floating point value", as any text that is no number.
    void SetUserText(const std::string& text, const TFormatSeparators& separators) override;
    std::string DisplayFormat;
};
class TCurrencyField : public TFloatField {
public:
    TCurrencyField() : TFloatField(ftCurrency) {}
};
// Date (day number), Time (milliseconds) and DateTime values as their engine numbers.
class TDateTimeField : public TField {
public:
    explicit TDateTimeField(TFieldType type = ftDateTime) : TField(type, 0) {}
    Variant AsVariant() const override;
    void SetAsVariant(const Variant& value) override;
};
class TDateField : public TDateTimeField {
public:
    TDateField() : TDateTimeField(ftDate) {}
};
class TTimeField : public TDateTimeField {
public:
    TTimeField() : TDateTimeField(ftTime) {}
};
// Bytes, VarBytes and BCD: the native bytes as a text.
class TBytesField : public TField {
public:
    explicit TBytesField(int32_t size = 16, TFieldType type = ftBytes) : TField(type, size) {}
    Variant AsVariant() const override;
    void SetAsVariant(const Variant& value) override;
};
class TVarBytesField : public TBytesField {
public:
    explicit TVarBytesField(int32_t size = 16) : TBytesField(size, ftVarBytes) {}
};
class TBCDField : public TBytesField {
public:
    TBCDField() : TBytesField(0, ftBCD) {}
};
// BLOB fields: values go through the dataset's BLOB stream.
class TBlobField : public TField {
public:
    explicit TBlobField(TFieldType type = ftBlob) : TField(type, 0) {}
    Variant AsVariant() const override;
    void SetAsVariant(const Variant& value) override;
};
class TMemoField : public TBlobField {
public:
    TMemoField() : TBlobField(ftMemo) {}
};
class TGraphicField : public TBlobField {
public:
    TGraphicField() : TBlobField(ftGraphic) {}
};
// Structured fields of the remaining engine types; they carry no value here.
class TObjectField : public TField {
public:
    explicit TObjectField(TFieldType type) : TField(type, 0) {}
};

// Creates the field class of `type`.
std::unique_ptr<TField> CreateField(TFieldType type, int32_t size);

struct TFieldDef {
    std::string Name;
    TFieldType DataType = ftUnknown;
    int32_t Size = 0;
    bool Required = false;
    int32_t FieldNo = 0;
    int32_t Precision = 0;
    bool InternalCalcField = false;
};

class TFieldDefs {
public:
    TFieldDef& Add(const std::string& name, TFieldType type, int32_t size = 0, bool required = false);
    int Count() const { return static_cast<int>(Items.size()); }
    TFieldDef& operator[](int index) { return Items[index]; }
    const TFieldDef& operator[](int index) const { return Items[index]; }
    // Index of the definition named `name` (ASCII case ignored); -1 when none.
    int IndexOf(std::string_view name) const;
    void Clear() {
        Items.clear();
        Updated = false;
    }
    bool Updated = false;

private:
    std::vector<TFieldDef> Items;
};

enum TIndexOption : uint8_t {
    ixPrimary = 1,
    ixUnique = 2,
    ixDescending = 4,
    ixCaseInsensitive = 8,
    ixExpression = 16,
    ixNonMaintained = 32,
};

struct TIndexDef {
    std::string Name;
    std::string Fields;  // field names separated by ';'
    std::string DescFields;
    std::string CaseInsFields;
    uint8_t Options = 0;
};

class TIndexDefs {
public:
    TIndexDef& Add(const std::string& name, const std::string& fields, uint8_t options);
    int Count() const { return static_cast<int>(Items.size()); }
    TIndexDef& operator[](int index) { return Items[index]; }
    const TIndexDef& operator[](int index) const { return Items[index]; }
    int IndexOf(std::string_view name) const;
    // The first index whose leading fields are `fields` (';' separated, case ignored), with
    // case-insensitive keys when asked; nullptr when none.
    const TIndexDef* GetIndexForFields(std::string_view fields, bool caseInsensitive) const;
    void Clear() {
        Items.clear();
        Updated = false;
    }
    bool Updated = false;

private:
    std::vector<TIndexDef> Items;
};

}  // namespace db
