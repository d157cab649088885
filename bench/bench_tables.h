// Helpers shared by the storage benchmarks: a table owner for a lone data file and a field
// descriptor builder.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "engine/storage/data_file.h"
#include "engine/storage/field_keys.h"

namespace benchtables {

// The owner of a data file opened without a shared table.
class BenchTable : public kavori::TDataFileOwner {
public:
    explicit BenchTable(bool keepsInsertionOrder = false) : InsertionOrder(keepsInsertionOrder) {}
    kavori::TDataFileSettings DataFileSettings() const override { return Settings; }
    std::string TableNameForErrors() const override { return "bench"; }
    std::string DatabaseNameForErrors() const override { return {}; }
    void MarkWritten() override { Written = true; }
    bool HasWritten() const override { return Written; }
    bool HoldsTransactionLock() const override { return false; }
    bool KeepsInsertionOrder() const override { return InsertionOrder; }

    kavori::TDataFileSettings Settings;
    bool Written = false;
    bool InsertionOrder = false;
};

// A field descriptor with its physical size set; `offset` is the field's place in the record.
inline kavori::TFieldDescImage Field(uint16_t number, const char* name, uint8_t type, uint8_t size,
                                     uint16_t offset) {
    using namespace kavori;
    TFieldDescImage d{};
    std::memcpy(&d[fdNumber], &number, 2);
    d[fdName] = static_cast<uint8_t>(std::strlen(name));
    std::memcpy(&d[fdName + 1], name, d[fdName]);
    d[kFieldDescTypeOfs] = type;
    d[kFieldDescSizeOfs] = size;
    SetFieldDataSize(d.data());
    std::memcpy(&d[kFieldDescOffsetOfs], &offset, 2);
    return d;
}

}  // namespace benchtables
