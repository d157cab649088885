// The table component: the dataset over one table of a database. It opens an engine cursor on
// the table named by TableName in the database named by DatabaseName, selects an index by name or
// by field names, follows a master dataset through a range, reads the table's field and index
// definitions, creates and deletes tables from FieldDefs and IndexDefs, and keeps a clone of its
// cursor on a fitting index for Locate and Lookup.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/dataset.h"
#include "engine/storage/index_file.h"
#include "engine/storage/table_context.h"

namespace kavori {

class TKAVORITable;

using TSteppedProgressEvent =
    std::function<void(db::TComponent* sender, const std::string& step, int percentDone)>;
using TLogEvent = std::function<void(db::TComponent* sender, const std::string& logMessage)>;
using TDataLostEvent = std::function<void(db::TComponent* sender, TDataLossCause cause, const std::string& contextInfo,
                                          bool& continueRestructure, bool& stopAsking)>;

// The definitions a restructure works from. Nothing fills them yet; index descriptors built from
// them take their field numbers from the field entries.
struct TRestructureFieldDef {
    std::string Name;
    int32_t FieldNo = 0;
};

class TRestructureFieldDefs {
public:
    explicit TRestructureFieldDefs(TKAVORITable* table) : Table(table) {}
    TKAVORITable* Owner() const { return Table; }
    int Count() const { return static_cast<int>(Items.size()); }
    const TRestructureFieldDef& operator[](int index) const { return *Items[static_cast<size_t>(index)]; }
    TRestructureFieldDef& Add(const std::string& name, int32_t fieldNo);
    // Frees every entry, last first.
    void Clear();
    // Position of the entry named `name` (case ignored); -1 when none.
    int IndexOf(std::string_view name) const;
    // "Field '%s' not found" when none.
    const TRestructureFieldDef& FieldByName(std::string_view name) const;
    bool Updated = false;

private:
    TKAVORITable* Table;
    std::vector<std::unique_ptr<TRestructureFieldDef>> Items;
};

struct TRestructureIndexDef {
    std::string Name;
};

class TRestructureIndexDefs {
public:
    explicit TRestructureIndexDefs(TKAVORITable* table) : Table(table) {}
    TKAVORITable* Owner() const { return Table; }
    int Count() const { return static_cast<int>(Items.size()); }
    const TRestructureIndexDef& operator[](int index) const { return *Items[static_cast<size_t>(index)]; }
    TRestructureIndexDef& Add(const std::string& name);
    // Frees every entry, last first.
    void Clear();
    bool Updated = false;

private:
    TKAVORITable* Table;
    std::vector<std::unique_ptr<TRestructureIndexDef>> Items;
};

class TKAVORITable : public TKAVORIDBDataSet {
public:
    explicit TKAVORITable(db::TComponent* owner);
    ~TKAVORITable() override;

    // ---- Properties ------------------------------------------------------------------------
    static std::string EngineVersion() { return "3.24"; }
    // Writing the engine version changes nothing.
    void SetEngineVersion(const std::string&) {}
    bool Exclusive() const { return ExclusiveValue; }
    // Needs an inactive table.
    void SetExclusive(bool value);
    bool ReadOnly() const { return ReadOnlyValue; }
    // Needs an inactive table; opening a read-only file sets it.
    void SetReadOnly(bool value);
    // The table lives in the in-memory database (DatabaseName "Memory").
    bool InMemory() const { return InMemoryValue; }
    const std::string& TableName() const { return TableNameValue; }
    // A name with a folder ("<dir>/name" or "<dir>\name") moves the folder into DatabaseName
    // (an in-memory table keeps only the name). Needs an inactive table.
    void SetTableName(const std::string& value);
    std::string IndexName() const { return IndexByFields ? std::string() : IndexString; }
    void SetIndexName(const std::string& value) { SetIndex(value, false); }
    std::string IndexFieldNames() const { return IndexByFields ? IndexString : std::string(); }
    void SetIndexFieldNames(const std::string& value) { SetIndex(value, !value.empty()); }
    db::TDataSource* MasterSource() const { return MasterLink.DataSource(); }
    // "Circular data links are not allowed." for a source that leads back to this table.
    void SetMasterSource(db::TDataSource* source);
    const std::string& MasterFields() const { return MasterLink.FieldNames; }
    void SetMasterFields(const std::string& names) { MasterLink.SetFieldNames(names); }
    db::TDataSource* GetDataSource() const override { return MasterLink.DataSource(); }
    // FieldDefs and IndexDefs are stored with the form; set by any change of the definitions.
    bool StoreDefs = false;
    void DefChanged() { StoreDefs = true; }

    TSteppedProgressEvent OnVerifyProgress, OnRepairProgress, OnUpgradeProgress;
    TLogEvent OnVerifyLog, OnRepairLog, OnUpgradeLog;
    TProgressEvent OnIndexProgress, OnCopyProgress, OnOptimizeProgress, OnRestructureProgress;
    TDataLostEvent OnDataLost;

    TRestructureFieldDefs& RestructureFieldDefs() { return RestructureFields; }
    TRestructureIndexDefs& RestructureIndexDefs() { return RestructureIndexes; }

