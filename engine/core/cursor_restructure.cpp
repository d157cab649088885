// Changing the definition of an existing table through a cursor: the choice between copying the
// records into a new table, rebuilding changed indexes in place and updating names in place; the
// data-lost and progress reports of a run; and the descriptor helpers these use.
//
// Nothing of the old table is given up before its replacement is whole: a copy is built in the
// temporary directory, moved beside the old table under a temporary name, and only then trades
// places with it; an index rebuild works on an index file backed up to .IBK and restores it when
// the run stops or fails, and takes the records that violated a new unique key out of the table
// only once every record was read.
#include <algorithm>
#include <array>
#include <cassert>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/cursor_descs.h"
#include "engine/core/data_cursor.h"
#include "engine/core/first_failure.h"
#include "engine/core/remote_client.h"
#include "engine/expressions/value_convert.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/collation.h"
#include "engine/storage/data_file.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/file_layer.h"
#include "engine/storage/utilities.h"

namespace kavori {

using namespace cursordesc;

// Holds the wanted definition together with the state of one run, and is passed by reference
// through all of its steps. The copy and the index rebuild share the reporting fields, so an
// answer given for one record holds for the records after it.
struct TDataCursor::TRestructurePlan {
    uint16_t LanguageId = 0;
    uint16_t SortId = 0;
    uint16_t UserMajorVersion = 0;
    uint16_t UserMinorVersion = 0;
    bool Encrypted = false;
    std::string Password;
    std::string Description;
    uint16_t BlobBlockSize = 0;
    // A view of the caller's array, as Indexes is; the caller must keep both alive for the whole
    // run. Indexes is also written to: the rebuild stores a work flag in its descriptors.
    std::span<TFieldDescImage> Fields;
    uint8_t SecondaryIndexCount = 0;
    std::span<TIndexDescImage> Indexes;
    bool PrimaryOptional = false;
    // Resolved: the table's value for -1, the table's full-text parameters where none were given.
    int32_t LastAutoIncValue = 0;
    TLanguageStringList StopWords;
    TCharSet SpaceChars{};
    TCharSet IncludeChars{};
    bool NoBackup = false;
    // Judged on the new definition: its primary index has key fields.
    bool NewHasPrimary = false;
    bool StopAsking = false;
    // The last percentage passed to the progress event; ReportRestructureProgress measures the
    // next step from it.
    uint16_t ReportedPercent = 0;
    // One entry for each index slot, set by RestructureIndexes where the keys have to be built
    // anew.
    std::array<bool, kIndexSlotCount> Marked{};
};

namespace {

// Leaves a walk over the records when the run stops.
struct TStopWalk {};

// The size ConvertFieldValue takes: the declared characters of a string, else the stored bytes.
uint8_t ConvertSize(const uint8_t* desc) {
    return desc[kFieldDescTypeOfs] == ftString ? desc[kFieldDescSizeOfs] : desc[kFieldDescPhysSizeOfs];
}

std::string DescText(const uint8_t* desc, size_t slot) { return SlotText(desc + slot, kMaxFieldTextLength); }

// Returns a pointer into the span it searched, good only as long as that array, or null when no
// field has the number.
const TFieldDescImage* FindFieldByNumber(std::span<const TFieldDescImage> fields, uint16_t number) {
    for (const TFieldDescImage& field : fields) {
        if (FieldNumber(field.data()) == number) return &field;
    }
    return nullptr;
}

// The product is taken in 64 bits: 30,000,000 records done times 100 is 3,000,000,000, too large
// for an int32_t. An empty table counts as finished and gives 100; 1 of 3 gives 33.
uint16_t PercentOf(int32_t done, int32_t total) {
    return total <= 0 ? uint16_t{100} : static_cast<uint16_t>(int64_t{done} * 100 / total);
}

}  // namespace

// ---- Descriptor helpers ----------------------------------------------------------------------------------

bool TDataCursor::FieldDefChanged(const uint8_t* newDesc, const uint8_t* oldDesc) {
    // Compares what affects stored values and their checks. The field's name is left out on
    // purpose of the in-place path: a field that was only renamed gives false here, so its records
    // need no copy.
    if (FieldNumber(newDesc) != FieldNumber(oldDesc)) return true;
    for (const size_t offset : {size_t{kFieldDescTypeOfs}, size_t{kFieldDescSubTypeOfs}, size_t{kFieldDescPhysSizeOfs},
                                size_t{kFieldDescPhysDecimalsOfs}, size_t{fdRequired}, size_t{fdCharCase}}) {
        if (newDesc[offset] != oldDesc[offset]) return true;
    }
    for (const size_t slot : {size_t{fdDefaultValue}, size_t{fdMinValue}, size_t{fdMaxValue}}) {
        if (!AnsiSameText(DescText(newDesc, slot), DescText(oldDesc, slot))) return true;
    }
    return false;
}

// Tells whether the keys of an index must be built again. The index name takes no part, so a mere
// rename gives false and is written by UpdateDefinitionInPlace. A key field whose own definition
// changed makes the index changed too, even if the index descriptor is the same byte for byte.
bool TDataCursor::IndexDefChanged(const uint8_t* tableDesc, const uint8_t* newDesc,
                                  std::span<const TFieldDescImage> newFields) const {
    assert(SharedTable != nullptr);
    if (IndexDescKeyLength(tableDesc) != IndexDescKeyLength(newDesc)) return true;
    for (const size_t offset : {kIdxDescFieldCountOfs, kIdxDescDescendingOfs, kIdxDescCaseInsensitiveOfs,
                                kIdxDescUniqueOfs, kIdxDescCompressionOfs}) {
        if (tableDesc[offset] != newDesc[offset]) return true;
    }
    // The stored count is capped at the number of key field entries a descriptor has, so the loop
    // cannot run past them.
    const int count = std::min<int>(IndexDescFieldCount(newDesc), kMaxIndexKeyFields);
    for (int i = 0; i < count; ++i) {
        const uint16_t number = IndexDescField(newDesc, i);
        const TFieldDescImage* newField = FindFieldByNumber(newFields, number);
        // A field number the new definition lacks is an error of the caller; one the table lacks,
        // tested further down, only means that the index changed.
        if (newField == nullptr) RaiseCursorError(KAVORI_OUTOFRANGE, std::to_string(number));
        if (IndexDescField(tableDesc, i) != number) return true;
        if (tableDesc[kIdxDescFieldDescendingOfs + i] != newDesc[kIdxDescFieldDescendingOfs + i]) return true;
        TFieldDescImage tableField{};
        if (!SharedTable->FindFieldDescByNumber(number, tableField.data())) return true;
        if (FieldDefChanged(newField->data(), tableField.data())) return true;
    }
    return false;
}

// Turns the field numbers of a descriptor into field positions. With number 5 at position 2 and
// number 2 at position 1, the entries 5, 2 become 2, 1. The first zero entry ends the list.
void TDataCursor::RenumberIndexFields(uint8_t* desc) const {
    assert(SharedTable != nullptr);
    for (int i = 0; i < kMaxIndexKeyFields; ++i) {
        const uint16_t number = IndexDescField(desc, i);
        if (number == 0) break;
        TFieldDescImage field{};
        if (!SharedTable->FindFieldDescByNumber(number, field.data())) RaiseBadField(number);
        SetIndexDescWord(desc, kIdxDescFieldNumbersOfs + 2 * static_cast<size_t>(i),
                         LoadLE<uint16_t>(field.data() + fdFoundPosition));
    }
}

// Gives the fields their positions as numbers, in the descriptors of the indexes first and in
// those of the fields after. The order matters: RenumberIndexFields finds a field by its old
// number, and once the fields had new ones it could miss it or hit another field.
void TDataCursor::RenumberFields() {
    assert(SharedTable != nullptr);
    std::vector<uint8_t> slots{0};
    for (uint8_t slot = 1; slot <= GetIndexCount(); ++slot) slots.push_back(slot);
    slots.push_back(kSysTextSlot);
    for (const uint8_t slot : slots) {
        TIndexDescImage desc{};
        GetIndexDesc(slot, desc.data());
        RenumberIndexFields(desc.data());
        ReplaceIndexDesc(slot, desc.data());
    }
    for (uint16_t position = 1; position <= GetFieldCount(); ++position) {
        TFieldDescImage desc{};
        SharedTable->GetFieldDesc(position, desc.data());
        StoreLE<uint16_t>(desc.data() + fdNumber, position);
        UpdateFieldDesc(position, desc.data());
    }
    // The cursor's own field descriptors still carry the old numbers until they are loaded again.
    LoadFieldDescs();
}

void TDataCursor::SetTableInfo(std::string_view password, std::string_view description, int32_t lastAutoIncValue,
                               uint16_t userMajorVersion, uint16_t userMinorVersion) {
    assert(Opened);
    CheckExclusive();
    SharedTable->SetTableInfo(password, description, lastAutoIncValue, userMajorVersion, userMinorVersion);
}

void TDataCursor::SetIndexDesc(uint8_t slot, const uint8_t* desc) {
    assert(Opened);
    CheckExclusive();
    SharedTable->SetIndexDesc(slot, desc);
    // The cursor keeps the active index's descriptor loaded; without this it would go on with the
    // one just replaced.
    if (slot == ActiveIndexNo) LoadIndexDesc();
}

// Goes through RenameIndexDesc where SetIndexDesc writes a changed definition. It serves
// descriptors whose keys stay valid: renumbered fields and the update in place.
void TDataCursor::ReplaceIndexDesc(uint8_t slot, const uint8_t* desc) {
    assert(Opened);
    CheckExclusive();
    SharedTable->RenameIndexDesc(slot, desc);
    if (slot == ActiveIndexNo) LoadIndexDesc();
}

bool TDataCursor::FindIndexByName(std::string_view name) const {
    assert(SharedTable != nullptr);
    return SharedTable->IndexExists(name);
}

void TDataCursor::BackupIndexFile() {
    assert(Opened);
    CheckExclusive();
    CheckWritable();
    SharedTable->BackupIndexFile();
}

// With keep false the backup comes back, with keep true the rebuilt file stays. RestructureIndexes
// uses false, true after a stop or failure, and true with the plan's NoBackup once the rebuild is
// complete.
void TDataCursor::RestoreIndexFile(bool keep, bool deleteBackup) {
    assert(Opened);
    CheckExclusive();
    SharedTable->RestoreIndexFile(keep, deleteBackup);
}

// ---- Reports -----------------------------------------------------------------------------------------------

bool TDataCursor::ReportDataLoss(TRestructurePlan& plan, TDataLossCause cause, const std::string& contextInfo) {
    // Once the handler asked not to be asked again, every later loss is accepted without a call.
    if (plan.StopAsking) return true;
    bool continueRestructure = true;
    bool stopAsking = false;
    try {
        DoDataLost(cause, contextInfo, continueRestructure, stopAsking);
    } catch (...) {
        // An exception from the handler does not travel on; it counts as the answer to stop the
        // run.
        return false;
    }
    plan.StopAsking = stopAsking;
    return continueRestructure;
}

bool TDataCursor::ReportRestructureProgress(TRestructurePlan& plan, uint16_t percent, bool final) {
    // An ordinary report waits until a full interval has passed: after 10 with an interval of 5,
    // 14 is silent and 15 is reported. The final report skips that test, since after 96 the 100
    // would fall below 101, and stays silent only if 100 was reported already.
    if (final ? plan.ReportedPercent == 100 : percent < plan.ReportedPercent + GetProgressInterval()) return true;
    plan.ReportedPercent = percent;
    try {
        DoRestructureProgress(percent);
    } catch (...) {
        // The event has no result, so a handler stops the run by throwing.
        return false;
    }
    return true;
}

// ---- The run -----------------------------------------------------------------------------------------------

bool TDataCursor::RestructureTable(uint16_t languageId, uint16_t sortId, uint16_t userMajorVersion,
                                   uint16_t userMinorVersion, bool encrypted, std::string_view password,
                                   std::string_view description, uint16_t blobBlockSize,
                                   std::span<TFieldDescImage> fields, uint8_t secondaryIndexCount,
                                   std::span<TIndexDescImage> indexes, bool primaryOptional, int32_t lastAutoIncValue,
                                   const TLanguageStringList* stopWords, const TCharSet& spaceChars,
                                   const TCharSet& includeChars, bool noBackup, bool serverFlagA, bool serverFlagB,
                                   const TTableDefinition* plannedFrom) {
    // The table must be closed at the start, because the run opens it itself and closes it again.
    // The definition is checked before the local and remote branches part, so a bad one raises
    // with nothing opened or sent.
    CheckClosed();
    CheckExclusive();
    CheckWritable();
    // Later steps index this array up to the full-text slot whatever the secondary count is, so
    // all slots have to be there.
    assert(indexes.size() == static_cast<size_t>(kIndexSlotCount));
    CheckTableDefinition(languageId, sortId, encrypted, password, blobBlockSize, fields, secondaryIndexCount, indexes,
                         primaryOptional);
    if (IsRemote()) {
        RestructureTableRemote(languageId, sortId, userMajorVersion, userMinorVersion, encrypted, password,
                               description, blobBlockSize, fields, secondaryIndexCount, indexes, primaryOptional,
                               lastAutoIncValue, stopWords, spaceChars, includeChars, noBackup, serverFlagA,
                               serverFlagB);
        return true;
    }

    TRestructurePlan plan;
    plan.LanguageId = languageId;
    plan.SortId = sortId;
    plan.UserMajorVersion = userMajorVersion;
    plan.UserMinorVersion = userMinorVersion;
    plan.Encrypted = encrypted;
    plan.Password = std::string(password);
    plan.Description = std::string(description);
    plan.BlobBlockSize = blobBlockSize;
    plan.Fields = fields;
    plan.SecondaryIndexCount = secondaryIndexCount;
    plan.Indexes = indexes;
    plan.PrimaryOptional = primaryOptional;
    plan.NoBackup = noBackup;
    plan.NewHasPrimary = IndexDescKeyLength(indexes[0].data()) > 0;

    Open();
    bool planned = true;
    // The work runs inside failure.Run so that the close below happens after an error as well; the
    // error goes on to the caller at Rethrow.
    TFirstFailure failure;
    failure.Run([&] {
        // Held from here on: the definition planned from is the one that gets restructured.
        if (plannedFrom != nullptr && CurrentDefinition() != *plannedFrom) {
            planned = false;
            return;
        }
        // Read from the open table: -1 keeps its present value, and any other number replaces it.
        plan.LastAutoIncValue = lastAutoIncValue == -1 ? GetLastAutoIncValue() : lastAutoIncValue;
        LoadTextIndexParams();
        // The list is built under the new language and sort order. Sorting it and ignoring
        // duplicates gives both sides of the later comparison a settled form, and a word passed
        // twice is held once.
        plan.StopWords = TLanguageStringList(languageId, sortId);
        plan.StopWords.SetSorted(true);
        plan.StopWords.SetDuplicates(TDuplicates::dupIgnore);
        for (const std::string& word : (stopWords != nullptr ? *stopWords : StopWords).Items()) {
            plan.StopWords.Add(word);
        }
        plan.SpaceChars = CharSetEmpty(spaceChars) ? SpaceChars : spaceChars;
        plan.IncludeChars = CharSetEmpty(includeChars) ? IncludeChars : includeChars;

        // The choice goes from the widest change to the narrowest. A copy builds all indexes anew,
        // so the index question comes up only if the records can stay, and the update in place is
        // left for names, texts and table values.
        if (NeedsRecordCopy(plan)) {
            RestructureByCopy(plan);
        } else if (NeedsIndexRebuild(plan)) {
            RestructureIndexes(plan);
        } else {
            UpdateDefinitionInPlace(plan);
        }
    });
    failure.Run([&] {
        // RestructureByCopy closes the table itself before the trade, so it may be closed already.
        if (Opened) Close(true);
    });
    failure.Rethrow();
    return planned;
}

// Builds the definition of the open table in the form plannedFrom has, so the two compare with one
// operator. Every index slot is read, used or not. Positions count from 1 and the vector from 0,
// hence the minus one.
TTableDefinition TDataCursor::CurrentDefinition() {
    std::vector<TFieldDescImage> fields(GetFieldCount());
    for (uint16_t position = 1; position <= fields.size(); ++position)
        GetTableFieldDesc(position, fields[position - 1].data());
    std::vector<TIndexDescImage> indexes(kIndexSlotCount);
    for (int slot = 0; slot < kIndexSlotCount; ++slot) GetIndexDesc(static_cast<uint8_t>(slot), indexes[slot].data());
    return cursordesc::MakeTableDefinition(GetLanguageId(), GetSortId(), GetHeaderValueB(), GetHeaderValueC(),
                                           IsEncrypted(), GetTablePassword(), GetDescription(), GetBlobBlockSize(),
                                           fields, GetIndexCount(), indexes);
}

void TDataCursor::RestructureTableRemote(uint16_t languageId, uint16_t sortId, uint16_t userMajorVersion,
                                         uint16_t userMinorVersion, bool encrypted, std::string_view password,
                                         std::string_view description, uint16_t blobBlockSize,
                                         std::span<TFieldDescImage> fields, uint8_t secondaryIndexCount,
                                         std::span<TIndexDescImage> indexes, bool primaryOptional,
                                         int32_t lastAutoIncValue, const TLanguageStringList* stopWords,
                                         const TCharSet& spaceChars, const TCharSet& includeChars, bool noBackup,
                                         bool serverFlagA, bool serverFlagB) {
    // The definition travels as for a new table; a record the server cannot carry over comes back
    // as a data-lost callback, answered while the request runs.
    TTableDefinition definition =
        cursordesc::MakeTableDefinition(languageId, sortId, userMajorVersion, userMinorVersion, encrypted, password,
                                        description, blobBlockSize, fields, secondaryIndexCount, indexes);
    StartRemoteRequest(REQUEST_RESTRUCTURETABLE);
    AddRemoteText(Name);
    AddRemoteFlag(InMemoryOption);
    AddRemoteDefinition(definition, primaryOptional, stopWords, spaceChars, includeChars);
    // Goes out as given, -1 included; the local branch resolves that value against the open table,
    // this one does not open it.
    AddRemoteValue(lastAutoIncValue);
    AddRemoteFlag(noBackup);
    AddRemoteFlag(serverFlagA);
    AddRemoteFlag(serverFlagB);
    ExecuteRemoteRequest();
}

// True when the stored records themselves no longer fit the new definition. The field counts are
// compared first, which keeps plan.Fields[position - 1] in range below. Fields are paired by
// position, so two that swapped places differ in number and force a copy.
bool TDataCursor::NeedsRecordCopy(const TRestructurePlan& plan) {
    if (plan.Encrypted != IsEncrypted() || plan.BlobBlockSize != GetBlobBlockSize() ||
        plan.LanguageId != GetLanguageId() || plan.SortId != GetSortId() || plan.Fields.size() != GetFieldCount()) {
        return true;
    }
    for (uint16_t position = 1; position <= GetFieldCount(); ++position) {
        TFieldDescImage old{};
        SharedTable->GetFieldDesc(position, old.data());
        if (FieldDefChanged(plan.Fields[position - 1].data(), old.data())) return true;
    }
    return false;
}

// Asked after NeedsRecordCopy said no, so field count and field definitions already match. It
// compares the secondary counts before the slots, so that each slot looked at exists on both
// sides.
bool TDataCursor::NeedsIndexRebuild(TRestructurePlan& plan) {
    if (plan.SecondaryIndexCount != GetIndexCount()) return true;
    // Slot 0 counts only when the new definition has a primary index; one that goes away is a
    // change as much as one that comes.
    if (plan.NewHasPrimary == HasNoPrimaryIndex()) return true;
    if (!SameStringLists(plan.LanguageId, plan.SortId, &plan.StopWords.Items(), &StopWords.Items()) ||
        plan.SpaceChars != SpaceChars || plan.IncludeChars != IncludeChars) {
        return true;
    }
    for (uint8_t slot = plan.NewHasPrimary ? 0 : 1; slot <= plan.SecondaryIndexCount; ++slot) {
        TIndexDescImage stored{};
        GetIndexDesc(slot, stored.data());
        if (IndexDefChanged(stored.data(), plan.Indexes[slot].data(), plan.Fields)) return true;
    }
    TIndexDescImage text{};
    GetIndexDesc(kSysTextSlot, text.data());
    // The stored text descriptor gets the fixed key length before the comparison, so a different
    // stored length alone does not trigger a rebuild.
    SetIndexDescWord(text.data(), kIdxDescKeyLengthOfs, kTextIndexKeyLength);
    return IndexDefChanged(text.data(), plan.Indexes[kSysTextSlot].data(), plan.Fields);
}

// Writes the descriptors and table values over the old ones without touching records or keys. It
// is the whole work when nothing else changed, and the last step after an index rebuild.
void TDataCursor::UpdateDefinitionInPlace(const TRestructurePlan& plan) {
    for (uint16_t position = 1; position <= plan.Fields.size(); ++position) {
        UpdateFieldDesc(position, plan.Fields[position - 1].data());
    }
    for (uint8_t slot = 0; slot <= plan.SecondaryIndexCount; ++slot) ReplaceIndexDesc(slot, plan.Indexes[slot].data());
    SetTableInfo(plan.Password, plan.Description, plan.LastAutoIncValue, plan.UserMajorVersion,
                 plan.UserMinorVersion);
}

// ---- The copy ----------------------------------------------------------------------------------------------

void TDataCursor::RestructureByCopy(TRestructurePlan& plan) {
    // Builds the new table as a copy in a temporary directory, moves it beside the old one, closes
    // the old one and lets PutCopyInPlace swap them. The flags created, handedOver and
    // addedPassword record how far it got, and the clean-up after the main step undoes just that
    // much.
    TDataSession* session = Session();
    assert(session != nullptr);
    TDataDirectory* temporary = nullptr;
    if (InMemoryOption) {
        std::string path;
        session->DoGetDirectoryPath(path);
        temporary = session->OpenDirectory("Memory", path);
    } else {
        temporary = session->OpenDirectory("", session->GetPrivateDir());
    }
    std::unique_ptr<TDataCursor> work;
    std::string tempName;
    bool created = false;
    bool handedOver = false;
    bool addedPassword = false;
    TFirstFailure failure;
    failure.Run([&] {
        tempName = temporary->GetTempTableName(InMemoryOption);
        work = std::make_unique<TDataCursor>(temporary);
        work->RestructureWorkCursor = true;
        work->SetTableName(tempName);
        work->SetExclusive(true);
        work->SetInMemory(InMemoryOption);
        // The session needs the password to open an encrypted copy. It is added only if the
        // session lacks it, so the removal at the end never takes away one that was there before.
        if (plan.Encrypted && !session->HasPassword(plan.Password)) {
            session->AddPassword(plan.Password);
            addedPassword = true;
        }
        try {
            work->CreateTable(plan.LanguageId, plan.SortId, plan.UserMajorVersion, plan.UserMinorVersion,
                              plan.Encrypted, plan.Password, plan.Description, plan.BlobBlockSize, plan.Fields,
                              plan.SecondaryIndexCount, plan.Indexes, plan.PrimaryOptional, &plan.StopWords,
                              plan.SpaceChars, plan.IncludeChars, true);
        } catch (const EKAVORIEngineError& e) {
            // A definition the work copy refuses is this table's new definition: the error names
            // this table, not the copy's temporary name.
            const std::string_view copy(tempName);
            // The error may name the copy with or without its extension: for T1.dat both T1.dat
            // and T1 match. A name without a dot is compared whole, as rfind then gives npos.
            if (e.ErrorTable != copy && e.ErrorTable != copy.substr(0, copy.rfind('.'))) throw;
            RaiseEngineError(e.ErrorCode, e.ErrorServer, e.ErrorUser, OwnerDirectory->GetName(), Name, e.ErrorField,
                             e.ErrorIndex, e.ErrorMessage);
        }
        created = true;
        work->Open();
        // The copy must not number the records it receives; the setting is taken back before the
        // work cursor goes.
        work->SuppressAutoInc(true);
        work->SetIndexNumber(kPhysicalOrder);
        bool wentOn = CopyRecords(plan, *work);
        // Only after the copy: copyRecord addresses the fields of the new table by the numbers
        // they share with the old one, and this call replaces those numbers. The auto-increment
        // value is also set last, after all records were appended.
        if (wentOn) {
            work->RenumberFields();
            work->SetLastAutoIncValue(plan.LastAutoIncValue);
        }
        work->Close(false);
        // The handler can still stop the run at 100 percent. The copy then counts as stopped and
        // is deleted below, with the old table untouched.
        wentOn = wentOn && ReportRestructureProgress(plan, 100, true);
        std::string besideName;
        if (wentOn) {
            // Beside the old table first, under a name of its own (across file systems the files
            // are copied and flushed before the originals go), while the table is still held: no
            // one writes to it once its records are copied.
            besideName = OwnerDirectory->GetTempTableName(InMemoryOption);
            const int32_t moved =
                temporary->RenameTable(tempName, OwnerDirectory->Path + besideName, false, InMemoryOption);
            if (moved < 0) RaiseCursorError(static_cast<uint16_t>(-moved));
            // From here the copy no longer has its temporary name, so the clean-up at the end
            // leaves it alone and each later failure has to deal with besideName.
            handedOver = true;
        }
        // Every writer stays out until the tables have traded places: one that opens the table after
        // the close below waits for the table byte, so the renames find it holding the table and
        // fail (the old table stays, with the row it then writes), instead of its row going into the
        // table about to be replaced. Readers may open it meanwhile.
        std::optional<TDetachedRangeLock> writersOut;
        if (wentOn && !InMemoryOption) writersOut.emplace(SharedTable->DataFile().FileName, kTableLockByte, 1);
        try {
            Close(false);
        } catch (...) {
            // The old table could not be closed, so the trade does not take place and the copy
            // beside it is removed.
            if (handedOver) OwnerDirectory->DeleteTable(besideName, InMemoryOption);
            throw;
        }
        // Let go only now, the tables trade places at once.
        if (wentOn) {
            if (RestructureSwapFault) RestructureSwapFault();
            PutCopyInPlace(plan, besideName);
        }
    });
    if (work != nullptr) {
        failure.Run([&] {
            if (work->IsOpen()) work->Close(true);
        });
        work->RestructureWorkCursor = false;
        work->SuppressAutoInc(false);
        work.reset();
    }
    // A copy that stopped or failed goes; the old table stays as it was.
    if (created && !handedOver) {
        failure.Run([&] {
            const int32_t result = temporary->DeleteTable(tempName, InMemoryOption);
            if (result < 0) RaiseCursorError(static_cast<uint16_t>(-result));
        });
    }
    if (addedPassword) failure.Run([&] { session->RemovePassword(plan.Password); });
    failure.Run([&] { session->CloseDirectory(temporary); });
    failure.Rethrow();
}

// Carries each live record into the new table and returns false when a handler stopped the run.
// Losses are reported through ReportDataLoss, and the answer decides whether the walk goes on; an
// error that is no loss of data leaves as an exception.
bool TDataCursor::CopyRecords(TRestructurePlan& plan, TDataCursor& work) {
    const uint16_t fieldCount = GetFieldCount();
    const uint16_t recordSize = GetRecordSize();
    std::vector<uint8_t> oldRecord(recordSize);
    std::vector<uint8_t> newRecord(work.GetRecordSize());

    // False when the run stops at this record.
    auto copyRecord = [&](const uint8_t* image) {
        // The walk lends its image as const, while the field and BLOB calls work on a record
        // buffer of the cursor's own.
        std::memcpy(oldRecord.data(), image, recordSize);
        // Defaults go in first. A field new to the table keeps its default, and so does one whose
        // old value is null, because the loop skips it.
        work.InitRecordDefaults(newRecord.data());
        bool autoIncMapped = false;
        for (uint16_t fieldNo = 1; fieldNo <= fieldCount; ++fieldNo) {
            TFieldDescImage oldDesc{};
            GetTableFieldDesc(fieldNo, oldDesc.data());
            const std::string name = FieldName(oldDesc.data());
            // Old and new fields are paired by number, so a field that was renamed or moved keeps
            // its data.
            const TFieldDescImage* found = FindFieldByNumber(plan.Fields, FieldNumber(oldDesc.data()));
            if (found == nullptr) {
                // Reported for every record, even if the field is null in it: a dropped field in a
                // table of three records asks three times unless the handler sets stopAsking.
                if (!ReportDataLoss(plan, dlFieldDeletion, name)) return false;
                continue;
            }
            const uint8_t* newDesc = found->data();
            const uint16_t newNo = FieldNumber(newDesc);
            autoIncMapped = autoIncMapped || IsAutoIncField(newDesc);
            bool isNull = true;
            // This first call passes no buffer and only asks whether the field is null; the value
            // is fetched further down where it is needed.
            GetTableField(fieldNo, oldRecord.data(), isNull, nullptr);
            if (isNull) continue;
            const uint8_t oldType = oldDesc[kFieldDescTypeOfs];
            const uint8_t newType = newDesc[kFieldDescTypeOfs];
            if (oldType != ftBlob) {
                std::array<uint8_t, 256> value{};
                GetTableField(fieldNo, oldRecord.data(), isNull, value.data());
                // A text cut to a shorter field loses characters as much as a failed conversion.
                const bool cut = oldType == ftString && newType == ftString &&
                                 strnlen(reinterpret_cast<const char*>(value.data()), oldDesc[kFieldDescPhysSizeOfs]) >
                                     newDesc[kFieldDescSizeOfs];
                // Converts in place, so value holds the new form afterwards. A text of 6
                // characters for a field of 4 sets cut and is reported even if the conversion
                // itself succeeds.
                const bool converted = ConvertFieldValue(oldType, ConvertSize(oldDesc.data()),
                                                         oldDesc[kFieldDescPhysDecimalsOfs], newType,
                                                         ConvertSize(newDesc), newDesc[kFieldDescPhysDecimalsOfs],
                                                         value.data());
                if ((!converted || cut) && !ReportDataLoss(plan, dlFieldConversion, name)) return false;
                // After a reported loss that the handler accepted, the value goes in as the
                // conversion left it.
                work.PutField(newNo, newRecord.data(), false, false, value.data());
                continue;
            }
            int64_t size = 0;
            CheckError(OpenBlob(fieldNo, oldRecord.data(), 1, true, true, size), name);
            // A BLOB has no conversion to another type: the loss is reported and the new field
            // keeps its default.
            if (newType != ftBlob) {
                if (!ReportDataLoss(plan, dlFieldConversion, name)) return false;
                continue;
            }
            std::string value(static_cast<size_t>(size), '\0');
            int64_t count = 0;
            CheckError(GetBlob(fieldNo, oldRecord.data(), 0, value.data(), size, count, true), name);
            int64_t newSize = 0;
            CheckError(work.OpenBlob(newNo, newRecord.data(), 2, false, true, newSize), name);
            CheckError(work.PutBlob(newNo, newRecord.data(), 0, value.data(), size, false), name);
        }
        // Without an auto-increment field fed from the old table, the record takes over the id of
        // the old one.
        if (!autoIncMapped) SetRecordId(GetRecordId(oldRecord.data()), newRecord.data());
        try {
            work.AppendRecord(newRecord.data(), false);
        } catch (const EKAVORIEngineError& e) {
            // A record the new table refuses is left out if the handler goes on. A key violation
            // names the index and a failed minimum, maximum or required check names the field; any
            // other error is reported as dlUnknown with no text.
            TDataLossCause cause = dlUnknown;
            std::string info;
            if (e.ErrorCode == KAVORI_KEYVIOL) {
                cause = dlKeyViolation;
                info = e.ErrorIndex;
            } else if (e.ErrorCode == KAVORI_MINVALERR || e.ErrorCode == KAVORI_MAXVALERR ||
                       e.ErrorCode == KAVORI_REQDERR) {
                cause = dlValidityCheckFail;
                info = e.ErrorField;
            }
            if (!ReportDataLoss(plan, cause, info)) return false;
        }
        return true;
    };

    try {
        WalkPhysicalRecords([&](int32_t recordNo, const uint8_t* image) {
            // A first byte other than 0 marks a record that is not copied; it still counts for the
            // progress.
            const bool wentOn = image[0] != 0 || copyRecord(image);
            // Both cursors let go of their BLOBs after each record, also on the way out of a
            // stopped run, so they do not pile up over a long table.
            FreeAllBlobs(false);
            work.FreeAllBlobs(false);
            if (!wentOn || !ReportRestructureProgress(plan, PercentOf(recordNo, GetPhysicalRecordTotal()), false)) {
                // The walk offers no return value to end it, so the stop leaves as an exception
                // that is caught just below.
                throw TStopWalk{};
            }
        });
    } catch (const TStopWalk&) {
        return false;
    }
    return true;
}

// Trades places in three moves: the old table to oldAside, the new one from newAside to the
// table's name, then the old one deleted or kept as backup. Up to the second move a failure brings
// the old table back; after it the new table stays.
void TDataCursor::PutCopyInPlace(TRestructurePlan& plan, const std::string& newAside) {
    TDataDirectory& home = *OwnerDirectory;
    auto check = [&](int32_t result) {
        if (result < 0) RaiseCursorError(static_cast<uint16_t>(-result));
    };
    // Whatever fails while the tables trade places is undone as far as it went, without a new
    // failure hiding the first.
    auto undo = [](auto&& step) {
        try {
            step();
        } catch (...) {
        }
    };
    // A process stopped between the renames leaves the table's name without its files: the note
    // written first tells the next open where they are (TDataDirectory::FinishTrade). It goes once
    // the table is whole under its name again; after a failure whose undo could not make it whole,
    // it stays for that open.
    THeldNote note;
    auto settle = [&] {
        if (home.TableExists(Name, InMemoryOption)) note.Remove();
    };
    std::string oldAside;
    try {
        oldAside = home.GetTempTableName(InMemoryOption);
        if (!InMemoryOption) {
            const int err = home.WriteTradeNote(note, Name, oldAside, newAside, !plan.NoBackup);
            if (err != 0) RaiseCursorError(OSErrorToEngineError(err));
        }
        check(home.RenameTable(Name, oldAside, false, InMemoryOption));
    } catch (...) {
        // The old table did not leave its name, so only the new one has to go.
        undo([&] { home.DeleteTable(newAside, InMemoryOption); });
        undo(settle);
        throw;
    }
    // Into place with the data file last: the table opens under its name only once its index and
    // BLOB files are there too (an open that found the data file alone would make an empty index
    // file, and the index file's rename would then fail).
    try {
        check(home.RenameTable(newAside, Name, false, InMemoryOption, true));
    } catch (...) {
        // The old table returns first, as this matters most, and the new one is deleted after. If
        // the return fails, settle finds no table under the name and the note stays.
        undo([&] { check(home.RenameTable(oldAside, Name, false, InMemoryOption, true)); });
        undo([&] { home.DeleteTable(newAside, InMemoryOption); });
        undo(settle);
        throw;
    }
    // Removed before the old table is dealt with: the name is whole again, and an error from the
    // steps below reaches the caller with the new definition already in force.
    note.Remove();
    // The new table is in place: the old one goes, or becomes the backup.
    if (InMemoryOption || plan.NoBackup) {
        check(home.DeleteTable(oldAside, InMemoryOption));
    } else {
        check(home.RenameTable(oldAside, Name, true, InMemoryOption));
    }
}

// ---- The index rebuild -------------------------------------------------------------------------------------

void TDataCursor::RestructureIndexes(TRestructurePlan& plan) {
    // Comes before any change to the index file, since every later stop or failure relies on this
    // backup.
    BackupIndexFile();
    // A stop or a failure: the index file returns as it was backed up, the buffers of the run go.
    auto restoreBackup = [&] {
        TFirstFailure failure;
        // Both steps run even if the first one fails, and the first error is raised after the text
        // parameters were marked for reloading.
        failure.Run([&] { RestoreIndexFile(false, true); });
        failure.Run([&] { DiscardBuffers(true, true); });
        TextParamsChanged = false;
        TextParamsLoaded = false;
        failure.Rethrow();
    };
    std::vector<std::vector<uint8_t>> violating;
    bool wentOn = false;
    try {
        const uint8_t oldCount = GetIndexCount();
        const uint8_t newCount = plan.SecondaryIndexCount;
        // Slots the table did not have are filled from the top: going from 2 to 4 secondary
        // indexes sets 4, then 3. There are no old keys to drop, so they are simply marked.
        for (uint8_t slot = newCount; slot > oldCount; --slot) {
            SetIndexDesc(slot, plan.Indexes[slot].data());
            plan.Marked[slot] = true;
        }
        // Removed from the top down, so the numbers of the slots still to be deleted stay valid.
        for (uint8_t slot = oldCount; slot > newCount; --slot) DeleteIndexByNumber(slot, true);
        for (uint8_t slot = 0; slot <= std::min(oldCount, newCount); ++slot) {
            TIndexDescImage stored{};
            GetIndexDesc(slot, stored.data());
            bool changed = false;
            if (slot == 0) {
                // Without a primary index in the new definition there is nothing to compare: slot
                // 0 changed only if the table has one now.
                changed = plan.NewHasPrimary ? IndexDefChanged(stored.data(), plan.Indexes[0].data(), plan.Fields)
                                             : !HasNoPrimaryIndex();
            } else {
                changed = IndexDefChanged(stored.data(), plan.Indexes[slot].data(), plan.Fields);
            }
            if (!changed) continue;
            plan.Marked[slot] = true;
            // The old keys go first, with the descriptor's slot kept, and the new definition is
            // then written into that slot.
            DeleteIndexByNumber(slot, false);
            SetIndexDesc(slot, plan.Indexes[slot].data());
            if (slot == 0) SetInsertionOrdered(!plan.NewHasPrimary);
        }
        TIndexDescImage text{};
        GetIndexDesc(kSysTextSlot, text.data());
        SetIndexDescWord(text.data(), kIdxDescKeyLengthOfs, kTextIndexKeyLength);
        // The same test as in NeedsIndexRebuild. The two must stay alike: a change that only the
        // other one saw would lead here and leave the text index unmarked.
        if (!SameStringLists(plan.LanguageId, plan.SortId, &plan.StopWords.Items(), &StopWords.Items()) ||
            plan.SpaceChars != SpaceChars || plan.IncludeChars != IncludeChars ||
            IndexDefChanged(text.data(), plan.Indexes[kSysTextSlot].data(), plan.Fields)) {
            plan.Marked[kSysTextSlot] = true;
            DropIndex(kSysTextSlot, false);
            SetIndexDesc(kSysTextSlot, plan.Indexes[kSysTextSlot].data());
        }
        SetIndexCount(newCount);
        if (plan.Marked[kSysTextSlot]) SetTextIndexParams(&plan.StopWords, plan.SpaceChars, plan.IncludeChars);
        for (int slot = 0; slot < kIndexSlotCount; ++slot) {
            // Writes into the caller's descriptors. Slots above the new count are left as they
            // are, except the full-text slot.
            if (slot <= newCount || slot == kSysTextSlot) plan.Indexes[slot][kIdxDescWorkFlagOfs] = plan.Marked[slot] ? 1 : 0;
        }

        const bool anyMarked = std::find(plan.Marked.begin(), plan.Marked.end(), true) != plan.Marked.end();
        // With no marked index or no records there are no keys to build, so the walk is skipped
        // and the run goes straight to its final report.
        wentOn = !anyMarked || GetTableRecordCount() == 0 || RebuildMarkedIndexes(plan, violating);
        wentOn = wentOn && ReportRestructureProgress(plan, 100, true);
        if (wentOn) {
            // Only now, with every record read: a stop before this point left the records alone.
            for (const std::vector<uint8_t>& record : violating) RemoveKeyViolationRecord(record.data(), plan.Marked);
            // Keeps the rebuilt index file, and the backup with it unless NoBackup is set.
            RestoreIndexFile(true, plan.NoBackup);
        }
    } catch (...) {
        // Taken before the restore, whose own failure is swallowed, so that the caller sees the
        // error that started it.
        const std::exception_ptr error = std::current_exception();
        try {
            restoreBackup();
        } catch (...) {
        }
        std::rethrow_exception(error);
    }
    if (wentOn) {
        UpdateDefinitionInPlace(plan);
    } else {
        // Outside the try block: after a plain stop there is no earlier error to protect, so a
        // failed restore reaches the caller.
        restoreBackup();
    }
}

// Fills all marked indexes in a single walk over the records and returns false when a handler
// stopped it. Records that break a unique key are only collected in violating; the caller removes
// them once the walk is complete.
bool TDataCursor::RebuildMarkedIndexes(TRestructurePlan& plan, std::vector<std::vector<uint8_t>>& violating) {
    std::vector<uint8_t> slots;
    for (uint8_t slot = 0; slot <= plan.SecondaryIndexCount; ++slot) {
        // Slot 0 is left out when the new definition has no primary index: it is marked because
        // its old keys went, but gets no new ones.
        if (plan.Marked[slot] && (slot != 0 || plan.NewHasPrimary)) slots.push_back(slot);
    }
    const uint16_t recordSize = GetRecordSize();
    std::vector<uint8_t> copy(recordSize);
    uint8_t key[kKeyBufferSize] = {};
    const uint8_t previous = ActiveIndexNo;
    bool wentOn = true;
    TFirstFailure failure;
    failure.Run([&] {
        try {
            WalkPhysicalRecords([&](int32_t recordNo, const uint8_t* image) {
                if (image[0] == 0) {
                    try {
                        // Every marked unique index is asked before any key goes in.
                        for (const uint8_t slot : slots) {
                            SelectIndex(slot);
                            BuildKey(image, key, image);
                            if (IsDuplicateKey(key)) RaiseKeyViolation();
                        }
                        // The second pass starts only if no index objected. With slots 0 and 2
                        // marked and a duplicate in 2, the first pass raises and slot 0 has no key
                        // of the refused record.
                        for (const uint8_t slot : slots) {
                            SelectIndex(slot);
                            BuildKey(image, key, image);
                            AddKey(key, recordNo);
                        }
                        if (plan.Marked[kSysTextSlot]) {
                            std::memcpy(copy.data(), image, recordSize);
                            AddRecordTextWords(copy.data());
                        }
                    } catch (const EKAVORIEngineError& e) {
                        const bool violation = e.ErrorCode == KAVORI_KEYVIOL;
                        if (!ReportDataLoss(plan, violation ? dlKeyViolation : dlUnknown,
                                            violation ? e.ErrorIndex : std::string())) {
                            throw TStopWalk{};
                        }
                        // Copied whole, because the image belongs to the walk and the removal
                        // waits until after it.
                        if (violation) violating.emplace_back(image, image + recordSize);
                    }
                }
                if (!ReportRestructureProgress(plan, PercentOf(recordNo, GetPhysicalRecordTotal()), false)) {
                    throw TStopWalk{};
                }
            });
        } catch (const TStopWalk&) {
            wentOn = false;
        }
    });
    // The passes above switch the active index for every record; the cursor gets its former one
    // back after a stop or an error too.
    failure.Run([&] { SelectIndex(previous); });
    failure.Rethrow();
    return wentOn;
}

}  // namespace kavori
