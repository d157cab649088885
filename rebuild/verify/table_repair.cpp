// The table component's repair, built here beside the cursor's verify-and-repair run so that only
// the programs linking this library have it.
#include <memory>
#include <string>

#include "engine/components/session.h"
#include "engine/components/table.h"
#include "engine/core/data_cursor.h"

namespace kavori {

bool TKAVORITable::RepairTable(bool forceIndexRebuild) {
    CheckInactive();
    SetDBFlag(dbfTableMaint, true);
    bool intact = false;
    try {
        TSessionLock lock(EngineSession());
        // The run opens the exclusive cursor itself and closes it again; freeing it closes what an
        // error left open.
        std::unique_ptr<TDataCursor> cursor = OpenMaintenanceCursor(false, true);
        cursor->SetStepProgressHandler(this, DoRepairProgress);
        cursor->SetLogHandler(this, DoRepairLog);
        intact = cursor->VerifyOrRepairTable(false, false, static_cast<bool>(OnRepairProgress),
                                             static_cast<bool>(OnRepairLog), forceIndexRebuild);
    } catch (...) {
        SetDBFlag(dbfTableMaint, false);
        throw;
    }
    SetDBFlag(dbfTableMaint, false);
    return intact;
}

void TKAVORITable::DoRepairProgress(void* owner, TDataCursor*, const std::string& step, uint16_t percentDone) {
    auto* table = static_cast<TKAVORITable*>(owner);
    if (table->OnRepairProgress) table->OnRepairProgress(table, step, percentDone);
}

void TKAVORITable::DoRepairLog(void* owner, TDataCursor*, const std::string& logMessage) {
    auto* table = static_cast<TKAVORITable*>(owner);
    if (table->OnRepairLog) table->OnRepairLog(table, logMessage);
}

}  // namespace kavori
