// Parameters of SQL statements: names, types, values and the ":name" marker rewriting.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/db/fields.h"

namespace db {

enum TParamType : uint8_t { ptUnknown, ptInput, ptOutput, ptInputOutput, ptResult };

class TParam {
public:
    std::string Name;
    TFieldType DataType = ftUnknown;
    TParamType ParamType = ptUnknown;
    // True once a value was assigned.
    bool Bound = false;

    const Variant& Value() const { return ParamValue; }
    // Sets the value; an unknown data type takes the value's own.
    void SetValue(const Variant& value);
    void SetAsString(const std::string& value);
    void SetAsInteger(int64_t value);
    void SetAsFloat(double value);
    void SetAsBoolean(bool value);
    void SetAsMemo(const std::string& value);
    void SetAsBlob(const std::string& value);
    void Clear() { SetValue(Variant{}); }
    bool IsNull() const { return VarIsNull(ParamValue); }
    std::string AsString() const { return VarToStr(ParamValue); }

    // Bytes of native data; a string's size is its text length + 1, a BLOB's 0.
    int32_t GetDataSize() const;
    // Native data of DataType (the field layout); nothing for Null.
    void GetData(void* buffer) const;
    // Copies name, type, value and state.
    void Assign(const TParam& other);
    // The field's name, type and value (Null when the field is Null).
    void AssignField(const TField& field);

private:
    Variant ParamValue;
};

class TParams {
public:
    int Count() const { return static_cast<int>(Items.size()); }
    TParam& operator[](int index) { return Items[index]; }
    const TParam& operator[](int index) const { return Items[index]; }
    TParam& CreateParam(TFieldType type, const std::string& name, TParamType paramType);
    void Clear() { Items.clear(); }
    // The first parameter named `name` (ASCII case ignored), or nullptr.
    TParam* FindParam(std::string_view name);
    // As FindParam; "Parameter '%s' not found" when absent.
    TParam& ParamByName(std::string_view name);
    // Every parameter of `source` whose name is here gives this one its value.
    void AssignValues(const TParams& source);

    // Replaces each ":name" marker outside quotes with '?' ("::" is a plain colon); with
    // `create`, one parameter per marker is added in order. A name ends at a blank, ',', ';',
    // ')', tab, CR or LF, or is quoted as :"name".
    std::string ParseSQL(std::string_view sql, bool create);

private:
    std::vector<TParam> Items;
};

}  // namespace db
