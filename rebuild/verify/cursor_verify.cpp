// The verify-and-repair driver of the cursor: header checks, the record pass (record ids, keys,
// BLOB references and chains, full-text words), the index rebuild and the auto-increment value.
#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/char_sets.h"
#include "engine/core/cursor_descs.h"
#include "engine/core/data_cursor.h"
#include "engine/core/data_table.h"
#include "engine/core/engine_session.h"
#include "engine/core/first_failure.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/field_keys.h"
#include "engine/storage/file_layer.h"
#include "platform/rtl/dates.h"
#include "rebuild/verify/verify_names.h"

namespace kavori {

namespace {

using TRecordRef = TPinnedRef<TDataFile, TRecord, &TDataFile::ReleaseRecord>;

// BLOB slot of a record: null byte, first block, BLOB id.
constexpr size_t kSlotFirstBlockOfs = 1;
constexpr size_t kSlotBlobIdOfs = 5;

// A descriptor that verify mode reported but left as it was may place the slot past the record.
bool SlotInsideRecord(const uint8_t* desc, size_t recordSize) {
    return cursordesc::FieldOffset(desc) + kSlotBlobIdOfs + 4 <= recordSize;
}

std::string LogTime(const std::string& format) {
    const rtl::TDateTime now = rtl::Now();
    std::tm tm{};
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, msec = 0;
    rtl::DecodeDate(now, year, month, day);
    rtl::DecodeTime(now, hour, minute, second, msec);
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_wday = rtl::DayOfWeek(now) - 1;
    char text[128] = {};
    const size_t length = std::strftime(text, sizeof text, format.c_str(), &tm);
    return std::string(text, length);
}

uint16_t LastErrorCode(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const EKAVORIEngineError& e) {
        return e.ErrorCode;
    } catch (...) {
    }
    return GetLastEngineErrorCode();
}

int32_t DecodeSortKeyInt(const uint8_t* key) {
    const uint32_t value = uint32_t{key[0]} << 24 | uint32_t{key[1]} << 16 | uint32_t{key[2]} << 8 | key[3];
    return static_cast<int32_t>(value ^ 0x80000000u);
}

}  // namespace

// ---- Handlers and relays ----------------------------------------------------------------------------

void TDataCursor::SetStepProgressHandler(void* owner, TStepProgressFunction routine) {
    StepProgressCallback.Owner = routine != nullptr ? owner : nullptr;
    StepProgressCallback.Func = routine;
}

void TDataCursor::SetLogHandler(void* owner, TLogMessageFunction routine) {
    LogMessageCallback.Owner = routine != nullptr ? owner : nullptr;
    LogMessageCallback.Func = routine;
}

void TDataCursor::VerifyHeaders(bool verifyOnly, bool& dataOk, bool& indexOk, bool& blobOk) {
    assert(SharedTable != nullptr);
    const TVerifyLog log = [this](const std::string& line) { DoLogMessage(line); };
    TDataFile& data = SharedTable->DataFile();
    // The open left the BLOB file closed for a block size the checks do not take (the data header
    // check reports one that no file could have and takes the size the BLOB file's blocks fit).
    bool blockSizeUnchecked = !IsUsableBlobBlockSize(LoadLE<int32_t>(&data.HeaderImage()[dhBlobBlockSize])) ||
                              data.GetBlobBlockSize() < kMinCheckedBlobBlockSize;
    // A header that counted no BLOB fields left the BLOB file unopened.
    bool blobFileOpened = data.GetBlobFieldCount() > 0;
    bool unfixable = false;
    const int32_t storedBlockSize = LoadLE<int32_t>(&data.HeaderImage()[dhBlobBlockSize]);
    dataOk = data.VerifyOrRepair(log, verifyOnly, &unfixable);
    // A layout that fits the file neither as stored nor as recomputed stops the repair: nothing
    // of the table is changed then.
    const bool checkOnly = verifyOnly || unfixable;
    indexOk = SharedTable->IndexFile().VerifyOrRepair(log, checkOnly);
    blobOk = true;
    if (data.GetBlobFieldCount() == 0) {
        HeaderRepairStopped = unfixable;
        return;
    }
    TBlobFile& blobs = SharedTable->BlobFile();
    // A usable size the BLOB file's blocks do not fit was mended by the data header check: the file
    // the open made with it is read again with the size taken.
    const bool blockSizeMended = !checkOnly && LoadLE<int32_t>(&data.HeaderImage()[dhBlobBlockSize]) != storedBlockSize;
    if (blockSizeMended && !blockSizeUnchecked && blobFileOpened) blobs.Close();
    if ((blockSizeUnchecked || !blobFileOpened || blockSizeMended) && !checkOnly &&
        data.GetBlobBlockSize() >= kMinCheckedBlobBlockSize) {
        // The BLOB file is opened with the size taken, so that this pass checks its header and
        // follows the records' BLOBs in it instead of clearing every reference. A header repaired
        // to count its BLOB fields again has its BLOB file checked here too: the table opened
        // again after the repair does not check that file's header.
        blobs.SetBlockSize(data.GetBlobBlockSize());
        try {
            blobs.Open();
        } catch (const EKAVORIEngineError& e) {
            // Missing or without a header: made anew below.
            if (e.ErrorCode != KAVORI_OSENOENT && e.ErrorCode != KAVORI_HEADERCORRUPT) throw;
        }
        blockSizeUnchecked = false;
        blobFileOpened = true;
    }
    if (blockSizeUnchecked) {
        blobOk = false;
    } else if (SharedTable->BlobFileInUse()) {
        blobOk = blobs.VerifyHeader(log, checkOnly);
    } else if (blobFileOpened) {
        // Or it left it closed for a file missing or without a header: that one is made anew.
        blobOk = false;
        const std::string fixed = checkOnly ? "" : ", error fixed";
        log((blobs.FileExists() ? "Invalid BLOB file header in " : "Missing BLOB file ") + blobs.FileName + fixed);
        if (!checkOnly) {
            // An empty BLOB file: the record pass then clears every reference into it.
            blobs.SetBlockSize(data.GetBlobBlockSize());
            blobs.CreateFile();
        }
    }
    HeaderRepairStopped = unfixable;
}

