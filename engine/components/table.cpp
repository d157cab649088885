/*
 * Runs a dataset over a single table. Opening builds an engine cursor from the table's properties,
 * resolves the wanted index and then narrows the cursor to the master's current record. Field and
 * index definitions are read on demand, from an open cursor or a short-lived maintenance one, and
 * their Updated flags tell whether they still hold; key fields are stored as numbers, so the field
 * definitions must be there before the index definitions. Maintenance cursors are opened and freed
 * under the session lock, which the callers of the helper take.
 */
#include "engine/components/table.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <span>

#include "engine/components/session_list.h"
#include "engine/core/char_sets.h"
#include "engine/core/cursor_descs.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/data_file.h"
#include "engine/storage/field_keys.h"

namespace kavori {

namespace {
constexpr size_t kMaxTableNameLength = 255;
constexpr size_t kMaxIndexNameLength = 30;
constexpr uint8_t kFullTextCompression = 3;

// The ';'-separated names of `list`; an empty list has none.
std::vector<std::string> SplitFieldNames(const std::string& list) {
    std::vector<std::string> names;
    if (list.empty()) return names;
    size_t start = 0;
    // The test is <= so that an empty last name counts too: "A;B" gives "A" and "B", while "A;"
    // gives "A" and an empty name, found with start equal to the size.
    while (start <= list.size()) {
        size_t end = list.find(';', start);
        if (end == std::string::npos) end = list.size();
        names.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    return names;
}

// Being noreturn, it lets callers use the index they have just checked without a return of their
// own.
[[noreturn]] void FieldNotFound(const std::string& name) {
    db::DatabaseError(db::FormatMessage("Field '%s' not found", {name}));
}

// Clears a table flag of the dataset on every path.
class TDBFlagScope {
public:
    // The destructor sets the flag to false whatever it was before, so hold one scope per flag at
    // a time. ReadIndexDefs may nest InitFieldDefs inside its own scope because the two use
    // different flags.
    TDBFlagScope(TKAVORIDBDataSet& dataSet, int flag) : DataSet(dataSet), Flag(flag) { DataSet.SetDBFlag(Flag, true); }
    ~TDBFlagScope() { DataSet.SetDBFlag(Flag, false); }
    TDBFlagScope(const TDBFlagScope&) = delete;
    TDBFlagScope& operator=(const TDBFlagScope&) = delete;

private:
    TKAVORIDBDataSet& DataSet;
    int Flag;
};

// Closes and frees a maintenance cursor.
void FreeMaintenanceCursor(std::unique_ptr<TDataCursor>& cursor) {
    if (cursor == nullptr) return;
    // Taking ownership first empties the caller's pointer and frees the cursor even when Close
    // throws.
    std::unique_ptr<TDataCursor> owned = std::move(cursor);
    if (owned->IsOpen()) owned->Close(false);
}
}  // namespace

// ---- Restructure lists -----------------------------------------------------------------------

TRestructureFieldDef& TRestructureFieldDefs::Add(const std::string& name, int32_t fieldNo) {
    // Entries are held by pointer, so the returned reference stays valid when later additions make
    // the vector grow; it ends with Clear.
    Items.push_back(std::make_unique<TRestructureFieldDef>(TRestructureFieldDef{name, fieldNo}));
    return *Items.back();
}

void TRestructureFieldDefs::Clear() {
    while (!Items.empty()) Items.pop_back();
}

int TRestructureFieldDefs::IndexOf(std::string_view name) const {
    for (size_t i = 0; i < Items.size(); ++i)
        if (db::SameText(Items[i]->Name, name)) return static_cast<int>(i);
    return -1;
}

const TRestructureFieldDef& TRestructureFieldDefs::FieldByName(std::string_view name) const {
    const int index = IndexOf(name);
    if (index < 0) FieldNotFound(std::string(name));
    return *Items[static_cast<size_t>(index)];
}

TRestructureIndexDef& TRestructureIndexDefs::Add(const std::string& name) {
    Items.push_back(std::make_unique<TRestructureIndexDef>(TRestructureIndexDef{name}));
    return *Items.back();
}

void TRestructureIndexDefs::Clear() {
    while (!Items.empty()) Items.pop_back();
}

// ---- The table --------------------------------------------------------------------------------

TKAVORITable::TKAVORITable(db::TComponent* owner) : TKAVORIDBDataSet(owner) {
    // Both handlers capture this, which holds because the link is a member and cannot outlive the
    // table.
    MasterLink.OnMasterChange = [this] { MasterChanged(); };
    MasterLink.OnMasterDisable = [this] { MasterDisabled(); };
}

TKAVORITable::~TKAVORITable() {
    Destroying();
    // The table closes here because virtual calls made from a base destructor would no longer
    // reach this class's overrides, such as DestroyCursor, which frees the lookup cursor.
    Close();
    MasterLink.SetDataSource(nullptr);
}

void TKAVORITable::SetExclusive(bool value) {
    // An unchanged value returns before the check, so setting the same value again is accepted on
    // an open table. The stored value is read when a cursor is made.
    if (value == ExclusiveValue) return;
    CheckInactive();
    ExclusiveValue = value;
}

void TKAVORITable::SetReadOnly(bool value) {
    if (value == ReadOnlyValue) return;
    CheckInactive();
    ReadOnlyValue = value;
}

void TKAVORITable::SetTableName(const std::string& value) {
    if (IsLoading()) {
        TableNameValue = value;
        return;
    }
    // The length limit applies to the whole text, folder included, before it is split.
    std::string name = value.substr(0, kMaxTableNameLength);
    std::replace(name.begin(), name.end(), '/', '\\');
    if (name == TableNameValue) return;
    CheckInactive();
    if (HasPathDelimiter(name)) {
        const size_t end = name.find_last_of("\\:");
        std::string folder;
        // A colon stays with the folder and a backslash does not: "data/orders" becomes folder
        // "data" and table "orders", while "C:orders" becomes folder "C:" and table "orders".
        if (end != std::string::npos) folder = name.substr(0, name[end] == ':' ? end + 1 : end);
        if (!InMemoryValue) SetDatabaseName(folder);
        TableNameValue = end == std::string::npos ? name : name.substr(end + 1);
    } else {
        TableNameValue = name;
    }
    DataEvent(db::dePropertyChange);
}

void TKAVORITable::DatabaseNameChanged() {
    InMemoryValue = db::SameText(DatabaseName(), "Memory");
}

void TKAVORITable::DataEvent(db::TDataEvent event, const void* info) {
    // A changed table, database or session name makes the definitions read again.
    if (event == db::dePropertyChange) {
        FieldDefs.Updated = false;
        IndexDefs.Updated = false;
        RestructureFields.Updated = false;
        RestructureIndexes.Updated = false;
    }
    // The flags are cleared before the event is passed on, so code reached from the base call
    // already finds the definitions out of date.
    TKAVORIDBDataSet::DataEvent(event, info);
}

void TKAVORITable::SetMasterSource(db::TDataSource* source) {
    // The check comes first, so a refused source leaves the present link as it was.
    CheckDataSourceLoop(source);
    MasterLink.SetDataSource(source);
}

// ---- Opening and closing -------------------------------------------------------------------------

TDataCursor* TKAVORITable::CreateCursor() {
    if (TableNameValue.empty()) db::DatabaseError("Missing table name.");
    // Definitions kept from an earlier opening may no longer match the table, so they are marked
    // for reading again.
    IndexDefs.Updated = false;
    TDataCursor* cursor = OpenEngineCursor();
    try {
        // Field names need the index definitions, read from the cursor being opened.
        if (IndexByFields && !IndexString.empty()) ReadIndexDefs(cursor);
        // When the index is given by fields, the definitions were just read from the new cursor,
        // so the update inside this call returns at once. An empty result leaves the cursor on the
        // index it opened with.
        const std::string index = ResolveIndexName(IndexString, IndexByFields);
        if (!index.empty()) {
            TSessionLock lock(EngineSession());
            cursor->SetIndexName(index);
        }
    } catch (...) {
        TSessionLock lock(EngineSession());
        // The cursor is still a raw pointer that the dataset has not received, so it must be freed
        // here. The lock is taken again because unwinding has released the one from the try block.
        std::unique_ptr<TDataCursor> owned(cursor);
        FreeMaintenanceCursor(owned);
        throw;
    }
    return cursor;
}

TDataCursor* TKAVORITable::OpenEngineCursor() {
    TSessionLock lock(EngineSession());
    auto cursor = std::make_unique<TDataCursor>(Database()->Handle());
    cursor->SetTableName(TableNameValue);
    cursor->SetExclusive(ExclusiveValue);
    cursor->SetReadOnly(ReadOnlyValue);
    cursor->SetInMemory(InMemoryValue);
    cursor->SetPasswordCallback(Database()->Session(), SessionPasswordCallback);
    cursor->Open();
    // The engine may open the table read-only without being asked. Keeping the outcome makes
    // GetCanModify refuse changes; the field is written directly because SetReadOnly insists on an
    // inactive table.
    ReadOnlyValue = cursor->ReadOnly();
    return cursor.release();
}

// The caller must hold the session lock for as long as the cursor lives. With `open` false the
// cursor is only set up, which is what creating and deleting a table need.
std::unique_ptr<TDataCursor> TKAVORITable::OpenMaintenanceCursor(bool open, bool exclusive) {
    auto cursor = std::make_unique<TDataCursor>(Database()->Handle());
    cursor->SetTableName(TableNameValue);
    cursor->SetExclusive(exclusive);
    cursor->SetReadOnly(ReadOnlyValue);
    cursor->SetInMemory(InMemoryValue);
    cursor->SetPasswordCallback(Database()->Session(), SessionPasswordCallback);
    if (open) cursor->Open();
    return cursor;
}

void TKAVORITable::SetupCursor() {
    ResolveIndexName(IndexString, IndexByFields);
    ApplyMasterRange();
}

void TKAVORITable::DestroyCursor() {
    // The clone goes first, while the cursor it was made from still exists.
    DestroyLookupCursor();
    TKAVORIDBDataSet::DestroyCursor();
}

void TKAVORITable::InternalRefresh() {
    TKAVORIDBDataSet::InternalRefresh();
    // The base class does not know of the lookup cursor, so it has to be refreshed separately.
    if (LookupCursor != nullptr) {
        TSessionLock lock(EngineSession());
        LookupCursor->Refresh();
    }
}

// ---- Definitions ---------------------------------------------------------------------------------

void TKAVORITable::LoadFieldDefs(TDataCursor& cursor) {
    // The dataset reads the definitions of its own cursor; it reads this one for the moment.
    TDataCursor* own = Cursor;
    Cursor = &cursor;
    try {
        TKAVORIDBDataSet::InternalInitFieldDefs();
    } catch (...) {
        Cursor = own;
        throw;
    }
    // The old pointer, possibly null, must come back on both paths. Otherwise the dataset would
    // hold a cursor that its caller may soon free, and InitFieldDefs would take the table for
    // open.
    Cursor = own;
}

void TKAVORITable::InitFieldDefs() {
    if (Cursor != nullptr) {
        TKAVORIDBDataSet::InternalInitFieldDefs();
        FieldDefs.Updated = true;
        return;
    }
    // Declared before the lock and the cursor, the scope is destroyed after them, so the flag
    // stays set for the whole life of the cursor.
    TDBFlagScope flag(*this, dbfFieldList);
    if (TableNameValue.empty()) db::DatabaseError("Missing table name.");
    TSessionLock lock(EngineSession());
    std::unique_ptr<TDataCursor> cursor = OpenMaintenanceCursor(true, false);
    try {
        LoadFieldDefs(*cursor);
    } catch (...) {
        FreeMaintenanceCursor(cursor);
        throw;
    }
    FreeMaintenanceCursor(cursor);
    FieldDefs.Updated = true;
}

void TKAVORITable::UpdateIndexDefs() {
    ReadIndexDefs(nullptr);
}

void TKAVORITable::ReadIndexDefs(TDataCursor* cursor) {
    if (IndexDefs.Updated) return;
    TDBFlagScope flag(*this, dbfIndexList);
    // DecodeIndexDesc turns field numbers into names through FieldDefs, so these must be filled
    // before any descriptor is decoded. A cursor passed in serves for both reads.
    if (!FieldDefs.Updated) {
        if (cursor != nullptr) {
            LoadFieldDefs(*cursor);
            FieldDefs.Updated = true;
        } else {
            InitFieldDefs();
        }
    }
    // The order of choice is the cursor given, then the table's open one, then a maintenance
    // cursor made for this call.
    if (cursor == nullptr) cursor = Cursor;
    TSessionLock lock(EngineSession());
    std::unique_ptr<TDataCursor> maintenance;
    if (cursor == nullptr) {
        maintenance = OpenMaintenanceCursor(true, false);
        cursor = maintenance.get();
    }
    try {
        IndexDefs.Clear();
        const int last = cursor->GetIndexCount();
        TIndexDescImage desc{};
        // Slot 0 belongs to the primary index and `last` is included. With a last index of 2 the
        // loop reads 0, 1 and 2 when there is a primary index, and 1 and 2 when there is none.
        for (int n = cursor->HasNoPrimaryIndex() ? 1 : 0; n <= last; ++n) {
            cursor->GetIndexDesc(static_cast<uint8_t>(n), desc.data());
            std::string name;
            std::string fields;
            uint8_t options = 0;
            DecodeIndexDesc(desc.data(), n, name, fields, options);
            IndexDefs.Add(name, fields, options);
        }
        IndexDefs.Updated = true;
    } catch (...) {
        // Frees nothing when a given or open cursor was used, since `maintenance` is then null.
        // Updated is still false, so the next request clears the partial list and reads it again.
        FreeMaintenanceCursor(maintenance);
        throw;
    }
    FreeMaintenanceCursor(maintenance);
}

void TKAVORITable::DecodeIndexDesc(const uint8_t* desc, int indexNo, std::string& name, std::string& fields,
                                   uint8_t& options) const {
    name = cursordesc::SlotText(desc + kIdxDescNameOfs, kMaxIndexNameLength);
    options = 0;
    if (indexNo == 0) options |= db::ixPrimary;
    if (desc[kIdxDescDescendingOfs] != 0) options |= db::ixDescending;
    if (desc[kIdxDescCaseInsensitiveOfs] != 0) options |= db::ixCaseInsensitive;
    if (desc[kIdxDescUniqueOfs] != 0) options |= db::ixUnique;
    fields.clear();
    // The cap keeps the reads within the descriptor's array of field numbers, whatever the count
    // byte says.
    const int count = std::min<int>(desc[kIdxDescFieldCountOfs], kMaxIndexKeyFields);
    for (int i = 0; i < count; ++i) {
        // With "Id" as field 1 and "Name" as field 3, the stored numbers 3 and 1 give "Name;Id". A
        // number without a definition adds nothing to the list.
        const uint16_t number = LoadLE<uint16_t>(desc + kIdxDescFieldNumbersOfs + 2 * i);
        // Hidden fields and fields of no dataset type have no definition, so the definitions are
        // found by their field number.
        for (int d = 0; d < FieldDefs.Count(); ++d) {
            if (FieldDefs[d].FieldNo != number) continue;
            if (!fields.empty()) fields += ';';
            fields += FieldDefs[d].Name;
            break;
        }
    }
}

void TKAVORITable::EncodeFieldDesc(TFieldDescImage& desc, const std::string& name, int32_t size,
                                   db::TFieldType type) {
    desc.fill(0);
    // The name is stored as a length byte followed by its characters, so it is cut to the longest
    // name the slot takes.
    const size_t length = std::min<size_t>(name.size(), kMaxFieldNameLength);
    desc[fdName] = static_cast<uint8_t>(length);
    std::memcpy(desc.data() + fdName + 1, name.data(), length);
    const TEngineFieldType engine = FieldTypeToEngine(type);
    desc[kFieldDescTypeOfs] = static_cast<uint8_t>(engine.Type);
    desc[kFieldDescSubTypeOfs] = static_cast<uint8_t>(engine.SubType);
    // Size goes into the descriptor for these types only. For BCD fields it means the number of
    // decimals and has a byte of its own; for the others the size byte stays 0.
    if (type == db::ftString || type == db::ftBytes || type == db::ftVarBytes || type == db::ftFixedChar)
        desc[kFieldDescSizeOfs] = static_cast<uint8_t>(size);
    else if (type == db::ftBCD)
        desc[kFieldDescDecimalsOfs] = static_cast<uint8_t>(size);
}

namespace {
// The descriptor bytes both index encoders share; the key fields are stored by the caller.
void EncodeIndexHeader(TIndexDescImage& desc, const std::string& name, uint8_t options) {
    desc.fill(0);
    SetIndexDescName(desc.data(), name.substr(0, kMaxIndexNameLength));
    const uint8_t descending = (options & db::ixDescending) != 0 ? 1 : 0;
    desc[kIdxDescDescendingOfs] = descending;
    // The definition has a single direction, so the same flag is repeated for every possible key
    // field.
    std::memset(desc.data() + kIdxDescFieldDescendingOfs, descending, kMaxIndexKeyFields);
    desc[kIdxDescCaseInsensitiveOfs] = (options & db::ixCaseInsensitive) != 0 ? 1 : 0;
    desc[kIdxDescUniqueOfs] = (options & db::ixUnique) != 0 ? 1 : 0;
}

template <typename NumberOf>
void EncodeIndexFields(TIndexDescImage& desc, const std::string& fields, NumberOf numberOf) {
    int count = 0;
    for (const std::string& name : SplitFieldNames(fields)) {
        // Names past the limit are dropped without being looked up, so an unknown name there
        // raises no error. For "Name;Id" with numbers 3 and 1, the array starts 3, 1 and the count
        // is 2.
        if (count >= kMaxIndexKeyFields) break;
        StoreLE<uint16_t>(desc.data() + kIdxDescFieldNumbersOfs + 2 * count, static_cast<uint16_t>(numberOf(name)));
        ++count;
    }
    desc[kIdxDescFieldCountOfs] = static_cast<uint8_t>(count);
}
}  // namespace

void TKAVORITable::EncodeIndexDesc(TIndexDescImage& desc, const std::string& name, uint8_t options,
                                   const std::string& fields) {
    EncodeIndexHeader(desc, name, options);
    EncodeIndexFields(desc, fields, [this](const std::string& field) {
        const int index = FieldDefs.IndexOf(field);
        if (index < 0) FieldNotFound(field);
        return FieldDefs[index].FieldNo;
    });
}

void TKAVORITable::EncodeIndexDescFromDefs(TIndexDescImage& desc, const std::string& name, uint8_t options,
                                           const std::string& fields, uint8_t compression) {
    EncodeIndexHeader(desc, name, options);
    EncodeIndexFields(desc, fields,
                      [this](const std::string& field) { return RestructureFields.FieldByName(field).FieldNo; });
    desc[kIdxDescCompressionOfs] = compression;
}

// ---- Creating, deleting, testing --------------------------------------------------------------------

void TKAVORITable::CreateTable() {
    CheckInactive();
    // Calculated and other non-data fields have no column in the table and are skipped. The
    // definitions added here stay in FieldDefs after the call.
    if (FieldDefs.Count() == 0) {
        for (int i = 0; i < FieldCount(); ++i) {
            const db::TField* field = Fields(i);
            if (field->FieldKind != db::fkData) continue;
            FieldDefs.Add(field->FieldName, field->DataType, field->Size, field->Required);
        }
    }
    TDBFlagScope flag(*this, dbfTableMaint);

    const int fieldCount = std::min(FieldDefs.Count(), kMaxDataFields);
    std::vector<TFieldDescImage> fields(static_cast<size_t>(fieldCount));
    for (int i = 0; i < fieldCount; ++i) {
        const db::TFieldDef& def = FieldDefs[i];
        TFieldDescImage& desc = fields[static_cast<size_t>(i)];
        EncodeFieldDesc(desc, def.Name, def.Size, def.DataType);
        StoreLE<uint16_t>(desc.data() + fdNumber, static_cast<uint16_t>(i + 1));
        desc[fdRequired] = def.Required ? 1 : 0;
    }

    // The primary index goes first.
    for (int i = 1; i < IndexDefs.Count(); ++i) {
        // The loop starts at 1 because a primary index at position 0 is already in place. The
        // definitions are copied before the list is cleared, and assigning the whole definition
        // after Add keeps its other members.
        if ((IndexDefs[i].Options & db::ixPrimary) == 0) continue;
        std::vector<db::TIndexDef> ordered;
        ordered.push_back(IndexDefs[i]);
        for (int j = 0; j < IndexDefs.Count(); ++j)
            if (j != i) ordered.push_back(IndexDefs[j]);
        IndexDefs.Clear();
        for (const db::TIndexDef& def : ordered) IndexDefs.Add(def.Name, def.Fields, def.Options) = def;
        break;
    }

    // Slots 0 primary, 1 to 31 secondary, 32 the full-text index.
    std::vector<TIndexDescImage> indexes(kIndexSlotCount, TIndexDescImage{});
    const int indexCount = IndexDefs.Count();
    const bool primaryFirst = indexCount > 0 && (IndexDefs[0].Options & db::ixPrimary) != 0;
    // Without a primary index slot 0 stays zeroed. Three definitions with a primary fill slots 0
    // to 2 and make 2 secondary indexes; three without one fill slots 1 to 3 and make 3.
    const int firstSlot = primaryFirst ? 0 : 1;
    const int secondaryCount = primaryFirst ? indexCount - 1 : indexCount;
    for (int i = 0; i < indexCount && firstSlot + i < kSysTextSlot; ++i) {
        const db::TIndexDef& def = IndexDefs[i];
        EncodeIndexDesc(indexes[static_cast<size_t>(firstSlot + i)], def.Name, def.Options, def.Fields);
    }
    // The field list is empty, so the restructure list is never searched and need not be filled.
    EncodeIndexDescFromDefs(indexes[kSysTextSlot], "Sys Text", 0, "", kFullTextCompression);

    TSessionLock lock(EngineSession());
    // The cursor stays unopened, as there is no table yet to open. It is declared after the lock
    // and so is destroyed while the lock is still held.
    std::unique_ptr<TDataCursor> cursor = OpenMaintenanceCursor(false, true);
    // Overrides the table's ReadOnly setting, which OpenMaintenanceCursor has just copied to the
    // cursor.
    cursor->SetReadOnly(false);
    // Beyond the slots the engine refuses the count (index limit).
    cursor->CreateTable(0, 0, 1, 0, false, "", "", 512, std::span<TFieldDescImage>(fields),
                        static_cast<uint8_t>(std::min(secondaryCount, 255)), std::span<TIndexDescImage>(indexes), true,
                        nullptr, TCharSet{}, TCharSet{}, false);
}

void TKAVORITable::DeleteTable() {
    CheckInactive();
    TDBFlagScope flag(*this, dbfTableMaint);
    TSessionLock lock(EngineSession());
    std::unique_ptr<TDataCursor> cursor = OpenMaintenanceCursor(false, true);
    cursor->DeleteTable();
}

bool TKAVORITable::TableExists() {
    // An open table is proof enough, and an empty name is answered without asking the database.
    if (Active()) return true;
    if (TableNameValue.empty()) return false;
    TDBFlagScope flag(*this, dbfTableMaint);
    TSessionLock lock(EngineSession());
    return Database()->Handle()->TableExists(TableNameValue, InMemoryValue);
}

// ---- Index selection ----------------------------------------------------------------------------------

void TKAVORITable::SetIndex(const std::string& value, bool byFields) {
    if (Active()) CheckBrowseMode();
    if (value == IndexString && byFields == IndexByFields) return;
    if (Active()) {
        // An index that cannot be resolved throws here, before the properties change, so the table
        // keeps its former index setting.
        SwitchToIndex(ResolveIndexName(value, byFields));
        // The switch read the buffers again and left the cursor on the last one it read; the
        // range and the buffers read here start from the active record.
        UpdateCursorPos();
        ApplyMasterRange();
    }
    // On a closed table this is all that happens; the value is resolved when CreateCursor runs.
    IndexString = value;
    IndexByFields = byFields;
    if (Active()) Resync(0);
}

std::string TKAVORITable::ResolveIndexName(const std::string& value, bool byFields) {
    if (value.empty()) return {};
    UpdateIndexDefs();
    // A name is returned as it stands, without a search for it in the definitions.
    if (!byFields) return value;
    // A case-sensitive request may be served by an index of either case.
    const db::TIndexDef* def = IndexDefs.GetIndexForFields(value, false);
    if (def == nullptr) def = IndexDefs.GetIndexForFields(value, true);
    if (def == nullptr) db::DatabaseError(db::FormatMessage("No index for fields '%s'", {value}));
    return def->Name;
}

std::vector<const db::TFieldDef*> TKAVORITable::GetFieldDefList(const std::string& fields) const {
    std::vector<const db::TFieldDef*> defs;
    for (const std::string& name : SplitFieldNames(fields)) {
        const int index = FieldDefs.IndexOf(name);
        if (index < 0) FieldNotFound(name);
        // The pointers lead into FieldDefs, so use them before the definitions are changed or read
        // again.
        defs.push_back(&FieldDefs[index]);
    }
    return defs;
}

const db::TIndexDef* TKAVORITable::FindIndexForFields(const std::string& fields, bool caseInsensitive) {
    UpdateIndexDefs();
    auto qualifies = [&](const db::TIndexDef& def) {
        if ((def.Options & (db::ixDescending | db::ixExpression)) != 0) return false;
        const bool indexCaseInsensitive = (def.Options & db::ixCaseInsensitive) != 0;
        // A difference in case handling matters for text only. An index on an integer "Id" serves
        // either request, but "Id;Name" with a string "Name" is refused on a mismatch even when
        // just "Id" is asked for.
        if (indexCaseInsensitive == caseInsensitive) return true;
        for (const db::TFieldDef* field : GetFieldDefList(def.Fields))
            if (field->DataType == db::ftString || field->DataType == db::ftFixedChar) return false;
        return true;
    };
    // An index on exactly these fields wins over a longer one that merely begins with them,
    // wherever the two stand in the list.
    for (int i = 0; i < IndexDefs.Count(); ++i)
        if (db::SameText(IndexDefs[i].Fields, fields) && qualifies(IndexDefs[i])) return &IndexDefs[i];
    for (int i = 0; i < IndexDefs.Count(); ++i) {
        const std::string& list = IndexDefs[i].Fields;
        if (list.size() < fields.size() || !db::SameText(std::string_view(list).substr(0, fields.size()), fields))
            continue;
        // The match must end at a field boundary: "Name" fits "Name;Id", where a ';' follows, but
        // not "NameOld".
        if ((list.size() == fields.size() || list[fields.size()] == ';') && qualifies(IndexDefs[i]))
            return &IndexDefs[i];
    }
    return nullptr;
}

// ---- Lookup cursor --------------------------------------------------------------------------------------

TDataCursor* TKAVORITable::GetLookupCursor(const std::string& keyFields, bool caseInsensitive) {
    // A null cursor is a remembered answer too, so repeated lookups on fields without an index do
    // not search the definitions each time.
    if (LookupKnown && keyFields == LookupKeyFields && caseInsensitive == LookupCaseInsensitive)
        return LookupCursor.get();
    DestroyLookupCursor();
    // This null is not remembered: LookupKnown is false by now, so the next call looks for an
    // index again.
    if (RangeIsCurrent()) return nullptr;
    if (const db::TIndexDef* def = FindIndexForFields(keyFields, caseInsensitive)) {
        TSessionLock lock(EngineSession());
        // A clone can change index and position without moving the table's own cursor. It is
        // stored only once its index is set, so a failure leaves no half-prepared lookup cursor.
        std::unique_ptr<TDataCursor> clone = Cursor->Clone();
        clone->SetIndexName(def->Name);
        LookupCursor = std::move(clone);
    }
    LookupKnown = true;
    LookupKeyFields = keyFields;
    LookupCaseInsensitive = caseInsensitive;
    return LookupCursor.get();
}

void TKAVORITable::DestroyLookupCursor() {
    if (LookupCursor != nullptr) {
        TSessionLock lock(EngineSession());
        LookupCursor.reset();
    }
    // Clearing this flag is enough to make the remembered case setting count for nothing.
    LookupKnown = false;
    LookupKeyFields.clear();
}

// ---- Ranges and master/detail -------------------------------------------------------------------------

void TKAVORITable::ApplyRange() {
    CheckBrowseMode();
    // The base call reports whether the range is new; an unchanged one leaves the current record
    // where it is.
    if (TKAVORIDBDataSet::ApplyRange()) First();
}

void TKAVORITable::CancelRange() {
    CheckBrowseMode();
    // The cursor is put back on the active record before the range goes, so the buffers are read
    // again around that record.
    UpdateCursorPos();
    if (ResetRange()) Resync(0);
}

void TKAVORITable::ApplyMasterRange() {
    if (!MasterLink.Active() || MasterLink.Fields().empty()) return;
    SetKeyFields(MasterLink.Fields());
    // The base version is called directly because opening and index switching must not run this
    // class's CheckBrowseMode and First; SetIndex does its own Resync.
    TKAVORIDBDataSet::ApplyRange();
}

void TKAVORITable::SetLinkRanges() {
    SetKeyFields(MasterLink.Fields());
}

void TKAVORITable::MasterChanged() {
    // The link also reports its master's changes while this table is closed.
    if (!Active()) return;
    CheckBrowseMode();
    // The keys must be set first, since ApplyRange works from them. When the master moves to a
    // record with key 7, the range becomes the detail records with 7.
    SetLinkRanges();
    ApplyRange();
}

void TKAVORITable::MasterDisabled() {
    if (!Active()) return;
    CancelRange();
}

void TKAVORITable::DoOnNewRecord() {
    if (MasterLink.Active()) {
        const std::vector<db::TField*>& master = MasterLink.Fields();
        // Fields are paired by position, not by name: with one master field and an index on
        // "CustNo;OrderNo", only CustNo is filled. This runs before the base call, which then
        // finds the link values in place.
        for (size_t i = 0; i < master.size(); ++i)
            GetIndexField(static_cast<int>(i))->SetAsVariant(master[i]->AsVariant());
    }
    TKAVORIDBDataSet::DoOnNewRecord();
}

void TKAVORITable::GetDetailLinkFields(std::vector<db::TField*>& masterFields,
                                       std::vector<db::TField*>& detailFields) {
    masterFields.clear();
    detailFields.clear();
    db::TDataSet* master = MasterLink.DataSet();
    if (master != nullptr)
        for (const std::string& name : SplitFieldNames(MasterLink.FieldNames))
            masterFields.push_back(master->FieldByName(name));
    UpdateIndexDefs();
    const db::TIndexDef* index = nullptr;
    // At most one of the two properties is non-empty, as they share one string. A name missing
    // from the definitions leaves the detail list empty and raises no error here; with neither
    // set, the primary index is used.
    if (!IndexName().empty()) {
        const int position = IndexDefs.IndexOf(IndexName());
        if (position >= 0) index = &IndexDefs[position];
    } else if (!IndexFieldNames().empty()) {
        index = IndexDefs.GetIndexForFields(IndexFieldNames(), false);
        if (index == nullptr) index = IndexDefs.GetIndexForFields(IndexFieldNames(), true);
    } else {
        for (int i = 0; i < IndexDefs.Count() && index == nullptr; ++i)
            if ((IndexDefs[i].Options & db::ixPrimary) != 0) index = &IndexDefs[i];
    }
    if (index != nullptr)
        for (const std::string& name : SplitFieldNames(index->Fields)) detailFields.push_back(FieldByName(name));
}

}  // namespace kavori
