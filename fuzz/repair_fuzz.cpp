// Fuzz target for the verification and repair of a damaged table.
//
// Input: byte flips, 6 bytes each: the file (data, index or BLOB file: byte mod 3), the offset
// (32-bit little-endian, taken modulo the file's size) and a value XOR-ed into that byte (0 flips
// every bit). A small table made once through a cursor is written back before each input, the
// flips applied, and the table verified, repaired and verified again. Engine errors of the first
// verification and of the repair are allowed (a file may not even open); after a repair that ran
// through, the second verification must run through too and find the table intact, unless the
// repair logged a finding it could not fix. Anything else - another exception, a sanitizer report
// or a hang - is a finding.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/core/char_sets.h"
#include "engine/core/data_cursor.h"
#include "fuzz/scratch_folder.h"
#include "engine/core/data_directory.h"
#include "engine/core/engine_session.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/field_keys.h"
#include "engine/storage/file_layer.h"
#include "engine/storage/index_file.h"

using namespace kavori;

namespace {

const char* const kExtensions[3] = {".DAT", ".IDX", ".BLB"};

std::vector<uint8_t> ReadAll(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteAll(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

TFieldDescImage Field(uint16_t number, const char* name, uint8_t type, uint8_t subType, uint8_t size) {
    TFieldDescImage d{};
    std::memcpy(&d[fdNumber], &number, 2);
    d[fdName] = static_cast<uint8_t>(std::strlen(name));
    std::memcpy(&d[fdName + 1], name, d[fdName]);
    d[kFieldDescTypeOfs] = type;
    d[kFieldDescSubTypeOfs] = subType;
    d[kFieldDescSizeOfs] = size;
    SetFieldDataSize(d.data());
    return d;
}

TIndexDescImage Index(const char* name, std::vector<uint16_t> fields, bool unique) {
    TIndexDescImage index{};
    SetIndexDescName(index.data(), name);
    index[kIdxDescUniqueOfs] = unique ? 1 : 0;
    index[kIdxDescFieldCountOfs] = static_cast<uint8_t>(fields.size());
    for (size_t i = 0; i < fields.size(); ++i) SetIndexDescWord(index.data(), kIdxDescFieldNumbersOfs + 2 * i, fields[i]);
    return index;
}

// The table: [ID, Name string(10), Code int32, Notes memo], primary on ID, unique (Name, Code),
// full-text over Notes; 12 records with memos of one to three blocks.
struct Fixture {
    Fixture() {
        char pattern[] = "/tmp/repairfuzzXXXXXX";
        if (mkdtemp(pattern) == nullptr) abort();
        Folder = std::string(pattern) + "/";
        Directory = Session.OpenDirectory("fuzz", Folder);
        std::vector<TFieldDescImage> fields = {Field(1, "ID", ftInt32, fstAutoInc, 0), Field(2, "Name", ftString, 0, 10),
                                               Field(3, "Code", ftInt32, 0, 0), Field(4, "Notes", ftBlob, fstMemo, 0)};
        std::vector<TIndexDescImage> indexes(kFullTextIndex + 1);
        indexes[0] = Index("", {1}, true);
        indexes[1] = Index("NameCode", {2, 3}, true);
        indexes[kFullTextIndex] = Index("Words", {4}, false);
        {
            TDataCursor cursor(Directory);
            cursor.SetTableName("T");
            cursor.SetExclusive(true);
            cursor.CreateTable(0, 0, 1, 0, false, "", "", 512, fields, 1, indexes, false, nullptr, TCharSet{},
                               TCharSet{}, false);
        }
        TDataCursor cursor(Directory);
        cursor.SetTableName("T");
        cursor.SetExclusive(true);
        cursor.Open();
        for (int32_t i = 1; i <= 12; ++i) {
            std::vector<uint8_t> record(cursor.GetRecordSize(), 0);
            const std::string name = "N" + std::to_string(i % 5);
            cursor.PutField(2, record.data(), false, false, name.c_str());
            cursor.PutField(3, record.data(), false, false, &i);
            std::string notes;
            while (notes.size() < static_cast<size_t>(200 * (i % 3 + 1) + 100)) notes += " word" + std::to_string(i);
            int64_t size = 0;
            cursor.OpenBlob(4, record.data(), TBlobBuffer::omWrite, false, true, size);
            cursor.PutBlob(4, record.data(), 0, notes.data(), static_cast<int64_t>(notes.size()), false);
            cursor.AppendRecord(record.data(), false);
        }
        cursor.Close(false);
        for (int f = 0; f < 3; ++f) Files[f] = ReadAll(Folder + "T" + kExtensions[f]);
    }

    std::string Folder;
    TDataSession Session;
    TDataDirectory* Directory = nullptr;
    std::vector<uint8_t> Files[3];
};

struct Log {
    bool Unfixable = false;
};

void Note(void* owner, TDataCursor*, const std::string& line) {
    if (line.find("cannot be fixed") != std::string::npos) static_cast<Log*>(owner)->Unfixable = true;
}

bool Run(Fixture& fixture, bool verifyOnly, Log& log) {
    TDataCursor cursor(fixture.Directory);
    cursor.SetTableName("T");
    cursor.SetExclusive(true);
    cursor.SetLogHandler(&log, Note);
    return cursor.VerifyOrRepairTable(verifyOnly, false, false, true, false);
}

Fixture& TheFixture() {
    return fuzzing::LastingFixture<Fixture>();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Fixture& fixture = TheFixture();
    std::vector<uint8_t> files[3] = {fixture.Files[0], fixture.Files[1], fixture.Files[2]};
    for (size_t at = 0; at + 6 <= size && at < 6 * 64; at += 6) {
        std::vector<uint8_t>& file = files[data[at] % 3];
        uint32_t offset = 0;
        std::memcpy(&offset, data + at + 1, 4);
        if (file.empty()) continue;
        file[offset % file.size()] ^= data[at + 5] == 0 ? 0xFF : data[at + 5];
    }
    for (int f = 0; f < 3; ++f) WriteAll(fixture.Folder + "T" + kExtensions[f], files[f]);
    // The copies of an earlier repair go, so that every input starts alike.
    for (const char* backup : {"T.DBK", "T.IBK", "T.BBK"}) std::filesystem::remove(fixture.Folder + backup);

    Log first;
    try {
        Run(fixture, true, first);
    } catch (const EKAVORIEngineError&) {
    }
    Log repair;
    try {
        Run(fixture, false, repair);
    } catch (const EKAVORIEngineError&) {
        return 0;
    }
    Log second;
    bool intact = false;
    try {
        intact = Run(fixture, true, second);
    } catch (const EKAVORIEngineError&) {
        abort();
    }
    if (!intact && !repair.Unfixable) abort();
    return 0;
}
