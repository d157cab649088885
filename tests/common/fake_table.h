// The table the storage files are tested and measured with: every answer of the table context
// is a field to set, and descriptors for its shape are built with MakeField and IndexDesc.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/storage/data_file.h"
#include "engine/storage/field_keys.h"
#include "engine/storage/file_layer.h"
#include "engine/storage/index_file.h"
#include "engine/storage/table_context.h"

namespace kavori::testing {

class FakeTable : public TTableContext {
public:
    std::string TableName() const override { return Name; }
    std::string DatabaseName() const override { return Database; }
    std::optional<TScramblerKey> EncryptionKey() const override {
        if (!Encrypted) return std::nullopt;
        return TableDataKey();
    }
    TTableSettings Settings() const override { return Session; }
    std::string PrivateDirectory() const override { return Private; }
    bool HoldsTransactionLock() const override { return TransactionLock; }
    bool HasWritten() const override { return Written; }
    void MarkWritten() override { Written = true; }
    bool KeepsInsertionOrder() const override { return InsertionOrder; }
    std::span<const TFieldDescImage> Fields() const override { return Shape; }

    std::string Name = "x";
    std::string Database = "/db";
    bool Encrypted = false;
    TTableSettings Session;
    std::string Private = GetTempDir();
    bool TransactionLock = false;
    bool Written = false;
    bool InsertionOrder = false;
    std::vector<TFieldDescImage> Shape;
};

// A descriptor image with the number, name, type, subtype and declared size; the physical size
// follows from the type.
inline TFieldDescImage MakeField(uint16_t number, const std::string& name, uint8_t type, uint8_t subType = 0,
                                 uint8_t size = 0, uint8_t decimals = 0) {
    TFieldDescImage d{};
    std::memcpy(&d[fdNumber], &number, 2);
    d[fdName] = static_cast<uint8_t>(name.size());
    std::memcpy(&d[fdName + 1], name.data(), name.size());
    d[kFieldDescTypeOfs] = type;
    d[kFieldDescSubTypeOfs] = subType;
    d[kFieldDescSizeOfs] = size;
    d[kFieldDescDecimalsOfs] = decimals;
    SetFieldDataSize(d.data());
    SetFieldDataScale(d.data());
    return d;
}

// An index descriptor over the fields (numbers); the key length is left to the definition check.
inline TIndexDescImage IndexDesc(const std::string& name, const std::vector<uint16_t>& fields, bool unique,
                                 bool descending = false, bool caseInsensitive = false,
                                 const std::vector<uint8_t>& fieldDescending = {}) {
    TIndexDescImage index{};
    SetIndexDescName(index.data(), name);
    index[kIdxDescUniqueOfs] = unique ? 1 : 0;
    index[kIdxDescDescendingOfs] = descending ? 1 : 0;
    index[kIdxDescCaseInsensitiveOfs] = caseInsensitive ? 1 : 0;
    index[kIdxDescFieldCountOfs] = static_cast<uint8_t>(fields.size());
    for (size_t i = 0; i < fields.size(); ++i) SetIndexDescWord(index.data(), kIdxDescFieldNumbersOfs + 2 * i, fields[i]);
    for (size_t i = 0; i < fieldDescending.size(); ++i) index[kIdxDescFieldDescendingOfs + i] = fieldDescending[i];
    return index;
}

}  // namespace kavori::testing
