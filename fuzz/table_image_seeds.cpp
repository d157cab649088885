// Writes the seed corpus of the table image fuzz target: clean tables made through the engine's
// own table creation and record work, each saved as one table image file.
//
//   table_image_seeds <folder>
//
// Seeds: a table of several field types with a primary and a compressed secondary index and a
// memo field; the same table empty; a few hundred records under a two-level secondary index; an
// encrypted table with a memo field and a secondary index.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/data_table.h"
#include "engine/core/engine_session.h"
#include "engine/storage/engine_error.h"
#include "table_image.h"
#include "tests/storage/data_file_support.h"

using namespace kavori;
using namespace kavori::tableimage;
using kavori::testing::LayOut;
using kavori::testing::MakeField;
using kavori::testing::UnitFields;

namespace {

// [ID auto-increment, Name string(12), Qty int32, Small int16, Price float, Day date, Flag
// boolean, Raw bytes(6), Notes memo]; primary index on ID, secondary "ByName" on Name.
TTableDefinition TypesDefinition() {
    TTableDefinition def;
    def.BlobBlockSize = 128;
    def.Fields = {MakeField(1, "ID", ftInt32, fstAutoInc), MakeField(2, "Name", ftString, 0, 12),
                  MakeField(3, "Qty", ftInt32),           MakeField(4, "Small", ftInt16),
                  MakeField(5, "Price", ftFloat),         MakeField(6, "Day", ftDate),
                  MakeField(7, "Flag", ftBoolean),        MakeField(8, "Raw", ftBytes, 0, 6),
                  MakeField(9, "Notes", ftBlob, fstMemo)};
    LayOut(def.Fields);
    def.Indexes = {indextest::MakeDesc("", 5, true, kcNone, {1}),
                   indextest::MakeDesc("ByName", 18, false, kcFull, {2})};
    def.SecondaryIndexCount = 1;
    return def;
}

// [ID, Name string(10), Qty int32] in insertion order, secondary "ByName" on Name, uncompressed.
TTableDefinition ManyDefinition() {
    TTableDefinition def;
    def.Fields = UnitFields();
    def.Indexes = {TIndexDescImage{}, indextest::MakeDesc("ByName", 16, false, kcNone, {2})};
    def.SecondaryIndexCount = 1;
    return def;
}

// [ID, Name, Qty, Notes memo] encrypted, primary index on Qty, secondary "ByName" on Name.
TTableDefinition EncryptedDefinition() {
    TTableDefinition def;
    def.Encrypted = true;
    def.Password = "seed";
    def.BlobBlockSize = 64;
    def.Fields = UnitFields();
    def.Fields.push_back(MakeField(4, "Notes", ftBlob, fstMemo));
    LayOut(def.Fields);
    def.Indexes = {indextest::MakeDesc("", 5, true, kcNone, {3}),
                   indextest::MakeDesc("ByName", 16, false, kcDupByte, {2})};
    def.SecondaryIndexCount = 1;
    return def;
}

bool WriteSeed(const std::string& folder, const std::string& name, const TTableDefinition& definition,
               int records) {
    TDataSession session;
    TDataDirectory* directory = session.OpenDirectory("Memory", "");
    bool written = false;
    try {
        TDataTable* table = nullptr;
        if (directory->CreateTable(kTableName, definition, table, false, true) != 0) throw 0;
        TImageCursor cursor(*table);
        std::vector<uint8_t> blob(300);
        for (size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<uint8_t>('a' + i % 26);
        for (int i = 0; i < records; ++i) {
            const std::span<const uint8_t> bytes(blob.data(), static_cast<size_t>(i % 3) * 150);
            if (AppendRecord(*table, cursor, static_cast<uint32_t>(i + 1), bytes) == 0) throw 0;
        }
        // A free slot and a rewritten BLOB chain in every table with records to spare.
        if (records > 4) {
            if (!DeleteRecord(*table, cursor, 2)) throw 0;
            if (!ModifyRecord(*table, cursor, 3, 500, std::span<const uint8_t>(blob.data(), 200))) throw 0;
        }
        directory->CloseTable(table, false, false, false);
        const std::vector<uint8_t> image = JoinImage(TakeFiles(*directory, kTableName));
        std::ofstream out(folder + "/" + name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
        written = static_cast<bool>(out);
    } catch (const EKAVORIEngineError& e) {
        std::fprintf(stderr, "%s: engine error %u\n", name.c_str(), static_cast<unsigned>(e.ErrorCode));
    } catch (int) {
        std::fprintf(stderr, "%s: refused\n", name.c_str());
    }
    DropFiles(*directory, kTableName);
    session.CloseDirectory(directory);
    return written;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    bool ok = WriteSeed(folder, "types", TypesDefinition(), 8);
    ok = WriteSeed(folder, "empty", TypesDefinition(), 0) && ok;
    ok = WriteSeed(folder, "many", ManyDefinition(), 300) && ok;
    ok = WriteSeed(folder, "encrypted", EncryptedDefinition(), 6) && ok;
    return ok ? 0 : 1;
}
