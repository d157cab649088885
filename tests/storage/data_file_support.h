// A fake cursor and small builders shared by the data file tests.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/data_file.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/field_keys.h"
#include "engine/storage/file_layer.h"

#include "tests/common/engine_errors.h"
#include "tests/common/fake_table.h"
#include "tests/common/file_bytes.h"
#include "tests/common/scratch_dir.h"

namespace kavori::testing {

class FakeCursor : public TDataFileCursor {
public:
    bool TableChangedByOthers() override {
        ++ReadChecks;
        return Changed;
    }
    int32_t ConsecutiveRecordCount(int32_t, bool, int32_t limit) override {
        return Consecutive < 0 ? std::max(Consecutive, -limit) : std::min(Consecutive, limit);
    }

    bool Changed = false;
    int32_t Consecutive = 1;  // negative: records lying backwards
    int ReadChecks = 0;
};

// Gives each field its record offset, as table creation does.
inline void LayOut(std::vector<TFieldDescImage>& fields) {
    uint16_t running = kRecordDataOffset;
    for (TFieldDescImage& d : fields) {
        uint16_t offset;
        if (d[kFieldDescTypeOfs] == ftInt32 && d[kFieldDescSubTypeOfs] == fstAutoInc) {
            offset = kRecordIdOffset;
        } else {
            offset = running;
            running = static_cast<uint16_t>(running + d[kFieldDescPhysSizeOfs] + 1);
        }
        std::memcpy(&d[kFieldDescOffsetOfs], &offset, 2);
    }
}

// [auto-increment, string(10), int32]
inline std::vector<TFieldDescImage> UnitFields() {
    std::vector<TFieldDescImage> f{MakeField(1, "ID", ftInt32, fstAutoInc), MakeField(2, "Name", ftString, 0, 10),
                                   MakeField(3, "Qty", ftInt32)};
    LayOut(f);
    return f;
}

inline uint16_t U16(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
inline int32_t I32(const uint8_t* p) {
    int32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

inline std::vector<uint8_t> ReadWholeFile(const std::string& name) { return ReadFileBytes(name); }

inline void PatchFile(const std::string& name, int64_t offset, const std::vector<uint8_t>& bytes) {
    PatchFileBytes(name, offset, bytes);
}

template <typename T>
std::vector<uint8_t> Bytes(T value) {
    std::vector<uint8_t> b(sizeof value);
    std::memcpy(b.data(), &value, sizeof value);
    return b;
}

// Creates a table file with the unit fields and writes its descriptors and header.
inline void CreateUnitTable(TDataFile& file, const std::string& name, bool encrypted = false,
                            const std::string& password = {}, const std::string& description = {}) {
    file.FileName = name;
    const std::vector<TFieldDescImage> fields = UnitFields();
    file.InitHeader(0, 0, 1, 2, encrypted, password, description, 0, fields);
    file.WriteFieldDescs();
    file.WriteHeader(false);
}

// Appends a record holding `name` and `qty` and leaves it unpinned in the cache.
inline int32_t AppendUnit(TDataFile& file, const std::string& name, int32_t qty) {
    TRecord* r = nullptr;
    EXPECT_TRUE(file.AllocRecord(nullptr, r));
    r->Initialize(true);
    uint8_t* b = r->GetBuffer();
    b[9] = 1;
    std::memcpy(b + 10, name.data(), std::min<size_t>(name.size(), 10));
    b[21] = 1;
    std::memcpy(b + 22, &qty, 4);
    r->MarkModified();
    const int32_t n = r->GetRecordNo();
    file.ReleaseRecord(r);
    return n;
}


// A table file of `count` unit records written to disk and opened again, so its cache starts empty.
inline std::unique_ptr<TDataFile> WrittenUnitTable(FakeTable& table, const std::string& name, int count,
                                                   bool encrypted = false) {
    table.Encrypted = encrypted;
    {
        TDataFile file(&table);
        CreateUnitTable(file, name, encrypted);
        for (int i = 1; i <= count; ++i) AppendUnit(file, "u" + std::to_string(i), i);
        file.WriteRecords();
        file.WriteHeader(false);
    }
    auto file = std::make_unique<TDataFile>(&table);
    file->FileName = name;
    file->Open();
    file->CheckHeader();
    return file;
}
}  // namespace kavori::testing