    // ---- Tables ----------------------------------------------------------------------------
    // Creates the table from FieldDefs (or, when empty, the data fields) and IndexDefs; 13060
    // when it exists.
    void CreateTable();
    void DeleteTable();
    bool TableExists();

    // ---- Definitions -----------------------------------------------------------------------
    // Reads the field definitions from the open cursor, or from a maintenance cursor when closed.
    void InitFieldDefs();
    // Reads the index definitions (not the system indexes) unless they are up to date.
    void UpdateIndexDefs();
    // A property change also marks the field and index definitions out of date.
    void DataEvent(db::TDataEvent event, const void* info = nullptr) override;

    // ---- Repair (defined in rebuild/verify: only the programs linking it have it) -------------
    // Verifies and repairs the closed table ("Cannot perform this operation on an open dataset"
    // otherwise) through an exclusive maintenance cursor, its steps going to OnRepairProgress and
    // its log lines to OnRepairLog; `forceIndexRebuild` rebuilds the indexes even when they match.
    // True when nothing was found, false when anything was, repaired or not. Engine errors
    // propagate once the cursor and the database are released.
    bool RepairTable(bool forceIndexRebuild);
    // The cursor's step and log routines during a repair: `owner` is the table, whose event is
    // called when assigned.
    static void DoRepairProgress(void* owner, TDataCursor* cursor, const std::string& step, uint16_t percentDone);
    static void DoRepairLog(void* owner, TDataCursor* cursor, const std::string& logMessage);

    // ---- Ranges and master/detail ----------------------------------------------------------
    // Applies the range keys; a new range moves to its first record.
    void ApplyRange();
    void CancelRange();
    // The master fields named by MasterFields and the fields of the index in use.
    void GetDetailLinkFields(std::vector<db::TField*>& masterFields, std::vector<db::TField*>& detailFields);

    // ---- Descriptors -----------------------------------------------------------------------
    static void EncodeFieldDesc(TFieldDescImage& desc, const std::string& name, int32_t size, db::TFieldType type);
    // Field numbers from FieldDefs ("Field '%s' not found"); at most 16 key fields.
    void EncodeIndexDesc(TIndexDescImage& desc, const std::string& name, uint8_t options, const std::string& fields);
    // Field numbers from the restructure field list.
    void EncodeIndexDescFromDefs(TIndexDescImage& desc, const std::string& name, uint8_t options,
                                 const std::string& fields, uint8_t compression);
    // Name, options and ';'-separated key field names of index `indexNo`'s descriptor.
    void DecodeIndexDesc(const uint8_t* desc, int indexNo, std::string& name, std::string& fields,
                         uint8_t& options) const;

protected:
    TDataCursor* CreateCursor() override;
    void DestroyCursor() override;
    void DestroyLookupCursor() override;
    TDataCursor* GetLookupCursor(const std::string& keyFields, bool caseInsensitive) override;
    void SetupCursor() override;
    void InternalRefresh() override;
    void DoOnNewRecord() override;
    bool GetCanModify() override { return TKAVORIDBDataSet::GetCanModify() && !ReadOnlyValue; }
    void DatabaseNameChanged() override;

    // The index (neither descending nor an expression) whose fields are `fields` or begin with
    // them, with that case where texts are compared; nullptr when none.
    const db::TIndexDef* FindIndexForFields(const std::string& fields, bool caseInsensitive);
    // The field definitions of a ';'-separated list ("Field '%s' not found").
    std::vector<const db::TFieldDef*> GetFieldDefList(const std::string& fields) const;
    // The index name `value` stands for: itself, or for field names the index serving them.
    std::string ResolveIndexName(const std::string& value, bool byFields);

private:
    TDataCursor* OpenEngineCursor();
    std::unique_ptr<TDataCursor> OpenMaintenanceCursor(bool open, bool exclusive);
    // Fills FieldDefs from the descriptors of `cursor` that are not hidden.
    void LoadFieldDefs(TDataCursor& cursor);
    // UpdateIndexDefs with `cursor` when given (the cursor being opened), else the open one or a
    // maintenance cursor.
    void ReadIndexDefs(TDataCursor* cursor);
    void SetIndex(const std::string& value, bool byFields);
    void ApplyMasterRange();
    void SetLinkRanges();
    void MasterChanged();
    void MasterDisabled();
    // Marks the index definitions and the restructure lists as not up to date.
    TKAVORISession& EngineSession() const { return *Database()->Session(); }

    db::TMasterDataLink MasterLink{this};
    bool ExclusiveValue = false;
    bool ReadOnlyValue = false;
    bool InMemoryValue = false;
    bool IndexByFields = false;
    std::string TableNameValue;
    std::string IndexString;
    // A range set through the key buffers is in force.
    std::unique_ptr<TDataCursor> LookupCursor;
    // What the lookup cursor was made for (also when no index served it).
    bool LookupKnown = false;
    std::string LookupKeyFields;
    bool LookupCaseInsensitive = false;
    TRestructureFieldDefs RestructureFields{this};
    TRestructureIndexDefs RestructureIndexes{this};
};

}  // namespace kavori
