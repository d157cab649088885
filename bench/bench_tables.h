// Helpers shared by the storage benchmarks: the table of lone storage files, a field
// descriptor builder and the cursor layer's descent that inserts an index key.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#include "engine/storage/data_file.h"
#include "engine/storage/field_keys.h"
#include "engine/storage/index_file.h"
#include "engine/storage/index_page.h"

#include "tests/common/fake_table.h"

namespace benchtables {

// The table of the files opened without a shared table.
using BenchTable = kavori::testing::FakeTable;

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

// An 8-byte field key: the null byte, a 32-bit integer most significant byte first with its sign
// flipped, then three zero bytes of a wider field.
inline std::array<uint8_t, 8> IntKey(uint32_t value) {
    std::array<uint8_t, 8> k{};
    k[0] = 1;
    k[1] = static_cast<uint8_t>((value >> 24) ^ 0x80);
    k[2] = static_cast<uint8_t>(value >> 16);
    k[3] = static_cast<uint8_t>(value >> 8);
    k[4] = static_cast<uint8_t>(value);
    return k;
}

// A cursor of the index in `Slot` whose keys compare as plain bytes, never changed by others.
class ByteKeyCursor : public kavori::TIndexCursor {
public:
    uint8_t IndexSlot() const override { return Slot; }
    int CompareKeys(const uint8_t* entryKey, const uint8_t* key, uint16_t keyLength) override {
        const int c = std::memcmp(entryKey, key, keyLength);
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    bool TableChanged() override { return false; }
    kavori::TIndexPath& Path() override { return CursorPath; }

    kavori::TIndexPath CursorPath;
    uint8_t Slot = 0;
};

}  // namespace benchtables
