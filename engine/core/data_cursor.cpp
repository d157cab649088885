#include "engine/core/data_cursor.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "engine/core/cursor_descs.h"
#include "engine/core/data_directory.h"
#include "engine/storage/char_classes.h"
#include "engine/expressions/value_convert.h"
#include "engine/storage/blob_file.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/field_keys.h"
#include "engine/storage/languages.h"
#include "engine/storage/sql_format.h"
#include "engine/storage/utilities.h"

namespace kavori {
namespace {

using namespace cursordesc;

// A name or password without leading and trailing blanks and control characters.
std::string_view Trimmed(std::string_view text) {
    size_t first = 0;
    size_t last = text.size();
    while (first < last && static_cast<unsigned char>(text[first]) <= ' ') ++first;
    while (last > first && static_cast<unsigned char>(text[last - 1]) <= ' ') --last;
    return text.substr(first, last - first);
}

void PutSlotText(uint8_t* slot, std::string_view text, size_t maxLength) {
    const size_t length = std::min(text.size(), maxLength);
    std::memset(slot, 0, maxLength + 1);
    slot[0] = static_cast<uint8_t>(length);
    std::memcpy(slot + 1, text.data(), length);
}

std::string HeaderText(const THeaderImage& header, size_t offset, size_t maxLength, bool scrambled) {
    std::string text = SlotText(&header[offset], maxLength);
    if (scrambled && !text.empty()) {
        const TScramblerKey key = TableTextKey();
        DecryptBuffer(text.data(), text.size(), key.Low, key.High);
    }
    return text;
}

}  // namespace

// ---- Data header -------------------------------------------------------------------------------

uint16_t TDataHeaderInfo::BlobBlockSize() const { return LoadLE<uint16_t>(&Bytes[dhBlobBlockSize]); }
int32_t TDataHeaderInfo::LastAutoIncValue() const { return LoadLE<int32_t>(&Bytes[dhLastAutoInc]); }
bool TDataHeaderInfo::Encrypted() const { return Bytes[dhEncrypted] != 0; }

std::string TDataHeaderInfo::Description() const {
    return HeaderText(Bytes, dhDescription, kMaxTableDescriptionLength, Encrypted());
}

std::string TDataHeaderInfo::Password() const {
    if (!Encrypted()) return {};
    return HeaderText(Bytes, dhPassword, kMaxTablePasswordLength, true);
}

uint16_t TDataHeaderInfo::LanguageId() const { return LoadLE<uint16_t>(&Bytes[dhLanguageId]); }
uint16_t TDataHeaderInfo::SortId() const { return LoadLE<uint16_t>(&Bytes[dhSortId]); }
uint16_t TDataHeaderInfo::UserMajorVersion() const { return LoadLE<uint16_t>(&Bytes[dhUserMajor]); }
uint16_t TDataHeaderInfo::UserMinorVersion() const { return LoadLE<uint16_t>(&Bytes[dhUserMinor]); }

// ---- Creation and destruction --------------------------------------------------------------------

TDataCursor::TDataCursor(TDataDirectory* directory) : directory_(directory) {
    assert(directory_ != nullptr);
    // The remote client is not part of this build: a remote cursor could not exist on its server.
    if (directory_->IsRemote()) RaiseEngineError(KAVORI_REMOTECONNECT, {}, {}, directory_->GetName());
    stopWords_.SetSorted(true);
    stopWords_.SetDuplicates(TDuplicates::dupIgnore);
    navigationBitmap_ = NewRecordsBitmap();
    workBitmap1_ = NewRecordsBitmap();
    workBitmap2_ = NewRecordsBitmap();
    directory_->AddCursor(this);
    ClearCallbacks();
}

TDataCursor::~TDataCursor() {
    try {
        Close(true);
    } catch (...) {
        // The cursor's own state is released whatever the directory answered.
    }
    ReleaseRecordsBitmap(navigationBitmap_);
    ReleaseRecordsBitmap(workBitmap1_);
    ReleaseRecordsBitmap(workBitmap2_);
    directory_->RemoveCursor(this);
}

void TDataCursor::RaiseCursorError(uint16_t code, std::string_view field, std::string_view index) const {
    RaiseEngineError(code, {}, {}, GetDirectoryName(), tableName_, field, index);
}

void TDataCursor::ClearCallbacks() {
    PasswordCallback.Clear();
    StepProgressCallback.Clear();
    LogMessageCallback.Clear();
    UpgradeProgressCallback.Clear();
    UpgradeLogMessageCallback.Clear();
    IndexProgressCallback.Clear();
    CopyProgressCallback.Clear();
    OptimizeProgressCallback.Clear();
    RestructureProgressCallback.Clear();
    DataLostCallback.Clear();
    ImportProgressCallback.Clear();
    ExportProgressCallback.Clear();
    ReservedCallback13.Clear();
    ReservedCallback14.Clear();
}

// ---- Options -------------------------------------------------------------------------------------

void TDataCursor::CheckClosed() const {
    if (open_) RaiseCursorError(KAVORI_TABLEOPEN);
}

void TDataCursor::CheckExclusive() const {
    if (!exclusive_) RaiseCursorError(KAVORI_NEEDEXCLACCESS);
}

void TDataCursor::CheckWritable() const {
    if (readOnly_) RaiseCursorError(KAVORI_OSEACCES);
}

void TDataCursor::SetExclusive(bool value) {
    CheckClosed();
    exclusive_ = value;
}

void TDataCursor::SetExclusiveClone(bool value) {
    CheckClosed();
    exclusiveClone_ = value;
}

void TDataCursor::SetReadOnly(bool value) {
    CheckClosed();
    readOnly_ = value;
}

void TDataCursor::SetInMemory(bool value) {
    CheckClosed();
    inMemory_ = value;
}

void TDataCursor::SetTableName(std::string_view name) {
    if (name == tableName_) return;
    CheckClosed();
    tableName_ = StripFileExtOfName(name, ".DAT");
}

void TDataCursor::SetLiveResult(bool value) {
    if (value == liveResult_) return;
    CheckClosed();
    liveResult_ = value;
}

void TDataCursor::SetTemporaryTable(bool value) {
    if (value == temporary_) return;
    CheckClosed();
    temporary_ = value;
}

void TDataCursor::SetResultTable(bool value) { resultTable_ = value; }

void TDataCursor::SetPasswordCallback(void* context, TPasswordFunction routine) {
    PasswordCallback.Owner = routine != nullptr ? context : nullptr;
    PasswordCallback.Func = routine;
}

bool TDataCursor::RequestPassword() {
    if (!PasswordCallback.Assigned()) return false;
    return PasswordCallback.Func(PasswordCallback.Owner, this);
}

void TDataCursor::SuppressAutoInc(bool value) {
    if (!hasAutoIncField_ || value == autoIncSuppressed_) return;
    autoIncSuppressed_ = value;
}

// ---- Callback relays -------------------------------------------------------------------------------

void TDataCursor::DoStepProgress(const std::string& step, uint16_t percent) {
    if (StepProgressCallback.Assigned()) StepProgressCallback.Func(StepProgressCallback.Owner, this, step, percent);
}

void TDataCursor::DoLogMessage(const std::string& message) {
    if (LogMessageCallback.Assigned()) LogMessageCallback.Func(LogMessageCallback.Owner, this, message);
}

void TDataCursor::DoUpgradeProgress(const std::string& step, uint16_t percent) {
    if (UpgradeProgressCallback.Assigned()) {
        UpgradeProgressCallback.Func(UpgradeProgressCallback.Owner, this, step, percent);
    }
}

void TDataCursor::DoUpgradeLogMessage(const std::string& message) {
    if (UpgradeLogMessageCallback.Assigned()) {
        UpgradeLogMessageCallback.Func(UpgradeLogMessageCallback.Owner, this, message);
    }
}

void TDataCursor::DoIndexProgress(uint16_t percent) {
    if (IndexProgressCallback.Assigned()) IndexProgressCallback.Func(IndexProgressCallback.Owner, this, percent);
}

void TDataCursor::DoCopyProgress(uint16_t percent) {
    if (CopyProgressCallback.Assigned()) CopyProgressCallback.Func(CopyProgressCallback.Owner, this, percent);
}

void TDataCursor::DoOptimizeProgress(uint16_t percent) {
    if (OptimizeProgressCallback.Assigned()) {
        OptimizeProgressCallback.Func(OptimizeProgressCallback.Owner, this, percent);
    }
}

void TDataCursor::DoRestructureProgress(uint16_t percent) {
    if (RestructureProgressCallback.Assigned()) {
        RestructureProgressCallback.Func(RestructureProgressCallback.Owner, this, percent);
    }
}

void TDataCursor::DoDataLost(TDataLossCause cause, const std::string& contextInfo, bool& continueRestructure,
                             bool& stopAsking) {
    if (DataLostCallback.Assigned()) {
        DataLostCallback.Func(DataLostCallback.Owner, this, cause, contextInfo, continueRestructure, stopAsking);
    }
}

void TDataCursor::DoImportProgress(uint16_t percent) {
    if (ImportProgressCallback.Assigned()) ImportProgressCallback.Func(ImportProgressCallback.Owner, this, percent);
}

void TDataCursor::DoExportProgress(uint16_t percent) {
    if (ExportProgressCallback.Assigned()) ExportProgressCallback.Func(ExportProgressCallback.Owner, this, percent);
}

// ---- Opening and closing -----------------------------------------------------------------------------

void TDataCursor::DemandPassword(const std::string& password) {
    const TDataSession* session = Session();
    while (session == nullptr || !session->HasPassword(password)) {
        if (!RequestPassword()) RaiseCursorError(KAVORI_NOTSUFFTABLERIGHTS);
    }
}

template <typename TAction>
void TDataCursor::WhileOpen(bool discardOnFailure, TAction&& action) {
    try {
        action();
    } catch (...) {
        try {
            Close(discardOnFailure);
        } catch (...) {
            // The first failure is the one reported.
        }
        throw;
    }
}

void TDataCursor::Open() {
    if (open_) return;
    fields_.clear();
    TDataTable* table = nullptr;
    const int32_t result = directory_->OpenTable(tableName_, table, exclusive_, exclusiveClone_, inMemory_,
                                                 temporary_, resultTable_, liveResult_);
    if (result < 0) RaiseCursorError(static_cast<uint16_t>(-result));
    table_ = table;
    open_ = true;
    WhileOpen(true, [&] {
        if (table_->IsReadOnly()) readOnly_ = true;
        noLocking_ = table_->HasReadOnlyAttribute();
        if (noLocking_) readOnly_ = true;

        if (RepairMode || RestructureWorkCursor) {
            CheckFileVersions();
        } else if (table_->GetOpenCount() == 1 && !(table_->InTransaction() && table_->HasWritten())) {
            // Only the first opener validates; later ones share what it accepted.
            table_->ReadLock();
            try {
                CheckTableHeaders();
            } catch (...) {
                try {
                    table_->ReadUnlock();
                } catch (...) {
                }
                throw;
            }
            table_->ReadUnlock();
        }

        if (table_->IsEncrypted()) DemandPassword(table_->GetPassword());

        languageId_ = table_->GetLanguageId();
        sortId_ = table_->GetSortId();
        GetLanguageCharMap(languageId_, sortId_, collationMap_.data());
        recordSize_ = table_->GetRecordSize();
        SaveChangeCounters();
        LoadFieldDescs();
        currentRecord_ = NewRecordObject();
        currentPage_ = NewPageObject();
        entryPosition_ = 1;
        currentKeyNumber_ = 1;
        rangeStartKeyNumber_ = 1;
        rangeEndKeyNumber_ = table_->GetRecordCount();
        rangeActive_ = false;
        rangeStartKey_.assign(kKeyBufferSize, 0);
        rangeEndKey_.assign(kKeyBufferSize, 0);
        navigateByBitmap_ = false;
        filteredRecordCount_ = 0;
        atBeginning_ = false;
        atEnd_ = false;
        SelectIndex(0);
    });
}

void TDataCursor::ReleaseOpenState() {
    navigateByBitmap_ = false;
    navigationBitmap_->SetRecordCount(0);
    workBitmap1_->SetRecordCount(0);
    workBitmap2_->SetRecordCount(0);
    rangeActive_ = false;
    rangeStartKey_ = {};
    rangeEndKey_ = {};
    if (table_ != nullptr) {
        if (currentRecord_ != nullptr) FreeRecordObject(currentRecord_);
        if (currentPage_ != nullptr) FreePageObject(currentPage_);
    }
    currentRecord_ = nullptr;
    currentPage_ = nullptr;
    entryPosition_ = 0;
    currentKeyNumber_ = 0;
    rangeStartKeyNumber_ = 0;
    rangeEndKeyNumber_ = 0;
    filteredRecordCount_ = 0;
    atBeginning_ = false;
    atEnd_ = false;
}

void TDataCursor::Close(bool discard) {
    if (!open_) return;
    ReleaseOpenState();
    TDataTable* table = table_;
    // The rest of the cursor's state goes before the directory can fail, so that a later close or
    // the destructor finds a closed cursor and releases nothing twice.
    table_ = nullptr;
    languageId_ = 0;
    sortId_ = 0;
    FreeFieldDescs();
    FreeKeyFieldDescs();
    indexNo_ = 0;
    recordSize_ = 0;
    hasValidityChecks_ = hasDefaults_ = hasComputedFields_ = hasAutoIncField_ = false;
    ClearCallbacks();
    open_ = false;
    if (table == nullptr) return;
    const int32_t result = directory_->CloseTable(table, discard, resultTable_, liveResult_);
    if (result < 0) RaiseCursorError(static_cast<uint16_t>(-result));
}

void TDataCursor::SaveChangeCounters() {
    assert(table_ != nullptr);
    dataChangeCounter_ = table_->GetDataChangeCounter();
    indexChangeCounter_ = table_->GetIndexChangeCounter();
    blobChangeCounter_ = table_->GetBlobChangeCounter();
}

bool TDataCursor::HasTableChanged() const {
    assert(table_ != nullptr);
    if ((exclusive_ && !exclusiveClone_) || noLocking_) return false;
    return dataChangeCounter_ != table_->GetDataChangeCounter() ||
           indexChangeCounter_ != table_->GetIndexChangeCounter() ||
           blobChangeCounter_ != table_->GetBlobChangeCounter();
}

void TDataCursor::GetDataHeader(TDataHeaderInfo& header) {
    if (open_) {
        table_->GetHeaderCopy(header.Bytes.data());
        return;
    }
    ReadClosedDataHeader(header);
}

void TDataCursor::ReadClosedDataHeader(TDataHeaderInfo& header) {
    // A table that is not open names its data file as the open table would.
    TDataTable naming(directory_);
    naming.SetName(tableName_);
    TFileHandler file;
    file.InMemory = inMemory_;
    file.FileName = naming.FileNameWithExt(".DAT");
    file.Open();
    try {
        TScopedFileAccess access(file);
        file.Seek(soFromBeginning, 0);
        file.Read(header.Bytes.data(), kDataHeaderSize);
    } catch (...) {
        file.Close();
        throw;
    }
    file.Close();
    if (header.Encrypted()) DemandPassword(header.Password());
}

void TDataCursor::CheckTableHeaders() {
    assert(table_ != nullptr);
    table_->CheckHeaders();
}

void TDataCursor::CheckFileVersions() {
    assert(table_ != nullptr);
    table_->CheckVersions();
}

// ---- Field list ----------------------------------------------------------------------------------------

void TDataCursor::NoteFieldFlags() {
    hasValidityChecks_ = hasDefaults_ = hasComputedFields_ = hasAutoIncField_ = false;
    for (const TCursorFieldDesc& field : fields_) {
        const uint8_t* d = field.Desc.data();
        if (IsAutoIncField(d)) hasAutoIncField_ = true;
        if (d[fdRequired] != 0 || d[fdMinValue] != 0 || d[fdMaxValue] != 0) hasValidityChecks_ = true;
        if (d[fdDefaultValue] != 0) hasDefaults_ = true;
        if (d[fdComputed] != 0) hasComputedFields_ = true;
    }
}

void TDataCursor::LoadFieldDescs() {
    assert(table_ != nullptr);
    const uint16_t count = table_->GetFieldCount();
    fields_.assign(count, TCursorFieldDesc{});
    const std::string database = GetDirectoryName().substr(0, kMaxSourceTextLength);
    for (uint16_t n = 1; n <= count; ++n) {
        TCursorFieldDesc& field = fields_[n - 1];
        table_->GetFieldDesc(n, field.Desc.data());
        if (!resultTable_) {
            field.QualifiedName = (tableName_ + "." + FieldName(field.Desc.data())).substr(0, kMaxSourceTextLength);
            field.SourceFieldNo = FieldNumber(field.Desc.data());
            field.SourceDatabase = database;
        } else if (!liveResult_) {
            field.SourceFieldNo = FieldNumber(field.Desc.data());
        }
    }
    NoteFieldFlags();
}

void TDataCursor::SetFieldDefs(std::span<const TCursorFieldDesc> fields) {
    std::vector<TFieldDescImage> images;
    images.reserve(fields.size());
    for (const TCursorFieldDesc& field : fields) images.push_back(field.Desc);
    CheckFieldDefs(languageId_, sortId_, false, images, true);
    // Computed fields follow the stored record.
    uint32_t size = table_ != nullptr ? table_->GetRecordSize() : recordSize_;
    for (TFieldDescImage& d : images) {
        if (d[fdComputed] == 0) continue;
        StoreLE<uint16_t>(&d[kFieldDescOffsetOfs], static_cast<uint16_t>(size));
        size += d[kFieldDescPhysSizeOfs] + 1u;
        if (size > static_cast<uint32_t>(kMaxRecordSize)) RaiseCursorError(KAVORI_RECTOOBIG, FieldName(d.data()));
    }
    FreeFieldDescs();
    fields_.assign(fields.begin(), fields.end());
    for (size_t i = 0; i < fields_.size(); ++i) fields_[i].Desc = images[i];
    recordSize_ = static_cast<uint16_t>(size);
    NoteFieldFlags();
}

void TDataCursor::FreeFieldDescs() { fields_.clear(); }

// ---- Header and record-buffer accessors -------------------------------------------------------------

TDataHeaderInfo TDataCursor::ClosedHeader() {
    TDataHeaderInfo header;
    GetDataHeader(header);
    return header;
}

int32_t TDataCursor::GetLastAutoIncValue() {
    return open_ ? table_->GetLastAutoIncValue() : ClosedHeader().LastAutoIncValue();
}

uint16_t TDataCursor::GetBlobBlockSize() {
    return open_ ? table_->GetBlobBlockSize() : ClosedHeader().BlobBlockSize();
}

uint16_t TDataCursor::GetBlobBlockDataSize() {
    uint16_t size = GetBlobBlockSize();
    if (size == 0) size = kDefaultBlobBlockSize;
    return size > kBlockHeaderSize ? static_cast<uint16_t>(size - kBlockHeaderSize) : 0;
}

uint16_t TDataCursor::GetLanguageId() {
    return open_ ? languageId_ : ClosedHeader().LanguageId();
}

uint16_t TDataCursor::GetSortId() {
    return open_ ? sortId_ : ClosedHeader().SortId();
}

uint16_t TDataCursor::GetHeaderValueB() {
    return open_ ? table_->GetUserMajorVersion() : ClosedHeader().UserMajorVersion();
}

uint16_t TDataCursor::GetHeaderValueC() {
    return open_ ? table_->GetUserMinorVersion() : ClosedHeader().UserMinorVersion();
}

std::string TDataCursor::GetDescription() {
    return open_ ? table_->GetDescription() : ClosedHeader().Description();
}

bool TDataCursor::IsEncrypted() {
    return open_ ? table_->IsEncrypted() : ClosedHeader().Encrypted();
}

std::string TDataCursor::GetTablePassword() {
    return open_ ? table_->GetPassword() : ClosedHeader().Password();
}

void TDataCursor::SetLastAutoIncValue(int32_t value) {
    assert(table_ != nullptr);
    table_->SetLastAutoIncValue(value);
}

int32_t TDataCursor::NextBlobId() {
    assert(table_ != nullptr);
    return table_->NextBlobId();
}

int32_t TDataCursor::GetPhysicalRecordTotal() const {
    assert(table_ != nullptr);
    return table_->GetPhysicalRecordCount();
}

int32_t TDataCursor::GetBlobBlockTotal() const {
    assert(table_ != nullptr);
    return table_->BlobFileInUse() ? table_->GetBlobBlockCount() : 0;
}

int32_t TDataCursor::GetRecordId(const uint8_t* record) { return LoadLE<int32_t>(record + kRecordIdOffset); }

void TDataCursor::SetRecordId(int32_t id, uint8_t* record) { StoreLE<int32_t>(record + kRecordIdOffset, id); }

int32_t TDataCursor::GetBufferRecordNumber(const uint8_t* record) { return LoadLE<int32_t>(record + 1); }

int32_t TDataCursor::GetBlobFieldId(uint16_t fieldNo, const uint8_t* record, bool tableNumbering) const {
    TFieldDescImage desc{};
    if (tableNumbering) {
        if (table_ == nullptr || !table_->GetFieldDesc(fieldNo, desc.data())) {
            RaiseCursorError(KAVORI_OUTOFRANGE, std::to_string(fieldNo));
        }
    } else {
        if (fieldNo < 1 || fieldNo > fields_.size()) RaiseCursorError(KAVORI_OUTOFRANGE, std::to_string(fieldNo));
        desc = fields_[fieldNo - 1].Desc;
    }
    return LoadLE<int32_t>(record + FieldOffset(desc.data()) + 5);
}

void TDataCursor::SetBlobFieldId(uint16_t fieldNo, uint8_t* record, bool tableNumbering, int32_t id) const {
    TFieldDescImage desc{};
    if (tableNumbering) {
        if (table_ == nullptr || !table_->GetFieldDesc(fieldNo, desc.data())) {
            RaiseCursorError(KAVORI_OUTOFRANGE, std::to_string(fieldNo));
        }
    } else {
        if (fieldNo < 1 || fieldNo > fields_.size()) RaiseCursorError(KAVORI_OUTOFRANGE, std::to_string(fieldNo));
        desc = fields_[fieldNo - 1].Desc;
    }
    StoreLE<int32_t>(record + FieldOffset(desc.data()) + 5, id);
}

// ---- Properties ------------------------------------------------------------------------------------------

bool TDataCursor::IsRemote() const { return directory_->IsRemote(); }

std::string TDataCursor::GetDirectoryName() const { return directory_->GetName(); }

double TDataCursor::GetServerVersion() const {
    const TDataSession* session = Session();
    if (IsRemote() && session != nullptr) return static_cast<double>(session->ServerVersion);
    return static_cast<double>(kDataEngineVersion);
}

uint16_t TDataCursor::GetProgressInterval() const {
    const TDataSession* session = Session();
    assert(session != nullptr);
    return session->GetProgressInterval();
}

TDataSession* TDataCursor::Session() const { return directory_->Session(); }

// ---- Relays to the shared table ---------------------------------------------------------------------------

TRecord* TDataCursor::NewRecordObject() {
    assert(table_ != nullptr);
    return table_->TakeRecord();
}

void TDataCursor::FreeRecordObject(TRecord*& record) {
    assert(table_ != nullptr);
    table_->ReturnRecord(record);
}

TPage* TDataCursor::NewPageObject() {
    assert(table_ != nullptr);
    return table_->TakePage();
}

void TDataCursor::FreePageObject(TPage*& page) {
    assert(table_ != nullptr);
    table_->ReturnPage(page);
}

int32_t TDataCursor::GetFirstFreeRecord() const {
    assert(table_ != nullptr);
    return table_->GetFirstFreeRecord();
}

void TDataCursor::FreeRecord(TRecord* record) {
    assert(table_ != nullptr);
    table_->FreeRecord(record);
}

void TDataCursor::ReleaseRecord(TRecord* record) {
    assert(table_ != nullptr);
    table_->ReleaseRecord(record);
}

void TDataCursor::ReleasePage(TPage* page) {
    assert(table_ != nullptr);
    table_->ReleasePage(page);
}

void TDataCursor::ReleaseBlobBlock(TBlock* block) {
    assert(table_ != nullptr);
    table_->ReleaseBlock(block);
}

// ---- B-tree descent path ------------------------------------------------------------------------------------

int32_t TDataCursor::GetPathPage() const { return path_.ParentPage[path_.Level]; }
void TDataCursor::SetPathPage(int32_t page) { path_.ParentPage[path_.Level] = page; }
int32_t TDataCursor::GetPathPosition() const { return path_.Position[path_.Level]; }
void TDataCursor::SetPathPosition(int32_t position) { path_.Position[path_.Level] = position; }
void TDataCursor::ClearPathPages() { path_.ParentPage.fill(0); }
void TDataCursor::ClearPathPositions() { path_.Position.fill(0); }

void TDataCursor::PushPathLevel() {
    // The descending key operations refuse a tree deeper than the path before they get here.
    assert(path_.Level < kMaxIndexLevels);
    ++path_.Level;
}

void TDataCursor::PopPathLevel() {
    if (path_.Level > 1) --path_.Level;
}

// ---- Table definitions -------------------------------------------------------------------------------------

void TDataCursor::CheckTableDefinition(uint16_t languageId, uint16_t sortId, bool encrypted, std::string_view password,
                                       uint16_t blobBlockSize, std::span<TFieldDescImage> fields,
                                       uint8_t secondaryIndexCount, std::span<TIndexDescImage> indexes,
                                       bool primaryOptional) {
    if (encrypted) {
        const std::string_view trimmed = Trimmed(password);
        if (trimmed.empty() || trimmed.size() > static_cast<size_t>(kMaxTablePasswordLength)) {
            RaiseCursorError(KAVORI_INVALIDPASSWORD);
        }
    }
    if (languageId != 0 && !IsValidCollation(languageId, sortId)) RaiseCursorError(KAVORI_CANNOTLOADLDDRV);
    if (fields.size() > static_cast<size_t>(kMaxDataFields)) RaiseCursorError(KAVORI_FLDLIMIT);
    if (secondaryIndexCount > kIndexSlotCount - 1) RaiseCursorError(KAVORI_INDEXLIMIT);
    if (blobBlockSize < 64) RaiseCursorError(KAVORI_BLOBLIMIT);
    CheckFieldDefs(languageId, sortId, true, fields, false);
    CheckIndexDefs(languageId, sortId, fields, secondaryIndexCount, indexes, primaryOptional);
}

void TDataCursor::CheckFieldDefs(uint16_t languageId, uint16_t sortId, bool assignOffsets,
                                 std::span<TFieldDescImage> fields, bool allowComputed) {
    (void)languageId;  // names compare under the engine's own case table, whatever the table's language
    (void)sortId;
    std::vector<std::string> names;
    names.reserve(fields.size());
    for (const TFieldDescImage& d : fields) names.emplace_back(Trimmed(FieldName(d.data())));

    bool autoIncSeen = false;
    uint32_t nextOffset = kRecordDataOffset;
    for (size_t i = 0; i < fields.size(); ++i) {
        uint8_t* d = fields[i].data();
        const std::string& name = names[i];
        PutSlotText(d + fdName, name, kMaxFieldNameLength);

        const std::string upper = AnsiUpperCase(name);
        if (upper.empty() || !IsIdentStartChar(static_cast<unsigned char>(upper[0]))) {
            RaiseCursorError(KAVORI_INVALIDFIELDNAME, name);
        }
        for (size_t j = 0; j < fields.size(); ++j) {
            if (j != i && AnsiSameText(names[j], name)) RaiseCursorError(KAVORI_INVALIDFIELDNAME, name);
        }
        for (size_t j = 0; j < fields.size(); ++j) {
            if (j != i && FieldNumber(fields[j].data()) == FieldNumber(d)) RaiseCursorError(KAVORI_INVALIDFLDTYPE, name);
        }
        const uint8_t type = d[kFieldDescTypeOfs];
        if (type == ftUnknown) RaiseCursorError(KAVORI_INVALIDFLDTYPE, name);
        if (type == ftString || type == ftBytes || type == ftVarBytes) {
            if (d[kFieldDescSizeOfs] > 250) RaiseCursorError(KAVORI_INVALIDFLDTYPE, name);
        } else {
            d[kFieldDescSizeOfs] = 0;
        }
        for (size_t slot : {fdDefaultValue, fdMinValue, fdMaxValue}) {
            if (!IsValidConstantForType(SlotText(d + slot, kMaxFieldTextLength), type)) {
                RaiseCursorError(KAVORI_INVALIDVCHKSTRUCT, name);
            }
        }
        const bool computed = d[fdComputed] != 0;
        if (computed && !allowComputed) RaiseCursorError(KAVORI_INVALIDFLDTYPE, name);
        if (IsAutoIncField(d)) {
            // Both would be the record id at offset 5.
            if (autoIncSeen) RaiseCursorError(KAVORI_INVALIDFLDTYPE, name);
            autoIncSeen = true;
        }
        if (type != ftBCD) d[kFieldDescDecimalsOfs] = 0;
        SetFieldDataSize(d);
        SetFieldDataScale(d);
        if (assignOffsets && !computed) {
            if (IsAutoIncField(d)) {
                StoreLE<uint16_t>(d + kFieldDescOffsetOfs, static_cast<uint16_t>(kRecordIdOffset));
            } else {
                StoreLE<uint16_t>(d + kFieldDescOffsetOfs, static_cast<uint16_t>(nextOffset));
                nextOffset += d[kFieldDescPhysSizeOfs] + 1u;
            }
        }
    }
}

void TDataCursor::CheckIndexDefs(uint16_t languageId, uint16_t sortId, std::span<const TFieldDescImage> fields,
                                 uint8_t secondaryIndexCount, std::span<TIndexDescImage> indexes,
                                 bool primaryOptional) {
    (void)languageId;
    (void)sortId;
    if (secondaryIndexCount > kMaxSecondaryIndexes || indexes.size() <= secondaryIndexCount) {
        RaiseCursorError(KAVORI_INDEXLIMIT);
    }
    auto findField = [&](uint16_t number) -> const uint8_t* {
        for (const TFieldDescImage& f : fields) {
            if (FieldNumber(f.data()) == number) return f.data();
        }
        return nullptr;
    };
    // Walks the key field list of `d`: a 0 ends it when followed by another 0 (or at the last
    // position); every position after the end is cleared. Returns the fields in the list.
    auto keyFields = [&](uint8_t* d, const std::string& indexName, bool mayEndAtUnknown) {
        std::vector<const uint8_t*> found;
        int k = 0;
        for (; k < kMaxIndexKeyFields; ++k) {
            const uint16_t number = IndexDescField(d, k);
            if (number == 0) {
                if (k + 1 == kMaxIndexKeyFields || IndexDescField(d, k + 1) == 0) break;
                RaiseCursorError(KAVORI_INVALIDIDXDESC, "0", indexName);
            }
            const uint8_t* field = findField(number);
            if (field == nullptr) {
                if (mayEndAtUnknown) break;
                RaiseCursorError(KAVORI_INVALIDIDXDESC, std::to_string(number), indexName);
            }
            found.push_back(field);
        }
        for (; k < kMaxIndexKeyFields; ++k) SetIndexDescWord(d, kIdxDescFieldNumbersOfs + 2 * k, 0);
        d[kIdxDescFieldCountOfs] = static_cast<uint8_t>(found.size());
        SetIndexDescInt(d, kIdxDescRootPageOfs, 0);
        SetIndexDescInt(d, kIdxDescFirstFreeOfs, 0);
        SetIndexDescInt(d, kIdxDescParamPageOfs, 0);
        return found;
    };

    for (int slot = 0; slot <= secondaryIndexCount; ++slot) {
        uint8_t* d = indexes[slot].data();
        std::string indexName = "Primary";
        if (slot == 0) {
            SetIndexDescName(d, "");
            d[kIdxDescUniqueOfs] = 1;
        } else {
            indexName = IndexDescName(d);
            const std::string trimmed(Trimmed(indexName));
            const std::string upper = AnsiUpperCase(trimmed);
            if (upper.empty() || !IsIdentStartChar(static_cast<unsigned char>(upper[0]))) {
                RaiseCursorError(KAVORI_INVALIDINDEXNAME, {}, indexName);
            }
            for (int other = 1; other <= secondaryIndexCount; ++other) {
                if (other != slot && AnsiSameText(Trimmed(IndexDescName(indexes[other].data())), trimmed)) {
                    RaiseCursorError(KAVORI_INDEXEXISTS, {}, indexName);
                }
            }
        }
        const bool optional = slot == 0 && primaryOptional;
        uint32_t keyLength = 0;
        for (const uint8_t* field : keyFields(d, indexName, optional)) {
            if (field[kFieldDescTypeOfs] == ftBlob) RaiseCursorError(KAVORI_SEARCHCOLREQD, FieldName(field), indexName);
            keyLength += GetFieldKeySize(field) + 1u;
        }
        if (keyLength > static_cast<uint32_t>(kMaxKeySegmentBytes)) RaiseCursorError(KAVORI_INVALIDKEY, {}, indexName);
        if (keyLength == 0 && !optional) RaiseCursorError(KAVORI_INVALIDKEY, {}, indexName);
        if (d[kIdxDescUniqueOfs] == 0) keyLength += kRecordIdKeySize;
        SetIndexDescWord(d, kIdxDescKeyLengthOfs, static_cast<uint16_t>(keyLength));
    }

    if (indexes.size() > kSysTextSlot) {
        uint8_t* d = indexes[kSysTextSlot].data();
        const std::string indexName = IndexDescName(d);
        for (const uint8_t* field : keyFields(d, indexName, false)) {
            const bool text = field[kFieldDescTypeOfs] == ftString ||
                              (field[kFieldDescTypeOfs] == ftBlob && field[kFieldDescSubTypeOfs] == fstMemo);
            if (!text) RaiseCursorError(KAVORI_SEARCHCOLREQD, FieldName(field), indexName);
        }
        SetIndexDescWord(d, kIdxDescKeyLengthOfs, kTextIndexKeyLength);
    }
}

// ---- Table files ---------------------------------------------------------------------------------------------

void TDataCursor::CreateTable(uint16_t languageId, uint16_t sortId, uint16_t userMajorVersion,
                              uint16_t userMinorVersion, bool encrypted, std::string_view password,
                              std::string_view description, uint16_t blobBlockSize,
                              std::span<TFieldDescImage> fields, uint8_t secondaryIndexCount,
                              std::span<TIndexDescImage> indexes, bool primaryOptional,
                              const TLanguageStringList* stopWords, const TCharSet& spaceChars,
                              const TCharSet& includeChars, bool replace) {
    CheckClosed();
    CheckExclusive();
    CheckWritable();
    CheckTableDefinition(languageId, sortId, encrypted, password, blobBlockSize, fields, secondaryIndexCount, indexes,
                         primaryOptional);
    if (!replace && directory_->TableExists(tableName_, inMemory_)) RaiseCursorError(KAVORI_TABLEEXISTS);

    TTableDefinition definition;
    definition.LanguageId = languageId;
    definition.SortId = sortId;
    definition.UserMajorVersion = userMajorVersion;
    definition.UserMinorVersion = userMinorVersion;
    definition.Encrypted = encrypted;
    definition.Password = std::string(password);
    definition.Description = std::string(description);
    definition.BlobBlockSize = blobBlockSize;
    definition.Fields.assign(fields.begin(), fields.end());
    definition.SecondaryIndexCount = secondaryIndexCount;
    definition.Indexes.assign(indexes.begin(), indexes.end());

    TDataTable* table = nullptr;
    const int32_t result = directory_->CreateTable(tableName_, definition, table, temporary_, inMemory_);
    if (result < 0) RaiseCursorError(static_cast<uint16_t>(-result));
    table_ = table;
    open_ = true;
    WhileOpen(false, [&] {
        TLanguageStringList words(languageId, sortId);
        words.SetSorted(true);
        words.SetDuplicates(TDuplicates::dupIgnore);
        TCharSet space{};
        TCharSet include{};
        InitTextIndexDefaults(words, space, include);
        if (stopWords != nullptr) {
            words.Clear();
            for (const std::string& word : stopWords->Items()) words.Add(word);
        }
        if (!CharSetEmpty(spaceChars)) space = spaceChars;
        if (!CharSetEmpty(includeChars)) include = includeChars;
        SetTextIndexParams(&words, space, include);
    });
    Close(false);
}

void TDataCursor::DeleteTable() {
    CheckClosed();
    TDataHeaderInfo header;
    GetDataHeader(header);
    const int32_t result = directory_->DeleteTable(tableName_, inMemory_);
    if (result < 0) RaiseCursorError(static_cast<uint16_t>(-result));
}

void TDataCursor::RenameTable(std::string_view newName) {
    CheckClosed();
    TDataHeaderInfo header;
    GetDataHeader(header);
    const int32_t result = directory_->RenameTable(tableName_, newName, false, inMemory_);
    if (result < 0) RaiseCursorError(static_cast<uint16_t>(-result));
}

void TDataCursor::BackupTable() {
    CheckClosed();
    const int32_t result = directory_->RenameTable(tableName_, tableName_, true, inMemory_);
    if (result < 0) RaiseCursorError(static_cast<uint16_t>(-result));
}

// ---- Full-text parameters ---------------------------------------------------------------------------------------

void TDataCursor::SetTextIndexParams(const TLanguageStringList* stopWords, const TCharSet& spaceChars,
                                     const TCharSet& includeChars) {
    stopWords_.Clear();
    if (stopWords != nullptr) {
        stopWords_.LanguageId = stopWords->LanguageId;
        stopWords_.SortId = stopWords->SortId;
        for (const std::string& word : stopWords->Items()) stopWords_.Add(word);
    }
    spaceChars_ = spaceChars;
    includeChars_ = includeChars;
    textParamsModified_ = true;
}

}  // namespace kavori