void TDataCursor::ClearIndexes() {
    assert(SharedTable != nullptr);
    SharedTable->IndexFile().Empty();
}

bool TDataCursor::VerifyBlobChain(bool verifyOnly, int32_t& firstBlock, bool restampIds, int32_t recordNo,
                                  int32_t blobId, std::vector<bool>* held) {
    assert(SharedTable != nullptr);
    if (!SharedTable->BlobFileInUse()) return true;
    const TVerifyLog log = [this](const std::string& line) { DoLogMessage(line); };
    return SharedTable->BlobFile().VerifyOrRepair(log, verifyOnly, firstBlock, restampIds, recordNo, blobId, held);
}

bool TDataCursor::KeyExistsForRecord(const uint8_t* key, int32_t recordNo) {
    assert(SharedTable != nullptr);
    int32_t link = 0;
    if (SharedTable->IndexFile().FindKey(*this, key, &link) != TDescent::Done) return false;
    return link == recordNo;
}

bool TDataCursor::VerifyTextWords(uint16_t fieldNo, std::string_view text, int32_t recordId, int32_t recordNo) {
    TTextWordList words;
    SplitTextWords(text, words, false);
    uint8_t key[kKeyBufferSize] = {};
    for (const std::string& word : words.Words.Items()) {
        if (StopWords.IndexOf(word) >= 0) continue;
        std::memset(key, 0, sizeof key);
        BuildTextIndexKey(fieldNo, word, recordId, key);
        if (!KeyExistsForRecord(key, recordNo)) return false;
    }
    return true;
}

bool TDataCursor::VerifyTextIndexWords(uint8_t* record) {
    const std::vector<uint16_t> fields = TextIndexFields();
    if (fields.empty()) return true;
    SelectIndex(kFullTextIndex);
    const int32_t recordId = GetRecordId(record);
    const int32_t recordNo = GetBufferRecordNumber(record);
    for (const uint16_t fieldNo : fields) {
        TFieldDescImage desc{};
        if (!FindTableFieldDesc(fieldNo, desc.data())) continue;
        const uint16_t offset = cursordesc::FieldOffset(desc.data());
        if (desc[kFieldDescTypeOfs] == ftString) {
            if (record[offset] == 0) continue;
            const char* text = reinterpret_cast<const char*>(record + offset + 1);
            const size_t length = strnlen(text, desc[kFieldDescPhysSizeOfs]);
            if (!VerifyTextWords(fieldNo, std::string_view(text, length), recordId, recordNo)) return false;
        } else if (desc[kFieldDescTypeOfs] == ftBlob && desc[kFieldDescSubTypeOfs] == fstMemo &&
                   SharedTable->BlobFileInUse()) {
            // (A header that counts no BLOB fields leaves the BLOB file closed: the header
            // check reports that.)
            const std::string text = ReadBlobValue(fieldNo, record);
            SelectIndex(kFullTextIndex);
            if (!VerifyTextWords(fieldNo, text, recordId, recordNo)) return false;
        }
    }
    return true;
}

// ---- The driver ---------------------------------------------------------------------------------------

namespace {

// What one run knows: the answer, the header and index states and the record counts.
struct TRunState {
    bool Result = true;
    bool IndexesValid = true;
    int32_t Active = 0;
    int32_t HighestId = 0;
};

}  // namespace

