/*
 * Holds the values of SQL statement parameters and prepares both halves of a parameterised
 * statement. ParseSQL turns named markers into '?' and, when asked, appends one parameter per
 * marker, so the order of the list matches the order of the question marks. Values then arrive
 * through the setters, AssignField or AssignValues, and GetDataSize and GetData lay them out as
 * native bytes according to DataType, which may differ from the kind of value stored.
 */
#include "platform/db/params.h"

#include <cstring>

namespace db {

namespace {
// Maps the variant's alternative index to a field type, so the cases depend on the order of
// alternatives in Variant. Null falls to the default and gives ftUnknown.
TFieldType TypeOfValue(const Variant& value) {
    switch (value.index()) {
        case 1:
            return ftBoolean;
        case 2:
            return ftInteger;
        case 3:
            return ftFloat;
        case 4:
            return ftString;
        default:
            return ftUnknown;
    }
}
}  // namespace

void TParam::SetValue(const Variant& value) {
    // A type that is already set survives, which is why the typed setters assign DataType before
    // calling here. Clearing an untyped parameter leaves it untyped, yet still marks it bound.
    if (DataType == ftUnknown) DataType = TypeOfValue(value);
    ParamValue = value;
    Bound = true;
}

void TParam::SetAsString(const std::string& value) {
    DataType = ftString;
    SetValue(value);
}
void TParam::SetAsInteger(int64_t value) {
    DataType = ftInteger;
    SetValue(value);
}
void TParam::SetAsFloat(double value) {
    DataType = ftFloat;
    SetValue(value);
}
void TParam::SetAsBoolean(bool value) {
    DataType = ftBoolean;
    SetValue(value);
}
void TParam::SetAsMemo(const std::string& value) {
    DataType = ftMemo;
    SetValue(value);
}
void TParam::SetAsBlob(const std::string& value) {
    DataType = ftBlob;
    SetValue(value);
}

int32_t TParam::GetDataSize() const {
    switch (DataType) {
        case ftString:
        case ftFixedChar:
        case ftWideString:
        case ftGuid:
            // The extra byte is the terminating zero that GetData copies with the text: "abc"
            // needs 4 bytes.
            return static_cast<int32_t>(AsString().size()) + 1;
        case ftBytes:
        case ftVarBytes:
            return NativeDataSize(DataType, static_cast<int32_t>(AsString().size()));
        default:
            return NativeDataSize(DataType, 0);
    }
}

// The caller supplies a buffer large enough for the type's layout. For Null nothing is written, so
// the buffer keeps its old contents and the caller has to test IsNull.
void TParam::GetData(void* buffer) const {
    if (IsNull()) return;
    auto integer = [&] { return VarToInt64(ParamValue); };
    auto real = [&] { return VarToFloat(ParamValue); };
    switch (DataType) {
        case ftString:
        case ftFixedChar:
        case ftWideString:
        case ftGuid: {
            std::string text = AsString();
            std::memcpy(buffer, text.c_str(), text.size() + 1);
            break;
        }
        case ftSmallint:
        case ftWord:
        case ftBoolean: {
            // Booleans are normalised to 0 or 1 and stored in two bytes, like the other 16-bit
            // types.
            int16_t v = static_cast<int16_t>(DataType == ftBoolean ? integer() != 0 : integer());
            std::memcpy(buffer, &v, 2);
            break;
        }
        case ftInteger:
        case ftAutoInc:
        case ftDate:
        case ftTime: {
            int32_t v = static_cast<int32_t>(integer());
            std::memcpy(buffer, &v, 4);
            break;
        }
        case ftLargeint: {
            int64_t v = integer();
            std::memcpy(buffer, &v, 8);
            break;
        }
        case ftFloat:
        case ftCurrency:
        case ftDateTime: {
            double v = real();
            std::memcpy(buffer, &v, 8);
            break;
        }
        case ftVarBytes: {
            std::string bytes = AsString();
            // A two-byte length precedes the bytes: "abc" becomes the length 3 followed by three
            // characters, with no terminator.
            uint16_t length = static_cast<uint16_t>(bytes.size());
            std::memcpy(buffer, &length, 2);
            std::memcpy(static_cast<char*>(buffer) + 2, bytes.data(), bytes.size());
            break;
        }
        case ftBytes:
        case ftBCD: {
            std::string bytes = AsString();
            std::memcpy(buffer, bytes.data(), bytes.size());
            break;
        }
        default:
            break;
    }
}

void TParam::Assign(const TParam& other) {
    Name = other.Name;
    DataType = other.DataType;
    ParamType = other.ParamType;
    ParamValue = other.ParamValue;
    Bound = other.Bound;
}

void TParam::AssignField(const TField& field) {
    Name = field.FieldName;
    // A parameter only carries the number, so an auto-increment field is passed as a plain
    // integer. ParamType keeps its earlier setting.
    DataType = field.DataType == ftAutoInc ? ftInteger : field.DataType;
    ParamValue = field.AsVariant();
    Bound = true;
}

TParam& TParams::CreateParam(TFieldType type, const std::string& name, TParamType paramType) {
    // The returned reference points into the vector; a later CreateParam may reallocate it and
    // Clear destroys it, so don't keep it across those calls.
    TParam& param = Items.emplace_back();
    param.Name = name;
    param.DataType = type;
    param.ParamType = paramType;
    return param;
}

TParam* TParams::FindParam(std::string_view name) {
    for (TParam& param : Items)
        if (SameText(param.Name, name)) return &param;
    return nullptr;
}

TParam& TParams::ParamByName(std::string_view name) {
    TParam* param = FindParam(name);
    if (param == nullptr) DatabaseError(FormatMessage("Parameter '%s' not found", {std::string(name)}));
    return *param;
}

void TParams::AssignValues(const TParams& source) {
    for (const TParam& from : source.Items)
        if (TParam* to = FindParam(from.Name)) to->Assign(from);
}

// For example, "id=:id AND t='a:b'" becomes "id=? AND t='a:b'" with one parameter, id. Existing
// parameters are kept, so clear the list before parsing a replacement statement with `create`.
std::string TParams::ParseSQL(std::string_view sql, bool create) {
    auto delimiter = [](char c) {
        return c == ' ' || c == ',' || c == ';' || c == ')' || c == '\t' || c == '\r' || c == '\n';
    };
    std::string out;
    char quote = 0;
    size_t i = 0;
    while (i < sql.size()) {
        char c = sql[i];
        if (quote != 0) {
            // A doubled quote inside a literal closes it here and reopens it on the next
            // character, so the text still passes through unchanged.
            if (c == quote) quote = 0;
            out += c;
            ++i;
        } else if (c == '\'' || c == '"') {
            quote = c;
            out += c;
            ++i;
        } else if (c == ':' && i + 1 < sql.size() && sql[i + 1] == ':') {
            // Must be tested before the marker branch, because a colon is not a delimiter and
            // would otherwise start a name.
            out += ':';
            i += 2;
        } else if (c == ':' && i + 1 < sql.size() && !delimiter(sql[i + 1])) {
            std::string name;
            size_t j = i + 1;
            if (sql[j] == '"') {
                size_t end = sql.find('"', j + 1);
                // An unclosed quoted name runs to the end of the text; the clamp below then keeps
                // the position within it.
                if (end == std::string_view::npos) end = sql.size();
                name = std::string(sql.substr(j + 1, end - j - 1));
                j = std::min(end + 1, sql.size());
            } else {
                while (j < sql.size() && !delimiter(sql[j])) ++j;
                name = std::string(sql.substr(i + 1, j - i - 1));
            }
            if (create) CreateParam(ftUnknown, name, ptUnknown);
            out += '?';
            i = j;
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

}  // namespace db
