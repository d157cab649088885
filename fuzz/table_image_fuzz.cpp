// Fuzz target for opening and using a table whose files come from outside.
//
// Input: a table image (table_image.h): the data, index and BLOB files of one table. They become
// the files of an in-memory table, which is opened through the shared-table layer and checked;
// every record is read, every index walked from its first key to its last (each key's record
// read too), every BLOB loaded; then a few records are appended, modified and deleted with their
// keys and BLOBs, and the table is closed, writing its buffers. Engine errors are the only
// refusals allowed: a step that raises one ends, and the next step runs (a failed change ends
// the changes). Anything else - another exception, a sanitizer report, a hang or an allocation
// beyond what the files can hold - is a finding. Every loop is bounded by the image's size.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <unordered_set>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/data_table.h"
#include "engine/core/engine_session.h"
#include "engine/storage/engine_error.h"
#include "table_image.h"

using namespace kavori;
using namespace kavori::tableimage;

namespace {

// Runs a step; an engine error ends it. True when it ran through.
bool Step(const std::function<void()>& step) {
    try {
        step();
        return true;
    } catch (const EKAVORIEngineError&) {
        return false;
    }
}

void UseTable(TDataTable& table, const TTableImage& image) {
    TImageCursor cursor(table);
    if (!Step([&] {
            table.CheckVersions();
            table.CheckHeaders();
        }))
        return;

    // Records: never more than the data file holds.
    const int32_t recordSize = std::max<int32_t>(table.GetRecordSize(), 1);
    const int32_t recordLimit = static_cast<int32_t>(image.Files[0].size()) / recordSize + 1;
    const int32_t physical = table.GetPhysicalRecordCount();
    const int32_t records = std::min(physical, recordLimit);
    std::unordered_set<int32_t> loaded;
    int64_t blobBudget = 4 * static_cast<int64_t>(image.Files[2].size()) + 65536;
    for (int32_t n = 1; n <= records; ++n) {
        Step([&] {
            TPinnedRecord record(table);
            if (!table.GetRecord(&cursor, n, true, false, true, record.Record)) return;
            if (!record->GetDeletedFlag()) LoadRecordBlobs(table, cursor, *record.Record, loaded, blobBudget);
        });
    }

    // Indexes, first key to last along the leaves. Each key's record is read as a cursor on the
    // index reads it, whatever number the key links to.
    const auto readLinked = [&](const uint8_t*, int32_t link) {
        TPinnedRecord record(table);
        table.GetRecord(&cursor, link, false, true, true, record.Record);
        return true;
    };
    std::vector<uint8_t> slots = KeyedSlots(table);
    for (uint8_t slot : {kSysDeletedSlot, kSysTextSlot}) {
        if (table.IndexFile().GetRootPageNo(slot) != 0) slots.push_back(slot);
    }
    for (uint8_t slot : slots) {
        Step([&] {
            cursor.Slot = slot;
            table.IndexFile().WalkKeys(cursor, nullptr, readLinked);
        });
    }

    // A few changes, with keys and a BLOB.
    static const uint8_t kBlob[600] = {'f', 'u', 'z', 'z'};
    const std::span<const uint8_t> small(kBlob, 40);
    const std::span<const uint8_t> large(kBlob, sizeof kBlob);
    bool changing = true;
    int32_t appended[3] = {};
    for (int i = 0; i < 3 && changing; ++i) {
        changing = Step([&] { appended[i] = AppendRecord(table, cursor, 1000u + static_cast<uint32_t>(i), i ? small : large); });
    }
    const int32_t firstOld = records > 0 ? 1 : 0;
    const int32_t lastOld = records;
    const int32_t modify[2] = {firstOld, appended[1]};
    for (int32_t recordNo : modify) {
        if (changing && recordNo > 0)
            changing = Step([&] { ModifyRecord(table, cursor, recordNo, 2000u + static_cast<uint32_t>(recordNo), large); });
    }
    const int32_t remove[2] = {lastOld, appended[0]};
    for (int32_t recordNo : remove) {
        if (changing && recordNo > 0) changing = Step([&] { DeleteRecord(table, cursor, recordNo); });
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const TTableImage image = SplitImage(data, size);
    {
        TDataSession session;
        TDataDirectory* directory = session.OpenDirectory("Memory", "");
        PutFiles(*directory, kTableName, image);
        TDataTable* table = nullptr;
        if (Step([&] { directory->OpenTable(kTableName, table, true, false, true, false, false, false); }) &&
            table != nullptr) {
            UseTable(*table, image);
            Step([&] { directory->CloseTable(table, false, false, false); });
        }
        session.CloseDirectory(directory);
    }
    // With the session gone nothing holds the files any more.
    TDataSession session;
    TDataDirectory* directory = session.OpenDirectory("Memory", "");
    if (!DropFiles(*directory, kTableName)) __builtin_trap();
    session.CloseDirectory(directory);
    return 0;
}