bool TDataCursor::VerifyOrRepairTable(bool verifyOnly, bool restampBlobIds, bool progressHandler, bool logHandler,
                                      bool forceIndexRebuild) {
    CheckClosed();
    CheckExclusive();
    if (!verifyOnly) CheckWritable();
    if (IsRemote()) {
        return RemoteRepairTable(verifyOnly, restampBlobIds, progressHandler, logHandler, forceIndexRebuild);
    }
    // A repair that will change more than the index pages first keeps copies of the three files:
    // a verification that logs nothing tells. Its progress is reported, so a window showing it
    // keeps drawing while a big table is read twice.
    bool copyFirst = false;
    const TCallbackPair<TLogMessageFunction> log = LogMessageCallback;
    const TCallbackPair<TStepProgressFunction> progress = StepProgressCallback;
    if (!verifyOnly) {
        LogMessageCallback.Clear();
        TFirstFailure failure;
        failure.Run([&] { copyFirst = RunVerifyOrRepair(true, restampBlobIds, false, true); });
        // The silent run's close dropped the handlers (they stay the caller's on failure too).
        LogMessageCallback = log;
        StepProgressCallback = progress;
        failure.Rethrow();
    }
    return RunVerifyOrRepair(verifyOnly, restampBlobIds, forceIndexRebuild, false, copyFirst);
}

namespace {

bool IsBlobField(const uint8_t* desc) { return desc[kFieldDescTypeOfs] == ftBlob; }

// What the note of a repair under way holds (see RunVerifyOrRepair).
constexpr std::string_view kRepairNoteText = "repair\n";

}  // namespace

bool TDataCursor::RunVerifyOrRepair(bool verifyOnly, bool restampBlobIds, bool forceIndexRebuild, bool planning,
                                    bool copyFirst) {
    const std::string mode = verifyOnly ? "Verification" : "Repair";
    bool dataChanges = false;
    TRunState run;
    RepairMode = true;
    HeaderRepairStopped = false;
    // The open makes an empty index file for a missing one; a verification takes it away again,
    // leaving the table's files as it found them.
    std::string madeIndexFile;
    auto closeTable = [&](bool discard) {
        Close(discard);
        if (!madeIndexFile.empty()) std::remove(madeIndexFile.c_str());
    };
    // A repair that copied the files first holds a note beside the table (".RPR") from the copies
    // on until it is over. A note no one holds is that of a run that was stopped (its process
    // killed) or failed half way, whose table may be partly mended: its copies are then the only
    // ones of the table as it was, and this run keeps them instead of copying the partly mended
    // files over them.
    THeldNote repairNote;
    try {
        Open();
        if (verifyOnly && !InMemoryOption && SharedTable->WasIndexMissing()) {
            madeIndexFile = SharedTable->IndexFile().FileName;
        }
        // A repair changes nothing of a table one of whose files it cannot write (the open takes
        // a file it may only read read-only).
        if (!verifyOnly) CheckWritable();
        DoLogMessage(mode + " of table " + Name + " started at " + LogTime(LogTimeFormat));
        if (copyFirst) {
            // A copy that fails takes the ones made before it along: nothing is left of the run.
            std::vector<std::string> copies;
            try {
                // A BLOB file the open left closed (its header counted no BLOB fields, or gave a
                // block size the checks do not take) is still checked and mended by the repair
                // when the table has BLOB fields: it is copied as it lies on disk.
                TFileHandler closedBlobs;
                if (!SharedTable->BlobFileInUse() &&
                    std::any_of(SharedTable->Fields().begin(), SharedTable->Fields().end(),
                                [](const TFieldDescImage& d) { return IsBlobField(d.data()); }) &&
                    SharedTable->BlobFile().FileExists()) {
                    closedBlobs.InMemory = InMemoryOption;
                    closedBlobs.FileName = SharedTable->BlobFile().FileName;
                    closedBlobs.Open();
                }
                TFileHandler* files[3] = {&SharedTable->DataFile(), &SharedTable->IndexFile(),
                                          SharedTable->BlobFileInUse() ? &SharedTable->BlobFile()
                                          : closedBlobs.IsOpen         ? &closedBlobs
                                                                       : nullptr};
                const char* extensions[3] = {".DBK", ".IBK", ".BBK"};
                const std::string notePath = verify::WithExtension(SharedTable->DataFile().FileName, ".RPR");
                std::string noteText;
                bool keepCopies =
                    !InMemoryOption && repairNote.TakeOver(notePath, noteText) && noteText == kRepairNoteText;
                for (int f = 0; f < 3 && keepCopies; ++f) {
                    if (files[f] == nullptr) continue;
                    keepCopies = FileExistsShared(verify::WithExtension(files[f]->FileName, extensions[f]), false);
                }
                if (!keepCopies) {
                    repairNote.Remove();
                    for (int f = 0; f < 3; ++f) {
                        if (files[f] == nullptr) continue;
                        copies.push_back(verify::WithExtension(files[f]->FileName, extensions[f]));
                        files[f]->CopyToFile(copies.back());
                    }
                    // Without its note (a folder that takes no new file) the run goes on as before
                    // there were notes.
                    if (!InMemoryOption) repairNote.Write(notePath, kRepairNoteText);
                }
            } catch (...) {
                if (!InMemoryOption) {
                    for (const std::string& copy : copies) std::remove(copy.c_str());
                }
                throw;
            }
        }

        // Headers. The repair of the data header empties the chain of deleted records, which the
        // record pass makes anew: its head is taken first.
        DoStepProgress(verifyOnly ? "Verifying headers" : "Repairing headers", 0);
        const int32_t firstFree = LoadLE<int32_t>(SharedTable->DataFile().HeaderImage().data() + dhFirstFree);
        bool dataOk = true, indexOk = true, blobOk = true;
        VerifyHeaders(verifyOnly, dataOk, indexOk, blobOk);
        run.Result = dataOk && indexOk && blobOk;
        run.IndexesValid = indexOk;
        dataChanges = !dataOk || !blobOk;
        if (verifyOnly && !LayoutInsideRecord(SharedTable->Fields(), SharedTable->DataFile().GetRecordSize())) {
            HeaderRepairStopped = true;
            run.Result = false;
        }
        if (HeaderRepairStopped) {
            DoLogMessage(mode + " of table " + Name + " completed at " + LogTime(LogTimeFormat));
            closeTable(false);
            repairNote.Remove();
            RepairMode = false;
            return planning ? false : run.Result;
        }
        // The chain of deleted records: from a sound head, each link a deleted record of the file
        // and none reached twice. A bad link makes the next append fail (8962).
        if (dataOk && !FreeRecordChainSound(firstFree)) {
            DoLogMessage(verifyOnly ? "Invalid next free record pointer"
                                    : "Invalid next free record pointer, error fixed");
            run.Result = false;
            dataChanges = true;
        }
        if (!verifyOnly && !run.Result) {
            // The repaired headers and descriptors are written and the table read again with them;
            // closing drops the handlers, which the run keeps.
            const TCallbackPair<TLogMessageFunction> log = LogMessageCallback;
            const TCallbackPair<TStepProgressFunction> progress = StepProgressCallback;
            Close(false);
            LogMessageCallback = log;
            StepProgressCallback = progress;
            Open();
        }

        // Full-text parameters.
        try {
            LoadTextIndexParams();
        } catch (const EKAVORIEngineError&) {
            run.IndexesValid = false;
            run.Result = false;
            if (verifyOnly) {
                DoLogMessage("Invalid or corrupt text indexing parameters in index");
            } else {
                DoLogMessage("Invalid or corrupt text indexing parameters in index, error fixed");
                TLanguageStringList stopWords;
                TCharSet spaceChars{};
                TCharSet includeChars{};
                InitTextIndexDefaults(stopWords, spaceChars, includeChars);
                SetTextIndexParams(&stopWords, spaceChars, includeChars);
                TextParamsLoaded = true;
            }
        }
        DoStepProgress(verifyOnly ? "Verifying headers" : "Repairing headers", 100);

        TDataFile& data = SharedTable->DataFile();
        // The slots the file holds: a verification leaves a wrong count in the header.
        const int32_t slots = data.GetRecordSize() == 0
                                  ? 0
                                  : static_cast<int32_t>(std::min<int64_t>(
                                        GetPhysicalRecordTotal(),
                                        std::max<int64_t>(data.GetFileSize() - data.GetDataStart(), 0) /
                                            data.GetRecordSize()));
        const uint8_t secondaryCount = GetIndexCount();
        const bool hasPrimary = !HasNoPrimaryIndex();
        const bool blobChecks = SharedTable->BlobFileInUse() &&
                                !(data.GetBlobBlockSize() != 0 && data.GetBlobBlockSize() < kMinCheckedBlobBlockSize);
        const int32_t blockCount = blobChecks ? SharedTable->BlobFile().GetBlockCount() : 0;
        std::vector<TFieldDescImage> blobFields;
        // Blocks that no BLOB holds go back to the free chain only when every BLOB was walked.
        bool everyBlobSeen = blobChecks;
        for (const TFieldDescImage& d : SharedTable->Fields()) {
            if (!IsBlobField(d.data())) continue;
            if (SlotInsideRecord(d.data(), data.GetRecordSize()))
                blobFields.push_back(d);
            else
                everyBlobSeen = false;
        }
        // Reading ahead goes by the header's count, which only a repair has set right.
        const bool readAhead = slots == GetPhysicalRecordTotal();
        auto fetch = [&](int32_t recordNo, TRecordRef& ref) {
            TRecord* r = nullptr;
            SharedTable->GetRecord(this, recordNo, readAhead, false, true, r);
            ref.Reset(r);
            return r;
        };

        // Record ids are settled before the record pass: an id that is 0 or held by an earlier
        // record is given back the id the old record status index links to the slot, when no
        // record holds it, else a new one above every id.
        std::map<int32_t, int32_t> statusIds;  // slot -> id the old index links it to (active)
        std::map<int32_t, int32_t> statusSlots;  // id -> slot
        // The record status index holds one key for every slot and none for a slot the file no
        // longer has (a record file cut short leaves them behind).
        int64_t statusKeys = 0;
        bool statusLinksInFile = true;
        try {
            SelectIndex(kRecordStatusIndex);
            SharedTable->IndexFile().WalkKeys(*this, nullptr, [&](const uint8_t* key, int32_t link) {
                ++statusKeys;
                if (link < 1 || link > slots) statusLinksInFile = false;
                if (key[0] == 0) {
                    const int32_t id = DecodeSortKeyInt(key + 1);
                    statusIds[link] = id;
                    statusSlots[id] = link;
                }
                return true;
            });
        } catch (const EKAVORIEngineError&) {
            statusIds.clear();
            statusSlots.clear();
            statusLinksInFile = false;
        }
        if (!statusLinksInFile || statusKeys != slots) run.IndexesValid = false;
        std::map<int32_t, std::vector<int32_t>> slotsById;
        for (int32_t n = 1; n <= slots; ++n) {
            TRecordRef ref(data);
            try {
                const TRecord* r = fetch(n, ref);
                const int32_t id = r->GetRecordId();
                run.HighestId = std::max(run.HighestId, id);
                if (!r->GetDeletedFlag()) slotsById[id].push_back(n);
            } catch (const EKAVORIEngineError&) {
            }
        }
        const int32_t lastAutoInc = data.GetLastAutoIncValue();
        if (!verifyOnly && lastAutoInc < run.HighestId) data.SetLastAutoIncValue(run.HighestId);
        int32_t plannedId = std::max(lastAutoInc, run.HighestId);
        std::map<int32_t, int32_t> newIds;  // slot -> the id it takes
        std::set<int32_t> taken;
        for (const auto& [id, holders] : slotsById) {
            if (id != 0) taken.insert(id);
        }
        for (const auto& [id, holders] : slotsById) {
            int32_t keeper = 0;
            if (id != 0) {
                const auto linked = statusSlots.find(id);
                keeper = linked != statusSlots.end() &&
                                 std::find(holders.begin(), holders.end(), linked->second) != holders.end()
                             ? linked->second
                             : holders.front();
            }
            for (const int32_t slot : holders) {
                if (slot == keeper) continue;
                const auto linked = statusIds.find(slot);
                if (linked != statusIds.end() && linked->second > 0 && taken.count(linked->second) == 0) {
                    newIds[slot] = linked->second;
                    taken.insert(linked->second);
                } else {
                    newIds[slot] = verifyOnly ? ++plannedId : 0;
                }
            }
        }

        // The record pass.
        std::vector<bool> activeSlots(static_cast<size_t>(slots) + 1, false);
        // Blocks past the file's end are never held: a damaged header count sizes no bitmap.
        std::vector<bool> heldBlocks(
            static_cast<size_t>(blobChecks ? SharedTable->BlobFile().GetWholeBlockCount() : 0) + 1, false);
        const uint16_t interval = GetProgressInterval();
        const std::string recordStep = verifyOnly ? "Verifying record and BLOB data" : "Repairing record and BLOB data";
        uint16_t reported = 0;
        uint8_t key[kKeyBufferSize] = {};
        auto keyExists = [&](uint8_t indexNo, const uint8_t* image, int32_t n) {
            SelectIndex(indexNo);
            std::memset(key, 0, sizeof key);
            if (indexNo == kRecordStatusIndex)
                BuildRecordIdKey(image, key, image);
            else
                BuildKey(image, key, image);
            return KeyExistsForRecord(key, n);
        };
        auto clearSlot = [&](TRecord* r, const uint8_t* desc) {
            std::memset(r->GetBuffer() + cursordesc::FieldOffset(desc), 0, kSlotBlobIdOfs + 4);
            r->MarkModified();
        };
        for (int32_t n = 1; n <= slots; ++n) {
            TRecordRef ref(data);
            try {
                TRecord* r = fetch(n, ref);
                uint8_t* image = r->GetBuffer();
                const std::string recordText = "physical record # " + std::to_string(n);
                const auto renumber = newIds.find(n);
                if (renumber != newIds.end()) {
                    DoLogMessage("Logical record ID for " + recordText + " is invalid" +
                                 (verifyOnly ? "" : ", error fixed"));
                    run.Result = false;
                    dataChanges = true;
                    if (!verifyOnly) {
                        r->SetRecordId(renumber->second != 0 ? renumber->second : data.NextAutoIncValue());
                        r->MarkModified();
                    }
                }
                auto badBlob = [&] {
                    DoLogMessage("Invalid BLOB offset into BLOB file for " + recordText +
                                 (verifyOnly ? "" : ", error fixed"));
                    run.Result = false;
                    dataChanges = true;
                };
                if (r->GetDeletedFlag()) {
                    if (run.IndexesValid) {
                        try {
                            bool stale = hasPrimary && keyExists(0, image, n);
                            for (uint8_t i = 1; i <= secondaryCount && !stale; ++i) stale = keyExists(i, image, n);
                            if (stale || !keyExists(kRecordStatusIndex, image, n)) run.IndexesValid = false;
                        } catch (const EKAVORIEngineError&) {
                            run.IndexesValid = false;
                        }
                    }
                    if (!verifyOnly) {
                        r->SetDeletedFlag(false);
                        data.FreeRecord(r);
                        r->MarkModified();
                    }
                    for (const TFieldDescImage& d : blobFields) {
                        if (LoadLE<int32_t>(image + cursordesc::FieldOffset(d.data()) + kSlotFirstBlockOfs) == 0) continue;
                        badBlob();
                        if (!verifyOnly) clearSlot(r, d.data());
                    }
                } else {
                    ++run.Active;
                    activeSlots[static_cast<size_t>(n)] = true;
                    if (run.IndexesValid) {
                        try {
                            bool present = !hasPrimary || keyExists(0, image, n);
                            for (uint8_t i = 1; i <= secondaryCount && present; ++i) present = keyExists(i, image, n);
                            if (!present || !keyExists(kRecordStatusIndex, image, n)) run.IndexesValid = false;
                        } catch (const EKAVORIEngineError&) {
                            run.IndexesValid = false;
                        }
                    }
                    for (const TFieldDescImage& d : blobFields) {
                        if (!blobChecks) break;
                        const uint16_t offset = cursordesc::FieldOffset(d.data());
                        int32_t first = LoadLE<int32_t>(image + offset + kSlotFirstBlockOfs);
                        if (image[offset] == 0) {
                            if (first == 0) continue;
                            badBlob();
                            if (!verifyOnly) clearSlot(r, d.data());
                            continue;
                        }
                        if (first < 1 || first > blockCount) {
                            badBlob();
                            if (!verifyOnly) clearSlot(r, d.data());
                            continue;
                        }
                        const int32_t blobId = LoadLE<int32_t>(image + offset + kSlotBlobIdOfs);
                        if (!VerifyBlobChain(verifyOnly, first, restampBlobIds, n, blobId, &heldBlocks)) {
                            run.Result = false;
                            dataChanges = true;
                        }
                        if (!verifyOnly && first != LoadLE<int32_t>(image + offset + kSlotFirstBlockOfs)) {
                            // A slot without blocks is a NULL field.
                            if (first == 0) clearSlot(r, d.data());
                            StoreLE<int32_t>(image + offset + kSlotFirstBlockOfs, first);
                            r->MarkModified();
                        }
                    }
                    if (run.IndexesValid) {
                        try {
                            if (!VerifyTextIndexWords(image)) run.IndexesValid = false;
                        } catch (const EKAVORIEngineError&) {
                            run.IndexesValid = false;
                        }
                    }
                }
            } catch (...) {
                everyBlobSeen = false;
                const uint16_t code = LastErrorCode(std::current_exception());
                DoLogMessage("Unexpected error " + std::to_string(code) + " during " +
                             (verifyOnly ? "verification" : "repair") + " for physical record # " +
                             std::to_string(n) + ", continuing with " + (verifyOnly ? "verification" : "repair"));
                run.Result = false;
            }
            const auto percent = static_cast<uint16_t>(int64_t{n} * 100 / slots);
            if (percent >= reported + interval) {
                DoStepProgress(recordStep, percent);
                reported = percent;
            }
        }
        if (GetTableRecordCount() != run.Active) run.IndexesValid = false;
        // Each user index holds one key for every active record and nothing else (a key too many,
        // from a leaf's damaged count or a stray link, is found by no record's look-up and gives a
        // row twice, a deleted row or no row), and its branch pages' key counts number the keys as
        // the leaves hold them (else a read by position lands on another record).
        TIndexFile& indexFile = SharedTable->IndexFile();
        std::vector<int32_t> links;
        for (int i = hasPrimary ? 0 : 1; i <= secondaryCount && run.IndexesValid; ++i) {
            bool sound = true;
            links.clear();
            try {
                SelectIndex(static_cast<uint8_t>(i));
                indexFile.WalkKeys(*this, nullptr, [&](const uint8_t*, int32_t link) {
                    links.push_back(link);
                    sound = link >= 1 && link <= slots && activeSlots[static_cast<size_t>(link)];
                    return sound;
                });
                const auto keys = static_cast<int64_t>(links.size());
                sound = sound && keys == run.Active;
                // Asked past the last key, the descent stops at the last key the counts know.
                for (int64_t k = 1; sound && keys > 0 && k <= keys + 1; ++k) {
                    TPage* leaf = nullptr;
                    int32_t position = 0;
                    int64_t before = 0;
                    const TDescent found = indexFile.FindLeafAt(*this, k, leaf, position, before);
                    TPageRef held(indexFile);
                    held.Reset(leaf);
                    const int64_t wanted = std::min(k, keys);
                    sound = found == TDescent::Done && before + 1 == wanted &&
                            leaf->GetEntryLink(position) == links[static_cast<size_t>(wanted - 1)];
                }
            } catch (const EKAVORIEngineError&) {
                sound = false;
            }
            if (!sound) run.IndexesValid = false;
        }
        // The free chain must not lead into a BLOB, back into itself or out of the file.
        if (blobChecks) {
            const TVerifyLog log = [this](const std::string& line) { DoLogMessage(line); };
            if (!SharedTable->BlobFile().VerifyFreeChain(log, verifyOnly, heldBlocks, everyBlobSeen)) {
                run.Result = false;
                dataChanges = true;
            }
        }

        // The indexes.
        if (forceIndexRebuild || !run.IndexesValid) {
            if (planning) {
                // Keys that cannot even be built (a damaged index description) may lose records
                // too: the files are copied then.
                try {
                    if (HasDuplicateUniqueKeys(slots, readAhead)) dataChanges = true;
                } catch (const EKAVORIEngineError&) {
                    dataChanges = true;
                }
            } else if (verifyOnly) {
                if (!forceIndexRebuild) DoLogMessage("Indexes do not match record data and are invalid");
            } else {
                if (!forceIndexRebuild) {
                    DoLogMessage("Indexes do not match record data and are invalid, starting to fix indexes");
                }
                RebuildIndexesFromRecords(forceIndexRebuild, run.Result);
            }
            if (!run.IndexesValid) run.Result = false;
        }

        if (lastAutoInc < run.HighestId) {
            DoLogMessage(std::string("Invalid next available record ID (auto-increment)") +
                         (verifyOnly ? "" : ", error fixed"));
            run.Result = false;
            dataChanges = true;
        }
        // Ids are kept, so a largest id at the top of the range leaves no id for an append.
        if (std::max(lastAutoInc, run.HighestId) == std::numeric_limits<int32_t>::max()) {
            DoLogMessage("Warning: record ID " + std::to_string(std::numeric_limits<int32_t>::max()) +
                         " is in use, no record can be appended");
        }
        DoLogMessage(mode + " of table " + Name + " completed at " + LogTime(LogTimeFormat));
        closeTable(false);
        repairNote.Remove();
    } catch (...) {
        TFirstFailure closing;
        closing.Run([&] { closeTable(true); });
        RepairMode = false;
        throw;
    }
    RepairMode = false;
    return planning ? dataChanges : run.Result;
}

bool TDataCursor::FreeRecordChainSound(int32_t head) {
    TDataFile& data = SharedTable->DataFile();
    const int32_t next = data.GetNextRecordNo();
    if (head == 0 || head == next || SharedTable->KeepsInsertionOrder()) return true;
    std::set<int32_t> reached;
    try {
        for (int32_t slot = head; slot != 0;) {
            if (slot < 1 || slot >= next || !reached.insert(slot).second) return false;
            TRecordRef ref(data);
            TRecord* r = nullptr;
            SharedTable->GetRecord(this, slot, false, false, true, r);
            ref.Reset(r);
            if (!r->GetDeletedFlag()) return false;
            slot = r->GetNextFree();
        }
    } catch (const EKAVORIEngineError&) {
        return false;
    }
    return true;
}

bool TDataCursor::HasDuplicateUniqueKeys(int32_t slots, bool readAhead) {
    std::vector<uint8_t> unique;
    if (!HasNoPrimaryIndex()) unique.push_back(0);
    for (uint8_t i = 1; i <= GetIndexCount(); ++i) {
        if (SharedTable->IndexFile().Descriptor(i)[kIdxDescUniqueOfs] != 0) unique.push_back(i);
    }
    std::vector<std::set<std::string>> seen(unique.size());
    std::set<int32_t> freeSlotIds;
    uint8_t key[kKeyBufferSize] = {};
    for (int32_t n = 1; n <= slots; ++n) {
        TRecordRef ref(SharedTable->DataFile());
        TRecord* r = nullptr;
        try {
            SharedTable->GetRecord(this, n, readAhead, false, true, r);
        } catch (const EKAVORIEngineError&) {
            continue;
        }
        ref.Reset(r);
        if (r->GetDeletedFlag()) {
            if (!freeSlotIds.insert(r->GetRecordId()).second) return true;
            continue;
        }
        for (size_t k = 0; k < unique.size(); ++k) {
            SelectIndex(unique[k]);
            // A damaged description whose key cannot be built may lose records as well.
            if (GetKeyLength() > sizeof key) return true;
            std::memset(key, 0, sizeof key);
            BuildKey(r->GetBuffer(), key, r->GetBuffer());
            if (!seen[k].emplace(reinterpret_cast<const char*>(key), GetKeyLength()).second) return true;
        }
    }
    return false;
}

void TDataCursor::RebuildIndexesFromRecords(bool forced, bool& result) {
    // The full-text parameters go back into the emptied index file at close.
    TextParamsChanged = true;
    ClearIndexes();
    TDataFile& data = SharedTable->DataFile();
    const int32_t slots = GetPhysicalRecordTotal();
    const bool hasPrimary = !HasNoPrimaryIndex();
    const uint8_t secondaryCount = GetIndexCount();
    std::vector<uint8_t> indexes;
    if (hasPrimary) indexes.push_back(0);
    for (uint8_t i = 1; i <= secondaryCount; ++i) indexes.push_back(i);
    std::vector<std::array<uint8_t, kKeyBufferSize>> keys(indexes.size());
    uint8_t statusKey[kKeyBufferSize] = {};
    const uint16_t interval = GetProgressInterval();
    const std::string step = forced ? "Rebuilding indexes" : "Repairing indexes";
    uint16_t reported = 0;
    int32_t active = 0;
    auto addStatusKey = [&](const uint8_t* image, int32_t n) {
        SelectIndex(kRecordStatusIndex);
        std::memset(statusKey, 0, sizeof statusKey);
        BuildRecordIdKey(image, statusKey, image);
        AddKey(statusKey, n);
    };
    for (int32_t n = 1; n <= slots; ++n) {
        TRecordRef ref(data);
        try {
            TRecord* r = nullptr;
            SharedTable->GetRecord(this, n, true, false, true, r);
            ref.Reset(r);
            uint8_t* image = r->GetBuffer();
            if (r->GetDeletedFlag()) {
                SelectIndex(kRecordStatusIndex);
                std::memset(statusKey, 0, sizeof statusKey);
                BuildRecordIdKey(image, statusKey, image);
                const int32_t lastId = data.GetLastAutoIncValue();
                if (IsDuplicateKey(statusKey) && lastId < std::numeric_limits<int32_t>::max()) {
                    // Two free slots holding one id would share a status key, and an append that
                    // takes one of them would delete the other's key with its own: this slot takes
                    // a new id above every id.
                    SetRecordId(lastId + 1, image);
                    data.SetLastAutoIncValue(lastId + 1);
                    r->MarkModified();
                    BuildRecordIdKey(image, statusKey, image);
                }
                AddKey(statusKey, n);
            } else {
                try {
                    for (size_t k = 0; k < indexes.size(); ++k) {
                        SelectIndex(indexes[k]);
                        keys[k].fill(0);
                        BuildKey(image, keys[k].data(), image);
                        if (IsDuplicateKey(keys[k].data())) RaiseKeyViolation();
                    }
                    SelectIndex(kRecordStatusIndex);
                    std::memset(statusKey, 0, sizeof statusKey);
                    BuildRecordIdKey(image, statusKey, image);
                    if (IsDuplicateKey(statusKey)) RaiseKeyViolation();
                } catch (const EKAVORIEngineError& e) {
                    if (e.ErrorCode != KAVORI_KEYVIOL) throw;
                    DoLogMessage("Error rebuilding index keys for physical record # " + std::to_string(n) +
                                 ", error fixed but physical record deleted");
                    for (const TFieldDescImage& d : SharedTable->Fields()) {
                        if (d[kFieldDescTypeOfs] != ftBlob || !SharedTable->BlobFileInUse()) continue;
                        if (!SlotInsideRecord(d.data(), GetRecordSize())) continue;
                        uint8_t* slot = image + cursordesc::FieldOffset(d.data());
                        int32_t first = LoadLE<int32_t>(slot + kSlotFirstBlockOfs);
                        if (first > 0) {
                            SharedTable->BlobFile().FreeBlobBlocks(nullptr, first, true, n,
                                                                   LoadLE<int32_t>(slot + kSlotBlobIdOfs));
                        }
                        std::memset(slot, 0, kSlotBlobIdOfs + 4);
                    }
                    data.FreeRecord(r);
                    r->MarkModified();
                    addStatusKey(image, n);
                    result = false;
                    continue;
                }
                for (size_t k = 0; k < indexes.size(); ++k) {
                    SelectIndex(indexes[k]);
                    AddKey(keys[k].data(), n);
                }
                addStatusKey(image, n);
                AddRecordTextWords(image);
                ++active;
            }
        } catch (...) {
            const uint16_t code = LastErrorCode(std::current_exception());
            DoLogMessage("Unexpected error " + std::to_string(code) +
                         " during rebuild of index keys for physical record # " + std::to_string(n) +
                         ", continuing with repair");
            result = false;
        }
        ref.Reset(nullptr);
        const auto percent = static_cast<uint16_t>(int64_t{n} * 100 / slots);
        if (percent >= reported + interval) {
            DoStepProgress(step, percent);
            reported = percent;
        }
    }
    SharedTable->SetRecordCount(active);
    if (!forced) DoLogMessage("Invalid indexes fixed");
}

bool TDataCursor::RemoteRepairTable(bool verifyOnly, bool restampBlobIds, bool progressHandler, bool logHandler,
                                    bool forceIndexRebuild) {
    // Servers from version 3.08 take the force flag too.
    constexpr int16_t kRepairTableRequest = 50;
    constexpr int64_t kForceFlagServerVersion = 30800;
    StartRemoteRequest(kRepairTableRequest);
    AddRequestParam(Name.data(), static_cast<int32_t>(Name.size()));
    for (const bool flag : {InMemoryOption, verifyOnly, restampBlobIds, progressHandler, logHandler}) {
        const uint8_t byte = flag ? 1 : 0;
        AddRequestParam(&byte, 1);
    }
    if (Session()->ServerVersion >= kForceFlagServerVersion) {
        const uint8_t byte = forceIndexRebuild ? 1 : 0;
        AddRequestParam(&byte, 1);
    }
    ExecuteRemoteRequest();
    uint8_t answer = 0;
    ReadReplyParam(&answer, sizeof answer);
    return answer != 0;
}

}  // namespace kavori
